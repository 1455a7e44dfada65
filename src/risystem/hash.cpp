// hash.cpp - hash tables from pointer-sized keys to record addresses, with
// separate chaining over a prime number of buckets and one iteration
// position per table.
//
// Tables and entries come from two free lists once the lazy initialiser
// (RiSysHashInit) has made them. A table made before that (the system
// module's own start uses tables) comes from kernel memory, and so do all of
// its entries, for its whole life: such a table stays valid across the end of
// the pools. Bucket arrays always come from kernel memory.
#include <string.h>

#include "quarn/rimemman.h"
#include "quarn/risyshash.h"
#include "sysint.h"

namespace {

constexpr RtControlId kTableListId = 0x10006u;
constexpr RtControlId kEntryListId = 0x10007u;

struct HashEntry {
    uintptr_t key;
    void *record;
    HashEntry *next;
};

struct HashService {
    bool initialised;
    RtFreeList *tables;
    RtFreeList *entries;
};

HashService gHash{};

// The smallest odd prime (at least 5) not below the wish; numbers below 9
// need no test.
uint64_t bucketCountFor(RtNat32 wish) {
    uint64_t n = wish < 5 ? 5 : wish;
    if ((n & 1) == 0) ++n;
    for (;;) {
        bool prime = true;
        for (uint64_t d = 3; d * d <= n; d += 2) {
            if (n % d == 0) {
                prime = false;
                break;
            }
        }
        if (prime) return n;
        n += 2;
    }
}

}  // namespace

struct RtHashTable {
    size_t bucketCount;
    HashEntry **buckets;
    size_t iterBucket;
    HashEntry *iterEntry;
    bool pooled;  // table and entries from the free lists, else kernel memory
    // The entries held and the range of buckets that hold any (first > last
    // when none): a reset walks only those buckets, as tables are often made
    // large and reset while nearly empty.
    size_t entryCount;
    size_t firstUsed;
    size_t lastUsed;
};

namespace {

HashEntry *newEntry(const RtHashTable *table) {
    if (table->pooled) return static_cast<HashEntry *>(RiFreeListAllocate(gHash.entries));
    return static_cast<HashEntry *>(RiAllocate(sizeof(HashEntry)));
}

void releaseEntry(const RtHashTable *table, HashEntry *entry) {
    if (table->pooled)
        RiFreeListDeallocate(gHash.entries, entry);
    else
        RiDeallocate(entry);
}

void releaseEntries(RtHashTable *table) {
    for (size_t b = table->firstUsed; table->entryCount && b <= table->lastUsed && b < table->bucketCount; ++b) {
        HashEntry *entry = table->buckets[b];
        while (entry) {
            HashEntry *next = entry->next;
            releaseEntry(table, entry);
            --table->entryCount;
            entry = next;
        }
        table->buckets[b] = nullptr;
    }
    table->entryCount = 0;
    table->firstUsed = table->bucketCount;
    table->lastUsed = 0;
    table->iterBucket = 0;
    table->iterEntry = nullptr;
}

// A new table; pooled asks for the free lists (ignored while they do not
// exist).
RtHashTable *createTable(RtNat32 wish, bool pooled) {
    pooled = pooled && gHash.initialised;
    uint64_t count = bucketCountFor(wish);
    if (count > SIZE_MAX / sizeof(HashEntry *)) return nullptr;
    auto *buckets = static_cast<HashEntry **>(RiAllocate(static_cast<size_t>(count) * sizeof(HashEntry *)));
    if (!buckets) return nullptr;
    memset(buckets, 0, static_cast<size_t>(count) * sizeof(HashEntry *));
    auto *table = static_cast<RtHashTable *>(pooled ? RiFreeListAllocate(gHash.tables)
                                                    : RiAllocate(sizeof(RtHashTable)));
    if (!table) {
        RiDeallocate(buckets);
        return nullptr;
    }
    *table = RtHashTable{static_cast<size_t>(count), buckets, 0, nullptr, pooled, 0, static_cast<size_t>(count), 0};
    return table;
}

// Moves the iteration position to the first entry at or after bucket b.
RtInt32 iterateFrom(RtHashTable *table, size_t b, uintptr_t *key, void **record) {
    if (b < table->firstUsed) b = table->firstUsed;
    for (; b < table->bucketCount && b <= table->lastUsed; ++b) {
        if (table->buckets[b]) {
            table->iterBucket = b;
            table->iterEntry = table->buckets[b];
            if (key) *key = table->iterEntry->key;
            if (record) *record = table->iterEntry->record;
            return 1;
        }
    }
    table->iterBucket = table->bucketCount;
    table->iterEntry = nullptr;
    return 0;
}

}  // namespace

