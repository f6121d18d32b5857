"""Black-box tests that a due break reaches every process of the JVM's group
that catches SIGQUIT, whatever the machine puts in its way, and never one
that would be ended by it. The target is the stand-in for the Java launcher,
which reports every break it receives."""

import errno
import os
import re
import unittest

from watchdog_run import WINDOWS, WatchdogRun, process_state

EVERY_SAMPLE = b"TIME 200\nCPU 0\nPARAMETERS  java\n"
# Runs a program with system calls refused, as container runtimes do.
RESTRICTED_LAUNCH = os.environ.get("RESTRICTED_LAUNCH", "")


def pid_of(out, who=b"stand-in"):
    return int(re.search(re.escape(who) + rb": pid (\d+)", out).group(1))


@unittest.skipIf(WINDOWS, "POSIX behaviour")
class LongStatusTest(unittest.TestCase):
    def test_breaks_reach_a_jvm_whose_status_file_is_past_4_kib(self):
        # 320 supplementary groups of ten-digit ids, as on hosts joined to a
        # directory: the Groups line comes before SigCgt in the status file.
        if os.geteuid() != 0:
            self.skipTest("setting supplementary groups needs root")
        groups = ",".join(str(1_234_500_000 + i) for i in range(320))
        with WatchdogRun(EVERY_SAMPLE, prefix=["setpriv", f"--groups={groups}"]) as run:
            out = run.wait_for(lambda o: b"stand-in: ready" in o)
            with open(f"/proc/{pid_of(out)}/status", "rb") as f:
                status = f.read()
            self.assertGreater(status.index(b"\nSigCgt:"), 4096)
            run.wait_for(lambda o: b"stand-in: break 3" in o)
        self.assertEqual(run.stderr(), b"")


@unittest.skipIf(WINDOWS, "POSIX behaviour")
class RefusedPidfdTest(unittest.TestCase):
    def setUp(self):
        if not RESTRICTED_LAUNCH:
            self.skipTest("RESTRICTED_LAUNCH names no launcher")

    def test_breaks_go_out_with_kill_where_pidfds_are_refused(self):
        # A child of the stand-in does not catch SIGQUIT: kill() must spare it
        # as the pidfd would have.
        cases = [("pidfd_open", "EPERM"), ("pidfd_open", "EACCES"), ("pidfd_open", "ENOSYS"),
                 ("pidfd_send_signal", "EPERM")]
        for call, error in cases:
            with self.subTest(call=call, error=error):
                prefix = [RESTRICTED_LAUNCH, "--refuse", f"{call}:{error}"]
                with WatchdogRun(EVERY_SAMPLE, env={"STAND_IN_CHILD": "plain"},
                                 prefix=prefix) as run:
                    out = run.wait_for(lambda o: b"stand-in: break 3" in o)
                    self.assertNotIn(process_state(pid_of(out, b"stand-in child")), (None, "Z"))
                    err = run.stderr()
                self.assertNotIn(b"stand-in child: break", out)
                number = getattr(errno, error)
                self.assertEqual(err, b"jvm-watchdog: %s was refused (error %d, %s): breaks are "
                                 b"sent with kill(), each to a process whose start time is "
                                 b"checked just before\n"
                                 % (call.encode(), number, os.strerror(number).encode()))


if __name__ == "__main__":
    unittest.main()
