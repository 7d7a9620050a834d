#!/usr/bin/env bash
# The slow path: cross-builds Qt 6.4.2 (qtbase with Core, Gui, Widgets, Test and the windows, offscreen
# and minimal platforms; then qtserialport) for x86_64 Windows, with Debian's Qt 6.4.2 as host tools.
# Every stage is skipped when its result is there; heavy steps run niced with 2 jobs.
#   QT_MINGW_WORK     work folder (default ~/.cache/ridozi-modbus-tool/qt-build)
#   QT_MINGW_PREFIX   where Qt is installed (default ~/.cache/ridozi-modbus-tool/qt6.4.2-mingw-w64-x86_64)
#   QTSERIALPORT_GIT  a git copy of Qt's qtserialport repository, used for tag v6.4.2 when
#                     `apt-get source qt6-serialport` cannot download its tarballs
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)

cache=${XDG_CACHE_HOME:-$HOME/.cache}/ridozi-modbus-tool
work=${QT_MINGW_WORK:-$cache/qt-build}
prefix=${QT_MINGW_PREFIX:-$cache/qt6.4.2-mingw-w64-x86_64}
src=$work/src
logs=$work/logs
jobs=2
quiet=(nice -n 19)
qtbase_version=6.4.2+dfsg-10
qtserialport_version=6.4.2-2

"$here/install-deps.sh"
"$repo/scripts/install-deps.sh" qt6-base-dev-tools dpkg-dev git
mkdir -p "$src" "$logs"
say() { printf '== %s\n' "$*"; }

qtbase_src=$src/qt6-base-6.4.2+dfsg
qtserialport_src=$src/qt6-serialport-6.4.2
cd "$src"
if [ ! -f "$qtbase_src/CMakeLists.txt" ]; then
    say "qtbase sources"
    if ! "${quiet[@]}" apt-get source --download-only "qt6-base=$qtbase_version"; then
        echo "apt-get source qt6-base failed: it needs a deb-src entry for the same suite in /etc/apt/sources.list*" >&2
        exit 1
    fi
    "${quiet[@]}" dpkg-source -x "qt6-base_$qtbase_version.dsc" "$qtbase_src"
fi
# With direct2d off the windows plugin still refers to a font database that QtGui then leaves out.
if ! grep -q 'QT_CONFIG(directwrite3) && QT_CONFIG(direct2d)' \
        "$qtbase_src/src/plugins/platforms/windows/qwindowsintegration.cpp"; then
    patch -d "$qtbase_src" -p1 <"$here/qtbase-6.4.2-no-direct2d.patch"
fi
if [ ! -f "$qtserialport_src/CMakeLists.txt" ]; then
    say "qtserialport sources"
    if "${quiet[@]}" apt-get source --download-only "qt6-serialport=$qtserialport_version"; then
        "${quiet[@]}" dpkg-source -x "qt6-serialport_$qtserialport_version.dsc" "$qtserialport_src"
    elif [ -n "${QTSERIALPORT_GIT:-}" ]; then
        mkdir -p "$qtserialport_src"
        git --git-dir="$QTSERIALPORT_GIT" archive v6.4.2 | tar -x -C "$qtserialport_src"
    else
        echo "qtserialport's sources cannot be downloaded: set QTSERIALPORT_GIT to a git copy of Qt's qtserialport repository (tag v6.4.2)" >&2
        exit 1
    fi
fi

qtbase_build=$work/build-qtbase
qtbase_options=(
    -G Ninja
    -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-w64-x86_64.cmake"
    -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_INSTALL_PREFIX="$prefix"
    -DQT_HOST_PATH=/usr
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
    -DBUILD_SHARED_LIBS=ON
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF
    -DQT_BUILD_TOOLS_WHEN_CROSSCOMPILING=OFF
    -DFEATURE_pkg_config=OFF
    -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_dbus=OFF -DFEATURE_xml=OFF
    -DFEATURE_concurrent=OFF -DFEATURE_printsupport=OFF
    -DINPUT_opengl=no -DFEATURE_opengl=OFF -DFEATURE_vulkan=OFF -DFEATURE_direct2d=OFF
    # Debian's +dfsg sources lack the tablet headers the windows plugin needs for tablet input.
    -DFEATURE_tabletevent=OFF
    -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_doubleconversion=OFF
    -DFEATURE_system_freetype=OFF -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_png=OFF
    -DFEATURE_system_textmarkdownreader=OFF
    -DFEATURE_icu=OFF -DFEATURE_zstd=OFF -DFEATURE_jpeg=OFF
)
if [ ! -f "$qtbase_build/build.ninja" ]; then
    say "configuring qtbase"
    "${quiet[@]}" cmake -S "$qtbase_src" -B "$qtbase_build" "${qtbase_options[@]}" >"$logs/qtbase-configure.log" 2>&1 \
        || { tail -40 "$logs/qtbase-configure.log"; exit 1; }
fi
if [ ! -f "$qtbase_build/.installed" ]; then
    say "building qtbase (log: $logs/qtbase-build.log)"
    "${quiet[@]}" cmake --build "$qtbase_build" -j$jobs >"$logs/qtbase-build.log" 2>&1 \
        || { tail -40 "$logs/qtbase-build.log"; exit 1; }
    "${quiet[@]}" cmake --install "$qtbase_build" --strip >"$logs/qtbase-install.log" 2>&1
    touch "$qtbase_build/.installed"
fi

qtserialport_build=$work/build-qtserialport
if [ ! -f "$qtserialport_build/.installed" ]; then
    say "building qtserialport"
    "${quiet[@]}" cmake -S "$qtserialport_src" -B "$qtserialport_build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$prefix/lib/cmake/Qt6/qt.toolchain.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF >"$logs/qtserialport-configure.log" 2>&1 \
        || { tail -40 "$logs/qtserialport-configure.log"; exit 1; }
    "${quiet[@]}" cmake --build "$qtserialport_build" -j$jobs >"$logs/qtserialport-build.log" 2>&1 \
        || { tail -40 "$logs/qtserialport-build.log"; exit 1; }
    "${quiet[@]}" cmake --install "$qtserialport_build" --strip >"$logs/qtserialport-install.log" 2>&1
    touch "$qtserialport_build/.installed"
fi
