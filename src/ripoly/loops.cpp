// loops.cpp - loops of a polygon with holes: loop records, the analysis of
// a loop (normal, projection plane, extent) and the bridging of every hole
// into the outer loop so that the polygon becomes one ring of references.
#include <cmath>
#include <vector>

#include "quarn/risystem.h"
#include "ripoly/polymod.h"

namespace {

// A reference's position projected on the loop's (u, v) plane.
struct UV {
    double u, v;
};

UV project(const RtGeomReference *r, RtInt32 wo, RtNat32 ua, RtNat32 va) {
    double w[3];
    polyWorld(r->entity, wo, w);
    return {w[ua], w[va]};
}

void destroyRing(RtGeomReference *ring) {
    if (ring) RiVertexReferenceDestroy(nullptr, ring, 0);
}

} // namespace

RtPolygonLoop *polyLoopTake(RtPrim *prim, RtGeomReference *start) {
    PolyState *s = polyState();
    if (!s || !s->loopRecords) return nullptr;
    auto *l = (RtPolygonLoop *)RiFreeListAllocate(s->loopRecords);
    if (!l) return nullptr;
    std::memset((void *)l, 0, sizeof *l);
    l->start = start;
    l->next = l;
    l->prim = prim;
    return l;
}

void polyLoopGive(RtPolygonLoop *loop) {
    PolyState *s = polyState();
    if (loop && s && s->loopRecords) RiFreeListDeallocate(s->loopRecords, loop);
}

void polyLoopRingFree(RtPolygonLoop *loops, bool refs) {
    if (!loops) return;
    RtPolygonLoop *l = loops;
    do {
        RtPolygonLoop *n = l->next;
        if (refs) destroyRing(l->start);
        polyLoopGive(l);
        l = n;
    } while (l != loops);
}

extern "C" RtStatus RiPolygonLoopBound(RtPolygonLoop *loop, RtInt32 wo) {
    if (!loop || !loop->start || wo < 0) return RI_ERR_BAD_ARG;
    RtGeomReference *r = loop->start, *best = r;
    UV b = project(r, wo, loop->uaxis, loop->vaxis);
    loop->umin = loop->umax = b.u;
    loop->vmin = loop->vmax = b.v;
    for (r = r->next; r != loop->start; r = r->next) {
        const UV p = project(r, wo, loop->uaxis, loop->vaxis);
        if (p.u < loop->umin) loop->umin = p.u;
        if (p.u > loop->umax) loop->umax = p.u;
        if (p.v < loop->vmin) loop->vmin = p.v;
        if (p.v > loop->vmax) loop->vmax = p.v;
        if (p.u < b.u || (p.u == b.u && p.v < b.v)) best = r, b = p;
    }
    loop->start = best;
    return 0;
}

extern "C" RtStatus RiPolygonLoopAnalyse(RtPolygonLoop *loop, RtInt32 wo, RtDouble normal[3]) {
    if (!loop || !loop->start || !normal || wo < 0) return RI_ERR_BAD_ARG;
    double c[3] = {0, 0, 0};
    RtNat32 n = 0;
    RtGeomReference *r = loop->start;
    do {
        double w[3];
        polyWorld(r->entity, wo, w);
        for (int a = 0; a < 3; ++a) c[a] += w[a];
        ++n;
        r = r->next;
    } while (r != loop->start);
    for (double &x : c) x /= n;
    double N[3] = {0, 0, 0};
    r = loop->start;
    do {
        double p[3], q[3];
        polyWorld(r->entity, wo, p);
        polyWorld(r->next->entity, wo, q);
        for (int a = 0; a < 3; ++a) p[a] -= c[a], q[a] -= c[a];
        N[0] += p[1] * q[2] - p[2] * q[1];
        N[1] += p[2] * q[0] - p[0] * q[2];
        N[2] += p[0] * q[1] - p[1] * q[0];
        r = r->next;
    } while (r != loop->start);
    const double len = std::sqrt(N[0] * N[0] + N[1] * N[1] + N[2] * N[2]);
    if (len <= 1e-15) {
        if (normal[0] == 0 && normal[1] == 0 && normal[2] == 0) return 2;
        for (int a = 0; a < 3; ++a) N[a] = normal[a];
    } else {
        for (int a = 0; a < 3; ++a) normal[a] = N[a] = N[a] / len;
    }
    const double ax = std::fabs(N[0]), ay = std::fabs(N[1]), az = std::fabs(N[2]);
    if (az >= ax && az >= ay) loop->uaxis = 0, loop->vaxis = 1, loop->orientation = N[2] > 0;
    else if (ay >= ax) loop->uaxis = 2, loop->vaxis = 0, loop->orientation = N[1] > 0;
    else loop->uaxis = 1, loop->vaxis = 2, loop->orientation = N[0] > 0;
    return RiPolygonLoopBound(loop, wo);
}

namespace {

// The bridging of one polygon's holes.
struct Merger {
    RtInt32 wo;
    RtNat32 ua, va, o;
    RtGeomReference *outer; // the outer loop's start reference (merged ring)

