"""Black-box tests of --pid PID: the watchdog watches a process it did not
start. The processes watched are started by the tests themselves, each in a
session of its own, and ended by them by process group; the watchdog runs in
a temporary folder and what it prints is compared byte for byte."""

import contextlib
import os
import re
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest

from watchdog_run import (STAND_IN_JAVA, WINDOWS, WatchdogRun, alive, children, ended_or_ending,
                          process_state, read, saved_dumps_breaks, wait_until)

posix_only = unittest.skipIf(WINDOWS, "POSIX behaviour")
NOBODY = 65534

SHORT_USAGE = (b"Usage: jvm-watchdog [-c FILE | --config FILE] [--check] [--pid PID | --all]\n"
               b"       jvm-watchdog --help | --version\n")
# Breaks as soon as the window of 200 ms has passed, again and again.
BUSY = b"CPU 0\nTIME 200\n"


def echo(pid, extra=b""):
    """The echo of BUSY + `extra` keys when process `pid` is watched (no
    JAVA_HOME is set: the launcher is not used)."""
    return (b"COMMAND    = (null)/bin/java \nPARAMETERS =  \nCPU        = 0 \nTIME       = 200 \n"
            b"PID        = %d \n" % pid + extra + b"\n\n")


def not_a_jvm(pid):
    """What is told at the start about a process that maps no libjvm.so, as
    the stand-ins do not."""
    return (b"jvm-watchdog: process %d maps no libjvm.so, so it may be no JVM: where it takes "
            b"SIGQUIT as a stop (as nginx, php-fpm, gunicorn and Go programs do), each break "
            b"stops it\n" % pid)


def ended_line(pid):
    return b"jvm-watchdog: process %d has ended: the watchdog ends\n" % pid


class Processes:
    """The processes a test starts, each ended with its whole process group
    when the test ends, also when it fails."""

    def __init__(self, test):
        self.test = test
        self.folder = tempfile.mkdtemp(prefix="watchdog-pid-test-")
        os.chmod(self.folder, 0o755)
        test.addCleanup(self._remove_folder)

    def _remove_folder(self):
        for name in os.listdir(self.folder):
            with contextlib.suppress(OSError):
                os.unlink(os.path.join(self.folder, name))
        with contextlib.suppress(OSError):
            os.rmdir(self.folder)

    def path(self, name):
        return os.path.join(self.folder, name)

    def start(self, command, env=None, group=None, user=None, **popen):
        """Starts `command` in a session of its own, or in process group
        `group` of the test's session (0: a new one that it leads), as
        `user` where given."""
        if user is not None:
            command = ["setpriv", f"--reuid={user}", f"--regid={user}", "--clear-groups"] + command
        process = subprocess.Popen(
            command, env={"PATH": os.environ.get("PATH", "/usr/bin:/bin"), **(env or {})},
            stdin=subprocess.DEVNULL, start_new_session=group is None,
            process_group=group, **popen)
        self.test.addCleanup(self._end, process, group or process.pid)
        return process

    def stand_in(self, env=None, **popen):
        """A stand-in that runs for 10 minutes, catches SIGQUIT and reports
        its breaks in its log (the file returned); its output goes where
        `popen` says (nowhere by default)."""
        log = self.path(f"stand-in-{time.monotonic_ns()}.log")
        open(log, "wb").close()
        if popen.get("user") is not None:
            os.chown(log, popen["user"], popen["user"])
        popen.setdefault("stdout", subprocess.DEVNULL)
        process = self.start([STAND_IN_JAVA], env={
            "STAND_IN_SECONDS": "600", "STAND_IN_LOG": log, **(env or {})}, **popen)
        wait_until(lambda: b"stand-in: ready\n" in read(log), "the stand-in to be ready")
        return process, log

    @staticmethod
    def _end(process, group):
        with contextlib.suppress(ProcessLookupError, PermissionError):
            os.killpg(group, signal.SIGKILL)
        with contextlib.suppress(ProcessLookupError):
            process.kill()
        process.wait(30)


def watch(pid, config=BUSY, arguments=(), **run):
    """A run of the watchdog on process `pid`, without JAVA_HOME."""
    return WatchdogRun(config, java_home=None, arguments=["--pid", str(pid), *arguments], **run)


def wait_for_exit(run, timeout=60):
    return run.exit_status(timeout)


