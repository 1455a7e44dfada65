// connect_points.cpp - connection points of face edges: the sampling of a
// face edge into a polyline in world space that follows its curve within the
// connection tolerance, and the tests every connection step works with
// (closeness, tube, end match, coincidence, projection) and the split of a
// face edge together with its points.
#include <new>

#include "quarn/rimatrix.h"
#include "risurf/connectint.h"

namespace {

// Created by the first connScratch call and freed by connScratchClear, so references and ConnEdge
// pointers taken from it must not be kept across a clear.
ConnScratch *g_scratch = nullptr;

double fastLength(double dx, double dy, double dz) { return RiSqrtFast(dx * dx + dy * dy + dz * dz); }
double dist(const ConnPoint &a, const ConnPoint &b) { return fastLength(a.x - b.x, a.y - b.y, a.z - b.z); }

void widen(double box[6], const ConnPoint &p) {
    const double v[3] = {p.x, p.y, p.z};
    for (int i = 0; i < 3; ++i) {
        box[2 * i] = std::min(box[2 * i], v[i]);
        box[2 * i + 1] = std::max(box[2 * i + 1], v[i]);
    }
}

void pointBox(double box[6], const ConnPoint &p) {
    box[0] = box[1] = p.x;
    box[2] = box[3] = p.y;
    box[4] = box[5] = p.z;
}

// Halves a stretch of the curve recursively and appends the points found to ring in parameter
// order. End points are left to the caller, which keeps shared nodes from being stored twice. The
// first failed allocation sets st, after which push refuses everything and the recursion unwinds.
struct Sampler {
    RtFaceEdge *fe;
    RtTransform *xf;
    std::vector<ConnPoint> &ring;
    double *box;
    double tol, tol2half;
    RtStatus st = 0;

    bool eval(double t, ConnPoint &p) { return connEvaluate(fe, xf, t, p); }

    // Appends the points strictly between a and b (and b's left neighbours)
    // in order; answers the length of the stretch.
    double refine(const ConnPoint &a, const ConnPoint &b, int d) {
        ConnPoint h{};
        h.t = a.t + (b.t - a.t) * 0.5;
        eval(h.t, h);
        widen(box, h);
        // Early levels split without a flatness test, so that a curve whose midpoint happens to
        // lie on its chord is still looked at more closely. connSample enters at depth 2, so a
        // long straight edge gets 7 inner points per half, 17 in all with start, middle and end. A
        // half is not refined further once the midpoint is close to its end.
        if (d <= 3) {
            const double l = connClose(h, a) ? dist(a, h) : refine(a, h, d + 1);
            // With no more points to be stored, the rest of the stretch is measured as one
            // straight piece.
            if (!push(h)) return l + dist(h, b);
            const double r = connClose(h, b) ? dist(h, b) : refine(h, b, d + 1);
            return l + r;
        }
        // The depth limit ends the recursion on curves that never get flat enough; at depth 20 the
        // midpoint is stored and the stretch is left as it is.
        if (d < 20) {
            const double ex = b.x - a.x, ey = b.y - a.y, ez = b.z - a.z;
            const double l2 = ex * ex + ey * ey + ez * ez;
            const double hx = h.x - a.x, hy = h.y - a.y, hz = h.z - a.z;
            double d2 = hx * hx + hy * hy + hz * hz;
            // When a and b are the same point there is no chord to measure from, so the distance
            // from a to the midpoint is used.
            if (l2 > 0) {
                const double s = (hx * ex + hy * ey + hz * ez) / l2;
                const double qx = hx - s * ex, qy = hy - s * ey, qz = hz - s * ez;
                d2 = qx * qx + qy * qy + qz * qz;
            }
            // Compares squares: with a tolerance of 0.01 the limit is 0.00005, so a midpoint more
            // than about 0.007 off the chord causes another split.
            if (d2 > tol2half) {
                const double l = refine(a, h, d + 1);
                if (!push(h)) return l + dist(h, b);
                return l + refine(h, b, d + 1);
            }
        }
        if (!push(h)) return dist(a, b);
        return dist(a, h) + dist(h, b);
    }

    bool push(const ConnPoint &p) {
        if (st) return false;
        try {
            ring.push_back(p);
        } catch (const std::bad_alloc &) {
            st = SURF_NOMEM;
            return false;
        }
        return true;
    }
};

} // namespace

