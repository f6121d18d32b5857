"""The keys for an operator's hands, with the stand-in launcher: LIFETIME
(the watchdog lives and ends with its JVM, or says that it outlives it),
PAUSE (breaks no closer than the pause), SAMPLES (which sample lines are
printed)."""

import os
import re
import signal
import time
import unittest

from watchdog_run import (RUNNER, WINDOWS, WatchdogRun, children, has_open, process_state,
                          read_position, slow_config)

NL = b"\r\n" if WINDOWS else b"\n"


def samples(out):
    return re.findall(rb"CPU System  : (-?\d+)% ", out)


def err_line(text):
    return b"jvm-watchdog: " + text + NL


class LifetimeJvmTest(unittest.TestCase):
    CONFIG = b"TIME 1000\nCPU 90\nPARAMETERS  java\nLIFETIME jvm\n"

    def test_the_jvms_status_is_passed_on(self):
        for status in (0, 3, 42):
            with self.subTest(status=status):
                with WatchdogRun(self.CONFIG,
                                 env={"STAND_IN_SECONDS": "1", "STAND_IN_STATUS": str(status)}) as run:
                    self.assertEqual(run.exit_status(timeout=60), status)
                self.assertIn(b"LIFETIME   = jvm " + NL, run.stdout())
                self.assertEqual(run.stderr(), err_line(
                    b"the JVM has ended with status %d; with LIFETIME jvm the watchdog ends with it"
                    % status))

    def test_a_launcher_that_cannot_run_ends_it_with_127(self):
        with WatchdogRun(self.CONFIG, java_home=None) as run:
            self.assertEqual(run.exit_status(timeout=60), 127)
        err = run.stderr()
        # (On Windows the launch failure is a message box of its own.)
        if not WINDOWS:
            self.assertTrue(err.startswith(b"jvm-watchdog: Could not run the program."), err)
        self.assertTrue(err.endswith(err_line(
            b"with LIFETIME jvm the watchdog ends when the JVM cannot be started")), err)

    @unittest.skipIf(WINDOWS, "POSIX stop signals")
    def test_stop_signals_reach_the_jvm_and_its_status_ends_the_watchdog(self):
        for number in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=number.name):
                with WatchdogRun(self.CONFIG, env={"STAND_IN_STOPS": "1"}) as run:
                    run.wait_for(lambda o: b"stand-in: ready" in o and samples(o))
                    os.kill(run.process.pid, number)
                    self.assertEqual(run.exit_status(timeout=60), 128 + number)
                self.assertIn(b"stand-in: signal %d\n" % number, run.stdout())
                self.assertEqual(run.stderr(), err_line(
                    b"the JVM has ended with status %d; with LIFETIME jvm the watchdog ends with it"
                    % (128 + number)))

    @unittest.skipIf(WINDOWS, "POSIX stop signals")
    def test_a_stop_before_the_jvm_exists(self):
        # A config.dat of 200 MB of comments, then the keys: the watchdog is
        # frozen while it reads it, sent SIGTERM and thawed. It ends by the
        # signal at once, without reading the rest: with LIFETIME jvm (the
        # signals caught from the start) as without the key. No JVM.
        big = slow_config(self, b"TIME 1000\nCPU 90\nPARAMETERS  java\n")
        for lifetime in (b"LIFETIME jvm\n", b""):
            with self.subTest(lifetime=lifetime):
                run = WatchdogRun(None, env={"STAND_IN_STOPS": "1"})
                config = os.path.join(run.folder, "config.dat")
                with open(big, "rb") as source, open(config, "wb") as out:
                    while chunk := source.read(1 << 22):
                        out.write(chunk)
                    out.write(lifetime)
                with run:
                    watchdog = run.process.pid
                    deadline = time.monotonic() + 60
                    while not has_open(watchdog, config):
                        self.assertLess(time.monotonic(), deadline)
                        time.sleep(0.001)
                    os.kill(watchdog, signal.SIGSTOP)
                    while process_state(watchdog) != "T":
                        self.assertLess(time.monotonic(), deadline)
                        time.sleep(0.001)
                    # Frozen while it reads: nothing echoed yet.
                    self.assertLess(read_position(watchdog, config), os.path.getsize(config))
                    self.assertEqual(run.stdout(), b"")
                    os.kill(watchdog, signal.SIGTERM)
                    sent = time.monotonic()
                    os.kill(watchdog, signal.SIGCONT)
                    status = run.exit_status(timeout=120)
                    print(f"\n  ended {time.monotonic() - sent:.3f} s after the signal", end=" ")
                out, err = run.stdout(), run.stderr()
                self.assertNotIn(b"stand-in", out)
                self.assertEqual(status, -signal.SIGTERM)
                self.assertEqual(out, b"")
                self.assertEqual(err, b"")

    @unittest.skipIf(WINDOWS, "POSIX stop signals")
    def test_a_stop_signal_ignored_at_the_start_stays_ignored(self):
        """Under nohup a SIGHUP neither ends the watchdog nor goes on to the
        JVM: both sample on, and a SIGTERM then ends them. The control:
        without nohup the SIGHUP reaches the JVM and ends both."""
        for prefix, hangs_up in (([], True), (["nohup"], False)):
            with self.subTest(prefix=prefix):
                with WatchdogRun(self.CONFIG, env={"STAND_IN_STOPS": "1"}, prefix=prefix) as run:
                    run.wait_for(lambda o: b"stand-in: ready" in o and samples(o))
                    os.kill(run.process.pid, signal.SIGHUP)
                    if not hangs_up:
                        told = len(samples(run.stdout()))
                        run.wait_for(lambda o: len(samples(o)) >= told + 5 or not run.running(),
                                     timeout=60)
                        self.assertTrue(run.running(), run.stdout())
                        os.kill(run.process.pid, signal.SIGTERM)
                    status = signal.SIGHUP if hangs_up else signal.SIGTERM
                    self.assertEqual(run.exit_status(timeout=60), 128 + status)
                out = run.stdout()
                self.assertIn(b"stand-in: signal %d\n" % status, out)
                self.assertEqual(out.count(b"stand-in: signal "), 1, out)

    def test_without_the_key_the_jvms_end_is_told_once_and_sampling_goes_on(self):
        config = b"TIME 1000\nCPU 90\nPARAMETERS  java\n"
        with WatchdogRun(config, env={"STAND_IN_SECONDS": "1", "STAND_IN_STATUS": "3"}) as run:
            note = err_line(b"the JVM has ended with status 3; the watchdog goes on sampling "
                            b"(with LIFETIME jvm in config.dat it would end with the JVM)")
            deadline = time.monotonic() + 60
            while note not in run.stderr():
                self.assertLess(time.monotonic(), deadline, run.stderr())
                time.sleep(0.05)
            told_at = len(samples(run.stdout()))
            run.wait_for(lambda o: len(samples(o)) >= told_at + 10, timeout=60)
            self.assertTrue(run.running())
            if not RUNNER:
                # The JVM is left unreaped: its id stays taken.
                self.assertIn("Z", children(run.process.pid).values())
            err = run.stderr()
        self.assertEqual(err, note)


