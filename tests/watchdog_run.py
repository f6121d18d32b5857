"""Runs the built watchdog in a temporary folder of its own, with its own
config.dat and environment, its output sent to files, and ends everything it
started."""

import contextlib
import os
import re
import shutil
import signal
import stat
import subprocess
import tempfile
import time
import unittest

WATCHDOG = os.environ.get("WATCHDOG", "")
STAND_IN_JAVA = os.environ.get("STAND_IN_JAVA", "")
# A program to run the watchdog under (Wine for the Windows build), or empty.
RUNNER = os.environ.get("WATCHDOG_RUNNER", "").split()
WINDOWS = WATCHDOG.endswith(".exe")
LAUNCHER = "java.exe" if WINDOWS else "java"


def remove_socket(pid):
    """Removes the attach socket a JVM of id `pid` left in /tmp when it was
    killed, if any."""
    path = f"/tmp/.java_pid{pid}"
    with contextlib.suppress(OSError):
        if stat.S_ISSOCK(os.lstat(path).st_mode):
            os.unlink(path)


def stat_fields(pid):
    """The fields of /proc/PID/stat after the command name (state, ppid, pgrp,
    session, ...), or None when the process is gone."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as stat:
            return stat.read().rsplit(b")", 1)[1].split()
    except OSError:
        return None


def session_members(session_id):
    """The processes of a session, found through /proc. Zombies are left to
    whoever reaps them."""
    members = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        fields = stat_fields(entry)
        if fields and int(fields[3]) == session_id and fields[0] != b"Z":
            members.append(int(entry))
    return members


def children(pid):
    """The processes whose parent is `pid`, with their state letters."""
    found = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            fields = stat_fields(entry)
            if fields and int(fields[1]) == pid:
                found[int(entry)] = fields[0].decode()
    return found


def process_state(pid):
    """The state letter of a process (R, S, Z, ...), or None when it is gone."""
    fields = stat_fields(pid)
    return fields[0].decode() if fields else None


def alive(pid):
    """Whether process `pid` runs (neither reaped nor a zombie)."""
    return process_state(pid) not in (None, "Z")


def wait_until(predicate, what, timeout=60.0):
    """Waits until predicate() holds, with a deadline generous enough for a
    loaded machine; returns its value."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.05)


def read(path):
    """The bytes of the file at `path`; none while it cannot be read."""
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return b""


def saved_dumps_breaks(folder, count, timeout=90.0):
    """Waits until `folder` holds `count` saved dumps of a stand-in that
    answers late (STAND_IN_DUMP_LATE_MS); returns, for each, the break its
    header names (None where it names none) and the break its dump answers."""
    def saved():
        names = [name for name in os.listdir(folder)
                 if name.startswith("threaddump-")] if os.path.isdir(folder) else []
        return names if len(names) >= count else None
    pairs = []
    for name in sorted(wait_until(saved, f"{count} saved dumps", timeout)):
        text = read(os.path.join(folder, name))
        named = re.search(rb"^# Break (\d+) of this run", text, re.M)
        answered = re.search(rb"^Full thread dump stand-in VM \(1 mixed mode, answer to break "
                             rb"(\d+)\):$", text, re.M)
        assert answered, text[:1000]
        pairs.append((int(named.group(1)) if named else None, int(answered.group(1))))
    return pairs


def ended_or_ending(pid, signal_number):
    """Whether a process has ended, or is bound to end: by `signal_number`
    when it neither catches nor ignores it, or by SIGKILL. The moment such a
    signal is sent the kernel shows it pending, or the SIGKILL it turned
    into, or the dump of a core under way; so whether one was sent can be
    told at once, however long a busy machine takes to let the process run
    and end."""
    if process_state(pid) in (None, "Z"):
        return True
    try:
        with open(f"/proc/{pid}/status") as f:
            status = dict(line.split(":", 1) for line in f.read().splitlines() if ":" in line)
    except OSError:
        return True
    pending = int(status["SigPnd"], 16) | int(status["ShdPnd"], 16)
    handled = int(status["SigCgt"], 16) | int(status["SigIgn"], 16)
    fatal = ((1 << (signal_number - 1)) & ~handled) | (1 << (signal.SIGKILL - 1))
    return bool(pending & fatal) or status.get("CoreDumping", "0").strip() == "1"


