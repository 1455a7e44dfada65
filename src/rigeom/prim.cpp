// prim.cpp - primitives and entity blocks of the geometry module: block
// creation and release through the property callbacks, primitive create,
// destroy, property set, get and reset, and the move of a primitive (with
// its polygons, edges and vertices) to another contents.
#include <cmath>
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

#include "quarn/rismaio.h"
#include "quarn/risysref.h"
#include "quarn/risystem.h"
#include "rigeom/edgeint.h"
#include "rigeom/geomint.h"

namespace {

constexpr RtControlId FL_PRIMS = 0x20001u;
// The shading module's reference counts of materials and shaders
// (increment, decrement; each answers the new count).
constexpr RtControlId CB_MATERIAL_LOWER = 0x505ADu, CB_MATERIAL_RAISE = 0x505AEu;
constexpr RtControlId CB_SHADER_LOWER = 0x505BFu, CB_SHADER_RAISE = 0x505C0u;

bool inMask(const RtPropertyLayout *l, RtNat32 i) { return l->mask[i / 32] >> (i % 32) & 1u; }

// Calls fn(i) in ascending index order for every slot the layout stores and
// `skip` (null: none) does not hold. A slot is stored only when its mask bit
// is set, so the walk visits the set bits alone instead of every index.
// fn is given the slot's declaration (null when it has none), read from the
// module's declaration table fetched once for the whole walk.
template <class Fn>
void forEachStored(RtNat32 kind, const RtPropertyLayout *l, const RtPropertyLayout *skip, Fn &&fn) {
    GeomState *s = geomState();
    if (!s || kind < 1 || kind > GEOM_KINDS) return;
    RtPropertyDeclaration *records = s->decl[kind - 1].records;
    for (RtNat32 w = 0; w < 4; ++w) {
        RtNat32 bits = l->mask[w] & (skip ? ~skip->mask[w] : ~0u);
        while (bits) {
            const RtNat32 i = w * 32 + (RtNat32)__builtin_ctz(bits);
            bits &= bits - 1;
            if (l->slots[i].offset >= 0) fn(i, records[i].inUse ? &records[i] : nullptr);
        }
    }
}

RtStatus callInitialise(RtNat32 kind, RtPropertyDeclaration *d, RtPrim *prim, void *entity) {
    if (!d->initialise) return 0;
    return kind == RI_KIND_PRIMITIVE ? ((RtPropPrimFunc)d->initialise)(prim)
                                     : ((RtPropEntityFunc)d->initialise)(prim, entity);
}

RtStatus callRelease(RtNat32 kind, RtPropertyDeclaration *d, RtPrim *prim, void *entity) {
    if (!d->release) return 0;
    return kind == RI_KIND_PRIMITIVE ? ((RtPropPrimFunc)d->release)(prim) : ((RtPropEntityFunc)d->release)(prim, entity);
}

RtStatus callDefault(RtNat32 kind, RtPropertyDeclaration *d, RtPrim *prim, void *entity, RtData *out) {
    if (d && d->defaultValue)
        return kind == RI_KIND_PRIMITIVE ? ((RtPropPrimGetFunc)d->defaultValue)(prim, out)
                                         : ((RtPropEntityGetFunc)d->defaultValue)(prim, entity, out);
    GeomState *s = geomState();
    *out = RtData{};
    out->type = 13; // "RtNat32 *": the address of a zero area
    out->u.ptr = kind == RI_KIND_PRIMITIVE ? (void *)s->primDefaultArea : (void *)s->otherDefaultArea;
    return 0;
}

// Resets the stored properties of a block in ascending index order; with
// onlyNew, only those not in `old` (a layout of the same kind). (This walk
// and the next are kept out of line: the block set-ups that fall back to
// them would otherwise make their walks' records on every call.)
__attribute__((noinline)) RtStatus resetStored(RtPrim *prim, RtNat32 kind, RtPropertyLayout *l, void *entity, const RtPropertyLayout *old) {
    RtStatus st = 0;
    forEachStored(kind, l, old, [&](RtNat32, RtPropertyDeclaration *d) {
        if (d) st |= callInitialise(kind, d, prim, entity);
    });
    return st;
}

// Runs the release callbacks of a block's stored properties that `keep`
// (null: none) does not hold; for primitives "edges" goes first.
__attribute__((noinline)) RtStatus releaseStored(RtPrim *prim, RtNat32 kind, RtPropertyLayout *l, void *entity, const RtPropertyLayout *keep) {
    RtStatus st = 0;
    const RtNat32 edges = RI_PROP_INDEX(RI_PROP_EDGES);
    if (kind == RI_KIND_PRIMITIVE && l->slots[edges].offset >= 0 && !(keep && inMask(keep, edges)))
        if (RtPropertyDeclaration *d = geomDecl(kind, edges)) st |= callRelease(kind, d, prim, entity);
    forEachStored(kind, l, keep, [&](RtNat32 i, RtPropertyDeclaration *d) {
        if (kind == RI_KIND_PRIMITIVE && i == edges) return;
        if (d) st |= callRelease(kind, d, prim, entity);
    });
    return st;
}

void *allocZeroed(RtPropertyLayout *l) {
    if (!l->blockSize || !l->pool) return nullptr;
    void *b = RiFreeListAllocate(l->pool);
    if (b) std::memset(b, 0, l->blockSize);
    return b;
}

void copyCommon(const RtPropertyLayout *from, const void *src, const RtPropertyLayout *to, void *dst) {
    for (RtNat32 i = 0; i < GEOM_INDICES; ++i) {
        if (from->slots[i].offset < 0 || to->slots[i].offset < 0) continue;
        std::memcpy((char *)dst + to->slots[i].offset, (const char *)src + from->slots[i].offset, to->slots[i].size);
    }
}

bool isPointerType(RtType t) { return (t >= 10 && t <= 17) || t == 35 || t == 36 || t == 40; }

// Entities of one kind reachable from the primitive: its list (entered by
// the primitive property `head`, followed by the kind's "next") and, for
// vertices, the vertices of every polygon's reference rings.
void collectList(RtPrim *prim, RtContents *c, RtPropertyId head, RtPropertyId next, std::vector<void *> &out,
                 std::unordered_map<void *, void *> &seen) {
    const RtInt32 ho = geomOffset(c, RI_KIND_PRIMITIVE, RI_PROP_INDEX(head));
    if (ho < 0 || !prim->block) return;
    void *first = geomLoadPtr(prim->block, ho);
    const RtInt32 no = geomOffset(c, RI_PROP_KIND(next), RI_PROP_INDEX(next));
    for (void *e = first; e && !seen.count(e);) {
        seen[e] = nullptr;
        out.push_back(e);
        if (no < 0) break;
        e = geomLoadPtr(e, no);
        if (e == first) break;
    }
}

void collectRing(void *ringLast, std::vector<void *> &out, std::unordered_map<void *, void *> &seen) {
    auto *last = (RtGeomReference *)ringLast;
    if (!last) return;
    RtGeomReference *r = last;
    do {
        r = r->next;
        if (!r) break;
        if (r->entity && !seen.count(r->entity)) {
            seen[r->entity] = nullptr;
            out.push_back(r->entity);
        }
    } while (r != last);
}

void remapRing(void *ringLast, const std::unordered_map<void *, void *> &map) {
    auto *last = (RtGeomReference *)ringLast;
    if (!last) return;
    RtGeomReference *r = last;
    do {
        r = r->next;
        if (!r) break;
        auto it = map.find(r->entity);
        if (it != map.end()) r->entity = it->second;
    } while (r != last);
}

// Rewrites every pointer-typed stored value of a block that addresses a
// moved entity, and the entity words of its reference rings.
void remapBlock(RtNat32 kind, const RtPropertyLayout *l, void *block, const std::unordered_map<void *, void *> &map) {
    if (!block) return;
    for (RtNat32 i = 0; i < GEOM_INDICES; ++i) {
        if (l->slots[i].offset < 0) continue;
        RtPropertyDeclaration *d = geomDecl(kind, i);
        if (!d || !isPointerType(d->type)) continue;
        const RtPropertyId id = kind << 8 | i;
        for (RtNat32 n = 0; n < d->count; ++n) {
            const RtInt32 off = l->slots[i].offset + (RtInt32)(n * sizeof(void *));
            void *p = geomLoadPtr(block, off);
            if (!p) continue;
            if (id == RI_POLY_VREFS || id == RI_POLY_VREFSCLIP || id == RI_EDGE_VREFS || id == RI_EDGE_VREFSCLIP) {
                remapRing(p, map);
                continue;
            }
            auto it = map.find(p);
            if (it != map.end()) geomStorePtr(block, off, it->second);
        }
    }
}

// Runs the callbacks of an entity block listed with its layout (the
// initialise or the release ones), in their order. Should a callback change
// the declarations, the properties after it are served from the
// declarations as they are then, as the walk over them would.
template <class Entry, class Walk>
RtStatus runListed(GeomState *s, const Entry *calls, RtNat32 count, RtPrim *prim, void *entity, Walk &&rest) {
    const RtNat32 generation = s->declGeneration;
    RtStatus st = 0;
    for (RtNat32 k = 0; k < count; ++k) {
        st |= ((RtPropEntityFunc)calls[k].fn)(prim, entity);
        if (s->declGeneration != generation) return st | rest(calls[k].index);
    }
    return st;
}

// The initialise or release callback (call) of every stored property of
// the layout after index `after`, served from the declarations as they are
// now: the walk a block's listed callbacks fall back to when a callback
// changed the declarations (out of line, so that the listed walk keeps
// nothing for it).
__attribute__((noinline)) RtStatus callAfter(RtNat32 kind, const RtPropertyLayout *layout, RtPrim *prim,
                                             void *entity, RtNat32 after,
                                             RtStatus (*call)(RtNat32, RtPropertyDeclaration *, RtPrim *, void *)) {
    RtStatus st = 0;
    forEachStored(kind, layout, nullptr, [&](RtNat32 i, RtPropertyDeclaration *d) {
        if (i > after && d) st |= call(kind, d, prim, entity);
    });
    return st;
}

} // namespace

