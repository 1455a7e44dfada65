// topology.cpp - the trimming topology of surface primitives: entity kinds,
// face edges, face loops and the face record, the building functions, the
// walk in loop order, topology data, surface properties of face edges and
// loops, and the update that binds the evaluator and builds the grid of
// faces cut at the discontinuities.
#include "risurf/surfint.h"

namespace {

// Written into an entity's data field just before it returns to its pool, so the caller's pointer
// is gone from a freed entity. surfNew zeroes the item again when it is handed out anew.
void *const DEAD = (void *)(uintptr_t)0xDEADu;

RtFreeList *listOf(int slot) {
    SurfState *s = surfState();
    return s ? s->lists[slot] : nullptr;
}

// Inverse of the table in surfTopologyStart, and the two must agree: an entity whose number maps
// to another slot would go back to a pool it did not come from. The answer -1 makes entityDestroy
// leave the memory alone.
int slotOfKind(RtNat32 number) {
    switch (number) {
    case 1: return KIND_FACE;
    case 0x8001: return KIND_RECORD;
    case 2: return KIND_LOOP;
    case 0x8002: return KIND_PRIM_LOOP;
    case 4: return KIND_PIECE;
    case 0x8004: return KIND_PRIM_EDGE;
    case 8: return KIND_EDGE;
    default: return -1;
    }
}

// Frees the entity itself and nothing it points to, so curves, property blocks, segments and
// evaluators have to be released by the caller first. The archive and stream readers are told
// before the memory goes back, because the pool may hand the same address out again for another
// entity.
RtStatus entityDestroy(void *entity) {
    auto *e = (RtSfEntity *)entity;
    if (!e) return 0;
    const int slot = slotOfKind(e->kind->number);
    surfArchiveForgetObject(e);
    surfStreamForgetObject(e);
    e->data = DEAD;
    if (slot >= 0) RiFreeListDeallocate(listOf(slot), e);
    return 0;
}

const char *entityName(void *entity) {
    switch (((RtSfEntity *)entity)->kind->number) {
    case 1: return "Face";
    case 0x8001: return "Prim-Face";
    case 2: return "Face-Loop";
    case 0x8002: return "Prim-Face-Loop";
    case 4: return "Face-Edge";
    case 0x8004: return "Prim-Face-Edge";
    case 8: return "Edge";
    default: return "unknown_entity";
    }
}

// One step upward, used by the climbing loops below. A piece goes to the primitive-side edge it
// was cut from, not to its model loop, so a climb from a piece reaches the record. Faces and
// records answer null, which ends the climb.
void *entityParent(void *entity) {
    auto *e = (RtSfEntity *)entity;
    switch (e->kind->number) {
    case 4: return ((RtFaceEdge *)e)->owner;
    case 0x8004: return ((RtFaceEdge *)e)->parent;
    case 2: case 0x8002: return ((RtFaceLoop *)e)->parent;
    case 8: return ((RtSfEdge *)e)->first;
    default: return nullptr;
    }
}

RtStatus entityDebug(void *entity) {
    auto *e = (RtSfEntity *)entity;
    RtNat32 n = e->kind->number;
    RtInt32 number = n == 1 ? 429 : n == 0x8001 ? 781 : n == 2 ? 430 : n == 0x8002 ? 782 : n == 4 ? 431
                   : n == 0x8004 ? 783 : 433;
    RiDiagnosticBegin(RI_SEVERITY_DEBUG, number, SURF_MODULE);
    RiDiagnosticGenericPtr(e);
    RiDiagnosticEnd();
    return 0;
}

// Stands in the kinds' write and read slots: it reports success without touching the stream.
RtStatus noStream(void *, void *) { return 0; }

bool isPiece(const void *e) { return e && ((const RtSfEntity *)e)->kind->number == RI_SF_FACE_EDGE; }

// A primitive-side face edge's first piece (null when it is not split).
RtFaceEdge *firstPiece(RtFaceEdge *fe) { return isPiece(fe->owner) ? (RtFaceEdge *)fe->owner : nullptr; }

// Pieces form a list ending in null, unlike the face edges of a loop, which form a ring; the two
// need different end tests.
RtFaceEdge *lastPiece(RtFaceEdge *fe) {
    RtFaceEdge *p = firstPiece(fe);
    while (p && p->next) p = p->next;
    return p;
}

// The face edge as walked: its first (or last) piece when it is split.
RtFaceEdge *intoFirst(RtFaceEdge *fe) {
    RtFaceEdge *p = fe ? firstPiece(fe) : nullptr;
    return p ? p : fe;
}
RtFaceEdge *intoLast(RtFaceEdge *fe) {
    RtFaceEdge *p = fe ? lastPiece(fe) : nullptr;
    return p ? p : fe;
}

// The ring predecessor of a primitive-side face edge.
RtFaceEdge *ringPrevious(RtFaceEdge *fe) {
    // The ring is linked forward only, so this runs once round it: the cost grows with the loop's
    // length. An edge alone in its ring is its own predecessor. The guard ends the walk on a chain
    // that does not come back to fe, and the answer is then null.
    RtFaceEdge *p = fe;
    for (int guard = 0; p && p->next != fe && guard < 1000000; ++guard) p = p->next;
    return p && p->next == fe ? p : nullptr;
}

// The model loop mirroring a primitive-side face edge's loop (its owner
// when that is a model loop).
RtFaceLoop *mirrorOf(RtFaceEdge *fe) {
    // The owner field has two uses on a primitive-side edge: the first piece when the edge is
    // split, or the model loop when it is whole. The kind number tells them apart, so this answers
    // null for a split edge just as firstPiece does for a whole one.
    auto *o = (RtSfEntity *)fe->owner;
    return o && o->kind->number == RI_SF_LOOP ? (RtFaceLoop *)o : nullptr;
}

// A null parent is the mark dropOrphans looks for. The loop is still linked in its grid cell here,
// so it must not be freed yet.
void orphan(RtFaceLoop *modelLoop) {
    if (modelLoop) modelLoop->parent = nullptr;
}

void destroyCurve(RtCurve *c) {
    if (c && c->methods && c->methods->destroy) c->methods->destroy(c);
}

// Destroys every orphaned model loop of every grid cell of a record.
void dropOrphans(RtSfFace *record) {
    if (!record || !record->grid) return;
    // The cast makes the product 32-bit unsigned; two 16-bit counts would otherwise be multiplied
    // as int.
    const RtNat32 n = (RtNat32)record->gridU * record->gridV;
    for (RtNat32 i = 0; i < n; ++i) {
        RtSfFace *cell = record->grid[i];
        if (!cell) continue;
        // p holds the address of the link that leads to the current loop, so removing the head
        // needs no special case. After a removal p stays where it is, since that link already
        // leads to the next loop.
        for (RtFaceLoop **p = &cell->loops; *p;) {
            RtFaceLoop *l = *p;
            if (!l->parent) {
                *p = l->next;
                entityDestroy(l);
            } else {
                p = &l->next;
            }
        }
    }
}

// Surface properties of face edges and loops need the primitive.
RtPrim *primOfLoop(RtFaceLoop *loop) {
    // Answers null for a loop not yet added to a record, and for a model loop, whose parent is not
    // a record.
    auto *r = loop ? (RtSfFace *)loop->parent : nullptr;
    return r && r->kind->number == (RI_SF_PRIM | RI_SF_FACE) ? r->primitive : nullptr;
}

// The block can be destroyed only through its primitive. The slot is nulled in either case, so a
// second call finds nothing to do.
void freeBlock(RtPrim *prim, void **block, RtNat32 kind) {
    if (*block && prim) RiSurfObjDestroy(prim, block, kind);
    *block = nullptr;
}

// Destroys an edge with its pieces, curves, segments and property block, but does not mend the
// loop's ring or its first and last. The caller must read fe->next beforehand and drop or reset
// the loop's links itself.
void destroyPrimEdge(RtFaceEdge *fe, RtPrim *prim) {
    if (firstPiece(fe)) {
        RtCurve *previous = nullptr;
        for (RtFaceEdge *p = firstPiece(fe); p;) {
            RtFaceEdge *next = p->next;
            // Neighbouring pieces may share a curve, with each other or with the whole edge, and a
            // shared curve must be destroyed once. With the edge on curve C and pieces on C, D, D,
            // the first D is destroyed here, the second is skipped as equal to previous, and C
            // goes after the loop. Pieces sharing a curve of their own must therefore be adjacent.
            if (p->curve != fe->curve && p->curve != previous) destroyCurve(p->curve);
            previous = p->curve;
            surfEdgeLeaveRing(p);
            // Has to come before the piece is freed, as the model loop is reached through it. The
            // loop itself is collected later by dropOrphans.
            orphan(p->parent);
            entityDestroy(p);
            p = next;
        }
        fe->owner = nullptr;
    } else {
        surfEdgeLeaveRing(fe);
        orphan(mirrorOf(fe));
    }
    destroyCurve(fe->curve);
    fe->curve = nullptr;
    surfFreeEdgeSegments(fe);
    freeBlock(prim, &fe->props, RI_SURF_KIND_FACE_EDGE);
    entityDestroy(fe);
}

} // namespace

