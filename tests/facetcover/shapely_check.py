#!/usr/bin/python3
# Reference figures for the trimmed covering, computed with shapely.
# Input (stdin, one record per line):
#   R <n> u v u v ...      an outer ring of the region
#   H <n> u v ...          a hole ring of the region (belongs to the last R)
#   F <n> u v ...          a facet polygon
#   G                      starts the next case
# Output, one line per case: region_area union_area facet_area_sum
#   symdiff_area hole_overlap (the area of facets inside the holes).
import sys
from shapely.geometry import Polygon
from shapely.ops import unary_union
from shapely.validation import make_valid


def ring(tokens):
    n = int(tokens[1])
    xs = [float(t) for t in tokens[2:2 + 2 * n]]
    return [(xs[2 * i], xs[2 * i + 1]) for i in range(n)]



def figures(outers, facets, holes_all):
    region = unary_union([make_valid(Polygon(o, h)) for o, h in outers])
    polys = [make_valid(Polygon(f)) for f in facets]
    union = unary_union(polys)
    facet_sum = sum(p.area for p in polys)
    sym = region.symmetric_difference(union).area
    hole_overlap = sum(union.intersection(h).area for h in holes_all) if holes_all else 0.0
    print('%.17g %.17g %.17g %.17g %.17g' % (region.area, union.area, facet_sum, sym, hole_overlap))


cases = [[[], [], []]]
for line in sys.stdin:
    t = line.split()
    if not t:
        continue
    outers, facets, holes_all = cases[-1]
    if t[0] == 'G':
        cases.append([[], [], []])
    elif t[0] == 'R':
        outers.append([ring(t), []])
    elif t[0] == 'H':
        outers[-1][1].append(ring(t))
        holes_all.append(Polygon(ring(t)))
    elif t[0] == 'F':
        facets.append(ring(t))
for outers, facets, holes_all in cases:
    if outers or facets:
        figures(outers, facets, holes_all)
