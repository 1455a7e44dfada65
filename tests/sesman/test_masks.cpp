// Entity masks: the fixed small values, the operations against set
// arithmetic, interning, the ids the operations refuse and allocation
// failures, the registry's start and end.
#include <bitset>
#include <climits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "sesman/sesman_fixture.h"

namespace {

using IdSet = std::bitset<1024>;

class EntityMaskTest : public SessionManagerTest {};

IdSet rangeSet(int first, int last) {
    IdSet s;
    for (int i = first; i <= last; ++i) s.set(i);
    return s;
}

// Ids come out in ascending order and without repeats, since the bitset is walked from 0 to 1023.
std::vector<RtInt32> idsOf(const IdSet &s) {
    std::vector<RtInt32> ids;
    for (int i = 0; i < 1024; ++i)
        if (s.test(i)) ids.push_back(i);
    return ids;
}

std::vector<RtInt32> rangeIds(int first, int last) { return idsOf(rangeSet(first, last)); }

// The set a mask stands for, read through RiEntityMaskGetFlags.
IdSet setOf(RtEntityMask mask) {
    // "All" and "None" both list no ids, so the count alone cannot tell them apart. They are
    // settled here before RiEntityMaskGetFlags is asked.
    if (mask == RI_ENTITY_MASK_ALL) return IdSet().set();
    if (mask == RI_ENTITY_MASK_NONE) return IdSet();
    // With a null array the call only returns the number of stored ids, which is positive even for
    // a complement mask.
    const RtInt32 stored = RiEntityMaskGetFlags(mask, nullptr);
    // The vector keeps at least one element so that data() is not null, because a null pointer
    // would turn the second call into another count query.
    std::vector<RtInt32> ids(stored > 0 ? stored : 1);
    const RtInt32 n = RiEntityMaskGetFlags(mask, ids.data());
    EXPECT_EQ(n < 0 ? -n : n, stored);
    IdSet s;
    for (RtInt32 i = 0; i < (n < 0 ? -n : n); ++i) s.set(ids[i]);
    // A negative result marks a complement mask, whose list names the ids it lacks. For the mask
    // without type 7 the call gives -1 and the id 7, and the flip leaves the other 1023 ids.
    return n < 0 ? ~s : s;
}

// Builds a mask by uniting the ids with "None". A sign of -1 makes the count negative, which
// stands for every id except those listed. The vector must not be empty, since a count of 0 means
// every id and would give "All".
RtEntityMask maskOf(const std::vector<RtInt32> &ids, RtInt32 sign = 1) {
    return RiEntityMaskOperation(RI_ENTITY_MASK_NONE, 0, sign * (RtInt32)ids.size(), ids.data());
}

// These two match the signatures of the nodeAllocate and formAllocate hooks and fail on each call,
// so a test can make either allocation run out of memory.
void *noNode(RtFreeList *) { return nullptr; }
void *noForm(size_t) { return nullptr; }

} // namespace

TEST_F(EntityMaskTest, SmallValuesStandForTheirFixedSets) {
    const struct {
        RtEntityMask mask;
        IdSet set;
        // The count of ids the mask lists. None of these four is stored as a complement, so the
        // mask of 0 to 255 and 512 to 1023 lists 256 + 512 = 768 ids.
        RtInt32 stored;
    } cases[] = {
        {RI_ENTITY_MASK_PREDEF, rangeSet(0, 255), 256},
        {RI_ENTITY_MASK_FLAGS, rangeSet(256, 511), 256},
        {RI_ENTITY_MASK_USER, rangeSet(512, 1023), 512},
        {RI_ENTITY_MASK_ENTITIES, rangeSet(0, 255) | rangeSet(512, 1023), 768},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mask);
        EXPECT_EQ(RiEntityMaskGetFlags(c.mask, nullptr), c.stored);
        EXPECT_EQ(setOf(c.mask), c.set);
        // The same set built from its ids is the small value, not a new node.
        EXPECT_EQ(maskOf(idsOf(c.set)), c.mask);
    }
    // "All" and "None" list nothing and write nothing.
    RtInt32 untouched[1] = {-7};
    // The value -7 lies outside the id range, so a write to the array would show.
    for (RtEntityMask m : {RI_ENTITY_MASK_ALL, RI_ENTITY_MASK_NONE}) {
        EXPECT_EQ(RiEntityMaskGetFlags(m, nullptr), 0);
        EXPECT_EQ(RiEntityMaskGetFlags(m, untouched), 0);
        EXPECT_EQ(untouched[0], -7);
    }
}

