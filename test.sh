#!/usr/bin/env bash
# Installs what is missing, builds the tests with sanitizers and runs every test.
set -euo pipefail
cd "$(dirname "$0")"

./scripts/install-deps.sh

build_dir=build-asan
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DRIDOZI_SANITIZE=ON >/dev/null
cmake --build "$build_dir" -j2

cd "$build_dir"
ctest --output-on-failure --timeout 300 "$@"