@posix_only
class BreaksTest(unittest.TestCase):
    def test_only_the_watched_process_gets_the_breaks_not_its_group(self):
        started = Processes(self)
        # A group as a shell or a service manager makes: a leader and a
        # sibling that do not catch SIGQUIT (it would end them), and the
        # watched process, which does.
        leader = started.start(["sleep", "600"], group=0)
        sibling = started.start(["sleep", "600"], group=leader.pid)
        target, log = started.stand_in(group=leader.pid)
        self.assertEqual(os.getpgid(target.pid), leader.pid)
        with watch(target.pid) as run:
            wait_until(lambda: b"stand-in: break 3\n" in read(log), "three breaks", 90)
            self.assertTrue(run.running(), run.stderr())
            self.assertTrue(run.stdout().startswith(echo(target.pid)), run.stdout())
        # The control: breaks went out; none reached the two others, which a
        # SIGQUIT would have ended (or would show pending now).
        for pid in (leader.pid, sibling.pid):
            self.assertFalse(ended_or_ending(pid, signal.SIGQUIT), pid)
        self.assertEqual(run.stderr(), not_a_jvm(target.pid))
        self.assertTrue(alive(target.pid))

    def test_a_process_that_does_not_catch_sigquit_is_watched_and_spared(self):
        started = Processes(self)
        target, log = started.stand_in({"STAND_IN_CATCH_AFTER": "never"})
        # The control: one that catches it, watched the same way, gets breaks.
        control, control_log = started.stand_in()
        with watch(target.pid) as run, watch(control.pid) as control_run:
            wait_until(lambda: b"stand-in: break 2\n" in read(control_log), "the control's breaks",
                       90)
            wait_until(lambda: run.stdout().count(b"CPU System  :") >= 5, "five samples", 60)
            note = (b"jvm-watchdog: no break sent: process %d does not catch SIGQUIT now, and "
                    b"SIGQUIT would end it." % target.pid)
            wait_until(lambda: note in run.stderr(), "the note")
            self.assertTrue(run.running())
        self.assertFalse(ended_or_ending(target.pid, signal.SIGQUIT))
        self.assertNotIn(b"break", read(log))
        self.assertTrue(run.stderr().startswith(not_a_jvm(target.pid)), run.stderr())
        self.assertEqual(run.stderr().count(b"jvm-watchdog: "), 2, run.stderr())
        self.assertEqual(control_run.stderr(), not_a_jvm(control.pid))


@posix_only
class EndTest(unittest.TestCase):
    def test_the_watchdog_ends_with_0_when_the_process_ends(self):
        # Reaped by its parent at once, as a service manager does, or left a
        # zombie for a while: either way it has ended.
        for reaped in (True, False):
            started = Processes(self)
            until = started.path("until")
            target, log = started.stand_in({"STAND_IN_UNTIL": until})
            with watch(target.pid) as run:
                # The control: it watches on while the process runs.
                wait_until(lambda: b"stand-in: break 2\n" in read(log), "two breaks", 90)
                self.assertTrue(run.running())
                open(until, "w").close()
                if reaped:
                    self.assertEqual(target.wait(60), 0)
                else:
                    wait_until(lambda: process_state(target.pid) == "Z", "the zombie")
                self.assertEqual(wait_for_exit(run), 0, reaped)
                self.assertTrue(run.stdout().startswith(echo(target.pid)), reaped)
                self.assertEqual(run.stderr(), not_a_jvm(target.pid) + ended_line(target.pid),
                                 reaped)
                # Its last lines are whole.
                self.assertTrue(run.stdout().endswith(b" \n"), reaped)


    def test_a_stop_ends_the_watchdog_alone(self):
        started = Processes(self)
        target, log = started.stand_in({"STAND_IN_STOPS": "1"})
        with watch(target.pid) as run:
            wait_until(lambda: b"stand-in: break 1\n" in read(log), "a break", 90)
            run.process.send_signal(signal.SIGTERM)
            # Its default action, as the watchdog lives apart from the process.
            self.assertEqual(wait_for_exit(run), -signal.SIGTERM)
        # The stand-in says which stop signal reached it; a marker of the
        # test's own shows that none came before it.
        os.kill(target.pid, signal.SIGUSR2)
        self.assertEqual(target.wait(60), -signal.SIGUSR2)
        self.assertRegex(read(log), rb"(stand-in: break \d+\n)+stand-in: signal %d\n\Z"
                         % signal.SIGUSR2)


