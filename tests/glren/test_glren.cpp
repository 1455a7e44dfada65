// The OpenGL renderer's frame: module, controls and callbacks, the render
// road on a real GL (Mesa through EGL, with the device stood in by
// egl_device.cpp), backgrounds checked against ImageMagick, share-group
// caching across per-frame contexts, terminate and initialise, the shadow
// technique choice, the render styles' save and restore of controls, and
// the small shared pieces (name tables, size rule, cache, annotations,
// state cache, image reorientation).
#include <gtest/gtest.h>

#include <GL/gl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "commandoutput.h"
#include "glren/egl_device.h"
#include "glren/image_frame.h"
#include "quarn/ridriver.h"
#include "quarn/riimage.h"
#include "quarn/riitface.h"
#include "quarn/riopengl.h"
#include "quarn/rishaddb.h"
#include "quarn/ristart.h"
#include "quarn/risystem.h"
#include "quarn/ritone.h"
#include "quarn/riview.h"
#include "riopengl/glstate.h"

namespace {

// Checks the OpenGL renderer by its return values, by the pixels it leaves in an in-memory image
// and, where neither shows enough, by looking into glren::state(). The fixture starts and ends the
// kernel around each of its tests. A test that draws calls target, chooses a background,
// initialises the renderer and renders, and then reads the picture with at. Code that needs a
// current GL context, or must look at controls in mid-frame, runs from an annotation or an image
// begin hook; these are plain functions, so they hand their results out through static variables.
RtData word(RtType type, RtNat32 v) {
    RtData d{};
    d.type = type;
    d.u.n32 = v;
    return d;
}

RtData colour(double r, double g, double b) {
    RtData d{};
    d.type = RI_TYPE_COLOUR;
    d.u.dv[0] = r, d.u.dv[1] = g, d.u.dv[2] = b;
    return d;
}

// Uses EXPECT because an ASSERT cannot stand in a function that returns a value. A failed read is
// reported and gives 0 from the cleared data.
RtNat32 getWord(RtControlId id) {
    RtData d{};
    EXPECT_EQ(RiControlGet(id, &d), 0u) << std::hex << id;
    return d.u.n32;
}

// Holds what a test makes until tear-down. Each pointer stays null until its object exists, so
// tear-down also works after a test that stopped early.
class GlRenTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The device's counters are static and would otherwise carry over from the test before.
        egldev::reset();
        ASSERT_EQ(RiKernelStartModules(nullptr, nullptr), 0u);
        ASSERT_EQ(RiModuleIsInitialised(RI_MODULE_OPENGL, 0), 0u);
    }
    // The background goes first because its arguments may point at images in sources, which must
    // outlive it. The kernel ends last, since the destroy calls before it still use its modules.
    void TearDown() override {
        if (background) {
            // The renderer keeps a background's texture until it is told.
            RiOpenGLShaderInvalidate(background, 3);
            RiBackgroundSet(nullptr);
            RiShaderDestroy(background);
        }
        egldev::closeImageFrame(image, view);
        for (RtImage *m : sources) RiImageDestroy(m);
        RiKernelTerminate();
    }

    // The in-memory image driver drawing into a new image, and a view of the
    // same size.
    void target(int w, int h, RtNat32 bits = 24) {
        if (!egldev::available()) GTEST_SKIP() << "no EGL surfaceless context here";
        RtDriver *drv = RiDriverFindFromName("ridrvimg");
        ASSERT_NE(drv, nullptr);
        ASSERT_EQ(RiDriverSet(drv), 0u);
        image = RiImageCreate();
        ASSERT_NE(image, nullptr);
        image->width = (RtNat32)w;
        image->height = (RtNat32)h;
        ASSERT_EQ(RiImageSetBitsPerPixel(image, bits), 0u);
        ASSERT_EQ(RiImageAllocateData(image), 0u);
        RtData v{};
        v.type = RI_TYPE_GENERICPTR;
        v.u.ptr = image;
        // The control holds a pointer, and the device asks for it at every image begin, so the
        // image must stay alive for as long as frames are rendered.
        ASSERT_EQ(RiControlSet(RI_CONTROL_DRIVER_IMAGE, &v), 0u);
        view = RiViewCreate();
        ASSERT_NE(view, nullptr);
        const RtPoint from = {0, 0, 10}, to = {0, 0, 0};
        const RtVector up = {0, 1, 0};
        ASSERT_EQ(RiViewSetPinhole(view, from, to, up, 2, 40), 0u);
        ASSERT_EQ(RiViewSetResolution(view, (RtNat32)w, (RtNat32)h, 1.0), 0u);
        ASSERT_EQ(RiViewSet(view), 0u);
    }
    // Overwrites the pointer without releasing an earlier background. A test that uses several
    // must invalidate and destroy the old one first, as ImageBackgroundReadsEverySourceDepth does.
    void useBackground(const char *name) {
        background = RiShaderCreate(RI_SHADER_CLASS_BACKGROUND, name);
        ASSERT_NE(background, nullptr) << name;
        ASSERT_EQ(RiBackgroundSet(background), 0u);
    }
    void setArg(const char *name, RtData v) { ASSERT_EQ(RiShaderSetArg(background, name, &v), 0u) << name; }
    // Gives the first byte of a pixel, with y counted from the top. Rows are stepped by rowSize,
    // which may be larger than the pixels need.
    const unsigned char *at(int x, int y) const {
        return image->data + (size_t)y * image->rowSize + (size_t)x * (image->bitsPerPixel / 8);
    }
    // A smooth 24-bit source: red across, green down, blue constant.
    RtImage *smoothSource(int w, int h) {
        RtImage *m = RiImageCreate();
        m->width = (RtNat32)w;
        m->height = (RtNat32)h;
        RiImageAllocateData(m);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                unsigned char *p = m->data + (size_t)y * m->rowSize + 3 * x;
                // Dividing by w - 1 makes the ramp run from exactly 0 to exactly 255, so both
                // sides must be at least 2. For w = 16, column 8 gets 8 * 255 / 15 = 136.
                p[0] = (unsigned char)(x * 255 / (w - 1));
                p[1] = (unsigned char)(y * 255 / (h - 1));
                p[2] = 100;
            }
        // The fixture frees the image at tear-down, so callers must not destroy it.
        sources.push_back(m);
        return m;
    }

    RtImage *image = nullptr;
    RtView view = nullptr;
    RtShader *background = nullptr;
    std::vector<RtImage *> sources;
};

