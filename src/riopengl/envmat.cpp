// envmat.cpp - materials whose reflectance is "environment": one pass that
// reflects the scene's environment texture on the surface, as a cube map
// with reflection-vector texture coordinates or as a sphere map, added to
// the lit colour in proportion to the "environment factor" (by register
// combiners where the context has them, else by the texture environment).
#include <GL/gl.h>
#include <GL/glext.h>

#include <cstring>

#include "quarn/rimaterial.h"
#include "quarn/rishaddb.h"
#include "quarn/riview.h"
#include "quarn/rixform.h"
#include "riopengl/glmaterial.h"
#include "riopengl/glstate.h"

#ifndef GL_REGISTER_COMBINERS_NV
// The build computes the lighting terms once and installs the pass functions on the record; the
// environment texture itself is fetched anew at each pass. RiOpenGLEnvironmentBeginPass chooses
// the cube or the sphere variant by the texture's kind, and both run commonBegin for the material
// and the blending before they set up their own texture coordinates. RiOpenGLEnvironmentEndPass
// finds out what to switch off by asking for the kind and the combiners again, so neither may
// change between the two calls.
#define GL_REGISTER_COMBINERS_NV 0x8522
#define GL_VARIABLE_A_NV 0x8523
#define GL_VARIABLE_B_NV 0x8524
#define GL_VARIABLE_C_NV 0x8525
#define GL_VARIABLE_D_NV 0x8526
#define GL_CONSTANT_COLOR0_NV 0x852A
#define GL_PRIMARY_COLOR_NV 0x852C
#define GL_SPARE0_NV 0x852E
#define GL_DISCARD_NV 0x8530
#define GL_COMBINER0_NV 0x8550
#define GL_NUM_GENERAL_COMBINERS_NV 0x854E
#define GL_UNSIGNED_IDENTITY_NV 0x8536
#endif

using namespace glren;

extern "C" {
RI_API RtStatus RiOpenGLMaterialBuildEnvironment(RtMaterial *material, RtOpenGLMaterial *record);
RI_API RtStatus RiOpenGLEnvironmentBeginPass(RtOpenGLMaterial *material, RtNat32 pass, RtTransform *transform,
                                             RtShader *textureSpace);
RI_API RtStatus RiOpenGLEnvironmentCubeBegin(RtOpenGLMaterial *material, RtNat32 pass, RtTransform *transform,
                                             RtShader *textureSpace);
RI_API RtStatus RiOpenGLEnvironmentSphereBegin(RtOpenGLMaterial *material, RtNat32 pass, RtTransform *transform,
                                               RtShader *textureSpace);
RI_API RtStatus RiOpenGLEnvironmentEndPass(RtOpenGLMaterial *material, RtNat32 pass);
}

