#!/usr/bin/env bash
# Makes docs/log-tab.png from the demo: the log tab after an address change that failed.
set -euo pipefail
exec "$(dirname "$0")/run-shot.sh" log_tab_shot docs/log-tab.png
