// texdesc.cpp - texture descriptions (the numbered slots in which a
// compiled shader describes a texture for the real-time renderer), the
// shading mode control and the scan-sampling queries of primitives and
// shaders.
#include <cstring>

#include "quarn/rigeom.h"
#include "rishader/shadint.h"

/* Slot 0 (the texel data) is pointer-wide; the fourteen other slots are
 * 32-bit words, kept in the order 6, 4, 5, 1, 2, 3, 7 to 14. */
struct RtTextureDescription {
    RtGenericPtr texels;
    RtNat32 words[RI_TEXTURE_DESCRIPTION_SLOTS - 1];
};

namespace {

// The word index of selectors 1 to 14, and each selector's type and initial
// value.
constexpr int WORD_OF[RI_TEXTURE_DESCRIPTION_SLOTS] = {-1, 3, 4, 5, 1, 2, 0, 6, 7, 8, 9, 10, 11, 12, 13};
constexpr RtType TYPE_OF[RI_TEXTURE_DESCRIPTION_SLOTS] = {
    RI_TYPE_GENERICPTR, RI_TYPE_NAT32, RI_TYPE_NAT32, RI_TYPE_NAT32,   RI_TYPE_ENUM,
    RI_TYPE_ENUM,       RI_TYPE_ENUM,  RI_TYPE_ENUM,  RI_TYPE_ENUM,    RI_TYPE_ENUM,
    RI_TYPE_ENUM,       RI_TYPE_ENUM,  RI_TYPE_BOOLEAN, RI_TYPE_BOOLEAN, RI_TYPE_BITFIELD};
constexpr RtNat32 INITIAL[RI_TEXTURE_DESCRIPTION_SLOTS] = {0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 1, 0, 0};

// Bits of the anti-aliasing flag word under which shaders may ask for
// scan-conversion sampling.
constexpr RtBitfield SCAN_SAMPLING_FLAGS = 0x2u | 0x8u | 0x20u;

bool validSelector(RtInt32 selector) { return selector >= 0 && selector < RI_TEXTURE_DESCRIPTION_SLOTS; }

} // namespace

extern "C" {

RtTextureDescription *RiTextureDescriptionCreate(void) {
    auto *d = static_cast<RtTextureDescription *>(RiAllocate(sizeof(RtTextureDescription)));
    if (!d) return nullptr;
    d->texels = nullptr;
    for (int i = 1; i < RI_TEXTURE_DESCRIPTION_SLOTS; ++i) d->words[WORD_OF[i]] = INITIAL[i];
    return d;
}

RtStatus RiTextureDescriptionDestroy(RtTextureDescription *d, RtInt32 freeData) {
    if (!d) return SH_REFUSED;
    if (freeData && d->texels) RiDeallocate(d->texels);
    RiDeallocate(d);
    return 0;
}

RtStatus RiTextureDescriptionSetArg(RtTextureDescription *d, RtInt32 selector, const RtData *value) {
    if (!d || !value || !validSelector(selector)) return SH_REFUSED;
    if (selector == 0) d->texels = value->u.ptr;
    else d->words[WORD_OF[selector]] = value->u.n32;
    return 0;
}

RtStatus RiTextureDescriptionGetArg(RtTextureDescription *d, RtInt32 selector, RtData *value) {
    if (!d || !value || !validSelector(selector)) return SH_REFUSED;
    *value = selector == 0 ? shDataPointer(RI_TYPE_GENERICPTR, d->texels)
                           : shDataNumber(TYPE_OF[selector], d->words[WORD_OF[selector]]);
    return 0;
}

RtStatus RiShadingSetModeControl(RtEnum mode) {
    RtShadingState *s = shState();
    if (!s) return RI_NOT_STARTED;
    s->controls.shadingMode = mode;
    return 0;
}

RtEnum RiShadingGetModeControl(void) {
    RtShadingState *s = shState();
    return s ? s->controls.shadingMode : 0;
}

RtInt32 RiShaderNeedsScanSampling(RtShader *shader) {
    if (!shader) return 0;
    RtData flags{};
    if (RiControlGet(RI_CONTROL_SHADING_AA_FLAGS, &flags) != 0 || !(flags.u.n32 & SCAN_SAMPLING_FLAGS)) return 0;
    RtBitfield word4 = 0;
    if (RiShaderGetFlags(shader, 4, &word4) == 0 && (word4 & 1u)) return 1;
    RtNat32 count = 0;
    const char *const *names = nullptr;
    if (RiShaderEnquire(shader, nullptr, nullptr, &count, &names) != 0 || !names) return 0;
    for (RtNat32 i = 0; i < count; ++i) {
        if (!names[i]) continue;
        RtData d{};
        d.type = RI_TYPE_SHADER;
        if (RI_STATUS_FAILED(RiShaderGetArg(shader, names[i], &d)) || d.type != RI_TYPE_SHADER || !d.u.ptr) continue;
        if (RiShaderNeedsScanSampling(static_cast<RtShader *>(d.u.ptr))) return 1;
    }
    return 0;
}

RtInt32 RiScanSampleMethod(RtPrim *prim) {
    RtMaterial *m = prim ? RiPrimitiveGetMaterial(prim) : nullptr;
    if (!m) return 0;
    if (m->usesRayTracing) return 1;
    const RtShaderClass order[4] = {RI_SHADER_CLASS_DISPLACEMENT, RI_SHADER_CLASS_TRANSPARENCY,
                                    RI_SHADER_CLASS_COLOUR, RI_SHADER_CLASS_REFLECTANCE};
    for (RtShaderClass c : order)
        if (RiShaderNeedsScanSampling(RiMaterialGetShader(m, c))) return 1;
    return 0;
}

} // extern "C"
