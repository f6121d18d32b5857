"""End to end with a real Java virtual machine that the test starts, as an
operator's shell or a service manager would, and the watchdog watches by its
process id (--pid). Runs on Debian's JDK and, where the machine has one under
/usr/lib/jvm, on a newer JDK too."""

import os
import re
import shutil
import signal
import tempfile
import unittest

from jvm_test import DumpTargetJvms, OnOneJdk, on_each_jdk
from watchdog_run import WatchdogRun, alive, ended_or_ending, read, wait_until

STACKS = rb"Stacks of the busiest threads, from (threaddump-\S+\.txt):\n"


class JvmByPidCases(OnOneJdk, DumpTargetJvms):
    """The cases, run on the JDK in `home`."""

    classes_prefix = "watchdog-jvm-pid-classes-"

    def watch(self, pid, keys):
        return WatchdogRun(b"CPU 0\nTIME 1000\n" + keys, java_home=None,
                           arguments=["--pid", str(pid)])

    def test_output_in_a_file_the_dumps_are_saved_and_the_stacks_name_the_busy_thread(self):
        folder = tempfile.mkdtemp(prefix="watchdog-jvm-pid-")
        self.addCleanup(shutil.rmtree, folder, True)
        out_path = os.path.join(folder, "nohup.out")
        with open(out_path, "wb") as out:
            jvm = self.start_jvm(out)
        wait_until(lambda: b"dump-target: pid" in read(out_path), "the JVM's start", 90)
        # Its header names the JVM's command line: its words joined by spaces.
        words = read("/proc/%d/cmdline" % jvm.pid).rstrip(b"\0").replace(b"\0", b" ")
        with self.watch(jvm.pid, b"THREADS 3\nDUMPS dumps\nKEEP 3\n") as run:
            out = run.wait_for(lambda o: len(re.findall(STACKS, o)) >= 3, 120)
            # The third: by then the JVM's start-up work (compilers) is over.
            name = re.findall(STACKS, out)[2].decode()
            with open(os.path.join(run.folder, "dumps", name), "rb") as f:
                saved = f.read()
            self.assertTrue(run.running(), run.stderr())
        self.assertRegex(name, rf"^threaddump-\d{{8}}-\d{{6}}\.\d{{3}}-{jvm.pid}\.txt$")
        self.assertTrue(saved.startswith(b"# Thread dump of process %d, saved by jvm-watchdog\n"
                                         % jvm.pid), saved[:300])
        self.assertIn(b"\n# Command line: %s\n# Time: " % words, saved[:2000])
        self.assertIn(b"java", words)
        start = re.search(rb"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\nFull thread dump ", saved, re.M)
        self.assertIsNotNone(start, saved[:2000])
        dump = saved[start.start():]
        # The whole dump, as the JVM wrote it into its file.
        self.assertIn(dump, read(out_path))
        self.assertRegex(dump, rb"\nJNI global refs: .*\n\nHeap\n(?: .*\n)+ Metaspace .*\n  class "
                               rb"space .*\n$")
        self.assertIn(b'\n"watchdog-e2e-busy" #', dump)
        block = out[out.index(name.encode()):]
        top = re.match(rb"[^\n]*\n\n +([\d.]+)% of one processor:\n(\"[^\n]*)\n(.*?)\n\n", block,
                       re.S)
        self.assertIsNotNone(top, block[:2000])
        self.assertTrue(top.group(2).startswith(b'"watchdog-e2e-busy" #'), top.group(2))
        self.assertIn(b"\tat DumpTarget.spin(DumpTarget.java:", top.group(3))
        self.assertNotIn(b"DUMPS:", run.stderr())
        self.assertTrue(alive(jvm.pid))

    def test_output_in_a_pipe_the_note_the_breaks_go_out_and_the_jvm_runs_on(self):
        jvm, received = self.start_jvm_on_a_pipe()
        with self.watch(jvm.pid, b"DUMPS dumps\n") as run:
            wait_until(lambda: received.count(b"\nFull thread dump ") >= 3, "three dumps", 120)
            self.assertTrue(run.running(), run.stderr())
            dumps = os.path.join(run.folder, "dumps")
            saved = os.listdir(dumps) if os.path.isdir(dumps) else []
        self.assertEqual(saved, [])
        self.assertRegex(run.stderr(), rb"\Ajvm-watchdog: DUMPS: process %d prints its thread "
                         rb"dumps on its standard output, which is a pipe \(pipe:\[\d+\]\): the "
                         rb"watchdog does not hold it, so they cannot be saved; the breaks still "
                         rb"go out\n\Z" % jvm.pid)
        self.assertNotIn(b"Stacks of the busiest threads", run.stdout())
        # Unharmed: a break is no stop, and the JVM is not ending.
        self.assertTrue(alive(jvm.pid))
        self.assertFalse(ended_or_ending(jvm.pid, signal.SIGQUIT))


DebianJdkByPidTest, NewerJdkByPidTest = on_each_jdk(JvmByPidCases, "DebianJdkByPidTest",
                                                    "NewerJdkByPidTest")


if __name__ == "__main__":
    unittest.main()
