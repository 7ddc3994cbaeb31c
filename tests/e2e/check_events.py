#!/usr/bin/env python3
"""Checks the stdout of qd-update --json against docs/qd-update-events.schema.json
and the rules the schema cannot say: JSON lines only, exactly one result per
unit, the summary last and counting the results, pages in order; with
--port auto, each port's adapter event before its other events.

  check_events.py SCHEMA OUTPUT [PORT=EXIT_CODE ...]

Each PORT=EXIT_CODE names a port and the exit code of its (one) result; with
PORT=EXIT_CODE,EXIT_CODE a port's units in order; PORT= a port that had no
unit (no result). Prints what is wrong and
exits 1, or prints the results and exits 0.
"""
import json
import sys

import jsonschema


def main():
    schema = json.load(open(sys.argv[1], encoding="utf-8"))
    validator = jsonschema.Draft202012Validator(schema)
    expected = {}
    for arg in sys.argv[3:]:
        port, _, codes = arg.rpartition("=")
        expected[port] = [int(c) for c in codes.split(",") if c]

    problems = []
    events = []
    with open(sys.argv[2], "rb") as f:
        for number, raw in enumerate(f, 1):
            try:
                obj = json.loads(raw.decode("utf-8"))
            except (UnicodeDecodeError, json.JSONDecodeError) as e:
                problems.append(f"line {number} is not JSON: {e}: {raw[:80]!r}")
                continue
            if not isinstance(obj, dict):
                problems.append(f"line {number} is not an object")
                continue
            for error in validator.iter_errors(obj):
                problems.append(f"line {number} ({obj.get('event')}): {error.message}")
            events.append(obj)

    if not events or events[-1].get("event") != "summary":
        problems.append("the last line is not the summary")
    if sum(1 for e in events if e.get("event") == "summary") != 1:
        problems.append("not exactly one summary")

    results = {}
    last_page = {}
    for e in events:
        key = (e.get("port"), e.get("unit"))
        if e.get("event") == "result":
            results.setdefault(e["port"], []).append(e)
            if not e["ok"] and e["exit_code"] != 130 and e["pages"] and e["page"] == 0 and e["pages_sent"]:
                problems.append(f"{key}: a failure after accepted pages does not say at which page")
        elif e.get("event") in ("page", "resend"):
            previous = last_page.get(key, 0)
            if e["event"] == "page" and e["page"] != previous + 1:
                problems.append(f"{key}: page {e['page']} after page {previous}")
            if e["event"] == "resend" and e["page"] != previous:
                problems.append(f"{key}: resend of page {e['page']} after page {previous}")
            last_page[key] = e["page"]
        if e.get("event") != "summary" and e.get("port") not in expected and expected:
            problems.append(f"an event names port {e.get('port')!r}, which was not given")

    # --port auto: every port's first event is its adapter's; a port that an
    # adapter came back on counts its units on from the "back" event's unit.
    first_unit = {}
    if any(e.get("event") == "adapter" for e in events):
        seen = set()
        for e in events:
            port = e.get("port")
            if e.get("event") == "summary" or port in seen:
                continue
            seen.add(port)
            if e.get("event") != "adapter":
                problems.append(f"{port}: its first event is {e.get('event')!r}, not its adapter's")
            elif e["change"] == "back":
                first_unit[port] = e["unit"]

    for port, codes in expected.items():
        got = [r["exit_code"] for r in results.get(port, [])]
        if got != codes:
            problems.append(f"{port}: results with exit codes {got}, expected {codes}")
    for port, rs in results.items():
        units = [r["unit"] for r in rs]
        start = first_unit.get(port, 1)
        if units != list(range(start, start + len(units))):
            problems.append(f"{port}: units {units} are not counted {start}, {start + 1}, ...")

    if events and events[-1].get("event") == "summary":
        s = events[-1]
        all_results = [r for rs in results.values() for r in rs]
        updated = sum(1 for r in all_results if r["ok"])
        if (s["updated"], s["failed"]) != (updated, len(all_results) - updated):
            problems.append(f"the summary counts {s['updated']}/{s['failed']}, the results {updated}/"
                            f"{len(all_results) - updated}")

    for p in problems:
        print("FAIL:", p)
    for port, rs in results.items():
        for r in rs:
            print(f"result {port} #{r['unit']}: exit {r['exit_code']}, page {r['page']} of {r['pages']}, "
                  f"{r['pages_sent']} accepted, {r['elapsed_ms']} ms")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
