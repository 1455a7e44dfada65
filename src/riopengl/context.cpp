// context.cpp - what one share group's GL offers (the context records, made
// on the first frame drawn in a group), the GL state cache that skips
// redundant enables, the scene passes through which a frame is drawn, the
// global environment map as a GL texture, and the in-place reorientations
// of square images that its cube faces need; also the choice of the frame's
// shadow technique from the context's capabilities.
#include <GL/gl.h>
#include <GL/glext.h>

#include <cstring>

#include "quarn/rienv.h"
#include "riopengl/glhooks.h"
#include "riopengl/glstate.h"

using namespace glren;

namespace {

bool extension(const char *name) {
    // The device layer answers with a status, so 0 means supported and is turned into a true
    // result here.
    return RiOpenGLDeviceExtensionSupported(name) == 0;
    const char *all = reinterpret_cast<const char *>(glGetString(GL_EXTENSIONS));
    if (!all) return false;
    const size_t n = std::strlen(name);
    for (const char *p = all; (p = std::strstr(p, name)) != nullptr; p += n) {
        const bool starts = p == all || p[-1] == ' ';
        const bool ends = p[n] == '\0' || p[n] == ' ';
        if (starts && ends) return true;
    }
    return false;
}

// Looks every name up; true only when all were found.
bool procs(const char *const *names, size_t count, RtFunc *out) {
    // A miss does not end the loop: the remaining names are still looked up, so on return out[0]
    // to out[count - 1] have been written, with null for what was not found. The caller must
    // provide room for count entries.
    bool all = true;
    for (size_t i = 0; i < count; ++i) {
        RtFunc f = nullptr;
        // A failure status overrides whatever the lookup may have left in f.
        if (RiOpenGLDeviceGetProc(names[i], &f) != 0) f = nullptr;
        out[i] = f;
        if (!f) all = false;
    }
    return all;
}

// In this table and those below, the position of a name is also its index in the matching array of
// the context record. Reordering a table or inserting a name shifts the indices for users of that
// array, which must also be large enough for the table.
const char *const SECONDARY[] = {"glSecondaryColor3dEXT", "glSecondaryColor3dvEXT", "glSecondaryColor3fEXT",
                                 "glSecondaryColor3fvEXT", "glSecondaryColorPointerEXT"};
const char *const MULTITEXTURE[] = {"glActiveTextureARB",    "glClientActiveTextureARB", "glMultiTexCoord2fARB",
                                    "glMultiTexCoord2dARB",  "glMultiTexCoord2fvARB",    "glMultiTexCoord2dvARB",
                                    "glMultiTexCoord3fvARB", "glMultiTexCoord3dvARB",    "glMultiTexCoord4fvARB",
                                    "glMultiTexCoord4dvARB"};
const char *const COMBINERS[] = {"glCombinerParameterfvNV",         "glCombinerParameterivNV",
                                 "glCombinerParameterfNV",          "glCombinerParameteriNV",
                                 "glCombinerInputNV",               "glCombinerOutputNV",
                                 "glFinalCombinerInputNV",          "glGetCombinerInputParameterfvNV",
                                 "glGetCombinerInputParameterivNV", "glGetCombinerOutputParameterfvNV",
                                 "glGetCombinerOutputParameterivNV"};
const char *const TEXTURE3D[] = {"glTexImage3DEXT", "glTexSubImage3DEXT"};
// The enum below indexes this table by number, so cgCreateContext, cgDestroyContext and
// cgGLIsProfileSupported have to stay at positions 0, 1 and 4.
const char *const CG[] = {"cgCreateContext",          "cgDestroyContext",          "cgGLEnableProfile",
                          "cgGLDisableProfile",       "cgGLIsProfileSupported",    "cgCreateProgram",
                          "cgCreateProgramFromFile",  "cgGetProgramString",        "cgDestroyProgram",
                          "cgGLLoadProgram",          "cgGLBindProgram",           "cgGetNamedParameter",
                          "cgGLSetParameter1fv",      "cgGLSetParameter2fv",       "cgGLSetParameter3fv",
                          "cgGLSetParameter4fv",      "cgGLSetMatrixParameterfr",  "cgGLSetParameter1dv",
                          "cgGLSetParameter2dv",      "cgGLSetParameter3dv",       "cgGLSetParameter4dv",
                          "cgGLSetMatrixParameterdr", "cgGLSetTextureParameter",   "cgGLGetTextureParameter",
                          "cgGLEnableTextureParameter", "cgGLDisableTextureParameter", "cgGLGetTextureEnum",
                          "cgGetError",               "cgGetErrorString",          "cgGetLastListing"};
const char *const GLSL[] = {"glAttachObjectARB",      "glCompileShaderARB",     "glCreateProgramObjectARB",
                            "glCreateShaderObjectARB", "glDeleteObjectARB",     "glGetObjectParameterivARB",
                            "glGetInfoLogARB",        "glLinkProgramARB",       "glShaderSourceARB",
                            "glUseProgramObjectARB",  "glValidateProgramARB",   "glGetUniformLocationARB",
                            "glUniform1fvARB",        "glUniform2fvARB",        "glUniform3fvARB",
                            "glUniform4fvARB",        "glUniform1ivARB",        "glUniform2ivARB",
                            "glUniform3ivARB",        "glUniform4ivARB",        "glUniformMatrix2fvARB",
                            "glUniformMatrix3fvARB",  "glUniformMatrix4fvARB"};
// Works on true arrays alone; given a pointer, such as a table passed as a parameter, it would
// divide the size of the pointer instead.
#define COUNT(t) (sizeof t / sizeof t[0])

// Positions of the Cg entry points the detection calls.
enum { CG_CREATE_CONTEXT = 0, CG_DESTROY_CONTEXT = 1, CG_IS_PROFILE_SUPPORTED = 4 };

// Cg counts as usable when three steps succeed in turn: the full set of entry points is found, at
// least one of two profile pairs is supported in both halves, and a Cg context can be created. An
// early return leaves cgContext as it was, which is null in a record fresh from
// RiOpenGLContextCreate.
bool cgRuntime(RtOpenGLContext *c) {
    bool all = true;
    for (size_t i = 0; i < COUNT(CG); ++i) {
        RtFunc f = nullptr;
        if (RiOpenGLDeviceGetCgProc(CG[i], &f) != 0) f = nullptr;
        c->cgProcs[i] = f;
        if (!f) all = false;
    }
    // This must come before the calls below, which go through pointers from the table without
    // testing them.
    if (!all) return false;
    auto supported = reinterpret_cast<int (*)(int)>(c->cgProcs[CG_IS_PROFILE_SUPPORTED]);
    const bool pairA = supported(6149) && supported(6148);
    const bool pairB = supported(7000) && supported(6150);
    if (!pairA && !pairB) return false;
    // The Cg context belongs to the record from here on and is given back in
    // RiOpenGLContextDestroy.
    c->cgContext = reinterpret_cast<void *(*)(void)>(c->cgProcs[CG_CREATE_CONTEXT])();
    return c->cgContext != nullptr;
}

// Exchanges two pixels of an image of `bytes` bytes per pixel.
void swapPixels(RtNat8 *a, RtNat8 *b, size_t bytes) {
    // The buffer bounds `bytes` at 16; pixelBytes returns at most 12. The callers' loops also keep
    // a and b distinct, which matters because memcpy must not be given overlapping ranges.
    RtNat8 t[16];
    std::memcpy(t, a, bytes);
    std::memcpy(a, b, bytes);
    std::memcpy(b, t, bytes);
}

// Doubles as the check for the four reorientations: 0 tells them to leave the image alone, whether
// it is null, has no data, is not square or has an unhandled pixel layout. Format 3 is 12 bytes a
// pixel, three floats, whatever bitsPerPixel says.
size_t pixelBytes(const RtImage *image) {
    if (!image || !image->data || image->width != image->height) return 0;
    if (image->format == 3) return 12;
    if (image->format > 2) return 0;
    switch (image->bitsPerPixel) {
    case 8: return 1;
    case 24: return 3;
    case 32: return 4;
    default: return 0;
    }
}

RtNat8 *pixel(RtImage *image, size_t bytes, RtNat32 r, RtNat32 c) {
    // Rows are stepped by rowSize rather than width times bytes, so padded rows work. The casts
    // widen before multiplying, so the offset is not computed in 32 bits where size_t is larger.
    return image->data + (size_t)r * image->rowSize + (size_t)c * bytes;
}

} // namespace

