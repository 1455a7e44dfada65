// lc_procedural.cpp - the procedural colour shaders: "simple wood" (rings
// about an axis disturbed by noise), "cubes" (a solid checker), "chrome" (a
// ramp indexed by the reflected view direction), "blue marble" (a ramp
// indexed by turbulence) and "base" (the incoming colour passed through).
#include "quarn/rinoise.h"
#include "quarn/ritexmisc.h"
#include "rishlite/lc_common.h"
#include "rishlite/lt_common.h"

namespace {

using namespace lc;

// Computes the surface colour for five colour shaders, on the CPU through a shade entry and on the
// GPU through a body string, and registers them through one Define function apiece. Where a shader
// has arguments, its update entry derives uniform values from them, and the shade entry reads
// both, so update must run before shade. Chrome and blue marble also fill a static float table at
// initialisation, keep a texture description of it in a uniform slot and release that description
// in their free entry. The enums name positions in the argument and uniform arrays and must keep
// the same order.
const RtBitfield SOLID_FLAGS[8] = {2, 0, 4, 0x440023, 0, 0, 0, 0};
const RtBitfield CHROME_FLAGS[8] = {3, 0, 4, 0x440023, 0, 0, 0, 0};
const RtBitfield BASE_FLAGS[8] = {0, 0, 4, 0x440023, 0, 0, 0, 0};
const char *const GLOBALS_P[] = {"Co", "P"};

// The inverse of a scale, 1e6 for a scale within 1e-6 of 0.
double inverseScale(double scale) { return std::fabs(scale) >= 1e-6 ? 1 / scale : 1e6; }

// Replaces flag word 7 outright, whereas baseUpdate adds bits to it. Simple wood and cubes share
// this entry, so a change here reaches both.
RtShaderArgBlock *solidInitialise(RtShaderArgBlock *b) {
    if (RtBitfield *w = flagWord(b, 7)) *w = 0x24;
    return b;
}

// The two ramps, thirteen knots each; the curve runs from the second knot
// (0) to the twelfth (1).
const double CHROME_RAMP[13][3] = {
    {0.25, 0.25, 0.25}, {0.25, 0.25, 0.25}, {0.9, 0.9, 0.9},   {0.3, 0.3, 0.3}, {0.4, 0.4, 0.4},
    {0.25, 0.25, 0.25}, {0.85, 0.85, 0.85}, {0.15, 0.15, 0.26}, {1.0, 1.0, 1.0}, {0.1, 0.1, 0.2},
    {0.1, 0.1, 0.2},    {0.6, 0.6, 0.65},   {0.1, 0.1, 0.1},
};
// Knots 0 and 1 hold the same colour, so the flat colour marbleShade gives below the curve (knot
// 0) meets the start of the curve without a step. Above the curve it uses knot 11, the curve's
// last point.
const double MARBLE_RAMP[13][3] = {
    {0.5, 0.5, 0.7}, {0.5, 0.5, 0.7},   {0.4, 0.4, 0.6},   {0.4, 0.4, 0.6}, {0.4, 0.4, 0.6},
    {0.5, 0.5, 0.7}, {0.5, 0.5, 0.7},   {0.3, 0.3, 0.52}, {0.3, 0.3, 0.52}, {0.2, 0.2, 0.4},
    {0.2, 0.2, 0.4}, {0.5, 0.5, 0.7},   {0.2, 0.2, 0.4},
};
// The chrome ramp as the pixels of its GPU look-up texture.
float CHROME_PIXELS[13][3];
// The module's marble table: 256 colours of the marble ramp.
float MARBLE_TABLE[256][3];

void copyTriple(double out[3], const double in[3]) {
    for (int i = 0; i < 3; ++i) out[i] = in[i];
}

// A texture description of a one-row float colour table, as the GPU
// look-up textures take it.
RtTextureDescription *lookUpDescription(float (*pixels)[3], RtNat32 width, bool clearField4) {
    // Both callers pass static tables, so the pixels outlive any description made from them. A
    // failed creation gives null, which the callers store in the uniform slot as it is and
    // freeDescription later passes over.
    RtTextureDescription *d = RiTextureDescriptionCreate();
    if (!d) return nullptr;
    RtData v{};
    v.type = RI_TYPE_GENERICPTR;
    v.u.ptr = pixels;
    RiTextureDescriptionSetArg(d, 0, &v);
    // Resets the value before it changes type, so the pointer is not carried into the integer
    // fields set below.
    v = RtData{};
    v.type = RI_TYPE_NAT32;
    const struct {
        RtInt32 field;
        RtNat32 value;
    } words[] = {{6, 4}, {5, 1}, {1, width}, {2, 1}, {7, 0}, {8, 0}, {9, 1}, {10, 1}, {12, 0}};
    // Blue marble sets field 4 to 0 explicitly; chrome leaves it as the creation call made it.
    if (clearField4) {
        v.u.n32 = 0;
        RiTextureDescriptionSetArg(d, 4, &v);
    }
    for (const auto &w : words) {
        v.u.n32 = w.value;
        RiTextureDescriptionSetArg(d, w.field, &v);
    }
    return d;
}

// Accepts a missing slot or a null pointer, and clears the slot after destroying the description
// so that a second call finds nothing to destroy. The pixel tables are static arrays and are not
// released here.
void freeDescription(RtData *u) {
    if (auto *d = static_cast<RtTextureDescription *>(u ? u->u.ptr : nullptr)) RiTextureDescriptionDestroy(d, 0);
    setPointer(u, nullptr);
}

// ---- simple wood ---------------------------------------------------------------

enum { W_SCALE, W_LIGHT, W_DARK, W_POINT, W_AXIS, W_NOISE };
// The first two serve woodShade, the rest the GPU body. The unit axis is therefore stored twice,
// as WU_AXIS and WU_ACTUAL_AXIS, and the inverse scale again as the second component of WU_PARAM;
// woodUpdate has to write the copies together.
enum { WU_INVERSE, WU_AXIS, WU_AXIS_POINT, WU_ACTUAL_AXIS, WU_PARAM, WU_LIGHT, WU_DARK };

void woodUpdate(RtShaderArgBlock *b) {
    const double inverse = inverseScale(realAt(b, W_SCALE));
    const double *axis = colourAt(b, W_AXIS);
    const double length = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    // An axis shorter than 0.001 gives no usable direction, so z stands in. The result must have
    // unit length, because woodShade and the GPU body take the dot product with it as a distance
    // along the axis.
    double unit[3] = {0, 0, 1};
    if (length >= 0.001)
        for (int i = 0; i < 3; ++i) unit[i] = axis[i] / length;
    setPrivate(b, WU_INVERSE, inverse);
    putTriple(uniformValue(b, WU_AXIS), RI_TYPE_VECTOR, unit);
    putTriple(uniformValue(b, WU_AXIS_POINT), RI_TYPE_POINT, colourAt(b, W_POINT));
    putTriple(uniformValue(b, WU_ACTUAL_AXIS), RI_TYPE_POINT, unit);
    const double param[3] = {realAt(b, W_NOISE), inverse, 0};
    putTriple(uniformValue(b, WU_PARAM), RI_TYPE_POINT, param);
    putTriple(uniformValue(b, WU_LIGHT), RI_TYPE_COLOUR, colourAt(b, W_LIGHT));
    putTriple(uniformValue(b, WU_DARK), RI_TYPE_COLOUR, colourAt(b, W_DARK));
}

// Finds the distance r from the axis by Pythagoras: dd is the squared distance from the point on
// the axis, h the part of it along the axis, and dd - h * h what is left across it. With the axis
// along x and d = (5, 3, 4), dd is 50, h is 5 and r is 5. The noise is sampled at ten times d, so
// it moves with the point on the axis but does not change with the scale.
RtStatus woodShade(RtShaderPrototype *, RtShadingGlobals *g, RtShaderArgBlock *b) {
    const Values k(b);
    if (!k.ok()) return 0;
    const double *origin = k.colour(W_POINT);
    const RtData *a = uniformValue(b, WU_AXIS);
    const double axis[3] = {a ? a->u.dv[0] : 0, a ? a->u.dv[1] : 0, a ? a->u.dv[2] : 1};
    double d[3], h = 0, dd = 0;
    for (int i = 0; i < 3; ++i) {
        d[i] = (g->P ? g->P[i] : 0) - origin[i];
        h += d[i] * axis[i];
        dd += d[i] * d[i];
    }
    // For a point on the axis or very near it, rounding can leave q slightly below 0, and its
    // square root would be NaN; such a point counts as distance 0.
    const double q = dd - h * h, r = q > 0 ? std::sqrt(q) : 0;
    const double p[3] = {10 * d[0], 10 * d[1], 10 * d[2]};
    // One ring spans one unit of r / scale, shifted by the weighted noise. With scale 1, noise
    // weight 0 and r = 2.4, ring is 0.4. For a negative whole number frac gives 1 instead of 0,
    // which does no harm here, as both ends of the ring get weight 0.
    const double ring = frac(r * k.priv(WU_INVERSE) + k.real(W_NOISE) * RiNoise3(p));
    // The weight of the light colour climbs slowly from 0 to 1 over ring 0 to 0.8, holds until
    // 0.83 and drops back to 0 by 0.9, so the last tenth of a ring is plain dark wood. A ring
    // value of 0.4 is halfway up the climb and gives an even mix.
    const double w = ss(0, 0.8, ring) * (1 - ss(0.83, 0.9, ring));
    mix(g->Co, k.colour(W_DARK), k.colour(W_LIGHT), w);
    return 0;
}

// ---- cubes -----------------------------------------------------------------------

enum { Q_SCALE, Q_ODD, Q_EVEN };
enum { QU_INVERSE, QU_ODD, QU_EVEN, QU_PARAMS };

void cubesUpdate(RtShaderArgBlock *b) {
    const double scale = realAt(b, Q_SCALE);
    // The factor 1.00017 moves the check boundaries slightly off round coordinates. With size 1, a
    // flat face at 0.5 maps to about 0.499915 and falls clearly in the low half, where an
    // unstretched lattice would put it right on the boundary and let rounding errors in P speckle
    // it.
    const double inverse = std::fabs(scale) >= 1e-6 ? 1 / (scale * 1.00017) : 1e6;
    setPrivate(b, QU_INVERSE, inverse);
    putTriple(uniformValue(b, QU_ODD), RI_TYPE_COLOUR, colourAt(b, Q_ODD));
    putTriple(uniformValue(b, QU_EVEN), RI_TYPE_COLOUR, colourAt(b, Q_EVEN));
    setHPoint(uniformValue(b, QU_PARAMS), inverse, 0, 0, 0);
}

// Picks the colour by parity: the sign flips once per axis that lies in the low half of its
// period. With size 1, the point (0.75, 0.25, 0.25) has two low axes, the sign ends at +1 and the
// odd colour is used; with three low axes it ends at -1 and gives the even colour. A period covers
// two checks, so a cube's edge is about half the size argument.
RtStatus cubesShade(RtShaderPrototype *, RtShadingGlobals *g, RtShaderArgBlock *b) {
    const Values k(b);
    if (!k.ok()) return 0;
    const double inverse = k.priv(QU_INVERSE);
    int sign = 1;
    for (int i = 0; i < 3; ++i)
        if (!(frac(inverse * (g->P ? g->P[i] : 0)) > 0.5)) sign = -sign;
    copyTriple(g->Co, k.colour(sign > 0 ? Q_ODD : Q_EVEN));
    return 0;
}

// ---- chrome ----------------------------------------------------------------------

enum { H_BASE, H_VECTOR, H_MIX };
enum { HU_VECTOR, HU_BASE, HU_VECTOR_GPU, HU_MIX, HU_TABLE };

void chromeUpdate(RtShaderArgBlock *b) {
    const double *v = colourAt(b, H_VECTOR);
    const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // A vector too short to give a direction falls back to the default
    // direction (0, 1, 0.5), made unit length like any other: the ramp is
    // indexed by |rf . v| and would leave its 0 to 1 domain otherwise.
    double unit[3] = {0, 1 / std::sqrt(1.25), 0.5 / std::sqrt(1.25)};
    if (length >= 0.001)
        for (int i = 0; i < 3; ++i) unit[i] = v[i] / length;
    putTriple(uniformValue(b, HU_VECTOR), RI_TYPE_VECTOR, unit);
    putTriple(uniformValue(b, HU_BASE), RI_TYPE_COLOUR, colourAt(b, H_BASE));
    putTriple(uniformValue(b, HU_VECTOR_GPU), RI_TYPE_VECTOR, unit);
    setReal(uniformValue(b, HU_MIX), realAt(b, H_MIX));
}

// Looks up the ramp by how closely the reflected view direction lines up with the unit vector from
// chromeUpdate, then blends towards the base colour: mix 0 shows the ramp alone, mix 1 the base
// colour alone. Red marks a failed spline evaluation.
RtStatus chromeShade(RtShaderPrototype *, RtShadingGlobals *g, RtShaderArgBlock *b) {
    const Values k(b);
    if (!k.ok()) return 0;
    static const double red[3] = {1, 0, 0};
    const RtData *u = uniformValue(b, HU_VECTOR);
    const double zero[3] = {0, 0, 0};
    const double *N = g->N ? g->N : zero, *v = u ? u->u.dv : zero;
    double rf[3];
    RiReflect(rf, g->unitI, N);
    // The absolute value makes opposite directions look alike and keeps t from going negative. The
    // upper limit of 1 rests on the reflected direction and v both having unit length.
    const double t = std::fabs(rf[0] * v[0] + rf[1] * v[1] + rf[2] * v[2]);
    double c[3];
    if (!RiSplineColour(c, t, 13, &CHROME_RAMP[0][0])) {
        copyTriple(g->Co, red);
        return 0;
    }
    mix(g->Co, c, k.colour(H_BASE), k.real(H_MIX));
    return 0;
}

// Rewrites the shared pixel table with the same constants for each instance, but gives the
// instance a description of its own, which chromeFree releases.
RtShaderArgBlock *chromeInitialise(RtShaderArgBlock *b) {
    for (int i = 0; i < 13; ++i)
        for (int c = 0; c < 3; ++c) CHROME_PIXELS[i][c] = (float)CHROME_RAMP[i][c];
    setPointer(uniformValue(b, HU_TABLE), lookUpDescription(CHROME_PIXELS, 13, false));
    if (RtBitfield *w = flagWord(b, 7)) *w = 0x10022;
    return b;
}

void chromeFree(RtShaderArgBlock *b) { freeDescription(uniformValue(b, HU_TABLE)); }

// ---- blue marble -------------------------------------------------------------------

enum { M_SCALE, M_DETAIL };
enum { MU_INVERSE, MU_PARAM0, MU_PARAM1, MU_SPLINE };

void marbleUpdate(RtShaderArgBlock *b) {
    const double inverse = inverseScale(realAt(b, M_SCALE));
    setPrivate(b, MU_INVERSE, inverse);
    setHPoint(uniformValue(b, MU_PARAM1), inverse, 0, 0, 0);
    // Octave weights for the GPU body, each about half the one before and adding up to about 1.
    // The body has room for four, so a detail of 5 or more gets the same weights as 4, while
    // marbleShade passes the full detail to RiTurbulence3.
    switch (intAt(b, M_DETAIL)) {
    case 1: setHPoint(uniformValue(b, MU_PARAM0), 1, 0, 0, 0); break;
    case 2: setHPoint(uniformValue(b, MU_PARAM0), 0.66, 0.33, 0, 0); break;
    case 3: setHPoint(uniformValue(b, MU_PARAM0), 0.571, 0.286, 0.143, 0); break;
    default: setHPoint(uniformValue(b, MU_PARAM0), 0.533, 0.267, 0.133, 0.067); break;
    }
}

// Stretches the turbulence range 0.375 to 0.625 over the whole ramp and gives flat colours outside
// it. A turbulence of 0.5 leaves v = 0.125 and t = 0.5, the middle of the curve; 0.3 falls below
// and gets knot 0; 0.7 gives t = 1.3 and gets knot 11. Without a position the turbulence is taken
// at the origin.
RtStatus marbleShade(RtShaderPrototype *, RtShadingGlobals *g, RtShaderArgBlock *b) {
    const Values k(b);
    if (!k.ok()) return 0;
    static const double red[3] = {1, 0, 0};
    const double inverse = k.priv(MU_INVERSE);
    double p[3] = {0, 0, 0};
    if (g->P)
        for (int i = 0; i < 3; ++i) p[i] = inverse * g->P[i];
    const double v = RiTurbulence3(p, k.integer(M_DETAIL)) - 0.375;
    if (v < 0) {
        copyTriple(g->Co, MARBLE_RAMP[0]);
        return 0;
    }
    const double t = 4 * v;
    if (t > 1) {
        copyTriple(g->Co, MARBLE_RAMP[11]);
        return 0;
    }
    double c[3];
    if (RiSplineColour(c, t, 13, &MARBLE_RAMP[0][0])) copyTriple(g->Co, c);
    else copyTriple(g->Co, red);
    return 0;
}

RtShaderArgBlock *marbleInitialise(RtShaderArgBlock *b) {
    // Every instance writes the same values into the module's table.
    for (int i = 0; i < 256; ++i) {
        double c[3] = {0, 0, 0};
        // Entry i holds the curve at i / 256, matching the GPU body, which multiplies its ramp
        // position by 256: turbulence 0.5 reads around entry 128, the colour at t = 0.5. If the
        // spline fails, the entry stays black.
        RiSplineColour(c, i / 256.0, 13, &MARBLE_RAMP[0][0]);
        for (int k = 0; k < 3; ++k) MARBLE_TABLE[i][k] = (float)c[k];
    }
    // The first and last entries are set to the two flat colours marbleShade uses outside the
    // curve. The last one needs it, since the loop stops at 255 / 256 and does not reach the end
    // knot.
    for (int k = 0; k < 3; ++k) {
        MARBLE_TABLE[0][k] = (float)MARBLE_RAMP[0][k];
        MARBLE_TABLE[255][k] = (float)MARBLE_RAMP[11][k];
    }
    setPointer(uniformValue(b, MU_SPLINE), lookUpDescription(MARBLE_TABLE, 256, true));
    if (RtBitfield *w = flagWord(b, 7)) *w = 0x24;
    return b;
}

void marbleFree(RtShaderArgBlock *b) { freeDescription(uniformValue(b, MU_SPLINE)); }

// ---- base --------------------------------------------------------------------------

RtStatus baseShade(RtShaderPrototype *, RtShadingGlobals *g, RtShaderArgBlock *) {
    // A missing incoming colour counts as black.
    for (int i = 0; i < 3; ++i) g->Co[i] = g->Ci ? g->Ci[i] : 0;
    return 0;
}

// Adds its bits with an OR, so the other bits of the word survive and repeated updates change
// nothing more.
void baseUpdate(RtShaderArgBlock *b) {
    if (RtBitfield *w = flagWord(b, 7)) *w |= 0x30;
}

// Sets the defaults the definitions here start from, including the globals "Co" and "P". A shader
// that needs other globals replaces the list afterwards, and the count too if it differs: base
// keeps the count of 2, chrome raises it to 3.
Shader colourShader(RtShaderVersionHeader *identity, const char *name, const RtBitfield *flags) {
    Shader s = shaderBase(identity, RI_SHADER_CLASS_COLOUR, name, flags);
    s.globals = GLOBALS_P;
    s.globalCount = 2;
    return s;
}

} // namespace