@posix_only
class MistakesTest(unittest.TestCase):
    def test_what_is_no_process_id_is_a_usage_error(self):
        cases = [(["--pid", "12a"], b'--pid "12a" is no process id'),
                 (["--pid", "-5"], b'--pid "-5" is no process id'),
                 (["--pid", " 5"], b'--pid " 5" is no process id'),
                 (["--pid=0x10"], b'--pid "0x10" is no process id'),
                 (["--pid="], b'--pid "" is no process id'),
                 (["--check", "--pid"], b"--pid needs a PID"),
                 (["--pid", "1", "--pid=1"], b"--pid: the process is named more than once")]
        for arguments, what in cases:
            # No config.dat: reading it would end with 1.
            with WatchdogRun(None, java_home=None, arguments=arguments) as run:
                self.assertEqual(wait_for_exit(run), 2, arguments)
                self.assertEqual(run.stdout(), b"", arguments)
                self.assertEqual(run.stderr(), b"jvm-watchdog: " + what + b"\n" + SHORT_USAGE,
                                 arguments)

    def assert_not_watchable(self, pid, why, arguments=(), **run_options):
        # The process is judged before the settings are read: the folder has
        # a config.dat that is ready, and nothing is echoed.
        with watch(pid, arguments=arguments, **run_options) as run:
            self.assertEqual(wait_for_exit(run), 3, (pid, why))
            self.assertEqual(run.stdout(), b"", (pid, why))
            self.assertEqual(run.stderr(), b"jvm-watchdog: process %d cannot be watched: %s\n"
                             % (pid, why), (pid, why))

    def test_no_such_process(self):
        with open("/proc/sys/kernel/pid_max") as f:
            pid_max = int(f.read())
        # pid_max itself names no process, ever; nor does 0, nor an id
        # beyond any a process can have.
        for pid in (pid_max, 0, 2147483648, 4294967295):
            self.assertFalse(os.path.exists(f"/proc/{pid}"))
            self.assert_not_watchable(pid, b"no such process")
        # An id far too large for 32 bits is still a number.
        with watch("99999999999999999999") as run:
            self.assertEqual(wait_for_exit(run), 3)
            self.assertEqual(run.stderr(), b"jvm-watchdog: process 4294967295 cannot be watched: "
                             b"no such process\n")

    def test_a_zombie(self):
        started = Processes(self)
        # Ended and not reaped: its parent (the test) has not waited for it.
        zombie = started.start(["true"])
        wait_until(lambda: process_state(zombie.pid) == "Z", "the zombie")
        self.assert_not_watchable(zombie.pid, b"it has ended (a zombie, waiting for its parent)")

    def test_the_watchdog_itself(self):
        # The shell's process becomes the watchdog, with the shell's id.
        with WatchdogRun(BUSY, java_home=None, prefix=["sh", "-c", 'exec "$0" --pid $$']) as run:
            self.assertEqual(wait_for_exit(run), 3)
            pid = run.process.pid
            self.assertEqual(run.stdout(), b"")
            self.assertEqual(run.stderr(), b"jvm-watchdog: process %d cannot be watched: it is the "
                             b"watchdog itself\n" % pid)

    def test_a_thread(self):
        started = Processes(self)
        target, log = started.stand_in({"STAND_IN_IDLERS": "1"})
        tid = int(re.search(rb"stand-in: thread idler-1 tid (\d+)\n", read(log)).group(1))
        self.assertNotEqual(tid, target.pid)
        self.assert_not_watchable(tid, b"it is a thread of process %d, not a process" % target.pid)
        # The control: the process itself is watched.
        with watch(target.pid) as run:
            wait_until(lambda: b"CPU System  :" in run.stdout(), "a sample")
            self.assertTrue(run.running())

    def test_another_users_process_is_refused_by_the_system_and_root_may_watch_it(self):
        if os.geteuid() != 0:
            self.skipTest("running the watchdog as another user needs root")
        started = Processes(self)
        target, log = started.stand_in()
        self.assert_not_watchable(target.pid, b"it cannot be signalled: error 1, Operation not "
                                  b"permitted", user=NOBODY)
        self.assertNotIn(b"break", read(log))
        # The controls: root watches it; the user watches a process of its own.
        with watch(target.pid) as run:
            wait_until(lambda: b"stand-in: break 1\n" in read(log), "a break from root", 90)
        own, own_log = started.stand_in(user=NOBODY)
        with watch(own.pid, user=NOBODY) as run:
            wait_until(lambda: b"stand-in: break 1\n" in read(own_log), "a break from nobody", 90)
            self.assertEqual(run.stderr(), not_a_jvm(own.pid))