extern "C" {

// Null until RiOpenGLContextSelect has succeeded, and again after a failed selection or after the
// current record was dropped by RiOpenGLInvalidateState.
RtOpenGLContext *RiOpenGLContextCurrent(void) {
    State *s = state();
    return s ? s->current : nullptr;
}

// Fills the record by querying GL, so the GL context to be described must be current on the
// calling thread.
RtStatus RiOpenGLContextDetect(RtOpenGLContext *c) {
    if (!c) return REFUSED;
    GLint v[2] = {0, 0};
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, v);
    c->maxViewport[0] = v[0];
    c->maxViewport[1] = v[1];
    glGetIntegerv(GL_MAX_MODELVIEW_STACK_DEPTH, &c->modelViewDepth);
    glGetIntegerv(GL_MAX_LIGHTS, &c->lightCount);
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &c->maxTextureSize);
    // GL owns this string; the record keeps the pointer and must not free it.
    c->version = reinterpret_cast<const char *>(glGetString(GL_VERSION));

    RtStatus status = 0;
    c->stencilBits = 0;
    RtData d{};
    // The outcome of this query becomes the result of the whole function, but a failure does not
    // cut detection short: the fields below are still filled in.
    status = RiOpenGLDeviceQuery(6, &d);
    c->stencilBits = d.u.n32;

    c->borderClamp = extension("GL_ARB_texture_border_clamp");
    c->textureAdd = extension("GL_ARB_texture_env_add");
    c->separateSpecular = extension("GL_EXT_separate_specular_color");
    // Here and in the similar lines below, the entry points are looked up after the extension is
    // reported, and the flag is set when the complete set was found. A true flag therefore means
    // the matching array holds no null pointers.
    c->secondaryColour = extension("GL_EXT_secondary_color") && procs(SECONDARY, COUNT(SECONDARY), c->secondaryColourProcs);
    c->shadowCompare = extension("GL_ARB_shadow");
    c->depthTexture = extension("GL_ARB_depth_texture");
    c->shadowAmbient = extension("GL_ARB_shadow_ambient");
    c->textureCombine = extension("GL_EXT_texture_env_combine") || extension("GL_ARB_texture_env_combine");
    c->multitexture = extension("GL_ARB_multitexture") && procs(MULTITEXTURE, COUNT(MULTITEXTURE), c->multitextureProcs);
    c->textureUnits = 1;
    if (c->multitexture) {
        // GL_MAX_TEXTURE_UNITS_ARB is a valid query just when multitexture exists, hence the
        // guard; without it the record keeps one unit.
        GLint units = 1;
        glGetIntegerv(GL_MAX_TEXTURE_UNITS_ARB, &units);
        c->textureUnits = units;
    }
    c->floatBuffers = extension("GL_NV_float_buffer");
    c->floatTextures = extension("GL_ATI_texture_float");
    c->registerCombiners =
        extension("GL_NV_register_combiners") && procs(COMBINERS, COUNT(COMBINERS), c->combinerProcs);
    c->cubeMap = extension("GL_ARB_texture_cube_map");
    c->texture3D = extension("GL_EXT_texture3D") && procs(TEXTURE3D, COUNT(TEXTURE3D), c->texture3DProcs);

    // Condenses the flags into the bits RiOpenGLShadowTechniqueOf tests. COMBINERS is nested
    // inside COMBINE and also needs stencil: with both extensions and 8 stencil bits the two bits
    // are set, with 0 stencil bits just COMBINE. DEPTH is independent of them.
    c->capabilities = 0;
    if (c->multitexture && c->textureCombine) {
        c->capabilities |= RI_OPENGL_CAP_COMBINE;
        if (c->registerCombiners && c->stencilBits > 0) c->capabilities |= RI_OPENGL_CAP_COMBINERS;
    }
    if (c->shadowCompare && c->depthTexture) c->capabilities |= RI_OPENGL_CAP_DEPTH;

    // Neither shading language affects the capability bits or the returned status; lacking them is
    // not an error.
    c->cg = cgRuntime(c);
    c->glsl = procs(GLSL, COUNT(GLSL), c->glslProcs);
    return status;
}

