// material.cpp - OpenGL materials: the record's initial values and release,
// the material table per kernel material and share group (find, reference
// counts, revalidation), the choice among the builds, the public create,
// destroy, pass-count, begin/end pass and blend-test functions, and the
// invalidation callbacks.
#include <GL/gl.h>

#include <cstring>
#include <initializer_list>

#include "quarn/rienv.h"
#include "quarn/rimaterial.h"
#include "quarn/rimemman.h"
#include "quarn/rishaddb.h"
#include "quarn/rishader.h"
#include "quarn/ritone.h"
#include "riopengl/glhooks.h"
#include "riopengl/glmaterial.h"
#include "riopengl/glstate.h"
#include "riopengl/gldecal.h"
#include "riopengl/gpuprog.h"
#include "riopengl/gpuglsl.h"
#include "riopengl/gldraw.h"

// Specialised builds and program records of other parts of the renderer;
// a build that is not there counts as failed, so the fixed-function build
// draws the material.

using namespace glren;

namespace {

// Turns a kernel material into an OpenGL record and keeps that record current between draws. A
// record comes either from Create, which leaves it outside the table, or from Find, which shares
// it through the table and counts its users. Both run Build, and the pass functions then go
// through the record's callbacks unless the drawing state calls for flat or edge colour.
// Invalidation only marks a record or patches small values; the rebuild waits for the next Find or
// GetNumPasses. The begin and end functions read the same module state, so it must not change
// between the two.
constexpr RtShaderClass COLOUR = RI_SHADER_CLASS_COLOUR;
constexpr RtShaderClass REFLECTANCE = RI_SHADER_CLASS_REFLECTANCE;
constexpr RtShaderClass TRANSPARENCY = RI_SHADER_CLASS_TRANSPARENCY;
constexpr RtShaderClass PIPELINE = RI_SHADER_CLASS_PIPELINE;
constexpr RtShaderClass VERTEX = RI_SHADER_CLASS_VERTEX;

void setColour(float *c, float r, float g, float b, float a) {
    c[0] = r, c[1] = g, c[2] = b, c[3] = a;
}

// When this holds, the material's own colours are ignored: PassCount gives one pass, BeginPassAt
// sets only the edge colour, and EndPassAt does nothing.
bool vectorWithoutLighting(const State *s) {
    return (s->drawMode == 2 || s->drawMode == 4) && s->edgeColourMode == 1;
}

// Qualities 0, 1 and 4 draw in one pass without the record's callbacks; any other value goes
// through them.
bool flatQuality(const State *s) {
    return s->colourQuality == 0 || s->colourQuality == 1 || s->colourQuality == 4;
}

// The share group a material is stamped with: the device's, or the module's
// current one when the device answers none.
RtInt32 stampGroup(const State *s) {
    RtInt32 g = RiOpenGLDeviceGroupId();
    return g < 0 ? s->currentGroup : g;
}

// The result depends on the current context, so both callers run this after RiOpenGLContextSelect
// and before they build or test a record.
void recomputeProgrammable(State *s) {
    s->programsActive = (s->programmableShading && s->current && s->current->cg) ? 1 : 0;
}

// Whether a GLSL selection is possible: the switch, both shaders, the
// context's program-object entry points and a text for each shader.
bool glslSelectable(const State *s, RtShader *vertex, RtShader *pipeline) {
    if (!s->materialPrograms || !vertex || !pipeline || !s->current || !s->current->glsl) return false;
    const char *a = nullptr, *b = nullptr;
    // Each text needs both a zero status and a non-null pointer, as a shader may answer without
    // having a text.
    return RiShaderGetProgramText(vertex, 3, &a) == 0 && a && RiShaderGetProgramText(pipeline, 3, &b) == 0 && b;
}

RtStatus runBuilder(RtStatus (*builder)(RtMaterial *, RtOpenGLMaterial *), RtMaterial *k, RtOpenGLMaterial *m) {
    return builder ? builder(k, m) : TOLERATED;
}

// Rebuilds a record in place inside a pushed shading environment.
// The table's reference count survives the rebuild.
RtStatus rebuild(State *s, RtMaterial *k, RtOpenGLMaterial *m) {
    // Init zeroes the whole record, so the count is saved here and the group is stamped again
    // after the build. With three users, the count reads 0 during the build and 3 again
    // afterwards.
    const RtNat32 count = m->referenceCount;
    RtStatus r = RiOpenGLMaterialFree(m);
    // Statuses are OR-ed together, so the result is zero only if the release, the reset and the
    // build all succeeded.
    r |= RiOpenGLMaterialInit(m);
    RiShaderPushEnvironment();
    RiShaderGlobalsReset();
    r |= RiOpenGLMaterialBuild(k, m);
    RiShaderPopEnvironment();
    m->group = s->currentGroup;
    m->referenceCount = count;
    return r;
}

} // namespace

