#!/usr/bin/env python3
"""Reference values for the surface module's tests.

ellipse A B T...    the perimeter of x = A cos 2 pi t, y = B sin 2 pi t over
                    t in [0, 1], then its arc length from 0 to each T
cross               lines "Pu(3) Pv(3)" on stdin: the unit cross products
inside              stdin: "outer x y x y ...", "hole cx cy r" lines, then
                    "point u v" lines; prints "u v flag" for the points at
                    least 1e-3 away from every boundary (flag 1 inside)
"""
import sys

import numpy as np


def ellipse(a, b, ts):
    from scipy.special import ellipe, ellipeinc
    big, small = max(a, b), min(a, b)
    m = 1.0 - (small / big) ** 2
    perimeter = 4.0 * big * ellipe(m)
    print(repr(perimeter))
    for t in ts:
        theta = 2.0 * np.pi * t
        if a >= b:
            # x = a cos: speed a sqrt(1 - m cos^2); shift by a quarter turn.
            length = big * (ellipeinc(theta - np.pi / 2.0, m) + ellipeinc(np.pi / 2.0, m))
        else:
            length = big * ellipeinc(theta, m)
        print(repr(float(length)))


def cross():
    for line in sys.stdin:
        v = [float(x) for x in line.split()]
        if len(v) != 6:
            continue
        n = np.cross(np.array(v[:3]), np.array(v[3:]))
        n = n / np.linalg.norm(n)
        print(" ".join(repr(float(x)) for x in n))


def inside():
    from shapely.geometry import Point, Polygon
    outer, holes, points = None, [], []
    for line in sys.stdin:
        w = line.split()
        if not w:
            continue
        if w[0] == "outer":
            c = [float(x) for x in w[1:]]
            outer = list(zip(c[0::2], c[1::2]))
        elif w[0] == "hole":
            cx, cy, r = (float(x) for x in w[1:4])
            k = np.linspace(0.0, 2.0 * np.pi, 2048, endpoint=False)
            holes.append(list(zip(cx + r * np.cos(k), cy + r * np.sin(k))))
        elif w[0] == "point":
            points.append((float(w[1]), float(w[2])))
    poly = Polygon(outer, holes)
    boundary = poly.boundary
    for u, v in points:
        p = Point(u, v)
        if boundary.distance(p) < 1e-3:
            continue
        print(repr(u), repr(v), 1 if poly.contains(p) else 0)


if __name__ == "__main__":
    what = sys.argv[1]
    if what == "ellipse":
        ellipse(float(sys.argv[2]), float(sys.argv[3]), [float(x) for x in sys.argv[4:]])
    elif what == "cross":
        cross()
    elif what == "inside":
        inside()
