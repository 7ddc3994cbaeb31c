#!/usr/bin/env python3
"""Checks a run log against docs/qd-update-log.schema.json and its rules: one
whole JSON line per record, no line torn, no record twice.

  check_log.py SCHEMA LOG [COUNT]

With COUNT, exactly that many records. Prints the totals the report should
give ("units N updated N failed N") and exits 0, or prints what is wrong and
exits 1.
"""
import json
import sys

import jsonschema


def main():
    schema = json.load(open(sys.argv[1], encoding="utf-8"))
    validator = jsonschema.Draft202012Validator(schema)
    problems = []
    records = []
    data = open(sys.argv[2], "rb").read()
    if data and not data.endswith(b"\n"):
        problems.append("the log does not end in a line feed")
    for number, raw in enumerate(data.split(b"\n")[:-1], 1):
        try:
            obj = json.loads(raw.decode("utf-8"))
        except (UnicodeDecodeError, json.JSONDecodeError) as e:
            problems.append(f"line {number} is not JSON: {e}: {raw[:80]!r}")
            continue
        for error in validator.iter_errors(obj):
            problems.append(f"line {number}: {error.message}")
        records.append(obj)
    keys = [(r.get("port"), r.get("unit")) for r in records]
    if len(set(keys)) != len(keys):
        problems.append("a record is there twice")
    if len(sys.argv) > 3 and len(records) != int(sys.argv[3]):
        problems.append(f"{len(records)} records, expected {sys.argv[3]}")
    for p in problems:
        print("FAIL:", p)
    updated = sum(1 for r in records if r.get("ok"))
    print(f"units {len(records)} updated {updated} failed {len(records) - updated}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
