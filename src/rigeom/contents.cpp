// contents.cpp - interned property layouts and contents records of the
// geometry module: layout computation from a property mask, interning, the
// matching operations (match, union, subtract, union of contents) and the
// contents queries.
#include <cstring>

#include "quarn/risystem.h"
#include "quarn/risysthread.h"
#include "rigeom/geomint.h"

namespace {

// Turns sets of property ids into shared contents records. A set is held as one bit mask per kind;
// each mask is interned as a layout and the resulting layouts are interned as a contents, so equal
// sets yield the same pointer and layouts can be compared by address. The match, union and
// subtract entry points edit masks and pass them through geomContentsFromMasks, while the queries
// read the finished records. Records hang on lists in the geometry state and stay there until
// geomContentsEnd, so geomContentsStart has to run first.
constexpr RtControlId FL_CONTENTS = 0x20002u;
constexpr RtControlId FL_LAYOUTS = 0x20003u;
constexpr RtControlId FL_POOL_BASE = 0x20004u;

using Masks = RtNat32[GEOM_KINDS][4];

// Kind 0 is refused because callers index per-kind arrays with kind - 1, and the index limit keeps
// mask word lookups in bounds.
bool validId(RtPropertyId id) {
    const RtNat32 kind = RI_PROP_KIND(id);
    return kind >= 1 && kind <= GEOM_KINDS && RI_PROP_INDEX(id) < GEOM_INDICES;
}

// Lays out a layout's slots from its mask: groups of element size 8, 4 and 2
// in that order, ascending index within a group. 0 or 0x20000006.
RtStatus computeLayout(GeomState *s, RtPropertyLayout *l) {
    const RtNat32 blockSize = geomLayoutPack(
        GEOM_INDICES,
        [&](RtNat32 i) { return l->mask[i / 32] >> (i % 32) & 1u ? geomDecl(l->kind, i) : nullptr; },
        [&](RtNat32 i, RtNat32 offset, RtNat32 size) {
            l->slots[i].offset = (RtInt16)offset;
            l->slots[i].size = size;
        },
        &l->count);
    // A layout that stores nothing succeeds with blockSize 0 and no pool, so a null pool is a
    // normal state for later code.
    if (!blockSize) return 0;
    // The largest accepted block is 32767 bytes; one of 32768 is refused because the slot offsets
    // are cast to RtInt16.
    if (blockSize > 0x7FFFu) return RI_ERR_NO_MEMORY; // offsets are 16-bit
    l->blockSize = blockSize;
    l->pool = RiFreeListCreate(FL_POOL_BASE + s->nextPoolId, blockSize);
    if (!l->pool) return RI_ERR_NO_MEMORY;
    // The number advances only once the pool exists, so a failed creation leaves it for the next
    // layout.
    s->nextPoolId++;
    RiFreeListThreadSafetySet(l->pool, 1);
    return 0;
}

} // namespace

// Rebuilds both callback lists from the start, in ascending property index, so it can be run again
// on the same layout. Kinds below RI_KIND_POLYGON get empty lists. The slots must already be
// computed, since a property without an offset is passed over.
void geomLayoutListCalls(GeomState *s, RtPropertyLayout *l) {
    RtNat32 ni = 0, nr = 0;
    if (l->kind >= RI_KIND_POLYGON && l->kind <= GEOM_KINDS) {
        const RtPropertyDeclaration *records = s->decl[l->kind - 1].records;
        for (RtNat32 i = 0; i < GEOM_INDICES; ++i) {
            if (!(l->mask[i / 32] >> (i % 32) & 1u) || l->slots[i].offset < 0 || !records[i].inUse) continue;
            if (records[i].initialise) l->initialiseCalls[ni++] = {records[i].initialise, i};
            if (records[i].release) l->releaseCalls[nr++] = {records[i].release, i};
        }
    }
    l->initialiseCount = (RtNat16)ni;
    l->releaseCount = (RtNat16)nr;
    // Records which state of the declarations the lists were built from, so that a later mismatch
    // with declGeneration can be noticed.
    l->callGeneration = s->declGeneration;
}

