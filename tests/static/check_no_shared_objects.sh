#!/bin/bash
# A static program must never load a shared object at run time: one built
# for the system's C library does not fit the C library linked into the
# program.  Runs every program through its failure messages, in the "C"
# locale, in a UTF-8 locale with a translated language, and in a locale of
# another character set (built with localedef when it can be), under strace,
# and fails when the program opens a file named like a shared object.
#
# usage: check_no_shared_objects.sh BRN_TOUCH BRN_INSTALL SIGNAME_GEN
# Exits 77 (skipped) when strace is missing or the programs are not static.
set -u
touch_program=$1
install_program=$2
signame_program=$3

if ! command -v strace >/dev/null 2>&1; then
  echo "SKIP: strace is not installed (Debian package strace)"
  exit 77
fi
for program in "$touch_program" "$install_program" "$signame_program"; do
  if readelf -l "$program" 2>/dev/null | grep -q 'program interpreter'; then
    echo "SKIP: $program is dynamically linked; its loader opens shared objects by design"
    exit 77
  fi
done
if ! strace -o /dev/null true 2>/dev/null; then
  echo "SKIP: strace cannot trace here (no ptrace)"
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
checked=0

# The environments: the "C" locale, German messages in a UTF-8 locale, and
# German in an ISO-8859-1 locale, where the C library's own translation
# would convert the catalogue's UTF-8 text through a loaded module.
environments=("LC_ALL=C" "LC_ALL=C.UTF-8 LANGUAGE=de")
mkdir -p "$work/locales"
if command -v localedef >/dev/null 2>&1 &&
   localedef -i de_DE -f ISO-8859-1 "$work/locales/de_DE.ISO-8859-1" >/dev/null 2>&1; then
  environments+=("LOCPATH=$work/locales LC_ALL=de_DE.ISO-8859-1 LANGUAGE=de")
else
  echo "note: localedef could not build de_DE.ISO-8859-1 (Debian package locales); that locale is left out"
fi

mkdir "$work/run"
cd "$work/run" || exit 1
printf 'x\n' >source
: >plain-file

# program, then its arguments; each line one case that ends in an error.
cases=(
  "$install_program -x source target"
  "$install_program --qu source target"
  "$install_program --no-such-option source target"
  "$install_program --mode"
  "$install_program --help=x"
  "$install_program -m"
  "$install_program -m bad-mode source target"
  "$install_program -o no-such-user-brn source target"
  "$install_program -g no-such-group-brn source target"
  "$install_program missing-source target"
  "$install_program source"
  "$install_program -d plain-file/dir"
  "$touch_program -x file"
  "$touch_program -d not-a-date file"
  "$touch_program -t 99999 file"
  "$touch_program -r missing-reference file"
  "$touch_program missing-dir/file"
  "$signame_program"
  "$signame_program missing-dir/out.c"
)

for environment in "${environments[@]}"; do
  for case in "${cases[@]}"; do
    env -i PATH=/usr/bin:/bin $environment \
      strace -o "$work/trace" -e trace=open,openat,execve $case >"$work/out" 2>"$work/err"
    status=$?
    if [[ $status -eq 0 || ! -s $work/err ]]; then
      echo "FAIL: [$environment] $case: status $status, no error message"
      failures=$((failures + 1))
      continue
    fi
    if grep -E '"[^"]*\.so(\.[0-9]+)*"|ld\.so\.cache' "$work/trace" >"$work/so"; then
      echo "FAIL: [$environment] $case opened shared objects:"
      sed 's/^/  /' "$work/so"
      failures=$((failures + 1))
    fi
    checked=$((checked + 1))
  done
done

echo "$checked runs checked, $failures failed"
[[ $failures -eq 0 ]]
