#!/usr/bin/env bash
# copy and mv benchmarks, side by side with the Linux tools, in one run:
#   copy of a 1 GiB file   vs cp --reflink=never and cp, output in the same directory
#   mv of that file        vs mv
# and the peak resident memory of each copy. Best of five rounds; in each round every
# command runs once, in turn, after a sync and with its output file removed, so that
# none pays for the write-back of another. Usage: bench/copy.sh [WORKDIR]
set -euo pipefail
source "$(dirname "$0")/lib.sh"

work=${1:-$(mktemp -d /tmp/ombrel-copy-bench-XXXXXX)}
dir=$work/copy
mkdir -p "$dir"
if [ ! -s "$dir/big.bin" ] || [ "$(stat -c %s "$dir/big.bin")" -ne $((1 << 30)) ]; then
    echo "making a 1 GiB file ..." >&2
    head -c $((1 << 30)) /dev/urandom > "$dir/big.bin"
fi
sync
ombrel() { "$bin/ombrel" --modules "$modules" --mount "C=$dir" -c "$1" > /dev/null; }

declare -A best
rounds=5
run_timed() {  # LABEL COMMAND...
    local label=$1 start end took
    shift
    start=$(date +%s%N)
    "$@"
    end=$(date +%s%N)
    took=$(( (end - start) / 1000000 ))
    if [ -z "${best[$label]:-}" ] || [ "$took" -lt "${best[$label]}" ]; then best[$label]=$took; fi
}
fresh() { rm -f "$dir"/out-*.bin; sync; }

echo "== copy of 1 GiB, best of $rounds =="
for _ in $(seq $rounds); do
    fresh; run_timed "copy" ombrel "copy big.bin out-copy.bin"
    fresh; run_timed "cp --reflink=never" cp --reflink=never "$dir/big.bin" "$dir/out-cpn.bin"
    fresh; run_timed "cp" cp "$dir/big.bin" "$dir/out-cp.bin"
done
fresh; ombrel "copy big.bin out-copy.bin"
cmp "$dir/big.bin" "$dir/out-copy.bin" || { echo "copy: the copy differs" >&2; exit 1; }

ratio() { echo "scale=2; $1 / $2" | bc; }
for label in "copy" "cp --reflink=never" "cp"; do
    printf '%-22s %6d ms\n' "$label" "${best[$label]}"
done
printf 'copy against cp --reflink=never: %sx   against cp: %sx\n' \
    "$(ratio "${best[copy]}" "${best[cp --reflink=never]}")" "$(ratio "${best[copy]}" "${best[cp]}")"

echo "== peak resident memory (KiB) =="
for label in "copy" "cp --reflink=never" "cp"; do
    fresh
    case $label in
        copy) kib=$("$bin/peak_rss" "$bin/ombrel" --modules "$modules" --mount "C=$dir" \
                      -c "copy big.bin out-copy.bin" 2>&1 >/dev/null | awk '/^peak_rss/ {print $2}') ;;
        cp) kib=$("$bin/peak_rss" cp "$dir/big.bin" "$dir/out-cp.bin" 2>&1 >/dev/null | awk '/^peak_rss/ {print $2}') ;;
        *) kib=$("$bin/peak_rss" cp --reflink=never "$dir/big.bin" "$dir/out-cpn.bin" 2>&1 >/dev/null | awk '/^peak_rss/ {print $2}') ;;
    esac
    printf '%-22s %s\n' "$label" "$kib"
done
fresh
# The host alone, for what of copy's figure is the transfer block.
kib=$("$bin/peak_rss" "$bin/ombrel" --modules "$modules" --mount "C=$dir" \
        -c "copy nosuch.bin out-copy.bin" 2>&1 >/dev/null | awk '/^peak_rss/ {print $2}')
printf '%-22s %s\n' "ombrel, nothing copied" "$kib"

echo "== mv of one file, best of $rounds =="
for _ in $(seq $rounds); do
    run_timed "mv (ours)" ombrel "mv big.bin moved.bin"
    ombrel "mv moved.bin big.bin"
    run_timed "mv" mv "$dir/big.bin" "$dir/moved.bin"
    mv "$dir/moved.bin" "$dir/big.bin"
done
printf '%-22s %6d ms\n' "mv" "${best[mv]}"
printf '%-22s %6d ms   %sx mv\n' "mv (ours)" "${best[mv (ours)]}" \
    "$(ratio "${best[mv (ours)]}" "${best[mv]}")"
[ -s "$dir/big.bin" ] || { echo "mv: big.bin is gone" >&2; exit 1; }
fresh