void *geomBlockCreate(RtPrim *prim, RtNat32 kind, RtPropertyLayout *layout) {
    void *b = allocZeroed(layout);
    if (!b) return nullptr;
    if (kind == RI_KIND_PRIMITIVE) prim->block = b;
    // Entity blocks (scratch vertices above all) run the initialise
    // callbacks their layout lists, without the walk over every stored
    // property's declaration.
    GeomState *s = geomState();
    if (kind != RI_KIND_PRIMITIVE && layout->kind == kind && s && layout->callGeneration == s->declGeneration) {
        runListed(s, layout->initialiseCalls, layout->initialiseCount, prim, b,
                  [=](RtNat32 after) { return callAfter(kind, layout, prim, b, after, callInitialise); });
        return b;
    }
    resetStored(prim, kind, layout, b, nullptr);
    return b;
}

RtStatus geomBlockRelease(RtPrim *prim, RtNat32 kind, RtPropertyLayout *layout, void *block) {
    if (!block) return 0;
    GeomState *s = geomState();
    RtStatus st;
    if (kind != RI_KIND_PRIMITIVE && layout->kind == kind && s && layout->callGeneration == s->declGeneration) {
        st = runListed(s, layout->releaseCalls, layout->releaseCount, prim, block,
                       [=](RtNat32 after) { return callAfter(kind, layout, prim, block, after, callRelease); });
    } else {
        st = releaseStored(prim, kind, layout, block, nullptr);
    }
    RiFreeListDeallocate(layout->pool, block);
    return st;
}