TEST_F(EntityMaskTest, ShortCutsOfEachOperation) {
    const RtEntityMask three = RiEntityMaskFromType(3);
    const RtInt32 list[] = {3, 4};
    const RtInt32 seven = 7;
    const struct {
        const char *what;
        RtEntityMask mask;
        // Op 0 unites, 1 intersects, 2 removes, and a higher op tests whether the mask holds the
        // whole list. A count of 0 stands for every id and a negative count for the complement of
        // the list, so -1 with the id 7 means every id but 7.
        RtInt32 op, count;
        const RtInt32 *ids;
        // A test that succeeds answers with the mask itself, not with a truth value. In these rows
        // a test that fails answers 0.
        RtEntityMask expected;
    } cases[] = {
        {"union with count 0 is All", three, 0, 0, nullptr, RI_ENTITY_MASK_ALL},
        {"union on All is All", RI_ENTITY_MASK_ALL, 0, 2, list, RI_ENTITY_MASK_ALL},
        {"removal with count 0 is None", three, 2, 0, nullptr, RI_ENTITY_MASK_NONE},
        {"removal from None is None", RI_ENTITY_MASK_NONE, 2, -1, &seven, RI_ENTITY_MASK_NONE},
        {"intersection with count 0 keeps the mask", three, 1, 0, nullptr, three},
        {"intersection of All with count 0 is All", RI_ENTITY_MASK_ALL, 1, 0, nullptr, RI_ENTITY_MASK_ALL},
        {"intersection with None is None", RI_ENTITY_MASK_NONE, 1, -1, &seven, RI_ENTITY_MASK_NONE},
        {"test on All succeeds", RI_ENTITY_MASK_ALL, 3, 2, list, RI_ENTITY_MASK_ALL},
        {"test on All with a complement list succeeds", RI_ENTITY_MASK_ALL, 4, -1, &seven, RI_ENTITY_MASK_ALL},
        {"test on None fails", RI_ENTITY_MASK_NONE, 4, 1, &seven, 0},
        {"test of every id fails", RI_ENTITY_MASK_ENTITIES, 3, 0, nullptr, 0},
        {"test with a complement list on a plain mask fails", RI_ENTITY_MASK_PREDEF, 4, -1, &seven, 0},
        {"test of held ids gives the mask", RI_ENTITY_MASK_PREDEF, 3, 2, list, RI_ENTITY_MASK_PREDEF},
        {"test of an id not held fails", three, 4, 2, list, 0},
        {"any op above 2 tests", three, 77, 1, list, three},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Handles are compared directly, which is enough because equal sets share one handle.
        EXPECT_EQ(RiEntityMaskOperation(c.mask, c.op, c.count, c.ids), c.expected);
    }
}

