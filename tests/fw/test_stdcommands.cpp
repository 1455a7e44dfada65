// The standard commands of a container made by the framework: the entity
// filter and view-mode buttons, the view-mode menu items, the update
// methods, the paste key and button, the status-bar pane of a read-only
// entity, and the commands the container does not know, which its direct
// children are offered. Renders are counted as the refreshes the
// container's children receive.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fw_app_fixture.h"
#include "quarnfw/rfbasewnd.h"
#include "quarnfw/rfentityhelp.h"
#include "quarnfw/rfhandler.h"
#include "quarnfw/rfmenu.h"
#include "quarnfw/rfmsg.h"
#include "quarnfw/rfole.h"
#include "quarnfw/rftoolbar.h"
#include "quarnfw/rfwindows.h"

namespace stdcommandstest {

// The two failing statuses the cases expect: the first for a menu without handle and for a press
// on a container without window, the second for a tool-bar update whose RcToolBar wraps no bar.
constexpr RtStatus REFUSED = 0x40000002, NO_BAR = 0x40000000;
// Control ids as RFM_ModifyControl receives them. With FILTER the value points to an entity mask;
// with VIEW_MODE the mode number itself travels in the pointer, so mode 2 arrives as the value 2.
constexpr uint32_t FILTER = 0x10002u, VIEW_MODE = 0x10006u;
constexpr RtNat32 ATTACH = 0x30000u;

// The kernel hands out the string, so it is copied and then given back with RiGStringDestroy. A
// failed read and a null string both give an empty name.
std::string nameOf(RtEntity *e) {
    RtData v{};
    if (RI_STATUS_FAILED(RiEntityGetVariable(e, 0x8001u, &v)) || !v.u.str) return "";
    std::string name = v.u.str;
    RiGStringDestroy(v.u.str);
    return name;
}

// Names come in list order and duplicates are kept, so a pasted copy shows as a second "Oak". The
// reference list belongs to the caller and is destroyed once the names are copied out.
std::vector<std::string> childNames(RtEntity *e) {
    RtEntityRef *list = nullptr;
    RiEntityGetChildren(e, RI_ENTITY_MASK_ENTITIES, 0, &list);
    std::vector<std::string> names;
    for (RtEntityRef *n = list; n; n = n->next) names.push_back(nameOf(n->entity));
    RiEntityRefDestroy(list);
    return names;
}

// The edit control's own procedure, and how many pastes reached it.
WnWindowProc editProc = nullptr;
// Set back to 0 after a case's arrangement and before its action, so the count covers the action
// and what follows it.
int pastes = 0;
// Stands in front of the edit control's procedure and forwards each message to it, pastes
// included. editProc must hold the old procedure before this one is installed.
WnResult countingEdit(WnWindow w, uint32_t m, WnWParam wp, WnLParam lp) {
    if (m == 0x0302u) ++pastes;   // WM_PASTE
    // Still known as an edit control by what it answers.
    if (m == WN_WM_GETDLGCODE) return WnCallWindowProc(editProc, w, m, wp, lp) | WN_DLGC_HASSETSEL;
    return WnCallWindowProc(editProc, w, m, wp, lp);
}

// What reached a window below the container.
struct Seen {
    uint32_t id;
    // Their meaning depends on id: control id and value for a modified control, bar pointer and
    // command for a button, command and 0 for a menu item, bits and value for a refresh.
    uintptr_t a, b;
    bool operator==(const Seen &o) const { return id == o.id && a == o.a && b == o.b; }
};

// GoogleTest finds this by its name and prints failed comparisons with it, in hexadecimal like the
// ids in the code.
void PrintTo(const Seen &s, std::ostream *out) { *out << std::hex << "{0x" << s.id << " 0x" << s.a << " 0x" << s.b << "}"; }

// A window below the container: records the controls, commands and
// refreshes that reach it (an entity filter by the mask it names) and
// passes nothing on.
class Below : public WcWnd, public RcMsgMap {
public:
    std::vector<Seen> seen;
    WcWnd *Window() override { return this; }
    RtStatus RFM_ModifyControl(uint32_t id, void *value, int) override {
        // The filter's mask is read during the call and stored by value, so a case can compare
        // masks instead of addresses. A null filter value is recorded as 0.
        const uintptr_t v = id == FILTER && value ? (uintptr_t) * static_cast<RtEntityMask *>(value) : (uintptr_t)value;
        seen.push_back({RFM_ID_MODIFYCONTROL, id, v});
        return 0;
    }
    RtStatus RFM_ButtonPress(RcBar *bar, uint32_t command) override {
        seen.push_back({RFM_ID_BUTTONPRESS, (uintptr_t)bar, command});
        return 0;
    }
    RtStatus RFM_MenuPress(uint32_t command) override {
        seen.push_back({RFM_ID_MENUPRESS, command, 0});
        return 0;
    }
    RtStatus RFM_Refresh(uint32_t bits, uint32_t value) override {
        seen.push_back({RFM_ID_REFRESH, bits, value});
        return 0;
    }
    // RFM_MsgMapTranslate turns the framework message into a call of the matching RFM_ override
    // above; the message map below routes RFM_MESSAGE here.
    WnResult OnFrameworkMessage(WnWParam wp, WnLParam lp) { return RFM_MsgMapTranslate(wp, lp); }
    WC_DECLARE_MESSAGE_MAP()
};
WC_BEGIN_MESSAGE_MAP(Below, WcWnd)
    WC_ON_MESSAGE(RFM_MESSAGE, OnFrameworkMessage)
WC_END_MESSAGE_MAP()

// The container under test: notes which bars its tool-bar update saw.
struct Box : RcWidgetContainer {
    std::vector<RcBar *> updated;
    // Noting the bar before the base class does the real update records it whatever status that
    // update returns. Calls made by the container itself land here too, which lets a case see
    // which bars a button press refreshed.
    RtStatus UpdateStandardToolBar(RcToolBar &bar) override {
        updated.push_back(bar.GetWindow());
        return RcWidgetContainer::UpdateStandardToolBar(bar);
    }
};

// Builds a small window tree: owner holds the box, the box holds first and second, and first holds
// inner. What reaches inner tells a broadcast to all descendants from an offer to direct children,
// because Below passes nothing on.
class FwStdCommands : public FwApplication {
protected:
    struct Plain : WcWnd {};
    Plain owner;
    Box box;
    Below first, second, inner;   // inner is a child of first
    RtEntity *folder = nullptr;

