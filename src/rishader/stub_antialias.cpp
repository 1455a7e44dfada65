// stub_antialias.cpp - placeholder of the part until its sources land: the
// part's steps do nothing and it publishes no functions or names.
#include "rishader/shadint.h"

// Answers the anti-aliasing calls with neutral results: the part's steps succeed without touching
// the state, and both control calls return SH_NOT_MINE. Contexts are the one real object,
// allocated by the create call and released by the destroy call. The state and context getters
// return null, while the area and coordinate queries report zero entries together with a non-zero
// status.
RtStatus shAntiAliasStart(RtShadingState *) { return 0; }
RtStatus shAntiAliasUpdate(RtShadingState *) { return 0; }
RtStatus shAntiAliasTerminate(RtShadingState *) { return 0; }
RtStatus shAntiAliasCopy(RtShadingState *, const RtShadingState *) { return 0; }
RtStatus shAntiAliasFree(RtShadingState *) { return 0; }
RtStatus shAntiAliasControlSet(RtShadingState *, RtControlId, const RtData *) { return SH_NOT_MINE; }
RtStatus shAntiAliasControlGet(RtShadingState *, RtControlId, RtData *) { return SH_NOT_MINE; }
const ShFunction shAntiAliasFunctions[] = {{0, nullptr}};
const vmstub::Binding shAntiAliasNames[] = {{nullptr, nullptr}};

// Minimal contexts and an absent state until the anti-aliasing part lands.
#include <cstring>
RtAAContext *RiAAContextCreate(void) {
    auto *c = static_cast<RtAAContext *>(RiAllocate(sizeof(RtAAContext)));
    if (!c) return nullptr;
    std::memset((void *)c, 0, sizeof *c);
    c->enabled = 1;
    c->softness = c->currentSoftness = 1.0;
    c->methodDataKind = RI_AA_DATA_NONE;
    return c;
}
RtStatus RiAAContextDestroy(RtAAContext *c) {
    if (!c) return 0;
    // The method runs while the context is still allocated, and its status is kept across the
    // release as the result. It must not free the context itself, because the next line does.
    const RtStatus st = c->destroyData ? ((RtAADestroyMethod)c->destroyData)(c) : 0;
    RiDeallocate(c);
    return st;
}
RtAAState *RiAAStateGet(void) { return nullptr; }
RtAAContext *RiAAContextGet(void) { return nullptr; }
RtAAContext *RiAAContextGetFromShading(RtShadingState *) { return nullptr; }
RtStatus RiAAContextGetSTAreaPoly(RtAAContext *, RtInt32, RtInt32 *count, RtDouble **) {
    // The output pointer is left as the caller had it, so the status or count must be looked at
    // first.
    if (count) *count = 0;
    return 0x20000102u;
}
RtStatus RiAAContextGetDecomposedSTArea(RtAAContext *, RtInt32, RtDouble, RtInt32, RtInt32 *count, RtDouble **) {
    if (count) *count = 0;
    return 0x20000102u;
}
RtStatus RiAAContextGetSPPCoordsPw(RtAAContext *, RtInt32 *count, RtDouble **) {
    if (count) *count = 0;
    return 0x20000102u;
}
RtStatus RiAAContextGetSPPCoordsP(RtAAContext *, RtInt32 *count, RtDouble **) {
    if (count) *count = 0;
    return 0x20000102u;
}
RtStatus RiAAContextGetSPPCoordsPwN(RtAAContext *, RtInt32 *count, RtDouble **, RtDouble **) {
    if (count) *count = 0;
    return 0x20000102u;
}
RtShadeContext *RiAAContextGetPPAreaPoly(RtAAContext *, RtInt32) { return nullptr; }
RtInt32 RiAAContextSetEnabled(RtAAContext *c, RtInt32 enabled) {
    if (!c) return 0;
    // The former value is returned so that a caller can restore it; a null context also gives 0,
    // just like a disabled one.
    const RtInt32 before = c->enabled;
    c->enabled = enabled;
    return before;
}
