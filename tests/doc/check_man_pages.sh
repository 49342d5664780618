#!/bin/bash
# Checks the manual pages: mandoc's lint finds nothing, the expected sections
# are there, and every option of a program's usage text (plus the options it
# accepts without listing them) heads an entry of the page's DESCRIPTION.
#
# usage: check_man_pages.sh DOC_DIR BRN_TOUCH BRN_INSTALL SIGNAME_GEN
#
# The usage text comes from the program's --help.
# Exits 77 (skipped) when mandoc is not installed.
set -u

doc_dir=$1
declare -A program=([brn_touch]=$2 [brn_install]=$3 [signame_gen]=$4)

if ! command -v mandoc >/dev/null 2>&1; then
  echo "SKIP: mandoc is not installed (Debian package mandoc)"
  exit 77
fi

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Options accepted but not listed in the usage text, and long forms the usage
# text leaves out.
declare -A unlisted=(
  [brn_touch]="-T -V --time --help --version"
  [brn_install]="-c -M -f -d -v -D -t --target-directory --suffix --quiet --compare --directory --group --mode
                 --owner --strip --verbose --quiet-hard-link-refusal
                 --quiet-hard-link-mode-mismatch --record --record-root --rootless"
  [signame_gen]=""
)
# Sections every page has, and what its ENVIRONMENT and EXIT STATUS list.
sections_all="NAME SYNOPSIS DESCRIPTION EXIT_STATUS EXAMPLES SEE_ALSO"
declare -A sections_extra=([brn_touch]="ENVIRONMENT COMPATIBILITY"
                           [brn_install]="ENVIRONMENT COMPATIBILITY" [signame_gen]="")
declare -A environment=([brn_touch]="TZ" [brn_install]="STRIPBIN POSIXLY_CORRECT"
                        [signame_gen]="")
declare -A statuses=([brn_touch]="0 1 2" [brn_install]="0 1 64 71" [signame_gen]="0 1 2")

# The options named in a usage text, one a line: grouped letters ([-abc]),
# single letters (-d, [-v]) and long options (--x, --[no-]x for both).
usage_options() {
  local text=$1
  grep -oE -- '\[-[A-Za-z]+\]' <<<"$text" | tr -d '[]-' | grep -o . | sed 's/^/-/'
  grep -oE -- '(^|[][ ,|])-[A-Za-z]([][ ,|]|$)' <<<"$text" | grep -oE -- '-[A-Za-z]'
  grep -oE -- '--(\[no-\])?[a-z][a-z0-9-]*' <<<"$text" | while read -r long; do
    if [[ $long == --\[no-\]* ]]; then
      echo "--${long#--\[no-\]}"
      echo "--no-${long#--\[no-\]}"
    else
      echo "$long"
    fi
  done
}

# A page rendered as plain text without line breaks inside paragraphs.
render() {
  mandoc -T ascii -O width=1000 "$1" | sed 's/.\x08//g'
}

# The text of one section of a rendered page.
section() {
  awk -v name="$1" '
    /^[A-Z][A-Z ]*$/ { inside = ($0 == name); next }
    inside { print }'
}

for name in brn_touch brn_install signame_gen; do
  page=$name.1
  if [[ ! -f $doc_dir/$page ]]; then
    fail "$page: missing"
    continue
  fi

  # Cross references to the other pages resolve in the page's own directory.
  lint=$(cd "$doc_dir" && mandoc -T lint -W style "$page" 2>&1)
  [[ -z $lint ]] || fail "$page: mandoc -T lint reports:"$'\n'"$lint"

  rendered=$(render "$doc_dir/$page")
  for s in $sections_all ${sections_extra[$name]}; do
    grep -qx "${s//_/ }" <<<"$rendered" || fail "$page: no section ${s//_/ }"
  done

  env_text=$(section ENVIRONMENT <<<"$rendered")
  for variable in ${environment[$name]}; do
    grep -qE "^ +$variable( |$)" <<<"$env_text" || fail "$page: ENVIRONMENT lacks $variable"
  done

  exit_text=$(section "EXIT STATUS" <<<"$rendered")
  for status in ${statuses[$name]}; do
    grep -qE "^ +$status( |$)" <<<"$exit_text" || fail "$page: EXIT STATUS lacks $status"
  done

  [[ $name == signame_gen ]] && continue

  usage=$("${program[$name]}" --help 2>/dev/null)
  help_status=$?
  if [[ $help_status -ne 0 || $usage != [Uu]sage:* ]]; then
    fail "$name --help: status $help_status, no usage text"
    continue
  fi
  options=$( { usage_options "$usage"; tr -s ' \n' '\n' <<<"${unlisted[$name]}"; } \
             | grep . | sort -u)
  [[ -n $options ]] || fail "$name: no options found in the usage text"

  # The heads of the DESCRIPTION entries: lines indented by five blanks that
  # begin with a dash, up to the first gap of two blanks.
  heads=$(section DESCRIPTION <<<"$rendered" | grep -E '^     -' | sed -E 's/^ +//; s/  .*//')
  for option in $options; do
    grep -qE -- "(^|[^[:alnum:]-])$option([^[:alnum:]-]|$)" <<<"$heads" \
      || fail "$page: option $option has no entry in DESCRIPTION"
  done
  echo "$page: $(wc -w <<<"$options") options checked"
done

if [[ $failures -ne 0 ]]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all manual pages passed"
