"""Black-box tests of --all: the usage errors, the settings it refuses, and
--check --all, which lists the JVMs found now. The JVMs are stand-ins that map
the tests' libjvm.so (STAND_IN_LIBJVM), started by the tests in sessions of
their own and ended by process group; what the watchdog prints is compared
byte for byte where it depends on nothing else the machine runs."""

import contextlib
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from pid_test import SHORT_USAGE, Processes
from watchdog_run import WINDOWS, WatchdogRun, children, control_group, read, wait_until

STAND_IN_JAVA = os.environ.get("STAND_IN_JAVA", "")
STAND_IN_LIBJVM = os.environ.get("STAND_IN_LIBJVM", "")
posix_only = unittest.skipIf(WINDOWS, "--all is Linux's")

SETTINGS = b"CPU 70\nTIME 600\n"
# The echo of SETTINGS without JAVA_HOME, and more keys.
def echo(extra=b""):
    return (b"COMMAND    = (null)/bin/java \nPARAMETERS =  \nCPU        = 70 \nTIME       = 600 \n"
            + extra + b"\n\n")


def run(config, arguments):
    return WatchdogRun(config, java_home=None, arguments=arguments)


class UsageTest(unittest.TestCase):
    def test_pid_with_all_is_a_usage_error_before_the_settings_are_read(self):
        for arguments in (["--all", "--pid", "1"], ["--pid=1", "--check", "--all"]):
            # No config.dat at all: reading it would end with 1.
            with run(None, arguments) as watchdog:
                self.assertEqual(watchdog.exit_status(), 2, arguments)
                self.assertEqual(watchdog.stdout(), b"", arguments)
                self.assertEqual(watchdog.stderr(),
                                 b"jvm-watchdog: --pid and --all cannot be given together: "
                                 b"--all watches every JVM\n" + SHORT_USAGE, arguments)


@posix_only
class AllSettingsTest(unittest.TestCase):
    REFUSAL = (b"SCOPE machine cannot be used with --all: it would break every JVM whenever "
               b"the machine is busy; use SCOPE process, thread or container")

    def test_scope_machine_is_refused_with_status_1(self):
        config = SETTINGS + b"SCOPE machine\n"
        with run(config, ["--all", "--check"]) as watchdog:
            self.assertEqual(watchdog.exit_status(), 1)
            self.assertEqual(watchdog.stdout(), echo(b"SCOPE      = machine \n")
                             + b"./config.dat: the settings are not ready\n")
            self.assertEqual(watchdog.stderr(), b"jvm-watchdog: not ready: " + self.REFUSAL + b"\n")
        with run(config, ["--all"]) as watchdog:
            self.assertEqual(watchdog.exit_status(), 1)
            self.assertEqual(watchdog.stdout(), echo(b"SCOPE      = machine \n"))
            self.assertEqual(watchdog.stderr(), b"jvm-watchdog: " + self.REFUSAL + b"\n")

    def test_jvms_without_all_is_told_as_ignored(self):
        config = SETTINGS + b"JVMS *shop*\nPARAMETERS  java Main\n"
        with WatchdogRun(config, arguments=["--check"]) as watchdog:
            watchdog.exit_status()
            self.assertIn(b"JVMS       = *shop* \n", watchdog.stdout())
            self.assertIn(b"jvm-watchdog: JVMS is used only with --all: it is ignored\n",
                          watchdog.stderr())


