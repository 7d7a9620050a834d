#!/usr/bin/env bash
# Lays out one simulated gateway, as a separate machine would have it: ./make-gateway.sh BUILD_DIR GATEWAY_DIR [FAULTY]
# GATEWAY_DIR/opt holds the console program with the simulator as its device tools and a bus of its own (two
# devices on /dev/ttyRZ0 at 9600); locks/ and state/ are its lock folder and its state home; env names them.
# With FAULTY, the relay's flash fails, as a device that breaks off its update does.
# RIDOZI_GATEWAY_FLASH_MS sets how long a simulated flash takes (300 ms by default).
set -euo pipefail
build_dir=$(cd "$1" && pwd)
gateway=$2
faulty=${3:-}
mkdir -p "$gateway/opt/utils/linux" "$gateway/locks" "$gateway/state"
gateway=$(cd "$gateway" && pwd)
cp "$build_dir/bin/ridozi-modbus-cli" "$gateway/opt/"
cp "$build_dir/sim-bin/ze-voraze-doradur" "$build_dir/sim-bin/zi-roz-ar-edazadi" "$build_dir/sim-bin/modbus_client" \
    "$gateway/opt/utils/linux/"
relay_faults='{}'
if [ -n "$faulty" ]; then
    relay_faults='{"flash": {"exit_code": 3, "after_steps": 2}}'
fi
cat >"$gateway/opt/utils/linux/bus.json" <<JSON
{
    "settings": {"scan_pause_ms": 0, "flash_duration_ms": ${RIDOZI_GATEWAY_FLASH_MS:-300}, "flash_steps": 3},
    "ports": [{"name": "*", "devices": [
        {"model": "RZ-RELAY6", "modbus_id": 12, "serial": 4267201234, "baud_rate": 9600, "bootloader_version": "1.2.0",
         "firmware_version": "2.4.1", "firmware_signature": "rzrelay6", "register_131": true, "faults": $relay_faults},
        {"model": "RZ-INPUT8", "modbus_id": 13, "serial": 1500000101, "baud_rate": 9600, "bootloader_version": "1.0.0",
         "firmware_version": "1.4.5", "firmware_signature": "rzinput8", "register_131": true}
    ]}]
}
JSON
cat >"$gateway/env" <<ENV
RIDOZI_PORT_LOCK_DIR=$gateway/locks
XDG_STATE_HOME=$gateway/state
ENV
