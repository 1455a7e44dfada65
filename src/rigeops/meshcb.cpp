// meshcb.cpp - meshing-callbacks records (the four functions through which
// triangulation and refinement edit a primitive) and the default edits:
// splitting a polygon along a diagonal, inserting a vertex into an edge,
// swapping the diagonal of two triangles and completing a new triangle.
#include <cstring>
#include <initializer_list>

#include "quarn/rigeops.h"
#include "quarn/rimemman.h"
#include "quarn/risystem.h"
#include "rigeops/geopsint.h"
#include "rigeops/meshint.h"

namespace {

// Keeps counted callbacks records on one free list and supplies the edits that are used where a
// record or a slot is empty. Start must create the list and fill the template before records can
// be created or copied; SetCall then replaces single slots, and the geops...Of lookups give the
// function to call. The default edits work on circular lists of vertex references: they relink
// nodes in place, store the ring's last node in the polygon, and leave the remaining stored
// properties to geopsPolygonResetDerived.
constexpr RtModuleId MODULE = RI_MODULE_GEOMETRY_OPERATORS;
constexpr RtControlId FL_CALLBACKS = 0x160011u;

// Doubles as the started mark: null before start and after terminate, when Create and Copy answer
// null and a release gives nothing back.
RtFreeList *g_list = nullptr;
RtMeshingCallBacks g_template{};

// The slot number is also the number of the flag bit that marks the slot as set, so SetCall and
// CallState must share this mapping. An unknown call gives -1, which callers test before shifting
// by it.
RtInt32 slotOf(RtNat32 call) {
    switch (call) {
    case RI_MESHING_CALL_INSERT_BRIDGE: return 0;
    case RI_MESHING_CALL_EDGE_SPLIT: return 1;
    case RI_MESHING_CALL_EDGE_SWAP: return 2;
    case RI_MESHING_CALL_TRI_PROPERTIES: return 3;
    default: return -1;
    }
}

RtInt32 offsetIn(RtPrim *prim, RtPropertyId id) { return RiContentsFindOffset(RiPrimitiveGetContents(prim), id); }

// Rings are singly linked, so finding the predecessor takes a full walk round. The ring must be
// closed; a node that points at itself is its own predecessor.
RtGeomReference *nodeBefore(RtGeomReference *node) {
    RtGeomReference *r = node;
    while (r->next != node) r = r->next;
    return r;
}

} // namespace

// ---- Internal ----
void geopsCallBacksRetain(RtMeshingCallBacks *c) {
    if (c) ++c->references;
}

// The count guard keeps zero from wrapping round. Once the module has terminated there is no list
// to return the record to, so only the count changes.
void geopsCallBacksRelease(RtMeshingCallBacks *c) {
    if (!c) return;
    if (c->references > 0) --c->references;
    if (c->references == 0 && g_list) {
        RiFreeListDeallocate(g_list, c);
        // Has to come after the deallocation, because that is the step that poisons the record in
        // sanitizer builds.
        GEOPS_KEEP_FLAG_WORD(c);
    }
}

// A null slot counts as the default here, so setting a null function brings the default edit back,
// although CallState then still answers 1 for that slot.
RtMeshingInsertBridgeFunc geopsInsertBridgeOf(const RtMeshingCallBacks *c) {
    return c && c->insertBridge ? c->insertBridge : RiMeshingInsertBridge;
}
RtMeshingEdgeSplitFunc geopsEdgeSplitOf(const RtMeshingCallBacks *c) {
    return c && c->edgeSplit ? c->edgeSplit : RiMeshingEdgeSplit;
}
RtMeshingEdgeSwapFunc geopsEdgeSwapOf(const RtMeshingCallBacks *c) {
    return c && c->edgeSwap ? c->edgeSwap : RiMeshingEdgeSwap;
}
RtMeshingTriPropertiesFunc geopsTriPropertiesOf(const RtMeshingCallBacks *c) {
    return c && c->triProperties ? c->triProperties : RiMeshingTriProperties;
}

