// shaders.cpp - the reflectances "mirror" and "glass" of the ray-traced
// library. "mirror" lights the surface with ambient, diffuse and specular
// terms and adds a fixed fraction of the colour seen along the mirrored
// ray; "glass" adds its specular highlight, the colour seen through it
// (refracted, tinted by the surface colour) and a reflected ray, which takes
// the whole transmitted share under total internal reflection.
#include <algorithm>

#include "quarn/rireflect.h"
#include "quarn/rishray.h"
#include "quarn/ritexmisc.h"
#include "rishclas/clshared.h"

using namespace sl;
using namespace cl;

namespace {

// Gives the update, initialise and no-op entries the one function type that Entries stores. The
// shade functions go in without it, so the compiler still checks their signature.
#define F(f) ((RtFunc)(f))

// Both shaders start from these words; word 7 is 0 here and gets its value from each shader's
// initialise entry.
const RtBitfield DEFAULT_FLAGS[8] = {3, 0, 4, 0x440023u, 0, 1, 0, 0};
// Serves twice: as the default of the "refraction" argument and as the replacement for an index
// below 1 in RiGlassUpdate.
constexpr double DEFAULT_INDEX = 1.59144;

// Argument positions.
enum { M_AMBIENT = 0, M_DIFFUSE, M_SPECULAR, M_MIRROR, M_ROUGHNESS, M_KD, M_KT };
// These positions must follow the order of the uniforms table in the shader's define function, as
// the glass ones below must follow theirs.
enum { M_U_EXPONENT = 0, M_U_PARAMS, M_U_SPECEXP, M_U_ENVMAP };
// Positions in the args table of "glass". The older arguments from position 7 on have no name here
// because the update and shade never read them directly.
enum { G_SPECULAR = 0, G_TRANSMISSION, G_MIRROR, G_ROUGHNESS, G_REFRACTION, G_KD, G_KT };
enum { G_U_EXPONENT = 0, G_U_INDEX, G_U_PARAMS, G_U_SPECEXP };

// Params0 holds ambient, diffuse, specular and mirror in x to w, as packed by RiMirrorUpdate. An
// environment map lookup takes the place of the traced ray.
const char *const MIRROR_BODY = "float3 colour = (Params0.x*Ambient + Params0.y*Diffuse) * Co;\n"
                                "colour += Params0.z*Specular;\n"
                                "float3 envCoords = reflect(UnitI, N);\n"
                                "float3 envRGB = EnvMapFunc(EnvironmentMap, envCoords);\n"
                                "Co = colour + Params0.w*envRGB;";
// Params0 holds the specular factor, the mirror factor and 1 - transmission in x, y and z. Nothing
// is refracted here: transmission shows only as Alpha, so 0.9 gives an Alpha of 0.1.
const char *const GLASS_BODY = "float3 colour = Params0.y*Diffuse*Co;\n"
                               "Co = colour + Params0.x*Specular;\n"
                               "Alpha = Params0.z;";

// Builds a user argument that a histories row pairs with a current one; flags are stored as
// passed.
Arg older(const char *name, double def, RtNat32 id, Constraint range, Constraint soft, RtEnum flags) {
    return withFlags(own(KIND_USER, RI_TYPE_FLOAT, name, real(def), id, range, soft), flags);
}

} // namespace

