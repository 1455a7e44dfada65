/*
 * riscrbuf.h - screen buffers (module 69, "riscrbuf"): in-memory images of
 * width x height pixels with a window (sub-image) and up to four standard
 * planes (colour, alpha, depth, stencil), their controls, row and pixel
 * access, conversion to and from kernel images, and the render target that
 * takes over the current driver's image operations.
 *
 * A buffer handle carries the tag 69 while the buffer lives; every operation
 * refuses a null or stale handle with its diagnostic and 0x20000012.
 * Named data planes, span regions and data descriptions are declared in
 * riscrplane.h.
 */
#ifndef QUARN_RISCRBUF_H
#define QUARN_RISCRBUF_H

#include "quarn/ribase.h"
#include "quarn/riimage.h"

RI_EXTERN_C_BEGIN

#define RI_MODULE_SCREEN_BUFFER 69u

typedef struct RtScreenBuffer RtScreenBuffer;

/* A window of pixels, inclusive bounds, in the order x0, x1, y0, y1. */
typedef struct RtScreenBufferWindow {
    RtNat32 x0, x1, y0, y1;
} RtScreenBufferWindow;

/* ---- Standard plane flags ------------------------------------------------- */
#define RI_SCREEN_BUFFER_PLANE_COLOUR 0x1u
#define RI_SCREEN_BUFFER_PLANE_ALPHA 0x2u
#define RI_SCREEN_BUFFER_PLANE_DEPTH 0x4u
#define RI_SCREEN_BUFFER_PLANE_STENCIL 0x8u
#define RI_SCREEN_BUFFER_PLANE_ALL 0xFu

/* ---- Enumeration values ------------------------------------------------------ */
/* Element kinds of a standard plane. */
#define RI_SCREEN_BUFFER_DOUBLE 0x450001u /* one double per component */
#define RI_SCREEN_BUFFER_RGBE 0x450002u   /* one 32-bit shared-exponent colour word */
#define RI_SCREEN_BUFFER_NAT8 0x450003u   /* one byte per component */

/* Accumulate functions, stencil functions and stencil operations. */
#define RI_SCREEN_BUFFER_NONE 0x450000u
#define RI_SCREEN_BUFFER_ADD_WEIGHTED 0x450001u /* stored + weight x incoming */
#define RI_SCREEN_BUFFER_AVERAGE 0x450002u      /* running average over the stencil count */
#define RI_SCREEN_BUFFER_ADD 0x450003u          /* stored + incoming */
#define RI_SCREEN_BUFFER_NEVER 0x450001u        /* stencil function: no pixel passes */
#define RI_SCREEN_BUFFER_EQUAL 0x450004u        /* stencil function: byte == ref AND mask */
#define RI_SCREEN_BUFFER_REPLACE 0x450004u      /* stencil operation: byte = ref AND mask */
#define RI_SCREEN_BUFFER_INCREMENT 0x450008u    /* stencil operation: byte + 1, wrapping */

/* ---- Buffer controls (RiScreenBufferSetControl / GetControl) ------------------ */
#define RI_CONTROL_SCREEN_BUFFER_WIDTH 0x450001u           /* RtNat32, 20 */
#define RI_CONTROL_SCREEN_BUFFER_HEIGHT 0x450002u          /* RtNat32, 20 */
#define RI_CONTROL_SCREEN_BUFFER_ACCUMULATE 0x450003u      /* RtBoolean, false */
#define RI_CONTROL_SCREEN_BUFFER_DEPTH_TEST 0x450004u      /* RtBoolean, false; needs the depth plane */
#define RI_CONTROL_SCREEN_BUFFER_ALPHA_COMPOSITE 0x450005u /* RtBoolean, false; needs the alpha plane */
#define RI_CONTROL_SCREEN_BUFFER_WEIGHT 0x450007u          /* RtFloat, 0.5 */
#define RI_CONTROL_SCREEN_BUFFER_STENCIL_TEST 0x450008u    /* RtBoolean, false; needs the stencil plane */
#define RI_CONTROL_SCREEN_BUFFER_STENCIL_REF 0x450009u     /* RtNat8, 1 */
#define RI_CONTROL_SCREEN_BUFFER_STENCIL_MASK 0x45000Au    /* RtNat8, 255 */
#define RI_CONTROL_SCREEN_BUFFER_ACCUMULATE_FUNC 0x45000Bu /* RtEnum, ADD_WEIGHTED */
#define RI_CONTROL_SCREEN_BUFFER_STENCIL_FUNC 0x45000Du    /* RtEnum, NONE */
#define RI_CONTROL_SCREEN_BUFFER_STENCIL_PASS_OP 0x45000Fu /* RtEnum, REPLACE */
#define RI_CONTROL_SCREEN_BUFFER_STENCIL_FAIL_OP 0x450010u /* RtEnum, NONE (kept, never applied) */
#define RI_CONTROL_SCREEN_BUFFER_MEMORY 0x450011u          /* RtNat32, read only */
#define RI_CONTROL_SCREEN_BUFFER_PLANE_MEMORY 0x450012u    /* RtNat32, read only */
#define RI_CONTROL_SCREEN_BUFFER_SIZE 0x450013u            /* set only: pointer to {width, height} */

