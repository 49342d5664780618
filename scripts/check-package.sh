#!/bin/bash
# Builds the Debian package with CPack and checks it as a distribution
# would: its control fields and files, lintian (no error, no warning),
# installing it with dpkg into a scratch root, running the installed programs
# and manual pages, removing it again, and building it twice from copies of
# the sources in different directories, which must give the same bytes.
#
# usage: scripts/check-package.sh [--no-build] [BUILD_DIR]
#   BUILD_DIR  a configured build directory (default: build-package, which
#              is configured here when it does not exist yet)
#   --no-build do not run the build first (the programs must be built)
#
# Needs cmake (with cpack), dpkg and dpkg-deb; readelf (binutils) for the
# checks of the linking and stripping; lintian, man (man-db) and git for
# their checks, which are left out with a note when the tool is missing.
# Installing with dpkg needs root.  Exits 77 when dpkg-deb is missing.  CMAKE
# and CPACK name the programs to use (default: cmake and cpack from the
# search path).  KEEP_WORK=1 keeps the scratch directory for a look.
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
# An early end waits for the rebuilds, which write below $work.
trap "wait; ${KEEP_WORK:+:} rm -rf \"$work\"" EXIT
source_dir=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build_dir/CMakeCache.txt")

# Reproducible: two builds of the same commit, in different directories,
# give the same bytes.  Each build is of a copy of the working tree as it
# is, reading the commit (revision and time) from the same repository, with
# the build directory's settings; the build directory itself may have been
# configured at an earlier commit.  Both run side by side from here on,
# beside the checks below; their result is read at the end.
git_dir=$(git -C "$source_dir" rev-parse --absolute-git-dir 2>/dev/null)
cache() { sed -n "s/^$1:[A-Z]*=//p" "$build_dir/CMakeCache.txt"; }
# Builds the package from a fresh copy of the sources in $1, into $2; its
# output goes to $2.log.
build_copy() {
  local copy=$1 out=$2 log=$2.log
  mkdir -p "$copy"
  (cd "$source_dir" && git ls-files -z --cached --others --exclude-standard |
     while IFS= read -r -d '' file; do [[ -e $file ]] && printf '%s\0' "$file"; done |
     xargs -0 cp --parents -t "$copy")
  GIT_DIR=$git_dir GIT_WORK_TREE=$copy "$cmake" -S "$copy" -B "$copy/build" -DBUILD_TESTING=OFF \
      -DCMAKE_BUILD_TYPE="$(cache CMAKE_BUILD_TYPE)" -DBRN_STATIC="$(cache BRN_STATIC)" \
      -DBRN_HARDEN="$(cache BRN_HARDEN)" -DCMAKE_CXX_COMPILER="$(cache CMAKE_CXX_COMPILER)" \
      -DCMAKE_C_COMPILER="$(cache CMAKE_C_COMPILER)" >>"$log" 2>&1 &&
    "$cmake" --build "$copy/build" -j "$(nproc)" \
      --target brn_touch brn_install signame_gen brindle brn_compressed_docs >>"$log" 2>&1 &&
    (cd "$copy/build" && "$cpack" -G DEB -B "$out") >>"$log" 2>&1
}
if [[ $(cache BRN_SANITIZE) == ON ]]; then
  rebuilds="a sanitizer build names its source files in its reports; the rebuilds were not compared"
elif [[ -z $git_dir ]]; then
  rebuilds="$source_dir is not a git checkout; the rebuilds were not compared"
else
  build_copy "$work/one/brindle-tools" "$work/out-one" &
  one=$!
  build_copy "$work/elsewhere/second/copy" "$work/out-two" &
  two=$!
  rebuilds=started
fi

# The package goes to the scratch directory, the build directory stays clean.
(cd "$build_dir" && "$cpack" -G DEB -B "$work/out") >"$work/cpack.log" 2>&1 \
  || die "cpack -G DEB failed:"$'\n'"$(cat "$work/cpack.log")"
