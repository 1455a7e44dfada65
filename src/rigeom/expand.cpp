// expand.cpp - scene and primitive bounds, expansion of composite primitives
// into the primitives they stand for (groups, instances, procedural
// primitives, surfaces, and polygonal and polyline primitives under a
// transform; one level, repeated down to base primitives, flattened, or
// retained on the source), contraction, lineage (parent, tags and ancestor
// lists of products) and the ancestry queries.
//
// Transforms are the transform module's: it is reached through its
// callbacks only, and while it is absent every transform is the identity.
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "quarn/rimemman.h"
#include "quarn/risystem.h"
#include "quarn/rixform.h"
#include "rigeom/edgeint.h"
#include "rigeom/expandint.h"
#include "rigeom/procint.h"
#include "rigeom/polylineint.h"
#include "quarn/rishadexec.h"

// Polygonal expansion under a transform (the world-space copy) and the
// widening of polylines into meshes.
RtGeomReference *geomWorldSpaceCopy(RtPrim *prim, RtContents *contents, RtNat32 expandFlags, RtPrimFlag copyFlags,
                                    void *transform);

namespace {

constexpr RtNat32 PRODUCT_PARENTED = 0x40000u;  // "parent" recorded while the expansion runs
constexpr RtNat32 MADE_IN_EXECUTE = 0x2000000u;
constexpr RtNat32 MADE_OUTSIDE = 0x4000000u;
constexpr RtNat32 EXPANDS_FURTHER = 0x10000000u;
constexpr RtNat32 CARRIED_MARK = 0x20000000u;
constexpr RtNat32 X_SHADING = 0x2, X_REPEAT = 0x4, X_RETAIN = 0x10, X_PARENT = 0x20, X_NOT_CONTRACTIBLE = 0x200;
constexpr RtNat32 X_MATERIAL = 0x400, X_MATERIAL_FORCE = 0x800, X_TEXSPACE = 0x1000, X_TEXSPACE_FORCE = 0x2000;
constexpr RtNat32 X_NEAREST = 0x4000, X_FULL = 0x8000, X_NO_POLYLINE = 0x20000, X_FLATTEN = 0x40000;
constexpr RtNat32 MODULE_FLAG_BITS = X_MATERIAL | X_MATERIAL_FORCE | X_TEXSPACE | X_TEXSPACE_FORCE | X_FULL;
constexpr int MAX_DEPTH = 256; // groups nested deeper are taken as cyclic

// State of this service, bound to the running module by its run number (a restarted
// module starts afresh).
struct ExpandState {
    RtNat32 run = 0; // the module run it belongs to (0: none)
    double sceneBounds[6] = {0, 0, 0, 0, 0, 0};
    bool boundsValid = false;
    RtNat32 running = 0; // flags of the expansion running now
    RtNat32 flattenBase = 0, flattenCounter = 0; // tags of flattened instances
    RtContents *facetContents = nullptr, *procContents = nullptr; // made at first use
    // Ancestry written during an expansion on primitives it did not make
    // (group members, a class's own primitives), with what they held before.
    struct Held {
        void *list;
        bool owned;
    };
    std::unordered_map<RtPrim *, Held> touched;
    int nesting = 0; // RiPrimitiveExpand calls running
};

ExpandState &es() {
    static ExpandState st;
    GeomState *s = geomState();
    const RtNat32 run = s ? s->run : 0;
    if (st.run != run) {
        st.~ExpandState();
        new (&st) ExpandState();
        st.run = run;
    }
    return st;
}

RtNat32 typeOf(const RtPrim *p) { return p->flags & RI_PRIM_TYPE_MASK; }

RtNat32 tagOf(RtPrim *p) {
    const RtInt32 o = geomOffset(p->contents, RI_KIND_PRIMITIVE, RI_PROP_INDEX(RI_PROP_TAG));
    RtNat32 t = 0;
    if (o >= 0 && p->block) std::memcpy(&t, (char *)p->block + o, sizeof t);
    return t;
}
void setTag(RtPrim *p, RtNat32 t) {
    const RtInt32 o = geomOffset(p->contents, RI_KIND_PRIMITIVE, RI_PROP_INDEX(RI_PROP_TAG));
    if (o >= 0 && p->block) std::memcpy((char *)p->block + o, &t, sizeof t);
}
bool stores(RtPrim *p, RtPropertyId id) {
    return geomOffset(p->contents, RI_KIND_PRIMITIVE, RI_PROP_INDEX(id)) >= 0;
}

// ---- Transforms (the transform module's callbacks) ----
typedef void *(*XformCopy)(void *t);
typedef RtStatus (*XformConcat)(void *t, void *further);
typedef RtStatus (*XformRelease)(void *t);
typedef RtStatus (*XformAttach)(RtPrim *p, void *t);
typedef RtNat32 (*XformWord)(void *t);
constexpr RtControlId XF_COPY = 0xF0004u, XF_CONCAT = 0xF0005u, XF_ATTACH = 0xF0006u, XF_RELEASE = 0xF0007u,
                      XF_TYPE = 0xF000Au, XF_UPDATE = 0xF000Eu, XF_GROUP_CONTROL = 0xF0001u;

// The primitive's own transform (null without flag 0x200 or "transform").
void *transformOf(RtPrim *p) {
    if (!(p->flags & RI_PRIM_HAS_TRANSFORM) || !stores(p, RI_PROP_TRANSFORM)) return nullptr;
    return grpGetPtr(p, RI_PROP_TRANSFORM);
}
bool nonIdentity(void *t) {
    auto type = (XformWord)RiCallBackGet(XF_TYPE);
    return t && type && (type(t) & 3u);
}
// The primitive's transform when it is not the identity.
void *activeTransform(RtPrim *p) {
    void *t = transformOf(p);
    return nonIdentity(t) ? t : nullptr;
}

// Raises the expansion-in-progress mark and records the running flags for
// the duration of one expansion call.
struct Running {
    GeomState *s;
    RtNat32 savedMark, savedFlags;
    Running(GeomState *state, RtNat32 flags) : s(state), savedMark(state->expanding), savedFlags(es().running) {
        s->expanding = 1;
        es().running = flags;
    }
    ~Running() {
        s->expanding = savedMark;
        es().running = savedFlags;
    }
};

// Writes the "ancestors" word of a primitive that stores it.
void storeAncestors(RtPrim *p, void *list) {
    const RtInt32 o = geomOffset(p->contents, RI_KIND_PRIMITIVE, RI_PROP_INDEX(RI_PROP_ANCESTORS));
    if (o >= 0 && p->block) geomStorePtr(p->block, o, list);
}

// Ends the lineage an expansion wrote on primitives it did not make: those
// listed in its result keep it (their lists name the result's sources);
// the others get back what they held, so that no primitive that outlives
// the expansion names a product the expansion or its caller destroys.
void settleLineage(RtGeomReference *result) {
    ExpandState &e = es();
    if (e.touched.empty()) return;
    std::unordered_set<RtPrim *> listed;
    grpEachRef(result, [&](RtGeomReference *r) { listed.insert((RtPrim *)r->entity); });
    for (auto &t : e.touched) {
        RtPrim *p = t.first;
        if (listed.count(p)) {
            if (t.second.owned) geomRefRingDestroy((RtGeomReference *)t.second.list);
            continue;
        }
        if (p->flags & RI_PRIM_OWNS_ANCESTORS) geomRefRingDestroy((RtGeomReference *)grpGetPtr(p, RI_PROP_ANCESTORS));
        storeAncestors(p, t.second.list);
        if (t.second.owned) p->flags |= RI_PRIM_OWNS_ANCESTORS;
        else p->flags &= ~RI_PRIM_OWNS_ANCESTORS;
    }
    e.touched.clear();
}

// An owned ancestor list for product: source first, then (full ancestry) a
// copy of the source's own list. The list owned so far is destroyed.
RtStatus giveAncestors(RtPrim *product, RtPrim *source, bool full) {
    RtGeomReference *list = nullptr;
    if (!grpAppend(&list, source)) return RI_ERR_NO_MEMORY;
    if (full && (source->flags & RI_PRIM_OWNS_ANCESTORS) && source != product) {
        bool ok = true;
        grpEachRef((RtGeomReference *)grpGetPtr(source, RI_PROP_ANCESTORS), [&](RtGeomReference *r) {
            if (ok) ok = grpAppend(&list, r->entity);
        });
        if (!ok) {
            geomRefRingDestroy(list);
            return RI_ERR_NO_MEMORY;
        }
    }
    RtData v{};
    v.type = RI_TYPE_GENERICPTR;
    v.u.ptr = &list;
    RtStatus st = RiPrimitiveSetAncestors(product, &v, 1);
    if (st) geomRefRingDestroy(list);
    return st;
}

// Copies the instance's material and texture space to a product as the
// flags ask (properties declared by the shading module; nothing happens
// while it is absent).
RtStatus takeShading(RtPrim *instance, RtPrim *product, RtNat32 flags) {
    RtStatus st = 0;
    const struct {
        RtPropertyId id;
        RtNat32 take, force;
    } items[] = {{RI_PROP_MATERIAL, X_MATERIAL | X_MATERIAL_FORCE, X_MATERIAL_FORCE},
                 {RI_PROP_TEXSPACE, X_TEXSPACE | X_TEXSPACE_FORCE, X_TEXSPACE_FORCE}};
    for (auto &it : items) {
        if (!(flags & it.take) || !stores(instance, it.id)) continue;
        void *value = grpGetPtr(instance, it.id);
        if (!value) continue;
        if (!(flags & it.force) && stores(product, it.id) && grpGetPtr(product, it.id)) continue;
        st |= grpSetPtr(product, it.id, value);
    }
    return st;
}

RtGeomReference *expandOne(RtPrim *src, RtContents *contents, RtNat32 flags, int depth);

// The product of p placed under the transform T: polygonal primitives are
// copied into world space, others copied with T attached (a group becomes
// an instance of its members). A transform of p's own that is not the
// identity is combined with T first (p's, then T). A one-node ring owned by
// the caller, or null.
RtGeomReference *transformedProduct(RtPrim *p, void *T, RtContents *contents, RtNat32 flags) {
    void *made = nullptr;
    if (void *own = activeTransform(p)) {
        auto copy = (XformCopy)RiCallBackGet(XF_COPY);
        auto concat = (XformConcat)RiCallBackGet(XF_CONCAT);
        if (copy && concat && (made = copy(own)) != nullptr) {
            concat(made, T);
            T = made;
        }
    }
    RtGeomReference *ring = nullptr;
    const RtNat32 type = typeOf(p);
    if (type >= RI_PRIM_POLYGON && type <= 4) {
        ring = geomWorldSpaceCopy(p, (flags & X_FLATTEN) ? nullptr : contents, flags, p->flags | RI_PRIM_HAS_TRANSFORM,
                                  T);
    } else {
        RtPrim *c = type == RI_PRIM_GROUP ? RiPrimitiveCreateInstance((RtGeomReference *)grpGetPtr(p, RI_PROP_PREFS))
                                          : grpCopy(p);
        if (c) {
            if (auto attach = (XformAttach)RiCallBackGet(XF_ATTACH)) {
                RtData on{}, off{};
                on.type = off.type = RI_TYPE_BOOLEAN;
                on.u.n32 = 1;
                if (type == RI_PRIM_GROUP) RiControlSet(XF_GROUP_CONTROL, &on);
                attach(c, T);
                if (type == RI_PRIM_GROUP) RiControlSet(XF_GROUP_CONTROL, &off);
            }
            ring = geomRefCreate(c);
            if (!ring) RiPrimitiveDestroy(c);
        }
    }
    if (made)
        if (auto release = (XformRelease)RiCallBackGet(XF_RELEASE)) release(made);
    return ring;
}

// Drops the nodes that name no primitive; null when none is left.
RtGeomReference *withoutNulls(RtGeomReference *ring) {
    RtGeomReference *kept = nullptr;
    while (ring) {
        RtGeomReference *n = nullptr;
        ring = RiPrimitiveReferenceRemove(ring, &n);
        if (!n->entity) {
            geomRefFree(n);
            continue;
        }
        if (kept) {
            n->next = kept->next;
            kept->next = n;
        }
        kept = n;
    }
    return kept;
}

// Joins ring b after ring a (both named by their last nodes).
RtGeomReference *joinRings(RtGeomReference *a, RtGeomReference *b) {
    if (!a) return b;
    if (!b) return a;
    RtGeomReference *first = a->next;
    a->next = b->next;
    b->next = first;
    return b;
}

// Group expansion: the members themselves, ancestry written on them; under
// a transform that is not the identity, the members' transformed products.
RtGeomReference *expandGroup(RtPrim *g, RtContents *contents = nullptr, RtNat32 flags = 0) {
    GeomState *s = geomState();
    RtGeomReference *out = nullptr;
    bool ok = true;
    void *T = activeTransform(g);
    grpEachRef((RtGeomReference *)grpGetPtr(g, RI_PROP_PREFS), [&](RtGeomReference *r) {
        if (!ok || !r->entity) return;
        auto *m = (RtPrim *)r->entity;
        if (T) {
            RtGeomReference *one = transformedProduct(m, T, contents, flags);
            if (!one || !one->entity) {
                geomRefRingDestroy(one);
                ok = false;
                return;
            }
            RiPrimitiveExpandUpdate(m, (RtPrim *)one->entity, 1);
            out = joinRings(out, one);
        } else {
            if (!grpAppend(&out, m)) {
                ok = false;
                return;
            }
            RiPrimitiveExpandUpdate(g, m, 0);
        }
        if (s->groupTag) setTag(m, tagOf(g));
    });
    if (!ok) {
        if (T) RiPrimitiveReferenceContract(out);
        else geomRefRingDestroy(out);
        return nullptr;
    }
    return out;
}

// Instance expansion: copies of the members (member groups become new
// instances sharing the group's members).
RtGeomReference *expandInstance(RtPrim *inst, RtContents *contents, RtNat32 flags) {
    RtGeomReference *out = nullptr;
    bool ok = true;
    void *T = activeTransform(inst);
    grpEachRef((RtGeomReference *)grpGetPtr(inst, RI_PROP_PREFS), [&](RtGeomReference *r) {
        if (!ok || !r->entity) return;
        auto *m = (RtPrim *)r->entity;
        RtPrim *product = nullptr;
        if (T) {
            RtGeomReference *one = transformedProduct(m, T, contents, flags);
            product = one ? (RtPrim *)one->entity : nullptr;
            geomRefRingDestroy(one);
        } else if (typeOf(m) == RI_PRIM_GROUP) {
            product = RiPrimitiveCreateInstance((RtGeomReference *)grpGetPtr(m, RI_PROP_PREFS));
            if (product && !tagOf(product)) setTag(product, tagOf(m));
        } else {
            product = grpCopy(m);
        }
        if (!product) {
            ok = false;
            return;
        }
        if (!grpAppend(&out, product)) {
            RiPrimitiveDestroy(product);
            ok = false;
            return;
        }
        // The instance's attributes (set on its own word) pass to what it makes.
        product->flags |= inst->flags & (RI_PRIM_TWO_SIDED | RI_PRIM_NO_CAST | RI_PRIM_NO_RECEIVE | RI_PRIM_BACKDROP);
        RiPrimitiveExpandUpdate(inst, product, 1);
        if ((flags & X_FULL) && (product->flags & RI_PRIM_OWNS_ANCESTORS)) {
            // The member follows the instance in the product's ancestry.
            auto *list = (RtGeomReference *)grpGetPtr(product, RI_PROP_ANCESTORS);
            RtGeomReference *at = nullptr;
            grpEachRef(list, [&](RtGeomReference *n) {
                if (!at && n->entity == inst) at = n;
            });
            if (at) {
                RtGeomReference *n = geomRefCreate(m);
                if (n) {
                    n->next = at->next;
                    at->next = n;
                    if (at == list) grpSetPtr(product, RI_PROP_ANCESTORS, n);
                }
            }
        }
        takeShading(inst, product, flags);
    });
    if (!ok) {
        RiPrimitiveReferenceContract(out);
        return nullptr;
    }
    return out;
}

// Contents made at first use: for the faceting of surfaces and for the
// products of procedural primitives of type 11.
RtContents *facetContents() {
    ExpandState &e = es();
    static const RtPropertyId ids[] = {RI_PROP_BOUNDS, RI_POLY_VREFSCLIP, RI_POLY_PLANE, RI_VERT_SCREEN};
    if (!e.facetContents) e.facetContents = RiContentsMatch(4, ids);
    return e.facetContents;
}
RtContents *procContents() {
    ExpandState &e = es();
    static const RtPropertyId ids[] = {RI_PROP_BOUNDS, RI_VERT_SCREEN};
    if (!e.procContents) e.procContents = RiContentsMatch(2, ids);
    return e.procContents;
}

// One level of expansion by the source's type; null when nothing was made.
RtGeomReference *expandOne(RtPrim *src, RtContents *contents, RtNat32 flags, int depth) {
    GeomState *s = geomState();
    if (depth > MAX_DEPTH) return nullptr;
    if (s->expansionFilter && ((RtStatus(*)(RtPrim *))s->expansionFilter)(src)) return nullptr;
    if (void *t = transformOf(src))
        if (auto update = (XformWord)RiCallBackGet(XF_UPDATE)) update(t);
    const RtNat32 type = typeOf(src);
    switch (type) {
    case 1: case 2: case 3: case 4:
        // Polygonal primitives make a world-space copy when they carry a transform.
        return withoutNulls(geomWorldSpaceCopy(src, contents, flags, src->flags, nullptr));
    case RI_PRIM_POLYLINE: case RI_PRIM_POLYLINESET: {
        const RtPropertyId plane = RI_POLY_PLANE;
        RtContents *k = contents ? RiContentsSubtract(contents, 1, &plane) : nullptr;
        RtGeomReference *ring = withoutNulls(geomWorldSpaceCopy(src, k, flags, src->flags, nullptr));
        if (!ring && !(flags & X_NO_POLYLINE)) {
            RtGeomReference *wide = nullptr;
            geomPolylineWiden(src, contents, flags, &wide);
            ring = withoutNulls(wide);
        }
        return ring;
    }
    case RI_PRIM_GROUP: return expandGroup(src, contents, flags);
    case RI_PRIM_INSTANCE: return expandInstance(src, contents, flags);
    case 11: case 14: case RI_PRIM_PROCEDURAL: {
        RtContents *k = type == 11 && !contents ? procContents() : contents;
        RtGeomReference *ring = withoutNulls(geomProceduralExpand(src, k, flags));
        if (type == RI_PRIM_PROCEDURAL && !(src->flags & EXPANDS_FURTHER)) {
            const RtNat32 tag = tagOf(src);
            grpEachRef(ring, [&](RtGeomReference *r) { setTag((RtPrim *)r->entity, tag); });
        }
        return ring;
    }
    case RI_PRIM_SURFACE: {
        typedef RtGeomReference *(*SurfaceExpand)(RtPrim *, RtContents *, RtNat32);
        auto f = (SurfaceExpand)RiCallBackGet(0xE0001u);
        return f ? withoutNulls(f(src, contents ? contents : facetContents(), flags)) : nullptr;
    }
    default: return nullptr;
    }
}

// Every product: flags cleared, or set, as asked.
void eachProduct(RtGeomReference *list, RtNat32 clear) {
    grpEachRef(list, [&](RtGeomReference *r) {
        if (r->entity) ((RtPrim *)r->entity)->flags &= ~clear;
    });
}

// Replaces references to contracted intermediate products: an ancestor list
// loses them, a "parent" naming one takes that one's parent.
void scrub(RtGeomReference *result, const std::unordered_map<RtPrim *, RtPrim *> &gone) {
    if (gone.empty()) return;
    grpEachRef(result, [&](RtGeomReference *r) {
        auto *p = (RtPrim *)r->entity;
        if (!p) return;
        if (stores(p, RI_PROP_PARENT)) {
            auto *parent = (RtPrim *)grpGetPtr(p, RI_PROP_PARENT);
            for (int guard = 0; guard < MAX_DEPTH; ++guard) {
                auto it = gone.find(parent);
                if (it == gone.end()) break;
                parent = it->second;
            }
            grpSetPtr(p, RI_PROP_PARENT, parent ? parent : p);
        }
        if (p->flags & RI_PRIM_OWNS_ANCESTORS) {
            auto *list = (RtGeomReference *)grpGetPtr(p, RI_PROP_ANCESTORS);
            RtGeomReference *kept = nullptr;
            while (list) {
                RtGeomReference *n = nullptr;
                list = RiPrimitiveReferenceRemove(list, &n);
                if (gone.count((RtPrim *)n->entity)) geomRefFree(n);
                else kept = kept ? (n->next = kept->next, kept->next = n, n) : n;
            }
            grpSetPtr(p, RI_PROP_ANCESTORS, kept);
            if (!kept) p->flags &= ~RI_PRIM_OWNS_ANCESTORS;
        }
    });
}

// Repeated expansion of entry into result; intermediate products that were
// expanded further are destroyed (when contractible) and recorded in gone.
// An entry made by this expansion (a product of an instance or of a
// transformed group, or one that a procedural class or a world-space copy
// made and recorded as new) is destroyed once it has been replaced by its
// own products; a group's members and what a class keeps for itself stay.
bool expandDeep(RtPrim *entry, bool made, RtContents *contents, RtNat32 flags, int depth,
                RtGeomReference **result, std::unordered_map<RtPrim *, RtPrim *> &gone, bool &dropped) {
    if (!entry) {
        dropped = true;
        return true;
    }
    RtGeomReference *sub = depth > MAX_DEPTH ? nullptr : expandOne(entry, contents, flags, depth);
    if (!sub) return grpAppend(result, entry);
    bool ok = true;
    while (sub) {
        RtGeomReference *n = nullptr;
        sub = RiPrimitiveReferenceRemove(sub, &n);
        auto *p = (RtPrim *)n->entity;
        geomRefFree(n);
        // A group lists its members themselves, except under a transform of
        // its own, where it makes placed copies of them like an instance.
        const bool copies = typeOf(entry) != RI_PRIM_GROUP || activeTransform(entry);
        const bool fresh = typeOf(entry) == RI_PRIM_INSTANCE ||
                           (p && copies && (p->flags & (MADE_OUTSIDE | MADE_IN_EXECUTE)));
        if (ok) ok = expandDeep(p, fresh, contents, flags, depth + 1, result, gone, dropped);
        else if (p && fresh) RiPrimitiveDestroy(p);
    }
    if (made && !(entry->flags & RI_PRIM_NO_DESTROY)) {
        RtPrim *parent = stores(entry, RI_PROP_PARENT) ? (RtPrim *)grpGetPtr(entry, RI_PROP_PARENT) : nullptr;
        gone[entry] = parent == entry ? nullptr : parent;
        geomLineageForget(entry);
        RiPrimitiveDestroy(entry);
    }
    return ok;
}

constexpr RtNat32 FLATTENED = 0x8000000u;
constexpr RtNat32 SHADOW_BITS = RI_PRIM_NO_CAST | RI_PRIM_NO_RECEIVE;
constexpr RtNat32 FLATTEN_BASE = 2000000000u;

// The tag of the next flattened instance; inside a tagged group walk the
// current number, not advanced.
RtNat32 flattenTag(bool advance) {
    ExpandState &e = es();
    if (!e.flattenBase) e.flattenBase = e.flattenCounter = FLATTEN_BASE;
    if (!advance) return e.flattenCounter;
    return e.flattenCounter++;
}

// Walks the members of a flattened instance (or of a group inside one) and
// appends one new instance per leaf member. groupTagOwner: the outermost
// group walked while the group-tag switch is on (null outside one). T: the
// transform accumulated from the instances walked so far (null for the
// identity); each leaf instance is placed by it.
bool flattenMembers(RtPrim *inst, RtPrim *holder, RtNat32 flags, RtPrim *groupTagOwner, int depth,
                    RtGeomReference **out, void *T) {
    if (depth > MAX_DEPTH) return true;
    GeomState *s = geomState();
    bool ok = true;
    grpEachRef((RtGeomReference *)grpGetPtr(holder, RI_PROP_PREFS), [&](RtGeomReference *r) {
        if (!ok || !r->entity) return;
        auto *m = (RtPrim *)r->entity;
        const RtNat32 type = typeOf(m);
        if (type == RI_PRIM_GROUP) {
            RtPrim *owner = groupTagOwner ? groupTagOwner : (s->groupTag ? m : nullptr);
            ok = flattenMembers(inst, m, flags, owner, depth + 1, out, T);
            return;
        }
        if (type == RI_PRIM_INSTANCE) {
            // The member's own transform comes first, then the accumulated
            // one; material, texture space and shadow bits stay the outer
            // instance's. The combination made here is released once the
            // member is walked (each leaf holds its own reference).
            void *inner = T;
            void *made = nullptr;
            if (void *own = activeTransform(m)) {
                inner = own;
                if (T) {
                    auto copy = (XformCopy)RiCallBackGet(XF_COPY);
                    auto concat = (XformConcat)RiCallBackGet(XF_CONCAT);
                    if (!copy || !concat || !(made = copy(own))) {
                        ok = false;
                        return;
                    }
                    concat(made, T);
                    inner = made;
                }
            }
            ok = flattenMembers(inst, m, flags, groupTagOwner, depth + 1, out, inner);
            if (made)
                if (auto release = (XformRelease)RiCallBackGet(XF_RELEASE)) release(made);
            return;
        }
        if (type == RI_PRIM_PROCEDURAL && (m->flags & EXPANDS_FURTHER)) {
            // What the class makes is flattened by the procedural expansion
            // itself; its products join the instance's with its shadow bits.
            RtGeomReference *sub = expandOne(m, nullptr, flags, depth + 1);
            grpEachRef(sub, [&](RtGeomReference *n) {
                auto *p = (RtPrim *)n->entity;
                p->flags |= (inst->flags & SHADOW_BITS) | (inst->flags & CARRIED_MARK);
            });
            *out = joinRings(*out, sub);
            return;
        }
        RtGeomReference *one = geomRefCreate(m);
        const RtNat32 saved = s->expanding;
        s->expanding = 0; // the new instance draws a fresh tag
        RtPrim *leaf = one ? RiPrimitiveCreate(RiPrimTypeGetDefaultContents(RI_PRIM_INSTANCE), RI_PRIM_INSTANCE) : nullptr;
        s->expanding = saved;
        if (!leaf || grpSetPtr(leaf, RI_PROP_PREFS, one) != 0) {
            geomRefRingDestroy(one);
            if (leaf) RiPrimitiveDestroy(leaf);
            ok = false;
            return;
        }
        if (!grpAppend(out, leaf)) {
            RiPrimitiveDestroy(leaf);
            ok = false;
            return;
        }
        RiPrimitiveExpandUpdate(m, leaf, 0);
        if (nonIdentity(T))
            if (auto attach = (XformAttach)RiCallBackGet(XF_ATTACH)) attach(leaf, T);
        // The instance's material and texture space, unless the member has
        // its own and the instance does not force them.
        takeShading(inst, leaf, flags);
        takeShading(m, leaf, (flags & X_MATERIAL_FORCE ? 0 : X_MATERIAL_FORCE) | (flags & X_TEXSPACE_FORCE ? 0 : X_TEXSPACE_FORCE));
        leaf->flags |= (m->flags & SHADOW_BITS) | FLATTENED | (m->flags & CARRIED_MARK);
        leaf->flags |= (inst->flags & SHADOW_BITS) | (inst->flags & CARRIED_MARK);
        setTag(leaf, flattenTag(!groupTagOwner));
        if (groupTagOwner) setTag(m, tagOf(groupTagOwner));
    });
    return ok;
}

// Flattening: groups open into their members, instances into one instance
// per leaf primitive; everything else is listed unchanged.
bool flatten(RtPrim *entry, RtPrim *source, RtNat32 flags, int depth, RtGeomReference **result) {
    if (!entry) return true;
    if (depth > MAX_DEPTH) return grpAppend(result, entry);
    const RtNat32 type = typeOf(entry);
    if (type == RI_PRIM_PROCEDURAL && (entry->flags & EXPANDS_FURTHER)) {
        // Flattened instances of the class's products are results; the
        // other products are flattened in turn.
        RtGeomReference *sub = expandOne(entry, nullptr, flags, depth);
        bool ok = true;
        while (sub) {
            RtGeomReference *n = nullptr;
            sub = RiPrimitiveReferenceRemove(sub, &n);
            auto *p = (RtPrim *)n->entity;
            geomRefFree(n);
            if (!ok) {
                if (p && (p->flags & (FLATTENED | RI_PRIM_EXPANDED))) RiPrimitiveDestroy(p);
                continue;
            }
            // The procedural expansion has flattened the class's groups and
            // instances already; a procedural product left over made nothing
            // more there and is listed as it is.
            ok = (p->flags & FLATTENED) || typeOf(p) == RI_PRIM_PROCEDURAL ? grpAppend(result, p)
                                                                           : flatten(p, source, flags, depth + 1, result);
        }
        return ok;
    }
    if (type == RI_PRIM_GROUP) {
        RtGeomReference *sub = expandGroup(entry);
        bool ok = true;
        while (sub) {
            RtGeomReference *n = nullptr;
            sub = RiPrimitiveReferenceRemove(sub, &n);
            auto *p = (RtPrim *)n->entity;
            geomRefFree(n);
            if (ok) ok = flatten(p, source, flags, depth + 1, result);
        }
        return ok;
    }
    if (type == RI_PRIM_INSTANCE) {
        if (flags & X_FULL)
            grpEachRef((RtGeomReference *)grpGetPtr(entry, RI_PROP_PREFS), [&](RtGeomReference *r) {
                if (r->entity) RiPrimitiveExpandUpdate(entry, (RtPrim *)r->entity, 0);
            });
        return flattenMembers(entry, entry, flags, nullptr, depth, result, activeTransform(entry));
    }
    return grpAppend(result, entry);
}

RtStatus unionBounds(RtPrim *p, double b[6], bool &first, int depth);

// Bounds of a primitive in world space: its own, through its transform.
RtStatus worldBounds(RtPrim *p, double out[6], int depth) {
    RtStatus st;
    if (typeOf(p) == RI_PRIM_GROUP || typeOf(p) == RI_PRIM_INSTANCE) {
        if (stores(p, RI_PROP_BOUNDS)) {
            RtData d{};
            st = RiPrimitiveGetProperty(p, RI_PROP_BOUNDS, &d);
            if (d.u.ptr) std::memcpy(out, d.u.ptr, 6 * sizeof(double));
        } else {
            bool first = true;
            for (int i = 0; i < 6; ++i) out[i] = 0;
            st = unionBounds(p, out, first, depth + 1);
            if (first) st |= RI_ERR_BAD_ARG;
        }
    } else {
        st = RiPrimitiveGetBounds(p, out);
    }
    GeomState *s = geomState();
    if ((p->flags & RI_PRIM_HAS_TRANSFORM) && s->transformHooks[2]) {
        void *t = grpGetPtr(p, RI_PROP_TRANSFORM);
        if (t) {
            double in[6];
            std::memcpy(in, out, sizeof in);
            st |= ((decltype(&RiTransformBounds))s->transformHooks[2])(out, in, (RtTransform *)t);
        }
    }
    return st;
}

void grow(double b[6], const double m[6], bool &first) {
    for (int a = 0; a < 3; ++a) {
        b[2 * a] = first ? m[2 * a] : std::fmin(b[2 * a], m[2 * a]);
        b[2 * a + 1] = first ? m[2 * a + 1] : std::fmax(b[2 * a + 1], m[2 * a + 1]);
    }
    first = false;
}

// Union of the world bounds of the members of a group or instance.
RtStatus unionBounds(RtPrim *p, double b[6], bool &first, int depth) {
    if (depth > MAX_DEPTH) return RI_ERR_BAD_ARG;
    RtStatus st = 0;
    grpEachRef((RtGeomReference *)grpGetPtr(p, RI_PROP_PREFS), [&](RtGeomReference *r) {
        if (!r->entity) return;
        double m[6];
        RtStatus ms = worldBounds((RtPrim *)r->entity, m, depth);
        if (RI_STATUS_FAILED(ms)) return; // a member without bounds adds nothing
        grow(b, m, first);
    });
    return st;
}

} // namespace

