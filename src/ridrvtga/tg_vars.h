/*
 * tg_vars.h - state of the TGA file driver (module 39, "ridrvtga"), shared by
 * its source files: the driver record, the output file, the compression
 * setting, the header as last read with the reading geometry, and the
 * output side's size and row count.
 *
 * One state record per process, allocated at module start and freed at
 * terminate; nothing is locked.
 */
#ifndef QUARN_TG_VARS_H
#define QUARN_TG_VARS_H

#include <stdio.h>

#include "quarn/ridriver.h"
#include "quarn/riimage.h"

#define TGA_MODULE 39
#define TGA_HEADER_SIZE 18
#define TGA_EXTENSION_SIZE 495

/* Diagnostics of the module. */
#define TGA_DIAG_TYPE0 550      /* a TGA 2.0 file with image type 0 */
#define TGA_DIAG_ROWS 551       /* rows written differ from the height */
#define TGA_DIAG_UNSUPPORTED 587
#define TGA_DIAG_WRITE 827
#define TGA_DIAG_SHORT_READ 828
#define TGA_DIAG_SIZE 3901      /* dimensions the reader refuses */
#define TGA_DIAG_INDEX 3902     /* a colour-map index outside the colour map */

typedef struct TgaHeader {
    RtNat32 idLength;
    RtNat32 mapType;
    RtNat32 imageType;
    RtNat32 mapFirst;
    RtNat32 mapLength;
    RtNat32 mapEntryBits;
    RtNat32 xOrigin, yOrigin;
    RtNat32 width, height;
    RtNat32 depth;
    RtNat32 descriptor;
} TgaHeader;

typedef struct TgaState {
    RtDriver *driver;
    FILE *out;
    FILE *in;
    RtEnum compression;      /* 1 run-length (the start value), 0 plain */
    /* Reading. */
    RtNat32 headerValid;
    const void *testedFile;  /* the file and image the valid header came from */
    const RtImage *testedImage;
    TgaHeader header;
    uint64_t pixelOffset;
    RtInt32 xStart, xStep, yStart, rowStep;
    RtDriver *imageDriver;
    RtNat8 *palette;         /* red, green, blue per entry */
    RtNat32 paletteSize;
    /* Writing. */
    RtNat32 width, height;   /* of the image begun; 0 when none */
    RtNat32 rowsWritten;
    RtEnum rowCompression;   /* the row writer chosen at ImageBegin */
    RtNat8 *row;             /* one encoded output row */
} TgaState;

#ifdef __cplusplus
extern "C" {
#endif

TgaState *tgaState(void);

RtStatus tgaDisplayBegin(void);
RtStatus tgaImageBegin(RtInt32 x0, RtInt32 x1, RtInt32 y0, RtInt32 y1);
RtStatus tgaImageEnd(void);
RtStatus tgaScanRGBNat8(RtInt32 y, const RtNat8 *row);
RtStatus tgaInputTest(RtImage *image);
RtStatus tgaInputData(RtImage *image);
void tgaReleaseOutput(TgaState *s);

#ifdef __cplusplus
}
#endif

#endif
