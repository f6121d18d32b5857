#!/usr/bin/env python3
"""Measures what one process that answers every attach request with a huge
dump costs the watchdog: under --all (BREAK attach by default), with DUMPS
and PROFILE 3, a stand-in listener (tests/attach_peer.py, mapping the tests'
libjvm.so) answers each request with ANSWER MiB. Both run in a PID and mount
namespace of their own with a /tmp of their own, so that --all sees no other
JVM of the machine and the peer's socket is gone with the namespace. Prints the
watchdog's peak memory (/usr/bin/time -v), its processor time, the bytes
written to its dump folder and the dumps saved in SECONDS seconds.

    bench/big_answer.py [--answer-mib 64] [--seconds 30] [--pause MS]

Needs root (the namespace) and a build in build/."""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WATCHDOG = os.path.join(ROOT, "build", "jvm-watchdog")
LIBJVM = os.path.join(ROOT, "build", "stand-in-jvm", "libjvm.so")
PEER = os.path.join(ROOT, "tests", "attach_peer.py")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--answer-mib", type=int, default=64)
    parser.add_argument("--seconds", type=int, default=30)
    parser.add_argument("--pause", type=int, default=None,
                        help="PAUSE to give (none: the key is not given)")
    options = parser.parse_args()
    # Not under /tmp, which the namespace's own hides.
    folder = tempfile.mkdtemp(prefix="watchdog-big-answer-", dir=os.path.join(ROOT, "build"))
    try:
        config = ("CPU 0\nTIME 600\nDUMPS dumps\nPROFILE 3\nJVMS *attach_peer*\n"
                  + (f"PAUSE {options.pause}\n" if options.pause is not None else ""))
        with open(os.path.join(folder, "config.dat"), "w") as f:
            f.write(config)
        answer = options.answer_mib << 20
        # The peer first, then the watchdog, in one namespace; the watchdog
        # ends after SECONDS (timeout's SIGTERM), then the peer.
        script = (f"mount -t tmpfs tmpfs /tmp || exit 1; STAND_IN_LIBJVM={LIBJVM} {sys.executable} {PEER} {folder}/peer.log {answer} & "
                  f"until grep -q ready {folder}/peer.log 2>/dev/null; do sleep 0.1; done; "
                  f"/usr/bin/time -v -o {folder}/time.txt timeout -s TERM {options.seconds} "
                  f"{WATCHDOG} --all > {folder}/out 2> {folder}/err")
        subprocess.run(["unshare", "--pid", "--fork", "--mount-proc", "sh", "-c", script],
                       cwd=folder, check=False, timeout=options.seconds + 120)
        with open(os.path.join(folder, "time.txt")) as f:
            times = f.read()
        peak_kib = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", times).group(1))
        user = float(re.search(r"User time \(seconds\): ([\d.]+)", times).group(1))
        system = float(re.search(r"System time \(seconds\): ([\d.]+)", times).group(1))
        dumps = os.path.join(folder, "dumps")
        names = os.listdir(dumps) if os.path.isdir(dumps) else []
        written = sum(os.path.getsize(os.path.join(dumps, name)) for name in names)
        with open(os.path.join(folder, "peer.log")) as f:
            answered = f.read().count("answered")
        print(f"answer {options.answer_mib} MiB, {options.seconds} s, PAUSE "
              f"{options.pause if options.pause is not None else 'not given'}: peak memory "
              f"{peak_kib / 1024:.1f} MiB, processor {user + system:.2f} s, "
              f"{len([n for n in names if n.startswith('threaddump-')])} dumps saved, "
              f"{written / 1e6:.0f} MB written, {answered} answers sent "
              f"({time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())})")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
