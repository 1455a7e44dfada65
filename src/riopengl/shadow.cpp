// shadow.cpp - shadow maps of distant, spot and sun lights: the depth map
// rendered from the light, its validity, the ramp textures of the
// comparisons, and the scene pass plan that draws a frame with shadows: the
// unshadowed lights and the ambient light first, one additive pass per
// shadowed light in which a comparison against the light's map masks the
// fragments in shadow, and a final pass that multiplies the lit result by
// the unlit, textured surface colour.
#include <GL/gl.h>
#include <GL/glext.h>

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "quarn/riogldrv.h"
#include "quarn/rigeom.h"
#include "quarn/rishaddb.h"
#include "quarn/risystem.h"
#include "quarn/riview.h"
#include "riopengl/gldraw.h"
#include "riopengl/glhooks.h"
#include "riopengl/glstate.h"

#ifndef GL_REGISTER_COMBINERS_NV
// These fallbacks apply when the GL headers do not define the register combiner tokens; the guard
// tests the first name and stands for the whole set.
#define GL_REGISTER_COMBINERS_NV 0x8522
#define GL_VARIABLE_A_NV 0x8523
#define GL_VARIABLE_B_NV 0x8524
#define GL_VARIABLE_C_NV 0x8525
#define GL_VARIABLE_D_NV 0x8526
#define GL_VARIABLE_G_NV 0x8529
#define GL_PRIMARY_COLOR_NV 0x852C
#define GL_SPARE0_NV 0x852E
#define GL_DISCARD_NV 0x8530
#define GL_COMBINER0_NV 0x8550
#define GL_COMBINER1_NV 0x8551
#define GL_NUM_GENERAL_COMBINERS_NV 0x854E
#define GL_UNSIGNED_IDENTITY_NV 0x8536
#define GL_UNSIGNED_INVERT_NV 0x8537
#define GL_SIGNED_IDENTITY_NV 0x853C
#define GL_SIGNED_NEGATE_NV 0x853D
#define GL_BIAS_BY_NEGATIVE_ONE_HALF_NV 0x8541
#endif

using namespace glren;

namespace {

// The light types that can own a shadow map; RiOpenGLShadowMapRender answers TOLERATED for the
// others.
constexpr RtNat32 T_DISTANT = 1, T_SPOT = 4, T_SUN = 5;
// Statuses are combined with |= in this code, so a memory failure has to be looked for by masking
// with this pattern, as RiOpenGLShadowMapCreate does, not by equality.
constexpr RtStatus NO_MEMORY = 0x20000006u;

// The map and depth matrices (row-vector form).
const double BIAS[4][4] = {{0.5, 0, 0, 0}, {0, 0.5, 0, 0}, {0, 0, 0.5, 0}, {0.5, 0.5, 0.5, 1}};
// SPLIT turns light clip coordinates into a lookup in the ramp texture: S = (z + w) / 2, T = 128
// (z + w), Q = w. After the division by Q, s is the depth d in 0..1 and t is 256 d. For d = 0.3, t
// is 76.8: the whole part 76 is the high byte of the depth and the fraction 0.8 picks the low
// byte.
const double SPLIT[4][4] = {{0, 0, 0, 0}, {0, 0, 0, 0}, {0.5, 128, 0, 0}, {0.5, 128, 0, 1}};

// With row vectors the product a b applies a first and then b. The sum is built in a local array,
// so out may be the same matrix as a or b.
void multiply(const double a[4][4], const double b[4][4], double out[4][4]) {
    double r[4][4];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            double v = 0;
            for (int k = 0; k < 4; ++k) v += a[i][k] * b[k][j];
            r[i][j] = v;
        }
    std::memcpy(out, r, sizeof r);
}

// Column j of m as plane j (S, T, R, Q).
void planes(const double m[4][4], float out[16]) {
    // Plane j lies at out + 4 j, the layout texGen steps through. BIAS by itself would give the S
    // plane {0.5, 0, 0, 0.5}, that is s = 0.5 x + 0.5 w.
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) out[4 * j + i] = (float)m[i][j];
}

// Returns false and leaves *out alone when the shader has no such argument, so callers can keep a
// default. Anything that is not a float or double is read as a signed 32-bit integer, so a
// negative integer stays negative.
bool readNumber(RtShader *shader, const char *name, double *out) {
    RtData d{};
    if (!shaderArg(shader, name, &d)) return false;
    *out = (d.type == RI_TYPE_DOUBLE || d.type == RI_TYPE_FLOAT) ? d.u.d : (double)(RtInt32)d.u.n32;
    return true;
}

// The argument's type is not tested: the name must belong to a point or vector. On false, out is
// left unset and must not be read.
bool readPoint(RtShader *shader, const char *name, double out[3]) {
    RtData d{};
    if (!shaderArg(shader, name, &d)) return false;
    for (int k = 0; k < 3; ++k) out[k] = d.u.dv[k];
    return true;
}

// 0 means that no usable resolution was given: the argument is absent, zero or negative. A
// fraction is cut off, so 0.5 gives 0 as well.
RtNat32 readResolution(RtShader *shader) {
    double v = 0;
    if (!readNumber(shader, "shadow resolution", &v) || v <= 0) return 0;
    return (RtNat32)v;
}

// True when the points are at least 0.001 apart in a straight line; smaller differences count as
// the same position.
bool far3(const double a[3], const double b[3]) {
    const double d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
    return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) >= 0.001;
}

// Without a current context or the entry point this does nothing, and the texture calls that
// follow act on whichever unit is already selected.
void activeTexture(State *s, GLenum unit) {
    if (s->current && s->current->multitextureProcs[0])
        reinterpret_cast<void (*)(GLenum)>(s->current->multitextureProcs[0])(unit);
}

// The size of the drawable the map is read from: the window's client area,
// or, without a window, the image the current context draws into.
bool drawableSize(RtInt32 *w, RtInt32 *h) {
    RtInt32 x = 0, y = 0;
    // A result of 0 from this call means success; then w and h are already filled in.
    if (RiOpenGLDeviceWindowRect(&x, &y, w, h) == 0) return true;
    RtOpenGLDeviceDescriptor *d = RiOpenGLDeviceDescriptorGetCurrent();
    if (d && d->image) {
        *w = (RtInt32)d->image->width;
        *h = (RtInt32)d->image->height;
        return true;
    }
    // The last resort is the current viewport, whose third and fourth values are width and height.
    // This is the one branch that reports failure when the size is empty.
    GLint v[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, v);
    *w = v[2];
    *h = v[3];
    return *w > 0 && *h > 0;
}

