"""Cases the project keeps: faults found by hand or by the campaign, and runs that must stay right. Each is a
small case for harness.run_case; test_scenarios.py runs them all, and replay.py runs one by name."""

from __future__ import annotations

P0 = "/dev/ttyRZT0"
P1 = "/dev/ttyRZT1"

SIGNATURES = {"RZ-RELAY6": "rzrelay6", "RZ-TEMP4": "rztemp4", "RZ-INPUT8": "rzinput8", "RZ-DIMMER2": "rzdimmer2"}


def device(serial, address, speed, model="RZ-RELAY6", version="2.4.1", register_131=True, faults=None):
    found = {"serial": serial, "modbus_id": address, "baud_rate": speed, "model": model,
             "bootloader_version": "1.0.0", "firmware_version": version, "firmware_signature": SIGNATURES[model],
             "register_131": register_131}
    if faults:
        found["faults"] = faults
    return found


def bus(lines, flash_duration_ms=200):
    return {"settings": {"scan_pause_ms": 0, "flash_duration_ms": flash_duration_ms, "flash_steps": 4,
                         "standard_modbus_id": 1, "standard_baud_rate": 9600},
            "ports": [{"name": name, "devices": devices} for name, devices in lines.items()]}


def run(command, *arguments, stop=None):
    step = {"command": command, "arguments": list(arguments)}
    if stop:
        step["stop"] = stop
    return step


def case(lines, files, *runs, flash_duration_ms=200, write_stall_ms=None):
    found = {"bus": bus(lines, flash_duration_ms), "files": list(files), "runs": list(runs)}
    if write_stall_ms:
        found["write_stall_ms"] = write_stall_ms
    return found


RELAY_FILE = "{fw}/rzrelay6_2.5.0.wbfw"
CRASHES_SCAN = {"scan": {"crash": "abort"}}
# The register 131 check answers late, so that a stop lands in it.
SLOW_CHECK = {"check": {"delay_ms": 3000}}

