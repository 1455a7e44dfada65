/*
 * memwatch.h - being told of kernel memory given back. A module that hands
 * out words naming kernel memory (the bytecode machine's handles) sets a
 * watch while it has such words: the memory manager then calls it for every
 * block given back by any path (RiDeallocate, RiReallocate moving or
 * shrinking a block, a free-list item deallocated, a free list destroyed),
 * before the memory goes, so that the words die with what they name.
 *
 * The watch runs on whichever thread gives the memory back; it must not give
 * memory back itself.
 */
#ifndef QUARN_MEMWATCH_H
#define QUARN_MEMWATCH_H

#include <stddef.h>

/* Called with the first byte and the byte count of a block being given back. */
typedef void (*RiMemoryReleaseWatch)(const void *block, size_t bytes);

/* Sets the watch (null: none). One watch at a time; the last set wins. */
void riMemoryWatchReleases(RiMemoryReleaseWatch watch);

/* Tells the watch, if any, that `bytes` bytes from `block` are being given
 * back (the free lists' paths; the general allocator tells it itself). */
void riMemoryReleasing(const void *block, size_t bytes);

/* Whether a watch is set: the free lists walk their blocks only then. */
bool riMemoryWatching(void);

#endif
