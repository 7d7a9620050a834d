#!/usr/bin/env bash
# A long truth campaign: rounds of tests/truth/test_campaign.py, each with a fresh seed, until the minutes or the
# cases are used up. A round ends at its first violations (shrunk); the next one goes on with another seed.
#
#   tests/truth/soak.sh [--minutes N] [--cases N] [--round-cases N]
#
# Defaults from TRUTH_SOAK_MINUTES (60), TRUTH_SOAK_CASES (none), TRUTH_SOAK_ROUND_CASES (100). Each round's log
# and the failing cases go to TRUTH_SOAK_DIR (default: a new folder under /tmp); the end prints each round's
# seed, what it found and the line that replays it. The program and the simulator: RIDOZI_CLI_PROGRAM and
# RIDOZI_SIM_BIN_DIR, else the first build tree beside the sources (./test.sh builds build-asan).
set -euo pipefail
cd "$(dirname "$0")"

minutes=${TRUTH_SOAK_MINUTES:-60}
cases=${TRUTH_SOAK_CASES:-0}
round_cases=${TRUTH_SOAK_ROUND_CASES:-100}
while [ $# -gt 0 ]; do
    case "$1" in
        --minutes) minutes=$2; shift 2 ;;
        --cases) cases=$2; shift 2 ;;
        --round-cases) round_cases=$2; shift 2 ;;
        *) echo "usage: $0 [--minutes N] [--cases N] [--round-cases N]" >&2; exit 2 ;;
    esac
done

python=/usr/bin/python3
[ -x "$python" ] || python=python3
out=${TRUTH_SOAK_DIR:-$(mktemp -d /tmp/ridozi-truth-soak.XXXXXX)}
mkdir -p "$out"
end=$(( $(date +%s) + minutes * 60 ))
run_cases=0
round=0
failed_rounds=0
if [ "$cases" -gt 0 ]; then
    echo "soak: $minutes min or $cases cases, logs in $out"
else
    echo "soak: $minutes min, logs in $out"
fi

while [ "$(date +%s)" -lt "$end" ] && { [ "$cases" -eq 0 ] || [ "$run_cases" -lt "$cases" ]; }; do
    round=$((round + 1))
    seed=$(od -An -N4 -tu4 /dev/urandom | tr -d ' ')
    left=$(( end - $(date +%s) ))
    examples=$round_cases
    if [ "$cases" -gt 0 ] && [ $((cases - run_cases)) -lt "$examples" ]; then
        examples=$((cases - run_cases))
    fi
    log="$out/round-$round-seed-$seed.log"
    status=0
    TRUTH_SEED=$seed TRUTH_EXAMPLES=$examples TRUTH_BUDGET_S=$left TRUTH_CASES_DIR="$out/cases" \
        "$python" test_campaign.py >"$log" 2>&1 || status=$?
    ran=$(sed -n 's/.*truth campaign: \([0-9]*\) cases run.*/\1/p' "$log" | tail -1)
    run_cases=$((run_cases + ${ran:-0}))
    if [ "$status" -ne 0 ]; then
        failed_rounds=$((failed_rounds + 1))
        echo "round $round (seed $seed, ${ran:-?} cases): violations"
        grep -E '^Violated_|^run [0-9]+ \(|replay:' "$log" | sed 's/^/    /' || true
    else
        echo "round $round (seed $seed, ${ran:-?} cases): none"
    fi
done

echo "soak: $round rounds, $run_cases cases, $failed_rounds rounds with violations; logs in $out"
[ "$failed_rounds" -eq 0 ]
