// shadertags.cpp - the archive interpreters of shader instances ("Shader",
// one "Arg" child per argument that differs from its default) and of
// calendar dates ("TimeDate").
//
// A shader of a prototype that is not registered (or whose archived version
// is newer than this system reads) is read into a placeholder of the
// prototype "unknown" that keeps the archived class, name, version and
// values, and is written back from them.
//
// A material ("Material") is written with one "Shader" child per class slot
// that holds a shader other than "none", and its texture-space shader.
//
// A sky type ("SkyType") is its four values, made and read through the
// classic shaders' sky-type functions. A goniometric emission set
// ("EmissionSet") is its theta angles, phi angles and intensities as float
// arrays and its flag word; the set is made, read and destroyed by the
// photometry module, through the three functions the archive module fetched
// from it at start (stand-ins that make nothing when it is absent).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "quarn/rimaterial.h"
#include "quarn/rishaddb.h"
#include "quarn/rishclas.h"
#include "rishaddb/argshaders.h"
#include "rishaddb/classdefault.h"
#include "quarn/risysclock.h"
#include "quarn/risysparam.h"
#include "rismaio/smaint.h"

namespace {

constexpr RtNat32 TAG_SHADER = 64;
constexpr RtNat32 TAG_MATERIAL = 65;
constexpr RtNat32 TAG_ARG = 67;
constexpr RtNat32 TAG_TIME_DATE = 68;
constexpr RtNat32 TAG_SKY_TYPE = 69;
constexpr RtNat32 TAG_EMISSION_SET = 70;
constexpr RtNat32 TAG_IMAGE = 18;
constexpr RtNat32 TAG_PRIMITIVE = 0x20001u;
constexpr RtStatus MISSING_ARGUMENT = 0x40000012u;
constexpr RtStatus NO_SHADER = 0x20000002u;
constexpr RtVersion OLDEST_VERSION = 0x05060300u;
constexpr RtVersion NEWEST_READABLE = 0x07040300u;
constexpr RtVersion NEWEST_WRITABLE = 0x07040000u;
constexpr RtBitfield PARAM_NEVER_WRITTEN = 0x4u;
constexpr RtBitfield PARAM_ALWAYS_WRITTEN = 0x40u;
// Arguments a placeholder read from an archive can keep.
constexpr RtNat32 PLACEHOLDER_ROOM = 64;
const char *const UNKNOWN = "unknown";

RtVersion major(RtVersion v) { return v & ~0xFFFu; }

RtData word(RtType type, RtNat32 v) {
    RtData d;
    std::memset(&d, 0, sizeof d);
    d.type = type;
    d.u.n32 = v;
    return d;
}

RtData text(const char *s) {
    RtData d;
    std::memset(&d, 0, sizeof d);
    d.type = RI_TYPE_STRING;
    d.u.str = const_cast<char *>(s);
    return d;
}

bool readWord(RtArchiveElement *e, RtNat32 number, RtNat32 *out) {
    RtData *d = e->GetAttribute(number, 0);
    if (!d || (d->type != RI_TYPE_NAT32 && d->type != RI_TYPE_ENUM && d->type != RI_TYPE_INT32)) return false;
    *out = d->u.n32;
    return true;
}

RtShaderPrototype *prototypeOf(RtShader *shader) {
    RtShaderPrototype *p = nullptr;
    std::memcpy(&p, shader, sizeof p); // a shader's first word is its prototype
    return p;
}

RtStatus protoQuery(RtShaderPrototype *p, RtNat32 query, RtData *out) {
    std::memset(out, 0, sizeof *out);
    return RiShaderPrototypeEnquire(p, query, nullptr, out);
}

// The child tag that carries an object-valued argument (0: not written).
RtNat32 childTag(const char *prototype, const char *name, RtType type) {
    if (type == RI_TYPE_SHADER) return TAG_SHADER;
    if (type != RI_TYPE_GENERICPTR) return 0;
    if (prototype && std::strcmp(prototype, "decal") == 0) return TAG_SHADER;
    if (!name) return 0;
    if (std::strcmp(name, "image") == 0) return TAG_IMAGE;
    if (std::strcmp(name, "primitive") == 0) return TAG_PRIMITIVE;
    if (std::strcmp(name, "time") == 0) return TAG_TIME_DATE;
    if (std::strcmp(name, "sky type") == 0) return TAG_SKY_TYPE;
    if (prototype && std::strcmp(prototype, "goniometric") == 0 && std::strcmp(name, "data") == 0)
        return TAG_EMISSION_SET;
    return 0;
}

// ---- Shader -----------------------------------------------------------------------------------

// A child value record taken over by its parent.
constexpr RtInt32 TAKEN = -1;

// What a "Shader" element being read holds in its user datum.
struct ShaderReadRecord {
    RtShaderPrototype *prototype; // found, or null
    RtShader *shader;
    RtData savedVersion;
    RtNat32 newer;
    RtNat32 placeholder; // values go to the placeholder's record
};

// What an "Arg" element is written from.
struct ArgWriteRecord {
    RtShader *shader;
    const char *prototype;
    const char *name;
    RtNat32 placeholder;
};

void restoreVersion(ShaderReadRecord *r) {
    if (r->prototype) RiShaderPrototypeOverride(r->prototype, 0x9B0003u, &r->savedVersion);
}

struct RcTagIntShader : RcTagIntBase {
    RcTagIntShader() : RcTagIntBase(TAG_SHADER, "Shader", 0) {}

