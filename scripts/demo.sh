#!/usr/bin/env bash
# Runs the watchdog on the bundled demo: a JVM that alternates quiet and busy
# phases. Builds what it needs first. Ends with Ctrl+C.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

scripts/ensure-packages.sh g++ make cmake procps
if [ -z "${JAVA_HOME:-}" ]; then
  JAVA_HOME=$(dirname "$(dirname "$(readlink -f "$(command -v javac)")")")
  export JAVA_HOME
fi

echo "Building jvm-watchdog in build/ (the first time about a minute and a half on two cores):"
cmake --preset default -DWATCHDOG_TESTS=OFF >/dev/null
# Make's own lines show how far the build is ([ 40%] Building ...).
cmake --build --preset default --target jvm-watchdog -j"$(nproc)" | grep --line-buffered '^\['
echo "Compiling the demo JVM's class (examples/Demo.java)"

demo="$root/build/demo"
mkdir -p "$demo/classes"
"$JAVA_HOME/bin/javac" -d "$demo/classes" examples/Demo.java
cp examples/config.dat "$demo/config.dat"

cat <<INFO
jvm-watchdog demo: a JVM that is quiet for 5 s, then keeps every processor busy for 8 s.
The watchdog prints the demo JVM's own CPU usage (SCOPE process: its share of all processors;
other programs do not count) every 200 ms; once it has stayed at or above 20 % for 3 s, the
watchdog lists the JVM's five busiest threads (busy-worker-N on top, with its nid) and the JVM
prints a dump of all its threads here, where the same nid marks that thread. After a dump, no
other for 10 s (PAUSE 10000): one dump per busy phase, each also kept in $demo/dumps.
Settings: $demo/config.dat. Press Ctrl+C to stop.

INFO
cd "$demo"
"$root/build/jvm-watchdog" &
watchdog=$!
# The JVM heads a process group of its own and so outlives the watchdog by
# design: the demo ends it whenever the watchdog ends, however that happens
# (Ctrl+C, a closed terminal, the watchdog killed or ending by itself).
jvm=""
for _ in $(seq 50); do
  jvm=$(pgrep -P "$watchdog" | head -n 1) && [ -n "$jvm" ] && break
  sleep 0.1
done
stop() {
  trap - INT TERM HUP EXIT
  kill "$watchdog" 2>/dev/null || true
  if [ -n "$jvm" ]; then kill -TERM -- "-$jvm" 2>/dev/null || true; fi
  wait || true
  echo "demo stopped"
}
trap 'stop; exit 0' INT TERM HUP
trap stop EXIT
wait "$watchdog" || true
