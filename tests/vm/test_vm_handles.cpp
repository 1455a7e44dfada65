// Handles of objects a native destroys, and untyped buffers a native writes:
// once a releasing function has had a handle, the handle names nothing (a
// second release or any later use is refused before the native runs), and an
// untyped buffer is checked for the bytes the function is told to write, or
// taken only from a program of the kit when nothing tells how many.
#include <cstring>
#include <set>

#include "risystem/vmstub.h"
#include "vm/vmtest.h"

using vmasm::Bytes;
using vmasm::Code;
using vmasm::Image;

namespace {

struct Widget; // opaque to programs
std::set<Widget *> g_live;
int g_destroyed = 0;
int g_poked = 0;

Widget *widgetCreate() {
    auto *w = reinterpret_cast<Widget *>(new long(7));
    g_live.insert(w);
    return w;
}
// Counts the calls that reach it; a widget it does not know is a fault of
// the caller that the test reports.
RtStatus widgetDestroy(Widget *w) {
    ++g_destroyed;
    EXPECT_EQ(g_live.count(w), 1u) << "a freed widget reached the kernel";
    if (!g_live.erase(w)) return RI_ERR_BAD_ARG;
    delete reinterpret_cast<long *>(w);
    return 0;
}
RtInt32 widgetPoke(Widget *w) {
    ++g_poked;
    EXPECT_EQ(g_live.count(w), 1u) << "a freed widget reached the kernel";
    return g_live.count(w) ? (RtInt32)*reinterpret_cast<long *>(w) : -1;
}

Widget *g_same = nullptr;
Widget *sameWidget() { return g_same; }
RtStatus forgetDestroy(Widget *) { return 0; } // "destroys" by forgetting: the object lives on

// Writes `size` bytes of 0xAB.
RtInt32 fillBytes(void *buffer, RtInt32 size) {
    if (size > 0) std::memset(buffer, 0xAB, (size_t)size);
    return size;
}
// Writes eight bytes: nothing tells the caller how many.
RtInt32 scribble(void *buffer) {
    std::memset(buffer, 0xCD, 8);
    return 8;
}

class Handles : public VMTest {
protected:
    void SetUp() override {
        VMTest::SetUp();
        g_destroyed = g_poked = 0;
        RiVMNativeRegister("RiTestWidgetCreate", vmstub::Marshal<widgetCreate>::stub);
        RiVMNativeRegister("RiTestWidgetDestroy", vmstub::Marshal<widgetDestroy>::stub);
        RiVMNativeRegister("RiTestWidgetPoke", vmstub::Marshal<widgetPoke>::stub);
        RiVMNativeRegister("test.fillBytes", vmstub::Marshal<fillBytes, 0, 1>::stub);
        RiVMNativeRegister("test.scribble", vmstub::Marshal<scribble>::stub);
    }
    void TearDown() override {
        for (Widget *w : g_live) delete reinterpret_cast<long *>(w);
        g_live.clear();
        VMTest::TearDown();
    }
};

// create; then the steps, each a native call with the handle (kept on the
// stack); the call's status and how many calls reached each native.
TEST_F(Handles, ReleasedHandleIsRefusedBeforeTheNativeRuns) {
    enum Step { DESTROY = 1, POKE = 2 };
    struct Case {
        const char *name;
        std::vector<Step> steps;
        bool runs;
        int destroyed, poked;
    } cases[] = {
        {"DestroyOnce", {DESTROY}, true, 1, 0},
        {"PokeThenDestroy", {POKE, DESTROY}, true, 1, 1},
        {"DestroyTwice", {DESTROY, DESTROY}, false, 1, 0},
        {"PokeAfterDestroy", {DESTROY, POKE}, false, 1, 0},
    };
    for (const Case &k : cases) {
        g_destroyed = g_poked = 0;
        Image im;
        im.externals = {"RiTestWidgetCreate", "RiTestWidgetDestroy", "RiTestWidgetPoke"};
        Code &c = im.function("f", 4, 0);
        c.op(476).op16(475, 0); // the handle
        for (Step s : k.steps) {
            c.op(113).op(476).op(493).op16(475, s);
            c.op(115); // the native's value
        }
        c.op(115).op(112);
        EXPECT_EQ(run(im, nullptr), k.runs ? 0u : RI_VM_ERR_FAILED) << k.name;
        EXPECT_EQ(g_destroyed, k.destroyed) << k.name;
        EXPECT_EQ(g_poked, k.poked) << k.name;
    }
}

// A host object handed out again after its handle was released gets a new
// handle: the released word stays dead.
TEST_F(Handles, ObjectHandedOutAgainGetsANewHandle) {
    g_same = widgetCreate();
    RiVMNativeRegister("test.same", vmstub::Marshal<sameWidget>::stub);
    RiVMNativeRegister("RiTestForgetDestroy", vmstub::Marshal<forgetDestroy>::stub);
    Image im;
    im.externals = {"test.same", "RiTestForgetDestroy", "RiTestWidgetPoke"};
    Code &c = im.function("f", 4, 1);
    c.op(476).op16(475, 0);                         // old handle
    c.op(113).op(476).op(493).op16(475, 1).op(115); // released (the object lives on)
    c.op(476).op16(475, 0);                         // the same object again
    c.op(113).op(476).op(493).op16(475, 2).op(115); // a fresh handle works
    c.op(322).op(112);                              // old != new
    RtData r{};
    ASSERT_EQ(run(im, &r), 0u);
    EXPECT_EQ(r.u.i32, 1);
    EXPECT_EQ(g_poked, 1);
}

// fillBytes(block of 8 bytes, size): the size written must fit from the
// address given, wherever in its region that address is.
TEST_F(Handles, UntypedBufferMustHoldTheBytesTheFunctionWrites) {
    struct Case {
        RtInt32 size;
        RtNat32 blockBytes;
        bool runs;
    } cases[] = {{8, 8, true}, {3, 4, true}, {0, 1, true}, {9, 8, false}, {8, 4, false}, {-1, 8, false}};
    for (const Case &k : cases) {
        Image im;
        im.externals = {"test.fillBytes"};
        im.blocks = {Bytes(k.blockBytes, 0)};
        Code &c = im.function("f", 4, 1);
        c.op(476).op32(452, 0).op(493).op32(479, (RtNat32)k.size).op16(475, 0).op(112);
        RtData r{};
        EXPECT_EQ(run(im, &r), k.runs ? 0u : RI_VM_ERR_FAILED) << k.size << " into " << k.blockBytes;
        if (k.runs) {
            EXPECT_EQ(r.u.i32, k.size);
        }
    }
}

// scribble(block): no parameter bounds what it writes; a document's program
// may not hand it the machine's memory (even a block large enough), a
// program of the kit may.
TEST_F(Handles, UntypedBufferOfNoKnownLengthOnlyFromKitPrograms) {
    for (RtVMOrigin origin : {RI_VM_ORIGIN_DOCUMENT, RI_VM_ORIGIN_KIT}) {
        Image im;
        im.externals = {"test.scribble"};
        im.blocks = {Bytes(16, 0)};
        im.function("f", 4, 1).op(476).op32(452, 0).op(493).op16(475, 0).op(112);
        RtVMProgram *p = load(im, origin);
        ASSERT_NE(p, nullptr);
        RtData r{};
        EXPECT_EQ(RiVMProgramCall(p, 0, nullptr, 0, &r), origin == RI_VM_ORIGIN_KIT ? 0u : RI_VM_ERR_FAILED)
            << origin;
    }
}

// Calls of one program reuse the regions built for the last one while its
// globals name the same bytes: a global set to another text between calls is
// seen by the next call, and what a call wrote into the globals' records
// does not outlive it.
TEST_F(Handles, CallsSeeTheGlobalsAsTheyAreNow) {
    Image im;
    im.externals = {"strlen"};
    vmasm::Bytes text = {3, 0, 0, 0, 'a', 'b', 'c'};
    im.globals = {{"s", RI_TYPE_STRING, text}};
    Code &length = im.function("length", 4, 2);
    length.embedded(584, 0, 0, {}).op(150).op(476).op(493).op16(475, 0).op(112);
    Code &spoil = im.function("spoil", 4, 0); // the text's word in the record becomes a constant
    spoil.op32(117, 0x12345678u).embedded(584, 0, 0, {}).op(205).op(115).op(112);
    RtVMProgram *p = load(im, RI_VM_ORIGIN_KIT);
    ASSERT_NE(p, nullptr);
    RtData r{};
    ASSERT_EQ(RiVMProgramCall(p, 0, nullptr, 0, &r), 0u);
    EXPECT_EQ(r.u.n32, 3u);
    static char longer[] = "hello!";
    RtVMGlobal *g = nullptr;
    ASSERT_EQ(RiVMProgramFindGlobal(p, "s", &g), 0u);
    RtData v{};
    v.type = RI_TYPE_STRING;
    v.u.str = longer;
    ASSERT_EQ(RiVMGlobalSetValue(g, &v), 0u);
    ASSERT_EQ(RiVMProgramCall(p, 0, nullptr, 0, &r), 0u);
    EXPECT_EQ(r.u.n32, 6u);
    ASSERT_EQ(RiVMProgramCall(p, 1, nullptr, 0, nullptr), 0u);
    ASSERT_EQ(RiVMProgramCall(p, 0, nullptr, 0, &r), 0u);
    EXPECT_EQ(r.u.n32, 6u);
    // The same bytes changed in place to a shorter text: its region shrinks.
    longer[2] = 0;
    ASSERT_EQ(RiVMProgramCall(p, 0, nullptr, 0, &r), 0u);
    EXPECT_EQ(r.u.n32, 2u);
    v.type = RI_TYPE_NAT32;
    v.u.n32 = 0;
    RiVMGlobalSetValue(g, &v);
}

// A text the global owns, read and set back unchanged, stays the global's:
// the program still reads it and nothing is freed under it.
TEST_F(Handles, OwnedGlobalSetBackToItselfStaysReadable) {
    Image im;
    im.externals = {"strlen"};
    vmasm::Bytes text = {3, 0, 0, 0, 'a', 'b', 'c'};
    im.globals = {{"s", RI_TYPE_STRING, text}};
    im.function("length", 4, 2).embedded(584, 0, 0, {}).op(150).op(476).op(493).op16(475, 0).op(112);
    RtVMProgram *p = load(im, RI_VM_ORIGIN_KIT);
    ASSERT_NE(p, nullptr);
    RtVMGlobal *g = nullptr;
    ASSERT_EQ(RiVMProgramFindGlobal(p, "s", &g), 0u);
    RtData v{};
    ASSERT_EQ(RiVMGlobalGetValue(g, &v), 0u);
    ASSERT_EQ(RiVMGlobalSetValue(g, &v), 0u);
    RtData r{};
    ASSERT_EQ(RiVMProgramCall(p, 0, nullptr, 0, &r), 0u);
    EXPECT_EQ(r.u.n32, 3u);
    RtData now{};
    RiVMGlobalGetValue(g, &now);
    EXPECT_STREQ(now.u.str, "abc");
}

} // namespace
