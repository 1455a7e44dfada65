// The render-to-file panel (kind 75): the offered output types, the file
// name's extension following the type, and renders of a copy of the
// session view into each image type, checked by external readers and
// against the in-memory driver's render of the same copy.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "rendertofile/rtf_fixture.h"

namespace {

using rtffix::Output;
using rtffix::outputOf;

// Tests set the shared settings directly, call Refresh() to bring the controls into line, and then
// run Render() or Browse() on the panel.
class RenderToFilePanel : public rtffix::Fixture {
protected:
    // The settings are shared by the whole program, so they go back to their defaults here;
    // otherwise a test would inherit the type, name and resolution of the one before. The create
    // function is registered before open() makes a widget of that kind.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(rtffix::Fixture::SetUp());
        RfApp()->RegisterObject(RC_KIND_WIDGET, RC_KIND_RENDER_TO_FILE, RfCreateRenderToFile, "Render To File");
        RfRenderToFileSettings() = RcRenderToFileSettings{};
    }
    // The panel goes while the host still exists, and the message box answer is set back so that
    // it does not carry over to another test.
    void TearDown() override {
        widget.reset();
        pump();
        WnTestSetMessageBoxAnswer(0);
        rtffix::Fixture::TearDown();
    }
    // Unlike a bare widget, the panel returned here already has the session view, so its controls
    // are enabled. Movies are exposed before the view is sent. The null check is needed because
    // EXPECT_NE does not stop the function.
    RcRenderToFile *open(bool movies = false) {
        widget = std::make_unique<RcWidgetRenderToFile>();
        EXPECT_EQ(widget->Create(&host, "render to file", 0x261), 0u);
        if (movies) widget->ExposeQTVRControls(1);
        auto *panel = dynamic_cast<RcRenderToFile *>(widget->GetWindow());
        EXPECT_NE(panel, nullptr);
        if (panel) RfSendGenMsgToWindow(panel, RFM_ID_SETSESSIONVIEW, (RtMessageValue)view, 1, 0, 0);
        pump();
        return panel;
    }
    // The rows the type list offers, in list order.
    static std::vector<int> offered() {
        std::vector<int> rows;
        for (int p = 0; RfRenderToFileRowAt(p) != RC_RTF_NONE; ++p) rows.push_back(RfRenderToFileRowAt(p));
        return rows;
    }
    // The in-memory driver's render of a copy of the view, as the panel
    // makes it, written to a BMP file.
    std::string memoryRender(const std::string &name) {
        RtEntity *copy = RiEntityCopy(view, nullptr);
        EXPECT_NE(copy, nullptr);
        if (!copy) return "";
        RtData d{};
        d.type = RI_TYPE_BITFIELD;
        d.u.n32 = 0x8000000Cu;
        RiEntitySetVariable(copy, 0xB0800Bu, &d);
        RtImage *image = RiImageCreate();
        d.type = RI_TYPE_GENERICPTR;
        // The driver pointer is set first and the image it draws into second, both under the same
        // generic pointer type.
        d.u.ptr = RiDriverFindFromName(RI_DRIVER_NAME_IMAGE);
        EXPECT_EQ(RiEntitySetVariable(copy, 0xB08017u, &d), 0u);
        d.u.ptr = image;
        EXPECT_EQ(RiEntitySetVariable(copy, 0xB08018u, &d), 0u);
        // The same RtData is reused, so its type has to change from pointer to number before the
        // sizes are set. 768 by 576 is the size that resolution 1 gives in the image type test, so
        // that the two pictures can be compared pixel by pixel.
        d.type = RI_TYPE_NAT32;
        d.u.n32 = 768;
        RiEntitySetVariable(copy, 0xB08015u, &d);
        d.u.n32 = 576;
        RiEntitySetVariable(copy, 0xB08016u, &d);
        EXPECT_EQ(RfRenderViewAndWait(copy), 0u);
        // The application's render view is cleared before the copy is destroyed, so that it does
        // not go on pointing at the copy.
        RfApp()->SetRenderSessionView(nullptr);
        const std::string path = dir + name;
        EXPECT_EQ(RiImageWriteToFile(RiDriverFindFromName("ridrvbmp"), image, path.c_str()), 0u);
        RiImageDestroy(image);
        RiEntityDestroy(copy);
        return path;
    }
    std::unique_ptr<RcWidgetRenderToFile> widget;
};

