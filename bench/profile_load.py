#!/usr/bin/env python3
"""Measures what PROFILE costs a service under load: a small HTTP service
(bench/HttpService.java, Debian's JDK) under Debian's `wrk`, both on this
machine, in runs with and without the watchdog taking a profile of 10 dumps
at the start and again 30 s after each profile's last dump (`--pid`, `CPU 0`
so that every sample is high, `PAUSE 30000`, `PROFILE 10`, `BREAK attach`,
`DUMPS`), alternated; p50, p99, p99.9 and the
maximum of each run, and the watchdog's processor time for each 10 dumps. Writes
its section of bench/results.md."""

import argparse
import glob
import os
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BENCH = os.path.join(ROOT, "bench")
WATCHDOG = os.environ.get("WATCHDOG", os.path.join(ROOT, "build", "jvm-watchdog"))
HEADING = "## What a profile costs a service under load"
sys.path.insert(0, os.path.join(ROOT, "tests"))
from jvm_test import debian_java_home  # noqa: E402
from relay import write_section  # noqa: E402


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def cpu_ms(pid):
    """The processor time process `pid` has used itself, user and system, in
    ms."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return sum(int(v) for v in fields[11:13]) * 1000 / os.sysconf("SC_CLK_TCK")


def one_run(classes, folder, seconds, profiled, index):
    """One run: the latencies wrk reports, and with the watchdog, its
    processor time and the profiles it took."""
    java = os.path.join(debian_java_home(), "bin", "java")
    port = free_port()
    # nodelay: without it each answer's body waits for the client's delayed
    # acknowledgement of its headers (Nagle), and every request takes 40 ms.
    service = subprocess.Popen([java, "-Xmx256m", "-Dsun.net.httpserver.nodelay=true", "-cp",
                                classes, "HttpService", str(port)],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                               start_new_session=True)
    watchdog = None
    try:
        if b"ready" not in service.stdout.readline():
            raise AssertionError("the service did not start")
        url = f"http://127.0.0.1:{port}/"
        # Warmed up first: the compiler's work is no part of any run.
        subprocess.run(["wrk", "-t1", "-c8", "-d10s", url], capture_output=True, check=True)
        if profiled:
            dumps = os.path.join(folder, f"dumps-{index}")
            settings = os.path.join(folder, f"config-{index}.dat")
            with open(settings, "w") as f:
                f.write(f"CPU 0\nTIME 200\nPAUSE 30000\nBREAK attach\nPROFILE 10\n"
                        f"DUMPS {dumps}\nKEEP 100\nSAMPLES none\n")
            watchdog = subprocess.Popen([WATCHDOG, "--pid", str(service.pid), "-c", settings],
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                        start_new_session=True)
        done = subprocess.run(["wrk", "-t2", "-c16", f"-d{seconds}s", "-s",
                               os.path.join(BENCH, "latency.lua"), url],
                              capture_output=True, text=True, check=True)
        line = next(l for l in done.stdout.splitlines() if l.startswith("latency-us"))
        figures = {k: int(v) for k, v in (p.split("=") for p in line.split()[1:])}
        if watchdog is not None:
            figures["watchdog_cpu_ms"] = cpu_ms(watchdog.pid)
            # SIGTERM: a program started in the background by a shell has
            # SIGINT ignored, and so would the watchdog.
            watchdog.send_signal(signal.SIGTERM)
            watchdog.communicate(timeout=30)
            figures["profiles"] = len(glob.glob(os.path.join(dumps, "*.folded")))
            # A profile the run's end cut short leaves its dumps, not folded.
            figures["dumps"] = len([f for f in glob.glob(os.path.join(dumps, "*.txt"))
                                    if not f.endswith(".profile.txt")])
        return figures
    finally:
        if watchdog is not None and watchdog.poll() is None:
            os.killpg(watchdog.pid, signal.SIGKILL)
            watchdog.wait()
        os.killpg(service.pid, signal.SIGKILL)
        service.wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--runs", type=int, default=5, help="runs each way")
    parser.add_argument("--seconds", type=int, default=60, help="each run's length")
    args = parser.parse_args()
    folder = tempfile.mkdtemp(prefix="watchdog-profile-bench-")
    classes = os.path.join(folder, "classes")
    subprocess.run([os.path.join(debian_java_home(), "bin", "javac"), "-d", classes,
                    os.path.join(BENCH, "HttpService.java")], check=True)
    runs = {False: [], True: []}
    for index in range(args.runs * 2):
        profiled = index % 2 == 1
        runs[profiled].append(one_run(classes, folder, args.seconds, profiled, index))
    load = os.getloadavg()[0]
    report = [HEADING + "\n",
              f"Measured by `bench/profile_load.py` on "
              f"{time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}, load average {load:.2f}: "
              "a small HTTP service on `com.sun.net.httpserver` (`bench/HttpService.java`, 8 "
              "workers and 200 waiting threads, OpenJDK 17) under `wrk -t2 -c16`, both on this "
              f"two-core machine, {args.runs} runs of {args.seconds} s each way, alternated; "
              "*profiled*: the watchdog watching it (`--pid`, `CPU 0`, `PAUSE 30000`, `PROFILE "
              "10`, `BREAK attach`, `DUMPS`), a profile of 10 dumps at the start and again 30 s "
              "after each profile's last dump. "
              "Latencies in ms, each run's figure, then the median of the runs.\n",
              "| runs | p50 | p99 | p99.9 | maximum | requests/s |",
              "|---|---|---|---|---|---|"]
    for profiled in (False, True):
        values = runs[profiled]
        name = "profiled" if profiled else "unprofiled"

        def column(key):
            each = [v[key] / 1000 for v in values]
            return (", ".join(f"{x:.1f}" for x in each) +
                    f" (median {statistics.median(each):.1f})")

        rate = statistics.median(v["requests"] / args.seconds for v in values)
        report.append(f"| {name} | {column('p50')} | {column('p99')} | {column('p99.9')} | "
                      f"{column('max')} | {rate:.0f} |")
    profiles = sum(v["profiles"] for v in runs[True])
    dumps = sum(v["dumps"] for v in runs[True])
    watchdog_ms = sum(v["watchdog_cpu_ms"] for v in runs[True])
    unprofiled = sorted(v["p99.9"] for v in runs[False])
    median_profiled = statistics.median(v["p99.9"] for v in runs[True])
    within = unprofiled[0] <= median_profiled <= unprofiled[-1]
    report.append("")
    report.append(f"The profiled runs' median p99.9 ({median_profiled / 1000:.1f} ms) is "
                  f"{'within' if within else 'outside'} the spread of the unprofiled runs' "
                  f"({unprofiled[0] / 1000:.1f} to {unprofiled[-1] / 1000:.1f} ms). The watchdog "
                  f"took {dumps} dumps in the profiled runs, {profiles} whole profiles of them "
                  "(a profile that a run's end cut short is not folded), and used "
                  f"{watchdog_ms:.0f} ms of processor time in all: "
                  f"{watchdog_ms * 10 / max(dumps, 1):.0f} ms for each 10 dumps, the samples "
                  "between them, the folding and the drawing included.")
    subprocess.run(["rm", "-rf", folder], check=False)
    print(write_section(HEADING, report))


if __name__ == "__main__":
    main()
