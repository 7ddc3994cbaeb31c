#!/usr/bin/env python3
"""Makes a large test firmware: an application HEX followed by filler data
up to a given number of pages, so that the update of a full image (255
pages, the most the transfer sends) can be timed and checked. The
filler is a fixed pseudo-random sequence, so every page differs from erased
flash and from its neighbours; the application still starts and runs.

    make_page_filler.py APP.hex PAGES OUT.hex
"""
import sys

sys.dont_write_bytecode = True  # no __pycache__ beside the sources
from qd_protocol import MAX_SENDABLE_PAGES, PAGE_SIZE

RECORD = 16


def read_hex(path):
    memory = {}
    with open(path) as f:
        for line in f:
            line = line.strip()
            if not line:
                continue
            raw = bytes.fromhex(line[1:])
            count, addr, rtype = raw[0], (raw[1] << 8) | raw[2], raw[3]
            if rtype == 0x01:
                break
            if rtype != 0x00:
                raise SystemExit(f"{path}: record type {rtype:02X} not expected in a small application")
            for i in range(count):
                memory[addr + i] = raw[4 + i]
    return memory


def record(addr, data, rtype=0):
    body = bytes([len(data), addr >> 8, addr & 0xFF, rtype]) + bytes(data)
    return ":" + body.hex().upper() + f"{(-sum(body)) & 0xFF:02X}\n"


def main():
    if len(sys.argv) != 4:
        raise SystemExit(__doc__)
    app, pages, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    if not 1 <= pages <= MAX_SENDABLE_PAGES:
        raise SystemExit(f"PAGES must be 1 to {MAX_SENDABLE_PAGES}")
    memory = read_hex(app)
    end = pages * PAGE_SIZE
    start = (max(memory) // PAGE_SIZE + 1) * PAGE_SIZE if memory else 0
    state = 0x2545F491
    for a in range(start, end):
        state = (state * 1103515245 + 12345) & 0x7FFFFFFF  # fixed LCG: same image on every build
        memory[a] = (state >> 16) & 0xFF
    with open(out, "w") as f:
        for base in range(0, end, RECORD):
            chunk = [memory[a] for a in range(base, min(base + RECORD, end)) if a in memory]
            if len(chunk) == min(RECORD, end - base):
                f.write(record(base, chunk))
            else:
                for a in range(base, min(base + RECORD, end)):
                    if a in memory:
                        f.write(record(a, [memory[a]]))
        f.write(":00000001FF\n")


if __name__ == "__main__":
    main()
