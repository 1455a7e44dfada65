/*
 * rfbase.h - what every exported class of the window framework and the
 * application layer shares: the export mark and the class-level allocation
 * through the kernel allocator.
 *
 * libquarnfw is built with hidden visibility; a class marked RC_API is
 * exported whole (members, virtual table, type information).
 *
 * RC_KERNEL_ALLOCATION, written inside a class body, gives the class its own
 * operator new and new[] taking memory from RiAllocate and operator delete
 * and delete[] giving it back with RiDeallocate (a null pointer is ignored).
 * The operators are non-throwing: when the kernel allocator answers null, the
 * new-expression yields null and no constructor runs, so callers check the
 * result instead of catching an exception. Each exported class writes the
 * macro itself (rather than inheriting it from a common base), so the
 * operators are found first even in classes that also derive from the class
 * framework, and the class layout is unchanged.
 */
#ifndef QUARN_RFBASE_H
#define QUARN_RFBASE_H

#include <cstddef>

#include "quarn/rimemman.h"

#define RC_API __attribute__((visibility("default")))

#define RC_KERNEL_ALLOCATION                                                                      \
    static void *operator new(std::size_t size) noexcept { return RiAllocate(size); }             \
    static void *operator new[](std::size_t size) noexcept { return RiAllocate(size); }           \
    static void operator delete(void *memory) noexcept {                                          \
        if (memory) RiDeallocate(memory);                                                         \
    }                                                                                             \
    static void operator delete[](void *memory) noexcept {                                        \
        if (memory) RiDeallocate(memory);                                                         \
    }

#endif