// The view from the light over the primitive list.
RtView shadowView(const RtOpenGLLight *L, RtNat32 resolution) {
    // The caller owns the returned view and has to destroy it; null means that it could not be
    // created.
    RtView view = RiViewCreate();
    if (!view) return nullptr;
    double d[3];
    // d points from the target back towards the light.
    for (int k = 0; k < 3; ++k) d[k] = L->location[k] - L->target[k];
    // Z is up unless the light looks along the z axis, where z would be parallel to the line of
    // sight; then y is used. A light at (0, 0, 5) aimed at the origin has no horizontal offset and
    // gets (0, 1, 0).
    const RtVector up = {0, std::sqrt(d[0] * d[0] + d[1] * d[1]) < 0.001 ? 1.0 : 0.0,
                         std::sqrt(d[0] * d[0] + d[1] * d[1]) < 0.001 ? 0.0 : 1.0};
    if (L->type == T_SPOT) {
        const RtPoint from = {L->location[0], L->location[1], L->location[2]};
        const RtPoint to = {L->target[0], L->target[1], L->target[2]};
        // The field of view spans the full cone, hence twice the half angle.
        RiViewSetPinhole(view, from, to, up, RI_VIEW_PERSPECTIVE, 2 * L->halfCone);
    } else {
        // Distant and sun lights have direction but no useful position, so the eye is placed from
        // the bounds of the geometry, stored as min and max pairs for x, y and z. With a box of 1
        // by 2 by 2 the diagonal D is 3 and the eye stands 4.5 from the centre, while the corners
        // are 1.5 from it, so the whole box lies in front of the eye.
        double b[6] = {0, 0, 0, 0, 0, 0};
        RiBoundsGet(b);
        const double c[3] = {(b[0] + b[1]) / 2, (b[2] + b[3]) / 2, (b[4] + b[5]) / 2};
        const double D = std::sqrt((b[1] - b[0]) * (b[1] - b[0]) + (b[3] - b[2]) * (b[3] - b[2]) +
                                   (b[5] - b[4]) * (b[5] - b[4]));
        double n = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        // Location and target may coincide; dividing by 1 instead of 0 keeps the eye position
        // finite.
        if (n <= 0) n = 1;
        const RtPoint from = {c[0] + 1.5 * D * d[0] / n, c[1] + 1.5 * D * d[1] / n, c[2] + 1.5 * D * d[2] / n};
        const RtPoint to = {c[0], c[1], c[2]};
        RiViewSetPinhole(view, from, to, up, RI_VIEW_PARALLEL, D);
        RiViewAutoClipping(view);
    }
    RiViewSetResolution(view, resolution, resolution, 1.0);
    return view;
}

// The five settings a map render overrides, saved and restored.
struct Saved {
    // The values are held as raw words; override fills them and restore writes them back with the
    // matching type tags.
    RtNat32 noPresent, lighting, colourQuality, drawMode, geometryCache;
};

// The five values are read before the first one is written, so what is kept is the caller's state.
// Each call has to be paired with one restore on every way out.
void override(Saved &v) {
    readWord(RI_CONTROL_OPENGL_NO_PRESENT, &v.noPresent);
    readWord(RI_CONTROL_OPENGL_LIGHTING, &v.lighting);
    readWord(RI_CONTROL_OPENGL_COLOUR_QUALITY, &v.colourQuality);
    readWord(RI_CONTROL_OPENGL_DRAW_MODE, &v.drawMode);
    readWord(RI_CONTROL_OPENGL_GEOMETRY_CACHE, &v.geometryCache);
    writeWord(RI_CONTROL_OPENGL_NO_PRESENT, RI_TYPE_BOOLEAN, 1);
    writeWord(RI_CONTROL_OPENGL_LIGHTING, RI_TYPE_ENUM, 0);
    writeWord(RI_CONTROL_OPENGL_COLOUR_QUALITY, RI_TYPE_ENUM, 0);
    writeWord(RI_CONTROL_OPENGL_DRAW_MODE, RI_TYPE_ENUM, 0);
    writeWord(RI_CONTROL_OPENGL_GEOMETRY_CACHE, RI_TYPE_ENUM, 0);
}

void restore(const Saved &v) {
    writeWord(RI_CONTROL_OPENGL_NO_PRESENT, RI_TYPE_BOOLEAN, v.noPresent);
    writeWord(RI_CONTROL_OPENGL_LIGHTING, RI_TYPE_ENUM, v.lighting);
    writeWord(RI_CONTROL_OPENGL_COLOUR_QUALITY, RI_TYPE_ENUM, v.colourQuality);
    writeWord(RI_CONTROL_OPENGL_DRAW_MODE, RI_TYPE_ENUM, v.drawMode);
    writeWord(RI_CONTROL_OPENGL_GEOMETRY_CACHE, RI_TYPE_ENUM, v.geometryCache);
}

