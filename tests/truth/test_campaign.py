"""Random campaigns: buses, tool faults, interruptions and commands, each run of the console program held by the
checker against the simulated devices afterwards.

Why Hypothesis: it drives the console program as a user's script does, a process per run across the device
tools' processes, over more buses, faults, stops and commands than anyone would list by hand; and when the
checker finds a violation it shrinks the case (fewer lines, devices, faults, a plainer command) before it is
told, so that what is printed is a small case and one line that replays it.

Environment: TRUTH_EXAMPLES (cases to generate, default 15), TRUTH_BUDGET_S (wall-clock seconds after which no
new case is run, so shrinking ends too; default none), TRUTH_SEED (default: a random one, printed),
TRUTH_CASES_DIR (where failing cases are saved; default the temporary folder's ridozi-truth-cases).
"""

from __future__ import annotations

import json
import os
import random
import re
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

from hypothesis import HealthCheck, given, note, seed, settings
from hypothesis import strategies as st
from hypothesis.reporting import with_reporter

sys.path.insert(0, str(Path(__file__).resolve().parent))

import harness  # noqa: E402

EXAMPLES = int(os.environ.get("TRUTH_EXAMPLES") or 15)
BUDGET_S = float(os.environ.get("TRUTH_BUDGET_S") or 0)
SEED = int(os.environ.get("TRUTH_SEED") or random.randrange(2 ** 32))
CASES_DIR = Path(os.environ.get("TRUTH_CASES_DIR") or Path(tempfile.gettempdir()) / "ridozi-truth-cases")
HERE = Path(__file__).resolve().parent

LINES = ["/dev/ttyRZT0", "/dev/ttyRZT1", "/dev/ttyRZT2"]
SPEEDS = [9600, 19200, 38400, 57600, 115200]
MODELS = {"RZ-RELAY6": "rzrelay6", "RZ-TEMP4": "rztemp4", "RZ-INPUT8": "rzinput8"}
VERSIONS = ["2.4.1", "2.5.0", "2.6.0"]
# Few addresses, so that devices share them.
ADDRESSES = st.one_of(st.sampled_from([1, 12, 21]), st.integers(1, 247))
OPERATIONS = ["scan", "info", "address", "speed", "check", "flash"]
STEPS = ["scan", "info", "check", "flash", "speed", "address"]


def update_has_all() -> bool:
    """Whether this program's update takes --all (the help lists it)."""
    program, _ = harness.default_paths()
    help_text = subprocess.run([program, "update", "--help"], capture_output=True, text=True, timeout=60).stdout
    return re.search(r"--all(?![-\w])", help_text) is not None


@st.composite
def stops(draw):
    kind = draw(st.sampled_from([None, None, None, "sigint", "sigint2", "sigterm", "sighup", "timeout"]))
    if kind is None:
        return None
    if kind == "timeout":
        return {"kind": kind, "after_ms": draw(st.integers(300, 5000))}
    stop = {"kind": kind}
    at = draw(st.one_of(st.none(), st.sampled_from(STEPS)))
    if at:
        stop["at"] = at
        stop["after_ms"] = draw(st.integers(0, 1000))
    else:
        # Once the program has set up its handling: the moment before is a kept scenario.
        stop["after_ms"] = draw(st.integers(400, 4000))
    if kind == "sigint2":
        stop["again_after_ms"] = draw(st.integers(0, 1500))
    return stop


def hangs_end(stop) -> bool:
    """A hung tool ends only by --timeout or by a second Ctrl+C that surely comes."""
    return bool(stop) and (stop["kind"] == "timeout" or (stop["kind"] == "sigint2" and "at" not in stop))


@st.composite
def fault(draw, operation, hangs):
    kinds = ["delay", "crash", "exit_code"] + (["hang"] if hangs else [])
    if operation == "flash":
        kinds += ["no_effect", "reports_version"]
    kind = draw(st.sampled_from(kinds))
    found = {
        "delay": lambda: {"delay_ms": draw(st.integers(50, 1500))},
        "crash": lambda: {"crash": draw(st.sampled_from(["abort", "segv"]))},
        "exit_code": lambda: {"exit_code": draw(st.sampled_from([1, 5, 7]))},
        "hang": lambda: {"hang": True},
        "no_effect": lambda: {"no_effect": True},
        "reports_version": lambda: {"reports_version": draw(st.sampled_from(VERSIONS + ["9.9.9"]))},
    }[kind]()
    if operation == "flash" and kind in ("delay", "crash", "exit_code", "hang"):
        found["after_steps"] = draw(st.integers(0, 4))
    return found


