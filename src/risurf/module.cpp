// module.cpp - the surface module (module 14, "risurf"): the query
// function, controls of the connection algorithms, callbacks, execute
// operations on the scene's surface primitives, the expansion of a surface
// primitive into facets or generators, and start, update, purge and
// terminate.
#include <new>

#include "quarn/ridriver.h"
#include "quarn/rimultit.h"
#include "quarn/risysref.h"
#include "risurf/surfint.h"
#include "risystem/modentry.h"
#include "risystem/vmstub.h"

RtStatus surfPersistenceStart(SurfState *s);
RtStatus surfPersistenceUpdate(SurfState *s);
RtStatus surfPersistenceTerminate(SurfState *s);
void surfPropertiesForget();

namespace {

// This is non-null only from moduleStart to moduleTerminate, and the entry points test it to tell
// whether the module runs. Code outside this file reaches it through surfState.
SurfState *g_state = nullptr;

// This fills the groupFlip slot at start and again whenever callBack is given a null function, so
// the slot holds a callable address while the module runs.
RtStatus defaultGroupFlip() { return 0; }

// ---- Controls ----
RtStatus controlSet(RtControlId id, const RtData *value) {
    SurfState *s = g_state;
    if (!s) return RI_NOT_STARTED;
    // An id outside the seven controls is ignored with 0 rather than refused, even if its value is
    // null.
    if (id < 0xE0001u || id > 0xE0007u) return 0;
    if (!value) return SURF_BAD;
    // The table is indexed by id - 0xE0001, so 0xE0003 finds entry 2, a bit field. Its order must
    // follow the cases of the switch below and the types controlGet returns.
    static const RtType TYPES[7] = {RI_TYPE_DOUBLE, RI_TYPE_BOOLEAN, RI_TYPE_BITFIELD, RI_TYPE_BOOLEAN,
                                    RI_TYPE_BOOLEAN, RI_TYPE_BOOLEAN, RI_TYPE_DOUBLE};
    if (value->type != TYPES[id - 0xE0001u]) return SURF_BAD;
    switch (id) {
    case 0xE0001u:
        // Zero, negative and NaN values are ignored without an error. The squares are stored along
        // with the tolerance and must change with it: 0.02 gives 0.0004 and 0.0002.
        if (value->u.d > 0.0) {
            s->tolerance = value->u.d;
            s->toleranceSquared = value->u.d * value->u.d;
            s->halfToleranceSquared = 0.5 * s->toleranceSquared;
        }
        break;
    case 0xE0002u: s->multiPartner = value->u.n32; break;
    case 0xE0003u: s->connectFlags = value->u.n32; break;
    case 0xE0004u: s->flipByHandedness = value->u.n32; break;
    case 0xE0005u: s->orientByLinks = value->u.n32; break;
    case 0xE0006u: s->buildBoundary = value->u.n32; break;
    case 0xE0007u:
        // The same rule holds here: a length that is not positive leaves the old one in force, and
        // the call still answers 0.
        if (value->u.d > 0.0) s->minEdgeLength = value->u.d;
        break;
    }
    return 0;
}

RtStatus controlGet(RtControlId id, RtData *value) {
    SurfState *s = g_state;
    if (!s) return RI_NOT_STARTED;
    // An unknown id or a null value answers 0 and writes nothing, so a caller cannot tell from the
    // status alone that the value was filled.
    if (id < 0xE0001u || id > 0xE0007u || !value) return 0;
    RtData d{};
    switch (id) {
    case 0xE0001u: d.type = RI_TYPE_DOUBLE; d.u.d = s->tolerance; break;
    case 0xE0002u: d.type = RI_TYPE_BOOLEAN; d.u.n32 = s->multiPartner; break;
    case 0xE0003u: d.type = RI_TYPE_BITFIELD; d.u.n32 = s->connectFlags; break;
    case 0xE0004u: d.type = RI_TYPE_BOOLEAN; d.u.n32 = s->flipByHandedness; break;
    case 0xE0005u: d.type = RI_TYPE_BOOLEAN; d.u.n32 = s->orientByLinks; break;
    case 0xE0006u: d.type = RI_TYPE_BOOLEAN; d.u.n32 = s->buildBoundary; break;
    case 0xE0007u: d.type = RI_TYPE_DOUBLE; d.u.d = s->minEdgeLength; break;
    }
    *value = d;
    return 0;
}

// ---- Expansion of a surface primitive ----
typedef RtStatus (*CreateFunc)(RtPrim *, RtContents *);
typedef RtPrim *(*DetachFunc)(RtPrim *);

// This gives the expansion already kept on the primitive under the given property, or null. The
// property data is the address where the pointer is stored, not the pointer itself, so the pointer
// is copied out of it.
RtPrim *cachedResult(RtPrim *prim, RtPropertyId id) {
    RtData d{};
    if (RiContentsFindOffset(prim->contents, id) < 0 || RiPrimitiveGetProperty(prim, id, &d) != 0 || !d.u.ptr)
        return nullptr;
    RtPrim *r = nullptr;
    std::memcpy(&r, d.u.ptr, sizeof r);
    return r;
}

// Callers get this function through callBack with id 0xE0001. It finds or builds the facets or
// generators of one surface and wraps them in a reference; errors go to the run state word.
RtGeomReference *expandSurface(RtPrim *prim, RtContents *contents, RtNat32 flags) {
    SurfState *s = g_state;
    if (!surfIsSurface(prim) || !s) {
        surfRunState(SURF_BAD);
        return nullptr;
    }
    RtPropertyId id;
    CreateFunc create;
    DetachFunc detach;
    // Facets win when both low bits are set. The property id chosen here is where the create
    // function's result is looked for and where the old one is put back, so id, create and detach
    // must belong together.
    if (flags & 0x2u) {
        id = 286;
        create = (CreateFunc)s->createFacets;
        detach = (DetachFunc)s->detachFacets;
    } else if (flags & 0x1u) {
        id = 287;
        create = (CreateFunc)s->createGenerators;
        detach = (DetachFunc)s->detachGenerators;
    } else {
        // Asking for neither kind is not an error; the caller gets a reference to nothing and the
        // run state stays as it was.
        return RiPrimitiveReferenceCreate(nullptr);
    }
    RtContents *wanted = contents ? contents : RiContentsGetDefault();
    auto add = [&](RtPropertyId p) {
        // When no union can be made, the contents gathered so far are kept and the expansion goes
        // on without that property.
        if (RtContents *u = RiContentsUnion(wanted, 1, &p)) wanted = u;
    };
    if (flags & 0x8u) add(RI_VERT_NORMAL);
    if (flags & 0x80u) add(RI_VERT_PARAMCOORDS);
    if (flags & 0x100u) {
        add(RI_VERT_PARAMCHANGE);
        add(RI_VERT_PARAMDERIVS);
    }
    if (flags & 0x20u) add(RI_PROP_PARENT);
    // These entries come from takeFaceterEntries and may be null, so they are tested before any
    // cached result is touched.
    if (!create || !detach) {
        surfRunState(SURF_BAD);
        return nullptr;
    }
    RtPrim *result = cachedResult(prim, id);
    bool isNew = false;
    // A kept expansion is good enough when it holds everything wanted, and extra properties do no
    // harm. One with normals but without parameter coordinates is not reused for a request with
    // flag 0x80.
    if (!(result && RiContentsIsSubset(wanted, result->contents, RI_KINDS_ALL))) {
        // The old result is taken off first, so that the create function finds the property free
        // and cannot replace it. The new one is then detached in turn, which leaves it to the
        // reference instead of the primitive.
        RtPrim *kept = result ? detach(prim) : nullptr;
        RtStatus st = create(prim, wanted);
        result = nullptr;
        if (RI_STATUS_FAILED(st)) surfRunState(st);
        else {
            result = detach(prim);
            isNew = true;
        }
        // The old expansion goes back whether or not the build succeeded, so a richer request
        // never costs the primitive what it had. If there was none before, none is left behind.
        if (kept) surfSetPtr(prim, id, kept);
    }
    // The last argument tells a freshly built result, which the primitive does not hold, from a
    // cached one that it still does. result may be null here after a failed build.
    RiPrimitiveExpandUpdate(prim, result, isNew ? 1 : 0);
    return RiPrimitiveReferenceCreate(result);
}

// ---- Callbacks ----
RtFunc publicFunction(RtControlId id) {
    // The ids run without a gap from 0xE0401 to 0xE042E, and callBack tests exactly that range
    // before calling here, so a new entry at the end needs both places changed. Each address is
    // cast to the generic type, and whoever fetches it must cast it back to the true signature.
    switch (id) {
    case 0xE0401u: return (RtFunc)RiSurfaceReadObject;
    case 0xE0402u: return (RtFunc)RiSurfaceWriteObject;
    case 0xE0403u: return (RtFunc)RiSurfaceSetCallBackJournalFile;
    case 0xE0404u: return (RtFunc)RiSurfaceCalculateNormal;
    case 0xE0405u: return (RtFunc)RiPrimitiveGetSurface;
    case 0xE0406u: return (RtFunc)RiPrimitiveUpdateSurface;
    case 0xE0407u: return (RtFunc)RiPrimitiveSurfaceDerivs2;
    case 0xE0408u: return (RtFunc)RiPrimitiveSurfaceDerivs1;
    case 0xE0409u: return (RtFunc)RiPrimitiveSurfaceNormal;
    case 0xE040Au: return (RtFunc)RiPrimitiveSurfacePoint;
    case 0xE040Bu: return (RtFunc)RiFaceEdgeSetTopologyData;
    case 0xE040Cu: return (RtFunc)RiFaceLoopSetTopologyData;
    case 0xE040Du: return (RtFunc)RiPrimitiveSetTopologyData;
    case 0xE040Eu: return (RtFunc)RiPrimitiveReferenceFaceEdgeOrder;
    case 0xE040Fu: return (RtFunc)RiFaceLoopConcatenate;
    case 0xE0410u: return (RtFunc)RiConnectSurfacesDebug;
    case 0xE0411u: return (RtFunc)RiPrimitiveReferenceDisconnectSurfaces;
    case 0xE0412u: return (RtFunc)RiPrimitiveReferenceConnectSurfaces;
    case 0xE0413u: return (RtFunc)RiPrimitiveConsistentSurfaces;
    case 0xE0414u: return (RtFunc)RiFaceLoopDestroySurfProperty;
    case 0xE0415u: return (RtFunc)RiFaceLoopSurfDebug;
    case 0xE0416u: return (RtFunc)RiFaceLoopGetSurfProperty;
    case 0xE0417u: return (RtFunc)RiFaceLoopSetSurfProperty;
    case 0xE0418u: return (RtFunc)RiFaceLoopResetSurfProperty;
    case 0xE0419u: return (RtFunc)RiFaceEdgeDestroySurfProperty;
    case 0xE041Au: return (RtFunc)RiFaceEdgeSurfDebug;
    case 0xE041Bu: return (RtFunc)RiFaceEdgeGetSurfProperty;
    case 0xE041Cu: return (RtFunc)RiFaceEdgeSetSurfProperty;
    case 0xE041Du: return (RtFunc)RiFaceEdgeResetSurfProperty;
    case 0xE041Eu: return (RtFunc)RiFaceEdgeLinkEnds;
    case 0xE041Fu: return (RtFunc)RiFaceEdgeLink;
    case 0xE0420u: return (RtFunc)RiPrimitiveAddFaceLoop;
    case 0xE0421u: return (RtFunc)RiFaceLoopDestroy;
    case 0xE0422u: return (RtFunc)RiFaceLoopAddFaceEdge;
    case 0xE0423u: return (RtFunc)RiFaceEdgeCreate;
    case 0xE0424u: return (RtFunc)RiSurfaceCurveClassSetCallBack;
    case 0xE0425u: return (RtFunc)RiSurfaceCurveClassSetName;
    case 0xE0426u: return (RtFunc)RiSurfaceCurveClassDestroy;
    case 0xE0427u: return (RtFunc)RiSurfaceCurveClassCreate;
    case 0xE0428u: return (RtFunc)RiPrimitiveGetSurfaceFlags;
    case 0xE0429u: return (RtFunc)RiPrimitiveSetSurfaceFlags;
    case 0xE042Au: return (RtFunc)RiPrimitiveCreateSurface;
    case 0xE042Bu: return (RtFunc)RiSurfaceClassSetCallBack;
    case 0xE042Cu: return (RtFunc)RiSurfaceClassSetName;
    case 0xE042Du: return (RtFunc)RiSurfaceClassDestroy;
    case 0xE042Eu: return (RtFunc)RiSurfaceClassCreate;
    default: return nullptr;
    }
}

RtStatus callBack(RtInt32 mode, RtControlId id, RtFunc *function) {
    SurfState *s = g_state;
    if (!s) return RI_NOT_STARTED;
    if (!function) return SURF_REFUSED;
    // A non-zero mode sets and zero fetches. The group flip is the only entry that can be set, and
    // a null function puts the default back.
    if (mode) {
        if (id != 0xE0002u) return SURF_REFUSED;
        s->groupFlip = *function ? *function : (RtFunc)defaultGroupFlip;
        return 0;
    }
    // For an unknown id the caller's pointer is overwritten with null besides the refusal, so no
    // old address survives there.
    RtFunc f = nullptr;
    if (id == 0xE0001u) f = (RtFunc)expandSurface;
    else if (id == 0xE0002u) f = s->groupFlip;
    else if (id == 0xE0400u) f = (RtFunc)RiCurveInitialise;
    else if (id >= 0xE0401u && id <= 0xE042Eu) f = publicFunction(id);
    *function = f;
    return f ? 0 : SURF_REFUSED;
}

// ---- Execute ----
template <class Fn> void eachSurface(RtGenericReference *list, Fn fn) {
    // The list is circular and list points at its last element, so starting from next visits the
    // first one first. With A, B, C and list at C the order is A, B, C; a single element is
    // visited once. Other primitives are skipped, and fn ends the walk by returning false.
    if (!list) return;
    RtGenericReference *r = list;
    do {
        r = r->next;
        auto *p = (RtPrim *)r->datum;
        if (surfIsSurface(p) && !fn(p)) return;
    } while (r != list);
}

// The faceting functions are fetched by callback id at start and again on each update, so
// functions registered later are picked up then.
void takeFaceterEntries(SurfState *s) {
    s->createFacets = RiCallBackGet(0xD0001u);
    s->detachFacets = RiCallBackGet(0xD0002u);
    s->createGenerators = RiCallBackGet(0xD0004u);
    s->detachGenerators = RiCallBackGet(0xD0005u);
}

// moduleExecute has already checked that the state and createFacets are there; this function tests
// neither.
RtStatus facetAll(RtGenericReference *list) {
    SurfState *s = g_state;
    s->threadCreateFacets = s->createFacets;
    // When the threading module is not initialised, a diagnostic is written and nothing is
    // faceted, yet the answer is 0. moduleStart makes the same test and answers 2.
    if (RiModuleIsInitialised(RI_MODULE_MULTIT, 0) != 0) {
        RiDiagnosticBegin(2, 883, SURF_MODULE);
        RiDiagnosticEnd();
        return 0;
    }
    auto create = (CreateFunc)s->threadCreateFacets;
    // Every job is one primitive; the jobs run on this thread in list order.
    eachSurface(list, [&](RtPrim *p) {
        // The status of each create call is not gathered, so one primitive that fails does not
        // stop the others and does not show in the result.
        create(p, RiPrimTypeGetDefaultContents(RI_PRIM_MESH));
        return true;
    });
    return 0;
}

RtStatus moduleExecute(RtNat32 id) {
    SurfState *s = g_state;
    if (!s) return RI_NOT_STARTED;
    if (id < 0xE0001u || id > 0xE0007u) return SURF_BAD;
    RtGenericReference *list = RiPrimitiveListGet();
    // An empty scene succeeds before any callback is looked up, so a lacking faceter is reported
    // only when there are primitives to work on.
    if (!list) return 0;
    RtStatus st = 0;
    switch (id) {
    case 0xE0001u:
        if (!s->createFacets) return SURF_BAD;
        return facetAll(list);
    case 0xE0002u: {
        auto release = (RtStatus(*)(RtPrim *))RiCallBackGet(0xD0003u);
        if (!release) return SURF_BAD;
        eachSurface(list, [&](RtPrim *p) {
            // Statuses are joined bit by bit, so a failure on one primitive stays in the result
            // while the walk goes on to the rest.
            st |= release(p);
            return true;
        });
        return st;
    }
    case 0xE0003u: {
        auto build = (CreateFunc)RiCallBackGet(0xD0004u);
        if (!build) return SURF_BAD;
        eachSurface(list, [&](RtPrim *p) {
            RtStatus one = build(p, nullptr);
            st |= one;
            // Only bit 0x40 in a primitive's status ends the walk; any other status is added to
            // the result and the next surface is built.
            return !(one & 0x40u);
        });
        return st;
    }
    case 0xE0004u: {
        auto destroy = (RtStatus(*)(RtPrim *))RiCallBackGet(0xD0006u);
        if (!destroy) return SURF_BAD;
        eachSurface(list, [&](RtPrim *p) {
            st |= destroy(p);
            return true;
        });
        return st;
    }
    case 0xE0005u: return RiPrimitiveReferenceConnectSurfaces(list);
    case 0xE0006u:
        RiPrimitiveConsistentSurfaces(list, nullptr);
        return 0;
    case 0xE0007u:
        return RiPrimitiveReferenceDisconnectSurfaces(list, list);
    }
    return SURF_BAD;
}

// ---- By-name bindings ----

RtNat32 curveInitialiseStub(const RtData *a, RtNat32 count, RtData *r) {
    // describe has first look at the call; when it takes it, the stub returns before any argument
    // is read.
    if (vmstub::describe(a, count, r, false, 2)) return 0;
    if (!a || count < 2) return vmstub::refuse(r);
    // Both conversions share this flag, and it is tested once after them, so RiCurveInitialise is
    // never called with only one usable argument.
    bool ok = true;
    const vmstub::Translator *t = vmstub::activeTranslator();
    auto *curve = vmstub::argument<RtCurve *>(a[0], t, ok);
    auto *methods = vmstub::argument<RtCurveMethods *>(a[1], t, ok);
    if (!ok) return vmstub::refuse(r);
    RiCurveInitialise(curve, methods);
    // The caller may pass no result slot. When there is one, it is cleared and marked as holding
    // no value, since the bound function yields nothing.
    if (r) {
        *r = RtData{};
        r->type = RI_VM_STUB_NO_VALUE;
    }
    return 0;
}
// The arguments false and 2 repeat those given to describe in the stub, and the two places must be
// changed together.
VMSTUB_SHAPE(curveInitialiseStub, false, 2);


RtStatus bindNames() {
    // Each entry pairs a public name with the stub that unpacks its arguments. RiCurveInitialise
    // is the one entry with a stub written by hand here.
    const vmstub::Binding names[] = {
        {"RiConnectSurfacesDebug", vmstub::Marshal<RiConnectSurfacesDebug>::stub},
        {"RiCurveInitialise", curveInitialiseStub},
        VMSTUB_BIND(RiEntrySurfaces),
        VMSTUB_BIND(RiFaceEdgeCreate),
        VMSTUB_BIND(RiFaceEdgeDestroySurfProperty),
        VMSTUB_BIND(RiFaceEdgeGetSurfProperty),
        VMSTUB_BIND(RiFaceEdgeLink),
        VMSTUB_BIND(RiFaceEdgeLinkEnds),
        VMSTUB_BIND(RiFaceEdgeResetSurfProperty),
        VMSTUB_BIND(RiFaceEdgeSetSurfProperty),
        VMSTUB_BIND(RiFaceEdgeSetTopologyData),
        VMSTUB_BIND(RiFaceEdgeSurfDebug),
        VMSTUB_BIND(RiFaceLoopAddFaceEdge),
        VMSTUB_BIND(RiFaceLoopConcatenate),
        VMSTUB_BIND(RiFaceLoopDestroy),
        VMSTUB_BIND(RiFaceLoopDestroySurfProperty),
        VMSTUB_BIND(RiFaceLoopGetSurfProperty),
        VMSTUB_BIND(RiFaceLoopResetSurfProperty),
        VMSTUB_BIND(RiFaceLoopSetSurfProperty),
        VMSTUB_BIND(RiFaceLoopSetTopologyData),
        VMSTUB_BIND(RiFaceLoopSurfDebug),
        VMSTUB_BIND(RiPrimitiveAddFaceLoop),
        {"RiPrimitiveConnectSurfaces",
         vmstub::Marshal<RiPrimitiveConnectSurfaces>::stub},
        {"RiPrimitiveConsistentSurfaces",
         vmstub::Marshal<RiPrimitiveConsistentSurfaces>::stub},
        VMSTUB_BIND(RiPrimitiveCreateSurface),
        VMSTUB_BIND(RiPrimitiveGetSurface),
        VMSTUB_BIND(RiPrimitiveGetSurfaceFlags),
        {"RiPrimitiveReferenceConnectSurfaces",
         vmstub::Marshal<RiPrimitiveReferenceConnectSurfaces>::stub},
        {"RiPrimitiveReferenceDisconnectSurfaces",
         vmstub::Marshal<RiPrimitiveReferenceDisconnectSurfaces>::stub},
        {"RiPrimitiveReferenceFaceEdgeOrder",
         vmstub::Marshal<RiPrimitiveReferenceFaceEdgeOrder>::stub},
        VMSTUB_BIND(RiPrimitiveSetSurfaceFlags),
        VMSTUB_BIND(RiPrimitiveSetTopologyData),
        VMSTUB_BIND(RiPrimitiveSurfaceDerivs1),
        VMSTUB_BIND(RiPrimitiveSurfaceDerivs2),
        VMSTUB_BIND(RiPrimitiveSurfaceNormal),
        VMSTUB_BIND(RiPrimitiveSurfacePoint),
        VMSTUB_BIND(RiPrimitiveUpdateSurface),
        VMSTUB_BIND(RiSurfaceCalculateNormal),
        VMSTUB_BIND(RiSurfaceClassCreate),
        VMSTUB_BIND(RiSurfaceClassDestroy),
        VMSTUB_BIND(RiSurfaceClassSetCallBack),
        VMSTUB_BIND(RiSurfaceClassSetName),
        VMSTUB_BIND(RiSurfaceCurveClassCreate),
        VMSTUB_BIND(RiSurfaceCurveClassDestroy),
        VMSTUB_BIND(RiSurfaceCurveClassSetCallBack),
        VMSTUB_BIND(RiSurfaceCurveClassSetName),
        VMSTUB_BIND(RiSurfaceReadObject),
        VMSTUB_BIND(RiSurfaceSetCallBackJournalFile),
        VMSTUB_BIND(RiSurfaceWriteObject),
    };
    // The count is worked out from the array, so a new binding needs only its own entry.
    return vmstub::registerNames(names, sizeof names / sizeof names[0]);
}

// ---- Start, update, purge, terminate ----
void takeRunState(SurfState *s) {
    RtData word{};
    // The pointer is cleared before the query, so a failed or wrongly typed answer leaves null
    // rather than an old address. surfRunState tests for null, and moduleUpdate answers 2.
    s->runState = nullptr;
    if (RiControlGet(RI_CONTROL_EXECUTE_STATUS, &word) == 0 && word.type == RI_TYPE_GENERICPTR)
        s->runState = (RtNat32 *)word.u.ptr;
}

// This also runs as the last step of moduleStart. Faceter entries and the run state are fetched
// before the null check, while persistence and the name bindings are reached only with a run state
// word at hand.
RtStatus moduleUpdate() {
    SurfState *s = g_state;
    if (!s) return 0;
    takeRunState(s);
    takeFaceterEntries(s);
    if (!s->runState) return 2;
    RtStatus st = surfPersistenceUpdate(s);
    st |= bindNames();
    return st;
}

// Declared ahead because moduleStart uses it to undo a start that failed part way.
RtStatus moduleTerminate();

RtStatus moduleStart() {
    if (g_state) return SURF_REFUSED;
    // This test comes before any allocation, so nothing has to be undone when it fails.
    if (RiModuleIsInitialised(RI_MODULE_MULTIT, 0) != 0) {
        RiDiagnosticBegin(2, 883, SURF_MODULE);
        RiDiagnosticEnd();
        return 2;
    }
    auto *s = (SurfState *)RiAllocate(sizeof(SurfState));
    if (!s) return RI_ERR_NO_MEMORY;
    // The steps below and their terminate functions take a null pointer to mean not started, so
    // the whole record must be zero before the first of them runs.
    std::memset((void *)s, 0, sizeof *s);
    // Entries 0 and 2 are the lower ends and 1 and 3 the upper ones, which makes the default range
    // practically unbounded in both directions.
    s->defaultBounds[0] = s->defaultBounds[2] = -1e20;
    s->defaultBounds[1] = s->defaultBounds[3] = 1e20;
    s->tolerance = 0.01;
    // These two are the square of 0.01 and half of it, the same values controlSet would work out
    // for that tolerance.
    s->toleranceSquared = 0.0001;
    s->halfToleranceSquared = 0.00005;
    s->connectFlags = 4;
    s->orientByLinks = RI_TRUE;
    s->minEdgeLength = 0.0001;
    s->groupFlip = (RtFunc)defaultGroupFlip;
    // The state is published before the steps run, because moduleUpdate and moduleTerminate both
    // work on g_state and would return at once if it were still null.
    g_state = s;
    // Each step runs only while none before it has failed. Statuses are joined, so a milder code
    // from an early step is carried along without stopping the chain.
    RtStatus st = surfPersistenceStart(s);
    if (!RI_STATUS_FAILED(st)) st |= surfEvaluatorsStart(s);
    if (!RI_STATUS_FAILED(st)) st |= surfPropertiesDeclare();
    if (!RI_STATUS_FAILED(st)) st |= surfSegPropertiesDeclare();
    if (!RI_STATUS_FAILED(st)) st |= surfCurvesStart(s);
    if (!RI_STATUS_FAILED(st)) st |= surfTopologyStart(s);
    if (!RI_STATUS_FAILED(st)) {
        if (s->faceterTaken) st |= SURF_BAD;
        else {
            takeFaceterEntries(s);
            takeRunState(s);
            s->faceterTaken = true;
        }
    }
    if (!RI_STATUS_FAILED(st)) {
        s->buildBoundary = RI_FALSE;
        st |= surfSegmentsStart(s);
    }
    if (!RI_STATUS_FAILED(st)) st |= surfDiscStart(s);
    if (!RI_STATUS_FAILED(st)) st |= moduleUpdate();
    if (RI_STATUS_FAILED(st)) {
        // The rollback frees the state and clears g_state, so a later start begins from nothing.
        // st is a local and survives it.
        moduleTerminate();
        return st;
    }
    // Codes that did not count as failures are dropped here, and the caller sees plain success.
    return 0;
}

// The parts are purged in turn until one fails; the remaining ones are then left as they are. A
// module that is not running answers 0.
RtStatus modulePurge() {
    SurfState *s = g_state;
    if (!s) return 0;
    RtStatus st = surfCurvesPurge(s);
    if (!RI_STATUS_FAILED(st)) st |= surfTopologyPurge(s);
    if (!RI_STATUS_FAILED(st)) st |= surfSegmentsPurge(s);
    if (!RI_STATUS_FAILED(st)) st |= surfDiscPurge(s);
    return st;
}

RtStatus moduleTerminate() {
    SurfState *s = g_state;
    if (!s) return 0;
    // The results of the terminate calls are ignored on purpose of completeness: each part gets
    // its turn even if an earlier one was never started, which is the normal case during a
    // rollback.
    surfSegmentsTerminate(s);
    surfEvaluatorsTerminate(s);
    surfPersistenceTerminate(s);
    surfReadCurvesRelease(nullptr);
    surfCurvesTerminate(s);
    surfTopologyTerminate(s);
    s->createFacets = s->detachFacets = s->createGenerators = s->detachGenerators = nullptr;
    s->faceterTaken = false;
    surfDiscTerminate(s);
    surfPropertiesForget();
    // g_state stays set until all parts are down, since code reached from them may ask surfState
    // for the free lists. It is cleared before the block is freed, so surfState never returns a
    // released state.
    g_state = nullptr;
    RiDeallocate(s);
    return 0;
}

// This is the table RiEntrySurfaces hands to RiModuleAnswerQuery. The null entries at the end are
// operations this module does not offer.
const RtModuleDescription surfModule = {
    .id = SURF_MODULE,
    .name = "risurf",
    .buildTag = "risurf 7.4.19",
    .buildTime = 0x4017D7E1u,
    .controlSet = controlSet,
    .controlGet = controlGet,
    .start = moduleStart,
    .purge = modulePurge,
    .execute = moduleExecute,
    .terminate = moduleTerminate,
    .update = moduleUpdate,
    .callBack = callBack,
    .progressSet = nullptr,
    .progressGet = nullptr,
    .processText = nullptr,
    .preTerminate = nullptr,
};

} // namespace

SurfState *surfState() { return g_state; }

// The status is written to the shared word when there is one, replacing what was there, and is
// returned unchanged so that a caller can report and return in one statement.
RtStatus surfRunState(RtStatus st) {
    if (g_state && g_state->runState) *g_state->runState = st;
    return st;
}

extern "C" RtStatus RiEntrySurfaces(RtNat32 query, RtData *answer) {
    // Query 13 is answered here with a fixed number; all others are answered from the module
    // description. With a null answer, query 13 takes that general path too. The function itself
    // returns 0 either way.
    if (query == 13 && answer) {
        *answer = RtData{};
        answer->type = RI_TYPE_NAT32;
        answer->u.n32 = 0x07041319u;
        return 0;
    }
    RiModuleAnswerQuery(&surfModule, query, answer);
    return 0;
}