@posix_only
class SettingsTest(unittest.TestCase):
    def test_parameters_and_lifetime_are_told_unused_and_the_echo_has_pid_after_time(self):
        started = Processes(self)
        target, _ = started.stand_in()
        config = (b"PARAMETERS  java -jar app.jar\nCPU 0\nTIME 200\nSAMPLES every\nTHREADS 2\n"
                  b"LIFETIME jvm\n")
        with watch(target.pid, config) as run:
            out = run.wait_for(lambda o: o.count(b"CPU System  :") >= 2, 60)
        self.assertTrue(out.startswith(
            b"COMMAND    = (null)/bin/java \nPARAMETERS = java -jar app.jar\n \nCPU        = 0 \n"
            b"TIME       = 200 \nPID        = %d \nTHREADS    = 2 \nLIFETIME   = jvm \n"
            b"SAMPLES    = every \n\n\n" % target.pid), out)
        self.assertEqual(run.stderr(), not_a_jvm(target.pid) +
                         b"jvm-watchdog: process %d is watched: the PARAMETERS line is not used, "
                         b"and no JVM is started\n"
                         b"jvm-watchdog: LIFETIME changes nothing with --pid: the watchdog ends "
                         b"when process %d ends\n" % (target.pid, target.pid))

    def test_settings_from_another_file_read_only(self):
        started = Processes(self)
        target, log = started.stand_in()
        other = started.path("settings.txt")
        with open(other, "wb") as f:
            f.write(BUSY)
        os.chmod(other, 0o444)
        with WatchdogRun(None, java_home=None, arguments=["-c", other, f"--pid={target.pid}"]) as run:
            wait_until(lambda: b"stand-in: break 1\n" in read(log), "a break", 90)
            self.assertTrue(run.stdout().startswith(echo(target.pid)))
            self.assertEqual(run.stderr(), not_a_jvm(target.pid))


