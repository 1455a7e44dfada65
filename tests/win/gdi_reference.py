#!/usr/bin/env python3
"""Reference rasterisation of the classic drawing rules, written apart from
the layer's rasteriser: exact fractions for lines and ellipses, a point-in-
polygon test per pixel for fills.

Input lines (stdin), one figure each:
  line x0 y0 x1 y1 ...          a polyline; every segment leaves out its last pixel
  ellipse l t r b               outline and fill
  arc|chord|pie l t r b xs ys xe ye
  polygon x0 y0 x1 y1 ...       fill and closed outline
  dash d0 d1 ... / x0 y0 x1 y1 ...   a dashed polyline (pattern over pixel steps)
Output: one line per figure: "P x y x y ... ; F x y ..." (pen pixels, then
fill pixels not covered by the pen)."""
import math
import sys
from fractions import Fraction

W = H = 48


def seg(x0, y0, x1, y1, last):
    """Pixels of a segment: at each step along the major axis, the minor
    coordinate nearest the ideal line, halves rounded away from the start."""
    dx, dy = x1 - x0, y1 - y0
    n = max(abs(dx), abs(dy))
    out = []
    for i in range(n + (1 if last else 0)):
        if n == 0:
            out.append((x0, y0))
            continue
        if abs(dx) >= abs(dy):
            m = math.floor(Fraction(i * abs(dy), abs(dx)) + Fraction(1, 2))
            out.append((x0 + (1 if dx >= 0 else -1) * i, y0 + (1 if dy >= 0 else -1) * m))
        else:
            m = math.floor(Fraction(i * abs(dx), abs(dy)) + Fraction(1, 2))
            out.append((x0 + (1 if dx >= 0 else -1) * m, y0 + (1 if dy >= 0 else -1) * i))
    return out


def inside(l, t, r, b, x, y):
    # pixel centre (x + 1/2, y + 1/2) within the ellipse of the box
    u = Fraction(2 * x + 1 - (l + r), r - l)
    v = Fraction(2 * y + 1 - (t + b), b - t)
    return u * u + v * v <= 1


def figure(kind, l, t, r, b, xs=0, ys=0, xe=0, ye=0):
    l, r = min(l, r), max(l, r)   # a box given corner to corner either way
    t, b = min(t, b), max(t, b)
    cx, cy, a, bb = (l + r) / 2, (t + b) / 2, (r - l) / 2, (b - t) / 2
    ang = lambda px, py: math.atan2(-(py - cy) / bb, (px - cx) / a)
    a0, a1 = ang(xs, ys), ang(xe, ye)
    sweep = (a1 - a0) % (2 * math.pi)
    full = kind == 'ellipse' or sweep == 0
    if full:
        sweep = 2 * math.pi
    in_sweep = lambda th: full or (th - a0) % (2 * math.pi) <= sweep
    ps = (cx + a * math.cos(a0), cy - bb * math.sin(a0))
    pe = (cx + a * math.cos(a1), cy - bb * math.sin(a1))
    mid = a0 + sweep / 2
    pm = (cx + a * math.cos(mid), cy - bb * math.sin(mid))
    side = lambda x, y: (pe[0] - ps[0]) * (y - ps[1]) - (pe[1] - ps[1]) * (x - ps[0])
    ms = side(*pm)
    pix = {(x, y) for y in range(t, b) for x in range(l, r) if inside(l, t, r, b, x, y)}
    fill = set()
    if kind in ('ellipse', 'chord', 'pie'):
        for (x, y) in pix:
            if kind == 'pie' and not in_sweep(ang(x + .5, y + .5)):
                continue
            if kind == 'chord' and not full:
                sd = side(x + .5, y + .5)
                if not (sd >= 0 if ms >= 0 else sd <= 0):
                    continue
            fill.add((x, y))
    pen = set()
    for (x, y) in pix:
        if all(n in pix for n in ((x - 1, y), (x + 1, y), (x, y - 1), (x, y + 1))):
            continue
        if in_sweep(ang(x + .5, y + .5)):
            pen.add((x, y))
    if not full and kind in ('chord', 'pie'):
        clamp = lambda v, lo, hi: max(lo, min(hi, v))
        sx, sy = clamp(math.floor(ps[0]), l, r - 1), clamp(math.floor(ps[1]), t, b - 1)
        ex, ey = clamp(math.floor(pe[0]), l, r - 1), clamp(math.floor(pe[1]), t, b - 1)
        if kind == 'chord':
            pen.update(seg(ex, ey, sx, sy, True))
        else:
            mx, my = math.floor(cx), math.floor(cy)
            pen.update(seg(ex, ey, mx, my, False))
            pen.update(seg(mx, my, sx, sy, True))
    return pen, fill


def polygon(pts):
    fill = set()
    n = len(pts)
    for y in range(H):
        for x in range(W):
            px, py = x + .5, y + .5
            c = False
            for i in range(n):
                (ax, ay), (bx, by) = pts[i], pts[(i + 1) % n]
                if (ay <= py) != (by <= py):
                    xi = ax + (py - ay) * (bx - ax) / (by - ay)
                    if px >= xi:
                        c = not c
            if c:
                fill.add((x, y))
    pen = set()
    for i in range(n):
        pen.update(seg(*pts[i], *pts[(i + 1) % n], False))
    return pen, fill


def main():
    for line in sys.stdin:
        f = line.split()
        if not f:
            continue
        kind = f[0]
        pen, fill = set(), set()
        if kind == 'line':
            v = list(map(int, f[1:]))
            pts = list(zip(v[0::2], v[1::2]))
            for i in range(len(pts) - 1):
                pen.update(seg(*pts[i], *pts[i + 1], False))
        elif kind == 'dash':
            k = f.index('/')
            dashes = list(map(int, f[1:k]))
            v = list(map(int, f[k + 1:]))
            pts = list(zip(v[0::2], v[1::2]))
            total, step = sum(dashes), 0
            for i in range(len(pts) - 1):
                for p in seg(*pts[i], *pts[i + 1], False):
                    q, on = step % total, False
                    for j, d in enumerate(dashes):
                        if q < d:
                            on = j % 2 == 0
                            break
                        q -= d
                    if on:
                        pen.add(p)
                    step += 1
        elif kind == 'polygon':
            v = list(map(int, f[1:]))
            pen, fill = polygon(list(zip(v[0::2], v[1::2])))
        else:
            pen, fill = figure(kind, *map(int, f[1:]))
        inb = lambda p: 0 <= p[0] < W and 0 <= p[1] < H
        pen = sorted(p for p in pen if inb(p))
        fill = sorted(p for p in fill - set(pen) if inb(p))
        print('P ' + ' '.join(f'{x} {y}' for x, y in pen) + ' ; F ' + ' '.join(f'{x} {y}' for x, y in fill))


main()
