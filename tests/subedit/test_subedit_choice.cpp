// test_subedit_choice.cpp - the colour, Boolean, enumeration and string
// rows of the shader editors, on entities of the kit's shader table, with a
// scripted user.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fw/fw_app_fixture.h"
#include "quarn/rishaddb.h"
#include "quarnfw/rcshdrchoice.h"
#include "quarnfw/rfcallback.h"
#include "quarnfw/rfstatic.h"
#include "quarnfw/rfwinhelp.h"

namespace {

// Shader-table numbers: the plain colour shader's colour, and the "scaled
// image" background with its file name, aspect mode, rotation and "keep
// texture" arguments.
constexpr RtNat32 CHS_PLAIN_COLOUR = 21;
constexpr uintptr_t CHS_SCALED_IMAGE = 2968;
constexpr uint16_t CHS_FILE_NAME = 2973, CHS_ROTATION = 2975, CHS_KEEP_TEXTURE = 2976;
// The rotation's names: none, 90, 180 and 270 degrees.
constexpr uint16_t CHS_ROTATION_NAMES[] = {3739, 3740, 3741, 3742};
constexpr int CHS_ROW_HEIGHT = 24, CHS_ROW_TOP = 10;

// Takes and dispatches every waiting message of the thread.
void chsPump() {
    WnMessage m;
    while (WnPeekMessage(&m, nullptr, 0, 0, WN_PM_REMOVE)) {
        WnTranslateMessage(&m);
        WnDispatchMessage(&m);
    }
}

// The editor: counts the rows' 0xC00CB and keeps the last first value.
class ChsEditor : public WcWnd {
public:
    WnResult WindowProc(uint32_t message, WnWParam wParam, WnLParam lParam) override {
        if (message == RFM_MESSAGE && ((uint32_t)lParam & ~RFM_ID_POSTED) == RC_SHDR_MSG_WRITTEN) {
            auto *block = reinterpret_cast<RtMessageGeneral *>(wParam);
            ++written;
            lastFirst = block ? block->a : 99;
            if ((uint32_t)lParam & RFM_ID_POSTED) RiDeallocate(block);
            return 0;
        }
        return WcWnd::WindowProc(message, wParam, lParam);
    }
    int written = 0;
    RtMessageValue lastFirst = 99;
};

// What the scripted user does in a common dialog.
struct ChsUser {
    int action = WN_CDLG_CANCEL;
    WnColour colour = 0;
    std::string file;
    int asked = 0;
    int kind = 0;
};

void chsUserScript(const WnCommonDialogAsk *ask, WnCommonDialogAnswer *answer, void *context) {
    auto *user = static_cast<ChsUser *>(context);
    if (ask->call == 0) {
        ++user->asked;
        user->kind = ask->kind;
    }
    answer->action = user->action;
    answer->colour = user->colour;
    answer->files = user->file.empty() ? nullptr : user->file.c_str();
}

class SubeditChoice : public FwApplication {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(FwApplication::SetUp());
        ASSERT_TRUE(editor.CreateEx(0, nullptr, "rows", WN_WS_OVERLAPPEDWINDOW | WN_WS_VISIBLE, 0, 0, 420, 200,
                                    nullptr, 0));
        WnTestSetCommonDialogScript(chsUserScript, &user);
        // Renders run in the caller: a render stop shows as the interrupt
        // flag.
        ASSERT_FALSE(RI_STATUS_FAILED(RfApp()->SetMetrics(RC_METRIC_RENDER_IN_CALLER, 1)));
        RfApp()->ResetInterrupt();
    }
    void TearDown() override {
        WnTestSetCommonDialogScript(nullptr, nullptr);
        for (WcWnd *row : rows) delete row;
        rows.clear();
        editor.DestroyWindow();
        for (RtEntity *e : entities) RiEntityDestroy(e);
        entities.clear();
        FwApplication::TearDown();
    }

