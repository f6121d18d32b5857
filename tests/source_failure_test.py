"""Black-box tests of a CPU source that stops working while the watchdog
runs: with SCOPE container the watchdog keeps its control group's files open;
when it is moved to another group and its first group is removed, those files
fail at every reading. The sample lines go on as ever, and the user is told
once on the standard error stream what cannot be read."""

import os
import re
import time
import unittest

from watchdog_run import WINDOWS, WatchdogRun, cgroup_mounts, control_group

SAMPLE = re.compile(rb"^CPU System  : (-?\d+)% $", re.M)
HEADER = (b"COMMAND    = jhome/bin/java \nPARAMETERS = java\n \nCPU        = 101 \nTIME       = 0 \n"
          b"SCOPE      = container \n\n\n")
CONFIG = b"CPU 101\nSCOPE container\nPARAMETERS  java\n"


def samples(out):
    return [int(m) for m in SAMPLE.findall(out)]


def read_pids(procs):
    with open(procs) as f:
        return [int(p) for p in f.read().split()]


def usage_file(group):
    """The file the watchdog reads its group's usage from."""
    name = os.path.basename(os.path.dirname(group.procs[0]))
    mounts = cgroup_mounts()
    if "cpu" in mounts and "cpuacct" in mounts:
        return os.path.join(mounts["cpuacct"], name, "cpuacct.usage")
    return os.path.join(mounts["cgroup2"], name, "cpu.stat")


def assert_only_samples_and_stand_in(test, out):
    """The settings, then nothing but sample lines and the stand-in's own."""
    test.assertTrue(out.startswith(HEADER), out)
    for line in out[len(HEADER):].splitlines():
        test.assertTrue(SAMPLE.match(line) or line.startswith(b"stand-in: "), out)


@unittest.skipIf(WINDOWS, "control groups are Linux's")
class SourceFailureTest(unittest.TestCase):
    def test_a_group_that_stays_says_nothing(self):
        with control_group(100) as group:
            with WatchdogRun(CONFIG, cgroup_procs=group.procs) as run:
                # Six seconds: far more than five readings.
                out = run.wait_for_lines(30, timeout=60)
                err = run.stderr()
        assert_only_samples_and_stand_in(self, out)
        self.assertEqual(err, b"")

    def test_a_removed_group_is_told_once_and_the_lines_go_on(self):
        with control_group(100) as first, control_group(100) as second:
            with WatchdogRun(CONFIG, cgroup_procs=first.procs) as run:
                run.wait_for(lambda o: b"stand-in: ready" in o and len(samples(o)) >= 6)
                self.assertEqual(run.stderr(), b"")
                usage = usage_file(first)
                # The watchdog and the stand-in move on; the first group goes.
                for old, new in zip(first.procs, second.procs):
                    deadline = time.monotonic() + 20
                    while read_pids(old):
                        self.assertLess(time.monotonic(), deadline, read_pids(old))
                        for pid in read_pids(old):
                            with open(new, "w") as f:
                                f.write(str(pid))
                for procs in first.procs:
                    os.rmdir(os.path.dirname(procs))
                deadline = time.monotonic() + 60
                while not run.stderr() and time.monotonic() < deadline:
                    time.sleep(0.1)
                told_at = len(samples(run.stdout()))
                # The lines go on: twenty more, many more failed readings.
                out = run.wait_for_lines(told_at + 20, timeout=60)
                self.assertTrue(run.running())
                err = run.stderr()
        self.assertEqual(err, b"jvm-watchdog: the CPU usage cannot be read (" + usage.encode()
                         + b": No such device): the figures are 0 until it can. Said again only "
                         b"after a reading has worked.\n")
        assert_only_samples_and_stand_in(self, out)
        # Nothing but failed readings in the average from the note on.
        self.assertEqual(samples(out)[told_at:], [0] * (len(samples(out)) - told_at), out)


if __name__ == "__main__":
    unittest.main()