RtStatus RiOpenGLContextCreate(RtOpenGLContext **slot) {
    if (!slot) return RI_ERR_BAD_ARG;
    auto *c = static_cast<RtOpenGLContext *>(RiAllocate(sizeof(RtOpenGLContext)));
    if (!c) return RI_ERR_NO_MEMORY;
    // Zeroing matters beyond tidiness: cgContext must be null if cgRuntime gives up early, because
    // RiOpenGLContextDestroy decides by it whether there is a Cg context to destroy.
    std::memset(c, 0, sizeof *c);
    *slot = c;
    // The record is already in the slot, so the slot's owner keeps hold of it even when detection
    // reports a failure.
    return RiOpenGLContextDetect(c);
}

RtStatus RiOpenGLContextDestroy(RtOpenGLContext *c) {
    if (!c) return 0;
    // Has to precede the deallocation, since both the Cg context and the function that destroys it
    // are stored in the record.
    if (c->cgContext && c->cgProcs[CG_DESTROY_CONTEXT])
        reinterpret_cast<void (*)(void *)>(c->cgProcs[CG_DESTROY_CONTEXT])(c->cgContext);
    RiDeallocate(c);
    return 0;
}

// Makes the record of the current share group current, creating it on first use. Code that reads
// s->current, such as the choice of shadow technique, depends on this having run.
RtStatus RiOpenGLContextSelect(void) {
    State *s = state();
    if (!s) return REFUSED;
    // Group 0 and negative groups share slot 0, the slot that RiOpenGLInvalidateState can drop.
    const RtNat32 g = s->currentGroup > 0 ? (RtNat32)s->currentGroup : 0;
    if (g >= s->contextCount) {
        // The table grows in steps of 16 until g fits: from an empty table, group 20 gives 16,
        // then 32 slots. Only pointers are copied, so the records stay where they are and
        // s->current remains valid. If allocation fails, the old table is untouched.
        RtNat32 size = s->contextCount;
        while (g >= size) size += 16;
        auto *grown = static_cast<RtOpenGLContext **>(RiAllocate(size * sizeof(RtOpenGLContext *)));
        if (!grown) return RI_ERR_NO_MEMORY;
        // A null slot is what marks a group whose record has yet to be made, so the new slots must
        // start at zero.
        std::memset(grown, 0, size * sizeof(RtOpenGLContext *));
        if (s->contexts) std::memcpy(grown, s->contexts, s->contextCount * sizeof(RtOpenGLContext *));
        RiDeallocate(s->contexts);
        s->contexts = grown;
        s->contextCount = size;
    }
    if (!s->contexts[g]) {
        const RtStatus status = RiOpenGLContextCreate(&s->contexts[g]);
        if (status != 0) {
            // Clears the previous group's record, so that its capabilities are not taken for those
            // of this group.
            s->current = nullptr;
            return status;
        }
    }
    s->current = s->contexts[g];
    return 0;
}