    RtEntity *keep(RtEntity *entity) {
        EXPECT_NE(entity, nullptr);
        if (entity) entities.push_back(entity);
        return entity;
    }
    RtEntity *plainColour(double r, double g, double b) {
        RtEntity *e = keep(RiEntityCreateShader((RtConstGString) "Plain", RiShaderCreate(RI_SHADER_CLASS_COLOUR, "plain")));
        RtData v{};
        v.type = RI_TYPE_COLOUR;
        v.u.dv[0] = r;
        v.u.dv[1] = g;
        v.u.dv[2] = b;
        if (e) EXPECT_FALSE(RI_STATUS_FAILED(RcShdrWriteArgument(e, CHS_PLAIN_COLOUR, &v)));
        return e;
    }
    RtEntity *scaledImage() { return keep(RiEntityCreateBackground((RtConstGString) "Picture", (void *)CHS_SCALED_IMAGE)); }

    template <typename Row>
    Row *adopt(Row *row) {
        rows.push_back(row);
        return row;
    }
    RtData query(RtEntity *e, uint16_t argument) {
        RtData v{};
        EXPECT_FALSE(RI_STATUS_FAILED(RcShdrQueryArgument(e, argument, &v)));
        return v;
    }
    std::string text(uint16_t argument, RtEntity *e) {
        RtData v = query(e, argument);
        return v.type == RI_TYPE_STRING && v.u.str ? v.u.str : "";
    }
    // Whether a render stop was asked for since the last look.
    bool renderStopped() { return RfApp()->ResetInterrupt() != 0; }
    void click(WcWnd *window, int x, int y) {
        WnTestInjectMouse(window->m_hWnd, WN_WM_LBUTTONDOWN, x, y, WN_MK_LBUTTON);
        WnTestInjectMouse(window->m_hWnd, WN_WM_LBUTTONUP, x, y, 0);
        chsPump();
    }
    void key(WcWnd *window, uint32_t virtualKey) {
        WnTestInjectKey(window->m_hWnd, WN_WM_KEYDOWN, virtualKey, 0);
        WnTestInjectKey(window->m_hWnd, WN_WM_KEYUP, virtualKey, 0);
        chsPump();
    }

    RcShdrColEdit *colourRow(RtEntity *e) {
        auto *row = adopt(new RcShdrColEdit());
        EXPECT_TRUE(row->Create("", WN_WS_CHILD | WN_WS_VISIBLE, WnRect{0, 0, 0, 0}, &editor, nextId++));
        EXPECT_EQ(row->Setup(&nextId, e, CHS_PLAIN_COLOUR, CHS_ROW_HEIGHT, CHS_ROW_TOP, nullptr, nullptr), 0u);
        chsPump();
        return row;
    }
    RcShdrBoolEdit *boolRow(RtEntity *e) {
        auto *row = adopt(new RcShdrBoolEdit());
        EXPECT_TRUE(row->Create("", WN_WS_CHILD | WN_WS_VISIBLE | WN_BS_CHECKBOX, WnRect{0, 0, 0, 0}, &editor, nextId++));
        EXPECT_EQ(row->Setup(&nextId, e, CHS_KEEP_TEXTURE, CHS_ROW_HEIGHT, CHS_ROW_TOP, nullptr), 0u);
        chsPump();
        return row;
    }
    RcShdrEnumEdit *enumRow(RtEntity *e) {
        auto *row = adopt(new RcShdrEnumEdit());
        EXPECT_TRUE(row->Create(WN_WS_CHILD | WN_WS_VISIBLE | WN_WS_VSCROLL | WN_WS_TABSTOP | WN_CBS_DROPDOWNLIST,
                                WnRect{0, 0, 0, 0}, &editor, nextId++));
        EXPECT_EQ(row->Setup(&nextId, e, CHS_ROTATION, CHS_ROW_HEIGHT, CHS_ROW_TOP, nullptr), 0u);
        chsPump();
        return row;
    }
    RcShdrStrEdit *stringRow(RtEntity *e) {
        auto *row = adopt(new RcShdrStrEdit());
        EXPECT_TRUE(row->Create(WN_WS_CHILD | WN_WS_VISIBLE | WN_WS_TABSTOP | WN_ES_AUTOHSCROLL, WnRect{0, 0, 0, 0},
                                &editor, nextId++));
        EXPECT_EQ(row->Setup(&nextId, e, CHS_FILE_NAME, CHS_ROW_HEIGHT, CHS_ROW_TOP, nullptr), 0u);
        chsPump();
        return row;
    }

