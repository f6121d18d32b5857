"""PROFILE end to end with a real Java virtual machine (tests/jvm/ProfileTarget.java):
one thread spinning in a method of its own and one parked in a socket read.
The profile's folded stacks weigh each stack by processor time: the spinning
method is the widest frame, and the reader, RUNNABLE all the while, weighs
nothing. With BREAK signal and BREAK attach (Linux). Runs on Debian's JDK."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

from jvm_test import debian_java_home
from watchdog_run import WatchdogRun, control_group

HERE = os.path.dirname(os.path.abspath(__file__))
JDK17 = "/usr/lib/jvm/java-17-openjdk-amd64"


def folded_weights(text):
    """The folded stacks by their format's rules: frames separated by ";",
    then a space and a whole number."""
    weights = {}
    for line in text.splitlines():
        stack, weight = line.rsplit(" ", 1)
        assert re.fullmatch(r"\d+", weight), line
        weights[stack] = weights.get(stack, 0) + int(weight)
    return weights


def frame_widths(weights):
    """Each frame's width: the weight of the stacks it stands in."""
    widths = {}
    for stack, weight in weights.items():
        for frame in set(stack.split(";")[1:]):
            widths[frame] = widths.get(frame, 0) + weight
    return widths


@unittest.skipUnless(os.path.isdir(JDK17) or shutil.which("javac"), "no JDK on this machine")
class ProfileEndToEndTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = JDK17 if os.path.isdir(JDK17) else debian_java_home()
        cls.classes = tempfile.mkdtemp(prefix="watchdog-profile-classes-")
        os.chmod(cls.classes, 0o755)
        subprocess.run([os.path.join(cls.home, "bin", "javac"), "-d", cls.classes,
                        os.path.join(HERE, "jvm", "ProfileTarget.java")], check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.classes, ignore_errors=True)

    def profile(self, route):
        config = ("TIME 1000\nCPU 0\nDUMPS dumps\nPROFILE 5\nPAUSE 600000\n"
                  f"BREAK {route}\n"
                  f"PARAMETERS  java -Xmx64m -cp {self.classes} ProfileTarget\n").encode()
        with control_group(required=False) as group, \
                WatchdogRun(config, java_home=self.home,
                            cgroup_procs=group.procs if group else ()) as run:
            line = rb"Profile of process \d+ saved [^\n]*\n  Busiest [^\n]*\n(    [^\n]*\n)+"
            out = run.wait_for(lambda o: re.search(line, o) is not None, 120)
            folder = os.path.join(run.folder, "dumps")
            names = sorted(os.listdir(folder))
            folded = [name for name in names if name.endswith(".folded")]
            self.assertEqual(len(folded), 1, names)
            with open(os.path.join(folder, folded[0])) as f:
                text = f.read()
            with open(os.path.join(folder, folded[0][:-len(".folded")] + ".txt"), "rb") as f:
                first = f.read()
        return out, names, text, first

    def check(self, route):
        out, names, text, first = self.profile(route)
        # The reader is in the dumps, RUNNABLE in its socket read.
        self.assertRegex(first, rb'"profile-e2e-reader" [^\n]*\n   java.lang.Thread.State: '
                                rb'RUNNABLE\n\tat sun.nio.ch.')
        self.assertIn(b"saved (5 dumps)", out)
        self.assertEqual(len([n for n in names if re.search(r"-\d+(_\d+)?\.txt$", n)]), 5, names)
        weights = folded_weights(text)
        widths = frame_widths(weights)
        # The spinning method is the widest frame (the frames it stands on
        # are as wide; java.lang.Thread.run, which every pool's thread
        # stands on, may be wider), and the one where the most time was
        # spent in a frame itself.
        others = [w for frame, w in widths.items() if frame != "java.lang.Thread.run"]
        self.assertEqual(widths["ProfileTarget.spinHere"], max(others), widths)
        own = {}
        for stack, weight in weights.items():
            innermost = stack.split(";")[-1]
            own[innermost] = own.get(innermost, 0) + weight
        self.assertEqual(max(own, key=own.get), "ProfileTarget.spinHere", own)
        # The reader, in a socket read all the while, weighs nothing: its
        # stacks are left out, or weigh next to nothing.
        reader = sum(w for stack, w in weights.items() if stack.startswith("profile-e2e-reader"))
        self.assertLessEqual(reader * 100, widths["ProfileTarget.spinHere"], weights)
        self.assertIn(b"Busiest thread \"profile-e2e-spinner\"", out)

    def test_signal(self):
        self.check("signal")

    def test_attach(self):
        self.check("attach")


if __name__ == "__main__":
    unittest.main()
