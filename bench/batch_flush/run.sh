#!/bin/bash
# What -S costs when one call installs many files over existing targets, on
# a tmpfs and on ext4 and xfs images loop-mounted with direct I/O (so that a
# flush reaches the disk under them):
#   many   1,000 files of 4 KiB into a directory that holds them: brn_install
#          -S against the same call without -S (the floor: nothing flushed),
#          the system's install where it is GNU install, and floor_batch.c
#          writing every temporary file and then flushing them by one
#          syncfs, by one fsync each, or by fsyncs submitted together
#          through io_uring, before the renames
#   dirty  the same calls while 256 MiB of another file's data wait in the
#          page cache of the same file system (written again before every
#          run), since a syncfs writes those too
#   one    one 4 KiB file over an existing one, as make does when it runs
#          one install per file: -S against the plain call, and the floor's
#          fsync against its fdatasync
# Each comparison runs in rounds, one hyperfine run a round with the
# commands side by side and their order turned; a ratio is the median over
# the rounds of the per-round ratio of medians.
#
# Usage (as root): bench/batch_flush/run.sh [build-dir]   (default: build)
# Environment: FS_TYPES ("tmpfs ext4 xfs"), ROUNDS (3), RUNS (3, the
# 1,000-file calls), ONE_RUNS (40), BENCH_TMPDIR (/tmp).
set -eu

here=$(cd "$(dirname "$0")" && pwd)
. "$here/../suite/lib.sh"
build=${1:-build}
program=$(cd "$build" && pwd)/install/brn_install
fs_types=${FS_TYPES:-tmpfs ext4 xfs}
rounds=${ROUNDS:-3}
runs=${RUNS:-3}
one_runs=${ONE_RUNS:-40}
files=1000
[ -x "$program" ] || { echo "no $program: build the brn_install target first" >&2; exit 1; }
[ "$(id -u)" = 0 ] || { echo "skipped: making and mounting file systems needs root"; exit 0; }
for tool in hyperfine cc losetup mkfs.ext4 mkfs.xfs cmp; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

work=$(mktemp -d "${BENCH_TMPDIR:-/tmp}/batch-flush-bench.XXXXXX")
mnt=$work/mnt
loop=""
teardown() {
  if mountpoint -q "$mnt"; then umount "$mnt" || umount -l "$mnt"; fi
  if [ -n "$loop" ]; then losetup -d "$loop" 2>/dev/null || true; fi
  loop=""
  rm -f "$work/fs.img"
}
trap 'teardown; rm -rf "$work"' EXIT INT TERM
results=${BENCH_RESULTS:-$work/results}
mkdir -p "$results" "$mnt"

floor=$work/floor_batch
if [ -f /usr/include/liburing.h ]; then
  cc -static -O2 -DFLOOR_URING -o "$floor" "$here/floor_batch.c" -luring
  uring=1
else
  cc -static -O2 -o "$floor" "$here/floor_batch.c"
  uring=0
  echo "(no liburing-dev: the io_uring floor is left out)"
fi
peer=0
if install --version 2>/dev/null | head -1 | grep -q 'GNU coreutils'; then peer=1; fi

# The sources lie outside the file system measured, so that every copy
# writes its data there.
mkdir "$work/src"
for i in $(seq -w 1 "$files"); do head -c 4096 /dev/urandom >"$work/src/f$i"; done
head -c $((256 * 1024 * 1024)) /dev/urandom >"$work/dirty"
sources=$(printf '%s ' "$work"/src/f*)

