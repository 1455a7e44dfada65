// prim.cpp - drawing kernel primitives with OpenGL: the primitive list and
// each primitive's structure (groups, instances with their transforms and
// inherited material and texture space, procedural primitives and surfaces
// expanded into polygons), the per-primitive cache (display list, arrays,
// strips, expansion, material), the passes of each primitive's material
// with the way each pass's geometry is sent, the instance transform stack,
// the transparency list of blended primitives (sorted back to front when
// the transparency quality asks for it) drawn at the image end, and the
// invalidation of cached primitive data.
#include <GL/gl.h>

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "quarn/rigeom.h"
#include "quarn/rigeops.h"
#include "quarn/rimaterial.h"
#include "quarn/rimemman.h"
#include "quarn/rishader.h"
#include "quarn/rishadesetup.h"
#include "quarn/risystem.h"
#include "quarn/ritone.h"
#include "riopengl/gldraw.h"
#include "riopengl/glhooks.h"
#include "riopengl/glstate.h"
#include "riopengl/glmaterial.h"

using namespace glren;

// A blended primitive deferred to the image end.
struct glren::DeferredPrimitive {
    // This pointer, the texture space and the material are borrowed, not copied, so they must stay
    // alive until the transparency list has been drawn.
    RtPrim *prim;
    RtShader *textureSpace;
    RtOpenGLMaterial *material;
    // GL's matrix at the moment of deferral, instance transforms included. Those have been popped
    // again by the time the primitive is drawn.
    double modelView[16];
    // An owned copy of the concatenated instance transforms, or null outside any instance;
    // destroyed after drawing.
    RtTransform *transform;
    // Squared distance from the eye to the centre of the bounds. It is filled only in the sorting
    // modes and stays 0 otherwise.
    double distance;
    // The normalising count at deferral; nonzero means the normals need GL_NORMALIZE when the
    // primitive is drawn later.
    RtInt32 normalize;
    RtInt32 flip;
    DeferredPrimitive *next;
};

