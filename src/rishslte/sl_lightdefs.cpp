// sl_lightdefs.cpp - the definitions of the five core light shaders
// ("spot", "point", "distant", "eye", "ambient"): their argument, history
// and uniform tables, flag words, light data, entries and GPU bodies, run
// through the library's definition procedure.
#include "quarn/rishslte.h"
#include "rishslte/slpattern.h"

using namespace sl;

namespace {

constexpr RtVersion VERSION_7_2 = 0x07020300u;
constexpr RtBitfield KIND_POSITION = 0x81u;    // a user argument the editors show as a position
constexpr RtBitfield KIND_GPU_SAMPLER = 0x1F00u; // a GPU uniform typed by its flags word
constexpr RtEnum GPU_SAMPLER_2D = 4;

// Word 7 is 0 in both tables. The light entries later or their globals mask into flag word 7 of
// the instance, so bits placed here would stay set beside those.
const RtBitfield LIGHT_FLAGS[8] = {0, 0, 4, 0x440023u, 0, 0, 0, 0};
const RtBitfield EYE_FLAGS[8] = {3, 0, 4, 0x440023u, 0, 0, 0, 0};

const RtNat32 SPOT_DATA[3] = {2, 0x80, 1};
const RtNat32 POINT_DATA[3] = {2, 0x20, 1};
const RtNat32 DISTANT_DATA[3] = {2, 0x40, 1};
const RtNat32 EYE_DATA[3] = {2, 0x100, 1};
const RtNat32 AMBIENT_DATA[3] = {1, 8, 1};

// The length of each list is repeated by hand in the oneOf() calls that use it, 5 for
// FALL_OFF_LAWS for example, so a new value means changing the count there as well.
const RtNat32 FALL_OFF_LAWS[] = {1, 2, 3, 4, 5};
const RtNat32 SHADOW_TYPES[] = {1, 2};
const RtNat32 BOOLEANS[] = {0, 1};
// The spot and point updates test for the same range with "greater than 4". Extending this list
// without changing them would make a newly accepted value warn and fall back to 0.
const RtNat32 RADIAL_UNITS[] = {0, 1, 2, 3, 4};
// The distant update repeats these four values in its own test, so both places have to change
// together. Note the gap: 7 is refused although 6 and 8 are accepted.
const RtNat32 DISTANT_UNITS[] = {0, 5, 6, 8};
const RtNat32 TRANSPARENCY_MASK[] = {0xF};
const RtNat32 ACCELERATION_MASK[] = {0x1F};

constexpr RtNat32 INTENSITY_ID = 10017;
constexpr RtNat32 SHADOWS_ID = 10024;

RtData real3(RtType type, double x, double y, double z) { return point(type, x, y, z); }
RtData boolean(bool v) { return integer(RI_TYPE_BOOLEAN, v ? 1 : 0); }

// The private uniform that keeps the shadow resolution last seen, 256 at
// first.
Arg resolutionUniform(RtNat32 id) {
    // The 256 equals the default of the "shadow resolution" row, so the remembered and the current
    // value agree until that argument changes. The update entries pass this slot by address to
    // RiLightCalculateShadowType.
    Arg a = uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_INT32, "Unnamed", id);
    a.def = integer(RI_TYPE_INT32, 256);
    return a;
}

