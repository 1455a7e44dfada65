// module.cpp - GL utilities (142, "riglutil"): the tiled image overlay,
// the light-placement marker, the axes indicator and the viewport
// read-back, all drawn into the current GL context and viewport.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glu.h>

#include <cmath>
#include <cstring>

#include "quarn/riglutil.h"
#include "quarn/rimemman.h"
#include "quarn/risystem.h"
#include "quarn/riview.h"
#include "risystem/modentry.h"

namespace {

constexpr RtModuleId MODULE = 142;

// The axes record shared by the light markers and the sphere quadric of
// their influence spheres.
RtGLAxes *g_sharedAxes = nullptr;
// Stays null until a marker is first drawn with its spheres shown, and goes back to null when it
// is released, so the next such draw makes a new quadric.
GLUquadric *g_sphere = nullptr;

// Start and terminate have no work to do, because GL lists and quadrics are made by the draw calls
// that first need them and released by the destroy functions.
RtStatus nothing() { return 0; }
RtStatus controlSet(RtControlId, const RtData *) { return 0; }
RtStatus controlGet(RtControlId, RtData *) { return 0; }
RtStatus moduleExecute(RtNat32) { return 256; }

// Hands out each entry point as a generic RtFunc, so the receiver must cast it back to the real
// signature before calling. The id is looked up before the mode is tested, so an unknown id is an
// error for a set as well. On an error or a set, *function is left untouched.
RtStatus callBack(RtInt32 mode, RtControlId id, RtFunc *function) {
    if (!function) return RI_ERR_BAD_ARG;
    RtFunc f = nullptr;
    switch (id) {
    case RI_CALLBACK_GL_OVERLAY_CREATE: f = (RtFunc)RiGLOverlayCreate; break;
    case RI_CALLBACK_GL_OVERLAY_DESTROY: f = (RtFunc)RiGLOverlayDestroy; break;
    case RI_CALLBACK_GL_OVERLAY_DRAW: f = (RtFunc)RiGLOverlayDraw; break;
    case RI_CALLBACK_GL_LIGHT_MARKER_CREATE: f = (RtFunc)RiGLLightMarkerCreate; break;
    case RI_CALLBACK_GL_LIGHT_MARKER_DESTROY: f = (RtFunc)RiGLLightMarkerDestroy; break;
    case RI_CALLBACK_GL_LIGHT_MARKER_DRAW: f = (RtFunc)RiGLLightMarkerDraw; break;
    case RI_CALLBACK_GL_AXES_CREATE: f = (RtFunc)RiGLAxesCreate; break;
    case RI_CALLBACK_GL_AXES_DESTROY: f = (RtFunc)RiGLAxesDestroy; break;
    case RI_CALLBACK_GL_AXES_DRAW: f = (RtFunc)RiGLAxesDraw; break;
    case RI_CALLBACK_GL_READ_BACK_CREATE: f = (RtFunc)RiGLReadBackCreate; break;
    case RI_CALLBACK_GL_READ_BACK_DESTROY: f = (RtFunc)RiGLReadBackDestroy; break;
    case RI_CALLBACK_GL_READ_BACK: f = (RtFunc)RiGLReadBack; break;
    default: return RI_ERR_BAD_ARG;
    }
    if (mode != 0) return 0; // a set is accepted and ignored
    *function = f;
    return 0;
}

const RtModuleDescription utilitiesModule = {
    .id = MODULE,
    .name = "riglutil",
    .buildTag = "riglutil 7.4.1",
    .buildTime = 0x4017D82Cu,
    .controlSet = controlSet,
    .controlGet = controlGet,
    .start = nothing,
    .purge = nullptr,
    .execute = moduleExecute,
    .terminate = nothing,
    .update = nullptr,
    .callBack = callBack,
    .progressSet = nullptr,
    .progressGet = nullptr,
    .processText = nullptr,
    .preTerminate = nullptr,
};

// Copies three consecutive doubles out of the view parameter. On failure out is not written, so
// callers load it with a default first and may ignore the result.
bool viewPoint(RtView view, RtNat32 number, RtDouble out[3]) {
    RtData d{};
    if (RiViewGetParameter(view, number, &d) != 0 || !d.u.ptr) return false;
    std::memcpy(out, d.u.ptr, 3 * sizeof(RtDouble));
    return true;
}

void compileArrow(RtGLAxes *a) {
    gluCylinder((GLUquadric *)a->cylinder, 0.1, 0.1, 0.8, 20, 20);
    glTranslated(0, 0, 0.8);
    gluDisk((GLUquadric *)a->disk, 0, 0.2, 20, 10);
    gluCylinder((GLUquadric *)a->cone, 0.2, 0, 0.2, 20, 20);
}

// Pixel of a world point in a W by H viewport, top-down rows turned up.
bool project(const RtDouble p[3], GLint w, GLint h, RtDouble &x, RtDouble &y, RtDouble &hw, RtInt32 &px,
             RtInt32 &py) {
    RtPoint world = {p[0], p[1], p[2]};
    RtHPoint s = {0, 0, 0, 1};
    if (RiViewProjectWorldToScreen(world, s) != 0 || s[3] == 0) return false;
    // x and y are returned before the division by hw, so that a caller can combine two points in
    // homogeneous form. The zero test above protects the divisions below.
    x = s[0], y = s[1], hw = s[3];
    px = (RtInt32)(w * x / hw);
    // With h = 600, a y / hw of 0.25 gives 600 - 150 = 450, counted from the bottom as the glOrtho
    // set-ups here expect.
    py = (RtInt32)(h - h * y / hw);
    return true;
}

// Outlines a square reaching 3 units to each side of the point. It needs a projection of one unit
// per pixel, and it leaves green as the current colour, which the marker's connecting lines then
// use.
void mark(RtInt32 x, RtInt32 y) {
    glColor3d(0, 1, 0);
    glBegin(GL_LINES);
    glVertex2i(x - 3, y - 3), glVertex2i(x + 3, y - 3);
    glVertex2i(x + 3, y - 3), glVertex2i(x + 3, y + 3);
    glVertex2i(x + 3, y + 3), glVertex2i(x - 3, y + 3);
    glVertex2i(x - 3, y + 3), glVertex2i(x - 3, y - 3);
    glEnd();
}

} // namespace

