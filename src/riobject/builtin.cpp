// builtin.cpp - the built-in value types of object streams: 32-bit scalars,
// doubles, strings and wide strings, the fixed groups of doubles (vectors,
// points, colours, bounds, matrices), the end record, the kernel's typed
// value RtData and the generic array, with their codecs.
//
// Strings and arrays read here belong to the caller: strings are freed with
// type 6's (7's) destroy function, array elements with
// RiDataObjectDeallocateArray.
#include <stdint.h>
#include <string.h>

#include "quarn/risystem.h"
#include "riobject/objint.h"

namespace {

// A shader inside an RtData is stored under this id together with RI_DOT_BY_REFERENCE, so its
// codec is handed the address of a pointer, not the object itself.
constexpr RtNat32 TYPE_SHADER = 30;
constexpr RtNat32 TAG_PRIMITIVE_ENVELOPE = 0x3020001u;
constexpr RtNat32 MARKER_LIMIT = 0x1000000u; // generic-pointer words kept as data-object type marks

// ---- Scalars ----------------------------------------------------------------------------

RtStatus wordWrite(RtNat32, RtNat32, void *value, RtObjectStream *s) {
    // The 4-byte scalar types share this codec: it moves raw bits and converts nothing.
    RtNat32 word;
    memcpy(&word, value, 4);
    return riObjPutWord(s, word);
}

RtStatus wordRead(RtNat32, RtNat32, void *value, RtNat32, RtObjectStream *s) {
    RtNat32 word;
    RtStatus status = riObjGetWord(s, &word);
    // On failure the caller's value keeps its old contents.
    if (status == RI_OK) memcpy(value, &word, 4);
    return status;
}

RtStatus doubleWrite(RtNat32, RtNat32, void *value, RtObjectStream *s) {
    uint64_t bits;
    memcpy(&bits, value, 8);
    RtStatus status = riObjPutWord(s, (RtNat32)(bits >> 32));
    return status | riObjPutWord(s, (RtNat32)bits);
}

RtStatus double8Read(void *value, RtObjectStream *s) {
    RtNat32 high, low;
    if (riObjGetWord(s, &high) != RI_OK || riObjGetWord(s, &low) != RI_OK) return OBJ_STATUS_FAIL;
    uint64_t bits = (uint64_t)high << 32 | low;
    memcpy(value, &bits, 8);
    return RI_OK;
}

// Type 4: a 4-byte float in files whose type table gives type 4 the size 4.
RtStatus floatRead(RtNat32, RtNat32, void *value, RtNat32, RtObjectStream *s) {
    if (s->fileDoubleSize != 4) return double8Read(value, s);
    RtNat32 word;
    if (riObjGetWord(s, &word) != RI_OK) return OBJ_STATUS_FAIL;
    float f;
    memcpy(&f, &word, 4);
    // In memory type 4 is a double in both cases, so the narrow form is widened: the word
    // 0x3F800000 is 1.0f and is stored as the eight-byte 1.0.
    double d = f;
    memcpy(value, &d, 8);
    return RI_OK;
}

RtStatus double5Read(RtNat32, RtNat32, void *value, RtNat32, RtObjectStream *s) { return double8Read(value, s); }

// ---- Strings ----------------------------------------------------------------------------

ObjType *stringType(RtNat32 id) { return riObjTypeFind(id); }

// Moves a buffer read with riObjGetAlloc into storage of the type's create
// function when that is not the default one.
void *adopt(ObjType *t, unsigned char *bytes, size_t size) {
    if (!t || !t->create || t->create == riObjDefaultCreate) return bytes;
    void *own = t->create(size);
    if (own) memcpy(own, bytes, size);
    // The original buffer is gone from here on even when create returned null, so a caller must
    // use only the returned pointer and take null as out of memory.
    RiDeallocate(bytes);
    return own;
}

RtStatus stringWrite(RtNat32, RtNat32, void *value, RtObjectStream *s) {
    const char *text = (const char *)value;
    // Null and empty differ in the stream: null is the count 0, an empty string is the count 1 and
    // its terminator. The text abc gives 4 and then four bytes.
    if (!text) return riObjPutWord(s, 0);
    size_t length = strlen(text);
    // The stored count includes the terminator; a length of 0xFFFFFFFF would wrap it to 0, which
    // the reader takes for null.
    if (length >= 0xFFFFFFFFu) return OBJ_STATUS_FAIL;
    RtStatus status = riObjPutWord(s, (RtNat32)length + 1);
    return status | riObjPut(s, text, length + 1);
}

RtStatus stringRead(RtNat32, RtNat32, void *value, RtNat32, RtObjectStream *s) {
    RtNat32 count;
    if (riObjGetWord(s, &count) != RI_OK) return OBJ_STATUS_FAIL;
    char *text = nullptr;
    if (count) {
        unsigned char *bytes = nullptr;
        RtStatus status = riObjGetAlloc(s, count, 1, &bytes); // one more zero: always terminated
        if (status != RI_OK) {
            if (status == OBJ_STATUS_FAIL) riObjDiagLength("string length", count, (RtNat32)0);
            return status;
        }
        text = (char *)adopt(stringType(RI_DOT_STRING), bytes, (size_t)count + 1);
        if (!text) return RI_ERR_NO_MEMORY;
    }
    // The caller's pointer changes only at this point; after an error it still holds what it had
    // before.
    memcpy(value, &text, sizeof text);
    return RI_OK;
}

RtStatus wideWrite(RtNat32, RtNat32, void *value, RtObjectStream *s) {
    const RtNat16 *units = (const RtNat16 *)value;
    if (!units) return riObjPutWord(s, 0);
    size_t n = 0;
    while (units[n]) n++;
    // The count is in bytes, not units, and includes the terminator: two units of text give (2 +
    // 1) * 2 = 6.
    if ((n + 1) * 2 > 0xFFFFFFFFu) return OBJ_STATUS_FAIL;
    RtStatus status = riObjPutWord(s, (RtNat32)((n + 1) * 2));
    unsigned char pair[2];
    for (size_t i = 0; i <= n && status == RI_OK; i++) {
        pair[0] = (unsigned char)(units[i] >> 8);
        pair[1] = (unsigned char)units[i];
        status |= riObjPut(s, pair, 2);
    }
    return status;
}

RtStatus wideRead(RtNat32, RtNat32, void *value, RtNat32, RtObjectStream *s) {
    RtNat32 count;
    if (riObjGetWord(s, &count) != RI_OK) return OBJ_STATUS_FAIL;
    RtNat16 *units = nullptr;
    if (count) {
        // Units are two bytes wide, so an odd count cannot describe whole units and is refused
        // before anything is allocated.
        if (count & 1u) {
            riObjDiagLength("wide string byte count", count, (RtNat32)0);
            return OBJ_STATUS_FAIL;
        }
        unsigned char *bytes = nullptr;
        RtStatus status = riObjGetAlloc(s, count, 2, &bytes);
        if (status != RI_OK) return status;
        size_t n = count / 2;
        for (size_t i = 0; i < n; i++) {
            // Converts in place: both bytes are combined into a local before the same two
            // positions are overwritten with the host's layout. The bytes 0x00 0x41 become the
            // unit 0x0041.
            RtNat16 unit = (RtNat16)((RtNat16)bytes[2 * i] << 8 | bytes[2 * i + 1]);
            memcpy(bytes + 2 * i, &unit, 2);
        }
        units = (RtNat16 *)adopt(stringType(RI_DOT_WSTRING), bytes, (size_t)count + 2);
        if (!units) return RI_ERR_NO_MEMORY;
    }
    memcpy(value, &units, sizeof units);
    return RI_OK;
}

// ---- RtData -------------------------------------------------------------------------------

RtStatus scalarBody(RtObjectStream *s, RtNat32 id, void *value, bool writing) {
    // What value means for strings depends on the direction: stringWrite takes the text pointer
    // itself, stringRead takes the address of the pointer to fill. That is why dataWrite passes
    // u.str and dataRead passes &u.str.
    ObjType *t = riObjTypeFind(id);
    if (!t) return OBJ_STATUS_FAIL;
    if (writing) return riObjWriteBody(s, t, id, value);
    return riObjReadBody(s, t, id, value, riObjTypeVersionIn(s, t));
}

// A generic pointer travels as a 32-bit word, which only ever carries a
// declared data-object type id (the mark codecs put there to say which
// object follows); an address has no meaning outside the running program and
// is written, and read, as 0.
RtNat32 markOf(const void *pointer) {
    uintptr_t word = (uintptr_t)pointer;
    // The limit is tested on the full pointer width before the cast to 32 bits. On a 64-bit host
    // 0x500000016 is therefore rejected, although its low half is 22 and could name a declared
    // type.
    return word < MARKER_LIMIT && word && riObjTypeFind((RtNat32)word) ? (RtNat32)word : 0u;
}

RtBitfield shaderOptions() {
    ObjState *state = riObjState();
    return state ? state->shaderOptions : 0;
}

RtStatus dataWrite(RtNat32, RtNat32, void *value, RtObjectStream *s) {
    RtData *d = (RtData *)value;
    RtStatus status = riObjPutWord(s, d->type);
    if (RI_STATUS_FAILED(status)) return status;
    switch (d->type) {
    case RI_TYPE_NULL:
    case RI_TYPE_FUNC: return RI_OK;
    case RI_TYPE_INT32:
    case RI_TYPE_BOOLEAN:
    case RI_TYPE_BITFIELD: return scalarBody(s, RI_DOT_INT32, &d->u.i32, true);
    case RI_TYPE_NAT32:
    case RI_TYPE_ENUM: return scalarBody(s, RI_DOT_NAT32, &d->u.n32, true);
    case RI_TYPE_FLOAT: return scalarBody(s, RI_DOT_FLOAT, &d->u.d, true);
    case RI_TYPE_DOUBLE: return scalarBody(s, RI_DOT_DOUBLE, &d->u.d, true);
    case RI_TYPE_COLOUR: return riObjWriteValue(s, RI_DOT_COLOUR, d->u.dv, 0);
    case RI_TYPE_VECTOR: return riObjWriteValue(s, RI_DOT_VECTOR, d->u.dv, 0);
    case RI_TYPE_POINT: return riObjWriteValue(s, RI_DOT_POINT, d->u.dv, 0);
    case RI_TYPE_STRING: return scalarBody(s, RI_DOT_STRING, d->u.str, true);
    case RI_TYPE_GENERICPTR: return riObjPutWord(s, markOf(d->u.ptr));
    case RI_TYPE_BOUNDS: return riObjWriteValue(s, RI_DOT_BOUNDS, d->u.dv, 0);
    case RI_TYPE_SHADER: {
        // Bit 0 of the shader options decides whether the reference is kept; with it clear a null
        // reference is written, so the record still has its payload.
        void *shader = (shaderOptions() & 1u) ? d->u.ptr : nullptr;
        return riObjWriteValue(s, TYPE_SHADER | RI_DOT_BY_REFERENCE, &shader, 0);
    }
    case RI_TYPE_PRIM: {
        void *prim = d->u.ptr;
        return riObjWriteValue(s, TAG_PRIMITIVE_ENVELOPE, &prim, 0);
    }
    // An unlisted type ends after its type word, and dataRead stops at the same point with the
    // same status.
    default: return OBJ_STATUS_SKIPPED;
    }
}

RtStatus dataRead(RtNat32, RtNat32, void *value, RtNat32, RtObjectStream *s) {
    RtData *d = (RtData *)value;
    RtNat32 type;
    if (riObjGetWord(s, &type) != RI_OK) return OBJ_STATUS_FAIL;
    // Clearing the union first means a payload that fails to arrive leaves a null string or
    // pointer instead of old bytes, which riObjReleaseContents would otherwise try to free. For
    // RI_TYPE_FUNC the caller's union is kept, because the stream carries nothing to replace it.
    if (type != RI_TYPE_FUNC) memset(&d->u, 0, sizeof d->u);
    d->type = type;
    switch (type) {
    case RI_TYPE_NULL:
    case RI_TYPE_FUNC: return RI_OK;
    case RI_TYPE_INT32:
    case RI_TYPE_BOOLEAN:
    case RI_TYPE_BITFIELD: return scalarBody(s, RI_DOT_INT32, &d->u.i32, false);
    case RI_TYPE_NAT32:
    case RI_TYPE_ENUM: return scalarBody(s, RI_DOT_NAT32, &d->u.n32, false);
    case RI_TYPE_FLOAT: return scalarBody(s, RI_DOT_FLOAT, &d->u.d, false);
    case RI_TYPE_DOUBLE: return scalarBody(s, RI_DOT_DOUBLE, &d->u.d, false);
    case RI_TYPE_COLOUR: return riObjReadValue(s, RI_DOT_COLOUR, d->u.dv, 0);
    case RI_TYPE_VECTOR: return riObjReadValue(s, RI_DOT_VECTOR, d->u.dv, 0);
    case RI_TYPE_POINT: return riObjReadValue(s, RI_DOT_POINT, d->u.dv, 0);
    case RI_TYPE_STRING: return scalarBody(s, RI_DOT_STRING, &d->u.str, false);
    case RI_TYPE_GENERICPTR: {
        // An address from a file is never used as one: only type marks are kept.
        RtNat32 word;
        if (riObjGetWord(s, &word) != RI_OK) return OBJ_STATUS_FAIL;
        d->u.ptr = (void *)(uintptr_t)markOf((void *)(uintptr_t)word);
        return RI_OK;
    }
    case RI_TYPE_BOUNDS: return riObjReadValue(s, RI_DOT_BOUNDS, d->u.dv, 0);
    case RI_TYPE_SHADER: return riObjReadValue(s, TYPE_SHADER | RI_DOT_BY_REFERENCE, &d->u.ptr, 0);
    case RI_TYPE_PRIM: return riObjReadValue(s, TAG_PRIMITIVE_ENVELOPE, &d->u.ptr, 0);
    default: return OBJ_STATUS_SKIPPED;
    }
}

// ---- Arrays ---------------------------------------------------------------------------------

size_t elementSize(RtNat32 word, const ObjType *t) {
    return (word & RI_DOT_BY_REFERENCE) ? sizeof(void *) : t->size;
}

RtStatus arrayWrite(RtNat32, RtNat32, void *value, RtObjectStream *s) {
    RtDataObjectArray a;
    memcpy(&a, value, sizeof a);
    // Other flag bits are dropped, since arrayRead refuses an element word that carries them.
    RtNat32 word = a.elementType & (RI_DOT_ID_MASK | RI_DOT_BY_REFERENCE);
    ObjType *t = riObjTypeFind(word);
    if (!t) return OBJ_STATUS_FAIL;
    size_t size = elementSize(word, t);
    // The refusals come before the first word is put, so a rejected array leaves nothing in the
    // stream. A null element pointer is accepted only with a count of 0.
    if (size == 0 || (a.count && !a.elements)) return OBJ_STATUS_FAIL;
    RtStatus status = riObjPutWord(s, word);
    status |= riObjPutWord(s, a.count);
    for (RtNat32 i = 0; i < a.count && !RI_STATUS_FAILED(status); i++)
        status |= riObjWriteValue(s, word, (char *)a.elements + (size_t)i * size, 1);
    return status;
}

RtStatus arrayRead(RtNat32, RtNat32 tag, void *value, RtNat32, RtObjectStream *s) {
    RtDataObjectArray a{};
    // The caller gets an empty array at once, so every early return leaves something
    // RiDataObjectDeallocateArray can take.
    memcpy(value, &a, sizeof a);
    RtNat32 word, count;
    if (riObjGetWord(s, &word) != RI_OK || riObjGetWord(s, &count) != RI_OK) return OBJ_STATUS_FAIL;
    // A tag may name the element type next to the array bit; what remains without that bit must
    // match the stored type. Nothing left means the stream may choose the element type.
    RtNat32 required = tag & RI_DOT_ID_MASK & ~RI_DOT_ARRAY;
    if (required && (word & RI_DOT_ID_MASK) != required) return OBJ_STATUS_FAIL;
    if (word & ~(RI_DOT_ID_MASK | RI_DOT_BY_REFERENCE)) return OBJ_STATUS_FAIL;
    ObjType *t = riObjTypeFind(word);
    if (!t) return OBJ_STATUS_FAIL;
    // When the stream has a table of file types, the element type must be listed there as well as
    // declared in the program.
    if (s->fileTypes && !riObjFileType(s, t->id)) return OBJ_STATUS_FAIL;
    size_t size = elementSize(word, t);
    if (size == 0) return OBJ_STATUS_FAIL;
    a.elementType = word;
    if (count == 0) {
        memcpy(value, &a, sizeof a);
        return RI_OK;
    }
    // Every element takes at least four bytes of the stream.
    if (count > riObjRemaining(s) / 4) {
        // The reported limit is the largest count the rest could hold, capped at 32 bits: with 100
        // bytes left it is 25.
        riObjDiagLength("array count", count, (RtNat32)(riObjRemaining(s) / 4 > 0xFFFFFFFFu ? 0xFFFFFFFFu : riObjRemaining(s) / 4));
        return OBJ_STATUS_FAIL;
    }
    ObjType *arrayType = riObjTypeFind(RI_DOT_ARRAY);
    // Only a block from the default create function is grown with RiReallocate; another create
    // function is asked once for the full count.
    bool growable = !arrayType || arrayType->create == riObjDefaultCreate;
    // SIZE_MAX stands for a stream whose end is unknown. The count cannot be checked against real
    // data then, so default storage starts with at most 1024 elements.
    bool bounded = riObjRemaining(s) != SIZE_MAX;
    // Without a known end the block grows with the elements actually read.
    size_t room = (growable && !bounded) ? (count < 1024 ? count : 1024) : count;
    void *block = growable ? riObjDefaultCreate(room * size) : arrayType->create((size_t)count * size);
    if (!block) return RI_ERR_NO_MEMORY;
    RtStatus status = RI_OK;
    for (RtNat32 i = 0; i < count; i++) {
        if (i == room) {
            // Doubles up to the count: for 5000 elements the room goes 1024, 2048, 4096, 5000.
            size_t next = room * 2 < count ? room * 2 : count;
            void *grown = RiReallocate(block, next * size);
            // A failed reallocation leaves the old block in place, and the cleanup after the loop
            // deals with it.
            if (!grown) {
                status = RI_ERR_NO_MEMORY;
                break;
            }
            memset((char *)grown + room * size, 0, (next - room) * size);
            block = grown;
            room = next;
        }
        status |= riObjReadValue(s, word, (char *)block + (size_t)i * size, 1);
        if (RI_STATUS_FAILED(status)) break;
    }
    if (RI_STATUS_FAILED(status)) {
        if (arrayType && arrayType->destroy) arrayType->destroy(block);
        return status;
    }
    // Count and elements are published together, only after the last element was read; warnings
    // collected on the way remain in status.
    a.count = count;
    a.elements = block;
    memcpy(value, &a, sizeof a);
    return status;
}

struct FieldGroup {
    RtNat32 id;
    RtNat32 element;
    RtNat32 repeat;
};

// FLOAT and DOUBLE elements both take eight bytes in memory and differ in the stream, where type 4
// may be narrow. A group's size is thus repeat * 8, for instance 16 * 8 = 128 bytes for a matrix.
const FieldGroup GROUPS[] = {
    {RI_DOT_VECTOR, RI_DOT_FLOAT, 3},   {RI_DOT_POINT, RI_DOT_FLOAT, 3},    {RI_DOT_COLOUR, RI_DOT_FLOAT, 3},
    {RI_DOT_BOUNDS, RI_DOT_FLOAT, 6},   {RI_DOT_DVECTOR, RI_DOT_DOUBLE, 3}, {RI_DOT_DPOINT, RI_DOT_DOUBLE, 3},
    {RI_DOT_PAIR, RI_DOT_FLOAT, 2},     {RI_DOT_HPOINT, RI_DOT_FLOAT, 4},   {RI_DOT_DHPOINT, RI_DOT_DOUBLE, 4},
    {RI_DOT_MATRIX, RI_DOT_DOUBLE, 16}, {RI_DOT_DCOLOUR4, RI_DOT_DOUBLE, 4}, {RI_DOT_COLOUR4, RI_DOT_FLOAT, 4},
};

} // namespace