// ---- State cache ----

RtStatus RiOpenGLStateCacheReset(void *cache) {
    // The pointer is untyped, so the cast below relies on the caller passing a real StateCache.
    if (!cache) return REFUSED;
    resetCache(*static_cast<StateCache *>(cache));
    return 0;
}

} // extern "C"

namespace {

// One Boolean entry: skipped when unchanged and clean.
template <typename Apply> void setEntry(RtInt32 StateCache::*field, RtBitfield bit, RtInt32 on, Apply apply) {
    State *s = state();
    if (!s) return;
    StateCache &c = s->cache;
    // Reduced to 0 or 1 so that different non-zero values, say 1 and 4, compare as the same state.
    on = on ? 1 : 0;
    // A dirty bit means GL may no longer match the cached value, so the call is issued even if the
    // value is unchanged.
    if (c.*field == on && !(c.dirty & bit)) return;
    c.*field = on;
    apply(on);
    c.dirty &= ~bit;
}

void toggle(GLenum cap, RtInt32 on) {
    if (on) glEnable(cap);
    else glDisable(cap);
}

} // namespace

extern "C" {

void RiOpenGLSetLighting(RtInt32 on) {
    setEntry(&StateCache::lighting, DIRTY_LIGHTING, on, [](RtInt32 v) { toggle(GL_LIGHTING, v); });
}
void RiOpenGLSetDepthTest(RtInt32 on) {
    setEntry(&StateCache::depthTest, DIRTY_DEPTH, on, [](RtInt32 v) { toggle(GL_DEPTH_TEST, v); });
}
void RiOpenGLSetBlend(RtInt32 on) {
    setEntry(&StateCache::blend, DIRTY_BLEND, on, [](RtInt32 v) {
        toggle(GL_BLEND, v);
        // Set on enabling, and skipped along with the enable when blending is already on and
        // clean. Code that picks another blend function must therefore mark the entry dirty, or
        // the next request will not restore this one.
        if (v) glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    });
}
void RiOpenGLSetPolygonStipple(RtInt32 on) {
    setEntry(&StateCache::stipple, DIRTY_STIPPLE, on, [](RtInt32 v) { toggle(GL_POLYGON_STIPPLE, v); });
}
void RiOpenGLSetAlphaTest(RtInt32 on) {
    setEntry(&StateCache::alphaTest, DIRTY_ALPHA, on, [](RtInt32 v) {
        toggle(GL_ALPHA_TEST, v);
        // While the test is on, fragments pass with an alpha above 0.5; exactly 0.5 is rejected.
        if (v) glAlphaFunc(GL_GREATER, 0.5f);
    });
}
void RiOpenGLSetColourMaterial(RtInt32 on) {
    setEntry(&StateCache::colourMaterial, DIRTY_COLOUR_MATERIAL, on,
             [](RtInt32 v) { toggle(GL_COLOR_MATERIAL, v); });
}
void RiOpenGLSetTexture2D(RtInt32 on) {
    setEntry(&StateCache::texture2D, DIRTY_TEXTURE_2D, on, [](RtInt32 v) {
        toggle(GL_TEXTURE_2D, v);
        // Switching off also drops the 2D binding of the active texture unit, so whoever enables
        // texturing again has to bind a texture anew.
        if (!v) glBindTexture(GL_TEXTURE_2D, 0);
    });
}
void RiOpenGLSetShininess(RtDouble value) {
    State *s = state();
    if (!s) return;
    StateCache &c = s->cache;
    // Measured against the value last sent, not the one last asked for, so small steps cannot
    // drift away unnoticed. With 20 sent, 20.0008 is skipped and leaves the cache at 20, and
    // 20.0016 is then sent.
    const double d = value - (double)c.shininess;
    if (!(c.dirty & DIRTY_SHININESS) && d <= 0.001 && d >= -0.001) return;
    c.shininess = (float)value;
    glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, c.shininess);
    c.dirty &= ~DIRTY_SHININESS;
}

