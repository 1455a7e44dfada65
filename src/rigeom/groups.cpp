// groups.cpp - groups and instances (primitives whose "prefs" ring names
// their members), primitive reference rings, and the attribute setters that
// act on a group's members rather than on the group.
#include <cstring>

#include "quarn/rimemman.h"
#include "quarn/risystem.h"
#include "rigeom/expandint.h"

// A property the primitive's contents do not hold gives a negative offset. That case and a
// primitive without a data block both read as null, so the caller cannot tell them from a stored
// null pointer.
void *grpGetPtr(RtPrim *prim, RtPropertyId id) {
    const RtInt32 o = geomOffset(prim->contents, RI_KIND_PRIMITIVE, RI_PROP_INDEX(id));
    return o >= 0 && prim->block ? geomLoadPtr(prim->block, o) : nullptr;
}

RtStatus grpSetPtr(RtPrim *prim, RtPropertyId id, void *value) {
    RtData d{};
    d.type = RI_TYPE_GENERICPTR;
    // RtData carries the address of the value, not the value itself, so this points at the local
    // parameter, which lives until the call returns.
    d.u.ptr = &value;
    return RiPrimitiveSetProperty(prim, id, &d);
}

// RiPrimitiveReferenceAppend reports failure by handing back the list it was given; comparing the
// two turns that into a bool. *list changes only on success.
bool grpAppend(RtGeomReference **list, void *entity) {
    RtGeomReference *n = RiPrimitiveReferenceAppend(*list, entity);
    if (n == *list) return false;
    *list = n;
    return true;
}

namespace {

RtPrim *createWithMembers(RtGeomReference *list, RtNat32 type) {
    if (!geomState()) return nullptr;
    RtPrim *p = RiPrimitiveCreate(RiPrimTypeGetDefaultContents(type), type);
    if (!p || !list) return p;
    // Copy flag 0 duplicates the ring nodes but shares the members, so the caller keeps its own
    // list. As list is not null here, a null ring can only mean failure.
    RtGeomReference *ring = RiPrimitiveReferenceCopy(list, 0);
    if (!ring || grpSetPtr(p, RI_PROP_PREFS, ring) != 0) {
        geomRefRingDestroy(ring);
        RiPrimitiveDestroy(p);
        return nullptr;
    }
    return p;
}

// Applies change to the primitive, or to every member of a group (depth
// first, in list order); the first non-zero status ends the walk.
template <class F> RtStatus applyAttribute(RtPrim *prim, F change, int depth = 0) {
    if (!prim) return 0x40000000u;
    // An instance is not a group here: it takes the change itself and its members are left alone.
    if ((prim->flags & RI_PRIM_TYPE_MASK) != RI_PRIM_GROUP) {
        change(prim);
        return 0;
    }
    // A group that (through its members) contains itself would recurse
    // without end: such a cycle is cut at a generous depth.
    if (depth > 256) return RI_ERR_BAD_ARG;
    RtStatus st = 0;
    grpEachRef((RtGeomReference *)grpGetPtr(prim, RI_PROP_PREFS), [&](RtGeomReference *r) {
        // The callback cannot end grpEachRef, so after an error the remaining members are visited
        // but skipped. This also keeps a group that lists itself twice from branching at each
        // level once the depth limit is hit.
        if (st || !r->entity) return;
        st = applyAttribute((RtPrim *)r->entity, change, depth + 1);
    });
    return st;
}

} // namespace

RtPrim *grpCopy(RtPrim *prim) { return prim ? RiPrimitiveCopy(prim, nullptr) : nullptr; }