@st.composite
def devices(draw, lines, hangs):
    count = draw(st.integers(1, 8))
    serials = draw(st.lists(st.integers(1_000_000, 4_294_967_295), min_size=count, max_size=count, unique=True))
    found = []
    for serial in serials:
        model = draw(st.sampled_from(sorted(MODELS)))
        device = {"line": draw(st.sampled_from(lines)), "serial": serial, "modbus_id": draw(ADDRESSES),
                  "baud_rate": draw(st.sampled_from(SPEEDS)), "model": model, "bootloader_version": "1.0.0",
                  "firmware_version": draw(st.sampled_from(VERSIONS)),
                  # Now and then one that tells no signature.
                  "firmware_signature": draw(st.sampled_from([MODELS[model]] * 9 + [""])),
                  "register_131": draw(st.sampled_from([True, False]))}
        if draw(st.integers(0, 9)) >= 7:
            operations = draw(st.lists(st.sampled_from(OPERATIONS), min_size=1, max_size=2, unique=True))
            device["faults"] = {operation: draw(fault(operation, hangs)) for operation in operations}
        found.append(device)
    return found


@st.composite
def update_arguments(draw, lines, with_all):
    ports = draw(st.lists(st.sampled_from(lines), min_size=1, max_size=len(lines), unique=True))
    arguments = [a for port in ports for a in ("--port", port)] + ["--folder", "{fw}"]
    if draw(st.booleans()):
        arguments += ["--speed", str(draw(st.sampled_from(SPEEDS)))]
    which = draw(st.sampled_from([None, "--only-older"] + (["--all"] if with_all else [])))
    if which:
        arguments.append(which)
    if draw(st.integers(0, 3)) == 0:
        arguments.append("--canary")
    if draw(st.integers(0, 3)) == 0:
        arguments += ["--max-failures", str(draw(st.integers(1, 3)))]
    return arguments


@st.composite
def runs(draw, found, lines, files, stop, with_all):
    kind = draw(st.sampled_from(["update", "flash", "set-address", "set-speed", "assign", "retry", "scan",
                                 "dry-run"]))
    target = draw(st.sampled_from(found))
    line = draw(st.sampled_from([target["line"], target["line"], draw(st.sampled_from(lines))]))
    speed = draw(st.sampled_from([target["baud_rate"], target["baud_rate"], draw(st.sampled_from(SPEEDS))]))
    address = draw(st.sampled_from([target["modbus_id"], target["modbus_id"], draw(ADDRESSES)]))
    where = ["--port", line, "--speed", str(speed)]
    force = ["--force"] if draw(st.integers(0, 5)) == 0 else []

    def step(command, arguments):
        found_step = {"command": command, "arguments": arguments}
        if stop:
            found_step["stop"] = stop
        return found_step

    if kind == "flash":
        file = draw(st.sampled_from(files))
        return [step("flash", where + ["--address", str(address), "--file", "{fw}/" + file] + force)]
    if kind == "set-address":
        to = draw(st.sampled_from([d["modbus_id"] for d in found] + [draw(ADDRESSES)]))
        return [step("set-address", where + ["--serial", str(target["serial"]), "--to", str(to)] + force)]
    if kind == "set-speed":
        to = draw(st.sampled_from(SPEEDS))
        return [step("set-speed", where + ["--address", str(address), "--to", str(to)])]
    if kind == "assign":
        start = draw(st.one_of(st.sampled_from([1, 12, 20, 21, 240]), st.integers(1, 247)))
        return [step("assign", where + ["--start", str(start)])]
    if kind == "scan":
        return [step("scan", where + (["--details"] if draw(st.booleans()) else []))]
    arguments = draw(update_arguments(lines, with_all))
    if kind == "dry-run":
        return [step("update", arguments + ["--dry-run"])]
    if kind == "retry":
        return [step("update", arguments + ["--report", "{work}/first.csv"]),
                step("update", arguments + ["--retry", "{work}/first.csv"])]
    return [step("update", arguments)]


@st.composite
def cases(draw, with_all):
    lines = LINES[:draw(st.integers(1, len(LINES)))]
    stop = draw(stops())
    found = draw(devices(lines, hangs_end(stop)))
    signatures = sorted({MODELS[d["model"]] for d in found})
    files = sorted({f"{signature}_{version}.wbfw" for signature in signatures
                    for version in draw(st.lists(st.sampled_from(VERSIONS), max_size=2, unique=True))})
    if draw(st.integers(0, 4)) == 0:
        files.append("rzdimmer2_1.0.0.wbfw")
    if not files:
        files = [f"{signatures[0]}_2.5.0.wbfw"]
    bus = {"settings": {"scan_pause_ms": 0, "flash_duration_ms": draw(st.integers(100, 300)), "flash_steps": 4,
                        "standard_modbus_id": 1, "standard_baud_rate": 9600},
           "ports": [{"name": line, "devices": [{k: v for k, v in d.items() if k != "line"} for d in found
                                                if d["line"] == line]} for line in lines]}
    return {"bus": bus, "files": files, "runs": draw(runs(found, lines, files, stop, with_all))}