void geomLineageForget(RtPrim *prim) {
    ExpandState &e = es();
    auto it = e.touched.find(prim);
    if (it == e.touched.end()) return;
    if (it->second.owned) geomRefRingDestroy((RtGeomReference *)it->second.list);
    e.touched.erase(it);
}

extern "C" {

// ---- Bounds ----
RtStatus RiBoundsReset(void) {
    es().boundsValid = false;
    return 0;
}

RtStatus RiBoundsSet(const double *bounds) {
    if (!bounds) return 16;
    std::memcpy(es().sceneBounds, bounds, sizeof es().sceneBounds);
    es().boundsValid = true;
    return 0;
}

RtStatus RiBoundsGet(double *bounds) {
    if (!bounds) return 16;
    if (!geomState()) return RI_NOT_STARTED;
    ExpandState &e = es();
    RtStatus st = 0;
    if (!e.boundsValid) {
        RtNat32 context = 0;
        RiGeometryStateGetContext(nullptr, &context);
        void *list = nullptr;
        // Contexts 1, 6 and 7 bound their pass list of the render list (the
        // state's queries 3, 4 and 5; the use taken is given back below);
        // the others the state's input list. Both rings hold {next,
        // primitive} nodes.
        const RtNat32 key = context == 1 ? 3 : context == 6 ? 4 : context == 7 ? 5 : 0;
        bool used = false;
        if (key) {
            RtQueryResult *r = nullptr;
            if (!RI_STATUS_FAILED(RiGeometryStateQuery(nullptr, key, nullptr, &r)) && r) {
                used = true;
                RiQueryResultGetResult(r, &list);
            }
        } else {
            RiGeometryStateGetInputList(nullptr, &list);
        }
        if (!list) {
            st |= RI_ERR_BAD_ARG;
        } else {
            double b[6] = {0, 0, 0, 0, 0, 0};
            bool first = true;
            grpEachRef((RtGeomReference *)list, [&](RtGeomReference *r) {
                if (!r->entity) return;
                double m[6];
                if (!RI_STATUS_FAILED(worldBounds((RtPrim *)r->entity, m, 0))) grow(b, m, first);
            });
            std::memcpy(e.sceneBounds, b, sizeof b);
            e.boundsValid = true;
        }
        if (used) RiGeometryStateQueryClear(nullptr, key, nullptr);
    }
    std::memcpy(bounds, e.sceneBounds, sizeof e.sceneBounds);
    return st;
}

RtStatus RiPrimitiveGetBounds(RtPrim *prim, double *bounds) {
    if (!prim || !bounds) return 16;
    if (!geomState()) return RI_NOT_STARTED;
    // A procedural class that computes bounds refreshes them first.
    geomProceduralBounds(prim);
    if ((typeOf(prim) == RI_PRIM_GROUP || typeOf(prim) == RI_PRIM_INSTANCE) && !stores(prim, RI_PROP_BOUNDS)) {
        bool first = true;
        for (int i = 0; i < 6; ++i) bounds[i] = 0;
        RtStatus st = unionBounds(prim, bounds, first, 0);
        return first ? (st | RI_ERR_BAD_ARG) : st;
    }
    RtData d{};
    RtStatus st = RiPrimitiveGetProperty(prim, RI_PROP_BOUNDS, &d);
    if (d.u.ptr) std::memcpy(bounds, d.u.ptr, 6 * sizeof(double));
    else std::memset(bounds, 0, 6 * sizeof(double));
    return st;
}

RtStatus RiPrimitiveSetBounds(RtPrim *prim, const double *bounds) {
    if (!prim || !bounds) return 16;
    if (!geomState()) return RI_NOT_STARTED;
    double b[6];
    std::memcpy(b, bounds, sizeof b);
    RtData v{};
    v.type = RI_TYPE_GENERICPTR;
    v.u.ptr = b;
    RtStatus st = RiPrimitiveSetProperty(prim, RI_PROP_BOUNDS, &v);
    es().boundsValid = false;
    return st;
}

// ---- Lineage ----
RtStatus RiPrimitiveExpandUpdate(RtPrim *source, RtPrim *product, RtInt32 isNew) {
    if (!source || !product) return RI_ERR_BAD_ARG;
    GeomState *s = geomState();
    if (!s) return RI_NOT_STARTED;
    const RtNat32 flags = es().running;
    RtStatus st = 0;
    if ((flags & X_PARENT) && isNew) {
        RtPrim *parent = source;
        if ((source->flags & PRODUCT_PARENTED) && stores(source, RI_PROP_PARENT))
            if (auto *pp = (RtPrim *)grpGetPtr(source, RI_PROP_PARENT)) parent = pp;
        st |= grpSetPtr(product, RI_PROP_PARENT, parent);
        product->flags |= PRODUCT_PARENTED;
    }
    if (isNew) {
        RtNat32 executing = 0;
        product->flags |= RiExecuteGet(&executing) == 0 ? MADE_IN_EXECUTE : MADE_OUTSIDE;
        if (!(flags & (X_NOT_CONTRACTIBLE | X_RETAIN))) product->flags |= RI_PRIM_EXPANDED;
        product->flags |= source->flags & CARRIED_MARK;
        // Products of instances and groups take the tag derived from the
        // pair (source tag, product tag): the same on every expansion.
        const RtNat32 st_ = typeOf(source);
        if (st_ == RI_PRIM_INSTANCE || st_ == RI_PRIM_GROUP) {
            const RtStatus ts = geomTagDerive(source, product, st_ == RI_PRIM_INSTANCE ? 0 : 1, 0, false);
            if (ts == 0x40000006u) st |= ts;
        } else if (st_ != RI_PRIM_PROCEDURAL && !tagOf(product)) {
            setTag(product, RiPrimitiveTagGenerate());
        }
    }
    // Nearest ancestry is kept as an owned one-entry list: a list borrowed
    // from the source would dangle once the source is contracted.
    if (flags & (X_FULL | X_NEAREST)) {
        ExpandState &e = es();
        if (!isNew && e.nesting > 0 && !e.touched.count(product)) {
            // Kept aside until the expansion ends (see settleLineage).
            ExpandState::Held held{grpGetPtr(product, RI_PROP_ANCESTORS), (product->flags & RI_PRIM_OWNS_ANCESTORS) != 0};
            if (held.list) storeAncestors(product, nullptr);
            product->flags &= ~RI_PRIM_OWNS_ANCESTORS;
            e.touched.emplace(product, held);
        }
        st |= giveAncestors(product, source, (flags & X_FULL) != 0);
    }
    return st;
}

RtStatus RiPrimitiveExpandUpdateProcedural(RtPrim *prim, RtPrim *product, void *data, RtInt32 flag) {
    if (!prim || !product) return RI_ERR_BAD_ARG;
    GeomState *s = geomState();
    if (!s) return RI_NOT_STARTED;
    // The product's tag is derived from the pair (primitive tag, data word).
    RtStatus st = geomTagDerive(prim, product, 2, (uintptr_t)data, flag != 0);
    if (s->postUpdateHook) st |= ((RtStatus(*)(RtPrim *))s->postUpdateHook)(product);
    return st;
}

// ---- Expansion ----
static RtGeomReference *expandSource(RtPrim *prim, RtContents *contents, RtNat32 flags) {
    GeomState *s = geomState();
    flags |= s->expansionFlags & X_FULL;
    if ((flags & X_SHADING)) flags |= RiShadingRequiresUVGlobals(prim);
    if (flags & (X_NEAREST | X_FULL)) flags |= X_PARENT;
    // The products' contents: the caller's with the module's expansion
    // contents, and the lineage properties asked for (no contents given
    // means each product keeps its own layout).
    if (s->expansionContents)
        contents = RiContentsUnionContents(contents, (RtContents *)s->expansionContents, RI_KINDS_ALL);
    if (contents) {
        const RtPropertyId ancestors = RI_PROP_ANCESTORS, parent = RI_PROP_PARENT;
        if (flags & (X_NEAREST | X_FULL)) contents = RiContentsUnion(contents, 1, &ancestors);
        if (contents && (flags & X_PARENT)) contents = RiContentsUnion(contents, 1, &parent);
    }
    Running run(s, flags | (s->expansionFlags & MODULE_FLAG_BITS));
    const RtNat32 running = es().running;

    if (prim->flags & RI_PRIM_RETAINED) {
        auto *kept = (RtGeomReference *)grpGetPtr(prim, RI_PROP_RETAINED);
        RtGeomReference *out = RiPrimitiveReferenceCopy(kept, (flags & X_RETAIN) ? 0 : 1);
        if (!out) return nullptr;
        if (flags & X_RETAIN) ++prim->useCount;
        grpEachRef(out, [&](RtGeomReference *r) {
            auto *p = (RtPrim *)r->entity;
            if (!p) return;
            if (!(flags & X_RETAIN)) p->flags |= RI_PRIM_EXPANDED; // copies belong to the caller
            if ((running & X_PARENT) && !stores(p, RI_PROP_PARENT)) grpSetPtr(p, RI_PROP_PARENT, prim);
            if ((running & (X_FULL | X_NEAREST)) && !stores(p, RI_PROP_ANCESTORS))
                giveAncestors(p, prim, (running & X_FULL) != 0);
        });
        return out;
    }

    RtGeomReference *result = nullptr;
    if (flags & X_REPEAT) {
        std::unordered_map<RtPrim *, RtPrim *> gone;
        bool dropped = false;
        if (!expandDeep(prim, false, contents, running, 0, &result, gone, dropped)) {
            RiPrimitiveReferenceContract(result);
            return nullptr;
        }
        scrub(result, gone);
        // The source alone back means nothing was made.
        if (result && result->next == result && result->entity == prim) {
            geomRefRingDestroy(result);
            result = nullptr;
        }
        if (result && (prim->flags & EXPANDS_FURTHER)) {
            const RtNat32 tag = tagOf(prim);
            grpEachRef(result, [&](RtGeomReference *r) {
                if (r->entity) setTag((RtPrim *)r->entity, tag);
            });
        }
    } else if (flags & X_FLATTEN) {
        if (!flatten(prim, prim, running, 0, &result)) {
            grpEachRef(result, [](RtGeomReference *r) {
                auto *p = (RtPrim *)r->entity;
                if (p && (p->flags & (FLATTENED | RI_PRIM_EXPANDED))) RiPrimitiveDestroy(p);
            });
            geomRefRingDestroy(result);
            return nullptr;
        }
        if (result && result->next == result && result->entity == prim) {
            geomRefRingDestroy(result);
            result = nullptr;
        }
    } else {
        result = expandOne(prim, contents, running, 0);
    }

    if (!result) return nullptr;
    if (flags & X_RETAIN) {
        RtGeomReference *out = RiPrimitiveReferenceCopy(result, 0);
        if (!out || grpSetPtr(prim, RI_PROP_RETAINED, result) != 0) {
            geomRefRingDestroy(out);
            RiPrimitiveReferenceContract(result);
            return nullptr;
        }
        prim->flags |= RI_PRIM_RETAINED;
        ++prim->useCount;
        eachProduct(out, RI_PRIM_EXPANDED | PRODUCT_PARENTED);
        return out;
    }
    eachProduct(result, PRODUCT_PARENTED);
    return result;
}

RtGeomReference *RiPrimitiveExpand(RtPrim *prim, RtContents *contents, RtNat32 flags) {
    if (!prim || !geomState()) return nullptr;
    ExpandState &e = es();
    // A procedural class whose products lead back to itself would nest
    // expansions without end: such a chain is cut at a generous depth.
    if (e.nesting >= MAX_DEPTH) return nullptr;
    ++e.nesting;
    RtGeomReference *out = expandSource(prim, contents, flags);
    if (--e.nesting == 0) settleLineage(out);
    return out;
}

RtGeomReference *RiPrimitiveExpandBase(RtPrim *prim, RtContents *contents, RtNat32 flags) {
    GeomState *s = geomState();
    if (!prim || !s) return nullptr;
    flags |= X_REPEAT | X_RETAIN;
    const RtNat32 type = typeOf(prim);
    RtGeomReference *out = nullptr;
    if ((type == RI_PRIM_POLYGON || type == RI_PRIM_MESH) && !activeTransform(prim)) {
        out = geomRefCreate(prim);
        if (out) return out;
    } else if (type != RI_PRIM_GROUP) {
        out = RiPrimitiveExpand(prim, contents, flags);
        if (out && type == RI_PRIM_INSTANCE) {
            RtData word{};
            RtNat32 failed = 0;
            if (RiControlGet(0x10007u, &word) == 0 && word.u.ptr) std::memcpy(&failed, word.u.ptr, sizeof failed);
            if (failed) {
                geomRefRingDestroy(out);
                RiPrimitiveContractRetained(prim);
                out = nullptr;
            } else {
                const RtNat32 tag = tagOf(prim);
                grpEachRef(out, [&](RtGeomReference *r) {
                    if (r->entity) setTag((RtPrim *)r->entity, tag);
                });
            }
        }
    }
    if (!out) {
        RiDiagnosticBegin(0x20000000u, 1178, RI_MODULE_GEOMETRY);
        RiDiagnosticGenericPtr(prim);
        RiDiagnosticEnd();
    }
    return out;
}

RtStatus RiPrimitiveContract(RtPrim *prim) {
    if (prim && (prim->flags & RI_PRIM_EXPANDED)) return RiPrimitiveDestroy(prim);
    return 0;
}

RtStatus RiPrimitiveContractRetained(RtPrim *prim) {
    GeomState *s = geomState();
    if (!prim || !s || !(prim->flags & RI_PRIM_RETAINED)) return 0;
    if (prim->useCount > 0) --prim->useCount;
    if (prim->useCount != 0 || !s->retainedRelease) return 0;
    prim->flags &= ~RI_PRIM_RETAINED;
    auto *list = (RtGeomReference *)grpGetPtr(prim, RI_PROP_RETAINED);
    grpSetPtr(prim, RI_PROP_RETAINED, nullptr);
    RtStatus st = 0;
    while (list) {
        RtGeomReference *n = nullptr;
        list = RiPrimitiveReferenceRemove(list, &n);
        auto *p = (RtPrim *)n->entity;
        geomRefFree(n);
        // Products made inside or outside an execute request alike (keeping
        // those of the other kind would leak them); flattened instances are
        // made by expansion too, without the mark.
        if (p && (p->flags & (MADE_IN_EXECUTE | MADE_OUTSIDE | FLATTENED))) st |= RiPrimitiveDestroy(p);
    }
    return st;
}

RtGeomReference *RiPrimitiveReferenceExpand(RtGeomReference *list, RtNat32 flags) {
    RtGeomReference *out = nullptr;
    bool ok = true;
    grpEachRef(list, [&](RtGeomReference *r) {
        if (!ok) return;
        RtGeomReference *sub = r->entity ? RiPrimitiveExpand((RtPrim *)r->entity, nullptr, flags) : nullptr;
        if (!sub) {
            ok = grpAppend(&out, r->entity);
            return;
        }
        if (out) { // join the rings: sub's nodes follow out's
            RtGeomReference *first = out->next;
            out->next = sub->next;
            sub->next = first;
        }
        out = sub;
    });
    if (!ok) {
        RiPrimitiveReferenceContract(out);
        return nullptr;
    }
    return out;
}

RtStatus RiPrimitiveReferenceContract(RtGeomReference *list) {
    while (list) {
        RtGeomReference *n = nullptr;
        list = RiPrimitiveReferenceRemove(list, &n);
        auto *p = (RtPrim *)n->entity;
        geomRefFree(n);
        if (p && (p->flags & RI_PRIM_EXPANDED)) RiPrimitiveDestroy(p);
    }
    return 0;
}

RtStatus RiPrimitiveReferenceContractRetained(RtGeomReference *list) {
    RtStatus st = 0;
    grpEachRef(list, [&](RtGeomReference *r) { st |= RiPrimitiveContractRetained((RtPrim *)r->entity); });
    return st;
}

// ---- Ancestry ----
RtGeomReference *RiPrimitiveGetRootParent(RtPrim *prim) {
    if (!prim || !geomState()) return nullptr;
    auto *list = (RtGeomReference *)grpGetPtr(prim, RI_PROP_ANCESTORS);
    if (!list) return nullptr;
    return (prim->flags & RI_PRIM_OWNS_ANCESTORS) ? list->next : list;
}

RtStatus RiPrimitiveSetAncestors(RtPrim *prim, const RtData *value, RtInt32 own) {
    if (!prim || !value || !value->u.ptr) return 0x40000012u;
    if (!geomState()) return RI_NOT_STARTED;
    void *old = grpGetPtr(prim, RI_PROP_ANCESTORS);
    const bool owned = (prim->flags & RI_PRIM_OWNS_ANCESTORS) != 0;
    void *fresh;
    std::memcpy(&fresh, value->u.ptr, sizeof fresh);
    RtStatus st = RiPrimitiveSetProperty(prim, RI_PROP_ANCESTORS, value);
    if (st) return st;
    if (owned && old && old != fresh) geomRefRingDestroy((RtGeomReference *)old);
    if (own) prim->flags |= RI_PRIM_OWNS_ANCESTORS;
    else prim->flags &= ~RI_PRIM_OWNS_ANCESTORS;
    return 0;
}

RtGeomReference *RiPrimitiveGetAncestors(RtPrim *prim, RtInt32 copy) {
    if (!prim || !geomState() || !(prim->flags & RI_PRIM_OWNS_ANCESTORS)) return nullptr;
    auto *list = (RtGeomReference *)grpGetPtr(prim, RI_PROP_ANCESTORS);
    return copy ? RiPrimitiveReferenceCopy(list, 0) : list;
}

RtStatus RiPrimitiveIsAncestor(RtPrim *candidate, RtPrim *prim, RtInt32 *out) {
    if (!candidate || !prim || !out || !geomState() || !(prim->flags & RI_PRIM_OWNS_ANCESTORS)) return 0x40000012u;
    *out = 0;
    grpEachRef((RtGeomReference *)grpGetPtr(prim, RI_PROP_ANCESTORS), [&](RtGeomReference *r) {
        if (r->entity == candidate) *out = 1;
    });
    return 0;
}

} // extern "C"
