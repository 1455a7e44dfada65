// fuzz_archive_binary.cpp - libFuzzer target: reads one binary archive from
// memory through the archive module's reader. Any input must end in a status
// (success or failure) without a crash, a hang or an unbounded allocation.
//
// The kernel runs for the whole process; a few object types with attributes
// of every encodable type give the reader something to build. Unknown tags a
// file's tag table declares stay in the tag manager (bounded per file), so the
// kernel is restarted every 256 inputs.
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "quarn/riimage.h"
#include "quarn/rimemman.h"
#include "quarn/rismaio.h"
#include "quarn/risystem.h"
#include "rismaio/smaint.h"

namespace {

struct Obj {
    int unused;
};

RtStatus create(RtArchiveElement *e) { return 0; }

RtStatus read(RtArchiveElement *e, RtStatus children) {
    if (children & 2) return children;
    // Take a text attribute and every child value, then free them: exercises ownership.
    if (RtData *d = RiSMAElementGetAttribute(e, 10, 0))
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

void release(RtArchiveValue *v) {
    RiDeallocate(v->value);
    v->value = nullptr;
}

void registerTypes() {
    static const RtType types[] = {RI_TYPE_INT32,        RI_TYPE_NAT32,         RI_TYPE_FLOAT,
                                   RI_TYPE_DOUBLE,       RI_TYPE_ENUM,          RI_TYPE_BOOLEAN,
                                   RI_TYPE_COLOUR,       RI_TYPE_VECTOR,        RI_TYPE_POINT,
                                   RI_TYPE_STRING,       RI_TYPE_HPOINT,        RI_TYPE_DOUBLEPOINT,
                                   RI_TYPE_DOUBLEVECTOR, RI_TYPE_BOUNDS,        RI_TYPE_NAT8,
                                   RI_TYPE_BITFIELD,     RI_TYPE_INT32_ARRAY,   RI_TYPE_NAT32_ARRAY,
                                   RI_TYPE_FLOAT_ARRAY,  RI_TYPE_DOUBLE_ARRAY,  RI_TYPE_ENUM_ARRAY,
                                   RI_TYPE_BITFIELD_ARRAY, RI_TYPE_NAT8_ARRAY,  RI_TYPE_GENERICPTR_ARRAY,
                                   0};
    // The ids of the seed archives' types (Thing, Outer, Inner).
    for (RtNat32 id : {0x7F0001u, 0x7F0002u, 0x7F0003u}) {
        RcTagIntBase *t = RiSMAObjectTypeDefine(id, "Fuzz", create, read, nullptr, release, nullptr, nullptr, nullptr);
        for (RtNat32 n = 0; n < sizeof types / sizeof types[0]; ++n) RiSMAObjectTypeAddAttribute(t, n + 1, nullptr, types[n]);
    }
}

void start() {
    RiSystemInitialise();
    RiSystemStart();
    RiInstallModule(RiEntrySMAIO);
    RiSystemStart();
    registerTypes();
    // Image content is decoded too: the raw and zlib codecs.
    RiSMAImageCodecSet(1, (RtFunc)RiImageCodecRawEncode, (RtFunc)RiImageCodecRawDecode);
    RiSMAImageCodecSet(2, (RtFunc)RiImageCodecZlibEncode, (RtFunc)RiImageCodecZlibDecode);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static unsigned runs = 0;
    if (runs++ % 256 == 0) {
        if (runs > 1) RiSystemTerminate();
        start();
    }
    if (size > (1u << 20)) return 0;
    RcDataSource *source = RiSMAMemorySourceCreate(0);
    if (!source) return 0;
    void *copy = RiAllocate(size ? size : 1);
    if (size) memcpy(copy, data, size);
    RiSMAMemorySourceSetData(source, copy, (RtNat32)size);
    RtArchivePair pair;
    RtStatus s = RiSMASourceRead(source, &pair);
    if (pair.value) {
        RtArchiveValue v{pair.type, pair.value, 0, 0, 0, 0};
        RiSMAValueRelease(&v);
    }
    (void)s;
    RiSMASourceRelease(source);
    return 0;
}
