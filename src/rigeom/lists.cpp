// lists.cpp - primitive lists and the render list: the application's input
// list of primitives, its expansion into the base primitives renderers draw
// (cached as the geometry state's query 2), the per-pass lists filtered
// from it (queries 3 to 5), re-applying instance materials, and the
// world-space copy of a transformed primitive used by instance expansion.
//
// Rings made here are RtGeomReference rings whose nodes come from the system
// reference pool (as every primitive reference ring of the module), so they
// and the application's generic input list are released alike.
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "quarn/risysref.h"
#include "quarn/risystem.h"
#include "rigeom/expandint.h"
#include "quarn/rishadexec.h"
#include "quarn/rimaterial.h"

namespace {

constexpr RtNat32 EXPAND_FLAGS = 0x4C062u;
constexpr RtNat32 PROXY = 0x10000000u;
constexpr RtNat32 RESULT_VALID = 1u, RESULT_ALWAYS = 2u;

// The render-list record: the value of a query-2 result.
struct RenderRecord {
    RtGeomReference *expanded;      // primitives to render
    RtGeomReference *ownedExpanded; // expanded primitives that carried 0x400 (cleared meanwhile)
    RtGeomReference *ownedInput;    // input primitives that carried 0x400 (cleared meanwhile)
    RtGeomReference *instances;     // instance primitives left in the expanded list
    RtGeomReference *proxies;       // owned "prefs" entries of expanded deferred proxies
    RtNat32 tagBase;
};

// State of this part, bound to the running module by its run number.
struct ListState {
    RtNat32 run = 0; // the module run it belongs to (0: none)
    RenderRecord *last = nullptr; // the last render-list record made (not owned)
    bool settingData = false;     // a change notice is copying the input list
};

ListState &ls() {
    static ListState st;
    GeomState *s = geomState();
    const RtNat32 run = s ? s->run : 0;
    if (st.run != run) {
        st = ListState{};
        st.run = run;
    }
    return st;
}

RtNat32 typeOf(const RtPrim *p) { return p->flags & RI_PRIM_TYPE_MASK; }

// Joins ring add after the nodes of *list.
void join(RtGeomReference **list, RtGeomReference *add) {
    if (!add) return;
    if (*list) {
        RtGeomReference *first = (*list)->next;
        (*list)->next = add->next;
        add->next = first;
    }
    *list = add;
}

void flagsBack(RtGeomReference *ring) {
    grpEachRef(ring, [](RtGeomReference *r) {
        if (r->entity) ((RtPrim *)r->entity)->flags |= RI_PRIM_EXPANDED;
    });
}

// Moves 0x400 off every primitive of ring into a ring of its own; false
// (and *owned null) when a node cannot be had. The flags of primitives
// already taken stay cleared either way; they are given back on failure.
bool takeOwned(RtGeomReference *ring, RtGeomReference **owned) {
    bool ok = true;
    grpEachRef(ring, [&](RtGeomReference *r) {
        auto *p = (RtPrim *)r->entity;
        if (!ok || !p || !(p->flags & RI_PRIM_EXPANDED)) return;
        if (!grpAppend(owned, p)) {
            ok = false;
            return;
        }
        p->flags &= ~RI_PRIM_EXPANDED;
    });
    if (!ok) {
        flagsBack(*owned);
        geomRefRingDestroy(*owned);
        *owned = nullptr;
    }
    return ok;
}

// Copies the shading (material and texture space) of one primitive to
// another through the shading module; nothing while it is absent.
void copyShading(RtPrim *from, RtPrim *to) {
    RiPrimitiveSetMaterial(to, RiPrimitiveGetMaterial(from));
    RiPrimitiveSetTextureSpace(to, RiPrimitiveGetTextureSpace(from));
}
void copyShadingToRetained(RtPrim *from, RtPrim *holder) {
    if (!(holder->flags & RI_PRIM_RETAINED)) return;
    grpEachRef((RtGeomReference *)grpGetPtr(holder, RI_PROP_RETAINED), [&](RtGeomReference *r) {
        if (r->entity) copyShading(from, (RtPrim *)r->entity);
    });
}

// Expands the input list into rec's rings 1 to 5; *instanceCount receives
// the number of instances left in the expanded list. 0 or 0x20000006.
RtStatus expandInput(RtGenericReference *input, RenderRecord &rec, RtNat32 *instanceCount) {
    RtStatus st = 0;
    if (input) {
        RtGenericReference *n = input;
        do {
            n = n->next;
            auto *q = (RtPrim *)n->datum;
            if (!q) continue;
            const RtNat32 type = typeOf(q);
            RtGeomReference *ring = nullptr;
            if (type == RI_PRIM_GROUP || type == RI_PRIM_INSTANCE) {
                const RtNat32 uv = RiShadingRequiresUVGlobals(q);
                ring = RiPrimitiveExpand(q, nullptr, EXPAND_FLAGS | uv);
            } else if (type == RI_PRIM_PROCEDURAL && (q->flags & PROXY)) {
                const RtNat32 uv = RiShadingRequiresUVGlobals(q);
                ring = RiPrimitiveExpand(q, nullptr, EXPAND_FLAGS | uv);
                bool ok = true;
                grpEachRef(ring, [&](RtGeomReference *r) {
                    auto *p = (RtPrim *)r->entity;
                    if (!p) return;
                    grpEachRef((RtGeomReference *)grpGetPtr(p, RI_PROP_PREFS), [&](RtGeomReference *e) {
                        auto *m = (RtPrim *)e->entity;
                        if (ok && m && (m->flags & RI_PRIM_EXPANDED)) ok = grpAppend(&rec.proxies, m);
                    });
                });
                // A proxy that loads nothing leaves an empty node, removed below.
                if (!ring && !(ring = geomRefCreate(nullptr))) ok = false;
                if (!ok) st = RI_ERR_NO_MEMORY;
            } else if (!(ring = geomRefCreate(q))) {
                st = RI_ERR_NO_MEMORY;
            }
            join(&rec.expanded, ring);
            if (st) break;
        } while (n != input);
    }
    // Instances left in the list are counted; empty nodes go.
    RtNat32 count = 0;
    if (RtGeomReference *last = rec.expanded) {
        RtGeomReference *prev = last, *r = last->next;
        bool done = false;
        while (!done) {
            done = r == last;
            RtGeomReference *next = r->next;
            auto *p = (RtPrim *)r->entity;
            if (!p) {
                if (r == prev) { // the only node
                    rec.expanded = nullptr;
                    geomRefFree(r);
                    break;
                }
                prev->next = next;
                if (r == rec.expanded) rec.expanded = prev;
                geomRefFree(r);
            } else {
                if (typeOf(p) == RI_PRIM_INSTANCE) {
                    ++count;
                    if (!grpAppend(&rec.instances, p)) st = RI_ERR_NO_MEMORY;
                }
                prev = r;
            }
            r = next;
        }
    }
    *instanceCount = count;
    // Ownership: input primitives first, so that an input primitive named in
    // the expanded list is owned by the input side only.
    RtGeomReference *inputRing = nullptr;
    if (input) {
        RtGenericReference *n = input;
        do {
            n = n->next;
            auto *q = (RtPrim *)n->datum;
            if (!q || !(q->flags & RI_PRIM_EXPANDED)) continue;
            if (!grpAppend(&inputRing, q)) {
                flagsBack(inputRing);
                geomRefRingDestroy(inputRing);
                inputRing = nullptr;
                break;
            }
            q->flags &= ~RI_PRIM_EXPANDED;
        } while (n != input);
    }
    rec.ownedInput = inputRing;
    takeOwned(rec.expanded, &rec.ownedExpanded);
    return st;
}

// Gives the rings of rec back: owned primitives regain 0x400 and the
// expanded list is contracted (the expansion's own products are destroyed).
void releaseRings(RenderRecord &rec) {
    // Instances left in the expanded list are made by the expansion without
    // 0x400 and are destroyed with the instance list; one that did carry
    // 0x400 goes with the contraction and must not be destroyed twice.
    std::unordered_set<RtPrim *> gone;
    grpEachRef(rec.ownedExpanded, [&](RtGeomReference *r) { gone.insert((RtPrim *)r->entity); });
    flagsBack(rec.ownedExpanded);
    geomRefRingDestroy(rec.ownedExpanded);
    RiPrimitiveReferenceContract(rec.expanded);
    flagsBack(rec.ownedInput);
    geomRefRingDestroy(rec.ownedInput);
    for (RtGeomReference *ring : {rec.instances, rec.proxies}) {
        grpEachRef(ring, [&](RtGeomReference *r) {
            auto *p = (RtPrim *)r->entity;
            if (p && gone.insert(p).second) RiPrimitiveDestroy(p);
        });
        geomRefRingDestroy(ring);
    }
    rec = RenderRecord{nullptr, nullptr, nullptr, nullptr, nullptr, rec.tagBase};
}

void freeRecord(RenderRecord *rec) {
    if (!rec) return;
    releaseRings(*rec);
    if (ls().last == rec) ls().last = nullptr;
    RiDeallocate(rec);
}

// Copies each instance's shading (keyed by tag) to the instance with the
// same tag in the record's expanded list, and to its retained primitives.
void reapplyInstanceMaterials(RenderRecord *rec, RtNat32 n, RtGeomReference *instances) {
    if (!n) return;
    std::unordered_map<RtNat32, RtPrim *> byTag;
    grpEachRef(instances, [&](RtGeomReference *r) {
        if (r->entity) byTag.emplace(RiPrimitiveGetTag((RtPrim *)r->entity) - rec->tagBase, (RtPrim *)r->entity);
    });
    grpEachRef(rec->expanded, [&](RtGeomReference *r) {
        auto *p = (RtPrim *)r->entity;
        if (!p || typeOf(p) != RI_PRIM_INSTANCE) return;
        auto it = byTag.find(RiPrimitiveGetTag(p) - rec->tagBase);
        if (it == byTag.end() || it->second == p) return;
        copyShading(it->second, p);
        copyShadingToRetained(it->second, p);
    });
}

// ---- query class 2: the render list ----
RtStatus renderEvaluate(RtGeometryQuery *q, RtNat32, RtQueryResult *result) {
    GeomState *s = geomState();
    if (!s) return RI_NOT_STARTED;
    void *value = nullptr;
    RiQueryResultGetResult(result, &value);
    auto *rec = (RenderRecord *)value;
    if (!rec) {
        rec = (RenderRecord *)RiAllocate(sizeof(RenderRecord));
        if (!rec) return RI_ERR_NO_MEMORY;
        *rec = RenderRecord{};
        RiQueryResultSetResult(result, rec);
    }
    ls().last = rec;
    auto *input = (RtGenericReference *)RiGeometryElementGetData(RiGeometryQueryGetElement(q));
    if (!input) return 0;
    RtNat32 flags = 0;
    RiQueryResultGetFlags(result, &flags);
    if (!(flags & RESULT_VALID)) {
        releaseRings(*rec); // a record left from an earlier build is rebuilt, not leaked
        RtNat32 count = 0;
        RtStatus st = expandInput(input, *rec, &count);
        if (st) return st;
        if (s->groupTag) reapplyInstanceMaterials(rec, count, rec->instances);
        RiQueryResultSetFlags(result, flags | RESULT_ALWAYS);
        return 0;
    }
    RtNat32 context = 0;
    RiGeometryStateGetContext(nullptr, &context);
    if (context == 4) return 0;
    // Re-evaluation: the shading of a fresh expansion goes to the cached one.
    RenderRecord tmp{};
    RtNat32 count = 0;
    RtStatus st = expandInput(input, tmp, &count);
    if (!st) {
        if (!s->retainedRelease)
            grpEachRef(tmp.expanded, [&](RtGeomReference *r) {
                if (r->entity) copyShadingToRetained((RtPrim *)r->entity, (RtPrim *)r->entity);
            });
        if (tmp.instances) reapplyInstanceMaterials(rec, count, tmp.instances);
    }
    // The temporary expansion's products are destroyed with it (owned input
    // primitives get 0x400 back only after the contraction).
    releaseRings(tmp);
    return st;
}

RtStatus renderChange(RtGeometryElement *, RtGeometryQuery *q, RtNat32 kind, void *data, RtInt32 *stop) {
    ListState &l = ls();
    if (stop) *stop = kind != 0;
    if (l.settingData) return 0;
    l.settingData = true;
    RtStatus st = 0;
    if (RtGeometryElement *e = RiGeometryQueryGetElement(q)) st = RiGeometryElementSetData(e, data);
    l.settingData = false;
    RtQueryResult *r = nullptr;
    RiGeometryQueryGetResult(q, 2, &r);
    void *value = nullptr;
    RiQueryResultGetResult(r, &value);
    if (value) {
        freeRecord((RenderRecord *)value);
        RiQueryResultSetResult(r, nullptr);
    }
    if (stop) *stop = kind != 0;
    return st;
}

RtStatus renderRelease(RtGeometryQuery *, RtNat32, void *, RtQueryResult *result) {
    GeomState *s = geomState();
    if (!s || !result) return 0;
    const RtNat32 users = RiQueryResultGetUserCount(result);
    if (users) return 0;
    if (!s->retainedRelease) return 0; // the use is kept by the state (count set back to 1)
    void *value = nullptr;
    RiQueryResultGetResult(result, &value);
    if (value) {
        freeRecord((RenderRecord *)value);
        RiQueryResultSetResult(result, nullptr);
    }
    return 0;
}

// ---- query classes 3 to 5: pass lists ----
RtStatus passEvaluate(RtGeometryQuery *, RtNat32 key, RtQueryResult *result) {
    GeomState *s = geomState();
    if (!s) return RI_NOT_STARTED;
    RtQueryResult *render = nullptr;
    RtStatus st = RiGeometryStateQuery(nullptr, 2, nullptr, &render);
    if (RI_STATUS_FAILED(st)) {
        if (render) RiGeometryStateQueryClear(nullptr, 2, nullptr);
        return st;
    }
    void *value = nullptr;
    RiQueryResultGetResult(render, &value);
    // A re-evaluation replaces the ring it made before.
    void *old = nullptr;
    RiQueryResultGetResult(result, &old);
    if (old) { // its use of the render list went with its release or change notice
        geomRefRingDestroy((RtGeomReference *)old);
        RiQueryResultSetResult(result, nullptr);
    }
    auto *rec = (RenderRecord *)value;
    typedef GeomPassClassifyFunc Classify;
    typedef GeomPassTestFunc ClassTest;
    typedef GeomPassFlagsFunc ClassFlags;
    typedef GeomPassDefaultsFunc DefaultFlags;
    const RtNat32 pass = key == 4 ? 0 : 1, bits = key == 4 ? 4u : 3u;
    RtData defaults{};
    if (key != 3 && s->passHooks[3]) ((DefaultFlags)s->passHooks[3])(pass, &defaults);
    RtGeomReference *out = nullptr;
    bool ok = true;
    grpEachRef(rec ? rec->expanded : nullptr, [&](RtGeomReference *r) {
        auto *p = (RtPrim *)r->entity;
        if (!ok || !p) return;
        bool take;
        if (key == 3) {
            take = !(p->flags & RI_PRIM_NO_CAST);
        } else {
            void *handle = nullptr;
            if (s->passHooks[0]) ((Classify)s->passHooks[0])(p, &handle);
            if (handle) {
                RtData f{};
                take = s->passHooks[1] && ((ClassTest)s->passHooks[1])(handle, pass) == 1 && s->passHooks[2];
                if (take) {
                    ((ClassFlags)s->passHooks[2])(handle, pass, &f);
                    take = (f.u.n32 & bits) == bits;
                }
            } else {
                take = (defaults.u.n32 & bits) == bits;
            }
        }
        if (take) ok = grpAppend(&out, p);
    });
    if (!ok) {
        geomRefRingDestroy(out);
        RiGeometryStateQueryClear(nullptr, 2, nullptr);
        return RI_ERR_NO_MEMORY;
    }
    RiQueryResultSetResult(result, out);
    return 0;
}

RtStatus passChange(RtGeometryElement *, RtGeometryQuery *q, RtNat32 kind, void *, RtInt32 *stop) {
    RtQueryResult *r = nullptr;
    RiGeometryQueryGetResult(q, 0, &r);
    void *value = nullptr;
    RiQueryResultGetResult(r, &value);
    if (value) {
        geomRefRingDestroy((RtGeomReference *)value);
        RiQueryResultSetResult(r, nullptr);
    }
    if (stop) *stop = kind != 0;
    return 0;
}

RtStatus passRelease(RtGeometryQuery *, RtNat32, void *, RtQueryResult *result) {
    GeomState *s = geomState();
    if (!s || !result || RiQueryResultGetUserCount(result) || !s->retainedRelease) return 0;
    void *value = nullptr;
    RtNat32 flags = 0;
    RiQueryResultGetResult(result, &value);
    RiQueryResultGetFlags(result, &flags);
    RiQueryResultSetResult(result, nullptr);
    geomRefRingDestroy((RtGeomReference *)value);
    // An evaluated list (empty ones too) holds one use of the render list;
    // after a change notice that use is gone already.
    return (flags & RESULT_VALID) ? RiGeometryStateQueryClear(nullptr, 2, nullptr) : 0;
}

// Installs the callbacks of query classes 2 to 5 (made at module start)
// when they are not installed yet.
void ensureClasses() {
    RtFunc f = nullptr;
    if (RiGeometryQueryGetCallBack(2, 0, &f) != 0 || f == (RtFunc)renderEvaluate) return;
    RiGeometryQuerySetCallBack(2, 0, (RtFunc)renderEvaluate);
    RiGeometryQuerySetCallBack(2, 4, (RtFunc)renderChange);
    RiGeometryQuerySetCallBack(2, 5, (RtFunc)renderRelease);
    for (RtNat32 c = 3; c <= 5; ++c) {
        RiGeometryQuerySetCallBack(c, 0, (RtFunc)passEvaluate);
        RiGeometryQuerySetCallBack(c, 4, (RtFunc)passChange);
        RiGeometryQuerySetCallBack(c, 5, (RtFunc)passRelease);
    }
}

RtNat32 passKey() {
    RtNat32 context = 0;
    RiGeometryStateGetContext(nullptr, &context);
    return context == 1 ? 3 : context == 6 ? 4 : context == 7 ? 5 : 2;
}

} // namespace

