// datadesc.cpp - data descriptions of the screen-buffer module: what one
// pixel of a named plane holds, as a list of {data name, type, count, spare}
// entries, kept module-wide in a tree under ids from 1; the predefined
// descriptions 0 to 17, data names handed out from 20, unions, subset tests
// and enquiries.
#include <cstring>

#include "quarn/risystem.h"
#include "riscrbuf/sbplane.h"

namespace {

// Builds, looks up, merges and compares pixel descriptions, each a heap record of a short header
// followed by entries. Create puts a record in the module's tree under a fresh id, and the other
// calls reach it again through riScrDataDescFind, apart from Destroy, which removes by id
// directly. Union swaps a larger record in under the same id, so ids outlive record pointers.
// Enquire copies entries into arrays owned by the module, which the next enquiry reuses. The
// closing table pairs function names with stubs, which module.cpp fetches through sbPartsBinding.
constexpr size_t HEADER_BYTES = 3 * sizeof(RtNat32);
constexpr size_t ENTRY_BYTES = sizeof(RtScreenBufferDataDescEntry);
// Entry counts beyond this would not fit the record's 32-bit size.
constexpr RtNat32 MAX_ENTRIES = (0xFFFFFFFFu - HEADER_BYTES) / ENTRY_BYTES;

// One row is the template for a single-entry description. The row's position is the index callers
// pass, which is not always the data name stored in it.
struct Predefined {
    RtNat32 name;
    RtType type;
    RtNat32 count;
};

// Indices 7 and 8 carry the data names 8 and 7; 11 to 13 all carry name 11.
constexpr Predefined PREDEFINED[RI_SCREEN_BUFFER_PREDEFINED_DESCS] = {
    {0, RI_TYPE_FLOAT, 2},    {1, RI_TYPE_FLOAT, 8},    {2, RI_TYPE_FLOAT, 2},     {3, RI_TYPE_FLOAT, 8},
    {4, RI_TYPE_VECTOR, 2},   {5, RI_TYPE_VECTOR, 1},   {6, RI_TYPE_VECTOR, 1},    {8, RI_TYPE_COLOUR, 1},
    {7, RI_TYPE_COLOUR, 1},   {9, RI_TYPE_FLOAT, 1},    {10, RI_TYPE_FLOAT, 1},    {11, RI_TYPE_FLOAT, 1},
    {11, RI_TYPE_FLOAT, 1},   {11, RI_TYPE_FLOAT, 1},   {14, RI_TYPE_FLOAT, 1},    {15, RI_TYPE_BOOLEAN, 1},
    {16, RI_TYPE_BOOLEAN, 1}, {17, RI_TYPE_COLOUR, 1},
};

// Handed to the tree as its disposer. Records come from RiAllocate, so they must go back through
// RiDeallocate.
void destroyDesc(void *datum) { RiDeallocate(datum); }

// Linear search by data name alone; type and count play no part, which decides what Union and
// IsSubSet regard as the same entry.
bool hasName(const RtScreenBufferDataDesc *d, RtNat32 name) {
    for (RtNat32 i = 0; i < d->count; ++i)
        if (d->entries[i].name == name) return true;
    return false;
}

// The size stored in a record: with 4-byte fields and 16-byte entries, two entries give 12 + 2 *
// 16 = 44. An empty record says 12, although its allocation has room for one entry.
size_t recordBytes(RtNat32 count) { return HEADER_BYTES + (size_t)count * ENTRY_BYTES; }

// Records are allocated with room for at least one entry, so that the
// entries array of the record type is always backed by memory.
size_t allocationBytes(RtNat32 count) { return offsetof(RtScreenBufferDataDesc, entries) + (count ? count : 1) * ENTRY_BYTES; }

} // namespace

// The pointer handed back is the tree's own record, not a copy. Do not keep it across a Union on
// the same id, which frees that record. On failure *desc is null and the status is nonzero, which
// callers test for.
RtStatus riScrDataDescFind(RtNat32 id, RtScreenBufferDataDesc **desc) {
    *desc = nullptr;
    RtScreenBufferPlaneModule *m = riScrPlaneModule();
    if (!m || !m->descTable || id == 0) return RI_NO_HANDLER;
    void *datum = nullptr;
    if (RiBinaryTreeGetData(m->descTable, id, &datum) != 0 || !datum) return RI_NO_HANDLER;
    *desc = static_cast<RtScreenBufferDataDesc *>(datum);
    return 0;
}

