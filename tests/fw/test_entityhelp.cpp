// The framework's entity helpers on a running session manager: access
// tests, drop effects, edit-control tests, reference-list copies, child
// searches, the marked directory walk and traversal marks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quarnfw/rfentityhelp.h"
#include "quarnwin.h"
#include "sesman/sesman_fixture.h"

namespace entityhelptest {

constexpr RtNat32 TYPE_MATERIAL = 3, TYPE_LIGHT_STUDIO = 6, TYPE_REFERENCE = 2;
constexpr RtNat32 ATTACH = 0x30000u;

// A reference list of the entities in order, null entries kept (the
// kernel's own lists never hold one); the nodes belong to the object.
struct HandList {
    std::vector<RtEntityRef> nodes;
    explicit HandList(const std::vector<RtEntity *> &entities) : nodes(entities.size()) {
        for (size_t i = 0; i < nodes.size(); i++)
            nodes[i] = RtEntityRef{entities[i], i + 1 < nodes.size() ? &nodes[i + 1] : nullptr};
    }
    RtEntityRef *head() { return nodes.empty() ? nullptr : &nodes[0]; }
};

std::vector<RtEntity *> entitiesIn(RtEntityRef *list) {
    std::vector<RtEntity *> out;
    for (RtEntityRef *n = list; n; n = n->next) out.push_back(n->entity);
    return out;
}

std::string nameOf(RtEntity *e) {
    RtData v{};
    if (RI_STATUS_FAILED(RiEntityGetVariable(e, 0x8001u, &v)) || !v.u.str) return "";
    std::string name = v.u.str;
    RiGStringDestroy(v.u.str);
    return name;
}

class EntityHelpers : public SessionManagerTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(startKit(0));
        directory = RiEntityCreateDirectory("Folder", RI_ENTITY_MASK_ENTITIES);
        material = RiEntityCreateMaterial("Oak", nullptr);
        ASSERT_NE(directory, nullptr);
        ASSERT_NE(material, nullptr);
    }
    void TearDown() override {
        RiEntityDestroy(material);
        RiEntityDestroy(directory);
        SessionManagerTest::TearDown();
    }
    RtEntity *directory = nullptr;
    RtEntity *material = nullptr;
};

// The access tests of one entity and of lists: a null entity or list has
// no rights; a list holds when one of its entities does.
TEST_F(EntityHelpers, AccessTestsOfEntitiesAndLists) {
    HandList bothList({nullptr, material}), noneList({nullptr});
    RtEntityRef *both = bothList.head(), *none = noneList.head();
    struct Case {
        const char *what;
        int (*entityForm)(RtEntity *);
        int (*listForm)(RtEntityRef *);
        int own, ofNull;
    } cases[] = {
        {"write", RfEntityHaveWriteAccess, RfEntityHaveWriteAccess, 2, 0},
        {"read", RfEntityHaveReadAccess, RfEntityHaveReadAccess, 1, 0},
        {"delete", RfEntityCanDelete, RfEntityCanDelete, 1, 0},
        {"cut", RfEntityCanCut, RfEntityCanCut, 1, 0},
        {"copy", RfEntityCanCopy, RfEntityCanCopy, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.entityForm(material), c.own);
        EXPECT_EQ(c.entityForm(nullptr), c.ofNull);
        EXPECT_EQ(c.listForm(both), c.own ? 1 : 0);
        EXPECT_EQ(c.listForm(none), 0);
        EXPECT_EQ(c.listForm(nullptr), 0);
    }
}

// Link is always offered; copy and move as the entities allow.
TEST_F(EntityHelpers, DropEffectsOfLists) {
    HandList nulls({nullptr}), one({material});
    EXPECT_EQ(RfEntityListDropEffects(nullptr), 4u);
    EXPECT_EQ(RfEntityListDropEffects(nulls.head()), 4u);
    const unsigned movable = RiEntitySetEntity(nullptr, material, nullptr, 0x10001u) == RI_OK ? 2u : 0u;
    EXPECT_EQ(RfEntityListDropEffects(one.head()), 4u | 1u | movable);
}

// Mode 0 keeps the entities, 1 makes references, others copies; null
// entries are passed over, so a list that starts with one starts with the
// first entity.
TEST_F(EntityHelpers, DuplicatedListsKeepTheOrderWithoutNullEntries) {
    RtEntity *second = RiEntityCreateMaterial("Ash", nullptr);
    ASSERT_NE(second, nullptr);
    HandList given({nullptr, material, nullptr, second});
    RtEntityRef *list = given.head();
    for (int mode : {0, 1, 2}) {
        SCOPED_TRACE(mode);
        RtEntityRef *copy = RfEntityRefListDuplicate(list, mode);
        const std::vector<RtEntity *> got = entitiesIn(copy);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(nameOf(got[0]), "Oak");
        EXPECT_EQ(nameOf(got[1]), "Ash");
        for (size_t i = 0; i < got.size(); i++) {
            RtEntity *original = i == 0 ? material : second;
            RtNat32 own = 0;
            RiEntityGetType(got[i], &own);
            EXPECT_EQ(got[i] == original, mode == 0);
            EXPECT_EQ(own == TYPE_REFERENCE, mode == 1);
            EXPECT_NE(RiEntityIsType(got[i], TYPE_MATERIAL), 0);
            if (mode != 0) RiEntityDestroy(got[i]);
        }
        RiEntityRefDestroy(copy);
    }
    EXPECT_EQ(RfEntityRefListDuplicate(nullptr, 0), nullptr);
    HandList nulls({nullptr});
    EXPECT_EQ(RfEntityRefListDuplicate(nulls.head(), 2), nullptr);
    RiEntityDestroy(second);
}