// Steps 7 to 14 of a map render on the open image: the light view, the
// depth pass and the map texture.
RtStatus renderDepth(State *s, RtOpenGLLight *L, RtOpenGLShadowMap *M, RtGenericReference *P) {
    // Statuses gather here with |=, so an early failure still lets the later steps run and put the
    // GL state back.
    RtStatus result = 0;
    const RtNat32 technique = s->shadow.technique;
    // The primitive list is shared state, and the bounds and automatic clipping of the light view
    // are meant for P. P is therefore made current before shadowView runs, and the caller's list
    // is put back on both ways out.
    RtGenericReference *savedList = RiPrimitiveListGet();
    RiPrimitiveListSet(P);
    RtView view = shadowView(L, M->resolution);
    if (!view) {
        RiPrimitiveListSet(savedList);
        return NO_MEMORY;
    }
    RiViewAutoClipping(view);
    // A perspective depth buffer spends most of its precision close to the near plane. When the
    // fitted near distance is below 1 it is replaced by a tenth of the far one: near 0.01 and far
    // 50 become 5 and 50, a ratio of 10.
    if (L->type == T_SPOT) {
        RiViewEvaluate(view);
        double n = 0, f = 0;
        RiViewGetClipping(view, &n, &f);
        if (n < 1.0) RiViewSetClipping(view, 0.1 * f, f);
    }
    // The texture is read from pixel (0, 0), so the view has to be set with a zero viewport
    // origin. The caller's origin is put back straight after the view is set.
    const RtInt32 origin[2] = {s->viewportOrigin[0], s->viewportOrigin[1]};
    s->viewportOrigin[0] = s->viewportOrigin[1] = 0;
    result |= RiOpenGLViewSet(view);
    s->viewportOrigin[0] = origin[0];
    s->viewportOrigin[1] = origin[1];

    glClear(GL_DEPTH_BUFFER_BIT);
    // Only depth is wanted from this pass, so colour writes and lighting are off, and
    // passDepthOnly stays set while the list is drawn.
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    glDisable(GL_LIGHTING);
    s->passDepthOnly = 1;
    // The offset pushes the stored depths away from the light. Without it a lit surface would be
    // compared with its own rounded depth and show patches of false shadow.
    glEnable(GL_POLYGON_OFFSET_FILL);
    RtEnum projection = 0;
    double l = 0, r = 0, b = 0, t = 0, n = 0, f = 0;
    RiViewGetOpenGLViewingVolume(view, &projection, &l, &r, &b, &t, &n, &f);
    // The slope factor grows with the depth range covered per map texel and is held between 1 and
    // 8. A range of 1000 at resolution 512 gives 2000 / 512, about 3.9; a range of 100 gives 0.39
    // and is raised to 1.
    const double F = 2 * (f - n) / M->resolution;
    double factor = F <= 1 ? 1 : F >= 8 ? 8 : F, units = 1;
    RtData bits{};
    // If the query fails, 24 bits are assumed.
    const RtNat32 depthBits =
        (RiOpenGLDeviceQuery(RI_OPENGL_QUERY_DEPTH_BITS, &bits) == 0) ? bits.u.n32 : 24;
    // One offset unit is about one step of the depth buffer, but the map keeps fewer bits, so
    // units is scaled to one step of the map. With a 24-bit buffer, technique 3 (8 bits kept) gets
    // 2^16 = 65536 and technique 4 (16 bits kept) gets 2^8 = 256.
    if (technique == 3) units = std::ldexp(1.0, (int)depthBits - 8);
    else if (technique == 4) units = std::ldexp(1.0, (int)depthBits - 16);
    else factor = 1, units = 1;
    glPolygonOffset((GLfloat)factor, (GLfloat)units);
    result |= RiOpenGLPrimitiveListRender(P);
    // The depth-only settings are undone here, whether or not the list rendered without error.
    glDisable(GL_POLYGON_OFFSET_FILL);
    s->passDepthOnly = 0;
    glEnable(GL_LIGHTING);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);

    // The map texture, from the lower left corner of the drawable.
    const GLsizei res = (GLsizei)M->resolution;
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    // Stays true unless the read buffer cannot be allocated; only then is the texture name thrown
    // away and the map left invalid.
    bool made = true;
    if (technique == 3 || technique == 4) {
        // Technique 3 keeps one byte of depth per texel, technique 4 two.
        const size_t bytes = (size_t)res * res * (technique == 3 ? 1 : 2);
        auto *buffer = static_cast<unsigned char *>(RiAllocate(bytes));
        if (!buffer) {
            result |= NO_MEMORY;
            made = false;
        } else {
            // Rows in the buffer are packed without padding. With the default alignment of 4, a 2
            // by 2 map of single bytes would be read with two extra bytes after the first row and
            // overrun the buffer.
            glPixelStorei(GL_PACK_ALIGNMENT, 1);
            glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
            if (technique == 3) {
                glReadPixels(0, 0, res, res, GL_DEPTH_COMPONENT, GL_UNSIGNED_BYTE, buffer);
                // An intensity texture repeats the value in alpha, and alpha is where
                // rampCompareBegin does its comparison.
                glTexImage2D(GL_TEXTURE_2D, 0, GL_INTENSITY8, res, res, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE, buffer);
            } else {
                // Each 16-bit depth is uploaded as a pair of bytes, luminance first. On a
                // little-endian machine the depth 19660 (0x4CCC) becomes luminance 0xCC and alpha
                // 0x4C, the same low and high byte order as the ramp built in rampTextureMake.
                glReadPixels(0, 0, res, res, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, buffer);
                glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE8_ALPHA8, res, res, 0, GL_LUMINANCE_ALPHA,
                             GL_UNSIGNED_BYTE, buffer);
            }
            RiDeallocate(buffer);
        }
    } else {
        // This path copies the depth buffer straight into a depth texture, with no trip through
        // client memory.
        glCopyTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT, 0, 0, res, res, 0);
    }
    if (made) {
        // Filtering must stay at nearest: a blend of neighbouring texels would mix depths of
        // different surfaces, and for technique 4 would average high and low bytes separately into
        // a depth that belongs to neither.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP);
        // In compare mode a lookup yields the result of r against the stored depth. With programs
        // active the mode is not set here, so a lookup yields the depth itself.
        if (technique == 5 && !s->programsActive) {
            glTexParameteri(GL_TEXTURE_2D, GL_DEPTH_TEXTURE_MODE, GL_LUMINANCE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_R_TO_TEXTURE);
        }
        M->texture = name;
    } else {
        glDeleteTextures(1, &name);
    }
    // The binding was changed by direct GL calls, so the cached 2D texture state is marked stale
    // and will not be relied on for the next bind.
    glBindTexture(GL_TEXTURE_2D, 0);
    s->cache.dirty |= DIRTY_TEXTURE_2D;
    // Texture names are only meaningful in their device group, and the two comparisons differ in
    // texture format. Group and technique are recorded so that a later frame can tell whether the
    // map fits.
    M->group = currentDeviceGroup();
    M->technique = technique;

    if (made) {
        RtMatrix model, proj;
        RiViewGetOpenGLMatrices(view, model, proj);
        // The projection the depth pass drew with (the view set loads it
        // from the viewing volume): a frustum or an orthographic box.
        double P0[4][4];
        std::memset(P0, 0, sizeof P0);
        (void)proj;
        // A projection value of 2 selects the frustum, any other value the box. Both matrices are
        // the usual GL ones transposed for row vectors, so the translation stands in the last row,
        // and for the frustum the -1 in P0[2][3] makes w equal to -z.
        if (projection != 2) {
            P0[0][0] = 2 / (r - l);
            P0[1][1] = 2 / (t - b);
            P0[2][2] = -2 / (f - n);
            P0[3][0] = -(r + l) / (r - l);
            P0[3][1] = -(t + b) / (t - b);
            P0[3][2] = -(f + n) / (f - n);
            P0[3][3] = 1;
        } else {
            std::memset(P0, 0, sizeof P0);
            P0[0][0] = 2 * n / (r - l);
            P0[1][1] = 2 * n / (t - b);
            P0[2][0] = (r + l) / (r - l);
            P0[2][1] = (t + b) / (t - b);
            P0[2][2] = -(f + n) / (f - n);
            P0[2][3] = -1;
            P0[3][2] = -2 * f * n / (f - n);
        }
        double Mlv[4][4], m[4][4];
        std::memcpy(Mlv, model, sizeof Mlv);
        // lightMatrix leads from scene coordinates to the light's clip space. planes1 then adds
        // the step from -1..1 to 0..1 for looking up the map, and planes2 yields the fragment's
        // own depth for looking up the ramp.
        multiply(Mlv, P0, M->lightMatrix);
        multiply(M->lightMatrix, BIAS, m);
        planes(m, M->planes1);
        multiply(M->lightMatrix, SPLIT, m);
        planes(m, M->planes2);
        // Set last, once texture and planes both exist; the passes and the validity tests rely on
        // that.
        M->valid = 1;
    }
    RiPrimitiveListSet(savedList);
    RiViewDestroy(view);
    return result;
}

// ---- The pass state ----

struct PassState {
    // The active lights, split in two by passSetup. The arrays belong to this record; the lights
    // they point to do not.
    RtNat32 unshadowedCount;
    RtOpenGLLight **unshadowed;
    RtNat32 shadowedCount;
    RtOpenGLLight **shadowed;
    // Index of the shadowed light being drawn. unshadowedEnd sets it to 0 and lightPassEnd moves
    // it on, so passes must run in plan order.
    RtNat32 current;
    // The one stencil bit in use for the current light, or 0 when the bits are used up or there is
    // no stencil buffer.
    RtNat32 stencilBit;
    // Saved by finalCommon and put back by finalEnd.
    RtEnum savedLighting;
    // Saved by the first pass and put back by the last; the geometry cache stays off for the
    // passes between.
    RtEnum savedGeometryCache;
};

// The GL light is switched only while this light is bound to a GL index, but the enabled mark is
// kept up to date in both cases.
void lightOn(RtOpenGLLight *L, bool on) {
    if (L->bound) {
        if (on) glEnable(GL_LIGHT0 + L->glIndex);
        else glDisable(GL_LIGHT0 + L->glIndex);
    }
    L->enabled = on ? 1 : 0;
}

// GL multiplies each eye plane by the inverse of the current model-view matrix when it is given.
// Calls therefore belong inside the scope of a ViewMatrix; otherwise the planes would be tied to
// whatever object matrix happened to be loaded.
void texGen(const float *planeSet) {
    static const GLenum COORD[4] = {GL_S, GL_T, GL_R, GL_Q};
    static const GLenum GEN[4] = {GL_TEXTURE_GEN_S, GL_TEXTURE_GEN_T, GL_TEXTURE_GEN_R, GL_TEXTURE_GEN_Q};
    for (int i = 0; i < 4; ++i) {
        glTexGeni(COORD[i], GL_TEXTURE_GEN_MODE, GL_EYE_LINEAR);
        glTexGenfv(COORD[i], GL_EYE_PLANE, planeSet + 4 * i);
        glEnable(GEN[i]);
    }
}

