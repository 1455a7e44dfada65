/*
 * persist_archive.cpp - primitives as elements of the kernel archive (both
 * forms): the archive types "Prim", "PrimRef", "PrimProps", "Vert", "Poly",
 * "Vref", "PrimVerts", "PrimPolys", "ProcClass" and "NoProp", their pairing
 * with the object-stream types, and the archive hooks of property values.
 *
 * A "Prim" carries its flag word and the written property ids as
 * attributes, then a "PrimProps" child (one child element per written
 * primitive property in index order, "NoProp" where a property has nothing
 * to write), a "PrimVerts" child (every vertex as a "Vert" by reference in
 * list order, the covert pairs, then the bulk vertex properties as one array
 * each) and a "PrimPolys" child (every polygon as a "Poly", then the bulk
 * polygon properties). A polygon's outline is a "Vref" naming its vertices
 * by reference, so shared vertices stay shared. A procedural primitive's
 * "procclass" is a "ProcClass" child naming the class, holding the class's
 * data as the elements its sub-object writer makes.
 *
 * The archive reader binds a shared object to its number only when its
 * element ends, so nothing inside an element can refer back to an element
 * still open. Links that would (a polygon's "prev", a vertex's own
 * "covert", a polygon's "prim" and "edges") are therefore written as
 * "NoProp" and rebuilt on reading from the list order; the edges, derived
 * data, are not written but rebuilt from the polygons when the written set
 * holds them.
 */
#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "quarn/rismaio.h"
#include "quarn/risystem.h"
#include "rigeom/geomint.h"
#include "rigeom/persistint.h"
#include "rigeom/polyint.h"
#include "rigeom/procint.h"
#include "rismaio/smaint.h"

