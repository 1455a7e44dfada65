// stub_modelstates.cpp - placeholder of the part until its sources land: the
// part's steps do nothing and it publishes no functions or names.
#include "rishader/shadint.h"

RtStatus shModelStatesStart(RtShadingState *s) {
    // The list buffer of the list answers comes with the model-state classes.
    if (!s->reflect.listBuffer) s->reflect.listBuffer = static_cast<RtNat32 *>(RiAllocate(14 * sizeof(RtNat32)));
    return s->reflect.listBuffer ? 0 : SH_NO_MEMORY;
}
RtStatus shModelStatesUpdate(RtShadingState *) { return 0; }
RtStatus shModelStatesTerminate(RtShadingState *s) {
    RiDeallocate(s->reflect.listBuffer);
    s->reflect.listBuffer = nullptr;
    return 0;
}
RtStatus shModelStatesCopy(RtShadingState *, const RtShadingState *) { return 0; }
RtStatus shModelStatesFree(RtShadingState *) { return 0; }
RtStatus shModelStatesControlSet(RtShadingState *, RtControlId, const RtData *) { return SH_NOT_MINE; }
RtStatus shModelStatesControlGet(RtShadingState *, RtControlId, RtData *) { return SH_NOT_MINE; }
const ShFunction shModelStatesFunctions[] = {{0, nullptr}};
const vmstub::Binding shModelStatesNames[] = {{nullptr, nullptr}};
