// persist.cpp - surfaces in data-object streams: the persistence hooks
// through which classes store their data, the stream form of the surface
// properties ("class", the discontinuity arrays, the face record), of the
// trimming entities (object type 0xE0001, announced by kind number), of
// surface curves and of the vertices shared by model edges (type 0xE0002).
#include <new>
#include <set>
#include <vector>

#include "quarn/riobject.h"
#include "risurf/surfint.h"

namespace {

constexpr RtNat32 TYPE_ENTITY = 0xE0001u, TYPE_VERTEX = 0xE0002u, TYPE_PRIM = 0x20001u;
constexpr RtNat32 BY_REF = RI_DOT_BY_REFERENCE;

typedef RtStatus (*DataFunc)(RtNat32, void *, void *);

// Fails with SURF_BAD while no write function is known, which is the case until
// surfPersistenceUpdate finds object streams started. Numbers and references are passed by
// address, but a string is passed as the text itself.
RtStatus put(RtNat32 type, void *value, void *s) {
    SurfState *st = surfState();
    return st && st->dataWrite ? ((DataFunc)st->dataWrite)(type, value, s) : SURF_BAD;
}
RtStatus get(RtNat32 type, void *value, void *s) {
    SurfState *st = surfState();
    return st && st->dataRead ? ((DataFunc)st->dataRead)(type, value, s) : SURF_BAD;
}
RtStatus putNat(void *s, RtNat32 v) { return put(RI_DOT_NAT32, &v, s); }
RtStatus getNat(void *s, RtNat32 *v) { return get(RI_DOT_NAT32, v, s); }
RtStatus putDouble(void *s, double v) { return put(RI_DOT_DOUBLE, &v, s); }
RtStatus getDouble(void *s, double *v) { return get(RI_DOT_DOUBLE, v, s); }

// The kind announced by the reference being read.
RtNat32 g_pendingKind = 0;

// The face records primitives read from streams took and that are still
// there: a later primitive naming one of them again (a copy shares its
// surface's record) holds it too.
std::set<const void *> g_takenRecords;

// ---- Entity references ----
RtStatus putEntity(void *s, void *entity) {
    // The kind number goes first because the reader must know what to create before it meets the
    // reference. A kind of 0 stands alone, with no reference after it.
    const RtNat32 kind = surfKindNumber(entity);
    RtStatus st = putNat(s, kind);
    if (kind && !RI_STATUS_FAILED(st)) st |= put(TYPE_ENTITY | BY_REF, &entity, s);
    return st;
}

// An expected kind of 0 accepts whatever kind was announced. A mismatch gives SURF_BAD before the
// reference is read, and out stays null.
RtStatus getEntity(void *s, RtNat32 expected, void **out) {
    *out = nullptr;
    RtNat32 kind = 0;
    RtStatus st = getNat(s, &kind);
    if (RI_STATUS_FAILED(st)) return st;
    if (!kind) return 0;
    if (expected && kind != expected) return SURF_BAD;
    g_pendingKind = kind;
    st = get(TYPE_ENTITY | BY_REF, out, s);
    g_pendingKind = 0;
    return st;
}

// ---- Surface curves ----
RtStatus putCurve(void *s, RtCurve *c) {
    SurfState *state = surfState();
    if (!c || !state || c->methods != state->surfaceCurveMethods) return SURF_BAD;
    auto *sc = (RtSurfaceCurve *)c;
    RtSurfaceCurveClass *cls = sc->curveClass;
    // The reader finds the class again by its name, and the data can be stored just by the class
    // itself, so a curve lacking either is refused before anything is written.
    if (!cls || !cls->name[0] || !cls->callbacks[RI_CURVE_CB_WRITE]) return SURF_BAD;
    // A text is handed over as the text itself (reading gives a new copy's address).
    RtStatus st = put(RI_DOT_STRING, cls->name, s);
    st |= putDouble(s, sc->start) | putDouble(s, sc->finish);
    const RtNat32 count = sc->disc ? sc->discCount : 0;
    // One word holds the count in its low 16 bits and the flags above them: 3 discontinuities with
    // flags 2 give 0x00020003, which getCurve splits with the mask 0xFFFF and a shift by 16.
    st |= putNat(s, (count & 0xFFFFu) | ((RtNat32)sc->flags << 16));
    for (RtNat32 i = 0; i < count; ++i) st |= putDouble(s, sc->disc[i]);
    if (RI_STATUS_FAILED(st)) return st;
    // The class data comes last, and its layout is known to the callback alone.
    return ((RtCurveWriteFunc)cls->callbacks[RI_CURVE_CB_WRITE])(sc->data, s);
}

RtSurfaceCurveClass *curveClassFind(const char *name) {
    SurfState *s = surfState();
    for (RtSurfaceCurveClass *c = s ? s->curveClasses : nullptr; c; c = c->next)
        if (std::strcmp(c->name, name) == 0) return c;
    return nullptr;
}

RtStatus getCurve(void *s, RtCurve **out) {
    *out = nullptr;
    char *name = nullptr;
    RtStatus st = get(RI_DOT_STRING, &name, s);
    if (RI_STATUS_FAILED(st) || !name) {
        // The text read is a copy of its own, so it is freed on this path and again right after
        // the lookup below.
        RiDeallocate(name);
        return st ? st : SURF_BAD;
    }
    RtSurfaceCurveClass *cls = curveClassFind(name);
    RiDeallocate(name);
    // A curve of an unregistered class cannot be rebuilt, as there is nobody to read its data.
    if (!cls) return SURF_NONE;
    double start = 0, finish = 0;
    RtNat32 word = 0;
    st = getDouble(s, &start) | getDouble(s, &finish) | getNat(s, &word);
    if (RI_STATUS_FAILED(st)) return st;
    const RtNat32 count = word & 0xFFFFu;
    // The count was cut to 16 bits, so at most 65535 values are held here, and a failed read needs
    // no cleanup because the curve is not made yet.
    std::vector<double> disc(count);
    for (RtNat32 i = 0; i < count && !RI_STATUS_FAILED(st); ++i) st |= getDouble(s, &disc[i]);
    if (RI_STATUS_FAILED(st)) return st;
    RtSurfaceCurve *c = RiSurfaceCurveCreate(cls, nullptr, nullptr, start, finish, 0, 0, count, disc.data());
    if (!c) return SURF_NOMEM;
    surfReadCurveMade((RtCurve *)c);
    // The curve is made with flags of 0 and takes the stored ones from the upper half of the word.
    c->flags = (RtNat16)(word >> 16);
    if (cls->callbacks[RI_CURVE_CB_READ]) c->data = ((RtCurveReadFunc)cls->callbacks[RI_CURVE_CB_READ])(s);
    *out = (RtCurve *)c;
    return 0;
}

// ---- Entities ----
RtStatus entityWrite(void *value, RtObjectStream *s) {
    auto *e = (RtSfEntity *)value;
    if (!e) return SURF_BAD;
    switch (e->kind->number) {
    case RI_SF_FACE: return putEntity(s, ((RtSfFace *)e)->loops);
    case RI_SF_PRIM | RI_SF_FACE: {
        auto *f = (RtSfFace *)e;
        RtStatus st = putEntity(s, f->loops) | putNat(s, f->flags);
        RtPrim *p = f->primitive;
        return st | put(TYPE_PRIM | BY_REF, &p, s);
    }
    case RI_SF_LOOP: case RI_SF_PRIM | RI_SF_LOOP: {
        auto *l = (RtFaceLoop *)e;
        return putEntity(s, l->parent) | putEntity(s, l->next) | putEntity(s, l->first) | putEntity(s, l->last);
    }
    case RI_SF_FACE_EDGE: case RI_SF_PRIM | RI_SF_FACE_EDGE: {
        auto *f = (RtFaceEdge *)e;
        RtStatus st = putEntity(s, f->parent) | putEntity(s, f->next) | putDouble(s, f->start);
        st |= putCurve(s, f->curve);
        // This word tells the reader whether to make a link object at all.
        st |= putNat(s, f->link ? 1u : 0u);
        if (f->link) st |= putEntity(s, f->link->next) | putEntity(s, f->link->edge) | putNat(s, f->link->flags);
        // Just the edges of primitives store a finish; entityReadFields makes the same test, and
        // the two must stay alike.
        if (e->kind->number & RI_SF_PRIM) st |= putDouble(s, f->finish);
        return st;
    }
    case RI_SF_EDGE: {
        auto *d = (RtSfEdge *)e;
        RtStatus st = putEntity(s, d->first);
        // Writing the vertex by reference lets edges that meet in it find the same object again
        // after reading.
        st |= put(TYPE_VERTEX | BY_REF, &d->start, s);
        st |= put(TYPE_VERTEX | BY_REF, &d->end, s);
        return st;
    }
    default: return SURF_BAD;
    }
}

// Each case takes the fields that entityWrite stores for that kind, so a change to one function
// needs the matching change in the other. The object was made by entityCreate beforehand and is
// filled in place.
RtStatus entityReadFields(void *object, RtObjectStream *s) {
    auto *e = (RtSfEntity *)object;
    if (!e) return SURF_BAD;
    void *a = nullptr;
    switch (e->kind->number) {
    case RI_SF_FACE: {
        // Both face kinds accept nothing but a primitive's loop, or none; another kind number ends
        // in SURF_BAD.
        RtStatus st = getEntity(s, RI_SF_PRIM | RI_SF_LOOP, &a);
        ((RtSfFace *)e)->loops = (RtFaceLoop *)a;
        return st;
    }
    case RI_SF_PRIM | RI_SF_FACE: {
        auto *f = (RtSfFace *)e;
        RtStatus st = getEntity(s, RI_SF_PRIM | RI_SF_LOOP, &a);
        f->loops = (RtFaceLoop *)a;
        RtNat32 flags = 0;
        st |= getNat(s, &flags);
        // The flags travel as a 32-bit word, but the field keeps 16 bits.
        f->flags = (RtNat16)flags;
        RtPrim *p = nullptr;
        st |= get(TYPE_PRIM | BY_REF, &p, s);
        f->primitive = p;
        // The evaluator is not part of the stream, so one is made for a face that has none.
        if (!f->evaluator) f->evaluator = RiSurfaceEvaluatorCreate();
        return st;
    }
    case RI_SF_LOOP: case RI_SF_PRIM | RI_SF_LOOP: {
        auto *l = (RtFaceLoop *)e;
        void *v[4] = {};
        RtStatus st = 0;
        // After the first failure the remaining slots stay null, so the loop never receives an
        // undefined pointer.
        for (void *&x : v)
            if (!RI_STATUS_FAILED(st)) st |= getEntity(s, 0, &x);
        l->parent = v[0];
        l->next = (RtFaceLoop *)v[1];
        l->first = (RtFaceEdge *)v[2];
        l->last = (RtFaceEdge *)v[3];
        return st;
    }
    case RI_SF_FACE_EDGE: case RI_SF_PRIM | RI_SF_FACE_EDGE: {
        auto *f = (RtFaceEdge *)e;
        void *parent = nullptr, *next = nullptr;
        RtStatus st = getEntity(s, 0, &parent);
        if (!RI_STATUS_FAILED(st)) st |= getEntity(s, 0, &next);
        // Stored even after a failure, when the pointers are null unless they were read.
        f->parent = (RtFaceLoop *)parent;
        f->next = (RtFaceEdge *)next;
        st |= getDouble(s, &f->start);
        RtCurve *c = nullptr;
        if (!RI_STATUS_FAILED(st)) st |= getCurve(s, &c);
        f->curve = c;
        RtNat32 hasLink = 0;
        if (!RI_STATUS_FAILED(st)) st |= getNat(s, &hasLink);
        if (hasLink && !RI_STATUS_FAILED(st)) {
            SurfState *state = surfState();
            auto *l = state ? surfNew<RtFaceEdgeLink>(state->linkList) : nullptr;
            if (!l) return SURF_NOMEM;
            // Attached before its fields are read, so a failure further on leaves the link
            // reachable from its edge.
            f->link = l;
            void *partner = nullptr, *edge = nullptr;
            st |= getEntity(s, 0, &partner);
            if (!RI_STATUS_FAILED(st)) st |= getEntity(s, RI_SF_EDGE, &edge);
            l->next = (RtFaceEdge *)partner;
            l->edge = (RtSfEdge *)edge;
            st |= getNat(s, &l->flags);
        }
        if (e->kind->number & RI_SF_PRIM) st |= getDouble(s, &f->finish);
        return st;
    }
    case RI_SF_EDGE: {
        auto *d = (RtSfEdge *)e;
        RtStatus st = getEntity(s, 0, &a);
        d->first = (RtFaceEdge *)a;
        RtSfVertex *v = nullptr;
        st |= get(TYPE_VERTEX | BY_REF, &v, s);
        d->start = v;
        // Each end adds its own count. A vertex shared by two edges gains one from each, and a
        // closed edge that starts and ends in the same vertex adds two.
        if (v) v->count++;
        // Without this reset a failed second read could leave the start vertex in v, to be taken
        // as the end and counted again.
        v = nullptr;
        st |= get(TYPE_VERTEX | BY_REF, &v, s);
        d->end = v;
        if (v) v->count++;
        return st;
    }
    default: return SURF_BAD;
    }
}

// Reading an entity may read the ones it names; the records read meanwhile
// are checked when the outermost read ends.
RtStatus entityRead(void *object, RtObjectStream *s) {
    // Enter and leave must pair up, which is why the many early returns sit in entityReadFields
    // and not here. If the closing check fails, SURF_NONE replaces whatever status the fields
    // gave.
    surfReadEnter();
    const RtStatus st = entityReadFields(object, s);
    return surfReadLeave() ? st : SURF_NONE;
}

// The size is ignored, since the kind announced by getEntity decides which object is made. Outside
// such a read the kind is 0 and the result is null.
void *entityCreate(size_t) {
    switch (g_pendingKind) {
    case RI_SF_FACE: return surfFaceCreate(false);
    case RI_SF_PRIM | RI_SF_FACE: return surfFaceCreate(true);
    case RI_SF_LOOP: return surfLoopCreate(false);
    case RI_SF_PRIM | RI_SF_LOOP: return surfLoopCreate(true);
    case RI_SF_FACE_EDGE: return surfPieceCreate();
    case RI_SF_PRIM | RI_SF_FACE_EDGE: {
        SurfState *s = surfState();
        auto *fe = s ? surfNew<RtFaceEdge>(s->lists[KIND_PRIM_EDGE]) : nullptr;
        // This kind is taken straight from its list, so its kind pointer is set by hand;
        // entityWrite and entityReadFields choose their case through it.
        if (fe) fe->kind = &s->kinds[KIND_PRIM_EDGE];
        return fe;
    }
    case RI_SF_EDGE: return surfEdgeCreate();
    default: return nullptr;
    }
}

// Does nothing, because the surfaces and neighbouring entities that were read still point to the
// entity.
void entityDestroy(void *) {}

// A vertex stores no content of its own: what the stream carries is its identity, so that several
// edges can refer to the same one.
RtStatus vertexWrite(void *, RtObjectStream *) { return 0; }
RtStatus vertexRead(void *, RtObjectStream *) { return 0; }
void *vertexCreate(size_t) { return surfVertexCreate(); }
void vertexDestroy(void *) {}

// ---- Property hooks ----
void *slotOf(RtPrim *prim, RtPropertyId id) {
    if (!prim || RiContentsFindOffset(prim->contents, id) < 0) return nullptr;
    RtData d{};
    return RiPrimitiveGetProperty(prim, id, &d) == 0 ? d.u.ptr : nullptr;
}

RtStatus classWrite(RtPrim *prim, void *s) {
    RtSurfaceClass *c = surfClassOf(prim);
    RtStatus st = put(RI_DOT_STRING, c ? c->name : (char *)"", s);
    // The class data directly follows the name, which lets classRead pick the callback that
    // understands it.
    if (!RI_STATUS_FAILED(st) && c && c->callbacks[RI_SURF_CB_WRITE])
        st |= ((RtSurfWriteFunc)c->callbacks[RI_SURF_CB_WRITE])(surfDataOf(prim), s);
    return st;
}

RtStatus classRead(RtPrim *prim, void *s) {
    char *name = nullptr;
    RtStatus st = get(RI_DOT_STRING, &name, s);
    if (RI_STATUS_FAILED(st) || !name) {
        RiDeallocate(name);
        return st ? st : SURF_BAD;
    }
    RtSurfaceClass *c = RiSurfaceClassFind(name);
    RiDeallocate(name);
    // Without the class its data cannot be read, so the surface is left unchanged.
    if (!c) return SURF_NONE;
    void *data = c->callbacks[RI_SURF_CB_READ] ? ((RtSurfReadFunc)c->callbacks[RI_SURF_CB_READ])(s) : nullptr;
    // The data first, so that the class owns it as soon as it is named.
    if (void *slot = slotOf(prim, RI_SURF_PROP_DATA)) std::memcpy(slot, &data, sizeof data);
    else if (data) surfSetPtr(prim, RI_SURF_PROP_DATA, data);
    // The use is announced before the pointer is stored in the surface.
    surfClassUse(c);
    if (void *slot = slotOf(prim, RI_SURF_PROP_CLASS)) std::memcpy(slot, &c, sizeof c);
    else surfSetPtr(prim, RI_SURF_PROP_CLASS, c);
    return 0;
}

// Serves properties that need no stream data of their own here: the surface data travels with the
// class, and the discontinuity counts travel with their arrays.
RtStatus nothing(RtPrim *, void *) { return 0; }

// V selects the direction, false for U and true for V. The count is written first so that the
// reader can size its array.
template <bool V> RtStatus discWrite(RtPrim *prim, void *s) {
    const double *values = nullptr;
    const RtNat32 n = surfDiscOf(prim, V, &values);
    RtStatus st = putNat(s, n);
    for (RtNat32 i = 0; i < n; ++i) st |= putDouble(s, values[i]);
    return st;
}

template <bool V> RtStatus discRead(RtPrim *prim, void *s) {
    RtNat32 n = 0;
    RtStatus st = getNat(s, &n);
    if (RI_STATUS_FAILED(st)) return st;
    double *a = nullptr;
    if (n) {
        // The array is handed to the surface as a property at the end, so until then each failing
        // path has to free it. A count of 0 allocates nothing and stores a null array.
        a = (double *)RiAllocate(n * sizeof(double));
        if (!a) return SURF_NOMEM;
        for (RtNat32 i = 0; i < n && !RI_STATUS_FAILED(st); ++i) st |= getDouble(s, &a[i]);
        if (RI_STATUS_FAILED(st)) {
            RiDeallocate(a);
            return st;
        }
    }
    RtData d{};
    d.type = RI_TYPE_GENERICPTR;
    // The count is passed by address.
    d.u.ptr = &n;
    st |= RiPrimitiveSetProperty(prim, V ? RI_SURF_PROP_NUM_V_DISC : RI_SURF_PROP_NUM_U_DISC, &d);
    st |= surfSetPtr(prim, V ? RI_SURF_PROP_V_DISC : RI_SURF_PROP_U_DISC, a);
    return st;
}

// The record goes out as an entity reference, so a surface and its copy that share one record name
// the same object.
RtStatus faceLoopWrite(RtPrim *prim, void *s) { return putEntity(s, surfRecordOf(prim)); }

// The record is checked before the surface may walk it: at once when
// nothing else is being read, else when the outermost read ends.
RtStatus faceLoopRead(RtPrim *prim, void *s) {
    surfReadEnter();
    void *r = nullptr;
    RtStatus st = getEntity(s, RI_SF_PRIM | RI_SF_FACE, &r);
    if (!RI_STATUS_FAILED(st)) {
        if (void *slot = slotOf(prim, RI_SURF_PROP_FACE_LOOP)) std::memcpy(slot, &r, sizeof r);
        else if (r) st |= surfSetPtr(prim, RI_SURF_PROP_FACE_LOOP, r);
        // The record's first taker holds the count it was made with; each
        // other one adds its own, which its release gives back.
        if (r && surfRecordOf(prim) == r) {
            bool first = true;
            try {
                // The insertion succeeds just for the first taker. When a surface and its copy
                // name one record, the surface leaves refCount alone and the copy raises it by
                // one. The test above makes sure that the primitive really took the record.
                first = g_takenRecords.insert(r).second;
            } catch (const std::bad_alloc &) {
            }
            if (!first) ((RtSfFace *)r)->refCount++;
        }
        // Must come before surfReadLeave, which performs the check when this is the outermost
        // read.
        surfReadDefer(prim, (RtSfFace *)r);
    }
    return surfReadLeave() ? st : SURF_NONE;
}

// The table lists the write hook before the read hook, while the loop registers read under 28 and
// write under 32. The hooks have different signatures in part and are stored through the common
// RtFunc type.
void installHooks() {
    struct H {
        RtPropertyId id;
        RtFunc write, read;
    };
    const H hooks[] = {
        {RI_SURF_PROP_CLASS, (RtFunc)classWrite, (RtFunc)classRead},
        {RI_SURF_PROP_DATA, (RtFunc)nothing, (RtFunc)nothing},
        {RI_SURF_PROP_NUM_U_DISC, (RtFunc)nothing, (RtFunc)nothing},
        {RI_SURF_PROP_NUM_V_DISC, (RtFunc)nothing, (RtFunc)nothing},
        {RI_SURF_PROP_U_DISC, (RtFunc)discWrite<false>, (RtFunc)discRead<false>},
        {RI_SURF_PROP_V_DISC, (RtFunc)discWrite<true>, (RtFunc)discRead<true>},
        {RI_SURF_PROP_FACE_LOOP, (RtFunc)faceLoopWrite, (RtFunc)faceLoopRead},
        {RI_SURF_PROP_CONTENTS, (RtFunc)nothing, (RtFunc)nothing},
        {RI_SURF_PROP_TOPO_DATA, (RtFunc)nothing, (RtFunc)nothing},
    };
    for (const H &h : hooks) {
        RiPropertySetCallBack(h.id, 28, h.read);
        RiPropertySetCallBack(h.id, 32, h.write);
    }
}

// A return value of 0 is taken to mean that the module is initialised.
bool objectIoStarted() { return RiModuleIsInitialised(RI_MODULE_OBJIO, 0) == 0; }

} // namespace

