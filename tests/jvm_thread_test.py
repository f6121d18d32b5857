"""SCOPE thread and WARMUP end to end with a real Java virtual machine
(tests/jvm/ThreadLoad.java): one spinning thread among many idle ones fires,
four threads at about 40 % each do not, and a JVM busy only in its first
seconds gives no dump under WARMUP. Runs on Debian's JDK and, where the
machine has one under /usr/lib/jvm, on a newer JDK too."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

from jvm_test import debian_java_home, newer_java_home
from watchdog_run import WatchdogRun, control_group

HERE = os.path.dirname(os.path.abspath(__file__))
DUMP = b"Full thread dump"


def samples(out):
    return out.count(b"CPU System  :")


class ThreadCases:
    """The cases, run on the JDK in `home`."""

    home = None
    classes = None

    @classmethod
    def setUpClass(cls):
        cls.classes = tempfile.mkdtemp(prefix="watchdog-thread-classes-")
        os.chmod(cls.classes, 0o755)
        subprocess.run([os.path.join(debian_java_home(), "bin", "javac"), "-d", cls.classes,
                        os.path.join(HERE, "jvm", "ThreadLoad.java")], check=True)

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
        self.assertNotIn(b"SCOPE thread:", err)

    def test_warmup_keeps_a_busy_start_from_being_dumped(self):
        # The control: without WARMUP the busy start is dumped.
        keys = "TIME 1000\nCPU 80\nSCOPE thread\n"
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


class DebianJdkThreadTest(ThreadCases, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = debian_java_home()
        super().setUpClass()


class NewerJdkThreadTest(ThreadCases, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = newer_java_home()
        if cls.home is None:
            raise unittest.SkipTest("no JDK newer than Debian's under /usr/lib/jvm: "
                                    "the SCOPE thread tests ran on Debian's JDK alone")
        super().setUpClass()


if __name__ == "__main__":
    unittest.main()
