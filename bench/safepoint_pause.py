#!/usr/bin/env python3
"""Measures what each thread dump costs the JVM: the safepoint pause of its
thread-dump operation (HotSpot's "PrintThreads", from -Xlog:safepoint), on a
JVM of 500 waiting threads (bench/ManyThreads.java), asked the two ways the
watchdog asks: SIGQUIT (BREAK signal; the dump is printed on the JVM's
output, a pipe read as the relay reads it) and the attach socket (BREAK
attach; asked by jcmd's Thread.print, the same "threaddump" operation the
watchdog's request names). A profile takes its dumps 500 ms apart (PROFILE),
so the watchdog, watching the JVM, takes them at about that spacing here,
`--dumps` of them each way; on Debian's JDK and the newest under
/usr/lib/jvm. (Asked by jstack instead, JDK 25's pauses are ten times as
long: from JDK 24 on the JVM writes the dump to the socket within the
pause, so the pause lasts as long as its reader takes to read it.) Writes its section of
bench/results.md."""

import argparse
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BENCH = os.path.join(ROOT, "bench")
WATCHDOG = os.path.join(ROOT, "build", "jvm-watchdog")
HEADING = "## What each dump costs the JVM: its safepoint pause"
sys.path.insert(0, os.path.join(ROOT, "tests"))
from jvm_test import debian_java_home, feature_version, newer_java_home  # noqa: E402
from relay import write_section  # noqa: E402

PAUSE = re.compile(r'Safepoint "(PrintThreads|FindDeadlocks)", .*'
                   r'Reaching safepoint: (\d+) ns.* Total: (\d+) ns')


def pauses(log):
    """The dumps' pauses in the safepoint log, in ms: (reaching, total). A
    dump asked by SIGQUIT also looks for deadlocks, in a safepoint of its own
    right after (JDK 21 and later): its pause counts with the dump's."""
    found = []
    with open(log) as f:
        for line in f:
            match = PAUSE.search(line)
            if not match:
                continue
            reaching, total = int(match.group(2)) / 1e6, int(match.group(3)) / 1e6
            if match.group(1) == "PrintThreads":
                found.append((reaching, total))
            elif found:
                found[-1] = (found[-1][0], found[-1][1] + total)
    return found


def measure(home, classes, folder, dumps, round_):
    """{way: [(reaching ms, total ms), ...]} for one JVM of 500 threads, its
    dumps asked by the watchdog watching it (--pid) with `CPU 0` (every
    sample high), `TIME 200` and `PAUSE 500`: a dump every 500 ms or so, a
    profile's spacing."""
    java = os.path.join(home, "bin", "java")
    results = {}
    for way in ("signal", "attach"):
        log = os.path.join(folder, f"safepoint-{feature_version(home)}-{way}-{round_}.log")
        jvm = subprocess.Popen([java, f"-Xlog:safepoint=info:file={log}", "-Xmx128m", "-cp",
                                classes, "ManyThreads", "500"], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, start_new_session=True)
        ready = threading.Event()

        def drain():
            # The JVM's output read as it comes (a service's pipe).
            for line in jvm.stdout:
                if b"many-threads: ready" in line:
                    ready.set()

        reader = threading.Thread(target=drain, daemon=True)
        reader.start()
        dump_folder = os.path.join(folder, f"dumps-{way}-{round_}")
        settings = os.path.join(folder, f"config-{way}.dat")
        with open(settings, "w") as f:
            f.write(f"CPU 0\nTIME 200\nPAUSE 500\nBREAK {way}\nDUMPS {dump_folder}\n"
                    f"KEEP 1000\n")
        watchdog = None
        try:
            if not ready.wait(120):
                raise AssertionError("the JVM of 500 threads did not start")
            watchdog = subprocess.Popen([WATCHDOG, "--pid", str(jvm.pid), "-c", settings],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                        start_new_session=True)
            deadline = time.monotonic() + 120
            while len(pauses(log)) < dumps and time.monotonic() < deadline:
                time.sleep(0.1)
            watchdog.send_signal(signal.SIGINT)
            watchdog.wait(30)
            results[way] = pauses(log)[:dumps]
        finally:
            if watchdog is not None and watchdog.poll() is None:
                os.killpg(watchdog.pid, signal.SIGKILL)
                watchdog.wait()
            os.killpg(jvm.pid, signal.SIGKILL)
            jvm.wait()
            reader.join(10)
    return results


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--dumps", type=int, default=10)
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    homes = [debian_java_home()]
    if newer_java_home():
        homes.append(newer_java_home())
    folder = tempfile.mkdtemp(prefix="watchdog-safepoint-bench-")
    classes = os.path.join(folder, "classes")
    subprocess.run([os.path.join(homes[0], "bin", "javac"), "-d", classes,
                    os.path.join(BENCH, "ManyThreads.java")], check=True)
    load = os.getloadavg()[0]
    report = [HEADING + "\n",
              f"Measured by `bench/safepoint_pause.py` on {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}, "
              f"load average {load:.2f}: a JVM of 500 waiting threads (`bench/ManyThreads.java`), "
              f"{args.dumps} dumps each way asked by the watchdog watching it (`--pid`, `CPU 0`, "
              "`TIME 200`, `PAUSE 500`: about 500 ms apart, as a profile takes them), "
              f"{args.rounds} JVMs each way; the pause of each dump's safepoint "
              "(`-Xlog:safepoint`, the operation PrintThreads, and on JDK 21 and later after a SIGQUIT "
              "FindDeadlocks, counted with it): *reaching* is the time until every "
              "thread had stopped, *total* the whole pause in which no Java code runs. With "
              "SIGQUIT the JVM prints the dump within the pause; through the attach socket it "
              "writes it to the socket, on JDK 24 and later within the pause: there the pause "
              "lasts as long as the reader takes (the watchdog reads the answer as it comes; "
              "asked by `jstack`, a slower reader, JDK 25's pauses were ten times as long).\n",
              "| JDK | way | median total | 90th percentile | maximum | median reaching |",
              "|---|---|---|---|---|---|"]
    for home in homes:
        collected = {}
        for round_ in range(args.rounds):
            for way, values in measure(home, classes, folder, args.dumps, round_).items():
                collected.setdefault(way, []).extend(values)
        for way in ("signal", "attach"):
            values = collected.get(way, [])
            if not values:
                report.append(f"| {feature_version(home)} | {way} | no pause logged | | | |")
                continue
            totals = sorted(v[1] for v in values)
            p90 = totals[min(len(totals) - 1, int(len(totals) * 0.9))]
            report.append(f"| {feature_version(home)} | {way} ({len(values)} dumps) | "
                          f"{statistics.median(totals):.1f} ms | {p90:.1f} ms | "
                          f"{totals[-1]:.1f} ms | "
                          f"{statistics.median(v[0] for v in values):.2f} ms |")
    shutil.rmtree(folder, ignore_errors=True)
    print(write_section(HEADING, report))


if __name__ == "__main__":
    main()
