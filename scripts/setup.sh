#!/usr/bin/env bash
# Installs what building and testing need on Debian 12, when it is missing.
# Sourced by test.sh and ombrel.sh; does nothing when everything is there.
set -euo pipefail

ombrel_packages=(g++ cmake make pkg-config libgtest-dev libgmock-dev nlohmann-json3-dev libedit-dev
    scdoc man-db groff-base dpkg-dev file clang libclang-rt-dev python3)

ombrel_missing_packages() {
    local missing=()
    for package in "${ombrel_packages[@]}"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
            missing+=("$package")
    done
    echo "${missing[@]:-}"
}

ombrel_setup() {
    local missing
    missing=$(ombrel_missing_packages)
    [ -z "$missing" ] && return 0
    echo "Installing: $missing" >&2
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $missing
}
