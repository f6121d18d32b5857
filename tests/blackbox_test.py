"""Black-box tests of the built watchdog: each runs the executable in a
temporary folder with its own config.dat and environment and compares what it
prints byte for byte. The target is a stand-in for the Java launcher that
reports how it was started and every break it receives."""

import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from watchdog_run import (SLOW_CONFIG_COMMENT_LINES, WINDOWS, WatchdogRun, children,
                          control_group, ended_or_ending, has_open, process_state, read_position,
                          session_members, slow_config, stat_fields)

SAMPLE = re.compile(rb"^CPU System  : (-?\d+)% \r?$", re.M)
posix_only = unittest.skipIf(WINDOWS, "POSIX behaviour")
windows_only = unittest.skipUnless(WINDOWS, "Windows behaviour")


# What the watchdog says of a config.dat without a TIME line: no dump will
# ever be asked for.
NO_TIME = (b"jvm-watchdog: config.dat has no TIME line, so TIME is 0, less than one 200 ms sample: "
           b"no dump will ever be asked for\n")


def cpu_above_100(line):
    """What the watchdog says of `CPU 101` on line `line` of config.dat."""
    return (b"jvm-watchdog: config.dat line %d: CPU 101 is above 100%%, which the usage never "
            b"reaches: no dump will ever be asked for\n" % line)


def lines(text):
    """What the watchdog writes for `text`: on Windows every line feed is
    written as CR LF, as the C runtime's text mode writes it."""
    return text.replace(b"\n", b"\r\n") if WINDOWS else text


def samples(out):
    return [int(m) for m in SAMPLE.findall(out)]


def stand_in_argv(out):
    return re.findall(rb"^stand-in: argv\[\d+\]=\[(.*?)\]$", out, re.M | re.S)


