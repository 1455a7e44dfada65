// The scenery attributes page (kind 83): the part it edits, what it shows
// for the part's material and texture space, drops and picks.
#include "quarnfw/rfdropzone.h"
#include "quarnfw/rfnotify.h"
#include "scenerycfg/scc_fixture.h"

namespace {

// Checks how the attributes page binds a material and a texture space to one part of a scenery.
// SetUp makes a scenery current, takes its first child as the part and creates a material and a
// texture space to attach. The tests open the page, hand it the part with RFM_SetEntity and then
// drop or pick an entity. They judge the outcome by the names shown, by Shown and by the count of
// preview messages at the host. Index 0 means the material side and index 1 the texture space
// side, for Shown and Zone alike.
constexpr int SAT_MATERIAL_BUTTON = 50001, SAT_MATERIAL_NAME = 50002, SAT_SPACE_BUTTON = 50004,
              SAT_SPACE_NAME = 50005;

// A host that answers the pickers itself.
class SatPickingWrapper : public RcWidgetSceneryEditorAttributes {
public:
    RtEntity *answer = nullptr;
    // The page takes the answer when this is 0. Another value, such as the 2 used below, declines
    // the pick even if an answer is set.
    uint32_t handled = 0;
    RtEntity *OnPickMaterial(uint32_t *flag) override {
        *flag = handled;
        return answer;
    }
    RtEntity *OnPickTextureSpace(uint32_t *flag) override {
        *flag = handled;
        return answer;
    }
};

class SceneryAttributesTest : public sccfix::Fixture {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(Fixture::SetUp());
        // The pointer returned by makeCurrent replaces the one that was created, so the part below
        // comes from the scenery the session really holds.
        y = makeCurrent(scenery(2));
        ASSERT_NE(y, nullptr);
        RtEntityRef *list = nullptr;
        RiEntityGetChildren(y, RI_ENTITY_MASK_ENTITIES, 0, &list);
        part = list ? list->entity : nullptr;
        // This releases the list of references and not the children, so the part stays usable
        // afterwards.
        RiEntityRefDestroy(list);
        ASSERT_NE(part, nullptr);
        material = RiEntityCreateMaterial((RtConstGString) "Brick", nullptr);
        space = RiEntityCreateTextureSpace((RtConstGString) "Planar", nullptr);
        ASSERT_NE(material, nullptr);
        ASSERT_NE(space, nullptr);
        // Both are handed to the fixture, which destroys them after the editors have closed.
        owned.push_back(material);
        owned.push_back(space);
    }
    void TearDown() override {
        // The references under the part go with the session; the entities
        // they stand for are the test's.
        Fixture::TearDown();
    }
    static std::string catalogue(int id) {
        WcString text;
        // Expected names are read from the same resources by number, so the tests do not depend on
        // their wording.
        RfGetNotifyResourceString(id, text);
        return (const char *)text;
    }
    static bool filterHolds(RcSEADropZone *zone, RtInt32 type) {
        auto *window = zone ? dynamic_cast<RcDropZone *>(zone->GetWindow()) : nullptr;
        // The filter is asked about a single type. A missing zone, or a window that is no drop
        // zone, gives false.
        return window && RiEntityMaskOperation(window->EntityFilter(), 3, 1, &type) != 0;
    }

    RtEntity *y = nullptr, *part = nullptr, *material = nullptr, *space = nullptr;
};

TEST_F(SceneryAttributesTest, EditsOnlyPartsOfASceneryAndShowsPrivatesForThem) {
    auto *editor = open<RcWidgetSceneryEditorAttributes, RcSceneryEditorAttributes>();
    ASSERT_NE(editor, nullptr);
    // It starts on the current scenery, which is not a part: all disabled.
    for (int id = 50000; id <= 50005; ++id) EXPECT_FALSE(enabled(editor, id)) << id;
    EXPECT_EQ(text(editor, SAT_MATERIAL_NAME), catalogue(8657));
    // The private entities exist before a part is given, and they are what the page shows for a
    // part with nothing attached.
    ASSERT_NE(editor->PrivateMaterial(), nullptr);
    ASSERT_NE(editor->PrivateTextureSpace(), nullptr);
    editor->RFM_SetEntity(part, 1);
    EXPECT_EQ(editor->Part(), part);
    for (int id = 50000; id <= 50005; ++id) EXPECT_TRUE(enabled(editor, id)) << id;
    EXPECT_EQ(editor->Shown(0), editor->PrivateMaterial());
    EXPECT_EQ(editor->Shown(1), editor->PrivateTextureSpace());
    EXPECT_EQ(text(editor, SAT_MATERIAL_NAME), catalogue(8696));
    EXPECT_EQ(text(editor, SAT_SPACE_NAME), catalogue(8697));
    // A part of something other than a scenery, and a material, change
    // nothing; a scenery clears the part.
    editor->RFM_SetEntity(material, 1);
    EXPECT_EQ(editor->Part(), part);
    editor->RFM_SetEntity(y, 1);
    EXPECT_EQ(editor->Part(), nullptr);
    EXPECT_FALSE(enabled(editor, SAT_MATERIAL_BUTTON));
}