namespace {

// Used both as the bit in the kernel's execute word and as a returned status. Since statuses are
// OR-ed together, test it with a mask and not for equality.
constexpr RtNat32 INTERRUPTED = 0x40;
// Most non-identity transforms that may be nested; pushTransform checks it before writing to the
// state's stack.
constexpr RtNat32 STACK = 64;
constexpr RtControlId GEOMETRY_DRAW_FLAGS = 0x20009u;
constexpr RtControlId GEOMETRY_FRONT_FACE = 0x20008u;
constexpr RtControlId FACET_FLAG = 0xD0002u;
constexpr int MESSAGE_TOO_DEEP = 1279;

// GL matrix pushes made by instance transforms, and the most GL takes (the
// view's matrix and the transparency drawing take one level each).
RtNat32 g_glPushes = 0;

RtNat32 glPushLimit() {
    // Read once: every context of this GL has the same matrix stack depth.
    static RtNat32 limit = 0;
    // Zero means "not asked yet". A failed query returns 29 without storing it, so the question is
    // put again next time.
    if (limit == 0) {
        GLint depth = 0;
        glGetIntegerv(GL_MAX_MODELVIEW_STACK_DEPTH, &depth);
        if (depth <= 0) return 29; // the smallest depth GL allows, less the frame's own levels
        // A reported depth of 32 leaves 29 levels for instances. A depth of 3 or less still allows
        // one, which keeps the subtraction from wrapping around.
        limit = depth > 3 ? (RtNat32)depth - 3 : 1;
    }
    return limit;
}

RtNat32 typeOf(RtPrim *p) { return RiPrimitiveGetFlags(p) & RI_PRIM_TYPE_MASK; }

// Asks whether the primitive's own contents have the property, by its offset; a negative offset
// means absent.
bool stores(RtPrim *p, RtPropertyId id) { return RiContentsFindOffset(RiPrimitiveGetContents(p), id) >= 0; }

// The first node of a primitive's "prefs" ring, or null.
RtGeomReference *prefsOf(RtPrim *p) {
    if (!stores(p, RI_PROP_PREFS)) return nullptr;
    RtData d{};
    if (RiPrimitiveGetProperty(p, RI_PROP_PREFS, &d) != 0 || !d.u.ptr) return nullptr;
    // The property value is the address of a field that holds the ring's last node, so the first
    // node is one step further on. A null last node means an empty ring.
    auto *last = *static_cast<RtGeomReference **>(d.u.ptr);
    return last ? last->next : nullptr;
}

// ---- Instance transform stack ----

struct Pushed {
    // Notes what pushTransform really did, so that popTransform undoes exactly that and nothing
    // for a primitive that pushed nothing.
    bool gl = false, stacked = false, scaling = false, mirror = false;
};

// A missing transform counts as identity, so callers needn't test for null first.
bool isIdentity(RtTransform *t) { return !t || (RiTransformGetType(t) & 3u) == 0; }

// Pushes a primitive's own transform (flag 0x200). False when the nesting
// is deeper than the stack or GL's matrix stack can take.
bool pushTransform(State *s, RtPrim *p, Pushed &out) {
    out = Pushed{};
    if (!(RiPrimitiveGetFlags(p) & RI_PRIM_HAS_TRANSFORM)) return true;
    RtTransform *t = RiPrimitiveGetTransform(p);
    // An identity transform still gets a GL push but takes no place on the state's stack, so the
    // two depths can differ and are limited separately.
    const bool stacked = !isIdentity(t);
    // Tested before anything is changed, so a false result leaves nothing to pop and the caller
    // can simply return.
    if (g_glPushes >= glPushLimit() || (stacked && s->stackDepth >= STACK)) {
        RiDiagnosticBegin(0x20000012u, MESSAGE_TOO_DEEP, MODULE);
        RiDiagnosticNat32(STACK);
        RiDiagnosticEnd();
        return false;
    }
    glPushMatrix();
    ++g_glPushes;
    out.gl = true;
    if (!stacked) return true;
    RtMatrix m;
    RiTransformGetMatrix(t, m);
    glMultMatrixd(&m[0][0]);
    // A diagonal element away from 1 is taken as scaling. A rotation triggers this too: turned 90
    // degrees about z, m[0][0] is 0 and differs by 1. That costs some normalising but doesn't
    // spoil the normals.
    for (int k = 0; k < 3; ++k)
        if (std::fabs(m[k][k] - 1.0) > 0.00001) out.scaling = true;
    // Counted so that nested scaled instances enable normalising once, and the outermost one turns
    // it off again.
    if (out.scaling && s->normalizeCount++ == 0) glEnable(GL_NORMALIZE);
    // The stack borrows the primitive's transform, so it must not be destroyed before the matching
    // pop.
    s->pushed[s->stackDepth++] = t;
    out.stacked = true;
    if (RiTransformGetType(t) & RI_XFORM_MIRRORED) {
        out.mirror = true;
        // Flipped rather than set, because two nested mirrors cancel. Element 0 is the winding
        // wanted now; element 1 is the one last given to GL.
        s->mirrored[0] = !s->mirrored[0];
    }
    return true;
}

void popTransform(State *s, const Pushed &p) {
    if (!p.gl) return;
    glPopMatrix();
    --g_glPushes;
    if (p.scaling && --s->normalizeCount == 0) glDisable(GL_NORMALIZE);
    if (!p.stacked) return;
    // The concatenation for this level contains the transform being popped, so it has to go with
    // it. With depth 2 and two valid entries, entry 1 is destroyed and entry 0 stays usable for
    // the next sibling.
    if (s->concatValid >= s->stackDepth && s->concatValid > 0) {
        RiTransformDestroy(s->concat[s->concatValid - 1]);
        s->concat[--s->concatValid] = nullptr;
    }
    --s->stackDepth;
    if (p.mirror) s->mirrored[0] = !s->mirrored[0];
}

// Needed wherever stackDepth is put back to 0. Otherwise entries built for one primitive would be
// taken as valid for the next one at the same depth.
void releaseConcatenations(State *s) {
    while (s->concatValid > 0) {
        RiTransformDestroy(s->concat[s->concatValid - 1]);
        s->concat[--s->concatValid] = nullptr;
    }
}

// ---- Interrupts ----

RtStatus poll(State *s, RtOpenGLPrimProps *E) {
    // The kernel's word is read first as the cheap test; the check function is called only when no
    // interrupt is flagged yet.
    bool stop = s->interruptFlags && (*s->interruptFlags & INTERRUPTED);
    if (!stop && s->interruptCheck && reinterpret_cast<RtInt32 (*)(void)>(s->interruptCheck)() != 0) {
        // Raising the kernel's flag lets later polls stop at the first test.
        if (s->interruptFlags) *s->interruptFlags |= INTERRUPTED;
        stop = true;
    }
    if (!stop) return 0;
    // An interrupted expansion may be incomplete, so it is dropped rather than drawn.
    if (E && E->expansion) {
        RiPrimitiveReferenceContract(E->expansion);
        E->expansion = nullptr;
    }
    return INTERRUPTED;
}

// ---- The cache of a primitive ----

RtOpenGLPrimProps *cacheOf(RtPrim *p, RtStatus *st) {
    RtOpenGLPrimProps *E = RiOpenGLPrimPropsGet(p);
    // Copying a primitive also copies the pointer to its record. The owner test spots that, and
    // the copy then gets a record of its own instead of drawing with the original's lists and
    // arrays.
    if (E && E->owner != p) {
        // A copy holds the record of the primitive it was copied from.
        RiOpenGLPrimPropsRelease(p);
        E = nullptr;
    }
    if (!E) {
        E = RiOpenGLPrimPropsCreate(p);
        if (!E) {
            *st = 6;
            return nullptr;
        }
        RtData d{};
        d.type = RI_TYPE_GENERICPTR;
        // Pointer properties are passed by the address of the variable that holds them, hence &E
        // and not E.
        d.u.ptr = &E;
        if (RiPrimitiveSetProperty(p, RI_PROP_OPENGL_PRIM_PROPS, &d) != 0) {
            // The property wasn't set, so nothing else refers to the record, and it goes straight
            // back to the pool.
            E->references = 0;
            RiFreeListDeallocate(state()->primPool, E);
            *st = 6;
            return nullptr;
        }
    }
    return E;
}

// Bit 1 stands for vertex normals, 2 for texture coordinates, 4 for vertex colours and 0x10 for
// the inherited scaling request. A primitive with normals and colours, not scaled, gives 5.
RtBitfield dataFlagsOf(RtPrim *p, RtInt32 scaled) {
    RtBitfield f = 0;
    if (stores(p, RI_VERT_NORMAL)) f |= 0x01;
    if (stores(p, RI_VERT_TEXCOORDS)) f |= 0x02;
    if (stores(p, RI_VERT_COLOUR)) f |= 0x04;
    if (scaled) f |= 0x10;
    return f;
}

void findMaterial(RtPrim *p, RtOpenGLPrimProps *E, RtOpenGLMaterial **M) {
    // When the primitive has no material, or the lookup fails, M isn't touched and the inherited
    // material stays in force.
    if (!stores(p, RI_PROP_MATERIAL)) return;
    RtMaterial *k = RiPrimitiveGetMaterial(p);
    if (RiOpenGLMaterialFind(k, &E->material) == 0 && E->material) *M = E->material;
}

// Gives the reference back before forgetting the pointer, which keeps the material record's count
// right.
void dropMaterial(RtOpenGLPrimProps *E) {
    if (!E->material) return;
    RiOpenGLMaterialRelease(E->material);
    E->material = nullptr;
}

void deleteList(RtOpenGLPrimProps *E) {
    // The list is deleted in the share group that made it. The light snapshot describes what was
    // baked into that list, so it is emptied along with it.
    if (E->displayList) RiOpenGLDisplayListDelete(E->displayList, E->displayListGroup);
    E->displayList = 0;
    E->displayListGroup = -1;
    E->baked.count = 0;
}

// ---- Deferral of blended primitives ----

RtStatus defer(State *s, RtPrim *P, RtShader *S, RtOpenGLMaterial *M) {
    auto *d = static_cast<DeferredPrimitive *>(RiAllocate(sizeof(DeferredPrimitive)));
    if (!d) return REFUSED;
    std::memset(d, 0, sizeof *d);
    d->prim = P;
    d->textureSpace = S;
    d->material = M;
    // Must be read while the primitive's transforms are still pushed, so deferral happens before
    // popTransform.
    glGetDoublev(GL_MODELVIEW_MATRIX, d->modelView);
    // The deepest concatenation belongs to the transform stack and is destroyed by the pop, so the
    // entry needs a copy.
    if (RtTransform *w = RiOpenGLTransformStackDeepest()) d->transform = RiTransformCopy(w);
    d->normalize = s->normalizeCount;
    d->flip = s->mirrored[0];
    // Modes 3 and 5 sort by distance. The other modes skip the bounds work.
    if (s->transparency == 3 || s->transparency == 5) {
        double b[6] = {0, 0, 0, 0, 0, 0};
        // The bounds come as a low and high pair for each axis, in the primitive's own space, so
        // they are taken through the instance transforms before being compared with the eye.
        RiPrimitiveGetBounds(P, b);
        if (d->transform) {
            const RtBounds in = {b[0], b[1], b[2], b[3], b[4], b[5]};
            RtBounds out;
            if (RiTransformBounds(out, in, d->transform) == 0)
                for (int k = 0; k < 6; ++k) b[k] = out[k];
        }
        double dist = 0;
        for (int k = 0; k < 3; ++k) {
            // Half the sum of a pair is the centre on that axis. With x bounds 0 and 2 and the eye
            // at x = 5, c is 1 - 5 = -4 and adds 16. Squares sort in the same order as distances,
            // so no root is needed.
            const double c = 0.5 * (b[2 * k] + b[2 * k + 1]) - s->eye[k];
            dist += c * c;
        }
        d->distance = dist;
        // Keeps the list farthest first: 16 put into 25, 9 gives 25, 16, 9. Among equal distances
        // the newcomer goes in front.
        DeferredPrimitive **at = &s->transparent;
        while (*at && (*at)->distance > dist) at = &(*at)->next;
        d->next = *at;
        *at = d;
    } else {
        // Unsorted entries go to the front, so they are drawn in the reverse of the order in which
        // they were deferred.
        d->next = s->transparent;
        s->transparent = d;
    }
    return 0;
}

// ---- Passes with no material side ----

// A plain material: GL lighting with a white diffuse, for drawing while
// the material builds are absent.
RtOpenGLProcRenContext *plainBeginPass(State *s, RtBitfield *flags) {
    const GLfloat white[4] = {1, 1, 1, 1}, ambient[4] = {1, 1, 1, 1}, black[4] = {0, 0, 0, 1};
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, ambient);
    glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, white);
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, black);
    glMaterialfv(GL_FRONT_AND_BACK, GL_EMISSION, black);
    glColor4fv(white);
    // Without a procedural context there is nothing to describe the pass to the drawing functions;
    // the null makes the caller skip it.
    RtOpenGLProcRenContext *X = s->procContext;
    if (!X) return nullptr;
    // The word is used both ways: it goes in as the data the geometry offers and comes out as the
    // flags the pass wants.
    X->dataFlags = *flags;
    X->material = nullptr;
    X->unitCount = 0;
    s->currentMaterial = nullptr;
    RiOpenGLProcRenContextReset(X);
    *flags = X->passFlags;
    return X;
}

} // namespace

