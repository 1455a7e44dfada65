// surfprops.cpp - surface contents: declaration tables of face-edge and
// face-loop properties, interned per-kind layouts (entity contents), the
// surface contents that combine one layout per kind, and the operations on
// the property block of one face edge or face loop, with the re-layout of a
// surface whose property set changes.
#include <cstring>

#include "quarn/risurfprop.h"
#include "quarn/risystem.h"
#include "rigeom/geomint.h"

namespace {

// The four 32-bit words of a property mask cover exactly these 128 indices, so raising
// SURF_INDICES also means widening the mask arrays here and the code that handles them word by
// word.
constexpr RtNat32 SURF_KINDS = 2, SURF_INDICES = 128;
constexpr RtNat32 AUTO_START = 276; // index 20
constexpr RtControlId FL_SURF_CONTENTS = 0x20008u, FL_SURF_LAYOUTS = 0x20009u, FL_SURF_POOL_BASE = 0x2000Au;

} // namespace

// One declaration slot. A slot counts as declared only while inUse is set; decl() hides the
// others, so code that goes through it never sees a half-empty record.
struct GeomSurfDecl {
    RtNat32 id;
    RtNat32 inUse;
    RtNat32 mandatory;
    char *name; // owned
    RtType type;
    RtNat32 count;
    RtNat16 size;
    RtNat16 elemSize; // alignment group: 8, 4 or 2
    RtNat32 own[4];
    // Kept as untyped RtFunc and cast to the matching callback type at the call. The defaults from
    // declare() stand in for initialise, release and defaultValue; change may be null and is
    // tested in notify().
    RtFunc initialise, copy, release, defaultValue, further, change;
};

struct GeomSurfDeclTable {
    RtNat32 nextAuto;
    RtNat32 mandatoryMask[4];
    GeomSurfDecl records[SURF_INDICES];
};

// One interned layout of a kind.
struct RtSurfEntityContents {
    RtSurfEntityContents *next;
    RtNat32 kind;
    RtNat32 count;
    struct {
        // Byte offset inside the block, or -1 when the layout does not hold the property of that
        // index. Zero is a valid offset.
        RtInt16 offset;
        RtNat16 size;
    } slots[SURF_INDICES];
    RtNat32 mask[4];
    RtNat32 blockSize;
    RtFreeList *pool; // null when blockSize is 0
};

// Also interned, so the same set of layouts gives the same pointer. Records live until
// geomSurfEnd(); primitives and callers hold plain pointers to them and must not free them.
struct RtSurfContents {
    RtSurfContents *next;
    RtSurfEntityContents **layouts; // owned, kind order
    RtNat32 count;                  // 0 to 2
    RtNat32 kindMask;               // bit k - 1 for kind k
};

struct GeomSurfState {
    GeomSurfDeclTable decl[SURF_KINDS];
    RtNat32 mandatoryMark;
    RtSurfEntityContents *layouts[SURF_KINDS]; // newest first
    RtSurfContents *contents;                  // newest first
    RtNat32 poolCounter;
    // Result array of RiSurfPropertiesMatch(). It is reused by the next call, which overwrites
    // what an earlier caller was given.
    RtPropertyId *buffer;
    RtNat32 capacity;
    RtFreeList *contentsRecords, *layoutRecords;
    double defaultArea[8]; // what the shared default getter points at
};

