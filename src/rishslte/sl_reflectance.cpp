// sl_reflectance.cpp - the core reflectance shaders (class 0x50002):
// "plastic", "phong", "metal", "matte" and "constant". The update entries
// derive the highlight exponents and the uniforms from the arguments once;
// the shade entries only fetch the reflectance terms and form the sums.
#include <cmath>
#include <cstdint>

#include "quarn/rireflect.h"
#include "quarn/rishslte.h"
#include "rishslte/slpattern.h"

namespace {

using namespace sl;

// Every shader defined here starts from these eight flag words. Word 7 is zero in the table; the
// initialise entries write the program globals mask into that word of each argument block.
const RtBitfield DEFAULT_FLAGS[8] = {0, 0, 4, 0x440023, 0, 0, 0, 0};

// Program globals masks of the GPU bodies.
constexpr RtBitfield GLOBALS_HIGHLIGHT = 0xE0020; // Co, Ambient, Diffuse, Specular
// The masks differ only in the lighting terms. Comparing the three gives 0x20000 for Ambient,
// 0x40000 for Diffuse and 0x80000 for Specular, so this one is 0x80000 + 0x20000 + 0x20. A body
// that reads another term needs its bit here as well.
constexpr RtBitfield GLOBALS_METAL = 0xA0020;     // Co, Ambient, Specular
constexpr RtBitfield GLOBALS_MATTE = 0x60020;     // Co, Ambient, Diffuse
constexpr RtBitfield GLOBAL_CO = 0x20;

// Params and SpecularColour must match the names in highlightUniforms. Params holds the ambient,
// diffuse and specular factors in x, y and z, as updateHighlight stores them. As in
// shadeHighlight, the highlight is added after the product with Co, so the surface colour does not
// tint it.
const char *const PLASTIC_BODY =
    "   float3 colour = (Params.x*Ambient + Params.y*Diffuse) * Co;  Co = colour + (Params.z*Specular*SpecularColour);";

// The cast hides the real signature from the compiler, so a function put in the wrong entry slot
// still builds. Shade functions are passed without it and stay type-checked.
#define F(f) ((RtFunc)(f))

// ---- Values ----------------------------------------------------------------------

void setReal(RtData *d, double v) {
    // The setters ignore null, so the updates can pass the result of parameter or uniformValue
    // straight in without a test of their own.
    if (!d) return;
    d->type = RI_TYPE_FLOAT;
    d->u.d = v;
}

void setColour(RtData *d, double r, double g, double b) {
    if (!d) return;
    d->type = RI_TYPE_COLOUR;
    d->u.dv[0] = r;
    d->u.dv[1] = g;
    d->u.dv[2] = b;
}

void setFactors(RtData *d, double x, double y, double z) {
    if (!d) return;
    d->type = RI_TYPE_HPOINT;
    d->u.dv[0] = x;
    d->u.dv[1] = y;
    d->u.dv[2] = z;
    d->u.dv[3] = 0;
}

void setInteger(RtData *d, RtInt32 v) {
    if (!d) return;
    d->type = RI_TYPE_INT32;
    d->u.i32 = v;
}

// Returns a pointer into the argument itself, not a copy. A missing argument reads as black, which
// is static so that the pointer stays valid after the return.
const double *colourAt(RtShaderArgBlock *b, RtNat32 position) {
    static const double black[3] = {0, 0, 0};
    const RtData *d = parameter(b, position);
    return d ? d->u.dv : black;
}

// The highlight exponent of a roughness: 1000 for a roughness below 0.001 in
// magnitude, else its reciprocal.
double exponentFromRoughness(double r) { return std::fabs(r) < 0.001 ? 1000.0 : 1.0 / r; }

// The whole exponent the highlight functions may use instead of e: the
// nearest whole number when e lies within 0.01 of one, else 0. An exponent
// beyond the 32-bit integers has no whole form either.
RtInt32 integerExponent(double e) {
    // The test is negated so that a NaN, which fails every comparison, also returns 0. It also
    // keeps the casts below within range; converting an out-of-range double to an integer is
    // undefined.
    if (!(std::fabs(e) < 2147483647.0)) return 0;
    const double n0 = std::trunc(e);
    const double f = e - n0;
    // The fraction is tested from below first, then from above. 10.004 has fraction 0.004 and
    // gives 10; 9.995 has fraction 0.995, passes the next test and gives 10 too; 3.333 passes
    // neither and gives 0.
    if (f < 0.01) return (RtInt32)n0;
    if (1 - f < 0.01 && n0 + 1 < 2147483647.0) return (RtInt32)(n0 + 1);
    return 0;
}

// Uniforms 0 to 2 of "plastic" and "phong" and their specular tint.
void setHighlight(RtShaderArgBlock *b, double e, RtNat32 specularFactor, RtNat32 specularColour) {
    setReal(uniformValue(b, 0), e);
    setInteger(uniformValue(b, 1), integerExponent(e));
    const double k = realAt(b, specularFactor);
    const double *c = colourAt(b, specularColour);
    // Factor and colour are multiplied here once, so shading needs one product per channel. A
    // factor of 0.5 with colour (1, 0.8, 0.2) stores (0.5, 0.4, 0.1).
    setColour(uniformValue(b, 2), k * c[0], k * c[1], k * c[2]);
}

double uniformReal(RtShaderArgBlock *b, RtNat32 position) {
    const RtData *d = uniformValue(b, position);
    return d ? d->u.d : 0.0;
}

RtInt32 uniformInteger(RtShaderArgBlock *b, RtNat32 position) {
    const RtData *d = uniformValue(b, position);
    return d ? d->u.i32 : 0;
}

// Replaces the whole word, dropping bits set earlier, unlike the initialise entry of "constant",
// which adds its bit to those present.
void setMask(RtShaderArgBlock *b, RtBitfield mask) {
    if (RtBitfield *w = flagWord(b, 7)) *w = mask;
}

// ---- Tables --------------------------------------------------------------------------

Arg internal(const char *name, RtNat32 id) { return own(KIND_INTERNAL, RI_TYPE_FLOAT, name, real(0), id); }
// These arguments are the second halves of the history rows. The update and shade entries here do
// not read them; they use the current arguments at the low positions.
Arg olderFactor(const char *name, double def, RtNat32 id) {
    return own(KIND_USER, RI_TYPE_FLOAT, name, real(def), id, between(0, 1));
}
Arg specularColour() {
    return own(KIND_USER, RI_TYPE_COLOUR, "specular colour", colour(1, 1, 1), 26, atLeast(0), between(0, 1));
}

// One table serves "plastic" and "phong". Uniforms 0 to 2 feed the shade entries, 3 to 5 the GPU
// body. The ids equal the positions used with uniformValue, and callers pass the count 6 by hand
// because the returned pointer carries no length.
const Arg *highlightUniforms() {
    static const Arg table[] = {
        uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_FLOAT, "Unnamed", 0),
        uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_INT32, "Unnamed", 1),
        uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_COLOUR, "Unnamed", 2),
        uniform(KIND_GPU_UNIFORM, RI_TYPE_HPOINT, "Params", 3),
        uniform(KIND_GPU_TYPED_UNIFORM, RI_TYPE_FLOAT, "SpecExp", 4, 5),
        uniform(KIND_GPU_UNIFORM, RI_TYPE_COLOUR, "SpecularColour", 5),
    };
    return table;
}