// Checks the list twice on one panel: first as opened without movies, then after they are exposed,
// when the list and the buttons must follow at once.
TEST_F(RenderToFilePanel, TheOwnFormatAndTheMoviesAreOfferedOnlyAsAllowed) {
    RcRenderToFile *panel = open();
    ASSERT_NE(panel, nullptr);
    std::vector<int> rows = offered();
    EXPECT_EQ(std::count(rows.begin(), rows.end(), 6), 0);   // the own image format
    EXPECT_EQ(std::count(rows.begin(), rows.end(), RC_RTF_OBJECT), 0);
    for (int row : {0, 1, 2, 3, 5}) EXPECT_EQ(std::count(rows.begin(), rows.end(), row), 1) << row;
    // Opening the panel leaves the settings on a type that is really offered, here the first in
    // the list.
    EXPECT_EQ(RfRenderToFileSettings().outputType, rows.front());
    // Without movies the Customise QTVR button is the render button.
    EXPECT_FALSE(WnIsWindowVisible(item(panel, 50009)));
    widget->ExposeQTVRControls(1);
    rows = offered();
    // Exposing the movies is not enough: the object movie row and its button appear only if the
    // module is initialised, so the expected result depends on this.
    const bool module = RiModuleIsInitialised(RI_MODULE_QTVR, 0) == RI_OK;
    EXPECT_EQ(std::count(rows.begin(), rows.end(), RC_RTF_OBJECT), module ? 1 : 0);
    EXPECT_EQ(WnIsWindowVisible(item(panel, 50009)) != 0, module);
}

// Covers a folder name that holds the old extension, a name without one, a type without an
// extension (null), and an unchanged extension. Only in the first does the text change, and then
// only at its end.
TEST_F(RenderToFilePanel, ATypeChangeReplacesOnlyTheTrailingExtension) {
    struct Case {
        const char *path, *from, *to, *expected;
    } cases[] = {
        {"/pictures.tga/view.tga", ".tga", ".bmp", "/pictures.tga/view.bmp"},
        {"/pictures.tga/view", ".tga", ".bmp", "/pictures.tga/view"},
        {"view.tga", ".tga", nullptr, "view.tga"},
        {"view.mov", ".mov", ".mov", "view.mov"},
    };
    for (const Case &c : cases) EXPECT_EQ(RfReplaceTrailingExtension(c.path, c.from, c.to), c.expected) << c.path;
    RcRenderToFile *panel = open();
    ASSERT_NE(panel, nullptr);
    // A path longer than 255 characters is kept whole.
    const std::string longPath = "/" + std::string(300, 'd') + ".tga/image.tga";
    WnSetWindowText(item(panel, 50007), longPath.c_str());
    // The change notice is sent by hand, with the control number in the low word and the
    // notification code in the high word. On it the panel copies the edit's text into the
    // settings.
    WnSendMessage(panel->m_hWnd, WN_WM_COMMAND, (WnWParam)(50007u | (WN_EN_CHANGE << 16)), (WnLParam)item(panel, 50007));
    EXPECT_EQ(RfRenderToFileSettings().fileName, longPath);
    // select() takes a list position, so row 3 is translated first; the two numbers need not be
    // equal.
    select(panel, 50001, RfRenderToFileListPosition(3));
    EXPECT_EQ(RfRenderToFileSettings().outputType, 3);
    EXPECT_EQ(RfRenderToFileSettings().fileName, "/" + std::string(300, 'd') + ".tga/image.bmp");
}

