/*
 * sbint.h - the screen-buffer module's internal records: the buffer record
 * behind RtScreenBuffer, its standard planes, and the module's private record
 * (one per kernel thread context), shared by every file of src/riscrbuf.
 *
 * Buffers (buffer.cpp), rows and pixels (scan.cpp), the render target
 * (target.cpp) and the module frame (module.cpp) use these; span regions,
 * named planes and data descriptions (region.cpp, planes.cpp, datadesc.cpp)
 * keep their state in the slots named for them and are started, stopped and
 * told of buffer copies and destruction through the hooks at the end.
 */
#ifndef QUARN_RISCRBUF_SBINT_H
#define QUARN_RISCRBUF_SBINT_H

#include "quarn/ribase.h"
#include "quarn/riscrbuf.h"

struct RtFreeList;
struct RtDriver;

#define RI_SCREEN_BUFFER_TAG 69u

/* Free-list ids of the module (a name space of their own). */
#define RI_FREELIST_SCREEN_BUFFER 0x450001u
#define RI_FREELIST_SCREEN_BUFFER_PLANE 0x450003u
#define RI_FREELIST_SCREEN_BUFFER_BLOCK 0x450004u

/* One standard plane: its storage holds `pixels` pixels of the element kind;
 * a row is `stride` stored values (doubles or bytes; words for RGBE). */
typedef struct RtScreenBufferStandardPlane {
    RtNat32 components; /* per pixel; 1 for RGBE */
    RtNat32 pixels;     /* pixel count of the storage; 0 without storage */
    RtEnum kind;        /* RI_SCREEN_BUFFER_DOUBLE, _RGBE or _NAT8 */
    RtNat32 stride;     /* stored values per row */
    void *data;         /* owned block, or null */
    RtNat32 rowLength;  /* pixels per stored row (the allocated width) */
    RtNat32 rows;       /* stored rows (the allocated height) */
} RtScreenBufferStandardPlane;

struct RtScreenBuffer;
/* Per-pixel row functions chosen by the selection step. */
typedef void (*RtScreenBufferAccumulateFunc)(const struct RtScreenBuffer *buffer, RtDouble *stored,
                                             const RtDouble *incoming, RtNat32 k);
typedef RtNat8 (*RtScreenBufferStencilOp)(RtNat8 stencil, RtNat8 reference);
typedef RtBoolean (*RtScreenBufferStencilTest)(RtNat8 stencil, RtNat8 reference);

struct RtScreenBuffer {
    RtNat32 tag;    /* 69 while alive, 0 once destroyed */
    RtBitfield planes;
    RtNat32 width, height;
    RtBoolean depthTest;
    RtBoolean stencilTest;
    RtEnum stencilFunc;
    RtNat8 stencilRef, stencilMask;
    RtNat32 memory;      /* record + standard planes + plane memory */
    RtNat32 planeMemory; /* bytes of the named planes counted against the buffer */
    RtBoolean windowInside;
    RtBoolean windowSet;
    RtEnum stencilPassOp, stencilFailOp;
    RtBoolean accumulate;
    RtDouble weight;
    RtEnum accumulateFunc;
    RtBoolean alphaComposite;
    RtScreenBufferStandardPlane colour, alpha, depth, stencil;
    RtNat32 x0, x1, y0, y1; /* window, inclusive */
    RtScreenBufferAccumulateFunc selAccumulate;
    RtScreenBufferStencilOp selPassOp;
    RtScreenBufferStencilOp selFailOp;
    RtScreenBufferStencilTest selStencilTest;
    RtNat32 planeIdCounter; /* last id of RiScreenBufferPlaneGetNextId */
    struct RtScreenBuffer *next;
};

/* A reusable row block of the private record. */
typedef struct RtScreenBufferScratch {
    void *block;
    size_t capacity; /* bytes */
    RtBoolean inUse;
} RtScreenBufferScratch;

#define RI_SCREEN_BUFFER_SCRATCH_ROWS 4

