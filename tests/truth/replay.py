"""Runs one case again and prints what the checker says of it, with what the runs did.

    /usr/bin/python3 tests/truth/replay.py CASE.json          a case the campaign saved
    /usr/bin/python3 tests/truth/replay.py --scenario NAME    a kept scenario (a part of its name will do)
    /usr/bin/python3 tests/truth/replay.py --list             the kept scenarios' names

Exit code 0 when the checker finds nothing, 1 when it finds violations. The console program and the simulator
come from RIDOZI_CLI_PROGRAM and RIDOZI_SIM_BIN_DIR, else from the first build tree beside the sources.
"""

from __future__ import annotations

import argparse
import json
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import harness  # noqa: E402
import scenarios  # noqa: E402


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("case", nargs="?", help="a case file (JSON)")
    parser.add_argument("--scenario", help="a kept scenario, by its name or a part of it")
    parser.add_argument("--list", action="store_true", help="list the kept scenarios")
    args = parser.parse_args()
    if args.list:
        for name, (_, what) in scenarios.SCENARIOS.items():
            print(f"{name}\n    {what}")
        return 0
    if args.scenario:
        matches = [name for name in scenarios.SCENARIOS if args.scenario in name]
        if len(matches) != 1:
            print(f"{len(matches)} scenarios match {args.scenario!r}: {matches}", file=sys.stderr)
            return 2
        case = scenarios.SCENARIOS[matches[0]][0]
        print(matches[0])
    elif args.case:
        case = json.loads(Path(args.case).read_text())
    else:
        parser.error("give a case file or --scenario")
    violations, results = harness.case_violations(case)
    print(harness.describe(case, results))
    print("=== violations" if violations else "=== no violation")
    for violation in violations:
        print(violation)
    return 1 if violations else 0


if __name__ == "__main__":
    sys.exit(main())