extern "C" {

RtStatus RiEntryGLUtilities(RtNat32 query, RtData *answer) {
    return RiModuleAnswerQuery(&utilitiesModule, query, answer);
}

// ---- Overlay ----

RtGLOverlay *RiGLOverlayCreate(RtImage *image, RtInt32 x, RtInt32 y, RtInt32 columns, RtInt32 rows, RtDouble alpha) {
    if (!image || !image->data || image->width == 0 || image->height == 0) return nullptr;
    // The image's own layout: three bytes (red, green, blue) or four with
    // alpha; other depths cannot be read as colours.
    const RtNat32 bytes = image->bitsPerPixel / 8;
    if (image->bitsPerPixel != 24 && image->bitsPerPixel != 32) return nullptr;
    // The cap keeps the RGBA copy at or below 16384 * 16384 * 4 = 2^30 bytes, and lets both sizes
    // fit the signed fields they are stored in.
    if (image->width > 16384 || image->height > 16384) return nullptr;
    // A row size of zero means tightly packed rows: 101 pixels at 24 bits take 303 bytes. A padded
    // 304 is accepted, while anything below 303 is refused because the copy would read past the
    // row.
    const size_t rowSize = image->rowSize ? image->rowSize : (size_t)image->width * bytes;
    if (rowSize < (size_t)image->width * bytes) return nullptr;
    auto *o = static_cast<RtGLOverlay *>(RiAllocate(sizeof(RtGLOverlay)));
    if (!o) return nullptr;
    o->pixels = static_cast<RtNat8 *>(RiAllocate((size_t)image->width * image->height * 4));
    if (!o->pixels) {
        RiDeallocate(o);
        return nullptr;
    }
    o->width = (RtInt32)image->width, o->height = (RtInt32)image->height;
    o->x = x, o->y = y, o->columns = columns, o->rows = rows;
    // Alpha is expected in 0 to 1 and is truncated, so 0.5 becomes 127. This one value goes into
    // every pixel, and a fourth byte in the source is not used.
    const RtNat8 a = (RtNat8)(RtInt32)(alpha * 255);
    for (RtInt32 r = 0; r < o->height; ++r) {
        // glDrawPixels takes the bottom row first, so the rows are reversed while copying: with
        // height 3, r = 0 reads source row 2. The overlay owns this copy and does not refer to the
        // image again.
        const RtNat8 *src = image->data + (size_t)(o->height - 1 - r) * rowSize;
        RtNat8 *dst = o->pixels + (size_t)r * o->width * 4;
        for (RtInt32 i = 0; i < o->width; ++i) {
            dst[4 * i] = src[bytes * i], dst[4 * i + 1] = src[bytes * i + 1], dst[4 * i + 2] = src[bytes * i + 2];
            dst[4 * i + 3] = a;
        }
    }
    return o;
}

RtStatus RiGLOverlayDestroy(RtGLOverlay *o) {
    if (!o) return 0;
    RiDeallocate(o->pixels);
    RiDeallocate(o);
    return 0;
}

RtStatus RiGLOverlayDraw(RtGLOverlay *o) {
    if (!o) return 2;
    GLint vp[4];
    glGetIntegerv(GL_VIEWPORT, vp);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_LIGHTING);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glOrtho(0, vp[2], 0, vp[3], -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    GLint unpack = 4;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &unpack);
    // RGBA rows are always a multiple of 4 bytes, so an alignment of 4 adds no padding. The
    // caller's value is put back after the tiles are drawn.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    for (RtInt32 r = 0; r < o->rows; ++r) {
        for (RtInt32 c = 0; c < o->columns; ++c) {
            // Tiles run right and up from (x, y): with x = 10 and width 64, column 2 starts at
            // 138. GL drops a whole glDrawPixels image when its raster position is clipped, so a
            // tile shows only if its lower left corner lies inside the viewport.
            glRasterPos2i(o->x + c * o->width, o->y + r * o->height);
            glDrawPixels(o->width, o->height, GL_RGBA, GL_UNSIGNED_BYTE, o->pixels);
        }
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, unpack);
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glEnable(GL_LIGHTING);
    glEnable(GL_DEPTH_TEST);
    return 0;
}