TEST_F(EntityMaskTest, TypesAndUnionsInternToOneHandle) {
    const RtEntityMask three = RiEntityMaskFromType(3);
    // The values up to 5 are the fixed small masks, so a larger handle belongs to a node made for
    // this set.
    EXPECT_GT(three, 5u);
    EXPECT_EQ(RiEntityMaskFromType(3), three);
    EXPECT_EQ(setOf(three), rangeSet(3, 3));
    const RtInt32 list[] = {3, 4};
    const RtEntityMask both = RiEntityMaskOperation(RI_ENTITY_MASK_NONE, 0, 2, list);
    // The set {3, 4} is reached from a list, from 3 plus 4 and from 4 plus 3. Removing 4 again
    // must lead back to the handle of type 3, not to a second node with the same ids.
    EXPECT_EQ(RiEntityMaskFlagOperation(three, 0, 4), both);
    EXPECT_EQ(RiEntityMaskFlagOperation(RiEntityMaskFromType(4), 0, 3), both);
    EXPECT_EQ(RiEntityMaskFlagOperation(both, 2, 4), three);
    EXPECT_TRUE(RiEntityMaskTest(both, 4));
    EXPECT_FALSE(RiEntityMaskTest(three, 4));
    EXPECT_TRUE(RiEntityMaskTest(RI_ENTITY_MASK_ALL, 1000));
    EXPECT_FALSE(RiEntityMaskTest(RI_ENTITY_MASK_NONE, 0));

    // Removing type 7 from All: a complement mask listing 7.
    const RtEntityMask allBut7 = RiEntityMaskFlagOperation(RI_ENTITY_MASK_ALL, 2, 7);
    // The array has one slot more than the mask lists. The second slot must keep its -1, which
    // proves that only the stored id is written.
    RtInt32 ids[2] = {-1, -1};
    // Both calls report one stored id, but only the call that fills an array shows by its sign
    // that the list is a complement.
    EXPECT_EQ(RiEntityMaskGetFlags(allBut7, nullptr), 1);
    EXPECT_EQ(RiEntityMaskGetFlags(allBut7, ids), -1);
    EXPECT_EQ(ids[0], 7);
    EXPECT_EQ(ids[1], -1);

    // Whichever way a set is reached, it has one handle: the plain list of
    // every id but 7, and the plain set of every id, which is "All".
    EXPECT_EQ(maskOf(idsOf(~rangeSet(7, 7))), allBut7);
    EXPECT_EQ(maskOf(rangeIds(0, 1023)), RI_ENTITY_MASK_ALL);
    // The 256 ids already in the mask and the 768 listed ones make up all 1024, so the result must
    // collapse to the small value.
    EXPECT_EQ(RiEntityMaskOperation(RI_ENTITY_MASK_PREDEF, 0, 768, rangeIds(256, 1023).data()), RI_ENTITY_MASK_ALL);
    // The union of 2 and 4 is 5, and so is every id except the flags.
    const std::vector<RtInt32> user = rangeIds(512, 1023), flags = rangeIds(256, 511);
    EXPECT_EQ(RiEntityMaskOperation(RI_ENTITY_MASK_PREDEF, 0, (RtInt32)user.size(), user.data()),
              RI_ENTITY_MASK_ENTITIES);
    EXPECT_EQ(RiEntityMaskOperation(RI_ENTITY_MASK_ALL, 2, (RtInt32)flags.size(), flags.data()),
              RI_ENTITY_MASK_ENTITIES);
    // A count of -256 over the flag ids stands for the other 768 ids, the same set as the union
    // and the removal above.
    EXPECT_EQ(maskOf(flags, -1), RI_ENTITY_MASK_ENTITIES);
    // An empty plain set is "None", a complement of every id too.
    EXPECT_EQ(RiEntityMaskFlagOperation(three, 1, 4), RI_ENTITY_MASK_NONE);
    EXPECT_EQ(maskOf(rangeIds(0, 1023), -1), RI_ENTITY_MASK_NONE);
}

