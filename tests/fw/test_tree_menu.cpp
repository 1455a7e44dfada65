// The entity tree's right-click menu: the items the menu configuration
// keeps, the client's items and the commands they reach, the status texts
// of client items, in-place renaming and image regeneration.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "quarnfw/rfcallback.h"
#include "quarnfw/rfentityhelp.h"
#include "quarnfw/rfole.h"
#include "quarnfw/rfpopup.h"
#include "entity_dialogs.h"
#include "tree_fixture.h"

namespace treemenutest {

using treefixture::FwTree;
using treefixture::Update;

constexpr unsigned BASE = RC_RCLICK_COMMAND_BASE;

using entitydialogs::entityName;
using entitydialogs::menuLayout;
using entitydialogs::NameHandler;

// What the scripted user saw and picks.
struct MenuUser {
    unsigned pick = 0;                // command to pick (0: cancel)
    std::vector<std::string> items;   // the pop-up as it opened
    std::vector<std::string> subItems;// the first client pop-up's commands
    std::string statusText;           // the status text of the first client item
    RtStatus statusResult = 0;
    RtStatus otherStatusResult = 0;   // the status text of a built-in command
};

int answerMenu(WnMenu menu, WnWindow, int call, void *context) {
    auto *user = static_cast<MenuUser *>(context);
    if (call != 0) return 0;
    user->items = menuLayout(menu, false);
    if (RfLoadStringHook hook = RfGetLoadStringHook()) {
        char buffer[64] = {};
        user->statusResult = hook((int)BASE, buffer, (int)sizeof buffer);
        user->statusText = buffer;
        user->otherStatusResult = hook(1006, buffer, (int)sizeof buffer);
    }
    return (int)user->pick;
}

// Client records: what their callbacks were called with.
struct Call {
    int record;
    int id;
    RtEntityRef *list;
};
std::vector<Call> calls;
std::vector<std::pair<int, int>> enables;   // record, identifier

void selectFirst(int id, RtEntityRef *list, void *) { calls.push_back({0, id, list}); }
void selectSecond(int id, RtEntityRef *list, void *) { calls.push_back({1, id, list}); }
int enableFirst(int id, RtEntityRef *, void *) {
    enables.push_back({0, id});
    return 0;
}
int enableSecond(int id, RtEntityRef *, void *) {
    enables.push_back({1, id});
    return 0;
}

char textFirst[] = "First", textSecond[] = "More", textSix[] = "Six", textSeven[] = "Seven";

// A record of a plain item or of a pop-up whose sub-items carry the
// identifiers given.
rclickmenu record(unsigned id, char *text, std::vector<unsigned> subIds, RcRClickSelectFunc select,
                  RcRClickEnableFunc enable) {
    rclickmenu r{};
    r.info.size = sizeof r.info;
    r.info.mask = WN_MIIM_ID | WN_MIIM_TYPE;
    r.info.type = WN_MFT_STRING;
    r.info.id = id;
    r.info.typeData = text;
    if (!subIds.empty()) {
        r.info.mask |= WN_MIIM_SUBMENU;
        r.info.subMenu = WnCreatePopupMenu();
        for (unsigned sub : subIds) WnAppendMenu(r.info.subMenu, WN_MF_STRING, sub, sub == 6 ? textSix : textSeven);
    }
    r.select = select;
    r.enable = enable;
    return r;
}

rclickmenu records[2];

// Two records as a client hands them: a plain item 0, then a pop-up 1 with
// sub-items 6 and 7.
unsigned clientRecords(rclickmenu **out, void *) {
    records[0] = record(0, textFirst, {}, selectFirst, enableFirst);
    records[1] = record(1, textSecond, {6, 7}, selectSecond, enableSecond);
    *out = records;
    return 2;
}
// Two records numbered as a widget numbers its items: the pop-up first (0,
// its sub-items 6 and 7), then a plain item that comes after them (8).
unsigned widgetRecords(rclickmenu **out, void *) {
    records[0] = record(0, textSecond, {6, 7}, selectFirst, enableFirst);
    records[1] = record(8, textFirst, {}, selectSecond, enableSecond);
    *out = records;
    return 2;
}

class FwTreeMenu : public FwTree {
protected:
    void SetUp() override {
        FwTree::SetUp();
        if (HasFatalFailure()) return;
        a = dir("A", root());
        b = dir("B", root());
        c = dir("C", root());
        ASSERT_TRUE(a && b && c);
        calls.clear();
        enables.clear();
        WnTestMenuTrackClear();
        WnTestSetMenuTimeLimit(5000);
    }
    void TearDown() override {
        WnTestSetMenuAnswer(nullptr, nullptr);
        WnTestSetMenuTimeLimit(0);
        FwTree::TearDown();
    }

