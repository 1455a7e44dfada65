// persist_archive.cpp - surfaces as elements of the kernel archive (both
// forms): the archive types of surface classes ("SurfClass"), surface curves
// ("SurfCurve"), the trimming entities ("SfEntity" and one type per entity
// kind) and the vertices shared by model edges ("SfVertex"), and the archive
// hooks of the surface properties.
//
// The entities form a graph full of cycles (a loop names its face edges,
// each face edge its loop, partners name each other). The archive reader
// binds a shared object to its number as soon as the element sets its
// object, so an "SfEntity" makes its entity and sets it when the element
// begins: every reference met while its children are read, back to an
// element still open, then resolves to it. The kind elements inside fill
// the entity their parent made.
//
// Entities belong to the graph they are read into: an "SfEntity" value
// nobody took frees nothing of the graph but a face record no primitive
// holds (the pools of the entity kinds hold the rest), for a graph dropped
// half read cannot be walked safely.
//
// A primitive read inside a record (its element is the record's primitive,
// not a reference to one read elsewhere) belongs to the read of the tree
// until the outermost surface is done. Then it is either the only surface of
// its record, and stays (another value may name it), or it stands for a
// surface that took the same record: that surface becomes the record's and
// the primitive read inside goes. A tree whose record nobody outside it
// took is dropped whole, the primitives read inside it with it.
#include <algorithm>
#include <cstring>
#include <map>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "quarn/rismaio.h"
#include "rigeom/persistint.h"
#include "rismaio/smaint.h"
#include "risurf/surfint.h"

