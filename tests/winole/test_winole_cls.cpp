// The class framework's data transfer: a data source on the clipboard with
// a format rendered once on request and released when another takes the
// clipboard, a drop target's handlers in a drag of a data source, and the
// rubber-band tracker.
#include <gtest/gtest.h>

#include <string>

#include "quarnwincls.h"
#include "winole_util.h"

namespace {

// Runs three scenarios against the framework classes: a data source on the clipboard, a data
// source dragged onto a registered target, and a rubber band pulled by a scripted mouse. The
// counting source keeps its tallies of renders and live objects in static counters, so a test can
// still read them once the source is gone. The two mouse scenarios take their steps from a drag
// script, which must be installed before the drag and rewound before it serves another.
class CountingSource : public WcOleDataSource {
public:
    static int renders, alive;
    CountingSource() { ++alive; }
    ~CountingSource() override { --alive; }
    bool OnRenderFileData(uint32_t format, WnStream stream) override {
        ++renders;
        std::string s = "stream for " + std::to_string(format);
        // The count includes the terminating NUL, which readAll later uses to cut the text.
        return WnStreamWrite(stream, s.c_str(), (uint32_t)s.size() + 1, nullptr) == WN_S_OK;
    }
};
int CountingSource::renders = 0;
int CountingSource::alive = 0;

// Collects the stream in pieces of up to 8 bytes. A read at the end may answer WN_S_OK with no
// bytes, so an empty read also ends the loop. Returning through c_str() drops the NUL and whatever
// follows it: "from the source" is stored as 16 bytes and comes back as 15 characters.
std::string readAll(WnStream s) {
    std::string out;
    char buf[8];
    uint32_t got = 0;
    while (WnStreamRead(s, buf, sizeof buf, &got) == WN_S_OK || got) {
        out.append(buf, got);
        if (!got) break;
    }
    return out.c_str();
}

TEST(WinOleCls, DataSourceOnTheClipboard) {
    uint32_t cached = WnRegisterClipboardFormat("winole cached"), delayed = WnRegisterClipboardFormat("winole later");
    // The test never deletes this source; the alive count of 0 further down shows that losing the
    // clipboard destroys it.
    auto *source = new CountingSource;
    source->CacheGlobalData(cached, winole::blockOf("cached text"));
    source->DelayRenderData(delayed);
    ASSERT_TRUE(source->SetClipboard());
    EXPECT_EQ(WcOleDataSource::GetClipboardOwner(), source);

    WcOleDataObject data;
    ASSERT_TRUE(data.AttachClipboard());
    EXPECT_TRUE(data.IsDataAvailable(cached));
    EXPECT_TRUE(data.IsDataAvailable(delayed));
    EXPECT_FALSE(data.IsDataAvailable(WN_CF_TEXT));
    EXPECT_EQ(data.GetFormatCount(), 2);
    // Formats are listed in the order they were added, so index 1 is the delayed one.
    EXPECT_EQ(data.GetFormat(1), delayed);
    WnGlobal g = data.GetGlobalData(cached);
    EXPECT_EQ(winole::textOf(g), "cached text");
    WnGlobalFree(g);
    // Asks twice for the delayed format. The render count of 1 after the loop shows that the
    // second request was served without calling OnRenderFileData again.
    for (int i = 0; i < 2; ++i) {
        WnStream s = data.GetFileData(delayed);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(readAll(s), "stream for " + std::to_string(delayed));
        WnStreamRelease(s);
    }
    EXPECT_EQ(CountingSource::renders, 1);

    // Another window takes the clipboard: the source goes.
    WnWindow other = winole::makeWindow(0, 0, 5, 5);
    ASSERT_TRUE(WnOpenClipboard(other));
    WnEmptyClipboard();
    WnCloseClipboard();
    winole::pump();
    EXPECT_EQ(WcOleDataSource::GetClipboardOwner(), nullptr);
    EXPECT_EQ(CountingSource::alive, 0);
    WnDestroyWindow(other);

    // Flushed: the waiting format is rendered and stays without the source.
    source = new CountingSource;
    source->DelayRenderData(delayed);
    ASSERT_TRUE(source->SetClipboard());
    WcOleDataSource::FlushClipboard();
    EXPECT_EQ(CountingSource::alive, 0);
    // The counter runs on from the first half: one render there and one made by the flush.
    EXPECT_EQ(CountingSource::renders, 2);
    EXPECT_EQ(WnGetClipboardOwner(), nullptr);
    // The object attached at the start is reused, and the source is already destroyed, so nothing
    // is left that could render on request.
    WnStream s = data.GetFileData(delayed);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(readAll(s), "stream for " + std::to_string(delayed));
    WnStreamRelease(s);
}

// Writes each handler call into one string, so a single comparison checks both which handlers ran
// and in what order.
class TextTarget : public WcOleDropTarget {
public:
    std::string log, dropped;
    uint32_t format = WN_CF_TEXT;
    uint32_t OnDragEnter(WcWnd *, WcOleDataObject *data, uint32_t, WnPoint p) override {
        log += "enter(" + std::to_string(p.x) + "," + std::to_string(p.y) + ") ";
        return data->IsDataAvailable(format) ? WN_DROPEFFECT_COPY : WN_DROPEFFECT_NONE;
    }
    uint32_t OnDragOver(WcWnd *, WcOleDataObject *, uint32_t keys, WnPoint) override {
        log += "over ";
        // Differs on purpose from the copy answered on entering: a final effect of move can only
        // come from this handler having run with Shift down.
        return keys & WN_MK_SHIFT ? WN_DROPEFFECT_MOVE : WN_DROPEFFECT_COPY;
    }
    void OnDragLeave(WcWnd *) override { log += "leave "; }
    bool OnDrop(WcWnd *, WcOleDataObject *data, uint32_t effect, WnPoint) override {
        log += "drop(" + std::to_string(effect) + ")";
        // The data was cached as a global block, yet it is read here as a stream, so the drop also
        // covers that conversion.
        WnStream s = data->GetFileData(format);
        dropped = s ? readAll(s) : "";
        if (s) WnStreamRelease(s);
        return true;
    }
};

// Cancels the drag once Control is held and leaves the other cases to the base class.
class CancelOnShift : public WcOleDropSource {
public:
    WnHResult QueryContinueDrag(bool escape, uint32_t keys) override {
        return keys & WN_MK_CONTROL ? WN_DRAGDROP_S_CANCEL : WcOleDropSource::QueryContinueDrag(escape, keys);
    }
};

TEST(WinOleCls, DropTargetHandlersInADrag) {
    WnWindow w = winole::makeWindow(100, 300, 200, 100);
    WcWnd *wnd = WcWnd::FromHandle(w);
    TextTarget target;
    ASSERT_TRUE(target.Register(wnd));
    EXPECT_FALSE(target.Register(wnd));
    WcOleDataSource source;
    source.CacheGlobalData(WN_CF_TEXT, winole::blockOf("from the source"));

    winole::DragScript script;
    // Step points are relative to the window: the window stands at 100,300, but the handler logs
    // enter(10,20). The key step that follows brings an OnDragOver without any mouse movement.
    script.steps = {{WN_DRAG_MOVE, w, {10, 20}, 0},
                    {WN_DRAG_KEYS, nullptr, {}, WN_MK_SHIFT},
                    {WN_DRAG_DROP, nullptr, {}, 0}};
    script.install();
    WnTestSetCursorPos(0, 0);
    WnTestSetDragTimeLimit(2000);
    EXPECT_EQ(source.DoDragDrop(), (uint32_t)WN_DROPEFFECT_MOVE);
    EXPECT_EQ(target.log, "enter(10,20) over drop(2)");
    EXPECT_EQ(target.dropped, "from the source");

    // The source's own decision ends a drag.
    target.log.clear();
    CancelOnShift cancel;
    script.steps = {{WN_DRAG_MOVE, w, {10, 20}, 0}, {WN_DRAG_KEYS, nullptr, {}, WN_MK_CONTROL}};
    // The first drag left next at 3, past the end of the new two-step list; without the rewind the
    // script would only wait.
    script.next = 0;
    EXPECT_EQ(source.DoDragDrop(WN_DROPEFFECT_COPY, &cancel), (uint32_t)WN_DROPEFFECT_NONE);
    // No "over" is logged: the drop source cancels on the key change before the target is asked
    // again.
    EXPECT_EQ(target.log, "enter(10,20) leave ");
    // The hook holds the address of the local script, so it is cleared before the test ends.
    WnTestSetDragScript(nullptr, nullptr);
    WnTestSetDragTimeLimit(0);
    target.Revoke();
    WnDestroyWindow(w);
}

TEST(WinOleCls, RubberBandFollowsTheScriptedMouse) {
    WnWindow w = winole::makeWindow(50, 500, 300, 200);
    WcWnd *wnd = WcWnd::FromHandle(w);
    struct Case {
        std::vector<winole::DragStep> steps;
        bool invert, answer;
        WnRect rect;
    };
    // Each band starts at 10,10. Moving to 5,3 gives {10,10,5,3} when inverting is allowed, and
    // the sides are swapped to {5,3,10,10} when it is not. A band without width answers false but
    // keeps its rectangle; a cancelled one stays at the start point.
    const Case cases[] = {
        {{{WN_DRAG_MOVE, w, {50, 40}, 0}, {WN_DRAG_MOVE, w, {60, 70}, 0}, {WN_DRAG_DROP, nullptr, {}, 0}},
         true, true, {10, 10, 60, 70}},
        {{{WN_DRAG_MOVE, w, {5, 3}, 0}, {WN_DRAG_DROP, nullptr, {}, 0}}, true, true, {10, 10, 5, 3}},
        {{{WN_DRAG_MOVE, w, {5, 3}, 0}, {WN_DRAG_DROP, nullptr, {}, 0}}, false, true, {5, 3, 10, 10}},
        {{{WN_DRAG_MOVE, w, {10, 40}, 0}, {WN_DRAG_DROP, nullptr, {}, 0}}, true, false, {10, 10, 10, 40}},
        {{{WN_DRAG_MOVE, w, {80, 90}, 0}, {WN_DRAG_CANCEL, nullptr, {}, 0}}, true, false, {10, 10, 10, 10}},
    };
    WnTestSetDragTimeLimit(2000);
    for (const Case &c : cases) {
        winole::DragScript script;
        script.steps = c.steps;
        script.install();
        WnPoint start{10, 10};
        // The cursor is set in screen coordinates: with the window at 50,500, the start 10,10
        // becomes 60,510.
        WnClientToScreen(w, &start);
        WnTestSetCursorPos(start.x, start.y);
        WcRectTracker tracker;
        EXPECT_EQ(tracker.TrackRubberBand(wnd, WnPoint{10, 10}, c.invert), c.answer);
        EXPECT_EQ(tracker.m_rect.left, c.rect.left);
        EXPECT_EQ(tracker.m_rect.top, c.rect.top);
        EXPECT_EQ(tracker.m_rect.right, c.rect.right);
        EXPECT_EQ(tracker.m_rect.bottom, c.rect.bottom);
    }
    WnTestSetDragScript(nullptr, nullptr);
    WnTestSetDragTimeLimit(0);
    WnDestroyWindow(w);
}

}   // namespace
