#!/bin/sh
# brn_install of many small files into one directory, against floors that
# work from a held directory descriptor: 2,000 files of 4 KiB in one call
# into a new directory at a short path, under a 220-byte and under a
# 3,000-byte DESTDIR, and -C over 2,000 identical files.  Each job runs its
# commands side by side in one hyperfine run per round, the order moving by
# one place each round; a ratio is the median over the rounds of the
# per-round ratio of median times.  Then the system calls a file of each
# (strace -c -f: the run of 2,000 less the run of one, over 1,999).
# Usage: bench/install_held/run.sh [build-dir]   (default: build)
# BEFORE=other-build-dir adds that build's brn_install side by side (an
# earlier commit, built Release); RUNS (default 10) and ROUNDS (default 5).
set -eu

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
program=$(cd "$build" && pwd)/install/brn_install
before=""
if [ -n "${BEFORE:-}" ]; then before=$(cd "$BEFORE" && pwd)/install/brn_install; fi
runs=${RUNS:-10}
rounds=${ROUNDS:-5}
[ -x "$program" ] || { echo "no $program: build the brn_install target first" >&2; exit 1; }
[ -z "$before" ] || [ -x "$before" ] || { echo "no $before" >&2; exit 1; }
for tool in hyperfine python3 strace cc; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

work=$(mktemp -d "${BENCH_TMPDIR:-/tmp}/install-held-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
cd "$work"
cc -static -O2 -o floor_install_held "$here/floor_install_held.c"
cc -static -O2 -o floor_compare_held "$here/floor_compare_held.c"
mkdir src
i=1
while [ $i -le 2000 ]; do
  head -c 4096 /dev/urandom >"src/f$(printf %04d $i)"
  i=$((i + 1))
done
names=$(ls src/* | tr '\n' ' ')

# A directory whose absolute name is $1 bytes long, made of components of
# at most 200 bytes.
padded() {
  p=$work/d$1
  while [ ${#p} -lt "$1" ]; do
    left=$(($1 - ${#p} - 1))
    [ "$left" -le 200 ] || left=200
    p=$p/$(printf "%${left}s" | tr ' ' d)
  done
  mkdir -p "$p"
  echo "$p"
}
short=$work/into
deep220=$(padded 220)/into
deep3000=$(padded 3000)/into
same=$work/same
mkdir "$same"
cp -p src/* "$same"
chmod 644 "$same"/*
for d in "$short" "$deep220" "$deep3000"; do
  printf 'rm -rf %s\nmkdir %s\n' "$d" "$d" >"fresh-${#d}.sh"
done

# job NAME TARGET-DIR PREPARE OPTION FLOOR
jobs="plain:$short:fresh-${#short}.sh::floor_install_held
destdir220:$deep220:fresh-${#deep220}.sh::floor_install_held
destdir3000:$deep3000:fresh-${#deep3000}.sh::floor_install_held
compare:$same::-C:floor_compare_held"
before_state=$(ls -li --time-style=full-iso "$same" | md5sum)

echo "$jobs" | while IFS=: read -r job dir prep option floor; do
  new="$program $option -m 644 $names $dir"
  old="$before $option -m 644 $names $dir"
  ref="$work/$floor $names $dir"
  prepare=""
  [ -z "$prep" ] || prepare="sh $work/$prep"
  # Every command leaves the same files.
  for command in "$new" "$ref"; do
    [ -z "$prep" ] || sh "$prep"
    $command
    [ "$(ls "$dir" | wc -l)" = 2000 ] && cmp -s "$dir/f1234" src/f1234
  done
  round=1
  while [ $round -le "$rounds" ]; do
    if [ -n "$before" ]; then
      case $(((round - 1) % 3)) in
        0) set -- -n new "$new" -n before "$old" -n floor "$ref" ;;
        1) set -- -n before "$old" -n floor "$ref" -n new "$new" ;;
        2) set -- -n floor "$ref" -n new "$new" -n before "$old" ;;
      esac
    else
      case $(((round - 1) % 2)) in
        0) set -- -n new "$new" -n floor "$ref" ;;
        1) set -- -n floor "$ref" -n new "$new" ;;
      esac
    fi
    [ -z "$prepare" ] || set -- --prepare "$prepare" "$@"
    hyperfine -N --warmup 3 --runs "$runs" --style basic \
      --export-json "$work/$job-$round.json" "$@" >/dev/null
    round=$((round + 1))
  done
  # System calls: 2,000 files less one, over 1,999.
  for label in new before floor; do
    case $label in
      new) command=$new ;;
      before) [ -n "$before" ] || continue; command=$old ;;
      floor) command=$ref ;;
    esac
    one=$(echo "$command" | sed "s| src/f[0-9]*| |g; s|^\([^ ]*\( -[^ ]*\)*\( [0-7][0-7]*\)*\) *|\1 src/f0001 |")
    counts=""
    for c in "$command" "$one"; do
      [ -z "$prep" ] || sh "$prep"
      # shellcheck disable=SC2086
      strace -f -c -o calls.txt $c >/dev/null 2>&1
      counts="$counts $(awk '$NF == "total" { print $4 }' calls.txt)"
    done
    echo "$job $label$counts" >>calls-all.txt
  done
done
[ "$before_state" = "$(ls -li --time-style=full-iso "$same" | md5sum)" ] ||
  echo "note: -C changed the identical targets"

python3 - "$work" "$rounds" <<'PY'
import json, statistics, sys
work, rounds = sys.argv[1], int(sys.argv[2])
calls = {}
for line in open("%s/calls-all.txt" % work):
    job, label, many, one = line.split()
    calls[(job, label)] = (int(many) - int(one)) / 1999
titles = {"plain": "2,000 x 4 KiB, short path", "destdir220": "2,000 x 4 KiB, 220-byte DESTDIR",
          "destdir3000": "2,000 x 4 KiB, 3,000-byte DESTDIR", "compare": "-C over 2,000 identical"}
print("median over %d rounds; ratios per round, then their median (lowest-highest)" % rounds)
print("%-36s %-7s %9s %22s %16s %12s" % ("job", "command", "median ms", "/ floor", "/ before", "calls a file"))
for job in ("plain", "destdir220", "destdir3000", "compare"):
    res = [{x["command"]: x for x in json.load(open("%s/%s-%d.json" % (work, job, r)))["results"]}
           for r in range(1, rounds + 1)]
    for label in ("new", "before", "floor"):
        if label not in res[0]:
            continue
        m = statistics.median(r[label]["median"] for r in res) * 1e3
        f = sorted(r[label]["median"] / r["floor"]["median"] for r in res)
        fs = "%.3f (%.3f-%.3f)" % (statistics.median(f), f[0], f[-1])
        bs = ""
        if "before" in res[0] and label == "new":
            b = sorted(r["new"]["median"] / r["before"]["median"] for r in res)
            bs = "%.3f (%.2f-%.2f)" % (statistics.median(b), b[0], b[-1])
        print("%-36s %-7s %9.2f %22s %16s %12.2f" % (titles[job], label, m, fs, bs, calls[(job, label)]))
PY
