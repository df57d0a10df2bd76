#!/usr/bin/env bash
# Benchmarks, side by side with the usual Linux tools and with the least work each
# streaming command's job asks (bench/peers/*.c, plain C in one thread), in one run:
#   type of 1 GiB of CR LF text      vs cat, tr -d '\r', crlf
#   grep WORD / lc on the same file  vs grep -iF WORD; wc -l, lines
#   FindFirst/FindNext, 100,000 files vs ls -f, ls -l
#   dir / dir -w on them             vs ls -l, ls -1
#   whereis over 300,000 entries     vs find -iname
# Each row runs its command and its peers in turn, five rounds, and gives the medians.
# With BASE=DIR (the bin directory of another build, e.g. an older commit's
# build-bench/bin) every row also runs that build's ombrel in the same rounds, so two
# builds are compared under the same load. Output of every command goes to a file.
# With ROWS=LABELS (labels as the rows print them, split by colons, e.g. ROWS=whereis
# or ROWS="dir:dir -w") only those rows run, and only their data is made; the peak
# memory rows run when their label is among them.
# Usage: [BASE=DIR] [ROWS=LABELS] bench/run.sh [WORKDIR]
set -euo pipefail
source "$(dirname "$0")/lib.sh"

work=${1:-$(mktemp -d /tmp/ombrel-bench-XXXXXX)}
mkdir -p "$work/text" "$work/many" "$work/walk"
big=$work/text/big.txt
# Whether any of the row labels given is among those ROWS asks for (all when unset).
wanted() {  # LABEL...
    [ -z "${ROWS:-}" ] && return 0
    local label chosen
    local -a rows
    IFS=: read -ra rows <<<"$ROWS"
    for label in "$@"; do
        for chosen in "${rows[@]}"; do [ "$label" = "$chosen" ] && return 0; done
    done
    return 1
}
if wanted type grep lc && [ ! -s "$big" ]; then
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
if wanted "FindFirst/FindNext, attribute 0" "FindFirst/FindNext, 0x10" dir "dir -w" &&
    [ ! -e "$work/many/f099999.txt" ]; then
    echo "making 100,000 files ..." >&2
    (cd "$work/many" && seq -f 'f%06g.txt' 0 99999 | xargs touch)
fi
# A tree of 200,000 files in 10,000 directories (100 of them with 99 subdirectories
# each) beside a flat directory of 100,000 files; one TARGET.C deep in the tree.
if wanted whereis && [ ! -e "$work/walk/tree/d057/e042/target.c" ]; then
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
for peer in crlf lines; do
    cc -O2 -o "$bin/$peer" bench/peers/$peer.c
done
# Output goes to a file in memory when there is one, so that the disk's write-back does
# not time itself into whichever command runs next.
out=$work/out
[ -d /dev/shm ] && out=/dev/shm/ombrel-bench-out
base=${BASE:-}
if [ -n "$base" ]; then
    base=$(cd "$base" && pwd)
    base_modules=$(cd "$base/../lib/ombrel/modules" && pwd)
fi

# The commands, by the labels the rows give them. ombrel_in runs this build's ombrel,
# or the BASE build's when BUILD=base.
ombrel_in() {  # DIR LINE
    if [ "${BUILD:-}" = base ]; then
        "$base/ombrel" --modules "$base_modules" --mount "C=$1" -c "$2"
    else
        "$bin/ombrel" --modules "$modules" --mount "C=$1" -c "$2"
    fi
}
own() {  # NAME ARGS...: this build's bench tool NAME, or the BASE build's
    if [ "${BUILD:-}" = base ]; then "$base/$1" "${@:2}"; else "$bin/$1" "${@:2}"; fi
}
base_of() { BUILD=base "$@"; }
find_in() { (cd "$1" && find . -iname "$2"); }

