// fuzz_archive.h - what the archive fuzz targets share: a kernel with the
// archive module and three object types ("Thing", "Outer", "Inner", the ids of
// the seed archives) whose content and named attributes cover every encodable
// type, and one read of an archive from memory. Any input must end in a
// status (success or failure) without a crash, a hang or an unbounded
// allocation.
#ifndef QUARN_FUZZ_ARCHIVE_H
#define QUARN_FUZZ_ARCHIVE_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "quarn/rimemman.h"
#include "quarn/rismaio.h"
#include "quarn/risystem.h"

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
    }
}

// Starts the kernel with the archive module and the types, then runs the
// target's own set-up.
inline void start(void (*more)()) {
    RiSystemInitialise();
    RiSystemStart();
    RiInstallModule(RiEntrySMAIO);
    RiSystemStart();
    registerTypes();
    if (more) more();
}

// Reads one archive (text or binary form) from the input and releases what
// the read built.
inline void readOne(const uint8_t *data, size_t size, RtInt32 text) {
    if (size > (1u << 20)) return;
    RcDataSource *source = RiSMAMemorySourceCreate(text);
    if (!source) return;
    void *copy = RiAllocate(size ? size : 1);
    if (size) memcpy(copy, data, size);
    RiSMAMemorySourceSetData(source, copy, (RtNat32)size);
    RtArchivePair pair;
    RiSMASourceRead(source, &pair);
    if (pair.value) {
        RtArchiveValue v{pair.type, pair.value, 0, 0, 0, 0};
        RiSMAValueRelease(&v);
    }
    RiSMASourceRelease(source);
}

} // namespace fuzz_archive

#endif