@posix_only
class CheckAllTest(unittest.TestCase):
    def setUp(self):
        self.assertTrue(STAND_IN_LIBJVM, "STAND_IN_LIBJVM names the tests' libjvm.so")
        started = Processes(self)
        self.jvm, log = started.stand_in(env={"STAND_IN_LIBJVM": STAND_IN_LIBJVM})
        with open(log, "rb") as f:
            self.assertIn(b"stand-in: mapped ", f.read())
        self.plain, _ = started.stand_in()

    def lines_of(self, pid, told):
        return re.findall(rb"^jvm-watchdog: --all: JVM %d[ :].*$" % pid, told, re.M)

    def test_lists_the_jvm_with_its_scope_and_not_the_plain_process(self):
        with run(SETTINGS, ["--check", "--all"]) as watchdog:
            self.assertEqual(watchdog.exit_status(60), 0, watchdog.stderr())
            # The defaults are not echoed, and no PARAMETERS line is missed.
            self.assertEqual(watchdog.stdout(), echo() + b"./config.dat: the settings are ready\n")
            told = watchdog.stderr()
            self.assertEqual(self.lines_of(self.jvm.pid, told),
                             [b"jvm-watchdog: --all: JVM %d: watched, measured by SCOPE process"
                              % self.jvm.pid], told)
            self.assertEqual(self.lines_of(self.plain.pid, told), [], told)
            # The pause in force, PAUSE not given, first; then every line is
            # of a JVM found (others the machine runs too).
            lines = told.splitlines()
            self.assertEqual(lines[0], self.PAUSE_LINE)
            for line in lines[1:]:
                self.assertTrue(line.startswith(b"jvm-watchdog: --all: JVM "), line)

    PAUSE_LINE = (b"jvm-watchdog: --all: PAUSE 60000, the default with --all: after a break "
                  b"of a JVM, no other break of that JVM for 60 s")

    def test_the_pause_given_is_echoed_and_not_told(self):
        for pause in (b"0", b"5000"):
            with self.subTest(pause=pause):
                config = SETTINGS + b"PAUSE " + pause + b"\n"
                with run(config, ["--check", "--all"]) as watchdog:
                    self.assertEqual(watchdog.exit_status(60), 0, watchdog.stderr())
                    self.assertEqual(watchdog.stdout(),
                                     echo(b"PAUSE      = " + pause + b" \n")
                                     + b"./config.dat: the settings are ready\n")
                    self.assertNotIn(b"PAUSE", watchdog.stderr())

    def test_jvms_leaves_out_what_it_does_not_match(self):
        config = SETTINGS + b"SCOPE thread\nJVMS *no such JVM*\n"
        with run(config, ["-c", "config.dat", "--all", "--check"]) as watchdog:
            self.assertEqual(watchdog.exit_status(60), 0, watchdog.stderr())
            self.assertEqual(watchdog.stdout(),
                             echo(b"SCOPE      = thread \nJVMS       = *no such JVM* \n")
                             + b"config.dat: the settings are ready\n")
            self.assertEqual(self.lines_of(self.jvm.pid, watchdog.stderr()),
                             [b"jvm-watchdog: --all: JVM %d: left out by JVMS" % self.jvm.pid])
        # The control: a pattern of its command line keeps it.
        config = SETTINGS + b"SCOPE thread\nJVMS *stand-in-java*\n"
        with run(config, ["--all", "--check"]) as watchdog:
            self.assertEqual(watchdog.exit_status(60), 0, watchdog.stderr())
            self.assertEqual(self.lines_of(self.jvm.pid, watchdog.stderr()),
                             [b"jvm-watchdog: --all: JVM %d: watched, measured by SCOPE thread"
                              % self.jvm.pid])

    def test_a_jvm_whose_threads_can_never_reach_cpu_is_told(self):
        # The JVM in half a processor's quota: no thread of it reads more
        # than 50 with SCOPE thread. Told; the settings stay ready.
        with control_group(50) as group:
            for procs in group.procs:
                with open(procs, "w") as f:
                    f.write(str(self.jvm.pid))
            told = {}
            for cpu in (90, 50):
                config = b"CPU %d\nTIME 600\nSCOPE thread\n" % cpu
                with run(config, ["--check", "--all"]) as watchdog:
                    self.assertEqual(watchdog.exit_status(60), 0, watchdog.stderr())
                    told[cpu] = self.lines_of(self.jvm.pid, watchdog.stderr())
        watched = b"jvm-watchdog: --all: JVM %d: watched, measured by SCOPE thread" % self.jvm.pid
        self.assertEqual(told[90], [
            watched,
            b"jvm-watchdog: --all: JVM %d: SCOPE thread with CPU 90: the control group of process "
            b"%d may use 0.5 processors, so no thread of it reads more than 50: the rule can never "
            b"fire; set CPU below that" % (self.jvm.pid, self.jvm.pid)])
        # The control: a CPU one thread of it can reach.
        self.assertEqual(told[50], [watched])


