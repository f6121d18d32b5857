"""Black-box tests that a due break reaches every process of the JVM's group
that catches SIGQUIT, whatever the machine puts in its way, and never one
that would be ended by it. The target is the stand-in for the Java launcher,
which reports every break it receives."""

import errno
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from watchdog_run import (STAND_IN_JAVA, WINDOWS, WatchdogRun, process_state, read, stat_fields,
                          wait_until)

EVERY_SAMPLE = b"TIME 200\nCPU 0\nPARAMETERS  java\n"
SAMPLE = re.compile(rb"^CPU System  : \d+% $", re.M)
# Runs a program with system calls refused, as container runtimes do.
RESTRICTED_LAUNCH = os.environ.get("RESTRICTED_LAUNCH", "")


def pid_of(out, who=b"stand-in"):
    return int(re.search(re.escape(who) + rb": pid (\d+)", out).group(1))


def state_once_ended(pid, timeout=20.0):
    """Waits until process `pid` has ended: "Z" while it waits for its parent,
    None once it has been reaped."""
    deadline = time.monotonic() + timeout
    while True:
        state = process_state(pid)
        if state in (None, "Z") or time.monotonic() > deadline:
            return state
        time.sleep(0.05)


def gone(pid, timeout=20.0):
    """Waits until process `pid` has been reaped (or its id has been taken by
    a process that started later); whether it has."""
    fields = stat_fields(pid)
    start = fields[19] if fields else None
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        fields = stat_fields(pid)
        if fields is None or fields[19] != start:
            return True
        time.sleep(0.05)
    return False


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


    def test_a_watched_process_gets_its_breaks_with_kill_where_pidfds_are_refused(self):
        # The process is started here, not by the watchdog, which holds it by
        # its start time instead of a pidfd, and sees its end by it too.
        folder = tempfile.mkdtemp(prefix="watched-")
        self.addCleanup(shutil.rmtree, folder, True)
        log = os.path.join(folder, "log")
        target = subprocess.Popen([STAND_IN_JAVA], start_new_session=True,
                                  env={"STAND_IN_SECONDS": "600", "STAND_IN_LOG": log})
        self.addCleanup(target.wait)
        self.addCleanup(target.kill)
        prefix = [RESTRICTED_LAUNCH, "--refuse", "pidfd_open:ENOSYS"]
        with WatchdogRun(b"TIME 200\nCPU 0\n", prefix=prefix,
                         arguments=["--pid", str(target.pid)]) as run:
            wait_until(lambda: b"stand-in: break 3" in read(log), "three breaks", 20)
            target.kill()
            target.wait()
            self.assertEqual(run.exit_status(), 0)
            err = run.stderr()
        refused = (b"jvm-watchdog: pidfd_open was refused (error %d, %s): breaks are sent with "
                   b"kill(), to the process whose start time is checked just before\n"
                   % (errno.ENOSYS, os.strerror(errno.ENOSYS).encode()))
        self.assertEqual(err, refused + b"jvm-watchdog: process %d maps no libjvm.so, so it may "
                         b"be no JVM: where it takes SIGQUIT as a stop (as nginx, php-fpm, "
                         b"gunicorn and Go programs do), each break stops it\n"
                         b"jvm-watchdog: process %d has ended: the watchdog ends\n"
                         % (target.pid, target.pid))

    def test_a_thread_is_no_process_to_watch_where_pidfds_are_refused(self):
        # Without a pidfd to refuse it, a thread's id would be signalled as
        # its process and followed as if it were one.
        target = subprocess.Popen([STAND_IN_JAVA], start_new_session=True,
                                  stdout=subprocess.DEVNULL,
                                  env={"STAND_IN_SECONDS": "600", "STAND_IN_IDLERS": "1"})
        self.addCleanup(target.wait)
        self.addCleanup(target.kill)
        deadline = time.monotonic() + 20
        threads = []
        while len(threads) < 2 and time.monotonic() < deadline:
            threads = [int(t) for t in os.listdir(f"/proc/{target.pid}/task")]
            time.sleep(0.05)
        thread = max(t for t in threads if t != target.pid)
        prefix = [RESTRICTED_LAUNCH, "--refuse", "pidfd_open:ENOSYS"]
        for pid, status in ((thread, 3), (target.pid, 0)):
            with self.subTest(pid=pid):
                with WatchdogRun(b"TIME 200\nCPU 0\n", prefix=prefix,
                                 arguments=["--check", "--pid", str(pid)]) as run:
                    self.assertEqual(run.exit_status(), status)
                    err = run.stderr()
                if status == 3:
                    self.assertTrue(err.endswith(
                        b"jvm-watchdog: process %d cannot be watched: it is a thread of process "
                        b"%d, not a process\n" % (thread, target.pid)), err)


