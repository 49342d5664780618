#!/bin/bash
# Installs the build into a temporary prefix and, with DESTDIR, into a staging
# directory; checks that programs, manual pages and bash completions are where
# they belong, runs the installed programs next to the ones in the build tree,
# and renders each installed manual page with man -l (when man is there).
#
# usage: check_install_tree.sh BUILD_DIR SOURCE_DIR VERSION BRN_TOUCH BRN_INSTALL SIGNAME_GEN
#   BRN_TOUCH, BRN_INSTALL, SIGNAME_GEN: the programs in the build tree.
# CMAKE names the cmake program to use (default: cmake from the search path).
set -u
cmake=${CMAKE:-cmake}

build_dir=$1
source_dir=$2
version=$3
declare -A built=([brn_touch]=$4 [brn_install]=$5 [signame_gen]=$6)

failures=0
passed=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
pass() { passed=$((passed + 1)); }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The tree below ROOT holds every installed file, identical to its source
# (the manual pages compressed).
check_tree() {
  local root=$1 name
  for name in brn_touch brn_install signame_gen; do
    if [[ -f $root/bin/$name && -x $root/bin/$name ]]; then pass; else fail "$root/bin/$name: missing or not executable"; fi
    if cmp -s "$source_dir/doc/$name.1" <(gzip -dc "$root/share/man/man1/$name.1.gz" 2>/dev/null); then
      pass
    else
      fail "$root/share/man/man1/$name.1.gz: missing or not the page doc/$name.1"
    fi
  done
  # Static programs have their dynamically linked twins where they look for
  # them, and run them under LD_PRELOAD without a warning.
  if ! readelf -l "${built[brn_install]}" 2>/dev/null | grep -q 'program interpreter'; then
    local libexec
    libexec=$(sed -n 's/^CMAKE_INSTALL_LIBEXECDIR:[A-Z]*=//p' "$build_dir/CMakeCache.txt")
    for name in brn_touch brn_install; do
      local twin=$root/${libexec:-libexec}/brindle-tools/$name out
      if [[ -f $twin && -x $twin ]]; then pass; else fail "$twin: missing or not executable"; fi
      out=$(LD_PRELOAD=libc.so.6 "$root/bin/$name" --version 2>&1)
      if [[ $out == "$name - Brindle version "* && $out != *$'\n'* ]]; then
        pass
      else
        fail "LD_PRELOAD=libc.so.6 $root/bin/$name --version: '$out'"
      fi
    done
  fi
  for name in brn_touch brn_install; do
    local completion=$root/share/bash-completion/completions/$name
    if cmp -s "$source_dir/completion/$name" "$completion"; then pass; else fail "$completion: missing or different"; fi
  done
}

# Runs the command (program first) in the build tree and installed under ROOT:
# status and output must agree.  Prints the status.
run_both() {
  local root=$1 name=$2
  shift 2
  local built_out installed_out built_status installed_status
  built_out=$("${built[$name]}" "$@" 2>&1)
  built_status=$?
  installed_out=$("$root/bin/$name" "$@" 2>&1)
  installed_status=$?
  if [[ $built_status -eq $installed_status && $built_out == "$installed_out" ]]; then
    pass
  else
    fail "$root/bin/$name $*: status $installed_status, '$installed_out'; in the build tree: status $built_status, '$built_out'"
  fi
  return "$installed_status"
}

# The installed programs work as the built ones do, and once the programs do
# their job (their --version succeeds) the installed ones do it too.
check_programs() {
  local root=$1 name status
  for name in brn_touch brn_install; do
    run_both "$root" "$name" --version
    status=$?
    [[ $status -eq 0 ]] || { echo "note: $name --version: status $status (program not finished?)"; continue; }
    local banner
    banner=$("$root/bin/$name" --version)
    if [[ $banner =~ ^$name\ -\ Brindle\ version\ ${version//./\\.}\ \([0-9a-f]{7}-git\)$ ]]; then pass; else fail "$root/bin/$name --version: '$banner'"; fi
  done

  local scratch=$work/run
  rm -rf "$scratch" && mkdir -p "$scratch/dir"
  if "$root/bin/brn_touch" --version >/dev/null 2>&1; then
    if "$root/bin/brn_touch" -d 2023-06-01T12:00:00Z "$scratch/stamp" && [[ -f $scratch/stamp ]] &&
       [[ $(stat -c %Y "$scratch/stamp") -eq 1685620800 ]]; then
      pass
    else
      fail "$root/bin/brn_touch -d ... did not create the file with the given time"
    fi
  fi
  if "$root/bin/brn_install" --version >/dev/null 2>&1; then
    printf 'content\n' >"$scratch/source"
    if "$root/bin/brn_install" -m 640 "$scratch/source" "$scratch/dir" &&
       cmp -s "$scratch/source" "$scratch/dir/source" &&
       [[ $(stat -c %a "$scratch/dir/source") == 640 ]]; then
      pass
    else
      fail "$root/bin/brn_install -m 640 did not install the file"
    fi
  fi
  # signame_gen: same status and same file as the built one.
  "${built[signame_gen]}" "$scratch/built.c" >/dev/null 2>&1
  local built_status=$?
  "$root/bin/signame_gen" "$scratch/installed.c" >/dev/null 2>&1
  status=$?
  if [[ $status -eq $built_status ]] && { [[ $status -ne 0 ]] || cmp -s "$scratch/built.c" "$scratch/installed.c"; }; then
    pass
  else
    fail "$root/bin/signame_gen: status $status (built: $built_status) or a different file"
  fi
  if [[ $status -eq 0 ]]; then
    if [[ $(head -n 1 "$scratch/installed.c") == "/* autogenerate */" ]]; then pass; else fail "$root/bin/signame_gen wrote an unexpected file"; fi
  fi
}

# Each installed page renders with man -l.
check_pages() {
  local root=$1 name
  if ! command -v man >/dev/null 2>&1; then
    echo "note: man is not installed (Debian package man-db); pages not rendered"
    return
  fi
  for name in brn_touch brn_install signame_gen; do
    local page=$root/share/man/man1/$name.1.gz text errors
    text=$(MANPAGER=cat MANWIDTH=80 LC_ALL=C man -l "$page" 2>"$work/man.err")
    local status=$?
    errors=$(cat "$work/man.err")
    if [[ $status -eq 0 && -z $errors && $text == *NAME* && $text == *"$name"* && $text == *"EXIT STATUS"* ]]; then
      pass
    else
      fail "man -l $page: status $status, errors '$errors'"
    fi
  done
}

# 1. Into a prefix.
prefix=$work/prefix
if "$cmake" --install "$build_dir" --prefix "$prefix" >"$work/install.log" 2>&1; then
  pass
  check_tree "$prefix"
  check_programs "$prefix"
  check_pages "$prefix"
else
  fail "cmake --install --prefix failed:"$'\n'"$(cat "$work/install.log")"
fi

# 2. Staged with DESTDIR: everything lands below DESTDIR, nothing in the prefix.
stage_prefix=/brindle-destdir-check-$$
if DESTDIR=$work/stage "$cmake" --install "$build_dir" --prefix "$stage_prefix" >"$work/stage.log" 2>&1; then
  pass
  check_tree "$work/stage$stage_prefix"
  check_programs "$work/stage$stage_prefix"
  if [[ -e $stage_prefix ]]; then fail "DESTDIR install wrote into $stage_prefix"; else pass; fi
else
  fail "DESTDIR=... cmake --install failed:"$'\n'"$(cat "$work/stage.log")"
fi

echo "$passed passed, $failures failed"
[[ $failures -eq 0 ]]
