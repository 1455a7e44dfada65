/*
 * risurf.h - the surface module (module 14, "risurf"): trimmed parametric
 * surface primitives (type 12), surface classes, curves and surface
 * curves, surface evaluators, trimming topology (face records, face loops,
 * face edges), model edges with partners and shared vertices, and the
 * split of a trimmed surface at its discontinuities.
 *
 * Parameter points are two doubles (u, v); points and vectors are three
 * doubles. Public functions marked "run-state" store their final status in
 * the kernel's run-state word (system control 0x10007) as well.
 */
#ifndef QUARN_RISURF_H
#define QUARN_RISURF_H

#include "quarn/rigeom.h"

RI_EXTERN_C_BEGIN

#define RI_MODULE_SURFACES 14u

/* Surface primitive properties. */
enum {
    RI_SURF_PROP_FACE_LOOP = 273, RI_SURF_PROP_NUM_U_DISC = 274, RI_SURF_PROP_NUM_V_DISC = 275,
    RI_SURF_PROP_BOUND = 276, RI_SURF_PROP_CLASS = 277, RI_SURF_PROP_DATA = 278, RI_SURF_PROP_FLAGS = 279,
    RI_SURF_PROP_UV_BOUND = 280, RI_SURF_PROP_U_DISC = 281, RI_SURF_PROP_U_PERIOD = 282,
    RI_SURF_PROP_V_DISC = 283, RI_SURF_PROP_V_PERIOD = 284, RI_SURF_PROP_TOPO_DATA = 298,
    RI_SURF_PROP_CONTENTS = 303
};

/* Face-edge and face-loop surface properties of the module. */
enum {
    RI_FE_PROP_BOUNDS = 257, RI_FE_PROP_ARC_LENGTH = 258, RI_FE_PROP_CURVE_SEGS = 259, RI_FE_PROP_CONN_PTS = 260,
    RI_FL_PROP_BOUNDS = 513, RI_FL_PROP_CURVE_SEGS = 514
};

/* Surface flags (property 279). */
#define RI_SURF_VMIN_POLE 0x1u
#define RI_SURF_UMAX_POLE 0x2u
#define RI_SURF_VMAX_POLE 0x4u
#define RI_SURF_UMIN_POLE 0x8u
#define RI_SURF_U_CLOSED 0x10u
#define RI_SURF_V_CLOSED 0x20u
#define RI_SURF_U_LINEAR 0x40u
#define RI_SURF_V_LINEAR 0x80u
#define RI_SURF_PLANAR 0x100u
#define RI_SURF_UV_PLANAR 0x200u
#define RI_SURF_REVERSED 0x400u
#define RI_SURF_LEFT_HANDED 0x800u

/* Evaluator flag word bits beyond the surface flags. */
#define RI_EVAL_U_PERIODIC 0x1000u
#define RI_EVAL_V_PERIODIC 0x2000u
#define RI_EVAL_DISC_U0 0x10000u
#define RI_EVAL_DISC_U1 0x20000u
#define RI_EVAL_DISC_V0 0x40000u
#define RI_EVAL_DISC_V1 0x80000u
#define RI_EVAL_EMPTY 0x100000u
#define RI_EVAL_PREPARED 0x200000u
#define RI_EVAL_HAS_POINT 0x1000000u
#define RI_EVAL_HAS_NORMAL 0x2000000u
#define RI_EVAL_HAS_DERIVS1 0x4000000u
#define RI_EVAL_HAS_DERIVS2 0x8000000u
#define RI_EVAL_HAS_BOUND 0x10000000u
#define RI_EVAL_HAS_PROP 0x20000000u

