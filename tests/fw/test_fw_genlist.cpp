// Tests of the framework's generic record list: records newest first in a
// circle, finding by slot, removal and the head that follows it, and the
// failures.
#include <gtest/gtest.h>

#include <vector>

#include "fw/fw_fixture.h"
#include "quarnfw/rfgenlist.h"

namespace {

using FwGenList = FwKernel;

// The slot-0 ids of the records from the head along next, checking the
// previous links of the circle on the way.
std::vector<RcGenListSlot> genListIds(const RcGenListHdlr &list) {
    std::vector<RcGenListSlot> ids;
    RcGenListEntry *head = list.Head();
    if (!head) return ids;
    RcGenListEntry *entry = head;
    do {
        EXPECT_EQ(entry->next->previous, entry);
        ids.push_back(entry->data[0]);
        entry = entry->next;
    } while (entry != head && ids.size() < 100);
    return ids;
}

// Adds records with ids `ids` (slot 0) and the shared key 7 (slot 1).
std::vector<RcGenListEntry *> genListFill(RcGenListHdlr &list, const std::vector<RcGenListSlot> &ids) {
    std::vector<RcGenListEntry *> entries;
    for (RcGenListSlot id : ids) {
        RcGenListEntry *entry = list.Add();
        EXPECT_NE(entry, nullptr);
        if (!entry) break;
        entry->data[0] = id;
        entry->data[1] = 7;
        entries.push_back(entry);
    }
    return entries;
}

TEST_F(FwGenList, AddFindCount) {
    RcGenListHdlr list(4);
    EXPECT_EQ(list.Width(), 4u);
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.Head(), nullptr);
    EXPECT_EQ(list.Find(0, 0), nullptr) << "empty list";

    RcGenListEntry *first = list.Add();
    ASSERT_NE(first, nullptr);
    for (unsigned i = 0; i < 4; i++) EXPECT_EQ(first->data[i], 0u) << "new records are zeroed";
    EXPECT_EQ(first->next, first);
    EXPECT_EQ(first->previous, first);
    first->data[0] = 'A';
    first->data[1] = 7;

    const std::vector<RcGenListEntry *> added = genListFill(list, {'B', 'C'});
    ASSERT_EQ(added.size(), 2u);
    EXPECT_EQ(list.Head(), added[1]) << "the head is the newest entry";
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(genListIds(list), (std::vector<RcGenListSlot>{'C', 'B', 'A'}));
    EXPECT_EQ(first->next, added[1]) << "the oldest entry closes the circle";

    struct Case {
        RcGenListSlot key;
        unsigned slot;
        RcGenListSlot found; // slot-0 id of the entry found, 0: none
    };
    const Case cases[] = {
        {7, 1, 'C'}, // shared by all three: the newest
        {'B', 0, 'B'},
        {'A', 0, 'A'},
        {'Z', 0, 0},
        {0, 2, 'C'}, // every record's slot 2 is still 0
        {0, 4, 0},   // a slot beyond the width is never read
        {0, 0xFFFFFFFFu, 0},
    };
    for (const Case &c : cases) {
        RcGenListEntry *entry = list.Find(c.key, c.slot);
        SCOPED_TRACE(testing::Message() << "key " << c.key << " slot " << c.slot);
        if (c.found) {
            ASSERT_NE(entry, nullptr);
            EXPECT_EQ(entry->data[0], c.found);
        } else {
            EXPECT_EQ(entry, nullptr);
        }
    }

    // Slots are pointer-sized: an address comes back whole.
    first->data[3] = (RcGenListSlot)&list;
    EXPECT_EQ((RcGenListHdlr *)list.Find((RcGenListSlot)&list, 3)->data[3], &list);
}

TEST_F(FwGenList, RemoveMakesTheFollowingEntryTheHead) {
    struct Case {
        size_t removed; // index into the entries A, B, C
        std::vector<RcGenListSlot> after;
    };
    const Case cases[] = {
        {1, {'A', 'C'}}, // B from C, B, A: A follows B
        {2, {'B', 'A'}}, // the head C: B follows it
        {0, {'C', 'B'}}, // A, last of the circle: C follows it
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.removed);
        RcGenListHdlr list(2);
        const std::vector<RcGenListEntry *> entries = genListFill(list, {'A', 'B', 'C'});
        ASSERT_EQ(entries.size(), 3u);
        EXPECT_EQ(list.Remove(entries[c.removed]), 0);
        EXPECT_EQ(genListIds(list), c.after);
        EXPECT_EQ(list.Count(), 2);
    }
}

TEST_F(FwGenList, RemoveFailuresAndStrangers) {
    RcGenListHdlr list(2), other(2);
    EXPECT_EQ(list.Remove(nullptr), (int)RI_ERR_FAILURE) << "empty list";

    RcGenListEntry *only = list.Add();
    ASSERT_NE(only, nullptr);
    RcGenListEntry *stranger = other.Add();
    ASSERT_NE(stranger, nullptr);
    EXPECT_EQ(list.Remove(nullptr), (int)RI_ERR_FAILURE) << "null entry";
    EXPECT_EQ(list.Remove(stranger), 0) << "an entry of another list";
    EXPECT_EQ(list.Head(), only);
    EXPECT_EQ(list.Count(), 1);
    EXPECT_EQ(other.Count(), 1);

    // Removing the only entry empties the list; removing again fails.
    EXPECT_EQ(list.Remove(only), 0);
    EXPECT_EQ(list.Head(), nullptr);
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.Remove(stranger), (int)RI_ERR_FAILURE);
    EXPECT_EQ(list.Find(0, 0), nullptr);
    EXPECT_EQ(other.Count(), 1);
}

TEST_F(FwGenList, RemoveAllAndReuse) {
    RcGenListHdlr list(3);
    ASSERT_EQ(genListFill(list, {1, 2, 3, 4}).size(), 4u);
    list.RemoveAll();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.Head(), nullptr);
    list.RemoveAll();
    ASSERT_EQ(genListFill(list, {5}).size(), 1u);
    EXPECT_EQ(genListIds(list), (std::vector<RcGenListSlot>{5}));
    // The rest is freed by the destructor (the leak check sees it).
}

TEST_F(FwGenList, AddFailsWithoutMemory) {
    RcGenListHdlr list(2);
    ASSERT_EQ(genListFill(list, {1}).size(), 1u);
    countAllocations(true);
    EXPECT_EQ(list.Add(), nullptr);
    normalAllocations();
    EXPECT_EQ(list.Count(), 1) << "nothing linked";
    EXPECT_EQ(genListIds(list), (std::vector<RcGenListSlot>{1}));
}

TEST_F(FwGenList, EntryRecords) {
    // A new record replaces the old one and is zeroed; a record of no slots
    // is still allocated.
    RcGenListEntry *entry = new RcGenListEntry;
    ASSERT_NE(entry, nullptr);
    ASSERT_EQ(entry->AllocateData(2), 0u);
    entry->data[0] = entry->data[1] = 9;
    ASSERT_EQ(entry->AllocateData(3), 0u);
    for (unsigned i = 0; i < 3; i++) EXPECT_EQ(entry->data[i], 0u);
    ASSERT_EQ(entry->AllocateData(0), 0u);
    EXPECT_NE(entry->data, nullptr);
    delete entry;

    // Width 0: entries exist, nothing is found.
    RcGenListHdlr empty(0);
    ASSERT_NE(empty.Add(), nullptr);
    EXPECT_EQ(empty.Count(), 1);
    EXPECT_EQ(empty.Find(0, 0), nullptr);
}

} // namespace