def violation_type(invariants: tuple) -> type:
    """One exception type for each set of broken invariants: Hypothesis tells different ones apart, shrinks
    each on its own and reports them all."""
    name = "Violated_" + "_".join(invariants)
    if name not in VIOLATION_TYPES:
        VIOLATION_TYPES[name] = type(name, (AssertionError,), {})
    return VIOLATION_TYPES[name]


VIOLATION_TYPES: dict = {}
# Case -> (violations, description): a case is run once, so that a shrunk case is reported as it was seen.
SEEN: dict = {}
STARTED = time.monotonic()
SLOWEST = [0.0]


def save(case: dict, invariants: tuple) -> Path:
    """The case in a file named by its seed and what it breaks: shrinking writes smaller ones over it, and the
    shrunk case, run last, is what stays."""
    CASES_DIR.mkdir(parents=True, exist_ok=True)
    path = CASES_DIR / f"case-{SEED}-{'-'.join(invariants)}.json"
    path.write_text(json.dumps(case, indent=1, sort_keys=True) + "\n")
    return path


def checked(case: dict):
    key = json.dumps(case, sort_keys=True)
    if key not in SEEN:
        if BUDGET_S and time.monotonic() - STARTED > BUDGET_S:
            # Past the budget no new case runs: generation and shrinking end with what has been seen.
            return None
        violations, results = harness.case_violations(case)
        SEEN[key] = (violations, harness.describe(case, results))
        SLOWEST[0] = max(SLOWEST[0], sum(result.seconds for result in results))
    return SEEN[key]


def shrink_within_budget() -> None:
    """Past the budget every new case passes at once, yet shrinking would still draw thousands of them (a few
    ms each). Hypothesis ends shrinking by a deadline of its own (five minutes); the budget brings it forward,
    and the shrunk-so-far cases are reported as they are."""
    if not BUDGET_S:
        return
    try:
        from hypothesis.internal.conjecture.engine import ConjectureRunner
    except ImportError:
        return
    budget_end = time.perf_counter() + BUDGET_S - (time.monotonic() - STARTED)

    def get(runner):
        own = runner.__dict__.get("_own_shrinking_deadline")
        return None if own is None else min(own, budget_end)

    def put(runner, value):
        runner.__dict__["_own_shrinking_deadline"] = value

    ConjectureRunner.finish_shrinking_deadline = property(get, put)


def reporter(text) -> None:
    """Hypothesis's own words, but for its warning about slow shrinking, which here is the budget's end."""
    if "working to shrink" in str(text):
        print("truth campaign: the budget is spent; the cases are told as far as they were shrunk", flush=True)
    else:
        print(text, flush=True)


class CampaignTest(unittest.TestCase):
    with_all = None

    @classmethod
    def setUpClass(cls):
        cls.with_all = update_has_all()
        print(f"truth campaign: seed {SEED}, {EXAMPLES} cases, budget {BUDGET_S or 'none'} s, update --all "
              f"{'generated' if cls.with_all else 'not in this program: not generated'}", flush=True)

    @classmethod
    def tearDownClass(cls):
        failing = sum(1 for violations, _ in SEEN.values() if violations)
        print(f"truth campaign: {len(SEEN)} cases run in {time.monotonic() - STARTED:.0f} s (the slowest "
              f"{SLOWEST[0]:.0f} s), {failing} with violations (seed {SEED})", flush=True)

    def test_campaign(self):
        @seed(SEED)
        @settings(max_examples=EXAMPLES, deadline=None, database=None, print_blob=False,
                  suppress_health_check=list(HealthCheck))
        @given(cases(self.with_all))
        def campaign(case):
            result = checked(case)
            if result is None or not result[0]:
                return
            violations, description = result
            note(description)
            invariants = tuple(sorted({v.split(": ", 2)[1] for v in violations}))
            path = save(case, invariants)
            raise violation_type(invariants)(
                "\n".join(violations) + f"\nseed {SEED}; replay: /usr/bin/python3 {HERE / 'replay.py'} {path}")

        shrink_within_budget()
        with with_reporter(reporter):
            campaign()


if __name__ == "__main__":
    unittest.main()
