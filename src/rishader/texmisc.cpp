// texmisc.cpp - the texturing services' place in the shading module: their
// steps in the module's life, the footprint-scale, anti-aliasing method and
// shading-mode controls, and their entries of the function table and of
// the name bindings.
#include <cstddef>

#include "rishader/shadint.h"

// Holds a small part's state inside the shared shading state and offers it through life-cycle
// steps, a pair of control accessors and two lookup tables. Start clears the part's record and
// fills the hooks that are still empty, and terminate takes back the image-begin hook if it is
// still the part's own. The control setter and getter share the same words of the state with the
// direct set and get calls, so both routes see one value. The assertion pins the layout: with
// 8-byte pointers, material must lie 40 bytes after savedEnvironment, or the build stops.
static_assert(offsetof(RtShadingGlobals, material) ==
                  offsetof(RtShadingGlobals, savedEnvironment) + sizeof(void *) + 32,
              "the ray words fill the reserved bytes before the material");

RtStatus shTexMiscStart(RtShadingState *s) {
    // Assigning a fresh record clears every field, so started has to be set after it.
    s->texMisc = ShTexMisc{};
    s->texMisc.started = 1;
    s->controls.aaMethod = 2;
    // The ray tracer is bound at every image set-up through the image-begin
    // binding hook, unless another module installed its own.
    if (!s->hooks.imageBegin) s->hooks.imageBegin = (RtFunc)RiRayTraceBind;
    // As with the image-begin hook, a callback already installed is kept; the fallback only
    // ensures that the hook is not null.
    if (!s->hooks.rayTrace) s->hooks.rayTrace = (RtFunc)RiRayTraceNone;
    // The reset's status becomes the result of the whole step; the settings made above stay in
    // place even if it fails.
    return RiShadingImageStateReset();
}

RtStatus shTexMiscUpdate(RtShadingState *) { return 0; }

RtStatus shTexMiscTerminate(RtShadingState *s) {
    // The comparison leaves another module's hook alone. Clearing our own lets a later start find
    // the hook empty and install it again.
    if (s->hooks.imageBegin == (RtFunc)RiRayTraceBind) s->hooks.imageBegin = nullptr;
    s->texMisc.started = 0;
    return 0;
}

// A thread's copy keeps the bound callbacks; no request of its own runs.
RtStatus shTexMiscCopy(RtShadingState *copy, const RtShadingState *) {
    copy->texMisc.polygonRequest = 0;
    return 0;
}

RtStatus shTexMiscFree(RtShadingState *) { return 0; }

// Value must point to a readable record. An id without a case here gives SH_NOT_MINE, so a new
// control needs a case in both the setter and the getter.
RtStatus shTexMiscControlSet(RtShadingState *s, RtControlId id, const RtData *value) {
    switch (id) {
    case RI_CONTROL_SHADING_FOOTPRINT_SCALE: {
        RtDouble d;
        if (!shDoubleOf(value, &d)) return SH_REFUSED;
        // The test is written so that a NaN, which compares false, also becomes 0: -0.5 is stored
        // as 0, 0.25 as 0.25.
        s->controls.footprintScale = d > 0 ? d : 0;
        return 0;
    }
    case RI_CONTROL_SHADING_AA_METHOD:
        s->controls.aaMethod = value->u.n32;
        // The getter prefers the anti-aliasing state's method, so updating only the control word
        // would leave the old method in effect while such a state exists.
        if (RtAAState *aa = RiAAStateGet()) aa->method = value->u.i32;
        return 0;
    case RI_CONTROL_SHADING_MODE: s->controls.shadingMode = value->u.n32; return 0;
    default: return SH_NOT_MINE;
    }
}

RtStatus shTexMiscControlGet(RtShadingState *s, RtControlId id, RtData *value) {
    switch (id) {
    case RI_CONTROL_SHADING_FOOTPRINT_SCALE: {
        RtData d{};
        d.type = RI_TYPE_FLOAT;
        // The scale is stored as a double although the type says float, so readers must take u.d.
        d.u.d = s->controls.footprintScale;
        *value = d;
        return 0;
    }
    case RI_CONTROL_SHADING_AA_METHOD: {
        // The control word answers only while there is no anti-aliasing state; after start that
        // gives 2 until a method is set.
        const RtAAState *aa = RiAAStateGet();
        *value = shDataNumber(RI_TYPE_ENUM, aa ? (RtNat32)aa->method : s->controls.aaMethod);
        return 0;
    }
    case RI_CONTROL_SHADING_MODE: *value = shDataNumber(RI_TYPE_ENUM, s->controls.shadingMode); return 0;
    default: return SH_NOT_MINE;
    }
}

