#!/usr/bin/env bash
# Holds the manual page to the built ombrel: it renders without a warning, names every
# option that `ombrel --help` prints, quotes each module's usage text as the module
# prints it, and its examples run as they stand.
# Usage: manual_check.sh OMBREL PAGE
set -uo pipefail
ombrel=$(realpath "$1")
page=$2
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# The page as a reader sees it, and its warnings.
render_errors=$(mktemp)
scratch=$(mktemp -d /tmp/ombrel-manual-XXXXXX)
trap 'rm -rf "$render_errors" "$scratch"' EXIT
rendered=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>"$render_errors")
status=$?
[ "$status" -eq 0 ] || fail "man -l $page exited with $status"
[ -s "$render_errors" ] && fail "man -l $page warned: $(cat "$render_errors")"

# The lines of one section (headings stand at the left margin), leading blanks dropped.
section() {
    awk -v name="$1" '/^[A-Z]/ { inside = ($0 == name); next } inside' <<<"$rendered" |
        sed 's/^[[:blank:]]*//'
}

# Every option word of --help ("  --mount X=DIR  ...", "  -h, --help  ...") heads an
# entry of OPTIONS.
help_text=$("$ombrel" --help) || fail "ombrel --help failed"
mapfile -t help_options < <(grep -E '^ +-' <<<"$help_text" | sed -E 's/^ +//; s/  .*//' |
    grep -oE '(^|[ ,])--?[a-z][a-z-]*' | tr -d ' ,')
[ "${#help_options[@]}" -gt 0 ] || fail "found no options in ombrel --help"
options_section=$(section OPTIONS)
for option in "${help_options[@]}"; do
    grep -qE -- "^(-[a-z-]+[^ ]*, )*${option}( |,|$)" <<<"$options_section" ||
        fail "option $option of --help has no entry in OPTIONS"
done

# And every entry of OPTIONS (a line of its own after an empty one, its text indented
# below it) names options that --help prints: the page documents no option the host
# does not have.
mapfile -t page_options < <(awk '/^[A-Z]/ { inside = ($0 == "OPTIONS"); next }
    inside && previous == "" && /^       -/ { entry = $0; previous = $0; next }
    inside && entry != "" && /^           [^ ]/ { print entry }
    { entry = ""; previous = $0 }' <<<"$rendered" |
    sed -E 's/^ +//' | grep -oE '(^|, )--?[a-z][a-z-]*' | sed 's/^, //')
[ "${#page_options[@]}" -gt 0 ] || fail "found no option entries in OPTIONS"
for option in "${page_options[@]}"; do
    printf '%s\n' "${help_options[@]}" | grep -qxF -- "$option" ||
        fail "option $option of the page is not in ombrel --help"
done

# Every host command that `help` lists ("The host's commands:", one indented line
# each) heads an entry of HOST COMMANDS; a host that has no such list has nothing here.
host_section=$(section "HOST COMMANDS")
mapfile -t host_commands < <("$ombrel" -c help </dev/null 2>/dev/null |
    awk '/^The host.s commands:$/ { inside = 1; next } inside && !/^  / { exit }
         inside { print $1 }')
for command in "${host_commands[@]}"; do
    grep -qE -- "^([^ ]+( [^ ,]+)*, )*${command}( |,|$)" <<<"$host_section" ||
        fail "host command $command of help has no entry in HOST COMMANDS"
done

# Each module's usage text, as the module sends it: with no word (dir only after an
# unknown option), from the line "usage: " on.
usage_of() {
    local text
    text=$("$ombrel" -c "$1" </dev/null)
    grep -q '^usage: ' <<<"$text" || text=$("$ombrel" -c "$1 -?" </dev/null)
    sed -n '/^usage: /,$p' <<<"$text" | sed 's/^[[:blank:]]*//'
}
commands_section=$(section COMMANDS)
mapfile -t commands < <("$ombrel" --list-modules | cut -f1)
[ "${#commands[@]}" -gt 0 ] || fail "ombrel --list-modules listed nothing"
for command in "${commands[@]}"; do
    usage=$(usage_of "$command")
    if [ -z "$usage" ]; then
        fail "$command printed no usage text"
    elif [[ $commands_section != *"$usage"* ]]; then
        fail "the usage text of $command is not in COMMANDS: $usage"
    fi
done

# The examples, every line that begins with "$ ", run in order in an empty directory
# with the built ombrel first on the path: each must succeed and say nothing on
# standard error.
mapfile -t examples < <(section EXAMPLES | sed -n 's/^\$ //p')
[ "${#examples[@]}" -gt 0 ] || fail "found no examples"
PATH="$(dirname "$ombrel"):$PATH"
cd "$scratch" || exit 1
for example in "${examples[@]}"; do
    # In this shell, so that each goes on where the one before left off (cd included).
    eval "$example" </dev/null >/dev/null 2>"$render_errors"
    status=$?
    [ "$status" -eq 0 ] || fail "example exited with $status: $example"
    [ -s "$render_errors" ] && fail "example wrote to standard error: $example: $(cat "$render_errors")"
done

if [ "$failures" -gt 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "the manual page covers --help, every usage text and runs its examples"
