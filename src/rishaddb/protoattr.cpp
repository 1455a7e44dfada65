// protoattr.cpp - a prototype's attributes by "SMD:" key, the numbered
// prototype queries, the look-up of an argument definition by name and the
// enquiry of one argument's definition and constraint settings of an
// instance (for the argument editors).
#include <cctype>
#include <cstring>

#include "quarn/rimemman.h"
#include "quarn/rishaddb.h"
#include "quarn/risysparam.h"
#include "quarn/risystem.h"
#include "quarn/risysversion.h"
#include "rishaddb/shaddbint.h"

namespace {

// Each failed check has its own number, so a report identifies both the function and the
// condition. RiShaderParameterEnquire has none here: it fails quietly.
enum : RtInt32 {
    DIAG_FIND_INCOMPLETE = 1237,
    DIAG_FIND_NULL_NAME = 1238,
    DIAG_FIND_NOT_FOUND = 1239,
    DIAG_ENQUIRE_INCOMPLETE = 1246,
    DIAG_ENQUIRE_NULL_OUT = 1247,
    DIAG_ENQUIRE_BAD_EXTRA = 1248,
    DIAG_ENQUIRE_NO_VERSION = 1249,
    DIAG_ENQUIRE_NO_HISTORY = 1250,
    DIAG_GETARG_INCOMPLETE = 1331,
    DIAG_GETARG_NULL_OUT = 1332,
    DIAG_SETARG_INCOMPLETE = 1333,
    DIAG_SETARG_NULL_VALUE = 1334,
};

// Accepts null, so the public functions can test the pointer and the tag in one call. Bits outside
// the mask do not matter.
bool complete(const RtShaderPrototype *p) { return p && (p->tag & RI_SHADER_TAG_MASK) == RI_SHADER_TAG; }

// For reports without texts. RiShaderArgFindFromName needs strings between begin and end and
// therefore makes those calls itself.
void diag(RtStatus status, RtInt32 number) {
    RiDiagnosticBegin(status, number, RI_MODULE_SHADDB);
    RiDiagnosticEnd();
}

// Serves the enum, boolean and 32-bit number answers alike: the word goes into the same member,
// and the type tells the reader how to take it.
RtData value(RtType type, RtNat32 word) {
    RtData d{};
    d.type = type;
    d.u.n32 = word;
    return d;
}

// Also used for strings: the address is written through u.ptr and read back through u.str. Nothing
// is copied, so the target must outlive the answer.
RtData pointer(RtType type, void *p) {
    RtData d{};
    d.type = type;
    d.u.ptr = p;
    return d;
}


// The locale an extra names: its value as a text, or null.
const char *localeOf(const RtData *extra) { return extra ? extra->u.str : nullptr; }

// The list is a ring, entered at the node after the one p->localeNames points to. Testing at the
// end of the loop makes sure a ring of one node, whose next is itself, is still looked at once.
// Locales are compared exactly, upper and lower case included.
RtShaderLocalePair *findLocale(RtShaderPrototype *p, const char *locale) {
    if (!p->localeNames || !locale) return nullptr;
    RtGenericReference *n = p->localeNames->next;
    do {
        auto *pair = static_cast<RtShaderLocalePair *>(n->datum);
        if (pair && pair->locale && std::strcmp(pair->locale, locale) == 0) return pair;
        n = n->next;
    } while (n != p->localeNames->next);
    return nullptr;
}

// Both locale and text are copied, so the caller may release its strings afterwards. A locale
// already in the list gets its text replaced, which keeps one pair per locale.
RtStatus setLocaleName(RtShaderPrototype *p, const RtData *extra, const RtData *v) {
    const char *locale = localeOf(extra);
    if (v->type != RI_TYPE_STRING || !v->u.str || !locale) return RI_NOTHING;
    if (RtShaderLocalePair *pair = findLocale(p, locale)) {
        // The new copy is made before the old text goes. A lack of memory therefore leaves the old
        // text in place, and the call also works when the new value is the pair's own text.
        char *text = shaddbCopyText(v->u.str);
        if (!text) return RI_ERR_NO_MEMORY;
        RiDeallocate(pair->text);
        pair->text = text;
        return RI_OK;
    }
    auto *pair = static_cast<RtShaderLocalePair *>(RiAllocate(sizeof(RtShaderLocalePair)));
    char *l = shaddbCopyText(locale), *t = shaddbCopyText(v->u.str);
    // The node is requested only when the pair and both copies exist. If any of the four is
    // missing, the other pieces are released and the list is untouched, so no half-filled pair can
    // be found in it.
    RtGenericReference *node = pair && l && t ? RiGenericReferenceCreate(pair) : nullptr;
    if (!node) {
        RiDeallocate(pair);
        RiDeallocate(l);
        RiDeallocate(t);
        return RI_ERR_NO_MEMORY;
    }
    pair->locale = l;
    pair->text = t;
    // The append returns the new list pointer, which must be stored back; for the first pair
    // p->localeNames is still null.
    p->localeNames = RiGenericReferenceAppend(p->localeNames, node);
    return RI_OK;
}

// The first letter of every word upper case; letters, digits and "-"
// continue a word, anything else ends it.
void capitaliseWords(char *text) {
    // Changes the text in place. "two-tone paint 3d" becomes "Two-tone Paint 3d": the hyphen does
    // not start a new word, and the digit has already opened the last one, so its d stays small.
    // An apostrophe does end a word, so "artist's" becomes "Artist'S".
    bool inWord = false;
    for (char *c = text; *c; c++) {
        // The character functions are defined only for unsigned char values and EOF, so a plain
        // char with a negative value must be converted first.
        const unsigned char u = (unsigned char)*c;
        const bool wordChar = std::isalnum(u) || u == '-';
        if (wordChar && !inWord && std::isalpha(u)) *c = (char)std::toupper(u);
        inWord = wordChar;
    }
}

// Copies the text into the module's growing text buffer; null when the
// buffer cannot be had.
char *intoTextBuffer(const char *text) {
    // One buffer serves all prototypes, so an answer lasts only until the next call. The text must
    // not lie in the buffer itself, because the reallocation may move or shorten it before the
    // copy.
    RtShaderDatabaseState *s = shaddbState();
    if (!s || !text) return nullptr;
    size_t n = std::strlen(text) + 1;
    // Sized to each answer; the previous answer is overwritten anyway.
    char *grown = static_cast<char *>(RiReallocate(s->textBuffer, n));
    // The old buffer stays in s->textBuffer when the reallocation fails, so it is neither lost nor
    // freed twice.
    if (!grown) return nullptr;
    s->textBuffer = grown;
    std::memcpy(s->textBuffer, text, n);
    return s->textBuffer;
}

// Looks at the presented version's definitions only, so the answer can change when the prototype
// switches version. Without a current record, or when the count cannot be read, the answer is
// false.
bool anyCurrentFlag(const RtShaderPrototype *p, RtBitfield flag) {
    RtCollection *set = p->current ? p->current->parameters : nullptr;
    RtNat32 n = 0;
    if (!set || RiCollectionGetCount(set, RI_INDEX_INSERTION, &n) != RI_OK) return false;
    for (RtNat32 i = 0; i < n; i++) {
        void *e = nullptr;
        if (RiCollectionGetElement(set, RI_INDEX_INSERTION, i, &e) == RI_OK && e &&
            (SHADDB_PARAM_FLAGS(static_cast<RtParameter *>(e)) & flag))
            return true;
    }
    return false;
}

// Searches through the set's name index and makes no report. A missing set, a null name, an empty
// set and an unknown name all give null, which lets callers decide whether that deserves a
// diagnostic.
RtParameter *findByName(RtCollection *set, const char *name) {
    RtNat32 n = 0;
    if (!set || !name || RiCollectionGetCount(set, RI_INDEX_INSERTION, &n) != RI_OK || n == 0) return nullptr;
    RtData key{};
    key.type = RI_TYPE_STRING;
    // The key structure has no const text member; the cast only serves to fit the name in.
    key.u.str = const_cast<char *>(name);
    RtNat32 position = 0;
    void *e = nullptr;
    if (RiCollectionSearchBy(set, RI_INDEX_NAME, &key, 0, &position, &e) != RI_OK) return nullptr;
    return static_cast<RtParameter *>(e);
}

// Reads setting `code` of a constraint straight into out.
RtStatus setting(RtParamConstraint *c, RtNat32 code, RtData *out) { return RiParamConstraintEnquire(c, code, out); }

// Query 0x9B0001 / 0x9B0006: the editor's kind of a constraint.
RtStatus constraintKind(RtParamConstraint *c, RtData *out) {
    if (!c) {
        *out = value(RI_TYPE_ENUM, 0);
        return RI_OK;
    }
    // Read into a local first, so out stays untouched when a setting cannot be read.
    RtData kind{};
    RtStatus s = setting(c, 1, &kind);
    if (s != RI_OK) return s;
    RtNat32 answer = 0;
    if (kind.u.n32 == RI_CONSTRAINT_RANGE) {
        RtData count{};
        s = setting(c, 6, &count);
        if (s != RI_OK) return s;
        // A range answers 1 when setting 6 is 0 or 1, and 2 when it is larger; a value of 3 there
        // gives 2. Kinds that are neither a range nor from 2 to 5 keep the answer 0, the same as
        // having no constraint.
        answer = count.u.n32 <= 1 ? 1 : 2;
    } else if (kind.u.n32 >= 2 && kind.u.n32 <= 5) {
        answer = 3;
    }
    *out = value(RI_TYPE_ENUM, answer);
    return RI_OK;
}

// Queries 0x9B0001 to 0x9B0005 on one constraint (offset 0 to 4).
RtStatus constraintQuery(RtParamConstraint *c, RtNat32 offset, RtData *out) {
    // Offsets 1 to 4 read settings 8, 6, 9 and 7. Without a constraint each case still gives an
    // answer with a type and a zero or null value, so an argument without limits is not an error.
    // The last case takes any other offset, so callers must keep to 0 to 4.
    switch (offset) {
    case 0: return constraintKind(c, out);
    case 1:
        if (c) return setting(c, 8, out);
        *out = value(RI_TYPE_ENUM, 0);
        return RI_OK;
    case 2:
        if (c) return setting(c, 6, out);
        *out = value(RI_TYPE_NAT32, 0);
        return RI_OK;
    case 3:
        if (c) return setting(c, 9, out);
        *out = pointer(RI_TYPE_INT32_PTR + 5, nullptr); // type 17: RtBoolean pointer
        return RI_OK;
    default:
        if (c) return setting(c, 7, out);
        *out = pointer(RI_TYPE_GENERICPTR, nullptr);
        return RI_OK;
    }
}

} // namespace

