#!/usr/bin/env bash
# Builds jvm-watchdog for Linux and for Windows and runs every test: unit,
# black-box and end-to-end with a real JVM on Linux; unit and black-box under
# Wine for Windows; the sanitizer build; a bounded run of each fuzz target;
# the format and lint checks. Installs whatever a fresh Debian machine lacks
# first. At the end (also after a failure) it prints how long each step took.
#
# scripts/test.sh --quick: the developer's loop between commits: the format
# check, the Linux build and its unit and black-box tests (no JVM, no lint,
# no Windows, no sanitizer, fuzzing, valgrind or packages).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc)

quick=false
case "${1:-}" in
  "") ;;
  --quick) quick=true ;;
  *)
    echo "usage: scripts/test.sh [--quick]" >&2
    exit 2
    ;;
esac

# Each step's duration, told at the end whichever way the script ends.
durations=()
current=""
started=$SECONDS
begun=$SECONDS
end_step() {
  if [ -n "$current" ]; then
    durations+=("$(printf '%6s  %s' "$((SECONDS - started))s" "$current")")
    current=""
  fi
}
step() {
  end_step
  current="$*"
  started=$SECONDS
  printf '\n=== %s\n' "$*"
}
report() {
  local status=$?
  local failed=$current
  end_step
  printf '\n=== Time of each step\n'
  printf '%s\n' "${durations[@]}"
  printf '%6s  %s\n' "$((SECONDS - begun))s" "in all"
  if [ "$status" -ne 0 ]; then
    printf 'failed in: %s (status %d)\n' "$failed" "$status"
  fi
  exit "$status"
}
trap report EXIT

step "Packages"
scripts/ensure-packages.sh g++ make cmake libgtest-dev googletest python3 procps clang clang-format \
  clang-tidy libclang-rt-14-dev mingw-w64 wine wine64 valgrind podman runc lintian systemd groff-base \
  python3-prometheus-client prometheus prometheus-node-exporter chromium python3-yaml

step "Format"
git ls-files '*.cc' '*.h' | xargs clang-format --dry-run -Werror

step "Linux build"
cmake --preset default -DPython3_EXECUTABLE=/usr/bin/python3 >/dev/null
cmake --build --preset default -j"$jobs"

if $quick; then
  step "Linux unit and black-box tests (no JVM)"
  ctest --preset default -j"$jobs" -LE jvm
  exit 0
fi

step "Linux tests"
ctest --preset default -j"$jobs"

step "Lint"
# Every program file the Linux build compiles (those that call Windows are
# built by mingw alone), one clang-tidy a processor.
python3 -c 'import json, os; print("\n".join(sorted({os.path.relpath(e["file"]) for e in json.load(open("build/compile_commands.json"))})))' |
  grep -E '^(src|tests/support)/' | xargs -P"$jobs" -n4 clang-tidy -p build --quiet 2>/dev/null

step "Windows build"
cmake --preset windows -DPython3_EXECUTABLE=/usr/bin/python3 >/dev/null
cmake --build --preset windows -j"$jobs"

step "Windows tests under Wine"
ctest --preset windows

step "Sanitizer build (AddressSanitizer, UndefinedBehaviorSanitizer)"
cmake --preset sanitize -DPython3_EXECUTABLE=/usr/bin/python3 >/dev/null
cmake --build --preset sanitize -j"$jobs"

step "Every Linux test in the sanitizer build"
ctest --preset sanitize -j"$jobs"

step "Fuzzing: the configuration reader, the relay of the JVM's output, the dump search, /proc, a JVM's identity"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$jobs"
# Each target for FUZZ_SECONDS (30 by default: a minute and a half for the
# five, two at a time on two processors), from its seeds: config.dat files, the real thread dumps, small /proc
# files, command lines and control group files.
fuzz() {
  local target=$1 max_len=$2 corpus
  shift 2
  corpus=$(mktemp -d)
  cp "$@" "$corpus"/
  # An input that takes 20 s has hung it (a relay that spins, say).
  if ! "./build-fuzz/$target" -max_total_time="${FUZZ_SECONDS:-30}" -timeout=20 \
    -max_len="$max_len" -artifact_prefix="build-fuzz/$target-" "$corpus" \
    >"build-fuzz/$target.log" 2>&1; then
    tail -n 60 "build-fuzz/$target.log"
    exit 1
  fi
  echo "$target: $(grep -E "^Done" "build-fuzz/$target.log")"
  rm -rf "$corpus"
}
# One target a processor at a time (each runs on one); a failing one fails
# the step once those beside it have ended.
fuzzing=()
fuzz_failed=0
fuzz_in_turn() {
  if [ "${#fuzzing[@]}" -ge "$jobs" ]; then
    wait "${fuzzing[0]}" || fuzz_failed=1
    fuzzing=("${fuzzing[@]:1}")
  fi
  fuzz "$@" &
  fuzzing+=("$!")
}
fuzz_in_turn config_fuzzer 8192 tests/fuzz-corpus/config/*
fuzz_in_turn relay_fuzzer 16384 src/dumps/testdata/*.txt
fuzz_in_turn dump_search_fuzzer 16384 src/dumps/testdata/*.txt
fuzz_in_turn proc_fuzzer 8192 tests/fuzz-corpus/proc/*
fuzz_in_turn jvm_identity_fuzzer 8192 tests/fuzz-corpus/identity/*
for pid in "${fuzzing[@]}"; do wait "$pid" || fuzz_failed=1; done
[ "$fuzz_failed" -eq 0 ]

step "Memory check under valgrind"
scripts/valgrind-check.sh

step "Packages of the program, and Debian's checks of the .deb and the systemd unit"
(cd build && rm -f ./*.deb && cpack -G DEB >/dev/null && ls ./*.deb)
(cd build-windows && cpack -G ZIP >/dev/null && ls ./*.zip)
scripts/check-package.sh
