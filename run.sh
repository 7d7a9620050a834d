#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program on the simulated device bus.
set -euo pipefail
cd "$(dirname "$0")"

./scripts/install-deps.sh

build_dir=build
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRIDOZI_BUILD_TESTS=OFF >/dev/null
cmake --build "$build_dir" -j2 --target demo

demo="$build_dir/demo/ridozi-modbus-tool"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display found: starting the program on a virtual X display (xvfb-run)."
    exec xvfb-run -a "$demo" "$@"
fi
exec "$demo" "$@"