void texGenOff() {
    glDisable(GL_TEXTURE_GEN_S);
    glDisable(GL_TEXTURE_GEN_T);
    glDisable(GL_TEXTURE_GEN_R);
    glDisable(GL_TEXTURE_GEN_Q);
}

// Texture generation planes are taken in the eye space of the model-view
// matrix current when they are given: the scene view's.
struct ViewMatrix {
    // Without a scene view the pushed copy of the current matrix is kept, and the pop still
    // balances.
    ViewMatrix() {
        glMatrixMode(GL_MODELVIEW);
        glPushMatrix();
        State *s = state();
        if (s && s->view) {
            RtMatrix model, proj;
            RiViewGetOpenGLMatrices(s->view, model, proj);
            glLoadMatrixd(&model[0][0]);
        }
    }
    // The pop acts on the stack of the current matrix mode, so code in the scope has to leave the
    // mode at GL_MODELVIEW.
    ~ViewMatrix() { glPopMatrix(); }
};

// Null once current has passed the last shadowed light, which makes the pass functions refuse
// instead of reading beyond the array.
RtOpenGLLight *currentShadowed(PassState *p) {
    return (p && p->current < p->shadowedCount) ? p->shadowed[p->current] : nullptr;
}

// The first pass lays down the depth buffer and the light of everything without a map. Shadowed
// lights are switched off here and come back one at a time in their own passes.
RtStatus unshadowedBegin(PassState *p, bool keepAmbient) {
    State *s = state();
    if (!p || !s) return REFUSED;
    for (RtNat32 i = 0; i < p->shadowedCount; ++i) lightOn(p->shadowed[i], false);
    for (RtNat32 i = 0; i < p->unshadowedCount; ++i) lightOn(p->unshadowed[i], true);
    if (!keepAmbient) s->passAmbientOff = 0;
    s->passLighting = 1;
    p->savedGeometryCache = s->geometryCache;
    s->geometryCache = 0;
    return 0;
}

RtStatus unshadowedBegin35(void *c) { return unshadowedBegin(static_cast<PassState *>(c), false); }
RtStatus unshadowedBegin4(void *c) { return unshadowedBegin(static_cast<PassState *>(c), true); }

// Ends the first pass and sets up what the light passes share: no ambient light, an alpha test and
// additive blending.
RtStatus unshadowedEnd(PassState *p, bool stencil) {
    State *s = state();
    if (!p || !s) return REFUSED;
    p->current = 0;
    for (RtNat32 i = 0; i < p->unshadowedCount; ++i) lightOn(p->unshadowed[i], false);
    const GLfloat black[4] = {0, 0, 0, 0};
    // Ambient light is already in the picture from the first pass; left on, it would be added
    // again with each shadowed light.
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, black);
    // The test fits the comparison that follows. The combiners give an alpha above 0 for a lit
    // fragment, while the ramp comparison gives 0.5 plus fragment depth minus map depth, which is
    // below 0.5 when the fragment is nearer to the light than the stored depth.
    if (stencil) glAlphaFunc(GL_GREATER, 0);
    else glAlphaFunc(GL_LESS, 0.5f);
    glEnable(GL_ALPHA_TEST);
    if (stencil) glEnable(GL_STENCIL_TEST);
    glEnable(GL_BLEND);
    // Source and destination are summed, so each light adds to the result of the passes before it.
    glBlendFunc(GL_ONE, GL_ONE);
    s->passAmbientOff = 1;
    return 0;
}

RtStatus unshadowedEndAlpha(void *c) { return unshadowedEnd(static_cast<PassState *>(c), false); }
RtStatus unshadowedEndStencil(void *c) { return unshadowedEnd(static_cast<PassState *>(c), true); }

RtStatus rampCompareBegin(void *c) {
    auto *p = static_cast<PassState *>(c);
    State *s = state();
    RtOpenGLLight *L = currentShadowed(p);
    if (!s || !L || !L->shadowMap) return REFUSED;
    lightOn(L, true);
    // The surfaces are drawn again at the depths they already have; a strict GL_LESS would reject
    // them all.
    glDepthFunc(GL_LEQUAL);
    ViewMatrix eye;
    // Unit 1 looks up the map depth m and adds its complement to the alpha from unit 0: d + (1 -
    // m) - 0.5. With d = 100/255 and m = 102/255 this is about 0.49 and the fragment is kept; with
    // d = 120/255 it is about 0.57 and the fragment is dropped. The colour passes through
    // untouched.
    activeTexture(s, GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, L->shadowMap->texture);
    glEnable(GL_TEXTURE_2D);
    texGen(L->shadowMap->planes1);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
    glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB, GL_REPLACE);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_RGB, GL_PREVIOUS);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_RGB, GL_SRC_COLOR);
    glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_ALPHA, GL_ADD_SIGNED);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_ALPHA, GL_PREVIOUS);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_ALPHA, GL_SRC_ALPHA);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_ALPHA, GL_TEXTURE);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND1_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    activeTexture(s, GL_TEXTURE0);
    // Unit 0 turns the fragment's own depth d into an alpha value through the ramp, so it is
    // rounded to 8 bits just as the map is. Its colour is the lit primary colour, which unit 1
    // receives as GL_PREVIOUS.
    glBindTexture(GL_TEXTURE_1D, s->shadow.rampTexture);
    glEnable(GL_TEXTURE_1D);
    texGen(L->shadowMap->planes2);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
    glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB, GL_REPLACE);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_RGB, GL_PRIMARY_COLOR);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_RGB, GL_SRC_COLOR);
    glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_ALPHA, GL_REPLACE);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_ALPHA, GL_TEXTURE);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_ALPHA, GL_SRC_ALPHA);
    return 0;
}

RtStatus depthCompareBegin(void *c) {
    auto *p = static_cast<PassState *>(c);
    State *s = state();
    RtOpenGLLight *L = currentShadowed(p);
    if (!s || !L || !L->shadowMap) return REFUSED;
    lightOn(L, true);
    glDepthFunc(GL_LEQUAL);
    // Here shadow is expressed as colour, not as a rejected fragment: a failed comparison looks up
    // 0, which modulates the light to black, and adding black changes nothing.
    glDisable(GL_ALPHA_TEST);
    ViewMatrix eye;
    activeTexture(s, GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, L->shadowMap->texture);
    // Compare mode belongs to the texture object, and a map made while programs were active was
    // created without it, so it is set again on each use.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_R_TO_TEXTURE);
    glEnable(GL_TEXTURE_2D);
    texGen(L->shadowMap->planes1);
    return 0;
}

typedef void (*CombinerParameteri)(GLenum, GLint);
typedef void (*CombinerInput)(GLenum, GLenum, GLenum, GLenum, GLenum, GLenum);
typedef void (*CombinerOutput)(GLenum, GLenum, GLenum, GLenum, GLenum, GLenum, GLenum, GLboolean, GLboolean,
                               GLboolean);
typedef void (*FinalCombinerInput)(GLenum, GLenum, GLenum, GLenum);

