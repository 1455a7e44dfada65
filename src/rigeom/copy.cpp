// copy.cpp - copying a primitive with its polygons, edges and vertices
// (optionally into another contents), and copying single polygon, edge and
// vertex blocks within their primitive.
//
// A primitive copy shares nothing it would free with its source: polygon,
// edge and vertex lists and every vertex-reference ring are new; group
// member lists are new rings naming the same members. Entity pointers in
// the copy are translated from source entities to their copies through the
// copy map, which is filled while the copy runs.
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

#include "quarn/rimemman.h"
#include "quarn/risystem.h"
#include "rigeom/copyint.h"
#include "rigeom/polyint.h"

namespace {

RtInt32 offIn(const RtContents *c, RtPropertyId id) { return geomOffset(c, RI_PROP_KIND(id), RI_PROP_INDEX(id)); }

void *loadAt(const void *block, RtInt32 o) { return o >= 0 && block ? geomLoadPtr(block, o) : nullptr; }
void storeAt(void *block, RtInt32 o, const void *p) {
    if (o >= 0 && block) geomStorePtr(block, o, p);
}

// Clears a stored property and runs its reset callback (pointer properties
// without a reset end up null rather than naming the source's data).
RtStatus resetOne(RtPrim *prim, RtNat32 kind, void *block, RtPropertyId id) {
    RtPropertyLayout *l = geomLayout(prim->contents, kind);
    const RtNat32 i = RI_PROP_INDEX(id);
    if (!block || l->slots[i].offset < 0) return 0;
    std::memset((char *)block + l->slots[i].offset, 0, l->slots[i].size);
    RtPropertyDeclaration *d = geomDecl(kind, i);
    if (!d || !d->initialise) return 0;
    return kind == RI_KIND_PRIMITIVE ? ((RtPropPrimFunc)d->initialise)(prim)
                                     : ((RtPropEntityFunc)d->initialise)(prim, block);
}

// The entities of a list entered by a primitive property, in list order.
std::vector<void *> listOf(RtPrim *prim, RtPropertyId head, RtPropertyId next) {
    std::vector<void *> out;
    void *first = loadAt(prim->block, offIn(prim->contents, head));
    const RtInt32 no = offIn(prim->contents, next);
    std::unordered_map<void *, bool> seen;
    for (void *e = first; e && !seen.count(e);) {
        seen[e] = true;
        out.push_back(e);
        if (no < 0) break;
        e = geomLoadPtr(e, no);
        if (e == first) break;
    }
    return out;
}

std::vector<RtGeomReference *> ringOf(RtGeomReference *last) {
    std::vector<RtGeomReference *> out;
    if (!last) return out;
    RtGeomReference *r = last;
    do {
        r = r->next;
        if (!r) break;
        out.push_back(r);
    } while (r != last);
    return out;
}

// A new ring of the same primitives (not copies); null for an empty ring or
// when a node cannot be had (*ok cleared then).
RtGeomReference *copyPrimRing(RtGeomReference *last, bool *ok) {
    if (!last) return nullptr;
    RtGeomReference *ring = RiPrimitiveReferenceCopy(last, 0);
    if (!ring) *ok = false;
    return ring;
}

struct Copier {
    RtPrim *src, *dst;
    std::unordered_map<void *, void *> polys, edges, verts, nodes;
    bool ok = true;

    void *mapped(const std::unordered_map<void *, void *> &m, void *p) const {
        auto it = m.find(p);
        return it == m.end() ? nullptr : it->second;
    }

    // New blocks of one kind for the source entities, properties copied,
    // linked in the same circle; the copy's head property names the copy of
    // the source's first entity.
    std::vector<void *> copyList(RtNat32 kind, RtPropertyId head, RtPropertyId next, std::vector<void *> srcList,
                                 std::unordered_map<void *, void *> &map) {
        std::vector<void *> out;
        const RtInt32 ho = offIn(dst->contents, head);
        if (ho < 0 || !ok) return out;
        RtPropertyLayout *l = geomLayout(dst->contents, kind);
        for (void *e : srcList) {
            void *n = geomBlockCreate(dst, kind, l);
            if (!n) {
                ok = false;
                break;
            }
            out.push_back(n);
            map[e] = n;
            RiCopyMapAdd(e, n);
            geomCopyProperties(kind, src, e, dst, n);
            // Until its own ring is built, an outline or clip ring names the source's.
            if (kind == RI_KIND_POLYGON) {
                storeAt(n, offIn(dst->contents, RI_POLY_VREFS), nullptr);
                storeAt(n, offIn(dst->contents, RI_POLY_VREFSCLIP), nullptr);
            } else if (kind == RI_KIND_EDGE) {
                storeAt(n, offIn(dst->contents, RI_EDGE_VREFS), nullptr);
                storeAt(n, offIn(dst->contents, RI_EDGE_VREFSCLIP), nullptr);
            }
            // The list so far is kept linked so that a failure frees it: the
            // new block closes the circle after the one before it.
            if (const RtInt32 no = offIn(dst->contents, next); no >= 0) {
                if (out.size() > 1) geomStorePtr(out[out.size() - 2], no, n);
                geomStorePtr(n, no, out.front());
            }
            storeAt(dst->block, ho, out.front());
        }
        return out;
    }
};

} // namespace

