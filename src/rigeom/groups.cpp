// groups.cpp - groups and instances (primitives whose "prefs" ring names
// their members), primitive reference rings, and the attribute setters that
// act on a group's members rather than on the group.
#include <cstring>

#include "quarn/rimemman.h"
#include "quarn/risystem.h"
#include "rigeom/expandint.h"

// The full copy machinery, when it is linked in.
extern "C" RtPrim *RiPrimitiveCopy(RtPrim *prim, RtContents *contents) __attribute__((weak));

void *grpGetPtr(RtPrim *prim, RtPropertyId id) {
    const RtInt32 o = geomOffset(prim->contents, RI_KIND_PRIMITIVE, RI_PROP_INDEX(id));
    return o >= 0 && prim->block ? geomLoadPtr(prim->block, o) : nullptr;
}

RtStatus grpSetPtr(RtPrim *prim, RtPropertyId id, void *value) {
    RtData d{};
    d.type = RI_TYPE_GENERICPTR;
    d.u.ptr = &value;
    return RiPrimitiveSetProperty(prim, id, &d);
}

bool grpAppend(RtGeomReference **list, void *entity) {
    RtGeomReference *n = RiPrimitiveReferenceAppend(*list, entity);
    if (n == *list) return false;
    *list = n;
    return true;
}

namespace {

constexpr RtPropertyId KEPT_BY_RESET[] = {RI_PROP_ID, RI_PROP_NEXT, RI_PROP_TAG};

bool keptByReset(RtNat32 index) {
    for (RtPropertyId id : KEPT_BY_RESET)
        if (RI_PROP_INDEX(id) == index) return true;
    return false;
}

// Copy of a primitive without polygons, edges or vertices: its own stored
// properties only. Entity lists cannot be shared between two primitives, so
// a primitive holding any answers null here.
RtPrim *shallowCopy(RtPrim *src) {
    if (grpGetPtr(src, RI_PROP_POLYS) || grpGetPtr(src, RI_PROP_VERTS) || grpGetPtr(src, RI_PROP_EDGES)) return nullptr;
    GeomState *s = geomState();
    RtPrim *c = RiPrimitiveCreate(src->contents, src->flags & RI_PRIM_TYPE_MASK);
    if (!c) return nullptr;
    RtPropertyLayout *l = geomLayout(src->contents, RI_KIND_PRIMITIVE);
    bool ok = true;
    for (RtNat32 i = 0; i < GEOM_INDICES && ok; ++i) {
        if (l->slots[i].offset < 0 || keptByReset(i)) continue;
        const RtPropertyId id = RI_KIND_PRIMITIVE << 8 | i;
        char *dst = (char *)c->block + l->slots[i].offset;
        const char *from = (const char *)src->block + l->slots[i].offset;
        RtPropertyDeclaration *d = geomDecl(RI_KIND_PRIMITIVE, i);
        if (id == RI_PROP_PREFS) {
            RtGeomReference *ring = RiPrimitiveReferenceCopy((RtGeomReference *)grpGetPtr(src, id), 0);
            if (grpGetPtr(src, id) && !ring) ok = false;
            geomStorePtr(c->block, l->slots[i].offset, ring);
        } else if (id == RI_PROP_ANCESTORS) {
            void *a = grpGetPtr(src, id);
            if (a && (src->flags & RI_PRIM_OWNS_ANCESTORS)) {
                a = RiPrimitiveReferenceCopy((RtGeomReference *)a, 0);
                if (!a) ok = false;
            }
            geomStorePtr(c->block, l->slots[i].offset, a);
        } else if (id == RI_PROP_RETAINED) {
            geomStorePtr(c->block, l->slots[i].offset, nullptr);
        } else if (d && d->copy) {
            ok = ((RtPropPrimCopyFunc)d->copy)(src, c) == 0;
        } else {
            std::memcpy(dst, from, l->slots[i].size);
        }
    }
    if (s->expanding) {
        const RtInt32 to = geomOffset(src->contents, RI_KIND_PRIMITIVE, RI_PROP_INDEX(RI_PROP_TAG));
        if (to >= 0) std::memcpy((char *)c->block + to, (const char *)src->block + to, sizeof(RtNat32));
    }
    c->flags = (src->flags & ~RI_PRIM_RETAINED & ~RI_PRIM_NO_DESTROY) | RI_PRIM_CREATED;
    if (!ok) {
        RiPrimitiveDestroy(c);
        return nullptr;
    }
    return c;
}

RtPrim *createWithMembers(RtGeomReference *list, RtNat32 type) {
    if (!geomState()) return nullptr;
    RtPrim *p = RiPrimitiveCreate(RiPrimTypeGetDefaultContents(type), type);
    if (!p || !list) return p;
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
    if ((prim->flags & RI_PRIM_TYPE_MASK) != RI_PRIM_GROUP) {
        change(prim);
        return 0;
    }
    // A group that (through its members) contains itself would recurse
    // without end: such a cycle is cut at a generous depth.
    if (depth > 256) return RI_ERR_BAD_ARG;
    RtStatus st = 0;
    grpEachRef((RtGeomReference *)grpGetPtr(prim, RI_PROP_PREFS), [&](RtGeomReference *r) {
        if (st || !r->entity) return;
        st = applyAttribute((RtPrim *)r->entity, change, depth + 1);
    });
    return st;
}

} // namespace

RtPrim *grpCopy(RtPrim *prim) {
    if (!prim) return nullptr;
    if (RiPrimitiveCopy) return RiPrimitiveCopy(prim, nullptr);
    return shallowCopy(prim);
}

extern "C" {

RtPrim *RiPrimitiveCreateGroup(RtGeomReference *list) { return createWithMembers(list, RI_PRIM_GROUP); }
RtPrim *RiPrimitiveCreateInstance(RtGeomReference *list) { return createWithMembers(list, RI_PRIM_INSTANCE); }

RtGeomReference *RiPrimitiveReferenceAppend(RtGeomReference *list, void *prim) {
    RtGeomReference *n = geomRefCreate(prim);
    if (!n) return list;
    if (list) {
        n->next = list->next;
        list->next = n;
    }
    return n;
}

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
        RiDeallocate(first);
    return rest;
}

RtStatus RiPrimitiveReferenceDestroy(RtGeomReference *list, RtInt32 destroy) {
    RtStatus st = 0;
    while (list) {
        RtGeomReference *node = nullptr;
        list = RiPrimitiveReferenceRemove(list, &node);
        if (destroy && node->entity) st |= RiPrimitiveDestroy((RtPrim *)node->entity);
        RiDeallocate(node);
    }
    return st;
}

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
            if (copy) RiPrimitiveDestroy((RtPrim *)e);
            ok = false;
        }
    });
    if (!ok) {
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
RtInt32 RiPrimitiveGetSidedness(RtPrim *prim) { return prim && (prim->flags & RI_PRIM_TWO_SIDED) ? 1 : 0; }
RtInt32 RiPrimitiveGetShadowCast(RtPrim *prim) { return prim && !(prim->flags & RI_PRIM_NO_CAST) ? 1 : 0; }
RtStatus RiPrimitiveGetShadowReceive(RtPrim *prim) {
    if (!prim) return 0x40000000u;
    return prim->flags & RI_PRIM_NO_RECEIVE ? 0 : 1;
}
RtInt32 RiPrimitiveGetBackDrop(RtPrim *prim) { return prim && (prim->flags & RI_PRIM_BACKDROP) ? 1 : 0; }

} // extern "C"