// ---- Services ----

bool surfIsPrimSide(const void *entity) { return entity && (((const RtSfEntity *)entity)->kind->number & RI_SF_PRIM); }
RtNat32 surfKindNumber(const void *entity) { return entity ? ((const RtSfEntity *)entity)->kind->number : 0; }

RtSfFace *surfFaceCreate(bool record) {
    SurfState *s = surfState();
    if (!s) return nullptr;
    auto *f = surfNewOfKind<RtSfFace>(s, record ? KIND_RECORD : KIND_FACE);
    if (!f) return nullptr;
    // The creator holds the first reference; surfRecordRelease destroys the record when the last
    // one is given up.
    if (record) f->refCount = 1;
    return f;
}

RtFaceLoop *surfLoopCreate(bool primSide) {
    SurfState *s = surfState();
    if (!s) return nullptr;
    return surfNewOfKind<RtFaceLoop>(s, primSide ? KIND_PRIM_LOOP : KIND_LOOP);
}

RtFaceEdge *surfPieceCreate() {
    SurfState *s = surfState();
    if (!s) return nullptr;
    return surfNewOfKind<RtFaceEdge>(s, KIND_PIECE);
}

RtSfEdge *surfEdgeCreate() {
    SurfState *s = surfState();
    if (!s) return nullptr;
    return surfNewOfKind<RtSfEdge>(s, KIND_EDGE);
}

RtStatus surfPieceDestroy(RtFaceEdge *piece) { return entityDestroy(piece); }

RtStatus surfDestroyLoopEdges(RtFaceLoop *loop) {
    if (!loop) return 0;
    // Looked up once, before the edges go: their property blocks can be freed only through this
    // primitive.
    RtPrim *prim = primOfLoop(loop);
    RtFaceEdge *first = loop->first;
    if (first) {
        RtFaceEdge *fe = first;
        // The next edge is read before the current one is destroyed. By the end first is a freed
        // address, but it is just compared, not followed.
        do {
            RtFaceEdge *next = fe->next;
            destroyPrimEdge(fe, prim);
            fe = next;
        } while (fe && fe != first);
    }
    loop->first = loop->last = nullptr;
    auto *record = (RtSfFace *)loop->parent;
    // The edges have just orphaned the model loops they were part of, so the cells are swept now.
    // The loop itself stays in its record, empty and ready to take new edges.
    if (record && record->kind->number == (RI_SF_PRIM | RI_SF_FACE)) dropOrphans(record);
    return 0;
}

// Takes a primitive-side loop out of its record's list.
void unlinkLoop(RtFaceLoop *loop) {
    // Clears next but leaves parent set, so that primOfLoop still finds the primitive afterwards;
    // RiFaceLoopConcatenate relies on this. A loop without a record is left untouched.
    auto *record = (RtSfFace *)loop->parent;
    if (!record) return;
    for (RtFaceLoop **p = &record->loops; *p; p = &(*p)->next)
        if (*p == loop) {
            *p = loop->next;
            break;
        }
    loop->next = nullptr;
}

