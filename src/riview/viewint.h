/*
 * viewint.h - records of the view module shared by its source files.
 */
#ifndef QUARN_VIEWINT_H
#define QUARN_VIEWINT_H

#include <emmintrin.h>

#include "quarn/riview.h"

struct ViewModuleState;

extern "C" {
// The interface-class creation (module 140): a new interface shader or null.
void *RiInterfaceCreate(RtNat32 interfaceClass, const char *prototypeName);
}

// Functions marked RI_API here are internal; they are exported for the tests.

// Signed distance of a homogeneous screen point to one clip plane, positive inside.
typedef double (*ViewClipPlane)(const double *point, const ViewModuleState *state);

struct RtViewScreen {
    RtMatrix worldToScreen, screenToWorld;
    double shutter;
    double x0, x1, y0, y1; // sub-image window in screen fractions
    double z0, z1;         // depth range
    RtEnum projection;     // 1 parallel, 2 perspective
    RtNat32 width, height;
    RtInt32 pixel[4];      // x first, x last, y first, y last
};

struct RtViewFrame {
    double aspect, invAspect;
    double origin[3], right[3], down[3], xEdge[3], yEdge[3];
    double eye[3], target[3], up[3], direction[3], vpn[3];
    double dimension, anglePerPixel, tanAnglePerPixel, screenSize, screenDistance;
    double nearDistance, farDistance;
};

// Evaluation record: what the interface gave (given flags) and what the
// module completed.
struct RtViewEvaluation {
    RtMatrix worldToScreen, screenToWorld;
    double determinant;
    double from[3], to[3], up[3], direction[3], vpn[3], vpr[3];
    double aspect, angle, screenSize, nearDistance, farDistance;
    RtInt32 perspective;
    RtNat32 given;
    RtViewData *view;
};

struct ViewHolder;
struct RtViewClass {
    void (*destroy)(RtView, ViewHolder *);
    ViewHolder *(*copy)(RtView, ViewHolder *);
    RtStatus (*evaluate)(RtView, ViewHolder *);
};

struct RtViewData {
    RtInt32 serial;
    RtViewData *data;
    RtView stackLink;
    RtInt32 subImageSet;
    RtNat32 width, height;
    RtInt32 subImage[4];
    double pixelAspect;
    RtViewScreen *screen;
    RtViewFrame *frameAlias, *frame;
    RtViewEvaluation *evaluation;
    double nearDistance, farDistance;
    ViewClipPlane planes[6]; // x max, x min, y min, y max, near, far
    double viewport[4];      // origin x, origin y, scale x, scale y
    RtNat32 baseWidth, baseHeight;
    const RtViewClass *klass;
    ViewHolder *holder;
    RtNat32 flags;
};

constexpr RtNat32 VIEW_ASPECT_FROM_RES = 0x1, VIEW_CLIP_FROM_VIEW = 0x2, VIEW_VIEWPORT = 0x4,
                  VIEW_CURRENT = 0x1000000, VIEW_NEEDS_EVAL = 0x80000000u;

// Given flags of the evaluation record.
constexpr RtNat32 G_FROM = 0x1, G_TO = 0x2, G_UP = 0x4, G_DIR = 0x8, G_SIZE = 0x10, G_PROJ = 0x20, G_VPN = 0x40,
                  G_VPR = 0x80, G_ASPECT = 0x100, G_NEAR = 0x200, G_FAR = 0x400, G_ANGLE = 0x800,
                  G_W2S = 0x1000, G_S2W = 0x2000, G_OBLIQUE = 0x10000, G_SKEWED = 0x20000,
                  G_RUNNING = 0x80000000u;

// The camera arguments of a view's interface: a working copy of the
// interface shader's arguments (read from the shader before use), or the
// arguments themselves while the shader database is absent.
struct ViewArgs {
    double from[3], to[3], up[3];
    RtEnum projection;
    double dimension;  // pinhole: degrees or window; general: screen size
    double vpn[3], vpr[3];
    RtMatrix m0, m1;   // matrix view: world to screen, screen to world; opengl: model, projection
    double volume[6];  // opengl: left, right, bottom, top, near, far
    RtBitfield glFlags;
};

