#!/bin/bash
# The benchmark suite: every comparison of bench/ with its commands side by
# side in hyperfine runs, the in-process calls against program starts, peak
# memory and system calls of one run of each job, and at the end a table of
# each target with its measured ratio.  See bench/README.md.
#
# Usage: bench/run.sh [section...]
#   sections, run in this order (default: all):
#     touch            bench/touch/bench_touch.sh (brn_touch vs touch vs floor)
#     install_startup  bench/install_startup/ (brn_install -m 644 4 KiB file DIR)
#     install_copy     bench/install_copy/run.sh (copy_content, conversions, compare)
#     startup          busybox touch; brn_install -d; signame_gen
#     many             brn_touch of 10,000 files; brn_install of 2,000 files
#     record           brn_install of 2,000 files with and without --record
#                      (bench/install_record/run.sh)
#     held             brn_install of 2,000 files at a short path and under
#                      220- and 3,000-byte DESTDIRs, and -C over 2,000
#                      identical files, against floors that hold the
#                      directory open (bench/install_held/run.sh)
#     throughput       1 GiB brn_install plain and -S; 16 MiB brn_install -C
#     filesystems      64 KiB, 4 MiB, 1 GiB copies on tmpfs and loop-mounted ext4,
#                      xfs, btrfs, warm and cold (as root; bench/suite/filesystems.sh)
#     batch            -S over 1,000 existing 4 KiB files in one call, quiet and
#                      with 256 MiB of other dirty data, and one file with fsync
#                      against fdatasync (as root; bench/batch_flush/run.sh)
#     inprocess        run_touch and run_install against program starts
#     footprint        peak memory and system calls of one run of each job
#     summary          the targets and their measured ratios
# Environment:
#   BUILD         build directory (default build-bench); configured Release when new
#   BENCH_TMPDIR  where the work files go (default /tmp); removed at the end
#   START_ROUNDS, START_RUNS  start-up comparisons: rounds (default 5) and
#                 timed runs per command and round (default 200, warm-up 20)
#   MANY_ROUNDS, MANY_RUNS    the many-file jobs and the 16 MiB -C (5; 10, and
#                             three times as many runs for -C)
#   BIG_ROUNDS, BIG_RUNS      the 1 GiB copies (3; 4, warm-up 1)
# Each comparison runs in rounds: one hyperfine run per round with all its
# commands side by side, their order turned each round; the ratios printed
# are the medians over the rounds of the per-round ratios of median times.
# Results (hyperfine JSON, strace summaries, logs) stay in $BUILD/bench-results.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
suite=$root/bench/suite
. "$suite/lib.sh"

