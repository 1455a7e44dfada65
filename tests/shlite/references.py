#!/usr/bin/python3
"""Reference values for the pattern shader tests, computed with numpy.

Each command reads whitespace-separated numbers, one case per line, from
standard input and prints one result line per case.

  checker-area s0 s1 t0 t1
      The fraction of the box lying in the checks where both coordinates
      are in the same half of their period, by area sampling (2^16
      midpoints along each side).
  checker-cover odd even scale s0 s1 t0 t1
      The hard-edged checker coverage supersampled over the box (1024^2).
  grid-cover width height grid scale s0 s1 t0 t1
      The hard-edged grid coverage (lines opaque) supersampled (1024^2).
  dimple-normal separation radius depth blend x y
      The unit normal (-dh/dx, -dh/dy, 1) from the analytic slope of the
      dimple's spherical bottom at scaled coordinates (x, y).
  tread-normal radius blend amplitude x y
      The same for the round top of a tread bar.
"""
import math
import sys

import numpy as np


def midpoints(lo, hi, n):
    return lo + (np.arange(n) + 0.5) * (hi - lo) / n


def frac(x):
    return x - np.floor(x)


def checker_area(s0, s1, t0, t1, n=1 << 16):
    # The checks are a product of two square waves, so the area splits into
    # the fractions of each side sampled alone.
    s = frac(midpoints(s0, s1, n)) < 0.5
    t = frac(midpoints(t0, t1, n)) < 0.5
    lo_s, lo_t = s.mean(), t.mean()
    return float(lo_s * lo_t + (1 - lo_s) * (1 - lo_t))


def checker_cover(odd, even, scale, s0, s1, t0, t1, n=1024):
    f = 1.0 / scale
    s = frac(midpoints(s0, s1, n) * f) > 0.5
    t = frac(midpoints(t0, t1, n) * f) > 0.5
    exactly_one = np.logical_xor.outer(t, s)
    return float(np.where(exactly_one, even, odd).mean())


def grid_cover(width, height, grid, scale, s0, s1, t0, t1, n=1024):
    sp, tp = (width + grid) * scale, (height + grid) * scale
    half = grid * scale * 0.5
    u = np.mod(midpoints(s0, s1, n), sp)
    v = np.mod(midpoints(t0, t1, n), tp)
    in_s = (u >= half) & (u <= half + width * scale)
    in_t = (v >= half) & (v <= half + height * scale)
    cell = np.outer(in_t, in_s)
    return float(1.0 - cell.mean())


def unit(v):
    n = math.sqrt(sum(c * c for c in v))
    return [c / n for c in v]


# The normal that forward differences of step 0.01 approach: each slope is
# taken at the middle of its difference step, where the forward difference
# is exact to second order.
STEP = 0.01


def dimple_slope(p, r, x, y):
    cx, cy = p / 2 - x % p, p / 2 - y % p
    root = math.sqrt(r * r - cx * cx - cy * cy)
    # h = sqrt(r^2 - rho^2) - depth: dh/dx = (p/2 - u) / root.
    return cx / root, cy / root


def dimple_normal(separation, radius, depth, blend, x, y):
    sx = dimple_slope(separation, radius, x + STEP / 2, y)[0]
    sy = dimple_slope(separation, radius, x, y + STEP / 2)[1]
    return unit([-sx, -sy, 1.0])


def tread_normal(radius, blend, amplitude, x, y):
    # Cells with k = 2 (x in [0, 1), y in [2, 3)): a = fx, c = fy; on the
    # straight part of the bar's round top h = (sqrt(R7 - a^2) + R4) * A,
    # which does not change along y.
    fx = math.fmod(x, 1.0) + STEP / 2
    top = radius * (1 - blend)
    slope = -amplitude * fx / math.sqrt(top * top - fx * fx)
    return unit([-slope, 0.0, 1.0])


COMMANDS = {
    "checker-area": (4, checker_area),
    "checker-cover": (7, checker_cover),
    "grid-cover": (8, grid_cover),
    "dimple-normal": (6, dimple_normal),
    "tread-normal": (5, tread_normal),
}


def main():
    count, function = COMMANDS[sys.argv[1]]
    for line in sys.stdin:
        values = [float(v) for v in line.split()]
        if len(values) != count:
            continue
        result = function(*values)
        if isinstance(result, list):
            print(" ".join("%.17g" % v for v in result))
        else:
            print("%.17g" % result)


main()
