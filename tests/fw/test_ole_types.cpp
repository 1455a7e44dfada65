// The framework's object-I/O types on a kernel without the archive module:
// registration answers the missing archive but declares both types; handle
// blocks keep all 64 bits and read the older one-word blocks; the framework
// object goes through an object stream and back.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kernel/kernel_fixture.h"
#include "persist/memory_stream.h"
#include "quarn/riiomgr.h"
#include "quarn/riobject.h"
#include "quarnfw/rfole.h"
#include "quarnwincls.h"

namespace oletypestest {

class FwObjectTypes : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        for (RtModuleEntry entry : {RiEntryObject, RiEntryIOManager}) ASSERT_EQ(RiInstallModule(entry), 0u);
        ASSERT_EQ(RiSystemStart(), 0u);
        ASSERT_NE(RiModuleIsInitialised(RI_MODULE_ARCHIVE, 0), 0u);
    }
};

// A handle block as older writers wrote it: size 4, high word 0, the value
// in the low word.
RtStatus oneWordWrite(void *value, RtObjectStream *stream) {
    RtNat32 size = 4;
    RtInt32 high = 0, low = (RtInt32)(uint32_t) * (const uint64_t *)value;
    RtStatus st = RiDataObjectWrite(RI_DOT_NAT32, &size, stream);
    st |= RiDataObjectWrite(RI_DOT_INT32, &high, stream);
    return st | RiDataObjectWrite(RI_DOT_INT32, &low, stream);
}

TEST_F(FwObjectTypes, WithoutTheArchiveBothObjectTypesAreDeclared) {
    EXPECT_EQ(RiObjectGetFunc(RF_OBJECT_GENPTR64, RI_OBJECT_FUNC_WRITE), nullptr);
    const RtStatus st = RfOleRegisterTypes();
    EXPECT_NE(st & 0x2u, 0u);
    EXPECT_NE(RiObjectGetFunc(RF_OBJECT_GENPTR64, RI_OBJECT_FUNC_WRITE), nullptr);
    EXPECT_NE(RiObjectGetFunc(RF_OBJECT_FWOBJECT, RI_OBJECT_FUNC_READ), nullptr);
    // Registering again keeps the declarations (and answers as before).
    EXPECT_EQ(RfOleRegisterTypes(), st);
}

TEST_F(FwObjectTypes, HandleBlocksKeepBothWordsAndReadOlderBlocks) {
    RfOleRegisterTypes();
    struct Case {
        uint64_t value;
        bool oneWord;
        uint64_t back;
    } cases[] = {
        {0x0000712345678ABCull, false, 0x0000712345678ABCull},
        {0xFFFFFFFF00000001ull, false, 0xFFFFFFFF00000001ull},
        {0, false, 0},
        {0x0000712345678ABCull, true, 0x45678ABCull},
    };
    const RtFunc write = RiObjectGetFunc(RF_OBJECT_GENPTR64, RI_OBJECT_FUNC_WRITE);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        SCOPED_TRACE(c.oneWord);
        if (c.oneWord) ASSERT_EQ(RiObjectSetFunc(RF_OBJECT_GENPTR64, RI_OBJECT_FUNC_WRITE, (RtFunc)oneWordWrite), 0u);
        uint64_t back = 1;
        RtStatus written = 2, read = 2;
        memoryRoundTrip<uint64_t>(RF_OBJECT_GENPTR64, c.value, &back, &written, &read);
        RiObjectSetFunc(RF_OBJECT_GENPTR64, RI_OBJECT_FUNC_WRITE, write);
        EXPECT_EQ(written, 0u);
        EXPECT_EQ(read, 0u);
        EXPECT_EQ(back, c.back);
    }
}

// The framework object as older writers wrote it (version 1): the process
// id, the window's low word and the count.
RtStatus versionOneWrite(void *value, RtObjectStream *stream) {
    auto *o = (RcObject *)value;
    RtInt32 pid = o->m_processId, window = (RtInt32)(uint32_t)(uintptr_t)o->m_windowToWrite;
    RtNat32 count = 0;
    RtStatus st = RiDataObjectWrite(RI_DOT_INT32, &pid, stream);
    st |= RiDataObjectWrite(RI_DOT_INT32, &window, stream);
    return st | RiDataObjectWrite(RI_DOT_NAT32, &count, stream);
}

// The framework object as an object stream (no archive module): the
// writer's process id and its window come back, with both words from the
// current writer and the low word from an older one.
TEST_F(FwObjectTypes, FrameworkObjectGoesThroughAnObjectStream) {
    RfOleRegisterTypes();
    const RtFunc write = RiObjectGetFunc(RF_OBJECT_FWOBJECT, RI_OBJECT_FUNC_WRITE);
    const RtNat32 version = RiObjectGetVersion(nullptr, RF_OBJECT_FWOBJECT);
    for (bool older : {false, true}) {
        SCOPED_TRACE(older);
        if (older) {
            ASSERT_EQ(RiObjectSetFunc(RF_OBJECT_FWOBJECT, RI_OBJECT_FUNC_WRITE, (RtFunc)versionOneWrite), 0u);
            ASSERT_EQ(RiObjectSetVersion(RF_OBJECT_FWOBJECT, 1), 0u);
        }
        WcObList objects;
        auto *o = new RcObject;
        o->m_windowToWrite = (WnWindow)(uintptr_t)0x0000000900000003ull;
        objects.AddTail(o);
        WnStream stream = RfOleWriteObjects(objects, RF_CF_SMA_OBJECT);
        RiObjectSetFunc(RF_OBJECT_FWOBJECT, RI_OBJECT_FUNC_WRITE, write);
        RiObjectSetVersion(RF_OBJECT_FWOBJECT, version);
        ASSERT_NE(stream, nullptr);
        while (!objects.IsEmpty()) delete objects.RemoveHead();
        WnGlobal copy = WnGlobalDuplicate(WnStreamGetGlobal(stream));
        WnStreamRelease(stream);
        WnDataObject d = WnDataObjectCreate();
        ASSERT_TRUE(WnDataObjectSet(d, WnRegisterClipboardFormat(RF_CF_SMA_OBJECT), copy));
        WcOleDataObject data;
        data.Attach(d, true);
        WcObList read;
        ASSERT_EQ(RfOleReadObjects(read, &data, RF_CF_SMA_OBJECT), 1);
        ASSERT_EQ(read.GetCount(), 1);
        auto *back = WC_DYNAMIC_DOWNCAST(RcObject, read.GetHead());
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->m_processId, (int32_t)getpid());
        EXPECT_EQ((uint64_t)(uintptr_t)back->m_windowRead, older ? 3u : 0x0000000900000003ull);
        EXPECT_EQ(back->m_readEntities, nullptr);
        EXPECT_EQ(back->m_readHandles, nullptr);
        RfOleDeleteFirstObject(read);
        EXPECT_EQ(read.GetCount(), 0);
    }
}

}   // namespace oletypestest