    void SetUp() override {
        FwApplication::SetUp();
        ASSERT_TRUE(owner.CreateEx(0, nullptr, "owner", WN_WS_POPUP | WN_WS_VISIBLE, 0, 0, 400, 300, nullptr, 0));
        ASSERT_EQ(box.Create(&owner, "box", 0x1 | RC_BWSTYLE_TOOLBARS), 0u);
        ASSERT_NE(box.GetWindow(), nullptr);
        box.MoveWindow(0, 0, 300, 200, 1);
        // SetUp takes the window that Create made, so the order of creation, set-up and activation
        // has to stay.
        ASSERT_EQ(box.SetUp(box.GetWindow()), 0u);
        ASSERT_EQ(box.SetActive(1, 0), 0u);
        const WnWindow parent = box.GetWindow()->m_hWnd;
        ASSERT_TRUE(first.CreateEx(0, nullptr, "first", WN_WS_CHILD | WN_WS_VISIBLE, 0, 0, 20, 20, parent, 1));
        ASSERT_TRUE(second.CreateEx(0, nullptr, "second", WN_WS_CHILD | WN_WS_VISIBLE, 30, 0, 20, 20, parent, 2));
        // The parent is first, not the box, which makes inner a descendant but not a direct child
        // of the container.
        ASSERT_TRUE(inner.CreateEx(0, nullptr, "inner", WN_WS_CHILD | WN_WS_VISIBLE, 0, 0, 10, 10, first.m_hWnd, 3));
        folder = RiEntityCreateDirectory("Folder", RI_ENTITY_MASK_ENTITIES);
        ASSERT_NE(folder, nullptr);
    }
    // GoogleTest runs this even when an ASSERT ended SetUp early, hence the checks for a folder or
    // window that was never made. The key state and the clipboard outlast a single case, so both
    // are cleared for the tests that follow.
    void TearDown() override {
        WnTestSetKeyState(WN_VK_CONTROL, 0);
        RfOleEmptyClipboard(owner.m_hWnd);
        if (folder) RiEntityDestroy(folder);
        // The box goes before its owner, and the entities and windows go before the application is
        // torn down.
        if (box.GetWindow()) box.GetWindow()->DestroyWindow();
        if (owner.m_hWnd) owner.DestroyWindow();
        FwApplication::TearDown();
    }

