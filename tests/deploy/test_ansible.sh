#!/usr/bin/env bash
# The cabinet_update role over three simulated gateways on this machine: ./test_ansible.sh BUILD_DIR
# A rollout in stages (one gateway, then the rest) with the building's merged report; a first gateway whose
# device fails stops it there, the others untouched; check mode plans and writes nothing; ansible-lint is clean.
set -euo pipefail
build_dir=$(cd "$1" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
ansible_dir=$source_dir/deploy/ansible
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
source "$(dirname "${BASH_SOURCE[0]}")/../shell_checks.sh"

# Three gateways, the first faulty when asked.
make_fleet() {
    "$source_dir/deploy/testing/make-fleet.sh" "$build_dir" "$1" "${2:+gw1}"
}

rollout() {
    local fleet=$1
    shift
    (cd "$ansible_dir" && ANSIBLE_NOCOLOR=1 ansible-playbook -i "$fleet/inventory.ini" playbooks/rollout.yml "$@") \
        >"$fleet/ansible.log" 2>&1
}

firmware_of() { # GATEWAY_DIR SERIAL
    python3 - "$1/opt/utils/linux/bus.json" "$2" <<'PY'
import json, sys
bus = json.load(open(sys.argv[1]))
print(next(d["firmware_version"] for p in bus["ports"] for d in p["devices"] if str(d["serial"]) == sys.argv[2]))
PY
}

# The building's JSON: "gateway serial outcome" per row, sorted.
building_rows() {
    python3 -c 'import json, sys
for row in json.load(open(sys.argv[1]))["rows"]:
    print(row["gateway"], row["serial"], row["outcome"])' "$1/reports/building.json" | sort
}

# The stages the gateways ran in, as the play's results show them: "gw1 | gw2 gw3", each stage sorted.
stages() {
    grep -E '^TASK \[|^(changed|ok|fatal): \[gw' "$1/ansible.log" \
        | awk '/^TASK \[cabinet_update : Run ridozi-modbus-cli update/ { run = 1; if (n) printf "|"; n++; next }
               /^TASK/ { run = 0 }
               run { match($0, /gw[0-9]/); printf " %s", substr($0, RSTART, RLENGTH) }
               END { print "" }' \
        | tr '|' '\n' | while read -r -a stage; do printf '%s\n' "${stage[@]}" | sort | paste -sd' '; done \
        | paste -sd'|' | sed 's/|/ | /g'
}

rollout_fails() {
    ! rollout "$@"
}

# A rollout that goes through: one gateway, then the other two; every device updated and in one report.
fleet=$scratch/good
make_fleet "$fleet"
check "the rollout succeeds" rollout "$fleet"
check "one gateway first, then the rest" test "$(stages "$fleet")" = "gw1 | gw2 gw3"
for gateway in gw1 gw2 gw3; do
    check "$gateway: relay at 2.5.0" test "$(firmware_of "$fleet/$gateway" 4267201234)" = 2.5.0
    check "$gateway: input at 1.5.0" test "$(firmware_of "$fleet/$gateway" 1500000101)" = 1.5.0
    check "$gateway: its report fetched" test -s "$fleet/reports/gateways/$gateway.json"
done
expected_good=$(for gateway in gw1 gw2 gw3; do
    echo "$gateway 1500000101 updated"
    echo "$gateway 4267201234 updated"
done)
check "the building's report lists every device" test "$(building_rows "$fleet")" = "$expected_good"
check "the building's CSV has a row per device and its header" test "$(wc -l <"$fleet/reports/building.csv")" -eq 7
check "the final play tells the count" grep -q '6 devices on 3 gateways' "$fleet/ansible.log"

# The first gateway's relay fails: the rollout stops after the first stage; the others are never touched.
fleet=$scratch/faulty
make_fleet "$fleet" faulty
check "the rollout fails" rollout_fails "$fleet"
check "the failure names the gateway and the program's words" grep -q 'gw1: ridozi-modbus-cli update ended with 1 (failed)' \
    "$fleet/ansible.log"
for gateway in gw2 gw3; do
    check "$gateway untouched: its devices as they were" test "$(firmware_of "$fleet/$gateway" 4267201234)" = 2.4.1
    check "$gateway untouched: its program never ran" test -z "$(ls -A "$fleet/$gateway/state")"
    check "$gateway untouched: nothing copied to it" test ! -e "$fleet/$gateway/var"
done
check "the building's report holds the gateway that ran" \
    test "$(building_rows "$fleet")" = "$(printf 'gw1 1500000101 not_started\ngw1 4267201234 failed')"

# Check mode: the plan of each gateway, no device written.
fleet=$scratch/check
make_fleet "$fleet"
check "check mode succeeds" rollout "$fleet" --check
for gateway in gw1 gw2 gw3; do
    check "$gateway: check mode wrote nothing" test "$(firmware_of "$fleet/$gateway" 4267201234)" = 2.4.1
done
check "check mode reports what would be flashed" \
    test "$(building_rows "$fleet" | awk '{ print $3 }' | sort -u)" = would_update

check "ansible-lint is clean" bash -c 'cd "$1" && ansible-lint --offline -q' _ "$ansible_dir"

if [ "$failed" -ne 0 ]; then
    for fleet in "$scratch"/*/; do
        echo "--- $fleet"
        tail -n 40 "$fleet/ansible.log" 2>/dev/null || true
    done
fi
checks_passed
