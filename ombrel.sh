#!/usr/bin/env bash
# Starts the ombrel shell, building it first when needed (installing missing build
# dependencies on Debian 12). Without --mount, drive C: is the current directory.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
(
    cd "$here"
    source scripts/setup.sh
    ombrel_setup
    if [ ! -x build/bin/ombrel ] || [ -n "$(find common commands platform ombkit shell tools -newer build/bin/ombrel -print -quit)" ]; then
        cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
        cmake --build build -j"$(nproc)" --target ombrel all >&2
    fi
)
exec "$here/build/bin/ombrel" "$@"
