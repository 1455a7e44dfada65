// road.cpp - the frame of one OpenGL render: initialise, the render road
// (shadow maps, image begin, view, background, lights, tone, the scene
// passes over the primitive list, image end), terminate, the default image
// begin and end that bind the GL context through the OpenGL device and fix
// the GL state of a frame, the loading of a view into GL, polygon offset and
// draw buffer switches, and the invalidation entry points.
#include <GL/gl.h>
#include <GL/glu.h>

#include <cmath>
#include <string_view>

#include "quarn/rigeom.h"
#include "quarn/rilight.h"
#include "quarn/rishaddb.h"
#include "quarn/rishader.h"
#include "quarn/risysref.h"
#include "quarn/risystem.h"
#include "quarn/ritone.h"
#include "quarn/riview.h"
#include "riopengl/glhooks.h"
#include "riopengl/glstate.h"
#include "riopengl/gldraw.h"

using namespace glren;

namespace {

// Runs a frame from the shadow maps to the buffer swap and gives back what it borrows from the
// rest of the program. RiOpenGLInitialise must come before RiOpenGLRender, which opens the image,
// loads view, background, lights and tone in that order, and then draws the primitive list once
// per pass. Image begin, image end and list drawing go through pointers in the state. The default
// begin saves the faceter and geometry operator controls and pushes the shader environment; the
// default end, or a failed begin, undoes this. Status values are bits gathered with OR, so one
// result can carry several failures.
constexpr RtControlId FACET_REFINEMENT = 0xD0001u;
constexpr RtControlId FACET_FLAG = 0xD0002u;
constexpr RtControlId GEOMETRY_OPERATOR_FLAGS = 0x16000Eu;
constexpr RtControlId DEVICE_OFFSCREEN = 0x740005u;
constexpr RtControlId DRIVER_INTERRUPT_CHECK = 0x1A001Au;

// The faceter is reached through a table of untyped pointers, so these types must match its
// entries: 0 creates, 1 destroys and 4 sets a criterion.
typedef RtFacetRefinement *(*RefinementCreate)(void);
typedef RtStatus (*RefinementDestroy)(RtFacetRefinement *);
typedef RtStatus (*RefinementSetCriterion)(RtFacetRefinement *, RtInt32, const RtData *);

// The table entries are called unchecked, so the caller must first test that the faceter is
// present. The result belongs to the module state until RiOpenGLTerminate destroys it.
RtFacetRefinement *makeRefinement(State *s, const double values[4]) {
    auto create = reinterpret_cast<RefinementCreate>(s->faceter[0]);
    auto set = reinterpret_cast<RefinementSetCriterion>(s->faceter[4]);
    RtFacetRefinement *r = create();
    if (!r) return nullptr;
    // Values pair with criteria by position: the fine set 0.15, 8, 0, 15 gives criterion 3 the
    // value 0.15, criterion 6 the value 8, criterion 0 the value 0 and criterion 4 the value 15.
    static const RtInt32 CRITERIA[4] = {3, 6, 0, 4};
    for (int i = 0; i < 4; ++i) {
        RtData d{};
        d.type = RI_TYPE_DOUBLE;
        d.u.d = values[i];
        set(r, CRITERIA[i], &d);
    }
    return r;
}

// Puts back the faceter's and the geometry operators' controls saved by the
// image begin.
void restoreFrameControls(State *s) {
    writeWord(GEOMETRY_OPERATOR_FLAGS, RI_TYPE_BITFIELD, s->savedGeometryFlags);
    // Set only when the image begin replaced the faceter's controls. Without this test, a frame
    // that chose no refinement would write back values saved by an earlier one.
    if (s->refinementInUse) {
        writePointer(FACET_REFINEMENT, s->savedRefinement);
        writeWord(FACET_FLAG, RI_TYPE_BOOLEAN, s->savedFacetFlag);
        s->refinementInUse = nullptr;
    }
}

// These are GL's own initial material values, loaded so that a frame does not inherit the last
// material of the one before.
void setMaterialDefaults() {
    const GLfloat ambient[4] = {0.2f, 0.2f, 0.2f, 1}, diffuse[4] = {0.8f, 0.8f, 0.8f, 1};
    const GLfloat black[4] = {0, 0, 0, 1};
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, ambient);
    glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, diffuse);
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, black);
    glMaterialfv(GL_FRONT_AND_BACK, GL_EMISSION, black);
    RiOpenGLSetShininess(0);
}

} // namespace

