"""Black-box tests of the command line's options: the settings read from
another file (-c, --config), read only; --check, which reads and checks the
settings and starts nothing; the strict reading once an option is given, and
the exit statuses. Each runs the built watchdog in a temporary folder and
compares what it prints byte for byte."""

import contextlib
import os
import shutil
import subprocess
import unittest

from watchdog_run import LAUNCHER, WINDOWS, WatchdogRun, session_members, wait_until

posix_only = unittest.skipIf(WINDOWS, "POSIX behaviour")
NOBODY = 65534

HERE = os.path.dirname(os.path.abspath(__file__))
# A thread dump as HotSpot prints it.
FIXTURE = os.path.join(HERE, "..", "src", "dumps", "testdata", "jdk17.txt")

SETTINGS = b"CPU 70\nTIME 600\nPARAMETERS  java Main\n"
# The echo of SETTINGS with the stand-in as JAVA_HOME (the PARAMETERS text
# keeps its line feed, as it always has).
# What --check shows of the DUMPS folder's bound in force (KEEPBYTES).
BOUND = b"DUMPS: the dump files are kept within 1g (KEEPBYTES), the oldest breaks removed first\n"
ECHO = (b"COMMAND    = jhome/bin/" + LAUNCHER.encode()
        + b" \nPARAMETERS = java Main\n \nCPU        = 70 \nTIME       = 600 \n")
SHORT_USAGE = (b"Usage: jvm-watchdog [-c FILE | --config FILE] [--check] [--pid PID | --all]\n"
               b"       jvm-watchdog --help | --version\n")


def lines(text):
    """On Windows the watchdog writes every line feed as CR LF."""
    return text.replace(b"\n", b"\r\n") if WINDOWS else text


# A stand-in that runs longer than any of these tests.
STAYS = {"STAND_IN_SECONDS": "600"}


def watchdog_errors(run):
    """The standard error stream without what Wine says as it makes a new
    prefix for a user."""
    return b"".join(line for line in run.stderr().splitlines(keepends=True)
                    if not line.startswith(b"wine: "))


def write(run, name, data, mode=None):
    path = os.path.join(run.folder, name)
    with open(path, "wb") as out:
        out.write(data)
    if mode is not None:
        os.chmod(path, mode)
    return path


