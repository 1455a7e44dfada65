// procedural.cpp - procedural primitives: the class list, procedural
// primitive creation, the callbacks of the "procclass" and "procdata"
// properties that hand the class's data to the class (copy, release, print,
// stream read and write), the bounds refresh through the class and the
// expansion of a procedural primitive into what its class makes.
#include <cstring>
#include <unordered_set>

#include "quarn/rimemman.h"
#include "quarn/riobject.h"
#include "quarn/risystem.h"
#include "rigeom/expandint.h"
#include "rigeom/procint.h"

namespace {

constexpr RtControlId FL_CLASSES = 0x20006u;
constexpr RtNat32 SLOTS = 11;
constexpr RtNat32 FLATTEN = 0x40000u, RETAIN = 0x10u;
constexpr RtNat32 EXPANDS_FURTHER = 0x10000000u;
constexpr RtStatus NAME_BAD_ARG = 0x12, NAME_NO_MEMORY = 6;

struct ProcState {
    RtFreeList *records = nullptr;
    RtProceduralClass *first = nullptr; // newest first
};
ProcState g_proc;

// A callback of a class that is still made: a primitive can outlive its
// class (a module stopping after the geometry module destroys its
// primitives then), and a destroyed class's record is back in the free list.
RtFunc slotOf(const RtProceduralClass *c, RtNat32 slot) {
    for (const RtProceduralClass *live = g_proc.first; c && live; live = live->next)
        if (live == c) return c->slots[slot - 1];
    return nullptr;
}

// Stores the data word of "procdata" directly (the property is stored by
// every primitive laid out with it; a copy's block is written in place).
void storeData(RtPrim *p, void *data) {
    const RtInt32 o = geomOffset(p->contents, RI_KIND_PRIMITIVE, RI_PROP_INDEX(RI_PROP_PROCDATA));
    if (o >= 0 && p->block) geomStorePtr(p->block, o, data);
}

// ---- Callbacks of "procdata" and "procclass" ----

// Release: the retained expansion goes first (it may list primitives that
// the class's data owns), then the class releases its data.
RtStatus dataRelease(RtPrim *p) {
    RtStatus st = 0;
    if (p->flags & RI_PRIM_RETAINED)
        if (RtPropertyDeclaration *r = geomDecl(RI_KIND_PRIMITIVE, RI_PROP_INDEX(RI_PROP_RETAINED)))
            if (r->release) st |= ((RtPropPrimFunc)r->release)(p);
    RtProceduralClass *c = geomProcClass(p);
    void *data = geomProcData(p);
    storeData(p, nullptr);
    if (RtFunc f = slotOf(c, RI_PROC_RELEASE)) st |= ((RtProcDataFunc)f)(p, data);
    return st;
}

// Copy: the class's copy of the data. A class without a copy callback
// shares the data with the copy unless it releases its data (two releases
// of one datum): the copy then holds none.
RtStatus dataCopy(RtPrim *src, RtPrim *dst) {
    RtProceduralClass *c = geomProcClass(src);
    void *data = geomProcData(src);
    if (RtFunc f = slotOf(c, RI_PROC_COPY)) data = ((RtProcCopyFunc)f)(src, data);
    else if (slotOf(c, RI_PROC_RELEASE)) data = nullptr;
    storeData(dst, data);
    return 0;
}

RtStatus dataPrint(RtPrim *p) {
    RtFunc f = slotOf(geomProcClass(p), RI_PROC_PRINT);
    return f ? ((RtProcDataFunc)f)(p, geomProcData(p)) : 0;
}

// The data-object module's value writer and reader, of their own types.
typedef decltype(&RiDataObjectWrite) DataObjectWriteFunc;
typedef decltype(&RiDataObjectRead) DataObjectReadFunc;
constexpr RtNat32 CODE_TEXT = 6;

// Stream write of "procclass": the class name, then the class's data.
RtStatus classWrite(RtPrim *p, void *stream) {
    RtProceduralClass *c = geomProcClass(p);
    auto write = (DataObjectWriteFunc)RiCallBackGet(0x700004u);
    if (!write) return 2;
    // A text value is handed over as the text itself (reading gives back
    // the address of a new copy).
    const char *name = c && c->name ? c->name : "";
    RtStatus st = write(CODE_TEXT, const_cast<char *>(name), (RtObjectStream *)stream);
    if (RI_STATUS_FAILED(st)) return st;
    if (RtFunc f = slotOf(c, RI_PROC_WRITE)) st |= ((RtProcStreamFunc)f)(p, geomProcData(p), stream);
    return st;
}

// Stream read of "procclass": the class of the name read (the first of
// that name), whose read callback then reads the data into "procdata". No
// such class: nothing further is read.
RtStatus classRead(RtPrim *p, void *stream) {
    auto read = (DataObjectReadFunc)RiCallBackGet(0x700005u);
    if (!read) return 2;
    char *name = nullptr;
    RtStatus st = read(CODE_TEXT, &name, (RtObjectStream *)stream);
    if (RI_STATUS_FAILED(st) || !name) {
        RiDeallocate(name);
        return st ? st : 2;
    }
    RtProceduralClass *c = geomProcClassFind(name);
    RiDeallocate(name);
    if (!c) return 0;
    st = grpSetPtr(p, RI_PROP_PROCCLASS, c);
    if (st) return st;
    RtFunc f = slotOf(c, RI_PROC_READ);
    if (!f) return 0;
    void *data = geomProcData(p);
    st = ((RtProcReadFunc)f)(p, &data, stream);
    if (RtStatus s2 = grpSetPtr(p, RI_PROP_PROCDATA, data)) st |= s2;
    return st;
}

void setHooks() {
    if (RtPropertyDeclaration *d = geomDecl(RI_KIND_PRIMITIVE, RI_PROP_INDEX(RI_PROP_PROCDATA))) {
        d->release = (RtFunc)dataRelease;
        d->copy = (RtFunc)dataCopy;
        d->print = (RtFunc)dataPrint;
    }
    if (RtPropertyDeclaration *d = geomDecl(RI_KIND_PRIMITIVE, RI_PROP_INDEX(RI_PROP_PROCCLASS))) {
        d->archiveRead = (RtFunc)classRead;
        d->archiveWrite = (RtFunc)classWrite;
    }
    geomDeclChanged();
}

// Every primitive named by a ring, and the members of flattened instances
// in it: the primitives whose lineage may name a contracted composite.
void lineageHolders(RtGeomReference *ring, RtGeomReference **out) {
    grpEachRef(ring, [&](RtGeomReference *r) {
        auto *p = (RtPrim *)r->entity;
        if (!p) return;
        grpAppend(out, p);
        if ((p->flags & RI_PRIM_TYPE_MASK) == RI_PRIM_INSTANCE)
            grpEachRef((RtGeomReference *)grpGetPtr(p, RI_PROP_PREFS), [&](RtGeomReference *m) {
                if (m->entity) grpAppend(out, m->entity);
            });
    });
}

// The ring without the references to primitives in `gone` (those references
// are freed); the others keep their order. Consumes the ring; answers the
// ring that is left (null when none is).
RtGeomReference *withoutGone(RtGeomReference *ring, const std::unordered_set<RtPrim *> &gone) {
    RtGeomReference *kept = nullptr;
    while (ring) {
        RtGeomReference *n = nullptr;
        ring = RiPrimitiveReferenceRemove(ring, &n);
        if (gone.count((RtPrim *)n->entity)) {
            geomRefFree(n);
            continue;
        }
        if (kept) {
            n->next = kept->next;
            kept->next = n;
        }
        kept = n;
    }
    return kept;
}

// Drops primitives that are about to be destroyed from the "parent" and the
// owned ancestor lists of the holders.
void forget(RtGeomReference *holders, const std::unordered_set<RtPrim *> &gone) {
    grpEachRef(holders, [&](RtGeomReference *r) {
        auto *p = (RtPrim *)r->entity;
        if (gone.count(p)) return;
        if (geomOffset(p->contents, RI_KIND_PRIMITIVE, RI_PROP_INDEX(RI_PROP_PARENT)) >= 0 &&
            gone.count((RtPrim *)grpGetPtr(p, RI_PROP_PARENT)))
            grpSetPtr(p, RI_PROP_PARENT, p);
        if (!(p->flags & RI_PRIM_OWNS_ANCESTORS)) return;
        RtGeomReference *kept = withoutGone((RtGeomReference *)grpGetPtr(p, RI_PROP_ANCESTORS), gone);
        grpSetPtr(p, RI_PROP_ANCESTORS, kept);
        if (!kept) p->flags &= ~RI_PRIM_OWNS_ANCESTORS;
    });
}

} // namespace

