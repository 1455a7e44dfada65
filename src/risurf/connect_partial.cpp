// connect_partial.cpp - partial overlaps of face edges: where the connection
// points of two face edges run together along a stretch only, that stretch
// is found (its ends on both face edges and the relative direction) and, on
// commit, both face edges are split at its ends and the overlapping pieces
// linked.
#include "quarn/rimatrix.h"
#include "risurf/connectint.h"

namespace {

// Sets the tolerance (and its squares) for the tests.
void setTolerance(double t) {
    SurfState *s = surfState();
    s->tolerance = t;
    s->toleranceSquared = t * t;
    s->halfToleranceSquared = t * t * 0.5;
}

bool inBox(const ConnPoint &p, const double I[6]) {
    return p.x >= I[0] && p.x <= I[1] && p.y >= I[2] && p.y <= I[3] && p.z >= I[4] && p.z <= I[5];
}

double unitDot(double ax, double ay, double az, double bx, double by, double bz) {
    const double la = std::sqrt(ax * ax + ay * ay + az * az), lb = std::sqrt(bx * bx + by * by + bz * bz);
    if (la <= 0 || lb <= 0) return 0;
    return (ax * bx + ay * by + az * bz) / (la * lb);
}

// The parameter of world point x on a ring: its projection onto the nearest
// segment, with ratios near a node taken as the node.
double locate(const std::vector<ConnPoint> &r, const ConnPoint &x, bool *atFirst = nullptr, bool *atLast = nullptr) {
    double bestD = 1e300, bestT = r.front().t;
    size_t bestSeg = 0;
    double bestR = 0;
    for (size_t i = 0; i + 1 < r.size(); ++i) {
        const ConnPoint &a = r[i], &b = r[i + 1];
        const double ex = b.x - a.x, ey = b.y - a.y, ez = b.z - a.z;
        const double l2 = ex * ex + ey * ey + ez * ez;
        double s = l2 > 0 ? ((x.x - a.x) * ex + (x.y - a.y) * ey + (x.z - a.z) * ez) / l2 : 0.0;
        s = std::clamp(s, 0.0, 1.0);
        const double qx = a.x + s * ex - x.x, qy = a.y + s * ey - x.y, qz = a.z + s * ez - x.z;
        const double d = qx * qx + qy * qy + qz * qz;
        if (d < bestD) {
            bestD = d;
            double ratio = l2 > 0 ? RiSqrtFast(s * s * l2) / RiSqrtFast(l2) : 0.0;
            if (ratio > 0.99) ratio = 1.0;
            if (ratio < 0.01) ratio = 0.0;
            bestR = ratio;
            bestSeg = i;
            bestT = a.t + ratio * (b.t - a.t);
        }
    }
    if (atFirst) *atFirst = bestR == 0.0 && bestSeg == 0;
    if (atLast) *atLast = bestR == 1.0 && bestSeg + 2 == r.size();
    return bestT;
}

// Whether point p lies in the tube of any segment of ring r between nodes
// lo and hi (inclusive).
bool inTubes(const std::vector<ConnPoint> &r, size_t lo, size_t hi, const ConnPoint &p) {
    for (size_t i = lo; i < hi && i + 1 < r.size(); ++i)
        if (connTube(p, r[i], r[i + 1])) return true;
    return false;
}

bool paramsEqual(double a, double b) { return std::fabs(a - b) < (std::fabs(a) + std::fabs(b) + 1.0) * 0.000001; }

// Whether u lies more than the margin inside the interval from a to b.
bool inside(double u, double a, double b) {
    const double lo = std::min(a, b), hi = std::max(a, b);
    return u > lo + 0.000001 && u < hi - 0.000001;
}

// Splits face edge fe (as walked) so that a piece covers exactly [u0, u1]
// (in its parameter direction); answers that piece and the pieces before and
// after it (null when none was split off).
RtStatus carve(RtFaceEdge *fe, double u0, double u1, bool candidateSide, RtTransform *xf, RtFaceEdge **middle,
               RtFaceEdge **before, RtFaceEdge **after, int &splits) {
    *middle = fe;
    *before = *after = nullptr;
    splits = 0;
    const double s = fe->start, f = RiFaceEdgeFinish(fe);
    if (inside(u0, s, f)) {
        RtFaceEdge *e = nullptr, *q = nullptr;
        RtStatus st = connSplit(fe, u0, candidateSide, xf, &e, &q);
        if (st) return st;
        *before = e;
        *middle = q;
        ++splits;
    }
    RtFaceEdge *m = *middle;
    const double ms = m->start, mf = RiFaceEdgeFinish(m);
    if (inside(u1, ms, mf)) {
        RtFaceEdge *e = nullptr, *q = nullptr;
        RtStatus st = connSplit(m, u1, candidateSide, xf, &e, &q);
        if (st) return st;
        *middle = e;
        *after = q;
        ++splits;
    }
    return 0;
}

} // namespace

