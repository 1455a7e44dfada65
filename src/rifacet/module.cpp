// module.cpp - the faceter's module frame (module 13, "rifacet"): the query
// function, the start, purge and terminate handlers that run the parts' own
// handlers in their fixed order, the callback table, and the public
// operations that create, detach, release and destroy a surface's facets.
#include <algorithm>
#include <cstring>
#include <vector>

#include "quarn/ridriver.h"
#include "quarn/risystem.h"
#include "quarn/rixform.h"
#include "rifacet/facetdrv.h"
#include "rifacet/facetint.h"
#include "rifacet/quadtree.h"
#include "risystem/modentry.h"
#include "quarn/rifacet.h"
#include "rifacet/merge.h"

extern "C" {
RtStatus RiFacetControlSet(RtControlId id, const RtData *value);
RtStatus RiFacetControlGet(RtControlId id, RtData *value);
// The free list of the trim coverage records (trimcover.cpp).
RtStatus RiFacetTrimCoverStart(void);
RtStatus RiFacetTrimCoverPurge(void);
RtStatus RiFacetTrimCoverStop(void);
}

namespace {

using Step = RtStatus (*)();

RtStatus memoryStart() { return RiFacetMemoryStart(&RiFacetState()->memory); }
RtStatus memoryPurge() { return RiFacetMemoryPurge(&RiFacetState()->memory); }

// The parts in start order; terminate runs their stops in the same order and
// then stops the memory layer and destroys the state.
const Step STARTS[] = {RiFacetRefinementStart, RiFacetControlsStart, RiFacetPropertiesStart, RiFacetViewStart,
                       RiFacetSurfaceVertexStart, RiFacetEdgeStart, RiFacetOutputStart, RiFacetTreeStart,
                       RiFacetTrimCoverStart, RiFacetEmitStart, RiFacetDriverStart, RiGeneratorCurveStart, RiGeneratorOutputStart};
const Step PURGES[] = {RiFacetRefinementPurge, RiFacetViewPurge, RiFacetSurfaceVertexPurge, RiFacetEdgePurge,
                       RiFacetOutputPurge, RiFacetTreePurge, RiFacetTrimCoverPurge, RiFacetDriverPurge, RiGeneratorCurvePurge, RiGeneratorOutputPurge, memoryPurge};
const Step STOPS[] = {RiFacetRefinementStop, RiFacetControlsStop, RiFacetViewStop, RiFacetSurfaceVertexStop,
                      RiFacetEdgeStop, RiFacetOutputStop, RiFacetTreeStop, RiFacetTrimCoverStop, RiFacetEmitStop, RiFacetDriverStop, RiGeneratorCurveStop, RiGeneratorOutputStop};

bool failed(RtStatus st) { return (st & 0x2u) != 0; }

RtStatus moduleStart() {
    RtStatus st = RiFacetStateCreate();
    if (failed(st)) return st;
    st = memoryStart();
    if (failed(st)) return st;
    for (Step s : STARTS) {
        st = s();
        if (failed(st)) return st;
    }
    return 0;
}

RtStatus modulePurge() {
    if (!RiFacetState()) return RI_FACET_REFUSED;
    for (Step s : PURGES) {
        RtStatus st = s();
        if (failed(st)) return st;
    }
    return 0;
}

RtStatus moduleTerminate() {
    RtFacetState *state = RiFacetState();
    if (!state) return RI_FACET_REFUSED;
    RtStatus result = 0;
    // Parts that never started answer "not started"; the rest still stop.
    auto add = [&result](RtStatus st) {
        if (st != RI_FACET_REFUSED) result |= st;
    };
    for (Step s : STOPS) add(s());
    add(RiFacetMemoryStop(&state->memory));
    result |= RiFacetStateDestroy();
    return result;
}

extern "C" RtStatus RiFacetBindNames(void);
// Brings the refinement's archive and object-stream types in line with the
// persistence modules that run now, then binds the faceter's names.
RtStatus moduleUpdate() {
    if (!RiFacetState()) return 0;
    const RtStatus st = RiFacetRefinementIoUpdate();
    return st | RiFacetBindNames();
}

RtStatus nothing() { return 0; }

RtFunc callbackFunction(RtControlId id) {
    switch (id) {
    case 0xD0001u: return reinterpret_cast<RtFunc>(RiPrimitiveCreateFacets);
    case 0xD0002u: return reinterpret_cast<RtFunc>(RiPrimitiveDetachFacets);
    case 0xD0003u: return reinterpret_cast<RtFunc>(RiPrimitiveReleaseFacets);
    case 0xD0004u: return reinterpret_cast<RtFunc>(RiPrimitiveCreateGenerators);
    case 0xD0005u: return reinterpret_cast<RtFunc>(RiPrimitiveDetachGenerators);
    case 0xD0006u: return reinterpret_cast<RtFunc>(RiPrimitiveDestroyGenerators);
    case 0xD0007u:
    case 0xD0008u:
    case 0xD0009u:
    case 0xD0402u: return reinterpret_cast<RtFunc>(nothing);
    case 0xD000Au: return reinterpret_cast<RtFunc>(RiFacetRefinementCreate);
    case 0xD000Bu: return reinterpret_cast<RtFunc>(RiFacetRefinementDestroy);
    case 0xD000Cu: return reinterpret_cast<RtFunc>(RiPrimitiveSetFacetRefinement);
    case 0xD000Du: return reinterpret_cast<RtFunc>(RiPrimitiveGetFacetRefinement);
    case 0xD000Eu: return reinterpret_cast<RtFunc>(RiFacetRefinementSetCriterion);
    case 0xD000Fu: return reinterpret_cast<RtFunc>(RiFacetRefinementGetCriterion);
    case 0xD0403u: return reinterpret_cast<RtFunc>(RiPrimitiveMergeFacets);
    case 0xD0406u: return reinterpret_cast<RtFunc>(RiFacetRefinementDebug);
    case 0xD0408u: return reinterpret_cast<RtFunc>(RiFacetRefinementCopy);
    case 0xD040Au: return reinterpret_cast<RtFunc>(RiPrimitiveRefPolygonCount);
    default: return nullptr;
    }
}

// Answers the faceter's operations by id; setting any of them is refused.
RtStatus moduleCallBack(RtInt32 mode, RtControlId id, RtFunc *function) {
    if (mode || !function) return RI_FACET_REFUSED;
    RtFunc f = callbackFunction(id);
    if (!f) return RI_FACET_REFUSED;
    *function = f;
    return 0;
}

const RtModuleDescription faceterModule = {
    .id = RI_MODULE_FACETER,
    .name = "rifacet",
    .buildTag = "rifacet 7.4.19",
    .buildTime = 0x4017D7CCu,
    .controlSet = RiFacetControlSet,
    .controlGet = RiFacetControlGet,
    .start = moduleStart,
    .purge = modulePurge,
    .execute = nullptr,
    .terminate = moduleTerminate,
    .update = moduleUpdate,
    .callBack = moduleCallBack,
    .progressSet = nullptr,
    .progressGet = nullptr,
    .processText = nullptr,
    .preTerminate = nullptr,
};

} // namespace

