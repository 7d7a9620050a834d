#!/usr/bin/env bash
# Three simulated gateways and the Ansible inventory naming them: ./make-fleet.sh BUILD_DIR FLEET_DIR [FAULTY]
# FLEET_DIR gets gw1, gw2, gw3 (see make-gateway.sh), firmware/ (the demo's bundle), reports/ (where the
# rollout's reports land) and inventory.ini (Ansible's local connection, each gateway's own program, folders and
# line). FAULTY names the gateway whose relay fails its flash.
set -euo pipefail
build_dir=$1
fleet=$2
faulty=${3:-}
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
rm -rf "$fleet"
mkdir -p "$fleet/firmware"
fleet=$(cd "$fleet" && pwd)
cp "$source_dir"/sim/demo/firmware/*.wbfw "$fleet/firmware/"
{
    echo "[cabinets]"
    for gateway in gw1 gw2 gw3; do
        "$source_dir/deploy/testing/make-gateway.sh" "$build_dir" "$fleet/$gateway" "$([ "$gateway" = "$faulty" ] && echo faulty)"
        printf '%s ansible_connection=local ansible_python_interpreter=%s cabinet_update_cli=%s ' \
            "$gateway" "$(command -v python3)" "$fleet/$gateway/opt/ridozi-modbus-cli"
        printf 'cabinet_update_remote_dir=%s ' "$fleet/$gateway/var"
        printf '\x27cabinet_update_environment={"RIDOZI_PORT_LOCK_DIR": "%s", "XDG_STATE_HOME": "%s"}\x27\n' \
            "$fleet/$gateway/locks" "$fleet/$gateway/state"
    done
    echo
    echo "[cabinets:vars]"
    echo "cabinet_update_ports=['/dev/ttyRZ0']"
    echo "cabinet_update_speed=9600"
    echo "cabinet_update_firmware_dir=$fleet/firmware"
    echo
    # The controller's final play reads the building's report too.
    echo "[all:vars]"
    echo "cabinet_update_reports_dir=$fleet/reports"
} >"$fleet/inventory.ini"
