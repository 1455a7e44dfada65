// Bound names of the kernel modules: after a full start every name of the
// system, memory, archive I/O, shader database, view, geometry and session
// manager lists (as extracted from the module descriptions into
// bound_names.inc) is in the native registry exactly once, a second update
// pass adds nothing, and by-name calls pass and give the widths of each
// function's parameters and result.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/kernel_fixture.h"
#include "quarn/rimatrix.h"
#include "quarn/rimemman.h"
#include "quarn/risesman.h"
#include "quarn/ristart.h"
#include "quarn/risystem.h"
#include "quarn/riview.h"
#include "quarn/rivm.h"
#include "risystem/vmstub.h"
#include "vm/vmasm.h"

namespace {

struct BoundName {
    const char *module;
    const char *name;
};
const BoundName BOUND[] = {
#include "vm/bound_names.inc"
};

class BoundNamesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(RiKernelStartModules(nullptr, nullptr) & RI_FAILED_BIT, 0u);
        ASSERT_EQ(RiKernelStartSessionManager(2) & RI_FAILED_BIT, 0u);
    }
    void TearDown() override { RiKernelTerminate(); }
    static bool listed(const BoundName &b) {
        // The plug-in module's list is checked once that module registers it.
        return std::strcmp(b.module, "plugin") != 0 || RiVMNativeFind("RiEntryPlugIn");
    }
    // Calls a bound name as the machine does, with host values.
    static RtData call(const char *name, std::vector<RtData> args) {
        RtVMStub stub = RiVMNativeFind(name);
        RtData r{};
        r.type = 0xEEu;
        r.u.n32 = 0xA5A5A5A5u;
        EXPECT_NE(stub, nullptr) << name;
        if (stub) stub(args.data(), (RtNat32)args.size(), &r);
        return r;
    }
    static RtData word(RtNat32 w) {
        RtData d{};
        d.u.n32 = w;
        return d;
    }
    static RtData pointer(const void *p) {
        RtData d{};
        d.u.ptr = const_cast<void *>(p);
        return d;
    }
    static RtData dbl(double v) {
        RtData d{};
        d.u.d = v;
        return d;
    }
};

TEST_F(BoundNamesTest, EveryListedNameIsRegisteredExactlyOnce) {
    size_t checked = 0;
    for (const BoundName &b : BOUND) {
        if (listed(b)) {
            EXPECT_NE(RiVMNativeFind(b.name), nullptr) << b.module << " " << b.name;
        }
    }
    // Removing the first entry of a name leaves none behind.
    for (const BoundName &b : BOUND) {
        if (!listed(b)) continue;
        ASSERT_EQ(RiVMNativeUnregister(b.name), 0u) << b.name;
        EXPECT_EQ(RiVMNativeFind(b.name), nullptr) << b.name << " is registered more than once";
        ++checked;
    }
    EXPECT_GE(checked, 724u);
}

TEST_F(BoundNamesTest, ProbesAreFoundAndASecondUpdatePassRegistersNothing) {
    for (const char *probe : {"RiAlignmentGet", "RiAllocate", "RiEntrySMAIO", "RiEntryShaderDatabase", "RiEntryView",
                              "RiBoundsGet", "RiApplicationGetThreadID"})
        EXPECT_NE(RiVMNativeFind(probe), nullptr) << probe;
    RtNat32 before = 0, after = 0;
    RiVMNativeCount(&before, nullptr);
    EXPECT_EQ(RiSystemUpdate() & RI_FAILED_BIT, 0u);
    EXPECT_EQ(RiSystemUpdate() & RI_FAILED_BIT, 0u);
    RiVMNativeCount(&after, nullptr);
    EXPECT_EQ(after, before);
}

TEST_F(BoundNamesTest, OrbitByNameMovesAViewAsTheDirectCall) {
    RtView direct = RiViewCreate(), byName = RiViewCreate();
    ASSERT_TRUE(direct && byName);
    ASSERT_EQ(RiViewOrbit(direct, 0.3, -0.7), 0u);
    RtData r = call("RiViewOrbit", {pointer(byName), dbl(0.3), dbl(-0.7)});
    EXPECT_EQ(r.type, RI_VM_STUB_VALUE);
    EXPECT_EQ(r.u.n32, 0u);
    // Every item but the change serial (item 15, a kernel-wide count).
    RtView unmoved = RiViewCreate(), fresh = RiViewCreate();
    RtNat32 identity = 1u << 15, differences = 0xFFFFFFFFu;
    RiViewCompare(direct, byName, 0xFFFFFFFFu, &differences);
    EXPECT_EQ(differences & ~identity, 0u);
    // Against an unmoved view the comparison does see the orbit.
    RiViewCompare(direct, unmoved, 0xFFFFFFFFu, &differences);
    EXPECT_NE(differences & ~identity, 0u);
    for (RtView v : {direct, byName, unmoved, fresh}) RiViewDestroy(v);
}

