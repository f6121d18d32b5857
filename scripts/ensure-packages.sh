#!/usr/bin/env bash
# Installs those of the named Debian packages that this machine lacks, and a
# JDK when there is no javac on PATH. No service a package brings is started
# or enabled by the install (Prometheus and node_exporter would stay up on
# their ports): where the machine has no policy of its own, one that refuses
# every start stands for the install's length, and the services, sockets and
# timers of the packages installed (systemd's own aside) are disabled after it.
set -euo pipefail
packages=("$@")
command -v javac >/dev/null || packages+=(openjdk-17-jdk-headless)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  apt-get update -qq
  policy=/usr/sbin/policy-rc.d
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' >"$policy"
    chmod 755 "$policy"
    trap 'rm -f "$policy"' EXIT
  fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  units=()
  for package in "${missing[@]}"; do
    # systemd's own units are the system's, not a service's.
    [ "$package" = systemd ] && continue
    while read -r unit; do units+=("$(basename "$unit")"); done < <(dpkg -L "$package" 2>/dev/null |
      grep -E '^(/usr)?/lib/systemd/system/[^/@]+\.(service|socket|timer)$' || true)
  done
  if [ ${#units[@]} -gt 0 ] && command -v systemctl >/dev/null; then
    systemctl disable "${units[@]}" >/dev/null 2>&1 || true
  fi
fi
