"""Black-box tests of the folders the watchdog writes in as root (DUMPS,
METRICS): a link another user plants there is not followed, a folder others
may write in without the sticky bit is refused, a sticky one (as /tmp) is
used, a folder another user owns is used with a warning, and Debian's
node-exporter folder (root's, inside the prometheus user's) works as it is.
The test makes other users' folders with chown (to nobody, or to the
prometheus user where there is one), so it needs root; it plants its links
in folders of its own, where fs.protected_symlinks does not apply (the
links are the test's, root's, as is the watchdog)."""

import contextlib
import os
import pwd
import re
import shutil
import stat
import struct
import tempfile
import unittest

from dumps_test import FIXTURE, DumpsRun, config
from watchdog_run import WINDOWS, WatchdogRun, read, wait_until

NOBODY = pwd.getpwnam("nobody")


def dump_names(folder):
    """The dumps saved in `folder`, sorted; none where it is missing."""
    try:
        return sorted(n for n in os.listdir(folder) if re.fullmatch(r"threaddump-.*\.txt", n))
    except FileNotFoundError:
        return []


def owner_of_prometheus():
    """The prometheus user where Debian's package made one, else nobody."""
    try:
        return pwd.getpwnam("prometheus")
    except KeyError:
        return NOBODY


@unittest.skipIf(WINDOWS, "POSIX owners and modes")
@unittest.skipIf(os.geteuid() != 0, "needs root, to make other users' folders")
class FoldersTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="watchdog-folders-")
        os.chmod(self.root, 0o755)
        self.addCleanup(shutil.rmtree, self.root, True)

    def folder(self, name, mode=0o755, owner=None):
        path = os.path.join(self.root, name)
        os.makedirs(path, exist_ok=True)
        os.chmod(path, mode)
        if owner is not None:
            os.chown(path, owner.pw_uid, owner.pw_gid)
        return path

    def root_file(self, text=b"root's own\n"):
        """A file of root's that no one else may read or write."""
        secret = self.folder("secret", 0o700)
        path = os.path.join(secret, "shadow")
        with open(path, "wb") as f:
            f.write(text)
        return path

    def dumps_run(self, *lines):
        """A run with the stand-in, which prints a dump after each break."""
        run = DumpsRun(config("CPU 0", "TIME 200", "PAUSE 1000", "PARAMETERS  java", *lines),
                       env={"STAND_IN_DUMP": "dump.txt", "STAND_IN_SECONDS": "600"})
        with open(FIXTURE, "rb") as f:
            run.write_file("dump.txt", f.read())
        return run

    def check(self, *lines):
        """--check of the settings: its status and standard error."""
        with WatchdogRun(config("CPU 90", "TIME 1000", "PARAMETERS  java", *lines),
                         arguments=["--check"]) as run:
            status = run.exit_status(60)
            return status, run.stderr()

    def test_a_planted_temporary_link_in_the_metrics_folder_is_not_followed(self):
        # A user who may write in the metrics folder plants the earlier fixed
        # temporary name as a link to a file of root's: a leftover of that
        # form is neither followed nor removed. (Links at the random names a
        # write draws are planted by the platform test, HeldFolderTest,
        # whose random source is scripted.)
        victim = self.root_file()
        metrics = self.folder("textfile", 0o755, NOBODY)
        os.symlink(victim, os.path.join(metrics, ".jvm.prom.tmp"))
        path = os.path.join(metrics, "jvm.prom")
        with self.dumps_run("METRICS " + path) as run:
            text = wait_until(lambda: read(path), "the metrics file", 60)
            self.assertIn(b"jvm_watchdog_jvms_watched 1", text)
            with open(victim, "rb") as f:
                self.assertEqual(f.read(), b"root's own\n")
            # The link stands as it was; no temporary file is left.
            self.assertTrue(os.path.islink(os.path.join(metrics, ".jvm.prom.tmp")))
            self.assertEqual(sorted(os.listdir(metrics)), [".jvm.prom.tmp", "jvm.prom"])
            # The folder is another user's: used, and told once.
            warned = run.stderr().count(b"METRICS: the folder " + metrics.encode() +
                                        b" is owned by another user (uid %d)" % NOBODY.pw_uid)
            self.assertEqual(warned, 1, run.stderr())

    def test_a_dumps_folder_planted_as_a_link_is_refused(self):
        # In a folder all may write in, with the sticky bit (as /tmp), a user
        # plants the DUMPS folder's path as a link to a folder of root's.
        shared = self.folder("shared", 0o1777)
        roots = self.folder("roots", 0o700)
        with open(os.path.join(roots, "threaddump-20260101-000000.000-1.txt"), "wb") as f:
            f.write(b"root's file of a dump's name\n")
        dumps = os.path.join(shared, "dumps")
        os.symlink(roots, dumps)
        with self.dumps_run("DUMPS " + dumps, "KEEP 1") as run:
            wait_until(lambda: b"could not be saved" in run.stderr(), "the refusal", 60)
            # A positive control: breaks went on and dumps came (passed on).
            run.wait_for(lambda out: out.count(b"Full thread dump") >= 2, 60)
            self.assertEqual(os.listdir(roots), ["threaddump-20260101-000000.000-1.txt"])
            told = re.findall(rb"a thread dump could not be saved in the DUMPS folder \((.*)\); "
                              rb"the dumps still pass", run.stderr())
            self.assertEqual(told, [dumps.encode() + b": a symbolic link, not a folder (no link "
                                    b"is followed there)"], run.stderr())
        status, err = self.check("DUMPS " + dumps)
        self.assertEqual(status, 1, err)
        self.assertIn(b"not ready: the DUMPS folder cannot be written: " + dumps.encode() +
                      b": a symbolic link, not a folder", err)

    def link_above(self, owner):
        """A link in a folder of the test's own, `link` -> a folder of root's
        (`secret`, 0700, with the metrics folder `textfile` in it), owned
        by `owner`: the folder above the DUMPS or METRICS folder."""
        secret = self.folder("secret", 0o700)
        self.folder("secret/textfile", 0o755)
        link = os.path.join(self.root, "link")
        os.symlink(secret, link)
        os.lchown(link, owner.pw_uid, owner.pw_gid)
        return secret, link

    def test_another_users_link_above_the_folder_is_refused(self):
        # A user plants a link one level above the folder named, to a folder
        # of root's: nothing is made, written or removed there.
        secret, link = self.link_above(NOBODY)
        with open(os.path.join(secret, "threaddump-20260101-000000.000-1.txt"), "wb") as f:
            f.write(b"root's file of a dump's name\n")
        reason = (b": " + link.encode() + b" is a symbolic link of another user's (uid %d), not "
                  b"followed" % NOBODY.pw_uid)
        dumps = os.path.join(link, "dumps")
        metrics = os.path.join(link, "textfile", "jvm.prom")
        with self.dumps_run("DUMPS " + dumps, "KEEP 1", "METRICS " + metrics) as run:
            wait_until(lambda: b"could not be saved" in run.stderr(), "the refusal", 60)
            # A positive control: breaks went on and dumps came (passed on).
            run.wait_for(lambda out: out.count(b"Full thread dump") >= 2, 60)
            told = re.findall(rb"a thread dump could not be saved in the DUMPS folder \((.*)\); "
                              rb"the dumps still pass", run.stderr())
            self.assertEqual(told, [dumps.encode() + reason], run.stderr())
            wait_until(lambda: b"METRICS: the metrics file cannot be written" in run.stderr(),
                       "the metrics' refusal", 60)
            self.assertIn(b"(jvm.prom in " + link.encode() + b"/textfile" + reason + b")",
                          run.stderr())
        untouched = ["textfile", "threaddump-20260101-000000.000-1.txt"]
        self.assertEqual(sorted(os.listdir(secret)), untouched)
        self.assertEqual(os.listdir(os.path.join(secret, "textfile")), [])
        for lines, said in (
                (["DUMPS " + dumps],
                 b"the DUMPS folder cannot be written: " + dumps.encode() + reason),
                (["DUMPS " + link], b"the DUMPS folder cannot be written: " + link.encode() +
                 b": a symbolic link, not a folder"),
                (["METRICS " + metrics], b"the METRICS file cannot be written: " + link.encode() +
                 b"/textfile" + reason)):
            with self.subTest(lines[0]):
                status, err = self.check(*lines)
                self.assertEqual(status, 1, err)
                self.assertIn(b"not ready: " + said, err)
        self.assertEqual(sorted(os.listdir(secret)), untouched)
        self.assertEqual(os.listdir(os.path.join(secret, "textfile")), [])

    def test_roots_own_link_above_the_folder_is_followed(self):
        # As /var/run -> /run: a link of root's above the folder works.
        secret, link = self.link_above(pwd.getpwuid(0))
        dumps = os.path.join(link, "dumps")
        metrics = os.path.join(link, "textfile", "jvm.prom")
        with self.dumps_run("DUMPS " + dumps, "METRICS " + metrics) as run:
            wait_until(lambda: dump_names(os.path.join(secret, "dumps")), "a saved dump", 60)
            text = wait_until(lambda: read(os.path.join(secret, "textfile", "jvm.prom")),
                              "the metrics", 60)
            self.assertIn(b"jvm_watchdog_jvms_watched 1", text)
            self.assertNotIn(b"warning", run.stderr())
            self.assertNotIn(b"not followed", run.stderr())
        self.assertEqual(self.check("DUMPS " + dumps, "METRICS " + metrics), (0, b""))

    def test_a_folder_others_may_write_in_without_the_sticky_bit_is_refused(self):
        open_folder = self.folder("open", 0o777)
        below = self.folder("open/dumps", 0o755)
        for lines, reason in (
                (["DUMPS " + open_folder],
                 b"the DUMPS folder cannot be written: " + open_folder.encode() +
                 b": others may write in it (mode 0777, without the sticky bit) and replace its "
                 b"files; not used"),
                (["DUMPS " + below],
                 b"the DUMPS folder cannot be written: " + below.encode() +
                 b": others may write in the folder above it " + open_folder.encode() +
                 b" (mode 0777, without the sticky bit) and replace its files; not used"),
                (["METRICS " + os.path.join(open_folder, "jvm.prom")],
                 b"the METRICS file cannot be written: " + open_folder.encode() +
                 b": others may write in it")):
            with self.subTest(lines[0]):
                status, err = self.check(*lines)
                self.assertEqual(status, 1, err)
                self.assertIn(b"not ready: " + reason, err)
                self.assertEqual(os.listdir(below), [])

    def test_a_folder_a_group_or_an_acl_lets_others_write_in_is_refused(self):
        # Group-writable: refused for a group not the watchdog's, used for
        # its own; and refused where the group's bits are the mask of an
        # access ACL that names another user (user:nobody:rwx).
        acl = struct.pack("<I", 2) + b"".join(
            struct.pack("<HHI", tag, perm, uid) for tag, perm, uid in (
                (0x01, 7, 0xFFFFFFFF),    # the owner: rwx
                (0x02, 7, NOBODY.pw_uid),  # user:nobody:rwx
                (0x04, 5, 0xFFFFFFFF),    # the group: r-x
                (0x10, 7, 0xFFFFFFFF),    # the mask: rwx
                (0x20, 5, 0xFFFFFFFF)))   # others: r-x
        theirs = self.folder("theirs", 0o775)
        os.chown(theirs, 0, NOBODY.pw_gid)
        own = self.folder("own", 0o775)
        listed = self.folder("listed", 0o755)
        try:
            os.setxattr(listed, "system.posix_acl_access", acl)
        except OSError as error:
            self.skipTest("no ACLs here: %s" % error)
        self.assertEqual(stat.S_IMODE(os.stat(listed).st_mode), 0o775)
        for folder, said in (
                (theirs, b"(mode 0775, without the sticky bit)"),
                (listed, b"(mode 0775 and an access ACL that lets other users write, without "
                         b"the sticky bit)")):
            with self.subTest(folder):
                for lines, key in ((["DUMPS " + folder], b"DUMPS folder"),
                                   (["METRICS " + os.path.join(folder, "jvm.prom")],
                                    b"METRICS file")):
                    status, err = self.check(*lines)
                    self.assertEqual(status, 1, err)
                    self.assertIn(b"not ready: the " + key + b" cannot be written: " +
                                  folder.encode() + b": others may write in it " + said +
                                  b" and replace its files; not used", err)
                self.assertEqual(os.listdir(folder), [])
        # A positive control: the watchdog's own group may write.
        self.assertEqual(self.check("DUMPS " + own), (0, b""))
        with self.dumps_run("DUMPS " + os.path.join(listed, "dumps")) as run:
            wait_until(lambda: b"could not be saved" in run.stderr(), "the refusal", 60)
        self.assertEqual(os.listdir(listed), [])

    def test_a_sticky_folder_as_tmp_is_used_and_the_dumps_folder_made_closed(self):
        shared = self.folder("shared", 0o1777)
        dumps = os.path.join(shared, "made", "dumps")
        status, err = self.check("DUMPS " + shared)
        self.assertEqual((status, err), (0, b""))
        with self.dumps_run("DUMPS " + dumps) as run:
            wait_until(lambda: dump_names(dumps), "a saved dump", 60)
            for made in (dumps, os.path.dirname(dumps)):
                self.assertEqual(stat.S_IMODE(os.stat(made).st_mode) & 0o027, 0, made)
            self.assertNotIn(b"warning", run.stderr())

    def test_in_a_sticky_folder_keep_counts_and_removes_only_its_own_files(self):
        # Another user plants, in the shared folder, files of the dumps' names
        # with a later time, and a left temporary file: root may remove them
        # there, but they are not the watchdog's, so they are neither counted
        # nor weighed nor removed, and root's dumps are kept as KEEP says.
        planted = "threaddump-20991231-235959.999-1.txt"
        left = ".threaddump-20200101-000000.000-1.txt.aB3dE9.tmp"
        for lines, size in ((["KEEP 2"], 100), (["KEEP 50", "KEEPBYTES 1m"], 2 << 20)):
            with self.subTest(lines[-1]):
                shared = self.folder("shared-" + lines[-1].replace(" ", ""), 0o1777)
                for name in (planted, left):
                    path = os.path.join(shared, name)
                    with open(path, "wb") as f:
                        f.truncate(size)
                    os.chown(path, NOBODY.pw_uid, NOBODY.pw_gid)
                    os.utime(path, (4102444800, 4102444800))

                def roots():
                    return [n for n in dump_names(shared) if n != planted]

                with self.dumps_run("DUMPS " + shared, *lines) as run:
                    first = wait_until(lambda: len(roots()) == 2 and roots(), "two saved dumps",
                                       60)
                    if lines == ["KEEP 2"]:
                        # A third came, and KEEP removed the oldest of root's.
                        wait_until(lambda: len(roots()) == 2 and roots() != first,
                                   "KEEP 2 at a third dump", 60)
                    else:
                        # The planted file alone weighs more than KEEPBYTES.
                        wait_until(lambda: len(roots()) >= 3, "three saved dumps", 60)
                    names = set(os.listdir(shared))
                    self.assertLessEqual({planted, left}, names)
                    self.assertEqual({n for n in names if not n.startswith("threaddump-")},
                                     {left}, names)
                    for name in (planted, left):
                        self.assertEqual(os.stat(os.path.join(shared, name)).st_uid,
                                         NOBODY.pw_uid)
                    self.assertNotIn(b"KEEPBYTES", run.stderr())

    def test_a_users_own_folder_under_sudo_is_used_with_a_warning(self):
        # sudo keeps the user's folder: DUMPS ~/dumps, the user's own.
        home = self.folder("home", 0o700, NOBODY)
        dumps = self.folder("home/dumps", 0o755, NOBODY)
        status, err = self.check("DUMPS " + dumps)
        self.assertEqual(status, 0, err)
        self.assertIn(b"DUMPS: the folder " + dumps.encode() + b" is owned by another user", err)
        with self.dumps_run("DUMPS " + dumps, "KEEP 2") as run:
            first = wait_until(lambda: len(dump_names(dumps)) == 2 and dump_names(dumps),
                               "two saved dumps", 60)
            # A third came, and KEEP removed the oldest.
            wait_until(lambda: len(dump_names(dumps)) == 2 and dump_names(dumps) != first,
                       "KEEP 2 at a third dump", 60)
            self.assertEqual(sorted(os.listdir(dumps)), dump_names(dumps))
            self.assertEqual(run.stderr().count(b"DUMPS: the folder " + dumps.encode() +
                                                b" is owned by another user"), 1, run.stderr())
        self.assertTrue(os.path.isdir(home))

    def test_debians_node_exporter_folder_works_as_it_is(self):
        # /var/lib/prometheus (the prometheus user's, 0755) and in it
        # node-exporter (root's, 0755), as Debian's package makes them.
        prometheus = self.folder("var/lib/prometheus", 0o755, owner_of_prometheus())
        textfile = self.folder("var/lib/prometheus/node-exporter", 0o755)
        path = os.path.join(textfile, "jvm-watchdog.prom")
        status, err = self.check("METRICS " + path)
        self.assertEqual((status, err), (0, b""))
        with self.dumps_run("METRICS " + path) as run:
            text = wait_until(lambda: read(path), "the metrics file", 60)
            self.assertIn(b"jvm_watchdog_jvms_watched 1", text)
            self.assertEqual(os.listdir(textfile), ["jvm-watchdog.prom"])
            self.assertNotIn(b"warning", run.stderr())
        self.assertTrue(os.path.isdir(prometheus))