extern "C" {

// ---- Transform stack ----

RtStatus RiOpenGLTransformStackFlatten(void) {
    State *s = state();
    if (!s) return REFUSED;
    if (s->stackDepth > STACK) return REFUSED;
    // Starts at the first level not yet built, so siblings under the same parents reuse the
    // earlier products. With depth 3 and two valid entries, only entry 2 is made, from its own
    // transform and entry 1.
    for (RtNat32 k = s->concatValid; k < s->stackDepth; ++k) {
        RtTransform *c = RiTransformCopy(s->pushed[k]);
        // A failed copy ends the work with concatValid below the depth, which
        // RiOpenGLTransformStackDeepest reports as null.
        if (!c) break;
        if (k > 0) RiTransformConcatenate(c, s->concat[k - 1]);
        s->concat[k] = c;
        s->concatValid = k + 1;
    }
    return 0;
}

RtNat32 RiOpenGLTransformStackDepth(void) { return state() ? state()->stackDepth : 0; }

RtTransform *RiOpenGLTransformStackDeepest(void) {
    State *s = state();
    if (!s || s->stackDepth == 0) return nullptr;
    RiOpenGLTransformStackFlatten();
    // The pointer is borrowed from the stack and lasts until the next pop or reset, so a caller
    // that keeps it must copy it.
    return s->concatValid >= s->stackDepth ? s->concat[s->stackDepth - 1] : nullptr;
}

RtPrim *RiOpenGLCurrentPrimitive(RtOpenGLPrimProps **props) {
    State *s = state();
    // Set only while RiOpenGLPrimitiveDrawPasses runs, which clears both fields at its end;
    // outside it the answer is null.
    if (props) *props = s ? s->drawingProps : nullptr;
    return s ? s->drawingPrim : nullptr;
}

// ---- Shading point ----

RtStatus RiOpenGLShadeContextSetPoint(const double P[3], const double *N, RtTransform *X, RtInt32 keep) {
    State *s = state();
    if (!s || !s->shadeContext) return 0;
    RtShadeContext *c = s->shadeContext;
    double p[3] = {P[0], P[1], P[2]}, n[3];
    // Both the local and the world point start as the given one; the branches below replace
    // whichever needs a transform.
    RiShadeContextSetP(c, p);
    RiShadeContextSetPw(c, p);
    if (N) {
        n[0] = N[0], n[1] = N[1], n[2] = N[2];
        RiShadeContextSetN(c, n);
        RiShadeContextSetNg(c, n);
    } else {
        // With no vertex normal, the geometric normal already in the context stands in for it.
        RiShadeContextGetNg(c, n);
        RiShadeContextSetN(c, n);
    }
    if (s->stackDepth == 0) {
        // Outside any instance the caller's own transform applies, if given, and it moves P and N
        // but not Pw.
        if (X) {
            double tp[3], tn[3];
            RiTransformDoublePoint(tp, p, X);
            RiTransformDoubleNormal(tn, p, n, X);
            RiShadeContextSetP(c, tp);
            RiShadeContextSetN(c, tn);
        }
    } else if (RtTransform *w = RiOpenGLTransformStackDeepest()) {
        double tp[3], tn[3];
        // Inside instances the concatenated transform wins and X isn't used. Pw and N go to world
        // space while P stays in the primitive's space.
        RiTransformDoubleNormal(tn, p, n, w);
        RiTransformDoublePoint(tp, p, w);
        RiShadeContextSetN(c, tn);
        RiShadeContextSetPw(c, tp);
        if (keep) RiShadeContextSetP(c, p);
    }
    RiShadeContextSetTexValid(c, 1);
    return 0;
}

// ---- List render ----

RtStatus RiOpenGLPrimitiveRender(RtPrim *P) {
    State *s = state();
    if (!s) return REFUSED;
    s->currentMaterial = nullptr;
    s->perVertexTexture = 0;
    // The old products are freed before the depth is reset, so that the top-level primitive starts
    // from an empty transform stack.
    releaseConcatenations(s);
    s->stackDepth = 0;
    RiShadeContextClear(s->shadeContext);
    const RtStatus st = RiOpenGLPrimitiveRenderRecursive(P, nullptr, nullptr, 0, 0, 0);
    // Element 1 set means GL was left with clockwise front faces. The default is put back here, so
    // the next primitive can rely on it.
    if (s->mirrored[1]) {
        glFrontFace(GL_CCW);
        s->mirrored[0] = s->mirrored[1] = 0;
    }
    return st;
}

RtStatus RiOpenGLPrimitiveListRenderDefault(RtGenericReference *list) {
    State *s = state();
    if (!s) return REFUSED;
    if (!list) list = RiPrimitiveListGet();
    // A scene without primitives draws its background alone: the frame of
    // an empty document is not a failure.
    if (!list) return 0;
    // The tone list needs the scene's primitives, so it is prepared here, once, until something
    // clears toneValid.
    if (s->toneList && !s->toneValid) {
        RiOpenGLToneListPrepare(s->toneList, s->view, list);
        s->toneValid = 1;
    }
    RtGenericReference *node = list;
    do {
        const RtStatus st = RiOpenGLPrimitiveRender(static_cast<RtPrim *>(node->datum));
        if (st) return st;
        // The list may be a ring or end in null; the loop condition accepts both.
        node = node->next;
    } while (node && node != list);
    return 0;
}

// ---- Recursive render ----

RtStatus RiOpenGLPrimitiveRenderRecursive(RtPrim *P, RtOpenGLMaterial *M, RtShader *S, RtInt32 mf, RtInt32 sf,
                                          RtInt32 st) {
    State *s = state();
    if (!P || !s) return REFUSED;
    // In a depth-only pass a primitive that casts no shadow is skipped along with everything below
    // it.
    if (s->passDepthOnly && !RiPrimitiveGetShadowCast(P)) return 0;
    RtStatus status = 0;
    RtOpenGLPrimProps *E = cacheOf(P, &status);
    if (!E) return status;
    const RtPrimFlag flags = RiPrimitiveGetFlags(P);
    // Passed on to everything drawn below, where it ends up as bit 0x10 of the data flags.
    if (flags & 0x20000000u) st = 1;
    const RtNat32 type = flags & RI_PRIM_TYPE_MASK;
    // Captures by reference, so a material, texture space or lock changed before the call reaches
    // the children. Errors are collected and the walk goes on; only an interrupt ends it.
    auto renderRing = [&](RtGeomReference *first) {
        for (RtGeomReference *n = first; n;) {
            if (n->entity) status |= RiOpenGLPrimitiveRenderRecursive(static_cast<RtPrim *>(n->entity), M, S, mf, sf, st);
            if (status & INTERRUPTED) break;
            n = n->next;
            if (n == first) break;
        }
    };
    // A group adds no transform or material here; its members get exactly what the group was
    // given.
    if (type == RI_PRIM_GROUP) {
        renderRing(prefsOf(P));
        return status;
    }
    if (type == RI_PRIM_INSTANCE) {
        // The instance's own material replaces the inherited one unless an instance above has
        // locked it with mf. The texture space follows the same rule through sf.
        if (!mf) findMaterial(P, E, &M);
        if (!sf && stores(P, RI_PROP_TEXSPACE)) S = RiPrimitiveGetTextureSpace(P);
        RtGeomReference *prefs = prefsOf(P);
        if (!prefs) return status;
        Pushed pushed;
        if (!pushTransform(s, P, pushed)) return status | REFUSED;
        RtNat32 g = 0;
        readWord(GEOMETRY_DRAW_FLAGS, &g);
        // The locks are set after the instance has taken its own values, so they bind the children
        // and not the instance itself. Bit 0x800 locks the material and 0x2000 the texture space.
        // A failed read leaves g at 0 and locks nothing.
        if ((g & 0x800) && stores(P, RI_PROP_MATERIAL)) mf = 1;
        if ((g & 0x2000) && stores(P, RI_PROP_TEXSPACE)) sf = 1;
        renderRing(prefs);
        popTransform(s, pushed);
        return status;
    }
    // Procedurals with this flag draw their expansion's elements directly. The others, in the next
    // branch, put a wrapper around each element.
    if (type == RI_PRIM_PROCEDURAL && (flags & 0x10000000u)) {
        if (!E->prepared) {
            const RtStatus p = RiOpenGLPrimitivePrepare(P);
            if (p) return p;
        }
        if (E->expansion) {
            Pushed pushed;
            if (!pushTransform(s, P, pushed)) return status | REFUSED;
            // An expansion pointer names the last node of a ring, so the first element is its
            // next.
            RtGeomReference *first = E->expansion->next;
            for (RtGeomReference *n = first; n;) {
                if (auto *el = static_cast<RtPrim *>(n->entity)) {
                    const RtPrimFlag ef = RiPrimitiveGetFlags(el);
                    if (ef & RI_PRIM_EXPANDED) {
                        // The mark is taken off so that the element is treated like an ordinary
                        // primitive below. The element is noted in released, from which
                        // RiOpenGLPrimitiveInvalidateTree puts the mark back.
                        RiPrimitiveSetFlags(el, ef & ~RI_PRIM_EXPANDED);
                        E->released = RiPrimitiveReferenceAppend(E->released, el);
                    }
                    status |= RiOpenGLPrimitiveRenderRecursive(el, M, S, mf, sf, st);
                }
                if (status & INTERRUPTED) break;
                n = n->next;
                if (n == first) break;
            }
            popTransform(s, pushed);
            return status;
        }
        // No expansion but a procedural class: control falls through to the common drawing step,
        // where the class draws itself.
        if (!E->procClass) return status;
    } else if (type == RI_PRIM_PROCEDURAL) {
        if (!mf) findMaterial(P, E, &M);
        if (!sf && stores(P, RI_PROP_TEXSPACE)) S = RiPrimitiveGetTextureSpace(P);
        // The first wrapper with a display list is enough to tell whether the lists belong to the
        // current share group, so the search ends there.
        if (s->geometryCache == 1 && E->expansion) {
            RtGeomReference *first = E->expansion->next;
            for (RtGeomReference *n = first; n;) {
                auto *w = static_cast<RtPrim *>(n->entity);
                RtOpenGLPrimProps *we = w ? RiOpenGLPrimPropsGet(w) : nullptr;
                if (we && we->displayList) {
                    if (we->displayListGroup != s->currentGroup) RiOpenGLPrimPropsInvalidate(P, 0x10);
                    break;
                }
                n = n->next;
                if (n == first) break;
            }
        }
        if (!E->prepared) {
            const RtStatus p = RiOpenGLPrimitivePrepare(P);
            if (p) return p;
            // The expansion's elements are drawn through wrappers of their
            // own, which keep a cache for each element.
            RtGeomReference *wrappers = nullptr;
            // The ring is taken off the record while it is being converted, so the record doesn't
            // point at nodes that are being moved into wrappers.
            RtGeomReference *rest = E->expansion;
            E->expansion = nullptr;
            while (rest) {
                RtGeomReference *node = nullptr;
                rest = RiPrimitiveReferenceRemove(rest, &node);
                auto *el = static_cast<RtPrim *>(node->entity);
                if (!el) {
                    RiPrimitiveReferenceContract(node);
                    continue;
                }
                RtPrim *W = RiPrimitiveCreate(RiContentsGetDefault(), 0);
                RtOpenGLPrimProps *WE = W ? RiOpenGLPrimPropsCreate(W) : nullptr;
                if (!WE) {
                    // On failure four things are still held: the new wrapper, the node just
                    // removed, the elements not reached yet and the wrappers already made. Each
                    // has to be given up here.
                    if (W) RiPrimitiveDestroy(W);
                    RiPrimitiveReferenceContract(node);
                    RiPrimitiveReferenceContract(rest);
                    RiPrimitiveReferenceDestroy(wrappers, 1);
                    return 6;
                }
                RtData d{};
                d.type = RI_TYPE_GENERICPTR;
                d.u.ptr = &WE;
                RiPrimitiveSetProperty(W, RI_PROP_OPENGL_PRIM_PROPS, &d);
                // Marked as prepared with a single-element expansion, so drawing the wrapper goes
                // straight to the element instead of trying to expand an empty primitive.
                WE->prepared = 1;
                WE->expansion = node;
                // Taken from the element, because the wrapper itself stores no normals,
                // coordinates or colours to look for.
                WE->dataFlags = dataFlagsOf(el, st);
                if (RtOpenGLPrimProps *EE = RiOpenGLPrimPropsGet(el)) {
                    // An element with a procedural class hands it to the wrapper, since the draw
                    // functions look at the wrapper's record.
                    WE->procClass = EE->procClass;
                    WE->procData = EE->procData;
                    EE->dataFlags = WE->dataFlags;
                }
                wrappers = RiPrimitiveReferenceAppend(wrappers, W);
            }
            E->expansion = wrappers;
        }
        if (status) return status;
        if (E->expansion) {
            Pushed pushed;
            if (!pushTransform(s, P, pushed)) return status | REFUSED;
            RtGeomReference *first = E->expansion->next;
            for (RtGeomReference *n = first; n;) {
                auto *W = static_cast<RtPrim *>(n->entity);
                RtOpenGLPrimProps *WE = W ? RiOpenGLPrimPropsGet(W) : nullptr;
                auto *el = (WE && WE->expansion) ? static_cast<RtPrim *>(WE->expansion->entity) : nullptr;
                if (el) {
                    // Copied again at every draw, so a wrapper follows its element's present
                    // material, texture space, bounds and transform.
                    RiPrimitiveSetMaterial(W, RiPrimitiveGetMaterial(el));
                    RiPrimitiveSetTextureSpace(W, RiPrimitiveGetTextureSpace(el));
                    double b[6];
                    if (RiPrimitiveGetBounds(el, b) == 0) RiPrimitiveSetBounds(W, b);
                    RiPrimitiveSetTransform(W, RiPrimitiveGetTransform(el));
                    // With the flag off, pushTransform does nothing for the wrapper. The transform
                    // it carries serves only to work out the inverse in the common step below.
                    RiPrimitiveSetFlags(W, RiPrimitiveGetFlags(W) & ~RI_PRIM_HAS_TRANSFORM);
                    status |= RiOpenGLPrimitiveRenderRecursive(W, M, S, mf, sf, st);
                }
                if (status & INTERRUPTED) break;
                n = n->next;
                if (n == first) break;
            }
            popTransform(s, pushed);
        }
        if (!E->procClass) return status;
    }
    // 8. Everything drawn as polygons.
    if (s->preserveGeometry && !E->copy && !(flags & RI_PRIM_EXPANDED) && (type == 1 || type == 3))
        E->copy = RiPrimitiveCopy(P, nullptr);
    if (s->geometryCache == 1) {
        // A list can't be called outside its share group, and one with old lights baked in shows
        // the wrong shading, so in both cases it is rebuilt.
        if (E->displayList && (E->displayListGroup != s->currentGroup || RiOpenGLLightSnapshotIsStale(E))) {
            deleteList(E);
            // If the expansion was freed once the list held its geometry, there is nothing left to
            // redraw from. Clearing prepared makes the next step expand it again.
            if (E->prepared && !E->expansion) E->prepared = 0;
        }
    } else if (RiOpenGLLightSnapshotIsStale(E)) {
        // Without lists only the colour array depends on the lights, so the other arrays are kept.
        E->arrayFlags &= ~RI_OPENGL_ARRAY_COLOUR;
    }
    if (!E->prepared) {
        status |= RiOpenGLPrimitivePrepare(P);
        E->dataFlags = dataFlagsOf(P, st);
    }
    if (status) return status;
    // Done after the preparation, since an early return above would otherwise take a material for
    // nothing.
    if (!mf) findMaterial(P, E, &M);
    if (!sf && stores(P, RI_PROP_TEXSPACE)) S = RiPrimitiveGetTextureSpace(P);
    Pushed pushed;
    if (!pushTransform(s, P, pushed)) return status | REFUSED;
    // A transform without the flag isn't pushed to GL. Its inverse is kept instead and passed to
    // the material's passes. inverseDone is set even when there is none, so the test isn't
    // repeated at each draw.
    if (!(RiPrimitiveGetFlags(P) & RI_PRIM_HAS_TRANSFORM) && !E->inverseDone) {
        RtTransform *t = RiPrimitiveGetTransform(P);
        if (t && !isIdentity(t)) {
            RtTransform *inv = RiTransformCopy(t);
            if (inv && RiTransformInvert(inv) == 0 && !isIdentity(inv)) E->inverse = inv;
            else if (inv) RiTransformDestroy(inv);
        }
        E->inverseDone = 1;
    }
    if (!M && s->defaultMaterial) {
        // The lookup is seeded with the record's present material and its result is stored back,
        // so the reference stays with this primitive's record.
        RtOpenGLMaterial *slot = E->material;
        if (RiOpenGLMaterialFind(s->defaultMaterial, &slot) == 0) {
            E->material = slot;
            M = slot;
        }
    }
    const bool blended = M && RiOpenGLMaterialIsBlend(M);
    if (!blended) {
        bool draw = true;
        if (s->passDepthOnly && !RiPrimitiveGetShadowCast(P)) draw = false;
        // The final pass adds textures, so untextured primitives have nothing to contribute, and
        // neither does anything at colour quality 0, 1 or 4.
        if (s->passFinal) {
            const bool textured = M && (((M->flags & 0x01) && s->textures) || ((M->flags & 0x04) && s->layerTextures));
            draw = textured && s->colourQuality != 0 && s->colourQuality != 1 && s->colourQuality != 4;
        }
        if (draw) status |= RiOpenGLPrimitiveDrawPasses(P, M, S, E);
    } else if (!s->passLighting) {
        // Blended primitives wait until the opaque ones are done. While passLighting is set they
        // are neither drawn nor deferred.
        status |= defer(s, P, S, M);
    }
    popTransform(s, pushed);
    return status;
}

// ---- Preparation ----

RtStatus RiOpenGLPrimitivePrepare(RtPrim *P) {
    State *s = state();
    if (!P || !s) return REFUSED;
    RtOpenGLPrimProps *E = RiOpenGLPrimPropsGet(P);
    if (!E) return REFUSED;
    const RtNat32 type = typeOf(P);
    // Polygon types, procedural classes and primitives prepared before have nothing to expand;
    // they just get an interrupt check.
    if (E->prepared || E->procClass || (type >= 1 && type <= 4)) {
        const RtStatus st = poll(s, E);
        if (!st && type >= 1 && type <= 4) E->prepared = 1;
        return st;
    }
    // Eight ids are fixed and at most three more are added, eleven in all, so sixteen places are
    // enough.
    RtPropertyId ids[16];
    RtNat32 n = 0;
    for (RtPropertyId id : {(RtPropertyId)RI_PROP_POLYS, (RtPropertyId)RI_PROP_VERTS, (RtPropertyId)RI_POLY_VREFS,
                            (RtPropertyId)RI_POLY_NEXT, (RtPropertyId)RI_VERT_WORLD, (RtPropertyId)RI_VERT_NORMAL,
                            (RtPropertyId)RI_VERT_NEXT, (RtPropertyId)RI_PROP_MATERIAL})
        ids[n++] = id;
    if (stores(P, RI_VERT_TEXCOORDS)) ids[n++] = RI_VERT_TEXCOORDS;
    if (stores(P, RI_VERT_COLOUR)) ids[n++] = RI_VERT_COLOUR;
    if (type == RI_PRIM_SURFACE) ids[n++] = RI_VERT_PARAMCOORDS;
    RtContents *contents = RiContentsMatch(n, ids);
    // The transform stays with the primitive's drawing (pushed there), so
    // the expansion is made in the primitive's own space.
    const RtPrimFlag flags = RiPrimitiveGetFlags(P);
    if (flags & RI_PRIM_HAS_TRANSFORM) RiPrimitiveSetFlags(P, flags & ~RI_PRIM_HAS_TRANSFORM);
    RtNat32 facetFlag = 0;
    const bool faceter = s->faceterPresent && readWord(FACET_FLAG, &facetFlag);
    // The control belongs to the faceter and is shared, so it is switched off just for this
    // expansion and put back below. If it can't be read it is left alone, as there would be no
    // value to restore.
    if (faceter) writeWord(FACET_FLAG, RI_TYPE_BOOLEAN, RI_FALSE);
    const RtNat32 how = (type == RI_PRIM_PROCEDURAL && (flags & 0x10000000u)) ? 10 : 14;
    E->expansion = RiPrimitiveExpand(P, contents, how);
    if (faceter) writeWord(FACET_FLAG, RI_TYPE_BOOLEAN, facetFlag);
    // The flags are read again before the transform bit is put back, so changes the expansion made
    // to other bits survive.
    if (flags & RI_PRIM_HAS_TRANSFORM) RiPrimitiveSetFlags(P, RiPrimitiveGetFlags(P) | RI_PRIM_HAS_TRANSFORM);
    const RtStatus st = poll(s, E);
    // After an interrupt the primitive stays unprepared, and the next frame tries again.
    if (!st) E->prepared = 1;
    return st;
}

// ---- Passes ----

RtStatus RiOpenGLPrimitiveDrawPasses(RtPrim *P, RtOpenGLMaterial *M, RtShader *S, RtOpenGLPrimProps *E) {
    State *s = state();
    if (!s || !P || !E) return REFUSED;
    s->drawingPrim = P;
    s->drawingProps = E;
    const bool outline = s->drawMode == 4;
    // P stays the identity of the primitive while D is the geometry that gets drawn. D is P unless
    // there is a preserved copy, and an expansion takes precedence over both.
    RtPrim *D = P;
    if (s->preserveGeometry && !outline && E->copy) D = E->copy;
    if (E->expansion) D = static_cast<RtPrim *>(E->expansion->next ? E->expansion->next->entity : nullptr);
    if (!D) {
        s->drawingPrim = nullptr;
        s->drawingProps = nullptr;
        return REFUSED;
    }
    const RtPrimFlag flags = RiPrimitiveGetFlags(D);
    // Skipped when either flag is set, for procedural classes and in outline mode, where
    // triangulating would bring in edges the primitive doesn't have.
    if (!(flags & (0x80u | 0x80000u)) && !E->procClass && !outline) RiPrimitiveTriangulate(D, 0);
    if (s->geometryCache != 2 && !E->procClass && stores(D, RI_VERT_NORMAL) && typeOf(D) != 1 && !outline &&
        !(flags & 0x80000u)) {
        RtData d{};
        RtTriMesh *mesh = nullptr;
        if (stores(D, RI_PROP_TRI_MESH) && RiPrimitiveGetProperty(D, RI_PROP_TRI_MESH, &d) == 0 && d.u.ptr)
            mesh = *static_cast<RtTriMesh **>(d.u.ptr);
        // Strips are built on the first draw and then stay with the primitive, so later draws find
        // them and skip this.
        if (!mesh || !RiTriMeshGetTriStrip(mesh)) RiPrimitiveTriMesh(D);
    }
    const bool materials = M;
    // With no material at all there is still one plain pass, so the primitive remains visible.
    const RtNat32 n = materials ? RiOpenGLMaterialPassCount(M) : 1;
    RtStatus status = 0;
    for (RtNat32 i = 0; i < n; ++i) {
        RtBitfield a = 0;
        if (E->procClass && E->procClass->slots[3]) {
            a = reinterpret_cast<RtOpenGLProcFlagsFunc>(E->procClass->slots[3])(P, E->procData);
        } else {
            // Bit 0x80000 alone gives 8, together with 0x100000 it gives 16, and otherwise vertex
            // colours give 2. Texture coordinates add 4, so a mesh with colours and coordinates
            // asks for 2 + 4 = 6. These flags come from P, not from the geometry D.
            const RtPrimFlag f = RiPrimitiveGetFlags(P);
            if ((f & 0x80000u) && !(f & 0x100000u)) a = 8;
            else if ((f & 0x80000u) && (f & 0x100000u)) a = 16;
            else if (E->dataFlags & 0x04) a = 2;
            if (E->dataFlags & 0x02) a |= 4;
        }
        RtOpenGLProcRenContext *X =
            materials ? RiOpenGLMaterialBeginPassAt(M, S, E->inverse, i, &a) : plainBeginPass(s, &a);
        // A pass that can't begin is skipped and the remaining ones still run.
        if (!X) continue;
        // A local texture space would stretch with a scaled instance. When the primitive asks for
        // it, the instance's scale is multiplied into this unit's texture matrix to make up for
        // that.
        if ((E->dataFlags & 0x10) && X->units && i < X->unitCapacity && X->units[i].local && s->stackDepth > 0) {
            if (RtTransform *w = RiOpenGLTransformStackDeepest()) {
                double c[16];
                RiTransformGetComponents(w, c);
                typedef void (*Active)(GLenum);
                Active active = (s->current && s->current->multitexture)
                                    ? reinterpret_cast<Active>(s->current->multitextureProcs[0])
                                    : nullptr;
                if (active) active(GL_TEXTURE0 + i);
                glMatrixMode(GL_TEXTURE);
                glScaled(c[0], c[1], c[2]);
                // Unit 0 and then the modelview matrix are selected again, because the code that
                // follows assumes both.
                if (active) active(GL_TEXTURE0);
                glMatrixMode(GL_MODELVIEW);
            }
        }
        if (X->lightingMode != 0) {
            // The tracked property is chosen before colour material is switched on. In the other
            // order the current colour would first overwrite whatever GL was tracking.
            glColorMaterial(GL_FRONT_AND_BACK, GL_EMISSION);
            RiOpenGLSetColourMaterial(1);
        } else if (X->passFlags & 0x40) {
            const GLfloat black[4] = {0, 0, 0, 1};
            // With a black diffuse the lights add no diffuse term, and the colours sent with the
            // vertices arrive through emission instead.
            glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, black);
            glColorMaterial(GL_FRONT_AND_BACK, GL_EMISSION);
            RiOpenGLSetColourMaterial(1);
        } else if (X->passFlags & 0x80) {
            glColorMaterial(GL_FRONT_AND_BACK, GL_EMISSION);
            RiOpenGLSetColourMaterial(1);
        }
        // Draws D but works with P's record, so lists and arrays are kept with the primitive and
        // not with its copy or expansion.
        status |= RiOpenGLPrimitiveDraw(D, E, X);
        if (materials) status |= RiOpenGLMaterialEndPassAt(M, i);
        else RiOpenGLSetColourMaterial(0);
    }
    s->drawingPrim = nullptr;
    s->drawingProps = nullptr;
    return status;
}

