// reflectances.cpp - the classic library's reflectances. "wrapped mirror
// map" lights the surface with ambient, diffuse and specular terms and adds
// a ray-traced mirror reflection whose strength the red channel of a mapped
// image can vary over the surface; "environment" adds to the same terms the
// global environment seen in the reflected direction.
#include <cmath>
#include <cstring>

#include "quarn/rienv.h"
#include "quarn/rimemman.h"
#include "quarn/rireflect.h"
#include "quarn/rishclas.h"
#include "quarn/ritexmisc.h"
#include "quarn/ritexspace2d.h"
#include "quarn/ritexture.h"
#include "quarn/rixform.h"
#include "rishclas/clshared.h"

using namespace sl;
using namespace cl;

namespace {

// Casts an entry point to the generic RtFunc so that functions with different signatures fit the
// same slots: one Update here returns a status, the other returns void. The cast also switches off
// the compiler's signature check, so a wrong function in a slot still compiles.
#define F(f) ((RtFunc)(f))

// ---- "wrapped mirror map" ---------------------------------------------------------

enum {
    // Positions in the args table of RiShaderDefineReflectanceWrappedMirrorMap, so the two must be
    // reordered together. Table entries 14 to 20 have no name here because they are reached
    // through the histories.
    W_AMBIENT = 0,
    W_DIFFUSE,
    W_SPECULAR,
    W_MIRROR,
    W_ROUGHNESS,
    W_FILE_NAME,
    W_IMAGE,
    W_SCALE,
    W_ASPECT,
    W_SOFTNESS,
    W_IMAGE_PTR,
    W_IMAGE_FILE,
    W_KD,
    W_KT
};
// Positions in the same shader's uniforms table: two floats first, then two pointers.
enum { WU_FILTER = 0, WU_EXPONENT, WU_TEXTURE, WU_SPACE };

// Overwrites the pointer without releasing the old one, so whatever the slot owns must be
// destroyed first, as releaseTexture does.
void setPointer(RtData *d, void *p) {
    if (!d) return;
    d->type = RI_TYPE_GENERICPTR;
    d->u.ptr = p;
}

// Replaces the string d owns with a private copy. The old string is freed before text is read, so
// text must not be that same string. A null text or a failed allocation leaves a null string,
// still typed as a string.
void setText(RtData *d, const char *text) {
    if (!d) return;
    if (d->type == RI_TYPE_STRING && d->u.str) RiDeallocate(d->u.str);
    d->type = RI_TYPE_STRING;
    d->u.str = nullptr;
    if (text) {
        const size_t n = std::strlen(text) + 1;
        if (char *copy = static_cast<char *>(RiAllocate(n))) {
            std::memcpy(copy, text, n);
            d->u.str = copy;
        }
    }
}

// Clears the slot after destroying the texture, so a second call, such as Free after Update, finds
// null and does not destroy it again.
void releaseTexture(RtShaderArgBlock *b) {
    RtData *u = uniformValue(b, WU_TEXTURE);
    if (auto *t = static_cast<RtTexture *>(u ? u->u.ptr : nullptr)) RiTextureDestroy(t);
    setPointer(u, nullptr);
}

// ---- "environment" ------------------------------------------------------------------

enum { E_AMBIENT = 0, E_DIFFUSE, E_SPECULAR, E_ENVIRONMENT, E_ROUGHNESS, E_ANGLE_SCALE, E_KD, E_KT };
// Positions in the uniforms table of RiShaderDefineReflectanceEnvironment.
enum { EU_EXPONENT = 0, EU_FOOTPRINT, EU_PARAMS, EU_SPECEXP, EU_MAP };

// The GPU counterpart of RiEnvironmentReflectanceShade. Co enters as the surface colour and leaves
// as the result, and the four Params0 components are the factors that
// RiEnvironmentReflectanceUpdate packs. A change to the formula has to be made in both places.
const char *const ENVIRONMENT_BODY = "float3 colour = (Params0.x*Ambient + Params0.y*Diffuse) * Co;\n"
                                     "colour += Params0.z*Specular;\n"
                                     "float3 envCoords = reflect(UnitI, N);\n"
                                     "float3 envRGB = EnvMapFunc(EnvironmentMap, envCoords);\n"
                                     "Co = colour + Params0.w*envRGB;";

// Builds a user float for the tail of an args table, where the histories pair it with the current
// argument of the same meaning.
Arg older(const char *name, double def, RtNat32 id, Constraint range, Constraint soft = none()) {
    return own(KIND_USER, RI_TYPE_FLOAT, name, real(def), id, range, soft);
}

} // namespace

