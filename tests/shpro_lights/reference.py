#!/usr/bin/env python3
"""Reference values of the photometric light tests, written to
reference_tables.h next to this script. Plain python3 (math only), so that
the tables can be made again anywhere: python3 reference.py."""
import math, os

out = []
def table(name, rows, width):
    out.append("static const double %s[][%d] = {" % (name, width))
    for r in rows:
        out.append("    {" + ", ".join(repr(float(v)) for v in r) + "},")
    out.append("};")

# The CIE standard general sky, type 12 (a = -1, b = -0.32, c = 10, d = -3,
# e = 0.45): L/Lz for an element at altitude h, the sun at altitude hs and
# the angle g between them.
def cie12(h, hs, g):
    a, b, c, d, e = -1.0, -0.32, 10.0, -3.0, 0.45
    Z = math.pi / 2 - h
    Zs = math.pi / 2 - hs
    phi = lambda z: 1 + a * math.exp(b / math.cos(z)) if math.cos(z) > 1e-12 else 1.0
    f = lambda x: 1 + c * (math.exp(d * x) - math.exp(d * math.pi / 2)) + e * math.cos(x) ** 2
    return f(g) * phi(Z) / (f(Zs) * phi(0.0))

rows = []
for h in [0.05, 0.2, 0.5, 0.9, 1.3, 1.55]:
    for hs in [0.1, 0.5, 0.9, 1.2]:
        for g in [0.05, 0.4, 1.0, 2.0, 3.0]:
            rows.append((h, hs, g, cie12(h, hs, g)))
table("kCie12", rows, 4)

rows = []
for h in [0.0, 0.1, 0.4, 0.8, 1.2, math.pi / 2]:
    rows.append((h, (1 + 2 * math.sin(h)) / 3))
table("kOvercast", rows, 2)

# Areas of the four spherical triangles of the initial sky mesh (Van
# Oosterom and Strackee), vertices one degree above the horizon.
def unit(v):
    n = math.sqrt(sum(x * x for x in v))
    return [x / n for x in v]
def tri_area(a, b, c):
    det = (a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) + a[2] * (b[0] * c[1] - b[1] * c[0]))
    dot = lambda x, y: sum(p * q for p, q in zip(x, y))
    den = 1 + dot(a, b) + dot(b, c) + dot(c, a)
    return abs(2 * math.atan2(det, den))
s = math.sin(math.radians(1))
v = [unit([1, 0, s]), unit([0, 1, s]), unit([-1, 0, s]), unit([0, -1, s])]
z = [0.0, 0.0, 1.0]
rows = [(tri_area(v[k], v[(k + 1) % 4], z),) for k in range(4)]
table("kRootSolidAngles", rows, 1)

# Irradiance from a uniform (cosine-law) unit square [0,1]x[0,1] at z = 0
# with exitance 1, at points above it facing down: Lambert's contour
# integral E = (L / 2) sum theta_i (n . g_i), L = 1 / pi.
def polygon_irradiance(corners, p, n):
    total = 0.0
    m = len(corners)
    for i in range(m):
        r1 = [corners[i][k] - p[k] for k in range(3)]
        r2 = [corners[(i + 1) % m][k] - p[k] for k in range(3)]
        u1, u2 = unit(r1), unit(r2)
        theta = math.acos(max(-1.0, min(1.0, sum(x * y for x, y in zip(u1, u2)))))
        g = [u1[1] * u2[2] - u1[2] * u2[1], u1[2] * u2[0] - u1[0] * u2[2], u1[0] * u2[1] - u1[1] * u2[0]]
        g = unit(g)
        total += theta * sum(x * y for x, y in zip(n, g))
    return abs(total) / 2 / math.pi
square = [(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0)]
rows = []
diameter = math.sqrt(2)
for k in [0.1, 0.3, 1.0, 3.0, 10.0]:
    for (x, y) in [(0.5, 0.5), (0.2, 0.7), (1.3, 0.4)]:
        h = k * diameter
        rows.append((x, y, h, polygon_irradiance(square, (x, y, h), (0, 0, -1))))
table("kSquareIrradiance", rows, 4)

# Illuminance from a uniform straight line source from (-1,0,0) to (1,0,0)
# whose intensity 1 is shared out along its length, at points facing it
# (normal towards the line's plane, (0,0,-1)).
def line_illuminance(p):
    n = 20000
    total = 0.0
    for i in range(n):
        x = -1 + (i + 0.5) * 2.0 / n
        d = [x - p[0], -p[1], -p[2]]
        r = math.sqrt(sum(c * c for c in d))
        cosine = -d[2] / r
        if cosine > 0:
            total += cosine / (r * r) * (2.0 / n)
    return total / 2.0
rows = []
for p in [(0.0, 0.0, 0.5), (0.3, 0.2, 1.0), (1.5, -0.4, 0.8), (0.0, 0.0, 4.0)]:
    rows.append((p[0], p[1], p[2], line_illuminance(p)))
table("kLineIlluminance", rows, 4)

here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "reference_tables.h"), "w") as f:
    f.write("// Made by reference.py (python3): do not edit.\n#pragma once\n\n")
    f.write("\n".join(out) + "\n")
