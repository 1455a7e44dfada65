#!/usr/bin/env python3
"""Writes the cursors a preview shows while the mouse drags its camera.

    508  zooming: a magnifying glass, hot spot at the glass's centre
    509  orbiting: a ring with an arrow head, hot spot at the centre
    510  moving: four arrows out of the centre, hot spot at the centre
    552  walking: two footprints, hot spot at the centre

Each is 32 by 32, black lines on white, drawn here from a few shapes so
that the images are made from nothing but this file. Run from the
repository's top folder:

    python3 scripts/make-preview-cursors.py

The cursors land in kit/Sunmills/cursors.
"""
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bmpfile import write_bmp  # noqa: E402

WHITE = 0xFFFFFF
BLACK = 0x000000


def canvas():
    return [[WHITE] * 32 for _ in range(32)]


def dot(px, x, y):
    if 0 <= x < 32 and 0 <= y < 32:
        px[y][x] = BLACK


def fill(px, x0, y0, x1, y1):
    for y in range(y0, y1 + 1):
        for x in range(x0, x1 + 1):
            dot(px, x, y)


def ring(px, cx, cy, r, start=0.0, end=360.0):
    steps = int(8 * r)
    for i in range(steps + 1):
        a = math.radians(start + (end - start) * i / steps)
        dot(px, round(cx + r * math.cos(a)), round(cy - r * math.sin(a)))
        dot(px, round(cx + (r - 1) * math.cos(a)), round(cy - (r - 1) * math.sin(a)))


def zoom_cursor():
    px = canvas()
    ring(px, 15, 15, 8)
    for k in range(9):   # the handle, down and to the right
        fill(px, 21 + k, 21 + k, 22 + k, 22 + k)
    fill(px, 12, 15, 18, 15)   # a plus inside the glass
    fill(px, 15, 12, 15, 18)
    return px


def orbit_cursor():
    px = canvas()
    ring(px, 15, 15, 10, 30, 330)
    # The arrow head at the end of the ring (about 330 degrees).
    for k in range(5):
        fill(px, 22 - k, 21 + k - 4, 22 + k, 21 + k - 4)
    fill(px, 14, 14, 16, 16)
    return px


def move_cursor():
    px = canvas()
    fill(px, 15, 3, 15, 27)
    fill(px, 3, 15, 27, 15)
    for k in range(4):
        fill(px, 15 - k, 3 + k, 15 + k, 3 + k)      # up
        fill(px, 15 - k, 27 - k, 15 + k, 27 - k)    # down
        fill(px, 3 + k, 15 - k, 3 + k, 15 + k)      # left
        fill(px, 27 - k, 15 - k, 27 - k, 15 + k)    # right
    return px


def walk_cursor():
    px = canvas()
    for ox, oy in ((8, 6), (18, 14)):
        fill(px, ox, oy + 2, ox + 5, oy + 9)        # the sole
        fill(px, ox + 1, oy + 11, ox + 4, oy + 13)  # the heel
        for t in range(3):
            dot(px, ox + 1 + 2 * t, oy)             # the toes
    return px


def main():
    cursors = os.path.join("kit", "Sunmills", "cursors")
    write_bmp(os.path.join(cursors, "preview_zoom.bmp"), zoom_cursor())
    write_bmp(os.path.join(cursors, "preview_orbit.bmp"), orbit_cursor())
    write_bmp(os.path.join(cursors, "preview_move.bmp"), move_cursor())
    write_bmp(os.path.join(cursors, "preview_walk.bmp"), walk_cursor())


if __name__ == "__main__":
    main()