@posix_only
class AllOutputTest(unittest.TestCase):
    """What --all prints of JVMs it did not start: its output is the node's
    log, shared by every JVM of the node."""

    def jvm(self, started, main):
        """A stand-in whose main class is `main` and whose output,
        a regular file (returned), gets a dump at every break."""
        name = started.path(f"jvm-{len(main)}-{time.monotonic_ns()}")
        with open(name + ".out", "wb") as out:
            process = started.start(
                [STAND_IN_JAVA, "-cp", "classes", main],
                env={"STAND_IN_SECONDS": "600", "STAND_IN_LOG": name + ".log",
                     "STAND_IN_LIBJVM": STAND_IN_LIBJVM, "STAND_IN_DUMP": "threads"},
                stdout=out)
        wait_until(lambda: b"stand-in: ready\n" in read(name + ".log"), "the stand-in to be ready")
        return process, name + ".out"

    def test_a_dump_that_cannot_be_saved_is_told_once_a_jvm_and_not_printed(self):
        self.assertTrue(STAND_IN_LIBJVM, "STAND_IN_LIBJVM names the tests' libjvm.so")
        started = Processes(self)
        # Its own JVMs alone, by their main classes; one of 120,000 characters.
        mark = f"OutputTest{os.getpid()}x{time.monotonic_ns()}"
        long_main = mark + "L" * (120_000 - len(mark))
        (long_jvm, long_out), (short_jvm, short_out) = (self.jvm(started, long_main),
                                                        self.jvm(started, mark + "S"))
        # A DUMPS "folder" that is a file: no dump can be saved there.
        blocked = started.path("blocked")
        open(blocked, "wb").close()
        config = (f"CPU 0\nTIME 400\nPAUSE 1000\nTHREADS 2\nBREAK signal\nDUMPS {blocked}/dumps\n"
                  f"JVMS *{mark}*\n").encode()
        with run(config, ["--all"]) as watchdog:
            # The control: the dumps came, two to each JVM's output.
            wait_until(lambda: read(long_out).count(b"\nFull thread dump ") >= 2 and
                       read(short_out).count(b"\nFull thread dump ") >= 2, "the dumps", 90)
            told, printed = watchdog.stderr(), watchdog.stdout()
        # The long label: its first 200 bytes and the mark that it was cut.
        long_label = b"%d %s [cut: the label is %d bytes long]" % (
            long_jvm.pid, long_main[:200 - len(str(long_jvm.pid)) - 1].encode(),
            len(str(long_jvm.pid)) + 1 + len(long_main))
        short_label = b"%d %sS" % (short_jvm.pid, mark.encode())
        self.assertIn(b"jvm-watchdog: watching " + long_label + b"\n", told)
        self.assertIn(b"jvm-watchdog: watching " + short_label + b"\n", told)
        why = (re.escape(b": a thread dump could not be saved in the DUMPS folder (%s/dumps: "
                         % blocked.encode()) + rb"[^)]+" +
               re.escape(b"); with --all the dumps are not printed on the standard output "
                         b"either: they are counted (jvm_watchdog_dumps_not_saved_total in "
                         b"METRICS). Said again only after a dump has been saved.") + b"$")
        for label in (long_label, short_label):
            lines = re.findall(rb"^jvm-watchdog: " + re.escape(label) + b": .*could not be saved.*$",
                               told, re.M)
            self.assertEqual(len(lines), 1, told)
            self.assertRegex(lines[0], re.escape(b"jvm-watchdog: " + label) + why)
        # No dump on the output, and no line the watchdog composed is long.
        self.assertNotIn(b"Full thread dump", printed)
        self.assertNotIn(b"Full thread dump", told)
        for line in (printed + told).splitlines():
            self.assertLessEqual(len(line), 4096, line[:300])
        self.assertIn(long_label + b": Busiest threads of process %d" % long_jvm.pid, printed)