// The register combiners of the mark pass (low = false) or of the low byte
// pass (low = true); nothing without the entry points.
void combiners(State *s, bool low) {
    if (!s->current) return;
    RtFunc *f = s->current->combinerProcs;
    auto parameteri = reinterpret_cast<CombinerParameteri>(f[3]);
    auto input = reinterpret_cast<CombinerInput>(f[4]);
    auto output = reinterpret_cast<CombinerOutput>(f[5]);
    auto final = reinterpret_cast<FinalCombinerInput>(f[6]);
    // If one entry point is missing the function returns before changing any GL state.
    if (!parameteri || !input || !output || !final) return;
    // Both constants read the zero register: inverted it gives 1, taken as it is it gives 0.
    const GLenum ONE = GL_UNSIGNED_INVERT_NV, ZERO = GL_UNSIGNED_IDENTITY_NV;
    parameteri(GL_NUM_GENERAL_COMBINERS_NV, low ? 2 : 1);
    // The mark pass compares high bytes alone. Its alpha sum is 1 * map + 1 * (-fragment), so
    // spare0 alpha is positive exactly where the map's high byte is the greater one and the
    // fragment is lit whatever the low bytes say.
    if (!low) {
        output(GL_COMBINER0_NV, GL_RGB, GL_DISCARD_NV, GL_DISCARD_NV, GL_DISCARD_NV, GL_NONE, GL_NONE, GL_FALSE,
               GL_FALSE, GL_FALSE);
        input(GL_COMBINER0_NV, GL_ALPHA, GL_VARIABLE_A_NV, GL_ZERO, ONE, GL_ALPHA);
        input(GL_COMBINER0_NV, GL_ALPHA, GL_VARIABLE_B_NV, GL_TEXTURE0, GL_SIGNED_IDENTITY_NV, GL_ALPHA);
        input(GL_COMBINER0_NV, GL_ALPHA, GL_VARIABLE_C_NV, GL_ZERO, ONE, GL_ALPHA);
        input(GL_COMBINER0_NV, GL_ALPHA, GL_VARIABLE_D_NV, GL_TEXTURE1, GL_SIGNED_NEGATE_NV, GL_ALPHA);
        output(GL_COMBINER0_NV, GL_ALPHA, GL_DISCARD_NV, GL_DISCARD_NV, GL_SPARE0_NV, GL_NONE, GL_NONE, GL_FALSE,
               GL_FALSE, GL_FALSE);
    } else {
        // For the low byte pass the first combiner leaves two results in spare0: in colour the
        // map's low byte minus the fragment's, and in alpha the fragment's high byte minus the
        // map's plus one half. Equal high bytes thus give an alpha of 0.5.
        input(GL_COMBINER0_NV, GL_RGB, GL_VARIABLE_A_NV, GL_ZERO, ONE, GL_RGB);
        input(GL_COMBINER0_NV, GL_RGB, GL_VARIABLE_B_NV, GL_TEXTURE0, GL_SIGNED_IDENTITY_NV, GL_RGB);
        input(GL_COMBINER0_NV, GL_RGB, GL_VARIABLE_C_NV, GL_ZERO, ONE, GL_RGB);
        input(GL_COMBINER0_NV, GL_RGB, GL_VARIABLE_D_NV, GL_TEXTURE1, GL_SIGNED_NEGATE_NV, GL_RGB);
        output(GL_COMBINER0_NV, GL_RGB, GL_DISCARD_NV, GL_DISCARD_NV, GL_SPARE0_NV, GL_NONE, GL_NONE, GL_FALSE,
               GL_FALSE, GL_FALSE);
        input(GL_COMBINER0_NV, GL_ALPHA, GL_VARIABLE_A_NV, GL_ZERO, ONE, GL_ALPHA);
        input(GL_COMBINER0_NV, GL_ALPHA, GL_VARIABLE_B_NV, GL_TEXTURE1, GL_UNSIGNED_IDENTITY_NV, GL_ALPHA);
        input(GL_COMBINER0_NV, GL_ALPHA, GL_VARIABLE_C_NV, GL_ZERO, ONE, GL_ALPHA);
        input(GL_COMBINER0_NV, GL_ALPHA, GL_VARIABLE_D_NV, GL_TEXTURE0, GL_UNSIGNED_INVERT_NV, GL_ALPHA);
        output(GL_COMBINER0_NV, GL_ALPHA, GL_DISCARD_NV, GL_DISCARD_NV, GL_SPARE0_NV, GL_NONE,
               GL_BIAS_BY_NEGATIVE_ONE_HALF_NV, GL_FALSE, GL_FALSE, GL_FALSE);
        output(GL_COMBINER1_NV, GL_RGB, GL_DISCARD_NV, GL_DISCARD_NV, GL_DISCARD_NV, GL_NONE, GL_NONE, GL_FALSE,
               GL_FALSE, GL_FALSE);
        // The second combiner has its last argument, the mux flag, set: spare0 alpha is tested
        // against one half to choose between the low byte difference, read from blue, and zero.
        // The choice replaces spare0 alpha.
        input(GL_COMBINER1_NV, GL_ALPHA, GL_VARIABLE_A_NV, GL_ZERO, ONE, GL_ALPHA);
        input(GL_COMBINER1_NV, GL_ALPHA, GL_VARIABLE_B_NV, GL_SPARE0_NV, GL_SIGNED_IDENTITY_NV, GL_BLUE);
        input(GL_COMBINER1_NV, GL_ALPHA, GL_VARIABLE_C_NV, GL_ZERO, ZERO, GL_ALPHA);
        input(GL_COMBINER1_NV, GL_ALPHA, GL_VARIABLE_D_NV, GL_ZERO, ZERO, GL_ALPHA);
        output(GL_COMBINER1_NV, GL_ALPHA, GL_DISCARD_NV, GL_DISCARD_NV, GL_SPARE0_NV, GL_NONE, GL_NONE, GL_FALSE,
               GL_FALSE, GL_TRUE);
    }
    // The final stage computes A B + (1 - A) C + D, which with A = 1 and C = D = 0 is the lit
    // primary colour. Alpha is spare0 alpha with negative values clamped to 0, ready for the alpha
    // test of greater than 0.
    final(GL_VARIABLE_A_NV, GL_ZERO, ONE, GL_RGB);
    final(GL_VARIABLE_B_NV, GL_PRIMARY_COLOR_NV, GL_UNSIGNED_IDENTITY_NV, GL_RGB);
    final(GL_VARIABLE_C_NV, GL_ZERO, ZERO, GL_RGB);
    final(GL_VARIABLE_D_NV, GL_ZERO, ZERO, GL_RGB);
    final(GL_VARIABLE_G_NV, GL_SPARE0_NV, GL_UNSIGNED_IDENTITY_NV, GL_ALPHA);
    glEnable(GL_REGISTER_COMBINERS_NV);
}

