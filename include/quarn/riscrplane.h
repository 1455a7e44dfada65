/*
 * riscrplane.h - span regions, data descriptions and named planes of the
 * screen-buffer module (module 69, "riscrbuf").
 *
 * A span region is a set of pixels kept row by row as sorted, disjoint
 * horizontal spans; every span carries the data offset of its first pixel,
 * the index (in pixels) of that pixel's record in a named plane. A pixel
 * (x, row) of the span [x0, x1] with data offset d has data offset
 * d + (x - x0).
 *
 * A data description says what one pixel of a named plane holds: a list of
 * entries {data name, value type, value count, spare}. Descriptions are kept
 * module-wide under ids from 1.
 *
 * A named plane is a sparse per-pixel store, packed in 4096-byte blocks and
 * addressed through a region: a pixel's record lies at data offset x bytes
 * per pixel. Planes are kept module-wide under plane ids; their memory is
 * counted against the buffer named by the call (or the render target).
 *
 * None of the region operations checks its handle or reports a diagnostic;
 * answers of 2 mean that nothing was found.
 */
#ifndef QUARN_RISCRPLANE_H
#define QUARN_RISCRPLANE_H

#include "quarn/ribase.h"

RI_EXTERN_C_BEGIN

typedef struct RtScreenBuffer RtScreenBuffer;
typedef struct RtScreenBufferRegion RtScreenBufferRegion;

/* ---- Enumeration values -------------------------------------------------- */

/* RiScreenBufferRegionEnquire: what to ask. */
#define RI_SCREEN_BUFFER_REGION_BOUNDS 0x450006u /* RtNat32 * to {min x, max x, min row, max row} */
#define RI_SCREEN_BUFFER_REGION_KIND 0x450007u   /* RtEnum 0x450002 */
#define RI_SCREEN_BUFFER_REGION_AREA 0x450008u   /* RtNat32: pixels inside the target's window */

/* RiScreenBufferRegionSpanAccessNext: walk status. */
#define RI_SCREEN_BUFFER_WALK_END 0x450001u  /* no further span */
#define RI_SCREEN_BUFFER_WALK_SPAN 0x450002u /* a span was delivered */

/* The number of simultaneous walks of one region (handles 1 to 10). */
#define RI_SCREEN_BUFFER_REGION_WALKERS 10

/* Predefined data descriptions (RiScreenBufferDataDescCreateFromName): 0..17. */
#define RI_SCREEN_BUFFER_PREDEFINED_DESCS 18u
/* The first data name RiScreenBufferGetNextDataName hands out. */
#define RI_SCREEN_BUFFER_FIRST_FREE_DATA_NAME 20u
/* Bytes per block of a named plane. */
#define RI_SCREEN_BUFFER_PLANE_BLOCK_SIZE 4096u

/* ---- Span regions -------------------------------------------------------- */

/* A new empty region, or null when no record or row table can be had. */
RI_API RtScreenBufferRegion *RiScreenBufferRegionCreate(void);
/* Releases the region with its row table and spans. 0. */
RI_API RtStatus RiScreenBufferRegionDestroy(RtScreenBufferRegion *region);
/* Adds the span x0..x1 (either order) of a row with the data offset of its
 * first pixel; the span replaces the pixels it covers. 0, or 0x20000006 out
 * of memory (region unchanged). */
RI_API RtStatus RiScreenBufferRegionAddSpan(RtScreenBufferRegion *region, RtInt32 row, RtInt32 x0, RtInt32 x1,
                                            RtInt32 data);
/* 1 when a single span holds every pixel min(x0,x1)..max(x0,x1), else 0. */
RI_API RtInt32 RiScreenBufferRegionContainsSpan(const RtScreenBufferRegion *region, RtInt32 row, RtInt32 x0,
                                                RtInt32 x1);
/* 1 when a span holds the pixel, else 0. */
RI_API RtInt32 RiScreenBufferRegionContainsPixel(const RtScreenBufferRegion *region, RtInt32 row, RtInt32 x);
/* The data offset of pixel min(x0, x1) in the first span reaching into
 * min..max; 2 when none does. */
RI_API RtStatus RiScreenBufferRegionGetSpanData(const RtScreenBufferRegion *region, RtInt32 row, RtInt32 x0,
                                                RtInt32 x1, RtInt32 *data);
/* The extent of the span holding the pixel (x, row); 2 when none. */
RI_API RtStatus RiScreenBufferRegionGetSpanByPixel(const RtScreenBufferRegion *region, RtInt32 row, RtInt32 x,
                                                   RtInt32 *x0, RtInt32 *x1);
/* Bounds (RtNat32 * to four values owned by the module, valid until the next
 * enquiry; type RtGenericPtr), kind (RtEnum) or area (RtNat32) of a region.
 * 0x20000012 for another value, 0x20000006 when no bounds block can be had. */
RI_API RtStatus RiScreenBufferRegionEnquire(const RtScreenBufferRegion *region, RtEnum what, RtData *answer);

/* Span walks. Begin answers a handle 1..10 and 0, or handle 0 and 2 when all
 * ten walkers are taken. Next delivers the following span (row, x0 and x1
 * clipped to the target's window, the span's own data offset) with status
 * RI_SCREEN_BUFFER_WALK_SPAN, or RI_SCREEN_BUFFER_WALK_END at the end (and
 * after it); a handle outside 1..10 answers 0x20000012. End frees the
 * walker. */
