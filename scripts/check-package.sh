#!/bin/bash
# Builds the Debian package with CPack, checks its control fields and its
# files, unpacks it with dpkg-deb -x and runs the packaged programs.
#
# usage: scripts/check-package.sh [--no-build] [BUILD_DIR]
#   BUILD_DIR  a configured build directory (default: build-package, which
#              is configured here when it does not exist yet)
#   --no-build do not run the build first (the programs must be built)
#
# Needs cmake (with cpack) and dpkg-deb; readelf (binutils) for the check
# that the declared dependencies match the way the programs are linked.
# Exits 77 when dpkg-deb is missing.  CMAKE and CPACK name the programs to use
# (default: cmake and cpack from the search path).
set -u
cmake=${CMAKE:-cmake}
cpack=${CPACK:-cpack}

build=yes
if [[ ${1-} == --no-build ]]; then
  build=no
  shift
fi
repo=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-$repo/build-package}

if ! command -v dpkg-deb >/dev/null 2>&1; then
  echo "SKIP: dpkg-deb is not installed"
  exit 77
fi

failures=0
passed=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
pass() { passed=$((passed + 1)); }
die() {
  echo "FAIL: $*"
  exit 1
}

if [[ $build == yes ]]; then
  if [[ ! -f $build_dir/CMakeCache.txt ]]; then
    "$cmake" -S "$repo" -B "$build_dir" || die "configuring $build_dir failed"
  fi
  "$cmake" --build "$build_dir" -j "$(nproc)" --target brn_touch brn_install signame_gen \
    || die "building failed"
fi
[[ -f $build_dir/CPackConfig.cmake ]] || die "$build_dir has no CPackConfig.cmake"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The package goes to the scratch directory, the build directory stays clean.
(cd "$build_dir" && "$cpack" -G DEB -B "$work/out") >"$work/cpack.log" 2>&1 \
  || die "cpack -G DEB failed:"$'\n'"$(cat "$work/cpack.log")"
debs=("$work"/out/*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || die "expected one .deb, found: ${debs[*]}"
deb=${debs[0]}
echo "built $(basename "$deb")"

# Control fields.
source_dir=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build_dir/CMakeCache.txt")
version=$(sed -nE 's/^project\([A-Za-z_]+ VERSION ([0-9.]+).*/\1/p' "$source_dir/CMakeLists.txt" | head -n 1)
field() { dpkg-deb -f "$deb" "$1"; }
expect_field() {
  local got
  got=$(field "$1")
  if [[ $got == "$2" ]]; then pass; else fail "field $1: '$got', expected '$2'"; fi
}
expect_field Package brindle-tools
expect_field Version "$version"
expect_field Section devel
expect_field Architecture "$(dpkg --print-architecture 2>/dev/null || field Architecture)"
if [[ $(field Maintainer) =~ ^.+\ \<[^@\ ]+@[^\ ]+\>$ ]]; then pass; else fail "field Maintainer: '$(field Maintainer)'"; fi
if [[ -n $(field Description) ]]; then pass; else fail "no Description"; fi
if [[ $(basename "$deb") == brindle-tools_${version}_*.deb ]]; then pass; else fail "file name $(basename "$deb")"; fi

# Contents.
root=$work/root
dpkg-deb -x "$deb" "$root" || die "dpkg-deb -x failed"
for file in usr/bin/brn_touch usr/bin/brn_install usr/bin/signame_gen \
            usr/share/man/man1/brn_touch.1 usr/share/man/man1/brn_install.1 \
            usr/share/man/man1/signame_gen.1 \
            usr/share/bash-completion/completions/brn_touch \
            usr/share/bash-completion/completions/brn_install; do
  if [[ -f $root/$file ]]; then pass; else fail "$file is not in the package"; fi
done
if dpkg-deb -c "$deb" | awk '{ print $2 }' | grep -vqx 'root/root'; then
  fail "files in the package not owned by root/root"
else
  pass
fi

# Dependencies: none for static programs, libbsd0 and libc6 for dynamic ones.
depends=$(field Depends)
if command -v readelf >/dev/null 2>&1; then
  if readelf -l "$root/usr/bin/brn_install" | grep -q 'program interpreter'; then
    if [[ $depends == *libbsd0* && $depends == *libc6* ]]; then pass; else fail "dynamic programs, but Depends is '$depends'"; fi
  else
    if [[ -z $depends ]]; then pass; else fail "static programs, but Depends is '$depends'"; fi
  fi
else
  echo "note: readelf is missing; Depends ('$depends') not checked against the programs"
fi

# The packaged programs run.
for name in brn_touch brn_install; do
  banner=$("$root/usr/bin/$name" --version 2>&1)
  status=$?
  if [[ $status -eq 0 && $banner =~ ^$name\ -\ Brindle\ version\ ${version//./\\.}\ \([0-9a-f]{7}-git\)$ ]]; then
    pass
  else
    fail "$name --version: status $status, '$banner'"
  fi
done
mkdir "$work/run"
printf 'x\n' >"$work/run/source"
if "$root/usr/bin/brn_touch" "$work/run/stamp" && [[ -f $work/run/stamp ]]; then pass; else fail "brn_touch did not create a file"; fi
if "$root/usr/bin/brn_install" -m 644 "$work/run/source" "$work/run/target" &&
   cmp -s "$work/run/source" "$work/run/target"; then pass; else fail "brn_install did not install a file"; fi
if "$root/usr/bin/signame_gen" "$work/run/signames.c" &&
   [[ $(head -n 1 "$work/run/signames.c") == "/* autogenerate */" ]]; then
  pass
else
  fail "signame_gen did not write the table"
fi

echo "$passed passed, $failures failed"
[[ $failures -eq 0 ]]
