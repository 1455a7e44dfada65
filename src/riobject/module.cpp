// module.cpp - the data-object module (module 112, "riobject"): its query
// function, start and terminate, the controls, the callback table that
// publishes the module's interface by id, the default byte transport over
// stdio, the codec lists, and the object-stream side of the object-level
// operations (open, close, write and read a record, peek, versions, type
// declaration and functions) that the object I/O manager dispatches to.
//
// The module record is made by the start handler, registered as module 112's
// kernel context and freed by the terminate handler, with every type, codec
// list and stream still open.
#include <stdio.h>
#include <string.h>

#include "quarn/risystem.h"
#include "quarn/risysthread.h"
#include "riobject/objint.h"
#include "risystem/modentry.h"

namespace {

constexpr RtNat32 BUILD_TIME = 0x4017D7D7u;
constexpr const char *MODULE_NAME = "riobject";
constexpr const char *BUILD_TAG = "obj";
constexpr RtNat32 NOT_LISTED = 0x102u;
constexpr RtNat32 NO_CHANGE = 0x100u;

ObjState *gState; // the registered record; null while the module is stopped

// ---- Default byte transport: the handle is a stdio stream -------------------------------

RtStatus stdioWrite(const void *bytes, RtNat32 count, void *handle) {
    // A null handle fails before stdio is reached, since fwrite on a null stream is undefined. The
    // transport has no handle of its own to fall back on.
    if (!handle) return OBJ_STATUS_FAIL;
    // With an element size of 1, fwrite returns a byte count, so a short write (say 90 of 100
    // bytes) compares unequal and fails. The bytes that did get out stay in the file.
    return fwrite(bytes, 1, count, (FILE *)handle) == count ? RI_OK : OBJ_STATUS_FAIL;
}

RtStatus stdioRead(void *buffer, RtNat32 count, void *handle) {
    if (!handle) return OBJ_STATUS_FAIL;
    FILE *file = (FILE *)handle;
    // A null buffer means pass over count bytes. The seek is relative to the current position, so
    // the handle must be seekable. stdio lets a seek go beyond the end of a regular file, in which
    // case the shortage shows only at the next real read.
    if (!buffer) return fseek(file, (long)count, SEEK_CUR) == 0 ? RI_OK : OBJ_STATUS_FAIL;
    return fread(buffer, 1, count, file) == count ? RI_OK : OBJ_STATUS_FAIL;
}

// ---- Codec lists -------------------------------------------------------------------------

RtStatus codecAdd(ObjCodec **list, RtNat32 id, RtFunc encode, RtFunc decode) {
    // An id can be registered once per list. A second attempt answers 2 and leaves the first pair
    // of functions in place, so there is no way to replace a codec through here.
    for (ObjCodec *c = *list; c; c = c->next)
        if (c->id == id) return OBJ_STATUS_FAIL;
    ObjCodec *c = (ObjCodec *)RiAllocate(sizeof(ObjCodec));
    if (!c) return 6u;
    c->next = nullptr;
    c->id = id;
    c->encode = encode;
    c->decode = decode;
    // link points at the pointer to be changed, first the list head and then each next field, so
    // an empty list and a full one are handled by the same assignment. New codecs go at the end.
    ObjCodec **link = list;
    while (*link) link = &(*link)->next;
    *link = c;
    return RI_OK;
}

RtStatus codecGet(ObjCodec *list, RtNat32 id, RtFunc *encode, RtFunc *decode) {
    // Both outputs are cleared before the search, so a caller that gets NOT_LISTED holds null
    // functions and not stale ones. Either output may be null when the caller wants only the
    // other.
    if (encode) *encode = nullptr;
    if (decode) *decode = nullptr;
    for (ObjCodec *c = list; c; c = c->next) {
        if (c->id != id) continue;
        if (encode) *encode = c->encode;
        if (decode) *decode = c->decode;
        return RI_OK;
    }
    return NOT_LISTED;
}

void codecFree(ObjCodec **list) {
    // The head is moved on before the node is freed, so the list never points at released memory,
    // and it ends as null, ready for codecAdd again.
    while (ObjCodec *c = *list) {
        *list = c->next;
        RiDeallocate(c);
    }
}

// Called through the object I/O manager with the archive's codec set alike: the
// functions arrive untyped.
RtStatus imageCodecSet(RtNat32 id, RtFunc encode, RtFunc decode) {
    ObjState *s = riObjState();
    if (!s) return 6u;
    return codecAdd(&s->imageCodecs, id, encode, decode);
}

RtStatus imageCodecGet(RtNat32 id, RtImageEncodeFunc *encode, RtImageDecodeFunc *decode) {
    // Cleared here as well as in codecGet, because the return for a missing module record leaves
    // before codecGet is reached.
    if (encode) *encode = nullptr;
    if (decode) *decode = nullptr;
    ObjState *s = riObjState();
    if (!s) return 6u;
    RtFunc e, d;
    // e and d need no initial value: codecGet sets both to null before it searches, so the casts
    // below are sound for NOT_LISTED too.
    RtStatus status = codecGet(s->imageCodecs, id, &e, &d);
    if (encode) *encode = (RtImageEncodeFunc)e;
    if (decode) *decode = (RtImageDecodeFunc)d;
    return status;
}

// ---- Streams of files ----------------------------------------------------------------------

RtObjectStream *streamOf(void *file) {
    ObjState *s = riObjState();
    if (!s || !s->streams || !file) return nullptr;
    // The table is keyed by the numeric value of the caller's handle, so a stream is found only
    // with the very pointer it was opened with. A closed handle has a null record stored under its
    // key and so reads as having no stream.
    return (RtObjectStream *)RiHashTableExtractRecord(s->streams, (uintptr_t)file);
}

RtStatus objectOpen(void *file, RtNat32 flags) {
    ObjState *state = riObjState();
    if (!state || !file) return OBJ_STATUS_FAIL;
    // The flags are compared as whole values, not tested as bits, so a combination of read and
    // write is refused.
    if (flags != RI_OBJECT_OPEN_READ && flags != RI_OBJECT_OPEN_WRITE) return OBJ_STATUS_FAIL;
    // One handle carries at most one stream at a time. Opening it again needs objectClose first.
    if (streamOf(file)) return OBJ_STATUS_FAIL;
    RtObjectStream *stream = riObjStreamCreate(file, flags == RI_OBJECT_OPEN_WRITE);
    if (!stream) return RI_ERR_NO_MEMORY;
    // When reading, the header is taken in at once, so a bad one fails the open. The stream is not
    // in the table yet, so destroying it is all the undoing needed.
    if (flags == RI_OBJECT_OPEN_READ) {
        RtStatus status = riObjHeaderRead(stream);
        if (status != RI_OK) {
            riObjStreamDestroy(stream);
            return status;
        }
    }
    if (RiHashTableStoreRecord(state->streams, (uintptr_t)file, stream) != RI_OK) {
        riObjStreamDestroy(stream);
        return RI_ERR_NO_MEMORY;
    }
    // Counted only once the stream is in the table, which keeps this in step with the decrement in
    // objectClose.
    state->openStreams++;
    return RI_OK;
}

// Frees the value of a record read only to pass over it.
void discard(RtNat32 tag, void *value) {
    if (!value) return;
    ObjType *t = riObjTypeFind(tag & RI_DOT_ID_MASK);
    // An id with the array bit set need not be declared itself. Without a type of its own it is
    // handled by the general array type, and objectWrite and moveIntoRecord use the same fallback.
    if (!t && (tag & RI_DOT_ARRAY)) t = riObjTypeFind(RI_DOT_ARRAY);
    if (!t) return;
    if (tag & RI_DOT_BY_REFERENCE) {
        // Shared objects are on the stream's list of objects made; a type that
        // counts references handed the record a reference of its own (a back
        // reference one more), which is given back.
        if (t->reference && t->destroy) t->destroy(value);
        return;
    }
    if (t->flags & RI_DOT_FLAG_IN_PLACE) {
        // The storage holds the object the read made.
        void *object = nullptr;
        // value is storage that contains a pointer, not the object. The pointer is copied out
        // first, because the object is destroyed through its type and the storage is then freed
        // separately.
        memcpy(&object, value, sizeof object);
        if (object && t->destroy) t->destroy(object);
        RiDeallocate(value);
        return;
    }
    if (t->id == RI_DOT_ARRAY) RiDataObjectDeallocateArray((RtDataObjectArray *)value);
    // A string inside an RtData is released through the string type before the RtData goes,
    // because its address is read from that RtData.
    if (t->id == RI_DOT_DATA && ((RtData *)value)->type == RI_TYPE_STRING) {
        ObjType *st = riObjTypeFind(RI_DOT_STRING);
        if (st && st->destroy) st->destroy(((RtData *)value)->u.str);
    }
    if (t->destroy) t->destroy(value);
}

RtStatus objectClose(void *file) {
    ObjState *state = riObjState();
    RtObjectStream *stream = streamOf(file);
    if (!state || !stream) return OBJ_STATUS_FAIL;
    RtStatus status = RI_OK;
    if (stream->writing) {
        // A writing stream is finished by an end record whose value is a zero word. objectRead and
        // riObjSkipRest recognise the end of the stream by this record.
        RtNat32 zero = 0;
        status = RiDataObjectWrite(RI_DOT_END, &zero, stream);
    } else {
        // A reader may close early. The remaining records are consumed so that the caller's file
        // stands just after this stream and something else can follow it.
        status = riObjSkipRest(stream);
    }
    // Storing null is how the entry is taken out of use. It happens before the stream is
    // destroyed, so streamOf cannot find a dead one, and it happens even when the end record or
    // the skipping failed: the handle is closed whatever status comes back.
    RiHashTableStoreRecord(state->streams, (uintptr_t)file, nullptr);
    if (state->openStreams) state->openStreams--;
    riObjStreamDestroy(stream);
    return status;
}

bool byReferenceType(RtNat32 id) {
    // These ids are written as shared objects even when the record's byReference is 0. Among them
    // are the shader (30), the view (32) and the image (37).
    switch (id) {
    case 30: case 31: case 32: case 33: case 36: case 37: case 0xF0001u: return true;
    default: return false;
    }
}

RtStatus objectWrite(void *file, RtObjectRecord *record) {
    RtObjectStream *stream = streamOf(file);
    if (!stream || !record) return OBJ_STATUS_FAIL;
    RtNat32 id = record->type & RI_DOT_ID_MASK;
    ObjType *t = riObjTypeFind(id);
    if (!t && (id & RI_DOT_ARRAY)) t = riObjTypeFind(RI_DOT_ARRAY);
    if (!t || !stream->writing) return OBJ_STATUS_FAIL;
    // The hook gets the address of the value and may replace it, so it has to run before the
    // pointer is picked up into first.
    if (t->preWrite) t->preWrite(&record->value);
    void *first = record->value.ptr;
    // The id decides where the value lives: in the record's own bytes, or behind its pointer. A
    // new id that needs the inline form must be added here or in the range below, otherwise its
    // bytes are taken for an address.
    switch (id) {
    case 1: case 4: case 5: case 8: return RiDataObjectWrite(id, record->value.bytes, stream);
    // Types 2 and 3 go out under the RI_DOT_NAT32 tag, so a reader gets that type back and not the
    // one the record was given.
    case 2: case 3: return RiDataObjectWrite(RI_DOT_NAT32, record->value.bytes, stream);
    case 6: case 7: return RiDataObjectWrite(id, first, stream);
    case 9: {
        // Type 9 carries nothing from the record: a zero word is written whatever the value holds.
        RtNat32 zero = 0;
        return RiDataObjectWrite(id, &zero, stream);
    }
    default: break;
    }
    if (id >= 10 && id <= 21) return RiDataObjectWrite(id, record->value.bytes, stream);
    // The by-reference form takes the address of the pointer, while the plain form below takes the
    // pointer itself. Type 37, for example, goes out as 37 | RI_DOT_BY_REFERENCE with
    // &record->value.ptr.
    if (byReferenceType(id) || record->byReference)
        return RiDataObjectWrite(id | RI_DOT_BY_REFERENCE, &record->value.ptr, stream);
    return RiDataObjectWrite(id, first, stream);
}

RtStatus moveIntoRecord(RtNat32 tag, void *value, RtObjectRecord *record) {
    RtNat32 id = tag & RI_DOT_ID_MASK;
    ObjType *t = riObjTypeFind(id);
    if (!t && (id & RI_DOT_ARRAY)) t = riObjTypeFind(RI_DOT_ARRAY);
    // The record is cleared and given its id before the type is checked, so a caller that gets a
    // failure for an undeclared type can still see which id was met.
    memset(record, 0, sizeof *record);
    record->type = id;
    record->byReference = (tag & RI_DOT_BY_REFERENCE) ? 1u : 0u;
    if (!t) return OBJ_STATUS_FAIL;
    // A type with an object read function, no object size and no in-place flag yields a finished
    // object. With no size to copy by, its pointer must be handed on as it is.
    bool object = t->objectRead && !t->objectSize && !(t->flags & RI_DOT_FLAG_IN_PLACE);
    if ((tag & RI_DOT_BY_REFERENCE) || t->stringLike || object) {
        // Shared objects, texts and objects made by the type's create function.
        record->value.ptr = value;
    } else if (t->objectSize <= sizeof record->value.bytes && value) {
        // A value that fits moves into the record and its storage is freed, so the caller has
        // nothing to release for it. A larger one keeps its storage, which passes to the caller
        // through the pointer. A null value also takes the pointer branch.
        memcpy(record->value.bytes, value, t->objectSize);
        RiDeallocate(value);
    } else {
        record->value.ptr = value;
    }
    // Runs after the value has reached its final place, so the hook sees the same layout that the
    // pre-write hook gets in objectWrite.
    if (t->postRead) t->postRead(&record->value);
    return RI_OK;
}

RtStatus objectRead(void *file, RtObjectRecord *record) {
    RtObjectStream *stream = streamOf(file);
    if (!stream || !record || stream->writing || stream->ended || stream->failed) return OBJ_STATUS_FAIL;
    RtNat32 tag = 0;
    void *value = nullptr;
    RtStatus status;
    // Records that were skipped or not understood are passed over here, so the caller receives the
    // next usable record or a failure.
    do status = riObjReadAny(stream, &tag, &value);
    while (status == OBJ_STATUS_SKIPPED);
    if (RI_STATUS_FAILED(status)) return status;
    // The end record is still handed to the caller, as a record of type RI_DOT_END. Reads after it
    // are refused by the test on ended above.
    if ((tag & RI_DOT_ID_MASK) == RI_DOT_END) stream->ended = 1;
    // The two statuses are combined by bits, so a notice from the read survives a successful move
    // and a failed move still shows.
    return status | moveIntoRecord(tag, value, record);
}

RtStatus objectReadSpecific(void *file, RtNat32 type, RtObjectRecord *record) {
    RtObjectStream *stream = streamOf(file);
    if (!stream || !record || stream->writing || stream->ended) return OBJ_STATUS_FAIL;
    RtNat32 tag;
    // Peeking leaves the record unread, so after a mismatch the caller can try another type or
    // call objectRead for the same record.
    if (riObjPeek(stream, &tag) != RI_OK) return OBJ_STATUS_FAIL;
    // Only the id bits are compared. A record stored by reference therefore matches a request for
    // the plain type.
    if ((tag & RI_DOT_ID_MASK) != (type & RI_DOT_ID_MASK)) return OBJ_STATUS_FAIL;
    return objectRead(file, record);
}

RtStatus objectNextType(void *file, RtNat32 *type) {
    if (!type) return OBJ_STATUS_FAIL;
    *type = 0;
    RtObjectStream *stream = streamOf(file);
    if (!stream) return OBJ_STATUS_FAIL;
    return riObjPeek(stream, type);
}

RtStatus objectReadStatus(void *file) {
    RtObjectStream *stream = streamOf(file);
    return stream ? stream->readStatus : OBJ_STATUS_FAIL;
}

RtNat32 objectFileVersion(void *file, RtNat32 type) {
    RtObjectStream *stream = streamOf(file);
    // With an open stream the answer is the version that applies to that stream. Otherwise it is
    // the version currently declared, and 0 for an undeclared type.
    if (stream) return RiDataObjectGetVersion(stream, type);
    ObjType *t = riObjTypeFind(type);
    return t ? t->version : 0;
}

RtStatus objectSetVersion(RtNat32 type, RtNat32 version) {
    ObjType *t = riObjTypeFind(type);
    if (!t) return OBJ_STATUS_FAIL;
    t->version = version;
    return RI_OK;
}

} // namespace

