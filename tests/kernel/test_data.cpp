// Typed values: the type table, to-text, compare, coerce and the value pool.
#include <string.h>

#include <string>

#include "kernel_fixture.h"

// Checks the type table and the typed values that rest on it: lookups by type number, conversion
// to text, comparison, retyping in place, and creation from the pool. Values come either from the
// fixture's make helpers or from a zeroed RtData whose type and matching union member are set by
// hand. The plain cases call the services with no set-up of their own, while the pool and array
// case runs under KernelTest.
TEST(TypeTable, NamesBasesAndSizes) {
    struct Row {
        RtType type;
        const char *name;
        RtType rangeBase;
        RtNat32 constraint;
    };
    // The range base is itself a type number, and the lookup goes a single step. RtInterface (62)
    // answers 52 although 52 in turn answers 2, and RtSingle (63) answers itself.
    const Row rows[] = {
        {0, "Null", 0, 0},          {1, "RtInt32", 1, 1},       {12, "RtInt32 *", 1, 0},
        {20, "RtPoint *", 9, 0},    {23, "RtInt32 []", 1, 1},   {27, "RtEnum []", 5, 0},
        {39, "RtBitfield", 2, 4},   {52, "RtShader", 2, 5},     {56, "RtShadeContext", 11, 0},
        {62, "RtInterface", 52, 5}, {63, "RtSingle", 63, 1},    {64, "RtUndefined", 0, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.type);
        EXPECT_STREQ(RiTypeGetTypeName(r.type), r.name);
        EXPECT_EQ(RiTypeGetRangeBaseType(r.type), r.rangeBase);
        EXPECT_EQ(RiTypeGetDefaultConstraintType(r.type), r.constraint);
    }
    EXPECT_EQ(RiTypeGetTypeSize(RI_TYPE_BOUNDS), 48u);
    EXPECT_EQ(RiTypeGetTypeSize(RI_TYPE_DATA), 56u);
    // Transfer type and base type are separate relations from the range base. The to-text rows for
    // status and enum depend on these two.
    EXPECT_EQ(RiTypeGetTransferType(RI_TYPE_STATUS), (RtType)RI_TYPE_BITFIELD);
    EXPECT_EQ(RiTypeGetBaseType(RI_TYPE_ENUM), (RtType)RI_TYPE_NAT32);
    RtData d = makeInt32(1);
    EXPECT_STREQ(RiDataGetTypeName(&d), "RtInt32");
}

