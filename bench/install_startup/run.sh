#!/bin/sh
# Start-up cost of brn_install on the smallest job, side by side in one
# hyperfine run with the system's install and a static C floor
# (floor_install.c: open, read, write, fchmod, close and nothing else):
#   brn_install -m 644 small-file DIR      (a 4 KiB file)
# then the ratios of the mean times to the floor's, and the system call
# counts (strace -c) of brn_install and the floor.
# Then the cost of LD_PRELOAD (the static program starting its dynamically
# linked twin): both runs through env, one with LD_PRELOAD empty, one with a
# preloaded library that does nothing.
# Usage: bench/install_startup/run.sh [build-dir]   (default: build)
# RUNS sets the number of timed runs per command (default 2000); BEFORE
# names another brn_install (an earlier build) to time side by side.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
program=$(cd "$build" && pwd)/install/brn_install
runs=${RUNS:-2000}
[ -x "$program" ] || { echo "no $program: build the brn_install target first" >&2; exit 1; }
for tool in hyperfine cc install strace python3; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

work=$(mktemp -d "${BENCH_TMPDIR:-/tmp}/install-startup-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
cc -static -O2 -o "$work/floor_install" "$here/floor_install.c"
echo 'void nothing(void) {}' >"$work/null_preload.c"
cc -shared -fPIC -O2 -o "$work/null_preload.so" "$work/null_preload.c"
before=${BEFORE:-}
head -c 4096 /dev/urandom > "$work/small-file"
mkdir "$work/dir"

# All three must leave the same file behind.
for cmd in "$program -m 644" "install -m 644" "$work/floor_install 644"; do
  rm -f "$work/dir/small-file"
  $cmd "$work/small-file" "$work/dir"
  cmp "$work/small-file" "$work/dir/small-file"
  [ "$(stat -c %a "$work/dir/small-file")" = 644 ]
done

# Each run creates the target anew, as a build installing into a fresh
# tree does.
set -- -n floor "$work/floor_install 644 $work/small-file $work/dir" \
  -n brn_install "$program -m 644 $work/small-file $work/dir"
[ -z "$before" ] || set -- "$@" -n before "$before -m 644 $work/small-file $work/dir"
hyperfine -N --warmup 50 --runs "$runs" --prepare "rm -f $work/dir/small-file" \
  --export-json "$work/times.json" "$@" \
  -n install "install -m 644 $work/small-file $work/dir"

hyperfine -N --warmup 50 --runs "$runs" --prepare "rm -f $work/dir/small-file" \
  --export-json "$work/preload.json" \
  -n "env LD_PRELOAD=" "env LD_PRELOAD= $program -m 644 $work/small-file $work/dir" \
  -n "env LD_PRELOAD=lib" "env LD_PRELOAD=$work/null_preload.so $program -m 644 $work/small-file $work/dir"

python3 - "$work/times.json" "$work/preload.json" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
floor = results["floor"]["mean"]
print()
print("mean time relative to the floor (%.1f us):" % (floor * 1e6))
for name in ("brn_install", "before", "install"):
    if name not in results:
        continue
    r = results[name]
    print("  %-12s %7.1f us  %.2fx" % (name, r["mean"] * 1e6, r["mean"] / floor))
preload = {r["command"]: r["mean"] for r in json.load(open(sys.argv[2]))["results"]}
plain, twin = preload["env LD_PRELOAD="], preload["env LD_PRELOAD=lib"]
print("with LD_PRELOAD (through env): %.1f us against %.1f us, +%.1f us (%.2fx)"
      % (twin * 1e6, plain * 1e6, (twin - plain) * 1e6, twin / plain))
PY

for name in brn_install floor; do
  rm -f "$work/dir/small-file"
  if [ "$name" = floor ]; then
    set -- "$work/floor_install" 644
  else
    set -- "$program" -m 644
  fi
  echo
  echo "== system calls of $name"
  strace -c -o "$work/strace.txt" "$@" "$work/small-file" "$work/dir"
  cat "$work/strace.txt"
done
