// The comparison of a value written to an archive with the value read back:
// RtFloat parts travel as 4-byte singles, doubles exactly, everything else
// byte for byte.
#ifndef QUARN_TESTS_VALUE_COMPARE_H
#define QUARN_TESTS_VALUE_COMPARE_H

#include <gtest/gtest.h>

#include <cstring>

#include "quarn/ribase.h"

// Checks the two type tags first, because the tag of w then picks which member of the union is
// read on both sides. A mismatch ends this function but not the test that called it.
inline void expectReadBack(const RtData &w, const RtData &r) {
    ASSERT_EQ(r.type, w.type);
    // Rounds the expected value just as 4-byte storage does, so the comparison can be exact: 0.1
    // becomes 0.10000000149011612.
    auto single = [](double v) { return (double)(float)v; };
    // The count is asserted before memcmp, which would otherwise read past the shorter array. An
    // empty array skips memcmp, so its data pointer may be null.
    auto sameBytes = [&](size_t element) {
        ASSERT_EQ(r.u.arr.count, w.u.arr.count);
        if (w.u.arr.count) {
            EXPECT_EQ(memcmp(r.u.arr.data, w.u.arr.data, element * w.u.arr.count), 0);
        }
    };
    switch (w.type) {
    case RI_TYPE_FLOAT: EXPECT_EQ(r.u.d, single(w.u.d)); break;
    case RI_TYPE_DOUBLE: EXPECT_EQ(r.u.d, w.u.d); break;
    case RI_TYPE_BOOLEAN: EXPECT_EQ(r.u.n32, w.u.n32 ? 1u : 0u); break; // 256 reads back as true
    case RI_TYPE_NAT8: EXPECT_EQ(r.u.n8, w.u.n8); break;
    case RI_TYPE_COLOUR: case RI_TYPE_VECTOR: case RI_TYPE_POINT:
        for (int i = 0; i < 3; ++i) EXPECT_EQ(r.u.dv[i], single(w.u.dv[i]));
        break;
    case RI_TYPE_HPOINT: for (int i = 0; i < 4; ++i) EXPECT_EQ(r.u.dv[i], single(w.u.dv[i])); break;
    case RI_TYPE_BOUNDS: for (int i = 0; i < 6; ++i) EXPECT_EQ(r.u.dv[i], single(w.u.dv[i])); break;
    case RI_TYPE_DOUBLEPOINT: case RI_TYPE_DOUBLEVECTOR:
        for (int i = 0; i < 3; ++i) EXPECT_EQ(r.u.dv[i], w.u.dv[i]);
        break;
    // A null string and an empty one count as equal.
    case RI_TYPE_STRING: EXPECT_STREQ(r.u.str ? r.u.str : "", w.u.str ? w.u.str : ""); break;
    case RI_TYPE_INT32_ARRAY: case RI_TYPE_NAT32_ARRAY: case RI_TYPE_ENUM_ARRAY: case RI_TYPE_BITFIELD_ARRAY:
        sameBytes(4);
        break;
    // Elements sit in memory as doubles although they travel as singles, so a byte comparison
    // would fail for values such as 0.1.
    case RI_TYPE_FLOAT_ARRAY:
        ASSERT_EQ(r.u.arr.count, w.u.arr.count);
        for (RtNat32 i = 0; i < w.u.arr.count; ++i)
            EXPECT_EQ(((double *)r.u.arr.data)[i], single(((double *)w.u.arr.data)[i]));
        break;
    case RI_TYPE_DOUBLE_ARRAY: sameBytes(8); break;
    case RI_TYPE_NAT8_ARRAY: sameBytes(1); break;
    case RI_TYPE_GENERICPTR_ARRAY:
        ASSERT_EQ(r.u.arr.count, w.u.arr.count);
        for (RtNat32 i = 0; i < w.u.arr.count; ++i)
            EXPECT_STREQ(((char **)r.u.arr.data)[i], ((char **)w.u.arr.data)[i]);
        break;
    default: EXPECT_EQ(r.u.n32, w.u.n32); break;
    }
}

#endif