RtStatus geopsPolygonResetDerived(RtPrim *prim, void *poly) {
    // A reset of every property would also make the polygon's list links
    // point at itself; the links are kept so that it stays in the list.
    const RtInt32 no = offsetIn(prim, RI_POLY_NEXT), po = offsetIn(prim, RI_POLY_PREV);
    // A property the primitive doesn't store has a negative offset: the load then gives null and
    // the store does nothing, so no separate test is needed.
    void *next = geopsLoadPtr(poly, no), *prev = geopsLoadPtr(poly, po);
    RtStatus st = RiPolygonResetProperty(prim, poly, 0);
    geopsStorePtr(poly, no, next);
    geopsStorePtr(poly, po, prev);
    // An outline without area (a two-vertex part of a bridge) keeps its old
    // plane: the polygon itself is sound.
    return st == 2 ? 0 : st;
}

RtStatus geopsCallBacksStart() {
    if (g_list) return RI_GEOPS_ERR_ARG;
    g_list = RiFreeListCreate(FL_CALLBACKS, sizeof(RtMeshingCallBacks));
    if (!g_list) return 0x40000006u;
    // New records start with no slot bits set and one reference, which belongs to the creator. The
    // default functions are filled in all the same, so GetCall answers them rather than null.
    g_template = RtMeshingCallBacks{nullptr, 0, 1, RiMeshingInsertBridge, RiMeshingEdgeSplit, RiMeshingEdgeSwap,
                                    RiMeshingTriProperties};
    return 0;
}

RtStatus geopsCallBacksTerminate() {
    if (!g_list) return RI_GEOPS_ERR_ARG;
    RtStatus st = RiFreeListDestroy(g_list);
    g_list = nullptr;
    return st;
}

