// properties.cpp - what the faceter keeps on a surface primitive: its
// refinement, the facet and generator primitives made for it, the generator
// counts and an optional parameter rectangle to facet instead of the whole
// surface. Declared at module start; the property callbacks keep the
// refinement's reference count and free the facet and generator primitives
// with the surface.
#include <cstring>

#include "quarn/riobject.h"
#include "quarn/rismaio.h"
#include "quarn/risystem.h"
#include "rifacet/facetdrv.h"

namespace {

// Pointer properties are passed around by the address of their value, so the initial value is the
// address of a null pointer, not a null address.
const void *const NULL_POINTER = nullptr;
const RtNat32 TWO = 2;
// Both pairs run downward, from 0 to -1, which no low-to-high interval does. A surface without a
// rectangle of its own reports these values.
const RtDouble UNSET_RECT[4] = {0.0, -1.0, 0.0, -1.0};

// The stored slot of a property: null when the primitive's contents lack it.
void *slotOf(RtPrim *prim, RtPropertyId id) {
    // This test keeps callers off defaults: propDefault hands out the address of a shared
    // constant, and a write through such an address would hit that constant instead of this
    // primitive's storage.
    if (!prim || RiContentsFindOffset(prim->contents, id) < 0) return nullptr;
    RtData d{};
    if (RiPrimitiveGetProperty(prim, id, &d) != 0) return nullptr;
    return d.u.ptr;
}

// The branch is picked at compile time from ID. The results point at namespace constants, so they
// stay valid after the call.
template <RtPropertyId ID> const void *initialOf() {
    if constexpr (ID == RI_FACET_PROP_NU || ID == RI_FACET_PROP_NV) return &TWO;
    else if constexpr (ID == RI_FACET_PROP_UV_BOUND) return UNSET_RECT;
    else return &NULL_POINTER;
}

// Must choose the same case as initialOf, because propInitialise copies this many bytes from that
// address: one RtNat32 for a count, four doubles for the rectangle, one pointer otherwise.
template <RtPropertyId ID> std::size_t sizeOf() {
    if constexpr (ID == RI_FACET_PROP_NU || ID == RI_FACET_PROP_NV) return sizeof TWO;
    else if constexpr (ID == RI_FACET_PROP_UV_BOUND) return sizeof UNSET_RECT;
    else return sizeof(void *);
}

// Overwrites the slot without releasing what it held, so it suits only fresh storage. A primitive
// that lacks the property is left alone and still reports 0.
template <RtPropertyId ID> RtStatus propInitialise(RtPrim *prim) {
    if (void *slot = slotOf(prim, ID)) std::memcpy(slot, initialOf<ID>(), sizeOf<ID>());
    return 0;
}

template <RtPropertyId ID> RtStatus propDefault(RtPrim *, RtData *out) {
    if (!out) return RI_FACET_REFUSED;
    *out = RtData{};
    out->type = RI_TYPE_GENERICPTR;
    // The const is cast away only to fit RtData; whoever receives this address must treat it as
    // read-only.
    out->u.ptr = const_cast<void *>(initialOf<ID>());
    return 0;
}

// A null slot reads as a null pointer, which lets callers pass the result of slotOf straight in
// without testing it.
void *loadPointer(void *slot) {
    void *v = nullptr;
    if (slot) std::memcpy(&v, slot, sizeof v);
    return v;
}

void storePointer(void *slot, void *value) {
    if (slot) std::memcpy(slot, &value, sizeof value);
}

// ---- "facet_ref" ----
RtStatus refinementRelease(RtPrim *prim) {
    void *slot = slotOf(prim, RI_FACET_PROP_FACET_REF);
    auto *r = static_cast<RtFacetRefinement *>(loadPointer(slot));
    // The slot is emptied before the reference is dropped, so a second call finds null and returns
    // 0 instead of releasing twice.
    storePointer(slot, nullptr);
    return r ? RiFacetRefinementRelease(r) : 0;
}

RtStatus refinementCopy(RtPrim *source, RtPrim *target) {
    auto *r = static_cast<RtFacetRefinement *>(loadPointer(slotOf(source, RI_FACET_PROP_FACET_REF)));
    void *slot = slotOf(target, RI_FACET_PROP_FACET_REF);
    // With nowhere to store the pointer the count must stay as it is, since no later release would
    // balance the increment.
    if (!slot) return 0;
    storePointer(slot, r);
    // Source and target now each own one reference: a count of 1 becomes 2, and each surface's
    // refinementRelease gives one back.
    if (r) ++r->refcount;
    return 0;
}

RtStatus refinementPrint(RtPrim *prim) {
    auto *r = static_cast<RtFacetRefinement *>(loadPointer(slotOf(prim, RI_FACET_PROP_FACET_REF)));
    return r ? RiFacetRefinementDebug(r) : 0;
}

// Saving: the refinement goes with the surface, written once however many
// surfaces share it (a by-reference object); reading hands the property the
// reader's reference of the refinement read.
constexpr RtNat32 REFINEMENT_TYPE = 0xD0001u, NO_PROP_TYPE = 0x2000Eu;

// Takes over the reference the caller already holds, so the count is not raised here. If the
// primitive has no slot, that reference is given back at once.
void adoptRefinement(RtPrim *prim, RtFacetRefinement *r) {
    void *slot = slotOf(prim, RI_FACET_PROP_FACET_REF);
    if (!slot) {
        if (r) RiFacetRefinementRelease(r);
        return;
    }
    auto *held = static_cast<RtFacetRefinement *>(loadPointer(slot));
    // The new pointer goes in before the old one is released, so the slot does not name a released
    // refinement in between.
    storePointer(slot, r);
    if (held && held != r) RiFacetRefinementRelease(held);
}

typedef RtStatus (*DataFunc)(RtNat32, void *, RtObjectStream *);

RtStatus refinementStreamWrite(RtPrim *prim, void *stream) {
    auto put = (DataFunc)RiCallBackGet(RI_CALLBACK_OBJ_DATA_WRITE);
    if (!put) return RI_FACET_REFUSED;
    void *r = loadPointer(slotOf(prim, RI_FACET_PROP_FACET_REF));
    // The stream callback takes the address of the pointer, whereas the archive writer below is
    // given the pointer itself. A surface without a refinement passes a null pointer through the
    // same call.
    return put(REFINEMENT_TYPE | RI_DOT_BY_REFERENCE, &r, static_cast<RtObjectStream *>(stream));
}

RtStatus refinementStreamRead(RtPrim *prim, void *stream) {
    auto get = (DataFunc)RiCallBackGet(RI_CALLBACK_OBJ_DATA_READ);
    if (!get) return RI_FACET_REFUSED;
    void *r = nullptr;
    const RtStatus st = get(REFINEMENT_TYPE | RI_DOT_BY_REFERENCE, &r, static_cast<RtObjectStream *>(stream));
    // A failed read may still have filled in r; that reference is released here, as nothing else
    // would own it.
    if (RI_STATUS_FAILED(st)) {
        if (r) RiFacetRefinementRelease(static_cast<RtFacetRefinement *>(r));
        return st;
    }
    adoptRefinement(prim, static_cast<RtFacetRefinement *>(r));
    return st;
}

RtStatus refinementArchiveWrite(RtPrim *prim, void *parent) {
    void *r = loadPointer(slotOf(prim, RI_FACET_PROP_FACET_REF));
    // Every property writes one child element: without a refinement the
    // geometry module's empty "NoProp", which reads back as NULL.
    static int noProp;
    if (!r) return RiSMAObjectWrite(NO_PROP_TYPE, static_cast<RcElementHandler *>(parent), 0, 0, &noProp);
    return RiSMAObjectWrite(REFINEMENT_TYPE | RI_DOT_BY_REFERENCE, static_cast<RcElementHandler *>(parent), 0, 0, r);
}

RtStatus refinementArchiveRead(RtPrim *prim, void *record) {
    auto *v = static_cast<RtArchiveValue *>(record);
    if (!v || (RtNat32)v->type != REFINEMENT_TYPE) return RI_FACET_REFUSED;
    auto *r = static_cast<RtFacetRefinement *>(v->value);
    // Ownership moves from the record to the property. Emptying the record keeps its holder from
    // also releasing the same reference.
    v->type = -1;
    v->value = nullptr;
    adoptRefinement(prim, r);
    return 0;
}

// ---- "facets" and "generators" ----
// A copied surface starts without facets or generators of its own: the
// primitives stay with the surface that made them, which alone destroys them.
template <RtPropertyId ID> RtStatus ownedCopy(RtPrim *, RtPrim *target) {
    // A copied pointer left here would let two surfaces' release callbacks destroy the same
    // primitive.
    storePointer(slotOf(target, ID), nullptr);
    return 0;
}

RtStatus facetsRelease(RtPrim *prim) {
    void *slot = slotOf(prim, RI_FACET_PROP_FACETS);
    auto *facets = static_cast<RtPrim *>(loadPointer(slot));
    if (!facets) return 0;
    auto *record = static_cast<RtSfFace *>(loadPointer(slotOf(prim, RI_SURF_PROP_FACE_LOOP)));
    // Without a face record its own release has released the facets already.
    if (!record) return 0;
    RtFacetState *s = RiFacetState();
    // The setting is forced to 0 for this one destroy call and put back whatever status comes out,
    // so later work sees the value it had before.
    const RtBoolean keep = s ? s->controls.keepEdges : 0;
    if (s) s->controls.keepEdges = 0;
    const RtStatus st = RiFacetSurfaceDestroy(record, facets);
    if (s) s->controls.keepEdges = keep;
    // The slot is looked up again, not reused, because the destroy call has worked on the
    // surface's face record in the meantime.
    storePointer(slotOf(prim, RI_FACET_PROP_FACETS), nullptr);
    return st;
}

RtStatus generatorsRelease(RtPrim *prim) {
    void *slot = slotOf(prim, RI_FACET_PROP_GENERATORS);
    auto *generators = static_cast<RtPrim *>(loadPointer(slot));
    if (!generators) return 0;
    storePointer(slot, nullptr);
    // Only this flag is removed, just before the destroy it would otherwise forbid. The cast forms
    // the complement in the flags' own type, so the remaining bits survive.
    generators->flags &= ~RtPrimFlag(RI_PRIM_NO_DESTROY);
    return RiPrimitiveDestroy(generators);
}

// One row per property. A null callback means there is nothing special to do: the counts and the
// rectangle own no memory, so they need no release or copy.
struct Declaration {
    RtPropertyId id;
    const char *name;
    RtType type;
    RtNat32 count;
    RtFunc initialise, defaultValue, release, copy, print;
};

// The callbacks differ in signature but share one table type, so each must be called with the
// arguments of its real signature.
#define F(f) reinterpret_cast<RtFunc>(f)
// The literal template arguments must equal the id constants in the same row, since initialOf and
// sizeOf compare against those constants.
const Declaration DECLARATIONS[] = {
    {RI_FACET_PROP_FACET_REF, "rifacet:facet_ref:285", RI_TYPE_GENERICPTR, 1, F(propInitialise<285>),
     F(propDefault<285>), F(refinementRelease), F(refinementCopy), F(refinementPrint)},
    {RI_FACET_PROP_FACETS, "rifacet:facets:286", RI_TYPE_GENERICPTR, 1, F(propInitialise<286>), F(propDefault<286>),
     F(facetsRelease), F(ownedCopy<286>), nullptr},
    {RI_FACET_PROP_GENERATORS, "rifacet:generators:287", RI_TYPE_GENERICPTR, 1, F(propInitialise<287>),
     F(propDefault<287>), F(generatorsRelease), F(ownedCopy<287>), nullptr},
    {RI_FACET_PROP_NU, "rifacet:nu:288", RI_TYPE_NAT32, 1, F(propInitialise<288>), F(propDefault<288>), nullptr,
     nullptr, nullptr},
    {RI_FACET_PROP_NV, "rifacet:nv:289", RI_TYPE_NAT32, 1, F(propInitialise<289>), F(propDefault<289>), nullptr,
     nullptr, nullptr},
    {RI_FACET_PROP_UV_BOUND, "rifacet:uv_bound:290", RI_TYPE_DOUBLE, 4, F(propInitialise<290>), F(propDefault<290>),
     nullptr, nullptr, nullptr},
};
#undef F

// Declared early because setOnGroup and setRefinementOn call each other.
RtStatus setRefinementOn(RtPrim *prim, RtFacetRefinement *refinement, int depth);

RtStatus setOnSurface(RtPrim *prim, RtFacetRefinement *refinement) {
    RtData d{};
    RtStatus st = RiPrimitiveGetProperty(prim, RI_FACET_PROP_FACET_REF, &d);
    if (st != 0) return st;
    auto *held = static_cast<RtFacetRefinement *>(loadPointer(d.u.ptr));
    // Setting the refinement already held leaves the count unchanged. Otherwise the old one loses
    // a reference and the new one gains one; a null refinement just clears the property.
    if (held != refinement) {
        if (held) st |= RiFacetRefinementRelease(held);
        if (refinement) ++refinement->refcount;
    }
    // Set through the geometry module so that it sees the change (and gives
    // the primitive a place for the property when its contents lack one).
    RtData v{};
    v.type = RI_TYPE_GENERICPTR;
    v.u.ptr = &refinement;
    return st | RiPrimitiveSetProperty(prim, RI_FACET_PROP_FACET_REF, &v);
}

// The stored pointer names the last node of a ring, so with members A, B, C it points at C and the
// walk visits A, B, C. Members that are neither surfaces nor groups are skipped. The first failure
// ends the walk, and members already visited keep the new refinement.
RtStatus setOnGroup(RtPrim *group, RtFacetRefinement *refinement, int depth) {
    auto *last = static_cast<RtGeomReference *>(loadPointer(slotOf(group, RI_PROP_PREFS)));
    if (!last) return 0;
    RtGeomReference *node = last;
    do {
        node = node->next;
        auto *member = static_cast<RtPrim *>(node->entity);
        const RtNat32 type = member ? (member->flags & RI_PRIM_TYPE_MASK) : 0;
        if (type == RI_PRIM_SURFACE || type == RI_PRIM_GROUP) {
            const RtStatus st = setRefinementOn(member, refinement, depth + 1);
            if (st != 0) return st;
        }
    } while (node != last);
    return 0;
}

RtStatus setRefinementOn(RtPrim *prim, RtFacetRefinement *refinement, int depth) {
    if (!prim) return RI_FACET_REFUSED;
    switch (prim->flags & RI_PRIM_TYPE_MASK) {
    case RI_PRIM_SURFACE: return setOnSurface(prim, refinement);
    case RI_PRIM_GROUP:
        // A group that contains itself would recurse without end.
        if (depth > 256) return RI_FACET_REFUSED;
        return setOnGroup(prim, refinement, depth);
    default: return RI_FACET_REFUSED;
    }
}

} // namespace

