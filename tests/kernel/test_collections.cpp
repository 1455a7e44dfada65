// Collections, histories and parameter histories: the indexes of a
// collection against a reference built with the standard library over a
// random sequence, searches and their modes, index creation and removal,
// destruction with element destroyers, dumps, and histories across versions
// with the changes between successive definitions.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "kernel/kernel_fixture.h"
#include "quarn/risysparam.h"
#include "quarn/risysversion.h"
#include "risystem/sysparam.h"

namespace {

// Fixture that keeps the parameter definitions a test creates. Most tests destroy their
// collections with a null destroyer, which leaves the elements alone, so the definitions are freed
// here.
class CollectionTest : public KernelTest {
protected:
    void TearDown() override {
        // The definitions go before the base class terminates the kernel that made them.
        for (RtParameter *p : owned) RiParameterDestroy(p, 0);
        KernelTest::TearDown();
    }
    // A definition destroyed at the end of the test.
    RtParameter *def(RtNat32 uid, const char *name = "p", RtVersion version = 0x07030000u, RtType type = RI_TYPE_FLOAT,
                     bool keep = true) {
        // Pass keep = false when a collection's destroyer will free the definition; otherwise
        // TearDown would free it a second time.
        RtParameter *p = nullptr;
        EXPECT_EQ(RiParameterCreate(1, type, 0, name, nullptr, version, uid, &p), 0u);
        if (keep) owned.push_back(p);
        return p;
    }
    // The newest definition is last, so a test can reach one it created inside a call through
    // owned.back().
    std::vector<RtParameter *> owned;
};

// A named kernel record (tag 0x11xx) and an unnamed one.
struct Named {
    // The tag comes first because collections receive elements as untyped pointers and tell by it
    // what they are. In these tests 0x1000 and 0x1100 are accepted, 0x2000 and 0x3000 are not.
    RtNat32 tag;
    RtNat32 number;
    const char *name;
};
// Same start as Named but without a name, so it can be sorted by number and never enters the name
// index.
struct Plain {
    RtNat32 tag;
    RtNat32 number;
};

// Returns null when the lookup fails; the EXPECT records the failure but lets the test go on.
template <typename T> T *element(RtCollection *c, RtNat32 index, RtNat32 position) {
    void *e = nullptr;
    EXPECT_EQ(RiCollectionGetElement(c, index, position, &e), 0u);
    return static_cast<T *>(e);
}

// Reads an index from position 0 upwards, so comparing the result with a list checks order as well
// as membership. An unknown index fails the EXPECT and gives an empty list.
std::vector<void *> contents(RtCollection *c, RtNat32 index) {
    RtNat32 count = 0;
    EXPECT_EQ(RiCollectionGetCount(c, index, &count), 0u);
    std::vector<void *> out;
    for (RtNat32 p = 0; p < count; p++) out.push_back(element<void>(c, index, p));
    return out;
}

// The address of a value that lives to the end of the full expression.
const RtData *ptrOfData(const RtData &value) { return &value; }

// The key keeps the pointer, not a copy, so the text must outlive the search.
RtData nameKey(const char *text) { return makeString(text); }

// Index 256 of the random test: numbers in descending order.
int keyDescending(const RtData *key, const void *e) {
    // A negative result puts the key before the element. Key 5 against number 3 gives -1, since
    // larger numbers come first.
    RtNat32 n = static_cast<const Named *>(e)->number;
    return key->u.n32 > n ? -1 : (key->u.n32 < n ? 1 : 0);
}
// Gets the addresses of two element pointers, as a qsort comparison does, while keyDescending gets
// the element itself. Both must describe the same order, or searches would not fit the sorted
// index.
int elementDescending(const void *a, const void *b) {
    RtNat32 x = (*(Named *const *)a)->number, y = (*(Named *const *)b)->number;
    return x > y ? -1 : (x < y ? 1 : 0);
}

} // namespace

// ---- Indexes and searches ----------------------------------------------------------

