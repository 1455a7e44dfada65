// gpubuild.cpp - materials drawn through a generated Cg program pair: the
// build (describe, generate, compile, load, first uniforms, fallback to a
// built-in unlit red pair when a compile fails), the one pass (bind, per-pass
// uniforms, texture parameters, pass flags of the render context), the end
// of the pass and the release of pairs, descriptions, functions and
// uniforms.
#include <GL/gl.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "quarn/rimaterial.h"
#include "quarn/rimatrix.h"
#include "quarn/rimemman.h"
#include "quarn/rishaddb.h"
#include "quarn/risystem.h"
#include "quarn/riview.h"
#include "quarn/rixform.h"
#include "riopengl/gldraw.h"
#include "riopengl/glmaterial.h"
#include "riopengl/glstate.h"
#include "riopengl/gpuglsl.h"
#include "riopengl/gpuprog.h"

using namespace glren;

namespace {

constexpr RtNat32 DIAG_COMPILE = 939;
constexpr RtBitfield TEXTURE = 0x800;
// The built-in fallback sources define functions with these same two names, so compile() takes the
// same entry whether the text was generated or built in.
constexpr const char *VERTEX_ENTRY = "mainVertexShader";
constexpr const char *FRAGMENT_ENTRY = "mainFragmentShader";

// Reads the model-view-projection matrix from the GL state through glstate, so this program draws
// in the right place without having any uniform set.
const char FALLBACK_VERTEX[] = "void mainVertexShader(float4 iPosition : POSITION,\n"
                               "                      out float4 oPosition : POSITION)\n"
                               "{\n"
                               "  oPosition = mul(glstate.matrix.mvp, iPosition);\n"
                               "}\n";
const char FALLBACK_FRAGMENT[] = "void mainFragmentShader(out float4 Colour : COLOR)\n"
                                 "{\n"
                                 "  Colour.rgb = float3(1.0, 0.0, 0.0);\n"
                                 "  Colour.a = 1.0;\n"
                                 "}\n";

// Number put into the next pair of dump file names. It goes up once per dump, so the two files of
// one build share a number.
RtInt32 g_dumpCounter = 0;

// The profiles the programs are compiled for: arbvp1 and fp30, unless the
// runtime was accepted through the other pair and lacks one of them, in
// which case that pair's own profile is used (a program compiled for a
// profile the runtime does not support never compiles).
RtInt32 vertexProfile() {
    // ARBVP1 wins when it is supported and also when neither profile is; VP30 is chosen only when
    // it alone is supported. The build, the begin of a pass and its end each ask again, and they
    // must get the same answer for enabling and disabling to pair up.
    return cg::profileSupported(RI_CG_PROFILE_ARBVP1) || !cg::profileSupported(RI_CG_PROFILE_VP30)
               ? RI_CG_PROFILE_ARBVP1
               : RI_CG_PROFILE_VP30;
}
RtInt32 fragmentProfile() {
    // Same choice as for vertices: with both profiles or neither the result is FP30, and ARBFP1 is
    // taken only when FP30 is missing and ARBFP1 is there.
    return cg::profileSupported(RI_CG_PROFILE_FP30) || !cg::profileSupported(RI_CG_PROFILE_ARBFP1)
               ? RI_CG_PROFILE_FP30
               : RI_CG_PROFILE_ARBFP1;
}

// Returns null when creation fails. With report set, a failure gives two diagnostics under the
// same number, first the error string and then the compiler listing. The fallback pair is compiled
// with report off, so its failure stays silent.
void *compile(const char *source, RtInt32 profile, const char *entry, bool report) {
    void *p = cg::createProgram(source, profile, entry);
    if (!p && report) {
        RiDiagnosticBegin(0x20000000u, DIAG_COMPILE, MODULE);
        RiDiagnosticString(cg::errorString(cg::error()));
        RiDiagnosticEnd();
        RiDiagnosticBegin(0x20000000u, DIAG_COMPILE, MODULE);
        RiDiagnosticString(cg::lastListing());
        RiDiagnosticEnd();
    }
    return p;
}

// Statuses are OR-ed together, so one failing uniform does not keep the later ones from being set.
// The result is a mix of bits rather than the first error.
RtStatus setAll(void *program, RtOpenGLUniform *u, RtNat32 n) {
    RtStatus r = 0;
    for (RtNat32 i = 0; i < n; ++i) r |= RiOpenGLCgParamSet(program, &u[i]);
    return r;
}

// A material without this function passes null here, which counts as success.
RtStatus setFunction(void *program, RtOpenGLGpuFunction *f) {
    return f ? setAll(program, f->uniforms, f->uniformCount) : 0;
}

RtStatus setLibraries(void *program, RtOpenGLProgramDesc *d) {
    RtStatus r = 0;
    for (RtOpenGLGpuLibraryNode *n = d->libraries; n; n = n->next)
        r |= setAll(program, n->library->cgUniforms, n->library->cgUniformCount);
    return r;
}

// Writes both texts into the working directory. With the counter at 7 the names are
// fragmentprog007.cg and vertexprog007.cg. A file that cannot be opened is skipped, and the
// counter still advances. It has to run before releaseSource(), which drops the text.
void dump(RtOpenGLProgramDesc *vertex, RtOpenGLProgramDesc *fragment) {
    char name[64];
    std::snprintf(name, sizeof name, "fragmentprog%03d.cg", g_dumpCounter);
    if (FILE *f = std::fopen(name, "w")) {
        std::fprintf(f, "%s", fragment->source ? fragment->source : "");
        std::fclose(f);
    }
    std::snprintf(name, sizeof name, "vertexprog%03d.cg", g_dumpCounter);
    if (FILE *f = std::fopen(name, "w")) {
        std::fprintf(f, "%s", vertex->source ? vertex->source : "");
        std::fclose(f);
    }
    ++g_dumpCounter;
}

// Clears the sizes together with the pointer, so the description reads as having an empty buffer
// rather than a capacity without memory behind it.
void releaseSource(RtOpenGLProgramDesc *d) {
    RiDeallocate(d->source);
    d->source = nullptr;
    d->capacity = d->length = d->position = 0;
}

// Every texture uniform (flag 0x800) of the lights, the material functions
// and the libraries, in that order.
template <typename F> void eachTexture(RtOpenGLProgramDesc *d, F each) {
    // Any of the four material functions may be null, so the test is made here once for all
    // callers.
    auto of = [&](RtOpenGLGpuFunction *f) {
        if (!f) return;
        for (RtNat32 i = 0; i < f->uniformCount; ++i)
            if (f->uniforms[i].flags & TEXTURE) each(f, f->uniforms[i]);
    };
    for (RtNat32 i = 0; i < d->lightCount; ++i) of(&d->lights[i]);
    of(d->colour);
    of(d->transparency);
    of(d->displacement);
    of(d->reflectance);
    // Library uniforms belong to no function, so the callback gets a null owner and must test it
    // before use.
    for (RtOpenGLGpuLibraryNode *n = d->libraries; n; n = n->next)
        for (RtNat32 i = 0; i < n->library->cgUniformCount; ++i)
            if (n->library->cgUniforms[i].flags & TEXTURE) each(nullptr, n->library->cgUniforms[i]);
}

RtNat32 onePass(RtOpenGLMaterial *) { return 1; }

void identity(RtMatrix m) {
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) m[i][j] = i == j ? 1.0 : 0.0;
}