extern "C" {

// Ends the life of the text last handed out by RiShaderPrototypeGetArg. Clearing the pointer
// allows a repeated call and a fresh start of the buffer.
void shaddbAttrTerminate(RtShaderDatabaseState *s) {
    if (!s) return;
    RiDeallocate(s->textBuffer);
    s->textBuffer = nullptr;
}

// An incomplete prototype or a null value is reported; a null or unknown key and a value of the
// wrong type just return RI_NOTHING. The type is checked before anything is written, so a refused
// value leaves the prototype unchanged.
RtStatus RiShaderPrototypeSetArg(RtShaderPrototype *p, const char *key, const RtData *extra, const RtData *v) {
    if (!complete(p)) {
        diag(RI_NOTHING, DIAG_SETARG_INCOMPLETE);
        return RI_NOTHING;
    }
    if (!v) {
        diag(RI_NOTHING, DIAG_SETARG_NULL_VALUE);
        return RI_NOTHING;
    }
    if (!key) return RI_NOTHING;
    if (std::strcmp(key, "SMD:name") == 0) {
        if (v->type != RI_TYPE_STRING) return RI_NOTHING;
        // The pointer is kept, not a copy, so the text must live as long as the prototype uses it;
        // locale names, by contrast, are copied.
        p->name = v->u.str;
        // The presented record is changed along with the prototype, because
        // RiShaderPrototypeSetVersion takes the name from the record and would otherwise bring the
        // old one back. Other records keep their own names. The class is handled the same way.
        if (p->current) p->current->name = v->u.str;
        return RI_OK;
    }
    if (std::strcmp(key, "SMD:locale name") == 0) return setLocaleName(p, extra, v);
    if (std::strcmp(key, "SMD:class") == 0) {
        if (v->type != RI_TYPE_ENUM) return RI_NOTHING;
        p->shaderClass = v->u.n32;
        if (p->current) p->current->shaderClass = v->u.n32;
        return RI_OK;
    }
    if (std::strcmp(key, "SMD:version") == 0) {
        // This renumbers the presented record; it does not switch to another one as
        // RiShaderPrototypeSetVersion does, and no instance values are migrated here.
        p->version = v->u.n32;
        p->tag = RI_SHADER_TAG;
        if (p->current) {
            p->current->version = v->u.n32;
            p->current->tag = RI_SHADER_TAG;
        }
        return RI_OK;
    }
    RtCollection **collection = std::strcmp(key, "SMD:parameters") == 0  ? &p->parameters
                                : std::strcmp(key, "SMD:histories") == 0 ? &p->histories
                                : std::strcmp(key, "SMD:uniforms") == 0  ? &p->uniforms
                                : std::strcmp(key, "SMD:names") == 0     ? &p->versionHistory
                                                                         : nullptr;
    // Only the pointer is replaced: the previous collection is not destroyed, and null is
    // accepted. Existing version records keep the sets they were built with until
    // RiShaderPrototypeCreateInterfaces runs again.
    if (collection) {
        if (v->type != RI_TYPE_GENERICPTR) return RI_NOTHING;
        *collection = static_cast<RtCollection *>(v->u.ptr);
        return RI_OK;
    }
    if (std::strcmp(key, "SMD:default flags") == 0) {
        if (v->type != RI_TYPE_GENERICPTR || !v->u.ptr) return RI_NOTHING;
        // The size comes from the prototype's field, so the caller's block must have at least that
        // many bytes. The light data below follows the same rule.
        std::memcpy(p->defaultFlags, v->u.ptr, sizeof p->defaultFlags);
        return RI_OK;
    }
    if (std::strcmp(key, "SMD:default mode") == 0) {
        if (v->type != RI_TYPE_INT32) return RI_NOTHING;
        p->defaultMode = v->u.i32;
        return RI_OK;
    }
    if (std::strcmp(key, "SMD:light data") == 0) {
        if (v->type != RI_TYPE_GENERICPTR || !v->u.ptr) return RI_NOTHING;
        std::memcpy(p->lightData, v->u.ptr, sizeof p->lightData);
        return RI_OK;
    }
    return RI_NOTHING;
}

// Texts come back in the module's shared buffer, so a caller that needs two answers at once must
// copy the first. Collections are handed out as the prototype's own pointers.
RtStatus RiShaderPrototypeGetArg(RtShaderPrototype *p, const char *key, const RtData *extra, RtData *out) {
    if (!complete(p)) {
        diag(RI_NOTHING, DIAG_GETARG_INCOMPLETE);
        return RI_NOTHING;
    }
    if (!out) {
        diag(RI_NOTHING, DIAG_GETARG_NULL_OUT);
        return RI_NOTHING;
    }
    if (!key) return RI_NOTHING;
    if (std::strcmp(key, "SMD:name") == 0) {
        *out = pointer(RI_TYPE_STRING, intoTextBuffer(p->name));
        return RI_OK;
    }
    if (std::strcmp(key, "SMD:locale name") == 0) {
        // Without a locale the prototype's own name is used, capitalised like a locale text. A
        // locale that is not in the list does not fall back to it: the answer is a null string
        // with RI_NOTHING.
        const char *text = p->name;
        if (const char *locale = localeOf(extra)) {
            RtShaderLocalePair *pair = findLocale(p, locale);
            if (!pair) {
                *out = pointer(RI_TYPE_STRING, nullptr);
                return RI_NOTHING;
            }
            text = pair->text;
        }
        char *answer = intoTextBuffer(text);
        // Works on the copy in the buffer, so the stored name or locale text keeps its own
        // spelling.
        if (answer) capitaliseWords(answer);
        *out = pointer(RI_TYPE_STRING, answer);
        return RI_OK;
    }
    if (std::strcmp(key, "SMD:class") == 0) {
        *out = value(RI_TYPE_ENUM, p->shaderClass);
        return RI_OK;
    }
    if (std::strcmp(key, "SMD:version") == 0) {
        *out = value(RI_TYPE_ENUM, p->current ? p->current->version : p->version);
        return RI_OK;
    }
    // The address of out marks a key that matched nothing. Null could not do this, because a
    // collection that is not set is a valid answer and returns RI_OK with a null pointer.
    void *collection = std::strcmp(key, "SMD:parameters") == 0  ? (void *)p->parameters
                       : std::strcmp(key, "SMD:histories") == 0 ? (void *)p->histories
                       : std::strcmp(key, "SMD:uniforms") == 0  ? (void *)p->uniforms
                       : std::strcmp(key, "SMD:names") == 0     ? (void *)p->versionHistory
                                                                : (void *)out;
    if (collection == out) return RI_NOTHING; // not readable, or unknown
    *out = pointer(RI_TYPE_GENERICPTR, collection);
    return RI_OK;
}

// Unlike RiShaderPrototypeGetArg, the name is returned as the prototype's own pointer, so it
// survives later text queries but must not be changed or freed. An unknown query returns
// RI_NOTHING without touching out.
RtStatus RiShaderPrototypeEnquire(RtShaderPrototype *p, RtNat32 query, const RtData *extra, RtData *out) {
    if (!complete(p)) {
        diag(RI_NOTHING, DIAG_ENQUIRE_INCOMPLETE);
        return RI_NOTHING;
    }
    if (!out) {
        diag(RI_NOTHING, DIAG_ENQUIRE_NULL_OUT);
        return RI_NOTHING;
    }
    switch (query) {
    case 0x9B0001u: *out = pointer(RI_TYPE_STRING, const_cast<char *>(p->name)); return RI_OK;
    case 0x9B0002u: *out = value(RI_TYPE_ENUM, p->shaderClass); return RI_OK;
    case 0x9B0003u: *out = value(RI_TYPE_ENUM, p->current ? p->current->version : p->version); return RI_OK;
    case 0x9B0004u: {
        if (!extra) {
            *out = pointer(RI_TYPE_GENERICPTR, p->current ? p->current->parameters : nullptr);
            return RI_OK;
        }
        *out = pointer(RI_TYPE_GENERICPTR, nullptr);
        if (extra->type != RI_TYPE_ENUM) {
            diag(RI_NOTHING, DIAG_ENQUIRE_BAD_EXTRA);
            return RI_NOTHING;
        }
        RtShaderVersion *r = nullptr;
        // The -1 finds the record in force, so the version asked for need not have a record of its
        // own.
        if (shaddbVersionFind(p, extra->u.n32, -1, &r) != RI_OK || !r) {
            diag(RI_NOTHING, DIAG_ENQUIRE_NO_VERSION);
            return RI_NOTHING;
        }
        out->u.ptr = r->parameters;
        return RI_OK;
    }
    case 0x9B0005u: {
        const auto *d = extra && extra->type == RI_TYPE_GENERICPTR ? static_cast<const RtParameter *>(extra->u.ptr)
                                                                   : nullptr;
        *out = pointer(RI_TYPE_GENERICPTR, nullptr);
        // The tag is compared without its low four bits. This check matters because the pointer
        // arrives untyped from the caller; it still has to point at readable memory, since the tag
        // is read through it.
        if (!d || (d->tag & 0xFFF0u) != RI_TAG_PARAMETER) {
            diag(RI_NOTHING, DIAG_ENQUIRE_BAD_EXTRA);
            return RI_NOTHING;
        }
        RtParameterHistory *h = nullptr;
        // A definition that belongs to no history gives RI_OK and a null pointer, without a
        // diagnostic.
        RtStatus s = RiShaderPrototypeFindParameterHistory(p, d, &h);
        if (s != RI_OK) {
            diag(s, DIAG_ENQUIRE_NO_HISTORY);
            return s;
        }
        out->u.ptr = h;
        return RI_OK;
    }
    case 0x9B0006u: *out = pointer(RI_TYPE_GENERICPTR, p->versions); return RI_OK;
    case 0x9B0007u: *out = value(RI_TYPE_BOOLEAN, anyCurrentFlag(p, 0x10u) ? 1 : 0); return RI_OK;
    case 0x9B0008u: *out = value(RI_TYPE_BOOLEAN, anyCurrentFlag(p, 0x80u) ? 1 : 0); return RI_OK;
    default: return RI_NOTHING;
    }
}

RtParameter *RiShaderArgFindFromName(RtShaderPrototype *p, const char *name) {
    if (!complete(p)) {
        diag(RI_NOTHING, DIAG_FIND_INCOMPLETE);
        return nullptr;
    }
    if (!name) {
        diag(RI_NOTHING, DIAG_FIND_NULL_NAME);
        return nullptr;
    }
    // Only the presented version is searched, so an argument that exists in another version alone
    // is reported as not found. That is why the report names the version beside the argument and
    // the prototype.
    if (RtParameter *d = findByName(p->current ? p->current->parameters : nullptr, name)) return d;
    const char *version = nullptr;
    RiVersionToString(p->version, &version);
    RiDiagnosticBegin(RI_NOTHING, DIAG_FIND_NOT_FOUND, RI_MODULE_SHADDB);
    RiDiagnosticString(name);
    // The text pointer can still be null after the conversion, and an empty string then takes its
    // place in the report.
    RiDiagnosticString(version ? version : "");
    RiDiagnosticString(p->name);
    RiDiagnosticEnd();
    return nullptr;
}

// Clears out when the shader, the name or the argument is missing, but leaves it alone for an
// unknown query.
RtStatus RiShaderParameterEnquire(RtShader *shader, const char *name, RtNat32 query, RtData *out) {
    if (!out) return RI_NOTHING;
    if (!shader || !name) {
        std::memset(out, 0, sizeof *out);
        return RI_NOTHING;
    }
    RtShaderPrototype *p = shader->prototype;
    RtParameter *d = p ? findByName(p->current ? p->current->parameters : nullptr, name) : nullptr;
    if (!d) {
        std::memset(out, 0, sizeof *out);
        return RI_NOTHING;
    }
    if (query == 0x9B0000u) return RiParameterEnquire(d, 1, out);
    // Two blocks of five queries share one function, and the subtraction turns each into an offset
    // from 0 to 4. 0x9B0003 gives offset 2 on constraint4, and 0x9B0008 gives offset 2 on
    // constraint3; both read setting 6.
    if (query >= 0x9B0001u && query <= 0x9B0005u) return constraintQuery(d->constraint4, query - 0x9B0001u, out);
    if (query >= 0x9B0006u && query <= 0x9B000Au) return constraintQuery(d->constraint3, query - 0x9B0006u, out);
    if (query == 0x9B000Bu || query == 0x9B000Cu) {
        RtParamConstraint *c = query == 0x9B000Bu ? d->constraint4 : d->constraint3;
        if (c) return setting(c, 0, out);
        *out = pointer(RI_TYPE_STRING, const_cast<char *>("None"));
        return RI_OK;
    }
    return RI_NOTHING;
}

} // extern "C"
