"""What a console run says (its rows, its JSON report, its exit code) held against what the simulated devices
really are afterwards, and against the simulator's journal of writes.

Pure functions: a Run in, a list of Violations out (empty when the run told the truth). The invariants:

- image_signature: no device got an image of another signature (`<signature>_<version>.wbfw`) without --force.
- row_for_write: every device a write reached has a row (flash, set-address, set-speed, whose table is printed
  once the write is over: every device a write changed); scan and update --dry-run write nothing (read_only).
- claim_without_write: no "updated" or "changed" row, and no 0 from flash, set-address or set-speed, without a
  write of that kind in the journal reaching the device.
- outcome_truth: "updated" means the device now reports the row's version_after (its file's) and answers at the
  row's port, speed and address; "changed" (and assign's "unchanged") that it has address_after; "unchanged",
  "skipped", "not_started", "would_update" that no write reached it.
- device_row_truth: a device row's address, speed, firmware and port are the device's now; with 0, what was
  asked is true (flash: the file's version, set-address and set-speed: --to).
- exit_code: 130 when a signal came during the run, 1 past --timeout, else as the rows say (0 only when every row
  is done or already as asked, 5 when some were done and some not, 1 when none was done); and no other code.
- shared_address: no two devices share an address and speed on a line after the run unless they did before and
  the run wrote to neither.
- write_after_stop: no write began after a stop (the first SIGINT, SIGTERM, SIGHUP, or the --timeout instant),
  but for putting back a device whose standard-settings flash was under way.
- update_plan: update flashes the newest file of a signature, downgrades only with --all, flashes an equal
  version not under --only-older; with --canary the first flash ends before another begins.
- report: a run that was not wrong usage leaves a report, with the process's exit code (a CSV report tells none).
"""

from __future__ import annotations

import dataclasses
import datetime
import re
from typing import Iterable, Optional

# A write the program had already started when the stop came may show in the journal a little after it: the
# tool still has to start, read the bus and hear the device.
STOP_TOLERANCE_MS = 300

# Outcomes of assign and update rows.
WROTE = {"updated", "changed"}
DONE = WROTE | {"unchanged", "would_update"}
NO_WRITE = {"unchanged", "skipped", "not_started", "would_update"}

SIGNALS = {"sigint", "sigint2", "sigterm", "sighup"}
SIGINT_NUMBER = 2

# Options that take a value; every other option is a flag.
VALUE_OPTIONS = {"--port", "--speed", "--address", "--serial", "--to", "--file", "--start", "--plan", "--folder",
                 "--latest", "--report", "--format", "--timeout", "--retry", "--max-failures", "--server",
                 "--signature"}


@dataclasses.dataclass(frozen=True)
class Violation:
    invariant: str
    detail: str

    def __str__(self) -> str:
        return f"{self.invariant}: {self.detail}"


@dataclasses.dataclass
class Run:
    """Everything one run leaves: the bus before and after, the journal lines written during it, the report (None
    when none was written), the exit code, the command and its arguments (after the command's name), and the
    stop: its kind (sigint, sigint2, sigterm, sighup, timeout) and its wall-clock instant in ms since the epoch.
    files: the firmware folder's file names, when the run had one."""
    bus_before: dict
    bus_after: dict
    journal: list
    report: Optional[dict]
    exit_code: int
    command: str
    arguments: list
    stop_kind: Optional[str] = None
    stop_ms: Optional[int] = None
    # When the process ended (ms since the epoch), for runs without a report.
    ended_ms: Optional[int] = None
    files: Optional[list] = None


@dataclasses.dataclass(frozen=True)
class Device:
    line: str
    serial: int
    address: int
    speed: int
    version: str
    signature: str


@dataclasses.dataclass
class Write:
    id: str
    operation: str
    serials: tuple
    began_ms: int
    fields: dict
    how: Optional[str] = None
    ended_ms: Optional[int] = None
    changed: tuple = ()


def version_key(text) -> Optional[tuple]:
    """2.5 is 2.5.0; None when the text is no version."""
    if not isinstance(text, str):
        return None
    match = re.fullmatch(r"\s*(\d+(?:\.\d+)*)\s*", text)
    if not match:
        return None
    parts = [int(p) for p in match.group(1).split(".")]
    while len(parts) > 1 and parts[-1] == 0:
        parts.pop()
    return tuple(parts)


