#!/usr/bin/env python3
"""Writes the benchmarks' firmware: 255 full pages (0x0000-0xFEFF) of fixed
pseudo-random data in 16-byte records, the largest image the boot loader
takes, the same bytes on every run.

    full_image_hex.py OUT.hex
"""
import random
import sys


def write_full_hex(path):
    random.seed(2560)
    out = []
    for addr in range(0, 0xFF00, 16):
        data = [random.randrange(256) for _ in range(16)]
        rec = [16, addr >> 8, addr & 0xFF, 0] + data
        out.append(":" + "".join("%02X" % b for b in rec) + "%02X" % (-sum(rec) & 0xFF))
    out.append(":00000001FF")
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    write_full_hex(sys.argv[1])
