"""Runs the console program as a user's script does, against the device simulator, and collects what the checker
takes: the bus before and after, the journal lines of the run, the JSON report, the exit code and the stop.

A case is plain JSON, so that a failing one can be saved and replayed:

    {"bus": {...bus.json...},
     "files": ["rzrelay6_2.5.0.wbfw", ...],                  # made in the firmware folder {fw}
     "runs": [{"command": "update",
               "arguments": ["--port", "/dev/ttyRZT0", "--folder", "{fw}"],
               "stop": {"kind": "sigint", "after_ms": 800, "again_after_ms": 300}}]}   # stop optional

`"write_stall_ms"` (optional) is how long a write past --timeout may show no progress. `{fw}` stands for the firmware folder and `{work}` for a scratch folder kept across the case's runs (an earlier
run's report for `--retry`). Each run gets `--format json` and, unless it names its own, `--report {work}/run-N.json`.
Stop kinds: sigint, sigint2 (a second SIGINT again_after_ms later), sigterm, sighup (to the program's process
group; it runs in a session of its own), timeout (`--timeout <after_ms>ms` added to its arguments). A signal
is sent after_ms after the start, or with "at" after_ms after a moment of the run: a device tool doing a step
(scan, info, check, flash, speed, address) is first seen running, or the report has been written (report).
"""

from __future__ import annotations

import dataclasses
import json
import os
import signal
import subprocess
import tempfile
import time
from pathlib import Path
from typing import Optional

import checker


def _default_signals() -> None:
    """The program gets the stops as a terminal would send them: a shell that started this harness in the background
    (soak.sh &) ignores SIGINT, and a signal ignored at start the program rightly leaves ignored."""
    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, signal.SIG_DFL)


HERE = Path(__file__).resolve().parent
SOURCE_DIR = HERE.parent.parent
TOOL_NAMES = ("ze-voraze-doradur", "zi-roz-ar-edazadi", "modbus_client")
# Past --timeout a write that shows no progress this long is ended (a case may set its own "write_stall_ms");
# the program's own minute is for people.
WRITE_STALL_MS = 1000
# Far beyond any run of a case: reaching it is a finding of its own, not a wait the tests rely on.
RUN_LIMIT_S = 90
# A stop may wait for a device tool doing one of these steps, told by its arguments.
TOOL_STEPS = {
    "scan": lambda a: a[0].endswith(b"/" + TOOL_NAMES[0].encode()) and b"-s" not in a,
    "address": lambda a: a[0].endswith(b"/" + TOOL_NAMES[0].encode()) and b"-s" in a,
    "info": lambda a: b"--get-device-info" in a,
    "flash": lambda a: a[0].endswith(b"/" + TOOL_NAMES[1].encode()) and b"-f" in a,
    "check": lambda a: b"-r131" in a,
    "speed": lambda a: b"-r110" in a,
}
SIGNAL_OF = {"sigint": signal.SIGINT, "sigint2": signal.SIGINT, "sigterm": signal.SIGTERM, "sighup": signal.SIGHUP}


def now_ms() -> int:
    return int(time.time() * 1000)


def default_paths() -> tuple:
    """The console program and the simulator's folder: from the environment (CMake passes them), else the first
    build tree beside the sources that has both."""
    program = os.environ.get("RIDOZI_CLI_PROGRAM")
    sim_bin = os.environ.get("RIDOZI_SIM_BIN_DIR")
    if program and sim_bin:
        return program, sim_bin
    for build in sorted(SOURCE_DIR.glob("build*")):
        for cli in (build / "bin" / "ridozi-modbus-cli", build / "ridozi-modbus-cli"):
            if cli.is_file() and (build / "sim-bin" / TOOL_NAMES[0]).is_file():
                return str(cli), str(build / "sim-bin")
    raise SystemExit("no build with ridozi-modbus-cli and sim-bin found: set RIDOZI_CLI_PROGRAM and RIDOZI_SIM_BIN_DIR")


@dataclasses.dataclass
class RunResult:
    run: checker.Run
    stdout: str
    stderr: str
    seconds: float
    # Problems of the run itself that the checker cannot see (the program that never ended, tools left behind).
    problems: list

    def violations(self) -> list:
        return [checker.Violation("harness", p) for p in self.problems] + checker.check(self.run)


