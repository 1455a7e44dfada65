// GL utilities and the option module: the overlay repeats an ImageMagick
// source exactly, the axes indicator stays in its corner, the read-back
// turns the viewport upright; the option can be read but never set, and
// each start draws 1024 values of the simple random sequence.
#include "gldev_fixture.h"

#include "quarn/riesslte.h"
#include "quarn/risysrandom.h"

namespace {

// A frame on a 24-bit image of width x height through the image driver.
class GlUtilTest : public GlDeviceTest {
protected:
    RtImage *begin(int width, int height) {
        RtImage *image = RiImageCreate();
        image->width = (RtNat32)width, image->height = (RtNat32)height;
        EXPECT_EQ(RiImageAllocateData(image), 0u);
        attachImage(image);
        EXPECT_EQ(RiOpenGLDeviceImageBegin(), 0u);
        glViewport(0, 0, width, height);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        return image;
    }
};

// An ImageMagick picture as a kernel image of the given depth.
RtImage *magickImage(const char *source, int width, int height, RtNat32 bits) {
    char command[256];
    std::snprintf(command, sizeof command, "convert -size %dx%d %s -depth 8 rgb:-", width, height, source);
    const std::vector<uint8_t> rgb = commandBytes(command);
    if (rgb.size() != (size_t)width * height * 3) return nullptr;
    RtImage *image = RiImageCreate();
    image->width = (RtNat32)width, image->height = (RtNat32)height, image->bitsPerPixel = bits;
    if (RiImageAllocateData(image) != 0) return nullptr;
    const size_t bytes = bits / 8;
    for (size_t i = 0; i < (size_t)width * height; ++i) {
        std::memcpy(image->data + i * bytes, &rgb[i * 3], 3);
        if (bytes == 4) image->data[i * 4 + 3] = 255;
    }
    return image;
}

// A 2 x 3 overlay at alpha 1 repeats its source six times, pixel for
// pixel, from (x, y) up and right; 32-bit sources give the same colours.
TEST_F(GlUtilTest, OverlayRepeatsTheSourceExactly) {
    const int SW = 7, SH = 5, X = 3, Y = 2, VW = 40, VH = 30;
    for (RtNat32 bits : {24u, 32u}) {
        SCOPED_TRACE(bits);
        RtImage *source = magickImage("plasma:fractal -seed 7", SW, SH, bits);
        ASSERT_NE(source, nullptr);
        const std::vector<uint8_t> src = imageRgb(source);
        RtImage *frame = begin(VW, VH);
        RtGLOverlay *o = RiGLOverlayCreate(source, X, Y, 2, 3, 1.0);
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(o->pixels[3], 255);
        ASSERT_EQ(RiGLOverlayDraw(o), 0u);
        ASSERT_EQ(RiOpenGLDeviceImageEnd(), 0u);
        const std::vector<uint8_t> out = imageRgb(frame);
        int copies = 0;
        for (int row = 0; row < 3; ++row) {
            for (int col = 0; col < 2; ++col) {
                bool same = true;
                for (int y = 0; y < SH; ++y) {
                    // GL y counts up from the bottom of the viewport.
                    const int top = VH - 1 - (Y + row * SH + (SH - 1 - y));
                    const int left = X + col * SW;
                    same = same && std::memcmp(&out[((size_t)top * VW + left) * 3], &src[(size_t)y * SW * 3],
                                               (size_t)SW * 3) == 0;
                }
                copies += same;
            }
        }
        EXPECT_EQ(copies, 6);
        // Nothing is drawn outside the tiles.
        EXPECT_EQ(out[0], 0);
        RiGLOverlayDestroy(o);
        RiImageDestroy(frame);
        RiImageDestroy(source);
    }
    EXPECT_EQ(RiGLOverlayCreate(nullptr, 0, 0, 1, 1, 1.0), nullptr);
}

// The 800 x 600 axes indicator stays inside the lower-left 100 x 100 square.
TEST_F(GlUtilTest, AxesIndicatorStaysInItsCorner) {
    const int VW = 800, VH = 600;
    // A camera looking down the z axis from an oblique corner.
    const RtPoint from = {6, 5, 10}, to = {0, 0, 0};
    const RtVector up = {0, 1, 0};
    ASSERT_EQ(RiViewSetPinhole(nullptr, from, to, up, 2, 45), 0u);
    ASSERT_EQ(RiViewSetResolution(nullptr, VW, VH, 1.0), 0u);
    ASSERT_EQ(RiViewEvaluate(nullptr), 0u);
    RtImage *frame = begin(VW, VH);
    RtGLAxes *axes = RiGLAxesCreate();
    ASSERT_EQ(RiGLAxesDraw(axes), 0u);
    GLint vp[4];
    glGetIntegerv(GL_VIEWPORT, vp);
    EXPECT_EQ(vp[2], VW);
    EXPECT_NE(axes->axesList, 0u);
    ASSERT_EQ(RiGLAxesDestroy(axes), 0u);
    ASSERT_EQ(RiOpenGLDeviceImageEnd(), 0u);
    const std::vector<uint8_t> out = imageRgb(frame);
    int inside = 0, outside = 0;
    for (int y = 0; y < VH; ++y)
        for (int x = 0; x < VW; ++x) {
            const uint8_t *p = &out[((size_t)y * VW + x) * 3];
            if (!(p[0] | p[1] | p[2])) continue;
            (x < 100 && y >= VH - 100 ? inside : outside)++;
        }
    EXPECT_GT(inside, 50);
    EXPECT_EQ(outside, 0);
    RiImageDestroy(frame);
}

// The read-back of a one-row viewport swaps nothing; an even height swaps
// every row with its mirror.
TEST_F(GlUtilTest, ReadBackTurnsRowsUpright) {
    for (int height : {1, 4}) {
        RtImage *frame = begin(6, height);
        glEnable(GL_SCISSOR_TEST);
        glScissor(0, height - 1, 6, 1); // the top row
        glClearColor(1, 1, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glDisable(GL_SCISSOR_TEST);
        RtGLReadBack *back = RiGLReadBackCreate();
        ASSERT_EQ(RiGLReadBack(back), 0u);
        ASSERT_EQ(RiGLReadBack(back), 0u); // a second read replaces the image
        ASSERT_EQ(RiOpenGLDeviceImageEnd(), 0u);
        ASSERT_EQ(back->image->height, (RtNat32)height);
        const RtNat8 *p = back->image->data;
        EXPECT_EQ(p[0], 255);
        EXPECT_EQ(p[1], 255);
        EXPECT_EQ(p[2], 0);
        if (height > 1) {
            EXPECT_EQ(back->image->data[(size_t)(height - 1) * 18], 0);
        }
        RiGLReadBackDestroy(back);
        RiImageDestroy(frame);
    }
}

TEST_F(GlUtilTest, LightMarkerDestroyReleasesTheSharedAxes) {
    RtImage *frame = begin(64, 64);
    RtGLLightMarker *m = RiGLLightMarkerCreate();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(RiGLLightMarkerDraw(m), 0u);
    EXPECT_EQ(RiGLLightMarkerDraw(nullptr), 2u);
    EXPECT_EQ(RiGLLightMarkerDestroy(m), 0u);
    RtGLLightMarker *again = RiGLLightMarkerCreate();
    EXPECT_EQ(RiGLLightMarkerDraw(again), 0u);
    EXPECT_EQ(RiGLLightMarkerDestroy(again), 0u);
    ASSERT_EQ(RiOpenGLDeviceImageEnd(), 0u);
    RiImageDestroy(frame);
}

class OptionTest : public KernelTest {};

TEST_F(OptionTest, OptionReadsFalseAndRefusesToBeSet) {
    ASSERT_EQ(RiInstallModule(RiEntryOptionModule), 0u);
    ASSERT_FALSE(RI_STATUS_FAILED(RiSystemStart()));
    RtData v = makeNat32(1, RI_TYPE_BOOLEAN);
    EXPECT_EQ(RiControlSet(RI_CONTROL_OPTION_ENABLED, &v), 0x20000102u);
    ASSERT_EQ(RiControlGet(RI_CONTROL_OPTION_ENABLED, &v), 0u);
    EXPECT_EQ(v.type, (RtType)RI_TYPE_BOOLEAN);
    EXPECT_EQ(v.u.n32, 0u);
    EXPECT_EQ(RiModuleExecute(124, 0x7C0003), 256u);
}

// A start draws 1024 values of the simple random sequence: after
// execute 0x7C0002 the sequence stands where 1024 draws leave it.
TEST_F(OptionTest, RestartDrawsATableOfRandomValues) {
    ASSERT_EQ(RiInstallModule(RiEntryOptionModule), 0u);
    ASSERT_FALSE(RI_STATUS_FAILED(RiSystemStart()));
    // A table read through once leaves the position where it started.
    constexpr int N = 2048;
    ASSERT_EQ(RiSimpleRandomFloatInitialise(N), 0u);
    std::vector<RtFloat> table;
    for (int i = 0; i < N; ++i) table.push_back(RiSimpleRandomFloat());
    ASSERT_EQ(RiModuleExecute(124, RI_EXECUTE_OPTION_RESTART), 0u);
    EXPECT_EQ(RiSimpleRandomFloat(), table[1024]);
    EXPECT_EQ(RiModuleExecute(124, RI_EXECUTE_OPTION_RELEASE), 0u);
    RtData v{};
    EXPECT_EQ(RiControlGet(RI_CONTROL_OPTION_ENABLED, &v), 0u);
    EXPECT_EQ(v.u.n32, 0u);
}

} // namespace
