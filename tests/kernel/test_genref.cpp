// Generic references: random operation sequences on several lists against
// std::list, with data the lists' destroy and copy functions own (so a datum
// disposed of twice or never shows under ASan), generators, and the edge
// cases of append, remove and lists made from arrays.
#include <cstdlib>
#include <iostream>
#include <list>
#include <random>
#include <set>
#include <vector>

#include "kernel_fixture.h"
#include "pool_usage.h"
#include "quarn/risysref.h"

namespace {

// Control id of the pool the list nodes are drawn from; the tests use it to ask whether nodes are
// still in use.
constexpr RtControlId kReferencePool = 0x10002u;

// Data made by newDatum and not yet destroyed. It must return to 0 by the end of a test; a
// positive rest is a leak.
int gLive = 0;
// Counts calls of destroyDatum and never goes down within a test, so it tells how many data were
// disposed of, not how many are left.
int gDestroyed = 0;
int *newDatum(int value) {
    ++gLive;
    return new int(value);
}
void destroyDatum(void *datum) {
    ++gDestroyed;
    --gLive;
    delete static_cast<int *>(datum);
}
// Allocates a separate int, so a list and its copy each own their data and both can be destroyed
// with destroyDatum.
void *copyDatum(void *datum) { return newDatum(*static_cast<int *>(datum)); }


// The data of a list from its first node to its last (the node naming it).
std::vector<void *> data(RtGenericReference *list) {
    std::vector<void *> out;
    if (!list) return out;
    RtGenericReference *node = list;
    // A list is a ring named by its last node, so stepping before reading starts at the first node
    // and ends on list itself. For a single node, next is the node itself and one datum comes out.
    // The size limit ends the walk if a broken ring never returns to list.
    do {
        node = node->next;
        out.push_back(node->datum);
    } while (node != list && out.size() < 100000);
    return out;
}
// Reads each datum as an int, so it is only for lists without null data.
std::vector<int> values(RtGenericReference *list) {
    std::vector<int> out;
    for (void *d : data(list)) out.push_back(*static_cast<int *>(d));
    return out;
}

class GenRefTest : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        // The counters are globals shared by the tests of one process, so each test starts them
        // afresh.
        gLive = gDestroyed = 0;
    }
    void TearDown() override {
        // Both checks run before the base TearDown, while the pool can still be asked.
        EXPECT_EQ(gLive, 0);
        EXPECT_TRUE(poolIsEmpty(kReferencePool));
        KernelTest::TearDown();
    }
};

