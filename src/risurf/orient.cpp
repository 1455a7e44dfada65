// orient.cpp - consistent orientation of surfaces: neighbouring surfaces are
// related across their shared edges (through partner links or by comparing
// connection points), gathered into groups that agree by toggling their
// Reversed flag, and each group is offered to a callback that may flip it.
#include <new>

#include "quarn/risysref.h"
#include "risurf/connectint.h"


namespace {

struct Group;

// Ties one surface to its present group. The group stays null until the surface is placed and
// changes when groups merge, while initialReversed keeps the flag found at the start so that later
// flips can be measured against it.
struct Record {
    RtPrim *prim;
    Group *group;
    bool initialReversed;
    bool related;
};

struct Group {
    std::vector<Record *> members;
};

bool reversedNow(Record *r) { return RiPrimitiveGetSurfaceFlags(r->prim, RI_SURF_REVERSED) != 0; }
// Compares with the starting flag, so a surface that began reversed and still is reversed counts
// as not flipped, and two flips cancel out.
bool flipped(Record *r) { return reversedNow(r) != r->initialReversed; }
void flip(Record *r) { RiPrimitiveSetSurfaceFlags(r->prim, reversedNow(r) ? 0 : RI_SURF_REVERSED, RI_SURF_REVERSED); }

// An edge without a link counts the same as one whose link has the low bit set.
bool bitOf(RtFaceEdge *fe) { return !fe->link || (fe->link->flags & 1u); }

std::vector<RtFaceEdge *> edgesOf(RtPrim *p) {
    std::vector<RtFaceEdge *> out;
    for (RtFaceLoop *l : connLoops(p))
        for (RtFaceEdge *fe : connEdgesOf(l)) out.push_back(fe);
    return out;
}

// Gives 0 when no edges are partners, 1 when the bits of the first partner pair found are equal
// and 2 when they differ. Surfaces that agree run along a shared edge in opposite senses, so 2 is
// the relation that needs no flip.
int relateByLinks(RtPrim *a, RtPrim *b) {
    const std::vector<RtFaceEdge *> eb = edgesOf(b);
    for (RtFaceEdge *q : edgesOf(a)) {
        if (!q->link) continue;
        for (RtFaceEdge *p : eb)
            if (RiFaceEdgeIsPartner(q, p)) return bitOf(q) == bitOf(p) ? 1 : 2;
    }
    return 0;
}

// Gives the same 0, 1 and 2 as relateByLinks. The first edge pair that settles the relation ends
// the search; a sampling failure gives 0 and leaves its status in st.
int relateGeometrically(RtPrim *a, RtPrim *b, RtStatus &st) {
    SurfState *s = surfState();
    ConnScratch &cs = connScratch();
    RtTransform *xa = RiPrimitiveGetTransform(a), *xb = RiPrimitiveGetTransform(b);
    const double t = connTolerance();
    const std::vector<RtFaceEdge *> eb = edgesOf(b);
    for (RtFaceEdge *q : edgesOf(a)) {
        // A link to another edge already names the neighbour of q. It decides the relation if that
        // edge lies on b; otherwise q is not compared with b's edges at all.
        if (q->link && q->link->next && q->link->next != q) {
            RtFaceEdge *p = q->link->next;
            if (RiSfEntityGetPrimitive(p) == b) return bitOf(q) == bitOf(p) ? 1 : 2;
            continue;
        }
        ConnEdge *ea = connEnsureSampled(q, xa, st);
        if (RI_STATUS_FAILED(st)) return 0;
        // The negated comparison also skips an arc that is not a number.
        if (!ea || !(ea->arc > s->minEdgeLength)) continue;
        for (RtFaceEdge *h : eb) {
            ConnEdge *eh = connEnsureSampled(h, xb, st);
            if (RI_STATUS_FAILED(st)) return 0;
            // Fetched again after h was sampled, because that call works on the same scratch and
            // the earlier pointer is not relied on across it.
            ea = connEnsureSampled(q, xa, st);
            if (!eh || !ea || !(eh->arc > s->minEdgeLength)) continue;
            int k = connEndMatch(ea->ring, eh->ring);
            const double la = ea->arc, lb = eh->arc;
            // The lengths may differ by a tenth of their sum plus one. Arcs of 2.0 and 2.4 differ
            // by 0.4 and pass the limit of 0.54; 2.0 and 3.0 differ by 1.0 and fail the limit of
            // 0.6. The cheap tests run before the point comparison.
            if (k != 0 && std::fabs(la - lb) < (std::fabs(la) + std::fabs(lb) + 1.0) * 0.1 &&
                connCoincide(ea->ring, eh->ring, k)) {
                // On an edge this short both ends lie so close together that the end match cannot
                // tell the direction, so the sign of the dot product of the two chords decides
                // instead.
                if (lb < std::max(t, 0.01)) {
                    const ConnPoint &a0 = ea->ring.front(), &a1 = ea->ring.back();
                    const ConnPoint &b0 = eh->ring.front(), &b1 = eh->ring.back();
                    const double d = (a1.x - a0.x) * (b1.x - b0.x) + (a1.y - a0.y) * (b1.y - b0.y) +
                                     (a1.z - a0.z) * (b1.z - b0.z);
                    return d > 0 ? 1 : 2;
                }
                return k == 1 ? 1 : 2;
            }
            if ((s->connectFlags & 0xFu) > 2u && connBoxesOverlap(ea->box, eh->box)) {
                // The relation comes back through the scratch and not through matched, so a value
                // left by an earlier pair must be cleared first.
                cs.orientResult = 0;
                bool matched = false;
                st |= connPartial({a, q, xa}, {b, h, xb}, false, true, nullptr, matched);
                if (cs.orientResult) return cs.orientResult;
            }
        }
    }
    return 0;
}

// Releases the connection data of a surface (geometric relation only).
void releaseData(RtPrim *p) {
    ConnScratch &cs = connScratch();
    for (RtFaceLoop *l : connLoops(p)) {
        cs.loops.erase(l);
        for (RtFaceEdge *fe : connEdgesOf(l)) cs.edges.erase(fe);
    }
}

} // namespace

