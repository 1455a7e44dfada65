// test_subedit_thumb.cpp - thumb-wheel rows over a real shader entity and a
// material, dragged with the mouse in a test window and read back with the
// entity's argument query; the free-standing wheel's reports and step
// menu; the relaying combo box.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "fw/fw_app_fixture.h"
#include "quarnfw/rcshdrthumb.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rfmsg.h"
#include "quarnfw/rfstatic.h"

namespace {

// The number is passed to RiEntityCreateShader in its pointer parameter, hence the casts in SetUp.
constexpr RtNat32 THW_TURBULENT = 640;    // colour shader "turbulent" of the kit's table
constexpr uint16_t THW_SCALE = 641;       // its "scale" (RtFloat)
constexpr uint16_t THW_DETAIL = 643;      // its "detail" (RtNat32)
// A wheel 14 pixels high in this 20 pixel slot starts at 10 + (20 - 14) / 2 = 13, which the layout
// test works out the same way.
constexpr int THW_ROW_TOP = 10, THW_ROW_HEIGHT = 20;

// Runs until the queue is empty, so messages that handlers post while being dispatched are handled
// too. The tests call it after each injected event, before they look at any result.
void thwPump() {
    WnMessage m;
    while (WnPeekMessage(&m, nullptr, 0, 0, WN_PM_REMOVE)) {
        WnTranslateMessage(&m);
        WnDispatchMessage(&m);
    }
}

// The step menus as the widget library makes them: one pop-up of steps.
WcMenu *thwMenus(int menuType) {
    // Any other menu type gets no menu.
    if (menuType != RC_THUMB_MENU_FULL && menuType != RC_THUMB_MENU_WHOLE) return nullptr;
    // The steps sit one level down because the tests reach them as submenu 0 of the wheel's step
    // menu.
    WnMenu outer = WnCreateMenu(), popup = WnCreatePopupMenu();
    // The entries are in order of step size, not of command: 1304 (0.1) comes before 1303 (1), and
    // 1307 (10) before 1306 (100). The menu tests expect their commands in this order.
    const std::pair<uint32_t, const char *> full[] = {{1300, "0.0001"}, {1301, "0.001"}, {1302, "0.01"},
                                                      {1304, "0.1"},    {1303, "1"},     {1307, "10"},
                                                      {1306, "100"},    {1308, "1000"}};
    // The whole-number menu keeps 1303 and everything from 1306 up, that is 1, 10, 100 and 1000.
    // 1304 is 0.1 and has to stay out, so a plain "from 1303" test would not do.
    for (const auto &[command, text] : full)
        if (menuType == RC_THUMB_MENU_FULL || command == 1303 || command >= 1306)
            WnAppendMenu(popup, WN_MF_STRING, command, text);
    WnAppendMenu(outer, WN_MF_POPUP, (uintptr_t)popup, "Step");
    // The wrapper outlives this call, so it is made on the heap and handed to the caller; nothing
    // here keeps a pointer to it.
    auto *menu = new WcMenu;
    menu->Attach(outer);
    return menu;
}

// The editor window: records the framework messages its rows send.
class ThwEditor : public WcWnd {
public:
    std::vector<std::pair<uint32_t, RtMessageValue>> messages;   // id, first value
    std::vector<int> selectionChanges;
    std::vector<int> clicks;
    std::vector<WnDrawItemStruct> drawn;
    // Counts the write notices whose first value equals live: 1 for a write during the drag, 0 for
    // the write at the release.
    int written(RtMessageValue live) const {
        int n = 0;
        for (const auto &m : messages)
            if (m.first == RC_SHDR_MSG_WRITTEN && m.second == live) ++n;
        return n;
    }
    // Records what the tests ask about and leaves the rest to the base class. Framework messages
    // and the drawing of plain buttons end here; command notices are noted and still passed on.
    WnResult WindowProc(uint32_t message, WnWParam wParam, WnLParam lParam) override {
        if (message == RFM_MESSAGE && wParam) {
            // lParam carries the message id together with flag bits. They are masked off so that
            // sent and posted messages compare equal by id.
            const uint32_t id = (uint32_t)lParam & ~(RFM_ID_POSTED | RFM_ID_OWNS_LIST);
            messages.emplace_back(id, reinterpret_cast<RtMessageGeneral *>(wParam)->a);
            // A posted message belongs to its receiver and is freed here, after its first value
            // has been copied. A sent one still belongs to the sender and must not be freed.
            if ((uint32_t)lParam & RFM_ID_POSTED) RiDeallocate(reinterpret_cast<void *>(wParam));
            return 0;
        }
        // The high word of wParam is the notice code and the low word the control's id, so the
        // lists hold ids such as 77 for the combo box.
        if (message == WN_WM_COMMAND && WN_HIWORD(wParam) == WN_CBN_SELCHANGE)
            selectionChanges.push_back(WN_LOWORD(wParam));
        if (message == WN_WM_COMMAND && WN_HIWORD(wParam) == WN_BN_CLICKED) clicks.push_back(WN_LOWORD(wParam));
        if (message == WN_WM_DRAWITEM && lParam) {
            const auto *item = reinterpret_cast<const WnDrawItemStruct *>(lParam);
            // Buttons without an object of their own: drawn here.
            if (!WcWnd::FromHandlePermanent(item->hwndItem)) {
                // The structure is copied because the pointer is good only while the message is
                // being handled.
                drawn.push_back(*item);
                return 1;
            }
        }
        return WcWnd::WindowProc(message, wParam, lParam);
    }
};

// Gives each test a visible editor window and a fresh shader entity. Rows and wheels are locals of
// the test body, so they are gone before TearDown destroys the window and the shader they work on.
class ThwRows : public FwApplication {
protected:
    ThwEditor editor;
    RtEntity *shader = nullptr;
    // Child ids count up from 100, clear of the ids 55 and 77 that two tests choose for
    // themselves. Setup gets its address and so shares the same counter.
    unsigned nextId = 100;

