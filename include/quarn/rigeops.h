/*
 * rigeops.h - the geometry-operators module (module 22, "rigeops"): segment
 * loops and their triangulation, triangle meshes and strips, meshing
 * refinements and callbacks, triangulation of primitives, consistent
 * orientation and reversal, intersection of primitives, mesh
 * simplification and duplicate sides.
 *
 * Records the module hands out (meshing refinements, meshing callbacks,
 * triangle meshes) are reference counted: destroy marks a record dead and
 * releases one reference; a second destroy answers RI_GEOPS_ERR_ARG.
 */
#ifndef QUARN_RIGEOPS_H
#define QUARN_RIGEOPS_H

#include "quarn/ribase.h"
#include "quarn/rigeom.h"

RI_EXTERN_C_BEGIN

#define RI_MODULE_GEOMETRY_OPERATORS 22u

/* A null or wrong argument. */
#define RI_GEOPS_ERR_ARG 0x40000012u

/* Controls. */
#define RI_CONTROL_GEOPS_INTERRUPT_INTERVAL 0x160001u /* RtNat32, 20 */
#define RI_CONTROL_GEOPS_SELF_INTERSECT 0x160002u     /* RtBoolean, false */
#define RI_CONTROL_GEOPS_CUT_BOTH 0x160003u           /* RtBoolean, false */
#define RI_CONTROL_GEOPS_RELATIVE_TOLERANCE 0x160005u /* RtFloat, 1e-5, at most 0.01 */
#define RI_CONTROL_GEOPS_SNAP_FRACTION 0x160006u      /* RtFloat, 0.005, at most 0.1 */
#define RI_CONTROL_GEOPS_MIN_ANGLE 0x160007u          /* RtFloat degrees, 0.5, at most 10 */
#define RI_CONTROL_GEOPS_STRIP_FAST 0x160008u         /* RtBoolean, false */
#define RI_CONTROL_GEOPS_STITCH 0x160009u             /* RtBoolean, true */
#define RI_CONTROL_GEOPS_IMPRINT 0x16000Au            /* RtBitfield, 0 */
#define RI_CONTROL_GEOPS_FAST_EAR_LIMIT 0x16000Bu     /* RtNat32, 150 */
#define RI_CONTROL_GEOPS_MIN_SEGMENT_LENGTH 0x16000Cu /* RtFloat, 0 */
#define RI_CONTROL_GEOPS_SEGMENTS_ONLY 0x16000Du      /* RtBoolean, false */
#define RI_CONTROL_GEOPS_STRIP_OPTIONS 0x16000Eu      /* RtBitfield, 13 */
#define RI_CONTROL_GEOPS_MESHING_REFINEMENT 0x16000Fu /* RtGenericPtr, null */
#define RI_CONTROL_GEOPS_PROGRESS_INTERVAL 0x160010u  /* RtNat32, 100 */
#define RI_CONTROL_GEOPS_COPLANAR_ANGLE 0x160011u     /* RtFloat radians, 0.1 */

/* Execute requests. */
#define RI_EXECUTE_GEOPS_TRIANGULATE 0x160001u
#define RI_EXECUTE_GEOPS_INTERSECT 0x160002u
#define RI_EXECUTE_GEOPS_DUPLICATE_SIDES 0x160003u

typedef struct RtSegment RtSegment;
typedef struct RtSegmentLoop RtSegmentLoop;
typedef struct RtTriMesh RtTriMesh;
typedef struct RtTriStrip RtTriStrip;
typedef struct RtMeshingRefinement RtMeshingRefinement;
typedef struct RtMeshingCallBacks RtMeshingCallBacks;
typedef struct RtMeshTopology RtMeshTopology;

RI_API RtStatus RiEntryGeometryOperators(RtNat32 query, RtData *answer);