RtProceduralClass *geomProcClass(RtPrim *prim) {
    return prim ? (RtProceduralClass *)grpGetPtr(prim, RI_PROP_PROCCLASS) : nullptr;
}
void *geomProcData(RtPrim *prim) { return prim ? grpGetPtr(prim, RI_PROP_PROCDATA) : nullptr; }

RtProceduralClass *geomProcClassFind(const char *name) {
    if (!name) return nullptr;
    RtProceduralClass *c = g_proc.first;
    while (c && !(c->name && std::strcmp(c->name, name) == 0)) c = c->next;
    return c;
}

RtStatus geomProcStart(GeomState *) {
    g_proc = ProcState{};
    g_proc.records = RiFreeListCreate(FL_CLASSES, sizeof(RtProceduralClass));
    if (!g_proc.records) return RI_ERR_NO_MEMORY;
    setHooks();
    return geomProxyStart();
}

void geomProcEnd(GeomState *) {
    geomProxyEnd();
    while (g_proc.first) RiProceduralClassDestroy(g_proc.first);
    if (g_proc.records) RiFreeListDestroy(g_proc.records);
    g_proc = ProcState{};
}

RtStatus geomProceduralBounds(RtPrim *prim) {
    if (!prim || (prim->flags & RI_PRIM_CREATED)) return 0;
    RtFunc f = slotOf(geomProcClass(prim), RI_PROC_BOUNDS);
    return f ? ((RtProcDataFunc)f)(prim, geomProcData(prim)) : 0;
}

