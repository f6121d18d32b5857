#!/usr/bin/env python3
"""Measures jvm-watchdog side by side with the tools a user would pick
instead, and writes bench/results.md and bench/demo-run.png.

  monitoring  CPU time and peak memory while watching an idle machine
  accuracy    the watchdog's figure against an independent /proc/stat reading
              under 0, 1 and all cores of load
  per break   what a due break adds: the search for the processes that catch
              SIGQUIT (beside the whole-/proc scans, with 5,000 more processes on
              the machine or not), and reading a JVM's 500 or 4,000 threads for
              THREADS
  dumps       getting a thread dump: the watchdog's break against jstack and
              jcmd, also with the attach mechanism disabled
  plot        one demo run: the figures over time, the threshold, the breaks

Everything is measured in the same run on the same machine; the machine is
shared and noisy, so medians and ratios are what to read."""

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
WATCHDOG = os.path.join(ROOT, "build", "jvm-watchdog")
SAMPLER_ACCURACY = os.path.join(ROOT, "build", "sampler_accuracy")
BREAK_COST = os.path.join(ROOT, "build", "break_cost")
TICKS = os.sysconf("SC_CLK_TCK")
CORES = os.cpu_count() or 1
SAMPLE = re.compile(rb"^CPU System  : (-?\d+)% $", re.M)
DUMP_END = re.compile(rb"^Heap\n(?:.*\n)*?\s+class space[^\n]*\n", re.M)


def java_home():
    javac = shutil.which("javac")
    if javac is None:
        sys.exit("no JDK on PATH")
    return os.path.dirname(os.path.dirname(os.path.realpath(javac)))


def proc_stat_fields(pid):
    with open(f"/proc/{pid}/stat", "rb") as stat:
        return stat.read().rsplit(b")", 1)[1].split()


def cpu_seconds(pid):
    """Time a process has spent on a processor, all its threads together:
    from the scheduler's nanosecond count where the kernel keeps one, else
    from user + system time in clock ticks."""
    total = 0.0
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/schedstat") as schedstat:
                total += int(schedstat.read().split()[0]) / 1e9
        return total
    except OSError:
        f = proc_stat_fields(pid)
        return sum(int(f[i]) for i in (11, 12)) / TICKS


def peak_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        return int(re.search(r"VmHWM:\s+(\d+)", status.read()).group(1))


def end_session(process):
    """Ends a process started with start_new_session and all it started."""
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if int(proc_stat_fields(entry)[3]) == process.pid:
                    os.kill(int(entry), signal.SIGKILL)
            except (OSError, IndexError):
                pass
    process.wait()


def start(command, cwd=None, env=None, stdout=subprocess.DEVNULL):
    return subprocess.Popen(command, cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=stdout,
                            stderr=subprocess.DEVNULL, start_new_session=True)


def watchdog_folder(config, java_home_dir):
    folder = tempfile.mkdtemp(prefix="watchdog-bench-")
    with open(os.path.join(folder, "config.dat"), "w") as out:
        out.write(config)
    env = dict(os.environ, JAVA_HOME=java_home_dir)
    return folder, env


def sleeping_java_home(folder):
    """A Java home whose launcher is sleep(1): a target that does nothing."""
    os.makedirs(os.path.join(folder, "jhome", "bin"))
    os.symlink(shutil.which("sleep"), os.path.join(folder, "jhome", "bin", "java"))
    return os.path.join(folder, "jhome")


class OutputTail:
    """Follows a file that a process writes, stamping each new line with the
    time it was first seen."""

    def __init__(self, path):
        self.path = path
        self.data = b""
        self.lines = []  # (time, line)

    def poll(self):
        with open(self.path, "rb") as f:
            f.seek(len(self.data))
            new = f.read()
        if new:
            now = time.monotonic()
            start_of_line = len(self.data) - len(self.data.rsplit(b"\n", 1)[-1])
            self.data += new
            for line in self.data[start_of_line:].split(b"\n")[:-1]:
                self.lines.append((now, line))
        return new


