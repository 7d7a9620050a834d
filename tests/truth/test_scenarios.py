"""The kept scenarios, each run through the console program and the checker: the faults found by hand or by the
campaign ("mended: ..."), and runs that must keep holding."""

from __future__ import annotations

import re
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import harness  # noqa: E402
import scenarios  # noqa: E402


class ScenarioTest(unittest.TestCase):
    def check_scenario(self, name: str) -> None:
        case, what = scenarios.SCENARIOS[name]
        violations, results = harness.case_violations(case)
        if violations:
            self.fail(f"{name} ({what})\n" + "\n".join(violations) + "\n" + harness.describe(case, results)
                      + f'\nreplay: /usr/bin/python3 tests/truth/replay.py --scenario "{name}"')


def add_scenarios() -> None:
    for number, name in enumerate(scenarios.SCENARIOS, start=1):
        slug = re.sub(r"\W+", "_", name.lower()).strip("_")

        def test(self, name=name):
            self.check_scenario(name)

        test.__doc__ = name
        setattr(ScenarioTest, f"test_{number:02d}_{slug}", test)


add_scenarios()

if __name__ == "__main__":
    unittest.main(verbosity=2)
