// Large kernel buffers (images, planes, arrays read from archives).
// riAllocateCleared answers a zero-filled block: with the standard allocator
// it comes from calloc, which hands out fresh pages without writing them; a
// replaced allocator gets its block cleared here. riAdviseLargePages asks
// for large pages behind a block of many megabytes, so that its first touch
// costs a few faults instead of one for every 4 KB page (a hint: where the
// system has no such pages nothing changes). Blocks are freed with
// RiDeallocate like any other.
#ifndef QUARN_MEMCLEAR_H
#define QUARN_MEMCLEAR_H

#include <stddef.h>

void *riAllocateCleared(size_t size);
void riAdviseLargePages(void *block, size_t size);

/* Gives the system back, now, the whole pages of slice `part` of `parts`
 * equal slices of a block of many megabytes that is about to be freed, so
 * that several threads can share the giving back of one large block instead
 * of the one thread that frees it doing all of it. The block's first page
 * (which the allocator's own words may share) stays; smaller blocks and the
 * blocks of a replaced allocator are left as they are. Afterwards the block
 * is only freed (with RiDeallocate), never read. */
void riDiscardPart(void *block, unsigned part, unsigned parts);

#endif
