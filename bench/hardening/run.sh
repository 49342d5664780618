#!/bin/sh
# Start-up cost of the hardening flags: brn_touch FILE and brn_install -m 644
# of a 4 KiB file into a directory, each built without and with the
# hardening (-DBRN_HARDEN=OFF/ON: static PIE, _FORTIFY_SOURCE=3,
# -fstack-protector-strong, full RELRO), side by side in one hyperfine run
# with the static C floor of the job (bench/touch/floor_touch.c,
# bench/install_startup/floor_install.c).  Prints, per round and as the
# median over the rounds, each program's median time over the floor's.
#
# Usage: bench/hardening/run.sh
#   Configures and builds build-bench-harden-off and build-bench-harden-on
#   (Release, static) below the source tree when they are not there.
#   ROUNDS (default 7) hyperfine runs of RUNS (default 500) timed runs per
#   command after WARMUP (default 50); the order of the commands moves by one
#   place each round.
# Needs: hyperfine, cmake, cc with a static C library, awk.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
runs=${RUNS:-500}
warmup=${WARMUP:-50}
rounds=${ROUNDS:-7}
for tool in hyperfine cmake cc awk; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 2; }
done

for variant in off on; do
  build=$root/build-bench-harden-$variant
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
      -DBRN_STATIC=ON -DBRN_HARDEN=$(echo "$variant" | tr a-z A-Z) >/dev/null
  fi
  cmake --build "$build" -j "$(nproc)" --target brn_touch brn_install >/dev/null
done
off=$root/build-bench-harden-off
on=$root/build-bench-harden-on

work=$(mktemp -d "${BENCH_TMPDIR:-/tmp}/hardening-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
cc -static -O2 -o "$work/floor_touch" "$root/bench/touch/floor_touch.c"
cc -static -O2 -o "$work/floor_install" "$root/bench/install_startup/floor_install.c"
: >"$work/file"
head -c 4096 /dev/urandom >"$work/small-file"
mkdir "$work/dir"
cd "$work"

for build in "$off" "$on"; do
  echo "$(file -b "$build/touch/brn_touch" | cut -d, -f1-2)"
done

# $1: job name; then name=command pairs, rotated each round.
compare() {
  job=$1
  shift
  i=1
  while [ "$i" -le "$rounds" ]; do
    set -- "$@" "$1"
    shift
    set -- "$@"
    args=""
    for pair in "$@"; do
      args="$args -n ${pair%%=*} '${pair#*=}'"
    done
    eval hyperfine -N --style none --warmup "$warmup" --runs "$runs" \
      --prepare "'rm -f $work/dir/small-file'" \
      --export-csv "$work/$job-$i.csv" $args >"$work/hyperfine.log" 2>&1 ||
      { cat "$work/hyperfine.log" >&2; exit 1; }
    i=$((i + 1))
  done
  echo
  echo "== $job: median times (us) and ratios to the floor, per round"
  for f in "$work/$job"-*.csv; do
    awk -F, 'NR > 1 { median[$1] = $4 }
      END {
        printf "  floor %7.1f  off %7.1f  on %7.1f   off/floor %.3f  on/floor %.3f  on/off %.3f\n",
          median["floor"] * 1e6, median["off"] * 1e6, median["on"] * 1e6,
          median["off"] / median["floor"], median["on"] / median["floor"],
          median["on"] / median["off"]
      }' "$f"
  done
  for f in "$work/$job"-*.csv; do
    awk -F, 'NR > 1 { median[$1] = $4 }
      END { print median["off"] / median["floor"], median["on"] / median["floor"], median["on"] / median["off"] }' "$f"
  done | awk '
    { off[NR] = $1; on[NR] = $2; rel[NR] = $3 }
    function med(a, n,   i, j, t) {
      for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
      return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
    }
    END { printf "  median over %d rounds: off/floor %.3f  on/floor %.3f  on/off %.3f\n", NR, med(off, NR), med(on, NR), med(rel, NR) }'
}

compare brn_touch "floor=$work/floor_touch file" "off=$off/touch/brn_touch file" \
  "on=$on/touch/brn_touch file"
compare brn_install "floor=$work/floor_install 644 small-file dir" \
  "off=$off/install/brn_install -m 644 small-file dir" \
  "on=$on/install/brn_install -m 644 small-file dir"
