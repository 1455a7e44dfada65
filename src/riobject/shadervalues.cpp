// shadervalues.cpp - the object-stream values of shader instances (type 30)
// and lists of shaders (type 34), declared by the data-object module at its
// start.
//
// A shader is stored as its prototype's version, class and name and the
// arguments that differ from their defaults (name and RtData each), with the
// kernel object an argument points to written after it by reference. A shader
// whose prototype cannot be used is read, when keeping unknown shaders is on,
// into a placeholder of the prototype "unknown" that carries the stored class,
// name, version and values, and is written back from them.
//
// A material (type 31) is stored as its colour, reflectance, transparency
// and displacement shaders and its texture-space shader, each by reference.
#include <stdint.h>
#include <string.h>

#include "quarn/rimaterial.h"
#include "quarn/rishaddb.h"
#include "rishaddb/argshaders.h"
#include "rishaddb/classdefault.h"
#include "quarn/risysparam.h"
#include "quarn/risysref.h"
#include "quarn/risystem.h"
#include "riobject/objint.h"

namespace {

constexpr RtNat32 TYPE_SHADER = 30;
constexpr RtNat32 TYPE_MATERIAL = 31;
constexpr RtNat32 TYPE_SHADER_LIST = 34;
constexpr RtNat32 TYPE_IMAGE = 37;
constexpr RtNat32 TAG_PRIMITIVE = 0x20001u;
constexpr RtNat32 TAG_PRIMITIVE_ENVELOPE = 0x3020001u;
constexpr RtNat32 MARK_TIME = 0x5000Au;
constexpr RtNat32 MARK_SKY = 0x5000Bu;
constexpr RtNat32 MARK_EMISSION = 0x5000Cu;
constexpr RtVersion OLDEST_VERSION = 0x05060300u;
constexpr RtVersion NEWEST_READABLE = 0x07040300u;
constexpr RtStatus NO_SHADER = 0x20000002u;
constexpr RtStatus BAD_ARGUMENT = 0x20000000u;
constexpr RtBitfield PARAM_NEVER_WRITTEN = 0x4u;
const char *const UNKNOWN = "unknown";

RtVersion major(RtVersion v) { return v & ~0xFFFu; }

RtData enumValue(RtNat32 v) {
    RtData d;
    memset(&d, 0, sizeof d);
    d.type = RI_TYPE_ENUM;
    d.u.n32 = v;
    return d;
}

RtShaderPrototype *prototypeOf(RtShader *shader) {
    RtShaderPrototype *p = nullptr;
    memcpy(&p, shader, sizeof p); // a shader's first word is its prototype
    return p;
}

RtStatus protoQuery(RtShaderPrototype *p, RtNat32 query, RtData *out) {
    memset(out, 0, sizeof *out);
    return RiShaderPrototypeEnquire(p, query, nullptr, out);
}

ObjType *textType() { return riObjTypeFind(RI_DOT_STRING); }
ObjType *dataType() { return riObjTypeFind(RI_DOT_DATA); }

RtStatus putText(RtObjectStream *s, const char *text) {
    ObjType *t = textType();
    return t ? riObjWriteBody(s, t, RI_DOT_STRING, (void *)text) : OBJ_STATUS_FAIL;
}

RtStatus getText(RtObjectStream *s, char **text) {
    *text = nullptr;
    ObjType *t = textType();
    return t ? riObjReadBody(s, t, RI_DOT_STRING, text, riObjTypeVersionIn(s, t)) : OBJ_STATUS_FAIL;
}

void freeText(char *text) {
    ObjType *t = textType();
    if (text && t && t->destroy) t->destroy(text);
}

RtStatus putData(RtObjectStream *s, const RtData *d) {
    ObjType *t = dataType();
    return t ? riObjWriteBody(s, t, RI_DOT_DATA, (void *)d) : OBJ_STATUS_FAIL;
}

RtStatus getData(RtObjectStream *s, RtData *d) {
    memset(d, 0, sizeof *d);
    ObjType *t = dataType();
    return t ? riObjReadBody(s, t, RI_DOT_DATA, d, riObjTypeVersionIn(s, t)) : OBJ_STATUS_FAIL;
}

// The data-object type that follows a generic-pointer argument (0: none).
RtNat32 followingType(const char *prototype, const char *name) {
    if (prototype && strcmp(prototype, "decal") == 0) return TYPE_SHADER;
    if (!name) return 0;
    if (strcmp(name, "image") == 0) return TYPE_IMAGE;
    if (strcmp(name, "primitive") == 0) return TAG_PRIMITIVE;
    if (strcmp(name, "time") == 0) return MARK_TIME;
    if (strcmp(name, "sky type") == 0) return MARK_SKY;
    if (prototype && strcmp(prototype, "goniometric") == 0 && strcmp(name, "data") == 0) return MARK_EMISSION;
    return 0;
}

RtStatus putGenericArgument(RtObjectStream *s, const char *prototype, const char *name, void *object) {
    RtNat32 follow = followingType(prototype, name);
    // The mark word names the object that follows (time, sky type, emission set).
    RtNat32 mark = (follow == MARK_TIME || follow == MARK_SKY || follow == MARK_EMISSION) ? follow : 0;
    RtStatus status = riObjPutWord(s, RI_TYPE_GENERICPTR);
    status |= riObjPutWord(s, mark);
    if (RI_STATUS_FAILED(status) || !follow) return status;
    if (follow == TYPE_SHADER) {
        ObjState *state = riObjState();
        void *shader = (state && (state->shaderOptions & 1u)) ? object : nullptr;
        return status | riObjWriteValue(s, TYPE_SHADER | RI_DOT_BY_REFERENCE, &shader, 0);
    }
    if (follow == TAG_PRIMITIVE) return status | riObjWriteValue(s, TAG_PRIMITIVE_ENVELOPE, &object, 0);
    return status | riObjWriteValue(s, follow | RI_DOT_BY_REFERENCE, &object, 0);
}

// One argument: the name, then the value by its type.
RtStatus putArgument(RtObjectStream *s, RtShader *shader, const char *prototype, const char *name,
                     const RtData *value) {
    RtStatus status = putText(s, name);
    if (RI_STATUS_FAILED(status)) return status;
    switch (value->type) {
    case RI_TYPE_STRING: {
        const char *text = value->u.str;
        if (!text || !strchr(text, '\\')) return status | putData(s, value);
        size_t n = strlen(text) + 1;
        char *copy = (char *)RiAllocate(n);
        if (!copy) return RI_ERR_NO_MEMORY;
        for (size_t i = 0; i < n; i++) copy[i] = text[i] == '\\' ? '/' : text[i];
        RtData d = *value;
        d.u.str = copy;
        status |= putData(s, &d);
        RiDeallocate(copy);
        return status;
    }
    case RI_TYPE_GENERICPTR: return status | putGenericArgument(s, prototype, name, value->u.ptr);
    case RI_TYPE_COLOUR: {
        status |= putData(s, value);
        ObjState *state = riObjState();
        if (RI_STATUS_FAILED(status) || !state || !(state->shaderOptions & 2u) || !shader) return status;
        // The shader attached to the colour argument, when asked for.
        RtData attached;
        memset(&attached, 0, sizeof attached);
        attached.type = RI_TYPE_SHADER;
        if (RiShaderGetArg(shader, name, &attached) != RI_OK || attached.type != RI_TYPE_SHADER) {
            memset(&attached, 0, sizeof attached);
            attached.type = RI_TYPE_SHADER;
        }
        return status | putData(s, &attached);
    }
    default: return status | putData(s, value);
    }
}

// The body of a shader whose prototype is p, with the version word given.
RtStatus putShaderBody(RtObjectStream *s, RtShader *shader, RtShaderPrototype *p) {
    RtData nameData, classData, versionData, parameters;
    if (protoQuery(p, 0x9B0001u, &nameData) != RI_OK || !nameData.u.str) return NO_SHADER;
    const char *protoName = nameData.u.str;
    if (strcmp(protoName, UNKNOWN) == 0) {
        // A placeholder is written back from what it kept.
        RtShaderClass code = 0;
        RtVersion version = 0;
        const char *name = nullptr;
        RtNat32 count = 0;
        const char *const *names = nullptr;
        RtStatus st = RiShaderGetUnknownData(shader, &code, &version, &name, &count, &names);
        if (st != RI_OK) return NO_SHADER;
        RtStatus status = riObjPutWord(s, version);
        status |= riObjPutWord(s, code);
        status |= putText(s, name);
        status |= riObjPutWord(s, count);
        for (RtNat32 i = 0; i < count && !RI_STATUS_FAILED(status); i++) {
            RtData value;
            memset(&value, 0, sizeof value);
            if (RiShaderUnknownGetValue(shader, names[i], &value) != RI_OK) return NO_SHADER;
            status |= putArgument(s, nullptr, name, names[i], &value);
        }
        return status;
    }
    if (protoQuery(p, 0x9B0002u, &classData) != RI_OK || protoQuery(p, 0x9B0003u, &versionData) != RI_OK ||
        protoQuery(p, 0x9B0004u, &parameters) != RI_OK)
        return NO_SHADER;
    RtCollection *set = (RtCollection *)parameters.u.ptr;
    RtNat32 total = 0;
    if (set && RiCollectionGetCount(set, RI_INDEX_INSERTION, &total) != RI_OK) total = 0;
    // Arguments whose value differs from the default, in definition order.
    struct Written {
        const char *name;
        RtData value;
    };
    Written *list = total ? (Written *)RiAllocate(sizeof(Written) * total) : nullptr;
    if (total && !list) return RI_ERR_NO_MEMORY;
    RtNat32 n = 0;
    for (RtNat32 i = 0; i < total; i++) {
        void *element = nullptr;
        if (RiCollectionGetElement(set, RI_INDEX_INSERTION, i, &element) != RI_OK || !element) continue;
        RtParameter *d = (RtParameter *)element;
        RtData flags, name, def;
        if (RiParameterEnquire(d, 0, &flags) != RI_OK || (flags.u.n32 & PARAM_NEVER_WRITTEN)) continue;
        if (RiParameterEnquire(d, 2, &name) != RI_OK || !name.u.str) continue;
        RtData value;
        memset(&value, 0, sizeof value);
        if (RiShaderGetArg(shader, name.u.str, &value) != RI_OK) continue;
        if (RiParameterEnquire(d, 5, &def) == RI_OK) {
            RtInt32 equal = 0;
            if (RiDataCompare(&value, &def, &equal) == RI_OK && equal) continue;
        }
        list[n].name = name.u.str;
        list[n].value = value;
        n++;
    }
    RtStatus status = riObjPutWord(s, versionData.u.n32);
    status |= riObjPutWord(s, classData.u.n32);
    status |= putText(s, protoName);
    status |= riObjPutWord(s, n);
    for (RtNat32 i = 0; i < n && !RI_STATUS_FAILED(status); i++)
        status |= putArgument(s, shader, protoName, list[i].name, &list[i].value);
    RiDeallocate(list);
    return status;
}

RtStatus putNull(RtObjectStream *s) { return riObjPutWord(s, OLDEST_VERSION) | riObjPutWord(s, 0); }

// Writes a copy of the shader with its prototype's version set to v for the write.
RtStatus putAtVersion(RtObjectStream *s, RtShader *shader, RtShaderPrototype *p, RtVersion v) {
    RtData saved;
    if (protoQuery(p, 0x9B0003u, &saved) != RI_OK) return NO_SHADER;
    RtShader *copy = RiShaderCopy(shader);
    if (!copy) return RI_ERR_NO_MEMORY;
    RtData at = enumValue(v);
    RtStatus status = RiShaderPrototypeOverride(p, 0x9B0003u, &at);
    if (!RI_STATUS_FAILED(status)) status |= putShaderBody(s, copy, p);
    RtData back = enumValue(saved.u.n32);
    status |= RiShaderPrototypeOverride(p, 0x9B0003u, &back);
    RiShaderDestroy(copy);
    return status;
}

RtStatus shaderWrite(void *value, RtObjectStream *s) {
    RtShader *shader = (RtShader *)value;
    if (!shader) return putNull(s);
    RtShaderPrototype *p = prototypeOf(shader);
    if (!p) return NO_SHADER;
    RtData version;
    if (protoQuery(p, 0x9B0003u, &version) != RI_OK) return NO_SHADER;
    RtVersion fileVersion = major(s->fileVersion);
    if (fileVersion >= major(version.u.n32)) return putShaderBody(s, shader, p);
    // The file is older than the prototype: the oldest form the prototype's
    // version history allows, or the class's default shader.
    RtData history;
    RtVersion earliest = 0;
    if (protoQuery(p, 0x9B0006u, &history) == RI_OK && history.u.ptr) {
        RtParameter *first = nullptr;
        if (RiHistoryGetEarliestElement((RtHistory *)history.u.ptr, &first) == RI_OK && first)
            earliest = ((const RtShaderVersionHeader *)(void *)first)->version;
    }
    if (earliest && fileVersion >= major(earliest)) return putAtVersion(s, shader, p, fileVersion);
    if (earliest == OLDEST_VERSION) return putAtVersion(s, shader, p, OLDEST_VERSION);
    RtData code;
    if (protoQuery(p, 0x9B0002u, &code) != RI_OK) return NO_SHADER;
    const char *name = shaddbClassDefault(code.u.n32);
    RtShader *fallback = name && RiShaderPrototypeFind(code.u.n32, name) ? RiShaderCreate(code.u.n32, name) : nullptr;
    if (!fallback) return putNull(s);
    RtShaderPrototype *fp = prototypeOf(fallback);
    RtData fv;
    RtStatus status;
    if (protoQuery(fp, 0x9B0003u, &fv) != RI_OK) {
        status = putNull(s);
    } else if (fv.u.n32 == OLDEST_VERSION) {
        status = putShaderBody(s, fallback, fp);
    } else {
        RtData at = enumValue(OLDEST_VERSION);
        status = RiShaderPrototypeOverride(fp, 0x9B0003u, &at);
        if (!RI_STATUS_FAILED(status)) status |= putShaderBody(s, fallback, fp);
        RtData back = enumValue(fv.u.n32);
        status |= RiShaderPrototypeOverride(fp, 0x9B0003u, &back);
    }
    RiShaderDestroy(fallback);
    return status;
}

// ---- Reading ------------------------------------------------------------------------------------

// Brings a float onto the ends of a range constraint it lies within
// (|bound| + |value| + 1) x 1e-6 of.
void snapToRange(RtShader *shader, const char *name, RtData *value) {
    RtData kind, base, flags, limits;
    if (RiShaderParameterEnquire(shader, name, 0x9B0001u, &kind) != RI_OK || kind.u.n32 != 1) return;
    if (RiShaderParameterEnquire(shader, name, 0x9B0002u, &base) != RI_OK ||
        (base.u.n32 != RI_TYPE_FLOAT && base.u.n32 != RI_TYPE_DOUBLE))
        return;
    if (RiShaderParameterEnquire(shader, name, 0x9B0004u, &flags) != RI_OK || !flags.u.ptr) return;
    if (RiShaderParameterEnquire(shader, name, 0x9B0005u, &limits) != RI_OK || !limits.u.ptr) return;
    RtBoolean has[2];
    RtDouble bound[2];
    memcpy(has, flags.u.ptr, sizeof has);
    memcpy(bound, limits.u.ptr, sizeof bound);
    for (int i = 0; i < 2; i++) {
        if (!has[i]) continue;
        RtDouble a = bound[i] < 0 ? -bound[i] : bound[i];
        RtDouble b = value->u.d < 0 ? -value->u.d : value->u.d;
        RtDouble distance = value->u.d - bound[i];
        if (distance < 0) distance = -distance;
        if (distance < (a + b + 1) * 1e-6) {
            value->u.d = bound[i];
            return;
        }
    }
}

// The object after a generic-pointer argument, read by reference.
RtStatus getFollowingObject(RtObjectStream *s, const char *prototype, const char *name, RtData *value) {
    RtNat32 mark = (RtNat32)(uintptr_t)value->u.ptr;
    RtNat32 follow = followingType(prototype, name);
    if (mark == MARK_TIME || mark == MARK_SKY || mark == MARK_EMISSION) follow = mark;
    value->u.ptr = nullptr;
    if (!follow) return RI_OK;
    void *object = nullptr;
    RtNat32 tag = follow == TAG_PRIMITIVE ? (TAG_PRIMITIVE | RI_DOT_BY_REFERENCE) : (follow | RI_DOT_BY_REFERENCE);
    RtStatus status = riObjReadValue(s, tag, &object, 0);
    if (!RI_STATUS_FAILED(status)) {
        value->u.ptr = object;
    } else if (object) {
        // The record failed after its body made the object: the reference
        // handed to this value is given back (the stream's list of objects
        // made keeps its own).
        ObjType *t = riObjTypeFind(follow);
        if (t && t->reference && t->destroy) t->destroy(object);
    }
    return status;
}

void releaseData(RtData *d) {
    if (d->type == RI_TYPE_STRING) freeText(d->u.str);
    d->u.str = nullptr;
}

// A value in a parameter's own type (files of newer writers): the RtData
// encoding without its type word.
RtStatus getTypedValue(RtObjectStream *s, RtType type, RtData *d) {
    memset(d, 0, sizeof *d);
    d->type = type;
    switch (type) {
    case RI_TYPE_INT32:
    case RI_TYPE_BOOLEAN:
    case RI_TYPE_BITFIELD:
    case RI_TYPE_NAT32:
    case RI_TYPE_ENUM: return riObjGetWord(s, &d->u.n32);
    case RI_TYPE_FLOAT: return riObjReadBody(s, riObjTypeFind(RI_DOT_FLOAT), RI_DOT_FLOAT, &d->u.d, 1);
    case RI_TYPE_DOUBLE: return riObjReadBody(s, riObjTypeFind(RI_DOT_DOUBLE), RI_DOT_DOUBLE, &d->u.d, 1);
    case RI_TYPE_COLOUR: return riObjReadValue(s, RI_DOT_COLOUR, d->u.dv, 0);
    case RI_TYPE_VECTOR: return riObjReadValue(s, RI_DOT_VECTOR, d->u.dv, 0);
    case RI_TYPE_POINT: return riObjReadValue(s, RI_DOT_POINT, d->u.dv, 0);
    case RI_TYPE_STRING: return getText(s, &d->u.str);
    case RI_TYPE_GENERICPTR: {
        RtNat32 word;
        if (riObjGetWord(s, &word) != RI_OK) return OBJ_STATUS_FAIL;
        d->u.ptr = (void *)(uintptr_t)word;
        return RI_OK;
    }
    default: return OBJ_STATUS_FAIL;
    }
}

struct ReadTarget {
    RtShader *shader;
    bool kept; // a placeholder: values go to its record as they are
    const char *prototype;
};

RtStatus setArgument(const ReadTarget &t, const char *name, RtData *value) {
    if (value->type == RI_TYPE_FUNC) return RI_OK;
    RtStatus st;
    if (t.kept) {
        st = RiShaderUnknownSetValue(t.shader, name, value);
    } else {
        if (value->type == RI_TYPE_FLOAT) snapToRange(t.shader, name, value);
        st = RiShaderSetArg(t.shader, name, value);
    }
    return st == RI_OK ? RI_OK : BAD_ARGUMENT;
}

// A shader value read from the stream holds a reference of the reader's own:
// when a shader's argument now holds the shader, the shader read keeps that
// reference for it (the argument holds a plain pointer); otherwise it goes
// (a placeholder keeps a reference of its own).
void releaseShaderValue(const ReadTarget &t, const char *name, RtData *value) {
    if (value->type != RI_TYPE_SHADER || !value->u.ptr) return;
    RtData now;
    memset(&now, 0, sizeof now);
    if (t.shader && !t.kept && name && RiShaderGetArg(t.shader, name, &now) == RI_OK && now.u.ptr == value->u.ptr) {
        if (shaddbHoldArgumentShader(t.shader, (RtShader *)value->u.ptr) == RI_OK) {
            value->u.ptr = NULL;
            return;
        }
        // Nothing keeps it for the argument: the argument lets it go.
        RtData none;
        memset(&none, 0, sizeof none);
        none.type = RI_TYPE_SHADER;
        RiShaderSetArg(t.shader, name, &none);
    }
    RiShaderDestroy((RtShader *)value->u.ptr);
    value->u.ptr = nullptr;
}

bool attachedShaders() {
    ObjState *state = riObjState();
    return state && (state->shaderOptions & 2u);
}

// The arguments of a placeholder, gathered as they are read: its record is
// made only once they are all there, for as many as were read (the stored
// count alone is no bound on a stream whose length is not known).
struct Gathered {
    char *name;
    RtData value;
};
struct Gathering {
    Gathered *items;
    RtNat32 count, capacity;
};

// Takes the name and the value; false (nothing taken) without memory.
bool gather(Gathering &g, char *name, RtData *value) {
    if (g.count == g.capacity) {
        RtNat32 want = g.capacity ? g.capacity * 2 : 8;
        Gathered *grown = (Gathered *)RiReallocate(g.items, want * sizeof(Gathered));
        if (!grown) return false;
        g.items = grown;
        g.capacity = want;
    }
    g.items[g.count].name = name;
    g.items[g.count].value = *value;
    g.count++;
    return true;
}

void gatheredFree(Gathering &g) {
    for (RtNat32 i = 0; i < g.count; i++) {
        // The placeholder keeps references of its own to the shaders it took.
        releaseShaderValue(ReadTarget{nullptr, true, nullptr}, nullptr, &g.items[i].value);
        freeText(g.items[i].name);
        releaseData(&g.items[i].value);
    }
    RiDeallocate(g.items);
    g = Gathering{};
}

// into: gathers the arguments (name and value) instead of setting them.
RtStatus getArguments(RtObjectStream *s, const ReadTarget &t, RtNat32 n, Gathering *into = nullptr) {
    RtStatus status = RI_OK;
    for (RtNat32 i = 0; i < n; i++) {
        char *name = nullptr;
        RtData value;
        memset(&value, 0, sizeof value);
        RtStatus st = getText(s, &name);
        if (!RI_STATUS_FAILED(st)) st |= getData(s, &value);
        if (!RI_STATUS_FAILED(st) && value.type == RI_TYPE_GENERICPTR)
            st |= getFollowingObject(s, t.prototype, name, &value);
        if (!RI_STATUS_FAILED(st) && value.type == RI_TYPE_COLOUR && attachedShaders()) {
            // The attached shader a writer with the same option put after a
            // colour: read so that the arguments after it stay in step.
            RtData attached;
            st |= getData(s, &attached);
            releaseShaderValue(ReadTarget{nullptr, false, nullptr}, nullptr, &attached);
            releaseData(&attached);
        }
        if (RI_STATUS_FAILED(st)) {
            releaseShaderValue(ReadTarget{nullptr, false, nullptr}, nullptr, &value);
            freeText(name);
            releaseData(&value);
            return st;
        }
        status |= st & ~OBJ_STATUS_FAIL;
        if (into && name) {
            if (!gather(*into, name, &value)) {
                releaseShaderValue(ReadTarget{nullptr, false, nullptr}, nullptr, &value);
                freeText(name);
                releaseData(&value);
                return RI_ERR_NO_MEMORY;
            }
            continue;
        }
        status |= name ? setArgument(t, name, &value) : BAD_ARGUMENT;
        releaseShaderValue(t, name, &value);
        releaseData(&value);
        freeText(name);
    }
    return status;
}

// Arguments of a newer writer: a mask of parameters not stored, then the
// stored ones in definition order.
RtStatus getMaskedArguments(RtObjectStream *s, const ReadTarget &t, RtShaderPrototype *p) {
    if (t.kept || !p) return NO_SHADER; // without the definitions the values cannot be parsed
    RtNat32 mask;
    if (riObjGetWord(s, &mask) != RI_OK) return OBJ_STATUS_FAIL;
    RtData parameters;
    if (protoQuery(p, 0x9B0004u, &parameters) != RI_OK) return NO_SHADER;
    RtCollection *set = (RtCollection *)parameters.u.ptr;
    RtNat32 total = 0;
    if (set && RiCollectionGetCount(set, RI_INDEX_INSERTION, &total) != RI_OK) total = 0;
    RtStatus status = RI_OK;
    RtNat32 bit = 0;
    for (RtNat32 i = 0; i < total; i++) {
        void *element = nullptr;
        if (RiCollectionGetElement(set, RI_INDEX_INSERTION, i, &element) != RI_OK || !element) continue;
        RtParameter *d = (RtParameter *)element;
        RtData flags, type, name;
        if (RiParameterEnquire(d, 0, &flags) != RI_OK || (flags.u.n32 & PARAM_NEVER_WRITTEN)) continue;
        bool stored = bit >= 32 || !(mask & (1u << bit));
        bit++;
        if (!stored) continue;
        if (RiParameterEnquire(d, 1, &type) != RI_OK || RiParameterEnquire(d, 2, &name) != RI_OK) return NO_SHADER;
        RtData value;
        RtStatus st = getTypedValue(s, type.u.n32, &value);
        if (!RI_STATUS_FAILED(st) && value.type == RI_TYPE_GENERICPTR)
            st |= getFollowingObject(s, t.prototype, name.u.str, &value);
        if (RI_STATUS_FAILED(st)) {
            releaseShaderValue(ReadTarget{nullptr, false, nullptr}, nullptr, &value);
            releaseData(&value);
            return st;
        }
        status |= setArgument(t, name.u.str, &value);
        releaseShaderValue(t, name.u.str, &value);
        releaseData(&value);
    }
    return status;
}

bool keepUnknown() {
    ObjState *state = riObjState();
    return state && state->keepUnknown;
}

RtStatus shaderRead(void *object, RtObjectStream *s) {
    RtShader *result = nullptr;
    memcpy(object, &result, sizeof result);
    ObjType *self = riObjTypeFind(TYPE_SHADER);
    RtNat32 typeVersion = self ? riObjTypeVersionIn(s, self) : 2;
    RtNat32 version = OLDEST_VERSION, code = 0, n = 0;
    if (typeVersion >= 2 && riObjGetWord(s, &version) != RI_OK) return OBJ_STATUS_FAIL;
    if (riObjGetWord(s, &code) != RI_OK) return OBJ_STATUS_FAIL;
    if (code == 0) return RI_OK;
    char *name = nullptr;
    RtStatus status = getText(s, &name);
    if (RI_STATUS_FAILED(status)) return status;
    if (!name) return NO_SHADER;
    if (riObjGetWord(s, &n) != RI_OK) {
        freeText(name);
        return OBJ_STATUS_FAIL;
    }
    // Every argument takes at least eight bytes of the stream.
    if (n > riObjRemaining(s) / 8) {
        riObjDiagLength("shader argument count", n, (RtNat32)(riObjRemaining(s) / 8 > 0xFFFFFFFFu ? 0xFFFFFFFFu : riObjRemaining(s) / 8));
        freeText(name);
        return OBJ_STATUS_FAIL;
    }
    RtShaderPrototype *p = RiShaderPrototypeFindFromName(code, name);
    RtData saved;
    bool restore = false;
    RtShader *shader = nullptr;
    if (p && protoQuery(p, 0x9B0003u, &saved) == RI_OK) {
        RtData at = enumValue(version);
        if (RiShaderPrototypeOverride(p, 0x9B0003u, &at) == RI_OK) {
            restore = true;
            if (version <= NEWEST_READABLE) shader = RiShaderCreate(code, name);
        }
    }
    ReadTarget target{shader, false, name};
    if (!shader) {
        if (!keepUnknown() && !(p && version > NEWEST_READABLE)) {
            status = NO_SHADER;
        } else if (typeVersion > 2) {
            status = NO_SHADER; // masked arguments cannot be parsed without the definitions
        } else {
            // A placeholder: its record is made for the arguments actually read.
            Gathering gathered{};
            status |= getArguments(s, ReadTarget{nullptr, true, name}, n, &gathered);
            if (!RI_STATUS_FAILED(status)) {
                shader = RiShaderCreateUnknown(code, version, name, nullptr, n);
                if (!shader) status = NO_SHADER;
                target = ReadTarget{shader, true, name};
                for (RtNat32 i = 0; shader && i < gathered.count; i++)
                    status |= setArgument(target, gathered.items[i].name, &gathered.items[i].value);
            }
            gatheredFree(gathered);
        }
    } else {
        status |= typeVersion > 2 ? getMaskedArguments(s, target, p) : getArguments(s, target, n);
    }
    if (restore) {
        RtData back = enumValue(saved.u.n32);
        RiShaderPrototypeOverride(p, 0x9B0003u, &back);
    }
    freeText(name);
    if (RI_STATUS_FAILED(status)) {
        if (shader) RiShaderDestroy(shader);
        return status;
    }
    memcpy(object, &shader, sizeof shader);
    return status;
}

void *shaderReference(void *object) {
    if (object) RiShaderIncrementReferenceCount((RtShader *)object);
    return object;
}

// Releases the reference a read handed over.
void shaderDestroy(void *object) { RiShaderDestroy((RtShader *)object); }

// ---- Materials -----------------------------------------------------------------------------------

const RtShaderClass MATERIAL_CLASSES[4] = {RI_SHADER_CLASS_COLOUR, RI_SHADER_CLASS_REFLECTANCE,
                                           RI_SHADER_CLASS_TRANSPARENCY, RI_SHADER_CLASS_DISPLACEMENT};

RtStatus materialWrite(void *value, RtObjectStream *s) {
    RtMaterial *m = (RtMaterial *)value;
    RtStatus status = RI_OK;
    for (RtShaderClass code : MATERIAL_CLASSES) {
        RtShader *shader = RiMaterialGetShader(m, code);
        status |= riObjWriteValue(s, TYPE_SHADER | RI_DOT_BY_REFERENCE, &shader, 0);
        if (RI_STATUS_FAILED(status)) return status;
    }
    ObjType *self = riObjTypeFind(TYPE_MATERIAL);
    if (!self || self->version >= 2) {
        RtShader *t = RiMaterialGetTextureSpace(m);
        status |= riObjWriteValue(s, TYPE_SHADER | RI_DOT_BY_REFERENCE, &t, 0);
    }
    return status;
}

// Puts a shader read by reference into the material; the reference the
// read added is given back once the material holds its own.
RtStatus adoptShader(RtMaterial *m, RtShader *shader, bool textureSpace) {
    if (!shader) return RI_OK;
    RtStatus status = textureSpace ? RiMaterialSetTextureSpace(m, shader) : RiMaterialSetShader(m, shader);
    RiShaderDestroy(shader);
    return status;
}

RtStatus materialRead(void *object, RtObjectStream *s) {
    RtMaterial *m = (RtMaterial *)object;
    if (!m) return OBJ_STATUS_FAIL;
    RtStatus status = RI_OK;
    for (int i = 0; i < 4; i++) {
        RtShader *shader = nullptr;
        RtStatus st = riObjReadValue(s, TYPE_SHADER | RI_DOT_BY_REFERENCE, &shader, 0);
        if (RI_STATUS_FAILED(st)) {
            if (shader) RiShaderDestroy(shader);
            return st;
        }
        status |= st | adoptShader(m, shader, false);
    }
    ObjType *self = riObjTypeFind(TYPE_MATERIAL);
    if (!self || riObjTypeVersionIn(s, self) >= 2) {
        RtShader *t = nullptr;
        RtStatus st = riObjReadValue(s, TYPE_SHADER | RI_DOT_BY_REFERENCE, &t, 0);
        if (RI_STATUS_FAILED(st)) {
            if (t) RiShaderDestroy(t);
            return st;
        }
        status |= st | adoptShader(m, t, true);
    }
    return status;
}

void *materialCreate(size_t) { return RiMaterialCreate(); }

// Every reader of a shared material gets its own reference.
void *materialReference(void *object) {
    if (object) RiMaterialIncrementReferenceCount((RtMaterial *)object);
    return object;
}

void materialDestroy(void *object) {
    if (object) RiMaterialDestroy((RtMaterial *)object);
}

// ---- Lists of shaders -----------------------------------------------------------------------

void releaseShader(void *datum) { RiShaderDestroy((RtShader *)datum); }

RtStatus listWrite(void *value, RtObjectStream *s) {
    RtGenericReference *list = nullptr;
    if (value) memcpy(&list, value, sizeof list);
    RtNat32 n = 0;
    if (list) {
        RtGenericReference *node = list->next;
        do {
            if (node->datum) n++;
            node = node->next;
        } while (node != list->next);
    }
    RtStatus status = riObjPutWord(s, n);
    if (!list) return status;
    RtGenericReference *node = list->next;
    do {
        if (node->datum) status |= riObjWriteValue(s, TYPE_SHADER, node->datum, 0);
        node = node->next;
    } while (node != list->next && !RI_STATUS_FAILED(status));
    return status;
}

RtStatus listRead(void *object, RtObjectStream *s) {
    RtGenericReference *list = nullptr;
    memcpy(object, &list, sizeof list);
    RtNat32 n;
    if (riObjGetWord(s, &n) != RI_OK) return OBJ_STATUS_FAIL;
    if (n > riObjRemaining(s) / 8) {
        riObjDiagLength("shader list count", n, (RtNat32)(riObjRemaining(s) / 8 > 0xFFFFFFFFu ? 0xFFFFFFFFu : riObjRemaining(s) / 8));
        return OBJ_STATUS_FAIL;
    }
    RtStatus status = RI_OK;
    for (RtNat32 i = 0; i < n; i++) {
        RtShader *shader = nullptr;
        RtStatus st = riObjReadValue(s, TYPE_SHADER, &shader, 0);
        status |= st;
        if (RI_STATUS_FAILED(st)) {
            // A record can fail after its body made the shader (the rest of
            // the record cannot be passed over): the shader is nobody's.
            if (shader) RiShaderDestroy(shader);
            break;
        }
        if (!shader) continue;
        RtGenericReference *node = RiGenericReferenceCreate(shader);
        if (!node) {
            RiShaderDestroy(shader);
            status |= RI_ERR_NO_MEMORY;
            break;
        }
        list = RiGenericReferenceAppend(list, node);
    }
    if (RI_STATUS_FAILED(status)) {
        RiGenericReferenceDestroy(list, releaseShader);
        return status;
    }
    memcpy(object, &list, sizeof list);
    return status;
}

void listDestroy(void *object) { RiGenericReferenceDestroy((RtGenericReference *)object, releaseShader); }

} // namespace

