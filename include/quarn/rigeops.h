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


/* ---- Triangulation of primitives, edge swapping and refinement ---- */


/* ---- Meshing callbacks and mesh edits ---- */


/* ---- Consistent orientation and reversal ---- */


/* ---- Intersection of primitives ---- */


/* ---- Mesh simplification and duplicate sides ---- */


RI_EXTERN_C_END

#endif
