// refine.cpp - meshing refinements: reference-counted records of the eight
// criteria that steer a triangulation, the primitive property that attaches
// one to a primitive, the module default, the override control and the
// working record merged before each triangulation.
#include <cstring>
#include <initializer_list>

#include "quarn/rigeops.h"
#include "quarn/rimemman.h"
#include "quarn/risystem.h"
#include "rigeops/geopsint.h"
#include "rigeops/meshint.h"

namespace {

// Keeps reference-counted records of meshing criteria and works out which values apply to a
// primitive about to be triangulated. Records come from one free list and are shared by pointer:
// the creator, the override and each primitive's property slot hold a reference, and the last
// release frees the record. geopsWorkingRefinement merges a primitive's record, criterion by
// criterion, over the override or the module default into one shared working record.
// geopsRefinementStart must run first, since nothing can be allocated without its free list.
constexpr RtModuleId MODULE = RI_MODULE_GEOMETRY_OPERATORS;
constexpr RtControlId FL_REFINEMENTS = 0x160010u;
constexpr RtPropertyId PROP = 323;
constexpr RtPropertyId PROP_PREFS = 292;

RtFreeList *g_list = nullptr;
RtMeshingRefinement g_template{};
RtMeshingRefinement *g_default = nullptr;
RtMeshingRefinement *g_working = nullptr;
RtMeshingRefinement *g_override = nullptr;
RtMeshingCallBacks *g_defaultCallBacks = nullptr;
// Lets geopsWorkingRefinement skip the property lookup until setOne has handled a slot. Detaching
// does not clear it, so true means only that a record may be present.
bool g_primitivesHaveOwn = false;
RtMeshingRefinement *g_nullValue = nullptr; // the property's default value

// Drops one reference. At zero the record gives up its reference on the callbacks before its
// memory goes back to the free list.
void release(RtMeshingRefinement *r) {
    if (!r) return;
    if (r->references > 0) --r->references;
    if (r->references == 0) {
        geopsCallBacksRelease(r->callbacks);
        r->callbacks = nullptr;
        if (g_list) {
            RiFreeListDeallocate(g_list, r);
            GEOPS_KEEP_FLAG_WORD(r);
        }
    }
}

// Copying the template gives the new record one reference, owned by the caller, and no criterion
// marked as set.
RtMeshingRefinement *fromTemplate() {
    if (!g_list) return nullptr;
    auto *r = static_cast<RtMeshingRefinement *>(RiFreeListAllocate(g_list));
    if (r) *r = g_template;
    return r;
}

// Address of the stored property value, or null when the contents lack it.
unsigned char *slotOf(RtPrim *prim) {
    if (!prim || RiContentsFindOffset(RiPrimitiveGetContents(prim), PROP) < 0) return nullptr;
    RtData d{};
    if (RiPrimitiveGetProperty(prim, PROP, &d) != 0 || !d.u.ptr) return nullptr;
    return static_cast<unsigned char *>(d.u.ptr);
}
RtMeshingRefinement *load(RtPrim *prim) {
    RtMeshingRefinement *r = nullptr;
    if (unsigned char *p = slotOf(prim)) std::memcpy(&r, p, sizeof r);
    return r;
}
// Overwrites the slot without touching a count, so callers settle the references of the old and
// new records themselves. Without a slot nothing is written.
void store(RtPrim *prim, RtMeshingRefinement *r) {
    if (unsigned char *p = slotOf(prim)) std::memcpy(p, &r, sizeof r);
}

// ---- Property callbacks ----
RtStatus cbCopy(RtPrim *src, RtPrim *dst) {
    RtMeshingRefinement *r = load(src);
    // Both primitives now point at one record, so the copy needs its own reference; otherwise
    // destroying one would free the record under the other.
    if (r) ++r->references;
    store(dst, r);
    return 0;
}
RtStatus cbReset(RtPrim *prim) {
    // Clears the pointer without a release, so it suits only a slot that owns no reference.
    store(prim, nullptr);
    return 0;
}
RtStatus cbPrint(RtPrim *prim) {
    RtMeshingRefinement *r = load(prim);
    return r ? RiMeshingRefinementDebug(r) : 0;
}
RtStatus cbDefault(RtPrim *, RtData *out) {
    g_nullValue = nullptr;
    if (!out) return RI_GEOPS_ERR_ARG;
    *out = RtData{};
    out->type = RI_TYPE_GENERICPTR;
    out->u.ptr = &g_nullValue;
    return 0;
}
RtStatus cbDestroy(RtPrim *prim) {
    RtMeshingRefinement *r = load(prim);
    // The slot is emptied before the release, which may free the record.
    store(prim, nullptr);
    release(r);
    return 0;
}

const char *swapName(RtNat32 v) {
    switch (v) {
    case RI_EDGE_SWAP_NONE: return "RI_EDGE_SWAP_NONE";
    case RI_EDGE_SWAP_ALL: return "RI_EDGE_SWAP_ALL";
    case RI_EDGE_SWAP_NEW: return "RI_EDGE_SWAP_NEW";
    default: return "INVALID";
    }
}

// Callers check the range first, since a number above 7 would also come out as an enum.
RtType typeOf(RtNat32 criterion) {
    switch (criterion) {
    case RI_MESHING_MAX_TRIANGLES: return RI_TYPE_NAT32;
    case RI_MESHING_MAX_EDGE_LENGTH: return RI_TYPE_DOUBLE;
    case RI_MESHING_SPLIT_LONG_EDGES:
    case RI_MESHING_RENUMBER_LEVELS: return RI_TYPE_BOOLEAN;
    case RI_MESHING_CALLBACKS: return RI_TYPE_GENERICPTR;
    default: return RI_TYPE_ENUM;
    }
}

RtStatus setOne(RtPrim *prim, RtMeshingRefinement *r, int depth);

// Stops at the first failure, leaving members already handled with the new record. A group without
// a member list is an error.
RtStatus setOnMembers(RtPrim *group, RtMeshingRefinement *r, int depth) {
    if (depth > 64) return RI_GEOPS_ERR_ARG; // a group that holds itself
    RtGeomReference *last = nullptr;
    if (RiContentsFindOffset(RiPrimitiveGetContents(group), PROP_PREFS) >= 0) {
        RtData d{};
        if (RiPrimitiveGetProperty(group, PROP_PREFS, &d) == 0 && d.u.ptr) std::memcpy(&last, d.u.ptr, sizeof last);
    }
    if (!last) return RI_GEOPS_ERR_ARG;
    // The property holds the last reference of a circular list, so its next is the first member
    // and the walk ends on returning there.
    RtGeomReference *first = last->next, *m = first;
    do {
        if (RtStatus st = setOne(static_cast<RtPrim *>(m->entity), r, depth + 1)) return st;
        m = m->next;
    } while (m && m != first);
    return 0;
}

RtStatus setOne(RtPrim *prim, RtMeshingRefinement *r, int depth) {
    if (!prim) return RI_GEOPS_ERR_ARG;
    const RtPrimFlag type = RiPrimitiveGetFlags(prim) & RI_PRIM_TYPE_MASK;
    if (type == RI_PRIM_GROUP) return setOnMembers(prim, r, depth);
    if (type != RI_PRIM_POLYGON && type != RI_PRIM_MESH) return RI_GEOPS_ERR_ARG;
    if (RiContentsFindOffset(RiPrimitiveGetContents(prim), PROP) < 0) {
        if (!r) return 0; // nothing attached, nothing to detach
        const RtPropertyId ids[] = {PROP};
        // store writes nothing without a slot, so the contents must first gain this property.
        RtContents *c = RiContentsUnion(RiPrimitiveGetContents(prim), 1, ids);
        if (!c) return 0x40000002u;
        if (RtStatus st = RiPrimitiveSetContents(prim, c); RI_STATUS_FAILED(st)) return st;
    }
    RtMeshingRefinement *old = load(prim);
    // Setting the same record again changes no count. Otherwise the slot takes a reference of its
    // own, so the caller may destroy its handle afterwards.
    if (old != r) {
        if (r) ++r->references;
        store(prim, r);
        release(old);
    }
    g_primitivesHaveOwn = true;
    return 0;
}

} // namespace

