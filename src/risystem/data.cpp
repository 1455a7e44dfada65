// Typed values: the type table, the RtData pool and the operations on values
// (create, arrays, to-text, compare, coerce).
//
// The type table has one row per RtType id 0..63: name, base type, transfer
// type, size of one value (one element for arrays), to-text function and the
// default constraint type of a parameter of that type. Rows without a to-text
// function of their own print through their transfer row, then their base row.

#include <stdio.h>
#include <string.h>

#include "quarn/rimemman.h"
#include "quarn/risystem.h"
#include "sysint.h"

namespace {

enum ToText {
    // No function of its own: the search goes on to the transfer row and then the base row.
    // TT_NOT_SUPPORTED differs in that it ends the search and prints a fixed text.
    TT_NONE,
    TT_NULL,
    TT_INT32,
    TT_NAT32,
    TT_DOUBLE,
    TT_SINGLE,
    TT_BOOLEAN,
    TT_VEC2,
    TT_VEC3,
    TT_VEC4,
    TT_VEC6,
    TT_STRING,
    TT_POINTER,
    TT_NOT_SUPPORTED,
    TT_INT16,
    TT_NAT16,
    TT_CHAR
};

struct TypeRow {
    const char *name;
    RtType base;
    // Like base, the number of another row in the same table. toTextOf indexes with both
    // unchecked, so each must stay below RI_TYPE_COUNT.
    RtType transfer;
    // RiDataCompare relies on this: it compares so many bytes of a plain value, and count times so
    // many for an array.
    RtNat32 size;
    ToText toText;
    RtNat32 constraint;
};

// Sizes of address-holding types are the size of an address on this platform.
constexpr RtNat32 P = sizeof(void *);

// The position of a row is its type id, so rows must not be moved or inserted in between: every
// later id, the base and transfer numbers and the ids listed in isArrayType would then name the
// wrong row.
const TypeRow typeTable[RI_TYPE_COUNT] = {
    {"Null", 0, 0, 0, TT_NULL, 0},
    {"RtInt32", 1, 1, 4, TT_INT32, 1},
    {"RtNat32", 2, 2, 4, TT_NAT32, 1},
    {"RtFloat", 3, 3, 8, TT_DOUBLE, 1},
    {"RtDouble", 4, 3, 8, TT_DOUBLE, 1},
    {"RtEnum", 2, 5, 4, TT_NONE, 2},
    {"RtBoolean", 2, 6, 4, TT_BOOLEAN, 2},
    {"RtColour", 3, 7, 24, TT_VEC3, 1},
    {"RtVector", 3, 8, 24, TT_VEC3, 1},
    {"RtPoint", 3, 9, 24, TT_VEC3, 1},
    {"RtString", 10, 10, P, TT_STRING, 3},
    {"RtGenericPtr", 11, 11, P, TT_POINTER, 0},
    {"RtInt32 *", 1, 11, P, TT_NONE, 0},
    {"RtNat32 *", 2, 11, P, TT_NONE, 0},
    {"RtFloat *", 3, 11, P, TT_NONE, 0},
    {"RtDouble *", 4, 11, P, TT_NONE, 0},
    {"RtEnum *", 5, 11, P, TT_NONE, 0},
    {"RtBoolean *", 6, 11, P, TT_NONE, 0},
    {"RtColour *", 7, 11, P, TT_NONE, 0},
    {"RtVector *", 8, 11, P, TT_NONE, 0},
    {"RtPoint *", 9, 11, P, TT_NONE, 0},
    {"RtStatus", 21, 39, 4, TT_NONE, 0},
    {"RtFunc", 22, 0, P, TT_POINTER, 0},
    {"RtInt32 []", 1, 0, 4, TT_NOT_SUPPORTED, 1},
    {"RtNat32 []", 2, 0, 4, TT_NOT_SUPPORTED, 1},
    {"RtFloat []", 3, 0, 8, TT_NOT_SUPPORTED, 1},
    {"RtDouble []", 4, 0, 8, TT_NOT_SUPPORTED, 1},
    {"RtEnum []", 5, 0, 4, TT_NOT_SUPPORTED, 0},
    {"RtData", 28, 5, 56, TT_NONE, 0},
    {"RtData *", 28, 11, P, TT_NONE, 0},
    {"RtData []", 28, 0, 56, TT_NOT_SUPPORTED, 0},
    {"RtHPoint", 3, 11, 32, TT_VEC4, 0},
    {"RtGenericPtr []", 11, 0, P, TT_NOT_SUPPORTED, 0},
    {"RtInt16", 33, 1, 2, TT_INT16, 1},
    {"RtNat16", 34, 2, 2, TT_NAT16, 1},
    {"RtInt16 *", 33, 11, P, TT_NONE, 0},
    {"RtNat16 *", 34, 11, P, TT_NONE, 0},
    {"RtInt16 []", 33, 0, 2, TT_NOT_SUPPORTED, 1},
    {"RtNat16 []", 34, 0, 2, TT_NOT_SUPPORTED, 1},
    {"RtBitfield", 2, 39, 4, TT_NAT32, 4},
    {"RtBitfield *", 39, 11, P, TT_NONE, 0},
    {"RtBitfield []", 39, 0, 4, TT_NOT_SUPPORTED, 0},
    {"RtDoublePoint", 4, 11, 24, TT_VEC3, 1},
    {"RtDoubleVector", 4, 11, 24, TT_VEC3, 1},
    {"RtBounds", 3, 44, 48, TT_VEC6, 1},
    {"RtNat8", 45, 2, 1, TT_CHAR, 1},
    {"RtNat8 *", 45, 11, P, TT_NONE, 0},
    {"RtNat8 []", 45, 0, 1, TT_NOT_SUPPORTED, 1},
    {"RtComplex", 3, 48, 16, TT_VEC2, 0},
    {"RtColour4", 3, 49, 32, TT_VEC4, 1},
    {"RtComplex *", 48, 11, P, TT_NONE, 0},
    {"RtColour4 *", 49, 11, P, TT_NONE, 1},
    {"RtShader", 52, 52, P, TT_POINTER, 5},
    {"RtExecute", 5, 5, 4, TT_NAT32, 2},
    {"RtScreenBufferVal", 39, 39, 4, TT_NONE, 4},
    {"RtScreenBuffer", 11, 11, P, TT_NONE, 4},
    {"RtShadeContext", 11, 11, P, TT_NONE, 0},
    {"RtSCref", 11, 11, P, TT_NONE, 0},
    {"RtPrim", 11, 11, P, TT_NONE, 0},
    {"RtVert", 11, 11, P, TT_NONE, 0},
    {"RtContents", 11, 11, P, TT_NONE, 0},
    {"RtPrimFlag", 39, 39, 4, TT_NONE, 4},
    {"RtInterface", 52, 52, P, TT_POINTER, 5},
    {"RtSingle", 63, 3, 4, TT_SINGLE, 1},
};

constexpr RtNat32 TEXT_SIZE = 1024;
// One buffer for the whole process. The text RiDataToString hands out lies here and lasts until
// the next call, so a caller that needs it longer copies it.
char textBuffer[TEXT_SIZE];

RtFreeList *dataPool;

// Says for which ids RiDataCompare reads the value as a count and a data address, for example 25,
// RtFloat [].
bool isArrayType(RtType t) {
    switch (t) {
    case 23: case 24: case 25: case 26: case 27: case 32: case 37: case 38: case 41: case 47:
        return true;
    default:
        return false;
    }
}

// Goes one step to each side and no further. RtEnum (5) has no function, its transfer row is
// itself, so its base row 2 prints it as an unsigned number; RtInt32 * (12) finds the pointer
// function in transfer row 11. An id past the table is treated as the null type.
ToText toTextOf(RtType type) {
    if (type >= RI_TYPE_COUNT) type = RI_TYPE_NULL;
    const TypeRow &row = typeTable[type];
    if (row.toText != TT_NONE) return row.toText;
    if (typeTable[row.transfer].toText != TT_NONE) return typeTable[row.transfer].toText;
    return typeTable[row.base].toText;
}

} // namespace

