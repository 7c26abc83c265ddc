#!/usr/bin/env bash
# `make bench` runs the benchmark programs of a build and nothing else: the build folder also
# holds the generated-code folders and build files of each benchmark, which are not programs.
set -uo pipefail
script=$1
build=$(mktemp -d /tmp/zrp-bench-script.XXXXXX)
trap 'rm -rf "$build"' EXIT
mkdir -p "$build/bench/bench_sample_autogen/include" "$build/bench/CMakeFiles/bench_sample.dir"
printf '#!/bin/sh\necho "sample-figure 42"\n' >"$build/bench/bench_sample"
chmod +x "$build/bench/bench_sample"
printf 'not a program\n' >"$build/bench/bench_notes.txt"

out=$(bash "$script" "$build" 2>"$build/stderr")
status=$?
err=$(cat "$build/stderr")
fail() { echo "FAIL: $1"; echo "--- stdout"; echo "$out"; echo "--- stderr"; echo "$err"; exit 1; }
[ "$status" -eq 0 ] || fail "exit status $status"
[ "$out" = "$(printf '== bench_sample\nsample-figure 42')" ] || fail "unexpected output"
[ -z "$err" ] || fail "errors printed"
echo "PASS"
