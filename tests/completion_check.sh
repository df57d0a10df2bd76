#!/usr/bin/env bash
# Drives the bash completion of ombrel the way readline does: for a line typed up to
# the cursor, the words it would put in place of the word being typed. Every option
# that the built `ombrel --help` prints must be offered, and each option's values.
# Usage: completion_check.sh OMBREL COMPLETION_SCRIPT
set -uo pipefail
ombrel=$1
# shellcheck source=/dev/null
source "$2"
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# The words that completing LINE leaves in place of its last word, one per line, sorted.
# Readline replaces only the text behind the last word break ("=", ":") of the word.
complete_line() {
    local line=$1
    COMP_LINE=$line
    COMP_POINT=${#line}
    COMP_WORDBREAKS=$' \t\n"\'><=;|&(:'
    COMPREPLY=()
    _ombrel
    local word=${line##*[[:blank:]]}
    local tail=${word##*[=:]}
    local kept=${word:0:${#word}-${#tail}}
    local reply
    for reply in "${COMPREPLY[@]}"; do printf '%s\n' "$kept$reply"; done | LC_ALL=C sort
}

# Every option of --help is offered for a lone "-".
mapfile -t help_options < <("$ombrel" --help | grep -E '^ +-' | sed -E 's/^ +//; s/  .*//' |
    grep -oE '(^|[ ,])--?[a-z][a-z-]*' | tr -d ' ,')
[ "${#help_options[@]}" -gt 0 ] || fail "found no options in ombrel --help"
offered=$(complete_line "ombrel -")
for option in "${help_options[@]}"; do
    grep -qxF -- "$option" <<<"$offered" || fail "option $option of --help is not completed"
done

# A small tree for the options whose values are paths.
tree=$(mktemp -d /tmp/ombrel-completion-XXXXXX)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/docs" "$tree/drive d"
touch "$tree/notes.txt"

# line typed | the words it completes to, separated by ";" (nothing for none)
cases=(
    "ombrel --mo|--modules;--mount"
    "ombrel --mount C=$tree --la|--label"
    "ombrel --mount c|c="
    "ombrel --mount D=$tree/do|D=$tree/docs/"
    "ombrel --mount D=$tree/|D=$tree/docs/;D=$tree/drive d/"
    "ombrel --mount=D=$tree/do|--mount=D=$tree/docs/"
    "ombrel --label x|x="
    "ombrel --label C=WO|"
    "ombrel --drive d|d"
    "ombrel --columns |1;2;3;4;5;6;7"
    "ombrel --answers |no;yes"
    "ombrel --answers yes,n|yes,no"
    "ombrel --dialog-keys enter,t|enter,tab"
    "ombrel --dialog-keys e|enter;escape"
    "ombrel --text-encoding |auto;windows-1252"
    "ombrel --text-encoding=w|--text-encoding=windows-1252"
    "ombrel --modules $tree/|$tree/docs/;$tree/drive d/"
    "ombrel --trace $tree/n|$tree/notes.txt"
    "ombrel --trace $tree/d|$tree/docs/;$tree/drive d/"
    "ombrel -c |"
    "ombrel --cd |"
    "ombrel --list-modules --ver|--version"
)
for case in "${cases[@]}"; do
    line=${case%%|*}
    expected=$(tr ';' '\n' <<<"${case#*|}" | sed '/^$/d' | LC_ALL=C sort)
    got=$(complete_line "$line")
    [ "$got" = "$expected" ] ||
        fail "completing '$line' gave [${got//$'\n'/;}], expected [${expected//$'\n'/;}]"
done

# The script registers itself for ombrel.
[ "$(complete -p ombrel)" = "complete -F _ombrel ombrel" ] ||
    fail "no completion registered for ombrel: $(complete -p ombrel 2>&1)"

if [ "$failures" -gt 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "bash completes every option of ombrel --help and their values"