void setNamedMatrix(void *program, const char *name, RtMatrix m) {
    cg::setMatrix(cg::namedParameter(program, name), &m[0][0]);
}

} // namespace

extern "C" {

// Asks for one dump: the next RiOpenGLMaterialBuildCg takes the request and clears it. Without a
// module state the call does nothing.
void RiOpenGLProgramDumpSet(RtInt32 on) {
    if (State *s = state()) s->programDump = on ? 1 : 0;
}

// Looks the parameter up by name in the given program and passes on the value with the setter for
// its type. Two special kinds take their value from the renderer's state instead of the stored
// one. It returns 0 on every path, also when a type has no case or a value is unusable and nothing
// was set.
RtStatus RiOpenGLCgParamSet(void *program, RtOpenGLUniform *u) {
    if (!u) return 0;
    void *handle = cg::namedParameter(program, u->programName);
    State *s = state();
    // The texture comes from the state at the time of the call, so setting the uniform again picks
    // up an environment that changed since the build. Without a state it is texture 0.
    if ((u->flags & 0x1000) && u->special == 6) {
        cg::setTexture(handle, s ? s->environment.texture : 0);
        return 0;
    }
    if ((u->flags & 0x1000) && u->special == 7) {
        // Identity is the value sent when the uniform has no light, the light has no record, or
        // its shadow map is absent or marked invalid. The stored matrix is used only from a valid
        // map.
        RtMatrix m;
        identity(m);
        auto *light = static_cast<RtShader *>(u->value.u.ptr);
        RtOpenGLLight *record = light ? RiOpenGLLightGet(light) : nullptr;
        if (record && record->shadowMap && record->shadowMap->valid) std::memcpy(m, record->shadowMap->lightMatrix, sizeof m);
        cg::setMatrix(handle, &m[0][0]);
        return 0;
    }
    switch (u->type) {
    case RI_TYPE_FLOAT: cg::set1(handle, &u->value.u.d); break;
    case RI_TYPE_COLOUR:
    case RI_TYPE_VECTOR:
    case RI_TYPE_POINT: cg::set3(handle, u->value.u.dv); break;
    case RI_TYPE_HPOINT: cg::set4(handle, u->value.u.dv); break;
    case RI_TYPE_FLOAT_ARRAY: {
        // An array value: 32-bit count at byte 8, elements from byte 16.
        const RtNat32 count = u->value.u.arr.count;
        const double *e = static_cast<const double *>(u->value.u.arr.data);
        // A 4x4 matrix needs 16 elements. A shorter array, or one without data, is skipped so that
        // the setter does not read past its end, and the parameter keeps what it had.
        if (count >= 16 && e) cg::setMatrix(handle, e);
        break;
    }
    case RI_TYPE_GENERICPTR:
        if ((u->flags & TEXTURE) && u->value.u.ptr)
            cg::setTexture(handle, static_cast<const RtOpenGLTextureObject *>(u->value.u.ptr)->name);
        break;
    default: break;
    }
    return 0;
}

// Frees the programs, both descriptions and the pair itself. The caller must drop its own pointer,
// as the build does by clearing cgProgram first. When the Cg runtime is not usable the program
// handles are left alone, but the descriptions and the pair are still freed.
RtStatus RiOpenGLProgramPairFree(RtOpenGLProgramPair *pair) {
    if (!pair) return 0;
    if (cg::usable()) {
        if (pair->vertexProgram) cg::destroyProgram(pair->vertexProgram);
        if (pair->fragmentProgram) cg::destroyProgram(pair->fragmentProgram);
    }
    RtStatus r = RiOpenGLProgramDescFree(pair->vertex);
    r |= RiOpenGLProgramDescFree(pair->fragment);
    RiDeallocate(pair);
    return r;
}

// Rebuilds the record from scratch: initial state, colours, new pair, compile, first uniforms,
// marks and pass functions. A failed generation or compile does not end the build; the record then
// gets the built-in pair and the returned status does not show it.
RtStatus RiOpenGLMaterialBuildCg(RtMaterial *k, RtOpenGLMaterial *m) {
    if (!m) return REFUSED;
    State *s = state();
    // 1. The record's initial state; a pair it held is released below.
    RtOpenGLProgramPair *old = m->cgProgram;
    m->cgProgram = nullptr;
    RtStatus r = RiOpenGLMaterialInit(m);
    // 2. Colours.
    m->kernelMaterial = k;
    if (k) {
        RiMaterialReset(k);
        // Starts as white, which stays if the call writes no colour. Without a kernel material
        // this block is skipped and only the alpha below is set.
        RtDouble c[3] = {1, 1, 1};
        RiMaterialGetAverageColour(k, c);
        for (int i = 0; i < 3; ++i) m->flatColour[i] = m->diffuse[i] = (float)c[i];
    }
    m->diffuse[3] = 1.0f;
    // 3, 4. A new empty pair.
    if (old) r |= RiOpenGLProgramPairFree(old);
    auto *pair = static_cast<RtOpenGLProgramPair *>(RiAllocate(sizeof(RtOpenGLProgramPair)));
    if (!pair) return r | RI_ERR_NO_MEMORY;
    std::memset(static_cast<void *>(pair), 0, sizeof *pair);
    m->cgProgram = pair;
    // The request is taken and cleared before generating, so it is used up by this build even if
    // no text results and nothing is written.
    const bool dumping = s && s->programDump;
    if (s) s->programDump = 0;
    // 5. Description and text.
    bool generated = RiOpenGLProgramDescribe(k, pair) == 0 && RiOpenGLProgramGenerate(pair) == 0;
    const RtInt32 vp = vertexProfile(), fp = fragmentProfile();
    if (generated) {
        // 6, 7. Compile both.
        pair->vertexProgram = compile(pair->vertex->source, vp, VERTEX_ENTRY, true);
        // Compiled even if the vertex program failed, so errors in both texts are reported by one
        // build.
        pair->fragmentProgram = compile(pair->fragment->source, fp, FRAGMENT_ENTRY, true);
        if (dumping) dump(pair->vertex, pair->fragment);
    }
    if (generated && pair->vertexProgram && pair->fragmentProgram) {
        // 8. Load, bind and first uniforms.
        releaseSource(pair->vertex);
        releaseSource(pair->fragment);
        cg::loadProgram(pair->vertexProgram);
        cg::enableProfile(vp);
        cg::bindProgram(pair->vertexProgram);
        cg::loadProgram(pair->fragmentProgram);
        cg::enableProfile(fp);
        cg::bindProgram(pair->fragmentProgram);
        RtOpenGLProgramDesc *f = pair->fragment;
        RtStatus u = 0;
        for (RtNat32 i = 0; i < f->lightCount; ++i) u |= setFunction(pair->fragmentProgram, &f->lights[i]);
        // The shadow matrices are the uniforms set here on the vertex program; the others in this
        // block go to the fragment program.
        u |= setAll(pair->vertexProgram, pair->vertex->shadowMatrices, pair->vertex->shadowMatrixCount);
        u |= setFunction(pair->fragmentProgram, f->colour);
        u |= setFunction(pair->fragmentProgram, f->transparency);
        u |= setFunction(pair->fragmentProgram, f->displacement);
        u |= setFunction(pair->fragmentProgram, f->reflectance);
        u |= setLibraries(pair->fragmentProgram, f);
        r |= u;
        // Switched off again so that the build leaves neither profile active; RiOpenGLCgBeginPass
        // enables them for drawing.
        cg::disableProfile(vp);
        cg::disableProfile(fp);
    } else {
        // 9. The built-in unlit red pair replaces whatever compiled.
        if (pair->vertexProgram) cg::destroyProgram(pair->vertexProgram);
        if (pair->fragmentProgram) cg::destroyProgram(pair->fragmentProgram);
        pair->vertexProgram = compile(FALLBACK_VERTEX, vp, VERTEX_ENTRY, false);
        pair->fragmentProgram = compile(FALLBACK_FRAGMENT, fp, FRAGMENT_ENTRY, false);
        cg::loadProgram(pair->vertexProgram);
        cg::loadProgram(pair->fragmentProgram);
    }
    // 10. Marks.
    if (RtOpenGLProgramDesc *f = pair->fragment) {
        if (f->globals & (0x100 | 0x40)) m->flags |= RI_OPENGL_MATERIAL_TRANSPARENT;
        if (f->substitution & 1) m->flags |= RI_OPENGL_MATERIAL_COLOUR_PER_POINT;
        if ((f->globals & 0x1000000) && s) {
            if (s->environment.kind == 1) f->substitution |= 4;
            if (s->environment.kind == 2) f->substitution |= 2;
        }
    }
    // 11. Pass functions.
    m->passCount = onePass;
    m->beginPass = RiOpenGLCgBeginPass;
    m->endPass = RiOpenGLCgEndPass;
    // The uniforms were built just now from the current shaders, so no change is pending for the
    // first pass.
    m->changedShaders = 0;
    m->textureSpace = k ? RiMaterialGetTextureSpace(k) : nullptr;
    return r;
}

// Makes the pair current and sends everything that can change between draws: matrices, eye,
// lights, shadow matrices, changed material functions and textures. The pass index and the
// transform argument are not used, as the material has a single pass. RiOpenGLCgEndPass undoes the
// GL and Cg settings.
RtStatus RiOpenGLCgBeginPass(RtOpenGLMaterial *m, RtNat32, RtTransform *, RtShader *textureSpace) {
    State *s = state();
    if (!m || !s || !m->cgProgram) return REFUSED;
    RtOpenGLProgramPair *pair = m->cgProgram;
    RtOpenGLProgramDesc *f = pair->fragment;
    RtOpenGLProgramDesc *v = pair->vertex;
    const RtInt32 vp = vertexProfile(), fp = fragmentProfile();
    RtStatus r = 0;
    // 1. Bind.
    s->currentMaterial = m;
    cg::enableProfile(vp);
    cg::bindProgram(pair->vertexProgram);
    cg::enableProfile(fp);
    cg::bindProgram(pair->fragmentProgram);
    // 2. Texture transformation.
    RtOpenGLProcRenContext *X = s->procContext;
    RtOpenGLTextureUnit *unit0 = (X && X->units && X->unitCapacity) ? &X->units[0] : nullptr;
    // Cleared first so that a texture space from an earlier material is not carried into this
    // pass.
    if (unit0) unit0->textureSpace = nullptr;
    RtTransform *transform = RiTransformCreate();
    // The argument is handled before the material's own texture space. Shaders with the 2-D
    // transformation add their inverses to one matrix; of the others, the last one takes unit 0,
    // so the material's replaces the argument.
    for (RtShader *t : {textureSpace, m->textureSpace}) {
        if (!t) continue;
        RiShaderReset(t);
        RtBitfield flags = 0;
        RiShaderGetFlags(t, 5, &flags);
        if (flags & 0x4) {
            RtData d{};
            RtInt32 found = 0;
            if (RiShaderGetPredefinedArg(t, "texture transformation 2d", &d, &found) == 0 && found && d.u.ptr) {
                // The pointer comes from the shader's argument, so a copy is inverted and the
                // shader's own transform keeps its value.
                RtTransform *copy = RiTransformCopy(static_cast<RtTransform *>(d.u.ptr));
                if (copy) {
                    RiTransformInvert(copy);
                    if (transform) RiTransformConcatenate(transform, copy);
                    RiTransformDestroy(copy);
                }
            }
        } else if (unit0) {
            unit0->textureSpace = t;
        }
    }
    // 3. Per-pass uniforms.
    RtMatrix matrix;
    identity(matrix);
    if (transform) {
        RiTransformGetMatrix(transform, matrix);
        RiTransformDestroy(transform);
    }
    setNamedMatrix(pair->vertexProgram, "textureMatrix", matrix);
    cg::set3(cg::namedParameter(pair->fragmentProgram, "eyePosition"), s->eye);
    if (f && (f->globals & 0x800000)) cg::set3(cg::namedParameter(pair->fragmentProgram, "eyeVector"), s->viewDirection);
    const double shadowsOn = s->shadows ? 1.0 : 0.0;
    cg::set1(cg::namedParameter(pair->fragmentProgram, "AreShadowsOn"), &shadowsOn);
    RtMatrix view, projection;
    identity(view);
    identity(projection);
    if (s->view) {
        RiViewEvaluate(s->view);
        RiViewGetOpenGLMatrices(s->view, view, projection);
    }
    setNamedMatrix(pair->vertexProgram, "ViewMatrix", view);
    setNamedMatrix(pair->fragmentProgram, "ViewMatrix", view);
    RtMatrix inverse;
    const double det = RiMatrixDeterminant(view);
    const double a = det < 0 ? -det : det;
    // Near-singular views use identity in place of an inverse. The limit works out at about
    // 0.001001: a determinant of 0.001 is below 0.001 * 1.001 and is rejected, while 1 is well
    // above 0.002 and is inverted.
    if (a < 0.001 * (a + 1) || RiMatrixInverse(view, det, inverse) != 0) identity(inverse);
    setNamedMatrix(pair->vertexProgram, "InvViewMatrix", inverse);
    // 4. Lights, every pass.
    if (f) {
        for (RtNat32 i = 0; i < f->lightCount; ++i) {
            RtOpenGLGpuFunction &l = f->lights[i];
            // Rebuilt on every pass without a change test, so edits to a light's arguments show at
            // the next draw. Material functions below are rebuilt only when their bit in
            // changedShaders is set.
            r |= RiOpenGLUniformsBuild(l.shader, l.name, l.instance, 0x200, 1, &l.uniformCount, &l.uniforms);
            r |= setFunction(pair->fragmentProgram, &l);
        }
    }
    if (v) r |= setAll(pair->vertexProgram, v->shadowMatrices, v->shadowMatrixCount);
    // 5. Material functions whose shaders changed.
    if (f && m->changedShaders) {
        const struct {
            RtBitfield bit;
            RtOpenGLGpuFunction *function;
        } changed[] = {{0x1, f->colour}, {0x2, f->transparency}, {0x4, f->displacement}, {0x8, f->reflectance}};
        for (const auto &c : changed) {
            if (!(m->changedShaders & c.bit) || !c.function) continue;
            RtOpenGLGpuFunction *g = c.function;
            r |= RiOpenGLUniformsBuild(g->shader, g->name, g->instance, 0x200, 1, &g->uniformCount, &g->uniforms);
            r |= setFunction(pair->fragmentProgram, g);
        }
        // Cleared after all four bits were looked at, so each change is sent once. A bit whose
        // function is null is dropped as well.
        m->changedShaders = 0;
    }
    // 6. Texture parameters.
    if (f) {
        void *program = pair->fragmentProgram;
        eachTexture(f, [&](RtOpenGLGpuFunction *owner, RtOpenGLUniform &u) {
            void *handle = cg::namedParameter(program, u.programName);
            // A function that uses the environment texture has its uniforms set again, which
            // fetches the current texture name before the parameter is enabled. Library uniforms
            // have no owner and are only enabled.
            if ((u.flags & 0x1000) && u.special == 6 && owner) r |= setFunction(program, owner);
            cg::enableTexture(handle);
        });
    }
    // 7. Blending and the colour sum.
    if (f && (f->globals & (0x100 | 0x40))) {
        RiOpenGLSetBlend(s->transparency != 0 ? 1 : 0);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glDisable(GL_CULL_FACE);
    }
    if (f && (f->globals & 0x1000000) && s->environment.kind == 2) glEnable(0x8458 /* GL_COLOR_SUM */);
    // 8, 9. The render context and its pass flags.
    if (X) {
        r |= RiOpenGLProcRenContextReset(X);
        // Translates what the vertex program interpolates into the pass flags of the render
        // context. For example, 0x1A00 gives 0x210 when unit 0 has a texture space shader and
        // 0x108 when it has none.
        const RtBitfield W = v ? v->interpolated : 0;
        RtBitfield flags = 0;
        if (W & 0x2) flags |= 0x1;
        const bool unitShader = unit0 && unit0->textureSpace;
        if (W & 0x600) {
            // With no texture space shader and bit 0x4 missing from dataFlags, the state's zPlane
            // shader stands in, if there is one.
            if (!(X->dataFlags & 0x4) && unit0 && !unit0->textureSpace) unit0->textureSpace = s->zPlane;
            flags |= (unit0 && unit0->textureSpace) ? 0x10 : 0x8;
        }
        // Read only now because the block above may have just given unit 0 a shader, and the two
        // tests below must see it.
        const bool hasShader = unit0 && unit0->textureSpace;
        (void)unitShader;
        if (W & 0x1800) flags |= hasShader ? 0x200 : 0x100;
        if (W & 0x6000) flags |= hasShader ? 0x800 : 0x400;
        // Bit 0x1 of substitution is the one the build turns into the colour-per-point mark; it
        // selects 0x4 here instead of 0x2.
        if (W & 0x10) flags |= (f && (f->substitution & 1)) ? 0x4 : 0x2;
        X->passFlags = flags;
        X->unitCount = 1;
        X->firstUnit = 0;
    }
    return r;
}

// Undoes the begin: texture parameters, colour sum, blending, program binding and profiles. A
// record without a pair had no pass to end and gives 0.
RtStatus RiOpenGLCgEndPass(RtOpenGLMaterial *m, RtNat32) {
    State *s = state();
    if (!m || !m->cgProgram) return 0;
    RtOpenGLProgramPair *pair = m->cgProgram;
    if (RtOpenGLProgramDesc *f = pair->fragment) {
        void *program = pair->fragmentProgram;
        eachTexture(f, [&](RtOpenGLGpuFunction *, RtOpenGLUniform &u) {
            cg::disableTexture(cg::namedParameter(program, u.programName));
        });
        // The same test as in RiOpenGLCgBeginPass, so the environment kind must not change while
        // the pass is open, or the enable and disable would not match.
        if ((f->globals & 0x1000000) && s && s->environment.kind == 2) glDisable(0x8458 /* GL_COLOR_SUM */);
    }
    // Done without looking at the material, so blending is off after every pass, whether or not
    // this one turned it on.
    RiOpenGLSetBlend(0);
    glDisable(GL_CULL_FACE);
    cg::bindProgram(nullptr);
    cg::disableProfile(vertexProfile());
    cg::disableProfile(fragmentProfile());
    return 0;
}

} // extern "C"
