// Bitmap statics: an SS_BITMAP static shows the bitmap STM_SETIMAGE gave it,
// at the top-left corner or centred with SS_CENTERIMAGE, on the background
// its parent answers to WM_CTLCOLORSTATIC; STM_SETIMAGE answers the previous
// handle and STM_GETIMAGE the current one; other image types, handles that
// are no bitmap and statics of other styles are refused; the static keeps
// showing its picture after the caller deleted the bitmap.
#include <cstdio>
#include <string>
#include <vector>

#include "bitmap_helpers.h"
#include "winenv.h"

namespace static_bitmap_test {

constexpr int kStaticW = 40, kStaticH = 20;
constexpr int kImageW = 16, kImageH = 8;
constexpr uint32_t kLeft = 0xFF0000u, kRight = 0x0000FFu, kParentBrush = 0x00A000u;

using wintest::colourOf;
using wintest::pumpAll;

uint32_t rgbOf(WnColour c) { return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF); }

// A 16 by 8 bitmap: its left half one colour, its right half another.
WnBitmap twoColourBitmap(uint32_t left = kLeft, uint32_t right = kRight) {
    return wintest::twoColourBitmap(kImageW, kImageH, left, right);
}

// A parent that answers its statics' colour request with its brush (none:
// the default answer).
WnBrush parentBrush = nullptr;
WnResult parentProc(WnWindow w, uint32_t m, WnWParam wp, WnLParam lp) {
    if (m == WN_WM_CTLCOLORSTATIC && parentBrush) return (WnResult)parentBrush;
    return WnDefWindowProc(w, m, wp, lp);
}

struct Parent {
    WnWindow window = nullptr;
    Parent() {
        window = wintest::createParent("test_static_bitmap_parent", parentProc, "parent", 200, 120);
    }
    ~Parent() { WnDestroyWindow(window); }
    WnWindow addStatic(uint32_t style) const {
        return WnCreateWindow(0, "STATIC", "", WN_WS_CHILD | WN_WS_VISIBLE | style, 10, 10, kStaticW, kStaticH, window,
                              (void *)5, nullptr, nullptr);
    }
};

std::vector<uint32_t> grab(WnWindow control) { return wintest::grabControl(control, kStaticW, kStaticH); }

// What the static should show: the background with the two-colour image at
// (x, y) (x < 0: no image).
std::vector<uint32_t> expected(uint32_t background, int x, int y, uint32_t left = kLeft, uint32_t right = kRight) {
    std::vector<uint32_t> px((size_t)kStaticW * kStaticH, background);
    if (x < 0) return px;
    for (int j = 0; j < kImageH; ++j)
        for (int i = 0; i < kImageW; ++i) px[(size_t)(y + j) * kStaticW + x + i] = i < kImageW / 2 ? left : right;
    return px;
}

// Where the first difference lies, for the failure message.
std::string firstDifference(const std::vector<uint32_t> &got, const std::vector<uint32_t> &want) {
    for (size_t i = 0; i < got.size() && i < want.size(); ++i)
        if (got[i] != want[i]) {
            char text[96];
            std::snprintf(text, sizeof text, "at (%d, %d): 0x%06X, expected 0x%06X", (int)(i % kStaticW),
                          (int)(i / kStaticW), got[i], want[i]);
            return text;
        }
    return "sizes differ";
}

#define EXPECT_PICTURE(got, want) EXPECT_TRUE((got) == (want)) << firstDifference((got), (want))

TEST(StaticBitmap, PaintsTheImageCentredOrAtTheTopLeftOnTheParentsBackground) {
    struct Case { uint32_t style; bool brush; int x, y; };
    const Case cases[] = {
        {WN_SS_BITMAP | WN_SS_CENTERIMAGE, true, (kStaticW - kImageW) / 2, (kStaticH - kImageH) / 2},
        {WN_SS_BITMAP, true, 0, 0},
        {WN_SS_BITMAP | WN_SS_CENTERIMAGE | WN_SS_NOTIFY, false, (kStaticW - kImageW) / 2, (kStaticH - kImageH) / 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "style 0x" << std::hex << c.style << (c.brush ? " with" : " without")
                                        << " the parent's brush");
        Parent parent;
        WnBrush brush = WnCreateSolidBrush(colourOf(kParentBrush));
        parentBrush = c.brush ? brush : nullptr;
        uint32_t background = c.brush ? kParentBrush : rgbOf(WnGetSysColor(WN_COLOR_BTNFACE));
        WnWindow control = parent.addStatic(c.style);
        ASSERT_NE(control, nullptr);
        EXPECT_PICTURE(grab(control), expected(background, -1, 0)) << " before an image";
        WnBitmap bitmap = twoColourBitmap();
        EXPECT_EQ(WnSendMessage(control, WN_STM_SETIMAGE, WN_IMAGE_BITMAP, (WnLParam)bitmap), 0);
        EXPECT_PICTURE(grab(control), expected(background, c.x, c.y));
        WnDestroyWindow(control);
        WnDeleteObject(bitmap);
        WnDeleteObject(brush);
        parentBrush = nullptr;
    }
}

