# Shared by the benchmark scripts (sourced, not run): installs what is missing, builds
# the Release tree they time, and sets $bin and $modules.
cd "$(dirname "${BASH_SOURCE[0]}")/.."
source scripts/setup.sh
ombrel_setup
command -v bc >/dev/null || {
    [ "$(id -u)" -eq 0 ] && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq bc >/dev/null
}
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DOMBREL_TESTS=OFF >/dev/null
cmake --build build-bench -j"$(nproc)" >/dev/null
bin=$PWD/build-bench/bin
modules=$PWD/build-bench/lib/ombrel/modules

# The milliseconds of one run of COMMAND, its output to the file OUT. The last run's
# output is removed first: freeing its pages is no part of this run.
once_ms() {  # OUT COMMAND...
    local out=$1 start end
    shift
    rm -f "$out"
    start=$(date +%s%N)
    "$@" > "$out"
    end=$(date +%s%N)
    echo $(( (end - start) / 1000000 ))
}

# The fastest of RUNS runs of COMMAND, in milliseconds, its output to the file OUT: on a
# shared machine the fastest run is the one least disturbed.
best_ms() {  # RUNS OUT COMMAND...
    local runs=$1 out=$2 best= took
    shift 2
    for _ in $(seq "$runs"); do
        took=$(once_ms "$out" "$@")
        if [ -z "$best" ] || [ "$took" -lt "$best" ]; then best=$took; fi
    done
    echo "$best"
}