// The argument rows every light with a shadow map shares, in table order
// from "shadow type" to "shadow tolerance", with ids from `firstId`.
void shadowRows(Arg *rows, RtNat32 firstId) {
    // Fills seven consecutive rows with ids firstId to firstId + 6, so the caller must keep both
    // free. For the spot, &args[9] and 31 take rows 9 to 15 and ids 31 to 37, and the colour
    // temperature follows at row 16 with id 38.
    rows[0] = own(KIND_USER, RI_TYPE_ENUM, "shadow type", integer(RI_TYPE_ENUM, 1), firstId, oneOf(2, SHADOW_TYPES));
    rows[1] = own(KIND_USER, RI_TYPE_BITFIELD, "shadow transparency", integer(RI_TYPE_BITFIELD, 8), firstId + 1,
                  withinMask(TRANSPARENCY_MASK));
    rows[2] = own(KIND_USER, RI_TYPE_BITFIELD, "shadow acceleration", integer(RI_TYPE_BITFIELD, 0), firstId + 2,
                  withinMask(ACCELERATION_MASK));
    // The first range is the hard limit and the second the soft one. Zero is allowed on purpose:
    // the shadow-create methods take a resolution of 0 as "no map" and return without an error.
    rows[3] = own(KIND_USER, RI_TYPE_INT32, "shadow resolution", integer(RI_TYPE_INT32, 256), firstId + 3,
                  between(0, 8000), between(50, 2048));
    rows[4] = own(KIND_USER, RI_TYPE_INT32, "shadow quality", integer(RI_TYPE_INT32, 4), firstId + 4, between(1, 16),
                  between(4, 9), VERSION_DICTIONARY);
    rows[5] = own(KIND_USER, RI_TYPE_FLOAT, "shadow softness", real(1), firstId + 5, between(0.1, 20), between(1, 4));
    rows[6] = own(KIND_USER, RI_TYPE_FLOAT, "shadow tolerance", real(0), firstId + 6, between(0, 1), between(0, 0.1),
                  VERSION_DICTIONARY);
}

Arg colourRow(RtNat32 id) {
    return own(KIND_USER, RI_TYPE_COLOUR, "colour", colour(1, 1, 1), id, atLeast(0), between(0, 1));
}
// The default x and y are 0, and z tells the two ends of a beam apart: "location" at z = 1 and
// "to" at z = 0 give a default axis of (0,0,-1). The point light has no second end and passes 0.
Arg positionRow(const char *name, RtNat32 id, double z) {
    return own(KIND_POSITION, RI_TYPE_POINT, name, real3(RI_TYPE_POINT, 0, 0, z), id, unbounded(), none(),
               VERSION_7_2);
}
// The old rows repeat the name of a current argument under an id of their own. They stand behind
// the current rows in each table, and a History entry ties the two together by index.
Arg oldPositionRow(const char *name, RtNat32 id, double z, Constraint range) {
    return own(KIND_USER, RI_TYPE_POINT, name, real3(RI_TYPE_POINT, 0, 0, z), id, range);
}
// The default 0 lies inside the hard range but below the soft range, which starts at 150, so a
// light at its default sits outside the suggested values without breaking the limit.
Arg temperatureRow(RtNat32 id) {
    return own(KIND_USER, RI_TYPE_FLOAT, "colour temperature", real(0), id, between(0, 50000), between(150, 50000));
}
Arg booleanRow(const char *name, RtNat32 id) { return own(KIND_USER, RI_TYPE_BOOLEAN, name, boolean(false), id); }
Arg oldToleranceRow(RtNat32 id) {
    return own(KIND_USER, RI_TYPE_FLOAT, "shadow tolerance", real(0), id, between(0, 1));
}
Arg oldIntensityRow(RtNat32 id, Constraint soft) {
    return own(KIND_USER, RI_TYPE_FLOAT, "intensity", real(1), id, unbounded(), soft);
}
Arg oldShadowsRow(RtNat32 id) {
    return own(KIND_USER, RI_TYPE_BOOLEAN, "shadows", boolean(false), id, none(), oneOf(2, BOOLEANS));
}
Arg oldQualityRow(RtNat32 id) {
    return own(KIND_USER, RI_TYPE_INT32, "shadow quality", integer(RI_TYPE_INT32, 4), id, between(1, 16));
}

// The two render hooks come last because they are optional; the eye light is the one that passes
// them. Entries not named here stay zero through the value initialisation.
Entries lightEntries(RtFunc update, RtFunc initialise, RtFunc free, RtFunc prerender = nullptr,
                     RtFunc postrender = nullptr) {
    Entries e{};
    e.update = update;
    e.prerender = prerender;
    e.postrender = postrender;
    e.initialise = initialise;
    e.free = free;
    return e;
}

