// Handles of objects a native destroys, and untyped buffers a native writes:
// once a releasing function has had a handle, the handle names nothing (a
// second release or any later use is refused before the native runs), and an
// untyped buffer is checked for the bytes the function is told to write, or
// taken only from a program of the kit when nothing tells how many.
#include <cstring>
#include <set>

#include "quarn/rimemman.h"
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

// A whole owning a part of its own block and one inside its block, all from
// the kernel's allocator, as kernel objects are.
struct Part {
    RtInt32 value;
};
struct Whole {
    Part *part;
    Part inner;
};
std::set<Whole *> g_wholes;
Whole *wholeCreate() {
    auto *w = static_cast<Whole *>(RiAllocate(sizeof(Whole)));
    w->part = static_cast<Part *>(RiAllocate(sizeof(Part)));
    w->part->value = 5;
    w->inner.value = 6;
    g_wholes.insert(w);
    return w;
}
Part *wholePart(Whole *w) { return w->part; }
Part *wholeInner(Whole *w) { return &w->inner; }
// Frees the whole with its part.
RtStatus wholeDestroy(Whole *w) {
    g_wholes.erase(w);
    RiDeallocate(w->part);
    RiDeallocate(w);
    return 0;
}
RtInt32 partValue(const Part *p) { return p->value; }

// A record holding a host address, and a function copying bytes.
struct Linked {
    void *next;
    RtInt32 value;
};
Linked g_linked{&g_linked, 9};
Linked *linkedGet() { return &g_linked; }
RtInt32 copyBytes(void *to, const void *from, RtInt32 size) {
    if (size > 0) std::memcpy(to, from, (size_t)size);
    return size;
}

