"""Black-box tests of SCOPE thread and WARMUP with the stand-in launcher: the
echo, the rule on a spinning thread among idle ones, WARMUP for a started and
a watched process, and --check's warning of a CPU above what the control
group lets a thread use."""

import os
import re
import time
import unittest

from pid_test import Processes, watch
from watchdog_run import LAUNCHER, WINDOWS, WatchdogRun, control_group, read, wait_until

posix_only = unittest.skipIf(WINDOWS, "Wine delivers no console break")
NL = b"\r\n" if WINDOWS else b"\n"


# What --check says of the figure under SCOPE thread, whose sample lines keep
# their label.
FIGURE = (b"jvm-watchdog: SCOPE thread: the figure (the sample lines' CPU System) is the busiest "
          b"thread's share of one processor (at most 100), the average of the last five "
          b"measurements; a run counts the samples of one thread.\n")


def samples(out):
    return out.count(b"CPU System  :")


def age_seconds(pid):
    """How long ago process `pid` started, by the clock since the boot."""
    with open(f"/proc/{pid}/stat", "rb") as stat:
        start = int(stat.read().rsplit(b")", 1)[1].split()[19])
    with open("/proc/uptime") as uptime:
        now = float(uptime.read().split()[0])
    return now - start / os.sysconf("SC_CLK_TCK")


class EchoTest(unittest.TestCase):
    def test_scope_thread_and_warmup_are_echoed_warmup_after_the_others(self):
        settings = (b"WARMUP 8000ms\nCPU 70\nTIME 600\nPARAMETERS  java Main\nSCOPE thread\n"
                    b"PAUSE 1000\n")
        with WatchdogRun(settings, arguments=["--check"]) as run:
            self.assertEqual(run.exit_status(), 0)
        self.assertEqual(run.stdout().replace(b"\r\n", b"\n"),
                         b"COMMAND    = jhome/bin/" + LAUNCHER.encode() +
                         b" \nPARAMETERS = java Main\n \nCPU        = 70 \nTIME       = 600 \n"
                         b"SCOPE      = thread \nPAUSE      = 1000 \nWARMUP     = 8000 \n\n\n"
                         b"./config.dat: the settings are ready\n")
        self.assertEqual(run.stderr().replace(b"\r\n", b"\n"), FIGURE)


@posix_only
class RuleTest(unittest.TestCase):
    def test_a_spinning_thread_among_idle_ones_fires_and_is_named(self):
        config = b"TIME 1000\nCPU 60\nSCOPE thread\nPARAMETERS  java\n"
        with control_group(required=False) as group, \
                WatchdogRun(config, env={"STAND_IN_SPINNERS": "1", "STAND_IN_IDLERS": "50",
                                         "STAND_IN_SECONDS": "120"},
                            cgroup_procs=group.procs if group else ()) as run:
            run.wait_for(lambda o: b"stand-in: break 1\n" in o, timeout=90)
            err = run.stderr()
        self.assertRegex(err, rb'^jvm-watchdog: SCOPE thread: nid=0x[0-9a-f]+  nid=\d+  '
                              rb'"spinner-\d+" used at least 60 % of a processor for 1000 ms\n')

    def test_idle_threads_do_not_fire(self):
        # The control is the test above: the same stand-in with a spinner.
        config = b"TIME 1000\nCPU 60\nSCOPE thread\nPARAMETERS  java\n"
        with WatchdogRun(config, env={"STAND_IN_IDLERS": "50", "STAND_IN_SECONDS": "120"}) as run:
            out = run.wait_for(lambda o: b"stand-in: ready" in o and samples(o) >= 20, timeout=90)
            err = run.stderr()
        self.assertNotIn(b"stand-in: break", out)
        self.assertEqual(err, b"")


@posix_only
class WarmUpTest(unittest.TestCase):
    CONFIG = b"TIME 200\nCPU 0\nPARAMETERS  java\n"

    def test_no_break_within_the_warmup_of_a_started_jvm(self):
        # Every sample is high: without WARMUP the first sample's break goes
        # out (the control); with a minute of it, none in 20 samples.
        with WatchdogRun(self.CONFIG, env={"STAND_IN_SECONDS": "120"}) as run:
            run.wait_for(lambda o: b"stand-in: break 1\n" in o, timeout=60)
        with WatchdogRun(self.CONFIG + b"WARMUP 60000\n", env={"STAND_IN_SECONDS": "120"}) as run:
            out = run.wait_for(lambda o: b"stand-in: ready" in o and samples(o) >= 20, timeout=90)
        self.assertNotIn(b"stand-in: break", out)
        self.assertIn(b"WARMUP     = 60000 \n\n\n", out)

    def test_a_watched_process_past_its_warmup_is_watched_at_once(self):
        started = Processes(self)
        target, log = started.stand_in()
        # Two seconds old, by its start time: a warm-up of 2 s is over.
        wait_until(lambda: age_seconds(target.pid) > 2.5, "the stand-in to be 2.5 s old")
        # (PAUSE: one break from this watchdog, however long it takes to end.)
        with watch(target.pid,
                   config=b"CPU 0\nTIME 200\nWARMUP 2000\nTHREADS 1\nPAUSE 600000\n") as run:
            out = run.wait_for(lambda o: b"Busiest threads of process" in o, timeout=60)
            wait_until(lambda: b"stand-in: break 1\n" in read(log), "a break", 60)
        # The first sample's break, as without WARMUP: its list (printed just
        # before the break) follows the first sample line. A warm-up counted
        # from the watchdog's start would put 10 samples before it.
        self.assertEqual(samples(out[:out.index(b"Busiest threads of process")]), 1, out)
        # The control: a warm-up of a minute, counted from its start, holds
        # the breaks back.
        with watch(target.pid, config=b"CPU 0\nTIME 200\nWARMUP 60000\n") as run:
            run.wait_for(lambda o: samples(o) >= 20, timeout=90)
        self.assertEqual(read(log).count(b"stand-in: break"), 1)


class CheckTest(unittest.TestCase):
    @unittest.skipIf(WINDOWS, "control groups")
    def test_a_cpu_above_the_groups_quota_is_warned_of(self):
        with control_group(50) as group:
            def check(settings):
                with WatchdogRun(settings, arguments=["--check"], cgroup_procs=group.procs) as run:
                    self.assertEqual(run.exit_status(), 0)
                return run.stderr()

            err = check(b"CPU 90\nTIME 600\nPARAMETERS  java\nSCOPE thread\n")
            self.assertRegex(err, rb"^jvm-watchdog: SCOPE thread with CPU 90: the control group of "
                                  rb"the watchdog may use 0\.5 processors, so no thread of it reads "
                                  rb"more than 50: the rule can never fire; set CPU below that\n" +
                             re.escape(FIGURE) + rb"$")
            # Below the limit, and under another scope: nothing to tell but
            # what the figure is.
            self.assertEqual(check(b"CPU 40\nTIME 600\nPARAMETERS  java\nSCOPE thread\n"), FIGURE)
            self.assertEqual(check(b"CPU 90\nTIME 600\nPARAMETERS  java\nSCOPE process\n"), b"")


if __name__ == "__main__":
    unittest.main()
