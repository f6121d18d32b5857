#!/usr/bin/env bash
# Re-runs every measurement (bench/run.py, then bench/relay.py for DUMPS,
# bench/attach.py for BREAK attach, bench/safepoint_pause.py for what each
# dump costs the JVM and bench/profile_load.py for what PROFILE costs a
# service under load) and
# writes bench/results.md and bench/demo-run.png. Installs the peers it
# compares with first. Takes about twenty minutes; run it on an otherwise quiet
# machine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/ensure-packages.sh g++ make cmake gcc procps procdump gnuplot-nox python3 python3-psutil wrk
cmake --preset default -DWATCHDOG_TESTS=OFF >/dev/null
cmake --build --preset default --target jvm-watchdog sampler_accuracy break_cost dump_cost lines \
  attach_cost \
  -j"$(nproc)" >/dev/null
/usr/bin/python3 bench/run.py "$@"
/usr/bin/python3 bench/relay.py
/usr/bin/python3 bench/attach.py
/usr/bin/python3 bench/safepoint_pause.py
/usr/bin/python3 bench/profile_cost.py
exec /usr/bin/python3 bench/profile_load.py
