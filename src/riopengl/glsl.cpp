// glsl.cpp - GLSL material programs: a kernel material whose vertex and
// pipeline shaders carry GLSL text is drawn in one pass with the program
// linked from the two texts. Uniforms come from the two shaders' GLSL
// parameters: loaded at build, reloaded per pass only for the side whose
// shader was reported changed; the eye position goes every pass.
//
// Texture uniforms: a sampler takes a texture unit, not a texture name, so
// every texture uniform of a program gets its own unit (vertex uniforms
// first, then fragment uniforms, in order); the sampler is set to that unit
// and the pass binds the texture there. A colour goes to a vec3 uniform as
// three floats and to any other as (r, g, b, 0).
#include <GL/gl.h>
#include <GL/glext.h>

#include <cstring>

#include "quarn/rimaterial.h"
#include "quarn/rimemman.h"
#include "quarn/rishaddb.h"
#include "quarn/risystem.h"
#include "riopengl/gldraw.h"
#include "riopengl/glmaterial.h"
#include "riopengl/glstate.h"
#include "riopengl/gpuglsl.h"

using namespace glren;

namespace {

constexpr RtStatus BAD = 0x20000012u;
constexpr RtStatus NO_MEMORY = 0x20000006u;
constexpr RtBitfield GLSL_MASK = 0x400;

// Positions in the context's GLSL entry points.
enum {
    ATTACH, COMPILE, CREATE_PROGRAM, CREATE_SHADER, DELETE_OBJECT, GET_PARAMETER, GET_INFO_LOG, LINK, SOURCE,
    USE_PROGRAM, VALIDATE, UNIFORM_LOCATION, UNIFORM_1F, UNIFORM_2F, UNIFORM_3F, UNIFORM_4F, UNIFORM_1I,
    UNIFORM_2I, UNIFORM_3I, UNIFORM_4I, MATRIX_2F, MATRIX_3F, MATRIX_4F
};

using Handle = GLuint;

struct Gl {
    RtFunc *p;
    template <class F> F at(int i) const { return reinterpret_cast<F>(p[i]); }
    void attach(Handle a, Handle b) const { at<void (*)(Handle, Handle)>(ATTACH)(a, b); }
    void compile(Handle h) const { at<void (*)(Handle)>(COMPILE)(h); }
    Handle createProgram() const { return at<Handle (*)()>(CREATE_PROGRAM)(); }
    Handle createShader(GLenum kind) const { return at<Handle (*)(GLenum)>(CREATE_SHADER)(kind); }
    void destroy(Handle h) const { at<void (*)(Handle)>(DELETE_OBJECT)(h); }
    GLint parameter(Handle h, GLenum what) const {
        GLint v = 0;
        at<void (*)(Handle, GLenum, GLint *)>(GET_PARAMETER)(h, what, &v);
        return v;
    }
    void link(Handle h) const { at<void (*)(Handle)>(LINK)(h); }
    void source(Handle h, const char *text) const {
        at<void (*)(Handle, GLsizei, const char **, const GLint *)>(SOURCE)(h, 1, &text, nullptr);
    }
    void use(Handle h) const { at<void (*)(Handle)>(USE_PROGRAM)(h); }
    void validate(Handle h) const { at<void (*)(Handle)>(VALIDATE)(h); }
    GLint location(Handle h, const char *name) const {
        return at<GLint (*)(Handle, const char *)>(UNIFORM_LOCATION)(h, name);
    }
    void uniformF(int which, GLint at_, const float *v) const {
        at<void (*)(GLint, GLsizei, const float *)>(which)(at_, 1, v);
    }
    void uniformI(GLint at_, GLint v) const { at<void (*)(GLint, GLsizei, const GLint *)>(UNIFORM_1I)(at_, 1, &v); }
    void matrix(GLint at_, const float *m) const {
        at<void (*)(GLint, GLsizei, GLboolean, const float *)>(MATRIX_4F)(at_, 1, GL_FALSE, m);
    }
};

// The GLSL entry points of the current context, or null without GLSL.
bool glsl(Gl *gl) {
    State *s = state();
    if (!s || !s->current || !s->current->glsl) return false;
    gl->p = s->current->glslProcs;
    return true;
}

// The program whose uniforms are being set, so that a texture uniform
// finds its unit.
const RtOpenGLGlslProgram *loading = nullptr;

bool hasTexture(const RtOpenGLUniform &u) {
    if (u.special == 6 && (u.flags & RI_OPENGL_UNIFORM_SPECIAL)) return true;
    return (u.flags & RI_OPENGL_UNIFORM_TEXTURE) && u.value.u.ptr;
}

// The texture unit of a texture uniform: its place among the texture
// uniforms of the program (vertex side first); 0 when it is not found.
GLint unitOf(const RtOpenGLGlslProgram *p, const RtOpenGLUniform *u) {
    if (!p) return 0;
    GLint unit = 0;
    for (int side = 0; side < 2; ++side) {
        const RtOpenGLUniform *a = side ? p->fragmentUniforms : p->vertexUniforms;
        const RtNat32 n = side ? p->fragmentCount : p->vertexCount;
        for (RtNat32 i = 0; i < n; ++i) {
            if (&a[i] == u) return unit;
            if (hasTexture(a[i])) ++unit;
        }
    }
    return 0;
}

using ActiveUniform = void (*)(Handle, GLuint, GLsizei, GLsizei *, GLint *, GLenum *, char *);

// The entry point that lists a program's active uniforms, or null.
ActiveUniform activeUniforms() {
    static ActiveUniform active = nullptr;
    static bool looked = false;
    if (!looked) {
        looked = true;
        RtFunc f = nullptr;
        if (RiOpenGLDeviceGetProc("glGetActiveUniformARB", &f) == 0)
            active = reinterpret_cast<ActiveUniform>(f);
    }
    return active;
}

bool isSampler(GLenum type) { return (type >= 0x8B5D && type <= 0x8B64) || (type >= 0x8DC0 && type <= 0x8DD8); }

// Gives every active sampler of a linked program a texture unit of its own,
// counted down from the highest unit, so that samplers of different types do
// not share unit 0 when the program is validated. The uniforms the program
// takes from its shaders get units from 0 up when they are loaded.
void separateSamplers(const Gl &gl, Handle program) {
    ActiveUniform active = activeUniforms();
    if (!active) return;
    GLint units = 0;
    glGetIntegerv(0x8B4D /* combined texture image units */, &units);
    if (units <= 0) glGetIntegerv(0x84E2 /* texture units */, &units);
    if (units <= 1) return;
    gl.use(program);
    const GLint count = gl.parameter(program, 0x8B86 /* active uniforms */);
    GLint unit = units - 1;
    for (GLint i = 0; i < count && unit > 0; ++i) {
        char name[256];
        GLsizei got = 0;
        GLint size = 0;
        GLenum type = 0;
        active(program, (GLuint)i, sizeof name, &got, &size, &type, name);
        if (got <= 0 || !isSampler(type)) continue;
        const GLint at = gl.location(program, name);
        if (at != -1) gl.uniformI(at, unit--);
    }
    gl.use(0);
}

// The declared type of a uniform in a linked program, 0 when unknown.
GLenum declaredType(Handle program, const char *name) {
    ActiveUniform active = activeUniforms();
    Gl gl{};
    if (!active || !glsl(&gl) || !name) return 0;
    const GLint count = gl.parameter(program, 0x8B86 /* active uniforms */);
    const size_t length = std::strlen(name);
    for (GLint i = 0; i < count; ++i) {
        char buffer[256];
        GLsizei got = 0;
        GLint size = 0;
        GLenum type = 0;
        active(program, (GLuint)i, sizeof buffer, &got, &size, &type, buffer);
        if (got >= 0 && (size_t)got >= length && std::strncmp(buffer, name, length) == 0 &&
            (buffer[length] == '\0' || buffer[length] == '['))
            return type;
    }
    return 0;
}

// ---- Uniform records ----

void arrayFree(RtOpenGLUniform *a, RtNat32 n) {
    if (!a) return;
    for (RtNat32 i = n; i-- > 0;) RiOpenGLUniformRelease(&a[i]);
    RiDeallocate(a);
}

// Collects (or, when the array exists, refreshes) the GLSL uniforms of a
// shader; their program names are the parameter names.
RtStatus collect(RtShader *shader, RtNat32 *count, RtOpenGLUniform **array) {
    return RiOpenGLUniformsBuild(shader, nullptr, 0, GLSL_MASK, 0, count, array);
}

RtShader *programShader(RtMaterial *k, RtShaderClass cls) { return k ? RiMaterialGetShader(k, cls) : nullptr; }

// Sets every uniform of one side.
void setAll(Handle program, RtOpenGLUniform *a, RtNat32 n) {
    for (RtNat32 i = 0; i < n; ++i) RiOpenGLGlslUniformSet(program, &a[i]);
}

RtNat32 onePass(RtOpenGLMaterial *) { return 1; }

char *copyText(const char *text) {
    const size_t n = std::strlen(text);
    auto *c = static_cast<char *>(RiAllocate(n + 1));
    if (c) std::memcpy(c, text, n + 1);
    return c;
}

const char *prototypeName(RtShader *shader) {
    RtShaderClass cls = 0;
    const char *name = nullptr;
    RtNat32 count = 0;
    const char *const *names = nullptr;
    if (RiShaderEnquire(shader, &cls, &name, &count, &names) != 0) return nullptr;
    return name;
}

void setActiveUnit(GLint unit) {
    State *s = state();
    if (!s || !s->current || !s->current->multitexture) return;
    reinterpret_cast<void (*)(GLenum)>(s->current->multitextureProcs[0])(GL_TEXTURE0 + (GLenum)unit);
}

// Binds (or, with `bind` false, unbinds) every texture of the program on
// its unit.
void bindTextures(const RtOpenGLGlslProgram *p, bool bind) {
    State *s = state();
    GLint unit = 0;
    bool any = false;
    for (int side = 0; side < 2; ++side) {
        const RtOpenGLUniform *a = side ? p->fragmentUniforms : p->vertexUniforms;
        const RtNat32 n = side ? p->fragmentCount : p->vertexCount;
        for (RtNat32 i = 0; i < n; ++i) {
            if (!hasTexture(a[i])) continue;
            if (unit > 0 && !(s && s->current && s->current->multitexture)) return;
            GLenum target = GL_TEXTURE_2D;
            GLuint name = 0;
            if (a[i].special == 6 && (a[i].flags & RI_OPENGL_UNIFORM_SPECIAL)) {
                target = s && s->environment.kind == 1 ? 0x8513 : GL_TEXTURE_2D;
                name = s ? s->environment.texture : 0;
            } else {
                const auto *t = static_cast<const RtOpenGLTextureObject *>(a[i].value.u.ptr);
                target = t->target;
                name = t->name;
            }
            setActiveUnit(unit);
            glBindTexture(target, bind ? name : 0);
            ++unit;
            any = true;
        }
    }
    if (any) setActiveUnit(0);
}

} // namespace

