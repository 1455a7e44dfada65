// The run loop: the cell budget ends every endless loop, whichever cell
// jumps back (cells the loop runs itself and cells run by their handlers),
// and lets a bounded loop finish; repeated calls of one function stay right
// across a call stopped on a fault and read the shading record they are
// given before each call.
#include <functional>
#include <string>
#include <vector>

#include "quarn/rishader.h"
#include "vm/vmtest.h"

using vmasm::Code;
using vmasm::Image;

namespace {

// Runs small hand-assembled programs and compares each call's status and result with values worked
// out in C++. The rows of ENDLESS feed the parameterised EndlessLoops test, while the other tests
// build their images inline and either call one loaded program repeatedly or build a fresh image
// per table row. In these programs the last argument of `function` goes with the result read back:
// 1 for a word in `u.i32`, 4 for a double in `u.d`. The cell budget belongs to no single program,
// so the tests that change it put 0 back at their end.
struct Loop {
    const char *name;
    void (*code)(Code &);
};

// Relative offsets count cells from the jumping cell itself: 0 stays on it, and -2 in JumpBack
// goes from cell 2 to cell 0. Opcode 6 takes a cell number instead. The closing 112 would halt
// normally, so a jump wrongly not taken shows up as status 0.
const Loop ENDLESS[] = {
    {"JumpToItself", [](Code &c) { c.op16(4, 0).op(112); }},
    {"JumpBack", [](Code &c) { c.op(0).op(0).op16(4, (uint32_t)-2).op(112); }},
    {"AbsoluteJumpBack", [](Code &c) { c.op(0).op32(6, 0).op(112); }},
    {"PopJumpNonZeroBack", [](Code &c) { c.op(122).op16(7, (uint32_t)-1).op(112); }},
    {"CompareJumpToItself", [](Code &c) { c.op(122).op(122).op16(27, 0).op(112); }},
    {"CounterJumpToItself", [](Code &c) { c.op16(87, 1).op16(99, 0).op(112); }},
    {"SwitchToItself", [](Code &c) { c.op(122).tableSwitch({0}).op(112); }},
    {"SubtractJumpToItself", [](Code &c) { c.op16_32(105, 0, 0).op(112); }},
    {"IncrementJumpToItself", [](Code &c) { c.op32_32(108, 0, 0).op(112); }},
};

class EndlessLoops : public VMTest, public ::testing::WithParamInterface<Loop> {};

TEST_P(EndlessLoops, EndAtTheBudget) {
    RiVMSetCellBudget(100000);
    Image im;
    GetParam().code(im.function("f", 4, 1));
    // The -7 is a marker: a call stopped by the budget must leave the caller's result as it was.
    RtData r = integer(-7);
    EXPECT_EQ(run(im, &r), RI_VM_ERR_FAILED);
    EXPECT_EQ(r.u.i32, -7);
    // A budget of 0 lifts the limit, so the 100000 set here does not carry over to later tests.
    RiVMSetCellBudget(0);
}

// The generator gives each case a readable name; GoogleTest requires such names to be unique and
// free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Programs, EndlessLoops, ::testing::ValuesIn(ENDLESS),
                         [](const ::testing::TestParamInfo<Loop> &i) { return std::string(i.param.name); });

