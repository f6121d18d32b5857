#!/usr/bin/env bash
# Prepares ("start") or shuts down ("stop") the throwaway Wine prefix that the
# Windows tests run in. WINEPREFIX names it.
set -euo pipefail
: "${WINEPREFIX:?WINEPREFIX must name the prefix folder}"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
log="$WINEPREFIX.log"
case "${1:-}" in
  start)
    mkdir -p "$WINEPREFIX"
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      /usr/lib/wine/wine64 wineboot -i >"$log" 2>&1 </dev/null
    fi
    wineserver -k >/dev/null 2>&1 </dev/null || true
    wineserver -w >/dev/null 2>&1 </dev/null || true
    # A server that stays up makes each later start cheap. Its output goes to
    # a file: a helper holding a pipe open would keep the caller waiting.
    wineserver -p >>"$log" 2>&1 </dev/null
    ;;
  stop)
    wineserver -k >/dev/null 2>&1 </dev/null || true
    wineserver -w >/dev/null 2>&1 </dev/null || true
    ;;
  *)
    echo "usage: $0 start|stop" >&2
    exit 2
    ;;
esac
