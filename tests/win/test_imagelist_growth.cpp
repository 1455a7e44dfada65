// Image lists grow by their growth step and take any number of images; a
// failed addition answers a negative index and leaves the list as it was.
// The framework's entity pictures and link cursor load from the kit's
// resources at their sizes.
#include <algorithm>
#include <string>
#include <vector>

#include "winenv.h"

namespace imagelist_growth_test {

// A top-down 32-bit bitmap of w by h, every pixel colour (0x00RRGGBB).
WnBitmap solid(int w, int h, uint32_t colour) {
    WnBitmapInfo info{};
    info.header.size = sizeof(WnBitmapInfoHeader);
    info.header.width = w;
    // A negative height puts the first row at the top, so the pixels are stored in reading order.
    info.header.height = -h;
    info.header.planes = 1;
    info.header.bitCount = 32;
    void *bits = nullptr;
    WnBitmap b = WnCreateDIBSection(nullptr, &info, WN_DIB_RGB_COLORS, &bits, nullptr, 0);
    EXPECT_NE(bits, nullptr);
    // Rows of 32-bit pixels need no padding, so one fill of w * h values covers the bitmap.
    // EXPECT_NE does not stop the function, hence the second check of bits.
    if (bits) std::fill((uint32_t *)bits, (uint32_t *)bits + (size_t)w * h, colour);
    return b;
}

// The colour of the image's top-left pixel, drawn with every pixel.
uint32_t firstPixel(WnImageList list, int index) {
    wintest::MemoryCanvas canvas(4, 2);
    // WN_ILD_IMAGE ignores transparency, so the pixel read back is the stored colour and not the
    // canvas showing through.
    EXPECT_TRUE(WnImageList_Draw(list, index, canvas.dc, 0, 0, WN_ILD_IMAGE));
    return canvas.pixels()[0];
}

TEST(ImageListGrowth, ListsGrowByTheirStepAndKeepEveryImage) {
    struct Case { int initial, grow; };
    const Case cases[] = {{2, 2}, {2, 3}, {0, 5}, {1, 0}};   // growth 0 grows by one
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "initial " << c.initial << " grow " << c.grow);
        WnImageList list = WnImageList_Create(4, 2, WN_ILC_COLOR24, c.initial, c.grow);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(WnTestImageListCapacity(list), c.initial);
        // A growth of 0 counts as 1 here, which also keeps the divisions below from dividing by
        // zero.
        const int step = std::max(c.grow, 1);
        for (int i = 0; i < 40; ++i) {
            // Each image gets its own colour, so a mix-up after growing would show. The largest
            // factor, 40, gives the bytes 40, 80 and 120, so none carries into the next.
            WnBitmap one = solid(4, 2, 0x010203u * (uint32_t)(i + 1));
            ASSERT_EQ(WnImageList_Add(list, one, nullptr), i);
            // The bitmap goes at once: the pixels checked after the loop must come from the list's
            // own copy.
            WnDeleteObject(one);
            const int need = i + 1;
            // Whole steps are added to the initial size, rounded up. With initial 2 and step 3, 5
            // images need (3 + 2) / 3 = 1 step, capacity 5; 6 images need (4 + 2) / 3 = 2 steps,
            // capacity 8.
            const int expected = need <= c.initial ? c.initial : c.initial + (need - c.initial + step - 1) / step * step;
            EXPECT_EQ(WnTestImageListCapacity(list), expected) << need << " images";
        }
        EXPECT_EQ(WnImageList_GetImageCount(list), 40);
        for (int i : {0, 1, 2, 17, 39}) EXPECT_EQ(firstPixel(list, i), 0x010203u * (uint32_t)(i + 1)) << i;
        // A strip of several images grows once, by whole steps.
        const int before = WnTestImageListCapacity(list);
        // 28 pixels wide, so it is cut into seven images of 4, and the answer is the index of the
        // first of them.
        WnBitmap strip = solid(4 * 7, 2, 0xABCDEF);
        EXPECT_EQ(WnImageList_Add(list, strip, nullptr), 40);
        EXPECT_EQ(WnImageList_GetImageCount(list), 47);
        const int grown = WnTestImageListCapacity(list);
        EXPECT_GE(grown, 47);
        EXPECT_EQ((grown - before) % step, 0);
        // One step less would not have held 47 images, so no step is wasted. From 0 by 5 the
        // capacity goes from 40 to 50, and 45 is below 47; a capacity of 55 would fail.
        EXPECT_LT(grown - step, std::max(47, before));
        WnDeleteObject(strip);
        WnImageList_Destroy(list);
    }
    EXPECT_EQ(WnTestImageListCapacity(nullptr), -1);
}

