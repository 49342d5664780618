#!/bin/sh
# Sets up and builds everything: installs the packages the build and the tests
# need (when run as root; otherwise prints the command to run), configures and
# builds into build/.
set -eu
cd "$(dirname "$0")"

# The build, then what the tests use: manual pages (mandoc, man-db), the
# embedding package (pkg-config), the crash test (FUSE and the mkfs tools),
# the Debian package (lintian), the check that static programs load no
# shared object (strace), translated messages (locales for localedef's
# sources, libc-l10n for the catalogues), the formatting check
# (clang-format), the runs under LD_PRELOAD wrappers (fakeroot, faketime),
# and the archive built from brn_install's record (libarchive-tools).
packages="cmake g++ make libgtest-dev libbsd-dev git mandoc man-db pkg-config
  fuse3 libfuse3-dev xfsprogs e2fsprogs lintian strace locales libc-l10n clang-format
  fakeroot faketime libarchive-tools"
missing=""
for p in $packages; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
if [ -n "$missing" ]; then
  if [ "$(id -u)" -eq 0 ]; then
    apt-get update
    DEBIAN_FRONTEND=noninteractive apt-get install -y $missing
  else
    echo "missing packages:$missing" >&2
    echo "install them with: sudo apt-get install -y$missing" >&2
    exit 1
  fi
fi

build_dir="${BUILD_DIR:-build}"
cmake -S . -B "$build_dir" ${CMAKE_ARGS:-}
cmake --build "$build_dir" -j "$(nproc)"
