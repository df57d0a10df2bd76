#!/usr/bin/env bash
# Starts the ombrel shell, building it, its modules and its manual page first when needed
# (installing missing build dependencies on Debian 12). Without --mount, drive C: is the current
# directory. The compiler's output is shown only when the build fails.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
(
    cd "$here"
    source scripts/setup.sh
    ombrel_setup
    if [ ! -x build/bin/ombrel ] || [ ! -f build/share/man/man1/ombrel.1 ] ||
        [ -n "$(find CMakeLists.txt cmake common commands platform ombkit shell tools doc -newer build/bin/ombrel -print -quit)" ]; then
        echo "ombrel.sh: building ombrel, its nine modules and its manual page in build/ (./test.sh builds the tests)" >&2
        log="$(mktemp)"
        if ! { cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
            cmake --build build -j"$(nproc)" --target ombrel_and_modules; } >"$log" 2>&1; then
            cat "$log" >&2
            rm -f "$log"
            echo "ombrel.sh: the build failed" >&2
            exit 1
        fi
        rm -f "$log"
        touch build/bin/ombrel  # built: newer than every source it was built from
    fi
)
exec "$here/build/bin/ombrel" "$@"
