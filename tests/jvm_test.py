"""End to end with a real Java virtual machine: the watchdog starts it and,
with a threshold of 0, has it print its threads. Runs on Debian's JDK and, where
the machine has one under /usr/lib/jvm, on a newer JDK too."""

import contextlib
import os
import re
import resource
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import unittest

from watchdog_run import (WatchdogRun, alive, children, control_group, ended_or_ending, remove_socket,
                          wait_until)

HERE = os.path.dirname(os.path.abspath(__file__))
NO_BREAK = b"jvm-watchdog: no break sent: "


def debian_java_home():
    javac = shutil.which("javac")
    if javac is None:
        raise AssertionError("no JDK on this machine (javac is not on PATH)")
    return os.path.dirname(os.path.dirname(os.path.realpath(javac)))


def feature_version(home):
    """The JDK's feature release (17, 25, ...) from its release file, or 0."""
    try:
        with open(os.path.join(home, "release")) as release:
            match = re.search(r'^JAVA_VERSION="(?:1\.)?(\d+)', release.read(), re.M)
    except OSError:
        return 0
    return int(match.group(1)) if match else 0


def newer_java_home():
    """The newest JDK under /usr/lib/jvm that is newer than Debian's, or None."""
    debian = feature_version(debian_java_home())
    best = None
    for name in sorted(os.listdir("/usr/lib/jvm")) if os.path.isdir("/usr/lib/jvm") else []:
        home = os.path.realpath(os.path.join("/usr/lib/jvm", name))
        if not os.access(os.path.join(home, "bin", "java"), os.X_OK):
            continue
        version = feature_version(home)
        if version > debian and (best is None or version > best[0]):
            best = (version, home)
    return best[1] if best else None


def compile_dump_target(prefix):
    """A new folder, named from `prefix`, holding DumpTarget compiled for
    Debian's release, which every newer JVM runs."""
    classes = tempfile.mkdtemp(prefix=prefix)
    os.chmod(classes, 0o755)
    subprocess.run([os.path.join(debian_java_home(), "bin", "javac"), "-d", classes,
                    os.path.join(HERE, "jvm", "DumpTarget.java")], check=True)
    return classes


class OnOneJdk:
    """Cases run on the JDK in `home` (on_each_jdk sets it), with DumpTarget
    compiled once for them into `classes`, a folder named from
    `classes_prefix`."""

    home = None
    classes = None
    classes_prefix = "watchdog-jvm-classes-"

    @classmethod
    def setUpClass(cls):
        cls.classes = compile_dump_target(cls.classes_prefix)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.classes, ignore_errors=True)


class DumpTargetJvms:
    """Starting and ending the JVMs of DumpTarget that a case watches by its
    id, for a mixin with `home` and `classes`."""

    def start_jvm(self, stdout, cwd=None):
        """A JVM with a busy thread, in a session of its own, its output where
        `stdout` says, in folder `cwd`; ended with its group when the test
        ends."""
        jvm = subprocess.Popen(
            [os.path.join(self.home, "bin", "java"), "-Xmx64m", "-cp", self.classes, "DumpTarget"],
            stdin=subprocess.DEVNULL, stdout=stdout, stderr=subprocess.STDOUT, cwd=cwd,
            start_new_session=True)
        self.addCleanup(self.end_jvm, jvm)
        return jvm

    def start_jvm_on_a_pipe(self, cwd=None):
        """A JVM as start_jvm's whose output is a pipe that a thread of the
        test reads into a bytearray, once the JVM has started: the JVM and
        the bytes. At the test's end the JVM ends first, then the pipe has
        its end."""
        jvm = self.start_jvm(subprocess.PIPE, cwd)
        received = bytearray()

        def drain():
            while chunk := os.read(jvm.stdout.fileno(), 65536):
                received.extend(chunk)
        reader = threading.Thread(target=drain, daemon=True)
        reader.start()
        self.addCleanup(jvm.stdout.close)
        self.addCleanup(reader.join, 30)
        self.addCleanup(self.end_jvm, jvm)
        wait_until(lambda: b"dump-target: pid" in received, "the JVM's start", 90)
        return jvm, received

    @staticmethod
    def end_jvm(jvm):
        """Ends the JVM's group, also where the test stopped it, and removes
        the attach socket a killed JVM leaves in /tmp."""
        with contextlib.suppress(ProcessLookupError):
            os.killpg(jvm.pid, signal.SIGCONT)
            os.killpg(jvm.pid, signal.SIGKILL)
        jvm.wait(30)
        remove_socket(jvm.pid)