def read_position(pid, path):
    """Where process `pid` stands in the file `path` it has open (the offset
    of its descriptor), or None when it has it not open."""
    try:
        fds = os.listdir(f"/proc/{pid}/fd")
    except OSError:
        return None
    for fd in fds:
        try:
            if os.readlink(f"/proc/{pid}/fd/{fd}") != os.path.realpath(path):
                continue
            with open(f"/proc/{pid}/fdinfo/{fd}") as info:
                return int(info.readline().split()[1])
        except (OSError, IndexError, ValueError):
            pass
    return None


def has_open(pid, path):
    """Whether process `pid` has the file `path` open."""
    try:
        fds = os.listdir(f"/proc/{pid}/fd")
    except OSError:
        return False
    for fd in fds:
        try:
            if os.readlink(f"/proc/{pid}/fd/{fd}") == os.path.realpath(path):
                return True
        except OSError:
            pass
    return False


SLOW_CONFIG_FILLER = b"# nothing to see here, just a line that is not a key\n" * 20000
# The lines of comments before the keys of slow_config.
SLOW_CONFIG_COMMENT_LINES = 200 * 1024 * 1024 // len(SLOW_CONFIG_FILLER) * 20000


def slow_config(test, keys):
    """A config.dat of 200 MB of comments, then `keys`: a watchdog takes a
    while to read it. The file's path; it is removed when `test` ends."""
    big = tempfile.NamedTemporaryFile(prefix="watchdog-test-config-", delete=False)
    test.addCleanup(os.unlink, big.name)
    with big:
        for _ in range(200 * 1024 * 1024 // len(SLOW_CONFIG_FILLER)):
            big.write(SLOW_CONFIG_FILLER)
        big.write(keys)
    return big.name


def cgroup_mounts():
    """{controller or "cgroup2": mount point} of this machine's control groups."""
    found = {}
    with open("/proc/self/mounts") as mounts:
        for line in mounts:
            _, point, kind, options = line.split()[:4]
            if kind == "cgroup2":
                found["cgroup2"] = point
            elif kind == "cgroup":
                for option in options.split(","):
                    found.setdefault(option, point)
    return found


class ControlGroup:
    """A control group of a test's own: `procs` are the cgroup.procs files a
    process joins it through; `path` is its path in the hierarchy."""

    def __init__(self, folders, path, quota_file):
        self.procs = [os.path.join(folder, "cgroup.procs") for folder in folders]
        self.path = path
        self._quota_file = quota_file

    def set_quota(self, percent):
        """Lets the group use `percent` of one processor from now on (all
        the machine's processors when None)."""
        path, text = self._quota_file(None if percent is None else 100000 * percent // 100)
        with open(path, "w") as f:
            f.write(text)


@contextlib.contextmanager
def control_group(quota_percent=None, required=True):
    """A control group of the test's own whose processes may use
    `quota_percent` of one processor (no limit when None): in the v1 cpu and
    cpuacct hierarchies where the machine has them (a hybrid layout), else in
    a v2 hierarchy with the cpu controller. Against the programs outside it
    the group has the highest weight the kernel takes, so that a busy machine
    cannot keep its processes from the processor time they would have on a
    quiet one, up to the quota: what they use is what they ask for. Yields a
    ControlGroup; ends every process left in it and removes it. Where no such
    group can be made, skips the test, or yields None when not `required`."""
    def unavailable(reason):
        if required:
            raise unittest.SkipTest(reason)

    if os.geteuid() != 0:
        unavailable("making a control group needs root")
        yield None
        return
    mounts = cgroup_mounts()
    name = f"watchdog-test-{os.getpid()}-{time.monotonic_ns()}"
    period = 100000
    if "cpu" in mounts and "cpuacct" in mounts:
        folders = [os.path.join(mounts["cpu"], name)]
        if mounts["cpuacct"] != mounts["cpu"]:
            folders.append(os.path.join(mounts["cpuacct"], name))
        for folder in folders:
            os.mkdir(folder)
        with open(os.path.join(folders[0], "cpu.cfs_period_us"), "w") as f:
            f.write(str(period))
        with open(os.path.join(folders[0], "cpu.shares"), "w") as f:
            f.write("262144")
        group = ControlGroup(folders, "/" + name, lambda q: (
            os.path.join(folders[0], "cpu.cfs_quota_us"), str(-1 if q is None else q)))
    elif "cgroup2" in mounts and "cpu" in open(
            os.path.join(mounts["cgroup2"], "cgroup.subtree_control")).read().split():
        folders = [os.path.join(mounts["cgroup2"], name)]
        os.mkdir(folders[0])
        with open(os.path.join(folders[0], "cpu.weight"), "w") as f:
            f.write("10000")
        group = ControlGroup(folders, "/" + name, lambda q: (
            os.path.join(folders[0], "cpu.max"), f"{'max' if q is None else q} {period}"))
    else:
        unavailable("no cgroup v1 cpu and cpuacct hierarchies, nor a v2 hierarchy with the cpu "
                    "controller, on this machine")
        yield None
        return
    try:
        group.set_quota(quota_percent)
        yield group
    finally:
        # With the groups made inside it (a container's, when it is their
        # parent) and of its name in the machine's other hierarchies (which
        # a container's runtime makes), deepest first.
        tops = [os.path.join(point, name) for point in set(mounts.values())]
        for _ in range(50):
            pids = set()
            for top in tops:
                for folder, _, _ in os.walk(top):
                    with contextlib.suppress(OSError), \
                            open(os.path.join(folder, "cgroup.procs")) as f:
                        pids.update(int(p) for p in f.read().split())
            if not pids:
                break
            for pid in pids:
                with contextlib.suppress(ProcessLookupError):
                    os.kill(pid, signal.SIGKILL)
            time.sleep(0.05)
        for top in tops:
            for folder, _, _ in os.walk(top, topdown=False):
                with contextlib.suppress(OSError):
                    os.rmdir(folder)


class WatchdogRun:
    """One run of the watchdog. Use as a context manager."""

    def __init__(self, config, env=None, java_home="stand-in", launcher=None, user=None,
                 pass_fds=(), cgroup_procs=(), prefix=(), arguments=()):
        self.folder = tempfile.mkdtemp(prefix="watchdog-test-")
        os.chmod(self.folder, 0o755)
        if config is not None:
            with open(os.path.join(self.folder, "config.dat"), "wb") as out:
                out.write(config if isinstance(config, bytes) else config.encode())
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.folder,
            "LANG": "C",
        }
        for name in ("WINEPREFIX", "WINEDEBUG", "WINEDLLOVERRIDES"):
            if name in os.environ:
                self.env[name] = os.environ[name]
        if java_home == "stand-in":
            # A Java home of the test's own, relative to the working folder.
            os.makedirs(os.path.join(self.folder, "jhome", "bin"))
            shutil.copy(launcher or STAND_IN_JAVA, os.path.join(self.folder, "jhome", "bin", LAUNCHER))
            self.env["JAVA_HOME"] = "jhome"
        elif java_home is not None:
            self.env["JAVA_HOME"] = java_home
        self.env.update(env or {})
        self.user = user
        self.pass_fds = tuple(pass_fds)
        # The control group the watchdog starts in (its cgroup.procs files).
        self.cgroup_procs = tuple(cgroup_procs)
        # A command the watchdog is run under, such as unshare.
        self.prefix = list(prefix)
        # The watchdog's own arguments.
        self.arguments = list(arguments)
        self.process = None
        # Where the standard output goes: a file of the run's own, another
        # path (such as /dev/full), a descriptor (a pipe's end), or None for a
        # closed output.
        self.stdout_target = ""
        # The standard descriptors (0, 1, 2) the watchdog starts with closed.
        self.closed_fds = ()
        # Whether the standard error goes into the standard output's file,
        # as with 2>&1 (one open file, one offset).
        self.stderr_to_stdout = False
        self.stdout_path = os.path.join(self.folder, "stdout")
        self.stderr_path = os.path.join(self.folder, "stderr")

    def __enter__(self):
        command = self.prefix + RUNNER + [WATCHDOG] + self.arguments
        if self.user is not None:
            command = ["setpriv", f"--reuid={self.user}", f"--regid={self.user}", "--clear-groups"] + command
        open(self.stdout_path, "wb").close()
        target = self.stdout_target if self.stdout_target != "" else self.stdout_path
        given = isinstance(target, int)
        with open(os.devnull if target is None or given else target, "wb") as out, \
                open(self.stderr_path, "wb") as err:
            self.process = subprocess.Popen(
                command, cwd=self.folder, env=self.env, stdin=subprocess.DEVNULL,
                stdout=target if given else out,
                stderr=out if self.stderr_to_stdout else err, start_new_session=True,
                pass_fds=self.pass_fds, preexec_fn=self.before_exec(close_stdout=target is None))
        return self

    def before_exec(self, close_stdout):
        """What the watchdog's process does before it runs the watchdog."""
        procs = self.cgroup_procs
        closed = set(self.closed_fds) | ({1} if close_stdout else set())
        if not procs and not closed:
            return None

        def prepare():
            for path in procs:
                with open(path, "w") as f:
                    f.write("0")
            for fd in closed:
                os.close(fd)
        return prepare

    def __exit__(self, *exc):
        self.stop()
        # What was printed stays readable after the folder is gone.
        self.final = (self.stdout(), self.stderr())
        shutil.rmtree(self.folder, ignore_errors=True)

    final = None

    def stdout(self):
        if self.final:
            return self.final[0]
        with open(self.stdout_path, "rb") as f:
            return f.read()

    def stderr(self):
        if self.final:
            return self.final[1]
        with open(self.stderr_path, "rb") as f:
            return f.read()

    def wait_for(self, predicate, timeout=20.0):
        """Waits until predicate(stdout) holds; returns the output then."""
        deadline = time.monotonic() + timeout
        while True:
            out = self.stdout()
            if predicate(out):
                return out
            if time.monotonic() > deadline:
                raise AssertionError(f"timed out; stdout so far:\n{out.decode(errors='replace')}"
                                     f"\nstderr:\n{self.stderr().decode(errors='replace')}")
            time.sleep(0.05)

    def wait_for_lines(self, count, timeout=20.0):
        return self.wait_for(lambda out: out.count(b"CPU System  :") >= count, timeout)

    def exit_status(self, timeout=20.0):
        return self.process.wait(timeout)

    def running(self):
        return self.process.poll() is None

    def stop_watchdog(self):
        """Ends the watchdog alone, as a console interrupt would (under Wine,
        by ending its process)."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGKILL if RUNNER else signal.SIGINT)
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(5)

    def stop(self):
        """Ends the watchdog and everything it started."""
        if self.process is None:
            return
        session = self.process.pid
        killed = set(session_members(session))
        self.stop_watchdog()
        for _ in range(50):
            members = session_members(session)
            if not members:
                break
            for pid in members:
                try:
                    os.kill(pid, signal.SIGKILL)
                    killed.add(pid)
                except ProcessLookupError:
                    pass
            time.sleep(0.05)
        for pid in killed:
            remove_socket(pid)