    RtStatus Begin(RtArchiveElement *e) override {
        if (!e) return RI_ERR_BAD_ARG;
        RtNat32 code = 0, version = OLDEST_VERSION;
        RtData *name = e->GetAttribute(3, 0);
        if (!readWord(e, 2, &code) || !name || name->type != RI_TYPE_STRING || !name->u.str) return 2;
        readWord(e, 1, &version);
        auto *r = static_cast<ShaderReadRecord *>(RiAllocate(sizeof(ShaderReadRecord)));
        if (!r) return RI_ERR_NO_MEMORY;
        std::memset(r, 0, sizeof *r);
        r->savedVersion = word(RI_TYPE_ENUM, OLDEST_VERSION);
        r->prototype = RiShaderPrototypeFindFromName(code, name->u.str);
        if (r->prototype) {
            // The values of the element are values of the archived version.
            RtData at = word(RI_TYPE_ENUM, version);
            if (protoQuery(r->prototype, 0x9B0003u, &r->savedVersion) != RI_OK ||
                RiShaderPrototypeOverride(r->prototype, 0x9B0003u, &at) != RI_OK) {
                RiDeallocate(r);
                return NO_SHADER;
            }
            if (version > NEWEST_READABLE) r->newer = 1;
            else r->shader = RiShaderCreate(code, name->u.str);
        }
        if (!r->shader) {
            r->shader = RiShaderCreateUnknown(code, version, name->u.str, nullptr, PLACEHOLDER_ROOM);
            if (!r->shader) {
                restoreVersion(r);
                RiDeallocate(r);
                return NO_SHADER;
            }
            r->placeholder = 1;
        }
        e->userData = r;
        return 0;
    }

    RtStatus End(RtArchiveElement *e, RtStatus children) override {
        if (!e) return RI_ERR_BAD_ARG;
        auto *r = static_cast<ShaderReadRecord *>(e->userData);
        if (!r) return 2;
        e->userData = nullptr;
        RtShader *shader = r->shader;
        restoreVersion(r);
        RiDeallocate(r);
        if (children & RI_FAILED_BIT) {
            RiShaderDestroy(shader);
            return children;
        }
        RtStatus s = e->SetObject(shader);
        if (s) RiShaderDestroy(shader);
        return children | s;
    }

    RtStatus Write(RcElementHandler *writer, void *value, RcTagAttributes *table) override;

    void ReleaseValue(RtArchiveValue *record) override {
        if (!record || !record->value) return;
        RiShaderDestroy(static_cast<RtShader *>(record->value));
        record->value = nullptr;
    }

    // The reader keeps references to a shared shader as borrowed records and
    // never releases them, so no reference is added here.
    void *GetObject(RtArchiveValue *record) override { return record ? record->value : nullptr; }

    RtStatus UnknownElements(RtArchiveValue *record, RtInt32 set, RcUnknownElement **slot) override {
        if (!record || !record->value || !slot) return 0;
        void **held = RiShaderGetUnknownElements(static_cast<RtShader *>(record->value));
        if (!held) return 0;
        if (!set) {
            *slot = static_cast<RcUnknownElement *>(*held);
            return 0;
        }
        auto *old = static_cast<RcUnknownElement *>(*held);
        if (old && old != *slot) old->ReleaseReference();
        *held = *slot;
        return 0;
    }