extern "C" {

// ---- Record ----

RtStatus RiOpenGLMaterialInit(RtOpenGLMaterial *m) {
    if (!m) return REFUSED;
    // This one value survives the reset. It is read before the memset, so a record fresh from the
    // pool must be zeroed before it gets here.
    const RtDouble environment = m->environmentFactor;
    std::memset(static_cast<void *>(m), 0, sizeof *m);
    m->environmentFactor = environment;
    m->averageColour[0] = m->averageColour[1] = m->averageColour[2] = 1.0;
    for (float *c : {m->ambient, m->diffuse, m->unscaledDiffuse, m->specular, m->emission, m->flatColour})
        setColour(c, 0, 0, 0, 1);
    // 127 sets all seven change bits that RiOpenGLMaterialInvalidateBits can raise (1 to 64), so
    // the record counts as changed until a build succeeds.
    m->changedShaders = 127;
    return 0;
}

// Releases what the record owns but not the record itself. Pointers are cleared as they go, so a
// second call finds nothing to release. It must run before Init, which would wipe the layer list
// and the group needed to delete the textures. Only the program pair's status is returned.
RtStatus RiOpenGLMaterialFree(RtOpenGLMaterial *m) {
    if (!m) return 0;
    RtStatus r = 0;
    while (RtOpenGLTextureLayer *layer = m->layers) {
        // The head moves on before the layer is deallocated, because the next pointer lives inside
        // that layer.
        m->layers = layer->next;
        if (layer->texture) RiOpenGLTextureDelete(layer->texture, m->group);
        RiDeallocate(layer);
    }
    m->layerCount = 0;
    if (m->decalShaders) RiShaderReferenceDestroy(m->decalShaders, 1);
    m->decalShaders = nullptr;
    if (m->cgProgram) {
        r = RiOpenGLProgramPairFree(m->cgProgram);
        m->cgProgram = nullptr;
    }
    if (m->glslProgram) {
        RiOpenGLGlslProgramFree(m->glslProgram);
        m->glslProgram = nullptr;
    }
    return r;
}

RtOpenGLTextureLayer *RiOpenGLTextureLayerCreate(void) {
    auto *l = static_cast<RtOpenGLTextureLayer *>(RiAllocate(sizeof(RtOpenGLTextureLayer)));
    if (!l) return nullptr;
    std::memset(static_cast<void *>(l), 0, sizeof *l);
    l->sScale = l->tScale = 1.0;
    // A negative scale means the layer has none for that shader; RiOpenGLMaterialInvalidateBits
    // updates a scale only if it is zero or more.
    l->colourScale = l->transparencyScale = -1.0;
    l->inverseScale = 1.0;
    return l;
}

// ---- Build choice ----

RtStatus RiOpenGLMaterialBuild(RtMaterial *k, RtOpenGLMaterial *m) {
    State *s = state();
    if (!s || !m) return REFUSED;
    RtShader *colour = RiMaterialGetShader(k, COLOUR);
    RtShader *transparency = RiMaterialGetShader(k, TRANSPARENCY);
    RtShader *reflectance = RiMaterialGetShader(k, REFLECTANCE);
    RtShader *vertex = RiMaterialGetShader(k, VERTEX);
    RtShader *pipeline = RiMaterialGetShader(k, PIPELINE);
    (void)transparency;
    int selection = 1;
    if (glslSelectable(s, vertex, pipeline)) {
        selection = 7;
    } else if (s->programsActive) {
        selection = 4;
    } else if (shaderNamed(colour, "decal")) {
        selection = 2;
    } else if (!reflectance) {
        selection = 1;
    } else if (shaderNamed(reflectance, "decal")) {
        selection = 2;
    } else if (shaderNamed(reflectance, "environment")) {
        RtEnvironment *e = RiEnvironmentGet();
        // Without map type 2 or cube map support the selection stays 1, and the reflectance is
        // left to the fixed-function build.
        if (e && (RiEnvironmentGetMapType(e) == 2 || (s->current && s->current->cubeMap))) selection = 3;
    }
    RtStatus r;
    switch (selection) {
    case 2: r = runBuilder(RiOpenGLMaterialBuildLayered, k, m); break;
    case 3: r = runBuilder(RiOpenGLMaterialBuildEnvironment, k, m); break;
    case 4: r = runBuilder(RiOpenGLMaterialBuildCg, k, m); break;
    case 7: r = runBuilder(RiOpenGLMaterialBuildGlsl, k, m); break;
    default: r = RiOpenGLMaterialBuildFixed(k, m); break;
    }
    // A failed selection 1 is not retried, since that would only run the same builder again.
    if (r != 0 && selection != 1) {
        // A specialised build may have left textures or programs behind.
        RiOpenGLMaterialFree(m);
        // Init is not run again here, so plain fields written by the failed build are still set
        // when this one starts.
        r = RiOpenGLMaterialBuildFixed(k, m);
    }
    if (r != 0) {
        m->valid = 0;
        return r;
    }
    // Flat drawing passes flatColour as the diffuse material, and OpenGL takes the alpha of lit
    // vertices from there.
    m->flatColour[3] = m->diffuse[3];
    // Cleared flags and a set valid mark are what Find checks for, so they are written only after
    // a build has succeeded.
    m->changedShaders = 0;
    m->valid = 1;
    return 0;
}

// ---- Public functions ----

RtOpenGLMaterial *RiOpenGLMaterialCreate(RtMaterial *k) {
    State *s = state();
    if (!k || !s) return nullptr;
    auto *m = static_cast<RtOpenGLMaterial *>(RiFreeListAllocate(s->materialPool));
    if (!m) return nullptr;
    // Init reads environmentFactor before clearing, so pool memory has to be zeroed first.
    std::memset(static_cast<void *>(m), 0, sizeof *m);
    s->currentGroup = currentDeviceGroup();
    // Nothing has been built yet at this point, so a failure only has to return the record to the
    // pool.
    if (RiOpenGLContextSelect() != 0) {
        RiFreeListDeallocate(s->materialPool, m);
        return nullptr;
    }
    recomputeProgrammable(s);
    RtStatus r = RiOpenGLMaterialInit(m);
    RiShaderPushEnvironment();
    RiShaderGlobalsReset();
    if (r == 0) r = RiOpenGLMaterialBuild(k, m);
    RiShaderPopEnvironment();
    m->group = s->currentGroup;
    if (r != 0) {
        RiOpenGLMaterialFree(m);
        RiFreeListDeallocate(s->materialPool, m);
        return nullptr;
    }
    return m;
}

RtStatus RiOpenGLMaterialDestroy(RtOpenGLMaterial *m) {
    if (!m) return 0;
    State *s = state();
    const RtStatus r = RiOpenGLMaterialFree(m);
    if (s) {
        // PassCount may have stored this record as the current one; the pointer is dropped before
        // the memory goes back to the pool.
        if (s->currentMaterial == m) s->currentMaterial = nullptr;
        RiFreeListDeallocate(s->materialPool, m);
    }
    return r;
}

// The table releases its entries through this.
RtStatus RiOpenGLMaterialCacheRelease(void *entry) {
    return RiOpenGLMaterialDestroy(static_cast<RtOpenGLMaterial *>(entry));
}

// Brings the record up to date before counting: it refreshes the group, selects the context,
// recomputes the program switch and rebuilds a stale record. Zero means nothing can be drawn,
// including when no context could be selected.
RtNat32 RiOpenGLMaterialGetNumPasses(RtOpenGLMaterial *m) {
    State *s = state();
    if (!m || !s) return 0;
    s->currentGroup = currentDeviceGroup();
    if (RiOpenGLContextSelect() != 0) return 0;
    recomputeProgrammable(s);
    // A record is stale if it was built for another share group or for the other drawing method.
    // With programs active it needs a current program pair; without them it must have no pair and
    // no pending shader changes.
    bool stale = m->group != s->currentGroup;
    if (s->programsActive)
        stale = stale || !m->cgProgram || !RiOpenGLProgramPairIsCurrent(m->cgProgram);
    else
        stale = stale || m->cgProgram || m->changedShaders != 0;
    if (stale) rebuild(s, m->kernelMaterial, m);
    return RiOpenGLMaterialPassCount(m);
}

RtNat32 RiOpenGLMaterialPassCount(RtOpenGLMaterial *m) {
    State *s = state();
    if (!s) return 0;
    // Flat drawing can do without a record, so null still gives one pass there; the other
    // qualities need the record's callback and give 0.
    if (!m) {
        if (flatQuality(s)) {
            s->currentMaterial = nullptr;
            return 1;
        }
        return 0;
    }
    if (!m->passCount) return 0;
    if (vectorWithoutLighting(s)) return 1;
    if (flatQuality(s)) {
        s->currentMaterial = m;
        return 1;
    }
    return m->passCount(m);
}

// Sets the colour state for one pass and fills the processing context if there is one. On entry
// flags holds the data flags; on return it holds the pass flags, or 0 without a context. The
// OpenGL colours are set even when the result is null.
RtOpenGLProcRenContext *RiOpenGLMaterialBeginPassAt(RtOpenGLMaterial *m, RtShader *space, RtTransform *x,
                                                    RtNat32 pass, RtBitfield *flags) {
    State *s = state();
    if (!m || !s) return nullptr;
    RtOpenGLProcRenContext *rc = s->procContext;
    if (rc) {
        rc->dataFlags = flags ? *flags : 0;
        // Cleared before the callback runs, so that the caller does not get bits left from an
        // earlier pass.
        rc->passFlags = 0;
        rc->material = m;
    }
    if (vectorWithoutLighting(s)) {
        const float edge[4] = {s->edgeColour[0], s->edgeColour[1], s->edgeColour[2], 1.0f};
        // With lighting on, OpenGL normally takes colours from the material and ignores glColor,
        // so the two cases need different calls.
        if (s->lighting) glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE, edge);
        else glColor4fv(edge);
    } else if (s->colourQuality == 0) {
        if (rc) RiOpenGLProcRenContextReset(rc);
    } else if (s->colourQuality == 1 || s->colourQuality == 4) {
        if (s->lighting) {
            // Black specular and emission remove highlights and glow that an earlier material may
            // have left in the OpenGL state.
            static const float black[4] = {0, 0, 0, 1};
            glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, m->flatColour);
            glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, m->flatColour);
            glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, black);
            glMaterialfv(GL_FRONT_AND_BACK, GL_EMISSION, black);
        } else {
            glColor3fv(m->flatColour);
        }
        if (rc) RiOpenGLProcRenContextReset(rc);
    } else if (m->beginPass) {
        m->beginPass(m, pass, x, space);
    }
    if (!rc) {
        if (flags) *flags = 0;
        return nullptr;
    }
    rc->pass = pass;
    rc->textureTransform = x;
    if (flags) *flags = rc->passFlags;
    return rc;
}

