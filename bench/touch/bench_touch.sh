#!/bin/sh
# Times `brn_touch FILE` on an existing file side by side with the system's
# `touch FILE` and a static C floor that makes only the one system call that
# touching needs (floor_touch.c), the three together in each hyperfine run,
# and prints the ratios.  Then, when perf and strace are installed, the
# instruction counts and the system calls of one brn_touch run.
#
# Usage: bench/touch/bench_touch.sh [path/to/brn_touch]
#   default program: build/touch/brn_touch.  ROUNDS (default 11) hyperfine
#   runs of RUNS (default 400) timed runs per command after WARMUP (default
#   50) untimed ones.  Many short rounds: a burst of load on the machine
#   spoils a few rounds, and the median over the rounds does not see it.
# Needs: hyperfine, cc with a static C library (Debian: libc6-dev), awk;
# strace is optional.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
program=${1:-$root/build/touch/brn_touch}
runs=${RUNS:-400}
warmup=${WARMUP:-50}
rounds=${ROUNDS:-11}
system_touch=$(command -v touch)

if [ ! -x "$program" ]; then
  echo "no brn_touch at $program; build first (./setup.sh) or pass its path" >&2
  exit 2
fi
program=$(cd "$(dirname "$program")" && pwd)/$(basename "$program")
command -v hyperfine >/dev/null || { echo "hyperfine is needed" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
cc -static -O2 -o "$work/floor_touch" "$here/floor_touch.c"
file="$work/file"
: >"$file"
# The programs run from the work directory with a short relative name, so
# that all three resolve the same path.
cd "$work"

echo "brn_touch: $program ($(file -b "$program" 2>/dev/null | cut -d, -f1-2 || true))"
echo "system touch: $system_touch"
echo

# Several rounds, each a hyperfine run of the three side by side, the order
# rotated from round to round, so that a change of machine load during the
# run does not favour the command that happens to run first.
i=1
while [ "$i" -le "$rounds" ]; do
  echo "== round $i of $rounds"
  case $((i % 3)) in
    1) order="brn_touch touch floor" ;;
    2) order="touch floor brn_touch" ;;
    0) order="floor brn_touch touch" ;;
  esac
  set --
  for name in $order; do
    case $name in
      brn_touch) set -- "$@" -n brn_touch "$program file" ;;
      touch) set -- "$@" -n touch "$system_touch file" ;;
      floor) set -- "$@" -n floor "$work/floor_touch file" ;;
    esac
  done
  hyperfine -N --warmup "$warmup" --runs "$runs" --export-csv "$work/round-$i.csv" "$@"
  i=$((i + 1))
done

echo
echo "Median times (microseconds) and ratios, per round:"
for f in "$work"/round-*.csv; do
  awk -F, 'NR > 1 { median[$1] = $4 }
    END {
      printf "  brn_touch %7.1f  touch %7.1f  floor %7.1f   brn_touch/floor %.3f  brn_touch/touch %.3f  floor/touch %.3f\n",
        median["brn_touch"] * 1e6, median["touch"] * 1e6, median["floor"] * 1e6,
        median["brn_touch"] / median["floor"], median["brn_touch"] / median["touch"],
        median["floor"] / median["touch"]
    }' "$f"
done
# Over all rounds: the median of the per-round ratios.
for f in "$work"/round-*.csv; do
  awk -F, 'NR > 1 { median[$1] = $4 }
    END { print median["brn_touch"] / median["floor"], median["brn_touch"] / median["touch"] }' "$f"
done | sort -n | awk '{ r[NR] = $1 } END {
    printf "brn_touch / floor, median of the per-round ratios over %d rounds: %.3f (target: at most 1.15)\n",
      NR, r[int((NR + 1) / 2)] }'
# And the best median of each command over all rounds.
cat "$work"/round-*.csv | awk -F, '$1 != "command" {
    if (!($1 in best) || $4 < best[$1]) best[$1] = $4 }
  END {
    printf "best medians: brn_touch %.1f us, touch %.1f us, floor %.1f us; brn_touch/floor %.3f, brn_touch/touch %.3f, floor/touch %.3f\n",
      best["brn_touch"] * 1e6, best["touch"] * 1e6, best["floor"] * 1e6,
      best["brn_touch"] / best["floor"], best["brn_touch"] / best["touch"], best["floor"] / best["touch"] }'

# Instruction counts hardly depend on the machine's load; perf may be
# missing or not permitted, then this part is left out.
if command -v perf >/dev/null && perf stat -e instructions:u true >/dev/null 2>&1; then
  echo
  echo "Instructions and page faults per run (perf stat, mean of 200 runs):"
  for name in brn_touch touch floor; do
    case $name in
      brn_touch) cmd=$program ;;
      touch) cmd=$system_touch ;;
      floor) cmd=$work/floor_touch ;;
    esac
    perf stat -x, -r 200 -e instructions:u,instructions:k,page-faults "$cmd" file 2>"$work/perf.txt" || continue
    awk -F, -v name="$name" '{ v[$3] = $1 }
      END { printf "  %-10s user instructions %8d  kernel instructions %8d  page faults %4d\n",
                   name, v["instructions:u"], v["instructions:k"], v["page-faults"] }' "$work/perf.txt"
  done
fi

if command -v strace >/dev/null; then
  echo
  echo "System calls of one run of brn_touch file (strace -c -f):"
  strace -f -c -o "$work/strace-count" "$program" file
  cat "$work/strace-count"
  echo
  echo "The calls in order (strace -f):"
  strace -f -o "$work/strace-trace" "$program" file
  cat "$work/strace-trace"
  echo
  echo "The floor, for comparison (strace -f):"
  strace -f -o "$work/strace-floor" "$work/floor_touch" file
  cat "$work/strace-floor"
fi