TEST_F(RenderToFilePanel, EachImageTypeIsRenderedAtTheChosenResolutionAndReadBack) {
    RcRenderToFile *panel = open();
    ASSERT_NE(panel, nullptr);
    // Taken before the reference render, so the comparisons below also show that rendering a copy
    // leaves the view alone.
    const Output before = outputOf(view);
    const std::string reference = memoryRender("rtf_reference.bmp");
    // Lossless types must match the reference pixel for pixel. JPEG loses detail and PostScript
    // holds no plain pixel grid, so those two are only read back by an outside program.
    struct Case {
        int row;
        const char *name;
        bool lossless;
        const char *checker;
    } cases[] = {
        {0, "rtf.tga", true, nullptr},
        {1, "rtf.tif", true, "tiffinfo '%s' >/dev/null 2>&1 && echo ok"},
        {3, "rtf.bmp", true, nullptr},
        {2, "rtf.jpg", false, "djpeg '%s' >/dev/null 2>&1 && echo ok"},
        {5, "rtf.ps", false, "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=nullpage '%s' >/dev/null 2>&1 && echo ok"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + c.name;
        std::remove(path.c_str());
        RfRenderToFileSettings().fileName = path;
        RfRenderToFileSettings().outputType = c.row;
        RfRenderToFileSettings().resolution = 1;
        // The settings were changed behind the panel's back; this brings the controls into line
        // before the render.
        panel->Refresh();
        EXPECT_EQ(panel->Render(), 0u);
        if (c.row != 5) EXPECT_EQ(rtffix::run("identify -format '%wx%h' '" + path + "' 2>&1"), "768x576");
        if (c.checker) {
            char command[1024];
            // The checker is itself the format string, so each one must hold exactly one %s, which
            // takes the path.
            std::snprintf(command, sizeof command, c.checker, path.c_str());
            // The tool's own output is dropped and echo runs only if it exits with success, so
            // anything but "ok" and a newline is a failure.
            EXPECT_EQ(rtffix::run(command), "ok\n");
        }
        // The AE metric is the number of differing pixels, so 0 means identical pictures. compare
        // prints it on the error stream, hence 2>&1, and null: throws the difference image away.
        if (c.lossless)
            EXPECT_EQ(rtffix::run("compare -metric AE '" + reference + "' '" + path + "' null: 2>&1"), "0");
        EXPECT_TRUE(outputOf(view) == before);
        std::remove(path.c_str());
    }
    // The scene is in the picture: the reference is not one flat colour.
    EXPECT_NE(rtffix::run("identify -format '%k' '" + reference + "'"), "1");
    std::remove(reference.c_str());
}

// Three refusals in turn are tried on one file: a busy render control, a printer page without a
// print context, and rendering switched off. The text must survive each of them.
TEST_F(RenderToFilePanel, ARefusedRenderLeavesAnExistingFileAlone) {
    RcRenderToFile *panel = open();
    ASSERT_NE(panel, nullptr);
    const std::string path = dir + "rtf_kept.tga";
    rtffix::writeAll(path, "earlier picture");
    RfRenderToFileSettings().fileName = path;
    RfRenderToFileSettings().outputType = 0;
    // The render control is busy.
    ASSERT_EQ(RfApp()->GetRenderer()->BeginRepaint(nullptr), 1);
    EXPECT_NE(panel->Render(), 0u);
    // Released here so that the next two refusals have their own causes.
    RfApp()->GetRenderer()->EndRepaint();
    EXPECT_EQ(rtffix::readAll(path), "earlier picture");
    // The printer page without a print context: a box, nothing rendered.
    const int boxes = WnTestMessageBoxCount();
    RfRenderToFileSettings().resolution = 3;
    EXPECT_NE(panel->Render(), 0u);
    EXPECT_EQ(WnTestMessageBoxCount(), boxes + 1);
    EXPECT_EQ(rtffix::readAll(path), "earlier picture");
    // Rendering disabled: a box instead of a render.
    RfRenderToFileSettings().resolution = 1;
    widget->DisableRendering(1);
    EXPECT_NE(panel->Render(), 0u);
    EXPECT_EQ(WnTestMessageBoxCount(), boxes + 2);
    EXPECT_EQ(rtffix::readAll(path), "earlier picture");
    std::remove(path.c_str());
}

TEST_F(RenderToFilePanel, WithoutAViewTheControlsAreDisabledAndTheViewFollowsTheSession) {
    RcRenderToFile *panel = open();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(WnIsWindowEnabled(item(panel, 50001)));
    // The message only announces a deletion; the view itself still exists, which is why it can be
    // handed back to the panel below.
    RfSendGenMsgToWindow(panel, RFM_ID_DELETEENTITY, (RtMessageValue)view, 0, 0, 0);
    EXPECT_EQ(panel->SessionView(), nullptr);
    EXPECT_FALSE(WnIsWindowEnabled(item(panel, 50001)));
    EXPECT_FALSE(WnIsWindowEnabled(item(panel, 50009)));
    // The arguments are the old and the new entity. The panel has no view at this point, so the
    // old one is null and the panel takes up the new one.
    panel->RFM_ExchangeEntity(nullptr, view, 0xC0880Bu);
    EXPECT_EQ(panel->SessionView(), view);
    panel->RFM_ExchangeEntity(view, nullptr, 0xC0880Bu);   // a null view is ignored
    EXPECT_EQ(panel->SessionView(), view);
}

} // namespace