    RtStatus WriteAs(RcElementHandler *writer, RtShader *shader, RtShaderPrototype *p, RcTagAttributes *table);
};

// Writes the shader as it is (its prototype's current version).
RtStatus RcTagIntShader::WriteAs(RcElementHandler *writer, RtShader *shader, RtShaderPrototype *p,
                                 RcTagAttributes *table) {
    RtData nameData;
    if (protoQuery(p, 0x9B0001u, &nameData) != RI_OK || !nameData.u.str) return 2;
    const bool placeholder = std::strcmp(nameData.u.str, UNKNOWN) == 0;
    RtShaderClass code = 0;
    RtVersion version = 0;
    const char *name = nullptr;
    RtNat32 count = 0;
    const char *const *names = nullptr;
    RtCollection *set = nullptr;
    if (placeholder) {
        if (RiShaderGetUnknownData(shader, &code, &version, &name, &count, &names) != RI_OK) return 2;
    } else {
        RtData c, v, parameters;
        if (protoQuery(p, 0x9B0002u, &c) != RI_OK || protoQuery(p, 0x9B0003u, &v) != RI_OK ||
            protoQuery(p, 0x9B0004u, &parameters) != RI_OK)
            return 2;
        code = c.u.n32;
        version = v.u.n32;
        name = nameData.u.str;
        set = static_cast<RtCollection *>(parameters.u.ptr);
        if (set && RiCollectionGetCount(set, RI_INDEX_INSERTION, &count) != RI_OK) count = 0;
    }
    RtStatus s = 0;
    RtData d = word(RI_TYPE_ENUM, code);
    s |= table->SetValue(2, &d, 1);
    d = text(name);
    s |= table->SetValue(3, &d, 1);
    d = word(RI_TYPE_ENUM, version);
    s |= table->SetValue(1, &d, 1);
    s |= writer->BeginElement(id, table);
    RcTagIntBase *argTag = smaFindTag(TAG_ARG);
    for (RtNat32 i = 0; i < count && !(s & RI_FAILED_BIT); i++) {
        ArgWriteRecord arg{shader, name, nullptr, placeholder ? 1u : 0u};
        RtData value;
        std::memset(&value, 0, sizeof value);
        if (placeholder) {
            arg.name = names[i];
            if (RiShaderUnknownGetValue(shader, arg.name, &value) != RI_OK) continue;
        } else {
            void *element = nullptr;
            if (RiCollectionGetElement(set, RI_INDEX_INSERTION, i, &element) != RI_OK || !element) continue;
            auto *definition = static_cast<RtParameter *>(element);
            RtData flags, n, def;
            if (RiParameterEnquire(definition, 0, &flags) != RI_OK || (flags.u.n32 & PARAM_NEVER_WRITTEN)) continue;
            if (RiParameterEnquire(definition, 2, &n) != RI_OK || !n.u.str) continue;
            arg.name = n.u.str;
            if (RiShaderGetArg(shader, arg.name, &value) != RI_OK) continue;
            if (!(flags.u.n32 & PARAM_ALWAYS_WRITTEN) && RiParameterEnquire(definition, 5, &def) == RI_OK) {
                RtInt32 equal = 0;
                if (RiDataCompare(&value, &def, &equal) == RI_OK && equal) continue;
            }
        }
        // A generic pointer with no tag to carry its object is not written.
        if (value.type == RI_TYPE_GENERICPTR && !childTag(name, arg.name, value.type)) continue;
        if (!argTag) {
            s |= 2;
            break;
        }
        s |= WriteElement(argTag, 0, writer, &arg, 0, 0);
    }
    s |= writer->EndElement((RtInt32)id);
    return s;
}

RtStatus RcTagIntShader::Write(RcElementHandler *writer, void *value, RcTagAttributes *table) {
    auto *shader = static_cast<RtShader *>(value);
    if (!writer || !shader) return MISSING_ARGUMENT;
    if (!table) return RI_ERR_BAD_ARG;
    RtShaderPrototype *p = prototypeOf(shader);
    if (!p) return NO_SHADER;
    RtData v;
    RtStatus s = protoQuery(p, 0x9B0003u, &v);
    if (s & RI_FAILED_BIT) return s;
    if (major(v.u.n32) <= NEWEST_WRITABLE) return WriteAs(writer, shader, p, table);
    // Too new for this form: the oldest version the history allows, or the
    // default shader of the class in the prototype's place.
    RtData history;
    s = protoQuery(p, 0x9B0006u, &history);
    if (s & RI_FAILED_BIT) return s;
    RtParameter *first = nullptr;
    if (history.u.ptr) {
        s = RiHistoryGetEarliestElement(static_cast<RtHistory *>(history.u.ptr), &first);
        if (s & RI_FAILED_BIT) return s;
    }
    RtShader *stand = nullptr;
    RtVersion writeVersion = NEWEST_READABLE;
    if (first && major(reinterpret_cast<const RtShaderVersionHeader *>(first)->version) <= NEWEST_WRITABLE) {
        stand = RiShaderCopy(shader);
        if (!stand) return RI_ERR_NO_MEMORY;
    } else {
        RtData code;
        s = protoQuery(p, 0x9B0002u, &code);
        if (s & RI_FAILED_BIT) return s;
        if (code.u.n32 == 0) return RI_ERR_BAD_ARG;
        const char *name = shaddbClassDefault(code.u.n32);
        stand = name && RiShaderPrototypeFind(code.u.n32, name) ? RiShaderCreate(code.u.n32, name) : nullptr;
        if (!stand) return 2;
        writeVersion = OLDEST_VERSION;
    }
    RtShaderPrototype *wp = prototypeOf(stand);
    RtData saved;
    s = protoQuery(wp, 0x9B0003u, &saved);
    RtData at = word(RI_TYPE_ENUM, writeVersion);
    if (!(s & RI_FAILED_BIT)) s = RiShaderPrototypeOverride(wp, 0x9B0003u, &at);
    if (!(s & RI_FAILED_BIT)) {
        s = WriteAs(writer, stand, wp, table);
        RiShaderPrototypeOverride(wp, 0x9B0003u, &saved);
    }
    RiShaderDestroy(stand);
    return s;
}

// ---- Arg ----------------------------------------------------------------------------------------

// Whether the records of a tag hold an RtData value: the value tags.
bool holdsData(RtNat32 type) { return (type >= 1 && type <= 17) || type == 32 || type == 33 || (type >= 112 && type <= 121); }

struct RcTagIntShaderArg : RcTagIntBase {
    RcTagIntShaderArg() : RcTagIntBase(TAG_ARG, "Arg", 0) {}