TEST_F(CollectionTest, NumberIndexSortsAndInsertionOrderStays) {
    RtCollection *c = RiCollectionCreate("defs");
    ASSERT_NE(c, nullptr);
    RtParameter *a = def(22), *b = def(19), *d = def(21);
    for (RtParameter *p : {a, b, d}) ASSERT_EQ(RiCollectionAddElement(c, p), 0u);
    // Index 1 sorts by number: 19, 21, 22. Index 0 keeps the order of addition.
    EXPECT_EQ(contents(c, 1), (std::vector<void *>{b, d, a}));
    EXPECT_EQ(contents(c, 0), (std::vector<void *>{a, b, d}));
    RtNat32 position = 9;
    ASSERT_EQ(RiCollectionGetPosition(c, 1, a, &position), 0u);
    EXPECT_EQ(position, 2u);
    // The collection is not one of its own elements, so it has no position.
    EXPECT_EQ(RiCollectionGetPosition(c, 1, c, &position), RI_ERR_BAD_ARG);

    // Starts non-null, so the null check below proves that a failed call clears the output.
    void *e = c;
    EXPECT_EQ(RiCollectionGetElement(c, 1, 3, &e), RI_ERR_BAD_ARG);
    EXPECT_EQ(e, nullptr);
    const CapturedDiagnostic *diag = lastDiagnostic(1253);
    ASSERT_NE(diag, nullptr);
    // Diagnostic 1253 carries the position asked for, the index and the number of elements;
    // position 3 is the first one past three elements.
    EXPECT_EQ(diag->args[0].u.n32, 3u);
    EXPECT_EQ(diag->args[1].u.n32, 1u);
    EXPECT_EQ(diag->args[2].u.n32, 3u);
    RtNat32 count = 0;
    // A plain collection has no index 3, and diagnostic 1252 names the function and the index
    // asked for.
    EXPECT_EQ(RiCollectionGetCount(c, 3, &count), RI_ERR_BAD_ARG);
    diag = lastDiagnostic(1252);
    ASSERT_NE(diag, nullptr);
    EXPECT_STREQ(diag->text(0), "RiCollectionGetCount");
    EXPECT_EQ(diag->args[1].u.n32, 3u);
    EXPECT_EQ(RiCollectionDestroy(c, nullptr), 0u);
}

TEST_F(CollectionTest, SearchByNameModes) {
    RtCollection *c = RiCollectionCreate("named");
    RtParameter *list[] = {def(1, "diffuse"), def(2, "ambient"), def(3, "colour")};
    ASSERT_EQ(RiCollectionAddList(c, 3, (void *const *)list), 0u);
    // The names sort as ambient, colour, diffuse. Mode 0 wants an exact match, -1 also takes the
    // element before the gap, 1 the one after it. "cz" falls between positions 1 and 2, so -1
    // gives colour and 1 gives diffuse. Case counts: "Colour" sorts before all three.
    const struct {
        const char *key;
        RtInt32 mode;
        RtStatus status;
        const char *found;
        RtNat32 position;
    } cases[] = {{"colour", 0, 0, "colour", 1},         {"colour", -1, 0, "colour", 1},
                 {"cz", -1, 0, "colour", 1},            {"cz", 1, 0, "diffuse", 2},
                 {"cz", 0, RI_ERR_BAD_ARG, nullptr, 0}, {"a", -1, RI_ERR_BAD_ARG, nullptr, 0},
                 {"zz", 1, RI_ERR_BAD_ARG, nullptr, 0}, {"Colour", 1, 0, "ambient", 0}};
    for (auto &k : cases) {
        RtData key = nameKey(k.key);
        RtNat32 position = 99;
        void *found = c;
        EXPECT_EQ(RiCollectionSearchBy(c, 2, &key, k.mode, &position, &found), k.status) << k.key << k.mode;
        if (!k.found) {
            // After a failed search only the cleared element is checked, not the position.
            EXPECT_EQ(found, nullptr);
            continue;
        }
        ASSERT_NE(found, nullptr) << k.key;
        EXPECT_STREQ(static_cast<RtParameter *>(found)->name, k.found) << k.key << " " << k.mode;
        EXPECT_EQ(position, k.position) << k.key;
    }
    // The name index takes only texts; index 0 takes a position.
    RtData key = makeNat32(2);
    RtNat32 position = 0;
    void *found = nullptr;
    EXPECT_EQ(RiCollectionSearchBy(c, 2, &key, 1, &position, &found), RI_ERR_BAD_ARG);
    // Position 2 is the third element added, whatever its name or number.
    ASSERT_EQ(RiCollectionSearchBy(c, 0, &key, 0, &position, &found), 0u);
    EXPECT_EQ(found, list[2]);
    key = makeNat32(3);
    EXPECT_EQ(RiCollectionSearchBy(c, 0, &key, 0, &position, &found), RI_ERR_BAD_ARG);
    EXPECT_TRUE(sawDiagnostic(1253));
    EXPECT_EQ(RiCollectionSearchBy(c, 7, &key, 0, &position, &found), RI_ERR_BAD_ARG);
    EXPECT_STREQ(lastDiagnostic(1252)->text(0), "RiCollectionSearchBy");
    RiCollectionDestroy(c, nullptr);
}