/* ---- Segment loops and ear clipping ---- */
/* A point of a closed ring of 2-D points with the caller's datum. */
struct RtSegment {
    RtDouble x, y;
    void *data;
    struct RtSegment *next;
};
/* A ring of segments; flag 0x800: destroying the loop leaves its segments. */
struct RtSegmentLoop {
    RtNat32 flags;
    RtSegment *first;
    RtSegment *last;
    struct RtSegmentLoop *next;
};
#define RI_SEGMENT_LOOP_KEEP_SEGMENTS 0x800u
/* Receives the data of a triangle's three corners in ring order. */
typedef RtStatus (*RtSegmentTriangleFunc)(void *data0, void *data1, void *data2);
/* Non-zero marks the segment carrying datum as a bridge corner. */
typedef RtInt32 (*RtSegmentBridgeFunc)(void *data);
/* Called with the datum of each segment destroyed. */
typedef void (*RtSegmentDataDestructor)(void *data);

RI_API RtSegment *RiSegmentCreate(const RtDouble *point, void *data, RtSegment *next);
RI_API RtStatus RiSegmentDestroy(RtSegment *segment, RtSegmentDataDestructor destructor);
RI_API RtSegmentLoop *RiSegmentLoopCreate(RtNat32 flags, RtSegment *first, RtSegment *last, RtSegmentLoop *next);
RI_API RtStatus RiSegmentLoopDestroy(RtSegmentLoop *loop, RtSegmentDataDestructor destructor);
RI_API RtStatus RiSegmentLoopTriangulate(RtSegmentLoop *loop, RtSegmentTriangleFunc triangle, RtSegmentBridgeFunc bridge);


/* ---- Triangle meshes and strips ---- */
/* A triangle mesh holds the strips (or fans) built from a mesh primitive's
 * triangles; it is kept on the primitive as its property "tri_mesh" (314)
 * and shared, with a reference count, by the primitives holding a copy. */
#define RI_PROP_TRI_MESH 314u
/* Strip flags. */
#define RI_TRISTRIP_STRIP 0x1u
#define RI_TRISTRIP_FAN 0x2u
#define RI_TRISTRIP_DIRECTION 0x10u
/* Strip options (control 0x16000E): bit 0 builds strips (else fans); bits 2
 * and 3 the accepted directions (only 4: direction 0; only 8: direction
 * 0x10; both or neither: either). */
#define RI_TRISTRIP_OPTION_STRIPS 0x1u
#define RI_TRISTRIP_OPTION_DIRECTION0 0x4u
#define RI_TRISTRIP_OPTION_DIRECTION1 0x8u

/* Builds the strips (or fans) of the triangles of a mesh primitive and
 * stores them as its "tri_mesh", replacing the previous value. 0 for a null
 * primitive and for one that is not a mesh (left alone). */
RI_API RtStatus RiPrimitiveTriMesh(RtPrim *prim);
/* The newest strip of a mesh (0 for null). */
RI_API RtTriStrip *RiTriMeshGetTriStrip(RtTriMesh *mesh);
/* The first node of a strip's closed ring of vertex references: a strip of n
 * triangles has n + 2 references, a fan starts with its centre (0 for null). */
RI_API RtGeomReference *RiTriStripGetFirstVertex(RtTriStrip *strip);
/* The next strip of the mesh, or 0. */
RI_API RtTriStrip *RiTriStripGetNext(RtTriStrip *strip);
/* The strip's flags: 1 strip, 2 fan, 0x10 direction (0 for null). */
RI_API RtNat32 RiTriStripGetFlags(RtTriStrip *strip);
/* The direction bit of the flags: 0x10 when the first three references run
 * against the first triangle's own vertex order (0 for null). */
RI_API RtNat32 RiTriStripGetPolygonDirection(RtTriStrip *strip);


/* ---- Meshing refinements ---- */
#define RI_MESHING_MAX_TRIANGLES 0u
#define RI_MESHING_MAX_EDGE_LENGTH 1u
#define RI_MESHING_SPLIT_LONG_EDGES 2u
#define RI_MESHING_EDGE_SWAP 3u
#define RI_MESHING_CALLBACKS 4u
#define RI_MESHING_REFINE 5u
#define RI_MESHING_RENUMBER_LEVELS 6u
#define RI_MESHING_ORIENTATION 7u
#define RI_EDGE_SWAP_NONE 0u
#define RI_EDGE_SWAP_ALL 1u
#define RI_EDGE_SWAP_NEW 2u

