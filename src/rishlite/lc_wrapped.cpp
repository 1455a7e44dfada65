// lc_wrapped.cpp - the wrapped stripe, diagonal and polka colour shaders:
// two-colour patterns repeating over the texture coordinates s and t, and the
// instance initialisation every wrapped colour shader of the library shares.
#include "rishlite/lc_common.h"

namespace {

using namespace lc;


// Argument positions of the stripes and the diagonal.
enum { S_SCALE, S_WIDTH, S_BACKGROUND, S_STRIPE, S_FUZZ, S_SIZE };
// Uniform positions: private 0 (inverse scale), 1 (width + fuzz), then the GPU uniforms.
enum { SU_INVERSE, SU_END, SU_BACK, SU_STRIPE, SU_PARAMS };

// Argument positions of the polka.
enum { P_SCALE, P_SEPARATION, P_RADIUS, P_SOFTNESS, P_BACKGROUND, P_SPOT, P_MAX_S, P_MAX_T };
// The four private values come first, then the GPU uniforms, in the order of the uniforms table in
// RiShaderDefineColourWrappedPolka.
enum { PU_CELL, PU_HALF, PU_INNER, PU_OUTER, PU_BACK, PU_SPOT, PU_PARAMS };

// Prepares the values for both stripes and the diagonal, which share one argument layout. Params
// holds the inverse scale, then the end of the rising edge and the two ends of the falling edge,
// in the order the GPU bodies use them.
void stripeUpdate(RtShaderArgBlock *b) {
    const double scale = realAt(b, S_SCALE), width = realAt(b, S_WIDTH), fuzz = realAt(b, S_FUZZ);
    // A scale nearer to 0 than 0.0001, or NaN, is replaced by an inverse of 10000 instead of
    // dividing by 0. The sign of larger scales is kept, and a scale of 0.25 gives 4 periods per
    // unit.
    const double inverse = std::fabs(scale) >= 0.0001 ? 1.0 / scale : 10000.0;
    setPrivate(b, SU_INVERSE, inverse);
    setPrivate(b, SU_END, width + fuzz);
    putTriple(uniformValue(b, SU_BACK), RI_TYPE_COLOUR, colourAt(b, S_BACKGROUND));
    putTriple(uniformValue(b, SU_STRIPE), RI_TYPE_COLOUR, colourAt(b, S_STRIPE));
    setHPoint(uniformValue(b, SU_PARAMS), inverse, fuzz, width, width + fuzz);
}

// The stripe colour over one period: rising over [0, fuzz], falling over
// [width, width + fuzz].
void stripeColour(RtShadingGlobals *g, RtShaderArgBlock *b, double x) {
    const Values k(b);
    if (!k.ok()) return;
    const double fuzz = k.real(S_FUZZ), width = k.real(S_WIDTH);
    // The product of the two ramps is 1 on the stripe and 0 beyond it. With width 0.2 and fuzz
    // 0.1, x = 0.05 gives 0.5, 0.15 gives 1, 0.25 gives 0.5 again and 0.5 gives 0, the background.
    const double m = ss(0, fuzz, x) * (1 - ss(width, k.priv(SU_END), x));
    mix(g->Co, k.colour(S_BACKGROUND), k.colour(S_STRIPE), m);
}

RtStatus tStripeShade(RtShaderPrototype *, RtShadingGlobals *g, RtShaderArgBlock *b) {
    const Values k(b);
    if (!k.ok()) return 0;
    stripeColour(g, b, frac(g->t * k.priv(SU_INVERSE)));
    return 0;
}

RtStatus sStripeShade(RtShaderPrototype *, RtShadingGlobals *g, RtShaderArgBlock *b) {
    const Values k(b);
    if (!k.ok()) return 0;
    stripeColour(g, b, frac(g->s * k.priv(SU_INVERSE)));
    return 0;
}

RtStatus diagonalShade(RtShaderPrototype *, RtShadingGlobals *g, RtShaderArgBlock *b) {
    const Values k(b);
    if (!k.ok()) return 0;
    const double inverse = k.priv(SU_INVERSE);
    // Both axes use the same inverse scale, so the bands run at 45 degrees in texture space, along
    // lines where s - t is constant.
    const double a = frac(g->s * inverse), c = frac(g->t * inverse);
    // The difference of the two fractions lies between -1 and 1, and adding 1 when it is not
    // positive brings it into one period. For a = 0.2 and c = 0.7 the result is 0.5; equal
    // fractions give 1, not 0, the same choice the GPU body makes.
    stripeColour(g, b, a > c ? a - c : 1 + a - c);
    return 0;
}

// Scales the cell, the radius and the softness together, so a change of scale resizes the pattern
// without changing its proportions. polkaShade then works from the private values alone, apart
// from the two colours.
void polkaUpdate(RtShaderArgBlock *b) {
    const double scale = realAt(b, P_SCALE), separation = realAt(b, P_SEPARATION);
    const double radius = scale * realAt(b, P_RADIUS), softness = scale * realAt(b, P_SOFTNESS);
    const double cell = scale * separation;
    setPrivate(b, PU_CELL, cell);
    setPrivate(b, PU_HALF, cell / 2);
    // Both limits are stored squared so that shading can compare squared distances and needs no
    // square root. A radius of 0.4 with softness 0.1 at scale 1 gives 0.16 and 0.25.
    setPrivate(b, PU_INNER, radius * radius);
    setPrivate(b, PU_OUTER, (softness + radius) * (softness + radius));
    putTriple(uniformValue(b, PU_BACK), RI_TYPE_COLOUR, colourAt(b, P_BACKGROUND));
    putTriple(uniformValue(b, PU_SPOT), RI_TYPE_COLOUR, colourAt(b, P_SPOT));
    setHPoint(uniformValue(b, PU_PARAMS), cell, cell / 2, radius * radius, (softness + radius) * (softness + radius));
    // The repeat length is the separation without the scale, and the same in s and t because the
    // cells are square.
    setReal(parameter(b, P_MAX_S), separation);
    setReal(parameter(b, P_MAX_T), separation);
}

RtStatus polkaShade(RtShaderPrototype *, RtShadingGlobals *g, RtShaderArgBlock *b) {
    const Values k(b);
    if (!k.ok()) return 0;
    const double cell = k.priv(PU_CELL);
    // A cell of size 0 (separation or scale 0) holds no spot: a remainder by
    // 0 has no value, so the surface shows the background.
    if (!(std::fabs(cell) > 0) || !std::isfinite(cell)) {
        // Infinite and NaN cells leave this way too, so the wrap below only sees a finite cell
        // other than 0.
        const double *back = k.colour(P_BACKGROUND);
        for (int i = 0; i < 3; ++i) g->Co[i] = back[i];
        return 0;
    }
    const double half = k.priv(PU_HALF);
    // The offsets are measured from the middle of the cell, where the spot sits. Only the sample's
    // own cell is looked at, so a spot whose radius plus softness exceeds half the cell is cut off
    // at the cell border.
    const double x = half - wrap(g->s, cell), y = half - wrap(g->t, cell);
    // The ramp runs over squared distance: 0 inside the radius, 1 beyond the softness. At cell 1,
    // a point 0.45 from the centre has 0.2025 between 0.16 and 0.25, and m is about 0.46, slightly
    // less than half background although it is halfway in distance.
    const double m = ss(k.priv(PU_INNER), k.priv(PU_OUTER), x * x + y * y);
    mix(g->Co, k.colour(P_SPOT), k.colour(P_BACKGROUND), m);
    return 0;
}

// The order must follow the SU_ enumeration, since stripeUpdate writes these by position. The
// three stripe shaders share this one table.
const Arg STRIPE_UNIFORMS[] = {
    uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_FLOAT, "Unnamed", 0),
    uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_FLOAT, "Unnamed", 1),
    uniform(KIND_GPU_UNIFORM, RI_TYPE_COLOUR, "BackColour", 2),
    uniform(KIND_GPU_UNIFORM, RI_TYPE_COLOUR, "StripeColour", 3),
    uniform(KIND_GPU_UNIFORM, RI_TYPE_HPOINT, "Params", 4),
};
// The scale at position 0 and the "size" at the end belong together. stripeUpdate reads only the
// first of them.
const History STRIPE_HISTORIES[] = {{2, {S_SCALE, S_SIZE}}};

