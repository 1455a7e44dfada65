/*
 * ripatch.h - the patch module (module 24, "ripatch"): bilinear, bicubic,
 * Bezier and B-spline patches and patch meshes as surface classes of the
 * surface module, their creators, the standard cubic bases, trimming of any
 * surface primitive by polylines and 2-D B-splines in its parameter space,
 * and the two 2-D curve classes behind those face edges.
 *
 * Control points are given u index fastest (point (i, j) at i + j*nu), three
 * doubles each or four (homogeneous x, y, z, w) when rational. Creators copy
 * what they are given and answer a new surface primitive, or NULL leaving
 * nothing behind. Counts and orders must not exceed 65535.
 */
#ifndef QUARN_RIPATCH_H
#define QUARN_RIPATCH_H

#include "quarn/risurf.h"

RI_EXTERN_C_BEGIN

#define RI_MODULE_PATCH 24u

/* Control: the angle (degrees, RtDouble) below which a candidate
 * discontinuity of a patch is smoothed away; 0 keeps every candidate. */
#define RI_CONTROL_PATCH_ANGLE_TOLERANCE 0x180001u

/* Patch record types. */
enum {
    RI_PATCH_BILINEAR = 1, RI_PATCH_BICUBIC = 2, RI_PATCH_BEZIER_SUB = 4, RI_PATCH_BSPLINE = 8,
    RI_PATCH_MESH = 0x10
};

/* Patch record flags. */
#define RI_PATCH_SHARED_MESH 0x01u
#define RI_PATCH_REVERSED 0x02u
#define RI_PATCH_PLANARITY 0x04u
#define RI_PATCH_PLANAR 0x08u
#define RI_PATCH_BOUNDABLE 0x10u
#define RI_PATCH_BOUNDED 0x20u
#define RI_PATCH_RATIONAL 0x40u

/* The head of every patch record. */
typedef struct RtPatch {
    RtDouble *points;  /* nu*nv points of 3 (4 when rational) doubles; NULL when Shared-Mesh */
    RtDouble **shared; /* Shared-Mesh: nu*nv pointers into the owning mesh's grid */
    RtNat16 nu, nv;
    RtNat16 refcount;
    RtNat16 type;
    RtNat8 flags;
} RtPatch;

/* A cubic basis: row r holds the coefficients of t^(3-r), column k belongs
 * to control point k. */
typedef struct RtBasis {
    RtDouble m[4][4];
} RtBasis;

typedef struct RtBiCubicPatch {
    RtPatch head;
    const RtBasis *u_basis, *v_basis;
    RtDouble *basis_store; /* owned storage of matrices that are not standard ones */
} RtBiCubicPatch;

typedef struct RtBSplinePatch {
    RtPatch head;
    RtNat16 u_order, v_order;
    RtDouble *u_knots, *v_knots; /* nu + u_order and nv + v_order knots, owned */
} RtBSplinePatch;

typedef struct RtPatchKind RtPatchKind;

typedef struct RtPatchMesh {
    RtPatch head; /* nu, nv: sub-patch counts; points: the whole grid */
    RtDouble u_min, u_max, v_min, v_max;
    RtPatchKind *sub_kind;
    RtPatch **sub_patches; /* nu*nv, u fastest, owned */
    RtNat32 grid_nu, grid_nv; /* the grid's own dimensions */
} RtPatchMesh;

typedef struct RtPieceWiseLine2D {
    RtNat32 npoints;
    RtDouble *params;    /* npoints, non-decreasing */
    RtDouble *uv_points; /* npoints pairs (u, v) */
} RtPieceWiseLine2D;

typedef struct RtBSplineCurve2D {
    RtBoolean rational;
    RtNat16 n, order;
    RtDouble *knots;             /* n + order */
    RtDouble *uv_control_points; /* n triples (u*w, v*w, w) */
} RtBSplineCurve2D;

RI_API RtStatus RiEntryPatchGeometry(RtNat32 query, RtData *answer);