extern "C" {

RtMeshingCallBacks *RiMeshingCallBacksCreate(void) {
    if (!g_list) return nullptr;
    auto *c = static_cast<RtMeshingCallBacks *>(RiFreeListAllocate(g_list));
    // Assigning the whole template also clears a dead mark left from the record's earlier use.
    if (c) *c = g_template;
    return c;
}

RtMeshingCallBacks *RiMeshingCallBacksCopy(RtMeshingCallBacks *source) {
    if (!source || !g_list) return nullptr;
    auto *c = static_cast<RtMeshingCallBacks *>(RiFreeListAllocate(g_list));
    if (!c) return nullptr;
    *c = *source;
    // The copy has an owner of its own, whatever the number of holders of the source.
    c->references = 1;
    // A destroyed source can still be alive through other holders, and its mark must not pass to
    // the copy. The slot bits do pass, so CallState answers the same for both.
    c->flags &= ~GEOPS_RECORD_DEAD;
    return c;
}

// Gives up the creator's reference. With one further holder the count goes from 2 to 1: the record
// is dead but still usable by that holder, whose release frees it. A second destroy is refused by
// the mark.
RtStatus RiMeshingCallBacksDestroy(RtMeshingCallBacks *callbacks) {
    if (!callbacks || (callbacks->flags & GEOPS_RECORD_DEAD)) return RI_GEOPS_ERR_ARG;
    // Must be set before the release, which may hand the record back to the free list.
    callbacks->flags |= GEOPS_RECORD_DEAD;
    geopsCallBacksRelease(callbacks);
    return 0;
}

RtStatus RiMeshingCallBacksDebug(RtMeshingCallBacks *callbacks) {
    if (!callbacks) return RI_GEOPS_ERR_ARG;
    RiDiagnosticBegin(0x10000000u, 1067, MODULE);
    RiDiagnosticGenericPtr(callbacks);
    RiDiagnosticNat32(callbacks->flags);
    RiDiagnosticNat32(callbacks->references);
    RiDiagnosticGenericPtr(reinterpret_cast<const void *>(callbacks->insertBridge));
    RiDiagnosticGenericPtr(reinterpret_cast<const void *>(callbacks->edgeSplit));
    RiDiagnosticGenericPtr(reinterpret_cast<const void *>(callbacks->edgeSwap));
    RiDiagnosticString((callbacks->flags & GEOPS_RECORD_DEAD) ? "Dead" : "Alive");
    return RiDiagnosticEnd();
}

RtStatus RiMeshingCallBacksSetCall(RtMeshingCallBacks *callbacks, RtNat32 call, RtFunc function) {
    const RtInt32 slot = slotOf(call);
    if (!callbacks || slot < 0) return RI_GEOPS_ERR_ARG;
    switch (slot) {
    case 0: callbacks->insertBridge = reinterpret_cast<RtMeshingInsertBridgeFunc>(function); break;
    case 1: callbacks->edgeSplit = reinterpret_cast<RtMeshingEdgeSplitFunc>(function); break;
    case 2: callbacks->edgeSwap = reinterpret_cast<RtMeshingEdgeSwapFunc>(function); break;
    default: callbacks->triProperties = reinterpret_cast<RtMeshingTriPropertiesFunc>(function); break;
    }
    // Marks the slot as set explicitly, whatever the function is; the edge swap, slot 2, sets bit
    // 0x4.
    callbacks->flags |= 1u << slot;
    return 0;
}

RtStatus RiMeshingCallBacksGetCall(RtMeshingCallBacks *callbacks, RtNat32 call, RtFunc *function) {
    const RtInt32 slot = slotOf(call);
    if (!callbacks || !function || slot < 0) return RI_GEOPS_ERR_ARG;
    switch (slot) {
    case 0: *function = reinterpret_cast<RtFunc>(callbacks->insertBridge); break;
    case 1: *function = reinterpret_cast<RtFunc>(callbacks->edgeSplit); break;
    case 2: *function = reinterpret_cast<RtFunc>(callbacks->edgeSwap); break;
    default: *function = reinterpret_cast<RtFunc>(callbacks->triProperties); break;
    }
    return 0;
}

// Answers 0 for a bad argument, 1 for a slot set explicitly and 2 for one left at its default.
// With flags 0x4 the edge swap gives 1 and the edge split 2.
RtInt32 RiMeshingCallBacksCallState(RtMeshingCallBacks *callbacks, RtNat32 call) {
    const RtInt32 slot = slotOf(call);
    if (!callbacks || slot < 0) return 0;
    return (callbacks->flags >> slot & 1u) ? 1 : 2;
}

// Both nodes must lie on the same ring. For a quad v0 v1 v2 v3 with a at v0 and b at v2, poly
// keeps v0 v2 v3 and the new polygon gets v2 v0 v1, so the diagonal is run in opposite directions
// and both keep the winding.
void *RiMeshingInsertBridge(RtPrim *prim, void *poly, RtGeomReference *a, RtGeomReference *b) {
    if (!prim || !poly || !a || !b) return nullptr;
    const RtInt32 ro = offsetIn(prim, RI_POLY_VREFS), no = offsetIn(prim, RI_POLY_NEXT);
    if (ro < 0) return nullptr;
    void *made = RiPolygonCreate(prim);
    if (!made) return nullptr;
    // Both new nodes are made before any link changes, so a failure up to here leaves the outline
    // untouched.
    RtGeomReference *bb = RiVertexReferenceCreate(b->entity);
    RtGeomReference *aa = bb ? RiVertexReferenceCreate(a->entity) : nullptr;
    if (!aa) {
        if (bb) RiVertexReferenceDestroy(prim, bb, 0);
        RiPolygonDestroy(prim, made);
        return nullptr;
    }
    RtGeomReference *an = a->next, *bn = b->next;
    a->next = bb;
    bb->next = bn;
    b->next = aa;
    aa->next = an;
    // Rings are held by their last node: the one before the start.
    geopsStorePtr(poly, ro, nodeBefore(a));
    geopsStorePtr(made, ro, nodeBefore(b));
    RtStatus st = geopsPolygonResetDerived(prim, poly);
    st |= geopsPolygonResetDerived(prim, made);
    if (RI_STATUS_FAILED(st)) {
        // Undo the split so that the polygon keeps its outline.
        a->next = an;
        b->next = bn;
        // Each new node becomes a ring of its own, so that destroying it cannot lead into the
        // restored outline.
        aa->next = aa;
        bb->next = bb;
        RiVertexReferenceDestroy(prim, aa, 0);
        RiVertexReferenceDestroy(prim, bb, 0);
        geopsStorePtr(poly, ro, nodeBefore(a));
        // The new polygon must let go of its ring first, as those nodes belong to poly again.
        geopsStorePtr(made, ro, nullptr);
        RiPolygonDestroy(prim, made);
        return nullptr;
    }
    // Links the new polygon directly behind poly, so a walk that goes on from poly meets it next.
    if (no >= 0) {
        geopsStorePtr(made, no, geopsLoadPtr(poly, no));
        geopsStorePtr(poly, no, made);
        const RtInt32 po = offsetIn(prim, RI_POLY_PREV);
        if (po >= 0) {
            void *after = geopsLoadPtr(made, no);
            geopsStorePtr(made, po, poly);
            if (after) geopsStorePtr(after, po, made);
        }
    }
    return made;
}

// Puts a vertex at fraction t from r towards its successor: t = 0.25 weighs the ends 0.75 and
// 0.25. The range test is written so that a NaN fails too. When other and s are given, s must
// start the same edge in the neighbouring outline, so that both sides share the new vertex.
void *RiMeshingEdgeSplit(RtPrim *prim, void *poly, RtGeomReference *r, void *other, RtGeomReference *s, RtDouble t) {
    if (!prim || !poly || !r || !(t >= 0.0001 && t <= 0.9999)) return nullptr;
    void *v = RiVertexCreate(prim);
    if (!v) return nullptr;
    void *ends[2] = {r->entity, r->next->entity};
    const RtFloat weights[2] = {1 - t, t};
    if (RI_STATUS_FAILED(RiVertexInterpolate(prim, RiPrimitiveGetContents(prim), 2, ends, weights, v))) {
        RiVertexDestroy(prim, v);
        return nullptr;
    }
    RtGeomReference *nr = RiVertexReferenceCreate(v);
    RtGeomReference *ns = (nr && other && s) ? RiVertexReferenceCreate(v) : nullptr;
    if (!nr || (other && s && !ns)) {
        if (nr) RiVertexReferenceDestroy(prim, nr, 0);
        RiVertexDestroy(prim, v);
        return nullptr;
    }
    // The vertex joins the list only after both references exist; the failure paths above can
    // therefore destroy it without unlinking.
    const RtInt32 vn = offsetIn(prim, RI_VERT_NEXT);
    if (vn >= 0) {
        geopsStorePtr(v, vn, geopsLoadPtr(r->entity, vn));
        geopsStorePtr(r->entity, vn, v);
    }
    // If r is the node the ring is held by, the outline now starts at the new vertex; its cyclic
    // order stays the same.
    nr->next = r->next;
    r->next = nr;
    if (ns) {
        ns->next = s->next;
        s->next = ns;
    }
    return v;
}

// Both outlines must be triangles, with ra and rb starting the shared edge from opposite ends. A =
// p q c and B = q p d become A = c d q and B = d c p. The six existing nodes are reused, so
// nothing is allocated.
RtStatus RiMeshingEdgeSwap(RtPrim *prim, void *a, RtGeomReference *ra, void *b, RtGeomReference *rb) {
    if (!prim || !a || !ra || !b || !rb) return RI_GEOPS_ERR_ARG;
    const RtInt32 ro = offsetIn(prim, RI_POLY_VREFS);
    if (ro < 0) return RI_GEOPS_ERR_ARG;
    RtGeomReference *x1 = ra->next, *x2 = x1->next, *y1 = rb->next, *y2 = y1->next;
    // The two nodes that started the old diagonal take over the opposite corners, and each then
    // moves to the other triangle.
    ra->entity = x2->entity;
    rb->entity = y2->entity;
    x2->next = rb;
    rb->next = x1;
    x1->next = x2;
    y2->next = ra;
    ra->next = y1;
    y1->next = y2;
    geopsStorePtr(a, ro, x1); // A's ring starts at x2
    geopsStorePtr(b, ro, y1); // B's ring starts at y2
    RtStatus st = geopsPolygonResetDerived(prim, a);
    if (st) return st;
    return geopsPolygonResetDerived(prim, b);
}

RtStatus RiMeshingTriProperties(RtPrim *prim, void *poly) {
    if (!prim || !poly) return RI_GEOPS_ERR_ARG;
    return geopsPolygonResetDerived(prim, poly);
}

} // extern "C"
