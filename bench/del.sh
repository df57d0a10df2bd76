#!/usr/bin/env bash
# Benchmark of the recursive delete, side by side with rm -rf in one run:
#   del -r of a tree of 200,000 files in 10,000 directories (answered yes)
#   rm -rf of a copy of the same tree
# Each command gets a fresh copy of one tree (made and synced once), made just before it
# runs and not synced, so that both meet a tree whose changes are not yet on the disk
# and neither pays for the other's writes. The order is swapped each round; prints the
# best round of each and the ratio.
# Usage: bench/del.sh [WORKDIR] [ROUNDS]
set -euo pipefail
source "$(dirname "$0")/lib.sh"

work=${1:-$(mktemp -d /tmp/ombrel-bench-del-XXXXXX)}
rounds=${2:-3}
mkdir -p "$work"
out=$work/out
[ -d /dev/shm ] && out=/dev/shm/ombrel-bench-del-out

# 100 directories of 99 subdirectories each: 10,000 directories, 20 files in each, a
# few bytes apiece, 8.3 names and long ones mixed.
make_tree() {
    python3 - "$1" <<'PY'
import os, sys
root = sys.argv[1]
os.mkdir(root)
body = b"some bytes of a file\n"
def fill(d):
    for f in range(20):
        name = f"F{f:02d}.TXT" if f % 4 else f"a longer file name {f}.text"
        with open(os.path.join(d, name), "wb") as out:
            out.write(body)
for top in range(100):
    t = os.path.join(root, f"D{top:03d}")
    os.mkdir(t)
    fill(t)
    for sub in range(99):
        s = os.path.join(t, f"S{sub:03d}")
        os.mkdir(s)
        fill(s)
PY
}

# Milliseconds one command takes.
timed() {
    local start end
    start=$(date +%s%N)
    "$@" > "$out"
    end=$(date +%s%N)
    echo $(( (end - start) / 1000000 ))
}

echo "making a tree of 200,000 files ..." >&2
rm -rf "$work/template" "$work/run"
make_tree "$work/template"
sync

# A fresh, unsynced copy of the tree at $work/run/TREE.
fresh_tree() {
    rm -rf "$work/run"
    sync
    mkdir -p "$work/run"
    cp -a "$work/template" "$work/run/TREE"
}

run_del() {
    "$bin/ombrel" --modules "$modules" --mount "C=$work/run" --answers yes -c 'del -r TREE'
}
run_rm() {
    rm -rf "$work/run/TREE"
}

measure() {  # del|rm
    fresh_tree
    local took
    took=$(timed "run_$1")
    if [ -e "$work/run/TREE" ]; then
        echo "$1 left $(find "$work/run/TREE" | wc -l) entries behind" >&2
        exit 1
    fi
    echo "$took"
}

best_del= best_rm=
for round in $(seq 1 "$rounds"); do
    if (( round % 2 )); then
        took_del=$(measure del)
        took_rm=$(measure rm)
    else
        took_rm=$(measure rm)
        took_del=$(measure del)
    fi
    [[ $took_del =~ ^[0-9]+$ && $took_rm =~ ^[0-9]+$ ]] || exit 1
    echo "round $round: del -r $took_del ms, rm -rf $took_rm ms" >&2
    if [ -z "$best_del" ] || [ "$took_del" -lt "$best_del" ]; then best_del=$took_del; fi
    if [ -z "$best_rm" ] || [ "$took_rm" -lt "$best_rm" ]; then best_rm=$took_rm; fi
done
rm -rf "$work/template" "$work/run"
rm -f /dev/shm/ombrel-bench-del-out

echo "== del -r of 200,000 files in 10,000 directories, best of $rounds =="
printf '%-34s %6d ms\n' "rm -rf" "$best_rm"
printf '%-34s %6d ms   %5.2fx rm -rf\n' "del -r" "$best_del" \
    "$(echo "scale=2; $best_del / $best_rm" | bc)"