RtStatus stencilMarkBegin(void *c) {
    auto *p = static_cast<PassState *>(c);
    State *s = state();
    RtOpenGLLight *L = currentShadowed(p);
    if (!s || !L || !L->shadowMap) return REFUSED;
    lightOn(L, true);
    glDepthFunc(GL_LEQUAL);
    {
        // The units are the other way round from rampCompareBegin: map on unit 0, ramp on unit 1.
        // The combiners name the units directly, so both places have to change together.
        ViewMatrix eye;
        activeTexture(s, GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, L->shadowMap->texture);
        glEnable(GL_TEXTURE_2D);
        texGen(L->shadowMap->planes1);
        activeTexture(s, GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_2D, s->shadow.rampTexture);
        glEnable(GL_TEXTURE_2D);
        texGen(L->shadowMap->planes2);
        activeTexture(s, GL_TEXTURE0);
    }
    combiners(s, false);
    const RtNat32 bits = s->current ? (RtNat32)s->current->stencilBits : 0;
    // Each light uses one bit, from the top down. With 8 bits the first light takes 0x80 and the
    // eighth 0x01; the ninth finds 0, so the stencil is cleared and 0x80 is used again.
    if (p->stencilBit == 0 && bits > 0) {
        p->stencilBit = 1u << (bits - 1);
        // glClear obeys the stencil write mask, which an earlier light has narrowed to one bit, so
        // it is opened first.
        glStencilMask(~0u);
        glClear(GL_STENCIL_BUFFER_BIT);
    }
    // The alpha test comes before the stencil test, so only fragments lit by their high byte get
    // the mark. The write mask confines it to this light's bit.
    glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    glStencilFunc(GL_ALWAYS, (GLint)p->stencilBit, p->stencilBit);
    glStencilMask(p->stencilBit);
    return 0;
}

// Runs straight after stencilMarkBegin's pass and reuses its light, textures and planes; only the
// combiners and the stencil state change.
RtStatus lowByteBegin(void *c) {
    auto *p = static_cast<PassState *>(c);
    State *s = state();
    if (!p || !s) return REFUSED;
    combiners(s, true);
    glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
    // Marked fragments received this light in the mark pass; drawing only where the bit is 0 keeps
    // them from receiving it twice.
    glStencilFunc(GL_EQUAL, 0, p->stencilBit);
    return 0;
}

RtStatus lightPassEnd(void *c) {
    auto *p = static_cast<PassState *>(c);
    if (!p) return REFUSED;
    // The light has to be switched off before current moves on, because afterwards the index names
    // the next light.
    if (RtOpenGLLight *L = currentShadowed(p)) lightOn(L, false);
    p->current += 1;
    return 0;
}

RtStatus lightPassEndShift(void *c) {
    const RtStatus st = lightPassEnd(c);
    // The next light gets the next lower bit. Shifting 0x01 gives 0, which stencilMarkBegin takes
    // as the sign to clear and start again.
    if (auto *p = static_cast<PassState *>(c)) p->stencilBit >>= 1;
    return st;
}

// Prepares the pass that multiplies the summed light by the surface colour. The scene lighting
// setting is saved before it is zeroed, because finalEnd puts it back.
void finalCommon(PassState *p, State *s) {
    p->savedLighting = s->lighting;
    s->lighting = 0;
    s->passLighting = 0;
    RiOpenGLInvalidateState(1);
    RiOpenGLSetLighting(0);
    RiOpenGLSetBlend(0);
    // The new pixel is source times destination: light of 0.5 already in the picture and a surface
    // colour of 0.8 give 0.4. The direct GL calls follow RiOpenGLSetBlend(0), so blending is on
    // whatever that call leaves behind.
    glBlendFunc(GL_DST_COLOR, GL_ZERO);
    glEnable(GL_BLEND);
    s->passFinal = 1;
}

void unitsOff(State *s, bool modulate) {
    // Unit 1 goes first so that unit 0 is the selected one when the loop ends.
    for (GLenum unit : {GL_TEXTURE1, GL_TEXTURE0}) {
        activeTexture(s, unit);
        if (modulate) glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        texGenOff();
        glDisable(GL_TEXTURE_2D);
        glDisable(GL_TEXTURE_1D);
    }
}

RtStatus finalBegin(void *c) {
    auto *p = static_cast<PassState *>(c);
    State *s = state();
    if (!p || !s) return REFUSED;
    glDisable(GL_ALPHA_TEST);
    glDepthFunc(GL_LEQUAL);
    // The ramp comparison left both units in GL_COMBINE mode, so the environment goes back to
    // GL_MODULATE for the surface textures.
    unitsOff(s, true);
    finalCommon(p, s);
    return 0;
}

RtStatus combinerFinalBegin(void *c) {
    auto *p = static_cast<PassState *>(c);
    State *s = state();
    if (!p || !s) return REFUSED;
    glDisable(GL_ALPHA_TEST);
    glDepthFunc(GL_LEQUAL);
    // This variant also has to end the stencil test and the combiners; either would otherwise keep
    // filtering or replacing the colours of the final pass.
    glDisable(GL_STENCIL_TEST);
    unitsOff(s, false);
    glDisable(GL_REGISTER_COMBINERS_NV);
    finalCommon(p, s);
    return 0;
}

// Closes the frame: the flags, the lighting setting and the geometry cache setting changed by the
// passes go back to normal here.
RtStatus finalEnd(PassState *p, bool dirty) {
    State *s = state();
    if (!p || !s) return REFUSED;
    s->passFinal = 0;
    RiOpenGLSetLighting(1);
    glDisable(GL_BLEND);
    s->passAmbientOff = 0;
    s->lighting = p->savedLighting;
    s->geometryCache = p->savedGeometryCache;
    // At least one unit is reset, even when the context reports none. The loop can end on a high
    // unit, so unit 0 is selected again after it.
    const RtNat32 units = (s->current && s->current->textureUnits > 0) ? (RtNat32)s->current->textureUnits : 1;
    for (RtNat32 u = 0; u < units; ++u) {
        activeTexture(s, GL_TEXTURE0 + u);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        glDisable(GL_TEXTURE_2D);
    }
    activeTexture(s, GL_TEXTURE0);
    if (dirty) s->cache.dirty |= DIRTY_TEXTURE_2D;
    return 0;
}

RtStatus finalEnd35(void *c) { return finalEnd(static_cast<PassState *>(c), true); }
RtStatus finalEnd4(void *c) { return finalEnd(static_cast<PassState *>(c), false); }

// Serves both as the plan's release function and as the clean-up for a half-built record from
// passSetup, where either array can still be null.
RtStatus passStateFree(void *c) {
    auto *p = static_cast<PassState *>(c);
    if (!p) return RI_ERR_BAD_ARG;
    RiDeallocate(p->unshadowed);
    RiDeallocate(p->shadowed);
    RiDeallocate(p);
    return 0;
}

