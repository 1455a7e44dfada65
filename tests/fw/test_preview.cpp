// The preview and drop-zone widgets: what their setters send to the window,
// the drop-zone handlers, and what a container does with the first shown
// preview of its layout (update method, view and preview-size buttons,
// radiosity buttons, the render commands of the standard bars). The
// widgets' windows are recording control windows of a kind of the test's
// own; the widgets take their real kinds once the windows exist.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <vector>

#include "fw_app_fixture.h"
#include "quarn/riview.h"
#include "quarnfw/rfbasewnd.h"
#include "quarnfw/rfcallback.h"
#include "quarnfw/rfcwnd.h"
#include "quarnfw/rfmsg.h"
#include "quarnfw/rfpreview.h"
#include "quarnfw/rftoolbar.h"
#include "quarnfw/rfwindows.h"

namespace previewtest {

// SetUp registers makeRecorder under this kind, and the Make helpers use it only for the length of
// Create.
constexpr uint16_t RECORDING_KIND = 307;
constexpr RtStatus NOT_INITIALISED = 0x40000082, REFUSED = 0x40000002, NO_PREVIEW = 2;
constexpr uint32_t SIZE = 0x70000, MOUSE_ACTION = 0x70004, PERCENT = 0x70015, RATIO = 0x70017;
constexpr uint32_t UPDATE_METHOD = 0x7000A;
// Both are bits of the widget style, so they arrive through RFM_ModifyStyle as 's' records, unlike
// the identifiers above, which arrive as 'c' records.
constexpr uint64_t FIT = 1ull << 19, NO_UPDATE_RENDER = 1ull << 23;

// One change that reached a recording window: a style change ('s': remove,
// add) or a control ('c': id, value, flag; a size as width << 32 | height,
// a ratio in `ratio`).
struct Rec {
    char what;
    uint64_t a, b;
    int flag = 0;
    double ratio = 0;
    // The ratio is compared exactly. That holds because the expected values, such as 1.5 and
    // -999999.0, are exact doubles and reach the window without rounding.
    bool operator==(const Rec &o) const {
        return what == o.what && a == o.a && b == o.b && flag == o.flag && ratio == o.ratio;
    }
};
// GoogleTest finds this by argument-dependent lookup when a comparison fails, so it has to stay in
// the namespace of Rec.
void PrintTo(const Rec &r, std::ostream *out) {
    *out << r.what << std::hex << " 0x" << r.a << " 0x" << r.b << " flag " << r.flag << " ratio " << r.ratio;
}
Rec style(uint64_t remove, uint64_t add) { return {'s', remove, add}; }
Rec control(uint32_t id, uint64_t value) { return {'c', id, value}; }

// What the recording windows saw and answer: controls set are answered
// back, values from the table.
std::vector<Rec> seen;
std::vector<uint32_t> refreshes;
// RFM_ModifyControl fills `controls`, so a getter can read back what a setter sent. `values` is
// filled by the tests alone. Both outlive a fixture, which is why SetUp empties them.
std::map<uint32_t, uintptr_t> controls, values;

class Recorder : public RcCWnd {
public:
    // Records the change without applying it, so any style a test reads back later cannot have
    // come from this window.
    RtStatus RFM_ModifyStyle(uint64_t remove, uint64_t add) override {
        seen.push_back(style(remove, add));
        return 0;
    }
    // Most controls carry their value in the pointer itself. RATIO and SIZE carry the address of
    // the caller's data instead, so those are read here, during the call, while the data is sure
    // to exist.
    RtStatus RFM_ModifyControl(uint32_t id, void *value, int flag) override {
        Rec r{'c', id, (uintptr_t)value, flag};
        // The address differs from call to call and would spoil the comparison, so it is replaced
        // by 0 and the double behind it is kept.
        if (id == RATIO) r.b = 0, r.ratio = *static_cast<double *>(value);
        if (id == SIZE) {
            const auto *pair = static_cast<const uint32_t *>(value);
            // The cast comes before the shift because shifting a 32-bit value by 32 is undefined.
            // A pair of 640 and 480 becomes 640 << 32 | 480.
            r.b = (uint64_t)pair[0] << 32 | pair[1];
        }
        seen.push_back(r);
        // For SIZE and RATIO this keeps the caller's address, not the content, so tests check
        // those two through `seen`.
        controls[id] = (uintptr_t)value;
        return 0;
    }
    // An identifier missing from the table is answered with 2 and leaves `value` untouched. Tests
    // rely on this to show what the widget's getters return when the window has no answer.
    RtStatus RFM_GetValue(uint32_t id, RtData *value) override {
        auto found = values.find(id);
        if (found == values.end()) return 2;
        value->u.ptr = reinterpret_cast<void *>(found->second);
        return 0;
    }
    // Answers from what RFM_ModifyControl stored or from what a test put into `controls`, and
    // fails with 2 for an identifier that is in neither.
    RtStatus RFM_GetControl(uint32_t id, void **value) override {
        auto found = controls.find(id);
        if (found == controls.end()) return 2;
        *value = reinterpret_cast<void *>(found->second);
        return 0;
    }
    RtStatus RFM_Refresh(uint32_t bits, uint32_t) override {
        refreshes.push_back(bits);
        return 0;
    }
};

// The factory for the recording kind. The window is deleted here only if its creation fails;
// otherwise it is handed to the widget, whose GetWindow then leads back to the Recorder.
RtStatus makeRecorder(RcBaseWindow *object, WcWnd *parent, const char *name, uint64_t, uint32_t id) {
    auto *w = new Recorder;
    // Size and visibility are fixed here whatever style was asked for, so hiding a preview in
    // these tests is a matter of the widget's style.
    if (!w->Create(nullptr, name, WN_WS_CHILD | WN_WS_VISIBLE, WnRect{0, 0, 40, 40}, parent, id)) {
        delete w;
        return REFUSED;
    }
    object->SetWindow(w);
    return 0;
}

// The widgets under test: made through the recording kind, then given
// their own kinds.
struct Preview : RcWidgetPreview {
    // The kind has to be changed before Create, which looks up the factory by it, and set back
    // afterwards so that code asking for the type sees a preview. `shown` is passed as the style;
    // clearing bit 1 later hides the widget.
    RtStatus Make(WcWnd *parent, uint64_t shown = 1) {
        SetType(RECORDING_KIND);
        const RtStatus status = Create(parent, "preview", shown);
        SetType(7);
        return status;
    }
};
struct DropZone : RcWidgetDropZone {
    // Works as Preview::Make does. The real kind matters here because the drop handlers refuse to
    // work for the recording kind, as the drop-zone test shows.
    RtStatus Make(WcWnd *parent) {
        SetType(RECORDING_KIND);
        const RtStatus status = Create(parent, "drop zone", 1);
        SetType(16);
        return status;
    }
};

// Collects the identifiers of session notices, so a test can tell a failure that was reported from
// one that was only returned.
struct Notices : RcCallBackHandler {
    std::vector<int32_t> ids;
    int32_t SessionNotifyHandler(RtEntity *, uint32_t, int32_t id, const char *, RtData *, va_list) override {
        ids.push_back(id);
        return 0;
    }
};

// A container that notes which bars its tool-bar updates saw.
struct Box : RcWidgetContainer {
    std::vector<RcBar *> updated;
    // Notes the bar first and then runs the real update, so the buttons still change as they would
    // without the test.
    RtStatus UpdateStandardToolBar(RcToolBar &bar) override {
        updated.push_back(bar.GetWindow());
        return RcWidgetContainer::UpdateStandardToolBar(bar);
    }
};

class FwPreview : public FwApplication {
protected:
    struct Plain : WcWnd {};
    Plain owner;
    Notices notices;

