#!/usr/bin/env python3
"""The Python tools read the line protocol's values from the C header the
boot loader and the updater are built with (device/tools/qd_protocol.py).
This checks that reading against a C compiler's own view of the header, and
that the reader refuses what it cannot read instead of guessing.

    protocol_header_test.py CC
"""
import os
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "device", "tools"))
import qd_protocol  # noqa: E402

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def c_view(cc, values):
    """Every QD_ macro as the compiler sees it, one NAME=value line each."""
    lines = ['#include <stdio.h>', '#include "qd_protocol.h"', "int main(void)", "{"]
    for name, value in values.items():
        if isinstance(value, bytes):
            lines.append(f'    printf("{name}=%s\\n", QD_{name});')
        else:
            lines.append(f'    printf("{name}=%lld\\n", (long long)(QD_{name}));')
    lines += ["    return 0;", "}"]
    with tempfile.TemporaryDirectory() as work:
        source, program = os.path.join(work, "view.c"), os.path.join(work, "view")
        with open(source, "w") as f:
            f.write("\n".join(lines) + "\n")
        subprocess.run([cc, "-std=c11", "-Wall", "-Werror", "-I", os.path.dirname(qd_protocol.HEADER),
                        "-o", program, source], check=True)
        out = subprocess.run([program], check=True, capture_output=True).stdout
    seen = {}
    for line in out.splitlines():
        name, _, value = line.partition(b"=")
        seen[name.decode()] = value
    return seen


def test_header_agrees_with_compiler(cc):
    values = qd_protocol.load()
    check(len(values) > 20, f"only {len(values)} values read from {qd_protocol.HEADER}")
    seen = c_view(cc, values)
    for name, value in values.items():
        want = value if isinstance(value, bytes) else str(value).encode()
        check(seen.get(name) == want, f"QD_{name}: read {value!r}, the compiler sees {seen.get(name)!r}")


def test_reader_cases():
    # (header line, expected values or None when it must be refused)
    cases = [
        ("#define QD_A 0xC0", {"A": 0xC0}),
        ("#define QD_A 500 /* ms */", {"A": 500}),
        ("  #  define QD_A 0", {"A": 0}),
        ('#define QD_A "$%#Ve4/8"', {"A": b"$%#Ve4/8"}),
        ("#define QD_A 'N'", {"A": ord("N")}),
        ("#define OTHER 5", {}),
        ("#define QD_PROTOCOL_H", {}),
        ("#define QD_A (2 * 256)", None),
        ("#define QD_A 256u", None),
        ("#define QD_A 010", None),  # octal in C, ten to a careless reader
        ('#define QD_A "a\\r"', None),
    ]
    for line, want in cases:
        try:
            got = qd_protocol.parse(line)
        except ValueError:
            got = None
        check(got == want, f"{line!r}: read {got!r}, expected {want!r}")


def main():
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    test_reader_cases()
    test_header_agrees_with_compiler(sys.argv[1])
    for f in failures:
        print("FAIL:", f)
    print("PASS" if not failures else f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