@posix_only
class CheckTest(unittest.TestCase):
    def check_then_stop(self, started, check):
        """A stand-in that reports its breaks and, on SIGUSR1, every break
        before it and then the signal; `check(pid)` runs in between. Its log
        once it has ended."""
        target, log = started.stand_in({"STAND_IN_STOPS": "1"})
        check(target.pid)
        os.kill(target.pid, signal.SIGUSR1)
        target.wait(60)
        return target.pid, read(log)

    def test_a_process_that_catches_sigquit_is_ready_and_gets_nothing(self):
        started = Processes(self)
        results = {}

        def run_check(pid):
            with watch(pid, arguments=["--check"]) as run:
                results["status"] = wait_for_exit(run)
            results["out"], results["err"] = run.final

        pid, log = self.check_then_stop(started, run_check)
        self.assertEqual(results["status"], 0)
        self.assertEqual(results["out"], echo(pid) + b"./config.dat: the settings are ready\n")
        self.assertEqual(results["err"], not_a_jvm(pid))
        self.assertNotIn(b"break", log)
        self.assertIn(b"stand-in: signal %d\n" % signal.SIGUSR1, log)
        # The control: a break sent in its place is reported before the stop.
        _, log = self.check_then_stop(started, lambda p: os.kill(p, signal.SIGQUIT))
        self.assertIn(b"stand-in: break 1\nstand-in: signal %d\n" % signal.SIGUSR1, log)

    def test_a_process_that_does_not_catch_sigquit_is_not_ready(self):
        started = Processes(self)
        target, _ = started.stand_in({"STAND_IN_CATCH_AFTER": "never"})
        with watch(target.pid, BUSY + b"SCOPE process\n", arguments=["--check"]) as run:
            self.assertEqual(wait_for_exit(run), 1)
        self.assertEqual(run.final[0], echo(target.pid, b"SCOPE      = process \n")
                         + b"./config.dat: the settings are not ready\n")
        self.assertEqual(run.final[1], not_a_jvm(target.pid) +
                         b"jvm-watchdog: not ready: process %d does not catch "
                         b"SIGQUIT now, which would end it: no break would be sent\n" % target.pid)
        self.assertFalse(ended_or_ending(target.pid, signal.SIGQUIT))

    def test_dumps_that_cannot_be_saved_are_not_ready_naming_break_attach(self):
        # With BREAK signal the dumps of a process whose output is /dev/null
        # are lost: --check says so and names the way. The control: the same
        # process printing into a regular file is ready.
        started = Processes(self)
        target, _ = started.stand_in()
        with watch(target.pid, BUSY + b"DUMPS dumps\n", arguments=["--check"]) as run:
            self.assertEqual(wait_for_exit(run), 1)
        self.assertTrue(run.final[0].endswith(b"./config.dat: the settings are not ready\n"),
                        run.final[0])
        self.assertEqual(run.final[1], not_a_jvm(target.pid) +
                         b"jvm-watchdog: not ready: DUMPS: process %d prints its thread dumps on "
                         b"its standard output, which is /dev/null, where they are lost: the "
                         b"watchdog does not hold it, so they cannot be saved; with BREAK attach "
                         b"the JVM gives them to the watchdog through its attach socket, wherever "
                         b"its output goes\n" % target.pid)
        with open(started.path("nohup.out"), "ab") as out:
            logged, _ = started.stand_in(stdout=out)
        with watch(logged.pid, BUSY + b"DUMPS dumps\n", arguments=["--check"]) as run:
            self.assertEqual(wait_for_exit(run), 0)
        self.assertEqual(run.final[1], not_a_jvm(logged.pid))

    def test_a_process_that_cannot_be_watched_ends_the_check_with_3(self):
        started = Processes(self)
        zombie = started.start(["true"])
        wait_until(lambda: process_state(zombie.pid) == "Z", "the zombie")
        with watch(zombie.pid, arguments=["--check"]) as run:
            self.assertEqual(wait_for_exit(run), 3)
        self.assertEqual(run.final, (b"", b"jvm-watchdog: process %d cannot be watched: it has "
                                     b"ended (a zombie, waiting for its parent)\n" % zombie.pid))


def last_nspid(pid, tid):
    """A thread's id as its own PID namespace sees it."""
    with open(f"/proc/{pid}/task/{tid}/status") as f:
        for line in f:
            if line.startswith("NSpid:"):
                return int(line.split()[-1])
    raise AssertionError("no NSpid")


@posix_only
class NamespaceTest(unittest.TestCase):
    def test_thread_ids_are_shown_as_the_process_sees_them(self):
        if os.geteuid() != 0:
            self.skipTest("a PID namespace of its own needs root")
        started = Processes(self)
        log = started.path("stand-in.log")
        unshare = started.start(["unshare", "--pid", "--fork", STAND_IN_JAVA],
                                env={"STAND_IN_SECONDS": "600", "STAND_IN_LOG": log,
                                     "STAND_IN_SPINNERS": "1", "STAND_IN_IDLERS": "1"},
                                stderr=subprocess.PIPE)
        self.addCleanup(unshare.stderr.close)
        try:
            wait_until(lambda: b"stand-in: ready\n" in read(log) or unshare.poll() is not None,
                       "the stand-in to be ready")
        finally:
            if unshare.poll() is not None:
                self.skipTest("unshare --pid failed: " + unshare.stderr.read().decode())
        pid = wait_until(lambda: list(children(unshare.pid)), "the stand-in's host pid")[0]
        text = read(log)
        # Inside, it is the namespace's first process.
        self.assertIn(b"stand-in: pid 1 group", text)
        spinner = int(re.search(rb"thread spinner-1 tid (\d+)\n", text).group(1))
        host_tids = [int(t) for t in os.listdir(f"/proc/{pid}/task")]
        inner = {last_nspid(pid, t) for t in host_tids}
        self.assertIn(spinner, inner)
        self.assertNotIn(pid, inner)
        with watch(pid, BUSY + b"THREADS 3\n") as run:
            out = run.wait_for(lambda o: o.count(b"Busiest threads of process") >= 3, 60)
            wait_until(lambda: b"stand-in: break 1\n" in read(log), "a break", 60)
        block = out.split(b"Busiest threads of process")[3]
        ids = re.search(rb'nid=0x([0-9a-f]+)  nid=(\d+)  "spinner-1"', block)
        self.assertIsNotNone(ids, block)
        self.assertEqual((int(ids.group(1), 16), int(ids.group(2))), (spinner, spinner), block)
        for line in re.findall(rb"nid=0x([0-9a-f]+)  nid=(\d+)", block):
            self.assertIn(int(line[1]), inner, block)
            self.assertNotIn(int(line[1]), host_tids, block)