// ---- Axes indicator ----

RtGLAxes *RiGLAxesCreate(void) {
    auto *a = static_cast<RtGLAxes *>(RiAllocate(sizeof(RtGLAxes)));
    // Zero handles mean "not built yet". RiGLAxesDraw relies on this to build on first use, and
    // RiGLAxesDestroy to skip what was never made.
    if (a) std::memset(a, 0, sizeof *a);
    return a;
}

// The GL context that holds the lists must be current here, since glDeleteLists acts on the
// current context.
RtStatus RiGLAxesDestroy(RtGLAxes *a) {
    if (!a) return 0;
    if (a->axesList) glDeleteLists(a->axesList, 1);
    if (a->arrowList) glDeleteLists(a->arrowList, 1);
    if (a->disk) gluDeleteQuadric((GLUquadric *)a->disk);
    if (a->cone) gluDeleteQuadric((GLUquadric *)a->cone);
    if (a->cylinder) gluDeleteQuadric((GLUquadric *)a->cylinder);
    if (a->sphere) gluDeleteQuadric((GLUquadric *)a->sphere);
    RiDeallocate(a);
    return 0;
}

RtStatus RiGLAxesDraw(RtGLAxes *a) {
    if (!a) return 2;
    GLint vp[4];
    glGetIntegerv(GL_VIEWPORT, vp);
    // The indicator is a square with an eighth of the longer viewport side: 1600 by 900 gives 200
    // pixels.
    const GLint s = (vp[2] > vp[3] ? vp[2] : vp[3]) / 8;
    glEnable(GL_LIGHTING);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glEnable(GL_DEPTH_TEST);
    glShadeModel(GL_SMOOTH);
    GLint lights = 8;
    glGetIntegerv(GL_MAX_LIGHTS, &lights);
    // Light 0 alone may light the axes, so the loop starts at 1. The preset of 8 is the smallest
    // count GL guarantees.
    for (GLint i = 1; i < lights; ++i) glDisable(GL_LIGHT0 + (GLenum)i);
    glEnable(GL_LIGHT0);
    glDisable(GL_BLEND);
    glDisable(GL_ALPHA_TEST);
    glDisable(GL_POLYGON_STIPPLE);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_TEXTURE_2D);
    // With lighting on, glColor has no effect unless colour material is enabled; the blue, green
    // and red set in the axes list depend on it.
    glEnable(GL_COLOR_MATERIAL);
    glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
    const GLfloat emission[4] = {0, 0, 0, 1};
    glMaterialfv(GL_FRONT_AND_BACK, GL_EMISSION, emission);

    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    // The arrows have length 1, so 1.1 leaves a small margin. The eye sits at distance 1 from the
    // origin, which puts the arrows at depths from 0 to 2, inside the -1.1 to 2.2 range.
    glOrtho(-1.1, 1.1, -1.1, 1.1, -1.1, 2.2);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    RtDouble eye[3] = {0, 0, 1}, target[3] = {0, 0, 0}, up[3] = {0, 1, 0};
    RtView view = RiViewGet();
    RtDouble dir[3] = {0, 0, 1};
    // Only the direction from target to eye is kept: an eye at (0, 0, 10) looking at the origin
    // gives (0, 0, 1). If either point cannot be read, or both coincide, the preset (0, 0, 1)
    // stands and no division by zero occurs.
    if (viewPoint(view, 4, eye) && viewPoint(view, 17, target)) {
        RtDouble d[3] = {eye[0] - target[0], eye[1] - target[1], eye[2] - target[2]};
        const RtDouble len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        if (len > 0) dir[0] = d[0] / len, dir[1] = d[1] / len, dir[2] = d[2] / len;
    }
    viewPoint(view, 18, up);
    gluLookAt(dir[0], dir[1], dir[2], 0, 0, 0, up[0], up[1], up[2]);
    const GLfloat position[4] = {(GLfloat)dir[0], (GLfloat)dir[1], (GLfloat)dir[2], 0};
    const GLfloat white[4] = {1, 1, 1, 1};
    // The position is transformed by the modelview matrix in force at this call, so it must come
    // after gluLookAt. Its fourth component of 0 makes the light directional, shining from the
    // viewer's side.
    glLightfv(GL_LIGHT0, GL_POSITION, position);
    glLightf(GL_LIGHT0, GL_SPOT_CUTOFF, 180);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, white);
    glLightf(GL_LIGHT0, GL_CONSTANT_ATTENUATION, 1);
    glLightf(GL_LIGHT0, GL_LINEAR_ATTENUATION, 0);
    glLightf(GL_LIGHT0, GL_QUADRATIC_ATTENUATION, 0);

    glViewport(0, 0, s, s);
    // glClear is limited by the scissor box and not by the viewport. Without it the depth of the
    // whole scene would be wiped; with it only the corner square is cleared, so the axes are not
    // hidden by geometry drawn earlier.
    glScissor(0, 0, s, s);
    glEnable(GL_SCISSOR_TEST);
    glClear(GL_DEPTH_BUFFER_BIT);
    glDisable(GL_CULL_FACE);

    // Runs until the axes list exists. If a quadric could not be made, the next draw tries again
    // and keeps those it already has.
    if (!a->axesList) {
        if (!a->disk) a->disk = gluNewQuadric();
        if (!a->cone) a->cone = gluNewQuadric();
        if (!a->cylinder) a->cylinder = gluNewQuadric();
        if (!a->sphere) a->sphere = gluNewQuadric();
        // Turns the disk's normals towards -z, back along the shaft, which is the side from which
        // the cone's base is seen.
        if (a->disk) gluQuadricOrientation((GLUquadric *)a->disk, GLU_INSIDE);
        if (a->disk && a->cone && a->cylinder && a->sphere) {
            // One list cannot be compiled inside another, so the arrow is finished first. The axes
            // list stores calls to it, not a copy, so both lists must live equally long.
            a->arrowList = glGenLists(1);
            glNewList(a->arrowList, GL_COMPILE);
            compileArrow(a);
            glEndList();
            a->axesList = glGenLists(1);
            glPushMatrix();
            glLoadIdentity();
            glNewList(a->axesList, GL_COMPILE);
            glColor3d(0, 0, 1);
            glPushMatrix();
            glCallList(a->arrowList);
            glPopMatrix();
            glColor3d(0, 1, 0);
            glPushMatrix();
            // Turning -90 degrees about x takes the arrow from +z to +y; the later 90 degrees
            // about y takes it to +x. Blue is therefore z, green y and red x.
            glRotated(-90, 1, 0, 0);
            glCallList(a->arrowList);
            glPopMatrix();
            glColor3d(1, 0, 0);
            glPushMatrix();
            glRotated(90, 0, 1, 0);
            glCallList(a->arrowList);
            glPopMatrix();
            glColor3d(1, 1, 1);
            gluSphere((GLUquadric *)a->sphere, 0.1, 20, 20);
            glEndList();
            glPopMatrix();
        }
    }
    if (a->axesList) glCallList(a->axesList);
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glDisable(GL_SCISSOR_TEST);
    glViewport(vp[0], vp[1], vp[2], vp[3]);
    return 0;
}

