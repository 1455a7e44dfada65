// Free items seen by AddressSanitizer: in sanitizer builds an item given back
// to its free list is poisoned until the list hands it out again, so a write
// into a returned item, or a second return of it, is reported at once. The
// death tests run only in sanitizer builds.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "quarn/rimemman.h"
#include "quarn/risystem.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MP_ASAN 1
#endif
#endif
#if !defined(MP_ASAN) && defined(__SANITIZE_ADDRESS__)
#define MP_ASAN 1
#endif
#ifdef MP_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace {

constexpr RtControlId MP_LIST_ID = RI_ID(RI_MODULE_SYSTEM, 0x9A);

// How a list is made: block layer mode and list shape.
struct MpCase {
    const char *name;
    bool pooled;
    RtNat32 itemSize;
    RtNat32 perBlock; // 0: a fixed list
    bool child;
};

const MpCase MP_CASES[] = {
    {"heap_fixed_24", false, 24, 0, false},
    {"heap_fixed_12", false, 12, 0, false}, // items not 8-byte aligned
    {"heap_variable_20", false, 20, 7, false},
    {"heap_child_40", false, 40, 0, true},
    {"pooled_fixed_12", true, 12, 0, false},
    {"pooled_variable_1100", true, 1100, 3, false},
};

void mpStartKernel(bool pooled) {
    ASSERT_EQ(RiSystemInitialise(), 0u);
    RiInstallModule(RiEntryMemory);
    if (pooled) {
        RtData v{};
        v.type = RI_TYPE_BOOLEAN;
        v.u.n32 = 1;
        ASSERT_EQ(RiControlSet(RI_CONTROL_POOLED_MODE, &v), 0u);
    }
    ASSERT_EQ(RiSystemStart(), 0u);
}

class MemPoison : public ::testing::TestWithParam<MpCase> {
protected:
    void SetUp() override {
        mpStartKernel(GetParam().pooled);
        root = GetParam().perBlock ? RiFreeListCreateVariable(MP_LIST_ID, GetParam().itemSize, GetParam().perBlock)
                                   : RiFreeListCreate(MP_LIST_ID, GetParam().itemSize);
        ASSERT_NE(root, nullptr);
        list = GetParam().child ? RiFreeListChildCreate(root) : root;
        ASSERT_NE(list, nullptr);
    }
    void TearDown() override {
        if (list && list != root) RiFreeListChildDestroy(list);
        if (root) RiFreeListDestroy(root);
        RiSystemTerminate();
    }
    // n items, each filled with its index.
    std::vector<char *> take(int n) {
        std::vector<char *> items;
        for (int i = 0; i < n; i++) {
            char *item = (char *)RiFreeListAllocate(list);
            EXPECT_NE(item, nullptr);
            if (!item) break;
            memset(item, i & 0xFF, GetParam().itemSize);
            items.push_back(item);
        }
        return items;
    }
    RtFreeList *root = nullptr;
    RtFreeList *list = nullptr;
};

// Returned items are poisoned, handed-out items wholly usable, through the
// pool's own walks of the free chain (garbage collection, append, purge).
TEST_P(MemPoison, ReturnedItemsArePoisonedAndReusedItemsAreWhole) {
#ifndef MP_ASAN
    GTEST_SKIP() << "needs an AddressSanitizer build";
#else
    std::vector<char *> items = take(40);
    ASSERT_EQ(items.size(), 40u);
    for (size_t i = 0; i < items.size(); i += 2) {
        ASSERT_EQ(RiFreeListDeallocate(list, items[i]), 0u);
        EXPECT_TRUE(__asan_address_is_poisoned(items[i])) << i;
    }
    for (size_t i = 1; i < items.size(); i += 2) {
        // The neighbours of returned items keep every byte and its value.
        EXPECT_EQ(__asan_region_is_poisoned(items[i], GetParam().itemSize), nullptr) << i;
        EXPECT_EQ((unsigned char)items[i][GetParam().itemSize - 1], i & 0xFF);
    }
    // A factor of 0 makes garbage collection walk the free chain.
    RtData factor{};
    factor.type = RI_TYPE_NAT32;
    factor.u.n32 = 0;
    ASSERT_EQ(RiControlSet(RI_CONTROL_GC_FACTOR, &factor), 0u);
    EXPECT_EQ(RiFreeListGarbageCollect(list), 0u);
    RtFreeList *other = RiFreeListChildCreate(root);
    ASSERT_NE(other, nullptr);
    std::vector<char *> more;
    for (int i = 0; i < 3; i++) more.push_back((char *)RiFreeListAllocate(other));
    ASSERT_EQ(RiFreeListDeallocate(other, more[1]), 0u);
    EXPECT_EQ(RiFreeListAppend(list, other), 0u);
    EXPECT_EQ(RiFreeListChildDestroy(other), 0u);
    // Everything on the free chain comes back whole and writable.
    std::vector<char *> again;
    for (int i = 0; i < 25; i++) {
        char *item = (char *)RiFreeListAllocate(list);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(__asan_region_is_poisoned(item, GetParam().itemSize), nullptr) << i;
        memset(item, 0x5A, GetParam().itemSize);
        again.push_back(item);
    }
    for (char *item : again) RiFreeListDeallocate(list, item);
    for (size_t i = 1; i < items.size(); i += 2) RiFreeListDeallocate(list, items[i]);
    RiFreeListDeallocate(list, more[0]);
    RiFreeListDeallocate(list, more[2]);
    EXPECT_EQ(RiFreeListPurge(list), 0u);
#endif
}

// The reports themselves, on one list of each block layer (each death test
// runs the program again).
class MemPoisonDeath : public MemPoison {};

const MpCase MP_DEATH_CASES[] = {
    {"heap_fixed_12", false, 12, 0, false},
    {"pooled_child_24", true, 24, 0, true},
};

TEST_P(MemPoisonDeath, WriteIntoReturnedItemIsReported) {
#ifndef MP_ASAN
    GTEST_SKIP() << "needs an AddressSanitizer build";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::vector<char *> items = take(3);
    ASSERT_EQ(items.size(), 3u);
    ASSERT_EQ(RiFreeListDeallocate(list, items[1]), 0u);
    volatile char *stale = items[1];
    EXPECT_DEATH(*stale = 1, "use-after-poison");
#endif
}

TEST_P(MemPoisonDeath, SecondReturnIsReported) {
#ifndef MP_ASAN
    GTEST_SKIP() << "needs an AddressSanitizer build";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::vector<char *> items = take(3);
    ASSERT_EQ(items.size(), 3u);
    ASSERT_EQ(RiFreeListDeallocate(list, items[1]), 0u);
    EXPECT_DEATH(RiFreeListDeallocate(list, items[1]), "use-after-poison");
#endif
}

std::string mpCaseName(const ::testing::TestParamInfo<MpCase> &info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Lists, MemPoison, ::testing::ValuesIn(MP_CASES), mpCaseName);
INSTANTIATE_TEST_SUITE_P(Lists, MemPoisonDeath, ::testing::ValuesIn(MP_DEATH_CASES), mpCaseName);

} // namespace
