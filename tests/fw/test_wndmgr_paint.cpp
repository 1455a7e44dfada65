// The split-tree layout's paint pass read back from the owner's surface:
// framed cells with their etched frame and title, frames that do not fit,
// hidden cells, padding margins; drop zones attached to cells; one widget
// placed again; a container window that paints its frames without
// painting again and again.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "fw_app_fixture.h"
#include "quarnfw/rfbasewnd.h"
#include "quarnfw/rfcwnd.h"
#include "quarnfw/rfnotify.h"
#include "quarnfw/rfwindows.h"
#include "quarnfw/rfwndmgr.h"

namespace wndmgrpainttest {

constexpr uint32_t RED = 0xFF0000, DARK = 0x666666, LIGHT = 0xCCCCCC, WHITE = 0xFFFFFF, BLACK = 0x000000;

// A colour reference as the surface keeps it (0xRRGGBB).
uint32_t surfaceColour(WnColour c) { return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF); }
uint32_t face() { return surfaceColour(WnGetSysColor(WN_COLOR_BTNFACE)); }

// The owner's client surface.
struct Surface {
    int width, height;
    std::vector<uint32_t> pixels;
    Surface(WnWindow window, int w, int h) : width(w), height(h), pixels((size_t)w * h) {
        EXPECT_TRUE(WnTestReadSurface(window, 0, 0, w, h, pixels.data()));
    }
    uint32_t at(int x, int y) const { return pixels[(size_t)y * width + x]; }
    int count(const WnRect &r, uint32_t colour) const {
        int n = 0;
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x) n += at(x, y) == colour;
        return n;
    }
    int ink(const WnRect &r, uint32_t background) const {
        return (r.right - r.left) * (r.bottom - r.top) - count(r, background);
    }
};

void fill(WnWindow window, const WnRect &r, uint32_t rgb) {
    WnDc dc = WnGetDC(window);
    WnBrush brush = WnCreateSolidBrush(WN_RGB(rgb >> 16, (rgb >> 8) & 0xFF, rgb & 0xFF));
    WnFillRect(dc, &r, brush);
    WnDeleteObject(brush);
    WnReleaseDC(window, dc);
}

// Extent of a text on a device context of the window, in its font.
WnSize extent(WnWindow window, const char *text) {
    WnDc dc = WnGetDC(window);
    WnObject font = reinterpret_cast<WnObject>(WnSendMessage(window, WN_WM_GETFONT, 0, 0));
    WnObject old = font ? WnSelectObject(dc, font) : nullptr;
    WnSize size{};
    WnGetTextExtentPoint32(dc, text, (int)std::strlen(text), &size);
    if (old) WnSelectObject(dc, old);
    WnReleaseDC(window, dc);
    return size;
}

// The frame's geometry in a cell rectangle.
struct Frame {
    int t, d, x0;
    Frame(WnWindow window, const char *title, const WnRect &r) {
        t = (int)(1.5 * extent(window, "Some Text").cy);
        d = t / 2;
        const int w = extent(window, title).cx;
        x0 = w < (r.right - r.left) - t - 10 ? r.left + d + w + 10 : r.right - d;
    }
};

// A laid-out window that answers WM_CTLCOLORSTATIC as told: the stock null
// brush, or a background colour set on the context.
class Owner : public WcWnd {
public:
    bool nullBrush = false;
    WnColour staticBackground = WN_RGB(0, 200, 0);
    WnResult OnCtlColorStatic(WnWParam wp, WnLParam) {
        if (nullBrush) return reinterpret_cast<WnResult>(WnGetStockObject(WN_NULL_BRUSH));
        WnSetBkColor(reinterpret_cast<WnDc>(wp), staticBackground);
        return reinterpret_cast<WnResult>(WnGetSysColorBrush(WN_COLOR_WINDOW));
    }
    WC_DECLARE_MESSAGE_MAP()
};
WC_BEGIN_MESSAGE_MAP(Owner, WcWnd)
    WC_ON_MESSAGE(WN_WM_CTLCOLORSTATIC, OnCtlColorStatic)
WC_END_MESSAGE_MAP()

