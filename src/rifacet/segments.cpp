// segments.cpp - the faceter's segment and segment-loop layer over the
// triangulator's records (see segments.h), and the loop builder.
//
// Records the triangulator cannot supply are carved from the call's scratch
// block; such records are never handed back to the triangulator, and
// destroying one only releases its data.
#include "rifacet/segments.h"

#include "quarn/rimemman.h"

#include <cmath>

namespace {

// The builder's entry array starts with this many slots, grows by the same number each time it
// fills, and is cut back to it when a loop ends.
constexpr RtNat32 BUILDER_CHUNK = 256;
constexpr RtStatus LOOP_ALREADY_OPEN = 0x40000022u;

// The tolerance is absolute near zero and relative for large values: around 0 it is 1e-10, while
// two values near 1000 may differ by about 2e-7. A NaN equals nothing, itself included.
bool sameValue(RtDouble a, RtDouble b) { return std::fabs(a - b) < (std::fabs(a) + std::fabs(b) + 1.0) * 1e-10; }

bool samePoint(const RtDouble *p, const RtSegment *s) { return sameValue(p[0], s->x) && sameValue(p[1], s->y); }

bool sameSegmentPoint(const RtSegment *a, const RtSegment *b) { return sameValue(a->x, b->x) && sameValue(a->y, b->y); }

RtFacetTreeState *state() { return RiFacetTreeStateGet(); }

// Calls f on each segment of a loop: from the first, following next until
// null, back at the first, or past the last.
template <class F> void forSegments(RtSegmentLoop *loop, F f) {
    RtSegment *s = loop ? loop->first : nullptr;
    for (RtSegment *first = s; s;) {
        // The successor and the end test are both taken before f runs, because f may destroy s, as
        // the clean-up in RiFacetSegmentLoopListCopy does.
        RtSegment *next = s->next;
        bool atLast = s == loop->last;
        f(s);
        if (atLast || !next || next == first) break;
        s = next;
    }
}

// Copies the segments of one loop. Answers false (nothing left behind) when
// a segment cannot be had.
bool copyChain(RtSegmentLoop *loop, RtFacetSegmentDataMap map, RtSegment **first, RtSegment **last) {
    *first = *last = nullptr;
    // forSegments cannot be stopped early, so after a failed copy this flag turns the remaining
    // calls into no-ops.
    bool ok = true;
    forSegments(loop, [&](RtSegment *s) {
        if (!ok) return;
        RtSegment *c = RiFacetSegmentCopy(s, map);
        if (!c) {
            ok = false;
            return;
        }
        // RiFacetSegmentCopy carries over the source's next pointer. Left in place, it would lead
        // the new chain into the source loop, and the clean-up below would destroy segments that
        // are not copies.
        c->next = nullptr;
        if (*last)
            (*last)->next = c;
        else
            *first = c;
        *last = c;
    });
    if (!ok) {
        for (RtSegment *s = *first; s;) {
            RtSegment *n = s->next;
            RiFacetSegmentDestroy(&s, nullptr);
            s = n;
        }
        *first = *last = nullptr;
        facetMemoryExhausted();
        return false;
    }
    // The ring is closed only after every copy has succeeded, so the clean-up above can rely on a
    // chain that ends in null.
    if (*last && (loop->flags & RI_FACET_LOOP_CLOSED)) (*last)->next = *first;
    return true;
}

// Either flag is enough. RiFacetSegmentLoopListJoinHoles treats a loop with neither of them as a
// hole.
bool isRegion(const RtSegmentLoop *l) { return (l->flags & (RI_FACET_LOOP_REGION | RI_FACET_LOOP_REGION2)) != 0; }

// Joins one hole to its nearest other loop. Answers false when the hole has
// no other loop with segments to join, or its bridge cannot be had.
bool joinHole(RtSegmentLoop **list, RtSegmentLoop *hole) {
    if (!hole->first) return false;
    RtSegment *bestA = nullptr, *bestB = nullptr;
    RtSegmentLoop *bestS = nullptr;
    RtDouble best = 1e20;
    for (RtSegmentLoop *s = *list; s; s = s->next) {
        if (s == hole) continue;
        forSegments(hole, [&](RtSegment *a) {
            forSegments(s, [&](RtSegment *b) {
                RtDouble du = a->x - b->x, dv = a->y - b->y, d = du * du + dv * dv;
                // Squared distances rank the pairs, so no root is needed. The strict comparison
                // keeps the first pair found on a tie, and a pair whose squared distance is 1e20
                // or more is never chosen.
                if (d < best) {
                    best = d;
                    bestA = a;
                    bestB = b;
                    bestS = s;
                }
            });
        });
    }
    if (!bestS) return false;
    // The hole's ring must be closed before it is spliced into another.
    RtSegment *holeLast = hole->last ? hole->last : RiFacetSegmentLastOf(hole->first);
    if (holeLast && !holeLast->next) holeLast->next = hole->first;
    RtSegment *a = bestA, *b = bestB;
    RtSegment *sLast = bestS->last ? bestS->last : RiFacetSegmentLastOf(bestS->first);
    // When a carries data, only the identical data pointer makes the two ends one vertex, so
    // points at the same place with different data still get a bridge. Positions are compared only
    // when neither has data.
    bool sameVertex = a->data ? a->data == b->data : (!b->data && sameSegmentPoint(a, b));
    if (sameVertex) {
        // Swapping the two successors merges two rings into one without new segments. With the
        // hole a, h, back to a, and the other loop b, s, back to b, the result runs a, s, b, h and
        // back to a.
        RtSegment *t = a->next;
        a->next = b->next;
        b->next = t;
        // The former successor of b now follows a, so a becomes the end of the joined loop.
        if (b == sLast) bestS->last = a;
    } else {
        // The bridge is walked once in each direction, so both its ends are needed twice. The
        // copies must be made before any relinking, since each takes over its original's next
        // pointer: afterwards the path runs b, ac, round the hole to a, then bc and on to the old
        // successor of b.
        RtSegment *bc = RiFacetSegmentCopy(b, nullptr);
        RtSegment *ac = RiFacetSegmentCopy(a, nullptr);
        if (!ac || !bc) {
            RiFacetSegmentDestroy(&ac, nullptr);
            RiFacetSegmentDestroy(&bc, nullptr);
            facetMemoryExhausted();
            return false;
        }
        b->next = ac;
        a->next = bc;
        // The copy bc inherited the link that left b, so it takes over as the last segment.
        if (b == sLast) bestS->last = bc;
    }
    // The hole's record leaves the list; its segments now belong to s.
    for (RtSegmentLoop **p = list; *p; p = &(*p)->next) {
        if (*p == hole) {
            *p = hole->next;
            break;
        }
    }
    // Emptying the record first keeps the destroy call from releasing segments that the other loop
    // has just taken in.
    hole->first = hole->last = nullptr;
    hole->next = nullptr;
    RiFacetSegmentLoopDestroy(hole, nullptr);
    return true;
}

// Stores a segment as the builder's next entry, growing the array by a
// chunk when full. When the array cannot grow the loop is marked failed
// and the segment given back.
RtSegment *appendEntry(RtFacetTreeState *st, RtSegment *seg) {
    if (st->loop_count == st->loop_capacity) {
        RtNat32 cap = st->loop_capacity + BUILDER_CHUNK;
        auto *grown = static_cast<RtSegment **>(RiReallocate(st->loop_entries, cap * sizeof(RtSegment *)));
        if (!grown) {
            // The stored array and capacity are replaced only after a successful growth, so the
            // entries gathered so far remain reachable for RiFacetLoopEnd to release.
            st->loop_failed = 1;
            RiFacetSegmentDestroy(&seg, nullptr);
            facetMemoryExhausted();
            return nullptr;
        }
        for (RtNat32 i = st->loop_capacity; i < cap; i++) grown[i] = nullptr;
        st->loop_entries = grown;
        st->loop_capacity = cap;
    }
    st->loop_entries[st->loop_count++] = seg;
    // A null segment still takes up a slot. The failed mark makes RiFacetLoopEnd drop the whole
    // loop instead of linking across the gap.
    if (!seg) st->loop_failed = 1;
    return seg;
}

// A point equal to the previous entry, or with closing set also to the first one, yields the
// existing segment, and the data passed in is not stored. The added flag tells RiFacetLoopPutPoint
// which case occurred; it is also true when creating the segment failed and null comes back.
RtSegment *addPoint(const RtDouble *point, void *data, bool closing, bool *added) {
    RtFacetTreeState *st = state();
    *added = false;
    if (!point || !st->loop_open || !st->loop_entries) return nullptr;
    if (st->loop_count) {
        RtSegment *lastEntry = st->loop_entries[st->loop_count - 1];
        if (lastEntry && samePoint(point, lastEntry)) return lastEntry;
        RtSegment *firstEntry = st->loop_entries[0];
        if (closing && firstEntry && samePoint(point, firstEntry)) return firstEntry;
    }
    *added = true;
    return appendEntry(st, RiFacetSegmentCreate(point, data, nullptr));
}

void freeBuilder(RtFacetTreeState *st) {
    RiDeallocate(st->loop_entries);
    st->loop_entries = nullptr;
    st->loop_capacity = 0;
    st->loop_count = 0;
    st->loop_open = 0;
    st->loop_failed = 0;
}

} // namespace

