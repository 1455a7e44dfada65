/*
 * riimage.h - the kernel image record (RtImage): geometry, pixel format,
 * sampling, pixel bytes and named typed attributes; creating, duplicating,
 * comparing, resampling, drawing and reading images; the colour maps that
 * turn RGB bytes into a device's pixel values; the image codecs.
 *
 * Images belong to the driver module, which lists every image it makes and
 * destroys those still listed when it terminates. Images made while the
 * driver module is not running (archive reading in a bare kernel) are kept
 * on a list of their own and live until RiImageDestroy.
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

typedef struct RtDriver RtDriver;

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
/* The same with format 2 and 8 bits per pixel. */
RI_API RtImage *RiRirtImageCreate(void);
/* The same with format 3 (three floats per pixel) and 96 bits per pixel. */
RI_API RtImage *RiFloatImageCreate(void);
/* An image of the display's pixel format (format 1: 24 bits for a true-colour
 * display, 8 for palette and mask displays) when the display has told it,
 * else format 0 with debug diagnostic 643. */
RI_API RtImage *RiDisplayImageCreate(void);
/* Frees the image with its owned pixels, name, samples and attributes;
 * pixels it does not own are left alone (debug 494). 16 when the image is
 * null or not a listed image. */
RI_API RtStatus RiImageDestroy(RtImage *image);
/* (Re)allocates width x height x ((bits + 7) / 8) zeroed pixel bytes, sets
 * the valid window to the whole image and the row size to width x bytes per
 * pixel. 0; 6 when memory fails (no pixels, row size 0); 18 for an unknown
 * image, no size, or a pixel block larger than 1 GiB. */
RI_API RtStatus RiImageAllocateData(RtImage *image);
/* Frees owned pixels; the image then has none. 0; 18 when the image has no
 * pixels of its own (debug 494 for pixels it does not own) or is unknown. */
RI_API RtStatus RiImageDeallocateData(RtImage *image);
/* 0x20000012 for a null image, or 32 bits while 32-bit images are not
 * enabled. */
RI_API RtStatus RiImageSetBitsPerPixel(RtImage *image, RtNat32 bits);
/* Switches a format-0 image between 24 and 32 bits: 0x20000012 for anything
 * else, for 32 bits while not enabled, and for an image that has pixels. */
RI_API RtStatus RiImageSetBitsPerPixelChecked(RtImage *image, RtNat32 bits);
/* A new image with a copy of every field, of the pixels, the name, the
 * samples and the attributes; *out is null after a failure (6 or 18 from the
 * pixel allocation, 0x20000006 otherwise). 0x20000012 for a null argument. */
RI_API RtStatus RiImageDup(RtImage *image, RtImage **out);
/* *equal is 1 when the two images have the same format, size and pixels
 * (float pixels within a relative 1e-6). 0x20000012 for null arguments or
 * unreadable pixels (no pixels, rows shorter than the width);
 * 0x40000000 for an unknown format. */
RI_API RtStatus RiImageCompare(RtImage *a, RtImage *b, RtInt32 *equal);
/* Resamples a float image with irregular sample axes (sampling 2) onto a
 * regular grid: a new float image with sampling 1 and the axes 0..360 (rows)
 * by 0..180 (columns). 0 and nothing made for a regular image; 0x20000012
 * for a null source; 0x20000102 for another format; 0x40000102 for a flag
 * other than 0; 2 without samples or pixels. The unused and value arguments
 * are ignored. */
RI_API RtStatus RiImageResample(RtImage *source, RtInt32 flag, RtDouble unused, RtNat32 value, RtImage **out);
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

/* ---- Drawing, conversion and reading ------------------------------------------ */

/* Draws the image's valid window through the driver (null: the current
 * driver) at its offsets: ImageBegin, one scan line per row, ImageEnd; the
 * statuses ORed. 18 for a null image; 2 when the driver refuses images. */
RI_API RtStatus RiDriverCopyImage(RtDriver *driver, RtImage *image);
/* A display-format copy of a format-0 image (a duplicate of a format-1
 * image), converted through the in-memory image driver; *out null on
 * failure. 256 for another format. */