// Lists drawn either from the system pool or from one generator; each op
// uses the functions of the list's pool.
TEST_F(GenRefTest, RandomOperationsMatchStdList) {
    unsigned seed = testSeed();
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    for (bool useGenerator : {false, true}) {
        SCOPED_TRACE(useGenerator ? "generator" : "system pool");
        RtFreeList *generator = useGenerator ? RiGenericReferenceGeneratorCreate() : nullptr;
        if (useGenerator) {
            ASSERT_NE(generator, nullptr);
        }
        // Makes a list of one node that owns a new datum.
        auto create = [&](int v) {
            return useGenerator ? RiGenericReferenceGeneratorAllocate(newDatum(v), generator)
                                : RiGenericReferenceCreate(newDatum(v));
        };
        // Also called with null for an empty list. The two functions report success differently:
        // the generator one returns null, the system one status 0.
        auto destroy = [&](RtGenericReference *l) {
            if (useGenerator) {
                EXPECT_EQ(RiGenericReferenceGeneratorDeallocate(l, destroyDatum, generator), nullptr);
            } else {
                EXPECT_EQ(RiGenericReferenceDestroy(l, destroyDatum), 0u);
            }
        };
        auto copy = [&](RtGenericReference *l) {
            return useGenerator ? RiGenericReferenceGeneratorCopy(l, copyDatum, generator)
                                : RiGenericReferenceCopy(l, copyDatum);
        };
        auto fromArray = [&](int n, void *const *a) {
            return useGenerator ? RiGenericGeneratorListCreate(n, a, generator) : RiGenericListCreate(n, a);
        };
        constexpr int kLists = 6;
        RtGenericReference *lists[kLists] = {};
        std::list<int> model[kLists];
        // Each datum gets a number of its own, so a swapped or misplaced node shows up as a
        // difference in values; only copies repeat numbers.
        int next = 0;
        for (int step = 0; step < 5000; ++step) {
            // Both indexes are drawn even for operations that use only i; the comparison of list j
            // at the end of the step then shows that an uninvolved list stayed as it was.
            int i = rng() % kLists, j = rng() % kLists;
            switch (rng() % 6) {
            case 0:  // append a new node
                lists[i] = RiGenericReferenceAppend(lists[i], create(next));
                model[i].push_back(next++);
                break;
            case 1:  // append another list
                // Leaves the switch only, so the comparisons below still run. Splicing a std::list
                // into itself is not allowed.
                if (i == j) break;
                lists[i] = RiGenericReferenceAppend(lists[i], lists[j]);
                // The nodes now belong to list i. Keeping the old name would let them be destroyed
                // twice.
                lists[j] = nullptr;
                model[i].splice(model[i].end(), model[j]);
                break;
            case 2: {  // remove the first node
                RtGenericReference *node = nullptr;
                // Returns what is left of the list, null once the last node is gone, and hands the
                // removed node out through the pointer.
                lists[i] = RiGenericReferenceRemove(lists[i], &node);
                if (model[i].empty()) {
                    EXPECT_EQ(node, nullptr);
                    break;
                }
                ASSERT_NE(node, nullptr);
                // The removed node is a ring of one, hence a whole list that destroy can take.
                EXPECT_EQ(node->next, node);  // detached
                EXPECT_EQ(*static_cast<int *>(node->datum), model[i].front());
                model[i].pop_front();
                destroy(node);
                break;
            }
            case 3:  // copy into j
                if (i == j) break;
                // The old list j goes first because its name is about to be overwritten. With i
                // equal to j this would destroy the source of the copy.
                destroy(lists[j]);
                lists[j] = copy(lists[i]);
                model[j] = model[i];
                break;
            case 4:  // destroy
                // Three times in four nothing is destroyed, so the lists have time to grow.
                if (rng() % 4) break;
                destroy(lists[i]);
                lists[i] = nullptr;
                model[i].clear();
                break;
            case 5: {  // a list from an array with holes
                // Holds 0 to 4 entries, about a third of them null. An empty array or one of nulls
                // only must give a null list, which the append then has to accept.
                std::vector<void *> array;
                std::list<int> made;
                for (int n = rng() % 5; n > 0; --n) {
                    if (rng() % 3 == 0) {
                        array.push_back(nullptr);
                    } else {
                        array.push_back(newDatum(next));
                        made.push_back(next++);
                    }
                }
                RtGenericReference *list = fromArray((RtInt32)array.size(), array.data());
                EXPECT_EQ(list == nullptr, made.empty());
                lists[i] = RiGenericReferenceAppend(lists[i], list);
                model[i].splice(model[i].end(), made);
                break;
            }
            }
            ASSERT_EQ(values(lists[i]), std::vector<int>(model[i].begin(), model[i].end())) << "step " << step;
            ASSERT_EQ(values(lists[j]), std::vector<int>(model[j].begin(), model[j].end())) << "step " << step;
        }
        for (auto *l : lists) destroy(l);
        // Checked within each pass, before the generator goes, so a leak is tied to the pool in
        // use.
        EXPECT_EQ(gLive, 0);
        if (useGenerator) {
            EXPECT_EQ(RiGenericReferenceGeneratorDestroy(generator), 0u);
        }
    }
}

TEST_F(GenRefTest, ListFromArraySkipsNulls) {
    int a = 1, b = 2;
    void *array[] = {&a, nullptr, &b};
    RtGenericReference *list = RiGenericListCreate(3, array);
    ASSERT_NE(list, nullptr);
    // Compares pointers, not values: the nodes hold the very addresses from the array.
    EXPECT_EQ(data(list), (std::vector<void *>{&a, &b}));
    EXPECT_EQ(list->datum, &b);  // named by the last node
    // The data are locals, so no destroy function is passed.
    RiGenericReferenceDestroy(list, nullptr);
    void *holes[] = {nullptr, nullptr};
    EXPECT_EQ(RiGenericListCreate(2, holes), nullptr);
    EXPECT_EQ(RiGenericListCreate(0, array), nullptr);
    EXPECT_EQ(RiGenericListCreate(-1, array), nullptr);
    EXPECT_EQ(RiGenericListCreate(3, nullptr), nullptr);
}

TEST_F(GenRefTest, RemoveAndAppendEdges) {
    int a = 1, b = 2, c = 3;
    void *array[] = {&a, &b, &c};
    RtGenericReference *list = RiGenericListCreate(3, array);
    RtGenericReference *node = nullptr;
    // From [a, b, c] this leaves [b, c], still named by c's node.
    list = RiGenericReferenceRemove(list, &node);
    EXPECT_EQ(data(list), (std::vector<void *>{&b, &c}));
    EXPECT_EQ(node->datum, &a);
    EXPECT_EQ(node->next, node);
    // Appending [a] again: named by a's node.
    list = RiGenericReferenceAppend(list, node);
    EXPECT_EQ(list, node);
    EXPECT_EQ(data(list), (std::vector<void *>{&b, &c, &a}));
    // Appending null, or appending to null, gives back the other list under its old name.
    EXPECT_EQ(RiGenericReferenceAppend(list, nullptr), list);
    EXPECT_EQ(RiGenericReferenceAppend(nullptr, list), list);
    RiGenericReferenceDestroy(list, nullptr);

    RtGenericReference *one = RiGenericReferenceCreate(&a);
    EXPECT_EQ(RiGenericReferenceRemove(one, &node), nullptr);
    EXPECT_EQ(node, one);
    RiGenericReferenceDestroy(one, nullptr);
    // A leftover non-null value, so the check for null shows that Remove writes the pointer even
    // for an empty list. It is only compared, never followed.
    node = one;
    EXPECT_EQ(RiGenericReferenceRemove(nullptr, &node), nullptr);
    EXPECT_EQ(node, nullptr);
    EXPECT_EQ(RiGenericReferenceRemove(nullptr, nullptr), nullptr);
    EXPECT_EQ(RiGenericReferenceCopy(nullptr, nullptr), nullptr);
    EXPECT_EQ(RiGenericReferenceDestroy(nullptr, destroyDatum), 0u);
    EXPECT_EQ(RiGenericReferenceDebug(), 0u);
}