// The order matters: edges and property block need the parent to find the primitive, and the loop
// has to leave the record's list before its memory goes back to the pool.
void destroyLoop(RtFaceLoop *loop) {
    surfDestroyLoopEdges(loop);
    freeBlock(primOfLoop(loop), &loop->props, RI_SURF_KIND_FACE_LOOP);
    RiFaceLoopFreeCurveSegments(nullptr, loop);
    unlinkLoop(loop);
    entityDestroy(loop);
}

// Clears a record's grid: its faces, their model loops and disc surfaces;
// split face edges become whole again (their pieces, the curves of their
// own and their links go).
void surfGridClear(RtSfFace *record) {
    if (!record) return;
    if (record->grid) {
        const RtNat32 n = (RtNat32)record->gridU * record->gridV;
        for (RtNat32 i = 0; i < n; ++i) {
            RtSfFace *cell = record->grid[i];
            if (!cell) continue;
            // Model loops are freed directly rather than orphaned, as the whole cell goes. The
            // edges that still name them as owner are corrected in the second pass below.
            for (RtFaceLoop *l = cell->loops; l;) {
                RtFaceLoop *next = l->next;
                entityDestroy(l);
                l = next;
            }
            if (cell->evaluator) cell->evaluator->methods->destroy(cell->evaluator);
            entityDestroy(cell);
        }
        RiDeallocate(record->grid);
    }
    record->grid = nullptr;
    record->gridU = record->gridV = 0;
    for (RtFaceLoop *l = record->loops; l; l = l->next) {
        RtFaceEdge *fe = l->first;
        if (!fe) continue;
        do {
            if (firstPiece(fe)) {
                RtCurve *previous = nullptr;
                for (RtFaceEdge *p = firstPiece(fe); p;) {
                    RtFaceEdge *next = p->next;
                    if (p->curve != fe->curve && p->curve != previous) destroyCurve(p->curve);
                    previous = p->curve;
                    surfEdgeLeaveRing(p);
                    entityDestroy(p);
                    p = next;
                }
            }
            // Cleared for whole edges too: their owner may be a model loop freed above, and a
            // later destroyPrimEdge would otherwise follow it through mirrorOf.
            fe->owner = nullptr;
            fe = fe->next;
        } while (fe && fe != l->first);
    }
    // Without this the next RiPrimitiveUpdateSurface would return early and the grid would not be
    // rebuilt.
    if (record->evaluator) record->evaluator->flags &= ~RI_EVAL_PREPARED;
}

RtStatus surfRecordRelease(RtSfFace *record) {
    if (!record) return 0;
    // Other primitives still hold the record, so one reference is given up and the rest is left as
    // it is. The caller must already have emptied its own slot.
    if (record->refCount > 1) {
        record->refCount--;
        return 0;
    }
    // The grid goes first, because its disc surfaces were made from the record's evaluator and
    // clearing it still writes that evaluator's flags. The loop that follows ends because
    // destroyLoop unlinks what it destroys, which requires the loops' parent to be this record.
    surfGridClear(record);
    while (RtFaceLoop *l = record->loops) destroyLoop(l);
    record->flags = 0;
    if (record->evaluator) record->evaluator->methods->destroy(record->evaluator);
    record->evaluator = nullptr;
    entityDestroy(record);
    return 0;
}

RtStatus surfTopologyStart(SurfState *s) {
    if (s->topologyMade) return SURF_BAD;
    struct K {
        int slot;
        RtNat32 number, type;
        RtControlId list;
        RtNat32 size;
    };
    // Faces and records share one struct but have separate pools and numbers, as do the two sides'
    // loops and face edges. The size given here must match the type that surfNewOfKind is used
    // with for the slot, since surfNew zeroes sizeof(T) bytes of the item.
    const K kinds[KIND_COUNT] = {
        {KIND_FACE, 1, 0xE000Bu, FL_FACES, sizeof(RtSfFace)},
        {KIND_RECORD, 0x8001, 0xE000Cu, FL_RECORDS, sizeof(RtSfFace)},
        {KIND_LOOP, 2, 0xE000Fu, FL_LOOPS, sizeof(RtFaceLoop)},
        {KIND_PRIM_LOOP, 0x8002, 0xE0010u, FL_PRIM_LOOPS, sizeof(RtFaceLoop)},
        {KIND_PIECE, 4, 0xE000Du, FL_PIECES, sizeof(RtFaceEdge)},
        {KIND_PRIM_EDGE, 0x8004, 0xE000Eu, FL_PRIM_EDGES, sizeof(RtFaceEdge)},
        {KIND_EDGE, 8, 0xE000Au, FL_EDGES, sizeof(RtSfEdge)},
    };
    for (const K &k : kinds) {
        RtSfEntityKind &d = s->kinds[k.slot];
        d.destroy = entityDestroy;
        d.name = entityName;
        d.number = k.number;
        d.write = noStream;
        d.read = noStream;
        d.parent = entityParent;
        d.debug = entityDebug;
        d.objectType = k.type;
        s->lists[k.slot] = RiFreeListCreate(k.list, k.size);
        if (!s->lists[k.slot]) return RI_ERR_NO_MEMORY;
    }
    s->linkList = RiFreeListCreate(FL_LINKS, sizeof(RtFaceEdgeLink));
    s->vertexList = RiFreeListCreate(FL_VERTICES, sizeof(RtSfVertex));
    if (!s->linkList || !s->vertexList) return RI_ERR_NO_MEMORY;
    // Set last, so the flag stands only when the whole set of pools exists; purge and terminate
    // refuse to run without it.
    s->topologyMade = true;
    return 0;
}

RtStatus surfTopologyPurge(SurfState *s) {
    if (!s->topologyMade) return SURF_BAD;
    for (RtFreeList *l : s->lists) RiFreeListPurge(l);
    RiFreeListPurge(s->linkList);
    RiFreeListPurge(s->vertexList);
    return 0;
}

