#!/bin/bash
# The long fuzzing run: every fuzz target at once, each for the given time
# (default 15 minutes), one core each, with a corpus kept between runs in
# /tmp/brn-fuzz-work (FUZZ_WORK_DIR).  Findings go to <work>/<name>-crash-*
# and the run ends with a line per fuzzer giving its inputs and findings.
#
#   scripts/fuzz-long.sh [seconds per fuzzer, default 900]
#
# To add what a long run found to the seeds:
#   build-fuzz/fuzz/<name> -merge=1 fuzz/corpus/<name> /tmp/brn-fuzz-work/<name>
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-900}"
build_dir="${FUZZ_BUILD_DIR:-build-fuzz}"
work="${FUZZ_WORK_DIR:-/tmp/brn-fuzz-work}"

cmake -S . -B "$build_dir" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
  -DBRN_FUZZ=ON -DBRN_STATIC=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build_dir" -j "$(nproc)" --target brn_fuzzers

mkdir -p "$work"
pids=()
names=()
for seeds in fuzz/corpus/*/; do
  name="$(basename "$seeds")"
  mkdir -p "$work/$name"
  dict=()
  if [ -f "fuzz/$name.dict" ]; then dict=("-dict=$PWD/fuzz/$name.dict"); fi
  "$build_dir/fuzz/$name" -max_total_time="$seconds" -close_fd_mask=3 -print_final_stats=1 "${dict[@]}" \
    -artifact_prefix="$work/$name-" "$work/$name" "$PWD/$seeds" >"$work/$name.log" 2>&1 &
  pids+=("$!")
  names+=("$name")
done
failed=0
for i in "${!pids[@]}"; do
  name="${names[$i]}"
  if wait "${pids[$i]}"; then result="no finding"; else result="FOUND A FAULT"; failed=1; fi
  runs="$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/$name.log" | grep -o '[0-9]*$' || echo '?')"
  echo "fuzz: $name: $runs inputs in ${seconds}s: $result"
done
exit "$failed"
