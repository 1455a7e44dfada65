/*
 * bm_vars.h - state of the BMP file driver (module 38, "ridrvbmp"), shared by
 * its source files: the driver record, the output side (file, window, row
 * buffer) and the input side (image being read, headers, palette, masks,
 * saved file positions).
 *
 * One state record per process, allocated at module start and freed at
 * terminate; nothing is locked (one image written and one read at a time).
 */
#ifndef QUARN_BM_VARS_H
#define QUARN_BM_VARS_H

#include <stdio.h>

#include "quarn/ridriver.h"
#include "quarn/riimage.h"

#define BMP_MODULE 38
#define BMP_HEADER_SIZE 54

/* Diagnostics of the module. */
#define BMP_DIAG_SHORT_READ 502
#define BMP_DIAG_SEEK 504
#define BMP_DIAG_DELTA 505
#define BMP_DIAG_DEPTH 506
#define BMP_DIAG_COMPRESSION 507
#define BMP_DIAG_WRITE 827
#define BMP_DIAG_SIZE 3801    /* dimensions the reader refuses */
#define BMP_DIAG_INDEX 3802   /* a palette index beyond the palette */

/* The headers as read (both forms of the information header). */
typedef struct BmpHeader {
    RtNat32 fileSize;
    RtNat32 offset;     /* of the pixel data */
    RtNat32 infoSize;
    RtInt32 width;
    RtInt32 height;     /* as stored: negative for rows stored top-down */
    RtNat32 planes;
    RtNat32 bits;
    RtNat32 compression;
    RtNat32 imageSize;
    RtNat32 colours;    /* colours used */
    RtNat32 important;
} BmpHeader;

typedef struct BmpState {
    RtDriver *driver;
    /* Output. */
    FILE *out;
    RtInt32 x0, x1, y0, y1;
    RtNat32 rowSize;       /* 3 x width rounded up to four */
    uint64_t pixelSize;    /* rowSize x height */
    RtNat8 *row;           /* one output row, null outside ImageBegin..ImageEnd */
    /* Input. */
    RtImage *image;
    FILE *in;
    const char *name;      /* the image's name: argument of read diagnostics */
    RtDriver *imageDriver;
    BmpHeader header;
    RtNat32 paletteSize;   /* entries read */
    RtNat8 palette[256][3]; /* red, green, blue */
    RtNat32 masks[3];       /* red, green, blue */
    /* Saved file positions (grown ten at a time). */
    long *positions;
    RtNat32 positionCount, positionCapacity;
} BmpState;

#ifdef __cplusplus
extern "C" {
#endif

/* The state record; null while the module is not started. */
BmpState *bmpState(void);

/* Operations (bm_bmp.cpp: writing; bm_input.cpp: reading). */
RtStatus bmpImageBegin(RtInt32 x0, RtInt32 x1, RtInt32 y0, RtInt32 y1);
RtStatus bmpImageEnd(void);
RtStatus bmpScanRGBNat8(RtInt32 y, const RtNat8 *row);
RtStatus bmpInputTest(RtImage *image);
RtStatus bmpInputData(RtImage *image);
/* Frees the output row buffer. */
void bmpReleaseOutput(BmpState *s);

#ifdef __cplusplus
}
#endif

#endif
