/*
 * rigeoout.h - the geometry output module (module 59, "rigeoout"): writes
 * the scene's primitive list as a script of kernel calls that, replayed,
 * builds the same polygons, meshes and polylines with their vertex
 * positions, normals and colours.
 *
 * The text goes to the current driver's text output, or to an open stdio
 * file handed in through RI_CONTROL_GEOOUT_FILE.
 */
#ifndef QUARN_RIGEOOUT_H
#define QUARN_RIGEOOUT_H

#include "quarn/ribase.h"
#include "quarn/rigeom.h"

RI_EXTERN_C_BEGIN

#define RI_MODULE_GEOMETRY_OUTPUT 59u

/* Controls. */
#define RI_CONTROL_GEOOUT_FILE 0x3B0001u   /* RtGenericPtr: an open stdio FILE, null (default): the driver */
#define RI_CONTROL_GEOOUT_EXPAND 0x3B0003u /* RtBoolean, false: flatten the list before writing */

/* Execute request: write the scene's primitive list. */
#define RI_EXECUTE_GEOOUT_WRITE 0x3B0001u

/* Callbacks. */
#define RI_CALLBACK_GEOOUT_POLYGONS 0x3B0400u
#define RI_CALLBACK_GEOOUT_PRIMITIVE 0x3B0401u

/* A null or wrong argument. */
#define RI_GEOOUT_ERR_ARG 0x40000012u

RI_API RtStatus RiEntryGeometryOutput(RtNat32 query, RtData *answer);

/* Writes one polygon, mesh or polyline primitive (other types write
 * nothing); clears the render-status word first and answers the status. */
RI_API RtStatus RiGeometryOutputPrimitive(RtPrim *prim);
/* Writes polygon statements named after the polygons: the given polygon of
 * the primitive, or with a null polygon every polygon of it in list order
 * (polygons without vertices are skipped). 2 when the primitive's contents
 * lacks the vertex "screen" property. */
RI_API RtStatus RiGeometryOutputPolygons(RtPrim *prim, void *poly);

RI_EXTERN_C_END

#endif
