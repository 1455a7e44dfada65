// stub_reflect.cpp - placeholder of the part until its sources land: the
// part's steps do nothing and it publishes no functions or names.
#include "rishader/shadint.h"

RtStatus shReflectStart(RtShadingState *) { return 0; }
RtStatus shReflectUpdate(RtShadingState *) { return 0; }
RtStatus shReflectTerminate(RtShadingState *) { return 0; }
RtStatus shReflectCopy(RtShadingState *, const RtShadingState *) { return 0; }
RtStatus shReflectFree(RtShadingState *) { return 0; }
RtStatus shReflectControlSet(RtShadingState *, RtControlId, const RtData *) { return SH_NOT_MINE; }
RtStatus shReflectControlGet(RtShadingState *, RtControlId, RtData *) { return SH_NOT_MINE; }
const ShFunction shReflectFunctions[] = {{0, nullptr}};
const vmstub::Binding shReflectNames[] = {{nullptr, nullptr}};

RtStatus shReflectImageBegin(RtShadingState *) { return 0; }
RtStatus shReflectThreadBegin(RtShadingState *) { return 0; }
RtStatus shReflectThreadEnd(RtShadingState *) { return 0; }
RtStatus RiMaterialCompare(RtMaterial *, RtMaterial *, RtEnum, RtData *answer) {
    if (answer) {
        answer->type = RI_TYPE_ENUM;
        answer->u.n32 = RI_COMPARE_UNDETERMINED;
    }
    return SH_REFUSED;
}
