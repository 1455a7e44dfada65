// proto_archive.cpp - the archive object types of shader prototypes
// ("ShaderPrototype", "Method", "LocaleName"): writing a prototype with its
// locale names, argument definitions and entry code, and building one back
// when an archive is read; and the placeholder shaders that stand in for
// shaders whose prototype is not registered, so that their archived class,
// name, version and values survive a later write.
//
// Entry code read from an archive is kept with the prototype and written
// back unchanged. It is never run here: bytecode runs only through the
// bytecode machine, which must validate a program before it runs it.
//
// Every archive call goes through the archive module's callbacks cached in
// the module state, so nothing here runs while the archive module is absent.
#include <cstring>

#include "quarn/rimemman.h"
#include "quarn/rishaddb.h"
#include "quarn/rismaio.h"
#include "rismaio/smafuncs.h"
#include "quarn/risysparam.h"
#include "quarn/risystem.h"
#include "quarn/rivm.h"
#include "rishaddb/shaddbint.h"

namespace {

constexpr RtNat32 TYPE_PROTOTYPE = 0x9B0001u;
constexpr RtNat32 TYPE_METHOD = 0x9B0002u;
constexpr RtNat32 TYPE_LOCALE_NAME = 0x9B0003u;
constexpr RtNat32 TYPE_PARAMETER = 0x10001u;
constexpr RtInt32 TYPE_BINARY_CODE = 32;
constexpr RtInt32 TYPE_TEXT_CODE = 33;

// The same name is used to find and create a placeholder in RiShaderCreateUnknown and to recognise
// one in shaddbUnknownCopyRecord, so both must go on using this constant.
const char *const UNKNOWN_PROTOTYPE = "unknown";
const char *const SHADER_DATA = "shader data";

// ---- The archive functions, from the module state's cache -------------------------------
// Each pointer has the type of the archive function its callback id answers.

using namespace smafn;

// Takes the cached pointer first and asks the callback table when the state or its cache entry is
// missing. The fallback answer is not stored, and it can still be null, so each wrapper and caller
// tests the result. F must be the true signature of the callback named by which: the cast is
// unchecked.
template <typename F> F ar(ShaddbArchiveCallBack which) {
    RtShaderDatabaseState *s = shaddbState();
    RtFunc f = s ? s->archive[which] : nullptr;
    if (!f) f = RiCallBackGet(shaddbArchiveCallBackIds[which]);
    return reinterpret_cast<F>(f);
}

RtData *attribute(RtArchiveElement *e, RtNat32 number, RtInt32 keep) {
    GetAttr f = ar<GetAttr>(SHADDB_AR_ATTR_GET);
    return f ? f(e, number, keep) : nullptr;
}

// Without the archive callback this answers 2. Callers test for any non-zero status before they
// write the element, so a missing callback stops the write before output begins.
RtStatus setAttribute(RcTagAttributes *table, RtNat32 number, const RtData &value) {
    AttrSet f = ar<AttrSet>(SHADDB_AR_ATTR_SET);
    return f ? f(table, number, &value, 0) : 2;
}

RtStatus writeAttributes(RcElementHandler *writer, RtNat32 type, RcTagAttributes *table) {
    WriteAttrs f = ar<WriteAttrs>(SHADDB_AR_ATTR_WRITE);
    return f ? f(writer, type, table) : 2;
}

RtStatus writeEnd(RcElementHandler *writer, RtNat32 type) {
    WriteEnd f = ar<WriteEnd>(SHADDB_AR_ELEMENT_END);
    return f ? f(writer, type) : RI_OK;
}

RtStatus writeChild(RtNat32 type, RcElementHandler *writer, void *object) {
    ObjectWrite f = ar<ObjectWrite>(SHADDB_AR_CHILD_WRITE);
    return f ? f(type, writer, 0, 0, object) : 2;
}

// Both RI_TYPE_ENUM and RI_TYPE_NAT32 values travel in n32, so one helper serves the class,
// version, language and entry attributes.
RtData scalar(RtType type, RtNat32 v) {
    RtData d{};
    d.type = type;
    d.u.n32 = v;
    return d;
}

// The record only borrows the text, and the const is cast away because the union member is not
// const. A record made here must not be passed to a function that frees its string.
RtData text(const char *s) {
    RtData d{};
    d.type = RI_TYPE_STRING;
    d.u.str = const_cast<char *>(s);
    return d;
}


// The code slot of an entry in an entry-code record (entries 9, 7, 5, 11,
// 13, 14, 15, 10, 12, 2, 3, 8, 4, 6, 17), or -1.
int codeSlot(RtNat32 entry) {
    static const RtNat32 order[SHADDB_CODE_SLOT_COUNT] = {9, 7, 5, 11, 13, 14, 15, 10, 12, 2, 3, 8, 4, 6, 17};
    for (int i = 0; i < (int)SHADDB_CODE_SLOT_COUNT; i++)
        if (order[i] == entry) return i;
    return -1;
}

// ---- What reading an archive made for a prototype ----------------------------------------
// A prototype read from an archive owns texts and records that a defined
// prototype borrows from its definer: its name and version header, the
// definitions read (those its release does not destroy), and the program
// images and texts of its entry code. They are kept here and freed when the
// prototype goes.

struct KeptImage {
    void *bytes;
    RtNat32 length;
};

struct ArchiveOwned {
    ArchiveOwned *next;
    RtShaderPrototype *prototype;
    char *name;
    RtShaderVersionHeader *header;
    RtParameter **definitions;
    RtNat32 definitionCount;
    KeptImage *images; // program images (bytes) and texts (length 0)
    RtNat32 imageCount;
};

// Head of a singly linked list of these records, one per prototype and keyed by its address. A
// record has to be unlinked when its prototype goes, or a later prototype allocated at the same
// address would be given the old texts and images.
ArchiveOwned *g_owned = nullptr;

// Linear search by address. With make false a miss is an ordinary answer; with make true null
// means that memory ran out. A new record is zeroed, so its arrays start as null with a count of
// 0, which keepImage and keepDefinition rely on when they grow them.
ArchiveOwned *ownedOf(const RtShaderPrototype *p, bool make) {
    for (ArchiveOwned *o = g_owned; o; o = o->next)
        if (o->prototype == p) return o;
    if (!make) return nullptr;
    auto *o = static_cast<ArchiveOwned *>(RiAllocate(sizeof(ArchiveOwned)));
    if (!o) return nullptr;
    std::memset(o, 0, sizeof *o);
    o->prototype = const_cast<RtShaderPrototype *>(p);
    o->next = g_owned;
    g_owned = o;
    return o;
}

// Grows the array by one and records the pointer. On failure the array and its count are unchanged
// and the bytes still belong to the caller, so the caller must not give up its own hold on them
// before this has succeeded.
bool keepImage(ArchiveOwned *o, void *bytes, RtNat32 length) {
    auto *grown = static_cast<KeptImage *>(RiReallocate(o->images, sizeof(KeptImage) * (o->imageCount + 1)));
    if (!grown) return false;
    o->images = grown;
    o->images[o->imageCount++] = KeptImage{bytes, length};
    return true;
}

// Works as keepImage does. The new definition is the last one, so a caller that has to undo the
// call can lower definitionCount by one.
bool keepDefinition(ArchiveOwned *o, RtParameter *d) {
    auto *grown = static_cast<RtParameter **>(
        RiReallocate(o->definitions, sizeof(RtParameter *) * (o->definitionCount + 1)));
    if (!grown) return false;
    o->definitions = grown;
    o->definitions[o->definitionCount++] = d;
    return true;
}

// The kept image whose bytes are the handle, or null.
const KeptImage *keptImage(const RtShaderPrototype *p, const void *handle) {
    ArchiveOwned *o = handle ? ownedOf(p, false) : nullptr;
    for (RtNat32 i = 0; o && i < o->imageCount; i++)
        if (o->images[i].bytes == handle) return &o->images[i];
    return nullptr;
}

bool holds(RtCollection *c, const void *element) {
    RtNat32 position = 0;
    return c && RiCollectionGetPosition(c, RI_INDEX_INSERTION, element, &position) == RI_OK;
}

// ---- The reading context of a "ShaderPrototype" element -----------------------------------

struct ReadContext {
    RtShaderPrototype *prototype;
    RtCollection *parameters;
    RtCollection *histories;
    RtCollection *uniforms;
};

// Destroys the collections still in the context but not the prototype. A collection that has been
// handed on must be set to null first, or it would be destroyed while the prototype uses it.
void contextFree(ReadContext *c) {
    if (!c) return;
    if (c->parameters) RiCollectionDestroy(c->parameters, nullptr);
    if (c->histories) RiCollectionDestroy(c->histories, nullptr);
    if (c->uniforms) RiCollectionDestroy(c->uniforms, nullptr);
    RiDeallocate(c);
}

// The prototype being read by the element's parent, or null.
RtShaderPrototype *parentPrototype(RtArchiveElement *e) {
    GetParent parentOf = ar<GetParent>(SHADDB_AR_PARENT);
    GetType typeOf = ar<GetType>(SHADDB_AR_TYPE);
    GetUserData userData = ar<GetUserData>(SHADDB_AR_USER_DATA_GET);
    if (!parentOf || !typeOf || !userData) return nullptr;
    RtArchiveElement *parent = parentOf(e);
    if (!parent || (RtNat32)typeOf(parent) != TYPE_PROTOTYPE) return nullptr;
    auto *c = static_cast<ReadContext *>(userData(parent));
    return c ? c->prototype : nullptr;
}

// Visits the children of an element not yet taken.
template <typename F> void eachChild(RtArchiveElement *e, F visit) {
    GetChildren childrenOf = ar<GetChildren>(SHADDB_AR_CHILDREN);
    RtGenericReference *list = childrenOf ? childrenOf(e) : nullptr;
    if (!list) return;
    RtGenericReference *n = list->next;
    do {
        auto *v = static_cast<RtArchiveValue *>(n->datum);
        if (v && v->type != -1 && v->value) visit(v);
        n = n->next;
    } while (n != list->next);
}

// Marks a value whose contents have moved elsewhere. The -1 makes eachChild pass over it, and the
// null pointer leaves the element no way to reach what it gave up. Call it only after the new
// owner has recorded the pointer.
void take(RtArchiveValue *v) {
    v->type = -1;
    v->value = nullptr;
}

// ---- Writing ------------------------------------------------------------------------------------

struct MethodWrite {
    RtInt32 language;
    RtNat32 entry;
    RtShaderEntryCode *record;
    RtShaderPrototype *prototype;
};

// Writes the definitions in name order. Statuses are merged with OR, so a warning from one
// definition survives while the rest are written; only a failed status ends the loop.
RtStatus writeDefinitions(RcElementHandler *writer, RtCollection *set) {
    RtNat32 n = shaddbCollectionCount(set, RI_INDEX_NAME);
    RtStatus s = RI_OK;
    for (RtNat32 i = 0; i < n; i++) {
        void *d = shaddbCollectionElement(set, RI_INDEX_NAME, i);
        if (!d) continue;
        RtStatus w = writeChild(TYPE_PARAMETER, writer, d);
        s |= w;
        if (RI_STATUS_FAILED(w)) break;
    }
    return s;
}

// The language-1 program handle of a record: the code of entry 7, else of
// any entry.
void *programOf(const RtShaderEntryCode *record) {
    void *code = record->slots[codeSlot(7)];
    for (RtNat32 i = 0; !code && i < SHADDB_CODE_SLOT_COUNT; i++) code = record->slots[i];
    return code;
}

} // namespace