ConnScratch &connScratch() {
    if (!g_scratch) g_scratch = new ConnScratch();
    return *g_scratch;
}

void connScratchClear() {
    delete g_scratch;
    g_scratch = nullptr;
}

double connTolerance() {
    SurfState *s = surfState();
    return s ? s->tolerance : 0.01;
}

// Fills p even when it answers false: without a point method P stays at the origin and is still
// transformed. The parameter is set in either case.
bool connEvaluate(RtFaceEdge *fe, RtTransform *xf, double t, ConnPoint &p) {
    double P[3] = {0, 0, 0};
    p.t = t;
    RtCurve *c = fe ? fe->curve : nullptr;
    const bool ok = c && c->methods && c->methods->point && c->methods->point(c, t, P) == 0;
    if (xf) {
        double Q[3];
        RiTransformDoublePoint(Q, P, xf);
        p.x = Q[0];
        p.y = Q[1];
        p.z = Q[2];
    } else {
        p.x = P[0];
        p.y = P[1];
        p.z = P[2];
    }
    return ok;
}

RtStatus connSample(RtFaceEdge *fe, RtTransform *xf, ConnEdge &ce) {
    ce.ring.clear();
    // A negative arc means not sampled. A face edge without a curve leaves here with it, so
    // connEnsureSampled tries again on the next call.
    ce.arc = -1.0;
    const double empty[6] = {0, -1, 0, -1, 0, -1};
    std::memcpy(ce.box, empty, sizeof empty);
    if (!fe || !fe->curve) return 0;
    const double tol = connTolerance();
    const double t0 = fe->start, t1 = RiFaceEdgeFinish(fe);
    ConnPoint S{}, M{}, N{};
    connEvaluate(fe, xf, t0, S);
    connEvaluate(fe, xf, t1, N);
    connEvaluate(fe, xf, t0 + (t1 - t0) * 0.5, M);
    Sampler sm{fe, xf, ce.ring, ce.box, tol, tol * tol * 0.5};
    // The box has to start from a real point: widening the empty box 0 to -1 would pull the origin
    // into the bounds.
    pointBox(ce.box, S);
    widen(ce.box, N);
    widen(ce.box, M);
    double arc = 0;
    if (sm.push(S)) {
        arc = sm.refine(S, M, 2);
        if (sm.push(M)) {
            arc += sm.refine(M, N, 2);
            sm.push(N);
        } else {
            arc += dist(M, N);
        }
    }
    // After a failed allocation the ring is cut short, yet it should still finish at the end
    // parameter because other tests read its last point as the face edge's end. If even that point
    // cannot be added, the ring is emptied and connEnsureSampled answers null.
    if (sm.st) {
        // Keep a well-formed ring: its points so far and the end.
        if (ce.ring.empty() || ce.ring.back().t != N.t) {
            try {
                ce.ring.push_back(N);
            } catch (const std::bad_alloc &) {
                ce.ring.clear();
            }
        }
    }
    ce.arc = arc;
    for (int i = 0; i < 3; ++i) {
        ce.box[2 * i] -= 10 * tol;
        ce.box[2 * i + 1] += 10 * tol;
    }
    return sm.st;
}

// The pointer leads into the scratch map. Adding other face edges does not move the entry, but
// connSplit erases entries of the split face edge and its partners, so copy the ring first if it
// is needed after a split.
ConnEdge *connEnsureSampled(RtFaceEdge *fe, RtTransform *xf, RtStatus &st) {
    if (!fe) return nullptr;
    ConnEdge &ce = connScratch().edges[fe];
    if (ce.arc < 0) st |= connSample(fe, xf, ce);
    return ce.ring.empty() ? nullptr : &ce;
}

// Tests each axis on its own, so the region is a cube: at tolerance 0.01, offsets of 0.009 on all
// three axes are close although the distance is about 0.0156.
bool connClose(const ConnPoint &p, const ConnPoint &q) {
    const double t = connTolerance();
    return std::fabs(p.x - q.x) < t && std::fabs(p.y - q.y) < t && std::fabs(p.z - q.z) < t;
}

