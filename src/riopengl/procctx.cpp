// procctx.cpp - the render context that every pass of a material fills:
// its reset (how lighting is done and which per-vertex data the pass must
// send), its queries, and the evaluations with which a procedural class
// draws its own points exactly as the renderer does (texture coordinates,
// material colour, lighting). One context per module, made at its start.
#include <GL/gl.h>

#include <algorithm>
#include <cstring>

#include "quarn/rimaterial.h"
#include "quarn/rimemman.h"
#include "quarn/rishaddb.h"
#include "quarn/rishader.h"
#include "quarn/rishadesetup.h"
#include "riopengl/gldraw.h"
#include "riopengl/glhooks.h"
#include "riopengl/glstate.h"
#include "riopengl/glmaterial.h"

using namespace glren;

namespace {

// Describes one pass of a material in a single record and evaluates texture coordinates, colour
// and lighting for code that draws its own points. Init makes the record and hangs it on the
// module state. Reset derives lighting mode, pass flags and colour from the state and from the
// record's data flags and material, so those two must be filled in first. The evaluators then read
// the record; those for texture coordinates and colour run shaders between a push and a pop of the
// shader environment, on the one shade context of the module.
constexpr RtStatus NO_MEMORY = 0x20000006u;
constexpr RtNat32 UNITS = 4;

typedef void (*MultiTexCoord2dv)(GLenum, const GLdouble *);

// Whether the current material's texture supplies the colour.
bool textureColours(State *s, const RtOpenGLMaterial *m) {
    // Flag 0x01 counts only while textures are on, and 0x04 only while layer textures are on: a
    // material with just 0x04 and layer textures off keeps its flat colour.
    if (!m) return false;
    return ((m->flags & 0x01) && s->textures) || ((m->flags & 0x04) && s->layerTextures);
}

} // namespace

