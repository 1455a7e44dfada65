// execnames.cpp - the execution part's entries of the module's function
// table and its public names in the bytecode machine's registry.
#include <cstring>

#include "quarn/rishadexec.h"
#include "rishader/shadint.h"

namespace {

// "RiPipelineEnd" takes its saved record by value: argument 1 points at the
// record, which is copied into the call.
RtNat32 pipelineEndStub(const RtData *a, RtNat32 count, RtData *r) {
    // A describe request is answered before the count or the arguments are looked at, so it may
    // come with no usable arguments. The false and 2 are the same values that VMSTUB_SHAPE is
    // given below.
    if (vmstub::describe(a, count, r, false, 2)) return 0;
    if (!a || count < 2) return vmstub::refuse(r);
    // Both conversions report through this one flag, which is tested once after them and before
    // either pointer is used.
    bool ok = true;
    const vmstub::Translator *t = vmstub::activeTranslator();
    auto *globals = vmstub::argument<RtShadingGlobals *>(a[0], t, ok);
    auto *record = vmstub::argument<const RtPipelineSaved *>(a[1], t, ok);
    if (!ok) return vmstub::refuse(r);
    // A null record that converted properly is a bad argument rather than a refused call, and it
    // has to be caught before the copy reads from it.
    if (!record) return RI_ERR_BAD_ARG;
    RtPipelineSaved saved;
    // Copying bytes puts no alignment demand on the caller's record, and the call works on the
    // copy.
    std::memcpy(&saved, record, sizeof saved);
    RiPipelineEnd(globals, saved);
    if (r) r->type = 1;
    return 0;
}
VMSTUB_SHAPE(pipelineEndStub, false, 2);

} // namespace

// The entries have different signatures but share one pointer type in the table, so whoever calls
// through it must cast back to the function's real type first.
#define F(f) ((RtFunc)(f))
// Pairs of number and function, in ascending order, closed by the entry with a null function; a
// new entry must go before that one. RiPipelineEnd stands here directly, so a caller by number
// passes the saved record by value, without the stub.
const ShFunction shExecFunctions[] = {
    {0x50434u, F(RiPixelSaturationValue)},
    {0x5048Au, F(RiRectWaveIntegration)},
    {0x5048Bu, F(RiSmoothStep)},
    {0x5055Cu, F(RiShadingRequiresUVGlobals)},
    {0x5055Eu, F(RiApplyVertexShading)},
    {0x50560u, F(RiEyeRayShade)},
    {0x50561u, F(RiRayShade)},
    {0x50562u, F(RiEyeVertexShade)},
    {0x50563u, F(RiVertexShade)},
    {0x50564u, F(RiShaderExecute)},
    {0x50587u, F(RiLightExtendedInverseFallOff)},
    {0x50588u, F(RiLightExtendedFallOff)},
    {0x50589u, F(RiLightInverseFallOff)},
    {0x5058Au, F(RiLightFallOff)},
    {0x505FAu, F(RiPipelineBegin)},
    {0x505FBu, F(RiPipelineEnd)},
    {0x505FCu, F(RiPipelineHasTransparency)},
    {0x505FDu, F(RiPipelineExecuteColour)},
    {0x505FEu, F(RiPipelineExecuteDisplacement)},
    {0x505FFu, F(RiPipelineExecuteTextureSpace)},
    {0x50600u, F(RiPipelineExecuteTransparency)},
    {0x50601u, F(RiPipelineExecuteForeground)},
    {0x50602u, F(RiPipelineExecuteReflectance)},
    {0x50603u, F(RiPipelineExecuteMaterialTextureSpace)},
    {0x50604u, F(RiPipelineInitialiseTransparency)},
    {0x50605u, F(RiPipelineSetVertexData)},
    {0x50606u, F(RiPipelineGetVertexData)},
    {0x506C6u, F(RiShadingRunDefaultVertexShader)},
    {0, nullptr},
};
#undef F

// Closed by the entry with a null name. The list does not mirror the table above:
// RiShadingInitialisePolygon has only a name here, and RiShadingRunDefaultVertexShader only a
// number. RiPipelineEnd is bound by hand to the stub that unpacks its record.
const vmstub::Binding shExecNames[] = {
    VMSTUB_BIND(RiApplyVertexShading),
    VMSTUB_BIND(RiEyeRayShade),
    VMSTUB_BIND(RiEyeVertexShade),
    VMSTUB_BIND(RiPixelSaturationValue),
    VMSTUB_BIND(RiRayShade),
    VMSTUB_BIND(RiShaderExecute),
    VMSTUB_BIND(RiShadingInitialisePolygon),
    VMSTUB_BIND(RiShadingRequiresUVGlobals),
    VMSTUB_BIND(RiVertexShade),
    VMSTUB_BIND(RiLightExtendedFallOff),
    VMSTUB_BIND(RiLightExtendedInverseFallOff),
    VMSTUB_BIND(RiLightFallOff),
    VMSTUB_BIND(RiLightInverseFallOff),
    VMSTUB_BIND(RiPipelineBegin),
    {"RiPipelineEnd", pipelineEndStub},
    VMSTUB_BIND(RiPipelineExecuteColour),
    VMSTUB_BIND(RiPipelineExecuteDisplacement),
    VMSTUB_BIND(RiPipelineExecuteForeground),
    VMSTUB_BIND(RiPipelineExecuteMaterialTextureSpace),
    VMSTUB_BIND(RiPipelineExecuteReflectance),
    VMSTUB_BIND(RiPipelineExecuteTextureSpace),
    VMSTUB_BIND(RiPipelineExecuteTransparency),
    VMSTUB_BIND(RiPipelineGetVertexData),
    VMSTUB_BIND(RiPipelineHasTransparency),
    VMSTUB_BIND(RiPipelineInitialiseTransparency),
    VMSTUB_BIND(RiPipelineSetVertexData),
    VMSTUB_BIND(RiRectWaveIntegration),
    VMSTUB_BIND(RiSmoothStep),
    {nullptr, nullptr},
};