RtStatus riObjDeclareObjectType(RtNat32 id, RtNat32 version, RtObjectWriteFunc write, RtObjectReadFunc read,
                                RtObjectCreateFunc create, RtObjectDestroyFunc destroy, RtNat32 flags,
                                RtNat32 objectSize) {
    ObjType *t = nullptr;
    // The type is declared with no fields and no element functions. The object functions are
    // attached afterwards, through the record that comes back in t.
    RtStatus s = riObjTypeDeclare(id, 0, version, 0, nullptr, nullptr, nullptr, nullptr, nullptr, &t);
    if (s != RI_OK || !t) return s == OBJ_STATUS_FAIL ? RI_OK : s; // declared already: kept as it is
    t->objectWrite = write;
    t->objectRead = read;
    t->create = create;
    t->destroy = destroy;
    // The flags are added to whatever the declaration set, while the object size replaces it.
    t->flags |= flags;
    t->objectSize = objectSize;
    return RI_OK;
}

namespace {

RtStatus objectDeclare(RtNat32 type, RtNat32 version, RtObjectWriteFunc write, RtObjectReadFunc read,
                       RtObjectCreateFunc create, RtObjectDestroyFunc destroy) {
    // Unlike riObjDeclareObjectType, this demands both functions and reports an id that is
    // declared already instead of treating it as success.
    if (!write || !read) return OBJ_STATUS_FAIL;
    ObjType *t = nullptr;
    RtStatus status = riObjTypeDeclare(type, 0, version, 0, nullptr, nullptr, nullptr, nullptr, nullptr, &t);
    // The test is on t, not on the status: without a type record there is nothing to attach the
    // functions to, and the declaration's own answer goes back to the caller.
    if (!t) return status;
    t->objectWrite = write;
    t->objectRead = read;
    t->create = create;
    t->destroy = destroy;
    return status;
}

RtStatus objectSetFunc(RtNat32 type, RtNat32 kind, RtFunc function) {
    ObjType *t = riObjTypeFind(type);
    if (!t) return OBJ_STATUS_FAIL;
    switch (kind) {
    case RI_OBJECT_FUNC_WRITE:
        // The write and read functions can be replaced but not removed. The kinds from create
        // onwards accept null, which clears them; the destroy, reference and hook functions are
        // checked for null before being called in this module's record handling.
        if (!function) return OBJ_STATUS_FAIL;
        t->objectWrite = (RtObjectWriteFunc)function;
        return RI_OK;
    case RI_OBJECT_FUNC_READ:
        if (!function) return OBJ_STATUS_FAIL;
        t->objectRead = (RtObjectReadFunc)function;
        return RI_OK;
    case RI_OBJECT_FUNC_CREATE: t->create = (RtObjectCreateFunc)function; return RI_OK;
    case RI_OBJECT_FUNC_DESTROY: t->destroy = (RtObjectDestroyFunc)function; return RI_OK;
    case RI_OBJECT_FUNC_REFERENCE: t->reference = (RtObjectReferenceFunc)function; return RI_OK;
    case RI_OBJECT_FUNC_POST_READ: t->postRead = (RtObjectHookFunc)function; return RI_OK;
    case RI_OBJECT_FUNC_PRE_WRITE: t->preWrite = (RtObjectHookFunc)function; return RI_OK;
    default: return OBJ_STATUS_FAIL;
    }
}

RtFunc objectGetFunc(RtNat32 type, RtNat32 kind) {
    ObjType *t = riObjTypeFind(type);
    // Null has three meanings to the caller: the type is undeclared, the kind is unknown, or that
    // function is not set.
    if (!t) return nullptr;
    switch (kind) {
    case RI_OBJECT_FUNC_WRITE: return (RtFunc)t->objectWrite;
    case RI_OBJECT_FUNC_READ: return (RtFunc)t->objectRead;
    case RI_OBJECT_FUNC_CREATE: return (RtFunc)t->create;
    case RI_OBJECT_FUNC_DESTROY: return (RtFunc)t->destroy;
    case RI_OBJECT_FUNC_REFERENCE: return (RtFunc)t->reference;
    case RI_OBJECT_FUNC_POST_READ: return (RtFunc)t->postRead;
    case RI_OBJECT_FUNC_PRE_WRITE: return (RtFunc)t->preWrite;
    default: return nullptr;
    }
}

RtStatus objectHasStream(void *file, void **out) {
    // The stream itself is never handed out: out is set to null in both cases and the answer is in
    // the status, 0x100 for a handle with a stream and 2 for one without.
    if (out) *out = nullptr;
    return streamOf(file) ? NO_CHANGE : OBJ_STATUS_FAIL;
}

// ---- Memory sub-streams and the geometry codec's byte streams --------------------------------

RtObjectStream *subStreamCreate(void *buffer, RtNat32 size, RtObjectStream *parent) {
    if (!riObjState()) return nullptr;
    // The buffer chooses the direction. A given buffer is read, size bytes of it; a null one makes
    // a writing stream with a buffer of its own that grows.
    return riObjSubStreamCreate(buffer, size, parent, buffer ? 0 : 1);
}

RtStatus subStreamRelease(RtObjectStream *sub, RtInt32 freeBuffer, RtObjectStream *parent) {
    return riObjSubStreamRelease(sub, freeBuffer, parent);
}

RtStatus setScrambling(RtObjectStream *stream, RtNat32 flag) {
    // The flag can be changed only on streams without a header, such as memory sub-streams. A
    // stream opened on a file is refused.
    if (!stream || !stream->headerless) return OBJ_STATUS_FAIL;
    stream->scrambling = flag ? 1 : 0;
    return RI_OK;
}

// The position is cut to 32 bits, and a null stream reads as position 0.
RtNat32 streamPosition(RtObjectStream *stream) { return stream ? (RtNat32)stream->position : 0; }

// Null for a stream that is not in memory. A writing sub-stream's buffer can grow, so fetch the
// address again after more has been written.
void *streamBuffer(RtObjectStream *stream) { return stream && stream->memory ? stream->buffer : nullptr; }

RtStatus geometrySetOutput(RtObjectStream *stream) {
    ObjState *s = riObjState();
    if (!s) return OBJ_STATUS_FAIL;
    // The target is one slot in the module record, which geometryWrite uses until it is set again.
    // Null detaches it, and later writes then answer 2. The stream is not owned here, so detach it
    // before releasing it.
    s->geometryOut = stream;
    return RI_OK;
}

RtStatus geometryWrite(RtNat32 count, const void *bytes) {
    ObjState *s = riObjState();
    if (!s || !s->geometryOut) return OBJ_STATUS_FAIL;
    return RiDataObjectWriteBytes(bytes, count, s->geometryOut);
}

RtStatus geometrySetInput(RtObjectStream *stream) {
    ObjState *s = riObjState();
    if (!s) return OBJ_STATUS_FAIL;
    s->geometryIn = stream;
    return RI_OK;
}

RtStatus geometryRead(RtNat32 *count, void *buffer) {
    ObjState *s = riObjState();
    if (!s || !s->geometryIn || !count) return OBJ_STATUS_FAIL;
    // The count is only an input: it is not updated with what was read, and the buffer must have
    // room for all of it.
    return RiDataObjectReadBytes(buffer, *count, s->geometryIn);
}

// ---- Controls ------------------------------------------------------------------------------------

RtType controlType(RtControlId id) {
    // The single list of valid control ids. controlSet and controlGet refuse an id typed
    // RI_TYPE_NULL here, so their default branches stand for the shader options alone. A new id
    // needs a case in all three switches, or it would read and write the shader options.
    switch (id) {
    case RI_CONTROL_OBJ_KEPT_PROPERTIES: return RI_TYPE_GENERICPTR;
    case RI_CONTROL_OBJ_KEPT_COUNT:
    case RI_CONTROL_OBJ_CODEC_PARAMETER: return RI_TYPE_NAT32;
    case RI_CONTROL_OBJ_IMAGE_CODEC:
    case RI_CONTROL_OBJ_GEOMETRY_CODEC: return RI_TYPE_ENUM;
    case RI_CONTROL_OBJ_TOLERANCE: return RI_TYPE_FLOAT;
    case RI_CONTROL_OBJ_NO_IDENTITY:
    case RI_CONTROL_OBJ_KEEP_UNKNOWN: return RI_TYPE_BOOLEAN;
    case RI_CONTROL_OBJ_SHADER_OPTIONS: return RI_TYPE_BITFIELD;
    default: return RI_TYPE_NULL;
    }
}

// Whether the colour shader prototype "unknown" exists (asked of the shader
// database at the time the control is set).
bool unknownPrototypeExists() { return riObjUnknownShadersPossible() != 0; }

RtStatus controlSet(RtControlId id, const RtData *value) {
    RtType type = controlType(id);
    if (type == RI_TYPE_NULL) return OBJ_STATUS_FAIL;
    ObjState *s = riObjState();
    if (!s) return OBJ_STATUS_FAIL;
    if (!value) return RI_ERR_BAD_ARG;
    switch (id) {
    // Only the address is kept, so the caller's array must outlive its use. The count is a
    // separate control: set the two together, so that the count never exceeds the array in place.
    case RI_CONTROL_OBJ_KEPT_PROPERTIES: s->kept = (RtNat32 *)value->u.ptr; break;
    case RI_CONTROL_OBJ_KEPT_COUNT: s->keptCount = value->u.n32; break;
    case RI_CONTROL_OBJ_IMAGE_CODEC: s->imageCodec = value->u.n32; break;
    case RI_CONTROL_OBJ_GEOMETRY_CODEC: s->geometryCodec = value->u.n32; break;
    case RI_CONTROL_OBJ_TOLERANCE: s->tolerance = value->u.d; break;
    case RI_CONTROL_OBJ_CODEC_PARAMETER: s->codecParameter = value->u.n32; break;
    case RI_CONTROL_OBJ_NO_IDENTITY: s->noIdentity = value->u.n32 ? RI_TRUE : RI_FALSE; break;
    case RI_CONTROL_OBJ_KEEP_UNKNOWN: {
        RtBoolean wanted = value->u.n32 ? RI_TRUE : RI_FALSE;
        // The wish is granted only if the prototype exists now. Asking for true without it stores
        // false and answers 0x100, so the caller can tell that the setting did not take. Asking
        // for false always succeeds.
        s->keepUnknown = (wanted && unknownPrototypeExists()) ? RI_TRUE : RI_FALSE;
        return s->keepUnknown == wanted ? RI_OK : NO_CHANGE;
    }
    default: s->shaderOptions = value->u.n32; break;
    }
    return RI_OK;
}

RtStatus controlGet(RtControlId id, RtData *value) {
    RtType type = controlType(id);
    if (type == RI_TYPE_NULL) return OBJ_STATUS_FAIL;
    ObjState *s = riObjState();
    if (!s) return OBJ_STATUS_FAIL;
    if (!value) return RI_ERR_BAD_ARG;
    // The whole answer is cleared first, so the bytes of the union that a smaller member does not
    // fill are zero.
    memset(value, 0, sizeof *value);
    value->type = type;
    switch (id) {
    // This is the live array, not a copy. Until the control is set, it is the default list inside
    // the module record.
    case RI_CONTROL_OBJ_KEPT_PROPERTIES: value->u.ptr = s->kept; break;
    case RI_CONTROL_OBJ_KEPT_COUNT: value->u.n32 = s->keptCount; break;
    case RI_CONTROL_OBJ_IMAGE_CODEC: value->u.n32 = s->imageCodec; break;
    case RI_CONTROL_OBJ_GEOMETRY_CODEC: value->u.n32 = s->geometryCodec; break;
    case RI_CONTROL_OBJ_TOLERANCE: value->u.d = s->tolerance; break;
    case RI_CONTROL_OBJ_CODEC_PARAMETER: value->u.n32 = s->codecParameter; break;
    case RI_CONTROL_OBJ_NO_IDENTITY: value->u.n32 = s->noIdentity; break;
    case RI_CONTROL_OBJ_KEEP_UNKNOWN: value->u.n32 = s->keepUnknown; break;
    default: value->u.n32 = s->shaderOptions; break;
    }
    return RI_OK;
}

// ---- Callback table ----------------------------------------------------------------------------

RtFunc callBackFunction(ObjState *s, RtControlId id) {
    switch (id) {
    // These first three come from the module record because moduleCallBack can replace them. The
    // rest are fixed, and several functions are published under two ids, such as 0x700004 and
    // 0x70040C.
    case RI_CALLBACK_OBJ_WRITE_BYTES: return (RtFunc)s->writeBytes;
    case RI_CALLBACK_OBJ_READ_BYTES: return (RtFunc)s->readBytes;
    case RI_CALLBACK_OBJ_SEED_HOOK: return (RtFunc)s->seedHook;
    case 0x700004u: case 0x70040Cu: return (RtFunc)RiDataObjectWrite;
    case 0x700005u: case 0x70040Bu: return (RtFunc)RiDataObjectRead;
    case 0x700006u: return (RtFunc)objectDeclare;
    case 0x700007u: return (RtFunc)objectWrite;
    case 0x700008u: return (RtFunc)objectRead;
    case 0x700009u: return (RtFunc)objectSetFunc;
    case 0x70000Au: case 0x700404u: return (RtFunc)RiDataObjectDeallocateArray;
    case 0x70000Bu: return (RtFunc)RiObjectResetPointerTable;
    case 0x70000Cu: case 0x700409u: return (RtFunc)RiDataObjectWriteBytes;
    case 0x70000Du: case 0x700408u: return (RtFunc)RiDataObjectReadBytes;
    case 0x70000Eu: case 0x700407u: return (RtFunc)RiDataObjectCompress;
    case 0x70000Fu: case 0x700406u: return (RtFunc)RiDataObjectDecompress;
    case 0x700010u: return (RtFunc)geometrySetOutput;
    case 0x700011u: return (RtFunc)geometryWrite;
    case 0x700012u: return (RtFunc)geometrySetInput;
    case 0x700013u: return (RtFunc)geometryRead;
    case 0x700014u: return (RtFunc)setScrambling;
    case 0x700015u: return (RtFunc)subStreamCreate;
    case 0x700016u: return (RtFunc)subStreamRelease;
    case 0x700017u: return (RtFunc)streamPosition;
    case 0x700018u: return (RtFunc)streamBuffer;
    case 0x700019u: return (RtFunc)objectFileVersion;
    case 0x70001Au: return (RtFunc)RiDataObjectGetVersion;
    case 0x70001Bu: return (RtFunc)objectHasStream;
    case 0x700400u: return (RtFunc)RiGeometryCodecGetCallBack;
    case 0x700401u: return (RtFunc)RiGeometryCodecSetCallBack;
    case 0x700402u: return (RtFunc)imageCodecGet;
    case 0x700403u: return (RtFunc)imageCodecSet;
    case 0x70040Au: return (RtFunc)riObjReadAny;
    case 0x70040Eu: return (RtFunc)RiObjectGetFlags;
    case 0x70040Fu: return (RtFunc)RiObjectSetFlags;
    case 0x700410u: return (RtFunc)objectGetFunc;
    case 0x700413u: return (RtFunc)objectSetVersion;
    case 0x700415u: return (RtFunc)RiObjectGetCallBack;
    case 0x700416u: return (RtFunc)RiObjectSetCallBack;
    case 0x700417u: return (RtFunc)objectReadStatus;
    case 0x700418u: return (RtFunc)objectReadSpecific;
    case 0x700419u: return (RtFunc)objectNextType;
    case 0x70041Cu: return (RtFunc)objectClose;
    case 0x70041Du: return (RtFunc)objectOpen;
    default: return nullptr;
    }
}

// Get (mode 0) answers the function of the id (null and 2 for an unknown id);
// set (mode 1) replaces the byte transport or the seed hook (null restores
// the default), is refused with 0x20000012 for 0x700004 to 0x70001A and
// answers 2 otherwise.
RtStatus moduleCallBack(RtInt32 mode, RtControlId id, RtFunc *function) {
    if (!function) return RI_ERR_BAD_ARG;
    ObjState *s = riObjState();
    if (!s) {
        if (mode == 0) *function = nullptr;
        return OBJ_STATUS_FAIL;
    }
    if (mode == 0) {
        *function = callBackFunction(s, id);
        // A null seed hook is a normal state, since none is set at start. It answers RI_OK, where
        // null for another id means the id is unknown.
        return *function || id == RI_CALLBACK_OBJ_SEED_HOOK ? RI_OK : OBJ_STATUS_FAIL;
    }
    switch (id) {
    case RI_CALLBACK_OBJ_WRITE_BYTES:
        s->writeBytes = *function ? (RtObjectByteWriteFunc)*function : stdioWrite;
        return RI_OK;
    case RI_CALLBACK_OBJ_READ_BYTES:
        s->readBytes = *function ? (RtObjectByteReadFunc)*function : stdioRead;
        return RI_OK;
    case RI_CALLBACK_OBJ_SEED_HOOK: s->seedHook = (RtObjectSeedHookFunc)*function; return RI_OK;
    default: return (id >= 0x700004u && id <= 0x70001Au) ? RI_ERR_BAD_ARG : OBJ_STATUS_FAIL;
    }
}

// ---- Start and terminate -------------------------------------------------------------------------

RtStatus contextCopy(void *record, void **copy) {
    if (!record || !copy) return RI_ERR_BAD_ARG;
    ObjState *s = (ObjState *)RiAllocate(sizeof(ObjState));
    if (!s) {
        *copy = nullptr;
        return RI_ERR_NO_MEMORY;
    }
    // The copy is shallow: the streams, types, codec lists and free list are shared with the
    // original, while counters and control values separate from here on.
    memcpy(s, record, sizeof *s);
    // The default list lies inside the record, so a copied pointer to it would still lead into the
    // original and dangle once that is freed. It is turned to the copy's own array. A list set by
    // a caller lies elsewhere and stays shared.
    if (s->kept == ((ObjState *)record)->keptDefault) s->kept = s->keptDefault;
    *copy = s;
    return RI_OK;
}

RtStatus contextDestroy(void *record) {
    // Only copies are freed here, and only the record itself, because what they point to is
    // shared. The registered record is left for freeState, so gState must still be set when the
    // context is unregistered.
    if (record && record != gState) RiDeallocate(record);
    return RI_OK;
}

void freeState(ObjState *s) {
    if (!s) return;
    if (s->streams) {
        void *record = nullptr;
        // Streams still open are destroyed before the table that lists them. Handles closed
        // earlier left null records behind, hence the test inside the loop.
        if (RiHashTableGetFirst(s->streams, nullptr, &record)) {
            do
                if (record) riObjStreamDestroy((RtObjectStream *)record);
            while (RiHashTableGetNext(s->streams, nullptr, &record));
        }
        RiHashTableDestroy(s->streams);
    }
    if (s->deferredNodes) RiFreeListDestroy(s->deferredNodes);
    codecFree(&s->geometryCodecs);
    codecFree(&s->imageCodecs);
    // This still reads the module record, so the record itself is freed last.
    riObjTypesDestroy(s);
    RiDeallocate(s);
}

RtStatus moduleStart() {
    // A second start is refused, since it would lose the running record with its open streams.
    if (gState) return RI_ERR_BAD_ARG;
    ObjState *s = (ObjState *)RiAllocate(sizeof(ObjState));
    if (!s) return RI_ERR_NO_MEMORY;
    // Zeroing matters beyond the defaults: freeState tells from null pointers which parts a failed
    // start never made.
    memset(s, 0, sizeof *s);
    s->writeBytes = stdioWrite;
    s->readBytes = stdioRead;
    const RtNat32 kept[6] = {266, 258, 1025, 1030, 262, 1034};
    memcpy(s->keptDefault, kept, sizeof kept);
    s->kept = s->keptDefault;
    s->keptCount = 6;
    s->imageCodec = 3;
    s->geometryCodec = 1;
    // The default tolerance is 1/4096, or 0.000244140625, which a binary double holds exactly.
    s->tolerance = 1.0 / 4096.0;
    s->codecParameter = 16;
    RtStatus status = RiContextRegister(RI_MODULE_DATAOBJ, s, contextCopy, contextDestroy, nullptr);
    if (status != RI_OK) {
        RiDeallocate(s);
        return status;
    }
    // The declarations below take no record argument and riObjState answers null until this is
    // set, so it has to come before them. The two tables must exist by then as well.
    gState = s;
    s->streams = RiHashTableCreate(11);
    s->types = RiHashTableCreate(100);
    if (!s->streams || !s->types) status |= RI_ERR_NO_MEMORY;
    else status |= riObjDeclareBuiltins() | riObjDeclareShaderTypes() | riObjDeclareSkyTypes() |
                  riObjDeclareKernelTypes();
    s->deferredNodes = RiFreeListCreate(OBJ_FREELIST_DEFERRED, (RtNat32)sizeof(ObjDeferred));
    if (!s->deferredNodes) status |= RI_ERR_NO_MEMORY;
    // These are null when the photometry module is absent. That is no error, so the status is left
    // alone.
    s->emissionCreate = RiCallBackGet(0x4C000Bu);
    s->emissionEnquire = RiCallBackGet(0x4C0012u);
    s->emissionDestroy = RiCallBackGet(0x4C000Cu);
    // Only a failing status undoes the start; a notice is returned with the module running. The
    // context is unregistered while gState still names the record, so contextDestroy leaves it for
    // freeState to release once.
    if (RI_STATUS_FAILED(status)) {
        RiContextUnregister(RI_MODULE_DATAOBJ);
        gState = nullptr;
        freeState(s);
    }
    return status;
}

RtStatus moduleTerminate() {
    // Terminating a stopped module succeeds and does nothing, so a repeated call is harmless.
    if (!gState) return RI_OK;
    ObjState *s = gState;
    // The order matters: unregistering comes before gState is cleared, because contextDestroy
    // compares against gState to avoid freeing the record that freeState is about to release.
    RtStatus status = RiContextUnregister(RI_MODULE_DATAOBJ);
    freeState(s);
    gState = nullptr;
    return status;
}

RtStatus moduleUpdate() { return RI_OK; }

const char *processText(char *) { return "General"; }

const RtModuleDescription objectModule = {
    .id = RI_MODULE_DATAOBJ,
    .name = MODULE_NAME,
    .buildTag = BUILD_TAG,
    .buildTime = BUILD_TIME,
    .controlSet = controlSet,
    .controlGet = controlGet,
    .start = moduleStart,
    .terminate = moduleTerminate,
    .update = moduleUpdate,
    .callBack = moduleCallBack,
    .processText = processText,
};

} // namespace