// The whole string must match, including case: a longer name that merely begins with a listed one
// does not count. A null name, which glGetString gives on failure, counts as not old.
bool glren::isOldHardware(const char *renderer) {
    static const char *const NAMES[] = {"PERMEDIA2", "GLINT R3", "PERMEDIA3"};
    if (!renderer) return false;
    for (const char *n : NAMES)
        if (std::string_view(renderer) == n) return true;
    return false;
}

extern "C" {

RtStatus RiOpenGLInitialise(void) {
    State *s = state();
    if (!s || s->initialised) return REFUSED;
    if (s->faceterPresent) {
        static const double COARSE[4] = {0.0, 20.0, 0.0, 30.0};
        static const double FINE[4] = {0.15, 8.0, 0.0, 15.0};
        // A refinement that could not be made stays null without failing the call; the image begin
        // then leaves the faceter's controls alone.
        s->coarse = makeRefinement(s, COARSE);
        s->fine = makeRefinement(s, FINE);
    }
    writeWord(DEVICE_OFFSCREEN, RI_TYPE_BOOLEAN, RI_FALSE);
    s->initialised = 1;
    return 0;
}

RtStatus RiOpenGLTerminate(void) {
    State *s = state();
    if (!s) return REFUSED;
    RtStatus r = 0;
    // GL objects owned by the records go with their share groups: every
    // cache that holds GL names is emptied, and the context records are
    // dropped, before the device deletes the groups, so that no later frame
    // uses a name of a deleted group.
    r |= RiOpenGLCacheClear(s->backgroundCache);
    r |= RiOpenGLCacheClear(s->lightCache);
    r |= RiOpenGLCacheClear(s->materialCache);
    r |= RiOpenGLEnvironmentTextureRelease(&s->environment);
    r |= shadowTechniqueRelease(&s->shadow);
    if (s->contexts)
        for (RtNat32 i = 0; i < s->contextCount; ++i)
            if (s->contexts[i]) {
                r |= RiOpenGLContextDestroy(s->contexts[i]);
                s->contexts[i] = nullptr;
            }
    s->current = nullptr;
    r |= RiOpenGLDeviceTerminate();
    if (s->faceterPresent) {
        auto destroy = reinterpret_cast<RefinementDestroy>(s->faceter[1]);
        if (s->coarse) r |= destroy(s->coarse);
        if (s->fine) r |= destroy(s->fine);
    }
    s->coarse = s->fine = nullptr;
    // Tested last, so that caches and contexts are released even when the module was not
    // initialised, and only the status tells of it.
    if (!s->initialised) r |= REFUSED;
    s->initialised = 0;
    return r;
}

RtStatus RiOpenGLImageBegin(void) {
    State *s = state();
    return (s && s->imageBegin) ? s->imageBegin() : REFUSED;
}

RtStatus RiOpenGLImageEnd(void) {
    State *s = state();
    return (s && s->imageEnd) ? s->imageEnd() : REFUSED;
}

// Unlike image begin and end, a missing handler is no error here: nothing is drawn and the status
// is 0.
RtStatus RiOpenGLPrimitiveListRender(RtGenericReference *list) {
    State *s = state();
    return (s && s->listRender) ? s->listRender(list) : 0;
}

RtStatus RiOpenGLRender(void) {
    State *s = state();
    if (!s || !s->initialised) return REFUSED;
    RtStatus S = 0;
    if (s->shadows == 2) {
        const RtStatus shadow = RiOpenGLLightListShadowMapCreate(RiLightListGet(), RiPrimitiveListGet());
        // Only a status with bit 0x2 is kept. It makes the first test after the view is set leave
        // the block, so the scene is skipped but the image is still ended.
        if (shadow & 0x2u) S = shadow;
    }
    const RtStatus begin = RiOpenGLImageBegin();
    S |= begin;
    // The default begin undoes its own work when it fails, so the image end must not run here.
    if (begin != 0) return S;
    // The block runs once; a break in it leads to the image end, which has to follow every
    // successful begin.
    do {
        S |= RiOpenGLViewSet(nullptr);
        if (S != 0) break;
        S |= RiOpenGLBackgroundSet(RiBackgroundGet());
        if (S != 0 && S != TOLERATED) break;
        // Assigned, not combined: the one status tolerated from the background is dropped here, or
        // the next test would stop the frame because of it.
        S = RiOpenGLLightListSet(RiLightListGet());
        if (S != 0) break;
        S |= RiOpenGLToneListSet(RiToneListGet());
        if (S != 0) break;
        const RtNat32 n = RiOpenGLSceneGetNumPasses();
        RtGenericReference *prims = RiPrimitiveListGet();
        for (RtNat32 i = 0; i < n; ++i) {
            // A failing pass does not stop the loop, so each pass that is begun is also ended and
            // the statuses add up.
            S |= RiOpenGLSceneBeginPass(i);
            S |= RiOpenGLPrimitiveListRender(prims);
            S |= RiOpenGLSceneEndPass(i);
        }
    } while (false);
    S |= RiOpenGLImageEnd();
    return S;
}

RtStatus RiOpenGLDefaultImageBegin(void) {
    State *s = state();
    // A second begin inside an open image would overwrite the saved controls with the frame's own,
    // and the originals would be lost.
    if (!s || s->imageOpen) return REFUSED;
    RtStatus S = RiShaderPushEnvironment() | RiShaderGlobalsReset();
    s->imageOpen = 1;
    // 3. The faceting refinement of the frame.
    s->refinementInUse = nullptr;
    if (s->faceterPresent) {
        // Only settings 1 and 2 choose a refinement; with another setting, or one that was not
        // made, the faceter keeps the caller's controls.
        RtFacetRefinement *chosen = s->faceting == 1 ? s->coarse : s->faceting == 2 ? s->fine : nullptr;
        if (chosen) {
            void *saved = nullptr;
            RtNat32 flag = 0;
            readPointer(FACET_REFINEMENT, &saved);
            readWord(FACET_FLAG, &flag);
            s->savedRefinement = saved;
            s->savedFacetFlag = flag;
            writePointer(FACET_REFINEMENT, chosen);
            writeWord(FACET_FLAG, RI_TYPE_BOOLEAN, RI_FALSE);
            s->refinementInUse = chosen;
        }
    }
    // 4. The geometry operators' flags.
    RtNat32 flags = 0;
    readWord(GEOMETRY_OPERATOR_FLAGS, &flags);
    s->savedGeometryFlags = flags;
    // Only bit 0x08 is cleared for the frame: flags 0x0B become 0x03. The restore writes the whole
    // saved word back.
    writeWord(GEOMETRY_OPERATOR_FLAGS, RI_TYPE_BITFIELD, flags & ~0x08u);
    // 5. The device binds a context.
    S |= RiOpenGLDeviceImageBegin();
    if (S == 0) {
        // 6. to 8. Share group and its context record.
        RtInt32 g = RiOpenGLDeviceGroupId();
        // A negative id means that the device has no group to name, and the fallback takes its
        // place.
        s->currentGroup = g < 0 ? s->fallbackGroup : g;
        // Done here because glGetString needs a current context, which exists only once the device
        // has begun its image. The answer is kept, so later frames do not ask again.
        if (!s->rendererExamined) {
            glGetString(GL_VENDOR);
            glGetString(GL_VERSION);
            s->oldHardware = isOldHardware(reinterpret_cast<const char *>(glGetString(GL_RENDERER)));
            s->rendererExamined = 1;
        }
        S |= RiOpenGLContextSelect();
        // Reached only when the device has begun and the context record failed; a device that
        // failed to begin is not ended.
        if (S != 0) RiOpenGLDeviceImageEnd();
    }
    if (S != 0) {
        restoreFrameControls(s);
        RiShaderPopEnvironment();
        s->imageOpen = 0;
        return S;
    }
    RtOpenGLContext *c = s->current;
    // 9. and 10.
    s->cache.dirty = ~0u;
    s->programsActive = s->programmableShading && c->cg;
    s->interruptCheck = RiCallBackGet(DRIVER_INTERRUPT_CHECK);
    if (s->interruptFlags) *s->interruptFlags = 0;
    // 11. to 14. Fixed GL state of a frame.
    if (s->textureQuality == 1 || s->textureQuality == 3) glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_FASTEST);
    else if (s->textureQuality == 2 || s->textureQuality == 4 || s->textureQuality == 5)
        glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
    glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, 1);
    glEnable(GL_CULL_FACE);
    RiOpenGLSetDepthTest(1);
    // Draw modes 2 and 4 show outlines. The other branch has to set filling explicitly, because
    // the polygon mode stays in the GL context from frame to frame.
    if (s->drawMode == 2 || s->drawMode == 4) {
        glDisable(GL_LINE_SMOOTH);
        glLineWidth(1.0f);
        glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
    } else {
        glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    }
    // Only draw mode 1 blends colours across a face; the others take one colour per polygon.
    glShadeModel(s->drawMode == 1 ? GL_SMOOTH : GL_FLAT);
    glDisable(GL_NORMALIZE);
    s->normalizeCount = 0;
    glFrontFace(GL_CCW);
    // 15. Frame bookkeeping.
    s->mirrored[0] = s->mirrored[1] = 0;
    s->defaultLightPending = 1;
    s->ambient[0] = s->ambient[1] = s->ambient[2] = 0;
    s->lightsBound = 0;
    s->lightCount = s->lightsUnbound = s->ambientLights = 0;
    s->effectiveLightingAccuracy = s->colourQuality == 0 ? 0 : s->lightingAccuracy;
    s->passLighting = s->passAmbientOff = s->passFinal = s->passDepthOnly = 0;
    s->passState = 0;
    // Kept because the frame may install another tone list; the image end puts this one back.
    s->savedToneList = RiToneListGet();
    // 16. Shadow technique, texturing and material defaults.
    S |= shadowTechniqueSelect(&s->shadow);
    // The texture binding below acts on the active unit, so unit 0 is selected first.
    if (c->multitexture && c->multitextureProcs[0])
        reinterpret_cast<void (*)(GLenum)>(c->multitextureProcs[0])(GL_TEXTURE0_ARB);
    glBindTexture(GL_TEXTURE_2D, 0);
    RiOpenGLSetTexture2D(0);
    RiOpenGLSetColourMaterial(0);
    setMaterialDefaults();
    // By now the context is bound, so this failure must also end the device image and drop the
    // current record before the saved controls go back.
    if (S != 0) {
        RiOpenGLDeviceImageEnd();
        s->current = nullptr;
        restoreFrameControls(s);
        RiShaderPopEnvironment();
        s->imageOpen = 0;
    }
    return S;
}

