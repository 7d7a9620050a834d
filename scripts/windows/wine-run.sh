#!/usr/bin/env bash
# Runs one Windows program of build-windows/ under Wine: ctest's emulator for the Windows suites.
# Wine prefix: WINEPREFIX, or build-windows/wine-prefix when unset.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
export RIDOZI_WINDOWS_BUILD=${RIDOZI_WINDOWS_BUILD:-$(cd "$here/../.." && pwd)/build-windows}
export WINEPREFIX=${WINEPREFIX:-$RIDOZI_WINDOWS_BUILD/wine-prefix}
# shellcheck source=wine-env.sh
. "$here/wine-env.sh"
# The suites' lock folders are Unix paths: a Windows program reaches the Unix root as drive Z:.
if [[ ${RIDOZI_PORT_LOCK_DIR:-} == /* ]]; then
    export RIDOZI_PORT_LOCK_DIR="Z:$RIDOZI_PORT_LOCK_DIR"
fi
# A program may start Wine's own helpers (the desktop process), which outlive it holding its output open:
# ctest would wait for them until its time limit. So the output goes through a file, shown at the end.
output=$(mktemp "${TMPDIR:-/tmp}/ridozi-wine-output.XXXXXX")
show_output() { cat "$output"; rm -f "$output"; }
trap show_output EXIT
status=0
"$wine64" "$@" >"$output" 2>&1 || status=$?
exit "$status"