/* ---- Surface classes ------------------------------------------------------ */
/* Callback indexes and signatures. */
enum {
    RI_SURF_CB_DESTROY = 0, RI_SURF_CB_POINT = 1, RI_SURF_CB_NORMAL = 2, RI_SURF_CB_DERIVS1 = 3,
    RI_SURF_CB_DERIVS2 = 4, RI_SURF_CB_BOUND = 5, RI_SURF_CB_PROP = 6, RI_SURF_CB_COPY = 7,
    RI_SURF_CB_WRITE = 8, RI_SURF_CB_READ = 9, RI_SURF_CB_DEBUG = 10
};
typedef RtStatus (*RtSurfDestroyFunc)(void *data);
typedef RtStatus (*RtSurfPointFunc)(void *data, const double uv[2], double P[3]);
typedef RtStatus (*RtSurfNormalFunc)(void *data, const double uv[2], double N[3]);
typedef RtStatus (*RtSurfDerivs1Func)(void *data, const double uv[2], double P[3], double Pu[3], double Pv[3]);
typedef RtStatus (*RtSurfDerivs2Func)(void *data, const double uv[2], double P[3], double Pu[3], double Pv[3],
                                      double Puu[3], double Puv[3], double Pvv[3]);
typedef RtStatus (*RtSurfBoundFunc)(void *data, const double rect[4], double box[6]);
typedef RtStatus (*RtSurfPropFunc)(void *data, void *a, void *b, void *c);
typedef void *(*RtSurfCopyFunc)(void *data);
typedef RtStatus (*RtSurfWriteFunc)(void *data, void *stream);
typedef void *(*RtSurfReadFunc)(void *stream);
typedef RtStatus (*RtSurfDebugFunc)(void *data);

typedef struct RtSurfaceClass {
    char name[32];
    RtFunc callbacks[11];
    struct RtSurfaceClass *next;
    RtInt32 dataObjectType; /* -1: none */
} RtSurfaceClass;

/* ---- Curves ----------------------------------------------------------------- */
typedef struct RtCurveMethods RtCurveMethods;
typedef struct RtSurfaceEvaluator RtSurfaceEvaluator;

/* Any curve: a record whose first member is its method table. */
typedef struct RtCurve {
    RtCurveMethods *methods;
} RtCurve;

/* Move flags. */
#define RI_MOVE_AT_START 1u
#define RI_MOVE_AT_FINISH 2u
#define RI_MOVE_PAST_END 4u
#define RI_MOVE_NO_RANGE 8u

struct RtCurveMethods {
    RtStatus (*destroy)(RtCurve *c);                                         /* 0 */
    const char *(*name)(RtCurve *c);                                         /* 1 */
    RtNat32 (*typeId)(RtCurve *c);                                           /* 2 */
    RtInt32 (*slot3)(RtCurve *c);                                            /* 3 */
    double (*period)(RtCurve *c);                                            /* 4 */
    RtInt32 (*range)(RtCurve *c, double *t0, double *t1);                    /* 5 */
    RtInt32 (*closed)(RtCurve *c);                                           /* 6 */
    RtInt32 (*linear)(RtCurve *c);                                           /* 7 */
    RtNat32 (*discontinuities)(RtCurve *c, const double **params);           /* 8 */
    RtFunc slot9, slot10;                                                    /* 9, 10 */
    RtSurfaceEvaluator *(*surface)(RtCurve *c);                              /* 11 */
    RtStatus (*uvPoint)(RtCurve *c, double t, double uv[2]);                 /* 12 */
    RtStatus (*uvDeriv)(RtCurve *c, double t, double uv[2], double duv[2]);  /* 13 */
    RtStatus (*point)(RtCurve *c, double t, double P[3]);                    /* 14 */
    RtStatus (*deriv)(RtCurve *c, double t, double dP[3]);                   /* 15 */
    RtStatus (*surfaceProperty)(RtCurve *c, double t, void *a, void *b);     /* 16 */
    RtStatus (*pointDeriv)(RtCurve *c, double t, double P[3], double dP[3]); /* 17 */
    RtFunc slot18;                                                           /* 18 */
    double (*arcLength)(RtCurve *c, double t0, double t1, double tol);       /* 19 */
    RtNat32 (*move)(RtCurve *c, double *t, double *d, double tol);           /* 20 */
    RtStatus (*debug)(RtCurve *c);                                           /* 21 */
};

/* Binds and completes a method table; answers the discontinuity count used
 * (nonzero at once when arc length and move are both present). */
