// Zero-filled allocation for large kernel buffers (images, planes). With the
// standard allocator the block comes from calloc, which hands out fresh pages
// without writing them; a replaced allocator gets its block cleared here.
// The block is freed with RiDeallocate like any other.
#ifndef QUARN_MEMCLEAR_H
#define QUARN_MEMCLEAR_H

#include <stddef.h>

void *riAllocateCleared(size_t size);

#endif
