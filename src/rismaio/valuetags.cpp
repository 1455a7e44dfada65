// valuetags.cpp - the value tags of the archive: one interpreter per scalar
// kernel type and per array type, and the "BinaryCode" (byte array) and
// "TextCode" (text) blocks. Each carries a single RtData as its element's
// content (argument 0, no attributes); all of them behave alike and differ in
// tag id, name, version and the content's type.
//
// Ownership: writing stores the caller's RtData without taking its texts or
// arrays; reading hands the parent a new RtData (RiDataCreate) that owns its
// text or array data. Releasing the value frees that data and the RtData.
#include <cstring>

#include "rismaio/smaint.h"

namespace {

struct ValueTagRow {
    RtNat32 id;
    const char *name;
    RtVersion version;
    RtType content;
};

constexpr RtVersion ARRAY_VERSION = 0x07040000u;
constexpr RtStatus MISSING_ARGUMENT = 0x40000012u; // writer or value missing

const ValueTagRow VALUE_TAGS[] = {
    {1, "RtInt32", 0, RI_TYPE_INT32},
    {2, "RtNat32", 0, RI_TYPE_NAT32},
    {3, "RtNat8", 0, RI_TYPE_NAT8},
    {4, "RtFloat", 0, RI_TYPE_FLOAT},
    {5, "RtDouble", 0, RI_TYPE_DOUBLE},
    {6, "RtColour", 0, RI_TYPE_COLOUR},
    {7, "RtColour4", 0, RI_TYPE_COLOUR4},
    {8, "RtVector", 0, RI_TYPE_VECTOR},
    {9, "RtPoint", 0, RI_TYPE_POINT},
    {10, "RtDoublePoint", 0, RI_TYPE_DOUBLEPOINT},
    {11, "RtDoubleVector", 0, RI_TYPE_DOUBLEVECTOR},
    {12, "RtEnum", 0, RI_TYPE_ENUM},
    {13, "RtBitfield", 0, RI_TYPE_BITFIELD},
    {14, "RtBoolean", 0, RI_TYPE_BOOLEAN},
    {15, "RtBounds", 0, RI_TYPE_BOUNDS},
    {16, "RtComplex", 0, RI_TYPE_COMPLEX},
    {17, "RtString", 0, RI_TYPE_STRING},
    {112, "RtNat8Array", ARRAY_VERSION, RI_TYPE_NAT8_ARRAY},
    {113, "RtNat16Array", ARRAY_VERSION, RI_TYPE_NAT16_ARRAY},
    {114, "RtInt16Array", ARRAY_VERSION, RI_TYPE_INT16_ARRAY},
    {115, "RtNat32Array", ARRAY_VERSION, RI_TYPE_NAT32_ARRAY},
    {116, "RtInt32Array", ARRAY_VERSION, RI_TYPE_INT32_ARRAY},
    {117, "RtFloatArray", ARRAY_VERSION, RI_TYPE_FLOAT_ARRAY},
    {118, "RtDoubleArray", ARRAY_VERSION, RI_TYPE_DOUBLE_ARRAY},
    {119, "RtEnumArray", ARRAY_VERSION, RI_TYPE_ENUM_ARRAY},
    {120, "RtBitfieldArray", ARRAY_VERSION, RI_TYPE_BITFIELD_ARRAY},
    {121, "RtStringArray", ARRAY_VERSION, RI_TYPE_GENERICPTR_ARRAY},
    {32, "BinaryCode", 0, RI_TYPE_NAT8_ARRAY},
    {33, "TextCode", 0, RI_TYPE_STRING},
};

} // namespace

// The shared behaviour of every value tag.
struct RcTagIntValue : RcTagIntBase {
    RcTagIntValue(const ValueTagRow &row) : RcTagIntBase(row.id, row.name, row.version) {}

    RtStatus End(RtArchiveElement *element, RtStatus children) override {
        if (!element) return RI_ERR_BAD_ARG;
        if (children & RI_FAILED_BIT) return children;
        RtData *content = element->GetAttribute(0, 0);
        if (!content) return 0; // no content: no value, no failure
        RtData *value = RiDataCreate();
        if (!value) return RI_ERR_NO_MEMORY;
        element->GetAttribute(0, 1); // the attribute table no longer frees its data
        *value = *content;
        RtStatus s = element->SetObject(value);
        if (s) {
            smaFreeValueData(value);
            RiDataDestroy(value);
        }
        return s;
    }

    RtStatus Write(RcElementHandler *writer, void *value, RcTagAttributes *table) override {
        if (!writer || !value) return MISSING_ARGUMENT;
        RtStatus s = 0;
        if (table) s |= table->SetValue(0, (const RtData *)value, 1);
        s |= writer->BeginElement(id, table);
        return s;
    }

