// isectpair.cpp - intersection of one polygon pair: the line where the two
// planes meet, the intervals of that line lying inside each polygon (the
// polygon outline's crossings of the other plane, with vertices snapped onto
// the plane when a crossing falls very near them), and the overlap of the
// two interval lists, which gives the intersection segments recorded in the
// polygons for imprinting.
#include <algorithm>
#include <cmath>
#include <new>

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

struct Interval {
    double t0, t1;
};

// The intervals of the line (p0, dir) inside a polygon lying in a plane that
// the line lies in, found from the outline's crossings of the other plane.
bool insideIntervals(const IsectPrim &p, const IsectPoly &poly, const double *plane, const double *p0,
                     const double *dir, std::vector<Interval> &out) {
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
    bool below = false, above = false;
    for (int c : cls) {
        below |= c == BELOW;
        above |= c == ABOVE;
    }
    if (!below || !above) {
        // Every vertex on one side or on the plane: the outline meets the
        // line only along its own boundary.
        return true;
    }
    // A crossing within the snap fraction of an edge end, close to the plane,
    // is taken as passing through that end.
    const double c = s ? s->snapFraction : 0.005;
    for (bool changed = true; changed;) {
        changed = false;
        for (size_t i = 0; i < m; ++i) {
            const size_t j = (i + 1) % m;
            size_t a, b; // above end, below end
            if (cls[i] == ABOVE && cls[j] == BELOW) {
                a = i;
                b = j;
            } else if (cls[i] == BELOW && cls[j] == ABOVE) {
                a = j;
                b = i;
            } else {
                continue;
            }
            const double sA = dist[a], sB = dist[b];
            const double h = sA / (sA - sB);
            if (sB > -0.01 && h > 1 - c) {
                cls[b] = ON;
                e = std::max(e, -sB);
                changed = true;
            } else if (sA < 0.01 && h < c) {
                cls[a] = ON;
                e = std::max(e, sA);
                changed = true;
            }
        }
        if (changed)
            for (size_t i = 0; i < m; ++i)
                if (std::fabs(dist[i]) < e) cls[i] = ON;
    }
    // Vertices on the plane count as lying just above it, so that every
    // crossing is an edge from below to not-below; the crossings sorted
    // along the line pair up into the inside intervals.
    std::vector<double> ts;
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
            const double h = dist[i] / (dist[i] - dist[j]);
            for (int k = 0; k < 3; ++k) pt[k] = (1 - h) * qi[k] + h * qj[k];
        }
        double d[3] = {pt[0] - p0[0], pt[1] - p0[1], pt[2] - p0[2]};
        ts.push_back(dot3(d, dir));
    }
    std::sort(ts.begin(), ts.end());
    for (size_t i = 0; i + 1 < ts.size(); i += 2) {
        const Interval iv{ts[i], ts[i + 1]};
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

RtStatus isectPolygonPair(IsectPrim &p1, IsectPoly &a, IsectPrim &p2, IsectPoly &b, bool cutBoth) {
    if (&a == &b || a.poly == b.poly) return 0;
    const GeometryOperatorsState *s = geopsState();
    const double *n1 = a.plane, *n2 = b.plane;
    double cr[3] = {n1[1] * n2[2] - n1[2] * n2[1], n1[2] * n2[0] - n1[0] * n2[2], n1[0] * n2[1] - n1[1] * n2[0]};
    const double h = std::sqrt(dot3(cr, cr));
    const double minSine = s ? s->minAngleSine : 0.008726535498373935;
    if (!(h >= 0.174 || h >= minSine)) return 0; // parallel planes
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
    insideIntervals(p1, a, n2, p0, dir, i1);
    if (i1.empty()) return 0;
    insideIntervals(p2, b, n1, p0, dir, i2);
    if (i2.empty()) return 0;

    const double tol = isectTolerance();
    const double minLength = s ? s->minSegmentLength : 0.0;
    std::vector<Interval> segs;
    for (const Interval &x : i1)
        for (const Interval &y : i2) {
            if (x.t1 - tol < y.t0) break;
            if (x.t0 + tol > y.t1) continue;
            const double t0 = std::fabs(x.t0 - y.t0) <= tol ? 0.5 * (x.t0 + y.t0) : std::max(x.t0, y.t0);
            const double t1 = std::fabs(x.t1 - y.t1) <= tol ? 0.5 * (x.t1 + y.t1) : std::min(x.t1, y.t1);
            if (t1 - t0 <= tol) continue;
            // Shorter segments than control 0x16000C leave no trace.
            if (minLength > 0 && t1 - t0 < minLength) continue;
            segs.push_back({t0, t1});
        }
    for (const Interval &g : segs) {
        IsectSeg seg;
        for (int k = 0; k < 3; ++k) {
            seg.a[k] = p0[k] + g.t0 * dir[k];
            seg.b[k] = p0[k] + g.t1 * dir[k];
        }
        try {
            a.segs.push_back(seg);
            if (cutBoth) b.segs.push_back(seg);
        } catch (const std::bad_alloc &) {
            RiDiagnosticBegin(0x40000000u, 102, RI_MODULE_GEOMETRY_OPERATORS);
            RiDiagnosticEnd();
            return 0x40000006u;
        }
    }
    return 0;
}
