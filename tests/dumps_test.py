"""Black-box tests of DUMPS and KEEP: the JVM's standard output passes through
the watchdog, every byte and whole lines at a time, and the thread dumps in it
are saved as files. The target is the stand-in, which writes what it is told
to and prints a thread dump in HotSpot's form after each break (on Windows,
where Wine delivers no console break, on a timer)."""

import os
import random
import re
import shutil
import signal
import socket
import tempfile
import time
import unittest

from watchdog_run import WINDOWS, WatchdogRun, control_group, process_state, saved_dumps_breaks

posix_only = unittest.skipIf(WINDOWS, "POSIX behaviour")
windows_only = unittest.skipUnless(WINDOWS, "Windows behaviour")
EOL = b"\r\n" if WINDOWS else b"\n"
# A line of the watchdog's own: a sample, and the one that a line the JVM
# left incomplete makes begin with a line feed of its own.
OWN = re.compile(rb"(" + EOL + rb")?CPU System  : \d+% " + EOL)
DUMP_NAME = re.compile(r"^threaddump-\d{8}-\d{6}\.\d{3}-(\d+)\.txt$")
HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURE = os.path.join(HERE, "..", "src", "dumps", "testdata", "jdk17.txt")


def after_echo(out):
    """What the watchdog printed after its settings' echo."""
    return out[out.index(EOL + EOL + EOL) + 3 * len(EOL):]


def relayed(out, jvm):
    """Takes `out` apart into the JVM's bytes, which must be `jvm` exactly and
    in order, and the watchdog's own lines, each of which must stand at the
    start of a line; returns (own lines, own lines that began with a line
    feed of their own after a JVM line passed on incomplete)."""
    i = j = own = started = 0
    while i < len(out):
        match = OWN.match(out, i)
        if match and not match.group(1) and jvm[j:j + len(match.group(0))] != match.group(0):
            assert i == 0 or out[i - 1:i] == b"\n", (
                f"an own line inside a JVM line at {i}: {out[max(0, i - 40):i + 40]!r}")
            own += 1
            i = match.end()
        elif j < len(jvm) and out[i] == jvm[j]:
            i += 1
            j += 1
        else:
            # Its own line feed: only after a JVM line left incomplete.
            assert match, f"at {i} (JVM byte {j}): {out[i:i + 40]!r} instead of {jvm[j:j + 40]!r}"
            assert i > 0 and out[i - 1:i] != b"\n", f"an extra line feed at {i}"
            own += 1
            started += 1
            i = match.end()
    assert j == len(jvm), f"only {j} of the JVM's {len(jvm)} bytes came"
    return own, started


class DumpsRun(WatchdogRun):
    """A run with DUMPS: the stand-in's own reports go to a log, so that the
    watchdog's standard output holds only what the stand-in was told to write
    and the watchdog's lines."""

    def __init__(self, config, env=None, **kwargs):
        super().__init__(config, env=env, **kwargs)
        self.log = os.path.join(self.folder, "stand-in.log")
        # Relative to the working folder, the watchdog's and the stand-in's:
        # the Windows stand-in takes no POSIX path.
        self.env["STAND_IN_LOG"] = "stand-in.log"
        self.dumps = os.path.join(self.folder, "dumps")

    def write_file(self, name, data):
        """A file in the working folder; its path relative to it."""
        with open(os.path.join(self.folder, name), "wb") as f:
            f.write(data)
        return name

    def log_text(self):
        try:
            with open(self.log, "rb") as f:
                return f.read()
        except FileNotFoundError:
            return b""

    def wait_for_log(self, needle, timeout=30.0):
        deadline = time.monotonic() + timeout
        while needle not in self.log_text():
            if time.monotonic() > deadline:
                raise AssertionError(f"no {needle!r} in the stand-in's log: {self.log_text()!r}\n"
                                     f"stderr: {self.stderr()!r}")
            time.sleep(0.05)
        return self.log_text()

    def dump_files(self):
        try:
            return sorted(os.listdir(self.dumps))
        except FileNotFoundError:
            return []

    def read_dump(self, name):
        with open(os.path.join(self.dumps, name), "rb") as f:
            return f.read()


def config(*lines):
    return ("".join(line + "\n" for line in lines)).encode()


