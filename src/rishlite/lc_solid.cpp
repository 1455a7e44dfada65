// lc_solid.cpp - the solid polka and solid clouds colour shaders: patterns
// of the shading point's position in space, so that they run through an
// object like a solid material.
#include <algorithm>

#include "quarn/rinoise.h"
#include "rishlite/lc_common.h"
#include "rishlite/lt_common.h"

namespace {

using namespace lc;

// Colours a surface from the position of the shading point alone, either as soft-edged balls on a
// cubic lattice or as a sum of noise octaves. For both shaders an update entry turns the user
// arguments into uniform values, stored once for the CPU shade entry and once packed for the GPU
// body, so update must run before shade and must write both copies. The shade entries take their
// colours straight from the arguments and blend them by a weight. The enums give positions in the
// argument and uniform arrays of the Define functions and have to follow their order.
const RtBitfield SOLID_FLAGS[8] = {2, 0, 4, 0x440023, 0, 0, 0, 0};
const char *const GLOBALS_P[] = {"Co", "P"};

// ---- solid polka ---------------------------------------------------------------

enum { P_SCALE, P_SEPARATION, P_RADIUS, P_SOFTNESS, P_BACKGROUND, P_SPOT };
enum { PU_CELL, PU_HALF, PU_INNER, PU_OUTER, PU_BACK, PU_SPOT, PU_PARAMS };

void polkaUpdate(RtShaderArgBlock *b) {
    const double scale = realAt(b, P_SCALE);
    const double cell = scale * realAt(b, P_SEPARATION);
    const double radius = scale * realAt(b, P_RADIUS), outer = scale * realAt(b, P_SOFTNESS) + radius;
    setPrivate(b, PU_CELL, cell);
    setPrivate(b, PU_HALF, cell / 2);
    setPrivate(b, PU_INNER, radius * radius);
    setPrivate(b, PU_OUTER, outer * outer);
    putTriple(uniformValue(b, PU_BACK), RI_TYPE_COLOUR, colourAt(b, P_BACKGROUND));
    putTriple(uniformValue(b, PU_SPOT), RI_TYPE_COLOUR, colourAt(b, P_SPOT));
    setHPoint(uniformValue(b, PU_PARAMS), cell, cell / 2, radius * radius, outer * outer);
}

// Folds the point into one lattice cell and measures its squared distance from the cell's centre,
// where the ball sits. Neighbouring cells are not looked at, so a ball with its soft edge wider
// than the cell ends at the cell's faces.
RtStatus polkaShade(RtShaderPrototype *, RtShadingGlobals *g, RtShaderArgBlock *b) {
    const Values k(b);
    if (!k.ok()) return 0;
    const double cell = k.priv(PU_CELL);
    // A lattice of cell size 0 (separation or scale 0) holds no ball: a
    // remainder by 0 has no value, so the surface shows the background.
    if (!(std::fabs(cell) > 0) || !std::isfinite(cell) || !g->P) {
        const double *back = k.colour(P_BACKGROUND);
        for (int i = 0; i < 3; ++i) g->Co[i] = back[i];
        return 0;
    }
    const double half = k.priv(PU_HALF);
    double r2 = 0;
    for (int i = 0; i < 3; ++i) {
        // The wrap makes negative coordinates continue the lattice: with cell 1, -0.25 becomes
        // 0.75 and d is -0.25. A negative whole multiple of the cell wraps to the cell size
        // instead of 0, which gives the same squared distance.
        const double d = half - wrap(g->P[i], cell);
        r2 += d * d;
    }
    // Weight 0 is the spot colour and 1 the background. With the defaults, (0.5, 0.5, 0.3) has r2
    // = 0.04, inside 0.16, and shows the spot; the lattice corner (0, 0, 0) has r2 = 0.75, beyond
    // 0.25, and shows the background.
    mix(g->Co, k.colour(P_SPOT), k.colour(P_BACKGROUND), ss(k.priv(PU_INNER), k.priv(PU_OUTER), r2));
    return 0;
}

RtShaderArgBlock *polkaInitialise(RtShaderArgBlock *b) {
    if (RtBitfield *w = flagWord(b, 7)) *w = 0x24;
    return b;
}

// ---- solid clouds ----------------------------------------------------------------

enum { C_SCALE, C_BACKGROUND, C_CLOUDS, C_DETAIL };
enum { CU_FREQUENCY, CU_WEIGHT, CU_PARAMS, CU_BACK, CU_CLOUD };

void cloudsUpdate(RtShaderArgBlock *b) {
    const double scale = realAt(b, C_SCALE);
    // At scale 1 one unit of space spans ten units of noise. A scale within 1e-6 of 0 gets the
    // fixed frequency 1e7, which avoids a division by 0.
    const double frequency = std::fabs(scale) >= 1e-6 ? 10 / scale : 1e7;
    const RtInt32 n = intAt(b, C_DETAIL);
    // The octave weights 1/S, 1/(2S), ... add up to 2; with no octave the
    // weight is 0.
    const double S = n >= 1 ? 1 - std::ldexp(1.0, -std::min<RtInt32>(n, 1074)) : 0;
    // For two octaves S is 0.75, so the weights are 4/3 and 2/3 and add up to 2. The guard covers
    // a detail below 1, where S is 0.
    const double weight = S > 0 ? 1 / S : 0;
    setPrivate(b, CU_FREQUENCY, frequency);
    setPrivate(b, CU_WEIGHT, weight);
    setHPoint(uniformValue(b, CU_PARAMS), frequency, weight, 0, 0);
    putTriple(uniformValue(b, CU_BACK), RI_TYPE_COLOUR, colourAt(b, C_BACKGROUND));
    putTriple(uniformValue(b, CU_CLOUD), RI_TYPE_COLOUR, colourAt(b, C_CLOUDS));
    // Solid clouds registers no initialise entry, so the flag is set here; the OR keeps the other
    // bits and makes repeated updates harmless.
    if (RtBitfield *w = flagWord(b, 7)) *w |= 0x4;
}

// Sums the distance of the noise from its middle value 0.5 over the octaves, doubling the
// frequency and halving the weight at each step. A missing position is shaded as the origin, and
// with no octaves the sum stays 0 and the background shows.
RtStatus cloudsShade(RtShaderPrototype *, RtShadingGlobals *g, RtShaderArgBlock *b) {
    const Values k(b);
    if (!k.ok()) return 0;
    const double frequency = k.priv(CU_FREQUENCY);
    double p[3] = {0, 0, 0};
    if (g->P)
        for (int i = 0; i < 3; ++i) p[i] = frequency * g->P[i];
    double sum = 0, w = k.priv(CU_WEIGHT);
    for (RtInt32 i = 0, n = k.integer(C_DETAIL); i < n; ++i) {
        // The octave weights add up to 2, so the sum stays within 0 to 1
        // only for noise values within 0 to 1; the noise families stray a
        // little beyond them, so each value is held to that range.
        const double noise = std::clamp(RiNoise3(p), 0.0, 1.0);
        // The distance is at most 0.5 and the weights add up to 2, so the sum cannot pass 1, apart
        // from rounding, and serves directly as the blend weight. This relies on the loop running
        // for the same detail that cloudsUpdate used for CU_WEIGHT, so a changed detail needs an
        // update first.
        sum += std::fabs(0.5 - noise) * w;
        for (double &c : p) c *= 2;
        w /= 2;
    }
    mix(g->Co, k.colour(C_BACKGROUND), k.colour(C_CLOUDS), sum);
    return 0;
}

} // namespace