TEST(TypedValues, ToText) {
    int array[2] = {1, 2};
    RtData arr{};
    arr.type = RI_TYPE_INT32_ARRAY;
    arr.u.arr.count = 2;
    arr.u.arr.data = array;
    // The third component stays zero from the initialiser and must still be printed, as 0.000000.
    RtData colour{};
    colour.type = RI_TYPE_COLOUR;
    colour.u.dv[0] = 1;
    colour.u.dv[1] = 0.5;
    RtData single{};
    single.type = RI_TYPE_SINGLE;
    single.u.f32 = 2.5f;
    RtData nat8{};
    nat8.type = RI_TYPE_NAT8;
    nat8.u.n8 = 'A';
    RtData int16{};
    int16.type = RI_TYPE_INT16;
    int16.u.i16 = -3;
    struct Row {
        const char *name;
        RtData value;
        const char *text;
    };
    // Each row must return status 0, so "Not supported" and "Null type" are ordinary texts and not
    // failures. Quotes keep a real string apart from the bare NULL of a null one.
    const Row rows[] = {
        {"boolean false", makeNat32(0, RI_TYPE_BOOLEAN), "FALSE"},
        {"boolean seven", makeNat32(7, RI_TYPE_BOOLEAN), "TRUE"},
        {"string", makeString("abc"), "'abc'"},
        {"null string", makeString(nullptr), "NULL"},
        {"int array", arr, "Not supported"},
        {"enum through base", makeNat32(3, RI_TYPE_ENUM), "3"},
        {"status through transfer", makeNat32(18, RI_TYPE_STATUS), "18"},
        {"int32", makeInt32(-5), "-5"},
        {"float", makeDouble(1.5, RI_TYPE_FLOAT), "1.500000"},
        {"colour", colour, "[1.000000, 0.500000, 0.000000]"},
        {"single", single, "2.500000"},
        {"nat8", nat8, "A"},
        {"int16", int16, "-3"},
        {"null pointer", makePointer(nullptr), "NULL"},
        {"null value", RtData{}, "Null type"},
        {"unknown type", makeNat32(1, 99), "Null type"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        const char *text = nullptr;
        ASSERT_EQ(RiDataToString(&r.value, &text), 0u);
        EXPECT_STREQ(text, r.text);
    }
    // Pointers print as upper-case hex of the address's width.
    RtData p = makePointer((void *)0xABCDEF);
    const char *text = nullptr;
    ASSERT_EQ(RiDataToString(&p, &text), 0u);
    // An eight-byte address takes 16 digits, so the six digits of ABCDEF get ten leading zeros.
    EXPECT_STREQ(text, "0000000000ABCDEF");
    // No to-text anywhere on the row's chain, a string too long, null input.
    RtData data{};
    data.type = RI_TYPE_DATA;
    EXPECT_EQ(RiDataToString(&data, &text), 0x20000012u);
    // Failure must overwrite the output, which still holds the pointer text from the call before.
    EXPECT_EQ(text, nullptr);
    // Counting two quotes and the terminator, 1022 characters need 1025 bytes and 1021 need 1024;
    // the limit lies between them.
    std::string big(1022, 'x');
    RtData longText = makeString(big.c_str());
    EXPECT_EQ(RiDataToString(&longText, &text), 0x20000012u);
    big.pop_back();
    // Changing the string may invalidate the earlier c_str pointer, so the value is made again.
    longText = makeString(big.c_str());
    EXPECT_EQ(RiDataToString(&longText, &text), 0u);
    EXPECT_EQ(RiDataToString(nullptr, &text), 0x20000012u);
}

TEST(TypedValues, Compare) {
    RtInt32 equal = -1;
    RtData i5 = makeInt32(5), n5 = makeNat32(5);
    // Different types give status 2 even where the numbers agree, and the result is still set to
    // 0.
    EXPECT_EQ(RiDataCompare(&i5, &n5, &equal), 2u);
    EXPECT_EQ(equal, 0);
    EXPECT_EQ(RiDataCompare(&i5, nullptr, &equal), 2u);
    EXPECT_EQ(RiDataCompare(nullptr, nullptr, &equal), 0u);
    EXPECT_EQ(equal, 1);

    RtData c1{}, c2{};
    c1.type = c2.type = RI_TYPE_COLOUR;
    c1.u.dv[2] = 0.25;
    EXPECT_EQ(RiDataCompare(&c1, &c2, &equal), 0u);
    EXPECT_EQ(equal, 0);
    c2.u.dv[2] = 0.25;
    RiDataCompare(&c1, &c2, &equal);
    EXPECT_EQ(equal, 1);

    // Two arrays with the same characters have different addresses, so equality here proves that
    // the text is compared and not the pointer.
    char a[] = "text", b[] = "text";
    RtData s1 = makeString(a), s2 = makeString(b), s0 = makeString(nullptr);
    RiDataCompare(&s1, &s2, &equal);
    EXPECT_EQ(equal, 1);
    RiDataCompare(&s1, &s0, &equal);
    EXPECT_EQ(equal, 0);

    double x[3] = {1, 2, 3}, y[3] = {1, 2, 3}, z[2] = {1, 2};
    RtData ax{}, ay{}, az{};
    ax.type = ay.type = az.type = RI_TYPE_DOUBLE_ARRAY;
    ax.u.arr = {3, 0, x};
    ay.u.arr = {3, 0, y};
    // z matches the start of x, so the count alone tells these two apart.
    az.u.arr = {2, 0, z};
    RiDataCompare(&ax, &ay, &equal);
    EXPECT_EQ(equal, 1);
    RiDataCompare(&ax, &az, &equal);
    EXPECT_EQ(equal, 0);
    // ay holds the address of y, so it sees the new element without being rebuilt.
    y[2] = 4;
    RiDataCompare(&ax, &ay, &equal);
    EXPECT_EQ(equal, 0);

    // An RtData-typed value compares no further than the value itself.
    RtData d1{}, d2{};
    d1.type = d2.type = RI_TYPE_DATA;
    RiDataCompare(&d1, &d2, &equal);
    EXPECT_EQ(equal, 1);
}

TEST(TypedValues, CoerceAndEquivalence) {
    RtData p = makePointer((void *)0x10);
    // Here a positive answer goes with a coercion that succeeds, and -1 means no match, also for a
    // null value.
    EXPECT_EQ(RiDataIsEquivalent(&p, RI_TYPE_SHADER), 6);
    EXPECT_EQ(RiDataIsEquivalent(&p, RI_TYPE_GENERICPTR), 1);
    EXPECT_EQ(RiDataIsEquivalent(&p, RI_TYPE_INT32), -1);
    EXPECT_EQ(RiDataIsEquivalent(nullptr, RI_TYPE_INT32), -1);
    EXPECT_EQ(RiDataCoerce(&p, RI_TYPE_SHADER), 0u);
    EXPECT_EQ(p.type, (RtType)RI_TYPE_SHADER);
    RtData i = makeInt32(3);
    // A refused coercion leaves the type as it was. Int32 to nat32 is refused although 3 would fit
    // both.
    EXPECT_EQ(RiDataCoerce(&i, RI_TYPE_NAT32), 0x20000012u);
    EXPECT_EQ(i.type, (RtType)RI_TYPE_INT32);
    EXPECT_EQ(RiDataCoerce(&i, RI_TYPE_INT32), 0u);
}

TEST_F(KernelTest, DataPoolAndArrays) {
    RtData *values[100];
    for (auto &v : values) {
        v = RiDataCreate();
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->type, (RtType)RI_TYPE_NULL);
        // All 100 values are live at once. Marking each one makes the null-type check above fail
        // if a slot is handed out twice.
        v->type = RI_TYPE_INT32;
    }
    for (auto &v : values) EXPECT_EQ(RiDataDestroy(v), 0u);
    EXPECT_EQ(RiDataDestroy(nullptr), 0u);

    EXPECT_EQ(RiDataArrayCreate(0), nullptr);
    RtData *array = RiDataArrayCreate(4);
    ASSERT_NE(array, nullptr);
    RtData v = makeInt32(9), out{};
    EXPECT_EQ(RiDataArraySetElement(array, 3, &v), 0u);
    EXPECT_EQ(RiDataArrayGetElement(array, 3, &out), 0u);
    EXPECT_EQ(out.u.i32, 9);
    EXPECT_EQ(RiDataArrayGetElement(array, 0, &out), 0u);
    // An element that was not set reads as a null value and replaces the 9 left in out.
    EXPECT_EQ(out.type, (RtType)RI_TYPE_NULL);
    EXPECT_EQ(RiDataArrayGetElement(nullptr, 0, &out), 0x20000012u);
    EXPECT_EQ(RiDataArraySetElement(array, 0, nullptr), 0x20000012u);
    RiDataArrayDestroy(array);
}
