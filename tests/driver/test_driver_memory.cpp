// Output into the in-memory image driver, directly and through the multiple
// driver together with a second driver, gives byte-identical images.
#include "quarn/riimage.h"
#include "test_driver_recorder.h"

namespace {

using D1 = TestDriver<1>;

// Makes an image of the recorder's size, so that its rows can be compared with a recorder's
// picture. The caller owns the result; on failure it is null and nothing is left allocated.
RtImage *newImage() {
    RtImage *m = RiImageCreate();
    if (!m) return nullptr;
    m->width = Recorder::W;
    m->height = Recorder::H;
    if (RiImageAllocateData(m) != 0) {
        RiImageDestroy(m);
        return nullptr;
    }
    return m;
}

// The control names no driver, so call this while the image driver alone is current, as both uses
// do.
void target(RtImage *m) {
    RtData v = makePointer(m);
    ASSERT_EQ(RiControlSet(RI_CONTROL_DRIVER_IMAGE, &v), 0u);
}

TEST_F(DriverTest, InMemoryImageDirectAndThroughTheMultipleDriverAreIdentical) {
    RtDriver *img = RiDriverFindFromName("ridrvimg");
    if (!img) GTEST_SKIP() << "no in-memory image driver in this build";
    RtImage *direct = newImage();
    RtImage *fanned = newImage();
    ASSERT_TRUE(direct && fanned);

    ASSERT_EQ(RiDriverSet(img), 0u);
    target(direct);
    const RtInt32 before = depth();
    drawPicture(nullptr);
    EXPECT_EQ(depth(), before);

    RtDriver *other = RiDriverCreate(D1::query);
    // Goes back to the image driver alone before the new target is set; enabling the second driver
    // afterwards is what brings in the multiple driver.
    ASSERT_EQ(RiDriverSet(img), 0u);
    target(fanned);
    ASSERT_EQ(RiDriverEnable(other), 0u);
    ASSERT_EQ(RiDriverGet(), RiDriverFindFromName("ridrvmul"));
    drawPicture(nullptr);
    EXPECT_EQ(depth(), before);

    // Compares whole rows of rowSize bytes, including any padding, so the row sizes must match
    // too.
    const size_t bytes = (size_t)direct->rowSize * direct->height;
    ASSERT_EQ(direct->rowSize, fanned->rowSize);
    EXPECT_EQ(memcmp(direct->data, fanned->data, bytes), 0);
    // The second child received the same rows (the lines lie below row 9).
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < Recorder::W; ++x)
            ASSERT_EQ(memcmp(D1::rec().pixels[y][x], direct->data + y * direct->rowSize + 3 * x, 3), 0)
                << x << "," << y;
    ASSERT_EQ(RiDriverSet(img), 0u);
    EXPECT_EQ(RiImageDestroy(direct), 0u);
    EXPECT_EQ(RiImageDestroy(fanned), 0u);
}

} // namespace
