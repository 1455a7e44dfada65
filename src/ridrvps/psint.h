/*
 * psint.h - internals of the PostScript file driver "ridrvps": its state
 * record and drawing context, shared by the module entry and the writer.
 */
#ifndef QUARN_PSINT_H
#define QUARN_PSINT_H

#include <cstdint>
#include <cstdio>

#include "quarn/ridrvps.h"

struct PsState {
    RtDriver *driver;
    FILE *out;
    RtBoolean eps;
    RtEnum grey; /* 1 grey rows, 0 colour rows */
    const char *creator;
    RtInt32 width, height;
    RtNat32 xoffset, yoffset;
    const char *title;
    RtEnum units;
    RtDouble scale;
    RtDouble gamma;
    RtDouble fg[3], bg[3];
    RtDouble lineWidth;
    RtInt32 dashCount; /* -1 solid */
    RtDouble *dashes;  /* 2 x dashCount values */
    RtInt32 dashCapacity;
    RtBoolean linesVisible;
    RtBoolean displayBegun, prologWritten, headerPending, showPage;
    RtInt32 rowsWritten;
    RtInt32 *polyline; /* vertices, two values each */
    RtInt32 polylineCapacity; /* segments */
    RtInt32 segments;
    RtInt32 *points; /* polygon point buffer, two values each */
    RtInt32 pointCapacity;
    uint64_t dither;
};

/* The module's state; null while the module is not started. */
PsState *psState();
/* Frees what the writer allocated. */
void psWriterRelease(PsState *s);
/* The operations the driver supplies. */
RtStatus psDisplayBegin();
RtStatus psDisplayEnd();
RtStatus psImageBegin(RtInt32 x0, RtInt32 x1, RtInt32 y0, RtInt32 y1);
RtStatus psImageEnd();
RtStatus psClear();
RtStatus psColourRGBNat8(const RtNat8 *rgb);
RtStatus psBGColourRGBNat8(const RtNat8 *rgb);
RtStatus psColourRGBFloat(const RtFloat *rgb);
RtStatus psBGColourRGBFloat(const RtFloat *rgb);
RtStatus psScanRGBNat8(RtInt32 y, const RtNat8 *row);
RtStatus psLine2(const RtInt32 *p0, const RtInt32 *p1);
RtStatus psImagePrimitive(RtNat32 flags, RtInt32 count, void *data);
RtStatus psLineThickness(RtFloat width);
RtStatus psLinePattern(const RtFloat *dashes, RtInt32 count);
/* Diagnostic of module 41 with no argument or one text argument. */
void psDiagnostic(RtStatus severity, RtInt32 number, const char *text);

#endif
