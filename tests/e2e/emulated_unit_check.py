#!/usr/bin/env python3
"""Checks for the emulated-unit end-to-end tests.

  flash   the unit's flash dump against the page image that was sent:
          every sent page equal to the image, every other byte of the
          application section as it was before the update (or erased),
          the boot section equal to the boot loader.
  banner  wait on the serial port until a text arrives.
  status  the harness's closing status line: counters equal to given values.
"""
import argparse
import os
import re
import select
import sys
import termios
import time

sys.dont_write_bytecode = True  # no __pycache__ beside the sources
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "device", "tools"))
from qd_protocol import PAGE_SIZE as PAGE  # noqa: E402


def load_hex(path, size):
    memory = bytearray(b"\xff" * size)
    base = 0
    with open(path) as f:
        for line in f:
            line = line.strip()
            if not line:
                continue
            raw = bytes.fromhex(line[1:])
            count, offset, rtype = raw[0], (raw[1] << 8) | raw[2], raw[3]
            if rtype == 0x00:
                memory[base + offset:base + offset + count] = raw[4:4 + count]
            elif rtype == 0x02:
                base = ((raw[4] << 8) | raw[5]) << 4
            elif rtype == 0x04:
                base = ((raw[4] << 8) | raw[5]) << 16
            elif rtype == 0x01:
                break
    return memory


def first_difference(a, b):
    for i, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return i
    return None


def cmd_flash(args):
    dump = open(args.dump, "rb").read()
    image = open(args.image, "rb").read()
    boot = int(args.boot_start, 0)
    failures = []
    if len(image) % PAGE or not image:
        failures.append(f"page image {args.image} is not whole pages")
    pages = len(image) // PAGE
    for k in range(pages):
        got, want = dump[k * PAGE:(k + 1) * PAGE], image[k * PAGE:(k + 1) * PAGE]
        if got != want:
            i = first_difference(got, want)
            failures.append(f"page {k}: byte {i} is 0x{got[i]:02X}, the image has 0x{want[i]:02X}")
    before = open(args.before, "rb").read() if args.before else b"\xff" * len(dump)
    rest = slice(len(image), boot)
    if dump[rest] != before[rest]:
        i = len(image) + first_difference(dump[rest], before[rest])
        failures.append(f"0x{i:05X} changed outside the sent pages (0x{before[i]:02X} -> 0x{dump[i]:02X})")
    if args.erased_elsewhere and dump[rest] != b"\xff" * (boot - len(image)):
        i = len(image) + first_difference(dump[rest], b"\xff" * (boot - len(image)))
        failures.append(f"0x{i:05X} is 0x{dump[i]:02X}, not erased")
    if args.bootloader:
        loader = load_hex(args.bootloader, len(dump))
        if dump[boot:] != loader[boot:]:
            i = boot + first_difference(dump[boot:], loader[boot:])
            failures.append(f"boot section changed at 0x{i:05X}")
    for f in failures[:20]:
        print("FAIL:", f)
    if failures:
        return 1
    print(f"flash: pages 0..{pages - 1} equal the page image; "
          f"0x{len(image):05X}..0x{boot - 1:05X} untouched; boot section intact")
    return 0


def cmd_banner(args):
    fd = os.open(args.port, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        attrs = termios.tcgetattr(fd)
        attrs[0] = attrs[1] = attrs[3] = 0
        attrs[2] = termios.CS8 | termios.CREAD | termios.CLOCAL
        attrs[4] = attrs[5] = termios.B57600
        termios.tcsetattr(fd, termios.TCSANOW, attrs)
        termios.tcflush(fd, termios.TCIFLUSH)
        text = args.text.encode()
        seen = b""
        end = time.monotonic() + args.timeout
        while time.monotonic() < end:
            r, _, _ = select.select([fd], [], [], 0.1)
            if r:
                try:
                    seen += os.read(fd, 256)
                except BlockingIOError:
                    pass
                if text in seen:
                    print(f"banner: {args.text!r} arrived on the line")
                    return 0
    finally:
        os.close(fd)
    print(f"FAIL: {args.text!r} did not arrive within {args.timeout} s; heard {seen[-120:]!r}")
    return 1


def cmd_status(args):
    line = None
    with open(args.log, errors="replace") as f:
        for l in f:
            if l.startswith("status:"):
                line = l
    if line is None:
        print(f"FAIL: no status line in {args.log}")
        return 1
    failures = 0
    for expectation in args.expect:
        name, want = expectation.rsplit("=", 1)
        m = re.search(r"\b" + re.escape(name) + r"=(\d+)", line)
        if not m or int(m.group(1)) != int(want):
            print(f"FAIL: {name} is {m.group(1) if m else 'missing'}, expected {want}")
            failures += 1
    if not failures:
        print("status:", ", ".join(args.expect))
    return 1 if failures else 0


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    sub = ap.add_subparsers(dest="cmd", required=True)
    f = sub.add_parser("flash")
    f.add_argument("--dump", required=True)
    f.add_argument("--image", required=True)
    f.add_argument("--before")
    f.add_argument("--bootloader")
    f.add_argument("--boot-start", default="0x3E000")
    f.add_argument("--erased-elsewhere", action="store_true")
    b = sub.add_parser("banner")
    b.add_argument("--port", required=True)
    b.add_argument("--text", required=True)
    b.add_argument("--timeout", type=float, default=8)
    s = sub.add_parser("status")
    s.add_argument("--log", required=True)
    s.add_argument("expect", nargs="+", help="counter=value, e.g. 'writes=2'")
    args = ap.parse_args()
    return {"flash": cmd_flash, "banner": cmd_banner, "status": cmd_status}[args.cmd](args)


if __name__ == "__main__":
    sys.exit(main())
