#!/usr/bin/env bash
# Checks what the Linux package ships: the .deb with lintian (no error, no
# warning; overrides only where the package says why), and the systemd unit
# with systemd-analyze verify in a root of its own that holds the executable.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
deb=$(ls "$root"/build/jvm-watchdog_*.deb)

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
echo "package checks passed"
