"""SCOPE thread and WARMUP end to end with a real Java virtual machine
(tests/jvm/ThreadLoad.java): one spinning thread among many idle ones fires,
four threads at about 40 % each do not, nor do two threads taking turns at
100 % every second; a JVM busy only in its first seconds gives no dump under
WARMUP, and --pid on a JVM older than the warm-up (also in a PID namespace of
its own) fires at once. Runs on Debian's JDK and, where the machine has one
under /usr/lib/jvm, on a newer JDK too."""

import contextlib
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from jvm_test import debian_java_home, on_each_jdk
from watchdog_run import WatchdogRun, children, control_group, stat_fields, wait_until

HERE = os.path.dirname(os.path.abspath(__file__))
DUMP = b"Full thread dump"


def samples(out):
    return out.count(b"CPU System  :")


def scope_thread_names(err):
    """The threads the standard error's SCOPE thread lines name."""
    return re.findall(rb'SCOPE thread: nid=0x[0-9a-f]+  nid=\d+  "([^"]*)" used ', err)


def age_ms(pid):
    """How long process `pid` has run, in milliseconds, as the kernel counts
    it (its start time in /proc against CLOCK_BOOTTIME); None once it has
    gone."""
    fields = stat_fields(pid)
    if fields is None:
        return None
    started = int(fields[19]) * 1000 // os.sysconf("SC_CLK_TCK")
    return int(time.clock_gettime(time.CLOCK_BOOTTIME) * 1000) - started


def thread_load_classes(prefix):
    """A new folder, readable by every user, holding tests/jvm/ThreadLoad.java
    compiled by Debian's JDK (which every newer one runs); the caller removes
    it."""
    classes = tempfile.mkdtemp(prefix=prefix)
    os.chmod(classes, 0o755)
    subprocess.run([os.path.join(debian_java_home(), "bin", "javac"), "-d", classes,
                    os.path.join(HERE, "jvm", "ThreadLoad.java")], check=True)
    return classes


