// Fused cells: sequences of cells the machine runs in one dispatch give the
// results of the cells run one by one, keep every check of each cell, and
// leave a cell reached by a jump running alone.
#include <cmath>
#include <cstring>
#include <vector>

#include "risystem/vmstub.h"
#include "vm/vmtest.h"

using vmasm::Code;
using vmasm::Image;

namespace {

uint64_t bits(double d) {
    uint64_t v;
    std::memcpy(&v, &d, 8);
    return v;
}

// The records a native was handed, kept for the test to read.
std::vector<RtData> g_records;
RtNat32 captureStub(const RtData *a, RtNat32 n, RtData *r) {
    if (vmstub::describe(a, n, r, true, 0)) return 0;
    g_records.assign(a, a + n);
    r->type = RI_VM_STUB_VALUE;
    r->u.d = 0;
    r->u.n32 = 1000 + n;
    return 0;
}
VMSTUB_SHAPE(captureStub, true, 0);

RtNat32 nothingStub(const RtData *a, RtNat32 n, RtData *r) {
    if (vmstub::describe(a, n, r, false, 0)) return 0;
    g_records.assign(a, a + n);
    r->type = RI_VM_STUB_NO_VALUE;
    return 0;
}
VMSTUB_SHAPE(nothingStub, false, 0);

class Fused : public VMTest {
protected:
    void SetUp() override {
        VMTest::SetUp();
        RiVMNativeRegister("test.capture", captureStub);
        RiVMNativeRegister("test.nothing", nothingStub);
        g_records.clear();
    }
    RtData call(const Image &im, std::vector<RtData> args, RtStatus expect = 0) {
        RtData r{};
        RtVMProgram *p = load(im);
        EXPECT_NE(p, nullptr);
        if (!p) return r;
        EXPECT_EQ(RiVMProgramCall(p, 0, args.data(), (RtNat32)args.size(), &r), expect);
        return r;
    }
};

TEST_F(Fused, JumpToTheSecondCellOfAPairRunsItAlone) {
    // Push 1, 2, 3; then either fall into two drops or jump to the second.
    for (bool jump : {false, true}) {
        Image im;
        Code &c = im.function("f", 4, 1);
        c.op(122).op(123).op(124);
        if (jump) c.op16(4, 2);
        else c.op(0);
        c.op(115).op(115).op(112);
        EXPECT_EQ(call(im, {}).u.i32, jump ? 2 : 1) << "jump " << jump;
    }
}

TEST_F(Fused, FractionalPartMatchesTheHost) {
    // x * 10 - floor(x * 10), read from the argument: address and load, scale,
    // duplicate, floor, subtract.
    Image im;
    im.function("f", 4, 4).op32(504, 0).op(152).opD(265, 10.0).op(113).op(393).op(260).op(112);
    for (double x : {0.0, -0.0, 0.123, -0.123, 0.05, -0.05, 1e300, -1e-300, 12345.6789, std::nan("")}) {
        const double y = x * 10.0;
        const double want = y - std::floor(y);
        RtData r = call(im, {number(x)});
        if (std::isnan(want)) EXPECT_TRUE(std::isnan(r.u.d)) << x;
        else EXPECT_EQ(bits(r.u.d), bits(want)) << x;
    }
}

TEST_F(Fused, ConstantComparisonsBranchAsSingleCells) {
    struct Case {
        uint32_t op;
        double below, constant;
        bool jumps;
    };
    const Case cases[] = {
        {81, 0.25, 0.5, true},  {81, 0.5, 0.5, false}, {71, 0.5, 0.5, true},   {71, 0.75, 0.5, false},
        {61, 0.75, 0.5, true},  {61, 0.5, 0.5, false}, {51, 0.5, 0.5, true},   {51, 0.25, 0.5, false},
        {81, std::nan(""), 0.5, false}, {51, std::nan(""), 0.5, false},
    };
    for (const Case &k : cases) {
        // The compare-and-jump keeps both values: drop them on either path.
        Image im;
        Code &c = im.function("f", 4, 1);
        c.opD(138, k.below).opD(138, k.constant).op16(k.op, 5);
        c.op(115).op(115).op32(117, 200).op(112);
        c.op(115).op(115).op32(117, 100).op(112);
        EXPECT_EQ(call(im, {}).u.i32, k.jumps ? 100 : 200) << k.op << " " << k.below;
    }
}

TEST_F(Fused, CountedLoopRunsItsTurns) {
    for (uint32_t n : {1u, 2u, 3u, 1000u}) {
        Image im;
        Code &c = im.function("loop", 4, 4);
        c.op32(93, n).opD(138, 0.0).opD(245, 1.5).opD(265, 0.999).op16(99, 2).op16(4, (uint32_t)-3).op(112);
        double want = 0.0;
        for (uint32_t i = 0; i < n; i++) want = (want + 1.5) * 0.999;
        EXPECT_EQ(bits(call(im, {}).u.d), bits(want)) << n;
    }
}

TEST_F(Fused, LoopExitRunsOnlyTheCellItJumpsTo) {
    // The counter's test jumps out of the loop to a cell that pushes 2 (its
    // operand is 2): the jump back, fused after the test, must not run there.
    for (uint32_t n : {1u, 5u}) {
        Image im;
        im.function("f", 4, 1).op32(93, n).op(121).op(239).op16(99, 2).op16(4, (uint32_t)-2).op(123).op(247).op(112);
        EXPECT_EQ(call(im, {}).u.i32, (RtInt32)n + 2) << n;
    }
}

TEST_F(Fused, ColourStoredComponentByComponent) {
    Image im;
    im.function("f", 4, 0).op32(504, 0).op(150).opD(232, 0.2).opD(232, 0.3).opD(227, 0.9).op8(111, 0);
    RtData colour{};
    colour.type = RI_TYPE_COLOUR;
    std::vector<RtData> args{colour};
    RtData r{};
    RtVMProgram *p = load(im);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(RiVMProgramCall(p, 0, args.data(), 1, &r), 0u);
    EXPECT_EQ(args[0].u.dv[0], 0.2);
    EXPECT_EQ(args[0].u.dv[1], 0.3);
    EXPECT_EQ(args[0].u.dv[2], 0.9);
}

// Three components stored through a record argument's address: all three
// when the record holds them; when it holds only two (a complex value), the
// two that fit are written, as cell by cell, and the call ends at the third.
TEST_F(Fused, ThreeStoresWriteWhatFitsAndStopAtTheFirstRefused) {
    struct Case {
        RtType type;
        RtStatus status;
        double expect[3];
    } cases[] = {{RI_TYPE_COLOUR, 0, {0.2, 0.3, 0.9}},
                 {RI_TYPE_VECTOR, 0, {0.2, 0.3, 0.9}},
                 {RI_TYPE_COMPLEX, RI_VM_ERR_FAILED, {0.2, 0.3, 7.0}}};
    for (bool withReturn : {true, false}) {
        for (const Case &k : cases) {
            Image im;
            Code &c = im.function("f", 4, 0).op32(504, 0).op(150).opD(232, 0.2).opD(232, 0.3).opD(227, 0.9);
            if (withReturn) c.op8(111, 0);
            else c.op(115).op8(111, 0);
            RtData arg{};
            arg.type = k.type;
            arg.u.dv[2] = 7.0;
            RtVMProgram *p = load(im);
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(RiVMProgramCall(p, 0, &arg, 1, nullptr), k.status);
            for (int i = 0; i < 3; i++) EXPECT_EQ(arg.u.dv[i], k.expect[i]) << k.type << " " << i;
        }
    }
}

TEST_F(Fused, LocalStoredThenLoaded) {
    Image im;
    im.function("f", 4, 4).op32(451, 16).op32(450, 8).opD(237, 6.5).op32(450, 8).op(152).op(112);
    EXPECT_EQ(call(im, {}).u.d, 6.5);
}

TEST_F(Fused, SecondStoreOfAPairIsCheckedOnItsOwn) {
    // An 8-byte block: the first store fits, the second is past the block.
    Image im;
    im.function("f", 4, 0).op32(377, 8).opD(232, 1.0).opD(232, 2.0).op8(111, 0);
    call(im, {}, RI_VM_ERR_FAILED);
    // A 16-byte block holds both.
    Image ok;
    ok.function("f", 4, 0).op32(377, 16).opD(232, 1.0).opD(232, 2.0).op(115).op8(111, 0);
    call(ok, {});
    // Three components and the return: the third store is past a 16-byte
    // block, and fits a 24-byte one.
    for (uint32_t size : {16u, 24u}) {
        Image three;
        three.function("f", 4, 0).op32(377, size).opD(232, 1.0).opD(232, 2.0).opD(227, 3.0).op8(111, 0);
        call(three, {}, size == 16 ? RI_VM_ERR_FAILED : 0u);
    }
}

TEST_F(Fused, LoadPastTheLocalsStackIsRefused) {
    Image im;
    im.function("f", 4, 4).op32(450, 0xFFFFCu).op(152).op(112);
    call(im, {}, RI_VM_ERR_FAILED);
}

TEST_F(Fused, NativeRunHandsTheRecordsTheSingleCellsWould) {
    Image im;
    im.externals = {"test.capture"};
    Code &c = im.function("f", 4, 1);
    c.op(128); // 7, below the call's value
    c.op(476).op8(477, 0xFF).op16(478, 0xFFFE).op32(479, 0xFFFFFFF0u).op8(480, 200).op16(481, 65535);
    c.op32(482, 0xDEADBEEFu).opD(483, 1.5).opD(484, -2.25).op16(475, 0).op(115).op(112);
    EXPECT_EQ(call(im, {}).u.i32, 7); // the call's value was dropped
    ASSERT_EQ(g_records.size(), 8u);
    const RtType types[8] = {RI_TYPE_NAT8,  RI_TYPE_INT16, RI_TYPE_INT32, RI_TYPE_NAT8,
                             RI_TYPE_NAT16, RI_TYPE_NAT32, RI_TYPE_FLOAT, RI_TYPE_DOUBLE};
    const uint64_t values[8] = {0xFF, 0xFFFE, 0xFFFFFFF0u, 200, 65535, 0xDEADBEEFu, bits(1.5), bits(-2.25)};
    for (int i = 0; i < 8; i++) {
        uint64_t v;
        std::memcpy(&v, &g_records[i].u, 8);
        EXPECT_EQ(g_records[i].type, types[i]) << i;
        EXPECT_EQ(v, values[i]) << i;
    }
    // Jumping over the reset to the first argument cell appends to what is there.
    Image again;
    again.externals = {"test.capture"};
    Code &d = again.function("f", 4, 1);
    d.op(476).op32(482, 1).op16(475, 0).op(115);          // one record, dropped
    d.op16(4, 2).op(476).op32(482, 2).op16(475, 0).op(112); // appended: two
    EXPECT_EQ(call(again, {}).u.i32, 1002);
    ASSERT_EQ(g_records.size(), 2u);
    EXPECT_EQ(g_records[0].u.n32, 1u);
    EXPECT_EQ(g_records[1].u.n32, 2u);
}

TEST_F(Fused, DropAfterANativeGivingNothingTakesTheSlotBelow) {
    Image im;
    im.externals = {"test.nothing"};
    im.function("f", 4, 1).op(128).op(130).op(476).op32(482, 5).op16(475, 0).op(115).op(112);
    EXPECT_EQ(call(im, {}).u.i32, 7);
    ASSERT_EQ(g_records.size(), 1u);
    EXPECT_EQ(g_records[0].u.n32, 5u);
}

TEST_F(Fused, EndlessFusedLoopEndsAtTheBudget) {
    RiVMSetCellBudget(100000);
    Image im;
    im.function("f", 4, 0).op32(93, 0x7FFFFFFF).op16(99, 2).op16(4, (uint32_t)-1).op(112);
    call(im, {}, RI_VM_ERR_FAILED);
    RiVMSetCellBudget(0);
}

} // namespace