@unittest.skipIf(WINDOWS, "POSIX behaviour")
class UntoldTest(unittest.TestCase):
    NO_BREAK = b"jvm-watchdog: no break sent: "

    def test_a_break_that_cannot_be_sent_is_told_once_with_its_reason(self):
        # The watchdog runs as nobody; its target makes itself root, so that
        # the watchdog may not signal it.
        if os.geteuid() != 0:
            self.skipTest("a target of another user needs root")
        run = WatchdogRun(EVERY_SAMPLE, env={"STAND_IN_BECOME_ROOT": "1"}, user=65534)
        os.chmod(os.path.join(run.folder, "config.dat"), 0o666)
        os.chmod(os.path.join(run.folder, "jhome", "bin", "java"), 0o4755)
        with run:
            out = run.wait_for(lambda o: b"stand-in: ready" in o and len(SAMPLE.findall(o)) >= 12)
            stand_in = pid_of(out)
            with open(f"/proc/{stand_in}/status") as f:
                self.assertIn("\nUid:\t0\t0\t0\t0\n", f.read())
            self.assertTrue(run.running())
        self.assertNotIn(b"stand-in: break", out)
        self.assertEqual(run.stderr(), b"jvm-watchdog: the break could not be sent, so the JVM "
                         b"prints no thread dump: kill: error 1, Operation not permitted. Said "
                         b"again only after a break has gone out.\n")

    def test_a_target_that_has_ended_is_not_reported(self):
        # A target that does not catch SIGQUIT is told about while it lives,
        # not once it has ended and is only a zombie.
        cases = [("alive", "30", 1), ("ended", "0", 0)]
        for name, seconds, warnings in cases:
            with self.subTest(name):
                env = {"STAND_IN_CATCH_AFTER": "never", "STAND_IN_SECONDS": seconds}
                with WatchdogRun(b"TIME 1000\nCPU 0\nPARAMETERS  java\n", env=env) as run:
                    out = run.wait_for(lambda o: len(SAMPLE.findall(o)) >= 16)
                    state = process_state(pid_of(out))
                    err = run.stderr()
                if seconds == "0":
                    self.assertEqual(state, "Z")
                else:
                    self.assertNotIn(state, (None, "Z"))
                self.assertEqual(err.count(self.NO_BREAK), warnings, err)
                # An ended target is told as ended, once, and as nothing else.
                ended = err.count(b"jvm-watchdog: the JVM has ended with status 0; the watchdog "
                                  b"goes on sampling")
                self.assertEqual(ended, 1 if seconds == "0" else 0, err)
                self.assertEqual(len(err.splitlines()), warnings + ended, err)