RtStatus surfTopologyTerminate(SurfState *s) {
    if (!s->topologyMade) return SURF_BAD;
    // The reader's bindings refer to entities in these pools, so they are dropped while the pools
    // still exist.
    surfArchiveForgetAll();
    // Taken by reference so that the null written below lands in the module state and not in a
    // copy.
    for (RtFreeList *&l : s->lists) {
        if (l) RiFreeListDestroy(l);
        l = nullptr;
    }
    if (s->linkList) RiFreeListDestroy(s->linkList);
    if (s->vertexList) RiFreeListDestroy(s->vertexList);
    s->linkList = s->vertexList = nullptr;
    s->topologyMade = false;
    return 0;
}

extern "C" {

// ---- Walking in loop order ----

RtFaceEdge *RiFaceLoopFirstFaceEdge(RtFaceLoop *loop) {
    // A split edge is replaced by its first piece, so a walk meets pieces and whole edges, not an
    // edge that has been cut. A model loop whose first member is a piece answers that piece as it
    // stands.
    if (!loop || !loop->first) return nullptr;
    return surfIsPrimSide(loop->first) ? intoFirst(loop->first) : loop->first;
}

RtFaceEdge *RiFaceLoopLastFaceEdge(RtFaceLoop *loop) {
    if (!loop || !loop->last) return nullptr;
    return surfIsPrimSide(loop->last) ? intoLast(loop->last) : loop->last;
}

// Primitive-side loops are rings, so the walk wraps round instead of ending in null; callers
// compare with the last edge to stop. In a loop of A, cut into a1 and a2, followed by B, it goes
// a1, a2, B and then a1 again.
RtFaceEdge *RiFaceEdgeNext(RtFaceEdge *fe) {
    if (!fe) return nullptr;
    if (isPiece(fe)) {
        if (fe->next) return fe->next;
        auto *owner = (RtFaceEdge *)fe->owner;
        return owner ? intoFirst(owner->next) : nullptr;
    }
    return intoFirst(fe->next);
}

// The same order backwards: with A cut into a1 and a2 and followed by B, B answers a2, a2 answers
// a1 and a1 answers B. Stepping off a first piece or a whole edge searches the ring through
// ringPrevious, so a full backward walk costs quadratic time.
RtFaceEdge *RiFaceEdgePrevious(RtFaceEdge *fe) {
    if (!fe) return nullptr;
    if (isPiece(fe)) {
        auto *owner = (RtFaceEdge *)fe->owner;
        if (!owner) return nullptr;
        RtFaceEdge *p = firstPiece(owner);
        if (p != fe) {
            while (p && p->next != fe) p = p->next;
            return p;
        }
        return intoLast(ringPrevious(owner));
    }
    return intoLast(ringPrevious(fe));
}

double RiFaceEdgeFinish(RtFaceEdge *fe) {
    if (!fe) return 0.0;
    // A piece's end is taken from its neighbour and not from its own finish field. An edge running
    // from 0 to 1 with pieces starting at 0 and 0.4 gives 0.4 for the first, and the owner's 1 for
    // the last. A last piece without an owner has zero length.
    if (!isPiece(fe)) return fe->finish;
    if (fe->next) return fe->next->start;
    auto *owner = (RtFaceEdge *)fe->owner;
    return owner ? owner->finish : fe->start;
}

// Compares the start of the first walked edge with the end of the last, in uv. Near 1.0 the
// tolerance is about 3e-10. Ends that lie one period apart on a periodic surface count as open,
// since no wrapping is done. An empty loop, a missing curve or a failed evaluation also answers 0.
RtInt32 RiFaceLoopIsClosed(RtFaceLoop *loop) {
    RtFaceEdge *a = RiFaceLoopFirstFaceEdge(loop), *b = RiFaceLoopLastFaceEdge(loop);
    if (!a || !b || !a->curve || !b->curve) return 0;
    double p[2], q[2];
    if (a->curve->methods->uvPoint(a->curve, a->start, p) != 0) return 0;
    if (b->curve->methods->uvPoint(b->curve, RiFaceEdgeFinish(b), q) != 0) return 0;
    return surfEqual(p[0], q[0]) && surfEqual(p[1], q[1]) ? 1 : 0;
}

void *RiSfEntityGetData(RtNat32 kind, void *entity) {
    auto *e = (RtSfEntity *)entity;
    if (!e) return nullptr;
    if (kind == 0 || kind == e->kind->number) return e->data;
    // The low byte ranks kinds from face 1 through loop 2 and face edge 4 to edge 8, and the
    // search goes upward. A loop asked for face-edge data therefore answers null, while a face
    // edge asked for face data goes on.
    if ((e->kind->number & 0xFFu) < (kind & 0xFFu)) return nullptr;
    // A model face or loop has no upward link to the primitive side, so the search first goes down
    // to a first edge and climbs from there. An empty face or loop leaves e null and the answer is
    // null.
    if (kind & RI_SF_PRIM) {
        if (e->kind->number == RI_SF_FACE) e = (RtSfEntity *)((RtSfFace *)e)->loops;
        if (e && e->kind->number == RI_SF_LOOP) e = (RtSfEntity *)((RtFaceLoop *)e)->first;
    }
    for (int guard = 0; e && guard < 64; ++guard) {
        if (e->kind->number == kind) return e->data;
        // For a model kind a piece must climb through its model loop. The general parent function
        // would lead to the primitive-side edge instead.
        if (!(kind & RI_SF_PRIM) && e->kind->number == RI_SF_FACE_EDGE) {
            e = (RtSfEntity *)((RtFaceEdge *)e)->parent;
        } else if (!(kind & RI_SF_PRIM) && e->kind->number == (RI_SF_PRIM | RI_SF_FACE_EDGE)) {
            auto *owner = (RtSfEntity *)((RtFaceEdge *)e)->owner;
            // An edge without an owner is not tied to a model loop or piece, so there is no model
            // side to search.
            if (!owner) return nullptr;
            if (owner->kind->number == RI_SF_LOOP) e = owner;
            else if (owner->kind->number == RI_SF_FACE_EDGE) e = (RtSfEntity *)entityParent(owner);
            else return nullptr;
        } else {
            e = (RtSfEntity *)e->kind->parent(e);
        }
    }
    return nullptr;
}

// Pieces reach the record through the edge they were cut from. A climb that ends at a model face
// answers null, as such a face has no parent. The guard bounds the climb should the links form a
// circle.
RtPrim *RiSfEntityGetPrimitive(void *entity) {
    auto *e = (RtSfEntity *)entity;
    for (int guard = 0; e && guard < 64; ++guard) {
        if (e->kind->number == (RI_SF_PRIM | RI_SF_FACE)) return ((RtSfFace *)e)->primitive;
        e = (RtSfEntity *)e->kind->parent(e);
    }
    return nullptr;
}

// ---- Building the trimming ----

RtFaceEdge *RiFaceEdgeCreate(void *curveClass, void *curveData, double start, double finish, RtInt32 closed,
                             RtInt32 linear, RtNat32 count, const double *disc) {
    SurfState *s = surfState();
    if (!s || !curveClass) {
        surfRunState(SURF_BAD);
        return nullptr;
    }
    RtCurve *curve;
    // Passing the same pointer as class and data means that it is a ready-made curve. It then
    // stays the caller's if the edge cannot be made, which is why the failure path below destroys
    // the curve only when it was created here.
    if (curveClass == curveData) {
        curve = (RtCurve *)curveData;
    } else {
        curve = (RtCurve *)RiSurfaceCurveCreate((RtSurfaceCurveClass *)curveClass, curveData, nullptr, start, finish,
                                                closed, linear, count, disc);
        if (!curve) {
            surfRunState(SURF_BAD);
            return nullptr;
        }
    }
    auto *fe = surfNewOfKind<RtFaceEdge>(s, KIND_PRIM_EDGE);
    if (!fe) {
        if (curve != curveData) destroyCurve(curve);
        surfRunState(SURF_NOMEM);
        return nullptr;
    }
    fe->curve = curve;
    double t0 = start, t1 = finish;
    // The curve's own range replaces the start and finish passed in; those count only when the
    // curve has no range method.
    if (curve->methods->range) curve->methods->range(curve, &t0, &t1);
    fe->start = t0;
    fe->finish = t1;
    surfRunState(0);
    return fe;
}

RtStatus RiFaceLoopAddFaceEdge(RtFaceLoop **loopAddress, RtFaceEdge *fe) {
    if (!loopAddress) return surfRunState(SURF_BAD);
    RtFaceLoop *loop = *loopAddress;
    // A null edge empties the loop but keeps it, along with its place in the record. Facets are
    // released first, while the edges are still there.
    if (!fe) {
        if (!loop) return surfRunState(SURF_BAD);
        RtSfFace *record = (RtSfFace *)loop->parent;
        if (record && record->primitive) surfReleaseFacets(record->primitive);
        surfDestroyLoopEdges(loop);
        return surfRunState(0);
    }
    // An edge belongs to one loop at a time, and pieces are made by the split, not added by hand;
    // both cases are refused and the edge is left as it was.
    if (fe->parent || !surfIsPrimSide(fe)) return surfRunState(SURF_BAD);
    if (!loop) {
        loop = surfLoopCreate(true);
        if (!loop) {
            // The edge was handed over to be taken, and a face edge of no
            // loop cannot be destroyed by its maker: it goes, curve and all.
            destroyPrimEdge(fe, nullptr);
            return surfRunState(SURF_NOMEM);
        }
        *loopAddress = loop;
    }
    // Keeps the ring rule the walks depend on: last->next is first. One edge points to itself;
    // adding B after A gives A to B to A, with last moved to B.
    if (!loop->first) {
        loop->first = loop->last = fe;
        fe->next = fe;
    } else {
        loop->last->next = fe;
        fe->next = loop->first;
        loop->last = fe;
    }
    fe->parent = loop;
    return surfRunState(0);
}

RtStatus RiFaceLoopDestroy(RtFaceLoop *loop) {
    if (!loop) return surfRunState(SURF_BAD);
    RtStatus st = 0;
    auto *record = (RtSfFace *)loop->parent;
    // The facets go before the topology they were made from. A failure here does not stop the
    // destruction; its status is passed on at the end.
    if (record && record->primitive) st = surfReleaseFacets(record->primitive);
    destroyLoop(loop);
    return surfRunState(st);
}

RtStatus RiPrimitiveAddFaceLoop(RtPrim *prim, RtFaceLoop *loop) {
    if (!surfIsSurface(prim)) return surfRunState(SURF_BAD);
    RtSfFace *record = surfRecordOf(prim);
    if (!loop) {
        RtStatus st = surfReleaseFacets(prim);
        if (record) {
            // The slot is emptied before the release, so the primitive does not hold a record that
            // may be freed on the next lines.
            surfSetPtr(prim, RI_SURF_PROP_FACE_LOOP, nullptr);
            // A shared record outlives this call and must not keep pointing to the primitive that
            // left it. The next primitive to pass through prepare takes the empty place.
            if (record->primitive == prim && record->refCount > 1) record->primitive = nullptr;
            surfRecordRelease(record);
        }
        return surfRunState(st);
    }
    // A loop that already has a record, or a model loop, is refused: being in two lists would let
    // it be destroyed twice.
    if (loop->parent || !surfIsPrimSide(loop)) return surfRunState(SURF_BAD);
    RtStatus st = 0;
    if (record) {
        st = surfReleaseFacets(prim);
        // A grid built before this loop came is rebuilt on the next update,
        // so that every loop is spread over it.
        if (record->grid) surfGridClear(record);
    } else {
        RtSurfaceEvaluator *e = RiSurfaceEvaluatorCreate();
        record = e ? surfFaceCreate(true) : nullptr;
        if (!record) {
            if (e) e->methods->destroy(e);
            return surfRunState(SURF_NOMEM);
        }
        record->evaluator = e;
        // The record is not yet reachable from the primitive when this fails, so both parts are
        // destroyed by hand.
        if (RtStatus set = surfSetPtr(prim, RI_SURF_PROP_FACE_LOOP, record)) {
            e->methods->destroy(e);
            entityDestroy(record);
            return surfRunState(set);
        }
        record->primitive = prim;
    }
    // Loops go in at the head: adding A and then B leaves the list as B, A.
    loop->next = record->loops;
    record->loops = loop;
    loop->parent = record;
    // Blocks of surface properties when the primitive has any.
    if (RiPrimitiveGetSurfContents(prim)) {
        RiSurfObjCreate(prim, loop, &loop->props, RI_SURF_KIND_FACE_LOOP, nullptr);
        RtFaceEdge *fe = loop->first;
        if (fe) do {
                RiSurfObjCreate(prim, fe, &fe->props, RI_SURF_KIND_FACE_EDGE, nullptr);
                fe = fe->next;
            } while (fe && fe != loop->first);
    }
    return surfRunState(st);
}

// Puts a's edges ahead of b's and answers b, the loop that survives. If either loop was attached
// to a record, a is destroyed and the caller must drop its pointer; if neither was, a remains the
// caller's, empty. With one argument null the other is answered unchanged.
RtFaceLoop *RiFaceLoopConcatenate(RtFaceLoop *a, RtFaceLoop *b) {
    if (!b) {
        surfRunState(0);
        return a;
    }
    if (!a) {
        surfRunState(0);
        return b;
    }
    auto *ra = (RtSfFace *)a->parent, *rb = (RtSfFace *)b->parent;
    // Loops of two different records cannot be joined; null is answered and neither is changed.
    if (ra && rb && ra != rb) {
        surfRunState(SURF_BAD);
        return nullptr;
    }
    if (rb && rb->primitive) surfReleaseFacets(rb->primitive);
    else if (ra) {
        if (ra->primitive) surfReleaseFacets(ra->primitive);
        b->parent = ra;
        b->next = ra->loops;
        ra->loops = b;
    }
    if (a->first) {
        RtFaceEdge *fe = a->first;
        do {
            fe->parent = b;
            fe = fe->next;
        } while (fe && fe != a->first);
        if (b->first) {
            // Splices two rings into one. With a holding A1, A2 and b holding B1, B2, the links
            // become A1, A2, B1, B2 and back to A1; b->first moves to A1 and b->last stays at B2.
            a->last->next = b->first;
            b->last->next = a->first;
            b->first = a->first;
        } else {
            b->first = a->first;
            b->last = a->last;
        }
    }
    a->first = a->last = nullptr;
    if (ra || rb) {
        if (a->parent) unlinkLoop(a);
        // Works after the unlinking because unlinkLoop leaves the parent in place.
        freeBlock(primOfLoop(a), &a->props, RI_SURF_KIND_FACE_LOOP);
        entityDestroy(a);
    }
    surfRunState(0);
    return b;
}

// ---- Topology data ----

RtStatus RiFaceEdgeSetTopologyData(RtFaceEdge *fe, RtNat32 flags, void *data) {
    if (!fe || !(flags & 0x3Fu)) return SURF_BAD;
    // Bit 0x4 stands for the face edge, 0x8 for its shared edge, 0x10 and 0x20 for the start and
    // end vertices. The vertex bits take effect together with 0x4. The data pointer is just
    // stored.
    if (flags & 0x4u) {
        fe->data = data;
        RtSfEdge *edge = fe->link ? fe->link->edge : nullptr;
        if (edge) {
            // The link's low bit tells whether the face edge runs along the shared edge. When it
            // is clear the ends swap, so 0x10 writes to edge->end and 0x20 to edge->start.
            const bool bit = fe->link->flags & 1u;
            if ((flags & 0x10u) && (bit ? edge->start : edge->end)) (bit ? edge->start : edge->end)->data = data;
            if ((flags & 0x20u) && (bit ? edge->end : edge->start)) (bit ? edge->end : edge->start)->data = data;
        }
    }
    if ((flags & 0x8u) && fe->link && fe->link->edge) fe->link->edge->data = data;
    return 0;
}

RtStatus RiFaceLoopSetTopologyData(RtFaceLoop *loop, RtNat32 flags, void *data) {
    if (!loop || !(flags & 0x3Fu)) return SURF_BAD;
    if (flags & 0x2u) loop->data = data;
    if (flags & 0x3Cu) {
        // The walk enters split edges, so the data lands on their pieces and not on the edge that
        // was cut; it is lost when surfGridClear drops the pieces. The test against last ends the
        // walk, as the ring itself has no end.
        RtFaceEdge *first = RiFaceLoopFirstFaceEdge(loop), *last = RiFaceLoopLastFaceEdge(loop);
        for (RtFaceEdge *fe = first; fe;) {
            RiFaceEdgeSetTopologyData(fe, flags, data);
            if (fe == last) break;
            fe = RiFaceEdgeNext(fe);
        }
    }
    return 0;
}

RtStatus RiPrimitiveSetTopologyData(RtPrim *prim, RtNat32 flags, void *data) {
    if (!surfIsSurface(prim) || !(flags & 0x3Fu)) return surfRunState(SURF_BAD);
    RtSfFace *record = surfRecordOf(prim);
    // A surface without a record has nothing to mark, and this counts as success.
    if (!record) return surfRunState(0);
    if (flags & 0x1u) record->data = data;
    if (flags & 0x3Eu)
        for (RtFaceLoop *l = record->loops; l; l = l->next) RiFaceLoopSetTopologyData(l, flags, data);
    return surfRunState(0);
}

// ---- Surface properties of face edges and loops ----

static RtStatus setSurfProperty(RtPrim *prim, void *entity, void **block, RtPropertyId id, const RtData *value) {
    if (!prim || !entity) return 0;
    // A primitive without surface contents is first given contents holding just this property,
    // since the block is laid out by them. Status 2 reports that this could not be done.
    if (!RiPrimitiveGetSurfContents(prim)) {
        RtSurfContents *c = RiSurfContentsMatch(1, &id);
        if (!c || RiPrimitiveSetSurfContents(prim, c) != 0) return 2;
    }
    return RiSurfObjSetEntityProperty(prim, entity, block, id, value);
}

RtStatus RiFaceEdgeSetSurfProperty(RtPrim *prim, RtFaceEdge *fe, RtPropertyId id, const RtData *value) {
    return setSurfProperty(prim, fe, fe ? &fe->props : nullptr, id, value);
}

RtStatus RiFaceLoopSetSurfProperty(RtPrim *prim, RtFaceLoop *loop, RtPropertyId id, const RtData *value) {
    return setSurfProperty(prim, loop, loop ? &loop->props : nullptr, id, value);
}

RtStatus RiFaceEdgeGetSurfProperty(RtPrim *prim, RtFaceEdge *fe, RtPropertyId id, RtData *out) {
    // Answers 0 without writing to out, so a caller that must tell this case apart has to
    // initialise out itself.
    if (!prim || !fe || !RiPrimitiveGetSurfContents(prim)) return 0;
    if (id == RI_FE_PROP_CURVE_SEGS && out) {
        // The segments the module holds for the edge (never a freed list).
        static thread_local RtCurveSegList *answer;
        // Segments are kept on the primitive-side edge, so a piece answers the list of the whole
        // edge it was cut from.
        RtFaceEdge *owner = isPiece(fe) ? (RtFaceEdge *)fe->owner : fe;
        answer = owner ? owner->segs : nullptr;
        *out = RtData{};
        out->type = RI_TYPE_GENERICPTR;
        // The caller gets the address of a per-thread slot that holds the list pointer. The next
        // such query on the same thread overwrites it, so the list pointer must be read out before
        // asking about another edge.
        out->u.ptr = &answer;
        return 0;
    }
    return RiSurfObjGetEntityProperty(prim, fe->props, id, out);
}

RtStatus RiFaceLoopGetSurfProperty(RtPrim *prim, RtFaceLoop *loop, RtPropertyId id, RtData *out) {
    if (!prim || !loop || !RiPrimitiveGetSurfContents(prim)) return 0;
    return RiSurfObjGetEntityProperty(prim, loop->props, id, out);
}

RtStatus RiFaceEdgeResetSurfProperty(RtPrim *prim, RtFaceEdge *fe, RtPropertyId id) {
    if (!prim) return 0;
    if (fe) return RiSurfObjResetSurfProperty(prim, fe->props, id);
    if (!surfIsSurface(prim)) return SURF_BAD;
    // A null edge means the edges of the whole primitive. The update comes first so that the
    // record exists and is bound; it may also create one for an untrimmed surface, whose loop list
    // is then empty.
    RtStatus st = RiPrimitiveUpdateSurface(prim);
    if (RI_STATUS_FAILED(st)) return st;
    RtSfFace *record = surfRecordOf(prim);
    for (RtFaceLoop *l = record ? record->loops : nullptr; l; l = l->next) {
        RtFaceEdge *e = l->first;
        if (e) do {
                // Statuses are or-ed together: one failure does not stop the rest, and the result
                // can mix the bits of several.
                st |= RiSurfObjResetSurfProperty(prim, e->props, id);
                e = e->next;
            } while (e && e != l->first);
    }
    return st;
}

RtStatus RiFaceLoopResetSurfProperty(RtPrim *prim, RtFaceLoop *loop, RtPropertyId id) {
    if (!prim) return 0;
    if (loop) return RiSurfObjResetSurfProperty(prim, loop->props, id);
    // As for face edges, a null loop resets the property on the primitive's whole loop list after
    // an update.
    if (!surfIsSurface(prim)) return SURF_BAD;
    RtStatus st = RiPrimitiveUpdateSurface(prim);
    if (RI_STATUS_FAILED(st)) return st;
    RtSfFace *record = surfRecordOf(prim);
    for (RtFaceLoop *l = record ? record->loops : nullptr; l; l = l->next)
        st |= RiSurfObjResetSurfProperty(prim, l->props, id);
    return st;
}

static RtStatus destroySurfProperties(RtPrim *prim, RtPropertyId id, RtNat32 kind) {
    if (!prim) return 0;
    // A nonzero id removes that one property; zero removes the properties of the given kind by
    // replacing the primitive's contents with a reduced set.
    if (id) return RiSurfObjDestroyEntityProperty(prim, id, 0);
    RtSurfContents *c = RiPrimitiveGetSurfContents(prim);
    if (!c) return 0;
    RtNat32 n = 0;
    const RtPropertyId *ids = nullptr;
    if (RiSurfPropertiesMatch(c, &n, &ids) != 0) return 2;
    // The kind sits above the low byte of an id, so 0x305 would be of kind 3. Distinct ids of one
    // kind differ just in that byte, hence 256 places are enough.
    RtPropertyId drop[256];
    RtNat32 k = 0;
    for (RtNat32 i = 0; i < n && k < 256; ++i)
        if ((ids[i] >> 8) == kind) drop[k++] = ids[i];
    if (!k) return 0;
    RtSurfContents *less = RiSurfContentsSubtract(c, k, drop);
    return less ? RiPrimitiveSetSurfContents(prim, less) : RI_ERR_NO_MEMORY;
}

RtStatus RiFaceEdgeDestroySurfProperty(RtPrim *prim, RtPropertyId id) {
    return destroySurfProperties(prim, id, RI_SURF_KIND_FACE_EDGE);
}

RtStatus RiFaceLoopDestroySurfProperty(RtPrim *prim, RtPropertyId id) {
    return destroySurfProperties(prim, id, RI_SURF_KIND_FACE_LOOP);
}

RtStatus RiFaceEdgeSurfDebug(RtPrim *, RtFaceEdge *) { return 0; }
RtStatus RiFaceLoopSurfDebug(RtPrim *, RtFaceLoop *) { return 0; }

// ---- The face record and its update ----

} // extern "C"