namespace {

constexpr RtVersion ARCHIVE_VERSION = 0x7040000u;
constexpr RtStatus ST_FAIL = 2u;
constexpr RtStatus ST_NULL_OBJECT = 0x40000012u;

const RtPropertyId VERT_BULK[] = {1025, 1027, 1028, 1030, 1031, 1032, 1033, 1034, 1035, 1036,
                                  1043, 1044, 1045, 1046, 1047, 1048};
const RtPropertyId POLY_BULK[] = {517, 518, 521, 522, 523, 533, 534};

int g_noPropMarker; // the object of every "NoProp" value
// The element whose child values the properties of an entity are being read
// from (null outside): the archive hooks are handed the values only.
RtArchiveElement *g_propsElement = nullptr;

bool inList(const RtPropertyId *list, size_t n, RtPropertyId id) {
    for (size_t i = 0; i < n; ++i)
        if (list[i] == id) return true;
    return false;
}
bool vertBulk(RtPropertyId id) { return inList(VERT_BULK, sizeof VERT_BULK / sizeof *VERT_BULK, id); }
bool polyBulk(RtPropertyId id) { return inList(POLY_BULK, sizeof POLY_BULK / sizeof *POLY_BULK, id); }

RtInt32 offOf(const RtPrim *p, RtPropertyId id) { return polyOff(p, id); }
bool stored(const GeomPersistContext *c, RtPropertyId id) { return geomWritten(c, id) && offOf(c->prim, id) >= 0; }

// The child values of an element in the order they came, less those taken.
std::vector<RtArchiveValue *> childValues(RtArchiveElement *e) {
    std::vector<RtArchiveValue *> out;
    RtGenericReference *list = RiSMAElementGetChildren(e);
    if (!list) return out;
    RtGenericReference *n = list->next;
    do {
        auto *v = (RtArchiveValue *)n->datum;
        if (v && v->type != -1) out.push_back(v);
        n = n->next;
    } while (n != list->next);
    return out;
}

// Marks a value taken; with release, what it owns is released first.
void take(RtArchiveValue *v, bool release) {
    if (release && !v->borrowed && v->value) RiSMAValueRelease(v);
    v->type = -1;
    v->value = nullptr;
}

// The read context of the primitive an element belongs to.
GeomPersistContext *ctxOf(RtArchiveElement *e) {
    for (RtArchiveElement *p = e; p; p = RiSMAElementGetParent(p))
        if ((RtNat32)RiSMAElementGetType(p) == GEOM_TAG_PRIM) return (GeomPersistContext *)RiSMAElementGetUserData(p);
    return nullptr;
}

RtStatus writeNoProp(RcElementHandler *w) { return RiSMAObjectWrite(GEOM_TAG_NOPROP, w, 0, 0, &g_noPropMarker); }

// Writes the properties of an entity (kind, block) in index order through
// their archive hooks, less the skipped ones; "NoProp" where a hook writes
// nothing.
template <class Skip> RtStatus writeProps(RcElementHandler *w, RtNat32 kind, void *entity, Skip skip) {
    GeomPersistContext *ctx = geomPersistCurrent();
    RtPrim *p = ctx->prim;
    RtStatus st = 0;
    for (RtNat32 i = 0; i < GEOM_INDICES && !RI_STATUS_FAILED(st); ++i) {
        const RtPropertyId id = (RtPropertyId)(kind << 8 | i);
        if (!geomMaskHas(ctx->masks[kind - 1], i) || geomOffset(p->contents, kind, i) < 0 || skip(id)) continue;
        bool handled = false;
        st |= geomHookCall(GEOM_HOOK_ARCHIVE_WRITE, p, kind, i, entity, w, &handled);
        if (!handled) st |= writeNoProp(w);
    }
    return st;
}

// The mirror: each property takes the next child value ("NoProp" keeps the
// value the entity was made with). A child too many fails.
template <class Skip>
RtStatus readProps(RtArchiveElement *e, GeomPersistContext *ctx, RtNat32 kind, void *entity, Skip skip) {
    RtPrim *p = ctx->prim;
    std::vector<RtArchiveValue *> values = childValues(e);
    size_t at = 0;
    RtStatus st = 0;
    geomPersistPush(ctx);
    RtArchiveElement *const outerElement = g_propsElement;
    g_propsElement = e;
    for (RtNat32 i = 0; i < GEOM_INDICES && at < values.size() && !RI_STATUS_FAILED(st); ++i) {
        const RtPropertyId id = (RtPropertyId)(kind << 8 | i);
        if (!geomMaskHas(ctx->masks[kind - 1], i) || geomOffset(p->contents, kind, i) < 0 || skip(id)) continue;
        RtArchiveValue *v = values[at++];
        if ((RtNat32)v->type == GEOM_TAG_NOPROP) {
            take(v, true);
            continue;
        }
        bool handled = false;
        st |= geomHookCall(GEOM_HOOK_ARCHIVE_READ, p, kind, i, entity, v, &handled);
        // A value no property kept is released here; should it be an object
        // bound to a shared number, a later reference to the number reads
        // as none instead of naming the freed object.
        if (v->type != -1) {
            if (!v->borrowed) smaBindingForget(smaValueBinding(e, v), v->value);
            take(v, true);
        }
    }
    g_propsElement = outerElement;
    geomPersistPop(ctx);
    if (!RI_STATUS_FAILED(st) && at < values.size()) st |= ST_FAIL;
    return st;
}

// ---- Generic value elements -------------------------------------------------------------------

RtStatus writeValue(RcElementHandler *w, RtNat32 tag, RtData *v) { return RiSMAObjectWrite(tag, w, 0, 0, v); }

void primDiscard(RtPrim *p) {
    p->flags &= ~RI_PRIM_NO_DESTROY;
    RiPrimitiveDestroy(p);
}

// ---- What the archive reads keep between elements -----------------------------------------------

// A list read from an archive names primitives its own elements made (the
// list owns those) and primitives other values own (references to them). The
// list itself cannot tell the two apart, so the owned ones are recorded
// beside it, each primitive with its list: releasing the list destroys them,
// a reader that takes the list takes them with it, and a primitive destroyed
// meanwhile leaves the record.
typedef std::unordered_map<void *, RtGeomReference *> ListOwners;

// A primitive read whole in the place of a "next" or "parent" property (the
// writer puts it there when the primitive named was not written before).
// The property names it without owning it: a list of the same read naming it
// again (the list the writer wrote it for) or a proxy's class takes it. One
// nobody took by the end of the read's outermost element belongs to nothing:
// it is destroyed then, and the properties naming it go back to the value
// their primitives were made with (none for "next", itself for "parent").
//
// Read under an element of another module, the archive module tells of the
// outermost element's end. A value of a root element naming the primitive
// by reference (the writer's top-level record for it) hands it to the
// caller: that value then owns it. The primitive also goes when the read,
// while under way, drops the primitive it was read in (that one unclaimed,
// or its element failed), nothing else being able to take it then but its
// shared number. A reference to it that no property here accounts for (the
// archive module counts the references resolved to its number) may be held
// by another module's object: under another module's element, such a
// primitive stays as before.
struct LoosePrim {
    RtArchiveElement *outermost; // the element whose end ends the read
    bool ownOutermost;           // that element is of a type defined here (its end is seen here)
    RtPrim *holder;              // the primitive it was read in (null once that one is gone)
    SmaBinding binding;          // where the read bound it to its shared number
    std::vector<std::pair<RtPrim *, RtPropertyId>> namers;
    RtNat32 namedByReference = 0; // the namers that named it by reference
};

struct ArchiveReads {
    ListOwners owners;
    std::unordered_map<RtPrim *, LoosePrim> loose;
    // The primitives of the read that keep elements their reader did not
    // take: one of those may name a loose primitive, which then stays.
    std::unordered_set<RtPrim *> keepers;
    RtNat32 open = 0; // elements of the types defined here begun and not ended
};

ArchiveReads *archiveReads(GeomState *g, bool make) {
    if (!g) return nullptr;
    if (!g->archiveListOwners && make) g->archiveListOwners = new (std::nothrow) ArchiveReads;
    return (ArchiveReads *)g->archiveListOwners;
}

ListOwners *listOwners(GeomState *g, bool make) {
    ArchiveReads *r = archiveReads(g, make);
    return r ? &r->owners : nullptr;
}

// Only the ends of the types defined here settle what the read left loose.
bool settlesLoose(RtArchiveElement *e) {
    switch ((RtNat32)RiSMAElementGetType(e) & 0xFFFFFFu) {
    case GEOM_TAG_PRIM: case GEOM_TAG_PRIMREF: case GEOM_TAG_PRIMPROPS: case GEOM_TAG_VERT: case GEOM_TAG_POLY:
    case GEOM_TAG_VREF: case GEOM_TAG_PRIMVERTS: case GEOM_TAG_PRIMPOLYS: case GEOM_TAG_PROCCLASS:
    case GEOM_TAG_NOPROP: return true;
    default: return false;
    }
}

RtArchiveElement *outermostOf(RtArchiveElement *e) {
    while (RtArchiveElement *p = e ? RiSMAElementGetParent(e) : nullptr) e = p;
    return e;
}

// A whole primitive stored in a reference property of namer.
void looseAdd(RtPrim *prim, RtPrim *namer, RtPropertyId id, RtArchiveElement *props, const RtArchiveValue *v) {
    RtArchiveElement *outermost = outermostOf(props);
    if (!prim || !outermost) return;
    ArchiveReads *r = archiveReads(geomState(), true);
    if (!r) return;
    try {
        LoosePrim &l = r->loose[prim];
        l.outermost = outermost;
        l.ownOutermost = settlesLoose(outermost);
        l.holder = namer;
        l.binding = smaValueBinding(props, v);
        l.namers.assign(1, {namer, id});
        l.namedByReference = 0;
    } catch (const std::bad_alloc &) {
        r->loose.erase(prim);
    }
}

// Another property naming a loose primitive by reference.
void looseNamed(RtPrim *prim, RtPrim *namer, RtPropertyId id) {
    ArchiveReads *r = archiveReads(geomState(), false);
    if (!r || r->loose.empty()) return;
    auto at = r->loose.find(prim);
    if (at == r->loose.end()) return;
    try {
        at->second.namers.push_back({namer, id});
        ++at->second.namedByReference;
    } catch (const std::bad_alloc &) {
        // Unrecorded, the property could name it once it is gone: it stays.
        r->loose.erase(at);
    }
}

void keeperAdd(RtPrim *prim) {
    ArchiveReads *r = archiveReads(geomState(), false);
    if (!r || r->loose.empty()) return;
    try {
        r->keepers.insert(prim);
    } catch (const std::bad_alloc &) {
        // Unrecorded, what it keeps could name a loose one once it is gone:
        // they all stay.
        r->loose.clear();
    }
}

bool looseIs(const void *prim) {
    ArchiveReads *r = archiveReads(geomState(), false);
    return r && !r->loose.empty() && r->loose.count((RtPrim *)prim);
}

// Taken by a list or a class: no longer the read's.
void looseClaim(const void *prim) {
    ArchiveReads *r = archiveReads(geomState(), false);
    if (r && !r->loose.empty()) r->loose.erase((RtPrim *)prim);
}

// Whether a value (with everything kept inside it, when it is an element
// kept without being understood) or the values of a kept element name the
// primitive.
bool keptNames(const RtArchiveValue *value, const RcUnknownElement *kept, const void *prim) {
    std::vector<const RtArchiveValue *> todo;
    auto add = [&](const RcUnknownElement *u) {
        for (RtNat32 i = 0; i < u->childCount; ++i) todo.push_back(u->children[i]);
    };
    if (value) todo.push_back(value);
    if (kept) add(kept);
    for (size_t guard = 0; !todo.empty() && guard < (1u << 22); ++guard) {
        const RtArchiveValue *c = todo.back();
        todo.pop_back();
        if (!c || c->type == -1 || !c->value) continue;
        if (c->value == prim) return true;
        RcTagIntBase *t = smaFindTag((RtNat32)c->type);
        if (t && t->unknownMarker) add((const RcUnknownElement *)c->value);
    }
    return false;
}

// Whether an element the read keeps names the primitive: one kept on a
// primitive of the read, or a value of the outermost element nobody took
// (kept on its object after its end).
bool keptNames(ArchiveReads *r, RtArchiveElement *outermost, const void *prim) {
    for (RtPrim *k : r->keepers)
        if (k->archive && keptNames(nullptr, (const RcUnknownElement *)k->archive, prim)) return true;
    for (RtArchiveValue *v : childValues(outermost))
        if (keptNames(v, nullptr, prim)) return true;
    return false;
}

// A loose primitive about to go: the properties naming it get back their
// made-with value and its shared number stops resolving.
void looseUnname(const LoosePrim &l, RtPrim *prim) {
    for (auto &[namer, id] : l.namers) {
        const RtInt32 off = offOf(namer, id);
        if (off < 0 || geomLoadPtr(namer->block, off) != prim) continue;
        geomStorePtr(namer->block, off, nullptr);
        RiPrimitiveResetProperty(namer, id);
    }
    smaBindingForget(l.binding, prim);
}

// Whether an element kept on a primitive of the read other than the one
// going names the primitive.
bool keeperNames(ArchiveReads *r, const RtPrim *going, const void *prim) {
    for (RtPrim *k : r->keepers)
        if (k != going && k->archive && keptNames(nullptr, (const RcUnknownElement *)k->archive, prim)) return true;
    return false;
}

// The primitives read whole in p under another module's element, taken off
// the record and unnamed, to go with p (appended to out). Only while the
// read is under way: afterwards another module may have handed one out (a
// later top-level reference of a root of several objects) and owns it.
void looseTakeHeld(RtPrim *p, std::vector<RtPrim *> &out) {
    ArchiveReads *r = archiveReads(geomState(), false);
    if (!r || r->loose.empty() || !r->open) return;
    std::vector<RtPrim *> held;
    for (auto &entry : r->loose)
        if (!entry.second.ownOutermost && entry.second.holder == p) held.push_back(entry.first);
    for (RtPrim *prim : held) {
        auto at = r->loose.find(prim);
        if (at == r->loose.end()) continue;
        LoosePrim l = std::move(at->second);
        r->loose.erase(at);
        // Named where this reader cannot see it go: it stays, as before.
        if (keeperNames(r, p, prim) || smaBindingReferences(l.binding) > l.namedByReference) continue;
        try {
            out.push_back(prim);
        } catch (const std::bad_alloc &) {
            continue; // stays, still named
        }
        looseUnname(l, prim);
    }
}

// Destroys a primitive a read made that nobody claimed, and the primitives
// read whole in its reference properties that go with it. One whose stored
// flags refuse destruction says so and goes all the same: nothing but the
// read's value holds it, and kept it would never release what it holds (its
// properties' data, the elements kept with it). quiet: the first goes
// without a word (its own element failed).
void releaseUnclaimed(RtPrim *p, bool quiet = false) {
    std::vector<RtPrim *> todo;
    while (p) {
        looseTakeHeld(p, todo);
        if (quiet || (RiPrimitiveDestroy(p) != 0 && (p->flags & RI_PRIM_NO_DESTROY))) primDiscard(p);
        quiet = false;
        p = nullptr;
        if (!todo.empty()) {
            p = todo.back();
            todo.pop_back();
        }
    }
}

// The read whose outermost element ends: the primitives left loose in it go.
// foreign: the element is another module's, whose objects may hold a
// primitive by a reference no property here accounts for.
void looseSettle(RtArchiveElement *outermost, bool foreign = false) {
    ArchiveReads *r = archiveReads(geomState(), false);
    if (!r) return;
    std::vector<RtPrim *> gone;
    for (auto &entry : r->loose)
        if (entry.second.outermost == outermost) gone.push_back(entry.first);
    for (RtPrim *prim : gone) {
        auto at = r->loose.find(prim);
        if (at == r->loose.end()) continue; // went with another one
        LoosePrim l = std::move(at->second);
        r->loose.erase(at);
        // Named where this reader cannot see it go: it stays, as before.
        if (keptNames(r, outermost, prim)) continue;
        if (foreign && smaBindingReferences(l.binding) > l.namedByReference) continue;
        looseUnname(l, prim);
        releaseUnclaimed(prim);
    }
    r->keepers.clear();
}

// The values of a root element are handed to the caller one by one, each
// the caller's to release (a reference only borrows its object). A loose
// primitive that one of them names by reference is handed out by the first
// such value, which then owns it: no longer the read's.
void looseHandOut(ArchiveReads *r, RtArchiveElement *root) {
    for (RtArchiveValue *v : childValues(root)) {
        if ((RtNat32)v->type != GEOM_TAG_PRIM || !v->borrowed || !v->value) continue;
        auto at = r->loose.find((RtPrim *)v->value);
        if (at == r->loose.end() || at->second.outermost != root) continue;
        r->loose.erase(at);
        v->borrowed = 0;
    }
}

// The archive module tells of the end of every read. One whose outermost
// element is of a type defined here is settled by that element's end; under
// another module's, the primitives left loose go now (those a root's value
// hands out excepted).
void looseReadEnds(RtArchiveElement *outermost) {
    if (!outermost || settlesLoose(outermost)) return;
    ArchiveReads *r = archiveReads(geomState(), false);
    if (!r || r->loose.empty()) return;
    if (std::none_of(r->loose.begin(), r->loose.end(), [&](const auto &e) { return e.second.outermost == outermost; }))
        return;
    if (((RtNat32)RiSMAElementGetType(outermost) & 0xFFFFFFu) == RI_SMA_TAG_ROOT) looseHandOut(r, outermost);
    looseSettle(outermost, true);
}

// An outermost element begins a read: records of one that never ended
// (elements dropped unended) are forgotten, their primitives left as they are.
void looseBegin(RtArchiveElement *outermost) {
    ArchiveReads *r = archiveReads(geomState(), false);
    if (!r) return;
    r->keepers.clear();
    for (auto at = r->loose.begin(); at != r->loose.end();)
        at = at->second.outermost == outermost ? r->loose.erase(at) : std::next(at);
}

// Every type's begin and end: the outermost element's end settles the read;
// the elements open tell whether a read is under way.
template <RtSMACreateFunc F> RtStatus begun(RtArchiveElement *e) {
    if (!RiSMAElementGetParent(e)) looseBegin(e);
    if (ArchiveReads *r = archiveReads(geomState(), true)) ++r->open;
    return F(e);
}
template <RtSMAReadFunc F> RtStatus ended(RtArchiveElement *e, RtStatus children) {
    const RtStatus st = F(e, children);
    if (!RiSMAElementGetParent(e)) looseSettle(e);
    ArchiveReads *r = archiveReads(geomState(), false);
    if (r && r->open) --r->open;
    return st;
}
RtStatus noCreate(RtArchiveElement *) { return 0; }

// ---- "Prim" ---------------------------------------------------------------------------------

RtStatus primCreate(RtArchiveElement *e) {
    RtData *fl = RiSMAElementGetAttribute(e, 1, 1);
    RtData *pr = RiSMAElementGetAttribute(e, 2, 1);
    if (!fl || !pr || pr->type != RI_TYPE_NAT32_ARRAY || (pr->u.arr.count && !pr->u.arr.data)) return ST_FAIL;
    const RtNat32 flags = fl->u.n32;
    auto *ctx = new (std::nothrow) GeomPersistContext{};
    if (!ctx) return RI_ERR_NO_MEMORY;
    for (RtNat32 i = 0; i < pr->u.arr.count; ++i) {
        RtNat32 id;
        std::memcpy(&id, (const char *)pr->u.arr.data + 4 * i, 4);
        const RtNat32 kind = id >> 8, index = id & 0xFFu;
        if (kind < 1 || kind > GEOM_KINDS || index >= GEOM_INDICES || !geomDecl(kind, index)) {
            delete ctx;
            return ST_FAIL;
        }
        ctx->masks[kind - 1][index >> 5] |= 1u << (index & 31);
    }
    RtContents *written = geomContentsFromMasks(ctx->masks);
    RtContents *c = written ? RiContentsUnionContents(written, RiPrimTypeGetDefaultContents(flags & RI_PRIM_TYPE_MASK),
                                                      RI_KINDS_ALL)
                            : nullptr;
    RtPrim *p = c ? RiPrimitiveCreate(c, flags & RI_PRIM_TYPE_MASK) : nullptr;
    if (!p) {
        delete ctx;
        return RI_ERR_NO_MEMORY;
    }
    p->flags = flags & ~RI_PRIM_HAS_EDGES; // set again when the edges are rebuilt
    ctx->prim = p;
    return RiSMAElementSetUserData(e, ctx);
}

RtStatus primEnd(RtArchiveElement *e, RtStatus children) {
    auto *ctx = (GeomPersistContext *)RiSMAElementGetUserData(e);
    if (!ctx) return children | ST_FAIL;
    RiSMAElementSetUserData(e, nullptr);
    RtPrim *p = ctx->prim;
    RtStatus st = children;
    geomPersistReleaseUnlisted(ctx);
    if (!RI_STATUS_FAILED(st) && !geomClipRingsSafe(p)) {
        // Outlines that would free one vertex twice: dropped.
        const RtInt32 pc = offOf(p, RI_POLY_VREFSCLIP), pv = offOf(p, RI_POLY_VREFS);
        for (void *poly : geomListOf(p, RI_PROP_POLYS, RI_POLY_NEXT)) {
            void *c = geomLoadPtr(poly, pc);
            if (c && (pv < 0 || geomLoadPtr(poly, pv) != c)) geomRefRingDestroy((RtGeomReference *)c);
            geomStorePtr(poly, pc, nullptr);
        }
        st |= ST_FAIL;
    }
    if (!RI_STATUS_FAILED(st)) {
        if (stored(ctx, RI_PROP_EDGES)) RiPrimitiveResetProperty(p, RI_PROP_EDGES);
        geomPersistFinish(ctx);
        st |= RiSMAElementSetObject(e, p);
    }
    if (RI_STATUS_FAILED(st)) releaseUnclaimed(p, true);
    delete ctx;
    return st;
}

RtStatus primWrite(RcElementHandler *w, void *object, RcTagAttributes *table) {
    auto *p = (RtPrim *)object;
    GeomState *g = geomState();
    if (!p || !g) return ST_NULL_OBJECT;
    GeomPersistContext ctx{};
    ctx.prim = p;
    geomWrittenSet(p, ctx.masks);
    const RtNat32 mode = g->archiveWriteMode;
    RtStatus st = 0;
    std::vector<RtNat32> ids;
    if (mode & 2u) {
        // Edges are rebuilt by the reader, never written: 0x100 is cleared.
        RtNat32 flags = p->flags & ~RI_PRIM_HAS_EDGES;
        if (!geomWritten(&ctx, RI_PROP_RETAINED)) flags &= ~RI_PRIM_RETAINED;
        RtData fl{};
        fl.type = RI_TYPE_BITFIELD;
        fl.u.n32 = flags;
        for (RtNat32 k = 0; k < GEOM_KINDS; ++k)
            for (RtNat32 i = 0; i < GEOM_INDICES; ++i)
                if (geomMaskHas(ctx.masks[k], i)) ids.push_back(i | (k + 1) << 8);
        RtData pr{};
        pr.type = RI_TYPE_NAT32_ARRAY;
        pr.u.arr.count = (RtNat32)ids.size();
        pr.u.arr.data = ids.empty() ? nullptr : ids.data();
        st |= RiSMAAttributesSetValue(table, 1, &fl, 0) | RiSMAAttributesSetValue(table, 2, &pr, 0);
    }
    st |= RiSMAElementWriteAttributes(w, GEOM_TAG_PRIM, table);
    if (RI_STATUS_FAILED(st) || !(mode & 2u)) return st;
    geomPersistPush(&ctx);
    st |= RiSMAObjectWrite(GEOM_TAG_PRIMPROPS, w, 0, 0, p);
    if (!RI_STATUS_FAILED(st) && stored(&ctx, RI_PROP_VERTS)) st |= RiSMAObjectWrite(GEOM_TAG_PRIMVERTS, w, 0, 0, p);
    if (!RI_STATUS_FAILED(st) && stored(&ctx, RI_PROP_POLYS)) st |= RiSMAObjectWrite(GEOM_TAG_PRIMPOLYS, w, 0, 0, p);
    geomPersistPop(&ctx);
    return st;
}

void primRelease(RtArchiveValue *v) {
    auto *p = (RtPrim *)v->value;
    v->value = nullptr;
    releaseUnclaimed(p);
}

// Elements of a "Prim" that its reader did not take stay with the primitive
// and are written back with it.
RtStatus primUnknown(RtArchiveValue *v, RtInt32 set, RcUnknownElement **slot) {
    auto *p = v ? (RtPrim *)v->value : nullptr;
    if (!p || !slot) return 0x100u;
    if (!set) {
        *slot = (RcUnknownElement *)p->archive;
        return 0;
    }
    if (p->archive && p->archive != *slot) RiSMAElementRelease((RcUnknownElement *)p->archive);
    p->archive = *slot;
    keeperAdd(p);
    return 0;
}

// ---- "PrimProps" ------------------------------------------------------------------------------

bool primSkip(RtPropertyId id) { return id == RI_PROP_POLYS || id == RI_PROP_VERTS || id == RI_PROP_EDGES; }

RtStatus propsWrite(RcElementHandler *w, void *object, RcTagAttributes *table) {
    auto *p = (RtPrim *)object;
    if (!p || !geomPersistCurrent()) return ST_NULL_OBJECT;
    RtStatus st = RiSMAElementWriteAttributes(w, GEOM_TAG_PRIMPROPS, table);
    if (RI_STATUS_FAILED(st)) return st;
    return st | writeProps(w, RI_KIND_PRIMITIVE, p->block, primSkip);
}

// Only a "PrimProps" right inside its "Prim" holds the primitive's
// properties, and only the first: one anywhere else (a damaged archive can
// put it inside another element of the primitive) would store its values
// over those already read, and what they replaced would never be released.
RtStatus propsEnd(RtArchiveElement *e, RtStatus children) {
    if (RI_STATUS_FAILED(children)) return children;
    RtArchiveElement *parent = RiSMAElementGetParent(e);
    if (!parent || (RtNat32)RiSMAElementGetType(parent) != GEOM_TAG_PRIM) return ST_FAIL;
    GeomPersistContext *ctx = ctxOf(e);
    if (!ctx || ctx->propsRead) return ST_FAIL;
    ctx->propsRead = true;
    return readProps(e, ctx, RI_KIND_PRIMITIVE, ctx->prim->block, primSkip);
}

// ---- Bulk arrays ------------------------------------------------------------------------------

// One array of a property's values over all entities, in order.
RtStatus bulkWrite(RcElementHandler *w, RtPrim *p, RtPropertyId id, const std::vector<void *> &list) {
    const RtPropertyDeclaration *d = geomDecl(RI_PROP_KIND(id), RI_PROP_INDEX(id));
    const RtInt32 off = offOf(p, id);
    if (!d || off < 0) return ST_FAIL;
    RtData v{};
    if (d->type == RI_TYPE_FLOAT) {
        std::vector<double> values(list.size() * d->count);
        for (size_t i = 0; i < list.size(); ++i)
            std::memcpy(&values[i * d->count], (char *)list[i] + off, d->count * sizeof(double));
        v.type = RI_TYPE_FLOAT_ARRAY;
        v.u.arr.count = (RtNat32)values.size();
        v.u.arr.data = values.empty() ? nullptr : values.data();
        return writeValue(w, 117, &v);
    }
    if (d->type == RI_TYPE_NAT32 || d->type == RI_TYPE_BITFIELD) {
        std::vector<RtNat32> values(list.size() * d->count);
        for (size_t i = 0; i < list.size(); ++i)
            std::memcpy(&values[i * d->count], (char *)list[i] + off, d->count * 4);
        v.type = RI_TYPE_NAT32_ARRAY;
        v.u.arr.count = (RtNat32)values.size();
        v.u.arr.data = values.empty() ? nullptr : values.data();
        return writeValue(w, 115, &v);
    }
    return writeNoProp(w);
}

RtStatus bulkRead(RtArchiveValue *val, RtPrim *p, RtPropertyId id, const std::vector<void *> &list) {
    const RtPropertyDeclaration *d = geomDecl(RI_PROP_KIND(id), RI_PROP_INDEX(id));
    const RtInt32 off = offOf(p, id);
    if (!d || off < 0) return ST_FAIL;
    if ((RtNat32)val->type == GEOM_TAG_NOPROP) return 0;
    // Only the array value elements carry an RtData; any other element in
    // this place is no bulk property.
    const RtNat32 tag = (RtNat32)val->type;
    if (tag != 115 && tag != 117 && tag != 120) return ST_FAIL;
    auto *v = (RtData *)val->value;
    if (!v) return ST_FAIL;
    const uint64_t want = (uint64_t)list.size() * d->count;
    if (v->u.arr.count != want || (want && !v->u.arr.data)) return ST_FAIL;
    if (d->type == RI_TYPE_FLOAT && v->type == RI_TYPE_FLOAT_ARRAY) {
        for (size_t i = 0; i < list.size(); ++i)
            std::memcpy((char *)list[i] + off, (const char *)v->u.arr.data + i * d->count * sizeof(double),
                        d->count * sizeof(double));
        return 0;
    }
    if ((d->type == RI_TYPE_NAT32 || d->type == RI_TYPE_BITFIELD) &&
        (v->type == RI_TYPE_NAT32_ARRAY || v->type == RI_TYPE_BITFIELD_ARRAY)) {
        for (size_t i = 0; i < list.size(); ++i)
            std::memcpy((char *)list[i] + off, (const char *)v->u.arr.data + i * d->count * 4, d->count * 4);
        return 0;
    }
    return ST_FAIL;
}

// Entities named by a list must be made for this primitive, each once.
bool ownList(const std::unordered_set<void *> &made, const std::vector<void *> &list) {
    std::unordered_set<void *> seen;
    for (void *e : list)
        if (!e || !made.count(e) || !seen.insert(e).second) return false;
    return true;
}

RtNat32 natAttribute(RtArchiveElement *e, RtNat32 number, bool *ok) {
    RtData *d = RiSMAElementGetAttribute(e, number, 1);
    if (!d) {
        *ok = false;
        return 0;
    }
    return d->u.n32;
}

// ---- "PrimVerts" and "Vert" -----------------------------------------------------------------------

RtStatus vertsWrite(RcElementHandler *w, void *object, RcTagAttributes *table) {
    auto *p = (RtPrim *)object;
    GeomPersistContext *ctx = geomPersistCurrent();
    if (!p || !ctx) return ST_NULL_OBJECT;
    const bool linked = stored(ctx, RI_VERT_NEXT);
    std::vector<void *> verts = geomListOf(p, RI_PROP_VERTS, RI_VERT_NEXT);
    if (!linked && verts.size() > 1) verts.erase(verts.begin() + 1, verts.end());
    std::vector<void *> pairs;
    if (linked && stored(ctx, RI_VERT_COVERT))
        for (void *v : verts) {
            void *c = geomLoadPtr(v, offOf(p, RI_VERT_COVERT));
            if (c && c != v) {
                pairs.push_back(v);
                pairs.push_back(c);
            }
        }
    RtData n{}, cv{};
    n.type = cv.type = RI_TYPE_NAT32;
    n.u.n32 = (RtNat32)verts.size();
    cv.u.n32 = (RtNat32)(pairs.size() / 2);
    RtStatus st = RiSMAAttributesSetValue(table, 1, &n, 0) | RiSMAAttributesSetValue(table, 2, &cv, 0);
    st |= RiSMAElementWriteAttributes(w, GEOM_TAG_PRIMVERTS, table);
    for (size_t i = 0; i < verts.size() && !RI_STATUS_FAILED(st); ++i)
        st |= RiSMAObjectWrite(GEOM_BY_REF | GEOM_TAG_VERT, w, 0, 0, verts[i]);
    for (size_t i = 0; i < pairs.size() && !RI_STATUS_FAILED(st); ++i)
        st |= RiSMAObjectWrite(GEOM_BY_REF | GEOM_TAG_VERT, w, 0, 0, pairs[i]);
    if (linked)
        for (RtPropertyId id : VERT_BULK)
            if (!RI_STATUS_FAILED(st) && stored(ctx, id)) st |= bulkWrite(w, p, id, verts);
    return st;
}

RtStatus vertsEnd(RtArchiveElement *e, RtStatus children) {
    if (RI_STATUS_FAILED(children)) return children;
    GeomPersistContext *ctx = ctxOf(e);
    if (!ctx) return ST_FAIL;
    RtPrim *p = ctx->prim;
    bool ok = true;
    const RtNat32 n = natAttribute(e, 1, &ok), pairs = natAttribute(e, 2, &ok);
    const bool linked = stored(ctx, RI_VERT_NEXT);
    std::vector<RtArchiveValue *> values = childValues(e);
    if (!ok || (!linked && n > 1) || pairs > n || (uint64_t)n + 2ull * pairs > values.size()) return ST_FAIL;
    std::vector<void *> verts;
    size_t at = 0;
    for (; at < n; ++at) {
        if ((RtNat32)values[at]->type != GEOM_TAG_VERT) return ST_FAIL;
        verts.push_back(values[at]->value);
    }
    if (!ownList(ctx->verts, verts)) return ST_FAIL;
    for (size_t i = 0; i < at; ++i) take(values[i], false);
    for (RtNat32 i = 0; i < pairs; ++i, at += 2) {
        RtArchiveValue *a = values[at], *b = values[at + 1];
        if ((RtNat32)a->type != GEOM_TAG_VERT || (RtNat32)b->type != GEOM_TAG_VERT || !ctx->verts.count(a->value) ||
            !ctx->verts.count(b->value) || offOf(p, RI_VERT_COVERT) < 0)
            return ST_FAIL;
        geomStorePtr(a->value, offOf(p, RI_VERT_COVERT), b->value);
        take(a, false);
        take(b, false);
    }
    if (linked)
        for (RtPropertyId id : VERT_BULK) {
            if (!stored(ctx, id)) continue;
            if (at >= values.size()) return ST_FAIL;
            RtStatus st = bulkRead(values[at], p, id, verts);
            take(values[at++], true);
            if (st) return st;
        }
    if (at < values.size()) return ST_FAIL;
    geomListLink(p, RI_PROP_VERTS, RI_VERT_NEXT, verts);
    return 0;
}

// Vertex elements hold what the list does not: never "next", and with a
// linked list neither the bulk properties nor "covert".
bool vertSkipLinked(RtPropertyId id) { return id == RI_VERT_NEXT || id == RI_VERT_COVERT || vertBulk(id); }
bool vertSkipSingle(RtPropertyId id) { return id == RI_VERT_NEXT; }

RtStatus vertWrite(RcElementHandler *w, void *object, RcTagAttributes *table) {
    GeomPersistContext *ctx = geomPersistCurrent();
    if (!object || !ctx) return ST_NULL_OBJECT;
    RtStatus st = RiSMAElementWriteAttributes(w, GEOM_TAG_VERT, table);
    if (RI_STATUS_FAILED(st)) return st;
    return st | writeProps(w, RI_KIND_VERTEX, object, stored(ctx, RI_VERT_NEXT) ? vertSkipLinked : vertSkipSingle);
}

RtStatus vertCreate(RtArchiveElement *e) {
    GeomPersistContext *ctx = ctxOf(e);
    void *v = ctx ? RiVertexCreate(ctx->prim) : nullptr;
    if (!v) return ST_FAIL;
    ctx->verts.insert(v);
    return RiSMAElementSetUserData(e, v);
}

RtStatus vertEnd(RtArchiveElement *e, RtStatus children) {
    if (RI_STATUS_FAILED(children)) return children;
    GeomPersistContext *ctx = ctxOf(e);
    void *v = RiSMAElementGetUserData(e);
    if (!ctx || !v) return ST_FAIL;
    RtStatus st = readProps(e, ctx, RI_KIND_VERTEX, v, stored(ctx, RI_VERT_NEXT) ? vertSkipLinked : vertSkipSingle);
    if (RI_STATUS_FAILED(st)) return st;
    return st | RiSMAElementSetObject(e, v);
}

// Entities belong to their primitive: an unclaimed value frees nothing.
void entityRelease(RtArchiveValue *v) { v->value = nullptr; }

// ---- "PrimPolys" and "Poly" -----------------------------------------------------------------------

bool polySkipLinked(RtPropertyId id) { return id == RI_POLY_NEXT || polyBulk(id); }
bool polySkipSingle(RtPropertyId id) { return id == RI_POLY_NEXT; }

RtStatus polysWrite(RcElementHandler *w, void *object, RcTagAttributes *table) {
    auto *p = (RtPrim *)object;
    GeomPersistContext *ctx = geomPersistCurrent();
    if (!p || !ctx) return ST_NULL_OBJECT;
    const bool linked = stored(ctx, RI_POLY_NEXT);
    std::vector<void *> polys = geomListOf(p, RI_PROP_POLYS, RI_POLY_NEXT);
    RtData n{};
    n.type = RI_TYPE_NAT32;
    n.u.n32 = (RtNat32)polys.size();
    RtStatus st = RiSMAAttributesSetValue(table, 1, &n, 0);
    st |= RiSMAElementWriteAttributes(w, GEOM_TAG_PRIMPOLYS, table);
    for (size_t i = 0; i < polys.size() && !RI_STATUS_FAILED(st); ++i)
        st |= RiSMAObjectWrite(GEOM_BY_REF | GEOM_TAG_POLY, w, 0, 0, polys[i]);
    if (linked)
        for (RtPropertyId id : POLY_BULK)
            if (!RI_STATUS_FAILED(st) && stored(ctx, id)) st |= bulkWrite(w, p, id, polys);
    return st;
}

RtStatus polysEnd(RtArchiveElement *e, RtStatus children) {
    if (RI_STATUS_FAILED(children)) return children;
    GeomPersistContext *ctx = ctxOf(e);
    if (!ctx) return ST_FAIL;
    RtPrim *p = ctx->prim;
    bool ok = true;
    const RtNat32 n = natAttribute(e, 1, &ok);
    const bool linked = stored(ctx, RI_POLY_NEXT);
    std::vector<RtArchiveValue *> values = childValues(e);
    if (!ok || (!linked && n > 1) || n > values.size()) return ST_FAIL;
    std::vector<void *> polys;
    size_t at = 0;
    for (; at < n; ++at) {
        if ((RtNat32)values[at]->type != GEOM_TAG_POLY) return ST_FAIL;
        polys.push_back(values[at]->value);
    }
    if (!ownList(ctx->polys, polys)) return ST_FAIL;
    for (size_t i = 0; i < n; ++i) take(values[i], false);
    if (linked)
        for (RtPropertyId id : POLY_BULK) {
            if (!stored(ctx, id)) continue;
            if (at >= values.size()) return ST_FAIL;
            RtStatus st = bulkRead(values[at], p, id, polys);
            take(values[at++], true);
            if (st) return st;
        }
    if (at < values.size()) return ST_FAIL;
    geomListLink(p, RI_PROP_POLYS, RI_POLY_NEXT, polys);
    // "prev" follows the list order.
    const RtInt32 prev = offOf(p, RI_POLY_PREV);
    if (linked && prev >= 0)
        for (size_t i = 0; i < polys.size(); ++i) geomStorePtr(polys[i], prev, polys[(i + polys.size() - 1) % polys.size()]);
    return 0;
}

RtStatus polyWrite(RcElementHandler *w, void *object, RcTagAttributes *table) {
    GeomPersistContext *ctx = geomPersistCurrent();
    if (!object || !ctx) return ST_NULL_OBJECT;
    RtStatus st = RiSMAElementWriteAttributes(w, GEOM_TAG_POLY, table);
    if (RI_STATUS_FAILED(st)) return st;
    return st | writeProps(w, RI_KIND_POLYGON, object, stored(ctx, RI_POLY_NEXT) ? polySkipLinked : polySkipSingle);
}

RtStatus polyCreate(RtArchiveElement *e) {
    GeomPersistContext *ctx = ctxOf(e);
    void *poly = ctx ? RiPolygonCreate(ctx->prim) : nullptr;
    if (!poly) return ST_FAIL;
    ctx->polys.insert(poly);
    return RiSMAElementSetUserData(e, poly);
}

RtStatus polyEnd(RtArchiveElement *e, RtStatus children) {
    if (RI_STATUS_FAILED(children)) return children;
    GeomPersistContext *ctx = ctxOf(e);
    void *poly = RiSMAElementGetUserData(e);
    if (!ctx || !poly) return ST_FAIL;
    RtStatus st = readProps(e, ctx, RI_KIND_POLYGON, poly, stored(ctx, RI_POLY_NEXT) ? polySkipLinked : polySkipSingle);
    if (RI_STATUS_FAILED(st)) return st;
    return st | RiSMAElementSetObject(e, poly);
}

// ---- "Vref" ---------------------------------------------------------------------------------------

// A polygon outline (its ring, named by the last node): the vertices in
// order, each by reference.
RtStatus vrefWrite(RcElementHandler *w, void *object, RcTagAttributes *table) {
    auto *last = (RtGeomReference *)object;
    if (!last) return ST_NULL_OBJECT;
    RtStatus st = RiSMAElementWriteAttributes(w, GEOM_TAG_VREF, table);
    RtGeomReference *n = last;
    size_t guard = 0;
    do {
        n = n->next;
        st |= RiSMAObjectWrite(GEOM_BY_REF | GEOM_TAG_VERT, w, 0, 0, n->entity);
    } while (n != last && !RI_STATUS_FAILED(st) && ++guard < (1u << 28));
    return st;
}

RtStatus vrefEnd(RtArchiveElement *e, RtStatus children) {
    if (RI_STATUS_FAILED(children)) return children;
    GeomPersistContext *ctx = ctxOf(e);
    if (!ctx) return ST_FAIL;
    std::vector<RtArchiveValue *> values = childValues(e);
    if (values.empty()) return ST_FAIL;
    for (RtArchiveValue *v : values)
        if ((RtNat32)v->type != GEOM_TAG_VERT || !ctx->verts.count(v->value)) return ST_FAIL;
    RtGeomReference *ring = nullptr;
    for (RtArchiveValue *v : values) {
        RtGeomReference *node = RiVertexReferenceCreate(v->value);
        if (!node) {
            RiVertexReferenceDestroy(ctx->prim, ring, 0);
            return RI_ERR_NO_MEMORY;
        }
        ring = RiVertexReferenceAppend(ring, node);
        take(v, false);
    }
    RtStatus st = RiSMAElementSetObject(e, ring);
    if (st) RiVertexReferenceDestroy(ctx->prim, ring, 0);
    return st;
}

void vrefRelease(RtArchiveValue *v) {
    if (v->value) RiVertexReferenceDestroy(nullptr, (RtGeomReference *)v->value, 0);
    v->value = nullptr;
}

// ---- "PrimRef" ------------------------------------------------------------------------------------

RtStatus primRefWrite(RcElementHandler *w, void *object, RcTagAttributes *table) {
    auto *last = (RtGeomReference *)object;
    GeomState *g = geomState();
    if (!last || !g) return ST_NULL_OBJECT;
    RtStatus st = RiSMAElementWriteAttributes(w, GEOM_TAG_PRIMREF, table);
    if (!(g->archiveWriteMode & 2u)) return st;
    RtGeomReference *n = last;
    size_t guard = 0;
    do {
        n = n->next;
        st |= RiSMAObjectWrite(GEOM_BY_REF | GEOM_TAG_PRIM, w, 0, 0, n->entity);
    } while (n != last && !RI_STATUS_FAILED(st) && ++guard < (1u << 28));
    return st;
}

// The primitives of the list that it owns, taken off the record.
std::vector<RtPrim *> listOwnedTake(RtGeomReference *list) {
    std::vector<RtPrim *> owned;
    ListOwners *owners = listOwners(geomState(), false);
    if (!list || !owners || owners->empty()) return owned;
    RtGeomReference *n = list;
    do {
        n = n->next;
        auto at = owners->find(n->entity);
        if (at != owners->end() && at->second == list) {
            owned.push_back((RtPrim *)n->entity);
            owners->erase(at);
        }
    } while (n != list);
    return owned;
}

RtStatus primRefEnd(RtArchiveElement *e, RtStatus children) {
    if (RI_STATUS_FAILED(children)) return children;
    RtGeomReference *list = nullptr;
    std::vector<RtPrim *> owned; // made by the list's own elements
    auto discard = [&] {
        RiPrimitiveReferenceDestroy(list, 0);
        for (RtPrim *p : owned) releaseUnclaimed(p);
    };
    std::vector<RtPrim *> loose; // read whole in a reference property: the list takes them
    for (RtArchiveValue *v : childValues(e)) {
        if ((RtNat32)v->type != GEOM_TAG_PRIM) continue;
        RtGeomReference *grown = RiPrimitiveReferenceAppend(list, v->value);
        if (!grown) {
            discard();
            return RI_ERR_NO_MEMORY;
        }
        list = grown;
        if (!v->borrowed && v->value) owned.push_back((RtPrim *)v->value);
        else if (v->value && looseIs(v->value) && std::find(loose.begin(), loose.end(), v->value) == loose.end())
            loose.push_back((RtPrim *)v->value);
        take(v, false);
    }
    if (!list) return 0; // an empty list is null
    ListOwners *owners = listOwners(geomState(), !owned.empty() || !loose.empty());
    if ((!owned.empty() || !loose.empty()) && !owners) {
        discard();
        return RI_ERR_NO_MEMORY;
    }
    RtStatus st = RiSMAElementSetObject(e, list);
    if (st) {
        discard();
        return st;
    }
    for (RtPrim *p : loose) {
        looseClaim(p);
        owned.push_back(p);
    }
    if (owners) {
        // A primitive named by reference stays its owner's, whatever an
        // earlier list at the same place had recorded.
        RtGeomReference *n = list;
        do {
            n = n->next;
            auto at = owners->find(n->entity);
            if (at != owners->end() && at->second == list) owners->erase(at);
        } while (n != list);
        for (RtPrim *p : owned) (*owners)[p] = list;
    }
    return st;
}

// A list nobody took: its nodes go, and the primitives it owns with them.
void primRefRelease(RtArchiveValue *v) {
    auto *list = (RtGeomReference *)v->value;
    v->value = nullptr;
    if (!list) return;
    std::vector<RtPrim *> owned = listOwnedTake(list);
    RiPrimitiveReferenceDestroy(list, 0);
    for (RtPrim *p : owned) releaseUnclaimed(p);
}

// ---- "NoProp" and "ProcClass" ---------------------------------------------------------------------

RtStatus noPropWrite(RcElementHandler *w, void *, RcTagAttributes *table) {
    return RiSMAElementWriteAttributes(w, GEOM_TAG_NOPROP, table);
}
RtStatus noPropEnd(RtArchiveElement *e, RtStatus children) {
    if (RI_STATUS_FAILED(children)) return children;
    return RiSMAElementSetObject(e, &g_noPropMarker);
}
void noPropRelease(RtArchiveValue *v) { v->value = nullptr; }

// A procedural primitive's class by name, then the class's data as child
// elements written by the class's sub-object writer (slot 11). The class's
// data read and write callbacks (slots 7 and 8) speak object streams only,
// so they are never handed an archive element. Reading finds the class at
// the element's begin, stores it and the data its deferred reader (slot 9)
// makes on the primitive being read (which then owns both), and at the end
// offers every child to the class (slot 10; 0 takes it), or null when there
// is none. An unknown class name reads nothing.
RtStatus procWrite(RcElementHandler *w, void *object, RcTagAttributes *table) {
    auto *p = (RtPrim *)object;
    if (!p) return ST_NULL_OBJECT;
    RtProceduralClass *c = geomProcClass(p);
    RtData name{};
    name.type = RI_TYPE_STRING;
    name.u.str = const_cast<char *>(c && c->name ? c->name : "");
    RtStatus st = RiSMAAttributesSetValue(table, 1, &name, 0);
    st |= RiSMAElementWriteAttributes(w, GEOM_TAG_PROCCLASS, table);
    if (RI_STATUS_FAILED(st) || !c) return st;
    if (RtFunc f = c->slots[RI_PROC_WRITE_OBJECTS - 1]) st |= ((RtProcStreamFunc)f)(p, geomProcData(p), w);
    return st;
}

RtStatus procCreate(RtArchiveElement *e) {
    GeomPersistContext *ctx = ctxOf(e);
    RtData *name = RiSMAElementGetAttribute(e, 1, 1);
    if (!ctx || !name || name->type != RI_TYPE_STRING) return ST_FAIL;
    RtPrim *p = ctx->prim;
    RtProceduralClass *c = name->u.str && *name->u.str ? geomProcClassFind(name->u.str) : nullptr;
    if (!c) return 0;
    // One class per primitive: a second "ProcClass" would orphan the data.
    if (!geomWritten(ctx, RI_PROP_PROCCLASS) || offOf(p, RI_PROP_PROCCLASS) < 0 || offOf(p, RI_PROP_PROCDATA) < 0 ||
        geomProcClass(p) || geomProcData(p))
        return ST_FAIL;
    void *data = nullptr;
    RtStatus st = 0;
    if (RtFunc f = c->slots[RI_PROC_BEGIN_READ - 1]) st = ((RtProcBeginReadFunc)f)(e, nullptr, &data);
    // The data goes in before the class: should the class not be stored,
    // nothing would release the data through it.
    geomStorePtr(p->block, offOf(p, RI_PROP_PROCDATA), data);
    geomStorePtr(p->block, offOf(p, RI_PROP_PROCCLASS), c);
    return st;
}

RtStatus procEnd(RtArchiveElement *e, RtStatus children) {
    if (RI_STATUS_FAILED(children)) return children;
    GeomPersistContext *ctx = ctxOf(e);
    if (!ctx) return ST_FAIL;
    RtPrim *p = ctx->prim;
    RtStatus st = 0;
    RtProceduralClass *c = geomProcClass(p);
    if (RtFunc f = c ? c->slots[RI_PROC_TAKE_OBJECT - 1] : nullptr) {
        std::vector<RtArchiveValue *> values = childValues(e);
        if (values.empty()) st |= ((RtProcStreamFunc)f)(p, geomProcData(p), nullptr);
        for (RtArchiveValue *v : values)
            if (((RtProcStreamFunc)f)(p, geomProcData(p), v) == 0) {
                // A primitive the class took is the class's.
                if ((RtNat32)v->type == GEOM_TAG_PRIM && v->value) looseClaim(v->value);
                take(v, false);
            }
    }
    if (RI_STATUS_FAILED(st)) return st;
    return RiSMAElementSetObject(e, &g_noPropMarker);
}

// "procclass": its "ProcClass" child; "procdata" travels with it.
// The archive hooks have the generic hook types (RtPropPrimHookFunc,
// RtPropEntityHookFunc): a writer arrives as void * and is an
// RcElementHandler, a read value likewise an RtArchiveValue.
RtStatus procClassHookWrite(RtPrim *p, void *w) {
    return RiSMAObjectWrite(GEOM_TAG_PROCCLASS, (RcElementHandler *)w, 0, 0, p);
}
RtStatus procClassHookRead(RtPrim *, void *value) {
    auto *v = (RtArchiveValue *)value;
    if ((RtNat32)v->type != GEOM_TAG_PROCCLASS) return ST_FAIL;
    take(v, false);
    return 0;
}

// ---- Archive hooks of the built-in pointer properties --------------------------------------------------

// A primitive reference. A primitive naming itself writes nothing (the
// reader cannot refer to an element still open; the reset value names the
// primitive again).
RtStatus primRefHookWrite(RtPrim *p, RtPropertyId id, RcElementHandler *w, bool *handled) {
    void *target = geomLoadPtr(p->block, offOf(p, id));
    if (target == p) return writeNoProp(w);
    *handled = true;
    return RiSMAObjectWrite(GEOM_BY_REF | GEOM_TAG_PRIM, w, 0, 0, target);
}
// The property names a primitive without owning it. A whole primitive in
// its place (the writer puts one there when the primitive named is not
// written before it) is stored too, and is the read's until a later
// reference to it in the same archive (the list that holds it) hands it to
// its owner; nobody taking it, the read destroys it at its end.
RtStatus primRefHookRead(RtPrim *p, RtPropertyId id, RtArchiveValue *v) {
    if ((RtNat32)v->type != GEOM_TAG_PRIM) return ST_FAIL;
    auto *named = (RtPrim *)v->value;
    geomStorePtr(p->block, offOf(p, id), named);
    if (named && named != p) {
        if (!v->borrowed)
            looseAdd(named, p, id, g_propsElement, v);
        else
            looseNamed(named, p, id);
    }
    take(v, false);
    return 0;
}
RtStatus nextWrite(RtPrim *p, void *w) {
    bool handled = false;
    return primRefHookWrite(p, RI_PROP_NEXT, (RcElementHandler *)w, &handled);
}
RtStatus nextRead(RtPrim *p, void *v) { return primRefHookRead(p, RI_PROP_NEXT, (RtArchiveValue *)v); }
RtStatus parentWrite(RtPrim *p, void *w) {
    bool handled = false;
    return primRefHookWrite(p, RI_PROP_PARENT, (RcElementHandler *)w, &handled);
}
RtStatus parentRead(RtPrim *p, void *v) { return primRefHookRead(p, RI_PROP_PARENT, (RtArchiveValue *)v); }

RtStatus prefsWrite(RtPrim *p, void *w) {
    void *list = geomLoadPtr(p->block, offOf(p, RI_PROP_PREFS));
    return RiSMAObjectWrite(GEOM_TAG_PRIMREF, (RcElementHandler *)w, 0, 0, list);
}
RtStatus prefsRead(RtPrim *p, void *value) {
    auto *v = (RtArchiveValue *)value;
    if ((RtNat32)v->type != GEOM_TAG_PRIMREF) return ST_FAIL;
    void *list = v->value;
    // The primitives an owned list names go with it, as before: the record
    // of the ones it owns is done with.
    if (list && !v->borrowed) listOwnedTake((RtGeomReference *)list);
    if (list && v->borrowed) list = RiPrimitiveReferenceCopy((RtGeomReference *)list, 0);
    geomStorePtr(p->block, offOf(p, RI_PROP_PREFS), list);
    take(v, false);
    return 0;
}

RtStatus ringWrite(RtPrim *p, void *poly, RtPropertyId id, RcElementHandler *w) {
    void *ring = geomLoadPtr(poly, offOf(p, id));
    return RiSMAObjectWrite(GEOM_TAG_VREF, w, 0, 0, ring);
}
RtStatus ringRead(RtPrim *p, void *poly, RtPropertyId id, RtArchiveValue *v) {
    if ((RtNat32)v->type != GEOM_TAG_VREF || v->borrowed) return ST_FAIL;
    geomStorePtr(poly, offOf(p, id), v->value);
    take(v, false);
    return 0;
}
RtStatus vrefsWrite(RtPrim *p, void *e, void *w) { return ringWrite(p, e, RI_POLY_VREFS, (RcElementHandler *)w); }
RtStatus vrefsRead(RtPrim *p, void *e, void *v) { return ringRead(p, e, RI_POLY_VREFS, (RtArchiveValue *)v); }
RtStatus vrefsClipWrite(RtPrim *p, void *e, void *w) { return ringWrite(p, e, RI_POLY_VREFSCLIP, (RcElementHandler *)w); }
RtStatus vrefsClipRead(RtPrim *p, void *e, void *v) { return ringRead(p, e, RI_POLY_VREFSCLIP, (RtArchiveValue *)v); }

struct ArchiveHookSet {
    RtPropertyId id;
    RtFunc read, write;
};

RcTagIntBase *define(RtNat32 id, const char *name, RtSMACreateFunc create, RtSMAReadFunc read, RtSMAWriteFunc write,
                     RtSMAReleaseFunc release, RtSMAUnknownFunc unknown, RtStatus *st) {
    RcTagIntBase *t = RiSMAObjectTypeDefineVersion(id, name, ARCHIVE_VERSION, create, read, write, release, nullptr,
                                                   unknown, nullptr);
    if (!t) *st |= RI_ERR_NO_MEMORY;
    return t;
}

} // namespace