extern "C" {

RtPrim *RiPrimitiveCreateGroup(RtGeomReference *list) { return createWithMembers(list, RI_PRIM_GROUP); }
RtPrim *RiPrimitiveCreateInstance(RtGeomReference *list) { return createWithMembers(list, RI_PRIM_INSTANCE); }

// The handle of a ring is its last node, and last->next is the first. With A, B and handle B,
// appending C sets C->next to A and B->next to C, and returns C as the new handle.
RtGeomReference *RiPrimitiveReferenceAppend(RtGeomReference *list, void *prim) {
    RtGeomReference *n = geomRefCreate(prim);
    if (!n) return list;
    if (list) {
        n->next = list->next;
        list->next = n;
    }
    return n;
}

// Takes off the first node and returns the handle of what is left. The detached node passes to the
// caller through node, or is freed when node is null; its entity is not touched.
RtGeomReference *RiPrimitiveReferenceRemove(RtGeomReference *list, RtGeomReference **node) {
    if (!list) {
        if (node) *node = nullptr;
        return nullptr;
    }
    RtGeomReference *first;
    RtGeomReference *rest = geomRefDetachFirst(list, &first);
    if (node)
        *node = first;
    else
        geomRefFree(first);
    return rest;
}

RtStatus RiPrimitiveReferenceDestroy(RtGeomReference *list, RtInt32 destroy) {
    RtStatus st = 0;
    while (list) {
        RtGeomReference *node = nullptr;
        list = RiPrimitiveReferenceRemove(list, &node);
        // Statuses are or-ed together, so one failing member does not keep the rest of the ring
        // from being released.
        if (destroy && node->entity) st |= RiPrimitiveDestroy((RtPrim *)node->entity);
        geomRefFree(node);
    }
    return st;
}

// Null entities are kept as null entries. An empty list and a failure both return null, so a
// caller that must tell them apart tests the list first.
RtGeomReference *RiPrimitiveReferenceCopy(RtGeomReference *list, RtInt32 copy) {
    RtGeomReference *out = nullptr;
    bool ok = true;
    grpEachRef(list, [&](RtGeomReference *r) {
        if (!ok) return;
        void *e = r->entity;
        if (copy && e) {
            e = grpCopy((RtPrim *)e);
            if (!e) {
                ok = false;
                return;
            }
        }
        if (!grpAppend(&out, e)) {
            // This duplicate is not in out yet, so the cleanup below would miss it.
            if (copy) RiPrimitiveDestroy((RtPrim *)e);
            ok = false;
        }
    });
    if (!ok) {
        // Passing copy on destroys the duplicates made so far, but leaves shared members alone
        // when only the nodes were copied.
        RiPrimitiveReferenceDestroy(out, copy);
        return nullptr;
    }
    return out;
}

RtStatus RiPrimitiveSetSidedness(RtPrim *prim, RtInt32 on) {
    return applyAttribute(prim, [on](RtPrim *p) {
        if (on) p->flags |= RI_PRIM_TWO_SIDED;
        else p->flags &= ~RI_PRIM_TWO_SIDED;
    });
}
// The flag stores the refusal, so a primitive with no flags set casts shadows; shadow receiving
// works the same way.
RtStatus RiPrimitiveSetShadowCast(RtPrim *prim, RtInt32 casts) {
    return applyAttribute(prim, [casts](RtPrim *p) {
        if (casts) p->flags &= ~RI_PRIM_NO_CAST;
        else p->flags |= RI_PRIM_NO_CAST;
    });
}
RtStatus RiPrimitiveSetShadowReceive(RtPrim *prim, RtInt32 receives) {
    return applyAttribute(prim, [receives](RtPrim *p) {
        if (receives) p->flags &= ~RI_PRIM_NO_RECEIVE;
        else p->flags |= RI_PRIM_NO_RECEIVE;
    });
}
RtStatus RiPrimitiveSetBackDrop(RtPrim *prim, RtInt32 on) {
    return applyAttribute(prim, [on](RtPrim *p) {
        if (on) p->flags |= RI_PRIM_BACKDROP;
        else p->flags &= ~RI_PRIM_BACKDROP;
    });
}
// The getters read the flags of the primitive itself. For a group they do not show what a setter
// did, as that went to the members.
RtInt32 RiPrimitiveGetSidedness(RtPrim *prim) { return prim && (prim->flags & RI_PRIM_TWO_SIDED) ? 1 : 0; }
RtInt32 RiPrimitiveGetShadowCast(RtPrim *prim) { return prim && !(prim->flags & RI_PRIM_NO_CAST) ? 1 : 0; }
RtStatus RiPrimitiveGetShadowReceive(RtPrim *prim) {
    if (!prim) return 0x40000000u;
    return prim->flags & RI_PRIM_NO_RECEIVE ? 0 : 1;
}
RtInt32 RiPrimitiveGetBackDrop(RtPrim *prim) { return prim && (prim->flags & RI_PRIM_BACKDROP) ? 1 : 0; }

} // extern "C"
