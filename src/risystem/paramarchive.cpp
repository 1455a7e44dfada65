// paramarchive.cpp - the archive object types of parameter definitions:
// "ArgDef" (a definition), "LocaleArgName" / "LocaleNames" (its localised
// name and names lists) and the "Constraint..." types (its value
// constraints), with the callbacks that write a definition through the
// archive module and rebuild it when an archive is read.
//
// The system module does not link against the archive module's functions:
// every archive call goes through the callback addresses the last system
// update kept (RiSysKeptCallBack), so nothing here runs while the archive
// module is absent. Registration happens from the system update, once per
// archive-module lifetime (the types live in the archive module's tag
// manager and go with it).
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <new>

#include "quarn/rimemman.h"
#include "quarn/rismaio.h"
#include "rismaio/smafuncs.h"
#include "quarn/risysparam.h"
#include "quarn/risystem.h"
#include "risystem/sysint.h"

namespace {

// ---- Archive type ids ------------------------------------------------------------------

constexpr RtNat32 ARG_DEF = 0x10001u;
constexpr RtNat32 LOCALE_ARG_NAME = 0x10010u;
constexpr RtNat32 LOCALE_NAMES = 0x10011u;
// The ids from C_INT32 to C_DVECTOR run without a gap in the row order of the table in
// rangeLayout, which is indexed by id minus C_INT32. Renumbering one of them means moving its row
// too.
constexpr RtNat32 C_INT32 = 0x10002u, C_NAT32 = 0x10003u, C_NAT8 = 0x10004u, C_FLOAT = 0x10005u,
                  C_DOUBLE = 0x10006u, C_COLOUR = 0x10007u, C_POINT = 0x10008u, C_VECTOR = 0x10009u,
                  C_DPOINT = 0x1000Au, C_DVECTOR = 0x1000Bu, C_ENUM = 0x1000Cu, C_BITFIELD = 0x1000Du,
                  C_STRING = 0x1000Eu, C_SHADER = 0x1000Fu;
// The version the "ArgDef" type itself is registered with; a definition's own version travels in
// attribute 4.
constexpr RtVersion ARG_DEF_VERSION = 0x07040000u;
// Given to a definition whose element has no attribute 4.
constexpr RtVersion DEFAULT_READ_VERSION = 0x07040300u;
constexpr RtNat32 ARCHIVED = 0x1u; // param_type bit: default, locales and constraints travel

// ---- The archive functions, from the callbacks the system keeps ---------------------------
// Each pointer has the type of the archive function its callback id answers.

using namespace smafn;

// The cast is unchecked, so each id must be paired with the right function type at the call. The
// address is fetched anew each time rather than cached, so it follows the last update; it can be
// null and callers test it.
template <typename F> F kept(RtControlId id) { return reinterpret_cast<F>(RiSysKeptCallBack(id)); }

// Writes end through the kept function when there is one (the write-element
// algorithm of the archive module closes the element in any case).
RtStatus writeEnd(RcElementHandler *writer, RtNat32 type) {
    WriteEnd f = kept<WriteEnd>(0x960423u);
    return f ? f(writer, type) : RI_OK;
}

// With keep 1 the callers just look at the value; with keep 0 they take over its text or array and
// must free it or pass it on. A null result covers both a missing function and a missing
// attribute.
RtData *attribute(RtArchiveElement *e, RtNat32 number, RtInt32 keep) {
    GetAttr f = kept<GetAttr>(0x960428u);
    return f ? f(e, number, keep) : nullptr;
}

// Callers pass owns 0 for values borrowed from the definition and 1 for content allocated for the
// table. If the call fails, the value still belongs to the caller.
RtStatus setAttribute(RcTagAttributes *table, RtNat32 number, const RtData &value, RtInt32 owns) {
    AttrSet f = kept<AttrSet>(0x960420u);
    return f ? f(table, number, &value, owns) : 2;
}

// A missing function gives status 2 here, whereas writeEnd takes it as success.
RtStatus writeAttributes(RcElementHandler *writer, RtNat32 type, RcTagAttributes *table) {
    WriteAttrs f = kept<WriteAttrs>(0x960422u);
    return f ? f(writer, type, table) : 2;
}

RtStatus writeObject(RtNat32 type, RcElementHandler *writer, void *object) {
    ObjectWrite f = kept<ObjectWrite>(0x960432u);
    return f ? f(type, writer, 0, 0, object) : 2;
}

// Serves enumerations, bit-fields and unsigned numbers alike, since each is held in the same four
// bytes.
RtData scalar(RtType type, RtNat32 v) {
    RtData d{};
    d.type = type;
    d.u.n32 = v;
    return d;
}

// Borrows the text: the const cast is there for the field's type, and the record must not be given
// away as owned.
RtData text(const char *s) {
    RtData d{};
    d.type = RI_TYPE_STRING;
    d.u.str = const_cast<char *>(s);
    return d;
}

RtData array(RtType type, RtNat32 count, void *data) {
    RtData d{};
    d.type = type;
    d.u.arr.count = count;
    d.u.arr.data = data;
    return d;
}

// Null comes back for a null text as well as for failed memory, so a caller that must tell them
// apart tests s first, as constraintWrite does.
char *copyText(const char *s) {
    if (!s) return nullptr;
    size_t n = strlen(s) + 1;
    char *c = (char *)RiAllocate(n);
    if (c) memcpy(c, s, n);
    return c;
}

// The count must cover filled slots alone; after a failure halfway, pass the number reached so
// far.
void freeTexts(char **texts, RtNat32 count) {
    if (!texts) return;
    for (RtNat32 i = 0; i < count; ++i) RiDeallocate(texts[i]);
    RiDeallocate(texts);
}

// Frees the texts and arrays a value read from an archive owns (the RtData
// record itself stays).
void freeValueData(RtData *d) {
    if (!d) return;
    if (d->type == RI_TYPE_STRING) {
        RiDeallocate(d->u.str);
        d->u.str = nullptr;
    } else if (RiTypeGetBaseType(d->type) != d->type || d->type == RI_TYPE_GENERICPTR_ARRAY) {
        switch (d->type) {
        case RI_TYPE_GENERICPTR_ARRAY:
            // The texts go before the array that holds their pointers; the fall-through then frees
            // the array itself.
            for (RtNat32 i = 0; d->u.arr.data && i < d->u.arr.count; ++i) {
                char *t;
                memcpy(&t, (char *)d->u.arr.data + i * sizeof(char *), sizeof t);
                RiDeallocate(t);
            }
            [[fallthrough]];
        case RI_TYPE_INT32_ARRAY: case RI_TYPE_NAT32_ARRAY: case RI_TYPE_FLOAT_ARRAY: case RI_TYPE_DOUBLE_ARRAY:
        case RI_TYPE_ENUM_ARRAY: case RI_TYPE_INT16_ARRAY: case RI_TYPE_NAT16_ARRAY: case RI_TYPE_BITFIELD_ARRAY:
        case RI_TYPE_NAT8_ARRAY:
            RiDeallocate(d->u.arr.data);
            // Pointer and count are reset together, so a later pass over the same record finds no
            // texts to walk through.
            d->u.arr.data = nullptr;
            d->u.arr.count = 0;
            break;
        default: break;
        }
    }
}

// ---- Constraint archive types ------------------------------------------------------------

// The constraint archive type of a definition's value type when writing;
// 0 when its constraints do not travel.
RtNat32 constraintTypeOf(RtType type) {
    switch (type) {
    case RI_TYPE_INT32: return C_INT32;
    case RI_TYPE_NAT32: return C_NAT32;
    case RI_TYPE_NAT8: return C_NAT8;
    case RI_TYPE_FLOAT: return C_FLOAT;
    case RI_TYPE_DOUBLE: return C_DOUBLE;
    case RI_TYPE_COLOUR: return C_COLOUR;
    case RI_TYPE_VECTOR: return C_VECTOR;
    case RI_TYPE_POINT: return C_POINT;
    // The double-precision point and vector types have their own archive
    // types; writing their ranges keeps them instead of dropping them.
    case RI_TYPE_DOUBLEPOINT: return C_DPOINT;
    case RI_TYPE_DOUBLEVECTOR: return C_DVECTOR;
    case RI_TYPE_ENUM: return C_ENUM;
    case RI_TYPE_BITFIELD: return C_BITFIELD;
    case RI_TYPE_STRING: return C_STRING;
    case RI_TYPE_SHADER: return C_SHADER;
    default: return 0;
    }
}

// The element's content holds 4 * components values: 2 * components limits, then as many flags. A
// colour has 3 components and so 12 values, 6 limits and 6 flags.
struct RangeLayout {
    RtType valueType; // the value type whose constraint the element holds
    RtNat32 components;
    RtType arrayType; // content type
};

// Range archive types: value type, component count and content type; null
// for the list-valued types.
const RangeLayout *rangeLayout(RtNat32 archiveType) {
    // Rows must stay in the order of the archive ids. C_POINT, for example, is 0x10008 - 0x10002 =
    // 6, which picks the seventh row, RI_TYPE_POINT.
    static const RangeLayout table[] = {
        {RI_TYPE_INT32, 1, RI_TYPE_INT32_ARRAY},        {RI_TYPE_NAT32, 1, RI_TYPE_NAT32_ARRAY},
        {RI_TYPE_NAT8, 1, RI_TYPE_NAT8_ARRAY},          {RI_TYPE_FLOAT, 1, RI_TYPE_FLOAT_ARRAY},
        {RI_TYPE_DOUBLE, 1, RI_TYPE_DOUBLE_ARRAY},      {RI_TYPE_COLOUR, 3, RI_TYPE_FLOAT_ARRAY},
        {RI_TYPE_POINT, 3, RI_TYPE_FLOAT_ARRAY},        {RI_TYPE_VECTOR, 3, RI_TYPE_FLOAT_ARRAY},
        {RI_TYPE_DOUBLEPOINT, 3, RI_TYPE_DOUBLE_ARRAY}, {RI_TYPE_DOUBLEVECTOR, 3, RI_TYPE_DOUBLE_ARRAY},
    };
    if (archiveType < C_INT32 || archiveType > C_DVECTOR) return nullptr;
    return &table[archiveType - C_INT32];
}

// Element size in memory of a content array type.
size_t elementSize(RtType arrayType) {
    // Float arrays count 8 bytes an element because their values are held as doubles in memory,
    // just like double arrays. elementAt and storeElement rely on the same sizes.
    switch (arrayType) {
    case RI_TYPE_NAT8_ARRAY: return 1;
    case RI_TYPE_FLOAT_ARRAY:
    case RI_TYPE_DOUBLE_ARRAY: return 8;
    default: return 4;
    }
}

// Element i of a content array as a double (for the limit flags).
double elementAt(const void *data, RtType arrayType, RtNat32 i) {
    switch (arrayType) {
    case RI_TYPE_NAT8_ARRAY: return ((const RtNat8 *)data)[i];
    case RI_TYPE_FLOAT_ARRAY:
    case RI_TYPE_DOUBLE_ARRAY: {
        double d;
        // The data pointer is untyped, so the bytes are copied out rather than read through a cast
        // that would assume alignment.
        memcpy(&d, (const char *)data + 8 * (size_t)i, 8);
        return d;
    }
    // Kept apart from the default case for the sign: the bytes 0xFFFFFFFF are -1 here but
    // 4294967295 when read as unsigned.
    case RI_TYPE_INT32_ARRAY: {
        RtInt32 v;
        memcpy(&v, (const char *)data + 4 * (size_t)i, 4);
        return v;
    }
    default: {
        RtNat32 v;
        memcpy(&v, (const char *)data + 4 * (size_t)i, 4);
        return v;
    }
    }
}

// Stores v (a limit of base type base, or a flag) as element i of the content.
void storeElement(void *data, RtType arrayType, RtNat32 i, const void *limit, RtType base, double flag) {
    // There are two modes: with a limit, the value is converted from its base type to the content
    // type; with a null limit, the flag is stored and base is not looked at.
    char *at = (char *)data + elementSize(arrayType) * (size_t)i;
    if (limit) {
        // Limits are 4-byte integers for the integer bases, doubles otherwise.
        if (base == RI_TYPE_INT32 || base == RI_TYPE_NAT32) {
            // Both integer bases are fetched as one raw word. The sign matters just when widening
            // to a double, where RI_TYPE_INT32 goes through a signed cast first.
            RtNat32 w;
            memcpy(&w, limit, 4);
            switch (arrayType) {
            case RI_TYPE_NAT8_ARRAY: *(RtNat8 *)at = (RtNat8)w; return;
            case RI_TYPE_FLOAT_ARRAY:
            case RI_TYPE_DOUBLE_ARRAY: {
                double d = base == RI_TYPE_INT32 ? (double)(RtInt32)w : (double)w;
                memcpy(at, &d, 8);
                return;
            }
            default: memcpy(at, &w, 4); return;
            }
        }
        double d;
        memcpy(&d, limit, 8);
        switch (arrayType) {
        // Clamped before the cast, because converting a double outside the target's range is
        // undefined: 300 becomes 255, -2 becomes 0, and 12.7 is cut to 12.
        case RI_TYPE_NAT8_ARRAY: *(RtNat8 *)at = (RtNat8)(d < 0 ? 0 : d > 255 ? 255 : d); return;
        case RI_TYPE_FLOAT_ARRAY:
        case RI_TYPE_DOUBLE_ARRAY: memcpy(at, &d, 8); return;
        default: {
            RtInt32 v = (RtInt32)d;
            memcpy(at, &v, 4);
            return;
        }
        }
    }
    switch (arrayType) {
    case RI_TYPE_NAT8_ARRAY: *(RtNat8 *)at = (RtNat8)flag; return;
    case RI_TYPE_FLOAT_ARRAY:
    case RI_TYPE_DOUBLE_ARRAY: memcpy(at, &flag, 8); return;
    default: {
        RtNat32 v = (RtNat32)flag;
        memcpy(at, &v, 4);
        return;
    }
    }
}

// What a constraint write callback is given.
struct ConstraintSlot {
    // Borrowed from the definition. argDefWrite builds the pair on its stack for one writeObject
    // call, so nothing may keep a pointer to it.
    RtParamConstraint *constraint;
    RtNat32 slot; // 3 or 4
};

// ---- Working record of a definition being read -------------------------------------------

struct LocaleName {
    // Null for the entry of no locale. Both texts belong to the working record once the entry is
    // appended.
    char *locale;
    char *name;
};
// Here names is an array of count separately allocated texts, the form freeTexts expects;
// argDefRead repacks them into one block before passing them on.
struct LocaleNamesEntry {
    char *locale;
    char **names;
    RtNat32 count;
};

// Links the callbacks of one "ArgDef" element. argDefCreate hangs it on the element as user data,
// the child elements find it through parentWork and add their names, lists and constraints, and
// argDefRead turns it into a definition and frees it. Whatever is still in it then belongs to it.
struct ArgWork {
    RtType type;
    LocaleName *names = nullptr;
    RtNat32 nameCount = 0;
    LocaleNamesEntry *lists = nullptr;
    RtNat32 listCount = 0;
    RtParamConstraint *constraint4 = nullptr;
    RtParamConstraint *constraint3 = nullptr;
};

// Frees the working record with everything it still holds.
void discardWork(ArgWork *w) {
    if (!w) return;
    // A constraint still present here was not handed to a definition. argDefRead nulls the slot on
    // handing one over, which keeps it from being destroyed twice.
    if (w->constraint4) RiParamConstraintDestroy(w->constraint4);
    if (w->constraint3) RiParamConstraintDestroy(w->constraint3);
    for (RtNat32 i = 0; i < w->nameCount; ++i) {
        RiDeallocate(w->names[i].locale);
        RiDeallocate(w->names[i].name);
    }
    RiDeallocate(w->names);
    for (RtNat32 i = 0; i < w->listCount; ++i) {
        RiDeallocate(w->lists[i].locale);
        freeTexts(w->lists[i].names, w->lists[i].count);
    }
    RiDeallocate(w->lists);
    // Pairs with the placement new in argDefCreate; the memory came from RiAllocate, so delete
    // must not be used.
    w->~ArgWork();
    RiDeallocate(w);
}

// Grows by one element at a time. The elements may be moved as raw bytes, so T must be trivially
// copyable. On failure the old array and count stay valid and the item's texts remain the caller's
// to free.
template <typename T> bool append(T *&items, RtNat32 &count, const T &item) {
    T *grown = (T *)RiReallocate(items, sizeof(T) * (count + 1));
    if (!grown) return false;
    items = grown;
    items[count++] = item;
    return true;
}

// The working record of the element's parent when the parent is an "ArgDef"
// being read; null otherwise.
ArgWork *parentWork(RtArchiveElement *e) {
    GetParent parentOf = kept<GetParent>(0x960426u);
    GetType typeOf = kept<GetType>(0x96042Cu);
    GetUserData userData = kept<GetUserData>(0x960424u);
    if (!parentOf || !typeOf || !userData) return nullptr;
    RtArchiveElement *p = parentOf(e);
    // The type is checked before the user data is cast, since another kind of parent would hang
    // something else there.
    if (!p || (RtNat32)typeOf(p) != ARG_DEF) return nullptr;
    // Can still be null, so the callers test the result.
    return (ArgWork *)userData(p);
}

// The slot a constraint element names: attribute 1, missing = 4.
RtNat32 slotOf(RtArchiveElement *e) {
    // Looks without taking. A value other than 3 also counts as 4, which matches constraintWrite:
    // it leaves the attribute out for slot 4.
    RtData *a = attribute(e, 1, 1);
    return a && a->u.n32 == 3 ? 3 : 4;
}

// Puts a constraint read into the parent's slot (any earlier one there goes).
void putConstraint(ArgWork *w, RtNat32 slot, RtParamConstraint *c) {
    // A reference to the record's own field, so the assignment below lands there. From then on the
    // record owns the constraint, and later failures in constraintRead must not destroy it.
    RtParamConstraint *&at = slot == 3 ? w->constraint3 : w->constraint4;
    if (at) RiParamConstraintDestroy(at);
    at = c;
}

// ---- "ArgDef" ---------------------------------------------------------------------------------

bool defaultTravels(RtType type) {
    // For these type numbers argDefWrite leaves the default value out without reporting an error;
    // the attributes, locales and constraints still travel.
    if (type >= 11 && type <= 20) return false;
    switch (type) {
    case 22: case 29: case 35: case 36: case 40: case 46: case 50: case 51: case 52: return false;
    default: return true;
    }
}

// Writes attributes first, then the children (default, locale entries, constraints), then the end
// of the element. The children must stand between writeAttributes and writeEnd to be nested in the
// "ArgDef".
RtStatus argDefWrite(RcElementHandler *writer, void *object, RcTagAttributes *table) {
    auto *p = (RtParameter *)object;
    if (!p || p->tag != RI_TAG_PARAMETER) return RI_ERR_BAD_ARG;
    RtStatus s = setAttribute(table, 11, scalar(RI_TYPE_BITFIELD, p->paramType), 0);
    if (!s) s = setAttribute(table, 9, scalar(RI_TYPE_ENUM, p->flags), 0);
    if (!s) s = setAttribute(table, 1, scalar(RI_TYPE_ENUM, p->type), 0);
    if (!s) s = setAttribute(table, 2, text(p->name), 0);
    if (!s) s = setAttribute(table, 3, scalar(RI_TYPE_NAT32, p->uid), 0);
    if (!s) s = setAttribute(table, 4, scalar(RI_TYPE_NAT32, p->version), 0);
    // Up to here the values have just been put into the table, so a plain return leaves no open
    // element behind.
    if (s) return s;
    // From here on errors are gathered with | instead of returned, so that the element's end is
    // still written after a failed child.
    s = writeAttributes(writer, ARG_DEF, table);
    if (p->paramType & ARCHIVED) {
        if (defaultTravels(p->type) && p->defaultValue) {
            // The tag of the value's own type: value tags decode by their
            // declared type, so a default held in another (transfer) type
            // must travel under its own tag.
            TagFromType tagOf = kept<TagFromType>(0x960434u);
            // A default without a type of its own is taken to have the definition's type.
            RtType valueType = p->defaultValue->type ? p->defaultValue->type : p->type;
            RtInt32 tag = tagOf ? tagOf(valueType) : -1;
            if (tag < 0)
                s |= 2;
            else
                s |= writeObject((RtNat32)tag, writer, p->defaultValue);
        }
        // Locale entries in list order: the localised names, then the names lists.
        for (int pass = 0; pass < 2 && p->locales; ++pass) {
            // The list is a ring: the walk starts at the node after the one held and stops when it
            // comes round to it again. Having a do loop, it visits a single-node ring once.
            RtGenericReference *n = p->locales->next;
            do {
                auto *entry = (RtParamLocaleEntry *)n->datum;
                // An entry with both a name and a names list gives two elements, one in each pass.
                if (entry && pass == 0 && entry->name) s |= writeObject(LOCALE_ARG_NAME, writer, entry);
                if (entry && pass == 1 && entry->names && entry->nameCount)
                    s |= writeObject(LOCALE_NAMES, writer, entry);
                n = n->next;
            } while (n != p->locales->next);
        }
        RtNat32 archiveType = constraintTypeOf(p->type);
        if (archiveType) {
            // Either slot may be empty. Slot 4 goes first, but the order does not matter to the
            // reader, which places each constraint by its slot number.
            ConstraintSlot c4{p->constraint4, 4}, c3{p->constraint3, 3};
            if (c4.constraint) s |= writeObject(archiveType, writer, &c4);
            if (c3.constraint) s |= writeObject(archiveType, writer, &c3);
        }
    }
    return s | writeEnd(writer, ARG_DEF);
}

RtStatus argDefCreate(RtArchiveElement *e) {
    SetUserData setUser = kept<SetUserData>(0x960425u);
    if (!setUser) return 2;
    auto *w = (ArgWork *)RiAllocate(sizeof(ArgWork));
    if (!w) return RI_ERR_NO_MEMORY;
    // RiAllocate returns raw memory; the placement new runs the member initialisers that set the
    // pointers to null and the counts to zero.
    new (w) ArgWork{};
    RtData *type = attribute(e, 1, 1);
    w->type = type ? type->u.n32 : 0;
    RtStatus s = setUser(e, w);
    // The element did not take the record, so no later callback could reach it to free it.
    if (s) discardWork(w);
    return s;
}

// Default-value children are RtData values of the value tags.
bool isValueTag(RtInt32 type) { return (type >= 1 && type <= 17) || (type >= 112 && type <= 121); }

// Builds the definition in a fixed order: collect the default value, create the definition with
// it, add localised names and names lists, hand over the constraints, then give the result to the
// element. The later steps need the definition from RiParameterCreate, so a failure after that
// point must undo both it and the working record.
RtStatus argDefRead(RtArchiveElement *e, RtStatus children) {
    GetUserData userData = kept<GetUserData>(0x960424u);
    SetUserData setUser = kept<SetUserData>(0x960425u);
    GetChildren childrenOf = kept<GetChildren>(0x96042Bu);
    SetObject setObject = kept<SetObject>(0x960429u);
    if (!userData || !setUser || !childrenOf || !setObject) return 2;
    auto *w = (ArgWork *)userData(e);
    if (!w) return 2;
    // Detached at once, because this function frees the record on each path below and the element
    // must not keep a dangling pointer to it.
    setUser(e, nullptr);
    if (children) {
        discardWork(w);
        return children;
    }
    // Every value of group 0 is taken; the last one is the default.
    RtData *def = nullptr;
    if (RtGenericReference *list = childrenOf(e)) {
        RtGenericReference *n = list->next;
        do {
            auto *v = (RtArchiveValue *)n->datum;
            // Skips values already taken (type -1), values of other groups, tags that are not
            // plain values, and borrowed ones, whose memory is not this function's to free.
            if (v && v->type != -1 && v->group == 0 && isValueTag(v->type) && v->value && !v->borrowed) {
                if (def) {
                    freeValueData(def);
                    RiDataDestroy(def);
                }
                def = (RtData *)v->value;
                // Marks the value as taken, so that it now belongs to def alone and the test above
                // passes it by.
                v->type = -1;
                v->value = nullptr;
            }
            n = n->next;
        } while (n != list->next);
    }
    RtData *a;
    // Taken with keep 0, so the text is this function's to free once the definition has been
    // created.
    char *name = (a = attribute(e, 2, 0)) && a->type == RI_TYPE_STRING ? a->u.str : nullptr;
    RtType type = (a = attribute(e, 1, 0)) ? a->u.n32 : 0;
    RtNat32 uid = (a = attribute(e, 3, 0)) ? a->u.n32 : 0;
    RtVersion version = (a = attribute(e, 4, 0)) ? a->u.n32 : DEFAULT_READ_VERSION;
    RtEnum flags = (a = attribute(e, 9, 0)) ? a->u.n32 : 0;
    // A missing param_type reads as 1, which is the ARCHIVED bit. The other missing numbers read
    // as 0, apart from the version.
    RtBitfield paramType = (a = attribute(e, 11, 0)) ? a->u.n32 : 1;
    RtStatus warning = 0;
    // The default's own type wins over attribute 1: a definition marked RI_TYPE_INT32 with a
    // double default becomes a double definition. The warning is held aside, as s is overwritten
    // by the steps below, and joins the status at the end.
    if (def && def->type != 0 && def->type != type) {
        type = def->type;
        warning = RI_SEVERITY_WARNING;
    }
    RtParameter *p = nullptr;
    RtStatus s = RiParameterCreate(paramType, type, flags, name, def, version, uid, &p);
    // Name and default are freed before the status is looked at, so both outcomes release them.
    // This relies on the definition having made its own copies.
    RiDeallocate(name);
    if (def) {
        freeValueData(def);
        RiDataDestroy(def);
    }
    if (s & RI_FAILED_BIT) {
        discardWork(w);
        return s;
    }
    // Localised names, last first; the definition copies each name.
    for (RtNat32 i = w->nameCount; i-- > 0 && !(s & RI_FAILED_BIT);) {
        RtData locale = text(w->names[i].locale), value = text(w->names[i].name);
        s = RiParameterSetArg(p, RI_PARAM_KEY_LOCALE_NAME, &locale, &value);
    }
    // Names lists, last first. The definition copies the array but not the
    // texts, so the texts travel in one block with the array that the
    // definition then owns (and frees with its entry).
    const char *key = type == RI_TYPE_BITFIELD ? RI_PARAM_KEY_BITFIELD_NAMES : RI_PARAM_KEY_ENUM_NAMES;
    // Counts down with an unsigned index: the test comes before the decrement, so 3 lists give i =
    // 2, 1, 0 and an empty record skips the body.
    for (RtNat32 i = w->listCount; i-- > 0 && !(s & RI_FAILED_BIT);) {
        LocaleNamesEntry &entry = w->lists[i];
        // Room for the pointers, then for each text with its end mark. With 8-byte pointers the
        // list "on", "off" needs 16 + 3 + 4 = 23 bytes.
        size_t bytes = sizeof(char *) * (size_t)entry.count;
        for (RtNat32 k = 0; k < entry.count; ++k) bytes += entry.names[k] ? strlen(entry.names[k]) + 1 : 0;
        char **packed = (char **)RiAllocate(bytes);
        if (!packed) {
            s = RI_ERR_NO_MEMORY;
            break;
        }
        // The texts start right behind the last pointer; characters need no alignment.
        char *at = (char *)(packed + entry.count);
        for (RtNat32 k = 0; k < entry.count; ++k) {
            // A null text stays null in the packed list, so the positions of the other names do
            // not shift.
            packed[k] = nullptr;
            if (!entry.names[k]) continue;
            size_t len = strlen(entry.names[k]) + 1;
            memcpy(at, entry.names[k], len);
            packed[k] = at;
            at += len;
        }
        RtData locale = text(entry.locale), value = array(RI_TYPE_GENERICPTR_ARRAY, entry.count, packed);
        s = RiParameterSetArg(p, key, &locale, &value);
        // After the call above, the definition has its own copy of the array, but its pointers
        // lead into packed. The loop finds that copy and puts packed in its place, so one free of
        // the entry's array later releases the texts as well.
        bool adopted = false;
        if (!(s & RI_FAILED_BIT) && p->locales) {
            RtGenericReference *n = p->locales->next;
            do {
                auto *le = (RtParamLocaleEntry *)n->datum;
                // Compares the pointers, not the texts: a match is an array of the same length
                // holding the same addresses as packed.
                if (le && le->names && le->nameCount == entry.count &&
                    memcmp(le->names, packed, sizeof(char *) * entry.count) == 0) {
                    RiDeallocate(le->names);
                    le->names = packed;
                    adopted = true;
                    break;
                }
                n = n->next;
            } while (n != p->locales->next);
        }
        // Reached with adopted still false when the definition refused the list, so the block is
        // released here.
        if (!adopted) RiDeallocate(packed);
    }
    if (s & RI_FAILED_BIT) {
        discardWork(w);
        RiParameterDestroy(p, 0);
        return s;
    }
    // Constraints: slot 3, then slot 4; each passes to the definition.
    for (RtNat32 code : {3u, 4u}) {
        // Bound by reference, so that clearing c below empties the slot in the working record.
        RtParamConstraint *&c = code == 3 ? w->constraint3 : w->constraint4;
        if (!c) continue;
        RtData v{};
        v.type = RI_TYPE_GENERICPTR;
        v.u.ptr = c;
        s = RiParameterOverride(p, code, &v);
        if (s & RI_FAILED_BIT) {
            // The slot has not been cleared yet, so the refused constraint is still the record's
            // and is destroyed with it.
            discardWork(w);
            RiParameterDestroy(p, 0);
            return s;
        }
        c = nullptr; // the definition holds it now
    }
    // The handed-over slots are null by now, so this frees the names and lists without touching
    // the definition's constraints.
    discardWork(w);
    s = setObject(e, p);
    // An element that did not accept the definition will not release it either.
    if (s & RI_FAILED_BIT) RiParameterDestroy(p, 0);
    return s | warning;
}

void argDefRelease(RtArchiveValue *v) {
    if (!v || !v->value) return;
    RiParameterDestroy((RtParameter *)v->value, 0);
    // Cleared so that a second release of the same value does nothing.
    v->value = nullptr;
}

// Reads and stores in one callback: set 0 copies the definition's handle out to slot, any other
// value stores the one in slot.
RtStatus argDefUnknown(RtArchiveValue *v, RtInt32 set, RcUnknownElement **slot) {
    if (!v || !v->value || !slot) return RI_OK;
    auto *p = (RtParameter *)v->value;
    if (set == 0) {
        *slot = (RcUnknownElement *)p->archiveHandle;
        return RI_OK;
    }
    // The old handle is released just when it differs from the new one; storing the same handle
    // again must not free what the definition goes on using.
    if (p->archiveHandle && p->archiveHandle != *slot) {
        ElementRelease release = kept<ElementRelease>(0x96041Eu);
        if (release) release((RcUnknownElement *)p->archiveHandle);
    }
    p->archiveHandle = *slot;
    return RI_OK;
}

// ---- "LocaleArgName" and "LocaleNames" ----------------------------------------------------

RtStatus localeNameWrite(RcElementHandler *writer, void *object, RcTagAttributes *table) {
    auto *entry = (RtParamLocaleEntry *)object;
    if (!entry) return RI_ERR_BAD_ARG;
    RtStatus s = setAttribute(table, 2, text(entry->name), 0);
    // The entry of no locale is written without attribute 1.
    if (!s && entry->locale) s = setAttribute(table, 1, text(entry->locale), 0);
    if (s) return s;
    return writeAttributes(writer, LOCALE_ARG_NAME, table) | writeEnd(writer, LOCALE_ARG_NAME);
}

RtStatus localeNamesWrite(RcElementHandler *writer, void *object, RcTagAttributes *table) {
    auto *entry = (RtParamLocaleEntry *)object;
    if (!entry) return RI_ERR_BAD_ARG;
    // The array and its texts stay the entry's own, hence owns 0: the table must not free them.
    RtStatus s = setAttribute(table, 2, array(RI_TYPE_GENERICPTR_ARRAY, entry->nameCount, entry->names), 0);
    if (!s && entry->locale) s = setAttribute(table, 1, text(entry->locale), 0);
    if (s) return s;
    return writeAttributes(writer, LOCALE_NAMES, table) | writeEnd(writer, LOCALE_NAMES);
}

// Takes a text attribute over (null when absent or not a text).
char *takeText(RtArchiveElement *e, RtNat32 number) {
    // Looks first and takes second, so an attribute of the wrong type stays with the element
    // instead of being cut loose with no owner.
    RtData *a = attribute(e, number, 1);
    if (!a || a->type != RI_TYPE_STRING) return nullptr;
    a = attribute(e, number, 0);
    return a->u.str;
}

RtStatus localeNameRead(RtArchiveElement *e, RtStatus children) {
    // Both texts are taken before anything is checked, so the failures below share one place that
    // frees them.
    char *name = takeText(e, 2), *locale = takeText(e, 1);
    ArgWork *w = parentWork(e);
    RtStatus s = children & RI_FAILED_BIT ? children : !w ? 2 : RI_OK;
    // An entry without a name sets nothing: it is dropped.
    if (s == RI_OK && name && !append(w->names, w->nameCount, LocaleName{locale, name})) s = RI_ERR_NO_MEMORY;
    // Once appended, the texts belong to the working record and must not be freed here. A missing
    // name ends here too, with success as its status, and its locale goes with it.
    if (s != RI_OK || !name) {
        RiDeallocate(name);
        RiDeallocate(locale);
    }
    return s;
}

RtStatus localeNamesRead(RtArchiveElement *e, RtStatus children) {
    char *locale = takeText(e, 1);
    char **names = nullptr;
    RtNat32 count = 0;
    if (RtData *a = attribute(e, 2, 1); a && a->type == RI_TYPE_GENERICPTR_ARRAY) {
        a = attribute(e, 2, 0);
        names = (char **)a->u.arr.data;
        // A count without an array is treated as an empty list, so no later loop runs over a null
        // pointer.
        count = names ? a->u.arr.count : 0;
    }
    ArgWork *w = parentWork(e);
    RtStatus s = children & RI_FAILED_BIT ? children : !w ? 2 : RI_OK;
    // An empty list sets nothing: it is dropped.
    if (s == RI_OK && count && !append(w->lists, w->listCount, LocaleNamesEntry{locale, names, count}))
        s = RI_ERR_NO_MEMORY;
    if (s != RI_OK || !count) {
        RiDeallocate(locale);
        // With count 0 but an array present, freeTexts still frees the array itself.
        freeTexts(names, count);
    }
    return s;
}

// ---- Constraint types --------------------------------------------------------------------

RtStatus constraintWrite(RcElementHandler *writer, void *object, RcTagAttributes *table, RtNat32 archiveType) {
    auto *cs = (ConstraintSlot *)object;
    if (!cs || !cs->constraint) return RI_ERR_BAD_ARG;
    RtParamConstraint *c = cs->constraint;
    RtStatus s = 0;
    // The slot number travels under the attribute's declared type (RtEnum: the same four bytes).
    if (cs->slot != 4) s = setAttribute(table, 1, scalar(RI_TYPE_ENUM, cs->slot), 0);
    if (s) return s;
    RtData count{}, values{}, kind{};
    RiParamConstraintEnquire(c, 1, &kind);
    // The settings are asked for by number: 1 is the kind, 6 the count and 7 the values; further
    // down, 8 is the limits' base type and 9 the flags.
    s = RiParamConstraintEnquire(c, 6, &count);
    RtStatus v = RiParamConstraintEnquire(c, 7, &values);
    RtNat32 n = (s | v) & RI_FAILED_BIT ? 0 : count.u.n32;
    const void *items = (s | v) & RI_FAILED_BIT ? nullptr : values.u.ptr;
    // A failed enquiry is not a write error: count and items were emptied above and the constraint
    // travels without values.
    s = 0;
    RtData content{};
    if (const RangeLayout *layout = rangeLayout(archiveType); layout && kind.u.n32 == RI_CONSTRAINT_RANGE) {
        // 2n limits then 2n flags; a range without limits travels as all zero.
        RtData flags{}, base{};
        RtNat32 components = layout->components;
        // Limits are copied just when flags, base type and values can be had and the count equals
        // the component count; otherwise the content stays zero and reads back as no limits set.
        bool known = !(RiParamConstraintEnquire(c, 9, &flags) & RI_FAILED_BIT) &&
                     !(RiParamConstraintEnquire(c, 8, &base) & RI_FAILED_BIT) && flags.u.ptr && items &&
                     n == components;
        // Four values a component. A colour takes 8 * 4 * 3 = 96 bytes and an RtNat8 range 1 * 4 *
        // 1 = 4.
        size_t size = elementSize(layout->arrayType) * 4 * components;
        void *data = RiAllocate(size);
        if (!data) return RI_ERR_NO_MEMORY;
        memset(data, 0, size);
        // The width of a limit in the constraint's own memory, which can differ from the element
        // size of the content.
        size_t limitSize = base.u.n32 == RI_TYPE_INT32 || base.u.n32 == RI_TYPE_NAT32 ? 4 : 8;
        for (RtNat32 i = 0; known && i < 2 * components; ++i) {
            RtBoolean flag;
            memcpy(&flag, (const char *)flags.u.ptr + i * sizeof(RtBoolean), sizeof flag);
            // A limit without its flag is left at zero, so stale numbers do not reach the archive.
            // For a colour, limit 2 goes to element 2 and its flag to element 6 + 2 = 8.
            if (flag) storeElement(data, layout->arrayType, i, (const char *)items + limitSize * i, base.u.n32, 0);
            storeElement(data, layout->arrayType, 2 * components + i, nullptr, 0, flag ? 1.0 : 0.0);
        }
        content = array(layout->arrayType, 4 * components, data);
    } else if (archiveType == C_STRING) {
        char **texts = n ? (char **)RiAllocate(sizeof(char *) * n) : nullptr;
        if (n && !texts) return RI_ERR_NO_MEMORY;
        // Each text is copied because the content is given to the table as owned; sharing the
        // constraint's texts would have them freed under it.
        for (RtNat32 i = 0; i < n; ++i) {
            const char *t;
            memcpy(&t, (const char *)items + i * sizeof(char *), sizeof t);
            texts[i] = nullptr;
            if (t && !(texts[i] = copyText(t))) {
                // Slots 0 to i - 1 are the ones holding copies, so i is the count to free.
                freeTexts(texts, i);
                return RI_ERR_NO_MEMORY;
            }
        }
        content = array(RI_TYPE_GENERICPTR_ARRAY, n, texts);
    } else {
        // Enumeration, bit-field and shader constraints: their values.
        void *data = n ? RiAllocate(4 * (size_t)n) : nullptr;
        if (n && !data) return RI_ERR_NO_MEMORY;
        if (n) memcpy(data, items, 4 * (size_t)n);
        content = array(RI_TYPE_ENUM_ARRAY, n, data);
    }
    // The last argument hands the content over to the table; just a refused one is freed here.
    s = setAttribute(table, 0, content, 1);
    if (s) {
        freeValueData(&content);
        return s;
    }
    return writeAttributes(writer, archiveType, table) | writeEnd(writer, archiveType);
}

// The write callback is not told which archive type it serves, so each type gets its own instance
// with the id built in. The read callback can ask the element and needs none.
template <RtNat32 TYPE> RtStatus constraintWriteOf(RcElementHandler *w, void *object, RcTagAttributes *t) {
    return constraintWrite(w, object, t, TYPE);
}

// Creates a constraint of the default kind for the value type, puts it into the parent's working
// record and then fills it from attribute 0. Which of the three forms applies (range, text list,
// four-byte values) follows from the element's archive type.
RtStatus constraintRead(RtArchiveElement *e, RtStatus children) {
    if (children & RI_FAILED_BIT) return children;
    GetType typeOf = kept<GetType>(0x96042Cu);
    if (!typeOf) return 2;
    RtNat32 archiveType = (RtNat32)typeOf(e);
    ArgWork *w = parentWork(e);
    if (!w) return 2;
    RtNat32 slot = slotOf(e);
    RtData content{};
    if (RtData *a = attribute(e, 0, 1)) {
        // The record is copied before ownership is taken, so the array stays within reach through
        // content, and each path below must free it.
        content = *a;
        attribute(e, 0, 0); // taken over: freed below
    }
    RtStatus s = RI_OK;
    if (const RangeLayout *layout = rangeLayout(archiveType)) {
        const RtNat32 n = layout->components;
        RtParamConstraint *c =
            RiParamConstraintCreate(layout->valueType, RiTypeGetDefaultConstraintType(layout->valueType));
        if (!c) {
            freeValueData(&content);
            return 2;
        }
        // Done before the content is checked: from here the working record owns the constraint, so
        // the error paths below free just the content.
        putConstraint(w, slot, c);
        // The type and count must match the layout exactly, or the copies below would read past
        // the array. A point needs 4 * 3 = 12 floats.
        if (content.type != layout->arrayType || content.u.arr.count != 4 * n || !content.u.arr.data) {
            freeValueData(&content);
            return RI_ERR_BAD_ARG;
        }
        RtType base = RiTypeGetBaseType(layout->valueType);
        // Matches elementSize for the layout's content type, so the first 2n elements can be
        // copied as one block without conversion.
        size_t limitSize = layout->valueType == RI_TYPE_NAT8 ? 1 : base == RI_TYPE_INT32 || base == RI_TYPE_NAT32 ? 4 : 8;
        void *limits = RiAllocate(limitSize * 2 * n);
        auto *flags = (RtBoolean *)RiAllocate(sizeof(RtBoolean) * 2 * n);
        if (!limits || !flags) {
            s = RI_ERR_NO_MEMORY;
        } else {
            memcpy(limits, content.u.arr.data, limitSize * 2 * n);
            // The flags are the second half of the content. They are compared with a small
            // threshold because they may be stored as doubles: 1.0 gives 1 and 0.0 gives 0.
            for (RtNat32 i = 0; i < 2 * n; ++i)
                flags[i] = std::fabs(elementAt(content.u.arr.data, layout->arrayType, 2 * n + i)) >= 1e-6 ? 1 : 0;
            RtData count = scalar(RI_TYPE_NAT32, n), lim{}, fl{};
            lim.type = RI_TYPE_GENERICPTR;
            lim.u.ptr = limits;
            fl.type = 17; // RtBoolean *
            fl.u.ptr = flags;
            // The settings go by position (count, limits, flags) and the list closes with a null.
            const RtData *settings[] = {&count, &lim, &fl, nullptr};
            s = RiParamConstraintModify(c, settings);
        }
        // Freed whatever the status, which relies on the constraint having copied the limits and
        // flags.
        RiDeallocate(limits);
        RiDeallocate(flags);
        freeValueData(&content);
        return s;
    }
    if (archiveType == C_STRING) {
        // The text list is rebuilt from the texts (two or more make a usable list).
        if (content.type != RI_TYPE_GENERICPTR_ARRAY) {
            // Content that is no text list leaves the slot empty and counts as success, unlike
            // wrong content in a range.
            freeValueData(&content);
            return RI_OK;
        }
        RtParamConstraint *c = RiParamConstraintCreate(RI_TYPE_STRING, RiTypeGetDefaultConstraintType(RI_TYPE_STRING));
        if (!c) {
            freeValueData(&content);
            return 2;
        }
        putConstraint(w, slot, c);
        // An empty list skips this, and the constraint stays as it was created.
        if (content.u.arr.count && content.u.arr.data) {
            RtData count = scalar(RI_TYPE_NAT32, content.u.arr.count), texts{};
            texts.type = RI_TYPE_GENERICPTR;
            texts.u.ptr = content.u.arr.data;
            const RtData *settings[] = {&count, &texts, nullptr};
            s = RiParamConstraintModify(c, settings);
        }
        freeValueData(&content);
        return s;
    }
    // Enumeration, bit-field and shader constraints. A bit-field constraint
    // comes back as a bit-field constraint (the content alone says RtEnum).
    RtType valueType = archiveType == C_BITFIELD ? (RtType)RI_TYPE_BITFIELD
                       : content.type ? RiTypeGetBaseType(content.type)
                                      : (RtType)RI_TYPE_ENUM;
    // Type 0 means the element had no content; it is let through and gives a constraint without
    // values.
    if (content.type && content.type != RI_TYPE_ENUM_ARRAY && content.type != RI_TYPE_BITFIELD_ARRAY &&
        content.type != RI_TYPE_NAT32_ARRAY) {
        freeValueData(&content);
        return RI_ERR_BAD_ARG;
    }
    RtParamConstraint *c = RiParamConstraintCreate(valueType, RiTypeGetDefaultConstraintType(valueType));
    if (!c) {
        freeValueData(&content);
        return 2;
    }
    putConstraint(w, slot, c);
    if (content.u.arr.count && content.u.arr.data) {
        RtData count = scalar(RI_TYPE_NAT32, content.u.arr.count), values{};
        values.type = RI_TYPE_GENERICPTR;
        values.u.ptr = content.u.arr.data;
        const RtData *settings[] = {&count, &values, nullptr};
        s = RiParamConstraintModify(c, settings); // the constraint copies the values
    }
    freeValueData(&content);
    return s;
}

void constraintRelease(RtArchiveValue *v) {
    if (!v || !v->value) return;
    RiParamConstraintDestroy((RtParamConstraint *)v->value);
    // Cleared for the same reason as in argDefRelease: a repeated call finds nothing to destroy.
    v->value = nullptr;
}

// ---- Registration --------------------------------------------------------------------------

struct TypeRow {
    RtNat32 id;
    const char *name;
    // The rows differ in their write function; constraintRead and constraintRelease serve each of
    // them.
    RtSMAWriteFunc write;
    RtType contentType; // attribute 0; 0 for none
};

} // namespace