// Translates the caller's change bits into dirty bits of the state cache; the setters then reissue
// their GL calls on next use. No GL state is changed here. Bits 0x5, for example, yield 0x3E0 |
// 0x9C = 0x3FC. The masks are literals, so renumbering the DIRTY_ constants means adapting them.
RtStatus RiOpenGLInvalidateState(RtBitfield bits) {
    State *s = state();
    if (!s) return 0;
    RtBitfield d = 0;
    if (bits & 0x3u) d = 0x3E0;
    if (bits & 0x4u) d |= 0x9C;
    if (bits & 0x8u) d |= 0x1;
    // Drops the record in slot 0; the next RiOpenGLContextSelect that maps to this slot detects it
    // afresh.
    if (bits & 0x10u) {
        if (s->contexts && s->contexts[0]) {
            // Cleared before the record is destroyed, otherwise s->current would point to freed
            // memory.
            if (s->current == s->contexts[0]) s->current = nullptr;
            RiOpenGLContextDestroy(s->contexts[0]);
            s->contexts[0] = nullptr;
        }
        // Moves on to another number and falls back to -1 if the result is still positive: -1
        // becomes -2, while 5 becomes 4 and then -1.
        s->fallbackGroup -= 1;
        if (s->fallbackGroup > 0) s->fallbackGroup = -1;
        d = ~0u;
    }
    s->cache.dirty |= d;
    return 0;
}

// ---- Scene passes ----

RtNat32 RiOpenGLSceneGetNumPasses(void) {
    State *s = state();
    // Without a hook the frame counts as one pass, and the begin and end calls below then succeed
    // without doing anything.
    return (s && s->passCount) ? s->passCount() : 1;
}
RtStatus RiOpenGLSceneBeginPass(RtNat32 pass) {
    State *s = state();
    return (s && s->beginPass) ? s->beginPass(pass) : 0;
}
RtStatus RiOpenGLSceneEndPass(RtNat32 pass) {
    State *s = state();
    return (s && s->endPass) ? s->endPass(pass) : 0;
}

// More than a query: it discards the previous pass table and builds the one for this frame. It
// must run before the default begin and end functions, and calling it between them would replace
// the table they are working from.
RtNat32 RiOpenGLSceneDefaultGetNumPasses(void) {
    State *s = state();
    if (!s) return 1;
    if (s->scenePasses) {
        RiOpenGLScenePassesDestroy(s->scenePasses);
        s->scenePasses = nullptr;
    }
    // Reads shadow.enabled as it stands, so the technique must have been selected beforehand. If
    // no plan results, the count is 1 and runPass has nothing to call.
    if ((s->shadows == 1 || s->shadows == 2) && s->shadow.enabled) s->scenePasses = RiOpenGLShadowPassPlanCreate();
    return s->scenePasses ? s->scenePasses->count : 1;
}

static RtStatus runPass(RtNat32 pass, bool begin) {
    State *s = state();
    // No table is the ordinary frame without shadow passes, hence success; with a table, a pass
    // number beyond its end is an error.
    if (!s || !s->scenePasses) return 0;
    RtOpenGLScenePasses *t = s->scenePasses;
    if (pass >= t->count) return RI_ERR_BAD_ARG;
    RtOpenGLPassFunction f = begin ? t->passes[pass].begin : t->passes[pass].end;
    // A null function is a pass with nothing to do at this end, which includes gaps left by
    // RiOpenGLScenePassesSet.
    return f ? f(t->context) : 0;
}