RtStatus geomMoveToContents(RtPrim *prim, RtContents *to, void **track, RtNat32 trackKind) {
    return geomMoveToContentsMap(prim, to, track, trackKind, nullptr);
}

RtStatus geomMoveToContentsMap(RtPrim *prim, RtContents *to, void **track, RtNat32 trackKind,
                               std::unordered_map<void *, void *> *moves) {
    RtContents *from = prim->contents;
    if (to == from) return 0;
    GeomState *s = geomState();
    const RtNat32 savedSetting = s->settingContents;
    s->settingContents = 1;
    struct Moved {
        RtNat32 kind;
        void *oldBlock, *newBlock;
    };
    std::vector<Moved> moved;
    std::unordered_map<void *, void *> map;
    bool entitiesMoved = false;
    // Entity kinds whose layout changes: collect their blocks under the old contents.
    for (RtNat32 k = RI_KIND_POLYGON; k <= RI_KIND_VERTEX; ++k) {
        if (from->layouts[k - 1] == to->layouts[k - 1]) continue;
        // When the new contents drops the list that owns this kind, the
        // list's release destroys its entities: they are not moved as well
        // (moving them too freed each block twice and leaked the copies).
        const RtPropertyId owner = k == RI_KIND_POLYGON ? RI_PROP_POLYS : k == RI_KIND_EDGE ? RI_PROP_EDGES : RI_PROP_VERTS;
        if (geomOffset(from, RI_KIND_PRIMITIVE, RI_PROP_INDEX(owner)) >= 0 &&
            geomOffset(to, RI_KIND_PRIMITIVE, RI_PROP_INDEX(owner)) < 0)
            continue;
        std::vector<void *> list;
        std::unordered_map<void *, void *> seen;
        if (k == RI_KIND_POLYGON) collectList(prim, from, RI_PROP_POLYS, RI_POLY_NEXT, list, seen);
        if (k == RI_KIND_EDGE) collectList(prim, from, RI_PROP_EDGES, RI_EDGE_NEXT, list, seen);
        if (k == RI_KIND_VERTEX) {
            collectList(prim, from, RI_PROP_VERTS, RI_VERT_NEXT, list, seen);
            // Vertices referenced only by polygon outlines move too.
            std::vector<void *> polys;
            std::unordered_map<void *, void *> pseen;
            collectList(prim, from, RI_PROP_POLYS, RI_POLY_NEXT, polys, pseen);
            if (track && trackKind == RI_KIND_POLYGON && *track && !pseen.count(*track)) polys.push_back(*track);
            const RtInt32 vo = geomOffset(from, RI_KIND_POLYGON, RI_PROP_INDEX(RI_POLY_VREFS));
            const RtInt32 co = geomOffset(from, RI_KIND_POLYGON, RI_PROP_INDEX(RI_POLY_VREFSCLIP));
            for (void *p : polys) {
                if (vo >= 0) collectRing(geomLoadPtr(p, vo), list, seen);
                if (co >= 0) collectRing(geomLoadPtr(p, co), list, seen);
            }
        }
        if (track && trackKind == k && *track && !seen.count(*track)) list.push_back(*track);
        RtPropertyLayout *ol = from->layouts[k - 1], *nl = to->layouts[k - 1];
        for (void *e : list) {
            void *n = allocZeroed(nl);
            if (!n) {
                for (auto &m : moved) RiFreeListDeallocate(to->layouts[m.kind - 1]->pool, m.newBlock);
                s->settingContents = savedSetting;
                return RI_ERR_NO_MEMORY;
            }
            copyCommon(ol, e, nl, n);
            moved.push_back({k, e, n});
            map[e] = n;
        }
        entitiesMoved = true;
    }
    // The primitive block.
    RtPropertyLayout *opl = from->layouts[0], *npl = to->layouts[0];
    void *oldPrimBlock = prim->block, *newPrimBlock = prim->block;
    if (opl != npl) {
        newPrimBlock = npl->blockSize ? allocZeroed(npl) : nullptr;
        if (npl->blockSize && !newPrimBlock) {
            for (auto &m : moved) RiFreeListDeallocate(to->layouts[m.kind - 1]->pool, m.newBlock);
            s->settingContents = savedSetting;
            return RI_ERR_NO_MEMORY;
        }
        if (oldPrimBlock && newPrimBlock) copyCommon(opl, oldPrimBlock, npl, newPrimBlock);
    }
    RtStatus st = 0;
    // Values the new contents drop are released under the old contents.
    for (auto &m : moved) st |= releaseStored(prim, m.kind, from->layouts[m.kind - 1], m.oldBlock, to->layouts[m.kind - 1]);
    if (opl != npl && oldPrimBlock) st |= releaseStored(prim, RI_KIND_PRIMITIVE, opl, oldPrimBlock, npl);
    // References to moved entities follow them, also from the entities
    // whose own layout stays.
    if (!map.empty()) {
        for (auto &m : moved) remapBlock(m.kind, to->layouts[m.kind - 1], m.newBlock, map);
        remapBlock(RI_KIND_PRIMITIVE, npl, newPrimBlock, map);
        for (RtNat32 k = RI_KIND_POLYGON; k <= RI_KIND_EDGE; ++k) {
            if (from->layouts[k - 1] != to->layouts[k - 1]) continue;
            std::vector<void *> list;
            std::unordered_map<void *, void *> seen;
            if (k == RI_KIND_POLYGON) collectList(prim, from, RI_PROP_POLYS, RI_POLY_NEXT, list, seen);
            else collectList(prim, from, RI_PROP_EDGES, RI_EDGE_NEXT, list, seen);
            if (track && trackKind == k && *track && !seen.count(*track)) list.push_back(*track);
            for (void *e : list) remapBlock(k, to->layouts[k - 1], e, map);
        }
    }
    prim->contents = to;
    prim->block = newPrimBlock;
    if (opl != npl && newPrimBlock) st |= resetStored(prim, RI_KIND_PRIMITIVE, npl, newPrimBlock, opl);
    for (auto &m : moved) st |= resetStored(prim, m.kind, to->layouts[m.kind - 1], m.newBlock, from->layouts[m.kind - 1]);
    if (entitiesMoved) {
        // Properties derived from the polygon's place, outline and vertex
        // normals are recomputed on every polygon, moved or not: a vertex
        // layout that gains "normal" changes the polygons' "angle".
        static const RtPropertyId derived[] = {RI_POLY_PRIM, RI_POLY_AREA, RI_POLY_SQRTAREA, RI_POLY_ANGLE};
        std::vector<void *> polys;
        std::unordered_map<void *, void *> seen;
        collectList(prim, to, RI_PROP_POLYS, RI_POLY_NEXT, polys, seen);
        for (auto &m : moved)
            if (m.kind == RI_KIND_POLYGON && !seen.count(m.newBlock)) polys.push_back(m.newBlock);
        for (RtPropertyId id : derived) {
            RtPropertyDeclaration *d = geomDecl(RI_KIND_POLYGON, RI_PROP_INDEX(id));
            if (!d || geomOffset(to, RI_KIND_POLYGON, RI_PROP_INDEX(id)) < 0) continue;
            for (void *poly : polys) st |= callInitialise(RI_KIND_POLYGON, d, prim, poly);
        }
    }
    for (auto &m : moved) RiFreeListDeallocate(from->layouts[m.kind - 1]->pool, m.oldBlock);
    if (opl != npl && oldPrimBlock) RiFreeListDeallocate(opl->pool, oldPrimBlock);
    if (track && *track) {
        auto it = map.find(*track);
        if (it != map.end()) *track = it->second;
    }
    if (moves) *moves = std::move(map);
    s->settingContents = savedSetting;
    return st;
}

