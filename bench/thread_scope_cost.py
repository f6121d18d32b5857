#!/usr/bin/env python3
"""What SCOPE thread costs beside SCOPE process: two watchdogs side by side
watch the same JVM of 500 threads (--pid) for the same time, and the
processor time each used is compared. Quiet: the 500 threads wait, so the
process is far below the threshold and SCOPE thread reads one file a
measurement, as SCOPE process does. Busy: one of them spins, so the process
is at the threshold and SCOPE thread reads every thread at every
measurement. Prints a Markdown table.

    python3 bench/thread_scope_cost.py [--seconds 30]
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run import ROOT, WATCHDOG, cpu_seconds, end_session, java_home, start  # noqa: E402


def compile_load(folder, home):
    subprocess.run([os.path.join(home, "bin", "javac"), "-d", folder,
                    os.path.join(ROOT, "tests", "jvm", "ThreadLoad.java")], check=True)


def side_by_side(classes, home, arguments, threshold, seconds):
    """The processor time (% of one core) of a SCOPE process and a SCOPE
    thread watchdog over `seconds` of watching one JVM."""
    jvm = start([os.path.join(home, "bin", "java"), "-Xmx64m", "-cp", classes, "ThreadLoad",
                 *arguments], stdout=subprocess.PIPE)
    folders = []
    watchdogs = {}
    try:
        if jvm.stdout.readline().split()[:2] != [b"load:", b"pid"]:
            raise SystemExit("ThreadLoad did not start")
        # Its threads start and its start-up's compilers settle.
        time.sleep(5)
        for scope in ("process", "thread"):
            folder = tempfile.mkdtemp(prefix="watchdog-bench-")
            folders.append(folder)
            with open(os.path.join(folder, "config.dat"), "w") as out:
                out.write(f"TIME 1000000\nCPU {threshold}\nSCOPE {scope}\nSAMPLES none\n")
            watchdogs[scope] = start([WATCHDOG, "--pid", str(jvm.pid)], cwd=folder)
        before = {scope: cpu_seconds(w.pid) for scope, w in watchdogs.items()}
        began = time.monotonic()
        time.sleep(seconds)
        spent = time.monotonic() - began
        return {scope: (cpu_seconds(w.pid) - before[scope]) / spent * 100
                for scope, w in watchdogs.items()}
    finally:
        for watchdog in watchdogs.values():
            end_session(watchdog)
        end_session(jvm)
        for folder in folders:
            shutil.rmtree(folder, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=float, default=30)
    seconds = parser.parse_args().seconds
    home = java_home()
    classes = tempfile.mkdtemp(prefix="watchdog-bench-classes-")
    try:
        compile_load(classes, home)
        # CPU 90 on the quiet JVM: its threads are never read. CPU 30 on the
        # busy one: its spinning thread is at or above it even on a loaded
        # machine, so the threads are read at every measurement (TIME keeps
        # the rule from ever firing).
        rows = [("quiet: 500 sleeping threads", ["idle", "500"], 90),
                ("busy: one of 501 threads spinning", ["spin", "500"], 30)]
        print(f"| JVM ({seconds:.0f} s each, --pid) | CPU | SCOPE process | SCOPE thread |")
        print("|---|---|---|---|")
        for name, arguments, threshold in rows:
            cost = side_by_side(classes, home, arguments, threshold, seconds)
            print(f"| {name} | {threshold} | {cost['process']:.3f} % | {cost['thread']:.3f} % |",
                  flush=True)
    finally:
        shutil.rmtree(classes, ignore_errors=True)


if __name__ == "__main__":
    main()
