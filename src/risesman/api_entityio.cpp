// The public functions of entity reading and writing: each enters the API
// gate with its id, checks its arguments and runs its body. A null stream
// stands for standard output or input, a null byte function for the
// standard writer or reader.

#include <stdio.h>

#include "smentityio.h"
#include "smint.h"

extern "C" {
// The archive kind saves archive entities and archive roots itself.
RtStatus RiArchiveEntitySave(RtEntity *archive, const void *fileName) __attribute__((weak));
}

namespace {

constexpr RtStatus REFUSED = 0x20000012u;
constexpr RtStatus GATE_REFUSED = 0x40000082u;
constexpr RtNat32 ARCHIVE_TYPE = 5;

struct Gate {
    RtApiCallRecord *record;
    Gate(RtNat32 apiId, RtNat32 subId = 0) : record(sm_sn_func_begin(apiId, subId)) {}
    ~Gate() { sm_sn_func_end(record); }
    explicit operator bool() const { return record != nullptr; }
};

RtStatus standardWrite(const void *bytes, RtNat32 count, void *handle) {
    return fwrite(bytes, 1, count, (FILE *)handle) == count ? 0u : 2u;
}

RtStatus standardRead(void *buffer, RtNat32 count, void *handle) {
    if (!buffer) return fseek((FILE *)handle, (long)count, SEEK_CUR) == 0 ? 0u : 2u;
    return fread(buffer, 1, count, (FILE *)handle) == count ? 0u : 2u;
}

bool empty(const void *name) { return !name || RiGStringCurrent()->isEmpty(name); }

} // namespace

extern "C" {

RtStatus RiEntitySave(RtEntity *entity, RtConstGString fileName) {
    Gate gate(0x170210u);
    if (!gate) return GATE_REFUSED;
    if (!entity) entity = smState ? smState->tree.root : nullptr;
    if (!entity) return REFUSED;
    RtEntity *archiveRoot = RiEntityGetArchiveRoot(entity, 0);
    if (RiEntityIsTypeBody(entity, ARCHIVE_TYPE) || (archiveRoot && archiveRoot == entity)) {
        if (!RiArchiveEntitySave) return REFUSED;
        return RiArchiveEntitySave(entity, empty(fileName) ? nullptr : fileName);
    }
    if (empty(fileName)) return REFUSED;
    return RiEntitySaveBody(entity, fileName, nullptr);
}

RtStatus RiEntityWrite(RtEntity *entity, void *stream, RtFunc writer, RtNat32 flags) {
    Gate gate(0x170211u);
    if (!gate) return GATE_REFUSED;
    return RiEntityWriteBody(entity, stream ? stream : stdout, writer ? writer : (RtFunc)standardWrite, flags);
}

RtEntity *RiEntityRestore(RtConstGString fileName) {
    Gate gate(0x170212u);
    if (!gate || empty(fileName)) return nullptr;
    return RiEntityRestoreBody(fileName, nullptr, 0, 0);
}

RtEntity *RiEntityRead(void *stream, RtFunc reader, RtNat32 flags) {
    Gate gate(0x170213u);
    if (!gate) return nullptr;
    return RiEntityReadBody(stream ? stream : stdin, reader ? reader : (RtFunc)standardRead, flags);
}

} // extern "C"