namespace {

// Finds the layout with exactly this mask or builds one. The new record joins its kind's list only
// after slots, pool and callback lists are done, so a failed build is simply given back and no
// search can meet it.
RtPropertyLayout *internLayout(GeomState *s, RtNat32 kind, const RtNat32 mask[4]) {
    GeomContentsLists &lists = s->lists;
    for (RtPropertyLayout *l = lists.layoutFirst[kind - 1]; l; l = l->next)
        if (std::memcmp(l->mask, mask, sizeof l->mask) == 0) return l;
    auto *l = (RtPropertyLayout *)RiFreeListAllocate(s->layoutRecords);
    if (!l) return nullptr;
    std::memset(l, 0, sizeof *l);
    l->kind = kind;
    // Zero is a usable offset, so the cleared record needs -1 to mark a property as absent.
    for (auto &slot : l->slots) slot.offset = -1;
    std::memcpy(l->mask, mask, sizeof l->mask);
    if (computeLayout(s, l) != 0) {
        if (l->pool) RiFreeListDestroy(l->pool);
        RiFreeListDeallocate(s->layoutRecords, l);
        return nullptr;
    }
    geomLayoutListCalls(s, l);
    if (lists.layoutLast[kind - 1])
        lists.layoutLast[kind - 1]->next = l;
    else
        lists.layoutFirst[kind - 1] = l;
    lists.layoutLast[kind - 1] = l;
    return l;
}

bool sameLayouts(const RtContents *c, RtPropertyLayout *const layouts[GEOM_KINDS]) {
    for (int k = 0; k < GEOM_KINDS; ++k)
        if (c->layouts[k] != layouts[k]) return false;
    return true;
}

// Comparing layout pointers is enough here because internLayout returns one record per mask. The
// current default is tried before the list; a null return means that the record or its plan could
// not be had.
RtContents *internContents(GeomState *s, RtPropertyLayout *const layouts[GEOM_KINDS]) {
    if (s->defaultContents && sameLayouts(s->defaultContents, layouts)) return s->defaultContents;
    for (RtContents *c = s->lists.first; c; c = c->next)
        if (sameLayouts(c, layouts)) return c;
    auto *c = (RtContents *)RiFreeListAllocate(s->contentsRecords);
    if (!c) return nullptr;
    std::memset(c, 0, sizeof *c);
    // Ids start at 1, which leaves 0 for RiContentsGetId to return on null. A failed plan below
    // still uses up its id, so the numbers may have gaps.
    c->id = s->nextContentsId++;
    for (int k = 0; k < GEOM_KINDS; ++k) c->layouts[k] = layouts[k];
    // A plan is made only when vertices store something, and only after the layouts are filled in,
    // because geomPlanFor works from the record itself.
    if (layouts[RI_KIND_VERTEX - 1]->blockSize) {
        c->plan = geomPlanFor(c);
        if (!c->plan) {
            RiFreeListDeallocate(s->contentsRecords, c);
            return nullptr;
        }
    }
    if (s->lists.last)
        s->lists.last->next = c;
    else
        s->lists.first = c;
    s->lists.last = c;
    return c;
}

void masksOf(const RtContents *c, Masks m) {
    for (int k = 0; k < GEOM_KINDS; ++k)
        for (int w = 0; w < 4; ++w) m[k][w] = c ? c->layouts[k]->mask[w] : 0;
}

// Works on a copy of the base's masks, so the base record is never changed; a null base counts as
// empty. Ids that are already present, or already absent when removing, make no difference.
RtContents *editMasks(const RtContents *base, RtNat32 count, const RtPropertyId *ids, bool add) {
    GeomState *s = geomState();
    if (!s) return nullptr;
    Masks m;
    masksOf(base, m);
    for (RtNat32 i = 0; ids && i < count; ++i) {
        const RtPropertyId id = ids[i];
        // Only declared properties of a valid kind can be held.
        if (!validId(id) || !geomDecl(RI_PROP_KIND(id), RI_PROP_INDEX(id))) continue;
        RtNat32 &word = m[RI_PROP_KIND(id) - 1][RI_PROP_INDEX(id) / 32];
        // Index 37, for example, falls in word 1 at bit 5.
        const RtNat32 bit = 1u << (RI_PROP_INDEX(id) % 32);
        word = add ? (word | bit) : (word & ~bit);
    }
    return geomContentsFromMasks(m);
}

// Context copies share the main lists: the record is handed on as it is.
RtStatus contextCopy(void *record, void **copy) {
    *copy = record;
    return 0;
}
RtStatus contextDestroy(void *) { return 0; }

} // namespace

