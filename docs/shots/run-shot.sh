#!/usr/bin/env bash
# Builds a picture program and runs it on the staged demo under a virtual X display with title bars:
#   docs/shots/run-shot.sh TARGET OUTPUT   (OUTPUT: a PNG file, or a folder for desktop_shots)
# Needs xvfb (scripts/install-deps.sh) and openbox; fonts-noto-color-emoji for the marks.
set -euo pipefail
cd "$(dirname "$0")/../.."

target=$1
output=$2
build_dir=${BUILD_DIR:-build-shot}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRIDOZI_BUILD_TESTS=OFF \
    -DRIDOZI_BUILD_SHOTS=ON >/dev/null
cmake --build "$build_dir" -j2 --target "$target"

# Without a window manager the picture has no title bars.
if ! command -v openbox >/dev/null 2>&1; then
    echo "openbox is missing: apt-get install openbox" >&2
    exit 1
fi
if ! fc-list | grep -qi emoji; then
    echo "No emoji font: the marks will show as boxes (apt-get install fonts-noto-color-emoji)." >&2
fi

xvfb-run -a -s "-screen 0 1280x900x24" \
    sh -c 'openbox >/dev/null 2>&1 & exec "$@"' sh \
    "$build_dir/shots/$target" "$build_dir/demo" "$output"
