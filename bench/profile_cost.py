#!/usr/bin/env python3
"""What one profile (PROFILE 10) costs: each dump's safepoint pause in a JVM of
about 500 threads (bench/ManyThreads.java, its -Xlog:safepoint), and the
watchdog's processor time for the whole profile, with BREAK signal and BREAK
attach; beside it the same run with one dump (no PROFILE). Each run ends the
processes it started by their group.

  bench/profile_cost.py WATCHDOG [JAVA_HOME] [RUNS]
"""

import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TICK = os.sysconf("SC_CLK_TCK")
PAUSE = re.compile(r'Safepoint "(\w+)".*?Total: (\d+) ns')
# A dump's safepoints: the stacks, then the JNI line and the deadlock search.
DUMP_OPERATIONS = ("PrintThreads", "PrintJNI", "FindDeadlocks")


def cpu_ms(pid):
    """The processor time of process `pid` (user and system), in ms."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) * 1000 / TICK


def one_run(watchdog, home, classes, route, profile):
    folder = tempfile.mkdtemp(prefix="watchdog-profile-bench-")
    try:
        return run_in(folder, watchdog, home, classes, route, profile)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def run_in(folder, watchdog, home, classes, route, profile):
    log = os.path.join(folder, "safepoint.log")
    keys = "PROFILE 10\n" if profile else ""
    with open(os.path.join(folder, "config.dat"), "w") as f:
        f.write(f"TIME 1000\nCPU 0\nDUMPS dumps\nPAUSE 600000\nBREAK {route}\n{keys}"
                f"PARAMETERS  java -Xmx128m -Xlog:safepoint:file={log} -cp {classes} "
                f"ManyThreads 500\n")
    out = open(os.path.join(folder, "out"), "wb")
    process = subprocess.Popen([watchdog], cwd=folder, stdout=out, stderr=subprocess.DEVNULL,
                               env={"JAVA_HOME": home, "PATH": os.environ["PATH"]},
                               start_new_session=True)
    try:
        deadline = time.monotonic() + 120
        wanted = 10 if profile else 1
        while True:
            with open(os.path.join(folder, "out"), "rb") as f:
                text = f.read()
            dumps = os.path.join(folder, "dumps")
            saved = [n for n in os.listdir(dumps) if n.endswith(".txt") and
                     not n.endswith(".profile.txt")] if os.path.isdir(dumps) else []
            done = b"Profile of process" in text if profile else len(saved) >= wanted
            if done:
                break
            if time.monotonic() > deadline:
                raise SystemExit(f"no profile within 120 s in {folder}")
            time.sleep(0.05)
        used = cpu_ms(process.pid)
        lines = len(text.splitlines())
    finally:
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()
        out.close()
    with open(log) as f:
        pauses = [(m.group(1), int(m.group(2)) / 1e6) for m in PAUSE.finditer(f.read())]
    # Each dump: its PrintThreads pause and the two after it.
    dumps = []
    for operation, ms in pauses:
        if operation == "PrintThreads":
            dumps.append(ms)
        elif operation in DUMP_OPERATIONS and dumps:
            dumps[-1] += ms
    return used, dumps, lines


def main():
    watchdog = os.path.abspath(sys.argv[1])
    home = sys.argv[2] if len(sys.argv) > 2 else "/usr/lib/jvm/java-17-openjdk-amd64"
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    classes = tempfile.mkdtemp(prefix="watchdog-profile-classes-")
    subprocess.run([os.path.join(home, "bin", "javac"), "-d", classes,
                    os.path.join(HERE, "ManyThreads.java")], check=True)
    try:
        table(watchdog, home, classes, runs)
    finally:
        shutil.rmtree(classes, ignore_errors=True)


def table(watchdog, home, classes, runs):
    print("| BREAK | PROFILE | runs | watchdog's processor time (median) | dumps' safepoint "
          "pauses (median, max) | lines on the watchdog's output |")
    print("|---|---|---|---|---|---|")
    for route in ("signal", "attach"):
        for profile in (False, True):
            used, pauses, lines = [], [], []
            for _ in range(runs):
                u, p, n = one_run(watchdog, home, classes, route, profile)
                used.append(u)
                pauses.extend(p)
                lines.append(n)
            print(f"| {route} | {'10' if profile else '-'} | {runs} | "
                  f"{statistics.median(used):.0f} ms | "
                  f"{statistics.median(pauses):.1f} ms, {max(pauses):.1f} ms "
                  f"({len(pauses)} dumps) | {statistics.median(lines):.0f} |")


if __name__ == "__main__":
    main()
