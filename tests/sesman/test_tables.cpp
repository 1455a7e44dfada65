// Entity tables: entities under type ids, removal of the first entry that
// holds an entity, paths that do not resolve, copies and listing.

#include <gtest/gtest.h>

#include "quarn/riobject.h"
#include "quarn/risyshash.h"
#include "riobject/objint.h"
#include "risesman/tree/smdirs.h"
#include "risesman/tree/smfind.h"
#include "sesman_fixture.h"

namespace {

const void *text(const char *s) { return RiGStringCurrent()->literal(s); }

// Puts a path entry in place as a read table holds it.
void putPath(RtEntityTable *t, RtNat32 type, const char *path) {
    // A failed store returns from this helper before the mask changes, so no type bit is set for
    // an entry that is not there.
    ASSERT_EQ(RiHashTableStoreRecord(t->entries, type, RiGStringCurrent()->duplicate(text(path))), RI_OK);
    // The mask bit is what marks the entry as a path and not an entity, so entry and bit have to
    // change together. For type 3 the bit for 3 is added.
    t->pathMask = RiEntityMaskFlagOperationBody(t->pathMask, 0, (RtInt32)type);
}

// Words and strings written to memory and read back from the same bytes.
struct TableStream {
    RtObjectStream *out = riObjSubStreamCreate(nullptr, 0, nullptr, 1);
    RtObjectStream *in = nullptr;
    TableStream() = default;
    // The destructor releases both raw streams, so a copied object would release them a second
    // time.
    TableStream(const TableStream &) = delete;
    TableStream &operator=(const TableStream &) = delete;
    ~TableStream() {
        // The reader goes first because it reads from the writer's buffer. It is null when a test
        // never asked for it.
        if (in) riObjSubStreamRelease(in, 0, nullptr);
        riObjSubStreamRelease(out, 1, nullptr);
    }
    // Call it once, after the last write: the length is taken from the writer's cursor at this
    // moment, so words written later lie beyond the reader's end.
    RtObjectStream *reader() {
        in = riObjSubStreamCreate(out->buffer, out->cursor, nullptr, 0);
        return in;
    }
};

} // namespace

class EntityTablesTest : public SessionManagerTest {
protected:
    RtEntityTable table{};
    RtEntity *a = nullptr, *b = nullptr;
    void SetUp() override {
        SessionManagerTest::SetUp();
        ASSERT_EQ(initialise(), RI_OK);
        ASSERT_EQ(smEntityTableCreate(&table), RI_OK);
        a = RiDirectoryEntityCreate(text("A"), RI_ENTITY_MASK_ENTITIES);
        b = RiDirectoryEntityCreate(text("B"), RI_ENTITY_MASK_ENTITIES);
    }
    void TearDown() override {
        sm_sn_entity_table_destroy(&table, 0, 0);
        SessionManagerTest::TearDown();
    }
};

TEST_F(EntityTablesTest, SetGetAndRemove) {
    EXPECT_EQ(sm_sn_entity_table_set(&table, 3, a), nullptr);
    EXPECT_EQ(sm_sn_entity_table_set(&table, 7, a), nullptr);
    // Setting returns the entity it displaces: null for the empty types 3 and 7, and a once b
    // takes its place under 3. One entity may stand under several types at a time.
    EXPECT_EQ(sm_sn_entity_table_set(&table, 3, b), a);
    EXPECT_EQ(sm_sn_entity_table_get(&table, 3), b);
    EXPECT_EQ(sm_sn_entity_table_get(&table, 9), nullptr);
    // A type given: only that entry, and only when it holds the entity.
    EXPECT_EQ(sm_sn_entity_table_remove(&table, 3, a), 0u);
    // The result is the type that was removed, with 0 for nothing removed.
    EXPECT_EQ(sm_sn_entity_table_remove(&table, 3, b), 3u);
    EXPECT_EQ(sm_sn_entity_table_get(&table, 3), nullptr);
    // Type 0: the first entry that holds it, and only that one.
    sm_sn_entity_table_set(&table, 4, a);
    const RtNat32 first = sm_sn_entity_table_remove(&table, 0, a);
    // Entity a now stands under 4 and 7, and the test does not fix which one the search meets
    // first. It accepts either and then checks that the other entry is still there.
    EXPECT_TRUE(first == 4u || first == 7u);
    EXPECT_EQ(sm_sn_entity_table_get(&table, first == 4u ? 7u : 4u), a);
    EXPECT_EQ(sm_sn_entity_table_remove(&table, 0, b), 0u);
}