    // The cursor over the item's label, or at the client point.
    void pointAt(WnTreeItem item) {
        WnRect r{};
        *(WnTreeItem *)&r = item;
        ASSERT_TRUE(tree()->SendMessage(WN_TVM_GETITEMRECT, 1, (WnLParam)&r));
        pointAt(WnPoint{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
    }
    void pointAt(WnPoint client) {
        WnClientToScreen(tree()->m_hWnd, &client);
        WnSetCursorPos(client.x, client.y);
    }
    // A right click where the cursor is, answered by the user.
    void rightClick(MenuUser &user) {
        WnTestSetMenuAnswer(answerMenu, &user);
        EXPECT_EQ(tree()->OnRClick(), 0u);
        WnTestSetMenuAnswer(nullptr, nullptr);
        EXPECT_EQ(tree()->m_menuActive, 0);
    }

    RtEntity *a = nullptr, *b = nullptr, *c = nullptr;
};

// The configuration keeps its items; command 1045 never shows in the
// tracked menu; the New sub-menu goes when its bit is clear.
TEST_F(FwTreeMenu, ConfigurationChoosesTheItems) {
    ASSERT_NE(makeTree(), nullptr);
    const std::vector<std::string> standard = {">", "1006", "1007", "1008", "1012", "1029", "1046"};
    struct Case {
        unsigned conf;
        std::vector<std::string> built;
    } cases[] = {
        {0x3FC, {">", "1006", "1007", "1008", "1012", "1029", "1046", "1045"}},
        {0xFFF, {">", "1035", "1036", "1072", "1006", "1007", "1008", "1012", "1029", "1046", "1071", "1045"}},
        {0x1FC, {"1006", "1007", "1008", "1012", "1029", "1046", "1045"}},
        {0x000, {}},
    };
    for (const Case &k : cases) {
        ASSERT_EQ(widget->SetRClickMenuConf(k.conf), 0u);
        ASSERT_EQ(tree()->CreateMenu(), 0u) << k.conf;
        WnMenu popup = WnGetSubMenu(tree()->GetMenuHandle(), 0);
        EXPECT_EQ(menuLayout(popup, false), k.built) << std::hex << k.conf;
        // No separator at either end or twice in a row.
        const std::vector<std::string> all = menuLayout(popup, true);
        for (size_t i = 0; i < all.size(); ++i)
            EXPECT_FALSE(all[i] == "-" && (i == 0 || i + 1 == all.size() || all[i - 1] == "-")) << i;
    }

    // The menu as tracked with the default configuration.
    ASSERT_EQ(widget->SetRClickMenuConf(0x3FC), 0u);
    ASSERT_NO_FATAL_FAILURE(pointAt(item("Root/A", true)));
    MenuUser user;
    rightClick(user);
    EXPECT_EQ(user.items, standard);
    ASSERT_EQ(WnTestMenuTrackCount(), 1);
    WnMenuTrackRecord track{};
    ASSERT_TRUE(WnTestMenuTrackRecordGet(0, &track));
    EXPECT_EQ(track.owner, parent.m_hWnd);
    EXPECT_EQ(track.command, 0u);

    // All bits: 1045 is taken out before the menu shows.
    ASSERT_EQ(widget->SetRClickMenuConf(0xFFF), 0u);
    rightClick(user);
    EXPECT_EQ(user.items,
              (std::vector<std::string>{">", "1035", "1036", "1072", "1006", "1007", "1008", "1012", "1029", "1046",
                                        "1071"}));
}

// Empty space: no menu unless the root has no item; then the menu acts on
// the root entity.
TEST_F(FwTreeMenu, EmptySpaceNeedsAHiddenRoot) {
    ASSERT_NE(makeTree(), nullptr);
    const int32_t kinds[1] = {1};
    const RtEntityMask directories = RiEntityMaskOperation(RI_ENTITY_MASK_ALL, 1, 1, kinds);
    struct Case {
        int hideRoot;
        int menus;
    } cases[] = {{0, 0}, {1, 1}};
    for (const Case &k : cases) {
        ASSERT_EQ(widget->HideRoot(k.hideRoot), 0u);
        ASSERT_EQ(visibleLabels().front(), k.hideRoot ? "A" : "Root");
        ASSERT_NO_FATAL_FAILURE(pointAt(WnPoint{150, 370}));
        WnTestMenuTrackClear();
        parent.clear();
        MenuUser user;
        user.pick = 1049;   // a new directory
        rightClick(user);
        EXPECT_EQ(WnTestMenuTrackCount(), k.menus) << k.hideRoot;
        const std::vector<Update> made = parent.updatesOf(RFM_ID_UPDATENEWENTITY);
        ASSERT_EQ(made.size(), (size_t)k.menus) << k.hideRoot;
        if (!k.menus) continue;
        EXPECT_EQ(made[0].entity, root());
        EXPECT_EQ(made[0].code, (uint32_t)directories);
        EXPECT_EQ(made[0].value, (intptr_t)tree());
    }
}

// Client items go after the menu's own under their identifiers raised by
// the command base; the pick reaches the record that holds it with the
// identifier it came with.
TEST_F(FwTreeMenu, ClientItemsReachTheirRecords) {
    ASSERT_NE(makeTree(), nullptr);
    struct Case {
        RcRClickMenuFunc records;
        unsigned pick;
        int record;
        int id;
        const char *status;
    } cases[] = {
        {clientRecords, BASE + 0, 0, 0, "First"},
        {clientRecords, BASE + 7, 1, 7, "First"},
        {widgetRecords, BASE + 8, 1, 8, "More"},
        {widgetRecords, BASE + 6, 0, 6, "More"},
    };
    for (const Case &k : cases) {
        ASSERT_EQ(widget->SetRClickMenuFunc(k.records), 0u);
        ASSERT_NO_FATAL_FAILURE(pointAt(item("Root/B", true)));
        calls.clear();
        enables.clear();
        MenuUser user;
        user.pick = k.pick;
        rightClick(user);
        ASSERT_EQ(user.items.size(), 9u);
        EXPECT_EQ(user.items[7], k.records == clientRecords ? std::to_string(BASE) : ">");
        EXPECT_EQ(user.items[8], k.records == clientRecords ? ">" : std::to_string(BASE + 8));
        ASSERT_EQ(calls.size(), 1u) << k.pick;
        EXPECT_EQ(calls[0].record, k.record) << k.pick;
        EXPECT_EQ(calls[0].id, k.id) << k.pick;
        // Each enable callback was asked once, with the record's own identifier.
        const std::vector<std::pair<int, int>> asked = {{0, (int)records[0].info.id}, {1, (int)records[1].info.id}};
        EXPECT_EQ(enables, asked);
        // The status texts while the menu ran, none after.
        EXPECT_EQ(user.statusResult, 0u);
        EXPECT_EQ(user.statusText, k.status);
        EXPECT_EQ(user.otherStatusResult, 0x40000002u);
        EXPECT_EQ(RfGetLoadStringHook(), nullptr);
        // The menu is back to its own items.
        EXPECT_EQ(menuLayout(WnGetSubMenu(tree()->GetMenuHandle(), 0), false).size(), 7u);
    }
    char buffer[16];
    EXPECT_EQ(RcTreeCtrl::RClickStatusMessage((int)BASE, buffer, (int)sizeof buffer), 0x40000002);
}

// A status text is cut to the buffer; ids are found at any depth.
TEST_F(FwTreeMenu, MenuSearchAndRaise) {
    ASSERT_NE(makeTree(), nullptr);
    WnMenu outer = WnCreatePopupMenu(), inner = WnCreatePopupMenu(), deepest = WnCreatePopupMenu();
    WnAppendMenu(deepest, WN_MF_STRING, 9, "Nine");
    WnAppendMenu(inner, WN_MF_STRING, 5, "Five");
    WnAppendMenu(inner, WN_MF_SEPARATOR, 0, nullptr);
    WnAppendMenu(inner, WN_MF_POPUP, (uintptr_t)deepest, "Deep");
    WnAppendMenu(outer, WN_MF_STRING, 3, "Three");
    WnAppendMenu(outer, WN_MF_POPUP, (uintptr_t)inner, "Inner");
    struct Case {
        unsigned id;
        int found;
    } before[] = {{3, 1}, {5, 1}, {9, 1}, {4, 0}, {0, 0}};
    for (const Case &k : before) EXPECT_EQ(RcTreeCtrl::MenuItemContainsID(outer, k.id), k.found) << k.id;
    EXPECT_EQ(RcTreeCtrl::MenuItemContainsID(nullptr, 3), 0);

    EXPECT_EQ(tree()->ModifySubMenuIDs(inner, nullptr, nullptr), 0u);
    Case after[] = {{3, 1}, {5, 0}, {BASE + 5, 1}, {BASE + 9, 1}, {BASE, 0}};
    for (const Case &k : after) EXPECT_EQ(RcTreeCtrl::MenuItemContainsID(outer, k.id), k.found) << k.id;
    WnDestroyMenu(outer);
}

// Renaming in place: the typed name, trimmed when the handler asks for it,
// becomes the entity's name and the label; a refused name leaves both.
TEST_F(FwTreeMenu, RenameSetsTheNameAsTheKernelKeepsIt) {
    ASSERT_NE(makeTree(), nullptr);
    ASSERT_TRUE(expand("Root"));
    struct Case {
        int trim;
        const char *typed;   // null: the edit is cancelled
        const char *name;
        bool changed;
    } cases[] = {
        {1, "Name  ", "Name", true},
        {0, "Other  ", "Other  ", true},
        {1, "", nullptr, false},       // refused: an entity needs a name
        {0, "Kept", nullptr, false},   // cancelled (typed but escaped)
    };
    for (const Case &k : cases) {
        WnTreeItem target = tree()->FindItem(a, nullptr, nullptr, 0);
        ASSERT_NE(target, nullptr);
        const std::string before = label(target);
        NameHandler handler(k.trim);
        RcCallBackHandler *previous = RfApp()->SetCallBackHandler(&handler);
        parent.clear();
        ASSERT_EQ(tree()->EditRename(a), 0u);
        const WnWindow edit = (WnWindow)tree()->SendMessage(WN_TVM_GETEDITCONTROL);
        ASSERT_NE(edit, nullptr) << k.typed;
        WnSetWindowText(edit, k.typed);
        const bool cancel = k.name == nullptr && k.typed[0] != 0;
        tree()->SendMessage(WN_TVM_ENDEDITLABELNOW, cancel ? 1 : 0, 0);
        RfApp()->SetCallBackHandler(previous);

        const std::string expected = k.name ? k.name : before;
        EXPECT_EQ(label(target), expected) << k.typed;
        EXPECT_EQ(entityName(a), expected) << k.typed;
        const std::vector<Update> changed = parent.updatesOf(RFM_ID_UPDATEENTITYCHANGED);
        ASSERT_EQ(changed.size(), k.changed ? 1u : 0u) << k.typed;
        if (k.changed) {
            EXPECT_EQ(changed[0].entity, a);
            EXPECT_EQ(changed[0].code, 2u);
        }
    }
    EXPECT_EQ(tree()->EditRename((RtEntity *)nullptr), 0x40000002u);
}

// Entities of a class of their own whose thumbnail regeneration (entity
// action 0x8001) is counted.
constexpr RtInt32 CALLBACK_ACTION = 11;   // the class's action slot
std::vector<RtEntity *> regenerated;
RtStatus thumbnailAction(RtEntity *entity, void *, RtNat32 action, va_list) {
    if (action == 0x8001u) regenerated.push_back(entity);
    return 0;
}

// Regenerating the images of three entities regenerates each once, and
// every view hears of each once.
TEST_F(FwTreeMenu, RegeneratesEachImageOnce) {
    ASSERT_NE(makeTree(), nullptr);
    entitydialogs::ChangeHost host(4);   // image changes
    entitydialogs::HostDialog dialog;
    ASSERT_TRUE(host.CreateEx(0, nullptr, "views", WN_WS_OVERLAPPED, 0, 0, 100, 100, nullptr, 0));
    dialog.SetWindow(&host);
    ASSERT_EQ(RfApp()->AddDialog(&dialog), 0u);
    RtEntityClass *pictures = RiEntityClassCreate((RtConstGString) "pictures");
    ASSERT_NE(pictures, nullptr);
    RiEntityClassSetCallBack(pictures, CALLBACK_ACTION, (RtFunc)thumbnailAction);
    RtEntity *made[3] = {};
    RtEntityRef *list = nullptr;
    for (int i = 2; i >= 0; --i) {
        made[i] = RiEntityCreate((RtConstGString)(i == 0 ? "P1" : i == 1 ? "P2" : "P3"), pictures, nullptr);
        ASSERT_NE(made[i], nullptr);
        list = RiEntityRefPrepend(list, made[i]);
    }
    regenerated.clear();
    EXPECT_EQ(tree()->RegenImage(list), 0u);
    const std::vector<RtEntity *> expected = {made[0], made[1], made[2]};
    EXPECT_EQ(regenerated, expected);
    EXPECT_EQ(host.changes, expected);
    RiEntityRefDestroy(list);
    for (RtEntity *e : made) RiEntityDestroy(e);
    RiEntityClassDestroy(pictures);
    RfApp()->DialogWindowDestroyed(&dialog);
    host.DestroyWindow();
}

// Delete goes to the parent: one entity alone, several as the list; New
// and Save once per entity.
TEST_F(FwTreeMenu, ParentCommands) {
    ASSERT_NE(makeTree(), nullptr);
    EXPECT_EQ(tree()->EditDelete(nullptr), 0x40000002u);
    RtEntityRef *one = RiEntityRefPrepend(nullptr, a);
    RtEntityRef *two = RiEntityRefPrepend(RiEntityRefPrepend(nullptr, b), a);
    parent.clear();
    EXPECT_EQ(tree()->EditDelete(one), 0u);
    EXPECT_EQ(tree()->EditDelete(two), 0u);
    EXPECT_EQ(tree()->EditSave(two), 0u);
    EXPECT_EQ(tree()->EditNew(two, RI_ENTITY_MASK_ENTITIES), 0u);
    const std::vector<Update> deleted = parent.updatesOf(RFM_ID_UPDATEDELETEENTITY);
    ASSERT_EQ(deleted.size(), 2u);
    EXPECT_EQ(deleted[0].list, (std::vector<RtEntity *>{a}));
    EXPECT_EQ(deleted[1].list, (std::vector<RtEntity *>{a, b}));
    const std::vector<Update> saved = parent.updatesOf(RFM_ID_UPDATESAVEENTITY);
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[0].entity, a);
    EXPECT_EQ(saved[1].entity, b);
    EXPECT_EQ(saved[1].value, (intptr_t)tree());
    const std::vector<Update> made = parent.updatesOf(RFM_ID_UPDATENEWENTITY);
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(made[1].entity, b);
    EXPECT_EQ(made[1].code, (uint32_t)RI_ENTITY_MASK_ENTITIES);
    RiEntityRefDestroy(one);
    RiEntityRefDestroy(two);

    // Apply goes to the callback handler, whose status comes back.
    NameHandler handler(0);
    RcCallBackHandler *previous = RfApp()->SetCallBackHandler(&handler);
    EXPECT_EQ(tree()->Attach(nullptr), 0u);
    EXPECT_EQ(tree()->Attach(b), NameHandler::APPLY_ANSWER);
    RfApp()->SetCallBackHandler(previous);
    EXPECT_EQ(handler.applied, (std::vector<RtEntity *>{b}));
}

}   // namespace treemenutest