namespace {

// Accepts the two types stored as a double and nothing else: an integer or single precision
// argument yields the fallback.
double argument(RtShader *shader, const char *name, double fallback) {
    RtData d{};
    if (!shader || RiShaderGetArg(shader, name, &d) != 0) return fallback;
    return (d.type == RI_TYPE_DOUBLE || d.type == RI_TYPE_FLOAT) ? d.u.d : fallback;
}

RtNat32 onePass(RtOpenGLMaterial *) { return 1; }

// Asks for just the entry points commonBegin calls, at indices 0, 3, 4, 5 and 6. The end of the
// pass uses the same test, so the combiners are switched off under the condition that switched
// them on.
bool hasCombiners(State *s) {
    return s->current && (s->current->capabilities & RI_OPENGL_CAP_COMBINERS) && s->current->combinerProcs[4] &&
           s->current->combinerProcs[5] && s->current->combinerProcs[6] && s->current->combinerProcs[0] &&
           s->current->combinerProcs[3];
}

// Signatures for the untyped entries of combinerProcs. Each cast in commonBegin has to pair the
// right type with its index, as the compiler cannot check it.
typedef void (*ParameterFv)(GLenum, const GLfloat *);
typedef void (*ParameterI)(GLenum, GLint);
typedef void (*Input)(GLenum, GLenum, GLenum, GLenum, GLenum, GLenum);
typedef void (*Output)(GLenum, GLenum, GLenum, GLenum, GLenum, GLenum, GLenum, GLboolean, GLboolean, GLboolean);
typedef void (*FinalInput)(GLenum, GLenum, GLenum, GLenum);

// Steps shared by both variants; false when the environment texture is not
// one of `kind`.
bool commonBegin(State *s, RtOpenGLMaterial *m, RtNat32 kind) {
    // Ambient and diffuse light are given the specular colour too, so the lit part of the surface
    // is tinted by the specular term alone.
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, m->specular);
    glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, m->specular);
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, m->specular);
    glMaterialfv(GL_FRONT_AND_BACK, GL_EMISSION, m->emission);
    RiOpenGLSetShininess(m->shininess);
    // Unlit (lighting off, or no lights to light the scene with) the
    // fragment's colour is the current colour, which an earlier primitive
    // left behind (white by default, which the added environment would
    // saturate): it takes the colour lighting would have given.
    if (!glIsEnabled(GL_LIGHTING)) glColor4f(m->specular[0], m->specular[1], m->specular[2], 1.0f);
    RtOpenGLEnvironmentTexture *e = RiOpenGLEnvironmentTextureGet();
    // The material is already set at this point; on false the caller binds no texture, and the
    // surface is drawn with the lighting set above.
    if (!e || !e->valid || e->kind != kind) return false;
    if (hasCombiners(s)) {
        RtFunc *f = s->current->combinerProcs;
        const GLfloat k = (GLfloat)m->environmentFactor;
        const GLfloat constant[4] = {k, k, k, 1};
        reinterpret_cast<ParameterFv>(f[0])(GL_CONSTANT_COLOR0_NV, constant);
        // One general combiner is enough: it multiplies the texel by the environment factor, and
        // the final combiner adds the lit colour.
        reinterpret_cast<ParameterI>(f[3])(GL_NUM_GENERAL_COMBINERS_NV, 1);
        auto input = reinterpret_cast<Input>(f[4]);
        input(GL_COMBINER0_NV, GL_RGB, GL_VARIABLE_A_NV, GL_TEXTURE0, GL_UNSIGNED_IDENTITY_NV, GL_RGB);
        input(GL_COMBINER0_NV, GL_RGB, GL_VARIABLE_B_NV, GL_CONSTANT_COLOR0_NV, GL_UNSIGNED_IDENTITY_NV, GL_RGB);
        // Stores the product A * B in spare 0 and discards the other two results, with no scale or
        // bias.
        reinterpret_cast<Output>(f[5])(GL_COMBINER0_NV, GL_RGB, GL_SPARE0_NV, GL_DISCARD_NV, GL_DISCARD_NV, GL_NONE,
                                       GL_NONE, GL_FALSE, GL_FALSE, GL_FALSE);
        auto final = reinterpret_cast<FinalInput>(f[6]);
        // The final combiner computes A * B + (1 - A) * C + D. With A and B zero that leaves C +
        // D, the lit colour plus the scaled environment. For a factor of 0.4, a texel of 0.5 and a
        // lit value of 0.3, the result is 0.2 + 0.3 = 0.5.
        final(GL_VARIABLE_A_NV, GL_ZERO, GL_UNSIGNED_IDENTITY_NV, GL_RGB);
        final(GL_VARIABLE_B_NV, GL_ZERO, GL_UNSIGNED_IDENTITY_NV, GL_RGB);
        final(GL_VARIABLE_C_NV, GL_PRIMARY_COLOR_NV, GL_UNSIGNED_IDENTITY_NV, GL_RGB);
        final(GL_VARIABLE_D_NV, GL_SPARE0_NV, GL_UNSIGNED_IDENTITY_NV, GL_RGB);
        glEnable(GL_REGISTER_COMBINERS_NV);
    } else {
        const bool add = s->current && s->current->textureAdd;
        // GL_ADD sums texel and lit colour; where the context lacks it, GL_MODULATE multiplies
        // them instead.
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, add ? GL_ADD : GL_MODULATE);
    }
    glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
    return true;
}

} // namespace