RtStatus geomCopyProperties(RtNat32 kind, RtPrim *src, const void *srcBlock, RtPrim *dst, void *dstBlock) {
    if (!srcBlock || !dstBlock) return 0;
    const RtPropertyLayout *from = geomLayout(src->contents, kind), *to = geomLayout(dst->contents, kind);
    RtStatus st = 0;
    for (RtNat32 i = 0; i < GEOM_INDICES; ++i) {
        if (from->slots[i].offset < 0 || to->slots[i].offset < 0) continue;
        RtPropertyDeclaration *d = geomDecl(kind, i);
        if (d && d->copy) {
            st |= kind == RI_KIND_PRIMITIVE
                      ? ((RtPropPrimCopyFunc)d->copy)(src, dst)
                      : ((RtPropEntityCopyFunc)d->copy)(src, const_cast<void *>(srcBlock), dst, dstBlock);
            continue;
        }
        std::memcpy((char *)dstBlock + to->slots[i].offset, (const char *)srcBlock + from->slots[i].offset,
                    to->slots[i].size);
    }
    return st;
}

namespace {

// The primitive's own properties: copied, then the owned lists and rings
// replaced by the copy's own (entity lists are rebuilt by the caller).
void copyPrimitiveProperties(Copier &c) {
    RtPrim *src = c.src, *dst = c.dst;
    RtContents *T = dst->contents;
    if (RI_STATUS_FAILED(geomCopyProperties(RI_KIND_PRIMITIVE, src, src->block, dst, dst->block))) c.ok = false;
    for (RtPropertyId id : {RI_PROP_POLYS, RI_PROP_VERTS, RI_PROP_EDGES, RI_PROP_PREFS, RI_PROP_ANCESTORS,
                            RI_PROP_RETAINED})
        storeAt(dst->block, offIn(T, id), nullptr);
    if (offIn(T, RI_PROP_PREFS) >= 0)
        storeAt(dst->block, offIn(T, RI_PROP_PREFS),
                copyPrimRing((RtGeomReference *)loadAt(src->block, offIn(src->contents, RI_PROP_PREFS)), &c.ok));
    if (offIn(T, RI_PROP_ANCESTORS) >= 0) {
        void *a = loadAt(src->block, offIn(src->contents, RI_PROP_ANCESTORS));
        if (src->flags & RI_PRIM_OWNS_ANCESTORS) a = copyPrimRing((RtGeomReference *)a, &c.ok);
        storeAt(dst->block, offIn(T, RI_PROP_ANCESTORS), a);
    }
    resetOne(dst, RI_KIND_PRIMITIVE, dst->block, RI_PROP_NEXT);
    resetOne(dst, RI_KIND_PRIMITIVE, dst->block, RI_PROP_ID); // "id" names the primitive itself
    if (offIn(src->contents, RI_PROP_PARENT) < 0) storeAt(dst->block, offIn(T, RI_PROP_PARENT), src);
}

// Polygon outlines, edge references and polygon edges of the copy.
void translateReferences(Copier &c, const std::vector<void *> &srcPolys, const std::vector<void *> &srcEdges) {
    RtContents *S = c.src->contents, *T = c.dst->contents;
    const RtInt32 svr = offIn(S, RI_POLY_VREFS), tvr = offIn(T, RI_POLY_VREFS);
    for (void *sp : srcPolys) {
        if (!c.ok) return;
        void *tp = c.mapped(c.polys, sp);
        if (svr < 0 || tvr < 0 || !tp) break;
        RtGeomReference *ring = nullptr;
        for (RtGeomReference *r : ringOf((RtGeomReference *)geomLoadPtr(sp, svr))) {
            void *v = r->entity ? c.mapped(c.verts, r->entity) : nullptr;
            RtGeomReference *n = geomRefCreate(v);
            if (!n) {
                c.ok = false;
                break;
            }
            if (ring) {
                n->next = ring->next;
                ring->next = n;
            }
            ring = n;
            geomStorePtr(tp, tvr, ring); // owned by the polygon from here on
            c.nodes[r] = n;
            RiCopyMapAdd(r, n);
        }
    }
    const RtInt32 sev = offIn(S, RI_EDGE_VREFS), tev = offIn(T, RI_EDGE_VREFS);
    const RtInt32 sep = offIn(S, 772), tep = offIn(T, 772);
    void *headPoly = loadAt(c.dst->block, offIn(T, RI_PROP_POLYS));
    const bool polyLinks = offIn(S, RI_POLY_NEXT) >= 0;
    for (void *se : srcEdges) {
        void *te = c.mapped(c.edges, se);
        if (!te) break;
        if (sev >= 0 && tev >= 0) {
            auto *node = (RtGeomReference *)geomLoadPtr(se, sev);
            void *n = c.mapped(c.nodes, node);
            // A one-node ring of the edge's own (no outline holds it): the
            // copy gets its own node naming the copied vertex.
            if (!n && node && node->next == node) {
                n = geomRefCreate(node->entity ? c.mapped(c.verts, node->entity) : nullptr);
                if (!n) c.ok = false;
            }
            geomStorePtr(te, tev, n);
        }
        // Neighbouring edges (two) follow their copies.
        const RtInt32 snb = offIn(S, 775), tnb = offIn(T, 775);
        if (snb >= 0 && tnb >= 0)
            for (RtInt32 k = 0; k < 2; ++k) {
                void *e = c.mapped(c.edges, geomLoadPtr(se, snb + k * (RtInt32)sizeof(void *)));
                geomStorePtr(te, tnb + k * (RtInt32)sizeof(void *), e ? e : te);
            }
        if (sep >= 0 && tep >= 0)
            for (RtInt32 k = 0; k < 2; ++k) {
                void *p = geomLoadPtr(se, sep + k * (RtInt32)sizeof(void *));
                geomStorePtr(te, tep + k * (RtInt32)sizeof(void *), polyLinks ? c.mapped(c.polys, p) : headPoly);
            }
    }
    const RtInt32 spe = offIn(S, RI_POLY_EDGES), tpe = offIn(T, RI_POLY_EDGES);
    if (spe >= 0 && tpe >= 0)
        for (void *sp : srcPolys)
            if (void *tp = c.mapped(c.polys, sp)) geomStorePtr(tp, tpe, c.mapped(c.edges, geomLoadPtr(sp, spe)));
}

// Fills dst, a new primitive of the target contents, as a copy of src;
// dst itself on success, else null with dst destroyed. mapMade tells whether
// the copy map this call made is still there.
RtPrim *fillCopy(RtPrim *src, RtPrim *dst, RtContents *target, bool &mapMade) {
    // A copy has no retained expansion of its own, and is always destroyable
    // (an expansion product that refused destruction would never be freed).
    dst->flags = src->flags & ~(RI_PRIM_RETAINED | RI_PRIM_NO_DESTROY);
    if (offIn(target, RI_PROP_EDGES) < 0) dst->flags &= ~RI_PRIM_HAS_EDGES; // no edges can be held
    Copier c{src, dst, {}, {}, {}, {}};
    std::vector<void *> srcPolys = listOf(src, RI_PROP_POLYS, RI_POLY_NEXT);
    std::vector<void *> srcEdges = listOf(src, RI_PROP_EDGES, RI_EDGE_NEXT);
    std::vector<void *> srcVerts = listOf(src, RI_PROP_VERTS, RI_VERT_NEXT);
    // Vertices that outlines name but the vertex list lacks are copied too
    // (and linked into the copy's list) so that every outline has its copies.
    {
        std::unordered_map<void *, bool> inList;
        for (void *v : srcVerts) inList[v] = true;
        const RtInt32 svr = offIn(src->contents, RI_POLY_VREFS);
        if (svr >= 0)
            for (void *p : srcPolys)
                for (RtGeomReference *r : ringOf((RtGeomReference *)geomLoadPtr(p, svr)))
                    if (r->entity && !inList.count(r->entity)) {
                        inList[r->entity] = true;
                        srcVerts.push_back(r->entity);
                    }
    }
    const RtNat32 expected = (RtNat32)(srcPolys.size() + srcEdges.size() + srcVerts.size() + 1);
    if (RiCopyMapCreate(expected) != 0) {
        RiPrimitiveDestroy(dst);
        return nullptr;
    }
    mapMade = true;
    RiCopyMapAdd(src, dst);
    copyPrimitiveProperties(c);
    std::vector<void *> polys = c.copyList(RI_KIND_POLYGON, RI_PROP_POLYS, RI_POLY_NEXT, srcPolys, c.polys);
    for (void *p : polys)
        for (RtPropertyId id : {RI_POLY_PREV, RI_POLY_PRIM, RI_POLY_VREFSCLIP}) resetOne(dst, RI_KIND_POLYGON, p, id);
    c.copyList(RI_KIND_EDGE, RI_PROP_EDGES, RI_EDGE_NEXT, srcEdges, c.edges);
    std::vector<void *> verts = c.copyList(RI_KIND_VERTEX, RI_PROP_VERTS, RI_VERT_NEXT, srcVerts, c.verts);
    const RtInt32 sco = offIn(src->contents, RI_VERT_COVERT), tco = offIn(dst->contents, RI_VERT_COVERT);
    if (tco >= 0)
        for (size_t i = 0; i < verts.size(); ++i) {
            void *named = sco >= 0 ? c.mapped(c.verts, geomLoadPtr(srcVerts[i], sco)) : nullptr;
            geomStorePtr(verts[i], tco, named ? named : verts[i]);
        }
    if (c.ok) translateReferences(c, srcPolys, srcEdges);
    RiCopyMapDestroy();
    mapMade = false;
    if (!c.ok) {
        RiPrimitiveDestroy(dst);
        return nullptr;
    }
    RtStatus st = 0;
    // Derived values are recomputed for the copy (reset statuses are advisory).
    for (RtPropertyId id : {RI_PROP_EDGES, RI_PROP_NPOLYS, RI_PROP_NEDGES, RI_PROP_NVERTS})
        st |= RiPrimitiveResetProperty(dst, id);
    for (void *p : polys)
        for (RtPropertyId id : {RI_POLY_NVERTS, RI_POLY_PLANE}) st |= geomEntityReset(dst, RI_KIND_POLYGON, p, id);
    (void)st;
    return dst;
}

RtPrim *copyPrimitive(RtPrim *src, RtContents *target) {
    RtPrim *dst = RiPrimitiveCreate(target, src->flags & RI_PRIM_TYPE_MASK);
    if (!dst) return nullptr;
    // The copy's working lists and maps come from the C++ allocator: when
    // one cannot grow, the copy fails like any other (null, nothing kept)
    // rather than throwing through the C interface.
    bool mapMade = false;
    try {
        return fillCopy(src, dst, target, mapMade);
    } catch (const std::bad_alloc &) {
        if (mapMade) RiCopyMapDestroy();
        RiPrimitiveDestroy(dst);
        return nullptr;
    }
}

} // namespace