debs=("$work"/out/*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || die "expected one .deb, found: ${debs[*]}"
deb=${debs[0]}
echo "built $(basename "$deb")"

# Control fields.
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
multiarch=$(sed -n 's/^CMAKE_LIBRARY_ARCHITECTURE:[A-Z]*=//p' "$build_dir/CMakeCache.txt")
[[ -n $multiarch ]] || multiarch=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=lib\/*//p' "$build_dir/CMakeCache.txt")
for file in usr/bin/brn_touch usr/bin/brn_install usr/bin/signame_gen \
            usr/share/man/man1/brn_touch.1.gz usr/share/man/man1/brn_install.1.gz \
            usr/share/man/man1/signame_gen.1.gz \
            usr/share/bash-completion/completions/brn_touch \
            usr/share/bash-completion/completions/brn_install \
            usr/share/doc/brindle-tools/copyright usr/share/doc/brindle-tools/changelog.gz \
            "usr/lib/${multiarch:+$multiarch/}pkgconfig/brindle.pc" \
            "usr/lib/${multiarch:+$multiarch/}libbrindle.a"; do
  if [[ -f $root/$file ]]; then pass; else fail "$file is not in the package"; fi
done
for name in brn_touch brn_install signame_gen; do
  if cmp -s <(gzip -dc "$root/usr/share/man/man1/$name.1.gz") "$source_dir/doc/$name.1"; then
    pass
  else
    fail "usr/share/man/man1/$name.1.gz is not the page doc/$name.1"
  fi
done
if grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
     "$root/usr/share/doc/brindle-tools/copyright" &&
   grep -q '^License: BSD-2-clause$' "$root/usr/share/doc/brindle-tools/copyright"; then
  pass
else
  fail "the copyright file is not in the machine-readable format or lacks the licence"
fi
top=$(gzip -dc "$root/usr/share/doc/brindle-tools/changelog.gz" | head -n 1)
if [[ $top == "brindle-tools ($version) "* ]]; then pass; else fail "changelog starts '$top', not version $version"; fi
if command -v readelf >/dev/null 2>&1; then
  for name in brn_touch brn_install signame_gen; do
    if readelf -S "$root/usr/bin/$name" | grep -qE '\.(symtab|debug_info)'; then
      fail "usr/bin/$name is not stripped"
    else
      pass
    fi
  done
fi

# lintian, as a distribution runs it: no error and no warning.  The one
# override (the static linking) travels in the package with its reason.
if command -v lintian >/dev/null 2>&1; then
  lintian "$deb" >"$work/lintian.txt" 2>&1
  grep -v 'running with root privileges' "$work/lintian.txt" | sed 's/^/lintian: /'
  if grep -qE '^[EW]: ' "$work/lintian.txt"; then fail "lintian reports errors or warnings"; else pass; fi
else
  echo "note: lintian is not installed; the package was not checked with it"
fi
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
    # The twins under libexec need the C library, and nothing else.
    if [[ $depends =~ ^libc6(\ \(>=\ [0-9.]+\))?$ ]]; then pass; else fail "static programs, but Depends is '$depends'"; fi
    for name in brn_touch brn_install; do
      twin=$root/usr/libexec/brindle-tools/$name
      if [[ -x $twin ]]; then pass; else fail "usr/libexec/brindle-tools/$name is not in the package"; continue; fi
      needed=$(readelf -d "$twin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
      if [[ $needed == "libc.so.6 " ]]; then pass; else fail "usr/libexec/brindle-tools/$name needs: $needed"; fi
      if readelf -S "$twin" | grep -qE '\.(symtab|debug_info)'; then fail "the twin $name is not stripped"; else pass; fi
    done
  fi
else
  echo "note: readelf is missing; Depends ('$depends') not checked against the programs"
fi

# The packaged programs run, also under LD_PRELOAD (through their twins,
# when they are static).  A sanitizer build's programs refuse any library
# loaded before the sanitizer's runtime.
for name in brn_touch brn_install; do
  [[ $(cache BRN_SANITIZE) == ON ]] && break
  banner=$(LD_PRELOAD=libc.so.6 "$root/usr/bin/$name" --version 2>&1)
  if [[ $banner =~ ^$name\ -\ Brindle\ version\ ${version//./\\.}\ \([0-9a-f]{7}-git\)$ ]]; then
    pass
  else
    fail "LD_PRELOAD=libc.so.6 $name --version: '$banner'"
  fi
done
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

# Installed with dpkg into a scratch root: the programs run, man finds the
# page, and removing the package leaves nothing behind.
if [[ $(id -u) -eq 0 ]] && command -v dpkg >/dev/null 2>&1; then
  sysroot=$work/sysroot
  admin=$sysroot/var/lib/dpkg
  mkdir -p "$admin/info" "$admin/updates" "$sysroot/var/log"
  touch "$admin/status" "$admin/available"
  dpkg_root() { dpkg --root="$sysroot" --log="$sysroot/var/log/dpkg.log" "$@"; }
  before=$(cd "$sysroot" && find . -path ./var -prune -o -print | sort)
  # The scratch root has none of the libraries that dynamically linked
  # programs depend on; they run with the machine's own.
  force=()
  [[ -n $depends ]] && force=(--force-depends)
  if dpkg_root "${force[@]}" -i "$deb" >"$work/dpkg.log" 2>&1; then
    pass
    bin=$sysroot/usr/bin
    if "$bin/brn_touch" -d 2023-06-01T12:00:00Z "$work/run/dpkg-stamp" &&
       [[ $(stat -c %Y "$work/run/dpkg-stamp") -eq 1685620800 ]]; then
      pass
    else
      fail "the installed brn_touch did not set the time"
    fi
    if "$bin/brn_install" -m 600 "$work/run/source" "$work/run/dpkg-target" &&
       cmp -s "$work/run/source" "$work/run/dpkg-target" &&
       [[ $(stat -c %a "$work/run/dpkg-target") == 600 ]]; then
      pass
    else
      fail "the installed brn_install did not install a file"
    fi
    if "$bin/signame_gen" "$work/run/dpkg-signames.c" &&
       cmp -s "$work/run/signames.c" "$work/run/dpkg-signames.c"; then
      pass
    else
      fail "the installed signame_gen wrote another table"
    fi
    if command -v man >/dev/null 2>&1; then
      page=$(MANPATH=$sysroot/usr/share/man MANPAGER=cat MANWIDTH=80 LC_ALL=C man brn_install 2>"$work/man.err")
      if [[ $? -eq 0 && ! -s $work/man.err && $page == *NAME*brn_install*"EXIT STATUS"* ]]; then
        pass
      else
        fail "man brn_install from the installed pages: '$(head -c 300 "$work/man.err")'"
      fi
    else
      echo "note: man is not installed (Debian package man-db); the installed page was not read"
    fi
    if dpkg_root -r brindle-tools >>"$work/dpkg.log" 2>&1; then pass; else fail "dpkg -r failed:"$'\n'"$(cat "$work/dpkg.log")"; fi
    after=$(cd "$sysroot" && find . -path ./var -prune -o -print | sort)
    if [[ $after == "$before" ]]; then pass; else fail "left behind after dpkg -r: $(comm -13 <(echo "$before") <(echo "$after") | tr '\n' ' ')"; fi
    if ls "$admin/info" | grep -q '^brindle-tools'; then fail "dpkg still keeps files of the package"; else pass; fi
  else
    fail "dpkg -i failed:"$'\n'"$(cat "$work/dpkg.log")"
  fi
else
  echo "note: not root (or no dpkg); the package was not installed with dpkg"
fi

# The rebuilds started at the top.
if [[ $rebuilds == started ]]; then
  wait "$one"
  one_status=$?
  wait "$two"
  two_status=$?
  name=$(basename "$deb")
  if [[ $one_status -eq 0 && $two_status -eq 0 ]]; then
    if cmp "$work/out-one/$name" "$work/out-two/$name"; then
      pass
      echo "built twice in different directories: byte-identical $name ($(sha256sum <"$work/out-one/$name" | cut -c1-16)...)"
    else
      fail "the package built in another directory differs"
    fi
  else
    failed_log=$work/out-one.log
    [[ $one_status -eq 0 ]] && failed_log=$work/out-two.log
    fail "a build of a copy of the sources failed:"$'\n'"$(tail -n 30 "$failed_log")"
  fi
else
  echo "note: $rebuilds"
fi

echo "$passed passed, $failures failed"
[[ $failures -eq 0 ]]
