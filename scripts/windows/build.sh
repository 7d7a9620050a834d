#!/usr/bin/env bash
# Builds the program, the simulator's tools and the Qt Test suites for 64-bit Windows into build-windows/,
# with MinGW-w64 and a Qt for MinGW (scripts/windows/qt-prefix.sh says where it comes from).
# Arguments go to cmake --build: scripts/windows/build.sh --target tst_log builds one suite.
set -euo pipefail
cd "$(dirname "$0")/../.."

./scripts/windows/install-deps.sh
qt_prefix=$(./scripts/windows/qt-prefix.sh)

build_dir=build-windows
nice cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$qt_prefix/lib/cmake/Qt6/qt.toolchain.cmake" \
    -DQT_CHAINLOAD_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_CROSSCOMPILING_EMULATOR="$PWD/scripts/windows/wine-run.sh" >/dev/null
nice cmake --build "$build_dir" -j2 "$@"
