// stub_environments.cpp - placeholder of the part until its sources land: the
// part's steps do nothing and it publishes no functions or names.
#include "rishader/shadint.h"

RtStatus shEnvironmentsStart(RtShadingState *) { return 0; }
RtStatus shEnvironmentsUpdate(RtShadingState *) { return 0; }
RtStatus shEnvironmentsTerminate(RtShadingState *) { return 0; }
RtStatus shEnvironmentsCopy(RtShadingState *, const RtShadingState *) { return 0; }
RtStatus shEnvironmentsFree(RtShadingState *) { return 0; }
RtStatus shEnvironmentsControlSet(RtShadingState *, RtControlId, const RtData *) { return SH_NOT_MINE; }
RtStatus shEnvironmentsControlGet(RtShadingState *, RtControlId, RtData *) { return SH_NOT_MINE; }
const ShFunction shEnvironmentsFunctions[] = {{0, nullptr}};
const vmstub::Binding shEnvironmentsNames[] = {{nullptr, nullptr}};
