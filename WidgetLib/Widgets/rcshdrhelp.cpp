// rcshdrhelp.cpp - helpers the shader and material editors share: the
// "st layout" texture space that stands in where a material or editor has
// none, the test whether a texture space was changed away from its
// defaults, and the reading of an argument's range limits.

#include <cstdint>

#include "quarn/ribase.h"
#include "quarn/rishaddb.h"
#include "quarn/risesman.h"
#include "quarnfw/rcshdreditor.h"

namespace {

constexpr RtShaderClass CLASS_TEXTURE_SPACE = 0x50005u;
constexpr RtNat32 VAR_TEXSP_SHADER = 0xD00000u;

}   // namespace

RtEntity *RfCreateLayoutTextureSpace() {
    RtShader *shader = RiShaderCreate(CLASS_TEXTURE_SPACE, "st layout");
    if (!shader) return nullptr;
    RtEntity *space = RiEntityCreateTextureSpace("texture space", shader);
    if (!space) RiShaderDestroy(shader);
    return space;
}

int RfTextureSpaceChangedArgs(RtEntity *textureSpace) {
    if (!textureSpace) return -1;
    RtData value{};
    if (RiEntityGetVariable(textureSpace, VAR_TEXSP_SHADER, &value) & RI_FAILED_BIT) return -1;
    RtShader *shader = static_cast<RtShader *>(value.u.ptr);
    if (value.type != RI_TYPE_SHADER || !shader) return -1;
    RtShader *fresh = RiShaderCreateByIndex(CLASS_TEXTURE_SPACE, RiShaderGetIndex(shader) & 0xFFFFu);
    if (!fresh) return -1;
    RtInt32 differing = 0;
    const char *const *names = nullptr;
    const RtStatus status = RiShaderCompare(shader, fresh, &differing, &names);
    RiShaderDestroy(fresh);
    if (status & RI_FAILED_BIT) return -1;
    return (int)differing;
}

double RfGetLimitValue(const void *limits, uint32_t elementType, int which) {
    if (!limits || which < 0 || which > 1) return 0.0;
    switch (elementType) {
    case RI_TYPE_INT32: return (double)static_cast<const RtInt32 *>(limits)[which];
    case RI_TYPE_NAT32: return (double)static_cast<const RtNat32 *>(limits)[which];
    case RI_TYPE_FLOAT: return (double)static_cast<const RtFloat *>(limits)[which];
    case RI_TYPE_DOUBLE: return static_cast<const RtDouble *>(limits)[which];
    default: return 0.0;
    }
}
