#!/usr/bin/env bash
# Deep chains, side by side with the Linux tools, at 100, 1,000 and 5,000 levels (the
# deeper ones beyond PATH_MAX, made through directory descriptors):
#   whereis TARGET.C from the root      vs find -iname target.c
#   del -r of the chain (answered yes)  vs rm -rf of a copy of it
# Each level holds one file and the chain's directory; TARGET.C is at the bottom. Best
# of three; each delete meets a chain made afresh. Prints each ratio and the growth
# per level from the smallest chain to the largest.
# Usage: bench/deep.sh [WORKDIR]
set -euo pipefail
source "$(dirname "$0")/lib.sh"

work=${1:-$(mktemp -d /tmp/ombrel-bench-deep-XXXXXX)}
mkdir -p "$work"
out=$work/out
[ -d /dev/shm ] && out=/dev/shm/ombrel-bench-deep-out
levels=(100 1000 5000)

make_chain() {  # DIR LEVELS
    python3 - "$1" "$2" <<'PY'
import os, sys
root, depth = sys.argv[1], int(sys.argv[2])
os.makedirs(root)
fd = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
for _ in range(depth):
    os.mkdir("d", dir_fd=fd)
    os.close(os.open("f.txt", os.O_CREAT | os.O_WRONLY, dir_fd=fd))
    below = os.open("d", os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
    os.close(fd)
    fd = below
os.close(os.open("target.c", os.O_CREAT | os.O_WRONLY, dir_fd=fd))
os.close(fd)
PY
}

# A fresh chain for a delete to meet (cp cannot copy past PATH_MAX); rm -rf removes any
# depth, so it also clears the way.
fresh_chain() {  # LEVELS
    rm -rf "$work/run"
    make_chain "$work/run/top" "$1"
}

for n in "${levels[@]}"; do
    [ -d "$work/chain$n/top" ] || { echo "making a chain of $n levels ..." >&2; make_chain "$work/chain$n/top" "$n"; }
done
sync

declare -A ms
ratio() { echo "scale=2; $1 / $2" | bc; }
for n in "${levels[@]}"; do
    ms[find$n]=$(best_ms 3 "$out" sh -c 'cd "$0" && find . -iname target.c' "$work/chain$n")
    ms[whereis$n]=$(best_ms 3 "$out" "$bin/ombrel" --modules "$modules" --mount "C=$work/chain$n" \
        -c "whereis target.c")
    best_rm= best_del=
    for _ in 1 2 3; do
        fresh_chain "$n"
        start=$(date +%s%N); rm -rf "$work/run/top"; end=$(date +%s%N)
        took=$(( (end - start) / 1000000 ))
        if [ -z "$best_rm" ] || [ "$took" -lt "$best_rm" ]; then best_rm=$took; fi
        fresh_chain "$n"
        start=$(date +%s%N)
        "$bin/ombrel" --modules "$modules" --mount "C=$work/run" --answers yes -c "del -r top" > "$out"
        end=$(date +%s%N)
        took=$(( (end - start) / 1000000 ))
        if [ -z "$best_del" ] || [ "$took" -lt "$best_del" ]; then best_del=$took; fi
    done
    ms[rm$n]=$best_rm
    ms[del$n]=$best_del
    printf '%5d levels: whereis %6d ms, find -iname %6d ms (%sx); del -r %6d ms, rm -rf %6d ms (%sx)\n' \
        "$n" "${ms[whereis$n]}" "${ms[find$n]}" "$(ratio "${ms[whereis$n]}" "$((ms[find$n] > 0 ? ms[find$n] : 1))")" \
        "${ms[del$n]}" "${ms[rm$n]}" "$(ratio "${ms[del$n]}" "$((ms[rm$n] > 0 ? ms[rm$n] : 1))")"
done
rm -rf "$work/run"
small=${levels[0]} large=${levels[-1]}
echo "growth per level, $small to $large levels (1.00 is a cost per level that does not grow):"
for tool in whereis find del rm; do
    printf '  %-8s %sx\n' "$tool" \
        "$(echo "scale=2; (${ms[$tool$large]} / $large) / ((${ms[$tool$small]} + 1) / $small)" | bc)"
done
