/*
 * surfint.h - internal interface of the surface module's sources: the
 * module state, the free-list ids, the tolerance helpers and the services
 * the module's parts share.
 */
#ifndef QUARN_SURFINT_H
#define QUARN_SURFINT_H

#include <cmath>
#include <cstring>
#include <algorithm>
#include <initializer_list>

#include "quarn/rimemman.h"
#include "quarn/risurf.h"
#include "quarn/risurfprop.h"
#include "quarn/risystem.h"

constexpr RtModuleId SURF_MODULE = 14u;

/* Statuses. */
constexpr RtStatus SURF_BAD = 0x40000012u;
constexpr RtStatus SURF_NOMEM = 0x40000006u;
constexpr RtStatus SURF_NONE = 0x40000022u;
constexpr RtStatus SURF_WARN = 0x20000020u;
constexpr RtStatus SURF_REFUSED = 0x20000012u;

/* Free-list ids. */
enum : RtControlId {
    FL_CLASSES = 0xE0001u, FL_EVALUATORS = 0xE0002u, FL_CURVE_CLASSES = 0xE0003u, FL_CURVES = 0xE0004u,
    FL_SEG_NODES = 0xE0005u, FL_SEG_LISTS = 0xE0006u, FL_DISC_SURFACES = 0xE0007u, FL_DISC_CURVES = 0xE0008u,
    FL_CROSSINGS = 0xE0009u, FL_FACES = 0xE0011u, FL_LOOPS = 0xE0012u, FL_PIECES = 0xE0013u, FL_LINKS = 0xE0014u,
    FL_EDGES = 0xE0015u, FL_VERTICES = 0xE0016u, FL_RECORDS = 0xE0021u, FL_PRIM_LOOPS = 0xE0022u,
    FL_PRIM_EDGES = 0xE0023u
};

/* Kind slots of the module's entity kinds. */
enum { KIND_FACE, KIND_RECORD, KIND_LOOP, KIND_PRIM_LOOP, KIND_PIECE, KIND_PRIM_EDGE, KIND_EDGE, KIND_COUNT };

struct SurfState {
    double defaultBounds[4];
    /* Controls of the connection algorithms. */
    double tolerance, toleranceSquared, halfToleranceSquared;
    RtBoolean multiPartner;
    RtBitfield connectFlags;
    RtBoolean flipByHandedness;
    RtBoolean orientByLinks;
    RtBoolean buildBoundary;
    double minEdgeLength;
    RtFunc groupFlip;
    /* Surface classes and evaluated surfaces. */
    RtSurfaceClass *classes;
    RtFreeList *classList, *evaluatorList;
    RtSurfaceEvaluatorMethods *evaluatorMethods;
    /* Curves. */
    RtSurfaceCurveClass *curveClasses;
    RtFreeList *curveClassList, *curveList;
    RtCurveMethods *surfaceCurveMethods;
    /* Disc surfaces and discontinuous surface curves. */
    RtFreeList *discSurfaceList, *discCurveList;
    RtSurfaceEvaluatorMethods *discMethods;
    RtCurveMethods *discCurveMethods;
    /* Topology. */
    bool topologyMade;
    RtSfEntityKind kinds[KIND_COUNT];
    RtFreeList *lists[KIND_COUNT];
    RtFreeList *linkList, *vertexList;
    /* Curve segments and crossings. */
    RtFreeList *segNodeList, *segListList, *crossingList;
    double uvBound[4];
    /* Faceter entries and the run-state word. */
    RtFunc createFacets, detachFacets, createGenerators, detachGenerators;
    bool faceterTaken;
    RtNat32 *runState;
    RtFunc threadCreateFacets;
    /* Persistence hooks. */
    RtFunc dataWrite, dataRead, iomEntry;
    bool objectTypeRegistered;
    bool archiveTypesRegistered;
};

SurfState *surfState();

/* Stores st in the kernel's run-state word (when known); answers st. */
RtStatus surfRunState(RtStatus st);

/* |a - b| < (|a| + |b| + 1) x eps. */
inline bool surfEqual(double a, double b, double eps = 1e-10) {
    return std::fabs(a - b) < (std::fabs(a) + std::fabs(b) + 1.0) * eps;
}

/* A zeroed item of a free list; null when none can be had. */
template <class T> T *surfNew(RtFreeList *list) {
    if (!list) return nullptr;
    void *p = RiFreeListAllocate(list);
    if (!p) return nullptr;
    std::memset(p, 0, sizeof(T));
    return static_cast<T *>(p);
}

/* A zeroed topology entity of kind slot `k` from its free list, with its kind
   set; null when none can be had. */
template <class T> T *surfNewOfKind(SurfState *s, int k) {
    T *e = surfNew<T>(s->lists[k]);
    if (e) e->kind = &s->kinds[k];
    return e;
}

