#!/bin/sh
# The targets of the suite and the ratios measured for them, from the results
# that bench/run.sh left in the directory $1.  Ratios are of medians.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
r=$1

# row LABEL MEASURED OP LIMIT: one line of the table; OP is "<=" or ">=".
row() {
  verdict=$(awk -v m="$2" -v op="$3" -v l="$4" 'BEGIN {
    if (m == "n/a" || m == "") { print "not measured"; exit }
    ok = op == "<=" ? m + 0 <= l + 0 : m + 0 >= l + 0
    print ok ? "met" : "MISSED" }')
  printf '  %-62s %9s  %s %-6s %s\n' "$1" "$2" "$3" "$4" "$verdict"
}

echo
echo "== targets (ratios of median times, side by side in one hyperfine run each;"
echo "   over rounds: the median of the per-round ratios)"
printf '  %-62s %9s  %-9s %s\n' "measure" "measured" "target" "verdict"

inproc=n/a
if [ -f "$r/inprocess.log" ]; then
  inproc=$(awk '/^run_touch FILE vs brn_touch FILE/ { v = $NF; sub(/x$/, "", v); print v }' "$r/inprocess.log")
fi
row "brn_touch start / in-process run_touch" "${inproc:-n/a}" ">=" 100
if [ -f "$r/inprocess.log" ]; then
  v=$(awk '/^run_install -m 644 4KiB DIR vs/ { v = $NF; sub(/x$/, "", v); print v }' "$r/inprocess.log")
  printf '  %-62s %9s  (no target)\n' "brn_install start / in-process run_install" "${v:-n/a}"
fi
row "brn_touch FILE / floor (bench/touch, median of rounds)" "$(median_ratio_over "$r/touch" brn_touch floor)" "<=" 1.15
row "brn_touch FILE / floor (with busybox)" "$(median_ratio_over "$r/startup_touch" brn_touch floor)" "<=" 1.15
printf '  %-62s %9s  (no target)\n' "floor without a C library / floor (touch start-up)" \
  "$(median_ratio_over "$r/startup_touch" "floor, no C library" floor)"
printf '  %-62s %9s  (no target)\n' "floor on musl / floor (touch start-up)" \
  "$(median_ratio_over "$r/startup_touch" "floor, musl" floor)"
row "brn_install -m 644 4KiB DIR / floor (bench/install_startup)" \
  "$(median_ratio_over "$r/install_startup" brn_install floor)" "<=" 1.3
row "brn_install -d six levels / floor" "$(median_ratio_over "$r/startup_install_dir" "brn_install -d" floor)" "<=" 1.3
row "signame_gen OUT / floor" "$(median_ratio_over "$r/startup_signame" signame_gen floor)" "<=" 1.3
row "1 GiB copy_content / 64 KiB floor" "$(ratio_of "$r/install_copy-1.json" copy_content floor_copy)" "<=" 1.05
row "1 GiB brn_install / 64 KiB floor" "$(median_ratio_over "$r/throughput_copy" brn_install floor_copy)" "<=" 1.05
row "1 GiB brn_install -S / safe-copy floor (temporary + rename)" "$(median_ratio_over "$r/throughput_copy" "brn_install -S" floor_safe_copy)" "<=" 1.05
printf '  %-62s %9s  (no target)\n' "1 GiB brn_install -S / 64 KiB floor (new target)" \
  "$(median_ratio_over "$r/throughput_copy" "brn_install -S" floor_copy)"
row "dos2unix / --dos2unix (256 MiB)" "$(ratio_of "$r/install_copy-2.json" dos2unix "copy_content --dos2unix")" ">=" 5
row "--dos2unix / plain copy floor" "$(ratio_of "$r/install_copy-2.json" "copy_content --dos2unix" floor_copy)" "<=" 1.35
row "unix2dos / --unix2dos (256 MiB)" "$(ratio_of "$r/install_copy-3.json" unix2dos "copy_content --unix2dos")" ">=" 5
row "--unix2dos / plain copy floor" "$(ratio_of "$r/install_copy-3.json" "copy_content --unix2dos" floor_copy)" "<=" 1.5
row "16 MiB compare_content / cmp" "$(ratio_of "$r/install_copy-4.json" compare_content cmp)" "<=" 1
row "16 MiB brn_install -C / cmp" "$(median_ratio_over "$r/throughput_compare" "brn_install -C" cmp)" "<=" 1

row "brn_install 2,000 4 KiB files / floor" "$(median_ratio_over "$r/many_install" brn_install floor)" "<=" 1.15
if [ -f "$r/many_install_calls.txt" ]; then
  row "brn_install 2,000 4 KiB files: system calls a file" \
    "$(awk '$1 == "brn_install" { print $NF }' "$r/many_install_calls.txt")" "<=" 8
fi
# Copies on each file system, warm and cold: against the system's install
# where the file system can share extents, against the floor elsewhere.
if [ -f "$r/filesystems.list" ]; then
  while read -r fs size state name; do
    case $fs:$size in
      xfs:4m | xfs:1g | btrfs:4m | btrfs:1g)
        row "$size brn_install / install, $fs, $state" "$(median_ratio_over "$r/$name" brn_install install)" "<=" 1 ;;
      ext4:1g | tmpfs:1g)
        row "$size brn_install / 64 KiB floor, $fs, $state" "$(median_ratio_over "$r/$name" brn_install floor_copy)" "<=" 1.05 ;;
    esac
  done <"$r/filesystems.list"
fi

if [ -f "$r/footprint.tsv" ]; then
  awk -F'\t' '
    $5 == 1 { floor[$1] = $3 }
    { job[NR] = $1; name[NR] = $2; rss[NR] = $3 }
    END {
      for (i = 1; i <= NR; i++) {
        if (name[i] !~ /^(brn_|signame_gen)/) continue
        d = rss[i] - floor[job[i]]
        if (!(worst_set) || d > worst) { worst = d; worst_set = 1; which = name[i] " (" job[i] ")" }
      }
      printf "  %-62s %9s  <= %-6s %s\n", "largest peak RSS above the floor, KiB", worst, 2048,
             worst <= 2048 ? "met" : "MISSED"
      printf "    (%s)\n", which
    }' "$r/footprint.tsv"
else
  row "largest peak RSS above the floor, KiB" n/a "<=" 2048
fi