// Reference nodes are the kernel's generic reference nodes (the same two
// words): they come from, and go back to, the system reference pool, so a
// list made by either service can be released by the other.
RtGeomReference *geomRefCreate(void *entity) {
    return reinterpret_cast<RtGeomReference *>(RiGenericReferenceCreate(entity));
}

void geomRefFree(RtGeomReference *node) {
    if (!node) return;
    node->next = node; // a ring of its own: the destroy gives back this node only
    RiGenericReferenceDestroy(reinterpret_cast<RtGenericReference *>(node), nullptr);
}

void geomRefRingDestroy(RtGeomReference *last) {
    if (!last) return;
    RtGeomReference *r = last->next;
    last->next = nullptr; // break the ring
    while (r) {
        RtGeomReference *n = r->next;
        geomRefFree(r);
        r = n;
    }
}

RtGeomReference *geomRefDetachFirst(RtGeomReference *last, RtGeomReference **first) {
    RtGeomReference *head = last->next;
    RtGeomReference *rest = head == last ? nullptr : last;
    if (rest) last->next = head->next;
    head->next = head;
    *first = head;
    return rest;
}

RtStatus geomPrimStart(GeomState *s) {
    s->prims = RiFreeListCreate(FL_PRIMS, sizeof(RtPrim));
    return s->prims ? 0 : RI_ERR_NO_MEMORY;
}