class Drain:
    """Reads a pipe to its end in a thread of its own, as a reader that keeps
    up; `join` once its writer has ended."""

    def __init__(self, pipe):
        self._pipe = pipe
        self._thread = threading.Thread(target=self._read, daemon=True)
        self._thread.start()

    def _read(self):
        while os.read(self._pipe.fileno(), 65536):
            pass

    def join(self):
        self._thread.join(30)
        self._pipe.close()


@posix_only
class DumpsTest(unittest.TestCase):
    def test_where_dumps_cannot_be_saved_it_is_said_once_and_the_breaks_go_out(self):
        started = Processes(self)
        # Each a standard output a process started elsewhere may have.
        master, slave = os.openpty()
        self.addCleanup(os.close, master)
        self.addCleanup(os.close, slave)
        ours, theirs = socket.socketpair()
        self.addCleanup(ours.close)
        self.addCleanup(theirs.close)
        cases = [(dict(stdout=subprocess.PIPE), rb"a pipe \(pipe:\[\d+\]\)"),
                 (dict(stdout=theirs.fileno()), rb"a socket \(socket:\[\d+\]\), such as the "
                                                rb"journal's"),
                 (dict(stdout=slave), re.escape(b"the terminal " + os.ttyname(slave).encode())),
                 (dict(stdout=subprocess.DEVNULL), rb"/dev/null, where they are lost")]
        for popen, where in cases:
            target, log = started.stand_in({"STAND_IN_DUMP": "threads"}, **popen)
            drain = Drain(target.stdout) if target.stdout is not None else None
            # In the pipe's case, long enough for the note that no dump came
            # within 10 s, which a file brings (see below), and which is not
            # given here: the breaks come at most one a sample of 200 ms, so
            # the 60th comes at least 11.8 s after the first.
            breaks = 60 if where.startswith(rb"a pipe") else 3
            with watch(target.pid, BUSY + b"DUMPS dumps\n") as run:
                wait_until(lambda: b"stand-in: break %d\n" % breaks in read(log),
                           f"{breaks} breaks", 120)
                dumps = os.path.join(run.folder, "dumps")
                saved = os.listdir(dumps) if os.path.isdir(dumps) else []
                self.assertTrue(run.running())
            os.killpg(target.pid, signal.SIGKILL)
            target.wait(30)
            if drain is not None:
                drain.join()
            self.assertEqual(saved, [], where)
            self.assertRegex(run.stderr(), rb"\A" + re.escape(not_a_jvm(target.pid)) +
                             rb"jvm-watchdog: DUMPS: process %d prints its thread "
                             rb"dumps on its standard output, which is " % target.pid + where
                             + rb": the watchdog does not hold it, so they cannot be saved; the "
                             rb"breaks still go out\n\Z")
            self.assertNotIn(b"Stacks of the busiest threads", run.stdout())

    def test_from_a_regular_file_each_dump_is_saved_with_its_header(self):
        started = Processes(self)
        out_path = started.path("nohup.out")
        # Some of its output is there before the watchdog starts.
        with open(out_path, "wb") as out:
            out.write(b"an earlier line\n")
        with open(out_path, "ab") as out:
            target, log = started.stand_in({"STAND_IN_DUMP": "threads", "STAND_IN_SPINNERS": "1"},
                                           stdout=out)
        # Its header names its command line: its words joined by spaces.
        with open("/proc/%d/cmdline" % target.pid, "rb") as f:
            words = f.read().rstrip(b"\0").replace(b"\0", b" ")
        with watch(target.pid, BUSY + b"THREADS 3\nDUMPS dumps\n") as run:
            stacks = rb"Stacks of the busiest threads, from (threaddump-\S+\.txt):\n"
            out = run.wait_for(lambda o: len(re.findall(stacks, o)) >= 2, 90)
            name = re.findall(stacks, out)[1].decode()
            with open(os.path.join(run.folder, "dumps", name), "rb") as f:
                saved = f.read()
            self.assertTrue(run.running())
        self.assertRegex(name, rf"^threaddump-\d{{8}}-\d{{6}}\.\d{{3}}-{target.pid}\.txt$")
        self.assertTrue(saved.startswith(b"# Thread dump of process %d, saved by jvm-watchdog\n"
                                         % target.pid), saved[:300])
        self.assertTrue(saved.startswith(b"# Thread dump of process %d, saved by jvm-watchdog\n"
                                         b"# Host: %s\n# Command line: %s\n# Time: "
                                         % (target.pid, socket.gethostname().encode(), words)),
                        saved[:300])
        start = re.search(rb"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\nFull thread dump stand-in VM",
                          saved, re.M)
        self.assertIsNotNone(start, saved[:2000])
        self.assertTrue(all(line.startswith(b"# ")
                            for line in saved[:start.start()].splitlines()), saved[:2000])
        dump = saved[start.start():]
        # The dump as the process wrote it into its file, whole, and nothing
        # that was there before.
        self.assertIn(dump, read(out_path))
        self.assertNotIn(b"an earlier line", saved)
        self.assertTrue(dump.endswith(b"  class space    used 25K, committed 128K, reserved "
                                      b"1048576K\n\n"), dump[-300:])
        block = out[out.index(name.encode()):]
        self.assertRegex(block, rb'^[^\n]*\n\n +[\d.]+% of one processor:\n"spinner-1" #')
        self.assertNotIn(b"DUMPS:", run.stderr())

    def test_from_a_regular_file_a_late_answer_is_saved_under_its_own_break(self):
        """The process answers each break 1 s late while breaks fall due
        every 600 ms: no break goes out before the last one's dump has
        begun, and each file names the break its dump answers."""
        started = Processes(self)
        with open(started.path("nohup.out"), "wb") as out:
            target, log = started.stand_in(
                {"STAND_IN_DUMP": "threads", "STAND_IN_DUMP_LATE_MS": "1000"}, stdout=out)
        with watch(target.pid, b"CPU 0\nTIME 600\nDUMPS dumps\n") as run:
            pairs = saved_dumps_breaks(os.path.join(run.folder, "dumps"), 4)
            self.assertTrue(run.running())
        self.assertEqual([named for named, _ in pairs], [answered for _, answered in pairs],
                         read(log))
        self.assertEqual(pairs[:4], [(1, 1), (2, 2), (3, 3), (4, 4)], read(log))
        for n in (1, 2, 3):
            self.assertLess(read(log).index(b"stand-in: answer %d\n" % n),
                            read(log).index(b"stand-in: break %d\n" % (n + 1)), read(log))

    def test_from_a_regular_file_a_break_without_a_dump_is_told_after_10_s(self):
        started = Processes(self)
        with open(started.path("nohup.out"), "wb") as out:
            # It catches SIGQUIT and prints nothing.
            target, log = started.stand_in(stdout=out)
        with watch(target.pid, BUSY + b"DUMPS dumps\n") as run:
            note = b"jvm-watchdog: the JVM printed no thread dump within 10 s of a break."
            wait_until(lambda: note in run.stderr(), "the note", 90)
            self.assertIn(b"stand-in: break 1\n", read(log))
        self.assertTrue(run.stderr().startswith(not_a_jvm(target.pid)), run.stderr())
        self.assertEqual(run.stderr().count(b"jvm-watchdog: "), 2, run.stderr())


@unittest.skipUnless(WINDOWS, "Windows behaviour")
class WindowsTest(unittest.TestCase):
    def test_pid_is_not_available_and_ends_with_the_usage_status(self):
        for arguments in (["--pid", "1"], ["--check", "--pid=4"]):
            with WatchdogRun(BUSY, arguments=arguments) as run:
                self.assertEqual(run.exit_status(60), 2, arguments)
                errors = b"".join(line for line in run.stderr().splitlines(keepends=True)
                                  if not line.startswith(b"wine: "))
                self.assertEqual(run.stdout(), b"", arguments)
                self.assertEqual(errors, b"jvm-watchdog: --pid is not available: on Windows a "
                                 b"console break reaches only the processes of the watchdog's "
                                 b"own console\r\n", arguments)


if __name__ == "__main__":
    unittest.main()