TEST_F(EntityTablesTest, UnresolvedPathGivesNoneAndIsGivenUpForANewEntity) {
    putPath(&table, 3, "//nowhere/Materials/Red");
    EXPECT_EQ(sm_sn_entity_table_get(&table, 3), nullptr);
    EXPECT_EQ(sm_sn_entity_table_remove(&table, 3, a), 0u);
    // The old entry was a path, so there is no displaced entity to return. The new entity also
    // clears the type's path bit, which leaves the mask empty below.
    EXPECT_EQ(sm_sn_entity_table_set(&table, 3, a), nullptr);
    EXPECT_EQ(sm_sn_entity_table_get(&table, 3), a);
    EXPECT_EQ(table.pathMask, RI_ENTITY_MASK_NONE);
}

TEST_F(EntityTablesTest, CopyDuplicatesPathsAndListFollowsTheMask) {
    putPath(&table, 3, "//nowhere/x/y");
    sm_sn_entity_table_set(&table, 1, a);
    // The copy starts zeroed, without smEntityTableCreate; copying gives it entries of its own.
    RtEntityTable copy{};
    ASSERT_EQ(sm_sn_entity_table_copy(&copy, &table), RI_OK);
    void *mine = RiHashTableExtractRecord(table.entries, 3);
    void *theirs = RiHashTableExtractRecord(copy.entries, 3);
    ASSERT_NE(theirs, nullptr);
    // Equal text at different addresses: each table has its own string, so destroying the copy
    // leaves the original's path alone.
    EXPECT_NE(theirs, mine);
    EXPECT_TRUE(RiGStringCurrent()->equal(theirs, mine));
    EXPECT_EQ(copy.pathMask, table.pathMask);
    EXPECT_EQ(sm_sn_entity_table_destroy(&copy, 0, 0), RI_OK);
    RtEntityRef *list = nullptr;
    // Two entries are stored but one is listed: the path under 3 does not resolve and is passed
    // over, which leaves a under type 1.
    EXPECT_EQ(sm_sn_entity_table_list(&table, RI_ENTITY_MASK_ALL, &list), 1);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->entity, a);
    RiEntityRefDestroyBody(list);
    list = nullptr;
    const RtEntityMask only3 = RiEntityMaskFlagOperationBody(RI_ENTITY_MASK_NONE, 0, 3);
    EXPECT_EQ(sm_sn_entity_table_list(&table, only3, &list), 0);
}

TEST_F(EntityTablesTest, InitRegistersTheArchiveTypes) { EXPECT_EQ(sm_sn_entity_table_init(), RI_OK); }

TEST_F(EntityTablesTest, StreamFormKeepsPathsAndWritesForeignEntitiesAsPaths) {
    putPath(&table, 3, "//nowhere/Materials/Red");
    sm_sn_entity_table_set(&table, 1, a);
    TableStream m;
    // Home 1: every entity is written as its path.
    ASSERT_EQ(sm_sn_entity_table_write(&table, (RtEntity *)1, m.out), RI_OK);
    RtEntityTable back{};
    ASSERT_EQ(smEntityTableCreate(&back), RI_OK);
    EXPECT_EQ(sm_sn_entity_table_restore(&back, m.reader(), 1), RI_OK);
    EXPECT_TRUE(RiEntityMaskTest(back.pathMask, 3));
    // Type 1 held an entity when it was written, yet it comes back with its path bit set, just
    // like type 3.
    EXPECT_TRUE(RiEntityMaskTest(back.pathMask, 1));
    EXPECT_TRUE(RiGStringCurrent()->equal(RiHashTableExtractRecord(back.entries, 3), text("//nowhere/Materials/Red")));
    EXPECT_EQ(sm_sn_entity_table_destroy(&back, 0, 0), RI_OK);
}

TEST_F(EntityTablesTest, EmptyTableWritesTheEndWordAlone) {
    TableStream m;
    ASSERT_EQ(sm_sn_entity_table_write(&table, nullptr, m.out), RI_OK);
    // Starts at 1 so that a read which stores nothing cannot pass for the end word 0.
    RtNat32 word = 1;
    RtObjectStream *in = m.reader();
    EXPECT_EQ(RiDataObjectRead(RI_DOT_NAT32, &word, in), RI_OK);
    EXPECT_EQ(word, 0u);
    EXPECT_NE(RiDataObjectRead(RI_DOT_NAT32, &word, in), RI_OK);
}

TEST_F(EntityTablesTest, EmptyPathInAStreamFailsItsEntry) {
    TableStream m;
    // The high bit on the type word announces a path, so type 3 is written as 0x80000003 with its
    // string after it; the 0 ends the table.
    RtNat32 words[] = {3u | 0x80000000u, 0u};
    ASSERT_EQ(RiDataObjectWrite(RI_DOT_NAT32, &words[0], m.out), RI_OK);
    ASSERT_EQ(RiGStringWrite(text(""), m.out), RI_OK);
    ASSERT_EQ(RiDataObjectWrite(RI_DOT_NAT32, &words[1], m.out), RI_OK);
    EXPECT_EQ(sm_sn_entity_table_restore(&table, m.reader(), 1), 2u);
    EXPECT_EQ(table.pathMask, RI_ENTITY_MASK_NONE);
}