Shader lightShader(RtShaderVersionHeader *identity, const char *name, const Arg *args, RtNat32 argCount,
                   const History *histories, RtNat32 historyCount, const Arg *uniforms, RtNat32 uniformCount,
                   const RtBitfield *flags, const RtNat32 *lightData, Entries entries, const char *body) {
    // The result keeps pointers to the caller's tables and copies none of them. Those tables are
    // mostly locals of the define functions, so the Shader has to be handed to define() before the
    // caller returns. Fields not set here, such as globals and globalCount, stay zero.
    Shader s{};
    s.identity = identity;
    s.shaderClass = RI_SHADER_CLASS_LIGHT;
    s.name = name;
    s.args = args;
    s.argCount = argCount;
    s.histories = histories;
    s.historyCount = historyCount;
    s.uniforms = uniforms;
    s.uniformCount = uniformCount;
    s.defaultFlags = flags;
    s.lightData = lightData;
    s.entries = entries;
    s.shadeSlots = false;
    s.gpuBody = body;
    return s;
}

// ---- GPU bodies ---------------------------------------------------------------------

const char SPOT_BODY[] =
    "   float isLit = 1;"
    "   if (Params.z * ShadowsOn > 0.5) {"
    "      float3 LU = (ShadowTexCoords.xyz / ShadowTexCoords.w) * 0.5 + 0.5;"
    "      float z = tex2D(ShadowMap, LU.xy).x;"
    "      if (z < 1) isLit = (z + 0.004 < LU.z) ? 0 : 1;"
    "   }"
    "   if (isLit > 0.5) {"
    "      float3 L = normalize(Position - Pw);"
    "      float s = dot(-L, Direction);"
    "      if (s > Params.x) {"
    "         s = smoothstep(Params.x, Params.y, s);"
    "         float3 H = normalize(-UnitI + L);"
    "         float LdotN = dot(L, N);"
    "         float HdotN = dot(H, N);"
    "         float4 lighting = lit(LdotN, HdotN, SpecExp);"
    "         Diffuse += lighting.y * s * Colour;"
    "         Specular += lighting.z * s * Colour;"
    "      }"
    "   }";

// Adjacent literals join into one string without line breaks, so a "//" comment inside a body
// would swallow the rest of it. Names such as Colour and Position must match the names in the
// light's uniform table. This body has no shadow test, and the point table accordingly has no
// ShadowMap row.
const char POINT_BODY[] = "   float3 L = normalize(Position - Pw);"
                          "   float3 H = normalize(-UnitI + L);"
                          "   float LdotN = dot(L, N);"
                          "   float HdotN = dot(H, N);"
                          "   float4 lighting = lit(LdotN, HdotN, SpecExp);"
                          "   Diffuse += lighting.y * Colour;"
                          "   Specular += lighting.z * Colour;";

// The projected coordinates run from -1 to 1 and are mapped to 0 to 1 before the lookup. A stored
// depth of 1 counts as no occluder. The 0.004 margin stops a surface from shadowing itself: with z
// = 0.5, a depth of 0.503 stays lit and 0.51 is dark. As the light is parallel, -Direction
// replaces a vector worked out from a position.
const char DISTANT_BODY[] =
    "   float isLit = 1;"
    "   if (ShadowsEnabled * ShadowsOn > 0.5) {"
    "      float3 LU = (ShadowTexCoords.xyz / ShadowTexCoords.w) * 0.5 + 0.5;"
    "      float z = tex2D(ShadowMap, LU.xy).x;"
    "      if (z < 1) isLit = (z + 0.004 < LU.z) ? 0 : 1;"
    "   }"
    "   if (isLit > 0.5) {"
    "      float LdotN = dot(-Direction, N);"
    "      float3 H = normalize(-UnitI - Direction);"
    "      float HdotN = dot(H, N);"
    "      float4 lighting = lit(LdotN, HdotN, SpecExp);"
    "      Diffuse += lighting.y * Colour;"
    "      Specular += lighting.z * Colour;"
    "   }";