extern "C" {

// ---- "mirror" ----------------------------------------------------------------------

void RiMirrorInitialise(RtShaderArgBlock *b) {
    if (RtBitfield *w = flagWord(b, 7)) *w = 0x010E0022u;
}

// Derives what shading needs from the arguments. It has to run after an argument changes, since
// RiMirrorShade takes the exponent from the uniform and not from the roughness. The exponent is
// stored twice, once for that shade and once as SpecExp for the GPU body.
void RiMirrorUpdate(RtShaderArgBlock *b) {
    setReal(parameter(b, M_KD), realAt(b, M_DIFFUSE));
    const double e = exponentOf(realAt(b, M_ROUGHNESS));
    setUniformReal(b, M_U_EXPONENT, e);
    setUniformReal(b, M_U_SPECEXP, e);
    setFour(uniformValue(b, M_U_PARAMS), realAt(b, M_AMBIENT), realAt(b, M_DIFFUSE), realAt(b, M_SPECULAR),
            realAt(b, M_MIRROR));
}

// g->Co is both input and output: it arrives as the surface colour and leaves as the shaded
// colour, so it is copied before lighting starts. A failed reflection still stores the colour
// reached so far and returns the status.
RtStatus RiMirrorShade(RtShaderPrototype *, RtShadingGlobals *g, RtShaderArgBlock *b) {
    if (!g || !b || !g->N || !g->Pw) return RI_ERR_BAD_ARG;
    RiClampNormal(g->N, g->Ng, g->unitI);
    const double surface[3] = {g->Co[0], g->Co[1], g->Co[2]};
    const double ka = realAt(b, M_AMBIENT), kd = realAt(b, M_DIFFUSE), ks = realAt(b, M_SPECULAR),
                 km = realAt(b, M_MIRROR);
    double co[3];
    mirrorLighting(surface, ka, kd, ks, uniformReal(b, M_U_EXPONENT), co);
    const RtStatus st = addReflection(g, km, co);
    for (int c = 0; c < 3; ++c) g->Co[c] = co[c];
    return st;
}

// The identity and tables are static, so their addresses stay valid and unchanged after the call.
// The counts are written by hand and must be kept equal to the table lengths.
RtStatus RiShaderDefineReflectanceMirror(void) {
    static RtShaderVersionHeader identity;
    static const Arg args[] = {
        copy(10006, real(0.1), 22),
        copy(10007, real(0.1), 23),
        copy(10008, real(0.8), 24),
        take(10009),
        copy(10005, real(0.0625), 26),
        internalReal("reflectance kd", 11),
        internalReal("reflectance kt", 12),
        older("ambient factor", 0.1, 27, between(0, 1), none(), 0x1266650),
        older("diffuse factor", 0.1, 28, between(0, 1), none(), 0x1266590),
        older("specular factor", 0.8, 29, between(0, 10), between(0, 1), 0x1B0),
        older("mirror factor", 0.8, 30, between(0, 1), between(0.1, 0.8), 0x1B0),
        older("roughness", 0.0625, 31, between(0, 1), between(0.001, 0.1), 0x1267410),
    };
    // Each row gives a count and that many argument positions: {2, {0, 7}} ties argument 0 to
    // "ambient factor" at position 7. Inserting an argument shifts these numbers as well as the
    // enum.
    static const History histories[] = {{2, {0, 7}}, {2, {1, 8}}, {2, {2, 9}}, {2, {3, 10}}, {2, {4, 11}}};
    static const Arg uniforms[] = {
        uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_FLOAT, "Unnamed", 0),
        uniform(KIND_GPU_UNIFORM, RI_TYPE_HPOINT, "Params0", 1),
        uniform(KIND_GPU_TYPED_UNIFORM, RI_TYPE_FLOAT, "SpecExp", 2, 5),
        uniform(KIND_GPU_TEXTURE, RI_TYPE_GENERICPTR, "EnvironmentMap", 3, 6),
    };
    static const char *const globals[] = {"Co", "Pw", "Ng", "N", "unitI", "raytrace"};
    Shader s{};
    s.identity = &identity;
    s.shaderClass = RI_SHADER_CLASS_REFLECTANCE;
    s.name = "mirror";
    s.args = args;
    s.argCount = 12;
    s.histories = histories;
    s.historyCount = 5;
    s.uniforms = uniforms;
    s.uniformCount = 4;
    s.globals = globals;
    s.globalCount = 6;
    s.defaultFlags = DEFAULT_FLAGS;
    // The order is positional: shade in the first two places, update in the fifth, initialise in
    // the eighth.
    s.entries = Entries{RiMirrorShade, RiMirrorShade, nullptr,           nullptr,         F(RiMirrorUpdate),
                        nullptr,          nullptr,          F(RiMirrorInitialise), F(RiShaderNoOp)};
    s.shadeSlots = true;
    s.gpuBody = MIRROR_BODY;
    return define(s);
}

// ---- "glass" -------------------------------------------------------------------------

void RiGlassInitialise(RtShaderArgBlock *b) {
    if (RtBitfield *w = flagWord(b, 7)) *w = 0x000E0060u;
}

// Caches the exponent and a usable index for RiGlassShade and packs the GPU factors. The diffuse
// share is what the specular factor leaves, so 0.3 gives 0.7.
void RiGlassUpdate(RtShaderArgBlock *b) {
    const double ks = realAt(b, G_SPECULAR), kt = realAt(b, G_TRANSMISSION), km = realAt(b, G_MIRROR);
    setReal(parameter(b, G_KT), kt);
    setReal(parameter(b, G_KD), 1 - ks);
    const double e = exponentOf(realAt(b, G_ROUGHNESS));
    setUniformReal(b, G_U_EXPONENT, e);
    setUniformReal(b, G_U_SPECEXP, e);
    const double index = realAt(b, G_REFRACTION);
    // An index of exactly 1 is kept; anything smaller, and NaN, fails the comparison and takes the
    // default.
    setUniformReal(b, G_U_INDEX, index >= 1 ? index : DEFAULT_INDEX);
    if (RtData *p = uniformValue(b, G_U_PARAMS)) {
        p->u.dv[0] = ks;
        p->u.dv[1] = km;
        p->u.dv[2] = 1 - kt;
    }
}

