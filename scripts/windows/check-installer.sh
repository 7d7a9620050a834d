#!/usr/bin/env bash
# Makes the NSIS installer in build-windows/, installs it silently into the Wine prefix (WINEPREFIX, made by
# scripts/windows/test.sh) and starts the installed program on a virtual display with its own windows
# platform plugin: it must reach its main window. Fails on a missing DLL or platform plugin.
set -euo pipefail
cd "$(dirname "$0")/../.."
build_dir=$PWD/build-windows
export RIDOZI_WINDOWS_BUILD=$build_dir
: "${WINEPREFIX:?set WINEPREFIX to a Wine prefix of its own}"
# shellcheck source=wine-env.sh
. ./scripts/windows/wine-env.sh
# The installed program must find everything in its own folder.
unset WINEPATH

installer=$build_dir/ridozi-modbus-tool-1.0.0-win64.exe
rm -f "$installer"
(cd "$build_dir" && nice cpack -G NSIS >/dev/null)
[ -f "$installer" ] || { echo "FAIL: cpack made no $installer" >&2; exit 1; }

# Programs left over from suites that timed out would keep wineserver -w waiting for ever.
"$wineserver" -k 2>/dev/null || true
# Where users get it: the default folder under Program Files.
install_dir='C:\Program Files\RIDOZI Modbus Tool'
"$wine64" "$installer" /S
"$wineserver" -w
unix_dir="$WINEPREFIX/drive_c/Program Files/RIDOZI Modbus Tool"
for file in ridozi-modbus-tool.exe ridozi-modbus-cli.exe Qt6Core.dll Qt6Widgets.dll libstdc++-6.dll platforms/qwindows.dll \
        styles/qwindowsvistastyle.dll translations/qtbase_ru.qm fonts/Symbola_hint.ttf utils/windows/README.txt \
        Uninstall.exe; do
    [ -f "$unix_dir/$file" ] || { echo "FAIL: the installation lacks $file" >&2; exit 1; }
done
start_menu=$(find "$WINEPREFIX/drive_c" -ipath '*start menu*' -name 'RIDOZI Modbus Tool.lnk' | head -n 1)
[ -n "$start_menu" ] || { echo "FAIL: no Start-menu entry" >&2; exit 1; }

# The console program runs from the installed folder alone, without a display, and answers in exit codes.
cli_output=$(mktemp)
cli_status=0
env -u DISPLAY -u WAYLAND_DISPLAY "$wine64" "$install_dir\\ridozi-modbus-cli.exe" --help >"$cli_output" 2>/dev/null || cli_status=$?
if [ "$cli_status" -ne 0 ] || ! grep -q "Коды завершения" "$cli_output"; then
    echo "FAIL: the installed console program did not print its help (exit code $cli_status)" >&2
    sed 's/^/    /' "$cli_output" | tail -20 >&2
    rm -f "$cli_output"
    exit 1
fi
cli_status=0
"$wine64" "$install_dir\\ridozi-modbus-cli.exe" scan --port COM9 >/dev/null 2>&1 || cli_status=$?
rm -f "$cli_output"
[ "$cli_status" -eq 2 ] || { echo "FAIL: wrong usage of the console program ended with $cli_status, not 2" >&2; exit 1; }
"$wineserver" -w

# The windows platform, as users get it, on a virtual display; Wine's server restarts with that display.
"$wineserver" -k 2>/dev/null || true
output=$(mktemp)
status=0
WINEQT_QPA_PLATFORM=windows timeout 120 xvfb-run -a -s "-screen 0 1280x900x24" bash -c '
    "$1" "$2" >"$3" 2>&1 &
    program=$!
    for _ in $(seq 60); do
        if xwininfo -root -tree | grep -q "\"RIDOZI Modbus Tool\""; then
            "$4" -k
            exit 0
        fi
        if ! kill -0 "$program" 2>/dev/null; then
            wait "$program" && code=0 || code=$?
            exit "$((code == 0 ? 100 : code))"
        fi
        sleep 1
    done
    "$4" -k
    exit 101' bash "$wine64" "$install_dir\\ridozi-modbus-tool.exe" "$output" "$wineserver" || status=$?
"$wineserver" -w
if [ "$status" -ne 0 ]; then
    case $status in
        53) echo "FAIL: the installed program lacks a DLL (Windows exit code 0xC0000135)" >&2 ;;
        100) echo "FAIL: the installed program ended before showing its window" >&2 ;;
        101) echo "FAIL: no main window within 60 seconds" >&2 ;;
        *) echo "FAIL: the installed program ended with exit code $status" >&2 ;;
    esac
    grep -i "platform plugin" "$output" >&2 && echo "FAIL: the windows platform plugin did not load" >&2
    sed 's/^/    /' "$output" | tail -20 >&2
    rm -f "$output"
    exit 1
fi
rm -f "$output"
echo "Installer: $(basename "$installer") installed silently; the installed console program answered; the installed program showed its main window."