    RcBaseWnd *part() { return RfBaseWndFromWinObject(box.GetWindow()); }
    void forget() {
        for (Below *w : {&first, &second, &inner}) w->seen.clear();
        box.updated.clear();
    }
    // Looks at one direct child, so one render gives one entry instead of one for each window
    // below the container.
    std::vector<Seen> refreshes() {
        std::vector<Seen> out;
        for (const Seen &s : first.seen)
            if (s.id == RFM_ID_REFRESH) out.push_back(s);
        return out;
    }
    // A bar on the container with the buttons, all enabled and unchecked.
    RcBar *makeBar(std::vector<uint32_t> commands) {
        auto *bar = new RcBar(box.GetWindow(), RC_BAR_WIDGET, nullptr, nullptr);
        EXPECT_TRUE(bar->Create(box.GetWindow()));
        EXPECT_TRUE(bar->SetButtons(commands.data(), (int)commands.size()));
        return bar;
    }
};

// One container serves all cases, in table order, so state carries over: the folder keeps its
// pasted copy, and the edit control keeps the focus until a later case moves it. A new case should
// arrange whatever it depends on.
TEST_F(FwStdCommands, EdgeCases) {
    RcBaseWnd *window = part();
    ASSERT_NE(window, nullptr);
    RcBar *filters = makeBar({1019, 1020, 1021, 1022, 1023});
    RcBar *views = makeBar({1078, 1076, 1077});
    RcBar *methods = makeBar({1089, 0, 1090, 0, 1091, 1092, 1093, 1094, 0, 1095});
    // The wrappers are what the container's methods take. noBar wraps a null bar for the cases
    // that test its absence.
    RcToolBar filterBar(filters), viewBar(views), methodBar(methods), noBar(nullptr);
    RcToolBar renderOptions(makeBar({1013, 0, 1026}));
    // The framework's own render bar, kept to compare with the bars that Box notes during an
    // update.
    RcBar *render = window->ShowToolBar(551, 1);

    RtEntity *abc = RiEntityCreateMaterial("abc", nullptr);
    RtEntity *oak = RiEntityCreateMaterial("Oak", nullptr);
    ASSERT_TRUE(abc && oak);
    // Puts oak below the folder, so the folder starts with one child and a paste makes it two. oak
    // is not destroyed separately at the end, unlike abc, which stays outside the folder.
    ASSERT_FALSE(RI_STATUS_FAILED(RiEntitySetEntity(folder, oak, nullptr, ATTACH)));
    WnWindow edit = WnCreateWindow(0, "EDIT", "", WN_WS_CHILD | WN_WS_VISIBLE, 60, 0, 80, 20, owner.m_hWnd, nullptr,
                                   nullptr, nullptr);
    ASSERT_NE(edit, nullptr);
    // The old procedure is saved first, because countingEdit forwards to it from the first message
    // it gets.
    editProc = WnGetWindowProc(edit);
    WnSetWindowLongPtr(edit, WN_GWL_WNDPROC, (intptr_t)countingEdit);
    // Leaves text on the clipboard and the focus in the edit control. An ASSERT that fails in here
    // leaves the lambda, not the test, so the case would still run its action.
    auto textOnClipboard = [&] {
        ASSERT_TRUE(WnOpenClipboard(owner.m_hWnd));
        ASSERT_TRUE(WnEmptyClipboard());
        // Four bytes: the three letters and the terminating null that the text format needs.
        WnGlobal g = WnGlobalAlloc(WN_GMEM_MOVEABLE, 4);
        std::memcpy(WnGlobalLock(g), "ash", 4);
        WnGlobalUnlock(g);
        ASSERT_TRUE(WnSetClipboardData(WN_CF_TEXT, g));
        ASSERT_TRUE(WnCloseClipboard());
        WnSetFocus(edit);
        ASSERT_EQ(WnGetFocus(), edit);
    };
    // Copies oak to the clipboard and selects the folder as the place to paste. Destroying the
    // list frees the references, while oak stays in the folder.
    auto entitiesOnClipboard = [&] {
        RtEntityRef *list = RiEntityRefPrepend(nullptr, oak);
        ASSERT_EQ(RfEntityCopyToClipboard(list), 0u);
        RiEntityRefDestroy(list);
        window->SetSelectedEntity(folder);
    };
    // Sets the check states the container will read when the command arrives, since calling
    // OnButtonPress directly involves no click that would toggle them. Buttons in neither list
    // keep their state.
    auto checked = [](RcToolBar &bar, std::vector<uint32_t> on, std::vector<uint32_t> off) {
        for (uint32_t c : on) bar.CheckButton(c, 1);
        for (uint32_t c : off) bar.CheckButton(c, 0);
    };
    // The mask expected when 1019 is unchecked, computed by the kernel from the full entity mask
    // so the test does not spell out its bits.
    const RtEntityMask noMaterials = RiEntityMaskFlagOperation(RI_ENTITY_MASK_ENTITIES, 2, 3);
    const std::vector<Seen> noneSeen;
    std::string pane;
    // The menus made by one case's action, kept here because their item states are read afterwards
    // in its check.
    std::vector<WcMenu *> states;
    // Never created, so it has no window.
    Box unmade;

    // arrange prepares the state, act makes the call whose status is compared, and check looks at
    // the effects. The lambdas capture by reference and so share the locals above.
    struct Case {
        const char *name;
        std::function<void()> arrange;
        std::function<RtStatus()> act;
        RtStatus status;
        std::function<void()> check;
    } cases[] = {
        {"filter 1019 unchecked, the others checked: materials filtered out, every descendant told",
         [&] { checked(filterBar, {1020, 1021, 1022, 1023}, {1019}); },
         [&] { return box.OnButtonPress(filterBar, 1019); }, 0,
         [&] {
             // The same record in first and inner shows that the container reaches descendants
             // itself, as first does not pass the filter down.
             const Seen told{RFM_ID_MODIFYCONTROL, FILTER, (uintptr_t)noMaterials};
             EXPECT_EQ(first.seen, std::vector<Seen>({told}));
             EXPECT_EQ(inner.seen, std::vector<Seen>({told}));
         }},
        {"view 1077: mode 2", [&] { checked(viewBar, {}, {1076, 1077, 1078}); },
         [&] { return box.OnButtonPress(viewBar, 1077); }, 0,
         [&] {
             // Button 1077 stands for 2 and 1078 adds 4. Here 1078 is unchecked, so the mode is 2,
             // and the press also leaves 1077 checked.
             EXPECT_EQ(window->GetEntityViewMode(), 2u);
             EXPECT_EQ(viewBar.IsButtonChecked(1077), 1);
             EXPECT_EQ(inner.seen, std::vector<Seen>({{RFM_ID_MODIFYCONTROL, VIEW_MODE, 2}}));
         }},
        {"view 1077 with 1078 checked: mode 6", [&] { checked(viewBar, {1078, 1076}, {1077}); },
         [&] { return box.OnButtonPress(viewBar, 1077); }, 0,
         [&] {
             // 2 for the pressed button plus 4 for the checked 1078 gives 6. 1076 was checked
             // before and is now released, as 1076 and 1077 exclude each other.
             EXPECT_EQ(window->GetEntityViewMode(), 6u);
             EXPECT_EQ(viewBar.IsButtonChecked(1076), 0);
         }},
        {"view 1078 alone unchecked: mode 0", [&] { checked(viewBar, {1076}, {1077, 1078}); },
         [&] { return box.OnButtonPress(viewBar, 1078); }, 0,
         [&] { EXPECT_EQ(window->GetEntityViewMode(), 0u); }},
        {"view 1078 alone checked: mode 4", [&] { checked(viewBar, {1078}, {1076, 1077}); },
         [&] { return box.OnButtonPress(viewBar, 1078); }, 0,
         [&] { EXPECT_EQ(window->GetEntityViewMode(), 4u); }},
        {"menu 1075 on mode 1: 5", [&] { window->SetEntityViewMode(1); }, [&] { return box.OnMenuPress(1075); }, 0,
         [&] { EXPECT_EQ(window->GetEntityViewMode(), 5u); }},
        {"menu 1075 on mode 5: 1", [&] { window->SetEntityViewMode(5); }, [&] { return box.OnMenuPress(1075); }, 0,
         [&] {
             // The menu item switches the 4 on and off and leaves the rest: 1 became 5 in the case
             // before, and 5 becomes 1 here.
             EXPECT_EQ(window->GetEntityViewMode(), 1u);
             // A single record, because the change to mode 5 made while arranging was forgotten
             // before the action.
             EXPECT_EQ(first.seen, std::vector<Seen>({{RFM_ID_MODIFYCONTROL, VIEW_MODE, 1}}));
         }},
        {"tool-bar button of the method already set: no render, the render bars brought up to date",
         [&] { methodBar.EnableButton(1092, 1); }, [&] { return box.OnButtonPress(methodBar, 1092); }, 0,
         [&] {
             EXPECT_EQ(refreshes(), noneSeen);
             ASSERT_NE(render, nullptr);
             // The pressed bar itself is not among the updated ones; just the render bar is.
             EXPECT_EQ(box.updated, std::vector<RcBar *>({render}));
         }},
        {"menu item of the method already set: no render", [] {}, [&] { return box.OnMenuPress(1092); }, 0,
         [&] { EXPECT_EQ(refreshes(), noneSeen); }},
        {"render now: one render", [] {}, [&] { return box.OnButtonPress(methodBar, 1089); }, 0,
         [&] { EXPECT_EQ(refreshes(), std::vector<Seen>({{RFM_ID_REFRESH, 5, 0}})); }},
        {"Ctrl+V with text on the clipboard: the edit control is left alone",
         [&] {
             textOnClipboard();
             WnTestSetKeyState(WN_VK_CONTROL, 1);
         },
         [&] { return box.OnUpdateMessage(WN_WM_KEYDOWN, 'V'); }, 0, [&] { EXPECT_EQ(pastes, 0); }},
        {"the paste button with text on the clipboard: the edit control pastes", [&] { textOnClipboard(); },
         [&] { return box.OnButtonPress(filterBar, 1015); }, 0, [&] { EXPECT_EQ(pastes, 1); }},
        {"Ctrl+V with entities on the clipboard: pasted under the selected entity",
         [&] {
             // The copy goes first and Ctrl is held afterwards, so the key counts for the message
             // under test and not for the preparation.
             entitiesOnClipboard();
             WnTestSetKeyState(WN_VK_CONTROL, 1);
         },
         [&] { return box.OnUpdateMessage(WN_WM_KEYDOWN, 'V'); }, 0,
         [&] { EXPECT_EQ(childNames(folder), std::vector<std::string>({"Oak", "Oak"})); }},
        {"pane 2 of a read-only entity",
         [&] {
             window->SetEntity(abc);
             RtData flags{};
             // Read, cleared and written back so the other flags survive: 0x9F, for example, would
             // become 0x0D. The write-access check then confirms that the entity really counts as
             // read-only.
             ASSERT_EQ(RiEntityGetVariable(abc, 0x8009u, &flags), 0u);
             flags.u.n32 &= ~(0x2u | 0x10u | 0x80u);
             ASSERT_EQ(RiEntitySetVariable(abc, 0x8009u, &flags), 0u);
             ASSERT_EQ(RfEntityHaveWriteAccess(abc), 0);
         },
         [&] {
             // The method returns text, not a status, so the text is kept for the check and a
             // plain 0 meets the expected status.
             pane = box.OnUpdateStatusBarPaneText(2);
             return 0;
         },
         0, [&] { EXPECT_EQ(pane, "abc (read only)"); }},
        {"a tool-bar command of the container's own reaches each direct child", [] {},
         [&] { return box.OnButtonPress(filterBar, 1234); }, 0,
         [&] {
             // Children are handed the RcBar itself, not the RcToolBar wrapper that the container
             // was called with.
             const std::vector<Seen> pressed{{RFM_ID_BUTTONPRESS, (uintptr_t)filters, 1234}};
             EXPECT_EQ(first.seen, pressed);
             EXPECT_EQ(second.seen, pressed);
             EXPECT_EQ(inner.seen, noneSeen);
         }},
        {"a menu command of the container's own reaches each direct child", [] {},
         [&] { return box.OnMenuPress(1234); }, 0,
         [&] {
             EXPECT_EQ(second.seen, std::vector<Seen>({{RFM_ID_MENUPRESS, 1234, 0}}));
             EXPECT_EQ(inner.seen, noneSeen);
         }},
        {"menu items follow the container: automatic render checked, OpenGL not, cut grayed without selection",
         [&] {
             window->SetAutoRender(1);
             window->SetOpenGLPreviewing(0, 0);
             window->SetSelectedEntity((RtEntity *)nullptr);
             // Takes the focus from the edit control, which the text cases gave it.
             WnSetFocus(owner.m_hWnd);
         },
         [&] {
             RtStatus st = 0;
             // The order fixes the indexes used in the check: states[0] is menu 3 with the cut
             // item 1006, states[1] is menu 4 with 1024 and 1033.
             for (WcMenu *made : {RfApp()->CreateMenu(3), RfApp()->CreateMenu(4)}) {
                 RcMenu menu(made);
                 // The statuses are combined bit by bit, so a failure with either menu makes the
                 // result differ from 0.
                 st |= box.OnInitMenu(menu);
                 states.push_back(made);
             }
             return st;
         },
         0,
         [&] {
             // Guards the indexing below, which needs both menus.
             ASSERT_EQ(states.size(), 2u);
             EXPECT_NE(WnGetMenuState(*states[0], 1006, WN_MF_BYCOMMAND) & WN_MF_GRAYED, 0u);
             EXPECT_NE(WnGetMenuState(*states[1], 1024, WN_MF_BYCOMMAND) & WN_MF_CHECKED, 0u);
             EXPECT_EQ(WnGetMenuState(*states[1], 1033, WN_MF_BYCOMMAND) & WN_MF_CHECKED, 0u);
             // The test owns the menus and frees them once their states have been read.
             for (WcMenu *made : states) delete made;
             states.clear();
         }},
        {"buttons follow the container: automatic render pressed, cut disabled without selection",
         [&] {
             window->SetAutoRender(1);
             window->SetSelectedEntity((RtEntity *)nullptr);
             WnSetFocus(owner.m_hWnd);
         },
         [&] { return box.UpdateStandardToolBar(renderOptions); }, 0,
         [&] {
             // Pressed and checked are asked separately, so the button has to report automatic
             // render through both.
             EXPECT_EQ(renderOptions.IsButtonPressed(1026), 1);
             EXPECT_EQ(renderOptions.IsButtonChecked(1026), 1);
             EXPECT_EQ(renderOptions.IsButtonEnabled(1013), 0);
         }},
        {"a menu without handle", [] {},
         [&] {
             WcMenu empty;
             RcMenu menu(&empty);
             return box.OnInitMenu(menu);
         },
         REFUSED, [] {}},
        {"a button press without window", [] {}, [&] { return unmade.OnButtonPress(filterBar, 1019); }, REFUSED,
         [] {}},
        {"a tool-bar update without bar", [] {}, [&] { return box.UpdateStandardToolBar(noBar); }, NO_BAR, [] {}},
        {"filter buttons without bar: all entities", [] {}, [&] { return box.OnButtonPress(noBar, 1019); }, 0,
         [&] { EXPECT_EQ(first.seen, std::vector<Seen>({{RFM_ID_MODIFYCONTROL, FILTER, RI_ENTITY_MASK_ENTITIES}})); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        forget();
        c.arrange();
        // Arranging can itself notify the children, as SetEntityViewMode does. Forgetting again
        // leaves just what the action causes.
        forget();
        pastes = 0;
        EXPECT_EQ(c.act(), c.status);
        // Ctrl is released before the check, so it is up again for the next case.
        WnTestSetKeyState(WN_VK_CONTROL, 0);
        c.check();
    }
    // The container lets go of abc, set by the read-only case, before abc is destroyed below.
    window->SetEntity((RtEntity *)nullptr);
    // The control gets its own procedure back first, so its destruction no longer runs through
    // countingEdit.
    WnSetWindowLongPtr(edit, WN_GWL_WNDPROC, (intptr_t)editProc);
    WnDestroyWindow(edit);
    RiEntityDestroy(abc);
}

}   // namespace stdcommandstest
