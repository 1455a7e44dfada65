// stub_lights.cpp - placeholder of the part until its sources land: the
// part's steps do nothing and it publishes no functions or names.
#include "quarn/rishadexec.h"
#include "rishader/shadint.h"

// Makes and releases single lights and sends point illumination to the method stored in the light.
// A shader leads to its light through its data, and the light's method table then decides what
// happens. Light lists and groups are reported as absent, and the shading begin and end calls
// succeed without keeping any state.
RtStatus shLightsStart(RtShadingState *) { return 0; }
RtStatus shLightsUpdate(RtShadingState *) { return 0; }
RtStatus shLightsTerminate(RtShadingState *) { return 0; }
RtStatus shLightsCopy(RtShadingState *, const RtShadingState *) { return 0; }
RtStatus shLightsFree(RtShadingState *) { return 0; }
RtStatus shLightsControlSet(RtShadingState *, RtControlId, const RtData *) { return SH_NOT_MINE; }
RtStatus shLightsControlGet(RtShadingState *, RtControlId, RtData *) { return SH_NOT_MINE; }
const ShFunction shLightsFunctions[] = {{0, nullptr}};
const vmstub::Binding shLightsNames[] = {{nullptr, nullptr}};

// Minimal lights so that light shaders can be made and lit by their own
// slot 19 until the lights part lands.
#include <cstring>
RtLight *RiLightGenericLightCreate(RtInt32 model, RtNat32 type) {
    auto *l = static_cast<RtLight *>(RiAllocate(sizeof(RtLight)));
    if (!l) return nullptr;
    // The fill leaves the method slots empty apart from the two fall-off entries set below, so a
    // new light has no illumination method yet.
    std::memset((void *)l, 0, sizeof *l);
    l->model = model;
    l->type = type;
    l->shadowKind = RI_SHADOW_SOFT;
    l->shadowFlags = RI_SHADOW_FLAG_FROM_CONTROL;
    l->fallOffType = 1;
    l->methods[RI_LIGHT_METHOD_FALL_OFF] = (RtFunc)RiLightFallOff;
    l->methods[RI_LIGHT_METHOD_INVERSE_FALL_OFF] = (RtFunc)RiLightInverseFallOff;
    return l;
}
RtStatus RiLightGenericLightDestroy(RtLight *l) {
    // The mark is written while the light is still allocated, so it has to come before the
    // release.
    if (l) l->model = RI_LIGHT_DESTROYED;
    RiDeallocate(l);
    return 0;
}
RtLight *RiLightAliasGetLight(RtShader *shader) {
    // The class is checked before the data is cast, so the data of another kind of shader is never
    // taken for a light.
    return shader && RiShaderGetClass(shader) == RI_SHADER_CLASS_LIGHT ? static_cast<RtLight *>(RiShaderGetData(shader)) : nullptr;
}
RtStatus RiLightIlluminatePoint(RtShader *shader, RtInt32 shadows, RtPrim *prim, void *poly, const RtDouble P[3],
                                const RtDouble N[3], RtDouble p0, RtDouble p1, RtDouble p2, RtLightSample **out) {
    // Cleared first, so that a refusal below leaves the caller with null instead of an old sample.
    if (out) *out = nullptr;
    RtLight *l = RiLightAliasGetLight(shader);
    // A light fresh from RiLightGenericLightCreate ends here until its illuminate slot has been
    // filled.
    if (!l || !l->methods[RI_LIGHT_METHOD_ILLUMINATE_POINT]) return SH_REFUSED;
    return ((RtLightIlluminateMethod)l->methods[RI_LIGHT_METHOD_ILLUMINATE_POINT])(l, shadows, prim, poly, P, N, p0,
                                                                                    p1, p2, out);
}
RtGenericReference *RiLightListGet(void) { return nullptr; }
RtGenericReference *RiLightGroupListGet(void) { return nullptr; }
RtStatus RiLightGroupGetArg(RtLightGroup *, RtInt32, RtData *) { return SH_REFUSED; }
RtGenericReference *RiLightGroupGetLights(RtLightGroup *) { return nullptr; }
RtNat32 RiLightGroupGetId(RtLightGroup *g) { return g ? g->id : 0; }
RtStatus RiShadingInitialiseLights(void) { return 0; }
RtStatus RiShadingInitialiseLightsFromLightGroup(RtLightGroup *, RtBitfield) { return 0; }
RtStatus RiShadingTerminateLights(void) { return 0; }
RtStatus RiLightShadingBegin(void *, RtBitfield *flags) {
    // The caller's flags are cleared, not left as they were, so bits set before the call are lost.
    if (flags) *flags = 0;
    return 0;
}
RtStatus RiLightShadingThreadBegin(RtBitfield *flags) {
    if (flags) *flags = 0;
    return 0;
}
RtStatus RiLightShadingThreadEnd(void) { return 0; }
RtStatus RiLightGenericLightInitialise(RtLight *) { return 0; }