// ---- Light marker ----

RtGLLightMarker *RiGLLightMarkerCreate(void) {
    auto *m = static_cast<RtGLLightMarker *>(RiAllocate(sizeof(RtGLLightMarker)));
    if (!m) return nullptr;
    // A zeroed marker has no valid position or target and no spheres, so drawing it shows just the
    // shared axes until the caller fills it in.
    std::memset(m, 0, sizeof *m);
    if (!g_sharedAxes) g_sharedAxes = RiGLAxesCreate();
    return m;
}

RtStatus RiGLLightMarkerDestroy(RtGLLightMarker *m) {
    RiDeallocate(m);
    if (g_sharedAxes) RiGLAxesDestroy(g_sharedAxes);
    g_sharedAxes = nullptr;
    if (g_sphere) gluDeleteQuadric(g_sphere);
    g_sphere = nullptr;
    return 0;
}

RtStatus RiGLLightMarkerDraw(RtGLLightMarker *m) {
    if (!m) return 2;
    GLint vp[4];
    glGetIntegerv(GL_VIEWPORT, vp);
    const GLint W = vp[2], H = vp[3];
    if (m->positionValid) {
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_LIGHTING);
        glMatrixMode(GL_PROJECTION);
        glPushMatrix();
        glLoadIdentity();
        glOrtho(0, W, 0, H, -1, 1);
        glMatrixMode(GL_MODELVIEW);
        glPushMatrix();
        glLoadIdentity();
        RtDouble x1, y1, w1;
        RtInt32 px, py;
        if (project(m->position, W, H, x1, y1, w1, px, py)) {
            mark(px, py);
            RtDouble x2, y2, w2;
            RtInt32 tx, ty;
            // The target, centre line and cone are drawn only when both ends project, since each
            // of them is measured from the light's own pixel.
            if (m->targetValid && project(m->target, W, H, x2, y2, w2, tx, ty)) {
                mark(tx, ty);
                glBegin(GL_LINES);
                glVertex2i(px, py), glVertex2i(tx, ty);
                glEnd();
                // Adding homogeneous coordinates before dividing gives the projection of the
                // midpoint in space, which under perspective is not the middle of the line on
                // screen. With x1 = 0, w1 = 1, x2 = 3, w2 = 3 and W = 800, the ends lie at 0 and
                // 800 and the mark at 600.
                if (w1 + w2 != 0)
                    mark((RtInt32)(W * (x1 + x2) / (w1 + w2)), (RtInt32)(H - H * (y1 + y2) / (w1 + w2)));
                if (std::fabs(m->coneAngle) >= 0.0001) {
                    const RtDouble dx = tx - px, dy = ty - py;
                    const RtDouble half = m->coneAngle / 2;
                    // coneAngle is the full opening in degrees. For 60 the edges are turned by 30
                    // and 330, which is the same as -30.
                    const RtDouble angles[2] = {half, 360 - half};
                    glEnable(GL_LINE_STIPPLE);
                    glLineStipple(1, 0xF0F0);
                    for (RtDouble a : angles) {
                        const RtDouble r = a * M_PI / 180;
                        // Rotates the light-to-target vector on screen, so each edge is as long as
                        // the centre line. From px = 200 with dx = 100, dy = 0 and a turn of 45
                        // degrees, ex is 270.
                        const RtInt32 ex = (RtInt32)(px + dx * std::cos(r) - dy * std::sin(r));
                        const RtInt32 ey = (RtInt32)(py + dx * std::sin(r) + dy * std::cos(r));
                        glBegin(GL_LINES);
                        glVertex2i(px, py), glVertex2i(ex, ey);
                        glEnd();
                        mark(ex, ey);
                    }
                    glDisable(GL_LINE_STIPPLE);
                }
            }
        }
        glMatrixMode(GL_PROJECTION);
        glPopMatrix();
        glMatrixMode(GL_MODELVIEW);
        glPopMatrix();
        glEnable(GL_DEPTH_TEST);
        glEnable(GL_LIGHTING);
    }
    if (g_sharedAxes) RiGLAxesDraw(g_sharedAxes);
    if (m->showSpheres) {
        const RtDouble d[3] = {m->target[0] - m->position[0], m->target[1] - m->position[1],
                               m->target[2] - m->position[2]};
        // The radius is the distance from light to target, so the inner sphere passes through the
        // target.
        const RtDouble r = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        RtEnum projection = 0;
        RtDouble l = -1, rt = 1, b = -1, t = 1, n = 0.1, f = 100;
        RiViewGetOpenGLViewingVolume(RiViewGet(), &projection, &l, &rt, &b, &t, &n, &f);
        if (!g_sphere) g_sphere = gluNewQuadric();
        // Lets the spheres show through whatever is in front of them; GL_LESS is set again
        // afterwards.
        glDepthFunc(GL_ALWAYS);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        // Near and far are widened by the radius so that the sphere is not cut off in depth: 0.1
        // and 100 with r = 5 become -4.9 and 105.
        glOrtho(l, rt, b, t, n - r, f + r);
        glMatrixMode(GL_MODELVIEW);
        glTranslated(m->position[0], m->position[1], m->position[2]);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE);
        if (g_sphere) {
            glColor4d(0, 0.7, 1, 0.4);
            gluSphere(g_sphere, r, 16, 16);
            glColor4d(0, 0.2, 1, 0.2);
            glPolygonMode(GL_FRONT, GL_LINE);
            gluSphere(g_sphere, r + 1, 16, 16);
        }
        glDepthFunc(GL_LESS);
        glDisable(GL_BLEND);
    }
    return 0;
}

