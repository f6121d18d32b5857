#!/bin/sh
# What watching 50 idle JVMs costs with --all: 50 stand-ins that map the
# tests' libjvm.so and sleep, one watchdog with --all, and its processor time
# (utime + stime of its /proc/PID/stat) over SECONDS, once it has found them.
# The goal: under 0.5 % of one core. Everything it starts is ended by process
# group (the stand-ins') or by id (the watchdog).
#
#   bench/all_idle.sh [BUILD_DIR] [JVMS] [SECONDS]
set -eu
build=${1:-build}
jvms=${2:-50}
seconds=${3:-60}
watchdog=$(realpath "$build/jvm-watchdog")
stand_in=$(realpath "$build/stand-in-java")
libjvm=$(realpath "$build/stand-in-jvm/libjvm.so")
folder=$(mktemp -d /tmp/watchdog-all-idle-XXXXXX)
group=
watchdog_pid=
finish() {
  set +e
  if [ -n "$watchdog_pid" ]; then
    kill "$watchdog_pid" 2>/dev/null
    wait "$watchdog_pid" 2>/dev/null
  fi
  # The kill program: dash's own takes no process group.
  [ -n "$group" ] && env kill -s KILL -- "-$group" 2>/dev/null
  rm -rf "$folder"
}
trap finish EXIT INT TERM

# The stand-ins, in one session (and process group) of their own, led by a
# shell that waits for them.
# shellcheck disable=SC2016
setsid sh -c '
  i=0
  while [ "$i" -lt "$1" ]; do
    STAND_IN_LIBJVM="$2" STAND_IN_SECONDS=3600 STAND_IN_LOG=/dev/null "$3" &
    i=$((i + 1))
  done
  wait' all-idle "$jvms" "$libjvm" "$stand_in" </dev/null >/dev/null 2>&1 &
group=$!

printf 'CPU 90\nTIME 3000\n' >"$folder/node.dat"
(cd "$folder" && exec "$watchdog" --all -c node.dat >"$folder/out" 2>"$folder/err") &
watchdog_pid=$!

ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)
# Found by the first scan; the start-up left out of the figure.
sleep 5
start=$(ticks "$watchdog_pid")
sleep "$seconds"
end=$(ticks "$watchdog_pid")
found=$(grep -c '^' "$folder/err" || true)
echo "jvms $jvms seconds $seconds ticks $((end - start)) hz $hz lines_told $found"
awk -v t=$((end - start)) -v hz="$hz" -v s="$seconds" \
  'BEGIN { printf "cpu_percent_of_one_core %.3f\n", 100 * t / hz / s }'
