// The ready-made pop-up and separator items in the right-click menus of
// the entity widgets: what they answer, the sub-item limit, which pop-ups
// a menu built for an entity keeps, and copies that own no sub-items.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fw/fw_app_fixture.h"
#include "quarnfw/rcexmenuitems.h"
#include "quarnfw/rfpopup.h"

namespace {

constexpr RtInt32 MIT_TYPE_MATERIAL = 3, MIT_TYPE_LIGHT_STUDIO = 6;

// A program's own command: a fixed text, shown for the mask.
struct MitCommand : RcMenuItem {
    std::string text;
    explicit MitCommand(const char *t, RtEntityMask mask = RI_ENTITY_MASK_ENTITIES) : RcMenuItem(mask), text(t) {}
    const char *GetMenuStringA() const override { return text.c_str(); }
    unsigned MenuState(RtEntityRef *, void *) override { return 0; }
    unsigned MenuAction(RtEntityRef *, void *) override { return 0; }
};

RtEntityMask mitMaskOf(RtInt32 type) { return RiEntityMaskOperation(RI_ENTITY_MASK_NONE, 0, 1, &type); }

void mitSelect(int, RtEntityRef *, void *) {}
int mitEnable(int, RtEntityRef *, void *) { return 0; }

// One entry of a menu as the user sees it: "-" for a separator, else the
// text, followed by the entries of its pop-up in brackets.
std::string mitDescribe(WnMenu menu);

std::string mitEntry(WnMenu menu, int position) {
    WnMenuItemInfo info{};
    info.size = sizeof info;
    info.mask = WN_MIIM_FTYPE | WN_MIIM_SUBMENU;
    if (!WnGetMenuItemInfo(menu, (uint32_t)position, 1, &info)) return "?";
    if (info.type & WN_MFT_SEPARATOR) return "-";
    char text[64] = {};
    WnGetMenuString(menu, (uint32_t)position, text, sizeof text, WN_MF_BYPOSITION);
    std::string out = std::string("'") + text + "'";
    if (info.subMenu) out += "[" + mitDescribe(info.subMenu) + "]";
    return out;
}

std::string mitDescribe(WnMenu menu) {
    std::string out;
    for (int i = 0; i < WnGetMenuItemCount(menu); ++i) out += (i ? " " : "") + mitEntry(menu, i);
    return out;
}

class MenuItems : public FwApplication {
protected:
    void SetUp() override {
        FwApplication::SetUp();
        material = RiEntityCreateMaterial("Oak", nullptr);
        light = RiEntityCreateLightStudio("Studio");
        ASSERT_NE(material, nullptr);
        ASSERT_NE(light, nullptr);
    }
    void TearDown() override {
        list.DeleteItems();
        if (material) RiEntityDestroy(material);
        if (light) RiEntityDestroy(light);
        FwApplication::TearDown();
    }
    // The menu built for the entity, as shown.
    std::string menuFor(RtEntity *entity) {
        RtEntityRef selection{entity, nullptr};
        const unsigned count = list.BuildForSelection(&selection, mitSelect, mitEnable);
        WnMenu menu = WnCreatePopupMenu();
        RfInsertRClickRecords(menu, list.Records(), count, 0, &selection, nullptr);
        const std::string shown = mitDescribe(menu);
        WnDestroyMenu(menu);
        return shown;
    }