// The cast erases each signature, so a caller must cast back to the function's real type before
// calling it.
#define F(f) ((RtFunc)(f))
const ShFunction shTexMiscFunctions[] = {
    {0x50013u, F(RiTextureDescriptionCreate)},
    {0x50014u, F(RiTextureDescriptionDestroy)},
    {0x50015u, F(RiTextureDescriptionGetArg)},
    {0x50016u, F(RiTextureDescriptionSetArg)},
    {0, nullptr},
};
#undef F

// The null name ends the list, so new bindings go before it.
const vmstub::Binding shTexMiscNames[] = {
    // s,t ranges, patch colour and controls.
    VMSTUB_BIND(RiShadingSTRange),
    VMSTUB_BIND(RiShadingSTRangeExtended),
    VMSTUB_BIND(RiShadingEvalPatchColour),
    VMSTUB_BIND(RiShadingSetFootprintScale),
    VMSTUB_BIND(RiShadingGetFootprintScale),
    VMSTUB_BIND(RiShadingSetAAMethod),
    VMSTUB_BIND(RiShadingGetAAMethod),
    // Texture descriptions and scan sampling.
    VMSTUB_BIND(RiTextureDescriptionCreate),
    VMSTUB_BIND(RiTextureDescriptionDestroy),
    VMSTUB_BIND(RiTextureDescriptionSetArg),
    VMSTUB_BIND(RiTextureDescriptionGetArg),
    VMSTUB_BIND(RiShadingSetModeControl),
    VMSTUB_BIND(RiShadingGetModeControl),
    VMSTUB_BIND(RiScanSampleMethod),
    VMSTUB_BIND(RiShaderNeedsScanSampling),
    // Polygon derivatives.
    VMSTUB_BIND(RiShadingComputeSTDerivatives),
    VMSTUB_BIND(RiSTTriangleGather),
    VMSTUB_BIND(RiSTTriangleNotCollinear),
    VMSTUB_BIND(RiSTGradientInPlane),
    VMSTUB_BIND(RiSTDegenerateEdgeSplit),
    VMSTUB_BIND(RiSTDerivativesFromTriangle),
    VMSTUB_BIND(RiSTDerivativesSolve),
    VMSTUB_BIND(RiSolve3x3),
    // Shading maths.
    VMSTUB_BIND(RiSplineFloat),
    VMSTUB_BIND(RiSplineColour),
    VMSTUB_BIND(RiSplinePoint),
    VMSTUB_BIND(RiReflect),
    VMSTUB_BIND(RiRefract),
    VMSTUB_BIND(RiReverseNormals),
    VMSTUB_BIND(RiClampNormal),
    VMSTUB_BIND(RiFresnelSolidReflect),
    VMSTUB_BIND(RiFresnelReflect),
    VMSTUB_BIND(RiFresnelReflectCoeff),
    VMSTUB_BIND(RiFresnelSolidReflectCompute),
    VMSTUB_BIND(RiFresnelReflectCompute),
    VMSTUB_BIND(RiFresnelReflectCoeffCompute),
    VMSTUB_BIND(RiCalculateNormal3D),
    VMSTUB_BIND(RiCalculateNormal2D),
    VMSTUB_BIND(RiShaderEvaluateShadeableColour),
    VMSTUB_BIND(RiShaderLazyEvaluateShadeableColour),
    // Ray tracing and pixel queries.
    VMSTUB_BIND(RiRayTrace),
    VMSTUB_BIND(RiRayTraceReflected),
    VMSTUB_BIND(RiRayTraceRefracted),
    VMSTUB_BIND(RiRayTraceAlpha),
    VMSTUB_BIND(RiRayTraceBind),
    VMSTUB_BIND(RiRayTraceNone),
    VMSTUB_BIND(RiPixelPolygonAvailable),
    VMSTUB_BIND(RiPixelPolygonGet),
    VMSTUB_BIND(RiPixelPrimitiveGet),
    VMSTUB_BIND(RiShadingImageStateReset),
    {nullptr, nullptr},
};