extern "C" {

RtStatus RiShaderDefineColourBase(void) {
    static RtShaderVersionHeader identity;
    static const char *const globals[] = {"Ci", "Co"};
    Shader s = colourShader(&identity, "base", BASE_FLAGS);
    s.globals = globals;
    s.entries = Entries{baseShade, baseShade, nullptr, nullptr, LC_F(baseUpdate),
                        nullptr,         nullptr,         nullptr, nullptr};
    s.gpuBody = "    Co = Ci;";
    return define(s);
}

RtStatus RiShaderDefineColourBlueMarble(void) {
    static RtShaderVersionHeader identity;
    static RtShaderGpuExtras extras;
    static const Arg args[] = {
        take(10001, V60),
        own(KIND_USER, RI_TYPE_INT32, "detail", integer(RI_TYPE_INT32, 3), 24, between(1, 16), between(2, 8)),
        own(KIND_USER, RI_TYPE_FLOAT, "scale", real(1.0), 23, atLeast(0)),
    };
    // The numbers are positions in args, here 0 and 2 for the scale. Inserting or moving an
    // argument means adjusting these, the M_ enum and argCount together.
    static const History histories[] = {{2, {0, 2}}};
    static const Arg uniforms[] = {
        uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_FLOAT, "Unnamed", 0),
        uniform(KIND_GPU_UNIFORM, RI_TYPE_HPOINT, "Param0", 1),
        uniform(KIND_GPU_UNIFORM, RI_TYPE_HPOINT, "Param1", 2),
        uniform(0xB00, RI_TYPE_GENERICPTR, "marble_SPLINE", 3),
    };
    Shader s = colourShader(&identity, "blue marble", SOLID_FLAGS);
    s.args = args;
    s.argCount = 3;
    s.histories = histories;
    s.historyCount = 1;
    s.uniforms = uniforms;
    s.uniformCount = 4;
    s.entries = Entries{marbleShade, marbleShade, nullptr, nullptr, LC_F(marbleUpdate),
                        nullptr, nullptr, LC_F(marbleInitialise), LC_F(marbleFree)};
    s.gpuBody = "    float3 sp = Param1.x * P;\n"
                "    float4 n = float4(smd_noise3(sp), smd_noise3(2.0 * sp), smd_noise3(4.0 * sp), 0.0);\n"
                "    n.w = 0.5 * (n.x + n.z);\n"
                "    float turb = 256.0 * 4.0 * (dot(Param0, n) - 0.375);\n"
                "    Co = tex2D(marble_SPLINE, float2(turb, turb)).rgb;";
    const RtStatus st = define(s);
    // Attached only once the definition has succeeded, since the shader is found by class and
    // name; the name must match the one given to colourShader. The GPU body calls smd_noise3,
    // hence the noise library.
    if (st == 0)
        lt::attachGpuExtras(RI_SHADER_CLASS_COLOUR, "blue marble", &extras, nullptr, RiShaderGpuLibraryNoiseCreate());
    return st;
}

