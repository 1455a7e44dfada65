// The photometric library's two compiled shaders: the reflectance shader
// "translucency" (a surface lit from both sides) and the colour shader
// "turbulent" (scaled, contrast-shaped 3-D turbulence), defined through the
// compiled shader libraries' definition procedure; and the two creators of
// unnamed private float slots 3 and 4 that compiled shaders share.
#include <cmath>

#include "quarn/rianiso.h"
#include "quarn/rinoise.h"
#include "quarn/rireflect.h"
#include "quarn/risysparam.h"
#include "rishslte/slpattern.h"

using namespace sl;

namespace {

// The update procedures take one argument block and return nothing, so they need this cast to fit
// the generic function type of the entries table. Whoever calls one must cast it back to its real
// signature.
#define F(f) ((RtFunc)(f))

constexpr RtBitfield KIND_INTERNAL_ARG = 0x5;
const RtBitfield TRANSLUCENCY_FLAGS[8] = {0, 0, 4, 0x440023u, 0, 0, 0, 0};
const RtBitfield TURBULENT_FLAGS[8] = {2, 0, 4, 0x440023u, 0, 0, 0, 0};

// Argument positions of "turbulent" and its private slots.
enum { T_SCALE = 0, T_COLOUR = 1, T_DETAIL = 2, T_AMPLITUDE = 3, T_CONTRAST = 4 };
// These values index the uniforms table in RiShaderDefineColourTurbulent, so both orders must
// change together. The update procedure writes the five slots and the shade procedure reads them.
enum { U_OCTAVES = 0, U_INVERSE_SCALE = 1, U_BIAS = 2, U_LOG_BIAS = 3, U_LOG_OTHER = 4 };

// Sets the type tag together with the value, and does nothing when the slot is absent.
void setReal(RtData *d, double v) {
    if (!d) return;
    d->type = RI_TYPE_FLOAT;
    d->u.d = v;
}

// Reads the slot as a float without looking at its type tag, so it must not be used for U_OCTAVES,
// which holds a natural number. An absent slot reads as 0.
RtDouble uniformReal(RtShaderArgBlock *b, RtNat32 slot) {
    const RtData *d = uniformValue(b, slot);
    return d ? d->u.d : 0;
}

RtStatus privateFloat(RtNat32 id, RtParameter **out) {
    if (!out) return RI_ERR_BAD_ARG;
    *out = nullptr;
    return RiParameterCreate(KIND_PRIVATE_UNIFORM, RI_TYPE_FLOAT, 0, "Unnamed", nullptr, 0, id, out);
}

// Works on its own copy of the argument, so it can wrap an initialiser inside the static tables.
Arg withFlags(Arg a, RtEnum flags) {
    a.flags = flags;
    return a;
}

} // namespace

