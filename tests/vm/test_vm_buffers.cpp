// Natives that write through pointers: an out or in-out pointer is a 32-bit
// word in the machine's memory, set to name what the function left; a text
// buffer is checked for the size the function is told it has, and a buffer
// of no known size is taken only from a program of the kit.
#include <cstring>

#include "risystem/vmstub.h"
#include "vm/vmtest.h"

using vmasm::Bytes;
using vmasm::Code;
using vmasm::Image;

namespace {

struct Thing; // opaque to programs
long g_store = 0;
Thing *const THE_THING = reinterpret_cast<Thing *>(&g_store);
Thing *g_seen = nullptr;

RtStatus makeThing(Thing **out) { return out ? (*out = THE_THING, 0u) : 1u; }
RtInt32 isThing(Thing *t) { return t == THE_THING ? 1 : 0; }
RtStatus takeThing(Thing **inout) {
    g_seen = *inout;
    *inout = nullptr;
    return 0;
}
// Fills `size` bytes of the buffer (a text of size - 1 letters).
RtInt32 fillText(char *buffer, RtInt32 size) {
    if (size <= 0) return 0;
    std::memset(buffer, 'x', (size_t)size - 1);
    buffer[size - 1] = 0;
    return size;
}
// Writes a name of its own length: nothing tells the caller how long.
RtInt32 nameInto(char *buffer) {
    std::strcpy(buffer, "abc");
    return 3;
}

class Buffers : public VMTest {
protected:
    void SetUp() override {
        VMTest::SetUp();
        RiVMNativeRegister("test.makeThing", vmstub::Marshal<makeThing>::stub);
        RiVMNativeRegister("test.isThing", vmstub::Marshal<isThing>::stub);
        RiVMNativeRegister("test.takeThing", vmstub::Marshal<takeThing>::stub);
        RiVMNativeRegister("test.fillText", vmstub::Marshal<fillText, 0, 1>::stub);
        RiVMNativeRegister("test.nameInto", vmstub::Marshal<nameInto>::stub);
        g_seen = nullptr;
    }
};

// makeThing(&word); isThing(word): the word names the host object, and only
// its four bytes are written.
TEST_F(Buffers, OutPointerWordNamesWhatTheFunctionSet) {
    Image im;
    im.externals = {"test.makeThing", "test.isThing"};
    im.blocks = {Bytes(4, 0)};
    Code &c = im.function("f", 4, 2);
    c.op(476).op32(452, 0).op(493).op16(475, 0).op(115);
    c.op(476).op32(452, 0).op(150).op(493).op16(475, 1).op(112);
    RtData r{};
    ASSERT_EQ(run(im, &r), 0u);
    EXPECT_EQ(r.u.i32, 1);
}

// takeThing(&word) sees the host object the word names and clears it.
TEST_F(Buffers, InOutPointerPassesTheObjectItsWordNames) {
    Image im;
    im.externals = {"test.makeThing", "test.takeThing"};
    im.blocks = {Bytes(4, 0)};
    Code &c = im.function("f", 4, 2);
    c.op(476).op32(452, 0).op(493).op16(475, 0).op(115);
    c.op(476).op32(452, 0).op(493).op16(475, 1).op(115);
    c.op32(452, 0).op(150).op(112);
    RtData r{};
    ASSERT_EQ(run(im, &r), 0u);
    EXPECT_EQ(g_seen, THE_THING);
    EXPECT_EQ(r.u.n32, 0u);
}

TEST_F(Buffers, OutPointerWordsThatNameNothingAreRefused) {
    struct Case {
        const char *name;
        Bytes block;
        std::function<void(Code &)> pushSlot;
    } cases[] = {
        {"SlotIsAConstant", Bytes(4, 0), [](Code &c) { c.op32(117, 0x1234); }},
        {"SlotTooShort", Bytes(2, 0), [](Code &c) { c.op32(452, 0); }},
        {"SlotHoldsAHostAddress", Bytes{0x34, 0x12, 0xFF, 0x7F}, [](Code &c) { c.op32(452, 0); }},
        {"SlotHoldsAnUnknownHandle", Bytes{0x00, 0x10, 0x00, 0xC0}, [](Code &c) { c.op32(452, 0); }},
    };
    for (const Case &k : cases) {
        Image im;
        im.externals = {"test.takeThing"};
        im.blocks = {k.block};
        Code &c = im.function("f", 4, 1);
        c.op(476);
        k.pushSlot(c);
        c.op(493).op16(475, 0).op(112);
        g_seen = THE_THING;
        EXPECT_EQ(run(im, nullptr), RI_VM_ERR_FAILED) << k.name;
        EXPECT_EQ(g_seen, THE_THING) << k.name << ": the function ran";
    }
}

// fillText(block of 8 bytes, size): the size the function is given must fit.
TEST_F(Buffers, TextBufferMustHoldTheSizeTheFunctionIsGiven) {
    struct Case {
        RtInt32 size;
        bool runs;
    } cases[] = {{8, true}, {1, true}, {9, false}, {4096, false}, {-1, false}};
    for (const Case &k : cases) {
        Image im;
        im.externals = {"test.fillText"};
        im.blocks = {Bytes(8, 0)};
        Code &c = im.function("f", 4, 2);
        c.op(476).op32(452, 0).op(493).op32(117, (RtNat32)k.size).op(487).op16(475, 0).op(112);
        RtData r{};
        EXPECT_EQ(run(im, &r), k.runs ? 0u : RI_VM_ERR_FAILED) << k.size;
        if (k.runs) {
            EXPECT_EQ(r.u.i32, k.size);
        }
    }
}

// nameInto(block): no size bounds what it writes; a document's program may
// not hand it the machine's memory, a program of the kit may.
TEST_F(Buffers, UnboundedTextBufferOnlyFromKitPrograms) {
    for (RtVMOrigin origin : {RI_VM_ORIGIN_DOCUMENT, RI_VM_ORIGIN_KIT}) {
        Image im;
        im.externals = {"test.nameInto"};
        im.blocks = {Bytes(8, 0)};
        im.function("f", 4, 1).op(476).op32(452, 0).op(493).op16(475, 0).op(112);
        RtVMProgram *p = load(im, origin);
        ASSERT_NE(p, nullptr);
        RtData r{};
        EXPECT_EQ(RiVMProgramCall(p, 0, nullptr, 0, &r), origin == RI_VM_ORIGIN_KIT ? 0u : RI_VM_ERR_FAILED);
    }
}

} // namespace
