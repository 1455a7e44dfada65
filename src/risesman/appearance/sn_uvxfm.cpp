// The texture-space shader "uv layout": texture coordinates (s, t) made
// from the surface parameters (u, v) by an angle, scales, offsets and
// reflections, the v direction flipped unless "v reflect" is set. The
// filtered entry also makes the s and t derivatives from the u and v ones.
#include <math.h>

#include "risesman/appearance/smbuiltin.h"

namespace {

constexpr RtVersion UV_VERSION = 0x05060300u;

RtShaderVersionHeader UV_HEADER = {RI_SHADER_TAG, RI_SHADER_CLASS_TEXTURE_SPACE, "uv layout", UV_VERSION};

// Parameters by position in the argument block.
enum { ANGLE, U_SCALE, V_SCALE, U_OFFSET, V_OFFSET, U_REFLECT, V_REFLECT, OFFSET_CENTRE };

// Uniforms m0 to m9.
enum { M0, M1, M2, M3, M4, M5, M6, M7, M8, M9, UNIFORMS };

// Turns the parameters in bank 1 of the block into ten uniforms in bank 2, so the shading entries
// need no trigonometry. Each row is a rotation times a reciprocal scale: s = M0*u + M2*v + M4 and
// t = M1*u + M3*v + M5.
RtStatus uvUpdate(void *block) {
    RtDouble m[UNIFORMS];
    m[M6] = smLayoutReciprocal(smBlockDouble(block, 1, U_SCALE));
    m[M7] = smLayoutReciprocal(smBlockDouble(block, 1, V_SCALE));
    // The angle is in degrees and is negated: 90 gives phi = -pi/2, c = 0 and s = -1, so before
    // offsets and flips s becomes v * M6 and t becomes -u * M7.
    const RtDouble phi = -smBlockDouble(block, 1, ANGLE) * M_PI / 180;
    const RtDouble c = cos(phi), s = sin(phi);
    const RtDouble uOffset = smBlockDouble(block, 1, U_OFFSET), vOffset = smBlockDouble(block, 1, V_OFFSET);
    m[M0] = c * m[M6];
    m[M2] = -s * m[M6];
    // The offset goes through the same rotation and scale with its sign turned, so the surface
    // point (u offset, v offset) lands on (0, 0).
    m[M4] = (-c * uOffset + s * vOffset) * m[M6];
    m[M1] = s * m[M7];
    m[M3] = c * m[M7];
    m[M5] = (-s * uOffset - c * vOffset) * m[M7];
    // Added after the scaling, so the offset point lands on (0.5, 0.5), which the 1 - x flips in
    // map leave in place.
    if (smBlockFlag(block, OFFSET_CENTRE)) m[M4] += 0.5, m[M5] += 0.5;
    // These signs serve the filtered entry. The two flags have opposite senses, since t is flipped
    // when "v reflect" is off.
    m[M8] = smBlockFlag(block, U_REFLECT) ? -1 : 1;
    m[M9] = smBlockFlag(block, V_REFLECT) ? 1 : -1;
    for (RtNat32 i = 0; i < UNIFORMS; ++i) smBlockSetDouble(block, 2, i, RI_TYPE_FLOAT, m[i]);
    return RI_OK;
}

void uniforms(void *block, RtDouble m[UNIFORMS]) {
    for (RtNat32 i = 0; i < UNIFORMS; ++i) m[i] = smBlockDouble(block, 2, i);
}

// The flips come last and mirror about 0.5: s = 0.2 becomes 0.8. The flags are read here directly,
// so their senses must stay in step with M8 and M9.
void map(void *block, const RtDouble m[UNIFORMS], RtShadingGlobals *g) {
    g->s = m[M0] * g->u + m[M2] * g->v + m[M4];
    g->t = m[M1] * g->u + m[M3] * g->v + m[M5];
    if (smBlockFlag(block, U_REFLECT)) g->s = 1 - g->s;
    if (!smBlockFlag(block, V_REFLECT)) g->t = 1 - g->t;
}

RtStatus uvShade(void *, RtShadingGlobals *g, void *block) {
    if (!g || !block) return RI_ERR_BAD_ARG;
    RtDouble m[UNIFORMS];
    uniforms(block, m);
    map(block, m, g);
    return RI_OK;
}

RtStatus uvShadeFiltered(void *, RtShadingGlobals *g, void *block) {
    if (!g || !block) return RI_ERR_BAD_ARG;
    RtDouble m[UNIFORMS];
    uniforms(block, m);
    map(block, m, g);
    // Without all four vectors the call still succeeds: s and t are set, and ds and dt keep the
    // values they came with.
    if (!g->dPds || !g->dPdt || !g->dPdu || !g->dPdv) return RI_OK;
    for (int i = 0; i < 3; ++i) {
        g->dPds[i] = m[M2] * g->dv * g->dPdv[i] + g->du * m[M0] * g->dPdu[i];
        g->dPdt[i] = m[M3] * g->dv * g->dPdv[i] + g->du * m[M1] * g->dPdu[i];
    }
    // The vectors were built from the unflipped coefficients, so the flip signs enter here.
    g->ds = smLayoutNormalise(g->dPds, m[M8]);
    g->dt = smLayoutNormalise(g->dPdt, m[M9]);
    return RI_OK;
}

} // namespace