extern "C" {

// With 8-byte addresses the width is 16, so 0x1A2B becomes 0000000000001A2B and out needs 17 bytes
// with the terminator; a smaller size cuts the text short.
void RiSysFormatPointer(char *out, size_t size, const void *address) {
    // Addresses print as the original runtime printed them: upper-case hex,
    // zero-padded to the width of an address.
    snprintf(out, size, "%0*llX", (int)(2 * sizeof(void *)), (unsigned long long)(uintptr_t)address);
}

// Has to run before RiDataCreate, which returns null without a pool. A repeated call keeps the
// pool it finds.
RtStatus RiSysDataPoolInit(void) {
    if (dataPool) return RI_OK;
    dataPool = RiFreeListCreate(RI_ID(RI_MODULE_SYSTEM, 1), sizeof(RtData));
    return dataPool ? RI_OK : RI_ERR_NO_MEMORY;
}

RtStatus RiSysDataPoolEnd(void) {
    RtStatus status = RI_OK;
    if (dataPool) status = RiFreeListDestroy(dataPool);
    // Forgotten even if the destruction reported an error, so a later RiSysDataPoolInit makes a
    // new pool.
    dataPool = nullptr;
    return status;
}

RtData *RiDataCreate(void) {
    if (!dataPool) return nullptr;
    RtData *data = (RtData *)RiFreeListAllocate(dataPool);
    // Pool cells are not assumed to be zero; clearing makes the new value one of type 0, the null
    // type.
    if (data) memset(data, 0, sizeof *data);
    return data;
}

// Gives back the cell alone; a string or array the value points to stays with its owner. A null
// value, or a call after the pool has ended, does nothing and still returns RI_OK.
RtStatus RiDataDestroy(RtData *data) {
    if (data && dataPool) RiFreeListDeallocate(dataPool, data);
    return RI_OK;
}

RtData *RiDataArrayCreate(RtNat32 count) {
    if (count == 0) return nullptr;
    // The cast widens the count before the multiplication: 100,000,000 values of 56 bytes are
    // 5,600,000,000 bytes, more than 32 bits can hold.
    RtData *array = (RtData *)RiAllocate((size_t)count * sizeof(RtData));
    if (array) memset(array, 0, (size_t)count * sizeof(RtData));
    return array;
}

// Arrays come from the general allocator and single values from the pool, so each needs its own
// destroy function.
RtStatus RiDataArrayDestroy(RtData *array) {
    RiDeallocate(array);
    return RI_OK;
}

// The array carries no length, so the caller must keep index below the count it was created with.
// The element is copied as it is, and an address inside it is then shared by both.
RtStatus RiDataArrayGetElement(const RtData *array, RtNat32 index, RtData *out) {
    if (!array || !out) return RI_ERR_BAD_ARG;
    *out = array[index];
    return RI_OK;
}

RtStatus RiDataArraySetElement(RtData *array, RtNat32 index, const RtData *value) {
    if (!array || !value) return RI_ERR_BAD_ARG;
    array[index] = *value;
    return RI_OK;
}

// The result is null unless RI_OK is returned, because it is cleared before the first check that
// can fail after it.
RtStatus RiDataToString(const RtData *data, const char **text) {
    if (!text) return RI_ERR_BAD_ARG;
    *text = nullptr;
    if (!data) return RI_ERR_BAD_ARG;
    const auto &u = data->u;
    char *b = textBuffer;
    const RtNat32 n = TEXT_SIZE;
    switch (toTextOf(data->type)) {
    case TT_NONE:
        // Reached by RtData (28): its own row, its transfer row 5 and its base row, which is 28
        // again, all lack a function.
        return RI_ERR_BAD_ARG;
    case TT_NULL:
        snprintf(b, n, "Null type");
        break;
    case TT_INT32:
        snprintf(b, n, "%d", u.i32);
        break;
    case TT_NAT32:
        snprintf(b, n, "%u", u.n32);
        break;
    case TT_DOUBLE:
        snprintf(b, n, "%f", u.d);
        break;
    case TT_SINGLE:
        snprintf(b, n, "%f", (double)u.f32);
        break;
    case TT_BOOLEAN:
        snprintf(b, n, "%s", u.n32 ? "TRUE" : "FALSE");
        break;
    case TT_VEC2:
        snprintf(b, n, "[%f, %f]", u.dv[0], u.dv[1]);
        break;
    case TT_VEC3:
        snprintf(b, n, "[%f, %f, %f]", u.dv[0], u.dv[1], u.dv[2]);
        break;
    case TT_VEC4:
        snprintf(b, n, "[%f, %f, %f, %f]", u.dv[0], u.dv[1], u.dv[2], u.dv[3]);
        break;
    case TT_VEC6:
        snprintf(b, n, "[%f, %f, %f, %f, %f, %f]", u.dv[0], u.dv[1], u.dv[2], u.dv[3], u.dv[4], u.dv[5]);
        break;
    case TT_STRING:
        if (!u.str) {
            snprintf(b, n, "NULL");
        } else {
            size_t len = strlen(u.str);
            // The longest string that fits has 1021 characters: 1021 + 3 is 1024. A longer one is
            // refused rather than cut.
            if (len + 3 > n) return RI_ERR_BAD_ARG; // two quotes and the terminator
            b[0] = '\'';
            memcpy(b + 1, u.str, len);
            b[len + 1] = '\'';
            b[len + 2] = '\0';
        }
        break;
    case TT_POINTER:
        if (!u.ptr)
            snprintf(b, n, "NULL");
        else
            RiSysFormatPointer(b, n, u.ptr);
        break;
    case TT_NOT_SUPPORTED:
        snprintf(b, n, "Not supported");
        break;
    case TT_INT16:
        snprintf(b, n, "%d", (int)u.i16);
        break;
    case TT_NAT16:
        snprintf(b, n, "%u", (unsigned)u.n16);
        break;
    case TT_CHAR:
        // A zero byte puts the terminator first, so the text reads as empty.
        snprintf(b, n, "%c", (char)u.n8);
        break;
    }
    *text = b;
    return RI_OK;
}

const char *RiTypeGetTypeName(RtType type) { return type < RI_TYPE_COUNT ? typeTable[type].name : "RtUndefined"; }
// The answer 0 is shared by the null type and by an id past the table; a caller that must tell
// them apart checks the id itself.
RtType RiTypeGetBaseType(RtType type) { return type < RI_TYPE_COUNT ? typeTable[type].base : 0; }
RtType RiTypeGetTransferType(RtType type) { return type < RI_TYPE_COUNT ? typeTable[type].transfer : 0; }
// For an array type this is the size of one element, and for a string or pointer that of the
// address, not of what it points to.
RtNat32 RiTypeGetTypeSize(RtType type) { return type < RI_TYPE_COUNT ? typeTable[type].size : 0; }
RtNat32 RiTypeGetDefaultConstraintType(RtType type) { return type < RI_TYPE_COUNT ? typeTable[type].constraint : 0; }

RtType RiTypeGetRangeBaseType(RtType type) {
    // The shader row names itself as its base, which is no numeric type, so the range type is
    // given here instead.
    if (type == RI_TYPE_SHADER) return RI_TYPE_NAT32;
    return RiTypeGetBaseType(type);
}

const char *RiDataGetTypeName(const RtData *data) {
    if (!data) return "RtUndefined";
    return RiTypeGetTypeName(data->type);
}

// The answers are 1 for the same type, 6 for a generic pointer wanted as a shader and -1 for no
// match. RiDataCoerce accepts exactly the first two cases, so a new pair has to be added to both.
RtInt32 RiDataIsEquivalent(const RtData *data, RtType wanted) {
    if (!data) return -1;
    if (data->type == wanted) return 1;
    if (data->type == RI_TYPE_GENERICPTR && wanted == RI_TYPE_SHADER) return 6;
    return -1;
}

RtStatus RiDataCoerce(RtData *data, RtType wanted) {
    if (!data) return RI_ERR_BAD_ARG;
    if (data->type == wanted) return RI_OK;
    if (data->type == RI_TYPE_GENERICPTR && wanted == RI_TYPE_SHADER) {
        // Only the type changes; the address in the union is kept as it is. No number is ever
        // converted, so RtInt32 to RtNat32 fails.
        data->type = RI_TYPE_SHADER;
        return RI_OK;
    }
    return RI_ERR_BAD_ARG;
}

// The status says whether the two could be compared, and equal holds the outcome. It is set to 0
// first, which lets the later paths return early for a difference. Two null pointers count as the
// same value; one null, or two different types, gives RI_NO_HANDLER.
RtStatus RiDataCompare(const RtData *a, const RtData *b, RtInt32 *equal) {
    if (equal) *equal = 0;
    if (a == b) {
        if (equal) *equal = 1;
        return RI_OK;
    }
    if (!a || !b || a->type != b->type) return RI_NO_HANDLER;
    if (!equal) return RI_ERR_BAD_ARG;
    const RtType t = a->type;
    if (t == RI_TYPE_NULL || t >= RI_TYPE_COUNT) {
        *equal = (t == RI_TYPE_NULL) ? 1 : (memcmp(&a->u, &b->u, sizeof a->u) == 0);
        return RI_OK;
    }
    if (isArrayType(t)) {
        if (a->u.arr.count != b->u.arr.count) return RI_OK;
        // Three RtInt32 elements make 3 * 4 = 12 bytes. Two empty arrays are equal whatever their
        // addresses, and the bytes are read only when both addresses are present and differ.
        size_t bytes = (size_t)a->u.arr.count * typeTable[t].size;
        if (bytes == 0 || a->u.arr.data == b->u.arr.data) {
            *equal = 1;
        } else if (!a->u.arr.data || !b->u.arr.data) {
            *equal = 0;
        } else {
            *equal = memcmp(a->u.arr.data, b->u.arr.data, bytes) == 0;
        }
        return RI_OK;
    }
    if (t == RI_TYPE_STRING) {
        // A null string equals only another null string, not an empty one.
        if (!a->u.str && !b->u.str)
            *equal = 1;
        else if (!a->u.str || !b->u.str)
            *equal = 0;
        else
            *equal = strcmp(a->u.str, b->u.str) == 0;
        return RI_OK;
    }
    // Other types: the first `size` bytes of the two values. A value never
    // reaches past the union, whatever size its row names (RtData's 56).
    size_t size = typeTable[t].size;
    // Bytes are compared, not numbers: 0.0 and -0.0 differ here, while two NaNs with the same bits
    // are equal.
    if (size > sizeof a->u) size = sizeof a->u;
    *equal = memcmp(&a->u, &b->u, size) == 0;
    return RI_OK;
}

} // extern "C"
