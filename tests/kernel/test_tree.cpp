// Binary trees: random operation sequences against std::map, ownership of
// the data (every datum disposed of exactly once), balance, and the key
// queries' edge cases.
#include <cstdlib>
#include <iostream>
#include <map>
#include <random>
#include <vector>

#include "kernel_fixture.h"
#include "pool_usage.h"
#include "quarn/risystree.h"
#include "risystem/systree.h"

namespace {

constexpr RtControlId kTreePool = 0x10008u, kNodePool = 0x10009u;

// Data are heap objects the tree owns; the destroy function deletes them and
// counts, so a datum disposed of twice or never shows under ASan.
struct Datum {
    int value;
};
int gDisposed = 0;
int gLive = 0;
Datum *newDatum(int value) {
    ++gLive;
    return new Datum{value};
}
void disposeDatum(void *datum) {
    ++gDisposed;
    --gLive;
    delete static_cast<Datum *>(datum);
}


// Keys in order by first / next, stopping when the walk wraps round.
std::vector<uintptr_t> keysInOrder(const RtBinaryTree *tree) {
    std::vector<uintptr_t> keys;
    uintptr_t key = 0;
    if (RiBinaryTreeGetFirstNode(tree, &key) != 0) return keys;
    uintptr_t first = key;
    do {
        keys.push_back(key);
        EXPECT_EQ(RiBinaryTreeGetNextNode(key, tree, &key), 0u);
    } while (key != first && keys.size() < 100000);
    return keys;
}

class TreeTest : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        gDisposed = gLive = 0;
    }
    void TearDown() override {
        EXPECT_EQ(gLive, 0);
        EXPECT_TRUE(poolIsEmpty(kTreePool));
        EXPECT_TRUE(poolIsEmpty(kNodePool));
        KernelTest::TearDown();
    }
};

TEST_F(TreeTest, RandomOperationsMatchMap) {
    unsigned seed = testSeed();
    SCOPED_TRACE(seed);
    std::mt19937_64 rng(seed);
    RtBinaryTree *tree = RiBinaryTreeCreate(disposeDatum);
    ASSERT_NE(tree, nullptr);
    std::map<uintptr_t, int> model;
    // Keys from a small range so that replacing and removing hit often; some
    // above 32 bits, since keys are addresses.
    auto randomKey = [&]() -> uintptr_t {
        uintptr_t k = 1 + rng() % 300;
        return (rng() % 4 == 0) ? k << 36 : k;
    };
    for (int step = 0; step < 20000; ++step) {
        uintptr_t key = randomKey();
        switch (rng() % 5) {
        case 0:
        case 1: {
            int value = step;
            int disposedBefore = gDisposed;
            void *old = nullptr;
            bool existed = RiBinaryTreeGetData(tree, key, &old) == 0;
            ASSERT_EQ(RiBinaryTreeInsert(tree, key, newDatum(value)), 0u);
            // The replaced datum is not disposed of: it is the caller's again.
            EXPECT_EQ(gDisposed, disposedBefore);
            if (existed) disposeDatum(old);
            model[key] = value;
            break;
        }
        case 2: {
            int disposedBefore = gDisposed;
            RtStatus status = RiBinaryTreeRemove(tree, key);
            EXPECT_EQ(status, model.erase(key) ? 0u : 2u);
            EXPECT_EQ(gDisposed - disposedBefore, status == 0 ? 1 : 0);
            break;
        }
        case 3: {
            void *datum = reinterpret_cast<void *>(1);
            auto it = model.find(key);
            ASSERT_EQ(RiBinaryTreeGetData(tree, key, &datum), it == model.end() ? 2u : 0u);
            if (it == model.end()) {
                EXPECT_EQ(datum, nullptr);
            } else {
                EXPECT_EQ(static_cast<Datum *>(datum)->value, it->second);
            }
            break;
        }
        case 4: {
            uintptr_t next = 0;
            RtStatus status = RiBinaryTreeGetNextNode(key, tree, &next);
            if (model.empty()) {
                EXPECT_EQ(status, 0x40000012u);
                EXPECT_EQ(next, 0u);
            } else {
                auto it = model.upper_bound(key);
                EXPECT_EQ(status, 0u);
                EXPECT_EQ(next, it == model.end() ? model.begin()->first : it->first);
            }
            break;
        }
        }
        if (step % 1000 == 999) {
            ASSERT_GE(RiSysTreeCheck(tree), 0) << "balance or order broken at step " << step;
            std::vector<uintptr_t> expected;
            for (auto &kv : model) expected.push_back(kv.first);
            ASSERT_EQ(keysInOrder(tree), expected);
            uintptr_t last = 0;
            if (!model.empty()) {
                EXPECT_EQ(RiBinaryTreeGetLastNode(tree, &last), 0u);
                EXPECT_EQ(last, model.rbegin()->first);
            }
        }
    }
    int disposedBefore = gDisposed;
    EXPECT_EQ(RiBinaryTreeDestroy(tree), 0u);
    EXPECT_EQ(gDisposed - disposedBefore, (int)model.size());
}