class SettingsEchoTest(unittest.TestCase):
    def assert_refused(self, run):
        """config.dat could not be opened: told, nothing printed, status 1."""
        self.assertEqual(run.exit_status(), 1)
        self.assertEqual(run.stdout(), b"")
        if not WINDOWS:
            self.assertEqual(run.stderr(), b"jvm-watchdog: Could not open config.dat file.\n")

    def test_echo_byte_for_byte(self):
        config = (b"TIME 1199\r\nCPU -3\r\n# comment\r\nPARAMETERS  java -Dx=\"a b\"  Main\r\n"
                  b"URL http://h:8080/x\r\n")
        launcher = "/bin/java.exe" if WINDOWS else "/bin/java"
        with WatchdogRun(config) as run:
            out = run.wait_for_lines(1)
        self.assertTrue(out.startswith(lines(
            b"COMMAND    = jhome" + launcher.encode() + b" \n"
            b"PARAMETERS = java -Dx=\"a b\"  Main\nhttp://h:8080/x \n"
            b"CPU        = -3 \n"
            b"TIME       = 1199 \n\n\n")), out)

    def test_break_is_echoed_after_samples_only_when_given(self):
        # CPU 101: no break is ever due, only the echo is looked at.
        head = b"CPU        = 101 \nTIME       = 600 \n"
        for config, echoed in ((b"SAMPLES every\nBREAK attach\n",
                                b"SAMPLES    = every \nBREAK      = attach \n"),
                               (b"BREAK signal\n", b"BREAK      = signal \n"),
                               (b"", b"")):
            with self.subTest(config=config):
                with WatchdogRun(b"TIME 600\nCPU 101\n" + config) as run:
                    out = run.wait_for_lines(1)
                self.assertIn(lines(head + echoed + b"\n\n"), out)

    def test_empty_config_and_unset_java_home(self):
        with WatchdogRun(b"", java_home=None) as run:
            out = run.wait_for_lines(1)
        launcher = b"(null)/bin/java.exe" if WINDOWS else b"(null)/bin/java"
        self.assertTrue(out.startswith(lines(
            b"COMMAND    = " + launcher + b" \nPARAMETERS =  \nCPU        = 0 \nTIME       = 0 \n\n\n"
            b"CPU System  : 0% \n")), out)

    def test_missing_config_ends_with_status_one(self):
        with WatchdogRun(None) as run:
            self.assert_refused(run)

    def test_unwritable_config_is_refused_like_a_missing_one(self):
        # As root a read-only file can still be opened for writing (under
        # Wine too), so the watchdog then runs as an unprivileged user.
        user = 65534 if os.geteuid() == 0 else None
        run = WatchdogRun(b"CPU 5\n", user=user)
        os.chmod(os.path.join(run.folder, "config.dat"), 0o444)
        wine_home = None
        if WINDOWS and user is not None:
            # Wine runs only in a prefix of the user's own.
            wine_home = os.path.join(run.folder, "wine-home")
            os.mkdir(wine_home)
            os.chown(wine_home, user, user)
            run.env.update(HOME=wine_home, WINEPREFIX=os.path.join(wine_home, "prefix"))
        try:
            with run:
                self.assert_refused(run)
        finally:
            if wine_home is not None:
                subprocess.run(["setpriv", f"--reuid={user}", f"--regid={user}", "--clear-groups",
                                "wineserver", "-k"], env=run.env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
                shutil.rmtree(wine_home, ignore_errors=True)

    @posix_only
    def test_fifo_device_or_folder_as_config_is_refused(self):
        # A FIFO would be waited on for ever, /dev/zero read for ever.
        for make in (os.mkfifo, os.mkdir, lambda path: os.symlink("/dev/zero", path)):
            run = WatchdogRun(None)
            make(os.path.join(run.folder, "config.dat"))
            with run:
                self.assert_refused(run)

    @posix_only
    def test_enormous_config_is_read_in_constant_memory(self):
        def peak_while_running(run):
            out = run.wait_for_lines(1, timeout=60)
            with open(f"/proc/{run.process.pid}/status") as status:
                return out, int(re.search(r"VmHWM:\s+(\d+)", status.read()).group(1))

        with WatchdogRun(b"CPU 42\r\nTIME 600\r\n") as run:
            _, small_peak_kib = peak_while_running(run)
        # 200 MB of lines before the same keys.
        filler = b"# nothing to see here, just a line that is not a key\r\n" * 20000
        run = WatchdogRun(None)
        with open(os.path.join(run.folder, "config.dat"), "wb") as out:
            for _ in range(200 * 1024 * 1024 // len(filler)):
                out.write(filler)
            out.write(b"CPU 42\r\nTIME 600\r\n")
        with run:
            out, peak_kib = peak_while_running(run)
        self.assertIn(b"CPU        = 42 \nTIME       = 600 \n", out)
        self.assertLess(peak_kib - small_peak_kib, 1024, (small_peak_kib, peak_kib))

    @posix_only
    def test_enormous_java_home_is_kept_whole(self):
        home = "/" + "j" * 100000
        with WatchdogRun(b"PARAMETERS  java\n", java_home=home) as run:
            out = run.wait_for_lines(2)
        self.assertTrue(out.startswith(b"COMMAND    = " + home.encode() + b"/bin/java \n"))
        self.assertEqual(run.stderr(), NO_TIME + b"jvm-watchdog: Could not run the program. ("
                         + home.encode() + b"/bin/java: File name too long)\n")


class FirstContactTest(unittest.TestCase):
    def test_flags_alone_are_answered_without_reading_or_starting_anything(self):
        with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..",
                               "CMakeLists.txt")) as cmake:
            version = re.search(r"VERSION (\d+\.\d+\.\d+)", cmake.read()).group(1)
        cases = [("--help", b"Usage: jvm-watchdog"), ("-h", b"Usage: jvm-watchdog"),
                 ("--version", b"jvm-watchdog " + version.encode() + b"\n")]
        for flag, start in cases:
            for config in (None, b"TIME 200\nCPU 0\nPARAMETERS  java\n"):
                with self.subTest(flag=flag, config=config is not None):
                    run = WatchdogRun(config, arguments=[flag])
                    with run:
                        self.assertEqual(run.exit_status(), 0)
                        left = self.left_behind(run)
                        out = run.stdout()
                    self.assertTrue(out.startswith(lines(start)), out)
                    self.assertEqual(run.stderr(), b"")
                    # Nothing was started.
                    self.assertEqual(left, [])
                    self.assertNotIn(b"stand-in", out)
                    self.assertNotIn(b"CPU System", out)
        if not WINDOWS:
            # The control: a watchdog that did start the stand-in leaves it
            # behind when it ends, and the same look finds it.
            with WatchdogRun(b"TIME 200\nCPU 0\nPARAMETERS  java\n") as run:
                run.wait_for(lambda o: b"stand-in: ready" in o)
                run.stop_watchdog()
                self.assertNotEqual(self.left_behind(run), [])

    @staticmethod
    def left_behind(run):
        """What the ended watchdog started and left running: the processes of
        its session, there at once (POSIX). Under Wine, whose own processes
        may join the session, a short wait for a started stand-in to print."""
        if WINDOWS:
            time.sleep(0.3)
            return []
        return session_members(run.process.pid)

    def test_other_arguments_are_ignored(self):
        with WatchdogRun(b"CPU 7\n", arguments=["--help", "--version"]) as run:
            out = run.wait_for_lines(1)
        self.assertIn(lines(b"CPU        = 7 \n"), out)

    def test_mistakes_in_config_dat_are_told_and_read_as_ever(self):
        cases = [
            ("one blank after PARAMETERS", b"PARAMETERS java -cp . Main\n",
             b"PARAMETERS = ava -cp . Main\n \n",
             b"config.dat line 1: the PARAMETERS text starts at the line's 13th character, so "
             b"\"ava -cp . Main\" will be run; write PARAMETERS, two spaces, then the command line"),
            ("key in other letters", b"# settings\nTime 3000\n", b"TIME       = 0 \n",
             b"config.dat line 2: \"Time\" is ignored: keys are written in capitals, TIME"),
            ("JAVA_HOME as a key", b"CPU 5\nJAVA_HOME /opt/jdk\n", b"CPU        = 5 \n",
             b"config.dat line 2: JAVA_HOME is not read from config.dat: set it in the "
             b"environment the watchdog starts in"),
            ("UTF-16 with its mark", "TIME 3000\r\nCPU 70\r\n".encode("utf-16"),
             b"CPU        = 0 \nTIME       = 0 \n",
             b"config.dat is saved as UTF-16, which reads as no settings at all: save it as ANSI "
             b"or UTF-8"),
            ("UTF-16 without one", "TIME 3000\r\nCPU 70\r\n".encode("utf-16-le"),
             b"CPU        = 0 \nTIME       = 0 \n",
             b"config.dat is saved as UTF-16, which reads as no settings at all: save it as ANSI "
             b"or UTF-8"),
            ("unknown scope", b"SCOPE pod\n", b"SCOPE      = machine \n",
             b"config.dat line 1: SCOPE \"pod\" is none of machine, container, process or "
             b"thread: machine is used"),
            ("unknown break", b"BREAK jcmd\n", b"BREAK      = signal \n",
             b"config.dat line 1: BREAK \"jcmd\" is neither signal nor attach: signal is used"),
        ]
        for name, config, echoed, warning in cases:
            with self.subTest(name):
                with WatchdogRun(config, java_home=None) as run:
                    out = run.wait_for_lines(1)
                self.assertIn(lines(echoed), out)
                self.assertEqual(run.stderr().split(lines(b"\n"))[0], b"jvm-watchdog: " + warning)

    def test_a_hundred_thousand_faulty_lines_tell_twenty_and_count_the_rest(self):
        # A log named by mistake: its lines are no keys, the settings among
        # them are read as ever. Twenty warnings are told, then one line that
        # counts the rest by kind; the echo is as it always was.
        log = b"".join(b"2026-12-16 00:00:%02d INFO request %d served\n" % (i % 60, i)
                       for i in range(100000))
        config = b"TIME 1199\nCPU -3\n" + log + b"PARAMETERS  java\n"
        launcher = "/bin/java.exe" if WINDOWS else "/bin/java"
        with WatchdogRun(config) as run:
            out = run.wait_for_lines(1, timeout=60)
        self.assertTrue(out.startswith(lines(
            b"COMMAND    = jhome" + launcher.encode() + b" \nPARAMETERS = java\n \n"
            b"CPU        = -3 \nTIME       = 1199 \n\n\n")), out[:300])
        told = b"".join(b"jvm-watchdog: config.dat line %d: \"2026-12-16\" is no key of config.dat "
                        b"and is ignored\n" % line for line in range(3, 23))
        told += (b"jvm-watchdog: config.dat has 99980 more warnings, not shown: 99980 unknown "
                 b"keys\n")
        err = run.stderr()
        self.assertEqual(err[:len(lines(told))], lines(told))
        # After them nothing but, where the stand-in ends at once (Windows),
        # the note of its end.
        self.assertRegex(err[len(lines(told)):],
                         rb"\A(jvm-watchdog: the JVM has ended with status \d+;[^\r\n]*\r?\n)?\Z")

    def test_a_utf8_byte_order_mark_is_skipped(self):
        # As Windows PowerShell 5.1 writes with Set-Content -Encoding UTF8.
        with WatchdogRun(b"\xef\xbb\xbfTIME 3000\r\nCPU 70\r\n", java_home=None) as run:
            out = run.wait_for_lines(1)
        self.assertIn(lines(b"CPU        = 70 \nTIME       = 3000 \n\n\n"), out)


class OutputOrderTest(unittest.TestCase):
    def test_lines_reach_a_redirected_output_at_once(self):
        # The output is a file: the echo must be there before the target's
        # first line, and each sample line as soon as it is printed.
        with WatchdogRun(b"PARAMETERS  java\n") as run:
            out = run.wait_for(lambda o: b"stand-in:" in o and samples(o))
        echo_end = out.index(lines(b"TIME       = 0 \n\n\n"))
        self.assertLess(echo_end, out.index(b"stand-in:"))