TEST(ImageListGrowth, FailedAdditionsAnswerANegativeIndexAndChangeNothing) {
    WnImageList list = WnImageList_Create(4, 2, WN_ILC_COLOR24 | WN_ILC_MASK, 2, 2);
    ASSERT_NE(list, nullptr);
    WnBitmap good = solid(4, 2, 0x112233), narrow = solid(3, 2, 0x445566);
    ASSERT_EQ(WnImageList_Add(list, good, nullptr), 0);
    // The handle is kept after its list is destroyed, to be passed in as a stale one below.
    WnImageList gone = WnImageList_Create(4, 2, WN_ILC_COLOR24, 2, 2);
    WnImageList_Destroy(gone);
    // failAdds is handed to the failure hook before the call; the cases that leave it 0 must fail
    // through their arguments alone.
    struct Case { const char *what; WnImageList list; WnBitmap bitmap; int failAdds; bool masked; };
    const Case cases[] = {
        {"no list", nullptr, good, 0, false},
        {"a destroyed list", gone, good, 0, false},
        {"no bitmap", list, nullptr, 0, false},
        {"a bitmap narrower than one image", list, narrow, 0, false},
        {"no memory", list, good, 1, false},
        {"no memory, masked", list, good, 1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WnTestImageListFailAdds(c.failAdds);
        const int answer = c.masked ? WnImageList_AddMasked(c.list, c.bitmap, WN_RGB(255, 0, 0))
                                    : WnImageList_Add(c.list, c.bitmap, nullptr);
        EXPECT_LT(answer, 0);
        // The checks look at the good list even when the case used another handle: one image in a
        // capacity of two, as before the loop.
        EXPECT_EQ(WnImageList_GetImageCount(list), 1);
        EXPECT_EQ(WnTestImageListCapacity(list), 2);
    }
    // The last case set the hook to 1, so it is cleared before the additions that must succeed.
    WnTestImageListFailAdds(0);
    // The list goes on after the failures.
    EXPECT_EQ(WnImageList_Add(list, good, nullptr), 1);
    EXPECT_EQ(firstPixel(list, 1), 0x112233u);
    WnImageList_Destroy(list);
    WnDeleteObject(good);
    WnDeleteObject(narrow);
}

// ---------------------------------------------------------------- resources

class EntityPictures : public testing::Test {
protected:
    void SetUp() override {
        WnResourceDiagnostic diag{};
        module = WnLoadResourceModule(QUARN_SOURCE_DIR "/kit/Sunmills/quarnfw.res", &diag);
        ASSERT_NE(module, nullptr) << diag.message;
    }
    void TearDown() override {
        // TearDown also runs when the assertion in SetUp has failed, and then module may be null.
        if (module) WnFreeResourceModule(module);
    }
    WnInstance module = nullptr;
};

TEST_F(EntityPictures, BitmapsLoadAtTheirSizes) {
    struct Row { uintptr_t id; int w, h; };
    const Row rows[] = {{506, 48, 16}, {515, 16, 16}, {530, 48, 48}, {546, 48, 48}, {547, 16, 16}, {548, 48, 16}};
    for (const Row &r : rows) {
        WnBitmap b = WnLoadBitmap(module, r.id);
        ASSERT_NE(b, nullptr) << r.id;
        WnSize size{};
        ASSERT_TRUE(WnGetBitmapSize(b, &size));
        EXPECT_EQ(size.cx, r.w) << r.id;
        EXPECT_EQ(size.cy, r.h) << r.id;
        WnDeleteObject(b);
    }
}

TEST_F(EntityPictures, TickBoxesAreEmptyTickedEmptyOnATransparentRed) {
    WnBitmap strip = WnLoadBitmap(module, 506);
    ASSERT_NE(strip, nullptr);
    WnImageList list = WnImageList_Create(16, 16, WN_ILC_COLOR24 | WN_ILC_MASK, 3, 2);
    // The mask colour has red in its low byte, while canvas pixels are 0x00RRGGBB, so the same red
    // is 0xFF0000 in the count below.
    ASSERT_EQ(WnImageList_AddMasked(list, strip, 255), 0);   // 255: pure red
    ASSERT_EQ(WnImageList_GetImageCount(list), 3);
    std::vector<std::vector<uint32_t>> drawn;
    for (int i = 0; i < 3; ++i) {
        wintest::MemoryCanvas canvas(16, 16);   // white
        ASSERT_TRUE(WnImageList_Draw(list, i, canvas.dc, 0, 0, WN_ILD_NORMAL));
        drawn.push_back(canvas.pixels());
        EXPECT_EQ(drawn.back()[0], 0xFFFFFFu) << "the red corner is transparent, image " << i;
        EXPECT_EQ(std::count(drawn.back().begin(), drawn.back().end(), 0xFF0000u), 0) << "no red left, image " << i;
        // Row 8, column 3 of a canvas 16 pixels wide.
        EXPECT_EQ(drawn.back()[(size_t)8 * 16 + 3], 0x000000u) << "the box's left edge, image " << i;
    }
    EXPECT_EQ(drawn[0], drawn[2]);
    EXPECT_NE(drawn[0], drawn[1]);
    // The tick lies inside the box: more black there than in an empty box.
    auto blacks = [](const std::vector<uint32_t> &p) { return std::count(p.begin(), p.end(), 0u); };
    // The margin of 8 pixels asks for a real tick and not just a few stray dots.
    EXPECT_GT(blacks(drawn[1]), blacks(drawn[0]) + 8);
    WnImageList_Destroy(list);
    WnDeleteObject(strip);
}

TEST_F(EntityPictures, TheLinkCursorIsAHandWithItsHotSpotAtTheFingerTip) {
    WnCursor c = WnLoadCursor(module, 501);
    ASSERT_NE(c, nullptr);
    WnIconInfo info{};
    ASSERT_TRUE(WnGetIconInfo(c, &info));
    EXPECT_FALSE(info.icon);
    EXPECT_EQ(info.xHotspot, 3u);
    EXPECT_EQ(info.yHotspot, 0u);
    WnSize size{};
    ASSERT_TRUE(WnGetBitmapSize(info.colour, &size));
    EXPECT_EQ(size.cx, 32);
    EXPECT_EQ(size.cy, 32);
    // The starting value is not black, so a read that wrote nothing would fail the comparison
    // below.
    uint32_t hot = 0x123456;
    ASSERT_TRUE(WnTestReadBitmap(info.colour, 3, 0, 1, 1, &hot));
    EXPECT_EQ(hot, 0x000000u);
    WnDeleteObject(info.colour);
}

}   // namespace imagelist_growth_test
