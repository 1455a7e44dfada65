// Entity names: unique names among siblings, renames with their notices,
// name ids and their display texts, setting the name through the name
// variables, path texts; and the user data of bodies with inheritance.

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "risesman/tree/smvars.h"
#include "sesman/folder_class.h"
#include "sesman_fixture.h"

using namespace folder_test;

namespace {

const void *text(const char *s) { return RiGStringCurrent()->literal(s); }
std::string utf8(const void *t) {
    const char *u = t ? (const char *)RiGStringConvert(t, RI_GSTRING_CURRENT, RI_GSTRING_UTF8) : nullptr;
    return u ? u : "(null)";
}


} // namespace

class EntityNames : public SessionManagerTest {
protected:
    RtEntityClass *folders = nullptr;
    RtEntity *top = nullptr;
    std::vector<RtInt32> messages;
    std::string folder;
    void SetUp() override {
        SessionManagerTest::SetUp();
        RtData callback{};
        callback.type = RI_TYPE_FUNC;
        callback.u.func = (RtFunc)record;
        ASSERT_EQ(RiControlSet(0x170003u, &callback), 0u);
        seen = &messages;
        folders = RiEntityClassCreate(text("folder"));
        RiEntityClassSetCallBack(folders, RI_ENTITY_CB_CHILD, (RtFunc)folderChild);
        RiEntityClassSetCallBack(folders, RI_ENTITY_CB_CHILDREN, (RtFunc)folderChildren);
        RiEntityClassSetCallBack(folders, RI_ENTITY_CB_DESTROY, (RtFunc)folderDestroy);
        top = make("Top", nullptr);
    }
    void TearDown() override {
        seen = nullptr;
        SessionManagerTest::TearDown();
        if (!folder.empty()) {
            const std::string command = "rm -rf '" + folder + "'";
            if (system(command.c_str()) != 0) ADD_FAILURE() << "cannot remove " << folder;
        }
    }
    RtEntity *make(const char *name, RtEntity *parent) {
        RtEntity *e = RiEntityCreate(text(name), folders, new Folder);
        if (parent) {
            EXPECT_EQ(RiEntitySetEntity(parent, e, nullptr, 0), RI_OK);
        }
        return e;
    }
    bool sent(RtInt32 id) const { return std::find(messages.begin(), messages.end(), id) != messages.end(); }
    // A catalogue "names" of the given lines in a folder of its own on path list 0.
    void catalogue(const char *lines) {
        char pattern[] = "/tmp/quarn-names-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        FILE *f = fopen((folder + "/names").c_str(), "w");
        ASSERT_NE(f, nullptr);
        fprintf(f, "format UTF-8\nnonewline\n%s", lines);
        fclose(f);
        ASSERT_EQ(RiApplicationModifyPathBody(0, folder.c_str(), 1, nullptr), 0u);
    }
};