namespace {

// file and filter are the script's answer; the other two members record how the dialog was opened.
struct RtfChosen {
    std::string file;
    uint32_t filter;
    uint32_t shownFilter = 0;
    int filterCount = 0;
};

// A follow-up prompt is answered yes before anything is recorded, so the filter details stay those
// of the file dialog. The file name is passed as a pointer into the context, which must live until
// Browse() returns.
void rtfSaveScript(const WnCommonDialogAsk *ask, WnCommonDialogAnswer *answer, void *context) {
    auto *c = static_cast<RtfChosen *>(context);
    if (ask->prompt) {
        answer->action = WN_CDLG_YES;
        return;
    }
    c->shownFilter = ask->filterIndex;
    c->filterCount = ask->filterCount;
    answer->action = WN_CDLG_OK;
    answer->files = c->file.c_str();
    answer->filterIndex = c->filter;
}

TEST_F(RenderToFilePanel, TheFileDialogChoosesTheTypeAndTheName) {
    RcRenderToFile *panel = open();
    ASSERT_NE(panel, nullptr);
    RfRenderToFileSettings().outputType = 0;
    RfRenderToFileSettings().fileName = dir + "rtf_browse.tga";
    panel->Refresh();
    // The name and the filter disagree on purpose: a .tga name with the filter of row 3. Filters
    // count from 1, hence the position plus one. The chosen type wins, so the stored name ends in
    // .bmp.
    RtfChosen chosen{dir + "rtf_chosen.tga", (uint32_t)RfRenderToFileListPosition(3) + 1};
    WnTestSetCommonDialogScript(rtfSaveScript, &chosen);
    EXPECT_EQ(panel->Browse(), 0u);
    // Row 0 is first in the list, position 0, so the dialog opens at filter 1.
    EXPECT_EQ(chosen.shownFilter, 1u);
    // One filter per offered row with an extension (the printer has none).
    const std::vector<int> rows = offered();
    EXPECT_EQ(chosen.filterCount,
              (int)std::count_if(rows.begin(), rows.end(), [](int r) { return RfRenderToFileExtension(r) != nullptr; }));
    EXPECT_EQ(RfRenderToFileSettings().outputType, 3);
    EXPECT_EQ(RfRenderToFileSettings().fileName, dir + "rtf_chosen.bmp");
    EXPECT_EQ(text(panel, 50007), dir + "rtf_chosen.bmp");
}

} // namespace

namespace {

TEST_F(RenderToFilePanel, AnObjectMovieIsWrittenFromTheCopyAndTheStreamClosedOnce) {
    if (RiModuleIsInitialised(RI_MODULE_QTVR, 0) != RI_OK) GTEST_SKIP() << "no movie module";
    RcRenderToFile *panel = open(true);
    ASSERT_NE(panel, nullptr);
    double saved[8];
    // The step counts set below belong to the module and not to the panel, so all eight values are
    // saved and written back at the end.
    ASSERT_EQ(RfObjectMovieRead(saved), 0u);
    RtData d{};
    d.type = RI_TYPE_NAT32;
    d.u.n32 = 2;
    ASSERT_EQ(RiControlSet(RI_CONTROL_QTVR_PAN_STEPS, &d), 0u);
    ASSERT_EQ(RiControlSet(RI_CONTROL_QTVR_TILT_STEPS, &d), 0u);
    const Output before = outputOf(view);
    const std::string path = dir + "rtf_object.mov";
    // The second round repeats the render on the same panel, so that anything left over from the
    // first movie would show.
    for (int round = 0; round < 2; ++round) {
        std::remove(path.c_str());
        RfRenderToFileSettings().fileName = path;
        RfRenderToFileSettings().outputType = RC_RTF_OBJECT;
        RfRenderToFileSettings().resolution = 2;
        panel->Refresh();
        EXPECT_TRUE(WnIsWindowEnabled(item(panel, 50010)));   // Customise QTVR
        EXPECT_EQ(panel->Render(), 0u);
        EXPECT_GT(rtffix::readAll(path).size(), 0u);
        EXPECT_TRUE(outputOf(view) == before);
    }
    std::remove(path.c_str());
    RfObjectMovieWrite(saved);
}

} // namespace