typedef RtStatus (*RtScreenBufferDriverOp)(void);
typedef RtStatus (*RtScreenBufferScanRelay)(RtInt32 y, const void *pixels, RtFunc operation);
typedef RtBoolean (*RtScreenBufferThreadActive)(void);

/* The module's private record, registered with the system context under
 * module id 69; a thread copy holds a private copy of the target record
 * (`targetCopy`) over the target's plane storage. */
typedef struct RtScreenBufferModuleState {
    /* Render target redirection. */
    struct RtDriver *redirected;
    RtFunc savedImageBegin, savedImageEnd, savedScanNat8, savedScanFloat, savedScanRGBAFloat;
    RtNat32 captureSuppressed;
    RtNat32 setInProgress;
    RtScreenBufferScanRelay scanRelay;     /* callback 0x52000C */
    RtScreenBufferThreadActive threadActive; /* callback 0x52000D */
    RtScreenBufferScratch scratch[RI_SCREEN_BUFFER_SCRATCH_ROWS];
    struct RtScreenBuffer *target;
    RtBoolean quiet;
    /* Thread copies only: the private copy of the target record (owned). */
    struct RtScreenBuffer *targetCopy;
    RtBoolean isThreadCopy;

    /* Span regions (region.cpp). */
    struct RtFreeList *regionFreeList;
    struct RtFreeList *spanFreeList;
    void *regionEnquiry;

    /* Named planes (planes.cpp). */
    void *planeTable;
    struct RtFreeList *planeFreeList;
    struct RtFreeList *blockFreeList;
    RtNat32 blockSize;
    RtNat32 blocksPerChunk;
    RtNat32 planeCount;
    RtNat32 blockCount;

    /* Data descriptions (datadesc.cpp). */
    void *descTable;
    RtNat32 nextDataName;
    RtNat32 lastDescId;
    void *enquiryNames;
    void *enquiryTypes;
    void *enquiryCounts;
    void *enquirySpares;
    RtNat32 enquiryCapacity;
} RtScreenBufferModuleState;

RI_EXTERN_C_BEGIN

/* ---- Shared by the files of the module ---------------------------------------- */

/* The calling context's private record; null before start or after stop. */
RtScreenBufferModuleState *sbState(void);
/* The buffer when `buffer` is a live buffer (tag 69), else null. */
RtScreenBuffer *sbValid(RtScreenBuffer *buffer);
/* Reports diagnostic `number` of module 69 with `status` and answers `status`. */
RtStatus sbReport(RtStatus status, RtInt32 number);
/* The target as the calling context sees it (a thread copy's private copy,
 * else the target), or null. */
RtScreenBuffer *sbTarget(void);

/* Scratch rows of the calling context: a block of at least `bytes`, or null
 * (then the writer answers 0x20000006). */
void *sbScratchTake(size_t bytes);
void sbScratchGive(void *block);

/* Start and stop of the span-region, named-plane and data-description parts
 * (region.cpp), called by the module's start and stop in that order. The
 * parts keep nothing per buffer or per thread copy: their tables and free
 * lists are module-wide, named planes stay in the table when the buffer they
 * were counted against goes, and a thread copy of the private record shares
 * the parts' state with the main context. */
RtStatus sbRegionStart(RtScreenBufferModuleState *state);
RtStatus sbRegionStop(RtScreenBufferModuleState *state);
RtStatus sbPlaneStart(RtScreenBufferModuleState *state);
RtStatus sbPlaneStop(RtScreenBufferModuleState *state);
RtStatus sbDataDescStart(RtScreenBufferModuleState *state);
RtStatus sbDataDescStop(RtScreenBufferModuleState *state);

/* ---- Standard planes (buffer.cpp) -------------------------------------------- */

/* Whether pixel (x, y) of the buffer sits at row y, column x of the planes
 * (full-size addressing) rather than relative to the window. */
