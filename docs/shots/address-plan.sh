#!/usr/bin/env bash
# Makes docs/address-plan.png from the demo: "Назначение адресов" half-way through a run.
set -euo pipefail
exec "$(dirname "$0")/run-shot.sh" address_plan_shot docs/address-plan.png
