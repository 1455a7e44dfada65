// builder.cpp - the incremental polygonal builder: one primitive assembled
// call by call from vertices (new or by caller key) that become general
// polygons with holes, one polygon, triangle strips, quad strips or
// independent triangles. One build at a time per kernel; its state lives in
// the polygons module's record.
#include "quarn/risystem.h"
#include "ripoly/polymod.h"

namespace {

// The two refusals answer a call made at the wrong moment or for the wrong kind. They leave the
// error count alone, so the build can go on; a raised count is what poisons it.
constexpr RtStatus REFUSED = 0x20000000u;
constexpr RtStatus REFUSED_LOOP = 0x20000010u;
constexpr RtStatus FAILED = RI_ERR_FAILURE; // 0x40000002
constexpr RtStatus NO_MEMORY = RI_ERR_ALLOC; // 0x40000006

// In lenient mode a degenerate loop or face does not raise the error count. Failing to create a
// vertex, reference, polygon or loop raises it in either mode.
bool lenient() {
    PolyState *s = polyState();
    return s && (s->errorFlags & RI_POLYGONS_LENIENT);
}
RtNat32 checks() {
    PolyState *s = polyState();
    return s ? s->checkFlags : 0;
}

// The offsets belong to the primitive's present contents, so this must run after each change of
// them; a stale offset would touch the wrong property. Their users take a negative offset as a
// property the contents lack.
void offsets(PolyBuilder *b) {
    RtContents *c = b->prim ? RiPrimitiveGetContents(b->prim) : nullptr;
    b->oPolys = RiContentsFindOffset(c, RI_PROP_POLYS);
    b->oVerts = RiContentsFindOffset(c, RI_PROP_VERTS);
    b->oPolyNext = RiContentsFindOffset(c, RI_POLY_NEXT);
    b->oVrefs = RiContentsFindOffset(c, RI_POLY_VREFS);
    b->oPlane = RiContentsFindOffset(c, RI_POLY_PLANE);
    b->oVertNext = RiContentsFindOffset(c, RI_VERT_NEXT);
    b->oWorld = RiContentsFindOffset(c, RI_VERT_WORLD);
    b->oNormal = RiContentsFindOffset(c, RI_VERT_NORMAL);
}

// Sets the primitive's contents to its contents united with ids; the
// offsets are read again. Union failure: 0x40000002.
RtStatus extendContents(PolyBuilder *b, RtNat32 count, const RtPropertyId *ids) {
    RtContents *c = RiContentsUnion(RiPrimitiveGetContents(b->prim), count, ids);
    if (!c) return FAILED;
    RtStatus st = RiPrimitiveSetContents(b->prim, c);
    offsets(b);
    return st;
}

// The ring and its count must change together, because the tests for fewer than three references
// trust the count.
void destroyPending(PolyBuilder *b) {
    if (b->pending) RiVertexReferenceDestroy(nullptr, b->pending, 0);
    b->pending = nullptr;
    b->pendingCount = 0;
}

void discardLoops(PolyBuilder *b) {
    polyLoopRingFree(b->loops, true);
    b->loops = nullptr;
}

// Whether every reference of a ring lies at exactly the same position.
bool allAtOnePosition(PolyBuilder *b, RtGeomReference *ring) {
    // The comparison below is exact, with no tolerance. A ring of one counts as lying at one
    // position, as there is nothing to compare. Contents without a world position give false, so
    // the check is passed.
    if (!ring || b->oWorld < 0) return false;
    double p[3];
    polyWorld(ring->entity, b->oWorld, p);
    for (RtGeomReference *r = ring->next; r != ring; r = r->next) {
        double q[3];
        polyWorld(r->entity, b->oWorld, q);
        if (p[0] != q[0] || p[1] != q[1] || p[2] != q[2]) return false;
    }
    return true;
}

// The gate every operation but the beginning passes.
RtStatus gate(PolyBuilder *b) {
    // One error fails the rest of the build: each further call only raises the count, from 1 to 2
    // and so on, until RiPrimitiveEndPolygonal clears it or a new beginning discards the build. A
    // call with no build begun sets the count as well, so those after it fail the same way.
    if (b->errors) {
        ++b->errors;
        return FAILED;
    }
    if (b->state == 0) {
        b->errors = 1;
        return FAILED;
    }
    return 0;
}

PolyBuilder *builder() {
    PolyState *s = polyState();
    return s ? &s->builder : nullptr;
}

// Links a kept polygon: the first one heads the ring, later ones follow it.
void linkPolygon(PolyBuilder *b, void *poly, bool setPolysToNewest) {
    if (!b->firstPoly) {
        b->firstPoly = poly;
        if (b->oPolyNext >= 0) polyStorePtr(poly, b->oPolyNext, poly);
        polySetPrimPtr(b->prim, RI_PROP_POLYS, poly);
        return;
    }
    // The new polygon goes in right after the first. With P1 linked, P2 gives P1, P2, and P3 then
    // gives P1, P3, P2 and back to P1. Pointing RI_PROP_POLYS at the newest makes a walk start
    // there: P3, P2, P1.
    if (b->oPolyNext >= 0) {
        polyStorePtr(poly, b->oPolyNext, polyLoadPtr(b->firstPoly, b->oPolyNext));
        polyStorePtr(b->firstPoly, b->oPolyNext, poly);
    }
    if (setPolysToNewest) polySetPrimPtr(b->prim, RI_PROP_POLYS, poly);
}

// Kinds 2 to 4: one triangle or quad from the given vertices.
RtStatus makeFace(PolyBuilder *b, void *const *verts, RtNat32 n) {
    RtGeomReference *ring = nullptr, *first = nullptr;
    for (RtNat32 i = 0; i < n; ++i) {
        RtGeomReference *r = RiVertexReferenceCreate(verts[i]);
        if (!r) {
            // Frees the references made for this face so far; at the first vertex there are none.
            if (ring) RiVertexReferenceDestroy(nullptr, ring, 0);
            ++b->errors;
            return NO_MEMORY;
        }
        if (!first) first = r;
        ring = RiVertexReferenceAppend(ring, r);
    }
    if ((checks() & RI_POLYGONS_CHECK_POLYGONS) && allAtOnePosition(b, ring)) {
        // The face is dropped and FAILED returned in both modes, but a lenient build can go on
        // with its next vertex.
        RiVertexReferenceDestroy(nullptr, ring, 0);
        if (!lenient()) ++b->errors;
        return FAILED;
    }
    void *poly = RiPolygonCreate(b->prim);
    if (!poly) {
        RiVertexReferenceDestroy(nullptr, ring, 0);
        ++b->errors;
        return NO_MEMORY;
    }
    // The polygon is entered at the first vertex given. Contents without a reference property have
    // nowhere to keep the ring, so it is freed.
    if (b->oVrefs >= 0) polyStorePtr(poly, b->oVrefs, first);
    else RiVertexReferenceDestroy(nullptr, ring, 0);
    // Done before linking, so a polygon that fails here is not in the primitive's ring when it is
    // destroyed.
    const RtStatus st = RiPolygonResetProperty(b->prim, poly, RI_POLY_PLANE);
    if (st) {
        RiPolygonDestroy(b->prim, poly);
        if (!lenient()) ++b->errors;
        return st;
    }
    linkPolygon(b, poly, false);
    return 0;
}

// The vertex step of the build's kind.
RtStatus feed(PolyBuilder *b, void *v) {
    switch (b->kind) {
    case RI_POLYGONAL_MESH:
    case RI_POLYGONAL_POLYGON: {
        RtGeomReference *r = RiVertexReferenceCreate(v);
        if (!r) {
            ++b->errors;
            return NO_MEMORY;
        }
        // The append returns the last reference, so pending names the newest and pending->next the
        // first, which is what the loop steps hand to polyLoopTake.
        b->pending = RiVertexReferenceAppend(b->pending, r);
        ++b->pendingCount;
        return 0;
    }
    case RI_POLYGONAL_TRIANGLE_STRIP: {
        if (b->slotCount < 2) {
            b->slots[b->slotCount++] = v;
            return 0;
        }
        // Replacing the two slots in turn keeps all faces turning the same way. For v0 to v4 the
        // faces are v0 v1 v2, then v2 v1 v3, then v2 v3 v4: v2 goes into slot 0 and v3 into slot
        // 1.
        void *tri[3] = {b->slots[0], b->slots[1], v};
        const RtStatus st = makeFace(b, tri, 3);
        // The slots move on even when the face failed, so the next one still gets the right
        // neighbours.
        b->slots[b->parity ? 1 : 0] = v;
        b->parity ^= 1u;
        return st;
    }
    case RI_POLYGONAL_QUAD_STRIP: {
        if (b->slotCount < 3) {
            b->slots[b->slotCount++] = v;
            return 0;
        }
        void *a = b->slots[0], *bb = b->slots[1], *c = b->slots[2];
        // The vertices run to and fro along the strip. For v0 to v7 the quads are v0 v1 v2 v3,
        // then v3 v2 v5 v4, then v4 v5 v6 v7. Neighbours pass their shared edge in opposite
        // directions, v2 to v3 and then v3 to v2, so they turn the same way.
        void *quad[4] = {a, bb, b->parity ? v : c, b->parity ? c : v};
        const RtStatus st = makeFace(b, quad, 4);
        if (b->parity == 0) b->slots[0] = v, b->slots[1] = c;
        else b->slots[0] = c, b->slots[1] = v;
        // The shared edge stays in slots 0 and 1, so after the first quad's four vertices each
        // further quad takes two.
        b->slotCount = 2;
        b->parity ^= 1u;
        return st;
    }
    default: { // independent triangles
        if (b->slotCount < 2) {
            b->slots[b->slotCount++] = v;
            return 0;
        }
        void *tri[3] = {b->slots[0], b->slots[1], v};
        // Cleared before the face is made, so a triangle that fails does not shift the grouping of
        // those after it.
        b->slotCount = 0;
        return makeFace(b, tri, 3);
    }
    }
}

// After a vertex was fed: a polygon's loop, or a hole loop when loops exist.
void fedState(PolyBuilder *b) {
    // State 1 is between polygons, 2 an open polygon and 3 a hole loop. Both tests can apply in
    // one call, so a vertex fed in state 1 while loops exist leads straight to 3.
    if (b->state == 1) b->state = 2;
    if (b->state == 2 && b->loops) b->state = 3;
}

// The loop step: the pending references become one more loop of the polygon.
RtStatus loopStep(PolyBuilder *b) {
    // The count is tested first, so an empty pending ring is turned away before pending->next is
    // read below.
    const bool degenerate = b->pendingCount < 3 ||
                            ((checks() & RI_POLYGONS_CHECK_LOOPS) && allAtOnePosition(b, b->pending));
    if (degenerate) {
        if (!lenient()) ++b->errors;
        destroyPending(b);
        return FAILED;
    }
    RtPolygonLoop *loop = polyLoopTake(b->prim, b->pending->next);
    if (!loop) {
        ++b->errors;
        return NO_MEMORY;
    }
    if (RiPolygonLoopAnalyse(loop, b->oWorld, b->normal) != 0) {
        // Only the loop record is given back; the references are still held by pending, and
        // destroyPending frees them.
        polyLoopGive(loop);
        if (!lenient()) ++b->errors;
        destroyPending(b);
        return FAILED;
    }
    if (!b->loops) b->loops = loop;
    else {
        // Inserted after the first loop, so b->loops stays on the one closed first, the polygon's
        // own, however many holes follow.
        loop->next = b->loops->next;
        b->loops->next = loop;
    }
    // The references now belong to the loop, so pending is forgotten and not destroyed.
    b->pending = nullptr;
    b->pendingCount = 0;
    b->state = 2;
    return 0;
}

// Finishes a close: at the end of a build with merged holes the primitive
// gains its edges.
RtStatus finish(PolyBuilder *b, bool atEnd) {
    // holesMerged stays set from the first merge until the next beginning, so one polygon with
    // holes anywhere in a mesh is enough.
    if (atEnd && b->holesMerged) {
        const RtPropertyId edges = RI_PROP_EDGES;
        if (extendContents(b, 1, &edges) == 0) RiPrimitiveResetProperty(b->prim, RI_PROP_EDGES);
    }
    b->state = 1;
    destroyPending(b);
    discardLoops(b);
    return 0;
}

// The close of a polygon.
RtStatus closePolygon(PolyBuilder *b, bool linking, bool atEnd) {
    // A lone polygon needs three references. A mesh that already has a loop or a polygon is let
    // through with fewer, because at the end of a build its last polygon may be closed already,
    // with nothing pending.
    if (b->pendingCount < 3 && (!linking || (!b->loops && !b->firstPoly))) {
        ++b->errors;
        destroyPending(b);
        discardLoops(b);
        b->state = 1;
        return FAILED;
    }
    if (!b->pending && !b->loops) return finish(b, atEnd);
    // With loops present the pending ring is a hole and falls under the loop check; otherwise it
    // is the polygon itself.
    const RtNat32 bit = b->loops ? RI_POLYGONS_CHECK_LOOPS : RI_POLYGONS_CHECK_POLYGONS;
    if ((checks() & bit) && b->pending && allAtOnePosition(b, b->pending)) {
        if (!lenient()) {
            ++b->errors;
            destroyPending(b);
            discardLoops(b);
            b->state = 1;
            return FAILED;
        }
        // Lenient mode drops only the pending ring. The polygon is still built from the loops it
        // has; without them there is nothing to build.
        destroyPending(b);
        if (!b->loops) return finish(b, atEnd);
    }
    void *poly = RiPolygonCreate(b->prim);
    if (!poly) {
        ++b->errors;
        return NO_MEMORY;
    }
    // Steps that may fail the polygon; such a failure poisons the build, or
    // in lenient mode drops the polygon with its references and loops.
    auto failPolygon = [&]() -> RtStatus {
        RiPolygonDestroy(b->prim, poly);
        destroyPending(b);
        discardLoops(b);
        b->state = 1;
        if (!lenient()) {
            ++b->errors;
            return FAILED;
        }
        // Leaving through finish means a primitive with merged holes still gains its edges when
        // its last polygon was dropped.
        return finish(b, atEnd);
    };
    RtGeomReference *entry = nullptr;
    if (!b->loops) {
        entry = b->pending; // entered at the last reference fed
        // The ring now belongs to the polygon being made. Left in pending, it would be freed by
        // finish while the polygon refers to it.
        b->pending = nullptr;
        b->pendingCount = 0;
    } else {
        if (b->pending) {
            if (b->pendingCount < 3) return failPolygon();
            RtPolygonLoop *loop = polyLoopTake(b->prim, b->pending->next);
            if (!loop) {
                RiPolygonDestroy(b->prim, poly);
                ++b->errors;
                return NO_MEMORY;
            }
            if (RiPolygonLoopAnalyse(loop, b->oWorld, b->normal) != 0) {
                polyLoopGive(loop);
                return failPolygon();
            }
            // Joins the ring behind the first loop, as in loopStep, and takes over the pending
            // references.
            loop->next = b->loops->next;
            b->loops->next = loop;
            b->pending = nullptr;
            b->pendingCount = 0;
        }
        // More than one loop means holes, which are merged into a single ring of references. A
        // lone loop just hands over its own references, and its record is given back.
        if (b->loops->next != b->loops) {
            b->holesMerged = true;
            RtPolygonLoop *loops = b->loops;
            b->loops = nullptr; // merging frees the records (and on failure the rings)
            const RtStatus st = RiPolygonLoopsMerge(loops, b->oWorld, &entry);
            if (st) return failPolygon();
        } else {
            entry = b->loops->start;
            polyLoopGive(b->loops);
            b->loops = nullptr;
        }
    }
    if (b->oVrefs >= 0) polyStorePtr(poly, b->oVrefs, entry);
    else RiVertexReferenceDestroy(nullptr, entry, 0);
    if (RiPolygonResetProperty(b->prim, poly, RI_POLY_PLANE) != 0) return failPolygon();
    if (linking) linkPolygon(b, poly, true);
    else {
        // A lone polygon is linked to itself as a ring of one.
        if (b->oPolyNext >= 0) polyStorePtr(poly, b->oPolyNext, poly);
        if (!b->firstPoly) b->firstPoly = poly;
        polySetPrimPtr(b->prim, RI_PROP_POLYS, poly);
    }
    return finish(b, atEnd);
}

RtStatus endLoop(PolyBuilder *b) {
    switch (b->kind) {
    case RI_POLYGONAL_MESH: return loopStep(b);
    case RI_POLYGONAL_POLYGON:
        // A single polygon has no separate loops, so ending one is an error and its vertices are
        // dropped. Strips and triangles keep nothing pending, so for them a refusal is enough.
        if (!lenient()) ++b->errors;
        destroyPending(b);
        return FAILED;
    default: return REFUSED_LOOP;
    }
}

RtStatus endPolygon(PolyBuilder *b) {
    RtStatus st = 0;
    // Turning the pending ring into a loop first means that closePolygon finds the outline and the
    // holes together in b->loops, with nothing left pending.
    if (b->pending) st |= endLoop(b);
    if (!b->errors) st |= closePolygon(b, true, false);
    // The normal is shared by the loops of one polygon and must not carry over into the analysis
    // of the next.
    for (double &x : b->normal) x = 0;
    b->state = 1;
    return st;
}

} // namespace

