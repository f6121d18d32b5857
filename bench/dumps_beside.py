#!/usr/bin/env python3
"""Counts what becomes of a started JVM's dumps (BREAK signal, DUMPS, a
break every window with CPU 0) while others ask it for dumps from beside:
`kill -3` every 0.3 to 2.5 s, `jcmd PID Thread.print` every 0.5 to 3 s, and a
second watchdog with BREAK attach on it (`--pid`). Prints, for each JDK, the
breaks that went out, the dumps the JVM printed, the files saved and what
their headers say (a break's, from outside, late, cut short, more than one
dump in a file). Every dump printed is to be saved once, in a file of its
own; none late.

  bench/dumps_beside.py [SECONDS] [--profile] [--trigger] [--target CLASS ARGS...]

With --trigger, before those begin, a trigger file .attach_pid<pid> stands in
the JVM's folder (as another process's attach request writes it) until the
watchdog's next break has started the JVM's attach listener with it, which
takes that break's SIGQUIT without a dump; the others begin 12 s later, so
that no dump of theirs is taken for that break's.

The JVM runs bench/ManyThreads.java (500 waiting threads) unless --target
names another class of bench/. Everything runs at nice 10."""

import argparse
import glob
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

BENCH = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, BENCH)
from run import end_session, proc_stat_fields, watchdog_folder  # noqa: E402

WATCHDOG = os.path.abspath(os.environ.get("WATCHDOG", os.path.join(os.path.dirname(BENCH), "build", "jvm-watchdog")))
JDKS = ["/usr/lib/jvm/java-17-openjdk-amd64", "/usr/lib/jvm/temurin-25-jdk-amd64"]


def child_jvm(parent, timeout=30):
    """The id of the java process `parent` started."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for path in glob.glob("/proc/[0-9]*"):
            try:
                if (int(proc_stat_fields(os.path.basename(path))[3]) == parent
                        and os.readlink(path + "/exe").endswith("/java")):
                    return int(os.path.basename(path))
            except (OSError, IndexError, ValueError):
                pass
        time.sleep(0.1)
    raise SystemExit("the JVM did not start")


def start_listener_by_a_break(folder, jvm):
    """Leaves a trigger file in the JVM's folder until a break of the
    watchdog's has started the listener."""
    trigger = os.path.join(folder, f".attach_pid{jvm}")
    with open(trigger, "w"):
        pass
    deadline = time.monotonic() + 30
    while not os.path.exists(f"/tmp/.java_pid{jvm}") and time.monotonic() < deadline:
        time.sleep(0.05)
    os.unlink(trigger)


def run(home, classes, target, seconds, profile, trigger):
    config = ("TIME 1000\nCPU 0\nPAUSE 3000\nBREAK signal\nDUMPS dumps\nKEEP 0\nMETRICS m.prom\n"
              + ("PROFILE 10\n" if profile else "")
              + f"PARAMETERS  java -Xmx256m -cp {classes} {target}\n")
    folder, env = watchdog_folder(config, home)
    os.chmod(folder, 0o755)
    with open(os.path.join(folder, "out"), "wb") as out, open(os.path.join(folder, "err"), "wb") as err:
        dog = subprocess.Popen(["nice", "-n", "10", WATCHDOG], cwd=folder, env=env, stdin=subprocess.DEVNULL,
                               stdout=out, stderr=err, start_new_session=True)
    try:
        jvm = child_jvm(dog.pid)
    except SystemExit:
        end_session(dog)
        shutil.rmtree(folder, ignore_errors=True)
        raise
    if trigger:
        time.sleep(3)
        start_listener_by_a_break(folder, jvm)
        time.sleep(12)
    other_folder, _ = watchdog_folder("TIME 600\nCPU 0\nPAUSE 1000\nBREAK attach\nDUMPS dumps\nKEEP 0\n", home)
    other = subprocess.Popen(["nice", "-n", "10", WATCHDOG, "--pid", str(jvm)], cwd=other_folder,
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL, start_new_session=True)
    stop = threading.Event()
    counts = {"kill -3": 0, "jcmd": 0}

    def quits():
        while not stop.wait(random.uniform(0.3, 2.5)):
            os.kill(jvm, signal.SIGQUIT)
            counts["kill -3"] += 1

    def jcmds():
        while not stop.wait(random.uniform(0.5, 3)):
            subprocess.run(["nice", "-n", "10", os.path.join(home, "bin", "jcmd"), str(jvm), "Thread.print"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
            counts["jcmd"] += 1

    loads = [threading.Thread(target=quits), threading.Thread(target=jcmds)]
    for load in loads:
        load.start()
    time.sleep(seconds)
    stop.set()
    for load in loads:
        load.join()
    end_session(other)
    time.sleep(4)  # the dumps under way end
    with open(os.path.join(folder, "m.prom")) as f:
        sent = re.search(r'breaks_total\{[^}]*outcome="sent"\} (\d+)', f.read())
    end_session(dog)
    with open(os.path.join(folder, "out"), "rb") as f:
        printed = f.read().count(b"\nFull thread dump ")
    dumps = os.path.join(folder, "dumps")
    kinds = dict.fromkeys(["a break's", "from outside", "late", "cut short", "more than one"], 0)
    files = sorted(n for n in os.listdir(dumps) if re.fullmatch(r"threaddump-.*\d\.txt", n))
    for name in files:
        with open(os.path.join(dumps, name), "rb") as f:
            text = f.read()
        kinds["a break's"] += b"\n# Break " in text
        kinds["from outside"] += b"asked for from outside" in text
        kinds["late"] += b"# It came late" in text
        kinds["cut short"] += b"# The dump was cut short" in text
        kinds["more than one"] += text.count(b"\nFull thread dump ") > 1
    with open(os.path.join(folder, "err"), "rb") as f:
        told = [line for line in f.read().decode(errors="replace").splitlines() if "KEEP 0" not in line
                and "has ended with status" not in line]
    shutil.rmtree(folder, ignore_errors=True)
    shutil.rmtree(other_folder, ignore_errors=True)
    return sent.group(1) if sent else "?", printed, len(files), kinds, counts, told


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("seconds", nargs="?", type=float, default=60)
    parser.add_argument("--profile", action="store_true", help="PROFILE 10")
    parser.add_argument("--trigger", action="store_true",
                        help="a break starts the JVM's attach listener first")
    parser.add_argument("--target", nargs="+", default=["ManyThreads", "500"])
    options = parser.parse_args()
    classes = tempfile.mkdtemp(prefix="watchdog-bench-classes-")
    os.chmod(classes, 0o755)
    try:
        for home in [h for h in JDKS if os.path.isdir(h)]:
            subprocess.run([os.path.join(home, "bin", "javac"), "--release", "17", "-d", classes,
                            os.path.join(BENCH, options.target[0] + ".java")], check=True)
            sent, printed, files, kinds, counts, told = run(
                home, classes, " ".join(options.target), options.seconds, options.profile,
                options.trigger)
            print(f"{os.path.basename(home)}: breaks sent {sent} (a profile's later dumps not "
                  f"counted), kill -3 {counts['kill -3']}, jcmd {counts['jcmd']}; printed {printed}, "
                  f"files {files}: " + ", ".join(f"{k} {v}" for k, v in kinds.items()))
            for line in told:
                print("  told:", line)
    finally:
        shutil.rmtree(classes, ignore_errors=True)


if __name__ == "__main__":
    main()
