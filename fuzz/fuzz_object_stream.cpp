// fuzz_object_stream.cpp - libFuzzer target: reads one ".rob" object stream
// from memory through the object I/O manager (open, every record up to the
// end record, close), with every module's object-stream types: primitives
// and their lists, transforms, views, images, dates, shaders and shader
// lists, sky types and emission sets. Any input must end in a status
// (success or failure) without a crash, a hang or an unbounded allocation.
//
// The kernel runs for the whole process and is restarted every 256 inputs.
// The stream's bytes come through the data-object module's byte transport
// callbacks. What the records hand over is released here as a reader that
// knows every type would: the value a record holds by its type (a shared
// object of a type that counts references: the record's reference), shared
// objects through the stream's list of objects made, which the target keeps
// for the whole stream and releases like the module's own close does, each
// entry once.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_kernel.h"
#include "quarn/riiomgr.h"
#include "quarn/rimemman.h"
#include "quarn/riobject.h"
#include "quarn/risyshash.h"
#include "quarn/risysthread.h"
#include "riobject/objint.h"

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
    fuzz_kernel::start();
    RiCallBackSet(RI_CALLBACK_OBJ_READ_BYTES, (RtFunc)inputRead);
    RiCallBackSet(RI_CALLBACK_OBJ_WRITE_BYTES, (RtFunc)inputWrite);
    RtData kind{};
    kind.type = RI_TYPE_ENUM;
    kind.u.n32 = RI_IOM_KIND_OBJECT_STREAMS;
    RiControlSet(RI_CONTROL_IOM_STREAM_KIND, &kind);
}

ObjState *objectModule() { return (ObjState *)RiContext(RI_MODULE_DATAOBJ); }

ObjType *typeOf(RtNat32 id) {
    ObjState *s = objectModule();
    if (!s || !s->types) return nullptr;
    ObjType *t = (ObjType *)RiHashTableExtractRecord(s->types, id & RI_DOT_ID_MASK);
    if (!t && (id & RI_DOT_ARRAY)) t = (ObjType *)RiHashTableExtractRecord(s->types, RI_DOT_ARRAY);
    return t;
}

RtObjectStream *streamOf(void *handle) {
    ObjState *s = objectModule();
    return s && s->streams ? (RtObjectStream *)RiHashTableExtractRecord(s->streams, (uintptr_t)handle) : nullptr;
}

// What a value of a built-in type owns besides itself: an RtData's text, an
// array's elements.
void releaseContents(ObjType *t, void *value) {
    if (t->id == RI_DOT_DATA && ((RtData *)value)->type == RI_TYPE_STRING) {
        ObjType *text = typeOf(RI_DOT_STRING);
        if (text && text->destroy) text->destroy(((RtData *)value)->u.str);
        ((RtData *)value)->u.str = nullptr;
    }
    if (t->id == RI_DOT_ARRAY) RiDataObjectDeallocateArray((RtDataObjectArray *)value);
}

bool inPlace(const ObjType *t) { return (t->flags & RI_DOT_FLAG_IN_PLACE) != 0; }

// Releases the value of one record (not a shared object: those stay on the
// stream's list).
void releaseRecord(RtObjectRecord &r) {
    ObjType *t = typeOf(r.type);
    if (!t) return;
    if (r.byReference) {
        // A type that counts references handed the record a reference of its
        // own (the stream's list keeps another for an object the record made).
        if (r.value.ptr && t->reference && t->destroy) t->destroy(r.value.ptr);
        return;
    }
    const bool created = t->objectRead && !t->objectSize && !inPlace(t);
    if (t->stringLike || created) {
        // A text, or an object of the type's create function.
        if (!r.value.ptr) return;
        releaseContents(t, r.value.ptr);
        if (t->destroy) t->destroy(r.value.ptr);
    } else if (t->objectSize <= sizeof r.value.bytes) {
        // The value was copied into the record.
        if (inPlace(t)) {
            void *object = nullptr;
            if (t->objectSize >= sizeof object) memcpy(&object, r.value.bytes, sizeof object);
            if (object && t->destroy) t->destroy(object);
        } else {
            releaseContents(t, r.value.bytes);
        }
    } else if (void *storage = r.value.ptr) {
        if (inPlace(t)) {
            void *object = nullptr;
            memcpy(&object, storage, sizeof object);
            if (object && t->destroy) t->destroy(object);
            RiDeallocate(storage);
        } else {
            releaseContents(t, storage);
            if (t->destroy) t->destroy(storage);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static unsigned runs = 0;
    if (runs++ % 256 == 0) {
        if (runs > 1) RiSystemTerminate();
        start();
    }
    Input in{data, size, 0};
    if (RiObjectOpen(&in, RI_OBJECT_OPEN_READ) != 0) return 0;
    RtObjectStream *stream = streamOf(&in);
    if (!stream) {
        RiObjectClose(&in);
        return 0;
    }
    // The shared objects of every record stay on the stream's list.
    RtObjectStream *root = stream->root ? stream->root : stream;
    root->keepMade++;
    RtNat32 next = 0;
    RiObjectGetNextObjectType(&in, &next);
    // Every record takes at least four bytes, so the loop ends with the data.
    for (;;) {
        RtObjectRecord r;
        memset(&r, 0, sizeof r);
        RtStatus s = RiObjectRead(&in, &r);
        if (s & 2) break;
        RiObjectGetVersion(&in, r.type & RI_DOT_ID_MASK);
        releaseRecord(r);
        if ((r.type & RI_DOT_ID_MASK) == RI_DOT_END) break;
    }
    RiObjectGetReadStatus(&in);
    // The shared objects are taken off the stream (newest first, as the
    // module's close releases those of the records it passes over) only once
    // the close has read the rest, which may still refer to them.
    std::vector<ObjMade> made(root->made, root->made + root->madeCount);
    root->madeCount = 0;
    root->keepMade--;
    RiObjectClose(&in);
    for (size_t i = made.size(); i-- > 0;) {
        releaseContents(made[i].type, made[i].object);
        if (made[i].type->destroy) made[i].type->destroy(made[i].object);
    }
    return 0;
}