    ChsEditor editor;
    ChsUser user;
    unsigned nextId = 100;
    std::vector<WcWnd *> rows;
    std::vector<RtEntity *> entities;
};

std::string chsTexture(const char *name) { return std::string(QUARN_SOURCE_DIR) + "/kit/Sunmills/textures/" + name; }

}  // namespace

// A click on the swatch opens the application's colour chooser: a chosen
// colour is written as the chosen RtColour and the editor told once; a
// cancelled choice writes nothing (the argument keeps its exact doubles,
// not the chooser's 8-bit rounding) and tells nothing.
TEST_F(SubeditChoice, ColourChoiceWritesTheChosenColourAndCancelWritesNothing) {
    RtEntity *e = plainColour(0.3, 0.5, 0.7);
    RcShdrColEdit *row = colourRow(e);
    EXPECT_EQ(row->Colour(), RfColourToCOLORREF(query(e, CHS_PLAIN_COLOUR).u.dv));

    struct Case {
        const char *name;
        int action;
        WnColour colour;
        double expected[3];
        int notices;
    } cases[] = {
        {"cancel", WN_CDLG_CANCEL, 0x00112233u, {0.3, 0.5, 0.7}, 0},
        {"choose", WN_CDLG_OK, 0x00336699u, {0x99 / 255.0, 0x66 / 255.0, 0x33 / 255.0}, 1},
        {"cancel after a choice", WN_CDLG_CANCEL, 0x00FFFFFFu, {0x99 / 255.0, 0x66 / 255.0, 0x33 / 255.0}, 1},
    };
    for (const Case &c : cases) {
        user.action = c.action;
        user.colour = c.colour;
        const int asked = user.asked;
        click(row, 5, 5);
        EXPECT_EQ(user.asked, asked + 1) << c.name;
        EXPECT_EQ(user.kind, WN_CDLG_COLOUR) << c.name;
        RtData v = query(e, CHS_PLAIN_COLOUR);
        ASSERT_EQ(v.type, (RtType)RI_TYPE_COLOUR) << c.name;
        for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(v.u.dv[i], c.expected[i]) << c.name << " component " << i;
        EXPECT_EQ(editor.written, c.notices) << c.name;
        EXPECT_EQ(renderStopped(), c.action == WN_CDLG_OK) << c.name;
        EXPECT_EQ(row->Colour(), RfColourToCOLORREF(c.expected)) << c.name;
    }
    EXPECT_EQ(editor.lastFirst, 0u);

    // The editor's own way in does the same.
    user.action = WN_CDLG_OK;
    user.colour = 0x00000080u;
    EXPECT_EQ(row->ChooseColour(), 0u);
    const double red[3] = {0x80 / 255.0, 0.0, 0.0};
    RtData v = query(e, CHS_PLAIN_COLOUR);
    for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(v.u.dv[i], red[i]);
    EXPECT_EQ(editor.written, 2);
}