// ---- Module support ----
RtStatus geopsRefinementStart() {
    if (g_list) return RI_GEOPS_ERR_ARG;
    g_list = RiFreeListCreate(FL_REFINEMENTS, sizeof(RtMeshingRefinement));
    if (!g_list) return 0x40000006u;
    g_template = RtMeshingRefinement{};
    g_template.flags = REFINE_RENUMBER;
    g_template.references = 1;
    g_template.maxEdgeLength = 1.0;
    RtStatus st = 0;
    const char *name = nullptr;
    RtPropertyId id = 0;
    // The property is accepted as already declared if the first 26 characters match, which is the
    // whole name without its ":323" ending. Otherwise it is declared, and an id other than PROP
    // counts as a failure.
    if (RiPropertyEnquire(PROP, &name, nullptr, nullptr, nullptr) == 0 && name &&
        std::strncmp(name, "rigeops:meshing_refinement", 26) == 0)
        id = PROP; // declared by an earlier start
    else
        id = RiPrimitiveDeclareProperty("rigeops:meshing_refinement:323", RI_TYPE_GENERICPTR, 1);
    if (id != PROP) {
        st |= 0x40000002u;
    } else {
        RiPropertySetCallBack(id, 1, reinterpret_cast<RtFunc>(cbCopy));
        RiPropertySetCallBack(id, 2, reinterpret_cast<RtFunc>(cbReset));
        RiPropertySetCallBack(id, 3, reinterpret_cast<RtFunc>(cbPrint));
        RiPropertySetCallBack(id, 4, reinterpret_cast<RtFunc>(cbDefault));
        RiPropertySetCallBack(id, 5, reinterpret_cast<RtFunc>(cbDestroy));
    }
    g_default = fromTemplate();
    g_working = fromTemplate();
    // Failures are only added to the status; the free list stays, so termination can still clean
    // up.
    if (!g_default || !g_working) st |= 0x40000006u;
    g_override = nullptr;
    g_defaultCallBacks = RiMeshingCallBacksCreate();
    if (g_default && g_defaultCallBacks) {
        g_default->callbacks = g_defaultCallBacks;
        ++g_defaultCallBacks->references;
    }
    g_primitivesHaveOwn = false;
    return st;
}