RtNat32 echo16(RtNat16 value) { return value; }
RtNat16 give16(RtNat32 value) { return (RtNat16)value; }

TEST_F(BoundNamesTest, SixteenBitValuesTakeTheLowHalfAndComeBackZeroExtended) {
    // The stub shape itself: a 16-bit parameter reads the low half of the
    // word; a 16-bit result is zero-extended.
    RtData a = word(0xFFFFFFFFu), r{};
    vmstub::Marshal<echo16>::stub(&a, 1, &r);
    EXPECT_EQ(r.u.n32, 65535u);
    a = word(0x1234FFFFu);
    vmstub::Marshal<give16>::stub(&a, 1, &r);
    EXPECT_EQ(r.type, RI_VM_STUB_VALUE);
    EXPECT_EQ(r.u.n32, 65535u);
    // The session manager's index names: only the low half of an index word
    // is the index.
    for (RtNat32 index : {0u, 1u, 5u, 0xFFFFu}) {
        RtData high = call("RiShaderIndexGetString", {word(0x30000u | index)});
        EXPECT_EQ(high.type, RI_VM_STUB_VALUE);
        EXPECT_EQ(high.u.ptr, (void *)RiShaderIndexGetString(index)) << index;
    }
    RtData none = call("RiShaderGetIndex", {pointer(nullptr)});
    EXPECT_EQ(none.type, RI_VM_STUB_VALUE);
    EXPECT_EQ(none.u.n32, RiShaderGetIndex(nullptr) & 0xFFFFu);
}

TEST_F(BoundNamesTest, EntityReferenceNodesAreReadWithoutACall) {
    // The nodes only carry the entity words: stand-ins do.
    int one = 0, other = 0;
    RtEntity *session = reinterpret_cast<RtEntity *>(&one);
    RtEntity *second = reinterpret_cast<RtEntity *>(&other);
    RtEntityRef *list = RiEntityRefPrepend(nullptr, session);
    ASSERT_NE(list, nullptr);
    RtEntityRef *head = RiEntityRefPrepend(list, second);
    ASSERT_NE(head, nullptr);
    RtData r = call("RiEntityRefGetEntity", {pointer(head)});
    EXPECT_EQ(r.type, RI_VM_STUB_VALUE);
    EXPECT_EQ(r.u.ptr, (void *)second);
    r = call("RiEntityRefGetNext", {pointer(head)});
    EXPECT_EQ(r.u.ptr, (void *)list);
    r = call("RiEntityRefGetEntity", {pointer(list)});
    EXPECT_EQ(r.u.ptr, (void *)session);
    r = call("RiEntityRefGetNext", {pointer(list)});
    EXPECT_EQ(r.type, RI_VM_STUB_VALUE);
    EXPECT_EQ(r.u.ptr, nullptr);
    RiEntityRefDestroy(head);
}

TEST_F(BoundNamesTest, DoubleResultsAndArgumentsCrossAsDoubles) {
    struct Case {
        double x;
        RtNat32 n;
    };
    const Case cases[] = {{2.0, 10}, {-3.0, 7}, {0.5, 20}, {10.0, 15}, {1.5, 12}, {-1.25, 9}, {0.0, 3}, {7.0, 0}};
    for (const Case &c : cases) {
        RtData r = call("RiIntPower", {dbl(c.x), word(c.n)});
        EXPECT_EQ(r.type, RI_VM_STUB_VALUE);
        // Every case is exact in double precision, so the product agrees with
        // glibc's pow to the bit.
        EXPECT_EQ(r.u.d, std::pow(c.x, (double)c.n)) << c.x << "^" << c.n;
    }
    RtData r = call("RiSqrtFast", {dbl(16.0)});
    EXPECT_EQ(r.type, RI_VM_STUB_VALUE);
    EXPECT_EQ(r.u.d, RiSqrtFast(16.0));
    RtData alignment = call("RiAlignmentGet", {});
    EXPECT_EQ(alignment.u.n32, 8u);
    // A function giving nothing leaves the value bytes as they were.
    void *block = RiAllocate(16);
    r = call("RiDeallocate", {pointer(block)});
    EXPECT_EQ(r.type, RI_VM_STUB_NO_VALUE);
    EXPECT_EQ(r.u.n32, 0xA5A5A5A5u);
    r = call("RiMemoryExhausted", {});
    EXPECT_EQ(r.type, RI_VM_STUB_NO_VALUE);
}