/* ---- Module control, execute id ---------------------------------------------- */
#define RI_CONTROL_SCREEN_BUFFER_QUIET 0x450064u  /* RtBoolean: the render reaches only the buffer */
#define RI_EXECUTE_SCREEN_BUFFER_DEPTH 0x450001u  /* depth render into the target's depth plane */

/* ---- Callback ids (RiCallBackGet) ------------------------------------------- */
#define RI_CALLBACK_SCREEN_BUFFER_GET 0x450001u
#define RI_CALLBACK_SCREEN_BUFFER_SET_CONTROL 0x450002u
#define RI_CALLBACK_SCREEN_BUFFER_GET_CONTROL 0x450003u
#define RI_CALLBACK_SCREEN_BUFFER_SET_PIXEL 0x450004u
#define RI_CALLBACK_SCREEN_BUFFER_GET_PIXEL 0x450005u
#define RI_CALLBACK_SCREEN_BUFFER_CHECK_CONTENTS 0x450006u

/* ---- Module ------------------------------------------------------------------ */
RI_API RtStatus RiEntryScreenBuffer(RtNat32 query, RtData *answer);

/* ---- Buffers ----------------------------------------------------------------- */
/* A new 20 x 20 buffer without planes; null before the module has started
 * (854) or when no record can be had (701). */
RI_API RtScreenBuffer *RiScreenBufferCreate(void);
/* Releases the standard planes and the record; the handle is stale after. A
 * buffer that is the render target is first removed as target. */
RI_API RtStatus RiScreenBufferDestroy(RtScreenBuffer *buffer);
/* A new buffer with the source's size, window, settings and plane contents,
 * on storage of its own; null on failure. */
RI_API RtScreenBuffer *RiScreenBufferCopy(RtScreenBuffer *source);
/* Makes the destination a copy of the source (its own storage). */
RI_API RtStatus RiScreenBufferCopyContents(RtScreenBuffer *destination, RtScreenBuffer *source);
/* Allocates (anew) the standard planes of the mask, filling the window with
 * colour 0, alpha 1.0, depth 1e20, stencil 0. */
RI_API RtStatus RiScreenBufferAllocateData(RtScreenBuffer *buffer, RtBitfield mask);
/* Releases the standard planes of the mask. */
RI_API RtStatus RiScreenBufferDeallocateData(RtScreenBuffer *buffer, RtBitfield mask);
/* *mask = the allocated standard planes. */
RI_API RtStatus RiScreenBufferCheckContents(RtScreenBuffer *buffer, RtBitfield *mask);
RI_API RtStatus RiScreenBufferSetControl(RtScreenBuffer *buffer, RtControlId id, const RtData *value);
RI_API RtStatus RiScreenBufferGetControl(RtScreenBuffer *buffer, RtControlId id, RtData *value);
RI_API RtStatus RiScreenBufferSetSubImage(RtScreenBuffer *buffer, const RtScreenBufferWindow *window);
RI_API RtStatus RiScreenBufferGetSubImage(RtScreenBuffer *buffer, RtScreenBufferWindow *window);
/* Element kind of the colour (mask 1) or alpha (mask 2) plane; the depth
 * plane accepts only RGBE and is never converted; stencil has no precision. */