// The shared part of the "plastic" and "phong" updates: the transmission
// copy, uniforms 0 to 2 from the exponent e, the GPU factors, the GPU
// exponent specExp and the GPU specular colour.
void updateHighlight(RtShaderArgBlock *b, double e, double specExp) {
    // Position 5 is "reflectance kd" in both argument tables, and 4 is the specular colour; this
    // shared update relies on both tables keeping those places. "reflectance kt" at 6 is not
    // written.
    setReal(parameter(b, 5), realAt(b, 1));
    setHighlight(b, e, 2, 4);
    setFactors(uniformValue(b, 3), realAt(b, 0), realAt(b, 1), realAt(b, 2));
    setReal(uniformValue(b, 4), specExp);
    const double *c = colourAt(b, 4);
    setColour(uniformValue(b, 5), c[0], c[1], c[2]);
}

// Co of "plastic" and "phong" from the ambient, diffuse and highlight terms.
void shadeHighlight(RtShadingGlobals *g, RtShaderArgBlock *b, const double A[3], const double D[3],
                    const double H[3]) {
    const double ka = realAt(b, 0), kd = realAt(b, 1);
    const RtData *tint = uniformValue(b, 2);
    // Co is both the incoming surface colour and the result. With ka 1, A 0.2, kd 0.75, D 0.4, Co
    // 0.5, H 0.6 and tint 0.5 a channel becomes (0.2 + 0.3) * 0.5 + 0.3 = 0.55. Without the tint
    // uniform the highlight drops out.
    for (int c = 0; c < 3; ++c) g->Co[c] = (ka * A[c] + kd * D[c]) * g->Co[c] + H[c] * (tint ? tint->u.dv[c] : 0);
}