extern "C" RtStatus RiUvLayoutShaderDefine(void) {
    RtStatus status = RI_OK;
    if (!smBuiltinNeeded(&UV_HEADER, &status)) return status;
    static const RtDouble ANGLES[2] = {-180, 180}, ANY[2] = {-1e20, 1e20};
    static const RtBoolean BOUNDED[2] = {1, 1}, OPEN[2] = {0, 0};
    const SmConstraint angle{RI_CONSTRAINT_RANGE, 1, nullptr, ANGLES, BOUNDED};
    const SmConstraint any{RI_CONSTRAINT_RANGE, 1, nullptr, ANY, OPEN};
    RtData zero{}, one{}, no{};
    zero.type = one.type = RI_TYPE_FLOAT;
    one.u.d = 1;
    no.type = RI_TYPE_BOOLEAN;
    const RtType F = RI_TYPE_FLOAT, B = RI_TYPE_BOOLEAN;
    const RtBitfield K = SM_PARAM_ORDINARY;
    const RtVersion V = UV_VERSION;
    RtCollection *p = RiCollectionCreate("uv layout_params");
    // The order of these calls must follow the parameter enum, because uvUpdate and map read the
    // block by position.
    status |= smBuiltinParameter(p, K, F, 0, "angle", &zero, V, 22, &angle);
    status |= smBuiltinParameter(p, K, F, 0, "u scale", &one, V, 23, &any);
    status |= smBuiltinParameter(p, K, F, 0x1A0u, "v scale", &one, V, 24, &any);
    status |= smBuiltinParameter(p, K, F, 0, "u offset", &zero, V, 25, &any);
    status |= smBuiltinParameter(p, K, F, 0x1170760u, "v offset", &zero, V, 26, &any);
    status |= smBuiltinParameter(p, K, B, 0, "u reflect", &no, V, 27);
    status |= smBuiltinParameter(p, K, B, 0, "v reflect", &no, V, 28);
    status |= smBuiltinParameter(p, K, B, 0, "offset centre", &no, V, 29);
    RtCollection *u = RiCollectionCreate("uv layout_uniforms");
    for (RtNat32 id = 0; id < 3; ++id) status |= smBuiltinUnnamed(u, id, 0);
    status |= smBuiltinPrivateFloats(u, 3, 8);
    status |= smBuiltinAdd(u, RiParameterCreateUnnamed9);
    static const char *const GLOBALS[] = {"s", "t", "dPds", "dPdt", "u", "v", "dPdu", "dPdv", "du", "dv", "ds", "dt"};
    const SmEntry entries[] = {
        {2, (RtFunc)uvShade},
        {3, (RtFunc)uvShadeFiltered},
        {4, (RtFunc)uvUpdate},
    };
    static const RtBitfield FLAGS[8] = {3, 0, 4, 0x440023u, 0, 1, 0, 0};
    // Failures above are gathered in status and handed on instead of ending the function early; 12
    // and 3 must match the lengths of GLOBALS and entries.
    return smBuiltinDefine(&UV_HEADER, p, u, status, GLOBALS, 12, entries, 3, FLAGS);
}
