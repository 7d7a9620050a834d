#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program on the simulated device bus and its firmware server.
set -euo pipefail
cd "$(dirname "$0")"

# ./run.sh --fleet: the console program rolled out over three simulated gateways with Ansible, instead of the window.
fleet=false
if [ "${1:-}" = --fleet ]; then
    fleet=true
    shift
fi

./scripts/install-deps.sh

# The demo's firmware server listens on this loopback port; the demo build has its address compiled in.
port=${RIDOZI_DEMO_FIRMWARE_PORT:-18080}
# A folder of its own: the plain build/ keeps its own settings (tests on, the configured firmware server).
build_dir=build-demo
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRIDOZI_BUILD_TESTS=OFF \
    -DRIDOZI_FIRMWARE_SERVER="http://127.0.0.1:$port" >/dev/null
cmake --build "$build_dir" -j2 --target demo

if "$fleet"; then
    exec ./deploy/testing/fleet-demo.sh "$build_dir" "$build_dir/fleet"
fi

server_log="$build_dir/demo/firmware-server.log"
"$build_dir/sim-bin/demo-firmware-server" "$build_dir/demo/firmware-server" "$port" >"$server_log" 2>&1 &
server_pid=$!
stop_server() {
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
}
trap stop_server EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

# Ready once it names its address; it ends at once when it cannot listen.
for _ in $(seq 50); do
    if grep -q '^Serving ' "$server_log"; then
        break
    fi
    if ! kill -0 "$server_pid" 2>/dev/null; then
        {
            echo "The demo's firmware server cannot start on 127.0.0.1:$port:"
            sed 's/^/    /' "$server_log"
            echo "Another program holds that port: end it, or pick another port with RIDOZI_DEMO_FIRMWARE_PORT=18081 ./run.sh"
        } >&2
        exit 1
    fi
    sleep 0.1
done
if ! grep -q '^Serving ' "$server_log"; then
    echo "The demo's firmware server did not start within 5 seconds; its output is in $server_log" >&2
    exit 1
fi

# curl fetches firmware from the loopback server directly, even where a proxy is set.
export no_proxy="127.0.0.1${no_proxy:+,$no_proxy}"
export NO_PROXY="127.0.0.1${NO_PROXY:+,$NO_PROXY}"

# The demo remembers its port, speed and folders apart from the user's own settings.
export XDG_CONFIG_HOME="$PWD/$build_dir/demo/settings"
# The demo's ports are simulated: their locks stay in the demo's folder, apart from the real lines'.
export RIDOZI_PORT_LOCK_DIR="$PWD/$build_dir/demo/port-locks"

demo="$build_dir/demo/ridozi-modbus-tool"
status=0
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display found: starting the program on a virtual X display (xvfb-run)."
    xvfb-run -a "$demo" "$@" || status=$?
else
    "$demo" "$@" || status=$?
fi
exit "$status"
