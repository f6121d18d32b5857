"""Black-box tests of SCOPE container when the watchdog's own control group
cannot be read. The watchdog keeps its group's files open: when it is moved
to another group and its first group is removed, those files fail at every
reading; the sample lines go on as ever, and the user is told once on the
standard error stream what cannot be read. When its group lies outside the
part of the hierarchy that is mounted, the mounted group is measured, and
the user is told which."""

import os
import re
import time
import unittest

from watchdog_run import WINDOWS, WatchdogRun, cgroup_mounts, control_group

posix_only = unittest.skipIf(WINDOWS, "control groups are Linux's")

SAMPLE = re.compile(rb"^CPU System  : (-?\d+)% $", re.M)
HEADER = (b"COMMAND    = jhome/bin/java \nPARAMETERS = java\n \nCPU        = 101 \nTIME       = 0 \n"
          b"SCOPE      = container \n\n\n")
CONFIG = b"CPU 101\nSCOPE container\nPARAMETERS  java\n"
# The settings never ask for a dump, on purpose, and the watchdog says so
# before anything else.
WARNINGS = (b"jvm-watchdog: config.dat has no TIME line, so TIME is 0, less than one 200 ms "
            b"sample: no dump will ever be asked for\n"
            b"jvm-watchdog: config.dat line 1: CPU 101 is above 100%, which the usage never "
            b"reaches: no dump will ever be asked for\n")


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


@posix_only
class SourceFailureTest(unittest.TestCase):
    def test_a_group_that_stays_says_nothing(self):
        with control_group(100) as group:
            with WatchdogRun(CONFIG, cgroup_procs=group.procs) as run:
                # Six seconds: far more than five readings.
                out = run.wait_for_lines(30, timeout=60)
                err = run.stderr()
        assert_only_samples_and_stand_in(self, out)
        self.assertEqual(err, WARNINGS)

    def test_a_removed_group_is_told_once_and_the_lines_go_on(self):
        with control_group(100) as first, control_group(100) as second:
            with WatchdogRun(CONFIG, cgroup_procs=first.procs) as run:
                run.wait_for(lambda o: b"stand-in: ready" in o and len(samples(o)) >= 6)
                self.assertEqual(run.stderr(), WARNINGS)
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
                while run.stderr() == WARNINGS and time.monotonic() < deadline:
                    time.sleep(0.1)
                told_at = len(samples(run.stdout()))
                # The lines go on: twenty more, many more failed readings.
                out = run.wait_for_lines(told_at + 20, timeout=60)
                self.assertTrue(run.running())
                err = run.stderr()
        self.assertEqual(err, WARNINGS + b"jvm-watchdog: the CPU usage cannot be read ("
                         + usage.encode()
                         + b": No such device): the figures are 0 until it can. Said again only "
                         b"after a reading has worked.\n")
        assert_only_samples_and_stand_in(self, out)
        # Nothing but failed readings in the average from the note on.
        self.assertEqual(samples(out)[told_at:], [0] * (len(samples(out)) - told_at), out)



@posix_only
class OutsideTheMountTest(unittest.TestCase):
    """In a mount namespace of its own the watchdog sees the cpu and cpuacct
    hierarchies mounted from another group than its own, as an extra
    hierarchy mounted inside a container would be."""

    def setUp(self):
        mounts = cgroup_mounts()
        if os.geteuid() != 0 or "cpu" not in mounts or "cpuacct" not in mounts:
            self.skipTest("needs root and the cgroup v1 cpu and cpuacct hierarchies")

    def test_the_group_measured_instead_is_told(self):
        mounts = cgroup_mounts()
        with control_group(50) as mounted, control_group(50) as own:
            mounted_name = os.path.basename(os.path.dirname(mounted.procs[0]))
            own_name = os.path.basename(os.path.dirname(own.procs[0]))
            run = WatchdogRun(CONFIG, env={"STAND_IN_SPINNERS": "1"}, cgroup_procs=own.procs)
            stage = os.path.join(run.folder, "stage")
            # Only the other group of each hierarchy is mounted, beside
            # nothing else of it.
            script = "set -e\n"
            points = []
            # cpu and cpuacct may share a mount: each mount once, usage first.
            for hierarchy in dict.fromkeys([mounts["cpuacct"], mounts["cpu"]]):
                point = os.path.join(stage, os.path.basename(hierarchy))
                os.makedirs(point)
                script += (f"mount --bind '{os.path.join(hierarchy, mounted_name)}' '{point}'\n"
                           f"umount '{hierarchy}'\n")
                points.append(point)
            script += 'exec "$@"\n'
            run.prefix = ["unshare", "--mount", "--propagation", "private", "sh", "-c", script,
                          "sh"]
            with run:
                # The stand-in spins in the watchdog's own group, at its limit;
                # the group measured is idle.
                out = run.wait_for_lines(16, timeout=60)
                self.assertTrue(run.running())
                err = run.stderr()
        self.assertEqual(err, WARNINGS + b"jvm-watchdog: SCOPE container measures the control group /%s, "
                         b"not the watchdog's own /%s: only /%s of its hierarchy is mounted here "
                         b"(at %s)\n" % (mounted_name.encode(), own_name.encode(),
                                         mounted_name.encode(), ", ".join(points).encode()))
        assert_only_samples_and_stand_in(self, out)
        for figure in samples(out)[-3:]:
            self.assertLessEqual(figure, 10, out)


if __name__ == "__main__":
    unittest.main()
