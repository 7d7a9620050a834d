#!/usr/bin/env bash
# Makes docs/windows.png: the Windows program under Wine with its windows platform on a virtual display,
# after a search of the demo bus with the simulator's .exe tools. It runs in a Wine desktop of its own, which
# draws the title bar as Windows does (no window manager is needed).
set -euo pipefail
cd "$(dirname "$0")/../.."

./scripts/windows/build.sh >/dev/null
cmake -S . -B build-windows -DRIDOZI_BUILD_SHOTS=ON >/dev/null
nice cmake --build build-windows -j2 --target windows_search_shot

prefix_dir=$(mktemp -d "${TMPDIR:-/tmp}/ridozi-wine.XXXXXX")
export WINEPREFIX=$prefix_dir/prefix RIDOZI_WINDOWS_BUILD=$PWD/build-windows QT_QPA_PLATFORM=windows
# shellcheck source=wine-env.sh
. ./scripts/windows/wine-env.sh
trap '"$wineserver" -k 2>/dev/null || true; rm -rf "$prefix_dir"' EXIT
"$wine64" wineboot --init >/dev/null 2>&1
"$wineserver" -w
# Wine draws the title bar's buttons with its Marlett font, which it does not find in Debian's fonts-wine
# folder; the prefix's own Fonts folder it reads. Marlett alone: Wine's Tahoma draws "ы" as "ь" and a gap.
cp /usr/share/wine/fonts/marlett.ttf "$WINEPREFIX/drive_c/windows/Fonts/"
xvfb-run -a -s "-screen 0 1400x1000x24" "$wine64" explorer /desktop=ridozi,1280x900 \
    build-windows/shots/windows_search_shot.exe build-windows/demo docs/windows.png
"$wineserver" -w
echo "docs/windows.png written"
