#!/usr/bin/env bash
# Benchmarks, side by side with the usual Linux tools, in one run:
#   type of 1 GiB of CR LF text      vs cat, tr -d '\r'
#   grep WORD / lc on the same file  vs grep -iF WORD, wc -l
#   FindFirst/FindNext, 100,000 files vs ls -f, ls -l
#   dir / dir -w on them             vs ls -l, ls -1
# Output of every command goes to a file. Usage: bench/run.sh [WORKDIR]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
ombrel_setup
command -v hyperfine >/dev/null || {
    [ "$(id -u)" -eq 0 ] && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq hyperfine >/dev/null
}
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DOMBREL_TESTS=OFF >/dev/null
cmake --build build-bench -j"$(nproc)" >/dev/null
bin=$PWD/build-bench/bin

work=${1:-$(mktemp -d /tmp/ombrel-bench-XXXXXX)}
mkdir -p "$work/text" "$work/many"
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
out=$work/out
ombrel() { "$bin/ombrel" --modules "$PWD/build-bench/lib/ombrel/modules" --mount "C=$1" -c "$2"; }
export -f ombrel
export bin work out

echo "== type, 1 GiB ==" >&2
hyperfine --shell bash --runs 3 --warmup 1 \
    "cat '$big' > '$out'" \
    "tr -d '\r' < '$big' > '$out'" \
    "ombrel '$work/text' 'type big.txt' > '$out'"
echo "== grep, lc, 1 GiB ==" >&2
hyperfine --shell bash --runs 3 --warmup 1 \
    "grep -iF 'rare word' '$big' > '$out'" \
    "ombrel '$work/text' 'grep \"rare word\" big.txt' > '$out'" \
    "wc -l '$big' > '$out'" \
    "ombrel '$work/text' 'lc big.txt' > '$out'"
echo "== directory search, 100,000 files ==" >&2
hyperfine --shell bash --runs 5 --warmup 1 \
    "ls -f '$work/many' > '$out'" \
    "ls -l '$work/many' > '$out'" \
    "'$bin/find_bench' '$work/many' 0 1 > '$out'" \
    "ombrel '$work/many' 'dir' > '$out'" \
    "ls -1 '$work/many' > '$out'" \
    "ombrel '$work/many' 'dir -w' > '$out'"
echo "== peak memory ==" >&2
"$bin/peak_rss" cat "$big" > "$out"
"$bin/peak_rss" sh -c "tr -d '\r' < '$big'" > "$out"
"$bin/peak_rss" "$bin/ombrel" --modules "$PWD/build-bench/lib/ombrel/modules" --mount "C=$work/text" -c "type big.txt" > "$out"
"$bin/peak_rss" "$bin/ombrel" --modules "$PWD/build-bench/lib/ombrel/modules" --mount "C=$work/many" -c "dir -w" > "$out"
"$bin/peak_rss" ls -1 "$work/many" > "$out"