extern "C" {

// Must run before the first Update, because Update destroys any texture pointer it finds that is
// not null.
void RiWrappedMirrorMapInitialise(RtShaderArgBlock *b) {
    setPointer(uniformValue(b, WU_TEXTURE), nullptr);
    setPointer(uniformValue(b, WU_SPACE), nullptr);
}

// Turns the arguments into what Shade reads at every point: the specular exponent, the mirror
// texture, the filter factor and the repeat space. It can run again after an argument changes,
// since it releases its earlier texture and file name first.
RtStatus RiWrappedMirrorMapUpdate(RtShaderArgBlock *b) {
    if (!b) return RI_ERR_BAD_ARG;
    setReal(parameter(b, W_KD), realAt(b, W_DIFFUSE));
    setUniformReal(b, WU_EXPONENT, exponentOf(realAt(b, W_ROUGHNESS)));
    // The mirror map: the image wins over the file name.
    releaseTexture(b);
    // Dropped before a source is chosen, so a file name from an earlier update does not linger
    // when an image, or no map at all, is now in use.
    RtData *stored = parameter(b, W_IMAGE_FILE);
    if (stored && stored->type == RI_TYPE_STRING && stored->u.str) {
        RiDeallocate(stored->u.str);
        stored->u.str = nullptr;
    }
    auto *image = static_cast<RtImage *>(pointerAt(b, W_IMAGE));
    const RtData *file = parameter(b, W_FILE_NAME);
    const char *name = file && file->type == RI_TYPE_STRING ? file->u.str : nullptr;
    // An image pointer is recorded as it is, without a copy, while the texture made from it
    // belongs to this block and is destroyed by releaseTexture.
    if (image) {
        setPointer(uniformValue(b, WU_TEXTURE), RiTextureCreate(image, 3));
        setPointer(parameter(b, W_IMAGE_PTR), image);
    } else if (name && *name) {
        // Reached when there is no image and the name is not empty. An empty name counts as no
        // map, which leaves the texture null and makes Shade use the plain mirror factor.
        setPointer(uniformValue(b, WU_TEXTURE), RiTextureRead(name, 3));
        setText(stored, name);
    } else {
        setPointer(parameter(b, W_IMAGE_PTR), nullptr);
    }
    setUniformReal(b, WU_FILTER, softnessFactor(realAt(b, W_SOFTNESS)));
    // The status handed back is that of rebuilding the repeat space.
    return resetRepeatSpace(b, WU_SPACE, realAt(b, W_SCALE), realAt(b, W_ASPECT));
}

// Gives back what Update made: the texture, the stored file name and the repeat space.
void RiWrappedMirrorMapFree(RtShaderArgBlock *b) {
    releaseTexture(b);
    RtData *stored = parameter(b, W_IMAGE_FILE);
    if (stored && stored->type == RI_TYPE_STRING && stored->u.str) {
        RiDeallocate(stored->u.str);
        stored->u.str = nullptr;
    }
    releaseSpace(b, WU_SPACE);
}

// Lights the point from the surface colour in Co, finds the mirror strength, lets addReflection
// work on the sum and writes it back to Co. The normal and the point's position are required.
RtStatus RiWrappedMirrorMapShade(RtShaderPrototype *, RtShadingGlobals *g, RtShaderArgBlock *b) {
    if (!g || !b || !g->N || !g->Pw) return RI_ERR_BAD_ARG;
    // Co is both input and output, so the surface colour is saved before the result replaces it.
    const double S[3] = {g->Co[0], g->Co[1], g->Co[2]};
    RiClampNormal(g->N, g->Ng, g->unitI);
    const double ka = realAt(b, W_AMBIENT), kd = realAt(b, W_DIFFUSE), ks = realAt(b, W_SPECULAR),
                 km = realAt(b, W_MIRROR);
    double co[3];
    mirrorLighting(S, ka, kd, ks, uniformReal(b, WU_EXPONENT), co);
    // Without a texture the mirror factor applies unchanged over the whole surface.
    double m = km;
    const RtData *tu = uniformValue(b, WU_TEXTURE), *su = uniformValue(b, WU_SPACE);
    auto *texture = static_cast<RtTexture *>(tu ? tu->u.ptr : nullptr);
    if (texture) {
        // The map's lookup changes the texture coordinates only for itself.
        double sample[3] = {0, 0, 0};
        // Both lookups are handed over as callbacks that write to the same sample, so the helper
        // can take a point or an area lookup and the code after it stays the same.
        sampleThroughSpace(
            g, static_cast<RtTextureSpace2D *>(su ? su->u.ptr : nullptr), true, uniformReal(b, WU_FILTER),
            [&] { RiTextureSamplePoint(sample, 3, texture); }, [&] { RiTextureSampleArea(sample, 3, texture); });
        // Red scales the factor: a red of 0.5 with a mirror factor of 0.8 gives a strength of 0.4,
        // and black gives no reflection.
        m = sample[0] * km;
    }
    // Co is written whatever the status is, and the status then goes to the caller.
    const RtStatus st = addReflection(g, m, co);
    std::memcpy(g->Co, co, sizeof co);
    return st;
}

// Describes the shader to the library. The tables are static because the descriptor holds plain
// pointers to them.
RtStatus RiShaderDefineReflectanceWrappedMirrorMap(void) {
    static RtShaderVersionHeader identity;
    // The order is fixed by the W_ positions and by the histories, which refer to entries by
    // index. A new entry in the middle shifts both.
    static const Arg args[] = {
        take(10006),
        copy(10007, real(0.1), 23),
        copy(10008, real(0.8), 24),
        take(10009),
        copy(10005, real(0.0625), 26),
        copy(10057, text(""), 27, V71),
        take(10062, V71),
        take(10001, V71),
        take(10071, V71),
        own(KIND_USER, RI_TYPE_FLOAT, "softness", real(1), 33, atLeast(0)),
        own(KIND_INTERNAL, RI_TYPE_GENERICPTR, "shader image ptr", pointer(nullptr), 9),
        own(KIND_INTERNAL, RI_TYPE_STRING, "shader image file", text(""), 10),
        internalReal("reflectance kd", 11),
        internalReal("reflectance kt", 12),
        own(KIND_USER, RI_TYPE_STRING, "file name", text(""), 29),
        own(KIND_USER, RI_TYPE_GENERICPTR, "image", RtData{}, 30),
        older("ambient factor", 0.1, 34, between(0, 1)),
        older("diffuse factor", 0.1, 35, between(0, 1)),
        older("specular factor", 0.8, 36, between(0, 10), between(0, 1)),
        older("mirror factor", 0.8, 37, between(0, 1), between(0.1, 0.8)),
        older("roughness", 0.0625, 38, between(0, 1), between(0.001, 0.1)),
    };
    // Each entry joins two positions in args that stand for the same setting: {0, 16} pairs the
    // current ambient factor with the older "ambient factor", and {5, 14} pairs the two file
    // names.
    static const History histories[] = {{2, {0, 16}}, {2, {1, 17}}, {2, {2, 18}}, {2, {3, 19}},
                                        {2, {4, 20}}, {2, {5, 14}}, {2, {6, 15}}};
    static const Arg uniforms[] = {
        uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_FLOAT, "Unnamed", 0),
        uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_FLOAT, "Unnamed", 1),
        uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_GENERICPTR, "Unnamed", 2),
        uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_GENERICPTR, "Unnamed", 3),
    };
    static const char *const globals[] = {"Co", "Pw", "Ng", "N",     "s",  "t",
                                          "dPds", "dPdt", "unitI", "ds", "dt", "raytrace"};
    static const RtBitfield flags[8] = {3, 0, 4, 0x440023u, 0, 1, 0, 0};
    Shader s{};
    s.identity = &identity;
    s.shaderClass = RI_SHADER_CLASS_REFLECTANCE;
    s.name = "wrapped mirror map";
    s.args = args;
    // The counts are written by hand and must follow the tables: 21 arguments, 7 histories, 4
    // uniforms and 12 globals.
    s.argCount = 21;
    s.histories = histories;
    s.historyCount = 7;
    s.uniforms = uniforms;
    s.uniformCount = 4;
    s.globals = globals;
    s.globalCount = 12;
    s.defaultFlags = flags;
    // The slots are positional: one function fills both of the first two, Update is fifth,
    // Initialise eighth and Free ninth.
    s.entries = Entries{RiWrappedMirrorMapShade, RiWrappedMirrorMapShade, nullptr, nullptr,
                        F(RiWrappedMirrorMapUpdate), nullptr, nullptr, F(RiWrappedMirrorMapInitialise),
                        F(RiWrappedMirrorMapFree)};
    s.shadeSlots = true;
    return define(s);
}

