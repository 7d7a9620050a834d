#!/usr/bin/env bash
# Makes docs/firmware-campaign.png from the demo: "Обновление прошивок" half-way through two lines.
set -euo pipefail
exec "$(dirname "$0")/run-shot.sh" firmware_campaign_shot docs/firmware-campaign.png