// The light sits at the viewer, so the light vector, the view vector and the half vector between
// them coincide. That is why LdotN is passed to lit() twice.
const char EYE_BODY[] = "   float LdotN = dot(-EyeVec, N);"
                        "   float4 lighting = lit(LdotN, LdotN, SpecExp);"
                        "   Diffuse += lighting.y * Colour;"
                        "   Specular += lighting.z * Colour;";

const char AMBIENT_BODY[] = "   Ambient += Colour;";

// These have static storage because lightShader passes their addresses on, and unlike the argument
// tables they outlive the define call. No two shaders share one.
RtShaderVersionHeader SPOT_IDENTITY, POINT_IDENTITY, DISTANT_IDENTITY, EYE_IDENTITY, AMBIENT_IDENTITY;

} // namespace

extern "C" {

RtStatus RiShaderDefineLightSpot(void) {
    // Rows 0 to 19 must keep the order of SpotArg in sl_lightspot.cpp, since the light methods
    // fetch arguments by index. Rows 20 to 25 are the old forms. The size 26 appears again in the
    // lightShader call below.
    Arg args[26];
    args[0] = take(INTENSITY_ID);
    args[1] = colourRow(23);
    args[2] = positionRow("location", 24, 1);
    args[3] = positionRow("to", 25, 0);
    args[4] = own(KIND_USER, RI_TYPE_ENUM, "fall off", integer(RI_TYPE_ENUM, 1), 26, oneOf(5, FALL_OFF_LAWS));
    args[5] = own(KIND_USER, RI_TYPE_FLOAT, "cone angle", real(60), 27, between(0, 179), between(1, 179));
    // The hard limit 89.5 is half the largest cone angle of 179. A delta as large as half the cone
    // makes the soft edge reach the axis, and the update cuts larger values down to that.
    args[6] = own(KIND_USER, RI_TYPE_FLOAT, "cone delta angle", real(5), 28, between(0, 89.5), between(1, 20));
    args[7] = own(KIND_USER, RI_TYPE_FLOAT, "beam distribution", real(2), 29, atLeast(0), between(0, 5));
    args[8] = take(SHADOWS_ID);
    shadowRows(&args[9], 31);
    args[16] = temperatureRow(38);
    args[17] = own(KIND_USER, RI_TYPE_ENUM, "intensity units", integer(RI_TYPE_ENUM, 0), 39, oneOf(5, RADIAL_UNITS));
    args[18] = booleanRow("scattering", 40);
    args[19] = booleanRow("forwards", 41);
    args[20] = oldToleranceRow(47);
    args[21] = oldPositionRow("location", 42, 1, unbounded());
    args[22] = oldPositionRow("to", 43, 0, unbounded());
    args[23] = oldIntensityRow(44, between(0, 10));
    args[24] = oldShadowsRow(45);
    args[25] = oldQualityRow(46);
    // Each entry holds a count and then row indexes, not ids, with the current row first. {15, 20}
    // pairs the "shadow tolerance" that shadowRows wrote at 9 + 6 = 15 with the old one at 20.
    // Inserting a row shifts the indexes behind it, and these pairs must follow.
    const History histories[] = {{2, {0, 23}}, {2, {2, 21}}, {2, {3, 22}}, {2, {8, 24}}, {2, {13, 25}}, {2, {15, 20}}};
    // The order must match SpotUniform in sl_lightspot.cpp. The first four rows are private
    // storage that the update fills for the other methods. "Params" packs the outer cosine, the
    // inner cosine and the shadow switch into x, y and z, as the GPU body reads them.
    const Arg uniforms[] = {
        uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_VECTOR, "Unnamed", 0),
        uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_FLOAT, "Unnamed", 1),
        uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_FLOAT, "Unnamed", 2),
        resolutionUniform(3),
        uniform(KIND_GPU_UNIFORM, RI_TYPE_COLOUR, "Colour", 4),
        uniform(KIND_GPU_UNIFORM, RI_TYPE_POINT, "Direction", 5),
        uniform(KIND_GPU_UNIFORM, RI_TYPE_POINT, "Position", 6),
        uniform(KIND_GPU_SAMPLER, RI_TYPE_GENERICPTR, "ShadowMap", 7, GPU_SAMPLER_2D),
        uniform(KIND_GPU_UNIFORM, RI_TYPE_HPOINT, "Params", 8),
    };
    return define(lightShader(&SPOT_IDENTITY, "spot", args, 26, histories, 6, uniforms, 9, LIGHT_FLAGS, SPOT_DATA,
                              lightEntries((RtFunc)RiShaderLightSpotUpdate, (RtFunc)RiShaderLightSpotInitialise,
                                           (RtFunc)RiShaderNoOp),
                              SPOT_BODY));
}

