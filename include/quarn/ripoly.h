/*
 * ripoly.h - the polygons module (module 3, "ripoly"): the one-call mesh,
 * polyline-set, polygon and polyline builders, the incremental polygonal
 * builder, and the loop analysis and hole bridging they share.
 *
 * Vertex property data is handed over as one packed array per property: the
 * RtData of property k addresses (u.ptr) an array of that property's values,
 * one element per vertex, each of the size the property's declaration
 * records. The primitives answered belong to the caller.
 */
#ifndef QUARN_RIPOLY_H
#define QUARN_RIPOLY_H

#include "quarn/ribase.h"
#include "quarn/rigeom.h"

RI_EXTERN_C_BEGIN

#define RI_MODULE_POLYGONS 3u

/* Controls. */
#define RI_CONTROL_POLYGONS_TOLERANCE 0x30001u   /* RtFloat, default 1e-15 */
#define RI_CONTROL_POLYGONS_CHECK_FLAGS 0x30002u /* RtBitfield, default 0 */
#define RI_CONTROL_POLYGONS_ERROR_FLAGS 0x30003u /* RtBitfield, default 0 */

/* Check flags: drop loops (0x2) or polygons, triangles and quads (0x4)
 * whose vertices all lie at one position. Error flags: 0x1 lenient, a
 * dropped loop or polygon does not poison an incremental build. */
#define RI_POLYGONS_CHECK_LOOPS 0x2u
#define RI_POLYGONS_CHECK_POLYGONS 0x4u
#define RI_POLYGONS_LENIENT 0x1u

/* Kinds of an incremental build. */
#define RI_POLYGONAL_MESH 0u
#define RI_POLYGONAL_POLYGON 1u
#define RI_POLYGONAL_TRIANGLE_STRIP 2u
#define RI_POLYGONAL_QUAD_STRIP 3u
#define RI_POLYGONAL_TRIANGLES 4u

/* One loop of a polygon being built: its reference ring entered at start,
 * its extent in the projection plane, and the projection (axes 0 x, 1 y,
 * 2 z; orientation 1 when the dropped normal component is positive). Loop
 * records of one polygon form a ring through next. */
typedef struct RtPolygonLoop {
    RtGeomReference *start;
    RtDouble umin, umax, vmin, vmax;
    struct RtPolygonLoop *next;
    RtNat32 uaxis, vaxis;
    RtNat32 orientation;
    RtPrim *prim;
} RtPolygonLoop;

RI_API RtStatus RiEntryPolygons(RtNat32 query, RtData *answer);

/* The builder contents of a type (polygonal and not second: polygon;
 * polygonal and second: mesh; neither: polyline; second only: polyline
 * set) united with the given property ids; null when the geometry module
 * cannot give it. */
RI_API RtContents *RiPolygonsGetBuildContents(RtBoolean polygonal, RtBoolean second, RtNat32 count,
                                              const RtPropertyId *ids);

/* One-call builders. Null for refused or wholly degenerate input. */
RI_API RtPrim *RiPrimitiveCreateMesh(RtNat32 npolys, const RtNat32 *nloops, const RtNat32 *nverts,
                                     const RtNat32 *indices, RtNat32 nprops, const RtPropertyId *props,
                                     const RtData *data);
RI_API RtPrim *RiPrimitiveCreatePolyLineSet(RtNat32 nlines, const RtNat32 *nverts, const RtNat32 *indices,
                                            RtNat32 nprops, const RtPropertyId *props, const RtData *data);
RI_API RtPrim *RiPrimitiveCreatePolygon(RtNat32 nverts, RtNat32 nprops, const RtPropertyId *props,
                                        const RtData *data);
RI_API RtPrim *RiPrimitiveCreatePolyLine(RtNat32 nverts, RtNat32 nprops, const RtPropertyId *props,
                                         const RtData *data);

/* Loop analysis: normal (Newell, on centred positions; the given normal is
 * the fallback of a loop without area and receives the computed one),
 * projection and bound; 2 when neither gives a normal. worldOffset is the
 * offset of "world" in the vertex blocks. */
RI_API RtStatus RiPolygonLoopAnalyse(RtPolygonLoop *loop, RtInt32 worldOffset, RtDouble normal[3]);
/* Re-bounds a loop in its stored projection: extent, and start moved to the
 * reference of least u (ties: least v). */
RI_API RtStatus RiPolygonLoopBound(RtPolygonLoop *loop, RtInt32 worldOffset);
/* Bridges every hole of the ring of loop records into its outer loop (the
 * loop of least u) and frees every record. On success *first (when given)
 * receives the outer loop's start reference, the entry of the merged ring.
 * 0, or 0x40000002 when a hole cannot be bridged: every reference ring of
 * the loops is then destroyed as well. */
RI_API RtStatus RiPolygonLoopsMerge(RtPolygonLoop *loops, RtInt32 worldOffset, RtGeomReference **first);

/* Incremental builder: one build at a time per kernel. */
RI_API RtStatus RiPrimitiveBeginPolygonal(RtNat32 kind);
RI_API RtStatus RiPolygonalSetProperties(RtNat32 count, const RtPropertyId *ids);
RI_API RtStatus RiPolygonalBeginAddVertices(void);
RI_API RtStatus RiPolygonalEndAddVertices(void);
/* position: three doubles; normal: three doubles or null. */
RI_API RtStatus RiPolygonalAddNewVertex(void *key, const RtDouble *position, const RtDouble *normal);
RI_API RtStatus RiPolygonalAddVertexRef(void *key);
/* value addresses the property's value (u.ptr), as for RiVertexSetProperty. */
RI_API RtStatus RiPolygonalAddVertexData(void *key, RtPropertyId id, const RtData *value);
RI_API RtStatus RiPolygonalBeginPolygon(void);
RI_API RtStatus RiPolygonalEndPolygon(void);
RI_API RtStatus RiPolygonalBeginLoop(void);
RI_API RtStatus RiPolygonalEndLoop(void);
RI_API RtPrim *RiPrimitiveEndPolygonal(void);

RI_EXTERN_C_END

#endif
