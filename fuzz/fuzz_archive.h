// fuzz_archive.h - what the archive fuzz targets share: a kernel started as a
// host starts it (every module registers its archive types: geometry,
// transforms, views, shader prototypes and instances, parameter definitions,
// images with the raw, zlib and JPEG codecs, embedded object streams), three
// object types of the targets' own ("Thing", "Outer", "Inner", the ids of
// the seed archives) whose content and named attributes cover every
// encodable type, and the reads of one input: once from memory (a root of
// several top-level objects is taken apart value by value), once through
// the object I/O manager on a file stream (record by record). Any input must
// end in a status (success or failure) without a crash, a hang or an
// unbounded allocation, and whatever a read builds is released again.
#ifndef QUARN_FUZZ_ARCHIVE_H
#define QUARN_FUZZ_ARCHIVE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <unordered_set>
#include <vector>

#include "fuzz_kernel.h"
#include "quarn/riiomgr.h"
#include "quarn/rigeom.h"
#include "quarn/rimemman.h"
#include "quarn/riobject.h"
#include "quarn/rismaio.h"
#include "quarn/risystem.h"
#include "rigeom/procint.h"
#include "rismaio/smaint.h"

namespace fuzz_archive {

struct Obj {
    int unused;
};

inline RtStatus create(RtArchiveElement *) { return 0; }

// Takes the content and a text attribute and every child value, then frees
// them: exercises ownership.
inline RtStatus read(RtArchiveElement *e, RtStatus children) {
    if (children & 2) return children;
    for (RtNat32 n : {0u, 10u})
        if (RtData *d = RiSMAElementGetAttribute(e, n, 0))
            if (d->type == RI_TYPE_STRING) RiDeallocate(d->u.str);
    if (RtGenericReference *list = RiSMAElementGetChildren(e)) {
        RtGenericReference *p = list;
        do {
            RtArchiveValue *v = (RtArchiveValue *)p->datum;
            if (v && v->type != -1 && !v->reference) {
                RiSMAValueRelease(v);
                v->type = -1;
                v->value = nullptr;
            }
            p = p->next;
        } while (p != list);
    }
    Obj *o = (Obj *)RiAllocate(sizeof(Obj));
    return RiSMAElementSetObject(e, o);
}

inline void release(RtArchiveValue *v) {
    RiDeallocate(v->value);
    v->value = nullptr;
}

struct Arg {
    const char *name;
    RtType type;
};

inline void registerTypes() {
    static const Arg args[] = {
        {"i32", RI_TYPE_INT32},        {"n32", RI_TYPE_NAT32},         {"f", RI_TYPE_FLOAT},
        {"d", RI_TYPE_DOUBLE},         {"e", RI_TYPE_ENUM},            {"flag", RI_TYPE_BOOLEAN},
        {"colour", RI_TYPE_COLOUR},    {"vector", RI_TYPE_VECTOR},     {"point", RI_TYPE_POINT},
        {"text", RI_TYPE_STRING},      {"hpoint", RI_TYPE_HPOINT},     {"dpoint", RI_TYPE_DOUBLEPOINT},
        {"dvector", RI_TYPE_DOUBLEVECTOR}, {"bounds", RI_TYPE_BOUNDS}, {"byte", RI_TYPE_NAT8},
        {"bits", RI_TYPE_BITFIELD},    {"ints", RI_TYPE_INT32_ARRAY},  {"nats", RI_TYPE_NAT32_ARRAY},
        {"floats", RI_TYPE_FLOAT_ARRAY}, {"doubles", RI_TYPE_DOUBLE_ARRAY}, {"enums", RI_TYPE_ENUM_ARRAY},
        {"bitsets", RI_TYPE_BITFIELD_ARRAY}, {"bytes", RI_TYPE_NAT8_ARRAY}, {"texts", RI_TYPE_GENERICPTR_ARRAY},
        {nullptr, 0},
    };
    const char *names[] = {"Thing", "Outer", "Inner"};
    for (RtNat32 i = 0; i < 3; ++i) {
        RcTagIntBase *t = RiSMAObjectTypeDefine(0x7F0001u + i, names[i], create, read, nullptr, release, nullptr,
                                                nullptr, nullptr);
        RiSMAObjectTypeAddAttribute(t, 0, nullptr, RI_TYPE_STRING);
        for (RtNat32 n = 0; n < sizeof args / sizeof args[0]; ++n)
            RiSMAObjectTypeAddAttribute(t, n + 1, args[n].name, args[n].type);
        // Records of archive streams name them by the same number.
        RiSMATypeMapAdd((RtInt32)(0x7F0001u + i), 0x7F0001u + i);
    }
}

// Starts the kernel with every module and the types, archive streams of the
// given form (1 text, 2 binary) and the object I/O manager on archives, then
// runs the target's own set-up.
// How many inputs the archive targets read between kernel restarts: 16384,
// or QUARN_FUZZ_RESTART. Records live in pools that a restart frees, so a
// record an input leaves behind shows as a leak only after a restart:
// QUARN_FUZZ_RESTART=1 and an input given twice (target input input) shows
// what one input leaves.
inline unsigned restartEvery() {
    const char *set = std::getenv("QUARN_FUZZ_RESTART");
    const long n = set ? std::strtol(set, nullptr, 10) : 0;
    return n >= 1 ? (unsigned)n : 16384u;
}

inline void start(RtNat32 streamKind, void (*more)()) {
    fuzz_kernel::start();
    registerTypes();
    RtData kind{};
    kind.type = RI_TYPE_ENUM;
    kind.u.n32 = streamKind;
    RiControlSet(RI_CONTROL_SMA_STREAM_KIND, &kind);
    kind.u.n32 = RI_IOM_KIND_ARCHIVES;
    RiControlSet(RI_CONTROL_IOM_STREAM_KIND, &kind);
    if (more) more();
}

// Releases one value a read handed out, unless it only refers to an object
// another value owns.
inline void releaseTaken(RtArchiveValue *v) {
    if (v && v->type != -1 && !v->borrowed) RiSMAValueRelease(v);
}

// A deferred primitive (a proxy) read from an archive is resolved: the
// primitive it stands for is read from its stored position while the
// archive is still open.
inline void resolveDeferred(RtInt32 type, void *value) {
    if (value && ((RtNat32)type & 0xFFFFFFu) == 0x20001u && geomProxyIs((RtPrim *)value))
        geomProxyResolve((RtPrim *)value);
}

// Reads one archive (text or binary form) from memory and releases what the
// read built; the top-level values of a root are taken one by one, a
// deferred primitive is resolved first.
inline void readMemory(const uint8_t *data, size_t size, RtInt32 text) {
    RcDataSource *source = RiSMAMemorySourceCreate(text);
    if (!source) return;
    void *copy = RiAllocate(size ? size : 1);
    if (size) memcpy(copy, data, size);
    RiSMAMemorySourceSetData(source, copy, (RtNat32)size);
    RtArchivePair pair;
    RiSMASourceRead(source, &pair);
    if (pair.value && pair.type == (RtInt32)RI_SMA_TAG_ROOT) {
        RiSMARootCount(pair.value);
        while (RtArchiveValue *v = RiSMARootTakeNext(pair.value)) {
            if (v->type != -1 && !v->borrowed) resolveDeferred(v->type, v->value);
            releaseTaken(v);
            RiDeallocate(v);
        }
    }
    if (pair.value) {
        resolveDeferred(pair.type, pair.value);
        RtArchiveValue v{pair.type, pair.value, 0, 0, 0, 0};
        RiSMAValueRelease(&v);
    }
    RiSMASourceRelease(source);
}

// Whether every record of a data-object type hands over a reference of its
// own (the type counts references, as transforms do).
inline bool countsReferences(RtNat32 type) {
    typedef RtFunc (*GetFunc)(RtNat32, RtNat32);
    auto get = (GetFunc)RiCallBackGet(0x700410u);
    return get && get(type, RI_OBJECT_FUNC_REFERENCE);
}

// Frees the value of a record read from an archive stream: scalars are in
// the record, a text and an object belong to the reader (an object is
// released through the archive type its data-object type maps to). Each
// record of a type that counts references gives its own reference back; any
// other value that appears twice (a top-level reference to an earlier one)
// is released once.
inline void releaseRecord(const RtObjectRecord &r, std::unordered_set<void *> &released) {
    const RtNat32 type = r.type & RI_DOT_ID_MASK;
    if (!r.byReference || !r.value.ptr) return;
    if (!countsReferences(type) && !released.insert(r.value.ptr).second) return;
    if (type == RI_DOT_STRING) {
        RiDeallocate(r.value.ptr);
        return;
    }
    RtArchiveValue v{RiSMATypeMapFind(type), r.value.ptr, 0, 0, 0, 0};
    if (v.type == 0x20002) {
        // A primitive list destroys the primitives it owns; the others it
        // names belong to earlier records. A later record naming any of them
        // refers back to it.
        RtGeomReference *list = (RtGeomReference *)r.value.ptr, *n = list;
        do {
            n = n->next;
            released.insert(n->entity);
        } while (n != list);
    }
    if (v.type != -1) RiSMAValueRelease(&v);
}

// Reads the input as an archive on a file stream through the object I/O
// manager: the top-level objects record by record while their types have a
// data-object type, the rest released by the close.
inline void readFile(const uint8_t *data, size_t size) {
    if (!size) return;
    FILE *file = fmemopen(const_cast<uint8_t *>(data), size, "rb");
    if (!file) return;
    if (RiObjectOpen(file, RI_OBJECT_OPEN_READ) == 0) {
        std::unordered_set<void *> released;
        for (int n = 0; n < 256; ++n) {
            RtNat32 type = 0;
            if (RI_STATUS_FAILED(RiObjectGetNextObjectType(file, &type))) break;
            if (type == 0 || (type & RI_DOT_ID_MASK) == RI_DOT_END) break;
            RtObjectRecord r;
            memset(&r, 0, sizeof r);
            RtStatus s = RiObjectRead(file, &r);
            if (r.byReference && (r.type & RI_DOT_ID_MASK) == 0x20001u && !released.count(r.value.ptr))
                resolveDeferred(0x20001, r.value.ptr);
            releaseRecord(r, released);
            if (RI_STATUS_FAILED(s) || (r.type & RI_DOT_ID_MASK) == RI_DOT_END) break;
        }
        RiObjectGetReadStatus(file);
        RiObjectClose(file);
    }
    fclose(file);
}

// Takes the tags that the input's reads added to the tag manager (the tags
// of a file's tag table or element names nobody registered) out again:
// nothing read is left that uses them, and kept for the whole process they
// would pile up and slow every later lookup.
inline void forgetUnknownTags() {
    RcTagManager *tags = RcTagManager::Instance();
    if (!tags) return;
    std::vector<RcTagIntBase *> unknown;
    for (RcElement *e = tags->First(); e; e = tags->Next())
        if (((RcTagIntBase *)e)->unknownMarker) unknown.push_back((RcTagIntBase *)e);
    for (RcTagIntBase *t : unknown) {
        tags->Remove(t);
        delete t;
    }
}

// Reads one input both ways.
inline void readOne(const uint8_t *data, size_t size, RtInt32 text) {
    if (size > (1u << 20)) return;
    readMemory(data, size, text);
    readFile(data, size);
    forgetUnknownTags();
}

} // namespace fuzz_archive

#endif
