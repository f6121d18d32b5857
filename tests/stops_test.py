"""Black-box tests of the edges of stopping and of the standard streams (POSIX):
a stop always stops, whatever the watchdog is reading or writing; a second
stop of the same kind forces the end; closed standard descriptors take no
file's place; an output that takes nothing for now loses nothing while the JVM
runs. Each prints how long what it waits for took; the deadlines are generous
for a loaded machine, far beyond the bounds the watchdog keeps."""

import os
import re
import signal
import subprocess
import tempfile
import threading
import time
import unittest

import blackbox_test
from dumps_test import DumpsRun, after_echo, config, relayed
from watchdog_run import (STAND_IN_JAVA, WINDOWS, WatchdogRun, alive, has_open, read,
                          read_position, slow_config)

SAMPLE_LINE = re.compile(rb"CPU System  : \d+% \n")
# Far beyond the second within which a stop ends a watchdog that reads its
# settings, and the 5 s it waits for an output that takes nothing once it is
# ending: the deadlines only keep a broken watchdog from hanging the test.
DEADLINE = 30


def caught_and_sleeping(pid, number):
    """Whether process `pid` catches signal `number` and sleeps (in the call
    that waits for what it reads)."""
    try:
        with open(f"/proc/{pid}/status") as f:
            status = dict(line.split(":", 1) for line in f.read().splitlines() if ":" in line)
    except OSError:
        return False
    return (int(status["SigCgt"], 16) >> (number - 1)) & 1 == 1 and status["State"].split()[0] == "S"


def pending(pid, number):
    """Whether signal `number` waits to be delivered to process `pid`: two of
    a kind that wait at once are delivered as one."""
    try:
        with open(f"/proc/{pid}/status") as f:
            status = dict(line.split(":", 1) for line in f.read().splitlines() if ":" in line)
    except OSError:
        return False
    return ((int(status["SigPnd"], 16) | int(status["ShdPnd"], 16)) >> (number - 1)) & 1 == 1


def wait_until(predicate, what, timeout=DEADLINE):
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.01)


def ended_within(test, run, what, since="the signal"):
    """Waits for the watchdog's end; prints how long it took from now."""
    sent = time.monotonic()
    try:
        status = run.exit_status(timeout=DEADLINE)
    except subprocess.TimeoutExpired:
        test.fail(f"{what}: still running {DEADLINE} s after {since}")
    print(f"\n  {what}: ended {time.monotonic() - sent:.3f} s after {since}", end=" ")
    return status


def standard_descriptors(pid):
    """What descriptors 0, 1 and 2 of process `pid` are: paths, or "closed"."""
    found = []
    for n in (0, 1, 2):
        try:
            found.append(os.readlink(f"/proc/{pid}/fd/{n}"))
        except FileNotFoundError:
            found.append("closed")
    return found


def stand_in_pid(text):
    return int(re.search(rb"stand-in: pid (\d+)", text).group(1))


class Reader:
    """Reads a pipe's end slowly in a thread of its own: `size` bytes, then a
    pause of `pause` seconds, until the pipe's end or stop()."""

    def __init__(self, fd, size, pause):
        self.fd, self.size, self.pause = fd, size, pause
        self.data = bytearray()
        self.stopped = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.stopped.is_set():
            piece = os.read(self.fd, self.size)
            if not piece:
                return
            self.data += piece
            time.sleep(self.pause)

    def finish(self):
        self.thread.join(DEADLINE)
        return bytes(self.data)