// ---- Module frame ----

TEST_F(GlRenTest, EntryAnswersItsIdentityAndLeavesPurgeAndLaterQueriesNull) {
    RtData d{};
    RiEntryOpenGL(4, &d);
    EXPECT_EQ(d.u.n32, 111u);
    RiEntryOpenGL(6, &d);
    EXPECT_STREQ(d.u.str, "riopengl");
    RiEntryOpenGL(13, &d);
    EXPECT_EQ(d.u.n32, 0x07041319u);
    RiEntryOpenGL(15, &d);
    EXPECT_EQ(d.u.n32, 0x4017D813u);
    for (RtNat32 q : {7u, 17u}) {
        // A type other than null goes in, so that finding null afterwards proves the entry wrote
        // it.
        d.type = RI_TYPE_INT32;
        RiEntryOpenGL(q, &d);
        EXPECT_EQ(d.type, (RtType)RI_TYPE_NULL) << q;
    }
    // Set-up has already started the module through the kernel.
    EXPECT_EQ(RiOpenGLStart(), 2u) << "a second start is refused";
    EXPECT_EQ(RiOpenGLExecute(0x6F0002), 0x100u);
}

TEST_F(GlRenTest, ControlTableDefaultsAndSpecialCases) {
    struct Row {
        RtControlId id;
        RtType type;
        RtNat32 value;
    };
    const Row defaults[] = {
        {0x6F0001, RI_TYPE_ENUM, 0},      {0x6F0002, RI_TYPE_ENUM, 1},      {0x6F0003, RI_TYPE_ENUM, 1},
        {0x6F0004, RI_TYPE_ENUM, 2},      {0x6F0005, RI_TYPE_ENUM, 5},      {0x6F0006, RI_TYPE_ENUM, 4},
        {0x6F0009, RI_TYPE_NAT32, 20},    {0x6F000E, RI_TYPE_BITFIELD, 3},  {0x6F000F, RI_TYPE_NAT32, 128},
        {0x6F0010, RI_TYPE_ENUM, 4},      {0x6F0018, RI_TYPE_NAT32, 256},   {0x6F001B, RI_TYPE_ENUM, 2},
        {0x6F001C, RI_TYPE_BITFIELD, 0},  {0x6F001F, RI_TYPE_NAT32, 64},    {0x6F0021, RI_TYPE_BOOLEAN, 1},
        {0x6F0400, RI_TYPE_INT32, 0},     {0x6F0015, RI_TYPE_BOOLEAN, 1},   {0x6F0019, RI_TYPE_BOOLEAN, 1},
    };
    // The defaults are read before any of the sets below, while the values are still those of a
    // fresh start.
    for (const Row &r : defaults) {
        RtData d{};
        ASSERT_EQ(RiOpenGLControlGet(r.id, &d), 0u) << std::hex << r.id;
        EXPECT_EQ(d.type, r.type) << std::hex << r.id;
        EXPECT_EQ(d.u.n32, r.value) << std::hex << r.id;
    }
    RtData d{};
    EXPECT_EQ(RiOpenGLControlGet(0x6F0022, &d), 0x102u);
    EXPECT_EQ(RiOpenGLControlSet(0x6F0404, &d), 0x102u);
    // Placeholder: accepted and ignored, read as null.
    d = word(RI_TYPE_GENERICPTR, 0);
    // The pointer is deliberately not null: reading null back then shows that the value was
    // dropped and not stored.
    d.u.ptr = &d;
    EXPECT_EQ(RiOpenGLControlSet(0x6F0008, &d), 0u);
    EXPECT_EQ(RiOpenGLControlGet(0x6F0008, &d), 0u);
    EXPECT_EQ(d.u.ptr, nullptr);
    // Geometry cache 2 drops the kept expansions.
    d = word(RI_TYPE_ENUM, 2);
    RiOpenGLControlSet(0x6F0001, &d);
    EXPECT_FALSE(glren::state()->keepExpansions);
    d = word(RI_TYPE_ENUM, 3);
    RiOpenGLControlSet(0x6F0001, &d);
    EXPECT_TRUE(glren::state()->keepExpansions);
    // Edge colour goes through floats.
    d = colour(0.5, 0.25, 1.0 / 3.0);
    EXPECT_EQ(RiOpenGLControlSet(0x6F0017, &d), 0u);
    RiOpenGLControlGet(0x6F0017, &d);
    // The value comes back rounded to single precision. Only the third component can show this,
    // since 0.5 and 0.25 are exact in a float and 1/3 is not.
    EXPECT_EQ(d.u.dv[2], (double)(float)(1.0 / 3.0));
    // Shadow depth takes 1 to 5 only; capabilities are read only.
    d = word(RI_TYPE_ENUM, 7);
    // An out-of-range depth is reported as success but changes nothing, so the next read still
    // finds the default 2. A caller cannot learn from the status that the value was ignored.
    EXPECT_EQ(RiOpenGLControlSet(0x6F001B, &d), 0u);
    EXPECT_EQ(getWord(0x6F001B), 2u);
    d = word(RI_TYPE_BITFIELD, 1);
    EXPECT_EQ(RiOpenGLControlSet(0x6F001C, &d), 2u);
}