# ---------------------------------------------------------------- monitoring

def measure_monitoring(seconds):
    folder = tempfile.mkdtemp(prefix="watchdog-bench-")
    home = sleeping_java_home(folder)
    with open(os.path.join(folder, "config.dat"), "w") as out:
        out.write("TIME 1000\nCPU 101\nPARAMETERS  sleep 3600\n")
    floor = os.path.join(folder, "floor")
    subprocess.run(["cc", "-O2", "-o", floor, os.path.join(BENCH, "floor.c")], check=True)
    target = start(["sleep", "3600"])
    # The scopes beyond the machine, each in a folder with its own config.dat.
    scoped = {}
    for scope in ("container", "process"):
        scoped[scope] = os.path.join(folder, scope)
        os.mkdir(scoped[scope])
        with open(os.path.join(scoped[scope], "config.dat"), "w") as out:
            out.write(f"TIME 1000\nCPU 101\nSCOPE {scope}\nPARAMETERS  sleep 3600\n")
    peers = [
        ("jvm-watchdog", [WATCHDOG], "every 0.2 s"),
        ("jvm-watchdog, SCOPE container", [WATCHDOG], "every 0.2 s"),
        ("jvm-watchdog, SCOPE process", [WATCHDOG], "every 0.2 s"),
        ("C loop (floor)", [floor], "every 0.2 s"),
        ("Python + psutil", ["/usr/bin/python3", os.path.join(BENCH, "psutil_loop.py")], "every 0.2 s"),
        ("bash, /proc/stat", ["bash", os.path.join(BENCH, "bash_loop.sh")], "every 0.2 s"),
        ("top -b -d 0.2", ["top", "-b", "-d", "0.2"], "every 0.2 s"),
        ("procdump -C", ["procdump", "-C", "200", "-I", "1000", "-s", "3", "-p", str(target.pid)],
         "every 1 s (its minimum)"),
    ]
    env = dict(os.environ, JAVA_HOME=home, TERM="dumb")
    running = [(name, start(command, cwd=scoped.get(name.rsplit(" ", 1)[-1], folder), env=env), every)
               for name, command, every in peers]
    time.sleep(seconds)
    rows = []
    for name, process, every in running:
        if process.poll() is not None:
            rows.append((name, every, None, None))
            continue
        rows.append((name, every, cpu_seconds(process.pid), peak_kib(process.pid)))
    for _, process, _ in running:
        end_session(process)
    end_session(target)
    shutil.rmtree(folder, ignore_errors=True)
    return rows


# ------------------------------------------------------------------ accuracy

def read_proc_stat():
    with open("/proc/stat") as stat:
        f = [int(x) for x in stat.readline().split()[1:9]]
    total = sum(f)
    return total - f[3] - f[4], total


def measure_accuracy(seconds):
    folder = tempfile.mkdtemp(prefix="watchdog-bench-")
    home = sleeping_java_home(folder)
    with open(os.path.join(folder, "config.dat"), "w") as out:
        out.write("TIME 1000\nCPU 101\nPARAMETERS  sleep 3600\n")
    rows = []
    for load in sorted({0, 1, CORES}):
        burners = [start(["sha1sum", "/dev/zero"]) for _ in range(load)]
        out_path = os.path.join(folder, f"out-{load}")
        with open(out_path, "wb") as out:
            watchdog = start([WATCHDOG], cwd=folder, env=dict(os.environ, JAVA_HOME=home),
                             stdout=out)
        tail = OutputTail(out_path)
        # The sampler alone, against readings taken at the same moments as its
        # own, over the same window as below.
        same_intervals = subprocess.Popen(
            ["sh", "-c", f"sleep 3; exec {SAMPLER_ACCURACY} {seconds}"], stdout=subprocess.PIPE)
        readings = []  # (time, busy, total)
        warm_up = time.monotonic() + 3
        deadline = warm_up + seconds
        differences = []
        while time.monotonic() < deadline:
            now = time.monotonic()
            readings.append((now, *read_proc_stat()))
            before = len(tail.lines)
            tail.poll()
            for stamp, line in tail.lines[before:]:
                m = SAMPLE.match(line)
                if not m or stamp < warm_up:
                    continue
                # Independent figure over the last 2 s, the span the
                # watchdog's five-measurement average covers.
                old = next(r for r in readings if r[0] >= stamp - 2.0)
                busy, total = readings[-1][1] - old[1], readings[-1][2] - old[2]
                independent = 100 * busy / total if total else 0
                differences.append(abs(int(m.group(1)) - independent))
            time.sleep(0.02)
        exact = same_intervals.communicate()[0].split()
        end_session(watchdog)
        for burner in burners:
            end_session(burner)
        rows.append((load, len(differences), statistics.median(differences), max(differences),
                     int(exact[1]), int(exact[2]), int(exact[3])))
    shutil.rmtree(folder, ignore_errors=True)
    return rows