@posix_only
class TargetTest(unittest.TestCase):
    def test_parameters_become_the_argument_vector(self):
        config = (b"PARAMETERS  java -Dname='a b' \"-Dq=x\\\"y\" $HOME *.jar Main\n"
                  b"URL http://h/x?a=1&b=2\n")
        with WatchdogRun(config) as run:
            out = run.wait_for(lambda o: b"stand-in: ready" in o)
        self.assertEqual(stand_in_argv(out), [b"java", b"-Dname=a b", b"-Dq=x\"y", b"$HOME", b"*.jar",
                                              b"Main", b"http://h/x?a=1&b=2"])

    def test_target_heads_its_own_group_and_outlives_the_watchdog(self):
        with WatchdogRun(b"PARAMETERS  java\n") as run:
            out = run.wait_for(lambda o: b"stand-in: pid" in o)
            pid, group = map(int, re.search(rb"pid (\d+) group (\d+)", out).groups())
            self.assertEqual(pid, group)
            self.assertNotEqual(group, os.getpgid(run.process.pid))
            # A console interrupt reaches the watchdog's group, not the target's:
            # had it, the target would show it at once, pending or ended.
            os.killpg(run.process.pid, signal.SIGINT)
            run.exit_status()
            self.assertFalse(ended_or_ending(pid, signal.SIGINT))
            # The control: sent to the target's group, it shows at once.
            os.killpg(group, signal.SIGINT)
            self.assertTrue(ended_or_ending(pid, signal.SIGINT))

    def test_target_gets_no_other_open_file(self):
        read_end, write_end = os.pipe()
        os.set_inheritable(write_end, True)
        try:
            # The stand-in lists the descriptors it has beyond the standard three.
            run = WatchdogRun(b"PARAMETERS  java\n", env={"STAND_IN_LIST_FDS": "1"},
                              pass_fds=[write_end])
            with run:
                out = run.wait_for(lambda o: b"stand-in: ready" in o)
        finally:
            os.close(read_end)
            os.close(write_end)
        self.assertIn(b"stand-in: fds []\n", out)

    def test_launch_failures_say_why_and_sampling_goes_on(self):
        cases = [
            ("unset JAVA_HOME", b"PARAMETERS  java\n", None,
             b"(null)/bin/java: No such file or directory"),
            ("wrong JAVA_HOME", b"PARAMETERS  java\n", "/opt/no-such-jdk",
             b"/opt/no-such-jdk/bin/java: No such file or directory"),
            ("open quote", b"PARAMETERS  java 'unbalanced\n", "stand-in",
             b"a quote in PARAMETERS is not closed"),
            ("not a program", b"PARAMETERS  java\n", "text", b"jhome/bin/java: Exec format error"),
            ("not executable", b"PARAMETERS  java\n", "mode 644",
             b"jhome/bin/java: Permission denied"),
        ]
        for name, config, java_home, reason in cases:
            with self.subTest(name):
                stand_in = java_home in ("stand-in", "text", "mode 644")
                # Without an execute bit even root cannot run it.
                run = WatchdogRun(config, java_home="stand-in" if stand_in else java_home)
                path = os.path.join(run.folder, "jhome", "bin", "java")
                if java_home == "text":
                    with open(path, "wb") as f:
                        f.write(b"this is no program\n")
                    os.chmod(path, 0o755)
                if java_home == "mode 644":
                    os.chmod(path, 0o644)
                with run:
                    out = run.wait_for_lines(3)
                    self.assertTrue(run.running())
                self.assertEqual(run.stderr(), NO_TIME +
                                 b"jvm-watchdog: Could not run the program. (" + reason + b")\n")
                self.assertNotIn(b"stand-in", out)


