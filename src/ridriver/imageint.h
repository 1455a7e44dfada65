// imageint.h - internals of the image side of the driver module: the image
// list node, the in-memory image driver's display contexts, the colour-map
// record, and the helpers the image files share.
#ifndef QUARN_RIDRIVER_IMAGEINT_H
#define QUARN_RIDRIVER_IMAGEINT_H

#include "quarn/riimage.h"
#include "ridriver/drvint.h"

// Diagnostics of the image side (module 26).
constexpr RtInt32 DIAG_COLMAP_ACTIVE = 464;     // warning: map set up twice
constexpr RtInt32 DIAG_COLMAP_NONE = 465;       // warning: release without a map
constexpr RtInt32 DIAG_COLMAP_DEFAULT = 466;    // debug: a setting took its default
constexpr RtInt32 DIAG_COLMAP_NO_MAP = 467;     // warning: size or lookup without a map
constexpr RtInt32 DIAG_COLMAP_NO_ROW = 473;     // warning: RGB row before a row begin
constexpr RtInt32 DIAG_IMG_NO_IMAGE = 588;      // error: ImageBegin without an image
constexpr RtInt32 DIAG_IMG_OUTSIDE = 589;       // error: window wholly outside the image
constexpr RtInt32 DIAG_IMG_CLIPPED = 590;       // warning: window clipped to the image
constexpr RtInt32 DIAG_IMAGE_DATA_NOT_OWNED = 494;
constexpr RtInt32 DIAG_IMAGE_ALLOC_NOT_OWNED = 495;
constexpr RtInt32 DIAG_FILE_NOT_FOUND = 517;
constexpr RtInt32 DIAG_FILE_NOT_READ = 518;
constexpr RtInt32 DIAG_DISPLAY_KIND = 637;
constexpr RtInt32 DIAG_NO_DISPLAY_DRIVER = 638;
constexpr RtInt32 DIAG_DISPLAY_SILENT = 639;
constexpr RtInt32 DIAG_COPY_NO_IMAGE = 640;
constexpr RtInt32 DIAG_COPY_REFUSED = 641;
constexpr RtInt32 DIAG_COPY_FORMAT = 642;
constexpr RtInt32 DIAG_NO_DISPLAY_FORMAT = 643;

// A listed image: list links, the pixel block it owns, and the record handed
// to callers.
struct RtDriverImageNode {
    RtDriverImageNode *prev, *next;
    RtNat8 *ownedData;
    size_t ownedSize; // bytes of ownedData
    RtNat8 inModule; // listed in the module's image list (else the list of images made without it)
    RtImage image;
};

// A display context of the in-memory image driver (a stack, newest on top).
struct RtDriverImageContext {
    RtImage *image;
    RtInt32 originX, originY;
    RtInt32 savedWindow[4]; // the record's clip window: xmin, xmax, ymin, ymax
    RtNat8 colour[4];
    RtNat32 pixel;
    RtNat8 background[4];
    RtNat32 backgroundPixel;
    RtNat32 width, height;
    RtBoolean setAtOrigin;
    RtBoolean savedMap;
    RtImage *realTimeImage;
    RtBoolean ownsRealTimeImage;
    // Input pixels before the first written column: a window that began left
    // of column 0 was clipped, and rows still hold its pixels from x0 on.
    RtInt32 skipX;
    RtDriverImageContext *next;
};

// Methods of a colour map (see colmap.cpp).
typedef RtStatus (*RtColMapRowBegin)(RtDriverImageUtils *map, RtInt32 length, RtInt32 height);
typedef RtStatus (*RtColMapConvert)(RtDriverImageUtils *map, const RtNat8 *rgb, RtInt32 *out);
typedef RtStatus (*RtColMapDestroy)(RtDriverImageUtils *map);
typedef RtNat32 (*RtColMapLookup)(const RtDriverImageUtils *map, const RtNat8 *rgb);

struct RtDriverImageUtils {
    RtColMapRowBegin rowBegin;
    RtColMapConvert convertRow;
    RtColMapDestroy destroy;
    RtColMapLookup lookup;
    RtInt32 maxLevel[3];
    RtInt32 step[3];
    RtInt32 mult[3];
    RtNat32 mask[3];
    RtInt32 base;
    RtInt32 *indexRow;
    RtInt32 rowLength;
    RtInt32 currentY;
    RtDouble gamma;
    RtInt32 conversion;
    void *methodData;
    RtInt32 kind;
    RtInt32 intTable[3][256]; // kind 1
    RtNat8 byteTable[3][256]; // kinds 3, 4, 6
    RtInt32 error[3][256];    // kinds 3 and 6
};

// The record a colour map or the rasteriser acts for: the active driver, or
// the current driver's own record when the active one is the working copy.
RtDriver *imgActiveOwn(void);
// The in-memory image driver's top context (null when none).
RtDriverImageContext *imgTopContext(void);
// Finds a listed image's node; null for anything else.
RtDriverImageNode *imgFindNode(const RtImage *image);
// Bytes per pixel of an image: (bits + 7) / 8.
inline RtNat32 imgBytesPerPixel(const RtImage *m) { return (m->bitsPerPixel + 7u) / 8u; }

// Emits a diagnostic of module 26 with up to three texts.
void imgDiag(RtStatus status, RtInt32 number, const char *a = nullptr, const char *b = nullptr,
             const char *c = nullptr);

// The in-memory image driver's Line2 (used by its polyline primitive).
RtStatus memLine2(const RtInt32 *p0, const RtInt32 *p1);

#endif