// Builds the plan's context. Null means failure, with everything allocated here released again;
// RiOpenGLShadowPassPlanCreate then gives the plan up.
void *passSetup(void *) {
    State *s = state();
    if (!s) return nullptr;
    auto *p = static_cast<PassState *>(RiAllocate(sizeof(PassState)));
    if (!p) return nullptr;
    // Counts and pointers start at zero, so passStateFree can be called at any point from here on.
    std::memset(p, 0, sizeof *p);
    const RtNat32 bits = s->current ? (RtNat32)s->current->stencilBits : 0;
    // The highest stencil bit: 8 bits give 0x80. Without a stencil buffer it is 0.
    p->stencilBit = bits > 0 ? 1u << (bits - 1) : 0;
    const RtNat32 t = s->shadow.technique;
    RtOpenGLLight **lights = nullptr;
    const RtNat32 n = RiOpenGLLightsActive(&lights);
    const RtInt32 group = currentDeviceGroup();
    // Lights are classified first and copied afterwards, since the array sizes are known only when
    // the whole list has been seen.
    bool *shadowed = n ? static_cast<bool *>(RiAllocate(n * sizeof(bool))) : nullptr;
    if (n && !shadowed) {
        RiDeallocate(p);
        return nullptr;
    }
    for (RtNat32 i = 0; i < n; ++i) {
        RtOpenGLLight *L = lights[i];
        shadowed[i] = false;
        RtOpenGLShadowMap *M = L->shadowMap;
        if (!M) continue;
        // A map counts only if it is valid in the current device group, was made for the technique
        // now in force, and the shader still asks for shadows. That argument is read afresh for
        // each plan.
        if (M->valid && M->group == group) {
            RtData d{};
            M->castsShadows = (shaderArg(L->shader, "shadows", &d) && d.u.n32) ? 1 : 0;
            if (M->technique == t && M->castsShadows) {
                shadowed[i] = true;
                ++p->shadowedCount;
                continue;
            }
        }
        // A map that fails one of these tests is freed, not kept for later, and its light is drawn
        // as unshadowed.
        RiOpenGLShadowMapFree(L);
    }
    p->unshadowedCount = n - p->shadowedCount;
    if (p->unshadowedCount)
        p->unshadowed = static_cast<RtOpenGLLight **>(RiAllocate(p->unshadowedCount * sizeof(RtOpenGLLight *)));
    if (p->shadowedCount)
        p->shadowed = static_cast<RtOpenGLLight **>(RiAllocate(p->shadowedCount * sizeof(RtOpenGLLight *)));
    if ((p->unshadowedCount && !p->unshadowed) || (p->shadowedCount && !p->shadowed)) {
        RiDeallocate(shadowed);
        passStateFree(p);
        return nullptr;
    }
    // Both arrays keep the order of the active light list.
    RtNat32 a = 0, b = 0;
    for (RtNat32 i = 0; i < n; ++i) {
        if (shadowed[i]) p->shadowed[b++] = lights[i];
        else p->unshadowed[a++] = lights[i];
    }
    RiDeallocate(shadowed);
    return p;
}

// Makes the lookup texture for the current technique, or keeps the one at hand if its technique
// and device group still fit.
RtStatus rampTextureMake(ShadowTechnique *T) {
    const RtInt32 group = currentDeviceGroup();
    if (T->rampTexture && T->rampKind == T->technique && T->rampGroup == group) return 0;
    // Technique 5 needs no ramp, so rampTexture stays 0 and only the recorded kind and group can
    // show that the work is done.
    if (T->technique == 5 && T->rampKind == 5 && T->rampGroup == group) return 0;
    if (T->rampTexture) RiOpenGLTextureDelete(T->rampTexture, T->rampGroup);
    T->rampTexture = 0;
    GLuint name = 0;
    switch (T->technique) {
    case 3: {
        unsigned char bytes[256];
        // Texel i holds the value i, so a lookup at depth 0.3 falls in texel 76 and returns
        // 76/255: the depth cut to one byte.
        for (int i = 0; i < 256; ++i) bytes[i] = (unsigned char)i;
        glGenTextures(1, &name);
        glBindTexture(GL_TEXTURE_1D, name);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage1D(GL_TEXTURE_1D, 0, GL_INTENSITY8, 256, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE, bytes);
        glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_WRAP_S, GL_CLAMP);
        glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glBindTexture(GL_TEXTURE_1D, 0);
        break;
    }
    case 4: {
        auto *bytes = static_cast<unsigned char *>(RiAllocate(256 * 256 * 2));
        if (!bytes) return NO_MEMORY;
        for (int i = 0; i < 256; ++i)
            for (int j = 0; j < 256; ++j) {
                // The row, chosen by t, goes to luminance as the low byte; the column, chosen by
                // s, goes to alpha as the high byte. Depth 0.3 selects column 76 and row 204, and
                // 76 * 256 + 204 = 19660 is the 16-bit depth.
                bytes[2 * (256 * i + j)] = (unsigned char)i;
                bytes[2 * (256 * i + j) + 1] = (unsigned char)j;
            }
        glGenTextures(1, &name);
        glBindTexture(GL_TEXTURE_2D, name);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE8_ALPHA8, 256, 256, 0, GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE,
                     bytes);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP);
        // t runs up to 256 and only its fraction matters, so T has to repeat; with clamping,
        // nearly every depth would read the last row.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glBindTexture(GL_TEXTURE_2D, 0);
        RiDeallocate(bytes);
        if (State *s = state()) s->cache.dirty |= DIRTY_TEXTURE_2D;
        break;
    }
    case 5: break;
    // An unknown technique leaves before the record is updated, with no ramp texture held.
    default: return OUT_OF_TABLE;
    }
    T->rampTexture = name;
    T->rampKind = T->technique;
    T->rampGroup = group;
    return 0;
}

} // namespace

