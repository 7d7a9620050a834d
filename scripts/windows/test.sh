#!/usr/bin/env bash
# Builds for Windows (scripts/windows/build.sh), runs every Qt Test suite under Wine in a throwaway Wine
# prefix, then builds the installer, installs it silently into that prefix and starts the installed program.
# Arguments go to ctest: scripts/windows/test.sh -R tst_log runs one suite (and still checks the installer).
set -euo pipefail
cd "$(dirname "$0")/../.."

./scripts/windows/build.sh
build_dir=$PWD/build-windows

prefix_dir=$(mktemp -d "${TMPDIR:-/tmp}/ridozi-wine.XXXXXX")
export WINEPREFIX=$prefix_dir/prefix RIDOZI_WINDOWS_BUILD=$build_dir
# shellcheck source=wine-env.sh
. ./scripts/windows/wine-env.sh
cleanup() {
    "$wineserver" -k 2>/dev/null || true
    rm -rf "$prefix_dir"
}
trap cleanup EXIT
# The prefix is made once, without a display: the suites draw offscreen.
"$wine64" wineboot --init >/dev/null 2>&1
"$wineserver" -w
# One server for all the suites, and Wine's own services started here, apart from ctest's pipes: started by a
# suite, they would outlive it holding its output open, and ctest would wait for it until the time limit.
"$wineserver" -p >/dev/null 2>&1
"$wine64" wineboot </dev/null >/dev/null 2>&1

status=0
(cd "$build_dir" && ctest --output-on-failure --timeout 300 -j2 "$@") || status=$?

./scripts/windows/check-installer.sh || status=$?
exit "$status"
