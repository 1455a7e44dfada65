// The module's queries and callback table, and the native registry: order,
// duplicates, removal and the capacity's steps of 1000.
#include <cstdio>
#include <string>
#include <vector>

#include "vm/vmtest.h"

namespace {

// The tests tell the stubs apart by address and never call them. The different return values keep
// the two bodies different, so a linker that folds identical functions can't give both one
// address.
RtNat32 stubA(const RtData *, RtNat32, RtData *) { return 1; }
RtNat32 stubB(const RtData *, RtNat32, RtData *) { return 2; }

RtNat32 capacity() {
    RtNat32 count = 0, cap = 0;
    // Both out pointers are filled by one call; count() below passes null for the capacity, so
    // that pointer is optional.
    RiVMNativeCount(&count, &cap);
    return cap;
}
RtNat32 count() {
    RtNat32 n = 0;
    RiVMNativeCount(&n, nullptr);
    return n;
}

TEST_F(VMTest, ModuleQueries) {
    // One record serves every query, so each check also depends on the query having overwritten
    // the previous answer.
    RtData a{};
    RiEntryVM(RI_QUERY_MODULE_ID, &a);
    EXPECT_EQ(a.u.n32, 154u);
    RiEntryVM(RI_QUERY_NAME, &a);
    EXPECT_STREQ(a.u.str, "rivm");
    RiEntryVM(RI_QUERY_INTERFACE_VERSION, &a);
    EXPECT_EQ(a.u.i32, 8);
    RiEntryVM(RI_QUERY_VERSION, &a);
    EXPECT_EQ(a.u.n32, 0x07041319u);
    RiEntryVM(RI_QUERY_BUILD_TIME, &a);
    EXPECT_EQ(a.u.n32, 0x4017D83Cu);
    RiEntryVM(RI_QUERY_MARKED_BUILD, &a);
    EXPECT_EQ(a.type, (RtType)RI_TYPE_BOOLEAN);
    EXPECT_EQ(a.u.n32, 0u);
    // The record still says boolean from the query before, so a null type here shows that the
    // query wrote it.
    RiEntryVM(RI_QUERY_EXECUTE, &a);
    EXPECT_EQ(a.type, (RtType)RI_TYPE_NULL);
    for (RtNat32 q : {RI_QUERY_CONTROL_SET, RI_QUERY_CONTROL_GET}) {
        RiEntryVM(q, &a);
        ASSERT_EQ(a.type, (RtType)RI_TYPE_FUNC);
        auto control = reinterpret_cast<RtStatus (*)(RtControlId, RtData *)>(a.u.func);
        // Both control functions answer 2 for either id, even for 0x9A0001, which the callback
        // lookup in the next test does resolve.
        RtData v{};
        EXPECT_EQ(control(0x9A0001u, &v), 2u);
        EXPECT_EQ(control(7, &v), 2u);
    }
}

TEST_F(VMTest, CallbackTable) {
    RtData a{};
    RiEntryVM(RI_QUERY_CALLBACK, &a);
    ASSERT_EQ(a.type, (RtType)RI_TYPE_FUNC);
    auto lookup = reinterpret_cast<RtStatus (*)(RtInt32, RtControlId, RtFunc *)>(a.u.func);
    const std::pair<RtControlId, RtFunc> table[] = {
        {0x9A0002u, (RtFunc)RiVMFree},
        {0x9A0003u, (RtFunc)RiVMProgramLoad},
        {0x9A0007u, (RtFunc)RiVMProgramCall},
        {0x9A0013u, (RtFunc)RiVMImageGetSize},
        {0x9A0014u, (RtFunc)RiVMNativeRegister},
        {0x9A0015u, (RtFunc)RiVMNativeUnregister},
        {0x9A0016u, (RtFunc)RiVMNativeFind},
    };
    // These seven ids are pinned to their exact functions; the loop below only asks that each of
    // the 22 ids from 0x9A0001 to 0x9A0016 gives something.
    for (auto &e : table) {
        RtFunc f = nullptr;
        EXPECT_EQ(lookup(0, e.first, &f), 0u);
        EXPECT_EQ(f, e.second) << std::hex << e.first;
    }
    for (RtControlId id = 0x9A0001u; id <= 0x9A0016u; id++) {
        RtFunc f = nullptr;
        EXPECT_EQ(lookup(0, id, &f), 0u);
        EXPECT_NE(f, nullptr);
    }
    // Preset to a known function, so that a lookup which fails but still writes its out pointer
    // would show.
    RtFunc untouched = (RtFunc)stubA;
    EXPECT_EQ(lookup(0, 0x9A0017u, &untouched), 2u);
    EXPECT_EQ(untouched, (RtFunc)stubA);
    EXPECT_EQ(lookup(1, 0x9A0014u, &untouched), 0u); // a set request changes nothing
    EXPECT_EQ(RiVMNativeFind("strlen") != nullptr, true);
}

TEST_F(VMTest, DuplicatesAndRemoval) {
    // The start alone registers 43 natives. The capacity tests below count from this number, so a
    // native added to the start changes them too.
    EXPECT_EQ(count(), 43u);
    EXPECT_EQ(capacity(), 3000u);
    // A repeated name adds an entry instead of replacing one: the order is now dup/A, mid/B,
    // dup/B, last/A, and a search returns the oldest match.
    RiVMNativeRegister("dup", stubA);
    RiVMNativeRegister("mid", stubB);
    RiVMNativeRegister("dup", stubB);
    RiVMNativeRegister("last", stubA);
    EXPECT_EQ(RiVMNativeFind("dup"), stubA);
    // Removal takes the oldest match only, which uncovers the second entry of the same name.
    EXPECT_EQ(RiVMNativeUnregister("dup"), 0u);
    EXPECT_EQ(RiVMNativeFind("dup"), stubB);
    // Removes an entry from the middle; the ones behind it must still be found.
    EXPECT_EQ(RiVMNativeUnregister("mid"), 0u);
    EXPECT_EQ(RiVMNativeFind("last"), stubA);
    EXPECT_EQ(RiVMNativeFind("dup"), stubB);
    EXPECT_EQ(RiVMNativeUnregister("mid"), RI_VM_ERR_FAILED);
    EXPECT_EQ(RiVMNativeFind("mid"), nullptr);
    EXPECT_EQ(RiVMNativeFind("Strlen"), nullptr); // case matters
}

TEST_F(VMTest, NamesAreCopied) {
    char name[16] = "transient";
    RiVMNativeRegister(name, stubA);
    // Fills 15 of the 16 bytes, so the buffer stays a terminated string while the registered name
    // must survive the change.
    std::memset(name, 'x', sizeof name - 1);
    EXPECT_EQ(RiVMNativeFind("transient"), stubA);
}

TEST_F(VMTest, CapacityMovesInStepsOf1000) {
    std::vector<std::string> names;
    // 2957 names on top of the 43 fill the registry to exactly 3000, the last size that needs no
    // growth.
    for (int i = 0; i < 3000 - 43; i++) {
        char name[16];
        std::snprintf(name, sizeof name, "n%d", i);
        names.emplace_back(name);
    }
    for (auto &n : names) ASSERT_EQ(RiVMNativeRegister(n.c_str(), stubA), 0u);
    EXPECT_EQ(count(), 3000u);
    EXPECT_EQ(capacity(), 3000u);
    // Entry 3001 adds one step.
    RiVMNativeRegister("one more", stubB);
    EXPECT_EQ(capacity(), 4000u);
    RiVMNativeUnregister("one more");
    EXPECT_EQ(capacity(), 4000u); // 3000 entries: not below 3000
    // Now 2999 entries: a step is given back once the count falls below the capacity less 1000,
    // here 4000 - 1000.
    RiVMNativeUnregister("n0");
    EXPECT_EQ(capacity(), 3000u);
    // Starts at 1 because n0 is already gone.
    for (size_t i = 1; i < names.size(); i++) RiVMNativeUnregister(names[i].c_str());
    EXPECT_EQ(count(), 43u);
    EXPECT_EQ(RiVMNativeFind("strlen") != nullptr, true);
}

TEST_F(VMTest, RemovalsShrinkToNoLessThan1000) {
    EXPECT_EQ(capacity(), 3000u);
    // With 42 entries left two steps are spare, yet each removal gives back one: 3000, 2000, 1000,
    // and there it stays.
    RiVMNativeUnregister("strlen");
    EXPECT_EQ(capacity(), 2000u);
    RiVMNativeUnregister("strcmp");
    EXPECT_EQ(capacity(), 1000u);
    RiVMNativeUnregister("memcmp");
    EXPECT_EQ(capacity(), 1000u);
}

TEST_F(VMTest, RegistryOutsideStartAndStop) {
    RiVMTerminate();
    EXPECT_EQ(RiVMNativeRegister("x", stubA), RI_VM_ERR_FAILED);
    EXPECT_EQ(RiVMNativeUnregister("x"), RI_VM_ERR_FAILED);
    EXPECT_EQ(RiVMNativeFind("strlen"), nullptr);
    EXPECT_EQ(RiVMTerminate(), RI_VM_ERR_FAILED);
    // Started again so that TearDown finds a running machine to stop.
    ASSERT_EQ(RiVMStart(), 0u);
}

} // namespace