extern "C" {

// Deletes the texture in the group that made it but keeps the record, which
// RiOpenGLShadowMapRender can fill again.
RtStatus RiOpenGLShadowMapRelease(RtOpenGLShadowMap *M) {
    if (!M) return REFUSED;
    RtStatus st = 0;
    if (M->texture) st = RiOpenGLTextureDelete(M->texture, M->group);
    M->texture = 0;
    M->valid = 0;
    return st;
}

// Releases the texture first and then the record itself; a light without a map is a success.
RtStatus RiOpenGLShadowMapFree(RtOpenGLLight *L) {
    if (!L) return REFUSED;
    if (!L->shadowMap) return 0;
    const RtStatus st = RiOpenGLShadowMapRelease(L->shadowMap);
    RiDeallocate(L->shadowMap);
    L->shadowMap = nullptr;
    return st;
}

RtStatus RiOpenGLShadowMapRender(RtShader *S, RtGenericReference *P) {
    State *s = state();
    if (!s) return REFUSED;
    // A map is rendered in a picture of its own: not inside an open one,
    // whose settings it could neither override nor restore.
    if (s->imageOpen) return REFUSED;
    RtOpenGLLight *L = RiOpenGLLightGet(S);
    if (!L) return 0;
    if (L->type != T_DISTANT && L->type != T_SPOT && L->type != T_SUN) return TOLERATED;
    RtOpenGLShadowMap *M = L->shadowMap;
    // A valid map is kept as it is. Changes to the shader are not looked for here;
    // RiOpenGLShadowMapMatches does that.
    if (M && M->valid) return 0;
    if (M) {
        RiOpenGLShadowMapRelease(M);
    } else {
        M = static_cast<RtOpenGLShadowMap *>(RiAllocate(sizeof(RtOpenGLShadowMap)));
        if (!M) return NO_MEMORY;
        std::memset(M, 0, sizeof *M);
        L->shadowMap = M;
    }
    // The size asked for is kept apart from the size used. The latter may be reduced below, and
    // comparing against it would make a reduced map look outdated every time.
    M->requested = readResolution(S);
    M->resolution = M->requested ? M->requested : 2;
    double v = 0;
    if (readNumber(S, "shadow quality", &v)) M->quality = (RtNat32)v;
    if (readNumber(S, "shadow tolerance", &v)) M->tolerance = v;
    if (readNumber(S, "shadow softness", &v)) M->softness = v;
    RtData d{};
    M->castsShadows = (shaderArg(S, "shadows", &d) && d.u.n32) ? 1 : 0;
    // Copies of the light's position, target and cone at the time of rendering, against which
    // RiOpenGLShadowMapMatches later judges the shader.
    std::memcpy(M->location, L->location, sizeof M->location);
    std::memcpy(M->target, L->target, sizeof M->target);
    M->halfCone = L->halfCone;

    Saved saved{};
    // From here on each return has to pass through restore, and through RiOpenGLImageEnd if the
    // image was opened.
    override(saved);
    RtStatus result = RiOpenGLImageBegin();
    if (s->imageOpen) {
        if (!s->shadow.enabled) {
            result |= TOLERATED;
        } else {
            RtInt32 w = 0, h = 0;
            RtNat32 res = M->resolution;
            if (drawableSize(&w, &h)) {
                // The map is read from the drawable, so it can be no larger than that. A request
                // of 1024 in an 800 by 600 window drops to 800, then 600, then to the power of two
                // below it, 512. A size that fits is left unrounded.
                bool clamped = false;
                if (w >= 0 && res > (RtNat32)w) res = (RtNat32)w, clamped = true;
                if (h >= 0 && res > (RtNat32)h) res = (RtNat32)h, clamped = true;
                if (clamped && res > 0) {
                    RtNat32 p = 1;
                    while (p * 2 <= res) p *= 2;
                    res = p;
                }
            }
            // A drawable with no width or height leaves nothing to render into; the image is
            // closed and the settings are put back before refusing.
            if (res == 0) {
                RiOpenGLImageEnd();
                restore(saved);
                return REFUSED;
            }
            M->resolution = res;
            result |= renderDepth(s, L, M, P);
        }
        result |= RiOpenGLImageEnd();
    }
    restore(saved);
    // The counter moves only when every step succeeded, since one stray status bit makes result
    // nonzero.
    if (result == 0) ++s->lightChanges;
    return result;
}

RtStatus RiOpenGLShadowMapCreate(RtShader *light, RtGenericReference *primitives) {
    if (!light || !primitives) return REFUSED;
    // The caller learns of a failure from the diagnostic; the answer stays
    // 0 once both arguments are given.
    const RtStatus st = RiOpenGLShadowMapRender(light, primitives);
    // TOLERATED, the answer for a light type without maps or for disabled shadows, is not reported
    // as a failure.
    if (st != 0 && st != TOLERATED) {
        RiDiagnosticBegin(0x20000000u, 940, MODULE);
        RiDiagnosticString((st & NO_MEMORY) == NO_MEMORY ? "memory exhausted"
                           : st == REFUSED                ? "refused (a picture is open, or no drawable)"
                                                          : "the map could not be drawn");
        RiDiagnosticEnd();
    }
    return 0;
}

RtStatus RiOpenGLLightListShadowMapCreate(RtGenericReference *lights, RtGenericReference *primitives) {
    if (!lights || !primitives) return REFUSED;
    RtStatus st = 0;
    RtGenericReference *node = lights;
    // The list may be circular or end in null; the loop stops at either. Nodes without a datum are
    // skipped, and a failing light does not keep the rest from being rendered.
    do {
        if (node->datum) st |= RiOpenGLShadowMapRender(static_cast<RtShader *>(node->datum), primitives);
        node = node->next;
    } while (node && node != lights);
    return st;
}

// Only looks the light up and creates nothing. It says that a usable map exists, not that it still
// agrees with the shader.
RtInt32 RiOpenGLShadowMapIsAvailable(RtShader *light) {
    State *s = state();
    if (!s || !light || !s->lightCache) return 0;
    auto *L = static_cast<RtOpenGLLight *>(RiOpenGLCacheFind(s->lightCache, light));
    return (L && L->shadowMap && L->shadowMap->valid && L->shadowMap->group == currentDeviceGroup()) ? 1 : 0;
}

RtInt32 RiOpenGLShadowMapIsValid(RtShader *S) {
    State *s = state();
    if (!s || !S || !s->lightCache) return 0;
    return RiOpenGLShadowMapMatches(S, static_cast<RtOpenGLLight *>(RiOpenGLCacheFind(s->lightCache, S)));
}

RtInt32 RiOpenGLShadowMapMatches(RtShader *S, const RtOpenGLLight *L) {
    if (!S || !L || !L->shadowMap || !L->shadowMap->valid) return 0;
    const RtOpenGLShadowMap *M = L->shadowMap;
    if (readResolution(S) != M->requested) return 0;
    if (L->type == T_SPOT) {
        double cone = 0;
        if (readNumber(S, "cone angle", &cone)) {
            // The shader gives the full angle, the map holds half of it. The tolerance grows with
            // the size: halves of 30 and 30.05 differ by 0.05, under the limit of about 0.061, and
            // match.
            const double a = cone * 0.5, b = M->halfCone;
            if (std::fabs(a - b) >= (std::fabs(a) + std::fabs(b) + 1) * 0.001) return 0;
        }
    }
    // A light without "location" or "to" (a sun light's direction is a
    // uniform of its own) is judged on what it has.
    double p[3];
    if (readPoint(S, "location", p) && far3(p, M->location)) return 0;
    if (readPoint(S, "to", p) && far3(p, M->target)) return 0;
    return 1;
}

// Returns null when the frame cannot be drawn by these passes, for instance while programs are
// active. The ramp comes first because the passes bind it without checking.
RtOpenGLScenePasses *RiOpenGLShadowPassPlanCreate(void) {
    State *s = state();
    if (!s || s->programsActive) return nullptr;
    if (rampTextureMake(&s->shadow) != 0) return nullptr;
    RtOpenGLScenePasses *plan = RiOpenGLScenePassesCreate(2, passSetup, passStateFree);
    if (!plan) return nullptr;
    auto *p = static_cast<PassState *>(plan->context);
    if (!p) {
        RiOpenGLScenePassesDestroy(plan);
        return nullptr;
    }
    // passSetup has run inside the creation call, so the number of shadowed lights is known and
    // fixes the number of passes.
    const RtNat32 k = p->shadowedCount;
    RtStatus st = 0;
    switch (s->shadow.technique) {
    case 3:
    case 5:
        // One pass per shadowed light between the first and the final one: with two lights, passes
        // 0, 1, 2 and 3.
        st |= RiOpenGLScenePassesSet(plan, 0, unshadowedBegin35, unshadowedEndAlpha);
        for (RtNat32 i = 1; i <= k; ++i)
            st |= RiOpenGLScenePassesSet(plan, i, s->shadow.technique == 3 ? rampCompareBegin : depthCompareBegin,
                                         lightPassEnd);
        st |= RiOpenGLScenePassesSet(plan, k + 1, finalBegin, finalEnd35);
        break;
    case 4:
        st |= RiOpenGLScenePassesSet(plan, 0, unshadowedBegin4, unshadowedEndStencil);
        // Two passes per light: with two lights the pairs are 1, 2 and 3, 4, and the final pass is
        // 5. The mark pass has no end function, because its light must stay on and current for the
        // low byte pass.
        for (RtNat32 i = 0; i < k; ++i) {
            st |= RiOpenGLScenePassesSet(plan, 2 * i + 1, stencilMarkBegin, nullptr);
            st |= RiOpenGLScenePassesSet(plan, 2 * i + 2, lowByteBegin, lightPassEndShift);
        }
        st |= RiOpenGLScenePassesSet(plan, 2 * k + 1, combinerFinalBegin, finalEnd4);
        break;
    default: break;
    }
    if (st != 0) {
        RiOpenGLScenePassesDestroy(plan);
        return nullptr;
    }
    return plan;
}

} // extern "C"