namespace {

// Gives a child's rectangle in the dialog's client coordinates. Only the corner is converted and
// the size is added: a child from 110 to 150 on the screen, in a client area starting at 100,
// gives 10 to 50.
WnRect rtfChildRect(WcWnd *dialog, int id) {
    WnRect r{};
    WnGetWindowRect(WnGetDlgItem(dialog->m_hWnd, id), &r);
    WnPoint corner{r.left, r.top};
    WnScreenToClient(dialog->m_hWnd, &corner);
    return WnRect{corner.x, corner.y, corner.x + (r.right - r.left), corner.y + (r.bottom - r.top)};
}

TEST_F(RenderToFilePanel, TheLayoutFillsTheParentLessTheMarginsInTwoColumns) {
    RcRenderToFile *panel = open();
    ASSERT_NE(panel, nullptr);
    // The panel lays itself out on this message, so the rectangles are read only afterwards.
    RfSendGenMsgToWindow(panel, RFM_ID_PARENTNOTIFY, 0, 0, 0, 0);
    const int m0 = RfApp()->GetMetrics(0), m1 = RfApp()->GetMetrics(1);
    WnRect host{}, own{};
    WnGetClientRect(this->host.m_hWnd, &host);
    WnGetWindowRect(panel->m_hWnd, &own);
    EXPECT_EQ(own.right - own.left, host.right - host.left - 2 * m0);
    EXPECT_EQ(own.bottom - own.top, host.bottom - host.top - 2 * m1);
    // The right column ends where the left one began, from the right.
    const WnRect label = rtfChildRect(panel, 50000), type = rtfChildRect(panel, 50001);
    // f is the inset, read from the label, and S the width between the two insets. With W 300, f
    // 10 and m0 6, S is 280: the type list starts at 156, is 134 wide and so ends at 290, the
    // inset from the right edge.
    const int W = host.right - host.left - 2 * m0, f = label.left, S = W - 2 * f;
    EXPECT_EQ(type.left, f + S / 2 + m0);
    EXPECT_EQ(type.right - type.left, S / 2 - m0);
    const WnRect file = rtfChildRect(panel, 50007);
    // The file name starts after a quarter of S, not half: 10 + 70 + 6 = 86 with the same numbers.
    EXPECT_EQ(file.left, f + S / 4 + m0);
}

} // namespace

namespace {

// The create functions are called directly with a null widget. Each must return the error code and
// not build a panel without an owner.
TEST_F(RenderToFilePanel, CreateFunctionsRefuseAMissingWidget) {
    EXPECT_EQ(RfCreateRenderToFile(nullptr, &host, "x", 0x261, 1), 0x40000002u);
    EXPECT_EQ(RfCreateFileRenderOptions(nullptr, &host, "x", 0x261, 1), 0x40000002u);
}

} // namespace

namespace {

TEST_F(RenderToFilePanel, WithMoviesExposedTheCustomiseButtonOpensTheMovieSettings) {
    if (RiModuleIsInitialised(RI_MODULE_QTVR, 0) != RI_OK) GTEST_SKIP() << "no movie module";
    RcRenderToFile *panel = open(true);
    ASSERT_NE(panel, nullptr);
    double saved[8];
    ASSERT_EQ(RfObjectMovieRead(saved), 0u);
    RfRenderToFileSettings().outputType = RC_RTF_OBJECT;
    RfRenderToFileSettings().fileName = dir + "rtf_never.mov";
    panel->Refresh();
    // The script has no captures, so that it can be passed as a plain function, and it reaches
    // this counter through the context pointer.
    int opened = 0;
    WnTestSetDialogScript(
        [](const WnDialogScriptInfo *info, void *context) -> int {
            // Calls without a dialog are answered but not counted, so opened is the number of
            // times the script met the dialog itself.
            if (!info->dialog) return 1;
            ++*static_cast<int *>(context);
            WnWindow edit = WnGetDlgItem(info->dialog, 50065);
            WnSetWindowText(edit, "400");
            // The edit corrects its text when it loses the focus: 400 becomes 360, which the
            // answer 1 (OK) then stores as value 1.
            WnSendMessage(edit, WN_WM_KILLFOCUS, 0, 0);
            return 1;
        },
        &opened);
    click(panel, 50010);
    // The script holds the address of the local counter, so it is removed as soon as the click is
    // done.
    WnTestSetDialogScript(nullptr, nullptr);
    EXPECT_EQ(opened, 1);
    double now[8];
    ASSERT_EQ(RfObjectMovieRead(now), 0u);
    EXPECT_DOUBLE_EQ(now[1], 360.0);
    // The button opened the settings; nothing was rendered.
    EXPECT_EQ(rtffix::readAll(dir + "rtf_never.mov"), "");
    RfObjectMovieWrite(saved);
}

} // namespace