RI_API RtInt32 RiCurveInitialise(RtCurve *curve, RtCurveMethods *methods);

/* Surface-curve classes: curves in parameter space. */
enum {
    RI_CURVE_CB_DESTROY = 0, RI_CURVE_CB_UVPOINT = 1, RI_CURVE_CB_UVDERIV = 2, RI_CURVE_CB_COPY = 3,
    RI_CURVE_CB_WRITE = 4, RI_CURVE_CB_READ = 5, RI_CURVE_CB_DEBUG = 6
};
typedef RtStatus (*RtCurveDestroyFunc)(void *data);
typedef RtStatus (*RtCurveUvPointFunc)(void *data, double t, double uv[2]);
typedef RtStatus (*RtCurveUvDerivFunc)(void *data, double t, double uv[2], double duv[2]);
typedef void *(*RtCurveCopyFunc)(void *data);
typedef RtStatus (*RtCurveWriteFunc)(void *data, void *stream);
typedef void *(*RtCurveReadFunc)(void *stream);
typedef RtStatus (*RtCurveDebugFunc)(void *data);

typedef struct RtSurfaceCurveClass {
    char name[32];
    RtFunc callbacks[7];
    struct RtSurfaceCurveClass *next;
    RtInt32 dataObjectType;
} RtSurfaceCurveClass;

#define RI_SURFACE_CURVE_CLOSED 0x1u
#define RI_SURFACE_CURVE_LINEAR 0x2u

typedef struct RtSurfaceCurve {
    RtCurveMethods *methods;
    RtSurfaceCurveClass *curveClass;
    void *data;
    RtSurfaceEvaluator *surface;
    double start, finish;
    double *disc;
    RtNat16 discCount;
    RtNat16 flags;
} RtSurfaceCurve;

RI_API RtSurfaceCurveClass *RiSurfaceCurveClassCreate(void);                                     /* run-state */
RI_API RtStatus RiSurfaceCurveClassDestroy(RtSurfaceCurveClass *cls);                            /* run-state */
RI_API RtStatus RiSurfaceCurveClassSetCallBack(RtSurfaceCurveClass *cls, RtNat32 index, RtFunc f); /* run-state */
/* The same function as RiSurfaceClassSetName. */
RI_API RtStatus RiSurfaceCurveClassSetName(void *cls, const char *name);
RI_API RtStatus RiSurfaceCurveClassSetObjectType(RtSurfaceCurveClass *cls, RtInt32 type);
RI_API RtSurfaceCurve *RiSurfaceCurveCreate(RtSurfaceCurveClass *cls, void *data, RtSurfaceEvaluator *surface,
                                            double start, double finish, RtInt32 closed, RtInt32 linear,
                                            RtNat32 count, const double *disc);

/* ---- Surface evaluators ---------------------------------------------------- */
typedef struct RtSurfaceEvaluatorMethods {
    RtStatus (*destroy)(RtSurfaceEvaluator *e);                                                   /* 0 */
    const char *(*name)(RtSurfaceEvaluator *e);                                                   /* 1 */
    RtNat32 (*typeId)(RtSurfaceEvaluator *e);                                                     /* 2 */
    double (*uPeriod)(RtSurfaceEvaluator *e);                                                     /* 3 */
    RtInt32 (*uRange)(RtSurfaceEvaluator *e, double *u0, double *u1);                             /* 4 */
    RtNat32 (*uDisc)(RtSurfaceEvaluator *e, const double **values);                               /* 5 */
    double (*vPeriod)(RtSurfaceEvaluator *e);                                                     /* 6 */
    RtInt32 (*vRange)(RtSurfaceEvaluator *e, double *v0, double *v1);                             /* 7 */
    RtNat32 (*vDisc)(RtSurfaceEvaluator *e, const double **values);                               /* 8 */
    RtFunc slot9, slot10;                                                                         /* 9, 10 */
    RtStatus (*point)(RtSurfaceEvaluator *e, const double uv[2], double P[3]);                    /* 11 */
    RtStatus (*normal)(RtSurfaceEvaluator *e, const double uv[2], double N[3]);                   /* 12 */
    RtStatus (*derivs1)(RtSurfaceEvaluator *e, const double uv[2], double P[3], double Pu[3], double Pv[3]); /* 13 */
    RtStatus (*derivs2)(RtSurfaceEvaluator *e, const double uv[2], double P[3], double Pu[3], double Pv[3],
                        double Puu[3], double Puv[3], double Pvv[3]);                             /* 14 */
    RtStatus (*bound)(RtSurfaceEvaluator *e, const double rect[4], double box[6]);                /* 15 */
    RtStatus (*property)(RtSurfaceEvaluator *e, void *a, void *b, void *c);                       /* 16 */
    void *(*copy)(RtSurfaceEvaluator *e);                                                         /* 17 */
    RtStatus (*debug)(RtSurfaceEvaluator *e);                                                     /* 18 */
} RtSurfaceEvaluatorMethods;

