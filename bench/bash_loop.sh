#!/usr/bin/env bash
# The bash peer for the monitoring-cost benchmark: reads /proc/stat with
# builtins only and waits with read -t 0.2 (no sleep process per cycle).
fifo=$(mktemp -u)
mkfifo "$fifo"
exec 9<>"$fifo"
rm -f "$fifo"
last_busy=0
last_total=0
while :; do
  read -r _ user nice system idle iowait irq softirq steal _ </proc/stat
  total=$((user + nice + system + idle + iowait + irq + softirq + steal))
  busy=$((total - idle - iowait))
  dt=$((total - last_total))
  if [ "$dt" -gt 0 ]; then echo "CPU $(((busy - last_busy) * 100 / dt))%"; fi
  last_busy=$busy
  last_total=$total
  read -r -t 0.2 -u 9 _ || true
done