class TriggerTest(unittest.TestCase):
    def run_and_count(self, config, lines):
        """Runs until `lines` samples are printed; returns (samples, breaks).
        Once the watchdog has ended, a SIGTERM to the stand-in has it report
        every break it got before, then end; so the count is complete however
        long the stand-in waits for a processor."""
        with WatchdogRun(config, env={"STAND_IN_STOPS": "1"}) as run:
            out = run.wait_for(lambda o: b"stand-in: ready" in o and len(samples(o)) >= lines)
            run.stop_watchdog()
            os.kill(int(re.search(rb"stand-in: pid (\d+)", out).group(1)), signal.SIGTERM)
            out = run.wait_for(lambda o: b"stand-in: signal 15\n" in o)
        return len(samples(out)), out.count(b"stand-in: break")

    @posix_only
    def test_threshold_zero_breaks_every_window(self):
        count, breaks = self.run_and_count(b"TIME 1000\nCPU 0\nPARAMETERS  java\n", 16)
        expected = count // 5
        # Ended between a due sample's line and its break, one is missing.
        allowed = {expected, expected - 1} if count % 5 == 0 else {expected}
        self.assertIn(breaks, allowed, (count, breaks))
        self.assertGreaterEqual(breaks, 2)

    # The same count sees breaks where the rule fires (above).
    @posix_only
    def test_no_break_when_the_rule_cannot_fire(self):
        for config in (b"TIME 1000\nCPU 101\nPARAMETERS  java\n", b"TIME 199\nCPU 0\nPARAMETERS  java\n"):
            with self.subTest(config):
                count, breaks = self.run_and_count(config, 8)
                self.assertGreaterEqual(count, 8)
                self.assertEqual(breaks, 0)

    @posix_only
    def test_break_reaches_the_targets_children(self):
        config = b"TIME 200\nCPU 0\nPARAMETERS  java\n"
        with WatchdogRun(config, env={"STAND_IN_CHILD": "1"}) as run:
            out = run.wait_for(lambda o: b"stand-in child: break 2" in o and b"stand-in: break 2" in o)
        self.assertIn(b"stand-in: ready", out)

    @posix_only
    def test_break_spares_the_processes_it_would_end(self):
        # SIGQUIT ends a process that does not catch it: a child the service
        # started, a JVM run with -Xrs or one still starting. Such processes
        # get no break, and the user is told once per stretch without one.
        no_break = b"jvm-watchdog: no break sent: "
        cases = [
            # (name, environment, what to wait for, warnings expected)
            ("child that does not catch it", {"STAND_IN_CHILD": "plain"},
             lambda out, err: out.count(b"stand-in: break") >= 3, 0),
            ("target that never catches it", {"STAND_IN_CATCH_AFTER": "never"},
             lambda out, err: len(samples(out)) >= 12, 1),
            ("target catching from the second second", {"STAND_IN_CATCH_AFTER": "2"},
             lambda out, err: b"stand-in: break 3" in out, 1),
            ("catching for a while", {"STAND_IN_CATCH_AFTER": "1", "STAND_IN_CATCH_UNTIL": "3"},
             lambda out, err: b"no longer catching" in out and err.count(no_break) >= 2
             and len(samples(out)) >= 25, 2),
        ]
        for name, env, done, warnings in cases:
            with self.subTest(name):
                with WatchdogRun(b"TIME 200\nCPU 0\nPARAMETERS  java\n", env=env) as run:
                    out = run.wait_for(lambda o: done(o, run.stderr()))
                    pids = [int(p) for p in re.findall(rb"(?:pid|child: pid) (\d+)", out)]
                    self.assertEqual(len(pids), 2 if "STAND_IN_CHILD" in env else 1, out)
                    # None has a break on its way to end it.
                    for pid in pids:
                        self.assertFalse(ended_or_ending(pid, signal.SIGQUIT), name)
                    err = run.stderr()
                self.assertEqual(err.count(no_break), warnings, err)
                self.assertEqual(len(err.splitlines()), warnings, err)
                self.assertNotIn(b"stand-in child: break", out)

    @posix_only
    def test_goes_on_when_its_output_fails(self):
        # The output is a full disk, or no output at all: the samples are
        # lost, the breaks still go out, and the watchdog does not spin.
        for name, stdout in (("full", "/dev/full"), ("closed", None)):
            with self.subTest(name):
                run = WatchdogRun(b"TIME 200\nCPU 0\nPARAMETERS  java\n")
                log = os.path.join(run.folder, "stand-in.log")
                run.env["STAND_IN_LOG"] = log
                run.stdout_target = stdout
                with run:
                    deadline = time.monotonic() + 20
                    while time.monotonic() < deadline:
                        if os.path.exists(log) and b"stand-in: break 5" in open(log, "rb").read():
                            break
                        time.sleep(0.1)
                    self.assertTrue(run.running())
                    fields = stat_fields(run.process.pid)
                    cpu_seconds = (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
                    with open(log, "rb") as f:
                        self.assertIn(b"stand-in: break 5", f.read())
                self.assertLess(cpu_seconds, 0.5)

    def test_keeps_running_after_the_target_exits_and_breaks_fail(self):
        config = b"TIME 200\nCPU 0\nPARAMETERS  java\n"
        # The JVM's end is told once, and the watchdog samples on.
        note = (b"jvm-watchdog: the JVM has ended with status 0; the watchdog goes on sampling "
                b"(with LIFETIME jvm in config.dat it would end with the JVM)" +
                (b"\r\n" if WINDOWS else b"\n"))
        with WatchdogRun(config, env={"STAND_IN_SECONDS": "0"}) as run:
            run.wait_for(lambda o: note in run.stderr())
            told = len(samples(run.stdout()))
            out = run.wait_for_lines(told + 10)
            self.assertTrue(run.running())
        self.assertIn(b"stand-in:", out)
        self.assertEqual(run.stderr(), note)

    def test_samples_every_200_ms_within_range(self):
        with WatchdogRun(b"CPU 101\nPARAMETERS  java\n") as run:
            run.wait_for_lines(1)
            start = time.monotonic()
            time.sleep(3)
            out = run.stdout()
            elapsed = time.monotonic() - start
        figures = samples(out)
        self.assertTrue(all(0 <= f <= 100 for f in figures), figures)
        # One line per 200 ms period, give or take scheduling.
        self.assertGreaterEqual(len(figures), int(elapsed / 0.2) - 3)
        self.assertLessEqual(len(figures), int(elapsed / 0.2) + 3)


THREAD_LINE = re.compile(rb'^ +([\d.]+)% +(\d+) ms  nid=0x([0-9a-f]+)  nid=(\d+)  "(.*)"$', re.M)


@posix_only
class BusyThreadsTest(unittest.TestCase):
    def test_spinning_threads_head_the_list_that_precedes_the_break(self):
        config = b"TIME 1000\nCPU 0\nTHREADS 10\nPARAMETERS  java\n"
        env = {"STAND_IN_SPINNERS": "2", "STAND_IN_IDLERS": "3"}
        # In a control group of its own, the spinners get their processors
        # however busy the machine is.
        with control_group(required=False) as group, \
                WatchdogRun(config, env=env, cgroup_procs=group.procs if group else ()) as run:
            out = run.wait_for(lambda o: b"stand-in: break 2" in o)
        self.assertIn(b"TIME       = 1000 \nTHREADS    = 10 \n\n\n", out)
        tids = {name: int(tid) for name, tid in
                re.findall(rb"^stand-in: thread (\S+) tid (\d+)$", out, re.M)}
        pid = int(re.search(rb"stand-in: pid (\d+)", out).group(1))
        first_list = out.index(b"Busiest threads of process %d over the last " % pid)
        # The list comes before the break it goes with.
        self.assertLess(first_list, out.index(b"stand-in: break 1"))
        listed = THREAD_LINE.findall(out[first_list:out.index(b"stand-in: break 1")])
        # Every thread of the stand-in: its main thread, two spinners, three idlers.
        self.assertEqual(len(listed), 6, out)
        names = [name for _, _, _, _, name in listed]
        self.assertEqual(sorted(names[:2]), [b"spinner-1", b"spinner-2"], out)
        for share, _, hex_id, decimal_id, name in listed:
            self.assertEqual(int(hex_id, 16), int(decimal_id))
            self.assertEqual(int(decimal_id), tids.get(name, pid), name)
            if name.startswith(b"spinner"):
                self.assertGreater(float(share), 30, out)
            else:
                self.assertLess(float(share), 5, out)

    def test_a_threads_chosen_name_reaches_the_output_printable(self):
        # A spinner named to set the terminal's title and clear its screen.
        title = b"\x1b]0;pwned\x07\x1b[2J"
        shown = b"\\x1b]0;pwned\\x07\\x1b[2J"
        config = b"TIME 600\nCPU 0\nTHREADS 3\nDUMPS dumps\nPARAMETERS  java\n"
        env = {"STAND_IN_SPINNERS": "1", "STAND_IN_SPINNER_NAME": title.decode(),
               "STAND_IN_DUMP": "threads"}
        with WatchdogRun(config, env=env) as run:
            out = run.wait_for(lambda o: re.search(rb"Stacks of the busiest threads, from \S+:\n"
                                                   rb"(.*\n){4}", o))
        tid = int(re.search(rb"^stand-in: thread .* tid (\d+)$", out, re.M).group(1))
        # The list and the stacks block name it printably...
        self.assertRegex(out, rb"\n +[\d.]+%% +\d+ ms  nid=0x%x  nid=%d  \"%s\"\n"
                         % (tid, tid, re.escape(shown)))
        self.assertRegex(out, rb"Stacks of the busiest threads, from threaddump-\S+\.txt:\n\n"
                              rb" +[\d.]+% of one processor:\n\"" + re.escape(shown) +
                              rb"\" #2 prio=5 os_prio=0 cpu=1.00ms elapsed=1.00s tid=0x[0-9a-f]+ "
                              rb"nid=0x%x runnable  \[0x00007f0000100000\]\n"
                              rb"   java.lang.Thread.State: RUNNABLE\n"
                              rb"\tat StandIn.spin\(StandIn.java:2\)\n" % tid)
        # ...while the JVM's own output is relayed exactly: the stand-in's
        # line that names the thread, and each of its dumps, hold the name
        # as it is, and nothing else does.
        dumps = out.count(b"\nFull thread dump ")
        self.assertGreaterEqual(dumps, 1, out)
        self.assertIn(b'\n"' + title + b'" #2 prio=5 ', out)
        self.assertEqual(out.count(title), 1 + dumps, out)

    def test_a_target_that_has_ended_does_not_stop_the_watchdog(self):
        config = b"TIME 200\nCPU 0\nTHREADS 5\nPARAMETERS  java\n"
        with WatchdogRun(config, env={"STAND_IN_SECONDS": "0", "STAND_IN_SPINNERS": "2"}) as run:
            out = run.wait_for_lines(15)
            self.assertTrue(run.running())
        self.assertIn(b"stand-in: ready", out)

    def test_the_list_has_as_many_threads_as_asked(self):
        cases = [(b"THREADS 2", 2), (b"THREADS 2junk", 2), (b"THREADS 99999999999", 4),
                 (b"THREADS 0", 0), (b"THREADS -3", 0), (b"THREADS many", 0)]
        for line, expected in cases:
            with self.subTest(line):
                config = b"TIME 600\nCPU 0\n" + line + b"\nPARAMETERS  java\n"
                with WatchdogRun(config, env={"STAND_IN_IDLERS": "3"}) as run:
                    out = run.wait_for(lambda o: b"stand-in: break 1" in o)
                echoed = b"THREADS    = %d \n\n\n" % to_int(line.split()[1])
                self.assertIn(echoed, out)
                self.assertEqual(len(THREAD_LINE.findall(out[:out.index(b"stand-in: break 1")])),
                                 expected, out)
                self.assertEqual(out.count(b"Busiest threads"), 1 if expected else 0, out)


@posix_only
class ScopeTest(unittest.TestCase):
    """The scopes on this machine's real control groups: the watchdog and its
    target start in a group of the test's own that may use half a processor,
    while other programs outside it keep the machine busy or not."""

    def test_each_scope_measures_its_own_part_of_the_machine(self):
        cores = os.cpu_count() or 1
        # Under an affinity mask (taskset) the test and what it starts may
        # use fewer processors than the machine has.
        allowed = len(os.sched_getaffinity(0))
        cases = [
            # (scope, spinning threads in the target, busy programs outside, low, high)
            ("container", 2, 0, 85, 110),
            ("container", 0, allowed, 0, 10),
            # Half a processor, all the JVM may use, used in full.
            ("process", 2, 0, 85, 110),
            ("process", 0, allowed, 0, 5),
            # The machine: what the others use counts, the test's own busy
            # programs at least their share of it.
            ("machine", 0, allowed, 80 * allowed // cores, 100),
        ]
        for scope, spinners, outside, low, high in cases:
            with self.subTest(scope=scope, spinners=spinners, outside=outside):
                burners = [subprocess.Popen(["sha1sum", "/dev/zero"], start_new_session=True)
                           for _ in range(outside)]
                try:
                    with control_group(50) as group:
                        config = f"CPU 101\nSCOPE {scope}\nPARAMETERS  java\n".encode()
                        with WatchdogRun(config, env={"STAND_IN_SPINNERS": str(spinners)},
                                         cgroup_procs=group.procs) as run:
                            out = run.wait_for_lines(16)
                finally:
                    for burner in burners:
                        burner.kill()
                        burner.wait()
                self.assertIn(b"TIME       = 0 \nSCOPE      = %s \n\n\n" % scope.encode(), out)
                # The last figures average two seconds of steady load.
                for figure in samples(out)[-3:]:
                    self.assertGreaterEqual(figure, low, out)
                    self.assertLessEqual(figure, high, out)
                self.assertEqual(run.stderr(), NO_TIME + cpu_above_100(1))

    def test_a_jvm_that_may_use_part_of_the_machine_reaches_the_threshold(self):
        # One spinning thread, on one processor of the machine's or in half a
        # processor's quota: all the JVM may use, whatever the machine has.
        # Against all the machine's processors it read 100 / cores, or half
        # that, and never broke.
        one = min(os.sched_getaffinity(0))
        cases = [
            ("pinned to one processor", ["taskset", "-c", str(one)], None),
            ("half a processor's quota", [], 50),
        ]
        for what, prefix, quota in cases:
            with self.subTest(what):
                with control_group(quota) as group:
                    with WatchdogRun(b"CPU 80\nTIME 1000\nSCOPE process\nPARAMETERS  java\n",
                                     env={"STAND_IN_SPINNERS": "1"}, cgroup_procs=group.procs,
                                     prefix=prefix) as run:
                        out = run.wait_for(lambda o: b"stand-in: break 1\n" in o, 60)
                self.assertGreaterEqual(samples(out[:out.index(b"stand-in: break 1")])[-1], 80,
                                        out)

    def test_a_main_thread_narrowed_alone_narrows_nothing(self):
        # `taskset -p` narrows the mask of the JVM's main thread alone: its
        # two spinning threads keep theirs. Read from the main thread's mask
        # (one processor) at the limits' next reading, 10 s on, the figure was
        # what the spinners got of one processor (200 on an idle machine); the
        # JVM still uses two of all it may use, and never reads more than 100.
        # Other programs only take from the spinners, so no lower bound.
        allowed = sorted(os.sched_getaffinity(0))
        if len(allowed) < 2 or shutil.which("taskset") is None:
            self.skipTest("needs two processors and taskset")
        expected = min(100, 200 // len(allowed))
        with WatchdogRun(b"CPU 101\nSCOPE process\nPARAMETERS  java\n",
                         env={"STAND_IN_SPINNERS": "2"}) as run:
            run.wait_for_lines(6)
            target = next(iter(children(run.process.pid)))
            subprocess.run(["taskset", "-p", "-c", str(allowed[0]), str(target)], check=True,
                           stdout=subprocess.DEVNULL)
            # The limits read again within 10 s, then two seconds of figures.
            out = run.wait_for_lines(6 + 65, 60)
        figures = samples(out)
        self.assertLessEqual(max(figures), 100, out)
        for figure in figures[-3:]:
            self.assertGreater(figure, 0, out)
            self.assertLessEqual(figure, min(100, expected + 10), out)

    def test_a_quota_that_changes_is_picked_up(self):
        # One spinning thread uses all of half a processor; allowed two
        # processors, it uses half of them.
        with control_group(50) as group:
            with WatchdogRun(b"CPU 101\nSCOPE container\nPARAMETERS  java\n",
                             env={"STAND_IN_SPINNERS": "1"}, cgroup_procs=group.procs) as run:
                before = samples(run.wait_for_lines(16))[-1]
                group.set_quota(200)
                after = samples(run.wait_for_lines(32))[-1]
        # Never more processors than the machine has.
        expected = 100 // min(2, os.cpu_count() or 1)
        self.assertGreaterEqual(before, 85)
        self.assertGreaterEqual(after, expected - 10)
        self.assertLessEqual(after, expected + 10)


@posix_only
class InitTest(unittest.TestCase):
    """The watchdog as the first process of a PID namespace, as a container's
    entrypoint is: under `unshare --pid --fork --mount-proc`."""

    UNSHARE = ["unshare", "--pid", "--fork", "--mount-proc"]

    def setUp(self):
        if os.geteuid() != 0 or shutil.which("unshare") is None:
            self.skipTest("a PID namespace needs root and unshare")

    def watchdog_pid(self, run):
        """The watchdog's id outside the namespace: unshare's child."""
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            found = list(children(run.process.pid))
            if found:
                return found[0]
            time.sleep(0.05)
        raise AssertionError("unshare started nothing")

    def test_stop_signals_reach_the_target_and_its_status_ends_the_watchdog(self):
        for signal_number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal_number.name):
                with WatchdogRun(b"PARAMETERS  java\n", prefix=self.UNSHARE) as run:
                    run.wait_for(lambda o: b"stand-in: ready" in o and samples(o))
                    os.kill(self.watchdog_pid(run), signal_number)
                    # The stand-in does not catch these: it ends by the
                    # signal, and the watchdog with its status.
                    self.assertEqual(run.exit_status(), 128 + signal_number)
                self.assertEqual(run.stderr(), NO_TIME + b"jvm-watchdog: the JVM has ended with "
                                 b"status %d; as the first process of its namespace the watchdog "
                                 b"ends with it\n" % (128 + signal_number))

    def test_orphans_are_reaped_and_a_target_that_ends_ends_the_watchdog(self):
        run = WatchdogRun(b"PARAMETERS  java\n", prefix=self.UNSHARE)
        # The orphan, then the stand-in, end when the test makes these files.
        orphan_may_end = os.path.join(run.folder, "orphan-may-end")
        stand_in_may_end = os.path.join(run.folder, "stand-in-may-end")
        run.env.update(STAND_IN_ORPHAN=orphan_may_end, STAND_IN_UNTIL=stand_in_may_end)
        with run:
            run.wait_for(lambda o: b"stand-in: ready" in o)
            watchdog = self.watchdog_pid(run)
            # The orphan has become the watchdog's child, beside the stand-in,
            # which heads its process group (the orphan is in that group).
            kids = children(watchdog)
            self.assertEqual(len(kids), 2, kids)
            stand_in = next(pid for pid in kids if int(stat_fields(pid)[2]) == pid)
            orphan = next(pid for pid in kids if pid != stand_in)
            self.assertNotEqual(kids[orphan], "Z")
            open(orphan_may_end, "w").close()
            # It ends, and is reaped, not left a zombie.
            deadline = time.monotonic() + 20
            while orphan in children(watchdog):
                self.assertLess(time.monotonic(), deadline, children(watchdog))
                time.sleep(0.05)
            self.assertEqual(list(children(watchdog)), [stand_in])
            open(stand_in_may_end, "w").close()
            self.assertEqual(run.exit_status(), 0)
        self.assertIn(b"ended with status 0", run.stderr())

    def test_a_stop_at_any_moment_of_the_start_ends_the_watchdog(self):
        # A stop signal sent to the watchdog soon after its start: while it
        # reads a config.dat that takes a while (200 MB of comments before
        # the keys), a few ms later, after its echo, after the stand-in is
        # ready. The watchdog is frozen (SIGSTOP, which reaches a namespace's
        # first process from outside) at the moment, so the test knows where
        # it stands when the signal comes, and thawed after it. While the
        # settings are still read the watchdog ends at once with 128 + the
        # signal's number and without a word (it does not read the rest);
        # after that, before the launch, the stand-in is not started and the
        # watchdog ends with 128 + the signal's number and says so; from the
        # launch on the signal goes on to the stand-in, which reports it and
        # ends by it, and the watchdog ends with its status. Either way at
        # once, not after a kill: a watchdog that caught the signals only
        # from the launch on lost the early ones and ran on until the
        # deadline.
        big = slow_config(self, b"CPU 101\nPARAMETERS  java\n")
        echo = b"COMMAND    = jhome/bin/java \nPARAMETERS = java\n \nCPU        = 101 \nTIME       = 0 \n\n\n"
        before_launch = (b"jvm-watchdog: signal %d arrived before the JVM was started: the JVM is not "
                         b"started, and the watchdog ends with status %d\n")
        jvm_ended = (b"jvm-watchdog: the JVM has ended with status %d; as the first process of its "
                     b"namespace the watchdog ends with it\n")

        # What is said of the file once it has been read: no TIME line, a
        # CPU above 100 on the line after the filler.
        told = NO_TIME + cpu_above_100(SLOW_CONFIG_COMMENT_LINES + 1)

        def reading(run, watchdog):
            return has_open(watchdog, os.path.join(run.folder, "config.dat"))

        def printed(text):
            return lambda run, watchdog: text in run.stdout()

        moments = [
            # (moment, signal, what shows it has come, seconds after that,
            #  where the watchdog must stand: "reading" config.dat, "started"
            #  the stand-in, or None: wherever it happens to be)
            ("as it reads config.dat", signal.SIGTERM, reading, 0, "reading"),
            ("as it reads config.dat", signal.SIGINT, reading, 0, "reading"),
            ("a few ms later", signal.SIGTERM, reading, 0.005, None),
            ("after its echo", signal.SIGTERM, printed(echo), 0, None),
            ("after the stand-in is ready", signal.SIGTERM, printed(b"stand-in: ready"), 0,
             "started"),
            ("after the stand-in is ready", signal.SIGUSR1, printed(b"stand-in: ready"), 0,
             "started"),
        ]
        for moment, number, come, delay, expected in moments:
            with self.subTest(moment=moment, signal=number.name):
                run = WatchdogRun(None, env={"STAND_IN_STOPS": "1"}, prefix=self.UNSHARE)
                config = os.path.join(run.folder, "config.dat")
                os.link(big, config)
                with run:
                    watchdog = self.watchdog_pid(run)
                    # The deadline follows what is waited for: it moves on
                    # while the watchdog gets further into config.dat, which
                    # a sanitizer build on a busy machine reads for long.
                    deadline, position = time.monotonic() + 20, None
                    while not come(run, watchdog):
                        now_at = read_position(watchdog, config)
                        if now_at != position:
                            deadline, position = time.monotonic() + 20, now_at
                        self.assertLess(time.monotonic(), deadline, run.stdout())
                        time.sleep(0.001)
                    time.sleep(delay)
                    os.kill(watchdog, signal.SIGSTOP)
                    while process_state(watchdog) != "T":
                        self.assertLess(time.monotonic(), deadline)
                        time.sleep(0.001)
                    frozen = run.stdout()
                    # Frozen before the last byte of config.dat was read.
                    at = read_position(watchdog, config)
                    mid_read = at is not None and at < os.path.getsize(big)
                    os.kill(watchdog, number)
                    sent = time.monotonic()
                    os.kill(watchdog, signal.SIGCONT)
                    status = run.exit_status(timeout=120)
                    print(f"\n  {moment}, {number.name}: ended {time.monotonic() - sent:.3f} s "
                          f"after the signal{' (mid-read)' if mid_read else ''}", end=" ")
                out, err = run.stdout(), run.stderr()
                stands = ("reading" if not frozen.startswith(echo) else
                          "started" if b"stand-in: ready" in frozen else None)
                if expected:
                    self.assertEqual(stands, expected, frozen)
                if expected == "reading":
                    self.assertTrue(mid_read)
                self.assertEqual(status, 128 + number)
                if mid_read or (stands == "reading" and not out):
                    # While it reads, the watchdog ends at once, without a word.
                    self.assertEqual(stands, "reading")
                    self.assertEqual((out, err), (b"", b""))
                elif stands == "reading" or err == told + before_launch % (number, 128 + number):
                    self.assertNotEqual(stands, "started")
                    self.assertEqual(err, told + before_launch % (number, 128 + number))
                    self.assertEqual(out, echo)
                else:
                    self.assertEqual(err, told + jvm_ended % (128 + number))
                    # The stand-in catches them before it says its pid: when
                    # it has, it reports the signal.
                    if b"stand-in: pid" in out or stands == "started":
                        self.assertIn(b"stand-in: signal %d\n" % number, out)

    def test_a_target_that_cannot_start_ends_the_watchdog(self):
        with WatchdogRun(b"PARAMETERS  java\n", java_home=None, prefix=self.UNSHARE) as run:
            self.assertEqual(run.exit_status(), 127)
        self.assertTrue(run.stderr().startswith(NO_TIME + b"jvm-watchdog: Could not run the program. ("))


def dynamically_linked(path):
    """Whether an ELF executable asks for a program interpreter (PT_INTERP)."""
    import struct
    with open(path, "rb") as f:
        header = f.read(64)
        if header[:4] != b"\x7fELF" or header[4] != 2:
            return True
        phoff, = struct.unpack_from("<Q", header, 32)
        phentsize, phnum = struct.unpack_from("<HH", header, 54)
        f.seek(phoff)
        table = f.read(phentsize * phnum)
    return any(struct.unpack_from("<I", table, i * phentsize)[0] == 3 for i in range(phnum))


@posix_only
class ContainerTest(unittest.TestCase):
    """A real container: an image built FROM scratch with the static watchdog
    and the static stand-in, run by podman with runc and a limit of half a
    processor. The watchdog is the container's entrypoint."""

    IMAGE = f"localhost/jvm-watchdog-test:{os.getpid()}"

    @classmethod
    def setUpClass(cls):
        from watchdog_run import STAND_IN_JAVA, WATCHDOG
        if os.geteuid() != 0 or shutil.which("podman") is None or shutil.which("runc") is None:
            raise unittest.SkipTest("this machine cannot run a container (needs root, podman, runc)")
        if dynamically_linked(WATCHDOG) or dynamically_linked(STAND_IN_JAVA):
            raise unittest.SkipTest("this build is not linked statically, so it cannot run in an "
                                    "image that holds nothing else (the sanitizer build)")
        cls.folder = tempfile.mkdtemp(prefix="watchdog-image-")
        # The containers.conf of this machine's set-up: no default ulimits.
        cls.conf = os.path.join(cls.folder, "containers.conf")
        with open(cls.conf, "w") as f:
            f.write("[containers]\ndefault_ulimits = []\n")
        context = os.path.join(cls.folder, "context")
        os.makedirs(os.path.join(context, "jhome", "bin"))
        shutil.copy(WATCHDOG, os.path.join(context, "jvm-watchdog"))
        shutil.copy(STAND_IN_JAVA, os.path.join(context, "jhome", "bin", "java"))
        with open(os.path.join(context, "config.dat"), "w") as f:
            f.write("CPU 101\nSCOPE container\nPARAMETERS  java\n")
        with open(os.path.join(context, "Containerfile"), "w") as f:
            f.write("FROM scratch\nCOPY jvm-watchdog /jvm-watchdog\nCOPY jhome /jhome\n"
                    "COPY config.dat /config.dat\nENV JAVA_HOME=/jhome\n"
                    'ENTRYPOINT ["/jvm-watchdog"]\n')
        built = cls.podman("build", "-q", "-t", cls.IMAGE, context)
        if built.returncode != 0:
            raise AssertionError(built.stderr.decode(errors="replace"))

    @classmethod
    def tearDownClass(cls):
        cls.podman("rmi", "-f", cls.IMAGE)
        shutil.rmtree(cls.folder, ignore_errors=True)

    @classmethod
    def podman(cls, *args, **kwargs):
        return subprocess.run(["podman", "--runtime", "runc", "--cgroup-manager", "cgroupfs",
                               *args], env=dict(os.environ, CONTAINERS_CONF=cls.conf),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kwargs)

    def run_container(self, name, spinners, parent, options=(), args=()):
        """Runs the image in a container under the control group `parent`,
        with more of podman's `options` and the watchdog's `args`."""
        out_path = os.path.join(self.folder, name + ".out")
        with open(out_path, "wb") as out:
            process = subprocess.Popen(
                ["podman", "--runtime", "runc", "--cgroup-manager", "cgroupfs", "run", "--rm",
                 "--name", name, "--cpus", "0.5", "--cgroup-parent", parent,
                 "-e", f"STAND_IN_SPINNERS={spinners}", *options, self.IMAGE, *args],
                env=dict(os.environ, CONTAINERS_CONF=self.conf),
                stdout=out, stderr=subprocess.PIPE, start_new_session=True)
        return process, out_path

    def wait_for_samples(self, path, count, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            with open(path, "rb") as f:
                out = f.read()
            if len(samples(out)) >= count:
                return out
            time.sleep(0.1)
        raise AssertionError(f"too few samples:\n{out.decode(errors='replace')}")

    def test_container_scope_against_the_containers_limit_and_a_quick_stop(self):
        cores = os.cpu_count() or 1
        for spinners, outside, low, high in ((2, 0, 85, 110), (0, cores, 0, 10)):
            with self.subTest(spinners=spinners, outside=outside):
                name = f"jvm-watchdog-test-{os.getpid()}-{spinners}"
                burners = [subprocess.Popen(["sha1sum", "/dev/zero"], start_new_session=True)
                           for _ in range(outside)]
                try:
                    # The container's parent group comes first on a busy
                    # machine, so the container gets its half a processor.
                    with control_group() as parent:
                        process, out_path = self.run_container(name, spinners, parent.path)
                        try:
                            out = self.wait_for_samples(out_path, 16)
                            # A stop is a SIGTERM to the watchdog, which passes
                            # it on: no waiting for the kill timeout.
                            begin = time.monotonic()
                            self.podman("stop", "-t", "60", name)
                            stopped = time.monotonic() - begin
                        finally:
                            self.podman("rm", "-f", "-t", "0", name)
                            status = process.wait(30)
                finally:
                    for burner in burners:
                        burner.kill()
                        burner.wait()
                self.assertIn(b"SCOPE      = container \n\n\n", out)
                for figure in samples(out)[-3:]:
                    self.assertGreaterEqual(figure, low, out)
                    self.assertLessEqual(figure, high, out)
                self.assertLess(stopped, 30)
                self.assertEqual(status, 143)
                self.assertIn(b"jvm-watchdog: the JVM has ended with status 143", process.stderr.read())
                process.stderr.close()

    def mounted_config(self, text):
        """A config.dat of the test's own, to be mounted read-only into the
        container as a Kubernetes ConfigMap is."""
        path = os.path.join(self.folder, f"mounted-{self.id().rsplit('.', 1)[-1]}.dat")
        with open(path, "w") as f:
            f.write(text)
        return path

    def test_a_read_only_mounted_config_dat_is_refused_without_an_option(self):
        # The default invocation opens ./config.dat for reading and writing;
        # a read-only mount refuses that even to root. This is also what
        # shows that the mount below is read-only for the watchdog.
        config = self.mounted_config("CPU 50\nPARAMETERS  java\n")
        name = f"jvm-watchdog-test-{os.getpid()}-refused"
        with control_group() as parent:
            process, out_path = self.run_container(
                name, 0, parent.path, options=("-v", f"{config}:/config.dat:ro"))
            try:
                status = process.wait(60)
            finally:
                self.podman("rm", "-f", "-t", "0", name)
                if process.poll() is None:
                    os.killpg(process.pid, signal.SIGKILL)
                    process.wait()
                with process.stderr:
                    err = process.stderr.read()
        with open(out_path, "rb") as f:
            self.assertEqual(f.read(), b"")
        self.assertEqual(status, 1)
        self.assertEqual(err, b"jvm-watchdog: Could not open config.dat file.\n")

    def test_settings_from_a_read_only_mount_through_the_config_option(self):
        # As examples/container/deployment.yaml mounts its ConfigMap: the
        # settings file read-only at /etc/jvm-watchdog/config.dat, named by -c
        # (the image's own /config.dat says CPU 101 and no SAMPLES).
        config = self.mounted_config("SCOPE container\nCPU 50\nSAMPLES high\nPARAMETERS  java\n")
        name = f"jvm-watchdog-test-{os.getpid()}-mounted"
        with control_group() as parent:
            process, out_path = self.run_container(
                name, 2, parent.path,
                options=("-v", f"{config}:/etc/jvm-watchdog/config.dat:ro"),
                args=("-c", "/etc/jvm-watchdog/config.dat"))
            try:
                out = self.wait_for_samples(out_path, 8)
                self.podman("stop", "-t", "60", name)
            finally:
                self.podman("rm", "-f", "-t", "0", name)
                status = process.wait(30)
                with process.stderr:
                    err = process.stderr.read()
        self.assertIn(b"CPU        = 50 \n", out)
        self.assertIn(b"SCOPE      = container \nSAMPLES    = high \n\n\n", out)
        # Two spinners against half a processor: every figure is high, and
        # with SAMPLES high no line below 50 is printed (the first figures,
        # 0 while the first measurements are taken, among them).
        self.assertTrue(all(figure >= 50 for figure in samples(out)), out)
        self.assertEqual(status, 143)
        self.assertIn(b"jvm-watchdog: the JVM has ended with status 143", err)


def to_int(word):
    """The number rules of config.dat: sign and digits up to the first other
    character, clamped to 32 bits."""
    match = re.match(rb"[+-]?\d*", word).group(0)
    value = int(match) if match.strip(b"+-") else 0
    return max(-2**31, min(2**31 - 1, value))


@windows_only
class WindowsTest(unittest.TestCase):
    def test_parameters_are_the_exact_command_line(self):
        config = b"PARAMETERS  java  -Dx=\"a b\"\t'q' \r\nURL http://u\r\n"
        with WatchdogRun(config) as run:
            out = run.wait_for(lambda o: b"stand-in: command line" in o)
        self.assertIn(b"stand-in: command line [java  -Dx=\"a b\"\t'q' \nhttp://u]\n", out)

    def test_failed_launch_goes_on_sampling(self):
        with WatchdogRun(b"TIME 200\nCPU 0\nPARAMETERS  java\n", java_home=None) as run:
            out = run.wait_for_lines(5)
            self.assertTrue(run.running())
        # Every line ends in CR LF, none in a lone line feed.
        self.assertNotIn(b"\n", out.replace(b"\r\n", b""))
        self.assertTrue(out.startswith(b"COMMAND    = (null)/bin/java.exe \r\nPARAMETERS = java\r\n \r\n"
                                       b"CPU        = 0 \r\nTIME       = 200 \r\n\r\n\r\n"), out)

    def test_a_break_that_cannot_be_sent_is_told_once(self):
        # Started without a terminal, Wine gives the watchdog no console, and
        # every console call fails with ERROR_INVALID_ACCESS: the break too.
        # While the stand-in runs every due break fails; the user is told once
        # with the system's reason, and not again when the target has ended.
        note = (b"jvm-watchdog: the break could not be sent, so the JVM prints no thread dump: "
                b"GenerateConsoleCtrlEvent: error 12, Invalid access. Said again only after a "
                b"break has gone out.\r\n")
        for seconds, lines_after_ready in (("30", 12), ("2", 25)):
            with self.subTest(target_runs=seconds):
                with WatchdogRun(b"TIME 200\nCPU 0\nPARAMETERS  java\n",
                                 env={"STAND_IN_SECONDS": seconds}) as run:
                    # A stand-in that has ended is told of once.
                    ended = (b"jvm-watchdog: the JVM has ended with status 0; the watchdog goes "
                             b"on sampling (with LIFETIME jvm in config.dat it would end with the "
                             b"JVM)\r\n" if seconds == "2" else b"")
                    out = run.wait_for(lambda o: b"stand-in: ready" in o and len(
                        samples(o[o.index(b"stand-in: ready"):])) >= lines_after_ready
                        and ended in run.stderr())
                    self.assertTrue(run.running())
                    err = run.stderr()
                # Every sample is high and each one is a due break.
                self.assertGreaterEqual(len(samples(out[out.index(b"stand-in: ready"):])),
                                        lines_after_ready)
                self.assertNotIn(b"stand-in: break", out)
                self.assertEqual(err, note + ended)

    def test_break_attach_warns_and_the_console_break_is_used(self):
        # Attaching on Windows means injecting a thread into the JVM: told
        # once after the echo, and each due break goes out as the console
        # break, which Wine without a console refuses (told as with BREAK
        # signal).
        with WatchdogRun(b"TIME 200\nCPU 0\nPARAMETERS  java\nBREAK attach\n",
                         env={"STAND_IN_SECONDS": "30"}) as run:
            out = run.wait_for(lambda o: b"stand-in: ready" in o and len(
                samples(o[o.index(b"stand-in: ready"):])) >= 3
                and b"the break could not be sent" in run.stderr())
            err = run.stderr()
        self.assertIn(b"TIME       = 200 \r\nBREAK      = attach \r\n\r\n\r\n", out)
        self.assertTrue(err.startswith(
            b"jvm-watchdog: BREAK attach is not used: on Windows asking a JVM for its threads "
            b"through its attach mechanism means injecting a thread into it; the console break is "
            b"sent instead, as with BREAK signal\r\n"
            b"jvm-watchdog: the break could not be sent, so the JVM prints no thread dump: "
            b"GenerateConsoleCtrlEvent: error 12, Invalid access."), err)
        self.assertEqual(err.count(b"BREAK attach"), 1)

    def test_a_cr_in_the_parameters_is_written_as_it_stands(self):
        # A lone CR stays a lone CR; a CR before the line feed gives CR CR LF.
        with WatchdogRun(b"PARAMETERS  a\rb\r\r\nURL u\n", java_home=None) as run:
            out = run.wait_for_lines(1)
        self.assertIn(b"PARAMETERS = a\rb\r\r\nu \r\n", out)


if __name__ == "__main__":
    unittest.main()