@contextlib.contextmanager
def as_nobody(run):
    """Has `run` start the watchdog as an unprivileged user (as root a file
    without write permission can still be opened for writing, under Wine
    too), in a Wine prefix of that user's own on Windows."""
    if os.geteuid() != 0:
        yield run
        return
    run.user = NOBODY
    wine_home = None
    if WINDOWS:
        wine_home = os.path.join(run.folder, "wine-home")
        os.mkdir(wine_home)
        os.chown(wine_home, NOBODY, NOBODY)
        run.env.update(HOME=wine_home, WINEPREFIX=os.path.join(wine_home, "prefix"))
    try:
        yield run
    finally:
        if wine_home is not None:
            subprocess.run(["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups",
                            "wineserver", "-k"], env=run.env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            shutil.rmtree(wine_home, ignore_errors=True)


class ReadOnlySettingsTest(unittest.TestCase):
    def test_a_read_only_file_is_refused_by_default_and_read_through_c(self):
        # The default invocation opens ./config.dat for update, as it always
        # did: a file it may only read is refused (the positive control).
        run = WatchdogRun(None)
        write(run, "config.dat", SETTINGS, 0o444)
        with as_nobody(run), run:
            self.assertEqual(run.exit_status(), 1)
            self.assertEqual(run.stdout(), b"")
        # Through -c, --config and --config= the same file is read only, and
        # the watchdog runs.
        for arguments in (["-c", "config.dat"], ["--config", "config.dat"],
                          ["--config=config.dat"], ["-c", "ro/settings"]):
            # The stand-in stays (the Windows one would end at once, and its
            # end be told).
            run = WatchdogRun(None, arguments=arguments, env=STAYS)
            os.mkdir(os.path.join(run.folder, "ro"))
            write(run, "config.dat", SETTINGS, 0o444)
            write(run, "ro/settings", SETTINGS, 0o444)
            with as_nobody(run), run:
                out = run.wait_for(lambda o: o.count(b"CPU System  :") >= 1 and b"stand-in" in o,
                                   timeout=60)
                self.assertTrue(out.startswith(lines(ECHO + b"\n\n")), (arguments, out))
                self.assertEqual(watchdog_errors(run), b"", arguments)

    def test_a_file_that_cannot_be_opened_is_told_with_its_path_and_ends_with_1(self):
        if WINDOWS:
            cases = [(["-c", "missing.dat"],
                      b"missing.dat: error 2, File not found"),
                     (["--check", "--config", "a folder"], b"a folder: error 5, Access denied")]
        else:
            cases = [(["-c", "missing.dat"], b"missing.dat: No such file or directory"),
                     (["--check", "--config", "a folder"], b"a folder: Is a directory"),
                     # Without -c, ./config.dat is read through the option.
                     (["--check"], b"./config.dat: No such file or directory")]
        for arguments, why in cases:
            run = WatchdogRun(None, arguments=arguments)
            os.mkdir(os.path.join(run.folder, "a folder"))
            with run:
                self.assertEqual(run.exit_status(), 1, arguments)
                self.assertEqual(run.stdout(), b"", arguments)
                self.assertEqual(run.stderr(),
                                 lines(b"jvm-watchdog: the settings cannot be read: " + why + b"\n"),
                                 arguments)


class CheckTest(unittest.TestCase):
    def check(self, settings, arguments=("--check",), **kwargs):
        """Runs --check to its end: (status, stdout, stderr, the run)."""
        run = WatchdogRun(settings, arguments=list(arguments), **kwargs)
        with run:
            status = run.exit_status()
            if not WINDOWS:
                # Nothing was started: the stand-in, had it been, would still
                # be in the watchdog's session (it runs for 30 s).
                self.assertEqual(session_members(run.process.pid), [])
            return status, run.stdout(), run.stderr(), run

    def test_ready_settings_end_with_0_and_start_nothing(self):
        status, out, err, _ = self.check(SETTINGS)
        self.assertEqual(status, 0)
        self.assertEqual(out, lines(ECHO + b"\n\n./config.dat: the settings are ready\n"))
        self.assertEqual(err, b"")
        # The positive control: the same settings without --check start the
        # stand-in, which says so.
        with WatchdogRun(SETTINGS) as run:
            run.wait_for(lambda o: b"stand-in: " in o, timeout=60)
            if not WINDOWS:
                self.assertNotEqual(session_members(run.process.pid), [run.process.pid])

    def test_a_missing_dumps_folder_is_left_missing_and_a_run_makes_it(self):
        # A check changes nothing: new/dumps could be made, so the settings are
        # ready, and it is still missing after. The positive control: a run
        # with the same settings makes it with its first dump.
        settings = SETTINGS + b"DUMPS new/dumps\n"
        run = WatchdogRun(settings, arguments=["-c", "config.dat", "--check"])
        with run:
            self.assertEqual(run.exit_status(), 0)
            self.assertEqual(run.stdout(), lines(
                ECHO + b"DUMPS      = new/dumps \n\n\n" + BOUND + b"config.dat: the settings are "
                b"ready\n"))
            self.assertEqual(run.stderr(), b"")
            self.assertFalse(os.path.exists(os.path.join(run.folder, "new")))
        # The stand-in prints a dump of its own every second (and after a
        # break, should one go out).
        run = WatchdogRun(settings, env={"STAND_IN_DUMP": "dump.txt", "STAND_IN_DUMP_EVERY": "1",
                                         **STAYS})
        shutil.copy(FIXTURE, os.path.join(run.folder, "dump.txt"))
        with run:
            wait_until(lambda: os.path.isdir(os.path.join(run.folder, "new", "dumps")),
                       "the DUMPS folder made by a run", 60)

    @posix_only
    def test_a_missing_dumps_folder_that_cannot_be_made_is_told_and_left_missing(self):
        # The folder above it closed to this user (root may write in it, so
        # the watchdog runs as nobody), or a file above it.
        cases = [("closed/dumps", b"the DUMPS folder is missing and cannot be made: closed: "
                                  b"Permission denied"),
                 ("s.dat/d/dumps", b"the DUMPS folder cannot be written: s.dat/d/dumps: Not a "
                                   b"directory")]
        for folder, why in cases:
            with self.subTest(folder=folder):
                run = WatchdogRun(SETTINGS + b"DUMPS " + folder.encode() + b"\n",
                                  arguments=["--check"])
                os.mkdir(os.path.join(run.folder, "closed"), 0o555)
                write(run, "s.dat", b"CPU 5\n")
                with as_nobody(run), run:
                    self.assertEqual(run.exit_status(), 1)
                    self.assertEqual(run.stdout(), ECHO + b"DUMPS      = " + folder.encode()
                                     + b" \n\n\n" + BOUND
                                     + b"./config.dat: the settings are not ready\n")
                    self.assertEqual(run.stderr(), b"jvm-watchdog: not ready: " + why + b"\n")
                    self.assertEqual(sorted(os.listdir(os.path.join(run.folder, "closed"))), [])
        # The control: root may make it there, and is told it is ready; the
        # folder is still not made.
        if os.geteuid() == 0:
            run = WatchdogRun(SETTINGS + b"DUMPS closed/dumps\n", arguments=["--check"])
            os.mkdir(os.path.join(run.folder, "closed"), 0o555)
            with run:
                self.assertEqual(run.exit_status(), 0)
                self.assertEqual(run.stderr(), b"")
                self.assertEqual(os.listdir(os.path.join(run.folder, "closed")), [])
            # But not on a read-only file system: the folder above is mounted
            # read-only in a mount namespace of the watchdog's own, which ends
            # with it.
            run = WatchdogRun(SETTINGS + b"DUMPS ro/dumps\n", arguments=["--check"])
            os.mkdir(os.path.join(run.folder, "ro"))
            run.prefix = ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                          'mount --bind ro ro && mount -o remount,bind,ro ro && exec "$@"', "sh"]
            with run:
                self.assertEqual(run.exit_status(), 1)
                self.assertEqual(run.stderr(), b"jvm-watchdog: not ready: the DUMPS folder is "
                                 b"missing and cannot be made: ro: Read-only file system\n")

    def test_the_verdict_counts_every_warning_of_a_long_file(self):
        # A log named by mistake, its first word no key: twenty of its lines
        # are told, then one line that counts the rest; the verdict counts
        # them all.
        log = b"".join(b"2026-12-16 00:00:%02d INFO request %d served\n" % (i % 60, i)
                       for i in range(100000))
        status, out, err, _ = self.check(SETTINGS + log, arguments=("-c", "config.dat", "--check"))
        self.assertEqual(status, 1)
        self.assertEqual(out, lines(ECHO + b"\n\nconfig.dat: the settings are not ready\n"))
        told = b"".join(b"jvm-watchdog: config.dat line %d: \"2026-12-16\" is no key of config.dat "
                        b"and is ignored\n" % line for line in range(4, 24))
        told += (b"jvm-watchdog: config.dat has 99980 more warnings, not shown: 99980 unknown "
                 b"keys\n"
                 b"jvm-watchdog: not ready: config.dat: 100000 warnings above, of settings that do "
                 b"not do what they seem to\n")
        self.assertEqual(err, lines(told))

    def test_each_reason_is_told_and_ends_with_1(self):
        missing = (b"error 3, Path not found" if WINDOWS else b"No such file or directory")
        launcher = "nowhere/bin/" + LAUNCHER
        echo = ECHO.replace(b"jhome", b"nowhere")
        status, out, err, _ = self.check(SETTINGS, java_home="nowhere")
        self.assertEqual(status, 1)
        self.assertEqual(out, lines(echo + b"\n\n./config.dat: the settings are not ready\n"))
        self.assertEqual(err, lines(b"jvm-watchdog: not ready: the launcher cannot be run: "
                                    + launcher.encode() + b": " + missing + b"\n"))

    @posix_only
    def test_a_launcher_that_cannot_be_run_and_an_unwritable_folder(self):
        # A DUMPS folder below a file, and a launcher without permission to
        # run it: both told, in that order, after the reading's warnings.
        run = WatchdogRun(None, arguments=["--check", "--config", "s.dat"])
        write(run, "s.dat", SETTINGS + b"DUMPS s.dat/d\nSCOPE pod\n")
        os.chmod(os.path.join(run.folder, "jhome", "bin", "java"), 0o644)
        with run:
            self.assertEqual(run.exit_status(), 1)
            self.assertEqual(run.stdout(), ECHO + b"SCOPE      = machine \nDUMPS      = s.dat/d \n"
                             b"\n\n" + BOUND + b"s.dat: the settings are not ready\n")
            self.assertEqual(run.stderr(),
                             b"jvm-watchdog: s.dat line 5: SCOPE \"pod\" is none of machine, "
                             b"container, process or thread: machine is used\n"
                             b"jvm-watchdog: not ready: s.dat: 1 warning above, of settings that do "
                             b"not do what they seem to\n"
                             b"jvm-watchdog: not ready: the launcher cannot be run: "
                             b"jhome/bin/java: Permission denied\n"
                             b"jvm-watchdog: not ready: the DUMPS folder cannot be written: "
                             b"s.dat/d: Not a directory\n")

    @posix_only
    def test_a_folder_this_user_may_not_write_in(self):
        run = WatchdogRun(SETTINGS + b"DUMPS dumps\n", arguments=["--check"])
        os.mkdir(os.path.join(run.folder, "dumps"), 0o555)
        with as_nobody(run), run:
            self.assertEqual(run.exit_status(), 1 if os.geteuid() == 0 else 0)
            if os.geteuid() != 0:
                return
            self.assertEqual(run.stdout(), ECHO + b"DUMPS      = dumps \n\n\n" + BOUND +
                             b"./config.dat: the settings are not ready\n")
            # The probe's temporary name has a random part.
            self.assertRegex(run.stderr(), rb"\Ajvm-watchdog: not ready: the DUMPS folder cannot "
                             rb"be written: dumps/\.jvm-watchdog-check\.tmp\.[A-Za-z0-9]{6}\.tmp: "
                             rb"Permission denied\n\Z")