// Defines a reflectance shader with the default flags from its tables, its
// shade (both slots), update and initialise entries and its GPU body.
template <size_t ArgCount, size_t HistoryCount, size_t GlobalCount>
RtStatus defineReflectance(RtShaderVersionHeader *identity, const char *name, const Arg (&args)[ArgCount],
                           const History (&histories)[HistoryCount], const Arg *uniforms, RtNat32 uniformCount,
                           const char *const (&globals)[GlobalCount], ShadeSlot shade, RtFunc update,
                           RtFunc initialise, const char *gpuBody) {
    // The description is a local that only points at the identity and the tables. The callers keep
    // those in static storage, so they outlive this call. Argument, history and global counts come
    // from the array types; only the uniform count can disagree with its table.
    Shader s{};
    s.identity = identity;
    s.shaderClass = RI_SHADER_CLASS_REFLECTANCE;
    s.name = name;
    s.args = args;
    s.argCount = ArgCount;
    s.histories = histories;
    s.historyCount = HistoryCount;
    s.uniforms = uniforms;
    s.uniformCount = uniformCount;
    s.globals = globals;
    s.globalCount = GlobalCount;
    s.defaultFlags = DEFAULT_FLAGS;
    // The slots are positional: the two shade slots come first, update is fifth, initialise
    // eighth, and the last is a no-op. Since F removes the types, swapping update and initialise
    // would go unnoticed by the compiler.
    s.entries = Entries{shade, shade, nullptr, nullptr, update, nullptr, nullptr, initialise, F(RiShaderNoOp)};
    s.shadeSlots = true;
    s.gpuBody = gpuBody;
    return define(s);
}

} // namespace