TEST(StaticBitmap, SetImageAnswersThePreviousHandleAndRefusesWhatItCannotShow) {
    Parent parent;
    WnWindow control = parent.addStatic(WN_SS_BITMAP | WN_SS_CENTERIMAGE);
    WnWindow text = parent.addStatic(WN_SS_LEFT);
    ASSERT_NE(control, nullptr);
    ASSERT_NE(text, nullptr);
    WnBitmap a = twoColourBitmap(), b = twoColourBitmap(kRight, kLeft);
    WnBrush notBitmap = WnCreateSolidBrush(colourOf(kParentBrush));
    struct Step { WnWindow to; WnWParam type; WnLParam image; WnResult answer; WnLParam shown; };
    const Step steps[] = {
        {control, WN_IMAGE_BITMAP, (WnLParam)a, 0, (WnLParam)a},
        {control, WN_IMAGE_BITMAP, (WnLParam)b, (WnLParam)a, (WnLParam)b},
        {control, 1, (WnLParam)a, 0, (WnLParam)b},                          // an icon: not a bitmap static's
        {control, WN_IMAGE_BITMAP, (WnLParam)notBitmap, 0, (WnLParam)b},    // a brush
        {control, WN_IMAGE_BITMAP, (WnLParam)0x7FFF1234, 0, (WnLParam)b},   // no object at all
        {control, WN_IMAGE_BITMAP, 0, (WnLParam)b, 0},                      // none
        {control, WN_IMAGE_BITMAP, (WnLParam)a, 0, (WnLParam)a},
        {text, WN_IMAGE_BITMAP, (WnLParam)a, 0, 0},                         // a text static shows no bitmap
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(testing::Message() << (s.to == text ? "text static" : "bitmap static") << " type " << s.type
                                        << " image " << std::hex << s.image);
        EXPECT_EQ(WnSendMessage(s.to, WN_STM_SETIMAGE, s.type, s.image), s.answer);
        EXPECT_EQ(WnSendMessage(s.to, WN_STM_GETIMAGE, WN_IMAGE_BITMAP, 0), s.shown);
    }
    // The picture follows: none after NULL, then a's.
    uint32_t face = rgbOf(WnGetSysColor(WN_COLOR_BTNFACE));
    EXPECT_PICTURE(grab(control), expected(face, (kStaticW - kImageW) / 2, (kStaticH - kImageH) / 2));
    EXPECT_EQ(WnSendMessage(control, WN_STM_SETIMAGE, WN_IMAGE_BITMAP, 0), (WnLParam)a);
    EXPECT_PICTURE(grab(control), expected(face, -1, 0));
    // Taking a copy of the pixels leaves no GDI object behind.
    int live = WnTestLiveObjects();
    EXPECT_EQ(WnSendMessage(control, WN_STM_SETIMAGE, WN_IMAGE_BITMAP, (WnLParam)b), 0);
    pumpAll();
    EXPECT_EQ(WnTestLiveObjects(), live);
    WnDestroyWindow(control);
    WnDestroyWindow(text);
    WnDeleteObject(a);
    WnDeleteObject(b);
    WnDeleteObject(notBitmap);
}

TEST(StaticBitmap, KeepsShowingItsPictureAfterTheCallerDeletedTheBitmap) {
    Parent parent;
    WnWindow control = parent.addStatic(WN_SS_BITMAP | WN_SS_CENTERIMAGE);
    ASSERT_NE(control, nullptr);
    WnBitmap bitmap = twoColourBitmap();
    ASSERT_EQ(WnSendMessage(control, WN_STM_SETIMAGE, WN_IMAGE_BITMAP, (WnLParam)bitmap), 0);
    pumpAll();
    ASSERT_TRUE(WnDeleteObject(bitmap));
    // Another bitmap in its place, of other colours: the static shows what
    // it copied, moved to the corner by a change of its style.
    WnBitmap other = twoColourBitmap(kParentBrush, kParentBrush);
    WnSetWindowLongPtr(control, WN_GWL_STYLE, (intptr_t)(WnGetWindowStyle(control) & ~(uint32_t)WN_SS_CENTERIMAGE));
    WnInvalidateRect(control, nullptr, 1);
    uint32_t face = rgbOf(WnGetSysColor(WN_COLOR_BTNFACE));
    EXPECT_PICTURE(grab(control), expected(face, 0, 0));
    EXPECT_EQ(WnSendMessage(control, WN_STM_GETIMAGE, WN_IMAGE_BITMAP, 0), (WnLParam)bitmap) << "the handle it was given";
    EXPECT_EQ(WnSendMessage(control, WN_STM_SETIMAGE, WN_IMAGE_BITMAP, (WnLParam)other), (WnLParam)bitmap);
    EXPECT_PICTURE(grab(control), expected(face, 0, 0, kParentBrush, kParentBrush));
    WnDestroyWindow(control);
    WnDeleteObject(other);
}

}   // namespace static_bitmap_test
