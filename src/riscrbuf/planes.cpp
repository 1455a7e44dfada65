// planes.cpp - named planes of the screen-buffer module: sparse per-pixel
// stores of a data description's values, packed in 4096-byte blocks in the
// order spans were first written, addressed through span regions, and kept
// module-wide in one tree under plane ids.
//
// A pixel's record of b bytes lies at byte data offset x b of the plane's
// storage; byte q lies in block q / 4096 at q mod 4096, and a record may
// continue into the next block. The plane's record and blocks are counted
// against the buffer a call names (or the render target).
#include <algorithm>
#include <cstring>

#include "riscrbuf/sbplane.h"
#include "riscrbuf/sbint.h"

namespace {

constexpr RtNat32 TABLE_GROWTH = 10;
constexpr uint64_t MAX_STORAGE = 0xFFFFFFFFu; // the fill position is a 32-bit byte count

// The buffer named by a call, or the target for null; null when neither.
RtScreenBuffer *bufferOf(RtScreenBuffer *buffer) {
    if (!buffer) return sbTarget();
    return buffer->tag == RI_SCREEN_BUFFER_TAG ? buffer : nullptr;
}

// Counts bytes against the buffer of the call (or the target); a handle that
// is not a live buffer counts nothing.
void count(RtScreenBuffer *buffer, int64_t delta) {
    if (delta == 0) return;
    if (buffer && buffer->tag != RI_SCREEN_BUFFER_TAG) return;
    sbCountPlaneMemory(buffer, (RtInt32)delta);
}

// Gives a plane's block table back when the plane leaves the tree.
void destroyPlaneDatum(void *datum) {
    auto *p = static_cast<RtScreenBufferPlane *>(datum);
    RiDeallocate(p->blocks);
    p->blocks = nullptr;
}

RtStatus findPlane(RtScreenBufferPlaneModule *m, RtNat32 id, RtScreenBufferPlane **plane) {
    *plane = nullptr;
    if (!m || !m->planeTable || id == 0) return RI_NO_HANDLER;
    void *datum = nullptr;
    if (RiBinaryTreeGetData(m->planeTable, id, &datum) != 0 || !datum) return RI_NO_HANDLER;
    *plane = static_cast<RtScreenBufferPlane *>(datum);
    return 0;
}

// Appends one zeroed block, growing the block table by 10 entries when full.
RtStatus appendBlock(RtScreenBufferPlaneModule *m, RtScreenBufferPlane *p, RtScreenBuffer *buffer) {
    if (p->blockCount == p->tableCapacity) {
        const RtNat32 capacity = p->tableCapacity + TABLE_GROWTH;
        auto *table = static_cast<void **>(RiReallocate(p->blocks, capacity * sizeof(void *)));
        if (!table) return RI_ERR_NO_MEMORY;
        p->blocks = table;
        p->tableCapacity = capacity;
        p->tableBytes = capacity * (RtNat32)sizeof(void *);
    }
    void *block = RiFreeListAllocate(m->blockList);
    if (!block) return RI_ERR_NO_MEMORY;
    std::memset(block, 0, p->blockSize);
    ++m->blockCount;
    p->blocks[p->blockCount++] = block;
    count(buffer, p->blockSize);
    return 0;
}

// Gives every block of the plane back; the plane stores from 0 again.
void releaseBlocks(RtScreenBufferPlaneModule *m, RtScreenBufferPlane *p, RtScreenBuffer *buffer) {
    const RtNat32 given = p->blockCount;
    for (RtNat32 i = 0; i < given; ++i) {
        RiFreeListDeallocate(m->blockList, p->blocks[i]);
        if (--m->blockCount == 0) RiFreeListPurge(m->blockList);
    }
    p->blockCount = 0;
    p->fill = 0;
    count(buffer, -(int64_t)given * p->blockSize);
}

} // namespace

void riScrPlanesRelease(RtScreenBufferPlaneModule *m) {
    // Records and blocks go with their free lists; the tree gives back the
    // block tables.
    if (m->planeTable) RiBinaryTreeDestroy(m->planeTable);
    m->planeTable = nullptr;
    m->planeCount = m->blockCount = 0;
}