RtStatus geopsRefinementTerminate() {
    if (!g_list) return RI_GEOPS_ERR_ARG;
    RtStatus st = 0;
    // These records go before the default callbacks and the free list because releasing them uses
    // both.
    st |= g_default ? RiMeshingRefinementDestroy(g_default) : RI_GEOPS_ERR_ARG;
    st |= g_working ? RiMeshingRefinementDestroy(g_working) : RI_GEOPS_ERR_ARG;
    g_default = g_working = nullptr;
    g_override = nullptr; // its record goes with the free list
    if (g_defaultCallBacks) RiMeshingCallBacksDestroy(g_defaultCallBacks);
    g_defaultCallBacks = nullptr;
    st |= RiFreeListDestroy(g_list);
    g_list = nullptr;
    return st;
}

// Takes a reference on the new override, so the record survives its creator's destroy call. Null
// removes the override.
RtStatus geopsRefinementSetOverride(void *refinement) {
    auto *r = static_cast<RtMeshingRefinement *>(refinement);
    if (r != g_override) {
        if (r) ++r->references;
        release(g_override);
        g_override = r;
    }
    return 0;
}

void *geopsRefinementGetOverride() { return g_override; }

void geopsRefinementRetain(RtMeshingRefinement *r) {
    if (r) ++r->references;
}
void geopsRefinementRelease(RtMeshingRefinement *r) { release(r); }

RtMeshingCallBacks *geopsDefaultCallBacks() { return g_defaultCallBacks; }