struct RtSurfaceEvaluator {
    RtSurfaceEvaluatorMethods *methods;
    RtNat32 flags;
};

typedef struct RtEvaluatedSurface {
    RtSurfaceEvaluatorMethods *methods;
    RtNat32 flags;
    RtSurfaceClass *surfaceClass;
    RtPrim *primitive;
    void *data;
} RtEvaluatedSurface;

typedef struct RtDiscSurface {
    RtSurfaceEvaluatorMethods *methods;
    RtNat32 flags;
    RtSurfaceEvaluator *inner;
    double u0, u1, v0, v1;
    double uNudge, vNudge;
} RtDiscSurface;

typedef struct RtDiscSurfaceCurve {
    RtCurveMethods *methods;
    RtSurfaceEvaluator *surface;
    RtCurve *inner;
} RtDiscSurfaceCurve;

RI_API RtStatus RiSurfaceEvaluatorInitialise(RtSurfaceEvaluator *e, RtSurfaceEvaluatorMethods *methods, RtNat32 flags);
RI_API RtSurfaceEvaluator *RiSurfaceEvaluatorCreate(void);
RI_API RtInt32 RiSurfaceEvaluatorBind(RtSurfaceEvaluator *e, RtSurfaceClass *cls, RtPrim *prim, void *data);
RI_API RtStatus RiSurfaceEvaluatorDebug(RtSurfaceEvaluator *e);
RI_API RtSurfaceEvaluator *RiDiscSurfaceCreate(RtSurfaceEvaluator *inner, const double rect[4], double u0, double u1,
                                               double v0, double v1, RtInt32 splitU, RtInt32 splitV);
RI_API RtCurve *RiDiscSurfaceCurveCreate(RtSurfaceEvaluator *e, RtCurve *inner);
RI_API RtSurfaceClass *RiSurfaceClassFind(const char *name);
RI_API RtStatus RiSurfaceClassRelease(RtSurfaceClass *cls);
RI_API RtStatus RiSurfaceClassSetObjectType(RtSurfaceClass *cls, RtInt32 type);

/* ---- Module, classes, surface primitives ------------------------------------ */
RI_API RtStatus RiEntrySurfaces(RtNat32 query, RtData *answer);

RI_API RtSurfaceClass *RiSurfaceClassCreate(void);                                    /* run-state */
RI_API RtStatus RiSurfaceClassDestroy(RtSurfaceClass *cls);                           /* run-state */
RI_API RtStatus RiSurfaceClassSetName(void *cls, const char *name);                   /* run-state */
RI_API RtStatus RiSurfaceClassSetCallBack(RtSurfaceClass *cls, RtNat32 index, RtFunc f); /* run-state */
RI_API RtPrim *RiPrimitiveCreateSurface(RtSurfaceClass *cls, void *data);             /* run-state */
RI_API RtStatus RiPrimitiveSetSurfaceFlags(RtPrim *prim, RtBitfield value, RtBitfield mask); /* run-state */
RI_API RtBitfield RiPrimitiveGetSurfaceFlags(RtPrim *prim, RtBitfield mask);          /* run-state */
RI_API RtStatus RiSurfaceSetCallBackJournalFile(void *file);
RI_API RtStatus RiSurfaceWriteObject(RtNat32 type, void *value, void *stream);
RI_API RtStatus RiSurfaceReadObject(RtNat32 type, void *value, void *stream);

