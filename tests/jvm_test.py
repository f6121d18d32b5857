"""End to end with a real Java virtual machine: the watchdog starts it and,
with a threshold of 0 and a one-second window, has it print its threads."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

from watchdog_run import WatchdogRun, process_state

HERE = os.path.dirname(os.path.abspath(__file__))


def java_home():
    javac = shutil.which("javac")
    if javac is None:
        raise AssertionError("no JDK on this machine (javac is not on PATH)")
    return os.path.dirname(os.path.dirname(os.path.realpath(javac)))


class JvmTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = java_home()
        cls.classes = tempfile.mkdtemp(prefix="watchdog-jvm-classes-")
        os.chmod(cls.classes, 0o755)
        subprocess.run([os.path.join(cls.home, "bin", "javac"), "-d", cls.classes,
                        os.path.join(HERE, "jvm", "DumpTarget.java")], check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.classes, ignore_errors=True)

    def test_thread_dump_between_the_sample_lines(self):
        config = f"TIME 1000\nCPU 0\nPARAMETERS  java -Xmx64m -cp {self.classes} DumpTarget\n"
        with WatchdogRun(config, java_home=self.home) as run:
            # The dump is complete once the heap summary follows the JNI line.
            out = run.wait_for(lambda o: re.search(rb"JNI global refs.*\n(?:.*\n)*?Heap", o), 60)
            pid = int(re.search(rb"dump-target: pid (\d+)", out).group(1))
            run.wait_for_lines(out.count(b"CPU System  :") + 2)
            # The JVM goes on running after its dump.
            self.assertNotIn(process_state(pid), (None, "Z"))
            self.assertTrue(run.running())
        dump_start = out.index(b"Full thread dump")
        for name in (b"watchdog-e2e-busy", b"watchdog-e2e-sleeper", b"watchdog-e2e-waiter"):
            self.assertIn(b'"' + name + b'"', out[dump_start:])
        # The dump stands between the watchdog's own lines.
        self.assertIn(b"CPU System  :", out[:dump_start])
        self.assertIn(b"CPU System  :", run.stdout()[dump_start:])


if __name__ == "__main__":
    unittest.main()