// Leaves the stream functions null, so put and get fail until surfPersistenceUpdate has run with
// object streams started.
RtStatus surfPersistenceStart(SurfState *s) {
    s->dataWrite = s->dataRead = s->iomEntry = nullptr;
    s->objectTypeRegistered = false;
    s->archiveTypesRegistered = false;
    surfReadReset();
    return 0;
}

RtStatus surfArchiveUpdate(SurfState *s);

// May run repeatedly: the functions are looked up and the hooks installed each time, but the
// object types are declared once. The archive part runs whether or not object streams are started,
// and its status is the one returned.
RtStatus surfPersistenceUpdate(SurfState *s) {
    const RtStatus archive = surfArchiveUpdate(s);
    if (!objectIoStarted()) {
        // Clearing the pointers makes put and get fail cleanly instead of calling functions of a
        // module that is not running.
        s->iomEntry = s->dataWrite = s->dataRead = nullptr;
        return archive;
    }
    s->iomEntry = RiCallBackGet(0x950006u);
    s->dataWrite = RiCallBackGet(0x700004u);
    s->dataRead = RiCallBackGet(0x700005u);
    installHooks();
    if (!s->objectTypeRegistered && s->iomEntry) {
        auto declare = (RtObjectDeclareFunc)s->iomEntry;
        declare(TYPE_ENTITY, 1, entityWrite, entityRead, entityCreate, entityDestroy);
        // The vertices shared by model edges travel as objects of their own.
        declare(TYPE_VERTEX, 1, vertexWrite, vertexRead, vertexCreate, vertexDestroy);
        s->objectTypeRegistered = true;
    }
    return archive;
}

// Needed when a record goes away: if its address stayed in the set, a new record at the same
// address would look taken already and get one count too many. An address that is not in the set
// is ignored.
void surfStreamForgetObject(const void *entity) { g_takenRecords.erase(entity); }

RtStatus surfPersistenceTerminate(SurfState *s) {
    s->dataWrite = s->dataRead = s->iomEntry = nullptr;
    // The set holds bare addresses, which mean nothing once the records are gone.
    g_takenRecords.clear();
    return 0;
}