class StrictCommandLineTest(unittest.TestCase):
    def test_usage_errors_end_with_2_before_the_settings_are_read(self):
        cases = [(["--check", "--bogus"], b"unknown option --bogus"),
                 (["-c"], b"-c needs a FILE"),
                 (["--check", "--config"], b"--config needs a FILE"),
                 (["--config="], b"--config= needs a FILE"),
                 (["-c", "a", "-c", "b"], b"-c: the settings file is named more than once"),
                 (["--check", "extra"], b"unexpected argument extra"),
                 (["--check", "--help"], b"unknown option --help")]
        for arguments, what in cases:
            # No config.dat at all: reading it would end with 1.
            with WatchdogRun(None, arguments=arguments) as run:
                self.assertEqual(run.exit_status(), 2, arguments)
                self.assertEqual(run.stdout(), b"", arguments)
                self.assertEqual(run.stderr(), lines(b"jvm-watchdog: " + what + b"\n" + SHORT_USAGE),
                                 arguments)

    def test_a_command_line_without_the_options_is_ignored_as_before(self):
        for arguments in (["foo", "-x"], ["--help", "extra"], ["-cconfig.dat"]):
            with WatchdogRun(SETTINGS, arguments=arguments, env=STAYS) as run:
                out = run.wait_for(lambda o: o.count(b"CPU System  :") >= 1, timeout=60)
                self.assertTrue(out.startswith(lines(ECHO + b"\n\n")), (arguments, out))
                self.assertEqual(run.stderr(), b"", arguments)


if __name__ == "__main__":
    unittest.main()
