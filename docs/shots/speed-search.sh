#!/usr/bin/env bash
# Makes docs/speed-search.png from the demo: the table after a search over every line speed.
set -euo pipefail
exec "$(dirname "$0")/run-shot.sh" speed_search_shot docs/speed-search.png
