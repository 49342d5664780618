#!/bin/sh
# Copy, conversion and comparison throughput of the install content routines,
# side by side in one hyperfine run each with:
#   - floor_copy.c, the same 65,536-byte read/write loop in plain C (the floor),
#   - the system's install, dos2unix, unix2dos and cmp.
# Usage: bench/install_copy/run.sh [build-dir]   (default: build)
# The build directory must hold bench/bench_copy_content; the big files go to
# a fresh directory under /tmp (override with BENCH_TMPDIR) and are removed at
# the end.  RUNS sets the number of timed runs per command (default 10).
set -eu

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
driver=$(cd "$build" && pwd)/bench/bench_copy_content
runs=${RUNS:-10}
[ -x "$driver" ] || { echo "no $driver: build the bench_copy_content target first" >&2; exit 1; }
for tool in hyperfine cc install dos2unix unix2dos cmp; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

# Source, target and two text files with their outputs: about 3.6 GiB.
need_kib=$((4 * 1024 * 1024))
base=${BENCH_TMPDIR:-/tmp}
free_kib=$(df -Pk "$base" | awk 'NR == 2 { print $4 }')
if [ "$free_kib" -lt "$need_kib" ]; then
  echo "need 4 GiB free in $base, have $((free_kib / 1024)) MiB" >&2
  exit 1
fi
work=$(mktemp -d "$base/install-copy-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

cc -static -O2 -o "$work/floor_copy" "$here/floor_copy.c"

echo "preparing files in $work"
head -c $((1024 * 1024 * 1024)) /dev/urandom > "$work/binary"
# 1 MiB of CR LF text lines of varying length, repeated to 256 MiB.
awk 'BEGIN {
  srand(1)
  while (n < 1048576) {
    line = ""
    words = int(rand() * 14)
    for (i = 0; i < words; i++) line = line sprintf("w%d ", int(rand() * 100000))
    printf "%s\r\n", line
    n += length(line) + 2
  }
}' > "$work/chunk"
i=0
while [ $i -lt 256 ]; do cat "$work/chunk"; i=$((i + 1)); done > "$work/dos.txt"
tr -d '\r' < "$work/dos.txt" > "$work/unix.txt"
rm -f "$work/chunk"
head -c $((16 * 1024 * 1024)) "$work/binary" > "$work/cmp_a"
cp "$work/cmp_a" "$work/cmp_b"

out=$work/out
# The conversions must agree with the tools they are timed against.
"$driver" --dos2unix "$work/dos.txt" "$out" && dos2unix -q -n "$work/dos.txt" "$out.ref"
cmp "$out" "$out.ref"
"$driver" --unix2dos "$work/unix.txt" "$out" && unix2dos -q -n "$work/unix.txt" "$out.ref"
cmp "$out" "$out.ref"
rm -f "$out" "$out.ref"

# Each run writes a fresh target with no dirty pages of earlier runs still
# waiting for write-back, which otherwise swamps the differences measured.
hf() {
  hyperfine --warmup 2 --runs "$runs" --prepare "rm -f $out; sync" \
            --export-json "$work/group.json" "$@"
  medians
}

# Medians are steadier than means on a shared machine; each is also given as
# a ratio to the group's first command (with jq, when installed).
medians() {
  command -v jq >/dev/null || return 0
  jq -r '.results as $r | $r[] |
         "  median \(.command): \(.median * 1000 | round) ms, \(.median / $r[0].median * 100 | round / 100)x"' \
     "$work/group.json"
}

echo
echo "== copy of 1 GiB"
hf -n floor_copy "$work/floor_copy $work/binary $out" \
   -n copy_content "$driver $work/binary $out" \
   -n install "install -m 0755 $work/binary $out"

echo
echo "== CR LF to LF, 256 MiB of text"
hf -n floor_copy "$work/floor_copy $work/dos.txt $out" \
   -n copy_content "$driver $work/dos.txt $out" \
   -n "copy_content --dos2unix" "$driver --dos2unix $work/dos.txt $out" \
   -n "dos2unix" "dos2unix -q -n $work/dos.txt $out"

echo
echo "== LF to CR LF, 256 MiB of text"
hf -n floor_copy "$work/floor_copy $work/unix.txt $out" \
   -n copy_content "$driver $work/unix.txt $out" \
   -n "copy_content --unix2dos" "$driver --unix2dos $work/unix.txt $out" \
   -n "unix2dos" "unix2dos -q -n $work/unix.txt $out"

echo
echo "== comparison of two equal 16 MiB files"
hyperfine --warmup 3 --runs "$((runs * 5))" -N --export-json "$work/group.json" \
   -n compare_content "$driver --compare $work/cmp_a $work/cmp_b" \
   -n cmp "cmp $work/cmp_a $work/cmp_b"
medians
