// events.cpp - the shading module's event handlers and shared texture data.
#include "rishader/shadint.h"

RtStatus shEventsStart(RtShadingState *s) {
    s->events.started = 1;
    return 0;
}

RtStatus shEventsTerminate(RtShadingState *) { return 0; }

RtStatus shEventsCopy(RtShadingState *, const RtShadingState *) { return 0; }

RtStatus shEventsFree(RtShadingState *) { return 0; }

RtStatus shEventsControlSet(RtShadingState *, RtControlId, const RtData *) { return SH_NOT_MINE; }

RtStatus shEventsControlGet(RtShadingState *, RtControlId, RtData *) { return SH_NOT_MINE; }

const ShFunction shEventsFunctions[] = {
    {0, nullptr},
};

const vmstub::Binding shEventsNames[] = {
    {nullptr, nullptr},
};
