// embedded.cpp - two built-in archive tags:
// - "EmbeddedROB" (34): one data-object carried inside an archive as a
//   complete object stream (header, record, end record) in the element's
//   content. While one element is written or read, the data-object module's
//   byte transport is replaced by a memory buffer; the saved transport is put
//   back on every exit path. No other object file may be used meanwhile.
// - "Null" (0xFFFFFB): a null value of a given type.
#include <cstring>

#include "quarn/riobject.h"
#include "riobject/objint.h"
#include "rismaio/smaint.h"

namespace {

constexpr RtNat32 CB_OPEN = 0x70041Du;
constexpr RtNat32 CB_CLOSE = 0x70041Cu;
constexpr RtNat32 CB_RECORD_WRITE = 0x700007u;
constexpr RtNat32 CB_RECORD_READ = 0x700008u;
constexpr RtNat32 CB_GET_FUNC = 0x700410u;
constexpr RtNat32 EMBEDDED_STEP = 65536;

// Appends to the grow buffer that is the stream's handle.
RtStatus appendBytes(const void *bytes, RtNat32 count, void *handle) {
    if (!handle) return 2;
    return ((RcGrowBuffer *)handle)->Write(bytes, count) ? 2 : 0;
}

// The bytes of one element's content, read front to back.
struct MemoryBytes {
    const RtNat8 *data;
    RtNat32 size;
    RtNat32 offset;
};

// Copies (or skips, buffer null) the next count bytes. A request for more
// bytes than remain fails with 2 and consumes nothing.
RtStatus readBytes(void *buffer, RtNat32 count, void *handle) {
    MemoryBytes *m = (MemoryBytes *)handle;
    if (!m) return 2;
    if (m->size - m->offset < count) return 2;
    if (buffer && count) memcpy(buffer, m->data + m->offset, count);
    m->offset += count;
    return 0;
}

// Replaces one byte-transport slot of the data-object module and puts the
// saved function back when it goes out of scope.
struct TransportSwap {
    RtControlId id;
    RtFunc saved;
    TransportSwap(RtControlId slot, RtFunc replacement) : id(slot), saved(RiCallBackGet(slot)) {
        RiCallBackSet(slot, replacement);
    }
    ~TransportSwap() { RiCallBackSet(id, saved); }
};

// Whether a record read from an object stream holds an object address (as
// opposed to a value copied into the record).
bool holdsObject(const RtObjectRecord &r) {
    if (r.byReference) return true;
    ObjType *t = riObjTypeFind(r.type & RI_DOT_ID_MASK);
    return t && (t->stringLike || t->objectSize > sizeof r.value.bytes);
}

void destroyObject(const RtObjectRecord &r) {
    RtObjectGetFuncFunc getFunc = (RtObjectGetFuncFunc)RiCallBackGet(CB_GET_FUNC);
    RtObjectDestroyFunc destroy = getFunc ? (RtObjectDestroyFunc)getFunc(r.type, RI_OBJECT_FUNC_DESTROY) : nullptr;
    if (destroy)
        destroy(r.value.ptr);
    else
        RiDeallocate(r.value.ptr); // the default create function's storage
}

struct RcTagIntEmbeddedROB : RcTagIntBase {
    RcTagIntEmbeddedROB() : RcTagIntBase(RI_SMA_TAG_EMBEDDED_ROB, "EmbeddedROB", 0) {}

    RtStatus Write(RcElementHandler *writer, void *value, RcTagAttributes *table) override {
        RtObjectRecord *record = (RtObjectRecord *)value;
        if (!writer || !record) return RI_ERR_FAILURE | 0x10u;
        RtObjectOpenFunc open = (RtObjectOpenFunc)RiCallBackGet(CB_OPEN);
        RtObjectCloseFunc close = (RtObjectCloseFunc)RiCallBackGet(CB_CLOSE);
        RtObjectRecordWriteFunc write = (RtObjectRecordWriteFunc)RiCallBackGet(CB_RECORD_WRITE);
        if (!open || !close || !write) return RI_ERR_FAILURE | 0x100u;
        RcGrowBuffer *buffer = new RcGrowBuffer(EMBEDDED_STEP, EMBEDDED_STEP);
        if (!buffer) return RI_ERR_NO_MEMORY;
        RtStatus s;
        {
            TransportSwap swap(RI_CALLBACK_OBJ_WRITE_BYTES, (RtFunc)appendBytes);
            s = open(buffer, RI_OBJECT_OPEN_WRITE);
            if (s == 0) {
                s |= write(buffer, record);
                s |= close(buffer);
            }
        }
        if (s == 0) {
            RtData type{};
            type.type = RI_TYPE_NAT32;
            type.u.n32 = record->type;
            s |= table ? table->SetValue(1, &type, 1) : 2;
            void *bytes = nullptr;
            RtNat32 count = 0;
            if (RiSMAGrowBufferTakeData(buffer, &bytes, &count) != 0) s |= 2;
            RtData content{};
            content.type = RI_TYPE_NAT8_ARRAY;
            content.u.arr.count = count;
            content.u.arr.data = bytes;
            // The bytes move to the table, which frees them.
            RtStatus c = (table && s == 0) ? table->SetValue(0, &content, 0) : 2;
            if (c) RiDeallocate(bytes);
            s |= c;
            if (s == 0) s |= writer->BeginElement(RI_SMA_TAG_EMBEDDED_ROB, table);
        }
        delete buffer;
        return s;
    }