namespace {

// Steps 1 to 3 of the update: the record, its evaluator, bound to the class.
RtStatus prepare(RtPrim *prim, RtSfFace **out) {
    *out = nullptr;
    if (!surfCheckPrimitive(prim)) return SURF_BAD;
    RtSfFace *record = surfRecordOf(prim);
    // An untrimmed surface gets a record too, with no loops, because the record is what carries
    // the evaluator.
    if (!record) {
        RtSurfaceEvaluator *e = RiSurfaceEvaluatorCreate();
        record = e ? surfFaceCreate(true) : nullptr;
        if (!record) {
            if (e) e->methods->destroy(e);
            return SURF_NOMEM;
        }
        record->evaluator = e;
        if (RtStatus st = surfSetPtr(prim, RI_SURF_PROP_FACE_LOOP, record)) {
            e->methods->destroy(e);
            entityDestroy(record);
            return st;
        }
        record->primitive = prim;
    }
    if (!record->evaluator) return SURF_BAD;
    // A shared record may have lost its primitive when that one gave up its trimming; the present
    // one takes over.
    if (!record->primitive) record->primitive = prim;
    // Binding is repeated on each call, even when the evaluator is already prepared, so that it
    // follows the class and data of the primitive being asked about.
    if (!RiSurfaceEvaluatorBind(record->evaluator, surfClassOf(prim), prim, surfDataOf(prim))) return SURF_BAD;
    *out = record;
    return 0;
}

RtStatus buildGrid(RtPrim *prim, RtSfFace *record) {
    const double *ud = nullptr, *vd = nullptr;
    const RtNat32 nu = surfDiscOf(prim, false, &ud), nv = surfDiscOf(prim, true, &vd);
    // Without discontinuities the record keeps no grid and its edges stay whole.
    if (nu == 0 && nv == 0) return 0;
    double b[4];
    surfUvBoundOf(prim, b);
    // n cuts make n + 1 strips. One u value 0.5 on bounds 0 to 1 and no v value gives cu = 2 and
    // cv = 1: cells from 0 to 0.5 and from 0.5 to 1.
    const RtNat32 cu = nu + 1, cv = nv + 1;
    auto **grid = (RtSfFace **)RiAllocate(sizeof(RtSfFace *) * cu * cv);
    if (!grid) return SURF_NOMEM;
    // The failure path below tells made cells from unmade ones by null entries.
    std::memset(grid, 0, sizeof(RtSfFace *) * cu * cv);
    // Border i of the strips: with n = 1, index 0 gives lo, 1 gives d[0] and 2 gives hi. Cell i
    // lies between borders i and i + 1. The test i > n also covers a direction without cuts, where
    // d is not read.
    auto at = [](const double *d, RtNat32 n, double lo, double hi, RtNat32 i) {
        return i == 0 ? lo : i > n ? hi : d[i - 1];
    };
    for (RtNat32 j = 0; j < cv; ++j)
        for (RtNat32 i = 0; i < cu; ++i) {
            RtSurfaceEvaluator *d =
                RiDiscSurfaceCreate(record->evaluator, b, at(ud, nu, b[0], b[1], i), at(ud, nu, b[0], b[1], i + 1),
                                    at(vd, nv, b[2], b[3], j), at(vd, nv, b[2], b[3], j + 1), nu > 0, nv > 0);
            RtSfFace *f = d ? surfFaceCreate(false) : nullptr;
            if (!f) {
                // The disc surface of the failing cell is not in the grid yet, so it is destroyed
                // separately before the finished cells.
                if (d) d->methods->destroy(d);
                for (RtNat32 k = 0; k < cu * cv; ++k)
                    if (grid[k]) {
                        grid[k]->evaluator->methods->destroy(grid[k]->evaluator);
                        entityDestroy(grid[k]);
                    }
                RiDeallocate(grid);
                return SURF_NOMEM;
            }
            f->evaluator = d;
            // Cells are stored row by row with u running fastest: cell (i, j) is at j * cu + i.
            grid[j * cu + i] = f;
        }
    // Attached once complete, so a failed build leaves the record without a partial grid. The
    // trimming is split afterwards, as the split is handed the record and needs its cells.
    record->grid = grid;
    record->gridU = (RtNat16)cu;
    record->gridV = (RtNat16)cv;
    if (record->loops) RiPrimitiveSplitTrimming(prim, record, nu, ud, nv, vd);
    return 0;
}

} // namespace