RtStatus RiShaderDefineColourChrome(void) {
    static RtShaderVersionHeader identity;
    static const Arg args[] = {
        colourArg("base colour", 1, 1, 1, 22),
        own(KIND_USER, RI_TYPE_VECTOR, "vector", point(RI_TYPE_VECTOR, 0, 1, 0.5), 23, unbounded(), between(-1, 1),
            V60),
        own(KIND_USER, RI_TYPE_FLOAT, "mix", real(0.5), 24, between(0, 1), between(0, 1)),
        own(KIND_USER, RI_TYPE_VECTOR, "vector", point(RI_TYPE_VECTOR, 0, 1, 0.5), 25, between(-1, 1)),
    };
    static const History histories[] = {{2, {1, 3}}};
    static const Arg uniforms[] = {
        uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_VECTOR, "Unnamed", 0),
        uniform(KIND_GPU_UNIFORM, RI_TYPE_COLOUR, "BaseColour", 1),
        uniform(KIND_GPU_UNIFORM, RI_TYPE_VECTOR, "Vector", 2),
        uniform(KIND_GPU_UNIFORM, RI_TYPE_FLOAT, "Mix", 3),
        uniform(0xB00, RI_TYPE_GENERICPTR, "LookUpTable", 4),
    };
    static const char *const globals[] = {"Co", "N", "unitI"};
    Shader s = colourShader(&identity, "chrome", CHROME_FLAGS);
    s.args = args;
    s.argCount = 4;
    s.histories = histories;
    s.historyCount = 1;
    s.uniforms = uniforms;
    s.uniformCount = 5;
    s.globals = globals;
    s.globalCount = 3;
    s.entries = Entries{chromeShade, chromeShade, nullptr, nullptr, LC_F(chromeUpdate),
                        nullptr, nullptr, LC_F(chromeInitialise), LC_F(chromeFree)};
    // Ten ramp steps cover 0 to 1, and the offset of 1 skips the leading knot. For a dot product
    // of 0.25, disp is 2.5 and the colour is halfway between the look-ups at 3.5 and 4.5. This
    // blend is linear, whereas chromeShade evaluates a spline, so the two can differ slightly
    // between knots.
    s.gpuBody = "    float3 rf = reflect(UnitI, N);\n"
                "    float disp = 10.0 * abs(dot(rf, Vector));\n"
                "    float3 c0 = tex2D(LookUpTable, float2(disp + 1.0, 1.0)).rgb;\n"
                "    float3 c1 = tex2D(LookUpTable, float2(disp + 2.0, 1.0)).rgb;\n"
                "    float3 ramp = lerp(c0, c1, frac(disp));\n"
                "    Co = lerp(ramp, BaseColour, Mix);";
    return define(s);
}