// Destroy goes from the last node round; copy calls the copy function for the
// last datum first and keeps the order; null data are not destroyed.
TEST_F(GenRefTest, DestroyAndCopyOrder) {
    // Static because the lambdas below are passed as plain functions and so cannot capture a
    // local.
    static std::vector<int> seen;
    seen.clear();
    void *array[] = {newDatum(1), newDatum(2), newDatum(3)};
    RtGenericReference *list = RiGenericListCreate(3, array);
    RtGenericReference *copied = RiGenericReferenceCopy(list, [](void *d) -> void * {
        seen.push_back(*static_cast<int *>(d));
        return copyDatum(d);
    });
    // The walk starts at the naming node, 3, and follows next to 1 and 2.
    EXPECT_EQ(seen, (std::vector<int>{3, 1, 2}));
    EXPECT_EQ(values(copied), (std::vector<int>{1, 2, 3}));
    // Without a copy function the new nodes share the data of the old ones, so plain is destroyed
    // without a destroy function; otherwise the data would be deleted twice.
    RtGenericReference *plain = RiGenericReferenceCopy(list, nullptr);
    EXPECT_EQ(data(plain), data(list));
    RiGenericReferenceDestroy(plain, nullptr);
    seen.clear();
    RiGenericReferenceDestroy(list, [](void *d) {
        seen.push_back(*static_cast<int *>(d));
        destroyDatum(d);
    });
    EXPECT_EQ(seen, (std::vector<int>{3, 1, 2}));
    RtGenericReference *withNull = RiGenericReferenceAppend(copied, RiGenericReferenceCreate(nullptr));
    RiGenericReferenceDestroy(withNull, destroyDatum);  // destroyDatum would crash on null
    // Three from list and three from copied; the null datum adds nothing.
    EXPECT_EQ(gDestroyed, 6);
}

TEST_F(GenRefTest, GeneratorNodesGoToTheSystemPool) {
    RtFreeList *generator = RiGenericReferenceGeneratorCreate();
    ASSERT_NE(generator, nullptr);
    EXPECT_NE(RiGenericReferenceGetFreeList(), nullptr);
    int a = 1;
    // Remembers the node addresses for the reuse check at the end, where they are compared but not
    // followed.
    std::set<RtGenericReference *> generatorNodes;
    for (int i = 0; i < 10; ++i) {
        RtGenericReference *node = RiGenericReferenceGeneratorAllocate(&a, generator);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->next, node);
        generatorNodes.insert(node);
    }
    for (RtGenericReference *node : generatorNodes)
        RiGenericReferenceGeneratorDeallocate(node, nullptr, generator);
    EXPECT_EQ(RiGenericReferenceGeneratorDestroy(generator), 0u);
    EXPECT_EQ(RiGenericReferenceGeneratorDestroy(generator), 0x20000012u);  // already gone
    EXPECT_EQ(RiGenericReferenceGeneratorDestroy(nullptr), 0x20000012u);
    EXPECT_EQ(RiGenericReferenceGeneratorAllocate(&a, nullptr), nullptr);
    RtGenericReference *node = RiGenericReferenceCreate(&a);
    ASSERT_NE(node, nullptr);
    // A negative count skips the check, since reuse is expected only of pools that carve blocks.
    if (poolItemsInUse(kReferencePool) >= 0) {  // pools that carve blocks reuse the nodes
        EXPECT_TRUE(generatorNodes.count(node)) << "the system pool did not reuse a generator node";
    }
    RiGenericReferenceDestroy(node, nullptr);
}

// Uses no fixture because it goes through initialise, start and terminate itself. Between
// initialise and start, both create functions must return null.
TEST(GenRefLifecycle, GeneratorsLeftAliveGoWithThePool) {
    ASSERT_EQ(RiSystemInitialise(), 0u);
    EXPECT_EQ(RiGenericReferenceCreate(nullptr), nullptr);
    EXPECT_EQ(RiGenericReferenceGeneratorCreate(), nullptr);
    RiSystemStart();
    RtFreeList *generator = RiGenericReferenceGeneratorDebugCreate();
    ASSERT_NE(generator, nullptr);
    // Neither this node nor its generator is given back, so terminate meets both still alive; the
    // test looks only at the bit of value 2 in its result.
    RiGenericReferenceGeneratorAllocate(nullptr, generator);
    EXPECT_EQ(RiSystemTerminate() & 2u, 0u);
}

}  // namespace
