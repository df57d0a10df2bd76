#!/usr/bin/env bash
# Runs fuzz targets of a fuzz build for SECONDS each, from their seed corpus in
# fuzz/corpus/<target>; what they find new goes to BUILD/fuzz-corpus/<target>, never
# into the checkout. Prints each target's executions; fails on the first finding.
# Usage: fuzz/run.sh BUILD SECONDS [TARGET...]   (no TARGET: all of them)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$1 seconds=$2
shift 2
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    for dir in "$here"/corpus/*/; do targets+=("$(basename "$dir")"); done
fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
for target in "${targets[@]}"; do
    work="$build/fuzz-corpus/$target"
    mkdir -p "$work" "$build/fuzz-findings"
    # A log of this run's own: two runs of one target at once do not mix their counts.
    log=$(mktemp "$build/fuzz-corpus/$target.XXXXXX.log")
    if ! "$build/bin/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="$build/fuzz-findings/$target-" "$work" "$here/corpus/$target" \
        >"$log" 2>&1; then
        tail -n 60 "$log"
        echo "fuzz_$target: FAILED (log: $log)"
        exit 1
    fi
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    rm -f "$log"
    echo "fuzz_$target: $runs executions in ${seconds}s, clean"
done
