// setup.cpp - the shading module's per-thread and per-image set-up, evaluation and baking, the
// shade context, eye rays and environment maps.
#include "rishader/shadint.h"

RtStatus shSetupStart(RtShadingState *s) {
    s->setup.started = 1;
    return 0;
}

RtStatus shSetupTerminate(RtShadingState *) { return 0; }

RtStatus shSetupCopy(RtShadingState *, const RtShadingState *) { return 0; }

RtStatus shSetupFree(RtShadingState *) { return 0; }

RtStatus shSetupControlSet(RtShadingState *, RtControlId, const RtData *) { return SH_NOT_MINE; }

RtStatus shSetupControlGet(RtShadingState *, RtControlId, RtData *) { return SH_NOT_MINE; }

const ShFunction shSetupFunctions[] = {
    {0, nullptr},
};

const vmstub::Binding shSetupNames[] = {
    {nullptr, nullptr},
};