def on_each_jdk(cases, debian_name, newer_name):
    """Two test classes that run the mixin `cases` (whose setUpClass it
    calls): on Debian's JDK, and on the newest JDK under /usr/lib/jvm newer
    than that, skipped with a message where there is none."""

    @classmethod
    def debian_setup(cls):
        cls.home = debian_java_home()
        super(debian, cls).setUpClass()

    @classmethod
    def newer_setup(cls):
        cls.home = newer_java_home()
        if cls.home is None:
            raise unittest.SkipTest("no JDK newer than Debian's under /usr/lib/jvm: "
                                    "the end-to-end tests ran on Debian's JDK alone")
        super(newer, cls).setUpClass()

    module = {"__module__": cases.__module__}
    debian = type(debian_name, (cases, unittest.TestCase), {**module, "setUpClass": debian_setup})
    newer = type(newer_name, (cases, unittest.TestCase), {**module, "setUpClass": newer_setup})
    return debian, newer


class JvmCases(OnOneJdk):
    """The end-to-end cases, run on the JDK in `home`."""

    def config(self, options="", arguments="", window=1000):
        return (f"TIME {window}\nCPU 0\n"
                f"PARAMETERS  java -Xmx64m {options} -cp {self.classes} DumpTarget {arguments}\n")

    def test_thread_dump_between_the_sample_lines_and_the_child_survives(self):
        with WatchdogRun(self.config(arguments="child"), java_home=self.home) as run:
            # A dump is complete once the heap summary follows the JNI line.
            complete = rb"JNI global refs.*\n(?:.*\n)*?Heap"
            out = run.wait_for(lambda o: len(re.findall(complete, o)) >= 2, 60)
            pid = int(re.search(rb"dump-target: pid (\d+)", out).group(1))
            child = int(re.search(rb"dump-target: child pid (\d+)", out).group(1))
            run.wait_for_lines(out.count(b"CPU System  :") + 2)
            # The JVM goes on running after its dumps, and the child that the
            # service started, which does not catch SIGQUIT, is not ended:
            # no break is on its way to it either.
            self.assertTrue(alive(pid))
            self.assertTrue(alive(child))
            self.assertFalse(ended_or_ending(child, signal.SIGQUIT))
            self.assertTrue(run.running())
        self.assertEqual(run.stderr(), b"")
        dump_start = out.index(b"Full thread dump")
        for name in (b"watchdog-e2e-busy", b"watchdog-e2e-sleeper", b"watchdog-e2e-waiter"):
            self.assertIn(b'"' + name + b'"', out[dump_start:])
        # The dump stands between the watchdog's own lines.
        self.assertIn(b"CPU System  :", out[:dump_start])
        self.assertIn(b"CPU System  :", run.stdout()[dump_start:])

    def test_busiest_thread_is_listed_before_the_dump_and_found_in_it(self):
        config = self.config() + "THREADS 3\n"
        # In a control group of its own, the busy thread gets its processor
        # however busy the machine is.
        with control_group(required=False) as group, \
                WatchdogRun(config, java_home=self.home,
                            cgroup_procs=group.procs if group else ()) as run:
            complete = rb"JNI global refs.*\n(?:.*\n)*?Heap"
            out = run.wait_for(lambda o: len(re.findall(complete, o)) >= 2, 60)
        # The second list: by then the JVM's start-up work (compilers) is over.
        lists = [m.start() for m in re.finditer(rb"Busiest threads of process \d+ over", out)]
        self.assertGreaterEqual(len(lists), 2, out)
        dump = out.index(b"Full thread dump", lists[1])
        # The list ends before the dump that follows it begins.
        top = re.search(rb'^ +([\d.]+)% +\d+ ms  nid=0x([0-9a-f]+)  nid=(\d+)  "(.*)"$',
                        out[lists[1]:dump], re.M)
        self.assertIsNotNone(top, out[lists[1]:dump])
        share, hex_id, decimal_id, name = top.groups()
        # HotSpot names the native thread after the Java thread, cut to 15 characters.
        self.assertEqual(name, b"watchdog-e2e-busy"[:15])
        self.assertGreater(float(share), 50)
        # The dump names the same thread with either form of its id: hex up
        # to JDK 17, decimal from JDK 18 on.
        busy_line = re.search(rb'^"watchdog-e2e-busy".*$', out[dump:], re.M).group(0)
        nid = b"nid=0x" + hex_id if feature_version(self.home) <= 17 else b"nid=" + decimal_id
        self.assertIn(nid + b" ", busy_line)

    def test_jvm_that_does_not_handle_sigquit_is_spared_and_the_user_told(self):
        # -Xrs: the JVM installs no handler for SIGQUIT, which would end it.
        with WatchdogRun(self.config(options="-Xrs", window=200), java_home=self.home) as run:
            out = run.wait_for(lambda o: b"dump-target: pid" in o, 60)
            pid = int(re.search(rb"dump-target: pid (\d+)", out).group(1))
            seen = out.count(b"CPU System  :")
            # Five more breaks are due. Had one gone out, the JVM would show
            # it at once: the signal pending, or the JVM ending or ended.
            out = run.wait_for_lines(seen + 5)
            self.assertFalse(ended_or_ending(pid, signal.SIGQUIT))
            err = run.stderr()
            # The control: the same look sees a SIGQUIT sent to it (no core
            # dump wanted). Pending at once; for the moment a thread takes
            # it before the JVM shows its end it can miss it, which a break
            # sent with the due samples before the look would be long past.
            resource.prlimit(pid, resource.RLIMIT_CORE, (0, 0))
            os.kill(pid, signal.SIGQUIT)
            deadline = time.monotonic() + 20
            while not ended_or_ending(pid, signal.SIGQUIT):
                self.assertLess(time.monotonic(), deadline)
                time.sleep(0.01)
        self.assertNotIn(b"Full thread dump", out)
        self.assertEqual(err.count(NO_BREAK), 1, err)
        self.assertIn(b"-Xrs", err)


    def test_as_a_containers_first_process_a_stop_runs_the_shutdown_hooks(self):
        if os.geteuid() != 0 or shutil.which("unshare") is None:
            self.skipTest("a PID namespace needs root and unshare")
        unshare = ["unshare", "--pid", "--fork", "--mount-proc"]
        with WatchdogRun(self.config(arguments="hook", window=0), java_home=self.home,
                         prefix=unshare) as run:
            run.wait_for(lambda o: b"dump-target: pid" in o, 60)
            # The watchdog is unshare's child.
            watchdog = next(iter(children(run.process.pid)))
            os.kill(watchdog, signal.SIGTERM)
            # The JVM ends on SIGTERM with status 143, after its hooks.
            self.assertEqual(run.exit_status(30), 143)
            out = run.stdout()
        self.assertIn(b"dump-target: shutdown hook ran\n", out)


    def test_dumps_are_saved_whole_and_the_stacks_show_the_busy_method(self):
        config = self.config() + "THREADS 3\nDUMPS dumps\nKEEP 3\n"
        with control_group(required=False) as group, \
                WatchdogRun(config, java_home=self.home,
                            cgroup_procs=group.procs if group else ()) as run:
            stacks = rb"Stacks of the busiest threads, from (threaddump-\S+\.txt):\n"
            out = run.wait_for(lambda o: len(re.findall(stacks, o)) >= 3, 90)
            pid = int(re.search(rb"dump-target: pid (\d+)", out).group(1))
            # The file of the third block's dump: by then the JVM's start-up
            # work (compilers) is over.
            name = re.findall(stacks, out)[2].decode()
            with open(os.path.join(run.folder, "dumps", name), "rb") as f:
                saved = f.read()
            files = os.listdir(os.path.join(run.folder, "dumps"))
        self.assertRegex(name, rf"^threaddump-\d{{8}}-\d{{6}}\.\d{{3}}-{pid}\.txt$")
        self.assertLessEqual(len(files), 3, files)
        self.assertTrue(all(f.startswith("threaddump-") and f.endswith(".txt") for f in files), files)
        self.assertTrue(saved.startswith(b"# Thread dump of process %d, saved by jvm-watchdog\n" % pid))
        # The command line the JVM was started with: the PARAMETERS text.
        parameters = re.search(r"^PARAMETERS  (.*)$", config, re.M).group(1).encode()
        self.assertIn(b"\n# Command line: " + parameters + b"\n# Time: ", saved[:2000])
        self.assertRegex(saved, rb"\n# Break \d+ of this run: CPU System \d+ %% at or above 0 %% for "
                                rb"1000 ms \(SCOPE machine\)\n# Busiest threads of process %d " % pid)
        # The whole dump, byte for byte as the JVM printed it on the output,
        # from its time line to its heap summary.
        start = re.search(rb"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\nFull thread dump ", saved, re.M).start()
        dump = saved[start:]
        self.assertIn(dump, out)
        self.assertRegex(dump, rb"\nJNI global refs: .*\n\nHeap\n(?: .*\n)+ Metaspace .*\n  class space .*\n$")
        for thread in (b"watchdog-e2e-busy", b"watchdog-e2e-sleeper", b"watchdog-e2e-waiter"):
            self.assertIn(b'\n"' + thread + b'" #', dump)
        # The block after that dump: the busy thread on top, in its method.
        block = out[out.index(name.encode()):]
        top = re.match(rb"[^\n]*\n\n +([\d.]+)% of one processor:\n(\"[^\n]*)\n(.*?)\n\n", block,
                       re.S)
        self.assertIsNotNone(top, block[:2000])
        self.assertTrue(top.group(2).startswith(b'"watchdog-e2e-busy" #'), top.group(2))
        self.assertGreater(float(top.group(1)), 50)
        self.assertIn(b"   java.lang.Thread.State: RUNNABLE\n", top.group(3))
        self.assertIn(b"\tat DumpTarget.spin(DumpTarget.java:", top.group(3))

    def test_the_stacks_show_a_busy_virtual_thread_on_its_carrier(self):
        version = feature_version(self.home)
        if version < 21:
            self.skipTest(f"virtual threads need JDK 21 or later; {self.home} is JDK {version}")
        config = self.config(arguments="virtual") + "SCOPE process\nTHREADS 3\nDUMPS dumps\n"
        with control_group(required=False) as group, \
                WatchdogRun(config, java_home=self.home,
                            cgroup_procs=group.procs if group else ()) as run:
            stacks = rb"Stacks of the busiest threads, from threaddump-\S+\.txt:\n"
            out = run.wait_for(lambda o: len(re.findall(stacks, o)) >= 3, 90)
        # The third block: by then the JVM's start-up work (compilers) is over.
        start = [m.end() for m in re.finditer(stacks, out)][2]
        block = out[start:]
        top = re.match(rb"\n +([\d.]+)% of one processor:\n(\"[^\n]*)\n(.*?)\n\n", block, re.S)
        self.assertIsNotNone(top, block[:3000])
        share, line, body = top.groups()
        self.assertGreater(float(share), 50)
        # The carrier, by its name in the dump, with its id in brackets: the
        # id the list before the dump gave the busiest thread.
        carrier = re.match(rb'"(ForkJoinPool-\d+-worker-\d+)" #\d+ \[(\d+)\] ', line)
        self.assertIsNotNone(carrier, line)
        listed = re.findall(rb'^ +[\d.]+% +\d+ ms  nid=0x[0-9a-f]+  nid=(\d+)  "(.*)"$',
                            out[out.rindex(b"Busiest threads of process", 0, start):start], re.M)
        self.assertEqual(listed[0], (carrier.group(2), carrier.group(1)[:15]), listed)
        if version < 24:
            # JDK 21 to 23 print no frames of the virtual thread: the carrier
            # names it and shows its own.
            self.assertRegex(body, rb"^   Carrying virtual thread #\d+\n")
            self.assertIn(b"\tat ", body)
            return
        # The virtual thread it carries, and its frames, the spinning one first,
        # in place of the carrier's.
        mounted = re.match(rb"   Carrying virtual thread #(\d+)\n"
                           rb"\t\.\.\. \d+ frames of the carrier left out\n"
                           rb"   Mounted virtual thread #(\d+)\n"
                           rb"\tat DumpTarget\.spin\(DumpTarget\.java:\d+\)\n"
                           rb"\tat DumpTarget\.spinInVirtual\(DumpTarget\.java:\d+\)\n", body)
        self.assertIsNotNone(mounted, body)
        self.assertEqual(mounted.group(1), mounted.group(2))
        self.assertNotIn(b"jdk.internal.vm.Continuation.run", body)

    def test_the_launchers_first_thread_is_said_to_be_native(self):
        # Every thread listed: the process's first thread, which the launcher
        # keeps waiting in native code, and the Java "main" thread, both
        # "java" by their own names.
        config = self.config() + "THREADS 100\nDUMPS dumps\n"
        with WatchdogRun(config, java_home=self.home) as run:
            stacks = rb"Stacks of the busiest threads, from (threaddump-\S+\.txt):\n"
            out = run.wait_for(lambda o: re.search(stacks + rb"(?:.*\n)*?CPU System", o), 90)
        pid = int(re.search(rb"dump-target: pid (\d+)", out).group(1))
        start = re.search(stacks, out).end()
        listed = dict(re.findall(rb'^ +[\d.]+% +\d+ ms  nid=0x[0-9a-f]+  nid=(\d+)  "(.*)"$',
                                 out[out.rindex(b"Busiest threads of process", 0, start):start],
                                 re.M))
        self.assertEqual(listed.get(b"%d" % pid), b"java", listed)
        block = out[start:out.index(b"CPU System", start)]
        self.assertIn(b'\nnid=0x%x  nid=%d  "java": a native thread: the dump shows only the '
                      b"JVM's threads\n" % (pid, pid), block)
        # The "main" thread is shown by its name in the dump.
        main = re.search(rb'^"main" #\d+ .* nid=(0x[0-9a-f]+|\d+) ', block, re.M)
        self.assertIsNotNone(main, block)
        self.assertEqual(listed.get(b"%d" % int(main.group(1), 0)), b"java", listed)

    def test_with_dumps_a_stop_runs_the_hooks_and_the_watchdog_ends_with_the_jvms_status(self):
        config = self.config(arguments="hook", window=0) + "DUMPS dumps\n"
        with WatchdogRun(config, java_home=self.home) as run:
            run.wait_for(lambda o: b"dump-target: pid" in o, 60)
            run.process.send_signal(signal.SIGTERM)
            self.assertEqual(run.exit_status(30), 143)
            out = run.stdout()
        # What the hook printed came through the watchdog before it ended.
        self.assertIn(b"dump-target: shutdown hook ran\n", out)
        self.assertIn(b"the JVM has ended with status 143", run.stderr())

    def test_after_a_sigkill_of_the_watchdog_the_jvm_runs_on(self):
        run = WatchdogRun(None, java_home=self.home)
        ticks = os.path.join(run.folder, "ticks")
        with open(os.path.join(run.folder, "config.dat"), "w") as f:
            f.write(self.config(arguments=f"ticker {ticks}", window=0) + "DUMPS dumps\n")

        def tick_now():
            """The last tick written, read again while it is being written."""
            deadline = time.monotonic() + 60
            while True:
                with contextlib.suppress(OSError, ValueError), open(ticks) as f:
                    return int(f.read())
                self.assertLess(time.monotonic(), deadline)
                time.sleep(0.01)

        def ticks_after(count):
            deadline = time.monotonic() + 60
            while tick_now() < count:
                self.assertLess(time.monotonic(), deadline)
                time.sleep(0.05)

        with run:
            out = run.wait_for(lambda o: b"dump-target: tick 3\n" in o, 60)
            pid = int(re.search(rb"dump-target: pid (\d+)", out).group(1))
            run.process.kill()
            run.process.wait(10)
            # It goes on printing into the pipe nobody reads any more, and
            # prints a dump there too, and lives: HotSpot ignores SIGPIPE.
            ticks_after(tick_now() + 5)
            os.kill(pid, signal.SIGQUIT)
            ticks_after(tick_now() + 5)
            self.assertTrue(alive(pid))
            self.assertFalse(ended_or_ending(pid, signal.SIGPIPE))
            os.kill(pid, signal.SIGKILL)