struct ViewHolder {
    void *shader; // the interface shader, or null while the shader database is absent
    ViewArgs args;
};

// The class table: one record per registered view type, indexed by type
// number (null: unregistered). One table serves the module state and its
// context copies.
struct ViewClassTable {
    RtNat32 count;
    RtViewClass **slots;
};

struct ViewModuleState {
    RtView current, stackTop;
    RtViewData area;
    RtViewScreen areaScreen;
    RtViewFrame areaFrame;
    RtViewData defaultView;
    RtViewScreen defaultScreen;
    RtViewFrame defaultFrame;
    RtInt32 evaluationCounter;
    RtMatrix clipToScreen, screenToClip;
    ViewClassTable *classes;
    // Controls.
    RtBoolean motionGeneral, fitAfterMotion;
    RtNat32 executeId;
    double fitMargin;
    RtBitfield matrixOptions;
    // Path state.
    bool firstPoint, endClipped;
    double previous[4];
    RtBoolean interfaces; // the interface prototypes are defined: views hold interface shaders
};

RI_API ViewModuleState *viewState();
RI_API RtViewData *viewLive(RtView view); // the live data of the view (current view when null)
void viewInvalidate(RtView view);
RtStatus viewInit(ViewModuleState *s);
void viewEnd(ViewModuleState *s);
// Context callbacks: a copy shares the class table, controls and conversion
// matrices and has a default view of its own, a copy of the source's
// current view, made current; the destroy releases it.
RI_API RtStatus viewContextCopy(void *record, void **copy);
RI_API RtStatus viewContextDestroy(void *record);

// Sutherland-Hodgman clip of a homogeneous polygon against the current
// view's six planes; answers the number of points written (at most capacity).
RI_API int viewClipPolygon(int count, const double (*in)[4], int capacity, double (*out)[4]);
RI_API double viewClipDistance(int plane, const double *p);
// The whole image's clip planes, as signed distances of a homogeneous screen
// point (positive inside).
inline double planeXMax(const double *p, const ViewModuleState *) { return p[3] - p[0]; }
inline double planeXMin(const double *p, const ViewModuleState *) { return p[0]; }
inline double planeYMin(const double *p, const ViewModuleState *) { return p[1]; }
inline double planeYMax(const double *p, const ViewModuleState *) { return p[3] - p[1]; }
inline double planeNear(const double *p, const ViewModuleState *) { return p[2]; }
inline double planeFar(const double *p, const ViewModuleState *) { return p[3] - p[2]; }
// Whether the state clips to those planes (a whole image's).
bool viewPlanesPlain(const ViewModuleState *s);
// The planes of those six the point does not lie strictly inside of (a
// distance not above 0, or NaN), a bit each in the order x max, x min, y min,
// y max, near, far. The distances are the planes' own, two at a time: x min
// and y min, x max and y max, near and far (a comparison that is false for
// NaN, as the scalar one).
inline unsigned viewPlainBehind(const double *p) {
    const __m128d zero = _mm_setzero_pd();
    const __m128d low = _mm_loadu_pd(p);                               // x min, y min
    const __m128d high = _mm_sub_pd(_mm_set1_pd(p[3]), low);           // x max, y max
    const __m128d depth = _mm_set_pd(planeFar(p, nullptr), planeNear(p, nullptr));
    const unsigned l = (unsigned)_mm_movemask_pd(_mm_cmpgt_pd(low, zero));
    const unsigned h = (unsigned)_mm_movemask_pd(_mm_cmpgt_pd(high, zero));
    const unsigned d = (unsigned)_mm_movemask_pd(_mm_cmpgt_pd(depth, zero));
    const unsigned inside = (h & 1) | (l & 1) << 1 | (l & 2) << 1 | (h & 2) << 2 | d << 4;
    return ~inside & 63u;
}
// RiPrimitiveProject, which also finds, where it can at no extra walk,
// whether every vertex's screen position lies strictly inside the clipping
// volume (as RiViewClassifyScreenPoints answers 2 for them): *inside 1 when
// they all do, 0 when one does not, -1 when it was not found out.
RtInt32 viewProjectPrimitive(RtPrim *prim, RtInt32 *inside);
// Record pools of view data, screens, frames, evaluations, class records and
// the interface holders of the pinhole, matrix, OpenGL and general types
// (created at module start, destroyed at terminate). Without its pool a
// record comes from the kernel heap.
enum {
    VIEW_POOL_DATA, VIEW_POOL_SCREEN, VIEW_POOL_FRAME, VIEW_POOL_EVALUATION, VIEW_POOL_CLASS,
    VIEW_POOL_PINHOLE, VIEW_POOL_MATRIX, VIEW_POOL_OPENGL, VIEW_POOL_GENERAL, VIEW_POOL_COUNT
};
RtStatus viewPoolCreate(int which); // 0x20000006 when the free list cannot be made
void viewPoolDestroy(int which);
void *viewPoolAllocate(int which); // uninitialised record; null when memory fails
void viewPoolFree(int which, void *item);
int viewHolderPool(RtViewType type); // the holder pool of types 1 to 4, -1 for others

