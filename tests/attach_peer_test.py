"""Black-box tests of BREAK attach with a stand-in listener (attach_peer.py)
that says where it found the trigger and answers with a dump of the size it
is given: the watchdog as root acts as the JVM's user with the JVM's groups
only; under the shipped unit's sandbox (a user of its own, no capabilities)
it still asks its own JVMs; an answer longer than the watchdog reads is cut
with a mark. Runs as root."""

import contextlib
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

from watchdog_run import WINDOWS, WatchdogRun, read, remove_socket, wait_until

STAND_IN_LIBJVM = os.environ.get("STAND_IN_LIBJVM", "")
PEER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "attach_peer.py")
# A Python the peer's user may run (the tests' own may be in root's home).
PYTHON = shutil.which("python3", path="/usr/bin:/bin") or sys.executable
# The user the peer runs as, and a group it is not in.
PEER_USER = 4243
ALIEN_GROUP = 4999


@unittest.skipIf(WINDOWS, "BREAK attach is Linux's")
@unittest.skipUnless(os.geteuid() == 0, "the peer runs as another user, started by root")
class AttachPeerCase(unittest.TestCase):
    def setUp(self):
        self.assertTrue(STAND_IN_LIBJVM, "STAND_IN_LIBJVM names the tests' libjvm.so")

    def folder(self, mode=0o777, owner=(0, 0)):
        folder = tempfile.mkdtemp(prefix="watchdog-peer-")
        os.chown(folder, *owner)
        os.chmod(folder, mode)
        self.addCleanup(shutil.rmtree, folder, True)
        return folder

    def start_peer(self, cwd, answer_bytes=4096, user=PEER_USER, groups=(), answer=None):
        """The peer as `user` (its group the same id, and `groups` as its
        supplementary ones) in `cwd`, answering with a dump of `answer_bytes`
        or with `answer`'s bytes: (its process, its log's path)."""
        logs = self.folder()
        log = os.path.join(logs, "peer.log")
        group_option = ["--groups=" + ",".join(map(str, groups))] if groups else ["--clear-groups"]
        peer = subprocess.Popen(
            ["setpriv", f"--reuid={user}", f"--regid={user}", *group_option, PYTHON,
             PEER, log, str(answer_bytes), *([answer.hex()] if answer is not None else [])],
            cwd=cwd, env={"STAND_IN_LIBJVM": STAND_IN_LIBJVM, "PATH": os.environ["PATH"]},
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, start_new_session=True)
        self.addCleanup(self.end, peer)
        wait_until(lambda: b"attach-peer: pid %d ready" % peer.pid in read(log), "the peer", 60)
        return peer, log

    @staticmethod
    def end(process):
        with contextlib.suppress(ProcessLookupError):
            os.killpg(process.pid, signal.SIGKILL)
        process.wait(30)
        remove_socket(process.pid)


class GroupsTest(AttachPeerCase):
    """The trigger is written as the JVM's user with the JVM's groups: a
    watchdog started with root's groups (as sudo leaves them) no longer writes
    it where only root's group may."""

    def ask(self, peer, log, prefix):
        config = b"CPU 0\nTIME 600\nBREAK attach\nDUMPS dumps\n"
        with WatchdogRun(config, java_home=None, arguments=["--pid", str(peer.pid)],
                         prefix=prefix) as run:
            wait_until(lambda: b"answered" in read(log), "the peer's answer", 60)
            wait_until(lambda: os.path.isdir(os.path.join(run.folder, "dumps")) and any(
                name.startswith("threaddump-")
                for name in os.listdir(os.path.join(run.folder, "dumps"))), "the dump file", 60)
            run.stop()
        return read(log)

    def test_the_trigger_is_written_with_the_jvms_groups_not_roots(self):
        # (what, the folder's mode, its group, the peer's own groups, where
        # the trigger lands)
        cases = [
            ("root's folder only root's group may write", 0o771, 0, (), b"tmp"),
            ("a folder of a group the JVM is not in", 0o771, ALIEN_GROUP, (), b"tmp"),
            # Controls: the peer sees a trigger in its current folder.
            ("a folder of a group the JVM is in", 0o771, ALIEN_GROUP, (ALIEN_GROUP,), b"cwd"),
            ("a folder anyone may write", 0o777, 0, (), b"cwd"),
        ]
        for what, mode, group, peer_groups, where in cases:
            with self.subTest(what):
                cwd = self.folder(mode, (0, group))
                peer, log = self.start_peer(cwd, groups=peer_groups)
                said = self.ask(peer, log, ["setpriv", f"--groups=0,{ALIEN_GROUP}"])
                self.assertIn(b"trigger in " + where + b": user %d group %d\n"
                              % (PEER_USER, PEER_USER), said)
                self.assertEqual(os.listdir(cwd), [])
                self.end(peer)


