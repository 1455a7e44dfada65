// edgepoly.cpp - the records of edge polylines: the shared 3-D points of a
// model edge and the parameter-space entries of each face edge on it, with
// their pools.
#include <cstring>

#include "rifacet/facetint.h"

namespace {

// Keeps four pools in the faceter state, for 3-D edge points, parameter-space entries and the list
// headers of each. Start must succeed before anything else here works: every other call fetches
// the pools through this helper, and without a started state the creates answer null, purge and
// stop answer refused, and the frees do nothing. Creates hand out unlinked records that the caller
// chains through next and then wraps in a header by first and last. A list free gives back the
// chain and then its header.
RtFacetEdgeLists *lists() {
    RtFacetState *s = RiFacetState();
    return (s && s->edges.started) ? &s->edges : nullptr;
}

} // namespace

extern "C" {

RtStatus RiFacetEdgeStart(void) {
    RtFacetState *s = RiFacetState();
    if (!s || s->edges.started) return RI_FACET_REFUSED;
    RtFacetEdgeLists &e = s->edges;
    e.points = RiFacetFreeListCreate(RI_FACET_LIST_EDGE_POINTS, (RtNat32)sizeof(RtFacetEdgePoint));
    e.pointLists = RiFacetFreeListCreate(RI_FACET_LIST_EDGE_POINT_LISTS, (RtNat32)sizeof(RtFacetEdgePointList));
    e.uvs = RiFacetFreeListCreate(RI_FACET_LIST_EDGE_UVS, (RtNat32)sizeof(RtFacetEdgeUV));
    e.uvLists = RiFacetFreeListCreate(RI_FACET_LIST_EDGE_UV_LISTS, (RtNat32)sizeof(RtFacetEdgeUVList));
    // Start is all or nothing: one missing pool undoes the others, and the zeroed record leaves
    // started at 0, so a later start can try again.
    if (!e.points || !e.pointLists || !e.uvs || !e.uvLists) {
        RiFreeListDestroy(e.points);
        RiFreeListDestroy(e.pointLists);
        RiFreeListDestroy(e.uvs);
        RiFreeListDestroy(e.uvLists);
        std::memset(&e, 0, sizeof e);
        return RI_FACET_NO_MEMORY;
    }
    // Set last, because lists() hides the pools until this is nonzero.
    e.started = 1;
    return 0;
}

RtStatus RiFacetEdgePurge(void) {
    RtFacetEdgeLists *e = lists();
    if (!e) return RI_FACET_REFUSED;
    // The bitwise or does not short-circuit, so all four pools are purged even when one reports a
    // failure; the answer is 0 only if all four answered 0.
    return RiFreeListPurge(e->points) | RiFreeListPurge(e->pointLists) | RiFreeListPurge(e->uvs) |
           RiFreeListPurge(e->uvLists);
}

RtStatus RiFacetEdgeStop(void) {
    RtFacetEdgeLists *e = lists();
    if (!e) return RI_FACET_REFUSED;
    RtStatus status = RiFreeListDestroy(e->points) | RiFreeListDestroy(e->pointLists) | RiFreeListDestroy(e->uvs) |
                      RiFreeListDestroy(e->uvLists);
    // Also clears started, so later calls are refused until a new start.
    std::memset(e, 0, sizeof *e);
    return status;
}

RtFacetEdgePoint *RiFacetEdgePointCreate(RtDouble t, const RtDouble P[3]) {
    RtFacetEdgeLists *e = lists();
    if (!e || !P) return nullptr;
    auto *p = static_cast<RtFacetEdgePoint *>(RiFacetFreeListAllocate(e->points));
    if (!p) return nullptr;
    p->t = t;
    std::memcpy(p->P, P, sizeof p->P);
    p->next = nullptr;
    return p;
}

// Stores the ends as given, without walking or checking the chain. On a null answer the points are
// still the caller's to release.
RtFacetEdgePointList *RiFacetEdgePointListCreate(RtFacetEdgePoint *first, RtFacetEdgePoint *last) {
    RtFacetEdgeLists *e = lists();
    if (!e) return nullptr;
    auto *l = static_cast<RtFacetEdgePointList *>(RiFacetFreeListAllocate(e->pointLists));
    if (!l) return nullptr;
    l->first = first;
    l->last = last;
    return l;
}

RtFacetEdgeUV *RiFacetEdgeUVCreate(const RtDouble uv[2], RtFacetEdgePoint *point) {
    RtFacetEdgeLists *e = lists();
    if (!e || !uv) return nullptr;
    auto *q = static_cast<RtFacetEdgeUV *>(RiFacetFreeListAllocate(e->uvs));
    if (!q) return nullptr;
    q->u = uv[0];
    q->v = uv[1];
    // Only the pointer is kept, so several entries can name one 3-D point.
    q->point = point;
    q->segment = nullptr;
    q->next = nullptr;
    return q;
}

RtFacetEdgeUVList *RiFacetEdgeUVListCreate(RtFacetEdgeUV *first, RtFacetEdgeUV *last) {
    RtFacetEdgeLists *e = lists();
    if (!e) return nullptr;
    auto *l = static_cast<RtFacetEdgeUVList *>(RiFacetFreeListAllocate(e->uvLists));
    if (!l) return nullptr;
    l->first = first;
    l->last = last;
    l->mergeStamp = 0;
    return l;
}

// Both frees walk from first through last and stop there, so a ring (the
// last entry leading back to the first) is freed exactly once around.
void RiFacetEdgePointListFree(RtFacetEdgePointList *list) {
    RtFacetEdgeLists *e = lists();
    if (!e || !list) return;
    RtFacetEdgePoint *p = list->first;
    while (p) {
        // Read before the point goes back to its pool, since the record must not be touched
        // afterwards.
        RtFacetEdgePoint *next = p->next;
        bool atLast = p == list->last;
        RiFacetFreeListDeallocate(e->points, p);
        if (atLast) break;
        p = next;
    }
    RiFacetFreeListDeallocate(e->pointLists, list);
}

// Gives back the entries and the header only; the 3-D points they name stay allocated until their
// own point list is freed.
void RiFacetEdgeUVListFree(RtFacetEdgeUVList *list) {
    RtFacetEdgeLists *e = lists();
    if (!e || !list) return;
    RtFacetEdgeUV *q = list->first;
    while (q) {
        RtFacetEdgeUV *next = q->next;
        bool atLast = q == list->last;
        RiFacetFreeListDeallocate(e->uvs, q);
        if (atLast) break;
        q = next;
    }
    RiFacetFreeListDeallocate(e->uvLists, list);
}

} // extern "C"
