// relayout.cpp - the copy map of the geometry module: a table from an old
// entity (primitive, polygon, edge, vertex or reference node) to its new
// copy, filled while a primitive is copied or moved to another contents so
// that property copy callbacks can translate pointers between entities.
//
// Maps nest: creating a map while one exists (a copy callback that copies a
// further primitive) stacks the new one; destroying it makes the previous
// one current again. Buckets and entries come from kernel memory.
#include <cstdint>
#include <cstring>

#include "quarn/rimemman.h"
#include "rigeom/copyint.h"

namespace {

struct MapEntry {
    MapEntry *next;
    const void *from;
    void *to;
};

struct CopyMap {
    CopyMap *previous;
    RtNat32 bucketCount;
    MapEntry **buckets;
};

CopyMap *g_current = nullptr; // innermost map; null when no copy is running

RtNat32 bucketOf(const CopyMap *m, const void *p) {
    uintptr_t h = (uintptr_t)p;
    h ^= h >> 17;
    h *= (uintptr_t)0x9E3779B97F4A7C15ull;
    h ^= h >> 29;
    return (RtNat32)(h % m->bucketCount);
}

void clearEntries(CopyMap *m) {
    for (RtNat32 i = 0; i < m->bucketCount; ++i) {
        for (MapEntry *e = m->buckets[i]; e;) {
            MapEntry *n = e->next;
            RiDeallocate(e);
            e = n;
        }
        m->buckets[i] = nullptr;
    }
}

} // namespace

extern "C" {

RtStatus RiCopyMapCreate(RtNat32 expected) {
    if (expected == 0) return 0;
    auto *m = (CopyMap *)RiAllocate(sizeof(CopyMap));
    if (!m) return RI_ERR_NO_MEMORY;
    m->bucketCount = expected / 5 + 1;
    m->buckets = (MapEntry **)RiAllocate(sizeof(MapEntry *) * m->bucketCount);
    if (!m->buckets) {
        RiDeallocate(m);
        return RI_ERR_NO_MEMORY;
    }
    std::memset((void *)m->buckets, 0, sizeof(MapEntry *) * m->bucketCount);
    m->previous = g_current;
    g_current = m;
    return 0;
}

RtStatus RiCopyMapDestroy(void) {
    CopyMap *m = g_current;
    if (!m) return 0;
    clearEntries(m);
    g_current = m->previous;
    RiDeallocate(m->buckets);
    RiDeallocate(m);
    return 0;
}

RtStatus RiCopyMapAdd(const void *from, void *to) {
    CopyMap *m = g_current;
    if (!from || !m) return 0;
    MapEntry **slot = &m->buckets[bucketOf(m, from)];
    for (MapEntry *e = *slot; e; e = e->next)
        if (e->from == from) {
            e->to = to;
            return 0;
        }
    auto *e = (MapEntry *)RiAllocate(sizeof(MapEntry));
    if (!e) return RI_ERR_NO_MEMORY;
    e->from = from;
    e->to = to;
    e->next = *slot;
    *slot = e;
    return 0;
}

void *RiCopyMapFind(const void *from) {
    CopyMap *m = g_current;
    if (!from || !m) return nullptr;
    for (MapEntry *e = m->buckets[bucketOf(m, from)]; e; e = e->next)
        if (e->from == from) return e->to;
    return nullptr;
}

RtStatus RiCopyMapClear(void) {
    if (g_current) clearEntries(g_current);
    return 0;
}

} // extern "C"