// Rows refuse an argument of another type and create nothing.
TEST_F(SubeditChoice, AnArgumentOfAnotherTypeIsRefused) {
    RtEntity *picture = scaledImage();
    auto *colour = adopt(new RcShdrColEdit());
    ASSERT_TRUE(colour->Create("", WN_WS_CHILD | WN_WS_VISIBLE, WnRect{0, 0, 0, 0}, &editor, nextId++));
    auto *check = adopt(new RcShdrBoolEdit());
    ASSERT_TRUE(check->Create("", WN_WS_CHILD | WN_WS_VISIBLE | WN_BS_CHECKBOX, WnRect{0, 0, 0, 0}, &editor, nextId++));
    auto *list = adopt(new RcShdrEnumEdit());
    ASSERT_TRUE(list->Create(WN_WS_CHILD | WN_WS_VISIBLE | WN_CBS_DROPDOWNLIST, WnRect{0, 0, 0, 0}, &editor, nextId++));
    auto *box = adopt(new RcShdrStrEdit());
    ASSERT_TRUE(box->Create(WN_WS_CHILD | WN_WS_VISIBLE, WnRect{0, 0, 0, 0}, &editor, nextId++));
    const unsigned ids = nextId;
    EXPECT_EQ(colour->Setup(&nextId, picture, CHS_ROTATION, 20, 0, nullptr, nullptr), 0x40000102u);
    EXPECT_EQ(check->Setup(&nextId, picture, CHS_FILE_NAME, 20, 0, nullptr), 0x40000102u);
    EXPECT_EQ(list->Setup(&nextId, picture, CHS_KEEP_TEXTURE, 20, 0, nullptr), 0x40000102u);
    EXPECT_EQ(box->Setup(&nextId, picture, CHS_ROTATION, 20, 0, nullptr), 0x40000102u);
    EXPECT_EQ(nextId, ids);
    EXPECT_EQ(colour->Label(), nullptr);
    EXPECT_EQ(box->BrowseButton(), nullptr);
}

// The enumeration's names in its order; the value held picks the entry. A
// choice of the user writes the name index and tells the editor; choosing
// what is shown and selecting by program write nothing.
TEST_F(SubeditChoice, EnumerationShowsTheHeldNameAndWritesTheUsersChoice) {
    RtEntity *picture = scaledImage();
    RtData v{};
    v.type = RI_TYPE_ENUM;
    v.u.n32 = CHS_ROTATION_NAMES[2];
    ASSERT_FALSE(RI_STATUS_FAILED(RcShdrWriteArgument(picture, CHS_ROTATION, &v)));
    RcShdrEnumEdit *row = enumRow(picture);
    ASSERT_EQ(row->Count(), 4u);
    EXPECT_EQ(row->GetCount(), 4);
    for (int i = 0; i < 4; ++i) {
        WcString entry;
        row->GetLBText(i, entry);
        EXPECT_STREQ((const char *)entry, (const char *)RiShaderIndexGetString(CHS_ROTATION_NAMES[i])) << i;
    }
    EXPECT_EQ(row->GetCurSel(), 2);
    EXPECT_EQ(row->CurrentPosition(), 2);

    // A selection by program notifies nothing and writes nothing.
    row->SetCurSel(0);
    chsPump();
    EXPECT_EQ(query(picture, CHS_ROTATION).u.n32, CHS_ROTATION_NAMES[2]);
    EXPECT_EQ(editor.written, 0);

    // Refresh puts the held value back; the user's arrow key chooses the next.
    EXPECT_EQ(row->Refresh(), 0u);
    EXPECT_EQ(row->GetCurSel(), 2);
    EXPECT_FALSE(renderStopped());
    key(row, WN_VK_DOWN);
    // The running render was stopped before the write.
    EXPECT_TRUE(renderStopped());
    EXPECT_EQ(row->GetCurSel(), 3);
    EXPECT_EQ(query(picture, CHS_ROTATION).u.n32, CHS_ROTATION_NAMES[3]);
    EXPECT_EQ(row->CurrentValue(), CHS_ROTATION_NAMES[3]);
    EXPECT_EQ(editor.written, 1);
    EXPECT_EQ(editor.lastFirst, 0u);

    // Past the last entry nothing changes.
    key(row, WN_VK_DOWN);
    EXPECT_EQ(editor.written, 1);

    // The argument changed elsewhere: Refresh selects its entry.
    v.u.n32 = CHS_ROTATION_NAMES[1];
    ASSERT_FALSE(RI_STATUS_FAILED(RcShdrWriteArgument(picture, CHS_ROTATION, &v)));
    EXPECT_EQ(row->Refresh(), 0u);
    EXPECT_EQ(row->GetCurSel(), 1);
    EXPECT_EQ(editor.written, 1);
}

