#!/usr/bin/env bash
# The time of a rollout over three simulated gateways: the example playbook (one gateway, then the other two
# side by side) against the same update run on each gateway by hand, one after another.
# bench/fleet_rollout.sh BUILD_DIR [RUNS]   (BUILD_DIR holds bin/ridozi-modbus-cli and sim-bin/)
set -euo pipefail
build_dir=$1
runs=${2:-3}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

millis_of() { # command...: the wall time in milliseconds, its output dropped
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s%N)
    echo $(((end - start) / 1000000))
}

by_hand() {
    local fleet=$1 gateway
    for gateway in gw1 gw2 gw3; do
        (set -a && . "$fleet/$gateway/env" && "$fleet/$gateway/opt/ridozi-modbus-cli" update --port /dev/ttyRZ0 \
            --speed 9600 --folder "$fleet/firmware" --report "$fleet/$gateway.json")
    done
}

rollout() {
    (cd "$source_dir/deploy/ansible" && ansible-playbook -i "$1/inventory.ini" playbooks/rollout.yml)
}

playbook_times=()
hand_times=()
for run in $(seq "$runs"); do
    "$source_dir/deploy/testing/make-fleet.sh" "$build_dir" "$scratch/fleet"
    playbook_times+=("$(millis_of rollout "$scratch/fleet")")
    "$source_dir/deploy/testing/make-fleet.sh" "$build_dir" "$scratch/fleet"
    hand_times+=("$(millis_of by_hand "$scratch/fleet")")
    echo "run $run: playbook ${playbook_times[-1]} ms, by hand ${hand_times[-1]} ms"
done
median() { printf '%s\n' "$@" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
echo "median: playbook $(median "${playbook_times[@]}") ms, by hand one after another $(median "${hand_times[@]}") ms"
