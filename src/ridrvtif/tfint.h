/*
 * tfint.h - internals of the TIFF file driver "ridrvtif": the module's state
 * record, shared by the writer (tf_outpt) and the reader (tf_input, tf_lzw).
 */
#ifndef QUARN_TFINT_H
#define QUARN_TFINT_H

#include <cstdint>
#include <cstdio>

#include "quarn/ridrvtif.h"
#include "quarn/riimage.h"

struct TiffState {
    RtDriver *driver;
    /* Output side. */
    FILE *out;
    RtEnum compression; /* 0 none, 1 PackBits */
    RtNat32 enableLzw;
    RtEnum option; /* control 0x280001 */
    RtNat32 width, height;
    RtInt32 y0;
    long offsetTable;    /* file position of the strip-offset table (0: in the entry) */
    long countTable;     /* file position of the strip-byte-count table */
    long offsetEntry;    /* file position of the strip-offset entry's value field */
    long countEntry;     /* file position of the strip-byte-count entry's value field */
    long endPos;         /* where the next row goes */
    RtNat8 *arrived;     /* one bit per row written; null when no image is open */
    RtNat8 *strips;      /* the strip-offset and strip-byte-count tables as they go into the file */
    RtNat8 *rowBuffer;   /* encoded row */
    size_t rowBufferSize;
    bool imageOpen;
    /* Input side. */
    void *inFile;        /* the file last tested */
    char *inName;        /* the name last tested (owned) */
    bool tested;
};

/* The module's state; null while the module is not started. */
TiffState *tifState();

/* Writer operations. */
RtStatus tifImageBegin(RtInt32 x0, RtInt32 x1, RtInt32 y0, RtInt32 y1);
RtStatus tifImageEnd();
RtStatus tifScanRGBNat8(RtInt32 y, const RtNat8 *row);
void tifWriterRelease(TiffState *s);

/* Reader operations. */
RtStatus tifInputTest(RtImage *image);
RtStatus tifInputData(RtImage *image);
void tifReaderRelease(TiffState *s);

/* LZW decoding of one strip: decodes src[0..srcSize) into dst[0..dstSize).
 * Answers the number of bytes produced (at most dstSize), or -1 for a
 * corrupt code stream or the old bit-reversed variant. */
long tifLzwDecode(const RtNat8 *src, size_t srcSize, RtNat8 *dst, size_t dstSize);

#endif