extern "C" {

RtStatus RiShaderDefineColourSolidClouds(void) {
    static RtShaderVersionHeader identity;
    static RtShaderGpuExtras extras;
    static const Arg args[] = {
        take(10001, V60),
        colourArg("background colour", 0, 0, 1, 23),
        colourArg("clouds colour", 1, 1, 1, 24),
        own(KIND_USER, RI_TYPE_INT32, "detail", integer(RI_TYPE_INT32, 2), 25, between(1, 10), between(1, 5), V71),
        own(KIND_USER, RI_TYPE_FLOAT, "scale", real(1.0), 27, atLeast(0), atLeast(0)),
        own(KIND_USER, RI_TYPE_INT32, "detail", integer(RI_TYPE_INT32, 2), 26, between(1, 16), between(5, 15)),
    };
    // Pairs of positions in args: the scale at 0 and 4, the detail at 3 and 5. Shading reads the
    // first of each pair through C_SCALE and C_DETAIL.
    static const History histories[] = {{2, {0, 4}}, {2, {3, 5}}};
    static const Arg uniforms[] = {
        uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_FLOAT, "Unnamed", 0),
        uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_FLOAT, "Unnamed", 1),
        uniform(KIND_GPU_UNIFORM, RI_TYPE_HPOINT, "Params", 2),
        uniform(KIND_GPU_UNIFORM, RI_TYPE_COLOUR, "BackgroundColour", 3),
        uniform(KIND_GPU_UNIFORM, RI_TYPE_COLOUR, "CloudColour", 4),
    };
    Shader s{};
    s.identity = &identity;
    s.shaderClass = RI_SHADER_CLASS_COLOUR;
    s.name = "solid clouds";
    s.args = args;
    s.argCount = 6;
    s.histories = histories;
    s.historyCount = 2;
    s.uniforms = uniforms;
    s.uniformCount = 5;
    s.globals = GLOBALS_P;
    s.globalCount = 2;
    s.defaultFlags = SOLID_FLAGS;
    s.entries = Entries{cloudsShade, cloudsShade, nullptr, nullptr, LC_F(cloudsUpdate),
                        nullptr, nullptr, nullptr, nullptr};
    s.shadeSlots = true;
    s.gpuBody = "    float3 sample_point = Params.x * P;\n"
                "    float scale_factor = Params.y;\n"
                "    float sum = scale_factor * abs(0.5 - smd_noise3(sample_point));\n"
                "    sample_point *= 2.0;\n"
                "    scale_factor *= 0.5;\n"
                "    Co = lerp(BackgroundColour, CloudColour, sum);";
    const RtStatus st = define(s);
    // The GPU body calls smd_noise3, so the noise library is attached, and only after the
    // definition has succeeded. The name given here must equal s.name.
    if (st == 0)
        lt::attachGpuExtras(RI_SHADER_CLASS_COLOUR, "solid clouds", &extras, nullptr, RiShaderGpuLibraryNoiseCreate());
    return st;
}

