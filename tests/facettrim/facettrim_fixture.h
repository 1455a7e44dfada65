// Trimming loops for the tests: loops built from (u, v) lists whose segment
// data are the fixture's counted points, a point creator that makes the
// point a cut lands on, lengths and walks of pieces.
#ifndef QUARN_TESTS_FACETTRIM_FIXTURE_H
#define QUARN_TESTS_FACETTRIM_FIXTURE_H

#include "facettree/facettree_fixture.h"
#include "rifacet/trimloops.h"

#include <cmath>
#include <utility>
#include <vector>

using Pts = std::vector<std::pair<double, double>>;

// A loop through the points: closed (a ring) or open (a chain).
inline RtSegmentLoop *makeLoop(const Pts &pts, RtNat32 flags) {
    RtSegment *first = nullptr, *last = nullptr;
    for (auto [u, v] : pts) {
        const RtDouble p[2] = {u, v};
        RtSegment *s = RiFacetSegmentCreate(p, makePoint(u, v), nullptr);
        if (!s) return nullptr;
        if (last)
            last->next = s;
        else
            first = s;
        last = s;
    }
    if (last && (flags & RI_TRIM_LOOP_CLOSED)) last->next = first;
    return RiFacetSegmentLoopCreateWithLast(flags, first, last, nullptr);
}

inline RtSegmentLoop *makeLoop(const double *uv, int n, RtNat32 flags) {
    Pts pts;
    for (int i = 0; i < n; i++) pts.push_back({uv[2 * i], uv[2 * i + 1]});
    return makeLoop(pts, flags);
}

// The point a cut makes: its (u, v) on the segment from a to b.
inline void *cutPoint(RtSegment *a, RtSegment *b, RtDouble t, RtInt32) {
    return makePoint(a->x + t * (b->x - a->x), a->y + t * (b->y - a->y));
}

// The segments of a loop or piece: a closed one's ring, an open one's chain
// to its last segment.
inline std::vector<RtSegment *> chainOf(const RtSegmentLoop *l) {
    std::vector<RtSegment *> out;
    RtSegment *s = l->first;
    if (!s) return out;
    if (l->flags & RI_TRIM_LOOP_POINT) return {s};
    const bool closed = (l->flags & RI_TRIM_LOOP_CLOSED) != 0;
    for (RtSegment *first = s; s && out.size() < 100000;) {
        out.push_back(s);
        if (!closed && s == l->last) break;
        s = s->next;
        if (s == first) break;
    }
    return out;
}

inline double lengthOf(const RtSegmentLoop *l) {
    auto c = chainOf(l);
    double len = 0;
    for (size_t i = 0; i + 1 < c.size(); i++) len += std::hypot(c[i + 1]->x - c[i]->x, c[i + 1]->y - c[i]->y);
    if ((l->flags & RI_TRIM_LOOP_CLOSED) && c.size() > 1)
        len += std::hypot(c.front()->x - c.back()->x, c.front()->y - c.back()->y);
    return len;
}

inline int countLoops(const RtSegmentLoop *l) {
    int n = 0;
    for (; l; l = l->next) n++;
    return n;
}

// Destroys a list of loops that own their segments (data are the ledger's).
inline void destroyOwned(RtSegmentLoop *list) {
    while (list) {
        RtSegmentLoop *n = list->next;
        list->next = nullptr;
        RiFacetSegmentLoopDestroy(list, nullptr);
        list = n;
    }
}

#endif
