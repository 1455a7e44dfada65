// gpudesc.cpp - descriptions of generated GPU programs: a material's colour,
// transparency, reflectance and displacement shaders and the scene's lights
// as Cg functions with their uniforms, the GPU libraries they name, and the
// program globals mask that decides what the programs declare and
// interpolate. Also the module's GPU light functions (rebuilt when the
// light list changes) and the shared library table.
#include <GL/gl.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "quarn/rimaterial.h"
#include "quarn/rimemman.h"
#include "quarn/rishaddb.h"
#include "quarn/rishader.h"
#include "quarn/risysparam.h"
#include "quarn/ritexmisc.h"
#include "quarn/ritone.h"
#include "riopengl/gldraw.h"
#include "riopengl/glhooks.h"
#include "riopengl/glmaterial.h"
#include "riopengl/glstate.h"
#include "riopengl/gpuglsl.h"
#include "riopengl/gpuprog.h"

using namespace glren;

namespace {

constexpr RtStatus NO_MEMORY_PLAIN = 6;
constexpr RtBitfield CG_UNIFORM = 0x200;
constexpr RtBitfield GLSL_UNIFORM = 0x400;
constexpr RtBitfield TEXTURE = 0x800;
constexpr RtBitfield SPECIAL = 0x1000;
constexpr RtNat32 LIBRARY_CLASS = 0x6F0001;

// The module's GPU lights: functions and shadow-matrix uniforms of the
// selected lights, the prototypes remembered per position, and the stamps.
struct GpuLights {
    RtOpenGLGpuFunction *functions = nullptr;
    RtNat32 count = 0;
    RtOpenGLUniform *shadows = nullptr;
    RtNat32 shadowCount = 0;
    RtBitfield globals = 0;
    const void *prototypes[6] = {};
    RtNat32 stamp = 0;
    RtNat32 revision = 0;
};
GpuLights g_lights;

char *copyText(const char *text) {
    const size_t n = std::strlen(text) + 1;
    auto *c = static_cast<char *>(RiAllocate(n));
    if (c) std::memcpy(c, text, n);
    return c;
}

const char *prototypeName(RtShader *shader, RtShaderClass *cls = nullptr) {
    if (!shader) return nullptr;
    RtShaderClass code = 0;
    const char *name = nullptr;
    RtNat32 count = 0;
    const char *const *names = nullptr;
    if (RiShaderEnquire(shader, &code, &name, &count, &names) != 0) return nullptr;
    if (cls) *cls = code;
    return name;
}

RtNat32 enquireWord(RtParameter *p, RtNat32 code) {
    RtData d{};
    if (RiParameterEnquire(p, code, &d) != 0) return 0;
    return d.u.n32;
}

RtNat32 &textureName(RtOpenGLTextureObject *t) { return t->name; }

RtOpenGLTextureObject *newTextureObject() {
    auto *t = static_cast<RtOpenGLTextureObject *>(RiAllocate(sizeof(RtOpenGLTextureObject)));
    if (t) std::memset(t, 0, sizeof *t);
    return t;
}

// The shadow-map texture of the OpenGL light record of `light`, or 0.
RtNat32 shadowTexture(RtShader *light) {
    if (!light) return 0;
    RtOpenGLLight *record = RiOpenGLLightGet(light);
    if (!record || !record->shadowMap || !record->shadowMap->valid) return 0;
    return record->shadowMap->texture;
}

RtData pointerValue(void *p) {
    RtData d{};
    d.type = RI_TYPE_GENERICPTR;
    d.u.ptr = p;
    return d;
}

// A shadow-map input names the light's current map: the record is reused
// (made when missing), and comparison is turned off on the texture.
void shadowInput(RtOpenGLUniform &u, RtShader *light) {
    auto *t = static_cast<RtOpenGLTextureObject *>(u.value.type == RI_TYPE_GENERICPTR ? u.value.u.ptr : nullptr);
    const RtNat32 name = shadowTexture(light);
    if (!name) {
        if (t) RiDeallocate(t);
        u.value = pointerValue(nullptr);
        return;
    }
    if (!t) t = newTextureObject();
    if (t) {
        textureName(t) = name;
        glBindTexture(GL_TEXTURE_2D, name);
        glTexParameteri(GL_TEXTURE_2D, 0x884C /* GL_TEXTURE_COMPARE_MODE_ARB */, 0);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    u.value = pointerValue(t);
}

// A texture uniform holding a description: uploaded into `t` (made when
// null); null when the upload fails.
RtOpenGLTextureObject *upload(RtTextureDescription *description, RtOpenGLTextureObject *t) {
    if (!t) t = newTextureObject();
    if (!t) return nullptr;
    if (!description || RiOpenGLTextureUpload(description, t) != 0) {
        RiDeallocate(t);
        return nullptr;
    }
    return t;
}

RtStatus releaseUniforms(RtOpenGLUniform *array, RtNat32 count) {
    RtStatus r = 0;
    for (RtNat32 i = count; i-- > 0;) r |= RiOpenGLUniformRelease(&array[i]);
    RiDeallocate(array);
    return r;
}

bool hasLibrary(RtOpenGLGpuLibraryNode *list, const char *name) {
    for (; list; list = list->next)
        if (list->library && std::strcmp(list->library->name, name) == 0) return true;
    return false;
}

// Builds the function of one material shader into *slot, adds its
// libraries and ORs its mask into the description's word.
RtStatus materialFunction(RtOpenGLProgramDesc *d, RtShader *shader, RtOpenGLGpuFunction **slot) {
    if (!shader) return 0;
    RtOpenGLGpuFunction *f = nullptr;
    const RtStatus r = RiOpenGLGpuFunctionBuild(shader, 0, &f);
    *slot = f;
    if (f) {
        char **names = nullptr;
        RiShaderGetProgramData(shader, RI_SHADER_LANGUAGE_GPU_A, &names);
        d->libraries = RiOpenGLLibraryListAdd(d->libraries, names);
        d->globals |= f->globals;
    }
    return r;
}

void replaceSubstitute(RtShader **slot, RtShader *shader) {
    if (*slot) RiShaderDestroy(*slot);
    *slot = shader;
}

} // namespace

extern "C" {

// ---- Records ---------------------------------------------------------------------

RtOpenGLProgramDesc *RiOpenGLProgramDescCreate(void) {
    auto *d = static_cast<RtOpenGLProgramDesc *>(RiAllocate(sizeof(RtOpenGLProgramDesc)));
    if (d) std::memset(static_cast<void *>(d), 0, sizeof *d);
    return d;
}

RtStatus RiOpenGLUniformRelease(RtOpenGLUniform *u) {
    if (!u) return 0;
    RiDeallocate(u->programName);
    u->programName = nullptr;
    if ((u->flags & TEXTURE) && u->value.type == RI_TYPE_GENERICPTR && u->value.u.ptr) {
        auto *t = static_cast<RtOpenGLTextureObject *>(u->value.u.ptr);
        if (!(u->flags & SPECIAL) && textureName(t)) {
            GLuint name = textureName(t);
            glDeleteTextures(1, &name);
        }
        RiDeallocate(t);
        u->value.u.ptr = nullptr;
    }
    return 0;
}

RtStatus RiOpenGLGpuFunctionFree(RtOpenGLGpuFunction *f) {
    if (!f) return 0;
    RiDeallocate(f->name);
    const RtStatus r = releaseUniforms(f->uniforms, f->uniformCount);
    RiDeallocate(f);
    return r;
}

RtStatus RiOpenGLProgramDescFree(RtOpenGLProgramDesc *d) {
    if (!d) return 0;
    RtStatus r = 0;
    r |= RiOpenGLGpuFunctionFree(d->colour);
    r |= RiOpenGLGpuFunctionFree(d->transparency);
    r |= RiOpenGLGpuFunctionFree(d->textureSpace);
    r |= RiOpenGLGpuFunctionFree(d->displacement);
    r |= RiOpenGLGpuFunctionFree(d->reflectance);
    if (d->substituteColour) r |= RiShaderDestroy(d->substituteColour);
    if (d->substituteReflectance) r |= RiShaderDestroy(d->substituteReflectance);
    while (RtOpenGLGpuLibraryNode *n = d->libraries) {
        d->libraries = n->next;
        RiDeallocate(n);
    }
    RiDeallocate(d->source);
    RiDeallocate(d);
    return r;
}

// ---- Names and types ---------------------------------------------------------------

char *RiOpenGLGpuFunctionName(RtShader *shader) {
    RtShaderClass cls = 0;
    const char *name = prototypeName(shader, &cls);
    if (!name) return nullptr;
    const char *tag = nullptr;
    switch (cls) {
    case RI_SHADER_CLASS_COLOUR: tag = "Colour"; break;
    case RI_SHADER_CLASS_REFLECTANCE: tag = "Reflect"; break;
    case RI_SHADER_CLASS_TRANSPARENCY: tag = "Trans"; break;
    case RI_SHADER_CLASS_DISPLACEMENT: tag = "Displ"; break;
    case RI_SHADER_CLASS_TEXTURE_SPACE: tag = "TexSp"; break;
    case RI_SHADER_CLASS_LIGHT: tag = "Light"; break;
    default: return nullptr;
    }
    const size_t n = std::strlen(name), t = std::strlen(tag);
    auto *out = static_cast<char *>(RiAllocate(n + t + 1));
    if (!out) return nullptr;
    size_t k = 0;
    bool start = true;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = (unsigned char)name[i];
        if (c == ' ') {
            start = true;
            continue;
        }
        out[k++] = start ? (char)std::toupper(c) : (char)c;
        start = false;
    }
    std::memcpy(out + k, tag, t + 1);
    return out;
}

const char *RiOpenGLCgTypeName(RtShader *shader, RtParameter *p) {
    if (!p) return nullptr;
    const RtBitfield flags = enquireWord(p, 0);
    if (flags & SPECIAL) {
        switch (enquireWord(p, 22)) {
        case 1:
        case 2: return "sampler3D";
        case 3: return "float3";
        case 4: return "sampler2D";
        case 5: return "float ";
        case 6: {
            State *s = state();
            return (s && s->environment.kind == 2) ? "sampler2D" : "samplerCUBE";
        }
        default: return nullptr;
        }
    }
    if (flags & TEXTURE) {
        RtData v{};
        if (!shader || RiShaderGetUniform(shader, enquireWord(p, 7), &v) != 0 || !v.u.ptr) return nullptr;
        RtData target{};
        if (RiTextureDescriptionGetArg(static_cast<RtTextureDescription *>(v.u.ptr), 6, &target) != 0) return nullptr;
        static const char *const SAMPLERS[] = {"sampler1D", "sampler2D", "sampler3D", "samplerCUBE", "samplerRECT"};
        return target.u.n32 < 5 ? SAMPLERS[target.u.n32] : nullptr;
    }
    switch (enquireWord(p, 1)) {
    case RI_TYPE_FLOAT:
    case RI_TYPE_DOUBLE: return "float ";
    case RI_TYPE_COLOUR:
    case RI_TYPE_VECTOR:
    case RI_TYPE_POINT: return "float3";
    case RI_TYPE_FLOAT_ARRAY:
    case RI_TYPE_DOUBLE_ARRAY: return "float4x4";
    case RI_TYPE_HPOINT: return "float4";
    default: return nullptr;
    }
}

// ---- Uniforms ------------------------------------------------------------------------

RtStatus RiOpenGLUniformsBuild(RtShader *shader, const char *prefix, RtNat32 number, RtBitfield mask, RtInt32 named,
                               RtNat32 *count, RtOpenGLUniform **array) {
    if (!shader || !count || !array) return REFUSED;
    RiShaderReset(shader);
    RtParameter **params = nullptr;
    RtNat32 n = 0;
    const RtStatus got = RiShaderGetUniformParameters(shader, mask, &params, &n);
    if (got != 0 && got != RI_ERR_NO_MEMORY) return got;
    if (got == RI_ERR_NO_MEMORY) {
        *count = 0;
        return NO_MEMORY_PLAIN;
    }
    RtStatus r = 0;
    if (!*array) {
        if (!n) {
            *count = 0;
            RiDeallocate(params);
            return 0;
        }
        auto *a = static_cast<RtOpenGLUniform *>(RiAllocate(sizeof(RtOpenGLUniform) * n));
        if (!a) {
            *count = 0;
            RiDeallocate(params);
            return NO_MEMORY_PLAIN;
        }
        std::memset(static_cast<void *>(a), 0, sizeof(RtOpenGLUniform) * n);
        for (RtNat32 i = 0; i < n; ++i) {
            RtParameter *p = params[i];
            RtOpenGLUniform &u = a[i];
            RtData name{};
            RiParameterEnquire(p, 2, &name);
            u.parameterName = name.u.str;
            const char *pn = u.parameterName ? u.parameterName : "";
            if (named) {
                char buffer[512];
                std::snprintf(buffer, sizeof buffer, "%s%u%s", prefix ? prefix : "", number, pn);
                u.programName = copyText(buffer);
            } else {
                u.programName = copyText(pn);
            }
            if (!u.programName) r |= RI_ERR_NO_MEMORY;
            u.cgType = RiOpenGLCgTypeName(shader, p);
            u.flags = enquireWord(p, 0);
            u.special = enquireWord(p, 22);
            RtData v{};
            RiShaderGetUniform(shader, enquireWord(p, 7), &v);
            u.type = v.type;
            if ((u.flags & SPECIAL) && u.special == 4) {
                u.value = pointerValue(nullptr);
                shadowInput(u, shader);
            } else if (u.flags & TEXTURE) {
                u.value = pointerValue(upload(static_cast<RtTextureDescription *>(v.u.ptr), nullptr));
            } else {
                u.value = v;
            }
        }
        *array = a;
        *count = n;
    } else {
        RtOpenGLUniform *a = *array;
        const RtNat32 m = n < *count ? n : *count;
        for (RtNat32 i = 0; i < m; ++i) {
            RtParameter *p = params[i];
            RtOpenGLUniform &u = a[i];
            RtData v{};
            RiShaderGetUniform(shader, enquireWord(p, 7), &v);
            if ((u.flags & SPECIAL) && u.special == 4) {
                shadowInput(u, shader);
            } else if (u.flags & TEXTURE) {
                auto *t = static_cast<RtOpenGLTextureObject *>(u.value.u.ptr);
                if (t && textureName(t)) {
                    GLuint old = textureName(t);
                    glDeleteTextures(1, &old);
                    textureName(t) = 0;
                }
                u.value = pointerValue(upload(static_cast<RtTextureDescription *>(v.u.ptr), t));
            } else {
                u.value = v;
            }
        }
    }
    RiDeallocate(params);
    return r;
}

// ---- Functions ----------------------------------------------------------------------

RtStatus RiOpenGLGpuFunctionBuild(RtShader *shader, RtNat32 instance, RtOpenGLGpuFunction **out) {
    if (!out) return REFUSED;
    *out = nullptr;
    const char *proto = prototypeName(shader);
    if (!proto || std::strcmp(proto, "none") == 0) return 0;
    const char *body = nullptr;
    RiShaderGetProgramText(shader, RI_SHADER_LANGUAGE_GPU_A, &body);
    if (!body) return 0;
    char *name = RiOpenGLGpuFunctionName(shader);
    if (!name) return 0;
    auto *f = static_cast<RtOpenGLGpuFunction *>(RiAllocate(sizeof(RtOpenGLGpuFunction)));
    if (!f) {
        RiDeallocate(name);
        return NO_MEMORY_PLAIN;
    }
    std::memset(static_cast<void *>(f), 0, sizeof *f);
    f->name = name;
    f->instance = instance;
    f->shader = shader;
    RiShaderGetFlags(shader, 7, &f->globals);
    f->body = body;
    RiShaderGetProgramText(shader, 100, &f->supportingText);
    const RtStatus r = RiOpenGLUniformsBuild(shader, name, instance, CG_UNIFORM, 1, &f->uniformCount, &f->uniforms);
    *out = f;
    return r;
}

// ---- Libraries ------------------------------------------------------------------------

RtInt32 RiOpenGLLibraryCompare(const void *key, const void *entry) {
    if (!key || !entry) return 1;
    const auto *a = static_cast<const unsigned char *>(key);
    const auto *b = reinterpret_cast<const unsigned char *>(*static_cast<char *const *>(entry));
    if (!b) return 1;
    while (*a && *a == *b) ++a, ++b;
    return (RtInt32)*a - (RtInt32)*b;
}

RtStatus RiOpenGLLibraryFree(RtOpenGLGpuLibrary *l) {
    if (!l) return 0;
    RtStatus r = 0;
    if (l->shader) r |= RiShaderDestroy(l->shader);
    r |= releaseUniforms(l->cgUniforms, l->cgUniformCount);
    r |= releaseUniforms(l->glslUniforms, l->glslUniformCount);
    RiDeallocate(l->name);
    RiDeallocate(l);
    return r;
}

RtStatus RiOpenGLLibraryRelease(void *entry) { return RiOpenGLLibraryFree(static_cast<RtOpenGLGpuLibrary *>(entry)); }

RtStatus RiOpenGLLibraryGet(const char *name, RtOpenGLGpuLibrary **out) {
    if (!name || !out) return REFUSED;
    *out = nullptr;
    State *s = state();
    if (s && s->libraryCache) {
        if (void *e = RiOpenGLCacheFind(s->libraryCache, name)) {
            *out = static_cast<RtOpenGLGpuLibrary *>(e);
            return 0;
        }
    }
    RtShader *shader = RiShaderCreate(LIBRARY_CLASS, name);
    if (!shader) return OUT_OF_TABLE;
    auto *l = static_cast<RtOpenGLGpuLibrary *>(RiAllocate(sizeof(RtOpenGLGpuLibrary)));
    char *copy = copyText(name);
    if (!l || !copy) {
        RiDeallocate(l);
        RiDeallocate(copy);
        RiShaderDestroy(shader);
        return NO_MEMORY_PLAIN;
    }
    std::memset(static_cast<void *>(l), 0, sizeof *l);
    l->name = copy;
    l->nameLength = (RtNat32)std::strlen(copy);
    l->shader = shader;
    RiShaderReset(shader);
    RiShaderGetFlags(shader, 7, &l->globals);
    RiShaderGetProgramText(shader, 100, &l->cgText);
    RiShaderGetProgramText(shader, 101, &l->glslText);
    RtStatus r = RiOpenGLUniformsBuild(shader, "lib_", 0, CG_UNIFORM, 1, &l->cgUniformCount, &l->cgUniforms);
    r |= RiOpenGLUniformsBuild(shader, "lib_", 0, GLSL_UNIFORM, 1, &l->glslUniformCount, &l->glslUniforms);
    if (s && s->libraryCache) {
        const RtStatus a = RiOpenGLCacheAdd(s->libraryCache, l->name, l);
        if (a != 0) {
            RiOpenGLLibraryFree(l);
            return a;
        }
    }
    *out = l;
    return r;
}

RtOpenGLGpuLibraryNode *RiOpenGLLibraryListAdd(RtOpenGLGpuLibraryNode *list, char **names) {
    if (!names) return list;
    for (char **n = names; *n; ++n) {
        if (std::strcmp(*n, "SMD dump source") == 0 || hasLibrary(list, *n)) continue;
        RtOpenGLGpuLibrary *l = nullptr;
        if (RiOpenGLLibraryGet(*n, &l) != 0 || !l) continue;
        auto *node = static_cast<RtOpenGLGpuLibraryNode *>(RiAllocate(sizeof(RtOpenGLGpuLibraryNode)));
        if (!node) continue;
        node->library = l;
        node->next = list;
        list = node;
    }
    return list;
}

// ---- Lights --------------------------------------------------------------------------

RtInt32 RiOpenGLProgramLightKind(RtShader *light) {
    const char *name = prototypeName(light);
    if (!name) return -1;
    static const struct {
        const char *name;
        RtInt32 kind;
    } KINDS[] = {{"ambient", 0}, {"distant", 1}, {"point", 2}, {"goniometric", 2},
                 {"spot", 3},    {"eye", 4},     {"sun", 5}};
    for (const auto &k : KINDS)
        if (std::strcmp(name, k.name) == 0) return k.kind;
    return -1;
}

RtNat32 RiOpenGLLightsSelect(RtGenericReference *first, RtGenericReference **out, RtNat32 *shadowing) {
    if (out) *out = nullptr;
    if (shadowing) *shadowing = 0;
    void *taken[6];
    RtNat32 n = 0, shadows = 0;
    RtGenericReference *node = first;
    if (node) do {
            auto *light = static_cast<RtShader *>(node->datum);
            const RtInt32 kind = RiOpenGLProgramLightKind(light);
            if (kind >= 0) {
                const bool shadowKind = kind == 1 || kind == 3 || kind == 5;
                if (!shadowKind || shadows < 3) {
                    taken[n++] = light;
                    if (shadowKind) ++shadows;
                }
            }
            node = node->next;
        } while (n < 6 && node && node != first);
    if (out && n) *out = RiShaderListCreate((RtInt32)n, taken);
    if (shadowing) *shadowing = shadows;
    return n;
}

RtStatus RiOpenGLLightFunctionsBuild(RtGenericReference *lights, RtOpenGLGpuFunction **functions, RtNat32 *count,
                                     RtOpenGLUniform **shadowMatrices, RtNat32 *shadowCount, RtBitfield *globals) {
    if (!functions || !count || !shadowMatrices || !shadowCount) return REFUSED;
    // Counts of the ring, bounding both arrays.
    RtNat32 n = 0;
    for (RtGenericReference *node = lights; node;) {
        ++n;
        node = node->next;
        if (node == lights) break;
    }
    *functions = nullptr;
    *shadowMatrices = nullptr;
    *count = *shadowCount = 0;
    if (!n) return 0;
    auto *fa = static_cast<RtOpenGLGpuFunction *>(RiAllocate(sizeof(RtOpenGLGpuFunction) * n));
    auto *ua = static_cast<RtOpenGLUniform *>(RiAllocate(sizeof(RtOpenGLUniform) * n));
    if (!fa || !ua) {
        RiDeallocate(fa);
        RiDeallocate(ua);
        return NO_MEMORY_PLAIN;
    }
    std::memset(static_cast<void *>(fa), 0, sizeof(RtOpenGLGpuFunction) * n);
    std::memset(static_cast<void *>(ua), 0, sizeof(RtOpenGLUniform) * n);
    RtNat32 counters[6] = {};
    RtStatus r = 0;
    RtNat32 k = 0, m = 0;
    RtGenericReference *node = lights;
    do {
        auto *light = static_cast<RtShader *>(node->datum);
        const RtInt32 kind = RiOpenGLProgramLightKind(light);
        node = node->next;
        if (kind < 0) continue;
        RiShaderReset(light);
        RtOpenGLGpuFunction *f = nullptr;
        const RtStatus b = RiOpenGLGpuFunctionBuild(light, counters[kind], &f);
        r |= b;
        if (!f) {
            if (b != 0) break;
            continue;
        }
        fa[k++] = *f;
        RiDeallocate(f);
        if (b != 0) break;
        const RtOpenGLGpuFunction &g = fa[k - 1];
        ++counters[kind];
        if (globals) *globals |= g.globals;
        if (kind == 1 || kind == 3 || kind == 5) {
            char buffer[512];
            std::snprintf(buffer, sizeof buffer, "%s%u%s", g.name, g.instance, "ShadowMatrix");
            RtOpenGLUniform &u = ua[m];
            u.programName = copyText(buffer);
            if (!u.programName) {
                r |= RI_ERR_NO_MEMORY;
                break;
            }
            u.type = RI_TYPE_FLOAT_ARRAY;
            u.flags = 0x1600;
            u.special = 7;
            u.value.type = RI_TYPE_SHADER;
            u.value.u.ptr = light;
            ++m;
        }
    } while (node && node != lights);
    if (k) {
        *functions = fa;
    } else {
        RiDeallocate(fa);
    }
    if (m) {
        *shadowMatrices = ua;
    } else {
        RiDeallocate(ua);
    }
    *count = k;
    *shadowCount = m;
    return r;
}

RtStatus RiOpenGLGpuLightsRelease(void) {
    RtStatus r = 0;
    for (RtNat32 i = g_lights.count; i-- > 0;) {
        RtOpenGLGpuFunction &f = g_lights.functions[i];
        RiDeallocate(f.name);
        r |= releaseUniforms(f.uniforms, f.uniformCount);
    }
    RiDeallocate(g_lights.functions);
    r |= releaseUniforms(g_lights.shadows, g_lights.shadowCount);
    g_lights.functions = nullptr;
    g_lights.shadows = nullptr;
    g_lights.count = g_lights.shadowCount = 0;
    g_lights.globals = 0;
    for (const void *&p : g_lights.prototypes) p = nullptr;
    return r;
}

RtStatus RiOpenGLProgramLightsUpdate(RtGenericReference *lights) {
    RtGenericReference *selection = nullptr;
    RtNat32 shadowing = 0;
    const RtNat32 n = RiOpenGLLightsSelect(lights, &selection, &shadowing);
    bool changed = false;
    RtGenericReference *node = selection;
    for (RtNat32 i = 0; i < n && node; ++i, node = node->next) {
        auto *light = static_cast<RtShader *>(node->datum);
        const void *proto = prototypeName(light);
        if (proto != g_lights.prototypes[i]) {
            g_lights.prototypes[i] = proto;
            changed = true;
        } else if (i < g_lights.count) {
            g_lights.functions[i].shader = light;
        }
    }
    if (n == g_lights.count && !changed) {
        if (selection) RiShaderReferenceDestroy(selection, 0);
        return 0;
    }
    const void *kept[6];
    std::memcpy(kept, g_lights.prototypes, sizeof kept);
    RtStatus r = RiOpenGLGpuLightsRelease();
    std::memcpy(g_lights.prototypes, kept, sizeof kept);
    RtBitfield globals = 0;
    r |= RiOpenGLLightFunctionsBuild(selection, &g_lights.functions, &g_lights.count, &g_lights.shadows,
                                     &g_lights.shadowCount, &globals);
    g_lights.globals = globals;
    if (selection) RiShaderReferenceDestroy(selection, 0);
    ++g_lights.revision;
    ++g_lights.stamp;
    return r;
}

RtStatus RiOpenGLProgramLightsGet(RtOpenGLGpuFunction **functions, RtNat32 *count, RtOpenGLUniform **shadows,
                                  RtNat32 *shadowCount, RtBitfield *globals) {
    if (functions) *functions = g_lights.functions;
    if (count) *count = g_lights.count;
    if (shadows) *shadows = g_lights.shadows;
    if (shadowCount) *shadowCount = g_lights.shadowCount;
    if (globals) *globals = g_lights.globals;
    return 0;
}

RtNat32 RiOpenGLProgramLightStamp(void) { return g_lights.stamp; }

// ---- Describe ----------------------------------------------------------------------------

RtStatus RiOpenGLProgramDescribe(RtMaterial *material, RtOpenGLProgramPair *pair) {
    if (!pair) return REFUSED;
    State *s = state();
    RtOpenGLProgramDesc *vertex = RiOpenGLProgramDescCreate();
    RtOpenGLProgramDesc *fragment = RiOpenGLProgramDescCreate();
    if (!vertex || !fragment) {
        RiOpenGLProgramDescFree(vertex);
        RiOpenGLProgramDescFree(fragment);
        return NO_MEMORY_PLAIN;
    }
    pair->vertex = vertex;
    pair->fragment = fragment;
    RtStatus r = 0;
    // Colour: a shader without Cg code may name a stand-in.
    if (RtShader *colour = RiMaterialGetShader(material, RI_SHADER_CLASS_COLOUR)) {
        const char *body = nullptr;
        RiShaderGetProgramText(colour, RI_SHADER_LANGUAGE_GPU_A, &body);
        // A colour shader without Cg code contributes no function: the
        // database offers no way to read which stand-in it names.
        (void)body;
        RtShader *used = colour;
        if (r == 0) r = materialFunction(fragment, used, &fragment->colour);
    }
    if (r == 0)
        r = materialFunction(fragment, RiMaterialGetShader(material, RI_SHADER_CLASS_TRANSPARENCY),
                             &fragment->transparency);
    if (r == 0) {
        RtShader *reflectance = RiMaterialGetShader(material, RI_SHADER_CLASS_REFLECTANCE);
        if (reflectance) {
            const char *body = nullptr;
            RiShaderGetProgramText(reflectance, RI_SHADER_LANGUAGE_GPU_A, &body);
            if (!body) {
                RtShader *plastic = RiShaderCreate(RI_SHADER_CLASS_REFLECTANCE, "plastic");
                if (plastic) {
                    replaceSubstitute(&fragment->substituteReflectance, plastic);
                    RiShaderReset(plastic);
                    reflectance = plastic;
                }
            }
        }
        r = materialFunction(fragment, reflectance, &fragment->reflectance);
    }
    if (r == 0)
        r = materialFunction(fragment, RiMaterialGetShader(material, RI_SHADER_CLASS_DISPLACEMENT),
                             &fragment->displacement);
    if (r == 0) {
        if (fragment->globals & (0x20000 | 0x40000 | 0x80000)) {
            fragment->lights = g_lights.functions;
            fragment->lightCount = g_lights.count;
            vertex->shadowMatrices = g_lights.shadows;
            vertex->shadowMatrixCount = g_lights.shadowCount;
            fragment->globals |= g_lights.globals;
        }
        fragment->globals |= 0x23;
        for (RtOpenGLGpuLibraryNode *n = fragment->libraries; n; n = n->next) fragment->globals |= n->library->globals;
        if (fragment->globals & 0x10000) fragment->globals |= 0x8000;
    }
    pair->lightListStamp = g_lights.stamp;
    pair->lightChangeStamp = s ? s->lightChanges : 0;
    return r;
}

RtInt32 RiOpenGLProgramPairIsCurrent(RtOpenGLProgramPair *pair) {
    if (!pair || !pair->fragment) return 0;
    if (pair->lightListStamp != g_lights.stamp) return 0;
    if (pair->fragment->globals & 0x1000000) {
        State *s = state();
        const RtNat32 kind = s ? s->environment.kind : 0;
        if (kind == 1 && !(pair->fragment->substitution & 4)) return 0;
        if (kind == 2 && !(pair->fragment->substitution & 2)) return 0;
    }
    return 1;
}

RtInt32 RiOpenGLProgramPairHasSubstituteColour(RtOpenGLProgramPair *pair) {
    return (pair && pair->fragment && (pair->fragment->substitution & 1)) ? 1 : 0;
}

} // extern "C"
