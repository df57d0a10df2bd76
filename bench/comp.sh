#!/usr/bin/env bash
# comp against cmp, side by side in one run, on two pairs of 1 GiB files:
#   equal                       comp a.bin b.bin   vs cmp a.bin b.bin
#   different in the last byte  comp a.bin c.bin   vs cmp a.bin c.bin
# Best of several runs; the ratio is comp's time over cmp's. Usage: bench/comp.sh [WORKDIR] [RUNS]
set -euo pipefail
source "$(dirname "$0")/lib.sh"

work=${1:-$(mktemp -d /tmp/ombrel-bench-comp-XXXXXX)}
runs=${2:-7}
mkdir -p "$work/comp"
dir=$work/comp
if [ ! -s "$dir/c.bin" ] || [ "$(stat -c %s "$dir/c.bin")" -ne $((1 << 30)) ]; then
    echo "making two equal 1 GiB files and one that differs in the last byte ..." >&2
    head -c $((1 << 30)) /dev/urandom > "$dir/a.bin"
    cp "$dir/a.bin" "$dir/b.bin"
    cp "$dir/a.bin" "$dir/c.bin"
    last=$(tail -c 1 "$dir/a.bin" | od -An -tu1 | tr -d ' ')
    printf "\\$(printf '%03o' $(( (last + 1) % 256 )))" |
        dd of="$dir/c.bin" bs=1 seek=$(( (1 << 30) - 1 )) conv=notrunc status=none
fi
# Both tools read from the page cache: warm it once so the first run is not the slow one.
cat "$dir/a.bin" "$dir/b.bin" "$dir/c.bin" > /dev/null

out=$work/out
[ -d /dev/shm ] && out=/dev/shm/ombrel-bench-comp-out
comp() { "$bin/ombrel" --modules "$modules" --mount "C=$dir" -c "comp $1 $2"; }
# cmp exits 1 when the files differ; that is its answer, not a failure here.
cmp_files() { cmp "$dir/$1" "$dir/$2" || [ $? -eq 1 ]; }

declare -A times
best_of() {  # LABEL COMMAND...
    local label=$1
    shift
    times[$label]=$(best_ms "$runs" "$out" "$@")
}

# Interleaved, so that a disturbance of the machine hits both tools alike.
for pair in "equal:a.bin b.bin" "last byte differs:a.bin c.bin"; do
    name=${pair%%:*}
    read -r first second <<< "${pair#*:}"
    best_of "cmp $name" cmp_files "$first" "$second"
    best_of "comp $name" comp "$first" "$second"
    verdict=$(comp "$first" "$second" | tr '\t' ' ')
    printf '%-26s cmp %6d ms   comp %6d ms   %5.2fx cmp   (%s)\n' "$name" \
        "${times[cmp $name]}" "${times[comp $name]}" \
        "$(echo "scale=2; ${times[comp $name]} / ${times[cmp $name]}" | bc)" "$verdict"
done
echo "best of $runs runs each; files in $dir"
rm -f /dev/shm/ombrel-bench-comp-out
