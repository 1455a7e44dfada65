// constraints.cpp - value constraints of parameter definitions and the
// registry of constraint kinds: the four built-in kinds (range, enumeration,
// text list, bit field), kind registration (create or clone a pending kind,
// set its functions, commit it) and the generic constraint operations.
//
// The service's state (pending kind, registry collection, the buffer for
// localised names) lives in one record made by RiSysConstraintTypesStart and
// freed by RiSysConstraintTypesEnd. Constraints keep their own copies of the
// arrays and texts they are given, and free them when destroyed.
#include <stdio.h>
#include <string.h>

#include "quarn/rimemman.h"
#include "quarn/risystem.h"
#include "sysint.h"
#include "sysparam.h"

namespace {

// Numbers passed to RiDiagnosticBegin together with RI_ERR_BAD_ARG. Failed allocations are not
// reported this way; they show up only as RI_ERR_NO_MEMORY or a null result.
enum {
    DIAG_CLONE_UNKNOWN = 1254,
    DIAG_KIND_REGISTERED = 1266,
    DIAG_COMMIT_INCOMPLETE = 1267,
    DIAG_FUNCTION_CODE = 1268,
    DIAG_KIND_UNKNOWN = 1269
};

// One record holds everything that RiSysConstraintTypesEnd must release. A kind's record belongs
// to pending until its commit succeeds and to registry afterwards, never to both, so each is freed
// once.
struct ConstraintService {
    RtParamConstraintType *pending;
    RtCollection *registry; // "ParamConstraintTypes", searched by kind number
    char *nameBuffer;       // localised names answered by RiParameterGetArg
    size_t nameBufferSize;
};

// Null before RiSysConstraintTypesStart and after RiSysConstraintTypesEnd. The functions that use
// it test for null first and then answer null or RI_ERR_BAD_ARG.
ConstraintService *gService = nullptr;

// Type 17, "RtBoolean *": the type of the range limit flags.
constexpr RtType kBooleanPointer = 17;

// The shared text of RiParamConstraintEnquire code 0.
char gText[RI_CONSTRAINT_TEXT_SIZE];

// Finds a committed kind by its number. A pending kind is not in the registry, so it cannot be
// found here until RiParamConstraintTypeCommit has added it. The result is null when the service
// is not running, when no kind has been committed yet, or when the search fails.
RtParamConstraintType *findKind(RtNat32 kind) {
    if (!gService || !gService->registry) return nullptr;
    RtData key{};
    key.type = RI_TYPE_NAT32;
    key.u.n32 = kind;
    RtNat32 position = 0;
    void *found = nullptr;
    if (RiCollectionSearchBy(gService->registry, RI_INDEX_NUMBER, &key, 0, &position, &found) != RI_OK) return nullptr;
    return static_cast<RtParamConstraintType *>(found);
}

// The second argument is simply the number shown in the diagnostic. It is usually a constraint
// kind, but RiParamConstraintTypeSetFunc passes a function code.
void diagnoseKind(RtInt32 number, RtNat32 kind) {
    RiDiagnosticBegin(RI_ERR_BAD_ARG, number, RI_MODULE_SYSTEM);
    RiDiagnosticNat32(kind);
    RiDiagnosticEnd();
}

// The tag is read through the constraint's kind pointer, so the kind's record must still exist. A
// constraint whose kind is null is refused, which is the state a built-in create function leaves
// until RiParamConstraintCreate fills it in.
bool validConstraint(const RtParamConstraint *c) {
    return c && c->kind && c->kind->tag == RI_TAG_CONSTRAINT_TYPE;
}

// Casts a stored RtFunc back to its real signature. F must be the type the function had when it
// was registered under this code, because C++ allows a call only through the original type. The
// result is null when the kind has no function there, so callers test it before calling.
template <typename F> F kindFunction(const RtParamConstraint *c, int code) {
    return reinterpret_cast<F>(c->kind->functions[code]);
}

// ---- Bounded text building --------------------------------------------------------

struct Text {
    char *buffer;
    RtNat32 size;
    RtNat32 used;
    void add(const char *literal) { add("%s", literal); }
    template <typename... A> void add(const char *format, A... args) {
        // Stops once only the terminator's place is left. Size 0 also ends here, since used + 1 is
        // already 1.
        if (used + 1 >= size) return;
        int n = snprintf(buffer + used, size - used, format, args...);
        // snprintf returns the length it wanted, not the length it wrote, so a cut piece must not
        // be added as is. With size 8, used 5 and a piece of 4 characters, the room is 3: two
        // characters and the null are written, and used becomes 7, which makes later calls return
        // at once.
        if (n > 0) used = (RtNat32)n >= size - used ? size - 1 : used + (RtNat32)n;
    }
};

void *copyBytes(const void *from, size_t size) {
    // Asks for at least one byte, so that a null result means failed memory and not an empty copy.
    void *to = RiAllocate(size ? size : 1);
    if (to && size) memcpy(to, from, size);
    return to;
}

char *copyText(const char *text) { return text ? static_cast<char *>(copyBytes(text, strlen(text) + 1)) : nullptr; }

// The count must be the one the array was made with, so callers free the old array before they
// store a new count.
void freeTexts(char **texts, RtNat32 count) {
    if (!texts) return;
    for (RtNat32 i = 0; i < count; i++) RiDeallocate(texts[i]);
    RiDeallocate(texts);
}

// Copies an array of count texts (null entries stay null); null when memory fails.
char **copyTexts(const void *array, RtNat32 count) {
    auto **to = static_cast<char **>(RiAllocate(sizeof(char *) * (size_t)count));
    if (!to) return nullptr;
    for (RtNat32 i = 0; i < count; i++) {
        const char *text;
        // Reads each pointer by memcpy because the array arrives as an untyped pointer whose
        // alignment is not known.
        memcpy(&text, static_cast<const char *>(array) + i * sizeof(char *), sizeof text);
        to[i] = nullptr;
        if (text && !(to[i] = copyText(text))) {
            // Entry i is null here, so releasing entries 0 to i - 1 and then the array covers
            // everything allocated so far.
            freeTexts(to, i);
            return nullptr;
        }
    }
    return to;
}

// The i-th entry of a null-terminated settings list, or null past its end.
const RtData *setting(const RtData *const *settings, RtNat32 i) {
    if (!settings) return nullptr;
    // Checks every earlier entry before reading entry i, so the read never goes beyond the
    // terminator. For the list { a, null } and i = 2, the loop meets the null at k = 1 and returns
    // without touching index 2.
    for (RtNat32 k = 0; k < i; k++)
        if (!settings[k]) return nullptr;
    return settings[i];
}

// Returns the raw 32 bits of a limit. The range code uses it for signed limits too and casts the
// result to RtInt32.
RtNat32 wordAt(const void *array, RtNat32 i) {
    RtNat32 v;
    memcpy(&v, static_cast<const char *>(array) + (size_t)i * 4, sizeof v);
    return v;
}

// ---- Kind 1: range -------------------------------------------------------------------

struct RangeConstraint {
    RtParamConstraint head;
    RtNat32 count;     // components (0 until set for scalar types)
    void *limits;      // per component minimum, maximum (4 or 8 bytes each)
    RtType baseType;   // 1, 2, 3 or 4
    RtBoolean *flags;  // per component has-minimum, has-maximum
};

// Limits of float constraints are stored as doubles as well, so only the two integer base types
// use 4 bytes.
RtNat32 rangeLimitSize(RtType base) { return base == RI_TYPE_INT32 || base == RI_TYPE_NAT32 ? 4 : 8; }

// Zero marks a type that cannot have a range, and rangeCreate then refuses it.
RtNat32 componentsOf(RtType type) {
    switch (type) {
    case RI_TYPE_INT32:
    case RI_TYPE_NAT32:
    case RI_TYPE_FLOAT:
    case RI_TYPE_DOUBLE: return 1;
    case RI_TYPE_COLOUR:
    case RI_TYPE_VECTOR:
    case RI_TYPE_POINT:
    case RI_TYPE_DOUBLEPOINT:
    case RI_TYPE_DOUBLEVECTOR: return 3;
    default: return 0;
    }
}

RtParamConstraint *rangeCreate(RtType type) {
    RtNat32 components = componentsOf(type);
    if (!components) return nullptr;
    auto *r = static_cast<RangeConstraint *>(RiAllocate(sizeof(RangeConstraint)));
    if (!r) return nullptr;
    memset(r, 0, sizeof *r);
    // Three-component types know their count from the start, while scalars stay at 0 until
    // rangeModify. A new colour constraint therefore accepts its values as having no limits,
    // whereas a new scalar one answers RI_ERR_BAD_ARG to a check.
    r->count = components == 3 ? 3 : 0;
    r->baseType = RiTypeGetBaseType(type);
    return &r->head;
}

RtStatus rangeDestroy(RtParamConstraint *c) {
    auto *r = reinterpret_cast<RangeConstraint *>(c);
    RiDeallocate(r->limits);
    RiDeallocate(r->flags);
    RiDeallocate(r);
    return RI_OK;
}

// Compares the constraint's base type with the full type of the value. A range over RI_TYPE_FLOAT
// accepts a colour, vector or point as well as a single float, but integers must match exactly.
bool rangeTypeFits(RtType base, RtType value) {
    switch (base) {
    case RI_TYPE_INT32: return value == RI_TYPE_INT32;
    case RI_TYPE_NAT32: return value == RI_TYPE_NAT32;
    case RI_TYPE_FLOAT:
        return value == RI_TYPE_FLOAT || value == RI_TYPE_COLOUR || value == RI_TYPE_VECTOR || value == RI_TYPE_POINT;
    case RI_TYPE_DOUBLE:
        return value == RI_TYPE_DOUBLE || value == RI_TYPE_DOUBLEPOINT || value == RI_TYPE_DOUBLEVECTOR;
    default: return false;
    }
}

double limitDouble(const RangeConstraint *r, RtNat32 i) {
    double v;
    memcpy(&v, static_cast<const char *>(r->limits) + (size_t)i * 8, sizeof v);
    return v;
}

// Keeps two outcomes apart: an error status means the value cannot be judged by this constraint,
// while RI_OK with *valid at 0 means it was judged and lies outside. The early RI_OK returns in
// the loop rely on *valid having been cleared at the top. Both limits are inclusive, so with
// limits 0 and 10 the value 10 passes and 11 does not.
RtStatus rangeCheck(RtParamConstraint *c, const RtData *value, RtBoolean *valid) {
    auto *r = reinterpret_cast<RangeConstraint *>(c);
    *valid = 0;
    if (!rangeTypeFits(r->baseType, value->type) || r->count == 0 || c->kind->kind != RI_CONSTRAINT_RANGE)
        return RI_ERR_BAD_ARG;
    if (!r->limits || !r->flags) {
        *valid = 1; // no limits set
        return RI_OK;
    }
    for (RtNat32 i = 0; i < r->count && i < 3; i++) {
        const bool hasMin = r->flags[2 * i] != 0, hasMax = r->flags[2 * i + 1] != 0;
        switch (r->baseType) {
        case RI_TYPE_INT32: {
            RtInt32 v = value->u.i32;
            if (hasMin && (RtInt32)wordAt(r->limits, 2 * i) > v) return RI_OK;
            if (hasMax && (RtInt32)wordAt(r->limits, 2 * i + 1) < v) return RI_OK;
            break;
        }
        case RI_TYPE_NAT32: {
            RtNat32 v = value->u.n32;
            if (hasMin && wordAt(r->limits, 2 * i) > v) return RI_OK;
            if (hasMax && wordAt(r->limits, 2 * i + 1) < v) return RI_OK;
            break;
        }
        default: {
            // Floating values are read from u.dv as doubles for both floating base types, matching
            // the 8-byte limits.
            double v = value->u.dv[i];
            if (hasMin && !(v >= limitDouble(r, 2 * i))) return RI_OK; // NaN fails a minimum
            if (hasMax && limitDouble(r, 2 * i + 1) < v) return RI_OK;
            break;
        }
        }
    }
    *valid = 1;
    return RI_OK;
}

// Codes 0 and 1 are answered by RiParamConstraintEnquire and do not arrive here. Codes 7 and 9
// hand out the constraint's own arrays, not copies: they are null until limits are set, and the
// next successful modify or the destruction of the constraint frees them.
RtStatus rangeEnquire(RtParamConstraint *c, RtNat32 code, RtData *out) {
    auto *r = reinterpret_cast<RangeConstraint *>(c);
    memset(out, 0, sizeof *out);
    switch (code) {
    case 6: out->type = RI_TYPE_NAT32; out->u.n32 = r->count; return RI_OK;
    case 7: out->type = RI_TYPE_GENERICPTR; out->u.ptr = r->limits; return RI_OK;
    case 8: out->type = RI_TYPE_ENUM; out->u.n32 = r->baseType; return RI_OK;
    case 9: out->type = kBooleanPointer; out->u.ptr = r->flags; return RI_OK; // type 17, RtBoolean *
    default: return RI_ERR_BAD_ARG;
    }
}

// Takes three settings in fixed order: component count, limits, flags. All are required, and
// nothing in the constraint changes unless the whole call succeeds.
RtStatus rangeModify(RtParamConstraint *c, const RtData *const *settings) {
    auto *r = reinterpret_cast<RangeConstraint *>(c);
    const RtData *n = setting(settings, 0), *limits = setting(settings, 1),
                 *flags = setting(settings, 2);
    if (!n || !limits || !flags || n->type != RI_TYPE_NAT32 || limits->type != RI_TYPE_GENERICPTR ||
        flags->type != kBooleanPointer || !limits->u.ptr || !flags->u.ptr)
        return RI_ERR_BAD_ARG;
    const RtNat32 components = n->u.n32;
    // A count once set stays; integer values have one component, floating
    // values at most three.
    const RtNat32 most = rangeLimitSize(r->baseType) == 4 ? 1 : 3;
    if (components == 0 || components > most || (r->count != 0 && r->count != components)) return RI_ERR_BAD_ARG;
    // Both copies are made before the old arrays are released. A failure thus leaves the
    // constraint as it was, and a caller may pass back the arrays it got from rangeEnquire. Three
    // floating components need 3 * 2 * 8 = 48 bytes of limits.
    void *newLimits = copyBytes(limits->u.ptr, (size_t)components * 2 * rangeLimitSize(r->baseType));
    auto *newFlags = static_cast<RtBoolean *>(copyBytes(flags->u.ptr, (size_t)components * 2 * sizeof(RtBoolean)));
    if (!newLimits || !newFlags) {
        RiDeallocate(newLimits);
        RiDeallocate(newFlags);
        return RI_ERR_NO_MEMORY;
    }
    RiDeallocate(r->limits);
    RiDeallocate(r->flags);
    r->limits = newLimits;
    r->flags = newFlags;
    r->count = components;
    return RI_OK;
}

// Writes one bracketed pair per component and adds braces only when there are several. An integer
// range of 0 to 10 gives "[ 0, 10 ]", and a missing maximum gives "[ 0, inf ]". A scalar without a
// count yet gives an empty text.
RtStatus rangeText(RtParamConstraint *c, char *buffer, RtNat32 size) {
    auto *r = reinterpret_cast<RangeConstraint *>(c);
    Text t{buffer, size, 0};
    if (size) buffer[0] = 0;
    if (r->count > 1) t.add("{ ");
    for (RtNat32 i = 0; i < r->count; i++) {
        if (i) t.add(", ");
        const bool hasMin = r->flags && r->limits && r->flags[2 * i];
        const bool hasMax = r->flags && r->limits && r->flags[2 * i + 1];
        switch (r->baseType) {
        case RI_TYPE_INT32:
            hasMin ? t.add("[ %d, ", (RtInt32)wordAt(r->limits, 2 * i)) : t.add("[ -inf, ");
            hasMax ? t.add("%d ]", (RtInt32)wordAt(r->limits, 2 * i + 1)) : t.add("inf ]");
            break;
        case RI_TYPE_NAT32:
            hasMin ? t.add("[ %u, ", wordAt(r->limits, 2 * i)) : t.add("[ -inf, ");
            hasMax ? t.add("%u ]", wordAt(r->limits, 2 * i + 1)) : t.add("inf ]");
            break;
        default:
            hasMin ? t.add("[ %g, ", limitDouble(r, 2 * i)) : t.add("[ -inf, ");
            hasMax ? t.add("%g ]", limitDouble(r, 2 * i + 1)) : t.add("inf ]");
            break;
        }
    }
    if (r->count > 1) t.add(" }");
    return RI_OK;
}

// Two null arrays are equal, and a null and a non-null one differ. The comparison is by bytes, so
// the doubles 0.0 and -0.0 count as different.
bool sameBytes(const void *a, const void *b, size_t size) {
    if (!a || !b) return a == b;
    return memcmp(a, b, size) == 0;
}

// Both arguments must be range constraints, since the casts are not checked. Counts and base types
// are compared first because the byte sizes are taken from x alone and must hold for y's arrays
// too.
RtStatus rangeCompare(RtParamConstraint *a, RtParamConstraint *b, RtBoolean *equal) {
    auto *x = reinterpret_cast<RangeConstraint *>(a);
    auto *y = reinterpret_cast<RangeConstraint *>(b);
    *equal = x->count == y->count && x->baseType == y->baseType &&
             sameBytes(x->flags, y->flags, (size_t)x->count * 2 * sizeof(RtBoolean)) &&
             sameBytes(x->limits, y->limits, (size_t)x->count * 2 * rangeLimitSize(x->baseType));
    return RI_OK;
}

// ---- Kinds 2 and 4: enumeration and bit field ------------------------------------------

struct EnumConstraint {
    RtParamConstraint head;
    RtNat32 count;
    RtNat32 *values;
    char **names; // count texts, or null
};

// The type is only tested, not stored. The cloned bit field kind keeps this function too, so it
// accepts the same four types.
RtParamConstraint *enumCreate(RtType type) {
    if (type != RI_TYPE_ENUM && type != RI_TYPE_BOOLEAN && type != RI_TYPE_BITFIELD && type != RI_TYPE_SHADER)
        return nullptr;
    auto *e = static_cast<EnumConstraint *>(RiAllocate(sizeof(EnumConstraint)));
    if (e) memset(e, 0, sizeof *e);
    return e ? &e->head : nullptr;
}

RtStatus enumDestroy(RtParamConstraint *c) {
    auto *e = reinterpret_cast<EnumConstraint *>(c);
    RiDeallocate(e->values);
    freeTexts(e->names, e->count);
    RiDeallocate(e);
    return RI_OK;
}

bool enumHolds(const EnumConstraint *e, RtNat32 v) {
    for (RtNat32 i = 0; i < e->count; i++)
        if (e->values[i] == v) return true;
    return false;
}

// An RI_TYPE_ENUM value is looked up in the list, and without a list it cannot be judged and gives
// RI_ERR_BAD_ARG. A boolean is accepted whatever the list holds, even when no values have been
// set.
RtStatus enumCheck(RtParamConstraint *c, const RtData *value, RtBoolean *valid) {
    auto *e = reinterpret_cast<EnumConstraint *>(c);
    *valid = 0;
    const RtNat32 kind = c->kind->kind;
    if (e->count && e->values && (kind == RI_CONSTRAINT_ENUMERATION || kind == RI_CONSTRAINT_SHADER) &&
        value->type == RI_TYPE_ENUM) {
        *valid = enumHolds(e, value->u.n32);
        return RI_OK;
    }
    if (value->type == RI_TYPE_BOOLEAN) {
        *valid = 1;
        return RI_OK;
    }
    return RI_ERR_BAD_ARG;
}

// The number of values chooses the rule. A single value is a mask of permitted bits: with 0x6, the
// value 0x4 passes, 0x5 fails because bit 0 is outside, and 0 passes. Several values are complete
// patterns that must match exactly: with { 1, 2 }, the value 3 fails.
RtStatus bitfieldCheck(RtParamConstraint *c, const RtData *value, RtBoolean *valid) {
    auto *e = reinterpret_cast<EnumConstraint *>(c);
    *valid = 0;
    if (!e->count || !e->values || c->kind->kind != RI_CONSTRAINT_BITFIELD || value->type != RI_TYPE_BITFIELD)
        return RI_ERR_BAD_ARG;
    if (e->count == 1)
        *valid = (value->u.n32 & ~e->values[0]) == 0; // one value is a mask
    else
        *valid = enumHolds(e, value->u.n32);
    return RI_OK;
}

// The arrays handed out stay the constraint's property and are freed by the next successful modify
// or by its destruction. Code 8 gives null when no names were set.
RtStatus enumEnquire(RtParamConstraint *c, RtNat32 code, RtData *out) {
    auto *e = reinterpret_cast<EnumConstraint *>(c);
    memset(out, 0, sizeof *out);
    switch (code) {
    case 6: out->type = RI_TYPE_NAT32; out->u.n32 = e->count; return RI_OK;
    case 7: out->type = RI_TYPE_GENERICPTR; out->u.ptr = e->values; return RI_OK;
    case 8: out->type = RI_TYPE_GENERICPTR; out->u.ptr = e->names; return RI_OK;
    default: return RI_ERR_BAD_ARG;
    }
}

// Settings are the count, the values and, optionally, the names. Leaving the names out drops any
// earlier ones. When names are given, their array must have as many entries as the values.
RtStatus enumModify(RtParamConstraint *c, const RtData *const *settings) {
    auto *e = reinterpret_cast<EnumConstraint *>(c);
    const RtData *n = setting(settings, 0), *values = setting(settings, 1),
                 *names = setting(settings, 2);
    // The upper bound keeps the size of the values in 32 bits: 0x3FFFFFFF * 4 is 4,294,967,292
    // bytes.
    if (!n || !values || n->type != RI_TYPE_NAT32 || n->u.n32 == 0 || n->u.n32 > 0x3FFFFFFFu ||
        values->type != RI_TYPE_GENERICPTR || !values->u.ptr)
        return RI_ERR_BAD_ARG;
    if (names && names->type != RI_TYPE_GENERICPTR) return RI_ERR_BAD_ARG;
    const RtNat32 total = n->u.n32;
    auto *newValues = static_cast<RtNat32 *>(copyBytes(values->u.ptr, (size_t)total * sizeof(RtNat32)));
    char **newNames = nullptr;
    if (newValues && names && names->u.ptr) {
        newNames = copyTexts(names->u.ptr, total);
        if (!newNames) {
            RiDeallocate(newValues);
            return RI_ERR_NO_MEMORY;
        }
    }
    if (!newValues) return RI_ERR_NO_MEMORY;
    RiDeallocate(e->values);
    // Must run before the new count is stored, because the old names array has the old number of
    // entries.
    freeTexts(e->names, e->count);
    e->count = total;
    e->values = newValues;
    e->names = newNames;
    return RI_OK;
}

// Shows a value's name where there is one and its number otherwise. Values { 1, 2 } with the names
// "a" and null become "{ a, 2 }".
RtStatus enumText(RtParamConstraint *c, char *buffer, RtNat32 size) {
    auto *e = reinterpret_cast<EnumConstraint *>(c);
    Text t{buffer, size, 0};
    if (size) buffer[0] = 0;
    t.add("{ ");
    for (RtNat32 i = 0; i < e->count; i++) {
        if (i) t.add(", ");
        if (e->names && e->names[i])
            t.add("%s", e->names[i]);
        else
            t.add("%u", e->values[i]);
    }
    t.add(" }");
    return RI_OK;
}

// Names take no part in the comparison, but the order of values does: { 1, 2 } and { 2, 1 } are
// not equal.
RtStatus enumCompare(RtParamConstraint *a, RtParamConstraint *b, RtBoolean *equal) {
    auto *x = reinterpret_cast<EnumConstraint *>(a);
    auto *y = reinterpret_cast<EnumConstraint *>(b);
    *equal = x->count == y->count && sameBytes(x->values, y->values, (size_t)x->count * sizeof(RtNat32));
    return RI_OK;
}

// ---- Kind 3: text list --------------------------------------------------------------------

struct TextListConstraint {
    RtParamConstraint head;
    RtNat32 count;
    char **texts;
};

RtParamConstraint *textCreate(RtType type) {
    if (type != RI_TYPE_STRING) return nullptr;
    auto *t = static_cast<TextListConstraint *>(RiAllocate(sizeof(TextListConstraint)));
    if (t) memset(t, 0, sizeof *t);
    return t ? &t->head : nullptr;
}

RtStatus textDestroy(RtParamConstraint *c) {
    auto *t = reinterpret_cast<TextListConstraint *>(c);
    freeTexts(t->texts, t->count);
    RiDeallocate(t);
    return RI_OK;
}

RtStatus textCheck(RtParamConstraint *c, const RtData *value, RtBoolean *valid) {
    auto *t = reinterpret_cast<TextListConstraint *>(c);
    *valid = 0;
    if (t->count < 2 || !t->texts || c->kind->kind != RI_CONSTRAINT_TEXT_LIST || value->type != RI_TYPE_STRING)
        return RI_ERR_BAD_ARG;
    // A null string is a judged but invalid value, so the status is RI_OK with *valid at 0.
    // Returning here also keeps null away from strcmp.
    if (!value->u.str) return RI_OK;
    for (RtNat32 i = 0; i < t->count; i++)
        if (t->texts[i] && strcmp(t->texts[i], value->u.str) == 0) {
            *valid = 1;
            break;
        }
    return RI_OK;
}

RtStatus textEnquire(RtParamConstraint *c, RtNat32 code, RtData *out) {
    auto *t = reinterpret_cast<TextListConstraint *>(c);
    memset(out, 0, sizeof *out);
    switch (code) {
    case 6: out->type = RI_TYPE_NAT32; out->u.n32 = t->count; return RI_OK;
    case 7: out->type = RI_TYPE_GENERICPTR; out->u.ptr = t->texts; return RI_OK;
    default: return RI_ERR_BAD_ARG;
    }
}

// The new list is fully copied before the old one is freed, so failed memory changes nothing, and
// freeTexts still sees the old count.
RtStatus textModify(RtParamConstraint *c, const RtData *const *settings) {
    auto *t = reinterpret_cast<TextListConstraint *>(c);
    const RtData *n = setting(settings, 0), *texts = setting(settings, 1);
    if (!n || !texts || n->type != RI_TYPE_NAT32 || n->u.n32 == 0 || n->u.n32 > 0x0FFFFFFFu ||
        texts->type != RI_TYPE_GENERICPTR || !texts->u.ptr)
        return RI_ERR_BAD_ARG;
    char **copy = copyTexts(texts->u.ptr, n->u.n32);
    if (!copy) return RI_ERR_NO_MEMORY;
    freeTexts(t->texts, t->count);
    t->texts = copy;
    t->count = n->u.n32;
    return RI_OK;
}

// Quotes each text, giving for example "{ 'a', 'b' }". A null entry appears as ''.
RtStatus textText(RtParamConstraint *c, char *buffer, RtNat32 size) {
    auto *t = reinterpret_cast<TextListConstraint *>(c);
    Text out{buffer, size, 0};
    if (size) buffer[0] = 0;
    out.add("{ ");
    for (RtNat32 i = 0; i < t->count; i++) {
        if (i) out.add(", ");
        out.add("'%s'", t->texts[i] ? t->texts[i] : "");
    }
    out.add(" }");
    return RI_OK;
}

// Compares the lists position by position, so the same texts in another order are not equal. Equal
// counts are required before the loop, which keeps the index valid in both arrays. A null entry
// equals only another null.
RtStatus textCompare(RtParamConstraint *a, RtParamConstraint *b, RtBoolean *equal) {
    auto *x = reinterpret_cast<TextListConstraint *>(a);
    auto *y = reinterpret_cast<TextListConstraint *>(b);
    *equal = x->count == y->count;
    for (RtNat32 i = 0; *equal && i < x->count; i++) {
        const char *p = x->texts[i], *q = y->texts[i];
        *equal = (!p || !q) ? p == q : strcmp(p, q) == 0;
    }
    return RI_OK;
}

// ---- Registration of the built-in kinds ----------------------------------------------------

RtStatus registerKind(RtNat32 kind, RtFunc create, RtFunc check, RtFunc destroy, RtFunc enquire, RtFunc modify,
                      RtFunc text, RtFunc compare) {
    RtStatus s = RiParamConstraintTypeCreate(kind);
    // Leaving at once matters: RiParamConstraintTypeSetFunc writes to whichever kind is pending,
    // which after a refused create could be a different one.
    if (s != RI_OK) return s;
    // Statuses are combined with OR so that a later success does not hide an earlier failure.
    s |= RiParamConstraintTypeSetFunc(RI_CONSTRAINT_FUNC_CREATE, create);
    s |= RiParamConstraintTypeSetFunc(RI_CONSTRAINT_FUNC_CHECK, check);
    s |= RiParamConstraintTypeSetFunc(RI_CONSTRAINT_FUNC_DESTROY, destroy);
    s |= RiParamConstraintTypeSetFunc(RI_CONSTRAINT_FUNC_ENQUIRE, enquire);
    s |= RiParamConstraintTypeSetFunc(RI_CONSTRAINT_FUNC_MODIFY, modify);
    s |= RiParamConstraintTypeSetFunc(RI_CONSTRAINT_FUNC_TEXT, text);
    s |= RiParamConstraintTypeSetFunc(RI_CONSTRAINT_FUNC_COMPARE, compare);
    return s | RiParamConstraintTypeCommit();
}

RtStatus registerBuiltIns() {
    RtStatus s = registerKind(RI_CONSTRAINT_RANGE, (RtFunc)rangeCreate, (RtFunc)rangeCheck, (RtFunc)rangeDestroy,
                              (RtFunc)rangeEnquire, (RtFunc)rangeModify, (RtFunc)rangeText, (RtFunc)rangeCompare);
    s |= registerKind(RI_CONSTRAINT_TEXT_LIST, (RtFunc)textCreate, (RtFunc)textCheck, (RtFunc)textDestroy,
                      (RtFunc)textEnquire, (RtFunc)textModify, (RtFunc)textText, (RtFunc)textCompare);
    s |= registerKind(RI_CONSTRAINT_ENUMERATION, (RtFunc)enumCreate, (RtFunc)enumCheck, (RtFunc)enumDestroy,
                      (RtFunc)enumEnquire, (RtFunc)enumModify, (RtFunc)enumText, (RtFunc)enumCompare);
    // The enumeration kind must already be committed, because cloning looks it up in the registry.
    // The clone inherits all its functions, and only the check is replaced before the commit.
    RtStatus c = RiParamConstraintTypeClone(RI_CONSTRAINT_BITFIELD, RI_CONSTRAINT_ENUMERATION);
    if (c == RI_OK) {
        c |= RiParamConstraintTypeSetFunc(RI_CONSTRAINT_FUNC_CHECK, (RtFunc)bitfieldCheck);
        c |= RiParamConstraintTypeCommit();
    }
    return s | c;
}

// Callback given to RiCollectionDestroy for releasing the kind records owned by the registry.
RtStatus destroyKind(void *record, RtNat32) {
    RiDeallocate(record);
    return RI_OK;
}

} // namespace