# compare NAME REF [hyperfine options] -- LABEL COMMAND [LABEL COMMAND...]
compare() {
  local name=$1 ref=$2 i j k count
  shift 2
  local options=()
  while [ "$1" != -- ]; do options+=("$1"); shift; done
  shift
  local labels=() commands=()
  while [ "$#" -gt 0 ]; do labels+=("$1"); commands+=("$2"); shift 2; done
  count=${#labels[@]}
  for ((i = 1; i <= rounds; i++)); do
    local args=()
    for ((j = 0; j < count; j++)); do
      k=$(((j + i - 1) % count))
      args+=(-n "${labels[k]}" "${commands[k]}")
    done
    # hyperfine's warnings (outliers on a busy machine) go to a log.
    hyperfine -N --style none --export-json "$results/$name-$i.json" "${options[@]}" "${args[@]}" \
      >/dev/null 2>"$results/$name-$i.log" || { cat "$results/$name-$i.log" >&2; exit 1; }
  done
  {
    echo "  $name: medians over $rounds rounds"
    printf '  %-22s %12s %12s %10s\n' command "median ms" "ms a file" "/ $ref"
    for ((j = 0; j < count; j++)); do
      local t
      t=$(for ((i = 1; i <= rounds; i++)); do median_of "$results/$name-$i.json" "${labels[j]}"; done |
        sort -g | awk '{ v[NR] = $1 } END { if (NR) printf "%.3f", v[int((NR + 1) / 2)] * 1000 }')
      printf '  %-22s %12s %12s %10s\n' "${labels[j]}" "$t" \
        "$(awk -v t="$t" -v n="${FILES_PER_CALL:-1}" 'BEGIN { printf "%.4f", t / n }')" \
        "$(median_ratio_over "$results/$name" "${labels[j]}" "$ref")"
    done
  } | tee "$results/$name.txt"
}

for fs in $fs_types; do
  echo
  echo "== $fs"
  if [ "$fs" = tmpfs ]; then
    mount -t tmpfs -o size=1g batch-bench "$mnt"
  else
    truncate -s 1G "$work/fs.img"
    case $fs in
      ext4) mkfs.ext4 -q -F "$work/fs.img" ;;
      *) "mkfs.$fs" -q -f "$work/fs.img" ;;
    esac
    loop=$(losetup --direct-io=on -f --show "$work/fs.img")
    mount "$loop" "$mnt"
  fi
  mkdir "$mnt/into"
  cp "$work"/src/f* "$mnt/into/"
  sync

  # Every command leaves the same files behind.
  many=(brn_install "$program -m 644 $sources $mnt/into"
    "brn_install -S" "$program -S -m 644 $sources $mnt/into")
  [ "$peer" = 0 ] || many+=(install "install -m 644 $sources $mnt/into")
  many+=("floor, no flush" "$floor none $mnt/into $sources"
    "floor, syncfs" "$floor syncfs $mnt/into $sources"
    "floor, fsync each" "$floor fsync $mnt/into $sources")
  [ "$uring" = 0 ] || many+=("floor, io_uring fsyncs" "$floor uring $mnt/into $sources")
  for ((j = 1; j < ${#many[@]}; j += 2)); do
    ${many[j]}
    cmp "$work/src/f0001" "$mnt/into/f0001"
    [ "$(stat -c %a "$mnt/into/f$files")" = 644 ]
  done
  [ -z "$(find "$mnt/into" -name 'INS@*')" ]

  FILES_PER_CALL=$files compare "batch_${fs}_many" brn_install --warmup 1 --runs "$runs" -- "${many[@]}"
  if [ "$fs" != tmpfs ]; then
    dirty=(brn_install "$program -m 644 $sources $mnt/into"
      "brn_install -S" "$program -S -m 644 $sources $mnt/into"
      "floor, syncfs" "$floor syncfs $mnt/into $sources")
    [ "$uring" = 0 ] || dirty+=("floor, io_uring fsyncs" "$floor uring $mnt/into $sources")
    FILES_PER_CALL=$files compare "batch_${fs}_dirty" brn_install --warmup 1 --runs "$runs" \
      --prepare "dd if=$work/dirty of=$mnt/other bs=1M conv=notrunc status=none" -- "${dirty[@]}"
  fi
  compare "batch_${fs}_one" brn_install --warmup 5 --runs "$one_runs" -- \
    brn_install "$program -m 644 $work/src/f0001 $mnt/into" \
    "brn_install -S" "$program -S -m 644 $work/src/f0001 $mnt/into" \
    "floor, fsync" "$floor fsync_each $mnt/into $work/src/f0001" \
    "floor, fdatasync" "$floor fdatasync_each $mnt/into $work/src/f0001"
  teardown
done