RtStatus RiOpenGLSceneDefaultBeginPass(RtNat32 pass) { return runPass(pass, true); }
RtStatus RiOpenGLSceneDefaultEndPass(RtNat32 pass) { return runPass(pass, false); }

// The new table has no passes; they are added with RiOpenGLScenePassesSet. What setUp returns is
// later handed to the pass functions and to tearDown. A null from setUp is not treated as a
// failure.
RtOpenGLScenePasses *RiOpenGLScenePassesCreate(RtNat32 kind, RtOpenGLPassSetUp setUp, RtOpenGLPassTearDown tearDown) {
    auto *t = static_cast<RtOpenGLScenePasses *>(RiAllocate(sizeof(RtOpenGLScenePasses)));
    if (!t) return nullptr;
    std::memset(t, 0, sizeof *t);
    t->kind = kind;
    t->setUp = setUp;
    t->tearDown = tearDown;
    if (setUp) t->context = setUp(nullptr);
    return t;
}

RtStatus RiOpenGLScenePassesSet(RtOpenGLScenePasses *t, RtNat32 pass, RtOpenGLPassFunction begin,
                                RtOpenGLPassFunction end) {
    if (!t) return RI_ERR_BAD_ARG;
    // Passes may be set in any order, because the table grows to reach the number given. With one
    // pass present, setting pass 3 makes four entries, and 1 and 2 stay null until set. A failed
    // allocation leaves the table as it was.
    if (pass >= t->count) {
        auto *grown = static_cast<RtOpenGLScenePass *>(RiAllocate((size_t)(pass + 1) * sizeof(RtOpenGLScenePass)));
        if (!grown) return RI_ERR_NO_MEMORY;
        std::memset(grown, 0, (size_t)(pass + 1) * sizeof(RtOpenGLScenePass));
        if (t->passes) std::memcpy(grown, t->passes, t->count * sizeof(RtOpenGLScenePass));
        RiDeallocate(t->passes);
        t->passes = grown;
        t->count = pass + 1;
    }
    t->passes[pass].begin = begin;
    t->passes[pass].end = end;
    return 0;
}

RtStatus RiOpenGLScenePassesDestroy(RtOpenGLScenePasses *t) {
    if (!t) return RI_ERR_BAD_ARG;
    RtStatus status = 0;
    // Runs tearDown before the passes are freed. The context is cleared whatever the outcome, so a
    // second attempt on a table that was kept calls tearDown with null.
    if (t->tearDown) {
        status = t->tearDown(t->context);
        t->context = nullptr;
    }
    RiDeallocate(t->passes);
    t->passes = nullptr;
    t->count = 0;
    // A table whose tear-down failed stays for a later attempt by its owner.
    if (status == 0) RiDeallocate(t);
    return status;
}

// ---- Environment texture ----

RtStatus RiOpenGLEnvironmentTextureInit(RtOpenGLEnvironmentTexture *r) {
    if (!r) return RI_ERR_BAD_ARG;
    // Overwrites without deleting, so this is for a fresh record; one that holds a texture has to
    // go through RiOpenGLEnvironmentTextureRelease.
    std::memset(r, 0, sizeof *r);
    return 0;
}

RtStatus RiOpenGLEnvironmentTextureRelease(RtOpenGLEnvironmentTexture *r) {
    if (!r) return RI_ERR_BAD_ARG;
    RtStatus status = 0;
    // The texture is deleted in the group it was made in, which need not be the current one. The
    // record is cleared even if that fails, so the name is not deleted twice.
    if (r->texture) status = RiOpenGLTextureDelete(r->texture, r->group);
    std::memset(r, 0, sizeof *r);
    return status;
}

// A null environment matches whichever one is cached. This just drops the valid mark; the old
// texture lives on until the next RiOpenGLEnvironmentTextureGet deletes and replaces it.
RtStatus RiOpenGLEnvironmentTextureInvalidate(RtEnvironment *environment) {
    State *s = state();
    if (s && s->environment.valid && (!environment || environment == s->environment.environment))
        s->environment.valid = 0;
    return 0;
}

