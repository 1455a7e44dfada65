// dupsides.cpp - duplicate sides: a two-sided polygon or mesh primitive
// becomes a one-sided mesh holding every polygon twice, once as it was and
// once as a copy facing the other way over copies of its vertices (with
// their normals turned round). Execute 0x160003 does it to the two-sided
// primitives of the current primitive list.
#include <algorithm>
#include <cstring>
#include <vector>

#include "quarn/rigeops.h"
#include "quarn/risysref.h"
#include "quarn/risystem.h"
#include "rigeops/geopsint.h"

namespace {

constexpr RtModuleId MODULE = RI_MODULE_GEOMETRY_OPERATORS;
constexpr RtPrimFlag CLEARED = 0x4Cu; // two-sided and the type bits 0x04, 0x08

void *loadPtr(const void *block, RtInt32 o) {
    void *v = nullptr;
    std::memcpy(&v, static_cast<const char *>(block) + o, sizeof v);
    return v;
}
void storePtr(void *block, RtInt32 o, const void *v) { std::memcpy(static_cast<char *>(block) + o, &v, sizeof v); }

void negate(void *block, RtInt32 o, int count) {
    if (o < 0) return;
    RtDouble v[4];
    std::memcpy(v, static_cast<char *>(block) + o, sizeof(RtDouble) * count);
    for (int i = 0; i < count; ++i) v[i] = -v[i];
    std::memcpy(static_cast<char *>(block) + o, v, sizeof(RtDouble) * count);
}

RtNat32 count(RtPrim *prim, RtPropertyId id) {
    RtData d{};
    if (RiPrimitiveGetProperty(prim, id, &d) != 0) return 0;
    if (d.type == RI_TYPE_GENERICPTR || d.type == 14) return d.u.ptr ? *static_cast<RtNat32 *>(d.u.ptr) : 0;
    return d.u.n32;
}

// Walks a circular list from its head along the link at offset next, at
// most limit entries.
std::vector<void *> walk(void *head, RtInt32 next, RtNat32 limit) {
    std::vector<void *> out;
    for (void *e = head; e && out.size() < limit;) {
        out.push_back(e);
        e = loadPtr(e, next);
        if (e == head) break;
    }
    return out;
}

} // namespace