@unittest.skipIf(WINDOWS, "POSIX stop signals and descriptors")
class StopWhileReadingTest(unittest.TestCase):
    def source(self, kind):
        """A settings file that reads for ever or for long: its path."""
        folder = self.enterContext(tempfile.TemporaryDirectory())
        path = os.path.join(folder, "settings")
        if kind == "a FIFO with no writer":
            os.mkfifo(path)
        elif kind == "a FIFO written without end":
            os.mkfifo(path)
            # Held open for writing by the test, fed by `yes`, ended by id.
            end = os.open(path, os.O_RDWR)
            writer = subprocess.Popen(["yes", "# a comment, not a key"], stdout=end,
                                      stderr=subprocess.DEVNULL)
            os.close(end)
            self.addCleanup(writer.wait)
            self.addCleanup(writer.kill)
        else:
            return slow_config(self, b"CPU 101\nPARAMETERS  java\n")
        return path

    def test_a_stop_while_the_settings_are_read_ends_the_watchdog_at_once(self):
        # Before: a FIFO with no writer, or one written without end, kept a
        # stop waiting for ever (SA_RESTART restarted the read); now it ends
        # by the signal, and as a namespace's first process with 128 + it.
        kinds = ("a FIFO with no writer", "a FIFO written without end", "a file of 200 MB")
        cases = [(kind, number, False) for kind in kinds
                 for number in (signal.SIGTERM, signal.SIGINT)]
        can_unshare = os.geteuid() == 0 and subprocess.run(
            ["which", "unshare"], stdout=subprocess.DEVNULL).returncode == 0
        if can_unshare:
            cases += [(kind, signal.SIGTERM, True) for kind in kinds]
        for kind, number, init in cases:
            with self.subTest(kind=kind, signal=number.name, init=init):
                path = self.source(kind)
                run = WatchdogRun(b"LIFETIME jvm\n", arguments=["-c", path],
                                  prefix=blackbox_test.InitTest.UNSHARE if init else ())
                with run:
                    watchdog = blackbox_test.InitTest.watchdog_pid(self, run) if init else run.process.pid
                    if kind == "a FIFO with no writer":
                        wait_until(lambda: caught_and_sleeping(watchdog, number),
                                   "the watchdog waiting on the FIFO")
                    elif kind == "a FIFO written without end":
                        wait_until(lambda: has_open(watchdog, path), "the watchdog reading")
                    else:
                        wait_until(lambda: (read_position(watchdog, path) or 0) > 0,
                                   "the watchdog reading")
                    os.kill(watchdog, number)
                    status = ended_within(self, run, f"{kind}, {number.name}, "
                                                     f"{'first process' if init else 'alone'}")
                self.assertEqual(status, 128 + number if init else -number)
                self.assertEqual(run.stdout(), b"")
                self.assertEqual(run.stderr(), b"")

    def test_a_device_is_refused_and_a_fifo_is_read(self):
        with WatchdogRun(None, arguments=["-c", "/dev/zero"]) as run:
            status = ended_within(self, run, "/dev/zero", "its start")
        self.assertEqual(status, 1)
        self.assertEqual(run.stderr(), b"jvm-watchdog: the settings cannot be read: /dev/zero: a "
                                       b"device, not a file of settings\n")
        self.assertEqual(run.stdout(), b"")
        # The control: a FIFO with a writer is read as a file is.
        folder = self.enterContext(tempfile.TemporaryDirectory())
        fifo = os.path.join(folder, "settings")
        os.mkfifo(fifo)
        with WatchdogRun(None, arguments=["-c", fifo]) as run:
            with open(fifo, "wb") as writer:
                writer.write(b"CPU 101\nTIME 400\nPARAMETERS  java\n")
            out = run.wait_for_lines(2)
        self.assertTrue(out.startswith(b"COMMAND    = jhome/bin/java \nPARAMETERS = java\n \n"
                                       b"CPU        = 101 \nTIME       = 400 \n\n\n"), out)


def ignoring_launcher(folder):
    """A launcher that ignores SIGTERM, SIGINT and SIGHUP, then runs the
    stand-in (which keeps them ignored): a JVM that a first stop does not
    end."""
    path = os.path.join(folder, "ignoring-java")
    with open(path, "w") as f:
        f.write(f"#!/bin/sh\ntrap '' TERM INT HUP\nexec '{STAND_IN_JAVA}' \"$@\"\n")
    os.chmod(path, 0o755)
    return path