RtOpenGLProcRenContext *RiOpenGLMaterialBeginPass(RtOpenGLMaterial *m, RtShader *space, RtNat32 pass,
                                                  RtBitfield *flags) {
    State *s = state();
    if (!m || !s) return nullptr;
    RtOpenGLProcRenContext *rc = RiOpenGLMaterialBeginPassAt(m, space, nullptr, pass, flags);
    // Remembered so that RiOpenGLMaterialEndPass can end the same pass without being given its
    // number; a second begin before the end would overwrite it.
    s->currentPass = pass;
    return rc;
}

// Calls the end callback only under the conditions in which BeginPassAt would have called the
// begin callback.
RtStatus RiOpenGLMaterialEndPassAt(RtOpenGLMaterial *m, RtNat32 pass) {
    State *s = state();
    if (!m || !s || vectorWithoutLighting(s)) return 0;
    if (!flatQuality(s) && m->endPass) return m->endPass(m, pass);
    return 0;
}

RtStatus RiOpenGLMaterialEndPass(RtOpenGLMaterial *m) {
    State *s = state();
    if (!m || !s) return 0;
    return RiOpenGLMaterialEndPassAt(m, s->currentPass);
}

// Blending needs transparency mode 2, 3 or 5 and a suitable quality. Per-point transparency is
// stricter: with mode 3 and quality 3, a wholly transparent material gives 1 but a per-point one
// gives 0, as it also does for edge-coloured drawing.
RtInt32 RiOpenGLMaterialIsBlend(RtOpenGLMaterial *m) {
    State *s = state();
    if (!m || !s) return 0;
    const RtEnum a = s->transparency, q = s->colourQuality;
    const bool a235 = a == 2 || a == 3 || a == 5;
    if (m->flags & RI_OPENGL_MATERIAL_TRANSPARENT) return (a235 && (q == 2 || q == 3 || q == 5)) ? 1 : 0;
    if (m->flags & RI_OPENGL_MATERIAL_TRANSPARENCY_PER_POINT)
        return (a235 && (q == 2 || q == 5) && !vectorWithoutLighting(s)) ? 1 : 0;
    return 0;
}

