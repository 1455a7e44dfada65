// The user-data array of an entity body: set, replace and remove by name,
// sizing by count with empty slots, lookups by name and by selector, the
// shared list of names (cut names, gathering over several arrays), copies,
// the object-stream form in both versions, and inheritance on entities.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "gstring_helpers.h"
#include "quarn/riobject.h"
#include "quarn/risyshash.h"
#include "riobject/objint.h"
#include "risesman/tree/smdirs.h"
#include "risesman/tree/smentityio.h"
#include "risesman/tree/smvars.h"
#include "sesman/entity_stream.h"
#include "sesman/sesman_fixture.h"

namespace {

// The text comes from the table of the encoding in force at the call, so a test that switches
// encoding must ask again after the switch.
const void *text(const char *s) { return RiGStringCurrent()->literal(s); }

// Null and a failed conversion become visible markers, because building a std::string from a null
// pointer is undefined and the markers make a failed comparison readable.
std::string utf8Of(const void *t) {
    if (!t) return "<null>";
    const char *converted = (const char *)RiGStringConvert(t, RI_GSTRING_CURRENT, RI_GSTRING_UTF8);
    return converted ? converted : "<unconvertible>";
}

// Passes a small number where a name pointer is expected. In lookups 0 gives the number of slots,
// 1 the number of filled slots and 2 the list of names.
const void *selector(uintptr_t n) { return (const void *)n; }

RtData nat(RtNat32 n) {
    RtData d{};
    d.type = RI_TYPE_NAT32;
    d.u.n32 = n;
    return d;
}

// Only the pointer is stored, so the text must stay valid until the call that takes the value has
// returned. The cast just drops const to fit the field.
RtData str(const void *s) {
    RtData d{};
    d.type = RI_TYPE_STRING;
    d.u.str = (char *)s;
    return d;
}

// Uses EXPECT because the ASSERT macros return without a value and so do not compile in a function
// that returns one.
RtNat32 selectorValue(const void *array, uintptr_t which) {
    RtData out{};
    EXPECT_EQ(RiUserDataGet(array, selector(which), 0, &out), RI_OK);
    EXPECT_EQ(out.type, (RtType)RI_TYPE_NAT32);
    return out.u.n32;
}

// Copies every name into a std::string in UTF-8, so the result stays usable after a later lookup
// refills the list, and one expected value serves all encodings.
std::vector<std::string> namesOf(const RtData &list) {
    std::vector<std::string> names;
    EXPECT_EQ(list.type, (RtType)RI_TYPE_GENERICPTR_ARRAY);
    for (RtNat32 i = 0; i < list.u.arr.count; ++i) names.push_back(utf8Of(((void **)list.u.arr.data)[i]));
    return names;
}

// Gives direct sight of slots, flags and stored pointers. Call it again after each set, since a
// set may replace the array or leave it null.
const RtUserDataArray *arrayOf(void *a) { return (const RtUserDataArray *)a; }

// Each test starts with an initialised session manager and no array. The first successful set
// creates the array through the address of the pointer.
class UserDataStoreTest : public SessionManagerTest {
protected:
    void *array = nullptr;
    void SetUp() override {
        SessionManagerTest::SetUp();
        ASSERT_EQ(initialise(), RI_OK);
    }
    // The array is released while the session manager is still up. Tests that removed everything
    // arrive here with null. The version reset keeps a data version chosen by one test from
    // reaching the next.
    void TearDown() override {
        RiUserDataRelease(array);
        array = nullptr;
        RiEntityIOVersionReset();
        SessionManagerTest::TearDown();
    }
    // A null "into" means the fixture's own array. The value is taken by copy so that callers can
    // pass a temporary and its address can still be handed on. A failed ASSERT leaves only this
    // helper, not the calling test.
    void set(const char *name, RtNat32 flags, RtData value, void **into = nullptr) {
        ASSERT_EQ(RiUserDataSet(into ? into : &array, text(name), flags, &value), RI_OK) << name;
    }
};

// The second set of "colour" finds the name in slot 0 and changes the value from 1 to 3 there, so
// the count stays 2 and "size" keeps its slot.
TEST_F(UserDataStoreTest, ReplacingKeepsTheItemsNameFlagsAndPlace) {
    set("colour", 1, nat(1));
    set("size", 0, nat(2));
    set("colour", 0, nat(3));
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(selectorValue(array, 0), 2u);
    const RtUserDataItem *first = arrayOf(array)->items[0];
    EXPECT_EQ(utf8Of(first->name), "colour");
    EXPECT_EQ(first->value.u.n32, 3u);
    EXPECT_EQ(first->flags, 1u); // the flags of the first set stay
}

// With the last item gone the pointer itself becomes null, the same state as before the first set.
// Removing the name once more is therefore an error, not a silent success.
TEST_F(UserDataStoreTest, RemovingTheOnlyItemLeavesNoArray) {
    set("only", 0, nat(1));
    ASSERT_EQ(RiUserDataSet(&array, text("only"), 0, nullptr), RI_OK);
    EXPECT_EQ(array, nullptr);
    EXPECT_EQ(selectorValue(array, 0), 0u);
    EXPECT_EQ(RiUserDataSet(&array, text("only"), 0, nullptr), RI_ERR_BAD_ARG);
    // Removing from several moves the later items up.
    set("a", 0, nat(1));
    set("b", 0, nat(2));
    set("c", 0, nat(3));
    ASSERT_EQ(RiUserDataSet(&array, text("b"), 0, nullptr), RI_OK);
    // The count drops from 3 to 2: removal by name closes the gap and leaves no empty slot behind.
    ASSERT_EQ(selectorValue(array, 0), 2u);
    EXPECT_EQ(utf8Of(arrayOf(array)->items[1]->name), "c");
}

// The rows are one sequence on one array, so each expected count depends on the rows before it.
// The array is created by the fourth row, grows from 3 to 5 in the eighth and is gone after the
// last; inserting or reordering rows changes the results.
TEST_F(UserDataStoreTest, SizingByCount) {
    struct Step {
        uintptr_t selector;
        bool hasValue;
        RtData value;
        RtStatus status;
        RtNat32 countAfter; // selector 0 afterwards
    } steps[] = {
        {0, false, {}, RI_ERR_BAD_ARG, 0},           // nothing to remove
        {1, true, nat(0), RI_ERR_BAD_ARG, 0},        // no array: 0 is no size
        {0, true, str(text("3")), RI_ERR_BAD_ARG, 0}, // not a count
        {1, true, nat(3), RI_OK, 3},                 // three empty slots
        {2, true, nat(5), RI_ERR_BAD_ARG, 3},        // selector 2 sets nothing
        {0, true, nat(1), RI_ERR_BAD_ARG, 3},        // shrinking is refused
        {0, true, nat(3), RI_ERR_BAD_ARG, 3},
        {0, true, nat(5), RI_OK, 5},                 // growing adds empty slots
        {1, true, nat(0), RI_OK, 0},                 // 0 removes everything
    };
    for (const Step &s : steps) {
        // A null value means removal, which is different from a value of 0. Hence the separate
        // hasValue field in the rows.
        const RtStatus status = RiUserDataSet(&array, selector(s.selector), 0, s.hasValue ? &s.value : nullptr);
        EXPECT_EQ(status, s.status) << "selector " << s.selector << " count " << s.value.u.n32;
        EXPECT_EQ(selectorValue(array, 0), s.countAfter) << "selector " << s.selector;
    }
    EXPECT_EQ(array, nullptr);
}

// Follows three slots through filling and growth: "a" and "b" take slots 0 and 1, "c" takes slot
// 2, and "d" makes a fourth. The slot count and the filled count differ until "c" arrives.
TEST_F(UserDataStoreTest, EmptySlotsAreFilledByTheNextNewNames) {
    RtData three = nat(3);
    ASSERT_EQ(RiUserDataSet(&array, selector(0), 0, &three), RI_OK);
    EXPECT_EQ(selectorValue(array, 0), 3u);
    EXPECT_EQ(selectorValue(array, 1), 0u);
    RtData out{};
    // A lookup reports a missing name with status 2, while removing a missing name gives
    // RI_ERR_BAD_ARG. Callers can't test both with the same code.
    EXPECT_EQ(RiUserDataGet(array, text("a"), 0, &out), 2u);
    EXPECT_EQ(RiUserDataSet(&array, text("a"), 0, nullptr), RI_ERR_BAD_ARG);
    set("a", 0, nat(7));
    set("b", 0, nat(8));
    EXPECT_EQ(selectorValue(array, 0), 3u);
    EXPECT_EQ(selectorValue(array, 1), 2u);
    EXPECT_EQ(utf8Of(arrayOf(array)->items[0]->name), "a");
    EXPECT_EQ(arrayOf(array)->items[2], nullptr);
    // Names list only the items in front of the first empty slot.
    ASSERT_EQ(RiUserDataGet(array, selector(2), 0, &out), RI_OK);
    EXPECT_EQ(namesOf(out), (std::vector<std::string>{"a", "b"}));
    set("c", 0, nat(9));
    set("d", 0, nat(10)); // no empty slot left: the array grows
    EXPECT_EQ(selectorValue(array, 0), 4u);
    EXPECT_EQ(selectorValue(array, 1), 4u);
    // No selector other than 0 to 2 is a name to remove by count.
    ASSERT_EQ(RiUserDataSet(&array, selector(1), 0, nullptr), RI_OK);
    // Selector 1 with a null value has dropped all four items in one call.
    EXPECT_EQ(array, nullptr);
}

// The array owns its text values. A lookup hands out the stored pointer, so the caller must not
// free it and must not use it after the item is replaced or removed.
TEST_F(UserDataStoreTest, TextValuesAreCopiedOnSetAndLentOnGet) {
    std::string made = "shiny";
    set("finish", 0, str(text(made.c_str())));
    RtData first{}, second{};
    ASSERT_EQ(RiUserDataGet(array, text("finish"), 0, &first), RI_OK);
    ASSERT_EQ(RiUserDataGet(array, text("finish"), 0, &second), RI_OK);
    EXPECT_NE((const void *)first.u.str, text(made.c_str()));
    EXPECT_EQ(first.u.str, second.u.str); // lent, not copied
    EXPECT_EQ(utf8Of(first.u.str), "shiny");
    // Replacing and removing free the copies (the sanitiser checks).
    set("finish", 0, str(text("matt")));
    ASSERT_EQ(RiUserDataGet(array, text("finish"), 0, &first), RI_OK);
    EXPECT_EQ(utf8Of(first.u.str), "matt");
    set("other", 0, nat(1));
    // The item "other" keeps the array in being, so the lookup that follows misses in an array
    // with contents and not in a null one.
    ASSERT_EQ(RiUserDataSet(&array, text("finish"), 0, nullptr), RI_OK);
    EXPECT_EQ(RiUserDataGet(array, text("finish"), 0, &first), 2u);
}

// Option 0x1 demands flag 0x1 on the item: 0x4 lacks it and gives status 2, 0x5 has it and is
// found. With option 0 the flags play no part.
TEST_F(UserDataStoreTest, LookupWithOption1SeesOnlyInheritableItems) {
    set("private", 0x4, nat(1));
    set("shared", 0x5, nat(2));
    struct Case {
        const char *name;
        RtNat32 options;
        RtStatus status;
    } cases[] = {
        {"private", 0, RI_OK}, {"private", 1, 2u}, {"shared", 0, RI_OK}, {"shared", 1, RI_OK}, {"none", 0, 2u},
    };
    for (const Case &c : cases) {
        RtData out{};
        EXPECT_EQ(RiUserDataGet(array, text(c.name), c.options, &out), c.status) << c.name << " " << c.options;
    }
    RtData out{};
    // A null array is valid input for lookups: a name is simply not found, the list of names is
    // empty, and the counts are 0.
    EXPECT_EQ(RiUserDataGet(nullptr, text("shared"), 0, &out), 2u);
    ASSERT_EQ(RiUserDataGet(nullptr, selector(2), 0, &out), RI_OK);
    EXPECT_EQ(out.type, (RtType)RI_TYPE_GENERICPTR_ARRAY);
    EXPECT_EQ(out.u.arr.count, 0u);
    EXPECT_EQ(selectorValue(nullptr, 1), 0u);
}

// With options 0x5 an item must carry 0x1 and agree on 0x4, so "theirs" (0x5) is added and "odd"
// (0x1) is left out. With options 0 nothing is filtered, which is why "hidden" and "odd" show up
// in those lists.
TEST_F(UserDataStoreTest, NamesGatheredOverSeveralArrays) {
    void *other = nullptr;
    set("both", 0x5, nat(1));
    set("mine", 0x5, nat(2));
    set("hidden", 0x4, nat(3));
    set("both", 0x5, nat(4), &other);
    set("theirs", 0x5, nat(5), &other);
    set("odd", 0x1, nat(6), &other); // bit 0x4 does not agree with the options
    RtData list{};
    ASSERT_EQ(RiUserDataGet(array, selector(2), 0, &list), RI_OK);
    EXPECT_EQ(namesOf(list), (std::vector<std::string>{"both", "mine", "hidden"}));
    // Gathering keeps the list: a name both hold comes once; an array that
    // has no user data adds nothing and loses nothing.
    ASSERT_EQ(RiUserDataGet(other, selector(2), 0x5, &list), RI_OK);
    ASSERT_EQ(RiUserDataGet(nullptr, selector(2), 0x5, &list), RI_OK);
    EXPECT_EQ(namesOf(list), (std::vector<std::string>{"both", "mine", "hidden", "theirs"}));
    // Without option 0x1 the list starts again.
    ASSERT_EQ(RiUserDataGet(other, selector(2), 0, &list), RI_OK);
    EXPECT_EQ(namesOf(list), (std::vector<std::string>{"both", "theirs", "odd"}));
    // The fixture releases only its own array, so this second one is released here.
    RiUserDataRelease(other);
}

// The 40-character name must come back as 31 characters, whatever the width of a character in the
// encoding.
TEST_F(UserDataStoreTest, ListedNamesAreCutAt31CharactersInEveryEncoding) {
    gstring_test::LocaleGuard locale("C.UTF-8");
    ASSERT_TRUE(locale.active());
    const std::string longName(40, 'n');
    for (RtInt32 encoding : {RI_GSTRING_SINGLE, RI_GSTRING_WIDE, RI_GSTRING_UTF8}) {
        ASSERT_EQ(RiGStringSetEncoding(encoding), 0u);
        void *a = nullptr;
        const void *converted = RiGStringConvert(longName.c_str(), RI_GSTRING_UTF8, RI_GSTRING_CURRENT);
        ASSERT_NE(converted, nullptr);
        // The name is needed until the last lookup, after many further conversions, so it is held
        // in a copy of its own. That copy is freed through the same encoding's table, before the
        // next round switches.
        void *name = RiGStringCurrent()->duplicate(converted);
        RtData v = nat(1);
        ASSERT_EQ(RiUserDataSet(&a, name, 0, &v), RI_OK);
        // More names than one block of cells holds.
        for (int i = 0; i < 40; ++i) {
            std::string n = "k";
            n += std::to_string(i);
            const void *t = RiGStringConvert(n.c_str(), RI_GSTRING_UTF8, RI_GSTRING_CURRENT);
            void *copy = RiGStringCurrent()->duplicate(t);
            ASSERT_EQ(RiUserDataSet(&a, copy, 0, &v), RI_OK);
            RiGStringCurrent()->free(copy);
        }
        RtData list{};
        ASSERT_EQ(RiUserDataGet(a, selector(2), 0, &list), RI_OK);
        const std::vector<std::string> names = namesOf(list);
        // One long name plus "k0" to "k39" makes 41, so the last index is 40.
        ASSERT_EQ(names.size(), 41u) << encoding;
        EXPECT_EQ(names[0], std::string(31, 'n')) << encoding;
        EXPECT_EQ(names[40], "k39") << encoding;
        // The item itself keeps its whole name.
        RtData out{};
        EXPECT_EQ(RiUserDataGet(a, name, 0, &out), RI_OK);
        RiGStringCurrent()->free(name);
        RiUserDataRelease(a);
    }
    ASSERT_EQ(RiGStringSetEncoding(RI_GSTRING_SINGLE), 0u);
}

TEST_F(UserDataStoreTest, CopyKeepsSlotsFlagsAndValues) {
    // A junk pointer shows that copying no array really writes null to the result. The reading
    // tests do the same.
    void *copy = (void *)1;
    ASSERT_EQ(RiUserDataCopy(nullptr, &copy), RI_OK);
    EXPECT_EQ(copy, nullptr);
    RtData four = nat(4);
    ASSERT_EQ(RiUserDataSet(&array, selector(0), 0, &four), RI_OK);
    set("note", 0x5, str(text("kept")));
    set("n", 0x1, nat(9));
    ASSERT_EQ(RiUserDataCopy(array, &copy), RI_OK);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(selectorValue(copy, 0), 4u);
    EXPECT_EQ(selectorValue(copy, 1), 2u);
    const RtUserDataItem *note = arrayOf(copy)->items[0];
    EXPECT_EQ(note->flags, 0x5u);
    // The text has its own storage in the copy, so both arrays can be released independently.
    EXPECT_NE(note->value.u.str, arrayOf(array)->items[0]->value.u.str);
    EXPECT_EQ(utf8Of(note->value.u.str), "kept");
    EXPECT_EQ(arrayOf(copy)->items[1]->flags, 0x1u);
    RiUserDataRelease(copy);
}

TEST_F(UserDataStoreTest, StreamFormCarriesFlagsFromVersion21) {
    gstring_test::LocaleGuard locale("C.UTF-8");
    ASSERT_TRUE(locale.active());
    ASSERT_EQ(RiEntityIODeclare(), RI_OK); // the stream declares the body version
    ASSERT_EQ(RiGStringSetEncoding(RI_GSTRING_WIDE), 0u);
    const void *converted = RiGStringConvert("crème", RI_GSTRING_UTF8, RI_GSTRING_CURRENT);
    void *value = RiGStringCurrent()->duplicate(converted);
    RtData v = str(value);
    ASSERT_EQ(RiUserDataSet(&array, RiGStringCurrent()->literal("finish"), 0x1, &v), RI_OK);
    RiGStringCurrent()->free(value);
    v = nat(12);
    ASSERT_EQ(RiUserDataSet(&array, RiGStringCurrent()->literal("count"), 0x0, &v), RI_OK);
    // Version 21 is the first to carry flags, and 20 lies just below it. For older data each item
    // comes back with 0x4, whatever flags it had when written.
    struct Case {
        RtNat32 version;    // entity data version written and declared by the stream
        RtNat32 flags[2];   // flags read back
    } cases[] = {
        {23, {0x1, 0x0}},
        {21, {0x1, 0x0}},
        {20, {0x4, 0x4}},
        {15, {0x4, 0x4}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.version);
        // The writer takes its version from this state and the reader from the argument of
        // reader(). Both must be the same, or the reader would expect flags where none were
        // written, or the reverse.
        smState->entityIO.dataVersion = c.version;
        EntityMemoryStream m;
        ASSERT_EQ(RiUserDataWrite(array, m.out), RI_OK);
        void *back = (void *)1;
        ASSERT_EQ(RiUserDataRead(&back, m.reader(c.version)), RI_OK);
        ASSERT_NE(back, nullptr);
        ASSERT_EQ(selectorValue(back, 0), 2u);
        const RtUserDataItem *finish = arrayOf(back)->items[0];
        EXPECT_EQ(utf8Of(finish->name), "finish");
        ASSERT_EQ(finish->value.type, (RtType)RI_TYPE_STRING);
        EXPECT_EQ(utf8Of(finish->value.u.str), "crème");
        EXPECT_EQ(finish->flags, c.flags[0]);
        EXPECT_EQ(arrayOf(back)->items[1]->value.u.n32, 12u);
        EXPECT_EQ(arrayOf(back)->items[1]->flags, c.flags[1]);
        RiUserDataRelease(back);
    }
    // No array: a count of 0, read back as none.
    RiEntityIOVersionReset();
    EntityMemoryStream empty;
    ASSERT_EQ(RiUserDataWrite(nullptr, empty.out), RI_OK);
    void *back = (void *)1;
    ASSERT_EQ(RiUserDataRead(&back, empty.reader(23)), RI_OK);
    EXPECT_EQ(back, nullptr);
    // Entity data older than 15 holds no user data.
    smState->entityIO.dataVersion = 14;
    EntityMemoryStream old;
    EXPECT_EQ(RiUserDataWrite(array, old.out), RI_ERR_BAD_ARG);
    // Released here while the wide encoding its texts were made in is still in force, then set to
    // null so that TearDown does not release it again.
    RiUserDataRelease(array);
    array = nullptr;
    ASSERT_EQ(RiGStringSetEncoding(RI_GSTRING_SINGLE), 0u);
}

TEST_F(UserDataStoreTest, ATruncatedStreamHandsOutNoArray) {
    set("a", 0, nat(1));
    set("b", 0, str(text("text")));
    EntityMemoryStream m;
    ASSERT_EQ(RiUserDataWrite(array, m.out), RI_OK);
    // Moving the write position back drops the tail of the data, so reading fails only after it
    // has begun. The result must then be null, not a partly filled array.
    m.out->cursor -= 3;
    void *back = (void *)1;
    EXPECT_TRUE(RI_STATUS_FAILED(RiUserDataRead(&back, m.reader(23))));
    EXPECT_EQ(back, nullptr);
}

// Builds top, mid and leaf as a chain. The leaf finds "shared" two levels up because it is marked,
// but not "private" on mid. Mid itself finds "private" even with the inherit option, since the
// mark matters only for items of ancestors.
TEST_F(UserDataStoreTest, EntitiesInheritOnlyItemsMarkedForDescendants) {
    RtEntity *top = RiEntityCreateDirectory(text("top"), RI_ENTITY_MASK_ENTITIES);
    RtEntity *mid = RiEntityCreateDirectory(text("mid"), RI_ENTITY_MASK_ENTITIES);
    RtEntity *leaf = RiEntityCreateDirectory(text("leaf"), RI_ENTITY_MASK_ENTITIES);
    ASSERT_TRUE(top && mid && leaf);
    ASSERT_EQ(RiEntitySetEntity(top, mid, nullptr, 0), RI_OK);
    ASSERT_EQ(RiEntitySetEntity(mid, leaf, nullptr, 0), RI_OK);
    RtData v = nat(1);
    ASSERT_EQ(RiEntitySetUserData(top, text("shared"), RI_USERDATA_INHERIT, &v), RI_OK);
    v = nat(2);
    ASSERT_EQ(RiEntitySetUserData(mid, text("private"), 0, &v), RI_OK);
    v = nat(3);
    ASSERT_EQ(RiEntitySetUserData(leaf, text("own"), 0, &v), RI_OK);
    RtData out{};
    ASSERT_EQ(RiEntityGetUserData(leaf, text("shared"), RI_USERDATA_INHERIT, &out), RI_OK);
    EXPECT_EQ(out.u.n32, 1u);
    EXPECT_EQ(RiEntityGetUserData(leaf, text("private"), RI_USERDATA_INHERIT, &out), 2u);
    EXPECT_EQ(RiEntityGetUserData(mid, text("private"), RI_USERDATA_INHERIT, &out), RI_OK);
    ASSERT_EQ(RiEntityGetUserData(leaf, RI_USERDATA_MODE_NAMES, RI_USERDATA_INHERIT, &out), RI_OK);
    // The entity's own names come first, then those of its ancestors.
    EXPECT_EQ(namesOf(out), (std::vector<std::string>{"own", "shared"}));
    // A copy of the leaf holds its own items and those it inherits.
    RtEntity *copy = RiEntityCopy(leaf, text("copy"));
    ASSERT_NE(copy, nullptr);
    // Asked without the inherit option, so a hit proves that the item is stored in the copy
    // itself.
    EXPECT_EQ(RiEntityGetUserData(copy, text("shared"), 0, &out), RI_OK);
    EXPECT_EQ(RiEntityGetUserData(copy, text("own"), 0, &out), RI_OK);
    EXPECT_EQ(RiEntityGetUserData(copy, text("private"), 0, &out), 2u);
    RiEntityDestroy(copy);
    // Mid and leaf hang below top and go with it. The copy was never placed in the tree and needed
    // its own destroy.
    RiEntityDestroy(top);
}

} // namespace