TEST_F(CollectionTest, NameIndexOnlyWithTheFirstElements) {
    RtCollection *c = RiCollectionCreate("mixed");
    Plain plain[2] = {{0x1000, 5}, {0x1000, 4}};
    // An unnamed first element means that the name index is not created.
    ASSERT_EQ(RiCollectionAddElement(c, &plain[0]), 0u);
    // The call reports an error because there is no name index to take the name, yet the checks
    // below find the definition in indexes 0 and 1. The status alone does not tell whether an
    // element was stored.
    EXPECT_EQ(RiCollectionAddElement(c, def(3, "late")), RI_ERR_BAD_ARG);
    EXPECT_EQ(contents(c, 0).size(), 2u);
    EXPECT_EQ(contents(c, 1).size(), 2u);
    RtNat32 count = 0;
    EXPECT_EQ(RiCollectionGetCount(c, 2, &count), RI_ERR_BAD_ARG);

    // Elements that are not kernel records, and empty lists, are refused.
    void *bad[] = {&plain[1], nullptr};
    // One null entry refuses the whole list: plain[1] is not added either, as the count of 2 below
    // confirms.
    EXPECT_EQ(RiCollectionAddList(c, 2, bad), RI_ERR_BAD_ARG);
    const CapturedDiagnostic *d = lastDiagnostic(1262);
    ASSERT_NE(d, nullptr);
    // The diagnostic names the function that checks the list, not the one called here.
    EXPECT_STREQ(d->text(0), "RiCollectionCreateIndex");
    RtNat32 junk = 0x2000;
    EXPECT_EQ(RiCollectionAddElement(c, &junk), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiCollectionAddList(c, 0, bad), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiCollectionAddList(c, 1, nullptr), RI_ERR_BAD_ARG);
    EXPECT_EQ(contents(c, 0).size(), 2u);
    EXPECT_EQ(RiCollectionAddElement(nullptr, &plain[1]), RI_ERR_BAD_ARG);
    // The collection argument is checked by its tag too, so another kind of record is refused.
    EXPECT_EQ(RiCollectionAddElement((RtCollection *)&plain[1], &plain[1]), RI_ERR_BAD_ARG);
    RiCollectionDestroy(c, nullptr);

    // Named records first, unnamed ones later: the name index holds them all.
    RtCollection *n = RiCollectionCreate("named first");
    Named named{0x1100, 1, "zeta"};
    ASSERT_EQ(RiCollectionAddElement(n, &named), 0u);
    ASSERT_EQ(RiCollectionAddElement(n, def(2, "alpha")), 0u);
    EXPECT_EQ(RiCollectionAddElement(n, &plain[0]), 0u); // unnamed: not added to index 2
    // owned.back() is "alpha", which sorts before "zeta" although it was added later.
    EXPECT_EQ(contents(n, 2), (std::vector<void *>{owned.back(), &named}));
    RiCollectionDestroy(n, nullptr);
}

TEST_F(CollectionTest, CreatedIndexes) {
    RtCollection *c = RiCollectionCreate("extra");
    Named a{0x1100, 1, "a"}, b{0x1100, 2, "b"}, d{0x1100, 3, "d"};
    ASSERT_EQ(RiCollectionAddElement(c, &a), 0u);
    // Index 100 is refused, while 256 and 300 are accepted below.
    EXPECT_EQ(RiCollectionCreateIndex(c, 100, keyDescending, elementDescending, 0, nullptr, 0), RI_ERR_BAD_ARG);
    EXPECT_EQ(lastDiagnostic(1259)->status, RI_ERR_BAD_ARG);
    // Clearing first makes sure that the next 1258 comes from the call that follows.
    capturedDiagnostics().clear();
    EXPECT_EQ(RiCollectionCreateIndex(c, 256, keyDescending, nullptr, 0, nullptr, 0), RI_ERR_BAD_ARG);
    ASSERT_NE(lastDiagnostic(1258), nullptr);
    // The diagnostic's own status is 0 even though the call returns an error.
    EXPECT_EQ(lastDiagnostic(1258)->status, 0u);
    EXPECT_EQ(RiCollectionCreateIndex(c, 256, keyDescending, elementDescending, 0, nullptr, 1), RI_ERR_BAD_ARG);
    // Index 1 already exists, and an existing index is not replaced.
    EXPECT_EQ(RiCollectionCreateIndex(c, 1, keyDescending, elementDescending, 0, nullptr, 0), RI_ERR_BAD_ARG);
    EXPECT_TRUE(sawDiagnostic(1260));

    // The start list fills only the new index. b is never added to the collection itself, so it is
    // in index 256 and nowhere else.
    void *start[] = {&a, &b};
    ASSERT_EQ(RiCollectionCreateIndex(c, 256, keyDescending, elementDescending, 2, start, 0), 0u);
    EXPECT_EQ(contents(c, 256), (std::vector<void *>{&b, &a}));
    ASSERT_EQ(RiCollectionAddElement(c, &d), 0u);
    // Elements added later enter the existing indexes by themselves: 3, 2, 1 in descending order.
    EXPECT_EQ(contents(c, 256), (std::vector<void *>{&d, &b, &a}));
    EXPECT_EQ(RiCollectionCreateIndex(c, 256, keyDescending, elementDescending, 0, nullptr, 0), RI_ERR_BAD_ARG);
    // Without a start list a new index stays empty; the elements already in the collection are not
    // copied into it.
    ASSERT_EQ(RiCollectionCreateIndex(c, 300, keyDescending, elementDescending, 0, nullptr, 0), 0u);
    EXPECT_TRUE(contents(c, 300).empty());
    RtData key = makeNat32(2);
    RtNat32 position = 0;
    void *found = nullptr;
    ASSERT_EQ(RiCollectionSearchBy(c, 256, &key, 0, &position, &found), 0u);
    EXPECT_EQ(found, &b);
    // In the order 3, 2, 1 the key 2 is at position 1.
    EXPECT_EQ(position, 1u);

    // Removal from one index, then from all.
    EXPECT_EQ(RiCollectionRemoveFromIndex(c, 256, &b, &key), 0u);
    EXPECT_EQ(contents(c, 256), (std::vector<void *>{&d, &a}));
    EXPECT_EQ(RiCollectionRemoveFromIndex(c, 256, &b, nullptr), RI_ERR_BAD_ARG);
    EXPECT_EQ(lastDiagnostic(1256)->status, RI_ERR_BAD_ARG);
    // For index 0 the key is a position, and 7 lies past the end.
    RtData far = makeNat32(7);
    EXPECT_EQ(RiCollectionRemoveFromIndex(c, 0, &b, &far), RI_ERR_BAD_ARG);
    EXPECT_EQ(lastDiagnostic(1253)->args[0].u.n32, 7u);
    EXPECT_EQ(RiCollectionRemoveFromIndex(c, 9, &b, nullptr), RI_ERR_BAD_ARG);
    EXPECT_STREQ(lastDiagnostic(1252)->text(0), "RiCollectionRemoveFromIndex");
    ASSERT_EQ(RiCollectionRemoveElement(c, &d), 0u);
    // Only a is left: d has just been removed from all the indexes, and b was only ever in index
    // 256.
    for (RtNat32 index : {0u, 1u, 2u, 256u}) EXPECT_EQ(contents(c, index), std::vector<void *>{&a}) << index;
    EXPECT_EQ(RiCollectionRemoveElement(c, &d), RI_ERR_BAD_ARG);
    // Adds to this one index and leaves the others as they are.
    EXPECT_EQ(RiCollectionAddToIndex(c, 0, &d), 0u);
    RiCollectionDestroy(c, nullptr);
}