RtStatus RiShaderDefineLightPoint(void) {
    // Rows 0 to 15 follow PointArg and rows 16 to 20 are the old forms. With no "to" row and no
    // cone rows, the shared shadow block starts at 5 here and at 9 in the spot, so the history
    // indexes differ as well.
    Arg args[21];
    args[0] = take(INTENSITY_ID);
    args[1] = colourRow(23);
    args[2] = positionRow("location", 24, 0);
    args[3] = own(KIND_USER, RI_TYPE_ENUM, "fall off", integer(RI_TYPE_ENUM, 1), 25, oneOf(5, FALL_OFF_LAWS));
    args[4] = take(SHADOWS_ID);
    shadowRows(&args[5], 27);
    args[12] = temperatureRow(34);
    args[13] = own(KIND_USER, RI_TYPE_ENUM, "intensity units", integer(RI_TYPE_ENUM, 0), 35, oneOf(5, RADIAL_UNITS));
    args[14] = booleanRow("scattering", 36);
    args[15] = booleanRow("forwards", 37);
    args[16] = oldToleranceRow(42);
    args[17] = oldPositionRow("location", 38, 0, unbounded());
    args[18] = oldIntensityRow(39, none());
    args[19] = oldShadowsRow(40);
    args[20] = oldQualityRow(41);
    const History histories[] = {{2, {0, 18}}, {2, {2, 17}}, {2, {4, 19}}, {2, {9, 20}}, {2, {11, 16}}};
    // These three rows follow PointUniform. The remembered resolution is at index 0 because this
    // light has no axis or cone cosines to store in front of it.
    const Arg uniforms[] = {
        resolutionUniform(0),
        uniform(KIND_GPU_UNIFORM, RI_TYPE_COLOUR, "Colour", 1),
        uniform(KIND_GPU_UNIFORM, RI_TYPE_POINT, "Position", 2),
    };
    return define(lightShader(&POINT_IDENTITY, "point", args, 21, histories, 5, uniforms, 3, LIGHT_FLAGS, POINT_DATA,
                              lightEntries((RtFunc)RiShaderLightPointUpdate, (RtFunc)RiShaderLightPointInitialise,
                                           (RtFunc)RiShaderNoOp),
                              POINT_BODY));
}

