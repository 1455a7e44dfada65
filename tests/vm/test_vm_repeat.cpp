// Repeated top-level calls of one function: what a call sets up is reused
// while the program, the argument records and the globals stay the same, and
// anything that changes between calls is seen by the next one.
#include <cstring>

#include "vm/vmtest.h"

using vmasm::Code;
using vmasm::Image;

namespace {

class Repeat : public VMTest {
protected:
    // f(v): v[0] = 42, v[2] = -1.5 through the address of the caller's record.
    RtVMProgram *vectorWriter() {
        Image im;
        im.function("f").op32(504, 0).op(150).opD(227, 42.0).op32(540, 4).opD(227, -1.5).op8(111, 0);
        return load(im);
    }
    static RtData vector(double x) {
        RtData v{};
        v.type = RI_TYPE_VECTOR;
        v.u.dv[0] = v.u.dv[1] = v.u.dv[2] = x;
        return v;
    }
};

TEST_F(Repeat, EachCallWritesTheRecordsItIsGiven) {
    RtVMProgram *p = vectorWriter();
    ASSERT_NE(p, nullptr);
    RtData a[1] = {vector(1.0)}, b[1] = {vector(2.0)};
    for (int i = 0; i < 3; i++) {
        a[0] = vector(1.0);
        ASSERT_EQ(RiVMProgramCall(p, 0, a, 1, nullptr), 0u);
        EXPECT_EQ(a[0].u.dv[0], 42.0);
        EXPECT_EQ(a[0].u.dv[1], 1.0);
        EXPECT_EQ(a[0].u.dv[2], -1.5);
    }
    a[0] = vector(1.0);
    ASSERT_EQ(RiVMProgramCall(p, 0, b, 1, nullptr), 0u);
    EXPECT_EQ(b[0].u.dv[0], 42.0);
    EXPECT_EQ(b[0].u.dv[2], -1.5);
    EXPECT_EQ(a[0].u.dv[0], 1.0); // the records of the calls before are not touched
    EXPECT_EQ(a[0].u.dv[2], 1.0);
    ASSERT_EQ(RiVMProgramCall(p, 0, a, 1, nullptr), 0u);
    EXPECT_EQ(a[0].u.dv[0], 42.0);
}

TEST_F(Repeat, ArgumentTypeChangedInPlaceIsSeen) {
    RtVMProgram *p = vectorWriter();
    ASSERT_NE(p, nullptr);
    RtData a[1] = {vector(1.0)};
    ASSERT_EQ(RiVMProgramCall(p, 0, a, 1, nullptr), 0u);
    ASSERT_EQ(RiVMProgramCall(p, 0, a, 1, nullptr), 0u);
    // Now a number: its bits are no address, so the store ends the call and
    // nothing is written into the record.
    a[0] = RtData{};
    a[0].type = RI_TYPE_DOUBLE;
    a[0].u.d = 3.0;
    EXPECT_EQ(RiVMProgramCall(p, 0, a, 1, nullptr), (RtStatus)RI_VM_ERR_FAILED);
    EXPECT_EQ(a[0].u.dv[0], 3.0);
    EXPECT_EQ(a[0].u.dv[1], 0.0);
    EXPECT_EQ(a[0].u.dv[2], 0.0);
    // And a record again after the failed call.
    a[0] = vector(5.0);
    ASSERT_EQ(RiVMProgramCall(p, 0, a, 1, nullptr), 0u);
    EXPECT_EQ(a[0].u.dv[0], 42.0);
    EXPECT_EQ(a[0].u.dv[1], 5.0);
    EXPECT_EQ(a[0].u.dv[2], -1.5);
}

TEST_F(Repeat, NumberArgumentsOfEachCallAreRead) {
    // f(x) = x, as a double result.
    Image im;
    im.function("f", 4, 4).op32(504, 0).op(152).op(112);
    RtVMProgram *p = load(im);
    ASSERT_NE(p, nullptr);
    RtData a[1] = {number(0)};
    for (double x : {1.25, -7.5, 1e300}) {
        a[0].u.d = x;
        RtData r{};
        ASSERT_EQ(RiVMProgramCall(p, 0, a, 1, &r), 0u);
        EXPECT_EQ(r.type, (RtType)RI_TYPE_DOUBLE);
        EXPECT_EQ(r.u.d, x);
    }
}

TEST_F(Repeat, GlobalSetBetweenCallsIsSeen) {
    Image im;
    im.globals = {{"counter", RI_TYPE_NAT32, {1, 0, 0, 0}}};
    im.function("f", 4, 2).embedded(584, 0, 0, {}).op(113).op(150).op(239).op(198).op(112);
    RtVMProgram *p = load(im);
    ASSERT_NE(p, nullptr);
    RtVMGlobal *g = nullptr;
    ASSERT_EQ(RiVMProgramFindGlobal(p, "counter", &g), 0u);
    RtData r{};
    ASSERT_EQ(RiVMProgramCall(p, 0, nullptr, 0, &r), 0u);
    ASSERT_EQ(RiVMProgramCall(p, 0, nullptr, 0, &r), 0u);
    EXPECT_EQ(r.u.n32, 3u);
    RtData v{};
    v.type = RI_TYPE_NAT32;
    v.u.n32 = 10;
    ASSERT_EQ(RiVMGlobalSetValue(g, &v), 0u);
    ASSERT_EQ(RiVMProgramCall(p, 0, nullptr, 0, &r), 0u);
    EXPECT_EQ(r.u.n32, 11u);
    ASSERT_EQ(RiVMGlobalGetValue(g, &v), 0u);
    EXPECT_EQ(v.u.n32, 11u);
}

TEST_F(Repeat, CallsOfTwoProgramsInTurn) {
    RtVMProgram *p = vectorWriter();
    Image im;
    im.function("g", 4, 4).op32(504, 0).op(152).op(112);
    RtVMProgram *q = load(im);
    ASSERT_NE(p, nullptr);
    ASSERT_NE(q, nullptr);
    RtData a[1] = {vector(1.0)};
    RtData n[1] = {number(0)};
    for (int i = 0; i < 3; i++) {
        a[0] = vector(1.0);
        ASSERT_EQ(RiVMProgramCall(p, 0, a, 1, nullptr), 0u);
        EXPECT_EQ(a[0].u.dv[2], -1.5);
        n[0].u.d = i;
        RtData r{};
        ASSERT_EQ(RiVMProgramCall(q, 0, n, 1, &r), 0u);
        EXPECT_EQ(r.u.d, (double)i);
    }
}

} // namespace