RI_API RtStatus RiImageToDisplayFmt(RtImage *image, RtImage **out);
/* Reads an image file through the image-read callback (0x1A0035) with
 * progress 0x1A0102 and 0x1A0108; null when it cannot be read. */
RI_API RtImage *RiImageRead(const char *name);
/* The default image-read callback: RiImageReadFromFile without a file. */
RI_API RtImage *RiImageReadDefault(const char *name);
/* Reads an image from the open file, or (file null) from the file found
 * along the texture search path, through the first image-file driver that
 * accepts it (drivers whose suffix matches the name's first). Null with
 * warning 517 (not found) or 518 (no driver, or reading failed). */
RI_API RtImage *RiImageReadFromFile(void *file, const char *name);

/* ---- Colour maps for devices that take pixel values ----------------------------- */
/* They act for the driver whose operation is running (the active driver). */

/* Conversion methods (RI_CONTROL_DRIVER_CONVERSION). */
#define RI_CONVERSION_DEFAULT 0
#define RI_CONVERSION_RANDOM_RGB 1
#define RI_CONVERSION_FS_RGB 2
#define RI_CONVERSION_FS_RANDOM_RGB 3
#define RI_CONVERSION_GREYSCALE 5
#define RI_CONVERSION_NEAREST_RGB 6
#define RI_CONVERSION_ORDERED_RGB 7

/* Sets up the driver's colour map of the kind (1 true colour by multipliers,
 * 3 colour cube, 4 grey ramp, 6 direct colour by masks) from the driver's
 * own controls and installs the converter in its ScanRGBNat8 slot. 16 with
 * warning 464 when a map is active; 256 for an unknown kind; 0x20000006 when
 * memory fails. */
RI_API RtStatus RiDriverInitialiseImageUtils(RtInt32 kind);
/* Releases the map and puts the driver's ScanRGBNat8 back; 16 (warning 465)
 * without a map. */
RI_API RtStatus RiDriverTerminateImageUtils(void);
/* Sets the map up again (the converter stays) and sizes it. */
RI_API RtStatus RiDriverUpdateImageUtils(RtInt32 kind, RtInt32 width, RtInt32 height);
/* Sizes the map's index row for rows of width pixels; 16 (warning 467)
 * without a map. */
RI_API RtStatus RiDriverSetImageSize(RtInt32 width, RtInt32 height);
/* The pixel value of one RGB colour; without a map 16 (warning 467), which
 * callers cannot tell from a pixel value: use it only while a map is set. */
RI_API RtNat32 RiDriverIndexFromRGBNat8(const RtNat8 *rgb);

/* The JPEG codec in memory (module 79, "ridrvjpg"). Images of 8-bit grey
 * (1 byte per pixel) or RGB pixels (3 bytes, or 4 with the fourth byte
 * dropped) are coded; float images and other depths answer 0x40000002.
 * Encoding: *buffer is a complete JPEG stream from RiAllocate that belongs
 * to the caller, *length its bytes; 0x40000002 for a side of 0 or above
 * 65535, 2 after a library error (diagnostic 793). Decoding fills the image
 * (its pixels are allocated when it has none); the JPEG must have the
 * image's width and height; 2 for data that is not a JPEG, that ends early
 * or that the library refuses. Without the module both answer 0x20000102. */
RI_API RtStatus RiJpegImageEncodeToMemory(RtImage *image, void **buffer, RtNat32 *length);
RI_API RtStatus RiJpegImageDecodeFromMemory(const void *buffer, RtNat32 length, RtImage *image);

/* Writes the image (format 0, 24 or 32 bits) as one file through the
 * image-file driver: a temporary file in the target's folder is handed to
 * the driver (RI_CONTROL_DRIVER_FILE), the image is drawn through it
 * (DisplayBegin, ImageType 2, ImageBegin, one scan line per row, ImageEnd,
 * DisplayEnd) and the temporary file takes the target's name only when
 * every step succeeded; after a failure it is removed and a file already
 * under the target's name stays as it was. The driver's file control is
 * cleared afterwards. 0x20000012 for missing arguments or an unreadable
 * image; 0x40000002 when the temporary file cannot be made or renamed;
 * otherwise the driver's failure. */
RI_API RtStatus RiImageWriteToFile(RtDriver *driver, RtImage *image, const char *path);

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