TEST_F(EntityMaskTest, InterningCompactForms) {
    const RtEntityMask three = RiEntityMaskFromType(3);
    const RtNat32 ones = 0xFFFFFFFFu;
    const struct {
        const char *what;
        // A header word, then the id words of 32 ids each. The low header byte counts the words
        // for ids 0 to 255, the next byte those for 256 to 511 and the third those for 512 to
        // 1023, and the top bit marks a complement. In {3, 8, 0, 0} the header announces three
        // words and the 8 is bit 3, so the form means type 3.
        std::vector<RtNat32> form;
        RtEntityMask expected;
    } cases[] = {
        {"empty plain", {0}, RI_ENTITY_MASK_NONE},
        {"empty complement", {0x80000000u}, RI_ENTITY_MASK_ALL},
        {"eight built-in words", {8, ones, ones, ones, ones, ones, ones, ones, ones}, RI_ENTITY_MASK_PREDEF},
        {"trailing zero words", {3, 8, 0, 0}, three},
        {"zero words only", {0x00020203u, 0, 0, 0, 0, 0, 0, 0}, RI_ENTITY_MASK_NONE},
        {"complement of the flags", {0x80000800u, ones, ones, ones, ones, ones, ones, ones, ones},
         RI_ENTITY_MASK_ENTITIES},
        {"section too long", {9, 1, 1, 1, 1, 1, 1, 1, 1, 1}, RI_ENTITY_MASK_NONE},
        {"reserved header bit", {0x01000001u, 8}, RI_ENTITY_MASK_NONE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Malformed forms end as "None" rather than as an error: nine words exceed the eight that
        // cover ids 0 to 255, and bit 24 of the header belongs to no count.
        EXPECT_EQ(RiEntityMaskIntern(c.form.data()), c.expected);
    }
    EXPECT_EQ(RiEntityMaskIntern(nullptr), RI_ENTITY_MASK_NONE);
}

// Every operation on random masks and id lists equals the set arithmetic of
// the same sets, and every set reached has one handle.
TEST_F(EntityMaskTest, OperationsEqualSetArithmetic) {
    // The seed is fixed, so each run draws the same sequence and a failing round can be repeated.
    std::mt19937 rng(0x3A5C1E07u);
    struct Known {
        RtEntityMask mask;
        IdSet set;
    };
    std::vector<Known> masks = {{RI_ENTITY_MASK_ALL, IdSet().set()},
                                {RI_ENTITY_MASK_NONE, IdSet()},
                                {RI_ENTITY_MASK_PREDEF, rangeSet(0, 255)},
                                {RI_ENTITY_MASK_FLAGS, rangeSet(256, 511)},
                                {RI_ENTITY_MASK_USER, rangeSet(512, 1023)},
                                {RI_ENTITY_MASK_ENTITIES, rangeSet(0, 255) | rangeSet(512, 1023)}};
    // The first handle seen for each set, keyed by the set's bits. It starts with the six fixed
    // masks, so an operation that arrives at one of their sets must return the small value.
    std::map<std::string, RtEntityMask> handleOfSet;
    for (const Known &k : masks) handleOfSet[k.set.to_string()] = k.mask;
    auto pick = [&](int n) { return (int)(rng() % (unsigned)n); };
    // Count how often a containment test succeeded and failed. Without them the random lists could
    // drift to one answer and the test would still pass.
    int contained = 0, refusedTests = 0;
    for (int round = 0; round < 3000; ++round) {
        const Known a = masks[pick((int)masks.size())];
        // Draws 0 to 4, where both 3 and 4 are containment tests.
        const RtInt32 op = pick(5);
        // The ids: a few random ones, a run, ids the mask holds, or (for a
        // complement list) the ids it lacks, so that tests succeed too.
        IdSet listed;
        switch (pick(4)) {
        case 0:
            for (int n = 1 + pick(8); n > 0; --n) listed.set(pick(1024));
            break;
        case 1: {
            const int first = pick(1024);
            // A run holds at most 300 ids and is cut off at 1023, the highest valid id.
            listed = rangeSet(first, std::min(1023, first + pick(300)));
            break;
        }
        case 2:
            for (int id : idsOf(a.set))
                if (pick(3) == 0) listed.set(id);
            break;
        default:
            // With a negative count this list stands for a subset of the mask, because it names at
            // least each id the mask lacks. Up to three further ids only shrink that subset.
            listed = ~a.set;
            for (int n = pick(4); n > 0; --n) listed.set(pick(1024));
            break;
        }
        // Of ten shapes, five give a plain list, four a complement list and one the count 0, which
        // means every id whatever the array holds.
        const int shape = pick(10);
        const RtInt32 sign = shape < 5 ? 1 : shape < 9 ? -1 : 0;
        std::vector<RtInt32> ids = idsOf(listed);
        // The repeat raises the count but not the set in `listed`, so the operation must treat a
        // doubled id as one.
        if (!ids.empty() && pick(4) == 0) ids.push_back(ids[pick((int)ids.size())]); // a repeated id
        // An empty list has the count 0: every id.
        const RtInt32 count = sign * (RtInt32)ids.size();
        // The set the call should understand from count and ids, worked out independently of the
        // mask code.
        const IdSet list = count > 0 ? listed : count < 0 ? ~listed : IdSet().set();
        const RtEntityMask got =
            RiEntityMaskOperation(a.mask, op, count, ids.empty() ? nullptr : ids.data());
        SCOPED_TRACE(testing::Message() << "round " << round << " op " << op << " sign " << sign);
        if (op >= 3) {
            // The mask holds the list when no listed id lies outside it.
            const bool holds = (list & ~a.set).none();
            EXPECT_EQ(got, holds ? a.mask : 0);
            contained += holds;
            refusedTests += !holds;
            // A test creates no new set, so there is nothing to add to the pool.
            continue;
        }
        const IdSet expected = op == 0 ? (a.set | list) : op == 1 ? (a.set & list) : (a.set & ~list);
        // A wrong set ends the test here, because it would otherwise enter the pool and the handle
        // map and spoil later rounds.
        ASSERT_EQ(setOf(got), expected);
        // emplace leaves an existing entry alone, so `known` refers to the handle first seen for
        // this set and the next line compares the new one with it.
        auto known = handleOfSet.emplace(expected.to_string(), got);
        EXPECT_EQ(known.first->second, got) << "one set, two handles";
        // The pool grows to 400 masks. After that a random entry from index 6 on is replaced, so
        // the six fixed masks at the front stay available as operands.
        if (masks.size() < 400) masks.push_back({got, expected});
        else masks[6 + pick((int)masks.size() - 6)] = {got, expected};
    }
    // Both answers of the test were exercised.
    EXPECT_GT(contained, 50);
    EXPECT_GT(refusedTests, 50);
}

// A plain mask holds a complement list when it holds every id the list
// does not name.
TEST_F(EntityMaskTest, PlainMaskHoldingAComplementList) {
    const std::vector<RtInt32> flags = rangeIds(256, 511);
    const RtEntityMask plain = maskOf(idsOf(~rangeSet(40, 41)));
    // With count -3 the list stands for every id but 40, 41 and 600, all of which the mask holds.
    // With only 600 named, the list includes 40 and 41, which the mask lacks, so the test fails.
    const RtInt32 lacking[] = {40, 41, 600};
    const struct {
        RtEntityMask mask;
        RtInt32 count;
        // The second row skips the first flag id, so its complement list contains 256. That one id
        // is missing from the mask and is enough to refuse it.
        const RtInt32 *ids;
        RtEntityMask expected;
    } cases[] = {
        {RI_ENTITY_MASK_ENTITIES, -(RtInt32)flags.size(), flags.data(), RI_ENTITY_MASK_ENTITIES},
        {RI_ENTITY_MASK_ENTITIES, -(RtInt32)flags.size() + 1, flags.data() + 1, 0},
        {plain, -3, lacking, plain},
        {plain, -1, lacking + 2, 0},
    };
    for (const auto &c : cases) EXPECT_EQ(RiEntityMaskOperation(c.mask, 4, c.count, c.ids), c.expected);
}

// Ids outside 0 to 1023 never reach the work form: operations 0 to 2 answer
// "None" and a test answers "not contained".
TEST_F(EntityMaskTest, IdsOutsideTheRangeAreRefused) {
    // One id from each of the three sections, so that the mask is a node and not a small value.
    const RtEntityMask node = maskOf({3, 300, 900});
    // Holds the values just past both ends, the extremes of the integer type, and lists where
    // valid ids come before the bad one. A single bad id refuses the whole list.
    const std::vector<std::vector<RtInt32>> lists = {
        {1024}, {-1}, {3, 2000}, {INT_MIN}, {INT_MAX}, {5, 6, 7, 8, 1 << 20},
    };
    const RtEntityMask masks[] = {RI_ENTITY_MASK_ALL, RI_ENTITY_MASK_NONE, RI_ENTITY_MASK_PREDEF, node};
    for (const auto &list : lists)
        for (RtEntityMask mask : masks)
            for (RtInt32 sign : {1, -1})
                for (RtInt32 op = 0; op <= 4; ++op) {
                    SCOPED_TRACE(testing::Message() << "mask " << mask << " op " << op << " first id " << list[0]);
                    // The refusal of a test depends on the mask: it is 1 for "All" and 0 for the
                    // others. Operations 0 to 2 give "None" for each mask, even for a union with
                    // "All".
                    const RtEntityMask expected =
                        op <= 2 ? RI_ENTITY_MASK_NONE : (mask == RI_ENTITY_MASK_ALL ? 1 : 0);
                    EXPECT_EQ(RiEntityMaskOperation(mask, op, sign * (RtInt32)list.size(), list.data()), expected);
                    // The single-id call has no sign and no list, so it can only be compared where
                    // the list has one entry, and it must refuse the same way.
                    if (list.size() == 1) {
                        EXPECT_EQ(RiEntityMaskFlagOperation(mask, op, list[0]), expected);
                    }
                }
    // A list of ids with no ids is refused the same way.
    EXPECT_EQ(RiEntityMaskOperation(node, 0, 3, nullptr), RI_ENTITY_MASK_NONE);
    EXPECT_EQ(RiEntityMaskOperation(RI_ENTITY_MASK_ALL, 3, -2, nullptr), 1u);
    EXPECT_EQ(RiEntityMaskFromType(1024), RI_ENTITY_MASK_NONE);
    EXPECT_EQ(RiEntityMaskFromType(-5), RI_ENTITY_MASK_NONE);
    // Even "All" does not admit an id beyond 1023.
    EXPECT_FALSE(RiEntityMaskTest(RI_ENTITY_MASK_ALL, 4096));
    EXPECT_FALSE(RiEntityMaskTest(node, -1));
    // The masks made before still answer as they did.
    EXPECT_EQ(setOf(node), rangeSet(3, 3) | rangeSet(300, 300) | rangeSet(900, 900));
}

// A set that cannot be stored gives "None", never "All"; sets already
// interned and the small values are still found.
TEST_F(EntityMaskTest, FailedAllocationNeverWidensAMask) {
    // The live state of the module, taken by reference, so that swapping its allocator hooks
    // affects the calls below.
    RtSmMaskState &st = smState->masks;
    // Made while the allocators still work, so that the loop has an interned set to look up again.
    const RtEntityMask three = RiEntityMaskFromType(3);
    const std::vector<RtInt32> user = rangeIds(512, 1023);
    const struct {
        const char *what;
        void *(*node)(RtFreeList *);
        void *(*form)(size_t);
    } failures[] = {{"node", noNode, st.formAllocate}, {"compact form", st.nodeAllocate, noForm}};
    for (const auto &f : failures) {
        SCOPED_TRACE(f.what);
        auto savedNode = st.nodeAllocate;
        auto savedForm = st.formAllocate;
        st.nodeAllocate = f.node;
        st.formAllocate = f.form;
        // The registry's head before the failures. It must be the same afterwards, which shows
        // that no half-made node was linked in.
        const RtEntityMaskNode *head = st.registry;
        EXPECT_EQ(RiEntityMaskFlagOperation(three, 0, 9), RI_ENTITY_MASK_NONE);
        EXPECT_EQ(RiEntityMaskFlagOperation(RI_ENTITY_MASK_ALL, 1, 9), RI_ENTITY_MASK_NONE);
        // "All" without type 9 cannot be stored. Falling back to "All" would admit the very id
        // being removed, so the answer has to be "None".
        EXPECT_EQ(RiEntityMaskFlagOperation(RI_ENTITY_MASK_ALL, 2, 9), RI_ENTITY_MASK_NONE);
        // Type 31: a set that no entity kind interns at start.
        EXPECT_EQ(RiEntityMaskFromType(31), RI_ENTITY_MASK_NONE);
        // One word in the first section with bit 31 set, so the form means type 31.
        const RtNat32 form[] = {1, 0x80000000u};
        EXPECT_EQ(RiEntityMaskIntern(form), RI_ENTITY_MASK_NONE);
        RtData data{};
        data.type = RI_TYPE_BITFIELD_ARRAY;
        data.u.arr.count = 2;
        data.u.arr.data = (void *)form;
        RtEntityMask out = three;
        // Unlike the operations, the conversion from data has a status to return. It reports the
        // lack of memory and leaves the output as it was.
        EXPECT_EQ(RiEntityMaskFromData(&data, &out), RI_ERR_NO_MEMORY);
        EXPECT_EQ(out, three);
        EXPECT_EQ(st.registry, head);
        // No new node is needed for these.
        EXPECT_EQ(RiEntityMaskFromType(3), three);
        EXPECT_EQ(RiEntityMaskFlagOperation(three, 0, 3), three);
        EXPECT_EQ(RiEntityMaskOperation(RI_ENTITY_MASK_PREDEF, 0, (RtInt32)user.size(), user.data()),
                  RI_ENTITY_MASK_ENTITIES);
        EXPECT_EQ(RiEntityMaskFlagOperation(three, 2, 3), RI_ENTITY_MASK_NONE);
        // A containment test answers with the given mask and stores no set, so it works without
        // memory.
        EXPECT_EQ(RiEntityMaskFlagOperation(RI_ENTITY_MASK_PREDEF, 4, 9), RI_ENTITY_MASK_PREDEF);
        // Put back at the end of each pass, so that the next row breaks one allocator only and the
        // union after the loop can succeed.
        st.nodeAllocate = savedNode;
        st.formAllocate = savedForm;
    }
    // The union that failed inside the loop now works, so the failure left nothing behind that
    // blocks the set.
    const RtEntityMask stored = RiEntityMaskFlagOperation(three, 0, 9);
    EXPECT_GT(stored, 5u);
    EXPECT_EQ(setOf(stored), rangeSet(3, 3) | rangeSet(9, 9));
}

TEST_F(EntityMaskTest, RegistryStartsAndEndsOnlyInTurn) {
    // The module's registry is running: a second start is refused.
    EXPECT_EQ(RiEntityMaskInitialise(&smState->masks), RI_ERR_BAD_ARG);
    // A zeroed state counts as not started, so ending or purging it is refused until it has been
    // initialised.
    RtSmMaskState other{};
    EXPECT_EQ(RiEntityMaskTerminate(&other), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiEntityMaskPurge(&other), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiEntityMaskInitialise(&other), RI_OK);
    EXPECT_EQ(other.smallCount, 6);
    // Index 5 is the mask of 0 to 255 and 512 to 1023, hence 256 + 512 ids.
    EXPECT_EQ(other.small[5]->count, 768u);
    // A purge does not end the registry: the termination that follows still succeeds.
    EXPECT_EQ(RiEntityMaskPurge(&other), RI_OK);
    EXPECT_EQ(RiEntityMaskTerminate(&other), RI_OK);
    EXPECT_EQ(other.pool, nullptr);
    // The first termination returned the state to not started, so a second one is refused.
    EXPECT_EQ(RiEntityMaskTerminate(&other), RI_ERR_BAD_ARG);
}

// The trace walks every kind of mask, with short and long id lists.
TEST_F(EntityMaskTest, DebugTraceOfEveryKind) {
    // Besides small values and a single type, the list has plain masks of 17 and 32 ids and a
    // complement of 691.
    const RtEntityMask masks[] = {RI_ENTITY_MASK_ALL,   RI_ENTITY_MASK_NONE,
                                  RI_ENTITY_MASK_USER,  RiEntityMaskFromType(3),
                                  maskOf(rangeIds(0, 16)), maskOf(rangeIds(100, 131)),
                                  maskOf(rangeIds(10, 700), -1)};
    for (RtEntityMask m : masks) RiEntityMaskDebug(m);
    // The complement names 10 to 700, which is 700 - 10 + 1 = 691 ids, and the trace must not have
    // changed it.
    EXPECT_EQ(RiEntityMaskGetFlags(masks[6], nullptr), 691);
}