extern "C" {

ObjState *riObjState(void) {
    // gState is the sign that the module runs, so a stopped module answers null without asking for
    // a context.
    if (!gState) return nullptr;
    ObjState *context = (ObjState *)RiContext(RI_MODULE_DATAOBJ);
    // The current context may hold its own copy made by contextCopy, with its own control values.
    // The registered record serves when there is none. Use this function instead of gState
    // wherever settings are read or changed.
    return context ? context : gState;
}

void riObjDiagNat32(RtStatus status, RtInt32 number, RtNat32 value) {
    RiDiagnosticBegin(status, number, RI_MODULE_DATAOBJ);
    RiDiagnosticNat32(value);
    RiDiagnosticEnd();
}

void riObjDiagLength(const char *what, RtNat32 value, RtNat32 limit) {
    RiDiagnosticBegin(OBJ_STATUS_FAIL, OBJ_DIAG_BAD_LENGTH, RI_MODULE_DATAOBJ);
    RiDiagnosticString(what);
    RiDiagnosticNat32(value);
    RiDiagnosticNat32(limit);
    RiDiagnosticEnd();
}

RtStatus riObjSkipRest(RtObjectStream *stream) {
    // Records are read (and their values released) up to the end record, so
    // that the caller's file is left just after the stream. Shared objects
    // these records make are nobody's: they are kept on the stream's list of
    // objects made and released at the end.
    RtStatus status = RI_OK;
    // An envelope's sub-stream does not keep the list of objects made; its root does. The counter
    // and the mark must therefore be taken there.
    RtObjectStream *root = stream->root ? stream->root : stream;
    root->keepMade++;
    // Only objects made from here on are released. With 5 on the list now and 3 made while
    // skipping, entries 6 to 8 go and the first 5 stay.
    RtNat32 mark = root->madeCount;
    while (!stream->ended && !stream->failed) {
        RtNat32 tag = 0;
        void *value = nullptr;
        RtStatus s = riObjReadAny(stream, &tag, &value);
        if (s == OBJ_STATUS_SKIPPED) continue;
        // A failure ends the loop but not the function: the counter must still be lowered and the
        // objects made so far released.
        if (RI_STATUS_FAILED(s)) {
            status |= s;
            break;
        }
        if ((tag & RI_DOT_ID_MASK) == RI_DOT_END) stream->ended = 1;
        discard(tag, value);
    }
    // keepMade is a counter, so it must be lowered once for each raise. Left raised, later records
    // would go on keeping their objects on the list.
    root->keepMade--;
    riObjReleaseMade(stream, mark);
    return status;
}

RtStatus RiGeometryCodecSetCallBack(RtNat32 codec, RtGeometryEncodeFunc encode, RtGeometryDecodeFunc decode) {
    ObjState *s = riObjState();
    if (!s) return 6u;
    return codecAdd(&s->geometryCodecs, codec, (RtFunc)encode, (RtFunc)decode);
}

RtStatus RiGeometryCodecGetCallBack(RtNat32 codec, RtGeometryEncodeFunc *encode, RtGeometryDecodeFunc *decode) {
    // Cleared before the module record is looked up, so the outputs are null even when the module
    // is stopped.
    if (encode) *encode = nullptr;
    if (decode) *decode = nullptr;
    ObjState *s = riObjState();
    if (!s) return 6u;
    RtFunc e, d;
    RtStatus status = codecGet(s->geometryCodecs, codec, &e, &d);
    if (encode) *encode = (RtGeometryEncodeFunc)e;
    if (decode) *decode = (RtGeometryDecodeFunc)d;
    return status;
}

RtNat32 *RiJournalObjectCreate(void) {
    ObjState *s = riObjState();
    if (!s) return nullptr;
    // There is one journal per module record: each call sets the same word back to 0 and answers
    // its address. The caller must not free it, and it is valid only as long as the record.
    s->journal = 0;
    return &s->journal;
}

RtStatus RiEntryObject(RtNat32 query, RtData *answer) { return RiModuleAnswerQuery(&objectModule, query, answer); }

} // extern "C"
