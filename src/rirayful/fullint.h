/*
 * fullint.h - the full ray tracer's module record, shared by its module
 * frame (module.cpp) and its image renderer (image.cpp).
 */
#ifndef QUARN_RIRAYFUL_FULLINT_H
#define QUARN_RIRAYFUL_FULLINT_H

#include "quarn/ribase.h"

// The screen-buffer module's pixel functions (callbacks 0x450004 to
// 0x450006) and its current buffer (0x450001).
typedef void *(*RtFullScreenBufferGet)(void);
typedef RtStatus (*RtFullScreenPlanes)(void *buffer, RtBitfield *planes);
typedef RtStatus (*RtFullScreenPixelRead)(void *buffer, RtBitfield plane, RtInt32 column, RtInt32 row, RtData *out);
typedef RtStatus (*RtFullScreenPixelWrite)(void *buffer, RtBitfield plane, RtInt32 column, RtInt32 row,
                                           const RtData *value);

// The edges between the regions of a dispatched image (image.cpp).
struct FullEdges;

// The module record: one for the module, and one copy per thread that
// renders regions of a dispatched image.
struct RayFullState {
    // Progress: the process number (1) and the rows finished.
    RtNat32 processNumber;
    RtNat32 rowsFinished;
    RtDouble percent;

    // Controls 0x890001 to 0x890005.
    RtBoolean alphaContrast;
    RtDouble threshold;
    RtNat32 firstCheck;
    RtNat32 checkInterval;
    RtBitfield planes;

    // Row buffers of the image being rendered (width W of the view): corner
    // colours and alphas (W + 1), and the top-edge sums of each pixel (W).
    RtNat32 bufferWidth;
    void *rowBlock;
    RtDouble *cornerColour; // 3 per corner
    RtDouble *cornerAlpha;
    RtInt32 *topCount;
    RtDouble *topPosition;
    RtDouble *topColour; // 3 per pixel
    RtDouble *topAlpha;

    // The screen buffer written during the image and its functions, with
    // the plane mask in force.
    void *screenBuffer;
    RtFullScreenPlanes screenPlanes;
    RtFullScreenPixelRead screenRead;
    RtFullScreenPixelWrite screenWrite;
    RtBitfield planeMask;

    // Addresses of the current view's parameters.
    const RtNat32 *resolution;  // 12: width, height
    const RtNat32 *window;      // 9: x0, x1, y0, y1
    const RtDouble *planePoint; // 27
    const RtDouble *planeAxes;  // 28: across, then down the image
    const RtDouble *eye;        // 36
    const RtDouble *direction;  // 39
    const RtDouble *nearDistance, *farDistance; // 40, 41
    const RtDouble *axis;       // 42
    const RtNat32 *projection;  // 11: 2 is perspective

    // Pixel size and normalised pixel-centre start.
    RtDouble pixelWidth, pixelHeight;
    RtDouble startX, startY;

    // Addresses of the shading globals this renderer sets.
    RtDouble *xi, *yi, *xs, *ys, *alpha, *origin, *unitI;
    RtInt32 *xp, *yp;

    // The kernel's render-status word.
    RtNat32 *statusWord;
    // The module's record of the edges between regions during an execute,
    // shared by the threads' copies (null outside one).
    FullEdges *edges;
};

// The calling thread's record (the module's own when no copy exists).
RayFullState *fullState();

// Reads the current view's parameter addresses and computes the pixel size
// and pixel-centre start from them.
void fullRefreshView(RayFullState *s);

// Reads the calling thread's shading-global addresses into the record.
void fullRefreshGlobals(RayFullState *s);

// The image function run by the ray-tracing core's dispatcher.
RtStatus fullImage(void);

// Frees the row buffers of a record.
void fullFreeRows(RayFullState *s);
// The record of the edges between the regions of one image, which the
// threads rendering its regions share: a region that ends leaves its last
// corner row and the bottom edges of its last pixel row there, and a region
// that begins on that row takes them instead of casting them again (the
// same rays, cast in the same state). Null when memory ran out.
FullEdges *fullEdgesCreate(void);
void fullEdgesDestroy(FullEdges *edges);

#endif