    RtStatus End(RtArchiveElement *element, RtStatus children) override {
        if (!element) return RI_ERR_BAD_ARG;
        RtObjectOpenFunc open = (RtObjectOpenFunc)RiCallBackGet(CB_OPEN);
        RtObjectCloseFunc close = (RtObjectCloseFunc)RiCallBackGet(CB_CLOSE);
        RtObjectRecordReadFunc read = (RtObjectRecordReadFunc)RiCallBackGet(CB_RECORD_READ);
        if (!open || !close || !read) return RI_ERR_FAILURE | 0x100u;
        if (children & RI_FAILED_BIT) return children;
        RtData *content = element->GetAttribute(0, 1);
        if (!content) return 0;
        // The element's bytes are adopted here and freed on every path below.
        void *bytes = content->u.arr.data;
        MemoryBytes memory{(const RtNat8 *)bytes, bytes ? content->u.arr.count : 0, 0};
        content->u.arr.data = nullptr;
        content->u.arr.count = 0;
        RtObjectRecord record;
        memset(&record, 0, sizeof record);
        RtStatus s, got = 2;
        {
            TransportSwap swap(RI_CALLBACK_OBJ_READ_BYTES, (RtFunc)readBytes);
            s = open(&memory, RI_OBJECT_OPEN_READ);
            if (s == 0) {
                got = read(&memory, &record);
                s |= got;
                s |= close(&memory);
            }
        }
        RiDeallocate(bytes);
        bool object = !(got & RI_FAILED_BIT) && holdsObject(record) && record.value.ptr;
        RtInt32 tag = (s & RI_FAILED_BIT) ? -1 : RiSMATypeMapFind(record.type);
        if (tag == -1 || !holdsObject(record)) {
            // No archive tag can carry the object, or the stream failed after the
            // record was read: the object is destroyed here.
            if (object) destroyObject(record);
            return (s & RI_FAILED_BIT) ? s : 2;
        }
        return s | element->SetTypedObject(tag, record.value.ptr);
    }

    void ReleaseValue(RtArchiveValue *record) override {
        if (!record || record->type == (RtInt32)RI_SMA_TAG_EMBEDDED_ROB) return;
        RcTagIntBase *t = smaFindTag((RtNat32)record->type);
        if (t && t != this) t->ReleaseValue(record);
    }
};

struct RcTagIntNull : RcTagIntBase {
    RcTagIntNull() : RcTagIntBase(RI_SMA_TAG_NULL, "Null", 0x07040000u) {}

    RtStatus End(RtArchiveElement *element, RtStatus) override {
        if (!element) return RI_ERR_BAD_ARG;
        RtData *type = element->GetAttribute(1, 1);
        if (!type) return 2;
        RtNat32 id = type->u.n32 & 0xFFFFFFu;
        element->SetTypedObject((RtInt32)id, nullptr);
        return 0;
    }

    RtStatus Write(RcElementHandler *writer, void *value, RcTagAttributes *table) override {
        if (!writer || !value) return RI_ERR_FAILURE | 0x10u;
        RtData type{};
        type.type = RI_TYPE_NAT32;
        memcpy(&type.u.n32, value, sizeof type.u.n32);
        RtStatus s = table ? table->SetValue(1, &type, 1) : 2;
        return s | writer->BeginElement(RI_SMA_TAG_NULL, table);
    }

    void ReleaseValue(RtArchiveValue *) override {}
};

template <class T> RcTagIntBase *built(T *t) {
    if (!t || !t->RcElementHashTable::table) {
        delete t;
        return nullptr;
    }
    return t;
}

} // namespace

extern "C" {

RcTagIntBase *smaNewTagEmbeddedROB(void) {
    RcTagIntEmbeddedROB *tag = new RcTagIntEmbeddedROB;
    if (!built(tag)) return nullptr;
    if (tag->AddArg(0, nullptr, RI_TYPE_NAT8_ARRAY) || tag->AddArg(1, "tag", RI_TYPE_NAT32)) {
        delete tag;
        return nullptr;
    }
    return tag;
}

RcTagIntBase *smaNewTagNull(void) {
    RcTagIntNull *tag = new RcTagIntNull;
    if (!built(tag)) return nullptr;
    if (tag->AddArg(1, "tag", RI_TYPE_NAT32)) {
        delete tag;
        return nullptr;
    }
    return tag;
}

} // extern "C"