void geomPrimEnd(GeomState *s) {
    geomArchiveListsEnd(s);
    if (s->prims) RiFreeListDestroy(s->prims);
    s->prims = nullptr;
}

namespace {

// Stores a value into an entity or primitive block; moves the primitive
// when its contents lack the property.
RtStatus storeValue(RtPrim *prim, void **entity, RtNat32 kind, RtPropertyId id, const RtData *value) {
    const RtNat32 index = RI_PROP_INDEX(id);
    RtPropertyDeclaration *d = geomDecl(kind, index);
    if (!d) return 2;
    if (!value || !value->u.ptr) return 2;
    if (d->size == 0) return 2; // served by callbacks only, nothing to store
    if (geomOffset(prim->contents, kind, index) < 0) {
        RtContents *u = RiContentsUnion(prim->contents, 1, &id);
        if (!u) return RI_ERR_NO_MEMORY;
        // The value may address an entity that moves with the primitive (a
        // polygon's "next" naming itself): it is taken before the move and
        // follows the entity.
        std::vector<char> copy;
        try {
            copy.assign((const char *)value->u.ptr, (const char *)value->u.ptr + d->size);
        } catch (const std::bad_alloc &) {
            return RI_ERR_NO_MEMORY;
        }
        std::unordered_map<void *, void *> moves;
        RtStatus st = geomMoveToContentsMap(prim, u, entity, kind, &moves);
        if (RI_STATUS_FAILED(st)) return st;
        if (geomOffset(prim->contents, kind, index) < 0) return 2;
        if (isPointerType(d->type))
            for (RtNat32 n = 0; n < d->count; ++n) {
                void *p = geomLoadPtr(copy.data(), (RtInt32)(n * sizeof(void *)));
                auto it = moves.find(p);
                if (it != moves.end()) geomStorePtr(copy.data(), (RtInt32)(n * sizeof(void *)), it->second);
            }
        void *block = kind == RI_KIND_PRIMITIVE ? prim->block : *entity;
        if (!block) return RI_ERR_BAD_ARG;
        RtPropertyLayout *l = geomLayout(prim->contents, kind);
        std::memcpy((char *)block + l->slots[index].offset, copy.data(), l->slots[index].size);
        return 0;
    }
    void *block = kind == RI_KIND_PRIMITIVE ? prim->block : *entity;
    if (!block) return RI_ERR_BAD_ARG;
    RtPropertyLayout *l = geomLayout(prim->contents, kind);
    std::memmove((char *)block + l->slots[index].offset, value->u.ptr, l->slots[index].size);
    return 0;
}

bool validKindId(RtPropertyId id, RtNat32 kind) { return RI_PROP_KIND(id) == kind && RI_PROP_INDEX(id) < GEOM_INDICES; }

} // namespace