TEST_F(BoundNamesTest, NamesBindingOneFunctionMakeTheSameThing) {
    RtData a = call("RiFreeListCreate", {word(0x9A00F0u), word(24)});
    RtData b = call("RiFreeListCreateDebug", {word(0x9A00F0u), word(24), word(1), word(2), word(3)});
    ASSERT_NE(a.u.ptr, nullptr);
    ASSERT_NE(b.u.ptr, nullptr);
    for (void *list : {a.u.ptr, b.u.ptr}) {
        void *item = RiFreeListAllocate((RtFreeList *)list);
        ASSERT_NE(item, nullptr);
        std::memset(item, 0x5A, 24); // the item holds the size asked for
        RiFreeListDeallocate((RtFreeList *)list, item);
        RiFreeListDestroy((RtFreeList *)list);
    }
    // Debug names of the geometry module do nothing and answer 0.
    RtData d = call("RiPrimitiveDebug", {word(1), word(2)});
    EXPECT_EQ(d.type, RI_VM_STUB_VALUE);
    EXPECT_EQ(d.u.n32, 0u);
}

// Bound names that reach files by name resolve only for programs of the
// kit's plug-in folder: a document's program naming one is refused.
TEST_F(BoundNamesTest, FileNamesOfTheListsResolveOnlyForKitPrograms) {
    RtDiagnosticCallBack seen = [](RtStatus, RtInt32 number, RtModuleId, RtInt32, const RtData *) {
        capturedDiagnostics().push_back(CapturedDiagnostic{0, number, 0, {}, {}, {}});
    };
    ASSERT_EQ(RiCallBackSet(RI_CALLBACK_DIAGNOSTIC, (RtFunc)seen), 0u);
    for (const char *name : {"RiFileOpen", "RiDirectoryCreate", "RiEntitySave", "RiEntityRestore",
                             "RiEntityCreateArchive", "RiApplicationModifyPath"}) {
        vmasm::Image im;
        im.function("main", 4, 1).op(122).op(112);
        im.externals = {name};
        vmasm::Bytes bytes = im.build();
        RtVMProgram *p = nullptr;
        capturedDiagnostics().clear();
        EXPECT_NE(RiVMProgramLoadImage(bytes.data(), bytes.size(), RI_VM_ORIGIN_DOCUMENT, &p), 0u) << name;
        ASSERT_EQ(capturedDiagnostics().size(), 2u) << name;
        EXPECT_EQ(capturedDiagnostics()[0].number, 1369) << name;
        EXPECT_EQ(capturedDiagnostics()[1].number, 1368) << name;
        p = nullptr;
        ASSERT_EQ(RiVMProgramLoadImage(bytes.data(), bytes.size(), RI_VM_ORIGIN_KIT, &p), 0u) << name;
        RiVMProgramDestroy(p);
    }
}

// A block given back to the allocator by name must be one the machine handed
// out: an address of the machine's own memory is refused, not freed.
TEST_F(BoundNamesTest, DeallocateByNameTakesOnlyBlocksTheMachineHandedOut) {
    struct Case {
        const char *name;
        bool allocateFirst;
        bool runs;
    } cases[] = {{"DataBlockAddress", false, false}, {"AllocatedBlock", true, true}};
    for (const Case &k : cases) {
        vmasm::Image im;
        im.externals = {"RiAllocate", "RiDeallocate"};
        im.blocks = {vmasm::Bytes(32, 0)};
        vmasm::Code &c = im.function("main", 4, 2);
        if (k.allocateFirst) c.op(476).op32(117, 16).op(490).op16(475, 0);
        else c.op32(452, 0);
        c.op(476).op(493).op16(475, 1).op(112);
        vmasm::Bytes bytes = im.build();
        RtVMProgram *p = nullptr;
        ASSERT_EQ(RiVMProgramLoadImage(bytes.data(), bytes.size(), RI_VM_ORIGIN_DOCUMENT, &p), 0u) << k.name;
        EXPECT_EQ(RiVMProgramCall(p, 0, nullptr, 0, nullptr), k.runs ? 0u : RI_VM_ERR_FAILED) << k.name;
        RiVMProgramDestroy(p);
    }
}

