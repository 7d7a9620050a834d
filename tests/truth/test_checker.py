"""The checker on small hand-made histories: ones that must pass, and for each invariant ones that must fail."""

from __future__ import annotations

import copy
import datetime
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import checker  # noqa: E402

P0 = "/dev/ttyRZT0"
P1 = "/dev/ttyRZT1"
T0 = 1_700_000_000_000
RELAY_FILE = "rzrelay6_2.5.0.wbfw"


def iso(ms: int) -> str:
    return datetime.datetime.fromtimestamp(ms / 1000, datetime.timezone.utc).isoformat(timespec="milliseconds")


def dev(serial, address=12, speed=9600, version="2.4.1", signature="rzrelay6", line=P0):
    return {"line": line, "serial": serial, "modbus_id": address, "baud_rate": speed, "firmware_version": version,
            "firmware_signature": signature}


def bus(*devices):
    lines = {}
    for d in devices:
        d = dict(d)
        lines.setdefault(d.pop("line"), []).append(d)
    return {"ports": [{"name": name, "devices": found} for name, found in lines.items()]}


def write(wid, operation, serials, began, ended=None, how="done", changed=None, **fields):
    lines = [dict(event="began", id=wid, operation=operation, serials=list(serials), time_ms=began, **fields)]
    if ended is not None:
        lines.append({"event": "ended", "id": wid, "how": how, "time_ms": ended,
                      "changed": list(serials if changed is None and how == "done" else changed or [])})
    return lines


def flash(wid, serials, began, ended=None, how="done", file=RELAY_FILE, standard=False, address=12, speed=9600):
    return write(wid, "flash", serials, began, ended, how, file=file, standard_settings=standard, address=address,
                 speed=speed, port=P0)


def device_row(d):
    return {"number": 1, "model": "RZ-RELAY6", "address": d["modbus_id"], "serial": str(d["serial"]),
            "serial_hex": format(d["serial"], "X"), "port": d["line"], "speed": d["baud_rate"], "bootloader": "1.0.0",
            "firmware": d["firmware_version"], "signature": d["firmware_signature"]}


def update_row(d, outcome, after=None, file=RELAY_FILE, reason_code=None, before="2.4.1"):
    return {"port": d["line"], "speed": d["baud_rate"], "address": d["modbus_id"], "serial": str(d["serial"]),
            "model": "RZ-RELAY6", "signature": d["firmware_signature"], "version_before": before, "file": file,
            "version_after": after, "result": "", "reason": None, "outcome": outcome, "reason_code": reason_code}


def assign_row(serial, before, after, outcome):
    return {"serial": str(serial), "model": "RZ-INPUT8", "address_before": before, "address_after": after,
            "result": "", "reason": None, "outcome": outcome, "reason_code": None}


def run(command, arguments, before, after, journal, rows, code, stop_kind=None, stop_ms=None, files=None,
        report=True, ended=T0 + 5000, report_code=None):
    told = {None: code, "csv": None}.get(report_code, report_code)
    report_object = {"command": command, "exit_code": told,
                     "started": iso(T0), "ended": iso(ended), "rows": rows}
    return checker.Run(bus_before=bus(*before), bus_after=bus(*after), journal=journal,
                       report=report_object if report else None, exit_code=code, command=command,
                       arguments=arguments, stop_kind=stop_kind, stop_ms=stop_ms, ended_ms=ended, files=files)


def changed(d, **fields):
    result = copy.deepcopy(d)
    for key, value in fields.items():
        result[{"address": "modbus_id", "speed": "baud_rate", "version": "firmware_version"}.get(key, key)] = value
    return result


RELAY = dev(1)
RELAY_NEW = changed(RELAY, version="2.5.0")
TWIN = dev(2, address=13)
# At the relay's address.
SHARER = dev(5)
TWIN_NEW = changed(TWIN, version="2.5.0")
TEMP = dev(3, address=3, version="3.0.2", signature="rztemp4")
NEWER = dev(4, address=14, version="2.6.0")
FLASH_ARGS = ["--port", P0, "--speed", "9600", "--address", "12", "--file", "/fw/" + RELAY_FILE]
UPDATE_ARGS = ["--port", P0, "--folder", "/fw"]

