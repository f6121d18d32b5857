#!/usr/bin/env bash
# Installs those of the named Debian packages that this machine lacks, and a
# JDK when there is no javac on PATH. No service a package brings is started
# by the install (Prometheus and node_exporter would stay up on their ports):
# where the machine has no policy of its own, one that refuses every start
# stands for the install's length.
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
fi