    // The records are file-level variables shared by the tests in this process, so they are
    // emptied before anything is created. The recording kind must be registered before the first
    // Make.
    void SetUp() override {
        FwApplication::SetUp();
        seen.clear();
        refreshes.clear();
        controls.clear();
        values.clear();
        ASSERT_EQ(RfApp()->RegisterObject(RC_KIND_WIDGET, RECORDING_KIND, makeRecorder, "Recording"), 0u);
        ASSERT_TRUE(owner.CreateEx(0, nullptr, "owner", WN_WS_POPUP | WN_WS_VISIBLE, 0, 0, 400, 300, nullptr, 0));
        RfApp()->SetCallBackHandler(&notices);
    }
    void TearDown() override {
        // The handler is a member of this fixture, so the application must let go of it before the
        // fixture is destroyed.
        RfApp()->SetCallBackHandler(nullptr);
        // GoogleTest runs TearDown even when an ASSERT ended SetUp early, so the owner may never
        // have been created.
        if (owner.m_hWnd) owner.DestroyWindow();
        FwApplication::TearDown();
    }
};

// Runs every setter twice: on widgets with a recording window, where exactly one change must
// arrive, and on widgets never created, where the setter must fail, report one notice and send
// nothing.
TEST_F(FwPreview, SettersSendTheirOptionsAndFailWithoutWindow) {
    Preview preview, unmadePreview;
    DropZone zone, unmadeZone;
    ASSERT_EQ(preview.Make(&owner), 0u);
    ASSERT_EQ(zone.Make(&owner), 0u);
    auto down = [](int, int) -> unsigned { return 1; };
    auto up = [](int, int) -> unsigned { return 2; };
    auto move = [](int, int) -> unsigned { return 3; };
    auto menu = [](rclickmenu **, void *) -> unsigned { return 0; };
    // The lambdas capture nothing and so convert to plain function pointers. The expected records
    // need these pointers, because a lambda object cannot be cast to an integer.
    unsigned (*downFn)(int, int) = down, (*upFn)(int, int) = up, (*moveFn)(int, int) = move;
    unsigned (*menuFn)(rclickmenu **, void *) = menu;
    RtEntityMask mask = RI_ENTITY_MASK_ENTITIES;
    int target = 0;
    // The sign of the ratio carries the fixed flag: 1.5 is sent as 1.5 when free and as -1.5 when
    // fixed. Zero has no usable sign, since -0.0 equals 0.0, so a fixed ratio of zero is expected
    // as -999999.0.
    auto ratio = [](double r) { return Rec{'c', RATIO, 0, 0, r}; };

    struct Case {
        const char *name;
        std::function<RtStatus(RcWidgetPreview &, RcWidgetDropZone &)> act;
        Rec sent;
    } cases[] = {
        {"right-click function", [&](auto &p, auto &) { return p.SetRClickMenuFunc(menuFn); },
         control(0x10000, (uintptr_t)menuFn)},
        {"size: the pair widened", [](auto &p, auto &) { return p.SetSize(640, 480); },
         control(SIZE, 640ull << 32 | 480)},
        {"session-view style", [](auto &p, auto &) { return p.SetSessionViewStyle(9); }, control(0x70001, 9)},
        {"preview object", [](auto &p, auto &) { return p.SetPreviewObject(4); }, control(0x70002, 4)},
        {"menu items", [](auto &p, auto &) { return p.SetMenuItems(3); }, control(0x70003, 3)},
        {"mouse action", [](auto &p, auto &) { return p.SetMouseAction(5); }, control(MOUSE_ACTION, 5)},
        {"progress style", [](auto &p, auto &) { return p.SetProgressStyle(RI_PROGRESS_POPUP); },
         control(0x70005, RI_PROGRESS_POPUP)},
        {"shift action", [](auto &p, auto &) { return p.SetShiftMouseAction(6); }, control(0x70006, 6)},
        {"left-click action", [](auto &p, auto &) { return p.SetLeftClickMouseAction(7); }, control(0x70007, 7)},
        {"lock", [](auto &p, auto &) { return p.LockUpdate(); }, control(0x70008, 1)},
        {"unlock", [](auto &p, auto &) { return p.UnlockUpdate(); }, control(0x70008, 0)},
        {"scroll mode", [](auto &p, auto &) { return p.SetScrollEventMode(2); }, control(0x70009, 2)},
        {"update method", [](auto &p, auto &) { return p.SetUpdateMethod(2); }, control(UPDATE_METHOD, 2)},
        {"ctrl action", [](auto &p, auto &) { return p.SetCtrlMouseAction(8); }, control(0x7000B, 8)},
        {"right shift action", [](auto &p, auto &) { return p.SetRButtShiftMouseAction(9); }, control(0x7000C, 9)},
        {"right ctrl action", [](auto &p, auto &) { return p.SetRButtCtrlMouseAction(10); }, control(0x7000D, 10)},
        {"ctrl shift action", [](auto &p, auto &) { return p.SetCtrlShiftMouseAction(11); }, control(0x7000E, 11)},
        {"right ctrl shift action", [](auto &p, auto &) { return p.SetRButtCtrlShiftMouseAction(12); },
         control(0x7000F, 12)},
        {"mouse-move function", [&](auto &p, auto &) { return p.SetMouseMoveFunc(moveFn); },
         control(0x70010, (uintptr_t)moveFn)},
        {"left-down function", [&](auto &p, auto &) { return p.SetLButtonDownFunc(downFn); },
         control(0x70011, (uintptr_t)downFn)},
        {"left-up function", [&](auto &p, auto &) { return p.SetLButtonUpFunc(upFn); },
         control(0x70012, (uintptr_t)upFn)},
        {"right action", [](auto &p, auto &) { return p.SetRButtMouseAction(13); }, control(0x70013, 13)},
        {"right-click action", [](auto &p, auto &) { return p.SetRightClickMouseAction(14); }, control(0x70014, 14)},
        {"percentage widened", [](auto &p, auto &) { return p.SetPercentageSize(0xFFFF); }, control(PERCENT, 0xFFFF)},
        {"next action", [](auto &p, auto &) { return p.SetNextMouseAction(15); }, control(0x70016, 15)},
        {"ratio made positive", [](auto &p, auto &) { return p.SetAspectRatio(-1.5, 0); }, ratio(1.5)},
        {"fixed ratio negated", [](auto &p, auto &) { return p.SetAspectRatio(1.5, 1); }, ratio(-1.5)},
        {"fixed ratio of nothing", [](auto &p, auto &) { return p.SetAspectRatio(0.0, 1); }, ratio(-999999.0)},
        {"free ratio of nothing", [](auto &p, auto &) { return p.SetAspectRatio(0.0, 0); }, ratio(0.0)},
        {"model view off", [](auto &p, auto &) { return p.UseModelView(0); }, style(1ull << 18, 0)},
        {"fit on", [](auto &p, auto &) { return p.FitToWindow(2); }, style(0, FIT)},
        {"menu on", [](auto &p, auto &) { return p.EnableMenu(1); }, style(0, 1ull << 20)},
        {"main thread on", [](auto &p, auto &) { return p.RenderInMainThread(1); }, style(0, 1ull << 21)},
        {"active update on", [](auto &p, auto &) { return p.EnableActiveUpdate(1); }, style(0, 1ull << 22)},
        {"update render off", [](auto &p, auto &) { return p.DisableUpdateRender(1); }, style(0, NO_UPDATE_RENDER)},
        {"animation off", [](auto &p, auto &) { return p.EnableAnimation(0); }, style(1ull << 24, 0)},
        {"drop window", [&](auto &, auto &z) { return z.SetDZWindow(&target); }, control(0x100000, (uintptr_t)&target)},
        {"drop filter", [&](auto &, auto &z) { return z.SetDZEntityFilter(&mask); }, control(0x10002, mask)},
        {"accepted type", [](auto &, auto &z) { return z.SetEntityDragAcceptType(8); }, control(0x10009, 8)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        seen.clear();
        notices.ids.clear();
        EXPECT_EQ(c.act(preview, zone), 0u);
        // Comparing the whole list also catches a setter that sends its change twice or sends
        // something extra.
        EXPECT_EQ(seen, std::vector<Rec>({c.sent}));
        seen.clear();
        EXPECT_EQ(c.act(unmadePreview, unmadeZone), NOT_INITIALISED);
        // One failed setter gives exactly one notice; the list was emptied before the successful
        // call, so that call is covered too.
        EXPECT_EQ(notices.ids, std::vector<int32_t>({8029}));
        EXPECT_TRUE(seen.empty());
    }
    // A filter with no mask to read is refused and sends nothing.
    seen.clear();
    // The setter sends the mask itself and not its address, as the "drop filter" case shows, so it
    // has to read through the pointer.
    EXPECT_EQ(zone.SetDZEntityFilter(nullptr), 0x40000002u);
    EXPECT_TRUE(seen.empty());
}

TEST_F(FwPreview, PreviewQuestionsRefreshAndToolBars) {
    Preview preview;
    EXPECT_EQ(preview.GetType(), 7);
    EXPECT_EQ(preview.GetBaseType(), 11);
    EXPECT_EQ(preview.GetToolBarResource(), -1);
    // Styles 1 to 4 give 550 plus the style, but 7 gives 558 and not 557, so the pairs are listed
    // one by one. Style 0 gives -1, the same answer as before any style was set.
    const std::pair<RtPreviewToolBarStyle, int> bars[] = {{0, -1}, {1, 551}, {2, 552}, {3, 553}, {4, 554}, {7, 558}};
    for (auto [barStyle, resource] : bars) {
        preview.SetPreviewToolBarStyle(barStyle);
        EXPECT_EQ(preview.GetToolBarResource(), resource) << barStyle;
    }
    // Unlike the setters, Refresh without a window returns the error but reports no notice.
    EXPECT_EQ(preview.Refresh(3), NOT_INITIALISED);
    EXPECT_TRUE(notices.ids.empty());
    EXPECT_EQ(preview.GetSessionView(), nullptr);

    ASSERT_EQ(preview.Make(&owner), 0u);
    // Nothing answered yet.
    EXPECT_EQ(preview.GetSessionView(), nullptr);
    // Both tables are still empty, so the window refuses each question and the getters fall back
    // to null or 0.
    EXPECT_EQ(preview.GetSessionViewVarView(), nullptr);
    EXPECT_EQ(preview.GetSessionViewStyle(), 0u);
    EXPECT_EQ(preview.GetUpdateMethod(), 0u);
    EXPECT_EQ(preview.GetMouseAction(), 0u);
    // Only the addresses of these two are used, as recognisable pointers to compare; nothing may
    // read an entity through them.
    int view = 0, config = 0;
    // The view, its configuration and the style are asked for as values, while the update method
    // and mouse action come back under the same control identifiers their setters use.
    values = {{2, (uintptr_t)&view}, {1, (uintptr_t)&config}, {11, 0x44}};
    controls = {{UPDATE_METHOD, 2}, {MOUSE_ACTION, 6}};
    EXPECT_EQ(preview.GetSessionView(), (RtEntity *)&view);
    EXPECT_EQ(preview.GetSessionViewVarView(), (view_config *)&config);
    EXPECT_EQ(preview.GetSessionViewStyle(), 0x44u);
    EXPECT_EQ(preview.GetUpdateMethod(), 2u);
    EXPECT_EQ(preview.GetMouseAction(), 6u);
    EXPECT_EQ(preview.Refresh(3), 0u);
    // A single entry shows that the bits arrive unchanged and that the earlier call without a
    // window left nothing behind.
    EXPECT_EQ(refreshes, std::vector<uint32_t>({3}));
}

TEST_F(FwPreview, DropZoneHandlersCursorAndToolTip) {
    DropZone zone;
    EXPECT_EQ(zone.GetType(), 16);
    EXPECT_EQ(zone.GetBaseType(), 11);
    EXPECT_EQ(zone.GetDropEntityType(), 0u);
    EXPECT_EQ(zone.AllowCursorModification(1), 0u);
    // Before the window exists there is no drag-and-drop parent to return, yet the cursor setting
    // and the tip text are already accepted.
    EXPECT_EQ(zone.DZHInDragDrop({1, 1}), nullptr);
    EXPECT_EQ(zone.SetToolTipText("Drop a material"), 0u);
    EXPECT_STREQ(zone.GetToolTipText(), "Drop a material");

    ASSERT_EQ(zone.Make(&owner), 0u);
    auto *window = dynamic_cast<Recorder *>(zone.GetWindow());
    ASSERT_NE(window, nullptr);
    ASSERT_NE(window->DragDropParent(), nullptr);
    EXPECT_EQ(zone.DZHInDragDrop({1, 1}), window->DragDropParent());
    EXPECT_EQ(zone.DZHDragEnter({1, 1}), window->DragDropParent());
    // The type is set on the window and read through the zone, which shows that the zone keeps no
    // answer of its own from before.
    window->SetDraggedEntityType(8);
    EXPECT_EQ(zone.GetDropEntityType(), 8u);

    const WnWindow hwnd = window->m_hWnd;
    // Reads the extended style anew at each call, reduced to the one bit that
    // AllowCursorModification switches.
    auto ex = [&] { return (uint32_t)WnGetWindowLongPtr(hwnd, WN_GWL_EXSTYLE) & 0x2000u; };
    EXPECT_EQ(zone.AllowCursorModification(1), 0u);
    EXPECT_EQ(ex(), 0x2000u);
    EXPECT_EQ(zone.AllowCursorModification(0), 0u);
    EXPECT_EQ(ex(), 0u);

    // The window shows the tip as one tool, whichever text is set last.
    WcWnd *tip = window->ToolTip().ToolTipGetWindow();
    ASSERT_NE(tip, nullptr);
    EXPECT_EQ(zone.SetToolTipText("Drop a scene"), 0u);
    EXPECT_EQ(zone.SetToolTipText("Drop a light"), 0u);
    EXPECT_EQ(WnSendMessage(tip->m_hWnd, WN_TTM_GETTOOLCOUNT, 0, 0), 1);

    const WnPoint p{2, 2};
    unsigned effect = 0;
    // For the drop zone's own kind the plain handlers answer 0 even without an entity, while the
    // override handlers answer 2.
    EXPECT_EQ(zone.DZHDragLeave(), 0u);
    EXPECT_EQ(zone.DZHDragDrop(), 0u);
    EXPECT_EQ(zone.DZHDropEntity(nullptr, nullptr, 0), 0u);
    EXPECT_EQ(zone.DZHInDragDropOverride(p, &effect, 1), 2u);
    EXPECT_EQ(zone.DZHDragEnterOverride(p, &effect, 1), 2u);
    EXPECT_EQ(zone.DZHOverrideStandardDrop(nullptr, nullptr, nullptr, 0, 1), 2u);
    // Another kind without handlers of its own is refused.
    zone.SetType(RECORDING_KIND);
    EXPECT_EQ(zone.DZHDragLeave(), REFUSED);
    EXPECT_EQ(zone.DZHDragDrop(), REFUSED);
    EXPECT_EQ(zone.DZHDropEntity(nullptr, nullptr, 0), REFUSED);
    EXPECT_EQ(zone.DZHDragEnter(p), nullptr);
    zone.SetType(16);
}

// A container with a recording preview in its layout.
class FwPreviewContainer : public FwPreview {
protected:
    Box box;
    Preview preview;
    // Starts as a failure, so TearDown restores nothing if SetUp stops before the bits were read.
    RtStatus interactionSaved = 1;
    RtData interaction{};

    // The box needs its window before its own SetUp, and the preview is created inside that window
    // before it joins the layout. The interaction bits are saved first because the view commands
    // change them.
    void SetUp() override {
        FwPreview::SetUp();
        interactionSaved = RiControlGet(0x170032u, &interaction);
        ASSERT_EQ(box.Create(&owner, "box", 0x1 | RC_BWSTYLE_TOOLBARS), 0u);
        box.MoveWindow(0, 0, 300, 200, 1);
        ASSERT_EQ(box.SetUp(box.GetWindow()), 0u);
        ASSERT_EQ(box.SetActive(1, 0), 0u);
        ASSERT_EQ(preview.Make(box.GetWindow()), 0u);
        ASSERT_EQ(box.AddWidget(&preview, nullptr, 0, 1, 0), 0u);
        // Drops whatever creation and layout sent, so each test sees only the changes it causes.
        seen.clear();
    }
    void TearDown() override {
        // The session manager's interaction bits as they were.
        RtData bits{};
        bits.type = RI_TYPE_BITFIELD;
        // Restoring takes two writes: the first names both low bits, the second only those that
        // were set when saved, and is skipped if there were none. With 2 saved, the words are
        // 0x80000003 and then 0x40000002.
        bits.u.n32 = 0x80000003u;
        RiControlSet(0x170032u, &bits);
        if (interactionSaved == 0 && (interaction.u.n32 & 0x3u)) {
            bits.u.n32 = 0x40000000u | (interaction.u.n32 & 0x3u);
            RiControlSet(0x170032u, &bits);
        }
        // The box lives inside the owner, so its window goes before the base TearDown destroys the
        // owner.
        if (box.GetWindow()) box.GetWindow()->DestroyWindow();
        FwPreview::TearDown();
    }
    RcBaseWnd *part() { return RfBaseWndFromWinObject(box.GetWindow()); }
    // Uses EXPECT because ASSERT returns without a value and cannot be used in a function that
    // returns one. A bar that failed is therefore still returned, with the failure noted.
    RcBar *makeBar(std::vector<uint32_t> commands) {
        auto *bar = new RcBar(box.GetWindow(), RC_BAR_WIDGET, nullptr, nullptr);
        EXPECT_TRUE(bar->Create(box.GetWindow()));
        EXPECT_TRUE(bar->SetButtons(commands.data(), (int)commands.size()));
        return bar;
    }
    uint32_t interactionBits() {
        RtData v{};
        EXPECT_EQ(RiControlGet(0x170032u, &v), 0u);
        return v.u.n32 & 0x3u;
    }
};

// First checks that the container's calls reach the preview and its answers come back, then hides
// the preview and expects the same calls to find none.
TEST_F(FwPreviewContainer, UpdateMethodAndRenderingGoToTheShownPreview) {
    RcBaseWnd *window = part();
    ASSERT_NE(window, nullptr);
    int view = 0;
    values = {{2, (uintptr_t)&view}};
    EXPECT_EQ(window->SetUpdateMethod(2), 0u);
    EXPECT_EQ(seen, std::vector<Rec>({control(UPDATE_METHOD, 2)}));
    RtEntity *shown = nullptr;
    EXPECT_EQ(window->GetUpdateMethod(&shown), 2u);
    EXPECT_EQ(shown, (RtEntity *)&view);
    EXPECT_EQ(window->IsUpdateRenderDisabled(), 0);
    EXPECT_EQ(window->DisableUpdateRender(1), 0u);
    // The recording window never applies a style, so this answer has to come from state kept
    // elsewhere than in the Recorder.
    EXPECT_EQ(window->IsUpdateRenderDisabled(), 1);
    EXPECT_EQ(box.IsUpdateRendering(), 0);

    // A hidden preview is no preview.
    preview.ModifyStyle(1, 0);
    // Hiding the preview may itself send a style change, which must not count against the final
    // check that nothing was sent.
    seen.clear();
    RcToolBar noBar(nullptr);
    EXPECT_EQ(window->SetUpdateMethod(1), NO_PREVIEW);
    EXPECT_EQ(window->GetUpdateMethod(&shown), 0u);
    // `shown` still held the view from the call above, so null here means the failed query
    // overwrites it.
    EXPECT_EQ(shown, nullptr);
    EXPECT_EQ(window->IsUpdateRenderDisabled(), 0);
    EXPECT_EQ(window->IsViewMethodEnabled(1104), NO_PREVIEW);
    EXPECT_EQ(window->ProcessViewCommand(noBar, 1104), NO_PREVIEW);
    EXPECT_EQ(window->ProcessPreviewPercentSizeCommand(1116), NO_PREVIEW);
    EXPECT_TRUE(seen.empty());
}

// Neither value alone tells the four commands apart: 1109 and 1104 share action 1 and differ in
// the bits, while 1108 and 1106 share bits 2 and differ in the action. After each command exactly
// one must read as pressed.
TEST_F(FwPreviewContainer, ViewCommandsSetTheMouseActionAndInteraction) {
    RcBaseWnd *window = part();
    ASSERT_NE(window, nullptr);
    RcBar *views = makeBar({1104, 1109, 1108, 1106});
    RcToolBar bar(views);
    struct Case {
        uint32_t command;
        uint32_t action, bits;              // after the command
        std::vector<uint32_t> pressed;      // of 1104, 1109, 1108, 1106
    } cases[] = {
        {1109, 1, 1, {1109}},
        {1104, 1, 0, {1104}},
        {1108, 2, 2, {1108}},
        {1106, 3, 2, {1106}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        seen.clear();
        box.updated.clear();
        EXPECT_EQ(window->ProcessViewCommand(bar, c.command), 0u);
        EXPECT_EQ(seen, std::vector<Rec>({control(MOUSE_ACTION, c.action)}));
        EXPECT_EQ(interactionBits(), c.bits);
        EXPECT_EQ(box.updated.size(), 2u);   // bars 562 and 573
        for (uint32_t command : {1104u, 1109u, 1108u, 1106u}) {
            const bool on = std::find(c.pressed.begin(), c.pressed.end(), command) != c.pressed.end();
            EXPECT_EQ(window->IsViewMethodEnabled(command), on ? 1u : 0u) << command;
        }
    }
    // An unknown command with a preview present gives 0, distinct from the NO_PREVIEW given when
    // none is shown.
    EXPECT_EQ(window->IsViewMethodEnabled(1234), 0u);
}

// These commands write a camera into the session view, so this test needs a real entity, where the
// others make do with the address of a local variable.
TEST_F(FwPreviewContainer, CameraCommandsStoreTheirViewInTheSessionView) {
    RcBaseWnd *window = part();
    ASSERT_NE(window, nullptr);
    RtImage *target = RiImageCreate();
    ASSERT_NE(target, nullptr);
    RtEntity *session = RiEntityCreateSession((RtConstGString) "Snap", nullptr);
    ASSERT_NE(session, nullptr);
    RtView tilted = RiViewCreate();
    const RtPoint from = {0, -5, 0}, to = {0, 0, 0};
    // The up vector leans along x, so a later x component of 0 proves that the command
    // straightened it.
    const RtVector up = {0.3f, 0, 1};
    ASSERT_EQ(RiViewSetPinhole(tilted, from, to, up, 2, 45.0), 0u);
    RtEntity *view = RiEntityCreateSessionView((RtConstGString) "Front", session, (void *)(intptr_t)9, target, tilted);
    ASSERT_NE(view, nullptr);
    values = {{2, (uintptr_t)view}};
    RcToolBar noBar(nullptr);
    EXPECT_EQ(window->ProcessViewCommand(noBar, 1125), 0u);
    RtData shown{};
    ASSERT_EQ(RiEntityGetVariable(view, 0xB00027u, &shown), 0u);
    RtPoint f{}, t{};
    RtVector u{};
    RtEnum projection = 0;
    RtDouble dimension = 0;
    ASSERT_EQ(RiViewGetPinhole((RtView)shown.u.ptr, f, t, u, &projection, &dimension), 0u);
    // Up along the z axis now, the camera where it was.
    EXPECT_NEAR(u[0], 0.0, 1e-6);
    // Only the direction of the axis is checked; up may point along +z or -z.
    EXPECT_NEAR(std::fabs(u[2]), 1.0, 1e-6);
    EXPECT_NEAR(f[1], -5.0, 1e-6);

    // The axis-view menu under its button: the view from +z, x up.
    RcToolBar axes(makeBar({1126}));
    WnTestMenuTrackClear();
    // Answers the menu at once with 1131, so tracking ends without a user. The answer is removed
    // after the call so that it cannot reach later menus.
    WnTestSetMenuAnswer([](WnMenu, WnWindow, int, void *) { return 1131; }, nullptr);
    EXPECT_EQ(window->ProcessViewCommand(axes, 1126), 0u);
    WnTestSetMenuAnswer(nullptr, nullptr);
    ASSERT_EQ(WnTestMenuTrackCount(), 1);
    WnMenuTrackRecord shownMenu{};
    ASSERT_TRUE(WnTestMenuTrackRecordGet(0, &shownMenu));
    EXPECT_EQ(shownMenu.command, 1131u);
    EXPECT_EQ(shownMenu.owner, axes.GetWindow()->m_hWnd);
    ASSERT_EQ(RiEntityGetVariable(view, 0xB00027u, &shown), 0u);
    ASSERT_EQ(RiViewGetPinhole((RtView)shown.u.ptr, f, t, u, &projection, &dimension), 0u);
    // The axis view is set from whole numbers, so it is compared exactly, unlike the straightened
    // camera above, which allows a tolerance.
    EXPECT_EQ(std::vector<double>({f[0], f[1], f[2], u[0], u[1], u[2]}), std::vector<double>({0, 0, 1, 1, 0, 0}));
    EXPECT_EQ(dimension, 60.0);

    RiEntityDestroy(view);
    RiEntityDestroy(session);
    // The session view keeps its camera until the view entity's body goes.
    RiImageDestroy(target);
}

// The cases depend on their order, since each starts from the size the previous one left. The
// repeated 1116 and 1115 send nothing, yet the bar is still updated. After 1115 the size reads 100
// although the last percentage sent was 25.
TEST_F(FwPreviewContainer, PreviewSizeChangesOnlyWhenItDiffers) {
    RcBaseWnd *window = part();
    ASSERT_NE(window, nullptr);
    struct Case {
        uint32_t command;
        std::vector<Rec> sent;
        uint32_t size;
    } cases[] = {
        {1116, {style(0, FIT), control(PERCENT, 50), style(FIT, 0)}, 50},
        {1116, {}, 50},
        {1117, {style(0, FIT), control(PERCENT, 25), style(FIT, 0)}, 25},
        {1115, {style(0, FIT)}, 100},
        {1115, {}, 100},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        seen.clear();
        box.updated.clear();
        EXPECT_EQ(window->ProcessPreviewPercentSizeCommand(c.command), 0u);
        EXPECT_EQ(seen, c.sent);
        EXPECT_EQ(window->GetPreviewPercentSize(), c.size);
        EXPECT_EQ(box.updated.size(), 1u);   // bar 570
    }
}

TEST_F(FwPreviewContainer, RadiosityCommandsAnswerTheKernelsRefusal) {
    RcBaseWnd *window = part();
    ASSERT_NE(window, nullptr);
    RtImage *target = RiImageCreate();
    RtEntity *session = RiEntityCreateSession((RtConstGString) "Radiosity", nullptr);
    ASSERT_NE(session, nullptr);
    RtEntity *view = RiEntityCreateSessionView((RtConstGString) "Front", session, (void *)(intptr_t)9, target, nullptr);
    ASSERT_NE(view, nullptr);
    // The view is given to the window directly here, not through the preview's answers, and is
    // taken away again before the entity is destroyed.
    ASSERT_EQ(window->RFM_SetSessionView(view, 0), 0u);
    RcBar *made = makeBar({1089, 1101, 1114, 1102});
    RcToolBar bar(made);
    // Unchecks the button beforehand, so that finding it unchecked after the refused commands
    // means they did not check it.
    bar.CheckButton(1114, 0);
    // The radiosity settings are refused: nothing changes.
    for (uint32_t command : {1101u, 1114u}) {
        SCOPED_TRACE(command);
        box.updated.clear();
        EXPECT_TRUE(RI_STATUS_FAILED(window->ProcessRadiosityCommand(command, bar)));
        EXPECT_TRUE(box.updated.empty());
        EXPECT_EQ(bar.IsButtonEnabled(1114), 1);
        EXPECT_EQ(bar.IsButtonEnabled(1102), 1);
        EXPECT_EQ(bar.IsButtonChecked(1114), 0);
    }
    // Starting the solution again is the view's own: it goes through, and
    // the tool bars follow.
    box.updated.clear();
    EXPECT_EQ(window->ProcessRadiosityCommand(1102, bar), 0u);
    EXPECT_FALSE(box.updated.empty());
    EXPECT_EQ(window->ProcessRadiosityCommand(1089, bar), 0u);
    window->RFM_SetSessionView(nullptr, 0);
    RiEntityDestroy(view);
    RiEntityDestroy(session);
    RiImageDestroy(target);
}

TEST_F(FwPreviewContainer, RenderButtonsRenderThroughThePreview) {
    RcBaseWnd *window = part();
    ASSERT_NE(window, nullptr);
    RcBar *made = makeBar({1089, 0, 1090, 0, 1091, 1092, 1093, 1094, 0, 1095});
    RcToolBar methods(made);
    ASSERT_EQ(window->SetUpdateMethod(1), 0u);
    // From here on only refreshes caused by button presses are counted, not any caused by setting
    // the method.
    refreshes.clear();
    EXPECT_EQ(box.OnButtonPress(methods, 1093), 0u);
    EXPECT_TRUE(refreshes.empty());
    EXPECT_EQ(window->GetUpdateMethod(nullptr), 1u);

    EXPECT_EQ(box.OnButtonPress(methods, 1095), 0u);
    EXPECT_EQ(window->IsUpdateRenderDisabled(), 1);
    EXPECT_EQ(box.OnButtonPress(methods, 1095), 0u);
    EXPECT_EQ(window->IsUpdateRenderDisabled(), 0);
    // The list was not emptied between the two presses of 1095, so one entry means that switching
    // rendering off asks for no refresh and switching it back on asks for exactly one.
    EXPECT_EQ(refreshes, std::vector<uint32_t>({0x10}));
}

}   // namespace previewtest