TEST_F(TreeTest, AscendingKeysStayBalanced) {
    RtBinaryTree *tree = RiBinaryTreeCreate(nullptr);
    ASSERT_NE(tree, nullptr);
    for (uintptr_t k = 1; k <= 1000; ++k) ASSERT_EQ(RiBinaryTreeInsert(tree, k, nullptr), 0u);
    // A height-balanced tree of 1000 nodes is at most 14 high (10 when perfect).
    RtInt32 height = RiSysTreeCheck(tree);
    EXPECT_GE(height, 10);
    EXPECT_LE(height, 14);
    // Removing every second key keeps it balanced; the removals with two
    // children take over the largest key on the left.
    for (uintptr_t k = 2; k <= 1000; k += 2) ASSERT_EQ(RiBinaryTreeRemove(tree, k), 0u);
    EXPECT_GE(RiSysTreeCheck(tree), 0);
    uintptr_t key = 0;
    EXPECT_EQ(RiBinaryTreeGetLastNode(tree, &key), 0u);
    EXPECT_EQ(key, 999u);
    EXPECT_EQ(RiBinaryTreeDestroy(tree), 0u);
}

TEST_F(TreeTest, RemovingEveryKeyEmptiesTheTree) {
    RtBinaryTree *tree = RiBinaryTreeCreate(disposeDatum);
    for (uintptr_t k : {50u, 20u, 80u, 10u, 30u, 70u, 90u, 25u})
        ASSERT_EQ(RiBinaryTreeInsert(tree, k, newDatum((int)k)), 0u);
    for (uintptr_t k : {20u, 50u, 90u, 10u, 25u, 80u, 30u, 70u}) ASSERT_EQ(RiBinaryTreeRemove(tree, k), 0u);
    EXPECT_EQ(gDisposed, 8);
    uintptr_t key = 7;
    EXPECT_EQ(RiBinaryTreeGetFirstNode(tree, &key), 0x40000012u);
    EXPECT_EQ(key, 0u);
    key = 7;
    EXPECT_EQ(RiBinaryTreeGetLastNode(tree, &key), 0x40000012u);
    EXPECT_EQ(key, 0u);
    EXPECT_EQ(RiBinaryTreeGetNextNode(5, tree, &key), 0x40000012u);
    EXPECT_EQ(RiBinaryTreeRemove(tree, 50), 2u);
    EXPECT_EQ(RiBinaryTreeDestroy(tree), 0u);
}