/* ---- Evaluation and normals ------------------------------------------------- */
RI_API RtStatus RiPrimitiveSurfacePoint(RtPrim *prim, const double uv[2], double P[3]);        /* run-state */
RI_API RtStatus RiPrimitiveSurfaceNormal(RtPrim *prim, const double uv[2], double N[3]);       /* run-state */
RI_API RtStatus RiPrimitiveSurfaceDerivs1(RtPrim *prim, const double uv[2], double P[3], double Pu[3],
                                          double Pv[3]);                                       /* run-state */
RI_API RtStatus RiPrimitiveSurfaceDerivs2(RtPrim *prim, const double uv[2], double P[3], double Pu[3], double Pv[3],
                                          double Puu[3], double Puv[3], double Pvv[3]);        /* run-state */
RI_API RtSurfaceEvaluator *RiPrimitiveGetSurface(RtPrim *prim);
/* bounds: umin, umax, vmin, vmax or null. */
RI_API RtStatus RiSurfaceCalculateNormal(RtSurfaceEvaluator *e, const double uv[2], const double *bounds, double N[3]);
RI_API RtStatus RiSurfaceNormalFromDerivs(RtSurfaceEvaluator *e, const double uv[2], const double *bounds,
                                          const double Pu[3], const double Pv[3], double N[3]);

/* ---- Trimming topology ------------------------------------------------------ */
typedef struct RtSfEntityKind RtSfEntityKind;
typedef struct RtFaceLoop RtFaceLoop;
typedef struct RtFaceEdge RtFaceEdge;
typedef struct RtSfEdge RtSfEdge;
typedef struct RtCurveSegList RtCurveSegList;

/* Entity kinds. */
#define RI_SF_FACE 1u
#define RI_SF_LOOP 2u
#define RI_SF_FACE_EDGE 4u
#define RI_SF_EDGE 8u
#define RI_SF_PRIM 0x8000u

typedef struct RtSfEntity {
    RtSfEntityKind *kind;
    void *data;
} RtSfEntity;

struct RtSfEntityKind {
    RtStatus (*destroy)(void *entity);
    const char *(*name)(void *entity);
    RtNat32 number;
    RtStatus (*write)(void *entity, void *stream);
    RtStatus (*read)(void *entity, void *stream);
    void *(*parent)(void *entity);
    RtStatus (*debug)(void *entity);
    RtNat32 objectType;
};

/* A face (kind 1, a cell of the discontinuity grid) or the face record of a
 * primitive (kind 0x8001; the fields from primitive on are its own). */
typedef struct RtSfFace {
    RtSfEntityKind *kind;
    void *data;
    RtFaceLoop *loops;
    RtSurfaceEvaluator *evaluator;
    void *word;
    RtPrim *primitive;
    struct RtSfFace **grid;
    RtNat16 gridU, gridV;
    RtNat16 refCount;
    RtNat16 flags;
} RtSfFace;

struct RtFaceLoop {
    RtSfEntityKind *kind;
    void *data;
    void *parent; /* primitive-side: the face record; model loop: the loop it mirrors */
    RtFaceLoop *next;
    RtFaceEdge *first, *last;
    void *props;
    RtCurveSegList *segs; /* the loop's curve segments while "face_loop_curve_segs" is present */
};

typedef struct RtFaceEdgeLink {
    RtFaceEdge *next;
    RtSfEdge *edge;
    RtNat32 flags; /* bit 0: orientation */
} RtFaceEdgeLink;

struct RtFaceEdge {
    RtSfEntityKind *kind;
    void *data;
    RtFaceLoop *parent;
    void *owner;
    RtFaceEdge *next;
    double start;
    RtCurve *curve;
    void *word;
    RtFaceEdgeLink *link;
    void *props;
    double finish;        /* primitive-side face edges only */
    RtCurveSegList *segs; /* primitive-side: its curve segments while present */
};