// ---- "environment" -----------------------------------------------------------------------

void RiEnvironmentReflectanceInitialise(RtShaderArgBlock *b) {
    if (RtBitfield *w = flagWord(b, 7)) *w = 0x10E0022u;
}

// Prepares values for both renderers, private ones for Shade and named uniforms for the GPU body.
// It allocates nothing itself, so repeated calls need no release step.
void RiEnvironmentReflectanceUpdate(RtShaderArgBlock *b) {
    setReal(parameter(b, E_KD), realAt(b, E_DIFFUSE));
    if (RtBitfield *w = flagWord(b, 4)) *w = 1;
    const double angle = realAt(b, E_ANGLE_SCALE);
    // A negative angle scale becomes 0, and so does a NaN, because the comparison is false for it.
    setUniformReal(b, EU_FOOTPRINT, angle >= 0 ? angle : 0);
    const double e = exponentOf(realAt(b, E_ROUGHNESS));
    // The same exponent is stored twice: here for Shade, and below in the SpecExp uniform.
    setUniformReal(b, EU_EXPONENT, e);
    // The order ambient, diffuse, specular, environment becomes x, y, z, w in the GPU body.
    setFour(uniformValue(b, EU_PARAMS), realAt(b, E_AMBIENT), realAt(b, E_DIFFUSE), realAt(b, E_SPECULAR),
            realAt(b, E_ENVIRONMENT));
    setUniformReal(b, EU_SPECEXP, e);
}