// Adds type size times count over the entries, so a 4-byte type with count 8 adds 32. The sum is
// kept in 64 bits and a total too large for 32 bits comes back as 0xFFFFFFFF instead of wrapping
// to a small number.
RtNat32 riScrDataDescBytesPerPixel(const RtScreenBufferDataDesc *desc) {
    uint64_t bytes = 0;
    for (RtNat32 i = 0; i < desc->count; ++i)
        bytes += (uint64_t)RiTypeGetTypeSize(desc->entries[i].type) * desc->entries[i].count;
    return bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : (RtNat32)bytes;
}

// Leaves the pointers null and the capacity 0, so a later Create builds a new tree and a later
// Enquire allocates again. lastDescId is not reset here.
void riScrDataDescsRelease(RtScreenBufferPlaneModule *m) {
    if (m->descTable) RiBinaryTreeDestroy(m->descTable);
    m->descTable = nullptr;
    RiDeallocate(m->enquiryNames);
    RiDeallocate(m->enquiryTypes);
    RiDeallocate(m->enquiryCounts);
    RiDeallocate(m->enquirySpares);
    m->enquiryNames = m->enquiryCounts = m->enquirySpares = nullptr;
    m->enquiryTypes = nullptr;
    m->enquiryCapacity = 0;
}

