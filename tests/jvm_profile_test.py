"""PROFILE end to end with a real Java virtual machine (tests/jvm/ProfileTarget.java):
one thread spinning in a method of its own and one parked in a socket read.
The profile's folded stacks weigh each stack by processor time: the spinning
method is the widest frame, and the reader, RUNNABLE all the while, weighs
nothing. With BREAK signal and BREAK attach (Linux). And a JVM whose dumps
print a stack of 200,000 frames (tests/jvm/Deep.java): the watchdog makes its
profile, the stack folded to its outermost frames, and lives on, as the JVM's
starter and with --pid. And a pool whose workers run short tasks and wait
parked between them (tests/jvm/PoolTarget.java): their time is charged to the
stacks where they ran, never to the parked ones. Runs on Debian's JDK."""

import os
import re
import shutil
import signal
import subprocess
import tempfile
import unittest

from jvm_test import debian_java_home
from watchdog_run import WatchdogRun, control_group, read, remove_socket, wait_until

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


class CompiledTest(unittest.TestCase):
    """A test of a JVM that runs the class tests/jvm/SOURCE.java, compiled
    once for the class by Debian's JDK into a folder of its own."""

    SOURCE = ""

    @classmethod
    def setUpClass(cls):
        cls.home = JDK17 if os.path.isdir(JDK17) else debian_java_home()
        cls.classes = tempfile.mkdtemp(prefix=f"watchdog-{cls.SOURCE}-classes-")
        os.chmod(cls.classes, 0o755)
        subprocess.run([os.path.join(cls.home, "bin", "javac"), "-d", cls.classes,
                        os.path.join(HERE, "jvm", cls.SOURCE + ".java")], check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.classes, ignore_errors=True)


@unittest.skipUnless(os.path.isdir(JDK17) or shutil.which("javac"), "no JDK on this machine")
class ProfileEndToEndTest(CompiledTest):
    SOURCE = "ProfileTarget"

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


# The deep stack's recursion, and the frames a folded stack keeps below its
# root (the thread's name).
DEPTH = 200_000
MOST_FOLDED_FRAMES = 4096


