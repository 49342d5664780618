# Sourced by bench/run.sh for the section "filesystems": plain copies of
# 64 KiB, 4 MiB and 1 GiB files with brn_install, the system's install,
# cp --reflink=auto and the 64 KiB read/write floor, source and target on the
# same file system: a tmpfs, and ext4, xfs and btrfs on loop-mounted images
# that this section makes and removes (as root; skipped otherwise).
#
# warm: the source is in the page cache.  cold: before every run the file
# system is unmounted and mounted again, which drops its cached pages; the
# images sit on loop devices with direct I/O, so the host's page cache does
# not hold them either and a cold read comes from the disk.
#
# Environment: FS_TYPES (default "tmpfs ext4 xfs btrfs"), FS_ROUNDS (3),
# FS_RUNS_SMALL (30, for 64 KiB and 4 MiB), FS_RUNS_BIG (3, for 1 GiB).
# Needs 4 GiB free under $BENCH_TMPDIR for one image at a time.

fs_types=${FS_TYPES:-tmpfs ext4 xfs btrfs}
fs_rounds=${FS_ROUNDS:-3}
fs_runs_small=${FS_RUNS_SMALL:-30}
fs_runs_big=${FS_RUNS_BIG:-3}
fs_mnt=""
fs_loop=""

# Unmounts and detaches what this section set up; safe to call twice.
fs_teardown() {
  if [ -n "$fs_mnt" ] && mountpoint -q "$fs_mnt"; then umount "$fs_mnt" || umount -l "$fs_mnt"; fi
  if [ -n "$fs_loop" ]; then losetup -d "$fs_loop" 2>/dev/null || true; fi
  fs_mnt=""
  fs_loop=""
  rm -f "$work"/fs-*.img
}

# Makes the file system $1 and mounts it at $work/fs-$1; false with a
# message when that cannot be done here.
fs_setup() {
  local fs=$1 mkfs
  fs_mnt=$work/fs-$fs
  mkdir -p "$fs_mnt"
  if [ "$fs" = tmpfs ]; then
    mount -t tmpfs -o size=3g brn-bench "$fs_mnt" || { echo "  $fs: cannot mount"; return 1; }
    return 0
  fi
  case $fs in
    ext4) mkfs="mkfs.ext4 -q -F" ;;
    xfs) mkfs="mkfs.xfs -q -f" ;;
    btrfs) mkfs="mkfs.btrfs -q -f" ;;
    *) echo "  $fs: unknown file system"; return 1 ;;
  esac
  if ! command -v "${mkfs%% *}" >/dev/null 2>&1; then
    echo "  $fs: skipped, ${mkfs%% *} is missing (Debian: e2fsprogs, xfsprogs, btrfs-progs)"
    return 1
  fi
  truncate -s 4G "$work/fs-$fs.img"
  $mkfs "$work/fs-$fs.img" >/dev/null || { echo "  $fs: mkfs failed"; return 1; }
  fs_loop=$(losetup --direct-io=on -f --show "$work/fs-$fs.img") || { echo "  $fs: no loop device"; return 1; }
  mount "$fs_loop" "$fs_mnt" || { echo "  $fs: cannot mount $fs_loop"; return 1; }
}

if want filesystems; then
  stamp "file systems: plain copies, warm and cold, on ${fs_types}"
  if [ "$(id -u)" != 0 ]; then
    echo "  skipped: making and mounting file system images needs root"
  elif ! command -v losetup >/dev/null 2>&1; then
    echo "  skipped: losetup is missing (Debian: mount)"
  else
    trap 'fs_teardown; cd /; rm -rf "$work"' EXIT INT TERM
    head -c $((1024 * 1024 * 1024)) /dev/urandom >fs-source-1g
    : >"$results/filesystems.list"
    for fs in $fs_types; do
      if ! fs_setup "$fs"; then
        fs_teardown
        continue
      fi
      head -c 65536 fs-source-1g >"$fs_mnt/s64k"
      head -c $((4 * 1024 * 1024)) fs-source-1g >"$fs_mnt/s4m"
      cp fs-source-1g "$fs_mnt/s1g"
      sync
      printf 'rm -f %s/out\nsync\n' "$fs_mnt" >fs-warm.sh
      # The mount again drops the file system's cached pages.
      printf 'rm -f %s/out\numount %s\nmount %s %s\n' "$fs_mnt" "$fs_mnt" "$fs_loop" "$fs_mnt" >fs-cold.sh
      states="warm cold"
      [ "$fs" != tmpfs ] || states=warm
      for size in 64k 4m 1g; do
        runs=$fs_runs_small
        [ "$size" != 1g ] || runs=$fs_runs_big
        for state in $states; do
          name=fs_${fs}_${size}_$state
          stamp "$fs, $size, $state"
          src=$fs_mnt/s$size
          compare "$name" floor_copy "$fs_rounds" -N --warmup 1 --runs "$runs" \
            --prepare "sh $work/fs-$state.sh" -- \
            brn_install "$brn_install $src $fs_mnt/out" \
            install "install $src $fs_mnt/out" \
            "cp --reflink=auto" "cp --reflink=auto $src $fs_mnt/out" \
            floor_copy "$floors/floor_copy $src $fs_mnt/out"
          echo "$fs $size $state $name" >>"$results/filesystems.list"
        done
      done
      fs_teardown
    done
    rm -f fs-source-1g fs-warm.sh fs-cold.sh
    trap 'cd /; rm -rf "$work"' EXIT INT TERM

    # One table of all of them: median times and the ratios that the targets use.
    {
      echo
      echo "  filesystems: medians over $fs_rounds rounds; ratios are per-round ratios of medians"
      printf '  %-6s %-5s %-5s %12s %9s %9s %9s %11s %11s\n' fs size state "brn_install" "/ floor" \
        "install" "cp" "/ install" "/ cp"
      printf '  %-6s %-5s %-5s %12s %9s %9s %9s %11s %11s\n' "" "" "" "median ms" "" "/ floor" "/ floor" "" ""
      while read -r fs size state name; do
        t=$(for ((i = 1; i <= fs_rounds; i++)); do median_of "$results/$name-$i.json" brn_install; done |
          sort -g | awk '{ v[NR] = $1 } END { if (NR) printf "%.3f", v[int((NR + 1) / 2)] * 1000 }')
        printf '  %-6s %-5s %-5s %12s %9s %9s %9s %11s %11s\n' "$fs" "$size" "$state" "$t" \
          "$(median_ratio_over "$results/$name" brn_install floor_copy)" \
          "$(median_ratio_over "$results/$name" install floor_copy)" \
          "$(median_ratio_over "$results/$name" "cp --reflink=auto" floor_copy)" \
          "$(median_ratio_over "$results/$name" brn_install install)" \
          "$(median_ratio_over "$results/$name" brn_install "cp --reflink=auto")"
      done <"$results/filesystems.list"
    } | tee "$results/filesystems.txt"
  fi
fi