TEST_F(GlRenTest, CallbacksAnswerFunctionsAndOnlyHooksCanBeSet) {
    EXPECT_EQ(RiCallBackGet(0x6F0003), (RtFunc)RiOpenGLRender);
    EXPECT_EQ(RiCallBackGet(0x6F0004), (RtFunc)RiOpenGLDefaultImageBegin);
    RtFunc f = nullptr;
    // The same status answers an unknown id on reading and, below, an attempt to replace a
    // function that is not a hook.
    EXPECT_EQ(RiOpenGLCallBack(0, 0x6F000F, &f), 0x20000012u);
    f = (RtFunc)RiOpenGLRender;
    EXPECT_EQ(RiOpenGLCallBack(1, 0x6F0003, &f), 0x20000012u);
    static int calls = 0;
    struct Hook {
        static RtStatus begin() {
            ++calls;
            // A status of 4 differs from the 2 used for refusals here, so seeing 4 from the render
            // shows that the hook's own status was passed on. As the frame stops at image begin,
            // the test needs neither target nor background.
            return 4;
        }
    };
    f = (RtFunc)Hook::begin;
    ASSERT_EQ(RiOpenGLCallBack(1, 0x6F0004, &f), 0u);
    EXPECT_EQ(RiCallBackGet(0x6F0004), (RtFunc)Hook::begin);
    ASSERT_EQ(RiOpenGLInitialise(), 0u);
    EXPECT_EQ(RiOpenGLInitialise(), 2u);
    // Clears the log after initialising, so the count of image ends below belongs to the render
    // alone.
    egldev::reset();
    EXPECT_EQ(RiOpenGLRender(), 4u);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(egldev::log().imageEnds, 0) << "a failing image begin ends the road without image end";
    EXPECT_EQ(RiOpenGLTerminate(), 0u);
    EXPECT_EQ(RiOpenGLRender(), 2u);
}

// ---- Render road and backgrounds on GL ----

TEST_F(GlRenTest, PlainBackgroundMatchesImageMagickColour) {
    if (!haveImageMagick()) GTEST_SKIP() << "ImageMagick missing";
    target(40, 30);
    useBackground("plain");
    setArg("colour", colour(0.2, 0.4, 0.6));
    ASSERT_EQ(RiOpenGLInitialise(), 0u);
    ASSERT_EQ(RiExecute(RI_EXECUTE_OPENGL_RENDER), 0u);
    // The colour is the same one in bytes: 0.2, 0.4 and 0.6 times 255 are 51, 102 and 153. One raw
    // pixel must give three bytes, so the size check also catches a command that failed.
    const auto ref = commandOutput("convert -size 1x1 xc:'rgb(51,102,153)' -depth 8 rgb:-");
    ASSERT_EQ(ref.size(), 3u);
    // The corners, the edge middles and the centre are sampled, so a background that covers only
    // part of the picture is noticed.
    for (int y : {0, 15, 29})
        for (int x : {0, 20, 39})
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(at(x, y)[c], ref[c], 1) << x << "," << y;
    EXPECT_EQ(egldev::log().imageBegins, 1);
    EXPECT_EQ(egldev::log().swaps, 1);
    // A finished frame must leave no image open and no current context in the renderer's state.
    EXPECT_FALSE(glren::state()->imageOpen);
    EXPECT_EQ(glren::state()->current, nullptr);
}

TEST_F(GlRenTest, GraduatedBackgroundMatchesImageMagickGradient) {
    if (!haveImageMagick()) GTEST_SKIP() << "ImageMagick missing";
    // With 256 rows, red falls by about one level per row, so an upside-down or shifted gradient
    // soon exceeds the tolerance.
    const int W = 8, H = 256;
    target(W, H);
    useBackground("graduated");
    setArg("top colour", colour(1, 0.2, 0));
    setArg("bottom colour", colour(0, 0.6, 1));
    ASSERT_EQ(RiOpenGLInitialise(), 0u);
    ASSERT_EQ(RiOpenGLRender(), 0u);
    const auto ref = commandOutput("convert -size 8x256 gradient:'rgb(255,51,0)-rgb(0,153,255)' -depth 8 rgb:-");
    ASSERT_EQ(ref.size(), (size_t)W * H * 3);
    int worst = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(at(x, y)[c] - ref[((size_t)y * W + x) * 3 + c]));
    // Two levels leave room for rounding on both sides and for where within a row each one takes
    // its colour.
    EXPECT_LE(worst, 2);
}

TEST_F(GlRenTest, GraduatedAtQualityThreeClearsToTheMean) {
    target(8, 8);
    useBackground("graduated");
    setArg("top colour", colour(1, 0, 0));
    setArg("bottom colour", colour(0, 0, 1));
    RtData q = word(RI_TYPE_ENUM, 3);
    ASSERT_EQ(RiControlSet(RI_CONTROL_OPENGL_BACKGROUND_QUALITY, &q), 0u);
    ASSERT_EQ(RiOpenGLInitialise(), 0u);
    ASSERT_EQ(RiOpenGLRender(), 0u);
    // The mean of 1 and 0 is 0.5, or 127.5 in bytes, hence 128 give or take 1. Red is read in one
    // corner and blue in the opposite one, where a gradient would be far from the mean.
    EXPECT_NEAR(at(0, 0)[0], 128, 1);
    EXPECT_NEAR(at(7, 7)[2], 128, 1);
    EXPECT_EQ(at(4, 4)[1], 0);
}

