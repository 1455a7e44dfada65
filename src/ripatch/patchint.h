// patchint.h - internals of the patch module shared by its parts: the
// module state, the kind tables, the tolerance helpers and the operations
// every patch kind uses (head, point cache, debug dump, control-net tests).
#ifndef QUARN_RIPATCH_PATCHINT_H
#define QUARN_RIPATCH_PATCHINT_H

#include <cmath>
#include <cstddef>
#include <cstring>

#include "quarn/rimemman.h"
#include "quarn/ripatch.h"
#include "quarn/risystem.h"

constexpr RtModuleId PATCH_MODULE = RI_MODULE_PATCH;
constexpr RtStatus PATCH_REFUSED = 0x40000012u; // refused argument or kind not started
constexpr RtStatus PATCH_NOMEM = RI_ERR_NO_MEMORY;
constexpr RtStatus PATCH_DEBUG = 0x10000000u;   // severity of the debug dump lines
constexpr double PATCH_EPS = 1e-10;

inline bool patchSame(double a, double b) { return std::fabs(a - b) < (std::fabs(a) + std::fabs(b) + 1.0) * PATCH_EPS; }

// The module's own description of one patch kind (surface-class slot order).
struct RtPatchKind {
    RtFunc destroy, point, normal, derivs1, derivs2, bound, copy, write, read, debug;
    RtInt32 objectType;
};

enum PatchKindIndex { K_BILINEAR, K_BICUBIC, K_BEZIER, K_BSPLINE, K_MESH, K_KINDS };

// A refined copy of the last B-spline patch bounded and its breakpoints.
struct BoundCache {
    const void *owner;
    double *points; // homogeneous, rnu * rnv
    RtNat32 rnu, rnv;
    double ub[9], vb[9];
    RtNat32 uFirst[9], uLast[9], vFirst[9], vLast[9]; // columns starting / ending at each breakpoint
};

struct PatchState {
    RtFreeList *lists[K_KINDS]; // no list of its own for the Bezier kind
    RtSurfaceClass *classes[K_KINDS];
    RtPatchKind kinds[K_KINDS];
    bool kindStarted[K_KINDS];
    RtBasis bases[4];
    // 2-D curves.
    RtFreeList *lineList, *splineList;
    RtSurfaceCurveClass *lineClass, *splineClass;
    RtFunc lineMethods[7], splineMethods[7];
    double *curveScratch[3];
    RtNat32 curveScratchCap;
    // Angle tolerance: its cosine and one minus it (0 switches the tests off).
    double cosTol, oneMinusCos;
    // Homogeneous point cache.
    double *cache;
    const RtPatch *cacheOwner;
    bool cacheStarted;
    // B-spline scratch and bound cache.
    double *scratch[6];
    RtNat32 scratchCap;
    BoundCache bound;
    // Patch-mesh locate cache.
    const RtPatchMesh *locMesh;
    RtNat32 locNu;
    double su, sv;
    const RtPatch *locSub;
    double locU, locV;
    bool archiveTypes;
};

PatchState *patchState();

// ---- Common record operations ----
void patchInitialise(RtPatch *p, RtNat16 type, RtNat8 flags, RtNat16 nu, RtNat16 nv, void *array);
void patchFreeArrays(RtPatch *p);
// nu*nv homogeneous points (4 doubles each); NULL when memory runs out.
const double *patchHomogeneous(const RtPatch *p);
inline RtNat32 patchStride(const RtPatch *p) { return (p->flags & RI_PATCH_RATIONAL) ? 4u : 3u; }
// Point k of a record (from shared or points).
inline const double *patchPoint(const RtPatch *p, RtNat32 k) {
    return (p->flags & RI_PATCH_SHARED_MESH) ? p->shared[k] : p->points + (size_t)k * patchStride(p);
}
// The number of doubles of a record's own points; false when there are
// none or too many to be sound.
bool patchValueCount(const RtPatch *p, RtNat32 *count);
RtStatus patchWriteHead(const RtPatch *p, void *stream);
RtStatus patchReadHead(RtPatch *p, void *stream);
void patchDebug(const char *kind, const RtPatch *p, void (*own)(const RtPatch *));
void patchDebugKnots(const double *knots, RtNat32 count);

// Stream helpers.
RtStatus patchPutNat(void *s, RtNat32 v);
RtStatus patchGetNat(void *s, RtNat32 *v);
RtStatus patchPutDoubles(void *s, const double *v, RtNat32 n);
// Reads an array of exactly n doubles into a new RiAllocate array (*out).
RtStatus patchGetDoubles(void *s, RtNat32 n, double **out);

// Shared slot functions.
void *patchCopySlot(void *data);
RtStatus patchPropSlot(void *, void *, void *, void *);

// ---- Kinds ----
RtStatus bsplineKindStart(PatchState *s);
RtStatus bezierKindStart(PatchState *s);
RtStatus bicubicKindStart(PatchState *s);
RtStatus bilinearKindStart(PatchState *s);
RtStatus meshKindStart(PatchState *s);
void bsplineKindStop(PatchState *s);
void meshForget(const RtPatchMesh *m);

RtBSplinePatch *bsplineNew();
RtBiCubicPatch *bicubicNew();
RtPatch *bilinearNew();
RtPatchMesh *meshNew();
void meshRelease(RtPatchMesh *m);

// Evaluation entry points used across parts.
RtStatus bsplineDerivs2(void *data, const double uv[2], double P[3], double Pu[3], double Pv[3], double Puu[3],
                        double Puv[3], double Pvv[3]);
RtStatus meshDerivs1(void *data, const double uv[2], double P[3], double Pu[3], double Pv[3]);
RtStatus patchDestroyRecord(RtPatch *p); // through the record's kind
// Span of t and the order-m basis values at it (knots of n control points).
RtNat32 bsplineSpan(const double *knots, RtNat32 n, RtNat32 m, double t, bool warn);
void bsplineBasis(const double *knots, RtNat32 span, RtNat32 m, double t, double *N, double *left, double *right);
// Bezier/B-spline control net bounds: x min, x max, ...; false when no point qualifies.
bool patchNetBounds(const double *pts, RtNat32 count, RtNat32 stride, double box[6]);
// Knot insertion: inserts t into (knots, ctrl) until its multiplicity is `times`
// more; ctrl holds `rows` curves of n points of 4 doubles with `pitch` between
// consecutive points. New arrays are allocated; answers false on failure.
struct CurveNet {
    double *knots; // n + order
    double *pts;   // n * rows * 4, point (i, row) at (i * rows + row) * 4
    RtNat32 n, order, rows;
};
bool netInsert(CurveNet &c, double t, RtNat32 times);
void netFree(CurveNet &c);

// 2-D curves.
RtStatus curvesStart(PatchState *s);
RtStatus curvesStop(PatchState *s);
RtStatus curvesPurge(PatchState *s);
RtStatus bsplineCurveUvDeriv(void *data, double t, double uv[2], double duv[2]);
RtStatus lineUvDeriv(void *data, double t, double uv[2], double duv[2]);

// The kind a mesh's sub-patches have, from the mesh's type (null for none).
RtPatchKind *patchSubKind(RtNat32 type);
// Points each sub-patch of a mesh read back at its grid points from the
// saved numbers; false when a number lies outside the grid or memory runs out.
bool meshRebuild(RtPatchMesh *m, const double *idx);

// Archive types.
RtStatus patchArchiveRegister();
RtStatus curvesArchiveRegister();
RtStatus patchBindNames();

#endif