namespace {

// A new block of the entity's layout in the same primitive, reset and then
// given the entity's stored properties; not linked into any list. Rings an
// entity owns are not shared with the copy: a polygon's outline becomes a
// new ring naming the same vertices, and clip rings start empty.
void *copyEntity(RtPrim *prim, RtNat32 kind, void *entity) {
    if (!prim || !entity || !geomState()) return nullptr;
    void *n = geomBlockCreate(prim, kind, geomLayout(prim->contents, kind));
    if (!n) return nullptr;
    geomCopyProperties(kind, prim, entity, prim, n);
    RtContents *c = prim->contents;
    if (kind == RI_KIND_POLYGON) {
        const RtInt32 vo = offIn(c, RI_POLY_VREFS);
        storeAt(n, offIn(c, RI_POLY_VREFSCLIP), nullptr);
        if (vo >= 0) {
            geomStorePtr(n, vo, nullptr);
            RtGeomReference *ring = nullptr;
            for (RtGeomReference *r : ringOf((RtGeomReference *)geomLoadPtr(entity, vo))) {
                RtGeomReference *x = geomRefCreate(r->entity);
                if (!x) {
                    RiGeomEntityDestroy(prim, kind, n);
                    return nullptr;
                }
                if (ring) {
                    x->next = ring->next;
                    ring->next = x;
                }
                ring = x;
                geomStorePtr(n, vo, ring);
            }
        }
        // Not linked: its list links name itself.
        resetOne(prim, kind, n, RI_POLY_NEXT);
        resetOne(prim, kind, n, RI_POLY_PREV);
    } else if (kind == RI_KIND_EDGE) {
        storeAt(n, offIn(c, RI_EDGE_VREFSCLIP), nullptr);
        // An edge's one-node ring is its own: the copy gets a node of its own.
        const RtInt32 vo = offIn(c, RI_EDGE_VREFS);
        auto *node = (RtGeomReference *)loadAt(entity, vo);
        if (node && node->next == node) {
            RtGeomReference *x = geomRefCreate(node->entity);
            geomStorePtr(n, vo, x);
            if (!x) {
                RiGeomEntityDestroy(prim, kind, n);
                return nullptr;
            }
        }
    }
    return n;
}

} // namespace

extern "C" {

RtPrim *RiPrimitiveCopy(RtPrim *prim, RtContents *contents) {
    if (!prim || !geomState()) return nullptr;
    return copyPrimitive(prim, contents ? contents : prim->contents);
}

void *RiPolygonCopy(RtPrim *prim, void *poly) { return copyEntity(prim, RI_KIND_POLYGON, poly); }
void *RiEdgeCopy(RtPrim *prim, void *edge) { return copyEntity(prim, RI_KIND_EDGE, edge); }
void *RiVertexCopy(RtPrim *prim, void *vertex) { return copyEntity(prim, RI_KIND_VERTEX, vertex); }

} // extern "C"
