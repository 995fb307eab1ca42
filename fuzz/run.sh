#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz, generates their seeds, and runs each target for
# a short fixed number of runs (with a time cap), so that every ./test.sh proves they still work.
# Exits non-zero on any finding; the input that caused it is kept in build-fuzz/fuzz-findings/.
#
# Longer runs:  FUZZ_SECONDS=600 FUZZ_JOBS=4 fuzz/run.sh            every target for 10 minutes, 4 workers
#               FUZZ_TARGETS=fuzz_flash FUZZ_RUNS=100000 fuzz/run.sh  one target, a given number of runs
set -euo pipefail
cd "$(dirname "$0")/.."

build=build-fuzz
runs=${FUZZ_RUNS:-20000}
cap=${FUZZ_MAX_TIME:-60}     # seconds per target for the fixed-run mode
seconds=${FUZZ_SECONDS:-}     # when set: fuzz for this long instead of a number of runs
jobs=${FUZZ_JOBS:-1}

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DX35_FUZZ=ON -DX35_BUILD_TESTS=OFF -DX35_BUILD_BENCH=OFF >/dev/null
targets=${FUZZ_TARGETS:-$(tr ';' ' ' <"$build/fuzz/targets.txt")}
# shellcheck disable=SC2086
cmake --build "$build" -j "$(nproc)" --target x35_fuzz_seeds $targets

findings="$build/fuzz-findings"
mkdir -p "$findings"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

status=0
for target in $targets; do
  area=${target#fuzz_}
  seeds="$build/fuzz-seeds/$area"
  # The corpus grows in its own folder; the generated seeds stay as they were made.
  corpus="$build/fuzz-corpus/$area"
  mkdir -p "$corpus"
  if [ -n "$seconds" ]; then
    limits=(-max_total_time="$seconds")
  else
    limits=(-runs="$runs" -max_total_time="$cap")
  fi
  if [ "$jobs" -gt 1 ]; then
    limits+=(-fork="$jobs" -ignore_crashes=0)
  fi
  echo "== $target (${limits[*]})"
  if ! "$build/fuzz/$target" "${limits[@]}" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$findings/$target-" "$corpus" "$seeds" 2>"$build/$target.log"; then
    echo "$target: FINDING, see $build/$target.log and $findings/" >&2
    tail -n 40 "$build/$target.log" >&2
    status=1
  else
    grep -E '^stat::number_of_executed_units|^Done|^stat::peak_rss_mb' "$build/$target.log" || true
  fi
done
exit $status