extern "C" {

RtPrim *RiPrimitiveCreate(RtContents *contents, RtPrimFlag type) {
    GeomState *s = geomState();
    if (!s) return nullptr;
    if (!contents) contents = s->defaultContents;
    if (!contents) return nullptr;
    auto *p = (RtPrim *)RiFreeListAllocate(s->prims);
    if (!p) return nullptr;
    *p = RtPrim{};
    p->contents = contents;
    p->flags = type;
    s->currentType = type;
    RtPropertyLayout *l = geomLayout(contents, RI_KIND_PRIMITIVE);
    if (l->blockSize && !geomBlockCreate(p, RI_KIND_PRIMITIVE, l)) {
        RiFreeListDeallocate(s->prims, p);
        return nullptr;
    }
    p->flags = type | RI_PRIM_CREATED;
    return p;
}

RtStatus RiPrimitiveDestroy(RtPrim *prim) {
    GeomState *s = geomState();
    if (!prim || !s) return 0;
    if (prim->flags & RI_PRIM_NO_DESTROY) {
        RiDiagnosticBegin(RI_ERR_BAD_ARG, 483, RI_MODULE_GEOMETRY);
        RiDiagnosticGenericPtr(prim);
        RiDiagnosticEnd();
        return RI_ERR_BAD_ARG;
    }
    RtStatus st = geomBlockRelease(prim, RI_KIND_PRIMITIVE, geomLayout(prim->contents, RI_KIND_PRIMITIVE), prim->block);
    prim->block = nullptr;
    // Archive leftovers (elements its reader did not take) go back to the
    // archive module; without it running there are none.
    if (prim->archive) {
        if (RtFunc release = RiCallBackGet(0x96041Eu))
            st |= ((decltype(&RiSMAElementRelease))release)((RcUnknownElement *)prim->archive);
        prim->archive = nullptr;
    }
    if (st == 0) {
        geomArchiveForgetPrim(s, prim);
        RiFreeListDeallocate(s->prims, prim);
    }
    return st;
}

RtStatus RiPrimitiveSetProperty(RtPrim *prim, RtPropertyId id, const RtData *value) {
    if (!prim) return 0;
    if (!geomState()) return RI_NOT_STARTED;
    if (!validKindId(id, RI_KIND_PRIMITIVE)) return RI_ERR_BAD_ARG;
    if (id == RI_PROP_CONTENTS) {
        if (!value || !value->u.ptr) return 2;
        RtContents *c;
        std::memcpy(&c, value->u.ptr, sizeof c);
        if (!c) return 0x40000000u;
        return geomMoveToContents(prim, c, nullptr, 0);
    }
    if (id == RI_PROP_FLAGS) {
        if (!value || !value->u.ptr) return 2;
        std::memcpy(&prim->flags, value->u.ptr, sizeof prim->flags);
        return 0;
    }
    if (id == RI_PROP_MATERIAL || id == RI_PROP_TEXSPACE) {
        if (!value || !value->u.ptr) return 0x40000012u;
        if ((prim->flags & RI_PRIM_TYPE_MASK) == RI_PRIM_GROUP) {
            const RtInt32 po = RiContentsFindOffset(prim->contents, RI_PROP_PREFS);
            auto *last = po >= 0 ? (RtGeomReference *)geomLoadPtr(prim->block, po) : nullptr;
            if (last) {
                RtGeomReference *r = last;
                do {
                    r = r->next;
                    RtStatus st = RiPrimitiveSetProperty((RtPrim *)r->entity, id, value);
                    if (st) return st;
                } while (r != last);
            }
        }
        // The shading module counts the references of materials and texture
        // space shaders: the new one gains a reference before the one held
        // so far loses one (the same object set again keeps its count).
        // Without the shading module nothing is counted.
        typedef RtInt32 (*RefCountFunc)(void *);
        const bool material = id == RI_PROP_MATERIAL;
        auto raise = (RefCountFunc)RiCallBackGet(material ? CB_MATERIAL_RAISE : CB_SHADER_RAISE);
        auto lower = (RefCountFunc)RiCallBackGet(material ? CB_MATERIAL_LOWER : CB_SHADER_LOWER);
        void *incoming = nullptr, *held = nullptr;
        std::memcpy(&incoming, value->u.ptr, sizeof incoming);
        const RtInt32 o = RiContentsFindOffset(prim->contents, id);
        if (o >= 0 && prim->block) held = geomLoadPtr(prim->block, o);
        RtStatus st = storeValue(prim, nullptr, RI_KIND_PRIMITIVE, id, value);
        if (RI_STATUS_FAILED(st)) return st;
        if (incoming && raise) raise(incoming);
        if (held && lower) lower(held);
        return st;
    }
    return storeValue(prim, nullptr, RI_KIND_PRIMITIVE, id, value);
}

RtStatus RiPrimitiveGetProperty(RtPrim *prim, RtPropertyId id, RtData *out) {
    if (!prim) return 0;
    if (!out) return RI_ERR_BAD_ARG;
    if (!geomState()) return RI_NOT_STARTED;
    if (!validKindId(id, RI_KIND_PRIMITIVE)) return RI_ERR_BAD_ARG;
    RtPropertyDeclaration *d = geomDecl(RI_KIND_PRIMITIVE, RI_PROP_INDEX(id));
    if (!d) return 2;
    const RtInt32 off = geomOffset(prim->contents, RI_KIND_PRIMITIVE, RI_PROP_INDEX(id));
    if (off >= 0) {
        *out = RtData{};
        out->type = RI_TYPE_GENERICPTR;
        out->u.ptr = (char *)prim->block + off;
        return 0;
    }
    return callDefault(RI_KIND_PRIMITIVE, d, prim, nullptr, out);
}

RtStatus RiPrimitiveResetProperty(RtPrim *prim, RtPropertyId id) {
    if (!prim) return 0;
    if (!geomState()) return RI_NOT_STARTED;
    RtPropertyLayout *l = geomLayout(prim->contents, RI_KIND_PRIMITIVE);
    if (id == 0) return resetStored(prim, RI_KIND_PRIMITIVE, l, prim->block, nullptr);
    if (!validKindId(id, RI_KIND_PRIMITIVE)) return RI_ERR_BAD_ARG;
    const RtNat32 index = RI_PROP_INDEX(id);
    if (l->slots[index].offset < 0) return 0;
    RtPropertyDeclaration *d = geomDecl(RI_KIND_PRIMITIVE, index);
    RtStatus st = d ? callInitialise(RI_KIND_PRIMITIVE, d, prim, nullptr) : 0;
    // Edges kept from before (a copy's, whose polygons are not linked yet)
    // are linked to the polygons again.
    if (st == 0 && id == RI_PROP_EDGES) st = geomEdgesRegenerate(prim);
    return st;
}

RtStatus RiPrimitiveSetContents(RtPrim *prim, RtContents *contents) {
    if (!prim || !contents) return 0x40000000u;
    RtData v{};
    v.type = RI_TYPE_GENERICPTR;
    v.u.ptr = &contents;
    return RiPrimitiveSetProperty(prim, RI_PROP_CONTENTS, &v);
}

RtContents *RiPrimitiveGetContents(RtPrim *prim) { return prim ? prim->contents : nullptr; }
RtPrimFlag RiPrimitiveGetFlags(RtPrim *prim) { return prim ? prim->flags : 0; }
RtStatus RiPrimitiveSetFlags(RtPrim *prim, RtPrimFlag flags) {
    if (!prim) return 0x40000000u;
    prim->flags = flags; // the whole word
    return 0;
}

RtContents *RiPrimTypeGetDefaultContents(RtPrimFlag type) {
    GeomState *s = geomState();
    if (!s) return nullptr;
    static const RtPropertyId poly[] = {266, 262, 514, 518, 515, 1027, 1025, 1026};
    static const RtPropertyId mesh[] = {266, 262, 514, 518, 515, 1027, 1025, 1026, 267, 516};
    static const RtPropertyId line[] = {266, 262, 514, 515, 1027, 1025, 1026};
    static const RtPropertyId lines[] = {266, 262, 514, 515, 1027, 1025, 1026, 267, 516};
    static const RtPropertyId group[] = {292};
    static const RtPropertyId surface[] = {277, 278, 280, 279, 273, 267};
    static const RtPropertyId proc[] = {267, 295, 296};
    const RtPropertyId *ids = nullptr;
    RtNat32 n = 0;
    RtNat32 key = type;
    switch (type) {
    case 0: return s->defaultContents;
    case 1: case 2: ids = poly; n = 8; key = 1; break;
    case 3: case 4: ids = mesh; n = 10; key = 3; break;
    case 5: ids = line; n = 7; break;
    case 6: ids = lines; n = 9; break;
    case 9: case 10: ids = group; n = 1; key = 9; break;
    case 12: ids = surface; n = 6; break;
    case 15: ids = proc; n = 3; break;
    default: return nullptr;
    }
    if (!s->typeDefaults[key]) s->typeDefaults[key] = RiContentsMatch(n, ids);
    return s->typeDefaults[key];
}

void *RiGeomEntityCreate(RtPrim *prim, RtNat32 kind) {
    if (!prim || kind < RI_KIND_POLYGON || kind > RI_KIND_VERTEX || !geomState()) return nullptr;
    return geomBlockCreate(prim, kind, geomLayout(prim->contents, kind));
}

RtStatus RiGeomEntityDestroy(RtPrim *prim, RtNat32 kind, void *entity) {
    if (!prim || !entity || kind < RI_KIND_POLYGON || kind > RI_KIND_VERTEX) return RI_ERR_BAD_ARG;
    if (!geomState()) return RI_NOT_STARTED;
    return geomBlockRelease(prim, kind, geomLayout(prim->contents, kind), entity);
}

RtStatus RiGeomEntityGetProperty(RtPrim *prim, void *entity, RtPropertyId id, RtData *out) {
    const RtNat32 kind = RI_PROP_KIND(id);
    if (!prim || !out || kind < RI_KIND_POLYGON || kind > RI_KIND_VERTEX || RI_PROP_INDEX(id) >= GEOM_INDICES)
        return RI_ERR_BAD_ARG;
    if (!geomState()) return RI_NOT_STARTED;
    RtPropertyDeclaration *d = geomDecl(kind, RI_PROP_INDEX(id));
    if (!d) return 2;
    const RtInt32 off = geomOffset(prim->contents, kind, RI_PROP_INDEX(id));
    if (off >= 0 && entity) {
        *out = RtData{};
        out->type = RI_TYPE_GENERICPTR;
        out->u.ptr = (char *)entity + off;
        return 0;
    }
    return callDefault(kind, d, prim, entity, out);
}

RtStatus RiGeomEntitySetProperty(RtPrim *prim, void **entity, RtPropertyId id, const RtData *value) {
    const RtNat32 kind = RI_PROP_KIND(id);
    if (!prim || !entity || !*entity || kind < RI_KIND_POLYGON || kind > RI_KIND_VERTEX ||
        RI_PROP_INDEX(id) >= GEOM_INDICES)
        return RI_ERR_BAD_ARG;
    if (!geomState()) return RI_NOT_STARTED;
    return storeValue(prim, entity, kind, id, value);
}

} // extern "C"
