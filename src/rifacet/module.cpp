// module.cpp - the faceter's module frame (module 13, "rifacet"): the query
// function and the start, purge and terminate handlers that run the parts'
// own handlers in their fixed order. Controls, callbacks and name bindings
// come with the faceting operations themselves.
#include "quarn/risystem.h"
#include "rifacet/facetint.h"
#include "rifacet/quadtree.h"
#include "risystem/modentry.h"

namespace {

using Step = RtStatus (*)();

RtStatus memoryStart() { return RiFacetMemoryStart(&RiFacetState()->memory); }
RtStatus memoryPurge() { return RiFacetMemoryPurge(&RiFacetState()->memory); }

// The parts in start order; terminate runs their stops in the same order and
// then stops the memory layer and destroys the state.
const Step STARTS[] = {RiFacetRefinementStart, RiFacetControlsStart, RiFacetViewStart, RiFacetSurfaceVertexStart,
                       RiFacetEdgeStart, RiFacetOutputStart, RiFacetTreeStart};
const Step PURGES[] = {RiFacetRefinementPurge, RiFacetViewPurge, RiFacetSurfaceVertexPurge, RiFacetEdgePurge,
                       RiFacetOutputPurge, RiFacetTreePurge, memoryPurge};
const Step STOPS[] = {RiFacetRefinementStop, RiFacetControlsStop, RiFacetViewStop, RiFacetSurfaceVertexStop,
                      RiFacetEdgeStop, RiFacetOutputStop, RiFacetTreeStop};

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

const RtModuleDescription faceterModule = {
    .id = RI_MODULE_FACETER,
    .name = "rifacet",
    .buildTag = "rifacet 7.4.19",
    .buildTime = 0x4017D7CCu,
    .controlSet = nullptr,
    .controlGet = nullptr,
    .start = moduleStart,
    .purge = modulePurge,
    .execute = nullptr,
    .terminate = moduleTerminate,
    .update = moduleUpdate,
    .callBack = nullptr,
    .progressSet = nullptr,
    .progressGet = nullptr,
    .processText = nullptr,
    .preTerminate = nullptr,
};

} // namespace

extern "C" RtStatus RiEntryFaceter(RtNat32 query, RtData *answer) {
    return RiModuleAnswerQuery(&faceterModule, query, answer);
}