// The world-space copy of prim for instance expansion: a one-node ring
// holding the copy (owned by the caller), or null when no copy is made or
// one cannot be had.
RtGeomReference *geomWorldSpaceCopy(RtPrim *prim, RtContents *contents, RtNat32 expandFlags, RtPrimFlag copyFlags,
                                    void *transform) {
    GeomState *s = geomState();
    if (!s || !prim) return nullptr;
    if (!(copyFlags & RI_PRIM_HAS_TRANSFORM) && !transform) {
        if (expandFlags & 0x10000u) {
            if (!contents || contents == prim->contents) RiPrimitiveResetProperty(prim, RI_PROP_EDGES);
            else RiPrimitiveSetContents(prim, RiContentsUnionContents(prim->contents, contents, RI_KINDS_ALL));
        }
        return nullptr;
    }
    RtContents *k = contents;
    if (k) {
        const RtPropertyId normal = RI_VERT_NORMAL;
        if (RiContentsFindOffset(prim->contents, normal) < 0) k = RiContentsSubtract(k, 1, &normal);
        if (k && (expandFlags & 0x40u)) k = RiContentsUnionContents(k, prim->contents, RI_KINDS_ALL);
    } else {
        k = prim->contents;
    }
    if (RtContents *d = RiPrimTypeGetDefaultContents(typeOf(prim)))
        if (k) k = RiContentsUnionContents(k, d, RI_KINDS_ALL);
    if (!k) return nullptr;
    RtPrim *copy = RiPrimitiveCopy(prim, k);
    if (copy && copy->contents != k && RiPrimitiveSetContents(copy, k) != 0) {
        RiPrimitiveDestroy(copy);
        copy = nullptr;
    }
    // A failed copy is this expansion's failure only: the caller gets null.
    if (!copy) return nullptr;
    typedef RtStatus (*SetTransform)(RtPrim *, void *);
    // The transform module's point and normal transforms: (destination,
    // source, transform) and (destination, surface point, normal, transform).
    typedef RtStatus (*XformPoint)(double *, const double *, void *);
    typedef RtStatus (*XformNormal)(double *, const double *, const double *, void *);
    RtFunc attach = RiCallBackGet(0xF0006u), point = RiCallBackGet(0xF0001u), normalFn = RiCallBackGet(0xF000Bu);
    void *t = transform ? transform : grpGetPtr(prim, RI_PROP_TRANSFORM);
    if (t && attach) ((SetTransform)attach)(copy, t);
    // The copy's vertices are placed in world space below: it keeps the
    // transform it was placed by, but its flag word (set after attaching,
    // which marks the copy as transformed) says it has none, so that a
    // further expansion or a bounds query does not apply the transform a
    // second time.
    RtPrimFlag f = copyFlags & ~(RI_PRIM_NO_DESTROY | RI_PRIM_HAS_TRANSFORM);
    if (!(f & RI_PRIM_TYPE_MASK)) f |= typeOf(prim);
    copy->flags = f;
    RiPrimitiveExpandUpdate(prim, copy, 1);
    if (t && point) {
        const RtInt32 wo = RiContentsFindOffset(copy->contents, RI_VERT_WORLD);
        const RtInt32 no = RiContentsFindOffset(copy->contents, RI_VERT_NORMAL);
        const RtInt32 nx = RiContentsFindOffset(copy->contents, RI_VERT_NEXT);
        void *first = grpGetPtr(copy, RI_PROP_VERTS);
        for (void *v = first; v && wo >= 0;) {
            double w[3], out[3];
            std::memcpy(w, (char *)v + wo, sizeof w);
            if (no >= 0 && normalFn) {
                double n[3];
                std::memcpy(n, (char *)v + no, sizeof n);
                if (((XformNormal)normalFn)(out, w, n, t) == 0) std::memcpy((char *)v + no, out, sizeof out);
            }
            if (((XformPoint)point)(out, w, t) == 0) std::memcpy((char *)v + wo, out, sizeof out);
            v = nx >= 0 ? geomLoadPtr(v, nx) : nullptr;
            if (v == first) break;
        }
    }
    RiPrimitiveResetProperty(copy, RI_PROP_BOUNDS);
    if (grpGetPtr(copy, RI_PROP_POLYS)) RiPolygonResetProperty(copy, nullptr, RI_POLY_PLANE);
    RtGeomReference *ring = geomRefCreate(copy);
    if (!ring) RiPrimitiveDestroy(copy);
    return ring;
}