TEST_F(VMTest, BoundedLoopFinishesUnderALargeBudgetAndNotUnderASmallOne) {
    // 1000 turns of four cells.
    Image im;
    // Opcode 99 at cell 4 lowers the counter set by 93 and, once it reaches 0, jumps 2 cells to
    // the halt; until then cell 5 jumps back 3 to the addition at cell 2. The last turn skips cell
    // 5, so a full run takes 2 + 3999 + 1 = 4002 cells.
    im.function("loop", 4, 4)
        .op32(93, 1000)
        .opD(138, 0.0)
        .opD(245, 1.5)
        .opD(265, 0.999)
        .op16(99, 2)
        .op16(4, (uint32_t)-3)
        .op(112);
    RtVMProgram *p = load(im);
    ASSERT_NE(p, nullptr);
    double want = 0.0;
    // Same operations in the same order as the cells, so the rounding matches and the doubles can
    // be compared exactly.
    for (int i = 0; i < 1000; i++) want = (want + 1.5) * 0.999;
    struct Case {
        uint64_t budget;
        RtStatus status;
    } cases[] = {{100000, 0}, {1000, RI_VM_ERR_FAILED}, {0, 0}};
    // One loaded program serves all three budgets. 1000 cells run out near turn 250, and the
    // unlimited call after that must start again from a fresh counter and sum.
    for (const Case &k : cases) {
        RiVMSetCellBudget(k.budget);
        RtData r{};
        EXPECT_EQ(RiVMProgramCall(p, 0, nullptr, 0, &r), k.status) << k.budget;
        if (!k.status) {
            EXPECT_EQ(r.u.d, want) << k.budget;
        }
    }
    RiVMSetCellBudget(0);
}

TEST_F(VMTest, RepeatedCallsStayRightAroundACallStoppedOnAFault) {
    // f(a) = 100 / a, halting with the quotient.
    Image im;
    im.function("f", 4, 1).op32(117, 100).op32(504, 0).op(150).op(274).op(112);
    RtVMProgram *p = load(im);
    // g() = h(7), h(x) = x: a nested call between the repeated ones.
    Image nested;
    nested.function("g", 4, 1).op32_16(453, 4, 1).op32(456, 7).op(474).op(112);
    // Opcode 111 returns the word to g, which then halts with it; 112 here would halt inside h.
    nested.function("h", 4, 1).op32(504, 0).op(150).op8(111, 1);
    RtVMProgram *q = load(nested);
    ASSERT_NE(p, nullptr);
    ASSERT_NE(q, nullptr);
    RtData args[1] = {integer(0)};
    // Both zero divisors stop p on a fault; the next call is to p itself the first time and to q
    // the second, so state left by a fault would show in either program. Quotients drop the
    // fraction: 100 / 7 gives 14.
    struct Step {
        RtVMProgram *program;
        RtInt32 a;
        RtStatus status;
        RtInt32 result;
    } steps[] = {{p, 5, 0, 20},  {p, 4, 0, 25}, {p, 0, RI_VM_ERR_FAILED, -1}, {p, 2, 0, 50}, {p, 1, 0, 100},
                 {q, 0, 0, 7},   {p, 3, 0, 33}, {p, 0, RI_VM_ERR_FAILED, -1}, {q, 0, 0, 7},  {q, 0, 0, 7},
                 {p, 50, 0, 2},  {p, 7, 0, 14}};
    int i = 0;
    for (const Step &s : steps) {
        args[0].u.i32 = s.a;
        // Reset for each step, so a stopped call must leave -1 and cannot pass with the previous
        // step's result.
        RtData r = integer(-1);
        EXPECT_EQ(RiVMProgramCall(s.program, 0, s.program == p ? args : nullptr, s.program == p ? 1 : 0, &r),
                  s.status)
            << "step " << i;
        EXPECT_EQ(r.u.i32, s.result) << "step " << i;
        i++;
    }
}