// Scalars come first because the end record and the groups name them as field types. Types
// declared before are kept, so calling this again does not count as a failure.
extern "C" RtStatus riObjDeclareBuiltins(void) {
    ObjType *t = nullptr;
    RtStatus status = RI_OK;
    auto declare = [&](RtNat32 id, RtNat32 size, ObjElementWrite w, ObjElementRead r) {
        RtStatus s = riObjTypeDeclare(id, size, 1, 0, nullptr, nullptr, nullptr, w, r, &t);
        if (s == OBJ_STATUS_FAIL && t) return t; // declared already: kept as it is
        status |= s;
        return s == RI_OK ? t : nullptr;
    };
    declare(RI_DOT_INT32, 4, wordWrite, wordRead);
    declare(RI_DOT_NAT32, 4, wordWrite, wordRead);
    declare(RI_DOT_WORD, 4, wordWrite, wordRead);
    declare(RI_DOT_FLOAT, 8, doubleWrite, floatRead);
    declare(RI_DOT_DOUBLE, 8, doubleWrite, double5Read);
    if (ObjType *s6 = declare(RI_DOT_STRING, 0, stringWrite, stringRead)) s6->stringLike = 1;
    if (ObjType *s7 = declare(RI_DOT_WSTRING, 0, wideWrite, wideRead)) s7->stringLike = 1;
    declare(RI_DOT_SINGLE, 4, wordWrite, wordRead);
    {
        const RtNat32 type = RI_DOT_NAT32, repeat = 1, offset = 0;
        RtStatus s = riObjTypeDeclare(RI_DOT_END, 4, 1, 1, &type, &repeat, &offset, nullptr, nullptr, &t);
        if (s != OBJ_STATUS_FAIL) status |= s;
    }
    for (const FieldGroup &g : GROUPS) {
        const RtNat32 offset = 0;
        RtStatus s = riObjTypeDeclare(g.id, g.repeat * 8, 1, 1, &g.element, &g.repeat, &offset, nullptr, nullptr, &t);
        if (s != OBJ_STATUS_FAIL) status |= s;
    }
    if (ObjType *d = declare(RI_DOT_DATA, 0, dataWrite, dataRead)) d->objectSize = sizeof(RtData);
    if (ObjType *a = declare(RI_DOT_ARRAY, 0, arrayWrite, arrayRead)) a->objectSize = sizeof(RtDataObjectArray);
    return status;
}

