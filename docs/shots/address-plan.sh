#!/usr/bin/env bash
# Makes docs/address-plan.png from the demo: "Назначение адресов" numbering the line of factory-fresh devices.
# Needs xvfb (scripts/install-deps.sh) and openbox; fonts-noto-color-emoji for the marks.
set -euo pipefail
cd "$(dirname "$0")/../.."

build_dir=${BUILD_DIR:-build-shot}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRIDOZI_BUILD_TESTS=OFF \
    -DRIDOZI_BUILD_SHOTS=ON >/dev/null
cmake --build "$build_dir" -j2 --target address_plan_shot

# Without a window manager the picture has no title bars, so neither title would show.
if ! command -v openbox >/dev/null 2>&1; then
    echo "openbox is missing: apt-get install openbox" >&2
    exit 1
fi
if ! fc-list | grep -qi emoji; then
    echo "No emoji font: the marks will show as boxes (apt-get install fonts-noto-color-emoji)." >&2
fi

xvfb-run -a -s "-screen 0 1280x900x24" \
    sh -c 'openbox >/dev/null 2>&1 & exec "$@"' sh \
    "$build_dir/shots/address_plan_shot" "$build_dir/demo" docs/address-plan.png
