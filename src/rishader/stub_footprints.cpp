// stub_footprints.cpp - placeholder of the part until its sources land: the
// part's steps do nothing and it publishes no functions or names.
#include "rishader/shadint.h"

RtStatus shFootprintsStart(RtShadingState *) { return 0; }
RtStatus shFootprintsUpdate(RtShadingState *) { return 0; }
RtStatus shFootprintsTerminate(RtShadingState *) { return 0; }
RtStatus shFootprintsCopy(RtShadingState *, const RtShadingState *) { return 0; }
RtStatus shFootprintsFree(RtShadingState *) { return 0; }
RtStatus shFootprintsControlSet(RtShadingState *, RtControlId, const RtData *) { return SH_NOT_MINE; }
RtStatus shFootprintsControlGet(RtShadingState *, RtControlId, RtData *) { return SH_NOT_MINE; }
const ShFunction shFootprintsFunctions[] = {{0, nullptr}};
const vmstub::Binding shFootprintsNames[] = {{nullptr, nullptr}};

RtStatus RiAASTPixelConfigure(RtAAContext *, RtInt32) { return 0; }
RtStatus RiAASTAnalyticConfigure(RtAAContext *, RtInt32) { return 0; }
RtStatus RiAAPPPixelConfigure(RtAAContext *, RtInt32) { return 0; }
RtStatus RiAAPPAnalyticConfigure(RtAAContext *, RtInt32) { return 0; }
RtStatus RiAAShadowConfigure(RtAAContext *, RtInt32) { return 0; }