extern "C" {

RtStatus RiPrimitiveDuplicateSides(RtPrim *prim) {
    if (!prim) return 0;
    RtPrimFlag flags = RiPrimitiveGetFlags(prim);
    if (!(flags & RI_PRIM_TWO_SIDED)) {
        RiDiagnosticBegin(0x20000000u, 1323, MODULE);
        RiDiagnosticGenericPtr(prim);
        RiDiagnosticEnd();
    }
    const RtNat32 type = flags & RI_PRIM_TYPE_MASK;
    if (type < 1 || type > 4) return 0;
    if (type == 1 || type == 2) {
        const RtPropertyId next = RI_POLY_NEXT;
        RtContents *c = RiContentsUnion(RiPrimitiveGetContents(prim), 1, &next);
        if (!c) return RI_ERR_NO_MEMORY;
        if (c != RiPrimitiveGetContents(prim)) {
            const RtStatus st = RiPrimitiveSetContents(prim, c);
            if (RI_STATUS_FAILED(st)) return st;
        }
    }
    RiPrimitiveSetFlags(prim, (flags & ~CLEARED) | RI_PRIM_MESH);

    RtContents *c = RiPrimitiveGetContents(prim);
    const RtInt32 verts = RiContentsFindOffset(c, RI_PROP_VERTS), polys = RiContentsFindOffset(c, RI_PROP_POLYS);
    const RtInt32 vNext = RiContentsFindOffset(c, RI_VERT_NEXT), vNormal = RiContentsFindOffset(c, RI_VERT_NORMAL);
    const RtInt32 pNext = RiContentsFindOffset(c, RI_POLY_NEXT), pPrev = RiContentsFindOffset(c, RI_POLY_PREV);
    const RtInt32 pVrefs = RiContentsFindOffset(c, RI_POLY_VREFS), pPlane = RiContentsFindOffset(c, RI_POLY_PLANE);
    if (!prim->block || verts < 0 || polys < 0 || vNext < 0 || pNext < 0 || pVrefs < 0) return RI_GEOPS_ERR_ARG;

    const RtNat32 nverts = count(prim, RI_PROP_NVERTS), npolys = count(prim, RI_PROP_NPOLYS);
    std::vector<void *> vertices = walk(loadPtr(prim->block, verts), vNext, nverts);
    std::vector<void *> polygons = walk(loadPtr(prim->block, polys), pNext, npolys);
    if (vertices.empty() || polygons.empty()) return 0;

    // Copies of the vertices, with their normals turned round; the copy of
    // each vertex is found through a map while the polygons are copied.
    std::vector<void *> copies;
    std::vector<void *> newPolys;
    auto undo = [&]() {
        for (void *q : newPolys) RiPolygonDestroy(prim, q);
        for (void *v : copies) RiVertexDestroy(prim, v);
        return RI_ERR_NO_MEMORY;
    };
    std::vector<std::pair<void *, void *>> copyOf;
    copyOf.reserve(vertices.size());
    for (void *v : vertices) {
        void *n = RiVertexCopy(prim, v);
        if (!n) return undo();
        storePtr(n, vNext, n);
        negate(n, vNormal, 3);
        copies.push_back(n);
        copyOf.emplace_back(v, n);
    }
    std::sort(copyOf.begin(), copyOf.end());
    auto find = [&](void *v) -> void * {
        auto it = std::lower_bound(copyOf.begin(), copyOf.end(), std::make_pair(v, (void *)nullptr));
        return it != copyOf.end() && it->first == v ? it->second : nullptr;
    };

    // Copies of the polygons facing the other way: the outline over the
    // vertex copies starts at the copy of the first vertex and runs the
    // others in reverse order.
    for (void *p : polygons) {
        void *q = RiPolygonCopy(prim, p);
        if (!q) return undo();
        newPolys.push_back(q);
        negate(q, pPlane, 4);
        auto *old = static_cast<RtGeomReference *>(loadPtr(q, pVrefs));
        storePtr(q, pVrefs, nullptr);
        RiVertexReferenceDestroy(prim, old, 0);
        auto *last = static_cast<RtGeomReference *>(loadPtr(p, pVrefs));
        std::vector<void *> outline;
        if (last) {
            RtGeomReference *r = last;
            do {
                r = r->next;
                outline.push_back(r->entity);
            } while (r != last);
        }
        RtGeomReference *ring = nullptr;
        for (size_t k = 0; k < outline.size(); ++k) {
            void *v = outline[k ? outline.size() - k : 0];
            void *vc = find(v);
            RtGeomReference *node = RiVertexReferenceCreate(vc ? vc : v);
            if (!node) {
                RiVertexReferenceDestroy(prim, ring, 0);
                return undo();
            }
            ring = RiVertexReferenceAppend(ring, node);
        }
        storePtr(q, pVrefs, ring);
    }

    // The vertex list: the existing vertices in their order, then the
    // copies newest first.
    std::vector<void *> list = vertices;
    list.insert(list.end(), copies.rbegin(), copies.rend());
    for (size_t i = 0; i < list.size(); ++i) storePtr(list[i], vNext, list[(i + 1) % list.size()]);
    // The polygon ring: the new polygons follow the first one, newest first.
    std::vector<void *> ring{polygons[0]};
    ring.insert(ring.end(), newPolys.rbegin(), newPolys.rend());
    ring.insert(ring.end(), polygons.begin() + 1, polygons.end());
    for (size_t i = 0; i < ring.size(); ++i) {
        storePtr(ring[i], pNext, ring[(i + 1) % ring.size()]);
        if (pPrev >= 0) storePtr(ring[i], pPrev, ring[(i + ring.size() - 1) % ring.size()]);
    }

    // Edges and counts are rebuilt on demand.
    RiPolygonResetProperty(prim, nullptr, RI_POLY_EDGES);
    RiPrimitiveResetProperty(prim, RI_PROP_NVERTS);
    RiPrimitiveResetProperty(prim, RI_PROP_NPOLYS);
    return 0;
}

RtStatus RiPrimitiveReferenceDuplicateSides(RtGeomReference *list, RtInt32 all) {
    if (!list) return 0;
    RtStatus st = 0;
    RtGeomReference *r = list;
    do {
        r = r->next;
        auto *prim = static_cast<RtPrim *>(r->entity);
        if (prim && (all || RiPrimitiveGetSidedness(prim))) st |= RiPrimitiveDuplicateSides(prim);
    } while (r != list);
    return st;
}

} // extern "C"

RtStatus geopsExecuteDuplicateSides() {
    RtGenericReference *list = RiPrimitiveListGet();
    if (!list) return 0;
    RtStatus st = 0;
    RtGenericReference *r = list;
    do {
        auto *prim = static_cast<RtPrim *>(r->datum);
        if (prim && (RiPrimitiveGetFlags(prim) & RI_PRIM_TWO_SIDED)) st |= RiPrimitiveDuplicateSides(prim);
        r = r->next;
    } while (r && r != list);
    return st;
}
