// Bitmap and push-like buttons: BM_SETIMAGE gives a button a picture (its
// own copy of the pixels), answering the previous handle, and BM_GETIMAGE
// answers the handle; a BS_BITMAP button shows the picture in place of its
// text. A push-like automatic radio button keeps its group's checking, is
// drawn as a push button (down while checked) and asks no static colours.
#include <algorithm>
#include <string>
#include <vector>

#include "bitmap_helpers.h"
#include "winenv.h"

namespace buttons_bitmap_test {

constexpr int kButtonW = 60, kButtonH = 30;
constexpr int kImageW = 16, kImageH = 8;
constexpr uint32_t kLeft = 0xFF0000u, kRight = 0x0000FFu;

using wintest::colourOf;
using wintest::pumpAll;

// A 16 by 8 bitmap: its left half one colour, its right half another.
WnBitmap twoColourBitmap(uint32_t left = kLeft, uint32_t right = kRight) {
    return wintest::twoColourBitmap(kImageW, kImageH, left, right);
}

int colourRequests = 0;
std::vector<std::pair<int, int>> clicks;   // (control id, code)
WnResult parentProc(WnWindow w, uint32_t m, WnWParam wp, WnLParam lp) {
    if (m == WN_WM_CTLCOLORSTATIC) ++colourRequests;
    if (m == WN_WM_COMMAND) clicks.emplace_back((int)WN_LOWORD(wp), (int)WN_HIWORD(wp));
    return WnDefWindowProc(w, m, wp, lp);
}

struct Parent {
    WnWindow window = nullptr;
    Parent() {
        window = wintest::createParent("test_buttons_bitmap_parent", parentProc, "parent", 300, 160);
        colourRequests = 0;
        clicks.clear();
    }
    ~Parent() { WnDestroyWindow(window); }
    WnWindow add(uint32_t style, const char *text, int id, int x = 10, int y = 10) const {
        return WnCreateWindow(0, "BUTTON", text, WN_WS_CHILD | WN_WS_VISIBLE | style, x, y, kButtonW, kButtonH, window,
                              (void *)(intptr_t)id, nullptr, nullptr);
    }
};

std::vector<uint32_t> grab(WnWindow control) { return wintest::grabControl(control, kButtonW, kButtonH); }

// Where the two-colour picture lies in a grab ((-1, -1) when it is not
// there whole).
std::pair<int, int> pictureAt(const std::vector<uint32_t> &px, uint32_t left = kLeft, uint32_t right = kRight) {
    for (int y = 0; y + kImageH <= kButtonH; ++y)
        for (int x = 0; x + kImageW <= kButtonW; ++x) {
            bool all = true;
            for (int j = 0; j < kImageH && all; ++j)
                for (int i = 0; i < kImageW && all; ++i)
                    all = px[(size_t)(y + j) * kButtonW + x + i] == (i < kImageW / 2 ? left : right);
            if (all) return {x, y};
        }
    return {-1, -1};
}

TEST(ButtonBitmap, SetImageAnswersThePreviousHandleAndRefusesWhatItCannotShow) {
    Parent parent;
    WnWindow button = parent.add(WN_BS_PUSHBUTTON | WN_BS_BITMAP, "", 5);
    WnWindow group = parent.add(WN_BS_GROUPBOX, "group", 6, 100, 10);
    ASSERT_NE(button, nullptr);
    ASSERT_NE(group, nullptr);
    WnBitmap a = twoColourBitmap(), b = twoColourBitmap(kRight, kLeft);
    WnBrush notBitmap = WnCreateSolidBrush(colourOf(kLeft));
    struct Step { WnWindow to; WnWParam type; WnLParam image; WnResult answer; WnLParam shown; };
    const Step steps[] = {
        {button, WN_IMAGE_BITMAP, (WnLParam)a, 0, (WnLParam)a},
        {button, WN_IMAGE_BITMAP, (WnLParam)b, (WnLParam)a, (WnLParam)b},
        {button, 1, (WnLParam)a, 0, (WnLParam)b},                          // an icon
        {button, WN_IMAGE_BITMAP, (WnLParam)notBitmap, 0, (WnLParam)b},    // a brush
        {button, WN_IMAGE_BITMAP, (WnLParam)0x7FFF1234, 0, (WnLParam)b},   // no object at all
        {button, WN_IMAGE_BITMAP, 0, (WnLParam)b, 0},                      // none
        {button, WN_IMAGE_BITMAP, (WnLParam)a, 0, (WnLParam)a},
        {group, WN_IMAGE_BITMAP, (WnLParam)a, 0, 0},                       // a group box shows none
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(testing::Message() << (s.to == group ? "group box" : "button") << " type " << s.type << " image "
                                        << std::hex << s.image);
        EXPECT_EQ(WnSendMessage(s.to, WN_BM_SETIMAGE, s.type, s.image), s.answer);
        EXPECT_EQ(WnSendMessage(s.to, WN_BM_GETIMAGE, WN_IMAGE_BITMAP, 0), s.shown);
    }
    EXPECT_EQ(WnSendMessage(button, WN_BM_GETIMAGE, 1, 0), 0) << "only bitmaps are answered";
    WnDestroyWindow(button);
    WnDestroyWindow(group);
    WnDeleteObject(a);
    WnDeleteObject(b);
    WnDeleteObject(notBitmap);
}

TEST(ButtonBitmap, ShowsItsCopyCentredInPlaceOfTheText) {
    Parent parent;
    WnWindow withText = parent.add(WN_BS_PUSHBUTTON | WN_BS_BITMAP, "Wide label", 5);
    WnWindow without = parent.add(WN_BS_PUSHBUTTON | WN_BS_BITMAP, "", 6, 100, 10);
    ASSERT_NE(withText, nullptr);
    ASSERT_NE(without, nullptr);
    const std::vector<uint32_t> empty = grab(without);
    EXPECT_EQ(pictureAt(empty), std::make_pair(-1, -1));
    WnBitmap a = twoColourBitmap();
    WnSendMessage(withText, WN_BM_SETIMAGE, WN_IMAGE_BITMAP, (WnLParam)a);
    WnSendMessage(without, WN_BM_SETIMAGE, WN_IMAGE_BITMAP, (WnLParam)a);
    // The caller may delete the bitmap: the buttons show what they copied.
    ASSERT_TRUE(WnDeleteObject(a));
    const std::vector<uint32_t> shown = grab(withText);
    const auto at = pictureAt(shown);
    EXPECT_NEAR(at.first, (kButtonW - kImageW) / 2, 2);
    EXPECT_NEAR(at.second, (kButtonH - kImageH) / 2, 2);
    // BS_BITMAP: the label is not drawn.
    EXPECT_EQ(shown, grab(without));
    // Without a picture again the face is empty.
    WnSendMessage(without, WN_BM_SETIMAGE, WN_IMAGE_BITMAP, 0);
    EXPECT_EQ(grab(without), empty);
    WnDestroyWindow(withText);
    WnDestroyWindow(without);
}

TEST(ButtonBitmap, PlainButtonShowsPictureAndLabelTogether) {
    Parent parent;
    WnWindow labelled = parent.add(WN_BS_PUSHBUTTON, "Go", 5);
    ASSERT_NE(labelled, nullptr);
    const std::vector<uint32_t> textOnly = grab(labelled);
    WnBitmap a = twoColourBitmap();
    WnSendMessage(labelled, WN_BM_SETIMAGE, WN_IMAGE_BITMAP, (WnLParam)a);
    const std::vector<uint32_t> both = grab(labelled);
    EXPECT_NE(pictureAt(both), std::make_pair(-1, -1));
    WnSendMessage(labelled, WN_BM_SETIMAGE, WN_IMAGE_BITMAP, 0);
    EXPECT_EQ(grab(labelled), textOnly);
    WnDestroyWindow(labelled);
    WnDeleteObject(a);
}

TEST(PushLikeButton, KeepsItsGroupCheckingAndIsDrawnAsAPushButtonDownWhileChecked) {
    Parent parent;
    const uint32_t pushLikeRadio = WN_BS_AUTORADIOBUTTON | WN_BS_PUSHLIKE;
    WnWindow one = parent.add(pushLikeRadio | WN_WS_GROUP, "A", 11);
    WnWindow two = parent.add(pushLikeRadio, "A", 12, 100, 10);
    WnWindow plain = parent.add(WN_BS_PUSHBUTTON, "A", 13, 190, 10);
    ASSERT_NE(one, nullptr);
    ASSERT_NE(two, nullptr);
    ASSERT_NE(plain, nullptr);
    pumpAll();
    colourRequests = 0;

    // Unchecked it looks as a push button of the same text.
    const std::vector<uint32_t> up = grab(one);
    EXPECT_EQ(up, grab(plain));
    // Clicks check it and uncheck the rest of its group, with BN_CLICKED.
    WnSendMessage(one, WN_BM_CLICK, 0, 0);
    EXPECT_EQ(WnSendMessage(one, WN_BM_GETCHECK, 0, 0), WN_BST_CHECKED);
    WnSendMessage(two, WN_BM_CLICK, 0, 0);
    EXPECT_EQ(WnSendMessage(two, WN_BM_GETCHECK, 0, 0), WN_BST_CHECKED);
    EXPECT_EQ(WnSendMessage(one, WN_BM_GETCHECK, 0, 0), WN_BST_UNCHECKED);
    // A click on a checked one leaves it checked.
    WnSendMessage(two, WN_BM_CLICK, 0, 0);
    EXPECT_EQ(WnSendMessage(two, WN_BM_GETCHECK, 0, 0), WN_BST_CHECKED);
    const std::vector<std::pair<int, int>> reported{{11, WN_BN_CLICKED}, {12, WN_BN_CLICKED}, {12, WN_BN_CLICKED}};
    EXPECT_EQ(clicks, reported);

    // Checked it stays down; unchecked it is up again.
    WnSendMessage(one, WN_BM_SETCHECK, WN_BST_CHECKED, 0);
    const std::vector<uint32_t> down = grab(one);
    EXPECT_NE(down, up);
    EXPECT_EQ(grab(two), down) << "both checked look alike";
    WnSendMessage(one, WN_BM_SETCHECK, WN_BST_UNCHECKED, 0);
    EXPECT_EQ(grab(one), up);
    EXPECT_EQ(colourRequests, 0) << "a push-like button asks no static colours";

    // A push-like automatic check box toggles and looks the same.
    WnWindow box = parent.add(WN_BS_AUTOCHECKBOX | WN_BS_PUSHLIKE | WN_WS_GROUP, "A", 15, 100, 60);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(grab(box), up);
    WnSendMessage(box, WN_BM_CLICK, 0, 0);
    EXPECT_EQ(WnSendMessage(box, WN_BM_GETCHECK, 0, 0), WN_BST_CHECKED);
    EXPECT_EQ(grab(box), down);
    WnSendMessage(box, WN_BM_CLICK, 0, 0);
    EXPECT_EQ(WnSendMessage(box, WN_BM_GETCHECK, 0, 0), WN_BST_UNCHECKED);
    EXPECT_EQ(grab(box), up);
    WnDestroyWindow(box);
    EXPECT_EQ(colourRequests, 0);

    // A plain radio button does ask for them.
    WnWindow radio = parent.add(WN_BS_AUTORADIOBUTTON | WN_WS_GROUP, "r", 14, 10, 60);
    ASSERT_NE(radio, nullptr);
    grab(radio);
    EXPECT_GT(colourRequests, 0);
    for (WnWindow w : {one, two, plain, radio}) WnDestroyWindow(w);
}

}   // namespace buttons_bitmap_test