TEST_F(GlRenTest, ScaledImageWithAspectModeTwoLeavesBlackBandsAboveAndBelow) {
    const int W = 64, H = 64;
    target(W, H);
    useBackground("scaled image");
    RtImage *src = smoothSource(64, 32);
    RtData p{};
    p.type = RI_TYPE_GENERICPTR;
    p.u.ptr = src;
    setArg("image", p);
    setArg("aspect mode", word(RI_TYPE_ENUM, 2));
    ASSERT_EQ(RiOpenGLInitialise(), 0u);
    ASSERT_EQ(RiOpenGLRender(), 0u);
    // The image covers the middle half vertically; its colours follow the
    // source (red across, green down) away from the band edges.
    for (int x : {4, 32, 60}) {
        // The source is 64 x 32 in a 64 x 64 target, so it fills rows 16 to 47 and rows 4 and 60
        // lie in the bands. Its blue is 100 everywhere, which makes a blue of 0 a sure sign of a
        // band.
        EXPECT_EQ(at(x, 4)[2], 0) << x;
        EXPECT_EQ(at(x, 60)[2], 0) << x;
        EXPECT_NEAR(at(x, 32)[2], 100, 3) << x;
        EXPECT_NEAR(at(x, 32)[0], (x + 0.5) / W * 255, 10) << x;
    }
    // Both rows are inside the image. Row 20 shows source row 4, with green 4 * 255 / 31 = 32, and
    // row 44 shows source row 28, with green 230.
    EXPECT_LT(at(32, 20)[1], at(32, 44)[1]);
}

TEST_F(GlRenTest, ImageBackgroundTextureIsKeptInTheShareGroupAcrossPerFrameContexts) {
    target(32, 32);
    useBackground("image");
    RtImage *src = smoothSource(16, 16);
    RtData p{};
    p.type = RI_TYPE_GENERICPTR;
    p.u.ptr = src;
    setArg("image", p);
    ASSERT_EQ(RiOpenGLInitialise(), 0u);
    ASSERT_EQ(RiOpenGLRender(), 0u);
    std::vector<unsigned char> first(image->data, image->data + (size_t)image->rowSize * image->height);
    // The cache is searched by the shader's address, so one background has one entry, whichever
    // frame made it.
    auto *entry = static_cast<RtOpenGLBackgroundTexture *>(RiOpenGLCacheFind(glren::state()->backgroundCache, background));
    ASSERT_NE(entry, nullptr);
    const RtNat32 texture = entry->texture;
    // Overwrites the first picture, so the comparison below cannot pass on pixels left over from
    // it.
    std::memset(image->data, 7, (size_t)image->rowSize * image->height);
    ASSERT_EQ(RiOpenGLRender(), 0u);
    EXPECT_EQ(egldev::log().contextsMade, 2) << "each frame has a context of its own";
    entry = static_cast<RtOpenGLBackgroundTexture *>(RiOpenGLCacheFind(glren::state()->backgroundCache, background));
    ASSERT_NE(entry, nullptr);
    // The texture name alone would not prove the sharing; the equal picture checked next shows
    // that the name is also usable in the second context.
    EXPECT_EQ(entry->texture, texture) << "the second frame's context used the group's texture";
    EXPECT_EQ(std::memcmp(first.data(), image->data, first.size()), 0);
    // The image repeats at its own pixel size from the top left corner.
    EXPECT_EQ(std::memcmp(at(0, 0), at(16, 16), 3), 0);
    // Columns 2 and 13 lie in the same 16 pixel tile, where red rises from 34 to 221.
    EXPECT_LT(at(2, 0)[0], at(13, 0)[0]);
}

TEST_F(GlRenTest, AfterTerminateAndInitialiseNoOldGlObjectIsKept) {
    target(32, 32);
    useBackground("image");
    RtImage *src = smoothSource(16, 16);
    RtData p{};
    p.type = RI_TYPE_GENERICPTR;
    p.u.ptr = src;
    setArg("image", p);
    ASSERT_EQ(RiOpenGLInitialise(), 0u);
    ASSERT_EQ(RiOpenGLRender(), 0u);
    std::vector<unsigned char> first(image->data, image->data + (size_t)image->rowSize * image->height);
    ASSERT_NE(RiOpenGLCacheFind(glren::state()->backgroundCache, background), nullptr);
    // Kept to show later that a new root context was made. Names from the old share group mean
    // nothing in the new one, so a texture entry that survived would draw the wrong thing or
    // nothing.
    const unsigned generation = egldev::rootGeneration();
    EXPECT_EQ(RiOpenGLTerminate(), 0u);
    EXPECT_EQ(egldev::log().terminates, 1);
    glren::State *s = glren::state();
    EXPECT_EQ(s->backgroundCache->head, nullptr) << "the background textures went with their groups";
    for (RtNat32 i = 0; i < s->contextCount; ++i) EXPECT_EQ(s->contexts[i], nullptr) << i;
    ASSERT_EQ(RiOpenGLInitialise(), 0u);
    // Wipes the picture so that only a real second render can equal the saved one.
    std::memset(image->data, 7, first.size());
    ASSERT_EQ(RiOpenGLRender(), 0u);
    EXPECT_GT(egldev::rootGeneration(), generation);
    EXPECT_EQ(std::memcmp(first.data(), image->data, first.size()), 0) << "the texture was made again";
}

TEST_F(GlRenTest, MesaShadowDepthPicksDepthTexturesOrCombine) {
    target(8, 8);
    useBackground("none");
    ASSERT_EQ(RiOpenGLInitialise(), 0u);
    struct Case {
        RtNat32 depth, technique;
    };
    // Depths 2 and 5 lead to technique 5, and the others to technique 3. The control is changed
    // between frames without initialising again, so the choice has to be made anew for each frame.
    for (Case c : {Case{2, 5}, Case{1, 3}, Case{3, 3}, Case{4, 3}, Case{5, 5}}) {
        RtData d = word(RI_TYPE_ENUM, c.depth);
        ASSERT_EQ(RiControlSet(RI_CONTROL_OPENGL_SHADOW_DEPTH, &d), 0u);
        ASSERT_EQ(RiOpenGLRender(), 0u);
        EXPECT_EQ(RiOpenGLShadowTechniqueCurrent(), c.technique) << c.depth;
        EXPECT_EQ(RiOpenGLShadowTechniqueEnabled(), 1);
    }
    // Mesa: multitexture with combine and depth textures, no register combiners.
    EXPECT_EQ(glren::state()->contexts[1]->capabilities, 0x5u);
}