@unittest.skipIf(WINDOWS, "POSIX stop signals and descriptors")
class SecondStopTest(unittest.TestCase):
    def test_a_second_stop_of_the_same_kind_kills_the_jvms_group_and_ends_with_137(self):
        folder = self.enterContext(tempfile.TemporaryDirectory())
        launcher = ignoring_launcher(folder)
        cases = [("LIFETIME jvm", b"LIFETIME jvm\n", False, False),
                 ("DUMPS", b"DUMPS dumps\n", False, False),
                 ("DUMPS, its output taking nothing", b"DUMPS dumps\n", False, True)]
        if os.geteuid() == 0:
            cases.append(("first process", b"", True, False))
        for name, key, init, stalled in cases:
            with self.subTest(name):
                run = WatchdogRun(b"CPU 101\nPARAMETERS  java\n" + key, launcher=launcher,
                                  env={"STAND_IN_LOG": "stand-in.log", "STAND_IN_SECONDS": "120"},
                                  prefix=blackbox_test.InitTest.UNSHARE if init else ())
                log = os.path.join(run.folder, "stand-in.log")
                if stalled:
                    # A pipe nobody reads, filled by 1 MB of the JVM's.
                    read_end, write_end = os.pipe()
                    self.addCleanup(os.close, read_end)
                    run.stdout_target = write_end
                    run.env["STAND_IN_WRITE"] = "data"
                    with open(os.path.join(run.folder, "data"), "wb") as f:
                        f.write(b"the JVM writes on\n" * 60000)
                with run:
                    if stalled:
                        os.close(write_end)
                    watchdog = blackbox_test.InitTest.watchdog_pid(self, run) if init else run.process.pid
                    wait_until(lambda: b"stand-in: ready" in read(log), "the stand-in")
                    jvm = stand_in_pid(read(log))
                    os.kill(watchdog, signal.SIGINT)
                    wait_until(lambda: not pending(watchdog, signal.SIGINT), "the first SIGINT")
                    if not stalled:
                        # The JVM runs on, and so does the watchdog, through a
                        # SIGTERM too (another kind).
                        told = len(SAMPLE_LINE.findall(run.stdout()))
                        run.wait_for(lambda o: len(SAMPLE_LINE.findall(o)) >= told + 3, DEADLINE)
                        os.kill(watchdog, signal.SIGTERM)
                        wait_until(lambda: not pending(watchdog, signal.SIGTERM), "the SIGTERM")
                        told = len(SAMPLE_LINE.findall(run.stdout()))
                        run.wait_for(lambda o: len(SAMPLE_LINE.findall(o)) >= told + 3, DEADLINE)
                        self.assertTrue(run.running())
                    os.kill(watchdog, signal.SIGINT)
                    status = ended_within(self, run, f"second SIGINT, {name}")
                    if not init:
                        wait_until(lambda: not alive(jvm), "the JVM's end")
                self.assertEqual(status, 137)
                err = run.stderr()
                if not init:
                    self.assertTrue(err.endswith(
                        b"jvm-watchdog: a second signal 2: the JVM's process group %d is killed "
                        b"(SIGKILL), and the watchdog ends with status 137\n" % jvm), err)


@unittest.skipIf(WINDOWS, "POSIX stop signals and descriptors")
class OutputThatTakesNothingTest(unittest.TestCase):
    NOTE = re.compile(rb"jvm-watchdog: the standard output took nothing for 5 s as the watchdog "
                      rb"was ending: (\d+) bytes of it were not delivered\n$")

    def test_an_ending_watchdog_waits_at_most_5_s_for_its_output(self):
        # Its standard output a pipe nobody reads, filled by the JVM's output
        # (DUMPS): once a stop came or the JVM ended, the watchdog ends all
        # the same, and says how much it could not deliver. Before, it
        # stayed in its write for ever.
        data = b"the JVM writes on and on\n" * 4000   # 100 KB: more than the pipe holds
        for how in ("SIGTERM", "the JVM's end"):
            with self.subTest(how):
                run = DumpsRun(config("CPU 101", "PARAMETERS  java", "DUMPS dumps"),
                               env={"STAND_IN_SECONDS": "0" if how == "the JVM's end" else "120"})
                run.env["STAND_IN_WRITE"] = run.write_file("data", data)
                read_end, write_end = os.pipe()
                self.addCleanup(os.close, read_end)
                run.stdout_target = write_end
                with run:
                    os.close(write_end)
                    log = run.wait_for_log(b"stand-in: wrote")
                    if how == "SIGTERM":
                        run.process.send_signal(signal.SIGTERM)
                    else:
                        wait_until(lambda: not alive(stand_in_pid(log)), "the JVM's end")
                    status = ended_within(self, run, how)
                self.assertEqual(status, 143 if how == "SIGTERM" else 0)
                err = run.stderr()
                lost = self.NOTE.search(err)
                self.assertTrue(lost, err)
                self.assertGreater(int(lost.group(1)), 0)
                self.assertIn(b"the JVM has ended with status %d" % status, err)


