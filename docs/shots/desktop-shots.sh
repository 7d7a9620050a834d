#!/usr/bin/env bash
# Makes docs/file-dialog.png, docs/verdict.png and docs/port-access.png from the demo.
# Needs xvfb (scripts/install-deps.sh) and openbox; fonts-noto-color-emoji for the marks.
set -euo pipefail
cd "$(dirname "$0")/../.."

build_dir=${BUILD_DIR:-build-shot}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRIDOZI_BUILD_TESTS=OFF \
    -DRIDOZI_BUILD_SHOTS=ON >/dev/null
cmake --build "$build_dir" -j2 --target desktop_shots

if ! command -v openbox >/dev/null 2>&1; then
    echo "openbox is missing: apt-get install openbox" >&2
    exit 1
fi
xvfb-run -a -s "-screen 0 1280x900x24" \
    sh -c 'openbox >/dev/null 2>&1 & exec "$@"' sh \
    "$build_dir/shots/desktop_shots" "$build_dir/demo" docs