extern "C" {

RtStatus RiScreenBufferPlaneGetNextId(RtScreenBuffer *buffer, RtNat32 *id) {
    if (!id) return RI_ERR_BAD_ARG;
    RtScreenBuffer *b = bufferOf(buffer);
    if (!b) return RI_ERR_BAD_ARG;
    RtScreenBufferPlaneModule *m = riScrPlaneModule();
    // Plane ids are keys of the one module table: an id that a plane of any
    // buffer already holds is passed over.
    void *held = nullptr;
    do {
        ++b->planeIdCounter;
        held = nullptr;
        if (m && m->planeTable && b->planeIdCounter != 0) RiBinaryTreeGetData(m->planeTable, b->planeIdCounter, &held);
    } while (held || b->planeIdCounter == 0);
    *id = b->planeIdCounter;
    return 0;
}

RtStatus RiScreenBufferPlaneCreate(RtScreenBuffer *buffer, uintptr_t owner, RtNat32 id, RtNat32 description) {
    RtScreenBufferPlaneModule *m = riScrPlaneModule();
    if (!m) return RI_ERR_NO_MEMORY;
    RtNat32 bytesPerPixel = 0;
    if (description != 0) {
        RtScreenBufferDataDesc *d;
        if (RtStatus st = riScrDataDescFind(description, &d)) return st;
        bytesPerPixel = riScrDataDescBytesPerPixel(d);
    }
    if (!m->planeTable) {
        m->planeTable = RiBinaryTreeCreate(destroyPlaneDatum);
        if (!m->planeTable) return RI_ERR_NO_MEMORY;
    }
    // One plane per id: a second creation under a held id would replace the
    // first plane in the table and lose it with its blocks.
    RtScreenBufferPlane *existing;
    if (id == 0 || findPlane(m, id, &existing) == 0) return RI_ERR_BAD_ARG;
    auto *p = static_cast<RtScreenBufferPlane *>(RiFreeListAllocate(m->planeList));
    if (!p) return RI_ERR_NO_MEMORY;
    ++m->planeCount;
    std::memset(p, 0, sizeof *p);
    p->blocks = static_cast<void **>(RiAllocate(TABLE_GROWTH * sizeof(void *)));
    if (!p->blocks) {
        RiFreeListDeallocate(m->planeList, p);
        if (--m->planeCount == 0) RiFreeListPurge(m->planeList);
        return RI_ERR_NO_MEMORY;
    }
    p->description = description;
    p->bytesPerPixel = bytesPerPixel;
    p->id = id;
    p->owner = owner;
    p->blockSize = m->blockSize;
    p->tableCapacity = TABLE_GROWTH;
    p->tableBytes = TABLE_GROWTH * (RtNat32)sizeof(void *);
    if (RtStatus st = RiBinaryTreeInsert(m->planeTable, id, p)) {
        RiDeallocate(p->blocks);
        RiFreeListDeallocate(m->planeList, p);
        if (--m->planeCount == 0) RiFreeListPurge(m->planeList);
        return st;
    }
    count(buffer, sizeof(RtScreenBufferPlane));
    return 0;
}

RtStatus RiScreenBufferPlaneAllocateData(RtScreenBuffer *buffer, uintptr_t, RtNat32 id) {
    RtScreenBufferPlaneModule *m = riScrPlaneModule();
    RtScreenBufferPlane *p;
    if (RtStatus st = findPlane(m, id, &p)) return st;
    return appendBlock(m, p, buffer);
}

RtStatus RiScreenBufferPlaneDeallocateData(RtScreenBuffer *buffer, uintptr_t, RtNat32 id) {
    RtScreenBufferPlaneModule *m = riScrPlaneModule();
    RtScreenBufferPlane *p;
    if (RtStatus st = findPlane(m, id, &p)) return st;
    releaseBlocks(m, p, buffer);
    return 0;
}

RtStatus RiScreenBufferPlaneDestroy(RtScreenBuffer *buffer, uintptr_t, RtNat32 id) {
    RtScreenBufferPlaneModule *m = riScrPlaneModule();
    RtScreenBufferPlane *p;
    if (RtStatus st = findPlane(m, id, &p)) return st;
    releaseBlocks(m, p, buffer);
    const RtStatus removed = RiBinaryTreeRemove(m->planeTable, id);
    RiFreeListDeallocate(m->planeList, p);
    if (--m->planeCount == 0) RiFreeListPurge(m->planeList);
    count(buffer, -(int64_t)sizeof(RtScreenBufferPlane));
    return removed;
}

RtStatus RiScreenBufferPlaneSetSpan(RtScreenBuffer *buffer, const RtScreenBufferRegion *region, RtNat32 id,
                                    RtNat32 description, RtInt32 row, RtInt32 x0, RtInt32 x1, const void *values) {
    RtScreenBufferPlaneModule *m = riScrPlaneModule();
    RtScreenBufferPlane *p;
    if (RtStatus st = findPlane(m, id, &p)) return st;
    if (p->bytesPerPixel == 0) {
        RtScreenBufferDataDesc *d;
        if (RtStatus st = riScrDataDescFind(description, &d)) return st;
        p->bytesPerPixel = riScrDataDescBytesPerPixel(d);
    }
    if (x0 > x1) std::swap(x0, x1);
    const uint64_t n = ((uint64_t)((int64_t)x1 - x0) + 1) * p->bytesPerPixel;
    if (n == 0) return 0;
    if (!values) return RI_ERR_BAD_ARG;
    uint64_t position = p->fill;
    if (region && RiScreenBufferRegionContainsSpan(region, row, x0, x1)) {
        RtInt32 data;
        if (RtStatus st = RiScreenBufferRegionGetSpanData(region, row, x0, x1, &data)) return st;
        // A negative data offset names no record of the plane.
        if (data < 0) return RI_NO_HANDLER;
        position = (uint64_t)data * p->bytesPerPixel;
    }
    if (position + n > MAX_STORAGE) return RI_ERR_NO_MEMORY;
    // Copy block by block, taking every block the write reaches (also those
    // between the last block and a position past it).
    const auto *from = static_cast<const unsigned char *>(values);
    uint64_t q = position, left = n;
    RtStatus status = 0;
    while (left > 0) {
        const uint64_t block = q / p->blockSize;
        while (status == 0 && block >= p->blockCount) status = appendBlock(m, p, buffer);
        if (status != 0) break;
        const uint64_t at = q % p->blockSize;
        const uint64_t chunk = std::min<uint64_t>(left, p->blockSize - at);
        std::memcpy(static_cast<unsigned char *>(p->blocks[block]) + at, from, chunk);
        from += chunk;
        q += chunk;
        left -= chunk;
    }
    // The fill position covers what was written, also of a partial write.
    if (q > p->fill) p->fill = (RtNat32)q;
    if (status != 0) return status;
    // An append ending exactly at a block's end takes the next block at once,
    // so that a block always exists at the fill position.
    if (p->fill % p->blockSize == 0 && p->fill / p->blockSize >= p->blockCount) return appendBlock(m, p, buffer);
    return 0;
}

RtStatus RiScreenBufferPlaneGetSpan(RtScreenBuffer *, const RtScreenBufferRegion *region, RtNat32 id, RtNat32,
                                    RtInt32 row, RtInt32 x0, RtInt32 x1, void *values) {
    RtScreenBufferPlaneModule *m = riScrPlaneModule();
    RtScreenBufferPlane *p;
    if (RtStatus st = findPlane(m, id, &p)) return st;
    if (x0 > x1) std::swap(x0, x1);
    const uint64_t n = ((uint64_t)((int64_t)x1 - x0) + 1) * p->bytesPerPixel;
    RtInt32 data;
    if (RtStatus st = RiScreenBufferRegionGetSpanData(region, row, x0, x1, &data)) return st;
    if (data < 0) return RI_NO_HANDLER;
    const uint64_t position = (uint64_t)data * p->bytesPerPixel;
    if (position + n > (uint64_t)p->blockCount * p->blockSize) return RI_NO_HANDLER;
    if (n == 0) return 0;
    if (!values) return RI_ERR_BAD_ARG;
    auto *to = static_cast<unsigned char *>(values);
    uint64_t q = position, left = n;
    while (left > 0) {
        const uint64_t at = q % p->blockSize;
        const uint64_t chunk = std::min<uint64_t>(left, p->blockSize - at);
        std::memcpy(to, static_cast<const unsigned char *>(p->blocks[q / p->blockSize]) + at, chunk);
        to += chunk;
        q += chunk;
        left -= chunk;
    }
    return 0;
}

} // extern "C"