extern "C" RtStatus RiEntryFaceter(RtNat32 query, RtData *answer) {
    return RiModuleAnswerQuery(&faceterModule, query, answer);
}

// ---- Faceting on demand ---------------------------------------------------------

namespace {

constexpr RtNat32 OUTCOME_FAILED = 0x80000000u;
// Criteria that depend on the view: flatness, sil_tol, min_pixel_area.
constexpr RtNat32 VIEW_CRITERIA = RI_FACET_FLATNESS | RI_FACET_SIL_TOL | RI_FACET_MIN_PIXEL_AREA;

} // namespace

namespace facetsurf {

bool isSurface(RtPrim *p) { return p && (p->flags & RI_PRIM_TYPE_MASK) == RI_PRIM_SURFACE; }

RtSfFace *faceRecordOf(RtPrim *p) { return static_cast<RtSfFace *>(RiFacetPropertyPointer(p, RI_SURF_PROP_FACE_LOOP)); }

// Every surface across a model edge from this one has its discontinuity
// grid built before this one's face edges are sampled. Building a grid cuts
// the face edges that cross its lines, and their partners with them: a cut
// that reached a face edge already sampled would leave its polyline (and
// the facets over it) spanning the whole edge while its pieces stand for
// parts of it, and the faces could no longer be welded along it. Surfaces
// faceted earlier had their neighbours' grids built the same way, so a
// later grid never cuts their edges.
void updateNeighbours(RtSfFace *record) {
    std::vector<RtPrim *> neighbours;
    for (RtFaceLoop *loop = record ? record->loops : nullptr; loop; loop = loop->next) {
        RtFaceEdge *first = RiFaceLoopFirstFaceEdge(loop);
        int guard = 0;
        for (RtFaceEdge *e = first; e && guard < (1 << 20); ++guard) {
            int ring = 0;
            for (RtFaceEdge *r = e->link && e->link->edge ? e->link->next : nullptr; r && r != e && ring < (1 << 20);
                 r = r->link ? r->link->next : nullptr, ++ring) {
                RtPrim *p = RiSfEntityGetPrimitive(r);
                if (p && p != record->primitive &&
                    std::find(neighbours.begin(), neighbours.end(), p) == neighbours.end())
                    neighbours.push_back(p);
            }
            e = RiFaceEdgeNext(e);
            if (e == first) break;
        }
    }
    // A neighbour that cannot be brought up to date says so when it is
    // faceted itself.
    for (RtPrim *p : neighbours)
        if (isSurface(p)) RiPrimitiveUpdateSurface(p);
}

// The interrupt poll of a faceting call: the current driver is asked until
// it once answers interrupted; the answer stays latched for the bracket.
RtInt32 pollInterrupt() {
    RtFacetState *s = RiFacetState();
    if (!s) return 0;
    RtInt32 &latch = s->memory.interrupted;
    if (latch == 0) latch = (RiDriverCheckInterrupt(nullptr) & 0x40u) ? 1 : 0;
    return latch;
}

void readDoubles(RtPrim *p, RtPropertyId id, RtDouble *out, int count) {
    RtData d{};
    if (RiPrimitiveGetProperty(p, id, &d) == 0 && d.u.ptr) std::memcpy(out, d.u.ptr, count * sizeof(RtDouble));
}

RtNat32 readNat(RtPrim *p, RtPropertyId id) {
    RtData d{};
    RtNat32 v = 0;
    if (RiPrimitiveGetProperty(p, id, &d) == 0 && d.u.ptr) std::memcpy(&v, d.u.ptr, sizeof v);
    return v;
}

// The visibility class of the primitive's box, in world space when it has a
// transform: 2 wholly outside the view. The box is the primitive's "bounds"
// when they were given, else the surface's own box ("surf_bound", which the
// surface providers keep); bounds never given (absent, or the zero box the
// property starts as) would place the surface at the origin. A primitive
// with neither box is not judged by one.
RtNat32 classifyBounds(RtPrim *p, RtFacetViewContext *view, RtTransform *transform) {
    RtDouble b[6] = {0, 0, 0, 0, 0, 0};
    const bool given = RiContentsFindOffset(p->contents, RI_PROP_BOUNDS) >= 0 && RiPrimitiveGetBounds(p, b) == 0 &&
                       (b[0] != 0 || b[1] != 0 || b[2] != 0 || b[3] != 0 || b[4] != 0 || b[5] != 0);
    if (!given) {
        if (RiContentsFindOffset(p->contents, RI_SURF_PROP_BOUND) < 0) return RI_FACET_BOX_INSIDE;
        readDoubles(p, RI_SURF_PROP_BOUND, b, 6);
    }
    if (b[0] > b[1] || b[2] > b[3] || b[4] > b[5]) return RI_FACET_BOX_INSIDE; // an empty box: unknown
    if (transform) {
        RtBounds source, target;
        for (int i = 0; i < 6; ++i) source[i] = static_cast<RtFloat>(b[i]);
        if (RiTransformBounds(target, source, transform) == 0)
            for (int i = 0; i < 6; ++i) b[i] = target[i];
    }
    return RiFacetViewClassifyBox(view, b);
}

// The opening of a faceting call on one surface: the memory bracket, the
// surface brought up to date, its transform, view context and criteria.
// *open is false when the call ends here with the status answered.
RtStatus beginSurfaceCall(RtPrim *primitive, const char *name, RtTransform **transform, RtFacetViewContext *view,
                          RtFacetCriteria *criteria, bool *open) {
    *open = false;
    RtFacetMemory *m = &RiFacetState()->memory;
    RtStatus result = RiFacetMemoryBegin(m, primitive, name);
    if (result & 0x2u) return result;
    const RtStatus update = RiPrimitiveUpdateSurface(primitive);
    if (update != 0) {
        result |= update | RiFacetReportStatus(RI_FACET_OUTCOME_UPDATE, primitive);
        return result | RiFacetMemoryEnd(m);
    }
    *transform = static_cast<RtTransform *>(RiFacetPropertyPointer(primitive, RI_PROP_TRANSFORM));
    if (*transform) RiTransformUpdate(*transform);
    RiFacetViewContextUpdate(view, *transform, nullptr);
    RiFacetRefinementPrepare(RiPrimitiveGetFacetRefinement(primitive), criteria);
    *open = true;
    return result;
}

} // namespace facetsurf