class Handles : public VMTest {
protected:
    void SetUp() override {
        VMTest::SetUp();
        g_destroyed = g_poked = 0;
        RiVMNativeRegister("RiTestWholeCreate", vmstub::Marshal<wholeCreate>::stub);
        RiVMNativeRegister("test.wholePart", vmstub::Marshal<wholePart>::stub);
        RiVMNativeRegister("RiTestWholeDestroy", vmstub::Marshal<wholeDestroy>::stub);
        RiVMNativeRegister("test.partValue", vmstub::Marshal<partValue>::stub);
        RiVMNativeRegister("test.wholeInner", vmstub::Marshal<wholeInner>::stub);
        RiVMNativeRegister("test.linkedGet", vmstub::Marshal<linkedGet>::stub);
        RiVMNativeRegister("test.copyBytes", vmstub::Marshal<copyBytes, 0, 2>::stub);
        RiVMNativeRegister("RiTestWidgetCreate", vmstub::Marshal<widgetCreate>::stub);
        RiVMNativeRegister("RiTestWidgetDestroy", vmstub::Marshal<widgetDestroy>::stub);
        RiVMNativeRegister("RiTestWidgetPoke", vmstub::Marshal<widgetPoke>::stub);
        RiVMNativeRegister("test.fillBytes", vmstub::Marshal<fillBytes, 0, 1>::stub);
        RiVMNativeRegister("test.scribble", vmstub::Marshal<scribble>::stub);
    }
    void TearDown() override {
        for (Widget *w : g_live) delete reinterpret_cast<long *>(w);
        g_live.clear();
        while (!g_wholes.empty()) wholeDestroy(*g_wholes.begin());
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

// create a whole; take a part of it; (free the whole with its parts); read
// the part. A handle dies with the memory it names, however that memory is
// given back: a part freed with its whole, or lying inside the whole's block,
// answers failure instead of reaching freed memory.
TEST_F(Handles, HandleDiesWithItsObjectFreedAsPartOfAnother) {
    struct Case {
        const char *name;
        RtNat32 take; // external giving the part
        bool destroy;
        RtStatus status;
        RtInt32 value;
    } cases[] = {
        {"OwnPart", 1, false, 0, 5},
        {"OwnPartFreedWithTheWhole", 1, true, RI_VM_ERR_FAILED, 0},
        {"InnerPart", 4, false, 0, 6},
        {"InnerPartFreedWithTheWhole", 4, true, RI_VM_ERR_FAILED, 0},
    };
    for (const Case &k : cases) {
        Image im;
        im.externals = {"RiTestWholeCreate", "test.wholePart", "RiTestWholeDestroy", "test.partValue",
                        "test.wholeInner"};
        Code &c = im.function("f", 4, 1);
        c.op(476).op16(475, 0);                         // [whole]
        c.op(113).op(476).op(493).op16(475, k.take);    // [whole part]
        c.op(114);                                      // [part whole]
        if (k.destroy) c.op(476).op(493).op16(475, 2); // [part status]
        c.op(115);                                      // [part]
        c.op(476).op(493).op16(475, 3).op(112);         // the part's value
        RtData r{};
        EXPECT_EQ(run(im, &r), k.status) << k.name;
        if (!k.status) {
            EXPECT_EQ(r.u.i32, k.value) << k.name;
        }
    }
}

// One call hands out a part's handle; the host frees the whole (and the
// part) between calls; the next call's use of the handle answers failure.
TEST_F(Handles, HandleDiesWithItsObjectFreedByTheHost) {
    for (bool freed : {false, true}) {
        Image im;
        im.externals = {"RiTestWholeCreate", "test.wholePart", "test.partValue"};
        im.function("take", 4, 2).op(476).op16(475, 0).op(476).op(493).op16(475, 1).op(112);
        im.function("read", 4, 1).op32(504, 0).op(150).op(476).op(493).op16(475, 2).op(112);
        RtVMProgram *p = load(im);
        ASSERT_NE(p, nullptr);
        RtData handle{};
        ASSERT_EQ(RiVMProgramCall(p, 0, nullptr, 0, &handle), 0u);
        ASSERT_EQ(g_wholes.size(), 1u);
        if (freed) wholeDestroy(*g_wholes.begin());
        RtData args[1] = {integer((RtInt32)handle.u.n32)};
        RtData r{};
        EXPECT_EQ(RiVMProgramCall(p, 1, args, 1, &r), freed ? RI_VM_ERR_FAILED : 0u) << freed;
        if (!freed) {
            EXPECT_EQ(r.u.i32, 5);
        }
        while (!g_wholes.empty()) wholeDestroy(*g_wholes.begin());
    }
}

// linkedGet() hands out a record holding a host address; the program copies
// the record's bytes into its own block and reads the first word. It never
// sees the address: a function taking untyped bytes does not take a handle
// from a document's program.
TEST_F(Handles, RecordBehindAHandleShowsNoHostAddress) {
    const auto raw = (RtNat32)reinterpret_cast<uintptr_t>(g_linked.next);
    for (const char *copy : {"memcpy", "test.copyBytes"}) {
        Image im;
        im.externals = {"test.linkedGet", copy};
        im.blocks = {Bytes(16, 0)};
        Code &c = im.function("f", 4, 2);
        c.op(476).op16(475, 0);                           // [handle]
        c.op(476).op32(452, 0).op(493).op(493);           // copy(block, handle,
        c.op32(479, (uint32_t)sizeof(Linked)).op16(475, 1).op(115); //      the record's size)
        c.op32(452, 0).op(150).op(112);                   // the block's first word
        RtData r{};
        RtStatus status = run(im, &r);
        EXPECT_TRUE(status == RI_VM_ERR_FAILED || (status == 0 && r.u.n32 != raw)) << copy;
        EXPECT_EQ(status, RI_VM_ERR_FAILED) << copy;
    }
}

// An array of host addresses passed to a program: the program reads the
// element its argument names. It gets a handle, which names no bytes.
TEST_F(Handles, ArrayOfHostAddressesShowsNoHostAddress) {
    void *elements[1] = {&g_linked};
    const auto raw = (RtNat32)reinterpret_cast<uintptr_t>(elements[0]);
    RtData args[1]{};
    args[0].type = RI_TYPE_GENERICPTR_ARRAY;
    args[0].u.arr.count = 1;
    args[0].u.arr.data = elements;
    Image im;
    im.function("f", 4, 2).op32(504, 0).op(150).op(150).op(112); // the first element's word
    RtData r{};
    RtStatus status = run(im, &r, args, 1);
    EXPECT_TRUE(status == RI_VM_ERR_FAILED || (status == 0 && r.u.n32 != raw));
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