// Registers (or replaces) the class of a view type: its record comes from
// the class pool, and the table grows by 10 slots at a time until it holds
// the type. 0x20000012 without a started module, 0x20000006 when memory fails.
RI_API RtStatus viewClassRegister(RtViewType type, void (*destroy)(RtView, ViewHolder *),
                                  ViewHolder *(*copy)(RtView, ViewHolder *),
                                  RtStatus (*evaluate)(RtView, ViewHolder *));
// The class of a type; null outside the table or unregistered.
RI_API const RtViewClass *viewClass(RtViewType type);

// Defines the five interface prototypes when the shader database runs;
// answers whether views can hold interface shaders.
RtBoolean viewDefineInterfaces();
// Reads a holder's interface-shader arguments into its working copy.
void viewPullArgs(ViewHolder *h, RtViewType type);
// Fills the evaluation record of live view data d, which must be under
// evaluation (else diagnostic 1096, 0x20000012), by the rules of type t from
// camera arguments a (unused by the unknown type). Both the interface
// shaders' evaluate entries and the views without shaders evaluate here.
RtStatus viewEvaluateArgs(RtViewData *d, RtViewType t, const ViewArgs *a);
// Writes the working copy into the interface shader's arguments.
RtStatus viewPushArgs(ViewHolder *h, RtViewType type);

namespace vmath {
inline double dot(const double *a, const double *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline void cross(const double *a, const double *b, double *r) {
    const double x = a[1] * b[2] - a[2] * b[1], y = a[2] * b[0] - a[0] * b[2], z = a[0] * b[1] - a[1] * b[0];
    r[0] = x, r[1] = y, r[2] = z;
}
RI_API double length(const double *a);
RI_API double normalise(double *a); // answers the old length; a zero vector stays zero
inline void set(double *r, double x, double y, double z) { r[0] = x, r[1] = y, r[2] = z; }
inline void copy(double *r, const double *a) { r[0] = a[0], r[1] = a[1], r[2] = a[2]; }
inline void sub(const double *a, const double *b, double *r) {
    r[0] = a[0] - b[0], r[1] = a[1] - b[1], r[2] = a[2] - b[2];
}
inline void addScaled(const double *a, const double *b, double k, double *r) {
    r[0] = a[0] + k * b[0], r[1] = a[1] + k * b[1], r[2] = a[2] + k * b[2];
}
RI_API bool near(double a, double b, double tolerance); // |a - b| < (|a| + |b| + 1) tolerance
RI_API void mapAffine(const double *p, const RtMatrix m, double *out4); // (p, 1) m
} // namespace vmath

#endif