# --------------------------------------------------------------------- dumps

def compile_dump_target(folder, home):
    classes = os.path.join(folder, "classes")
    subprocess.run([os.path.join(home, "bin", "javac"), "-d", classes,
                    os.path.join(ROOT, "tests", "jvm", "DumpTarget.java")], check=True)
    return classes


def run_tool(command):
    """Runs a tool to its end: (exit status, wall s, CPU s, peak KiB)."""
    begin = time.monotonic()
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.monotonic() - begin
    return (os.waitstatus_to_exitcode(status), wall, usage.ru_utime + usage.ru_stime,
            usage.ru_maxrss)


def watchdog_dumps(folder, home, classes, options, count):
    """Runs the watchdog on the dump target with a break every second; the
    time from each due sample's line to the end of its dump."""
    with open(os.path.join(folder, "config.dat"), "w") as out:
        out.write(f"TIME 1000\nCPU 0\nPARAMETERS  java {options} -Xmx64m -cp {classes} DumpTarget\n")
    out_path = os.path.join(folder, "dumps.out")
    with open(out_path, "wb") as out:
        watchdog = start([WATCHDOG], cwd=folder, env=dict(os.environ, JAVA_HOME=home), stdout=out)
    tail = OutputTail(out_path)
    latencies = []
    last_sample = None
    deadline = time.monotonic() + 10 + 2 * count
    seen_ends = 0
    pid = None
    while len(latencies) < count and time.monotonic() < deadline:
        before = len(tail.lines)
        if tail.poll():
            for stamp, line in tail.lines[before:]:
                if line.startswith(b"CPU System  :"):
                    last_sample = stamp
            ends = len(DUMP_END.findall(tail.data))
            if ends > seen_ends and last_sample is not None:
                latencies.append(tail.lines[-1][0] - last_sample)
            seen_ends = ends
            if pid is None:
                m = re.search(rb"dump-target: pid (\d+)", tail.data)
                pid = int(m.group(1)) if m else None
        time.sleep(0.001)
    return watchdog, pid, latencies


def measure_dumps(count):
    home = java_home()
    folder = tempfile.mkdtemp(prefix="watchdog-bench-")
    classes = compile_dump_target(folder, home)
    rows = []
    watchdog, pid, latencies = watchdog_dumps(folder, home, classes, "", count)
    watchdog_cpu = cpu_seconds(watchdog.pid)
    watchdog_peak = peak_kib(watchdog.pid)
    rows.append(("jvm-watchdog (SIGQUIT)", statistics.median(latencies), None, watchdog_peak,
                 len(latencies), f"{watchdog_cpu:.2f} s CPU for its whole run"))
    for name, command in (("jstack PID", [os.path.join(home, "bin", "jstack"), str(pid)]),
                          ("jcmd PID Thread.print",
                           [os.path.join(home, "bin", "jcmd"), str(pid), "Thread.print"])):
        runs = [run_tool(command) for _ in range(5)]
        ok = sum(1 for r in runs if r[0] == 0)
        rows.append((name, statistics.median(r[1] for r in runs),
                     statistics.median(r[2] for r in runs),
                     statistics.median(r[3] for r in runs), ok, ""))
    end_session(watchdog)

    # With the attach mechanism disabled.
    watchdog, pid, latencies = watchdog_dumps(folder, home, classes, "-XX:+DisableAttachMechanism", 3)
    attach = {"jvm-watchdog (SIGQUIT)": len(latencies)}
    for name, command in (("jstack PID", [os.path.join(home, "bin", "jstack"), str(pid)]),
                          ("jcmd PID Thread.print",
                           [os.path.join(home, "bin", "jcmd"), str(pid), "Thread.print"])):
        attach[name] = run_tool(command)[0]
    end_session(watchdog)
    shutil.rmtree(folder, ignore_errors=True)
    return rows, attach


