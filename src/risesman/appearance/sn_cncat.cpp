// The texture-space shader "concatenate": a 3-D-to-2-D texture space
// followed by a 2-D-to-2-D one (a layout shader), so that a material can
// map its texture coordinates twice. The first shader is kept in the
// uniform "Unnamed" by the update entry: the "3D to 2D" argument, or the
// session manager's default texture space when that argument is none.
#include "quarn/rishadexec.h"
#include "risesman/appearance/smbuiltin.h"
#include "risesman/appearance/smtexsp.h"

namespace {

constexpr RtVersion CONCATENATE_VERSION = 0x05060300u;

RtShaderVersionHeader CONCATENATE_HEADER = {RI_SHADER_TAG, RI_SHADER_CLASS_TEXTURE_SPACE, "concatenate",
                                            CONCATENATE_VERSION};

enum { FIRST, SECOND };   // parameters "3D to 2D" and "2D to 2D"
enum { FIRST_IN_USE };    // the uniform

// Concatenations nest when one is the argument of another; a chain that
// leads back to itself would nest without end, so the depth is bounded.
constexpr int NESTING_LIMIT = 32;
thread_local int nesting = 0;

RtShader *shaderAt(void *block, RtNat32 kind, RtNat32 index) {
    const RtData d = smBlockValue(block, kind, index);
    return d.type == RI_TYPE_SHADER || d.type == RI_TYPE_GENERICPTR ? (RtShader *)d.u.ptr : nullptr;
}

RtStatus concatenateUpdate(void *block) {
    RtShader *first = shaderAt(block, 1, FIRST);
    if (!first) first = RiTextureSpaceGetDefault();
    RtData d{};
    d.type = RI_TYPE_SHADER;
    d.u.ptr = first;
    RiShaderArgBlockSet((RtShaderArgBlock *)block, 2, FIRST_IN_USE, &d);
    RtStatus status = first ? RiShaderReset(first) : RI_OK;
    if (RtShader *second = shaderAt(block, 1, SECOND)) status = RiShaderReset(second);
    return status;
}

RtStatus concatenateShade(void *, RtShadingGlobals *g, void *block) {
    if (!g || !block) return RI_ERR_BAD_ARG;
    if (nesting >= NESTING_LIMIT) return RI_ERR_BAD_ARG;
    ++nesting;
    RtStatus status = RiShaderExecute(shaderAt(block, 2, FIRST_IN_USE));
    if (RtShader *second = shaderAt(block, 1, SECOND)) status = RiShaderExecute(second);
    --nesting;
    return status;
}

} // namespace

extern "C" RtStatus RiConcatenateShaderDefine(void) {
    RtStatus status = RI_OK;
    if (!smBuiltinNeeded(&CONCATENATE_HEADER, &status)) return status;
    RtData none{};
    none.type = RI_TYPE_SHADER;
    RtCollection *p = RiCollectionCreate("concatenate_params");
    status |= smBuiltinParameter(p, SM_PARAM_ORDINARY, RI_TYPE_SHADER, 0, "3D to 2D", &none, CONCATENATE_VERSION, 22);
    status |= smBuiltinParameter(p, SM_PARAM_ORDINARY, RI_TYPE_SHADER, 0, "2D to 2D", &none, CONCATENATE_VERSION, 23);
    RtCollection *u = RiCollectionCreate("concatenate_uniforms");
    status |= smBuiltinParameter(u, SM_PARAM_UNIFORM, RI_TYPE_SHADER, 0, "Unnamed", nullptr, 0, 0);
    const SmEntry entries[] = {
        {2, (RtFunc)concatenateShade},
        {3, (RtFunc)concatenateShade},
        {4, (RtFunc)concatenateUpdate},
    };
    static const RtBitfield FLAGS[8] = {0, 0, 4, 0x440023u, 0x10u, 0, 0, 0};
    return smBuiltinDefine(&CONCATENATE_HEADER, p, u, status, nullptr, 0, entries, 3, FLAGS);
}
