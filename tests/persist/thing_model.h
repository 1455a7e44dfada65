// A small object model written through user archive types, shared by the
// archive tests of both forms: Things carry attributes of any value type and
// children (some by reference), and keep the elements their reader did not
// understand. Every Thing is freed by freeAllThings.
#ifndef QUARN_TESTS_THING_MODEL_H
#define QUARN_TESTS_THING_MODEL_H

#include <map>
#include <set>
#include <vector>

#include "quarn/rismaio.h"
#include "rismaio/smaint.h"

constexpr RtNat32 THING = 0x7F0001u;  // carries every encodable attribute type
constexpr RtNat32 OUTER = 0x7F0002u;  // a container of arbitrary children
constexpr RtNat32 INNER = 0x7F0003u;  // registered only in some runs

struct Thing {
    RtNat32 type = THING;
    std::map<RtNat32, RtData> attrs; // owned data after a read
    bool ownsData = false;
    std::vector<Thing *> kids;
    std::vector<bool> kidsByRef;
    RcUnknownElement *unknown = nullptr;
};

inline std::set<Thing *> &allThings() {
    static std::set<Thing *> s;
    return s;
}

inline Thing *newThing(RtNat32 type = THING) {
    Thing *o = new Thing;
    o->type = type;
    allThings().insert(o);
    return o;
}

inline void freeAllThings() {
    for (Thing *o : allThings()) {
        if (o->ownsData)
            for (auto &a : o->attrs) smaFreeValueData(&a.second);
        if (o->unknown) RiSMAElementRelease(o->unknown);
        delete o;
    }
    allThings().clear();
}

inline RtStatus thingCreate(RtArchiveElement *e) { return RiSMAElementSetUserData(e, newThing((RtNat32)RiSMAElementGetType(e))); }

inline RtStatus thingRead(RtArchiveElement *e, RtStatus children) {
    Thing *o = (Thing *)RiSMAElementGetUserData(e);
    if (!o) return 2;
    if (children & 2) return children;
    o->ownsData = true;
    RcTagIntBase *tag = RiSMAObjectTypeFind(o->type);
    for (RtNat32 n = 0; n < 256; ++n) {
        RcTagArg *arg = tag ? tag->Arg(n) : nullptr;
        if (arg && arg->unknown) continue; // left to be kept as unknown
        if (RtData *d = RiSMAElementGetAttribute(e, n, 0)) o->attrs[n] = *d;
    }
    if (RtGenericReference *list = RiSMAElementGetChildren(e)) {
        RtGenericReference *p = list->next;
        do {
            RtArchiveValue *v = (RtArchiveValue *)p->datum;
            RcTagIntBase *t = v ? RiSMAObjectTypeFind((RtNat32)v->type) : nullptr;
            if (t && !t->unknownMarker &&
                (v->type == (RtInt32)THING || v->type == (RtInt32)OUTER || v->type == (RtInt32)INNER)) {
                o->kids.push_back((Thing *)v->value);
                o->kidsByRef.push_back(v->reference != 0);
                v->type = -1;
                v->value = nullptr;
            }
            p = p->next;
        } while (p != list->next);
    }
    return RiSMAElementSetObject(e, o);
}

inline RtStatus thingWrite(RcElementHandler *w, void *object, RcTagAttributes *table) {
    Thing *o = (Thing *)object;
    RtStatus s = 0;
    for (auto &a : o->attrs) s |= RiSMAAttributesSetValue(table, a.first, &a.second, 0);
    s |= RiSMAElementWriteAttributes(w, o->type, table);
    for (size_t i = 0; i < o->kids.size(); ++i)
        s |= RiSMAObjectWrite(o->kids[i]->type | (o->kidsByRef[i] ? RI_SMA_BY_REFERENCE : 0), w, 1, 0, o->kids[i]);
    return s;
}

inline void thingRelease(RtArchiveValue *) {} // every Thing is freed by freeAllThings

inline RtStatus thingUnknown(RtArchiveValue *v, RtInt32 set, RcUnknownElement **slot) {
    Thing *o = (Thing *)v->value;
    if (!o) return 2;
    if (set) {
        if (o->unknown) RiSMAElementRelease(o->unknown);
        o->unknown = *slot;
        return 0;
    }
    *slot = o->unknown;
    return o->unknown ? 0 : 2;
}

#endif