class Installation:
    """The program in a base folder of its own, beside utils/linux with the simulator as its device tools."""

    def __init__(self, program: str, sim_bin: str, write_stall_ms: int = WRITE_STALL_MS):
        self.dir = tempfile.TemporaryDirectory(prefix="ridozi-truth-")
        root = Path(self.dir.name)
        self.base = root / "base"
        self.tools = self.base / "utils" / "linux"
        self.tools.mkdir(parents=True)
        self.firmware = root / "firmware"
        self.firmware.mkdir()
        self.work = root / "work"
        self.work.mkdir()
        self.program = self.base / Path(program).name
        _copy(program, self.program)
        for name in TOOL_NAMES:
            _copy(str(Path(sim_bin) / name), self.tools / name)
        self.env = dict(os.environ)
        # A gateway in a cabinet has no display.
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
            self.env.pop(name, None)
        for name in ("state", "locks", "config"):
            (root / name).mkdir()
        self.env.update({"XDG_STATE_HOME": str(root / "state"), "XDG_CONFIG_HOME": str(root / "config"),
                         "RIDOZI_PORT_LOCK_DIR": str(root / "locks"), "RIDOZI_WRITE_STALL_MS": str(write_stall_ms),
                         "LC_ALL": "C.UTF-8"})
        self.env.setdefault("ASAN_OPTIONS", "detect_leaks=1:abort_on_error=0")
        self.env.setdefault("LSAN_OPTIONS", f"suppressions={SOURCE_DIR / 'tests' / 'lsan.supp'}:print_suppressions=0")
        self.env.setdefault("UBSAN_OPTIONS", "print_stacktrace=1:halt_on_error=1")

    def close(self) -> None:
        self.dir.cleanup()

    @property
    def bus_path(self) -> Path:
        return self.tools / "bus.json"

    @property
    def journal_path(self) -> Path:
        return self.tools / "journal.jsonl"

    def write_bus(self, bus: dict) -> None:
        self.bus_path.write_text(json.dumps(bus, indent=1))

    def read_bus(self) -> dict:
        return json.loads(self.bus_path.read_text())

    def read_journal(self) -> list:
        if not self.journal_path.exists():
            return []
        return [json.loads(line) for line in self.journal_path.read_text().splitlines() if line.strip()]

    def expand(self, argument: str) -> str:
        return argument.replace("{fw}", str(self.firmware)).replace("{work}", str(self.work))

    def tools_running(self) -> list:
        """Processes of this installation's device tools still running (a tool the program left behind)."""
        found = []
        for entry in Path("/proc").iterdir():
            if not entry.name.isdigit():
                continue
            try:
                exe = os.readlink(entry / "exe")
            except OSError:
                continue
            if exe.startswith(str(self.tools) + "/"):
                found.append(int(entry.name))
        return found

    def run(self, command: str, arguments: list, stop: Optional[dict], number: int) -> RunResult:
        arguments = [self.expand(a) for a in arguments]
        if "--report" not in arguments:
            arguments += ["--report", str(self.work / f"run-{number}.json")]
        report_path = Path(arguments[arguments.index("--report") + 1])
        arguments += ["--format", "json"]
        kind = stop["kind"] if stop else None
        if kind == "timeout":
            arguments += ["--timeout", f"{stop['after_ms']}ms"]
        if report_path.exists():
            report_path.unlink()
        bus_before = self.read_bus()
        journal_before = len(self.read_journal())
        problems = []

        started = time.monotonic()
        started_ms = now_ms()
        process = subprocess.Popen([str(self.program), command, *arguments], cwd=self.base, env=self.env,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   start_new_session=True, preexec_fn=_default_signals)
        stop_ms = started_ms + stop["after_ms"] if kind == "timeout" else None
        if kind in SIGNAL_OF:
            anchor = self._wait_for(process, stop["at"], report_path) if stop.get("at") else started
            if anchor is not None:
                stop_ms = self._signal(process, SIGNAL_OF[kind], anchor + stop["after_ms"] / 1000)
            if kind == "sigint2" and stop_ms is not None:
                self._signal(process, signal.SIGINT, time.monotonic() + stop.get("again_after_ms", 200) / 1000)
        try:
            stdout, stderr = process.communicate(timeout=max(1.0, RUN_LIMIT_S - (time.monotonic() - started)))
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            stdout, stderr = process.communicate()
            problems.append(f"the program did not end within {RUN_LIMIT_S} s")
        ended_ms = now_ms()
        seconds = time.monotonic() - started

        # A tool the program left behind still writes to the bus: waited for a little, then ended.
        deadline = time.monotonic() + 5
        while self.tools_running() and time.monotonic() < deadline:
            time.sleep(0.05)
        left = self.tools_running()
        if left:
            problems.append(f"device tools still running after the program ended: {left}")
            for pid in left:
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass
            time.sleep(0.2)

        stdout_text = stdout.decode("utf-8", "replace")
        report = None
        if report_path.suffix == ".json" and report_path.exists():
            report = json.loads(report_path.read_text())
        elif report_path.exists():
            # A run whose report is for --retry (CSV): its rows are the JSON on standard output, and the exit code
            # it meant to end with is not told.
            try:
                rows = json.loads(stdout_text) if stdout_text.strip() else []
            except ValueError:
                rows = []
            report = {"command": command, "exit_code": None, "rows": rows}
        # Ended by a signal: a negative code, which the checker takes for none the program has.
        run = checker.Run(bus_before=bus_before, bus_after=self.read_bus(),
                          journal=self.read_journal()[journal_before:], report=report, exit_code=process.returncode,
                          command=command, arguments=arguments, stop_kind=kind, stop_ms=stop_ms, ended_ms=ended_ms,
                          files=sorted(p.name for p in self.firmware.iterdir()))
        return RunResult(run, stdout_text, stderr.decode("utf-8", "replace"), seconds, problems)

    def tool_step_running(self, step: str) -> bool:
        for pid in self.tools_running():
            try:
                arguments = Path(f"/proc/{pid}/cmdline").read_bytes().split(b"\0")
            except OSError:
                continue
            if step in TOOL_STEPS and TOOL_STEPS[step](arguments):
                return True
        return False

    def _wait_for(self, process: subprocess.Popen, moment: str, report_path: Path) -> Optional[float]:
        """The monotonic instant the moment came (a device tool doing that step first seen running, or the report
        written); None when the program ended first."""
        while process.poll() is None:
            if self.tool_step_running(moment) if moment != "report" else report_path.exists():
                return time.monotonic()
            time.sleep(0.005)
        return None

    @staticmethod
    def _signal(process: subprocess.Popen, number: int, at: float) -> Optional[int]:
        """Sends the signal to the program's process group at the monotonic instant; its wall-clock time, or
        None when the program had ended by then."""
        while time.monotonic() < at:
            if process.poll() is not None:
                return None
            time.sleep(min(0.01, max(0.0, at - time.monotonic())))
        if process.poll() is not None:
            return None
        sent = now_ms()
        try:
            os.killpg(process.pid, number)
        except ProcessLookupError:
            return None
        return sent