extern "C" {

RtNat32 RiScreenBufferDataDescCreate(RtNat32 count, const RtNat32 names[], const RtType types[],
                                     const RtNat32 counts[], const RtNat32 spares[], void *) {
    RtScreenBufferPlaneModule *m = riScrPlaneModule();
    if (!m) return 0;
    // The tree is made on the first Create, which is why the lookups treat a missing tree as an
    // unknown id.
    if (!m->descTable) {
        m->descTable = RiBinaryTreeCreate(destroyDesc);
        if (!m->descTable) return 0;
    }
    // The id is taken before the arguments are checked, so a failed call still uses one up: after
    // id 4, a refused call burns 5 and the next success returns 6.
    const RtNat32 id = ++m->lastDescId;
    if (id == 0) return 0; // the counter wrapped: 0 is no id
    // Null arrays are accepted only with a count of 0, which makes a valid empty description.
    if (count > MAX_ENTRIES || (count && (!names || !types || !counts || !spares))) return 0;
    auto *d = static_cast<RtScreenBufferDataDesc *>(RiAllocate(allocationBytes(count)));
    if (!d) return 0;
    std::memset(d, 0, allocationBytes(count));
    d->id = id;
    d->size = (RtNat32)recordBytes(count);
    d->count = count;
    for (RtNat32 i = 0; i < count; ++i) d->entries[i] = {names[i], types[i], counts[i], spares[i]};
    // Until the insert succeeds the record belongs to this function, so a failed insert has to
    // free it here.
    if (RiBinaryTreeInsert(m->descTable, id, d) != 0) {
        RiDeallocate(d);
        return 0;
    }
    return id;
}

// Makes a new description on each call, so asking twice for the same index gives two ids. Index 7
// yields one colour entry with data name 8. An index past the table returns 0, the same answer as
// a failed Create.
RtNat32 RiScreenBufferDataDescCreateFromName(RtNat32 index) {
    if (index >= RI_SCREEN_BUFFER_PREDEFINED_DESCS) return 0;
    const Predefined &p = PREDEFINED[index];
    const RtNat32 spare = 0;
    return RiScreenBufferDataDescCreate(1, &p.name, &p.type, &p.count, &spare, nullptr);
}

RtStatus RiScreenBufferDataDescDestroy(RtNat32 id) {
    RtScreenBufferPlaneModule *m = riScrPlaneModule();
    if (!m || !m->descTable || id == 0) return RI_NO_HANDLER;
    return RiBinaryTreeRemove(m->descTable, id);
}

// Adds to a the entries of b whose names a lacks; b is unchanged, and where both have a name, a's
// type and count stay. With names {1, 2} in a and {2, 3} in b, one entry is added and a becomes
// {1, 2, 3}.
RtStatus RiScreenBufferDataDescUnion(RtNat32 a, RtNat32 b) {
    RtScreenBufferDataDesc *da, *db;
    if (RtStatus st = riScrDataDescFind(a, &da)) return st;
    if (RtStatus st = riScrDataDescFind(b, &db)) return st;
    RtNat32 added = 0;
    for (RtNat32 i = 0; i < db->count; ++i)
        if (!hasName(da, db->entries[i].name)) ++added;
    // Nothing to add, as when a and b are the same id, so the record keeps its address.
    if (added == 0) return 0;
    // The sum is widened to 64 bits first, since two 32-bit counts could wrap and slip under the
    // limit.
    if ((uint64_t)da->count + added > MAX_ENTRIES) return RI_ERR_NO_MEMORY;
    const RtNat32 newCount = da->count + added;
    // The grown record is a new block registered under a's id in place of
    // the old one; on any failure a keeps its old record.
    auto *grown = static_cast<RtScreenBufferDataDesc *>(RiAllocate(allocationBytes(newCount)));
    if (!grown) return RI_ERR_NO_MEMORY;
    // Copies the header too, so the grown record keeps a's id; count and size are still the old
    // ones and are set below.
    std::memcpy(grown, da, allocationBytes(da->count));
    RtNat32 k = da->count;
    // Must use the same test against the old record as the counting loop above, or k would not end
    // at newCount and could run past the block.
    for (RtNat32 i = 0; i < db->count; ++i)
        if (!hasName(da, db->entries[i].name)) grown->entries[k++] = db->entries[i];
    grown->count = newCount;
    grown->size = (RtNat32)recordBytes(newCount);
    if (RiBinaryTreeInsert(riScrPlaneModule()->descTable, a, grown) != 0) {
        RiDeallocate(grown);
        return RI_ERR_NO_MEMORY;
    }
    RiDeallocate(da); // replaced in the tree, which does not dispose of it
    return 0;
}

// Returns 1 when each name in a also occurs in b, else 0; an empty a gives 1. Lookup failures
// share the return value, so callers should compare with 1 rather than test for nonzero.
RtStatus RiScreenBufferDataDescIsSubSet(RtNat32 a, RtNat32 b) {
    RtScreenBufferDataDesc *da, *db;
    if (RtStatus st = riScrDataDescFind(a, &da)) return st;
    if (RtStatus st = riScrDataDescFind(b, &db)) return st;
    for (RtNat32 i = 0; i < da->count; ++i)
        if (!hasName(db, da->entries[i].name)) return 0;
    return 1;
}

// The arrays handed out belong to the module: the next Enquire overwrites or frees them, so
// callers must copy what they want to keep and must not free them. Any output pointer may be null.
RtStatus RiScreenBufferDataDescEnquire(RtNat32 id, RtNat32 *count, RtNat32 **names, RtType **types,
                                       RtNat32 **counts, RtNat32 **spares) {
    RtScreenBufferDataDesc *d;
    if (RtStatus st = riScrDataDescFind(id, &d)) return st;
    RtScreenBufferPlaneModule *m = riScrPlaneModule();
    const RtNat32 n = d->count;
    // The arrays only grow. After a description with 3 entries, one with 1 entry reuses them and
    // fills just the first slot.
    if (n > m->enquiryCapacity) {
        const size_t bytes = (size_t)n * sizeof(RtNat32);
        auto *nn = static_cast<RtNat32 *>(RiAllocate(bytes));
        auto *nt = static_cast<RtType *>(RiAllocate((size_t)n * sizeof(RtType)));
        auto *nc = static_cast<RtNat32 *>(RiAllocate(bytes));
        auto *ns = static_cast<RtNat32 *>(RiAllocate(bytes));
        // All four new arrays must exist before an old one is freed, so running out of memory
        // leaves the previous set and its capacity intact.
        if (!nn || !nt || !nc || !ns) {
            RiDeallocate(nn);
            RiDeallocate(nt);
            RiDeallocate(nc);
            RiDeallocate(ns);
            return RI_ERR_NO_MEMORY;
        }
        RiDeallocate(m->enquiryNames);
        RiDeallocate(m->enquiryTypes);
        RiDeallocate(m->enquiryCounts);
        RiDeallocate(m->enquirySpares);
        m->enquiryNames = nn;
        m->enquiryTypes = nt;
        m->enquiryCounts = nc;
        m->enquirySpares = ns;
        m->enquiryCapacity = n;
    }
    for (RtNat32 i = 0; i < n; ++i) {
        m->enquiryNames[i] = d->entries[i].name;
        m->enquiryTypes[i] = d->entries[i].type;
        m->enquiryCounts[i] = d->entries[i].count;
        m->enquirySpares[i] = d->entries[i].spare;
    }
    if (count) *count = n;
    if (names) *names = m->enquiryNames;
    if (types) *types = m->enquiryTypes;
    if (counts) *counts = m->enquiryCounts;
    if (spares) *spares = m->enquirySpares;
    return 0;
}

// Returns the current value and then advances the counter. Create does not check that the names it
// is given came from here.
RtStatus RiScreenBufferGetNextDataName(RtNat32 *name) {
    RtScreenBufferPlaneModule *m = riScrPlaneModule();
    if (!m || !name) return RI_ERR_BAD_ARG;
    *name = m->nextDataName++;
    return 0;
}

} // extern "C"

