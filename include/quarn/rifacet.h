/*
 * rifacet.h - the faceter (module 13, "rifacet"): facet refinements and the
 * working criteria of a call, the view context of view-dependent faceting,
 * the facet output (mesh and polyline builders), surface vertices, edge
 * polylines, curve faceting and surface curvature.
 *
 * Records here are shared by the faceter's stages; the module state and the
 * memory layer are internal (src/rifacet/facetint.h).
 */
#ifndef QUARN_RIFACET_H
#define QUARN_RIFACET_H

#include "quarn/ribase.h"
#include "quarn/rigeom.h"
#include "quarn/rigeops.h"
#include "quarn/rimemman.h"
#include "quarn/risurf.h"
#include "quarn/riview.h"
#include "quarn/rixform.h"

RI_EXTERN_C_BEGIN

#define RI_MODULE_FACETER 13u

/* The faceter's query function. */
RI_API RtStatus RiEntryFaceter(RtNat32 query, RtData *answer);

/* Faceter outcome codes (bit 31: failure). */
#define RI_FACET_OUTCOME_FAILED 0x80000000u
#define RI_FACET_OUTCOME_OUTSIDE 0x2u
#define RI_FACET_OUTCOME_UPDATE 0x20u
#define RI_FACET_OUTCOME_INTERRUPTED 0x40u
#define RI_FACET_OUTCOME_MEMORY 0x80u

/* Controls. */
#define RI_CONTROL_FACET_REFINEMENT 0xD0001u
#define RI_CONTROL_FACET_VIEW_DEPENDENT 0xD0002u
#define RI_CONTROL_FACET_KEEP_EDGES 0xD0003u
#define RI_CONTROL_FACET_SHARE_FLAGS 0xD0004u
#define RI_CONTROL_FACET_POINT_TOLERANCE 0xD0005u
#define RI_CONTROL_FACET_PARAM_TOLERANCE 0xD0006u
#define RI_CONTROL_FACET_SAMPLES 0xD0007u
#define RI_CONTROL_FACET_CLIP_GENERATORS 0xD0008u
#define RI_CONTROL_FACET_TRIM_METHOD 0xD0009u
#define RI_CONTROL_FACET_REPORT_MASK 0xD000Au

typedef struct RtFacetRefinement RtFacetRefinement;
typedef struct RtFacetCriteria RtFacetCriteria;
typedef struct RtFacetViewContext RtFacetViewContext;
typedef struct RtFacetOutput RtFacetOutput;
typedef struct RtFacetSurfaceVertex RtFacetSurfaceVertex;
typedef struct RtFacetCell RtFacetCell;
typedef struct RtFacetContext RtFacetContext;
typedef struct RtFacetEdgePoint RtFacetEdgePoint;
typedef struct RtFacetEdgePointList RtFacetEdgePointList;
typedef struct RtFacetEdgeUV RtFacetEdgeUV;
typedef struct RtFacetEdgeUVList RtFacetEdgeUVList;
typedef struct RtFacetCurvePoint RtFacetCurvePoint;
typedef struct RtFacetQuad RtFacetQuad;

/* ---- Surface vertices --------------------------------------------------------- */
/* Vertex flags: the low two bits accumulate the view class. */
#define RI_FACET_VERTEX_CLASS_MASK 0x3u
#define RI_FACET_VERTEX_BOUNDARY 0x8u
#define RI_FACET_VERTEX_EDGE_END 0x10u
#define RI_FACET_VERTEX_INTERPOLATED 0x20u

struct RtFacetSurfaceVertex {
    RtDouble u, v;
    RtDouble P[3];
    RtDouble N[3];
    RtDouble dPdu[3], dPdv[3];
    RtDouble screen[4];
    void *vertex;                 /* kernel vertex in the output primitive, or null */
    RtFacetSurfaceVertex *share;  /* the vertex that stands for this one, or null */
    void *polygon;                /* emission / merge word, null at creation */
    RtNat16 flags;
    RtNat16 refcount;
};

