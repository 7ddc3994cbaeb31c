#!/usr/bin/env python3
"""Draws the updater's icon (resource 128) and writes it as res/qd_update.ico.

The picture: the interface unit as a blue rounded box, a light chip on it
(the ATmega2560) and a dark red arrow into it (new firmware going in). Drawn
at 32x32 and 16x16 with 32-bit colour and alpha, plus the 1-bit mask that
older systems read. Plain Python, no imaging library: each pixel is the mean
of 6x6 samples of the shapes below.

    python3 res/make_icon.py [OUTPUT]
"""
import struct
import sys

SAMPLES = 6

BODY_TOP = (0x3A, 0x70, 0xA8)
BODY_BOTTOM = (0x1B, 0x3A, 0x5C)
BODY_EDGE = (0x0E, 0x20, 0x34)
CHIP = (0xEE, 0xF2, 0xF6)
CHIP_EDGE = (0x5A, 0x66, 0x72)
PIN = (0xC8, 0xCE, 0xD6)
ARROW = (0xC0, 0x00, 0x00)  # the dark red of the dialog's highlighted lines
ARROW_EDGE = (0x60, 0x00, 0x00)


def in_round_rect(x, y, x0, y0, x1, y1, r):
    if x < x0 or x > x1 or y < y0 or y > y1:
        return False
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def in_rect(x, y, x0, y0, x1, y1):
    return x0 <= x <= x1 and y0 <= y <= y1


def in_arrow(x, y, grow=0.0):
    """A downward arrow: a shaft and a triangular head, grown by `grow` for its edge."""
    shaft = in_rect(x, y, 0.43 - grow, 0.13 - grow, 0.57 + grow, 0.32)
    top, bottom = 0.26 - grow, 0.56 + grow * 1.6
    if top <= y <= bottom:
        half = (0.23 + grow * 1.4) * (bottom - y) / (bottom - top)
        if abs(x - 0.5) <= half:
            return True
    return shaft


def sample(x, y, small):
    """Colour (r, g, b, a) of the picture at the point (x, y) of the unit square."""
    colour = None
    if in_round_rect(x, y, 0.04, 0.04, 0.96, 0.96, 0.16):
        colour = BODY_EDGE
        if in_round_rect(x, y, 0.09, 0.09, 0.91, 0.91, 0.12):
            t = (y - 0.09) / 0.82
            colour = tuple(round(a + (b - a) * t) for a, b in zip(BODY_TOP, BODY_BOTTOM))
    # The chip, with pins along both long sides (left out at 16x16, where they would blur).
    if not small:
        for i in range(3):
            px = 0.32 + i * 0.14
            if in_rect(x, y, px, 0.40, px + 0.07, 0.88):
                colour = PIN
    if in_rect(x, y, 0.20, 0.50, 0.80, 0.82):
        colour = CHIP_EDGE
        if in_rect(x, y, 0.24, 0.54, 0.76, 0.78):
            colour = CHIP
    if in_arrow(x, y, 0.05):
        colour = ARROW_EDGE
        if in_arrow(x, y):
            colour = ARROW
    if colour is None:
        return (0, 0, 0, 0)
    return colour + (255,)


def render(size):
    small = size <= 16
    pixels = []
    for row in range(size):
        line = []
        for col in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = (col + (sx + 0.5) / SAMPLES) / size
                    y = (row + (sy + 0.5) / SAMPLES) / size
                    r, g, b, a = sample(x, y, small)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            n = SAMPLES * SAMPLES
            alpha = acc[3] / n
            if acc[3]:
                line.append((round(acc[0] / acc[3]), round(acc[1] / acc[3]), round(acc[2] / acc[3]), round(alpha)))
            else:
                line.append((0, 0, 0, 0))
        pixels.append(line)
    return pixels


def dib(pixels):
    """The icon image as the .ico file keeps it: a BITMAPINFOHEADER of double
    height, the BGRA rows bottom up, then the AND mask (1 = transparent)."""
    size = len(pixels)
    mask_stride = ((size + 31) // 32) * 4
    xor = bytearray()
    for line in reversed(pixels):
        for r, g, b, a in line:
            xor += bytes((b, g, r, a))
    mask = bytearray()
    for line in reversed(pixels):
        bits = bytearray(mask_stride)
        for col, (_, _, _, a) in enumerate(line):
            if a == 0:
                bits[col // 8] |= 0x80 >> (col % 8)
        mask += bits
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, 32, 0, len(xor) + len(mask), 0, 0, 0, 0)
    return header + bytes(xor) + bytes(mask)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else 'res/qd_update.ico'
    images = [(size, dib(render(size))) for size in (32, 16)]
    data = bytearray(struct.pack('<HHH', 0, 1, len(images)))
    offset = 6 + 16 * len(images)
    for size, blob in images:
        data += struct.pack('<BBBBHHII', size, size, 0, 0, 1, 32, len(blob), offset)
        offset += len(blob)
    for _, blob in images:
        data += blob
    with open(out, 'wb') as f:
        f.write(data)


if __name__ == '__main__':
    main()
