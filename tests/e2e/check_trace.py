#!/usr/bin/env python3
"""Checks a wire trace (docs/wire-trace.md) against what each unit received.

  check_trace.py TRACE PORT=RECORD[:prefix] ...

RECORD is a file of the bytes a unit received (qd-sim --record). The bytes
the trace shows sent on PORT must equal them; with ":prefix" the record need
only be the start of them (a unit whose line vanished takes no more). Also
checks the trace's form: the header, every line readable, the end line.
Prints what is wrong and exits 1, or exits 0.
"""
import re
import sys


def read_trace(path):
    problems = []
    sent = {}
    ended = False
    with open(path, "rb") as f:
        lines = f.read().split(b"\n")
    if not lines or lines[0] != b"qd-wire-trace 1":
        problems.append("the first line is not the header")
    if lines and lines[-1] != b"":
        problems.append("the trace does not end in a line feed")
    for number, raw in enumerate(lines[1:-1], 2):
        line = raw.decode("ascii")
        if line.startswith("#"):
            continue
        words = line.split(" ")
        if len(words) < 3 or not words[0].isdigit():
            problems.append(f"line {number} is not TIME PORT EVENT: {line[:80]}")
            continue
        port, event, args = words[1], words[2], words[3:]
        if event in ("tx", "tx+"):
            try:
                sent.setdefault(port, bytearray()).extend(bytes(int(b, 16) for b in args))
            except ValueError:
                problems.append(f"line {number} has a byte that is not hex: {line[:80]}")
        if event == "end":
            ended = True
    if not ended:
        problems.append("no end line")
    return sent, problems


def unescape(word):
    """A word of the trace as its text: %XX is the byte XX, a lone % an empty word."""
    if word == "%":
        return ""
    data = re.sub(rb"%([0-9a-fA-F]{2})", lambda m: bytes([int(m.group(1), 16)]), word.encode("ascii"))
    return data.decode("utf-8", "surrogateescape")


def main():
    sent, problems = read_trace(sys.argv[1])
    sent = {unescape(port): data for port, data in sent.items()}
    for arg in sys.argv[2:]:
        port, record = arg.split("=", 1)
        prefix = record.endswith(":prefix")
        if prefix:
            record = record[: -len(":prefix")]
        received = open(record, "rb").read()
        traced = bytes(sent.get(port, b""))
        if not received:
            problems.append(f"{port}: the unit received nothing")
        if prefix:
            if not traced.startswith(received):
                problems.append(f"{port}: the unit's {len(received)} bytes are not the start of the "
                                f"{len(traced)} traced")
        elif traced != received:
            at = next((i for i, (a, b) in enumerate(zip(traced, received)) if a != b), min(len(traced), len(received)))
            problems.append(f"{port}: traced {len(traced)} bytes, the unit received {len(received)}; "
                            f"first difference at byte {at}")
    for p in problems:
        print("FAIL:", p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
