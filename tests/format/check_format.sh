#!/bin/bash
# Every C and C++ file of the tree is formatted as .clang-format says.
# The layout depends on clang-format's version, so the check runs with the
# version the tree is formatted with (14, Debian's clang-format package) and
# is skipped with a message without it.
#
# usage: check_format.sh SOURCE_DIR
# CLANG_FORMAT names the program (default: clang-format-14, else clang-format).
set -u
source_dir=$1
want=14

program=${CLANG_FORMAT:-}
if [[ -z $program ]]; then
  for candidate in clang-format-$want clang-format; do
    if command -v "$candidate" >/dev/null 2>&1; then
      program=$candidate
      break
    fi
  done
fi
if [[ -z $program ]]; then
  echo "SKIP: clang-format is not installed (Debian package clang-format)"
  exit 77
fi
version=$("$program" --version | sed -nE 's/.*version ([0-9]+)\..*/\1/p')
if [[ $version != "$want" ]]; then
  echo "SKIP: $program is version ${version:-unknown}; the tree is formatted with clang-format $want"
  exit 77
fi

cd "$source_dir" || exit 1
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -d '' files < <(git ls-files -z --cached --others --exclude-standard -- '*.c' '*.cc' '*.h')
else
  mapfile -d '' files < <(find . -path './build*' -prune -o -type f \( -name '*.c' -o -name '*.cc' -o -name '*.h' \) -print0)
fi
present=()
for file in "${files[@]}"; do
  [[ -f $file ]] && present+=("$file")
done
# One call over the whole tree; it names each line out of place as
# FILE:LINE:COLUMN: error: ...
unformatted=()
if [[ ${#present[@]} -gt 0 ]] && ! report=$("$program" --style=file --dry-run --Werror "${present[@]}" 2>&1); then
  mapfile -t unformatted < <(sed -nE 's/^(.+):[0-9]+:[0-9]+: error: .*/\1/p' <<<"$report" | sort -u)
  if [[ ${#unformatted[@]} -eq 0 ]]; then
    echo "FAIL: $program failed:"
    echo "$report"
    exit 1
  fi
fi
if [[ ${#unformatted[@]} -ne 0 ]]; then
  echo "FAIL: not formatted (run: $program -i --style=file FILE):"
  printf '  %s\n' "${unformatted[@]}"
  exit 1
fi
echo "${#present[@]} files formatted"