RtStatus RiShaderDefineColourCubes(void) {
    static RtShaderVersionHeader identity;
    static const Arg args[] = {
        take(10001, V60),
        colourArg("odd colour", 1, 1, 1, 23),
        colourArg("even colour", 0, 0, 0, 24),
        own(KIND_USER, RI_TYPE_FLOAT, "size", real(1.0), 25, atLeast(0)),
    };
    static const History histories[] = {{2, {0, 3}}};
    static const Arg uniforms[] = {
        uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_FLOAT, "Unnamed", 0),
        uniform(KIND_GPU_UNIFORM, RI_TYPE_COLOUR, "OddColour", 1),
        uniform(KIND_GPU_UNIFORM, RI_TYPE_COLOUR, "EvenColour", 2),
        uniform(KIND_GPU_UNIFORM, RI_TYPE_HPOINT, "Params", 3),
    };
    Shader s = colourShader(&identity, "cubes", SOLID_FLAGS);
    s.args = args;
    s.argCount = 4;
    s.histories = histories;
    s.historyCount = 1;
    s.uniforms = uniforms;
    s.uniformCount = 4;
    s.entries = Entries{cubesShade, cubesShade, nullptr, nullptr, LC_F(cubesUpdate),
                        nullptr, nullptr, LC_F(solidInitialise), LC_F(nothing)};
    // Flips on the high halves where cubesShade flips on the low ones, and tests for a negative
    // sign instead of a positive one. With three axes the two agree: one high axis gives one flip
    // here and two there, and both choose the odd colour.
    s.gpuBody = "    float3 f = frac(Params.x * P);\n"
                "    float sign = 1.0;\n"
                "    if (f.x > 0.5) sign = -sign;\n"
                "    if (f.y > 0.5) sign = -sign;\n"
                "    if (f.z > 0.5) sign = -sign;\n"
                "    if (sign < 0.0) Co = OddColour; else Co = EvenColour;";
    return define(s);
}

