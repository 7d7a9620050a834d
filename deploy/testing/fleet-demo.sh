#!/usr/bin/env bash
# The fleet demo: three simulated gateways on this machine, the third with a relay that fails its flash, and the
# example rollout over them with Ansible's local connection; the building's merged report at the end.
# ./fleet-demo.sh BUILD_DIR FLEET_DIR
set -euo pipefail
build_dir=$1
fleet=$2
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
"$source_dir/deploy/testing/make-fleet.sh" "$build_dir" "$fleet" gw3
fleet=$(cd "$fleet" && pwd)
echo "Three gateways in $fleet (gw3's relay fails its flash). The rollout: gw1 alone, then gw2 and gw3."
status=0
(cd "$source_dir/deploy/ansible" && ansible-playbook -i "$fleet/inventory.ini" playbooks/rollout.yml) || status=$?
echo
echo "The building's report ($fleet/reports/building.csv):"
python3 - "$fleet/reports/building.csv" <<'PY'
import csv, sys
rows = list(csv.reader(open(sys.argv[1], encoding="utf-8", newline="")))
keep = [0, 1, 3, 4, 5, 7, 9, 12, 13]  # gateway, port, address, serial, model, versions before and after, outcome and its reason code
widths = [max(len(row[i]) for row in rows) for i in keep]
for row in rows:
    print("  ".join(row[i].ljust(width) for i, width in zip(keep, widths)).rstrip())
PY
# gw3 is made to fail: the demo went as it should when the playbook failed on it and the report shows why.
if [ "$status" -ne 0 ]; then
    echo
    echo "ansible-playbook ended with $status: gw3's relay failed its flash, as this demo's gateway is made to."
fi
