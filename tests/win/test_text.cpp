// Text on device contexts: drawn inside the cell its metrics give, in the
// text colour, from the GUI thread or (through the GUI thread) another one.
#include <atomic>
#include <thread>

#include "winenv.h"

namespace {

using wintest::MemoryCanvas;

// The box of pixels that are not white, or an empty box.
WnRect inked(const std::vector<uint32_t> &px, int w, int h) {
    WnRect r{w, h, 0, 0};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (px[y * w + x] != 0xFFFFFFu) {
                r.left = std::min(r.left, x), r.top = std::min(r.top, y);
                r.right = std::max(r.right, x + 1), r.bottom = std::max(r.bottom, y + 1);
            }
    return r;
}

TEST(WinText, TextLiesInItsCell) {
    MemoryCanvas c(120, 40);
    WnTextMetrics tm;
    ASSERT_TRUE(WnGetTextMetrics(c.dc, &tm));
    ASSERT_GT(tm.height, 0);
    ASSERT_EQ(tm.height, tm.ascent + tm.descent);
    int32_t widths[2];
    ASSERT_TRUE(WnGetCharWidth(c.dc, 'H', 'I', widths));
    EXPECT_EQ(widths[0], tm.aveCharWidth);   // a fixed-pitch font
    WnSetBkMode(c.dc, WN_TRANSPARENT);
    WnSetTextColor(c.dc, WN_RGB(0, 0, 200));
    ASSERT_TRUE(WnTextOut(c.dc, 10, 5, "HIH", 3));
    WnRect r = inked(c.pixels(), 120, 40);
    EXPECT_GE(r.left, 10);
    EXPECT_GE(r.top, 5);
    EXPECT_LE(r.right, 10 + 3 * widths[0]);
    EXPECT_LE(r.bottom, 5 + tm.height);
    EXPECT_GT(r.right - r.left, widths[0]);   // all three letters drawn
    // Baseline alignment puts the cell's ascent above y.
    MemoryCanvas b(120, 40);
    WnSetTextAlign(b.dc, WN_TA_BASELINE);
    WnSetBkMode(b.dc, WN_TRANSPARENT);
    WnTextOut(b.dc, 10, 5 + tm.ascent, "HIH", 3);
    WnRect rb = inked(b.pixels(), 120, 40);
    EXPECT_EQ(rb.top, r.top);
    EXPECT_EQ(rb.bottom, r.bottom);
    // An opaque background fills the whole cell.
    MemoryCanvas o(120, 40);
    EXPECT_EQ(WnGetBkColor(o.dc), WN_RGB(255, 255, 255));   // a new context's
    WnSetBkColor(o.dc, WN_RGB(255, 255, 0));
    EXPECT_EQ(WnGetBkColor(o.dc), WN_RGB(255, 255, 0));
    EXPECT_EQ(WnGetBkColor(nullptr), WN_CLR_INVALID);
    WnTextOut(o.dc, 10, 5, "HIH", 3);
    auto po = o.pixels();
    EXPECT_EQ(po[5 * 120 + 10], 0xFFFF00u);
    EXPECT_EQ(po[(5 + tm.height - 1) * 120 + 10 + 3 * widths[0] - 1], 0xFFFF00u);
    EXPECT_EQ(po[(5 + tm.height) * 120 + 10], 0xFFFFFFu);
}

TEST(WinText, AnotherThreadDrawsTextThroughTheGuiThread) {
    MemoryCanvas c(80, 30), ref(80, 30);
    WnTextOut(ref.dc, 4, 4, "ok", 2);
    std::atomic<bool> done{false};
    std::thread t([&] {
        WnTextOut(c.dc, 4, 4, "ok", 2);
        done = true;
    });
    // The GUI thread serves the drawing inside the layer's wait.
    ASSERT_TRUE(WnWaitServing([](void *d) { return ((std::atomic<bool> *)d)->load() ? 1 : 0; }, &done, 0xFFFFFFFFu));
    t.join();
    EXPECT_EQ(c.pixels(), ref.pixels());
}

}   // namespace