/* ---- Creators ------------------------------------------------------------ */
RI_API RtPrim *RiPrimitiveCreateBiLinearPatch(RtInt32 rational, const RtDouble *points);
RI_API RtPrim *RiPrimitiveCreateBiLinearMesh(RtInt32 rational, RtNat32 nu, RtInt32 u_wrap, RtNat32 nv, RtInt32 v_wrap,
                                             const RtDouble *points);
RI_API RtPrim *RiPrimitiveCreateBiCubicPatch(RtInt32 rational, const RtDouble *points);
RI_API RtPrim *RiPrimitiveCreateBiCubicMesh(RtInt32 rational, RtNat32 nu, RtNat32 u_step, RtInt32 u_wrap, RtNat32 nv,
                                            RtNat32 v_step, RtInt32 v_wrap, const RtDouble *points);
RI_API RtPrim *RiPrimitiveCreateBezierPatch(RtInt32 rational, RtNat32 nu, RtNat32 nv, const RtDouble *points);
RI_API RtPrim *RiPrimitiveCreateBSplinePatch(RtInt32 rational, RtNat32 nu, RtNat32 u_order, const RtDouble *u_knots,
                                             RtDouble u_min, RtDouble u_max, RtNat32 nv, RtNat32 v_order,
                                             const RtDouble *v_knots, RtDouble v_min, RtDouble v_max,
                                             const RtDouble *points);

/* ---- Face edges, trimming and bases --------------------------------------- */
/* parameters may be NULL (then k/(n-1)). */
RI_API RtFaceEdge *RiFaceEdgeCreateLinear(RtNat32 n, const RtDouble *parameters, const RtDouble *uv);
/* control points: n pairs (u, v), or n triples (u*w, v*w, w) when rational. */
RI_API RtFaceEdge *RiFaceEdgeCreateBSpline(RtInt32 rational, RtNat32 n, RtNat32 order, const RtDouble *knots,
                                           RtDouble start, RtDouble finish, const RtDouble *points);
RI_API RtStatus RiPrimitiveLinearTrimming(RtPrim *prim, RtNat32 loops, const RtNat32 *counts, const RtDouble *uv);
RI_API RtStatus RiPrimitiveBSplineTrimming(RtPrim *prim, RtInt32 rational, RtNat32 loops, const RtNat32 *curves,
                                           const RtNat32 *n, const RtNat32 *order, const RtDouble *knots,
                                           const RtDouble *starts, const RtDouble *finishes, const RtDouble *points);
/* A standard basis is referenced; any other matrix is copied into the
 * patch's own store. */
RI_API RtStatus RiPrimitiveSetBases(RtPrim *prim, const RtBasis *u_basis, const RtBasis *v_basis);
RI_API RtStatus RiPrimitiveGetBases(RtPrim *prim, const RtBasis **u_basis, const RtBasis **v_basis);
/* 0 Bezier, 1 B-spline, 2 Catmull-Rom, 3 Hermite. */
RI_API RtStatus RiGetStandardCubicBasis(RtNat32 index, const RtBasis **basis);

/* ---- 2-D trimming curves --------------------------------------------------- */
RI_API RtPieceWiseLine2D *RiPieceWiseLine2DCreate(RtNat32 npoints, const RtDouble *params, const RtDouble *uv);
RI_API RtBSplineCurve2D *RiBSplineCurve2DCreate(RtInt32 rational, RtNat32 n, RtNat32 order, const RtDouble *knots,
                                                const RtDouble *points);
RI_API RtStatus RiPieceWiseLine2DDestroy(RtPieceWiseLine2D *curve);
RI_API RtStatus RiBSplineCurve2DDestroy(RtBSplineCurve2D *curve);
RI_API RtSurfaceCurveClass *RiPieceWiseLine2DClass(void);
RI_API RtSurfaceCurveClass *RiBSplineCurve2DClass(void);
/* The class's seven callbacks in slot order. */
RI_API const RtFunc *RiPieceWiseLine2DMethods(void);
RI_API const RtFunc *RiBSplineCurve2DMethods(void);

RI_EXTERN_C_END

#endif