class ThreadCases:
    """The cases, run on the JDK in `home`."""

    home = None
    classes = None

    @classmethod
    def setUpClass(cls):
        cls.classes = thread_load_classes("watchdog-thread-classes-")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.classes, ignore_errors=True)

    def run_load(self, keys, arguments, until, timeout=90):
        """Runs ThreadLoad with `arguments` under the watchdog with `keys`, in
        a control group of its own where one can be made (so that its
        threads get the processor they ask for however busy the machine
        is); the output once `until(output, run)` holds, and the standard
        error."""
        config = (keys + f"PARAMETERS  java -Xmx64m -cp {self.classes} ThreadLoad "
                  f"{arguments}\n")
        with control_group(required=False) as group, \
                WatchdogRun(config, java_home=self.home,
                            cgroup_procs=group.procs if group else ()) as run:
            out = run.wait_for(lambda o: until(o, run), timeout)
            err = run.stderr()
        return out, err

    def start_jvm(self, arguments, group, prefix=()):
        """ThreadLoad with `arguments`, under `prefix`, in a session (and
        process group) of its own and in the control group `group` where
        there is one; ended with its process group when the test ends."""
        procs = group.procs if group else ()

        def enter_group():
            for path in procs:
                with open(path, "w") as f:
                    f.write(str(os.getpid()))

        jvm = subprocess.Popen(
            [*prefix, os.path.join(self.home, "bin", "java"), "-Xmx64m", "-cp", self.classes,
             "ThreadLoad", *arguments],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True, preexec_fn=enter_group)

        def end():
            with contextlib.suppress(ProcessLookupError):
                os.killpg(jvm.pid, signal.SIGKILL)
            jvm.wait(30)

        self.addCleanup(end)
        return jvm

    def test_one_spinning_thread_among_500_idle_ones_fires_and_is_named(self):
        # The JVM's own threads count too (a compiler thread at its start):
        # waited for is the spinning one's line.
        out, err = self.run_load("TIME 2000\nCPU 80\nSCOPE thread\n", "spin 500",
                                 lambda o, run: b'"watchdog-spin"' in run.stderr() and
                                 DUMP in o)
        self.assertIn(b"SCOPE      = thread \n", out)
        # Named on the standard error stream: HotSpot names the native thread
        # after the Java thread, cut to 15 characters.
        names = re.findall(rb'jvm-watchdog: SCOPE thread: nid=0x[0-9a-f]+  nid=\d+  "([^"]*)" used '
                           rb'at least 80 % of a processor for 2000 ms\n', err)
        self.assertIn(b"watchdog-spin", names, err)

    def test_a_pools_workers_are_named_as_java_names_them_where_the_dump_is_at_hand(self):
        # Tomcat's workers: "http-nio-8080-exec-1" to "-4", of which the
        # system keeps "http-nio-8080-e" alike; the first two spin. Through
        # the attach socket the dump comes back before the list is printed:
        # the list, SCOPE thread's line, the header and the stacks block name
        # them as the JVM does.
        config = (f"TIME 1000\nCPU 80\nSCOPE thread\nTHREADS 4\nDUMPS dumps\nBREAK attach\n"
                  f"PARAMETERS  java -Xmx64m -cp {self.classes} ThreadLoad pool 4\n")
        stacks = rb"Stacks of the busiest threads, from (threaddump-\S+\.txt):\n"
        with control_group(required=False) as group, \
                WatchdogRun(config, java_home=self.home,
                            cgroup_procs=group.procs if group else ()) as run:
            # The third: by then the JVM's start-up work (compilers) is over.
            out = run.wait_for(lambda o: len(re.findall(stacks, o)) >= 3, 120)
            name = re.findall(stacks, out)[2]
            with open(os.path.join(run.folder, "dumps", name.decode()), "rb") as f:
                saved = f.read()
        # The third break's lines: its list, SCOPE thread's line, the saved
        # file's line, the stacks.
        block = out[:out.index(b"Stacks of the busiest threads, from " + name)]
        block = out[block.rindex(b"Busiest threads of process"):]
        listed = block[:block.index(b"Thread dump of process")]
        header = saved[:saved.index(b"Full thread dump")]
        for text in (listed, header):
            for k in (1, 2):
                self.assertRegex(text, rb'nid=0x[0-9a-f]+  nid=\d+  "http-nio-8080-exec-%d"\n' % k)
            self.assertNotIn(b'"http-nio-8080-e"', text)
        self.assertRegex(listed, rb'\nSCOPE thread: nid=0x[0-9a-f]+  nid=\d+  '
                                 rb'"http-nio-8080-exec-[12]" used at least 80 % of a processor '
                                 rb'for 1000 ms\n')
        self.assertRegex(header, rb'\n# The thread that set it off: nid=0x[0-9a-f]+  nid=\d+  '
                                 rb'"http-nio-8080-exec-[12]"\n')
        first = re.search(rb"of one processor:\n([^\n]*)\n", block).group(1)
        self.assertRegex(first, rb'^"http-nio-8080-exec-[12]" #')
        # No share above one whole processor, in the list or the stacks.
        for share in re.findall(rb"([\d.]+)% ", block):
            self.assertLessEqual(float(share), 100.0, block)

    def test_four_threads_at_40_percent_each_do_not_fire(self):
        # The control: the same load is high under SCOPE process, the four
        # together against the machine's processors (at 40 % of what they
        # ask for: a busy machine gives them less).
        processors = os.cpu_count() or 1
        threshold = max(1, 160 * 4 // 10 // processors)
        out, _ = self.run_load(f"TIME 2000\nCPU {threshold}\nSCOPE process\n", "share 4 40",
                               lambda o, run: DUMP in o)
        self.assertIn(b"load: ready", out)
        # Under SCOPE thread at 80 no thread reaches it: 40 samples (8 s and
        # more) after the threads started, no dump.
        out, err = self.run_load("TIME 2000\nCPU 80\nSCOPE thread\n", "share 4 40",
                                 lambda o, run: b"load: ready" in o and
                                 samples(o[o.index(b"load: ready"):]) >= 40)
        self.assertNotIn(DUMP, out)
        # No thread named as one that set the rule off (a JVM's start may
        # still be told as a high figure that brought no break).
        self.assertNotIn(b"SCOPE thread: nid=", err)

    def test_warmup_keeps_a_busy_start_from_being_dumped(self):
        # The control: without WARMUP the busy start is dumped. Its two
        # threads share what their control group gets: against another test's
        # group of the same weight on a loaded two-core machine, one
        # processor, half of it each; so the threshold is 40.
        keys = "TIME 1000\nCPU 40\nSCOPE thread\n"
        out, _ = self.run_load(keys, "startup 4", lambda o, run: DUMP in o)
        self.assertNotIn(b"WARMUP", out)
        # With WARMUP 12000 (the start busy for 4 s from main, which a loaded
        # machine may reach seconds after the launch): the threads stopped,
        # and 75 samples (15 s and more, past the warm-up's end) taken, no
        # dump.
        out, _ = self.run_load(keys + "WARMUP 12000\n", "startup 4",
                               lambda o, run: b"load: quiet" in o and samples(o) >= 75)
        self.assertIn(b"SCOPE      = thread \nWARMUP     = 12000 \n", out)
        self.assertNotIn(DUMP, out)


    def test_two_threads_taking_turns_at_100_percent_every_second_do_not_fire(self):
        keys = "TIME 2000\nCPU 80\nSCOPE thread\n"
        # The control: one thread spinning fires, and is named.
        out, err = self.run_load(keys, "spin 0",
                                 lambda o, run: b'"watchdog-spin"' in run.stderr() and
                                 DUMP in o)
        self.assertIn(b"watchdog-spin", scope_thread_names(err), err)
        # Each turn is one second, half of TIME: 40 samples (8 s and more,
        # four turns) after the threads started, of which 20 high (each
        # measurement's busiest thread used its whole interval, but another
        # one each second; a loaded machine may take longer to give them
        # 20), and neither is named. (A JVM's own thread, such as a
        # compiler's at its start, would be named too; it is not what is
        # looked at here.)
        def high(after):
            return [n for n in re.findall(rb"CPU System  : (\d+)% \n", after) if int(n) >= 80]

        def turned(o, run):
            if b"load: ready" not in o:
                return False
            after = o[o.index(b"load: ready"):]
            return samples(after) >= 40 and len(high(after)) >= 20

        out, err = self.run_load(keys, "turns", turned, timeout=180)
        names = scope_thread_names(err)
        self.assertNotIn(b"watchdog-turn-0", names, err)
        self.assertNotIn(b"watchdog-turn-1", names, err)

    def test_pid_on_a_jvm_older_than_its_warm_up_fires_at_once(self):
        # A warm-up of 10 s, against a JVM that has run longer: the break
        # comes after the 5 samples of TIME (and the first one, which has no
        # reading before it), within 40 samples, where a warm-up counted
        # from the watchdog's start would hold it back for 10 s (50 samples
        # at their pace of one every 200 ms).
        warmup = 10000
        keys = f"TIME 1000\nCPU 80\nSCOPE thread\nWARMUP {warmup}\n"
        cases = [("the watchdog's PID namespace", ())]
        if os.geteuid() == 0 and shutil.which("unshare"):
            cases.append(("a PID namespace", ("unshare", "--pid", "--fork", "--mount-proc")))
        for where, prefix in cases:
            with self.subTest(where), control_group(required=False) as group:
                started = self.start_jvm(["spin", "0"], group, prefix)
                if prefix:
                    # The JVM is unshare's child, the first process of the
                    # namespace; the watchdog outside names it by its id there.
                    wait_until(lambda: children(started.pid), "the JVM's start", 60)
                    pid = next(iter(children(started.pid)))
                else:
                    pid = started.pid
                wait_until(lambda: (age_ms(pid) or 0) > warmup + 1000,
                           "the JVM's age past the warm-up", 60)
                with WatchdogRun(keys, java_home=None, arguments=["--pid", str(pid)]) as run:
                    out = run.wait_for(lambda o: b"SCOPE thread:" in run.stderr(), 90)
                    err = run.stderr()
                self.assertIn(f"WARMUP     = {warmup} \n".encode(), out)
                self.assertIn(b"watchdog-spin", scope_thread_names(err), err)
                self.assertLess(samples(out), 40, out)


DebianJdkThreadTest, NewerJdkThreadTest = on_each_jdk(ThreadCases, "DebianJdkThreadTest",
                                                      "NewerJdkThreadTest")


if __name__ == "__main__":
    unittest.main()
