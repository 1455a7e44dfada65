// The translator slot: stubs built into the kernel read it in place, stubs
// built elsewhere through RiVMTranslatorSlot; both must see one slot per
// thread.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "risystem/vmstub.h"
#include "vm/vmtest.h"

namespace {

using Slots = VMTest;

// A translator naming one text at word 7 and nothing else.
const char TEXT[] = "abcde";
void *toHost(void *, RtNat32 word, size_t, int, bool *ok) {
    if (word == 7) return const_cast<char *>(TEXT);
    *ok = false;
    return nullptr;
}
RtNat32 toWord(void *, const void *) { return 0; }
const vmstub::Translator SEVEN{nullptr, toHost, toWord};

// A translator set through the exported slot is the one a kernel stub uses;
// without one the stub takes host pointers; another thread has its own slot.
TEST_F(Slots, KernelStubsReadTheExportedSlot) {
    RtVMStub strlenStub = RiVMNativeFind("strlen");
    ASSERT_NE(strlenStub, nullptr);
    auto &slot = *static_cast<const vmstub::Translator **>(RiVMTranslatorSlot());
    ASSERT_EQ(slot, nullptr);

    struct Case {
        const vmstub::Translator *translator;
        RtData argument;
        RtNat32 type;
        RtNat32 value;
    };
    RtData word7{}, word8{}, host{};
    word7.type = word8.type = RI_TYPE_NAT32;
    word7.u.n32 = 7;
    word8.u.n32 = 8;
    host.type = RI_TYPE_STRING;
    host.u.str = const_cast<char *>("xy");
    const Case cases[] = {
        {&SEVEN, word7, RI_VM_STUB_VALUE, 5},       // translated through the slot
        {&SEVEN, word8, RI_VM_STUB_REFUSED, 0},     // a word the translator refuses
        {nullptr, host, RI_VM_STUB_VALUE, 2},       // no translator: a host pointer
    };
    for (const Case &k : cases) {
        slot = k.translator;
        RtData r{};
        r.type = 0xFFFFFFFFu;
        strlenStub(&k.argument, 1, &r);
        EXPECT_EQ(r.type, k.type);
        if (k.type == RI_VM_STUB_VALUE) {
            EXPECT_EQ(r.u.n32, k.value);
        }
    }

    slot = &SEVEN;
    const vmstub::Translator *other = &SEVEN;
    RtData r{};
    std::thread([&] {
        other = *static_cast<const vmstub::Translator **>(RiVMTranslatorSlot());
        strlenStub(&host, 1, &r);
    }).join();
    slot = nullptr;
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(r.type, RI_VM_STUB_VALUE);
    EXPECT_EQ(r.u.n32, 2u);
}

} // namespace