RtStatus RiOpenGLDefaultImageEnd(void) {
    State *s = state();
    if (!s || !s->imageOpen) return REFUSED;
    RtStatus S = 0;
    // The blended primitives deferred by primitive drawing, and the
    // instance transforms it still holds.
    S |= RiOpenGLTransparencyListDraw();
    RiOpenGLSetBlend(0);
    RiOpenGLSetPolygonStipple(0);
    RiOpenGLSetAlphaTest(0);
    glBindTexture(GL_TEXTURE_2D, 0);
    // This follows the drawing of the deferred primitives, which therefore still see the frame's
    // faceting controls.
    restoreFrameControls(s);
    if (!s->noPresent) {
        // Annotations run after the scene and before the swap, so what they draw belongs to the
        // same picture.
        for (Annotation *a = s->annotations; a; a = a->next) a->function(a->data);
        glFlush();
        // Tested again because an annotation function can change the switch while it runs.
        if (!s->noPresent) S |= RiOpenGLDeviceSwap();
    } else {
        glFlush();
    }
    const GLenum error = glGetError();
    if (error != GL_NO_ERROR) {
        RiDiagnosticBegin(0x20000000u, 939, MODULE);
        RiDiagnosticString(reinterpret_cast<const char *>(gluErrorString(error)));
        RiDiagnosticEnd();
        S |= 0x20000000u;
        // GL can hold several error flags at once. The first is reported and the rest are drained,
        // so that the next frame does not report them as its own.
        while (glGetError() != GL_NO_ERROR) {
        }
    }
    s->currentMaterial = nullptr;
    S |= RiOpenGLDeviceImageEnd();
    s->current = nullptr;
    RiToneListSet(s->savedToneList);
    RiShaderPopEnvironment();
    s->imageOpen = 0;
    return S;
}