using namespace facetsurf;

extern "C" {

RtStatus RiPrimitiveCreateFacets(RtPrim *primitive, RtContents *contents) {
    RtFacetState *s = RiFacetState();
    if (!s) return RI_FACET_REFUSED;
    RtFacetMemory *m = &s->memory;
    RtTransform *transform = nullptr;
    RtFacetViewContext view{};
    RtFacetCriteria criteria{};
    bool open = false;
    RtStatus result = beginSurfaceCall(primitive, "RiPrimitiveCreateFacets", &transform, &view, &criteria, &open);
    if (!open) return result;

    RtNat32 viewClass = RI_FACET_BOX_INSIDE;
    if (criteria.r.flags & VIEW_CRITERIA) {
        viewClass = classifyBounds(primitive, &view, transform);
        if (viewClass == RI_FACET_BOX_OUTSIDE) {
            criteria.r.flags &= ~VIEW_CRITERIA;
            if (!(criteria.r.flags & RI_FACET_VIEW_INDEPENDENT)) {
                result |= RiPrimitiveDestroyFacets(primitive);
                result |= RiFacetReportStatus(RI_FACET_OUTCOME_OUTSIDE, primitive);
                return result | RiFacetMemoryEnd(m);
            }
        } else {
            RiFacetViewSetDepthScale(&view);
        }
    }

    RtSfFace *record = faceRecordOf(primitive);
    RtDouble surfRect[4] = {0, 0, 0, 0}, rect[4];
    readDoubles(primitive, RI_SURF_PROP_UV_BOUND, surfRect, 4);
    std::memcpy(rect, surfRect, sizeof rect);
    if (RiFacetPropertyStored(primitive, RI_FACET_PROP_UV_BOUND)) readDoubles(primitive, RI_FACET_PROP_UV_BOUND, rect, 4);
    const RtNat32 uCount = readNat(primitive, RI_SURF_PROP_NUM_U_DISC);
    const RtNat32 vCount = readNat(primitive, RI_SURF_PROP_NUM_V_DISC);
    auto *uDisc = uCount ? static_cast<const RtDouble *>(RiFacetPropertyPointer(primitive, RI_SURF_PROP_U_DISC)) : nullptr;
    auto *vDisc = vCount ? static_cast<const RtDouble *>(RiFacetPropertyPointer(primitive, RI_SURF_PROP_V_DISC)) : nullptr;

    if (m->runState && (*m->runState & RI_RUN_STATE_MEMORY)) return result | RiFacetMemoryEnd(m);
    if (pollInterrupt()) {
        RiFacetMemoryEnd(m);
        return RiFacetReportStatus(RI_FACET_OUTCOME_INTERRUPTED, primitive);
    }
    result |= RiPrimitiveDestroyFacets(primitive);
    if (!(result & 0x2u)) {
        if (!contents) contents = RiContentsGetDefault();
        const RtNat32 facetMode = RiPrimitiveGetSurfaceFlags(primitive, 0x7000u);
        const RtNat32 shareFlags = (RiPrimitiveGetSurfaceFlags(primitive, 0x3F0000u) | s->controls.shareFlags) & 0x3F0000u;
        RtPrim *facets = nullptr;
        updateNeighbours(record);
        const RtNat32 outcome = RiFacetSurface(record, primitive, contents, &view, transform, &criteria, surfRect, rect,
                                               uCount, uDisc, vCount, vDisc, facetMode, shareFlags, viewClass,
                                               pollInterrupt, &facets);
        if (!(outcome & OUTCOME_FAILED)) {
            // Facets the surface could not take are nobody's: they go.
            const RtStatus kept = RiFacetPropertySetPointer(primitive, RI_FACET_PROP_FACETS, facets);
            if (RI_STATUS_FAILED(kept) && facets) RiFacetSurfaceDestroy(record, facets);
            result |= kept;
        } else {
            if (facets) result |= RiFacetSurfaceDestroy(record, facets);
            // The report turns only the outcomes in its mask into statuses
            // (under the default mask none but out of memory and
            // interrupted): a failed run that made no facets still fails
            // the call rather than answering success.
            const RtStatus reported = RiFacetReportStatus(outcome, primitive);
            result |= (reported & 0x2u) ? reported : (reported | RI_FACET_REFUSED);
        }
    }
    return result | RiFacetMemoryEnd(m);
}

RtPrim *RiPrimitiveDetachFacets(RtPrim *primitive) {
    if (!isSurface(primitive)) return nullptr;
    auto *facets = static_cast<RtPrim *>(RiFacetPropertyPointer(primitive, RI_FACET_PROP_FACETS));
    if (!facets) return nullptr;
    RiFacetSurfaceRelease(faceRecordOf(primitive), facets);
    RiFacetPropertySetPointer(primitive, RI_FACET_PROP_FACETS, nullptr);
    return facets;
}

RtStatus RiPrimitiveDestroyFacets(RtPrim *primitive) {
    if (!isSurface(primitive)) return RI_FACET_REFUSED;
    RtData d{};
    const RtStatus st = RiPrimitiveGetProperty(primitive, RI_FACET_PROP_FACETS, &d);
    RtPrim *facets = nullptr;
    if (st == 0 && d.u.ptr) std::memcpy(&facets, d.u.ptr, sizeof facets);
    if (!facets) return st;
    const RtStatus destroyed = RiFacetSurfaceDestroy(faceRecordOf(primitive), facets);
    return destroyed | RiFacetPropertySetPointer(primitive, RI_FACET_PROP_FACETS, nullptr);
}

RtStatus RiPrimitiveReleaseFacets(RtPrim *primitive) {
    RtSfFace *record = faceRecordOf(primitive);
    if (!record) return 0;
    RtFacetState *s = RiFacetState();
    const RtBoolean keep = s ? s->controls.keepEdges : 0;
    if (s) s->controls.keepEdges = 0;
    auto *facets = static_cast<RtPrim *>(RiFacetPropertyPointer(primitive, RI_FACET_PROP_FACETS));
    RtStatus st = facets ? RiFacetSurfaceDestroy(record, facets) : RiFacetSurfaceRelease(record, nullptr);
    if (s) s->controls.keepEdges = keep;
    if (facets) st |= RiFacetPropertySetPointer(primitive, RI_FACET_PROP_FACETS, nullptr);
    return st;
}

RtNat32 RiPrimitiveRefPolygonCount(RtGeomReference *list) {
    RtGeomReference *expanded = RiPrimitiveReferenceExpand(list, 6u);
    if (!expanded) return 0;
    RtNat32 total = 0;
    RtGeomReference *node = expanded;
    do {
        node = node->next;
        auto *p = static_cast<RtPrim *>(node->entity);
        const RtNat32 type = p ? (p->flags & RI_PRIM_TYPE_MASK) : 0;
        if (type != RI_PRIM_POLYGON && type != RI_PRIM_MESH) continue;
        const RtInt32 next = RiContentsFindOffset(p->contents, RI_POLY_NEXT);
        if (next < 0) {
            ++total;
            continue;
        }
        void *first = RiFacetPropertyPointer(p, RI_PROP_POLYS);
        void *poly = first;
        while (poly) {
            ++total;
            void *following = nullptr;
            std::memcpy(&following, static_cast<char *>(poly) + next, sizeof following);
            if (following == first) break;
            poly = following;
        }
    } while (node != expanded);
    RiPrimitiveReferenceContract(expanded);
    return total;
}

} // extern "C"
