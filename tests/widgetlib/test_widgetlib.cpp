// The widget library's registration with the framework: its kinds in the
// library's order under their names, each making the window of its base
// kind through its wrapper, the ids it leaves free, a second registration,
// and the library's menus; with the kit's catalogue and with one that lacks
// some of its texts.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdarg>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fw/fw_app_fixture.h"
#include "quarn/ridrvwin.h"
#include "quarnfw/rfcallback.h"
#include "quarnfw/rcshdrthumb.h"
#include "quarnfw/rfnotify.h"
#include "quarnfw/rwwidgetlib.h"
#include "quarnfw/rwwidgets.h"

namespace {

// The notices raised, with the id argument of the kind-registry ones.
struct WlbNotices : RcCallBackHandler {
    // Each notice's id, in the order raised.
    std::vector<int32_t> ids;
    // Filled only for the ids 8018 to 8024, so it can be shorter than ids and doesn't run parallel
    // to it in general.
    std::vector<int> kinds;
    int32_t SessionNotifyHandler(RtEntity *, uint32_t, int32_t id, const char *, RtData *, va_list args) override {
        ids.push_back(id);
        // Only these notices are taken to carry a kind id as their first extra argument. Reading
        // an argument that wasn't passed would be undefined behaviour, so the others are left
        // alone.
        if (id >= 8018 && id <= 8024) {
            va_list copy;
            // Reads from a copy, which leaves the caller's list where it was. The 16-bit id
            // arrives as an int through the default promotions, hence the type read.
            va_copy(copy, args);
            kinds.push_back(va_arg(copy, int));
            va_end(copy);
        }
        return 0;
    }
    // Both lists are emptied together, so that a check sees only what the next step raises.
    void clear() {
        ids.clear();
        kinds.clear();
    }
};

// Base kinds as GetBaseType reports them, compared with the base column of the table below.
constexpr uint16_t WLB_SHEET = 8, WLB_CWND = 11, WLB_CONTAINER = 12, WLB_DIALOG = 14;

// One kind of the library: its id, name message, the base kind its wrapper
// stands for, its wrapper, and the message its window is titled with (0:
// the name it is made with).
struct WlbKindCase {
    uint16_t id;
    int name;
    uint16_t base;
    // Makes a new wrapper at each call; the caller owns it.
    std::function<RcWidget *()> wrapper;
    int title = 0;
};

// The factories differ only in the class they make, so a table row needs to name just that class.
template <class W> std::function<RcWidget *()> wlbWrapper() {
    return [] { return new W; };
}

// Every kind, in the order the library registers them.
const std::vector<WlbKindCase> &wlbKinds() {
    // The row order is part of what is tested: it isn't ascending (51, 67, 68, 52, ...), and the
    // tests compare it with the order of registration and of the notices. A new kind goes where
    // the library registers it.
    static const std::vector<WlbKindCase> kinds = {
        {51, 8545, WLB_CONTAINER, wlbWrapper<RcWidgetShaderEditor>()},
        {67, 8595, WLB_CWND, wlbWrapper<RcWidgetShaderArgEditor>()},
        {68, 8600, WLB_CWND, wlbWrapper<RcWidgetShaderArgEditorBasic>()},
        {52, 8546, WLB_CONTAINER, wlbWrapper<RcWidgetSceneryEditor>()},
        {53, 8547, WLB_CWND, wlbWrapper<RcWidgetSceneryScaling>()},
        {54, 8548, WLB_CWND, wlbWrapper<RcWidgetSceneryParts>()},
        {57, 8549, WLB_CWND, wlbWrapper<RcWidgetSceneryRotation>()},
        {55, 8550, WLB_DIALOG, wlbWrapper<RcWidgetSceneryOptions>()},
        {56, 8551, WLB_DIALOG, wlbWrapper<RcWidgetRenderOptions>()},
        {74, 8623, WLB_DIALOG, wlbWrapper<RcWidgetRenderOptionsBasic>()},
        {75, 8624, WLB_DIALOG, wlbWrapper<RcWidgetRenderToFile>()},
        {89, 8699, WLB_DIALOG, wlbWrapper<RcWidgetRenderOptionsStyle>()},
        {58, 8552, WLB_DIALOG, wlbWrapper<RcWidgetFileRenderOptions>()},
        {59, 8553, WLB_CWND, wlbWrapper<RcWidgetLightInteractivePlan>()},
        {60, 8554, WLB_CWND, wlbWrapper<RcWidgetLightInteractiveSide>()},
        {61, 8555, WLB_DIALOG, wlbWrapper<RcWidgetStudioLightsOptions>()},
        {62, 8556, WLB_CONTAINER, wlbWrapper<RcWidgetTextureSpaceEditor>()},
        {87, 8556, WLB_SHEET, wlbWrapper<RcWidgetTextureSpaceEdit>(), 8115},
        {63, 8557, WLB_CWND, wlbWrapper<RcWidgetTextureSpaceShaderArgEditor>()},
        {64, 8558, WLB_CONTAINER, wlbWrapper<RcWidgetLibrary>()},
        {69, 8616, WLB_DIALOG, wlbWrapper<RcWidgetLightStudioEditorBasic>()},
        {71, 8619, WLB_CONTAINER, wlbWrapper<RcWidgetMaterialEditor>(), 8111},
        {95, 8723, WLB_SHEET, wlbWrapper<RcWidgetMaterialEditorPages>(), 8115},
        {79, 8622, WLB_CWND, wlbWrapper<RcWidgetMaterialScale>()},
        {73, 8620, WLB_SHEET, wlbWrapper<RcWidgetLightEditor>(), 8115},
        {72, 8621, WLB_SHEET, wlbWrapper<RcWidgetSceneEditor>(), 8115},
        {70, 8617, WLB_DIALOG, wlbWrapper<RcWidgetBackgroundEditor>()},
        {76, 8633, WLB_DIALOG, wlbWrapper<RcWidgetSceneryEditorBasic>()},
        {77, 8633, WLB_CONTAINER, wlbWrapper<RcWidgetSceneryEditorBasic2>()},
        {78, 8638, WLB_CONTAINER, wlbWrapper<RcWidgetArchiveManager>()},
        {80, 8641, WLB_CONTAINER, wlbWrapper<RcWidgetRadiosityEditor>()},
        {81, 8642, WLB_DIALOG, wlbWrapper<RcWidgetRadiosityEditorBasic>()},
        {83, 8654, WLB_DIALOG, wlbWrapper<RcWidgetSceneryEditorAttributes>()},
        {84, 8661, WLB_DIALOG, wlbWrapper<RcWidgetSceneryEditorConfiguration>()},
        {85, 8672, WLB_DIALOG, wlbWrapper<RcWidgetSceneryEditorOptions>()},
        {90, 8720, WLB_DIALOG, wlbWrapper<RcWidgetEntityLocator>()},
        {93, 8721, WLB_CONTAINER, wlbWrapper<RcWidgetEntityLocatorInteractive>()},
        {91, 8702, WLB_DIALOG, wlbWrapper<RcWidgetRenderStyleEditor>()},
        {92, 8707, WLB_DIALOG, wlbWrapper<RcWidgetRadiosityRefEditor>()},
        {94, 8722, WLB_SHEET, wlbWrapper<RcWidgetSceneryEntityEditor>(), 8115},
        {96, 8725, WLB_DIALOG, wlbWrapper<RcWidgetViewEditor>()},
        {97, 8730, WLB_CONTAINER, wlbWrapper<RcWidgetLightingEditor>(), 8111},
        {98, 8731, WLB_SHEET, wlbWrapper<RcWidgetLightingEditorPages>(), 8115},
        {99, 8732, WLB_DIALOG, wlbWrapper<RcWidgetSceneryEditorSimple>()},
    };
    return kinds;
}

// Taken from the table, so the order is written down in one place only.
std::vector<uint16_t> wlbRegisteredOrder() {
    std::vector<uint16_t> ids;
    for (const WlbKindCase &k : wlbKinds()) ids.push_back(k.id);
    return ids;
}

std::string wlbText(int message) {
    WcString text;
    // The marker "(none)" stands for a message the catalogue lacks. Tests compare against it, so
    // an absent text can be told from an empty one.
    return RfGetNotifyResourceString(message, text) == 0 ? std::string((const char *)text) : std::string("(none)");
}

// A pop-up item as read back: its command, text and state.
struct WlbItem {
    uint32_t command;
    std::string text;
    uint32_t state;
    // Compares command, text and state together, so an item that is merely greyed or checked
    // already counts as different.
    bool operator==(const WlbItem &) const = default;
};

std::vector<WlbItem> wlbItems(WnMenu popup) {
    std::vector<WlbItem> items;
    // A failed count of -1 leaves the list empty, as the loop then doesn't run.
    const int n = WnGetMenuItemCount(popup);
    for (int i = 0; i < n; ++i) {
        char buffer[256] = {};
        // Items are addressed by position, which is unique even if two commands were alike. The
        // buffer is cleared for each item and cuts texts at 255 characters.
        WnGetMenuString(popup, (uint32_t)i, buffer, sizeof buffer, WN_MF_BYPOSITION);
        items.push_back({WnGetMenuItemID(popup, i), buffer, WnGetMenuState(popup, (uint32_t)i, WN_MF_BYPOSITION)});
    }
    return items;
}

// Lets the test framework print a differing item readably. The stream is set back to decimal, so
// that later numbers aren't shown in hexadecimal.
std::ostream &operator<<(std::ostream &out, const WlbItem &item) {
    return out << "{" << item.command << ", \"" << item.text << "\", 0x" << std::hex << item.state << std::dec << "}";
}

// The library's menus: each item's text message and command, and the title.
struct WlbMenuCase {
    int type;
    int title;
    // Pairs of text message and command, in menu order.
    std::vector<std::pair<int, uint32_t>> items;
};

const std::vector<WlbMenuCase> &wlbMenus() {
    // Commands don't simply follow the texts: in type 14, text 9303 goes with 1304 and 9304 with
    // 1303. Type 17 uses commands of type 14 again (1303, 1307, 1306, 1308) under texts of its
    // own, and type 16 has text 9401 twice, with commands 1401 and 1402.
    static const std::vector<WlbMenuCase> menus = {
        {12, 9313, {{9309, 1309}, {9310, 1310}, {9311, 1311}, {9312, 1312}}},
        {13, 9319, {{9314, 1314}, {9315, 1315}, {9316, 1316}, {9317, 1317}, {9318, 1318}}},
        {14,
         9308,
         {{9300, 1300}, {9301, 1301}, {9302, 1302}, {9303, 1304}, {9304, 1303}, {9305, 1307}, {9306, 1306},
          {9307, 1308}}},
        {16,
         9403,
         {{9393, 1393}, {9394, 1394}, {9399, 1399}, {9395, 1395}, {9396, 1396}, {9397, 1397}, {9398, 1398},
          {9400, 1400}, {9401, 1401}, {9401, 1402}}},
        {17, 9525, {{9521, 1303}, {9522, 1307}, {9523, 1306}, {9524, 1308}}},
    };
    return menus;
}

class WlbRegistry : public FwApplication {
protected:
    // The application holds a pointer to this member, so TearDown takes it back before the fixture
    // goes away.
    WlbNotices notices;
    WcWnd parent;
    RtEntity *session = nullptr;
    void SetUp() override {
        // A fatal failure in the base's SetUp returns only from that function; the macro makes
        // this one stop as well.
        ASSERT_NO_FATAL_FAILURE(FwApplication::SetUp());
        // The window display driver, as the kernel's start installs it for
        // hosts with windows: previews draw their session views into it.
        RtData mode{};
        mode.type = RI_TYPE_BITFIELD;
        mode.u.n32 = 1;
        RiControlSet(RI_CONTROL_DRIVER_MODE, &mode);
        ASSERT_EQ(RiInstallModule(RiEntryDriverWin), RI_OK);
        ASSERT_FALSE(RI_STATUS_FAILED(RiSystemStart()));
        // A current session, as a host has one (some editors edit its
        // current light studio).
        session = RiEntityCreateSession((RtConstGString) "wlb session", nullptr);
        ASSERT_NE(session, nullptr);
        ASSERT_FALSE(RI_STATUS_FAILED(RiSessionSet(session)));
        // Set after the start, so notices raised while starting up aren't recorded.
        RfApp()->SetCallBackHandler(&notices);
        ASSERT_FALSE(RI_STATUS_FAILED(RfApp()->SetMetrics(RC_METRIC_RENDER_IN_CALLER, 1)));
        ASSERT_TRUE(parent.CreateEx(0, nullptr, "wlb parent", WN_WS_OVERLAPPEDWINDOW | WN_WS_VISIBLE, 0, 0, 640, 480,
                                    nullptr, 0));
    }
    // Runs even when SetUp stopped halfway, hence the checks for null. Pending messages are
    // handled first, while window and session still exist; then the window goes, the session, the
    // handler and last the framework itself.
    void TearDown() override {
        wlbPump();
        if (parent.m_hWnd) parent.DestroyWindow();
        if (session) RiEntityDestroy(session);
        if (RfApp()) RfApp()->SetCallBackHandler(nullptr);
        FwApplication::TearDown();
    }
    static void wlbPump() {
        WnMessage m;
        // Takes messages until the queue is empty and never waits for a new one.
        while (WnPeekMessage(&m, nullptr, 0, 0, WN_PM_REMOVE)) {
            WnTranslateMessage(&m);
            WnDispatchMessage(&m);
        }
    }
    // The ids of the registered widget kinds from id 51 up, oldest first.
    static std::vector<uint16_t> libraryKinds() {
        RtWinfo *objects = nullptr;
        const int n = RfApp()->GetAvailableObjects(RC_KIND_WIDGET, &objects);
        std::vector<uint16_t> ids;
        // The framework lists the newest registration first, so walking backwards gives the order
        // of registration. Ids below 51 are not the library's and are skipped.
        for (int i = n - 1; i >= 0; --i)
            if (objects[i].id >= 51) ids.push_back((uint16_t)objects[i].id);
        // The list is allocated for the caller, who has to free it.
        RiDeallocate(objects);
        return ids;
    }
};

// Uses no fixture, because it needs a process state in which no application exists; the first
// check guards that.
TEST(WlbNoApplication, RegistrationNeedsTheFramework) {
    ASSERT_EQ(RfApp(), nullptr);
    EXPECT_EQ(RfWidgetLibRegister(), 0x40000082u);
}

TEST_F(WlbRegistry, KindsAreRegisteredInTheLibrarysOrderUnderTheirNames) {
    // The library's kinds are the ids 51 to 99 less five.
    std::set<uint16_t> all;
    // A set drops duplicates, so the size of 44 together with the equal sets proves that each id
    // occurs once in the table: 49 ids from 51 to 99, less five.
    for (const WlbKindCase &k : wlbKinds()) all.insert(k.id);
    std::set<uint16_t> expected;
    for (uint16_t id = 51; id <= 99; ++id)
        if (id != 65 && id != 66 && id != 82 && id != 86 && id != 88) expected.insert(id);
    ASSERT_EQ(wlbKinds().size(), 44u);
    ASSERT_EQ(all, expected);

    ASSERT_EQ(RfWidgetLibRegister(), 0u);
    EXPECT_TRUE(notices.ids.empty());
    EXPECT_EQ(libraryKinds(), wlbRegisteredOrder());
    RcApplication *app = RfApp();
    for (const WlbKindCase &k : wlbKinds()) {
        SCOPED_TRACE(k.id);
        EXPECT_NE(app->GetCreateObjectFunc(RC_KIND_WIDGET, k.id), nullptr);
        const std::string name = wlbText(k.name);
        // A name missing from the catalogue is expected as an empty class name, not as the marker.
        EXPECT_STREQ(app->GetObjectClassName(RC_KIND_WIDGET, k.id), name == "(none)" ? "" : name.c_str());
    }
    // The two pairs that share a name.
    EXPECT_STREQ(app->GetObjectClassName(RC_KIND_WIDGET, 76), app->GetObjectClassName(RC_KIND_WIDGET, 77));
    // Two missing names would be equal too, so the shared name must also be there.
    EXPECT_STRNE(app->GetObjectClassName(RC_KIND_WIDGET, 76), "");
    for (uint16_t unused : {65, 66, 82, 86, 88}) EXPECT_EQ(app->GetCreateObjectFunc(RC_KIND_WIDGET, unused), nullptr);
}

TEST_F(WlbRegistry, EveryKindMakesTheWindowOfItsBaseKindThroughItsWrapper) {
    ASSERT_EQ(RfWidgetLibRegister(), 0u);
    for (const WlbKindCase &k : wlbKinds()) {
        SCOPED_TRACE(k.id);
        std::unique_ptr<RcWidget> widget(k.wrapper());
        // A wrapper knows its kind as soon as it is constructed, before any window exists.
        ASSERT_EQ(widget->GetType(), k.id);
        // Cleared for each kind, so that the check after Create, which looks for the ids 8000 to
        // 8099 (id / 100 == 80), sees this kind's notices alone.
        notices.clear();
        ASSERT_EQ(widget->Create(&parent, "wlb widget", 0x261), 0u);
        // No notice of the framework (8002: the kind could not be made).
        EXPECT_EQ(std::count_if(notices.ids.begin(), notices.ids.end(), [](int32_t id) { return id / 100 == 80; }), 0)
            << ::testing::PrintToString(notices.ids);
        EXPECT_EQ(widget->GetBaseType(), k.base);
        ASSERT_NE(widget->GetWindow(), nullptr);
        EXPECT_TRUE(WnIsWindow(widget->GetWindow()->m_hWnd));
        // The framework can find the way back from the window to this very wrapper.
        EXPECT_EQ(RfApp()->WidgetFromWinObject(widget->GetWindow()), widget.get());
        WcString text;
        widget->GetWindow()->GetWindowText(text);
        // Kinds with a title message replace the name given to Create; the others keep it.
        EXPECT_EQ(std::string((const char *)text), k.title ? wlbText(k.title) : "wlb widget");
        // Without a widget object the kind's create function makes nothing.
        RcCreateObjectFunc create = RfApp()->GetCreateObjectFunc(RC_KIND_WIDGET, k.id);
        ASSERT_NE(create, nullptr);
        EXPECT_EQ(create(nullptr, &parent, "wlb widget", 0x261, 0x7000), 0x40000002u);
        // The wrapper goes first and the queue is drained after it, so no message left by this
        // kind reaches the next one's checks.
        widget.reset();
        wlbPump();
    }
}

TEST_F(WlbRegistry, UnusedIdsHaveNoKind) {
    ASSERT_EQ(RfWidgetLibRegister(), 0u);
    for (uint16_t id : {65, 66, 82, 86, 88}) {
        SCOPED_TRACE(id);
        // No wrapper class stands for these ids, so the base class is given the id directly.
        RcWidget widget(id);
        notices.clear();
        EXPECT_EQ(widget.Create(&parent, "wlb unused", 0x261), 0x40000100u);
        // One notice, which carries the id that was asked for, and no window is left behind.
        EXPECT_EQ(notices.ids, std::vector<int32_t>{8018});
        EXPECT_EQ(notices.kinds, std::vector<int>{id});
        EXPECT_EQ(widget.GetWindow(), nullptr);
    }
}

TEST_F(WlbRegistry, SecondRegistrationReportsEveryKindTakenAndFails) {
    ASSERT_EQ(RfWidgetLibRegister(), 0u);
    notices.clear();
    // The call goes through all kinds instead of stopping at the first one taken: the notices
    // below are 44 times 8022, one for each kind in registration order.
    EXPECT_EQ(RfWidgetLibRegister(), 0x40000002u);
    const std::vector<uint16_t> order = wlbRegisteredOrder();
    EXPECT_EQ(notices.ids, std::vector<int32_t>(order.size(), 8022));
    EXPECT_EQ(notices.kinds, std::vector<int>(order.begin(), order.end()));
    // Nothing changed: each kind once, its menus still answered once.
    EXPECT_EQ(libraryKinds(), order);
    std::unique_ptr<WcMenu> menu(RfApp()->CreateMenu(16));
    ASSERT_NE(menu, nullptr);
    // Ten is the number of items that the table above gives for type 16.
    EXPECT_EQ(WnGetMenuItemCount(WnGetSubMenu(menu->m_hMenu, 0)), 10);
}

TEST_F(WlbRegistry, AKindTakenBeforeFailsTheRegistrationButTheOthersAreRegistered) {
    // The first kind's id held by a dialog kind: the last kind still
    // registers, yet the answer reports the failure.
    auto stand = [](RcBaseWindow *, WcWnd *, const char *, uint64_t, uint32_t) -> RtStatus { return 0; };
    ASSERT_EQ(RfApp()->RegisterObject(RC_KIND_DIALOG, 51, stand, "wlb dialog"), 0u);
    notices.clear();
    const RtStatus status = RfWidgetLibRegister();
    // Only the failure bit is checked, so other bits of the status may vary.
    EXPECT_TRUE(status & 0x2) << std::hex << status;
    // An id held by an object of another sort gives 8024, where the second registration gave 8022
    // for ids held by widgets.
    EXPECT_EQ(notices.ids, std::vector<int32_t>{8024});
    EXPECT_EQ(notices.kinds, std::vector<int>{51});
    std::vector<uint16_t> others = wlbRegisteredOrder();
    // Id 51 is the first row of the table, so dropping the first entry leaves exactly the kinds
    // expected.
    others.erase(others.begin());
    EXPECT_EQ(libraryKinds(), others);
    EXPECT_EQ(RfApp()->GetCreateObjectFunc(RC_KIND_WIDGET, 51), nullptr);
}

TEST_F(WlbRegistry, MenusCarryTheirCommandsUnderTheirTitles) {
    for (const WlbMenuCase &c : wlbMenus()) {
        SCOPED_TRACE(c.type);
        // The library makes its menus without having been registered; the test of the framework's
        // own CreateMenu further down needs the registration.
        std::unique_ptr<WcMenu> menu(RfWidgetLibCreateMenu(c.type));
        ASSERT_NE(menu, nullptr);
        // The menu is a bar with a single pop-up, and the title belongs to the bar's entry.
        ASSERT_EQ(WnGetMenuItemCount(menu->m_hMenu), 1);
        char title[256] = {};
        WnGetMenuString(menu->m_hMenu, 0, title, sizeof title, WN_MF_BYPOSITION);
        EXPECT_EQ(title, wlbText(c.title));
        WnMenu popup = WnGetSubMenu(menu->m_hMenu, 0);
        ASSERT_NE(popup, nullptr);
        std::vector<WlbItem> expected;
        for (const auto &[text, command] : c.items) {
            // Stops at a message missing from the catalogue, so that the failure names the message
            // instead of showing up as a differing text.
            ASSERT_NE(wlbText(text), "(none)") << text;
            expected.push_back({command, wlbText(text), 0u});   // plain: no check, grey or separator
        }
        EXPECT_EQ(wlbItems(popup), expected);
    }
    // Ten items in the tool menu of type 16, the last two with one text.
    std::unique_ptr<WcMenu> tools(RfWidgetLibCreateMenu(16));
    ASSERT_NE(tools, nullptr);
    const std::vector<WlbItem> items = wlbItems(WnGetSubMenu(tools->m_hMenu, 0));
    ASSERT_EQ(items.size(), 10u);
    EXPECT_EQ(items[8].text, items[9].text);
    // With equal texts, the command is what tells the last two apart.
    EXPECT_NE(items[8].command, items[9].command);
}

TEST_F(WlbRegistry, StepMenusListTheWheelStepsSmallestFirstEachShownAsItsStep) {
    struct Steps {
        int type;
        double first;
        size_t count;
    } menus[] = {{RC_THUMB_MENU_FULL, 0.0001, 8}, {RC_THUMB_MENU_WHOLE, 1.0, 4}};
    // Each step is ten times the one before, so both menus end at 1000: eight steps from 0.0001
    // and four from 1.
    for (const Steps &m : menus) {
        SCOPED_TRACE(m.type);
        std::unique_ptr<WcMenu> menu(RfWidgetLibCreateMenu(m.type));
        ASSERT_NE(menu, nullptr);
        const std::vector<WlbItem> items = wlbItems(WnGetSubMenu(menu->m_hMenu, 0));
        ASSERT_EQ(items.size(), m.count);
        double step = m.first;
        for (const WlbItem &item : items) {
            SCOPED_TRACE(item.command);
            // The comparison allows a few units in the last place, which covers the rounding of
            // the repeated multiplication by ten.
            EXPECT_DOUBLE_EQ(RcThumbStepOfCommand(item.command), step);
            // stod reads the leading number and throws when the text doesn't begin with one, which
            // also fails the test.
            EXPECT_DOUBLE_EQ(std::stod(item.text), step);
            step *= 10.0;
        }
    }
}

TEST_F(WlbRegistry, OtherMenuTypesAnswerNoMenu) {
    // Includes the neighbours of the library's types 12, 13, 14, 16 and 17, and the gap at 15.
    for (int type : {-1, 0, 1, 11, 15, 18, 615, 1000}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(RfWidgetLibCreateMenu(type), nullptr);
    }
}

TEST_F(WlbRegistry, TheFrameworkAsksTheLibraryForItsMenuTypes) {
    // Registering is what makes the framework turn to the library for these types.
    ASSERT_EQ(RfWidgetLibRegister(), 0u);
    struct Ask {
        int type;
        int items;   // -1: no library menu (the framework loads a resource instead)
    } asks[] = {{12, 4}, {13, 5}, {14, 8}, {16, 10}, {17, 4}, {15, -1}};
    for (const Ask &a : asks) {
        SCOPED_TRACE(a.type);
        std::unique_ptr<WcMenu> menu(RfApp()->CreateMenu(a.type));
        if (a.items < 0) {
            // Accepts each form of having no menu: no object, no handle, or a handle without
            // items.
            EXPECT_TRUE(!menu || !menu->m_hMenu || WnGetMenuItemCount(menu->m_hMenu) <= 0);
            continue;
        }
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(WnGetMenuItemCount(WnGetSubMenu(menu->m_hMenu, 0)), a.items);
    }
}

// The framework on a copy of the kit whose catalogue lacks the archive
// menu's title and the shader editor's name.
class WlbThinCatalogue : public SessionManagerTest {
protected:
    void SetUp() override {
        // Calls the kernel fixture's SetUp instead of the direct base's, so that the steps below
        // can install the modules and initialise on the altered copy of the kit.
        KernelTest::SetUp();
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
        char pattern[] = "/tmp/quarn-wlb-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        // Stored before the copying starts, so that TearDown removes the folder even if a later
        // step fails.
        folder = pattern;
        const std::string kit = folder + "/Sunmills";
        std::filesystem::copy(kitFolder(), kit, std::filesystem::copy_options::recursive);
        // 9313 is the title of menu type 12 and 8545 the name of kind 51. The file must be changed
        // before the initialisation that uses this kit.
        ASSERT_NO_FATAL_FAILURE(dropTexts(kit + "/english_uk/messages", {"9313", "8545"}));
        for (RtModuleEntry entry : {RiEntryShaderDatabase, RiEntryView, RiEntryGeometry, RiEntryTransforms,
                                    RiEntryPolygons, RiEntryShader, RiEntryInterfaces})
            RiInstallModule(entry);
        ASSERT_FALSE(RI_STATUS_FAILED(RiSystemStart()));
        ASSERT_EQ(smInstallWithRequiredModules(), 0u);
        ASSERT_FALSE(RI_STATUS_FAILED(RiKernelInstallModules()));
        ASSERT_EQ(initialise(kit, 0), RI_OK);
        WnTestSetDialogTimeLimit(5000);
        ASSERT_FALSE(RI_STATUS_FAILED(RfInitialise(6)));
        // Set only once the framework is up; TearDown terminates it on this flag alone.
        application = true;
    }
    // The folder is deleted last, after framework and kernel have stopped using the kit. The error
    // code keeps a failed deletion from throwing.
    void TearDown() override {
        WnTestSetDialogTimeLimit(0);
        if (application) RfTerminate();
        SessionManagerTest::TearDown();
        std::error_code ignored;
        if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
    }
    // Removes the lines of the messages from the catalogue file.
    static void dropTexts(const std::string &path, std::initializer_list<const char *> messages) {
        std::ifstream in(path);
        ASSERT_TRUE(in.good());
        std::ostringstream kept;
        std::string line;
        int dropped = 0;
        while (std::getline(in, line)) {
            const bool drop = std::any_of(messages.begin(), messages.end(), [&](const char *m) {
                // Matches at the start of the line only, and the space ends the number: "9313 "
                // doesn't match a line that begins with 93130.
                return line.rfind(std::string(m) + " ", 0) == 0;
            });
            if (drop)
                ++dropped;
            else
                kept << line << "\n";
        }
        // Closed before the same file is opened for writing.
        in.close();
        // Expects one line for each message and is checked before the file is truncated, so a
        // wrong count leaves the catalogue as it was.
        ASSERT_EQ(dropped, (int)messages.size());
        std::ofstream(path, std::ios::trunc) << kept.str();
    }