extern "C" {

RtStatus RiPrimitiveUpdateSurface(RtPrim *prim) {
    RtSfFace *record = nullptr;
    if (RtStatus st = prepare(prim, &record)) return surfRunState(st);
    RtSurfaceEvaluator *e = record->evaluator;
    // The flag makes repeated updates cheap. surfGridClear takes it away when the grid has to be
    // built again.
    if (e->flags & RI_EVAL_PREPARED) return surfRunState(0);
    for (RtFaceLoop *l = record->loops; l; l = l->next) {
        RtFaceEdge *fe = l->first;
        if (fe) do {
                // Curves of this type refer to the surface they lie on, so they are pointed to the
                // record's evaluator before buildGrid hands their loops to the split.
                if (fe->curve && fe->curve->methods->typeId(fe->curve) == 0xE0002u)
                    ((RtSurfaceCurve *)fe->curve)->surface = e;
                fe = fe->next;
            } while (fe && fe != l->first);
    }
    if (RtStatus st = buildGrid(prim, record)) return surfRunState(st);
    // Set after the grid is built, so that an update that failed is tried again in full next time.
    e->flags |= RI_EVAL_PREPARED;
    return surfRunState(0);
}

// Binds the evaluator but builds no grid and leaves the run-state word alone on failure. The
// record keeps ownership: surfRecordRelease destroys the evaluator, so the caller must not.
RtSurfaceEvaluator *RiPrimitiveGetSurface(RtPrim *prim) {
    RtSfFace *record = nullptr;
    if (prepare(prim, &record) != 0) return nullptr;
    return record->evaluator;
}

} // extern "C"