// ---- By-name bindings of the region, plane and description functions ----
// The module frame registers these names; this part gives their stubs.

#include "risystem/vmstub.h"

namespace {

// Takes both the text and the stub from one token, so a name cannot end up beside another
// function's stub.
#define SB_PART_BIND(f) {#f, vmstub::Marshal<f>::stub}
const vmstub::Binding PART_BINDINGS[] = {
    SB_PART_BIND(RiScreenBufferDataDescCreate),       SB_PART_BIND(RiScreenBufferDataDescCreateFromName),
    SB_PART_BIND(RiScreenBufferDataDescDestroy),      SB_PART_BIND(RiScreenBufferDataDescEnquire),
    SB_PART_BIND(RiScreenBufferDataDescIsSubSet),     SB_PART_BIND(RiScreenBufferDataDescUnion),
    SB_PART_BIND(RiScreenBufferGetNextDataName),      SB_PART_BIND(RiScreenBufferPlaneAllocateData),
    SB_PART_BIND(RiScreenBufferPlaneCreate),          SB_PART_BIND(RiScreenBufferPlaneDeallocateData),
    SB_PART_BIND(RiScreenBufferPlaneDestroy),         SB_PART_BIND(RiScreenBufferPlaneGetNextId),
    SB_PART_BIND(RiScreenBufferPlaneGetSpan),         SB_PART_BIND(RiScreenBufferPlaneSetSpan),
    SB_PART_BIND(RiScreenBufferRegionAccessBegin),    SB_PART_BIND(RiScreenBufferRegionAccessEnd),
    SB_PART_BIND(RiScreenBufferRegionAddSpan),        SB_PART_BIND(RiScreenBufferRegionContainsPixel),
    SB_PART_BIND(RiScreenBufferRegionContainsSpan),   SB_PART_BIND(RiScreenBufferRegionCopy),
    SB_PART_BIND(RiScreenBufferRegionCreate),         SB_PART_BIND(RiScreenBufferRegionDestroy),
    SB_PART_BIND(RiScreenBufferRegionDifference),     SB_PART_BIND(RiScreenBufferRegionEnquire),
    SB_PART_BIND(RiScreenBufferRegionGetSpanByPixel), SB_PART_BIND(RiScreenBufferRegionGetSpanData),
    SB_PART_BIND(RiScreenBufferRegionIntersection),   SB_PART_BIND(RiScreenBufferRegionSpanAccessNext),
    SB_PART_BIND(RiScreenBufferRegionUnion),
};
#undef SB_PART_BIND

} // namespace

extern "C" RtScreenBufferStub sbPartsBinding(const char *name) {
    if (!name) return nullptr;
    for (const vmstub::Binding &b : PART_BINDINGS)
        if (std::strcmp(b.name, name) == 0) return (RtScreenBufferStub)b.stub;
    return nullptr;
}