# ----------------------------------------------------------------- per break

def measure_break_cost(threads, repeat, others=0, settle=4):
    """Runs bench/break_cost.cc on a JVM with `threads` waiting threads, with
    `others` sleeping processes more on the machine:
    {"threads": n, "processes": n, "children_files": bool,
    "read_threads": (cpu us, wall us), "break": ..., "break_group_ids": ...,
    "break_stat_files": ...}."""
    home = java_home()
    folder = tempfile.mkdtemp(prefix="watchdog-bench-")
    subprocess.run([os.path.join(home, "bin", "javac"), "-d", folder,
                    os.path.join(BENCH, "ManyThreads.java")], check=True)
    result = subprocess.run([BREAK_COST, str(repeat), str(settle), str(others),
                             os.path.join(home, "bin", "java"), "java", "-Xmx64m", "-cp",
                             folder, "ManyThreads", str(threads)],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=True)
    shutil.rmtree(folder, ignore_errors=True)
    found = {}
    for line in result.stdout.split(b"\n"):
        words = line.split()
        if len(words) == 2 and words[0] in (b"threads", b"processes"):
            found[words[0].decode()] = int(words[1])
        elif len(words) == 2 and words[0] == b"children_files":
            found["children_files"] = words[1] == b"yes"
        elif len(words) == 3:
            found[words[0].decode()] = (float(words[1]), float(words[2]))
    return found


def break_section(repeat=10):
    """The per-break section of the report, measured now."""
    runs = [
        # (JVM threads asked for, other processes started)
        (0, 5000),
        (500, 0),
        (500, 5000),
        (4000, 0),
        (4000, 5000),
    ]
    load = os.getloadavg()[0]
    costs = []
    for threads, others in runs:
        print(f"  JVM with {threads} threads, {others} other processes...", flush=True)
        costs.append(measure_break_cost(threads, repeat, others, settle=8 if threads > 500 else 4))
    ms = lambda pair: f"{pair[0] / 1000:.2f} ms"
    lines = ["## What a due break adds\n",
             f"Measured by `bench/break_cost.cc` on {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}"
             f" on a JVM with waiting threads (`bench/ManyThreads.java`), with the machine's own "
             f"processes and, in some runs, 5,000 more: tiny sleeping processes that the bench "
             f"starts and ends by their ids. {repeat} times each, medians of the processor time "
             "the watchdog's thread uses. Neither happens while the machine is quiet: the threads "
             "are read only when a high run starts and at its break, and the search runs once "
             f"per due break. The load average was {load:.1f} when the runs started.\n",
             "The break looks for the processes of the JVM's group below the watchdog, which "
             "adopts orphans as their subreaper: it reads the children files "
             "(`/proc/PID/task/TID/children`) of the JVM's threads and of its descendants. Where "
             "that tree has more threads than a third of the machine's processes, or the kernel "
             "keeps no children files, it tries every process of /proc by its process group id "
             "(`getpgid`) instead. Before, it read every process's `/proc/PID/stat`.\n",
             "| JVM threads | processes on the machine | the break as sent | every process by "
             "`getpgid` | every process's stat file (before) | reading the JVM's threads for "
             "`THREADS` (twice a run) |",
             "|---|---|---|---|---|---|"]
    for cost in costs:
        lines.append(f"| {cost['threads']} | {cost['processes']} | {ms(cost['break'])} | "
                     f"{ms(cost['break_group_ids'])} | {ms(cost['break_stat_files'])} | "
                     f"{ms(cost['read_threads'])} |")
    lines.append("")
    if not all(cost["children_files"] for cost in costs):
        lines.append("This kernel keeps no children files: the break as sent tried every "
                     "process by its group id.\n")
    return lines, costs