extern "C" {

// ---- Hooks of the system module's lifecycle --------------------------------------------

RtStatus RiSysConstraintTypesStart(void) {
    if (!gService) {
        gService = static_cast<ConstraintService *>(RiAllocate(sizeof(ConstraintService)));
        if (!gService) return RI_ERR_NO_MEMORY;
        memset(gService, 0, sizeof *gService);
    }
    if (gService->registry) return RI_OK;
    const RtStatus s = registerBuiltIns();
    // A registration cut short (memory failed) leaves nothing half made: a
    // kind left pending would refuse every later start's registration.
    if (RI_STATUS_FAILED(s)) RiSysConstraintTypesEnd();
    return s;
}

// Constraints point to their kind's record, which is freed here, so they must be destroyed before
// this call. Calling it without a running service is harmless and returns RI_OK.
RtStatus RiSysConstraintTypesEnd(void) {
    if (!gService) return RI_OK;
    RtStatus s = RI_OK;
    if (gService->registry) s = RiCollectionDestroy(gService->registry, destroyKind);
    // A kind that was never committed is not in the registry and has to be released separately.
    RiDeallocate(gService->pending);
    RiDeallocate(gService->nameBuffer);
    RiDeallocate(gService);
    gService = nullptr;
    return s;
}

// Returns the one shared buffer, which grows but never shrinks: after a request for 64 bytes, one
// for 32 returns the same buffer, and one for 100 reallocates it. Callers must not keep the
// pointer across calls, since its contents are reused and it may move.
char *RiSysParamNameBuffer(size_t size) {
    if (!gService) return nullptr;
    if (gService->nameBufferSize < size) {
        char *grown = static_cast<char *>(RiReallocate(gService->nameBuffer, size));
        // The fields are updated only after success, so a failed growth keeps the earlier buffer
        // and its size on record.
        if (!grown) return nullptr;
        gService->nameBuffer = grown;
        gService->nameBufferSize = size;
    }
    return gService->nameBuffer;
}

// ---- Constraints ------------------------------------------------------------------------

RtParamConstraint *RiParamConstraintCreate(RtType valueType, RtNat32 kind) {
    RtParamConstraintType *record = findKind(kind);
    if (!record) {
        diagnoseKind(DIAG_KIND_UNKNOWN, kind);
        return nullptr;
    }
    auto create = reinterpret_cast<RtParamConstraintCreateFunc>(record->functions[RI_CONSTRAINT_FUNC_CREATE]);
    RtParamConstraint *c = create ? create(valueType) : nullptr;
    if (c) {
        // The kind's create function does not know its own record, so the link is made here.
        // Without it validConstraint would refuse the constraint in every later operation.
        c->kind = record;
        c->count = 0;
    }
    return c;
}

// Counts of 0 and 1 both mean that this call destroys the constraint. With a count of 3, two calls
// lower it to 1 and the third destroys it, after which the pointer must not be used.
RtStatus RiParamConstraintDestroy(RtParamConstraint *constraint) {
    if (!validConstraint(constraint)) return RI_ERR_BAD_ARG;
    if (constraint->count > 1) {
        constraint->count--;
        return RI_OK;
    }
    auto destroy = kindFunction<RtParamConstraintDestroyFunc>(constraint, RI_CONSTRAINT_FUNC_DESTROY);
    if (destroy) return destroy(constraint);
    RiDeallocate(constraint);
    return RI_OK;
}

// Codes 0 and 1 work the same way for every kind, and other codes go to the kind's own function.
// The text of code 0 lies in a static buffer that the next such call overwrites, so callers must
// copy it if they need it longer.
RtStatus RiParamConstraintEnquire(RtParamConstraint *constraint, RtNat32 code, RtData *out) {
    if (!out) return RI_ERR_BAD_ARG;
    memset(out, 0, sizeof *out);
    if (!validConstraint(constraint)) return RI_ERR_BAD_ARG;
    if (code == 0) {
        auto text = kindFunction<RtParamConstraintTextFunc>(constraint, RI_CONSTRAINT_FUNC_TEXT);
        RtStatus s = RI_OK;
        gText[0] = 0;
        if (text)
            s = text(constraint, gText, sizeof gText);
        else
            snprintf(gText, sizeof gText, "%s", "NOT AVAILABLE");
        // A registered kind may bring its own text function, so the end of the text is enforced
        // here.
        gText[sizeof gText - 1] = 0;
        out->type = RI_TYPE_STRING;
        out->u.str = gText;
        return s;
    }
    if (code == 1) {
        out->type = RI_TYPE_ENUM;
        out->u.n32 = constraint->kind->kind;
        return RI_OK;
    }
    auto enquire = kindFunction<RtParamConstraintEnquireFunc>(constraint, RI_CONSTRAINT_FUNC_ENQUIRE);
    if (!enquire) return RI_ERR_BAD_ARG;
    RtStatus s = enquire(constraint, code, out);
    // Clears anything the kind's function wrote before failing, so callers never see a half-filled
    // answer.
    if (s != RI_OK) memset(out, 0, sizeof *out);
    return s;
}

// *valid is cleared before the arguments are checked, so every failure leaves it at 0 if the
// pointer was given. When the kind has a convert function, the check sees only the converted
// value, and a failed conversion ends the call with its status.
RtStatus RiParamConstraintCheckValue(RtParamConstraint *constraint, const RtData *value, RtBoolean *valid) {
    if (valid) *valid = 0;
    if (!validConstraint(constraint) || !value || !valid) return RI_ERR_BAD_ARG;
    auto check = kindFunction<RtParamConstraintCheckFunc>(constraint, RI_CONSTRAINT_FUNC_CHECK);
    if (!check) return RI_ERR_BAD_ARG;
    auto convert = kindFunction<RtParamConstraintConvertFunc>(constraint, RI_CONSTRAINT_FUNC_CONVERT);
    if (!convert) return check(constraint, value, valid);
    RtData converted{};
    RtStatus s = convert(value, &converted);
    if (s != RI_OK) return s;
    return check(constraint, &converted, valid);
}

// The meaning and order of the settings depend on the kind; the built-in ones expect a
// null-terminated list that starts with the count.
RtStatus RiParamConstraintModify(RtParamConstraint *constraint, const RtData *const *settings) {
    if (!validConstraint(constraint)) return RI_ERR_BAD_ARG;
    auto modify = kindFunction<RtParamConstraintModifyFunc>(constraint, RI_CONSTRAINT_FUNC_MODIFY);
    if (!modify) return RI_ERR_BAD_ARG;
    return modify(constraint, settings);
}

// ---- Constraint kinds ---------------------------------------------------------------------

RtStatus RiParamConstraintTypeCreate(RtNat32 kind) {
    if (!gService || gService->pending) return RI_ERR_BAD_ARG;
    if (findKind(kind)) {
        diagnoseKind(DIAG_KIND_REGISTERED, kind);
        return RI_ERR_BAD_ARG;
    }
    auto *record = static_cast<RtParamConstraintType *>(RiAllocate(sizeof(RtParamConstraintType)));
    if (!record) return RI_ERR_NO_MEMORY;
    // Clears all function slots; a slot left null means that the kind lacks that operation.
    memset(record, 0, sizeof *record);
    record->tag = RI_TAG_CONSTRAINT_TYPE;
    record->kind = kind;
    gService->pending = record;
    return RI_OK;
}

// Opens a registration that starts from a copy of a committed kind. Later changes affect only the
// copy, and it still has to be committed before it can be used.
RtStatus RiParamConstraintTypeClone(RtNat32 newKind, RtNat32 existingKind) {
    if (!gService || gService->pending || !gService->registry) return RI_ERR_BAD_ARG;
    if (findKind(newKind)) {
        diagnoseKind(DIAG_KIND_REGISTERED, newKind);
        return RI_ERR_BAD_ARG;
    }
    RtParamConstraintType *existing = findKind(existingKind);
    if (!existing) {
        diagnoseKind(DIAG_CLONE_UNKNOWN, existingKind);
        return RI_ERR_BAD_ARG;
    }
    auto *record = static_cast<RtParamConstraintType *>(RiAllocate(sizeof(RtParamConstraintType)));
    if (!record) return RI_ERR_NO_MEMORY;
    *record = *existing;
    record->kind = newKind;
    gService->pending = record;
    return RI_OK;
}

// Changes the pending kind only. Passing null removes a function, for example one inherited by
// cloning, though a commit still requires create and check.
RtStatus RiParamConstraintTypeSetFunc(RtNat32 code, RtFunc function) {
    if (code >= RI_CONSTRAINT_FUNC_COUNT) {
        diagnoseKind(DIAG_FUNCTION_CODE, code);
        return RI_ERR_BAD_ARG;
    }
    if (!gService || !gService->pending) return RI_ERR_BAD_ARG;
    gService->pending->functions[code] = function;
    return RI_OK;
}

RtStatus RiParamConstraintTypeCommit(void) {
    RtParamConstraintType *pending = gService ? gService->pending : nullptr;
    // Create and check are the two functions a kind cannot do without; the generic operations
    // handle the absence of the others.
    if (!pending || !pending->functions[RI_CONSTRAINT_FUNC_CREATE] || !pending->functions[RI_CONSTRAINT_FUNC_CHECK]) {
        RiDiagnosticBegin(RI_ERR_BAD_ARG, DIAG_COMMIT_INCOMPLETE, RI_MODULE_SYSTEM);
        RiDiagnosticEnd();
        return RI_ERR_BAD_ARG;
    }
    // The registry is made by the first successful approach to this point, which is why cloning is
    // refused before any kind has been committed.
    if (!gService->registry) {
        gService->registry = RiCollectionCreate("ParamConstraintTypes");
        if (!gService->registry) return RI_ERR_NO_MEMORY;
    }
    RtStatus s = RiCollectionAddElement(gService->registry, pending);
    // On failure the kind stays pending and still belongs to the service, so the commit can be
    // tried again or RiSysConstraintTypesEnd frees the record.
    if (s != RI_OK) return s;
    // The registry owns the record from here on. Clearing the pointer prevents a second release at
    // the end and lets the next registration begin.
    gService->pending = nullptr;
    return RI_OK;
}

} // extern "C"