/* ---- Faceting cells and context --------------------------------------------------- */
/* Evaluation options of surface vertices (context word). */
#define RI_FACET_EVAL_NORMALS 0x8u
#define RI_FACET_EVAL_DERIVS 0x10u
#define RI_FACET_EVAL_SCREEN 0x40u
/* Second option word. */
#define RI_FACET_OPTION_KEEP_EDGES 0x2u
#define RI_FACET_OPTION_REVERSE 0x4u
/* Cell flags. */
#define RI_FACET_CELL_RESULT_FLAG 0x1000u
#define RI_FACET_CELL_RELEASED 0x10000000u

struct RtFacetCell {
    RtSurfaceEvaluator *surface;     /* first member: the cell's evaluator */
    void *face;                      /* the cell's face of the face record */
    RtSegmentLoop *loops;            /* boundary and trimming loops */
    RtDouble u0, u1, v0, v1;
    RtFacetQuad *root;               /* quadtree root, or null */
    RtFacetSurfaceVertex *corners[4];
    RtFacetContext *context;         /* root context of the call */
    RtNat32 flags;
};


/* ---- Refinements and working criteria ------------------------------------------ */
/* Active bits of the flag word. */
#define RI_FACET_FLATNESS 0x1u
#define RI_FACET_SIL_TOL 0x2u
#define RI_FACET_MIN_PIXEL_AREA 0x4u
#define RI_FACET_SURF_DEV 0x8u
#define RI_FACET_NORM_DEV 0x10u
#define RI_FACET_MIN_FACET_SIZE 0x20u
#define RI_FACET_ASPECT_RATIO 0x40u
#define RI_FACET_UV_FLATNESS 0x80u
#define RI_FACET_ARC_LENGTH 0x100u
#define RI_FACET_MIN_LEVEL 0x200u
#define RI_FACET_MAX_LEVEL 0x400u
#define RI_FACET_BDY_FACTOR 0x800u
#define RI_FACET_VIEW_INDEPENDENT 0x1000u
#define RI_FACET_CHANGED 0x4000u
#define RI_FACET_DESTROYED 0x8000u
#define RI_FACET_USER_ALT_COVER 0x10000u

struct RtFacetRefinement {
    RtDouble flatness, silTol, minPixelArea, surfDev, normDev;
    RtDouble minFacetSize, aspectRatio, uvFlatness, arcLength, bdyFactor;
    RtNat32 flags;
    RtNat16 minLevel, maxLevel;
    RtNat16 refcount;
};

/* The working criteria of one run: flatness, sil_tol and surf_dev squared,
 * norm_dev as 1 - cos(angle), aspect_ratio halved, levels limited. */
struct RtFacetCriteria {
    RtFacetRefinement r;
    RtDouble bdyFlatness, bdySurfDev, bdyNormal;
};

/* Criterion ids of Set/GetCriterion. */
#define RI_FACET_CRIT_FLATNESS 0u
#define RI_FACET_CRIT_SIL_TOL 1u
#define RI_FACET_CRIT_MIN_PIXEL_AREA 2u
#define RI_FACET_CRIT_SURF_DEV 3u
#define RI_FACET_CRIT_NORM_DEV 4u
#define RI_FACET_CRIT_MIN_FACET_SIZE 5u
#define RI_FACET_CRIT_ASPECT_RATIO 6u
#define RI_FACET_CRIT_MIN_LEVEL 7u
#define RI_FACET_CRIT_MAX_LEVEL 8u
#define RI_FACET_CRIT_BDY_FACTOR 9u
#define RI_FACET_CRIT_USER_FLAGS 10u
#define RI_FACET_CRIT_ARC_LENGTH 20u

RI_API RtFacetRefinement *RiFacetRefinementCreate(void);
RI_API RtFacetRefinement *RiFacetRefinementCopy(RtFacetRefinement *refinement);
RI_API RtStatus RiFacetRefinementDestroy(RtFacetRefinement *refinement);
RI_API RtStatus RiFacetRefinementSetCriterion(RtFacetRefinement *refinement, RtNat32 id, RtData *value);
RI_API RtStatus RiFacetRefinementGetCriterion(RtFacetRefinement *refinement, RtNat32 id, RtData *out);
RI_API RtStatus RiFacetRefinementDebug(RtFacetRefinement *refinement);
RI_API RtFacetRefinement *RiFacetRefinementNew(void);
RI_API RtFacetRefinement *RiFacetRefinementDuplicate(RtFacetRefinement *refinement);
RI_API RtStatus RiFacetRefinementRelease(RtFacetRefinement *refinement);
RI_API RtStatus RiFacetRefinementUpdateFlags(RtFacetRefinement *refinement, RtNat32 update);
RI_API RtNat32 RiFacetRefinementGetFlags(RtFacetRefinement *refinement);
RI_API RtStatus RiFacetRefinementPrepare(RtFacetRefinement *source, RtFacetCriteria *out);
RI_API RtStatus RiFacetRefinementScale(RtFacetCriteria *criteria, RtDouble factor, RtInt32 levelOffset);

