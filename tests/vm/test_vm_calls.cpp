// Calls: arguments and results, nested calls, native calls through the
// registry's stubs, the checked address space, and the faults that end a call.
#include <cmath>
#include <cstring>

#include "risystem/vmstub.h"
#include "vm/vmtest.h"

using vmasm::Bytes;
using vmasm::Code;
using vmasm::Image;

namespace {

// The + 1 takes in the terminating zero, so text("hello") is a block of 6 bytes and a string
// function finds the end inside the region it was given.
Bytes text(const char *s) { return Bytes(s, s + std::strlen(s) + 1); }

// ---- Natives the tests register ----------------------------------------------------------

RtNat32 countStub(const RtData *a, RtNat32 n, RtData *r) {
    // A request to describe comes with a null list and RI_VM_STUB_DESCRIBE as the count, as
    // StubRefusesAShortList shows for a marshalled stub. It has to be answered before n is taken
    // for a number of records.
    if (vmstub::describe(a, n, r, true, 0)) return 0;
    r->type = RI_VM_STUB_VALUE;
    // Zeroing the double clears the union's eight bytes first; the count then fills four of them
    // and the rest hold no leftovers.
    r->u.d = 0;
    r->u.n32 = n;
    return n;
}
// A stub written by hand has no Marshal to give its shape, so it is noted here. The arguments
// after the name repeat those passed to describe above; keep the two in step, because the loader
// goes by the noted shape.
VMSTUB_SHAPE(countStub, true, 0);

int g_hostValue = 77;
int *hostPointer() { return &g_hostValue; }
// The -1 for null keeps a lost pointer apart from the 77 that g_hostValue holds.
int readInt(const int *p) { return p ? *p : -1; }
int g_calls = 0;
// The count goes up before the sum is formed, so g_calls tells whether the function itself ran,
// whatever the stub around it reported.
int twoArguments(int a, int b) { return ++g_calls, a + b; }

// Three doubles make 24 bytes, the size a block must have before its address may be passed as a
// Triple.
struct Triple {
    double x, y, z;
};
double sumTriple(const Triple *t) { return t ? t->x + t->y + t->z : -1.0; }

RtStatus stopMachine() { return RiVMTerminate(); }

// NestedTopLevelCallIsRefused sets this before it starts the program, since reenter takes no
// argument that could name the program to call.
RtVMProgram *g_running = nullptr;
RtStatus g_nestedStatus = 0;
// The nested status is kept aside for the test and the return is 1 either way, so the outer
// program carries on and its own result can be checked separately.
int reenter() {
    g_nestedStatus = RiVMProgramCall(g_running, 0, nullptr, 0, nullptr);
    return 1;
}

class Calls : public VMTest {
protected:
    // The base set-up runs first, and the names are registered before a test loads an image whose
    // externals use them. g_calls outlives a single test, so it is cleared here.
    void SetUp() override {
        VMTest::SetUp();
        RiVMNativeRegister("test.count", countStub);
        RiVMNativeRegister("test.hostPointer", vmstub::Marshal<hostPointer>::stub);
        RiVMNativeRegister("test.readInt", vmstub::Marshal<readInt>::stub);
        RiVMNativeRegister("test.twoArguments", vmstub::Marshal<twoArguments>::stub);
        RiVMNativeRegister("test.reenter", vmstub::Marshal<reenter>::stub);
        RiVMNativeRegister("test.sumTriple", vmstub::Marshal<sumTriple>::stub);
        RiVMNativeRegister("test.stopMachine", vmstub::Marshal<stopMachine>::stub);
        g_calls = 0;
    }
};

TEST_F(Calls, VectorArgumentIsWrittenInTheCallersRecord) {
    Image im;
    // The argument area holds the address of the caller's three doubles.
    im.function("f").op32(504, 0).op(150).opD(227, 42.0).op32(540, 4).opD(227, -1.5).op8(111, 0);
    RtData args[1]{};
    args[0].type = RI_TYPE_VECTOR;
    // All three components start at 1.0 so that a stray write shows: the program changes the first
    // and the third, and the middle one must still be 1.0.
    args[0].u.dv[0] = args[0].u.dv[1] = args[0].u.dv[2] = 1.0;
    RtData r = number(5.0);
    EXPECT_EQ(run(im, &r, args, 1), 0u);
    EXPECT_EQ(args[0].u.dv[0], 42.0);
    EXPECT_EQ(args[0].u.dv[1], 1.0);
    EXPECT_EQ(args[0].u.dv[2], -1.5);
    EXPECT_EQ(args[0].type, (RtType)RI_TYPE_VECTOR);
    EXPECT_EQ(r.u.d, 5.0); // an outermost return leaves the result untouched
}

TEST_F(Calls, VectorArgumentCannotReachTheTypeWord) {
    Image im;
    // The same argument address is used as in the vector test above, but the store is aimed at the
    // record's type. The call must fail and leave the type alone, since the type tells the host
    // how to read the union.
    im.function("f").op32(504, 0).op(150).op(528).op32(226, 9).op8(111, 0);
    RtData args[1]{};
    args[0].type = RI_TYPE_VECTOR;
    EXPECT_EQ(run(im, nullptr, args, 1), RI_VM_ERR_FAILED);
    EXPECT_EQ(args[0].type, (RtType)RI_TYPE_VECTOR);
}

TEST_F(Calls, HaltGivesTheReturnKind) {
    // The same body runs under two return kinds. With kind 4 the halt replaces both the type and
    // the value of r, giving the double 2.25; with kind 7 r keeps the integer 3 it came in with.
    for (uint32_t kind : {4u, 7u}) {
        Image im;
        im.function("f", 4, kind).opD(138, 2.25).op(112);
        RtData r = integer(3);
        EXPECT_EQ(run(im, &r), 0u);
        if (kind == 4) {
            EXPECT_EQ(r.type, (RtType)RI_TYPE_DOUBLE);
            EXPECT_EQ(r.u.d, 2.25);
        } else {
            EXPECT_EQ(r.type, (RtType)RI_TYPE_INT32);
            EXPECT_EQ(r.u.i32, 3);
        }
    }
}

TEST_F(Calls, DataArgumentWritesNothing) {
    Image im;
    im.function("f", 4, 1).op32(504, 0).op(150).op(112);
    // The data record takes no room in the argument area: offset 0 already holds the second
    // record's value, so the program returns 31.
    RtData args[2] = {RtData{}, integer(31)};
    args[0].type = RI_TYPE_DATA;
    RtData r{};
    EXPECT_EQ(run(im, &r, args, 2), 0u);
    EXPECT_EQ(r.u.i32, 31);
}

TEST_F(Calls, NestedCallPassesItsValue) {
    Image im;
    // f: prepare g with a 4-byte area, write 41, call; halt with g's value.
    im.function("f", 4, 1).op32_16(453, 4, 1).op32(456, 41).op(474).op(112);
    // g: its argument plus 1, returned.
    im.function("g", 4, 1).op32(504, 0).op(150).op(239).op8(111, 1);
    RtData r{};
    EXPECT_EQ(run(im, &r), 0u);
    EXPECT_EQ(r.u.i32, 42);
}

TEST_F(Calls, ByNameRunsTheFirstOfTwo) {
    Image im;
    // Both functions load under one name. The first gives 2 and the second would give 3, so the
    // result shows which one the lookup chose.
    im.function("same", 4, 1).op(123).op(112);
    im.function("same", 4, 1).op(124).op(112);
    RtVMProgram *p = load(im);
    ASSERT_NE(p, nullptr);
    RtData r{};
    EXPECT_EQ(RiVMProgramCallByName(p, "same", nullptr, 0, &r), 0u);
    EXPECT_EQ(r.u.i32, 2);
    // A name that no function has is reported as status 2, which differs from the RI_VM_ERR_FAILED
    // of a call that was stopped.
    EXPECT_EQ(RiVMProgramCallByName(p, "other", nullptr, 0, &r), 2u);
}

TEST_F(Calls, NativeArgumentsAppendWithoutReset) {
    Image im;
    im.externals = {"test.count"};
    Code &c = im.function("f", 4, 1);
    // A native call leaves its records in the list. The second call follows without a reset, so
    // its one record joins the two already there and the count is 3. The first call's value is
    // dropped to leave the second on top.
    c.op(476).op32(479, 1).op32(479, 2).op16(475, 0).op(115); // two records
    c.op32(479, 3).op16(475, 0).op(112);                      // three: appended
    RtData r{};
    EXPECT_EQ(run(im, &r), 0u);
    EXPECT_EQ(r.u.i32, 3);
}

TEST_F(Calls, RuntimeNamesByName) {
    // The bytes 0xC8 and 0x64 are 200 and 100 when compared unsigned, but 0xC8 would be negative
    // as a signed char and turn the order round. The expected values are exactly 1 and -1,
    // although C promises no more than the sign.
    struct Case {
        const char *name;
        const char *a, *b;
        RtInt32 want;
    } cases[] = {
        {"strlen", "hello", nullptr, 5}, {"strcmp", "\xC8", "\x64", 1}, {"strcmp", "\x64", "\xC8", -1},
        {"strcmp", "same", "same", 0},   {"memcmp", "ab\xC8", "ab\x64", 1}, {"strspn", "aabx", "ab", 3},
    };
    for (const Case &k : cases) {
        Image im;
        im.externals = {k.name};
        im.blocks = {text(k.a)};
        if (k.b) im.blocks.push_back(text(k.b));
        Code &c = im.function("f", 4, 1);
        c.op(476).op32(452, 0).op(493);
        if (k.b) c.op32(452, 1).op(493);
        // memcmp needs a length as its third argument. Three bytes reach the differing last letter
        // of "ab\xC8" and "ab\x64" and stop before the terminator.
        if (std::string(k.name) == "memcmp") c.op32(482, 3);
        c.op16(475, 0).op(112);
        RtData r{};
        EXPECT_EQ(run(im, &r), 0u) << k.name;
        EXPECT_EQ(r.u.i32, k.want) << k.name << " " << k.a;
    }
}

TEST_F(Calls, FrexpStoresTheExponentThroughItsPointer) {
    Image im;
    im.externals = {"frexp"};
    Code &c = im.function("f", 4, 4);
    // 8.0 is 0.5 times 2 to the power 4. frexp returns the 0.5 and writes the 4 into the local
    // through the pointer; adding the two gives 4.5, so one number proves that both results
    // arrived.
    c.op32(451, 8).op(476).opD(484, 8.0).op32(450, 0).op(493).op16(475, 0); // 0.5 on the stack
    c.op32(450, 0).op(150).op(424).op(248).op(112);                         // + 4.0
    RtData r{};
    EXPECT_EQ(run(im, &r), 0u);
    EXPECT_EQ(r.u.d, 4.5);
    // The host's own frexp confirms the two parts from which the expected 4.5 is made.
    int e = 0;
    EXPECT_EQ(std::frexp(8.0, &e), 0.5);
    EXPECT_EQ(e, 4);
}

TEST_F(Calls, PerrorPushesNothing) {
    Image im;
    im.externals = {"perror"};
    im.blocks = {text("vm test")};
    // The 6 is pushed before the call. perror returns nothing, so the halt must find that 6 on
    // top; a value pushed for the call would hide it.
    im.function("f", 4, 1).op(127).op(476).op32(452, 0).op(493).op16(475, 0).op(112);
    RtData r{};
    EXPECT_EQ(run(im, &r), 0u);
    EXPECT_EQ(r.u.i32, 6);
}

TEST_F(Calls, RuntimeNamesComeFirst) {
    RtNat32 count = 0, capacity = 0;
    RiVMNativeCount(&count, &capacity);
    // The 7 is the number of names SetUp registers, so a native added there changes this sum.
    EXPECT_EQ(count, 43u + 7u);
    RtVMStub strlenStub = RiVMNativeFind("strlen");
    ASSERT_NE(strlenStub, nullptr);
    // Registering a name that is already taken still returns 0, yet the lookup goes on giving the
    // runtime's stub. The status alone does not show that a stub was replaced.
    EXPECT_EQ(RiVMNativeRegister("strlen", countStub), 0u);
    EXPECT_EQ(RiVMNativeFind("strlen"), strlenStub);
}

TEST_F(Calls, PointerArgumentsAreChecked) {
    struct Case {
        const char *name;
        std::function<void(Code &)> pushPointer;
    } cases[] = {
        {"Constant", [](Code &c) { c.op32(117, 0x1234); }},
        {"PastRegionEnd", [](Code &c) { c.op32(452, 0).op32(244, 2); }}, // "ab" without its terminator
        {"HostAddress", [](Code &c) { c.op32(117, 0x7FFF1234u); }},
        {"UnknownHandle", [](Code &c) { c.op32(117, 0xC0001000u); }},
    };
    for (const Case &k : cases) {
        Image im;
        im.externals = {"strlen"};
        // The block is two bytes long, so the address at offset 2 is already its end and no byte
        // is left to read there.
        im.blocks = {Bytes{'a', 'b'}};
        Code &c = im.function("f", 4, 1);
        c.op(476);
        k.pushPointer(c);
        c.op(493).op16(475, 0).op(112);
        EXPECT_EQ(run(im, nullptr), RI_VM_ERR_FAILED) << k.name;
    }
}

// A stub passes a pointer only to a region that holds the whole record, and
// a record in the machine's memory only for a program of the kit.
TEST_F(Calls, PointerArgumentMustHoldItsRecord) {
    // Both refused cases differ from the accepted one in a single point, first the size and then
    // the origin, so a failure tells which check is at work.
    struct Case {
        size_t size;
        RtVMOrigin origin;
        bool runs;
    } cases[] = {{24, RI_VM_ORIGIN_KIT, true}, {16, RI_VM_ORIGIN_KIT, false}, {24, RI_VM_ORIGIN_DOCUMENT, false}};
    for (const Case &k : cases) {
        Image im;
        im.externals = {"test.sumTriple"};
        Bytes block;
        for (double d : {1.0, 2.0, 4.0}) vmasm::putD(block, d);
        // Cutting the block to 16 bytes removes the third double. Left whole, it gives 1 + 2 + 4 =
        // 7.
        block.resize(k.size);
        im.blocks = {block};
        im.function("f", 4, 4).op(476).op32(452, 0).op(493).op16(475, 0).op(112);
        RtVMProgram *p = load(im, k.origin);
        ASSERT_NE(p, nullptr);
        RtData r{};
        EXPECT_EQ(RiVMProgramCall(p, 0, nullptr, 0, &r), k.runs ? 0u : RI_VM_ERR_FAILED) << k.size << " " << k.origin;
        if (k.runs) {
            EXPECT_EQ(r.u.d, 7.0);
        }
    }
}

TEST_F(Calls, PointerResultBecomesAHandle) {
    Image im;
    im.externals = {"test.hostPointer", "test.readInt"};
    Code &c = im.function("f", 4, 1);
    // readInt reaches 77 through the handle, and the comparison on the next line adds 1 if the
    // handle's word is at least 0xC0000000. The total of 78 therefore proves both the round trip
    // and the range the word lies in.
    c.op(476).op16(475, 0).op(113).op(476).op(493).op16(475, 1); // handle, readInt(handle)
    c.op(114).op32(117, 0xC0000000u).op(339).op(247).op(112);   // + (handle >= 0xC0000000)
    RtData r{};
    EXPECT_EQ(run(im, &r), 0u);
    EXPECT_EQ(r.u.i32, 78);
    // A handle names no bytes: loading through it stops the call.
    Image bad;
    bad.externals = {"test.hostPointer"};
    bad.function("f", 4, 1).op(476).op16(475, 0).op(150).op(112);
    EXPECT_EQ(run(bad, nullptr), RI_VM_ERR_FAILED);
}

TEST_F(Calls, StubRefusesAShortList) {
    RtData args[2] = {integer(2), integer(3)};
    RtData r{};
    // Called directly, the stub gets one record for two parameters. It must refuse before the
    // function runs, which g_calls staying at 0 confirms.
    EXPECT_EQ(vmstub::Marshal<twoArguments>::stub(args, 1, &r), RI_ERR_BAD_ARG);
    EXPECT_EQ(r.type, RI_VM_STUB_REFUSED);
    EXPECT_EQ(g_calls, 0);
    // For this stub the return is also the function's value, 2 + 3 = 5, so r.type is what tells a
    // refusal's status from a result.
    EXPECT_EQ(vmstub::Marshal<twoArguments>::stub(args, 2, &r), 5u);
    EXPECT_EQ(r.type, RI_VM_STUB_VALUE);
    EXPECT_EQ(g_calls, 1);
    // Described without a call.
    r = RtData{};
    EXPECT_EQ(vmstub::Marshal<twoArguments>::stub(nullptr, RI_VM_STUB_DESCRIBE, &r), 0u);
    EXPECT_EQ(r.type, RI_VM_STUB_VALUE);
    // The description gives the number of parameters, 2, in place of a value.
    EXPECT_EQ(r.u.n32, 2u);
    EXPECT_EQ(g_calls, 1);
    // From a program: one record for a two-parameter function stops the call.
    Image im;
    im.externals = {"test.twoArguments"};
    im.function("f", 4, 1).op(476).op32(479, 1).op16(475, 0).op(112);
    EXPECT_EQ(run(im, nullptr), RI_VM_ERR_FAILED);
    EXPECT_EQ(g_calls, 1);
}

// Stubs of the plain shape: they read their first record (a null list is
// not theirs to expect) and count the calls that reach them.
int g_plainCalls = 0;
RtNat32 plainStub(const RtData *a, RtNat32, RtData *r) {
    ++g_plainCalls;
    r->type = RI_VM_STUB_VALUE;
    r->u.d = 0;
    r->u.n32 = a[0].u.n32 + 1;
    return 0;
}
// A function of its own, so that it has an address for which no shape was noted, while its work is
// the same as plainStub's.
RtNat32 plainStubOfNoShape(const RtData *a, RtNat32 n, RtData *r) { return plainStub(a, n, r); }

// The loader takes what a native call leaves from the registration: loading
// calls no stub. A stub whose shape was noted loads and runs once per call;
// one of no noted shape cannot be proved and its program does not load.
TEST_F(Calls, LoadingCallsNoStub) {
    ASSERT_EQ(RiVMStubShapeSet(plainStub, 1, 1), 0u);
    EXPECT_EQ(RiVMStubShapeSet(nullptr, 1, 1), RI_ERR_BAD_ARG);
    ASSERT_EQ(RiVMNativeRegister("test.plain", plainStub), 0u);
    ASSERT_EQ(RiVMNativeRegister("test.plainOfNoShape", plainStubOfNoShape), 0u);
    struct Case {
        const char *name;
        bool loads;
    } cases[] = {{"test.plain", true}, {"test.plainOfNoShape", false}};
    for (const Case &k : cases) {
        // Reset per case, because the count must be 0 after loading and exactly 1 after the call.
        g_plainCalls = 0;
        Image im;
        im.externals = {k.name};
        im.function("f", 4, 1).op(476).op32(479, 41).op16(475, 0).op(112);
        RtVMProgram *p = load(im);
        EXPECT_EQ(p != nullptr, k.loads) << k.name;
        EXPECT_EQ(g_plainCalls, 0) << k.name;
        // For the stub of no noted shape a null program is the expected outcome, and there is
        // nothing to run.
        if (!p) continue;
        RtData r{};
        EXPECT_EQ(RiVMProgramCall(p, 0, nullptr, 0, &r), 0u) << k.name;
        EXPECT_EQ(r.u.i32, 42) << k.name;
        EXPECT_EQ(g_plainCalls, 1) << k.name;
    }
}

TEST_F(Calls, NestedTopLevelCallIsRefused) {
    Image im;
    im.externals = {"test.reenter"};
    // The program adds its own 1 to the 1 that reenter returns. Reaching 2 shows that the outer
    // call went on after the inner one was refused.
    im.function("f", 4, 1).op(122).op(476).op16(475, 0).op(247).op(112);
    g_running = load(im);
    ASSERT_NE(g_running, nullptr);
    RtData r{};
    EXPECT_EQ(RiVMProgramCall(g_running, 0, nullptr, 0, &r), 0u);
    EXPECT_EQ(r.u.i32, 2);
    EXPECT_EQ(g_nestedStatus, RI_VM_ERR_FAILED);
}

// A native cannot stop the machine or destroy the program under the call.
TEST_F(Calls, MachineStaysWhileAProgramRuns) {
    Image im;
    im.externals = {"test.stopMachine"};
    im.function("f", 4, 2).op(476).op16(475, 0).op(112);
    RtData r{};
    // The outer call succeeds. The refusal is the value RiVMTerminate handed to the native, which
    // the program returns as its result, and the strlen lookup below shows that the registry is
    // still there.
    EXPECT_EQ(run(im, &r), 0u);
    EXPECT_EQ(r.u.n32, RI_VM_ERR_FAILED);
    EXPECT_NE(RiVMNativeFind("strlen"), nullptr);
}

struct Fault {
    const char *name;
    std::function<void(Code &)> code;
};
// Several bodies miss by the smallest step, such as filling 17 bytes of a 16-byte block or copying
// 9 bytes between blocks of 8, so the exact edge is tested. Where a body ends in op(112), an
// unchecked fault would reach the halt and change the result.
const Fault FAULTS[] = {
    {"DivideByZero", [](Code &c) { c.op(122).op(121).op(274).op(112); }},
    {"RemainderByZero", [](Code &c) { c.op(122).op(121).op(292).op(112); }},
    {"DivideByZeroImmediate", [](Code &c) { c.op(122).op32(272, 0).op(112); }},
    {"RandomByZero", [](Code &c) { c.op(121).op(392).op(112); }},
    {"LoadFromConstant", [](Code &c) { c.op32(117, 0x1234).op(150).op(112); }},
    {"LoadFromHostAddress", [](Code &c) { c.op32(117, 0x7FFFF000u).op(150).op(112); }},
    {"StoreToNull", [](Code &c) { c.op(121).op32(226, 5).op(112); }},
    {"LoadFromFreedBlock", [](Code &c) { c.op32(377, 16).op(113).op(379).op(150).op(112); }},
    {"FreeNotABlock", [](Code &c) { c.op32(450, 0).op(379).op(121).op(112); }},
    {"BlockTooLarge", [](Code &c) { c.op32(377, 0x7FFFFFFF).op(112); }},
    {"FillPastBlock", [](Code &c) { c.op32(377, 16).op16_32(382, 0xAB, 17).op(112); }},
    {"CopyPastBlock", [](Code &c) { c.op32(377, 8).op32(377, 8).op32(384, 9).op(112); }},
    {"VectorPastBlock", [](Code &c) { c.op32(377, 16).opD(555, 2.0).op(112); }},
    {"LocalsExhausted", [](Code &c) { c.op32(451, 0x100001).op(121).op(112); }},
    {"ArgumentStackExhausted", [](Code &c) { c.op32_16(453, 0x80001, 0).op(474).op(112); }},
    {"EndlessLoop", [](Code &c) { c.op16(4, 0); }},
    {"EndlessRecursion", [](Code &c) { c.op32_16(453, 64, 0).op(474).op(112); }},
    {"NativeRecordsExhausted", [](Code &c) { c.op32(479, 1).op16(4, -1); }},
};

class Faults : public Calls, public ::testing::WithParamInterface<Fault> {};

TEST_P(Faults, EndTheCall) {
    // A small budget makes the endless loop end soon; running out of cells gives the same status
    // as the other faults.
    RiVMSetCellBudget(100000);
    Image im;
    GetParam().code(im.function("f", 4, 1));
    // The -7 is a marker: a call that ends in a fault must not write its result.
    RtData r = integer(-7);
    EXPECT_EQ(run(im, &r), RI_VM_ERR_FAILED);
    EXPECT_EQ(r.u.i32, -7);
    // The machine is usable afterwards.
    Image ok;
    ok.function("f", 4, 1).op(123).op(112);
    // After the endless loop this also shows that the next call does not inherit the used-up
    // budget.
    EXPECT_EQ(run(ok, &r), 0u);
    EXPECT_EQ(r.u.i32, 2);
}

// The fault's name becomes part of the test's name, so names in the table must be unique and keep
// to characters GoogleTest accepts.
INSTANTIATE_TEST_SUITE_P(Programs, Faults, ::testing::ValuesIn(FAULTS),
                         [](const ::testing::TestParamInfo<Fault> &i) { return std::string(i.param.name); });

TEST_F(Calls, StoreToAWordNamingNothingTouchesNothing) {
    Image im;
    im.blocks = {Bytes(8, 0)};
    // Store 5 at the block's start, then at 16 bytes past it: the second stops the call.
    im.function("f", 4, 1).op32(452, 0).op32(226, 5).op32(244, 16).op32(226, 6).op(112);
    RtVMProgram *p = load(im);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(RiVMProgramCall(p, 0, nullptr, 0, nullptr), RI_VM_ERR_FAILED);
}

TEST_F(Calls, ProgramWritesItsGlobal) {
    Image im;
    // The bytes 1, 0, 0, 0 are the number 1, low byte first. The global keeps its value between
    // calls of the loaded program: the first call makes it 2 and the second 3, and the host then
    // reads the same 3 by name.
    im.globals = {{"counter", RI_TYPE_NAT32, {1, 0, 0, 0}}};
    im.function("f", 4, 2).embedded(584, 0, 0, {}).op(113).op(150).op(239).op(198).op(112);
    RtVMProgram *p = load(im);
    ASSERT_NE(p, nullptr);
    RtData r{};
    ASSERT_EQ(RiVMProgramCall(p, 0, nullptr, 0, &r), 0u);
    ASSERT_EQ(RiVMProgramCall(p, 0, nullptr, 0, &r), 0u);
    EXPECT_EQ(r.u.n32, 3u);
    RtVMGlobal *g = nullptr;
    ASSERT_EQ(RiVMProgramFindGlobal(p, "counter", &g), 0u);
    RtData v{};
    RiVMGlobalGetValue(g, &v);
    EXPECT_EQ(v.u.n32, 3u);
}

TEST_F(Calls, AllocatedBlocksHoldData) {
    Image im;
    Code &c = im.function("f", 4, 1);
    // The 40 is loaded before the block is freed, so the halt returns a value already on the
    // stack. LoadFromFreedBlock in the table above is the opposite order.
    c.op32(377, 32).op(113).op32(226, 40).op(113).op(150).op(114).op(379).op(112);
    RtData r{};
    EXPECT_EQ(run(im, &r), 0u);
    EXPECT_EQ(r.u.i32, 40);
}

} // namespace

