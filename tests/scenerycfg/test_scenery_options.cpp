// The scenery options page (kind 85): the scenery type and the fixed base.
#include "scenerycfg/scc_fixture.h"

namespace {

// Checks the page that chooses a scenery's type from a combo box and fixes its base with a check
// box. The page is opened on the current scenery, and the tests either act on its controls or
// change the scenery and send the page a notice. For the first four entries the type is the combo
// index plus one, so index 0 is type 1, none, and index 3 is type 4.
constexpr int SOP_COMBO = 50001, SOP_BASE = 50002;

class SceneryOptionsTest : public sccfix::Fixture {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(Fixture::SetUp());
        y = scenery(2);
        ASSERT_NE(y, nullptr);
        y = makeCurrent(y);
        ASSERT_NE(y, nullptr);
        editor = open<RcWidgetSceneryEditorOptions, RcSceneryEditorOptions>();
        ASSERT_NE(editor, nullptr);
    }
    void choose(int index) {
        WcWnd *combo = editor->GetDlgItem(SOP_COMBO);
        ASSERT_NE(combo, nullptr);
        // Setting the selection from code does not notify the dialog, so the command that a user's
        // choice would cause is sent separately.
        combo->SendMessage(WN_CB_SETCURSEL, (WnWParam)index, 0);
        editor->SendMessage(WN_WM_COMMAND, (WnWParam)((uint32_t)WN_CBN_SELENDOK << 16 | (uint32_t)SOP_COMBO),
                            (WnLParam)combo->m_hWnd);
    }
    int shownIndex() { return (int)editor->GetDlgItem(SOP_COMBO)->SendMessage(WN_CB_GETCURSEL, 0, 0); }
    static size_t partCount(RtEntity *e) {
        RtEntityRef *list = nullptr;
        RiEntityGetChildren(e, RI_ENTITY_MASK_ENTITIES, 0, &list);
        size_t n = 0;
        for (RtEntityRef *p = list; p; p = p->next) ++n;
        // The list belongs to the caller and is released after counting. An empty list counts as
        // 0.
        RiEntityRefDestroy(list);
        return n;
    }

    RtEntity *y = nullptr;
    RcSceneryEditorOptions *editor = nullptr;
};

TEST_F(SceneryOptionsTest, ChoosingATypeWritesIt) {
    EXPECT_EQ(editor->Scenery(), y);
    EXPECT_EQ(shownIndex(), 1);
    EXPECT_EQ(editor->GetDlgItem(SOP_COMBO)->SendMessage(WN_CB_GETCOUNT, 0, 0), 5);
    // The page starts on index 1, and each entry in this order differs from the one before, so
    // every choice is a real change with one preview to count.
    for (int index : {2, 3, 0, 1}) {
        const size_t before = host.count(RFM_ID_UPDATEPREVIEW);
        choose(index);
        EXPECT_EQ(number(y, RC_SCENERY_VAR_TYPE), (RtNat32)index + 1) << index;
        EXPECT_EQ(host.count(RFM_ID_UPDATEPREVIEW), before + 1);
        // Type none leaves the fixed base nothing to do.
        EXPECT_EQ(enabled(editor, SOP_BASE), index != 0) << index;
    }
}

// The entry of another type names no type: choosing it keeps the scenery
// and its parts as they are.
TEST_F(SceneryOptionsTest, OtherEntryKeepsTheType) {
    const size_t parts = partCount(y);
    ASSERT_GT(parts, 0u);
    choose(4);
    EXPECT_EQ(number(y, RC_SCENERY_VAR_TYPE), 2u);
    EXPECT_EQ(partCount(y), parts);
}

TEST_F(SceneryOptionsTest, BaseFixedSetsAndClearsItsBitOnly) {
    setNumber(y, RC_SCENERY_VAR_FLAGS, RI_TYPE_BITFIELD, 0x2000u);
    editor->RFM_EntityChanged(y, 0x2000);
    EXPECT_EQ(editor->BaseFixed(), 0);
    WcWnd *box = editor->GetDlgItem(SOP_BASE);
    box->SendMessage(WN_BM_SETCHECK, WN_BST_CHECKED, 0);
    click(editor, SOP_BASE);
    // The base is the bit 0x1000: checking the box turns 0x2000 into 0x3000, and clearing it gives
    // 0x2000 back. The other bit has to survive both steps.
    EXPECT_EQ(number(y, RC_SCENERY_VAR_FLAGS), 0x3000u);
    box->SendMessage(WN_BM_SETCHECK, WN_BST_UNCHECKED, 0);
    click(editor, SOP_BASE);
    EXPECT_EQ(number(y, RC_SCENERY_VAR_FLAGS), 0x2000u);
    EXPECT_EQ(number(y, RC_SCENERY_VAR_TYPE), 2u);
    // Two clicks give two previews, so the notice sent at the start of the test added none.
    EXPECT_EQ(host.count(RFM_ID_UPDATEPREVIEW), 2u);
}

TEST_F(SceneryOptionsTest, StatesFollowTheScenery) {
    setNumber(y, RC_SCENERY_VAR_TYPE, RI_TYPE_ENUM, 1);
    editor->RFM_EntityChanged(y, 0x2000);
    EXPECT_EQ(shownIndex(), 0);
    EXPECT_TRUE(enabled(editor, SOP_COMBO));
    EXPECT_FALSE(enabled(editor, SOP_BASE));
    editor->RFM_DeleteEntity(y, nullptr);
    EXPECT_EQ(editor->Scenery(), nullptr);
    EXPECT_FALSE(enabled(editor, SOP_COMBO));
    // Nothing to write without a scenery.
    choose(2);
    // Index 2 would have written type 3. The scenery itself still exists, as only the notice of
    // its deletion was sent, so its unchanged type can be read.
    EXPECT_EQ(number(y, RC_SCENERY_VAR_TYPE), 1u);
    RtEntity *other = scenery(4);
    // A page without a scenery takes the replacement even though the old entity is null. Type 4
    // then shows as index 3.
    editor->RFM_ExchangeEntity(nullptr, other, 0x800);
    EXPECT_EQ(editor->Scenery(), other);
    EXPECT_EQ(shownIndex(), 3);
}

}   // namespace