run_ms() { once_ms "$out" "$@"; }  # COMMAND...: one run, its output to the file
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# row LABEL 'COMMAND' [PEER-LABEL 'PEER-COMMAND']...: five rounds of the command, the
# BASE build's command when there is one, and each peer, in turn; then the medians, each
# peer's with the command's ratio to it.
row() {
    local label=$1 command=$2
    shift 2
    wanted "$label" || return 0
    local -a names=("$label") commands=("$command")
    [ -n "$base" ] && names+=("base") commands+=("base_of $command")
    while [ $# -ge 2 ]; do names+=("$1"); commands+=("$2"); shift 2; done
    local -A samples=()
    local round i
    for round in 1 2 3 4 5; do
        for i in "${!commands[@]}"; do
            samples[$i]+="$(eval "run_ms ${commands[$i]}") "
        done
    done
    local ms line mine
    mine=$(tr ' ' '\n' <<<"${samples[0]}" | grep . | median)
    line=$(printf '%-32s %6d ms' "$label" "$mine")
    for i in "${!commands[@]}"; do
        [ "$i" -eq 0 ] && continue
        ms=$(tr ' ' '\n' <<<"${samples[$i]}" | grep . | median)
        line+=$(printf ' | %s %d ms %.2fx' "${names[$i]}" "$ms" \
            "$(echo "scale=3; $mine / ($ms + 0.0001)" | bc)")
    done
    echo "$line"
}

wanted type grep lc && echo "== 1 GiB of CR LF text, $(wc -l < "$big") lines =="
row "type" 'ombrel_in "$work/text" "type big.txt"' \
    "crlf" '"$bin/crlf" "$big"' "cat" 'cat "$big"' "tr" 'tr -d "\r" < "$big"'
row "grep" 'ombrel_in "$work/text" "grep \"rare word\" big.txt"' \
    "grep -iF" 'grep -iF "rare word" "$big"'
row "lc" 'ombrel_in "$work/text" "lc big.txt"' \
    "lines" '"$bin/lines" "$big"' "wc -l" 'wc -l "$big"'
wanted "FindFirst/FindNext, attribute 0" "FindFirst/FindNext, 0x10" dir "dir -w" &&
    echo "== 100,000 files =="
row "FindFirst/FindNext, attribute 0" 'own find_bench "$work/many" 0 1' \
    "ls -f" 'ls -f "$work/many"'
row "FindFirst/FindNext, 0x10" 'own find_bench "$work/many" 16 1' \
    "ls -l" 'ls -l "$work/many"'
row "dir" 'ombrel_in "$work/many" "dir"' "ls -l" 'ls -l "$work/many"'
row "dir -w" 'ombrel_in "$work/many" "dir -w"' "ls -1" 'ls -1 "$work/many"'
wanted whereis && echo "== whereis over 300,000 entries =="
row "whereis" 'ombrel_in "$work/walk" "whereis TARGET.C"' \
    "find -iname" 'find_in "$work/walk" target.c'

wanted type "dir -w" && echo "== peak resident memory =="
peak_kib() {  # COMMAND...: its peak resident memory in KiB, its output to the file
    "$bin/peak_rss" "$@" 2>&1 > "$out" | sed -n 's/^peak_rss \([0-9]*\) KiB$/\1/p'
}
peak_row() {  # LABEL DIR LINE PEER-LABEL PEER-COMMAND...
    local label=$1 dir=$2 command=$3 peer=$4 mine theirs line
    shift 4
    wanted "$label" || return 0
    mine=$(peak_kib "$bin/ombrel" --modules "$modules" --mount "C=$dir" -c "$command")
    theirs=$(peak_kib "$@")
    line=$(printf '%-32s %6d KiB' "$label" "$mine")
    if [ -n "$base" ]; then
        line+=$(printf ' | base %d KiB' \
            "$(peak_kib "$base/ombrel" --modules "$base_modules" --mount "C=$dir" -c "$command")")
    fi
    line+=$(printf ' | %s %d KiB %.2fx' "$peer" "$theirs" "$(echo "scale=3; $mine / $theirs" | bc)")
    echo "$line"
}
peak_row "type" "$work/text" "type big.txt" "cat" cat "$big"
peak_row "dir -w" "$work/many" "dir -w" "ls -1" ls -1 "$work/many"
rm -f /dev/shm/ombrel-bench-out
