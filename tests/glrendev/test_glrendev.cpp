// The OpenGL renderer's frame on the OpenGL device itself (module 116) with
// the in-memory image driver: each mode-0 frame gets a context of its own
// in the format's share group, so a background texture made by one frame is
// drawn by the next frame's new context.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "glren/image_frame.h"
#include "quarn/ridriver.h"
#include "quarn/riimage.h"
#include "quarn/riogldrv.h"
#include "quarn/riopengl.h"
#include "quarn/rishaddb.h"
#include "quarn/ristart.h"
#include "quarn/risystem.h"
#include "quarn/ritone.h"
#include "quarn/riview.h"
#include "riopengl/glstate.h"

#include "commandoutput.h"

namespace {

// Renders OpenGL frames through the device module into an in-memory image and checks the pixels
// that land there. SetUp starts the kernel and requires the OpenGL and device modules; target()
// then makes the image, hands it to the image driver and sets a matching view. A test sets a
// background shader, initialises OpenGL, renders and reads the result through at() or the raw
// buffer. TearDown undoes this in dependency order, and its null checks cover tests that stop
// early.
class GlRenDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(RiKernelStartModules(nullptr, nullptr), 0u);
        ASSERT_EQ(RiModuleIsInitialised(RI_MODULE_OPENGL, 0), 0u);
        ASSERT_EQ(RiModuleIsInitialised(116, 0), 0u);
    }
    void TearDown() override {
        // The shader pointer is the key of the renderer's background cache, so it is invalidated
        // and unset while the renderer is still up, and only then destroyed.
        if (background) {
            RiOpenGLShaderInvalidate(background, 3);
            RiBackgroundSet(nullptr);
            RiShaderDestroy(background);
        }
        RiOpenGLTerminate();
        egldev::closeImageFrame(image, view);
        // The source goes after the background shader, which was given a bare pointer to it as its
        // "image" argument.
        if (source) RiImageDestroy(source);
        RiKernelTerminate();
    }
    void target(int w, int h) {
        RtDriver *drv = RiDriverFindFromName("ridrvimg");
        ASSERT_NE(drv, nullptr);
        ASSERT_EQ(RiDriverSet(drv), 0u);
        image = RiImageCreate();
        ASSERT_NE(image, nullptr);
        image->width = (RtNat32)w;
        image->height = (RtNat32)h;
        // The allocation takes no size arguments, so width and height must be set first; data and
        // rowSize are usable only after it.
        ASSERT_EQ(RiImageAllocateData(image), 0u);
        // The driver gets the image as an untyped pointer, so the image must outlive every render;
        // the fixture keeps it until TearDown.
        RtData v{};
        v.type = RI_TYPE_GENERICPTR;
        v.u.ptr = image;
        ASSERT_EQ(RiControlSet(RI_CONTROL_DRIVER_IMAGE, &v), 0u);
        view = RiViewCreate();
        const RtPoint from = {0, 0, 10}, to = {0, 0, 0};
        const RtVector up = {0, 1, 0};
        ASSERT_EQ(RiViewSetPinhole(view, from, to, up, 2, 40), 0u);
        ASSERT_EQ(RiViewSetResolution(view, (RtNat32)w, (RtNat32)h, 1.0), 0u);
        ASSERT_EQ(RiViewSet(view), 0u);
    }
    // Pixels are 3 bytes wide and rows are rowSize bytes apart, which need not equal 3 * width.
    // For example at(5, 9) is data + 9 * rowSize + 15. Nothing checks the range, so x and y must
    // lie inside the image.
    const unsigned char *at(int x, int y) const { return image->data + (size_t)y * image->rowSize + 3 * (size_t)x; }

    RtImage *image = nullptr, *source = nullptr;
    RtView view = nullptr;
    RtShader *background = nullptr;
};