// A widget with a child window of the owner.
struct Piece {
    RcWidget widget;
    WcWnd window;
    Piece(WcWnd &owner, int id, const char *text, uint16_t kind = 40) : widget(kind) {
        EXPECT_TRUE(window.Create(nullptr, text, WN_WS_VISIBLE, WnRect{0, 0, 1, 1}, &owner, (uint32_t)id));
        widget.SetWindow(&window);
        widget.SetStyle(0x1 | 0x20);
    }
    ~Piece() { widget.Reset(); }
    WnRect rect() const {
        WnRect r{};
        window.GetWindowRect(&r);
        WnPoint a{r.left, r.top}, b{r.right, r.bottom};
        WnScreenToClient(WnGetParent(window.m_hWnd), &a);
        WnScreenToClient(WnGetParent(window.m_hWnd), &b);
        return WnRect{a.x, a.y, b.x, b.y};
    }
};

bool operator==(const WnRect &a, const WnRect &b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

class FwWndMgrPaint : public FwApplication {
protected:
    Owner owner;
    static constexpr int W = 201, H = 100;
    void SetUp() override {
        FwApplication::SetUp();
        ASSERT_TRUE(owner.CreateEx(0, nullptr, "owner", WN_WS_POPUP | WN_WS_VISIBLE, 0, 0, W, H, nullptr, 0));
    }
};

// The etched frame: dark line d into the cell, open from 10 pixels after
// its left end to x0 where the title is, light line one pixel off; the
// strips outside the widget in the face colour. Nothing moves.
TEST_F(FwWndMgrPaint, FramedCellShowsItsFrameAndTitle) {
    RcWndMgr mgr;
    ASSERT_EQ(mgr.Initialise(&owner, 0x100000, 0), 0u);
    Piece a(owner, 1, "Title");
    ASSERT_EQ(mgr.AddWidget(&a.widget, nullptr, 0, 0), 0u);
    ASSERT_EQ(mgr.ReDraw(nullptr, 0), 0u);
    const Frame f(owner.m_hWnd, "Title", WnRect{0, 0, W, H});
    ASSERT_GT(f.t, 4);
    EXPECT_TRUE(a.rect() == (WnRect{f.t, f.t, W - f.t, H - f.t}));
    fill(owner.m_hWnd, WnRect{0, 0, W, H}, RED);
    a.window.MoveWindow(3, 4, 5, 6, 1);
    ASSERT_EQ(mgr.RePaint(nullptr), 0u);
    EXPECT_TRUE(a.rect() == (WnRect{3, 4, 8, 10}));   // painting places nothing
    const Surface s(owner.m_hWnd, W, H);
    const int d = f.d, top = d, left = d, right = W - d, bottom = H - d;
    // The top line: dark from x0 to the right end and over the first ten
    // pixels; nothing dark in the title's gap.
    EXPECT_EQ(s.count(WnRect{f.x0, top, right + 1, top + 1}, DARK), right + 1 - f.x0);
    EXPECT_EQ(s.count(WnRect{left, top, left + 10, top + 1}, DARK), 10);
    EXPECT_EQ(s.count(WnRect{left + 10, top, f.x0, top + 1}, DARK), 0);
    // The sides and bottom, dark with the light line beside them.
    for (int y : {top + 5, H / 2, bottom - 3}) {
        SCOPED_TRACE(y);
        EXPECT_EQ(s.at(left, y), DARK);
        EXPECT_EQ(s.at(left + 1, y), LIGHT);
        EXPECT_EQ(s.at(right, y), DARK);
        EXPECT_EQ(s.at(right + 1, y), LIGHT);
    }
    EXPECT_EQ(s.at(W / 2, bottom), DARK);
    EXPECT_EQ(s.at(W / 2, bottom + 1), LIGHT);
    EXPECT_EQ(s.at(f.x0 + 2, top + 1), LIGHT);
    // The title's text in the gap, from (left + 10, d / 4).
    const WnSize title = extent(owner.m_hWnd, "Title");
    const WnRect gap{left + 10, d / 4, left + 10 + title.cx, d / 4 + title.cy};
    EXPECT_GT(s.count(gap, BLACK), 5);
    EXPECT_EQ(s.count(WnRect{0, 0, left + 10, H}, BLACK), 0);
    // The face colour in the strips, and not under the widget.
    EXPECT_EQ(s.at(1, 1), face());
    EXPECT_EQ(s.at(W - 2, H - 2), face());
    EXPECT_EQ(s.at(W / 2, f.t + 3), RED);
}

// A cell no larger than the frame's inset: the widget gets an empty
// rectangle and the paint pass fills the cell with the context's
// background.
TEST_F(FwWndMgrPaint, FrameThatDoesNotFitFillsTheCell) {
    RcWndMgr mgr;
    ASSERT_EQ(mgr.Initialise(&owner, 0x100000, 0), 0u);
    Piece a(owner, 1, "Title");
    ASSERT_EQ(mgr.AddWidget(&a.widget, nullptr, 0, 0), 0u);
    const Frame f(owner.m_hWnd, "Title", WnRect{0, 0, W, H});
    const WnRect cell{10, 10, 10 + f.t, 60};
    ASSERT_EQ(mgr.ReDraw(&cell, 0), 0u);
    const WnRect placed = a.rect();
    EXPECT_EQ(placed.right - placed.left, 0);
    EXPECT_EQ(placed.bottom - placed.top, 0);
    fill(owner.m_hWnd, WnRect{0, 0, W, H}, RED);
    ASSERT_EQ(mgr.RePaint(&cell), 0u);
    const Surface s(owner.m_hWnd, W, H);
    const int area = (cell.right - cell.left) * (cell.bottom - cell.top);
    EXPECT_EQ(s.count(cell, WHITE), area);
    EXPECT_EQ(s.count(WnRect{0, 0, W, H}, RED), W * H - area);
}

// A hidden cell: the face colour, the message in the middle on one line.
TEST_F(FwWndMgrPaint, HiddenCellShowsTheMessageCentred) {
    WcString message;
    RfGetNotifyResourceString(8142, message);
    EXPECT_STREQ((const char *)message, "This view is hidden.");
    RcWndMgr mgr;
    ASSERT_EQ(mgr.Initialise(&owner, 0, 0), 0u);
    Piece a(owner, 1, "a");
    ASSERT_EQ(mgr.AddWidget(&a.widget, nullptr, 0, 0), 0u);
    ASSERT_EQ(mgr.RemoveWidget(&a.widget, 1), 0u);
    fill(owner.m_hWnd, WnRect{0, 0, W, H}, RED);
    ASSERT_EQ(mgr.RePaint(nullptr), 0u);
    const Surface s(owner.m_hWnd, W, H);
    const WnSize text = extent(owner.m_hWnd, message);
    ASSERT_LT(text.cx, W);
    const int x = (W - text.cx) / 2, y = (H - text.cy) / 2;
    const WnRect box{x, y, x + text.cx, y + text.cy};
    EXPECT_GT(s.count(box, BLACK), 5);
    EXPECT_GT(s.ink(box, face()), 20);
    EXPECT_EQ(s.ink(WnRect{0, 0, W, H}, face()), s.ink(box, face()));   // nothing outside the line
}

// Padding margins: the widget's background colour, else the context's
// background as the owner's WM_CTLCOLORSTATIC leaves it, and nothing when
// the owner answers with the null brush.
TEST_F(FwWndMgrPaint, PaddingMarginsTakeTheBackground) {
    struct Case {
        const char *name;
        int32_t widgetColour;
        bool nullBrush;
        uint32_t expected;
    } cases[] = {
        {"own colour", (int32_t)WN_RGB(0, 128, 255), false, 0x0080FF},
        {"own colour beats the null brush", (int32_t)WN_RGB(0, 128, 255), true, 0x0080FF},
        {"context's background", (int32_t)0xFF000000, false, 0x00C800},
        {"null brush", (int32_t)0xFF000000, true, RED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RcWndMgr mgr;
        ASSERT_EQ(mgr.Initialise(&owner, 0, 0), 0u);
        Piece a(owner, 1, "a");
        a.widget.SetPadding(RcRect(5, 6, 7, 8));
        a.widget.SetBGColour(c.widgetColour);
        owner.nullBrush = c.nullBrush;
        ASSERT_EQ(mgr.AddWidget(&a.widget, nullptr, 0, 0), 0u);
        ASSERT_EQ(mgr.ReDraw(nullptr, 0), 0u);
        EXPECT_TRUE(a.rect() == (WnRect{5, 6, W - 7, H - 8}));
        fill(owner.m_hWnd, WnRect{0, 0, W, H}, RED);
        ASSERT_EQ(mgr.RePaint(nullptr), 0u);
        const Surface s(owner.m_hWnd, W, H);
        EXPECT_EQ(s.count(WnRect{0, 0, 5, H}, c.expected), 5 * H);
        EXPECT_EQ(s.count(WnRect{W - 7, 0, W, H}, c.expected), 7 * H);
        EXPECT_EQ(s.count(WnRect{5, 0, W - 7, 6}, c.expected), (W - 12) * 6);
        EXPECT_EQ(s.count(WnRect{5, H - 8, W - 7, H}, c.expected), (W - 12) * 8);
        EXPECT_EQ(s.count(WnRect{5, 6, W - 7, H - 8}, RED), (W - 12) * (H - 14));
    }
}

// Drop zones: refusals, then one kept over its widget by the layout;
// one widget placed again in its cell; unknown and windowless widgets.
TEST_F(FwWndMgrPaint, DropZonesAndOneWidgetPlacedAgain) {
    RcWndMgr mgr;
    ASSERT_EQ(mgr.Initialise(&owner, 0, 0), 0u);
    Piece a(owner, 1, "a"), b(owner, 2, "b"), stranger(owner, 3, "c");
    Piece zone(owner, 4, "zone", 16), other(owner, 5, "other", 16), notZone(owner, 6, "not a zone");
    ASSERT_EQ(mgr.AddWidget(&a.widget, nullptr, 0, 0), 0u);
    ASSERT_EQ(mgr.AddWidget(&b.widget, &a.widget, RC_PLACE_RIGHT, 0), 0u);
    struct Refusal {
        const char *name;
        RcWidget *widget, *dropZone;
    } refusals[] = {
        {"no widget", nullptr, &zone.widget},
        {"no drop zone", &a.widget, nullptr},
        {"not of the drop-zone kind", &a.widget, &notZone.widget},
        {"widget not in the tree", &stranger.widget, &zone.widget},
    };
    for (const Refusal &r : refusals) EXPECT_EQ(mgr.SetDropZone(r.widget, r.dropZone), 0x40000002u) << r.name;
    ASSERT_EQ(mgr.SetDropZone(&b.widget, &zone.widget), 0u);
    EXPECT_EQ(mgr.SetDropZone(&a.widget, &zone.widget), 0x40000002u);   // attached already
    EXPECT_TRUE(WnGetWindowLongPtr(zone.window.m_hWnd, WN_GWL_EXSTYLE) & WN_WS_EX_CLIENTEDGE);
    EXPECT_FALSE(WnGetWindowLongPtr(other.window.m_hWnd, WN_GWL_EXSTYLE) & WN_WS_EX_CLIENTEDGE);
    ASSERT_EQ(mgr.ReDraw(nullptr, 0), 0u);
    const WnRect cellA = a.rect(), cellB = b.rect();
    EXPECT_TRUE(cellB == (WnRect{51, 0, W, H}));
    EXPECT_TRUE(zone.rect() == cellB);
    // Moved away, one widget (with its drop zone) goes back; the other stays.
    for (Piece *p : {&a, &b, &zone}) p->window.MoveWindow(1, 2, 3, 4, 1);
    ASSERT_EQ(mgr.ReDrawWidget(&b.widget, 1), 0u);
    EXPECT_TRUE(b.rect() == cellB);
    EXPECT_TRUE(zone.rect() == cellB);
    EXPECT_TRUE(a.rect() == (WnRect{1, 2, 4, 6}));
    ASSERT_EQ(mgr.ReDrawWidget(&a.widget, 0), 0u);
    EXPECT_TRUE(a.rect() == cellA);
    EXPECT_EQ(mgr.ReDrawWidget(&stranger.widget, 0), 0x40000002u);
    EXPECT_EQ(mgr.ReDrawWidget(nullptr, 0), 0x40000002u);
    a.widget.Reset();   // in the tree, without window
    EXPECT_EQ(mgr.ReDrawWidget(&a.widget, 0), 0x40000002u);
    // A removed drop zone leaves its cell: it can be attached again.
    ASSERT_EQ(mgr.RemoveWidget(&zone.widget, 0), 0u);
    EXPECT_EQ(mgr.SetDropZone(&b.widget, &zone.widget), 0u);
}

// Paints of the container's window, counted on its procedure.
WnWindowProc containerProc = nullptr;
int paints = 0;
WnResult countingProc(WnWindow window, uint32_t message, WnWParam wp, WnLParam lp) {
    if (message == WN_WM_PAINT) ++paints;
    return WnCallWindowProc(containerProc, window, message, wp, lp);
}

void pumpFor(uint32_t ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        WnMessage m;
        if (WnPeekMessage(&m, nullptr, 0, 0, WN_PM_REMOVE)) WnDispatchMessage(&m);
        else WnWaitServing([](void *) { return 0; }, nullptr, 10);
    }
}

// A framed container with auto paint: its paint fills the face colour and
// draws the frames, once per invalidation; the mixin's paint pass (outside
// a paint) draws them again without asking for another paint.
TEST_F(FwWndMgrPaint, ContainerPaintsItsFramesOnce) {
    RcWidgetContainer c;
    ASSERT_EQ(c.Create(&owner, "container", 0x261), 0u);
    ASSERT_EQ(c.MoveWindow(0, 0, W, H, 1), 0u);
    ASSERT_EQ(c.SetActive(1, 0), 0u);
    RcBaseWnd *mixin = RfBaseWndFromWinObject(c.GetWindow());
    ASSERT_NE(mixin, nullptr);
    RcWidgetCWnd k;
    ASSERT_EQ(k.Create(c.GetWindow(), "Framed", 0x261), 0u);
    ASSERT_EQ(mixin->AddWidget(&k, nullptr, 0, 1, 0), 0u);
    const WnWindow h = c.GetWindow()->m_hWnd;
    containerProc = reinterpret_cast<WnWindowProc>(WnGetWindowLongPtr(h, WN_GWL_WNDPROC));
    ASSERT_NE(containerProc, nullptr);
    WnSetWindowLongPtr(h, WN_GWL_WNDPROC, reinterpret_cast<intptr_t>(countingProc));
    paints = 0;
    ASSERT_EQ(c.ModifyStyle(0, RC_BWSTYLE_AUTO_PAINT | RC_BWSTYLE_OUTLINES), 0u);
    WnInvalidateRect(h, nullptr, 1);
    pumpFor(300);
    EXPECT_GE(paints, 1);
    EXPECT_LE(paints, 3);
    const Frame f(h, "Framed", WnRect{0, 0, W, H});
    auto framed = [&](const char *when) {
        SCOPED_TRACE(when);
        const Surface s(h, W, H);
        EXPECT_EQ(s.at(1, 1), face());
        EXPECT_EQ(s.at(f.d, H / 2), DARK);
        EXPECT_EQ(s.at(f.d + 1, H / 2), LIGHT);
        EXPECT_EQ(s.at(W - f.d, H / 2), DARK);
        EXPECT_EQ(s.count(WnRect{f.x0, f.d, W - f.d + 1, f.d + 1}, DARK), W - f.d + 1 - f.x0);
    };
    framed("painted");
    fill(h, WnRect{0, 0, W, H}, RED);
    const int before = paints;
    ASSERT_EQ(mixin->RePaint(), 0u);
    framed("painted again by the mixin");
    pumpFor(100);
    EXPECT_EQ(paints, before);
    WnSetWindowLongPtr(h, WN_GWL_WNDPROC, reinterpret_cast<intptr_t>(containerProc));
}

}   // namespace wndmgrpainttest