extern "C" {

RtStatus RiShaderPrivateFloat3Create(RtParameter **out) { return privateFloat(3, out); }
RtStatus RiShaderPrivateFloat4Create(RtParameter **out) { return privateFloat(4, out); }

// ---- "translucency" -------------------------------------------------------------------

// "reflectance kd" follows "diffuse factor".
void RiTranslucencyUpdate(RtShaderArgBlock *b) { setReal(parameter(b, 3), realAt(b, 2)); }

RtStatus RiTranslucencyShade(RtShaderPrototype *, RtShadingGlobals *g, RtShaderArgBlock *b) {
    if (!g || !b) return RI_ERR_BAD_ARG;
    RtDouble A[3], D[3], T[3];
    RiAmbientTerm(A);
    RiDiffuseTerm(D);
    const RtStatus st = RiTranslucentTerm(T);
    const double ka = realAt(b, 0), kt = realAt(b, 1), kd = realAt(b, 2);
    // The lighting sum scales the colour already in Co, so Co must hold the surface colour on
    // entry. With all factors 1, terms of 0.1, 0.2 and 0.5 turn a Co of 0.5 into 0.4.
    for (int c = 0; c < 3; ++c) g->Co[c] *= ka * A[c] + kt * T[c] + kd * D[c];
    return st;
}

RtStatus RiShaderDefineReflectanceTranslucency(void) {
    static RtShaderVersionHeader identity;
    static const Arg args[] = {
        take(10006),
        take(10011),
        copy(10007, real(1), 24),
        own(KIND_INTERNAL_ARG, RI_TYPE_FLOAT, "reflectance kd", real(0), 11),
        own(KIND_INTERNAL_ARG, RI_TYPE_FLOAT, "reflectance kt", real(0), 12),
        own(KIND_USER, RI_TYPE_FLOAT, "ambient factor", real(1), 25, between(0, 1)),
        withFlags(own(KIND_USER, RI_TYPE_FLOAT, "translucency factor", real(1), 26, between(0, 1)), 0x210),
        withFlags(own(KIND_USER, RI_TYPE_FLOAT, "diffuse factor", real(1), 27, between(0, 1)), 0x1B0),
    };
    // Each pair joins one of the first three positions, which the shade procedure reads, with the
    // factor declared five places later.
    static const History histories[] = {{2, {0, 5}}, {2, {1, 6}}, {2, {2, 7}}};
    static const char *const globals[] = {"Co"};
    Shader s{};
    s.identity = &identity;
    s.shaderClass = RI_SHADER_CLASS_REFLECTANCE;
    s.name = "translucency";
    s.args = args;
    s.argCount = 8;
    s.histories = histories;
    s.historyCount = 3;
    s.globals = globals;
    s.globalCount = 1;
    s.defaultFlags = TRANSLUCENCY_FLAGS;
    s.entries = Entries{RiTranslucencyShade, RiTranslucencyShade, nullptr, nullptr, F(RiTranslucencyUpdate),
                        nullptr, nullptr, nullptr, nullptr};
    s.shadeSlots = true;
    return define(s);
}

// ---- "turbulent" ----------------------------------------------------------------------

void RiTurbulentUpdate(RtShaderArgBlock *b) {
    const RtData *detail = parameter(b, T_DETAIL);
    // A detail of 0, or a missing one, still gives one octave.
    const RtNat32 octaves = detail && detail->u.n32 >= 1 ? detail->u.n32 : 1;
    if (RtData *d = uniformValue(b, U_OCTAVES)) {
        d->type = RI_TYPE_NAT32;
        d->u.n32 = octaves;
    }
    const double scale = realAt(b, T_SCALE);
    // The two branches meet at 1e-6, where 1 / scale is 1e6, so a zero or tiny scale cannot divide
    // by zero or make the factor jump.
    setReal(uniformValue(b, U_INVERSE_SCALE), scale > 1e-6 ? 1 / scale : 1e6);
    const double contrast = realAt(b, T_CONTRAST);
    // Contrast 0 gives a bias of 0.5, which leaves the turbulence unshaped, and contrast 0.5 gives
    // 0.25. The logarithms are stored below so that shading does not compute them for every
    // sample.
    const double bias = contrast > 1 ? 0.001 : contrast < 0 ? 0.5 : (1 - contrast) * 0.5;
    setReal(uniformValue(b, U_BIAS), bias);
    setReal(uniformValue(b, U_LOG_BIAS), std::log(bias));
    setReal(uniformValue(b, U_LOG_OTHER), std::log(1 - bias));
}

RtStatus RiTurbulentShade(RtShaderPrototype *, RtShadingGlobals *g, RtShaderArgBlock *b) {
    if (!g || !g->P || !b) return RI_ERR_BAD_ARG;
    const double inverse = uniformReal(b, U_INVERSE_SCALE);
    // Multiplying by the inverse means that a larger scale stretches the pattern: with scale 2, a
    // point at 4 samples the noise at 2.
    const RtDouble q[3] = {g->P[0] * inverse, g->P[1] * inverse, g->P[2] * inverse};
    const RtData *octaves = uniformValue(b, U_OCTAVES);
    double v = RiTurbulence3(q, octaves ? (RtInt32)octaves->u.n32 : 1);
    // The constant is -1 / ln 2, so the exponent is the logarithm of the bias, or of 1 - bias, to
    // base one half. At 0.5 both exponents are 1 and the power is skipped. With bias 0.25, a v of
    // 0.4 gets exponent 2 and becomes 0.16, while a v of 0.8 gets about 0.415 and rises to about
    // 0.91.
    if (uniformReal(b, U_BIAS) != 0.5)
        v = std::pow(v, (v < 0.5 ? uniformReal(b, U_LOG_BIAS) : uniformReal(b, U_LOG_OTHER)) * -1.442695041);
    // Amplitude comes after the shaping, so it does not move values across the 0.5 threshold.
    v *= realAt(b, T_AMPLITUDE);
    const RtData *colour = parameter(b, T_COLOUR);
    // Replaces Co instead of scaling it; a missing colour counts as white.
    for (int c = 0; c < 3; ++c) g->Co[c] = v * (colour ? colour->u.dv[c] : 1);
    return 0;
}

RtStatus RiShaderDefineColourTurbulent(void) {
    static RtShaderVersionHeader identity;
    static const Arg args[] = {
        take(10001),
        withFlags(own(KIND_USER, RI_TYPE_COLOUR, "colour", colour(1, 1, 1), 24, atLeast(0), between(0, 1)), 0x70),
        withFlags(own(KIND_USER, RI_TYPE_NAT32, "detail", integer(RI_TYPE_NAT32, 2), 25, between(0, 25), between(0, 8)),
                  0x120),
        withFlags(own(KIND_USER, RI_TYPE_FLOAT, "amplitude", real(0.5), 26, between(0, 1)), 0x50),
        withFlags(own(KIND_USER, RI_TYPE_FLOAT, "contrast", real(0.5), 27, between(0, 1)), 0x01A4A8E0),
        own(KIND_USER, RI_TYPE_FLOAT, "scale", real(1), 23, atLeast(0)),
    };
    static const History histories[] = {{2, {0, 5}}};
    // The order and types must match the U_ positions: a natural number first, then four floats,
    // the last two made by the shared creators.
    static const Arg uniforms[] = {
        uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_NAT32, "Unnamed", 0, 0x30),
        uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_FLOAT, "Unnamed", 1, 0x01A4AC60),
        uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_FLOAT, "Unnamed", 2, 0),
        built(RiShaderPrivateFloat3Create),
        built(RiShaderPrivateFloat4Create),
    };
    static const char *const globals[] = {"Co", "P"};
    Shader s{};
    s.identity = &identity;
    s.shaderClass = RI_SHADER_CLASS_COLOUR;
    s.name = "turbulent";
    s.args = args;
    // The counts are written by hand and must follow the tables when an entry is added or removed.
    s.argCount = 6;
    s.histories = histories;
    s.historyCount = 1;
    s.uniforms = uniforms;
    s.uniformCount = 5;
    s.globals = globals;
    s.globalCount = 2;
    s.defaultFlags = TURBULENT_FLAGS;
    s.entries = Entries{RiTurbulentShade, RiTurbulentShade, nullptr, nullptr, F(RiTurbulentUpdate),
                        nullptr, nullptr, nullptr, nullptr};
    s.shadeSlots = true;
    return define(s);
}

} // extern "C"
