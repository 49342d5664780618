#!/bin/bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) into build-fuzz/ and runs each one briefly on
# its seed corpus: about a minute in all.  Fails when a fuzzer finds a fault.
#
#   scripts/fuzz-short.sh [seconds per fuzzer, default 8]
#
# Needs the Debian packages clang and libclang-rt-14-dev (or the clang
# version's own libclang-rt-N-dev).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-8}"
build_dir="${FUZZ_BUILD_DIR:-build-fuzz}"

cmake -S . -B "$build_dir" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
  -DBRN_FUZZ=ON -DBRN_STATIC=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build_dir" -j "$(nproc)" --target brn_fuzzers

work="$(mktemp -d /tmp/brn-fuzz-short-XXXXXX)"
trap 'rm -rf "$work"' EXIT
failed=0
for seeds in fuzz/corpus/*/; do
  name="$(basename "$seeds")"
  mkdir -p "$work/$name"
  dict=()
  if [ -f "fuzz/$name.dict" ]; then dict=("-dict=$PWD/fuzz/$name.dict"); fi
  # The seeds are read, new inputs go to the scratch corpus; findings are
  # written to the scratch directory and printed.
  if ! "$build_dir/fuzz/$name" -max_total_time="$seconds" -close_fd_mask=3 "${dict[@]}" \
      -artifact_prefix="$work/$name-" "$work/$name" "$PWD/$seeds" >"$work/$name.log" 2>&1; then
    echo "fuzz: $name found a fault:"
    tail -n 40 "$work/$name.log"
    failed=1
  else
    echo "fuzz: $name: $(grep -o 'Done [0-9]* runs in [0-9]* second(s)' "$work/$name.log" || true)"
  fi
done
exit "$failed"