#include "quarn/rishader.h"

namespace {

// Opcode 505 names the shading globals of the point through "$shader_globals":
// values can be read and written; the record's pointers cannot be changed.
TEST_F(Calls, ShadingGlobalsView) {
    RtShadingGlobals g{};
    g.u = 0.75;
    // The pointer is given a real address so that a changed or leaked one can be noticed; ci keeps
    // a copy for the comparison after the refused store.
    g.Ci = g.CiStore;
    RtDouble *ci = g.Ci;
    // Loads a one-function program and points its "$shader_globals" at g before handing it back.
    // The global holds the address of g, so g has to outlive the calls.
    auto program = [&](const std::function<void(Code &)> &code, uint32_t kind) {
        Image im;
        code(im.function("f", 4, kind));
        RtVMProgram *p = load(im);
        RtVMGlobal *sg = nullptr;
        EXPECT_EQ(RiVMProgramFindGlobal(p, "$shader_globals", &sg), 0u);
        RtData v{};
        v.type = RI_TYPE_GENERICPTR;
        v.u.ptr = &g;
        RiVMGlobalSetValue(sg, &v);
        return p;
    };
    RtData r{};
    RtVMProgram *p = program([](Code &c) { c.op16(505, 23).op(152).op(112); }, 4);
    EXPECT_EQ(RiVMProgramCall(p, 0, nullptr, 0, &r), 0u);
    EXPECT_EQ(r.u.d, 0.75);
    p = program([](Code &c) { c.op16(505, 22).opD(227, 0.5).op(112); }, 0);
    EXPECT_EQ(RiVMProgramCall(p, 0, nullptr, 0, nullptr), 0u);
    EXPECT_EQ(g.alpha, 0.5);
    // The store is aimed at a slot that holds a pointer. The call must stop and g.Ci must still
    // equal the copy taken at the start.
    p = program([](Code &c) { c.op16(505, 0).op32(226, 0x1234).op(112); }, 0);
    EXPECT_EQ(RiVMProgramCall(p, 0, nullptr, 0, nullptr), RI_VM_ERR_FAILED);
    EXPECT_EQ(g.Ci, ci);
    // Nor read: the pointer slots hold host addresses, whole or in halves.
    for (int load : {152, 150}) {
        p = program([load](Code &c) { c.op16(505, 0).op(load).op(112); }, 4);
        // Cleared before the call, so that a null u.ptr afterwards proves that no part of the host
        // address came out through the result.
        r = RtData{};
        EXPECT_EQ(RiVMProgramCall(p, 0, nullptr, 0, &r), RI_VM_ERR_FAILED) << load;
        EXPECT_EQ(r.u.ptr, nullptr) << load;
    }
    // Without the globals set, the address names nothing.
    Image im;
    im.function("f", 4, 4).op16(505, 23).op(152).op(112);
    EXPECT_EQ(run(im, &r), RI_VM_ERR_FAILED);
}

} // namespace

