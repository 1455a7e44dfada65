// materials.cpp - the shading module's materials, the shaders in use and the material properties.
#include "rishader/shadint.h"

RtStatus shMaterialsStart(RtShadingState *s) {
    s->materials.started = 1;
    return 0;
}

RtStatus shMaterialsTerminate(RtShadingState *) { return 0; }

RtStatus shMaterialsCopy(RtShadingState *, const RtShadingState *) { return 0; }

RtStatus shMaterialsFree(RtShadingState *) { return 0; }

RtStatus shMaterialsControlSet(RtShadingState *, RtControlId, const RtData *) { return SH_NOT_MINE; }

RtStatus shMaterialsControlGet(RtShadingState *, RtControlId, RtData *) { return SH_NOT_MINE; }

const ShFunction shMaterialsFunctions[] = {
    {0, nullptr},
};

const vmstub::Binding shMaterialsNames[] = {
    {nullptr, nullptr},
};
