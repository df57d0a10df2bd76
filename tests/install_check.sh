#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks that the installed ombrel finds
# its libraries and its modules without any option.
set -euo pipefail
build=$1
prefix=$(mktemp -d /tmp/ombrel-install-XXXXXX)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
cd "$prefix"
got=$("$prefix/bin/ombrel" -c type -c 'lc')
expected=$'usage: type file(s)\nusage: lc filename(s)'
if [ "$got" != "$expected" ]; then
    echo "installed ombrel printed:"; echo "$got"; echo "expected:"; echo "$expected"
    exit 1
fi
modules=$("$prefix/bin/ombrel" --list-modules | cut -f1 | tr '\n' ' ')
if [ "$modules" != "comp copy del dir grep lc mv type whereis " ]; then
    echo "installed modules: $modules"
    exit 1
fi
echo "installed ombrel runs its modules"