static inline int sbFullSize(const RtScreenBuffer *b) { return b->windowInside || !b->windowSet; }
/* Bytes of one stored pixel of the plane. */
size_t sbPixelBytes(const RtScreenBufferStandardPlane *plane);
/* Values a plane reads and writes per pixel as doubles (3 for RGBE). */
static inline RtNat32 sbValuesPerPixel(const RtScreenBufferStandardPlane *p) {
    return p->kind == RI_SCREEN_BUFFER_RGBE ? 3u : p->components;
}
/* Where window row r of the plane lies: its plane row and first plane
 * column; 0 when the row's n pixels do not all lie in the plane's storage. */
int sbRowPlace(const RtScreenBuffer *b, const RtScreenBufferStandardPlane *plane, RtNat32 r, size_t *row,
               size_t *column);
/* Reads n pixels of a plane row from `column` as doubles, values per pixel
 * at out + i * outStride; writes them likewise. Statuses of the colour
 * conversions are answered. The caller has checked the storage. */
RtStatus sbReadPixels(const RtScreenBufferStandardPlane *plane, size_t row, size_t column, size_t n, RtDouble *out,
                      size_t outStride);
RtStatus sbWritePixels(RtScreenBufferStandardPlane *plane, size_t row, size_t column, size_t n, const RtDouble *in,
                       size_t inStride);
/* Address of pixel (column, row) of the plane's storage. */
void *sbPixelAddress(const RtScreenBufferStandardPlane *plane, size_t row, size_t column);
/* The plane for a single plane flag. */
RtScreenBufferStandardPlane *sbPlane(RtScreenBuffer *b, RtBitfield flag);

/* ---- Rows (scan.cpp), without diagnostics ------------------------------------ */
/* Each answers 0x20000012 for a row outside the window or its storage, or a
 * missing plane; 0x20000006 without a scratch row. */
RtStatus sbSetNat8Span(RtScreenBuffer *b, RtNat32 r, RtNat32 offset, RtNat32 n, const RtNat8 *pixels);
RtStatus sbSetRGB(RtScreenBuffer *b, RtNat32 r, const RtDouble *pixels);
RtStatus sbSetRGBA(RtScreenBuffer *b, RtNat32 r, const RtDouble *pixels);
RtStatus sbSetRGBZ(RtScreenBuffer *b, RtNat32 r, const RtDouble *pixels);
RtStatus sbSetRGBAZ(RtScreenBuffer *b, RtNat32 r, const RtDouble *pixels);
RtStatus sbGetRGB(RtScreenBuffer *b, RtNat32 r, RtDouble *pixels);
RtStatus sbGetRGBA(RtScreenBuffer *b, RtNat32 r, RtDouble *pixels);
RtStatus sbGetNat8(RtScreenBuffer *b, RtNat32 r, RtNat8 *pixels);

/* ---- Render target (target.cpp) ------------------------------------------------ */
/* Sets the window as RiScreenBufferSetSubImage does (buffer.cpp). */
RtStatus sbSetWindow(RtScreenBuffer *b, const RtScreenBufferWindow *w);
/* Module start and stop of the target's part, the update's re-installation. */
RtStatus sbTargetReinstall(void);
RtStatus sbExecute(RtNat32 id);
/* Whether the function is one of the module's own driver operations. */
int sbIsOwnOperation(RtFunc f);

/* The by-name stub of one of the region, plane or description functions
 * (given by their part), or null: the name then answers 0x20000012. */
typedef RtNat32 (*RtScreenBufferStub)(const RtData *arguments, RtNat32 count, RtData *result);
RtScreenBufferStub sbPartsBinding(const char *name);

/* The buffer list and its free list (buffer.cpp): made at start; stop
 * releases the standard planes of every live buffer, then both. */
RtStatus sbBuffersStart(void);
RtStatus sbBuffersStop(void);

/* Buffer memory accounting for the named planes: adds (or with a negative
 * delta subtracts) bytes to both counts of the buffer, or of the target when
 * `buffer` is null; nothing without either. */
void sbCountPlaneMemory(RtScreenBuffer *buffer, RtInt32 delta);

RI_EXTERN_C_END

#endif