// If one kind fails, the layouts already interned for earlier kinds stay listed and are reused by
// a later call.
RtContents *geomContentsFromMasks(const RtNat32 masks[GEOM_KINDS][4]) {
    GeomState *s = geomState();
    if (!s) return nullptr;
    RtPropertyLayout *layouts[GEOM_KINDS];
    for (RtNat32 k = 1; k <= GEOM_KINDS; ++k) {
        layouts[k - 1] = internLayout(s, k, masks[k - 1]);
        if (!layouts[k - 1]) return nullptr;
    }
    return internContents(s, layouts);
}

RtStatus geomContentsStart(GeomState *s) {
    s->contentsRecords = RiFreeListCreate(FL_CONTENTS, sizeof(RtContents));
    // A layout record holds its callback lists: a few records a block.
    s->layoutRecords = RiFreeListCreateVariable(FL_LAYOUTS, sizeof(RtPropertyLayout), 8);
    s->nextContentsId = 1;
    s->nextPoolId = 0;
    if (RtStatus st = geomPlansStart(s)) return st;
    if (!s->contentsRecords || !s->layoutRecords) return RI_ERR_NO_MEMORY;
    RtStatus st = RiContextRegister(RI_MODULE_GEOMETRY, &s->lists, contextCopy, contextDestroy, nullptr);
    if (st) return st;
    // The built-in declarations must come before the default is made: the mandatory masks are read
    // from the declaration tables, and the layout needs the declared sizes.
    st = geomBuiltinDeclare(s);
    if (st) return st;
    Masks m;
    for (int k = 0; k < GEOM_KINDS; ++k) std::memcpy(m[k], s->decl[k].mandatoryMask, sizeof m[k]);
    s->defaultContents = geomContentsFromMasks(m);
    return s->defaultContents ? 0 : RI_ERR_NO_MEMORY;
}

void geomContentsEnd(GeomState *s) {
    RiContextUnregister(RI_MODULE_GEOMETRY);
    geomPlansEnd(s);
    for (int k = 0; k < GEOM_KINDS; ++k) {
        for (RtPropertyLayout *l = s->lists.layoutFirst[k], *n; l; l = n) {
            // The link is read before the record is given back, since the record may not be
            // touched afterwards.
            n = l->next;
            if (l->pool) RiFreeListDestroy(l->pool);
            RiFreeListDeallocate(s->layoutRecords, l);
        }
    }
    for (RtContents *c = s->lists.first, *n; c; c = n) {
        n = c->next;
        RiFreeListDeallocate(s->contentsRecords, c);
    }
    s->lists = GeomContentsLists{};
    s->defaultContents = nullptr;
    std::memset(s->typeDefaults, 0, sizeof s->typeDefaults);
    RiDeallocate(s->matchBuffer);
    s->matchBuffer = nullptr;
    s->matchCapacity = 0;
    // The record lists go last because the loops above return their records to them; the null
    // checks allow for a start that failed early.
    if (s->contentsRecords) RiFreeListDestroy(s->contentsRecords);
    if (s->layoutRecords) RiFreeListDestroy(s->layoutRecords);
    s->contentsRecords = s->layoutRecords = nullptr;
}

