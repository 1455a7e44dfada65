// trimmono.cpp - cuts region loops into pieces monotone in v. Every vertex
// that is a reflex local extreme in v (a local minimum whose region lies
// below it, or a maximum whose region lies above) is joined along its line
// of constant u to the nearest point of the region's boundary it can see:
// downward from a minimum, upward from a maximum. A cut to another loop
// joins the two loops (that is how holes go away), a cut to the same loop
// splits it. Cuts end at existing vertices, so no new surface points are
// made; an edge hit is turned into the vertex that the cut can reach
// without crossing the boundary.
#include <cmath>
#include <vector>

#include "rifacet/segments.h"
#include "rifacet/trimcover.h"

namespace {

constexpr double TOL = 1e-10;

bool isRegion(const RtSegmentLoop *l) { return (l->flags & (RI_FACET_LOOP_REGION | RI_FACET_LOOP_REGION2)) != 0; }

std::vector<RtSegment *> ringOf(RtSegmentLoop *l) {
    std::vector<RtSegment *> r;
    RtSegment *s = l->first;
    for (int guard = 0; s && guard < 1 << 22; ++guard) {
        r.push_back(s);
        s = s->next;
        if (s == l->first) break;
    }
    return r;
}

double cross(const RtSegment *a, const RtSegment *b, const RtSegment *c) {
    return (b->x - a->x) * (c->y - a->y) - (b->y - a->y) * (c->x - a->x);
}
bool left(const RtSegment *a, const RtSegment *b, const RtSegment *c) { return cross(a, b, c) > 0; }
bool leftOn(const RtSegment *a, const RtSegment *b, const RtSegment *c) { return cross(a, b, c) >= 0; }

// The direction from x towards p lies strictly within the region's wedge at
// x (the region lies left of prev -> x -> next).
bool inCone(const RtSegment *prev, const RtSegment *x, const RtSegment *next, const RtSegment *p) {
    if (leftOn(x, next, prev)) return left(x, p, prev) && left(p, x, next);
    return !(leftOn(x, p, next) && leftOn(p, x, prev));
}

double signedArea(RtSegmentLoop *l) {
    double a = 0;
    auto r = ringOf(l);
    for (size_t i = 0; i < r.size(); ++i) {
        const RtSegment *p = r[i], *q = r[(i + 1) % r.size()];
        a += p->x * q->y - q->x * p->y;
    }
    return 0.5 * a;
}

// -1 a local minimum (cut down), +1 a local maximum (cut up), 0 neither.
int extremeOf(const RtSegment *p, const RtSegment *s, const RtSegment *n) {
    const bool lowerP = s->y < p->y, higherP = s->y > p->y, equalP = s->y == p->y;
    const bool lowerN = s->y < n->y, higherN = s->y > n->y;
    if ((lowerP && !higherN) || (equalP && lowerN)) return -1;
    if ((higherP && !lowerN) || (equalP && higherN)) return 1;
    return 0;
}

struct Found {
    RtSegment *h = nullptr;
    RtSegmentLoop *loop = nullptr;
};

struct Vertex {
    RtSegment *s, *prev, *next;
    RtSegmentLoop *loop;
};

std::vector<Vertex> allVertices(RtSegmentLoop *list) {
    std::vector<Vertex> out;
    for (RtSegmentLoop *l = list; l; l = l->next) {
        auto r = ringOf(l);
        const size_t n = r.size();
        for (size_t i = 0; i < n; ++i) out.push_back({r[i], r[(i + n - 1) % n], r[(i + 1) % n], l});
    }
    return out;
}

// The vertex the cut from s in direction dir (+1 up, -1 down) ends at.
Found findTarget(RtSegmentLoop *list, RtSegmentLoop *own, RtSegment *s, int dir) {
    const double tolU = TOL * std::fmax(1.0, std::fabs(s->x));
    const auto verts = allVertices(list);
    double bestD = 1e20;
    Found best;
    RtSegment *edgeW = nullptr, *edgeV = nullptr;
    RtSegmentLoop *edgeLoop = nullptr;
    for (const Vertex &x : verts) {
        if (x.loop != own && isRegion(x.loop) && isRegion(own)) continue; // two regions are never joined
        if (x.s == s || (s->data && x.s->data == s->data)) continue;
        // A vertex on the ray.
        if (std::fabs(x.s->x - s->x) <= tolU) {
            const double d = (x.s->y - s->y) * dir;
            if (d > 0 && d < bestD && inCone(x.prev, x.s, x.next, s)) {
                bestD = d;
                best = {x.s, x.loop};
                edgeW = edgeV = nullptr;
            }
        }
        // The edge x -> next crossing the ray strictly.
        RtSegment *w = x.s, *v = x.next;
        if (w == s || v == s) continue;
        const double dw = w->x - s->x, dv = v->x - s->x;
        if (!((dw > tolU && dv < -tolU) || (dw < -tolU && dv > tolU))) continue;
        if (dir > 0 ? !(w->x > v->x) : !(w->x < v->x)) continue; // the region must lie on s's side
        const double t = (s->x - w->x) / (v->x - w->x);
        const double y = w->y + t * (v->y - w->y);
        const double d = (y - s->y) * dir;
        if (d > 0 && d < bestD) {
            bestD = d;
            best = {nullptr, x.loop};
            edgeW = w;
            edgeV = v;
            edgeLoop = x.loop;
        }
    }
    if (best.h || !edgeW) return best;
    // An edge hit ends at a vertex: the end of the hit edge beyond s nearer
    // to s in u, or a vertex inside the triangle (s, hit, end) closer to the
    // ray, which the cut reaches without crossing the boundary.
    RtSegment hit{s->x, s->y + dir * bestD, nullptr, nullptr};
    RtSegment *ends[2] = {edgeW, edgeV};
    RtSegment *target = nullptr;
    for (RtSegment *e : ends) {
        if ((e->y - s->y) * dir <= 0) continue;
        if (!target || std::fabs(e->x - s->x) < std::fabs(target->x - s->x)) target = e;
    }
    if (!target) return Found{};
    RtSegmentLoop *targetLoop = edgeLoop;
    // Triangle s, hit, target with its orientation made positive.
    const RtSegment *A = s, *B = &hit, *C = target;
    if (cross(A, B, C) < 0) std::swap(B, C);
    double bestRatio = std::fabs(target->x - s->x) / ((target->y - s->y) * dir);
    double bestDist = (target->y - s->y) * dir;
    for (const Vertex &x : verts) {
        if (x.loop != own && isRegion(x.loop) && isRegion(own)) continue;
        if (x.s == s || x.s == target) continue;
        if (s->data && x.s->data == s->data) continue;
        if (target->data && x.s->data == target->data) continue;
        const double f = (x.s->y - s->y) * dir;
        if (f <= 0) continue;
        if (!(cross(A, B, x.s) > 0 && cross(B, C, x.s) > 0 && cross(C, A, x.s) > 0)) continue;
        if (!inCone(x.prev, x.s, x.next, s)) continue;
        const double ratio = std::fabs(x.s->x - s->x) / f;
        if (ratio < bestRatio || (ratio == bestRatio && f < bestDist)) {
            bestRatio = ratio;
            bestDist = f;
            target = x.s;
            targetLoop = x.loop;
        }
    }
    return {target, targetLoop};
}

void setLast(RtSegmentLoop *l) { l->last = RiFacetSegmentLastOf(l->first); }

RtNat32 joinedFlags(RtNat32 a, RtNat32 b) {
    const RtNat32 f = a | b;
    if (f & RI_FACET_LOOP_OPEN) return 32u;
    if (f & (RI_FACET_LOOP_REGION | RI_FACET_LOOP_REGION2)) return 11u;
    if (f & RI_FACET_LOOP_TRIM) return 17u;
    return 129u;
}

// Joins s and h by a two-way bridge. Answers false when the copies cannot be
// made (the loops are left as they were).
bool makeCut(RtSegmentLoop **list, RtSegmentLoop *own, RtSegment *s, RtSegment *h, RtSegmentLoop *other) {
    RtSegmentLoop *part = nullptr;
    if (other == own && !(part = RiFacetSegmentLoopCreate(own->flags, h, own->next))) return false;
    if (s->data && s->data == h->data) {
        std::swap(s->next, h->next);
    } else {
        RtSegment *sc = RiFacetSegmentCopy(s, nullptr);
        RtSegment *hc = RiFacetSegmentCopy(h, nullptr);
        if (!sc || !hc) {
            RiFacetSegmentDestroy(&sc, nullptr);
            RiFacetSegmentDestroy(&hc, nullptr);
            if (part) {
                part->first = nullptr;
                RiFacetSegmentLoopDestroy(part, nullptr);
            }
            return false;
        }
        s->next = hc; // hc continues with h's old successor
        h->next = sc; // sc continues with s's old successor
    }
    if (part) {
        own->first = s;
        own->next = part;
        setLast(own);
        setLast(part);
        // A hole cut against itself leaves one part running counter-clockwise:
        // that part now bounds the region from outside.
        for (RtSegmentLoop *l : {own, part})
            if (!isRegion(l) && signedArea(l) > 0) l->flags = 11u;
        return true;
    }
    own->first = s;
    own->flags = joinedFlags(own->flags, other->flags);
    for (RtSegmentLoop **p = list; *p; p = &(*p)->next) {
        if (*p == other) {
            *p = other->next;
            break;
        }
    }
    other->first = other->last = nullptr;
    other->next = nullptr;
    RiFacetSegmentLoopDestroy(other, nullptr);
    setLast(own);
    return true;
}

} // namespace