RtStatus RiEnvironmentReflectanceShade(RtShaderPrototype *, RtShadingGlobals *g, RtShaderArgBlock *b) {
    if (!g || !b) return RI_ERR_BAD_ARG;
    const double S[3] = {g->Co[0], g->Co[1], g->Co[2]};
    const double ka = realAt(b, E_AMBIENT), kd = realAt(b, E_DIFFUSE), ks = realAt(b, E_SPECULAR),
                 ke = realAt(b, E_ENVIRONMENT);
    double co[3] = {0, 0, 0}, t[3];
    if (ka != 0) {
        RiAmbientTerm(t);
        for (int c = 0; c < 3; ++c) co[c] = ka * t[c];
    }
    if (kd == 0 && ks == 0) {
        for (int c = 0; c < 3; ++c) co[c] *= S[c];
    } else {
        if (kd != 0) {
            RiDiffuseTerm(t);
            for (int c = 0; c < 3; ++c) co[c] += kd * t[c];
        }
        // The tint comes after diffuse and before specular. Moved lower, it would colour the
        // highlights too.
        for (int c = 0; c < 3; ++c) co[c] *= S[c];
        if (ks != 0) {
            RiSpecularTerm(t, uniformReal(b, EU_EXPONENT));
            for (int c = 0; c < 3; ++c) co[c] += ks * t[c];
        }
    }
    // Added after the tint, so the reflected environment keeps its own colour.
    if (ke != 0) {
        double env[3] = {0, 0, 0};
        RiAASampleGlobalEnvironment(env, uniformReal(b, EU_FOOTPRINT));
        for (int c = 0; c < 3; ++c) co[c] += ke * env[c];
    }
    std::memcpy(g->Co, co, sizeof co);
    return 0;
}