RI_API RtStatus RiScreenBufferRegionAccessBegin(RtScreenBufferRegion *region, RtInt32 *handle);
RI_API RtStatus RiScreenBufferRegionSpanAccessNext(RtScreenBufferRegion *region, RtInt32 handle, RtInt32 *row,
                                                   RtInt32 *x0, RtInt32 *x1, RtInt32 *data, RtEnum *status);
RI_API RtStatus RiScreenBufferRegionAccessEnd(RtScreenBufferRegion *region, RtInt32 handle);

/* A new region with the spans and data offsets of the source, or null. */
RI_API RtScreenBufferRegion *RiScreenBufferRegionCopy(const RtScreenBufferRegion *region);
/* Set operations: the result replaces the contents of a; b is unchanged.
 * Union adds every span of b to a with data offset 0. Difference keeps the
 * pixels covered by exactly one of a and b, Intersection those covered by
 * both; their spans carry data offset 0. On a failure a is unchanged and the
 * status (0x20000006) is answered. */
RI_API RtStatus RiScreenBufferRegionUnion(RtScreenBufferRegion *a, const RtScreenBufferRegion *b);
RI_API RtStatus RiScreenBufferRegionDifference(RtScreenBufferRegion *a, const RtScreenBufferRegion *b);
RI_API RtStatus RiScreenBufferRegionIntersection(RtScreenBufferRegion *a, const RtScreenBufferRegion *b);

/* ---- Data descriptions --------------------------------------------------- */

/* A description of count entries {names[i], types[i], counts[i], spares[i]};
 * its id (from 1), or 0 when it cannot be made. The last argument is not
 * used. */
RI_API RtNat32 RiScreenBufferDataDescCreate(RtNat32 count, const RtNat32 names[], const RtType types[],
                                            const RtNat32 counts[], const RtNat32 spares[], void *unused);
/* A description of the predefined table (index 0..17); 0 for another index. */
RI_API RtNat32 RiScreenBufferDataDescCreateFromName(RtNat32 index);
/* 0, or 2 for an unknown id. */
RI_API RtStatus RiScreenBufferDataDescDestroy(RtNat32 id);
/* Appends to a the entries of b whose data names a lacks. 0, 2 for an
 * unknown id, 0x20000006 out of memory (a unchanged). */
RI_API RtStatus RiScreenBufferDataDescUnion(RtNat32 a, RtNat32 b);
/* 1 when every data name of a is one of b, 0 when not, 2 for an unknown id. */
RI_API RtStatus RiScreenBufferDataDescIsSubSet(RtNat32 a, RtNat32 b);
/* The entries of a description as four arrays of *count values, owned by the
 * module and valid until the next enquiry. 0, 2 unknown id, 0x20000006. */
RI_API RtStatus RiScreenBufferDataDescEnquire(RtNat32 id, RtNat32 *count, RtNat32 **names, RtType **types,
                                              RtNat32 **counts, RtNat32 **spares);
/* The next free data name (20, 21, ...). 0. */
RI_API RtStatus RiScreenBufferGetNextDataName(RtNat32 *name);

/* ---- Named planes --------------------------------------------------------- */
/* buffer may be null for the current render target; the id names the plane
 * in the module's table. Unknown ids answer 2. */

/* Raises the buffer's plane id counter and answers it (1, 2, 3 ... on a new
 * buffer; ids some plane of the module already holds are passed over).
 * 0x20000012 for a null id pointer or without a buffer. */
RI_API RtStatus RiScreenBufferPlaneGetNextId(RtScreenBuffer *buffer, RtNat32 *id);
/* Makes the plane id with the given description (0: bytes per pixel taken
 * from the first stored span's description). 0x20000006 out of memory,
 * 0x20000012 when a plane already holds the id. */
RI_API RtStatus RiScreenBufferPlaneCreate(RtScreenBuffer *buffer, uintptr_t owner, RtNat32 id, RtNat32 description);
/* Adds one block to the plane. */
RI_API RtStatus RiScreenBufferPlaneAllocateData(RtScreenBuffer *buffer, uintptr_t owner, RtNat32 id);
/* Gives every block back; the plane stores from position 0 again. */
RI_API RtStatus RiScreenBufferPlaneDeallocateData(RtScreenBuffer *buffer, uintptr_t owner, RtNat32 id);
RI_API RtStatus RiScreenBufferPlaneDestroy(RtScreenBuffer *buffer, uintptr_t owner, RtNat32 id);
/* Stores the records of pixels x0..x1 of a row: in place when the region
 * holds the whole span, else appended at the fill position. */
RI_API RtStatus RiScreenBufferPlaneSetSpan(RtScreenBuffer *buffer, const RtScreenBufferRegion *region, RtNat32 id,
                                           RtNat32 description, RtInt32 row, RtInt32 x0, RtInt32 x1,
                                           const void *values);
/* Reads the records of pixels x0..x1 of a row from the position of x0 in the
 * region; 2 when the region holds no span there or the read passes the last
 * block. The description is not used. */
RI_API RtStatus RiScreenBufferPlaneGetSpan(RtScreenBuffer *buffer, const RtScreenBufferRegion *region, RtNat32 id,
                                           RtNat32 description, RtInt32 row, RtInt32 x0, RtInt32 x1, void *values);

RI_EXTERN_C_END

#endif