namespace {

constexpr RtVersion VERSION = 0x7040000u;
constexpr RtNat32 BY_REF = RI_SMA_BY_REFERENCE;
constexpr RtStatus ST_FAIL = 2u;

constexpr RtNat32 TAG_CLASS = 0xE0001u, TAG_CURVE = 0xE0002u, TAG_ENTITY = 0xE0005u, TAG_VERTEX = 0xE0006u,
                  TAG_EDGE = 0xE000Au, TAG_FACE = 0xE000Bu, TAG_PRIM_FACE = 0xE000Cu, TAG_FACE_EDGE = 0xE000Du,
                  TAG_PRIM_FACE_EDGE = 0xE000Eu, TAG_LOOP = 0xE000Fu, TAG_PRIM_LOOP = 0xE0010u;
constexpr RtNat32 TAG_PRIM = 0x20001u, TAG_NOPROP = 0x2000Eu, TAG_DOUBLES = 118u;

int g_noProp; // the object every "NoProp" written here stands for

// Primitives read inside a record's element (not yet handed to anyone
// else), with where each was bound: its shared number stops resolving when
// the primitive goes before the read ends.
std::map<RtPrim *, SmaBinding> g_heldPrims;
// The primitives that took each record of the tree into their "face_loop".
std::map<RtSfFace *, std::vector<RtPrim *>> g_holders;
// The face records some primitive of the latest read took and that are
// still there, over every tree of the read: a primitive of a later tree
// naming one again (a copy of a surface written after other surfaces) holds
// it too. Only a record of the same read can be named again.
std::set<const void *> g_takenRecords;
const RcDataSource *g_takenSource = nullptr;
RtNat32 g_takenGeneration = 0;
// The face records the tree's entity elements made. A record is only looked
// at while no primitive outside the tree holds it: only such a primitive can
// have released it.
std::set<void *> g_records;
// The entity elements begun and not yet ended.
std::set<RtArchiveElement *> g_openEntities;
// The face records whose value was released unclaimed while an entity
// element was open: their drop waits for the open elements to end, or for
// the next tree (a read given up drops its open elements unended).
std::set<RtSfFace *> g_putOff;
// Where each entity, vertex and curve a read made is bound to its shared
// number. These go with whatever holds them (a record with its primitive's
// last hold, a curve with its face edge), which may be before the read is
// over: their numbers then stop resolving, so that a later reference in the
// same read reads as none instead of naming a freed object.
SmaBoundObjects g_bound;
// The face records whose own value (the "SfEntity" element's, not a
// reference to it) nobody has taken or released yet. A primitive that took
// the record by reference and goes first (a damaged archive can leave it
// where nobody takes it) gives its hold back without freeing the record: the
// value still names it, and its taker or its release settles it.
std::set<const void *> g_ownValues;
// The records left to their value so: no primitive holds them any more.
std::set<const void *> g_keptRecords;
// The surface curves reads (of either form) made that are still there. A
// curve belongs to the face edge that took it, and the face edge to the
// record that reaches it; a damaged archive can leave face edges no record
// reaches, which stay in the entity pools with their curves. The curves'
// data is not pooled: whatever curve is still here when its class goes (the
// patch module ends before this one) or the module ends is released then.
std::set<const void *> *g_readCurves = nullptr;
// The curves face edges of reads took, while they are there, each with
// whether a primitive-side face edge holds it (EDGE_CURVE_DESTROYER) and
// whether a face edge took its own value (EDGE_CURVE_OWN_TAKEN). A
// primitive-side face edge destroys its curve when it goes; a damaged
// archive can name one curve for two of them (an element numbered as an
// earlier curve reads as a reference to it), and the second is refused: the
// curve would otherwise be destroyed twice, or used by the one after the
// other went. For the same reason such a face edge refuses a curve it
// reaches by reference when no face edge took the curve's own value: that
// value still owns it (another element's child, or the root's). A curve a
// face edge took by reference is that face edge's: its own value, when
// nobody takes it, leaves it alone.
constexpr unsigned EDGE_CURVE_DESTROYER = 1u, EDGE_CURVE_OWN_TAKEN = 2u;
std::map<const void *, unsigned> g_edgeCurves;

void bind(RtArchiveElement *e, const void *object) { g_bound.Note(e, object); }

// Adds to one of the read's sets; false when there is no memory for it.
bool remember(std::set<const void *> &set, const void *object) {
    try {
        set.insert(object);
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

// Destroys a primitive the read held; a later reference to it reads as none.
// One whose stored flags refuse destruction says so and goes all the same:
// only the read holds it, and kept it would never release its class data.
void destroyHeld(RtPrim *prim, const SmaBinding &b) {
    smaBindingForget(b, prim);
    for (auto &entry : g_holders) {
        std::vector<RtPrim *> &prims = entry.second;
        prims.erase(std::remove(prims.begin(), prims.end(), prim), prims.end());
    }
    if (RiPrimitiveDestroy(prim) != 0 && (prim->flags & RI_PRIM_NO_DESTROY)) {
        prim->flags &= ~RI_PRIM_NO_DESTROY;
        RiPrimitiveDestroy(prim);
    }
}

// Whether a primitive the read does not hold took the record.
bool heldOutside(RtSfFace *record) {
    auto at = g_holders.find(record);
    if (at == g_holders.end()) return false;
    for (RtPrim *p : at->second)
        if (!g_heldPrims.count(p)) return true;
    return false;
}

// The primitives read inside records that stand for a surface outside them
// holding the same record go; the surface becomes the record's. Each gives
// its own hold on the record back.
void settleHeld() {
    std::map<RtPrim *, SmaBinding> held;
    held.swap(g_heldPrims);
    for (auto &[prim, binding] : held) {
        RtSfFace *record = surfRecordOf(prim);
        auto at = record ? g_holders.find(record) : g_holders.end();
        RtPrim *outside = nullptr;
        if (at != g_holders.end())
            for (RtPrim *p : at->second)
                if (p != prim && !held.count(p)) outside = p;
        if (!outside) continue;
        if (record->primitive == prim) record->primitive = outside;
        destroyHeld(prim, binding);
    }
}

// The primitives read inside records belong to the read until its outermost
// surface is done; a refused read returns them, holding no record. (At
// the hook of the outermost surface, done says the read is over.)
bool leave(bool done) {
    const bool sound = surfReadLeave();
    if (!sound) {
        std::map<RtPrim *, SmaBinding> held;
        held.swap(g_heldPrims);
        for (auto &[prim, binding] : held) {
            surfClearFaceLoop(prim);
            destroyHeld(prim, binding);
        }
    } else if (done && surfReadDepth() == 0) {
        settleHeld();
    }
    return sound;
}

} // namespace

void surfArchiveForgetObject(const void *object) {
    g_putOff.erase((RtSfFace *)object);
    g_takenRecords.erase(object);
    g_ownValues.erase(object);
    g_keptRecords.erase(object);
    g_edgeCurves.erase(object);
    if (g_readCurves && g_readCurves->erase(object) && g_readCurves->empty()) {
        delete g_readCurves;
        g_readCurves = nullptr;
    }
    g_bound.Forget(object);
}

void surfReadCurveMade(RtCurve *curve) {
    if (!curve) return;
    if (!g_readCurves) g_readCurves = new (std::nothrow) std::set<const void *>;
    if (g_readCurves) remember(*g_readCurves, curve);
}

void surfReadCurvesRelease(const RtSurfaceCurveClass *cls) {
    if (!g_readCurves) return;
    std::vector<RtCurve *> gone;
    try {
        for (const void *c : *g_readCurves)
            if (!cls || ((const RtSurfaceCurve *)c)->curveClass == cls) gone.push_back((RtCurve *)c);
    } catch (const std::bad_alloc &) {
    }
    // Each destroy takes its curve out of the set (and may free the set).
    for (RtCurve *c : gone)
        if (g_readCurves && g_readCurves->count(c) && c->methods && c->methods->destroy) c->methods->destroy(c);
}

void surfArchiveForgetAll() {
    g_bound.Clear();
    delete g_readCurves;
    g_readCurves = nullptr;
    g_edgeCurves.clear();
    g_ownValues.clear();
    g_keptRecords.clear();
    g_putOff.clear();
    g_takenRecords.clear();
    g_takenSource = nullptr;
}

bool surfArchiveKeepRecord(const RtSfFace *record) {
    if (!record || !g_ownValues.count(record) || !remember(g_keptRecords, record)) return false;
    // No primitive holds it now: the next to take it holds the count it has.
    g_takenRecords.erase(record);
    return true;
}

void surfArchiveForget(RtPrim *prim) {
    g_heldPrims.erase(prim);
    for (auto &entry : g_holders) {
        std::vector<RtPrim *> &prims = entry.second;
        prims.erase(std::remove(prims.begin(), prims.end(), prim), prims.end());
    }
    // The primitive's last hold releases its record: the read forgets it.
    RtSfFace *record = surfRecordOf(prim);
    if (record && record->refCount <= 1) {
        g_holders.erase(record);
        if (!g_ownValues.count(record)) g_records.erase(record);
    }
}

namespace {

// The outermost face record of a tree nobody took: unless a primitive
// outside the tree holds it, the tree is dropped. The primitives read inside
// it go, and the curves of the record and of the records only they held. The
// entities stay in the pools: later references to them may still come.
void dropRecord(RtSfFace *record) {
    if (!g_openEntities.empty()) {
        try {
            g_putOff.insert(record);
        } catch (const std::bad_alloc &) {
        }
        return;
    }
    if (heldOutside(record)) return;
    std::set<RtSfFace *> records{record};
    std::map<RtPrim *, SmaBinding> prims;
    prims.swap(g_heldPrims);
    for (auto &entry : prims)
        if (RtSfFace *r = surfRecordOf(entry.first)) records.insert(r);
    for (auto &[prim, binding] : prims) {
        surfClearFaceLoop(prim);
        destroyHeld(prim, binding);
    }
    for (RtSfFace *r : records) {
        if (prims.count(r->primitive)) r->primitive = nullptr;
        if (!heldOutside(r)) surfRecordDrop(r);
    }
}

// Carries out the drops put off while entity elements were open: each such
// record nobody outside took goes with the primitives read inside it (the
// rest of its tree is settled by its own outermost record). Its curves are
// released too unless withCurves is false (their class is going, which
// releases them itself).
void dropPutOff(bool withCurves) {
    std::set<RtSfFace *> records;
    records.swap(g_putOff);
    for (RtSfFace *record : records) {
        if (!g_records.count(record) || heldOutside(record)) continue;
        std::vector<std::pair<RtPrim *, SmaBinding>> prims;
        for (auto &entry : g_heldPrims)
            if (surfRecordOf(entry.first) == record) prims.push_back(entry);
        for (auto &[prim, binding] : prims) {
            g_heldPrims.erase(prim);
            if (record->primitive == prim) record->primitive = nullptr;
            surfClearFaceLoop(prim);
            destroyHeld(prim, binding);
        }
        g_records.erase(record);
        if (withCurves && !heldOutside(record)) surfRecordDrop(record);
    }
}

} // namespace

void surfArchiveReadsOver() {
    if (g_putOff.empty()) return;
    g_openEntities.clear();
    dropPutOff(false);
}

namespace {

// ---- Element helpers ----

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

// Marks a child value taken: its object now belongs to the taker.
void take(RtArchiveValue *v) {
    if ((RtNat32)v->type == TAG_ENTITY && !v->borrowed) {
        g_ownValues.erase(v->value);
        g_keptRecords.erase(v->value);
    }
    v->type = -1;
    v->value = nullptr;
}

// The first child not yet taken of the type (and slot, when slot >= 0),
// taken; null when there is none.
void *takeChild(RtArchiveElement *e, RtNat32 type, int slot = -1) {
    for (RtArchiveValue *v : childValues(e))
        if ((RtNat32)v->type == type && (slot < 0 || v->group == slot)) {
            void *o = v->value;
            take(v);
            return o;
        }
    return nullptr;
}

bool natAttribute(RtArchiveElement *e, RtNat32 number, RtNat32 *out) {
    RtData *d = RiSMAElementGetAttribute(e, number, 1);
    if (!d) return false;
    *out = d->u.n32;
    return true;
}

bool doubleAttribute(RtArchiveElement *e, RtNat32 number, double *out) {
    RtData *d = RiSMAElementGetAttribute(e, number, 1);
    if (!d) return false;
    *out = d->u.d;
    return true;
}

RtStatus setNat(RcTagAttributes *t, RtNat32 number, RtNat32 value) {
    RtData d{};
    d.type = RI_TYPE_NAT32;
    d.u.n32 = value;
    return RiSMAAttributesSetValue(t, number, &d, 0);
}

RtStatus setDouble(RcTagAttributes *t, RtNat32 number, double value) {
    RtData d{};
    d.type = RI_TYPE_DOUBLE;
    d.u.d = value;
    return RiSMAAttributesSetValue(t, number, &d, 0);
}

RtStatus setString(RcTagAttributes *t, RtNat32 number, const char *value) {
    RtData d{};
    d.type = RI_TYPE_STRING;
    d.u.str = const_cast<char *>(value);
    return RiSMAAttributesSetValue(t, number, &d, 0);
}

// An entity by reference, in a slot; nothing for none.
RtStatus writeEntity(RcElementHandler *w, void *entity, RtNat32 slot) {
    return entity ? RiSMAObjectWrite(BY_REF | TAG_ENTITY, w, slot, 0, entity) : 0;
}

// The entity the element's parent element is filling: only an entity element
// or a kind element that passes its entity on holds one (the user datum of
// any other element is that element's own).
void *parentEntity(RtArchiveElement *e) {
    RtArchiveElement *p = RiSMAElementGetParent(e);
    if (!p) return nullptr;
    const RtNat32 type = (RtNat32)RiSMAElementGetType(p);
    if (type != TAG_ENTITY && type != TAG_PRIM_FACE && type != TAG_PRIM_FACE_EDGE && type != TAG_PRIM_LOOP)
        return nullptr;
    return RiSMAElementGetUserData(p);
}

// A kind element passes its entity on to the elements inside it.
RtStatus passOn(RtArchiveElement *e) {
    void *entity = parentEntity(e);
    return entity ? RiSMAElementSetUserData(e, entity) : ST_FAIL;
}

bool isKind(void *entity, RtNat32 number) { return entity && ((RtSfEntity *)entity)->kind->number == number; }

// Takes the entity of a slot into *out when it is of one of the kinds (none
// is fine); false for an entity of another kind, which a damaged archive
// could name and nothing may then treat as the kind its field holds.
bool takeEntity(RtArchiveElement *e, int slot, std::initializer_list<RtNat32> kinds, void **out) {
    void *x = nullptr;
    for (RtArchiveValue *v : childValues(e))
        if ((RtNat32)v->type == TAG_ENTITY && v->group == slot) {
            x = v->value;
            take(v);
            break;
        }
    *out = x;
    if (!x) return true;
    for (RtNat32 k : kinds)
        if (isKind(x, k)) return true;
    *out = nullptr;
    return false;
}


RtSfEntityKind *kindOf(SurfState *s, RtNat32 number) {
    for (RtSfEntityKind &k : s->kinds)
        if (k.number == number) return &k;
    return nullptr;
}

// A fresh entity of the kind; null for an unknown kind or when none can be had.
void *entityMake(RtNat32 kind) {
    SurfState *s = surfState();
    if (!s) return nullptr;
    switch (kind) {
    case RI_SF_FACE: return surfFaceCreate(false);
    case RI_SF_PRIM | RI_SF_FACE: return surfFaceCreate(true);
    case RI_SF_LOOP: return surfLoopCreate(false);
    case RI_SF_PRIM | RI_SF_LOOP: return surfLoopCreate(true);
    case RI_SF_FACE_EDGE: return surfPieceCreate();
    case RI_SF_PRIM | RI_SF_FACE_EDGE: {
        auto *fe = surfNew<RtFaceEdge>(s->lists[KIND_PRIM_EDGE]);
        if (fe) fe->kind = &s->kinds[KIND_PRIM_EDGE];
        return fe;
    }
    case RI_SF_EDGE: return surfEdgeCreate();
    default: return nullptr;
    }
}

// ---- "SfEntity" ----

RtStatus entityWrite(RcElementHandler *w, void *object, RcTagAttributes *table) {
    SurfState *s = surfState();
    const RtNat32 kind = surfKindNumber(object);
    RtSfEntityKind *k = s && kind ? kindOf(s, kind) : nullptr;
    if (kind && !k) return SURF_BAD;
    RtStatus st = setNat(table, 1, kind);
    st |= RiSMAElementWriteAttributes(w, TAG_ENTITY, table);
    if (RI_STATUS_FAILED(st) || !k) return st;
    return st | RiSMAObjectWrite(k->objectType, w, 0, 0, object);
}

// Destroys the primitives the read still holds, each record naming one
// named none afterwards.
void dropHeldPrims() {
    std::map<RtPrim *, SmaBinding> prims;
    prims.swap(g_heldPrims);
    for (auto &[prim, binding] : prims) {
        RtSfFace *record = surfRecordOf(prim);
        if (record && record->primitive == prim) record->primitive = nullptr;
        surfClearFaceLoop(prim);
        destroyHeld(prim, binding);
    }
}

// Entity elements nest; the records read inside them are checked when the
// outermost one ends, every entity they reach then being filled.
RtStatus entityCreate(RtArchiveElement *e) {
    // The nesting is counted from the element's own ancestors: a read given
    // up half way (its open elements dropped unended) leaves nothing behind.
    int depth = 0;
    for (RtArchiveElement *p = RiSMAElementGetParent(e); p; p = RiSMAElementGetParent(p)) depth += (int)g_openEntities.count(p);
    if (depth == 0) {
        // An outermost entity starts a new tree: what earlier ones held is
        // theirs, and the earlier tree is over (any element still listed as
        // open was dropped unended): the drops it put off are carried out.
        g_openEntities.clear();
        dropPutOff(true);
        // The first tree of another read (another source, or the same one
        // since its table was reset): no earlier record can be named again.
        const RcDataSource *source = e->source;
        const RtNat32 generation = source ? source->generation : 0;
        if (source != g_takenSource || generation != g_takenGeneration) {
            g_takenRecords.clear();
            g_takenSource = source;
            g_takenGeneration = generation;
        }
        // Primitives an earlier tree still holds were never settled: no
        // surface took its outermost record and no release dropped it (a
        // damaged archive begins this tree inside an element of that one, or
        // ends the earlier one where nobody takes it). Nothing else holds
        // them, and this tree's bookkeeping replaces theirs: they go now, as
        // those of a dropped tree do.
        dropHeldPrims();
        g_holders.clear();
        g_records.clear();
        surfReadReset();
    }
    g_openEntities.insert(e);
    surfReadEnter();
    RtNat32 kind = 0;
    if (!natAttribute(e, 1, &kind)) return ST_FAIL;
    if (!kind) return 0;
    void *entity = entityMake(kind);
    if (!entity) return SURF_NOMEM;
    if (kind == (RI_SF_PRIM | RI_SF_FACE)) g_records.insert(entity);
    RtStatus st = RiSMAElementSetUserData(e, entity);
    st |= RiSMAElementSetObject(e, entity);
    bind(e, entity);
    if (kind == (RI_SF_PRIM | RI_SF_FACE) && !RI_STATUS_FAILED(st)) remember(g_ownValues, entity);
    return st;
}

RtStatus entityEnd(RtArchiveElement *e, RtStatus children) {
    g_openEntities.erase(e);
    const bool sound = leave(false);
    if (g_openEntities.empty()) dropPutOff(true);
    return sound ? children : ST_FAIL;
}

void entityRelease(RtArchiveValue *v) { v->value = nullptr; }

// An "SfEntity" nobody took: a face record of its own is dropped.
void entityValueRelease(RtArchiveValue *v) {
    void *entity = v->value;
    v->value = nullptr;
    if (entity && !v->borrowed) g_ownValues.erase(entity);
    // A record left to this value, which nobody took: it goes as a dropped
    // tree's record does, by its curves (it may be half read).
    if (entity && !v->borrowed && g_keptRecords.erase(entity)) {
        g_records.erase(entity);
        if (!g_holders.count((RtSfFace *)entity)) surfRecordDrop((RtSfFace *)entity);
        return;
    }
    if (entity && !v->borrowed && (RtNat32)v->type == TAG_ENTITY && g_records.count(entity))
        dropRecord((RtSfFace *)entity);
}

// ---- Kind elements ----

RtStatus faceWrite(RcElementHandler *w, void *object, RcTagAttributes *table) {
    auto *f = (RtSfFace *)object;
    if (!f) return SURF_BAD;
    RtStatus st = RiSMAElementWriteAttributes(w, TAG_FACE, table);
    return st | writeEntity(w, f->loops, 0);
}

RtStatus faceEnd(RtArchiveElement *e, RtStatus children) {
    if (RI_STATUS_FAILED(children)) return children;
    auto *f = (RtSfFace *)parentEntity(e);
    if (!f || !(isKind(f, RI_SF_FACE) || isKind(f, RI_SF_PRIM | RI_SF_FACE))) return ST_FAIL;
    void *loops = nullptr;
    const bool ok = takeEntity(e, 0, {RI_SF_LOOP, RI_SF_PRIM | RI_SF_LOOP}, &loops);
    f->loops = (RtFaceLoop *)loops;
    return ok ? 0 : ST_FAIL;
}

RtStatus primFaceWrite(RcElementHandler *w, void *object, RcTagAttributes *table) {
    auto *f = (RtSfFace *)object;
    if (!f) return SURF_BAD;
    RtStatus st = setNat(table, 1, f->flags);
    st |= RiSMAElementWriteAttributes(w, TAG_PRIM_FACE, table);
    if (RI_STATUS_FAILED(st)) return st;
    st |= RiSMAObjectWrite(TAG_FACE, w, 0, 0, f);
    if (f->primitive && !RI_STATUS_FAILED(st)) st |= RiSMAObjectWrite(BY_REF | TAG_PRIM, w, 0, 0, f->primitive);
    return st;
}

RtStatus primFaceEnd(RtArchiveElement *e, RtStatus children) {
    if (RI_STATUS_FAILED(children)) return children;
    auto *f = (RtSfFace *)RiSMAElementGetUserData(e);
    RtNat32 flags = 0;
    if (!isKind(f, RI_SF_PRIM | RI_SF_FACE) || !natAttribute(e, 1, &flags)) return ST_FAIL;
    f->flags = (RtNat16)flags;
    // A primitive still being read cannot be named yet: its "face_loop"
    // property sets it then. One read inside the record is the record's
    // until the read is done: a refused record returns it. One read inside
    // that is no surface of this record (a damaged archive: its "face_loop"
    // is missing, none, or another record) is not taken: the element's end
    // releases it with the other values nobody took.
    for (RtArchiveValue *v : childValues(e))
        if ((RtNat32)v->type == TAG_PRIM) {
            if (!v->borrowed && v->value && surfRecordOf((RtPrim *)v->value) != f) break;
            f->primitive = (RtPrim *)v->value;
            if (!v->borrowed && f->primitive)
                g_heldPrims[f->primitive] = smaValueBinding(e, v);
            // The record names it by reference: one the geometry read would
            // otherwise destroy at its end (read whole in a primitive's
            // "next" and taken by nobody) stays.
            if (v->borrowed && f->primitive) geomArchiveLooseKeep(f->primitive);
            take(v);
            break;
        }
    if (!f->evaluator) f->evaluator = RiSurfaceEvaluatorCreate();
    return f->evaluator ? 0 : SURF_NOMEM;
}

RtStatus loopWrite(RcElementHandler *w, void *object, RcTagAttributes *table) {
    auto *l = (RtFaceLoop *)object;
    if (!l) return SURF_BAD;
    RtStatus st = RiSMAElementWriteAttributes(w, TAG_LOOP, table);
    void *refs[4] = {l->parent, l->next, l->first, l->last};
    for (RtNat32 i = 0; i < 4 && !RI_STATUS_FAILED(st); ++i) st |= writeEntity(w, refs[i], i);
    return st;
}

RtStatus loopEnd(RtArchiveElement *e, RtStatus children) {
    if (RI_STATUS_FAILED(children)) return children;
    auto *l = (RtFaceLoop *)parentEntity(e);
    if (!isKind(l, RI_SF_LOOP) && !isKind(l, RI_SF_PRIM | RI_SF_LOOP)) return ST_FAIL;
    void *v[4] = {};
    bool ok = takeEntity(e, 0, {RI_SF_FACE, RI_SF_PRIM | RI_SF_FACE, RI_SF_LOOP, RI_SF_PRIM | RI_SF_LOOP}, &v[0]);
    ok &= takeEntity(e, 1, {RI_SF_LOOP, RI_SF_PRIM | RI_SF_LOOP}, &v[1]);
    ok &= takeEntity(e, 2, {RI_SF_FACE_EDGE, RI_SF_PRIM | RI_SF_FACE_EDGE}, &v[2]);
    ok &= takeEntity(e, 3, {RI_SF_FACE_EDGE, RI_SF_PRIM | RI_SF_FACE_EDGE}, &v[3]);
    l->parent = v[0];
    l->next = (RtFaceLoop *)v[1];
    l->first = (RtFaceEdge *)v[2];
    l->last = (RtFaceEdge *)v[3];
    return ok ? 0 : ST_FAIL;
}

RtStatus primLoopWrite(RcElementHandler *w, void *object, RcTagAttributes *table) {
    if (!object) return SURF_BAD;
    RtStatus st = RiSMAElementWriteAttributes(w, TAG_PRIM_LOOP, table);
    return st | RiSMAObjectWrite(TAG_LOOP, w, 0, 0, object);
}

RtStatus primLoopEnd(RtArchiveElement *, RtStatus children) { return children; }

RtStatus curveWriteRef(RcElementHandler *w, RtCurve *c) {
    return c ? RiSMAObjectWrite(BY_REF | TAG_CURVE, w, 0, 0, c) : 0;
}

// Takes the face edge's curve (none is fine). A primitive-side face edge
// refuses a curve another one took, or one it reaches by reference whose own
// value no face edge took: the curve is left to its value (released with it
// when it is the element's own) and the face edge has none.
bool takeCurve(RtArchiveElement *e, RtFaceEdge *f) {
    f->curve = nullptr;
    for (RtArchiveValue *v : childValues(e)) {
        if ((RtNat32)v->type != TAG_CURVE) continue;
        auto *c = (RtCurve *)v->value;
        if (c) {
            const bool primSide = isKind(f, RI_SF_PRIM | RI_SF_FACE_EDGE);
            auto at = g_edgeCurves.find(c);
            const unsigned held = at != g_edgeCurves.end() ? at->second : 0u;
            if (primSide && (held & EDGE_CURVE_DESTROYER)) return false;
            if (primSide && v->borrowed && !(held & EDGE_CURVE_OWN_TAKEN)) return false;
            try {
                g_edgeCurves[c] = held | (primSide ? EDGE_CURVE_DESTROYER : 0u) | (v->borrowed ? 0u : EDGE_CURVE_OWN_TAKEN);
            } catch (const std::bad_alloc &) {
                return false;
            }
        }
        f->curve = c;
        take(v);
        return true;
    }
    return true;
}

RtStatus faceEdgeWrite(RcElementHandler *w, void *object, RcTagAttributes *table) {
    auto *f = (RtFaceEdge *)object;
    if (!f) return SURF_BAD;
    RtStatus st = setDouble(table, 1, f->start);
    if (f->link) st |= setNat(table, 2, f->link->flags);
    st |= RiSMAElementWriteAttributes(w, TAG_FACE_EDGE, table);
    if (RI_STATUS_FAILED(st)) return st;
    st |= writeEntity(w, f->parent, 0);
    if (!RI_STATUS_FAILED(st)) st |= writeEntity(w, f->next, 1);
    if (f->link && !RI_STATUS_FAILED(st)) st |= writeEntity(w, f->link->next, 2);
    if (f->link && !RI_STATUS_FAILED(st)) st |= writeEntity(w, f->link->edge, 3);
    if (!RI_STATUS_FAILED(st)) st |= curveWriteRef(w, f->curve);
    return st;
}

RtStatus faceEdgeEnd(RtArchiveElement *e, RtStatus children) {
    if (RI_STATUS_FAILED(children)) return children;
    auto *f = (RtFaceEdge *)parentEntity(e);
    SurfState *s = surfState();
    if (!s || (!isKind(f, RI_SF_FACE_EDGE) && !isKind(f, RI_SF_PRIM | RI_SF_FACE_EDGE))) return ST_FAIL;
    if (!doubleAttribute(e, 1, &f->start)) return ST_FAIL;
    void *parent = nullptr, *next = nullptr;
    bool ok = takeEntity(e, 0, {RI_SF_LOOP, RI_SF_PRIM | RI_SF_LOOP}, &parent);
    ok &= takeEntity(e, 1, {RI_SF_FACE_EDGE, RI_SF_PRIM | RI_SF_FACE_EDGE}, &next);
    f->parent = (RtFaceLoop *)parent;
    f->next = (RtFaceEdge *)next;
    ok &= takeCurve(e, f);
    RtNat32 flags = 0;
    if (natAttribute(e, 2, &flags)) {
        auto *l = surfNew<RtFaceEdgeLink>(s->linkList);
        if (!l) return SURF_NOMEM;
        l->flags = flags;
        void *partner = nullptr, *edge = nullptr;
        ok &= takeEntity(e, 2, {RI_SF_FACE_EDGE, RI_SF_PRIM | RI_SF_FACE_EDGE}, &partner);
        ok &= takeEntity(e, 3, {RI_SF_EDGE}, &edge);
        l->next = (RtFaceEdge *)partner;
        l->edge = (RtSfEdge *)edge;
        f->link = l;
    }
    return ok ? 0 : ST_FAIL;
}

RtStatus primFaceEdgeWrite(RcElementHandler *w, void *object, RcTagAttributes *table) {
    auto *f = (RtFaceEdge *)object;
    if (!f) return SURF_BAD;
    RtStatus st = setDouble(table, 1, f->finish);
    st |= RiSMAElementWriteAttributes(w, TAG_PRIM_FACE_EDGE, table);
    if (RI_STATUS_FAILED(st)) return st;
    return st | RiSMAObjectWrite(TAG_FACE_EDGE, w, 0, 0, f);
}

RtStatus primFaceEdgeEnd(RtArchiveElement *e, RtStatus children) {
    if (RI_STATUS_FAILED(children)) return children;
    auto *f = (RtFaceEdge *)RiSMAElementGetUserData(e);
    if (!isKind(f, RI_SF_PRIM | RI_SF_FACE_EDGE) || !doubleAttribute(e, 1, &f->finish)) return ST_FAIL;
    return 0;
}

RtStatus edgeWrite(RcElementHandler *w, void *object, RcTagAttributes *table) {
    auto *d = (RtSfEdge *)object;
    if (!d) return SURF_BAD;
    RtStatus st = RiSMAElementWriteAttributes(w, TAG_EDGE, table);
    if (!RI_STATUS_FAILED(st)) st |= writeEntity(w, d->first, 0);
    if (d->start && !RI_STATUS_FAILED(st)) st |= RiSMAObjectWrite(BY_REF | TAG_VERTEX, w, 0, 0, d->start);
    if (d->end && !RI_STATUS_FAILED(st)) st |= RiSMAObjectWrite(BY_REF | TAG_VERTEX, w, 1, 0, d->end);
    return st;
}

RtStatus edgeEnd(RtArchiveElement *e, RtStatus children) {
    if (RI_STATUS_FAILED(children)) return children;
    auto *d = (RtSfEdge *)parentEntity(e);
    if (!isKind(d, RI_SF_EDGE)) return ST_FAIL;
    void *first = nullptr;
    if (!takeEntity(e, 0, {RI_SF_FACE_EDGE, RI_SF_PRIM | RI_SF_FACE_EDGE}, &first)) return ST_FAIL;
    d->first = (RtFaceEdge *)first;
    // Each edge holding a vertex counts once in it.
    d->start = (RtSfVertex *)takeChild(e, TAG_VERTEX, 0);
    d->end = (RtSfVertex *)takeChild(e, TAG_VERTEX, 1);
    if (d->start) d->start->count++;
    if (d->end) d->end->count++;
    return 0;
}

// ---- "SfVertex" ----

RtStatus vertexWrite(RcElementHandler *w, void *object, RcTagAttributes *table) {
    if (!object) return SURF_BAD;
    return RiSMAElementWriteAttributes(w, TAG_VERTEX, table);
}

RtStatus vertexCreate(RtArchiveElement *e) {
    RtSfVertex *v = surfVertexCreate();
    if (!v) return SURF_NOMEM;
    RtStatus st = RiSMAElementSetUserData(e, v);
    st |= RiSMAElementSetObject(e, v);
    bind(e, v);
    return st;
}

RtStatus vertexEnd(RtArchiveElement *, RtStatus children) { return children; }

// A vertex no edge took is returned.
void vertexRelease(RtArchiveValue *v) {
    auto *x = (RtSfVertex *)v->value;
    if (x && !v->borrowed && x->count == 0) surfVertexRelease(x);
    v->value = nullptr;
}

// ---- "SurfCurve" ----

RtSurfaceCurveClass *curveClassFind(const char *name) {
    SurfState *s = surfState();
    for (RtSurfaceCurveClass *c = s && name ? s->curveClasses : nullptr; c; c = c->next)
        if (std::strcmp(c->name, name) == 0) return c;
    return nullptr;
}

RtStatus curveWrite(RcElementHandler *w, void *object, RcTagAttributes *table) {
    SurfState *s = surfState();
    auto *c = (RtSurfaceCurve *)object;
    if (!c || !s || c->methods != s->surfaceCurveMethods) return SURF_BAD;
    RtSurfaceCurveClass *cls = c->curveClass;
    if (!cls || !cls->name[0] || cls->dataObjectType == -1) return SURF_BAD;
    RtStatus st = setString(table, 1, cls->name) | setDouble(table, 2, c->start) | setDouble(table, 3, c->finish);
    st |= setNat(table, 4, c->flags);
    if (c->disc && c->discCount) {
        RtData d{};
        d.type = RI_TYPE_DOUBLE_ARRAY;
        d.u.arr.count = c->discCount;
        d.u.arr.data = c->disc;
        st |= RiSMAAttributesSetValue(table, 5, &d, 0);
    }
    st |= RiSMAElementWriteAttributes(w, TAG_CURVE, table);
    if (RI_STATUS_FAILED(st)) return st;
    return st | RiSMAObjectWrite((RtNat32)cls->dataObjectType, w, 0, 0, c->data);
}

RtStatus curveEnd(RtArchiveElement *e, RtStatus children) {
    if (RI_STATUS_FAILED(children)) return children;
    RtData *name = RiSMAElementGetAttribute(e, 1, 1);
    RtSurfaceCurveClass *cls = name && name->type == RI_TYPE_STRING ? curveClassFind(name->u.str) : nullptr;
    if (!cls) return ST_FAIL;
    RtStatus st = 0;
    double start = 0, finish = 0;
    RtNat32 flags = 0;
    if (!doubleAttribute(e, 2, &start)) st += ST_FAIL;
    if (!doubleAttribute(e, 3, &finish)) st += ST_FAIL;
    if (!natAttribute(e, 4, &flags)) st += ST_FAIL;
    RtData *disc = RiSMAElementGetAttribute(e, 5, 1);
    RtNat32 count = 0;
    const double *values = nullptr;
    if (disc && disc->type == RI_TYPE_DOUBLE_ARRAY && disc->u.arr.data && disc->u.arr.count <= 0xFFFFu) {
        count = disc->u.arr.count;
        values = (const double *)disc->u.arr.data;
    }
    RtSurfaceCurve *c = RiSurfaceCurveCreate(cls, nullptr, nullptr, start, finish, 0, 0, count, values);
    if (!c) return st | SURF_NOMEM;
    surfReadCurveMade((RtCurve *)c);
    c->flags = (RtNat16)flags;
    if (cls->dataObjectType != -1) c->data = takeChild(e, (RtNat32)cls->dataObjectType);
    RtStatus set = RiSMAElementSetObject(e, c);
    if (set) c->methods->destroy((RtCurve *)c);
    else bind(e, c);
    return st | set;
}

void curveRelease(RtArchiveValue *v) {
    auto *c = (RtCurve *)v->value;
    if (c && !v->borrowed && !g_edgeCurves.count(c)) c->methods->destroy(c);
    v->value = nullptr;
}

// ---- "SurfClass" ----

// What a "SurfClass" element reads: the class's name, its data and the
// data's archive type (to release the data should no class take it).
struct ClassRecord {
    std::string name;
    void *data;
    RtInt32 dataType;
};

RtStatus classWrite(RcElementHandler *w, void *object, RcTagAttributes *table) {
    auto *prim = (RtPrim *)object;
    if (!prim) return SURF_BAD;
    RtSurfaceClass *c = surfClassOf(prim);
    RtStatus st = setString(table, 1, c ? c->name : "");
    st |= RiSMAElementWriteAttributes(w, TAG_CLASS, table);
    if (RI_STATUS_FAILED(st) || !c || c->dataObjectType == -1) return st;
    return st | RiSMAObjectWrite(BY_REF | (RtNat32)c->dataObjectType, w, 0, 0, surfDataOf(prim));
}

RtStatus classEnd(RtArchiveElement *e, RtStatus children) {
    if (RI_STATUS_FAILED(children)) return children;
    RtData *name = RiSMAElementGetAttribute(e, 1, 1);
    if (!name || name->type != RI_TYPE_STRING || !name->u.str) return ST_FAIL;
    RtArchiveValue *data = nullptr;
    for (RtArchiveValue *v : childValues(e))
        if (v->type != -1) {
            data = v;
            break;
        }
    if (!data || data->borrowed) return ST_FAIL;
    auto *r = new (std::nothrow) ClassRecord{name->u.str, data->value, data->type};
    if (!r) return SURF_NOMEM;
    take(data);
    RtStatus st = RiSMAElementSetObject(e, r);
    if (st) {
        RtArchiveValue back{r->dataType, r->data, 0, 0, 0, 0};
        RiSMAValueRelease(&back);
        delete r;
    }
    return st;
}

void classRecordFree(ClassRecord *r, bool withData) {
    if (!r) return;
    if (withData && r->data) {
        RtArchiveValue back{r->dataType, r->data, 0, 0, 0, 0};
        RiSMAValueRelease(&back);
    }
    delete r;
}

void classRelease(RtArchiveValue *v) {
    if (!v->borrowed) classRecordFree((ClassRecord *)v->value, true);
    v->value = nullptr;
}

// ---- Property hooks ----

void *slotOf(RtPrim *prim, RtPropertyId id) {
    if (!prim || RiContentsFindOffset(prim->contents, id) < 0) return nullptr;
    RtData d{};
    return RiPrimitiveGetProperty(prim, id, &d) == 0 ? d.u.ptr : nullptr;
}

RtStatus storePtr(RtPrim *prim, RtPropertyId id, void *value) {
    if (void *slot = slotOf(prim, id)) {
        std::memcpy(slot, &value, sizeof value);
        return 0;
    }
    return value ? surfSetPtr(prim, id, value) : 0;
}

RtStatus classHookWrite(RtPrim *prim, void *w) { return RiSMAObjectWrite(TAG_CLASS, (RcElementHandler *)w, 0, 0, prim); }

RtStatus classHookRead(RtPrim *prim, void *value) {
    auto *v = (RtArchiveValue *)value;
    if ((RtNat32)v->type != TAG_CLASS || v->borrowed) return ST_FAIL;
    auto *r = (ClassRecord *)v->value;
    take(v);
    if (!r) return ST_FAIL;
    RtSurfaceClass *c = RiSurfaceClassFind(r->name.c_str());
    if (!c) {
        classRecordFree(r, true);
        return SURF_NONE;
    }
    // Only data of the class's own archive type is the class's: any other
    // object would be taken for a record of the class.
    if (c->dataObjectType == -1 || r->dataType != c->dataObjectType) {
        classRecordFree(r, true);
        return ST_FAIL;
    }
    // The data first, so that the class owns it as soon as it is named.
    RtStatus st = storePtr(prim, RI_SURF_PROP_DATA, r->data);
    classRecordFree(r, false);
    surfClassUse(c);
    return st | storePtr(prim, RI_SURF_PROP_CLASS, c);
}

RtStatus noPropWrite(RtPrim *, void *w) { return RiSMAObjectWrite(TAG_NOPROP, (RcElementHandler *)w, 0, 0, &g_noProp); }
RtStatus noPropRead(RtPrim *, void *) { return 0; }

template <bool V> RtStatus discHookWrite(RtPrim *prim, void *w) {
    const double *values = nullptr;
    const RtNat32 n = surfDiscOf(prim, V, &values);
    RtData d{};
    d.type = RI_TYPE_DOUBLE_ARRAY;
    d.u.arr.count = values ? n : 0;
    d.u.arr.data = values && n ? const_cast<double *>(values) : nullptr;
    return RiSMAObjectWrite(TAG_DOUBLES, (RcElementHandler *)w, 0, 0, &d);
}

template <bool V> RtStatus discHookRead(RtPrim *prim, void *value) {
    auto *v = (RtArchiveValue *)value;
    auto *d = (RtData *)v->value;
    if ((RtNat32)v->type != TAG_DOUBLES || !d || d->type != RI_TYPE_DOUBLE_ARRAY) return ST_FAIL;
    RtNat32 n = d->u.arr.count;
    if (n && !d->u.arr.data) return ST_FAIL;
    double *a = nullptr;
    if (n) {
        a = (double *)RiAllocate(n * sizeof(double));
        if (!a) return SURF_NOMEM;
        std::memcpy(a, d->u.arr.data, n * sizeof(double));
    }
    RtData c{};
    c.type = RI_TYPE_GENERICPTR;
    c.u.ptr = &n;
    RtStatus st = RiPrimitiveSetProperty(prim, V ? RI_SURF_PROP_NUM_V_DISC : RI_SURF_PROP_NUM_U_DISC, &c);
    st |= surfSetPtr(prim, V ? RI_SURF_PROP_V_DISC : RI_SURF_PROP_U_DISC, a);
    return st;
}

RtStatus faceLoopHookWrite(RtPrim *prim, void *w) {
    RtSfFace *r = surfRecordOf(prim);
    if (!r) return noPropWrite(prim, w);
    return RiSMAObjectWrite(BY_REF | TAG_ENTITY, (RcElementHandler *)w, 0, 0, r);
}

RtStatus faceLoopHookRead(RtPrim *prim, void *value) {
    auto *v = (RtArchiveValue *)value;
    if ((RtNat32)v->type != TAG_ENTITY) return ST_FAIL;
    auto *r = (RtSfFace *)v->value;
    take(v);
    if (r && !isKind(r, RI_SF_PRIM | RI_SF_FACE)) return SURF_BAD;
    if (r && !r->primitive) r->primitive = prim;
    surfReadEnter();
    RtStatus st = storePtr(prim, RI_SURF_PROP_FACE_LOOP, r);
    if (!RI_STATUS_FAILED(st)) surfReadDefer(prim, r);
    if (r && !RI_STATUS_FAILED(st)) {
        // Every primitive after the first that takes the record holds it
        // too, in this tree or a later one.
        std::vector<RtPrim *> &holders = g_holders[r];
        if (std::find(holders.begin(), holders.end(), prim) == holders.end()) {
            bool first = true;
            try {
                first = g_takenRecords.insert(r).second;
            } catch (const std::bad_alloc &) {
            }
            if (!holders.empty() || !first) r->refCount++;
            holders.push_back(prim);
        }
    }
    // Checked at once when no entity element is open, else when the
    // outermost one ends.
    return leave(true) ? st : ST_FAIL;
}

void installArchiveHooks() {
    struct H {
        RtPropertyId id;
        RtFunc write, read;
    };
    const H hooks[] = {
        {RI_SURF_PROP_CLASS, (RtFunc)classHookWrite, (RtFunc)classHookRead},
        {RI_SURF_PROP_DATA, (RtFunc)noPropWrite, (RtFunc)noPropRead},
        {RI_SURF_PROP_NUM_U_DISC, (RtFunc)noPropWrite, (RtFunc)noPropRead},
        {RI_SURF_PROP_NUM_V_DISC, (RtFunc)noPropWrite, (RtFunc)noPropRead},
        {RI_SURF_PROP_U_DISC, (RtFunc)discHookWrite<false>, (RtFunc)discHookRead<false>},
        {RI_SURF_PROP_V_DISC, (RtFunc)discHookWrite<true>, (RtFunc)discHookRead<true>},
        {RI_SURF_PROP_FACE_LOOP, (RtFunc)faceLoopHookWrite, (RtFunc)faceLoopHookRead},
        {RI_SURF_PROP_CONTENTS, (RtFunc)noPropWrite, (RtFunc)noPropRead},
        {RI_SURF_PROP_TOPO_DATA, (RtFunc)noPropWrite, (RtFunc)noPropRead},
    };
    for (const H &h : hooks) {
        RiPropertySetCallBack(h.id, 36, h.read);
        RiPropertySetCallBack(h.id, 40, h.write);
    }
}

RcTagIntBase *define(RtNat32 id, const char *name, RtSMACreateFunc create, RtSMAReadFunc read, RtSMAWriteFunc write,
                     RtSMAReleaseFunc release, RtStatus *st) {
    RcTagIntBase *t =
        RiSMAObjectTypeDefineVersion(id, name, VERSION, create, read, write, release, nullptr, nullptr, nullptr);
    if (!t) *st |= ST_FAIL;
    return t;
}

void addAttribute(RcTagIntBase *t, RtNat32 number, const char *name, RtType type, RtStatus *st) {
    if (t) *st |= RiSMAObjectTypeAddAttribute(t, number, name, type);
}

RtStatus registerTypes() {
    RtStatus st = 0;
    define(TAG_EDGE, "EdgeEntity", nullptr, edgeEnd, edgeWrite, entityRelease, &st);
    RcTagIntBase *t = define(TAG_ENTITY, "SfEntity", entityCreate, entityEnd, entityWrite, entityValueRelease, &st);
    addAttribute(t, 1, "type", RI_TYPE_NAT32, &st);
    define(TAG_FACE, "FaceEntity", nullptr, faceEnd, faceWrite, entityRelease, &st);
    t = define(TAG_PRIM_FACE, "PrimFaceEntity", passOn, primFaceEnd, primFaceWrite, entityRelease, &st);
    addAttribute(t, 1, "flags", RI_TYPE_NAT32, &st);
    t = define(TAG_FACE_EDGE, "FaceEdgeEntity", nullptr, faceEdgeEnd, faceEdgeWrite, entityRelease, &st);
    addAttribute(t, 1, "start_param", RI_TYPE_DOUBLE, &st);
    addAttribute(t, 2, "topology_flags", RI_TYPE_NAT32, &st);
    t = define(TAG_PRIM_FACE_EDGE, "PrimFaceEdgeEntity", passOn, primFaceEdgeEnd, primFaceEdgeWrite, entityRelease,
               &st);
    addAttribute(t, 1, "finish_param", RI_TYPE_DOUBLE, &st);
    define(TAG_LOOP, "FaceLoopEntity", nullptr, loopEnd, loopWrite, entityRelease, &st);
    define(TAG_PRIM_LOOP, "PrimFaceLoopEntity", passOn, primLoopEnd, primLoopWrite, entityRelease, &st);
    t = define(TAG_CLASS, "SurfClass", nullptr, classEnd, classWrite, classRelease, &st);
    addAttribute(t, 1, "name", RI_TYPE_STRING, &st);
    t = define(TAG_CURVE, "SurfCurve", nullptr, curveEnd, curveWrite, curveRelease, &st);
    addAttribute(t, 1, "name", RI_TYPE_STRING, &st);
    addAttribute(t, 2, "start", RI_TYPE_DOUBLE, &st);
    addAttribute(t, 3, "finish", RI_TYPE_DOUBLE, &st);
    addAttribute(t, 4, "flags", RI_TYPE_NAT32, &st);
    addAttribute(t, 5, "disc", RI_TYPE_DOUBLE_ARRAY, &st);
    define(TAG_VERTEX, "SfVertex", vertexCreate, vertexEnd, vertexWrite, vertexRelease, &st);
    return st;
}

} // namespace

// Brings the archive form in line with the archive module: while it runs,
// the property hooks are in place and the types are registered once.
RtStatus surfArchiveUpdate(SurfState *s) {
    if (RiModuleIsInitialised(150u, 0) != 0) return 0;
    installArchiveHooks();
    if (s->archiveTypesRegistered) return 0;
    s->archiveTypesRegistered = true;
    return registerTypes();
}