@unittest.skipIf(WINDOWS, "Wine delivers no console break")
class PauseTest(unittest.TestCase):
    def breaks_and_samples(self, pause, lines):
        """Runs with every sample high and a window of five samples; returns
        the output once `lines` samples have been printed, and the number of
        samples printed before the first break reached the stand-in."""
        config = b"TIME 1000\nCPU 0\nPARAMETERS  java\n" + pause
        with WatchdogRun(config, env={"STAND_IN_SECONDS": "60"}) as run:
            out = run.wait_for(lambda o: b"stand-in: ready" in o and b"stand-in: break 1\n" in o
                               and len(samples(o)) >= lines, timeout=60)
        before_first = len(samples(out[:out.index(b"stand-in: break 1\n")]))
        return out, before_first

    def test_no_second_break_within_the_pause(self):
        out, before_first = self.breaks_and_samples(b"PAUSE 60000ms\n", 25)
        # The first comes with the fifth sample, then none for a minute.
        self.assertGreaterEqual(before_first, 5)
        self.assertNotIn(b"stand-in: break 2\n", out)
        self.assertIn(b"PAUSE      = 60000 \n", out)
        # The positive control: without the pause the same run breaks every
        # five samples.
        out, before_first = self.breaks_and_samples(b"", 25)
        self.assertGreaterEqual(before_first, 5)
        self.assertIn(b"stand-in: break 2\n", out)
        self.assertNotIn(b"PAUSE", out)


class SamplesTest(unittest.TestCase):
    def run_lines(self, config, until):
        with WatchdogRun(config, env={"STAND_IN_SECONDS": "60"}) as run:
            out = run.wait_for(until, timeout=60)
        return out

    def test_none_prints_no_sample_and_the_breaks_go_on(self):
        if WINDOWS:
            self.skipTest("Wine delivers no console break")
        out = self.run_lines(b"TIME 200\nCPU 0\nPARAMETERS  java\nSAMPLES none\n",
                             lambda o: b"stand-in: break 3\n" in o)
        self.assertEqual(samples(out), [])
        self.assertIn(b"SAMPLES    = none \n\n\n", out)

    def test_high_prints_only_the_lines_at_or_above_the_threshold(self):
        # Threshold 0: every sample is high, every line printed; threshold
        # 100 on a process that sleeps: none of them is, while the breaks'
        # rule runs on (positive control: the same with `every` prints them).
        out = self.run_lines(b"TIME 200\nCPU 0\nPARAMETERS  java\nSAMPLES high\n",
                             lambda o: len(samples(o)) >= 5)
        self.assertIn(b"SAMPLES    = high " + NL, out)
        # The stand-in sleeps for 3 s, measured alone (SCOPE process): its
        # samples stay below 50. The watchdog ends with it, so the whole
        # run's lines are known: all of them with `every` (the positive
        # control: lines below the threshold were there to be left out),
        # none below 50 with `high`.
        for every in (b"every", b"high"):
            config = (b"TIME 1000\nCPU 50\nSCOPE process\nPARAMETERS  java\nLIFETIME jvm\n"
                      b"SAMPLES " + every + b"\n")
            with WatchdogRun(config, env={"STAND_IN_SECONDS": "3"}) as run:
                self.assertEqual(run.exit_status(timeout=60), 0)
            values = [int(v) for v in samples(run.stdout())]
            if every == b"every":
                self.assertGreaterEqual(len(values), 5)
                self.assertTrue(any(v < 50 for v in values), values)
            else:
                self.assertTrue(all(v >= 50 for v in values), values)


if __name__ == "__main__":
    unittest.main()