namespace {

using Masks = RtNat32[SURF_KINDS][4];

// Null before geomSurfStart() and after geomSurfEnd(); the public functions turn that into
// RI_NOT_STARTED or an empty result.
GeomSurfState *surf() {
    GeomState *s = geomState();
    return s ? s->surf : nullptr;
}

// Kinds count from 1 while the per-kind arrays count from 0, hence the kind - 1 in each array
// access. Check a kind here before using it as an index.
bool validKind(RtNat32 kind) { return kind >= 1 && kind <= SURF_KINDS; }
RtNat32 kindOf(RtPropertyId id) { return RI_PROP_KIND(id); }
RtNat32 indexOf(RtPropertyId id) { return RI_PROP_INDEX(id); }
// Index 37, for example, is bit 5 of word 1. There is no range check, so the index must be below
// SURF_INDICES.
bool hasBit(const RtNat32 mask[4], RtNat32 i) { return (mask[i / 32] >> (i % 32) & 1u) != 0; }

// Null covers a module that is not running, a foreign kind, an index out of range and an
// undeclared slot alike. The pointer leads into the state's table, so changes made through it take
// effect for later calls.
GeomSurfDecl *decl(RtNat32 kind, RtNat32 index) {
    GeomSurfState *s = surf();
    if (!s || !validKind(kind) || index >= SURF_INDICES) return nullptr;
    GeomSurfDecl *d = &s->decl[kind - 1].records[index];
    return d->inUse ? d : nullptr;
}
GeomSurfDecl *declOf(RtPropertyId id) { return decl(kindOf(id), indexOf(id)); }

// ---- Default callbacks ----
RtStatus noInitialise(void *, void *, RtNat32) { return 0; }
RtStatus noRelease(RtPrim *, void *) { return 0; }
// Answers with a pointer to the common area, which geomSurfStart() zeroes. The area is shared
// between properties, so a write through the pointer would show up in later default reads of
// others.
RtStatus sharedDefault(RtPrim *, void *, RtData *out, RtNat32) {
    GeomSurfState *s = surf();
    if (!out) return RI_ERR_BAD_ARG;
    *out = RtData{};
    out->type = 13; // RtNat32 *
    out->u.ptr = s ? (void *)s->defaultArea : nullptr;
    return 0;
}

// Element size of a type a surface property can take (0: refused): the
// declarable types of the other entities but RtData.
RtNat32 elementSize(RtType t) { return t == 28 ? 0 : geomPropertyElementSize(t); }

// geomPropertyDeclare() picks and fills the slot; only the callbacks are added here. An id of 0
// reports failure.
RtPropertyId declare(RtNat32 kind, const char *name, RtType type, RtNat32 count) {
    GeomSurfState *s = surf();
    if (!s) return 0;
    GeomSurfDecl *r = geomPropertyDeclare(s->decl[kind - 1], SURF_INDICES, &s->mandatoryMark, kind, name, type, count,
                                          elementSize(type));
    if (!r) return 0;
    r->initialise = (RtFunc)noInitialise;
    r->release = (RtFunc)noRelease;
    r->defaultValue = (RtFunc)sharedDefault;
    return r->id;
}

// ---- Layouts and surface contents ----

// Offsets by element size, largest group first, index order within a group.
RtStatus computeLayout(GeomSurfState *s, RtSurfEntityContents *l) {
    const RtNat32 blockSize = geomLayoutPack(
        SURF_INDICES, [&](RtNat32 i) { return hasBit(l->mask, i) ? decl(l->kind, i) : nullptr; },
        [&](RtNat32 i, RtNat32 offset, RtNat32 size) {
            l->slots[i].offset = (RtInt16)offset;
            l->slots[i].size = size;
        },
        &l->count);
    // A layout without any bytes to store is valid: it keeps a null pool and its entities have no
    // block.
    if (!blockSize) return 0;
    // A larger offset would turn negative in the 16-bit slot and be read as "not held". The limit
    // is 32767 bytes for a whole block.
    if (blockSize > 0x7FFFu) return RI_ERR_NO_MEMORY; // offsets are 16-bit
    l->blockSize = blockSize;
    l->pool = RiFreeListCreate(FL_SURF_POOL_BASE + s->poolCounter, blockSize);
    if (!l->pool) return RI_ERR_NO_MEMORY;
    // Counted only after success, so each living pool has its own id above FL_SURF_POOL_BASE and a
    // failed attempt does not use one up.
    s->poolCounter++;
    return 0;
}

// Widens the mask by the kind's mandatory properties, looks for a layout with that exact mask and
// builds one only if there is none. Null means that memory ran out or the block would be too
// large.
RtSurfEntityContents *internLayout(GeomSurfState *s, RtNat32 kind, const RtNat32 mask[4]) {
    RtNat32 m[4];
    for (int w = 0; w < 4; ++w) m[w] = mask[w] | s->decl[kind - 1].mandatoryMask[w];
    for (RtSurfEntityContents *l = s->layouts[kind - 1]; l; l = l->next)
        if (std::memcmp(l->mask, m, sizeof m) == 0) return l;
    auto *l = (RtSurfEntityContents *)RiFreeListAllocate(s->layoutRecords);
    if (!l) return nullptr;
    std::memset((void *)l, 0, sizeof *l);
    l->kind = kind;
    // The memset above left each offset at 0, which would claim that the property sits at the
    // start of the block.
    for (auto &slot : l->slots) slot.offset = -1;
    std::memcpy(l->mask, m, sizeof m);
    if (computeLayout(s, l) != 0) {
        if (l->pool) RiFreeListDestroy(l->pool);
        RiFreeListDeallocate(s->layoutRecords, l);
        return nullptr;
    }
    // Linked only once complete, so a failed build never becomes visible to a later search.
    l->next = s->layouts[kind - 1];
    s->layouts[kind - 1] = l;
    return l;
}

// Null contents and a kind that is not held both give null, so callers can chain this without a
// test of their own.
RtSurfEntityContents *layoutOf(const RtSurfContents *c, RtNat32 kind) {
    if (!c) return nullptr;
    for (RtNat32 i = 0; i < c->count; ++i)
        if (c->layouts[i]->kind == kind) return c->layouts[i];
    return nullptr;
}

bool empty(const RtNat32 m[4]) { return !(m[0] | m[1] | m[2] | m[3]); }

// Builds or finds the contents for one mask per kind. A kind with an empty mask is left out
// altogether, so its mandatory properties are not added either; they join only once some property
// of that kind is present.
RtSurfContents *fromMasks(GeomSurfState *s, const Masks masks) {
    RtSurfEntityContents *found[SURF_KINDS];
    RtNat32 n = 0, kindMask = 0;
    for (RtNat32 k = 1; k <= SURF_KINDS; ++k) {
        if (empty(masks[k - 1])) continue;
        RtSurfEntityContents *l = internLayout(s, k, masks[k - 1]);
        if (!l) return nullptr;
        // Filled in ascending kind order, which lets the search below compare position by
        // position. With only kind 2 present, n is 1 and kindMask is 2.
        found[n++] = l;
        kindMask |= 1u << (k - 1);
    }
    for (RtSurfContents *c = s->contents; c; c = c->next) {
        if (c->count != n || c->kindMask != kindMask) continue;
        bool same = true;
        for (RtNat32 i = 0; i < n && same; ++i) same = c->layouts[i] == found[i];
        if (same) return c;
    }
    auto *c = (RtSurfContents *)RiFreeListAllocate(s->contentsRecords);
    // Layouts interned above stay in the state's lists on failure; a later call finds them again
    // and geomSurfEnd() releases their pools.
    if (!c) return nullptr;
    *c = RtSurfContents{};
    // With no kinds the record keeps a null array. Such empty contents differ from null contents:
    // they can be stored on a primitive and compared like others.
    if (n) {
        c->layouts = (RtSurfEntityContents **)RiAllocate(n * sizeof *c->layouts);
        if (!c->layouts) {
            RiFreeListDeallocate(s->contentsRecords, c);
            return nullptr;
        }
        std::memcpy(c->layouts, found, n * sizeof *found);
    }
    c->count = n;
    c->kindMask = kindMask;
    c->next = s->contents;
    s->contents = c;
    return c;
}

void masksOf(GeomSurfState *s, const RtSurfContents *c, Masks m) {
    for (RtNat32 k = 1; k <= SURF_KINDS; ++k) {
        const RtSurfEntityContents *l = c ? layoutOf(c, k) : nullptr;
        // Three cases: the held mask, zero for a kind that existing contents lack, and the
        // mandatory mask when there are no contents at all.
        for (int w = 0; w < 4; ++w) m[k - 1][w] = l ? l->mask[w] : c ? 0 : s->decl[k - 1].mandatoryMask[w];
    }
}

// The contents with the ids added to or removed from base (null: the
// mandatory sets).
RtSurfContents *edit(const RtSurfContents *base, RtNat32 count, const RtPropertyId *ids, bool add) {
    GeomSurfState *s = surf();
    if (!s) return nullptr;
    Masks m;
    masksOf(s, base, m);
    for (RtNat32 i = 0; ids && i < count; ++i) {
        // Only declared properties of a surface kind can be held.
        if (!declOf(ids[i])) continue;
        // Clearing a mandatory bit has no lasting effect while other bits of the kind remain,
        // because internLayout() sets it again. If the last bit goes, the whole kind disappears
        // from the result.
        RtNat32 &word = m[kindOf(ids[i]) - 1][indexOf(ids[i]) / 32];
        const RtNat32 bit = 1u << (indexOf(ids[i]) % 32);
        word = add ? (word | bit) : (word & ~bit);
    }
    return fromMasks(s, m);
}

// ---- Blocks ----

void *blockAllocate(RtSurfEntityContents *l) {
    if (!l || !l->pool) return nullptr;
    void *b = RiFreeListAllocate(l->pool);
    if (b) std::memset(b, 0, l->blockSize);
    return b;
}
// The layout must be the one the block was allocated from, since each layout has its own pool.
void blockFree(RtSurfEntityContents *l, void *block) {
    if (l && l->pool && block) RiFreeListDeallocate(l->pool, block);
}

// ---- Property 303 ----

RtStatus readContents(RtPrim *prim, RtSurfContents **out) {
    *out = nullptr;
    RtData d{};
    RtStatus st = RiPrimitiveGetProperty(prim, RI_PROP_SURF_CONTENTS, &d);
    if (st) return st;
    // The property value is the address of the stored pointer, not the contents themselves, so one
    // pointer's worth of bytes is copied. Without a value the result stays null and the call still
    // succeeds.
    if (d.u.ptr) std::memcpy(out, d.u.ptr, sizeof *out);
    return 0;
}
// Follows the same convention as readContents(): the value handed over is the address of a
// pointer. Null stores a null pointer and so reads back as no contents.
RtStatus writeContents(RtPrim *prim, RtSurfContents *c) {
    RtData d{};
    d.type = RI_TYPE_GENERICPTR;
    d.u.ptr = &c;
    return RiPrimitiveSetProperty(prim, RI_PROP_SURF_CONTENTS, &d);
}

// The change callback of a property; 0 when there is none.
RtStatus notify(RtNat32 kind, RtNat32 index, RtPrim *prim, void *entity, void *block, RtSurfContents *previous,
                RtNat32 dropped) {
    GeomSurfDecl *d = decl(kind, index);
    if (!d || !d->change) return 0;
    // The id is rebuilt from its parts, so kind 2 with index 1 is passed as 0x201. A non-null
    // previous tells the callback which contents the existing blocks are still laid out for.
    return ((RtSurfPropChangeFunc)d->change)(prim, entity, block, kind << 8 | index, previous, dropped);
}

// Re-lays out a surface; see the callers for what each case stands for.
RtStatus relayout(RtPrim *prim, void *entity, void **blockPtr, RtSurfContents *next, RtPropertyId id) {
    RtSurfContents *current = nullptr;
    if (RtStatus st = readContents(prim, &current)) return st;
    if (next && next != current) {
        if (current)
            for (RtNat32 i = 0; i < current->count; ++i) {
                RtSurfEntityContents *l = current->layouts[i];
                // Only kinds that vanish entirely are handled in this loop. A kind that merely
                // changes its layout is told after the new contents are stored.
                if (layoutOf(next, l->kind)) continue;
                for (RtNat32 p = 0; p < SURF_INDICES; ++p) {
                    GeomSurfDecl *d = hasBit(l->mask, p) ? decl(l->kind, p) : nullptr;
                    // Released without a block, as the whole kind is leaving the surface. This and
                    // the drop notice run before writeContents(), so callbacks still read the old
                    // contents from the primitive.
                    if (d && d->release) ((RtSurfPropReleaseFunc)d->release)(prim, nullptr);
                }
                notify(l->kind, 1, prim, nullptr, nullptr, nullptr, 1);
            }
        if (RtStatus st = writeContents(prim, next)) return st;
        RtStatus st = 0;
        for (RtNat32 i = 0; i < next->count; ++i) {
            RtSurfEntityContents *l = next->layouts[i];
            RtSurfEntityContents *old = layoutOf(current, l->kind);
            // A kind that was absent has no blocks to convert and gets null as previous. A kind
            // whose layout changed gets the old contents, which a callback needs to move each
            // block with RiSurfObjCreate(). An unchanged layout is not reported.
            if (!old) st = notify(l->kind, 1, prim, nullptr, nullptr, nullptr, 0);
            else if (old != l) st = notify(l->kind, 1, prim, nullptr, nullptr, current, 0);
        }
        return st;
    }
    if (next && blockPtr) {
        // An entity without a block has nothing stored that could need converting.
        if (!*blockPtr || !entity) return 0;
        if (id) return notify(kindOf(id), indexOf(id), prim, entity, *blockPtr, nullptr, 0);
        RtStatus st = 0;
        for (RtNat32 i = 0; next && i < next->count; ++i)
            st = notify(next->layouts[i]->kind, 1, prim, entity, *blockPtr, nullptr, 0);
        return st;
    }
    if (next && !id) {
        RtStatus st = 0;
        for (RtNat32 i = 0; i < next->count; ++i) st = notify(next->layouts[i]->kind, 1, prim, nullptr, nullptr, nullptr, 0);
        return st;
    }
    // Reached with null contents, or with an id but no block pointer. An id of no declared
    // property makes notify() return 0.
    return notify(kindOf(id), indexOf(id), prim, nullptr, nullptr, nullptr, 0);
}

RtStatus initialiseAll(RtSurfEntityContents *l, void *object, void *block) {
    RtStatus st = 0;
    for (RtNat32 p = 0; l && p < SURF_INDICES; ++p) {
        GeomSurfDecl *d = hasBit(l->mask, p) ? decl(l->kind, p) : nullptr;
        // Statuses are merged with OR, so one failure does not stop the remaining properties from
        // being initialised, and the result is zero only if each call returned zero.
        if (d && d->initialise) st |= ((RtSurfPropInitialiseFunc)d->initialise)(object, block, p);
    }
    return st;
}

} // namespace