    std::string folder;
    bool application = false;
};

TEST_F(WlbThinCatalogue, MissingTextsLeaveAnEmptyBarAndAnEmptyName) {
    // Confirms that the altered copy is in use; otherwise the checks below would be testing the
    // full catalogue.
    ASSERT_EQ(wlbText(9313), "(none)");
    std::unique_ptr<WcMenu> archives(RfWidgetLibCreateMenu(12));
    ASSERT_NE(archives, nullptr);
    // Without its title the pop-up isn't added to the bar, although the texts of its items are
    // still there.
    EXPECT_EQ(WnGetMenuItemCount(archives->m_hMenu), 0);
    // The other menus keep their pop-ups.
    std::unique_ptr<WcMenu> steps(RfWidgetLibCreateMenu(14));
    ASSERT_NE(steps, nullptr);
    EXPECT_EQ(WnGetMenuItemCount(WnGetSubMenu(steps->m_hMenu, 0)), 8);
    // A kind without its name text is registered all the same, unnamed.
    ASSERT_EQ(RfWidgetLibRegister(), 0u);
    EXPECT_NE(RfApp()->GetCreateObjectFunc(RC_KIND_WIDGET, 51), nullptr);
    EXPECT_STREQ(RfApp()->GetObjectClassName(RC_KIND_WIDGET, 51), "");
    // The next kind keeps its name, so the gap affects only the one whose text was dropped.
    EXPECT_STREQ(RfApp()->GetObjectClassName(RC_KIND_WIDGET, 52), wlbText(8546).c_str());
}

}   // namespace
