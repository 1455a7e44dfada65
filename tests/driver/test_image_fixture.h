// A running kernel with the driver module started, and helpers for images
// and the in-memory image driver "ridrvimg".
#ifndef QUARN_TESTS_DRIVER_IMAGE_FIXTURE_H
#define QUARN_TESTS_DRIVER_IMAGE_FIXTURE_H

#include <cstring>
#include <vector>

#include "kernel/kernel_fixture.h"
#include "quarn/ridriver.h"
#include "quarn/riimage.h"

class ImageDriverTest : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        ASSERT_EQ(RiInstallModule(RiEntryDriver), 0u);
        ASSERT_FALSE(RI_STATUS_FAILED(RiSystemStart()));
        img = RiDriverFindFromName(RI_DRIVER_NAME_IMAGE);
        ASSERT_NE(img, nullptr);
        capturedDiagnostics().clear();
    }

    // A new image with zeroed pixels.
    static RtImage *makeImage(RtNat32 width, RtNat32 height, RtNat32 bits = 24, RtEnum format = 0) {
        RtImage *m = RiImageCreate();
        EXPECT_NE(m, nullptr);
        m->width = width;
        m->height = height;
        m->bitsPerPixel = bits;
        m->format = format;
        EXPECT_EQ(RiImageAllocateData(m), 0u);
        return m;
    }

    // Opens a display of the image driver on the image and begins the whole
    // image (CLEAR off unless asked: the pixels stay as they are).
    void open(RtImage *m, bool clear = false) {
        setClear(clear);
        ASSERT_EQ(RiDriverDisplayBegin(img), 0u);
        setImage(m);
        ASSERT_EQ(RiDriverImageBegin(img, 0, (RtInt32)m->width - 1, 0, (RtInt32)m->height - 1) & RI_FAILED_BIT, 0u);
    }
    void close() { RiDriverDisplayEnd(img); }

    void setImage(RtImage *m) {
        RtData v = makePointer(m);
        ASSERT_EQ(RiDriverSetControl(img, RI_CONTROL_DRIVER_IMAGE, &v), 0u);
    }
    static void setClear(bool on) {
        RtData v = makeNat32(on ? 1 : 0, RI_TYPE_BOOLEAN);
        RiControlSet(RI_CONTROL_DRIVER_CLEAR, &v);
    }
    void colour(RtNat8 r, RtNat8 g, RtNat8 b) {
        const RtNat8 rgb[3] = {r, g, b};
        ASSERT_EQ(RiDriverColourRGBNat8(img, rgb), 0u);
    }

    static const RtNat8 *pixel(const RtImage *m, RtInt32 x, RtInt32 y) {
        return m->data + (size_t)y * m->rowSize + (size_t)x * ((m->bitsPerPixel + 7) / 8);
    }
    // Whether a pixel's first byte is not 0 (drawn on a black image).
    static bool set(const RtImage *m, RtInt32 x, RtInt32 y) { return pixel(m, x, y)[0] != 0; }
    // The set pixels, row by row, as (x, y) pairs.
    static std::vector<std::pair<int, int>> setPixels(const RtImage *m) {
        std::vector<std::pair<int, int>> out;
        for (RtNat32 y = 0; y < m->height; ++y)
            for (RtNat32 x = 0; x < m->width; ++x)
                if (set(m, (RtInt32)x, (RtInt32)y)) out.push_back({(int)x, (int)y});
        return out;
    }
    static void clearPixels(RtImage *m) { memset(m->data, 0, (size_t)m->rowSize * m->height); }

    RtDriver *img = nullptr;
};

#endif