extern "C" {

RtStatus RiOpenGLMaterialBuildEnvironment(RtMaterial *k, RtOpenGLMaterial *m) {
    if (!m) return REFUSED;
    const RtStatus status = RiOpenGLMaterialInit(m);
    // The layer holds no texture of its own, since the pass binds the shared environment texture.
    // If it cannot be created, the build carries on without it.
    if (RtOpenGLTextureLayer *layer = RiOpenGLTextureLayerCreate()) {
        layer->next = m->layers;
        m->layers = layer;
        m->layerCount = 1;
    }
    m->kernelMaterial = k;
    if (k) RiMaterialReset(k);
    RtShader *r = k ? RiMaterialGetShader(k, RI_SHADER_CLASS_REFLECTANCE) : nullptr;
    // White stands in when there is no material to take an average from.
    double c[3] = {1, 1, 1};
    if (k) RiMaterialGetAverageColour(k, c);
    m->ambientFactor = argument(r, "ambient factor", 0);
    m->diffuseFactor = argument(r, "diffuse factor", 0);
    m->specularFactor = argument(r, "specular factor", 0);
    for (int i = 0; i < 3; ++i) {
        m->ambient[i] = (float)(m->ambientFactor * c[i]);
        m->diffuse[i] = (float)(m->diffuseFactor * c[i]);
        m->specular[i] = (float)(m->specularFactor * c[i]);
    }
    m->environmentFactor = argument(r, "environment factor", 0);
    const double roughness = argument(r, "roughness", 0);
    // The exponent is the reciprocal of the roughness, with 128, the largest OpenGL accepts, for a
    // roughness of 0. Roughness 0.05 gives 20; 0.001 gives 1000, kept in unclampedShininess while
    // shininess gets 128; 2 gives 0.5, raised to 1.
    const double exponent = roughness != 0 ? 1 / roughness : 128;
    m->unclampedShininess = exponent;
    m->shininess = (float)(exponent > 128 ? 128 : exponent < 1 ? 1 : exponent);
    m->flags |= RI_OPENGL_MATERIAL_TEXTURED;
    m->passCount = onePass;
    m->beginPass = RiOpenGLEnvironmentBeginPass;
    m->endPass = RiOpenGLEnvironmentEndPass;
    m->textureSpace = k ? RiMaterialGetTextureSpace(k) : nullptr;
    return status;
}

// Kind 1 is drawn as a cube map and kind 2 as a sphere map. With no texture or another kind, it
// returns 0 and leaves the OpenGL state as it was.
RtStatus RiOpenGLEnvironmentBeginPass(RtOpenGLMaterial *m, RtNat32 pass, RtTransform *t, RtShader *space) {
    RtOpenGLEnvironmentTexture *e = RiOpenGLEnvironmentTextureGet();
    if (!e) return 0;
    if (e->kind == 1) return RiOpenGLEnvironmentCubeBegin(m, pass, t, space);
    if (e->kind == 2) return RiOpenGLEnvironmentSphereBegin(m, pass, t, space);
    return 0;
}

RtStatus RiOpenGLEnvironmentCubeBegin(RtOpenGLMaterial *m, RtNat32, RtTransform *, RtShader *) {
    State *s = state();
    if (!s || !m) return REFUSED;
    // An invalid texture or one of another kind is no error: the pass goes ahead without a
    // reflection.
    if (!commonBegin(s, m, 1)) return 0;
    RtOpenGLEnvironmentTexture *e = RiOpenGLEnvironmentTextureGet();
    RiOpenGLSetTexture2D(0);
    glEnable(GL_TEXTURE_CUBE_MAP);
    glBindTexture(GL_TEXTURE_CUBE_MAP, e->texture);
    // The cube map is looked up by direction, so all three coordinates are generated.
    glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_REFLECTION_MAP);
    glTexGeni(GL_T, GL_TEXTURE_GEN_MODE, GL_REFLECTION_MAP);
    glTexGeni(GL_R, GL_TEXTURE_GEN_MODE, GL_REFLECTION_MAP);
    glEnable(GL_TEXTURE_GEN_S);
    glEnable(GL_TEXTURE_GEN_T);
    glEnable(GL_TEXTURE_GEN_R);
    // Reflection vectors are in eye space: the texture matrix turns them
    // back into the world's axes (the rotation of the inverse view matrix).
    RtMatrix model, proj;
    // The view of the current state is preferred, with the global view as the fallback.
    RiViewGetOpenGLMatrices(s->view ? s->view : RiViewGet(), model, proj);
    RtTransform *transform = RiTransformDefine(model);
    if (!transform) return RI_ERR_NO_MEMORY;
    RtStatus status = RiTransformInvert(transform);
    if (status == 0) {
        RtMatrix inv;
        RiTransformGetMatrix(transform, inv);
        // Directions must not be moved, so the translation goes. Clearing both the last row and
        // the last column removes it whichever of the two holds it.
        for (int i = 0; i < 3; ++i) inv[i][3] = 0, inv[3][i] = 0;
        inv[3][3] = 1;
        glMatrixMode(GL_TEXTURE);
        glLoadIdentity();
        glMultMatrixd(&inv[0][0]);
        // Matrix calls that follow expect the modelview matrix; left in texture mode they would
        // change the texture matrix.
        glMatrixMode(GL_MODELVIEW);
    }
    // Reached when the inversion fails as well; the texture matrix is then left alone and the
    // failure is returned.
    RiTransformDestroy(transform);
    return status;
}

