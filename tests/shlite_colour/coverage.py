#!/usr/bin/env python3
"""Measures, by supersampling a sharp-edged tiling with numpy, the share of
footprint boxes that one colour of the tiling covers.

Input file: the first line names the tiling and its sizes, every further
line is a box "s0 s1 t0 t1". Output: one share per box.

  grid    cw ch f ws wt   share of the grid lines (cells cw x ch, lines f wide
                          centred on the cell borders, holes ws x wt)
  checker period          share of the checks whose two coordinates lie in
                          the same half of the period
  brick   cw ch f wb hb   share of the mortar (every second course shifted by
                          half a cell)
"""
import sys

import numpy as np

N = 1024


def samples(s0, s1, t0, t1):
    """The N x N sample grid as a row of s and a column of t (the tests
    below broadcast them to the whole grid)."""
    s = s0 + (np.arange(N) + 0.5) * (s1 - s0) / N
    t = t0 + (np.arange(N) + 0.5) * (t1 - t0) / N
    return s[np.newaxis, :], t[:, np.newaxis]


def inside(x, lo, hi):
    return (x > lo) & (x <= hi)


def main():
    with open(sys.argv[1]) as f:
        lines = [l.split() for l in f if l.strip()]
    kind, sizes = lines[0][0], [float(v) for v in lines[0][1:]]
    for box in lines[1:]:
        s, t = samples(*[float(v) for v in box])
        if kind == "grid":
            cw, ch, f, ws, wt = sizes
            hole = inside(np.mod(s, cw), f / 2, f / 2 + ws) & inside(np.mod(t, ch), f / 2, f / 2 + wt)
            share = 1.0 - hole.mean()
        elif kind == "checker":
            (period,) = sizes
            a = np.mod(s / period, 1.0) < 0.5
            b = np.mod(t / period, 1.0) < 0.5
            share = (a == b).mean()
        elif kind == "brick":
            cw, ch, f, wb, hb = sizes
            odd = np.mod(np.floor(t / ch), 2) == 1
            across = np.where(odd, inside(np.mod(s + cw / 2, cw), f / 2, f / 2 + wb),
                              inside(np.mod(s, cw), f / 2, f / 2 + wb))
            brick = across & inside(np.mod(t, ch), f / 2, f / 2 + hb)
            share = 1.0 - brick.mean()
        else:
            raise SystemExit("unknown tiling " + kind)
        print("%.9f" % share)


if __name__ == "__main__":
    main()
