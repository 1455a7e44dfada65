#!/usr/bin/env python3
"""Writes the entity views' pictures and the link cursor of the framework.

    506  the tick-box state images: three 16 by 16 images in a 48 by 16
         strip (an empty box, a ticked box, an empty box) on pure red, the
         colour the views make transparent
    515  the base picture of an entity, 16 by 16
    530  the same picture, 48 by 48
    546  the picture of a list's parent item, 48 by 48
    547  the same picture, 16 by 16
    501  the hand-like cursor over links, 32 by 32, hot spot at the
         finger's tip (3, 0)

Every picture is drawn here from a few rectangles, so the images are made
from nothing but this file. Run from the repository's top folder:

    python3 scripts/make-entity-bitmaps.py

The bitmaps land in kit/Sunmills/bitmaps, the cursor in kit/Sunmills/cursors.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bmpfile import write_bmp  # noqa: E402

RED = 0xFF0000     # transparent in the state images
WHITE = 0xFFFFFF
BLACK = 0x000000
GREY = 0x808080
LIGHT = 0xC0C0C0
BLUE = 0x2060C0
PALE = 0xA0C8F0
YELLOW = 0xE0C040
DARK_YELLOW = 0xA08000
GREEN = 0x208040


def canvas(width, height, colour):
    return [[colour] * width for _ in range(height)]


def fill(px, x0, y0, x1, y1, colour):
    """Fills the rectangle x0..x1, y0..y1 (inclusive)."""
    for y in range(y0, y1 + 1):
        for x in range(x0, x1 + 1):
            px[y][x] = colour


def frame(px, x0, y0, x1, y1, colour):
    fill(px, x0, y0, x1, y0, colour)
    fill(px, x0, y1, x1, y1, colour)
    fill(px, x0, y0, x0, y1, colour)
    fill(px, x1, y0, x1, y1, colour)


def state_images():
    """Three tick boxes side by side: empty, ticked, empty."""
    px = canvas(48, 16, RED)
    for i in range(3):
        left = 16 * i
        fill(px, left + 2, 2, left + 14, 14, WHITE)
        frame(px, left + 2, 2, left + 14, 14, GREY)
        frame(px, left + 3, 3, left + 13, 13, BLACK)
        if i == 1:
            # A tick from (5, 8) down to (7, 10) and up to (11, 6), two
            # pixels thick.
            for k, (x, y) in enumerate([(5, 8), (6, 9), (7, 10), (8, 9), (9, 8), (10, 7), (11, 6)]):
                px[y][left + x] = BLACK
                px[y + 1][left + x] = BLACK
    return px


def entity_picture(size):
    """A blue box with a pale face and a darker edge, on white, scaled by
    size / 16."""
    s = size // 16
    px = canvas(size, size, WHITE)
    fill(px, 2 * s, 2 * s, 13 * s + s - 1, 13 * s + s - 1, BLUE)
    fill(px, 4 * s, 4 * s, 11 * s + s - 1, 11 * s + s - 1, PALE)
    frame(px, 2 * s, 2 * s, 14 * s - 1, 14 * s - 1, BLACK)
    return px


def parent_picture(size):
    """A yellow folder with a green arrow pointing up, on white, scaled by
    size / 16."""
    s = size // 16
    px = canvas(size, size, WHITE)
    fill(px, 1 * s, 3 * s, 6 * s + s - 1, 4 * s + s - 1, DARK_YELLOW)      # the tab
    fill(px, 1 * s, 5 * s, 14 * s + s - 1, 13 * s + s - 1, YELLOW)         # the body
    frame(px, 1 * s, 5 * s, 15 * s - 1, 14 * s - 1, DARK_YELLOW)
    # The arrow: a stem and a head, centred.
    fill(px, 7 * s, 8 * s, 8 * s + s - 1, 12 * s + s - 1, GREEN)
    for k in range(3):
        fill(px, (7 - k) * s, (6 + k) * s, (8 + k) * s + s - 1, (6 + k) * s + s - 1, GREEN)
    return px


def hand_cursor():
    """A pointing hand: the index finger up from the hot spot at (3, 0),
    the fist below it; black outline, white inside, the rest white."""
    px = canvas(32, 32, WHITE)
    # The finger: columns 2..5, rows 0..9.
    fill(px, 2, 0, 5, 10, BLACK)
    fill(px, 3, 1, 4, 10, WHITE)
    # The fist: columns 2..13, rows 8..20, the knuckles marked.
    fill(px, 2, 8, 13, 20, BLACK)
    fill(px, 3, 9, 12, 19, WHITE)
    fill(px, 3, 9, 4, 11, WHITE)
    for x in (5, 8, 11):
        fill(px, x, 9, x, 12, BLACK)
    return px


def main():
    bitmaps = os.path.join("kit", "Sunmills", "bitmaps")
    cursors = os.path.join("kit", "Sunmills", "cursors")
    write_bmp(os.path.join(bitmaps, "tick_boxes.bmp"), state_images())
    write_bmp(os.path.join(bitmaps, "entity16.bmp"), entity_picture(16))
    write_bmp(os.path.join(bitmaps, "entity48.bmp"), entity_picture(48))
    write_bmp(os.path.join(bitmaps, "parent48.bmp"), parent_picture(48))
    write_bmp(os.path.join(bitmaps, "parent16.bmp"), parent_picture(16))
    write_bmp(os.path.join(cursors, "link_hand.bmp"), hand_cursor())


if __name__ == "__main__":
    main()
