/*
 * riimage.h - the kernel image record (RtImage): geometry, pixel format,
 * sampling, pixel bytes and named typed attributes, with the operations that
 * the archive's image tags and the image codecs use.
 *
 * Images belong to the driver module. Until that module is built, the
 * archive module carries a minimal implementation of the functions below
 * (weak definitions, replaced as a whole by the driver module's own).
 *
 * The image codecs (raw, zlib, JPEG) encode the first N pixel bytes of an
 * image into a new block and decode such a block back, N being
 * ((bits per pixel + 7) / 8) x height x width. Codec functions match the
 * archive's and the object I/O manager's codec signatures:
 *   encode (image, pixel byte count, out buffer, out length) -> status
 *   decode (buffer, length, image, pixel byte count) -> status
 * An encoded block is allocated with RiAllocate and belongs to the caller.
 */
#ifndef QUARN_RIIMAGE_H
#define QUARN_RIIMAGE_H

#include "quarn/ribase.h"

RI_EXTERN_C_BEGIN

/* Pixel formats. */
#define RI_IMAGE_FORMAT_RGB8 0u    /* 8-bit RGB */
#define RI_IMAGE_FORMAT_DISPLAY 1u /* display format */
#define RI_IMAGE_FORMAT_BYTE 2u    /* 8-bit */
#define RI_IMAGE_FORMAT_FLOAT 3u   /* float */

/* Image codec ids. */
#define RI_IMAGE_CODEC_RAW 1u
#define RI_IMAGE_CODEC_ZLIB 2u
#define RI_IMAGE_CODEC_JPEG 3u

/* A named typed attribute of an image. */
typedef struct RtImageAttr {
    char *name;   /* owned */
    RtData value; /* texts and arrays owned by the image */
} RtImageAttr;

typedef struct RtImage {
    RtNat32 check;       /* set while the image is alive; read by the image functions only */
    char *name;          /* owned, may be null */
    RtNat32 width, height;
    RtNat8 *data;        /* pixel bytes, rows after each other; null when none */
    RtNat32 ownsData;    /* 1: data is freed with the image */
    RtNat32 bitsPerPixel;
    RtNat32 xmin, xmax, ymin, ymax; /* valid window */
    RtNat32 rowSize;     /* bytes per row */
    RtNat32 xoffset, yoffset;
    RtEnum format;       /* RI_IMAGE_FORMAT_* */
    RtEnum samplingType; /* 1 unless set otherwise */
    RtNat32 sampleCount;
    RtSingle *samples;   /* owned, sampleCount values; null when none */
    RtNat32 attrCount;
    RtImageAttr *attrs;  /* in the order they were first set */
    void *file;          /* the open file while the image is read; unused here */
} RtImage;

/* A new empty image: format 0, 24 bits per pixel, sampling type 1, no size,
 * no pixels, no attributes. Null when memory fails. */
RI_API RtImage *RiImageCreate(void);
/* Frees the image with its owned pixels, name, samples and attributes.
 * 16 when the image is null or not a live image. */
RI_API RtStatus RiImageDestroy(RtImage *image);
/* (Re)allocates width x height x ((bits + 7) / 8) zeroed pixel bytes, sets
 * the valid window to the whole image and the row size to width x bytes per
 * pixel. 0; 6 when memory fails (no pixels then); 18 for an unknown image,
 * no size, or a pixel block larger than 1 GiB. */
RI_API RtStatus RiImageAllocateData(RtImage *image);
/* Frees owned pixels; the image then has none. */
RI_API void RiImageDeallocateData(RtImage *image);
RI_API RtStatus RiImageSetBitsPerPixel(RtImage *image, RtNat32 bits);
/* Stores a copy of the name and of the value (its text or array data is
 * duplicated) under the name, replacing the value of an attribute of that
 * name. 0x20000012 for a null image, name or value; 0x20000006 when memory
 * fails. */
RI_API RtStatus RiImageSetAttribute(RtImage *image, const char *name, const RtData *value);
/* Copies the named attribute's value into *out; texts and arrays stay the
 * image's (valid until the attribute is replaced or the image destroyed).
 * 2 when absent; 0x20000012 for a null image, name or out. */
RI_API RtStatus RiImageGetAttribute(RtImage *image, const char *name, RtData *out);
/* Number of attributes, and the name of attribute index (null past the end). */
RI_API RtNat32 RiImageAttributeCount(const RtImage *image);
RI_API const char *RiImageAttributeName(const RtImage *image, RtNat32 index);

/* The JPEG codec in memory (the image-file layer). Until that layer is
 * built both answer 0x20000102 and produce nothing. */
RI_API RtStatus RiJpegImageEncodeToMemory(RtImage *image, void **buffer, RtNat32 *length);
RI_API RtStatus RiJpegImageDecodeFromMemory(const void *buffer, RtNat32 length, RtImage *image);

/* The three image codecs that the object I/O manager registers at its start
 * (ids 1, 2, 3). Failures: 0x20000012 for missing arguments; 2 with a
 * diagnostic when encoded bytes do not decode to exactly the pixel count;
 * 0x20000006 when memory fails. */
RI_API RtStatus RiImageCodecRawEncode(void *image, RtNat32 pixelBytes, void **buffer, RtNat32 *length);
RI_API RtStatus RiImageCodecRawDecode(const void *buffer, RtNat32 length, void *image, RtNat32 pixelBytes);
RI_API RtStatus RiImageCodecZlibEncode(void *image, RtNat32 pixelBytes, void **buffer, RtNat32 *length);
RI_API RtStatus RiImageCodecZlibDecode(const void *buffer, RtNat32 length, void *image, RtNat32 pixelBytes);
RI_API RtStatus RiImageCodecJpegEncode(void *image, RtNat32 pixelBytes, void **buffer, RtNat32 *length);
RI_API RtStatus RiImageCodecJpegDecode(const void *buffer, RtNat32 length, void *image, RtNat32 pixelBytes);

RI_EXTERN_C_END

#endif
