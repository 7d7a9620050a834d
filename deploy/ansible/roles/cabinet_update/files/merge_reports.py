#!/usr/bin/env python3
"""Merges the gateways' JSON reports into the building's: merge_reports.py GATEWAYS_DIR OUT.csv OUT.json.

A device per row, with its gateway (the report's file name) and its line (the row's port). Each file is
written to a temporary name and renamed, so a reader never sees half of one.
"""
import csv
import json
import os
import sys
import tempfile

COLUMNS = ["gateway", "port", "speed", "address", "serial", "model", "signature", "version_before", "file",
           "version_after", "result", "reason", "outcome", "reason_code"]


def write_atomically(path, write):
    folder = os.path.dirname(os.path.abspath(path))
    handle, temporary = tempfile.mkstemp(dir=folder, prefix=".merge-")
    try:
        with os.fdopen(handle, "w", encoding="utf-8", newline="") as out:
            write(out)
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise


def main(gateways_dir, csv_path, json_path):
    gateways = {}
    rows = []
    for name in sorted(os.listdir(gateways_dir)):
        if not name.endswith(".json"):
            continue
        gateway = name[: -len(".json")]
        with open(os.path.join(gateways_dir, name), encoding="utf-8") as report_file:
            report = json.load(report_file)
        gateways[gateway] = {key: report.get(key) for key in ("exit_code", "exit_meaning", "error", "started", "ended")}
        for row in report.get("rows") or []:
            rows.append({"gateway": gateway, **row})

    def write_csv(out):
        writer = csv.DictWriter(out, fieldnames=COLUMNS, extrasaction="ignore", lineterminator="\r\n")
        writer.writeheader()
        for row in rows:
            writer.writerow({key: "" if row.get(key) is None else row.get(key) for key in COLUMNS})

    def write_json(out):
        json.dump({"schema_version": 1, "gateways": gateways, "rows": rows}, out, ensure_ascii=False, indent=2)
        out.write("\n")

    write_atomically(csv_path, write_csv)
    write_atomically(json_path, write_json)
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.stderr.write("usage: merge_reports.py GATEWAYS_DIR OUT.csv OUT.json\n")
        sys.exit(2)
    sys.exit(main(*sys.argv[1:]))