typedef struct RtSfVertex {
    void *data;
    RtNat32 count;
} RtSfVertex;

struct RtSfEdge {
    RtSfEntityKind *kind;
    void *data;
    RtFaceEdge *first;
    RtSfVertex *start, *end;
    void *word;
};

typedef struct RtCurveSegNode {
    double u, v;
    struct RtCurveSegNode *next;
    double t;
} RtCurveSegNode;

struct RtCurveSegList {
    RtCurveSegNode *first, *last;
    double umin, umax, vmin, vmax;
};

RI_API RtFaceEdge *RiFaceEdgeCreate(void *curveClass, void *curveData, double start, double finish, RtInt32 closed,
                                    RtInt32 linear, RtNat32 count, const double *disc); /* run-state */
RI_API RtStatus RiFaceLoopAddFaceEdge(RtFaceLoop **loop, RtFaceEdge *edge);          /* run-state */
RI_API RtStatus RiFaceLoopDestroy(RtFaceLoop *loop);                                 /* run-state */
RI_API RtStatus RiPrimitiveAddFaceLoop(RtPrim *prim, RtFaceLoop *loop);              /* run-state */
RI_API RtFaceLoop *RiFaceLoopConcatenate(RtFaceLoop *a, RtFaceLoop *b);              /* run-state */
RI_API RtStatus RiPrimitiveSetTopologyData(RtPrim *prim, RtNat32 flags, void *data); /* run-state */
RI_API RtStatus RiFaceLoopSetTopologyData(RtFaceLoop *loop, RtNat32 flags, void *data);
RI_API RtStatus RiFaceEdgeSetTopologyData(RtFaceEdge *edge, RtNat32 flags, void *data);
RI_API RtStatus RiPrimitiveUpdateSurface(RtPrim *prim); /* run-state */

RI_API RtStatus RiFaceEdgeSetSurfProperty(RtPrim *prim, RtFaceEdge *edge, RtPropertyId id, const RtData *value);
RI_API RtStatus RiFaceLoopSetSurfProperty(RtPrim *prim, RtFaceLoop *loop, RtPropertyId id, const RtData *value);
RI_API RtStatus RiFaceEdgeGetSurfProperty(RtPrim *prim, RtFaceEdge *edge, RtPropertyId id, RtData *out);
RI_API RtStatus RiFaceLoopGetSurfProperty(RtPrim *prim, RtFaceLoop *loop, RtPropertyId id, RtData *out);
RI_API RtStatus RiFaceEdgeResetSurfProperty(RtPrim *prim, RtFaceEdge *edge, RtPropertyId id);
RI_API RtStatus RiFaceLoopResetSurfProperty(RtPrim *prim, RtFaceLoop *loop, RtPropertyId id);
RI_API RtStatus RiFaceEdgeDestroySurfProperty(RtPrim *prim, RtPropertyId id);
RI_API RtStatus RiFaceLoopDestroySurfProperty(RtPrim *prim, RtPropertyId id);
RI_API RtStatus RiFaceEdgeSurfDebug(RtPrim *prim, RtFaceEdge *edge);
RI_API RtStatus RiFaceLoopSurfDebug(RtPrim *prim, RtFaceLoop *loop);

RI_API RtFaceEdge *RiFaceLoopFirstFaceEdge(RtFaceLoop *loop);
RI_API RtFaceEdge *RiFaceLoopLastFaceEdge(RtFaceLoop *loop);
RI_API RtFaceEdge *RiFaceEdgeNext(RtFaceEdge *edge);
RI_API RtFaceEdge *RiFaceEdgePrevious(RtFaceEdge *edge);
RI_API RtInt32 RiFaceLoopIsClosed(RtFaceLoop *loop);
RI_API void *RiSfEntityGetData(RtNat32 kind, void *entity);
RI_API RtPrim *RiSfEntityGetPrimitive(void *entity);
/* A face edge's finish: its own for a primitive-side one, else the next
 * piece's start or its face edge's finish. */
RI_API double RiFaceEdgeFinish(RtFaceEdge *edge);

