// Entity tables: entities under type ids, removal of the first entry that
// holds an entity, paths that do not resolve, copies and listing.

#include <gtest/gtest.h>

#include "quarn/risyshash.h"
#include "risesman/smdirs.h"
#include "risesman/smfind.h"
#include "sesman_fixture.h"

namespace {

const void *text(const char *s) { return RiGStringCurrent()->literal(s); }

// Puts a path entry in place as a read table holds it.
void putPath(RtEntityTable *t, RtNat32 type, const char *path) {
    ASSERT_EQ(RiHashTableStoreRecord(t->entries, type, RiGStringCurrent()->duplicate(text(path))), RI_OK);
    t->pathMask = RiEntityMaskFlagOperationBody(t->pathMask, 0, (RtInt32)type);
}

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
    EXPECT_EQ(sm_sn_entity_table_set(&table, 3, b), a);
    EXPECT_EQ(sm_sn_entity_table_get(&table, 3), b);
    EXPECT_EQ(sm_sn_entity_table_get(&table, 9), nullptr);
    // A type given: only that entry, and only when it holds the entity.
    EXPECT_EQ(sm_sn_entity_table_remove(&table, 3, a), 0u);
    EXPECT_EQ(sm_sn_entity_table_remove(&table, 3, b), 3u);
    EXPECT_EQ(sm_sn_entity_table_get(&table, 3), nullptr);
    // Type 0: the first entry that holds it, and only that one.
    sm_sn_entity_table_set(&table, 4, a);
    const RtNat32 first = sm_sn_entity_table_remove(&table, 0, a);
    EXPECT_TRUE(first == 4u || first == 7u);
    EXPECT_EQ(sm_sn_entity_table_get(&table, first == 4u ? 7u : 4u), a);
    EXPECT_EQ(sm_sn_entity_table_remove(&table, 0, b), 0u);
}

TEST_F(EntityTablesTest, UnresolvedPathGivesNoneAndIsGivenUpForANewEntity) {
    putPath(&table, 3, "//nowhere/Materials/Red");
    EXPECT_EQ(sm_sn_entity_table_get(&table, 3), nullptr);
    EXPECT_EQ(sm_sn_entity_table_remove(&table, 3, a), 0u);
    EXPECT_EQ(sm_sn_entity_table_set(&table, 3, a), nullptr);
    EXPECT_EQ(sm_sn_entity_table_get(&table, 3), a);
    EXPECT_EQ(table.pathMask, RI_ENTITY_MASK_NONE);
}

TEST_F(EntityTablesTest, CopyDuplicatesPathsAndListFollowsTheMask) {
    putPath(&table, 3, "//nowhere/x/y");
    sm_sn_entity_table_set(&table, 1, a);
    RtEntityTable copy{};
    ASSERT_EQ(sm_sn_entity_table_copy(&copy, &table), RI_OK);
    void *mine = RiHashTableExtractRecord(table.entries, 3);
    void *theirs = RiHashTableExtractRecord(copy.entries, 3);
    ASSERT_NE(theirs, nullptr);
    EXPECT_NE(theirs, mine);
    EXPECT_TRUE(RiGStringCurrent()->equal(theirs, mine));
    EXPECT_EQ(copy.pathMask, table.pathMask);
    EXPECT_EQ(sm_sn_entity_table_destroy(&copy, 0, 0), RI_OK);
    RtEntityRef *list = nullptr;
    EXPECT_EQ(sm_sn_entity_table_list(&table, RI_ENTITY_MASK_ALL, &list), 1);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->entity, a);
    RiEntityRefDestroyBody(list);
    list = nullptr;
    const RtEntityMask only3 = RiEntityMaskFlagOperationBody(RI_ENTITY_MASK_NONE, 0, 3);
    EXPECT_EQ(sm_sn_entity_table_list(&table, only3, &list), 0);
}

TEST_F(EntityTablesTest, InitRegistersTheArchiveTypes) { EXPECT_EQ(sm_sn_entity_table_init(), RI_OK); }