extern "C" {

RtStatus RiSysHashInit(void) {
    if (gHash.initialised) return RI_OK;
    gHash.tables = RiFreeListCreate(kTableListId, sizeof(RtHashTable));
    gHash.entries = RiFreeListCreate(kEntryListId, sizeof(HashEntry));
    if (!gHash.tables || !gHash.entries) {
        if (gHash.tables) RiFreeListDestroy(gHash.tables);
        if (gHash.entries) RiFreeListDestroy(gHash.entries);
        gHash = HashService{};
        return RI_ERR_NO_MEMORY;
    }
    gHash.initialised = true;
    return RI_OK;
}

RtStatus RiSysHashEnd(void) {
    RtStatus status = RI_OK;
    if (gHash.tables) status |= RiFreeListDestroy(gHash.tables);
    if (gHash.entries) status |= RiFreeListDestroy(gHash.entries);
    gHash = HashService{};
    return status;
}

RI_API RtHashTable *RiHashTableCreate(RtNat32 wish) { return createTable(wish, true); }

RI_API RtStatus RiHashTableDestroy(RtHashTable *table) {
    if (!table) return RI_OK;
    releaseEntries(table);
    RiDeallocate(table->buckets);
    if (table->pooled)
        RiFreeListDeallocate(gHash.tables, table);
    else
        RiDeallocate(table);
    return RI_OK;
}

RI_API RtStatus RiHashTableReset(RtHashTable **table, RtNat32 wish) {
    if (!table) return RI_ERR_BAD_ARG;
    RtHashTable *old = *table;
    if (old && old->bucketCount >= wish) {
        releaseEntries(old);
        return RI_OK;
    }
    // A replacement keeps the origin of the table it replaces.
    bool pooled = old ? old->pooled : true;
    RiHashTableDestroy(old);
    *table = createTable(wish, pooled);
    return *table ? RI_OK : RI_ERR_NO_MEMORY;
}

RI_API RtStatus RiHashTableStoreRecord(RtHashTable *table, uintptr_t key, void *record) {
    if (!table) return RI_ERR_BAD_ARG;
    const size_t index = key % table->bucketCount;
    HashEntry **bucket = &table->buckets[index];
    for (HashEntry *entry = *bucket; entry; entry = entry->next) {
        if (entry->key == key) {
            entry->record = record;
            return RI_OK;
        }
    }
    HashEntry *entry = newEntry(table);
    if (!entry) return RI_ERR_NO_MEMORY;
    *entry = HashEntry{key, record, *bucket};
    *bucket = entry;
    ++table->entryCount;
    if (index < table->firstUsed) table->firstUsed = index;
    if (index > table->lastUsed) table->lastUsed = index;
    return RI_OK;
}

RI_API void *RiHashTableExtractRecord(const RtHashTable *table, uintptr_t key) {
    if (!table) return nullptr;
    for (HashEntry *entry = table->buckets[key % table->bucketCount]; entry; entry = entry->next)
        if (entry->key == key) return entry->record;
    return nullptr;
}

RI_API RtInt32 RiHashTableGetFirst(RtHashTable *table, uintptr_t *key, void **record) {
    if (!table) return 0;
    return iterateFrom(table, 0, key, record);
}

RI_API RtInt32 RiHashTableGetNext(RtHashTable *table, uintptr_t *key, void **record) {
    if (!table || !table->iterEntry) return 0;
    if (HashEntry *next = table->iterEntry->next) {
        table->iterEntry = next;
        if (key) *key = next->key;
        if (record) *record = next->record;
        return 1;
    }
    return iterateFrom(table, table->iterBucket + 1, key, record);
}

}  // extern "C"