RtStatus RiShaderDefineLightDistant(void) {
    // Rows 0 to 14 follow DistantArg in sl_lightdistant.cpp and rows 15 to 20 are the old forms.
    // Parallel light has no "fall off" row, and there is no "forwards" row either.
    Arg args[21];
    args[0] = take(INTENSITY_ID);
    args[1] = colourRow(23);
    args[2] = positionRow("location", 24, 1);
    args[3] = positionRow("to", 25, 0);
    args[4] = take(SHADOWS_ID);
    shadowRows(&args[5], 27);
    // The units come before the temperature here, the reverse of the spot and point tables.
    // DistantArg has the same order, so swapping the two rows to match the other lights would make
    // the update read the wrong slots.
    args[12] = own(KIND_USER, RI_TYPE_ENUM, "intensity units", integer(RI_TYPE_ENUM, 0), 34, oneOf(4, DISTANT_UNITS));
    args[13] = temperatureRow(35);
    args[14] = booleanRow("scattering", 36);
    args[15] = oldToleranceRow(42);
    args[16] = oldPositionRow("location", 37, 1, none());
    args[17] = oldPositionRow("to", 38, 0, none());
    args[18] = oldIntensityRow(39, between(0, 10));
    args[19] = oldShadowsRow(40);
    args[20] = oldQualityRow(41);
    const History histories[] = {{2, {0, 18}}, {2, {2, 16}}, {2, {3, 17}}, {2, {4, 19}}, {2, {9, 20}}, {2, {11, 15}}};
    const Arg uniforms[] = {
        uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_VECTOR, "Unnamed", 0),
        resolutionUniform(1),
        uniform(KIND_GPU_UNIFORM, RI_TYPE_COLOUR, "Colour", 2),
        uniform(KIND_GPU_UNIFORM, RI_TYPE_POINT, "Direction", 3),
        uniform(KIND_GPU_SAMPLER, RI_TYPE_GENERICPTR, "ShadowMap", 4, GPU_SAMPLER_2D),
        uniform(KIND_GPU_UNIFORM, RI_TYPE_FLOAT, "ShadowsEnabled", 5),
    };
    return define(lightShader(&DISTANT_IDENTITY, "distant", args, 21, histories, 6, uniforms, 6, LIGHT_FLAGS,
                              DISTANT_DATA,
                              lightEntries((RtFunc)RiShaderLightDistantUpdate, (RtFunc)RiShaderLightDistantInitialise,
                                           (RtFunc)RiShaderNoOp),
                              DISTANT_BODY));
}

RtStatus RiShaderDefineLightEye(void) {
    const Arg args[] = {
        colourRow(22),
        take(INTENSITY_ID),
        oldIntensityRow(24, between(0, 10)),
    };
    const History histories[] = {{2, {1, 2}}};
    const Arg uniforms[] = {uniform(KIND_GPU_UNIFORM, RI_TYPE_COLOUR, "Colour", 0)};
    // These are the shading globals the eye methods read: E for the eye position, unitI and modI
    // for samples on the incident ray. A new global used in those methods belongs in this list,
    // with globalCount raised to match.
    static const char *const GLOBALS[] = {"E", "unitI", "modI"};
    Shader s = lightShader(&EYE_IDENTITY, "eye", args, 3, histories, 1, uniforms, 1, EYE_FLAGS, EYE_DATA,
                           lightEntries((RtFunc)RiShaderLightEyeUpdate, (RtFunc)RiShaderLightEyeInitialise,
                                        (RtFunc)RiShaderNoOp, (RtFunc)RiShaderLightEyePrerender,
                                        (RtFunc)RiShaderLightEyePostrender),
                           EYE_BODY);
    s.globals = GLOBALS;
    s.globalCount = 3;
    return define(s);
}

RtStatus RiShaderDefineLightAmbient(void) {
    // Intensity is copied with a default of 0.1 instead of being taken as it stands, and the old
    // row repeats that 0.1, so both forms start at the same brightness.
    const Arg args[] = {
        colourRow(22),
        copy(INTENSITY_ID, real(0.1), 23),
        own(KIND_USER, RI_TYPE_FLOAT, "intensity", real(0.1), 24, unbounded(), between(0, 10)),
    };
    const History histories[] = {{2, {1, 2}}};
    const Arg uniforms[] = {uniform(KIND_GPU_UNIFORM, RI_TYPE_COLOUR, "Colour", 0)};
    // There is no initialise entry, so the ambient update has to set the globals mask itself.
    return define(lightShader(&AMBIENT_IDENTITY, "ambient", args, 3, histories, 1, uniforms, 1, LIGHT_FLAGS,
                              AMBIENT_DATA, lightEntries((RtFunc)RiShaderLightAmbientUpdate, nullptr, nullptr),
                              AMBIENT_BODY));
}

} // extern "C"