    UV at(const RtGeomReference *r) const { return project(r, wo, ua, va); }
    bool samePos(const RtGeomReference *a, const RtGeomReference *b) const {
        double p[3], q[3];
        polyWorld(a->entity, wo, p);
        polyWorld(b->entity, wo, q);
        return p[0] == q[0] && p[1] == q[1] && p[2] == q[2];
    }

    // First reference after r (going round, ending with r itself) whose
    // position differs from K's; null when none does.
    const RtGeomReference *differing(const RtGeomReference *r, const RtGeomReference *K) const {
        const RtGeomReference *x = r;
        do {
            x = x->next;
            if (!samePos(x, K)) return x;
        } while (x != r);
        return nullptr;
    }

    static int side(UV h, UV k, UV S) {
        const double s = (h.v - S.v) * (k.u - h.u) - (h.u - S.u) * (k.v - h.v);
        return s < 0 ? 1 : s > 0 ? -1 : 0;
    }
    static double cosAt(UV k, UV h, UV S) {
        const double ax = h.u - k.u, ay = h.v - k.v, bx = S.u - k.u, by = S.v - k.v;
        const double la = std::sqrt(ax * ax + ay * ay), lb = std::sqrt(bx * bx + by * by);
        if (la == 0 || lb == 0) return 0;
        return (ax * bx + ay * by) / (la * lb);
    }

    // Whether the candidate K at the same distance replaces the best B.
    bool replaces(const RtGeomReference *B, const RtGeomReference *K, UV h) const {
        const RtGeomReference *SB = differing(B, K), *SK = differing(K, K);
        if (!SB || !SK) return false;
        const UV k = at(K), sb = at(SB), sk = at(SK);
        const int b = side(h, k, sb), c = side(h, k, sk);
        const double cB = cosAt(k, h, sb), cK = cosAt(k, h, sk);
        if (b == 0 && c == 0) return cK > cB;
        if (b == 0) return cB < 0 && c == (o == 0 ? -1 : 1);
        if (c == 0) return b == (o == 0 ? 1 : -1) || cK > 0;
        if (b == 1) return o == 0 ? (c == -1 || cB > cK) : (c == 1 && cK > cB);
        return o == 1 ? (c == 1 || cB > cK) : (c == -1 && cK > cB);
    }

    RtGeomReference *findBridge(const RtGeomReference *H) const {
        const UV h = at(H);
        RtGeomReference *best = nullptr;
        double bestD = 0;
        RtGeomReference *K = outer;
        do {
            const UV k = at(K);
            if (k.u <= h.u) {
                const double d = (h.u - k.u) + std::fabs(h.v - k.v);
                if (!best || d < bestD) best = K, bestD = d;
                else if (d == bestD && replaces(best, K, h)) best = K;
            }
            K = K->next;
        } while (K != outer);
        return best;
    }

    // The first edge of the outer ring that blocks the segment H-K, or null.
    RtGeomReference *blocker(const RtGeomReference *H, const RtGeomReference *K) const {
        const UV h = at(H), k = at(K);
        const double vlo = std::fmin(h.v, k.v), vhi = std::fmax(h.v, k.v);
        RtGeomReference *P = outer;
        do {
            RtGeomReference *Qr = P->next;
            const UV p = at(P), q = at(Qr);
            // (c) an edge at K's own vertex does not block.
            const bool c = P->entity != K->entity && Qr->entity != K->entity;
            // (a) strict box overlap.
            const bool a = (k.u < p.u || k.u < q.u) && (p.u < h.u || q.u < h.u) && (vlo < p.v || vlo < q.v) &&
                           (p.v < vhi || q.v < vhi);
            if (a && c && lineMeets(p, q, h, k) && straddles(p, q, h, k)) return P;
            P = Qr;
        } while (P != outer);
        return nullptr;
    }

    // (b) the line through P and Q meets the segment H-K.
    static bool lineMeets(UV p, UV q, UV h, UV k) {
        const bool alongV = std::fabs(p.u - q.u) <= std::fabs(p.v - q.v);
        auto X = [&](UV z) { return alongV ? z.v : z.u; };
        auto Y = [&](UV z) { return alongV ? z.u : z.v; };
        const double dx = X(q) - X(p);
        if (dx == 0) return false; // P and Q coincide in the projection: no line
        UV e1 = h, e2 = k;
        if (X(e2) < X(e1)) std::swap(e1, e2);
        const double ylo = std::fmin(Y(e1), Y(e2)), yhi = std::fmax(Y(e1), Y(e2));
        const double slope = (Y(q) - Y(p)) / dx;
        const double a = Y(p) + (X(e1) - X(p)) * slope, b = Y(p) + (X(e2) - X(p)) * slope;
        if (k.v <= h.v) // rising
            return (ylo < a && a < yhi && b <= yhi) || (a <= ylo && a < yhi && b > ylo && b >= yhi) ||
                   (a >= yhi && b < yhi);
        return (ylo < a && a < yhi && b >= ylo) || (a <= ylo && a < yhi && b > ylo) ||
               (a >= yhi && b < yhi && b <= ylo);
    }

