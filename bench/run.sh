#!/usr/bin/env bash
# Re-runs every measurement (bench/run.py) and writes bench/results.md and
# bench/demo-run.png. Installs the peers it compares with first. Takes about
# three minutes; run it on an otherwise quiet machine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
packages=(g++ make cmake gcc procps procdump gnuplot-nox python3 python3-psutil)
command -v javac >/dev/null || packages+=(openjdk-17-jdk-headless)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
cmake --preset default -DWATCHDOG_TESTS=OFF >/dev/null
cmake --build --preset default --target jvm-watchdog -j"$(nproc)" >/dev/null
exec /usr/bin/python3 bench/run.py "$@"
