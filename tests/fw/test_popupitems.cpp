// A program's items in the right-click menus of the entity widgets: the
// records built for a selection, the identifiers handed out, the limits,
// and the control's pop-up made of the records as the user sees it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fw_app_fixture.h"
#include "quarnfw/rfpopup.h"
#include "quarnwincls.h"

namespace popupitemstest {

constexpr RtInt32 TYPE_MATERIAL = 3, TYPE_LIGHT_STUDIO = 6;

// An item with a fixed text and enable state that counts its actions.
struct Item : RcMenuItem {
    std::string text;
    unsigned state = 0;
    int actions = 0;
    explicit Item(const char *t, RtEntityMask mask = RI_ENTITY_MASK_ENTITIES, int separator = 0, int popup = 0)
        : RcMenuItem(mask, separator, popup), text(t) {}
    const char *GetMenuStringA() const override { return text.c_str(); }
    unsigned MenuState(RtEntityRef *, void *) override { return state; }
    unsigned MenuAction(RtEntityRef *, void *) override {
        ++actions;
        return 0;
    }
};

// The widget whose menu was built last, as a widget class keeps it, and
// the two callbacks working on it.
RcMenuItemList *current = nullptr;
void selectItem(int id, RtEntityRef *selection, void *control) {
    if (current) current->Select(id, selection, control);
}
int enableItem(int id, RtEntityRef *selection, void *control) {
    return current ? (int)current->Enable(id, selection, control) : 0;
}

RtEntityMask maskOf(RtInt32 type) { return RiEntityMaskOperation(RI_ENTITY_MASK_NONE, 0, 1, &type); }

std::string itemText(WnMenu menu, int position) {
    char text[64] = {};
    WnGetMenuString(menu, (uint32_t)position, text, sizeof text, WN_MF_BYPOSITION);
    return text;
}

class PopupItems : public FwApplication {
protected:
    void SetUp() override {
        FwApplication::SetUp();
        material = RiEntityCreateMaterial("Oak", nullptr);
        light = RiEntityCreateLightStudio("Studio");
        ASSERT_NE(material, nullptr);
        ASSERT_NE(light, nullptr);
        materialSel = RtEntityRef{material, nullptr};
        lightSel = RtEntityRef{light, nullptr};
        current = &list;
    }
    void TearDown() override {
        current = nullptr;
        list.DeleteItems();
        if (material) RiEntityDestroy(material);
        if (light) RiEntityDestroy(light);
        FwApplication::TearDown();
    }
    unsigned build(RtEntityRef *selection) { return list.BuildForSelection(selection, selectItem, enableItem); }