RtStatus RiOpenGLPrimitiveDraw(RtPrim *P, RtOpenGLPrimProps *E, RtOpenGLProcRenContext *X) {
    State *s = state();
    if (!s || !P || !E || !X) return REFUSED;
    const bool listMode = s->geometryCache == 1;
    const bool outline = s->drawMode == 4;
    // The front face follows the mirroring of the instances around the
    // primitive, not the primitive: it is set outside its display list.
    RtNat32 frontFace = 0;
    // GL is touched only when the wanted winding differs from the one last set. If the control is
    // off or can't be read, the winding stays as it is.
    if (readWord(GEOMETRY_FRONT_FACE, &frontFace) && frontFace && s->mirrored[0] != s->mirrored[1]) {
        glFrontFace(s->mirrored[0] ? GL_CW : GL_CCW);
        s->mirrored[1] = s->mirrored[0];
    }
    if (listMode && E->displayList) {
        // The sidedness and lighting calls below come after glNewList, so they are part of the
        // list, and a replay needs nothing more.
        glCallList(E->displayList);
        return 0;
    }
    bool compiling = false;
    // Type 1 primitives and materials with flag 0x04 aren't put into lists; they are drawn afresh
    // each time.
    if (listMode && typeOf(P) != 1 && !(X->material && (X->material->flags & 0x04))) {
        bool wanted = true;
        if (typeOf(P) == 3) {
            const RtPrimFlag f = RiPrimitiveGetFlags(P);
            // Triangulated before counting, so that the threshold is compared with triangles and
            // not with larger polygons.
            if (!(f & (0x80u | 0x80000u)) && !outline) RiPrimitiveTriangulate(P, 0);
            RtNat32 count = 0;
            RtData d{};
            void *first = nullptr;
            if (stores(P, RI_PROP_POLYS) && RiPrimitiveGetProperty(P, RI_PROP_POLYS, &d) == 0 && d.u.ptr)
                first = *static_cast<void **>(d.u.ptr);
            const RtInt32 next = RiContentsFindOffset(RiPrimitiveGetContents(P), RI_POLY_NEXT);
            // Stops at the threshold, so a large mesh isn't walked to its end. With the default of
            // 20, a mesh of 12 triangles is drawn without a list and one of 20 gets a list.
            for (void *poly = first; poly && count < s->lowPolygonThreshold;) {
                ++count;
                if (next < 0) break;
                // The link sits at an offset that depends on the contents, so it is copied out by
                // bytes rather than read through a fixed struct.
                std::memcpy(&poly, static_cast<char *>(poly) + next, sizeof poly);
                if (poly == first) break;
            }
            wanted = count >= s->lowPolygonThreshold;
        }
        if (wanted) {
            const GLuint list = glGenLists(1);
            // GL returns 0 when it has no list name to give; the primitive is then simply drawn
            // without being recorded.
            if (list) {
                // Compile and execute, so the frame that builds the list also shows the primitive.
                glNewList(list, GL_COMPILE_AND_EXECUTE);
                E->displayList = list;
                E->displayListGroup = s->currentGroup;
                compiling = true;
            }
        }
    }
    const bool twoSided = RiPrimitiveGetSidedness(P) != 0;
    if (twoSided) {
        X->twoSided = 1;
        // Both faces must be visible, so culling goes off and GL lights back faces with the
        // reversed normal. Both settings are restored below, before the list ends, so a replay
        // restores them too.
        glLightModelf(GL_LIGHT_MODEL_TWO_SIDE, 1);
        glDisable(GL_CULL_FACE);
    } else {
        X->twoSided = 0;
    }
    // A pass in lighting mode 2 brings finished colours, so GL lighting is kept off for it even
    // when the scene has lights.
    RiOpenGLSetLighting(sceneHasLights(s) && s->lighting != 0 && X->lightingMode != 2);
    RtStatus status = 0;
    const RtBitfield a = X->passFlags;
    // The order of these tests is the precedence: a procedural class comes before outline, then
    // programs, then arrays, then immediate mode. A class without a draw function draws nothing
    // and doesn't fall through to the others.
    if (E->procClass) {
        if (E->procClass->slots[0])
            status = reinterpret_cast<RtOpenGLProcDrawFunc>(E->procClass->slots[0])(P, E->procData, a, X);
    } else if (outline && (RiPrimitiveGetFlags(P) & RI_PRIM_HAS_EDGES)) {
        status = RiOpenGLPrimitiveDrawEdges(P, E, X);
    } else if (s->programsActive) {
        status = RiOpenGLPrimitiveDrawProgrammable(P, E, X, a);
    } else if (s->geometryCache == 3 || s->forceArrays) {
        status = RiOpenGLPrimitiveDrawArrays(P, E, X, a);
        // The arrays now hold the geometry, so the expansion can be given up to save memory.
        if (s->freeExpansions && E->expansion) {
            RiPrimitiveReferenceContract(E->expansion);
            E->expansion = nullptr;
        }
    } else {
        status = RiOpenGLPrimitiveDrawImmediate(P, E, X, a);
    }
    if (twoSided) {
        glEnable(GL_CULL_FACE);
        glLightModelf(GL_LIGHT_MODEL_TWO_SIDE, 0);
    }
    if (compiling) {
        glEndList();
        // Remembers the lights the list was recorded under; RiOpenGLLightSnapshotIsStale compares
        // against this before a later draw.
        RiOpenGLLightSnapshotTake(&E->baked, X->lightingMode == 2 ? 2 : 1);
        // The list now has the geometry. prepared stays set, and the renderer clears it when the
        // list is dropped and the expansion is gone.
        if (s->freeExpansions && E->expansion) {
            RiPrimitiveReferenceContract(E->expansion);
            E->expansion = nullptr;
        }
    }
    return status;
}

