// refinement_io.cpp - facet refinements in the kernel archive (element type
// "FacetRefinement", both archive forms) and in data-object streams (type
// 0xD0001): writers, readers and the reference counting of values read.
//
// A record read from outside is a new live record with one reference for
// the reader: its flag word comes from the file, but a destroyed mark in it
// (a writer saving a refinement its creator destroyed while primitives still
// held it) is dropped, since nobody has destroyed the new record.
#include "quarn/riobject.h"
#include "quarn/rismaio.h"
#include "quarn/risystem.h"
#include "rifacet/facetint.h"

namespace {

constexpr RtNat32 TYPE = 0xD0001u;
constexpr RtVersion ARCHIVE_VERSION = 0x7040000u;
constexpr RtStatus FAIL = 2u;
constexpr RtStatus REFUSED = RI_FACET_REFUSED;

// The doubles of a refinement in archive attribute order (1 to 10).
struct Field {
    const char *name;
    double RtFacetRefinement::*member;
};
constexpr Field DOUBLES[] = {
    {"flatness", &RtFacetRefinement::flatness},         {"sil_tol", &RtFacetRefinement::silTol},
    {"min_pixel_area", &RtFacetRefinement::minPixelArea}, {"surf_dev", &RtFacetRefinement::surfDev},
    {"norm_dev", &RtFacetRefinement::normDev},          {"min_facet_size", &RtFacetRefinement::minFacetSize},
    {"aspect_ratio", &RtFacetRefinement::aspectRatio},   {"uv_flatness", &RtFacetRefinement::uvFlatness},
    {"arc_length", &RtFacetRefinement::arcLength},       {"bdy_factor", &RtFacetRefinement::bdyFactor},
};
constexpr RtNat32 ATTR_FLAGS = 11, ATTR_MIN_LEVEL = 12, ATTR_MAX_LEVEL = 13;

// ---- Archive form ----

RtStatus setAttribute(RcTagAttributes *t, RtNat32 number, RtType type, double d, RtNat32 n) {
    RtData v{};
    v.type = type;
    if (type == RI_TYPE_DOUBLE) v.u.d = d;
    else v.u.n32 = n;
    return RiSMAAttributesSetValue(t, number, &v, 0);
}

RtStatus archiveWrite(RcElementHandler *w, void *object, RcTagAttributes *table) {
    auto *r = static_cast<RtFacetRefinement *>(object);
    if (!r) return REFUSED;
    RtStatus st = 0;
    RtNat32 number = 1;
    for (const Field &f : DOUBLES) st |= setAttribute(table, number++, RI_TYPE_DOUBLE, r->*f.member, 0);
    st |= setAttribute(table, ATTR_FLAGS, RI_TYPE_NAT32, 0, r->flags);
    st |= setAttribute(table, ATTR_MIN_LEVEL, RI_TYPE_NAT32, 0, r->minLevel);
    st |= setAttribute(table, ATTR_MAX_LEVEL, RI_TYPE_NAT32, 0, r->maxLevel);
    if (RI_STATUS_FAILED(st)) return st;
    return RiSMAElementWriteAttributes(w, TYPE, table);
}

// An attribute of the element of the expected value type; null when it is
// missing or of another type (a damaged text archive).
RtData *attribute(RtArchiveElement *e, RtNat32 number, RtType type) {
    RtData *d = RiSMAElementGetAttribute(e, number, 1);
    return d && d->type == type ? d : nullptr;
}

RtStatus archiveRead(RtArchiveElement *e, RtStatus children) {
    if (RI_STATUS_FAILED(children)) return children;
    RtFacetRefinement *r = RiFacetRefinementNew();
    if (!r) return RI_FACET_NO_MEMORY;
    bool complete = true;
    RtNat32 number = 1;
    for (const Field &f : DOUBLES) {
        RtData *d = attribute(e, number++, RI_TYPE_DOUBLE);
        if (d) r->*f.member = d->u.d;
        else complete = false;
    }
    RtData *flags = attribute(e, ATTR_FLAGS, RI_TYPE_NAT32);
    RtData *minLevel = attribute(e, ATTR_MIN_LEVEL, RI_TYPE_NAT32);
    RtData *maxLevel = attribute(e, ATTR_MAX_LEVEL, RI_TYPE_NAT32);
    if (!flags || !minLevel || !maxLevel || !complete) {
        RiFacetRefinementRelease(r);
        return FAIL;
    }
    r->flags = flags->u.n32 & ~RI_FACET_DESTROYED;
    r->minLevel = (RtNat16)minLevel->u.n32;
    r->maxLevel = (RtNat16)maxLevel->u.n32;
    const RtStatus st = RiSMAElementSetObject(e, r);
    if (RI_STATUS_FAILED(st)) RiFacetRefinementRelease(r);
    return st;
}

void archiveRelease(RtArchiveValue *v) {
    if (v->value && !v->borrowed) RiFacetRefinementRelease(static_cast<RtFacetRefinement *>(v->value));
    v->value = nullptr;
}

// Every holder of a value read gets a reference of its own.
void *archiveReference(RtArchiveValue *v) {
    auto *r = static_cast<RtFacetRefinement *>(v->value);
    if (r) ++r->refcount;
    return r;
}

RtStatus archiveUpdate(RtFacetRefinementStore *store) {
    if (RiModuleIsInitialised(RI_MODULE_ARCHIVE, 0) != 0) {
        store->archiveType = nullptr;
        return 0;
    }
    if (store->archiveType) return 0;
    RcTagIntBase *t = RiSMAObjectTypeDefineVersion(TYPE, "FacetRefinement", ARCHIVE_VERSION, nullptr, archiveRead,
                                                   archiveWrite, archiveRelease, archiveReference, nullptr, nullptr);
    if (!t) return FAIL;
    RtStatus st = 0;
    RtNat32 number = 1;
    for (const Field &f : DOUBLES) st |= RiSMAObjectTypeAddAttribute(t, number++, f.name, RI_TYPE_DOUBLE);
    st |= RiSMAObjectTypeAddAttribute(t, ATTR_FLAGS, "flags", RI_TYPE_NAT32);
    st |= RiSMAObjectTypeAddAttribute(t, ATTR_MIN_LEVEL, "min_level", RI_TYPE_NAT32);
    st |= RiSMAObjectTypeAddAttribute(t, ATTR_MAX_LEVEL, "max_level", RI_TYPE_NAT32);
    st |= RiSMATypeMapAdd((RtInt32)TYPE, TYPE);
    if (RI_STATUS_FAILED(st)) return st;
    store->archiveType = t;
    return 0;
}

// ---- Object-stream form ----

typedef RtStatus (*DataFunc)(RtNat32, void *, RtObjectStream *);

DataFunc dataWriter() { return (DataFunc)RiCallBackGet(RI_CALLBACK_OBJ_DATA_WRITE); }
DataFunc dataReader() { return (DataFunc)RiCallBackGet(RI_CALLBACK_OBJ_DATA_READ); }

// Eleven doubles (the ten criteria and flatness once more), the flag word,
// and the two levels in one word.
RtStatus streamWrite(void *value, RtObjectStream *s) {
    auto *r = static_cast<RtFacetRefinement *>(value);
    DataFunc put = dataWriter();
    if (!r || !put) return REFUSED;
    RtStatus st = 0;
    for (const Field &f : DOUBLES) st |= put(RI_DOT_DOUBLE, &(r->*f.member), s);
    st |= put(RI_DOT_DOUBLE, &r->flatness, s);
    RtNat32 flags = r->flags;
    st |= put(RI_DOT_NAT32, &flags, s);
    RtNat32 levels = (RtNat32)r->minLevel | (RtNat32)r->maxLevel << 16;
    st |= put(RI_DOT_NAT32, &levels, s);
    return st;
}

RtStatus streamRead(void *object, RtObjectStream *s) {
    auto *r = static_cast<RtFacetRefinement *>(object);
    DataFunc get = dataReader();
    if (!r || !get) return REFUSED;
    RtStatus st = 0;
    for (const Field &f : DOUBLES) st |= get(RI_DOT_DOUBLE, &(r->*f.member), s);
    st |= get(RI_DOT_DOUBLE, &r->flatness, s);
    RtNat32 flags = r->flags;
    st |= get(RI_DOT_NAT32, &flags, s);
    RtNat32 levels = 0;
    st |= get(RI_DOT_NAT32, &levels, s);
    if (!RI_STATUS_FAILED(st)) {
        r->flags = flags & ~RI_FACET_DESTROYED;
        r->minLevel = (RtNat16)(levels & 0xFFFFu);
        r->maxLevel = (RtNat16)(levels >> 16);
    }
    return st;
}

void *streamCreate(size_t) { return RiFacetRefinementNew(); }

void streamDestroy(void *object) { RiFacetRefinementRelease(static_cast<RtFacetRefinement *>(object)); }

void *streamReference(void *object) {
    auto *r = static_cast<RtFacetRefinement *>(object);
    if (r) ++r->refcount;
    return r;
}

RtStatus streamUpdate(RtFacetRefinementStore *store) {
    if (RiModuleIsInitialised(RI_MODULE_DATAOBJ, 0) != 0) {
        store->streamType = nullptr;
        return 0;
    }
    auto declare = (RtObjectDeclareFunc)RiCallBackGet(0x950006u);
    if (!declare) {
        store->streamType = nullptr;
        return 0;
    }
    if (store->streamType) return 0;
    RtStatus st = declare(TYPE, 1, streamWrite, streamRead, streamCreate, streamDestroy);
    if (RI_STATUS_FAILED(st)) return st;
    if (auto setFunc = (RtObjectSetFuncFunc)RiCallBackGet(0x950009u))
        st |= setFunc(TYPE, RI_OBJECT_FUNC_REFERENCE, (RtFunc)streamReference);
    if (RI_STATUS_FAILED(st)) return st;
    store->streamType = (void *)declare;
    return 0;
}

} // namespace

extern "C" {

// Registers the archive type and the data-object type of refinements with
// the modules that run now; handles of modules that stopped are forgotten.
RtStatus RiFacetRefinementIoUpdate(void) {
    RtFacetState *s = RiFacetState();
    if (!s || !s->refinements.list) return 0;
    const RtStatus st = archiveUpdate(&s->refinements);
    if (RI_STATUS_FAILED(st)) return st;
    return streamUpdate(&s->refinements);
}

} // extern "C"