// Frees what the value owns, not the value itself. In an RtData that is the string; its other
// pointers are left alone.
extern "C" void riObjReleaseContents(ObjType *t, void *value) {
    if (!t || !value) return;
    if (t->id == RI_DOT_DATA && ((RtData *)value)->type == RI_TYPE_STRING) {
        ObjType *text = riObjTypeFind(RI_DOT_STRING);
        // The pointer is nulled afterwards so that a second release does not free the text again.
        if (text && text->destroy) text->destroy(((RtData *)value)->u.str);
        ((RtData *)value)->u.str = nullptr;
    }
    if (t->id == RI_DOT_ARRAY) RiDataObjectDeallocateArray((RtDataObjectArray *)value);
}

extern "C" RtStatus RiDataObjectDeallocateArray(RtDataObjectArray *array) {
    if (!array) return RI_OK;
    ObjType *t = riObjTypeFind(RI_DOT_ARRAY);
    if (!t || !t->destroy) return 0x40000022u;
    // arrayRead allocates no block for an empty array, so a count of 0 means there is nothing to
    // free. Only the block goes; whatever the elements point to is not touched.
    if (array->count) t->destroy(array->elements);
    // A second call on the same array then finds a count of 0 and frees nothing.
    array->count = 0;
    array->elementType = 0;
    array->elements = nullptr;
    return RI_OK;
}