// Fills the module's single working record, so the result holds only until the next call and is
// not the caller's to destroy. An override replaces the default as the base but does not outrank
// the primitive's own record. Null means not started or an unreadable property, with the reason in
// status.
RtMeshingRefinement *geopsWorkingRefinement(RtPrim *prim, RtStatus *status) {
    if (status) *status = 0;
    RtMeshingRefinement *w = g_working, *base = g_override ? g_override : g_default;
    if (!w || !base) {
        if (status) *status = RI_NOT_STARTED;
        return nullptr;
    }
    RtMeshingRefinement *own = nullptr;
    if (g_primitivesHaveOwn && prim && RiContentsFindOffset(RiPrimitiveGetContents(prim), PROP) >= 0) {
        RtData d{};
        RtStatus st = RiPrimitiveGetProperty(prim, PROP, &d);
        if (RI_STATUS_FAILED(st)) {
            if (status) *status = st;
            return nullptr;
        }
        if (d.u.ptr) std::memcpy(&own, d.u.ptr, sizeof own);
    }
    RtMeshingCallBacks *callbacks;
    if (own && own != base) {
        const RtNat32 f = own->flags;
        // Bit n of the primitive's flags says whether criterion n was set there. With flags 0x0A,
        // bits 1 and 3, the edge length and edge swap come from the primitive and the other six
        // from the base.
        auto pick = [&](RtNat32 bit) { return (f >> bit & 1u) ? own : base; };
        w->maxTriangles = pick(0)->maxTriangles;
        w->maxEdgeLength = pick(1)->maxEdgeLength;
        w->edgeSwap = pick(3)->edgeSwap;
        w->orientation = pick(7)->orientation;
        w->refine = pick(5)->refine;
        callbacks = pick(4)->callbacks;
        // A merged record has all eight criteria marked as set. The two yes/no criteria have no
        // field of their own, so their values come from the chosen record's flag word.
        RtNat32 flags = (w->flags & GEOPS_RECORD_DEAD) | 0xFFu;
        flags |= pick(2)->flags & REFINE_SPLIT_LONG;
        flags |= pick(6)->flags & REFINE_RENUMBER;
        w->flags = flags;
    } else {
        w->flags = (w->flags & GEOPS_RECORD_DEAD) | (base->flags & ~GEOPS_RECORD_DEAD);
        w->maxTriangles = base->maxTriangles;
        w->maxEdgeLength = base->maxEdgeLength;
        w->edgeSwap = base->edgeSwap;
        w->orientation = base->orientation;
        w->refine = base->refine;
        callbacks = base->callbacks;
    }
    if (callbacks != w->callbacks) {
        // The working record holds its own reference, so the callbacks last even if the
        // primitive's record is freed.
        geopsCallBacksRetain(callbacks);
        geopsCallBacksRelease(w->callbacks);
        w->callbacks = callbacks;
    }
    return w;
}