    RtStatus End(RtArchiveElement *a, RtStatus children) override {
        if (!a) return RI_ERR_BAD_ARG;
        if (children & RI_FAILED_BIT) return children;
        RtArchiveElement *parent = a->parent;
        if (!parent || !parent->tag || parent->tag->id != TAG_SHADER || parent->tag->unknownMarker ||
            !parent->userData)
            return 2;
        auto *r = static_cast<ShaderReadRecord *>(parent->userData);
        RtData *nameData = a->GetAttribute(1, 0);
        const char *name = nameData && nameData->type == RI_TYPE_STRING ? nameData->u.str : nullptr;
        if (RtData *value = a->GetAttribute(4, 0)) return Set(r, name, value);
        RtStatus s = 0;
        RtGenericReference *list = a->children;
        if (!list) return 0;
        RtGenericReference *p = list->next;
        do {
            auto *v = static_cast<RtArchiveValue *>(p->datum);
            p = p->next;
            if (!v || v->type == TAKEN || v->group != 0) continue;
            RtNat32 type = (RtNat32)v->type;
            RtData value;
            std::memset(&value, 0, sizeof value);
            RtData *held = nullptr;
            if (type == TAG_EMISSION_SET || type == TAG_TIME_DATE || type == TAG_SKY_TYPE || type == TAG_IMAGE ||
                type == TAG_PRIMITIVE) {
                value.type = RI_TYPE_GENERICPTR;
                value.u.ptr = v->value;
            } else if (type == TAG_SHADER) {
                value.type = RI_TYPE_SHADER;
                value.u.ptr = v->value;
            } else if (holdsData(type)) {
                held = static_cast<RtData *>(v->value);
            } else {
                // Not a value an argument takes (an element kept without being
                // understood, or another kind of object): the record keeps it
                // and the reader releases it with the rest.
                continue;
            }
            const RtStatus set = held ? Set(r, name, held) : Set(r, name, &value);
            s |= set;
            // An object the argument refused (no such argument, another type,
            // a value out of its range) stays the record's: the reader releases
            // it with the children nobody took.
            if (!held && set != RI_OK && !Holds(r, name, &value)) continue;
            if (r->placeholder && type == TAG_SHADER) {
                // A placeholder keeps a reference of its own to a shader: the
                // reader's goes here, and a shared number the record bound stops
                // resolving (the placeholder may go before the read ends).
                if (v->shared && !v->borrowed && a->source && a->source->shared)
                    RiHashTableStoreRecord(a->source->shared, v->shared, nullptr);
                smaReleaseValueRecord(v);
                continue;
            }
            if (type == TAG_SHADER) {
                // The argument holds a plain pointer: the shader being read
                // keeps a reference for it (the reader's own, or a new one for
                // a shader another record owns) and releases it with itself,
                // so a shared number the record bound stops resolving (the
                // shader may go before the read ends).
                auto *held = static_cast<RtShader *>(v->value);
                if (v->borrowed) RiShaderIncrementReferenceCount(held);
                if (shaddbHoldArgumentShader(r->shader, held) != RI_OK) {
                    if (v->borrowed) RiShaderDecrementReferenceCount(held);
                    // Nothing keeps it for the argument: the argument lets it go.
                    RtData none;
                    std::memset(&none, 0, sizeof none);
                    none.type = RI_TYPE_SHADER;
                    RiShaderSetArg(r->shader, name, &none);
                    s |= RI_ERR_NO_MEMORY;
                    continue;
                }
                if (v->shared && !v->borrowed && a->source && a->source->shared)
                    RiHashTableStoreRecord(a->source->shared, v->shared, nullptr);
                v->type = TAKEN;
                v->value = nullptr;
                continue;
            }
            // The argument's value now holds the object; a value record goes here.
            if (held && !v->borrowed) {
                smaFreeValueData(held);
                RiDataDestroy(held);
            }
            v->type = TAKEN;
            v->value = nullptr;
        } while (p != list->next);
        return s;
    }

    // Whether the argument of that name holds the object of value (a setter
    // may answer a warning and still store it).
    static bool Holds(ShaderReadRecord *r, const char *name, const RtData *value) {
        if (!name || !r->shader || !value->u.ptr) return false;
        RtData now;
        std::memset(&now, 0, sizeof now);
        const RtStatus got = r->placeholder ? RiShaderUnknownGetValue(r->shader, name, &now)
                                            : RiShaderGetArg(r->shader, name, &now);
        return got == RI_OK && now.u.ptr == value->u.ptr;
    }