// ---- The transparency list ----

RtStatus RiOpenGLTransparencyListDraw(void) {
    State *s = state();
    if (!s) return REFUSED;
    releaseConcatenations(s);
    s->stackDepth = 0;
    if (!s->transparent) return 0;
    RtStatus status = 0;
    // The count and the GL switch are put into a known state together, since the matching pops for
    // earlier pushes are over.
    s->normalizeCount = 0;
    glDisable(GL_NORMALIZE);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glMatrixMode(GL_MODELVIEW);
    // Depth writes are off so that one blended surface doesn't hide another behind it; the depth
    // test against opaque geometry is unaffected by this.
    glDepthMask(GL_FALSE);
    while (DeferredPrimitive *d = s->transparent) {
        glPushMatrix();
        // Replaces the matrix rather than multiplying, since the saved one already contains the
        // view and the instances.
        glLoadMatrixd(d->modelView);
        s->mirrored[0] = d->flip;
        if (d->normalize) {
            if (s->normalizeCount++ == 0) glEnable(GL_NORMALIZE);
        } else if (s->normalizeCount > 0 && --s->normalizeCount == 0) {
            glDisable(GL_NORMALIZE);
        }
        s->drawingPrim = nullptr;
        releaseConcatenations(s);
        s->stackDepth = 0;
        // The copied transform is the whole chain already concatenated, so it takes a single level
        // however deep the instances were.
        if (d->transform) s->pushed[s->stackDepth++] = d->transform;
        RtOpenGLPrimProps *E = RiOpenGLPrimPropsGet(d->prim);
        // A primitive whose record has gone since it was deferred is passed over, but its entry is
        // still freed.
        if (E) status |= RiOpenGLPrimitiveDrawPasses(d->prim, d->material, d->textureSpace, E);
        glPopMatrix();
        s->transparent = d->next;
        // The stack still points at the entry's transform, so it is emptied before that transform
        // is destroyed.
        releaseConcatenations(s);
        s->stackDepth = 0;
        if (d->transform) RiTransformDestroy(d->transform);
        RiDeallocate(d);
    }
    glDepthMask(GL_TRUE);
    // A mirrored entry may have left clockwise winding behind; the frame goes on with the default.
    if (s->mirrored[1] != s->mirrored[0] || s->mirrored[1]) {
        glFrontFace(GL_CCW);
        s->mirrored[0] = s->mirrored[1] = 0;
    }
    if (s->normalizeCount) {
        s->normalizeCount = 0;
        glDisable(GL_NORMALIZE);
    }
    return status;
}