RI_API RtMeshingRefinement *RiMeshingRefinementCreate(void);
RI_API RtMeshingRefinement *RiMeshingRefinementCopy(RtMeshingRefinement *source);
RI_API RtStatus RiMeshingRefinementDestroy(RtMeshingRefinement *refinement);
RI_API RtStatus RiMeshingRefinementDebug(RtMeshingRefinement *refinement);
RI_API RtStatus RiMeshingRefinementSetCriterion(RtMeshingRefinement *refinement, RtNat32 criterion, const RtData *value);
RI_API RtStatus RiMeshingRefinementUnSetCriterion(RtMeshingRefinement *refinement, RtNat32 criterion);
RI_API RtStatus RiMeshingRefinementGetCriterion(RtMeshingRefinement *refinement, RtNat32 criterion, RtData *value);
RI_API RtInt32 RiMeshingRefinementCriterionState(RtMeshingRefinement *refinement, RtNat32 criterion);
RI_API RtStatus RiPrimitiveSetMeshingRefinement(RtPrim *prim, RtMeshingRefinement *refinement);
RI_API RtMeshingRefinement *RiPrimitiveGetMeshingRefinement(RtPrim *prim);


/* ---- Triangulation of primitives, edge swapping and refinement ---- */
/* mode 0 triangulates only, 1 refines to a triangle count, 2 to an edge
 * length, 3 takes the mode from the refinement's RI_MESHING_REFINE. */
RI_API RtStatus RiPrimitiveTriangulate(RtPrim *prim, RtNat32 mode);
/* refinements: a circular list {next, refinement} passed by its last node. */
RI_API RtStatus RiPrimitiveHierarchicalTriangulate(RtPrim *prim, RtGeomReference *refinements);


/* ---- Meshing callbacks and mesh edits ---- */
#define RI_MESHING_CALL_INSERT_BRIDGE 0x160001u
#define RI_MESHING_CALL_EDGE_SPLIT 0x160002u
#define RI_MESHING_CALL_EDGE_SWAP 0x160003u
#define RI_MESHING_CALL_TRI_PROPERTIES 0x160004u
typedef void *(*RtMeshingInsertBridgeFunc)(RtPrim *prim, void *poly, RtGeomReference *a, RtGeomReference *b);
typedef void *(*RtMeshingEdgeSplitFunc)(RtPrim *prim, void *poly, RtGeomReference *r, void *other,
                                        RtGeomReference *s, RtDouble t);
typedef RtStatus (*RtMeshingEdgeSwapFunc)(RtPrim *prim, void *a, RtGeomReference *ra, void *b, RtGeomReference *rb);
typedef RtStatus (*RtMeshingTriPropertiesFunc)(RtPrim *prim, void *poly);

RI_API RtMeshingCallBacks *RiMeshingCallBacksCreate(void);
RI_API RtMeshingCallBacks *RiMeshingCallBacksCopy(RtMeshingCallBacks *source);
RI_API RtStatus RiMeshingCallBacksDestroy(RtMeshingCallBacks *callbacks);
RI_API RtStatus RiMeshingCallBacksDebug(RtMeshingCallBacks *callbacks);
RI_API RtStatus RiMeshingCallBacksSetCall(RtMeshingCallBacks *callbacks, RtNat32 call, RtFunc function);
RI_API RtStatus RiMeshingCallBacksGetCall(RtMeshingCallBacks *callbacks, RtNat32 call, RtFunc *function);
RI_API RtInt32 RiMeshingCallBacksCallState(RtMeshingCallBacks *callbacks, RtNat32 call);
RI_API void *RiMeshingInsertBridge(RtPrim *prim, void *poly, RtGeomReference *a, RtGeomReference *b);
RI_API void *RiMeshingEdgeSplit(RtPrim *prim, void *poly, RtGeomReference *r, void *other, RtGeomReference *s,
                                RtDouble t);