RtStatus geomSurfStart(GeomState *gs) {
    auto *s = (GeomSurfState *)RiAllocate(sizeof(GeomSurfState));
    if (!s) return RI_ERR_NO_MEMORY;
    std::memset((void *)s, 0, sizeof *s);
    for (auto &t : s->decl) t.nextAuto = AUTO_START;
    s->contentsRecords = RiFreeListCreate(FL_SURF_CONTENTS, sizeof(RtSurfContents));
    s->layoutRecords = RiFreeListCreate(FL_SURF_LAYOUTS, sizeof(RtSurfEntityContents));
    // Attached before the check so that geomSurfEnd() can find the state and undo a partial start.
    gs->surf = s;
    if (!s->contentsRecords || !s->layoutRecords) {
        geomSurfEnd(gs);
        return RI_ERR_NO_MEMORY;
    }
    return 0;
}

void geomSurfEnd(GeomState *gs) {
    GeomSurfState *s = gs->surf;
    if (!s) return;
    // Only the separately allocated arrays are released here; the records themselves go with their
    // free list below.
    for (RtSurfContents *c = s->contents; c;) {
        RtSurfContents *n = c->next;
        RiDeallocate(c->layouts);
        c = n;
    }
    // Must come before layoutRecords is destroyed, because the pool pointers are stored in the
    // layout records.
    for (auto &first : s->layouts)
        for (RtSurfEntityContents *l = first; l; l = l->next)
            if (l->pool) RiFreeListDestroy(l->pool);
    for (auto &t : s->decl)
        for (auto &r : t.records) RiDeallocate(r.name);
    if (s->contentsRecords) RiFreeListDestroy(s->contentsRecords);
    if (s->layoutRecords) RiFreeListDestroy(s->layoutRecords);
    RiDeallocate(s->buffer);
    RiDeallocate(s);
    gs->surf = nullptr;
}