// Completes and registers one of the three stripe shaders, which differ only in name, arguments,
// globals, shading function and GPU body. The argument table must hold exactly 6 entries, and
// globalCount must match the globals passed.
RtStatus defineStripe(RtShaderVersionHeader *identity, const char *name, const Arg *args, const char *const *globals,
                      RtNat32 globalCount, ShadeSlot shade, const char *gpu) {
    Shader s{};
    s.identity = identity;
    s.shaderClass = RI_SHADER_CLASS_COLOUR;
    s.name = name;
    s.args = args;
    s.argCount = 6;
    s.histories = STRIPE_HISTORIES;
    s.historyCount = 1;
    s.uniforms = STRIPE_UNIFORMS;
    s.uniformCount = 5;
    s.globals = globals;
    s.globalCount = globalCount;
    s.defaultFlags = WRAPPED_FLAGS;
    // The same function fills the first two entries, so unlike the tilings these patterns are not
    // averaged over a footprint; their softness comes from the fuzz alone.
    s.entries = Entries{shade,   shade,   nullptr, nullptr, LC_F(stripeUpdate), nullptr, nullptr,
                        LC_F(wrappedInitialise), LC_F(nothing)};
    s.shadeSlots = true;
    s.gpuBody = gpu;
    return define(s);
}

