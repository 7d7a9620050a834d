#!/usr/bin/env bash
# Prints the folder of a Qt for MinGW prefix: from RIDOZI_QT_MINGW (a prefix or a .tar.xz of one), from the
# cache, or built from Qt's sources (the slow path). With --no-build it prints nothing when only the slow
# path is left, and says so on standard error.
set -euo pipefail
cd "$(dirname "$0")/../.."

cache=${XDG_CACHE_HOME:-$HOME/.cache}/ridozi-modbus-tool
is_prefix() { [ -f "$1/lib/cmake/Qt6/qt.toolchain.cmake" ] && [ -d "$1/lib/cmake/Qt6SerialPort" ]; }

if [ -n "${RIDOZI_QT_MINGW:-}" ]; then
    source_path=$RIDOZI_QT_MINGW
    if [ -d "$source_path" ]; then
        is_prefix "$source_path" || { echo "RIDOZI_QT_MINGW=$source_path holds no Qt for MinGW with SerialPort" >&2; exit 1; }
        (cd "$source_path" && pwd)
        exit 0
    fi
    [ -f "$source_path" ] || { echo "RIDOZI_QT_MINGW=$source_path is neither a folder nor a file" >&2; exit 1; }
    # One unpacked copy per archive name; unpacked beside and moved, so a cut-off unpack never counts.
    target="$cache/$(basename "$source_path" .tar.xz)"
    if ! is_prefix "$target"; then
        echo "Unpacking $source_path into $target" >&2
        rm -rf "$target" "$target.partial"
        mkdir -p "$target.partial"
        tar -xJf "$source_path" -C "$target.partial" --strip-components=1
        mv "$target.partial" "$target"
        is_prefix "$target" || { echo "$source_path holds no Qt for MinGW with SerialPort" >&2; exit 1; }
    fi
    echo "$target"
    exit 0
fi

for candidate in "$cache"/qt6*-mingw*; do
    if [ -d "$candidate" ] && is_prefix "$candidate"; then
        echo "$candidate"
        exit 0
    fi
done

if [ "${1:-}" = "--no-build" ]; then
    echo "No Qt for MinGW: set RIDOZI_QT_MINGW to a prefix or its .tar.xz, or fill $cache (scripts/windows/build-qt.sh)" >&2
    exit 0
fi
echo "No Qt for MinGW in RIDOZI_QT_MINGW or $cache: building Qt 6.4.2 from its sources (about an hour on 2 cores)." >&2
QT_MINGW_WORK="$cache/qt-build" QT_MINGW_PREFIX="$cache/qt6.4.2-mingw-w64-x86_64" ./scripts/windows/build-qt.sh >&2
echo "$cache/qt6.4.2-mingw-w64-x86_64"
