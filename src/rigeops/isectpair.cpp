// isectpair.cpp - intersection of one polygon pair: the line where the two
// planes meet, the intervals of that line lying inside each polygon (the
// polygon outline's crossings of the other plane, with vertices snapped onto
// the plane when a crossing falls very near them), and the overlap of the
// two interval lists, which gives the intersection segments recorded in the
// polygons for imprinting.
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <new>

#include "quarn/ripoly.h"
#include "rigeops/isectint.h"

namespace {

constexpr int BELOW = 1, ON = 2, ABOVE = 4;

double dot3(const double *a, const double *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Distance of point q from the segment a-b.
double segmentDistance(const double *q, const double *a, const double *b) {
    double ab[3], aq[3];
    for (int k = 0; k < 3; ++k) {
        ab[k] = b[k] - a[k];
        aq[k] = q[k] - a[k];
    }
    const double l2 = dot3(ab, ab);
    double t = l2 > 0 ? dot3(aq, ab) / l2 : 0;
    t = std::clamp(t, 0.0, 1.0);
    double d2 = 0;
    for (int k = 0; k < 3; ++k) {
        const double e = aq[k] - t * ab[k];
        d2 += e * e;
    }
    return std::sqrt(d2);
}

// Whether a point lies on the outline of a polygon (within e).
bool onOutline(const IsectPrim &p, const IsectPoly &poly, const double *q, double e) {
    const size_t m = poly.ring.size();
    for (size_t i = 0; i < m; ++i)
        if (segmentDistance(q, isectPos(p, poly.ring[i]), isectPos(p, poly.ring[(i + 1) % m])) <= e) return true;
    return false;
}

// An interval of the line inside a polygon, with the points of the outline
// where it begins and ends (a crossing on an edge, or a vertex on the plane
// or snapped onto it, which may lie off the line by up to the snap limit).
struct Interval {
    double t0, t1;
    IsectPoint a, b;
};

// The intervals of the line (p0, dir) inside a polygon lying in a plane that
// the line lies in, found from the outline's crossings of the other plane.
struct InPlaneEdge {
    IsectPoint s, e;
};

// Builds the vertices next to each vertex along the outlines of the
// primitive's polygons, and those across edges inside the body.
void buildNeighbours(IsectPrim &p) {
    p.neighbours.clear();
    p.innerNeighbours.clear();
    std::map<std::pair<void *, void *>, int> sides; // polygon sides along each edge
    for (const IsectPoly &poly : p.polys) {
        const size_t m = poly.ring.size();
        for (size_t i = 0; i < m && m > 1; ++i) {
            void *a = poly.ring[i], *b = poly.ring[(i + 1) % m];
            if (a == b) continue;
            for (auto [x, y] : {std::pair<void *, void *>{a, b}, {b, a}}) {
                std::vector<void *> &n = p.neighbours[x];
                if (std::find(n.begin(), n.end(), y) == n.end()) n.push_back(y);
            }
            ++sides[std::less<void *>()(a, b) ? std::make_pair(a, b) : std::make_pair(b, a)];
        }
    }
    for (const auto &[edge, count] : sides)
        if (count > 1) {
            p.innerNeighbours[edge.first].push_back(edge.second);
            p.innerNeighbours[edge.second].push_back(edge.first);
        }
    p.neighboursBuilt = true;
}

const std::vector<void *> &neighboursOf(IsectPrim &p, void *v, bool inner = false) {
    return isectNeighbours(p, v, inner);
}

// Whether the crossings next to a vertex at distance s from the plane
// (beyond the tolerance e) lie close enough to it to move onto it: it lies
// within 0.01 of the plane, and the edges from it to vertices on the plane's
// other side cross the plane within the snap fraction c of it - every such
// edge, so that no crossing moves by more than that fraction of its edge (on
// an edge that grazes the plane a crossing near the other edges' ends may
// lie far along it). The edges looked at are all the edges at the vertex,
// whichever polygons they border, so every polygon around the vertex sees
// it alike and their cuts meet there.
bool crossingsNear(IsectPrim &p, void *v, double s, const double *plane, double e, double c) {
    if (std::fabs(s) >= 0.01) return false;
    bool crossed = false;
    for (void *w : neighboursOf(p, v)) {
        const double *q = isectPos(p, w);
        const double sw = dot3(plane, q) + plane[3];
        if (s > 0 ? !(sw < -e) : !(sw > e)) continue;
        // H: the crossing's position along the edge, 0 at its end above.
        const bool near = s > 0 ? s / (s - sw) < c : sw / (sw - s) > 1 - c;
        if (!near) return false;
        crossed = true;
    }
    return crossed;
}

// Whether a vertex at distance s from the plane (beyond the tolerance e) is
// snapped onto it: its crossings lie near it, and no edge inside the body
// would come to lie in the plane - no neighbour across such an edge lies on
// the plane or has its crossings near it. An inner edge moved into the plane
// would take the cut along itself, an old edge of the body that is no
// intersection edge, while the crossings around it, and the polygons on its
// two sides, cut beside it: the cut curve would fall apart there. Such an
// edge is cut as it lies, a little off the plane. An edge on the body's
// border is snapped into the plane like a single vertex: the cut along it
// is the border itself.
bool snapsOnto(IsectPrim &p, void *v, double s, const double *plane, double e, double c) {
    if (!crossingsNear(p, v, s, plane, e, c)) return false;
    for (void *w : neighboursOf(p, v, true)) {
        const double sw = dot3(plane, isectPos(p, w)) + plane[3];
        if (std::fabs(sw) <= e || crossingsNear(p, w, sw, plane, e, c)) return false;
    }
    return true;
}

// Answers whether the outline reaches the plane at all. With inPlane, the
// outline's edges lying in the plane are recorded there.
bool insideIntervals(IsectPrim &p, const IsectPoly &poly, const double *plane, const double *p0, const double *dir,
                     std::vector<Interval> &out, std::vector<InPlaneEdge> *inPlane) {
    const GeometryOperatorsState *s = geopsState();
    const size_t m = poly.ring.size();
    std::vector<double> dist(m);
    std::vector<int> cls(m);
    double e = isectTolerance();
    for (size_t i = 0; i < m; ++i) {
        const double *q = isectPos(p, poly.ring[i]);
        dist[i] = dot3(plane, q) + plane[3];
        cls[i] = dist[i] > e ? ABOVE : dist[i] < -e ? BELOW : ON;
    }
    bool below = false, above = false, on = false;
    for (int c : cls) {
        below |= c == BELOW;
        above |= c == ABOVE;
        on |= c == ON;
    }
    auto recordInPlane = [&] {
        if (!inPlane) return;
        for (size_t i = 0; i < m; ++i) {
            const size_t j = (i + 1) % m;
            if (cls[i] != ON || cls[j] != ON) continue;
            InPlaneEdge edge;
            std::copy(isectPos(p, poly.ring[i]), isectPos(p, poly.ring[i]) + 3, edge.s.begin());
            std::copy(isectPos(p, poly.ring[j]), isectPos(p, poly.ring[j]) + 3, edge.e.begin());
            inPlane->push_back(edge);
        }
    };
    if (!below || !above) {
        // Every vertex on one side or on the plane: the outline meets the
        // line only along its own boundary.
        if (on) recordInPlane();
        return on;
    }
    // A crossing within the snap fraction of an edge end, close to the plane,
    // is taken as passing through that end. The decision belongs to the
    // vertex, not to this polygon: a polygon deciding alone would put the
    // cut through a corner that its neighbour across an edge cuts beside,
    // leaving a gap in the cut curve.
    const double c = s ? s->snapFraction : 0.005;
    const double e0 = e;
    for (size_t i = 0; i < m; ++i) {
        if (cls[i] == ON || !snapsOnto(p, poly.ring[i], dist[i], plane, e0, c)) continue;
        cls[i] = ON;
        e = std::max(e, std::fabs(dist[i]));
    }
    recordInPlane();
    // Vertices on the plane count as lying just above it, so that every
    // crossing is an edge from below to not-below; the crossings sorted
    // along the line pair up into the inside intervals.
    std::vector<std::pair<double, IsectPoint>> ts;
    for (size_t i = 0; i < m; ++i) {
        const size_t j = (i + 1) % m;
        const bool bi = cls[i] == BELOW, bj = cls[j] == BELOW;
        if (bi == bj) continue;
        const double *qi = isectPos(p, poly.ring[i]), *qj = isectPos(p, poly.ring[j]);
        double pt[3];
        if (!bi && cls[i] == ON) {
            std::copy(qi, qi + 3, pt);
        } else if (!bj && cls[j] == ON) {
            std::copy(qj, qj + 3, pt);
        } else {
            // Interpolated from the same end whichever way the outline runs
            // along the edge, so that both polygons at the edge get one point.
            const bool swap = std::less<const void *>()(poly.ring[j], poly.ring[i]);
            const size_t x = swap ? j : i, y = swap ? i : j;
            const double *qx = swap ? qj : qi, *qy = swap ? qi : qj;
            const double h = dist[x] / (dist[x] - dist[y]);
            for (int k = 0; k < 3; ++k) pt[k] = (1 - h) * qx[k] + h * qy[k];
        }
        double d[3] = {pt[0] - p0[0], pt[1] - p0[1], pt[2] - p0[2]};
        ts.push_back({dot3(d, dir), {pt[0], pt[1], pt[2]}});
    }
    std::sort(ts.begin(), ts.end(), [](const auto &x, const auto &y) { return x.first < y.first; });
    for (size_t i = 0; i + 1 < ts.size(); i += 2) {
        const Interval iv{ts[i].first, ts[i + 1].first, ts[i].second, ts[i + 1].second};
        if (iv.t1 - iv.t0 <= isectTolerance()) continue;
        // An interval running along the outline is boundary, not inside.
        double mid[3];
        const double tm = 0.5 * (iv.t0 + iv.t1);
        for (int k = 0; k < 3; ++k) mid[k] = p0[k] + tm * dir[k];
        if (onOutline(p, poly, mid, e)) continue;
        out.push_back(iv);
    }
    return true;
}

} // namespace

namespace {

// The scratch cutter: a quadrilateral primitive of the module, prepared like
// any primitive, through which an edge's line is imprinted into a polygon.
RtPrim *g_cutterPrim = nullptr;
IsectPrim *g_cutter = nullptr;
int g_cutterDepth = 0;

IsectPrim *cutter() {
    if (g_cutter) return g_cutter;
    const double square[12] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    const RtPropertyId ids[] = {RI_VERT_WORLD};
    RtData data{};
    data.type = RI_TYPE_GENERICPTR;
    data.u.ptr = const_cast<double *>(square);
    RtPrim *prim = RiPrimitiveCreatePolygon(4, 1, ids, &data);
    if (!prim) return nullptr;
    auto *ip = new (std::nothrow) IsectPrim();
    if (!ip) {
        RiPrimitiveDestroy(prim);
        return nullptr;
    }
    RtContents *c = RiPrimitiveGetContents(prim);
    ip->prim = prim;
    ip->vWorld = RiContentsFindOffset(c, RI_VERT_WORLD);
    ip->pVrefs = RiContentsFindOffset(c, RI_POLY_VREFS);
    IsectPoly poly;
    poly.poly = isectPrimPtr(prim, RI_PROP_POLYS);
    if (auto *ring = static_cast<RtGeomReference *>(isectLoadPtr(poly.poly, ip->pVrefs))) {
        RtGeomReference *n = ring->next;
        do {
            poly.ring.push_back(n->entity);
            n = n->next;
        } while (n != ring->next);
    }
    if (ip->vWorld < 0 || poly.ring.size() != 4) {
        delete ip;
        RiPrimitiveDestroy(prim);
        return nullptr;
    }
    ip->polys.push_back(poly);
    g_cutterPrim = prim;
    g_cutter = ip;
    return ip;
}

double pairTol(const double *p, const double *q) {
    double m = 0;
    for (int k = 0; k < 3; ++k) m = std::max(m, std::fabs(p[k] - q[k]) - (std::fabs(p[k]) + std::fabs(q[k]) + 1) * 1e-6);
    return m;
}

// Imprints the line of the edge s-e, clipped to the edge, into a polygon:
// the cutter is put through the edge along the unit normal n and the target
// intersected with it (the cutter itself is not cut).
RtStatus cutThrough(IsectPrim &tp, IsectPoly &target, const double *s, const double *e, const double *n) {
    IsectPrim *c = cutter();
    if (!c) {
        RiDiagnosticBegin(0x40000000u, 102, RI_MODULE_GEOMETRY_OPERATORS);
        RiDiagnosticEnd();
        return 0x40000006u;
    }
    IsectPoly &q = c->polys[0];
    const double *corner[4][2] = {{s, n}, {e, n}, {e, nullptr}, {s, nullptr}};
    for (int i = 0; i < 4; ++i) {
        double *pos = isectPos(*c, q.ring[static_cast<size_t>(i)]);
        const double sign = corner[i][1] ? 1 : -1;
        for (int k = 0; k < 3; ++k) pos[k] = corner[i][0][k] + sign * n[k];
    }
    isectMeasurePolygon(*c, q);
    if (!q.valid || !isectBoxesOverlap(q.box, target.box)) return 0;
    ++g_cutterDepth;
    const RtStatus st = isectPolygonPair(tp, target, *c, q, false);
    --g_cutterDepth;
    q.segs.clear();
    return st;
}

// The distinct edges of a prepared primitive's outlines.
std::vector<InPlaneEdge> outlineEdges(const IsectPrim &p) {
    std::vector<std::array<void *, 2>> seen;
    std::vector<InPlaneEdge> out;
    for (const IsectPoly &poly : p.polys)
        for (size_t i = 0; i < poly.ring.size(); ++i) {
            void *a = poly.ring[i], *b = poly.ring[(i + 1) % poly.ring.size()];
            bool dup = false;
            for (const auto &x : seen)
                if ((x[0] == a && x[1] == b) || (x[0] == b && x[1] == a)) dup = true;
            if (dup) continue;
            seen.push_back({a, b});
            InPlaneEdge edge;
            std::copy(isectPos(p, a), isectPos(p, a) + 3, edge.s.begin());
            std::copy(isectPos(p, b), isectPos(p, b) + 3, edge.e.begin());
            out.push_back(edge);
        }
    return out;
}

// Near-parallel polygons: the edges of each primitive are imprinted into
// the other primitive's polygon. The second primitive's edges are taken
// before anything is cut.
RtStatus coplanarImprint(IsectPrim &p1, IsectPoly &a, IsectPrim &p2, IsectPoly &b) {
    const std::vector<InPlaneEdge> edges2 = outlineEdges(p2);
    RtStatus st = 0;
    for (const InPlaneEdge &edge : outlineEdges(p1)) {
        if (pairTol(edge.s.data(), edge.e.data()) <= 0) continue;
        st = cutThrough(p2, b, edge.s.data(), edge.e.data(), a.plane);
        if (st) return st;
    }
    for (const InPlaneEdge &edge : edges2) {
        if (pairTol(edge.s.data(), edge.e.data()) <= 0) continue;
        st = cutThrough(p1, a, edge.s.data(), edge.e.data(), b.plane);
        if (st) return st;
    }
    return st;
}

RtStatus replay(const std::vector<InPlaneEdge> &edges, IsectPrim &tp, IsectPoly &target) {
    for (const InPlaneEdge &edge : edges)
        if (RtStatus st = cutThrough(tp, target, edge.s.data(), edge.e.data(), target.plane)) return st;
    return 0;
}

} // namespace

void isectCutterRelease() {
    if (g_cutterPrim) RiPrimitiveDestroy(g_cutterPrim);
    delete g_cutter;
    g_cutterPrim = nullptr;
    g_cutter = nullptr;
    g_cutterDepth = 0;
}

RtStatus isectPolygonPair(IsectPrim &p1, IsectPoly &a, IsectPrim &p2, IsectPoly &b, bool cutBoth) {
    if (&a == &b || a.poly == b.poly) return 0;
    const GeometryOperatorsState *s = geopsState();
    const double *n1 = a.plane, *n2 = b.plane;
    double cr[3] = {n1[1] * n2[2] - n1[2] * n2[1], n1[2] * n2[0] - n1[0] * n2[2], n1[0] * n2[1] - n1[1] * n2[0]};
    const double h = std::sqrt(dot3(cr, cr));
    const double minSine = s ? s->minAngleSine : 0.008726535498373935;
    const RtNat32 imprint = s && g_cutterDepth == 0 ? s->imprint : 0;
    if (!(h >= 0.174 || h >= minSine)) {
        // Parallel planes.
        return (imprint & 1u) ? coplanarImprint(p1, a, p2, b) : 0;
    }
    const double dir[3] = {cr[0] / h, cr[1] / h, cr[2] / h};
    // A point of the line: the coordinate of the direction's largest
    // component is 0, the other two solve both plane equations.
    int zero;
    if (std::fabs(dir[1]) >= std::fabs(dir[0]) && std::fabs(dir[1]) > std::fabs(dir[2]))
        zero = 1;
    else if (std::fabs(dir[0]) > std::fabs(dir[1]) && std::fabs(dir[0]) > std::fabs(dir[2]))
        zero = 0;
    else
        zero = 2;
    const int u = (zero + 1) % 3, v = (zero + 2) % 3;
    const double det = n1[u] * n2[v] - n1[v] * n2[u];
    if (det == 0) return 0;
    double p0[3] = {0, 0, 0};
    p0[u] = (-n1[3] * n2[v] + n2[3] * n1[v]) / det;
    p0[v] = (-n2[3] * n1[u] + n1[3] * n2[u]) / det;

    std::vector<Interval> i1, i2;
    std::vector<InPlaneEdge> in1, in2;
    const bool inPlane = (imprint & 2u) != 0;
    if (!insideIntervals(p1, a, n2, p0, dir, i1, inPlane ? &in1 : nullptr)) return 0;
    if (!insideIntervals(p2, b, n1, p0, dir, i2, inPlane ? &in2 : nullptr)) return 0;

    const double tol = isectTolerance();
    const double minLength = s ? s->minSegmentLength : 0.0;
    // A segment end that one polygon's outline gives is that outline's
    // point for this polygon and the point moved onto its plane for the
    // other one: a vertex snapped onto the other plane lies off it, and
    // every polygon around that vertex must end its cut at the same point,
    // in the vertex's polygons the vertex itself.
    auto onPlane = [](const IsectPoint &q, const double *plane) {
        const double d = dot3(plane, q.data()) + plane[3];
        return IsectPoint{q[0] - d * plane[0], q[1] - d * plane[1], q[2] - d * plane[2]};
    };
    for (const Interval &x : i1)
        for (const Interval &y : i2) {
            if (x.t1 - tol < y.t0) break;
            if (x.t0 + tol > y.t1) continue;
            const bool sameStart = std::fabs(x.t0 - y.t0) <= tol, sameEnd = std::fabs(x.t1 - y.t1) <= tol;
            const double t0 = sameStart ? 0.5 * (x.t0 + y.t0) : std::max(x.t0, y.t0);
            const double t1 = sameEnd ? 0.5 * (x.t1 + y.t1) : std::min(x.t1, y.t1);
            if (t1 - t0 <= tol) continue;
            // Shorter segments than control 0x16000C leave no trace.
            if (minLength > 0 && t1 - t0 < minLength) continue;
            // Whose outline gives each end: 1 the first polygon's, 2 the
            // second's, 3 both (each polygon keeps its own point).
            const int from0 = sameStart ? 3 : x.t0 > y.t0 ? 1 : 2, from1 = sameEnd ? 3 : x.t1 < y.t1 ? 1 : 2;
            IsectSeg sa, sb;
            sa.a = from0 & 1 ? x.a : onPlane(y.a, n1);
            sa.b = from1 & 1 ? x.b : onPlane(y.b, n1);
            sb.a = from0 & 2 ? y.a : onPlane(x.a, n2);
            sb.b = from1 & 2 ? y.b : onPlane(x.b, n2);
            a.segs.push_back(sa);
            if (cutBoth) b.segs.push_back(sb);
        }
    // Edges of one polygon lying in the other's plane are imprinted into
    // the other polygon.
    RtStatus st = 0;
    if (!in1.empty()) st = replay(in1, p2, b);
    if (!st && !in2.empty()) st = replay(in2, p1, a);
    return st;
}

const std::vector<void *> &isectNeighbours(IsectPrim &p, void *v, bool inner) {
    if (!p.neighboursBuilt) buildNeighbours(p);
    static const std::vector<void *> none;
    const auto &map = inner ? p.innerNeighbours : p.neighbours;
    auto it = map.find(v);
    return it == map.end() ? none : it->second;
}