// The distance at the end is to the infinite line through a and b; the box tests before it are
// what limit the tube at the segment's ends.
int connTube(const ConnPoint &p, const ConnPoint &a, const ConnPoint &b) {
    const double t = connTolerance();
    if (p.x < std::min(a.x, b.x) - t || p.x > std::max(a.x, b.x) + t) return 0;
    if (p.y < std::min(a.y, b.y) - t || p.y > std::max(a.y, b.y) + t) return 0;
    if (p.z < std::min(a.z, b.z) - t || p.z > std::max(a.z, b.z) + t) return 0;
    const double ex = b.x - a.x, ey = b.y - a.y, ez = b.z - a.z;
    const double l2 = ex * ex + ey * ey + ez * ez;
    // For a segment of no length the box tests alone decide.
    if (l2 <= 0) return 1;
    const double px = p.x - a.x, py = p.y - a.y, pz = p.z - a.z;
    const double s = (px * ex + py * ey + pz * ez) / l2;
    const double qx = px - s * ex, qy = py - s * ey, qz = pz - s * ez;
    return qx * qx + qy * qy + qz * qz < t * t ? 1 : 0;
}

// Answers 0 for no match, 1 for the same direction and 2 for opposite directions. When either ring
// closes on itself the ends cannot settle the direction, so 3 or 4 is answered and connCoincide
// decides.
int connEndMatch(const std::vector<ConnPoint> &r1, const std::vector<ConnPoint> &r2) {
    if (r1.size() < 2 || r2.size() < 2) return 0;
    const ConnPoint &s1 = r1.front(), &e1 = r1.back(), &s2 = r2.front(), &e2 = r2.back();
    const bool closed = connClose(s1, e1) || connClose(s2, e2);
    if (connClose(s2, s1)) {
        if (!connClose(e2, e1)) return 0;
        return closed ? 3 : 1;
    }
    if (!connClose(e2, s1) || !connClose(s2, e1)) return 0;
    return closed ? 4 : 2;
}

// Checks that the nodes of r1 run in order through the tubes of r2. Expects kind from connEndMatch
// and rewrites 3 or 4 to the direction found, 1 or 2, even when the rings then turn out not to
// coincide.
int connCoincide(const std::vector<ConnPoint> &r1, const std::vector<ConnPoint> &r2, int &kind) {
    const size_t n1 = r1.size(), n2 = r2.size();
    if (n1 < 2 || n2 < 2 || kind < 1 || kind > 4) return 0;
    bool backward = kind == 2;
    if (kind >= 3) {
        auto dot = [](const ConnPoint &a, const ConnPoint &b, const ConnPoint &c, const ConnPoint &d) {
            return (b.x - a.x) * (d.x - c.x) + (b.y - a.y) * (d.y - c.y) + (b.z - a.z) * (d.z - c.z);
        };
        // Compares r1's first segment with r2's first segment, and with its last one walked
        // backwards; a tie counts as backward.
        const double fwd = dot(r1[0], r1[1], r2[0], r2[1]);
        const double bwd = dot(r1[0], r1[1], r2[n2 - 1], r2[n2 - 2]);
        backward = !(fwd > bwd);
        kind = backward ? 2 : 1;
    }
    const size_t segs = n2 - 1;
    auto node = [&](size_t k) -> const ConnPoint & { return backward ? r2[n2 - 1 - k] : r2[k]; };
    size_t i = 0, j = 0;
    for (;;) {
        // The segment index j never goes back, so the walk is linear in both rings. One segment
        // may hold several nodes, and j moves on only when a node falls outside it.
        if (connTube(r1[i], node(j), node(j + 1))) {
            if (++i == n1) return 1;
            continue;
        }
        if (j + 1 < segs) {
            ++j;
            continue;
        }
        // Past the last segment, only the final node of r1 may lie outside.
        if (++i == n1) return 1;
        return 0;
    }
}

// Answers -1 when x projects before a, 1 when past b and 0 in between. d2 is the squared distance
// from a to the foot of the projection, not from x to the segment, and is set only when 0 is
// answered. Example: a (0,0,0), b (4,0,0), x (1,3,0) gives l2 16, s 0.25 and d2 1.
int connProject(const ConnPoint &x, const ConnPoint &a, const ConnPoint &b, double &d2, double &l2) {
    const double e[3] = {b.x - a.x, b.y - a.y, b.z - a.z};
    int axis = std::fabs(e[0]) > std::fabs(e[1]) ? 0 : 1;
    // The axis with the largest extent is used for the range test, as the others may hardly change
    // along the segment.
    if (std::fabs(e[2]) >= std::max(std::fabs(e[0]), std::fabs(e[1]))) axis = 2;
    l2 = e[0] * e[0] + e[1] * e[1] + e[2] * e[2];
    const double p[3] = {x.x - a.x, x.y - a.y, x.z - a.z};
    const double s = l2 > 0 ? (p[0] * e[0] + p[1] * e[1] + p[2] * e[2]) / l2 : 0.0;
    const double A[3] = {a.x, a.y, a.z}, B[3] = {b.x, b.y, b.z};
    const double q = A[axis] + s * e[axis];
    if (B[axis] >= A[axis]) {
        if (q < A[axis]) return -1;
        if (q > B[axis]) return 1;
    } else {
        if (q > A[axis]) return -1;
        if (q < B[axis]) return 1;
    }
    d2 = s * s * l2;
    return 0;
}