@unittest.skipUnless(os.path.isdir(JDK17) or shutil.which("javac"), "no JDK on this machine")
class DeepStackTest(CompiledTest):
    """A thread of the JVM 200,000 calls deep, each printed in its dumps
    (-Xint, -XX:MaxJavaStackTraceDepth=0): the watchdog used to die of the
    depth (SIGSEGV, its own stack overflowed) at the first profile."""

    SOURCE = "Deep"

    def java(self):
        return [os.path.join(self.home, "bin", "java"), "-Xint", "-XX:MaxJavaStackTraceDepth=0",
                "-Xmx64m", "-cp", self.classes, "Deep", str(DEPTH)]

    # No break before the recursion is done (it takes a fraction of a second
    # of its own); one profile, of three dumps of some 6 MB each.
    KEYS = b"TIME 1000\nCPU 0\nDUMPS dumps\nPROFILE 3\nPAUSE 600000\nWARMUP 8000\n"

    def check_profile(self, run, jvm_pid):
        """Waits for the profile of the deep JVM; checks its folded stacks
        and that the watchdog lives on after it."""
        line = rb"Profile of process \d+ saved \(3 dumps\): [^\n]*\n  Busiest [^\n]*\n"
        out = run.wait_for(lambda o: re.search(line, o) is not None or not run.running(), 300)
        self.assertTrue(run.running(), "the watchdog ended with status %s\n%s" % (
            run.process.poll(), run.stderr().decode(errors="replace")))
        folder = os.path.join(run.folder, "dumps")
        names = sorted(os.listdir(folder))
        folded = [name for name in names if name.endswith(".folded")]
        self.assertEqual(len(folded), 1, names)
        base = folded[0][:-len(".folded")]
        self.assertIn(base + ".svg", names)
        self.assertIn(base + ".profile.txt", names)
        # The first dump holds the whole recursion, one frame a call.
        first = read(os.path.join(folder, base + ".txt"))
        self.assertEqual(first.count(b"\tat Deep.recurse("), DEPTH + 1)
        with open(os.path.join(folder, folded[0])) as f:
            weights = folded_weights(f.read())
        deep = [stack.split(";") for stack in weights if stack.startswith("deep;")]
        self.assertTrue(deep, list(weights)[:20])
        for frames in deep:
            # The root, then the outermost frames (Thread.run, the lambda,
            # the recursion from its start), then one frame for the rest.
            self.assertEqual(len(frames), 1 + MOST_FOLDED_FRAMES + 1, frames[:5])
            self.assertEqual(frames[1], "java.lang.Thread.run")
            self.assertEqual(frames[-2], "Deep.recurse")
            more = re.fullmatch(r"\[(\d+) frames more\]", frames[-1])
            self.assertIsNotNone(more, frames[-1])
            # All the frames of the stack: what was kept and what was cut.
            self.assertGreaterEqual(MOST_FOLDED_FRAMES + int(more.group(1)), DEPTH + 1)
        # The watchdog still samples after the profile.
        samples = out.count(b"CPU System  :")
        run.wait_for(lambda o: o.count(b"CPU System  :") >= samples + 5, 60)
        self.assertTrue(run.running())
        self.assertTrue(os.path.exists(f"/proc/{jvm_pid}"))

    def test_as_the_jvms_starter(self):
        config = self.KEYS + b"PARAMETERS  " + " ".join(self.java()).encode() + b"\n"
        with WatchdogRun(config, java_home=self.home) as run:
            out = run.wait_for(lambda o: b" at depth " in o, 120)
            pid = re.search(rb"deep: pid (\d+) at depth ", out)
            self.assertIsNotNone(pid, out[-2000:])
            self.check_profile(run, int(pid.group(1)))

    def test_by_pid(self):
        folder = tempfile.mkdtemp(prefix="watchdog-deep-pid-")
        self.addCleanup(shutil.rmtree, folder, True)
        out_path = os.path.join(folder, "out.txt")
        with open(out_path, "wb") as out:
            jvm = subprocess.Popen(self.java(), stdin=subprocess.DEVNULL, stdout=out,
                                   stderr=subprocess.STDOUT, start_new_session=True)
        self.addCleanup(remove_socket, jvm.pid)
        self.addCleanup(jvm.wait)
        self.addCleanup(os.killpg, jvm.pid, signal.SIGKILL)
        wait_until(lambda: b" at depth " in read(out_path), "the recursion", 120)
        with WatchdogRun(self.KEYS + b"BREAK attach\n", java_home=None,
                         arguments=["--pid", str(jvm.pid)]) as run:
            self.check_profile(run, jvm.pid)


@unittest.skipUnless(os.path.isdir(JDK17) or shutil.which("javac"), "no JDK on this machine")
class PoolProfileTest(CompiledTest):
    SOURCE = "PoolTarget"

    def test_a_parked_workers_stack_weighs_nothing(self):
        config = ("TIME 1000\nCPU 0\nDUMPS dumps\nPROFILE 5\nPAUSE 600000\nBREAK attach\n"
                  "WARMUP 3000\n"
                  f"PARAMETERS  java -Xmx64m -cp {self.classes} PoolTarget\n").encode()
        with WatchdogRun(config, java_home=self.home) as run:
            run.wait_for(lambda o: re.search(rb"Profile of process \d+ saved [^\n]*\n", o), 120)
            folder = os.path.join(run.folder, "dumps")
            folded = [name for name in os.listdir(folder) if name.endswith(".folded")]
            self.assertEqual(len(folded), 1, folded)
            with open(os.path.join(folder, folded[0])) as f:
                weights = folded_weights(f.read())
        pool = {stack: w for stack, w in weights.items() if stack.startswith("pool-1-thread-;")}
        # The workers used their processor time (a fifth of each one's over
        # the profile's two seconds, less on a busy machine) ...
        self.assertGreaterEqual(sum(pool.values()), 100, weights)
        # ... in their tasks, caught running in some dumps, and between the
        # dumps where they were parked at both ends ...
        self.assertTrue(any(stack.endswith(";PoolTarget.task") or ";PoolTarget.task;" in stack
                            for stack in pool), pool)
        self.assertIn("pool-1-thread-;[ran between dumps]", pool)
        # ... never while parked, where most dumps caught them.
        parked = {stack: w for stack, w in pool.items() if "Unsafe.park" in stack}
        self.assertEqual(parked, {}, pool)


if __name__ == "__main__":
    unittest.main()
