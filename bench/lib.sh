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
