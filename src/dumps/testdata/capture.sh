#!/bin/sh
# Takes one thread dump of DumpFixture as the JVM prints it on its standard
# output: capture.sh JDK OUTPUT plain|deadlock|virtual [java options...]
# Compiles the program into a temporary folder, starts it with its standard
# output to OUTPUT, sends it SIGQUIT by its process id two seconds after it has
# said its process id (so the busy thread has used some time), waits three
# seconds for the dump and ends it by its process id.
set -eu
jdk=$1
out=$2
mode=$3
shift 3
classes=$(mktemp -d)
trap 'rm -rf "$classes"' EXIT
"$jdk/bin/javac" -d "$classes" "$(dirname "$0")/DumpFixture.java"
"$jdk/bin/java" -Xmx64m "$@" -cp "$classes" DumpFixture "$mode" > "$out" &
pid=$!
for _ in $(seq 100); do
  grep -q '^dump-fixture: pid' "$out" && break
  sleep 0.1
done
sleep 2
kill -QUIT "$pid"
sleep 3
kill "$pid"
wait "$pid" || true