    RcMenuItemList list;
    RtEntity *material = nullptr, *light = nullptr;
    RtEntityRef materialSel{}, lightSel{};
};

// A pop-up with two sub-items and a plain item after it: identifiers depth
// first from 0, the pop-up's record holding a pop-up menu of its sub-items,
// and the record of any identifier found through the pop-up.
TEST_F(PopupItems, IdentifiersDepthFirstFromZero) {
    auto *tools = new Item("Tools", RI_ENTITY_MASK_ENTITIES, 0, 1);
    auto *sharpen = new Item("Sharpen"), *blur = new Item("Blur");
    ASSERT_EQ(tools->AddMenuItem(sharpen), 0u);
    ASSERT_EQ(tools->AddMenuItem(blur), 0u);
    auto *rename = new Item("Rename");
    ASSERT_EQ(list.AddMenuItem(tools), 0u);
    ASSERT_EQ(list.AddMenuItem(rename), 0u);

    ASSERT_EQ(build(&materialSel), 2u);
    const rclickmenu *records = list.Records();
    EXPECT_EQ(tools->GetID(), 0u);
    EXPECT_EQ(sharpen->GetID(), 1u);
    EXPECT_EQ(blur->GetID(), 2u);
    EXPECT_EQ(rename->GetID(), 3u);
    EXPECT_EQ(records[0].info.id, 0u);
    EXPECT_EQ(records[0].info.mask, WN_MIIM_ID | WN_MIIM_SUBMENU | WN_MIIM_TYPE);
    EXPECT_EQ(records[0].info.size, (uint32_t)sizeof(WnMenuItemInfo));
    EXPECT_STREQ(records[0].info.typeData, "Tools");
    EXPECT_EQ(records[0].select, &selectItem);
    EXPECT_EQ(records[0].enable, &enableItem);
    EXPECT_EQ(records[0].reserved, 0u);
    EXPECT_EQ(records[1].info.id, 3u);
    EXPECT_EQ(records[1].info.mask, WN_MIIM_ID | WN_MIIM_TYPE);
    EXPECT_EQ(records[1].info.subMenu, nullptr);
    WnMenu sub = records[0].info.subMenu;
    ASSERT_NE(sub, nullptr);
    ASSERT_EQ(WnGetMenuItemCount(sub), 2);
    EXPECT_EQ(WnGetMenuItemID(sub, 0), 1u);
    EXPECT_EQ(WnGetMenuItemID(sub, 1), 2u);
    EXPECT_EQ(itemText(sub, 1), "Blur");

    struct Case { uint32_t command; const rclickmenu *record; RcMenuItem *item; } cases[] = {
        {0, &records[0], tools}, {2, &records[0], blur}, {3, &records[1], rename}, {4, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(RfFindRClickRecord(records, 2, c.command, 0), c.record) << c.command;
        EXPECT_EQ(list.ItemFromID(c.command), c.item) << c.command;
    }
    WnDestroyMenu(sub);
}

// Items are shown by the type of the first selected entity; an item left
// out, and a sub-item left out of a pop-up, carries an identifier no item
// of the current menu carries, even after it was shown in an earlier menu.
TEST_F(PopupItems, EntityMasksChooseTheItems) {
    auto *forMaterials = new Item("Edit material", maskOf(TYPE_MATERIAL));
    auto *forAll = new Item("Rename");
    auto *forLights = new Item("Aim light", maskOf(TYPE_LIGHT_STUDIO));
    auto *more = new Item("More", RI_ENTITY_MASK_ENTITIES, 0, 1);
    auto *moreLight = new Item("Dim", maskOf(TYPE_LIGHT_STUDIO)), *moreAll = new Item("Copy name");
    ASSERT_EQ(more->AddMenuItem(moreLight), 0u);
    ASSERT_EQ(more->AddMenuItem(moreAll), 0u);
    for (RcMenuItem *item : {(RcMenuItem *)forMaterials, (RcMenuItem *)forAll, (RcMenuItem *)forLights, (RcMenuItem *)more})
        ASSERT_EQ(list.AddMenuItem(item), 0u);

    struct Case {
        RtEntityRef *selection;
        unsigned records;
        std::vector<unsigned> ids;   // forMaterials, forAll, forLights, more, moreLight, moreAll
    } cases[] = {
        {&lightSel, 3, {RC_MENU_ID_NONE, 0, 1, 2, 3, 4}},
        {&materialSel, 3, {0, 1, RC_MENU_ID_NONE, 2, RC_MENU_ID_NONE, 3}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(build(c.selection), c.records);
        const std::vector<unsigned> ids = {forMaterials->GetID(), forAll->GetID(), forLights->GetID(),
                                           more->GetID(),         moreLight->GetID(), moreAll->GetID()};
        EXPECT_EQ(ids, c.ids);
        for (unsigned i = 0; i < c.records; ++i) WnDestroyMenu(list.Records()[i].info.subMenu);
    }
    // Identifier 3 is the shown sub-item's now, not the one shown before.
    EXPECT_EQ(list.ItemFromID(3), moreAll);
    EXPECT_EQ(build(nullptr), 0u);
}

// The limits: 50 items a widget, 50 sub-items an item; an identifier no
// item carries asks and runs nothing; a pop-up none of whose sub-items
// shows makes no record.
TEST_F(PopupItems, LimitsAndUnknownIdentifiers) {
    std::vector<Item *> items;
    for (int i = 0; i < 50; ++i) {
        items.push_back(new Item(("Item " + std::to_string(i)).c_str()));
        ASSERT_EQ(list.AddMenuItem(items.back()), 0u);
    }
    Item extra("Extra");
    EXPECT_EQ(list.AddMenuItem(&extra), 0x40000002u);
    EXPECT_EQ(list.AddMenuItem(nullptr), 0x40000002u);
    EXPECT_EQ(list.Count(), 50u);

    Item popup("Popup", RI_ENTITY_MASK_ENTITIES, 0, 1);
    for (int i = 0; i < 50; ++i) ASSERT_EQ(popup.AddMenuItem(new Item("Sub", maskOf(TYPE_LIGHT_STUDIO))), 0u);
    Item spare("Spare");
    EXPECT_EQ(popup.AddMenuItem(&spare), 2u);
    EXPECT_EQ(popup.AddMenuItem(nullptr), 0x40000002u);
    rclickmenu record{};
    unsigned next = 7;
    EXPECT_EQ(popup.InitialiseRCMStruct(&record, &next, material), 2u);
    EXPECT_EQ(popup.GetID(), (unsigned)RC_MENU_ID_NONE);

    items[4]->state = WN_MF_GRAYED;
    ASSERT_EQ(build(&materialSel), 50u);
    EXPECT_EQ(enableItem(4, &materialSel, nullptr), (int)WN_MF_GRAYED);
    EXPECT_EQ(enableItem(50, &materialSel, nullptr), 0);
    selectItem(50, &materialSel, nullptr);
    selectItem(RC_MENU_ID_NONE, &materialSel, nullptr);
    for (Item *item : items) EXPECT_EQ(item->actions, 0);
}

// The control's pop-up as shown: texts, identifiers (raised by the command
// base) and enable states in the layer's menu, the items shown on the Qt
// side, a grayed item the user cannot pick, and a click on an item running
// its action once.
TEST_F(PopupItems, PopupShowsTheRecordsAndRunsThePickedItem) {
    WcWnd owner;
    ASSERT_TRUE(owner.CreateEx(0, nullptr, "owner", WN_WS_POPUP | WN_WS_VISIBLE, 0, 0, 300, 200, nullptr, 0));
    auto *tools = new Item("Tools", RI_ENTITY_MASK_ENTITIES, 0, 1);
    auto *sharpen = new Item("Sharpen"), *blur = new Item("Blur");
    tools->AddMenuItem(sharpen);
    tools->AddMenuItem(blur);
    auto *rename = new Item("Rename"), *remove = new Item("Delete");
    remove->state = WN_MF_GRAYED;
    for (RcMenuItem *item : {(RcMenuItem *)tools, (RcMenuItem *)rename, (RcMenuItem *)remove})
        ASSERT_EQ(list.AddMenuItem(item), 0u);
    const unsigned count = build(&materialSel);
    ASSERT_EQ(count, 3u);

    struct Seen {
        std::vector<std::string> texts;
        std::vector<uint32_t> ids, states;
        std::vector<std::string> subTexts;
        std::vector<uint32_t> subIds;
        int itemRects = 0;
        WnWindow owner = nullptr;
        WnRect renameRect{};
    } seen;
    seen.owner = owner.m_hWnd;
    auto answer = [](WnMenu menu, WnWindow, int call, void *context) -> int {
        auto *s = static_cast<Seen *>(context);
        if (call == 0) {
            for (int i = 0; i < WnGetMenuItemCount(menu); ++i) {
                s->texts.push_back(itemText(menu, i));
                WnMenuItemInfo info{};
                info.size = sizeof info;
                info.mask = WN_MIIM_ID | WN_MIIM_STATE;
                WnGetMenuItemInfo(menu, (uint32_t)i, 1, &info);
                s->ids.push_back(info.id);
                s->states.push_back(info.state & WN_MFS_GRAYED);
                WnRect r{};
                if (WnGetMenuItemRect(s->owner, menu, (uint32_t)i, &r) && r.bottom > r.top) ++s->itemRects;
                if (i == 1) s->renameRect = r;
            }
            WnMenu sub = WnGetSubMenu(menu, 0);
            for (int i = 0; sub && i < WnGetMenuItemCount(sub); ++i) {
                s->subTexts.push_back(itemText(sub, i));
                s->subIds.push_back(WnGetMenuItemID(sub, i));
            }
            return (int)(RC_RCLICK_COMMAND_BASE + 4);   // Delete: grayed, so the menu asks again
        }
        if (call == 1) {
            WnTestMenuQtClick((s->renameRect.left + s->renameRect.right) / 2,
                              (s->renameRect.top + s->renameRect.bottom) / 2);
            return (int)WN_MENU_ANSWER_WAIT;
        }
        return call > 300 ? 0 : (int)WN_MENU_ANSWER_WAIT;
    };
    WnTestMenuTrackClear();
    WnTestSetMenuAnswer(answer, &seen);
    const int picked = RfTrackRClickRecords(owner.m_hWnd, 20, 20, list.Records(), count, &materialSel, &owner);
    WnTestSetMenuAnswer(nullptr, nullptr);

    EXPECT_EQ(picked, 3);
    EXPECT_EQ(seen.texts, (std::vector<std::string>{"Tools", "Rename", "Delete"}));
    const uint32_t base = RC_RCLICK_COMMAND_BASE;
    EXPECT_EQ(seen.ids, (std::vector<uint32_t>{base, base + 3, base + 4}));
    EXPECT_EQ(seen.states, (std::vector<uint32_t>{0, 0, WN_MF_GRAYED}));
    EXPECT_EQ(seen.subTexts, (std::vector<std::string>{"Sharpen", "Blur"}));
    EXPECT_EQ(seen.subIds, (std::vector<uint32_t>{base + 1, base + 2}));
    EXPECT_EQ(seen.itemRects, 3);
    WnMenuTrackRecord track{};
    ASSERT_TRUE(WnTestMenuTrackRecordGet(0, &track));
    EXPECT_EQ(track.command, base + 3);
    EXPECT_EQ(track.timedOut, 0);
    EXPECT_GE(track.answerCalls, 2);
    const std::vector<int> actions = {tools->actions, sharpen->actions, blur->actions, rename->actions,
                                      remove->actions};
    EXPECT_EQ(actions, (std::vector<int>{0, 0, 0, 1, 0}));
    WnMessage left{};
    EXPECT_FALSE(WnPeekMessage(&left, owner.m_hWnd, WN_WM_COMMAND, WN_WM_COMMAND, WN_PM_REMOVE));
    owner.DestroyWindow();
}

}   // namespace popupitemstest
