// props.cpp - the property declaration service of the geometry module: one
// table of 128 declaration records per entity kind (primitive, polygon,
// edge, vertex), declaration by name, callback slots and enquiry.
#include <cstring>

#include "quarn/risystem.h"
#include "rigeom/geomint.h"

namespace {

constexpr RtNat32 AUTO_START[GEOM_KINDS] = {356, 542, 788, 1054};

RtPropertyId declare(RtNat32 kind, const char *name, RtType type, RtNat32 count) {
    GeomState *s = geomState();
    if (!s) return 0;
    RtPropertyDeclaration *r = geomPropertyDeclare(s->decl[kind - 1], GEOM_INDICES, &s->mandatoryMark, kind, name, type,
                                                   count, geomPropertyElementSize(type));
    if (r) geomDeclChanged();
    return r ? r->id : 0;
}

} // namespace

// Element size of a declarable type (0: the type cannot be declared).
// Pointer types are pointer-sized.
RtNat32 geomPropertyElementSize(RtType t) {
    switch (t) {
    case 1: case 2: case 5: case 6: case 39: return 4;
    case 3: case 4: return 8;
    case 7: case 8: return 24;
    case 28: return (RtNat32)sizeof(RtData);
    case 33: case 34: return 2;
    case 10: case 11: case 12: case 13: case 14: case 15: case 16: case 17: case 35: case 36: case 40:
        return (RtNat32)sizeof(void *);
    default: return 0;
    }
}

// Parses the id part after the second colon: digits only. Answers false for
// a malformed id part; *number 0 when there is none.
bool geomPropertyNameParse(const char *name, size_t *storedLength, RtNat32 *number) {
    const char *first = std::strchr(name, ':');
    const char *second = first ? std::strchr(first + 1, ':') : nullptr;
    *number = 0;
    if (!second) {
        *storedLength = std::strlen(name);
        return true;
    }
    *storedLength = (size_t)(second - name);
    RtNat32 value = 0;
    for (const char *p = second + 1; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10u + (RtNat32)(*p - '0');
        if (value > 0xFFFFFFu) return false; // no real id is this long
    }
    *number = value;
    return true;
}

void geomDeclChanged() {
    GeomState *s = geomState();
    if (!s) return;
    if (++s->declGeneration == 0) s->declGeneration = 1;
    for (RtPropertyLayout *first : s->lists.layoutFirst)
        for (RtPropertyLayout *l = first; l; l = l->next) geomLayoutListCalls(s, l);
}

void geomSetMandatoryMark() {
    if (GeomState *s = geomState()) s->mandatoryMark = 1;
}

RtPropertyDeclaration *geomDecl(RtNat32 kind, RtNat32 index) {
    GeomState *s = geomState();
    if (!s || kind < 1 || kind > GEOM_KINDS || index >= GEOM_INDICES) return nullptr;
    RtPropertyDeclaration *r = &s->decl[kind - 1].records[index];
    return r->inUse ? r : nullptr;
}

RtStatus geomDeclStart(GeomState *s) {
    for (RtNat32 k = 0; k < GEOM_KINDS; ++k) {
        s->decl[k] = GeomDeclTable{};
        s->decl[k].nextAuto = AUTO_START[k];
    }
    s->declGeneration = 1;
    s->mandatoryMark = 0;
    return 0;
}

void geomDeclEnd(GeomState *s) {
    for (auto &t : s->decl)
        for (auto &r : t.records) {
            RiDeallocate(r.name);
            r = RtPropertyDeclaration{};
        }
    if (++s->declGeneration == 0) s->declGeneration = 1;
}

extern "C" {

RtPropertyId RiPrimitiveDeclareProperty(const char *name, RtType type, RtNat32 count) {
    return declare(RI_KIND_PRIMITIVE, name, type, count);
}
RtPropertyId RiPolygonDeclareProperty(const char *name, RtType type, RtNat32 count) {
    return declare(RI_KIND_POLYGON, name, type, count);
}
RtPropertyId RiEdgeDeclareProperty(const char *name, RtType type, RtNat32 count) {
    return declare(RI_KIND_EDGE, name, type, count);
}
RtPropertyId RiVertexDeclareProperty(const char *name, RtType type, RtNat32 count) {
    return declare(RI_KIND_VERTEX, name, type, count);
}

RtStatus RiPropertySetCallBack(RtPropertyId id, RtNat32 slot, RtFunc function) {
    const RtNat32 kind = RI_PROP_KIND(id);
    RtPropertyDeclaration *r = geomDecl(kind, RI_PROP_INDEX(id));
    if (!r) return 2;
    if (slot >= 1 && slot <= 20) {
        RtFunc *fields[5] = {&r->copy, &r->initialise, &r->print, &r->defaultValue, &r->release};
        *fields[(slot - 1) % 5] = function; // null: the dispatcher's default
        geomDeclChanged();
        return 0;
    }
    if (slot == 21) {
        // The interpolation mode belongs to vertex properties only; for the
        // other kinds it is accepted and changes nothing (storing it into an
        // archive hook would later be called with the wrong arguments).
        if (kind != RI_KIND_VERTEX || r->interpolation == (uintptr_t)function) return 0;
        r->interpolation = (uintptr_t)function;
        return geomPlansRebuild(RI_PROP_INDEX(id));
    }
    if (slot >= 28 && slot <= 43) {
        RtFunc *fields[4] = {&r->archiveRead, &r->archiveWrite, &r->attributeSet, &r->attributeWrite};
        *fields[(slot - 28) / 4] = function;
        return 0;
    }
    return 0; // slots 22 to 27 and above 43: accepted, nothing changes
}

RtStatus RiPropertyEnquire(RtPropertyId id, const char **name, RtType *type, RtNat32 *count, RtNat16 *size) {
    RtPropertyDeclaration *r = geomDecl(RI_PROP_KIND(id), RI_PROP_INDEX(id));
    if (name) *name = r ? r->name : "";
    if (type) *type = r ? r->type : 0;
    if (count) *count = r ? r->count : 0;
    if (size) *size = r ? r->size : 0;
    return r ? 0 : 2;
}

} // extern "C"
