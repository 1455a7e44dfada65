// fuzz_object_stream.cpp - libFuzzer target: reads one ".rob" object stream
// from memory through the data-object module's reader (open, every record up
// to the end record, close). Any input must end in a status (success or
// failure) without a crash, a hang or an unbounded allocation.
//
// The kernel runs for the whole process and is restarted every 256 inputs.
// The stream's bytes come through the module's byte transport callbacks; the
// values the records carry are released here, shared objects once each.
#include <cstdint>
#include <cstring>
#include <set>
#include <utility>

#include "quarn/rimemman.h"
#include "quarn/riobject.h"
#include "quarn/risystem.h"

namespace {

struct Input {
    const uint8_t *data;
    size_t size;
    size_t pos;
};

RtStatus inputRead(void *buffer, RtNat32 count, void *handle) {
    Input *in = (Input *)handle;
    if (count > in->size - in->pos) return 2;
    if (buffer) memcpy(buffer, in->data + in->pos, count);
    in->pos += count;
    return 0;
}

RtStatus inputWrite(const void *, RtNat32, void *) { return 2; }

void start() {
    RiSystemInitialise();
    RiSystemStart();
    RiInstallModule(RiEntryObject);
    RiSystemStart();
    RiCallBackSet(RI_CALLBACK_OBJ_READ_BYTES, (RtFunc)inputRead);
    RiCallBackSet(RI_CALLBACK_OBJ_WRITE_BYTES, (RtFunc)inputWrite);
}

using Objects = std::set<std::pair<void *, RtNat32>>;

void releaseArray(RtDataObjectArray *a, Objects &shared) {
    if ((a->elementType & RI_DOT_BY_REFERENCE) && a->elements) {
        void **p = (void **)a->elements;
        for (RtNat32 i = 0; i < a->count; i++)
            if (p[i]) shared.insert({p[i], a->elementType & RI_DOT_ID_MASK});
    }
    RiDataObjectDeallocateArray(a);
}

void releaseData(RtData *d) {
    if (d->type == RI_TYPE_STRING) RiDeallocate(d->u.str);
}

// Frees one shared object and, through arrays, the objects it refers to.
void releaseShared(Objects &shared) {
    std::set<void *> done;
    while (!shared.empty()) {
        auto [object, type] = *shared.begin();
        shared.erase(shared.begin());
        if (!done.insert(object).second) continue;
        if (type == RI_DOT_DATA) releaseData((RtData *)object);
        if (type & RI_DOT_ARRAY) {
            Objects inner;
            releaseArray((RtDataObjectArray *)object, inner);
            for (auto &o : inner)
                if (!done.count(o.first)) shared.insert(o);
        }
        RiDeallocate(object);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static unsigned runs = 0;
    if (runs++ % 256 == 0) {
        if (runs > 1) RiSystemTerminate();
        start();
    }
    auto open = (RtObjectOpenFunc)RiCallBackGet(RI_CALLBACK_OBJ_OPEN);
    auto read = (RtObjectRecordReadFunc)RiCallBackGet(RI_CALLBACK_OBJ_RECORD_READ);
    auto close = (RtObjectCloseFunc)RiCallBackGet(RI_CALLBACK_OBJ_CLOSE);
    if (!open || !read || !close) return 0;
    Input in{data, size, 0};
    if (open(&in, RI_OBJECT_OPEN_READ) != 0) return 0;
    Objects shared;
    // Every record takes at least four bytes, so the loop ends with the data.
    for (;;) {
        RtObjectRecord r;
        memset(&r, 0, sizeof r);
        RtStatus s = read(&in, &r);
        if (s & 2) break;
        RtNat32 type = r.type & RI_DOT_ID_MASK;
        if (r.byReference) {
            if (r.value.ptr) shared.insert({r.value.ptr, type});
        } else if (type == RI_DOT_STRING || type == RI_DOT_WSTRING) {
            RiDeallocate(r.value.ptr);
        } else if (type == RI_DOT_DATA) {
            releaseData((RtData *)r.value.bytes);
        } else if (type & RI_DOT_ARRAY) {
            releaseArray((RtDataObjectArray *)r.value.bytes, shared);
        }
        if (type == RI_DOT_END) break;
    }
    close(&in);
    releaseShared(shared);
    return 0;
}
