// geooutint.h - the geometry output module's state and the writers its
// execute request and callbacks share.
#ifndef QUARN_GEOOUTINT_H
#define QUARN_GEOOUTINT_H

#include <cstdio>

#include "quarn/rigeom.h"
#include "quarn/rigeoout.h"

constexpr RtNat32 GEOOUT_LINE_SIZE = 1024;
constexpr RtStatus GEOOUT_INTERRUPTED = 64;

// The property offsets of the contents last looked at (negative when the
// contents lacks the property).
struct GeometryOutputOffsets {
    RtContents *contents;
    RtNat32 contentsId;
    RtInt32 polyVrefs, polyNext;
    RtInt32 vertWorld, vertScreen, vertColour, vertNormal, vertNext;
};

struct GeometryOutputState {
    FILE *file;      // control 0x3B0001: null sends the text to the driver
    RtBoolean expand; // control 0x3B0003
    char *line;      // GEOOUT_LINE_SIZE bytes: every statement is built here
    RtGeomReference *flattened; // the flattened list of a run (references only)
    RtGeomReference *detached;  // components the run owns and destroys
    GeometryOutputOffsets offsets;
    RtStatus (*checkInterrupt)(void); // the current driver's operation 0x1A001A
    RtNat32 *statusWord;              // system control 0x10007
    bool writeFailed;                 // a file write failed in this run (reported once)
};

GeometryOutputState *geooutState();

// Clears the render-status word.
void geooutClearStatus(GeometryOutputState *s);
// 64 (with 0x40 ORed into the status word) when the driver asks to stop or
// the word already holds 0x40; else 0.
RtStatus geooutInterruptTest(GeometryOutputState *s);

// Checks that a given output file can take text: 0, or 0x40000002 with a
// diagnostic when its descriptor is closed or open for reading only.
RtStatus geooutFileCheck(GeometryOutputState *s);
// Reports diagnostic 1173 for the first failed file write of a run and
// answers 0x40000002.
RtStatus geooutWriteFailed(GeometryOutputState *s);
// Hands what the file still buffers to the system: 0, or 0x40000002 with a
// diagnostic when that fails. Nothing to do without a file.
RtStatus geooutFileFlush(GeometryOutputState *s);

// Writers: each answers 0 or the status that ends the run; *written (when
// given) is set when a statement was written.
RtStatus geooutWritePolygonPrimitive(GeometryOutputState *s, RtPrim *prim, bool *written);
RtStatus geooutWritePolyLinePrimitive(GeometryOutputState *s, RtPrim *prim, bool *written);
RtStatus geooutWriteMeshPrimitive(GeometryOutputState *s, RtPrim *prim, bool *written);
// A polygon statement of one polygon of the primitive, named after the
// polygon (the primitive's contents must hold "screen").
RtStatus geooutWriteLonePolygon(GeometryOutputState *s, RtPrim *prim, void *poly, bool *written);
// The polygon statement of a primitive of type 1, 3 or 5 by its type; other
// types write nothing.
RtStatus geooutWritePrimitive(GeometryOutputState *s, RtPrim *prim, bool *written);
// The list statement naming the primitives (named after `node`), then the
// list-set statement.
RtStatus geooutWriteList(GeometryOutputState *s, const void *node, RtPrim *const *prims, RtNat32 count);
// Looks the offsets of the primitive's contents up again when it changed.
void geooutOffsetsFor(GeometryOutputState *s, RtPrim *prim);

#endif
