#!/bin/bash
# The embedding library exports its interface and nothing else: every
# global symbol it defines is in the brn namespace, except the functions
# that the installed headers declare.
#
# usage: check_exported_symbols.sh LIBBRINDLE_A HEADER...
# Needs nm and c++filt (binutils); exits 77 without them.
set -u
library=$1
shift
for tool in nm c++filt; do
  command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool is not installed (binutils)"; exit 77; }
done

# The names the headers declare as functions: "type name(" at the start of
# a line.
declared=$(sed -nE 's/^[A-Za-z_][A-Za-z0-9_ *]*[ *]([a-z_][a-z0-9_]*)\(.*/\1/p' "$@" | sort -u)
# Weak definitions (W, V) are the inline functions and templates of the C++
# library instantiated in the objects, which every user may define alike;
# a sanitizer build adds its own __odr_asan and __asan symbols.
outside=$(nm -g --defined-only "$library" | awk 'NF == 3 && $2 !~ /^[WVwv]$/ { print $3 }' |
          grep -vE '^__(odr_)?asan' | c++filt | grep -v '^brn::' | sed 's/(.*//' | sort -u)
echo "outside the brn namespace:"
sed 's/^/  /' <<<"$outside"
extra=$(comm -23 <(echo "$outside") <(echo "$declared"))
if [[ -n $extra ]]; then
  echo "FAIL: exported but not declared by the headers:"
  sed 's/^/  /' <<<"$extra"
  exit 1
fi
echo "every other symbol is in brn"
