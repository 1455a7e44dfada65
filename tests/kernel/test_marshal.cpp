// The marshalling table: random value sequences against std::unordered_map
// (numbers given in order of first appearance, the same number every time),
// splits of full leaves, reset, and the off and not-started states.
#include <cstdlib>
#include <iostream>
#include <random>
#include <unordered_map>
#include <vector>

#include "kernel_fixture.h"
#include "pool_usage.h"
#include "quarn/risysmarshal.h"

namespace {

constexpr RtControlId kBranchPool = 0x10004u, kLeafPool = 0x10005u;


uintptr_t forwards(uintptr_t value, RtStatus expected = 0) {
    uintptr_t number = 12345;
    EXPECT_EQ(RiMarshalForwards(value, &number), expected) << "value " << value;
    return number;
}

class MarshalTest : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        ASSERT_EQ(RiMarshalEnable(RI_TRUE), 0u);
    }
    void TearDown() override {
        EXPECT_EQ(RiMarshalReset(), 0u);
        EXPECT_TRUE(poolIsEmpty(kBranchPool));
        EXPECT_TRUE(poolIsEmpty(kLeafPool));
        KernelTest::TearDown();
    }
};

TEST_F(MarshalTest, RandomValuesMatchAModel) {
    unsigned seed = testSeed();
    SCOPED_TRACE(seed);
    std::mt19937_64 rng(seed);
    std::unordered_map<uintptr_t, uintptr_t> model;
    uintptr_t next = 1;
    // Addresses: 8-aligned, some spread over 64 bits, some packed close
    // together so that leaves split deep.
    std::vector<uintptr_t> pool;
    for (int i = 0; i < 1500; ++i) pool.push_back((rng() | 8) & ~(uintptr_t)7);
    for (int i = 0; i < 1500; ++i) pool.push_back(0x7F0000000000u + 8 * (rng() % 4096));
    for (int step = 0; step < 30000; ++step) {
        if (rng() % 10000 == 0) {
            ASSERT_EQ(RiMarshalReset(), 0u);
            model.clear();
            next = 1;
        }
        uintptr_t value = pool[rng() % pool.size()];
        auto [it, fresh] = model.emplace(value, next);
        if (fresh) ++next;
        ASSERT_EQ(forwards(value), it->second) << "step " << step;
    }
    for (auto &[value, number] : model) ASSERT_EQ(forwards(value), number);
}

TEST_F(MarshalTest, NumbersFollowFirstAppearance) {
    EXPECT_EQ(forwards(0x1000), 1u);
    EXPECT_EQ(forwards(0x2000), 2u);
    EXPECT_EQ(forwards(0x3000), 3u);
    EXPECT_EQ(forwards(0x2000), 2u);
    EXPECT_EQ(forwards(0), 0u);  // 0 marks a free pair: it keeps 0 and takes no number
    EXPECT_EQ(forwards(0x4000), 4u);
    ASSERT_EQ(RiMarshalReset(), 0u);
    EXPECT_EQ(forwards(0x4000), 1u);
}

// Five values agreeing in bits 3 to 6 split the root leaf (level 0) and the
// leaf at level 1 they all fall into, then the level-2 leaf.
TEST_F(MarshalTest, SplitsKeepNumbers) {
    std::vector<uintptr_t> values;
    for (uintptr_t i = 0; i < 5; ++i) values.push_back(0x58 | i << 7);
    for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(forwards(values[i]), i + 1);
    for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(forwards(values[i]), i + 1);
    int branches = poolItemsInUse(kBranchPool);
    if (branches >= 0) {
        EXPECT_EQ(branches, 3);  // levels 0, 1 and 2 (bits 7 and 8 tell them apart)
    }
}

// Values that differ only in bits 0 to 2 cannot be told apart by the trie:
// four fit in a leaf, a fifth ends the lookup with 2 once the branches reach
// the last pair of bits, and nothing already stored is lost.
TEST_F(MarshalTest, ValuesDifferingOnlyInTheLowBits) {
    const uintptr_t base = (uintptr_t)0xABCDEF0123456780ull;
    for (uintptr_t i = 0; i < 4; ++i) EXPECT_EQ(forwards(base | i), i + 1);
    EXPECT_EQ(forwards(base | 4, 2u), 0u);
    for (uintptr_t i = 0; i < 4; ++i) EXPECT_EQ(forwards(base | i), i + 1);
    EXPECT_EQ(forwards(0x10), 5u);  // numbering goes on
}

TEST_F(MarshalTest, OffGivesTheValueItself) {
    ASSERT_EQ(RiMarshalEnable(RI_FALSE), 0u);
    EXPECT_EQ(RiMarshalIsEnabled(), RI_FALSE);
    EXPECT_EQ(forwards(0x1234), 0x1234u);
    EXPECT_EQ(forwards(UINTPTR_MAX), UINTPTR_MAX);
    ASSERT_EQ(RiMarshalEnable(RI_TRUE), 0u);
    EXPECT_EQ(forwards(0x1234), 1u);  // values shown while off were not numbered
    EXPECT_EQ(RiMarshalForwards(1, nullptr), 0x40000012u);
}

TEST(MarshalLifecycle, BeforeTheContainersStart) {
    ASSERT_EQ(RiSystemInitialise(), 0u);
    uintptr_t number = 7;
    EXPECT_EQ(RiMarshalForwards(0x1234, &number), 0x40000012u);
    EXPECT_EQ(RiMarshalReset(), 0x40000012u);
    EXPECT_EQ(RiMarshalEnable(RI_TRUE), 0x40000012u);
    RiSystemStart();
    EXPECT_EQ(RiMarshalForwards(0x1234, &number), 0u);
    EXPECT_EQ(number, 0x1234u);  // off until switched on
    RiMarshalEnable(RI_TRUE);
    for (uintptr_t v = 8; v < 8 * 200; v += 8) RiMarshalForwards(v, &number);
    RiSystemTerminate();  // the trie goes with the table
    EXPECT_EQ(RiMarshalForwards(0x1234, &number), 0x40000012u);
    EXPECT_EQ(RiMarshalIsEnabled(), RI_FALSE);
}

}  // namespace