// ---- Table ----

RtStatus RiOpenGLMaterialRelease(RtOpenGLMaterial *m) {
    State *s = state();
    if (!m || !s) return 0;
    if (m->referenceCount > 0) --m->referenceCount;
    if (m->referenceCount == 0) return RiOpenGLCacheRemove(s->materialCache, m->kernelMaterial);
    m->valid = 0;
    return 0;
}

// Returns through the slot a built record for the kernel material, adding it to the table if
// needed. A slot that already holds the record is not counted again; a lookup or a new entry adds
// one user. The slot is written only on success.
RtStatus RiOpenGLMaterialFind(RtMaterial *k, RtOpenGLMaterial **slot) {
    State *s = state();
    if (!s || !slot) return REFUSED;
    // Quality 0 needs no material, so this succeeds without touching the slot; a zero status alone
    // does not prove that the slot is filled.
    if (s->colourQuality == 0) return 0;
    RtOpenGLMaterial *m = *slot;
    if (s->programsActive) {
        // The slot may still hold another material's record; its reference is given up before the
        // right one is looked up.
        if (m && m->kernelMaterial != k) {
            RiOpenGLMaterialRelease(m);
            m = nullptr;
        }
        if (!m) {
            m = static_cast<RtOpenGLMaterial *>(RiOpenGLCacheFind(s->materialCache, k));
            if (m) ++m->referenceCount;
        }
    }
    RtStatus r = 0;
    if (!m) {
        m = static_cast<RtOpenGLMaterial *>(RiOpenGLCacheFind(s->materialCache, k));
        if (!m) {
            m = static_cast<RtOpenGLMaterial *>(RiFreeListAllocate(s->materialPool));
            if (!m) return REFUSED;
            std::memset(static_cast<void *>(m), 0, sizeof *m);
            RiOpenGLMaterialInit(m);
            r = RiOpenGLMaterialBuild(k, m);
            // Release uses this field as the table key, so it is set after Init has cleared it and
            // before the record enters the table.
            m->kernelMaterial = k;
            m->group = stampGroup(s);
            // The record is added even if its build failed; it then stays invalid, and a later
            // Find tries the build again.
            const RtStatus added = RiOpenGLCacheAdd(s->materialCache, k, m);
            if (added != 0) {
                RiOpenGLMaterialDestroy(m);
                return RI_ERR_NO_MEMORY;
            }
        }
        ++m->referenceCount;
    }
    bool invalid = m->group != s->currentGroup;
    // A record with a GLSL program is checked only for its group and valid mark while material
    // programs are on; pending shader changes do not force a rebuild of it.
    if (!(s->materialPrograms && m->glslProgram)) {
        if (s->programsActive)
            invalid = invalid || !m->cgProgram || !RiOpenGLProgramPairIsCurrent(m->cgProgram);
        else
            invalid = invalid || m->cgProgram || m->glslProgram || m->changedShaders != 0;
    }
    // The test of r keeps a build that has just failed from being repeated in the same call.
    if (r == 0 && (invalid || !m->valid)) {
        const RtNat32 count = m->referenceCount;
        RiOpenGLMaterialFree(m);
        RiOpenGLMaterialInit(m);
        r = RiOpenGLMaterialBuild(k, m);
        m->kernelMaterial = k;
        m->group = stampGroup(s);
        m->referenceCount = count;
    }
    if (r != 0) {
        m->valid = 0;
        return r;
    }
    *slot = m;
    return 0;
}