TEST_F(GlRenTest, AnnotationsRunInRegistrationOrderUnlessPresentationIsSuppressed) {
    target(8, 8);
    useBackground("none");
    static std::string order;
    // The string is static and would keep its text if the test ran twice in one process.
    order.clear();
    struct A {
        static void f1(void *d) { order += static_cast<const char *>(d); }
        static void f2(void *d) {
            order += static_cast<const char *>(d);
            // Painting the frame red shows, by the pixel checked below, that annotations run with
            // the frame's context current and before the picture is read back.
            glClearColor(1, 0, 0, 1);
            glClear(GL_COLOR_BUFFER_BIT);
        }
    };
    static char d1[] = "a", d2[] = "b";
    ASSERT_EQ(RiOpenGLSetAnnotationFunction(A::f1, d1), 0u);
    ASSERT_EQ(RiOpenGLSetAnnotationFunction(A::f2, d2), 0u);
    EXPECT_EQ(RiOpenGLSetAnnotationFunction(nullptr, d1), 2u);
    ASSERT_EQ(RiOpenGLInitialise(), 0u);
    ASSERT_EQ(RiOpenGLRender(), 0u);
    EXPECT_EQ(order, "ab");
    EXPECT_EQ(at(3, 3)[0], 255);
    RtData on = word(RI_TYPE_BOOLEAN, 1);
    ASSERT_EQ(RiControlSet(RI_CONTROL_OPENGL_NO_PRESENT, &on), 0u);
    ASSERT_EQ(RiOpenGLRender(), 0u);
    // Neither the string nor the swap count has moved: with presentation suppressed the second
    // frame runs no annotation and does no swap.
    EXPECT_EQ(order, "ab");
    EXPECT_EQ(egldev::log().swaps, 1);
    // Registering with null data replaces everything.
    ASSERT_EQ(RiOpenGLSetAnnotationFunction(A::f1, nullptr), 0u);
    // Two annotations were registered before, so a single entry proves the replacement. No render
    // may follow while f1 is registered with null data, because it would append a null string.
    EXPECT_EQ(glren::state()->annotations->next, nullptr);
    RiOpenGLRemoveAnnotationFunction(A::f1, nullptr);
    EXPECT_EQ(glren::state()->annotations, nullptr);
}

TEST_F(GlRenTest, NoPresentAndClearAreRefusedInsideAFrame) {
    target(8, 8);
    useBackground("none");
    static RtStatus inside = 0;
    struct A {
        static void f(void *) {
            RtData d = word(RI_TYPE_BITFIELD, 1);
            // The status starts at 0, so the 2 expected afterwards shows both that the annotation
            // ran and that the set was refused.
            inside = RiControlSet(RI_CONTROL_OPENGL_CLEAR, &d);
        }
    };
    static char tag[] = "x";
    ASSERT_EQ(RiOpenGLSetAnnotationFunction(A::f, tag), 0u);
    ASSERT_EQ(RiOpenGLInitialise(), 0u);
    ASSERT_EQ(RiOpenGLRender(), 0u);
    EXPECT_EQ(inside, 2u);
    // The refused set asked for 1; the control must still hold 3.
    EXPECT_EQ(getWord(RI_CONTROL_OPENGL_CLEAR), 3u);
}

// ---- Render styles ----

TEST_F(GlRenTest, StylesAreDefinedWithTheirArguments) {
    for (const char *name : {"real time vector", "real time shaded"}) {
        auto *s = static_cast<RtShader *>(RiInterfaceCreate(RI_INTERFACE_RENDER_STYLE, name));
        ASSERT_NE(s, nullptr) << name;
        RtData d{};
        EXPECT_EQ(RiShaderGetArg(s, "interface class", &d), 0u);
        EXPECT_EQ(d.u.n32, 0x8C0001u);
        EXPECT_EQ(RiShaderGetArg(s, "low polygon threshold", &d), 0u);
        EXPECT_EQ(d.u.n32, 20u);
        RiShaderDestroy(s);
    }
}

// Every control a style saves, with a random value of its kind.
struct Saved {
    RtControlId id;
    RtType type;
    // An exclusive bound: values are drawn as rng() % range, so 4 gives 0 to 3.
    RtNat32 range;
};
const Saved STYLE_CONTROLS[] = {
    {0x6F0001, RI_TYPE_ENUM, 4},    {0x6F0002, RI_TYPE_ENUM, 5},     {0x6F0003, RI_TYPE_ENUM, 3},
    {0x6F0004, RI_TYPE_ENUM, 3},    {0x6F0005, RI_TYPE_ENUM, 6},     {0x6F0006, RI_TYPE_ENUM, 5},
    {0x6F0007, RI_TYPE_ENUM, 6},    {0x6F0009, RI_TYPE_NAT32, 1000}, {0x6F000B, RI_TYPE_BOOLEAN, 2},
    {0x6F000C, RI_TYPE_BOOLEAN, 2}, {0x6F000F, RI_TYPE_NAT32, 4096}, {0x6F0010, RI_TYPE_ENUM, 5},
    {0x6F0011, RI_TYPE_ENUM, 3},    {0x6F0012, RI_TYPE_BOOLEAN, 2},  {0x6F0013, RI_TYPE_ENUM, 2},
    {0x6F0016, RI_TYPE_ENUM, 2},    {0x6F0018, RI_TYPE_NAT32, 4096}, {0x6F0019, RI_TYPE_BOOLEAN, 2},
    {0x6F001A, RI_TYPE_ENUM, 2},    {0x6F001B, RI_TYPE_ENUM, 5},     {0x6F001E, RI_TYPE_BOOLEAN, 2},
    {0x6F001F, RI_TYPE_NAT32, 4096}, {0x6F0020, RI_TYPE_BOOLEAN, 2},
};