/* ---- View context ------------------------------------------------------------------- */
/* Box classes. */
#define RI_FACET_BOX_NEAR 0u    /* partly on screen, a corner at or behind the near limit */
#define RI_FACET_BOX_INSIDE 1u
#define RI_FACET_BOX_OUTSIDE 2u
#define RI_FACET_BOX_PARTLY 3u
/* Facing classes. */
#define RI_FACET_FACING_AWAY 1u
#define RI_FACET_FACING_EYE 2u
#define RI_FACET_FACING_EDGE 3u

struct RtFacetViewContext {
    RtDouble nearLimit;
    RtDouble xRes, yRes;
    RtDouble depthScale;
    RtDouble eye[3];
    RtDouble direction[3];
    RtDouble angle;
    RtInt32 perspective;
    RtDouble nearDist, farDist;
    RtMatrix screen;
    RtNat32 state;
};

RI_API RtStatus RiFacetViewContextUpdate(RtFacetViewContext *context, RtTransform *transform, const RtDouble *bounds);
RI_API RtNat32 RiFacetViewClassifyBox(RtFacetViewContext *context, const RtDouble *bounds);
RI_API RtInt32 RiFacetViewProject(RtFacetViewContext *context, const RtDouble P[3], RtDouble out[4]);
RI_API RtNat32 RiFacetViewClassifyPoint(RtFacetViewContext *context, const RtDouble P[3], const RtDouble N[3],
                                        RtDouble *dot);
RI_API RtNat32 RiFacetViewClassifyPointOnly(RtFacetViewContext *context, const RtDouble P[3], const RtDouble N[3]);
RI_API RtDouble RiFacetViewScreenDistance2(RtFacetViewContext *context, const RtDouble p1[4], const RtDouble p2[4]);
RI_API RtFacetViewContext *RiFacetViewSetDepthScale(RtFacetViewContext *context);
RI_API RtStatus RiFacetViewContextReset(RtFacetViewContext *context);

/* ---- Facet output ---------------------------------------------------------------------- */
/* Status bits. */
#define RI_FACET_OUT_FAILED 0x80000000u
#define RI_FACET_OUT_MEMORY 0x80u
#define RI_FACET_OUT_INTERRUPTED 0x40u
#define RI_FACET_OUT_UNFACETABLE 0x1u
#define RI_FACET_OUT_ONE_VERTEX 0x4u
#define RI_FACET_OUT_TWO_VERTICES 0x8u
#define RI_FACET_OUT_NO_PLANE 0x10u
/* Options. */
#define RI_FACET_OUT_UV 0x1u
#define RI_FACET_OUT_SCANNED 0x2u
#define RI_FACET_OUT_TANGENTS 0x4u
#define RI_FACET_OUT_NORMALS 0x8u
#define RI_FACET_OUT_DERIVS 0x10u
#define RI_FACET_OUT_DERIVS2 0x20u
#define RI_FACET_OUT_SCREEN_GIVEN 0x40u
#define RI_FACET_OUT_USER_PROPS 0x80u
#define RI_FACET_OUT_UV_MAPPING 0x100u
#define RI_FACET_OUT_EDGES 0x200u
#define RI_FACET_OUT_EDGE_CHAINS 0x400u
#define RI_FACET_OUT_KEEP_BOUNDS 0x800u
#define RI_FACET_OUT_BOUNDS_STARTED 0x1000u
#define RI_FACET_OUT_MESH 0x2000u
#define RI_FACET_OUT_COVERT 0x4000u

