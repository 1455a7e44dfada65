// The file render options panel (kind 58): the size edits, the type list,
// rendering the session view into files of each type with the view's
// output settings restored, and an existing file kept when nothing is
// rendered.
#include <gtest/gtest.h>

#include <memory>

#include "rendertofile/rtf_fixture.h"

namespace {

using rtffix::Output;
using rtffix::outputOf;

// The host window and the session view come from the base fixture; this class adds the widget,
// held as a member so that the panel it made lasts until TearDown.
class FileRenderOptions : public rtffix::Fixture {
protected:
    // The panel belongs to the widget, so the pointer is only borrowed. The EXPECT checks do not
    // stop the function: a failed cast still returns null, which is why each test asserts on the
    // result before using it.
    RcOptionsFileRender *open() {
        widget = std::make_unique<RcWidgetFileRenderOptions>();
        EXPECT_EQ(widget->Create(&host, "file options", 0x261), 0u);
        auto *panel = dynamic_cast<RcOptionsFileRender *>(widget->GetWindow());
        EXPECT_NE(panel, nullptr);
        pump();
        return panel;
    }
    // The widget was created with the address of the fixture's host, so it must go before the base
    // TearDown, with the pump in between.
    void TearDown() override {
        widget.reset();
        pump();
        rtffix::Fixture::TearDown();
    }
    std::unique_ptr<RcWidgetFileRenderOptions> widget;
};

TEST_F(FileRenderOptions, WithoutAViewEveryControlIsDisabledAndTheSizeIsFiveHundred) {
    RcOptionsFileRender *panel = open();
    ASSERT_NE(panel, nullptr);
    EXPECT_FALSE(WnIsWindowEnabled(item(panel, 50007)));
    EXPECT_FALSE(WnIsWindowEnabled(item(panel, 50001)));
    EXPECT_EQ(text(panel, 50002), "500");
    EXPECT_EQ(text(panel, 50003), "500");
    // The view reaches the panel by message, not through open(), so the checks above see the panel
    // without one. From here the width edit shows the view's own output width instead of 500.
    RfSendGenMsgToWindow(panel, RFM_ID_SETSESSIONVIEW, (RtMessageValue)view, 1, 0, 0);
    EXPECT_EQ(panel->SessionView(), view);
    EXPECT_TRUE(WnIsWindowEnabled(item(panel, 50007)));
    const Output o = outputOf(view);
    EXPECT_EQ(text(panel, 50002), std::to_string(o.width));
    // Deleting the view forgets it.
    RfSendGenMsgToWindow(panel, RFM_ID_DELETEENTITY, (RtMessageValue)view, 0, 0, 0);
    EXPECT_EQ(panel->SessionView(), nullptr);
    EXPECT_FALSE(WnIsWindowEnabled(item(panel, 50007)));
}

TEST_F(FileRenderOptions, SizeEditsAreClampedAndSwallowLetters) {
    RcOptionsFileRender *panel = open();
    ASSERT_NE(panel, nullptr);
    struct Case {
        const char *typed;
        // The order counts: the empty text has no number to store, so the last case keeps the 640
        // of the case before it. 0 and -5 are raised to 1, and 10000 is lowered to 8912.
        int stored;
    } cases[] = {{"0", 1}, {"-5", 1}, {"10000", 8912}, {"640", 640}, {"", 640}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        type(panel, 50002, c.typed);
        // Both the stored number and the edit's text are checked, since a corrected value must
        // also be written back to the edit: after typing 10000 it reads 8912.
        EXPECT_EQ(panel->Width(), c.stored);
        EXPECT_EQ(text(panel, 50002), std::to_string(c.stored));
    }
    // A letter typed into a size edit does not appear.
    WnSetWindowText(item(panel, 50003), "12");
    // WN_WM_CHAR goes through the edit's message handling as a key press does, whereas setting the
    // window text puts the whole string in at once.
    WnSendMessage(item(panel, 50003), WN_WM_CHAR, 'x', 0);
    EXPECT_EQ(text(panel, 50003).find('x'), std::string::npos);
}

TEST_F(FileRenderOptions, OnlyTheObjectMovieShowsTheCustomiseButton) {
    RcOptionsFileRender *panel = open();
    ASSERT_NE(panel, nullptr);
    for (int entry = 0; entry < 7; ++entry) {
        select(panel, 50000, entry);
        // The comparison with 0 turns the visibility result into a bool, so it can be matched
        // against entry == 6. Entries 0 to 5 must hide the button.
        EXPECT_EQ(WnIsWindowVisible(item(panel, 50009)) != 0, entry == 6) << entry;
    }
}

TEST_F(FileRenderOptions, EachImageTypeIsWrittenAtTheChosenSizeAndTheViewIsRestored) {
    RcOptionsFileRender *panel = open();
    ASSERT_NE(panel, nullptr);
    RfSendGenMsgToWindow(panel, RFM_ID_SETSESSIONVIEW, (RtMessageValue)view, 1, 0, 0);
    // Taken before the sizes are typed, so the later comparisons cover the typing as well as the
    // renders.
    const Output before = outputOf(view);
    type(panel, 50002, "96");
    type(panel, 50003, "72");
    // The entry is the zero-based place in the type list. Entry 1, PostScript, is handled after
    // the loop because its check runs an interpreter instead of reading a pixel size.
    struct Case {
        int entry;
        const char *name;
    } cases[] = {{0, "fro.bmp"}, {2, "fro.tga"}, {3, "fro.tif"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + c.name;
        // A file left by an earlier run would otherwise pass for a fresh render.
        std::remove(path.c_str());
        select(panel, 50000, c.entry);
        WnSetWindowText(item(panel, 50001), path.c_str());
        EXPECT_EQ(panel->RenderToFile(), 0u);
        // The format has no newline, so the output is exactly the size. Error text joins it
        // through 2>&1 and shows up in the failure message.
        EXPECT_EQ(rtffix::run("identify -format '%wx%h' '" + path + "' 2>&1"), "96x72");
        EXPECT_TRUE(outputOf(view) == before);
        std::remove(path.c_str());
    }
    const std::string ps = dir + "fro.ps";
    select(panel, 50000, 1);
    WnSetWindowText(item(panel, 50001), ps.c_str());
    EXPECT_EQ(panel->RenderToFile(), 0u);
    // With -q the interpreter prints nothing when the page runs without errors, so empty output is
    // the pass; the nullpage device discards the drawing.
    EXPECT_EQ(rtffix::run("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=nullpage '" + ps + "' 2>&1"), "");
    std::remove(ps.c_str());
}

TEST_F(FileRenderOptions, AnExistingFileIsKeptWhenNothingIsRendered) {
    RcOptionsFileRender *panel = open();
    ASSERT_NE(panel, nullptr);
    RfSendGenMsgToWindow(panel, RFM_ID_SETSESSIONVIEW, (RtMessageValue)view, 1, 0, 0);
    const std::string path = dir + "fro_kept.bmp";
    rtffix::writeAll(path, "earlier picture");
    WnSetWindowText(item(panel, 50001), path.c_str());
    // The render control is busy: nothing is rendered.
    ASSERT_EQ(RfApp()->GetRenderer()->BeginRepaint(nullptr), 1);
    EXPECT_NE(panel->RenderToFile(), 0u);
    // The control must be released before the next part, or that refusal would come from the busy
    // control and not from the bad path.
    RfApp()->GetRenderer()->EndRepaint();
    EXPECT_EQ(rtffix::readAll(path), "earlier picture");
    // A file that cannot be made is a notice and touches nothing.
    const Output before = outputOf(view);
    WnSetWindowText(item(panel, 50001), (dir + "no such folder/x.bmp").c_str());
    EXPECT_NE(panel->RenderToFile(), 0u);
    EXPECT_TRUE(outputOf(view) == before);
    std::remove(path.c_str());
}

TEST_F(FileRenderOptions, AnObjectMovieLeavesTheViewAsItWas) {
    if (RiModuleIsInitialised(RI_MODULE_QTVR, 0) != RI_OK) GTEST_SKIP() << "no movie module";
    RcOptionsFileRender *panel = open();
    ASSERT_NE(panel, nullptr);
    // The movie render steps through several views, so the snapshot is compared after the last
    // frame.
    RfSendGenMsgToWindow(panel, RFM_ID_SETSESSIONVIEW, (RtMessageValue)view, 1, 0, 0);
    const Output before = outputOf(view);
    // A small movie: two by two frames.
    RtData d{};
    d.type = RI_TYPE_NAT32;
    d.u.n32 = 2;
    ASSERT_EQ(RiControlSet(RI_CONTROL_QTVR_PAN_STEPS, &d), 0u);
    ASSERT_EQ(RiControlSet(RI_CONTROL_QTVR_TILT_STEPS, &d), 0u);
    type(panel, 50002, "64");
    type(panel, 50003, "48");
    const std::string path = dir + "fro_object.mov";
    std::remove(path.c_str());
    select(panel, 50000, 6);
    WnSetWindowText(item(panel, 50001), path.c_str());
    EXPECT_EQ(panel->RenderToFile(), 0u);
    EXPECT_GT(rtffix::readAll(path).size(), 0u);
    EXPECT_TRUE(outputOf(view) == before);
    RtData held{};
    // The read has to succeed, so that the null below is the variable's own value and not just the
    // zero held was initialised with.
    ASSERT_EQ(RiEntityGetVariable(view, 0xB08028u, &held), 0u);
    EXPECT_EQ(held.u.ptr, nullptr);   // no closed stream is left with the view
    std::remove(path.c_str());
}

} // namespace

namespace {

// file and filter are what the script answers; shownFilter is what the dialog was opened with,
// recorded for the test to check.
struct FroChosen {
    std::string file;
    uint32_t filter;
    uint32_t shownFilter = 0;
};

// The script is asked for the dialog itself and for any prompt that goes with it. A prompt is
// answered yes and returns early, so it does not overwrite shownFilter.
void froSaveScript(const WnCommonDialogAsk *ask, WnCommonDialogAnswer *answer, void *context) {
    auto *c = static_cast<FroChosen *>(context);
    if (ask->prompt) {
        answer->action = WN_CDLG_YES;
        return;
    }
    c->shownFilter = ask->filterIndex;
    answer->action = WN_CDLG_OK;
    // The answer points into the context's string, so the FroChosen must outlive the Browse()
    // call.
    answer->files = c->file.c_str();
    answer->filterIndex = c->filter;
}

TEST_F(FileRenderOptions, BrowseShowsThePathAndSelectsTheChosenType) {
    RcOptionsFileRender *panel = open();
    ASSERT_NE(panel, nullptr);
    select(panel, 50000, 2);
    // Filters count from 1 and list entries from 0: entry 2 opens the dialog at filter 3, and the
    // chosen filter 4 selects entry 3.
    FroChosen chosen{dir + "fro_browse.tif", 4};
    WnTestSetCommonDialogScript(froSaveScript, &chosen);
    EXPECT_EQ(panel->Browse(), 0u);
    EXPECT_EQ(chosen.shownFilter, 3u);
    EXPECT_EQ(text(panel, 50001), dir + "fro_browse.tif");
    EXPECT_EQ(WnSendMessage(item(panel, 50000), WN_CB_GETCURSEL, 0, 0), 3);
}

} // namespace

namespace {

TEST_F(FileRenderOptions, ResizingLaysTheFileNameAndTheBrowseButtonOutInThirds) {
    RcOptionsFileRender *panel = open();
    ASSERT_NE(panel, nullptr);
    ASSERT_EQ(panel->Layout(), 0u);
    const int m0 = RfApp()->GetMetrics(0);
    WnRect host{}, own{};
    WnGetClientRect(this->host.m_hWnd, &host);
    WnGetWindowRect(panel->m_hWnd, &own);
    const int W = host.right - host.left - 2 * m0;
    EXPECT_EQ(own.right - own.left, W);
    // Gives a child's left edge and width. Window rectangles are in screen coordinates, so the
    // corner is converted to the panel's client area.
    auto at = [panel](int id) {
        WnRect r{};
        WnGetWindowRect(WnGetDlgItem(panel->m_hWnd, id), &r);
        WnPoint corner{r.left, r.top};
        WnScreenToClient(panel->m_hWnd, &corner);
        return std::pair<int, int>{corner.x, r.right - r.left};
    };
    const auto edit = at(50001), browse = at(50004);
    // The inset is read from the layout itself, and the other positions are checked relative to
    // it.
    const int d = edit.first;
    // With W 300, d 10 and m0 6, two thirds of 280 is 186 in whole numbers: the edit is 180 wide
    // and ends at 190, and the button starts at 202.
    EXPECT_EQ(edit.second, 2 * (W - 2 * d) / 3 - m0);
    EXPECT_EQ(browse.first, d + 2 * (W - 2 * d) / 3 + m0);
    EXPECT_EQ(at(50005).second, W);   // the group boxes span the panel
    const auto render = at(50007);
    EXPECT_EQ(render.first, (W - render.second) / 2);
}

} // namespace
