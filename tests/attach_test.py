"""End to end of the attach client (BREAK attach) on Linux, with real JVMs:
the test driver attach-probe (ATTACH_PROBE) watches a JVM by its id, asks it
for a thread dump through its attach socket as the watchdog does, and says
what came of it. Runs as root (the cases of other users and namespaces need
it), on Debian's JDK and, where the machine has one under /usr/lib/jvm, on a
newer JDK too."""

import contextlib
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import unittest

from jvm_test import OnOneJdk, on_each_jdk
from watchdog_run import alive, read, remove_socket, wait_until

PROBE = os.environ.get("ATTACH_PROBE", "")
# A user the JVMs of the other-user cases run as.
OTHER_USER = 4242
NOBODY = 65534
DUMP_START = b"Full thread dump "


def probe(pid, *options, timeout=120, as_user=None):
    """Runs the probe on process `pid` (as user and group `as_user`, a pair,
    where given): (status, dump, the state line's text)."""
    command = [PROBE, str(pid), *options]
    if as_user is not None:
        command = ["setpriv", f"--reuid={as_user[0]}", f"--regid={as_user[1]}",
                   "--clear-groups", *command]
    done = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=timeout)
    return done.returncode, done.stdout, done.stderr.decode(errors="replace")


def attach_files(folder, pid):
    """The .attach_pid trigger files of `pid` in `folder`."""
    with contextlib.suppress(OSError):
        return [name for name in os.listdir(folder) if name == f".attach_pid{pid}"]
    return []


def user_namespaces_work():
    """Whether an ordinary user may make a user namespace here."""
    with contextlib.suppress(OSError, subprocess.SubprocessError):
        return subprocess.run(
            ["setpriv", f"--reuid={OTHER_USER}", f"--regid={OTHER_USER}", "--clear-groups",
             "unshare", "--user", "--map-root-user", "true"],
            stdin=subprocess.DEVNULL, capture_output=True, timeout=60).returncode == 0
    return False


def children(pid):
    """The ids of process `pid`'s children."""
    with contextlib.suppress(OSError):
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            return [int(word) for word in f.read().split()]
    return []


def busy_thread_spins(pid):
    """Whether the JVM's busy thread has used processor time: it is in its
    loop, where a dump shows it."""
    with contextlib.suppress(OSError):
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/stat") as f:
                stat = f.read()
            if "(watchdog-e2e-bu)" in stat:
                fields = stat[stat.rindex(")") + 2:].split()
                return int(fields[11]) + int(fields[12]) >= 2
    return False


def group_members(group):
    """The ids of the processes of process group `group`."""
    members = []
    for name in os.listdir("/proc"):
        with contextlib.suppress(OSError, ValueError, IndexError):
            with open(f"/proc/{name}/stat") as f:
                stat_line = f.read()
            if int(stat_line[stat_line.rindex(")") + 2:].split()[2]) == group:
                members.append(int(name))
    return members


def command_of(pid):
    """The program `pid` runs now, or "" where it has ended."""
    with contextlib.suppress(OSError):
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    return ""


def maps_jvm(pid):
    with contextlib.suppress(OSError):
        with open(f"/proc/{pid}/maps") as f:
            return "/libjvm.so" in f.read()
    return False