extern "C" {

RtGenericReference *RiPrimitiveListCreate(RtInt32 count, void *const *array) {
    return RiGenericListCreate(count, array);
}
RtGenericReference *RiShaderListCreate(RtInt32 count, void *const *array) { return RiGenericListCreate(count, array); }
RtGenericReference *RiLightGroupReferenceListCreate(RtInt32 count, void *const *array) {
    return RiGenericListCreate(count, array);
}

RtStatus RiPrimitiveListSet(RtGenericReference *list) {
    if (!geomState()) return RI_NOT_STARTED;
    ensureClasses();
    if (list) {
        RtGenericReference *n = list;
        do {
            n = n->next;
            if (!n->datum) {
                RiDiagnosticBegin(RI_ERR_BAD_ARG, 839, RI_MODULE_GEOMETRY);
                RiDiagnosticEnd();
                return RI_ERR_BAD_ARG;
            }
        } while (n != list);
    }
    RiBoundsReset();
    return RiGeometryStateSetInputList(nullptr, list);
}

RtGenericReference *RiPrimitiveListGet(void) {
    if (!geomState()) return nullptr;
    void *list = nullptr;
    if (RiGeometryStateGetInputList(nullptr, &list) != 0) return nullptr;
    return (RtGenericReference *)list;
}

RtGeomReference *RiRenderPrimitiveListGet(void) {
    if (!geomState() || !RiGeometryStateGet()) return nullptr;
    ensureClasses();
    const RtNat32 key = passKey();
    RtQueryResult *r = nullptr;
    RtStatus st = RiGeometryStateQuery(nullptr, key, nullptr, &r);
    if (RI_STATUS_FAILED(st) || !r) {
        if (r) RiGeometryStateQueryClear(nullptr, key, nullptr);
        return nullptr;
    }
    void *value = nullptr;
    RiQueryResultGetResult(r, &value);
    if (key == 2) return value ? ((RenderRecord *)value)->expanded : nullptr;
    return (RtGeomReference *)value;
}

RtStatus RiRenderPrimitiveListRelease(void) {
    if (!geomState()) return RI_NOT_STARTED;
    if (!RiGeometryStateGet()) return RI_ERR_BAD_ARG;
    return RiGeometryStateQueryClear(nullptr, passKey(), nullptr);
}

RtGeomReference *RiPrimitiveListExpandBase(RtGenericReference *list, RtContents *contents, RtNat32 flags) {
    if (!list || !geomState()) return nullptr;
    RtGeomReference *out = nullptr;
    RtGenericReference *n = list;
    do {
        n = n->next;
        if (n->datum) join(&out, RiPrimitiveExpandBase((RtPrim *)n->datum, contents, flags));
    } while (n != list);
    return out;
}

} // extern "C"
