// sbplane.h - the screen-buffer module's shared state for span regions, data
// descriptions and named planes (region.cpp, datadesc.cpp, planes.cpp).
//
// The state is module-wide: every kernel thread context's copy of the
// module's private record works on the same free lists and tables. It is made
// on first use (or by the module's start) and released by the module's
// terminate, which also releases every region, plane and description left.
#ifndef QUARN_RISCRBUF_SBPLANE_H
#define QUARN_RISCRBUF_SBPLANE_H

#include "quarn/rimemman.h"
#include "quarn/riscrplane.h"
#include "quarn/risystree.h"
#include "riscrbuf/sbint.h"

// Free-list ids (the plane and block lists' ids are in sbint.h). The region
// records' list shares its id with the buffer records' list; the two are
// separate lists.
#define RI_FREELIST_SCREEN_BUFFER_REGION 0x450001u
#define RI_FREELIST_SCREEN_BUFFER_SPAN 0x450002u

struct RtScreenBufferSpan {
    RtScreenBufferSpan *previous;
    RtScreenBufferSpan *next;
    RtInt32 x0, x1; // x0 <= x1
    RtInt32 data;   // data offset of the pixel x0
};

struct RtScreenBufferRowEntry {
    RtScreenBufferSpan *first; // null for an empty row
    // Rows back to the previous and forward to the next non-empty row, 0 when
    // there is none. 32-bit, so that non-empty rows may lie any distance apart
    // (16 bits would wrap for rows 65536 or more apart and break the chain).
    RtNat32 back;
    RtNat32 forward;
};

struct RtScreenBufferWalker {
    RtInt32 state; // 0 free, 2 opened, 1 walking, 3 finished
    RtScreenBufferSpan *span; // last span delivered (null: none yet on the row)
    RtInt32 row;              // row of the last span delivered
    RtInt32 rowStarted;       // 1: span null means "before the first span of row"
};

struct RtScreenBufferRegion {
    RtInt32 rowBase;  // row of the first row-table entry
    RtInt32 rowEnd;   // rowBase + capacity, clamped to the 32-bit range
    RtInt32 minX, minRow, maxX, maxRow; // bounding box of every span added
    RtBoolean nonEmpty;
    RtNat32 capacity; // row-table entries
    RtInt32 lastLinked;
    RtScreenBufferRowEntry *rows;
    RtScreenBufferWalker walkers[RI_SCREEN_BUFFER_REGION_WALKERS];
    // The module's list of live regions, so that a stop can free the row
    // tables of regions still held.
    RtScreenBufferRegion *previousLive;
    RtScreenBufferRegion *nextLive;
};

// One data description: the header, then count entries.
struct RtScreenBufferDataDescEntry {
    RtNat32 name;
    RtType type;
    RtNat32 count;
    RtNat32 spare;
};
struct RtScreenBufferDataDesc {
    RtNat32 id;
    RtNat32 size; // bytes of the record: 12 + 16 x count
    RtNat32 count;
    RtScreenBufferDataDescEntry entries[1];
};

struct RtScreenBufferPlane {
    RtNat32 description;
    RtNat32 bytesPerPixel; // 0 until known
    RtNat32 id;
    uintptr_t owner;       // kept for the creator, read by nothing
    RtNat32 fill;          // bytes stored so far
    RtNat32 blockSize;
    RtNat32 tableBytes;    // block-table capacity in bytes
    RtNat32 blockCount;
    RtNat32 tableCapacity; // block-table capacity in entries
    void **blocks;
};

struct RtScreenBufferPlaneModule {
    // Span regions.
    RtFreeList *regionList;
    RtFreeList *spanList;
    RtNat32 *boundsBlock; // answer of the last bounds enquiry
    RtScreenBufferRegion *liveRegions;
    // Named planes.
    RtBinaryTree *planeTable;
    RtFreeList *planeList;
    RtFreeList *blockList;
    RtNat32 blockSize;
    RtNat32 blocksPerChunk;
    RtNat32 planeCount;
    RtNat32 blockCount;
    // Data descriptions.
    RtBinaryTree *descTable;
    RtNat32 nextDataName;
    RtNat32 lastDescId;
    RtNat32 enquiryCapacity;
    RtNat32 *enquiryNames;
    RtType *enquiryTypes;
    RtNat32 *enquiryCounts;
    RtNat32 *enquirySpares;
};

// The module-wide state, made on first use; null when its free lists cannot
// be made.
RtScreenBufferPlaneModule *riScrPlaneModule();

// Looks a description up: 0 with *desc set, 2 when the id is unknown.
RtStatus riScrDataDescFind(RtNat32 id, RtScreenBufferDataDesc **desc);
// Bytes per pixel of a description (sum of type size x count).
RtNat32 riScrDataDescBytesPerPixel(const RtScreenBufferDataDesc *desc);

// Parts of the module's terminate: planes and their blocks, descriptions.
void riScrPlanesRelease(RtScreenBufferPlaneModule *m);
void riScrDataDescsRelease(RtScreenBufferPlaneModule *m);

extern "C" {
// Start and stop of the shared state, called by the module's start and
// terminate (start is also implied by the first use). Stop releases every
// region, span, plane, block and description still held. Both may be
// called more than once.
RI_API RtStatus RiScreenBufferPlanesStart(void);
RI_API void RiScreenBufferPlanesStop(void);
}

#endif