TEST_F(TreeTest, NextKeyWrapsAndWorksForAbsentKeys) {
    RtBinaryTree *tree = RiBinaryTreeCreate(nullptr);
    for (uintptr_t k : {10u, 20u, 30u}) RiBinaryTreeInsert(tree, k, nullptr);
    uintptr_t next = 0;
    EXPECT_EQ(RiBinaryTreeGetNextNode(30, tree, &next), 0u);
    EXPECT_EQ(next, 10u);  // after the largest: the smallest
    EXPECT_EQ(RiBinaryTreeGetNextNode(15, tree, &next), 0u);
    EXPECT_EQ(next, 20u);  // a key not in the tree
    EXPECT_EQ(RiBinaryTreeGetNextNode(99, tree, &next), 0u);
    EXPECT_EQ(next, 10u);
    // Keys compare unsigned: the largest pointer-sized key sorts last.
    RiBinaryTreeInsert(tree, UINTPTR_MAX, nullptr);
    EXPECT_EQ(RiBinaryTreeGetLastNode(tree, &next), 0u);
    EXPECT_EQ(next, UINTPTR_MAX);
    EXPECT_EQ(RiBinaryTreeDestroy(tree), 0u);
}

TEST_F(TreeTest, ReplacingADatumLeavesTheOldOneToTheCaller) {
    RtBinaryTree *tree = RiBinaryTreeCreate(disposeDatum);
    Datum *first = newDatum(1);
    ASSERT_EQ(RiBinaryTreeInsert(tree, 5, first), 0u);
    // Inserting the same datum again must not dispose of it.
    ASSERT_EQ(RiBinaryTreeInsert(tree, 5, first), 0u);
    EXPECT_EQ(gDisposed, 0);
    // A new datum replaces it; the old one is not disposed of, so the caller
    // who owns it frees it once (a disposal here would make this a double
    // free under ASan).
    ASSERT_EQ(RiBinaryTreeInsert(tree, 5, newDatum(2)), 0u);
    EXPECT_EQ(gDisposed, 0);
    EXPECT_EQ(first->value, 1);
    disposeDatum(first);
    void *datum = nullptr;
    ASSERT_EQ(RiBinaryTreeGetData(tree, 5, &datum), 0u);
    EXPECT_EQ(static_cast<Datum *>(datum)->value, 2);
    EXPECT_EQ(RiBinaryTreeDestroy(tree), 0u);
    EXPECT_EQ(gDisposed, 2);
}

TEST_F(TreeTest, NullArgumentsAndKeyZero) {
    RtBinaryTree *tree = RiBinaryTreeCreate(disposeDatum);
    EXPECT_EQ(RiBinaryTreeInsert(nullptr, 1, nullptr), 0u);
    EXPECT_EQ(RiBinaryTreeInsert(tree, 0, nullptr), 0u);  // key 0 stores nothing
    uintptr_t key = 9;
    EXPECT_EQ(RiBinaryTreeGetFirstNode(tree, &key), 0x40000012u);
    EXPECT_EQ(RiBinaryTreeRemove(nullptr, 1), 0x40000012u);
    EXPECT_EQ(RiBinaryTreeRemove(tree, 0), 0x40000012u);
    void *datum = tree;
    EXPECT_EQ(RiBinaryTreeGetData(nullptr, 1, &datum), 0u);
    EXPECT_EQ(datum, nullptr);
    EXPECT_EQ(RiBinaryTreeGetData(tree, 1, nullptr), 0u);
    EXPECT_EQ(RiBinaryTreeGetFirstNode(nullptr, &key), 0x40000012u);
    EXPECT_EQ(RiBinaryTreeGetNextNode(1, nullptr, &key), 0x40000012u);
    EXPECT_EQ(RiBinaryTreeDestroy(nullptr), 0x40000012u);
    EXPECT_EQ(RiBinaryTreeDestroy(tree), 0u);
}

TEST(TreeLifecycle, NoTreesBeforeTheContainersStart) {
    ASSERT_EQ(RiSystemInitialise(), 0u);  // first start only: no lazy initialisers yet
    EXPECT_EQ(RiBinaryTreeCreate(nullptr), nullptr);
    RiSystemStart();
    RtBinaryTree *tree = RiBinaryTreeCreate(nullptr);
    EXPECT_NE(tree, nullptr);
    RiBinaryTreeDestroy(tree);
    RiSystemTerminate();
    EXPECT_EQ(RiBinaryTreeCreate(nullptr), nullptr);
}

}  // namespace