RI_API RtStatus RiMeshingEdgeSwap(RtPrim *prim, void *a, RtGeomReference *ra, void *b, RtGeomReference *rb);
RI_API RtStatus RiMeshingTriProperties(RtPrim *prim, void *poly);


/* ---- Consistent orientation and reversal ---- */
/* Primitive flag of a mesh these operations have made consistent. */
#define RI_PRIM_CONSISTENT 0x1000000u
/* Orients a mesh (types 3 and 4) and splits it into its connected parts:
 * a reference ring of the parts (the primitive first), each flagged
 * RI_PRIM_CONSISTENT; null for a null primitive, other types or a failure.
 * A primitive flagged already answers a ring holding itself. */
RI_API RtGeomReference *RiPrimitiveConsistentParts(RtPrim *prim);
/* The parts of every entry in one ring; failed entries are counted
 * (warning 1117). */
RI_API RtGeomReference *RiPrimitiveReferenceConsistentParts(RtGeomReference *list);
/* Orients a mesh of one part so that poly keeps its orientation (keep
 * true) or ends reversed (keep false). 0x40000012 for a null or foreign
 * argument (errors 1128 to 1130); 0x40000002 when the mesh cannot be
 * oriented or has more than one part. */
RI_API RtStatus RiPrimitiveConsistentPolygon(RtPrim *prim, void *poly, RtBoolean keep);
/* Turns a primitive inside out: every polygon reversed (type 1: its one
 * polygon), vertex normals negated, edges rebuilt; a surface (type 12)
 * toggles bit 0x400 of its property 279 (2 when not stored). 0x40000012
 * for null, 0x40000102 for types other than 1 to 4 and 12. */
RI_API RtStatus RiPrimitiveReverse(RtPrim *prim);
/* Reverses every entry of a ring; entries that are null or fail are counted
 * (warning 1115) and make the answer 0x40000002; 0x40000000 when the ring
 * ends before returning to its start; 0x40000012 for a null list. */
RI_API RtStatus RiPrimitiveReferenceReverse(RtGeomReference *list);


/* ---- Intersection of primitives ---- */
/* Intersects every polygon or mesh primitive of the first ring (groups give
 * their members) with every one of the second: the polygons of the first
 * (with control 0x160003 on, of both) are split along the curves where the
 * primitives interpenetrate; the new edges carry the flags 0x8000200. 0 when
 * done, 64 when interrupted, 16 (warning 545) when a list is null or holds
 * no polygon or mesh primitive, else a failure status. */
RI_API RtStatus RiPrimitiveReferenceIntersect(RtGenericReference *first, RtGenericReference *second);


/* ---- Mesh simplification and duplicate sides ---- */

/* Simplifies a mesh primitive (type 3): neighbouring polygons whose planes
 * differ by less than control 0x160011 are merged, then vertices between
 * two nearly collinear feature edges are removed. With copy non-null a copy
 * is simplified and answered; otherwise the primitive itself. Null on
 * failure (diagnostics 1138 to 1141). */
RI_API RtPrim *RiPrimitiveSimplifyMesh(RtPrim *prim, void *copy);
/* Simplifies every primitive of a reference ring and answers a new ring of
 * the results in list order (null when none); failures are counted
 * (warnings 1142, 1143; 1144 for a null list). */
RI_API RtGeomReference *RiPrimitiveReferenceSimplifyMesh(RtGeomReference *list, void *copy);
/* Makes a polygon or mesh primitive (types 1 to 4) a one-sided mesh holding
 * every polygon twice: as it was and as a reversed copy over copied
 * vertices (normals negated). Warning 1323 for a one-sided primitive, which
 * is duplicated all the same. 0 for null and other types; 0x20000006 when
 * memory runs out (the primitive keeps its polygons and vertices). */
RI_API RtStatus RiPrimitiveDuplicateSides(RtPrim *prim);
/* Duplicates the sides of every entry of a reference ring (all zero: only
 * the two-sided ones); the statuses ORed; 0 for a null list. */
RI_API RtStatus RiPrimitiveReferenceDuplicateSides(RtGeomReference *list, RtInt32 all);

RI_EXTERN_C_END

#endif