/* The vertex-property callback: (user data, t, uv, property id, out value). */
typedef RtStatus (*RtFacetVertexPropertyFunc)(void *data, RtDouble t, const RtDouble uv[2], RtNat32 id, void *value);
/* The interrupt poll: nonzero to stop. */
typedef RtInt32 (*RtFacetPollFunc)(void);

typedef struct RtFacetRef {
    struct RtFacetRef *next;
    void *vertex;
} RtFacetRef;

typedef struct RtFacetPropertySlot {
    RtNat32 id;
    RtInt32 offset;
} RtFacetPropertySlot;

struct RtFacetOutput {
    RtPrim *source;
    void *firstPolygon, *lastPolygon;
    void *firstEdge, *lastEdge, *edgeChain;
    void *firstVertex, *lastVertex;
    RtFacetRef *firstRef, *prevRef, *lastRef;
    RtNat32 polygonCount, edgeCount, polyVertexCount, vertexCount;
    RtInt16 offPolyNext, offPolyVrefs, offPolyPrev, offEdgeNext, offEdgeVrefs, offPolyEdges, offEdgeEdges,
        offPolyFlags, offVertexNext, offVertexWorld, offVertexCovert;
    RtNat16 primCount, polyCount, edgeListCount, vertexListCount;
    RtNat32 primIds[20];
    RtFacetPropertySlot polyProps[20], edgeProps[20], vertexProps[20];
    RtDouble bounds[6];
    RtDouble uOffset, uScale, uSign, vOffset, vScale, vSign;
    void *currentVertex, *currentPolygon;
    void *userData;
    RtFacetVertexPropertyFunc callback;
    void *topoData;
    RtDouble curvRange[4][2];
    RtNat8 samples[4];
    const RtDouble *sampleTable;
    RtNat32 pollCounter, pollMask;
    RtFacetPollFunc poll;
    RtPrim *primitive;
    RtNat32 status;
    RtNat32 *runState;
    RtNat32 options;
    RtNat32 curvature;
    RtFreeList *refList;
    RtFreeList *curvePool;
    RtFacetViewContext *view;
};

RI_API RtStatus RiFacetOutputBegin(RtFacetOutput *out, RtPrim *source, RtContents *contents, RtFacetViewContext *view,
                                   RtInt32 covert, RtInt32 mesh, const RtDouble *sourceRect, const RtDouble *targetRect,
                                   void *userData, RtFacetVertexPropertyFunc callback, void *topoData,
                                   RtFacetPollFunc poll, RtNat32 flags);
RI_API void RiFacetOutputInitialise(RtFacetOutput *out, RtPrim *source, RtFacetViewContext *view, RtInt32 mesh,
                                    const RtDouble *sourceRect, const RtDouble *targetRect, void *userData,
                                    RtFacetVertexPropertyFunc callback, void *topoData, RtFacetPollFunc poll);
RI_API RtStatus RiFacetOutputScanContents(RtFacetOutput *out, RtNat32 baseCount, RtContents *contents, RtInt32 covert);
RI_API void *RiFacetOutputPolygonBegin(RtFacetOutput *out, const RtDouble P[3], void *vertex);
RI_API void *RiFacetOutputVertex(RtFacetOutput *out, RtDouble t, const RtDouble uv[2], const RtDouble P[3],
                                 const RtDouble *N, const RtDouble *dPdu, const RtDouble *dPdv, const RtDouble *screen,
                                 void *covert);
RI_API void RiFacetOutputPolygonVertex(RtFacetOutput *out, const RtDouble P[3], void *vertex);
RI_API void RiFacetOutputPolygonEnd(RtFacetOutput *out);
RI_API void RiFacetOutputAddVertex(RtFacetOutput *out, const RtDouble P[3], void *vertex);
RI_API void RiFacetOutputFinish(RtFacetOutput *out);
RI_API RtStatus RiFacetOutputViewUpdate(RtFacetOutput *out);

