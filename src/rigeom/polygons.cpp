// polygons.cpp - polygon blocks of a primitive (create, destroy, property
// set, get and reset) and the rings of vertex references that form their
// outlines.
#include <cstring>
#include <unordered_set>

#include "rigeom/polyint.h"

RtStatus geomEntityReset(RtPrim *prim, RtNat32 kind, void *entity, RtPropertyId id) {
    if (!prim || !entity) return 0;
    const RtPropertyLayout *l = geomLayout(prim->contents, kind);
    if (id) { // one property: straight to its slot
        const RtNat32 i = RI_PROP_INDEX(id);
        if (i >= GEOM_INDICES || l->slots[i].offset < 0) return 0;
        RtPropertyDeclaration *d = geomDecl(kind, i);
        return d && d->initialise ? ((RtPropEntityFunc)d->initialise)(prim, entity) : 0;
    }
    RtStatus st = 0;
    for (RtNat32 i = 0; i < GEOM_INDICES; ++i) {
        if (id && i != RI_PROP_INDEX(id)) continue;
        if (l->slots[i].offset < 0) continue;
        RtPropertyDeclaration *d = geomDecl(kind, i);
        if (d && d->initialise) st |= ((RtPropEntityFunc)d->initialise)(prim, entity);
    }
    return st;
}

namespace {

bool isPolygonId(RtPropertyId id) { return RI_PROP_KIND(id) == RI_KIND_POLYGON && RI_PROP_INDEX(id) < GEOM_INDICES; }

void *firstPolygon(RtPrim *prim) {
    const RtInt32 o = polyOff(prim, RI_PROP_POLYS);
    return o >= 0 && prim->block ? geomLoadPtr(prim->block, o) : nullptr;
}

} // namespace

extern "C" {

void *RiPolygonCreate(RtPrim *prim) {
    if (!prim) return nullptr;
    return RiGeomEntityCreate(prim, RI_KIND_POLYGON);
}

RtStatus RiPolygonDestroy(RtPrim *prim, void *poly) {
    if (!prim) return 0;
    if (!geomState()) return RI_NOT_STARTED;
    if (poly) return RiGeomEntityDestroy(prim, RI_KIND_POLYGON, poly);
    void *first = firstPolygon(prim);
    const RtInt32 no = polyOff(prim, RI_POLY_NEXT);
    RtStatus st = 0;
    for (void *p = first; p;) {
        void *next = no >= 0 ? geomLoadPtr(p, no) : nullptr;
        st |= RiGeomEntityDestroy(prim, RI_KIND_POLYGON, p);
        if (next == first) break;
        p = next;
    }
    return st;
}

RtStatus RiPolygonSetProperty(RtPrim *prim, void *poly, RtPropertyId id, const RtData *value) {
    if (!prim || !poly) return 0;
    if (!isPolygonId(id)) return RI_ERR_BAD_ARG;
    return RiGeomEntitySetProperty(prim, &poly, id, value);
}

RtStatus RiPolygonGetProperty(RtPrim *prim, void *poly, RtPropertyId id, RtData *out) {
    if (!poly) return 0;
    if (!out || !isPolygonId(id)) return RI_ERR_BAD_ARG;
    if (!prim) {
        // The polygon's first word names its primitive when "prim" is stored.
        prim = (RtPrim *)geomLoadPtr(poly, 0);
        if (!prim || prim == poly || !prim->contents || polyOff(prim, RI_POLY_PRIM) != 0) return RI_ERR_BAD_ARG;
    }
    return RiGeomEntityGetProperty(prim, poly, id, out);
}

RtStatus RiPolygonResetProperty(RtPrim *prim, void *poly, RtPropertyId id) {
    if (!prim) return 0;
    if (!geomState()) return RI_NOT_STARTED;
    if (id && !isPolygonId(id)) return RI_ERR_BAD_ARG;
    if (poly) return geomEntityReset(prim, RI_KIND_POLYGON, poly, id);
    void *first = firstPolygon(prim);
    const RtInt32 no = polyOff(prim, RI_POLY_NEXT);
    RtStatus st = 0;
    for (void *p = first; p;) {
        st |= geomEntityReset(prim, RI_KIND_POLYGON, p, id);
        if (no < 0) break;
        p = geomLoadPtr(p, no);
        if (p == first) break;
    }
    return st;
}

RtGeomReference *RiVertexReferenceCreate(void *vertex) { return geomRefCreate(vertex); }

// One body serves every one-entry reference create: primitive and edge
// references are the same node form as vertex references.
RtGeomReference *RiPrimitiveReferenceCreate(void *prim) __attribute__((alias("RiVertexReferenceCreate")));
RtGeomReference *RiEdgeReferenceCreate(void *edge) __attribute__((alias("RiVertexReferenceCreate")));

RtGeomReference *RiVertexReferenceAppend(RtGeomReference *list, RtGeomReference *add) {
    if (!list) return add;
    if (!add) return list;
    RtGeomReference *t = list->next; // exchange the next fields of the two last nodes
    list->next = add->next;
    add->next = t;
    return add;
}

RtGeomReference *RiVertexReferenceRemove(RtGeomReference *list, RtGeomReference **node) {
    if (!list) {
        if (node) *node = nullptr;
        return nullptr;
    }
    RtGeomReference *first;
    RtGeomReference *rest = geomRefDetachFirst(list, &first);
    // Without a place to hand the detached node to, nobody would own it.
    if (node) *node = first;
    else geomRefFree(first);
    return rest;
}

RtStatus RiVertexReferenceDestroy(RtPrim *prim, RtGeomReference *list, RtInt32 destroy) {
    if (!list) return 0;
    RtStatus st = 0;
    if (destroy && prim) {
        std::unordered_set<void *> done; // a vertex named twice is destroyed once
        RtGeomReference *r = list;
        do {
            r = r->next;
            if (r->entity && done.insert(r->entity).second) st |= RiVertexDestroy(prim, r->entity);
        } while (r != list);
    }
    geomRefRingDestroy(list);
    return st;
}

} // extern "C"