RtStatus RiOpenGLViewSet(RtView view) {
    State *s = state();
    if (!s) return REFUSED;
    if (!view) view = RiViewGet();
    // Stored before the null test, so after a refused call RiOpenGLViewGet returns null and not
    // the earlier view.
    s->view = view;
    if (!view) return REFUSED;
    RiViewEvaluate(view);
    RtEnum projection = 0;
    double l = 0, r = 0, b = 0, t = 0, n = 0, f = 0;
    RiViewGetOpenGLViewingVolume(view, &projection, &l, &r, &b, &t, &n, &f);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // Kind 2 is perspective; any other value is treated as parallel.
    if (projection == 2) glFrustum(l, r, b, t, n, f);
    else glOrtho(l, r, b, t, n, f);
    // Both matrices are fetched but only the model matrix is loaded, as the projection has already
    // been built from the viewing volume.
    RtMatrix model, proj;
    RiViewGetOpenGLMatrices(view, model, proj);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glMultMatrixd(&model[0][0]);

    RtStatus result = 0;
    RtData d{};
    s->viewSize[0] = s->viewSize[1] = 0;
    // Without a size parameter the view counts as 0 by 0, which passes the limit test below and
    // sets an empty viewport.
    if (RiViewGetParameter(view, 12, &d) == 0 && d.u.ptr) {
        const RtNat32 *size = static_cast<const RtNat32 *>(d.u.ptr);
        s->viewSize[0] = size[0];
        s->viewSize[1] = size[1];
    }
    GLint largest[2] = {0, 0};
    if (s->current) {
        largest[0] = s->current->maxViewport[0];
        largest[1] = s->current->maxViewport[1];
    } else {
        glGetIntegerv(GL_MAX_VIEWPORT_DIMS, largest);
    }
    // One side over the limit is enough: with 4096 by 4096 allowed, 5000 by 100 is refused. The GL
    // viewport then stays as it was, while eye and projection are still recorded.
    if (s->viewSize[0] > (RtNat32)largest[0] || s->viewSize[1] > (RtNat32)largest[1]) {
        result = REFUSED;
    } else {
        const GLint x = s->viewportOrigin[0], y = s->viewportOrigin[1];
        glViewport(x, y, (GLsizei)s->viewSize[0], (GLsizei)s->viewSize[1]);
        // A viewport does not limit glClear, so an image placed away from the origin needs the
        // scissor to protect the pixels around it.
        if (x != 0 || y != 0) {
            glScissor(x, y, (GLsizei)s->viewSize[0], (GLsizei)s->viewSize[1]);
            glEnable(GL_SCISSOR_TEST);
        } else {
            glDisable(GL_SCISSOR_TEST);
        }
    }
    RtData eye{}, target{};
    if (RiViewGetParameter(view, 4, &eye) == 0 && eye.u.ptr && RiViewGetParameter(view, 17, &target) == 0 &&
        target.u.ptr) {
        const double *e = static_cast<const double *>(eye.u.ptr), *g = static_cast<const double *>(target.u.ptr);
        double dir[3] = {g[0] - e[0], g[1] - e[1], g[2] - e[2]};
        const double len = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
        for (int i = 0; i < 3; ++i) {
            s->eye[i] = e[i];
            // An eye at (0,0,5) and a target at (0,0,1) give (0,0,-4), length 4, and so (0,0,-1).
            // When both coincide the earlier direction stays, which avoids a division by zero.
            if (len > 0) s->viewDirection[i] = dir[i] / len;
        }
        s->eye[3] = 1;
    }
    s->projection = projection;
    return result;
}