# ---------------------------------------------------------------------- plot

def plot_demo(seconds, png):
    home = java_home()
    folder = tempfile.mkdtemp(prefix="watchdog-bench-")
    os.makedirs(os.path.join(folder, "classes"))
    subprocess.run([os.path.join(home, "bin", "javac"), "-d", os.path.join(folder, "classes"),
                    os.path.join(ROOT, "examples", "Demo.java")], check=True)
    shutil.copy(os.path.join(ROOT, "examples", "config.dat"), folder)
    with open(os.path.join(folder, "config.dat")) as f:
        config = f.read()
    threshold = int(re.search(r"^CPU (\d+)", config, re.M).group(1))
    settings = ", ".join(" ".join(pair) for pair in
                         re.findall(r"^(SCOPE|CPU|TIME|PAUSE) +(\S+)", config, re.M))
    out_path = os.path.join(folder, "demo.out")
    with open(out_path, "wb") as out:
        watchdog = start([WATCHDOG], cwd=folder, env=dict(os.environ, JAVA_HOME=home), stdout=out)
    time.sleep(seconds)
    end_session(watchdog)
    with open(out_path, "rb") as f:
        output = f.read()
    # Sample n is at n x 200 ms; a break follows the sample before each dump.
    figures, breaks = [], []
    for line in output.split(b"\n"):
        m = SAMPLE.match(line)
        if m:
            figures.append(int(m.group(1)))
        elif line.startswith(b"Full thread dump"):
            breaks.append(len(figures))
    data = os.path.join(folder, "samples.dat")
    with open(data, "w") as f:
        for i, figure in enumerate(figures, 1):
            f.write(f"{i * 0.2:.1f} {figure}\n")
    marks = os.path.join(folder, "breaks.dat")
    with open(marks, "w") as f:
        for n in breaks:
            f.write(f"{n * 0.2:.1f} {figures[n - 1]}\n")
    script = f"""
set terminal pngcairo size 900,400 font ",10"
set output "{png}"
set title "jvm-watchdog on the demo JVM ({settings})"
set xlabel "seconds"
set ylabel "CPU System (%)"
set yrange [-5:105]
set key outside bottom center horizontal
set grid
plot "{data}" using 1:2 with steps lw 2 title "per-sample figure", \\
     {threshold} with lines dt 2 lw 2 title "threshold", \\
     "{marks}" using 1:2 with points pt 7 ps 1.6 title "break (thread dump)"
"""
    subprocess.run(["gnuplot"], input=script.encode(), check=True)
    shutil.rmtree(folder, ignore_errors=True)
    return len(figures), len(breaks)


# -------------------------------------------------------------------- report