// The shading loop sets the shading-globals pointer before every call, mostly
// to the record it set last time, whose values change between calls.
TEST_F(VMTest, ShadingGlobalsSetBeforeEachCallAreReadAfresh) {
    RtShadingGlobals g1{}, g2{};
    Image im;
    im.function("f", 4, 4).op16(505, 23).op(152).op(112); // the record's u
    RtVMProgram *p = load(im);
    ASSERT_NE(p, nullptr);
    RtVMGlobal *sg = nullptr;
    ASSERT_EQ(RiVMProgramFindGlobal(p, "$shader_globals", &sg), 0u);
    // Repeating g1 with a new u catches a value kept because the pointer did not change: the
    // second step must give 0.5, not 0.25. Going to g2 and back checks that a changed pointer is
    // followed too.
    struct Step {
        RtShadingGlobals *record;
        double u;
    } steps[] = {{&g1, 0.25}, {&g1, 0.5}, {&g1, 0.75}, {&g2, 1.5}, {&g2, 2.5}, {&g1, 3.0}, {&g1, 3.5}};
    int i = 0;
    for (const Step &k : steps) {
        k.record->u = k.u;
        RtData v{};
        v.type = RI_TYPE_GENERICPTR;
        v.u.ptr = k.record;
        ASSERT_EQ(RiVMGlobalSetValue(sg, &v), 0u);
        RtData r{};
        ASSERT_EQ(RiVMProgramCall(p, 0, nullptr, 0, &r), 0u) << "step " << i;
        EXPECT_EQ(r.u.d, k.u) << "step " << i;
        i++;
    }
}