class RelayTest(unittest.TestCase):
    def relay(self, data, env=None):
        """Has the stand-in write `data` and end; returns (run, what it
        printed after the echo)."""
        run = DumpsRun(config("CPU 101", "PARAMETERS  java", "DUMPS dumps"),
                       env={"STAND_IN_SECONDS": "0", **(env or {})})
        run.env["STAND_IN_WRITE"] = run.write_file("data", data)
        with run:
            status = run.exit_status(60)
            self.assertEqual(status, 0, run.stderr())
        return run, after_echo(run.stdout())

    def test_every_byte_passes_as_it_is(self):
        rng = random.Random(17)
        cases = {
            "every byte value, CR LF and lone CRs, no line feed at the end":
                bytes(range(256)) * 4 + b"a\r\nb\rc\n\r\n" + bytes(rng.randrange(256) for _ in range(70000)),
            "a line of 300 KiB": b"x" * (300 * 1024) + b"\nend",
            "text lines": b"".join(b"line %d of the JVM\n" % i for i in range(5000)),
            "nothing": b"",
        }
        for name, data in cases.items():
            with self.subTest(name):
                run, out = self.relay(data)
                relayed(out, data)
                self.assertEqual(run.dump_files(), [])
                self.assertEqual(run.stderr().count(b"the JVM has ended with status 0"), 1)

    def test_the_watchdogs_lines_never_stand_inside_a_jvm_line(self):
        # Lines written in pieces, over some seconds, while the samples go on.
        data = b"".join(b"%04d " % i + b"abcdefghij" * 5 + b"\n" for i in range(160))
        run, out = self.relay(data, {"STAND_IN_WRITE_PIECE": "23", "STAND_IN_WRITE_PAUSE_MS": "15"})
        own, _ = relayed(out, data)
        # The control: samples came while the lines were written, so each
        # had the chance to land inside one.
        first, last = out.index(b"0000 "), out.rindex(b"0159 ")
        self.assertGreaterEqual(len(OWN.findall(out[first:last])), 5, out)

    def test_a_prompt_is_passed_on_and_the_next_line_starts_its_own(self):
        run = DumpsRun(config("CPU 101", "PARAMETERS  java", "DUMPS dumps"),
                       env={"STAND_IN_SECONDS": "30"})
        run.env["STAND_IN_WRITE"] = run.write_file("data", b"Name? ")
        with run:
            run.wait_for(lambda o: re.search(rb"Name\? " + EOL + rb"CPU System", o), 60)
            out = after_echo(run.stdout())
        _, started = relayed(out[:out.rindex(EOL) + len(EOL)], b"Name? ")
        self.assertEqual(started, 1)


def long_lines(tag, count):
    """`count` lines of the JVM's, each whole line up to 64 KiB long (its line
    feed included), each naming its stream and its number."""
    lengths = (65536, 80, 20001, 65535, 9, 40000, 8193, 1200)
    lines = []
    for i in range(count):
        head = b"%s %04d " % (tag, i)
        length = lengths[i % len(lengths)]
        body = bytes(97 + (i + j) % 26 for j in range(max(0, length - len(head) - 1)))
        lines.append(head + body + b"\n")
    return b"".join(lines)


class ErrorRelayTest(unittest.TestCase):
    """With DUMPS the JVM's standard error passes through the watchdog too,
    to the watchdog's standard error, whole lines at a time."""

    def run_lines(self, together):
        out_data, err_data = long_lines(b"out", 96), long_lines(b"err", 96)
        # Lines written in pieces, the two streams taking turns, over some
        # seconds, while the samples go on.
        run = DumpsRun(config("CPU 101", "PARAMETERS  java", "DUMPS dumps"),
                       env={"STAND_IN_SECONDS": "0", "STAND_IN_WRITE_PIECE": "32768",
                            "STAND_IN_WRITE_PAUSE_MS": "8"})
        run.env["STAND_IN_WRITE"] = run.write_file("out", out_data)
        run.env["STAND_IN_WRITE_ERROR"] = run.write_file("err", err_data)
        run.stderr_to_stdout = together
        with run:
            self.assertEqual(run.exit_status(120), 0)
        return out_data, err_data, after_echo(run.stdout()), run.stderr()

    def test_long_lines_on_both_streams_apart_stay_whole_and_in_order(self):
        out_data, err_data, out, err = self.run_lines(together=False)
        relayed(out, out_data)
        first, last = out.index(b"out 0000 "), out.rindex(b"out 0095 ")
        # The control: samples came while the lines were written.
        self.assertGreaterEqual(len(OWN.findall(out[first:last])), 3)
        # The settings' warnings, then the JVM's lines, then the end.
        start = err.index(b"err 0000 ")
        for line in err[:start].splitlines():
            self.assertTrue(line.startswith(b"jvm-watchdog: config.dat "), line)
        self.assertEqual(err[start:], err_data + b"jvm-watchdog: the JVM has ended with status 0; "
                         b"with DUMPS the watchdog, which passes its output on, ends with it" + EOL)

    def test_long_lines_on_both_streams_into_one_file_stay_whole_and_in_order(self):
        out_data, err_data, both, _ = self.run_lines(together=True)
        lines = both.splitlines(keepends=True)
        # Each stream's lines, whole and in order; every other line is the
        # watchdog's own, whole too.
        self.assertEqual(b"".join(line for line in lines if line.startswith(b"out ")), out_data)
        self.assertEqual(b"".join(line for line in lines if line.startswith(b"err ")), err_data)
        others = [line for line in lines if not line.startswith((b"out ", b"err "))]
        for line in others:
            self.assertTrue(OWN.fullmatch(line) or line.startswith(b"jvm-watchdog: the JVM has ended"),
                            line[:100])
        # The control: samples came while the lines were written.
        first, last = both.index(b"out 0000 "), both.rindex(b"err 0095 ")
        self.assertGreaterEqual(len(OWN.findall(both[first:last])), 3)

    @posix_only
    def test_a_dump_on_the_standard_error_is_saved(self):
        # As a JVM run with -XX:+DisplayVMOutputToStderr prints it.
        run = DumpsRun(config("TIME 400", "CPU 0", "PARAMETERS  java", "DUMPS dumps"),
                       env={"STAND_IN_DUMP": "threads", "STAND_IN_DUMP_ON_ERROR": "1"})
        with run:
            run.wait_for_log(b"stand-in: break 1")
            deadline = time.monotonic() + 60
            while not run.dump_files():
                self.assertLess(time.monotonic(), deadline, run.stderr())
                time.sleep(0.05)
            saved = run.read_dump(run.dump_files()[0])
            run.stop()
        self.assertIn(b"# Break 1 of this run", saved)
        dump = saved[saved.index(b"Full thread dump"):]
        self.assertIn(dump, run.final[1])
        self.assertNotIn(b"Full thread dump", run.final[0])