extern "C" {

// ---- Handlers ----

RtStatus RiFacetSegmentsStart(RtFacetTreeState *st) {
    if (!st || st->segments_started) return RI_ERR_BAD_ARG;
    st->loop_entries = nullptr;
    st->loop_capacity = st->loop_count = 0;
    st->loop_open = st->loop_failed = 0;
    st->segments_started = 1;
    return 0;
}

RtStatus RiFacetSegmentsPurge(RtFacetTreeState *st) {
    if (!st || !st->segments_started) return RI_ERR_BAD_ARG;
    freeBuilder(st);
    return 0;
}

RtStatus RiFacetSegmentsStop(RtFacetTreeState *st) {
    if (!st || !st->segments_started) return RI_ERR_BAD_ARG;
    freeBuilder(st);
    st->segments_started = 0;
    return 0;
}

RtStatus RiFacetSegmentsThreadSetup(RtFacetTreeState *copy) {
    if (!copy) return RI_ERR_BAD_ARG;
    // The copy must start without an array: if it held the same pointer as another state, both
    // would grow and free one block.
    copy->loop_entries = nullptr;
    copy->loop_capacity = copy->loop_count = 0;
    copy->loop_open = copy->loop_failed = 0;
    copy->segments_started = 1;
    return 0;
}

RtStatus RiFacetSegmentsThreadRelease(RtFacetTreeState *copy) {
    if (!copy) return RI_ERR_BAD_ARG;
    freeBuilder(copy);
    copy->segments_started = 0;
    return 0;
}

// ---- Segments and loops ----

RtSegment *RiFacetSegmentCreate(const RtDouble *point, void *data, RtSegment *next) {
    if (!point) return nullptr;
    RtSegment *s = RiSegmentCreate(point, data, next);
    if (s) return s;
    // The scratch block is the fallback when the triangulator supplies no record, so the fields
    // are filled in by hand here.
    s = static_cast<RtSegment *>(facetScratchAllocate(sizeof(RtSegment)));
    if (!s) return nullptr;
    s->x = point[0];
    s->y = point[1];
    s->data = data;
    s->next = next;
    return s;
}

// Takes the address of the caller's pointer and clears it, so a second call through the same slot
// does nothing. The release function, if given, is applied to the data of scratch records too.
void RiFacetSegmentDestroy(RtSegment **slot, RtSegmentDataDestructor release) {
    if (!slot || !*slot) return;
    RtSegment *s = *slot;
    if (facetIsScratch(s)) {
        if (release && s->data) release(s->data);
    } else {
        RiSegmentDestroy(s, release);
    }
    *slot = nullptr;
}

RtSegment *RiFacetSegmentCopy(const RtSegment *segment, RtFacetSegmentDataMap map) {
    if (!segment) return nullptr;
    RtDouble p[2] = {segment->x, segment->y};
    // Without a map the copy refers to the same data as the original. It also points at the
    // original's successor, so callers building a new chain must relink it.
    return RiFacetSegmentCreate(p, map ? map(segment->data) : segment->data, segment->next);
}

RtSegmentLoop *RiFacetSegmentLoopCreateWithLast(RtNat32 flags, RtSegment *first, RtSegment *last,
                                                RtSegmentLoop *next) {
    RtSegmentLoop *l = RiSegmentLoopCreate(flags, first, last, next);
    if (l) return l;
    l = static_cast<RtSegmentLoop *>(facetScratchAllocate(sizeof(RtSegmentLoop)));
    if (!l) return nullptr;
    l->flags = flags;
    l->first = first;
    l->last = last;
    l->next = next;
    return l;
}

RtSegmentLoop *RiFacetSegmentLoopCreate(RtNat32 flags, RtSegment *first, RtSegmentLoop *next) {
    // The end is left null here; code that needs it falls back on RiFacetSegmentLastOf.
    return RiFacetSegmentLoopCreateWithLast(flags, first, nullptr, next);
}

RtStatus RiFacetSegmentLoopDestroy(RtSegmentLoop *loop, RtSegmentDataDestructor release) {
    if (!loop) return 0;
    // Segments of a loop marked shared belong to another holder and are left alone; only the loop
    // record goes.
    if (!(loop->flags & RI_FACET_LOOP_SHARED) && loop->first) {
        RtSegment *first = loop->first, *s = first;
        while (s) {
            RtSegment *next = s->next;
            RiFacetSegmentDestroy(&s, release);
            if (!next || next == first) break;
            s = next;
        }
    }
    if (facetIsScratch(loop)) return 0;
    // The segments are already dealt with, and the following loops are still in use, so the record
    // is detached from both before the triangulator gets it back.
    loop->first = loop->last = nullptr;
    loop->next = nullptr;
    RiSegmentLoopDestroy(loop, nullptr);
    return 0;
}

RtStatus RiFacetSegmentLoopListDestroy(RtSegmentLoop **slot, RtInt32 withSegments, RtSegmentDataDestructor release) {
    if (!slot) return 0;
    RtStatus st = 0;
    for (RtSegmentLoop *l = *slot; l;) {
        RtSegmentLoop *next = l->next;
        // Marking the loop as shared is how its segments are spared: RiFacetSegmentLoopDestroy
        // then skips them.
        if (!withSegments) l->flags |= RI_FACET_LOOP_SHARED;
        st = RiFacetSegmentLoopDestroy(l, release);
        l = next;
    }
    *slot = nullptr;
    return st;
}

RtSegment *RiFacetSegmentLastOf(RtSegment *first) {
    if (!first) return nullptr;
    RtSegment *s = first;
    // The guard ends the walk on a chain that runs into a cycle not containing the first segment,
    // which neither of the other tests would stop.
    for (RtNat32 guard = 0; s->next && s->next != first && guard < 0x7FFFFFFFu; guard++) s = s->next;
    return s;
}

// With only the loop flag, new records refer to the old segments and are marked shared. With only
// the segment flag, the given loops receive fresh segments in place and the same list is returned.
// With both, the result is a separate list that owns its segments.
RtSegmentLoop *RiFacetSegmentLoopListCopy(RtSegmentLoop *list, RtNat32 flags, RtFacetSegmentDataMap map) {
    if (!list || !(flags & (RI_FACET_COPY_LOOPS | RI_FACET_COPY_SEGMENTS))) return nullptr;
    RtSegmentLoop *head = nullptr, **tail = &head;
    for (RtSegmentLoop *l = list; l; l = l->next) {
        RtSegment *first = l->first, *last = l->last ? l->last : RiFacetSegmentLastOf(l->first);
        RtNat32 f = l->flags | RI_FACET_LOOP_SHARED;
        if (flags & RI_FACET_COPY_SEGMENTS) {
            if (copyChain(l, map, &first, &last)) {
                f = l->flags & ~RI_FACET_LOOP_SHARED;
            } else if (flags & RI_FACET_COPY_LOOPS) {
                // Passing 1 is right for shared copies too, since the destroy call checks the flag
                // of each loop.
                RiFacetSegmentLoopListDestroy(&head, 1, nullptr);
                return nullptr;
            } else {
                // Out of memory: the loop keeps its segments, now as shared ones.
                first = l->first;
                last = l->last ? l->last : RiFacetSegmentLastOf(l->first);
            }
        }
        if (flags & RI_FACET_COPY_LOOPS) {
            RtSegmentLoop *c = RiFacetSegmentLoopCreateWithLast(f, first, last, nullptr);
            if (!c) {
                RtSegmentLoop tmp{f, first, last, nullptr};
                // Shared segments still belong to the source list, so only freshly copied ones may
                // be destroyed here.
                if (f & RI_FACET_LOOP_SHARED) tmp.first = nullptr;
                forSegments(&tmp, [](RtSegment *s) { RiFacetSegmentDestroy(&s, nullptr); });
                RiFacetSegmentLoopListDestroy(&head, 1, nullptr);
                facetMemoryExhausted();
                return nullptr;
            }
            *tail = c;
            tail = &c->next;
        } else {
            l->flags = f;
            l->first = first;
            l->last = last;
        }
    }
    return (flags & RI_FACET_COPY_LOOPS) ? head : list;
}

void RiFacetSegmentLoopListBounds(RtSegmentLoop *list, RtDouble *uMin, RtDouble *uMax, RtDouble *vMin,
                                  RtDouble *vMax) {
    // Without a starting point the box stays inverted, with minimum 1 and maximum 0, which a
    // caller can tell from a real one.
    RtDouble b[4] = {1, 0, 1, 0};
    if (list && list->first) {
        b[0] = b[1] = list->first->x;
        b[2] = b[3] = list->first->y;
        for (RtSegmentLoop *l = list; l; l = l->next) {
            forSegments(l, [&](RtSegment *s) {
                b[0] = std::fmin(b[0], s->x);
                b[1] = std::fmax(b[1], s->x);
                b[2] = std::fmin(b[2], s->y);
                b[3] = std::fmax(b[3], s->y);
            });
        }
    }
    if (uMin) *uMin = b[0];
    if (uMax) *uMax = b[1];
    if (vMin) *vMin = b[2];
    if (vMax) *vMax = b[3];
}

void RiFacetSegmentLoopListScale(RtSegmentLoop *list, RtDouble su, RtDouble sv) {
    // A factor within 1e-10 of zero means no scaling rather than collapse to a line, and one
    // within about 3e-10 of 1 is skipped as having no effect.
    auto keeps = [](RtDouble s) { return std::fabs(s) < 1e-10 || std::fabs(s - 1.0) < (std::fabs(s) + 2.0) * 1e-10; };
    bool scaleU = !keeps(su), scaleV = !keeps(sv);
    if (!scaleU && !scaleV) return;
    for (RtSegmentLoop *l = list; l; l = l->next) {
        forSegments(l, [&](RtSegment *s) {
            if (scaleU) s->x *= su;
            if (scaleV) s->y *= sv;
        });
    }
}

RtDouble RiFacetSegmentAngle(const RtSegment *a, const RtSegment *b, const RtSegment *c) {
    if (!a || !b || !c) return 0.0;
    RtDouble ax = a->x - b->x, ay = a->y - b->y, cx = c->x - b->x, cy = c->y - b->y;
    // The signed angle at b from the arm towards a to the arm towards c, between -pi and pi. With
    // a at (1,0), b at (0,0) and c at (0,1) the cross product is 1 and the dot product 0, giving
    // pi/2.
    return std::atan2(ax * cy - ay * cx, ax * cx + ay * cy);
}

RtInt32 RiFacetSegmentIsLeftTurn(const RtSegment *a, const RtSegment *b, const RtSegment *c) {
    if (!a || !b || !c) return 0;
    // This is the same cross product as in RiFacetSegmentAngle, so the answer is 1 just where that
    // angle lies strictly between 0 and pi; collinear points give 0.
    RtDouble cross = (a->x - b->x) * (c->y - b->y) - (a->y - b->y) * (c->x - b->x);
    return cross > 0 ? 1 : 0;
}

// Splits the list in one pass, and both parts keep their original order. A loop is taken when it
// has at least one bit of the mask, so a zero mask takes nothing.
RtSegmentLoop *RiFacetSegmentLoopListTake(RtSegmentLoop **holder, RtNat32 mask) {
    if (!holder) return nullptr;
    RtSegmentLoop *taken = nullptr, **takenTail = &taken;
    RtSegmentLoop *kept = nullptr, **keptTail = &kept;
    for (RtSegmentLoop *l = *holder; l;) {
        RtSegmentLoop *next = l->next;
        l->next = nullptr;
        if (l->flags & mask) {
            *takenTail = l;
            takenTail = &l->next;
        } else {
            *keptTail = l;
            keptTail = &l->next;
        }
        l = next;
    }
    *holder = kept;
    return taken;
}

RtSegmentLoop *RiFacetSegmentLoopListJoinHoles(RtSegmentLoop *list) {
    // A hole that cannot be joined (no other loop with segments, or no memory
    // for its bridge) stays in the list as it is; the scan goes on past it.
    RtSegmentLoop *from = list;
    while (from) {
        RtSegmentLoop *hole = from;
        while (hole && isRegion(hole)) hole = hole->next;
        if (!hole) break;
        // A successful join destroys the hole's record and may change the head of the list, so the
        // scan restarts there. Each join removes one loop, which bounds the restarts.
        if (joinHole(&list, hole))
            from = list;
        else
            from = hole->next;
    }
    return list;
}

// ---- Loop builder ----

RtStatus RiFacetLoopBegin(void) {
    RtFacetTreeState *st = state();
    if (st->loop_open) return LOOP_ALREADY_OPEN;
    // The array outlives each loop and is allocated again only after a purge or stop has freed it.
    if (!st->loop_entries) {
        st->loop_entries = static_cast<RtSegment **>(RiAllocate(BUILDER_CHUNK * sizeof(RtSegment *)));
        if (!st->loop_entries) return facetMemoryExhausted();
        st->loop_capacity = BUILDER_CHUNK;
    }
    for (RtNat32 i = 0; i < st->loop_count && i < st->loop_capacity; i++) st->loop_entries[i] = nullptr;
    st->loop_count = 0;
    st->loop_failed = 0;
    st->loop_open = 1;
    return 0;
}

RtSegment *RiFacetLoopAddPoint(const RtDouble *point, void *data) {
    bool added;
    return addPoint(point, data, false, &added);
}

RtSegment *RiFacetLoopAddPointClosing(const RtDouble *point, void *data) {
    bool added;
    return addPoint(point, data, true, &added);
}

RtSegment *RiFacetLoopPutPoint(const RtDouble *point, void *data) {
    bool added;
    RtSegment *s = addPoint(point, data, true, &added);
    // A repeated point overwrites the entry it matched, so the latest coordinates and data win. A
    // new entry already holds them.
    if (s && !added) {
        s->x = point[0];
        s->y = point[1];
        s->data = data;
    }
    return s;
}

RtSegmentLoop *RiFacetLoopEnd(RtNat32 flags, RtSegmentLoop *list) {
    RtFacetTreeState *st = state();
    if (!st->loop_open) return list;
    st->loop_open = 0;
    RtSegment **e = st->loop_entries;
    RtNat32 n = st->loop_count;
    RtSegmentLoop *result = list;
    if (n == 0 || !e) return list;
    if (n >= 2) {
        // A caller may repeat the first point to close the outline: a square given as five points
        // keeps four. Only a flag word exactly equal to the open one keeps the repeat.
        if (flags != RI_FACET_LOOP_OPEN && e[0] && e[n - 1] && sameSegmentPoint(e[0], e[n - 1])) {
            RiFacetSegmentDestroy(&e[n - 1], nullptr);
            n--;
        }
    } else if (!(flags & RI_FACET_LOOP_POINT)) {
        // A single entry cannot form an outline, so its flags are replaced outright rather than
        // combined.
        flags = RI_FACET_LOOP_POINT;
    }
    bool complete = !st->loop_failed;
    for (RtNat32 i = 0; i < n && complete; i++) complete = e[i] != nullptr;
    RtSegmentLoop *loop = nullptr;
    if (complete) {
        for (RtNat32 i = 0; i + 1 < n; i++) e[i]->next = e[i + 1];
        e[n - 1]->next = nullptr;
        loop = RiFacetSegmentLoopCreateWithLast(flags, e[0], e[n - 1], list);
        if (!loop) facetMemoryExhausted();
    }
    if (loop) {
        // Closing waits until the loop record exists, and uses the count left after a repeated end
        // point was dropped.
        if (flags & RI_FACET_LOOP_CLOSED) e[n - 1]->next = e[0];
        result = loop;
    } else {
        // On failure the gathered segments are destroyed and the caller gets its list back
        // unchanged.
        for (RtNat32 i = 0; i < n; i++) RiFacetSegmentDestroy(&e[i], nullptr);
    }
    // The builder's own count is used because n may have been lowered.
    for (RtNat32 i = 0; i < st->loop_count; i++) e[i] = nullptr;
    st->loop_count = 0;
    st->loop_failed = 0;
    if (st->loop_capacity > BUILDER_CHUNK) {
        auto *shrunk = static_cast<RtSegment **>(RiReallocate(st->loop_entries, BUILDER_CHUNK * sizeof(RtSegment *)));
        // If shrinking fails, the larger array simply stays in use.
        if (shrunk) {
            st->loop_entries = shrunk;
            st->loop_capacity = BUILDER_CHUNK;
        }
    }
    return result;
}

} // extern "C"
