#!/usr/bin/env bash
# Builds jvm-watchdog for Linux and for Windows and runs every test: unit,
# black-box and end-to-end with a real JVM on Linux; unit and black-box under
# Wine for Windows; the sanitizer build; a bounded run of each fuzz target;
# the format and lint checks. Installs whatever a fresh Debian machine lacks
# first. Steps that mostly wait (the tests) run beside steps that mostly
# compute (the lint, the builds). At the end (also after a failure) it prints
# how long each step took, and its processor time.
#
# scripts/test.sh --quick: the developer's loop between commits: the format
# check, the Linux build and its unit and black-box tests (no JVM, no lint,
# no Windows, no sanitizer, fuzzing, valgrind or packages).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc)
# The tests mostly wait (on the watchdog's periods, on JVMs, on stand-ins):
# twice as many at once as there are processors (of which those that keep
# processors busy and count on what they get no more than processors: SPINS
# in CMakeLists.txt).
test_jobs=$((jobs * 2))

quick=false
case "${1:-}" in
  "") ;;
  --quick) quick=true ;;
  *)
    echo "usage: scripts/test.sh [--quick]" >&2
    exit 2
    ;;
esac

# The processor time, in seconds, of the processes that shell $1 has waited
# for (and of those they waited for): its cutime and cstime in /proc.
tick=$(getconf CLK_TCK)
processor_time() {
  local stat fields
  stat=$(cat "/proc/$1/stat")
  read -r -a fields <<<"${stat##*) }"
  echo "$(((fields[13] + fields[14]) / tick))"
}
# Each step's duration and processor time (with what ran beside it, once
# joined), told at the end whichever way the script ends.
durations=()
current=""
started=$SECONDS
begun=$SECONDS
used=$(processor_time $$)
joined=()
end_step() {
  if [ -n "$current" ]; then
    durations+=("$(printf '%6s %6s  %s' "$((SECONDS - started))s" "$(($(processor_time $$) - used))s" "$current")")
    current=""
  fi
  durations+=("${joined[@]}")
  joined=()
}
step() {
  end_step
  current="$*"
  started=$SECONDS
  used=$(processor_time $$)
  printf '\n=== %s\n' "$*"
}
# A step that runs beside the others (in the background, one at a time): its
# output goes to a file, shown when it is joined; its duration is told with
# the steps'.
beside_pid=""
beside_name=""
failed_beside=""
beside() {
  beside_name=$1
  shift
  rm -f build/beside.time
  (
    local start=$SECONDS status=0 lane=$BASHPID
    "$@" >build/beside.log 2>&1 || status=$?
    printf '%6s %6s' "$((SECONDS - start))s" "$(processor_time "$lane")s" >build/beside.time
    exit "$status"
  ) &
  beside_pid=$!
}
# Waits for the step beside, shows its output, and fails when it failed.
join() {
  local status=0
  wait "$beside_pid" || status=$?
  beside_pid=""
  cat build/beside.log
  joined+=("$(cat build/beside.time 2>/dev/null || printf '%6s %6s' '?' '?')    $beside_name (beside it)")
  if [ "$status" -ne 0 ]; then
    failed_beside=$beside_name
    return "$status"
  fi
}
# Ends a process and every process below it: each is held (SIGSTOP) before
# its children are listed, so that none starts another meanwhile.
end_tree() {
  kill -STOP "$1" 2>/dev/null || return 0
  local child
  for child in $(ps -o pid= --ppid "$1"); do
    end_tree "$child"
  done
  kill -TERM "$1" 2>/dev/null || true
  kill -CONT "$1" 2>/dev/null || true
}
report() {
  local status=$?
  local failed=${failed_beside:-$current}
  # A step beside that is still running when another fails is ended, and
  # what it printed so far shown.
  if [ -n "$beside_pid" ]; then
    end_tree "$beside_pid"
    wait "$beside_pid" 2>/dev/null || true
    printf '\n=== %s was ended; the end of what it printed (build/beside.log):\n' "$beside_name"
    tail -n 40 build/beside.log
  fi
  end_step
  printf '\n=== Time of each step: the clock, and the processor time of the processes it waited for\n'
  printf '(with what ran beside a step; a daemon that outlives its starter is not counted)\n'
  printf '%s\n' "${durations[@]}"
  printf '%6s %6s  %s\n' "$((SECONDS - begun))s" "$(processor_time $$)s" "in all, on $jobs processors"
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
  ctest --preset default -j"$test_jobs" -LE jvm
  exit 0
fi

# Every program file the Linux build compiles, one clang-tidy a processor
# (scripts/lint-files.py), in two parts that fill the processors the tests
# leave: the tests' own files beside the Linux tests, with the other checks
# but not the static analyser's path search (their bodies are GoogleTest's
# macros, where it spends four fifths of its time); the program's files
# beside the sanitizer build's tests, with all.
lint_tests() {
  scripts/lint-files.py tests |
    xargs -P"$jobs" -n1 clang-tidy -p build/lint --quiet --checks='-clang-analyzer-*' 2>/dev/null
}
lint_program() {
  scripts/lint-files.py program | xargs -P"$jobs" -n1 clang-tidy -p build/lint --quiet 2>/dev/null
}

step "Linux tests, with the lint of the tests' files beside them"
beside "Lint of the tests' files" lint_tests
ctest --preset default -j"$test_jobs"
join

step "Windows build"
cmake --preset windows -DPython3_EXECUTABLE=/usr/bin/python3 >/dev/null
cmake --build --preset windows -j"$jobs"

# The tests under Wine wait more than they compute: they run beside the
# sanitizer build.
step "Sanitizer build (AddressSanitizer, UndefinedBehaviorSanitizer), with the Windows tests under Wine beside it"
beside "Windows tests under Wine" ctest --preset windows -j"$test_jobs"
cmake --preset sanitize -DPython3_EXECUTABLE=/usr/bin/python3 >/dev/null
cmake --build --preset sanitize -j"$jobs"
join

# Each target for FUZZ_SECONDS (30 by default: a minute and a half for the
# six, two at a time on two processors), from its seeds: config.dat files, the real thread dumps, small /proc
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
# One after the other, each with its duration. (Run where errors do not end a
# function: each part's status is checked.)
part() {
  local name=$1 start=$SECONDS status=0
  shift
  echo "--- $name"
  "$@" || status=$?
  echo "--- $name: $((SECONDS - start))s"
  if [ "$status" -ne 0 ]; then
    echo "failed in: $name (status $status)"
  fi
  return "$status"
}
# The fuzz targets: each with its longest input and its seeds.
fuzz_targets=(
  "config_fuzzer 8192 tests/fuzz-corpus/config/*"
  "relay_fuzzer 16384 src/dumps/testdata/*.txt"
  "dump_search_fuzzer 16384 src/dumps/testdata/*.txt"
  "proc_fuzzer 8192 tests/fuzz-corpus/proc/*"
  "jvm_identity_fuzzer 8192 tests/fuzz-corpus/identity/*"
  "profile_fuzzer 16384 tests/fuzz-corpus/profile/* src/dumps/testdata/*.txt"
)
fuzz_build() {
  local names=()
  for line in "${fuzz_targets[@]}"; do
    names+=("${line%% *}")
  done
  cmake --preset fuzz >/dev/null &&
    cmake --build --preset fuzz -j"$jobs" --target "${names[@]}"
}
packages() {
  (cd build && rm -f ./*.deb && cpack -G DEB >/dev/null && ls ./*.deb) &&
    (cd build-windows && cpack -G ZIP >/dev/null && ls ./*.zip) &&
    scripts/check-package.sh
}
beside_sanitizer_tests() {
  part "Fuzz build" fuzz_build &&
    part "Memory check under valgrind" scripts/valgrind-check.sh &&
    part "Packages of the program, and Debian's checks of the .deb and the systemd unit" packages &&
    part "Lint of the program's files" lint_program
}

# The sanitizer build's tests also wait more than they compute: the fuzz
# targets' build, the memory check, the packages and the lint of the
# program's files run beside them, one after the other.
step "Every Linux test in the sanitizer build, with the rest beside them"
beside "Fuzz build, memory check, packages, lint of the program's files" beside_sanitizer_tests
ctest --preset sanitize -j"$test_jobs"
join

step "Fuzzing: the configuration reader, the relay of the JVM's output, the dump search, /proc, a JVM's identity, the profile"
for line in "${fuzz_targets[@]}"; do
  # (Split into the name, the length and the seeds' files, the pattern
  # expanded here.)
  # shellcheck disable=SC2086
  fuzz_in_turn $line
done
for pid in "${fuzzing[@]}"; do wait "$pid" || fuzz_failed=1; done
[ "$fuzz_failed" -eq 0 ]
