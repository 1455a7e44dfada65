#!/usr/bin/env python3
"""Writes the pictures of the thumb wheel, the small ribbed wheel that the
numeric rows of the shader editors drag sideways.

    600, 601, 602  the wheel in its three turning positions (the ribs move
                   on by a third of their spacing from one to the next)
    630            the wheel greyed out (a disabled control)
    604            the mask: white where the button face shows through
                   (the rounded corners), black on the wheel

Each is 57 by 14. The rounded corners of the wheel pictures are white; the
control replaces every pixel that is white in the mask by the button face.
Run from the repository's top folder:

    python3 scripts/make-thumbwheel-bitmaps.py

The pictures land in kit/Sunmills/bitmaps.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bmpfile import write_bmp  # noqa: E402

WIDTH, HEIGHT = 57, 14
WHITE = 0xFFFFFF
BLACK = 0x000000


def inside(x, y):
    """The wheel: a rectangle with its four corner pixels cut off twice."""
    for cx, cy in ((0, 0), (WIDTH - 1, 0), (0, HEIGHT - 1), (WIDTH - 1, HEIGHT - 1)):
        if abs(x - cx) + abs(y - cy) <= 1:
            return False
    return True


def grey(level):
    level = max(0, min(255, int(level)))
    return (level << 16) | (level << 8) | level


def wheel(phase, disabled=False):
    rows = []
    for y in range(HEIGHT):
        row = []
        for x in range(WIDTH):
            if not inside(x, y):
                row.append(WHITE)
                continue
            # Shaded like a cylinder seen from the front: bright in the
            # middle, dark at the left and right ends.
            t = (x - (WIDTH - 1) / 2) / ((WIDTH - 1) / 2)
            level = 200 - 120 * t * t
            # A rib every 6 pixels, moved on by 2 pixels per phase.
            if (x + 2 * phase) % 6 == 0:
                level -= 90
            if y in (0, HEIGHT - 1) or x in (0, WIDTH - 1):
                level = 40
            if disabled:
                level = 160 + (level - 160) // 3
            row.append(grey(level))
        rows.append(row)
    return rows


def mask():
    return [[BLACK if inside(x, y) else WHITE for x in range(WIDTH)] for y in range(HEIGHT)]


def main():
    out = os.path.join("kit", "Sunmills", "bitmaps")
    for n in range(3):
        write_bmp(os.path.join(out, "thumbwheel%d.bmp" % (n + 1)), wheel(n))
    write_bmp(os.path.join(out, "thumbwheel_disabled.bmp"), wheel(0, disabled=True))
    write_bmp(os.path.join(out, "thumbwheel_mask.bmp"), mask())


if __name__ == "__main__":
    main()
