#!/usr/bin/env bash
# Runs the watchdog under valgrind's memcheck for a few seconds, with a
# stand-in JVM and breaks due every sample, then ends it from outside
# (SIGTERM: a background job of a script ignores SIGINT). Twice: as it runs
# by default, and with DUMPS, where the stand-in prints a thread dump at each
# break that the watchdog relays and saves. Fails when memcheck finds an
# error or memory definitely lost.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# The Linux build's twin of the watchdog with the shared runtime, made here
# (the build's default target leaves it out).
cd "$root"
if [ ! -f build/CMakeCache.txt ]; then
  cmake --preset default -DPython3_EXECUTABLE=/usr/bin/python3 >/dev/null
fi
cmake --build --preset default --target jvm-watchdog-dynamic -j"$(nproc)" >/dev/null
watchdog="$root/build/jvm-watchdog-dynamic"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One run in the folder $1, whose jhome/bin/java and config.dat are made,
# until the command after it finds in out.txt what the run is for (two
# minutes at most: valgrind is slow, and slower on a busy machine).
run() {
  local name
  name=$(basename "$1")
  cd "$1"
  shift
  JAVA_HOME=jhome setsid valgrind --leak-check=full --error-exitcode=99 --log-file=valgrind.log \
    "$watchdog" >out.txt 2>&1 &
  pid=$!
  for ((i = 0; i < 240; i++)); do
    "$@" && break
    # Or until it has ended by itself (its stand-in ended).
    case $(ps -o stat= -p "$pid") in Z*) break ;; esac
    sleep 0.5
  done
  kill -TERM "$pid"
  wait "$pid" || true
  pkill -KILL -s "$pid" 2>/dev/null || true

  lines=$(grep -c "CPU System" out.txt || true)
  echo "$name: watchdog printed $lines sample lines under valgrind"
  grep -E "ERROR SUMMARY|definitely lost|All heap blocks" valgrind.log
  [ "$lines" -gt 0 ]
  grep -q "ERROR SUMMARY: 0 errors" valgrind.log
  ! grep -E "definitely lost: [1-9]" valgrind.log
}

mkdir -p "$work/plain/jhome/bin"
cat >"$work/plain/jhome/bin/java" <<'STANDIN'
#!/bin/sh
trap 'echo break' QUIT
sleep 8 & wait; sleep 1 & wait; sleep 1 & wait
STANDIN
chmod +x "$work/plain/jhome/bin/java"
printf 'TIME 200\nCPU 0\nPARAMETERS  java -version\n' >"$work/plain/config.dat"
# Two seconds of samples, each with a break due.
samples() { [ "$(grep -c "CPU System" out.txt 2>/dev/null)" -ge 10 ]; }
run "$work/plain" samples

# DUMPS: a thread dump of Debian's JDK 17 at each break, and a line of its
# own now and then; with THREADS, the stacks follow each dump.
mkdir -p "$work/dumps/jhome/bin"
cp "$root/src/dumps/testdata/jdk17.txt" "$work/dumps/dump.txt"
# In Python: a shell started in the background by a script has SIGQUIT
# ignored and cannot trap it.
cat >"$work/dumps/jhome/bin/java" <<'STANDIN'
#!/usr/bin/env python3
import signal, sys, time
def dump(*_):
    with open("dump.txt", "rb") as f:
        sys.stdout.buffer.write(f.read())
    sys.stdout.flush()
signal.signal(signal.SIGQUIT, dump)
for i in range(30):
    print(f"stand-in line {i}", flush=True)
    time.sleep(1)
STANDIN
chmod +x "$work/dumps/jhome/bin/java"
printf 'TIME 200\nCPU 0\nTHREADS 2\nPARAMETERS  java -version\nDUMPS dumps\nKEEP 3\n' \
  >"$work/dumps/config.dat"
# Four dumps saved, each with the stacks after it: KEEP at work.
dumps_kept() {
  [ "$(grep -c "^Stacks of the busiest threads, from threaddump-" out.txt 2>/dev/null)" -gt 3 ]
}
run "$work/dumps" dumps_kept
files=$(find "$work/dumps/dumps" -name 'threaddump-*.txt' | wc -l)
echo "dumps: $files dump files kept"
[ "$files" -gt 0 ]
grep -q "^Full thread dump" "$work/dumps/out.txt"
grep -q "^Stacks of the busiest threads, from threaddump-" "$work/dumps/out.txt"