@unittest.skipUnless(PROBE and os.access(PROBE, os.X_OK), "no attach-probe (ATTACH_PROBE)")
@unittest.skipUnless(os.geteuid() == 0, "the attach cases run as root")
class AttachCases(OnOneJdk):
    """The cases, run on the JDK in `home`."""

    classes_prefix = "watchdog-attach-classes-"

    def folder(self):
        """A new folder that every user may write, removed after the test."""
        folder = tempfile.mkdtemp(prefix="watchdog-attach-")
        os.chmod(folder, 0o777)
        self.addCleanup(shutil.rmtree, folder, True)
        return folder

    def java(self):
        return os.path.join(self.home, "bin", "java")

    def start(self, command, cwd, env=None):
        """`command` in a session of its own, its output in a file of `cwd`;
        ended with its group when the test ends. (The process, the output's
        path.)"""
        out_path = os.path.join(cwd, "jvm.out")
        with open(out_path, "wb") as out:
            process = subprocess.Popen(command, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                                       stdout=out, stderr=subprocess.STDOUT,
                                       start_new_session=True)
        self.addCleanup(self.end, process)
        return process, out_path

    @staticmethod
    def end(process):
        """Ends `process`'s group: a JVM that ends on SIGTERM removes its
        socket; what one that had to be killed left is removed."""
        members = group_members(process.pid)
        with contextlib.suppress(ProcessLookupError):
            os.killpg(process.pid, signal.SIGTERM)
        try:
            process.wait(30)
        except subprocess.TimeoutExpired:
            with contextlib.suppress(ProcessLookupError):
                os.killpg(process.pid, signal.SIGKILL)
            process.wait(30)
        for pid in members:
            remove_socket(pid)

    def start_jvm(self, *options, env=None):
        """A JVM with a busy thread, running in a new folder: (its process,
        its output's path, its folder)."""
        cwd = self.folder()
        jvm, out_path = self.start(
            [self.java(), "-Xmx64m", *options, "-cp", self.classes, "DumpTarget"], cwd, env)
        wait_until(lambda: b"dump-target: pid" in read(out_path), "the JVM's start", 90)
        wait_until(lambda: busy_thread_spins(jvm.pid), "the busy thread's loop", 90)
        return jvm, out_path, cwd

    def start_jvm_as(self, user, group):
        """A JVM as start_jvm's, run as `user` and `group`."""
        cwd = self.folder()
        jvm, out_path = self.start(
            ["setpriv", f"--reuid={user}", f"--regid={group}", "--clear-groups", self.java(),
             "-Xmx64m", "-cp", self.classes, "DumpTarget"], cwd)
        wait_until(lambda: b"dump-target: pid" in read(out_path), "the JVM's start", 90)
        wait_until(lambda: busy_thread_spins(jvm.pid), "the busy thread's loop", 90)
        return jvm, out_path, cwd

    def assert_whole_dump(self, dump):
        self.assertTrue(dump.startswith(b"20") or dump.startswith(DUMP_START), dump[:300])
        self.assertIn(DUMP_START, dump[:200])
        self.assertIn(b'\n"watchdog-e2e-busy" #', dump)
        self.assertIn(b"\tat DumpTarget.spin(DumpTarget.java:", dump)
        # The listener's dump has no heap summary: it ends with the JNI line.
        self.assertRegex(dump, rb"\nJNI global refs: [^\n]*\n\s*\Z")
        self.assertNotIn(b"\nHeap\n", dump)

    def quit_and_see_dump(self, pid, out_path, count):
        """Control: a SIGQUIT of the test's makes the JVM print dump number
        `count` on its output, so the output does show dumps."""
        os.kill(pid, signal.SIGQUIT)
        wait_until(lambda: read(out_path).count(DUMP_START) >= count, "the JVM's own dump", 60)

    def assert_no_trigger(self, pid, *folders):
        for folder in folders:
            self.assertEqual(attach_files(folder, pid), [], folder)

    # a. A plain JVM.
    def test_plain_jvm_the_dump_comes_back_and_nothing_is_left(self):
        jvm, out_path, cwd = self.start_jvm()
        status, dump, said = probe(jvm.pid)
        self.assertEqual(status, 0, said)
        self.assertIn("state: answered", said)
        # Its listener was not up: the trigger's signal started it.
        self.assertIn("signalled: yes", said)
        self.assert_whole_dump(dump)
        self.assert_no_trigger(jvm.pid, cwd, "/tmp")
        # Once up, the listener answers with no signal at all.
        status, dump, said = probe(jvm.pid)
        self.assertEqual(status, 0, said)
        self.assertIn("signalled: no", said)
        self.assert_whole_dump(dump)
        self.assertTrue(alive(jvm.pid))
        # The JVM printed no dump of its own; a SIGQUIT of the test's shows
        # that its output would hold one.
        self.assertNotIn(DUMP_START, read(out_path))
        self.quit_and_see_dump(jvm.pid, out_path, 1)
        self.assert_no_trigger(jvm.pid, cwd, "/tmp")

    # A trigger that stands already: one a watchdog that has gone left is
    # replaced and removed; another (a jcmd's, empty, of the JVM's user)
    # serves and is left in place.
    def test_a_trigger_that_stands_already(self):
        gone = subprocess.Popen(["true"])
        gone.wait()
        cases = [
            ("left by a watchdog that has gone", str(gone.pid).encode(), False),
            ("another's, in use", b"", True),
        ]
        for what, content, left in cases:
            with self.subTest(what):
                jvm, out_path, cwd = self.start_jvm()
                trigger = os.path.join(cwd, f".attach_pid{jvm.pid}")
                with open(trigger, "wb") as f:
                    f.write(content)
                status, dump, said = probe(jvm.pid)
                self.assertEqual(status, 0, said)
                self.assertIn("signalled: yes", said)
                self.assert_whole_dump(dump)
                self.assertEqual(os.path.exists(trigger), left)
                if left:
                    self.assertEqual(read(trigger), content)
                self.assertNotIn(DUMP_START, read(out_path))
                self.end(jvm)

    # b. -Xrs: the listener is open from the start, and a SIGQUIT would end
    # the JVM.
    def test_reduced_signals_jvm_the_dump_comes_without_a_signal(self):
        jvm, out_path, cwd = self.start_jvm("-Xrs")
        status, dump, said = probe(jvm.pid)
        self.assertEqual(status, 0, said)
        self.assertIn("signalled: no", said)
        self.assert_whole_dump(dump)
        self.assertTrue(alive(jvm.pid))
        self.assertNotIn(DUMP_START, read(out_path))
        self.assert_no_trigger(jvm.pid, cwd, "/tmp")

    # c. Attach disabled where the probe can read it.
    def test_attach_disabled_on_the_command_line_or_in_the_environment_not_this_way(self):
        cases = [
            ("command line", ["-XX:+DisableAttachMechanism"], None),
            ("JAVA_TOOL_OPTIONS", [],
             dict(os.environ, JAVA_TOOL_OPTIONS="-Xss1m -XX:+DisableAttachMechanism")),
        ]
        for where, options, env in cases:
            with self.subTest(where):
                jvm, out_path, cwd = self.start_jvm(*options, env=env)
                status, dump, said = probe(jvm.pid)
                self.assertEqual(status, 2, said)
                self.assertIn("state: not this way why: process %d takes no attach requests"
                              % jvm.pid, said)
                self.assertIn("DisableAttachMechanism", said)
                self.assertIn("signalled: no", said)
                self.assertEqual(dump, b"")
                # No SIGQUIT went out: the one dump on its output is the
                # test's own.
                self.quit_and_see_dump(jvm.pid, out_path, 1)
                self.assertEqual(read(out_path).count(DUMP_START), 1)
                self.assert_no_trigger(jvm.pid, cwd, "/tmp")
                self.end(jvm)

    def start_in_namespace(self, inner, as_user=None):
        """`inner` (a shell command) run as the first process of a new PID
        and mount namespace with a tmpfs on its /tmp, the classes bound at
        /mnt (the tmpfs hides /tmp's); with `as_user`, unshare itself runs
        as that user and makes a user namespace too. (The JVM's process as
        the watchdog's namespace sees it, its output's path, the folder.)"""
        cwd = self.folder()
        command = ["unshare", "--pid", "--fork", "--mount-proc", "--mount"]
        if as_user is not None:
            command = ["setpriv", f"--reuid={as_user}", f"--regid={as_user}", "--clear-groups",
                       "unshare", "--user", "--map-root-user", *command[1:]]
        script = (f"mount --bind {self.classes} /mnt && mount -t tmpfs tmpfs /tmp && "
                  f"exec {inner}")
        unshare, out_path = self.start([*command, "sh", "-c", script], cwd)
        # The first process of the namespace is unshare's child.
        jvm = wait_until(lambda: next((pid for pid in children(unshare.pid) if maps_jvm(pid)),
                                      None), "the JVM in its namespace", 90)
        wait_until(lambda: b"dump-target: pid 1\n" in read(out_path), "the JVM's start", 90)
        wait_until(lambda: busy_thread_spins(jvm), "the busy thread's loop", 90)
        return jvm, out_path, cwd

    def java_command(self, *options):
        return " ".join([self.java(), "-Xmx64m", *options, "-cp", "/mnt", "DumpTarget"])

    # d. Another user in its own PID and mount namespace.
    def test_jvm_of_another_user_in_its_own_namespaces_the_dump_comes_back(self):
        jvm, out_path, cwd = self.start_in_namespace(
            f"setpriv --reuid={OTHER_USER} --regid={OTHER_USER} --clear-groups "
            + self.java_command())
        # Its current folder is the test's, which its user may write.
        status, dump, said = probe(jvm)
        self.assertEqual(status, 0, said)
        self.assertIn("signalled: yes", said)
        self.assert_whole_dump(dump)
        self.assertNotIn(DUMP_START, read(out_path))
        self.assert_no_trigger(1, cwd, f"/proc/{jvm}/root/tmp")
        # The socket is its own, in its own /tmp, and its user's.
        info = os.stat(f"/proc/{jvm}/root/tmp/.java_pid1")
        self.assertEqual(info.st_uid, OTHER_USER)
        self.assertFalse(os.path.exists("/tmp/.java_pid1"))

    def test_jvm_of_another_user_whose_folder_is_not_writable_the_trigger_goes_to_its_tmp(self):
        jvm, out_path, cwd = self.start_in_namespace(
            f"sh -c 'cd /proc && exec setpriv --reuid={OTHER_USER} --regid={OTHER_USER} "
            f"--clear-groups {self.java_command()}'")
        self.assertEqual(os.readlink(f"/proc/{jvm}/cwd"), "/proc")
        status, dump, said = probe(jvm)
        self.assertEqual(status, 0, said)
        self.assertIn("signalled: yes", said)
        self.assert_whole_dump(dump)
        self.assert_no_trigger(1, f"/proc/{jvm}/root/tmp")

    # e. A user namespace: the host's root is nobody there.
    def test_jvm_in_a_user_namespace_the_dump_comes_back(self):
        if not user_namespaces_work():
            self.skipTest("an ordinary user may not make a user namespace on this machine")
        jvm, out_path, cwd = self.start_in_namespace(self.java_command(), as_user=OTHER_USER)
        with open(f"/proc/{jvm}/status") as f:
            self.assertRegex(f.read(), rf"\nUid:\s+{OTHER_USER}\s+{OTHER_USER}\s")
        status, dump, said = probe(jvm)
        self.assertEqual(status, 0, said)
        self.assertIn("signalled: yes", said)
        self.assert_whole_dump(dump)
        # None in its own output (a trigger it ignored would have made one).
        self.assertNotIn(DUMP_START, read(out_path))
        self.assert_no_trigger(1, cwd, f"/proc/{jvm}/root/tmp")

    # f. Sockets that are not the JVM's, in a JVM whose attach mechanism is
    # off where the probe cannot see it (a VM options file), so that no
    # listener of its own replaces them.
    def test_planted_and_stale_sockets_are_never_used_and_told(self):
        options_file = os.path.join(self.folder(), "options")
        with open(options_file, "w") as f:
            f.write("-XX:+DisableAttachMechanism\n")
        jvm, out_path, cwd = self.start_jvm(f"-XX:VMOptionsFile={options_file}")
        path = f"/tmp/.java_pid{jvm.pid}"
        self.addCleanup(lambda: os.path.exists(path) and os.unlink(path))
        cases = [
            # (what, owner, listening, what is said)
            ("planted by another user", NOBODY, True,
             f"belongs to user {NOBODY}, not to the JVM's user 0"),
            ("another process's", 0, True, "is not process %d's but process " % jvm.pid),
            ("left by a JVM that ended", 0, False, "refused the connection"),
        ]
        dumps = 0
        for what, owner, listening, reason in cases:
            with self.subTest(what):
                server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                server.bind(path)
                os.chown(path, owner, owner)
                os.chmod(path, 0o600)
                if listening:
                    server.listen(4)
                else:
                    server.close()
                try:
                    status, dump, said = probe(jvm.pid)
                    self.assertEqual(status, 1, said)
                    self.assertIn("state: no answer why: its attach socket did not come within "
                                  "10 s (", said)
                    self.assertIn(reason, said)
                    self.assertEqual(dump, b"")
                    if listening:
                        # Nothing was asked of the socket's listener.
                        server.settimeout(0)
                        with contextlib.suppress(BlockingIOError):
                            connection, _ = server.accept()
                            connection.settimeout(5)
                            self.assertEqual(connection.recv(64), b"")
                            connection.close()
                finally:
                    server.close()
                    os.unlink(path)
                # The trigger's signal reached the JVM, which printed a dump
                # of its own, as a JVM with attach off does.
                self.assertIn("signalled: yes", said)
                dumps += 1
                wait_until(lambda: read(out_path).count(DUMP_START) >= dumps,
                           "the JVM's own dump", 60)
                self.assert_no_trigger(jvm.pid, cwd, "/tmp")

    # g. Given up during the wait for the socket.
    def test_given_up_during_the_wait_no_trigger_is_left(self):
        options_file = os.path.join(self.folder(), "options")
        with open(options_file, "w") as f:
            f.write("-XX:+DisableAttachMechanism\n")
        jvm, out_path, cwd = self.start_jvm(f"-XX:VMOptionsFile={options_file}")
        status, dump, said = probe(jvm.pid, "--give-up-after", "1000")
        self.assertEqual(status, 5, said)
        # The trigger was written: its signal went out after it, and the JVM
        # answered it with a dump on its output.
        self.assertIn("signalled: yes", said)
        wait_until(lambda: DUMP_START in read(out_path), "the JVM's own dump", 60)
        self.assert_no_trigger(jvm.pid, cwd, "/tmp")
        self.assertTrue(alive(jvm.pid))

    # The watchdog as an ordinary user: only the JVM's user and group.
    def test_ordinary_user_asks_a_jvm_of_its_own_user_and_group_only(self):
        jvm, out_path, cwd = self.start_jvm_as(OTHER_USER, OTHER_USER + 1)
        # Its user, another group: HotSpot would refuse it, so it is not tried.
        status, dump, said = probe(jvm.pid, as_user=(OTHER_USER, OTHER_USER))
        self.assertEqual(status, 2, said)
        self.assertIn("state: not this way why: BREAK attach needs root or the JVM's user: the "
                      f"watchdog runs as user {OTHER_USER} group {OTHER_USER}, the JVM as user "
                      f"{OTHER_USER} group {OTHER_USER + 1}\n", said)
        self.assertIn("signalled: no", said)
        status, report, _ = probe(jvm.pid, "--check", as_user=(OTHER_USER, OTHER_USER))
        self.assertEqual(status, 1, report)
        self.assertIn(b"BREAK attach needs root or the JVM's user", report)
        # Its user and group: asked as it is.
        status, report, _ = probe(jvm.pid, "--check", as_user=(OTHER_USER, OTHER_USER + 1))
        self.assertEqual(status, 0, report)
        self.assertIn(b"its attach socket is not there yet", report)
        status, dump, said = probe(jvm.pid, as_user=(OTHER_USER, OTHER_USER + 1))
        self.assertEqual(status, 0, said)
        self.assertIn("signalled: yes", said)
        self.assert_whole_dump(dump)
        self.assertNotIn(DUMP_START, read(out_path))
        self.assert_no_trigger(jvm.pid, cwd, "/tmp")
        status, report, _ = probe(jvm.pid, "--check")
        self.assertEqual(status, 0, report)
        self.assertIn(b"its attach socket is there: /proc/%d/root/tmp/.java_pid%d"
                      % (jvm.pid, jvm.pid), report)

    def test_check_of_a_jvm_with_attach_disabled_says_so(self):
        jvm, out_path, cwd = self.start_jvm("-XX:+DisableAttachMechanism")
        status, report, _ = probe(jvm.pid, "--check")
        self.assertEqual(status, 1, report)
        self.assertIn(b"takes no attach requests", report)

    # A started group: its JVM is asked through its socket, another catcher
    # gets the plain break, a process that does not catch it gets nothing.
    def test_group_the_jvm_is_asked_and_the_other_catcher_gets_the_break(self):
        cwd = self.folder()
        script = (f"trap 'echo quit-caught' QUIT; {self.java()} -Xmx64m -cp {self.classes} "
                  "DumpTarget child & while kill -0 $! 2>/dev/null; do wait $!; done")
        leader, out_path = self.start(["sh", "-c", script], cwd)
        wait_until(lambda: b"dump-target: child pid" in read(out_path), "the JVM's start", 90)
        jvm = int(re.search(rb"dump-target: pid (\d+)", read(out_path)).group(1))
        wait_until(lambda: busy_thread_spins(jvm), "the busy thread's loop", 90)
        sleeper = int(re.search(rb"dump-target: child pid (\d+)", read(out_path)).group(1))
        done = subprocess.run([PROBE, "--group", str(leader.pid)], stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=120)
        said = done.stderr.decode(errors="replace")
        self.assertEqual(done.returncode, 0, said)
        self.assertTrue(said.startswith("outcome: sent requests: 1 \n"), said)
        self.assertIn(f"pid: {jvm}\nstate: answered why: \nsignalled: yes\n", said)
        self.assert_whole_dump(done.stdout)
        wait_until(lambda: b"quit-caught" in read(out_path), "the shell's break", 60)
        self.assertNotIn(DUMP_START, read(out_path))
        self.assertTrue(alive(sleeper))
        self.assertTrue(alive(jvm))
        self.assert_no_trigger(jvm, cwd, "/tmp")

    # A process that does not catch SIGQUIT and has no socket: no request.
    # Its /tmp is a tmpfs of its own, so that no socket an ended JVM of the
    # same id left in the shared /tmp stands there.
    def test_no_socket_and_no_catcher_no_receiver(self):
        cwd = self.folder()
        sleeper, out_path = self.start(
            ["unshare", "--mount", "sh", "-c",
             "mount -t tmpfs tmpfs /tmp && echo private-tmp && exec sleep 600"], cwd)
        wait_until(lambda: b"private-tmp" in read(out_path), "the private /tmp", 60)
        wait_until(lambda: "sleep" in command_of(sleeper.pid), "the sleeper's start", 60)
        status, dump, said = probe(sleeper.pid)
        self.assertEqual(status, 3, said)
        self.assertIn("state: no receiver", said)
        self.assertTrue(alive(sleeper.pid))
        self.assert_no_trigger(sleeper.pid, cwd, "/tmp")


DebianJdk, NewerJdk = on_each_jdk(AttachCases, "DebianJdk", "NewerJdk")


if __name__ == "__main__":
    unittest.main()