// Child searches look below the entity, never at the entity itself; the
// walk of directories ends at a link back to the directory, clears its
// marks and finds what lies below.
TEST_F(EntityHelpers, ChildSearchesAndTheMarkedWalk) {
    EXPECT_EQ(RfEntityHasChildren(directory, 0), 0);
    EXPECT_EQ(RfEntityGetChildOfType(directory, TYPE_MATERIAL), nullptr);
    EXPECT_EQ(RfDirectorySchemeContainsType(directory, TYPE_MATERIAL), 0);
    RtEntity *back = RiEntityCreateReference("Back", directory);
    ASSERT_NE(back, nullptr);
    ASSERT_FALSE(RI_STATUS_FAILED(RiEntitySetEntity(directory, back, nullptr, ATTACH)));
    ASSERT_FALSE(RI_STATUS_FAILED(RiEntitySetEntity(directory, material, nullptr, ATTACH)));
    struct Case {
        RtNat32 type;
        int has, contains;
        RtEntity *child;
    } cases[] = {
        {0, 1, 0, nullptr},
        {TYPE_MATERIAL, 1, 1, material},
        {TYPE_LIGHT_STUDIO, 0, 0, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(RfEntityHasChildren(directory, c.type), c.has);
        if (c.type) {
            EXPECT_EQ(RfEntityGetChildOfType(directory, c.type), c.child);
            EXPECT_EQ(RfDirectorySchemeContainsType(directory, c.type), c.contains);
        }
        EXPECT_EQ(RfEntityIsMarked(directory), 0);
    }
    EXPECT_EQ(RfEntityHasChildren(nullptr, 0), 0);
    EXPECT_EQ(RfDirectorySchemeContainsType(nullptr, TYPE_MATERIAL), 0);
    // A marked directory is not looked into.
    ASSERT_EQ(RfEntitySetMark(directory, 1), RI_OK);
    EXPECT_EQ(RfEntityIsMarked(directory), 1);
    EXPECT_EQ(RfDirectorySchemeContainsType(directory, TYPE_MATERIAL), 0);
    ASSERT_EQ(RfEntitySetMark(directory, 0), RI_OK);
    EXPECT_EQ(RfEntityIsMarked(directory), 0);
    EXPECT_EQ(RfEntitySetMark(nullptr, 1), 0x40000002u);
    EXPECT_EQ(RfEntityIsMarked(nullptr), 0);
    RiEntitySetEntity(nullptr, material, nullptr, ATTACH);
}

// Null entities are refused, never read through.
TEST_F(EntityHelpers, NullEntitiesAreRefused) {
    EXPECT_EQ(RfShaderEntityCopyArgs(nullptr, material), 0x40000002u);
    EXPECT_EQ(RfShaderEntityCopyArgs(material, nullptr), 0x40000002u);
    EXPECT_EQ(RfEntityMaterialUsesTextureSpace(nullptr), 0);
}

// The edit tests follow the focused window: an edit with a selection may
// be copied, and cut unless it is read-only; without a selection or with
// the focus elsewhere neither.
TEST(EntityHelpersEdit, EditTestsFollowTheFocusedEditControl) {
    WnWindow top = WnCreateWindow(0, "STATIC", "top", WN_WS_POPUP | WN_WS_VISIBLE, 0, 0, 200, 100, nullptr, nullptr,
                                  nullptr, nullptr);
    ASSERT_NE(top, nullptr);
    struct Case {
        uint32_t style;
        int from, to;
        bool focusOnEdit;
        int canCopy, canCut;
    } cases[] = {
        {0, 0, 3, true, 1, 1},
        {WN_ES_READONLY, 0, 3, true, 1, 0},
        {0, 2, 2, true, 0, 0},
        {0, 0, 3, false, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.style);
        SCOPED_TRACE(c.from);
        WnWindow edit = WnCreateWindow(0, "EDIT", "walnut", WN_WS_CHILD | WN_WS_VISIBLE | c.style, 5, 5, 100, 20, top,
                                       nullptr, nullptr, nullptr);
        ASSERT_NE(edit, nullptr);
        WnSendMessage(edit, WN_EM_SETSEL, (WnWParam)c.from, (WnLParam)c.to);
        WnSetFocus(c.focusOnEdit ? edit : top);
        EXPECT_EQ(RfEditCanCopy(), c.canCopy);
        EXPECT_EQ(RfEditCanCut(), c.canCut);
        WnDestroyWindow(edit);
    }
    WnDestroyWindow(top);
}

} // namespace entityhelptest
