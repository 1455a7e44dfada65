// Collections: arrays with safe bounds, lists walked and edited by
// position, maps with one value per key, and misuse answered plainly.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "quarnwincls.h"

namespace colltest {

// Exercises the array, list and map classes with small integers disguised as pointers, so an
// element can be compared and printed without being dereferenced. Each test builds its own
// containers and shares no state with the others. Inside a test the steps depend on each other:
// sizes, positions and counts checked later follow from the edits before them, so an inserted or
// moved call changes the numbers below it. Bad indexes, null arguments and stale positions are
// mixed in with valid calls to pin down their results.
void *ptr(uintptr_t n) { return reinterpret_cast<void *>(n); }

// GetNext answers the element at pos and moves pos on, leaving it null after the tail, which ends
// the loop. The end is judged by the position and not the value, so a stored null prints as 0.
// Each number is followed by a blank, hence the trailing blank in the expected strings.
std::string listed(WcPtrList &list) {
    std::string r;
    for (WcPosition pos = list.GetHeadPosition(); pos;) r += std::to_string((uintptr_t)list.GetNext(pos)) + " ";
    return r;
}

TEST(WinclsCollections, ArraysKeepTheirBounds) {
    WcDWordArray a;
    EXPECT_TRUE(a.IsEmpty());
    EXPECT_EQ(a.GetUpperBound(), -1);
    EXPECT_EQ(a.GetData(), nullptr);
    EXPECT_EQ(a.Add(10), 0);
    EXPECT_EQ(a.Add(30), 1);
    a.InsertAt(1, 20);
    // The size is 3 here, so indexes 3 and 4 are filled with 0, the two sevens land at 5 and 6,
    // and the size becomes 7.
    a.InsertAt(5, 7, 2);   // beyond the end: grows with empty elements
    // Indexes 7 and -1 lie outside and answer 0, just like the filled gap at 3 and 4, so GetAt
    // alone cannot tell a missing element from a stored zero.
    struct Case { int index; uint32_t value; } cases[] = {
        {0, 10}, {1, 20}, {2, 30}, {3, 0}, {4, 0}, {5, 7}, {6, 7}, {7, 0}, {-1, 0},
    };
    EXPECT_EQ(a.GetSize(), 7);
    for (const Case &c : cases) EXPECT_EQ(a.GetAt(c.index), c.value) << c.index;
    a.SetAt(9, 99);          // outside: ignored
    a[-3] = 5;               // a scratch element
    // The 5 written through the bad index must not show up in a later read, so the scratch element
    // cannot carry a value from one use to the next.
    EXPECT_EQ(a[-3], 0u);
    a[0] = 11;
    EXPECT_EQ(a.GetAt(0), 11u);
    a.RemoveAt(3, 100);      // cut to the elements there are
    EXPECT_EQ(a.GetSize(), 3);
    // With three elements left, index 3 is one past the end; it and -1 must remove nothing.
    a.RemoveAt(3);
    a.RemoveAt(-1);
    EXPECT_EQ(a.GetSize(), 3);
    a.SetSize(-2);
    a.SetSize(1);
    EXPECT_EQ(a.GetSize(), 1);
    // Unlike SetAt, this extends the array: from size 1 to 4, so that index 3 exists.
    a.SetAtGrow(3, 4);
    EXPECT_EQ(a.GetSize(), 4);
    a.RemoveAll();
    EXPECT_EQ(a.GetSize(), 0);
    EXPECT_EQ(a.GetAt(0), 0u);

    WcStringArray s;
    s.Add("one");
    s.Add(WcString("three"));
    s.InsertAt(1, "two");
    EXPECT_STREQ((const char *)s.GetAt(1), "two");
    EXPECT_STREQ((const char *)s[2], "three");
    EXPECT_STREQ((const char *)s.GetAt(3), "");
    s.RemoveAt(0);
    EXPECT_STREQ((const char *)s[0], "two");

    WcPtrArray p;
    p.SetSize(2);
    EXPECT_EQ(p.GetAt(1), nullptr);
    p.SetAt(1, ptr(8));
    EXPECT_EQ(p[1], ptr(8));
    EXPECT_TRUE(p.IsKindOf(WC_RUNTIME_CLASS(WcPtrArray)));
}

TEST(WinclsCollections, ListsWalkAndEditByPosition) {
    WcPtrList list;
    EXPECT_EQ(list.GetHeadPosition(), nullptr);
    EXPECT_EQ(list.RemoveHead(), nullptr);   // empty: reported, nothing happens
    EXPECT_EQ(list.GetTail(), nullptr);
    WcPosition two = list.AddTail(ptr(2));
    list.AddHead(ptr(1));
    WcPosition four = list.AddTail(ptr(4));
    list.InsertAfter(two, ptr(3));
    // A null position stands for the list's end on that side: InsertBefore puts the element at the
    // head, InsertAfter at the tail.
    list.InsertBefore(nullptr, ptr(0));
    list.InsertAfter(nullptr, ptr(5));
    EXPECT_EQ(listed(list), "0 1 2 3 4 5 ");
    EXPECT_EQ(list.Find(ptr(3)), list.FindIndex(3));
    EXPECT_EQ(list.Find(ptr(2), two), nullptr);   // only after the start
    EXPECT_EQ(list.Find(ptr(9)), nullptr);
    EXPECT_EQ(list.FindIndex(6), nullptr);
    EXPECT_EQ(list.FindIndex(-1), nullptr);

    // Backwards from the tail.
    std::string back;
    for (WcPosition pos = list.GetTailPosition(); pos;) back += std::to_string((uintptr_t)list.GetPrev(pos)) + " ";
    EXPECT_EQ(back, "5 4 3 2 1 0 ");

    // Removing the element just answered while walking.
    for (WcPosition pos = list.GetHeadPosition(); pos;) {
        // GetNext moves pos on before the removal, so the copy names the element to delete while
        // pos already stands on its successor. Removing at pos itself would delete the wrong
        // element.
        WcPosition at = pos;
        if ((uintptr_t)list.GetNext(pos) % 2 == 0) list.RemoveAt(at);
    }
    EXPECT_EQ(listed(list), "1 3 5 ");
    // A removed element's position is refused, not followed.
    WcPosition stale = four;
    // The element 4 was removed in the walk above. Its position yields null and is itself set to
    // null, so a loop running on a stale position ends.
    EXPECT_EQ(list.GetNext(stale), nullptr);
    EXPECT_EQ(stale, nullptr);
    // Removing, setting and inserting at a position already removed must all leave the list alone,
    // which the count of 3 confirms.
    list.RemoveAt(two);
    list.SetAt(two, ptr(9));
    EXPECT_EQ(list.InsertAfter(two, ptr(9)), nullptr);
    EXPECT_EQ(list.GetCount(), 3);
    EXPECT_EQ(list.RemoveHead(), ptr(1));
    EXPECT_EQ(list.RemoveTail(), ptr(5));
    EXPECT_EQ(list.GetHead(), ptr(3));
    list.RemoveAll();
    EXPECT_TRUE(list.IsEmpty());

    WcObList objects;
    WcPtrArray a, b;
    objects.AddTail(&a);
    objects.AddTail(&b);
    objects.AddTail(&a);
    WcPosition first = objects.Find(&a);
    EXPECT_EQ(objects.GetAt(first), &a);
    // The same address is stored at indexes 0 and 2. A search from the first hit skips that hit,
    // so repeated calls step through the duplicates.
    EXPECT_EQ(objects.Find(&a, first), objects.FindIndex(2));
}

TEST(WinclsCollections, MapsHoldOneValuePerKeyAndWalkEveryEntryOnce) {
    WcMapStringToPtr names;
    void *value = ptr(1);
    EXPECT_FALSE(names.Lookup("none", value));
    EXPECT_EQ(value, ptr(1));   // untouched when absent
    EXPECT_EQ(names.GetStartPosition(), nullptr);
    names.SetAt("a", ptr(1));
    names.SetAt("b", ptr(2));
    names.SetAt("a", ptr(3));   // a duplicate key replaces the value
    // The index operator creates the entry when the key is absent and hands back a reference to
    // assign through.
    names["c"] = ptr(4);
    names.SetAt(nullptr, ptr(5));   // the empty key
    EXPECT_EQ(names.GetCount(), 4);
    // The null key is found again as "", and "A" misses although "a" exists, so keys are
    // case-sensitive.
    struct Case { const char *key; bool found; uintptr_t value; } cases[] = {
        {"a", true, 3}, {"b", true, 2}, {"c", true, 4}, {"", true, 5}, {"A", false, 0},
    };
    for (const Case &c : cases) {
        // Lookup leaves the value alone on a miss, so without this reset the "A" case would see
        // the previous entry's pointer.
        value = nullptr;
        EXPECT_EQ(names.Lookup(c.key, value), c.found) << c.key;
        EXPECT_EQ(value, ptr(c.value)) << c.key;
    }
    // Every entry once, removing some during the walk.
    std::set<std::string> walked;
    for (WcPosition pos = names.GetStartPosition(); pos;) {
        WcString key;
        // The position advances before the entry is removed, so deleting the key just answered
        // does not break the walk. Entries b and "" go, leaving two.
        names.GetNextAssoc(pos, key, value);
        EXPECT_TRUE(walked.insert((const char *)key).second);
        if (value == ptr(2) || value == ptr(5)) EXPECT_TRUE(names.RemoveKey(key));
    }
    EXPECT_EQ(walked, (std::set<std::string>{"", "a", "b", "c"}));
    EXPECT_EQ(names.GetCount(), 2);
    EXPECT_FALSE(names.RemoveKey("b"));
    // An address that never came from the map serves as a position; the call must null it and
    // empty the key.
    WcPosition bad = reinterpret_cast<WcPosition>(&walked);
    WcString key("stale");
    names.GetNextAssoc(bad, key, value);
    EXPECT_EQ(bad, nullptr);
    EXPECT_STREQ((const char *)key, "");
    names.RemoveAll();
    EXPECT_TRUE(names.IsEmpty());

    WcMapPtrToPtr pointers;
    pointers.SetAt(nullptr, ptr(7));   // a null key is a key
    pointers.SetAt(ptr(1), ptr(8));
    // The key exists already, so the assignment replaces 8 by 9 and the count stays 2.
    pointers[ptr(1)] = ptr(9);
    EXPECT_EQ(pointers.GetCount(), 2);
    EXPECT_TRUE(pointers.Lookup(nullptr, value));
    EXPECT_EQ(value, ptr(7));
    EXPECT_TRUE(pointers.Lookup(ptr(1), value));
    EXPECT_EQ(value, ptr(9));

    WcMapWordToPtr words;
    // Both ends of the 16-bit key range are used, which shows that neither 0 nor 0xFFFF is
    // reserved as a marker.
    words.SetAt(0xFFFF, ptr(1));
    words.SetAt(0, ptr(2));
    int count = 0;
    for (WcPosition pos = words.GetStartPosition(); pos; ++count) {
        uint16_t k;
        words.GetNextAssoc(pos, k, value);
        EXPECT_EQ(value, ptr(k == 0 ? 2 : 1));
    }
    EXPECT_EQ(count, 2);
    EXPECT_TRUE(words.RemoveKey(0));
    EXPECT_FALSE(words.Lookup(0, value));
}

}   // namespace colltest
