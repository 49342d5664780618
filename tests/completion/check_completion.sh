#!/bin/bash
# Drives the bash completions of brn_touch and brn_install the way bash does
# (COMP_WORDS, COMP_CWORD, COMP_LINE, COMP_POINT, then the function that
# `complete -p` names) and checks COMPREPLY, in a shell that has no
# bash-completion helpers.
#
# usage: check_completion.sh COMPLETION_DIR
set -u

completion_dir=$1
failures=0
passed=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

for name in brn_touch brn_install; do
  # shellcheck source=/dev/null
  source "$completion_dir/$name" || fail "$name: sourcing failed"
  registration=$(complete -p "$name" 2>/dev/null)
  [[ $registration == "complete -F _$name $name" ]] || fail "$name: registered as '$registration'"
  # The completions must not lean on the bash-completion package.
  if grep -nE '_init_completion|_filedir|_get_comp_words_by_ref|_comp_|_have\b|_split_longopt' \
      "$completion_dir/$name"; then
    fail "$name: uses a bash-completion helper"
  fi
done
declare -F _init_completion >/dev/null && fail "bash-completion helpers are loaded"

# A directory of files to complete, names with a blank and a leading dash
# included.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/files"
cd "$work/files" || exit 1
mkdir sub "alpha dir"
: >alpha.txt
: >beta
: >-odd
# Names with glob characters come back as they are, not expanded.
mkdir glob
: >'glob/star*'
: >glob/starfish