// The check box does not toggle itself: the row toggles it, writes the new
// value once and tells the editor, per click.
TEST_F(SubeditChoice, BooleanClickWritesTheToggledValueOnce) {
    RtEntity *picture = scaledImage();
    RcShdrBoolEdit *row = boolRow(picture);
    const int start = query(picture, CHS_KEEP_TEXTURE).u.n32 ? 1 : 0;
    EXPECT_EQ(row->CheckState(), start);
    EXPECT_EQ(row->GetCheck(), start ? WN_BST_CHECKED : WN_BST_UNCHECKED);
    WnRect r{};
    row->GetClientRect(&r);
    ASSERT_GT(r.right, 0);
    for (int n = 1; n <= 2; ++n) {
        const int expected = (start + n) % 2;
        click(row, r.right / 2, r.bottom / 2);
        EXPECT_EQ(query(picture, CHS_KEEP_TEXTURE).u.n32 ? 1 : 0, expected) << n;
        EXPECT_EQ(row->CheckState(), expected) << n;
        EXPECT_EQ(row->GetCheck(), expected ? WN_BST_CHECKED : WN_BST_UNCHECKED) << n;
        EXPECT_EQ(editor.written, n) << n;
        EXPECT_TRUE(renderStopped()) << n;
    }
}

// Typed text is written on Enter or when the box loses the focus; the
// text already stored writes nothing.
TEST_F(SubeditChoice, StringCommitWritesChangedTextOnce) {
    RtEntity *picture = scaledImage();
    const std::string first = chsTexture("treadplate_tile.bmp");
    RtData v{};
    v.type = RI_TYPE_STRING;
    v.u.str = const_cast<char *>(first.c_str());
    ASSERT_FALSE(RI_STATUS_FAILED(RcShdrWriteArgument(picture, CHS_FILE_NAME, &v)));
    const std::string held = text(CHS_FILE_NAME, picture);
    ASSERT_FALSE(held.empty());
    RcShdrStrEdit *row = stringRow(picture);
    char shown[1024] = {};
    row->GetWindowText(shown, (int)sizeof shown);
    EXPECT_EQ(held, shown);

    // The text already stored: Enter (and the focus change that follows)
    // write nothing.
    row->SetFocus();
    key(row, WN_VK_RETURN);
    EXPECT_EQ(editor.written, 0);
    EXPECT_FALSE(renderStopped());
    EXPECT_EQ(text(CHS_FILE_NAME, picture), held);

    // A typed name (letters included) is written on Enter, once: the
    // commit after the focus change finds nothing to write.
    const std::string second = chsTexture("make_treadplate_tile.py");
    row->SetWindowText("");
    row->SetFocus();
    for (char ch : second) WnTestInjectKey(row->m_hWnd, WN_WM_CHAR, 0, (uint32_t)(unsigned char)ch);
    chsPump();
    row->GetWindowText(shown, (int)sizeof shown);
    EXPECT_EQ(second, shown);
    key(row, WN_VK_RETURN);
    EXPECT_EQ(editor.written, 1);
    EXPECT_EQ(editor.lastFirst, 0u);
    EXPECT_TRUE(renderStopped());
    EXPECT_NE(text(CHS_FILE_NAME, picture).find("make_treadplate_tile.py"), std::string::npos);

    // Leaving the box commits too: an emptied box clears the name, once.
    row->SetFocus();
    row->SetWindowText("");
    editor.SetFocus();
    chsPump();
    EXPECT_EQ(editor.written, 2);
    EXPECT_EQ(text(CHS_FILE_NAME, picture), "");
    row->SetFocus();
    editor.SetFocus();
    chsPump();
    EXPECT_EQ(editor.written, 2);
}

