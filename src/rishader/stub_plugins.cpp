// stub_plugins.cpp - placeholder of the part until its sources land: the
// part's steps do nothing and it publishes no functions or names.
#include "rishader/shadint.h"

// Gives inert answers to the plug-in calls. The part's steps and the image, reflectance and class
// hooks return 0 and leave their arguments untouched, no plug-in is reported as registered, and
// the control calls return SH_NOT_MINE. Creating and destroying ray data succeed without doing
// anything, while ray illumination refuses.
RtStatus shPluginsStart(RtShadingState *) { return 0; }
RtStatus shPluginsUpdate(RtShadingState *) { return 0; }
RtStatus shPluginsTerminate(RtShadingState *) { return 0; }
RtStatus shPluginsCopy(RtShadingState *, const RtShadingState *) { return 0; }
RtStatus shPluginsFree(RtShadingState *) { return 0; }
RtStatus shPluginsControlSet(RtShadingState *, RtControlId, const RtData *) { return SH_NOT_MINE; }
RtStatus shPluginsControlGet(RtShadingState *, RtControlId, RtData *) { return SH_NOT_MINE; }
const ShFunction shPluginsFunctions[] = {{0, nullptr}};
const vmstub::Binding shPluginsNames[] = {{nullptr, nullptr}};

RtStatus shPluginImageBegin(RtShadingState *) { return 0; }
RtStatus shPluginImageEnd(RtShadingState *) { return 0; }
RtInt32 shPluginAnyRegistered(RtShadingState *) { return 0; }
RtStatus shPluginReflectanceStage(RtShadingState *, RtShadingGlobals *, RtInt32) { return 0; }
// The flags come by pointer here and by value in shPluginClassAfter, so only this hook's signature
// lets flags be handed back.
RtStatus shPluginClassBefore(RtShadingState *, RtShadingGlobals *, RtLightGroup *, RtReflectanceClass *, RtBitfield *,
                             RtDouble *) {
    return 0;
}
RtStatus shPluginClassAfter(RtShadingState *, RtShadingGlobals *, RtLightGroup *, RtReflectanceClass *, RtBitfield,
                            RtDouble *) {
    return 0;
}
// The result array is not written, so its contents mean nothing after this status.
RtStatus RiLightGenericIlluminateRay(RtLight *, const RtDouble *, const RtDouble *, RtDouble, RtDouble, RtLightMedium *,
                                     RtDouble, RtDouble, RtDouble, RtDouble *) {
    return SH_REFUSED;
}
RtStatus RiLightGenericRayDataCreate(RtLight *, RtLightMedium *) { return 0; }
RtStatus RiLightGenericRayDataDestroy(RtLight *) { return 0; }