RtView RiOpenGLViewGet(void) {
    State *s = state();
    return s ? s->view : nullptr;
}

RtStatus RiOpenGLShaderInvalidate(RtShader *shader, RtBitfield bits) {
    if (!shader) return REFUSED;
    RtShaderClass cls = 0;
    const char *name = nullptr;
    RtNat32 count = 0;
    const char *const *names = nullptr;
    if (RiShaderEnquire(shader, &cls, &name, &count, &names) != 0) return REFUSED;
    // The shader's class decides which cache is told; a shader that is neither background nor
    // light is refused.
    if (cls == 0x50007u) return RiOpenGLBackgroundInvalidate(shader, bits);
    if (cls == 0x50008u) return RiOpenGLLightInvalidate(shader, bits);
    return REFUSED;
}

// The kind is the only clue to the real type of the object, so a wrong one leads to a wrong cast.
// The environment case has no use for the bits.
RtStatus RiOpenGLInvalidateObject(void *object, RtNat32 kind, RtBitfield bits) {
    switch (kind) {
    case 1: return RiOpenGLEnvironmentTextureInvalidate(static_cast<RtEnvironment *>(object));
    case 2: return RiOpenGLBackgroundInvalidate(static_cast<RtShader *>(object), bits);
    case 3: return RiOpenGLLightInvalidate(static_cast<RtShader *>(object), bits);
    default: return 0x20000100u;
    }
}