/* ---- Context of one faceting call ------------------------------------------------------- */
struct RtFacetContext {
    RtFacetCell root;                /* first member */
    RtTransform *transform;
    RtFacetCriteria criteria;
    RtFacetOutput output;
    RtNat32 evalOptions;             /* RI_FACET_EVAL_* */
    RtFacetViewContext *view;
    RtNat32 status;
    RtNat32 options2;                /* RI_FACET_OPTION_* */
    RtFacetCell *currentCell;
    RtNat32 nu, nv;                  /* the grid has (nu + 1) x (nv + 1) cells, u fastest */
    RtFacetCell *cells;              /* null for a surface without discontinuities */
};

/* ---- Surface vertices ---------------------------------------------------------------- */
/* Evaluation option bits. */
#define RI_FACET_VERTEX_P_GIVEN 0x1u
#define RI_FACET_VERTEX_NO_SCREEN 0x2u

RI_API RtStatus RiFacetSurfaceVertexPush(RtFacetCell *cell);
RI_API RtStatus RiFacetSurfaceVertexPop(void);
RI_API RtFacetSurfaceVertex *RiFacetSurfaceVertexCreate(RtFacetCell *cell, const RtDouble uv[2]);
RI_API RtFacetSurfaceVertex *RiFacetSurfaceVertexCreateEvaluated(RtFacetCell *cell, const RtDouble uv[2]);
RI_API void RiFacetSurfaceVertexRelease(RtFacetSurfaceVertex *vertex, RtPrim *output, RtInt32 nextOffset);
RI_API void RiFacetSurfaceVertexEvaluate(RtFacetSurfaceVertex *vertex, RtFacetCell *cell, RtNat32 options);
RI_API RtNat32 RiFacetSurfaceVertexClassify(RtFacetViewContext *view, RtFacetSurfaceVertex *vertex);
RI_API RtFacetSurfaceVertex *RiFacetSurfaceVertexSplit(RtSegment *a, RtSegment *b, RtDouble x, RtInt32 interpolate);
RI_API RtFacetSurfaceVertex *RiFacetSurfaceVertexMidpoint(const RtDouble a[2], const RtDouble b[2]);
RI_API RtFacetSurfaceVertex *RiFacetSurfaceVertexAtPoint(RtSegment *segment, const RtDouble uv[2]);
RI_API void RiFacetSurfaceVertexShare(RtSegment *a, RtSegment *b);
RI_API void RiFacetSurfaceVertexShareVertices(RtFacetSurfaceVertex *a, RtFacetSurfaceVertex *b);
RI_API void RiFacetSurfaceVertexShareDistinct(RtFacetSurfaceVertex *a, RtFacetSurfaceVertex *b);
RI_API void RiFacetSurfaceVertexShareCoincident(RtSegment *a, RtSegment *b);
RI_API void RiFacetSurfaceVertexShareCoincidentVertices(RtFacetSurfaceVertex *a, RtFacetSurfaceVertex *b);
RI_API RtInt32 RiFacetSurfaceVertexReplaceCoincident(RtSegment *a, RtSegment *b);
RI_API RtStatus RiFacetSurfaceVertexShareLoopEnds(RtFacetCell *cell, RtNat32 flags);
RI_API RtStatus RiFacetSurfaceVertexFindOnLoops(RtSegment *segment);

/* ---- Edge polylines --------------------------------------------------------------------- */
struct RtFacetEdgePoint {
    RtDouble t;
    RtDouble P[3];
    RtFacetEdgePoint *next;
};
struct RtFacetEdgePointList {
    RtFacetEdgePoint *first, *last;
};
struct RtFacetEdgeUV {
    RtDouble u, v;
    RtFacetEdgePoint *point;
    RtSegment *segment;
    RtFacetEdgeUV *next;
};
struct RtFacetEdgeUVList {
    RtFacetEdgeUV *first, *last;
    RtNat32 mergeStamp;
};

RI_API RtFacetEdgePoint *RiFacetEdgePointCreate(RtDouble t, const RtDouble P[3]);
RI_API RtFacetEdgePointList *RiFacetEdgePointListCreate(RtFacetEdgePoint *first, RtFacetEdgePoint *last);
RI_API RtFacetEdgeUV *RiFacetEdgeUVCreate(const RtDouble uv[2], RtFacetEdgePoint *point);
RI_API RtFacetEdgeUVList *RiFacetEdgeUVListCreate(RtFacetEdgeUV *first, RtFacetEdgeUV *last);
RI_API void RiFacetEdgePointListFree(RtFacetEdgePointList *list);
RI_API void RiFacetEdgeUVListFree(RtFacetEdgeUVList *list);