def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--monitor-seconds", type=int, default=60)
    parser.add_argument("--accuracy-seconds", type=int, default=10)
    parser.add_argument("--dumps", type=int, default=10)
    parser.add_argument("--demo-seconds", type=int, default=40)
    parser.add_argument("--only-break", action="store_true",
                        help="measure the per-break cost alone and put it in place of that "
                             "section of bench/results.md")
    args = parser.parse_args()

    if args.only_break:
        print("per-break cost...", flush=True)
        path = os.path.join(BENCH, "results.md")
        with open(path) as f:
            text = f.read()
        start = text.index("## What a due break adds")
        end = text.index("\n## ", start) + 1
        section = "\n".join(break_section()[0]) + "\n"
        with open(path, "w") as out:
            out.write(text[:start] + section + text[end:])
        print(section)
        return

    report = [f"# Measurements\n", f"Machine: {CORES} cores, {os.uname().sysname} "
              f"{os.uname().release}. Written by `bench/run.sh` on "
              f"{time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}.\n"]

    print("monitoring cost...", flush=True)
    rows = measure_monitoring(args.monitor_seconds)
    floor = next(r for r in rows if r[0].startswith("C loop"))
    report.append(f"## Monitoring cost: {args.monitor_seconds} s of watching an idle machine\n")
    report.append("Each tool prints the machine-wide CPU usage; all ran side by side in the same "
                  "minute. CPU is user + system time over the run, as a share of one core.\n")
    report.append("| tool | samples | CPU (% of one core) | × floor | peak memory (VmHWM) |")
    report.append("|---|---|---|---|---|")
    for name, every, cpu, peak in rows:
        if cpu is None:
            report.append(f"| {name} | {every} | exited early | | |")
            continue
        share = 100 * cpu / args.monitor_seconds
        ratio = cpu / floor[2] if floor[2] else float("inf")
        report.append(f"| {name} | {every} | {share:.3f} % | {ratio:.2f} | {peak / 1024:.1f} MiB |")
    report.append("")

    print("per-break cost...", flush=True)
    report.extend(break_section()[0])

    print("accuracy...", flush=True)
    report.append("## Accuracy against an independent /proc/stat reading\n")
    report.append("Two ways, with `sha1sum /dev/zero` as the load. *Watchdog*: each per-sample "
                  "line of the running watchdog against the busy share that a separate reader of "
                  "/proc/stat (idle = idle + iowait, busy = the rest of the first eight fields) saw "
                  "over the 2 s before the line appeared. *Same intervals*: the sampler driven "
                  "every 200 ms by `bench/sampler_accuracy.cc`, which reads /proc/stat itself, "
                  "parsed separately, at the moment of each of the sampler's readings and computes "
                  "the five-interval average the sampler should give.\n")
    report.append("| cores busy | watchdog: lines | median | largest | same intervals: "
                  "measurements | median | largest |")
    report.append("|---|---|---|---|---|---|---|")
    for load, count, median, largest, exact_count, exact_median, exact_largest in \
            measure_accuracy(args.accuracy_seconds):
        report.append(f"| {load} of {CORES} | {count} | {median:.1f} points | {largest:.1f} points "
                      f"| {exact_count} | {exact_median} points | {exact_largest} points |")
    report.append("")

    print("dump cost...", flush=True)
    rows, attach = measure_dumps(args.dumps)
    report.append("## Getting a thread dump from a JVM with busy threads\n")
    report.append("For the watchdog: from the due sample's line to the end of the dump (the heap "
                  "summary after \"JNI global refs\") on the shared output, a break every second. "
                  "For jstack and jcmd: the whole tool run, five times. Medians.\n")
    report.append("| way | wall | CPU of the tool | peak memory of the tool | runs | note |")
    report.append("|---|---|---|---|---|---|")
    base = rows[0][1]
    for name, wall, cpu, peak, runs, note in rows:
        cpu_text = f"{cpu:.2f} s" if cpu is not None else "a /proc scan and a signal"
        ratio = f" ({wall / base:.0f}×)" if name != rows[0][0] else ""
        report.append(f"| {name} | {wall * 1000:.1f} ms{ratio} | {cpu_text} | {peak / 1024:.1f} MiB "
                      f"| {runs} | {note} |")
    report.append("")
    report.append("With `-XX:+DisableAttachMechanism` on the JVM: "
                  f"jvm-watchdog got {attach['jvm-watchdog (SIGQUIT)']} dumps; "
                  f"jstack exited with status {attach['jstack PID']}; "
                  f"jcmd exited with status {attach['jcmd PID Thread.print']}.\n")

    print("demo plot...", flush=True)
    png = os.path.join(BENCH, "demo-run.png")
    samples, breaks = plot_demo(args.demo_seconds, png)
    report.append("## One demo run\n")
    report.append(f"![the demo run](demo-run.png)\n\n{samples} samples, {breaks} breaks.\n")

    with open(os.path.join(BENCH, "results.md"), "w") as out:
        out.write("\n".join(report))
    print("\n".join(report))


if __name__ == "__main__":
    main()