extern "C" RtStatus riObjDeclareShaderTypes(void) {
    RtStatus status = RI_OK;
    ObjType *t = nullptr;
    RtStatus s = riObjTypeDeclare(TYPE_SHADER, 0, 2, 0, nullptr, nullptr, nullptr, nullptr, nullptr, &t);
    if (s == RI_OK && t) {
        t->objectWrite = shaderWrite;
        t->objectRead = shaderRead;
        t->reference = shaderReference;
        t->destroy = shaderDestroy;
        t->objectSize = sizeof(RtShader *);
        t->flags |= RI_DOT_FLAG_IN_PLACE;
    } else if (s != OBJ_STATUS_FAIL) {
        status |= s;
    }
    t = nullptr;
    s = riObjTypeDeclare(TYPE_MATERIAL, 0, 2, 0, nullptr, nullptr, nullptr, nullptr, nullptr, &t);
    if (s == RI_OK && t) {
        t->objectWrite = materialWrite;
        t->objectRead = materialRead;
        t->create = materialCreate;
        t->reference = materialReference;
        t->destroy = materialDestroy;
        t->objectSize = 0; // made by the create function
    } else if (s != OBJ_STATUS_FAIL) {
        status |= s;
    }
    t = nullptr;
    s = riObjTypeDeclare(TYPE_SHADER_LIST, 0, 1, 0, nullptr, nullptr, nullptr, nullptr, nullptr, &t);
    if (s == RI_OK && t) {
        t->objectWrite = listWrite;
        t->objectRead = listRead;
        t->destroy = listDestroy;
        t->objectSize = sizeof(RtGenericReference *);
        t->flags |= RI_DOT_FLAG_IN_PLACE;
    } else if (s != OBJ_STATUS_FAIL) {
        status |= s;
    }
    return status;
}

extern "C" RtInt32 riObjUnknownShadersPossible(void) {
    return RiShaderPrototypeFind(RI_SHADER_CLASS_COLOUR, UNKNOWN) ? 1 : 0;
}