TEST_F(SceneryAttributesTest, DropZonesFilterTheirKindsAndAttachReferences) {
    auto *editor = open<RcWidgetSceneryEditorAttributes, RcSceneryEditorAttributes>();
    ASSERT_NE(editor, nullptr);
    editor->RFM_SetEntity(part, 1);
    RcSEADropZone *materialZone = editor->Zone(0), *spaceZone = editor->Zone(1);
    ASSERT_NE(materialZone, nullptr);
    ASSERT_NE(spaceZone, nullptr);
    // Each zone is asked about its own type and the other zone's, so a filter that let everything
    // through would fail here.
    EXPECT_TRUE(filterHolds(materialZone, 3));
    EXPECT_FALSE(filterHolds(materialZone, 13));
    EXPECT_TRUE(filterHolds(spaceZone, 13));
    EXPECT_FALSE(filterHolds(spaceZone, 3));
    EXPECT_EQ(materialZone->Part(), part);

    // The count is taken just before the drop, so messages sent while the page was opened and
    // given its part do not matter.
    const size_t before = host.count(RFM_ID_UPDATEPREVIEW);
    EXPECT_EQ(spaceZone->DZHDropEntity(nullptr, space, 0), 0u);
    EXPECT_EQ(host.count(RFM_ID_UPDATEPREVIEW), before + 1);
    EXPECT_EQ(text(editor, SAT_SPACE_NAME), "Planar");
    // What is shown need not be the dropped entity itself, since a reference is attached. The test
    // asks that the private one is gone and lets the name above identify the new one.
    EXPECT_NE(editor->Shown(1), editor->PrivateTextureSpace());
    // The material side still shows the private material.
    EXPECT_EQ(editor->Shown(0), editor->PrivateMaterial());
}

TEST_F(SceneryAttributesTest, PickedEntitiesAreAttachedWhenTheHostAnswers) {
    RcWidget *wrapper = nullptr;
    auto owned = std::make_unique<SatPickingWrapper>();
    // The plain pointer is kept because ownership moves to the fixture's list below, while the
    // test still has to change the answer with the page open. The local name hides the fixture's
    // own list of entities.
    SatPickingWrapper *picker = owned.get();
    ASSERT_EQ(picker->Create(&host, "attributes", 0x261), 0u);
    auto *editor = dynamic_cast<RcSceneryEditorAttributes *>(picker->GetWindow());
    widgets.push_back(std::move(owned));
    wrapper = picker;
    ASSERT_NE(editor, nullptr);
    editor->RFM_SetEntity(part, 1);
    // The host declines (flag not 0): nothing is attached.
    picker->answer = material;
    // The answer is already a real material here, so the flag alone is what keeps it from being
    // attached.
    picker->handled = 2;
    click(editor, SAT_MATERIAL_BUTTON);
    EXPECT_EQ(editor->Shown(0), editor->PrivateMaterial());
    // The host picks the material, then the texture space.
    picker->handled = 0;
    const size_t before = host.count(RFM_ID_UPDATEPREVIEW);
    click(editor, SAT_MATERIAL_BUTTON);
    EXPECT_EQ(text(editor, SAT_MATERIAL_NAME), "Brick");
    EXPECT_EQ(host.count(RFM_ID_UPDATEPREVIEW), before + 1);
    picker->answer = space;
    click(editor, SAT_SPACE_BUTTON);
    EXPECT_EQ(text(editor, SAT_SPACE_NAME), "Planar");
    // Both picks are counted from the same starting point, so this shows one preview message for
    // each.
    EXPECT_EQ(host.count(RFM_ID_UPDATEPREVIEW), before + 2);
    (void)wrapper;
}

// A drop with no part to receive it attaches nothing anywhere.
TEST_F(SceneryAttributesTest, DropWithoutAPartIsRefused) {
    auto *editor = open<RcWidgetSceneryEditorAttributes, RcSceneryEditorAttributes>();
    ASSERT_NE(editor, nullptr);
    editor->RFM_SetEntity(y, 1);
    // The drop below means something only if the zone has lost its part too, so that is settled
    // first.
    ASSERT_EQ(editor->Zone(0)->Part(), nullptr);
    const size_t before = host.count(RFM_ID_UPDATEPREVIEW);
    EXPECT_EQ(editor->Zone(0)->DZHDropEntity(nullptr, material, 0), 0x40000002u);
    EXPECT_EQ(host.count(RFM_ID_UPDATEPREVIEW), before);
}

TEST_F(SceneryAttributesTest, ForgetsADeletedOrRemovedPart) {
    auto *editor = open<RcWidgetSceneryEditorAttributes, RcSceneryEditorAttributes>();
    ASSERT_NE(editor, nullptr);
    editor->RFM_SetEntity(part, 1);
    // The notices are called directly and the part is not really removed or deleted. That is why
    // the same part can be given back before the next notice is tried.
    editor->RFM_RemoveEntity(y, part);
    EXPECT_EQ(editor->Part(), nullptr);
    editor->RFM_SetEntity(part, 1);
    editor->RFM_DeleteEntity(part, nullptr);
    EXPECT_EQ(editor->Part(), nullptr);
    editor->RFM_SetEntity(part, 1);
    // An exchange with no replacement and code 0 counts as losing the part.
    editor->RFM_ExchangeEntity(part, nullptr, 0);
    EXPECT_EQ(editor->Part(), nullptr);
    EXPECT_FALSE(enabled(editor, SAT_SPACE_BUTTON));
}

}   // namespace