TEST_F(GlRenTest, EveryPostrenderRestoresEverySavedControlAlsoAfterAFailedRender) {
    target(8, 8);
    useBackground("none");
    ASSERT_EQ(RiOpenGLInitialise(), 0u);
    // A fixed seed gives the same settings on every run, so a failing round can be repeated.
    std::mt19937 rng(46);
    for (int round = 0; round < 12; ++round) {
        // Even rounds use the shaded style and odd ones the vector style. Every third round fails,
        // which is 0, 3, 6 and 9, so each style goes through two failing renders.
        const char *name = round % 2 ? "real time vector" : "real time shaded";
        auto *style = static_cast<RtShader *>(RiInterfaceCreate(RI_INTERFACE_RENDER_STYLE, name));
        ASSERT_NE(style, nullptr);
        std::vector<RtNat32> before;
        for (const Saved &c : STYLE_CONTROLS) {
            RtNat32 v = rng() % c.range;
            // This control silently ignores values outside 1 to 5. The draw of 0 to 4 is moved up
            // by one; otherwise a 0 would be noted in before without ever being stored.
            if (c.id == 0x6F001B) v += 1;
            RtData d = word(c.type, v);
            ASSERT_EQ(RiControlSet(c.id, &d), 0u) << std::hex << c.id;
            before.push_back(v);
        }
        // The edge colour is a triple and not a word, so it is set and checked apart from the
        // table.
        RtData edge = colour((rng() % 256) / 255.0, 0.5, 0.25);
        RiControlSet(RI_CONTROL_OPENGL_EDGE_COLOUR, &edge);
        // Random arguments of the style.
        for (const char *arg : {"shadows", "texture quality", "background quality", "faceting quality"}) {
            RtData d = word(RI_TYPE_ENUM, rng() % 2);
            // The status is not checked, because only the restoring of the controls is tested
            // here.
            RiShaderSetArg(style, arg, &d);
        }
        for (const char *arg : {"textures", "lighting", "show all edges", "save model memory", "show lighting"}) {
            RtData d = word(RI_TYPE_BOOLEAN, rng() % 2);
            RiShaderSetArg(style, arg, &d);
        }
        const bool fail = round % 3 == 0;
        // Makes the device refuse the next image begin, so the style has to restore its controls
        // although no frame was drawn.
        if (fail) egldev::failNextBegin(2);
        const RtStatus st = RiRenderStyleExecute(style);
        if (fail) {
            EXPECT_NE(st, 0u) << round;
        }
        // Compares with the values set before the style ran; a control that the style changed and
        // did not put back shows up by its id.
        for (size_t i = 0; i < std::size(STYLE_CONTROLS); ++i)
            EXPECT_EQ(getWord(STYLE_CONTROLS[i].id), before[i]) << name << " " << std::hex << STYLE_CONTROLS[i].id;
        RtData back{};
        RiControlGet(RI_CONTROL_OPENGL_EDGE_COLOUR, &back);
        // The control keeps single precision, so the expected value is rounded the same way before
        // comparing.
        EXPECT_EQ(back.u.dv[0], (double)(float)edge.u.dv[0]);
        RiShaderDestroy(style);
    }
}

TEST_F(GlRenTest, ShadedPrerenderMapsArgumentsToControls) {
    auto *style = static_cast<RtShader *>(RiInterfaceCreate(RI_INTERFACE_RENDER_STYLE, "real time shaded"));
    ASSERT_NE(style, nullptr);
    RtData d = word(RI_TYPE_ENUM, 2);
    RiShaderSetArg(style, "shadows", &d);
    d = word(RI_TYPE_ENUM, 1);
    RiShaderSetArg(style, "shadow depth", &d);
    static RtNat32 seen[3];
    struct Hook {
        // Image begin falls after the style has set its controls and before it restores them, so
        // the mapped values can be read here. Returning 4 then ends the frame, and no target is
        // needed.
        static RtStatus begin() {
            seen[0] = getWord(RI_CONTROL_OPENGL_SHADOWS);
            seen[1] = getWord(RI_CONTROL_OPENGL_SHADOW_DEPTH);
            seen[2] = getWord(RI_CONTROL_OPENGL_COLOUR_QUALITY);
            return 4;
        }
    };
    RtFunc f = (RtFunc)Hook::begin;
    ASSERT_EQ(RiOpenGLCallBack(1, RI_CALLBACK_OPENGL_IMAGE_BEGIN, &f), 0u);
    ASSERT_EQ(RiOpenGLInitialise(), 0u);
    RiRenderStyleExecute(style);
    EXPECT_EQ(seen[0], 2u);
    // The style's argument was 1 and the control reads 2, so the two do not use the same numbers.
    EXPECT_EQ(seen[1], 2u);
    EXPECT_EQ(seen[2], 3u);
    // Shadows were 2 inside the hook; 0 here shows that the control was restored although the
    // render failed.
    EXPECT_EQ(getWord(RI_CONTROL_OPENGL_SHADOWS), 0u);
    RiShaderDestroy(style);
}

// ---- Shared pieces ----

TEST(GlRenNames, TablesMatchWholeNamesOnly) {
    struct Case {
        RtInt32 (*f)(const char *);
        const char *name;
        RtInt32 kind;
    };
    // Several names may share a kind, as "uv", "concatenate" and "uv layout" do. Names must match
    // letter for letter, so the capital in "Plastic" and the blank after "spot" matter, and
    // "metalic paint" has to keep its spelling.
    const Case cases[] = {
        {RiOpenGLTextureSpaceKindFromName, "uv", 3},        {RiOpenGLTextureSpaceKindFromName, "concatenate", 3},
        {RiOpenGLTextureSpaceKindFromName, "uv layout", 3}, {RiOpenGLTextureSpaceKindFromName, "other", 9},
        {RiOpenGLReflectanceKindFromName, "metalic paint", 7}, {RiOpenGLReflectanceKindFromName, "Plastic", 8},
        {RiOpenGLBackgroundKindFromName, "scaled image", 8}, {RiOpenGLBackgroundKindFromName, "none", 9},
        {RiOpenGLBackgroundKindFromName, nullptr, 10},     {RiOpenGLLightKindFromName, "sun", 5},
        {RiOpenGLLightKindFromName, "spot ", 6},
    };
    for (const Case &c : cases) EXPECT_EQ(c.f(c.name), c.kind) << (c.name ? c.name : "null");
}