    static RtStatus Set(ShaderReadRecord *r, const char *name, const RtData *value) {
        if (!name || !r->shader) return 2;
        if (r->placeholder) return RiShaderUnknownSetValue(r->shader, name, value);
        // The text form reads an untyped value as text: it is brought into
        // the argument's own type.
        RtData typed;
        if (value->type == RI_TYPE_STRING && fromText(r->shader, name, value->u.str, &typed))
            return RiShaderSetArg(r->shader, name, &typed);
        return RiShaderSetArg(r->shader, name, value);
    }

    // Parses text as a value of the argument's type; false when the argument
    // is text itself, unknown, or of a type not written as text.
    static bool fromText(RtShader *shader, const char *name, const char *text, RtData *out) {
        RtData type;
        if (!text || RiShaderParameterEnquire(shader, name, 0x9B0000u, &type) != RI_OK) return false;
        std::memset(out, 0, sizeof *out);
        out->type = type.u.n32;
        char *end = nullptr;
        switch (type.u.n32) {
        case RI_TYPE_INT32:
        case RI_TYPE_BOOLEAN:
        case RI_TYPE_BITFIELD: out->u.i32 = (RtInt32)std::strtol(text, &end, 0); break;
        case RI_TYPE_NAT32:
        case RI_TYPE_ENUM: out->u.n32 = (RtNat32)std::strtoul(text, &end, 0); break;
        case RI_TYPE_FLOAT:
        case RI_TYPE_DOUBLE: out->u.d = std::strtod(text, &end); break;
        case RI_TYPE_COLOUR:
        case RI_TYPE_VECTOR:
        case RI_TYPE_POINT: {
            const char *p = text;
            for (int i = 0; i < 3; i++) {
                out->u.dv[i] = std::strtod(p, &end);
                if (end == p) return false;
                p = end;
            }
            break;
        }
        default: return false;
        }
        if (!end || end == text) return false;
        while (*end == ' ' || *end == '\t' || *end == '\n') end++;
        return *end == 0;
    }

    RtStatus Write(RcElementHandler *writer, void *value, RcTagAttributes *table) override {
        auto *arg = static_cast<ArgWriteRecord *>(value);
        if (!writer || !arg) return MISSING_ARGUMENT;
        if (!table) return RI_ERR_BAD_ARG;
        if (!arg->shader || !arg->name) return 2;
        RtData v;
        std::memset(&v, 0, sizeof v);
        RtStatus s = arg->placeholder ? RiShaderUnknownGetValue(arg->shader, arg->name, &v)
                                      : RiShaderGetArg(arg->shader, arg->name, &v);
        if (s & RI_FAILED_BIT) return s;
        RtData n = text(arg->name);
        s |= table->SetValue(1, &n, 1);
        if (v.type == RI_TYPE_STRING && v.u.str && std::strchr(v.u.str, '\\')) {
            // Paths are written with slashes.
            size_t length = std::strlen(v.u.str) + 1;
            char *copy = static_cast<char *>(RiAllocate(length));
            if (!copy) return s | RI_ERR_NO_MEMORY;
            for (size_t i = 0; i < length; i++) copy[i] = v.u.str[i] == '\\' ? '/' : v.u.str[i];
            RtData owned = text(copy);
            if (table->SetValue(4, &owned, 0)) {
                RiDeallocate(copy);
                s |= 2;
            }
        } else if (v.type != RI_TYPE_GENERICPTR && v.type != RI_TYPE_SHADER) {
            s |= table->SetValue(4, &v, 1);
        }
        s |= writer->BeginElement(id, table);
        RtNat32 child = childTag(arg->prototype, arg->name, v.type);
        if (child && v.u.ptr) {
            RcTagIntBase *tag = smaFindTag(child);
            s |= tag ? WriteElement(tag, RI_SMA_BY_REFERENCE, writer, v.u.ptr, 0, 0) : 2;
        }
        s |= writer->EndElement((RtInt32)id);
        return s;
    }
};

// ---- Material ---------------------------------------------------------------------------------

struct RcTagIntMaterial : RcTagIntBase {
    RcTagIntMaterial() : RcTagIntBase(TAG_MATERIAL, "Material", 0) {}

    RtStatus Begin(RtArchiveElement *e) override {
        if (!e) return RI_ERR_BAD_ARG;
        RtMaterial *m = RiMaterialCreate();
        if (!m) return RI_ERR_NO_MEMORY;
        e->userData = m;
        return 0;
    }

    RtStatus End(RtArchiveElement *e, RtStatus children) override {
        if (!e) return RI_ERR_BAD_ARG;
        auto *m = static_cast<RtMaterial *>(e->userData);
        if (!m) return 2;
        e->userData = nullptr;
        if (children & RI_FAILED_BIT) {
            RiMaterialDestroy(m);
            return children;
        }
        RtStatus s = 0;
        if (RtGenericReference *list = e->children) {
            RtGenericReference *p = list->next;
            do {
                auto *v = static_cast<RtArchiveValue *>(p->datum);
                p = p->next;
                if (!v || v->type != (RtInt32)TAG_SHADER || !v->value) continue;
                auto *shader = static_cast<RtShader *>(v->value);
                s |= RiMaterialSetShader(m, shader);
                // The material holds its own reference; the reader's goes.
                if (!v->borrowed) RiShaderDestroy(shader);
                v->type = TAKEN;
                v->value = nullptr;
            } while (p != list->next);
        }
        RtStatus set = e->SetObject(m);
        if (set) RiMaterialDestroy(m);
        return s | set;
    }