RtStatus connPartial(const ConnSide &a, const ConnSide &b, bool commit, bool orientOnly, RtFaceEdge **cont,
                     bool &matched) {
    SurfState *s = surfState();
    ConnScratch &cs = connScratch();
    matched = false;
    if (cont) *cont = nullptr;
    RtStatus st = 0;
    ConnEdge *ea = connEnsureSampled(a.fe, a.xf, st);
    ConnEdge *eb = connEnsureSampled(b.fe, b.xf, st);
    if (!ea || !eb || RI_STATUS_FAILED(st)) return st;
    const std::vector<ConnPoint> RA = ea->ring, RB = eb->ring; // splits below replace the stored rings
    const double tp = s->tolerance;
    const double t0 = cs.startTolerance > 0 ? cs.startTolerance : tp;
    struct Restore {
        double t;
        ~Restore() { setTolerance(t); }
    } restore{tp};

    // Intersection of the two boxes, grown by the pass tolerance.
    double I[6];
    for (int i = 0; i < 3; ++i) {
        I[2 * i] = std::max(ea->box[2 * i], eb->box[2 * i]) - tp;
        I[2 * i + 1] = std::min(ea->box[2 * i + 1], eb->box[2 * i + 1]) + tp;
    }
    const size_t na = RA.size(), nb = RB.size();
    size_t fa = 0;
    while (fa < na && !inBox(RA[fa], I)) ++fa;
    if (fa == na) return 0;
    const size_t walkStart = fa >= 2 ? fa - 2 : 0;
    size_t fb = 0;
    while (fb < nb && !inBox(RB[fb], I)) ++fb;
    if (fb == nb) return 0;
    size_t lbk = nb - 1;
    while (lbk > fb && !inBox(RB[lbk], I)) --lbk;
    const size_t w0 = fb == 0 ? 0 : fb - 1, w1 = std::min(nb - 1, lbk + 2);

    auto contactSeg = [&](const ConnPoint &p, size_t from) -> long {
        for (size_t j = from; j < w1; ++j)
            if (connTube(p, RB[j], RB[j + 1])) return (long)j;
        return -1;
    };

    // Pre-check at the pass tolerance: two consecutive nodes in contact.
    if (tp != t0) {
        bool ok = false, prev = false;
        for (size_t i = walkStart; i < na; ++i) {
            const bool c = contactSeg(RA[i], w0) >= 0;
            if (c && prev) {
                ok = true;
                break;
            }
            if (prev && !c) break;
            prev = c;
        }
        if (!ok) return 0;
    }

    // Contact walk at the starting tolerance: the first run of RA nodes in
    // contact with RB's window.
    setTolerance(t0);
    long begin1 = -1, end1 = -1, segLo = -1, segHi = -1;
    int contacts = 0;
    for (size_t i = walkStart; i < na; ++i) {
        const long j = contactSeg(RA[i], w0);
        if (j < 0) {
            if (contacts) break;
            continue;
        }
        if (!contacts) begin1 = (long)i;
        end1 = (long)i;
        segLo = segLo < 0 ? j : std::min(segLo, j);
        segHi = std::max(segHi, j);
        ++contacts;
    }
    if (!contacts) return 0;
    bool reversed;
    if (contacts >= 2) {
        const ConnPoint &p0 = RA[(size_t)begin1], &p1 = RA[(size_t)end1];
        const ConnPoint &q0 = RB[(size_t)segLo], &q1 = RB[(size_t)segHi + 1];
        reversed = !(unitDot(p1.x - p0.x, p1.y - p0.y, p1.z - p0.z, q1.x - q0.x, q1.y - q0.y, q1.z - q0.z) > 0);
    } else {
        if (orientOnly) return 0;
        const size_t i = (size_t)begin1;
        const size_t i0 = i + 1 < na ? i : i - 1;
        const ConnPoint &p0 = RA[i0], &p1 = RA[i0 + 1];
        const ConnPoint &q0 = RB[(size_t)segLo], &q1 = RB[(size_t)segLo + 1];
        const double c = unitDot(p1.x - p0.x, p1.y - p0.y, p1.z - p0.z, q1.x - q0.x, q1.y - q0.y, q1.z - q0.z);
        if (std::fabs(c) < 0.99) return 0;
        reversed = c < 0;
        begin1 = (long)i0;
        end1 = (long)i0 + 1;
    }

    // Ends of the overlap in world space: an end of A inside B's tubes, or an
    // end of B inside A's tubes near the run.
    const ConnPoint &bS = reversed ? RB.back() : RB.front(); // B's end at A's start side
    const ConnPoint &bF = reversed ? RB.front() : RB.back();
    const size_t lo = begin1 > 0 ? (size_t)begin1 - 1 : 0, hi = std::min(na - 1, (size_t)end1 + 1);
    ConnPoint startPt = RA[(size_t)begin1], endPt = RA[(size_t)end1];
    if (begin1 != 0 && inTubes(RA, lo, (size_t)end1, bS)) startPt = bS;
    if ((size_t)end1 != na - 1 && inTubes(RA, (size_t)begin1, hi, bF)) endPt = bF;

    // Parameters on B, in its direction.
    const double b0 = RB.front().t, b1 = RB.back().t;
    const bool bUp = b1 >= b0;
    double us = locate(RB, reversed ? endPt : startPt), ue = locate(RB, reversed ? startPt : endPt);
    if (!(bUp ? ue > us : ue < us) || paramsEqual(us, ue)) return 0;
    // Parameters on A.
    const double a0 = RA.front().t, a1 = RA.back().t;
    const bool aUp = a1 >= a0;
    double as = locate(RA, startPt), ae = locate(RA, endPt);
    if (!(aUp ? ae > as : ae < as) || paramsEqual(as, ae)) return 0;

    if (orientOnly) {
        const double span = std::fabs(a0 - a1);
        if (span > 0 && std::fabs(ae - as) > 0.1 * span) cs.orientResult = reversed ? 2 : 1;
        return 0;
    }
    if (!commit) {
        try {
            cs.candidates.push_back({b.prim, b.fe, b.xf, std::fabs(ae - as), tp});
        } catch (const std::bad_alloc &) {
            st |= SURF_NOMEM;
        }
        return st;
    }
    // Split B, then A, and link the overlapping pieces.
    RtFaceEdge *bMid, *bBefore, *bAfter, *aMid, *aBefore, *aAfter;
    int bSplits = 0, aSplits = 0;
    st |= carve(b.fe, us, ue, true, b.xf, &bMid, &bBefore, &bAfter, bSplits);
    if (RI_STATUS_FAILED(st)) return st;
    cs.splitOff[0] = bBefore;
    cs.splitOff[1] = bAfter;
    RtFaceEdge *aStart = a.fe;
    st |= carve(a.fe, as, ae, false, a.xf, &aMid, &aBefore, &aAfter, aSplits);
    if (RI_STATUS_FAILED(st)) return st;
    cs.chainFirst = aBefore ? aBefore : aMid;
    cs.chainCount = aSplits;
    cs.chainLinked = 0;
    // The caller's face edge is now its earliest piece.
    const_cast<ConnSide &>(a).fe = aBefore ? aBefore : aMid;
    (void)aStart;
    const RtStatus ls = RiFaceEdgeLink(aMid, bMid, reversed ? 1 : 0);
    if (ls) st |= ls;
    if (RI_STATUS_FAILED(ls)) return st;
    matched = true;
    cs.chainLinked = 1;
    if (cont) *cont = reversed ? RiFaceEdgePrevious(bMid) : RiFaceEdgeNext(bMid);
    return st;
}
