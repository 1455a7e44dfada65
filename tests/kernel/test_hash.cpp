// Hash tables: random operation sequences against std::unordered_map, the
// bucket counts chosen for a wish, reset, iteration, and tables made before
// the containers start.
#include <cstdlib>
#include <iostream>
#include <random>
#include <set>
#include <unordered_map>
#include <vector>

#include "kernel_fixture.h"
#include "pool_usage.h"
#include "quarn/risyshash.h"

namespace {

constexpr RtControlId kTablePool = 0x10006u, kEntryPool = 0x10007u;


std::vector<std::pair<uintptr_t, void *>> iterate(RtHashTable *table) {
    std::vector<std::pair<uintptr_t, void *>> out;
    uintptr_t key = 0;
    void *record = nullptr;
    for (RtInt32 more = RiHashTableGetFirst(table, &key, &record); more && out.size() < 100000;
         more = RiHashTableGetNext(table, &key, &record))
        out.emplace_back(key, record);
    return out;
}

// The bucket count of a table, told by its iteration order: with the keys
// 1..1000 stored in ascending order each bucket lists its keys newest first,
// so bucket 0 ends with the key equal to the bucket count and bucket 1 starts
// higher again.
uintptr_t bucketCount(RtHashTable *table) {
    for (uintptr_t k = 1; k <= 1000; ++k) RiHashTableStoreRecord(table, k, nullptr);
    auto entries = iterate(table);
    for (size_t i = 1; i < entries.size(); ++i)
        if (entries[i].first > entries[i - 1].first) return entries[i - 1].first;
    return 0;
}

using HashTest = KernelTest;

TEST_F(HashTest, RandomOperationsMatchUnorderedMap) {
    unsigned seed = testSeed();
    SCOPED_TRACE(seed);
    std::mt19937_64 rng(seed);
    RtHashTable *table = RiHashTableCreate(7);
    ASSERT_NE(table, nullptr);
    std::unordered_map<uintptr_t, void *> model;
    auto randomKey = [&]() -> uintptr_t {
        switch (rng() % 3) {
        case 0: return rng() % 64;                        // small keys, 0 among them
        case 1: return (rng() % 64) * 7919;               // many share a bucket
        default: return (uintptr_t)(rng() % 64) << 40;    // beyond 32 bits
        }
    };
    for (int step = 0; step < 20000; ++step) {
        uintptr_t key = randomKey();
        switch (rng() % 8) {
        case 0: case 1: case 2: {
            void *record = reinterpret_cast<void *>((uintptr_t)rng());
            ASSERT_EQ(RiHashTableStoreRecord(table, key, record), 0u);
            model[key] = record;
            break;
        }
        case 3: case 4: case 5: {
            auto it = model.find(key);
            EXPECT_EQ(RiHashTableExtractRecord(table, key), it == model.end() ? nullptr : it->second);
            break;
        }
        case 6: {
            auto entries = iterate(table);
            ASSERT_EQ(entries.size(), model.size());
            std::set<uintptr_t> seen;
            for (auto &[k, r] : entries) {
                EXPECT_TRUE(seen.insert(k).second) << "key " << k << " iterated twice";
                EXPECT_EQ(model.at(k), r);
            }
            break;
        }
        case 7:
            if (rng() % 50 == 0) {
                RtNat32 wish = (RtNat32)(rng() % 300);
                ASSERT_EQ(RiHashTableReset(&table, wish), 0u);
                ASSERT_NE(table, nullptr);
                model.clear();
                EXPECT_EQ(RiHashTableGetFirst(table, nullptr, nullptr), 0);
            }
            break;
        }
    }
    EXPECT_EQ(RiHashTableDestroy(table), 0u);
    EXPECT_TRUE(poolIsEmpty(kTablePool));
    EXPECT_TRUE(poolIsEmpty(kEntryPool));
}

TEST_F(HashTest, BucketCountIsTheNextOddPrime) {
    const struct {
        RtNat32 wish;
        uintptr_t buckets;
    } cases[] = {{0, 5}, {4, 5}, {5, 5}, {6, 7}, {7, 7}, {8, 11}, {9, 11}, {25, 29}, {100, 101}, {200, 211}};
    for (auto c : cases) {
        RtHashTable *table = RiHashTableCreate(c.wish);
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(bucketCount(table), c.buckets) << "wish " << c.wish;
        RiHashTableDestroy(table);
    }
}

TEST_F(HashTest, ResetKeepsALargeEnoughTableAndReplacesASmallOne) {
    RtHashTable *table = RiHashTableCreate(100);
    RtHashTable *original = table;
    RiHashTableStoreRecord(table, 1, &table);
    ASSERT_EQ(RiHashTableReset(&table, 50), 0u);
    EXPECT_EQ(table, original);
    EXPECT_EQ(RiHashTableGetFirst(table, nullptr, nullptr), 0);
    EXPECT_EQ(RiHashTableExtractRecord(table, 1), nullptr);
    EXPECT_EQ(bucketCount(table), 101u);
    ASSERT_EQ(RiHashTableReset(&table, 200), 0u);
    EXPECT_EQ(RiHashTableGetFirst(table, nullptr, nullptr), 0);
    EXPECT_EQ(bucketCount(table), 211u);
    RiHashTableDestroy(table);

    RtHashTable *none = nullptr;
    ASSERT_EQ(RiHashTableReset(&none, 10), 0u);  // no table: one is made
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(bucketCount(none), 11u);
    RiHashTableDestroy(none);
    EXPECT_EQ(RiHashTableReset(nullptr, 10), 0x20000012u);
    EXPECT_TRUE(poolIsEmpty(kEntryPool));
}

TEST_F(HashTest, StoringAKeyTwiceKeepsOneEntry) {
    RtHashTable *table = RiHashTableCreate(5);
    int a = 0, b = 0;
    RiHashTableStoreRecord(table, 0, &a);  // key 0 is an ordinary key
    RiHashTableStoreRecord(table, 0, &b);
    RiHashTableStoreRecord(table, 5, &a);  // same bucket as 0
    RiHashTableStoreRecord(table, 3, &a);
    auto entries = iterate(table);
    ASSERT_EQ(entries.size(), 3u);
    // Bucket order, newest first within a bucket; then 0 after the last.
    EXPECT_EQ(entries[0], std::make_pair((uintptr_t)5, (void *)&a));
    EXPECT_EQ(entries[1], std::make_pair((uintptr_t)0, (void *)&b));
    EXPECT_EQ(entries[2], std::make_pair((uintptr_t)3, (void *)&a));
    EXPECT_EQ(RiHashTableGetNext(table, nullptr, nullptr), 0);
    EXPECT_EQ(RiHashTableExtractRecord(table, 0), &b);
    EXPECT_EQ(RiHashTableExtractRecord(table, 10), nullptr);
    RiHashTableDestroy(table);
}

TEST_F(HashTest, NullTable) {
    EXPECT_EQ(RiHashTableStoreRecord(nullptr, 1, nullptr), 0x20000012u);
    EXPECT_EQ(RiHashTableExtractRecord(nullptr, 1), nullptr);
    EXPECT_EQ(RiHashTableGetFirst(nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(RiHashTableGetNext(nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(RiHashTableDestroy(nullptr), 0u);
    RtHashTable *table = RiHashTableCreate(5);
    EXPECT_EQ(RiHashTableGetNext(table, nullptr, nullptr), 0);  // no iteration begun
    RiHashTableDestroy(table);
}

// A table made while the system module starts (before the pools exist) takes
// its entries from kernel memory for its whole life, so it outlives the
// pools' end.
TEST(HashLifecycle, TableMadeBeforeThePoolsOutlivesThem) {
    ASSERT_EQ(RiSystemInitialise(), 0u);
    RtHashTable *early = RiHashTableCreate(67);
    ASSERT_NE(early, nullptr);
    int record = 0;
    RiHashTableStoreRecord(early, 1, &record);
    ASSERT_EQ(RiSystemStart(), 0u);  // the pools come now
    for (uintptr_t k = 2; k < 200; ++k) ASSERT_EQ(RiHashTableStoreRecord(early, k, &record), 0u);
    ASSERT_EQ(RiHashTableReset(&early, 500), 0u);  // the replacement keeps its origin
    for (uintptr_t k = 2; k < 200; ++k) ASSERT_EQ(RiHashTableStoreRecord(early, k, &record), 0u);
    RiSystemTerminate();  // the pools go
    EXPECT_EQ(RiHashTableExtractRecord(early, 150), &record);
    EXPECT_EQ(iterate(early).size(), 198u);
    EXPECT_EQ(RiHashTableDestroy(early), 0u);
}

}  // namespace
