// params.cpp - parameter definitions: typed, named, versioned descriptions
// of one argument of a shader, view, interface or plug-in, with a default
// value, up to two constraints and localised names and names lists ("SMD:"
// keyed extras, compared byte by byte).
//
// A definition owns its name, its default (and the default's text), its
// locale entries with their names and names arrays; the texts a names list
// points to stay the caller's. Constraints are shared by holder count.
#include <string.h>

#include "quarn/rimemman.h"
#include "quarn/rismaio.h"
#include "quarn/risysref.h"
#include "quarn/risystem.h"
#include "quarn/risysversion.h"
#include "sysint.h"
#include "sysparam.h"

namespace {

// Each number belongs to one RiDiagnosticBegin call below. The default-type message takes four
// arguments (given type and its name, then transfer type and its name); the other two take just
// the refused code.
enum { DIAG_DEFAULT_TYPE = 1263, DIAG_OVERRIDE_CODE = 1264, DIAG_ENQUIRE_CODE = 1265 };

// Key under which RiParameterDestroy asks RiSysKeptCallBack for the function that releases an
// archive handle.
constexpr RtControlId kArchiveElementRelease = 0x96041Eu;
// The archive's RiSMAElementRelease, of its own type.
typedef decltype(&RiSMAElementRelease) ElementRelease;

// Guards the exported calls that take a definition. The low four bits of the tag are masked off,
// so they may vary without the record being refused.
bool isDefinition(const RtParameter *p) { return p && (p->tag & 0xFFF0u) == RI_TAG_PARAMETER; }

char *copyText(const char *text) {
    if (!text) return nullptr;
    size_t size = strlen(text) + 1;
    char *copy = static_cast<char *>(RiAllocate(size));
    if (copy) memcpy(copy, text, size);
    return copy;
}

// Copies value into a definition's default. A text is copied into kernel
// memory (the target must be Null or an RtString then); anything else is
// copied as its 56 bytes. A text the target held is freed.
RtStatus copyValue(RtData *target, const RtData *value) {
    // The old text is only remembered here and freed last, once the new value is in place. That
    // order lets value point at the very text the target holds, as a default read through
    // RiParameterEnquire does, and leaves the target unchanged when copying fails.
    char *old = target->type == RI_TYPE_STRING ? target->u.str : nullptr;
    if (value->type != RI_TYPE_STRING) {
        memcpy(target, value, sizeof *target);
        RiDeallocate(old);
        return RI_OK;
    }
    // A default holding some other type is not turned into a text; the caller gets an error and
    // the target stays as it was.
    if (target->type != RI_TYPE_NULL && target->type != RI_TYPE_STRING) return RI_ERR_BAD_ARG;
    char *copy = nullptr;
    // A null text is a valid RtString value and is stored as null; only a failed copy of a real
    // text counts as out of memory.
    if (value->u.str && !(copy = copyText(value->u.str))) return RI_ERR_NO_MEMORY;
    memset(target, 0, sizeof *target);
    target->type = RI_TYPE_STRING;
    target->u.str = copy;
    RiDeallocate(old);
    return RI_OK;
}

void freeValue(RtData *value) {
    if (!value) return;
    if (value->type == RI_TYPE_STRING) RiDeallocate(value->u.str);
    RiDeallocate(value);
}

// A new owned copy of value; null when memory fails.
RtStatus newValue(const RtData *value, RtData **out) {
    *out = nullptr;
    auto *d = static_cast<RtData *>(RiAllocate(sizeof(RtData)));
    if (!d) return RI_ERR_NO_MEMORY;
    // copyValue reads the target's type and may free its text, so the new record must be cleared
    // first. Stray bytes could make it refuse a text or free a wild pointer.
    memset(d, 0, sizeof *d);
    RtStatus s = copyValue(d, value);
    if (s != RI_OK) {
        RiDeallocate(d);
        return s;
    }
    *out = d;
    return RI_OK;
}

// Handed to RiGenericReferenceDestroy as the per-datum callback, and also used on half-built
// entries, whose unset fields are null. It frees the names array but not the texts the array
// points to.
void freeEntry(void *datum) {
    auto *entry = static_cast<RtParamLocaleEntry *>(datum);
    RiDeallocate(entry->locale);
    RiDeallocate(entry->name);
    RiDeallocate(entry->names);
    RiDeallocate(entry);
}

// Two nulls match, but null never matches a text, not even an empty one. RiParameterCompare uses
// it for definition names as well.
bool sameLocale(const char *a, const char *b) { return (!a || !b) ? a == b : strcmp(a, b) == 0; }

RtParamLocaleEntry *findEntry(const RtParameter *p, const char *locale) {
    if (!p->locales) return nullptr;
    // The list is a ring. The walk starts at locales->next and stops on returning there, so a ring
    // of one node is still looked at once.
    RtGenericReference *node = p->locales->next;
    do {
        auto *entry = static_cast<RtParamLocaleEntry *>(node->datum);
        if (entry && sameLocale(entry->locale, locale)) return entry;
        node = node->next;
    } while (node != p->locales->next);
    return nullptr;
}

RtStatus findOrAppendEntry(RtParameter *p, const char *locale, RtParamLocaleEntry **out) {
    *out = findEntry(p, locale);
    if (*out) return RI_OK;
    auto *entry = static_cast<RtParamLocaleEntry *>(RiAllocate(sizeof(RtParamLocaleEntry)));
    if (!entry) return RI_ERR_NO_MEMORY;
    // Clearing the entry lets freeEntry run on it at any later failure, and leaves name and names
    // null until RiParameterSetArg fills one of them.
    memset(entry, 0, sizeof *entry);
    if (locale && !(entry->locale = copyText(locale))) {
        freeEntry(entry);
        return RI_ERR_NO_MEMORY;
    }
    RtGenericReference *node = RiGenericReferenceCreate(entry);
    if (!node) {
        freeEntry(entry);
        return RI_ERR_NO_MEMORY;
    }
    // The append returns the handle to keep, so it must be stored back; the first entry is
    // appended to a null list.
    p->locales = RiGenericReferenceAppend(p->locales, node);
    *out = entry;
    return RI_OK;
}

// The locale a caller names through an RtData: its text when it is an
// RtString, else none.
const char *localeOf(const RtData *locale) {
    return locale && locale->type == RI_TYPE_STRING ? locale->u.str : nullptr;
}

RtStatus makeDefinition(RtBitfield paramType, RtType type, RtEnum flags, const char *name, const RtData *def,
                        RtVersion version, RtNat32 uid, RtParameter **out) {
    auto *p = static_cast<RtParameter *>(RiAllocate(sizeof(RtParameter)));
    if (!p) return RI_ERR_NO_MEMORY;
    // Constraints, locales and the archive handle stay null here. RiParameterClone adds its
    // constraints afterwards.
    memset(p, 0, sizeof *p);
    p->tag = RI_TAG_PARAMETER;
    p->uid = uid;
    p->version = version;
    p->paramType = paramType;
    p->type = type;
    p->flags = flags;
    p->name = copyText(name);
    // A null name would also be reported as lack of memory, which is why both callers refuse or
    // replace one first.
    RtStatus s = p->name ? RI_OK : RI_ERR_NO_MEMORY;
    if (s == RI_OK && def) s = newValue(def, &p->defaultValue);
    // A failed newValue has already freed its own record, so only the name and the definition
    // remain to be released.
    if (s != RI_OK) {
        RiDeallocate(p->name);
        RiDeallocate(p);
        return s;
    }
    *out = p;
    return RI_OK;
}

// Capitalises in place: a lower-case letter that begins a word (a run of
// letters, digits and '-') becomes upper case.
void capitaliseWords(char *text) {
    // For example "max ray-depth 2nd_pass" becomes "Max Ray-depth 2nd_Pass": the hyphen and the
    // leading digit keep a word going, while the underscore ends it.
    bool inWord = false;
    for (char *c = text; *c; c++) {
        const unsigned char ch = (unsigned char)*c;
        const bool lower = ch >= 'a' && ch <= 'z';
        const bool wordChar = lower || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-';
        if (lower && !inWord) *c = (char)(ch - 'a' + 'A');
        inWord = wordChar;
    }
}

// Equal when the same record, or of one kind whose compare function says so.
bool constraintsEqual(RtParamConstraint *a, RtParamConstraint *b, RtStatus *status) {
    // Covers two absent constraints too; a constraint on one side only is a difference, not an
    // error.
    if (a == b) return true;
    if (!a || !b || !a->kind || !b->kind || a->kind->kind != b->kind->kind) return false;
    // The kind keeps its functions in a table of one general pointer type, so the entry is cast
    // back to its real signature before the call.
    auto compare = reinterpret_cast<RtParamConstraintCompareFunc>(a->kind->functions[RI_CONSTRAINT_FUNC_COMPARE]);
    if (!compare) {
        *status |= RI_ERR_BAD_ARG;
        return false;
    }
    // Starts at 0 so that a compare function that fails without writing an answer counts as a
    // difference.
    RtBoolean equal = 0;
    *status |= compare(a, b, &equal);
    return equal != 0;
}

} // namespace