extern "C" {

RtOpenGLProcRenContext *RiOpenGLProcRenContextCurrent(void) { return state() ? state()->procContext : nullptr; }

RtStatus RiOpenGLProcRenContextGetPass(RtOpenGLProcRenContext *X, RtNat32 *pass) {
    if (!X) return REFUSED;
    if (pass) *pass = X->pass;
    return 0;
}

RtStatus RiOpenGLProcRenContextGetColour(RtOpenGLProcRenContext *X, double colour[4]) {
    if (!X) return REFUSED;
    if (colour) std::memcpy(colour, X->colour, sizeof X->colour);
    return 0;
}

// The output is cleared before the item is looked up, so an unknown item leaves an empty value
// along with its status.
RtStatus RiOpenGLProcRenContextQuery(RtOpenGLProcRenContext *X, RtNat32 item, RtData *out) {
    if (!X || !out) return REFUSED;
    *out = RtData{};
    switch (item) {
    case 1: out->type = RI_TYPE_NAT32, out->u.n32 = X->pass; return 0;
    // This hands out the address of the context's own colour, not a copy: the next reset changes
    // the values behind it, and it ends with the context.
    case 2: out->type = 14, out->u.ptr = X->colour; return 0;
    case 3: out->type = RI_TYPE_NAT32, out->u.n32 = X->unitCount; return 0;
    case 4: out->type = RI_TYPE_NAT32, out->u.n32 = X->firstUnit; return 0;
    default: return OUT_OF_TABLE;
    }
}

RtStatus RiOpenGLProcRenContextSet(RtOpenGLProcRenContext *X, RtNat32 item, const RtData *value) {
    if (!X || !value) return REFUSED;
    // Item numbers here are separate from those of the query: item 1 sets the two-sided switch,
    // while item 1 of the query reads the pass number.
    if (item != 1) return OUT_OF_TABLE;
    X->twoSided = value->u.i32;
    return 0;
}

// Recomputes the pass description but leaves the texture units, their count and the two-sided
// switch as they were.
RtStatus RiOpenGLProcRenContextReset(RtOpenGLProcRenContext *X) {
    State *s = state();
    if (!X) return REFUSED;
    if (!s) return REFUSED;
    const RtEnum Q = s->colourQuality;
    const RtBitfield d = X->dataFlags;
    const RtOpenGLMaterial *m = X->material;
    X->pass = 0;
    // 2. How lighting is done.
    const bool lights = sceneHasLights(s);
    RtNat32 mode = 0;
    if (s->lighting && Q != 0 && lights) {
        mode = s->lightingAccuracy;
        // Accuracy 1 stays only when there are lights of both sorts. With three bound and none
        // unbound it falls to 0; with none bound it becomes 2.
        if (mode == 1) {
            if (s->lightsBound == 0) mode = 2;
            else if (s->lightsUnbound == 0) mode = 0;
        }
    }
    // 3. and 4. What the pass sends.
    RtBitfield f = (s->lighting || (Q != 0 && Q != 1 && Q != 4)) ? 0x01u : 0u;
    // The three choices exclude each other in this order: data flags 0x18 together give 0x40
    // alone.
    if (d & 0x08) f |= 0x40;
    else if (d & 0x10) f |= 0x80;
    else if ((d & 0x02) && Q != 0 && m && (m->flags & 0x20)) f |= 0x02;
    if (Q != 0) {
        // Material flags 0x08 and 0x10 are the ones on which RiOpenGLProcRenEvalColour runs the
        // colour and transparency shaders. Draw modes 2 and 4 are the line modes of the image
        // begin.
        if (m && (m->flags & 0x18) && (Q == 3 || Q == 5) && s->drawMode != 2 && s->drawMode != 4) f |= 0x04;
        if (s->perVertexTexture) f |= 0x10;
        else if ((d & 0x04) && m && (m->flags & 0x05)) f |= 0x08;
    }
    // 5.
    if (mode == 1 && (d & 0x06)) mode = 2;
    // Any mode left non-zero sets 0x20. With accuracy 1, two lights bound, one unbound and data
    // flag 0x04, the mode starts at 1, becomes 2 just above, and the flag is set.
    if (mode != 0) f |= 0x20;
    X->lightingMode = mode;
    X->passFlags = f;
    // A transform left from an earlier pass would be applied by the texture evaluators, so one
    // that is wanted must be set after the reset.
    X->textureTransform = nullptr;
    // 7. The colour to draw with.
    const auto *current = static_cast<const RtOpenGLMaterial *>(s->currentMaterial);
    // This looks at the current material of the state, not at the context's own material used for
    // the flags above. At qualities 1 and 4 a textured material still draws in its flat colour.
    const bool covered = textureColours(s, current) && Q != 1 && Q != 4;
    if (Q != 0 && current && !covered) {
        for (int k = 0; k < 3; ++k) X->colour[k] = current->flatColour[k];
        X->colour[3] = current->diffuse[3];
    } else {
        for (double &c : X->colour) c = 1;
    }
    return 0;
}

// Evaluates the first unit alone. The entry starts at zero, so without a context, units or a
// texture space the caller gets zeros and status 0.
RtStatus RiOpenGLProcRenEvalTexCoords(RtOpenGLProcRenContext *X, const double P[3], const double N[3], double out[4],
                                      RtNat32 *kind) {
    State *s = state();
    RtOpenGLTexCoordEntry e{};
    if (X && s && X->units && X->unitCapacity > 0) {
        // The evaluation changes the shader globals, so the caller's values are pushed first. Any
        // new way out of this block must still reach the pop.
        RiShaderPushEnvironment();
        RiShaderGlobalsReset();
        RiShadeContextClear(s->shadeContext);
        const RtNat32 count = X->unitCount;
        // The count is held at 1 so that code reading it from the context during the call sees one
        // unit. It has to go back afterwards, because the functions below loop on it.
        X->unitCount = 1;
        if (X->units[0].textureSpace)
            RiOpenGLTextureUnitEvaluate(&X->units[0], X->textureTransform, P, N, X->twoSided, &e);
        X->unitCount = count;
        RiShaderPopEnvironment();
    }
    if (out) {
        out[0] = e.s, out[1] = e.t, out[2] = e.further[0], out[3] = e.further[1];
    }
    if (kind) *kind = e.kind;
    return 0;
}

// The caller provides four doubles and one kind per unit, so two units need eight doubles. The
// count is written only when each evaluation succeeded, though values and kinds may have been
// filled before that.
RtStatus RiOpenGLEvaluateTexCoords(RtOpenGLProcRenContext *X, const double P[3], const double N[3], RtNat32 *count,
                                   double *values, RtNat32 *kinds) {
    State *s = state();
    if (!count || !values || !kinds) return REFUSED;
    if (!X || !s) return REFUSED;
    RtStatus st = 0;
    RiShaderPushEnvironment();
    RiShaderGlobalsReset();
    RiShadeContextClear(s->shadeContext);
    // The capacity stays 0 after a failed creation, which keeps half-made units out of the loop.
    const RtNat32 n = X->units ? std::min(X->unitCount, X->unitCapacity) : 0;
    for (RtNat32 i = 0; i < n; ++i) {
        RtOpenGLTexCoordEntry e{};
        if (X->units[i].textureSpace)
            st |= RiOpenGLTextureUnitEvaluate(&X->units[i], X->textureTransform, P, N, X->twoSided, &e);
        values[4 * i] = e.s, values[4 * i + 1] = e.t, values[4 * i + 2] = 0, values[4 * i + 3] = 0;
        kinds[i] = e.kind;
    }
    RiShaderPopEnvironment();
    if (st == 0) *count = X->unitCount;
    return st;
}

RtStatus RiOpenGLSetTexCoords(RtOpenGLProcRenContext *X, RtNat32 mode, const double *values, const RtNat32 *flags) {
    State *s = state();
    if (!values || !flags) return REFUSED;
    if (mode == 1) {
        if (flags[0]) glTexCoord2dv(values);
        return 0;
    }
    if (!X || !s || !s->current) return 0;
    auto multi = reinterpret_cast<MultiTexCoord2dv>(s->current->multitextureProcs[5]);
    if (!multi) return 0;
    // The stride of four matches the layout of RiOpenGLEvaluateTexCoords, though only two doubles
    // are sent: unit 2 reads values 8 and 9. A zero flag skips its unit.
    for (RtNat32 i = 0; i < X->unitCount && i < UNITS; ++i)
        if (flags[i]) multi(GL_TEXTURE0 + i, values + 4 * i);
    return 0;
}

// Starts from opaque white, replaces it with the material's flat colour, then lets the shaders
// overwrite what their flags select. The context argument is ignored, as the material comes from
// the state.
RtStatus RiOpenGLProcRenEvalColour(void *, const double P[3], const double *normal, double colour[3],
                                   double *opacity) {
    State *s = state();
    static const double Z[3] = {0, 0, 1};
    const double *N = normal ? normal : Z;
    const auto *m = s ? static_cast<const RtOpenGLMaterial *>(s->currentMaterial) : nullptr;
    double c[3] = {1, 1, 1}, o = 1;
    if (m) {
        for (int k = 0; k < 3; ++k) c[k] = m->flatColour[k];
        o = m->flatColour[3];
    }
    if (s && m) {
        RiShaderPushEnvironment();
        RiShaderGlobalsReset();
        RiShadeContextClear(s->shadeContext);
        // The point must be set after the clear and before the evaluations that depend on it.
        RiOpenGLShadeContextSetPoint(P, N, nullptr, 1);
        if (m->flags & 0x08) RiShaderEvaluateColour(s->shadeContext, m->kernelMaterial, c);
        if (m->flags & 0x10) {
            // The call fills a transparency colour as well, but only the opacity is kept.
            double t[3] = {0, 0, 0};
            RiShaderEvaluateTransparency(s->shadeContext, m->kernelMaterial, t, &o);
        }
        RiShaderPopEnvironment();
    }
    if (colour) std::memcpy(colour, c, sizeof c);
    if (opacity) *opacity = o;
    return 0;
}

RtStatus RiOpenGLProcRenEvalLightingElements(RtOpenGLProcRenContext *X, const double P[3], const double N[3],
                                             double E1[3], double E2[3], double E3[3]) {
    // Mode 2 passes 2; modes 0 and 1, and a missing context, pass 1.
    const RtNat32 k = X && X->lightingMode == 2 ? 2 : 1;
    return RiOpenGLLightingEvaluate(P, N, k, X ? X->twoSided : 0, E1, E2, E3);
}

RtStatus RiOpenGLProcRenEvalLighting(RtOpenGLProcRenContext *X, const double P[3], const double N[3],
                                     const double K[3], double out[3]) {
    double E1[3], E2[3], E3[3];
    RiOpenGLProcRenEvalLightingElements(X, P, N, E1, E2, E3);
    // The first two elements are scaled by K and the third is added as it is. With 0.2, 0.5 and
    // 0.1 and K 0.5 the result is 0.45. Nothing is clamped, so sums may exceed 1.
    for (int k = 0; k < 3; ++k) out[k] = (E2[k] + E1[k]) * K[k] + E3[k];
    return 0;
}

RtStatus RiOpenGLProcRenContextCreate(RtOpenGLProcRenContext **slot) {
    State *s = state();
    auto *X = static_cast<RtOpenGLProcRenContext *>(RiAllocate(sizeof(RtOpenGLProcRenContext)));
    RtStatus st = 0;
    if (X) {
        std::memset(X, 0, sizeof *X);
        for (double &c : X->colour) c = 1;
        X->units = static_cast<RtOpenGLTextureUnit *>(RiAllocate(UNITS * sizeof(RtOpenGLTextureUnit)));
        if (X->units) {
            // The destroy function looks at all four units even after a failure halfway, so the
            // shaders not yet made must read as null.
            std::memset(X->units, 0, UNITS * sizeof(RtOpenGLTextureUnit));
            for (RtNat32 i = 0; i < UNITS && st == 0; ++i) {
                RtOpenGLTextureUnit &u = X->units[i];
                u.autoAxis = RiShaderCreate(RI_SHADER_CLASS_TEXTURE_SPACE, "auto axis");
                if (!u.autoAxis) st = NO_MEMORY;
                u.sScale = u.tScale = 1.0;
                u.mode = 1;
            }
            // Set last, since a non-zero capacity tells the texture evaluators that each unit is
            // complete.
            if (st == 0) X->unitCapacity = UNITS;
        } else {
            st = NO_MEMORY;
        }
    } else {
        st = NO_MEMORY;
    }
    if (slot) *slot = X;
    if (s) s->procContext = X;
    return st;
}

RtStatus RiOpenGLProcRenContextDestroy(RtOpenGLProcRenContext *X) {
    if (!X) return 0;
    if (X->units) {
        // A failed creation leaves the capacity 0 but may have made some of
        // the private shaders: every one made goes.
        for (RtNat32 i = 0; i < UNITS; ++i)
            if (X->units[i].autoAxis) RiShaderDestroy(X->units[i].autoAxis);
        RiDeallocate(X->units);
    }
    RiDeallocate(X);
    return 0;
}

RtStatus RiOpenGLProcRenContextInit(void) {
    State *s = state();
    // An existing context is kept, so a repeated call does no harm and leaks nothing.
    if (!s || s->procContext) return 0;
    return RiOpenGLProcRenContextCreate(&s->procContext);
}

RtStatus RiOpenGLProcRenContextRelease(void) {
    State *s = state();
    if (!s) return 0;
    const RtStatus st = RiOpenGLProcRenContextDestroy(s->procContext);
    // Clearing the pointer keeps RiOpenGLProcRenContextCurrent from returning freed memory and
    // lets a later init make a new context.
    s->procContext = nullptr;
    return st;
}

} // extern "C"