@unittest.skipIf(WINDOWS, "POSIX behaviour")
class IgnoredChildSignalTest(unittest.TestCase):
    def setUp(self):
        if not RESTRICTED_LAUNCH:
            self.skipTest("RESTRICTED_LAUNCH names no launcher")

    def test_an_ended_target_keeps_its_id_when_sigchld_comes_ignored(self):
        prefix = [RESTRICTED_LAUNCH, "--ignore-sigchld"]
        with WatchdogRun(EVERY_SAMPLE, env={"STAND_IN_SECONDS": "0"}, prefix=prefix) as run:
            out = run.wait_for(lambda o: b"stand-in: pid" in o)
            target = pid_of(out)
            self.assertEqual(state_once_ended(target), "Z")
            # Three more cycles, each of which reaps what has ended: the
            # target is still there after them.
            run.wait_for_lines(run.stdout().count(b"CPU System  :") + 3)
            self.assertEqual(process_state(target), "Z")
            self.assertTrue(run.running())

    def test_control_a_parent_that_keeps_sigchld_ignored_loses_its_child(self):
        # What the test above would see if the watchdog kept the ignored
        # SIGCHLD: the kernel reaps the child as it ends.
        script = ("import os, sys, time\n"
                  "pid = os.posix_spawn(sys.argv[1], ['java'], {'STAND_IN_SECONDS': '0', "
                  "'STAND_IN_LOG': os.devnull})\n"
                  "print(pid, flush=True)\n"
                  "time.sleep(60)\n")
        parent = subprocess.Popen([RESTRICTED_LAUNCH, "--ignore-sigchld", sys.executable, "-c",
                                   script, STAND_IN_JAVA], stdout=subprocess.PIPE)
        try:
            child = int(parent.stdout.readline())
            self.assertIsNone(state_once_ended(child))
        finally:
            parent.kill()
            parent.wait()
            parent.stdout.close()


@unittest.skipIf(WINDOWS, "POSIX behaviour")
class DescendantsTest(unittest.TestCase):
    """The break looks for the group's members among the watchdog's
    descendants: the target's children and theirs, and the orphans the
    watchdog adopts."""

    def test_an_orphan_in_the_group_gets_breaks_and_is_reaped_when_it_ends(self):
        with WatchdogRun(EVERY_SAMPLE, env={"STAND_IN_ADOPTED": "3"}) as run:
            out = run.wait_for(lambda o: b"stand-in orphan: pid" in o)
            orphan = pid_of(out, b"stand-in orphan")
            fields = stat_fields(orphan)
            # Adopted by the watchdog, and still in the JVM's group.
            self.assertEqual(int(fields[1]), run.process.pid)
            self.assertEqual(int(fields[2]), pid_of(out))
            run.wait_for(lambda o: b"stand-in orphan: break 2" in o)
            # It ends after three seconds; no zombie is left of it.
            self.assertTrue(gone(orphan), process_state(orphan))
            self.assertTrue(run.running())
            # The target itself is never reaped.
            self.assertNotIn(process_state(pid_of(out)), (None, "Z"))

    def test_children_started_by_other_threads_and_their_children_get_breaks(self):
        with WatchdogRun(EVERY_SAMPLE, env={"STAND_IN_THREAD_CHILD": "1"}) as run:
            out = run.wait_for(lambda o: b"stand-in thread child: break 2" in o
                               and b"stand-in grandchild: break 2" in o
                               and b"stand-in: break 2" in o)
            child = pid_of(out, b"stand-in thread child")
            self.assertEqual(int(stat_fields(child)[1]), pid_of(out))
            self.assertEqual(int(stat_fields(pid_of(out, b"stand-in grandchild"))[1]), child)

    def test_a_descendant_with_a_session_of_its_own_gets_no_break(self):
        detached = None
        try:
            with WatchdogRun(EVERY_SAMPLE, env={"STAND_IN_DETACHED": "1"}) as run:
                out = run.wait_for(lambda o: b"stand-in detached: pid" in o
                                   and b"stand-in: break 3" in o)
                detached = pid_of(out, b"stand-in detached")
                self.assertNotIn(b"stand-in detached: break", out)
                # Control: a break it does get is reported.
                os.kill(detached, signal.SIGQUIT)
                out = run.wait_for(lambda o: b"stand-in detached: break 1" in o
                                   and b"stand-in: break 6" in o)
            self.assertEqual(out.count(b"stand-in detached: break"), 1, out)
        finally:
            if detached is not None:
                try:
                    os.kill(detached, signal.SIGKILL)
                except ProcessLookupError:
                    pass


if __name__ == "__main__":
    unittest.main()
