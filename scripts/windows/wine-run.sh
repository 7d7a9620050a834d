#!/usr/bin/env bash
# Runs one Windows program of build-windows/ under Wine: ctest's emulator for the Windows suites.
# Wine prefix: WINEPREFIX, or build-windows/wine-prefix when unset.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
export RIDOZI_WINDOWS_BUILD=${RIDOZI_WINDOWS_BUILD:-$(cd "$here/../.." && pwd)/build-windows}
export WINEPREFIX=${WINEPREFIX:-$RIDOZI_WINDOWS_BUILD/wine-prefix}
# shellcheck source=wine-env.sh
. "$here/wine-env.sh"
exec "$wine64" "$@"