    RcMenuItemList list;
    RtEntity *material = nullptr, *light = nullptr;
};

// What the two items are and answer: all-entities mask, the flags, their
// texts (a separator's and an unnamed pop-up's empty), and no state or
// action of their own.
TEST_F(MenuItems, ItemsAnswerTheirTextsAndDoNothing) {
    RcExMenuItemPopup named(RcString("Tools")), unnamed{RcString()};
    RcExMenuItemSeparator separator;
    RtEntityRef selection{material, nullptr};
    struct Case { RcMenuItem *item; int separator, popup; const char *text; } cases[] = {
        {&named, 0, 1, "Tools"}, {&unnamed, 0, 1, ""}, {&separator, 1, 0, ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.item->GetEntityMask(), RI_ENTITY_MASK_ENTITIES) << c.text;
        EXPECT_EQ(c.item->IsSeparator(), c.separator) << c.text;
        EXPECT_EQ(c.item->IsPopup(), c.popup) << c.text;
        ASSERT_NE(c.item->GetMenuStringA(), nullptr);
        EXPECT_STREQ(c.item->GetMenuStringA(), c.text);
        EXPECT_EQ(c.item->MenuState(&selection, nullptr), 0u);
        EXPECT_EQ(c.item->MenuAction(&selection, nullptr), 0u);
    }
}

// A pop-up takes 50 sub-items; the 51st is refused with 2 and stays the
// caller's.
TEST_F(MenuItems, FiftyFirstSubItemIsRefused) {
    auto *popup = new RcExMenuItemPopup(RcString("Many"));
    for (int i = 0; i < 50; ++i) ASSERT_EQ(popup->AddMenuItem(new RcExMenuItemSeparator), 0u) << i;
    MitCommand extra("Extra");
    EXPECT_EQ(popup->AddMenuItem(&extra), 2u);
    EXPECT_EQ(popup->GetSubItemCount(), 50u);
    ASSERT_EQ(list.AddMenuItem(popup), 0u);
    const std::string shown = menuFor(material);
    EXPECT_EQ(shown.find("Extra"), std::string::npos) << shown;
}

// The menu built for an entity: a pop-up keeps the sub-items that fit the
// entity and is left out when none does; separators show as separator
// entries at the top level and inside pop-ups; an unnamed pop-up shows an
// empty entry.
TEST_F(MenuItems, PopupsKeepOnlyWhatFitsTheEntity) {
    auto *lights = new RcExMenuItemPopup(RcString("Lights"));
    lights->AddMenuItem(new MitCommand("Aim", mitMaskOf(MIT_TYPE_LIGHT_STUDIO)));
    lights->AddMenuItem(new MitCommand("Dim", mitMaskOf(MIT_TYPE_LIGHT_STUDIO)));
    auto *edit = new RcExMenuItemPopup(RcString("Edit"));
    edit->AddMenuItem(new MitCommand("Scale", mitMaskOf(MIT_TYPE_MATERIAL)));
    edit->AddMenuItem(new RcExMenuItemSeparator);
    edit->AddMenuItem(new MitCommand("Rename"));
    auto *unnamed = new RcExMenuItemPopup(RcString());
    unnamed->AddMenuItem(new MitCommand("Copy"));
    auto *empty = new RcExMenuItemPopup(RcString("Empty"));
    for (RcMenuItem *item : std::vector<RcMenuItem *>{lights, new RcExMenuItemSeparator, edit, unnamed, empty})
        ASSERT_EQ(list.AddMenuItem(item), 0u);

    struct Case { RtEntity **entity; const char *shown; } cases[] = {
        {&material, "- 'Edit'['Scale' - 'Rename'] ''['Copy']"},
        {&light, "'Lights'['Aim' 'Dim'] - 'Edit'[- 'Rename'] ''['Copy']"},
    };
    for (const Case &c : cases) EXPECT_EQ(menuFor(*c.entity), c.shown);
    EXPECT_EQ(lights->GetID(), 0u);   // the last menu, for the light studio
    EXPECT_EQ(empty->GetID(), (unsigned)RC_MENU_ID_NONE);
}

// A copy of a pop-up has its text but none of its sub-items (which stay
// the original's alone); assigning takes the text and keeps the sub-items
// of the item assigned to. Each item deletes only its own sub-items.
TEST_F(MenuItems, CopiesOwnNoSubItems) {
    auto *original = new RcExMenuItemPopup(RcString("Original"));
    original->AddMenuItem(new MitCommand("Inside"));
    auto *copy = new RcExMenuItemPopup(*original);
    EXPECT_STREQ(copy->GetMenuStringA(), "Original");
    EXPECT_EQ(copy->GetSubItemCount(), 0u);
    EXPECT_EQ(copy->IsPopup(), 1);

    auto *other = new RcExMenuItemPopup(RcString("Other"));
    other->AddMenuItem(new MitCommand("Kept"));
    *other = *original;
    EXPECT_STREQ(other->GetMenuStringA(), "Original");
    ASSERT_EQ(other->GetSubItemCount(), 1u);
    EXPECT_STREQ(other->GetSubItem(0)->GetMenuStringA(), "Kept");
    delete original;
    delete copy;

    RcExMenuItemSeparator separator;
    RcExMenuItemSeparator separatorCopy(separator);
    separatorCopy = separator;
    EXPECT_EQ(separatorCopy.IsSeparator(), 1);
    EXPECT_STREQ(separatorCopy.GetMenuStringA(), "");
    ASSERT_EQ(list.AddMenuItem(other), 0u);
    EXPECT_EQ(menuFor(material), "'Original'['Kept']");
}

}   // namespace