    // (d) P and Q lie on different sides of the line through H and K (or P on it).
    static bool straddles(UV p, UV q, UV h, UV k) {
        auto s = [&](UV x) { return (k.v - h.v) * (x.u - h.u) - (k.u - h.u) * (x.v - h.v); };
        const double sp = s(p), sq = s(q);
        return sp == 0 || (sp < 0 && 0 <= sq) || (sq <= 0 && 0 < sp);
    }

    // Joins the hole entered at H to the outer ring at K.
    bool splice(RtGeomReference *H, RtGeomReference *K) {
        RtGeomReference *K2 = RiVertexReferenceCreate(K->entity);
        RtGeomReference *H2 = RiVertexReferenceCreate(H->entity);
        if (!K2 || !H2) {
            destroyRing(K2);
            destroyRing(H2);
            return false;
        }
        RtGeomReference *before = K;
        while (before->next != K) before = before->next;
        before->next = K2;
        K2->next = H2;
        H2->next = H->next;
        H->next = K;
        return true;
    }

    // 0, 0x40000002 (no bridge), 0x20000006 (no reference).
    RtStatus bridge(RtGeomReference *H) {
        RtGeomReference *K = findBridge(H);
        if (!K) return RI_ERR_FAILURE;
        RtGeomReference *P = blocker(H, K);
        std::vector<void *> tried;
        const UV h = at(H);
        while (P) {
            RtGeomReference *Q = P->next;
            auto usable = [&](RtGeomReference *e) {
                if (!(at(e).u < h.u)) return false;
                for (void *t : tried)
                    if (t == e->entity) return false;
                return true;
            };
            auto cost = [&](RtGeomReference *e) {
                const UV x = at(e);
                return (x.u - h.u) * (x.u - h.u) + (x.v - h.v) * (x.v - h.v);
            };
            const bool up = usable(P), uq = usable(Q);
            if (!up && !uq) return RI_ERR_FAILURE;
            K = !up ? Q : !uq ? P : cost(Q) <= cost(P) ? Q : P;
            P = blocker(H, K);
            if (P) tried.push_back(K->entity);
        }
        return splice(H, K) ? 0 : RI_ERR_NO_MEMORY;
    }
};

} // namespace

extern "C" RtStatus RiPolygonLoopsMerge(RtPolygonLoop *loops, RtInt32 wo, RtGeomReference **first) {
    if (first) *first = nullptr;
    if (!loops || wo < 0) return RI_ERR_BAD_ARG;
    // Every loop is projected like the first one.
    for (RtPolygonLoop *l = loops->next; l != loops; l = l->next) {
        if (l->uaxis == loops->uaxis && l->vaxis == loops->vaxis) continue;
        l->uaxis = loops->uaxis, l->vaxis = loops->vaxis, l->orientation = loops->orientation;
        RiPolygonLoopBound(l, wo);
        RiDiagnosticBegin(0x20000000u, 964, RI_MODULE_POLYGONS);
        RiDiagnosticEnd();
    }
    // The outer loop: least u, then least v; the first found wins.
    std::vector<RtPolygonLoop *> ring;
    RtPolygonLoop *outer = loops;
    RtPolygonLoop *l = loops;
    do {
        ring.push_back(l);
        if (l->umin < outer->umin || (l->umin == outer->umin && l->vmin < outer->vmin)) outer = l;
        l = l->next;
    } while (l != loops);
    // The holes in ring order after the outer loop, sorted stably by least u, then least v.
    std::vector<RtPolygonLoop *> holes;
    size_t at = 0;
    while (ring[at] != outer) ++at;
    for (size_t i = 1; i < ring.size(); ++i) holes.push_back(ring[(at + i) % ring.size()]);
    for (size_t i = 1; i < holes.size(); ++i)
        for (size_t j = i; j > 0; --j) {
            const RtPolygonLoop *a = holes[j - 1], *b = holes[j];
            if (b->umin < a->umin || (b->umin == a->umin && b->vmin < a->vmin)) std::swap(holes[j - 1], holes[j]);
            else break;
        }
    Merger m{wo, outer->uaxis, outer->vaxis, outer->orientation, outer->start};
    RtStatus st = 0;
    size_t done = 0;
    for (; done < holes.size(); ++done) {
        st = m.bridge(holes[done]->start);
        if (st) break;
        holes[done]->start = nullptr; // now part of the outer ring
    }
    if (st) {
        // Nothing of this polygon is kept: the merged ring and the holes still apart.
        for (size_t i = done; i < holes.size(); ++i) destroyRing(holes[i]->start);
        destroyRing(outer->start);
    } else if (first) {
        *first = outer->start;
    }
    for (RtPolygonLoop *r : ring) polyLoopGive(r);
    return st;
}