extern "C" {

RtSegmentLoop *RiFacetLoopsMakeMonotone(RtSegmentLoop *loops, RtInt32 sweep, RtInt32 cut, RtFacetTrimPointFunc) {
    // Only the sweep in v with cuts at constant u is used.
    if (!loops || sweep != 1 || cut != 0) return loops;
    size_t total = 0;
    for (RtSegmentLoop *l = loops; l; l = l->next) total += ringOf(l).size();
    std::vector<RtSegment *> refused;
    auto isRefused = [&](RtSegment *s) {
        for (RtSegment *r : refused)
            if (r == s) return true;
        return false;
    };
    const size_t limit = 4 * total + 8;
    for (size_t cuts = 0; cuts < limit;) {
        bool made = false;
        for (RtSegmentLoop *l = loops; l && !made; l = l->next) {
            auto r = ringOf(l);
            const size_t n = r.size();
            if (n < 3) continue;
            for (size_t i = 0; i < n && !made; ++i) {
                RtSegment *p = r[(i + n - 1) % n], *s = r[i], *q = r[(i + 1) % n];
                if (isRefused(s)) continue;
                // A minimum is cut downward, a maximum upward.
                const int along = extremeOf(p, s, q);
                if (!along) continue;
                const double a = RiFacetSegmentAngle(p, s, q);
                if (!(a > 0 || std::fabs(a) < TOL)) continue;
                Found f = findTarget(loops, l, s, along);
                if (!f.h || !makeCut(&loops, l, s, f.h, f.loop)) {
                    refused.push_back(s);
                    continue;
                }
                made = true;
                ++cuts;
            }
        }
        if (!made) break;
    }
    for (RtSegmentLoop *l = loops; l; l = l->next) setLast(l);
    return loops;
}

} // extern "C"
