# Sourced by bench/run.sh for the section "flush": what -S pays for flushing
# the temporary file before it takes an existing target's place.  One 4 KiB
# install over an existing file, and 1,000 4 KiB files into a directory that
# already holds them, each with -S against the plain install, on a tmpfs and
# on an ext4 image loop-mounted with direct I/O (so that the flush reaches
# the disk under it).  Uses fs_setup and fs_teardown of filesystems.sh.
#
# Environment: FLUSH_ROUNDS (3), FLUSH_RUNS_ONE (30), FLUSH_RUNS_MANY (3).

flush_rounds=${FLUSH_ROUNDS:-3}
flush_runs_one=${FLUSH_RUNS_ONE:-30}
flush_runs_many=${FLUSH_RUNS_MANY:-3}

if want flush; then
  stamp "flush: -S over existing files against the plain install, tmpfs and ext4"
  if [ "$(id -u)" != 0 ]; then
    echo "  skipped: mounting file systems needs root"
  else
    trap 'fs_teardown; cd /; rm -rf "$work"' EXIT INT TERM
    for fs in tmpfs ext4; do
      if ! fs_setup "$fs"; then
        fs_teardown
        continue
      fi
      head -c 4096 /dev/urandom >"$fs_mnt/f4k"
      cp "$fs_mnt/f4k" "$fs_mnt/dst"
      mkdir "$fs_mnt/many" "$fs_mnt/into"
      for i in $(seq 1 1000); do head -c 4096 /dev/urandom >"$fs_mnt/many/f$i"; done
      cp "$fs_mnt"/many/* "$fs_mnt/into/"
      sync
      compare "flush_${fs}_one" brn_install "$flush_rounds" -N --warmup 3 --runs "$flush_runs_one" -- \
        brn_install "$brn_install -m 644 $fs_mnt/f4k $fs_mnt/dst" \
        "brn_install -S" "$brn_install -S -m 644 $fs_mnt/f4k $fs_mnt/dst"
      compare "flush_${fs}_many" brn_install "$flush_rounds" --warmup 1 --runs "$flush_runs_many" -- \
        brn_install "$brn_install -m 644 $fs_mnt/many/* $fs_mnt/into" \
        "brn_install -S" "$brn_install -S -m 644 $fs_mnt/many/* $fs_mnt/into"
      fs_teardown
    done
    trap 'cd /; rm -rf "$work"' EXIT INT TERM
  fi
fi
