#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks that the installed ombrel finds
# its libraries and its modules without any option.
# Usage: install_check.sh BUILD_DIR COMMAND... (the command words the build made)
set -euo pipefail
build=$1
shift
expected_modules=$(printf '%s\n' "$@" | LC_ALL=C sort | tr '\n' ' ')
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
if [ -z "$expected_modules" ] || [ "$modules" != "$expected_modules" ]; then
    echo "installed modules: $modules"; echo "built: $expected_modules"
    exit 1
fi
echo "installed ombrel runs its modules"
