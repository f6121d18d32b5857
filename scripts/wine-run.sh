#!/usr/bin/env bash
# Runs a Windows program under Wine with its output through a file (Wine's
# helper processes would hold a pipe open), then shows that output and passes
# on the program's exit status.
set -uo pipefail
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
out=$(mktemp)
/usr/lib/wine/wine64 "$@" >"$out" 2>&1 </dev/null
status=$?
cat "$out"
rm -f "$out"
exit "$status"