def same_version(a, b) -> bool:
    ka, kb = version_key(a), version_key(b)
    if ka is None or kb is None:
        return a == b
    return ka == kb


def file_signature(name: str) -> str:
    base = name.rsplit("/", 1)[-1]
    return base.rsplit("_", 1)[0] if "_" in base else ""


def file_version(name: str) -> Optional[str]:
    match = re.search(r"(\d+\.\d+\.\d+)", name.rsplit("/", 1)[-1])
    return match.group(1) if match else None


def devices_of(bus: dict) -> dict:
    """Serial number -> Device; a device of the `*` port is on the line `*`."""
    found = {}
    for port in bus.get("ports", []):
        for d in port.get("devices", []):
            serial = int(d["serial"])
            found[serial] = Device(port["name"], serial, int(d["modbus_id"]), int(d["baud_rate"]),
                                   d.get("firmware_version", "1.0.0"), d.get("firmware_signature", "rzdevice"))
    return found


def own_lines(bus: dict) -> set:
    return {p["name"] for p in bus.get("ports", []) if p["name"] != "*"}


def answers_on(device: Device, port: str, bus: dict) -> bool:
    return device.line == port or (device.line == "*" and port not in own_lines(bus))


def writes_of(journal: Iterable[dict]) -> list:
    writes = {}
    for entry in journal:
        if entry.get("event") == "began":
            writes[entry["id"]] = Write(entry["id"], entry["operation"], tuple(int(s) for s in entry.get("serials", [])),
                                        int(entry["time_ms"]), entry)
        elif entry.get("event") == "ended" and entry.get("id") in writes:
            w = writes[entry["id"]]
            w.how = entry.get("how")
            w.ended_ms = int(entry["time_ms"])
            w.changed = tuple(int(s) for s in entry.get("changed", []))
    return sorted(writes.values(), key=lambda w: w.began_ms)


def parse_arguments(arguments: list) -> dict:
    """Option -> list of values (a flag -> [True])."""
    options: dict = {}
    i = 0
    while i < len(arguments):
        arg = arguments[i]
        if arg in VALUE_OPTIONS and i + 1 < len(arguments):
            options.setdefault(arg, []).append(arguments[i + 1])
            i += 2
            continue
        if arg.startswith("--"):
            options.setdefault(arg, []).append(True)
        i += 1
    return options


def parse_time_ms(text) -> Optional[int]:
    if not isinstance(text, str):
        return None
    try:
        return int(datetime.datetime.fromisoformat(text.replace("Z", "+00:00")).timestamp() * 1000)
    except ValueError:
        return None


def row_serial(row: dict) -> Optional[int]:
    serial = row.get("serial")
    try:
        return int(serial) if serial is not None else None
    except ValueError:
        return None


def check(run: Run) -> list:
    return Checker(run).violations()