void geomArchiveForgetPrim(GeomState *s, RtPrim *prim) {
    ArchiveReads *r = archiveReads(s, false);
    if (!r) return;
    if (!r->owners.empty()) r->owners.erase(prim);
    if (!r->keepers.empty()) r->keepers.erase(prim);
    if (r->loose.empty()) return;
    r->loose.erase(prim);
    for (auto &entry : r->loose) {
        if (entry.second.holder == prim) entry.second.holder = nullptr;
        auto &namers = entry.second.namers;
        namers.erase(std::remove_if(namers.begin(), namers.end(), [&](const auto &n) { return n.first == prim; }),
                     namers.end());
    }
}

void geomArchiveLooseKeep(const void *prim) { looseClaim(prim); }

void geomArchiveListsEnd(GeomState *s) {
    if (!s) return;
    delete (ArchiveReads *)s->archiveListOwners;
    s->archiveListOwners = nullptr;
}

RtStatus geomArchiveGenericWrite(const RtPropertyDeclaration *d, const unsigned char *p, RcElementHandler *w) {
    const RtNat32 n = d->count;
    RtData v{};
    std::vector<RtNat32> words;
    std::vector<double> doubles;
    std::vector<void *> ptrs;
    std::vector<RtInt16> halves;
    auto array = [&](RtType type, void *data, RtNat32 count) {
        v.type = type;
        v.u.arr.count = count;
        v.u.arr.data = count ? data : nullptr;
    };
    switch (d->type) {
    case RI_TYPE_INT32: case RI_TYPE_BOOLEAN: case RI_TYPE_NAT32: case RI_TYPE_ENUM: case RI_TYPE_BITFIELD: {
        words.resize(n);
        if (n) std::memcpy(words.data(), p, 4 * n);
        const bool nat = d->type == RI_TYPE_NAT32, en = d->type == RI_TYPE_ENUM, bits = d->type == RI_TYPE_BITFIELD;
        if (n == 1) {
            v.type = nat ? RI_TYPE_NAT32 : en ? RI_TYPE_ENUM : bits ? RI_TYPE_BITFIELD : RI_TYPE_INT32;
            v.u.n32 = words[0];
            return writeValue(w, nat ? 2 : en ? 12 : bits ? 13 : 1, &v);
        }
        array(nat ? RI_TYPE_NAT32_ARRAY : en ? RI_TYPE_ENUM_ARRAY : bits ? RI_TYPE_BITFIELD_ARRAY : RI_TYPE_INT32_ARRAY,
              words.data(), n);
        return writeValue(w, nat ? 115 : en ? 119 : bits ? 120 : 116, &v);
    }
    case RI_TYPE_FLOAT: case RI_TYPE_DOUBLE: case RI_TYPE_COLOUR: case RI_TYPE_VECTOR: {
        const RtNat32 values = (d->type == RI_TYPE_COLOUR || d->type == RI_TYPE_VECTOR) ? 3 * n : n;
        doubles.resize(values);
        if (values) std::memcpy(doubles.data(), p, 8 * values);
        const bool dbl = d->type == RI_TYPE_DOUBLE;
        if (values == 1) {
            v.type = dbl ? RI_TYPE_DOUBLE : RI_TYPE_FLOAT;
            v.u.d = doubles[0];
            return writeValue(w, dbl ? 5 : 4, &v);
        }
        array(dbl ? RI_TYPE_DOUBLE_ARRAY : RI_TYPE_FLOAT_ARRAY, doubles.data(), values);
        return writeValue(w, dbl ? 118 : 117, &v);
    }
    case RI_TYPE_STRING:
        ptrs.resize(n);
        if (n) std::memcpy(ptrs.data(), p, sizeof(void *) * n);
        array(RI_TYPE_GENERICPTR_ARRAY, ptrs.data(), n);
        return writeValue(w, 121, &v);
    case RI_TYPE_INT16: case RI_TYPE_NAT16:
        halves.resize(n);
        if (n) std::memcpy(halves.data(), p, 2 * n);
        array(d->type == RI_TYPE_INT16 ? RI_TYPE_INT16_ARRAY : RI_TYPE_NAT16_ARRAY, halves.data(), n);
        return writeValue(w, d->type == RI_TYPE_INT16 ? 114 : 113, &v);
    default: return ST_FAIL;
    }
}

