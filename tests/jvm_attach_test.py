"""End to end with real Java virtual machines and BREAK attach: the watchdog
asks each dump through the JVM's attach socket, and the dump comes back to it,
never into the JVM's own output. Runs on Debian's JDK and, where the machine
has one under /usr/lib/jvm, on a newer JDK too."""

import os
import re
import shutil
import signal
import subprocess
import tempfile
import unittest

from jvm_test import DumpTargetJvms, OnOneJdk, on_each_jdk
from watchdog_run import WatchdogRun, alive, read, wait_until

STACKS = rb"Stacks of the busiest threads, from (threaddump-\S+\.txt):\n"
SAVED = rb"Thread dump of process (\d+) saved: dumps/(threaddump-\S+\.txt)\n"
ASKED = (b"# Asked for through the JVM's attach socket (BREAK attach): the JVM printed nothing "
         b"on its output.\n")


def triggers(pid, *folders):
    """The attach triggers of JVM `pid` (.attach_pid<pid>) in `folders` and
    in /tmp."""
    return [path for folder in (*folders, "/tmp")
            if os.path.exists(path := os.path.join(folder, f".attach_pid{pid}"))]


class JvmAttachCases(OnOneJdk, DumpTargetJvms):
    """The cases, run on the JDK in `home`."""

    classes_prefix = "watchdog-jvm-attach-classes-"

    def folder(self):
        folder = tempfile.mkdtemp(prefix="watchdog-jvm-attach-")
        os.chmod(folder, 0o755)
        self.addCleanup(shutil.rmtree, folder, True)
        return folder

    def watch(self, pid, keys):
        return WatchdogRun(b"CPU 0\nTIME 1000\nBREAK attach\n" + keys, java_home=None,
                           arguments=["--pid", str(pid)])

    def test_started_with_dumps_the_file_holds_the_dump_and_the_output_none(self):
        config = (f"TIME 1000\nCPU 0\nPARAMETERS  java -Xmx64m -cp {self.classes} DumpTarget\n"
                  "THREADS 3\nDUMPS dumps\nBREAK attach\n")
        with WatchdogRun(config, java_home=self.home) as run:
            out = run.wait_for(lambda o: len(re.findall(STACKS, o)) >= 3, 120)
            pid = int(re.search(rb"dump-target: pid (\d+)", out).group(1))
            # The third: by then the JVM's start-up work (compilers) is over.
            name = re.findall(STACKS, out)[2].decode()
            with open(os.path.join(run.folder, "dumps", name), "rb") as f:
                saved = f.read()
            self.assertTrue(run.running(), run.stderr())
            err = run.stderr()
            # Stopped, the watchdog leaves no trigger behind (the JVM's
            # working folder is the watchdog's).
            run.process.send_signal(signal.SIGTERM)
            run.exit_status(60)
            self.assertEqual(triggers(pid, run.folder), [])
        self.assertEqual(err, b"")
        self.assertRegex(name, rf"^threaddump-\d{{8}}-\d{{6}}\.\d{{3}}-{pid}\.txt$")
        self.assertIn(b"Thread dump of process %d saved: dumps/%s\n" % (pid, name.encode()), out)
        self.assertTrue(saved.startswith(b"# Thread dump of process %d, saved by jvm-watchdog\n"
                                         % pid), saved[:300])
        self.assertRegex(saved, rb"\n# Break \d+ of this run: CPU System \d+ % at or above 0 % "
                                rb"for 1000 ms \(SCOPE machine\)\n" + re.escape(ASKED) +
                                rb"# Busiest threads of process %d " % pid)
        start = re.search(rb"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\nFull thread dump ", saved, re.M)
        self.assertIsNotNone(start, saved[:2000])
        dump = saved[start.start():]
        # The whole dump as the socket gives it: no heap summary, its end the
        # JNI line.
        self.assertRegex(dump, rb"\nJNI global refs: [^\n]*\n\n?$")
        for thread in (b"watchdog-e2e-busy", b"watchdog-e2e-sleeper", b"watchdog-e2e-waiter"):
            self.assertIn(b'\n"' + thread + b'" #', dump)
        # The JVM's output, which the watchdog relays, holds no dump.
        self.assertNotIn(b"Full thread dump", out)
        self.assertNotIn(b"JNI global refs", out)
        # The line that names the file, then the stacks: the busy thread on
        # top, in its method.
        block = out[out.index(b"Stacks of the busiest threads, from " + name.encode()):]
        self.assertLess(out.index(b"saved: dumps/" + name.encode()), out.index(block))
        top = re.match(rb"[^\n]*\n\n +([\d.]+)% of one processor:\n(\"[^\n]*)\n(.*?)\n\n", block,
                       re.S)
        self.assertIsNotNone(top, block[:2000])
        self.assertTrue(top.group(2).startswith(b'"watchdog-e2e-busy" #'), top.group(2))
        self.assertIn(b"\tat DumpTarget.spin(DumpTarget.java:", top.group(3))

    def test_by_pid_the_dumps_are_saved_whatever_the_output_is(self):
        for output in ("a pipe", "/dev/null", "a file"):
            with self.subTest(output=output):
                folder = self.folder()
                if output == "a pipe":
                    jvm, received = self.start_jvm_on_a_pipe(folder)
                elif output == "a file":
                    # The follower reads it while a request is on its way.
                    log = os.path.join(folder, "nohup.out")
                    with open(log, "wb") as out:
                        jvm = self.start_jvm(out, folder)
                    wait_until(lambda: b"dump-target: pid" in read(log), "the JVM's start", 90)
                else:
                    jvm = self.start_jvm(subprocess.DEVNULL, folder)
                    # Its main thread's name is set once the JVM runs.
                    wait_until(lambda: os.path.exists(f"/proc/{jvm.pid}/task") and len(
                        os.listdir(f"/proc/{jvm.pid}/task")) > 8, "the JVM's start", 90)
                with self.watch(jvm.pid, b"DUMPS dumps\n") as run:
                    out = run.wait_for(lambda o: len(re.findall(SAVED, o)) >= 2, 120)
                    name = re.findall(SAVED, out)[1][1].decode()
                    with open(os.path.join(run.folder, "dumps", name), "rb") as f:
                        saved = f.read()
                    self.assertTrue(run.running(), run.stderr())
                self.assertEqual(run.stderr(), b"")
                self.assertIn(ASKED, saved)
                self.assertIn(b'\n"watchdog-e2e-busy" #', saved)
                if output == "a pipe":
                    self.assertNotIn(b"Full thread dump", bytes(received))
                if output == "a file":
                    self.assertNotIn(b"Full thread dump", read(log))
                self.assertEqual(triggers(jvm.pid, folder), [])
                self.assertTrue(alive(jvm.pid))

    def test_check_by_pid_reports_the_attach_socket(self):
        # --check with BREAK attach looks at the JVM's socket or trigger
        # folder, not its output: /dev/null is fine.
        folder = self.folder()
        jvm = self.start_jvm(subprocess.DEVNULL, folder)
        wait_until(lambda: os.path.exists(f"/proc/{jvm.pid}/task") and len(
            os.listdir(f"/proc/{jvm.pid}/task")) > 8, "the JVM's start", 90)
        with WatchdogRun(b"CPU 0\nTIME 1000\nDUMPS dumps\nBREAK attach\n", java_home=None,
                         arguments=["--pid", str(jvm.pid), "--check"]) as run:
            self.assertEqual(run.exit_status(60), 0, run.stderr())
        self.assertTrue(run.final[0].endswith(b"./config.dat: the settings are ready\n"))
        self.assertRegex(run.final[1], rb"\A(jvm-watchdog: BREAK attach: [^\n]+\n)+\Z")
        self.assertEqual(triggers(jvm.pid, folder), [])

    def test_a_stop_during_the_wait_for_the_socket_leaves_no_trigger(self):
        # A JVM held stopped never starts its listener: the request waits for
        # the socket, its trigger in place, and the watchdog is stopped then.
        folder = self.folder()
        jvm = self.start_jvm(subprocess.DEVNULL, folder)
        wait_until(lambda: os.path.exists(f"/proc/{jvm.pid}/task") and len(
            os.listdir(f"/proc/{jvm.pid}/task")) > 8, "the JVM's start", 90)
        os.kill(jvm.pid, signal.SIGSTOP)
        with WatchdogRun(b"CPU 0\nTIME 200\nBREAK attach\n", java_home=None,
                         arguments=["--pid", str(jvm.pid)]) as run:
            # The control: the trigger is there while the request waits.
            wait_until(lambda: triggers(jvm.pid, folder), "the trigger", 60)
            run.process.send_signal(signal.SIGTERM)
            self.assertEqual(run.exit_status(60), -signal.SIGTERM)
            self.assertEqual(triggers(jvm.pid, folder), [])
        os.kill(jvm.pid, signal.SIGCONT)


    def started(self, options, keys=b"DUMPS dumps\n"):
        config = (f"TIME 1000\nCPU 0\nPARAMETERS  java -Xmx64m {options} -cp {self.classes} "
                  f"DumpTarget\nBREAK attach\n").encode() + keys
        return WatchdogRun(config, java_home=self.home)

    def test_attach_disabled_is_told_once_and_the_dumps_come_by_the_signal(self):
        # Named on its command line, the client sees it before any request;
        # from an argument file, only the dump the JVM prints on its output
        # after the request's SIGQUIT shows it.
        folder = self.folder()
        argfile = os.path.join(folder, "options")
        with open(argfile, "w") as f:
            f.write("-XX:+DisableAttachMechanism\n")
        cases = [("command line", "-XX:+DisableAttachMechanism",
                  rb"jvm-watchdog: BREAK attach: process %d cannot be asked for its thread dumps "
                  rb"through its attach socket \(process %d takes no attach requests: [^\n]*\): "
                  rb"the break \(SIGQUIT\) is sent instead from now on\n"),
                 ("argument file", "@" + argfile,
                  rb"jvm-watchdog: BREAK attach: process %d answered the request's SIGQUIT with a "
                  rb"thread dump on its output, so it takes no attach requests "
                  rb"\(-XX:\+DisableAttachMechanism\): the break \(SIGQUIT\) is sent instead from "
                  rb"now on\n")]
        for name, options, note in cases:
            with self.subTest(name):
                with self.started(options) as run:
                    out = run.wait_for(lambda o: len(re.findall(
                        rb"JNI global refs.*\n(?:.*\n)*?Heap", o)) >= 2, 120)
                    pid = int(re.search(rb"dump-target: pid (\d+)", out).group(1))
                    dumps = os.path.join(run.folder, "dumps")
                    # The files saved (not the one being written, under its
                    # temporary name).
                    def saved_files():
                        return sorted(name for name in os.listdir(dumps)
                                      if name.startswith("threaddump-"))
                    wait_until(lambda: len(saved_files()) >= 2, "two files", 60)
                    files = saved_files()
                    saved = [read(os.path.join(dumps, f)) for f in files]
                    err = run.stderr()
                    self.assertTrue(run.running(), err)
                    self.assertEqual(triggers(pid, run.folder), [])
                self.assertRegex(err, rb"\A" + note.replace(rb"%d", str(pid).encode()) + rb"\Z")
                # Each saved as a signal's dump: with its heap summary, and
                # the first is the first break's.
                self.assertIn(b"\n# Break 1 of this run:", saved[0],
                              [text[:300] for text in saved])
                for text in saved:
                    self.assertNotIn(ASKED, text)
                    self.assertRegex(text, rb"\nJNI global refs: .*\n\nHeap\n")

    def test_xrs_dumps_come_without_any_signal(self):
        # -Xrs: no SIGQUIT handler, so one SIGQUIT would end the JVM; its
        # listener is up from the start. (The control, BREAK signal's note
        # that no break is sent, is jvm_test's.)
        with self.started("-Xrs") as run:
            out = run.wait_for(lambda o: len(re.findall(SAVED, o)) >= 2, 120)
            pid = int(re.search(rb"dump-target: pid (\d+)", out).group(1))
            name = re.findall(SAVED, out)[1][1].decode()
            saved = read(os.path.join(run.folder, "dumps", name))
            self.assertTrue(alive(pid))
            self.assertTrue(run.running(), run.stderr())
            self.assertEqual(run.stderr(), b"")
        self.assertIn(ASKED, saved)
        self.assertIn(b'\n"watchdog-e2e-busy" #', saved)
        self.assertNotIn(b"Full thread dump", out)


DebianJdkAttachTest, NewerJdkAttachTest = on_each_jdk(JvmAttachCases, "DebianJdkAttachTest",
                                                      "NewerJdkAttachTest")


if __name__ == "__main__":
    unittest.main()