RI_API RtStatus RiScreenBufferSetPrecision(RtScreenBuffer *buffer, RtBitfield mask, RtEnum kind);
RI_API RtStatus RiScreenBufferGetPrecision(RtScreenBuffer *buffer, RtBitfield mask, RtEnum *kind);
/* Fills the window of each plane of the mask: RtColour for colour, RtFloat
 * for alpha and depth, RtNat32 for stencil. */
RI_API RtStatus RiScreenBufferClear(RtScreenBuffer *buffer, RtBitfield mask, const RtData *value);

/* ---- Rows (row r is window row y0 + r; n = x1 - x0 + 1 pixels) ----------------- */
RI_API RtStatus RiScreenBufferSetScanRGBNat8(RtScreenBuffer *buffer, RtNat32 row, const RtNat8 *pixels);
RI_API RtStatus RiScreenBufferGetScanRGBNat8(RtScreenBuffer *buffer, RtNat32 row, RtNat8 *pixels);
RI_API RtStatus RiScreenBufferSetScanRGBFloat(RtScreenBuffer *buffer, RtNat32 row, const RtDouble *pixels);
RI_API RtStatus RiScreenBufferGetScanRGBFloat(RtScreenBuffer *buffer, RtNat32 row, RtDouble *pixels);
RI_API RtStatus RiScreenBufferSetScanRGBAFloat(RtScreenBuffer *buffer, RtNat32 row, const RtDouble *pixels);
RI_API RtStatus RiScreenBufferGetScanRGBAFloat(RtScreenBuffer *buffer, RtNat32 row, RtDouble *pixels);
RI_API RtStatus RiScreenBufferSetScanRGBZFloat(RtScreenBuffer *buffer, RtNat32 row, const RtDouble *pixels);
RI_API RtStatus RiScreenBufferGetScanRGBZFloat(RtScreenBuffer *buffer, RtNat32 row, RtDouble *pixels);
RI_API RtStatus RiScreenBufferSetScanRGBAZFloat(RtScreenBuffer *buffer, RtNat32 row, const RtDouble *pixels);
RI_API RtStatus RiScreenBufferGetScanRGBAZFloat(RtScreenBuffer *buffer, RtNat32 row, RtDouble *pixels);

/* ---- Pixels (column and row in the planes' own addressing) --------------------- */
RI_API RtStatus RiScreenBufferSetPixel(RtScreenBuffer *buffer, RtBitfield mask, RtNat32 column, RtNat32 row,
                                       const RtData *value);
RI_API RtStatus RiScreenBufferGetPixel(RtScreenBuffer *buffer, RtBitfield mask, RtNat32 column, RtNat32 row,
                                       RtData *value);

/* ---- Kernel images ------------------------------------------------------------ */
/* Writes a 24-bit image into the colour plane at the image's offset, clipped
 * to the window. */
RI_API RtStatus RiScreenBufferCopyImage(RtScreenBuffer *buffer, RtImage *image);
/* A new 24-bit image of the window; the caller destroys it (RiImageDestroy). */
RI_API RtImage *RiScreenBufferCreateImage(RtScreenBuffer *buffer);
/* A new buffer holding the image file read by RiImageRead; null on failure. */
RI_API RtScreenBuffer *RiScreenBufferReadImage(const char *name);

/* ---- Render target and display --------------------------------------------------- */
/* Makes the buffer (with colour storage) the render target, or with null
 * gives the driver its own image operations back. */
RI_API RtStatus RiScreenBufferSet(RtScreenBuffer *buffer);
/* The render target, or null. */
RI_API RtScreenBuffer *RiScreenBufferGet(void);
/* Writes the buffer's window (null: the target's) to the current driver. */
RI_API RtStatus RiScreenBufferDisplay(RtScreenBuffer *buffer);

RI_EXTERN_C_END

#endif