TEST_F(GlRenDeviceTest, PlainBackgroundThroughTheDeviceMatchesImageMagick) {
    // Skipping before target() means no image or view is made, but TearDown still runs.
    if (!haveImageMagick()) GTEST_SKIP() << "ImageMagick missing";
    target(40, 30);
    background = RiShaderCreate(RI_SHADER_CLASS_BACKGROUND, "plain");
    ASSERT_NE(background, nullptr);
    RtData c{};
    c.type = RI_TYPE_COLOUR;
    c.u.dv[0] = 0.2, c.u.dv[1] = 0.4, c.u.dv[2] = 0.6;
    ASSERT_EQ(RiShaderSetArg(background, "colour", &c), 0u);
    ASSERT_EQ(RiBackgroundSet(background), 0u);
    ASSERT_EQ(RiOpenGLInitialise(), 0u);
    ASSERT_EQ(RiExecute(RI_EXECUTE_OPENGL_RENDER), 0u);
    // ImageMagick writes one raw RGB pixel, hence exactly 3 bytes. The expected bytes are the
    // shader colour times 255: 0.2 gives 51, 0.4 gives 102, 0.6 gives 153.
    const auto ref = commandOutput("convert -size 1x1 xc:'rgb(51,102,153)' -depth 8 rgb:-");
    ASSERT_EQ(ref.size(), 3u);
    // The four corners of the 40 x 30 frame show that the background reaches every edge; the
    // tolerance of 1 allows for rounding to bytes.
    for (int y : {0, 29})
        for (int x : {0, 39})
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(at(x, y)[k], ref[k], 1) << x << "," << y;
}

TEST_F(GlRenDeviceTest, ModeZeroFramesShareTheBackgroundTextureThroughTheirGroup) {
    target(32, 32);
    source = RiImageCreate();
    source->width = source->height = 16;
    ASSERT_EQ(RiImageAllocateData(source), 0u);
    // Red grows with x and green with y, from 0 to 15 * 16 = 240, so no byte overflows and each
    // texel has its own colour. Swapped or mirrored axes would therefore show.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            unsigned char *p = source->data + (size_t)y * source->rowSize + 3 * x;
            p[0] = (unsigned char)(x * 16), p[1] = (unsigned char)(y * 16), p[2] = 90;
        }
    background = RiShaderCreate(RI_SHADER_CLASS_BACKGROUND, "image");
    ASSERT_NE(background, nullptr);
    RtData p{};
    p.type = RI_TYPE_GENERICPTR;
    p.u.ptr = source;
    ASSERT_EQ(RiShaderSetArg(background, "image", &p), 0u);
    ASSERT_EQ(RiBackgroundSet(background), 0u);
    RtData q{};
    q.type = RI_TYPE_ENUM;
    q.u.n32 = 1; // nearest texels
    ASSERT_EQ(RiControlSet(RI_CONTROL_OPENGL_BACKGROUND_QUALITY, &q), 0u);
    ASSERT_EQ(RiOpenGLInitialise(), 0u);
    ASSERT_EQ(RiOpenGLRender(), 0u);
    // A copy is needed because the next frame is drawn into the same buffer.
    std::vector<unsigned char> first(image->data, image->data + (size_t)image->rowSize * image->height);
    auto *entry =
        static_cast<RtOpenGLBackgroundTexture *>(RiOpenGLCacheFind(glren::state()->backgroundCache, background));
    ASSERT_NE(entry, nullptr);
    // The two ids are copied out because entry is looked up again after the second frame.
    const RtNat32 texture = entry->texture;
    const RtInt32 group = entry->group;
    EXPECT_GE(group, 0);
    // Without clearing, a second render that drew nothing would still match the first frame.
    std::memset(image->data, 0, first.size());
    ASSERT_EQ(RiOpenGLRender(), 0u);
    entry = static_cast<RtOpenGLBackgroundTexture *>(RiOpenGLCacheFind(glren::state()->backgroundCache, background));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->texture, texture);
    EXPECT_EQ(entry->group, group);
    EXPECT_EQ(std::memcmp(first.data(), image->data, first.size()), 0) << "the new context drew the group's texture";
    // The source (scaled to the texture's size) runs red across, green down.
    EXPECT_LT(at(2, 9)[0], at(12, 9)[0]);
    // Rows 2 and 12 lie in the same 16-row repeat; the source green there is 32 and 192.
    EXPECT_LT(at(5, 2)[1], at(5, 12)[1]);
    EXPECT_NEAR(at(5, 9)[2], 90, 1);
    // The 16-pixel source repeats across the 32-pixel frame, so (3, 4) and (3 + 16, 4 + 16) must
    // match exactly.
    EXPECT_EQ(std::memcmp(at(3, 4), at(19, 20), 3), 0);
    // After terminate and initialise the texture is made again in a new group.
    EXPECT_EQ(RiOpenGLTerminate(), 0u);
    // Terminating empties the list but keeps the cache object, so the next frame has to build its
    // entry anew.
    EXPECT_EQ(glren::state()->backgroundCache->head, nullptr);
    ASSERT_EQ(RiOpenGLInitialise(), 0u);
    std::memset(image->data, 0, first.size());
    ASSERT_EQ(RiOpenGLRender(), 0u);
    EXPECT_EQ(std::memcmp(first.data(), image->data, first.size()), 0);
}

} // namespace