RtStatus polyBuilderDiscard(PolyBuilder *b) {
    // Everything the builder owns has to be released before the memset, which wipes the pointers
    // to it.
    destroyPending(b);
    discardLoops(b);
    if (b->prim) RiPrimitiveDestroy(b->prim);
    if (b->props) RiDeallocate(b->props);
    // The key table is carried across the clearing, so the next beginning resets the same table.
    RtHashTable *keys = b->keys;
    std::memset((void *)b, 0, sizeof *b);
    b->keys = keys;
    // The cleared value 0 would pass the tests for offsets of 0 or more, so an absent property has
    // to be -1.
    b->oPolys = b->oVerts = b->oPolyNext = b->oVrefs = b->oPlane = b->oVertNext = b->oWorld = b->oNormal = -1;
    return 0;
}

extern "C" {

RtStatus RiPrimitiveBeginPolygonal(RtNat32 kind) {
    PolyState *s = polyState();
    if (!s) return RI_NOT_STARTED;
    PolyBuilder *b = &s->builder;
    // An unfinished build is thrown away, its primitive included, before the kind is checked.
    // After a bad kind there is thus no build, and the calls that follow fail at the gate.
    polyBuilderDiscard(b);
    // Keys hold for one build only; an old key must not find a vertex of an earlier primitive.
    if (b->keys) RiHashTableReset(&b->keys, 1999);
    if (kind > 4) return 0x40000012u;
    const bool polygon = kind == RI_POLYGONAL_POLYGON;
    RtContents *c = RiPolygonsGetBuildContents(1, polygon ? 0 : 1, 0, nullptr);
    b->prim = c ? RiPrimitiveCreate(c, polygon ? RI_PRIM_POLYGON : RI_PRIM_MESH) : nullptr;
    if (!b->prim) return NO_MEMORY;
    b->kind = kind;
    b->state = 1;
    offsets(b);
    return 0;
}

RtStatus RiPolygonalSetProperties(RtNat32 count, const RtPropertyId *ids) {
    PolyBuilder *b = builder();
    if (!b) return RI_NOT_STARTED;
    if (RtStatus st = gate(b)) return st;
    // Properties can be declared once, before the first vertex or polygon. A later call is refused
    // without harm to the build.
    if (b->adding || b->state != 1 || b->firstPoly || b->firstVert || b->props || !b->prim) return REFUSED;
    if (count == 0 || !ids) return FAILED;
    // An id passes only if its bits under 0x700 read 0x400: 0x412 is accepted and 0x512 is not.
    // One bad id refuses the whole list before anything has changed.
    for (RtNat32 i = 0; i < count; ++i)
        if ((ids[i] & 0x700u) != 0x400u) return FAILED;
    // The ids are copied because RiPolygonalAddVertexData checks against them long after this
    // call; polyBuilderDiscard frees the copy.
    auto *list = (RtPropertyId *)RiAllocate(count * sizeof(RtPropertyId));
    if (!list) return NO_MEMORY;
    std::memcpy(list, ids, count * sizeof(RtPropertyId));
    RtContents *c = RiContentsUnion(RiPrimitiveGetContents(b->prim), count, ids);
    if (!c) {
        RiDeallocate(list);
        return NO_MEMORY;
    }
    const RtStatus st = RiPrimitiveSetContents(b->prim, c);
    offsets(b);
    if (st) {
        RiDeallocate(list);
        ++b->errors;
        return st;
    }
    b->props = list;
    b->nprops = count;
    return 0;
}

RtStatus RiPolygonalBeginAddVertices(void) {
    PolyBuilder *b = builder();
    if (!b) return RI_NOT_STARTED;
    if (RtStatus st = gate(b)) return st;
    if (b->adding) return REFUSED;
    // While this is set, new vertices are made and keyed but not fed to a face.
    // RiPolygonalAddVertexRef can use them once the adding has ended.
    b->adding = true;
    return 0;
}

RtStatus RiPolygonalEndAddVertices(void) {
    PolyBuilder *b = builder();
    if (!b) return RI_NOT_STARTED;
    if (RtStatus st = gate(b)) return st;
    if (!b->adding) return REFUSED;
    b->adding = false;
    return 0;
}

RtStatus RiPolygonalAddNewVertex(void *key, const RtDouble *position, const RtDouble *normal) {
    PolyBuilder *b = builder();
    if (!b) return RI_NOT_STARTED;
    if (RtStatus st = gate(b)) return st;
    if (!position) return FAILED; // no position: nothing made, the build goes on
    // The first vertex decides for the whole build. With a normal the state becomes 1, and later
    // vertices without one get (0, 0, 1). Without a normal it becomes 2, and normals given later
    // are ignored.
    if (b->normals == 0) {
        if (normal) {
            const RtPropertyId id = RI_VERT_NORMAL;
            RtContents *c = RiContentsUnion(RiPrimitiveGetContents(b->prim), 1, &id);
            if (!c) {
                ++b->errors;
                return FAILED;
            }
            const RtStatus st = RiPrimitiveSetContents(b->prim, c);
            offsets(b);
            if (st) {
                ++b->errors;
                return st;
            }
            b->normals = 1;
        } else {
            b->normals = 2;
        }
    }
    void *v = RiVertexCreate(b->prim);
    if (!v) {
        ++b->errors;
        return NO_MEMORY;
    }
    RtData d{};
    d.type = RI_TYPE_GENERICPTR;
    d.u.ptr = (void *)position;
    RiVertexSetProperty(b->prim, v, RI_VERT_WORLD, &d);
    if (b->normals == 1) {
        static const double up[3] = {0, 0, 1};
        d.u.ptr = (void *)(normal ? normal : up);
        RiVertexSetProperty(b->prim, v, RI_VERT_NORMAL, &d);
    }
    RtStatus st = 0;
    if (key) {
        // The key is stored before the vertex is linked, so on failure the vertex can be destroyed
        // without repairing the ring.
        st = RiHashTableStoreRecord(b->keys, (uintptr_t)key, v);
        if (st) {
            RiVertexDestroy(b->prim, v);
            ++b->errors;
            return st;
        }
    }
    if (!b->firstVert) {
        b->firstVert = v;
        polySetPrimPtr(b->prim, RI_PROP_VERTS, v);
    } else if (b->oVertNext >= 0) {
        polyStorePtr(b->lastVert, b->oVertNext, v);
    }
    // The ring is closed again after each vertex. With v1 and v2 linked, v2 points to v1; adding
    // v3 turns v2 to v3 and lets v3 point to v1.
    if (b->oVertNext >= 0) polyStorePtr(v, b->oVertNext, b->firstVert);
    b->lastVert = v;
    // In adding mode the vertex stops here and leaves the state, the pending references and the
    // slots alone.
    if (b->adding) return st;
    fedState(b);
    return st | feed(b, v);
}

RtStatus RiPolygonalAddVertexRef(void *key) {
    PolyBuilder *b = builder();
    if (!b) return RI_NOT_STARTED;
    if (RtStatus st = gate(b)) return st;
    if (b->adding) return REFUSED;
    // A null or unknown key fails this call only; the error count stays as it is and the build can
    // go on.
    void *v = key ? RiHashTableExtractRecord(b->keys, (uintptr_t)key) : nullptr;
    if (!v) return FAILED;
    fedState(b);
    return feed(b, v);
}

RtStatus RiPolygonalAddVertexData(void *key, RtPropertyId id, const RtData *value) {
    PolyBuilder *b = builder();
    if (!b) return RI_NOT_STARTED;
    if (RtStatus st = gate(b)) return st;
    bool declared = false;
    // Only ids declared through RiPolygonalSetProperties are accepted; with none declared, each id
    // is refused.
    for (RtNat32 i = 0; i < b->nprops; ++i) declared |= b->props[i] == id;
    if (!declared || !value) return FAILED;
    // A null key means the vertex made last, and fails while there is none.
    void *v = key ? RiHashTableExtractRecord(b->keys, (uintptr_t)key) : b->lastVert;
    if (!v) return FAILED;
    return RiVertexSetProperty(b->prim, v, id, value);
}

RtStatus RiPolygonalBeginPolygon(void) {
    PolyBuilder *b = builder();
    if (!b) return RI_NOT_STARTED;
    if (RtStatus st = gate(b)) return st;
    if (b->adding || b->kind != RI_POLYGONAL_MESH) return REFUSED;
    RtStatus st = 0;
    // Vertices still pending mean the polygon before was left open, so it is closed first.
    if (b->pending) st = endPolygon(b);
    b->state = 2;
    return st;
}

RtStatus RiPolygonalEndPolygon(void) {
    PolyBuilder *b = builder();
    if (!b) return RI_NOT_STARTED;
    if (RtStatus st = gate(b)) return st;
    if (b->adding || b->kind != RI_POLYGONAL_MESH) return REFUSED;
    return endPolygon(b);
}

RtStatus RiPolygonalBeginLoop(void) {
    PolyBuilder *b = builder();
    if (!b) return RI_NOT_STARTED;
    if (RtStatus st = gate(b)) return st;
    if (b->adding) return REFUSED;
    if (b->kind != RI_POLYGONAL_MESH) return endLoop(b);
    // This call ends the outline by itself: after A, B, C, D it makes those four a loop, and the
    // vertices that follow form a hole. If no loop exists after this step, the build is poisoned
    // even in lenient mode.
    const RtStatus st = b->pending ? loopStep(b) : 0;
    if (b->loops && !b->errors) {
        b->state = 3;
        return st;
    }
    if (!b->errors) ++b->errors;
    destroyPending(b);
    return FAILED;
}

RtStatus RiPolygonalEndLoop(void) {
    PolyBuilder *b = builder();
    if (!b) return RI_NOT_STARTED;
    if (RtStatus st = gate(b)) return st;
    if (b->adding) return REFUSED;
    // In states 1 and 2 no hole is open. The outline is closed by RiPolygonalBeginLoop or by the
    // end of the polygon, not here.
    if (b->kind == RI_POLYGONAL_MESH && (b->state == 1 || b->state == 2)) return REFUSED;
    return endLoop(b);
}

RtPrim *RiPrimitiveEndPolygonal(void) {
    PolyBuilder *b = builder();
    if (!b) return nullptr;
    b->adding = false;
    if (b->errors) {
        // Clears the poison but leaves the half-built primitive in the builder, where the next
        // beginning destroys it.
        b->errors = 0;
        b->state = 0;
        return nullptr;
    }
    if (b->state == 0) {
        // An end without a beginning is itself an error; a second such call takes the branch above
        // and clears the count again.
        b->errors = 1;
        return nullptr;
    }
    bool keep;
    if (b->kind == RI_POLYGONAL_MESH || b->kind == RI_POLYGONAL_POLYGON) {
        // A single polygon is built only here, from its pending references, while a mesh closes
        // what is still open.
        const RtStatus st = closePolygon(b, b->kind == RI_POLYGONAL_MESH, true);
        keep = st == 0 && !b->errors && b->firstPoly; // a mesh whose every polygon was dropped is none
    } else {
        // Strips and triangles made their faces as the vertices came in; vertices left over in the
        // slots make none.
        keep = b->firstPoly != nullptr;
    }
    RtPrim *prim = b->prim;
    // Taken out of the builder, so that discarding at the next beginning cannot destroy a
    // primitive the caller now holds.
    b->prim = nullptr;
    b->state = 0;
    b->errors = 0;
    destroyPending(b);
    discardLoops(b);
    if (!keep) {
        RiPrimitiveDestroy(prim);
        return nullptr;
    }
    RiPrimitiveResetProperty(prim, RI_PROP_BOUNDS);
    return prim;
}

} // extern "C"