// Rebuilds box and arc from the ring alone, without evaluating the curve. The arc becomes zero or
// more, so connEnsureSampled takes the entry as sampled.
void connMeasure(ConnEdge &ce) {
    const double empty[6] = {0, -1, 0, -1, 0, -1};
    std::memcpy(ce.box, empty, sizeof empty);
    ce.arc = 0;
    if (ce.ring.empty()) return;
    pointBox(ce.box, ce.ring[0]);
    for (size_t i = 1; i < ce.ring.size(); ++i) {
        widen(ce.box, ce.ring[i]);
        ce.arc += dist(ce.ring[i - 1], ce.ring[i]);
    }
    const double tol = connTolerance();
    for (int i = 0; i < 3; ++i) {
        ce.box[2 * i] -= 10 * tol;
        ce.box[2 * i + 1] += 10 * tol;
    }
}

RtStatus connSplit(RtFaceEdge *fe, double u, bool candidateSide, RtTransform *xf, RtFaceEdge **earlier,
                   RtFaceEdge **later) {
    *earlier = *later = nullptr;
    ConnScratch &cs = connScratch();
    RtFaceEdge *firstPart = nullptr;
    RtFaceEdge *q = RiFaceEdgeSplit(fe, u, &firstPart);
    if (!q) return SURF_NOMEM;
    // Without a separate first part, fe itself is the earlier piece.
    RtFaceEdge *e = firstPart ? firstPart : fe;
    *earlier = e;
    *later = q;
    ConnEdge old;
    // The old entry is taken out before new ones are stored, because fe may live on as the earlier
    // piece with a shorter range.
    auto it = cs.edges.find(fe);
    if (it != cs.edges.end()) {
        old = std::move(it->second);
        cs.edges.erase(it);
    }
    // Partners split along with the face edge no longer cover their points.
    for (RtFaceEdge *p : {e, q}) {
        if (!p->link) continue;
        RtFaceEdge *r = p->link->next;
        for (int guard = 0; r && r != p && guard < 100000; ++guard) {
            cs.edges.erase(r);
            r = r->link ? r->link->next : nullptr;
        }
    }
    // Without stored parts, the pieces are sampled anew when connEnsureSampled next meets them.
    if (!candidateSide || old.ring.size() < 2) return 0;
    std::vector<ConnPoint> &ring = old.ring;
    // Parameters may fall along the ring, so the search for u follows their direction.
    const bool up = ring.back().t >= ring.front().t;
    size_t k = 0;
    while (k < ring.size() && (up ? ring[k].t < u : ring[k].t > u)) ++k;
    if (k >= ring.size()) k = ring.size() - 1;
    try {
        // Both parts must share a node exactly at u, so one is evaluated unless the ring already
        // has it.
        if (ring[k].t != u) {
            ConnPoint p{};
            connEvaluate(fe, xf, u, p);
            p.t = u;
            ring.insert(ring.begin() + (long)k, p);
        }
        if (k == 0) return 0;
        ConnEdge first, second;
        first.ring.assign(ring.begin(), ring.begin() + (long)k + 1);
        second.ring.assign(ring.begin() + (long)k, ring.end());
        connMeasure(first);
        connMeasure(second);
        // Parts with fewer than four points are left out and get sampled afresh later. Example:
        // parameters 0 to 6 in whole steps, split at 1.5, give 0, 1, 1.5, which is dropped, and
        // 1.5, 2, 3, 4, 5, 6, which is kept.
        if (first.ring.size() >= 4) cs.edges[e] = std::move(first);
        if (second.ring.size() >= 4) cs.edges[q] = std::move(second);
    } catch (const std::bad_alloc &) {
        return SURF_NOMEM;
    }
    return 0;
}