class UnitSandboxTest(AttachPeerCase):
    """The shipped systemd unit (examples/systemd): a user of its own, no
    capabilities at all (an empty bounding set), no new privileges, the
    settings read through -c. systemd is not needed: setpriv makes the same
    process. Its JVM, its own child, is of its user: no user is changed, so
    no group either, and the dump comes back through the socket."""

    def test_the_units_watchdog_asks_its_own_jvm(self):
        user = PEER_USER
        launcher_folder = self.folder()
        launcher = os.path.join(launcher_folder, "java")
        with open(launcher, "w") as f:
            f.write(f'#!/bin/sh\nexec {PYTHON} {PEER} "$PWD/peer.log" 4096\n')
        os.chmod(launcher, 0o755)
        config = b"CPU 0\nTIME 600\nBREAK attach\nDUMPS dumps\nLIFETIME jvm\nPARAMETERS  peer\n"
        run = WatchdogRun(config, launcher=launcher, env={"STAND_IN_LIBJVM": STAND_IN_LIBJVM},
                          arguments=["-c", "config.dat"],
                          prefix=["setpriv", f"--reuid={user}", f"--regid={user}",
                                  "--clear-groups", "--bounding-set=-all", "--inh-caps=-all",
                                  "--ambient-caps=-all", "--no-new-privs"])
        os.chown(run.folder, user, user)
        os.chmod(run.folder, 0o750)
        log = os.path.join(run.folder, "peer.log")
        with run:
            said = wait_until(lambda: re.search(rb"attach-peer: pid (\d+) ready", read(log)),
                              "the peer", 60)
            peer = int(said.group(1))
            self.addCleanup(remove_socket, peer)
            with open(f"/proc/{run.process.pid}/status") as f:
                status = f.read()
            self.assertRegex(status, r"\nCapBnd:\s+0+\n")
            self.assertRegex(status, rf"\nUid:\s+{user}\s")
            dumps = os.path.join(run.folder, "dumps")
            wait_until(lambda: os.path.isdir(dumps) and any(
                name.startswith("threaddump-") for name in os.listdir(dumps)), "the dump file", 60)
            self.assertIn(b"trigger in cwd: user %d group %d\n" % (user, user), read(log))
            name = next(name for name in os.listdir(dumps) if name.startswith("threaddump-"))
            text = read(os.path.join(dumps, name))
            self.assertIn(b"# Asked for through the JVM's attach socket (BREAK attach)", text)
            self.assertIn(b"Full thread dump stand-in attach peer:", text)
            self.assertNotIn(b"BREAK attach: process", run.stderr())


class AnswerErrorTest(AttachPeerCase):
    """An answer with an error status: its words are the peer's bytes, told in
    the warning printable (a control sequence there would reach the operator's
    terminal) and without their last line's end."""

    def test_the_answers_words_are_told_printable(self):
        peer, log = self.start_peer(self.folder(), answer=b"1\n\x1b]0;pwned\x07\x1b[2J\nmore\r\n")
        config = b"CPU 0\nTIME 600\nBREAK attach\nPAUSE 600000\n"
        with WatchdogRun(config, java_home=None, arguments=["--pid", str(peer.pid)]) as run:
            warning = (b"BREAK attach: process %d gave no thread dump through its attach socket "
                       b"(the JVM answered status 1: \\x1b]0;pwned\\x07\\x1b[2J\\nmore); it is "
                       b"asked again at the next break. Said again only after a dump has come.\n"
                       % peer.pid)
            wait_until(lambda: b"BREAK attach: process" in run.stderr(), "the warning", 60)
            stderr = run.stderr()
            self.assertIn(warning, stderr)
            self.assertNotIn(b"\x1b", stderr + run.stdout())


class AnswerCutTest(AttachPeerCase):
    """An answer is read up to 32 MiB: the dump is cut there, with a line that
    says so, in its file and where it is printed."""

    MOST = 32 << 20
    MARK = (b"# The dump was cut here: the JVM's answer through its attach socket was longer than "
            b"32 MiB, and the rest was not read.\n")

    def expected(self):
        sys.path.insert(0, os.path.dirname(PEER))
        import attach_peer  # noqa: E402 (the peer's own dump)
        cut = attach_peer.dump(40 << 20)[:self.MOST]
        return cut + (b"" if cut.endswith(b"\n") else b"\n") + self.MARK

    def run_on(self, keys):
        peer, log = self.start_peer(self.folder(), answer_bytes=40 << 20)
        config = b"CPU 0\nTIME 600\nBREAK attach\nPAUSE 600000\n" + keys
        return peer, log, WatchdogRun(config, java_home=None, arguments=["--pid", str(peer.pid)])

    def test_a_saved_dump_is_cut_at_32_mib_with_the_mark(self):
        peer, log, run = self.run_on(b"DUMPS dumps\n")
        with run:
            dumps = os.path.join(run.folder, "dumps")
            wait_until(lambda: os.path.isdir(dumps) and any(
                name.startswith("threaddump-") for name in os.listdir(dumps)), "the dump file", 60)
            name = next(name for name in os.listdir(dumps) if name.startswith("threaddump-"))
            text = read(os.path.join(dumps, name))
            start = text.index(b"Full thread dump stand-in attach peer:")
            self.assertEqual(text[start:], self.expected())
            self.assertNotIn(b"BREAK attach: process", run.stderr())

    def test_a_printed_dump_is_cut_at_32_mib_with_the_mark(self):
        peer, log, run = self.run_on(b"")
        with run:
            expected = self.expected()
            out = run.wait_for(lambda out: self.MARK in out, 60)
            start = out.index(b"Full thread dump stand-in attach peer:")
            self.assertEqual(out[start:start + len(expected)], expected)
            self.assertNotIn(b"BREAK attach: process", run.stderr())


if __name__ == "__main__":
    unittest.main()