extern "C" {

RtPropertyId RiFaceEdgeDeclareSurfProperty(const char *name, RtType type, RtNat32 count) {
    return declare(RI_SURF_KIND_FACE_EDGE, name, type, count);
}
RtPropertyId RiFaceLoopDeclareSurfProperty(const char *name, RtType type, RtNat32 count) {
    return declare(RI_SURF_KIND_FACE_LOOP, name, type, count);
}

// Null restores the default for slots 23, 25 and 26 and simply clears slots 22, 24 and 27. An
// unknown slot is ignored with status 0; an undeclared id gives 2.
RtStatus RiSurfPropertySetCallBack(RtPropertyId id, RtNat32 slot, RtFunc function) {
    GeomSurfDecl *d = declOf(id);
    if (!d) return 2;
    switch (slot) {
    case 22: d->copy = function; break;
    case 23: d->initialise = function ? function : (RtFunc)noInitialise; break;
    case 24: d->further = function; break;
    case 25: d->defaultValue = function ? function : (RtFunc)sharedDefault; break;
    case 26: d->release = function ? function : (RtFunc)noRelease; break;
    case 27: d->change = function; break;
    default: break;
    }
    return 0;
}

// Outputs are optional and are filled even for an unknown id, with an empty name and zeros. The
// name belongs to the declaration table and must not be freed by the caller.
RtStatus RiSurfPropertyEnquire(RtPropertyId id, const char **name, RtType *type, RtNat32 *count, RtNat16 *size) {
    GeomSurfDecl *d = declOf(id);
    if (name) *name = d ? d->name : "";
    if (type) *type = d ? d->type : 0;
    if (count) *count = d ? d->count : 0;
    if (size) *size = d ? d->size : 0;
    return d ? 0 : 2;
}

// Null contents as the base mean that the result starts from the mandatory properties of both
// kinds. RiSurfContentsUnion() starts from what the given contents hold instead.
RtSurfContents *RiSurfContentsMatch(RtNat32 count, const RtPropertyId *ids) {
    return edit(nullptr, count, ids, true);
}
RtSurfContents *RiSurfContentsUnion(RtSurfContents *contents, RtNat32 count, const RtPropertyId *ids) {
    return edit(contents, count, ids, true);
}
RtSurfContents *RiSurfContentsSubtract(RtSurfContents *contents, RtNat32 count, const RtPropertyId *ids) {
    // From no contents nothing can be taken away: the ids are not added.
    return edit(contents, count, ids, false);
}

RtStatus RiSurfPropertiesMatch(RtSurfContents *contents, RtNat32 *count, const RtPropertyId **ids) {
    GeomSurfState *s = surf();
    if (count) *count = 0;
    if (ids) *ids = nullptr;
    if (!s) return RI_NOT_STARTED;
    if (!contents) return 0;
    RtNat32 n = 0;
    // Counted first so that the buffer grows at most once per call; the second pass writes the ids
    // in kind order, then index order.
    for (RtNat32 i = 0; i < contents->count; ++i)
        for (RtNat32 p = 0; p < SURF_INDICES; ++p) n += hasBit(contents->layouts[i]->mask, p);
    if (n > s->capacity) {
        auto *b = (RtPropertyId *)RiReallocate(s->buffer, n * sizeof(RtPropertyId));
        if (!b) return RI_ERR_NO_MEMORY;
        // Pointer and capacity change together and only after success, so a failed call leaves the
        // state as it was.
        s->buffer = b;
        s->capacity = n;
    }
    n = 0;
    for (RtNat32 i = 0; i < contents->count; ++i)
        for (RtNat32 p = 0; p < SURF_INDICES; ++p)
            if (hasBit(contents->layouts[i]->mask, p)) s->buffer[n++] = contents->layouts[i]->kind << 8 | p;
    if (count) *count = n;
    if (ids) *ids = n ? s->buffer : nullptr;
    return 0;
}

RtInt32 RiSurfContentsFindOffset(RtSurfContents *contents, RtPropertyId id) {
    // The index needs its own check because it selects a slot directly, while a bad kind simply
    // finds no layout.
    if (!surf() || indexOf(id) >= SURF_INDICES) return -1;
    RtSurfEntityContents *l = layoutOf(contents, kindOf(id));
    return l ? l->slots[indexOf(id)].offset : -1;
}

RtSurfContents *RiPrimitiveGetSurfContents(RtPrim *prim) {
    RtSurfContents *c = nullptr;
    if (prim && surf()) readContents(prim, &c);
    return c;
}

RtStatus RiPrimitiveSetSurfContents(RtPrim *prim, RtSurfContents *contents) {
    GeomSurfState *s = surf();
    if (!s) return RI_NOT_STARTED;
    if (!prim) return RI_ERR_BAD_ARG;
    RtSurfContents *target = contents;
    // Removal goes through the empty contents, so that relayout() sees each kind vanish and runs
    // the release and change callbacks. The stored pointer is set to null only after that.
    if (!target) {
        Masks none = {};
        target = fromMasks(s, none);
        if (!target) return RI_ERR_NO_MEMORY;
    }
    RtSurfContents *current = nullptr;
    if (RtStatus st = readContents(prim, &current)) return st;
    RtStatus st = 0;
    if (current) {
        if (current != target) st = relayout(prim, nullptr, nullptr, target, 0);
    } else {
        // Stored first, so relayout() finds target already current and only notifies each kind,
        // with no previous contents. When contents exist, relayout() does the storing itself.
        st = writeContents(prim, target);
        if (st) return st;
        st = relayout(prim, nullptr, nullptr, target, 0);
    }
    if (!contents) {
        RtStatus cleared = writeContents(prim, nullptr);
        if (!st) st = cleared;
    }
    return st;
}

// Without a source, gives the entity a new initialised block. With one, moves the block from the
// source layout to the layout the surface has now, so the new contents must already be stored on
// the primitive.
RtStatus RiSurfObjCreate(RtPrim *prim, void *owner, void **block, RtNat32 kind, RtSurfContents *source) {
    if (!surf()) return RI_NOT_STARTED;
    if (!prim || !owner || !block || !validKind(kind)) return 2;
    RtSurfContents *current = nullptr;
    if (readContents(prim, &current) != 0 || !current) return 2;
    RtSurfEntityContents *target = layoutOf(current, kind);
    void *fresh = target && target->pool ? blockAllocate(target) : nullptr;
    if (target && target->pool && !fresh) return RI_ERR_NO_MEMORY;
    if (!source) {
        *block = fresh;
        return fresh ? initialiseAll(target, owner, fresh) : 0;
    }
    RtSurfEntityContents *from = layoutOf(source, kind);
    void *old = *block;
    RtStatus st = 0;
    // Initialised before the copy: properties new to the layout keep their initial values, and
    // those present in both layouts are overwritten with the old ones.
    if (fresh) st |= initialiseAll(target, owner, fresh);
    for (RtNat32 p = 0; from && old && p < SURF_INDICES; ++p) {
        if (from->slots[p].offset < 0) continue;
        const RtInt32 to = target ? target->slots[p].offset : -1;
        if (to >= 0 && fresh) {
            std::memcpy((char *)fresh + to, (char *)old + from->slots[p].offset, target->slots[p].size);
            continue;
        }
        // Only the source holds it: released while the surface still shows
        // the source layout and the pointer still holds the old block.
        GeomSurfDecl *d = decl(kind, p);
        if (!d || !d->release) continue;
        writeContents(prim, source);
        *block = old;
        st |= ((RtSurfPropReleaseFunc)d->release)(prim, old);
        writeContents(prim, current);
    }
    // Returned to the pool of the source layout, even if a callback reported an error; the
    // caller's pointer then always refers to the new block or is null.
    if (from) blockFree(from, old);
    *block = fresh;
    return st;
}

// Returns the block to the pool of the surface's current layout, so it has to run while the
// surface still has the layout that the block was made for. Release callbacks are not run here.
RtStatus RiSurfObjDestroy(RtPrim *prim, void **block, RtNat32 kind) {
    if (!surf()) return RI_NOT_STARTED;
    if (!prim || !block || !validKind(kind)) return 2;
    RtSurfContents *current = nullptr;
    readContents(prim, &current);
    blockFree(layoutOf(current, kind), *block);
    *block = nullptr;
    return 0;
}

RtStatus RiSurfObjGetEntityProperty(RtPrim *prim, void *block, RtPropertyId id, RtData *out) {
    if (!surf()) return RI_NOT_STARTED;
    if (!prim || !out) return RI_ERR_BAD_ARG;
    GeomSurfDecl *d = declOf(id);
    if (!d) return 2;
    RtSurfContents *c = nullptr;
    readContents(prim, &c);
    RtSurfEntityContents *l = layoutOf(c, kindOf(id));
    // The status is 0 here although out is not written, so a caller that needs to notice this must
    // preset out.
    if (!l) return 0;
    const RtInt32 off = l->slots[indexOf(id)].offset;
    if (off >= 0) {
        if (!block) return RI_ERR_BAD_ARG;
        *out = RtData{};
        out->type = RI_TYPE_GENERICPTR;
        // Points into the block rather than at a copy; it goes stale once the block is moved or
        // destroyed.
        out->u.ptr = (char *)block + off;
        return 0;
    }
    return d->defaultValue ? ((RtSurfPropDefaultFunc)d->defaultValue)(prim, block, out, indexOf(id)) : 0;
}

RtStatus RiSurfObjResetSurfProperty(RtPrim *prim, void *block, RtPropertyId id) {
    if (!surf()) return RI_NOT_STARTED;
    if (!prim) return RI_ERR_BAD_ARG;
    GeomSurfDecl *d = declOf(id);
    if (!d) return 2;
    if (RiSurfContentsFindOffset(RiPrimitiveGetSurfContents(prim), id) < 0) return 0;
    return d->initialise ? ((RtSurfPropInitialiseFunc)d->initialise)(prim, block, indexOf(id)) : 0;
}

RtStatus RiSurfObjSetEntityProperty(RtPrim *prim, void *entity, void **block, RtPropertyId id, const RtData *value) {
    if (!surf()) return RI_NOT_STARTED;
    if (!prim || !value) return 2;
    GeomSurfDecl *d = declOf(id);
    if (!d) return 2;
    RtSurfContents *c = nullptr;
    if (readContents(prim, &c) != 0 || !c) return 0;
    const RtNat32 kind = kindOf(id);
    // The surface has properties but none of this kind, so the kind is added first. That goes
    // through RiPrimitiveSetSurfContents() and therefore runs change callbacks.
    if (c->count && !layoutOf(c, kind)) {
        RtSurfContents *u = RiSurfContentsUnion(c, 1, &id);
        if (!u) return RI_ERR_NO_MEMORY;
        if (RtStatus st = RiPrimitiveSetSurfContents(prim, u)) return st;
        c = u;
    }
    if (!layoutOf(c, kind)) return 0;
    if (!value->u.ptr) return 2;
    const RtInt32 off = RiSurfContentsFindOffset(c, id);
    // Read only now, because a change callback run above may have given the entity a block.
    void *b = block ? *block : nullptr;
    if (off >= 0 && b) {
        std::memcpy((char *)b + off, value->u.ptr, d->size);
        return 0;
    }
    // With a block that lacks the property, the contents grow by it. Without a block they stay,
    // and relayout() merely gives the callback a chance to act.
    RtSurfContents *next = b ? RiSurfContentsUnion(c, 1, &id) : c;
    if (!next) return RI_ERR_NO_MEMORY;
    RtStatus st = relayout(prim, entity, block, next, id);
    if (RI_STATUS_FAILED(st)) return st;
    if (!block || !*block) return RI_ERR_BAD_ARG; // no block to hold the value
    if (*block == b && layoutOf(next, kind) != layoutOf(c, kind)) {
        // No change callback moved the block: it still has the old layout.
        if (RtStatus moved = RiSurfObjCreate(prim, entity ? entity : prim, block, kind, c)) return moved;
    }
    // Looked up again in the new contents: adding a property with a larger element size can shift
    // the offsets of others.
    const RtInt32 to = RiSurfContentsFindOffset(next, id);
    if (to < 0 || !*block) return RI_ERR_BAD_ARG;
    std::memcpy((char *)*block + to, value->u.ptr, d->size);
    return st;
}

RtStatus RiSurfObjDestroyEntityProperty(RtPrim *prim, RtPropertyId id, RtInt32 notifyOnly) {
    if (!surf()) return RI_NOT_STARTED;
    if (!prim) return RI_ERR_BAD_ARG;
    if (!declOf(id)) return 2;
    // Null contents lead relayout() to its last case: only the change callback of this property
    // runs and nothing stored is altered.
    if (notifyOnly) return relayout(prim, nullptr, nullptr, nullptr, id);
    RtSurfContents *c = nullptr;
    if (RtStatus st = readContents(prim, &c)) return st;
    RtSurfEntityContents *l = layoutOf(c, kindOf(id));
    if (!l || !hasBit(l->mask, indexOf(id))) return 0; // not stored: nothing to remove
    // For a mandatory property this can return the same contents, as the bit is put back while
    // others of the kind remain. Setting them again then changes nothing.
    RtSurfContents *less = RiSurfContentsSubtract(c, 1, &id);
    if (!less) return RI_ERR_NO_MEMORY;
    return RiPrimitiveSetSurfContents(prim, less);
}

} // extern "C"