// A kernel object released by name cannot be released or used again through
// the same word: the second call is refused before it reaches the kernel
// (which would free the block twice).
TEST_F(BoundNamesTest, ReleasedKernelObjectsAreNotReleasedTwice) {
    struct Case {
        const char *name;
        std::vector<const char *> externals; // make, then the calls given the word
        RtNat32 size;                        // argument of make
        bool runs;
    } cases[] = {
        {"BlockFreedOnce", {"RiAllocate", "RiDeallocate"}, 16, true},
        {"BlockFreedTwice", {"RiAllocate", "RiDeallocate", "RiDeallocate"}, 16, false},
        {"BlockGrownAfterFree", {"RiAllocate", "RiDeallocate", "RiReallocate"}, 16, false},
        {"ListDestroyedTwice", {"RiFreeListCreate", "RiFreeListDestroy", "RiFreeListDestroy"}, 24, false},
    };
    for (const Case &k : cases) {
        vmasm::Image im;
        im.externals.assign(k.externals.begin(), k.externals.end());
        vmasm::Code &c = im.function("main", 4, 0);
        c.op(476);
        if (std::strcmp(k.externals[0], "RiFreeListCreate") == 0) c.op32(482, 0x9A00F1u);
        c.op32(482, k.size).op16(475, 0);
        for (size_t i = 1; i < k.externals.size(); ++i) {
            c.op(113).op(476).op(493);
            if (std::strcmp(k.externals[i], "RiReallocate") == 0) c.op32(482, 64);
            c.op16(475, (uint32_t)i);
            if (std::strcmp(k.externals[i], "RiDeallocate") != 0) c.op(115);
        }
        c.op(115).op(112);
        vmasm::Bytes bytes = im.build();
        RtVMProgram *p = nullptr;
        ASSERT_EQ(RiVMProgramLoadImage(bytes.data(), bytes.size(), RI_VM_ORIGIN_DOCUMENT, &p), 0u) << k.name;
        EXPECT_EQ(RiVMProgramCall(p, 0, nullptr, 0, nullptr), k.runs ? 0u : RI_VM_ERR_FAILED) << k.name;
        RiVMProgramDestroy(p);
    }
}

// RiByteOrderConvert(from, to, count, source, destination) reads and writes
// `count` entries through every pointer: each must hold that many, however
// much room its region has after it.
TEST_F(BoundNamesTest, ByteOrderConvertByNameChecksEveryArrayForItsCount) {
    auto words = [](std::initializer_list<RtNat32> w) {
        vmasm::Bytes b;
        for (RtNat32 v : w)
            for (int i = 0; i < 4; ++i) b.push_back((RtNat8)(v >> (8 * i)));
        return b;
    };
    struct Case {
        const char *name;
        size_t fromWords, destinationBytes;
        bool runs;
    } cases[] = {
        {"AllHoldFour", 4, 4, true},
        {"DestinationOfTwo", 4, 2, false},
        {"FromOfTwo", 2, 4, false},
    };
    for (const Case &k : cases) {
        vmasm::Image im;
        im.externals = {"RiByteOrderConvert"};
        vmasm::Bytes from = words({0, 1, 2, 3});
        from.resize(k.fromWords * 4);
        im.blocks = {from, words({3, 2, 1, 0}), vmasm::Bytes{0x11, 0x22, 0x33, 0x44},
                     vmasm::Bytes(k.destinationBytes, 0)};
        vmasm::Code &c = im.function("main", 4, 2);
        c.op(476).op32(452, 0).op(493).op32(452, 1).op(493).op32(482, 4);
        c.op32(452, 2).op(493).op32(452, 3).op(493).op16(475, 0).op(115);
        if (k.destinationBytes >= 4) c.op32(452, 3).op(150);
        else c.op(122);
        c.op(112);
        vmasm::Bytes bytes = im.build();
        RtVMProgram *p = nullptr;
        ASSERT_EQ(RiVMProgramLoadImage(bytes.data(), bytes.size(), RI_VM_ORIGIN_DOCUMENT, &p), 0u) << k.name;
        RtData r{};
        EXPECT_EQ(RiVMProgramCall(p, 0, nullptr, 0, &r), k.runs ? 0u : RI_VM_ERR_FAILED) << k.name;
        if (k.runs) {
            EXPECT_EQ(r.u.n32, 0x11223344u) << k.name; // the four bytes reversed
        }
        RiVMProgramDestroy(p);
    }
}

} // namespace