/* ---- Curve faceting ------------------------------------------------------------------------ */
#define RI_FACET_PIECE_VISIBLE 0x1u
#define RI_FACET_PIECE_CONTINUES 0x2u
#define RI_FACET_PIECE_MORE 0x4u
#define RI_FACET_CURVE_POINT_ON_SCREEN 0x1u
#define RI_FACET_CURVE_POINT_DEGENERATE 0x2u

struct RtFacetCurvePoint {
    RtDouble t;
    RtDouble P[3];
    RtDouble Q[3];
    RtDouble uv[2];
    RtDouble T[3];
    RtDouble screen[4];
    RtNat32 flags;
};

/* A point callback: (output, t, uv, P, T, screen). */
typedef RtStatus (*RtFacetCurvePointFunc)(RtFacetOutput *out, RtDouble t, const RtDouble *uv, const RtDouble *P,
                                          const RtDouble *T, const RtDouble *screen);

RI_API RtStatus RiFacetCurve(RtCurve *curve, RtTransform *transform, RtFacetCriteria *criteria, RtNat32 flags,
                             RtDouble t0, RtDouble t1, RtNat32 discCount, const RtDouble *disc, RtFacetOutput *out,
                             RtFacetCurvePointFunc first, RtFacetCurvePointFunc interior, RtFacetCurvePointFunc last);
RI_API RtStatus RiFacetCurvePiece(RtCurve *curve, RtTransform *transform, RtFacetCriteria *criteria, RtNat32 flags,
                                  RtDouble t0, RtDouble t1, RtFacetOutput *out, RtFacetCurvePointFunc first,
                                  RtFacetCurvePointFunc interior, RtFacetCurvePointFunc last);
RI_API RtInt32 RiFacetCurveEvaluate(RtCurve *curve, RtFacetOutput *out, RtTransform *transform,
                                    RtFacetCurvePoint *point);
RI_API RtInt32 RiFacetCurveTangent(RtCurve *curve, RtDouble t, RtDouble tangent[3], RtDouble *length);
RI_API RtInt32 RiFacetCurveTest(RtCurve *curve, RtTransform *transform, RtFacetCriteria *criteria, RtInt32 depth,
                                RtFacetCurvePoint *start, RtFacetCurvePoint *end, RtFacetOutput *out,
                                RtFacetCurvePoint *middle);

/* ---- Curvature ----------------------------------------------------------------------------------- */
/* Curvature flags: which values are wanted (out values in this order). */
#define RI_FACET_CURV_GAUSSIAN 0x1u
#define RI_FACET_CURV_MEAN 0x2u
#define RI_FACET_CURV_ABSOLUTE 0x4u
#define RI_FACET_CURV_MINIMUM 0x8u
#define RI_FACET_CURV_MAXIMUM 0x10u

/* Curvatures from the fundamental forms at a point: 1 when computed, 0
 * when the first fundamental form degenerates (|EG - F^2| < 1e-10).
 * Unselected outputs are not touched; any output may be null. */
RI_API RtInt32 RiFacetCurvatureFromDerivs(const RtDouble n[3], const RtDouble Su[3], const RtDouble Sv[3],
                                          const RtDouble Suu[3], const RtDouble Suv[3], const RtDouble Svv[3],
                                          RtNat32 flags, RtDouble *K, RtDouble *H, RtDouble *sum, RtDouble *k1,
                                          RtDouble *k2);
/* The curvatures at (u, v) of the cell's surface: at a degenerate point
 * they are averaged over a growing box of nearby points. 0, or 0x40000022
 * with infinite (+-1e20) or zero values when nothing could be averaged. */
RI_API RtStatus RiFacetCurvature(RtFacetCell *cell, const RtDouble uv[2], const RtDouble n[3], const RtDouble Su[3],
                                 const RtDouble Sv[3], const RtDouble Suu[3], const RtDouble Suv[3],
                                 const RtDouble Svv[3], RtNat32 flags, RtDouble *K, RtDouble *H, RtDouble *sum,
                                 RtDouble *k1, RtDouble *k2);