// Returns the cached record while it is valid and both group and environment match, and otherwise
// rebuilds it. Null means there is no state. A record can also come back with texture 0, so
// callers must check that field too. The record belongs to the state and is rewritten by a later
// rebuild.
RtOpenGLEnvironmentTexture *RiOpenGLEnvironmentTextureGet(void) {
    State *s = state();
    if (!s) return nullptr;
    RtOpenGLEnvironmentTexture *r = &s->environment;
    RtEnvironment *env = RiEnvironmentGet();
    const RtInt32 group = currentDeviceGroup();
    if (r->valid && r->group == group && r->environment == env) return r;
    RtStatus deleted = 0;
    // Must happen before the memset, which wipes the name and group needed for the deletion. If it
    // fails, no replacement texture is created below.
    if (r->texture) deleted = RiOpenGLTextureDelete(r->texture, r->group);
    std::memset(r, 0, sizeof *r);
    // Valid stays 0 here, so the next call looks for an environment again.
    if (!env) return r;
    const RtEnvironmentMapType type = RiEnvironmentGetMapType(env);
    if (type == 1) {
        RtImage *faces[6] = {};
        if (RiEnvironmentToImages(env, 256, 256, faces) == 0) {
            // Turns the faces in place before upload. The index is also the cube map target, 0 to
            // 5 being +X, -X, +Y, -Y, +Z, -Z, so a change in face order must be made here and in
            // the upload together. A null face is ignored by these functions.
            RiOpenGLImageTranspose(faces[0]);
            RiOpenGLImageAntiTranspose(faces[1]);
            RiOpenGLImageFlipVertical(faces[2]);
            RiOpenGLImageFlipHorizontal(faces[3]);
            RiOpenGLImageTranspose(faces[4]);
            RiOpenGLImageTranspose(faces[5]);
            if (deleted == 0 && faces[0]) {
                glPixelStorei(GL_PACK_ALIGNMENT, 1);
                // Rows are read without padding, so the images must be packed: 256 * 3 = 768 bytes
                // a row for byte images, 3072 for floats. The setting is left at 1 afterwards.
                glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
                GLuint name = 0;
                glGenTextures(1, &name);
                glBindTexture(GL_TEXTURE_CUBE_MAP_ARB, name);
                // Hides the outer `type`, the map type, within this block. The first face decides
                // for the six, so they must share one pixel format.
                const GLenum type = faces[0]->format == 3 ? GL_FLOAT : GL_UNSIGNED_BYTE;
                for (int i = 0; i < 6; ++i)
                    if (faces[i])
                        glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X_ARB + i, 0, GL_RGB, 256, 256, 0, GL_RGB, type,
                                     faces[i]->data);
                glTexParameteri(GL_TEXTURE_CUBE_MAP_ARB, GL_TEXTURE_WRAP_S, GL_CLAMP);
                glTexParameteri(GL_TEXTURE_CUBE_MAP_ARB, GL_TEXTURE_WRAP_T, GL_CLAMP);
                // Needed because just level 0 is uploaded: GL's default minification filter
                // expects mipmaps, and the texture would be incomplete without this.
                glTexParameteri(GL_TEXTURE_CUBE_MAP_ARB, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
                glTexParameteri(GL_TEXTURE_CUBE_MAP_ARB, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
                glBindTexture(GL_TEXTURE_CUBE_MAP_ARB, 0);
                r->texture = name;
            }
            // GL took its own copy during the upload, so the images can go; this also covers the
            // case where no texture was made.
            for (RtImage *f : faces)
                if (f) RiImageDestroy(f);
        }
        r->kind = 1;
    } else if (type == 2) {
        // The single-image map goes into an ordinary 2D texture and needs no reorientation.
        RtImage *image[1] = {};
        if (RiEnvironmentToImages(env, 256, 256, image) == 0 && image[0]) {
            if (deleted == 0) {
                glPixelStorei(GL_PACK_ALIGNMENT, 1);
                glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
                GLuint name = 0;
                glGenTextures(1, &name);
                glBindTexture(GL_TEXTURE_2D, name);
                const GLenum type = image[0]->format == 3 ? GL_FLOAT : GL_UNSIGNED_BYTE;
                glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, 256, 256, 0, GL_RGB, type, image[0]->data);
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
                glBindTexture(GL_TEXTURE_2D, 0);
                r->texture = name;
            }
            RiImageDestroy(image[0]);
        }
        r->kind = 2;
    } else {
        // Other map types leave the record empty and not valid, so the next call examines the
        // environment again.
        return r;
    }
    // Also reached when the conversion gave no texture. That outcome is cached as well and is not
    // retried until the environment or group changes or the record is invalidated.
    r->valid = 1;
    r->group = group;
    r->environment = env;
    return r;
}

// ---- Square image reorientation ----

