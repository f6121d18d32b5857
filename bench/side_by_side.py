#!/usr/bin/env python3
"""Runs two builds of the watchdog side by side on an idle machine, each with
the same config.dat and a sleeping target, and prints a Markdown table of
their processor time, peak memory and stripped size.

  bench/side_by_side.py OLD_EXECUTABLE NEW_EXECUTABLE [SECONDS]

Both run in the same minute on the same machine, so a neighbour's load falls
on both alike; the ratio is what to read."""

import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run import cpu_seconds, end_session, peak_kib, sleeping_java_home, start  # noqa: E402


def stripped_size(executable, folder):
    copy = os.path.join(folder, os.path.basename(executable) + ".stripped")
    shutil.copy(executable, copy)
    subprocess.run(["strip", copy], check=True)
    return os.path.getsize(copy)


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    builds = {"before": sys.argv[1], "after": sys.argv[2]}
    seconds = int(sys.argv[3]) if len(sys.argv) == 4 else 60
    folder = tempfile.mkdtemp(prefix="watchdog-bench-")
    home = sleeping_java_home(folder)
    env = dict(os.environ, JAVA_HOME=home)
    running = {}
    for name, executable in builds.items():
        run_folder = os.path.join(folder, name)
        os.mkdir(run_folder)
        with open(os.path.join(run_folder, "config.dat"), "w") as out:
            out.write("TIME 1000\nCPU 101\nPARAMETERS  sleep 3600\n")
        running[name] = start([executable], cwd=run_folder, env=env)
    time.sleep(seconds)
    print(f"| build | CPU over {seconds} s (% of one core) | peak memory (VmHWM) | stripped size |")
    print("|---|---|---|---|")
    figures = {}
    for name, process in running.items():
        cpu = cpu_seconds(process.pid)
        figures[name] = (cpu, peak_kib(process.pid), stripped_size(builds[name], folder))
    for name, process in running.items():
        end_session(process)
    for name, (cpu, peak, size) in figures.items():
        print(f"| {name} | {100 * cpu / seconds:.3f} % | {peak / 1024:.1f} MiB | {size / 1024:.0f} KiB |")
    before, after = figures["before"], figures["after"]
    print(f"| after ÷ before | {after[0] / before[0]:.2f} | {after[1] / before[1]:.2f} "
          f"| {after[2] / before[2]:.2f} |")
    shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