    RtStatus Write(RcElementHandler *writer, void *value, RcTagAttributes *table) override {
        auto *m = static_cast<RtMaterial *>(value);
        if (!writer || !m) return MISSING_ARGUMENT;
        RtStatus s = writer->BeginElement(id, table);
        RcTagIntBase *shaderTag = smaFindTag(TAG_SHADER);
        const RtShaderClass classes[4] = {RI_SHADER_CLASS_COLOUR, RI_SHADER_CLASS_REFLECTANCE,
                                          RI_SHADER_CLASS_TRANSPARENCY, RI_SHADER_CLASS_DISPLACEMENT};
        for (RtShaderClass code : classes) {
            RtShader *shader = RiMaterialGetShader(m, code);
            if (!shader) continue;
            RtShaderClass c = 0;
            const char *name = nullptr;
            if (RiShaderEnquire(shader, &c, &name, nullptr, nullptr) == 0 && name && std::strcmp(name, "none") == 0)
                continue;
            s |= shaderTag ? WriteElement(shaderTag, 0, writer, shader, 0, 0) : 2;
        }
        if (RtShader *t = RiMaterialGetTextureSpace(m)) s |= shaderTag ? WriteElement(shaderTag, 0, writer, t, 0, 0) : 2;
        s |= writer->EndElement((RtInt32)id);
        return s;
    }

    void ReleaseValue(RtArchiveValue *record) override {
        if (!record || !record->value) return;
        RiMaterialDestroy(static_cast<RtMaterial *>(record->value));
        record->value = nullptr;
    }

    // As for shaders, the reader keeps references to a shared material as
    // borrowed records and never releases them: no reference is added.
    void *GetObject(RtArchiveValue *record) override { return record ? record->value : nullptr; }
};

// ---- TimeDate -------------------------------------------------------------------------------

struct RcTagIntTimeDate : RcTagIntBase {
    RcTagIntTimeDate() : RcTagIntBase(TAG_TIME_DATE, "TimeDate", 0) {}

    RtStatus End(RtArchiveElement *e, RtStatus children) override {
        if (!e) return RI_ERR_BAD_ARG;
        if (children & RI_FAILED_BIT) return children;
        RtTimeDate *t = RiTimeDateCreate();
        if (!t) return RI_ERR_NO_MEMORY;
        RtNat32 sec, min, hour, day, mon, year, tz;
        if (!readWord(e, 1, &sec) || !readWord(e, 3, &min) || !readWord(e, 4, &hour) || !readWord(e, 5, &day) ||
            !readWord(e, 6, &mon) || !readWord(e, 7, &year) || !readWord(e, 8, &tz)) {
            RiTimeDateDestroy(t);
            return 2;
        }
        RtStatus s = RiTimeDateSetDate(t, (RtInt32)year, mon, day);
        if (!s) s = RiTimeDateSetTime(t, hour, min, sec, (RtInt32)tz);
        if (!s) s = e->SetObject(t);
        if (s) RiTimeDateDestroy(t);
        return s;
    }

    RtStatus Write(RcElementHandler *writer, void *value, RcTagAttributes *table) override {
        auto *t = static_cast<RtTimeDate *>(value);
        if (!writer || !t) return MISSING_ARGUMENT;
        if (!table) return RI_ERR_BAD_ARG;
        RtInt32 year = 0, tz = 0;
        RtNat32 mon = 0, day = 0, hour = 0, min = 0, sec = 0;
        RtStatus s = RiTimeDateGetDate(t, &year, &mon, &day);
        if (!s) s = RiTimeDateGetTime(t, &hour, &min, &sec, &tz);
        if (s) return s;
        const struct {
            RtNat32 number;
            RtType type;
            RtNat32 v;
        } fields[] = {{1, RI_TYPE_NAT32, sec}, {3, RI_TYPE_NAT32, min},  {4, RI_TYPE_NAT32, hour},
                      {5, RI_TYPE_NAT32, day}, {6, RI_TYPE_NAT32, mon},  {7, RI_TYPE_INT32, (RtNat32)year},
                      {8, RI_TYPE_INT32, (RtNat32)tz}};
        for (const auto &f : fields) {
            RtData d = word(f.type, f.v);
            s |= table->SetValue(f.number, &d, 1);
        }
        s |= writer->BeginElement(id, table);
        s |= writer->EndElement((RtInt32)id);
        return s;
    }

    void ReleaseValue(RtArchiveValue *record) override {
        if (!record || !record->value) return;
        RiTimeDateDestroy(static_cast<RtTimeDate *>(record->value));
        record->value = nullptr;
    }
};

// ---- SkyType --------------------------------------------------------------------------------

// The sky-type value of each attribute 1 to 4, by its code.
constexpr RtInt32 SKY_CODES[4] = {1, 4, 3, 2};

struct RcTagIntSkyType : RcTagIntBase {
    RcTagIntSkyType() : RcTagIntBase(TAG_SKY_TYPE, "SkyType", 0) {}

