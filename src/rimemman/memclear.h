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

#endif
