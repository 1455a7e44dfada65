#!/usr/bin/env python3
"""Writes treadplate_tile.bmp: one repeat (4 x 4 cells) of the tread plate's
bars, 256 x 256 pixels, for the interactive renderer. Red and green hold the
height's slope along x and y (0.5 + slope / 8, clamped to 0..1), blue the
height itself; the bars have radius 0.4 and blend 0.2 of a cell.

Usage: make_treadplate_tile.py [output.bmp]
"""
import math
import struct
import sys

SIZE = 256
CELLS = 4
RADIUS, BLEND = 0.4, 0.2


def height(x, y):
    r, b = RADIUS, BLEND
    R = [1 - r, r * (1 - b), r, r * r, r * b, (r * b) ** 2, 1.0, (r * (1 - b)) ** 2]
    X, Y = x % 4, y % 4
    fx, fy = X % 1, Y % 1
    k = int(Y) % 4 + 4 * (int(X) % 4)
    local = {
        0: (fy, fx), 10: (fy, fx), 1: (fx, 1 - fy), 11: (fx, 1 - fy), 2: (fx, fy), 8: (fx, fy),
        3: (1 - fy, fx), 9: (1 - fy, fx), 4: (1 - fx, fy), 14: (1 - fx, fy), 5: (1 - fy, 1 - fx),
        15: (1 - fy, 1 - fx), 6: (fy, 1 - fx), 12: (fy, 1 - fx), 7: (1 - fx, 1 - fy), 13: (1 - fx, 1 - fy),
    }
    a, c = local[k]
    if a >= r:
        return 0.0
    if c >= 1 - r:
        d2 = (c - R[0]) ** 2 + a * a
        if d2 > R[3]:
            return 0.0
        if d2 < R[7]:
            return (math.sqrt(R[7] - d2) + R[4]) * R[6]
        return (R[4] - math.sqrt(max(0.0, R[5] - (r - math.sqrt(d2)) ** 2))) * R[6]
    if a < R[1]:
        return (math.sqrt(max(0.0, R[7] - a * a)) + R[4]) * R[6]
    return (R[4] - math.sqrt(max(0.0, R[5] - (r - a) ** 2))) * R[6]


def byte(v):
    return max(0, min(255, int(round(v * 255))))


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "treadplate_tile.bmp"
    step = CELLS / SIZE
    rows = []
    for j in range(SIZE):
        row = bytearray()
        for i in range(SIZE):
            x, y = (i + 0.5) * step, (j + 0.5) * step
            h = height(x, y)
            sx = (height(x + step, y) - height(x - step, y)) / (2 * step)
            sy = (height(x, y + step) - height(x, y - step)) / (2 * step)
            # BMP pixels are blue, green, red.
            row += bytes((byte(h / (RADIUS + 1e-9)), byte(0.5 + sy / 8), byte(0.5 + sx / 8)))
        rows.append(bytes(row))
    image = b"".join(reversed(rows))  # bottom row first
    header = struct.pack("<2sIHHI", b"BM", 54 + len(image), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE, 1, 24, 0, len(image), 2835, 2835, 0, 0)
    with open(out, "wb") as f:
        f.write(header + info + image)


main()