/* ---- Generator curves and generator lines ---------------------------------------------- */
/* An iso-parameter line of a surface as a curve: a u-generator curve holds
 * u fixed and runs in v, a v-generator curve holds v fixed and runs in u. */
typedef struct RtGeneratorCurve {
    RtCurveMethods *methods;
    RtSurfaceEvaluator *surface;
    RtDouble parameter;
} RtGeneratorCurve;

#define RI_GENERATOR_CURVE_U_TYPE 0xD0001u
#define RI_GENERATOR_CURVE_V_TYPE 0xD0002u
#define RI_FACET_LIST_GENERATOR_CURVES 0xD0011u

RI_API RtGeneratorCurve *RiGeneratorCurveCreate(RtSurfaceEvaluator *surface, RtDouble parameter, RtInt32 uFlag);
RI_API RtStatus RiGeneratorCurveDestroy(RtGeneratorCurve *curve);
RI_API RtStatus RiGeneratorCurveStart(void);
RI_API RtStatus RiGeneratorCurvePurge(void);
RI_API RtStatus RiGeneratorCurveStop(void);
RI_API RtStatus RiGeneratorOutputStart(void);
RI_API RtStatus RiGeneratorOutputPurge(void);
RI_API RtStatus RiGeneratorOutputStop(void);

/* Builds the polyline-set primitive of a surface's trimming loops and iso-lines
 * (nu, nv lines); answers the outcome (bit 31 failed) and the primitive. */
RI_API RtNat32 RiFacetGeneratorsBuild(RtSfFace *record, RtPrim *surface, RtContents *contents,
                                      RtFacetViewContext *view, RtTransform *transform, RtFacetCriteria *criteria,
                                      const RtDouble bounds[4], const RtDouble target[4], RtNat32 nu, RtNat32 nv,
                                      RtFacetPollFunc poll, RtPrim **result);
/* Where the iso-line at w (direction 0: u fixed, 1: v fixed) from s to e meets
 * the trimming loops collected by the running build: the sorted parameters
 * with the line's ends (array from kernel memory, freed by the caller), and
 * whether the first piece is inside. 0 when there is nothing to clip with. */
RI_API RtNat32 RiFacetIsoLineClip(RtDouble w, RtDouble s, RtDouble e, RtInt32 direction, RtInt32 *inside,
                                  RtDouble **params, const RtDouble bounds[4]);
RI_API RtStatus RiPrimitiveCreateGenerators(RtPrim *primitive, RtContents *contents);
RI_API RtPrim *RiPrimitiveDetachGenerators(RtPrim *primitive);
RI_API RtStatus RiPrimitiveDestroyGenerators(RtPrim *primitive);

/* ---- Faceting on demand ------------------------------------------------------------------- */
/* Facets a surface primitive into the mesh primitive held by its "facets"
 * property (contents null: the default contents). */
RI_API RtStatus RiPrimitiveCreateFacets(RtPrim *primitive, RtContents *contents);
/* Unlinks a surface's facets and hands them to the caller; null without. */
RI_API RtPrim *RiPrimitiveDetachFacets(RtPrim *primitive);
/* Unlinks and destroys a surface's facets. */
RI_API RtStatus RiPrimitiveDestroyFacets(RtPrim *primitive);
/* Releases all faceting data of a surface (the surface module's call). */
RI_API RtStatus RiPrimitiveReleaseFacets(RtPrim *primitive);
/* The number of polygons of the polygon and mesh primitives of a list. */
RI_API RtNat32 RiPrimitiveRefPolygonCount(RtGeomReference *list);
/* Attaches a refinement to a surface, or to every surface of a group. */
RI_API RtStatus RiPrimitiveSetFacetRefinement(RtPrim *primitive, RtFacetRefinement *refinement);
/* The refinement a surface holds (no reference taken), or null. */
RI_API RtFacetRefinement *RiPrimitiveGetFacetRefinement(RtPrim *primitive);
/* The report of an outcome code under the report mask. */
RI_API RtStatus RiFacetReportStatus(RtNat32 code, void *object);

RI_EXTERN_C_END

#endif