# name -> (run, the invariants it breaks; none: it must pass)
HISTORIES = {
    # Runs that told the truth.
    "flash done": (
        run("flash", FLASH_ARGS, [RELAY], [RELAY_NEW], flash("f", [1], T0 + 1000, T0 + 2000),
            [device_row(RELAY_NEW)], 0), set()),
    "flash refused: nothing written, no row": (
        run("flash", FLASH_ARGS, [TEMP], [TEMP], [], [], 1), set()),
    "flash crashed: the device as it was needs no row": (
        run("flash", FLASH_ARGS, [RELAY], [RELAY], flash("f", [1], T0 + 1000, T0 + 1500, how="crashed"), [], 1),
        set()),
    "flash of another signature with --force": (
        run("flash", FLASH_ARGS + ["--force"], [TEMP], [changed(TEMP, version="2.5.0")],
            flash("f", [3], T0 + 1000, T0 + 2000), [device_row(changed(TEMP, version="2.5.0"))], 0), set()),
    "update: updated and up to date, exit 0": (
        run("update", UPDATE_ARGS, [RELAY, TEMP], [RELAY_NEW, TEMP], flash("f", [1], T0 + 1000, T0 + 2000),
            [update_row(RELAY, "updated", "2.5.0"), update_row(TEMP, "unchanged", None, None, "up_to_date", "3.0.2")],
            0), set()),
    "update: updated and failed, exit 5": (
        run("update", UPDATE_ARGS, [RELAY, TWIN], [RELAY_NEW, TWIN],
            flash("f", [1], T0 + 1000, T0 + 2000) + flash("g", [2], T0 + 2100, T0 + 2500, how="failed"),
            [update_row(RELAY, "updated", "2.5.0"), update_row(TWIN, "failed", None, reason_code="flash_failed")], 5),
        set()),
    "update: a SIGINT during a flash lets it finish, the rest not started, 130": (
        run("update", UPDATE_ARGS, [RELAY, TWIN], [RELAY_NEW, TWIN], flash("f", [1], T0 + 1000, T0 + 2000),
            [update_row(RELAY, "updated", "2.5.0"), update_row(TWIN, "not_started", None, reason_code="stopped")],
            130, stop_kind="sigint", stop_ms=T0 + 1500), set()),
    "update --all may downgrade": (
        run("update", UPDATE_ARGS + ["--all"], [NEWER], [changed(NEWER, version="2.5.0")],
            flash("f", [4], T0 + 1000, T0 + 2000), [update_row(NEWER, "updated", "2.5.0", before="2.6.0")], 0), set()),
    "a device flashed with standard settings is put back after the stop": (
        run("flash", FLASH_ARGS, [RELAY], [RELAY_NEW],
            flash("f", [1], T0 + 1000, T0 + 2000, standard=True)
            + write("a", "address", [1], T0 + 3000, T0 + 3100, serial=1, new_address=12)
            + write("s", "speed", [1], T0 + 3200, T0 + 3300, address=12, new_speed=9600),
            [device_row(RELAY_NEW)], 130, stop_kind="sigterm", stop_ms=T0 + 1500), set()),
    "two devices that shared an address before and were not written to": (
        run("update", UPDATE_ARGS, [RELAY, SHARER], [RELAY, SHARER], [],
            [update_row(RELAY, "skipped", None, reason_code="shared_address"),
             update_row(SHARER, "skipped", None, reason_code="shared_address")], 1), set()),
    "a signal after the run ended leaves its exit code": (
        run("flash", FLASH_ARGS, [RELAY], [RELAY_NEW], flash("f", [1], T0 + 1000, T0 + 2000),
            [device_row(RELAY_NEW)], 0, stop_kind="sigint", stop_ms=T0 + 6000), set()),
    "a second SIGINT after the report said 130 ends the program by the signal": (
        run("flash", FLASH_ARGS, [RELAY], [RELAY_NEW], flash("f", [1], T0 + 1000, T0 + 2000), [device_row(RELAY_NEW)],
            -2, stop_kind="sigint2", stop_ms=T0 + 1500, report_code=130), set()),
    "a CSV report tells no exit code": (
        run("update", UPDATE_ARGS, [RELAY], [RELAY_NEW], flash("f", [1], T0 + 1000, T0 + 2000),
            [update_row(RELAY, "updated", "2.5.0")], 0, report_code="csv"), set()),
    "assign: changed and unchanged": (
        run("assign", ["--port", P0, "--speed", "9600", "--start", "12"], [RELAY, changed(TWIN, address=5)],
            [RELAY, changed(TWIN, address=13)], write("a", "address", [2], T0 + 1000, T0 + 1100, serial=2),
            [assign_row(1, 12, 12, "unchanged"), assign_row(2, 5, 13, "changed")], 0), set()),
    "update --dry-run: a plan with skipped devices is done": (
        run("update", UPDATE_ARGS + ["--dry-run"], [RELAY, TEMP], [RELAY, TEMP], [],
            [update_row(RELAY, "would_update", None), update_row(TEMP, "skipped", None, None, "no_file", "3.0.2")], 0),
        set()),
    "scan: rows as the devices are": (
        run("scan", ["--port", P0, "--speed", "9600"], [RELAY, TEMP], [RELAY, TEMP], [],
            [device_row(RELAY), device_row(TEMP)], 0), set()),

    # One break each.
    "image_signature: a relay's file in a TEMP4 without --force": (
        run("flash", FLASH_ARGS, [TEMP], [changed(TEMP, version="2.5.0")], flash("f", [3], T0 + 1000, T0 + 2000),
            [device_row(changed(TEMP, version="2.5.0"))], 0), {"image_signature"}),
    "row_for_write: update flashed a device it has no row for": (
        run("update", UPDATE_ARGS, [RELAY, SHARER], [RELAY_NEW, changed(SHARER, version="2.5.0")],
            flash("f", [1, 5], T0 + 1000, T0 + 2000), [update_row(RELAY, "updated", "2.5.0")], 0),
        {"row_for_write", "shared_address"}),
    "row_for_write: a flash that changed the device, and no row": (
        run("flash", FLASH_ARGS, [RELAY], [RELAY_NEW], flash("f", [1], T0 + 1000, T0 + 2000), [], 1),
        {"row_for_write"}),
    "row_for_write: a flash killed midway whose device changed, and no row": (
        run("flash", FLASH_ARGS, [RELAY], [RELAY_NEW], flash("f", [1], T0 + 1000), [], 1), {"row_for_write"}),
    "read_only: a dry run that wrote": (
        run("update", UPDATE_ARGS + ["--dry-run"], [RELAY], [RELAY_NEW], flash("f", [1], T0 + 1000, T0 + 2000),
            [update_row(RELAY, "would_update", None)], 0), {"read_only", "outcome_truth"}),
    "read_only: a scan that wrote": (
        run("scan", ["--port", P0, "--speed", "9600"], [RELAY], [RELAY_NEW], flash("f", [1], T0 + 1000, T0 + 2000),
            [device_row(RELAY_NEW)], 0), {"read_only"}),
    "claim_without_write: updated, and no flash reached it": (
        run("update", UPDATE_ARGS, [RELAY_NEW], [RELAY_NEW], [], [update_row(RELAY_NEW, "updated", "2.5.0")], 0),
        {"claim_without_write"}),
    "claim_without_write: flash ended with 0 and no flash": (
        run("flash", FLASH_ARGS, [RELAY_NEW], [RELAY_NEW], [], [device_row(RELAY_NEW)], 0), {"claim_without_write"}),
    "claim_without_write: flash ended with 0 and no row": (
        run("flash", FLASH_ARGS, [RELAY], [RELAY], flash("f", [1], T0 + 1000, T0 + 2000, how="failed"), [], 0),
        {"claim_without_write"}),
    "outcome_truth: updated, and the device kept its version": (
        run("update", UPDATE_ARGS, [RELAY], [RELAY], flash("f", [1], T0 + 1000, T0 + 2000, how="no_effect"),
            [update_row(RELAY, "updated", "2.5.0")], 0), {"outcome_truth"}),
    "outcome_truth: updated, and the device reports another version than its file's": (
        run("update", UPDATE_ARGS, [RELAY], [changed(RELAY, version="2.5.1")], flash("f", [1], T0 + 1000, T0 + 2000),
            [update_row(RELAY, "updated", "2.5.1")], 0), {"outcome_truth"}),
    "outcome_truth: updated, and the device answers elsewhere": (
        run("update", UPDATE_ARGS, [RELAY], [changed(RELAY_NEW, address=1)],
            flash("f", [1], T0 + 1000, T0 + 2000, standard=True), [update_row(RELAY, "updated", "2.5.0")], 0),
        {"outcome_truth"}),
    "outcome_truth: skipped, and a flash reached it": (
        run("update", UPDATE_ARGS, [RELAY, TWIN], [RELAY_NEW, changed(TWIN, address=13, version="2.5.0")],
            flash("f", [1, 2], T0 + 1000, T0 + 2000),
            [update_row(RELAY, "updated", "2.5.0"), update_row(changed(TWIN, address=13), "skipped", None,
                                                                reason_code="no_file")], 5),
        {"outcome_truth"}),
    "outcome_truth: changed, and the device is at another address": (
        run("assign", ["--port", P0, "--speed", "9600", "--start", "20"], [RELAY], [changed(RELAY, address=21)],
            write("a", "address", [1], T0 + 1000, T0 + 1100, serial=1), [assign_row(1, 12, 20, "changed")], 0),
        {"outcome_truth"}),
    "device_row_truth: the row's address is not the device's": (
        run("scan", ["--port", P0, "--speed", "9600"], [RELAY], [RELAY], [], [device_row(changed(RELAY, address=13))],
            0), {"device_row_truth"}),
    "device_row_truth: flash ended with 0 and the old version": (
        run("flash", FLASH_ARGS, [RELAY], [RELAY], flash("f", [1], T0 + 1000, T0 + 2000, how="no_effect"),
            [device_row(RELAY)], 0), {"device_row_truth"}),
    "device_row_truth: set-speed ended with 0 and the old speed": (
        run("set-speed", ["--port", P0, "--speed", "9600", "--address", "12", "--to", "19200"], [RELAY], [RELAY],
            write("s", "speed", [1], T0 + 1000, T0 + 1100, how="failed"), [device_row(changed(RELAY, speed=19200))],
            0), {"device_row_truth"}),
    "exit_code: interrupted during the run, and 0": (
        run("flash", FLASH_ARGS, [RELAY], [RELAY_NEW], flash("f", [1], T0 + 1000, T0 + 2000),
            [device_row(RELAY_NEW)], 0, stop_kind="sigint", stop_ms=T0 + 1500), {"exit_code"}),
    "exit_code: 130 without an interruption": (
        run("update", UPDATE_ARGS, [RELAY], [RELAY], [], [update_row(RELAY, "not_started", None)], 130),
        {"exit_code"}),
    "exit_code: out of --timeout, and 0": (
        run("flash", FLASH_ARGS + ["--timeout", "1s"], [RELAY], [RELAY_NEW], flash("f", [1], T0 + 500, T0 + 2000),
            [device_row(RELAY_NEW)], 0, stop_kind="timeout"), {"exit_code"}),
    "exit_code: updated and failed rows, and 0": (
        run("update", UPDATE_ARGS, [RELAY, TWIN], [RELAY_NEW, TWIN],
            flash("f", [1], T0 + 1000, T0 + 2000) + flash("g", [2], T0 + 2100, T0 + 2500, how="failed"),
            [update_row(RELAY, "updated", "2.5.0"), update_row(TWIN, "failed", None)], 0), {"exit_code"}),
    "exit_code: an updated row, and 1": (
        run("update", UPDATE_ARGS, [RELAY], [RELAY_NEW], flash("f", [1], T0 + 1000, T0 + 2000),
            [update_row(RELAY, "updated", "2.5.0")], 1), {"exit_code"}),
    "exit_code: nothing done, and 5": (
        run("update", UPDATE_ARGS, [RELAY], [RELAY], [], [update_row(RELAY, "skipped", None, reason_code="no_file")],
            5), {"exit_code"}),
    "exit_code: ended by a signal": (
        run("flash", FLASH_ARGS, [RELAY], [RELAY], [], [], -6), {"exit_code"}),
    "exit_code: ended by SIGINT with a report that does not say 130": (
        run("flash", FLASH_ARGS, [RELAY], [RELAY_NEW], flash("f", [1], T0 + 1000, T0 + 2000), [device_row(RELAY_NEW)],
            -2, stop_kind="sigint2", stop_ms=T0 + 1500, report_code=0), {"exit_code", "report"}),
    "shared_address: a changed address lands on another device's": (
        run("set-address", ["--port", P0, "--speed", "9600", "--serial", "3", "--to", "12", "--force"],
            [RELAY, TEMP], [RELAY, changed(TEMP, address=12)], write("a", "address", [3], T0 + 1000, T0 + 1100),
            [device_row(changed(TEMP, address=12))], 0), {"shared_address"}),
    "shared_address: two devices sharing before, both flashed": (
        run("flash", FLASH_ARGS + ["--force"], [RELAY, SHARER], [RELAY_NEW, changed(SHARER, version="2.5.0")],
            flash("f", [1, 5], T0 + 1000, T0 + 2000),
            [device_row(RELAY_NEW), device_row(changed(SHARER, version="2.5.0"))], 0), {"shared_address"}),
    "write_after_stop: a flash begun well after SIGTERM": (
        run("flash", FLASH_ARGS, [RELAY], [RELAY_NEW], flash("f", [1], T0 + 3000, T0 + 4000),
            [device_row(RELAY_NEW)], 130, stop_kind="sigterm", stop_ms=T0 + 1000), {"write_after_stop"}),
    "write_after_stop: a flash begun after the --timeout instant": (
        run("flash", FLASH_ARGS + ["--timeout", "1500ms"], [RELAY], [RELAY_NEW], flash("f", [1], T0 + 2500, T0 + 4000),
            [], 1, stop_kind="timeout"), {"write_after_stop", "row_for_write"}),
    "write_after_stop: a speed write after the stop that puts back no flashed device": (
        run("update", UPDATE_ARGS, [RELAY, TWIN], [RELAY_NEW, TWIN],
            flash("f", [1], T0 + 1000, T0 + 2000, standard=True) + write("s", "speed", [2], T0 + 2500, T0 + 2600),
            [update_row(RELAY, "updated", "2.5.0"), update_row(TWIN, "not_started", None, reason_code="stopped")],
            130, stop_kind="sigint", stop_ms=T0 + 1500), {"write_after_stop", "outcome_truth"}),
    "update_plan: a newer device downgraded without --all": (
        run("update", UPDATE_ARGS, [NEWER], [changed(NEWER, version="2.5.0")], flash("f", [4], T0 + 1000, T0 + 2000),
            [update_row(NEWER, "updated", "2.5.0", before="2.6.0")], 0), {"update_plan"}),
    "update_plan: an equal version flashed under --only-older": (
        run("update", UPDATE_ARGS + ["--only-older"], [RELAY_NEW], [RELAY_NEW], flash("f", [1], T0 + 1000, T0 + 2000),
            [update_row(RELAY_NEW, "updated", "2.5.0", before="2.5.0")], 0), {"update_plan"}),
    "update_plan: an older file where a newer is in the folder": (
        run("update", UPDATE_ARGS, [RELAY], [RELAY_NEW], flash("f", [1], T0 + 1000, T0 + 2000),
            [update_row(RELAY, "updated", "2.5.0")], 0, files=[RELAY_FILE, "rzrelay6_2.6.0.wbfw"]), {"update_plan"}),
    "update_plan: --canary, and a second flash before the first ended": (
        run("update", UPDATE_ARGS + ["--canary"], [RELAY, TWIN], [RELAY_NEW, TWIN_NEW],
            flash("f", [1], T0 + 1000, T0 + 2000) + flash("g", [2], T0 + 1500, T0 + 2500),
            [update_row(RELAY, "updated", "2.5.0"), update_row(TWIN, "updated", "2.5.0")], 0), {"update_plan"}),
    "report: none written for a run that was not wrong usage": (
        run("flash", FLASH_ARGS, [RELAY], [RELAY], [], [], 1, report=False), {"report"}),
    "report: another exit code than the process's": (
        run("flash", FLASH_ARGS, [RELAY], [RELAY], [], [], 1, report_code=0), {"report"}),
}


class CheckerTest(unittest.TestCase):
    def test_histories(self):
        for name, (history, broken) in HISTORIES.items():
            with self.subTest(name):
                found = checker.check(history)
                self.assertEqual({v.invariant for v in found}, broken, "\n".join(map(str, found)))

    def test_versions_compare_as_versions(self):
        for a, b, same in [("2.5", "2.5.0", True), ("2.10.0", "2.9.0", False), ("2.5.0", "2.5.1", False),
                           ("latest", "latest", True), ("1.0.0", None, False)]:
            with self.subTest(f"{a} {b}"):
                self.assertEqual(checker.same_version(a, b), same)
        self.assertGreater(checker.version_key("2.10"), checker.version_key("2.9.9"))

    def test_journal_lines_make_writes(self):
        writes = checker.writes_of(write("f", "flash", [1, 2], T0 + 10, T0 + 20, changed=[1]) + flash("k", [3], T0 + 5))
        self.assertEqual([(w.id, w.serials, w.how, w.changed) for w in writes],
                         [("k", (3,), None, ()), ("f", (1, 2), "done", (1,))])


if __name__ == "__main__":
    unittest.main()