extern "C" {

RtStatus RiFacetPropertiesStart(void) {
    for (const Declaration &d : DECLARATIONS) {
        const RtPropertyId id = RiPrimitiveDeclareProperty(d.name, d.type, d.count);
        // The callbacks are compiled for fixed ids, so they are attached only when the geometry
        // module assigns the expected one.
        if (id != d.id) continue;
        RiPropertySetCallBack(id, 1, d.copy);
        RiPropertySetCallBack(id, 2, d.initialise);
        RiPropertySetCallBack(id, 3, d.print);
        RiPropertySetCallBack(id, 4, d.defaultValue);
        RiPropertySetCallBack(id, 5, d.release);
    }
    // Saving callbacks are registered for the refinement alone, not for the other five properties.
    RiPropertySetCallBack(RI_FACET_PROP_FACET_REF, 28, reinterpret_cast<RtFunc>(refinementStreamRead));
    RiPropertySetCallBack(RI_FACET_PROP_FACET_REF, 32, reinterpret_cast<RtFunc>(refinementStreamWrite));
    RiPropertySetCallBack(RI_FACET_PROP_FACET_REF, 36, reinterpret_cast<RtFunc>(refinementArchiveRead));
    RiPropertySetCallBack(RI_FACET_PROP_FACET_REF, 40, reinterpret_cast<RtFunc>(refinementArchiveWrite));
    return 0;
}

// Accepts a surface or a group and refuses other types. Every surface reached takes its own
// reference: a group of three distinct surfaces without refinements raises a count of 1 to 4, and
// the caller's reference remains the caller's.
RtStatus RiPrimitiveSetFacetRefinement(RtPrim *primitive, RtFacetRefinement *refinement) {
    return setRefinementOn(primitive, refinement, 0);
}

// The pointer is lent: no reference is added. Groups answer null, although the setter accepts
// them.
RtFacetRefinement *RiPrimitiveGetFacetRefinement(RtPrim *primitive) {
    if (!primitive || (primitive->flags & RI_PRIM_TYPE_MASK) != RI_PRIM_SURFACE) return nullptr;
    RtData d{};
    if (RiPrimitiveGetProperty(primitive, RI_FACET_PROP_FACET_REF, &d) != 0) return nullptr;
    return static_cast<RtFacetRefinement *>(loadPointer(d.u.ptr));
}

// For pointer properties only: loadPointer copies a whole pointer's bytes, which would misread a
// count or the rectangle.
void *RiFacetPropertyPointer(RtPrim *primitive, RtPropertyId id) {
    RtData d{};
    if (!primitive || RiPrimitiveGetProperty(primitive, id, &d) != 0) return nullptr;
    return loadPointer(d.u.ptr);
}

// Stores the bare pointer, with no counting and no release of the old value here. Use
// RiPrimitiveSetFacetRefinement for refinements, which keeps the count.
RtStatus RiFacetPropertySetPointer(RtPrim *primitive, RtPropertyId id, void *value) {
    RtData v{};
    v.type = RI_TYPE_GENERICPTR;
    v.u.ptr = &value;
    return RiPrimitiveSetProperty(primitive, id, &v);
}

// Tells a value kept in the primitive's own contents from a default, which the two functions above
// do not distinguish.
RtInt32 RiFacetPropertyStored(RtPrim *primitive, RtPropertyId id) { return slotOf(primitive, id) != nullptr; }

} // extern "C"