    RtStatus End(RtArchiveElement *e, RtStatus children) override {
        if (!e) return RI_ERR_BAD_ARG;
        if (children & RI_FAILED_BIT) return children;
        RtSkyType *sky = RiSkyTypeCreate();
        if (!sky) return RI_ERR_NO_MEMORY;
        RtStatus s = 0;
        for (RtNat32 number = 1; number <= 4; ++number) {
            const RtData *d = e->GetAttribute(number, 0);
            if (!d || (d->type != RI_TYPE_FLOAT && d->type != RI_TYPE_DOUBLE)) {
                s |= 2;
                continue;
            }
            RtData v = *d;
            v.type = RI_TYPE_FLOAT; // the sky type takes its values as RtFloat
            s |= RiSkyTypeSetArg(sky, SKY_CODES[number - 1], &v);
        }
        if (!s) s = e->SetObject(sky);
        if (s) RiSkyTypeDestroy(sky);
        return s;
    }

    RtStatus Write(RcElementHandler *writer, void *value, RcTagAttributes *table) override {
        auto *sky = static_cast<RtSkyType *>(value);
        if (!writer || !sky) return MISSING_ARGUMENT;
        if (!table) return RI_ERR_BAD_ARG;
        RtStatus s = 0;
        for (RtNat32 number = 1; number <= 4; ++number) {
            RtData d;
            std::memset(&d, 0, sizeof d);
            const RtStatus got = RiSkyTypeGetArg(sky, SKY_CODES[number - 1], &d);
            if (RI_STATUS_FAILED(got)) return s | got;
            s |= got | table->SetValue(number, &d, 1);
        }
        s |= writer->BeginElement(id, table);
        s |= writer->EndElement((RtInt32)id);
        return s;
    }

    void ReleaseValue(RtArchiveValue *record) override {
        if (!record || !record->value) return;
        RiSkyTypeDestroy(static_cast<RtSkyType *>(record->value));
        record->value = nullptr;
    }
};

// ---- EmissionSet ----------------------------------------------------------------------------

// The photometry module's emission-set functions, as the module record holds them.
typedef void *(*EmissionCreate)(RtNat32 thetaCount, const double *thetas, RtNat32 phiCount, const double *phis,
                                const double *values, RtNat32 flags);
typedef RtStatus (*EmissionEnquire)(void *set, RtNat32 *thetaCount, double **thetas, RtNat32 *phiCount,
                                    double **phis, double **values, RtNat32 *flags);
typedef RtStatus (*EmissionDestroy)(void *set);

// The flag a set gets once prepared for look-up; a read set is made unprepared.
constexpr RtNat32 EMISSION_PREPROCESSED = 0x10000u;
// What the enquiry answers without the photometry module.
constexpr RtStatus EMISSION_ABSENT = 0x100u;

RtData floats(RtNat32 count, double *values) {
    RtData d;
    std::memset(&d, 0, sizeof d);
    d.type = RI_TYPE_FLOAT_ARRAY;
    d.u.arr.count = values ? count : 0; // a one-plane set has no theta angles
    d.u.arr.data = values;
    return d;
}

struct RcTagIntEmissionSet : RcTagIntBase {
    RcTagIntEmissionSet() : RcTagIntBase(TAG_EMISSION_SET, "EmissionSet", 0) {}

    RtStatus End(RtArchiveElement *e, RtStatus children) override {
        if (!e) return RI_ERR_BAD_ARG;
        if (children & RI_FAILED_BIT) return children;
        // The three arrays are taken over from the element: this reader frees them.
        RtData arrays[3];
        std::memset(arrays, 0, sizeof arrays);
        bool complete = true;
        for (RtNat32 number = 1; number <= 3; ++number) {
            RtData *d = e->GetAttribute(number, 0);
            if (!d || d->type != RI_TYPE_FLOAT_ARRAY) {
                complete = false;
                continue;
            }
            e->GetAttribute(number, 1);
            arrays[number - 1] = *d;
        }
        RtStatus s = complete ? 0 : 2;
        const RtNat32 thetaCount = arrays[0].u.arr.count, phiCount = arrays[1].u.arr.count;
        // The intensities are read as planes x phi angles, so their count must be
        // that product (a set of one plane lists no theta angle or just one).
        const uint64_t expected = (uint64_t)(thetaCount < 2 ? 1 : thetaCount) * phiCount;
        if (!s && arrays[2].u.arr.count != expected) s = smaBadField("emission-set value count", arrays[2].u.arr.count);
        if (!s) {
            RtData *extrasValue = e->GetAttribute(4, 0);
            RtNat32 extras = 0;
            if (extrasValue && (extrasValue->type == RI_TYPE_BITFIELD || extrasValue->type == RI_TYPE_NAT32))
                extras = extrasValue->u.n32 & ~EMISSION_PREPROCESSED;
            SmaModule *m = smaModule();
            auto create = m ? (EmissionCreate)m->emissionCreate : nullptr;
            void *set = create ? create(thetaCount, (const double *)arrays[0].u.arr.data, phiCount,
                                        (const double *)arrays[1].u.arr.data, (const double *)arrays[2].u.arr.data,
                                        extras)
                               : nullptr;
            s = e->SetObject(set);
            if (s && set) ((EmissionDestroy)m->emissionDestroy)(set);
        }
        for (RtData &d : arrays) smaFreeValueData(&d);
        return s;
    }

