#!/usr/bin/env bash
# Makes docs/close-question.png from the demo: closing the window while a firmware update runs.
set -euo pipefail
exec "$(dirname "$0")/run-shot.sh" close_question_shot docs/close-question.png