extern "C" {

RtStatus RiOpenGLGlslProgramTextGet(RtMaterial *k, char **vertexText, char **fragmentText) {
    if (vertexText) *vertexText = nullptr;
    if (fragmentText) *fragmentText = nullptr;
    RtStatus st = k ? 0 : BAD;
    RtShader *vertex = programShader(k, RI_SHADER_CLASS_VERTEX);
    RtShader *pipeline = programShader(k, RI_SHADER_CLASS_PIPELINE);
    if (!vertex || !pipeline) return st | 0x100;
    if (st) return st;
    const char *texts[2] = {nullptr, nullptr};
    RtShader *shaders[2] = {vertex, pipeline};
    for (int i = 0; i < 2; ++i) {
        const char *name = prototypeName(shaders[i]);
        if (name && std::strcmp(name, "none") == 0) continue;
        st |= RiShaderGetProgramText(shaders[i], RI_SHADER_LANGUAGE_GPU_B, &texts[i]);
    }
    if (!texts[0] || !texts[1]) st |= 0x100;
    if (st) return st;
    char *a = copyText(texts[0]), *b = copyText(texts[1]);
    if (!a || !b) {
        RiDeallocate(a);
        RiDeallocate(b);
        return NO_MEMORY;
    }
    if (vertexText) *vertexText = a;
    else RiDeallocate(a);
    if (fragmentText) *fragmentText = b;
    else RiDeallocate(b);
    return 0;
}

RtStatus RiOpenGLGlslProgramFree(RtOpenGLGlslProgram *p) {
    if (!p) return 0;
    Gl gl{};
    if (glsl(&gl)) {
        // Shader objects that are only detached would outlive the program:
        // they go with it.
        if (p->vertexShader) gl.destroy(p->vertexShader);
        if (p->fragmentShader) gl.destroy(p->fragmentShader);
        if (p->program) gl.destroy(p->program);
    }
    arrayFree(p->vertexUniforms, p->vertexCount);
    arrayFree(p->fragmentUniforms, p->fragmentCount);
    RiDeallocate(p);
    return 0;
}

RtStatus RiOpenGLMaterialBuildGlsl(RtMaterial *k, RtOpenGLMaterial *m) {
    if (!m) return 2;
    // 1. The record's initial state and the material's colours. A program
    // the record holds is released below, not dropped.
    RtOpenGLGlslProgram *held = m->glslProgram;
    RtStatus st = RiOpenGLMaterialInit(m);
    m->glslProgram = held;
    m->kernelMaterial = k;
    if (k) {
        RiMaterialReset(k);
        RtDouble average[3] = {1, 1, 1};
        RiMaterialGetAverageColour(k, average);
        for (int i = 0; i < 3; ++i) {
            m->averageColour[i] = average[i];
            m->flatColour[i] = (float)average[i];
            m->diffuse[i] = (float)average[i];
        }
    }
    m->diffuse[3] = 1.0f;

    // 2. The program.
    Gl gl{};
    if (glsl(&gl)) {
        if (m->glslProgram) {
            RiOpenGLGlslProgramFree(m->glslProgram);
            m->glslProgram = nullptr;
        }
        char *vertexText = nullptr, *fragmentText = nullptr;
        RiOpenGLGlslProgramTextGet(k, &vertexText, &fragmentText);
        const Handle program = gl.createProgram();
        Handle vertex = 0, fragment = 0;
        if (vertexText && program) {
            vertex = gl.createShader(0x8B31);
            gl.attach(program, vertex);
            gl.source(vertex, vertexText);
        }
        RiDeallocate(vertexText);
        if (fragmentText && program) {
            fragment = gl.createShader(0x8B30);
            gl.attach(program, fragment);
            gl.source(fragment, fragmentText);
        }
        RiDeallocate(fragmentText);
        if (!program) {
            st |= BAD;
        } else {
            RtStatus failed = 0;
            GLint compiled = 0;
            if (vertex) {
                gl.compile(vertex);
                compiled = gl.parameter(vertex, 0x8B81);
            }
            if (!compiled) failed |= 0x100;
            compiled = 0;
            if (fragment) {
                gl.compile(fragment);
                compiled = gl.parameter(fragment, 0x8B81);
            }
            if (!compiled) failed |= 0x100;
            gl.link(program);
            GLint ok = gl.parameter(program, 0x8B82);
            if (ok) {
                separateSamplers(gl, program);
                gl.validate(program);
                ok = gl.parameter(program, 0x8B83);
            }
            if (!ok) failed |= 0x100;
            if (failed) {
                // Shader objects go with the program they are attached to.
                if (vertex) gl.destroy(vertex);
                if (fragment) gl.destroy(fragment);
                gl.destroy(program);
                st |= 0x100;
                RiDiagnosticBegin(st, 1380, MODULE);
                RiDiagnosticGenericPtr(k);
                RiDiagnosticEnd();
            } else {
                auto *p = static_cast<RtOpenGLGlslProgram *>(RiAllocate(sizeof(RtOpenGLGlslProgram)));
                if (!p) {
                    gl.destroy(program);
                    st |= NO_MEMORY;
                } else {
                    std::memset(static_cast<void *>(p), 0, sizeof *p);
                    p->program = program;
                    p->vertexShader = vertex;
                    p->fragmentShader = fragment;
                    p->eyeLocation = -1;
                    m->glslProgram = p;
                }
            }
        }
    }

    // 3. and 4.
    m->changedShaders = 0;
    m->textureSpace = nullptr;
    if (st) {
        m->passCount = nullptr;
        m->beginPass = nullptr;
        m->endPass = nullptr;
        return st;
    }

    // 5. to 7.
    m->passCount = onePass;
    m->beginPass = RiOpenGLGlslBeginPass;
    m->endPass = RiOpenGLGlslEndPass;
    RtOpenGLGlslProgram *p = m->glslProgram;
    const bool have = glsl(&gl);
    if (have && p && p->program) gl.use(p->program);
    RtStatus r = RiOpenGLGlslUniformsLoad(k, p);
    if (have) gl.use(0);
    if (have && p && p->program) p->eyeLocation = gl.location(p->program, "E");
    if (!p || !p->program) r |= BAD;
    if (!have) r |= 0x100;
    return r;
}

RtStatus RiOpenGLGlslUniformsLoad(RtMaterial *k, RtOpenGLGlslProgram *p) {
    RtStatus st = k ? 0 : BAD;
    if (!p || !p->program) st |= BAD;
    Gl gl{};
    if (!glsl(&gl)) st |= 0x100;
    RtShader *vertex = programShader(k, RI_SHADER_CLASS_VERTEX);
    RtShader *pipeline = programShader(k, RI_SHADER_CLASS_PIPELINE);
    if (!vertex || !pipeline) return st | 0x100;
    if (st) return st;
    st = collect(vertex, &p->vertexCount, &p->vertexUniforms);
    if (st) return st;
    st = collect(pipeline, &p->fragmentCount, &p->fragmentUniforms);
    if (st) return st;
    loading = p;
    setAll(p->program, p->vertexUniforms, p->vertexCount);
    setAll(p->program, p->fragmentUniforms, p->fragmentCount);
    loading = nullptr;
    return 0;
}

RtStatus RiOpenGLGlslUniformSet(RtNat32 program, RtOpenGLUniform *u) {
    Gl gl{};
    if (!glsl(&gl) || !program) return 0x100;
    if (!u || !u->programName) return 0;
    const GLint at = gl.location(program, u->programName);
    if (at == -1) return 0;
    float v[16];
    if ((u->flags & RI_OPENGL_UNIFORM_SPECIAL) && u->special == 6) {
        gl.uniformI(at, unitOf(loading, u));
        return 0;
    }
    if ((u->flags & RI_OPENGL_UNIFORM_SPECIAL) && u->special == 7) {
        for (int i = 0; i < 16; ++i) v[i] = (i % 5 == 0) ? 1.0f : 0.0f;
        const RtOpenGLLight *L = RiOpenGLLightGet(static_cast<RtShader *>(u->value.u.ptr));
        if (L && L->shadowMap && L->shadowMap->valid)
            for (int i = 0; i < 16; ++i) v[i] = (float)L->shadowMap->lightMatrix[i / 4][i % 4];
        gl.matrix(at, v);
        return 0;
    }
    switch (u->type) {
    case RI_TYPE_FLOAT:
        v[0] = (float)u->value.u.d;
        gl.uniformF(UNIFORM_1F, at, v);
        break;
    case RI_TYPE_VECTOR:
    case RI_TYPE_POINT:
        for (int i = 0; i < 3; ++i) v[i] = (float)u->value.u.dv[i];
        gl.uniformF(UNIFORM_3F, at, v);
        break;
    case RI_TYPE_COLOUR:
        for (int i = 0; i < 3; ++i) v[i] = (float)u->value.u.dv[i];
        v[3] = 0.0f;
        gl.uniformF(declaredType(program, u->programName) == 0x8B51 /* vec3 */ ? UNIFORM_3F : UNIFORM_4F, at, v);
        break;
    case RI_TYPE_HPOINT:
        for (int i = 0; i < 4; ++i) v[i] = (float)u->value.u.dv[i];
        gl.uniformF(UNIFORM_4F, at, v);
        break;
    case RI_TYPE_GENERICPTR:
        if ((u->flags & RI_OPENGL_UNIFORM_TEXTURE) && u->value.u.ptr) gl.uniformI(at, unitOf(loading, u));
        break;
    default: break;
    }
    return 0;
}

RtStatus RiOpenGLGlslBeginPass(RtOpenGLMaterial *m, RtNat32, RtTransform *, RtShader *) {
    Gl gl{};
    const bool have = glsl(&gl);
    RtStatus st = 0;
    RtOpenGLGlslProgram *p = m ? m->glslProgram : nullptr;
    if (!p || !p->program) st |= BAD;
    if (!have) st |= 0x100;
    if (!have || !p || !p->program) return st;
    gl.use(p->program);
    RtMaterial *k = m->kernelMaterial;
    loading = p;
    if (m->changedShaders & 0x20) {
        RtShader *vertex = programShader(k, RI_SHADER_CLASS_VERTEX);
        if (vertex && p->vertexUniforms) {
            st |= collect(vertex, &p->vertexCount, &p->vertexUniforms);
            setAll(p->program, p->vertexUniforms, p->vertexCount);
        }
    }
    if (m->changedShaders & 0x40) {
        RtShader *pipeline = programShader(k, RI_SHADER_CLASS_PIPELINE);
        if (pipeline && p->fragmentUniforms) {
            st |= collect(pipeline, &p->fragmentCount, &p->fragmentUniforms);
            setAll(p->program, p->fragmentUniforms, p->fragmentCount);
        }
    }
    loading = nullptr;
    m->changedShaders = 0;
    State *s = state();
    if (p->eyeLocation != -1 && s) {
        const float eye[4] = {(float)s->eye[0], (float)s->eye[1], (float)s->eye[2], (float)s->eye[3]};
        gl.uniformF(UNIFORM_4F, p->eyeLocation, eye);
    }
    bindTextures(p, true);
    return st;
}

RtStatus RiOpenGLGlslEndPass(RtOpenGLMaterial *m, RtNat32) {
    Gl gl{};
    if (!glsl(&gl)) return 0;
    if (m && m->glslProgram) bindTextures(m->glslProgram, false);
    gl.use(0);
    return 0;
}

} // extern "C"
