// connect_order.cpp - face-edge order: turns the face edges of every loop of
// a set of surfaces so that each one ends, in parameter space, where the
// next one begins.
#include "risurf/connectint.h"


namespace {

// The allowance grows with the values: 0.0001 near zero, and 0.0003 when both values are about 1.
bool coincide(double x, double y) { return std::fabs(x - y) < (std::fabs(x) + std::fabs(y) + 1.0) * 0.0001; }
bool coincide(const double p[2], const double q[2]) { return coincide(p[0], q[0]) && coincide(p[1], q[1]); }

// Needs a curve whose uvPoint method answers 0; anything else gives false, and orderLoop then
// leaves that pair of face edges as it is.
bool uvAt(RtFaceEdge *fe, double t, double uv[2]) {
    RtCurve *c = fe->curve;
    return c && c->methods && c->methods->uvPoint && c->methods->uvPoint(c, t, uv) == 0;
}

void reverse(RtFaceEdge *fe) {
    const double s = fe->start;
    fe->start = fe->finish;
    fe->finish = s;
}

void orderLoop(RtFaceLoop *loop) {
    // Fewer than three face edges (pieces counted singly) have no succession.
    int count = 0;
    RtFaceEdge *first = RiFaceLoopFirstFaceEdge(loop);
    // Counting stops at 4 because the result is only compared with 3.
    for (RtFaceEdge *e = first; e && count < 4;) {
        ++count;
        if (e == RiFaceLoopLastFaceEdge(loop)) break;
        e = RiFaceEdgeNext(e);
        if (e == first) break;
    }
    if (count < 3) return;
    std::vector<RtFaceEdge *> ring;
    RtFaceEdge *fe = loop->first;
    do {
        ring.push_back(fe);
        fe = fe->next;
    } while (fe && fe != loop->first && ring.size() < 10000000);
    // Ends are read afresh for each pair, since turning b in one step changes what it offers as a
    // in the next. The pair of last and first is not tested.
    for (size_t i = 0; i + 1 < ring.size(); ++i) {
        RtFaceEdge *a = ring[i], *b = ring[i + 1];
        double as[2], af[2], bs[2], bf[2];
        if (!uvAt(a, a->start, as) || !uvAt(a, a->finish, af) || !uvAt(b, b->start, bs) || !uvAt(b, b->finish, bf))
            continue;
        // Example: a runs (1,0) to (0,0) and b runs (1,0) to (1,1). The starts meet, so swapping
        // a's ends makes it finish at (1,0), where b begins.
        if (coincide(as, bs)) {
            reverse(a);
        } else if (coincide(af, bf)) {
            reverse(b);
        } else if (coincide(as, bf)) {
            reverse(a);
            reverse(b);
        }
    }
}

} // namespace

extern "C" RtStatus RiPrimitiveReferenceFaceEdgeOrder(void *list) {
    if (!list) return 0;
    RtStatus st = 0;
    // A surface whose face loop property cannot be read adds its status to the result and is
    // passed over; the remaining surfaces are still ordered.
    for (RtPrim *p : connListPrims(list)) {
        if (!surfIsSurface(p) || RiPrimitiveUpdateSurface(p) != 0) continue;
        RtData d{};
        const RtStatus one = RiPrimitiveGetProperty(p, RI_SURF_PROP_FACE_LOOP, &d);
        st |= one;
        if (one) continue;
        for (RtFaceLoop *l : connLoops(p)) orderLoop(l);
    }
    return surfRunState(st);
}