extern "C" RtStatus RiParamArchiveTypesRegister(void) {
    // An absent archive module is not an error: success is returned and nothing is registered, so
    // a later call can still do it.
    if (RiModuleIsInitialised(RI_MODULE_ARCHIVE, 0) != RI_OK) return RI_OK;
    TypeFind find = kept<TypeFind>(0x960431u);
    TypeDefine define = kept<TypeDefine>(0x96042Eu);
    TypeDefineVersion defineVersion = kept<TypeDefineVersion>(0x960444u);
    AddAttribute add = kept<AddAttribute>(0x96042Fu);
    if (!find || !define || !defineVersion || !add) return RI_OK;
    // "ArgDef" is defined first below, so finding it means the registration has already been
    // started for this archive module.
    if (find(ARG_DEF)) return RI_OK;

    RcTagIntBase *t = defineVersion(ARG_DEF, "ArgDef", ARG_DEF_VERSION, argDefCreate, argDefRead, argDefWrite,
                                    argDefRelease, nullptr, argDefUnknown, nullptr);
    if (!t) return RI_ERR_NO_MEMORY;
    // A type that cannot be defined ends the function at once, while the results of the attribute
    // calls are gathered and returned together.
    RtStatus s = 0;
    s |= add(t, 1, "type", RI_TYPE_ENUM);
    s |= add(t, 2, "name", RI_TYPE_STRING);
    s |= add(t, 3, "uid", RI_TYPE_NAT32);
    s |= add(t, 4, "riversion", RI_TYPE_NAT32);
    // Attributes 5 to 8 and 10 are declared here, but argDefWrite does not set them and argDefRead
    // does not ask for them.
    s |= add(t, 5, "riobsolete", RI_TYPE_NAT32);
    s |= add(t, 6, "riscale", RI_TYPE_FLOAT);
    s |= add(t, 7, "riangle", RI_TYPE_FLOAT);
    s |= add(t, 8, "riuses", RI_TYPE_NAT32);
    s |= add(t, 9, "riflags", RI_TYPE_ENUM);
    s |= add(t, 10, "riextended", RI_TYPE_ENUM);
    s |= add(t, 11, "param_type", RI_TYPE_BITFIELD);

    t = define(LOCALE_ARG_NAME, "LocaleArgName", nullptr, localeNameRead, localeNameWrite, nullptr, nullptr, nullptr,
               nullptr);
    if (!t) return RI_ERR_NO_MEMORY;
    s |= add(t, 2, "name", RI_TYPE_STRING);
    s |= add(t, 1, "locale", RI_TYPE_STRING);
    t = define(LOCALE_NAMES, "LocaleNames", nullptr, localeNamesRead, localeNamesWrite, nullptr, nullptr, nullptr,
               nullptr);
    if (!t) return RI_ERR_NO_MEMORY;
    s |= add(t, 2, "names", RI_TYPE_GENERICPTR_ARRAY);
    s |= add(t, 1, "locale", RI_TYPE_STRING);

    // Row order is free here, unlike in rangeLayout, because each row carries its id. The content
    // type of a range row must equal the layout's arrayType, since constraintRead refuses anything
    // else.
    static const TypeRow constraints[] = {
        {C_INT32, "ConstraintInt32", constraintWriteOf<C_INT32>, RI_TYPE_INT32_ARRAY},
        {C_NAT32, "ConstraintNat32", constraintWriteOf<C_NAT32>, RI_TYPE_NAT32_ARRAY},
        {C_NAT8, "ConstraintNat8", constraintWriteOf<C_NAT8>, RI_TYPE_NAT8_ARRAY},
        {C_FLOAT, "ConstraintFloat", constraintWriteOf<C_FLOAT>, RI_TYPE_FLOAT_ARRAY},
        {C_DOUBLE, "ConstraintDouble", constraintWriteOf<C_DOUBLE>, RI_TYPE_DOUBLE_ARRAY},
        {C_COLOUR, "ConstraintColour", constraintWriteOf<C_COLOUR>, RI_TYPE_FLOAT_ARRAY},
        {C_VECTOR, "ConstraintVector", constraintWriteOf<C_VECTOR>, RI_TYPE_FLOAT_ARRAY},
        {C_POINT, "ConstraintPoint", constraintWriteOf<C_POINT>, RI_TYPE_FLOAT_ARRAY},
        {C_DVECTOR, "ConstraintDoubleVector", constraintWriteOf<C_DVECTOR>, RI_TYPE_DOUBLE_ARRAY},
        {C_DPOINT, "ConstraintDoublePoint", constraintWriteOf<C_DPOINT>, RI_TYPE_DOUBLE_ARRAY},
        {C_ENUM, "ConstraintEnum", constraintWriteOf<C_ENUM>, RI_TYPE_ENUM_ARRAY},
        {C_STRING, "ConstraintString", constraintWriteOf<C_STRING>, RI_TYPE_GENERICPTR_ARRAY},
        {C_SHADER, "ConstraintShader", constraintWriteOf<C_SHADER>, RI_TYPE_ENUM_ARRAY},
        {C_BITFIELD, "ConstraintBitfield", constraintWriteOf<C_BITFIELD>, RI_TYPE_ENUM_ARRAY},
    };
    for (const TypeRow &row : constraints) {
        t = define(row.id, row.name, nullptr, constraintRead, row.write, constraintRelease, nullptr, nullptr, nullptr);
        if (!t) return RI_ERR_NO_MEMORY;
        // Despite its name this attribute carries the slot number, 3 or 4, that slotOf reads.
        s |= add(t, 1, "type", RI_TYPE_ENUM);
        // Attribute 0 has no name; it is the element's content, the array that constraintWrite
        // sets and constraintRead takes over.
        s |= add(t, 0, nullptr, row.contentType);
    }
    return s;
}