    void SetUp() override {
        FwApplication::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function, so the failure has to
        // be checked before going on.
        if (HasFatalFailure()) return;
        // The step menus the tests open are built by thwMenus, so the commands they expect are
        // those of its table.
        RfApp()->RegisterMenuFunc(thwMenus);
        ASSERT_TRUE(editor.CreateEx(0, nullptr, "thw editor", WN_WS_OVERLAPPED | WN_WS_VISIBLE, 0, 0, 400, 120,
                                    nullptr, 0));
        shader = RiEntityCreateShader("thw turbulent", (void *)(uintptr_t)THW_TURBULENT);
        ASSERT_NE(shader, nullptr);
    }
    void TearDown() override {
        // The answer's context points at locals of the test body, which are gone by now. It is
        // cleared first, before the windows are taken down.
        WnTestSetMenuAnswer(nullptr, nullptr);
        // Both checks are needed because TearDown also runs when SetUp stopped before the window
        // or the shader was made.
        if (editor.m_hWnd) editor.DestroyWindow();
        if (shader) RiEntityDestroy(shader);
        FwApplication::TearDown();
    }

    // A failing ASSERT here leaves only this helper; the calling test goes on with the old
    // argument.
    void setArgument(uint16_t argument, RtData value) {
        ASSERT_EQ(RiEntityAction(shader, 0x8009u, (RtNat32)argument, &value), RI_OK);
    }
    // Reads the argument from the entity itself, not from the row, so it shows what was really
    // written. The value comes back as a double whatever the argument's type.
    double readArgument(uint16_t argument) {
        RtData v{};
        EXPECT_EQ(RiEntityAction(shader, 10u, (RtNat32)argument, 0x170002u, &v), RI_OK);
        switch (v.type) {
        // A float argument also travels in the double member, as floatValue fills it.
        case RI_TYPE_FLOAT: case RI_TYPE_DOUBLE: return v.u.d;
        case RI_TYPE_NAT32: return v.u.n32;
        case RI_TYPE_INT32: return v.u.i32;
        // NaN equals nothing, so an unexpected type fails whichever comparison the test makes with
        // the result.
        default: return std::numeric_limits<double>::quiet_NaN();
        }
    }
    static RtData floatValue(double v) {
        RtData d{};
        d.type = RI_TYPE_FLOAT;
        d.u.d = v;
        return d;
    }
    // The editor's way of making a row: the button window, then Setup.
    WcWnd *makeRow(RcShdrThumbEdit &row, uint16_t argument) {
        const uint32_t style = WN_WS_CHILD | WN_WS_VISIBLE | WN_BS_BITMAP | WN_BS_OWNERDRAW;
        // The button starts with an empty rectangle and Setup places it. The id is taken before
        // Setup receives the counter, so Setup starts at the next free one. A null result means
        // that either the window or the row could not be made.
        if (!row.Create("thumb", style, WnRect{}, &editor, nextId++)) return nullptr;
        return row.Setup(&nextId, shader, argument, THW_ROW_HEIGHT, THW_ROW_TOP, nullptr, nullptr, 0, 0);
    }
    // A drag with the real mouse: press at x0, the moves, release at the
    // last point, on the row's middle line.
    static void drag(WcWnd &wheel, int x0, const std::vector<int> &moves) {
        // The wheel is 14 pixels high, so 7 is its middle.
        const int y = 7;
        // The second argument is the kind of event: 0 press, 2 move, 1 release. The last is the
        // button: 1 drags, while 2 opens the step menu in the tests below.
        ASSERT_TRUE(WnTestQtMouse(wheel.m_hWnd, 0, x0, y, 1));
        thwPump();
        int last = x0;
        for (int x : moves) {
            ASSERT_TRUE(WnTestQtMouse(wheel.m_hWnd, 2, x, y, 1));
            // Pumping after each move lets the wheel handle every position by itself, which the
            // tests that count notices rely on.
            thwPump();
            last = x;
        }
        // With no moves the release falls on the press point, which makes the drag a plain click.
        ASSERT_TRUE(WnTestQtMouse(wheel.m_hWnd, 1, last, y, 1));
        thwPump();
    }
};

// ---- the wheel value

// Stepping back into range gives what stepping one step at a time gives,
// and returns at once where that would never end.
TEST(ThwWheelValue, SteppedBackIntoRangeByArithmetic) {
    // The plain loop serves as the reference. It suits only cases whose steps are large enough to
    // change the value and few enough to count.
    auto stepwise = [](double value, int dx, double step, double minimum, double maximum) {
        double v = value + dx * step;
        while (v > maximum) v -= step;
        while (v < minimum) v += step;
        return v;
    };
    struct Case {
        double value;
        int dx;
        double step, minimum, maximum;
    };
    // For example 999.5 + 3 x 1 = 1002.5 goes back over 1001.5 and 1000.5 to 999.5, and 5 - 3 x 10
    // = -25 comes up over -15 and -5 to 5. The first case gives 1.25 and needs no stepping back.
    for (const Case &c : {Case{1.0, 25, 0.01, -1000, 1000}, Case{999.5, 3, 1, -1000, 1000},
                          Case{-999.5, -7, 1, -1000, 1000}, Case{0.3, 40, 0.1, 0, 1}, Case{5, -3, 10, 0, 50},
                          Case{0.00001, -5, 0.0001, 0.00001, 1e20}}) {
        SCOPED_TRACE(testing::Message() << c.value << " + " << c.dx << " x " << c.step);
        // The comparison is exact, so the arithmetic has to match the loop down to the last bit of
        // its rounding.
        EXPECT_EQ(RcThumbWheelValue(c.value, c.dx, c.step, c.minimum, c.maximum),
                  stepwise(c.value, c.dx, c.step, c.minimum, c.maximum));
    }
    // Stepping one step at a time would not end in time or at all: a far
    // value with a tiny step (lost in the value's rounding), a minimum above
    // the maximum, and steps that are no steps.
    const double far = RcThumbWheelValue(1e15, 1, 0.0001, -1000, 1000);
    EXPECT_LE(far, 1000.0);
    // The result must lie close under the maximum, as stepping down would leave it; any value
    // merely within the range is not enough.
    EXPECT_GT(far, 999.0);
    const double lost = RcThumbWheelValue(1e20, 1, 0.0001, 0.00001, 1000);
    EXPECT_GE(lost, 0.00001);
    EXPECT_LE(lost, 1000.0);
    // With the minimum above the maximum no value fits both, and the minimum wins.
    const double crossed = RcThumbWheelValue(5, 0, 1, 10, 0);
    EXPECT_GE(crossed, 10.0);
    // With a step of zero, a negative step or NaN the value goes to the bound it lies beyond: 5 to
    // 1 and -5 to -1.
    EXPECT_EQ(RcThumbWheelValue(5, 1, 0.0, -1, 1), 1.0);
    EXPECT_EQ(RcThumbWheelValue(-5, 1, -1.0, -1, 1), -1.0);
    EXPECT_EQ(RcThumbWheelValue(5, 1, std::numeric_limits<double>::quiet_NaN(), -1, 1), 1.0);
}

TEST(ThwWheelValue, PictureTurnsEveryFourPixels) {
    // The picture is 2 - dx / 4 taken round a cycle of three, with the division cut towards zero:
    // 3 still gives 2, 4 gives 1, and -4 gives 3, which wraps to 0. Twelve pixels either way make
    // a full turn.
    const std::pair<int, int> cases[] = {{0, 2}, {3, 2}, {4, 1}, {8, 0}, {12, 2}, {-4, 0}, {-8, 1}, {-12, 2}};
    for (const auto &[dx, image] : cases) EXPECT_EQ(RcThumbWheelImage(dx), image) << dx;
}

// ---- the argument row

TEST_F(ThwRows, DragOfTwentyFivePixelsAtStepOneHundredthAddsAQuarter) {
    // The value is set before the row is made, since the row takes its starting value from the
    // entity.
    setArgument(THW_SCALE, floatValue(1.0));
    RcShdrThumbEdit row(0);
    WcWnd *edit = makeRow(row, THW_SCALE);
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(row.Step(), 0.01);
    EXPECT_EQ(row.GetControlValue(), 1.0);
    // The button takes the picture's size (57 x 14), centred in its slot.
    WnRect r{};
    row.GetClientRect(&r);
    EXPECT_EQ(r.right, 57);
    EXPECT_EQ(r.bottom, 14);
    // From 10 to 35 is 25 pixels, and 25 x 0.01 added to 1.0 gives 1.25. That number is exact in
    // binary, so it also survives being stored as a float.
    drag(row, 10, {20, 35});
    EXPECT_DOUBLE_EQ(readArgument(THW_SCALE), 1.25);
    EXPECT_DOUBLE_EQ(row.Edit()->GetValue(), 1.25);
    WcString text;
    row.Edit()->GetWindowText(text);
    EXPECT_STREQ((const char *)text, "1.25");
}

TEST_F(ThwRows, AtTheMaximumTheWheelStepsBackAndDoesNotTurn) {
    setArgument(THW_SCALE, floatValue(999.5));
    RcShdrThumbEdit row(0);
    row.SetRange(-1000.0, 1000.0);
    ASSERT_NE(makeRow(row, THW_SCALE), nullptr);
    // Setup picks a starting step from the argument's type, 0.01 for a float, so the test's own
    // step is set after it.
    row.SetStep(1.0);
    const int before = row.ShownImage();
    // Three pixels ask for 1002.5, which steps back to the starting 999.5. As the value does not
    // change, the picture must not change either.
    drag(row, 10, {13});
    EXPECT_EQ(row.Edit()->GetValue(), 999.5);
    EXPECT_EQ(readArgument(THW_SCALE), 999.5);
    EXPECT_EQ(row.ShownImage(), before);
}

// Without live update the release writes once, even back at the start;
// with it every new position writes (first value 1) and the release once
// more (0).
TEST_F(ThwRows, WritesAndNoticesWithAndWithoutLiveUpdate) {
    struct Case {
        int live;
        std::vector<int> moves;
        int liveNotices;
        double result;
    };
    // In the third case the second 20 is no new position, so three moves give two live notices. In
    // the last case the way back to 10 is a new position and counts, although the value ends where
    // it began.
    for (const Case &c : {Case{0, {20, 30}, 0, 1.2}, Case{0, {20, 10}, 0, 1.0}, Case{1, {20, 20, 30}, 2, 1.2},
                          Case{1, {20, 10}, 2, 1.0}}) {
        SCOPED_TRACE(testing::Message() << "live " << c.live << ", moves " << c.moves.size());
        setArgument(THW_SCALE, floatValue(1.0));
        RcShdrThumbEdit row(c.live);
        ASSERT_NE(makeRow(row, THW_SCALE), nullptr);
        // Whatever was sent while the row was being made must not be counted.
        editor.messages.clear();
        drag(row, 10, c.moves);
        EXPECT_EQ(editor.written(1), c.liveNotices);
        EXPECT_EQ(editor.written(0), 1);
        ASSERT_FALSE(editor.messages.empty());
        EXPECT_EQ(editor.messages.back(), std::make_pair((uint32_t)RC_SHDR_MSG_WRITTEN, (RtMessageValue)0));
        // 1.2 has no exact binary form and the argument is a float, hence the tolerance.
        EXPECT_NEAR(readArgument(THW_SCALE), c.result, 1e-6);
    }
}

TEST_F(ThwRows, AClickWithoutMoveWritesNothing) {
    setArgument(THW_SCALE, floatValue(2.0));
    RcShdrThumbEdit row(0);
    ASSERT_NE(makeRow(row, THW_SCALE), nullptr);
    editor.messages.clear();
    // No moves: press and release both at 10. Even the write at the release must stay out.
    drag(row, 10, {});
    EXPECT_EQ(editor.written(0) + editor.written(1), 0);
}

TEST_F(ThwRows, TheWheelIsDrawnWithTheButtonFaceBehindItsCorners) {
    RcShdrThumbEdit row(0);
    ASSERT_NE(makeRow(row, THW_SCALE), nullptr);
    thwPump();
    uint32_t surface[57 * 14] = {}, picture[57 * 14] = {};
    ASSERT_TRUE(WnTestReadSurface(row.m_hWnd, 0, 0, 57, 14, surface));
    WnBitmap wheel;
    {
        // The guard is held only while the bitmap is loaded.
        RcResourceGuard guard;
        wheel = WnLoadBitmap(nullptr, 600);
    }
    ASSERT_NE(wheel, nullptr);
    ASSERT_TRUE(WnTestReadBitmap(wheel, 0, 0, 57, 14, picture));
    WnDeleteObject(wheel);
    const WnColour face = WnGetSysColor(WN_COLOR_BTNFACE);
    // A WnColour holds red in its lowest byte and the pixels read back hold blue there, so the
    // outer bytes change places: 0x112233 becomes 0x332211.
    const uint32_t faceRgb = ((face & 0xFF) << 16) | (face & 0xFF00) | ((face >> 16) & 0xFF);
    // If the picture's own corner had the face colour, the masking check below would pass without
    // any masking.
    ASSERT_NE(picture[0] & 0xFFFFFF, faceRgb);
    EXPECT_EQ(surface[0] & 0xFFFFFF, faceRgb);                    // a corner: masked
    // Row 7, column 28 is the middle of the 57 x 14 picture. The top byte is left out because only
    // the colour counts.
    EXPECT_EQ(surface[7 * 57 + 28] & 0xFFFFFF, picture[7 * 57 + 28] & 0xFFFFFF);   // the wheel itself
    // Disabled, the greyed wheel shows.
    row.EnableWindow(false);
    // Image 3 is the disabled picture; turning the wheel only goes through 0 to 2.
    EXPECT_EQ(row.ShownImage(), 3);
    row.EnableWindow(true);
    EXPECT_EQ(row.ShownImage(), 0);
}

// An RtNat32 argument starts at step 1 with the steps 1 to 1000; a range of
// 0 to 50 leaves 1 and 10 in the menu, with the range entries while it is
// open and the minimum shown with the message for far bounds.
TEST_F(ThwRows, WholeNumberArgumentsOfferTheStepsTheRangeCanUse) {
    RtData detail{};
    detail.type = RI_TYPE_NAT32;
    detail.u.n32 = 3;
    setArgument(THW_DETAIL, detail);
    RcShdrThumbEdit row(0);
    row.SetRange(0.0, 50.0);
    ASSERT_NE(makeRow(row, THW_DETAIL), nullptr);
    EXPECT_EQ(row.Step(), 1.0);
    struct Seen {
        std::vector<uint32_t> ids;
        std::vector<bool> checked;
    } seen;
    // The callback has to work without captures, so it reaches the test's lists through the
    // context pointer. At call 0 the menu is still open and can be read; the return value is the
    // command chosen.
    WnTestSetMenuAnswer(
        [](WnMenu menu, WnWindow, int call, void *context) -> int {
            auto *s = static_cast<Seen *>(context);
            if (call == 0) {
                for (int i = 0; i < WnGetMenuItemCount(menu); ++i) {
                    const bool separator = (WnGetMenuState(menu, (uint32_t)i, WN_MF_BYPOSITION) & WN_MF_SEPARATOR) != 0;
                    s->ids.push_back(separator ? 0u : WnGetMenuItemID(menu, i));
                    s->checked.push_back((WnGetMenuState(menu, (uint32_t)i, WN_MF_BYPOSITION) & WN_MF_CHECKED) != 0);
                }
            }
            return 1307;   // step 10
        },
        &seen);
    ASSERT_TRUE(WnTestQtMouse(row.m_hWnd, 0, 5, 5, 2));
    thwPump();
    // (separators shown as 0)
    const std::vector<uint32_t> open = {10000, 0, 1303, 1307, 0, 10001};
    EXPECT_EQ(seen.ids, open);
    ASSERT_EQ(seen.checked.size(), open.size());
    // Index 2 is command 1303, the step of 1 in use when the menu opened.
    EXPECT_TRUE(seen.checked[2]);
    EXPECT_EQ(row.Step(), 10.0);
    // Afterwards only the steps stay.
    WnMenu steps = WnGetSubMenu(row.StepMenu(), 0);
    ASSERT_EQ(WnGetMenuItemCount(steps), 2);
    EXPECT_EQ(WnGetMenuItemID(steps, 0), 1303u);
    EXPECT_EQ(WnGetMenuItemID(steps, 1), 1307u);
}

// Label, wheel (its own size, centred) and edit share the row; without the
// edit the first two take halves; the editor's notice after a resize lays
// the row out again.
TEST_F(ThwRows, RowLayoutAndLayoutAgainAfterAResize) {
    // The window's rectangle is in screen coordinates; the layout is checked in those of the
    // editor's client area.
    auto placed = [this](WcWnd *w) {
        WnRect r{};
        w->GetWindowRect(&r);
        WnPoint corner{r.left, r.top};
        WnScreenToClient(editor.m_hWnd, &corner);
        return WnRect{corner.x, corner.y, corner.x + (r.right - r.left), corner.y + (r.bottom - r.top)};
    };
    // The small addition keeps a product that rounding left just under a whole number from being
    // cut to one pixel less.
    auto at = [](int width, double fraction) { return (int)(width * fraction + 1e-9); };
    for (int hide : {0, 1}) {
        SCOPED_TRACE(hide);
        // The pass before left the editor 800 wide, and the row has to be made at 400.
        editor.MoveWindow(0, 0, 400, 120, true);
        RcShdrThumbEdit row(0);
        row.SetHideEdit(hide);
        ASSERT_NE(makeRow(row, THW_SCALE), nullptr);
        for (int width : {400, 800}) {
            SCOPED_TRACE(width);
            if (width != 400) {
                editor.MoveWindow(0, 0, width, 120, true);
                // Resizing the editor alone does not move the row; this notice makes it measure
                // its parent again.
                RfSendGenMsgToWindow(&row, RFM_ID_PARENTNOTIFY, 0, 0, 0, 0);
            }
            const WnRect label = placed(row.Label()), wheel = placed(&row), edit = placed(row.Edit());
            const double labelEnd = hide ? 0.4875 : 0.325, wheelFrom = hide ? 0.5125 : 0.35;
            const double wheelTo = hide ? 0.975 : 0.65;
            EXPECT_EQ(label.left, at(width, 0.025));
            EXPECT_EQ(label.right, at(width, labelEnd));
            EXPECT_EQ(label.top, THW_ROW_TOP);
            EXPECT_EQ(label.bottom, THW_ROW_TOP + THW_ROW_HEIGHT);
            const int slotFrom = at(width, wheelFrom), slotTo = at(width, wheelTo);
            // At width 400 with the edit shown the slot runs from 140 to 260, so the wheel starts
            // at 140 + (120 - 57) / 2 = 171.
            EXPECT_EQ(wheel.left, slotFrom + (slotTo - slotFrom - 57) / 2);
            EXPECT_EQ(wheel.top, THW_ROW_TOP + (THW_ROW_HEIGHT - 14) / 2);
            EXPECT_EQ(wheel.right - wheel.left, 57);
            if (hide) {
                // The hidden edit still exists, with no width.
                EXPECT_EQ(edit.right - edit.left, 0);
            } else {
                EXPECT_EQ(edit.left, at(width, 0.675));
                EXPECT_EQ(edit.right, at(width, 0.975));
            }
        }
    }
}

// Bounds beyond 100000 are shown by message, not printed; the others with
// three decimals.
TEST_F(ThwRows, TheMenuShowsTheRangeWhileOpen) {
    struct Case {
        double minimum, maximum;
        bool minimumPrinted, maximumPrinted;
    };
    // -100000 lies exactly on the limit and is still printed, while 100001 is past it.
    for (const Case &c : {Case{-1.0e20, 1.0e20, false, false}, Case{-2.5, 1000.0, true, true},
                          Case{-100000.0, 100001.0, true, false}}) {
        SCOPED_TRACE(testing::Message() << c.minimum << " to " << c.maximum);
        RcShdrThumbEdit row(0);
        row.SetRange(c.minimum, c.maximum);
        ASSERT_NE(makeRow(row, THW_SCALE), nullptr);
        std::vector<std::string> texts;
        WnTestSetMenuAnswer(
            [](WnMenu menu, WnWindow, int call, void *context) -> int {
                auto *t = static_cast<std::vector<std::string> *>(context);
                if (call == 0)
                    for (uint32_t command : {10000u, 10001u}) {
                        // The buffer starts empty, so an entry that is not there gives an empty
                        // text, in which no number is found.
                        char text[256] = {};
                        WnGetMenuString(menu, command, text, sizeof text, WN_MF_BYCOMMAND);
                        t->push_back(text);
                    }
                // 0 means that nothing was chosen.
                return 0;
            },
            &texts);
        ASSERT_TRUE(WnTestQtMouse(row.m_hWnd, 0, 5, 5, 2));
        thwPump();
        ASSERT_EQ(texts.size(), 2u);
        char minimum[64], maximum[64];
        std::snprintf(minimum, sizeof minimum, "%.3f", c.minimum);
        std::snprintf(maximum, sizeof maximum, "%.3f", c.maximum);
        EXPECT_EQ(texts[0].find(minimum) != std::string::npos, c.minimumPrinted) << texts[0];
        EXPECT_EQ(texts[1].find(maximum) != std::string::npos, c.maximumPrinted) << texts[1];
        // Cancelled: the step stays, and the steps are all there again.
        EXPECT_EQ(row.Step(), 0.01);
        // The step of 1000 needs a maximum of at least 1000. The three cases all have one, so
        // eight steps are expected each time.
        EXPECT_EQ(WnGetMenuItemCount(WnGetSubMenu(row.StepMenu(), 0)), c.maximum < 1000.0 ? 7 : 8);
    }
}

TEST_F(ThwRows, AnArgumentOfAnotherKindMakesNoRow) {
    // The turbulent shader's first colour argument, and no argument at all.
    for (uint16_t argument : {(uint16_t)642, (uint16_t)9999}) {
        SCOPED_TRACE(argument);
        RtData probe{};
        // The colour case counts only if the entity really reports a colour for 642; otherwise it
        // is skipped. 9999 is tried without a probe.
        if (argument == 642 && (RiEntityAction(shader, 10u, 642u, 0x170002u, &probe) != RI_OK ||
                                probe.type != RI_TYPE_COLOUR))
            continue;
        RcShdrThumbEdit other(0);
        // A refused argument must leave nothing half made: no row, no edit and no label.
        EXPECT_EQ(makeRow(other, argument), nullptr);
        EXPECT_EQ(other.Edit(), nullptr);
        EXPECT_EQ(other.Label(), nullptr);
    }
}

// ---- the material scale

TEST_F(ThwRows, TheMaterialScaleIsReadDraggedAndWritten) {
    RtEntity *material = RiEntityCreateMaterial("thw material", nullptr);
    ASSERT_NE(material, nullptr);
    RtData scale{};
    scale.type = RI_TYPE_DOUBLE;
    scale.u.d = 2.5;
    ASSERT_EQ(RiEntitySetVariable(material, 0x308002u, &scale), RI_OK);
    {
        // The row lives in a block of its own so that it is gone before the material is destroyed.
        RcShdrMaterialScale row(1);
        row.SetRange(0.00001, 1.0e20);
        const uint32_t style = WN_WS_CHILD | WN_WS_VISIBLE | WN_BS_BITMAP | WN_BS_OWNERDRAW;
        ASSERT_TRUE(row.Create("thumb", style, WnRect{}, &editor, nextId++));
        ASSERT_NE(row.Setup(&nextId, material, THW_ROW_HEIGHT, THW_ROW_TOP, nullptr), nullptr);
        EXPECT_EQ(row.ValueType(), (uint32_t)RI_TYPE_DOUBLE);
        EXPECT_EQ(row.GetControlValue(), 2.5);
        editor.messages.clear();
        drag(row, 10, {20, 35});
        RtData back{};
        ASSERT_EQ(RiEntityGetVariable(material, 0x308002u, &back), RI_OK);
        // 25 pixels at the step of 0.01 add 0.25 to 2.5.
        EXPECT_DOUBLE_EQ(back.u.d, 2.75);
        // Two new positions give two live notices, and the release gives one more.
        EXPECT_EQ(editor.written(1), 2);
        EXPECT_EQ(editor.written(0), 1);
        // Far below the minimum the wheel stops at the smallest scale.
        row.SetStep(1000.0);
        // 30 pixels to the left ask for 2.75 - 30000 = -29997.25. Whole steps of 1000 bring that
        // back up to the first value not below the minimum, which is less than one step above it.
        drag(row, 30, {0});
        ASSERT_EQ(RiEntityGetVariable(material, 0x308002u, &back), RI_OK);
        EXPECT_GE(back.u.d, 0.00001);
        EXPECT_LT(back.u.d, 1000.0);
    }
    RiEntityDestroy(material);
}

// ---- the free-standing wheel

class ThwWheel : public ThwRows {};

TEST_F(ThwWheel, ReportsPressAndReleaseAndMovesOnlyWhenAsked) {
    for (int reportMoves : {0, 1}) {
        SCOPED_TRACE(reportMoves);
        RcThumbEdit wheel(reportMoves);
        const uint32_t style = WN_WS_CHILD | WN_WS_VISIBLE | WN_BS_BITMAP | WN_BS_OWNERDRAW;
        ASSERT_TRUE(wheel.Create("thumb", style, WnRect{}, &editor, nextId++));
        ASSERT_EQ(wheel.Initialise(), 0u);
        wheel.MoveAndSizeToBitmap(20, 30);
        WnRect r{};
        wheel.GetWindowRect(&r);
        EXPECT_EQ(r.right - r.left, 57);
        EXPECT_EQ(r.bottom - r.top, 14);
        editor.messages.clear();
        // The second 14 is no new position, so only two of the three moves are reported. The last
        // point lies 12 pixels from the press.
        drag(wheel, 10, {14, 14, 22});
        std::vector<RtMessageValue> kinds;
        for (const auto &m : editor.messages)
            if (m.first == RC_THUMB_MSG_MOUSE) kinds.push_back(m.second);
        // The values are the numbers of the mouse messages: 0x201 button down, 0x200 move, 0x202
        // button up. Press and release are reported in both modes.
        const std::vector<RtMessageValue> expected =
            reportMoves ? std::vector<RtMessageValue>{0x201, 0x200, 0x200, 0x202}
                        : std::vector<RtMessageValue>{0x201, 0x202};
        EXPECT_EQ(kinds, expected);
        // 12 pixels from the press: the third turn shows wheel image 3.
        EXPECT_EQ(wheel.ShownImage(), RcThumbWheelImage(12));
    }
}

// Stretched, the picture fills the button: each of its pixels covers two
// by two pixels of a button twice its size.
TEST_F(ThwWheel, StretchedPictureFillsTheButton) {
    RcThumbEdit wheel(0);
    const uint32_t style = WN_WS_CHILD | WN_WS_VISIBLE | WN_BS_BITMAP | WN_BS_OWNERDRAW;
    ASSERT_TRUE(wheel.Create("thumb", style, WnRect{}, &editor, nextId++));
    ASSERT_EQ(wheel.Initialise(), 0u);
    wheel.SetResizeImage(1);
    wheel.MoveWindow(0, 40, 114, 28, true);
    // The button has to be painted again at its new size before its surface is read.
    wheel.Invalidate(false);
    wheel.UpdateWindow();
    thwPump();
    std::vector<uint32_t> surface(114 * 28), unscaled(57 * 14);
    ASSERT_TRUE(WnTestReadSurface(wheel.m_hWnd, 0, 0, 114, 28, surface.data()));
    // The same wheel at its natural size serves as the reference for the stretched one.
    wheel.SetResizeImage(0);
    wheel.MoveAndSizeToBitmap(0, 40);
    wheel.Invalidate(false);
    wheel.UpdateWindow();
    thwPump();
    ASSERT_TRUE(WnTestReadSurface(wheel.m_hWnd, 0, 0, 57, 14, unscaled.data()));
    int differing = 0;
    // Halving the coordinates finds the source pixel: (113, 27) belongs to (56, 13), the last one.
    // Differences are counted so that a bad picture gives one failure instead of thousands.
    for (int y = 0; y < 28; ++y)
        for (int x = 0; x < 114; ++x)
            if ((surface[(size_t)y * 114 + x] & 0xFFFFFF) != (unscaled[(size_t)(y / 2) * 57 + x / 2] & 0xFFFFFF))
                ++differing;
    EXPECT_EQ(differing, 0);
}

TEST_F(ThwWheel, ResolutionCodesAndSubRangeOfTheMenu) {
    RcThumbEdit wheel(0);
    // Code 0 gives 0.01, the same as code 3. It stands after 1000.0, so the result cannot be left
    // over from the code before. The codes work before the window exists.
    const std::pair<int, double> codes[] = {{1, 0.0001}, {2, 0.001}, {3, 0.01}, {4, 0.1}, {5, 1.0},
                                            {6, 10.0},   {7, 100.0}, {8, 1000.0}, {0, 0.01}};
    for (const auto &[code, step] : codes) {
        wheel.SetResolution(code);
        EXPECT_EQ(wheel.Step(), step) << code;
    }
    const uint32_t style = WN_WS_CHILD | WN_WS_VISIBLE | WN_BS_BITMAP | WN_BS_OWNERDRAW;
    ASSERT_TRUE(wheel.Create("thumb", style, WnRect{}, &editor, nextId++));
    ASSERT_EQ(wheel.Initialise(), 0u);
    wheel.SetSubRange(0.01, 1.0);
    std::vector<uint32_t> ids;
    WnTestSetMenuAnswer(
        [](WnMenu menu, WnWindow, int call, void *context) -> int {
            if (call == 0)
                for (int i = 0; i < WnGetMenuItemCount(menu); ++i)
                    static_cast<std::vector<uint32_t> *>(context)->push_back(WnGetMenuItemID(menu, i));
            return 0;
        },
        &ids);
    ASSERT_TRUE(WnTestQtMouse(wheel.m_hWnd, 0, 5, 5, 2));
    thwPump();
    // Both ends of the sub-range belong to it. Unlike a row's menu, this one holds no entries for
    // the range and no separators.
    EXPECT_EQ(ids, (std::vector<uint32_t>{1302, 1304, 1303}));
    EXPECT_EQ(wheel.Step(), 0.01);
}

// ---- owner-drawn buttons

// The parent draws the button whenever it needs it, pressed while the
// captured mouse is over it; a release over it clicks, elsewhere not.
TEST_F(ThwWheel, OwnerDrawnButtonIsDrawnByItsParentAndClicksLikeAPushButton) {
    const uint32_t style = WN_WS_CHILD | WN_WS_VISIBLE | WN_BS_OWNERDRAW;
    // Created directly, without a window object, so the editor's own branch draws it. The control
    // id 55 goes in through the menu parameter.
    WnWindow button = WnCreateWindow(0, "BUTTON", "owner", style, 5, 60, 40, 20, editor.m_hWnd,
                                     (void *)(uintptr_t)55, nullptr, nullptr);
    ASSERT_NE(button, nullptr);
    WnUpdateWindow(button);
    thwPump();
    ASSERT_FALSE(editor.drawn.empty());
    // Copied, because later drawing adds to the list and may move its elements.
    const WnDrawItemStruct first = editor.drawn.back();
    EXPECT_EQ(first.CtlType, (uint32_t)WN_ODT_BUTTON);
    EXPECT_EQ(first.CtlID, 55u);
    EXPECT_EQ(first.hwndItem, button);
    EXPECT_EQ(first.rcItem.right, 40);
    EXPECT_EQ(first.rcItem.bottom, 20);
    EXPECT_EQ(first.itemState & WN_ODS_SELECTED, 0u);
    // Lets any outstanding painting happen first, then tells whether the button was last drawn
    // pressed. It needs at least one recorded drawing, which was checked above.
    auto lastState = [&] {
        WnUpdateWindow(button);
        thwPump();
        return editor.drawn.back().itemState & WN_ODS_SELECTED;
    };
    struct Case {
        int releaseX;
        size_t clicks;
    };
    // The button is 40 wide: 30 is back inside and clicks, 90 stays outside and does not.
    for (const Case &c : {Case{30, 1}, Case{90, 0}}) {
        SCOPED_TRACE(c.releaseX);
        editor.clicks.clear();
        ASSERT_TRUE(WnTestQtMouse(button, 0, 10, 10, 1));
        thwPump();
        EXPECT_NE(lastState(), 0u);
        ASSERT_TRUE(WnTestQtMouse(button, 2, 90, 10, 1));   // out
        thwPump();
        EXPECT_EQ(lastState(), 0u);
        ASSERT_TRUE(WnTestQtMouse(button, 2, c.releaseX, 10, 1));
        thwPump();
        // While the button is held, coming back over it shows it pressed again.
        EXPECT_EQ(lastState() != 0u, c.releaseX < 40);
        ASSERT_TRUE(WnTestQtMouse(button, 1, c.releaseX, 10, 1));
        thwPump();
        EXPECT_EQ(lastState(), 0u);
        EXPECT_EQ(editor.clicks.size(), c.clicks);
    }
    WnDestroyWindow(button);
}

// ---- the combo box

TEST_F(ThwWheel, ComboBoxNotifiesOnlyTheUsersChoiceAndKeepsItsListHigh) {
    RcComboBox box(1);
    const uint32_t style = WN_WS_CHILD | WN_WS_VISIBLE | WN_WS_VSCROLL | WN_CBS_DROPDOWNLIST;
    ASSERT_TRUE(box.Create(style, WnRect{10, 10, 150, 110}, &editor, 77));
    for (const char *text : {"one", "two", "three"}) box.AddString(text);
    // Set by the program: no notice.
    box.SetCurSel(1);
    thwPump();
    EXPECT_TRUE(editor.selectionChanges.empty());
    // Chosen by the user with the keyboard's arrow: one notice.
    ASSERT_TRUE(WnTestInjectKey(box.m_hWnd, WN_WM_KEYDOWN, WN_VK_DOWN, 0));
    thwPump();
    EXPECT_EQ(box.GetCurSel(), 2);
    EXPECT_EQ(editor.selectionChanges, std::vector<int>{77});
    // A new placement: the box is made four times as high, once.
    box.MoveWindow(10, 10, 140, 24, true);
    WnRect r{};
    box.GetWindowRect(&r);
    EXPECT_EQ(r.bottom - r.top, 96);
}

}   // namespace
