#!/usr/bin/env bash
# Builds the Debian package from the build tree and inspects it without installing it:
# its files and their owner, its control fields and dependencies, no maintainer
# scripts, the RUNPATHs, and what the packaged ombrel finds when run from the tree that
# `dpkg-deb -x` unpacks into a temporary root: its own libraries, its own modules, a
# manual page that renders without warnings and the bash completion.
# Usage: package_check.sh BUILD_DIR COMMAND... (the command words the build made)
set -uo pipefail
build=$(realpath "$1")
shift
commands=("$@")
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
finish() {
    if [ "$failures" -gt 0 ]; then
        echo "$failures failure(s)"
        exit 1
    fi
    echo "the Debian package holds ombrel, its libraries, modules, page and completion"
    exit 0
}

work=$(mktemp -d /tmp/ombrel-package-XXXXXX)
trap 'rm -rf "$work"' EXIT
if ! cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log"
    fail "cpack could not build the package"
    finish
fi
debs=("$work"/out/*.deb)
if [ "${#debs[@]}" -ne 1 ] || [ ! -f "${debs[0]}" ]; then
    fail "cpack made ${#debs[@]} packages: ${debs[*]}"
    finish
fi
deb=${debs[0]}

# The files, exactly, and every entry owned by root.
expected=(./usr/bin/ombrel ./usr/lib/ombrel/libombkit.so ./usr/lib/ombrel/libombplat.so
    ./usr/share/bash-completion/completions/ombrel ./usr/share/man/man1/ombrel.1.gz)
for command in "${commands[@]}"; do expected+=("./usr/lib/ombrel/modules/$command.so"); done
listing=$(dpkg-deb --contents "$deb")
got_files=$(awk '$1 !~ /^d/ { print $6 }' <<<"$listing" | LC_ALL=C sort)
expected_files=$(printf '%s\n' "${expected[@]}" | LC_ALL=C sort)
[ "$got_files" = "$expected_files" ] ||
    fail "the package holds:"$'\n'"$got_files"$'\n'"expected:"$'\n'"$expected_files"
not_root=$(awk '$2 != "root/root"' <<<"$listing")
[ -z "$not_root" ] || fail "entries not owned by root: $not_root"
mkdir -p "$work/control"
dpkg-deb --control "$deb" "$work/control"
scripts=$(find "$work/control" -type f ! -name control ! -name md5sums -printf '%f ')
[ -z "$scripts" ] || fail "the package has maintainer scripts: $scripts"

# Control fields; the dependencies are those of the libraries ombrel links, found by
# dpkg-shlibdeps, and nothing for the two libraries of its own.
field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = ombrel ] || fail "Package is '$(field Package)'"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] ||
    fail "Architecture is '$(field Architecture)'"
depends=$(field Depends)
for library_package in libc6 libedit2 libstdc++6; do
    grep -qE "(^|, )${library_package//+/\\+}( |,|$)" <<<"$depends" ||
        fail "Depends lacks $library_package: $depends"
done
grep -q omb <<<"$depends" && fail "Depends names our own libraries: $depends"

# Unpacked into a temporary root, as dpkg would lay it out under /.
root=$work/root
dpkg-deb --extract "$deb" "$root"
runpath() { readelf -d "$1" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p'; }
[ "$(runpath "$root/usr/bin/ombrel")" = '$ORIGIN/../lib/ombrel' ] ||
    fail "RUNPATH of ombrel is '$(runpath "$root/usr/bin/ombrel")'"
for library in "$root"/usr/lib/ombrel/*.so; do
    [ "$(runpath "$library")" = '$ORIGIN' ] || fail "RUNPATH of $library is '$(runpath "$library")'"
done
for command in "${commands[@]}"; do
    module=$root/usr/lib/ombrel/modules/$command.so
    [ "$(runpath "$module")" = '$ORIGIN/..' ] || fail "RUNPATH of $module is '$(runpath "$module")'"
done
rpaths=$(find "$root" -type f \( -name '*.so' -o -path '*/bin/ombrel' \) -exec readelf -d {} + |
    grep -E '\((RPATH|RUNPATH)\)' | grep -v '\[\$ORIGIN')
[ -z "$rpaths" ] || fail "a search path outside the package: $rpaths"

# The packaged ombrel, run from elsewhere, loads the packaged libraries...
cd "$work" || exit 1
unset LD_LIBRARY_PATH
loaded=$(LD_TRACE_LOADED_OBJECTS=1 "$root/usr/bin/ombrel" | awk '$1 ~ /^libomb/ { print $1, $3 }')
for library in libombkit.so libombplat.so; do
    path=$(awk -v name="$library" '$1 == name { print $2 }' <<<"$loaded")
    [ "$(realpath -m "$path")" = "$root/usr/lib/ombrel/$library" ] ||
        fail "the packaged ombrel loads $library from '$path'"
done
# ...and finds the packaged modules by itself: all of them, and no other.
expected_commands=$(printf '%s\n' "${commands[@]}" | LC_ALL=C sort)
listed=$("$root/usr/bin/ombrel" --list-modules | cut -f1)
[ "$listed" = "$expected_commands" ] || fail "the packaged ombrel lists [$listed]"
mv "$root/usr/lib/ombrel/modules/${commands[0]}.so" "$work/"
listed=$("$root/usr/bin/ombrel" --list-modules | cut -f1)
expected_rest=$(grep -vxF "${commands[0]}" <<<"$expected_commands")
[ "$listed" = "$expected_rest" ] ||
    fail "with ${commands[0]}.so taken out of the package tree, ombrel lists [$listed]"
mv "$work/${commands[0]}.so" "$root/usr/lib/ombrel/modules/"
[ "$("$root/usr/bin/ombrel" -c type -c lc)" = $'usage: type file(s)\nusage: lc filename(s)' ] ||
    fail "the packaged modules do not run"

# The page renders without a warning, and the completion registers itself.
page=$root/usr/share/man/man1/ombrel.1.gz
gzip --test "$page" || fail "the page is not gzip data"
rendered=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>"$work/man.err") ||
    fail "man -l failed on the packaged page"
[ -s "$work/man.err" ] && fail "man -l warned: $(cat "$work/man.err")"
grep -q '^NAME' <<<"$rendered" || fail "the packaged page has no NAME section"
registered=$(bash -c 'source "$1" && complete -p ombrel' _ \
    "$root/usr/share/bash-completion/completions/ombrel")
[ "$registered" = "complete -F _ombrel ombrel" ] ||
    fail "the packaged completion registers [$registered]"

finish