// ---- Invalidation ----

RtStatus RiOpenGLPrimPropsInvalidate(RtPrim *P, RtBitfield bits) {
    State *s = state();
    if (!P || !s) return 0;
    RtOpenGLPrimProps *E = RiOpenGLPrimPropsGet(P);
    if (!E) return 0;
    // A list has everything baked in, so any of the low eight bits makes it useless.
    if (bits & 0xFF) deleteList(E);
    // The geometry itself changed: the expansion, inverse, copy and arrays all derive from it and
    // are dropped, and the next render prepares the primitive again.
    if (bits & 0x01) {
        E->dataFlags = 0;
        if (E->expansion) RiPrimitiveReferenceContract(E->expansion);
        E->expansion = nullptr;
        E->prepared = 0;
        if (E->inverse) RiTransformDestroy(E->inverse);
        E->inverse = nullptr;
        E->inverseDone = 0;
        if (E->copy) RiPrimitiveDestroy(E->copy);
        E->copy = nullptr;
        RiOpenGLPrimPropsFreeArrays(E);
    }
    // The transform alone changed, so the inverse is recomputed at the next draw and the geometry
    // stays.
    if (bits & 0x04) {
        if (E->inverse) RiTransformDestroy(E->inverse);
        E->inverse = nullptr;
        E->inverseDone = 0;
    }
    // Material changes also drop the colour source and the array bits 0x48, so data made with the
    // old material isn't reused.
    if (bits & 0x12) {
        dropMaterial(E);
        RiDeallocate(E->colourSource);
        E->colourSource = nullptr;
        E->arrayFlags &= ~0x48u;
    }
    if (bits & 0x80) {
        // The count is lowered by hand and not through RiOpenGLMaterialRelease, so nothing beyond
        // the count happens to the material record here. The test keeps an unsigned or zero count
        // from going below zero.
        if (E->material && E->material->referenceCount > 0) --E->material->referenceCount;
        E->material = nullptr;
    }
    // There is one array for each texture unit, then the table of pointers to them. The unit count
    // is cleared with the table so that no later loop indexes it.
    if (bits & 0x08) {
        for (RtNat32 i = 0; E->texCoords && i < E->texCoordUnits; ++i) RiDeallocate(E->texCoords[i]);
        RiDeallocate(E->texCoords);
        E->texCoords = nullptr;
        E->texCoordUnits = 0;
        E->arrayFlags &= ~0x04u;
    }
    if (bits & 0x20) E->arrayFlags &= ~0x40u;
    if (bits & 0x40) {
        E->arrayFlags &= ~0x40u;
        E->baked.count = 0;
    }
    return 0;
}