// Cells the loop runs itself give their opcodes' results: doubles and 32-bit
// words computed here, and compare-and-jump cells of every kind, both ways.
TEST_F(VMTest, CellsRunByTheLoopGiveTheirOpcodesResults) {
    // Operands are picked to tell near misses apart: floor of -2.5 is -3 where truncation gives
    // -2, and -5 read as unsigned would become 4294967291. The fraction case computes -2.25 - (-3)
    // = 0.75.
    struct DoubleCase {
        const char *name;
        std::function<void(Code &)> code;
        double want;
    } doubles[] = {
        {"add", [](Code &c) { c.opD(138, 1.25).opD(138, -3.5).op(248); }, 1.25 + -3.5},
        {"subtract", [](Code &c) { c.opD(138, 1.25).opD(138, -3.5).op(260); }, 1.25 - -3.5},
        {"multiply", [](Code &c) { c.opD(138, 1.1).opD(138, 3.3).op(267); }, 1.1 * 3.3},
        {"divide", [](Code &c) { c.opD(138, 1.0).opD(138, 3.0).op(275); }, 1.0 / 3.0},
        {"add constant", [](Code &c) { c.opD(138, 0.1).opD(245, 0.2); }, 0.1 + 0.2},
        {"subtract constant", [](Code &c) { c.opD(138, 0.1).opD(257, 0.3); }, 0.1 - 0.3},
        {"multiply constant", [](Code &c) { c.opD(138, 0.7).opD(265, 0.3); }, 0.7 * 0.3},
        {"divide constant", [](Code &c) { c.opD(138, 2.0).opD(273, 7.0); }, 2.0 / 7.0},
        {"add then multiply", [](Code &c) { c.opD(138, 0.3).opD(245, 0.1).opD(265, 0.7); }, (0.3 + 0.1) * 0.7},
        {"multiply then add", [](Code &c) { c.opD(138, 0.3).opD(265, 0.1).opD(245, 0.7); }, 0.3 * 0.1 + 0.7},
        {"floor", [](Code &c) { c.opD(138, -2.5).op(393); }, -3.0},
        {"fraction", [](Code &c) { c.opD(138, -2.25).op(113).op(393).op(260); }, 0.75},
        {"from signed", [](Code &c) { c.op32(117, (uint32_t)-5).op(424); }, -5.0},
    };
    for (const DoubleCase &k : doubles) {
        Image im;
        Code &c = im.function("f", 4, 4);
        k.code(c);
        c.op(112);
        RtData r{};
        EXPECT_EQ(run(im, &r), 0u) << k.name;
        EXPECT_EQ(r.u.d, k.want) << k.name;
    }
    // Negative short constants check sign extension, and 0x10000 does not fit in 16 bits, so it
    // needs the wide form. Swap turns 7 - 2 into 2 - 7, giving -5 rather than 5.
    struct WordCase {
        const char *name;
        std::function<void(Code &)> code;
        RtInt32 want;
    } words[] = {
        {"add", [](Code &c) { c.op32(117, 7).op32(117, (uint32_t)-9).op(247); }, -2},
        {"subtract", [](Code &c) { c.op32(117, 7).op32(117, 9).op(259); }, -2},
        {"add short constant", [](Code &c) { c.op32(117, 7).op16(243, (uint32_t)-3); }, 4},
        {"add constant", [](Code &c) { c.op32(117, 7).op32(244, 0x10000); }, 0x10007},
        {"subtract short constant", [](Code &c) { c.op32(117, 7).op16(255, 10); }, -3},
        {"subtract constant", [](Code &c) { c.op32(117, 7).op32(256, 0x10000); }, 7 - 0x10000},
        {"short constant", [](Code &c) { c.op16(119, (uint32_t)-300); }, -300},
        {"zero the top", [](Code &c) { c.op32(117, 7).op(535); }, 0},
        {"swap", [](Code &c) { c.op32(117, 7).op32(117, 2).op(114).op(259); }, 2 - 7},
        {"drop", [](Code &c) { c.op32(117, 7).op32(117, 2).op(115); }, 7},
        {"duplicate", [](Code &c) { c.op32(117, 7).op(113).op(247); }, 14},
        {"register", [](Code &c) { c.op16(88, 41).op(97); }, 41},
    };
    for (const WordCase &k : words) {
        Image im;
        Code &c = im.function("f", 4, 1);
        k.code(c);
        c.op(112);
        RtData r{};
        EXPECT_EQ(run(im, &r), 0u) << k.name;
        EXPECT_EQ(r.u.i32, k.want) << k.name;
    }
    // Each helper returns a function that pushes one operand; x is captured by value because that
    // function outlives the helper's call.
    auto d = [](double x) { return [x](Code &c) { c.opD(138, x); }; };
    auto i = [](RtInt32 x) { return [x](Code &c) { c.op32(117, (uint32_t)x); }; };
    // `s` is pushed before `t`, and the condition reads s against t: 77 jumps when s < t. Pairing
    // -2 with 1 also tells signed from unsigned order, since -2 as an unsigned word is the larger.
    struct JumpCase {
        uint32_t op;
        std::function<void(Code &)> s, t;
        bool jumps;
    } jumps[] = {
        {27, i(5), i(5), true},       {27, i(5), i(6), false},     {37, i(5), i(6), true},
        {37, i(5), i(5), false},      {79, d(-1), d(0.5), true},   {79, d(0.5), d(0.5), false},
        {69, d(0.5), d(0.5), true},   {69, d(0.75), d(0.5), false}, {59, d(0.75), d(0.5), true},
        {59, d(0.5), d(0.5), false},  {49, d(0.5), d(0.5), true},  {49, d(0.25), d(0.5), false},
        {77, i(-2), i(1), true},      {77, i(1), i(-2), false},    {67, i(-2), i(-2), true},
        {67, i(1), i(-2), false},     {57, i(1), i(-2), true},     {57, i(-2), i(1), false},
        {47, i(-2), i(-2), true},     {47, i(-2), i(1), false},
    };
    for (const JumpCase &k : jumps) {
        Image im;
        // Depth 3 is exactly enough: the compare leaves both operands on the stack and the marker
        // goes on top.
        Code &c = im.function("f", 3, 1);
        k.s(c);
        k.t(c);
        // The compare is cell 2. Taken, it lands on cell 5 and pushes 100; otherwise cell 3 pushes
        // 200 and cell 4 jumps over cell 5 to the halt.
        c.op16(k.op, 3).op32(117, 200).op16(4, 2).op32(117, 100).op(112);
        RtData r{};
        EXPECT_EQ(run(im, &r), 0u) << k.op;
        EXPECT_EQ(r.u.i32, k.jumps ? 100 : 200) << k.op << " " << k.jumps;
    }
}

} // namespace
