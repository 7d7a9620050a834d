#!/usr/bin/env bash
# Installs what building, running and testing need, and only what is missing (Debian or Ubuntu).
# Prints nothing when everything is there. Arguments name more packages (the Windows build's).
set -euo pipefail

# Real package names only: dpkg never reports a virtual one (a name another package provides) as
# installed, so it would be "missing" on every run.
packages=(
    g++ cmake ninja-build pkg-config
    qt6-base-dev qt6-serialport-dev qt6-qpa-plugins libgl-dev
    curl xvfb xauth
    # Qt's own dialog texts in Russian; the colour emoji font for the window's marks in the demo.
    qt6-translations-l10n fonts-noto-color-emoji
    clang libclang-rt-14-dev
    dpkg-dev desktop-file-utils appstream libx11-dev
    # The fleet demo's rollout engine (./run.sh --fleet).
    ansible-core
    "$@"
)

missing_packages() {
    local installed
    # Unknown names only print an error, which the comparison below already counts as missing.
    installed=$(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null \
        | awk '$2 == "install" && $3 == "ok" && $4 == "installed" { print $1 }' || true)
    local package
    for package in "${packages[@]}"; do
        grep -qxF -- "$package" <<<"$installed" || echo "$package"
    done
}

mapfile -t missing < <(missing_packages)
if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
        echo "Missing packages: ${missing[*]}; install them as root: apt-get install ${missing[*]}" >&2
        exit 1
    fi
    # May ask for a password: an interactive user can answer it.
    sudo_cmd=(sudo)
fi

echo "Installing: ${missing[*]}"
"${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"

mapfile -t still_missing < <(missing_packages)
if [ ${#still_missing[@]} -ne 0 ]; then
    echo "Still not installed after apt-get install: ${still_missing[*]}" >&2
    exit 1
fi
