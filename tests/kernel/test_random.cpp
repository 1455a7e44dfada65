// Random numbers: the shared generator, its state stack, separate
// generators and the simple random table, checked bit for bit against values
// of the drand48 family computed independently from its published
// definition (X' = 0x5DEECE66D X + 0xB mod 2^48, srand48(s): X = s << 16 |
// 0x330E, lrand48: X >> 17) and against the C library's own lrand48.
#include <math.h>
#include <stdlib.h>

#include <vector>

#include "kernel_fixture.h"
#include "pool_usage.h"
#include "quarn/risysrandom.h"

namespace {

constexpr RtControlId kStatePool = 0x10003u;
constexpr double kScale = 4.656612873e-10;

struct Sequence {
    RtNat32 seed;
    RtInt32 values[6];  // the first six lrand48 results after srand48(seed)
};
const Sequence kSequences[] = {
    {0, {366850414, 1610402240, 206956554, 1869309841, 1239749840, 1687491058}},
    {1, {89400484, 976015093, 1792756325, 721524505, 1214379247, 3794415}},
    {0x12345678, {1546256890, 132701532, 21522806, 310610573, 854221340, 156844878}},
    {0xFFFFFFFF, {644300343, 97305740, 768640432, 869611528, 1265120434, 1223704054}},
};

using RandomTest = KernelTest;

TEST_F(RandomTest, SeededSequencesMatchTheDrand48Family) {
    for (const Sequence &s : kSequences) {
        ASSERT_EQ(RiRandomInitialise(s.seed), 0u);
        srand48((long)s.seed);
        for (RtInt32 expected : s.values) {
            RtInt32 got = RiRandomInt32();
            EXPECT_EQ(got, expected) << "seed " << s.seed;
            EXPECT_EQ(got, (RtInt32)lrand48()) << "seed " << s.seed;
        }
    }
}

TEST_F(RandomTest, RealResultsAreTheIntegerTimesTheScale) {
    RiRandomInitialise(0);
    // 366850414 * 4.656612873e-10 and so on, as doubles.
    EXPECT_EQ(RiRandomDouble(), 0.17082803602977795);
    EXPECT_EQ(RiRandomDouble(), 0.7499019801492035);
    EXPECT_EQ(RiRandomFloat(), (float)(206956554 * kScale));
    RtRandomGenerator *g = RiRandomGeneratorCreate();
    ASSERT_NE(g, nullptr);
    RiRandomGeneratorInitialise(0, g);
    EXPECT_EQ(RiRandomGeneratorDouble(g), 0.17082803602977795);
    EXPECT_EQ(RiRandomGeneratorFloat(g), (float)(1610402240 * kScale));
    RiRandomGeneratorDestroy(g);
}

// Seed 0xE27C97CF makes 2^31 - 1 the first integer result; its real result
// 0.99999999952 would round to 1 as a float, which is kept below 1.
TEST_F(RandomTest, FloatResultsStayBelowOne) {
    RiRandomInitialise(0xE27C97CF);
    RiRandomPush();
    EXPECT_EQ(RiRandomInt32(), 2147483647);
    RiRandomPop();
    RiRandomPush();
    EXPECT_EQ(RiRandomDouble(), 2147483647 * kScale);
    RiRandomPop();
    float f = RiRandomFloat();
    EXPECT_LT(f, 1.0f);
    EXPECT_EQ(f, nextafterf(1.0f, 0.0f));
    RtRandomGenerator *g = RiRandomGeneratorCreate();
    RiRandomGeneratorInitialise(0xE27C97CF, g);
    EXPECT_LT(RiRandomGeneratorFloat(g), 1.0f);
    RiRandomGeneratorDestroy(g);
}

TEST_F(RandomTest, StartUpStateAndTable) {
    // The base state is seeded with 1 and the table of 100 takes its first
    // 100 results, so the next integer is the 101st of seed 1.
    std::vector<RtFloat> table;
    for (int i = 0; i < 101; ++i) table.push_back(RiSimpleRandomFloat());
    EXPECT_EQ(table[0], 0.041630344464683056);
    EXPECT_EQ(table[1], 0.4544924446306092);
    EXPECT_EQ(table[4], 0.5654894034284247);
    EXPECT_EQ(table[99], 0.3888568784976943);
    EXPECT_EQ(table[100], table[0]);  // wraps after the last entry
    EXPECT_EQ(RiRandomInt32(), 421198539);
    EXPECT_EQ(RiRandomInt32(), 1169327478);
}

TEST_F(RandomTest, PushAndPopRestoreTheSequence) {
    RiRandomInitialise(42);
    ASSERT_EQ(RiRandomPush(), 0u);
    RtInt32 first[3] = {RiRandomInt32(), RiRandomInt32(), RiRandomInt32()};
    ASSERT_EQ(RiRandomPush(), 0u);  // nested
    RiRandomInitialise(7);
    RiRandomInt32();
    ASSERT_EQ(RiRandomPop(), 0u);
    RiRandomInt32();  // the first push's copy went on by one draw
    ASSERT_EQ(RiRandomPop(), 0u);
    for (RtInt32 v : first) EXPECT_EQ(RiRandomInt32(), v);
    EXPECT_EQ(RiRandomPop(), 0x20000012u);  // only the base state is left
    EXPECT_EQ(RiRandomPop(), 0x20000012u);
}

TEST_F(RandomTest, SeparateGenerators) {
    RtRandomGenerator *a = RiRandomGeneratorCreate();
    RtRandomGenerator *b = RiRandomGeneratorCreate();
    ASSERT_TRUE(a && b);
    RiRandomGeneratorInitialise(99, a);
    RiRandomGeneratorInitialise(99, b);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(RiRandomGeneratorDouble(a), RiRandomGeneratorDouble(b));
    RtRandomGenerator *copy = RiRandomGeneratorCopy(a);
    ASSERT_NE(copy, nullptr);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(RiRandomGeneratorDouble(copy), RiRandomGeneratorDouble(a));
    // A generator leaves the shared one alone.
    RiRandomInitialise(0);
    RiRandomGeneratorDouble(a);
    EXPECT_EQ(RiRandomInt32(), 366850414);
    // An unseeded generator starts from the all-zero state: 0 * a + 0xB.
    RtRandomGenerator *zero = RiRandomGeneratorCreate();
    EXPECT_EQ(RiRandomGeneratorDouble(zero), 0.0);
    EXPECT_EQ(RiRandomGeneratorCopy(nullptr), nullptr);
    EXPECT_EQ(RiRandomGeneratorInitialise(1, nullptr), 0x20000012u);
    EXPECT_EQ(RiRandomGeneratorDouble(nullptr), 0.0);
    for (RtRandomGenerator *g : {a, b, copy, zero}) EXPECT_EQ(RiRandomGeneratorDestroy(g), 0u);
    EXPECT_EQ(RiRandomGeneratorDestroy(nullptr), 0u);
    int inUse = poolItemsInUse(kStatePool);
    EXPECT_TRUE(inUse == -1 || inUse == 1) << inUse;  // only the base state is left
}

TEST_F(RandomTest, SimpleTable) {
    RiRandomInitialise(5);
    ASSERT_EQ(RiSimpleRandomFloatInitialise(3), 0u);
    RiRandomInitialise(5);
    RtDouble entries[3] = {RiRandomDouble(), RiRandomDouble(), RiRandomDouble()};
    const int order[] = {0, 1, 2, 0, 1};
    for (int i : order) EXPECT_EQ(RiSimpleRandomFloat(), entries[i]);
    // Reset: the position is the next real result times the count, truncated.
    RiRandomPush();
    int position = (int)(RiRandomDouble() * 3);
    RiRandomPop();
    EXPECT_EQ(RiSimpleRandomFloatReset(), 0u);
    EXPECT_EQ(RiSimpleRandomFloat(), entries[position]);
    // A count of 0 or less changes nothing.
    EXPECT_EQ(RiSimpleRandomFloatInitialise(0), 0u);
    EXPECT_EQ(RiSimpleRandomFloatInitialise(-4), 0u);
    EXPECT_EQ(RiSimpleRandomFloat(), entries[(position + 1) % 3]);
    EXPECT_EQ(RiSimpleRandomFloatTerminate(), 0u);
}

TEST(RandomLifecycle, BeforeTheContainersStart) {
    ASSERT_EQ(RiSystemInitialise(), 0u);
    EXPECT_EQ(RiRandomInitialise(1), 0x40000012u);
    EXPECT_EQ(RiRandomPush(), 0x40000012u);
    EXPECT_EQ(RiRandomPop(), 0x20000012u);
    EXPECT_EQ(RiRandomInt32(), 0);
    EXPECT_EQ(RiSimpleRandomFloat(), 0.0);
    EXPECT_EQ(RiRandomGeneratorCreate(), nullptr);
    RiSystemStart();
    EXPECT_EQ(RiRandomInitialise(1), 0u);
    // States left pushed are released at the end.
    RiRandomPush();
    RiRandomPush();
    RiSystemTerminate();
    EXPECT_EQ(RiRandomInt32(), 0);
}

}  // namespace
