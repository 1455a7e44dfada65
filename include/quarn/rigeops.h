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


/* ---- Triangle meshes and strips ---- */


/* ---- Meshing refinements ---- */


/* ---- Triangulation of primitives, edge swapping and refinement ---- */


/* ---- Meshing callbacks and mesh edits ---- */


/* ---- Consistent orientation and reversal ---- */


/* ---- Intersection of primitives ---- */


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