RtStatus RiOpenGLPolygonOffsetEnable(RtNat32 mode, RtNat32 direction) {
    State *s = state();
    if (s) {
        s->polygonOffsetMode = mode;
        s->polygonOffsetDirection = direction;
    }
    static const GLenum CAPS[4] = {0, GL_POLYGON_OFFSET_POINT, GL_POLYGON_OFFSET_LINE, GL_POLYGON_OFFSET_FILL};
    if (mode < 1 || mode > 3) return TOLERATED;
    glEnable(CAPS[mode]);
    // With the usual depth test, negative values bring the primitive nearer to the viewer and
    // positive ones push it back, which separates lines from the faces they lie on.
    if (direction == 0) glPolygonOffset(-1, -1);
    else if (direction == 1) glPolygonOffset(1, 1);
    else return TOLERATED;
    return 0;
}

RtStatus RiOpenGLPolygonOffsetDisable(RtNat32 mode) {
    State *s = state();
    if (s) s->polygonOffsetMode = s->polygonOffsetDirection = 0;
    static const GLenum CAPS[4] = {0, GL_POLYGON_OFFSET_POINT, GL_POLYGON_OFFSET_LINE, GL_POLYGON_OFFSET_FILL};
    // The mode indexes the table, whose entry 0 is only a filler, so values outside 1 to 3 must be
    // turned away first.
    if (mode < 1 || mode > 3) return TOLERATED;
    glDisable(CAPS[mode]);
    return 0;
}

RtStatus RiOpenGLSetDrawBuffer(RtNat32 buffer) {
    State *s = state();
    if (buffer > 1) {
        if (s) s->drawBuffer = 2;
        return RI_ERR_BAD_ARG;
    }
    glDrawBuffer(buffer == 0 ? GL_BACK : GL_FRONT);
    if (s) s->drawBuffer = buffer;
    return 0;
}

RtNat32 RiOpenGLGetDrawBuffer(void) {
    State *s = state();
    return s ? s->drawBuffer : 0;
}

RtStatus RiOpenGLPrimitiveInvalidate(RtPrim *primitive, RtBitfield bits) {
    if (!primitive) return 0;
    return RiOpenGLPrimitiveInvalidateTree(primitive, bits);
}

RtStatus RiOpenGLPrimitiveListInvalidate(RtGenericReference *list, RtBitfield bits) {
    if (!list) list = RiPrimitiveListGet();
    if (!list) return 0;
    RtStatus r = 0;
    RtGenericReference *node = list;
    // The list may be a ring or end in null. The test comes after the visit, so a single node that
    // points to itself is handled once; nodes without a datum are passed over.
    do {
        if (node->datum) r |= RiOpenGLPrimitiveInvalidateTree(static_cast<RtPrim *>(node->datum), bits);
        node = node->next;
    } while (node && node != list);
    return r;
}

RtNat32 RiOpenGLTextureExtent(RtNat32 n) {
    RtNat32 p = 1;
    if (n > 1) {
        while (p < n) {
            // Finds the smallest power of two not below n: 300 gives 512, 256 stays 256, and 0 and
            // 1 give 1. Above 2147483648 the doubling wraps to 0, so n itself is taken, which also
            // keeps the loop from running forever.
            const RtNat32 doubled = p * 2;
            if (doubled <= p) {
                p = n;
                break;
            }
            p = doubled;
        }
    }
    return RiOpenGLTextureSizeFit(n, p);
}

} // extern "C"
