// trimresolve.cpp - the second cleaning of repaired trimming loops, and the
// dropping of single-point pieces that lie outside the region.
//
// The first cleaning of a loop removes every point lying on the segment
// between its neighbours. Those points may be samples the face shares with
// its neighbour across an edge; the second cleaning starts again from the
// loop as given and lets such a point go only when it does not lie on the
// region's side of the cleaned loop, so that the loop keeps the points it
// needs while spikes and repeats stay removed.
#include <vector>

#include "rifacet/segments.h"
#include "rifacet/trimloops.h"
#include "rifacet/trimresolve.h"

namespace {

bool isClosed(const RtSegmentLoop *l) { return (l->flags & RI_TRIM_LOOP_CLOSED) != 0; }

bool degenerate(const RtSegmentLoop *l) { return (l->flags & RI_TRIM_LOOP_DEGENERATE) != 0; }

// Inside by parity of the closed, non-degenerate loops of a list.
bool insideList(RtDouble u, RtDouble v, RtSegmentLoop *list) {
    int count = 0;
    for (RtSegmentLoop *l = list; l; l = l->next)
        if (isClosed(l) && !degenerate(l) && !(l->flags & RI_TRIM_LOOP_POINT) && l->first)
            count += RiFacetPointInLoop(u, v, l);
    return (count & 1) != 0;
}

// What the keep predicate tests a point against.
struct Region {
    RtSegmentLoop *copy;    // the loop's cleaned copy (closed loops)
    RtSegmentLoop *working; // or the working list (open loops)
};

// Keeps a point lying on the region's side: inside an outer copy (0x48),
// outside a hole; inside by parity of the working list.
RtInt32 keepOnRegionSide(RtSegment *p, void *data) {
    const Region *r = static_cast<const Region *>(data);
    if (r->working) return insideList(p->x, p->y, r->working) ? 1 : 0;
    if (!r->copy || !r->copy->first) return 0;
    const RtInt32 in = RiFacetPointInLoop(p->x, p->y, r->copy);
    const bool outer = (r->copy->flags & (RI_TRIM_LOOP_CCW | RI_TRIM_LOOP_DOMAIN)) != 0;
    return outer ? in : !in;
}

// The second cleaning of one loop against its copy or the working list:
// the new loop, or null when nothing changed (the loop then loses its
// repaired mark) or memory failed.
RtSegmentLoop *resolveOne(RtSegmentLoop *loop, RtSegmentLoop *copy, RtSegmentLoop *working, bool *changed) {
    *changed = false;
    if (!(loop->flags & RI_TRIM_LOOP_REPAIRED) || (loop->flags & RI_TRIM_LOOP_POINT) || !loop->first) return nullptr;
    RtSegmentLoop *d = trimLoopDeepCopy(loop);
    if (!d) return nullptr;
    Region region{copy, working};
    if (!RiFacetLoopClean(d, keepOnRegionSide, &region, nullptr, nullptr, nullptr)) {
        trimLoopDestroy(d);
        loop->flags &= ~RI_TRIM_LOOP_REPAIRED;
        return nullptr;
    }
    *changed = true;
    return d;
}

} // namespace

extern "C" {

RtInt32 RiFacetLoopsResolve(RtSegmentLoop *loops, RtSegmentLoop *copies, RtInt32 listFlag, RtSegmentLoop **resolved) {
    if (resolved) *resolved = nullptr;
    if (!resolved) return 0;
    RtSegmentLoop **tail = resolved;
    RtInt32 any = 0;
    RtSegmentLoop *c = copies;
    for (RtSegmentLoop *l = loops; l; l = l->next, c = c ? c->next : nullptr) {
        bool changed = false;
        RtSegmentLoop *r = resolveOne(l, listFlag ? nullptr : c, listFlag ? copies : nullptr, &changed);
        if (!r) r = trimLoopShallowCopy(l);
        if (!r) {
            RiFacetTrimLoopsFree(resolved);
            return any;
        }
        if (changed) any = 1;
        *tail = r;
        tail = &r->next;
    }
    return any;
}

void RiFacetLoopsDropPieces(RtSegmentLoop *loops, RtSegmentLoop **pieces, RtSegmentLoop **working,
                            RtInt32 reversed) {
    if (working) {
        for (RtSegmentLoop **p = working; *p;) {
            RtSegmentLoop *l = *p;
            if (l->flags & (RI_TRIM_LOOP_POINT | RI_TRIM_LOOP_DEGENERATE)) {
                *p = l->next;
                trimLoopDestroy(l);
            } else {
                p = &l->next;
            }
        }
    }
    if (!pieces || reversed != 1) return;
    for (RtSegmentLoop **p = pieces; *p;) {
        RtSegmentLoop *l = *p;
        if (!(l->flags & RI_TRIM_LOOP_POINT) || !l->first ||
            !insideList(l->first->x, l->first->y, working ? *working : nullptr)) {
            p = &l->next;
            continue;
        }
        // The point lies outside the region: its loop takes no part.
        for (RtSegmentLoop *in = loops; in; in = in->next)
            if (in->first == l->first && in != l)
                in->flags = (in->flags & ~(RI_TRIM_LOOP_CCW | RI_TRIM_LOOP_CW)) | RI_TRIM_LOOP_DISCARDED;
        *p = l->next;
        trimLoopDestroy(l);
    }
}

void RiFacetLoopResolvePrepared(RtSegmentLoop *input, RtSegmentLoop **copy, RtSegmentLoop *working) {
    if (!input || !copy || !*copy || !(input->flags & RI_TRIM_LOOP_REPAIRED) ||
        ((*copy)->flags & RI_TRIM_LOOP_SHARED))
        return;
    RtSegmentLoop *saved = input->next;
    input->next = nullptr;
    RtSegmentLoop *copyNext = (*copy)->next;
    (*copy)->next = nullptr;
    bool changed = false;
    RtSegmentLoop *r = resolveOne(input, *copy, working, &changed);
    input->next = saved;
    (*copy)->next = copyNext;
    if (!r) {
        if (input->flags & RI_TRIM_LOOP_REPAIRED) return; // memory failed: the first cleaning stands
        // Nothing to resolve: the loop itself serves, shared.
        r = trimLoopShallowCopy(input);
        if (!r) return;
    }
    r->flags = ((*copy)->flags & ~RI_TRIM_LOOP_SHARED & ~RI_TRIM_LOOP_REPAIRED) |
               (r->flags & (RI_TRIM_LOOP_SHARED | RI_TRIM_LOOP_REPAIRED));
    r->next = copyNext;
    trimLoopDestroy(*copy);
    *copy = r;
}

} // extern "C"