/* ---- Model edges and partners ----------------------------------------------- */
RI_API RtStatus RiFaceEdgeLink(RtFaceEdge *a, RtFaceEdge *b, RtInt32 opposite);               /* run-state */
RI_API RtStatus RiFaceEdgeLinkEnds(RtFaceEdge *a, RtInt32 endA, RtFaceEdge *b, RtInt32 endB); /* run-state */
RI_API RtFaceEdge *RiFaceEdgeGetPartner(RtFaceEdge *edge);
RI_API RtNat32 RiFaceEdgePartnerCount(RtFaceEdge *edge);
RI_API RtInt32 RiFaceEdgeIsPartner(RtFaceEdge *a, RtFaceEdge *b);
RI_API RtFaceEdge *RiFaceEdgeSplit(RtFaceEdge *edge, double t, RtFaceEdge **first);
RI_API RtStatus RiFaceEdgeMergeNext(RtFaceEdge *piece, RtFaceEdge **whole);
RI_API RtStatus RiFaceEdgeReleaseLink(RtFaceEdge *edge);
RI_API RtStatus RiSfEdgeRemoveFaceEdge(RtSfEdge *edge, RtFaceEdge *faceEdge);
RI_API RtStatus RiSfEdgeRemoveAll(RtSfEdge *edge);
RI_API RtStatus RiSfEdgeDestroy(RtSfEdge *edge);
RI_API RtStatus RiFaceRecordReverse(RtSfFace *record);

/* ---- Connecting and orienting surfaces -------------------------------------- */
/* Lists are primitive reference lists (RtGenericReference rings) passed as
 * their last node; they are walked from that node. */
/* Makes every loop of the surfaces head to tail in parameter space. run-state */
RI_API RtStatus RiPrimitiveReferenceFaceEdgeOrder(void *list);
/* Links the face edges of the surfaces that lie on one curve in world space
 * (controls 0xE0001 to 0xE0003, 0xE0006, 0xE0007); reports diagnostic 825. */
RI_API RtStatus RiPrimitiveReferenceConnectSurfaces(void *list);
/* Connects two surfaces (a surface with itself when a == b). */
RI_API RtStatus RiPrimitiveConnectSurfaces(RtPrim *a, RtPrim *b);
/* Removes the connections of the surfaces of list (with others: only those
 * to surfaces of others). 0. */
RI_API RtStatus RiPrimitiveReferenceDisconnectSurfaces(void *list, void *others);
RI_API RtStatus RiConnectSurfacesDebug(void);
/* Makes neighbouring surfaces agree in orientation (Reversed flag), group by
 * group, each group offered to callback 0xE0002; with makeGroups non-null
 * answers a primitive reference list of one group primitive per group. */
RI_API void *RiPrimitiveConsistentSurfaces(void *list, void *makeGroups);

/* ---- Derived properties and the split at discontinuities ------------------- */
RI_API RtCurveSegList *RiFaceEdgeCurveSegments(RtPrim *prim, RtFaceEdge *edge, RtCurveSegNode **tail);
RI_API RtStatus RiFaceLoopCurveSegments(RtPrim *prim, RtFaceLoop *loop, const double *uvBound, void *slot);
RI_API RtStatus RiFaceLoopFreeCurveSegments(RtPrim *prim, RtFaceLoop *loop);
RI_API RtStatus RiPrimitiveSplitTrimming(RtPrim *prim, RtSfFace *record, RtNat32 nu, const double *u, RtNat32 nv,
                                         const double *v);
RI_API RtStatus RiSplitCellAtLine(RtPrim *prim, RtSfFace *cell, RtSfFace *neighbour, double value, RtInt32 coordinate);
RI_API RtNat32 RiFaceLoopSideOfLine(RtPrim *prim, RtFaceLoop *loop, double value, RtInt32 coordinate);
/* loops: the first of a list linked by next. 1 inside, 0 outside. */
RI_API RtInt32 RiFacePointInside(RtPrim *prim, RtFaceLoop *loops, const double uv[2]);

RI_EXTERN_C_END

#endif
