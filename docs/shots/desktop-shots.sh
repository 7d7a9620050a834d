#!/usr/bin/env bash
# Makes docs/file-dialog.png, docs/verdict.png and docs/port-access.png from the demo.
set -euo pipefail
exec "$(dirname "$0")/run-shot.sh" desktop_shots docs