RtStatus RiShaderDefineColourSimpleWood(void) {
    static RtShaderVersionHeader identity;
    static RtShaderGpuExtras extras;
    static const Arg args[] = {
        take(10001, V60),
        colourArg("light wood colour", 1.0, 0.965, 0.8, 24),
        colourArg("dark wood colour", 0.98, 0.85, 0.53, 25),
        own(KIND_USER, RI_TYPE_POINT, "point on axis", point(RI_TYPE_POINT, 0, 0, 0), 26, unbounded()),
        own(KIND_USER, RI_TYPE_VECTOR, "axis direction", point(RI_TYPE_VECTOR, 1, 0, 0), 27, unbounded(),
            between(0, 1), V60),
        own(KIND_USER, RI_TYPE_FLOAT, "noise", real(0.5), 28, between(0, 1)),
        own(KIND_USER, RI_TYPE_VECTOR, "axis direction", point(RI_TYPE_VECTOR, 1, 0, 0), 29, between(0, 1)),
        own(KIND_USER, RI_TYPE_FLOAT, "scale", real(1.0), 23, atLeast(0)),
    };
    // Two arguments have paired entries: the scale at 0 and 7, the axis direction at 4 and 6. The
    // shading code reads positions 0 and 4, as W_SCALE and W_AXIS say.
    static const History histories[] = {{2, {0, 7}}, {2, {4, 6}}};
    static const Arg uniforms[] = {
        uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_FLOAT, "Unnamed", 0),
        uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_VECTOR, "Unnamed", 1),
        uniform(KIND_GPU_UNIFORM, RI_TYPE_POINT, "cg_axis_point", 2),
        uniform(KIND_GPU_UNIFORM, RI_TYPE_POINT, "cg_actual_axis", 3),
        uniform(KIND_GPU_UNIFORM, RI_TYPE_POINT, "Param", 4),
        uniform(KIND_GPU_UNIFORM, RI_TYPE_COLOUR, "cg_lightwood", 5),
        uniform(KIND_GPU_UNIFORM, RI_TYPE_COLOUR, "cg_darkwood", 6),
    };
    Shader s = colourShader(&identity, "simple wood", SOLID_FLAGS);
    s.args = args;
    s.argCount = 8;
    s.histories = histories;
    s.historyCount = 2;
    s.uniforms = uniforms;
    s.uniformCount = 7;
    s.entries = Entries{woodShade, woodShade, nullptr, nullptr, LC_F(woodUpdate),
                        nullptr, nullptr, LC_F(solidInitialise), LC_F(nothing)};
    s.gpuBody = "    float3 d = P - cg_axis_point;\n"
                "    float h = dot(d, cg_actual_axis);\n"
                "    float g = dot(d, d) - h * h;\n"
                "    float r = 0.0;\n"
                "    if (g > 0.0) r = sqrt(g);\n"
                "    r = frac(r * Param.y + Param.x * smd_noise3(10.0 * d));\n"
                "    r = smoothstep(0.0, 0.8, r) * (1.0 - smoothstep(0.83, 0.9, r));\n"
                "    Co = lerp( cg_darkwood, cg_lightwood, r ) ;";
    const RtStatus st = define(s);
    if (st == 0)
        lt::attachGpuExtras(RI_SHADER_CLASS_COLOUR, "simple wood", &extras, nullptr, RiShaderGpuLibraryNoiseCreate());
    return st;
}

} // extern "C"