namespace {

// The shading-globals view names the record the program's global gives at
// each call: the shading loop may move from one record to another, and a
// program without the record sees nothing there.
TEST_F(Calls, ShadingGlobalsViewFollowsTheRecordOfEachCall) {
    RtShadingGlobals g1{}, g2{};
    g1.u = 0.25;
    g2.u = 0.5;
    Image im;
    im.function("f", 4, 4).op16(505, 23).op(152).op(112);
    RtVMProgram *p = load(im);
    RtVMGlobal *sg = nullptr;
    ASSERT_EQ(RiVMProgramFindGlobal(p, "$shader_globals", &sg), 0u);
    // The program is loaded once and run through all five cases. Repeating g1 checks a second call
    // on an unchanged record, g2 checks the move, and g1 after the null record checks that a
    // failed call does not spoil the next.
    struct Case {
        RtShadingGlobals *record;
        RtStatus status;
        double u;
    } cases[] = {{&g1, 0, 0.25}, {&g1, 0, 0.25}, {&g2, 0, 0.5}, {nullptr, RI_VM_ERR_FAILED, 0}, {&g1, 0, 0.25}};
    for (const Case &k : cases) {
        RtData v{};
        v.type = RI_TYPE_GENERICPTR;
        v.u.ptr = k.record;
        RiVMGlobalSetValue(sg, &v);
        RtData r{};
        EXPECT_EQ(RiVMProgramCall(p, 0, nullptr, 0, &r), k.status);
        // A refused call has no value to compare, so u is checked for the cases that succeed.
        if (!k.status) {
            EXPECT_EQ(r.u.d, k.u);
        }
    }
}

} // namespace