RtGeomReference *geomProceduralExpand(RtPrim *prim, RtContents *contents, RtNat32 flags) {
    GeomState *s = geomState();
    RtFunc f = slotOf(geomProcClass(prim), RI_PROC_EXPAND);
    if (!s || !f) return nullptr;
    RtGeomReference *ring = ((RtProcExpandFunc)f)(prim, geomProcData(prim), contents, flags);
    if (!ring || !((flags | s->expansionFlags) & FLATTEN)) return ring;
    // Flattening: the class's products are flattened in turn; composites
    // that the expansion made are contracted once their members are listed.
    // The inner expansion retains nothing on the class's products (they may
    // be contracted below, their retained lists with them): the caller's
    // expansion retains the whole result when it asks to.
    RtGeomReference *out = RiPrimitiveReferenceExpand(ring, flags & ~RETAIN);
    std::unordered_set<RtPrim *> gone;
    grpEachRef(ring, [&](RtGeomReference *r) {
        auto *p = (RtPrim *)r->entity;
        if (!p) return;
        const RtNat32 type = p->flags & RI_PRIM_TYPE_MASK;
        const bool composite = type == RI_PRIM_INSTANCE || type == RI_PRIM_GROUP ||
                               (type == RI_PRIM_PROCEDURAL && (p->flags & EXPANDS_FURTHER));
        if (composite && (p->flags & RI_PRIM_EXPANDED) && !(p->flags & RI_PRIM_NO_DESTROY)) gone.insert(p);
    });
    if (!gone.empty()) {
        // A contracted composite listed in the result would dangle: it leaves.
        out = withoutGone(out, gone);
        RtGeomReference *holders = nullptr;
        lineageHolders(out, &holders);
        forget(holders, gone);
        geomRefRingDestroy(holders);
    }
    grpEachRef(ring, [&](RtGeomReference *r) {
        if (!gone.count((RtPrim *)r->entity)) return;
        geomLineageForget((RtPrim *)r->entity);
        RiPrimitiveContract((RtPrim *)r->entity);
    });
    geomRefRingDestroy(ring);
    return out;
}

extern "C" {

RtProceduralClass *RiProceduralClassCreate(void) {
    if (!geomState() || !g_proc.records) return nullptr;
    auto *c = (RtProceduralClass *)RiFreeListAllocate(g_proc.records);
    if (!c) return nullptr;
    std::memset((void *)c, 0, sizeof *c);
    c->next = g_proc.first;
    g_proc.first = c;
    return c;
}

RtStatus RiProceduralClassDestroy(RtProceduralClass *cls) {
    if (!cls) return 0;
    // The module's own proxy class lives as long as the module; a class not
    // in the list (destroyed already, or never made) is left alone.
    if (geomProxyIsClass(cls)) return RI_ERR_BAD_ARG;
    bool listed = false;
    for (RtProceduralClass **at = &g_proc.first; *at; at = &(*at)->next)
        if (*at == cls) {
            *at = cls->next;
            listed = true;
            break;
        }
    if (!listed) return RI_ERR_BAD_ARG;
    RiDeallocate(cls->name);
    cls->name = nullptr;
    if (g_proc.records) RiFreeListDeallocate(g_proc.records, cls);
    return 0;
}

RtStatus RiProceduralClassSetName(RtProceduralClass *cls, const char *name) {
    if (!cls || !name || !*name) return NAME_BAD_ARG;
    const size_t n = std::strlen(name) + 1;
    auto *copy = (char *)RiAllocate(n);
    if (!copy) return NAME_NO_MEMORY;
    std::memcpy(copy, name, n);
    RiDeallocate(cls->name);
    cls->name = copy;
    return 0;
}

const char *RiProceduralClassGetName(RtProceduralClass *cls) { return cls ? cls->name : nullptr; }

RtStatus RiProceduralClassSetCallBack(RtProceduralClass *cls, RtNat32 slot, RtFunc function) {
    if (cls && slot >= 1 && slot <= SLOTS) cls->slots[slot - 1] = function;
    return 0;
}

RtPrim *RiPrimitiveCreateProcedural(RtProceduralClass *cls, void *data) {
    if (!cls || !geomState()) return nullptr;
    RtPrim *p = RiPrimitiveCreate(RiPrimTypeGetDefaultContents(RI_PRIM_PROCEDURAL), RI_PRIM_PROCEDURAL);
    if (!p) return nullptr;
    // The data goes in first: until the class is stored, destroying the
    // primitive hands nothing to the class.
    if (grpSetPtr(p, RI_PROP_PROCDATA, data) != 0 || grpSetPtr(p, RI_PROP_PROCCLASS, cls) != 0) {
        storeData(p, nullptr);
        RiPrimitiveDestroy(p);
        return nullptr;
    }
    if (RtFunc f = slotOf(cls, RI_PROC_ATTACH)) ((RtProcDataFunc)f)(p, data);
    if (slotOf(cls, RI_PROC_BOUNDS)) p->flags &= ~RI_PRIM_CREATED;
    return p;
}

} // extern "C"
