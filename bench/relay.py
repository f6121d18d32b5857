#!/usr/bin/env python3
"""Measures what DUMPS costs, side by side in one run, and writes its section
of bench/results.md (after bench/run.py has written the rest).

  throughput  1 GiB of 100-byte lines from a program (bench/lines.cc) through
              the watchdog to a sink (a file, /dev/null), beside the same
              program piped through cat to the same sink and writing to it
              directly; the rate the writer could write at, and the
              watchdog's processor time per GiB
  idle        the watchdog with and without DUMPS on a JVM that prints
              nothing, side by side
  one dump    finding, saving and the stacks of one dump of a JVM with 500
              threads (bench/dump_cost.cc); its file's writing with and
              without the flushes to the disk, on this disk and on tmpfs

The machine is shared and noisy: each case runs several times, interleaved,
and medians are what to read."""

import argparse
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BENCH = os.path.join(ROOT, "bench")
BUILD = os.path.join(ROOT, "build")
WATCHDOG = os.path.join(BUILD, "jvm-watchdog")
LINES = os.path.join(BUILD, "lines")
DUMP_COST = os.path.join(BUILD, "dump_cost")
GIB = 1 << 30
HEADING = "## The relay of the JVM's output (DUMPS)"
WRITER = re.compile(rb"lines: (\d+) bytes in ([\d.]+) s, ([\d.]+) s")


def java_home():
    javac = shutil.which("javac")
    if javac is None:
        sys.exit("no JDK on PATH")
    return os.path.dirname(os.path.dirname(os.path.realpath(javac)))


def run_timed(command, stdout, env=None, cwd=None):
    """Runs `command` (its standard error to a pipe) and waits for it;
    returns (its standard error, the processor time it and its children
    used, in s)."""
    process = subprocess.Popen(command, stdout=stdout, stderr=subprocess.PIPE, env=env, cwd=cwd,
                               stdin=subprocess.DEVNULL)
    err = process.stderr.read()
    _, status, usage = os.wait4(process.pid, 0)
    process.returncode = os.waitstatus_to_exitcode(status)
    return err, usage.ru_utime + usage.ru_stime


def writer(err):
    """The writer's report: (bytes, seconds, its own processor time)."""
    match = WRITER.search(err)
    if match is None:
        raise RuntimeError(f"the writer said: {err!r}")
    return int(match.group(1)), float(match.group(2)), float(match.group(3))


def throughput(sink_kind, repeat, folder):
    """{way: [(GiB/s the writer wrote at, processor s per GiB of the copier)]}"""
    home = os.path.join(folder, "jhome")
    os.makedirs(os.path.join(home, "bin"), exist_ok=True)
    shutil.copy(LINES, os.path.join(home, "bin", "java"))
    with open(os.path.join(folder, "config.dat"), "w") as out:
        out.write(f"CPU 101\nPARAMETERS  java {GIB}\nDUMPS dumps\n")
    env = dict(os.environ, JAVA_HOME=home)
    results = {"direct": [], "cat": [], "jvm-watchdog": []}
    for _ in range(repeat):
        for way in results:
            sink_path = "/dev/null" if sink_kind == "/dev/null" else os.path.join(folder, "sink")
            with open(sink_path, "wb") as sink:
                if way == "direct":
                    err, _ = run_timed([LINES, str(GIB)], sink)
                    size, seconds, _ = writer(err)
                    copier = 0.0
                elif way == "cat":
                    cat = subprocess.Popen(["cat"], stdin=subprocess.PIPE, stdout=sink)
                    err, _ = run_timed([LINES, str(GIB)], cat.stdin)
                    cat.stdin.close()
                    _, _, usage = os.wait4(cat.pid, 0)
                    cat.returncode = 0
                    size, seconds, _ = writer(err)
                    copier = usage.ru_utime + usage.ru_stime
                else:
                    err, total = run_timed([WATCHDOG], sink, env=env, cwd=folder)
                    size, seconds, own = writer(err)
                    # The watchdog's time without its JVM's, which it reaped.
                    copier = total - own
            if sink_path != "/dev/null":
                os.remove(sink_path)
            results[way].append((size / GIB / seconds, copier * GIB / size))
    return results


