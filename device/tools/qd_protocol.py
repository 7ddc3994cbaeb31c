"""The line protocol's values, read from the one C header that holds them
(src/firmware/qd_protocol.h), so that the Python tools speak with the same
bytes, texts, sizes and times as the boot loader and the updater.

    import qd_protocol
    qd_protocol.PAGE_SIZE, qd_protocol.ID_QUERY (bytes), ...

Each `#define QD_NAME value` becomes NAME: an int for a decimal or hex
integer or a character ('N' -> ord), bytes for a string. Any other value is
refused, so that a header the parser cannot read fails loudly.
"""
import os
import re

HEADER = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                       "..", "..", "src", "firmware", "qd_protocol.h"))

_DEFINE = re.compile(r"^\s*#\s*define\s+QD_(\w+)\s+(.*?)\s*(?:/\*.*\*/\s*)?$")
_INTEGER = re.compile(r"^(0[xX][0-9A-Fa-f]+|[1-9][0-9]*|0)$")
_STRING = re.compile(r'^"([^"\\]*)"$')
_CHARACTER = re.compile(r"^'([^'\\])'$")


def parse(text):
    """The values of a header's QD_ macros, by name without the prefix."""
    values = {}
    for number, line in enumerate(text.splitlines(), 1):
        m = _DEFINE.match(line)
        if not m or m.group(1) == "PROTOCOL_H":
            continue
        name, value = m.group(1), m.group(2)
        if _INTEGER.match(value):
            values[name] = int(value, 0)
        elif _STRING.match(value):
            values[name] = _STRING.match(value).group(1).encode("ascii")
        elif _CHARACTER.match(value):
            values[name] = ord(_CHARACTER.match(value).group(1))
        else:
            raise ValueError(f"line {number}: QD_{name}: cannot read the value {value!r}")
    return values


def load(path=HEADER):
    with open(path, encoding="ascii") as f:
        return parse(f.read())


globals().update(load())