TEST_F(GlRenTest, TextureSizeRuleAndExtent) {
    target(4, 4);
    // The size rule needs a GL for the largest texture outside a frame.
    static RtNat32 results[8];
    struct A {
        static void f(void *) {
            results[0] = RiOpenGLTextureSizeFit(2, 1024);
            results[1] = RiOpenGLTextureSizeFit(3, 1024);
            results[2] = RiOpenGLTextureSizeFit(1000, 1024);
            results[3] = RiOpenGLTextureSizeFit(1025, 1024);
            results[4] = RiOpenGLTextureSizeFit(600, 512);
            results[5] = RiOpenGLTextureSizeFit(300, 256);
            results[6] = RiOpenGLTextureExtent(300);
            results[7] = RiOpenGLTextureExtent(1);
        }
    };
    useBackground("none");
    static char tag[] = "t";
    RiOpenGLSetAnnotationFunction(A::f, tag);
    ASSERT_EQ(RiOpenGLInitialise(), 0u);
    ASSERT_EQ(RiOpenGLRender(), 0u);
    // The fit rounds up to a power of two but not past the given limit: 3 gives 4 and 1000 gives
    // 1024, while 1025 would need 2048 and is held at 1024. The extent takes 300 up to 512, and 1
    // gives 2.
    const RtNat32 expected[8] = {2, 4, 1024, 1024, 512, 256, 512, 2};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(results[i], expected[i]) << i;
}

TEST_F(GlRenTest, CacheFindsByContentsAndRemembersTheLastHit) {
    static int compares = 0;
    struct C {
        static RtInt32 compare(const void *key, const void *entry) {
            ++compares;
            // Leaves the decision to the library's own comparison and only counts the calls, so
            // that the shortcut for a repeated search can be seen.
            return RiOpenGLCacheKeyCompare(key, entry);
        }
        static RtStatus release(void *e) {
            // The cache owns an entry once it is added: e1 is freed by the remove and e2 by the
            // destroy, and the test must delete neither.
            delete static_cast<void **>(e);
            return 0;
        }
    };
    RtOpenGLCache *cache = RiOpenGLCacheCreate(C::compare, C::release);
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(RiOpenGLCacheCreate(nullptr, C::release), nullptr);
    int k1, k2;
    // Each entry is a heap cell whose first word is its key, which is how a search for &k1 finds
    // e1.
    auto *e1 = new void *(&k1), *e2 = new void *(&k2);
    ASSERT_EQ(RiOpenGLCacheAdd(cache, nullptr, e1), 0u);
    ASSERT_EQ(RiOpenGLCacheAdd(cache, nullptr, e2), 0u);
    EXPECT_EQ(RiOpenGLCacheFind(cache, &k1), e1);
    compares = 0;
    EXPECT_EQ(RiOpenGLCacheFind(cache, &k1), e1);
    // The cache holds two entries, yet one comparison is enough, because the last hit is tried
    // first.
    EXPECT_EQ(compares, 1);
    EXPECT_EQ(RiOpenGLCacheRemove(cache, &k1), 0u);
    EXPECT_EQ(RiOpenGLCacheRemove(cache, &k1), 2u);
    // Removing must also forget the remembered hit; otherwise this search would touch the freed
    // e1.
    EXPECT_EQ(RiOpenGLCacheFind(cache, &k1), nullptr);
    EXPECT_EQ(RiOpenGLCacheDestroy(cache), 0u);
}

TEST_F(GlRenTest, StateCacheSkipsRepeatedSetsUntilInvalidated) {
    target(4, 4);
    static GLboolean lit[3];
    static int shininessCalls = 0;
    struct A {
        static void f(void *) {
            glren::State *s = glren::state();
            RiOpenGLSetLighting(1);
            glDisable(GL_LIGHTING); // behind the cache's back
            RiOpenGLSetLighting(1);
            // Lighting is still off although it was just set to 1: the cache believed it was on
            // and made no GL call. Any code that changes GL directly must therefore invalidate the
            // state.
            lit[0] = glIsEnabled(GL_LIGHTING);
            // Drops what the cache knows about lighting, so the next set reaches GL again.
            RiOpenGLInvalidateState(8);
            RiOpenGLSetLighting(1);
            lit[1] = glIsEnabled(GL_LIGHTING);
            RiOpenGLSetLighting(0);
            lit[2] = glIsEnabled(GL_LIGHTING);
            RiOpenGLSetShininess(20.0);
            const RtBitfield before = s->cache.dirty;
            RiOpenGLSetShininess(20.0005);
            // Gives 1 when the second set was skipped and 2 when it was not; 0 would mean the
            // annotation never ran. A float can tell 20.0005 from 20, so the skip comes from a
            // tolerance and not from rounding.
            shininessCalls = s->cache.shininess == 20.0f && before == s->cache.dirty ? 1 : 2;
        }
    };
    useBackground("none");
    static char tag[] = "t";
    RiOpenGLSetAnnotationFunction(A::f, tag);
    ASSERT_EQ(RiOpenGLInitialise(), 0u);
    ASSERT_EQ(RiOpenGLRender(), 0u);
    EXPECT_EQ(lit[0], GL_FALSE) << "the second set was skipped";
    EXPECT_EQ(lit[1], GL_TRUE);
    EXPECT_EQ(lit[2], GL_FALSE);
    EXPECT_EQ(shininessCalls, 1);
}

