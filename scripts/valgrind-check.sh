#!/usr/bin/env bash
# Runs the watchdog under valgrind's memcheck for a few seconds, with a
# stand-in JVM and breaks due every sample, then ends it from outside
# (SIGTERM: a background job of a script ignores SIGINT). Fails when memcheck
# finds an error or memory definitely lost.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-valgrind"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWATCHDOG_TESTS=OFF \
  -DWATCHDOG_STATIC=OFF >/dev/null
cmake --build "$build" --target jvm-watchdog -j"$(nproc)" >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/jhome/bin"
cat >"$work/jhome/bin/java" <<'STANDIN'
#!/bin/sh
trap 'echo break' QUIT
sleep 8 & wait; sleep 1 & wait; sleep 1 & wait
STANDIN
chmod +x "$work/jhome/bin/java"
printf 'TIME 200\nCPU 0\nPARAMETERS  java -version\n' >"$work/config.dat"

cd "$work"
JAVA_HOME=jhome setsid valgrind --leak-check=full --error-exitcode=99 --log-file=valgrind.log \
  "$build/jvm-watchdog" >out.txt 2>&1 &
pid=$!
sleep 6
kill -TERM "$pid"
wait "$pid" || true
pkill -KILL -s "$pid" 2>/dev/null || true

lines=$(grep -c "CPU System" out.txt || true)
echo "watchdog printed $lines sample lines under valgrind"
grep -E "ERROR SUMMARY|definitely lost|All heap blocks" valgrind.log
[ "$lines" -gt 0 ]
grep -q "ERROR SUMMARY: 0 errors" valgrind.log
! grep -E "definitely lost: [1-9]" valgrind.log