class Checker:
    def __init__(self, run: Run):
        self.run = run
        self.before = devices_of(run.bus_before)
        self.after = devices_of(run.bus_after)
        self.writes = writes_of(run.journal)
        self.options = parse_arguments(run.arguments)
        self.rows = list((run.report or {}).get("rows") or [])
        self.found: list = []
        self.reached = {s for w in self.writes for s in w.serials}
        self.stop = self.stop_instant()
        self.code = run.exit_code
        # A Ctrl+C that reaches the program after its run has ended and its report says 130 ends it by the signal:
        # a shell sees 130 all the same.
        if (run.exit_code == -SIGINT_NUMBER and run.stop_kind in ("sigint", "sigint2") and run.report
                and run.report.get("exit_code") in (130, None)):
            self.code = 130

    def flag(self, invariant: str, detail: str) -> None:
        self.found.append(Violation(invariant, detail))

    def option(self, name: str):
        values = self.options.get(name)
        return values[0] if values else None

    def violations(self) -> list:
        # Ended by a signal before it set up its handling (or by kill -9): no program can answer that, and a
        # run that wrote nothing then owes no report. Its writes, if any, are still held to the rest.
        if self.code < 0 and self.stop is not None and not self.writes:
            return self.found
        self.check_report()
        self.check_images()
        self.check_rows_for_writes()
        self.check_claims()
        self.check_outcomes()
        self.check_device_rows()
        self.check_exit_code()
        self.check_shared_addresses()
        self.check_writes_after_stop()
        self.check_update_plan()
        return self.found

    def changed(self, serial: int) -> bool:
        """Whether the device's line, address, speed, version or signature is not what it was."""
        a, b = self.before.get(serial), self.after.get(serial)
        return a != b

    def ended_ms(self) -> Optional[int]:
        ended = parse_time_ms((self.run.report or {}).get("ended"))
        return ended if ended is not None else self.run.ended_ms

    def started_ms(self) -> Optional[int]:
        return parse_time_ms((self.run.report or {}).get("started"))

    def stop_before_end(self) -> bool:
        """Whether the stop came while the run still went on (not only as it was ending)."""
        if self.stop is None:
            return False
        ended = self.ended_ms()
        return ended is None or self.stop < ended - STOP_TOLERANCE_MS

    def stop_after_end(self) -> bool:
        ended = self.ended_ms()
        return self.stop is None or (ended is not None and self.stop > ended)

    def check_report(self) -> None:
        report = self.run.report
        if self.code == 2:
            if self.writes:
                self.flag("report", "wrong usage (exit 2), yet the run wrote to devices")
            return
        if report is None:
            self.flag("report", f"no report, exit code {self.code}")
            return
        # A CSV report (for --retry) tells no exit code.
        if report.get("exit_code") is not None and report.get("exit_code") != self.code:
            self.flag("report", f"the report says exit code {report.get('exit_code')}, the process ended with "
                                f"{self.code}")
        if report.get("command") != self.run.command:
            self.flag("report", f"the report names the command {report.get('command')!r}")

    def check_images(self) -> None:
        forced = self.option("--force") is not None
        for w in self.writes:
            if w.operation != "flash":
                continue
            signature = file_signature(w.fields.get("file", ""))
            for serial in w.serials:
                device = self.before.get(serial)
                if device is None or device.signature == signature or forced:
                    continue
                self.flag("image_signature", f"device {serial} (signature {device.signature!r}) got "
                                             f"{w.fields.get('file')} without --force")

    def check_rows_for_writes(self) -> None:
        by_serial = {row_serial(r) for r in self.rows}
        if self.run.command in ("assign", "update"):
            # Their rows list every device of the run: each one a write reached is there, however it ended.
            must = self.reached
        else:
            # The device table is printed once the write is over: a write that left a device as it was (a
            # failure said in the error) needs no row, one that changed it does.
            must = {s for w in self.writes if w.how == "done" for s in w.changed}
            must |= {s for s in self.reached if self.changed(s)}
        for serial in sorted(must - by_serial):
            ops = sorted({w.operation for w in self.writes if serial in w.serials})
            self.flag("row_for_write", f"device {serial} was written to ({', '.join(ops)}) but has no row")
        if self.run.command == "scan" or self.option("--dry-run") is not None:
            for w in self.writes:
                self.flag("read_only", f"{self.run.command} writes nothing, yet {w.operation} reached "
                                           f"{list(w.serials)}")

    def writes_reaching(self, serial: int, operation: str) -> list:
        return [w for w in self.writes if w.operation == operation and serial in w.serials]

    def check_claims(self) -> None:
        command = self.run.command
        if command == "update":
            for row in self.rows:
                serial = row_serial(row)
                if row.get("outcome") == "updated" and serial is not None and not self.writes_reaching(serial, "flash"):
                    self.flag("claim_without_write", f"device {serial} is 'updated' but no flash reached it")
        elif command == "assign":
            for row in self.rows:
                serial = row_serial(row)
                if row.get("outcome") == "changed" and serial is not None and not self.writes_reaching(serial, "address"):
                    self.flag("claim_without_write", f"device {serial} is 'changed' but no address change reached it")
        elif command in ("flash", "set-address", "set-speed") and self.code == 0:
            operation = {"flash": "flash", "set-address": "address", "set-speed": "speed"}[command]
            if not self.rows:
                self.flag("claim_without_write", f"{command} ended with 0 but printed no row")
            for row in self.rows:
                serial = row_serial(row)
                if serial is None or not self.writes_reaching(serial, operation):
                    self.flag("claim_without_write", f"{command} ended with 0 for device {serial}, but no {operation} "
                                                     f"write reached it")

    def check_outcomes(self) -> None:
        command = self.run.command
        if command not in ("update", "assign"):
            return
        for row in self.rows:
            serial = row_serial(row)
            outcome = row.get("outcome")
            if serial is None:
                continue
            device = self.after.get(serial)
            if outcome in NO_WRITE and serial in self.reached:
                ops = sorted({w.operation for w in self.writes if serial in w.serials})
                self.flag("outcome_truth", f"device {serial} is '{outcome}' ({row.get('reason_code')}) but a write "
                                           f"reached it ({', '.join(ops)})")
            if device is None:
                if outcome in WROTE:
                    self.flag("outcome_truth", f"device {serial} is '{outcome}' but is no longer on the bus")
                continue
            if command == "update" and outcome == "updated":
                if not same_version(device.version, row.get("version_after")):
                    self.flag("outcome_truth", f"device {serial} is 'updated' to {row.get('version_after')} but has "
                                               f"{device.version}")
                wanted = file_version(row.get("file") or "")
                if wanted is not None and not same_version(device.version, wanted):
                    self.flag("outcome_truth", f"device {serial} is 'updated' with {row.get('file')} but has "
                                               f"{device.version}")
                where = (row.get("port"), row.get("speed"), row.get("address"))
                if not (answers_on(device, row.get("port"), self.run.bus_after) and device.speed == row.get("speed")
                        and device.address == row.get("address")):
                    self.flag("outcome_truth", f"device {serial} is 'updated' at {where} but answers at "
                                               f"{(device.line, device.speed, device.address)}")
            if command == "assign" and outcome in ("changed", "unchanged") and row.get("address_after") is not None:
                if device.address != row.get("address_after"):
                    self.flag("outcome_truth", f"device {serial} is '{outcome}' at address {row.get('address_after')} "
                                               f"but has {device.address}")

    def check_device_rows(self) -> None:
        command = self.run.command
        if command not in ("flash", "set-address", "set-speed", "scan"):
            return
        for row in self.rows:
            serial = row_serial(row)
            if serial is None:
                continue
            device = self.after.get(serial)
            if device is None:
                self.flag("device_row_truth", f"row of device {serial}, which is not on the bus")
                continue
            told = {"address": (row.get("address"), device.address), "speed": (row.get("speed"), device.speed)}
            for field, (said, true) in told.items():
                if said is not None and said != true:
                    self.flag("device_row_truth", f"device {serial}: the row says {field} {said}, it has {true}")
            if row.get("firmware") is not None and not same_version(row.get("firmware"), device.version):
                self.flag("device_row_truth", f"device {serial}: the row says firmware {row.get('firmware')}, it has "
                                              f"{device.version}")
            if row.get("port") is not None and not answers_on(device, row.get("port"), self.run.bus_after):
                self.flag("device_row_truth", f"device {serial}: the row says port {row.get('port')}, it is on "
                                              f"{device.line}")
            if self.code != 0:
                continue
            if command == "flash":
                wanted = file_version(self.option("--file") or "")
                if wanted is not None and not same_version(device.version, wanted):
                    self.flag("device_row_truth", f"flash ended with 0 but device {serial} has {device.version}, not "
                                                  f"{wanted}")
            elif command == "set-address" and str(device.address) != str(self.option("--to")):
                self.flag("device_row_truth", f"set-address ended with 0 but device {serial} is at {device.address}")
            elif command == "set-speed" and str(device.speed) != str(self.option("--to")):
                self.flag("device_row_truth", f"set-speed ended with 0 but device {serial} is at {device.speed}")

    def check_exit_code(self) -> None:
        code = self.code
        if code not in (0, 1, 2, 3, 4, 5, 130):
            self.flag("exit_code", f"exit code {code} is none the program has")
            return
        kind = self.run.stop_kind
        if kind in SIGNALS and self.stop_before_end():
            if code != 130:
                self.flag("exit_code", f"stopped by {kind} during the run, yet exit code {code}")
            return
        if code == 130 and (kind not in SIGNALS or self.stop_after_end()):
            self.flag("exit_code", "exit code 130 without an interruption")
            return
        if kind == "timeout" and self.stop_before_end():
            if code not in (1, 2):
                self.flag("exit_code", f"ran out of --timeout, yet exit code {code}")
            return
        if kind is not None and not self.stop_after_end():
            # A stop as the run ended: either code may be right.
            return
        if self.run.command not in ("assign", "update") or code not in (0, 1, 5):
            return
        if self.option("--dry-run") is not None:
            # A plan, done once it is made, whatever it would do.
            if code == 5:
                self.flag("exit_code", "a dry run ended with 5")
            return
        outcomes = [row.get("outcome") for row in self.rows]
        wrote = [o for o in outcomes if o in WROTE]
        not_done = [o for o in outcomes if o not in DONE]
        if code == 0 and (not_done or not outcomes):
            self.flag("exit_code", f"exit code 0 with rows not done: {sorted(set(not_done)) or 'no rows'}")
        if code == 5 and not wrote:
            self.flag("exit_code", "exit code 5 (done in part) with no row done")
        if code == 1 and wrote:
            self.flag("exit_code", f"exit code 1 (none done) with {len(wrote)} rows done")
        if wrote and not_done and code != 5:
            self.flag("exit_code", f"rows done and not done, yet exit code {code}")

    def check_shared_addresses(self) -> None:
        groups: dict = {}
        for device in self.after.values():
            groups.setdefault((device.line, device.address, device.speed), []).append(device.serial)
        for (line, address, speed), serials in groups.items():
            if len(serials) < 2:
                continue
            before = {(self.before[s].line, self.before[s].address, self.before[s].speed) if s in self.before else None
                      for s in serials}
            written = sorted(s for s in serials if s in self.reached)
            if len(before) != 1 or written:
                why = f"written to: {written}" if written else "they did not share it before"
                self.flag("shared_address", f"devices {sorted(serials)} share address {address} at {speed} on {line} "
                                            f"after the run ({why})")

    def stop_instant(self) -> Optional[int]:
        """The first stop: the signal's instant, or for --timeout the run's start and the limit."""
        if self.run.stop_kind == "timeout":
            started = self.started_ms()
            timeout = duration_ms(self.option("--timeout"))
            if started is not None and timeout is not None:
                return started + timeout
        return self.run.stop_ms

    def check_writes_after_stop(self) -> None:
        stop = self.stop
        if stop is None:
            return
        limit = stop + STOP_TOLERANCE_MS
        under_way = [w for w in self.writes if w.began_ms <= limit]
        for w in self.writes:
            if w.began_ms <= limit:
                continue
            # A device flashed with the standard settings is put back at its address and speed: the rest of the
            # write that was under way.
            putting_back = w.operation in ("address", "speed") and any(
                f.operation == "flash" and f.fields.get("standard_settings") and set(f.serials) & set(w.serials)
                for f in under_way)
            if not putting_back:
                self.flag("write_after_stop", f"{w.operation} of {list(w.serials)} began {w.began_ms - stop} ms after "
                                              f"the stop ({self.run.stop_kind})")

    def check_update_plan(self) -> None:
        if self.run.command != "update":
            return
        every = self.option("--all") is not None
        only_older = self.option("--only-older") is not None
        newest: dict = {}
        for name in self.run.files or []:
            key = version_key(file_version(name))
            signature = file_signature(name)
            if key is not None and (signature not in newest or key > newest[signature][0]):
                newest[signature] = (key, name)
        for w in self.writes:
            if w.operation != "flash":
                continue
            name = w.fields.get("file", "")
            wanted = version_key(file_version(name))
            signature = file_signature(name)
            if signature in newest and wanted is not None and wanted < newest[signature][0]:
                self.flag("update_plan", f"{name} flashed where {newest[signature][1]} is newer")
            for serial in w.serials:
                device = self.before.get(serial)
                have = version_key(device.version) if device else None
                if have is None or wanted is None:
                    continue
                if have > wanted and not every:
                    self.flag("update_plan", f"device {serial} at {device.version} downgraded with {name} without --all")
                elif have == wanted and only_older:
                    self.flag("update_plan", f"device {serial} at {device.version} flashed again with {name} under "
                                             f"--only-older")
        if self.option("--canary") is not None:
            flashes = [w for w in self.writes if w.operation == "flash"]
            if len(flashes) > 1:
                first = flashes[0]
                for w in flashes[1:]:
                    if first.ended_ms is None or w.began_ms < first.ended_ms:
                        self.flag("update_plan", f"--canary: flash of {list(w.serials)} began before the first one "
                                                 f"ended")


def duration_ms(text) -> Optional[int]:
    if not isinstance(text, str):
        return None
    match = re.fullmatch(r"(\d+)(ms|s|m|h)?", text)
    if not match:
        return None
    unit = {"ms": 1, None: 1000, "s": 1000, "m": 60_000, "h": 3_600_000}[match.group(2)]
    return int(match.group(1)) * unit
