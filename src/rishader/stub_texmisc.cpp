// stub_texmisc.cpp - placeholder of the part until its sources land: the
// part's steps do nothing and it publishes no functions or names.
#include "rishader/shadint.h"

RtStatus shTexMiscStart(RtShadingState *) { return 0; }
RtStatus shTexMiscUpdate(RtShadingState *) { return 0; }
RtStatus shTexMiscTerminate(RtShadingState *) { return 0; }
RtStatus shTexMiscCopy(RtShadingState *, const RtShadingState *) { return 0; }
RtStatus shTexMiscFree(RtShadingState *) { return 0; }
RtStatus shTexMiscControlSet(RtShadingState *, RtControlId, const RtData *) { return SH_NOT_MINE; }
RtStatus shTexMiscControlGet(RtShadingState *, RtControlId, RtData *) { return SH_NOT_MINE; }
const ShFunction shTexMiscFunctions[] = {{0, nullptr}};
const vmstub::Binding shTexMiscNames[] = {{nullptr, nullptr}};

// Minimal pixel queries until the part lands: no pixel-coverage polygon.
extern "C" void *RiPixelPolygonGet(void) { return nullptr; }
extern "C" RtPrim *RiPixelPrimitiveGet(void) { return nullptr; }