extern "C" {

// ---- Element functions of "LocaleName" ---------------------------------------------------------

RtStatus RiShaderLocaleNameArchiveWrite(RcElementHandler *writer, void *object, RcTagAttributes *table) {
    auto *pair = static_cast<RtShaderLocalePair *>(object);
    if (!pair) return RI_ERR_BAD_ARG;
    RtStatus s = setAttribute(table, 2, text(pair->text));
    if (!s) s = setAttribute(table, 1, text(pair->locale));
    if (s) return s;
    return writeAttributes(writer, TYPE_LOCALE_NAME, table) | writeEnd(writer, TYPE_LOCALE_NAME);
}

// Stores the pair on the prototype being read through "SMD:locale name", with the locale as the
// extra argument and the display text as the value. Both texts are fetched with keep 0 and freed
// here, whether or not a parent prototype was found.
RtStatus RiShaderLocaleNameArchiveRead(RtArchiveElement *e, RtStatus flags) {
    if (flags & RI_FAILED_BIT) return flags;
    RtData *a = attribute(e, 2, 0);
    char *display = a && a->type == RI_TYPE_STRING ? a->u.str : nullptr;
    a = attribute(e, 1, 0);
    char *locale = a && a->type == RI_TYPE_STRING ? a->u.str : nullptr;
    RtShaderPrototype *p = parentPrototype(e);
    RtStatus s = 2;
    if (p) {
        RtData extra = text(locale), value = text(display);
        s = RiShaderPrototypeSetArg(p, "SMD:locale name", &extra, &value);
    }
    RiDeallocate(display);
    RiDeallocate(locale);
    return s;
}

// ---- Element functions of "Method" -----------------------------------------------------------

RtStatus RiShaderMethodArchiveWrite(RcElementHandler *writer, void *object, RcTagAttributes *table) {
    auto *m = static_cast<MethodWrite *>(object);
    if (!m || !m->record) return RI_ERR_BAD_ARG;
    RtData value{};
    if (m->language == RI_SHADER_LANGUAGE_BYTECODE) {
        // The program image: the image this module read and kept, or one
        // sized by the bytecode machine; without either nothing is written.
        void *handle = programOf(m->record);
        if (const KeptImage *kept = keptImage(m->prototype, handle)) {
            value.type = RI_TYPE_NAT8_ARRAY;
            value.u.arr.count = kept->length;
            value.u.arr.data = kept->bytes;
        } else if (auto imageSize = reinterpret_cast<RtNat32 (*)(const void *)>(
                       RiCallBackGet(RI_CALLBACK_VM_IMAGE_GET_SIZE))) {
            // An image the module did not read: its length is its first word.
            RtNat32 length = handle ? imageSize(handle) : 0;
            if (!length) return 2;
            value.type = RI_TYPE_NAT8_ARRAY;
            value.u.arr.count = length;
            value.u.arr.data = handle;
        } else {
            return 2;
        }
    } else {
        // The slot of entry 3 is read as a null-terminated text. When it is null the Method
        // element is still written, with its attributes but no code child.
        value = text(static_cast<const char *>(m->record->slots[codeSlot(3)]));
    }
    RtStatus s = setAttribute(table, 1, scalar(RI_TYPE_ENUM, (RtNat32)m->language));
    if (!s) s = setAttribute(table, 2, scalar(RI_TYPE_ENUM, m->entry));
    if (s) return s;
    s = writeAttributes(writer, TYPE_METHOD, table);
    if (value.type == RI_TYPE_NAT8_ARRAY)
        s |= writeChild((RtNat32)TYPE_BINARY_CODE, writer, &value);
    else if (value.u.str)
        s |= writeChild((RtNat32)TYPE_TEXT_CODE, writer, &value);
    return s | writeEnd(writer, TYPE_METHOD);
}

// Runs while the parent ShaderPrototype is still open. It moves each matching code child out of
// the element into the prototype's ArchiveOwned record, then points the entry-code slots at it. A
// missing language or entry attribute counts as 0.
RtStatus RiShaderMethodArchiveRead(RtArchiveElement *e, RtStatus flags) {
    if (flags & RI_FAILED_BIT) return flags;
    RtShaderPrototype *p = parentPrototype(e);
    if (!p) return 2;
    RtData *a = attribute(e, 2, 1);
    const RtNat32 entry = a ? a->u.n32 : 0;
    a = attribute(e, 1, 1);
    const RtInt32 language = a ? (RtInt32)a->u.n32 : 0;
    ArchiveOwned *owned = ownedOf(p, true);
    if (!owned) return RI_ERR_NO_MEMORY;
    RtStatus s = RI_OK;
    eachChild(e, [&](RtArchiveValue *v) {
        // A borrowed value belongs to someone else, so its bytes cannot be adopted. Children of
        // other types are left in the element.
        if (v->borrowed || (v->type != TYPE_BINARY_CODE && v->type != TYPE_TEXT_CODE)) return;
        auto *data = static_cast<RtData *>(v->value);
        const bool binary = v->type == TYPE_BINARY_CODE;
        if (binary ? data->type != RI_TYPE_NAT8_ARRAY : data->type != RI_TYPE_STRING) return;
        // The bytes (or the text) become the prototype's; the value record goes.
        void *bytes = binary ? data->u.arr.data : (void *)data->u.str;
        // Texts are recorded with length 0. They are kept only so that they are freed with the
        // prototype; the writer finds their end by the terminator.
        RtNat32 length = binary ? data->u.arr.count : 0;
        if (!bytes) return;
        // A program image names its own length in its first word, and is
        // loaded by that length: an image of other length is refused.
        if (binary && language == RI_SHADER_LANGUAGE_BYTECODE) {
            // The length is tested before the word is used, so an image of 3 bytes is refused
            // without reading past it. An array of 64 bytes whose first word says 60 is refused
            // too. memcpy is used because the bytes need not be aligned for a 32-bit read.
            RtNat32 named = 0;
            if (length >= 4) std::memcpy(&named, bytes, 4);
            if (length < 4 || named != length) {
                s |= RI_ERR_BAD_ARG;
                return;
            }
        }
        // Recording comes before the take. If memory runs out here, the value is untouched and
        // stays with the element, so the bytes have exactly one owner on either path.
        if (!keepImage(owned, bytes, length)) {
            s |= RI_ERR_NO_MEMORY;
            return;
        }
        take(v);
        RiDataDestroy(data);
        RtData code{};
        code.type = RI_TYPE_GENERICPTR;
        code.u.ptr = bytes;
        if (binary && language == RI_SHADER_LANGUAGE_BYTECODE) {
            static const RtNat32 entries[] = {2, 3, 4, 5, 6, 7, 8, 11, 13, 14, 15, 10, 9, 12};
            // One image serves fourteen entries, and all these slots receive the same pointer. The
            // bytes must therefore be freed once, through the kept images, and not slot by slot.
            for (RtNat32 n : entries) s |= RiShaderPrototypeSetEntryCode(p, n, language, &code);
        } else {
            s |= RiShaderPrototypeSetEntryCode(p, entry, language, &code);
        }
    });
    return s;
}

// ---- Element functions of "ShaderPrototype" --------------------------------------------------

RtStatus RiShaderPrototypeArchiveWrite(RcElementHandler *writer, void *object, RcTagAttributes *table) {
    auto *p = static_cast<RtShaderPrototype *>(object);
    if (!p || (p->tag & RI_SHADER_TAG_MASK) != RI_SHADER_TAG) return RI_ERR_BAD_ARG;
    // The current version wins over the one in the prototype itself, which serves only while no
    // current version is set.
    RtVersion version = p->current ? p->current->version : p->version;
    RtStatus s = setAttribute(table, 1, scalar(RI_TYPE_ENUM, p->shaderClass));
    if (!s) s = setAttribute(table, 2, scalar(RI_TYPE_ENUM, version));
    if (!s) s = setAttribute(table, 3, text(p->name));
    if (s) return s;
    s = writeAttributes(writer, TYPE_PROTOTYPE, table);
    if (p->localeNames) {
        RtGenericReference *n = p->localeNames->next;
        do {
            if (n->datum) s |= writeChild(TYPE_LOCALE_NAME, writer, n->datum);
            n = n->next;
        } while (n != p->localeNames->next);
    }
    s |= writeDefinitions(writer, p->parameters);
    s |= writeDefinitions(writer, p->uniforms);
    // Writes at most one Method element per language: entry 7 stands for the bytecode record and
    // entry 3 for a text record. The MethodWrite lives on the stack, so the child writer must be
    // done with it when writeChild returns.
    for (RtInt32 language = 1; language <= 3; language++) {
        RtShaderEntryCode *record = shaddbEntryCodeFind(p, language);
        if (!record) continue;
        MethodWrite m{language, language == RI_SHADER_LANGUAGE_BYTECODE ? 7u : 3u, record, p};
        s |= writeChild(TYPE_METHOD, writer, &m);
    }
    return s | writeEnd(writer, TYPE_PROTOTYPE);
}

// Builds the prototype from the attributes alone and leaves it in the element's user data for the
// nested elements and the finishing step. Each step runs only while s is zero, so the first
// problem skips the rest and reaches the single cleanup at the end. Class, version and name are
// required.
RtStatus RiShaderPrototypeArchiveCreate(RtArchiveElement *e) {
    SetUserData setUser = ar<SetUserData>(SHADDB_AR_USER_DATA_SET);
    if (!setUser) return 2;
    RtShaderPrototype *p = RiShaderPrototypeCreateInstance();
    if (!p) return RI_ERR_NO_MEMORY;
    RtStatus s = RI_OK;
    RtData *a = attribute(e, 1, 1);
    if (!a) s = 2;
    if (!s) {
        RtData code = scalar(RI_TYPE_ENUM, a->u.n32);
        s = RiShaderPrototypeSetArg(p, "SMD:class", nullptr, &code);
    }
    RtVersion version = 0;
    if (!s) {
        a = attribute(e, 2, 1);
        if (a)
            version = a->u.n32;
        else
            s = 2;
    }
    // The id is optional: without attribute 4 it stays 0 and reading goes on.
    RtNat32 id = 0;
    if (!s && (a = attribute(e, 4, 1)) != nullptr) id = a->u.n32;
    ArchiveOwned *owned = nullptr;
    if (!s) {
        a = attribute(e, 3, 0);
        char *name = a && a->type == RI_TYPE_STRING ? a->u.str : nullptr;
        if (!name) {
            s = 2;
        } else if (!(owned = ownedOf(p, true))) {
            RiDeallocate(name);
            s = RI_ERR_NO_MEMORY;
        } else {
            // The record takes the name before the prototype is told of it. From here on
            // shaddbArchiveForget frees it, including when a later step fails.
            owned->name = name;
            RtData value = text(name);
            s = RiShaderPrototypeSetArg(p, "SMD:name", nullptr, &value);
        }
    }
    if (!s) {
        // The header borrows owned->name, and the history holds the header by pointer. Name and
        // header therefore sit in the same ArchiveOwned record and are released together.
        owned->header = static_cast<RtShaderVersionHeader *>(RiAllocate(sizeof(RtShaderVersionHeader)));
        RtHistory *history = owned->header ? RiHistoryCreate() : nullptr;
        if (!history) {
            s = RI_ERR_NO_MEMORY;
        } else {
            *owned->header = RtShaderVersionHeader{RI_SHADER_TAG, id, owned->name, version};
            s = RiHistoryAddElement(history, reinterpret_cast<RtParameter *>(owned->header));
            RtData value{};
            value.type = RI_TYPE_GENERICPTR;
            value.u.ptr = history;
            if (!s) s = RiShaderPrototypeSetArg(p, "SMD:names", nullptr, &value);
            // The history is destroyed here only if it was not handed over successfully. After a
            // successful "SMD:names" it must be left to the prototype.
            if (s) RiHistoryDestroy(history, nullptr);
        }
    }
    ReadContext *c = nullptr;
    if (!s) {
        c = static_cast<ReadContext *>(RiAllocate(sizeof(ReadContext)));
        if (c) {
            *c = ReadContext{p, RiCollectionCreate("tag_int_params"), RiCollectionCreate("tag_int_histories"),
                             RiCollectionCreate("tag_int_uniforms")};
            // The context exists even if one of its collections could not be made. contextFree
            // skips the null ones, so a partly built context takes the same cleanup path.
            if (!c->parameters || !c->histories || !c->uniforms) s = RI_ERR_NO_MEMORY;
        } else {
            s = RI_ERR_NO_MEMORY;
        }
        if (!s) s = setUser(e, c);
    }
    if (s) {
        contextFree(c);
        // The record is dropped first because shaddbArchiveForget still reads the prototype's
        // parameter set, which is gone after RiShaderPrototypeDestroyInstance.
        shaddbArchiveForget(p);
        RiShaderPrototypeDestroyInstance(p);
    }
    return s;
}

// Closes the element: sorts the definitions read into parameters and uniforms, gives the filled
// collections to the prototype, creates its interfaces and makes it the element's object. On
// failure the prototype is destroyed here, so the element gets either a finished object or none.
RtStatus RiShaderPrototypeArchiveFinish(RtArchiveElement *e, RtStatus flags) {
    GetUserData userData = ar<GetUserData>(SHADDB_AR_USER_DATA_GET);
    SetUserData setUser = ar<SetUserData>(SHADDB_AR_USER_DATA_SET);
    SetObject setObject = ar<SetObject>(SHADDB_AR_OBJECT_SET);
    auto *c = userData ? static_cast<ReadContext *>(userData(e)) : nullptr;
    if (!c || !setUser || !setObject) return 2;
    // Cleared before anything is freed, so that the element does not go on pointing at a context
    // that is about to disappear.
    setUser(e, nullptr);
    RtShaderPrototype *p = c->prototype;
    if (flags & RI_FAILED_BIT) {
        // The prototype goes with the failed element: nothing else holds it.
        contextFree(c);
        shaddbArchiveForget(p);
        RiShaderPrototypeDestroyInstance(p);
        return flags;
    }
    ArchiveOwned *owned = ownedOf(p, true);
    RtStatus warn = owned ? RI_OK : RI_ERR_NO_MEMORY;
    eachChild(e, [&](RtArchiveValue *v) {
        if (v->borrowed || (RtNat32)v->type != TYPE_PARAMETER) return;
        auto *d = static_cast<RtParameter *>(v->value);
        const bool uniform = (SHADDB_PARAM_FLAGS(d) & RI_SHADER_PARAM_UNIFORM) != 0;
        // A definition the prototype cannot hold stays with the element.
        if (!uniform && (!owned || !keepDefinition(owned, d))) return;
        if (RI_STATUS_FAILED(RiCollectionAddElement(uniform ? c->uniforms : c->parameters, d))) {
            // Takes back the entry just made. If the third definition cannot be inserted, the
            // count goes from 3 to 2 and the definition remains the element's alone; otherwise
            // both would release it.
            if (!uniform) owned->definitionCount--;
            warn |= RI_ERR_NO_MEMORY;
            return;
        }
        take(v);
    });
    RtCollection **sets[3] = {&c->parameters, &c->histories, &c->uniforms};
    const char *keys[3] = {"SMD:parameters", "SMD:histories", "SMD:uniforms"};
    for (int i = 0; i < 3; i++) {
        RtCollection *&set = *sets[i];
        // An empty collection is destroyed and the prototype's own setting is left as it was. A
        // filled one passes to the prototype. In both cases the context's pointer is cleared, so
        // contextFree below does not destroy it again.
        if (shaddbCollectionCount(set, RI_INDEX_INSERTION) == 0) {
            RiCollectionDestroy(set, nullptr);
        } else {
            RtData value{};
            value.type = RI_TYPE_GENERICPTR;
            value.u.ptr = set;
            RiShaderPrototypeSetArg(p, keys[i], nullptr, &value);
        }
        set = nullptr;
    }
    contextFree(c);
    warn |= RiShaderPrototypeCreateInterfaces(p);
    RtStatus s = setObject(e, p);
    if (RI_STATUS_FAILED(s)) {
        shaddbArchiveForget(p);
        RiShaderPrototypeDestroyInstance(p);
        return s;
    }
    // Failures of the uniforms step or of the interfaces are answered as warnings.
    return warn ? (warn | RI_SEVERITY_WARNING) : RI_OK;
}

void RiShaderPrototypeArchiveDestroy(RtArchiveValue *value) {
    if (!value || !value->value) return;
    RiShaderPrototypeDestroyInstance(static_cast<RtShaderPrototype *>(value->value));
    value->value = nullptr;
}

// One function for both directions: with set 0 it answers the stored list, otherwise it stores the
// caller's. The old list is released when replaced, except when the same pointer comes back, which
// would leave the prototype with a released list.
RtStatus RiShaderPrototypeArchiveElements(RtArchiveValue *value, RtInt32 set, RcUnknownElement **slot) {
    if (!value || !value->value || !slot) return RI_OK;
    auto *p = static_cast<RtShaderPrototype *>(value->value);
    if (!set) {
        *slot = static_cast<RcUnknownElement *>(p->archiveElements);
        return RI_OK;
    }
    if (p->archiveElements && p->archiveElements != *slot) shaddbReleaseElements(p->archiveElements);
    p->archiveElements = *slot;
    return RI_OK;
}

// Unlinks the record and frees what it kept. The prototype must still exist, as its parameter set
// is consulted. Walking the address of each link lets the head and a middle record be removed in
// the same way. A prototype without a record is left alone, so a repeated call does nothing.
void shaddbArchiveForget(RtShaderPrototype *p) {
    ArchiveOwned **at = &g_owned;
    while (*at && (*at)->prototype != p) at = &(*at)->next;
    ArchiveOwned *o = *at;
    if (!o) return;
    *at = o->next;
    for (RtNat32 i = 0; i < o->definitionCount; i++) {
        RtParameter *d = o->definitions[i];
        // Owned definitions still in the parameter set go with the prototype's release.
        const bool inSet = holds(p->parameters, d);
        // Three cases: an owned definition still in the set is left to the prototype; one in the
        // set but not owned is removed and then destroyed, so the set keeps no dangling pointer;
        // one no longer in the set is simply destroyed.
        if (inSet && (SHADDB_PARAM_FLAGS(d) & RI_SHADER_PARAM_OWNED)) continue;
        if (inSet) RiCollectionRemoveElement(p->parameters, d);
        RiParameterDestroy(d, 0);
    }
    RiDeallocate(o->definitions);
    for (RtNat32 i = 0; i < o->imageCount; i++) RiDeallocate(o->images[i].bytes);
    RiDeallocate(o->images);
    RiDeallocate(o->header);
    RiDeallocate(o->name);
    RiDeallocate(o);
}

RtStatus RiShaderArchiveTypesRegister(void) {
    if (RiModuleIsInitialised(RI_MODULE_ARCHIVE, 0) != 0) return RI_OK;
    TypeFind find = ar<TypeFind>(SHADDB_AR_TYPE_FIND);
    TypeDefine define = ar<TypeDefine>(SHADDB_AR_TYPE_DEFINE);
    AddAttribute add = ar<AddAttribute>(SHADDB_AR_TYPE_ADD_ATTR);
    // The prototype type stands for all three, since they are defined together below. Finding it
    // means that an earlier call did the work, and a second call defines nothing twice.
    if (find && find(TYPE_PROTOTYPE)) return RI_OK;
    if (!define || !add) return RI_OK;
    RtStatus s = RI_OK;
    if (RcTagIntBase *t = define(TYPE_PROTOTYPE, "ShaderPrototype", RiShaderPrototypeArchiveCreate,
                                 RiShaderPrototypeArchiveFinish, RiShaderPrototypeArchiveWrite,
                                 RiShaderPrototypeArchiveDestroy, nullptr, RiShaderPrototypeArchiveElements, nullptr)) {
        s |= add(t, 1, "class", RI_TYPE_ENUM);
        s |= add(t, 3, "type_name", RI_TYPE_STRING);
        s |= add(t, 2, "version", RI_TYPE_ENUM);
        s |= add(t, 4, "id", RI_TYPE_NAT32);
    } else {
        s |= RI_ERR_NO_MEMORY;
    }
    // LocaleName and Method have no create function because they make no object of their own.
    // Their read functions add to the prototype of the parent element.
    if (RcTagIntBase *t = define(TYPE_LOCALE_NAME, "LocaleName", nullptr, RiShaderLocaleNameArchiveRead,
                                 RiShaderLocaleNameArchiveWrite, nullptr, nullptr, nullptr, nullptr)) {
        s |= add(t, 2, "name", RI_TYPE_STRING);
        s |= add(t, 1, "locale", RI_TYPE_STRING);
    } else {
        s |= RI_ERR_NO_MEMORY;
    }
    if (RcTagIntBase *t = define(TYPE_METHOD, "Method", nullptr, RiShaderMethodArchiveRead,
                                 RiShaderMethodArchiveWrite, nullptr, nullptr, nullptr, nullptr)) {
        s |= add(t, 1, "code_class", RI_TYPE_ENUM);
        s |= add(t, 2, "entry_id", RI_TYPE_ENUM);
    } else {
        s |= RI_ERR_NO_MEMORY;
    }
    return s;
}

// ---- Placeholder shaders --------------------------------------------------------------------

struct UnknownEntry {
    char *name; // null: a free entry
    RtData value;
};

// Everything a placeholder remembers. The shader carries it as its "shader data" argument. The
// number of entries is fixed at creation, and a free entry is one whose name is null. The names
// table borrows the entries' names, so only the table itself is freed.
struct RtShaderUnknownData {
    RtShaderClass shaderClass;
    RtVersion version;
    char *name;
    RtShader *extra;
    RtNat32 count;
    UnknownEntry *entries;
    const char **names; // the table RiShaderGetUnknownData answers, made on demand
};

// A kept value owns its text and holds a reference of its own to a shader.
void unknownValueFree(RtData *v) {
    if (v->type == RI_TYPE_STRING) RiDeallocate(v->u.str);
    if (v->type == RI_TYPE_SHADER && v->u.ptr) RiShaderDestroy(static_cast<RtShader *>(v->u.ptr));
    std::memset(v, 0, sizeof *v);
}

// Also accepts a record that is only partly built. RiShaderCreateUnknown and unknownDataDuplicate
// zero the record first and rely on this for their error paths. The status is that of releasing
// the extra shader.
RtStatus RiShaderUnknownDataDestroy(void *record) {
    auto *r = static_cast<RtShaderUnknownData *>(record);
    if (!r) return RI_OK;
    for (RtNat32 i = 0; r->entries && i < r->count; i++) {
        RiDeallocate(r->entries[i].name);
        unknownValueFree(&r->entries[i].value);
    }
    RiDeallocate(r->entries);
    RiDeallocate(r->names);
    RiDeallocate(r->name);
    RtStatus s = r->extra ? RiShaderDestroy(r->extra) : RI_OK;
    RiDeallocate(r);
    return s;
}

// Takes over the caller's reference to extra in every case: each failure path releases it,
// directly or through the record, so the caller must not release it again after a null answer. The
// class needs a registered "unknown" prototype, or no placeholder can be made.
RtShader *RiShaderCreateUnknown(RtShaderClass code, RtVersion version, const char *name, RtShader *extra,
                                RtNat32 count) {
    auto *r = static_cast<RtShaderUnknownData *>(RiAllocate(sizeof(RtShaderUnknownData)));
    if (!r) {
        if (extra) RiShaderDestroy(extra);
        return nullptr;
    }
    std::memset(r, 0, sizeof *r);
    r->extra = extra;
    if (count) {
        r->entries = static_cast<UnknownEntry *>(RiAllocate(sizeof(UnknownEntry) * (size_t)count));
        if (!r->entries) {
            RiShaderUnknownDataDestroy(r);
            return nullptr;
        }
        std::memset(r->entries, 0, sizeof(UnknownEntry) * (size_t)count);
        // The count is set only once the entries exist and are zeroed, so cleanup does not walk
        // entries that were not allocated.
        r->count = count;
    }
    r->shaderClass = code;
    r->version = version;
    if (name && !(r->name = shaddbCopyText(name))) {
        RiShaderUnknownDataDestroy(r);
        return nullptr;
    }
    RtShader *shader = RiShaderPrototypeFind(code, UNKNOWN_PROTOTYPE) ? RiShaderCreate(code, UNKNOWN_PROTOTYPE)
                                                                        : nullptr;
    if (!shader) {
        RiShaderUnknownDataDestroy(r);
        return nullptr;
    }
    RtData data{};
    data.type = RI_TYPE_GENERICPTR;
    data.u.ptr = r;
    if (RiShaderSetArg(shader, SHADER_DATA, &data) != RI_OK) {
        // The record is not the shader's: it goes here, the shader with its own release.
        RiShaderUnknownDataDestroy(r);
        RiShaderDestroy(shader);
        return nullptr;
    }
    return shader;
}

namespace {
// Null also covers a shader without this argument and a copy whose record could not be duplicated,
// so callers treat them alike.
RtShaderUnknownData *unknownData(RtShader *shader) {
    if (!shader) return nullptr;
    RtData d{};
    RtInt32 found = 0;
    if (RiShaderGetPredefinedArg(shader, SHADER_DATA, &d, &found) != RI_OK || !found ||
        d.type != RI_TYPE_GENERICPTR)
        return nullptr;
    return static_cast<RtShaderUnknownData *>(d.u.ptr);
}

// A record of its own for a copy: the names, the text values and the extra
// shader copied; null when memory runs out.
RtShaderUnknownData *unknownDataDuplicate(const RtShaderUnknownData *from) {
    auto *r = static_cast<RtShaderUnknownData *>(RiAllocate(sizeof(RtShaderUnknownData)));
    if (!r) return nullptr;
    std::memset(r, 0, sizeof *r);
    r->shaderClass = from->shaderClass;
    r->version = from->version;
    bool ok = !from->name || (r->name = shaddbCopyText(from->name)) != nullptr;
    if (ok && from->extra) ok = (r->extra = RiShaderCopy(from->extra)) != nullptr;
    if (ok && from->count) {
        r->entries = static_cast<UnknownEntry *>(RiAllocate(sizeof(UnknownEntry) * (size_t)from->count));
        ok = r->entries != nullptr;
        if (ok) {
            std::memset(r->entries, 0, sizeof(UnknownEntry) * (size_t)from->count);
            r->count = from->count;
        }
    }
    for (RtNat32 i = 0; ok && i < r->count; i++) {
        const UnknownEntry &e = from->entries[i];
        if (!e.name) continue;
        RtData value = e.value;
        // The text is copied in a local value, not in the new entry. If the copy fails, the entry
        // is still zeroed and the cleanup cannot free the source's text.
        if (value.type == RI_TYPE_STRING && value.u.str && !(value.u.str = shaddbCopyText(e.value.u.str))) {
            ok = false;
            break;
        }
        // A shader value is shared, with a reference of the copy's own.
        if (value.type == RI_TYPE_SHADER && value.u.ptr) RiShaderIncrementReferenceCount(static_cast<RtShader *>(value.u.ptr));
        // Stored before the name is copied. If the name fails, the entry already owns the text or
        // shader reference and RiShaderUnknownDataDestroy releases it.
        r->entries[i].value = value;
        ok = (r->entries[i].name = shaddbCopyText(e.name)) != nullptr;
    }
    if (ok) return r;
    RiShaderUnknownDataDestroy(r);
    return nullptr;
}
} // namespace

// Acts only while the copy still points at the source's own record, which both shaders would
// otherwise release. Shaders of other prototypes, and copies that already have their own record,
// are left alone with RI_OK.
RtStatus shaddbUnknownCopyRecord(const RtShader *source, RtShader *copy) {
    if (!source || !copy || !source->prototype || !source->prototype->name ||
        std::strcmp(source->prototype->name, UNKNOWN_PROTOTYPE) != 0)
        return RI_OK;
    RtShaderUnknownData *shared = unknownData(const_cast<RtShader *>(source));
    if (!shared || unknownData(copy) != shared) return RI_OK;
    RtData data{};
    data.type = RI_TYPE_GENERICPTR;
    // When duplication fails the null is stored all the same. The copy then has no record instead
    // of sharing the source's, and the caller learns of it through the status.
    data.u.ptr = unknownDataDuplicate(shared);
    const RtStatus status = data.u.ptr ? RI_OK : RI_ERR_NO_MEMORY;
    if (RiShaderSetArg(copy, SHADER_DATA, &data) == RI_OK) return status;
    RiShaderUnknownDataDestroy(data.u.ptr);
    return RI_ERR_NO_MEMORY;
}

RtStatus RiShaderUnknownSetValue(RtShader *shader, const char *name, const RtData *value) {
    RtShaderUnknownData *r = unknownData(shader);
    if (!r || !name || !value) return 2;
    // A placeholder never holds itself (it would never be released).
    if (value->type == RI_TYPE_SHADER && value->u.ptr == shader) return 2;
    // The search goes on past a free entry because the name may come later. With entries a, free,
    // b, setting "b" replaces the third and setting "c" takes the second. With no match and no
    // free entry the answer is 2.
    UnknownEntry *slot = nullptr;
    for (RtNat32 i = 0; i < r->count; i++) {
        UnknownEntry &e = r->entries[i];
        if (e.name && std::strcmp(e.name, name) == 0) {
            slot = &e;
            break;
        }
        if (!e.name && !slot) slot = &e; // the first free entry, unless the name comes later
    }
    if (!slot) return 2;
    // The record keeps its own copies of the name and of a text value, and a
    // reference of its own to a shader value (released with the record): the
    // caller keeps the reference it has.
    RtData copy = *value;
    if (copy.type == RI_TYPE_STRING && copy.u.str && !(copy.u.str = shaddbCopyText(value->u.str))) return RI_ERR_NO_MEMORY;
    if (!slot->name && !(slot->name = shaddbCopyText(name))) {
        if (copy.type == RI_TYPE_STRING) RiDeallocate(copy.u.str);
        return RI_ERR_NO_MEMORY;
    }
    // The new reference is taken before the old value is released. Setting the same shader again
    // therefore cannot drop its last reference in between, and a text taken from this same entry
    // has already been copied when the old one is freed.
    if (copy.type == RI_TYPE_SHADER && copy.u.ptr) RiShaderIncrementReferenceCount(static_cast<RtShader *>(copy.u.ptr));
    unknownValueFree(&slot->value);
    slot->value = copy;
    return RI_OK;
}

// The answer is a plain copy of the record: its text or shader still belongs to the placeholder
// and no reference is added. It holds until the value is set again or the placeholder is released.
RtStatus RiShaderUnknownGetValue(RtShader *shader, const char *name, RtData *out) {
    RtShaderUnknownData *r = unknownData(shader);
    if (!r || !name || !out) return 2;
    for (RtNat32 i = 0; i < r->count; i++) {
        if (r->entries[i].name && std::strcmp(r->entries[i].name, name) == 0) {
            *out = r->entries[i].value;
            return RI_OK;
        }
    }
    return 2;
}

// Each output may be null. The name and the table belong to the placeholder, so the caller must
// not free them.
RtStatus RiShaderGetUnknownData(RtShader *shader, RtShaderClass *code, RtVersion *version, const char **name,
                                RtNat32 *count, const char *const **names) {
    RtShaderUnknownData *r = unknownData(shader);
    if (!r) return 2;
    if (code) *code = r->shaderClass;
    if (version) *version = r->version;
    if (name) *name = r->name;
    RtNat32 named = 0;
    if (!r->names && r->count) {
        // Sized for all entries, not just the named ones, so the table can be reused after more
        // values are set. It is refilled on each call: with three entries of which two are named,
        // the first two places are filled and the count answered is 2.
        r->names = static_cast<const char **>(RiAllocate(sizeof(const char *) * r->count));
        if (!r->names) return RI_ERR_NO_MEMORY;
    }
    for (RtNat32 i = 0; i < r->count; i++)
        if (r->entries[i].name) r->names[named++] = r->entries[i].name;
    if (count) *count = named;
    if (names) *names = r->names;
    return RI_OK;
}

// Gives the address of the field, not its value, so the caller can both read and replace the list.
// The address is good only while the shader exists.
void **RiShaderGetUnknownElements(RtShader *shader) { return shader ? &shader->archiveElements : nullptr; }

} // extern "C"