RtStatus RiShaderDefineReflectanceEnvironment(void) {
    static RtShaderVersionHeader identity;
    // Entries 0 to 7 follow the E_ positions, and 8 to 12 are the older arguments that the
    // histories pair with 0 to 4.
    static const Arg args[] = {
        take(10006),
        take(10007),
        take(10008),
        take(10066),
        take(10005),
        own(KIND_USER, RI_TYPE_FLOAT, "angle scale", real(1), 27, between(0, 5), between(0.1, 2)),
        internalReal("reflectance kd", 11),
        internalReal("reflectance kt", 12),
        older("ambient factor", 1, 28, between(0, 1)),
        older("diffuse factor", 0.5, 29, between(0, 1)),
        older("specular factor", 0.5, 30, between(0, 10), between(0, 1)),
        older("environment factor", 0.3, 31, between(0, 1), between(0.25, 0.9)),
        older("roughness", 0.1, 32, between(0, 1), between(0.001, 0.1)),
    };
    static const History histories[] = {{2, {0, 8}}, {2, {1, 9}}, {2, {2, 10}}, {2, {3, 11}}, {2, {4, 12}}};
    // The order follows the EU_ positions, and the names Params0 and EnvironmentMap must match
    // those used in the GPU body.
    static const Arg uniforms[] = {
        uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_FLOAT, "Unnamed", 0),
        uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_FLOAT, "Unnamed", 1),
        uniform(KIND_GPU_UNIFORM, RI_TYPE_HPOINT, "Params0", 2),
        uniform(KIND_GPU_TYPED_UNIFORM, RI_TYPE_FLOAT, "SpecExp", 3, 5),
        uniform(KIND_GPU_TEXTURE, RI_TYPE_GENERICPTR, "EnvironmentMap", 4, 6),
    };
    static const char *const globals[] = {"Co"};
    static const RtBitfield flags[8] = {0, 0, 4, 0x440023u, 0, 0, 0, 0};
    Shader s{};
    s.identity = &identity;
    s.shaderClass = RI_SHADER_CLASS_REFLECTANCE;
    s.name = "environment";
    s.args = args;
    s.argCount = 13;
    s.histories = histories;
    s.historyCount = 5;
    s.uniforms = uniforms;
    s.uniformCount = 5;
    s.globals = globals;
    s.globalCount = 1;
    s.defaultFlags = flags;
    // Same slot order as the wrapped mirror map. The free slot gets a no-op because this shader's
    // functions allocate nothing for the block.
    s.entries = Entries{RiEnvironmentReflectanceShade, RiEnvironmentReflectanceShade, nullptr, nullptr,
                        F(RiEnvironmentReflectanceUpdate), nullptr, nullptr, F(RiEnvironmentReflectanceInitialise),
                        F(RiShaderNoOp)};
    s.shadeSlots = true;
    s.gpuBody = ENVIRONMENT_BODY;
    return define(s);
}

} // extern "C"