extern "C" {

RtContents *RiContentsGetDefault(void) {
    GeomState *s = geomState();
    return s ? s->defaultContents : nullptr;
}

RtStatus RiContentsSetDefault(RtContents *contents) {
    if (GeomState *s = geomState()) s->defaultContents = contents;
    return 0;
}

// The ids are added to the default contents, so the result also holds everything the default has.
RtContents *RiContentsMatch(RtNat32 count, const RtPropertyId *ids) {
    return editMasks(RiContentsGetDefault(), count, ids, true);
}

RtContents *RiContentsUnion(RtContents *contents, RtNat32 count, const RtPropertyId *ids) {
    return editMasks(contents ? contents : RiContentsGetDefault(), count, ids, true);
}

RtContents *RiContentsSubtract(RtContents *contents, RtNat32 count, const RtPropertyId *ids) {
    return editMasks(contents ? contents : RiContentsGetDefault(), count, ids, false);
}

// Bit k of kinds selects kind k + 1. Kinds left out keep the masks of a, or of the default when a
// is null.
RtContents *RiContentsUnionContents(RtContents *a, RtContents *b, RtNat32 kinds) {
    // With all kinds chosen, a null side yields the other record unchanged and the default is not
    // mixed in; with fewer kinds, a null side stands for the default.
    if ((kinds & RI_KINDS_ALL) == RI_KINDS_ALL) {
        if (!a) return b;
        if (!b || b == a) return a;
    }
    if (!geomState()) return nullptr;
    Masks ma, mb;
    masksOf(a ? a : RiContentsGetDefault(), ma);
    masksOf(b ? b : RiContentsGetDefault(), mb);
    for (int k = 0; k < GEOM_KINDS; ++k)
        if (kinds >> k & 1u)
            for (int w = 0; w < 4; ++w) ma[k][w] |= mb[k][w];
    return geomContentsFromMasks(ma);
}

// A null a is a subset of anything, even of a null b; the default is not substituted here. For one
// word, a = 0110 and b = 0100 leave 0010 after masking, so the answer is 0.
RtInt32 RiContentsIsSubset(RtContents *a, RtContents *b, RtNat32 kinds) {
    if (!a) return 1;
    if (!b) return 0;
    for (int k = 0; k < GEOM_KINDS; ++k)
        if (kinds >> k & 1u)
            for (int w = 0; w < 4; ++w)
                if (a->layouts[k]->mask[w] & ~b->layouts[k]->mask[w]) return 0;
    return 1;
}

RtInt32 RiContentsFindOffset(RtContents *contents, RtPropertyId id) {
    if (!contents || !validId(id)) return -1;
    return geomOffset(contents, RI_PROP_KIND(id), RI_PROP_INDEX(id));
}

// Adds up one block per selected kind, not the storage of a whole primitive.
RtNat32 RiContentsGetEntitySize(RtContents *contents, RtNat32 kinds) {
    if (!contents) return 0;
    RtNat32 total = 0;
    for (int k = 0; k < GEOM_KINDS; ++k)
        if (kinds >> k & 1u) total += contents->layouts[k]->blockSize;
    return total;
}

RtNat32 RiContentsGetId(RtContents *contents) { return contents ? contents->id : 0; }

// Contents without a plan, and null contents, fall back to the general routine.
RtFunc RiContentsGetVertexInterpolateFunc(RtContents *contents) {
    if (contents && contents->plan) return (RtFunc)contents->plan->routine;
    return geomState() ? (RtFunc)geomGeneralInterpolation() : nullptr;
}

// The ids are written to one buffer kept in the geometry state, so the caller must not free it and
// must use or copy the ids before the next call, which overwrites or moves them. They come out
// ordered by kind, then index.
RtStatus RiPropertiesMatch(RtContents *contents, RtNat32 *count, const RtPropertyId **ids) {
    GeomState *s = geomState();
    if (!count || !ids) return RI_ERR_BAD_ARG;
    *count = 0;
    *ids = nullptr;
    if (!s) return 2;
    if (!contents) contents = s->defaultContents;
    if (!contents) return 0;
    RtNat32 n = 0;
    for (int k = 0; k < GEOM_KINDS; ++k)
        for (RtNat32 i = 0; i < GEOM_INDICES; ++i)
            if (contents->layouts[k]->mask[i / 32] >> (i % 32) & 1u) {
                // Capacity goes 64, 128, 256 and so on. If growing fails, the old buffer stays in
                // place and the caller sees a count of 0 and null ids.
                if (n == s->matchCapacity) {
                    RtNat32 cap = s->matchCapacity ? s->matchCapacity * 2 : 64;
                    auto *grown = (RtPropertyId *)RiReallocate(s->matchBuffer, cap * sizeof(RtPropertyId));
                    if (!grown) return RI_ERR_NO_MEMORY;
                    s->matchBuffer = grown;
                    s->matchCapacity = cap;
                }
                // Kind 2 with index 5 gives 0x205.
                s->matchBuffer[n++] = (RtNat32)(k + 1) << 8 | i;
            }
    *count = n;
    *ids = s->matchBuffer;
    return 0;
}

// Null contents count as success and leave *out untouched.
RtStatus RiContentsThreadMerge(RtContents **out, RtContents *contents) {
    if (!contents) return 0;
    GeomState *s = geomState();
    if (!s) return 0x40000000u; // no main list
    // Context copies share the main lists, so every contents is already there.
    if (out) *out = contents;
    return 0;
}

} // extern "C"