void RiOpenGLImageTranspose(RtImage *image) {
    const size_t b = pixelBytes(image);
    if (!b) return;
    const RtNat32 n = image->width;
    // Walks the part below the diagonal so that a pair is swapped once; covering the full square
    // would swap it back. For n = 3 the swaps are (1,0) with (0,1), (2,0) with (0,2) and (2,1)
    // with (1,2).
    for (RtNat32 r = 0; r < n; ++r)
        for (RtNat32 c = 0; c < r; ++c) swapPixels(pixel(image, b, r, c), pixel(image, b, c, r), b);
}

void RiOpenGLImageAntiTranspose(RtImage *image) {
    const size_t b = pixelBytes(image);
    if (!b) return;
    // For n = 3 the loop swaps (0,0) with (2,2), (0,1) with (1,2) and (1,0) with (2,1), leaving
    // the anti-diagonal in place. With n = 0 the expression n - 1 would wrap, but the outer loop
    // does not run then.
    const RtNat32 n = image->width;
    // (r, c) pairs with (n-1-c, n-1-r); walk the half above the anti-diagonal.
    for (RtNat32 r = 0; r < n; ++r)
        for (RtNat32 c = 0; r + c < n - 1; ++c) swapPixels(pixel(image, b, r, c), pixel(image, b, n - 1 - c, n - 1 - r), b);
}

void RiOpenGLImageFlipVertical(RtImage *image) {
    const size_t b = pixelBytes(image);
    if (!b) return;
    const RtNat32 n = image->width;
    // Stops at half the height, as going on would undo the swaps; with an odd height the middle
    // row stays.
    for (RtNat32 r = 0; r < n / 2; ++r)
        for (RtNat32 c = 0; c < n; ++c) swapPixels(pixel(image, b, r, c), pixel(image, b, n - 1 - r, c), b);
}

void RiOpenGLImageFlipHorizontal(RtImage *image) {
    const size_t b = pixelBytes(image);
    if (!b) return;
    const RtNat32 n = image->width;
    // Mirrors within a row: for n = 5, columns 0 and 1 trade places with 4 and 3, and column 2
    // stays.
    for (RtNat32 r = 0; r < n; ++r)
        for (RtNat32 c = 0; c < n / 2; ++c) swapPixels(pixel(image, b, r, c), pixel(image, b, r, n - 1 - c), b);
}

// ---- Shadow technique of the frame ----

RtNat32 RiOpenGLShadowTechniqueOf(RtNat32 setting) {
    State *s = state();
    if (!s || !s->current) return 0;
    // Indexed by setting; a row lists techniques from most to least preferred and ends at 0, which
    // stops the loop. With just the DEPTH bit, setting 1 tries 3 and settles on 5, while setting 3
    // accepts nothing but 3 and gives 0.
    static const RtNat32 PREFERENCE[6][4] = {{0}, {3, 5, 4, 0}, {5, 4, 3, 0}, {3, 0}, {4, 3, 0}, {5, 4, 3, 0}};
    if (setting < 1 || setting > 5) return 0;
    const RtBitfield caps = s->current->capabilities;
    for (const RtNat32 *t = PREFERENCE[setting]; *t; ++t) {
        const RtBitfield bit = *t == 3 ? RI_OPENGL_CAP_COMBINE : *t == 4 ? RI_OPENGL_CAP_COMBINERS : RI_OPENGL_CAP_DEPTH;
        if (caps & bit) return *t;
    }
    return 0;
}

// Reports the stored choice without looking at the capabilities again, so it is as fresh as the
// last selection.
RtNat32 RiOpenGLShadowTechniqueCurrent(void) {
    State *s = state();
    return s ? s->shadow.technique : 0;
}

RtInt32 RiOpenGLShadowTechniqueEnabled(void) {
    State *s = state();
    return s ? s->shadow.enabled : 0;
}

} // extern "C"

namespace glren {

RtStatus shadowTechniqueSelect(ShadowTechnique *t) {
    State *s = state();
    t->technique = s ? RiOpenGLShadowTechniqueOf(s->shadowDepth) : 0;
    // Derived from the technique so that the two fields agree. Finding no usable technique is not
    // an error: the result is still 0 and shadows are simply off.
    t->enabled = t->technique != 0;
    return 0;
}

RtStatus shadowTechniqueRelease(ShadowTechnique *t) {
    if (!t) return REFUSED;
    RtStatus status = 0;
    // Deletes the ramp texture in the group recorded for it. The name is cleared even on failure,
    // so a repeated release does nothing, and the selected technique is left as it is.
    if (t->rampTexture) status = RiOpenGLTextureDelete(t->rampTexture, t->rampGroup);
    t->rampTexture = 0;
    return status;
}

} // namespace glren
