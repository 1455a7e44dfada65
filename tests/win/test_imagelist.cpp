// Image lists: images cut from bitmaps, counted, replaced and removed; a
// destroyed list answers failure; drawing puts the opaque pixels only
// (from a mask colour or a mask bitmap), the mask, or every pixel.
#include <algorithm>
#include <vector>

#include "winenv.h"

namespace imagelist_test {

// A top-down 32-bit bitmap of w by h from 0x00RRGGBB pixels.
WnBitmap bitmapOf(int w, int h, const std::vector<uint32_t> &pixels) {
    WnBitmapInfo info{};
    info.header.size = sizeof(WnBitmapInfoHeader);
    info.header.width = w;
    info.header.height = -h;
    info.header.planes = 1;
    info.header.bitCount = 32;
    void *bits = nullptr;
    WnBitmap b = WnCreateDIBSection(nullptr, &info, WN_DIB_RGB_COLORS, &bits, nullptr, 0);
    EXPECT_NE(bits, nullptr);
    if (bits) std::copy(pixels.begin(), pixels.end(), (uint32_t *)bits);
    return b;
}

// Images of 4 by 2: image i is filled with colours[i], its left column with key.
WnBitmap strip(const std::vector<uint32_t> &colours, uint32_t key) {
    int w = 4 * (int)colours.size();
    std::vector<uint32_t> px((size_t)w * 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < w; ++x) px[(size_t)y * w + x] = x % 4 == 0 ? key : colours[(size_t)x / 4];
    return bitmapOf(w, 2, px);
}

constexpr uint32_t kKey = 0xFF00FF;   // magenta, 0x00RRGGBB
constexpr WnColour kKeyColour = WN_RGB(255, 0, 255);

TEST(ImageList, ImagesAreAddedReplacedAndRemoved) {
    WnImageList list = WnImageList_Create(4, 2, WN_ILC_COLOR24 | WN_ILC_MASK, 2, 2);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(WnImageList_Create(0, 2, WN_ILC_COLOR24, 1, 1), nullptr);
    WnBitmap three = strip({0x112233, 0x445566, 0x778899}, kKey), one = strip({0xABCDEF}, kKey);
    WnBitmap narrow = bitmapOf(3, 2, std::vector<uint32_t>(6, 0));
    struct Step { char op; int index; int answer; int count; };   // a Add, m AddMasked, r Replace, x Remove
    const Step steps[] = {
        {'a', 0, 0, 3}, {'m', 0, 3, 6}, {'r', 4, 1, 6}, {'r', 6, 0, 6}, {'x', 0, 1, 5}, {'x', 5, 0, 5}, {'n', 0, -1, 5},
        {'x', -1, 1, 0},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(testing::Message() << s.op << s.index);
        int answer = s.op == 'a'   ? WnImageList_Add(list, three, nullptr)
                     : s.op == 'm' ? WnImageList_AddMasked(list, three, kKeyColour)
                     : s.op == 'r' ? WnImageList_Replace(list, s.index, one, nullptr)
                     : s.op == 'n' ? WnImageList_Add(list, narrow, nullptr)
                                   : WnImageList_Remove(list, s.index);
        EXPECT_EQ(answer, s.answer);
        EXPECT_EQ(WnImageList_GetImageCount(list), s.count);
    }
    EXPECT_EQ(WnImageList_Add(list, nullptr, nullptr), -1);
    int cx = 0, cy = 0;
    EXPECT_TRUE(WnImageList_GetIconSize(list, &cx, &cy));
    EXPECT_EQ(cx, 4);
    EXPECT_EQ(cy, 2);
    EXPECT_TRUE(WnImageList_Destroy(list));
    EXPECT_FALSE(WnImageList_Destroy(list));
    EXPECT_EQ(WnImageList_GetImageCount(list), -1);
    EXPECT_EQ(WnImageList_Add(list, three, nullptr), -1);
    wintest::MemoryCanvas canvas(8, 8);
    EXPECT_FALSE(WnImageList_Draw(list, 0, canvas.dc, 0, 0, WN_ILD_NORMAL));
    WnDeleteObject(three);
    WnDeleteObject(one);
    WnDeleteObject(narrow);
}

TEST(ImageList, DrawingKeepsTransparentPixels) {
    WnImageList masked = WnImageList_Create(4, 2, WN_ILC_COLOR24 | WN_ILC_MASK, 1, 1);
    WnImageList plain = WnImageList_Create(4, 2, WN_ILC_COLOR24, 1, 1);
    WnBitmap image = strip({0x102030, 0x405060}, kKey);
    // The mask bitmap marks the right column of the second image transparent.
    std::vector<uint32_t> maskPx(16, 0);
    maskPx[7] = maskPx[15] = 0xFFFFFF;
    WnBitmap mask = bitmapOf(8, 2, maskPx);
    ASSERT_EQ(WnImageList_AddMasked(masked, image, kKeyColour), 0);
    ASSERT_EQ(WnImageList_Add(masked, image, mask), 2);
    ASSERT_EQ(WnImageList_AddMasked(plain, image, kKeyColour), 0);

    const uint32_t W = 0xFFFFFF, K = 0x000000, A = 0x102030, B = 0x405060, M = kKey;
    struct Case { WnImageList list; int index; uint32_t style; uint32_t row[4]; };
    const Case cases[] = {
        {masked, 0, WN_ILD_NORMAL, {W, A, A, A}},        // the key colour is transparent
        {masked, 0, WN_ILD_TRANSPARENT, {W, A, A, A}},
        {masked, 0, WN_ILD_MASK, {W, K, K, K}},
        {masked, 0, WN_ILD_IMAGE, {K, A, A, A}},         // masked pixels turned black
        {masked, 3, WN_ILD_NORMAL, {M, B, B, W}},        // the mask bitmap's transparency
        {plain, 0, WN_ILD_NORMAL, {M, A, A, A}},         // no mask: every pixel
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.index << " style " << c.style);
        wintest::MemoryCanvas canvas(6, 4);
        ASSERT_TRUE(WnImageList_Draw(c.list, c.index, canvas.dc, 1, 1, c.style));
        std::vector<uint32_t> px = canvas.pixels();
        for (int y = 1; y <= 2; ++y)
            for (int x = 0; x < 4; ++x) EXPECT_EQ(px[(size_t)y * 6 + x + 1], c.row[x]) << x << "," << y;
        EXPECT_EQ(px[0], W) << "nothing outside the image";
        EXPECT_EQ(px[(size_t)3 * 6 + 5], W);
    }
    EXPECT_FALSE(WnImageList_Draw(masked, 4, nullptr, 0, 0, WN_ILD_NORMAL));
    WnImageList_Destroy(masked);
    WnImageList_Destroy(plain);
    WnDeleteObject(image);
    WnDeleteObject(mask);
}

}   // namespace imagelist_test