RtStatus geomArchiveGenericRead(const RtPropertyDeclaration *d, unsigned char *p, RtArchiveValue *child) {
    auto *v = child ? (RtData *)child->value : nullptr;
    if (!v) return 0; // a value the form could not carry: the entity keeps its own
    // Only the value elements carry an RtData; any other element in this
    // place is no property value.
    const RtNat32 tag = (RtNat32)child->type;
    if (!((tag >= 1 && tag <= 17) || tag == 32 || tag == 33 || (tag >= 112 && tag <= 121))) return ST_FAIL;
    const RtNat32 n = d->count;
    const bool scalar = v->type < RI_TYPE_INT32_ARRAY || v->type == RI_TYPE_BITFIELD || v->type == RI_TYPE_ENUM;
    switch (d->type) {
    case RI_TYPE_INT32: case RI_TYPE_BOOLEAN: case RI_TYPE_NAT32: case RI_TYPE_ENUM: case RI_TYPE_BITFIELD:
        if (scalar && n == 1 && v->type != RI_TYPE_FLOAT && v->type != RI_TYPE_DOUBLE) {
            std::memcpy(p, &v->u.n32, 4);
            return 0;
        }
        if ((v->type == RI_TYPE_INT32_ARRAY || v->type == RI_TYPE_NAT32_ARRAY || v->type == RI_TYPE_ENUM_ARRAY ||
             v->type == RI_TYPE_BITFIELD_ARRAY) &&
            v->u.arr.count == n && (!n || v->u.arr.data)) {
            if (n) std::memcpy(p, v->u.arr.data, 4 * n);
            return 0;
        }
        return ST_FAIL;
    case RI_TYPE_FLOAT: case RI_TYPE_DOUBLE: case RI_TYPE_COLOUR: case RI_TYPE_VECTOR: {
        const RtNat32 values = (d->type == RI_TYPE_COLOUR || d->type == RI_TYPE_VECTOR) ? 3 * n : n;
        if ((v->type == RI_TYPE_FLOAT || v->type == RI_TYPE_DOUBLE) && values == 1) {
            std::memcpy(p, &v->u.d, 8);
            return 0;
        }
        if ((v->type == RI_TYPE_FLOAT_ARRAY || v->type == RI_TYPE_DOUBLE_ARRAY) && v->u.arr.count == values &&
            (!values || v->u.arr.data)) {
            if (values) std::memcpy(p, v->u.arr.data, 8 * values);
            return 0;
        }
        return ST_FAIL;
    }
    case RI_TYPE_STRING:
        // The texts become the entity's: taken from the value.
        if (v->type == RI_TYPE_GENERICPTR_ARRAY && v->u.arr.count == n && (!n || v->u.arr.data)) {
            if (n) std::memcpy(p, v->u.arr.data, sizeof(void *) * n);
            RiDeallocate(v->u.arr.data);
            v->u.arr.data = nullptr;
            v->u.arr.count = 0;
            return 0;
        }
        return ST_FAIL;
    case RI_TYPE_INT16: case RI_TYPE_NAT16:
        if ((v->type == RI_TYPE_INT16_ARRAY || v->type == RI_TYPE_NAT16_ARRAY) && v->u.arr.count == n &&
            (!n || v->u.arr.data)) {
            if (n) std::memcpy(p, v->u.arr.data, 2 * n);
            return 0;
        }
        return ST_FAIL;
    default: return ST_FAIL;
    }
}