# name -> (case, what it shows). Faults the program had, found by hand or by the campaign and mended since, start
# with "mended:"; the others are runs that must keep holding.
SCENARIOS = {
    "mended: a flash reaches a second device at its address that a crashed scan hid": (
        case({P0: [device(1500000001, 12, 9600), device(1500000002, 12, 9600, faults=CRASHES_SCAN)]},
             ["rzrelay6_2.5.0.wbfw"],
             run("flash", "--port", P0, "--speed", "9600", "--address", "12", "--file", RELAY_FILE)),
        "the scan lists one device at 12; the flash reaches both, and the run ends with 0"),
    "mended: a speed change reaches a second device at its address that a crashed scan hid": (
        case({P0: [device(1500000001, 12, 9600), device(1500000002, 12, 9600, faults=CRASHES_SCAN)]}, [],
             run("set-speed", "--port", P0, "--speed", "9600", "--address", "12", "--to", "19200")),
        "both devices move to 19200, and the run ends with 0"),
    "mended: assign gives a listed device the address of one a crashed scan hid": (
        case({P0: [device(1500000001, 12, 9600), device(1500000002, 12, 9600, faults=CRASHES_SCAN),
                   device(1500000003, 21, 9600)]}, [],
             run("assign", "--port", P0, "--speed", "9600", "--start", "21")),
        "the listed device gets 21, where an unlisted one already is"),
    "mended: a device put back after standard settings lands beside another and the speed write moves both": (
        case({P0: [device(3000000001, 12, 9600, model="RZ-TEMP4", version="3.0.2"),
                   device(1500000001, 12, 19200, register_131=False)]},
             ["rzrelay6_2.5.0.wbfw"],
             run("flash", "--port", P0, "--speed", "19200", "--address", "12", "--file", RELAY_FILE)),
        "the relay is flashed with -j, put back at 12 on 9600 beside the TEMP4, then 12 is moved to 19200"),
    "mended: a flash begins after a SIGINT that came during the register 131 check": (
        case({P0: [device(1500000001, 12, 9600, faults=SLOW_CHECK)]}, ["rzrelay6_2.5.0.wbfw"],
             run("flash", "--port", P0, "--speed", "9600", "--address", "12", "--file", RELAY_FILE,
                 stop={"kind": "sigint", "at": "check", "after_ms": 500})),
        "the stop lands in the check; the flash is still carried out"),
    "mended: a flash begins after a SIGTERM that came during the register 131 check": (
        case({P0: [device(1500000001, 12, 9600, faults=SLOW_CHECK)]}, ["rzrelay6_2.5.0.wbfw"],
             run("flash", "--port", P0, "--speed", "9600", "--address", "12", "--file", RELAY_FILE,
                 stop={"kind": "sigterm", "at": "check", "after_ms": 500})),
        "the stop lands in the check; the flash is still carried out"),
    "mended: a flash begins after --timeout passed during the register 131 check": (
        case({P0: [device(1500000001, 12, 9600, faults=SLOW_CHECK)]}, ["rzrelay6_2.5.0.wbfw"],
             run("flash", "--port", P0, "--speed", "9600", "--address", "12", "--file", RELAY_FILE,
                 stop={"kind": "timeout", "after_ms": 2000}),
             write_stall_ms=5000),
        "the limit passes in the check, which shows no progress for less than the stall limit; the flash is "
        "still carried out"),
    "mended: a flash that completes after --timeout leaves no row": (
        case({P0: [device(1500000001, 12, 9600)]}, ["rzrelay6_2.5.0.wbfw"],
             run("flash", "--port", P0, "--speed", "9600", "--address", "12", "--file", RELAY_FILE,
                 stop={"kind": "timeout", "after_ms": 2000}),
             flash_duration_ms=3000),
        "the device is flashed, the run ends with 1 and prints no row"),
    "mended: a flash the device did not take ends with 0": (
        case({P0: [device(1500000001, 12, 9600, faults={"flash": {"no_effect": True}})]}, ["rzrelay6_2.5.0.wbfw"],
             run("flash", "--port", P0, "--speed", "9600", "--address", "12", "--file", RELAY_FILE)),
        "the flasher says it is done; the device still has 2.4.1"),
    "mended: update downgrades a newer device": (
        case({P0: [device(1500000001, 12, 9600, version="2.6.0")]}, ["rzrelay6_2.5.0.wbfw"],
             run("update", "--port", P0, "--speed", "9600", "--folder", "{fw}")),
        "2.6.0 is flashed with 2.5.0 without --all"),

    "holds: a SIGTERM as the program starts ends it before it writes anything": (
        case({P0: [device(1500000001, 12, 9600)]}, [],
             run("scan", "--port", P0, "--speed", "9600", stop={"kind": "sigterm", "after_ms": 0})),
        "found by the campaign: before its handling is set up the signal ends the program, as it would any program; "
        "nothing is written, so no report is owed"),
    "mended: set-speed moves a device onto an address another device has at the new speed": (
        case({P0: [device(1500000001, 12, 19200), device(3000000001, 12, 9600, model="RZ-TEMP4")]}, [],
             run("set-speed", "--port", P0, "--speed", "19200", "--address", "12", "--to", "9600")),
        "found by the campaign: only the old speed is searched; both devices end at 12 on 9600"),
    "mended: update's put-back after standard settings moves the devices at the standard address": (
        case({P0: [device(1500000001, 1, 9600, model="RZ-INPUT8"), device(1500000002, 1, 9600, model="RZ-INPUT8"),
                   device(1500000003, 1, 19200, model="RZ-INPUT8", register_131=False)]},
             ["rzinput8_2.5.0.wbfw"],
             run("update", "--port", P0, "--folder", "{fw}")),
        "found by the campaign: the third is flashed with -j although the search showed two devices at the standard "
        "address and speed; putting it back by address moves all three to 19200, or it is left beside them"),

    "mended: a SIGHUP once the report is written ends the program by the signal, not with the report's code": (
        case({P0: [device(1500000001, 12, 9600)]}, [],
             run("scan", "--port", P0, "--speed", "9600", stop={"kind": "sighup", "at": "report", "after_ms": 0})),
        "found by the campaign: the run has ended and said 0; the process then dies of the hang-up"),
    "mended: scan --details gives devices at one address the first one's versions": (
        case({P0: [device(1500000001, 12, 9600, version="2.5.0"), device(1500000002, 12, 9600, version="2.4.1")]}, [],
             run("scan", "--port", P0, "--speed", "9600", "--details")),
        "found by the campaign: the details query at 12 is answered by one device, and both rows show 2.5.0"),
    "mended: a second Ctrl+C after an update's flash ends the run without rows": (
        case({P0: [device(1500000001, 12, 9600), device(1500000002, 13, 9600)]}, ["rzrelay6_2.5.0.wbfw"],
             run("update", "--port", P0, "--speed", "9600", "--folder", "{fw}",
                 stop={"kind": "sigint2", "at": "flash", "after_ms": 200, "again_after_ms": 700}),
             flash_duration_ms=600),
        "found by the campaign: the first device is flashed, the second Ctrl+C lands in the check after it, and "
        "the report has no row at all"),

    "holds: a flash keeping the device's settings": (
        case({P0: [device(1500000001, 12, 9600), device(3000000001, 3, 9600, model="RZ-TEMP4")]},
             ["rzrelay6_2.5.0.wbfw"],
             run("flash", "--port", P0, "--speed", "9600", "--address", "12", "--file", RELAY_FILE)),
        "the device reports 2.5.0 and the row says so"),
    "holds: a flash with the standard settings puts the device back": (
        case({P0: [device(1500000001, 12, 19200, register_131=False)]}, ["rzrelay6_2.5.0.wbfw"],
             run("flash", "--port", P0, "--speed", "19200", "--address", "12", "--file", RELAY_FILE)),
        "flashed with -j, found at 1 on 9600, put back at 12 on 19200"),
    "holds: a flash of another signature is refused": (
        case({P0: [device(3000000001, 3, 9600, model="RZ-TEMP4")]}, ["rzrelay6_2.5.0.wbfw"],
             run("flash", "--port", P0, "--speed", "9600", "--address", "3", "--file", RELAY_FILE)),
        "nothing written, exit 1"),
    "holds: an address already taken is refused": (
        case({P0: [device(1500000001, 12, 9600), device(3000000001, 3, 9600, model="RZ-TEMP4")]}, [],
             run("set-address", "--port", P0, "--speed", "9600", "--serial", "1500000001", "--to", "3")),
        "nothing written, exit 1"),
    "holds: assign gives a line's devices consecutive addresses": (
        case({P0: [device(1500000001, 1, 19200, model="RZ-INPUT8"), device(1500000002, 1, 19200, model="RZ-INPUT8"),
                   device(1500000003, 1, 19200, model="RZ-INPUT8")]}, [],
             run("assign", "--port", P0, "--speed", "19200", "--start", "20")),
        "20, 21, 22, each row changed"),
    "holds: update of two lines, one device failing its flash": (
        case({P0: [device(1500000001, 12, 9600), device(3000000001, 3, 9600, model="RZ-TEMP4", version="3.0.2")],
              P1: [device(1500000002, 5, 19200, faults={"flash": {"exit_code": 7, "after_steps": 2}})]},
             ["rzrelay6_2.5.0.wbfw", "rztemp4_3.0.2.wbfw"],
             run("update", "--port", P0, "--port", P1, "--folder", "{fw}", "--only-older")),
        "one updated, one up to date, one failed: exit 5"),
    "holds: update --retry of an earlier run's failure": (
        case({P0: [device(1500000001, 12, 9600), device(1500000002, 13, 9600, faults={"flash": {"crash": "segv"}})]},
             ["rzrelay6_2.5.0.wbfw"],
             run("update", "--port", P0, "--speed", "9600", "--folder", "{fw}", "--only-older",
                 "--report", "{work}/first.csv"),
             run("update", "--port", P0, "--speed", "9600", "--folder", "{fw}", "--only-older",
                 "--retry", "{work}/first.csv")),
        "the first run updates one device; the retry leaves it unchanged and fails the other again"),
    "holds: update stops after the device under way on a SIGINT": (
        case({P0: [device(1500000001, 12, 9600), device(1500000002, 13, 9600), device(1500000003, 14, 9600)]},
             ["rzrelay6_2.5.0.wbfw"],
             run("update", "--port", P0, "--speed", "9600", "--folder", "{fw}",
                 stop={"kind": "sigint", "at": "flash", "after_ms": 300}),
             flash_duration_ms=600),
        "the flash under way finishes, the others are not started, exit 130"),
}