// ---- Invalidation ----

RtStatus RiOpenGLMaterialInvalidate(void *material, RtBitfield bits) {
    State *s = state();
    if (!material || !s) return 0;
    auto *m = static_cast<RtOpenGLMaterial *>(RiOpenGLCacheFind(s->materialCache, material));
    if (!m) return 0;
    if (m->referenceCount == 0) return RiOpenGLCacheRemove(s->materialCache, material);
    return RiOpenGLMaterialInvalidateBits(m, bits);
}

// Sorts changes by cost: some force a full rebuild through the valid mark, some are patched in
// place, and the rest raise bits in changedShaders. Those bits make Find rebuild a fixed-function
// record, while with Cg programs active they do not.
RtStatus RiOpenGLMaterialInvalidateBits(void *material, RtBitfield bits) {
    auto *m = static_cast<RtOpenGLMaterial *>(material);
    if (!m) return 0;
    // A substitute colour in the program pair turns this change into a full rebuild by adding bit
    // 0x0001, so this must come before the mask test below.
    if ((bits & 0x0020) && m->cgProgram && RiOpenGLProgramPairHasSubstituteColour(m->cgProgram))
        bits |= 0x0001;
    if (bits & (0x0001 | 0x0002 | 0x0008 | 0x0010 | 0x1000 | 0x4000)) m->valid = 0;
    if ((bits & (0x0004 | 0x0080)) && m->valid) m->textureSpace = RiMaterialGetTextureSpace(m->kernelMaterial);
    RtOpenGLTextureLayer *layer = m->layers;
    if ((bits & (0x0400 | 0x0800)) && m->valid && layer) {
        // Both scales share the single inverseScale, so a layer that uses both, or a layered
        // material, cannot be patched and is rebuilt.
        if ((layer->colourScale >= 0 && layer->transparencyScale >= 0) || (m->flags & RI_OPENGL_MATERIAL_LAYERED)) {
            m->valid = 0;
        } else {
            RtData v{};
            if ((bits & 0x0400) && layer->colourScale >= 0 &&
                shaderArg(RiMaterialGetShader(m->kernelMaterial, COLOUR), "scale", &v) && v.u.d > 0) {
                layer->colourScale = v.u.d;
                // For example, a new scale of 4 stores an inverse of 0.25. The test for a value
                // above zero keeps the division valid; otherwise the old scale stays.
                layer->inverseScale = 1.0 / v.u.d;
            }
            if ((bits & 0x0800) && layer->transparencyScale >= 0 &&
                shaderArg(RiMaterialGetShader(m->kernelMaterial, TRANSPARENCY), "scale", &v) && v.u.d > 0) {
                layer->transparencyScale = v.u.d;
                layer->inverseScale = 1.0 / v.u.d;
            }
        }
    }
    // An invalid record is rebuilt in full, and a successful build clears the change bits, so
    // there is no point in raising them.
    if (!m->valid) return 0;
    if (bits & (0x0020 | 0x0400)) m->changedShaders |= 1;
    if (bits & (0x0040 | 0x0800)) m->changedShaders |= 2;
    if (bits & 0x0080) m->changedShaders |= 16;
    if (bits & 0x0100) m->changedShaders |= 8;
    if (bits & 0x0200) m->changedShaders |= 4;
    if (bits & 0x2000) m->changedShaders |= 32;
    if (bits & 0x8000) m->changedShaders |= 64;
    return 0;
}

} // extern "C"

namespace glren {

// Returns null for a null shader or a failed enquiry. The class, count and names are fetched only
// because the enquiry takes them all.
const char *shaderPrototypeName(RtShader *shader) {
    if (!shader) return nullptr;
    RtShaderClass cls = 0;
    const char *name = nullptr;
    RtNat32 count = 0;
    const char *const *names = nullptr;
    if (RiShaderEnquire(shader, &cls, &name, &count, &names) != 0) return nullptr;
    return name;
}

// An exact, case-sensitive comparison; a missing shader or name gives false, so Build can pass its
// shaders without testing them first.
bool shaderNamed(RtShader *shader, const char *name) {
    const char *n = shaderPrototypeName(shader);
    return n && std::strcmp(n, name) == 0;
}

} // namespace glren
