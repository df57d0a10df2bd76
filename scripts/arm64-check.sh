#!/usr/bin/env bash
# Cross-builds everything for 64-bit Arm (aarch64) with Debian's g++-aarch64-linux-gnu and
# runs the unit and end-to-end suites under qemu-user: the text routines' plain path
# (no SSE2) and everything else on a second processor. Installs what is missing first
# (Debian 12, as root or through sudo: the arm64 architecture for multiarch, the cross
# compiler, qemu-user and the arm64 -dev packages the build links). Build tree:
# build-arm64. Extra arguments go to ctest (e.g. -R 'Grep' to run some tests only).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
ombrel_setup

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
# The arm64 twins of what the native build links (scripts/setup.sh), and the tools.
# libc6 and libstdc++6 for arm64 are what qemu-aarch64 loads the Arm programs with.
arm64_packages=(g++-aarch64-linux-gnu qemu-user libgtest-dev:arm64 libgmock-dev:arm64
    libedit-dev:arm64 libc6:arm64 libstdc++6:arm64)
missing=()
for package in "${arm64_packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
        missing+=("$package")
done
if [ "${#missing[@]}" -gt 0 ]; then
    echo "Installing: ${missing[*]}" >&2
    dpkg --print-foreign-architectures | grep -qx arm64 || $sudo dpkg --add-architecture arm64
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
        "${missing[@]}"
fi

# Tests that cannot work under qemu-user, with the reason. GoogleTest patterns: left out
# of ctest's run of each test and of the reruns with read-ahead and write-behind forced.
#
# qemu-user 7.2 has no openat2 (ENOSYS), and without it the layer follows no symbolic
# link at all (platform/dos/core.cpp), so every test that reads, moves, deletes or walks
# through a link finds the link refused:
links='DosFiles.RenameMovesALinkSoThatItStillReachesItsTarget:DosPaths.Symlinks*'
links+=':DosPaths.OnlyRealDirectoriesBecomeCurrent:DosFind.DosAttribValuesOfAnyLengthAreRead'
links+=':DosWalk.LinksAreToldFromWhatTheyLeadTo:DosWalk.IdentitiesNameDirectoriesHoweverTheyAreReached'
links+=':Del.*Link*:WhereisLinks.*:WhereisInProcess.ARootSetThatCannotGrowLeavesNoMatchOut'
links+=':Rows/MvLinkRows.*:Mv.EachMatchOnceWhileTheDestinationFillsUp'
links+=':Copy.AFullDiskThroughASecondNameLeavesNothingOfTheCopy'
links+=':DelInProcess.AFileOpenInAnotherProcessStaysAndAHardLinkGoesAlone'
links+=':DosWalkListingAhead.ASubdirectoryChangedSinceItsListingIsListedAfresh'
# qemu-user 7.2 aborts, on an assertion of its own, in a forked child that starts a
# thread while the parent's threads run:
forks='DosFiles.AForkedChildDeletesAndFinishesWhileTheParentsClosesWait'
# Under qemu-user the prompt's editor never shows the ^C of a Ctrl-C typed on its
# terminal: the SIGINT does not reach it while it waits for a key.
terminal='Interactive.CtrlCAtThePromptDropsTheLineAndPromptsAgain'
left_out="$links:$forks:$terminal"

jobs=$(nproc)
cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOMBREL_BENCH=OFF \
    -DOMBREL_TESTS_LEFT_OUT="$left_out" >/dev/null
cmake --build build-arm64 -j"$jobs"

# No binfmt_misc is needed: the build runs its Arm programs through the toolchain's
# emulator, and the end-to-end tests start ombrel through this launcher
# (tests/e2e/harness.h).
OMBREL_TEST_LAUNCHER=$(command -v qemu-aarch64)
export OMBREL_TEST_LAUNCHER

# Not part of the two suites: checks of the install, the manual page, the completion and
# the Debian package, scripts that run the built ombrel as a program of this machine.
# What they check does not depend on the processor; the native run (./test.sh) has them.
not_suites='InstalledOmbrelFindsItsModules|ManualPageCoversTheHost|BashCompletionOfTheOptions|DebianPackage'
# The GoogleTest patterns as one regular expression of ctest's test names.
left_out_regex=$(sed -e 's/[.]/[.]/g' -e 's/[*]/.*/g' -e 's/:/|/g' <<<"$left_out")
ctest --test-dir build-arm64 --output-on-failure -j"$jobs" --timeout 600 \
    -E "^(${not_suites})$|^(${left_out_regex})( .*)?$" "$@"
