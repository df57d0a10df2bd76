#!/usr/bin/env bash
# Benchmarks, side by side with the usual Linux tools, in one run:
#   type of 1 GiB of CR LF text      vs cat, tr -d '\r'
#   grep WORD / lc on the same file  vs grep -iF WORD, wc -l
#   FindFirst/FindNext, 100,000 files vs ls -f, ls -l
#   dir / dir -w on them             vs ls -l, ls -1
#   whereis over 300,000 entries     vs find -iname
# Output of every command goes to a file. Usage: bench/run.sh [WORKDIR]
set -euo pipefail
source "$(dirname "$0")/lib.sh"

work=${1:-$(mktemp -d /tmp/ombrel-bench-XXXXXX)}
mkdir -p "$work/text" "$work/many" "$work/walk"
big=$work/text/big.txt
if [ ! -s "$big" ]; then
    echo "making 1 GiB of CR LF text ..." >&2
    python3 - "$big" <<'PY'
import sys, random
random.seed(7)
words = [w.encode() for w in "the quick brown fox jumps over a lazy dog while seven bakers mix dough".split()]
line_block = []
for i in range(20000):
    n = random.randint(4, 16)
    line_block.append(b" ".join(random.choice(words) for _ in range(n)) + b"\r\n")
block = b"".join(line_block)
target = 1 << 30
with open(sys.argv[1], "wb") as out:
    written = 0
    k = 0
    while written < target:
        chunk = block if k % 997 else block.replace(b"lazy dog", b"RaRe WoRd", 1)
        out.write(chunk)
        written += len(chunk)
        k += 1
PY
fi
if [ ! -e "$work/many/f099999.txt" ]; then
    echo "making 100,000 files ..." >&2
    (cd "$work/many" && seq -f 'f%06g.txt' 0 99999 | xargs touch)
fi
# A tree of 200,000 files in 10,000 directories (100 of them with 99 subdirectories
# each) beside a flat directory of 100,000 files; one TARGET.C deep in the tree.
if [ ! -e "$work/walk/tree/d057/e042/target.c" ]; then
    echo "making 300,000 entries ..." >&2
    python3 - "$work/walk" <<'PY'
import os, sys
root = sys.argv[1]
os.makedirs(f"{root}/flat", exist_ok=True)
for i in range(100000):
    open(f"{root}/flat/f{i:06d}.txt", "w").close()
for d in range(100):
    for e in range(100):
        sub = f"{root}/tree/d{d:03d}" + ("" if e == 0 else f"/e{e:03d}")
        os.makedirs(sub, exist_ok=True)
        for f in range(20):
            open(f"{sub}/s{f:03d}.c", "w").close()
open(f"{root}/tree/d057/e042/target.c", "w").close()
PY
fi
# Output goes to a file in memory when there is one, so that the disk's write-back does
# not time itself into whichever command runs next.
out=$work/out
[ -d /dev/shm ] && out=/dev/shm/ombrel-bench-out
ombrel() { "$bin/ombrel" --modules "$modules" --mount "C=$1" -c "$2"; }
find_in() { (cd "$1" && find . -iname "$2"); }

# Best of five runs, each command's output to a file. The ratio is against the peer
# named on the line.
best_of() {  # LABEL PEER-LABEL COMMAND...
    local label=$1 peer=$2 best
    shift 2
    best=$(best_ms 5 "$out" "$@")
    times[$label]=$best
    if [ -n "$peer" ]; then
        printf '%-34s %6d ms   %5.2fx %s\n' "$label" "$best" \
            "$(echo "scale=2; $best / ${times[$peer]}" | bc)" "$peer"
    else
        printf '%-34s %6d ms\n' "$label" "$best"
    fi
}
declare -A times

echo "== 1 GiB of CR LF text, $(wc -l < "$big") lines =="
best_of "cat" "" cat "$big"
best_of "tr" "" sh -c 'tr -d "\r" < "$0"' "$big"
best_of "type" "cat" ombrel "$work/text" "type big.txt"
echo "   type against tr: $(echo "scale=2; ${times[type]} / ${times[tr]}" | bc)x"
best_of "grep -iF" "" grep -iF 'rare word' "$big"
best_of "grep" "grep -iF" ombrel "$work/text" 'grep "rare word" big.txt'
best_of "wc -l" "" wc -l "$big"
best_of "lc" "wc -l" ombrel "$work/text" "lc big.txt"
echo "== 100,000 files =="
best_of "ls -f" "" ls -f "$work/many"
best_of "ls -l" "" ls -l "$work/many"
best_of "FindFirst/FindNext, attribute 0" "ls -f" "$bin/find_bench" "$work/many" 0 1
best_of "FindFirst/FindNext, attribute 0x10" "ls -l" "$bin/find_bench" "$work/many" 16 1
best_of "dir" "ls -l" ombrel "$work/many" "dir"
best_of "ls -1" "" ls -1 "$work/many"
best_of "dir -w" "ls -1" ombrel "$work/many" "dir -w"
echo "== whereis over 300,000 entries =="
best_of "find -iname" "" find_in "$work/walk" target.c
best_of "whereis" "find -iname" ombrel "$work/walk" "whereis TARGET.C"

echo "== peak resident memory =="
peak_kib() {  # COMMAND...: its peak resident memory in KiB, its output to the file
    "$bin/peak_rss" "$@" 2>&1 > "$out" | sed -n 's/^peak_rss \([0-9]*\) KiB$/\1/p'
}
declare -A peaks
peak_of() {  # LABEL PEER-LABEL COMMAND...
    local label=$1 peer=$2
    shift 2
    peaks[$label]=$(peak_kib "$@")
    if [ -n "$peer" ]; then
        printf '%-34s %6d KiB %5.2fx %s\n' "$label" "${peaks[$label]}" \
            "$(echo "scale=2; ${peaks[$label]} / ${peaks[$peer]}" | bc)" "$peer"
    else
        printf '%-34s %6d KiB\n' "$label" "${peaks[$label]}"
    fi
}
peak_of "cat" "" cat "$big"
peak_of "tr" "" sh -c "tr -d '\r' < '$big'"
peak_of "type" "cat" "$bin/ombrel" --modules "$modules" --mount "C=$work/text" -c "type big.txt"
peak_of "ls -1" "" ls -1 "$work/many"
peak_of "dir -w" "ls -1" "$bin/ombrel" --modules "$modules" --mount "C=$work/many" -c "dir -w"
rm -f /dev/shm/ombrel-bench-out