// Browsing a file name: a chosen file is written and shown, the editor told
// once; a cancelled choice keeps the old name in the argument and the box.
TEST_F(SubeditChoice, BrowseWritesTheChosenFileAndCancelKeepsTheOldText) {
    RtEntity *picture = scaledImage();
    const std::string first = chsTexture("treadplate_tile.bmp");
    RtData v{};
    v.type = RI_TYPE_STRING;
    v.u.str = const_cast<char *>(first.c_str());
    ASSERT_FALSE(RI_STATUS_FAILED(RcShdrWriteArgument(picture, CHS_FILE_NAME, &v)));
    const std::string held = text(CHS_FILE_NAME, picture);
    RcShdrStrEdit *row = stringRow(picture);
    RcShdrBrowseButt *browse = row->BrowseButton();
    ASSERT_NE(browse, nullptr);
    WnRect r{};
    browse->GetClientRect(&r);
    ASSERT_GT(r.right, 0);

    // Cancelled: the old name stays in argument and box, nothing is told.
    user.action = WN_CDLG_CANCEL;
    click(browse, r.right / 2, r.bottom / 2);
    EXPECT_EQ(user.asked, 1);
    EXPECT_EQ(user.kind, WN_CDLG_OPEN);
    EXPECT_EQ(text(CHS_FILE_NAME, picture), held);
    char shown[1024] = {};
    row->GetWindowText(shown, (int)sizeof shown);
    EXPECT_EQ(held, shown);
    EXPECT_EQ(editor.written, 0);
    EXPECT_FALSE(renderStopped());

    // Chosen: the new name is written and shown, the editor told once.
    const std::string second = chsTexture("make_treadplate_tile.py");
    user.action = WN_CDLG_OK;
    user.file = second;
    click(browse, r.right / 2, r.bottom / 2);
    EXPECT_EQ(user.asked, 2);
    const std::string now = text(CHS_FILE_NAME, picture);
    EXPECT_NE(now, held);
    EXPECT_NE(now.find("make_treadplate_tile.py"), std::string::npos) << now;
    row->GetWindowText(shown, (int)sizeof shown);
    EXPECT_EQ(now, shown);
    EXPECT_EQ(editor.written, 1);
    EXPECT_TRUE(renderStopped());
}

namespace {

// A window's rectangle in its parent's client coordinates.
WnRect chsPlace(WcWnd *window) {
    WnRect r{};
    window->GetWindowRect(&r);
    WnPoint a{r.left, r.top}, b{r.right, r.bottom};
    WnWindow parent = WnGetParent(window->m_hWnd);
    WnScreenToClient(parent, &a);
    WnScreenToClient(parent, &b);
    return WnRect{a.x, a.y, b.x, b.y};
}

// Width times a decimal fraction in whole pixels.
int chsSlot(int width, double fraction) { return (int)((double)width * fraction + 1e-7); }

std::string chsRect(const WnRect &r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + " " + std::to_string(r.right - r.left) + "x" +
           std::to_string(r.bottom - r.top);
}

}  // namespace