// Starts from the highlight, adds the refracted ray if there is transmission, then at most one
// reflected ray. Inside the solid that reflected ray is sent only under total internal reflection;
// outside, its weight is normally the mirror factor.
RtStatus RiGlassShade(RtShaderPrototype *, RtShadingGlobals *g, RtShaderArgBlock *b) {
    if (!g || !b || !g->N || !g->Pw) return RI_ERR_BAD_ARG;
    RiClampNormal(g->N, g->Ng, g->unitI);
    // Paired with the call before the final return. A return added between the two would skip the
    // second call.
    RiReverseNormals();
    const double surface[3] = {g->Co[0], g->Co[1], g->Co[2]};
    const bool inside = g->inside_solid != 0;
    const double ks = realAt(b, G_SPECULAR), k = realAt(b, G_TRANSMISSION), km = realAt(b, G_MIRROR);
    const double index = uniformReal(b, G_U_INDEX);
    double co[3];
    RiSpecularSolidTerm(co, index, uniformReal(b, G_U_EXPONENT));
    for (int c = 0; c < 3; ++c) {
        co[c] *= ks;
        // Inside, the highlight is tinted too: a factor of 0.5 and a surface channel of 0.8 scale
        // it by 0.4.
        if (inside) co[c] *= surface[c];
    }
    RtStatus st = 0;
    double r = 0;
    bool done = false;
    if (k > 0) {
        double T[3];
        if (RiRefract(T, g->unitI, g->N, index)) {
            const double w[3] = {k * surface[0], k * surface[1], k * surface[2]};
            double traced[3] = {0, 0, 0};
            // The ray carries its largest channel weight: k = 0.9 on a surface of (1, 0.5, 0.2)
            // gives weights 0.9, 0.45 and 0.18, so 0.9 is passed.
            st |= RiRayTraceRefracted(traced, g->Pw, T, std::max({w[0], w[1], w[2]}));
            for (int c = 0; c < 3; ++c) co[c] += w[c] * traced[c];
            if (inside) done = true;
            else r = km;
        } else {
            // This holds inside as well, because done stays false. With k = 0.9 and km = 0.1 the
            // reflected ray gets 0.9, not 0.1 or their sum.
            r = k; // total internal reflection: the transmitted share is reflected
        }
    } else {
        if (inside) done = true;
        else r = km;
    }
    // The statuses are joined bit by bit, so 0 means both traces succeeded, while two different
    // failures may blend into a value that is neither code.
    if (!done) st |= addReflection(g, r, co);
    for (int c = 0; c < 3; ++c) g->Co[c] = co[c];
    RiReverseNormals();
    return st;
}

RtStatus RiShaderDefineReflectanceGlass(void) {
    static RtShaderVersionHeader identity;
    static const Arg args[] = {
        take(10008),
        take(10010),
        copy(10009, real(0.1), 24),
        take(10005),
        withFlags(own(KIND_USER, RI_TYPE_FLOAT, "refraction", real(DEFAULT_INDEX), 26, between(1, 4), between(1, 2.5)),
                  0xA0),
        internalReal("reflectance kd", 11),
        internalReal("reflectance kt", 12),
        older("specular factor", 0.5, 27, between(0, 10), between(0, 1), 0x100),
        older("transmission factor", 0.9, 28, between(0, 1), none(), 0x1B0),
        older("mirror factor", 0.1, 29, between(0, 1), between(0.1, 0.8), 0x1266230),
        older("roughness", 0.1, 30, between(0, 1), between(0.001, 0.1), 0),
    };
    // "refraction" at position 4 has no older counterpart, hence four rows for five current
    // arguments.
    static const History histories[] = {{2, {0, 7}}, {2, {1, 8}}, {2, {2, 9}}, {2, {3, 10}}};
    // The two private values are the exponent and the checked index, in the order of the G_U_
    // positions.
    static const Arg uniforms[] = {
        uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_FLOAT, "Unnamed", 0),
        uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_FLOAT, "Unnamed", 1),
        uniform(KIND_GPU_UNIFORM, RI_TYPE_HPOINT, "Params0", 2),
        uniform(KIND_GPU_TYPED_UNIFORM, RI_TYPE_FLOAT, "SpecExp", 3, 5),
    };
    // Unlike "mirror", this list needs inside_solid, which decides the tint and whether a
    // reflected ray is sent.
    static const char *const globals[] = {"Co", "Pw", "Ng", "N", "unitI", "inside_solid", "raytrace"};
    Shader s{};
    s.identity = &identity;
    s.shaderClass = RI_SHADER_CLASS_REFLECTANCE;
    s.name = "glass";
    s.args = args;
    s.argCount = 11;
    s.histories = histories;
    s.historyCount = 4;
    s.uniforms = uniforms;
    s.uniformCount = 4;
    s.globals = globals;
    s.globalCount = 7;
    s.defaultFlags = DEFAULT_FLAGS;
    s.entries = Entries{RiGlassShade, RiGlassShade, nullptr,          nullptr,        F(RiGlassUpdate),
                        nullptr,         nullptr,         F(RiGlassInitialise), F(RiShaderNoOp)};
    s.shadeSlots = true;
    s.gpuBody = GLASS_BODY;
    return define(s);
}

} // extern "C"