def big_dump(size):
    """The fixture's dump with its main thread's stack grown to some `size`
    bytes, as a JVM's answer of many megabytes."""
    with open(FIXTURE, "rb") as f:
        dump = f.read()
    frame = b"\tat Filler.call(Filler.java:1)\n"
    anchor = b"\tat DumpFixture.main(DumpFixture.java:69)\n"
    return dump.replace(anchor, frame * (size // len(frame)) + anchor, 1)


@unittest.skipIf(WINDOWS, "the stand-in's dumps follow its breaks")
class KeepBytesTest(unittest.TestCase):
    def test_the_folder_is_kept_within_its_bytes_a_break_at_a_time(self):
        # Dumps of some 2 MiB after each break, KEEP 50, KEEPBYTES 5m: the
        # folder never holds much more than the bound, though more dumps
        # came than fit in it (the metrics count them).
        run = DumpsRun(config("CPU 0", "TIME 200", "PAUSE 200", "PARAMETERS  java", "DUMPS dumps",
                              "KEEP 50", "KEEPBYTES 5m", "METRICS metrics/jvm.prom"),
                       env={"STAND_IN_DUMP": "dump.txt", "STAND_IN_SECONDS": "600"})
        dump = big_dump(2 << 20)
        run.write_file("dump.txt", dump)
        os.mkdir(os.path.join(run.folder, "metrics"))
        metrics = os.path.join(run.folder, "metrics", "jvm.prom")

        def saved():
            found = re.search(rb"^jvm_watchdog_dumps_saved_total\{[^}]*\} (\d+)",
                              read(metrics) or b"", re.M)
            return int(found.group(1)) if found else 0

        def weight():
            # A file the watchdog removes between the listing and its size
            # weighs nothing.
            total = 0
            for name in dump_names(run.dumps):
                with contextlib.suppress(FileNotFoundError):
                    total += os.path.getsize(os.path.join(run.dumps, name))
            return total

        with run:
            heaviest = 0
            def enough():
                nonlocal heaviest
                heaviest = max(heaviest, weight())
                return saved() >= 6
            wait_until(enough, "six dumps saved", 120)
            heaviest = max(heaviest, weight())
            # Six dumps of 2 MiB came; the bound and the one just saved.
            self.assertLessEqual(heaviest, (5 << 20) + len(dump) + 4096, heaviest)
            self.assertGreaterEqual(len(dump_names(run.dumps)), 2)
            self.assertIn(b"KEEPBYTES  = 5m \n", run.stdout())


if __name__ == "__main__":
    unittest.main()