# complete_words WORD... : runs the completion of the command in the first
# word with the cursor at the end of the last word; prints COMPREPLY sorted,
# one a line.  Anything the function writes to standard error is a failure.
complete_words() {
  local command=$1
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMP_LINE="$*"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  local function
  function=$(complete -p "$command" | sed -E 's/.*-F ([^ ]+) .*/\1/')
  "$function" "$command" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" \
    2>"$work/.stderr" >/dev/null
  if [[ -s $work/.stderr ]]; then
    fail "'$*': wrote to standard error: $(cat "$work/.stderr")"
  fi
  ((${#COMPREPLY[@]})) && printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort
}

# check EXPECTED WORD... : EXPECTED is the whole sorted reply, entries
# separated by "|" ("" for none).
check() {
  local expected=$1
  shift
  local got
  got=$(complete_words "$@" | paste -sd '|')
  if [[ $got == "$expected" ]]; then
    passed=$((passed + 1))
  else
    fail "'$*': expected '$expected', got '$got'"
  fi
}

# Replies computed by the shell itself, for user and group names.
joined() { LC_ALL=C sort | paste -sd '|'; }
groups_r=$(compgen -g -- r | joined)
users_r=$(compgen -u -- r | joined)
[[ -n $groups_r && -n $users_r ]] || fail "no user or group name begins with r here"
prefixed() { sed "s/^/$1/" | joined; }

touch_options='--adjust=|--date=|--help|--no-create|--no-dereference|--reference=|--time=|--version|-A|-T|-V|-a|-c|-d|-f|-h|-m|-r|-t'
files='-odd|alpha dir|alpha.txt|beta|glob|sub'

# brn_touch
unset SOURCE_DATE_EPOCH
check "$touch_options"                  brn_touch -
check "--no-create|--no-dereference"    brn_touch --no
check "--reference="                    brn_touch --ref
check "--help"                          brn_touch a --he
check "access|atime|modify|mtime"       brn_touch --time =
check "access|atime"                    brn_touch --time = a
check "--time=modify|--time=mtime"      brn_touch --time=m
check "modify|mtime"                    brn_touch -T m
check "access|atime"                    brn_touch --time a
check "alpha dir|alpha.txt"             brn_touch -r al
check "alpha dir|alpha.txt"             brn_touch --reference al
check "alpha dir|alpha.txt"             brn_touch --reference = al
check "--reference=alpha dir|--reference=alpha.txt" brn_touch --reference=al
check "alpha dir|alpha.txt"             brn_touch -cr al
check ""                                brn_touch -A ""
check ""                                brn_touch -cA ""
check ""                                brn_touch --adjust ""
check ""                                brn_touch -d ""
check ""                                brn_touch --date = ""
check ""                                brn_touch -t ""
SOURCE_DATE_EPOCH=1700000000 check "@1700000000" brn_touch -d ""
SOURCE_DATE_EPOCH=1700000000 check "@1700000000" brn_touch -cd @17
SOURCE_DATE_EPOCH=1700000000 check "--date=@1700000000" brn_touch --date=@
SOURCE_DATE_EPOCH=1700000000 check "" brn_touch -d 2023
SOURCE_DATE_EPOCH=soon check ""         brn_touch -d ""
check "$files"                          brn_touch -A10 ""
check "$files"                          brn_touch -Ac ""
check "$files"                          brn_touch -rt ""
check "$files"                          brn_touch ""
check "sub"                             brn_touch -m su
check "glob/star*|glob/starfish"        brn_touch glob/st
check "glob/star*|glob/starfish"        brn_touch -r glob/st
check "-odd"                            brn_touch -- -
check "-odd"                            brn_touch -c -- x -

# brn_install
check "--verbose-hard-link-mode-mismatch|--verbose-hard-link-refusal" brn_install --verbose-h
check "--mode="                         brn_install --m
check "--help|--version|-B|-C|-D|-M|-S|-b|-c|-d|-f|-g|-m|-o|-p|-s|-t|-v" brn_install -
check "$groups_r"                       brn_install -g r
check "$groups_r"                       brn_install -vg r
check "$groups_r"                       brn_install --group r
check "$groups_r"                       brn_install --gro r
check "$groups_r"                       brn_install --group = r
check "$(compgen -g -- r | prefixed --group=)" brn_install --group=r
check "$users_r"                        brn_install -o r
check "$users_r"                        brn_install --owner r
check "$users_r"                        brn_install --ow = r
check "$(compgen -u -- r | prefixed --owner=)" brn_install --owner=r
check ""                                brn_install -m ""
check ""                                brn_install --mode ""
check ""                                brn_install --mode = ""
check ""                                brn_install -B ""
check ""                                brn_install -f ""
check ""                                brn_install --suffix ""
check ""                                brn_install --suf ""
check "$files"                          brn_install -gstaff ""
check "$files"                          brn_install --group=staff ""
check "$files"                          brn_install --group = staff ""
check "$files"                          brn_install -m 644 ""
check "$files"                          brn_install --verbose ""
check "$files"                          brn_install -C a.out ""
check "alpha dir|glob|sub"              brn_install -d ""
check "glob/star*|glob/starfish"        brn_install glob/st
check "alpha dir|glob|sub"              brn_install -vd ""
check "alpha dir|glob|sub"              brn_install --directory -m 755 ""
check "alpha dir|glob|sub"              brn_install --dir ""
check "alpha dir|alpha.txt"             brn_install -o root al
check "alpha dir|glob|sub"              brn_install -t ""
check "alpha dir|glob|sub"              brn_install -Dt ""
check "alpha dir|glob|sub"              brn_install --target-directory ""
check "alpha dir|glob|sub"              brn_install --tar = ""
check "--target-directory=alpha dir"    brn_install --target-directory=al
check "--target-directory="             brn_install --ta
check "alpha dir|glob|sub"              brn_install --record-root ""
check "--record-r=alpha dir"           brn_install --record-r=al
check "$files"                          brn_install --record ""
check "--record=alpha dir|--record=alpha.txt" brn_install --record=al
check "--record-root=|--record=|--rootless" brn_install --r
check "$files"                          brn_install -t sub ""
check "$files"                          brn_install -D -m 755 ""
check "-odd"                            brn_install -- -
check "--help|--version|-B|-C|-D|-M|-S|-b|-c|-d|-f|-g|-m|-o|-p|-s|-t|-v" brn_install a -
count=$(complete_words brn_install -- | grep -c '^--')
[[ $count -eq 25 ]] || fail "brn_install --: $count long options offered, 25 expected"
# A group that is no user's name, and a user that is no group's, tell the two
# lists apart.
group_only=$(LC_ALL=C comm -23 <(compgen -g | LC_ALL=C sort -u) <(compgen -u | LC_ALL=C sort -u) | head -n 1)
user_only=$(LC_ALL=C comm -13 <(compgen -g | LC_ALL=C sort -u) <(compgen -u | LC_ALL=C sort -u) | head -n 1)
for name in "$group_only" "$user_only"; do
  [[ -n $name ]] || continue
  check "$(compgen -g -- "$name" | joined)" brn_install -g "$name"
  check "$(compgen -u -- "$name" | joined)" brn_install -o "$name"
done
# With POSIXLY_CORRECT the options end at the first operand.
export POSIXLY_CORRECT=1
check "-odd"                            brn_install a -
check "$files"                          brn_install a -g ""
unset POSIXLY_CORRECT

echo "$passed passed, $failures failed"
[[ $failures -eq 0 ]]
