// tone.cpp - the shading module's tone lists, the tone and background settings, the anti-aliasing
// record, background and foreground shaders.
#include "rishader/shadint.h"

RtStatus shToneStart(RtShadingState *s) {
    s->tone.started = 1;
    return 0;
}

RtStatus shToneTerminate(RtShadingState *) { return 0; }

RtStatus shToneCopy(RtShadingState *, const RtShadingState *) { return 0; }

RtStatus shToneFree(RtShadingState *) { return 0; }

RtStatus shToneControlSet(RtShadingState *, RtControlId, const RtData *) { return SH_NOT_MINE; }

RtStatus shToneControlGet(RtShadingState *, RtControlId, RtData *) { return SH_NOT_MINE; }

const ShFunction shToneFunctions[] = {
    {0, nullptr},
};

const vmstub::Binding shToneNames[] = {
    {nullptr, nullptr},
};
