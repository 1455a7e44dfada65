// collections.cpp - collections: ordered sets of kernel records seen through
// several indexes. Index 0 keeps the order of insertion; index 1 is sorted by
// the records' numbers, index 2 by their names, index 3 (histories) by the
// definitions' versions; indexes 256 and up are sorted by the comparisons
// their creator gives.
//
// Sorted indexes keep equal keys in the order of insertion: a new batch is
// sorted stably and merged behind the existing equal elements, so building
// an index costs O(n log n) overall instead of a full sort per append. A
// collection holds pointers only; it frees its elements only when destroyed
// with an element destroyer.
#include <string.h>

#include "quarn/rimemman.h"
#include "quarn/risystem.h"
#include "sysint.h"
#include "sysparam.h"

namespace {

enum {
    DIAG_NO_INDEX = 1252,
    DIAG_POSITION = 1253,
    DIAG_REMOVE_FAILED = 1256,
    DIAG_NO_COMPARISON = 1258,
    DIAG_INDEX_NUMBER = 1259,
    DIAG_INDEX_EXISTS = 1260,
    DIAG_INDEX_NOT_MADE = 1261,
    DIAG_BAD_ELEMENTS = 1262
};

// Every kernel record starts as RtKernelRecord does.
static_assert(offsetof(RtParameter, uid) == offsetof(RtKernelRecord, number));
// recordNumber and recordName read through the offsets of RtKernelRecord whatever the record
// really is. Moving a field in one of these types must stop the build here, or the indexes would
// sort by the wrong bytes.
static_assert(offsetof(RtParameter, name) == offsetof(RtKernelRecord, name));
static_assert(offsetof(RtCollection, serial) == offsetof(RtKernelRecord, number));
static_assert(offsetof(RtCollection, name) == offsetof(RtKernelRecord, name));
// Constraint types are checked for the number word only, so index 1 sorts them by kind.
static_assert(offsetof(RtParamConstraintType, kind) == offsetof(RtKernelRecord, number));

// Serial numbers of collections and histories, process-wide.
RtNat32 gSerial = 0;

// ---- Reading the words of a kernel record ------------------------------------

RtNat32 recordTag(const void *e) {
    // The bytes are copied instead of read through a cast pointer, which avoids assumptions about
    // the record's type. The pointer must not be null.
    RtNat32 tag;
    memcpy(&tag, e, sizeof tag);
    return tag;
}

// The null test must come first because recordTag reads at once.
bool isKernelRecord(const void *e) { return e && (recordTag(e) & RI_RECORD_TAG_MASK) == RI_RECORD_TAG; }
bool isNamed(RtNat32 tag) { return (tag & RI_RECORD_NAMED_MASK) == RI_RECORD_NAMED; }
// The mask drops the lowest four bits, so up to 16 neighbouring tags count as definitions; the
// next function does the same for collections.
bool isDefinitionTag(RtNat32 tag) { return (tag & 0xFFF0u) == RI_TAG_PARAMETER; }
bool isCollectionTag(RtNat32 tag) { return (tag & 0xFFF0u) == RI_TAG_COLLECTION; }

RtNat32 recordNumber(const void *e) {
    RtNat32 n;
    memcpy(&n, static_cast<const char *>(e) + offsetof(RtKernelRecord, number), sizeof n);
    return n;
}

// The name of a named record; null for records that carry none.
const char *recordName(const void *e) {
    // The tag must be tested before the name is read, since a record without a name may hold
    // something else at that offset.
    if (!isNamed(recordTag(e))) return nullptr;
    const char *name;
    memcpy(&name, static_cast<const char *>(e) + offsetof(RtKernelRecord, name), sizeof name);
    return name;
}

// The version of a definition; 0 for other records.
RtNat32 recordVersion(const void *e) {
    // Records that are not definitions share the version 0 and therefore compare as equal in a
    // version index.
    if (!isDefinitionTag(recordTag(e))) return 0;
    RtVersion v;
    memcpy(&v, static_cast<const char *>(e) + offsetof(RtParameter, version), sizeof v);
    return v;
}

// Comparing avoids the wrap of an unsigned subtraction: 1 - 0xFFFFFFFF would give 2 and order the
// pair wrongly.
int order(RtNat32 a, RtNat32 b) { return a < b ? -1 : (a > b ? 1 : 0); }

// Byte-wise, unsigned, case-sensitive; an absent text is below every text.
int orderText(const char *a, const char *b) {
    // Two absent texts are equal. With one absent, the result is 1 when a exists and -1 when b
    // does.
    if (!a || !b) return a ? 1 : (b ? -1 : 0);
    int c = strcmp(a, b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Element comparisons receive the addresses of array slots, as with qsort, and need this step to
// reach the record. Key comparisons receive the record itself.
const void *deref(const void *p) {
    const void *e;
    memcpy(&e, p, sizeof e);
    return e;
}

// ---- Built-in comparisons -------------------------------------------------------

int keyNumber(const RtData *key, const void *e) { return order(key->u.n32, recordNumber(e)); }
int elementNumber(const void *a, const void *b) { return order(recordNumber(deref(a)), recordNumber(deref(b))); }
int keyName(const RtData *key, const void *e) {
    // A key that is not a string acts as an absent name and sorts below the named records.
    // RiCollectionSearchBy refuses such a key beforehand.
    return orderText(key->type == RI_TYPE_STRING ? key->u.str : nullptr, recordName(e));
}
int elementName(const void *a, const void *b) { return orderText(recordName(deref(a)), recordName(deref(b))); }
int keyVersion(const RtData *key, const void *e) { return order(key->u.n32, recordVersion(e)); }
int elementVersion(const void *a, const void *b) { return order(recordVersion(deref(a)), recordVersion(deref(b))); }

// ---- Index records ---------------------------------------------------------------

RtCollectionIndex *indexMake(RtNat32 number, RtCollectionKeyCompare key, RtCollectionElementCompare element) {
    auto *index = static_cast<RtCollectionIndex *>(RiAllocate(sizeof(RtCollectionIndex)));
    if (!index) return nullptr;
    // Count, capacity and the array start as zero and null, so the array is first allocated by
    // indexReserve.
    memset(index, 0, sizeof *index);
    index->number = number;
    index->keyCompare = key;
    index->elementCompare = element;
    return index;
}

void indexFree(RtCollectionIndex *index) {
    if (!index) return;
    // Only the array of pointers is freed, not the records it points to.
    RiDeallocate(index->elements);
    RiDeallocate(index);
}

// Makes room for more elements; false (index unchanged) when memory fails.
bool indexReserve(RtCollectionIndex *index, RtNat32 more) {
    // Tested by subtraction because count + more could itself wrap around.
    if (more > 0xFFFFFFFFu - index->count) return false;
    RtNat32 need = index->count + more;
    if (need <= index->capacity) return true;
    // Room starts at 8 and doubles, so a need of 20 in an empty index gives 8, 16, 32. Above
    // 0x7FFFFFFF doubling would wrap, so the exact need is taken.
    RtNat32 capacity = index->capacity < 8 ? 8 : index->capacity;
    while (capacity < need) capacity = capacity > 0x7FFFFFFFu ? need : capacity * 2;
    // The result goes into a separate variable, and the index fields change only after success.
    void **grown = static_cast<void **>(RiReallocate(index->elements, sizeof(void *) * (size_t)capacity));
    if (!grown) return false;
    index->elements = grown;
    index->capacity = capacity;
    return true;
}

bool sorted(const RtCollectionIndex *index) { return index->number != RI_INDEX_INSERTION; }

// Stable merge sort of items[0..n) with scratch room for n pointers. Every
// access stays inside the arrays whatever the comparison answers.
void stableSort(void **items, void **scratch, RtNat32 n, RtCollectionElementCompare compare) {
    // Runs of length width are merged in pairs, bottom up. For n = 5 the widths are 1, 2 and 4;
    // then width becomes n and the loop ends. Setting it to n rather than doubling avoids an
    // overflow.
    for (RtNat32 width = 1; width < n; width = width > n / 2 ? n : width * 2) {
        for (RtNat32 lo = 0; lo < n; lo += 2 * width) {
            // Both bounds are clamped to n. A last run without a partner gets mid equal to hi and
            // is merely copied.
            RtNat32 mid = lo + width < n ? lo + width : n;
            RtNat32 hi = mid + width < n ? mid + width : n;
            // On a tie the item from the left run is taken, which is what makes the sort stable.
            RtNat32 i = lo, j = mid, k = lo;
            while (i < mid && j < hi) scratch[k++] = compare(&items[j], &items[i]) < 0 ? items[j++] : items[i++];
            while (i < mid) scratch[k++] = items[i++];
            while (j < hi) scratch[k++] = items[j++];
        }
        memcpy(items, scratch, sizeof(void *) * n);
    }
}

// Appends count elements (room already reserved). A sorted index puts one
// element behind the elements equal to it; a batch is sorted stably in work
// (room for count, scratch for count more) and merged behind its equals, so
// equal keys keep their insertion order.
void indexAppend(RtCollectionIndex *index, RtNat32 count, void *const *elements, void **work) {
    // Index 0 simply takes the batch at its end, in the order given.
    if (!sorted(index) || count == 0) {
        memcpy(index->elements + index->count, elements, sizeof(void *) * count);
        index->count += count;
        return;
    }
    if (count == 1) {
        // Binary search for the first element strictly above the new one.
        void *added = elements[0];
        // Equal keys send the search to the right. With keys 3, 5, 5, 8 and a new 5, mid 2 moves
        // lo to 3, mid 3 moves hi to 3, and the element goes in at 3, behind both fives.
        RtNat32 lo = 0, hi = index->count;
        while (lo < hi) {
            RtNat32 mid = lo + (hi - lo) / 2;
            if (index->elementCompare(&index->elements[mid], &added) > 0)
                hi = mid;
            else
                lo = mid + 1;
        }
        memmove(index->elements + lo + 1, index->elements + lo, sizeof(void *) * (index->count - lo));
        index->elements[lo] = added;
        index->count++;
        return;
    }
    // The first count pointers of work hold the batch and the next count are scratch. The caller's
    // array must stay untouched because addList passes it to several indexes, and each sort has to
    // start from the order of insertion.
    void **batch = work;
    memcpy(batch, elements, sizeof(void *) * count);
    stableSort(batch, work + count, count, index->elementCompare);
    // Merge from the back: an existing element moves behind only when it is
    // strictly above the batch element.
    void **all = index->elements;
    // The positions are signed so that they can reach -1, which is why callers refuse batches
    // above 0x7FFFFFFF.
    RtInt32 i = (RtInt32)index->count - 1, j = (RtInt32)count - 1;
    RtNat32 out = index->count + count;
    // Existing keys 2, 5, 9 and a batch 5, 7 fill the slots from the top: 9, 7, then the new 5
    // because the old 5 is not strictly above it. The loop ends with the batch, since the
    // remaining 2 and 5 already stand in place.
    while (j >= 0) {
        if (i >= 0 && index->elementCompare(&all[i], &batch[j]) > 0)
            all[--out] = all[i--];
        else
            all[--out] = batch[j--];
    }
    index->count += count;
}

// First position whose element is not below the key (binary search).
RtNat32 lowerBound(const RtCollectionIndex *index, const RtData *key) {
    // With keys 3, 5, 5, 8 the key 5 gives position 1, and the key 9 gives 4, which is the count,
    // so callers must test the result before reading there. The index needs a key comparison,
    // which index 0 lacks.
    RtNat32 lo = 0, hi = index->count;
    while (lo < hi) {
        RtNat32 mid = lo + (hi - lo) / 2;
        if (index->keyCompare(key, index->elements[mid]) > 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// Removes the element at position (the array keeps its room).
void indexErase(RtCollectionIndex *index, RtNat32 position) {
    // The position must be below count; otherwise the length computed here would wrap around.
    memmove(index->elements + position, index->elements + position + 1,
            sizeof(void *) * (index->count - position - 1));
    index->count--;
    index->elements[index->count] = nullptr;
}

// Position of element at or after start, or count when absent.
RtNat32 indexFind(const RtCollectionIndex *index, const void *element, RtNat32 start) {
    // Elements are matched by address, not by key, so records with equal keys are told apart.
    for (RtNat32 p = start; p < index->count; p++)
        if (index->elements[p] == element) return p;
    return index->count;
}

// Removes an element from a sorted index quietly, looking first where its
// key sorts; false when absent.
bool indexRemoveQuiet(RtCollectionIndex *index, const void *element) {
    RtNat32 p = index->count;
    // The binary search gives the first slot that is not below the element, and the scan by
    // address goes on from there. The comparison reads the record, so an element must still be
    // alive when it is removed.
    if (sorted(index) && index->elementCompare) {
        RtNat32 lo = 0, hi = index->count;
        while (lo < hi) {
            RtNat32 mid = lo + (hi - lo) / 2;
            if (index->elementCompare(&index->elements[mid], &element) < 0)
                lo = mid + 1;
            else
                hi = mid;
        }
        p = indexFind(index, element, lo);
    }
    // The full scan is for an element that does not stand where its key sorts, for example because
    // its number or name was changed after it was added.
    if (p >= index->count) p = indexFind(index, element, 0);
    if (p >= index->count) return false;
    indexErase(index, p);
    return true;
}

// ---- Collections ------------------------------------------------------------------

bool validCollection(const RtCollection *c) { return c && isCollectionTag(c->tag); }

// Numbers below 4 are slots of the fixed array, and the result is null if that index was never
// made.
RtCollectionIndex *findIndex(const RtCollection *c, RtNat32 number) {
    if (number < 4) return c->fixed[number];
    for (RtNat32 i = 0; i < c->extraCount; i++)
        if (c->extra[i]->number == number) return c->extra[i];
    return nullptr;
}

// The index, or null after diagnostic 1252 naming the function.
RtCollectionIndex *needIndex(const RtCollection *c, RtNat32 number, const char *function) {
    RtCollectionIndex *index = findIndex(c, number);
    if (!index) {
        RiDiagnosticBegin(RI_ERR_BAD_ARG, DIAG_NO_INDEX, RI_MODULE_SYSTEM);
        RiDiagnosticString(function);
        RiDiagnosticNat32(number);
        RiDiagnosticEnd();
    }
    return index;
}

void positionDiagnostic(RtNat32 position, RtNat32 number, RtNat32 count) {
    RiDiagnosticBegin(RI_ERR_BAD_ARG, DIAG_POSITION, RI_MODULE_SYSTEM);
    RiDiagnosticNat32(position);
    RiDiagnosticNat32(number);
    RiDiagnosticNat32(count);
    RiDiagnosticEnd();
}

// Checks that every one of count elements is a kernel record (diagnostic
// 1262 otherwise).
bool elementsValid(RtNat32 count, void *const *elements) {
    // The whole batch is checked before the caller changes anything, so one bad element refuses it
    // all.
    for (RtNat32 i = 0; i < count; i++) {
        if (!isKernelRecord(elements[i])) {
            RiDiagnosticBegin(RI_ERR_BAD_ARG, DIAG_BAD_ELEMENTS, RI_MODULE_SYSTEM);
            RiDiagnosticString("RiCollectionCreateIndex");
            RiDiagnosticEnd();
            return false;
        }
    }
    return true;
}

RtNat32 totalIndexes(const RtCollection *c) { return 4 + c->extraCount; }
// Positions 0 to 3 are the fixed slots and 4 is extra[0]. A fixed slot may be null, so callers
// that walk the indexes have to test for it.
RtCollectionIndex *indexAt(const RtCollection *c, RtNat32 i) { return i < 4 ? c->fixed[i] : c->extra[i - 4]; }

void collectionFree(RtCollection *c) {
    // This also cleans up a half-made collection, because indexFree accepts null.
    for (RtNat32 i = 0; i < totalIndexes(c); i++) indexFree(indexAt(c, i));
    RiDeallocate(c->extra);
    c->tag = 0;
    RiDeallocate(c);
}

// Takes the destroyed elements all[from..to) out of every index but 0.
void forgetTaken(RtCollection *c, RtNat32 from, RtNat32 to) {
    // The destroyed records may be freed memory, so they are found by address alone and no
    // comparison may be called. Closing the gaps keeps the order of the survivors, so sorted
    // indexes stay sorted.
    RtCollectionIndex *first = c->fixed[0];
    for (RtNat32 i = 1; i < totalIndexes(c); i++) {
        RtCollectionIndex *index = indexAt(c, i);
        if (!index) continue;
        RtNat32 kept = 0;
        for (RtNat32 p = 0; p < index->count; p++) {
            void *e = index->elements[p];
            bool taken = false;
            for (RtNat32 t = from; t < to && !taken; t++) taken = first->elements[t] == e;
            if (!taken) index->elements[kept++] = e;
        }
        for (RtNat32 p = kept; p < index->count; p++) index->elements[p] = nullptr;
        index->count = kept;
    }
    // Index 0 is cleared last because the loops above look the addresses up in it.
    for (RtNat32 t = from; t < to; t++) first->elements[t] = nullptr;
}

RtStatus destroyCollection(RtCollection *c, RtCollectionElementDestroy destroyer) {
    if (destroyer) {
        // The mark breaks cycles. If A holds B and B holds A, destroying A enters B, finds A busy,
        // skips it, frees B and then goes on with A.
        c->busy = 1;
        RtCollectionIndex *first = c->fixed[0];
        RtNat32 total = first->count;
        RtNat32 remaining = total;
        RtStatus status = RI_OK;
        while (remaining > 0) {
            // Elements go from last to first, so those at positions remaining and above are always
            // the finished ones.
            void *e = first->elements[remaining - 1];
            // A nested collection is destroyed recursively and is never handed to the destroyer
            // itself.
            if (isCollectionTag(recordTag(e))) {
                auto *inner = static_cast<RtCollection *>(e);
                // A collection already being destroyed further up (a cycle) is
                // freed by that call.
                if (!inner->busy) status = destroyCollection(inner, destroyer);
            } else {
                status = destroyer(e, 0);
            }
            if (status != RI_OK) break;
            remaining--;
        }
        // The mark has to go before an early return, or a later attempt to destroy this collection
        // would be refused.
        c->busy = 0;
        if (status != RI_OK) {
            // The elements from remaining on are gone; the failing one stays.
            forgetTaken(c, remaining, total);
            // If position 2 of five elements fails, remaining is 3, so elements 3 and 4 are
            // forgotten and the count becomes 3. The collection stays usable and can be destroyed
            // again. The count is lowered only now because forgetTaken still needs the old
            // entries.
            first->count = remaining;
            return status;
        }
    }
    collectionFree(c);
    return RI_OK;
}

// Adds count checked elements to every index they belong to. Index 2 is made
// by the first addition of named records; later it cannot be (0x20000012,
// the elements still go into the other indexes).
RtStatus addList(RtCollection *c, RtNat32 count, void *const *elements) {
    // The tag of the first element alone decides for the whole batch whether the name and version
    // indexes receive it.
    const RtNat32 firstTag = recordTag(elements[0]);
    RtStatus result = RI_OK;
    bool toName = false;
    RtCollectionIndex *madeName = nullptr;
    if (isNamed(firstTag)) {
        if (c->fixed[RI_INDEX_NAME]) {
            toName = true;
        } else if (c->fixed[RI_INDEX_INSERTION]->count > 0) {
            // Index 2 can only be made with the first elements.
            result = RI_ERR_BAD_ARG;
        } else {
            // The new index stays outside the collection until the additions can no longer fail,
            // so an error only has to free it.
            madeName = indexMake(RI_INDEX_NAME, keyName, elementName);
            if (!madeName) return RI_ERR_NO_MEMORY;
            toName = true;
        }
    }
    const bool toVersion = isDefinitionTag(firstTag) && c->fixed[RI_INDEX_VERSION];

    // Reserve everywhere first, so that a failure leaves every index as it was.
    RtCollectionIndex *targets[4 + 64];
    // The local array covers the four fixed indexes and 64 extra ones; only a collection with more
    // allocates the list.
    RtCollectionIndex **list = targets;
    RtNat32 n = 0, room = 4 + c->extraCount;
    if (room > sizeof targets / sizeof targets[0]) {
        list = static_cast<RtCollectionIndex **>(RiAllocate(sizeof(RtCollectionIndex *) * room));
        if (!list) {
            indexFree(madeName);
            return RI_ERR_NO_MEMORY;
        }
    }
    // Indexes 0 and 1 are made together with the collection, so they need no test. At most four
    // fixed entries and the extra ones are listed, which is exactly room.
    list[n++] = c->fixed[RI_INDEX_INSERTION];
    list[n++] = c->fixed[RI_INDEX_NUMBER];
    if (toName) list[n++] = madeName ? madeName : c->fixed[RI_INDEX_NAME];
    if (toVersion) list[n++] = c->fixed[RI_INDEX_VERSION];
    for (RtNat32 i = 0; i < c->extraCount; i++) list[n++] = c->extra[i];

    void **work = nullptr;
    bool ok = true;
    // A single element needs no work space, since indexAppend inserts it directly. A batch needs
    // twice its size, and one too large for signed positions is treated like a lack of memory.
    if (count > 1 && count <= 0x7FFFFFFFu) {
        work = static_cast<void **>(RiAllocate(sizeof(void *) * 2 * (size_t)count));
        ok = work != nullptr;
    } else if (count > 1) {
        ok = false;
    }
    // If a later reservation fails, earlier indexes keep their larger arrays, but their counts and
    // contents are unchanged.
    for (RtNat32 i = 0; ok && i < n; i++) ok = indexReserve(list[i], count);
    if (!ok) {
        RiDeallocate(work);
        indexFree(madeName);
        if (list != targets) RiDeallocate(list);
        return RI_ERR_NO_MEMORY;
    }
    // Nothing from here on can fail, so the indexes cannot end up holding different parts of the
    // batch.
    for (RtNat32 i = 0; i < n; i++) indexAppend(list[i], count, elements, work);
    if (madeName) c->fixed[RI_INDEX_NAME] = madeName;
    RiDeallocate(work);
    if (list != targets) RiDeallocate(list);
    return result;
}

// Declared early because printElement and dumpCollection call each other for nested collections.
RtStatus dumpCollection(FILE *file, RtCollection *c, RtCollectionElementPrint printer);

// The default element printer.
RtStatus printElement(FILE *file, void *e) {
    if (!isKernelRecord(e)) return fprintf(file, "INVALID ELEMENT\n") < 0 ? RI_ERR_BAD_ARG : RI_OK;
    const RtNat32 tag = recordTag(e);
    // A collection that is already being dumped is printed as a plain line below, which stops the
    // recursion when collections contain each other.
    if (isCollectionTag(tag) && !static_cast<RtCollection *>(e)->busy)
        return dumpCollection(file, static_cast<RtCollection *>(e), nullptr);
    char address[32];
    RiSysFormatPointer(address, sizeof address, e);
    int written = fprintf(file, "%s, %u, %u", address, tag, recordNumber(e));
    // Each further part is written only if the one before succeeded, so a single test at the end
    // covers them all.
    if (written >= 0 && isNamed(tag)) {
        const char *name = recordName(e);
        written = fprintf(file, ", %s", name ? name : "");
    }
    if (written >= 0 && isDefinitionTag(tag)) written = fprintf(file, ", %u", recordVersion(e));
    if (written >= 0) written = fprintf(file, "\n");
    return written < 0 ? RI_ERR_BAD_ARG : RI_OK;
}

RtStatus dumpCollection(FILE *file, RtCollection *c, RtCollectionElementPrint printer) {
    RtStatus result = RI_OK;
    char address[32];
    RiSysFormatPointer(address, sizeof address, c);
    // Failures are combined bit by bit and the dump carries on, so the result may mix the bits of
    // several errors.
    if (fprintf(file, "%s, %u, %u, %s\n", address, c->tag, c->serial, c->name ? c->name : "") < 0)
        result |= RI_FAILED_BIT;
    c->busy = 1;
    // An element appears once under each index that holds it, in the order of that index.
    for (RtNat32 i = 0; i < totalIndexes(c); i++) {
        RtCollectionIndex *index = indexAt(c, i);
        if (!index) continue;
        RiSysFormatPointer(address, sizeof address, index);
        if (fprintf(file, "%s, %u, %u\n", address, index->number, index->count) < 0) result |= RI_ERR_BAD_ARG;
        for (RtNat32 p = 0; p < index->count; p++)
            result |= printer ? printer(file, index->elements[p]) : printElement(file, index->elements[p]);
    }
    c->busy = 0;
    return result;
}

} // namespace

extern "C" {

RtCollection *RiSysCollectionMake(RtNat32 tag, const char *name) {
    auto *c = static_cast<RtCollection *>(RiAllocate(sizeof(RtCollection)));
    if (!c) return nullptr;
    memset(c, 0, sizeof *c);
    c->tag = tag;
    // The pointer is kept and not copied, and collectionFree does not release it, so the text must
    // outlive the collection.
    c->name = name;
    c->fixed[RI_INDEX_INSERTION] = indexMake(RI_INDEX_INSERTION, nullptr, nullptr);
    c->fixed[RI_INDEX_NUMBER] = indexMake(RI_INDEX_NUMBER, keyNumber, elementNumber);
    if (tag == RI_TAG_HISTORY) c->fixed[RI_INDEX_VERSION] = indexMake(RI_INDEX_VERSION, keyVersion, elementVersion);
    // The allocations are checked together. This works because the zero fill leaves failed or
    // unused slots null for collectionFree.
    if (!c->fixed[0] || !c->fixed[1] || (tag == RI_TAG_HISTORY && !c->fixed[3])) {
        collectionFree(c);
        return nullptr;
    }
    // The number is taken last, so a failed creation uses none up. The first collection gets 0.
    c->serial = gSerial++;
    return c;
}

RtCollection *RiCollectionCreate(const char *name) { return RiSysCollectionMake(RI_TAG_COLLECTION, name); }

RtStatus RiCollectionDestroy(RtCollection *collection, RtCollectionElementDestroy destroyer) {
    // The busy test refuses a destroyer that calls back to destroy the collection being worked on.
    if (!validCollection(collection) || collection->busy) return RI_ERR_BAD_ARG;
    return destroyCollection(collection, destroyer);
}

RtStatus RiCollectionAddElement(RtCollection *collection, void *element) {
    // The parameter's own address serves as an array of one, so a single element passes the same
    // checks as a list.
    return RiCollectionAddList(collection, 1, &element);
}

RtStatus RiCollectionAddList(RtCollection *collection, RtNat32 count, void *const *elements) {
    if (!validCollection(collection) || count == 0 || !elements) return RI_ERR_BAD_ARG;
    // This must precede addList, which reads the first element's tag without testing for null.
    if (!elementsValid(count, elements)) return RI_ERR_BAD_ARG;
    return addList(collection, count, elements);
}

RtStatus RiCollectionCreateIndex(RtCollection *collection, RtNat32 index, RtCollectionKeyCompare keyCompare,
                                 RtCollectionElementCompare elementCompare, RtNat32 count, void *const *elements,
                                 RtNat32 reserved) {
    if (!validCollection(collection)) return RI_ERR_BAD_ARG;
    // Index 0 is exempt because it is never sorted. For any other number both comparisons are
    // needed, one for searching by key and one for sorting.
    if (index != RI_INDEX_INSERTION && (!keyCompare || !elementCompare)) {
        RiDiagnosticBegin(RI_OK, DIAG_NO_COMPARISON, RI_MODULE_SYSTEM);
        RiDiagnosticNat32(index);
        RiDiagnosticEnd();
        return RI_ERR_BAD_ARG;
    }
    if (reserved != 0) return RI_ERR_BAD_ARG;
    // Numbers from 4 up to the first extra one have no slot in the fixed array and are refused.
    if (index >= 4 && index < RI_INDEX_FIRST_EXTRA) {
        RiDiagnosticBegin(RI_ERR_BAD_ARG, DIAG_INDEX_NUMBER, RI_MODULE_SYSTEM);
        RiDiagnosticNat32(index);
        RiDiagnosticEnd();
        return RI_ERR_BAD_ARG;
    }
    // Indexes 0 and 1 exist from the start, so in practice only 2, 3 and the extra numbers get
    // past this test.
    if (findIndex(collection, index)) {
        RiDiagnosticBegin(RI_ERR_BAD_ARG, DIAG_INDEX_EXISTS, RI_MODULE_SYSTEM);
        RiDiagnosticNat32(index);
        RiDiagnosticEnd();
        return RI_ERR_BAD_ARG;
    }
    if (count > 0 && (!elements || !elementsValid(count, elements))) return RI_ERR_BAD_ARG;
    // The index is filled from the elements passed here alone. Records already in the collection
    // are not added, so a caller who wants them must pass them.
    RtCollectionIndex *made = indexMake(index, index == RI_INDEX_INSERTION ? nullptr : keyCompare,
                                        index == RI_INDEX_INSERTION ? nullptr : elementCompare);
    void **work = nullptr;
    bool ok = made != nullptr;
    if (ok && count > 0) {
        ok = indexReserve(made, count);
        if (ok && count > 1) {
            work = count <= 0x7FFFFFFFu ? static_cast<void **>(RiAllocate(sizeof(void *) * 2 * (size_t)count))
                                        : nullptr;
            ok = work != nullptr;
        }
    }
    if (!ok) {
        indexFree(made);
        RiDiagnosticBegin(RI_ERR_NO_MEMORY, DIAG_INDEX_NOT_MADE, RI_MODULE_SYSTEM);
        RiDiagnosticNat32(index);
        RiDiagnosticEnd();
        return RI_ERR_NO_MEMORY;
    }
    if (count > 0) indexAppend(made, count, elements, work);
    RiDeallocate(work);
    if (index < 4) {
        collection->fixed[index] = made;
        return RI_OK;
    }
    // The array grows only once the new index is complete. On failure the old array stays in place
    // and only the new index is freed.
    auto **grown = static_cast<RtCollectionIndex **>(
        RiReallocate(collection->extra, sizeof(RtCollectionIndex *) * ((size_t)collection->extraCount + 1)));
    if (!grown) {
        indexFree(made);
        return RI_ERR_NO_MEMORY;
    }
    collection->extra = grown;
    collection->extra[collection->extraCount++] = made;
    return RI_OK;
}

RtStatus RiCollectionAddToIndex(RtCollection *, RtNat32, void *) { return RI_OK; }

RtStatus RiCollectionGetCount(RtCollection *collection, RtNat32 index, RtNat32 *count) {
    if (!validCollection(collection) || !count) return RI_ERR_BAD_ARG;
    RtCollectionIndex *in = needIndex(collection, index, "RiCollectionGetCount");
    if (!in) return RI_ERR_BAD_ARG;
    *count = in->count;
    return RI_OK;
}

RtStatus RiCollectionGetElement(RtCollection *collection, RtNat32 index, RtNat32 position, void **element) {
    if (!validCollection(collection) || !element) return RI_ERR_BAD_ARG;
    *element = nullptr;
    RtCollectionIndex *in = needIndex(collection, index, "RiCollectionGetElement");
    if (!in) return RI_ERR_BAD_ARG;
    // Valid positions run from 0 to count - 1, so an empty index refuses them all.
    if (position >= in->count) {
        positionDiagnostic(position, index, in->count);
        return RI_ERR_BAD_ARG;
    }
    *element = in->elements[position];
    return RI_OK;
}

RtStatus RiCollectionGetPosition(RtCollection *collection, RtNat32 index, const void *element, RtNat32 *position) {
    if (!validCollection(collection) || !position) return RI_ERR_BAD_ARG;
    RtCollectionIndex *in = needIndex(collection, index, "RiCollectionGetPosition");
    if (!in) return RI_ERR_BAD_ARG;
    // The scan runs from the front, so an element added twice reports its first position. An
    // absent element gives an error without a diagnostic.
    RtNat32 p = indexFind(in, element, 0);
    if (p >= in->count) return RI_ERR_BAD_ARG;
    *position = p;
    return RI_OK;
}

RtStatus RiCollectionSearchBy(RtCollection *collection, RtNat32 index, const RtData *key, RtInt32 mode,
                              RtNat32 *position, void **element) {
    // Cleared before the other checks so that a failed search leaves null behind, even when
    // another argument is bad.
    if (element) *element = nullptr;
    if (!validCollection(collection) || !key || !position || !element) return RI_ERR_BAD_ARG;
    RtCollectionIndex *in = needIndex(collection, index, "RiCollectionSearchBy");
    if (!in) return RI_ERR_BAD_ARG;
    // Here the key is the position itself, and mode has no effect.
    if (index == RI_INDEX_INSERTION) {
        if (key->type != RI_TYPE_NAT32) return RI_ERR_BAD_ARG;
        if (key->u.n32 >= in->count) {
            positionDiagnostic(key->u.n32, index, in->count);
            return RI_ERR_BAD_ARG;
        }
        *position = key->u.n32;
        *element = in->elements[key->u.n32];
        return RI_OK;
    }
    // Without this, a key of another type would count as an absent name and could match a record
    // without one. The comparison is tested rather than the index number, because an index 2 made
    // by RiCollectionCreateIndex uses its creator's comparison.
    if (in->keyCompare == keyName && key->type != RI_TYPE_STRING) return RI_ERR_BAD_ARG;
    // For numbers 10, 20, 30 and the key 25 this gives 2. Mode -1 then returns position 1 (20),
    // mode 1 returns position 2 (30), and any other mode fails. Key 5 with mode -1 and key 35 with
    // mode 1 fail as well, having no neighbour on that side.
    RtNat32 p = lowerBound(in, key);
    if (p < in->count && in->keyCompare(key, in->elements[p]) == 0) {
        // lowerBound lands on the first of the equal elements.
    } else if (mode == -1) {
        if (p == 0) return RI_ERR_BAD_ARG;
        p--;
    } else if (mode == 1) {
        if (p >= in->count) return RI_ERR_BAD_ARG;
    } else {
        return RI_ERR_BAD_ARG;
    }
    *position = p;
    *element = in->elements[p];
    return RI_OK;
}

RtStatus RiCollectionRemoveFromIndex(RtCollection *collection, RtNat32 index, const void *element,
                                     const RtData *key) {
    if (!validCollection(collection)) return RI_ERR_BAD_ARG;
    RtCollectionIndex *in = needIndex(collection, index, "RiCollectionRemoveFromIndex");
    if (!in) return RI_ERR_BAD_ARG;
    RtNat32 start = 0;
    if (key && index == RI_INDEX_INSERTION) {
        // For index 0 the key is only checked against the count; the search still begins at
        // position 0.
        if (key->u.n32 >= in->count) {
            positionDiagnostic(key->u.n32, index, in->count);
            return RI_ERR_BAD_ARG;
        }
    } else if (key) {
        // The key merely moves the starting point, and the element is then matched by address. A
        // key above the element's own makes the removal fail, as there is no second scan from the
        // front.
        start = lowerBound(in, key);
    }
    RtNat32 p = indexFind(in, element, start);
    if (p >= in->count) {
        RiDiagnosticBegin(RI_ERR_BAD_ARG, DIAG_REMOVE_FAILED, RI_MODULE_SYSTEM);
        RiDiagnosticNat32(RI_ERR_BAD_ARG);
        RiDiagnosticEnd();
        return RI_ERR_BAD_ARG;
    }
    // Only this index loses the element. The others keep theirs until RiCollectionRemoveElement or
    // further calls take it out.
    indexErase(in, p);
    return RI_OK;
}

RtStatus RiCollectionRemoveElement(RtCollection *collection, const void *element) {
    if (!validCollection(collection)) return RI_ERR_BAD_ARG;
    // Index 0 goes first because its failure is reported and ends the call before another index
    // has changed.
    RtStatus s = RiCollectionRemoveFromIndex(collection, RI_INDEX_INSERTION, element, nullptr);
    if (s != RI_OK) return s;
    for (RtNat32 i = 1; i < totalIndexes(collection); i++) {
        RtCollectionIndex *in = indexAt(collection, i);
        // Absence is no error here, since an element need not stand in the name, version or extra
        // indexes. An element added twice loses one entry per index.
        if (in) indexRemoveQuiet(in, element);
    }
    return RI_OK;
}

RtStatus RiCollectionDump(FILE *file, RtCollection *collection, RtCollectionElementPrint printer) {
    if (!file || !validCollection(collection)) return RI_ERR_BAD_ARG;
    return dumpCollection(file, collection, printer);
}

} // extern "C"