/* ---- Surface primitives (surface.cpp) ---- */
bool surfIsSurface(RtPrim *prim);
RtSurfaceClass *surfClassOf(RtPrim *prim);
void *surfDataOf(RtPrim *prim);
RtBitfield surfFlagsOf(RtPrim *prim);
void surfUvBoundOf(RtPrim *prim, double out[4]);
double surfPeriodOf(RtPrim *prim, bool v);
RtNat32 surfDiscOf(RtPrim *prim, bool v, const double **values);
RtSfFace *surfRecordOf(RtPrim *prim);
RtStatus surfSetPtr(RtPrim *prim, RtPropertyId id, void *value);
RtStatus surfPropertiesDeclare();
/* Counts one more primitive using the class (it is kept until the last goes). */
void surfClassUse(RtSurfaceClass *c);
/* Asks the faceter to release the primitive's facets (0 without it). */
RtStatus surfReleaseFacets(RtPrim *prim);
/* Checks a primitive for evaluation: type 12, a class, bounds not degenerate. */
bool surfCheckPrimitive(RtPrim *prim);

/* ---- Evaluators (evaluator.cpp) ---- */
RtStatus surfEvaluatorsStart(SurfState *s);
RtStatus surfEvaluatorsTerminate(SurfState *s);
RtStatus surfDiscStart(SurfState *s);
RtStatus surfDiscPurge(SurfState *s);
RtStatus surfDiscTerminate(SurfState *s);
bool surfIsDiscCurve(RtCurve *c);

/* ---- Curves (curve.cpp) ---- */
RtStatus surfCurvesStart(SurfState *s);
RtStatus surfCurvesPurge(SurfState *s);
RtStatus surfCurvesTerminate(SurfState *s);
void surfDumpReals(const char *label, RtNat32 count, const double *values);

/* ---- Topology (topology.cpp, edges.cpp) ---- */
RtStatus surfTopologyStart(SurfState *s);
RtStatus surfTopologyPurge(SurfState *s);
RtStatus surfTopologyTerminate(SurfState *s);
RtSfFace *surfFaceCreate(bool record);
RtFaceLoop *surfLoopCreate(bool primSide);
RtFaceEdge *surfPieceCreate();
RtStatus surfRecordRelease(RtSfFace *record);
bool surfIsPrimSide(const void *entity);
RtNat32 surfKindNumber(const void *entity);
RtStatus surfDestroyLoopEdges(RtFaceLoop *loop);
RtStatus surfEdgeLeaveRing(RtFaceEdge *fe);
RtStatus surfPieceDestroy(RtFaceEdge *piece);
RtSfVertex *surfVertexCreate();
void surfVertexRelease(RtSfVertex *v);
RtSfEdge *surfEdgeCreate();
/* Checks a face record read from outside: its loops, face-edge rings and
 * partner rings end or close as walks need, parents and kinds match; false
 * (after a diagnostic) for a damaged one. */
bool surfRecordIsSound(RtSfFace *record);
/* Reads of entities nest; a record read is checked when the outermost read
 * ends (surfReadLeave answers false, the records' surfaces then holding no
 * record, when one is damaged). */
void surfReadEnter();
bool surfReadLeave();
int surfReadDepth();
/* Leaves the primitive's "face_loop" slot empty. */
void surfClearFaceLoop(RtPrim *prim);
void surfReadDefer(RtPrim *prim, RtSfFace *record);
/* Takes the primitive's deferred record out of the pending check (the
 * primitive is going before the read that read it is done). The record is
 * checked then: true when it is damaged and refused (its curves released,
 * no other primitive holding it), and the caller must not walk it. */
bool surfReadForget(RtPrim *prim);
void surfReadReset();
/* Releases the curves of a record read that no primitive holds (the read
 * dropped it), by a bounded walk that stays inside the record: sound or
 * damaged, its entities stay in the pools. */
void surfRecordDrop(RtSfFace *record);
/* The archive reader forgets a primitive being destroyed (and its record,
 * when this is the record's last hold). */
void surfArchiveForget(RtPrim *prim);
/* An entity, vertex or curve being freed: a read that bound it to a shared
 * number no longer resolves that number to it. */
void surfArchiveForgetObject(const void *object);
/* Whether a read still has the record's own value to hand out; if so, the
 * record is left to that value (its last holding primitive is going): its
 * taker holds it, or its release drops it. */
bool surfArchiveKeepRecord(const RtSfFace *record);
/* A surface class is going, so no read is under way: the primitives read
 * inside records whose drop the last read put off (its open elements were
 * dropped unended) are destroyed now, while their classes can still free
 * their data. Their curves are left to the curves' own release. */
void surfArchiveReadsOver();
/* The entity pools go (the module ends): the bindings kept for them too. */
void surfArchiveForgetAll();
/* An entity being freed: the stream reader forgets it was a record a
 * primitive took. */
void surfStreamForgetObject(const void *entity);
/* A surface curve a read made: should nothing that is released take it
 * (its face edge may be one no record reaches), it is released when its
 * class or the module goes. */
void surfReadCurveMade(RtCurve *curve);
/* Releases the curves reads made that are still there: those of the class,
 * or all of them for null. */
void surfReadCurvesRelease(const RtSurfaceCurveClass *cls);

/* ---- Derived properties and the split (split.cpp) ---- */
RtStatus surfSegmentsStart(SurfState *s);
RtStatus surfSegmentsPurge(SurfState *s);
RtStatus surfSegmentsTerminate(SurfState *s);
RtStatus surfSegPropertiesDeclare();
void surfFreeEdgeSegments(RtFaceEdge *fe);

#endif