class DumpFilesTest(unittest.TestCase):
    def test_each_dump_is_saved_with_its_header_and_the_stacks_follow(self):
        env = {"STAND_IN_DUMP": "threads", "STAND_IN_SPINNERS": "1", "STAND_IN_IDLERS": "2"}
        if WINDOWS:
            # A dump of its own every second: Wine delivers no break.
            env = {"STAND_IN_DUMP": "dump.txt", "STAND_IN_DUMP_EVERY": "1", "STAND_IN_SECONDS": "60"}
        text = config("TIME 1000", "CPU 0", "THREADS 3", "PARAMETERS  java", "DUMPS dumps", "KEEP 2")
        with control_group(required=False) as group:
            run = DumpsRun(text, env=env, cgroup_procs=group.procs if group else ())
            with open(FIXTURE, "rb") as f:
                run.write_file("dump.txt", f.read())
            with run:
                out = run.wait_for(lambda o: o.count(b"\nHeap\n") >= 3, 60)
                pid = int(re.search(rb"stand-in: pid (\d+)", run.wait_for_log(b"ready")).group(1))
                # The third dump's file comes once it has passed.
                deadline = time.monotonic() + 30
                while len(run.dump_files()) < 2:
                    self.assertLess(time.monotonic(), deadline)
                    time.sleep(0.05)
                run.stop()
                files = run.dump_files()
                saved_files = {name: run.read_dump(name) for name in files}
        # KEEP 2: the newest two, and nothing written under another name left.
        self.assertEqual(len(files), 2, files)
        for name in files:
            self.assertRegex(name, DUMP_NAME, files)
            self.assertEqual(int(DUMP_NAME.match(name).group(1)), pid, name)
            saved = saved_files[name]
            self.assertTrue(saved.startswith(b"# Thread dump of process %d, saved by jvm-watchdog"
                                             % pid + EOL), saved[:200])
            # The host, then the command line the JVM was started with.
            host = rb"[^\r\n]+" if WINDOWS else re.escape(socket.gethostname().encode())
            self.assertRegex(saved[:300], rb"\A[^\n]*\n# Host: " + host + re.escape(EOL) +
                             rb"# Command line: java" + re.escape(EOL) + rb"# Time: ")
            start = re.search(rb"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\r?\nFull thread dump", saved,
                              re.M).start()
            # The watchdog's lines, then the dump; its lines end as its
            # output's do (CR LF on Windows), every one of them.
            self.assertTrue(all(line.startswith(b"# ") for line in saved[:start].splitlines()))
            self.assertTrue(saved[:start].endswith(EOL), saved[:start])
            self.assertEqual(saved[:start].count(b"\n"), saved[:start].count(EOL), saved[:start])
            self.assertEqual(saved[:start].count(b"\r"), saved[:start].count(b"\r\n"), saved[:start])
            dump = saved[start:]
            # The dump as the JVM printed it, also on the output.
            self.assertTrue(dump.endswith(b"  class space    used 25K, committed 128K, reserved "
                                          b"1048576K\n\n"), dump[-200:])
            self.assertIn(dump, run.final[0])
            if not WINDOWS:
                self.assertRegex(saved, rb"# Break \d+ of this run: CPU System \d+ %% at or above 0 "
                                        rb"%% for 1000 ms \(SCOPE machine\)\n# Busiest threads of "
                                        rb"process %d" % pid)
        if WINDOWS:
            return
        # The stacks after each dump: the spinner on top, in its method.
        blocks = re.findall(rb"Stacks of the busiest threads, from (threaddump-\S+\.txt):\n\n"
                            rb" +[\d.]+% of one processor:\n(.*)\n(.*)\n(.*)\n", out)
        self.assertGreaterEqual(len(blocks), 2, out)
        for name, line, state, frame in blocks:
            self.assertTrue(DUMP_NAME.match(name.decode()), name)
            self.assertTrue(line.startswith(b'"spinner-1" #'), line)
            self.assertEqual(frame, b"\tat StandIn.spin(StandIn.java:2)")
        # Each block follows its dump.
        self.assertLess(out.index(b"\nHeap\n"), out.index(b"Stacks of the busiest threads"))

    @posix_only
    def test_a_dump_from_elsewhere_is_saved_with_a_header_that_says_so(self):
        with DumpsRun(config("CPU 101", "PARAMETERS  java", "DUMPS dumps"),
                      env={"STAND_IN_DUMP": "threads"}) as run:
            pid = int(re.search(rb"stand-in: pid (\d+)", run.wait_for_log(b"ready")).group(1))
            os.kill(pid, signal.SIGQUIT)
            run.wait_for(lambda o: b"Heap\n" in o)
            deadline = time.monotonic() + 30
            while not run.dump_files():
                self.assertLess(time.monotonic(), deadline)
                time.sleep(0.05)
            saved = run.read_dump(run.dump_files()[0])
        self.assertIn(b"\n# No break of the watchdog's led to this dump", saved)
        self.assertNotIn(b"Stacks of the busiest threads", run.final[0])

    @posix_only
    def test_a_pools_threads_are_named_in_the_header_and_the_stacks_as_the_dump_names_them(self):
        # Four workers whose names share their first 15 bytes, all the system
        # keeps of a name: "http-nio-8080-exec-1" spins, the others sleep.
        env = {"STAND_IN_DUMP": "threads", "STAND_IN_SPINNERS": "1", "STAND_IN_IDLERS": "3",
               "STAND_IN_THREAD_NAME": "http-nio-8080-exec"}
        text = config("TIME 1000", "CPU 50", "SCOPE thread", "THREADS 5", "PARAMETERS  java",
                      "DUMPS dumps")
        with control_group(required=False) as group, \
                DumpsRun(text, env=env, cgroup_procs=group.procs if group else ()) as run:
            out = run.wait_for(lambda o: b"Stacks of the busiest threads" in o, 90)
            log = run.wait_for_log(b"ready")
            name = re.search(rb"Stacks of the busiest threads, from (threaddump-\S+\.txt):",
                             out).group(1).decode()
            saved = run.read_dump(name)
        workers = {int(k): int(tid) for k, tid in
                   re.findall(rb"stand-in: thread http-nio-8080-exec-(\d) tid (\d+)", log)}
        self.assertEqual(sorted(workers), [1, 2, 3, 4], log)

        def row(k):
            return b'nid=0x%x  nid=%d  "http-nio-8080-exec-%d"\n' % (workers[k], workers[k], k)

        header = saved[:saved.index(b"Full thread dump")]
        # The spinner set it off and tops the list; every worker by its own
        # name, none by the 15 bytes.
        self.assertIn(b"\n# The thread that set it off: " + row(1), header)
        self.assertRegex(header, rb"\n# Busiest threads of process \d+ over the last \d+ ms [^\n]*\n"
                                 rb"# +[\d.]+% +\d+ ms  " + re.escape(row(1)))
        for k in (2, 3, 4):
            self.assertIn(b"  " + row(k), header)
        self.assertNotIn(b'"http-nio-8080-e"', header)
        # The stacks block: each worker's line from the dump, the spinner
        # first.
        block = out[out.index(b"Stacks of the busiest threads"):]
        first = re.search(rb"of one processor:\n([^\n]*)\n", block).group(1)
        self.assertTrue(first.startswith(b'"http-nio-8080-exec-1" #'), block)
        for k in (1, 2, 3, 4):
            self.assertIn(b'\n"http-nio-8080-exec-%d" #' % k, block)
        # The list printed before the break, which no dump had answered yet,
        # names them as the system does: four alike, told apart by their ids.
        listed = out[out.index(b"Busiest threads of process"):out.index(b"Full thread dump")]
        self.assertEqual(listed.count(b'"http-nio-8080-e"\n'), 4, listed)

    def test_a_dump_cut_short_by_the_jvms_end_is_saved_with_a_note(self):
        with open(FIXTURE, "rb") as f:
            fixture = f.read()
        run = DumpsRun(config("CPU 101", "PARAMETERS  java", "DUMPS out/dumps"),
                       env={"STAND_IN_SECONDS": "0"})
        run.dumps = os.path.join(run.folder, "out", "dumps")
        run.env["STAND_IN_WRITE"] = run.write_file("data", fixture[:1500])
        with run:
            self.assertEqual(run.exit_status(60), 0)
            files = run.dump_files()
            self.assertEqual(len(files), 1)
            saved = run.read_dump(files[0])
        self.assertIn(EOL + fixture[:1500], saved)
        self.assertTrue(saved.endswith(b"# The dump was cut short here: the JVM's output ended "
                                       b"before the dump did." + EOL), saved[-300:])

    def test_temporary_files_a_killed_watchdog_left_are_removed_and_no_other(self):
        with open(FIXTURE, "rb") as f:
            fixture = f.read()
        left = [".threaddump-20200101-000000.000-1.txt.tmp",
                ".threaddump-20200101-000000.000-1_2.txt.tmp"]
        others = ["threaddump-20200101-000000.000-1.txt.tmp", ".threaddump-notes.txt.tmp",
                  "notes.tmp", ".threaddump-20200101-000000.000-1.txt"]
        run = DumpsRun(config("CPU 101", "PARAMETERS  java", "DUMPS dumps", "KEEP 0"),
                       env={"STAND_IN_SECONDS": "0"})
        os.mkdir(run.dumps)
        for name in left + others:
            run.write_file(os.path.join("dumps", name), b"half a dump")
        run.env["STAND_IN_WRITE"] = run.write_file("data", fixture)
        with run:
            self.assertEqual(run.exit_status(60), 0)
            files = run.dump_files()
        saved = [name for name in files if DUMP_NAME.match(name)]
        # The control: the dump was saved, so the folder was used.
        self.assertEqual(len(saved), 1, files)
        self.assertEqual(sorted(files), sorted(others + saved))

    def test_a_folder_that_cannot_be_made_is_told_once_and_the_relay_goes_on(self):
        env = {"STAND_IN_DUMP": "threads"}
        if WINDOWS:
            env = {"STAND_IN_DUMP": "dump.txt", "STAND_IN_DUMP_EVERY": "1", "STAND_IN_SECONDS": "60"}
        # A file stands where the folder would be.
        run = DumpsRun(config("TIME 400", "CPU 0", "PARAMETERS  java", "DUMPS config.dat/dumps"),
                       env=env)
        with open(FIXTURE, "rb") as f:
            run.write_file("dump.txt", f.read())
        with run:
            run.wait_for(lambda o: o.count(b"\nHeap\n") >= 3, 60)
            err = run.stderr()
        self.assertEqual(err.count(b"a thread dump could not be saved in the DUMPS folder"), 1, err)
        self.assertIn(b"config.dat/dumps: Not a directory" if not WINDOWS else b"config.dat", err)

    @posix_only
    def test_a_folder_that_is_there_but_cannot_be_written_is_told_once_and_the_relay_goes_on(self):
        # A folder no file can be made in, for root too (a folder itself:
        # /proc/self is a link, which is refused before any write); elsewhere
        # one without the right to write.
        folder = "/proc/1" if os.geteuid() == 0 else "locked"
        with open(FIXTURE, "rb") as f:
            fixture = f.read()
        run = DumpsRun(config("CPU 101", "PARAMETERS  java", f"DUMPS {folder}"),
                       env={"STAND_IN_SECONDS": "0"})
        if folder == "locked":
            os.mkdir(os.path.join(run.folder, folder), 0o555)
        run.env["STAND_IN_WRITE"] = run.write_file("data", fixture + fixture)
        with run:
            self.assertEqual(run.exit_status(60), 0)
            out, err = run.stdout(), run.stderr()
        # Told once, with the temporary file's path and the reason; both dumps
        # passed on all the same.
        self.assertEqual(err.count(b"a thread dump could not be saved in the DUMPS folder"), 1, err)
        self.assertRegex(err, rb"\(" + re.escape(folder.encode()) +
                         rb"/\.threaddump-\d{8}-\d{6}\.\d{3}-\d+\.txt\.[A-Za-z0-9]{6}\.tmp: ")
        relayed(after_echo(out), fixture + fixture)

    @posix_only
    def test_a_break_that_no_dump_follows_is_told_once(self):
        """A JVM that takes the breaks and prints nothing is told once, after
        10 s, and its break still awaits its dump: no other goes out; one
        that prints its dumps is not told, and its breaks go on."""
        note = b"jvm-watchdog: the JVM printed no thread dump within 10 s of a break."
        for dumps, told in ((None, 1), ("threads", 0)):
            with self.subTest(dumps=dumps):
                env = {"STAND_IN_DUMP": dumps} if dumps else {}
                with DumpsRun(config("TIME 1000", "CPU 0", "PARAMETERS  java", "DUMPS dumps"),
                              env=env) as run:
                    # The breaks went out: the stand-in took them.
                    run.wait_for_log(b"stand-in: break 1\n")
                    if told:
                        deadline = time.monotonic() + 60
                        while note not in run.stderr():
                            self.assertLess(time.monotonic(), deadline, run.stderr())
                            time.sleep(0.1)
                        # Five windows more: neither a break nor the note
                        # again.
                        run.wait_for_lines(run.stdout().count(b"CPU System  :") + 25, 60)
                        self.assertNotIn(b"stand-in: break 2\n", run.log_text())
                    else:
                        # Past the 10 s after the first break: twelve more
                        # breaks have gone out and been taken.
                        run.wait_for_log(b"stand-in: break 13\n", 60)
                    err = run.stderr()
                self.assertEqual(err.count(note), told, err)

    @posix_only
    def test_a_late_answer_is_saved_under_its_own_break(self):
        """The JVM answers each break 1 s late while breaks fall due every
        600 ms: no break goes out before the last one's dump has begun, and
        each file names the break its dump answers."""
        with DumpsRun(config("TIME 600", "CPU 0", "PARAMETERS  java", "DUMPS dumps"),
                      env={"STAND_IN_DUMP": "threads", "STAND_IN_DUMP_LATE_MS": "1000"}) as run:
            pairs = saved_dumps_breaks(run.dumps, 4)
            log = run.log_text()
        self.assertEqual([named for named, _ in pairs], [answered for _, answered in pairs], log)
        self.assertEqual(pairs[:4], [(1, 1), (2, 2), (3, 3), (4, 4)], log)
        # Each break came only after the dump of the one before.
        for n in (1, 2, 3):
            self.assertLess(log.index(b"stand-in: answer %d\n" % n),
                            log.index(b"stand-in: break %d\n" % (n + 1)), log)

    @posix_only
    def test_an_answer_after_the_note_is_still_its_breaks_and_says_how_late(self):
        """The JVM answers 11 s late: the note that no dump came is given,
        no other break goes out meanwhile, and the dump is saved as the
        first break's with a line that says how late it began."""
        note = b"jvm-watchdog: the JVM printed no thread dump within 10 s of a break."
        with DumpsRun(config("TIME 600", "CPU 0", "PARAMETERS  java", "DUMPS dumps"),
                      env={"STAND_IN_DUMP": "threads", "STAND_IN_DUMP_LATE_MS": "11000"}) as run:
            pairs = saved_dumps_breaks(run.dumps, 1)
            saved = run.read_dump(run.dump_files()[0])
            log, err = run.log_text(), run.stderr()
        self.assertEqual(pairs, [(1, 1)], log)
        late = re.search(rb"\n# Break 1 of this run: [^\n]*\n# It came late: the JVM began this "
                         rb"dump (\d+)\.\d s after the break\.\n\d{4}-", saved)
        self.assertIsNotNone(late, saved[:500])
        self.assertGreaterEqual(int(late.group(1)), 10)
        self.assertEqual(err.count(note), 1, err)
        self.assertLess(log.index(b"stand-in: answer 1\n"),
                        log.index(b"stand-in: break 2\n") if b"break 2\n" in log else len(log))

    @posix_only
    def test_keep_keeps_the_newest_in_real_time_whatever_the_time_zone(self):
        """KEEP 2: a run 3 h ahead (TZ=UTC-3), then one in UTC whose names
        are 3 h earlier, then a third: the files kept are those written last,
        and no save removes the file it has just written."""
        folder = tempfile.mkdtemp(prefix="watchdog-keep-test-")
        self.addCleanup(shutil.rmtree, folder, True)
        with open(FIXTURE, "rb") as f:
            fixture = f.read()
        runs = []
        for tz, dumps in (("UTC-3", 2), ("UTC", 2), ("UTC", 1)):
            run = DumpsRun(config("CPU 101", "PARAMETERS  java", f"DUMPS {folder}", "KEEP 2"),
                           env={"STAND_IN_SECONDS": "0", "TZ": tz})
            run.env["STAND_IN_WRITE"] = run.write_file("data", fixture * dumps)
            with run:
                self.assertEqual(run.exit_status(60), 0)
                pid = int(re.search(rb"stand-in: pid (\d+)", run.log_text()).group(1))
            runs.append((pid, sorted(os.listdir(folder))))
        (first, after_first), (second, after_second), (third, after_third) = runs
        # The pid in each name (a second dump of the same millisecond has _2).
        pids = lambda names: [int(re.match(r"threaddump-\d{8}-\d{6}\.\d{3}-(\d+)(_\d+)?\.txt$",
                                           name).group(1)) for name in names]
        self.assertEqual(pids(after_first), [first, first])
        self.assertEqual(pids(after_second), [second, second])
        # The control: the first run's names were 3 h ahead of the second's.
        self.assertGreater(after_first[0], max(after_second))
        # The second run's later file, and the third's.
        self.assertEqual(pids(after_third), [second, third])
        self.assertEqual(after_third[0], after_second[-1])

    @posix_only
    def test_the_relay_drains_when_its_output_fails(self):
        # 8 MiB, far more than a pipe holds: the stand-in can only write it
        # all when the watchdog keeps reading.
        data = b"".join(b"%08d: the JVM writes on and on\n" % i for i in range(8 * 1024 * 1024 // 40))
        for target in (None, "/dev/full"):
            with self.subTest(target or "closed"):
                run = DumpsRun(config("TIME 400", "CPU 0", "PARAMETERS  java", "DUMPS dumps"),
                               env={"STAND_IN_DUMP": "threads"})
                run.env["STAND_IN_WRITE"] = run.write_file("data", data)
                run.stdout_target = target
                with run:
                    run.wait_for_log(b"stand-in: wrote %d bytes" % len(data), 60)
                    run.wait_for_log(b"stand-in: break 2", 60)
                    deadline = time.monotonic() + 30
                    while len(run.dump_files()) < 2:
                        self.assertLess(time.monotonic(), deadline, run.stderr())
                        time.sleep(0.05)
                    self.assertTrue(run.running())


@posix_only
class ProfileTest(unittest.TestCase):
    @posix_only
    def test_a_break_takes_its_profiles_dumps_and_saves_the_three_files_beside_them(self):
        # One break (the pause outlasts the test), three dumps; the spinner
        # uses a processor, the idler sleeps.
        env = {"STAND_IN_DUMP": "threads", "STAND_IN_SPINNERS": "1", "STAND_IN_IDLERS": "1"}
        text = config("TIME 1000", "CPU 0", "PARAMETERS  java", "DUMPS dumps", "PROFILE 3",
                      "PAUSE 600000")
        run = DumpsRun(text, env=env)
        with run:
            out = run.wait_for(lambda o: b"Profile of process" in o and o.endswith(b"\n") and
                               re.search(rb"Profile of process[^\n]*\n(  .*\n)+", o), 90)
            pid = int(re.search(rb"stand-in: pid (\d+)", run.wait_for_log(b"ready")).group(1))
            files = run.dump_files()
            saved = {name: run.read_dump(name) for name in files}
            run.stop()
        # The echo names the key as it was given.
        self.assertIn(b"\nPROFILE    = 3 \n", out[:out.index(b"\n\n\n") + 1])
        first = min(files, key=len)[:-len(".txt")]
        self.assertRegex(first, r"^threaddump-\d{8}-\d{6}\.\d{3}-%d$" % pid)
        self.assertEqual(files, sorted([first + ".txt", first + "_2.txt", first + "_3.txt",
                                        first + ".folded", first + ".svg", first + ".profile.txt"]))
        for number in (1, 2, 3):
            name = first + (".txt" if number == 1 else "_%d.txt" % number)
            self.assertIn(b"# Dump %d of the 3 of this break's profile (PROFILE).\n" % number,
                          saved[name])
        # The three dumps are one break's.
        self.assertEqual(len(re.findall(rb"Full thread dump", out)), 3, out)
        # The line on the standard output: the three files, then the busiest
        # thread's innermost frames.
        line = re.search(rb"Profile of process (\d+) saved \(3 dumps\): (.*)\n"
                         rb"  Busiest thread \"spinner-1\" \(id (\d+)\): \d+ ms, 3 of 3 snapshots "
                         rb"share, innermost first:\n    StandIn.spin\n", out)
        self.assertTrue(line, out[-800:])
        self.assertEqual(int(line.group(1)), pid)
        self.assertEqual(line.group(2).decode().split(),
                         ["dumps/" + first + ending for ending in (".folded", ".svg", ".profile.txt")])
        # The folded stacks by their format's rules: frames from the root
        # down, separated by ";", a space, a whole number of milliseconds.
        weights = {}
        for folded in saved[first + ".folded"].decode().splitlines():
            stack, weight = folded.rsplit(" ", 1)
            self.assertRegex(weight, r"^\d+$")
            weights[stack] = int(weight)
        spinner = "spinner-;java.lang.Thread.run;StandIn.spin"
        self.assertIn(spinner, weights, weights)
        self.assertEqual(max(weights, key=weights.get), spinner)
        # The idler sleeps: nothing, or next to nothing, against the spinner.
        idle = sum(weight for stack, weight in weights.items() if stack.startswith("idler-"))
        self.assertLess(idle * 10, weights[spinner], weights)
        self.assertTrue(saved[first + ".svg"].startswith(b"<?xml"), saved[first + ".svg"][:80])
        self.assertIn(b"StandIn.spin", saved[first + ".svg"])
        self.assertTrue(saved[first + ".profile.txt"].startswith(
            b"Profile of process %d: 3 of 3 dumps from break 1\n\n\"spinner-1\"" % pid),
            saved[first + ".profile.txt"][:200])


@windows_only
class ProfileUnderWineTest(unittest.TestCase):
    """Wine 8 delivers no console break: without a console (as the tests start
    the watchdog) every console call fails with error 12, and with one (a
    terminal) it refuses CTRL_BREAK_EVENT with error 6. A profile begins only
    at a break that went out, so under Wine PROFILE takes none; the profile's
    files, weights and line are tested through the fake (CR LF included) and
    on Linux."""

    def test_with_no_break_going_out_the_dumps_from_elsewhere_are_saved_and_no_profile_begins(self):
        # The stand-in prints a dump every second, as a JVM that is sent
        # breaks from elsewhere does; each due break fails. The saved dumps
        # are the control that dumps come and are saved; 20 of them take the
        # run well past the no-answer time (10 s) after the first due break,
        # when a profile wrongly begun at a failed break would be told as
        # ended.
        env = {"STAND_IN_DUMP": "dump.txt", "STAND_IN_DUMP_EVERY": "1", "STAND_IN_SECONDS": "90"}
        text = config("TIME 1000", "CPU 0", "PARAMETERS  java", "DUMPS dumps", "PROFILE 3",
                      "PAUSE 600000")
        run = DumpsRun(text, env=env)
        with open(FIXTURE, "rb") as f:
            run.write_file("dump.txt", f.read())
        def saved_files():
            # Not the hidden temporary file of a dump being written.
            return [name for name in run.dump_files() if not name.startswith(".")]

        with run:
            deadline = time.monotonic() + 90
            while len(saved_files()) < 20:
                self.assertLess(time.monotonic(), deadline, (run.dump_files(), run.stderr()))
                time.sleep(0.05)
            files = saved_files()
            saved = {name: run.read_dump(name) for name in files}
            err = run.stderr()
            out = run.stdout()
            run.stop()
        # The echo names the key as it was given.
        self.assertIn(b"PAUSE      = 600000 \r\nPROFILE    = 3 \r\n\r\n\r\n", out)
        # Dump files alone: no .folded, .svg or .profile.txt, none named as a
        # profile's later dump.
        for name in files:
            self.assertRegex(name, DUMP_NAME, files)
            self.assertIn(b"\r\n# No break of the watchdog's led to this dump: it was asked for "
                          b"from outside (for example with kill -3).\r\n", saved[name])
            self.assertNotIn(b"# Dump ", saved[name])
        self.assertNotIn(b"Profile of process", out)
        # The failed break, told once; nothing of a profile.
        self.assertEqual(err, b"jvm-watchdog: the break could not be sent, so the JVM prints no "
                              b"thread dump: GenerateConsoleCtrlEvent: error 12, Invalid access. "
                              b"Said again only after a break has gone out.\r\n")


@posix_only
class LifetimeTest(unittest.TestCase):
    def test_a_stop_reaches_the_jvm_and_the_watchdog_ends_with_its_status(self):
        for sent, status in ((signal.SIGTERM, 143), (signal.SIGINT, 130), (signal.SIGHUP, 129),
                             (signal.SIGUSR1, 128 + signal.SIGUSR1)):
            with self.subTest(sent.name):
                with DumpsRun(config("CPU 101", "PARAMETERS  java", "DUMPS dumps"),
                              env={"STAND_IN_STOPS": "1"}) as run:
                    run.wait_for_log(b"ready")
                    run.process.send_signal(sent)
                    self.assertEqual(run.exit_status(30), status)
                    self.assertIn(b"stand-in: signal %d\n" % sent, run.log_text())
                self.assertIn(b"the JVM has ended with status %d" % status, run.stderr())

    def test_the_jvms_end_ends_the_watchdog_and_a_jvm_that_cannot_start_ends_it_with_127(self):
        with DumpsRun(config("CPU 101", "PARAMETERS  java", "DUMPS dumps"),
                      env={"STAND_IN_SECONDS": "1"}) as run:
            self.assertEqual(run.exit_status(30), 0)
        with DumpsRun(config("PARAMETERS  java", "DUMPS dumps"), java_home="/no/such/jdk") as run:
            self.assertEqual(run.exit_status(30), 127)
        self.assertIn(b"Could not run the program. (/no/such/jdk/bin/java: No such file", run.stderr())

    def test_the_jvm_gets_its_end_of_the_pipe_and_no_other_file(self):
        # Its lines on its standard output, through the watchdog: no log open.
        with WatchdogRun(config("CPU 101", "PARAMETERS  java", "DUMPS dumps"),
                         env={"STAND_IN_LIST_FDS": "1"}) as run:
            out = run.wait_for(lambda o: b"stand-in: ready" in o)
        self.assertIn(b"stand-in: fds []\n", out)

    def test_without_dumps_the_jvm_keeps_the_watchdogs_output(self):
        # The control for the pipe: without DUMPS the stand-in's output is
        # the watchdog's own file, not a pipe.
        for given, kind in ((False, "file"), (True, "pipe")):
            with self.subTest(dumps=given):
                lines = ["CPU 101", "PARAMETERS  java"] + (["DUMPS dumps"] if given else [])
                with WatchdogRun(config(*lines)) as run:
                    out = run.wait_for(lambda o: b"stand-in: ready" in o)
                    pid = int(re.search(rb"stand-in: pid (\d+)", out).group(1))
                    target = os.readlink(f"/proc/{pid}/fd/1")
                    self.assertEqual(target.startswith("pipe:"), kind == "pipe", target)
                    self.assertEqual(process_state(pid) is not None, True)


if __name__ == "__main__":
    unittest.main()