// The indexes against a standard-library reference over a random sequence of
// additions, removals and searches; equal keys keep their insertion order.
TEST_F(CollectionTest, RandomSequenceMatchesReference) {
    // A new seed for each run; to repeat a failing one, put the printed number here.
    const unsigned seed = std::random_device{}();
    printf("CollectionTest.RandomSequenceMatchesReference seed %u\n", seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    static const char *names[] = {"ash", "beech", "cedar", "elm", "fir", "oak", "yew"};
    // With 40 numbers and 7 names for 300 records many keys are equal, which tests the order of
    // equal elements. The vector must not grow later, since pointers into it are kept.
    std::vector<Named> pool(300);
    for (size_t i = 0; i < pool.size(); i++)
        pool[i] = {0x1100, (RtNat32)(random() % 40), names[random() % 7]};
    // Each record is either in free or in inserted, so none is added to the collection twice.
    std::vector<Named *> free;
    for (auto &r : pool) free.push_back(&r);
    std::shuffle(free.begin(), free.end(), random);

    RtCollection *c = RiCollectionCreate("random");
    // Created while the collection is empty, so it sees each later addition.
    ASSERT_EQ(RiCollectionCreateIndex(c, 256, keyDescending, elementDescending, 0, nullptr, 0), 0u);
    // Holds the records in order of addition: the reference for index 0 and the source of the
    // sorted references.
    std::vector<Named *> inserted;
    auto byNumber = [](Named *a, Named *b) { return a->number < b->number; };
    auto byName = [](Named *a, Named *b) { return strcmp(a->name, b->name) < 0; };
    auto descending = [](Named *a, Named *b) { return a->number > b->number; };
    auto sortedBy = [&](auto less) {
        std::vector<Named *> v = inserted;
        // The stable sort leaves equal keys in order of addition, just as the indexes are expected
        // to.
        std::stable_sort(v.begin(), v.end(), less);
        return std::vector<void *>(v.begin(), v.end());
    };

    for (int step = 0; step < 1500; step++) {
        // 0 to 3 add, 4 and 5 remove, the rest search. An addition with no free record falls
        // through to a removal, and a removal from an empty collection to a search.
        const int op = random() % 10;
        if (op < 4 && !free.empty()) {
            // Only op 0 adds up to 12 at once; for 1 to 3 the remainder by 1 is 0, so a single
            // record is added.
            size_t k = std::min<size_t>(free.size(), 1 + random() % (op == 0 ? 12 : 1));
            // Taken from the end of free, so shortening free by k afterwards removes just these
            // records.
            std::vector<void *> batch(free.end() - k, free.end());
            ASSERT_EQ(RiCollectionAddList(c, (RtNat32)k, batch.data()), 0u);
            for (void *e : batch) inserted.push_back(static_cast<Named *>(e));
            free.resize(free.size() - k);
        } else if (op < 6 && !inserted.empty()) {
            size_t at = random() % inserted.size();
            ASSERT_EQ(RiCollectionRemoveElement(c, inserted[at]), 0u);
            free.push_back(inserted[at]);
            // Erasing in place keeps the order of the others, which index 0 must keep as well.
            inserted.erase(inserted.begin() + at);
        } else {
            // Searches on the number and name indexes in every mode.
            const RtInt32 mode = (RtInt32)(random() % 3) - 1;
            // The name index does not exist before the first addition, so an empty collection is
            // searched by number only.
            const bool byNameIndex = random() % 2 && !inserted.empty();
            std::vector<void *> sorted = byNameIndex ? sortedBy(byName) : sortedBy(byNumber);
            RtData key;
            std::string text;
            // Gives the sign of the key against an element: negative when the key sorts before it.
            auto keyOf = [&](void *e) -> int {
                Named *n = static_cast<Named *>(e);
                if (byNameIndex) return strcmp(text.c_str(), n->name) < 0 ? -1 : strcmp(text.c_str(), n->name) > 0;
                return key.u.n32 < n->number ? -1 : key.u.n32 > n->number;
            };
            if (byNameIndex) {
                // One to three leading letters give both hits and misses: "ash" matches a name in
                // full, while "be" falls just before "beech".
                text = std::string(names[random() % 7]).substr(0, 1 + random() % 3);
                // The key points into text, which is why text is declared outside this block.
                key = makeString(text.c_str());
            } else {
                // Numbers run from 0 to 39, so the keys 40 and 41 lie past every element.
                key = makeNat32(random() % 42);
            }
            // Becomes the first position whose element does not sort before the key. With 3, 5, 5,
            // 9 and key 5 it is 1, so an exact search finds the first of the equals. With key 6 it
            // is 3: mode -1 then expects 2, mode 1 expects 3 and mode 0 nothing.
            size_t lower = 0;
            while (lower < sorted.size() && keyOf(sorted[lower]) > 0) lower++;
            // Stays -1 when the search should find nothing.
            long expected = -1;
            if (lower < sorted.size() && keyOf(sorted[lower]) == 0)
                expected = (long)lower;
            else if (mode == -1 && lower > 0)
                expected = (long)lower - 1;
            else if (mode == 1 && lower < sorted.size())
                expected = (long)lower;
            RtNat32 position = 0;
            void *found = nullptr;
            RtStatus s = RiCollectionSearchBy(c, byNameIndex ? 2 : 1, &key, mode, &position, &found);
            if (expected < 0) {
                ASSERT_EQ(s, RI_ERR_BAD_ARG) << "step " << step;
                ASSERT_EQ(found, nullptr);
            } else {
                ASSERT_EQ(s, 0u) << "step " << step;
                ASSERT_EQ(position, (RtNat32)expected) << "step " << step;
                ASSERT_EQ(found, sorted[expected]) << "step " << step;
            }
        }
        // Checked after searches as well, which must not change any index.
        ASSERT_EQ(contents(c, 0), std::vector<void *>(inserted.begin(), inserted.end())) << "step " << step;
        ASSERT_EQ(contents(c, 1), sortedBy(byNumber)) << "step " << step;
        // Index 2 exists from the first addition on.
        if (!inserted.empty()) {
            ASSERT_EQ(contents(c, 2), sortedBy(byName)) << "step " << step;
        }
        ASSERT_EQ(contents(c, 256), sortedBy(descending)) << "step " << step;
    }
    EXPECT_EQ(RiCollectionDestroy(c, nullptr), 0u);
}

// ---- Destruction and dumps ---------------------------------------------------------------

namespace {
// Number of elements countingDestroyer has accepted; tests set it to 0 themselves.
int gDestroyed;
// The element that countingDestroyer refuses, or null to accept them all.
Plain *gRefuse;
RtStatus countingDestroyer(void *e, RtNat32) {
    // Refuses before counting, so gDestroyed covers only the elements that were really given up.
    if (e == gRefuse) return 0x20000002u;
    gDestroyed++;
    return 0;
}
} // namespace

TEST_F(CollectionTest, DestroyWithDestroyers) {
    // Definitions and a nested history, all freed through RiParameterDestroy.
    RtCollection *outer = RiCollectionCreate("outer");
    RtHistory *inner = RiHistoryCreate();
    // Made with keep = false, because the destroyer below frees the definitions and TearDown must
    // not do so again.
    ASSERT_EQ(RiCollectionAddElement(outer, def(1, "a", 0x07030000u, RI_TYPE_FLOAT, false)), 0u);
    ASSERT_EQ(RiHistoryAddElement(inner, def(2, "b", 0x07030000u, RI_TYPE_FLOAT, false)), 0u);
    ASSERT_EQ(RiCollectionAddElement(outer, inner), 0u);
    ASSERT_EQ(RiCollectionAddElement(outer, def(3, "c", 0x07030000u, RI_TYPE_FLOAT, false)), 0u);
    EXPECT_EQ(RiCollectionDestroy(outer, (RtCollectionElementDestroy)RiParameterDestroy), 0u);

    // A collection holding itself is destroyed once.
    RtCollection *self = RiCollectionCreate("self");
    ASSERT_EQ(RiCollectionAddElement(self, self), 0u);
    EXPECT_EQ(RiCollectionDestroy(self, countingDestroyer), 0u);

    // The first failure stops the walk (from the end) and keeps the rest.
    Plain records[4] = {{0x1000, 1}, {0x1000, 2}, {0x1000, 3}, {0x1000, 4}};
    RtCollection *c = RiCollectionCreate("failing");
    for (Plain &r : records) RiCollectionAddElement(c, &r);
    gDestroyed = 0;
    gRefuse = &records[1];
    EXPECT_EQ(RiCollectionDestroy(c, countingDestroyer), 0x20000002u);
    // The walk takes records[3] and records[2], then stops at records[1], so two are counted.
    EXPECT_EQ(gDestroyed, 2);
    // After the failure the collection is still alive and its indexes agree on the two remaining
    // elements, so it can be destroyed again.
    EXPECT_EQ(contents(c, 0), (std::vector<void *>{&records[0], &records[1]}));
    EXPECT_EQ(contents(c, 1), (std::vector<void *>{&records[0], &records[1]}));
    gRefuse = nullptr;
    EXPECT_EQ(RiCollectionDestroy(c, countingDestroyer), 0u);
    // The count was not reset: two from the first attempt and two from this one.
    EXPECT_EQ(gDestroyed, 4);
    EXPECT_EQ(RiCollectionDestroy(nullptr, nullptr), RI_ERR_BAD_ARG);
}

TEST_F(CollectionTest, Dump) {
    RtCollection *c = RiCollectionCreate("dumped");
    RtHistory *h = RiHistoryCreate();
    RtParameter *p = def(5, "gloss", 0x07040300u);
    Plain plain{0x1000, 8};
    // The named definition goes in first, so the name index exists for the dump.
    ASSERT_EQ(RiCollectionAddElement(c, p), 0u);
    ASSERT_EQ(RiCollectionAddElement(c, &plain), 0u);
    ASSERT_EQ(RiCollectionAddElement(c, h), 0u);
    // Changed only after the record was added, since a record with this tag would be refused.
    plain.tag = 0x3000; // no longer a kernel record
    FILE *file = tmpfile();
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(RiCollectionDump(file, c, nullptr), 0u);
    // The same stream is written and then read, so it must go back to its start.
    rewind(file);
    std::vector<std::string> lines;
    char line[512];
    while (fgets(line, sizeof line, file)) lines.push_back(line);
    fclose(file);
    // The collection, then indexes 0 and 1 with three elements each and
    // index 2 with the two named ones (the unnamed record was added alone);
    // the history is dumped whole each time (its line, indexes 0, 1 and 3).
    std::string all;
    for (auto &l : lines) all += l;
    // One line for the collection; for indexes 0 and 1 a heading, two single lines and four for
    // the history; for index 2 a heading, the definition and the history. That is 1 + 14 + 6 = 21.
    ASSERT_EQ(lines.size(), 1u + (1u + 2u + 4u) * 2u + (1u + 1u + 4u)) << all;
    // Only the ends of lines are compared; what comes before them is left open.
    auto endsWith = [](const std::string &s, const std::string &tail) {
        return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
    };
    EXPECT_TRUE(endsWith(lines[0], ", 4368, " + std::to_string(c->serial) + ", dumped\n")) << lines[0];
    EXPECT_TRUE(endsWith(lines[1], ", 0, 3\n")) << lines[1];
    // Numbers are printed in decimal: 117703424 is version 0x07040300.
    EXPECT_TRUE(endsWith(lines[2], ", 4384, 5, gloss, 117703424\n")) << lines[2];
    EXPECT_EQ(lines[3], "INVALID ELEMENT\n");
    // A history has no name, so its line ends with an empty field.
    EXPECT_TRUE(endsWith(lines[4], ", 4369, " + std::to_string(h->serial) + ", \n")) << lines[4];
    EXPECT_EQ(RiCollectionDump(nullptr, c, nullptr), RI_ERR_BAD_ARG);
    // Restored so that the collection holds only valid records when it is destroyed.
    plain.tag = 0x1000;
    RiCollectionDestroy(c, nullptr);
    // The null destroyer above left the nested history alone, so it needs its own call.
    RiHistoryDestroy(h, nullptr);
}

// ---- Histories ----------------------------------------------------------------------------

TEST_F(CollectionTest, HistoriesByVersion) {
    RtHistory *h = RiHistoryCreate();
    ASSERT_NE(h, nullptr);
    RtParameter *v3 = def(1, "a", 0x07030000u), *v1 = def(1, "a", 0x07010000u), *v4 = def(1, "a", 0x07040300u);
    RtParameter *list[] = {v3, v1};
    // Added out of order on purpose: earliest and latest go by version, not by time of addition.
    ASSERT_EQ(RiHistoryAddList(h, 2, list), 0u);
    ASSERT_EQ(RiHistoryAddElement(h, v4), 0u);
    RtParameter *out = nullptr;
    ASSERT_EQ(RiHistoryGetEarliestElement(h, &out), 0u);
    EXPECT_EQ(out, v1);
    ASSERT_EQ(RiHistoryGetLatestElement(h, &out), 0u);
    EXPECT_EQ(out, v4);
    // Mode -1 takes the newest definition at or before the version, 0 only an exact one, 1 the
    // earliest at or after it. 0x07020000 lies between v1 and v3, so -1 gives v1, 1 gives v3 and 0
    // nothing. The last version carries a code and finds nothing, although v3 is older.
    const struct {
        RtVersion version;
        RtInt32 mode;
        RtParameter *found;
    } cases[] = {{0x07020000u, -1, v1}, {0x07030000u, -1, v3}, {0x07030000u, 0, v3}, {0x07020000u, 1, v3},
                 {0x07050000u, -1, v4}, {0x07000000u, -1, nullptr}, {0x07050000u, 1, nullptr},
                 {0x07020000u, 0, nullptr}, {0x07030400u, -1, nullptr}};
    for (auto &k : cases) {
        out = v4;
        EXPECT_EQ(RiHistoryGetElementAtVersion(h, k.version, k.mode, &out), k.found ? 0u : RI_ERR_BAD_ARG)
            << std::hex << k.version;
        EXPECT_EQ(out, k.found) << std::hex << k.version << " mode " << k.mode;
    }
    // Only definitions, only histories.
    Plain plain{0x1000, 1};
    // A valid kernel record is not enough here: it has to be a definition.
    EXPECT_EQ(RiHistoryAddElement(h, (RtParameter *)&plain), RI_ERR_BAD_ARG);
    RtCollection *c = RiCollectionCreate("c");
    // A plain collection is refused by the history functions, although both kinds hold elements.
    EXPECT_EQ(RiHistoryAddElement(c, v1), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiHistoryGetEarliestElement(c, &out), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiHistoryDestroy(c, nullptr), RI_ERR_BAD_ARG);
    RiCollectionDestroy(c, nullptr);
    // A definition whose version carries a code is not stored.
    RtParameter *coded = def(1, "a", 0x07030000u);
    // Set directly in the record after it was created with a plain version; it is put back below
    // before the fixture destroys it.
    coded->version = 0x07030C00u;
    EXPECT_EQ(RiHistoryAddElement(h, coded), RI_ERR_BAD_ARG);
    coded->version = 0x07030000u;
    EXPECT_EQ(RiHistoryDestroy(h, nullptr), 0u);

    RtHistory *empty = RiHistoryCreate();
    // An empty history has no latest element: the call fails and clears the output.
    EXPECT_EQ(RiHistoryGetLatestElement(empty, &out), RI_ERR_BAD_ARG);
    EXPECT_EQ(out, nullptr);
    EXPECT_TRUE(sawDiagnostic(1253));
    RiParameterHistoryDestroy(empty, nullptr);
}

TEST_F(CollectionTest, ParameterHistoryVersions) {
    RtParameterHistory *h = RiParameterHistoryCreate();
    RtVersion v = 0;
    EXPECT_EQ(RiParameterHistoryGetEarliestVersion(h, &v), RI_ERR_BAD_ARG);
    // With no definitions the call fails but still writes a version, 0xC00, to the output.
    EXPECT_EQ(v, 0xC00u);
    EXPECT_EQ(RiParameterHistoryGetLatestVersion(h, &v), RI_ERR_BAD_ARG);
    EXPECT_EQ(v, 0xC00u);

    RtParameter *first = def(4, "tint", 0x07000300u), *second = def(4, "tint", 0x07040300u);
    // The later definition goes in first, so the checks below show that the order of addition does
    // not matter.
    ASSERT_EQ(RiParameterHistoryAddVersion(h, second), 0u);
    ASSERT_EQ(RiParameterHistoryAddVersion(h, first), 0u);
    RtParameter *out = nullptr;
    ASSERT_EQ(RiParameterHistoryGetDefAtVersion(h, 0x07030000u, &out), 0u);
    // The definition from 0x07000300 stays in force until the next one at 0x07040300.
    EXPECT_EQ(out, first);
    ASSERT_EQ(RiParameterHistoryGetDefAtVersion(h, 0x07040300u, &out), 0u);
    EXPECT_EQ(out, second);
    ASSERT_EQ(RiParameterHistoryGetEarliestVersion(h, &v), 0u);
    EXPECT_EQ(v, 0x07000300u);
    ASSERT_EQ(RiParameterHistoryGetLatestVersion(h, &v), 0u);
    EXPECT_EQ(v, 0x07040300u);
    ASSERT_EQ(RiParameterHistoryGetLatestDef(h, &out), 0u);
    EXPECT_EQ(out, second);

    // Sets an upper limit below the second definition. Lookups past it now fail, the latest
    // version is the limit itself, and the latest definition is the one in force there.
    ASSERT_EQ(RiParameterHistorySetLatestVersion(h, 0x07030000u), 0u);
    EXPECT_EQ(RiParameterHistoryGetDefAtVersion(h, 0x07040300u, &out), RI_ERR_BAD_ARG);
    EXPECT_EQ(out, nullptr);
    ASSERT_EQ(RiParameterHistoryGetLatestVersion(h, &v), 0u);
    EXPECT_EQ(v, 0x07030000u);
    ASSERT_EQ(RiParameterHistoryGetLatestDef(h, &out), 0u);
    EXPECT_EQ(out, first);

    // Versions with a code and versions with no valid definition are not stored.
    EXPECT_EQ(RiParameterHistorySetEarliestVersion(h, 0x07020400u), RI_ERR_BAD_ARG);
    // Earlier than the first definition, so nothing is in force at that version.
    EXPECT_EQ(RiParameterHistorySetEarliestVersion(h, 0x06000000u), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiParameterHistoryGetDefAtVersion(h, 0x07020800u, &out), RI_ERR_BAD_ARG);
    ASSERT_EQ(RiParameterHistoryGetEarliestVersion(h, &v), 0u);
    // The refused calls left the earliest version as it was.
    EXPECT_EQ(v, 0x07000300u);
    // A lower limit between two definitions is accepted because the first one is in force there.
    // Lookups before it fail, yet the first definition remains the earliest one.
    ASSERT_EQ(RiParameterHistorySetEarliestVersion(h, 0x07020000u), 0u);
    EXPECT_EQ(RiParameterHistoryGetDefAtVersion(h, 0x07010000u, &out), RI_ERR_BAD_ARG);
    ASSERT_EQ(RiParameterHistoryGetEarliestDef(h, &out), 0u);
    EXPECT_EQ(out, first);
    RiParameterHistoryDestroy(h, nullptr);
}

TEST_F(CollectionTest, ChangeInVersion) {
    RtParameterHistory *h = RiParameterHistoryCreate();
    RtParameter *first = def(4, "tint", 0x07000300u);
    RtParameter *renamed = nullptr;
    // The clone keeps the number 4 and changes the name, which is the only difference reported at
    // its version.
    ASSERT_EQ(RiParameterClone(first, 1, "hue", nullptr, 0x07040300u, 4, &renamed), 0u);
    owned.push_back(renamed);
    RiParameterHistoryAddVersion(h, first);
    RiParameterHistoryAddVersion(h, renamed);
    // The change is 1 for the new name, 4 where the first definition appears, and 0 at versions
    // that bring no new definition. Before the first definition the call fails and the change is
    // cleared to 0.
    const struct {
        RtVersion version;
        RtStatus status;
        RtBitfield change;
    } cases[] = {{0x07040300u, 0, 1}, {0x07030000u, 0, 0}, {0x07000300u, 0, 4}, {0x07000200u, RI_ERR_BAD_ARG, 0},
                 {0x07050000u, 0, 0}};
    for (auto &k : cases) {
        // 99 is not an expected result, so an output left unwritten is noticed.
        RtBitfield change = 99;
        EXPECT_EQ(RiParameterHistoryChangeInVersion(h, k.version, &change), k.status) << std::hex << k.version;
        EXPECT_EQ(change, k.change) << std::hex << k.version;
    }

    // Further versions: a new default with a new constraint, a new type, a withdrawal.
    RtParamConstraint *c = RiParamConstraintCreate(RI_TYPE_FLOAT, RI_CONSTRAINT_RANGE);
    RtParameter *dressed = nullptr;
    RtData half = makeDouble(0.5, RI_TYPE_FLOAT);
    // The null name keeps "hue", so the name bit must be absent from the change at this version.
    ASSERT_EQ(RiParameterClone(renamed, 1, nullptr, &half, 0x07050000u, 4, &dressed), 0u);
    owned.push_back(dressed);
    // The temporary made by makePointer lasts until the call returns, so its address may be passed
    // on directly.
    ASSERT_EQ(RiParameterOverride(dressed, 3, ptrOfData(makePointer(c))), 0u);
    RtParameter *retyped = def(4, "shade", 0x07060000u, RI_TYPE_INT32);
    RtParameter *withdrawn = nullptr;
    ASSERT_EQ(RiParameterClone(retyped, 0x8, nullptr, nullptr, 0x07070000u, 4, &withdrawn), 0u);
    owned.push_back(withdrawn);
    for (RtParameter *p : {dressed, retyped, withdrawn}) RiParameterHistoryAddVersion(h, p);
    // Bits add up when several things change at once: default and constraint give 64 | 32 = 96,
    // name and type 1 | 8 = 9. Version 0x07050000 gave 0 above and gives 96 now that a definition
    // starts there. A withdrawal is still reported at later versions, so 0x07080000 gives 2 as
    // well.
    const struct {
        RtVersion version;
        RtBitfield change;
    } later[] = {{0x07050000u, 64 | 32}, {0x07060000u, 1 | 8}, {0x07070000u, 2}, {0x07080000u, 2}};
    for (auto &k : later) {
        RtBitfield change = 99;
        EXPECT_EQ(RiParameterHistoryChangeInVersion(h, k.version, &change), 0u) << std::hex << k.version;
        EXPECT_EQ(change, k.change) << std::hex << k.version;
    }
    RiParameterHistoryDestroy(h, nullptr);
}