def _copy(source: str, target: Path) -> None:
    target.write_bytes(Path(source).read_bytes())
    target.chmod(os.stat(source).st_mode & 0o777)


def run_case(case: dict, program: Optional[str] = None, sim_bin: Optional[str] = None) -> list:
    """Runs every run of the case in one installation; their results in order."""
    if program is None or sim_bin is None:
        program, sim_bin = default_paths()
    installation = Installation(program, sim_bin, case.get("write_stall_ms", WRITE_STALL_MS))
    try:
        installation.write_bus(case["bus"])
        for name in case.get("files", []):
            # A few bytes: the simulated flash takes its time from the bus's settings.
            (installation.firmware / name).write_bytes(b"\x01\x02\x03\x04" + name.encode())
        results = []
        for number, step in enumerate(case["runs"], start=1):
            results.append(installation.run(step["command"], list(step["arguments"]), step.get("stop"), number))
        return results
    finally:
        installation.close()


def case_violations(case: dict, program: Optional[str] = None, sim_bin: Optional[str] = None) -> tuple:
    """(violations of every run, each "run N: ...", and the results)."""
    results = run_case(case, program, sim_bin)
    found = []
    for number, result in enumerate(results, start=1):
        found += [f"run {number} ({case['runs'][number - 1]['command']}): {v}" for v in result.violations()]
    return found, results


def describe(case: dict, results: list) -> str:
    """What the runs did, for a failure message."""
    lines = []
    for number, result in enumerate(results, start=1):
        run = result.run
        lines.append(f"--- run {number}: {run.command} {' '.join(run.arguments)}")
        lines.append(f"exit {run.exit_code} after {result.seconds:.1f} s; stop {run.stop_kind} at {run.stop_ms}")
        lines.append("rows: " + json.dumps((run.report or {}).get("rows"), ensure_ascii=False))
        lines.append("error: " + str((run.report or {}).get("error")))
        for entry in run.journal:
            lines.append("journal: " + json.dumps(entry, ensure_ascii=False))
        lines.append("stderr: " + result.stderr.strip().replace("\n", "\n        "))
    return "\n".join(lines)