void geomArchiveHooksInstall() {
    static const ArchiveHookSet sets[] = {
        {RI_PROP_NEXT, (RtFunc)nextRead, (RtFunc)nextWrite},
        {RI_PROP_PARENT, (RtFunc)parentRead, (RtFunc)parentWrite},
        {RI_PROP_PREFS, (RtFunc)prefsRead, (RtFunc)prefsWrite},
        {RI_POLY_VREFS, (RtFunc)vrefsRead, (RtFunc)vrefsWrite},
        {RI_POLY_VREFSCLIP, (RtFunc)vrefsClipRead, (RtFunc)vrefsClipWrite},
        {RI_PROP_PROCCLASS, (RtFunc)procClassHookRead, (RtFunc)procClassHookWrite},
    };
    for (const ArchiveHookSet &h : sets) {
        RtPropertyDeclaration *d = geomDecl(RI_PROP_KIND(h.id), RI_PROP_INDEX(h.id));
        if (!d) continue;
        if (!d->attributeSet) d->attributeSet = h.read;
        if (!d->attributeWrite) d->attributeWrite = h.write;
    }
}

RtStatus geomArchiveRegister() {
    smaReadEndWatch(looseReadEnds);
    if (RiSMAObjectTypeFind(GEOM_TAG_PRIM)) return RI_OK;
    RtStatus st = 0;
    if (RcTagIntBase *t = define(GEOM_TAG_PRIM, "Prim", begun<primCreate>, ended<primEnd>, primWrite, primRelease,
                                 primUnknown, &st)) {
        st |= RiSMAObjectTypeAddAttribute(t, 1, "prim_flags", RI_TYPE_BITFIELD);
        st |= RiSMAObjectTypeAddAttribute(t, 2, "props", RI_TYPE_NAT32_ARRAY);
    }
    define(GEOM_TAG_PRIMREF, "PrimRef", begun<noCreate>, ended<primRefEnd>, primRefWrite, primRefRelease, nullptr,
           &st);
    define(GEOM_TAG_PRIMPROPS, "PrimProps", begun<noCreate>, ended<propsEnd>, propsWrite, noPropRelease, nullptr, &st);
    define(GEOM_TAG_VERT, "Vert", begun<vertCreate>, ended<vertEnd>, vertWrite, entityRelease, nullptr, &st);
    define(GEOM_TAG_POLY, "Poly", begun<polyCreate>, ended<polyEnd>, polyWrite, entityRelease, nullptr, &st);
    define(GEOM_TAG_VREF, "Vref", begun<noCreate>, ended<vrefEnd>, vrefWrite, vrefRelease, nullptr, &st);
    if (RcTagIntBase *t = define(GEOM_TAG_PRIMVERTS, "PrimVerts", begun<noCreate>, ended<vertsEnd>, vertsWrite,
                                 noPropRelease, nullptr, &st)) {
        st |= RiSMAObjectTypeAddAttribute(t, 1, "verts", RI_TYPE_NAT32);
        st |= RiSMAObjectTypeAddAttribute(t, 2, "coverts", RI_TYPE_NAT32);
    }
    if (RcTagIntBase *t = define(GEOM_TAG_PRIMPOLYS, "PrimPolys", begun<noCreate>, ended<polysEnd>, polysWrite,
                                 noPropRelease, nullptr, &st))
        st |= RiSMAObjectTypeAddAttribute(t, 1, "polys", RI_TYPE_NAT32);
    if (RcTagIntBase *t = define(GEOM_TAG_PROCCLASS, "ProcClass", begun<procCreate>, ended<procEnd>, procWrite,
                                 noPropRelease, nullptr, &st))
        st |= RiSMAObjectTypeAddAttribute(t, 1, "name", RI_TYPE_STRING);
    define(GEOM_TAG_NOPROP, "NoProp", begun<noCreate>, ended<noPropEnd>, noPropWrite, noPropRelease, nullptr, &st);
    st |= RiSMATypeMapAdd((RtInt32)GEOM_TAG_PRIM, GEOM_DOT_PRIM);
    st |= RiSMATypeMapAdd((RtInt32)GEOM_TAG_PRIMREF, GEOM_DOT_PRIMREFS);
    st |= RiSMATypeMapAdd((RtInt32)GEOM_TAG_VERT, GEOM_DOT_VERT);
    st |= RiSMATypeMapAdd((RtInt32)GEOM_TAG_POLY, GEOM_DOT_POLY);
    st |= RiSMATypeMapAdd((RtInt32)GEOM_TAG_VREF, GEOM_DOT_VREFS);
    return st;
}