TEST_F(EntityNames, UniqueNamesAmongSiblings) {
    struct Case {
        std::vector<const char *> siblings;
        const char *wanted, *result;
    } cases[] = {
        {{"Light", "Light (2)", "Light (5)"}, "Light", "Light (6)"},
        {{"Light"}, "Light", "Light (2)"},
        {{"Lamp"}, "Light", "Light"},
        {{"Light (3)", "Light (4)"}, "Light (3)", "Light (5)"},
        {{"Light", "Light (x)"}, "Light", "Light (2)"},
        {{"Light (07)"}, "Light (07)", "Light (07) (2)"},
        {{"Light (9)", "Light"}, "Light", "Light (10)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.wanted);
        RtEntity *p = make("P", top);
        for (const char *s : c.siblings) make(s, p);
        // An entity not yet under the parent gets the same name.
        RtEntity *loose = make("Loose", nullptr);
        void *unique = RiEntityNameMakeUnique(p, loose, text(c.wanted));
        EXPECT_EQ(utf8(unique), c.result);
        RiGStringCurrent()->free(unique);
        RtEntity *e = make("Other", p);
        messages.clear();
        ASSERT_EQ(RiEntityRename(e, p, text(c.wanted)), RI_OK);
        EXPECT_EQ(utf8(e->name), c.result);
        EXPECT_TRUE(sent(116));
    }
}

TEST_F(EntityNames, EntityKeepsItsOwnNumberAndSameNameChangesNothing) {
    RtEntity *p = make("P", top);
    make("Light", p);
    RtEntity *e = make("Light (3)", p);
    messages.clear();
    ASSERT_EQ(RiEntityRename(e, p, text("Light")), RI_OK);
    EXPECT_EQ(utf8(e->name), "Light (3)");
    ASSERT_EQ(RiEntityRename(e, nullptr, text("Light (3)")), RI_OK);
    EXPECT_FALSE(sent(116));
    // Without a parent to be unique under, the name is taken as it is.
    ASSERT_EQ(RiEntityRename(e, nullptr, text("Light")), RI_OK);
    EXPECT_EQ(utf8(e->name), "Light");
    EXPECT_TRUE(sent(116));
}

TEST_F(EntityNames, NameIdsDisplayTheirMessages) {
    catalogue("5 Lamp\n7 Room %s\n");
    struct Case {
        const char *name, *display;
    } cases[] = {
        {"\x01" "fnames\x01" "5", "Lamp"},
        {"\x01" "fnames\x01" "5 on the left", "Lamp on the left"},
        {"\x01" "fnames\x01" "9", "Unknown entity name-ID (9)"},
        {"plain", "plain"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(utf8(RiEntityNameGetText(text(c.name), nullptr)), c.display);
    }
    // Main catalogue: digits n stand for message 0x3000 + n, the "u" form for 0x5000 + n.
    EXPECT_EQ(utf8(RiEntityNameGetText(text("\x01" "5"), nullptr)), "Unknown entity name-ID (12293)");
    EXPECT_EQ(utf8(RiEntityNameGetText(text("\x01" "u0"), nullptr)), "Unknown entity name-ID (20480)");
    EXPECT_EQ(utf8(RiEntityNameGetText(nullptr, nullptr)), "<Null>");
    // Three rotating buffers: the last three answers stay.
    const void *a = RiEntityNameGetText(text("\x01" "fnames\x01" "5"), nullptr);
    const void *b = RiEntityNameGetText(text("\x01" "fnames\x01" "9"), nullptr);
    const void *c = RiEntityNameGetText(text("\x01" "fnames\x01" "5 x"), nullptr);
    EXPECT_EQ(utf8(a), "Lamp");
    EXPECT_EQ(utf8(b), "Unknown entity name-ID (9)");
    EXPECT_EQ(utf8(c), "Lamp x");
}

TEST_F(EntityNames, NameVariables) {
    catalogue("5 Lamp\n");
    RtEntity *e = make("\x01" "fnames\x01" "5 big", top);
    RtData d{};
    ASSERT_EQ(RiEntityGetVariable(e, RI_VAR_NAME_ID, &d), RI_OK);
    EXPECT_EQ(d.u.n32, 0u); // trailing text: no plain message number
    // Setting the display text of a name id with trailing text keeps the bare name id.
    RtData name{};
    name.type = RI_TYPE_STRING;
    name.u.str = (char *)"Lamp big";
    ASSERT_EQ(RiEntitySetVariable(e, RI_VAR_NAME, &name), RI_OK);
    EXPECT_EQ(utf8(e->name), "\x01" "fnames\x01" "5");
    ASSERT_EQ(RiEntityGetVariable(e, RI_VAR_NAME_ID, &d), RI_OK);
    EXPECT_EQ(d.u.n32, 5u);
    // The name id 0 turns a name id into its text.
    name.u.str = (char *)"\x01" "0";
    ASSERT_EQ(RiEntitySetVariable(e, RI_VAR_NAME, &name), RI_OK);
    EXPECT_EQ(utf8(e->name), "Lamp");
    // Message numbers make main-catalogue name ids; 0 turns them back into text.
    d.type = RI_TYPE_NAT32;
    d.u.n32 = 0x5003;
    ASSERT_EQ(RiEntitySetVariable(e, RI_VAR_NAME_ID, &d), RI_OK);
    EXPECT_EQ(utf8(e->name), "\x01" "u3");
    d.u.n32 = 0;
    ASSERT_EQ(RiEntitySetVariable(e, RI_VAR_NAME_ID, &d), RI_OK);
    EXPECT_EQ(utf8(e->name), "Unknown entity name-ID (20483)");
    name.u.str = (char *)"";
    EXPECT_EQ(RiEntitySetVariable(e, RI_VAR_NAME, &name), RI_ERR_BAD_ARG);
}

TEST_F(EntityNames, PathTexts) {
    RtEntity *a = make("A", top);
    RtEntity *b = make("x/y", a);
    EXPECT_EQ(utf8(RiEntityPathText(b)), "Top/A/'x/y'");
    EXPECT_EQ(utf8(RiEntityPathText(top)), "Top");
    EXPECT_EQ(RiEntityPathText(nullptr), nullptr);
    EXPECT_EQ(RiEntityNameText(nullptr), nullptr);
}

class EntityUserData : public EntityNames {};

TEST_F(EntityUserData, SetGetRemoveAndInherit) {
    RtEntity *a = make("A", top);
    RtEntity *b = make("B", a);
    RtData v{};
    v.type = RI_TYPE_STRING;
    v.u.str = (char *)"shiny";
    // Item flag 0x1: descendants that ask with inheritance see the item.
    ASSERT_EQ(RiEntitySetUserData(top, text("finish"), RI_USERDATA_INHERIT, &v), RI_OK);
    v.type = RI_TYPE_NAT32;
    v.u.n32 = 3;
    ASSERT_EQ(RiEntitySetUserData(a, text("count"), RI_USERDATA_INHERIT, &v), RI_OK);
    RtData out{};
    EXPECT_EQ(RiEntityGetUserData(b, text("finish"), 0, &out), 2u);
    ASSERT_EQ(RiEntityGetUserData(b, text("finish"), RI_USERDATA_INHERIT, &out), RI_OK);
    EXPECT_EQ(utf8(out.u.str), "shiny");
    // The names of the entity and its ancestors.
    out = RtData{};
    ASSERT_EQ(RiEntityGetUserData(b, RI_USERDATA_MODE_NAMES, RI_USERDATA_INHERIT, &out), RI_OK);
    ASSERT_EQ(out.type, RI_TYPE_GENERICPTR_ARRAY);
    EXPECT_EQ(out.u.arr.count, 2u); // the store's list, lent
    ASSERT_EQ(RiEntityGetUserData(a, RI_USERDATA_MODE_COUNT, 0, &out), RI_OK);
    EXPECT_EQ(out.u.n32, 1u);
    // Replace, then remove; removing what is not there is refused.
    v.u.n32 = 4;
    ASSERT_EQ(RiEntitySetUserData(a, text("count"), 0, &v), RI_OK);
    ASSERT_EQ(RiEntityGetUserData(a, text("count"), 0, &out), RI_OK);
    EXPECT_EQ(out.u.n32, 4u);
    ASSERT_EQ(RiEntitySetUserData(a, text("count"), 0, nullptr), RI_OK);
    EXPECT_EQ(a->body->userData, nullptr);
    EXPECT_EQ(RiEntitySetUserData(a, text("count"), 0, nullptr), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiEntitySetUserData(a, nullptr, 0, nullptr), RI_ERR_BAD_ARG);
}

TEST_F(EntityUserData, RightsAndUnusableEntities) {
    RtEntity *a = make("A", top);
    smState->users.userId = 7;
    a->body->owner = RI_OWNER_WORD(5, 5);
    a->body->flags = 0x2017Fu; // others read, no write
    RtData v{};
    v.type = RI_TYPE_NAT32;
    messages.clear();
    EXPECT_EQ(RiEntitySetUserData(a, text("k"), 0, &v), RI_ERR_ACCESS);
    EXPECT_TRUE(sent(100));
    RtData out{};
    EXPECT_EQ(RiEntityGetUserData(a, text("k"), 0, &out), 2u);
    a->body->flags = 0x20000u;
    EXPECT_EQ(RiEntityGetUserData(a, text("k"), 0, &out), RI_ERR_ACCESS);
    a->body->flags |= RI_ENTITY_FLAG_PARTLY_DESTROYED;
    messages.clear();
    EXPECT_EQ(RiEntityGetUserData(a, text("k"), 0, &out), RI_ERR_BAD_ARG);
    EXPECT_TRUE(sent(111));
    EXPECT_EQ(RiEntityGetUserData(nullptr, text("k"), 0, &out), RI_ERR_BAD_ARG);
}
