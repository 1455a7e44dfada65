// GDI object and device-context wrappers: selection answering the previous
// object's wrapper, drawing read back from a memory context's bitmap and a
// window's surface, owned objects freed with their wrappers and temporaries
// for foreign handles freed at idle time.
#include <gtest/gtest.h>

#include "quarnwincls.h"

namespace gditest {

// Red goes into the low byte here, while a pixel read back carries it in the high byte of its 24
// bits: rgb(255, 0, 0) is 0x0000FF, yet the matching constant RED is 0xFF0000. The two forms must
// not be mixed in a comparison.
constexpr WnColour rgb(uint32_t r, uint32_t g, uint32_t b) { return r | (g << 8) | (b << 16); }
constexpr uint32_t WHITE = 0xFFFFFF, RED = 0xFF0000, GREEN = 0x00FF00, BLUE = 0x0000FF;   // as read back

// Reads one pixel without its top byte, which is no part of the colour. A failed read leaves the
// start value, masked to 0xADBEEF, which equals none of the four colours.
uint32_t pixelOf(WcBitmap &bitmap, int x, int y) {
    uint32_t p = 0xDEADBEEF;
    EXPECT_TRUE(WnTestReadBitmap(bitmap.m_hObject, x, y, 1, 1, &p));
    return p & 0xFFFFFF;
}

TEST(WinclsGdi, SelectAnswersThePreviousObjectsWrapperAndDrawingLandsInTheBitmap) {
    WcBitmap bitmap;
    WcPen red(WN_PS_SOLID, 1, rgb(255, 0, 0));
    WcPen green(WN_PS_SOLID, 1, rgb(0, 255, 0));
    WcBrush blue(rgb(0, 0, 255));
    // Declared after the bitmap, pens and brush, the context is destroyed before them, so none of
    // them goes while a live context could still have it selected.
    WcDC dc;
    ASSERT_TRUE(dc.CreateCompatibleDC(nullptr));
    ASSERT_TRUE(bitmap.CreateCompatibleBitmap(&dc, 40, 30));
    EXPECT_EQ(bitmap.GetSize().cx, 40);

    WcBitmap *oldBitmap = dc.SelectObject(&bitmap);
    ASSERT_NE(oldBitmap, nullptr);   // the context's stock bitmap, as a temporary
    EXPECT_NE(oldBitmap, &bitmap);
    EXPECT_EQ(dc.GetCurrentBitmap(), &bitmap);
    EXPECT_TRUE(dc.FillSolidRect(WnRect{0, 0, 40, 30}, rgb(255, 255, 255)));

    WcPen *oldPen = dc.SelectObject(&red);
    ASSERT_NE(oldPen, nullptr);
    EXPECT_EQ(oldPen->m_hObject, WnGetStockObject(WN_BLACK_PEN));
    WcBrush *oldBrush = dc.SelectObject(&blue);
    ASSERT_NE(oldBrush, nullptr);
    // The right and bottom edges are exclusive: the outline runs from 2 to 11, so (11, 11) is red,
    // (12, 12) is still white and (6, 6) has the blue fill.
    EXPECT_TRUE(dc.Rectangle(2, 2, 12, 12));
    dc.MoveTo(0, 20);
    // The end point is not drawn, so the line covers x from 0 to 29: (15, 20) is red and (30, 20)
    // stays white.
    EXPECT_TRUE(dc.LineTo(30, 20));

    // A saved state comes back with its selection.
    int saved = dc.SaveDC();
    EXPECT_GT(saved, 0);
    // Green is selected after the save to give the restore something to undo; GetCurrentPen then
    // has to answer red's own wrapper again.
    EXPECT_EQ(dc.SelectObject(&green), &red);
    EXPECT_TRUE(dc.RestoreDC(saved));
    EXPECT_EQ(dc.GetCurrentPen(), &red);

    // Putting the old objects back answers the permanent wrappers.
    EXPECT_EQ(dc.SelectObject(oldPen), &red);
    EXPECT_EQ(dc.SelectObject(oldBrush), &blue);

    struct Case { int x, y; uint32_t colour; } cases[] = {
        {2, 2, RED}, {11, 11, RED}, {6, 6, BLUE}, {12, 12, WHITE}, {15, 20, RED}, {30, 20, WHITE}, {35, 5, WHITE},
    };
    for (const Case &c : cases) EXPECT_EQ(pixelOf(bitmap, c.x, c.y), c.colour) << c.x << "," << c.y;

    // A clip region keeps drawing inside it until it is taken away.
    WcRgn clip;
    ASSERT_TRUE(clip.CreateRectRgn(30, 0, 40, 10));
    EXPECT_NE(dc.SelectClipRgn(&clip), WN_ERROR);
    WnRect box{};
    EXPECT_NE(dc.GetClipBox(&box), WN_ERROR);
    EXPECT_EQ(box.left, 30);
    // The fill asks for the whole bitmap but lands only in the clip, x from 30 to 39 and y from 0
    // to 9: (35, 5) turns green and (35, 15), white before, stays white.
    EXPECT_TRUE(dc.FillSolidRect(WnRect{0, 0, 40, 30}, rgb(0, 255, 0)));
    EXPECT_EQ(pixelOf(bitmap, 35, 5), GREEN);
    EXPECT_EQ(pixelOf(bitmap, 35, 15), WHITE);
    // With the clip still in place the white fill and the text at (0, 0) below would be cut off
    // left of x = 30.
    EXPECT_NE(dc.SelectClipRgn(nullptr), WN_ERROR);

    // Text: measured, drawn in the text colour, and laid out by DrawText.
    WcFont font;
    ASSERT_TRUE(font.CreateFont(-12, 0, 0, 0, WN_FW_BOLD, 0, 0, 0, 0, 0, 0, 0, 0, "Sans"));
    WnLogFont lf{};
    EXPECT_TRUE(font.GetLogFont(&lf));
    EXPECT_EQ(lf.weight, WN_FW_BOLD);
    WcFont *oldFont = dc.SelectObject(&font);
    ASSERT_NE(oldFont, nullptr);
    // Measured with the new font selected; its height is the one-line height that the two-line
    // DrawText below has to exceed.
    WnSize extent = dc.GetTextExtent("Wide text");
    EXPECT_GT(extent.cx, dc.GetTextExtent("W").cx);
    EXPECT_GT(extent.cy, 0);
    EXPECT_EQ(dc.SetBkMode(WN_TRANSPARENT), WN_OPAQUE);
    dc.SetTextColor(rgb(0, 255, 0));
    // The clipped fill left a green square in the corner, which the count below would take for
    // text, so the bitmap is made white again.
    dc.FillSolidRect(WnRect{0, 0, 40, 30}, rgb(255, 255, 255));
    EXPECT_TRUE(dc.TextOut(0, 0, WcString("WW")));
    uint32_t pixels[40 * 30];
    ASSERT_TRUE(WnTestReadBitmap(bitmap.m_hObject, 0, 0, 40, 30, pixels));
    int green_ = 0;
    // Glyph shapes depend on the font found, so the test asks only for some pixels of the pure
    // text colour, not for a number or a place.
    for (uint32_t p : pixels) green_ += (p & 0xFFFFFF) == GREEN;
    EXPECT_GT(green_, 0);
    WnRect calc{0, 0, 200, 0};
    EXPECT_GT(dc.DrawText("one\ntwo", -1, &calc, WN_DT_CALCRECT), extent.cy);
    // The font wrapper was declared after the context and is destroyed before it, so it must be
    // selected out here.
    EXPECT_EQ(dc.SelectObject(oldFont), &font);
    EXPECT_EQ(dc.SelectObject(oldBitmap), &bitmap);

    // Misuse answers plainly.
    WcDC empty;
    EXPECT_EQ(empty.SelectObject(&red), nullptr);
    EXPECT_FALSE(empty.LineTo(1, 1));
    EXPECT_EQ(empty.GetTextExtent("x").cx, 0);
    // The cast picks the pen overload; a bare nullptr would fit the bitmap, brush and font
    // overloads as well.
    EXPECT_EQ(dc.SelectObject(static_cast<WcPen *>(nullptr)), nullptr);
}

class PaintWnd : public WcWnd {
public:
    int paints = 0;
    void OnPaint() {
        WcPaintDC dc(this);
        ++paints;
        WcBrush brush(rgb(0, 0, 255));
        dc.FillRect(WnRect{0, 0, 10, 10}, &brush);
    }
    WC_DECLARE_MESSAGE_MAP()
};
WC_BEGIN_MESSAGE_MAP(PaintWnd, WcWnd)
    WC_ON_WM_PAINT()
WC_END_MESSAGE_MAP()

TEST(WinclsGdi, WindowContextsDrawOnTheWindowsSurface) {
    PaintWnd wnd;
    ASSERT_TRUE(wnd.CreateEx(0, nullptr, "paint", WN_WS_OVERLAPPED | WN_WS_VISIBLE, 0, 0, 80, 60, nullptr, 0));
    // Invalidate marks the window and UpdateWindow has it painted at once, without a message loop.
    // The count is compared with "at least 1" because creating a visible window may have painted
    // it already.
    wnd.Invalidate(false);
    wnd.UpdateWindow();
    EXPECT_GE(wnd.paints, 1);
    {
        // Each context has a block of its own, so it is released before the surface is read.
        WcClientDC dc(&wnd);
        ASSERT_NE(dc.m_hDC, nullptr);
        EXPECT_TRUE(dc.FillSolidRect(WnRect{20, 0, 30, 10}, rgb(255, 0, 0)));
        EXPECT_TRUE(dc.Ellipse(40, 0, 60, 20));
    }
    {
        WcWindowDC dc(&wnd);
        EXPECT_TRUE(dc.FillSolidRect(WnRect{0, 20, 10, 30}, rgb(0, 255, 0)));
    }
    // One point inside each fill: the square of OnPaint, the client context's and the window
    // context's. The ellipse is checked only by its return value.
    struct Case { int x, y; uint32_t colour; } cases[] = {
        {5, 5, BLUE}, {25, 5, RED}, {5, 25, GREEN},
    };
    for (const Case &c : cases) {
        uint32_t p = 0;
        ASSERT_TRUE(WnTestReadSurface(wnd.m_hWnd, c.x, c.y, 1, 1, &p));
        EXPECT_EQ(p & 0xFFFFFF, c.colour) << c.x << "," << c.y;
    }
    WcClientDC none(nullptr);
    EXPECT_EQ(none.m_hDC, nullptr);
}

TEST(WinclsGdi, OwnedObjectsGoWithTheirWrappersAndForeignOnesGetTemporariesUntilIdle) {
    // Counts are compared with this start value, so objects alive before the test do not disturb
    // them.
    int live = WnTestLiveObjects();
    {
        WcPen pen(WN_PS_SOLID, 1, 0);
        WcRgn region;
        EXPECT_TRUE(region.CreateRectRgn(0, 0, 4, 4));
        EXPECT_EQ(WnTestLiveObjects(), live + 2);
        EXPECT_TRUE(region.CreateRectRgn(0, 0, 8, 8));   // the old region goes
        EXPECT_EQ(WnTestLiveObjects(), live + 2);
    }
    EXPECT_EQ(WnTestLiveObjects(), live);

    // Emptied first, so that the count of 2 below stands for just the foreign pen and the foreign
    // context.
    WcDeleteTempMap();
    WnPen foreign = WnCreatePen(WN_PS_SOLID, 2, rgb(1, 2, 3));
    WnDc foreignDc = WnCreateCompatibleDC(nullptr);
    ASSERT_NE(foreign, nullptr);
    // The temporary's class follows the type of the object: a pen handle gets a WcPen, so
    // WcPen::FromHandle answers the same pointer and WcBrush::FromHandle answers null.
    WcGdiObject *temp = WcGdiObject::FromHandle(foreign);
    ASSERT_NE(temp, nullptr);
    EXPECT_TRUE(temp->IsKindOf(WC_RUNTIME_CLASS(WcPen)));
    EXPECT_EQ(WcPen::FromHandle(foreign), temp);
    EXPECT_EQ(WcBrush::FromHandle(foreign), nullptr);   // not a brush
    EXPECT_EQ(WcGdiObject::FromHandlePermanent(foreign), nullptr);
    WcDC *tempDc = WcDC::FromHandle(foreignDc);
    ASSERT_NE(tempDc, nullptr);
    EXPECT_EQ(WcDC::FromHandle(foreignDc), tempDc);
    EXPECT_EQ(WcGetTemporaryGdiCount(), 2);
    EXPECT_FALSE(temp->DeleteObject());   // a temporary owns nothing
    EXPECT_FALSE(tempDc->DeleteDC());
    EXPECT_EQ(WnGetObjectType(foreign), WN_OBJ_PEN);
    EXPECT_EQ(WcGdiObject::FromHandle(foreign), temp);

    EXPECT_EQ(tempDc->Detach(), foreignDc);   // detached, still freed at idle time
    EXPECT_EQ(WcGetTemporaryGdiCount(), 2);
    WcWinThread thread;
    // From here on temp and tempDc point to freed wrappers; only the raw handles may still be
    // used.
    thread.OnIdle(0);
    EXPECT_EQ(WcGetTemporaryGdiCount(), 0);
    EXPECT_EQ(WnGetObjectType(foreign), WN_OBJ_PEN);   // the foreign object stays
    EXPECT_TRUE(WnDeleteDC(foreignDc));

    // Attached, the handle has a permanent wrapper until detached.
    WcPen owner;
    EXPECT_TRUE(owner.Attach(foreign));
    WcPen other;
    // A handle has at most one permanent wrapper. If a second one could hold the pen, both would
    // delete it at the end.
    EXPECT_FALSE(other.Attach(foreign));
    EXPECT_EQ(WcPen::FromHandle(foreign), &owner);
    EXPECT_EQ(owner.Detach(), foreign);
    EXPECT_EQ(WcGdiObject::FromHandlePermanent(foreign), nullptr);
    // Detach handed the pen back alive, so it can be attached again; DeleteObject then destroys
    // the pen itself and its type reads as 0.
    EXPECT_TRUE(owner.Attach(foreign));
    EXPECT_TRUE(owner.DeleteObject());
    EXPECT_EQ(WnGetObjectType(foreign), 0);
    EXPECT_EQ(WcGdiObject::FromHandle(nullptr), nullptr);
    EXPECT_EQ(WnTestLiveObjects(), live);
}

}   // namespace gditest
