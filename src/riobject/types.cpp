// types.cpp - the registry of data-object types: declaration with fields or
// functions, look-up, versions, flags, the per-type functions and hooks, the
// per-type identity tables, and the release of every type at module stop.
#include <string.h>

#include "quarn/risystem.h"
#include "riobject/objint.h"

namespace {

// Appends an id to typeOrder, the list riObjResetTypePointers walks. Capacity goes 64, 128, 256;
// if growing fails, the old array, count and capacity stay as they were.
bool remember(ObjState *state, RtNat32 id) {
    if (state->typeCount == state->typeOrderCapacity) {
        RtNat32 want = state->typeOrderCapacity ? state->typeOrderCapacity * 2 : 64;
        RtNat32 *grown = (RtNat32 *)RiReallocate(state->typeOrder, want * sizeof(RtNat32));
        if (!grown) return false;
        state->typeOrder = grown;
        state->typeOrderCapacity = want;
    }
    state->typeOrder[state->typeCount++] = id;
    return true;
}

// Both members may still be null here: fields for a type declared without any, pointers until
// riObjPointerTable first needs a table.
void freeType(ObjType *t) {
    RiDeallocate(t->fields);
    RiHashTableDestroy(t->pointers);
    RiDeallocate(t);
}

} // namespace

extern "C" {

// Zero filling matters to riObjReadBody, which skips fields newer than the record's version and so
// leaves them 0. Size 0 still allocates one byte, so null means only that memory ran out.
void *riObjDefaultCreate(size_t size) {
    void *p = RiAllocate(size ? size : 1);
    if (p) memset(p, 0, size ? size : 1);
    return p;
}

ObjType *riObjTypeFind(RtNat32 id) {
    ObjState *state = riObjState();
    if (!state || !state->types) return nullptr;
    // Masking lets callers pass a whole type word, flags included, as riObjTypeDeclare does for
    // its fields.
    return (ObjType *)RiHashTableExtractRecord(state->types, id & RI_DOT_ID_MASK);
}

RtStatus riObjTypeDeclare(RtNat32 id, RtNat32 size, RtNat32 version, RtNat32 fieldCount, const RtNat32 *fieldTypes,
                          const RtNat32 *repeats, const RtNat32 *offsets, ObjElementWrite write, ObjElementRead read,
                          ObjType **out) {
    ObjState *state = riObjState();
    if (out) *out = nullptr;
    if (!state || !state->types) return OBJ_STATUS_FAIL;
    id &= RI_DOT_ID_MASK;
    if (id == 0) return RI_ERR_BAD_ARG;
    // A second declaration changes nothing: it fails but hands out the existing type, so a
    // non-null *out tells this case from the other failures.
    if (ObjType *old = riObjTypeFind(id)) {
        if (out) *out = old;
        return OBJ_STATUS_FAIL;
    }
    ObjType *t = (ObjType *)RiAllocate(sizeof(ObjType));
    if (!t) return RI_ERR_NO_MEMORY;
    memset(t, 0, sizeof *t);
    t->declaredSize = size;
    t->size = size;
    t->objectSize = size;
    t->id = id;
    t->version = version;
    t->tagged = 1;
    t->elementWrite = write;
    t->elementRead = read;
    t->create = riObjDefaultCreate;
    // Matches the RiAllocate in riObjDefaultCreate; create and destroy have to be replaced as a
    // pair.
    t->destroy = RiDeallocate;
    t->deferralLimit = OBJ_DEFERRAL_LIMIT;
    if (fieldCount) {
        t->fields = (ObjField *)RiAllocate(fieldCount * sizeof(ObjField));
        if (!t->fields) {
            RiDeallocate(t);
            return RI_ERR_NO_MEMORY;
        }
        RtNat32 total = 0;
        for (RtNat32 i = 0; i < fieldCount; i++) {
            ObjField &f = t->fields[i];
            f.typeWord = fieldTypes[i];
            f.repeat = repeats ? repeats[i] : 1;
            f.offset = offsets[i];
            f.since = 0;
            // The new type is not in the table yet, so a field naming the type being declared is
            // refused, even by reference.
            f.type = riObjTypeFind(f.typeWord);
            if (!f.type || (!(f.typeWord & RI_DOT_BY_REFERENCE) && f.type->size == 0)) {
                // Fields are fixed-size values or references to declared types.
                RiDeallocate(t->fields);
                RiDeallocate(t);
                return RI_ERR_BAD_ARG;
            }
            RtNat32 element = (f.typeWord & RI_DOT_BY_REFERENCE) ? (RtNat32)sizeof(void *) : f.type->size;
            total += element * f.repeat;
        }
        t->fieldCount = fieldCount;
        t->size = total;
        // The sum ignores padding: a 4-byte and an 8-byte field in a 16-byte struct give size 12,
        // while objectSize stays 16 so that create allocates the whole struct.
        t->objectSize = total > size ? total : size;
    }
    if (RiHashTableStoreRecord(state->types, id, t) != RI_OK || !remember(state, id)) {
        // Clears the entry before the type is freed, or a later look-up would return a dangling
        // pointer.
        RiHashTableStoreRecord(state->types, id, nullptr);
        freeType(t);
        return RI_ERR_NO_MEMORY;
    }
    if (out) *out = t;
    return RI_OK;
}

void riObjTypesDestroy(ObjState *state) {
    if (!state) return;
    if (state->types) {
        void *record = nullptr;
        // Records can be null after a declaration that was undone, hence the test before freeing.
        if (RiHashTableGetFirst(state->types, nullptr, &record)) {
            do
                if (record) freeType((ObjType *)record);
            while (RiHashTableGetNext(state->types, nullptr, &record));
        }
        RiHashTableDestroy(state->types);
        state->types = nullptr;
    }
    RiDeallocate(state->typeOrder);
    state->typeOrder = nullptr;
    state->typeCount = state->typeOrderCapacity = 0;
}

// A stream's own table takes precedence; otherwise streams share the type's table, made on first
// use. Null means it could not be created. Writers key it by object address, readers by identity
// number.
RtHashTable *riObjPointerTable(RtObjectStream *stream, ObjType *type) {
    if (stream->pointers) return stream->pointers;
    if (!type->pointers) type->pointers = RiHashTableCreate(OBJ_POINTER_BUCKETS);
    return type->pointers;
}

void riObjResetTypePointers(void) {
    ObjState *state = riObjState();
    if (!state || !state->types) return;
    for (RtNat32 i = 0; i < state->typeCount; i++) {
        ObjType *t = riObjTypeFind(state->typeOrder[i]);
        if (t && t->pointers) {
            RiHashTableDestroy(t->pointers);
            t->pointers = nullptr;
        }
    }
}

// ---- Public operations on types ------------------------------------------------------

RtStatus RiObjectSetFlags(RtNat32 type, RtNat32 flags) {
    ObjType *t = riObjTypeFind(type);
    if (!t) return OBJ_STATUS_FAIL;
    // Replaces the whole set. The was-shared bit is masked out because RiObjectGetFlags derives it
    // from lastShared, which readRest updates as it reads references.
    t->flags = flags & ~RI_DOT_FLAG_WAS_SHARED;
    return RI_OK;
}

RtNat32 RiObjectGetFlags(RtNat32 type) {
    ObjType *t = riObjTypeFind(type);
    if (!t) return 0;
    return t->flags | (t->lastShared ? RI_DOT_FLAG_WAS_SHARED : 0u);
}

RtStatus RiObjectResetPointerTable(RtNat32 type, RtNat32 buckets) {
    ObjType *t = riObjTypeFind(type);
    if (!t) return OBJ_STATUS_FAIL;
    return RiHashTableReset(&t->pointers, buckets ? buckets : OBJ_POINTER_BUCKETS);
}

RtStatus RiObjectSetCallBack(RtNat32 type, RtObjectHookFunc postRead, RtObjectHookFunc preWrite) {
    ObjType *t = riObjTypeFind(type);
    if (!t) return OBJ_STATUS_FAIL;
    // Both hooks are overwritten, so changing one means passing the other again.
    t->postRead = postRead;
    t->preWrite = preWrite;
    return RI_OK;
}

RtStatus RiObjectGetCallBack(RtNat32 type, RtObjectHookFunc *postRead, RtObjectHookFunc *preWrite) {
    ObjType *t = riObjTypeFind(type);
    if (!t || !postRead || !preWrite) return OBJ_STATUS_FAIL;
    *postRead = t->postRead;
    *preWrite = t->preWrite;
    return RI_OK;
}

// Returns 0 for an undeclared type and for one absent from the file's table, whereas
// riObjTypeVersionIn falls back to the declared version.
RtNat32 RiDataObjectGetVersion(RtObjectStream *stream, RtNat32 type) {
    ObjType *t = riObjTypeFind(type);
    if (!stream || !t) return 0;
    if (stream->writing) return t->version;
    const ObjFileType *f = riObjFileType(stream, t->id);
    return f ? f->version : 0;
}

} // extern "C"
