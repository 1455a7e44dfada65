// Opcodes: the mathematical and conversion opcodes against glibc (a table
// generated with gen_math_table.py), and the tolerance, jump, counter,
// switch, store-width and constant cases.
#include <cstring>

#include "vm/vmtest.h"

using vmasm::Code;
using vmasm::Image;

namespace {

struct Row {
    uint32_t op;
    uint64_t a, b, c;
};
#define VM_CONVERSIONS
const Row ROWS[] = {
#include "vm/math_table.inc"
};

double asDouble(uint64_t bits) {
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
}
uint64_t bitsOf(double d) {
    uint64_t b;
    std::memcpy(&b, &d, 8);
    return b;
}

TEST_F(VMTest, MathAndConversionOpcodesAgreeWithGlibc) {
    for (const Row &row : ROWS) {
        Image im;
        bool conversion = row.op >= 424;
        bool fromWord = conversion && row.b == 1;
        bool toWord = conversion && row.op >= 430;
        Code &c = im.function("f", 4, toWord ? 2 : 4);
        if (fromWord) c.op32(117, (uint32_t)row.a);
        else c.opD(138, asDouble(row.a));
        if (!conversion && (row.op == 390 || row.op == 409 || row.op == 400 || row.op == 418)) c.opD(138, asDouble(row.b));
        c.op(row.op).op(112);
        RtData r{};
        ASSERT_EQ(run(im, &r), 0u) << row.op;
        if (toWord) EXPECT_EQ(r.u.n32, (RtNat32)row.c) << "opcode " << row.op << " of " << asDouble(row.a);
        else EXPECT_EQ(bitsOf(r.u.d), row.c) << "opcode " << row.op << " of " << asDouble(row.a);
    }
}

// Runs `code` (which must end by halting with a 32-bit value) and answers it.
RtInt32 intResult(VMTest *t, const std::function<void(Code &)> &code, RtStatus *status = nullptr) {
    Image im;
    Code &c = im.function("f", 8, 1);
    code(c);
    RtData r{};
    r.u.i32 = -12345;
    RtVMProgram *p = nullptr;
    vmasm::Bytes b = im.build();
    RtStatus s = RiVMProgramLoadImage(b.data(), b.size(), RI_VM_ORIGIN_KIT, &p);
    EXPECT_EQ(s, 0u);
    if (s) return -99999;
    s = RiVMProgramCall(p, 0, nullptr, 0, &r);
    if (status) *status = s;
    else EXPECT_EQ(s, 0u);
    RiVMProgramDestroy(p);
    return r.u.i32;
}

struct JumpCase {
    const char *name;
    std::function<void(Code &)> setUp; // pushes the operands
    uint32_t op;
    bool offsetIsWord;
    bool jumps;
    int depthAfter; // slots left on the stack after the opcode
};

// The opcode under test jumps by 3 to a cell that pushes 100, or falls to a
// cell that pushes 200 and jumps over; either way the halt returns the
// marker plus the number of slots left below it.
const JumpCase JUMPS[] = {
    {"Eq27JumpsKeepsBoth", [](Code &c) { c.op(126).op(126); }, 27, false, true, 2},
    {"Eq28NoJump", [](Code &c) { c.op(126).op(127); }, 28, true, false, 2},
    {"NonZero7PopsWhenJumping", [](Code &c) { c.op(122); }, 7, false, true, 0},
    {"NonZero7PopsWhenNot", [](Code &c) { c.op(121); }, 7, false, false, 0},
    {"Zero17", [](Code &c) { c.op(121); }, 17, false, true, 0},
    {"Near29Equal", [](Code &c) { c.opD(138, 1.0).opD(138, 1.00001); }, 29, false, true, 2},
    {"Near31NotEqual", [](Code &c) { c.opD(138, 1.0).opD(138, 1.00001); }, 31, false, false, 2},
    {"Magnitude9Small", [](Code &c) { c.opD(138, 0.000005); }, 9, false, false, 0},
    {"Magnitude11Small", [](Code &c) { c.opD(138, 0.000005); }, 11, false, true, 0},
    {"Magnitude19", [](Code &c) { c.opD(138, 0.000005); }, 19, false, true, 0},
    {"SignedGe47", [](Code &c) { c.op(120).op(122); }, 47, false, false, 2},
    {"UnsignedGe53", [](Code &c) { c.op(120).op(122); }, 53, false, true, 2},
    {"DoubleLt79", [](Code &c) { c.opD(138, -0.5).opD(138, 0.25); }, 79, false, true, 2},
    {"NotNear39", [](Code &c) { c.opD(138, 1.0).opD(138, 1.1); }, 39, false, true, 2},
};

class Jumps : public VMTest, public ::testing::WithParamInterface<JumpCase> {};

TEST_P(Jumps, TakeOrFallThrough) {
    const JumpCase &j = GetParam();
    RtInt32 v = intResult(this, [&](Code &c) {
        j.setUp(c);
        if (j.offsetIsWord) c.op32(j.op, 3);
        else c.op16(j.op, 3);
        c.op32(117, 200).op16(4, 2).op32(117, 100);
        // Count the slots below the marker: remove them one by one.
        c.op(112);
    });
    EXPECT_EQ(v, j.jumps ? 100 : 200);
    Image im;
    // The depth left is proved at load: a halting program with `depthAfter`
    // slots plus the marker loads with depth depthAfter + 1 and no more.
    Code &c = im.function("f", (uint32_t)j.depthAfter + 1, 1);
    j.setUp(c);
    if (j.offsetIsWord) c.op32(j.op, 3);
    else c.op16(j.op, 3);
    c.op32(117, 200).op16(4, 2).op32(117, 100).op(112);
    EXPECT_NE(load(im), nullptr);
    if (j.depthAfter > 0) {
        im.functions[0].depth = (uint32_t)j.depthAfter;
        EXPECT_EQ(load(im), nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(Opcodes, Jumps, ::testing::ValuesIn(JUMPS),
                         [](const ::testing::TestParamInfo<JumpCase> &i) { return std::string(i.param.name); });

TEST_F(VMTest, CounterRegisters) {
    // 99 with R0 = 1: R0 becomes 0 and the jump is taken.
    EXPECT_EQ(intResult(this, [](Code &c) { c.op16(87, 1).op16(99, 3).op32(117, 200).op(112).op(96).op(112); }), 0);
    // With R0 = 3 the next cell runs and R0 is 2.
    EXPECT_EQ(intResult(this, [](Code &c) { c.op16(87, 3).op16(99, 3).op(96).op(112).op32(117, 100).op(112); }), 2);
    // 108 with R0 = 4 and limit 5: R0 becomes 5 and the jump is taken.
    EXPECT_EQ(intResult(this, [](Code &c) { c.op16(87, 4).op32_32(108, 5, 3).op32(117, 200).op(112).op(96).op(112); }),
              5);
    // 105: R1 -= 4 from 10 gives 6 > 0: next cell.
    EXPECT_EQ(intResult(this, [](Code &c) { c.op32(94, 10).op16_32(106, 4, 3).op(97).op(112).op32(117, 100).op(112); }),
              6);
    // 90 copies T into R2 (T stays).
    EXPECT_EQ(intResult(this, [](Code &c) { c.op(127).op(92).op(98).op(247).op(112); }), 12);
}

TEST_F(VMTest, TableSwitch) {
    // Words (7, 10, 3, 20, 5): T = 20 jumps by 5, T = 11 by 7 (the default);
    // T stays: the halting cell adds it to the marker.
    auto program = [](RtInt32 t) {
        return [t](Code &c) {
            c.op32(117, (uint32_t)t).tableSwitch({7, 10, 3, 20, 5}); // 0, 1
            c.op32(117, 1000).op16(4, 6);                             // 2, 3 (not reached)
            c.op32(117, 3000).op16(4, 4);                             // 4, 5: case 10 (1 + 3)
            c.op32(117, 5000).op16(4, 2);                             // 6, 7: case 20 (1 + 5)
            c.op32(117, 7000);                                        // 8: the default (1 + 7)
            c.op(247).op(112);                                        // marker + T
        };
    };
    EXPECT_EQ(intResult(this, program(20)), 5020);
    EXPECT_EQ(intResult(this, program(11)), 7011);
    EXPECT_EQ(intResult(this, program(10)), 3010);
}

TEST_F(VMTest, OneCaseTableHasOnlyTheDefault) {
    EXPECT_EQ(intResult(this, [](Code &c) { c.op(122).tableSwitch({2}).op(121).op(112); }), 1);
}

TEST_F(VMTest, StoreWidths) {
    // A word of locals; 196 stores 0x1FF as a byte and leaves -1; 203 leaves 0x1FF.
    EXPECT_EQ(intResult(this, [](Code &c) { c.op32(451, 8).op32(450, 0).op32(117, 0x1FF).op(196).op(112); }), -1);
    EXPECT_EQ(intResult(this, [](Code &c) { c.op32(451, 8).op32(117, 0x1FF).op32(450, 0).op(203).op(112); }), 0x1FF);
    // The byte stored is 0xFF: reading it back unsigned gives 255.
    EXPECT_EQ(intResult(this,
                        [](Code &c) {
                            c.op32(451, 8).op32(450, 0).op32(117, 0x1FF).op(217).op32(450, 0).op(147).op(112);
                        }),
              255);
}

TEST_F(VMTest, ImpliedConstants) {
    EXPECT_EQ(intResult(this, [](Code &c) { c.op(121).op(112); }), 0);
    EXPECT_EQ(intResult(this, [](Code &c) { c.op(120).op(112); }), -1);
    EXPECT_EQ(intResult(this, [](Code &c) { c.op(136).op(112); }), 15);
    EXPECT_EQ(intResult(this, [](Code &c) { c.op16(137, (uint32_t)-1).op(112); }), 0);
    EXPECT_EQ(intResult(this, [](Code &c) { c.op16(137, 10).op(112); }), 1024);
    EXPECT_EQ(intResult(this, [](Code &c) { c.op16(141, 8).op(433).op(112); }), 255);
    EXPECT_EQ(intResult(this, [](Code &c) { c.op16(140, 3).op(433).op(112); }), 8);
    EXPECT_EQ(intResult(this, [](Code &c) { c.op(139).op(433).op(112); }), 1);
    EXPECT_EQ(intResult(this, [](Code &c) { c.op(126).op(241).op(112); }), 8);  // T += 3
    EXPECT_EQ(intResult(this, [](Code &c) { c.op(126).op(254).op(112); }), 1);  // T -= 4
    EXPECT_EQ(intResult(this, [](Code &c) { c.op(519).op(112); }), 8);
}

TEST_F(VMTest, IntegerArithmetic) {
    struct Case {
        uint32_t s, t, op;
        RtInt32 want;
    } cases[] = {
        {7, 3, 259, 4},           {(uint32_t)-7, 2, 274, -3},  {(uint32_t)-7, 2, 291, -1},
        {0xFFFFFFF9u, 2, 276, 0x7FFFFFFC}, {(uint32_t)INT32_MIN, (uint32_t)-1, 274, INT32_MIN},
        {1, 31, 311, INT32_MIN},  {(uint32_t)-8, 1, 312, -4},  {(uint32_t)-8, 1, 313, 0x7FFFFFFC},
        {6, 3, 295, 2},           {6, 3, 301, 5},              {5, 9, 327, 0},
        {5, 9, 329, 0},           {(uint32_t)-1, 9, 329, 1},   {5, 5, 347, 1},
    };
    for (const Case &k : cases)
        EXPECT_EQ(intResult(this,
                            [&](Code &c) {
                                c.op32(117, k.s).op32(117, k.t).op(k.op);
                                if (k.op >= 347) c.op(247); // the pushed truth plus T
                                c.op(112);
                            }),
                  k.op >= 347 ? k.want + (RtInt32)k.t : k.want)
            << k.op;
}

TEST_F(VMTest, RandomRemainderStaysBelowT) {
    for (int i = 0; i < 20; i++) {
        RtInt32 v = intResult(this, [](Code &c) { c.op(131).op(392).op(112); });
        EXPECT_GE(v, 0);
        EXPECT_LT(v, 10);
    }
}

TEST_F(VMTest, EmbeddedGlobalReferenceTakesTwoCells) {
    Image im;
    im.globals = {{"g", RI_TYPE_INT32, {9, 0, 0, 0}}};
    // 0: jump by 3 over the pair (1, 2) to 3.
    im.function("f", 4, 1).op16(4, 3).embedded(584, 0, 0, {0xAA, 0xBB}).op(150).op(112);
    RtData r{};
    // Not jumped over, the pair would leave an address; 150 would then load 9.
    // Jumped over, 150 has nothing to load: the image is refused.
    EXPECT_EQ(load(im), nullptr);
    im.functions[0].code = Code{};
    im.functions[0].code.embedded(584, 0, 0, {0xAA}).op(150).op(112);
    EXPECT_EQ(run(im, &r), 0u);
    EXPECT_EQ(r.u.i32, 9);
}

} // namespace
