// execute.cpp - the shading module's shader execution, the pipeline stages, the built-in pipeline
// and vertex shaders.
#include "rishader/shadint.h"

RtStatus shExecStart(RtShadingState *s) {
    s->exec.started = 1;
    return 0;
}

RtStatus shExecTerminate(RtShadingState *) { return 0; }

RtStatus shExecCopy(RtShadingState *, const RtShadingState *) { return 0; }

RtStatus shExecFree(RtShadingState *) { return 0; }

RtStatus shExecControlSet(RtShadingState *, RtControlId, const RtData *) { return SH_NOT_MINE; }

RtStatus shExecControlGet(RtShadingState *, RtControlId, RtData *) { return SH_NOT_MINE; }

RtStatus shExecUpdate(RtShadingState *) { return 0; }

RtStatus shExecShadowPass(RtShadingState *) { return 0; }

const ShFunction shExecFunctions[] = {
    {0, nullptr},
};

const vmstub::Binding shExecNames[] = {
    {nullptr, nullptr},
};