RtStatus RiOpenGLPrimitiveRingInvalidate(RtGenericReference *ring, RtBitfield bits);

RtStatus RiOpenGLPrimitiveInvalidateTree(RtPrim *P, RtBitfield bits) {
    if (!P || !state()) return 0;
    // Without an expansion into elements there is no tree to walk, so the primitive's own record
    // is enough.
    if (typeOf(P) != RI_PRIM_PROCEDURAL) return RiOpenGLPrimPropsInvalidate(P, bits);
    RtOpenGLPrimProps *E = RiOpenGLPrimPropsGet(P);
    RtStatus st = 0;
    if (E) {
        auto each = [&](auto &&f) {
            if (!E->expansion) return;
            RtGeomReference *first = E->expansion->next;
            for (RtGeomReference *n = first; n;) {
                if (n->entity) f(static_cast<RtPrim *>(n->entity));
                n = n->next;
                if (n == first) break;
            }
        };
        // An element whose own expansion has been freed can't be redrawn from what is left, so the
        // request is widened to a geometry change. A bits value of 0x02 becomes 0x03, and that
        // applies to the elements and to P alike.
        if (bits & 0x02)
            each([&](RtPrim *el) {
                RtOpenGLPrimProps *ee = RiOpenGLPrimPropsGet(el);
                if (ee && !ee->expansion) bits |= 0x01;
            });
        each([&](RtPrim *el) {
            st |= RiOpenGLPrimitiveInvalidateTree(el, bits);
            const RtNat32 t = typeOf(el);
            // For these types the recursive call touched just the element's own record, so their
            // members are visited here.
            if (t == RI_PRIM_GROUP || t == RI_PRIM_INSTANCE) {
                RtGeomReference *prefs = prefsOf(el);
                if (prefs) {
                    for (RtGeomReference *n = prefs; n;) {
                        if (n->entity) st |= RiOpenGLPrimitiveInvalidateTree(static_cast<RtPrim *>(n->entity), bits);
                        n = n->next;
                        if (n == prefs) break;
                    }
                }
            }
        });
        // Bits 0x01 and 0x10 both throw the expansion away; the clean-up must run in this order
        // because later steps free what earlier ones still read.
        if (bits & 0x11) {
            // The mark taken off during rendering is put back before the expansion is contracted,
            // so its elements are handed back as they were received.
            if (E->released) {
                RtGeomReference *first = E->released->next;
                for (RtGeomReference *n = first; n;) {
                    if (auto *el = static_cast<RtPrim *>(n->entity))
                        RiPrimitiveSetFlags(el, RiPrimitiveGetFlags(el) | RI_PRIM_EXPANDED);
                    n = n->next;
                    if (n == first) break;
                }
                RiPrimitiveReferenceDestroy(E->released, 0);
                E->released = nullptr;
            }
            // Wrappers made for the expansion's elements are the renderer's own.
            if (E->expansion) {
                // The same flag that chose between direct and wrapped drawing in the renderer
                // tells here which kind of ring this is.
                const bool wrapped = !(RiPrimitiveGetFlags(P) & 0x10000000u);
                if (wrapped) {
                    RtGeomReference *first = E->expansion->next;
                    for (RtGeomReference *n = first; n;) {
                        auto *W = static_cast<RtPrim *>(n->entity);
                        if (RtOpenGLPrimProps *WE = W ? RiOpenGLPrimPropsGet(W) : nullptr) {
                            // Each wrapper lets go of its element first and forgets it, so
                            // destroying the wrappers afterwards doesn't contract the same node
                            // twice.
                            if (WE->expansion) RiPrimitiveReferenceContract(WE->expansion);
                            WE->expansion = nullptr;
                        }
                        n = n->next;
                        if (n == first) break;
                    }
                    RiPrimitiveReferenceDestroy(E->expansion, 1);
                } else {
                    RiPrimitiveReferenceContract(E->expansion);
                }
                E->expansion = nullptr;
            }
            // Makes the next render expand the primitive again and build new wrappers where they
            // are needed.
            E->prepared = 0;
        }
    }
    // The record itself comes last, with the bits as widened above. An expansion freed in this
    // function is already null by now, so it isn't contracted a second time.
    return st | RiOpenGLPrimPropsInvalidate(P, bits);
}

RtStatus RiOpenGLPrimitiveRingInvalidate(RtGenericReference *ring, RtBitfield bits) {
    if (!ring) return 0;
    RtStatus st = 0;
    RtGenericReference *n = ring;
    // Goes on after a failure and collects the statuses, unlike the list render, so one bad
    // primitive doesn't leave stale caches on the others. Nodes without a primitive are skipped.
    do {
        if (n->datum) st |= RiOpenGLPrimitiveInvalidateTree(static_cast<RtPrim *>(n->datum), bits);
        n = n->next;
    } while (n && n != ring);
    return st;
}

} // extern "C"