static void *consistent(void *list, void *makeGroups) {
    SurfState *s = surfState();
    if (!list || !s) return nullptr;
    connScratchClear();
    ConnScratch &cs = connScratch();
    cs.interrupted = false;
    const bool byLinks = s->orientByLinks != 0;
    const std::vector<RtPrim *> prims = connListPrims(list);
    std::vector<RtPrim *> prepared;
    // A failed preparation does not return here: a nonzero st keeps the pairing loop from running,
    // and each surface ends in a group of its own.
    RtStatus st = connPrepareList(prims, prepared);
    if (prims.size() == 1) {
        // A single surface has no neighbour to agree with.
        connFinish(prepared, false);
        surfRunState(st);
        return nullptr;
    }

    // Records in the reverse of the walk.
    std::vector<Record *> records;
    std::vector<Group *> groups; // newest last
    auto freeAll = [&]() {
        for (Record *r : records) delete r;
        for (Group *g : groups) delete g;
        records.clear();
        groups.clear();
    };
    for (auto it = prims.rbegin(); it != prims.rend(); ++it) {
        RtPrim *p = *it;
        RtSfFace *r = surfIsSurface(p) ? surfRecordOf(p) : nullptr;
        // Entries that are not surfaces, or have no loops, get no record and so appear in no group
        // of the result.
        if (!r || !r->loops) continue;
        Record *rec = new (std::nothrow) Record{p, nullptr, false, false};
        if (!rec) {
            freeAll();
            connFinish(prepared, false);
            surfRunState(SURF_NOMEM);
            return nullptr;
        }
        rec->initialReversed = RiPrimitiveGetSurfaceFlags(p, RI_SURF_REVERSED) != 0;
        records.push_back(rec);
    }
    auto newGroup = [&](std::initializer_list<Record *> members) -> Group * {
        Group *g = new (std::nothrow) Group;
        if (!g) {
            st |= SURF_NOMEM;
            return nullptr;
        }
        groups.push_back(g);
        for (Record *m : members) {
            g->members.push_back(m);
            m->group = g;
        }
        return g;
    };
    auto join = [](Group *g, Record *m) {
        g->members.push_back(m);
        m->group = g;
    };
    // Here 2 means that both surfaces must have the same flipped state and 1 that their states
    // must differ. Whichever side is not yet bound is changed to fit.
    auto combine = [&](Record *A, Record *B, int r) {
        if (r == 0) return;
        A->related = B->related = true;
        const bool alike = r == 2;
        if (!A->group && !B->group) {
            if (!alike) flip(B);
            newGroup({A, B});
        } else if (!A->group) {
            // For example, with r = 1 and B not flipped, A must be flipped; with r = 2 and B not
            // flipped, A stays as it is.
            if (alike ? flipped(B) : !flipped(B)) flip(A);
            join(B->group, A);
        } else if (!B->group) {
            if (alike ? flipped(A) : !flipped(A)) flip(B);
            join(A->group, B);
        } else if (A->group != B->group) {
            const bool differ = flipped(A) != flipped(B);
            // Flipping all of B's group keeps the relations inside it intact while fitting it to
            // A's group.
            if (alike ? differ : !differ)
                for (Record *m : B->group->members) flip(m);
            Group *gb = B->group;
            for (Record *m : gb->members) join(A->group, m);
            // The emptied group stays in the list, which still owns it, and is passed over when
            // the groups are offered to the callback.
            gb->members.clear();
        }
    };

    // The record list runs in the reverse of the walk.
    std::vector<Record *> &recList = records;
    if (recList.size() == 1) {
        newGroup({recList[0]});
    } else if (recList.size() > 1) {
        for (size_t i = 0; i + 1 < recList.size(); ++i) {
            Record *A = recList[i];
            for (size_t j = i + 1; j < recList.size() && st == 0 && !cs.interrupted; ++j) {
                Record *B = recList[j];
                auto pa = cs.prims.find(A->prim), pb = cs.prims.find(B->prim);
                if (pa == cs.prims.end() || pb == cs.prims.end() ||
                    !connBoxesOverlap(pa->second.world, pb->second.world))
                    continue;
                // Their relation already follows from other pairs, so a contradicting edge, as on
                // a one-sided band, is not looked at.
                if (A->group && A->group == B->group) continue;
                int r = byLinks ? relateByLinks(A->prim, B->prim) : relateGeometrically(A->prim, B->prim, st);
                // The relation was found without regard to the Reversed flags. If just one surface
                // began reversed it swaps, 1 to 2 and 2 to 1, and then speaks of flips relative to
                // the start.
                if (r != 0 && A->initialReversed != B->initialReversed) r = 3 - r;
                combine(A, B, r);
                connTestInterrupt();
            }
            if (!A->related && !A->group && st == 0) newGroup({A});
            // A was paired with the earlier records in their own rounds and with the later ones in
            // this round, so its samples are not needed again.
            if (!byLinks) releaseData(A->prim);
            if (st != 0 || cs.interrupted) break;
        }
        // The outer loop stops before the last record, so one without neighbours is given its
        // group here.
        Record *last = recList.back();
        if (!last->group) newGroup({last});
    }
    // Every surface not placed (after a failure) stands alone.
    for (Record *r : recList)
        if (!r->group) newGroup({r});

    // Groups, newest first: the callback may flip each.
    typedef RtInt32 (*FlipFunc)(RtPrim *);
    auto decide = (FlipFunc)s->groupFlip;
    RtGeomReference *result = nullptr;
    bool resultFailed = false;
    for (auto it = groups.rbegin(); it != groups.rend(); ++it) {
        Group *g = *it;
        if (g->members.empty()) continue;
        // The callback sees just the first member, but its answer flips the whole group, so the
        // members still agree.
        if (decide && decide(g->members.front()->prim) != 0)
            for (Record *m : g->members) flip(m);
        if (makeGroups && !resultFailed) {
            RtGeomReference *members = nullptr;
            for (Record *m : g->members) {
                RtGeomReference *grown = RiPrimitiveReferenceAppend(members, m->prim);
                // An unchanged list pointer is taken as a failure to add. Later groups are then
                // still offered to the callback but no longer collected.
                if (grown == members) {
                    resultFailed = true;
                    break;
                }
                members = grown;
            }
            // The group keeps a copy of the member list.
            RtPrim *gp = resultFailed ? nullptr : RiPrimitiveCreateGroup(members);
            if (members) RiPrimitiveReferenceDestroy(members, 0);
            if (!gp) {
                resultFailed = true;
                st |= SURF_NOMEM;
                continue;
            }
            RtGeomReference *grown = RiPrimitiveReferenceAppend(result, gp);
            if (grown == result) {
                resultFailed = true;
                st |= SURF_NOMEM;
            }
            result = grown;
        }
    }
    // Turns each remaining flip into a change of handedness: the Reversed flag returns to its
    // starting value, the left-handed flag is toggled and the face record is reversed. This has to
    // follow the callback, whose flips count too, and precede freeAll, which deletes the starting
    // flags.
    if (s->flipByHandedness) {
        for (Record *r : recList) {
            if (!flipped(r)) continue;
            RiPrimitiveSetSurfaceFlags(r->prim, r->initialReversed ? RI_SURF_REVERSED : 0, RI_SURF_REVERSED);
            const bool left = RiPrimitiveGetSurfaceFlags(r->prim, RI_SURF_LEFT_HANDED) != 0;
            RiPrimitiveSetSurfaceFlags(r->prim, left ? 0 : RI_SURF_LEFT_HANDED, RI_SURF_LEFT_HANDED);
            if (RtSfFace *rec = surfRecordOf(r->prim)) RiFaceRecordReverse(rec);
        }
    }
    freeAll();
    connFinish(prepared, false);
    surfRunState(st);
    return result;
}

extern "C" void *RiPrimitiveConsistentSurfaces(void *list, void *makeGroups) {
    // Scratch that cannot grow ends the operation with the memory status.
    try {
        return consistent(list, makeGroups);
    } catch (const std::bad_alloc &) {
        connScratchClear();
        surfRunState(SURF_NOMEM);
        return nullptr;
    }
}
