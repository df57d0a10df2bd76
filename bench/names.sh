#!/usr/bin/env bash
# Benchmark of listings of directories of many long names, side by side with ls:
#   dir    vs ls -l      dir -w vs ls -1
# over directories of 100,000, 1,000,000 and 3,000,000 entries of two kinds:
#   file0000000.dat ...: one prefix and one extension, so that every entry wants a
#       generated name of the same form
#   descriptive names ("Holiday photo 0000123 from the long summer.jpeg" ...), blanks
#       and all, of a few prefixes and extensions
# Each command's best of 3, its output to a file in memory; prints each ratio to its
# peer and how the cost per entry grows from the smallest size to the largest. The
# directories are made once in WORKDIR (outside the repository) and kept for later runs.
# Usage: bench/names.sh [WORKDIR] [SIZE...]
set -euo pipefail
source "$(dirname "$0")/lib.sh"

work=${1:-/tmp/ombrel-bench-names}
shift || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(100000 1000000 3000000)
kinds=(file desc)
mkdir -p "$work"
out=$work/out
[ -d /dev/shm ] && out=/dev/shm/ombrel-bench-names-out

# The inodes and space still to make, checked before making anything: every entry is an
# inode, and a directory of long names takes some 64 bytes an entry.
needed_inodes=0
for size in "${sizes[@]}"; do
    for kind in "${kinds[@]}"; do
        [ -e "$work/$kind-$size.done" ] || needed_inodes=$((needed_inodes + size))
    done
done
if [ "$needed_inodes" -gt 0 ]; then
    free_inodes=$(df -P -i "$work" | awk 'NR == 2 { print $4 }')
    free_kib=$(df -P -k "$work" | awk 'NR == 2 { print $4 }')
    needed_kib=$((needed_inodes / 16 + 1048576))
    df -h "$work" >&2
    df -i "$work" >&2
    if [ "$free_inodes" -lt $((needed_inodes + 1000000)) ] || [ "$free_kib" -lt "$needed_kib" ]; then
        echo "names.sh: $needed_inodes inodes and $needed_kib KiB wanted in $work," \
            "$free_inodes and $free_kib KiB free" >&2
        exit 1
    fi
fi

# Makes the COUNT empty files of KIND in DIR; files there already are kept.
make_names() {  # KIND COUNT DIR
    python3 - "$@" <<'PY'
import os, sys
kind, count, root = sys.argv[1], int(sys.argv[2]), sys.argv[3]
os.makedirs(root, exist_ok=True)
subjects = ["Holiday photo", "Birthday video", "Scan of a receipt", "Garden picture"]
seasons = ["long summer", "cold winter", "early spring", "rainy autumn"]
extensions = ["jpeg", "heic", "mpeg4"]
flags = os.O_WRONLY | os.O_CREAT | os.O_CLOEXEC
for i in range(count):
    if kind == "file":
        name = f"file{i:07d}.dat"
    else:
        name = (f"{subjects[i % 4]} {i:07d} from the {seasons[i // 4 % 4]}"
                f".{extensions[i // 16 % 3]}")
    os.close(os.open(os.path.join(root, name), flags, 0o644))
PY
}

for size in "${sizes[@]}"; do
    for kind in "${kinds[@]}"; do
        dir=$work/$kind-$size
        if [ ! -e "$dir.done" ]; then
            echo "making $size files in $dir ..." >&2
            make_names "$kind" "$size" "$dir"
            touch "$dir.done"
        fi
    done
done

ombrel() { "$bin/ombrel" --modules "$modules" --mount "C=$1" -c "$2"; }
# ls at its fastest: byte order, no locale's collation.
ls_c() { LC_ALL=C ls "$@"; }

declare -A took
ratio() { echo "scale=2; $1 / $2" | bc; }

for kind in "${kinds[@]}"; do
    echo "== $kind: $([ "$kind" = file ] && echo 'file0000000.dat ...' ||
        echo '"Holiday photo 0000000 from the long summer.jpeg" ...'), best of 3 =="
    printf '%10s %9s %9s %6s %9s %9s %6s\n' entries "ls -l" dir ratio "ls -1" "dir -w" ratio
    for size in "${sizes[@]}"; do
        dir=$work/$kind-$size
        took[$kind,$size,ls-l]=$(best_ms 3 "$out" ls_c -l "$dir")
        took[$kind,$size,dir]=$(best_ms 3 "$out" ombrel "$dir" "dir")
        lines=$(wc -l < "$out")
        [ "$lines" -ge "$size" ] || { echo "dir listed $lines lines of $size" >&2; exit 1; }
        took[$kind,$size,ls-1]=$(best_ms 3 "$out" ls_c -1 "$dir")
        took[$kind,$size,dir-w]=$(best_ms 3 "$out" ombrel "$dir" "dir -w")
        printf '%10d %6d ms %6d ms %5.2fx %6d ms %6d ms %5.2fx\n' "$size" \
            "${took[$kind,$size,ls-l]}" "${took[$kind,$size,dir]}" \
            "$(ratio "${took[$kind,$size,dir]}" "${took[$kind,$size,ls-l]}")" \
            "${took[$kind,$size,ls-1]}" "${took[$kind,$size,dir-w]}" \
            "$(ratio "${took[$kind,$size,dir-w]}" "${took[$kind,$size,ls-1]}")"
    done
    if [ ${#sizes[@]} -gt 1 ]; then
        small=${sizes[0]} large=${sizes[-1]}
        # The cost of an entry at the largest size over its cost at the smallest: 1.00
        # is linear.
        printf 'cost per entry, %d entries against %d:' "$large" "$small"
        for command in ls-l dir ls-1 dir-w; do
            printf ' %s %.2fx' "${command/-/ -}" "$(echo "scale=4; \
                ${took[$kind,$large,$command]} * $small / ($large * ${took[$kind,$small,$command]})" |
                bc)"
        done
        echo
    fi
done
rm -f /dev/shm/ombrel-bench-names-out