// The rows' windows sit in their slots of the row (W' = the editor's width
// less a vertical scroll bar), and a resize notice lays them out again.
TEST_F(SubeditChoice, RowsLayOutInTheirSlotsAndAgainAfterAResize) {
    RtEntity *picture = scaledImage();
    RcShdrBoolEdit *check = boolRow(picture);
    RcShdrEnumEdit *list = enumRow(picture);
    RcShdrStrEdit *box = stringRow(picture);
    const int h = CHS_ROW_HEIGHT, top = CHS_ROW_TOP;
    for (int pass = 0; pass < 2; ++pass) {
        WnRect outer{};
        editor.GetWindowRect(&outer);
        const int w = outer.right - outer.left - WnGetSystemMetrics(WN_SM_CXVSCROLL);
        const auto rect = [](int x, int y, int cx, int cy) { return WnRect{x, y, x + cx, y + cy}; };
        const int side = 2 * h / 3;
        const int end = chsSlot(w, 0.975);
        const int boxRight = chsSlot(w, 0.65) + (end - chsSlot(w, 0.675) - h);
        const struct {
            const char *name;
            WcWnd *window;
            WnRect expected;
        } cases[] = {
            {"check box label", check->Label(), rect(chsSlot(w, 0.025), top, chsSlot(w, 0.325) - chsSlot(w, 0.025), h)},
            {"check box", check,
             rect(chsSlot(w, 0.35) + (chsSlot(w, 0.65) - chsSlot(w, 0.35) - side) / 2, top + (h - side) / 2, side, side)},
            {"string box", box, rect(chsSlot(w, 0.35), top, boxRight - chsSlot(w, 0.35), h)},
            {"browse button", box->BrowseButton(), rect(end - h, top, h, h)},
        };
        for (const auto &c : cases) {
            ASSERT_NE(c.window, nullptr) << c.name;
            EXPECT_EQ(chsRect(chsPlace(c.window)), chsRect(c.expected)) << c.name << " pass " << pass;
        }
        const WnRect field = chsPlace(list);
        EXPECT_EQ(field.left, chsSlot(w, 0.35)) << pass;
        EXPECT_EQ(field.right, chsSlot(w, 0.975)) << pass;
        EXPECT_EQ(field.top, top) << pass;

        // The editor grows; its resize notice reaches each row.
        editor.MoveWindow(0, 0, 611, 200, true);
        for (WcWnd *row : {(WcWnd *)check, (WcWnd *)list, (WcWnd *)box})
            RfSendGenMsgToWindow(row, RFM_ID_PARENTNOTIFY, 0, 0, 0, 0);
        chsPump();
    }
}

namespace {

// A host whose colour chooser answers a fixed colour and status.
class ChsChooser : public RcCallBackHandler {
public:
    RtStatus SelectColour(WcWnd *, const double[3], double out[3]) override {
        ++calls;
        for (int i = 0; i < 3; ++i) out[i] = status & 0x2u ? -1.0 : colour[i];
        return status;
    }
    double colour[3] = {0, 0, 0};
    RtStatus status = 0;
    int calls = 0;
};

}  // namespace

// With the host's own chooser: a colour less than one 8-bit step from the
// shown one is written as chosen but tells the editor nothing; a failing
// chooser writes nothing; the editor's way in ignores a colour that shows
// the same.
TEST_F(SubeditChoice, HostChooserColoursAreWrittenAsChosen) {
    RtEntity *e = plainColour(0.2, 0.4, 0.6);
    RcShdrColEdit *row = colourRow(e);
    ChsChooser chooser;
    RfApp()->SetCallBackHandler(&chooser);
    const struct {
        const char *name;
        bool viaEditor;
        double chosen[3];
        RtStatus status;
        double expected[3];
        int notices;
    } cases[] = {
        {"a fraction of a step", false, {0.2001, 0.4001, 0.6001}, 0, {0.2001, 0.4001, 0.6001}, 0},
        {"the chooser fails", false, {0.9, 0.9, 0.9}, 0x40000002u, {0.2001, 0.4001, 0.6001}, 0},
        {"a new colour", false, {1.0, 0.0, 0.5}, 0, {1.0, 0.0, 0.5}, 1},
        {"editor: the same 8-bit colour", true, {1.0, 0.0, 0.5005}, 0, {1.0, 0.0, 0.5}, 1},
        {"editor: a new colour", true, {0.0, 1.0, 0.0}, 0, {0.0, 1.0, 0.0}, 2},
    };
    for (const auto &c : cases) {
        for (int i = 0; i < 3; ++i) chooser.colour[i] = c.chosen[i];
        chooser.status = c.status;
        const int calls = chooser.calls;
        if (c.viaEditor) row->ChooseColour();
        else click(row, 5, 5);
        EXPECT_EQ(chooser.calls, calls + 1) << c.name;
        RtData v = query(e, CHS_PLAIN_COLOUR);
        for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(v.u.dv[i], c.expected[i]) << c.name << " component " << i;
        EXPECT_EQ(editor.written, c.notices) << c.name;
    }
    RfApp()->SetCallBackHandler(nullptr);
}