extern "C" {

RtMeshingRefinement *RiMeshingRefinementCreate(void) { return fromTemplate(); }

RtMeshingRefinement *RiMeshingRefinementCopy(RtMeshingRefinement *source) {
    if (!source || !g_list) return nullptr;
    auto *r = static_cast<RtMeshingRefinement *>(RiFreeListAllocate(g_list));
    if (!r) return nullptr;
    *r = *source;
    // The copy starts alive with one reference, even when the source was already destroyed and is
    // only kept by other holders.
    r->references = 1;
    r->flags &= ~GEOPS_RECORD_DEAD;
    geopsCallBacksRetain(r->callbacks);
    return r;
}

// Gives up the creator's reference once; the dead bit makes a second call fail instead of taking
// another holder's reference. A record created (1) and set on one primitive (2) drops to 1 here
// and is freed when that primitive lets go.
RtStatus RiMeshingRefinementDestroy(RtMeshingRefinement *refinement) {
    if (!refinement || (refinement->flags & GEOPS_RECORD_DEAD)) return RI_GEOPS_ERR_ARG;
    refinement->flags |= GEOPS_RECORD_DEAD;
    release(refinement);
    return 0;
}

RtStatus RiMeshingRefinementDebug(RtMeshingRefinement *r) {
    if (!r) return RI_GEOPS_ERR_ARG;
    RiDiagnosticBegin(0x10000000u, 1027, MODULE);
    RiDiagnosticGenericPtr(r);
    RiDiagnosticNat32(r->flags);
    RiDiagnosticNat32(r->references);
    RiDiagnosticNat32(r->maxTriangles);
    RiDiagnosticDouble(r->maxEdgeLength);
    RiDiagnosticDouble(0.0);
    RiDiagnosticString(swapName(r->edgeSwap));
    RiDiagnosticString((r->flags & GEOPS_RECORD_DEAD) ? "Dead" : "Alive");
    return RiDiagnosticEnd();
}

// Every check comes before the first write, so a refused value leaves the record unchanged. The
// type tag must match exactly; nothing is converted.
RtStatus RiMeshingRefinementSetCriterion(RtMeshingRefinement *r, RtNat32 criterion, const RtData *value) {
    if (!r || !value || criterion > 7) return RI_GEOPS_ERR_ARG;
    if (value->type != typeOf(criterion)) return RI_GEOPS_ERR_ARG;
    switch (criterion) {
    case RI_MESHING_MAX_TRIANGLES: r->maxTriangles = value->u.n32; break;
    case RI_MESHING_MAX_EDGE_LENGTH:
        // The negated comparison refuses NaN too, and 1e-6 itself is also too small.
        if (!(value->u.d > 1e-6)) {
            RiDiagnosticBegin(0x20000000u, 1069, MODULE);
            RiDiagnosticDouble(value->u.d);
            RiDiagnosticEnd();
            return RI_GEOPS_ERR_ARG;
        }
        r->maxEdgeLength = value->u.d;
        break;
    case RI_MESHING_SPLIT_LONG_EDGES:
        r->flags = value->u.n32 ? (r->flags | REFINE_SPLIT_LONG) : (r->flags & ~REFINE_SPLIT_LONG);
        break;
    case RI_MESHING_RENUMBER_LEVELS:
        r->flags = value->u.n32 ? (r->flags | REFINE_RENUMBER) : (r->flags & ~REFINE_RENUMBER);
        break;
    case RI_MESHING_CALLBACKS: {
        auto *c = static_cast<RtMeshingCallBacks *>(value->u.ptr);
        if (c != r->callbacks) {
            geopsCallBacksRetain(c);
            geopsCallBacksRelease(r->callbacks);
            r->callbacks = c;
        }
        break;
    }
    default: {
        if (value->u.n32 > 2) return RI_GEOPS_ERR_ARG;
        if (criterion == RI_MESHING_EDGE_SWAP) r->edgeSwap = value->u.n32;
        else if (criterion == RI_MESHING_REFINE) r->refine = value->u.n32;
        else r->orientation = value->u.n32;
        break;
    }
    }
    // The set bit lets this value win over the base in a merge; criterion 3 sets 0x08.
    r->flags |= 1u << criterion;
    return 0;
}

RtStatus RiMeshingRefinementUnSetCriterion(RtMeshingRefinement *r, RtNat32 criterion) {
    if (!r || criterion > 7) return RI_GEOPS_ERR_ARG;
    // The stored value remains and can still be read, but a merge now takes the base's.
    r->flags &= ~(1u << criterion);
    return 0;
}

RtStatus RiMeshingRefinementGetCriterion(RtMeshingRefinement *r, RtNat32 criterion, RtData *value) {
    if (!r || !value || criterion > 7) return RI_GEOPS_ERR_ARG;
    *value = RtData{};
    value->type = typeOf(criterion);
    switch (criterion) {
    case RI_MESHING_MAX_TRIANGLES: value->u.n32 = r->maxTriangles; break;
    case RI_MESHING_MAX_EDGE_LENGTH: value->u.d = r->maxEdgeLength; break;
    // True comes back as the flag's own bit, so test it against zero and not against 1.
    case RI_MESHING_SPLIT_LONG_EDGES: value->u.n32 = r->flags & REFINE_SPLIT_LONG; break;
    case RI_MESHING_RENUMBER_LEVELS: value->u.n32 = r->flags & REFINE_RENUMBER; break;
    case RI_MESHING_CALLBACKS: value->u.ptr = r->callbacks; break;
    case RI_MESHING_EDGE_SWAP: value->u.n32 = r->edgeSwap; break;
    case RI_MESHING_REFINE: value->u.n32 = r->refine; break;
    default: value->u.n32 = r->orientation; break;
    }
    return 0;
}

// Answers 1 when set and 2 when unset; 0 means bad arguments, not unset.
RtInt32 RiMeshingRefinementCriterionState(RtMeshingRefinement *r, RtNat32 criterion) {
    if (!r || criterion > 7) return 0;
    return (r->flags >> criterion & 1u) ? 1 : 2;
}

RtStatus RiPrimitiveSetMeshingRefinement(RtPrim *prim, RtMeshingRefinement *refinement) {
    return setOne(prim, refinement, 0);
}

// The pointer is borrowed; no reference is added for the caller.
RtMeshingRefinement *RiPrimitiveGetMeshingRefinement(RtPrim *prim) { return prim ? load(prim) : nullptr; }

} // extern "C"