// The stripes' arguments; the diagonal's "width", "fuzz" and "size" have no
// soft range.
void stripeArgs(Arg out[6], bool softRanges) {
    out[S_SCALE] = take(10001, V60);
    out[S_WIDTH] = own(KIND_USER, RI_TYPE_FLOAT, "width", real(0.2), 23, between(0, 1),
                       softRanges ? between(0, 1) : none());
    out[S_BACKGROUND] = colourArg("background colour", 1, 1, 1, 24);
    out[S_STRIPE] = colourArg("stripe colour", 1, 0, 0, 25);
    out[S_FUZZ] = own(KIND_USER, RI_TYPE_FLOAT, "fuzz", real(0.1), 26, between(0, 1),
                      softRanges ? between(0, 0.5) : none());
    out[S_SIZE] = own(KIND_USER, RI_TYPE_FLOAT, "size", real(1.0), 27, between(0, 1),
                      softRanges ? between(0, 1) : none());
}

const char *const GLOBALS_T[] = {"Co", "t"};
const char *const GLOBALS_S[] = {"Co", "s"};
const char *const GLOBALS_ST[] = {"Co", "s", "t"};

} // namespace

// The instance initialisation of every wrapped colour shader: the instance
// uses "Co" and the texture coordinates.
RtShaderArgBlock *lc::wrappedInitialise(RtShaderArgBlock *b) {
    // The mask of globals is written only if the block has this flag word. The block itself is
    // returned in either case, and nothing is allocated here.
    if (RtBitfield *w = flagWord(b, 7)) *w = WRAPPED_GLOBALS;
    return b;
}