    // The value owns its text or array data (it was read), so both go.
    void ReleaseValue(RtArchiveValue *record) override {
        if (!record || !record->value) return;
        RtData *data = (RtData *)record->value;
        smaFreeValueData(data);
        RiDataDestroy(data);
        record->value = nullptr;
    }
};

// The interpreters under their own names.
#define SMA_VALUE_TAG(Name)                                                                                           \
    struct Name : RcTagIntValue {                                                                                     \
        using RcTagIntValue::RcTagIntValue;                                                                           \
    };
SMA_VALUE_TAG(RcTagIntRtInt32)
SMA_VALUE_TAG(RcTagIntRtNat32)
SMA_VALUE_TAG(RcTagIntRtNat8)
SMA_VALUE_TAG(RcTagIntRtFloat)
SMA_VALUE_TAG(RcTagIntRtDouble)
SMA_VALUE_TAG(RcTagIntRtColour)
SMA_VALUE_TAG(RcTagIntRtColour4)
SMA_VALUE_TAG(RcTagIntRtVector)
SMA_VALUE_TAG(RcTagIntRtPoint)
SMA_VALUE_TAG(RcTagIntRtDoublePoint)
SMA_VALUE_TAG(RcTagIntRtDoubleVector)
SMA_VALUE_TAG(RcTagIntRtEnum)
SMA_VALUE_TAG(RcTagIntRtBitfield)
SMA_VALUE_TAG(RcTagIntRtBoolean)
SMA_VALUE_TAG(RcTagIntRtBounds)
SMA_VALUE_TAG(RcTagIntRtComplex)
SMA_VALUE_TAG(RcTagIntRtString)
SMA_VALUE_TAG(RcTagIntRtNat8Array)
SMA_VALUE_TAG(RcTagIntRtNat16Array)
SMA_VALUE_TAG(RcTagIntRtInt16Array)
SMA_VALUE_TAG(RcTagIntRtNat32Array)
SMA_VALUE_TAG(RcTagIntRtInt32Array)
SMA_VALUE_TAG(RcTagIntRtFloatArray)
SMA_VALUE_TAG(RcTagIntRtDoubleArray)
SMA_VALUE_TAG(RcTagIntRtEnumArray)
SMA_VALUE_TAG(RcTagIntRtBitfieldArray)
SMA_VALUE_TAG(RcTagIntRtStringArray)
SMA_VALUE_TAG(RcTagIntBinaryCode)
SMA_VALUE_TAG(RcTagIntStringCode)
#undef SMA_VALUE_TAG

namespace {

template <class T>
RcTagIntBase *make(const ValueTagRow &row) {
    return new T(row);
}

RcTagIntBase *construct(const ValueTagRow &row) {
    switch (row.id) {
    case 1: return make<RcTagIntRtInt32>(row);
    case 2: return make<RcTagIntRtNat32>(row);
    case 3: return make<RcTagIntRtNat8>(row);
    case 4: return make<RcTagIntRtFloat>(row);
    case 5: return make<RcTagIntRtDouble>(row);
    case 6: return make<RcTagIntRtColour>(row);
    case 7: return make<RcTagIntRtColour4>(row);
    case 8: return make<RcTagIntRtVector>(row);
    case 9: return make<RcTagIntRtPoint>(row);
    case 10: return make<RcTagIntRtDoublePoint>(row);
    case 11: return make<RcTagIntRtDoubleVector>(row);
    case 12: return make<RcTagIntRtEnum>(row);
    case 13: return make<RcTagIntRtBitfield>(row);
    case 14: return make<RcTagIntRtBoolean>(row);
    case 15: return make<RcTagIntRtBounds>(row);
    case 16: return make<RcTagIntRtComplex>(row);
    case 17: return make<RcTagIntRtString>(row);
    case 112: return make<RcTagIntRtNat8Array>(row);
    case 113: return make<RcTagIntRtNat16Array>(row);
    case 114: return make<RcTagIntRtInt16Array>(row);
    case 115: return make<RcTagIntRtNat32Array>(row);
    case 116: return make<RcTagIntRtInt32Array>(row);
    case 117: return make<RcTagIntRtFloatArray>(row);
    case 118: return make<RcTagIntRtDoubleArray>(row);
    case 119: return make<RcTagIntRtEnumArray>(row);
    case 120: return make<RcTagIntRtBitfieldArray>(row);
    case 121: return make<RcTagIntRtStringArray>(row);
    case 32: return make<RcTagIntBinaryCode>(row);
    case 33: return make<RcTagIntStringCode>(row);
    default: return nullptr;
    }
}

} // namespace

extern "C" RcTagIntBase *smaNewValueTag(RtNat32 id) {
    for (const ValueTagRow &row : VALUE_TAGS) {
        if (row.id != id) continue;
        RcTagIntBase *t = construct(row);
        if (!t) return nullptr;
        if (!t->table || t->AddArg(0, nullptr, row.content)) {
            delete t;
            return nullptr;
        }
        return t;
    }
    return nullptr;
}
