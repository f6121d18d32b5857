#!/usr/bin/env bash
# Checks what the packages ship: that the Windows zip holds what its sample
# config.dat runs; the .deb with lintian (no error, no
# warning; overrides only where the package says why), and the systemd unit
# with systemd-analyze verify in a root of its own that holds the executable,
# and its sandbox with systemd-analyze security: an exposure of at most 5.0.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
deb=$(ls "$root"/build/jvm-watchdog_*.deb)
zip=$(ls "$root"/build-windows/jvm-watchdog-*-windows-x86_64.zip)

echo "$(basename "$zip"): what its config.dat runs"
# The executable, and the class path and main class that the sample
# config.dat's PARAMETERS name (-cp FOLDER CLASS), beside it in the zip.
python3 - "$zip" <<'PY'
import re, sys, zipfile
names = zipfile.ZipFile(sys.argv[1]).namelist()
top = names[0].split("/")[0] + "/"
def read(name):
    return zipfile.ZipFile(sys.argv[1]).read(top + name).decode()
need = ["jvm-watchdog.exe", "config.dat", "README.md", "docs/configuration.md", "LICENSE"]
words = re.search(r"^PARAMETERS  (.*)$", read("config.dat"), re.M).group(1).split()
if "-cp" in words:
    i = words.index("-cp")
    need.append(f"{words[i + 1]}/{words[i + 2].replace('.', '/')}.class")
missing = [name for name in need if top + name not in names]
if missing:
    sys.exit(f"the zip lacks {', '.join(missing)} (it holds {', '.join(names)})")
print("holds " + ", ".join(need))
PY

echo "lintian $(basename "$deb")"
# lintian says it would rather not run as root; that is not a finding.
lintian --fail-on error,warning --display-level '>=warning' "$deb" 2> >(grep -v 'root privileges' >&2)

echo "systemd-analyze verify jvm-watchdog@.service"
unit_root=$(mktemp -d)
trap 'rm -rf "$unit_root"' EXIT
mkdir -p "$unit_root/usr/bin" "$unit_root/etc/systemd/system" "$unit_root/usr/lib/systemd"
cp "$root/build/jvm-watchdog" "$unit_root/usr/bin/"
cp "$root/examples/systemd/jvm-watchdog@.service" "$unit_root/etc/systemd/system/"
# The targets the unit is ordered and wanted by.
cp -r /usr/lib/systemd/system "$unit_root/usr/lib/systemd/"
findings=$(systemd-analyze verify --man=no --root="$unit_root" jvm-watchdog@example.service 2>&1) || {
  echo "$findings"
  exit 1
}
if [ -n "$findings" ]; then
  echo "$findings"
  exit 1
fi
echo "systemd-analyze security --offline=yes jvm-watchdog@.service"
max_exposure=5.0
report=$(systemd-analyze security --offline=yes --no-pager --root="$unit_root" \
  jvm-watchdog@example.service 2>&1) || {
  echo "$report"
  exit 1
}
# "→ Overall exposure level for jvm-watchdog@example.service: 1.7 OK 🙂"
exposure=$(sed -n 's/.*Overall exposure level for [^:]*: *\([0-9][0-9]*\(\.[0-9]*\)\{0,1\}\).*/\1/p' <<<"$report")
if [ -z "$exposure" ]; then
  echo "$report"
  echo "no overall exposure level in the output of systemd-analyze security"
  exit 1
fi
if awk -v e="$exposure" -v m="$max_exposure" 'BEGIN { exit !(e > m) }'; then
  echo "$report" | grep -v '^✓'
  echo "the unit's exposure is $exposure, above $max_exposure: sandbox it again (see docs/systemd.md)"
  exit 1
fi
echo "exposure $exposure (at most $max_exposure)"
# What a lower figure must not be bought with: the options that break a JVM
# or the watchdog, and what makes the unit live and end with its JVM.
unit="$root/examples/systemd/jvm-watchdog@.service"
if grep -E '^(MemoryDenyWriteExecute=(yes|true|1)|ProcSubset=pid|PrivateTmp=(yes|true|1)|DynamicUser=(yes|true|1))' "$unit"; then
  echo "the unit sets an option that breaks a JVM (the JIT, /proc/stat, jcmd): see docs/systemd.md"
  exit 1
fi
for line in 'KillMode=mixed' 'SuccessExitStatus=143' 'ExecStart=/usr/bin/jvm-watchdog -c /etc/jvm-watchdog/%i/config.dat'; do
  grep -qxF "$line" "$unit" || {
    echo "the unit lacks $line"
    exit 1
  }
done
echo "package checks passed"
