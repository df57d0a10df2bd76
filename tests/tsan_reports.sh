#!/usr/bin/env bash
# The reports of the ThreadSanitizer build, which every process of its tests (the ombrel
# runs they start too) writes into one directory: "clear" empties it before the tests,
# "check" fails after them when any process wrote one, and shows what they say.
# Usage: tsan_reports.sh clear|check DIR
set -euo pipefail
mode=$1
dir=$2
case $mode in
clear)
    rm -rf "$dir"
    mkdir -p "$dir"
    ;;
check)
    shopt -s nullglob
    reports=("$dir"/report.*)
    [ ${#reports[@]} -eq 0 ] && exit 0
    echo "${#reports[@]} process(es) wrote a ThreadSanitizer report into $dir:"
    grep -h "^SUMMARY: " "${reports[@]}" | sort | uniq -c || true
    # The first few in full, each cut to a size a log can hold.
    for report in "${reports[@]:0:3}"; do
        echo "== $report"
        head -c 15000 "$report"
    done
    exit 1
    ;;
*)
    echo "usage: tsan_reports.sh clear|check DIR" >&2
    exit 2
    ;;
esac