TEST(GlRenImages, ReorientationsOfSquareImages) {
    RtImage m{};
    RtNat8 data[16];
    m.width = m.height = 4;
    m.bitsPerPixel = 8;
    m.rowSize = 4;
    m.format = 2;
    m.data = data;
    // The calls work in place, so the pixels are refilled before each one. Pixel (r, c) holds r *
    // 4 + c, and a value therefore tells where it came from: 12 is row 3, column 0.
    auto fill = [&] {
        for (int i = 0; i < 16; ++i) data[i] = (RtNat8)i;
    };
    fill();
    RiOpenGLImageFlipVertical(&m);
    EXPECT_EQ(data[0], 12);
    EXPECT_EQ(data[12], 0);
    EXPECT_EQ(data[4], 8);
    fill();
    RiOpenGLImageFlipHorizontal(&m);
    EXPECT_EQ(data[0], 3);
    EXPECT_EQ(data[1], 2);
    fill();
    RiOpenGLImageTranspose(&m);
    // Index 1 is (0, 1) and takes the pixel of (1, 0), which is 4.
    EXPECT_EQ(data[1], 4);
    EXPECT_EQ(data[4], 1);
    EXPECT_EQ(data[5], 5);
    fill();
    RiOpenGLImageAntiTranspose(&m);
    // (r, c) <-> (3 - c, 3 - r): (0,0) <-> (3,3), (0,1) <-> (2,3).
    EXPECT_EQ(data[0], 15);
    // Index 1 is (0, 1) and takes (2, 3), which is 2 * 4 + 3 = 11. Index 3 is (0, 3), which maps
    // to itself.
    EXPECT_EQ(data[1], 11);
    EXPECT_EQ(data[3], 3);
    EXPECT_EQ(data[6], 6) << "the anti-diagonal stays";
    // A 3 x 3 image keeps its middle row.
    RtNat8 small[9] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    m.width = m.height = 3;
    m.rowSize = 3;
    m.data = small;
    RiOpenGLImageFlipVertical(&m);
    // With an odd height row 1 is its own mirror, so it must come through unchanged while rows 0
    // and 2 change places.
    EXPECT_EQ(small[3], 3);
    EXPECT_EQ(small[0], 6);
}

TEST(GlRenScenePasses, TableGrowsAndDefaultPassesAreEmpty) {
    RtOpenGLScenePasses *t = RiOpenGLScenePassesCreate(1, nullptr, nullptr);
    ASSERT_NE(t, nullptr);
    // Setting index 2 in a table of one makes it grow to three, so slot 1 exists without ever
    // having been set.
    ASSERT_EQ(RiOpenGLScenePassesSet(t, 2, nullptr, nullptr), 0u);
    EXPECT_EQ(t->count, 3u);
    EXPECT_EQ(RiOpenGLScenePassesDestroy(t), 0u);
    EXPECT_EQ(RiOpenGLScenePassesDestroy(nullptr), 0x20000012u);
}

} // namespace

namespace {

TEST(GlRenNames, OldHardwareNamesMatchExactly) {
    struct Case {
        const char *name;
        bool old;
    };
    // A trailing blank is enough to miss, and a null name counts as not old and must not be read.
    for (Case c : {Case{"PERMEDIA2", true}, Case{"GLINT R3", true}, Case{"PERMEDIA3", true},
                   Case{"PERMEDIA2 ", false}, Case{"llvmpipe (LLVM 15.0.6, 256 bits)", false}, Case{nullptr, false}}) {
        EXPECT_EQ(glren::isOldHardware(c.name), c.old) << (c.name ? c.name : "null");
    }
}

// An image background whose image has 8 or 32 bits per pixel, or padded
// rows, is read with its own layout (read as packed 24-bit RGB it would be
// drawn skewed, and an 8-bit image read past its end).
TEST_F(GlRenTest, ImageBackgroundReadsEverySourceDepth) {
    target(16, 16);
    RtData q = word(RI_TYPE_ENUM, 1); // nearest texels
    ASSERT_EQ(RiControlSet(RI_CONTROL_OPENGL_BACKGROUND_QUALITY, &q), 0u);
    ASSERT_EQ(RiOpenGLInitialise(), 0u);
    for (RtNat32 bits : {8u, 24u, 32u}) {
        SCOPED_TRACE(bits);
        // The old texture has to go before its shader is destroyed. The cache searches by address,
        // and a new shader at the same address would otherwise be given the texture of the
        // previous depth.
        if (background) {
            // The renderer keeps a background's texture until it is told.
            RiOpenGLShaderInvalidate(background, 3);
            RiBackgroundSet(nullptr);
            RiShaderDestroy(background);
        }
        useBackground("image");
        RtImage *src = RiImageCreate();
        src->width = src->height = 16;
        // 32-bit images may be switched off in the image layer: the layout
        // is then set by hand.
        if (RiImageSetBitsPerPixel(src, bits) != 0) src->bitsPerPixel = bits;
        ASSERT_EQ(RiImageAllocateData(src), 0u);
        // Rows may be padded, so only a lower limit is checked: 16 pixels of 32 bits need at least
        // 64 bytes.
        ASSERT_GE(src->rowSize, 16 * bits / 8);
        sources.push_back(src);
        const int bytes = (int)bits / 8;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                unsigned char *p = src->data + (size_t)y * src->rowSize + (size_t)x * bytes;
                // Every column and channel gets its own value, so both a skewed row and a swapped
                // channel show. Column 5 holds 80, 81 and 82, and a fourth byte is 0.
                for (int c = 0; c < bytes; ++c) p[c] = (unsigned char)(c == 3 ? 0 : x * 16 + c);
            }
        RtData p{};
        p.type = RI_TYPE_GENERICPTR;
        p.u.ptr = src;
        setArg("image", p);
        ASSERT_EQ(RiOpenGLRender(), 0u);
        // Source and target are both 16 x 16, so each pixel shows one texel. An 8-bit source has a
        // single value per pixel, which must appear in all three channels: column 5 gives 80 three
        // times.
        for (int x : {0, 5, 15})
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(at(x, 7)[c], bits == 8 ? x * 16 : x * 16 + c) << x << " channel " << c;
    }
}

} // namespace
