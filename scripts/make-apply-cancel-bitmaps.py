#!/usr/bin/env python3
"""Writes the pictures of the shader editor's apply and cancel buttons.

    532  apply, changes pending (a green tick)
    533  cancel, changes pending (a red cross)
    536  apply, nothing pending (the tick in grey)
    537  cancel, nothing pending (the cross in grey)

Each is 16 by 16 on the button face's grey. Run from the repository's top
folder:

    python3 scripts/make-apply-cancel-bitmaps.py

The pictures land in kit/Sunmills/bitmaps.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bmpfile import write_bmp  # noqa: E402

SIZE = 16
FACE = 0xC0C0C0


def tick(x, y):
    # The short stroke down to the bottom point, then the long one up.
    return (3 <= x <= 6 and abs(y - (x + 5)) <= 1) or (6 <= x <= 13 and abs(y - (17 - x)) <= 1)


def cross(x, y):
    return 3 <= x <= 12 and 3 <= y <= 12 and (abs(x - y) <= 1 or abs(x + y - 15) <= 1)


def picture(shape, ink):
    return [[ink if shape(x, y) else FACE for x in range(SIZE)] for y in range(SIZE)]


def main():
    out = os.path.join("kit", "Sunmills", "bitmaps")
    write_bmp(os.path.join(out, "apply_pending.bmp"), picture(tick, 0x008000))
    write_bmp(os.path.join(out, "cancel_pending.bmp"), picture(cross, 0xC00000))
    write_bmp(os.path.join(out, "apply_idle.bmp"), picture(tick, 0x808080))
    write_bmp(os.path.join(out, "cancel_idle.bmp"), picture(cross, 0x808080))


if __name__ == "__main__":
    main()
