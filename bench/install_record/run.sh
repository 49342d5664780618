#!/bin/sh
# The cost of brn_install's record: 2,000 files of 4 KiB installed into a new
# directory, side by side in one hyperfine run, without a record, with
# --record (a new record each run), and with --rootless --record -o -g as a
# staging run gives them; then the ratio of each median to the run without.
# Usage: bench/install_record/run.sh [build-dir]   (default: build)
# RUNS sets the number of timed runs per command (default 20), ROUNDS the
# number of hyperfine runs, the order of the commands moving by one place
# each round (default 5); the ratio is the median over the rounds.
set -eu

build=${1:-build}
program=$(cd "$build" && pwd)/install/brn_install
runs=${RUNS:-20}
rounds=${ROUNDS:-5}
[ -x "$program" ] || { echo "no $program: build the brn_install target first" >&2; exit 1; }
for tool in hyperfine python3; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

work=$(mktemp -d "${BENCH_TMPDIR:-/tmp}/install-record-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
cd "$work"
mkdir src
i=1
while [ $i -le 2000 ]; do
  head -c 4096 /dev/urandom >"src/f$(printf %04d $i)"
  i=$((i + 1))
done
names=$(ls src/* | tr '\n' ' ')
printf 'rm -rf into R\nmkdir into\n' >fresh.sh

# Every run of each leaves the same tree, and the record has a line a file.
sh fresh.sh
# shellcheck disable=SC2086
"$program" --record=R -m 644 $names into
[ "$(ls into | wc -l)" = 2000 ] && [ "$(grep -c ' type=file ' R)" = 2000 ]

plain="$program -m 644 $names into"
record="$program --record=$work/R -m 644 $names into"
rootless="$program --rootless --record=$work/R --record-root=. -o root -g wheel -m 644 $names into"
round=1
while [ $round -le "$rounds" ]; do
  case $(((round - 1) % 3)) in
    0) set -- -n plain "$plain" -n record "$record" -n rootless "$rootless" ;;
    1) set -- -n record "$record" -n rootless "$rootless" -n plain "$plain" ;;
    2) set -- -n rootless "$rootless" -n plain "$plain" -n record "$record" ;;
  esac
  hyperfine -N --warmup 2 --runs "$runs" --prepare "sh $work/fresh.sh" \
    --export-json "$work/times-$round.json" "$@"
  round=$((round + 1))
done

python3 - "$work" "$rounds" <<'PY'
import json, statistics, sys
work, rounds = sys.argv[1], int(sys.argv[2])
ratios = {"record": [], "rootless": []}
medians = {"plain": [], "record": [], "rootless": []}
for r in range(1, rounds + 1):
    res = {x["command"]: x for x in json.load(open("%s/times-%d.json" % (work, r)))["results"]}
    for name in medians:
        medians[name].append(res[name]["median"])
    for name in ratios:
        ratios[name].append(res[name]["median"] / res["plain"]["median"])
print()
print("2,000 files of 4 KiB, median over %d rounds:" % rounds)
for name in ("plain", "record", "rootless"):
    m = statistics.median(medians[name])
    line = "  %-9s %8.2f ms  %6.2f us a file" % (name, m * 1e3, m * 1e6 / 2000)
    if name in ratios:
        line += "  / plain %.3f" % statistics.median(ratios[name])
    print(line)
PY
