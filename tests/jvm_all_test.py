"""--all end to end with real Java virtual machines (Debian's JDK 17 and the
newest under /usr/lib/jvm): one watchdog watches every JVM of this machine
that its JVMS pattern matches (here: the JVMs this test starts, by the folder
of their classes), each with its own rule. A busy JVM and a quiet one: only
the busy one is dumped (through its attach socket, the default with --all),
a JVM started after the watchdog is found by a later search, one that ends
is dropped with one line, and a stop ends the watchdog with 128 + the
signal, its metrics file removed."""

import contextlib
import os
import re
import shutil
import signal
import subprocess
import unittest

from jvm_test import debian_java_home, newer_java_home
from jvm_thread_test import age_ms, thread_load_classes
from pid_test import Processes
from watchdog_run import WatchdogRun, control_group, remove_socket, wait_until


class AllCases:
    home = None

    @classmethod
    def setUpClass(cls):
        cls.classes = thread_load_classes("watchdog-all-classes-")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.classes, ignore_errors=True)

    def start_jvm(self, processes, *arguments):
        """ThreadLoad with `arguments`, in a control group of the test's own
        where one can be made, whose weight gets its threads the processor
        they ask for however busy the machine is."""
        group = self.enterContext(control_group(required=False))
        procs = group.procs if group else ()

        def enter_group():
            for path in procs:
                with open(path, "w") as f:
                    f.write(str(os.getpid()))

        jvm = processes.start([os.path.join(self.home, "bin", "java"), "-Xmx64m", "-cp",
                               self.classes, "ThreadLoad", *arguments],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              preexec_fn=enter_group)
        self.addCleanup(remove_socket, jvm.pid)
        return jvm

    def test_the_busy_jvm_is_dumped_the_quiet_one_not_and_each_is_found_and_dropped(self):
        processes = Processes(self)
        busy = self.start_jvm(processes, "spin", "10")
        dumps = processes.path("dumps")
        metrics = processes.path("jvms.prom")
        # A spinning thread is one processor of the machine's (in its
        # control group, however busy the machine is): half of two, a
        # fifteenth of fifteen; the threshold is 30 % of that share (CPU 15
        # on two processors, 1 from 16 on). A JVM's start is busy too: no
        # break in its first 5 s (WARMUP from each JVM's own start).
        threshold = max(1, 30 // (os.cpu_count() or 1))
        config = (f"CPU {threshold}\nTIME 1000\nWARMUP 5000\nPAUSE 60000\nDUMPS {dumps}\n"
                  f"METRICS {metrics}\nJVMS *{self.classes}*\n")
        with WatchdogRun(config, java_home=None, arguments=["--all"]) as run:
            run.wait_for(lambda out: f"watching {busy.pid} ThreadLoad".encode() in run.stderr(),
                         60)
            # Started after the watchdog: found by a search 10 s later at most.
            quiet = self.start_jvm(processes, "idle", "10")
            run.wait_for(lambda out: f"watching {quiet.pid} ThreadLoad".encode() in run.stderr(),
                         60)
            wait_until(lambda: os.path.isdir(dumps) and any(
                f"-{busy.pid}.txt" in name for name in os.listdir(dumps)),
                f"a dump of {busy.pid}: {run.stderr()!r}", 90)
            # The quiet one watched past its warm-up for as long as the busy
            # one needed for its dump (the kernel's count of its age): no
            # dump of it.
            def exported():
                # Written every 10 s: it names a JVM taken on since at the next write.
                with contextlib.suppress(OSError), open(metrics) as f:
                    return f.read()
                return ""

            wait_until(lambda: (age_ms(quiet.pid) or 0) >= 14000 and all(
                f'pid="{pid}"' in exported() for pid in (busy.pid, quiet.pid)),
                "the quiet JVM 14 s old, and both JVMs in the metrics file", 60)
            os.killpg(busy.pid, signal.SIGKILL)
            busy.wait(30)
            run.wait_for(lambda out: f"{busy.pid} ThreadLoad has ended: it is no longer "
                         f"watched".encode() in run.stderr(), 30)
            self.assertNotIn(f"-{quiet.pid}.txt", " ".join(os.listdir(dumps)))
            # The stop is kept until the requests are given up and the file
            # removed, then acts by its default action (a shell's 143).
            run.process.send_signal(signal.SIGTERM)
            self.assertEqual(run.exit_status(30), -signal.SIGTERM)
            out = run.stdout()
        self.assertFalse(os.path.exists(metrics))
        # SAMPLES high with --all: a sample line names its JVM. (The quiet
        # one's start may have reached CPU too, during its warm-up.)
        samples = re.findall(rb"^CPU (\d+) ThreadLoad: (\d+)% $", out, re.M)
        self.assertIn(busy.pid, {int(pid) for pid, _ in samples}, out)
        self.assertIn(f"{busy.pid} ThreadLoad: Thread dump of process {busy.pid} saved: "
                      .encode(), out)
        with open(os.path.join(dumps, next(n for n in os.listdir(dumps)
                                           if n.endswith(f"-{busy.pid}.txt"))), "rb") as f:
            dump = f.read()
        self.assertIn(f"# JVM: {busy.pid} ThreadLoad\n".encode(), dump)
        self.assertIn(b'"watchdog-spin"', dump)

    def test_dumps_that_cannot_be_saved_are_counted_and_kept_off_the_output(self):
        # The output is the node's log: where the DUMPS folder fails, the
        # answers are not copied there; told once, counted in the metrics.
        processes = Processes(self)
        busy = self.start_jvm(processes, "spin", "10")
        blocked = processes.path("blocked")
        open(blocked, "wb").close()
        metrics = processes.path("jvms.prom")
        threshold = max(1, 30 // (os.cpu_count() or 1))
        config = (f"CPU {threshold}\nTIME 1000\nWARMUP 5000\nPAUSE 2000\n"
                  f"DUMPS {blocked}/dumps\nMETRICS {metrics}\nJVMS *{self.classes}*\n")
        sample = re.compile(rb'^jvm_watchdog_dumps_not_saved_total\{pid="%d",container="[^"]*"\} '
                            rb'(\d+)$' % busy.pid, re.M)

        def not_saved():
            with contextlib.suppress(OSError), open(metrics, "rb") as f:
                found = sample.search(f.read())
                return int(found.group(1)) if found else 0
            return 0

        with WatchdogRun(config, java_home=None, arguments=["--all"]) as run:
            # The control: the answers came, two of them at least.
            wait_until(lambda: not_saved() >= 2, f"two dumps not saved: {run.stderr()!r}", 120)
            out, told = run.stdout(), run.stderr()
        self.assertNotIn(b"Full thread dump", out)
        self.assertNotIn(b"its thread dump, as the JVM gave it", out)
        lines = [line for line in told.splitlines() if b"could not be saved" in line]
        self.assertEqual(len(lines), 1, told)
        self.assertTrue(lines[0].startswith(b"jvm-watchdog: %d ThreadLoad: a thread dump could "
                                            b"not be saved in the DUMPS folder (" % busy.pid),
                        lines[0])
        self.assertIn(b"with --all the dumps are not printed on the standard output either",
                      lines[0])


class DebianJdkAllTest(AllCases, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = debian_java_home()
        super().setUpClass()


class NewerJdkAllTest(AllCases, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = newer_java_home()
        if cls.home is None:
            raise unittest.SkipTest("no JDK newer than Debian's under /usr/lib/jvm")
        super().setUpClass()


if __name__ == "__main__":
    unittest.main()