// ---- Read-back ----

RtGLReadBack *RiGLReadBackCreate(void) {
    auto *h = static_cast<RtGLReadBack *>(RiAllocate(sizeof(RtGLReadBack)));
    // The holder owns its image, and null means nothing has been read yet. A pointer taken from it
    // is valid only until the next successful read or the holder's destruction.
    if (h) h->image = nullptr;
    return h;
}

RtStatus RiGLReadBackDestroy(RtGLReadBack *h) {
    if (!h) return 0;
    if (h->image) RiImageDestroy(h->image);
    RiDeallocate(h);
    return 0;
}

RtStatus RiGLReadBack(RtGLReadBack *h) {
    if (!h) return 2;
    GLint vp[4];
    glGetIntegerv(GL_VIEWPORT, vp);
    RtImage *image = RiImageCreate();
    if (!image) return 0;
    // The holder keeps one image: a new read replaces the previous one.
    if (h->image) RiImageDestroy(h->image);
    h->image = image;
    image->width = (RtNat32)vp[2], image->height = (RtNat32)vp[3];
    RtStatus status = RiImageAllocateData(image);
    if (status != 0) return status;
    GLint pack = 4;
    glGetIntegerv(GL_PACK_ALIGNMENT, &pack);
    // Rows must be packed without padding to match the row size used below: 5 pixels take 15
    // bytes, where an alignment of 4 would write 16.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, vp[2], vp[3], GL_RGB, GL_UNSIGNED_BYTE, image->data);
    glPixelStorei(GL_PACK_ALIGNMENT, pack);
    const size_t row = (size_t)image->width * 3;
    RtNat8 *tmp = static_cast<RtNat8 *>(RiAllocate(row ? row : 1));
    if (tmp) {
        // glReadPixels delivers the bottom row first, so rows are swapped from both ends inwards
        // to put the top first. Height 4 swaps 0 with 3 and 1 with 2, and an odd height leaves the
        // middle row alone. The test for zero height keeps the unsigned j from wrapping around.
        for (RtNat32 i = 0, j = image->height ? image->height - 1 : 0; i < j; ++i, --j) {
            std::memcpy(tmp, image->data + i * row, row);
            std::memcpy(image->data + i * row, image->data + j * row, row);
            std::memcpy(image->data + j * row, tmp, row);
        }
        RiDeallocate(tmp);
    }
    return 0;
}

} // extern "C"