build=${BUILD:-$root/build-bench}
case $build in /*) ;; *) build=$PWD/$build ;; esac
start_runs=${START_RUNS:-200}
start_rounds=${START_ROUNDS:-5}
many_runs=${MANY_RUNS:-10}
many_rounds=${MANY_ROUNDS:-5}
big_runs=${BIG_RUNS:-4}
big_rounds=${BIG_ROUNDS:-3}
base=${BENCH_TMPDIR:-/tmp}

all_sections="touch install_startup install_copy startup many record held throughput filesystems flush batch inprocess footprint summary"
sections=${*:-$all_sections}
want() { case " $sections " in *" $1 "*) return 0 ;; *) return 1 ;; esac; }

# --- tools -----------------------------------------------------------------
missing=""
need() { command -v "$1" >/dev/null 2>&1 || missing="$missing $1 (Debian: $2)"; }
need hyperfine hyperfine
need busybox busybox
need dos2unix dos2unix
need unix2dos dos2unix
need strace strace
need cmake cmake
need cc gcc
need cmp diffutils
[ -x /usr/bin/time ] || missing="$missing /usr/bin/time (Debian: time)"
[ -f /usr/include/benchmark/benchmark.h ] || missing="$missing Google Benchmark (Debian: libbenchmark-dev)"
if [ -n "$missing" ]; then
  echo "missing:$missing" >&2
  exit 2
fi
real_hyperfine=$(command -v hyperfine)

# --- build -----------------------------------------------------------------
echo "== build in $build"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" -j"$(nproc)" --target brn_touch brn_install signame_gen \
  bench_copy_content bench_inprocess >"$build/bench-build.log" 2>&1 || {
  tail -30 "$build/bench-build.log" >&2
  exit 1
}
brn_touch=$build/touch/brn_touch
brn_install=$build/install/brn_install
signame_gen=$build/signames/signame_gen

results=$build/bench-results
mkdir -p "$results"
for s in $sections; do
  [ "$s" = summary ] || rm -f "$results/$s"[-_]*.json "$results/$s"_*.txt "$results/$s".txt "$results/$s.log"
done

work=$(mktemp -d "$base/brn-bench.XXXXXX")
trap 'cd /; rm -rf "$work"' EXIT INT TERM
mkdir "$work/bin"
floors=$work/bin

# The floors: small static C programs that make only the system calls a job needs.
floor() { cc -static -O2 -o "$floors/$1" "$2" "${@:3}"; }
floor floor_touch "$root/bench/touch/floor_touch.c"
floor floor_copy "$root/bench/install_copy/floor_copy.c"
floor floor_install "$root/bench/install_startup/floor_install.c"
for f in floor_install_dir floor_touch_many floor_touch_create floor_install_many floor_compare floor_safe_copy; do
  floor "$f" "$suite/$f.c"
done
# The signal-name floor writes the generator's own bytes, compiled in.
mkdir "$work/gen"
"$signame_gen" "$work/gen/signames.c"
od -An -v -tx1 "$work/gen/signames.c" | sed 's/\([0-9a-f][0-9a-f]\)/0x\1,/g' >"$work/gen/signame_bytes.h"
floor floor_signame "$suite/floor_signame.c" -I"$work/gen"

{
  date -u '+%Y-%m-%d %H:%M UTC'
  uname -a
  echo "nproc: $(nproc)"
  lscpu | head
  echo "load: $(cat /proc/loadavg)"
} >"$results/machine.txt"
if want summary && [ "$sections" = "$all_sections" ]; then cat "$results/machine.txt"; fi

cd "$work"

# hyperfine for this suite's own comparisons: results as $results/NAME.json.
hf() {
  local name=$1
  shift
  "$real_hyperfine" --export-json "$results/$name.json" "$@"
}

stamp() { echo; echo "== $* ($(date -u +%H:%M:%S))"; }

# The other scripts, with their hyperfine runs exported to $results/SECTION-N.json.
other() {
  local section=$1
  shift
  stamp "$section: $*"
  if [ ! -f "$1" ]; then
    echo "  (not there yet: $1)"
    return 0
  fi
  env -u RUNS PATH="$suite/bin:$PATH" BENCH_HYPERFINE="$real_hyperfine" \
    BENCH_RESULTS="$results" BENCH_SECTION="$section" \
    sh "$@" 2>&1 | tee "$results/$section.log" || echo "  ($section failed)"
}

# --- the parts made with this suite ------------------------------------------
if want touch; then
  other touch "$root/bench/touch/bench_touch.sh" "$brn_touch"
fi
if want install_startup; then
  other install_startup "$root/bench/install_startup/run.sh" "$build"
fi
if want install_copy; then
  other install_copy "$root/bench/install_copy/run.sh" "$build"
fi

# --- comparisons in rounds ------------------------------------------------------
# compare NAME REF ROUNDS [hyperfine options] -- LABEL COMMAND [LABEL COMMAND...]
# One hyperfine run per round with every command side by side, the order
# turned by one place each round (results $results/NAME-N.json); then per
# command the median over the rounds of its median time, and of the ratio of
# its median to REF's median in the same round.
compare() {
  local name=$1 ref=$2 rounds=$3 i j k count
  shift 3
  local options=()
  while [ "$1" != -- ]; do options+=("$1"); shift; done
  shift
  local labels=() commands=()
  while [ "$#" -gt 0 ]; do labels+=("$1"); commands+=("$2"); shift 2; done
  count=${#labels[@]}
  for ((i = 1; i <= rounds; i++)); do
    echo
    echo "-- round $i of $rounds"
    local args=()
    for ((j = 0; j < count; j++)); do
      k=$(((j + i - 1) % count))
      args+=(-n "${labels[k]}" "${commands[k]}")
    done
    hf "$name-$i" "${options[@]}" "${args[@]}" --style basic | grep -v '^ *$\|^  Warning' || true
  done
  echo
  {
    echo "  $name: medians over $rounds rounds"
    printf '  %-24s %12s %10s %10s %10s\n' command "median ms" "/ $ref" "lowest" "highest"
    for ((j = 0; j < count; j++)); do
      local t r
      t=$(for ((i = 1; i <= rounds; i++)); do median_of "$results/$name-$i.json" "${labels[j]}"; done |
        sort -g | awk '{ v[NR] = $1 } END { if (NR) printf "%.3f", v[int((NR + 1) / 2)] * 1000 }')
      r=$(for ((i = 1; i <= rounds; i++)); do ratio_of "$results/$name-$i.json" "${labels[j]}" "$ref"; done |
        grep -v n/a | sort -g | awk '{ v[NR] = $1 } END { if (NR) printf "%.3f %.3f %.3f", v[int((NR + 1) / 2)], v[1], v[NR] }')
      # shellcheck disable=SC2086
      printf '  %-24s %12s %10s %10s %10s\n' "${labels[j]}" "$t" $r
    done
  } | tee "$results/$name.txt"
}

# --- start-up plus one small job --------------------------------------------
start=(-N --warmup 20 --runs "$start_runs")

if want startup; then
  stamp "start-up: touch of one existing file, with busybox and a floor without a C library"
  : >file
  nolibc=()
  if cc -static -O2 -nostdlib -fno-stack-protector -o "$floors/floor_touch_nolibc" \
    "$suite/floor_touch_nolibc.c" 2>/dev/null; then
    nolibc=("floor, no C library" "$floors/floor_touch_nolibc file")
  fi
  # With Debian's musl-tools: the same floor on a C library that does not
  # probe the processor at start.
  if command -v musl-gcc >/dev/null 2>&1 &&
    musl-gcc -static -O2 -o "$floors/floor_touch_musl" "$root/bench/touch/floor_touch.c" 2>/dev/null; then
    nolibc+=("floor, musl" "$floors/floor_touch_musl file")
  fi
  compare startup_touch floor "$start_rounds" "${start[@]}" -- \
    brn_touch "$brn_touch file" "busybox touch" "busybox touch file" \
    floor "$floors/floor_touch file" "${nolibc[@]}"

  stamp "start-up: install -d of an existing six-level path"
  mkdir -p p1/p2/p3/p4/p5/p6
  compare startup_install_dir floor "$start_rounds" "${start[@]}" -- \
    "brn_install -d" "$brn_install -d p1/p2/p3/p4/p5/p6" \
    "install -d" "install -d p1/p2/p3/p4/p5/p6" \
    floor "$floors/floor_install_dir p1/p2/p3/p4/p5/p6"

  stamp "start-up: signame_gen OUT"
  "$signame_gen" out.c && "$floors/floor_signame" out.ref.c && cmp out.c out.ref.c
  compare startup_signame floor "$start_rounds" "${start[@]}" -- \
    signame_gen "$signame_gen out.c" floor "$floors/floor_signame out.c"
fi

# --- many files in one run ---------------------------------------------------
touch_names=$(seq -f 'many/f%05g' 1 10000 | tr '\n' ' ')
install_names=$(seq -f 'src/f%04g' 1 2000 | tr '\n' ' ')
if { want many || want footprint; } && [ ! -e many/f10000 ]; then
  mkdir many src
  # 10,000 empty files, and 2,000 files of 4 KiB of text, in one process each.
  echo "$touch_names" | tr ' ' '\n' | awk 'NF { printf "" > $0; close($0) }'
  echo "$install_names" | tr ' ' '\n' | awk '
    BEGIN { for (i = 0; i < 64; i++) line = line sprintf("%c", 48 + i % 64); line = substr(line, 1, 63) "\n"
            for (i = 0; i < 64; i++) block = block line }
    NF { printf "%s", block > $0; close($0) }'
fi
printf 'rm -rf into\nmkdir into\n' >fresh_into.sh
printf 'rm -rf new\nmkdir new\n' >fresh_new.sh
new_names=$(seq -f 'new/f%05g' 1 10000 | tr '\n' ' ')

if want many; then
  stamp "many files: touch of 10,000 existing files"
  compare many_touch floor "$many_rounds" -N --warmup 3 --runs "$many_runs" -- \
    brn_touch "$brn_touch $touch_names" \
    touch "touch $touch_names" \
    "busybox touch" "busybox touch $touch_names" \
    floor "$floors/floor_touch_many $touch_names"

  stamp "many files: touch of 10,000 missing files (created empty)"
  compare many_touch_new floor "$many_rounds" -N --warmup 3 --runs "$many_runs" \
    --prepare "sh $work/fresh_new.sh" -- \
    brn_touch "$brn_touch $new_names" \
    touch "touch $new_names" \
    "busybox touch" "busybox touch $new_names" \
    floor "$floors/floor_touch_create $new_names"

  # System calls per file: the run of 10,000 less the run of one, over 9,999
  # (strace -c -f), so that the start-up does not count.
  touch_calls() {
    sh "$work/fresh_new.sh"
    strace -f -c -o calls.txt "$@" >/dev/null 2>&1 || true
    awk '$NF == "total" { print $4 }' calls.txt
  }
  {
    echo "  many_touch, many_touch_new: system calls per file (strace -c -f; 10,000 files less one, over 9,999)"
    printf '  %-16s %-9s %10s %10s %14s
' command files "10,000" one "calls a file"
    for job in "brn_touch:$brn_touch" "touch:touch" "busybox touch:busybox touch" \
      "floor:$floors/floor_touch_many" "floor:$floors/floor_touch_create"; do
      label=${job%%:*}
      command=${job#*:}
      for kind in existing new; do
        case $kind:$command in
          existing:*floor_touch_create | new:*floor_touch_many) continue ;;
        esac
        if [ "$kind" = existing ]; then names=$touch_names; one=many/f00001; else names=$new_names; one=new/f00001; fi
        # shellcheck disable=SC2086
        many=$(touch_calls $command $names)
        # shellcheck disable=SC2086
        single=$(touch_calls $command $one)
        printf '  %-16s %-9s %10s %10s %14s\n' "$label" "$kind" "$many" "$single" \
          "$(awk -v m="$many" -v o="$single" 'BEGIN { printf "%.2f", (m - o) / 9999 }')"
      done
    done
  } | tee "$results/many_touch_calls.txt"

  stamp "many files: install -m 644 of 2,000 files of 4 KiB into a new directory"
  compare many_install floor "$many_rounds" -N --warmup 3 --runs "$many_runs" \
    --prepare "sh $work/fresh_into.sh" -- \
    brn_install "$brn_install -m 644 $install_names into" \
    install "install -m 644 $install_names into" \
    floor "$floors/floor_install_many $install_names into"

  # System calls per file: the run of 2,000 files less the run of one, over
  # 1,999 (strace -c -f), so that the start-up does not count.
  calls_of() {
    sh "$work/fresh_into.sh"
    strace -f -c -o calls.txt "$@" >/dev/null 2>&1 || true
    awk '$NF == "total" { print $4 }' calls.txt
  }
  {
    echo "  many_install: system calls per file (strace -c -f; 2,000 files less one, over 1,999)"
    printf '  %-24s %10s %10s %14s\n' command "2,000" one "calls a file"
    # shellcheck disable=SC2086
    for job in "brn_install:$brn_install -m 644" "install:install -m 644" "floor:$floors/floor_install_many"; do
      label=${job%%:*}
      command=${job#*:}
      many=$(calls_of $command $install_names into)
      one=$(calls_of $command src/f0001 into)
      printf '  %-24s %10s %10s %14s\n' "$label" "$many" "$one" \
        "$(awk -v m="$many" -v o="$one" 'BEGIN { printf "%.2f", (m - o) / 1999 }')"
    done
  } | tee "$results/many_install_calls.txt"
fi

# --- record ------------------------------------------------------------------
if want record; then
  other record "$root/bench/install_record/run.sh" "$build"
fi
if want held; then
  other held "$root/bench/install_held/run.sh" "$build"
fi

# --- throughput ----------------------------------------------------------------
need_big() {
  local free_kib
  free_kib=$(df -Pk "$work" | awk 'NR == 2 { print $4 }')
  if [ "$free_kib" -lt $((3 * 1024 * 1024)) ]; then
    echo "need 3 GiB free in $base, have $((free_kib / 1024)) MiB" >&2
    exit 1
  fi
  if [ ! -e big ]; then
    head -c $((1024 * 1024 * 1024)) /dev/urandom >big
    head -c $((16 * 1024 * 1024)) big >cmp_a
    cp cmp_a cmp_b
    chmod 755 cmp_b
  fi
}

if want throughput; then
  need_big
  stamp "throughput: install of 1 GiB: new target; -S onto an existing one"
  # The plain copies write a new target (out).  -S finds an existing, empty
  # target (out_s), so that it takes its path through a temporary file and a
  # rename, and is set against a floor that does the same.
  printf 'rm -f out out_s\n: >out_s\n' >copy_targets.sh
  compare throughput_copy floor_copy "$big_rounds" -N --warmup 1 --runs "$big_runs" \
    --prepare "sh $work/copy_targets.sh" -- \
    brn_install "$brn_install big out" \
    "brn_install -S" "$brn_install -S big out_s" \
    install "install big out" \
    floor_copy "$floors/floor_copy big out" \
    floor_safe_copy "$floors/floor_safe_copy big out_s"
  rm -f out_s
  rm -f out

  stamp "throughput: install -C of 16 MiB onto identical content, against cmp"
  before=$(stat -c '%i %Y' cmp_b)
  compare throughput_compare cmp "$many_rounds" -N --warmup 5 --runs "$((many_runs * 3))" -- \
    "brn_install -C" "$brn_install -C cmp_a cmp_b" \
    "install -C" "install -C cmp_a cmp_b" \
    cmp "cmp cmp_a cmp_b" \
    floor_compare "$floors/floor_compare cmp_a cmp_b"
  [ "$before" = "$(stat -c '%i %Y' cmp_b)" ] || echo "  note: cmp_b was rewritten by install -C"
fi

# --- copies on several file systems ------------------------------------------------
. "$suite/filesystems.sh"
. "$suite/flush.sh"

if want batch; then
  stamp "batch: -S over 1,000 existing files in one call, on tmpfs, ext4 and xfs"
  BENCH_RESULTS=$results bash "$root/bench/batch_flush/run.sh" "$build" 2>&1 |
    tee "$results/batch.log" || echo "  (batch failed)"
fi

# --- in-process -----------------------------------------------------------------
if want inprocess; then
  stamp "in-process: run_touch and run_install against starting the programs"
  TMPDIR=$work "$build/bench/bench_inprocess" --benchmark_repetitions=5 \
    --benchmark_color=false 2>&1 | tee "$results/inprocess.log"
  grep -A3 '^in-process call vs' "$results/inprocess.log" >"$results/inprocess.txt" || true
fi

# --- peak memory and system calls -------------------------------------------------
# One line per program run: job, command, peak RSS in KiB (the largest of
# three runs), system calls of one run (strace -c -f), and 1 for the floor.
if want footprint; then
  stamp "footprint: preparing"
  need_big
  if [ ! -e dos.txt ]; then
    # 1 MiB of CR LF lines of varying length, repeated to 256 MiB.
    awk 'BEGIN { srand(1); while (n < 1048576) { line = ""; w = int(rand() * 14)
      for (i = 0; i < w; i++) line = line sprintf("w%d ", int(rand() * 100000))
      printf "%s\r\n", line; n += length(line) + 2 } }' >chunk
    for i in $(seq 256); do cat chunk; done >dos.txt
    tr -d '\r' <dos.txt >unix.txt
    rm -f chunk
  fi
  mkdir -p strace into4k
  head -c 4096 /dev/urandom >small4k
  printf 'rm -f out out.c\n' >fresh_out.sh
  printf 'rm -f into4k/small4k\n' >fresh_4k.sh
  : >"$results/footprint.tsv"

  # measure JOB NAME PREPARE-SCRIPT IS-FLOOR COMMAND...
  # Peak RSS: the largest of $rss_runs runs; the full trace only where $trace is 1.
  rss_runs=3
  trace=1
  measure() {
    local job=$1 name=$2 prep=$3 is_floor=$4 rss=0 r i calls status=0
    shift 4
    for ((i = 0; i < rss_runs; i++)); do
      [ -z "$prep" ] || sh "$prep"
      /usr/bin/time -f %M -o rss.txt "$@" >/dev/null 2>&1 || status=$?
      r=$(tail -1 rss.txt)
      if [ "$r" -gt "$rss" ]; then rss=$r; fi
    done
    [ -z "$prep" ] || sh "$prep"
    local tag
    tag=$(printf '%s-%s' "$job" "$name" | tr ' /' '__')
    strace -f -c -o "strace/$tag.count" "$@" >/dev/null 2>&1 || status=$?
    calls=$(awk '$NF == "total" { print $4 }' "strace/$tag.count")
    if [ "$is_floor" = 0 ] && [ "$trace" = 1 ] && [ "$#" -lt 40 ]; then
      [ -z "$prep" ] || sh "$prep"
      strace -f -o "strace/$tag.trace" "$@" >/dev/null 2>&1 || true
    fi
    [ "$status" = 0 ] || name="$name (exit $status)"
    printf '%s\t%s\t%s\t%s\t%s\n' "$job" "$name" "$rss" "${calls:-?}" "$is_floor" >>"$results/footprint.tsv"
  }

  : >file
  mkdir -p p1/p2/p3/p4/p5/p6
  j="touch FILE"
  measure "$j" brn_touch "" 0 "$brn_touch" file
  measure "$j" touch "" 0 touch file
  measure "$j" "busybox touch" "" 0 busybox touch file
  measure "$j" floor "" 1 "$floors/floor_touch" file
  j="install -m 644 4KiB DIR"
  measure "$j" brn_install fresh_4k.sh 0 "$brn_install" -m 644 small4k into4k
  measure "$j" install fresh_4k.sh 0 install -m 644 small4k into4k
  measure "$j" floor fresh_4k.sh 1 "$floors/floor_install" 644 small4k into4k
  j="install -d 6 levels"
  measure "$j" "brn_install -d" "" 0 "$brn_install" -d p1/p2/p3/p4/p5/p6
  measure "$j" "install -d" "" 0 install -d p1/p2/p3/p4/p5/p6
  measure "$j" floor "" 1 "$floors/floor_install_dir" p1/p2/p3/p4/p5/p6
  j="signame_gen OUT"
  measure "$j" signame_gen fresh_out.sh 0 "$signame_gen" out.c
  measure "$j" floor fresh_out.sh 1 "$floors/floor_signame" out.c
  j="touch 10,000 files"
  # shellcheck disable=SC2086
  {
    measure "$j" brn_touch "" 0 "$brn_touch" $touch_names
    measure "$j" touch "" 0 touch $touch_names
    measure "$j" "busybox touch" "" 0 busybox touch $touch_names
    measure "$j" floor "" 1 "$floors/floor_touch_many" $touch_names
    j="install 2,000 files"
    measure "$j" brn_install fresh_into.sh 0 "$brn_install" -m 644 $install_names into
    measure "$j" install fresh_into.sh 0 install -m 644 $install_names into
    measure "$j" floor fresh_into.sh 1 "$floors/floor_install_many" $install_names into
  }
  # The big jobs: one run for the peak, no full trace.
  rss_runs=1
  trace=0
  j="copy 1 GiB"
  printf 'rm -f out\n: >out\n' >existing_out.sh
  measure "$j" brn_install fresh_out.sh 0 "$brn_install" big out
  measure "$j" "brn_install -S" existing_out.sh 0 "$brn_install" -S big out
  measure "$j" install fresh_out.sh 0 install big out
  measure "$j" floor_copy fresh_out.sh 1 "$floors/floor_copy" big out
  measure "$j" floor_safe_copy existing_out.sh 0 "$floors/floor_safe_copy" big out
  j="-C 16 MiB identical"
  measure "$j" "brn_install -C" "" 0 "$brn_install" -C cmp_a cmp_b
  measure "$j" "install -C" "" 0 install -C cmp_a cmp_b
  measure "$j" cmp "" 0 cmp cmp_a cmp_b
  measure "$j" floor_compare "" 1 "$floors/floor_compare" cmp_a cmp_b
  j="dos2unix 256 MiB"
  measure "$j" "brn_install --dos2unix" fresh_out.sh 0 "$brn_install" --dos2unix dos.txt out
  measure "$j" dos2unix fresh_out.sh 0 dos2unix -q -n dos.txt out
  measure "$j" floor_copy fresh_out.sh 1 "$floors/floor_copy" dos.txt out
  j="unix2dos 256 MiB"
  measure "$j" "brn_install --unix2dos" fresh_out.sh 0 "$brn_install" --unix2dos unix.txt out
  measure "$j" unix2dos fresh_out.sh 0 unix2dos -q -n unix.txt out
  measure "$j" floor_copy fresh_out.sh 1 "$floors/floor_copy" unix.txt out
  rm -f out
  rm -rf "$results/strace"
  cp -r strace "$results/strace"

  stamp "peak memory (largest of 3 runs; of 1 for the 1 GiB and 256 MiB jobs) and system calls of one run"
  awk -F'\t' '
    { job[NR] = $1; name[NR] = $2; rss[NR] = $3; calls[NR] = $4; if ($5 == 1) { frss[$1] = $3; fcalls[$1] = $4 } }
    END {
      printf "  %-24s %-26s %10s %12s %10s %12s\n", "job", "command", "RSS KiB", "- floor KiB", "syscalls", "- floor"
      for (i = 1; i <= NR; i++)
        printf "  %-24s %-26s %10d %+12d %10s %+12d\n", job[i], name[i], rss[i], rss[i] - frss[job[i]],
               calls[i], calls[i] - fcalls[job[i]]
    }' "$results/footprint.tsv" | tee "$results/footprint.txt"
  echo "  (system call traces of each program run of ours: $results/strace/)"
fi

# --- the targets -------------------------------------------------------------------
if want summary; then
  sh "$suite/summary.sh" "$results" | tee "$results/summary.txt"
  # Every table of the last run in one file, for bench/README.md.
  {
    echo '```'
    cat "$results/machine.txt"
    cat "$results/summary.txt"
    for f in startup_touch startup_install_dir startup_signame many_touch many_install \
      many_install_calls throughput_copy throughput_compare filesystems inprocess; do
      [ ! -f "$results/$f.txt" ] || { echo; cat "$results/$f.txt"; }
    done
    [ ! -f "$results/footprint.txt" ] || { echo; cat "$results/footprint.txt"; }
    echo '```'
  } >"$results/figures.md"
  echo
  echo "all tables: $results/figures.md"
fi