@unittest.skipIf(WINDOWS, "POSIX stop signals and descriptors")
class ClosedStandardDescriptorTest(unittest.TestCase):
    def test_a_closed_standard_descriptor_takes_no_file_of_the_watchdogs(self):
        # Closed, a descriptor was the first free one: config.dat became the
        # standard error stream (and the warnings were appended to it), or
        # the output, or the JVM's input. Now it is /dev/null from the start.
        settings = b"TMIE 5\nCPU 150\nPARAMETERS  java\n"
        for fd in (0, 1, 2):
            with self.subTest(closed=fd):
                run = WatchdogRun(settings, env={"STAND_IN_LOG": "stand-in.log"})
                run.closed_fds = (fd,)
                log = os.path.join(run.folder, "stand-in.log")
                with run:
                    wait_until(lambda: b"stand-in: ready" in read(log), "the stand-in")
                    jvm = stand_in_pid(read(log))
                    streams = standard_descriptors(jvm)
                    watchdogs = standard_descriptors(run.process.pid)
                    run.stop()
                    with open(os.path.join(run.folder, "config.dat"), "rb") as f:
                        after = f.read()
                given = [os.devnull, run.stdout_path, run.stderr_path]
                given[fd] = os.devnull
                self.assertEqual(after, settings)
                self.assertEqual(streams, given)
                self.assertEqual(watchdogs, given)
                # The control: the warnings and the echo went where they were
                # let go.
                if fd != 2:
                    self.assertIn(b"CPU 150 is above 100%", run.stderr())
                if fd != 1:
                    self.assertIn(b"CPU        = 150 \n", run.stdout())


@unittest.skipIf(WINDOWS, "POSIX stop signals and descriptors")
class NonBlockingOutputTest(unittest.TestCase):
    def nonblocking_pipe(self):
        read_end, write_end = os.pipe()
        os.set_blocking(write_end, False)
        self.addCleanup(os.close, read_end)
        return read_end, write_end

    def test_the_relay_loses_nothing_through_a_nonblocking_pipe_read_slowly(self):
        # 10 MB of numbered lines from the JVM (DUMPS), through a standard
        # output left non-blocking and read slowly: every line arrives whole
        # and in order, and the watchdog's own lines stand whole between
        # them. Before, EAGAIN dropped pieces (1.4 MB of 10 came).
        data = b"".join(b"%08d: the JVM writes on and on\n" % i for i in range(10_000_000 // 35))
        run = DumpsRun(config("CPU 101", "PARAMETERS  java", "DUMPS dumps"),
                       env={"STAND_IN_SECONDS": "0"})
        run.env["STAND_IN_WRITE"] = run.write_file("data", data)
        read_end, write_end = self.nonblocking_pipe()
        run.stdout_target = write_end
        started = time.monotonic()
        with run:
            os.close(write_end)
            reader = Reader(read_end, 16384, 0.002)
            self.assertEqual(run.exit_status(timeout=300), 0)
            out = reader.finish()
        print(f"\n  {len(out)} bytes read in {time.monotonic() - started:.1f} s", end=" ")
        self.assertTrue(out.startswith(b"COMMAND    = jhome/bin/java \n"), out[:200])
        own, _ = relayed(after_echo(out), data)
        self.assertGreater(own, 0)

    def test_the_watchdogs_own_lines_wait_for_a_full_nonblocking_pipe(self):
        # The pipe full before the watchdog starts, then read slowly: the
        # echo and every sample line arrive whole, after what was there.
        read_end, write_end = self.nonblocking_pipe()
        filler = bytearray()
        try:
            while True:
                filler += b"x" * os.write(write_end, b"x" * 4096)
        except BlockingIOError:
            pass
        run = WatchdogRun(b"CPU 101\nTIME 400\nPARAMETERS  java\n",
                          env={"STAND_IN_LOG": "stand-in.log"})
        run.stdout_target = write_end
        with run:
            os.close(write_end)
            reader = Reader(read_end, 4096, 0.05)
            wait_until(lambda: len(SAMPLE_LINE.findall(bytes(reader.data))) >= 10, "10 samples")
            run.process.send_signal(signal.SIGINT)
            self.assertEqual(run.exit_status(timeout=DEADLINE), -signal.SIGINT)
            # The stand-in holds the pipe too.
            run.stop()
            out = reader.finish()
        echo = b"COMMAND    = jhome/bin/java \nPARAMETERS = java\n \nCPU        = 101 \n" \
               b"TIME       = 400 \n\n\n"
        self.assertEqual(out[:len(filler)], bytes(filler))
        self.assertEqual(out[len(filler):len(filler) + len(echo)], echo)
        rest = out[len(filler) + len(echo):]
        self.assertEqual(SAMPLE_LINE.sub(b"", rest), b"", rest)
        self.assertGreaterEqual(len(SAMPLE_LINE.findall(rest)), 10)


if __name__ == "__main__":
    unittest.main()