def cpu_seconds(pid):
    """Time a process has spent on a processor, all its threads together,
    from the scheduler's nanosecond count."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{task}/schedstat") as schedstat:
            total += int(schedstat.read().split()[0])
    return total / 1e9


def idle_cost(seconds, folder):
    """(processor s without DUMPS, with DUMPS) over `seconds` of a quiet
    JVM (sleep), side by side."""
    home = os.path.join(folder, "sleeping")
    os.makedirs(os.path.join(home, "bin"))
    os.symlink(shutil.which("sleep"), os.path.join(home, "bin", "java"))
    running = []
    for name, extra in (("plain", ""), ("dumps", "DUMPS dumps\n")):
        work = os.path.join(folder, name)
        os.mkdir(work)
        with open(os.path.join(work, "config.dat"), "w") as out:
            out.write(f"TIME 1000\nCPU 101\nPARAMETERS  sleep 3600\n{extra}")
        running.append(subprocess.Popen([WATCHDOG], cwd=work, env=dict(os.environ, JAVA_HOME=home),
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL, start_new_session=True))
    time.sleep(1)
    start = [cpu_seconds(p.pid) for p in running]
    time.sleep(seconds)
    used = [cpu_seconds(p.pid) - s for p, s in zip(running, start)]
    for process in running:
        # The JVM heads a process group of its own: ended by its pid.
        with open(f"/proc/{process.pid}/task/{process.pid}/children") as children:
            jvms = [int(pid) for pid in children.read().split()]
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()
        for pid in jvms:
            os.kill(pid, signal.SIGKILL)
    return used


def capture_dump(folder, threads):
    """The output of a JVM with `threads` waiting threads that printed one
    thread dump."""
    subprocess.run([os.path.join(java_home(), "bin", "javac"), "-d", folder,
                    os.path.join(BENCH, "ManyThreads.java")], check=True)
    path = os.path.join(folder, "many-threads.out")
    with open(path, "wb") as out:
        jvm = subprocess.Popen([os.path.join(java_home(), "bin", "java"), "-Xmx64m", "-cp", folder,
                                "ManyThreads", str(threads)], stdout=out,
                               stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        deadline = time.monotonic() + 60
        while b"many-threads: ready" not in open(path, "rb").read():
            if time.monotonic() > deadline:
                sys.exit("the JVM did not start")
            time.sleep(0.1)
        jvm.send_signal(signal.SIGQUIT)
        while not re.search(rb"\n  class space [^\n]*\n", open(path, "rb").read()):
            if time.monotonic() > deadline:
                sys.exit("the JVM printed no dump")
            time.sleep(0.1)
        time.sleep(0.5)
    finally:
        os.killpg(jvm.pid, signal.SIGKILL)
        jvm.wait()
    return path


def dump_cost(path, dumps, repeat):
    result = subprocess.run([DUMP_COST, str(repeat), path, dumps], stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, check=True)
    values = {}
    for line in result.stderr.decode().splitlines():
        name, *numbers = line.split()
        values[name] = [float(n) for n in numbers]
    return values


def dump_costs(folder, repeat):
    """The costs of one dump saved in a folder on this disk, and the writing's
    alone in a folder on tmpfs (/dev/shm) where there is one: {place: values}."""
    path = capture_dump(folder, 500)
    dumps = os.path.join(folder, "saved")
    os.mkdir(dumps)
    costs = {"disk": dump_cost(path, dumps, repeat)}
    if os.path.isdir("/dev/shm"):
        shm = tempfile.mkdtemp(prefix="watchdog-dump-cost-", dir="/dev/shm")
        try:
            costs["tmpfs"] = dump_cost(path, shm, repeat)
        finally:
            shutil.rmtree(shm, ignore_errors=True)
    return costs


def write_section(heading, report):
    """Puts the lines of `report`, which begin with `heading`, into
    bench/results.md in place of the section under that heading (at the end
    where there is none); returns the section's text."""
    results_md = os.path.join(BENCH, "results.md")
    with open(results_md) as f:
        text = f.read()
    section = "\n".join(report)
    if heading in text:
        start = text.index(heading)
        end = text.find("\n## ", start + len(heading))
        text = text[:start] + section + ("\n" + text[end + 1:] if end >= 0 else "")
    else:
        text = text.rstrip("\n") + "\n\n" + section
    with open(results_md, "w") as f:
        f.write(text)
    return section


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--idle-seconds", type=int, default=60)
    args = parser.parse_args()
    folder = tempfile.mkdtemp(prefix="watchdog-relay-bench-", dir=BUILD)
    report = [HEADING + "\n"]
    try:
        print("throughput...", flush=True)
        report.append(f"1 GiB of 100-byte lines written by `bench/lines.cc` as fast as its reader "
                      f"lets it, {args.repeat} times each way, interleaved; medians. *Rate*: what "
                      "the writer could write at, from its first write to the end of its last. "
                      "*Processor time*: the copier's own (cat's; the watchdog's without its "
                      "JVM's), user + system, per GiB. The watchdog asks Linux for a pipe of 1 MiB "
                      "(`F_SETPIPE_SZ`), where `| cat` has the default 64 KiB: the writer runs "
                      "ahead while the reader writes, and both wake less often.\n")
        report.append("| sink | way | rate | × through cat | processor time per GiB |")
        report.append("|---|---|---|---|---|")
        for sink in ("a file", "/dev/null"):
            results = throughput(sink, args.repeat, folder)
            cat_rate = statistics.median(r for r, _ in results["cat"])
            for way, runs in results.items():
                rate = statistics.median(r for r, _ in runs)
                cpu = statistics.median(c for _, c in runs)
                name = {"direct": "written to it directly", "cat": "piped through `cat`",
                        "jvm-watchdog": "through jvm-watchdog (DUMPS)"}[way]
                report.append(f"| {sink} | {name} | {rate:.2f} GiB/s | {rate / cat_rate:.2f} | "
                              + (f"{cpu:.2f} s |" if way != "direct" else "— |"))
        report.append("")

        print("idle cost...", flush=True)
        plain, dumps = idle_cost(args.idle_seconds, folder)
        report.append(f"Idle: the watchdog with and without DUMPS on a JVM that prints nothing "
                      f"(`sleep`), side by side for {args.idle_seconds} s: "
                      f"{100 * plain / args.idle_seconds:.3f} % of one core without, "
                      f"{100 * dumps / args.idle_seconds:.3f} % with "
                      f"({dumps / plain if plain else float('inf'):.2f}×; the scheduler's "
                      "nanosecond count). Between two samples the watchdog waits in one poll on "
                      "the pipe where it slept before.\n")

        print("one dump...", flush=True)
        costs = dump_costs(folder, 20)
        cost = costs["disk"]
        report.append(f"One dump of a JVM with 500 waiting threads ({int(cost['threads'][0])} "
                      f"threads in all, {cost['bytes'][0] / 1024:.0f} KiB), measured by "
                      "`bench/dump_cost.cc`, 20 times, medians:\n")
        report.append("| part | processor time | wall |")
        report.append("|---|---|---|")
        for key, name in (("recognise", "finding it in the output, fed 64 KiB at a time"),
                          ("save_and_stacks", "saving it (written, flushed to the disk, "
                                              "renamed, the folder flushed and listed for KEEP) "
                                              "and the stacks of 5 threads"),
                          ("stacks", "of which the stacks alone")):
            cpu, wall = cost[key]
            report.append(f"| {name} | {cpu / 1000:.2f} ms | {wall / 1000:.2f} ms |")
        report.append("")
        report.append("The file's writing alone, with the flushes (`fsync` of the file before "
                      "its rename, of the folder after it, so that a power loss leaves the old "
                      "state or the whole new file) and without them (as before), in the "
                      "sampling thread:\n")
        report.append("| folder on | way | processor time | wall |")
        report.append("|---|---|---|---|")
        for place, values in costs.items():
            where = {"disk": "this machine's disk (the build folder)",
                     "tmpfs": "tmpfs (/dev/shm)"}[place]
            for key, way in (("write", "flushed"), ("write_unflushed", "not flushed")):
                cpu, wall = values[key]
                report.append(f"| {where} | {way} | {cpu / 1000:.2f} ms | {wall / 1000:.2f} ms |")
        report.append("")
    finally:
        shutil.rmtree(folder, ignore_errors=True)

    print(write_section(HEADING, report))


if __name__ == "__main__":
    main()