RtStatus RiShaderDefineColourSolidPolka(void) {
    static RtShaderVersionHeader identity;
    static const Arg args[] = {
        take(10001, V60),
        own(KIND_USER_NEW, RI_TYPE_FLOAT, "separation", real(1.0), 23, between(0, 1), none(), V72),
        own(KIND_USER_NEW, RI_TYPE_FLOAT, "radius", real(0.4), 24, between(0, 1), none(), V72),
        own(KIND_USER, RI_TYPE_FLOAT, "edge softness", real(0.1), 25, between(0, 1)),
        colourArg("background colour", 1, 1, 1, 26),
        colourArg("spot colour", 1, 0, 0, 27),
        own(KIND_USER, RI_TYPE_FLOAT, "scale", real(1.0), 30, atLeast(0)),
        own(KIND_USER, RI_TYPE_FLOAT, "separation", real(1.0), 28, between(0, 1)),
        own(KIND_USER, RI_TYPE_FLOAT, "radius", real(0.4), 29, between(0, 1)),
    };
    // Scale, separation and radius each have two entries in args. The first of each pair sits at
    // the position the P_ enum names, so new arguments must not shift positions 0 to 5.
    static const History histories[] = {{2, {0, 6}}, {2, {1, 7}}, {2, {2, 8}}};
    // The first four are the numbers polkaShade reads; Params packs the same four for the GPU body
    // as x, y, z and w. The two built entries take positions 5 and 6, which PU_SPOT and PU_PARAMS
    // rely on.
    static const Arg uniforms[] = {
        uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_FLOAT, "Unnamed", 0),
        uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_FLOAT, "Unnamed", 1),
        uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_FLOAT, "Unnamed", 2),
        uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_FLOAT, "Unnamed", 3),
        uniform(KIND_GPU_UNIFORM, RI_TYPE_COLOUR, "BackColour", 4),
        built(RiShaderUniformSpotColourCreate),
        built(RiShaderUniformParams6Create),
    };
    Shader s{};
    s.identity = &identity;
    s.shaderClass = RI_SHADER_CLASS_COLOUR;
    s.name = "solid polka";
    s.args = args;
    s.argCount = 9;
    s.histories = histories;
    s.historyCount = 3;
    s.uniforms = uniforms;
    s.uniformCount = 7;
    s.globals = GLOBALS_P;
    s.globalCount = 2;
    s.defaultFlags = SOLID_FLAGS;
    s.entries = Entries{polkaShade, polkaShade, nullptr, nullptr, LC_F(polkaUpdate),
                        nullptr, nullptr, LC_F(polkaInitialise), LC_F(nothing)};
    s.shadeSlots = true;
    s.gpuBody = "    float3 loc = fmod(P, Params.x);\n"
                "    if (P.x < 0.0) loc.x += Params.x;\n"
                "    if (P.y < 0.0) loc.y += Params.x;\n"
                "    if (P.z < 0.0) loc.z += Params.x;\n"
                "    float3 d = Params.y - loc;\n"
                "    float r2 = dot(d, d);\n"
                "    float value = smoothstep(Params.z, Params.w, r2);\n"
                "    Co = lerp(SpotColour, BackColour, value);";
    return define(s);
}

} // extern "C"