extern "C" {

// ---- "plastic" ----------------------------------------------------------------------

void RiShaderReflectancePlasticUpdate(RtShaderArgBlock *b) {
    // The default older roughness of 0.1, for example, corresponds to an exponent of 10, which
    // also has the whole form 10. The CPU and GPU sides receive the same value.
    const double e = exponentFromRoughness(realAt(b, 3));
    updateHighlight(b, e, e);
}

void RiShaderReflectancePlasticInitialise(RtShaderArgBlock *b) { setMask(b, GLOBALS_HIGHLIGHT); }

RtStatus RiShaderReflectancePlasticShade(RtShaderPrototype *, RtShadingGlobals *g, RtShaderArgBlock *b) {
    double A[3], D[3], S[3];
    RiAmbientTerm(A);
    RiDiffuseTerm(D);
    // Must be stored before RiSpecularTerm runs, because the highlight function may use the whole
    // exponent in place of its argument. Set afterwards, it would leave the call with whatever
    // power the globals held before.
    g->specular_power = uniformInteger(b, 1);
    RiSpecularTerm(S, uniformReal(b, 0));
    shadeHighlight(g, b, A, D, S);
    return 0;
}

RtStatus RiShaderDefineReflectancePlastic(void) {
    static RtShaderVersionHeader identity;
    // The update and shade entries address these by position: 0 to 2 are the ambient, diffuse and
    // specular factors, 3 the roughness, 4 the specular colour, 5 the derived "reflectance kd".
    // Inserting an argument shifts those indices and the history rows below.
    static const Arg args[] = {
        take(10006),
        copy(10007, real(0.75), 23),
        take(10008),
        take(10005),
        specularColour(),
        internal("reflectance kd", 11),
        internal("reflectance kt", 12),
        olderFactor("ambient factor", 1, 27),
        olderFactor("diffuse factor", 0.75, 28),
        olderFactor("specular factor", 0.5, 29),
        olderFactor("roughness", 0.1, 30),
    };
    // Each row gives a count and the positions of a current argument and its older counterpart:
    // {2, {3, 10}} pairs the roughness at 3 with "roughness" at 10.
    static const History histories[] = {{2, {0, 7}}, {2, {1, 8}}, {2, {2, 9}}, {2, {3, 10}}};
    static const char *const globals[] = {"Co", "specular_power"};
    return defineReflectance(&identity, "plastic", args, histories, highlightUniforms(), 6, globals,
                             RiShaderReflectancePlasticShade, F(RiShaderReflectancePlasticUpdate),
                             F(RiShaderReflectancePlasticInitialise), PLASTIC_BODY);
}

// ---- "phong" ------------------------------------------------------------------------

void RiShaderReflectancePhongUpdate(RtShaderArgBlock *b) {
    const double exponent = realAt(b, 3);
    const double e = exponent > 1 ? exponent : 1; // a NaN exponent gives 1 too
    // The clamped exponent goes to uniforms 0 and 1, the raw one to SpecExp. An argument of 0.5
    // gives the CPU side 1 and the GPU side 0.5; an argument of 50 gives 50 to both.
    updateHighlight(b, e, exponent);
}

RtStatus RiShaderReflectancePhongShade(RtShaderPrototype *, RtShadingGlobals *g, RtShaderArgBlock *b) {
    double A[3], D[3], P[3];
    RiAmbientTerm(A);
    RiDiffuseTerm(D);
    g->phong_power = uniformInteger(b, 1);
    RiPhongTerm(P, uniformReal(b, 0));
    shadeHighlight(g, b, A, D, P);
    return 0;
}

RtStatus RiShaderDefineReflectancePhong(void) {
    static RtShaderVersionHeader identity;
    // Positions 0 to 2, 4 and 5 must agree with "plastic", since updateHighlight and
    // shadeHighlight serve both. Only position 3 differs in meaning: an exponent used directly,
    // not a roughness to invert. It has no older counterpart and so no history row.
    static const Arg args[] = {
        take(10006),
        copy(10007, real(0.75), 23),
        take(10008),
        own(KIND_USER, RI_TYPE_FLOAT, "exponent", real(10), 25, atLeast(0), between(0, 100)),
        specularColour(),
        internal("reflectance kd", 11),
        internal("reflectance kt", 12),
        olderFactor("ambient factor", 1, 27),
        olderFactor("diffuse factor", 0.75, 28),
        olderFactor("specular factor", 0.5, 29),
    };
    static const History histories[] = {{2, {0, 7}}, {2, {1, 8}}, {2, {2, 9}}};
    static const char *const globals[] = {"Co", "phong_power"};
    // Sharing the GPU body of "plastic" means reading the same globals, which is why its
    // initialise entry and mask fit here too.
    return defineReflectance(&identity, "phong", args, histories, highlightUniforms(), 6, globals,
                             RiShaderReflectancePhongShade, F(RiShaderReflectancePhongUpdate),
                             F(RiShaderReflectancePlasticInitialise), PLASTIC_BODY);
}

// ---- "metal" ------------------------------------------------------------------------

void RiShaderReflectanceMetalUpdate(RtShaderArgBlock *b) {
    // The derived "reflectance kd" is what the specular factor leaves over: a factor of 0.75
    // stores 0.25, and the default of 1 stores 0.
    setReal(parameter(b, 3), 1 - realAt(b, 1));
    const double e = exponentFromRoughness(realAt(b, 2));
    setReal(uniformValue(b, 0), e);
    setInteger(uniformValue(b, 1), integerExponent(e));
    setFactors(uniformValue(b, 2), realAt(b, 0), realAt(b, 1), 0);
    setReal(uniformValue(b, 3), e);
}

void RiShaderReflectanceMetalInitialise(RtShaderArgBlock *b) { setMask(b, GLOBALS_METAL); }

RtStatus RiShaderReflectanceMetalShade(RtShaderPrototype *, RtShadingGlobals *g, RtShaderArgBlock *b) {
    double A[3], S[3];
    RiAmbientTerm(A);
    g->specular_power = uniformInteger(b, 1);
    RiSpecularTerm(S, uniformReal(b, 0));
    const double ka = realAt(b, 0), ks = realAt(b, 1);
    // Unlike "plastic", the specular sum is inside the product with Co, so highlights take the
    // colour of the surface and no separate tint is needed.
    for (int c = 0; c < 3; ++c) g->Co[c] = (ks * S[c] + ka * A[c]) * g->Co[c];
    return 0;
}

RtStatus RiShaderDefineReflectanceMetal(void) {
    static RtShaderVersionHeader identity;
    // With no specular colour, "reflectance kd" sits at 3 here, not 5, and the roughness at 2. The
    // metal entries use these positions.
    static const Arg args[] = {
        take(10006),
        copy(10008, real(1), 23),
        copy(10005, real(0.25), 24),
        internal("reflectance kd", 11),
        internal("reflectance kt", 12),
        olderFactor("ambient factor", 1, 25),
        olderFactor("specular factor", 1, 26),
        olderFactor("roughness", 0.25, 27),
    };
    static const History histories[] = {{2, {0, 5}}, {2, {1, 6}}, {2, {2, 7}}};
    static const Arg uniforms[] = {
        uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_FLOAT, "Unnamed", 0),
        uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_INT32, "Unnamed", 1),
        uniform(KIND_GPU_UNIFORM, RI_TYPE_HPOINT, "Params0", 2),
        uniform(KIND_GPU_TYPED_UNIFORM, RI_TYPE_FLOAT, "SpecExp", 3, 5),
    };
    static const char *const globals[] = {"Co", "specular_power"};
    return defineReflectance(&identity, "metal", args, histories, uniforms, 4, globals,
                             RiShaderReflectanceMetalShade, F(RiShaderReflectanceMetalUpdate),
                             F(RiShaderReflectanceMetalInitialise),
                             "    Co *= (Params0.x*Ambient + Params0.y*Specular);");
}