extern "C" {

// The answer is a sum of bits: 1 name, 8 type, 16 constraint4, 32 constraint3, 64 default.
// Definitions of one type that differ in name and default give 1 + 64 = 65. The status reports
// failures only, so RI_OK does not mean equal. The pointer differences is written before any check
// and must be valid.
RtStatus RiSysParameterCompare(const RtParameter *a, const RtParameter *b, RtBitfield *differences) {
    *differences = 0;
    if (!isDefinition(a) || !isDefinition(b)) return RI_ERR_BAD_ARG;
    if (!sameLocale(a->name, b->name)) *differences |= 1;
    // Defaults and constraints are not compared across types, so a differing name and type give 9
    // whatever else differs.
    if (a->type != b->type) {
        *differences |= 8;
        return RI_OK;
    }
    RtStatus status = RI_OK;
    if (a->defaultValue || b->defaultValue) {
        RtInt32 equal = 0;
        // A default on one side only, or a comparison that fails, sets the bit; the failure itself
        // is not passed on in the status.
        if (!a->defaultValue || !b->defaultValue || RiDataCompare(a->defaultValue, b->defaultValue, &equal) != RI_OK ||
            !equal)
            *differences |= 64;
    }
    if (!constraintsEqual(a->constraint4, b->constraint4, &status)) *differences |= 16;
    if (!constraintsEqual(a->constraint3, b->constraint3, &status)) *differences |= 32;
    return status;
}

RtStatus RiParameterCreate(RtBitfield paramType, RtType type, RtEnum flags, const char *name,
                           const RtData *defaultValue, RtVersion version, RtNat32 uid, RtParameter **out) {
    if (out) *out = nullptr;
    // A type without a size is refused, and the version must leave the bits of
    // RI_VERSION_CODE_MASK clear. The result pointer is already null by then, so a failed call
    // hands back no stale definition.
    if (!out || !name || RiTypeGetTypeSize(type) == 0 || (version & RI_VERSION_CODE_MASK)) return RI_ERR_BAD_ARG;
    return makeDefinition(paramType, type, flags, name, defaultValue, version, uid, out);
}

// A null name, a null default or a zero version is taken from the source, whose type and flags are
// always kept. paramType and uid always come from the caller, even when zero. Locale entries and
// the archive handle are not carried over.
RtStatus RiParameterClone(const RtParameter *source, RtBitfield paramType, const char *name,
                          const RtData *defaultValue, RtVersion version, RtNat32 uid, RtParameter **out) {
    if (out) *out = nullptr;
    if (!out || !isDefinition(source)) return RI_ERR_BAD_ARG;
    if (!name) name = source->name;
    if (!defaultValue) defaultValue = source->defaultValue;
    if (!version) version = source->version;
    if (!name || (version & RI_VERSION_CODE_MASK)) return RI_ERR_BAD_ARG;
    RtParameter *p = nullptr;
    RtStatus s = makeDefinition(paramType, source->type, source->flags, name, defaultValue, version, uid, &p);
    if (s != RI_OK) return s;
    // The clone shares the constraint records, so each filled slot adds one holder, matched by one
    // RiParamConstraintDestroy when the clone is destroyed.
    if ((p->constraint4 = source->constraint4)) p->constraint4->count++;
    if ((p->constraint3 = source->constraint3)) p->constraint3->count++;
    *out = p;
    return RI_OK;
}

// Releases everything the definition holds, then the record. Statuses are combined with OR and no
// failure stops the sequence, so the result may mix several codes.
RtStatus RiParameterDestroy(void *element, RtNat32 ignored) {
    auto *definition = static_cast<RtParameter *>(element);
    if (!isDefinition(definition)) return RI_ERR_BAD_ARG;
    RtStatus s = RI_OK;
    if (definition->constraint4) s |= RiParamConstraintDestroy(definition->constraint4);
    if (definition->constraint3) s |= RiParamConstraintDestroy(definition->constraint3);
    freeValue(definition->defaultValue);
    if (definition->locales) RiGenericReferenceDestroy(definition->locales, freeEntry);
    RiDeallocate(definition->name);
    if (definition->archiveHandle) {
        // The release function is looked up by key at this moment rather than called by name; with
        // none kept, this step is skipped.
        auto release = reinterpret_cast<ElementRelease>(RiSysKeptCallBack(kArchiveElementRelease));
        if (release) s |= release(static_cast<RcUnknownElement *>(definition->archiveHandle));
    }
    // The record stops counting as a definition before its memory is handed back.
    definition->tag = 0;
    RiDeallocate(definition);
    return s;
}

// Codes 3, 4 and 5 name the same fields as in RiParameterEnquire: constraint3, constraint4 and the
// default. The other fields cannot be changed here.
RtStatus RiParameterOverride(RtParameter *definition, RtNat32 code, const RtData *value) {
    if (!isDefinition(definition) || !value) return RI_ERR_BAD_ARG;
    switch (code) {
    case 3:
    case 4: {
        if (value->type != RI_TYPE_GENERICPTR) return RI_ERR_BAD_ARG;
        auto *c = static_cast<RtParamConstraint *>(value->u.ptr);
        // A null pointer is allowed and empties the slot. Anything else must lead to a kind with
        // the right tag before its count is touched.
        if (c && (!c->kind || c->kind->tag != RI_TAG_CONSTRAINT_TYPE)) return RI_ERR_BAD_ARG;
        RtParamConstraint **slot = code == 4 ? &definition->constraint4 : &definition->constraint3;
        if (c) c->count++; // before the old one is released: it may be the same
        RtParamConstraint *old = *slot;
        *slot = c;
        // The new constraint is already in place here, so an error means that releasing the old
        // one failed, not that the override was refused.
        return old ? RiParamConstraintDestroy(old) : RI_OK;
    }
    case 5: {
        // The definition's own type is accepted as well as its transfer type.
        const RtType transfer = RiTypeGetTransferType(definition->type);
        if (value->type != definition->type && value->type != transfer) {
            RiDiagnosticBegin(RI_ERR_BAD_ARG, DIAG_DEFAULT_TYPE, RI_MODULE_SYSTEM);
            RiDiagnosticNat32(value->type);
            RiDiagnosticString(RiTypeGetTypeName(value->type));
            RiDiagnosticNat32(transfer);
            RiDiagnosticString(RiTypeGetTypeName(transfer));
            RiDiagnosticEnd();
            return RI_ERR_BAD_ARG;
        }
        // The first default needs a record of its own; later ones overwrite that record in place.
        if (!definition->defaultValue) return newValue(value, &definition->defaultValue);
        return copyValue(definition->defaultValue, value);
    }
    default:
        RiDiagnosticBegin(RI_ERR_BAD_ARG, DIAG_OVERRIDE_CODE, RI_MODULE_SYSTEM);
        RiDiagnosticNat32(code);
        RiDiagnosticEnd();
        return RI_ERR_BAD_ARG;
    }
}

// Texts, arrays and constraint pointers are handed out as the definition's own, without a copy or
// a raised holder count. They hold only until the definition is changed or destroyed, and the
// caller must not free them.
RtStatus RiParameterEnquire(const RtParameter *definition, RtNat32 code, RtData *out) {
    if (!out) return RI_ERR_BAD_ARG;
    // The record out is also an input: for codes 8, 10 and 12 it may arrive holding the locale as
    // an RtString. The locale must be read before the memset wipes it.
    const char *locale = localeOf(out);
    memset(out, 0, sizeof *out);
    if (!isDefinition(definition)) return RI_ERR_BAD_ARG;
    switch (code) {
    case 0: out->type = RI_TYPE_BITFIELD; out->u.n32 = definition->paramType; return RI_OK;
    case 1: out->type = RI_TYPE_ENUM; out->u.n32 = definition->type; return RI_OK;
    case 2: out->type = RI_TYPE_STRING; out->u.str = definition->name; return RI_OK;
    case 3: out->type = RI_TYPE_GENERICPTR; out->u.ptr = definition->constraint3; return RI_OK;
    case 4: out->type = RI_TYPE_GENERICPTR; out->u.ptr = definition->constraint4; return RI_OK;
    case 5:
        // The copy is shallow, so a text default shares its pointer with the definition. Without a
        // default, the answer is a zero value carrying the definition's type.
        if (definition->defaultValue)
            memcpy(out, definition->defaultValue, sizeof *out);
        else
            out->type = definition->type;
        return RI_OK;
    case 6: out->type = RI_TYPE_NAT32; out->u.n32 = definition->version; return RI_OK;
    case 7: out->type = RI_TYPE_NAT32; out->u.n32 = definition->uid; return RI_OK;
    case 8: {
        out->type = RI_TYPE_STRING;
        // No locale means the plain definition name, even if an entry without a locale exists. An
        // unknown locale is an error, while an entry that holds only a names list gives RI_OK with
        // a null text.
        if (!locale) {
            out->u.str = definition->name;
            return RI_OK;
        }
        const RtParamLocaleEntry *entry = findEntry(definition, locale);
        if (!entry) return RI_ERR_BAD_ARG;
        out->u.str = entry->name;
        return RI_OK;
    }
    case 9:
    case 11: {
        // The values are not kept in the definition: constraint4 supplies their count under its
        // code 6 and the array under its code 7. Codes 9 and 11 differ only in the array type
        // reported.
        if (!definition->constraint4) return RI_ERR_BAD_ARG;
        RtData count{}, values{};
        if (RiParamConstraintEnquire(definition->constraint4, 6, &count) != RI_OK ||
            RiParamConstraintEnquire(definition->constraint4, 7, &values) != RI_OK || !values.u.ptr)
            return RI_ERR_BAD_ARG;
        out->type = code == 9 ? RI_TYPE_ENUM_ARRAY : RI_TYPE_BITFIELD_ARRAY;
        out->u.arr.count = count.u.n32;
        out->u.arr.data = values.u.ptr;
        return RI_OK;
    }
    case 10:
    case 12: {
        // Unlike code 8, a missing locale here looks for the entry stored without one. Both codes
        // read the same list.
        const RtParamLocaleEntry *entry = findEntry(definition, locale);
        if (!entry || !entry->names || entry->nameCount == 0) return RI_ERR_BAD_ARG;
        out->type = RI_TYPE_GENERICPTR_ARRAY;
        out->u.arr.count = entry->nameCount;
        out->u.arr.data = entry->names;
        return RI_OK;
    }
    case 22: out->type = RI_TYPE_ENUM; out->u.n32 = definition->flags; return RI_OK;
    default:
        RiDiagnosticBegin(RI_ERR_BAD_ARG, DIAG_ENQUIRE_CODE, RI_MODULE_SYSTEM);
        RiDiagnosticNat32(code);
        RiDiagnosticEnd();
        return RI_ERR_BAD_ARG;
    }
}

RtStatus RiParameterSetArg(RtParameter *definition, const char *key, const RtData *locale, const RtData *value) {
    if (!isDefinition(definition) || !key || !value) return RI_ERR_BAD_ARG;
    const char *where = localeOf(locale);
    if (strcmp(key, RI_PARAM_KEY_LOCALE_NAME) == 0) {
        if (value->type != RI_TYPE_STRING) return RI_ERR_BAD_ARG;
        char *name = nullptr;
        // The copy is made before the entry is looked up or the old name freed, so a failure
        // leaves the previous name standing and value may even be that name. A null text clears
        // the name.
        if (value->u.str && !(name = copyText(value->u.str))) return RI_ERR_NO_MEMORY;
        RtParamLocaleEntry *entry = nullptr;
        RtStatus s = findOrAppendEntry(definition, where, &entry);
        if (s != RI_OK) {
            RiDeallocate(name);
            return s;
        }
        RiDeallocate(entry->name);
        entry->name = name;
        return RI_OK;
    }
    // Both keys write the same names array of the locale's entry, so setting one replaces what the
    // other stored.
    if (strcmp(key, RI_PARAM_KEY_ENUM_NAMES) == 0 || strcmp(key, RI_PARAM_KEY_BITFIELD_NAMES) == 0) {
        if (value->type != RI_TYPE_GENERICPTR_ARRAY) return RI_ERR_BAD_ARG;
        const RtNat32 count = value->u.arr.count;
        if (count == 0) return RI_OK; // nothing changes
        if (!value->u.arr.data) return RI_ERR_BAD_ARG;
        auto **names = static_cast<char **>(RiAllocate(sizeof(char *) * (size_t)count));
        if (!names) return RI_ERR_NO_MEMORY;
        // Only the pointers are copied, for instance 32 bytes for four names with 8-byte pointers.
        // The texts must therefore outlive the definition or the list's replacement.
        memcpy(names, value->u.arr.data, sizeof(char *) * (size_t)count);
        RtParamLocaleEntry *entry = nullptr;
        RtStatus s = findOrAppendEntry(definition, where, &entry);
        if (s != RI_OK) {
            RiDeallocate(names);
            return s;
        }
        RiDeallocate(entry->names);
        entry->names = names;
        entry->nameCount = count;
        return RI_OK;
    }
    return RI_ERR_BAD_ARG;
}

RtStatus RiParameterGetArg(const RtParameter *definition, const char *key, const RtData *locale, RtData *out) {
    if (!out || !key) return RI_ERR_BAD_ARG;
    // Carries the locale into RiParameterEnquire and the answer back. Being separate from out, it
    // lets the caller pass one record as both locale and out.
    RtData asked{};
    if (localeOf(locale)) {
        asked.type = RI_TYPE_STRING;
        asked.u.str = (char *)localeOf(locale);
    }
    if (strcmp(key, RI_PARAM_KEY_ENUM_NAMES) == 0 || strcmp(key, RI_PARAM_KEY_BITFIELD_NAMES) == 0) {
        // Code 10 serves both keys, since code 12 would return the same list. The result is copied
        // to out even on failure, so out is overwritten either way.
        RtStatus s = RiParameterEnquire(definition, 10, &asked);
        *out = asked;
        return s;
    }
    if (strcmp(key, RI_PARAM_KEY_LOCALE_NAME) != 0) return RI_ERR_BAD_ARG;
    RtStatus s = RiParameterEnquire(definition, 8, &asked);
    memset(out, 0, sizeof *out);
    out->type = RI_TYPE_STRING;
    // On failure, or when the entry has no name, out is left as an RtString with a null text.
    if (s != RI_OK || !asked.u.str) return s;
    const size_t size = strlen(asked.u.str) + 1;
    // Capitalising changes the text, so it works on a copy and the stored name stays as it was
    // set. "light colour" needs 12 + 1 = 13 bytes and comes back as "Light Colour", while
    // RiParameterEnquire with code 8 still gives the stored spelling.
    char *buffer = RiSysParamNameBuffer(size);
    if (!buffer) return RI_ERR_NO_MEMORY;
    memcpy(buffer, asked.u.str, size);
    capitaliseWords(buffer);
    out->u.str = buffer;
    return RI_OK;
}

} // extern "C"