extern "C" {

RtStatus RiShaderDefineColourWrappedTStripe(void) {
    static RtShaderVersionHeader identity;
    static Arg args[6];
    stripeArgs(args, true);
    // The global list names "t" without "s", matching tStripeShade, which reads only g->t. A
    // shading function that reads another coordinate needs a list that includes it.
    return defineStripe(&identity, "wrapped t stripe", args, GLOBALS_T, 2, tStripeShade,
                        "    float scaled_t = frac(TexCoords.y * Params.x);\n"
                        "    float mix = smoothstep(0.0, Params.y, scaled_t) * (1.0 - smoothstep(Params.z, Params.w, "
                        "scaled_t));\n"
                        "    Co = lerp(BackColour, StripeColour, mix);");
}

RtStatus RiShaderDefineColourWrappedSStripe(void) {
    static RtShaderVersionHeader identity;
    static Arg args[6];
    stripeArgs(args, true);
    return defineStripe(&identity, "wrapped s stripe", args, GLOBALS_S, 2, sStripeShade,
                        "    float scaled_s = frac(TexCoords.x * Params.x);\n"
                        "    float mix = smoothstep(0.0, Params.y, scaled_s) * (1.0 - smoothstep(Params.z, Params.w, "
                        "scaled_s));\n"
                        "    Co = lerp(BackColour, StripeColour, mix);");
}

RtStatus RiShaderDefineColourWrappedDiagonal(void) {
    static RtShaderVersionHeader identity;
    static Arg args[6];
    // Without soft ranges only the hard limits of 0 to 1 remain on these three arguments; the
    // defaults are the same as for the stripes.
    stripeArgs(args, false);
    // Both coordinates are scaled by Params.x and the difference is folded into one period, as in
    // diagonalShade. The list of globals therefore has to name both s and t.
    return defineStripe(&identity, "wrapped diagonal", args, GLOBALS_ST, 3, diagonalShade,
                        "    float scaled_s = frac(TexCoords.x * Params.x);\n"
                        "    float scaled_t = frac(TexCoords.y * Params.x);\n"
                        "    float disp;\n"
                        "    if (scaled_s > scaled_t) disp = scaled_s - scaled_t;\n"
                        "    else disp = 1.0 + scaled_s - scaled_t;\n"
                        "    float mix = smoothstep(0.0, Params.y, disp) * (1.0 - smoothstep(Params.z, Params.w, "
                        "disp));\n"
                        "    Co = lerp(BackColour, StripeColour, mix);");
}

RtStatus RiShaderDefineColourWrappedPolka(void) {
    static RtShaderVersionHeader identity;
    static const Arg args[] = {
        take(10001, V60),
        own(KIND_USER_NEW, RI_TYPE_FLOAT, "separation", real(1.0), 24, between(0, 1), between(1, 1), V72),
        own(KIND_USER_NEW, RI_TYPE_FLOAT, "radius", real(0.4), 25, between(0, 1), between(0, 0.6), V72),
        own(KIND_USER, RI_TYPE_FLOAT, "edge softness", real(0.1), 26, between(0, 1), between(0, 0.2)),
        colourArg("background colour", 1, 1, 1, 27),
        colourArg("spot colour", 1, 0, 0, 28),
        own(KIND_INTERNAL, RI_TYPE_FLOAT, "texture map max s", real(0), 3),
        own(KIND_INTERNAL, RI_TYPE_FLOAT, "texture map max t", real(0), 4),
        own(KIND_USER, RI_TYPE_FLOAT, "scale", real(1.0), 23, between(0, 1)),
        own(KIND_USER, RI_TYPE_FLOAT, "separation", real(1.0), 29, between(0, 1), between(1, 1)),
        own(KIND_USER, RI_TYPE_FLOAT, "radius", real(0.4), 30, between(0, 1), between(0, 0.6)),
    };
    // Rows join argument positions that stand for the same setting: {1, 9} the two separations and
    // {2, 10} the two radii. polkaUpdate reads positions 0 to 2, so the later entries matter only
    // through these rows.
    static const History histories[] = {{2, {0, 8}}, {2, {1, 9}}, {2, {2, 10}}};
    static const Arg uniforms[] = {
        uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_FLOAT, "Unnamed", 0),
        uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_FLOAT, "Unnamed", 1),
        uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_FLOAT, "Unnamed", 2),
        uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_FLOAT, "Unnamed", 3),
        uniform(KIND_GPU_UNIFORM, RI_TYPE_COLOUR, "BackColour", 4),
        uniform(KIND_GPU_UNIFORM, RI_TYPE_COLOUR, "SpotColour", 5),
        uniform(KIND_GPU_UNIFORM, RI_TYPE_HPOINT, "Params", 6),
    };
    Shader s{};
    s.identity = &identity;
    s.shaderClass = RI_SHADER_CLASS_COLOUR;
    s.name = "wrapped polka";
    s.args = args;
    // The argument and uniform counts are entered by hand and have to grow with the tables above.
    s.argCount = 11;
    s.histories = histories;
    s.historyCount = 3;
    s.uniforms = uniforms;
    s.uniformCount = 7;
    s.globals = GLOBALS_ST;
    s.globalCount = 3;
    s.defaultFlags = WRAPPED_FLAGS;
    s.entries = Entries{polkaShade, polkaShade, nullptr, nullptr, LC_F(polkaUpdate), nullptr, nullptr,
                        LC_F(wrappedInitialise), LC_F(nothing)};
    s.shadeSlots = true;
    // Params.x serves as the period on both axes, Params.y is the middle of the cell, and z and w
    // are the squared limits from polkaUpdate. The dot product is the same squared distance that
    // polkaShade forms, so both sides share one ramp.
    s.gpuBody = "    float sint = fmod(TexCoords.x, Params.x);\n"
                "    if (TexCoords.x < 0.0) sint += Params.x;\n"
                "    float tint = fmod(TexCoords.y, Params.x);\n"
                "    if (TexCoords.y < 0.0) tint += Params.x;\n"
                "    float2 d = float2(Params.y - sint, Params.y - tint);\n"
                "    float r2 = dot(d, d);\n"
                "    float value = smoothstep(Params.z, Params.w, r2);\n"
                "    Co = lerp(SpotColour, BackColour, value);";
    return define(s);
}

} // extern "C"