// ---- "matte" ------------------------------------------------------------------------

void RiShaderReflectanceMatteUpdate(RtShaderArgBlock *b) {
    // Position 2 is "reflectance kd" in this shorter table; it receives the diffuse factor
    // unchanged.
    setReal(parameter(b, 2), realAt(b, 1));
    setFactors(uniformValue(b, 0), realAt(b, 0), realAt(b, 1), 0);
}

void RiShaderReflectanceMatteInitialise(RtShaderArgBlock *b) { setMask(b, GLOBALS_MATTE); }

RtStatus RiShaderReflectanceMatteShade(RtShaderPrototype *, RtShadingGlobals *g, RtShaderArgBlock *b) {
    double A[3], D[3];
    RiAmbientTerm(A);
    RiDiffuseTerm(D);
    // The factors are read straight from the arguments. The only uniform of "matte" belongs to the
    // GPU body, so nothing derived by the update is needed here.
    const double ka = realAt(b, 0), kd = realAt(b, 1);
    for (int c = 0; c < 3; ++c) g->Co[c] = (kd * D[c] + ka * A[c]) * g->Co[c];
    return 0;
}

RtStatus RiShaderDefineReflectanceMatte(void) {
    static RtShaderVersionHeader identity;
    static const Arg args[] = {
        take(10006),
        copy(10007, real(1), 23),
        internal("reflectance kd", 11),
        internal("reflectance kt", 12),
        olderFactor("ambient factor", 1, 24),
        olderFactor("diffuse factor", 1, 25),
    };
    static const History histories[] = {{2, {0, 4}}, {2, {1, 5}}};
    static const Arg uniforms[] = {uniform(KIND_GPU_UNIFORM, RI_TYPE_HPOINT, "Params0", 0)};
    static const char *const globals[] = {"Co"};
    return defineReflectance(&identity, "matte", args, histories, uniforms, 1, globals,
                             RiShaderReflectanceMatteShade, F(RiShaderReflectanceMatteUpdate),
                             F(RiShaderReflectanceMatteInitialise), "   Co *= (Params0.x*Ambient + Params0.y*Diffuse);");
}

// ---- "constant" ---------------------------------------------------------------------

void RiShaderReflectanceConstantInitialise(RtShaderArgBlock *b) {
    // Adds the Co bit and keeps any others already in the word.
    if (RtBitfield *w = flagWord(b, 7)) *w |= GLOBAL_CO;
}

RtStatus RiShaderDefineReflectanceConstant(void) {
    static RtShaderVersionHeader identity;
    static const Arg args[] = {internal("reflectance kd", 11), internal("reflectance kt", 12)};
    // Filled in by hand because "constant" has no histories, uniforms or named globals, and
    // defineReflectance takes arrays that cannot be empty. Those fields keep their initial values,
    // and argCount must follow the table by hand.
    Shader s{};
    s.identity = &identity;
    s.shaderClass = RI_SHADER_CLASS_REFLECTANCE;
    s.name = "constant";
    s.args = args;
    s.argCount = 2;
    s.defaultFlags = DEFAULT_FLAGS;
    // The no-op shade leaves Co as it arrived, matching the GPU body.
    s.entries = Entries{RiShaderNoOpShade, RiShaderNoOpShade, nullptr, nullptr, F(RiShaderNoOp), nullptr, nullptr,
                        F(RiShaderReflectanceConstantInitialise), F(RiShaderNoOp)};
    s.shadeSlots = true;
    s.gpuBody = "   Co = Co;";
    return define(s);
}

} // extern "C"