RtStatus RiOpenGLEnvironmentSphereBegin(RtOpenGLMaterial *m, RtNat32, RtTransform *, RtShader *) {
    State *s = state();
    if (!s || !m) return REFUSED;
    if (!commonBegin(s, m, 2)) return 0;
    RtOpenGLEnvironmentTexture *e = RiOpenGLEnvironmentTextureGet();
    RiOpenGLSetTexture2D(1);
    glBindTexture(GL_TEXTURE_2D, e->texture);
    glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_SPHERE_MAP);
    glTexGeni(GL_T, GL_TEXTURE_GEN_MODE, GL_SPHERE_MAP);
    glEnable(GL_TEXTURE_GEN_S);
    glEnable(GL_TEXTURE_GEN_T);
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    // Turns the map upside down by negating t: 0.25 becomes -0.25, which a repeating texture reads
    // as 0.75.
    glScaled(1, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    return 0;
}

// Switches off what the begin step enabled for this kind of texture. The r coordinate and the cube
// map target belong to kind 1, 2D texturing to kind 2.
RtStatus RiOpenGLEnvironmentEndPass(RtOpenGLMaterial *, RtNat32) {
    State *s = state();
    RtOpenGLEnvironmentTexture *e = RiOpenGLEnvironmentTextureGet();
    if (!s || !e) return 0;
    if (e->kind == 1) {
        glDisable(GL_TEXTURE_GEN_S);
        glDisable(GL_TEXTURE_GEN_T);
        glDisable(GL_TEXTURE_GEN_R);
        glDisable(GL_TEXTURE_CUBE_MAP);
    } else if (e->kind == 2) {
        glDisable(GL_TEXTURE_GEN_S);
        glDisable(GL_TEXTURE_GEN_T);
    }
    if (hasCombiners(s)) glDisable(GL_REGISTER_COMBINERS_NV);
    // Points colour tracking at ambient and diffuse, then turns it off, so that a later glColor
    // call does not alter the material.
    glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
    RiOpenGLSetColourMaterial(0);
    if (e->kind == 2) RiOpenGLSetTexture2D(0);
    return 0;
}

} // extern "C"