@posix_only
@unittest.skipUnless(os.geteuid() == 0, "a PID namespace of the test's own needs root")
class ReusedIdTest(unittest.TestCase):
    """A process --all leaves alone is remembered by its id and start time:
    a JVM that takes its id after it ended, before the next search, is
    watched. In a PID namespace of the test's own (its first process a
    sleep), where ns_last_pid gives the new JVM the id without racing the
    machine."""

    STAND_IN_JAVA = os.environ.get("STAND_IN_JAVA", "")

    def setUp(self):
        self.assertTrue(STAND_IN_LIBJVM, "STAND_IN_LIBJVM names the tests' libjvm.so")
        self.folder = tempfile.mkdtemp(prefix="watchdog-reused-id-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        holder = subprocess.Popen(["unshare", "--pid", "--fork", "--mount-proc", "sleep", "600"],
                                  stdin=subprocess.DEVNULL, start_new_session=True)
        self.addCleanup(self.end, holder)
        first = wait_until(lambda: list(children(holder.pid)), "the namespace's first process", 60)
        # nsenter --mount moves to the target's folder: each command says
        # its own.
        self.enter = ["nsenter", f"--target={first[0]}", "--pid", "--mount"]

    @staticmethod
    def end(process):
        with contextlib.suppress(ProcessLookupError):
            os.killpg(process.pid, signal.SIGKILL)
        process.wait(30)

    def start_jvm(self, word, own_id=None):
        """A stand-in JVM in the namespace, `word` its argument, with id
        `own_id` there where given (ns_last_pid set just before its fork):
        (its process as the host sees it, its log, the file that ends it)."""
        log = os.path.join(self.folder, f"{word}.log")
        until = os.path.join(self.folder, f"{word}.end")
        env = {"STAND_IN_LIBJVM": STAND_IN_LIBJVM, "STAND_IN_SECONDS": "300",
               "STAND_IN_LOG": log, "STAND_IN_UNTIL": until, "PATH": os.environ["PATH"]}
        command = [self.STAND_IN_JAVA, word]
        if own_id is not None:
            # The starter stays its parent and reaps it; the last id given
            # is set just before the fork.
            command = [sys.executable, "-c",
                       "import subprocess, sys\n"
                       "open('/proc/sys/kernel/ns_last_pid', 'w').write(sys.argv[1])\n"
                       "sys.exit(subprocess.call(sys.argv[2:]))",
                       str(own_id - 1), *command]
        starter = subprocess.Popen(self.enter + [f"--wd={self.folder}", "--", *command], env=env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, start_new_session=True)
        self.addCleanup(self.end, starter)
        wait_until(lambda: b"stand-in: ready\n" in read(log), f"the stand-in {word}", 60)
        return starter, log, until

    def test_a_jvm_that_takes_the_id_of_one_left_alone_is_watched(self):
        left, _, left_until = self.start_jvm("other")
        config = SETTINGS + b"JVMS *keep*\n"
        watchdog = WatchdogRun(config, java_home=None, arguments=["--all"])
        watchdog.prefix = self.enter + [f"--wd={watchdog.folder}", "--"]
        with watchdog:
            told = wait_until(lambda: re.search(
                rb"^jvm-watchdog: (\d+) other is not watched: JVMS \*keep\* does not match it$",
                watchdog.stderr(), re.M), "the line of the one left alone", 60)
            own_id = int(told.group(1))
            # It ends (its starter reaps it), and another JVM takes its id.
            open(left_until, "w").close()
            left.wait(60)
            kept, _, _ = self.start_jvm("keep", own_id)
            # nsenter's child is the starter, whose child is the JVM.
            jvm = wait_until(lambda: [pid for starter in children(kept.pid)
                                      for pid in children(starter)], "the new JVM", 60)
            with open(f"/proc/{jvm[0]}/status") as f:
                self.assertRegex(f.read(), rf"\nNSpid:\s+\d+\s+{own_id}\n")
            # Watched at a later search (one each 10 s).
            wait_until(lambda: b"jvm-watchdog: watching %d keep\n" % own_id in watchdog.stderr(),
                       "the new JVM watched", 60)


if __name__ == "__main__":
    unittest.main()