DebianJdkTest, NewerJdkTest = on_each_jdk(JvmCases, "DebianJdkTest", "NewerJdkTest")




ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")


def shape(line):
    """A printed line with its numbers (decimal and hexadecimal) made one
    mark and its runs of blanks one blank (columns of numbers are padded to
    their width), so that lines of two runs compare by their form."""
    return re.sub(r" +", " ", re.sub(r"(0x[0-9a-f]+|\d+)", "#", line))


def readme_excerpt():
    """The lines of the README's excerpt of a demo run (its first `text`
    block), without the `...` that mark a cut."""
    with open(os.path.join(ROOT, "README.md")) as f:
        block = re.search(r"^```text\n(.*?)^```", f.read(), re.S | re.M).group(1)
    return [line for line in block.split("\n")[:-1] if line != "..."]


class ReadmeExcerptTest(unittest.TestCase):
    """The README's excerpt of what the demo prints stays true: the demo's
    settings, run with Debian's JDK on the demo JVM, print every line of it,
    in its order, numbers aside."""

    def test_the_demo_prints_the_lines_of_the_excerpt(self):
        home = debian_java_home()
        classes = tempfile.mkdtemp(prefix="watchdog-demo-classes-")
        self.addCleanup(shutil.rmtree, classes, True)
        subprocess.run([os.path.join(home, "bin", "javac"), "-d", classes,
                        os.path.join(ROOT, "examples", "Demo.java")], check=True)
        with open(os.path.join(ROOT, "examples", "config.dat")) as f:
            config = f.read().replace("-cp classes", f"-cp {classes}")
        self.assertIn(f"-cp {classes} Demo", config)
        excerpt = readme_excerpt()
        self.assertIn("Full thread dump OpenJDK #-Bit Server VM (#.#.#+#-Debian-#deb#u# mixed mode, "
                      "sharing):", [shape(line) for line in excerpt])
        self.assertEqual(shape("   18.3%      533 ms  nid=0x46a6"), shape("  100.0%     2921 ms  nid=0x4"))
        with WatchdogRun(config, java_home=home) as run:
            # The first dump's stacks, and a sample line after them.
            out = run.wait_for(lambda o: re.search(rb"Stacks of the busiest threads.*\n(?:.*\n)*?"
                                                   rb"CPU System  :", o), 150)
        printed = [shape(line) for line in out.decode(errors="replace").split("\n")]
        at = 0
        for line in excerpt:
            wanted = shape(line)
            self.assertIn(wanted, printed[at:], f"the excerpt's line {line!r} is not printed "
                                                f"(in its order) by the demo")
            at = printed.index(wanted, at) + 1


if __name__ == "__main__":
    unittest.main()
