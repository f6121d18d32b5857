#!/usr/bin/env python3
"""Measures what a thread dump costs asked through the JVM's attach socket
(BREAK attach) against the signal with the relay (BREAK signal, DUMPS), on a
JVM of 500 waiting threads, with bench/attach_cost.cc, on Debian's JDK and the
newest under /usr/lib/jvm; writes its section of bench/results.md (after
bench/run.py and bench/relay.py have written theirs).

The machine is shared and noisy: each JDK runs several rounds, and the
medians of the rounds' medians are what to read."""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BENCH = os.path.join(ROOT, "bench")
ATTACH_COST = os.path.join(ROOT, "build", "attach_cost")
HEADING = "## A dump asked through the attach socket (BREAK attach)"
sys.path.insert(0, os.path.join(ROOT, "tests"))
from jvm_test import debian_java_home, feature_version, newer_java_home  # noqa: E402
from relay import write_section  # noqa: E402


def measure(home, classes, rounds, repeat, threads):
    """{name: (processor µs, wall µs, bytes)}, the medians over the rounds."""
    runs = {}
    for _ in range(rounds):
        done = subprocess.run([ATTACH_COST, str(repeat), os.path.join(home, "bin", "java"),
                               classes, str(threads)], capture_output=True, text=True,
                              timeout=600, check=True)
        for line in done.stdout.splitlines():
            name, cpu, wall, size = line.split()
            runs.setdefault(name, []).append((float(cpu), float(wall), int(size)))
    return {name: tuple(statistics.median(v[i] for v in values) for i in range(3))
            for name, values in runs.items()}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--repeat", type=int, default=20)
    parser.add_argument("--threads", type=int, default=500)
    options = parser.parse_args()
    classes = tempfile.mkdtemp(prefix="watchdog-attach-bench-")
    try:
        subprocess.run([os.path.join(debian_java_home(), "bin", "javac"), "-d", classes,
                        os.path.join(BENCH, "ManyThreads.java")], check=True)
        homes = [debian_java_home()] + ([newer_java_home()] if newer_java_home() else [])
        with open("/proc/loadavg") as f:
            load = f.read().split()[0]
        report = [
            HEADING, "",
            f"Measured by `bench/attach_cost.cc` on "
            f"{time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}, load average {load}: a JVM "
            f"of {options.threads} waiting threads (`bench/ManyThreads.java`) with its output in "
            "a pipe, watched by its id. *Attach*: from the request to the answer's end, the "
            "listener up; *first*: the one request that starts the listener (the trigger, its "
            "SIGQUIT, the wait for the socket); *signal*: SIGQUIT, then the JVM's output read "
            "from the pipe and fed to the dump recogniser, as the relay does, to the dump's "
            f"end. Processor time: the watchdog's thread's. {options.rounds} rounds of "
            f"{options.repeat} dumps each way; medians. Saving the file and the stacks cost the "
            "same both ways (see the relay's section).", "",
            "| JDK | way | wall | processor time | dump's bytes |",
            "|---|---|---|---|---|",
        ]
        for home in homes:
            figures = measure(home, classes, options.rounds, options.repeat, options.threads)
            for name, way in (("attach_first", "attach, first"), ("attach", "attach"),
                              ("signal", "signal and relay")):
                cpu, wall, size = figures[name]
                report.append(f"| {feature_version(home)} | {way} | {wall / 1000:.1f} ms | "
                              f"{cpu / 1000:.2f} ms | {size:.0f} |")
        report.append("")
    finally:
        shutil.rmtree(classes, ignore_errors=True)

    print(write_section(HEADING, report))


if __name__ == "__main__":
    main()
