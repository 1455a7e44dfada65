// stub_patterns.cpp - placeholder of the part until its sources land: the
// part's steps do nothing and it publishes no functions or names.
#include "rishader/shadint.h"

RtStatus shPatternsStart(RtShadingState *) { return 0; }
RtStatus shPatternsUpdate(RtShadingState *) { return 0; }
RtStatus shPatternsTerminate(RtShadingState *) { return 0; }
RtStatus shPatternsCopy(RtShadingState *, const RtShadingState *) { return 0; }
RtStatus shPatternsFree(RtShadingState *) { return 0; }
RtStatus shPatternsControlSet(RtShadingState *, RtControlId, const RtData *) { return SH_NOT_MINE; }
RtStatus shPatternsControlGet(RtShadingState *, RtControlId, RtData *) { return SH_NOT_MINE; }
const ShFunction shPatternsFunctions[] = {{0, nullptr}};
const vmstub::Binding shPatternsNames[] = {{nullptr, nullptr}};