    RtStatus Write(RcElementHandler *writer, void *value, RcTagAttributes *table) override {
        if (!writer || !value) return MISSING_ARGUMENT;
        if (!table) return RI_ERR_BAD_ARG;
        SmaModule *m = smaModule();
        if (!m) return EMISSION_ABSENT;
        RtNat32 thetaCount = 0, phiCount = 0, flags = 0;
        double *thetas = nullptr, *phis = nullptr, *values = nullptr;
        RtStatus s = ((EmissionEnquire)m->emissionEnquire)(value, &thetaCount, &thetas, &phiCount, &phis, &values,
                                                            &flags);
        if (s) return s;
        const uint64_t valueCount = (uint64_t)thetaCount * phiCount;
        if (valueCount > 0xFFFFFFFFu) return smaBadField("emission-set value count", 0xFFFFFFFFu);
        // The arrays stay the set's: the table does not own them.
        RtData d = floats(thetaCount, thetas);
        s |= table->SetValue(1, &d, 1);
        d = floats(phiCount, phis);
        s |= table->SetValue(2, &d, 1);
        d = floats((RtNat32)valueCount, values);
        s |= table->SetValue(3, &d, 1);
        if (flags) {
            d = word(RI_TYPE_BITFIELD, flags);
            s |= table->SetValue(4, &d, 1);
        }
        s |= writer->BeginElement(id, table);
        s |= writer->EndElement((RtInt32)id);
        return s;
    }

    void ReleaseValue(RtArchiveValue *record) override {
        if (!record || !record->value) return;
        if (SmaModule *m = smaModule()) ((EmissionDestroy)m->emissionDestroy)(record->value);
        record->value = nullptr;
    }
};

} // namespace

extern "C" RcTagIntBase *smaNewShaderTag(RtNat32 tagId) {
    RcTagIntBase *t = nullptr;
    RtStatus s = 0;
    switch (tagId) {
    case TAG_SHADER:
        t = new RcTagIntShader;
        if (!t || !t->table) break;
        s |= t->AddArg(1, "version", RI_TYPE_ENUM);
        s |= t->AddArg(2, "class", RI_TYPE_ENUM);
        s |= t->AddArg(3, "type_name", RI_TYPE_STRING);
        s |= t->AddArg(4, "plugin_url", RI_TYPE_STRING);
        break;
    case TAG_ARG:
        t = new RcTagIntShaderArg;
        if (!t || !t->table) break;
        s |= t->AddArg(1, "name", RI_TYPE_STRING);
        s |= t->AddArg(2, "type", RI_TYPE_ENUM);
        s |= t->AddArg(4, "value", 0);
        break;
    case TAG_MATERIAL:
        t = new RcTagIntMaterial;
        break;
    case TAG_TIME_DATE:
        t = new RcTagIntTimeDate;
        if (!t || !t->table) break;
        s |= t->AddArg(1, "sec", RI_TYPE_NAT32);
        s |= t->AddArg(3, "min", RI_TYPE_NAT32);
        s |= t->AddArg(4, "hour", RI_TYPE_NAT32);
        s |= t->AddArg(5, "day", RI_TYPE_NAT32);
        s |= t->AddArg(6, "mon", RI_TYPE_NAT32);
        s |= t->AddArg(7, "year", RI_TYPE_INT32);
        s |= t->AddArg(8, "tz", RI_TYPE_INT32);
        break;
    case TAG_SKY_TYPE:
        t = new RcTagIntSkyType;
        if (!t || !t->table) break;
        s |= t->AddArg(1, "cloudiness", RI_TYPE_FLOAT);
        s |= t->AddArg(2, "pressure", RI_TYPE_FLOAT);
        s |= t->AddArg(3, "alpha", RI_TYPE_FLOAT);
        s |= t->AddArg(4, "aod", RI_TYPE_FLOAT);
        break;
    case TAG_EMISSION_SET:
        t = new RcTagIntEmissionSet;
        if (!t || !t->table) break;
        s |= t->AddArg(1, "thetas", RI_TYPE_FLOAT_ARRAY);
        s |= t->AddArg(2, "phis", RI_TYPE_FLOAT_ARRAY);
        s |= t->AddArg(3, "values", RI_TYPE_FLOAT_ARRAY);
        s |= t->AddArg(4, "extras", RI_TYPE_BITFIELD);
        break;
    default: return nullptr;
    }
    if (!t || !t->table || s) {
        delete t;
        return nullptr;
    }
    return t;
}
