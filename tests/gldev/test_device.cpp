// The OpenGL device: frames on the in-memory image driver and on windows
// of the window layer show the picture upright in RGB where ImageMagick
// puts it; window, image and the read-back agree; share groups, the
// interrupt poll, the controls and the frame cycle's refusals.
#include "gldev_fixture.h"

#include <tuple>

// Qt's font set-up and Mesa's software driver keep blocks of their own to
// the end of the process.
extern "C" const char *__lsan_default_suppressions() { return "leak:libfontconfig\nleak:swrast_dri.so\n"; }

namespace {

constexpr int W = 64, H = 48;

class DeviceFrame : public GlDeviceTest, public ::testing::WithParamInterface<int> {};

// The image driver at 8, 24 and 32 bits: the image, the read-back taken
// inside the frame and ImageMagick's picture agree.
TEST_P(DeviceFrame, ImageDriverQuadrantsUprightInRgb) {
    const int bits = GetParam();
    RtImage *image = RiImageCreate();
    ASSERT_NE(image, nullptr);
    image->width = W, image->height = H, image->bitsPerPixel = (RtNat32)bits;
    ASSERT_EQ(RiImageAllocateData(image), 0u);
    ASSERT_NO_FATAL_FAILURE(attachImage(image));
    ASSERT_EQ(RiOpenGLDeviceImageBegin(), 0u);
    EXPECT_GT(RiOpenGLDeviceGroupId(), 0);
    drawQuadrants(W, H);
    RtGLReadBack *back = RiGLReadBackCreate();
    ASSERT_EQ(RiGLReadBack(back), 0u);
    ASSERT_EQ(RiOpenGLDeviceImageEnd(), 0u);

    const std::vector<uint8_t> expected = quadrantReference(W, H);
    ASSERT_EQ(expected.size(), (size_t)W * H * 3);
    EXPECT_EQ(imageRgb(image), expected);
    ASSERT_NE(back->image, nullptr);
    EXPECT_EQ(imageRgb(back->image), expected);
    RiGLReadBackDestroy(back);
    // Mode 0: the frame's context is gone, its share group stays.
    EXPECT_EQ(RiOpenGLDeviceContextTable()->contexts, nullptr);
    EXPECT_NE(RiOpenGLDeviceContextTable()->groups, nullptr);
    RiImageDestroy(image);
}

INSTANTIATE_TEST_SUITE_P(Bits, DeviceFrame, ::testing::Values(8, 24, 32));

// A double-buffered window context and a memory-window context (software,
// off screen) both put the picture into the window's surface.
TEST_F(GlDeviceTest, WindowQuadrantsUprightInRgb) {
    const std::vector<uint8_t> expected = quadrantReference(W, H);
    for (int software = 0; software < 2; ++software) {
        SCOPED_TRACE(software ? "memory window" : "double-buffered window");
        setDeviceFlag(RI_CONTROL_OPENGL_DEVICE_SOFTWARE, (RtNat32)software);
        ASSERT_NO_FATAL_FAILURE(setResolution(W, H));
        WnWindow w = makeGlWindow(W, H);
        ASSERT_NO_FATAL_FAILURE(attachWindow(w, W, H));
        ASSERT_EQ(RiOpenGLDeviceImageBegin(), 0u);
        const RtOpenGLDeviceContext *c = RiOpenGLDeviceContextTable()->current;
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->memoryWindow, (RtBoolean)software);
        EXPECT_EQ(c->doubleBuffered, (RtBoolean)!software);
        drawQuadrants(W, H);
        RtGLReadBack *back = RiGLReadBackCreate();
        ASSERT_EQ(RiGLReadBack(back), 0u);
        ASSERT_EQ(RiOpenGLDeviceSwap(), 0u);
        ASSERT_EQ(RiOpenGLDeviceImageEnd(), 0u);
        EXPECT_EQ(surfaceRgb(w, W, H), expected);
        EXPECT_EQ(imageRgb(back->image), expected);
        RiGLReadBackDestroy(back);
        WnDestroyWindow(w);
        pump();
    }
}

// A double-buffered window shows nothing new until the swap.
TEST_F(GlDeviceTest, DoubleBufferedWindowChangesOnlyAtSwap) {
    WnWindow w = makeGlWindow(W, H);
    ASSERT_NO_FATAL_FAILURE(attachWindow(w, W, H));
    const std::vector<uint8_t> before = surfaceRgb(w, W, H);
    ASSERT_EQ(RiOpenGLDeviceImageBegin(), 0u);
    drawQuadrants(W, H);
    EXPECT_EQ(surfaceRgb(w, W, H), before);
    ASSERT_EQ(RiOpenGLDeviceSwap(), 0u);
    EXPECT_EQ(surfaceRgb(w, W, H), quadrantReference(W, H));
    ASSERT_EQ(RiOpenGLDeviceImageEnd(), 0u);
    WnDestroyWindow(w);
}

TEST_F(GlDeviceTest, WindowWithoutClipStylesIsRefusedWithBothTexts) {
    WnWindow w = makeGlWindow(W, H, 0);
    EXPECT_EQ(RiOpenGLDeviceWindowMakeCurrent(w, 0), 2u);
    const CapturedDiagnostic *d = lastDiagnostic(1050);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->module, 116u);
    ASSERT_EQ(d->texts.size(), 2u);
    EXPECT_STREQ(d->text(0), "Window requires WS_CLIPCHILDREN style defined\n");
    EXPECT_STREQ(d->text(1), "Window requires WS_CLIPSIBLINGS style defined\n");
    WnWindow ok = makeGlWindow(W, H, WN_WS_CLIPCHILDREN);
    EXPECT_EQ(RiOpenGLDeviceWindowMakeCurrent(ok, 0), 0u);
    EXPECT_EQ(RiOpenGLDeviceWindowDestroy(ok), 0u);
    EXPECT_EQ(RiOpenGLDeviceWindowDestroy(ok), 2u);
    WnDestroyWindow(w);
    WnDestroyWindow(ok);
}

TEST_F(GlDeviceTest, FrameCycleRefusals) {
    EXPECT_EQ(RiOpenGLDeviceGroupId(), -1);
    EXPECT_EQ(RiOpenGLDeviceImageEnd(), 18u);
    RtImage *image = RiImageCreate();
    image->width = 8, image->height = 8;
    ASSERT_NO_FATAL_FAILURE(attachImage(image));
    ASSERT_EQ(RiOpenGLDeviceImageBegin(), 0u);
    EXPECT_EQ(RiOpenGLDeviceImageBegin(), 18u);
    EXPECT_EQ(RiOpenGLDeviceImageEnd(), 0u);
    EXPECT_EQ(RiOpenGLDeviceImageEnd(), 18u);
    EXPECT_EQ(RiOpenGLDevicePresent(), 2u);
    EXPECT_TRUE(sawDiagnostic(1166));
    RiImageDestroy(image);
}

RtInt32 externalGroup() { return 77; }

TEST_F(GlDeviceTest, GroupIdInExternalModeComesFromTheHook) {
    setDeviceFlag(RI_CONTROL_OPENGL_DEVICE_MODE, 2);
    EXPECT_EQ(RiOpenGLDeviceGroupId(), -1);
    EXPECT_EQ(RiCallBackSet(RI_CALLBACK_OPENGL_DEVICE_GROUP_ID_HOOK, (RtFunc)externalGroup), 0u);
    EXPECT_EQ(RiOpenGLDeviceGroupId(), 77);
    // Sets of ids that are not slots are refused.
    EXPECT_EQ(RiCallBackSet(RI_CALLBACK_OPENGL_DEVICE_PRESENT, (RtFunc)externalGroup), 0x20000012u);
}

// Two images of one depth share a group (mode 1, contexts kept); with
// share lists off every context has an id of its own and no master.
TEST_F(GlDeviceTest, ShareGroupsFollowTheShareListsControl) {
    setDeviceFlag(RI_CONTROL_OPENGL_DEVICE_MODE, 1);
    RtImage *a = RiImageCreate(), *b = RiImageCreate(), *c = RiImageCreate(), *d = RiImageCreate();
    for (RtImage *i : {a, b, c, d}) i->width = 16, i->height = 16;
    ASSERT_EQ(RiOpenGLDeviceImageMakeCurrent(a, 0), 0u);
    const RtInt32 ga = RiOpenGLDeviceGroupId();
    ASSERT_EQ(RiOpenGLDeviceImageMakeCurrent(b, 0), 0u);
    EXPECT_EQ(RiOpenGLDeviceGroupId(), ga);
    setDeviceFlag(RI_CONTROL_OPENGL_DEVICE_SHARE_LISTS, 0);
    ASSERT_EQ(RiOpenGLDeviceImageMakeCurrent(c, 0), 0u);
    const RtInt32 gc = RiOpenGLDeviceGroupId();
    ASSERT_EQ(RiOpenGLDeviceImageMakeCurrent(d, 0), 0u);
    const RtInt32 gd = RiOpenGLDeviceGroupId();
    EXPECT_NE(gc, ga);
    EXPECT_NE(gd, gc);
    int groups = 0;
    for (RtOpenGLShareGroup *g = RiOpenGLDeviceContextTable()->groups; g; g = g->next) ++groups;
    EXPECT_EQ(groups, 1);
    EXPECT_EQ(RiOpenGLDeviceTerminate(), 0u);
    for (RtImage *i : {a, b, c, d}) RiImageDestroy(i);
}

// A texture made in one frame's context is seen by the next frame's new
// context through the group, and a pooled backend comes back with GL's
// default state.
TEST_F(GlDeviceTest, NextFrameSeesTheGroupsTextureWithDefaultState) {
    RtImage *image = RiImageCreate();
    image->width = 16, image->height = 16;
    ASSERT_NO_FATAL_FAILURE(attachImage(image));
    ASSERT_EQ(RiOpenGLDeviceImageBegin(), 0u);
    const RtInt32 group = RiOpenGLDeviceGroupId();
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    const uint8_t texel[4] = {1, 2, 3, 4};
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);
    glEnable(GL_LIGHTING);
    glMatrixMode(GL_PROJECTION);
    glTranslated(1, 2, 3);
    ASSERT_EQ(RiOpenGLDeviceImageEnd(), 0u);
    const int made = WgTestBackendsMade();

    ASSERT_EQ(RiOpenGLDeviceImageBegin(), 0u);
    EXPECT_EQ(RiOpenGLDeviceGroupId(), group);
    EXPECT_EQ(WgTestBackendsMade(), made); // the pooled backend is used again
    EXPECT_TRUE(glIsTexture(texture));
    EXPECT_FALSE(glIsEnabled(GL_LIGHTING));
    GLint bound = -1, mode = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    EXPECT_EQ(bound, 0);
    EXPECT_EQ(mode, GL_MODELVIEW);
    GLdouble m[16];
    glGetDoublev(GL_PROJECTION_MATRIX, m);
    EXPECT_EQ(m[12], 0.0);
    glDeleteTextures(1, &texture);
    ASSERT_EQ(RiOpenGLDeviceImageEnd(), 0u);
    RiImageDestroy(image);
}

// After terminate no group id of the old groups is handed out again, so
// objects cached under an old id never match a new group.
TEST_F(GlDeviceTest, GroupIdsAreNotReusedAfterTerminate) {
    RtImage *image = RiImageCreate();
    image->width = 8, image->height = 8;
    ASSERT_NO_FATAL_FAILURE(attachImage(image));
    ASSERT_EQ(RiOpenGLDeviceImageBegin(), 0u);
    const RtInt32 old = RiOpenGLDeviceGroupId();
    ASSERT_EQ(RiOpenGLDeviceImageEnd(), 0u);
    ASSERT_EQ(RiOpenGLDeviceTerminate(), 0u);
    EXPECT_EQ(RiOpenGLDeviceContextTable()->groups, nullptr);
    ASSERT_EQ(RiOpenGLDeviceImageBegin(), 0u);
    EXPECT_GT(RiOpenGLDeviceGroupId(), old);
    ASSERT_EQ(RiOpenGLDeviceImageEnd(), 0u);
    RiImageDestroy(image);
}

// The DIB header's image size is the size of its rows as laid out (4-byte
// aligned rows of its own bit count).
TEST_F(GlDeviceTest, DibHeaderSizeMatchesItsBitCount) {
    setDeviceFlag(RI_CONTROL_OPENGL_DEVICE_MODE, 1);
    const struct {
        RtNat32 bits;
        RtInt32 width;
        uint32_t size;
    } cases[] = {{8, 5, 8 * 3}, {16, 5, 12 * 3}, {24, 5, 16 * 3}, {32, 5, 20 * 3}};
    for (const auto &k : cases) {
        RtImage *image = RiImageCreate();
        image->width = (RtNat32)k.width, image->height = 3, image->bitsPerPixel = k.bits;
        ASSERT_EQ(RiOpenGLDeviceImageMakeCurrent(image, 0), 0u) << k.bits;
        const RtOpenGLDeviceContext *c = RiOpenGLDeviceContextTable()->current;
        ASSERT_NE(c->header, nullptr);
        EXPECT_EQ(c->header->bitCount, k.bits);
        EXPECT_EQ(c->header->sizeImage, k.size) << k.bits;
        EXPECT_EQ(RiOpenGLDeviceImageDestroy(image), 0u);
        RiImageDestroy(image);
    }
}

// The poll: a pending timer and a plain move are ignored; a move with the
// left button down interrupts. Nothing is removed from the queue.
TEST_F(GlDeviceTest, InterruptPollIgnoresTimersAndPlainMoves) {
    WnWindow w = makeGlWindow(W, H);
    pump();
    struct Case {
        uint32_t message;
        WnWParam wParam;
        RtInt32 expected;
    } cases[] = {{WN_WM_TIMER, 150, 0},
                 {WN_WM_MOUSEMOVE, 0, 0},
                 {WN_WM_MOUSEMOVE, WN_MK_RBUTTON, 0},
                 {WN_WM_USER + 1, 0, 0},
                 {WN_WM_MOUSEMOVE, WN_MK_LBUTTON, 1},
                 {WN_WM_LBUTTONDOWN, WN_MK_LBUTTON, 1},
                 {WN_WM_KEYDOWN, 'A', 1}};
    for (const Case &k : cases) {
        pump();
        ASSERT_NE(WnPostMessage(w, k.message, k.wParam, 0), 0);
        EXPECT_EQ(RiOpenGLDeviceInterruptCheck(w), k.expected) << std::hex << k.message;
        WnMessage m{};
        EXPECT_NE(WnPeekMessage(&m, nullptr, k.message, k.message, WN_PM_NOREMOVE), 0);
    }
    pump();
    WnDestroyWindow(w);
}

TEST_F(GlDeviceTest, ControlsAndLookups) {
    RtData v{};
    ASSERT_EQ(RiControlGet(RI_CONTROL_OPENGL_DEVICE_DOUBLE_BUFFER, &v), 0u);
    EXPECT_EQ(v.type, (RtType)RI_TYPE_BOOLEAN);
    EXPECT_EQ(v.u.n32, 1u);
    ASSERT_EQ(RiControlGet(RI_CONTROL_OPENGL_DEVICE_OFFSCREEN, &v), 0u);
    EXPECT_EQ(v.u.n32, 1u);
    RtFunc f = (RtFunc)1;
    EXPECT_EQ(RiOpenGLDeviceGetCgProc("cgCreateContext", &f), 256u);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(RiOpenGLDeviceGetCgProc("cgCreateContext", nullptr), 16u);

    RtImage *image = RiImageCreate();
    image->width = 8, image->height = 8;
    ASSERT_NO_FATAL_FAILURE(attachImage(image));
    ASSERT_EQ(RiOpenGLDeviceImageBegin(), 0u);
    EXPECT_EQ(RiOpenGLDeviceExtensionSupported("GL_ARB_multitexture"), 0u);
    EXPECT_EQ(RiOpenGLDeviceExtensionSupported("GL_ARB_multi"), 256u);
    EXPECT_EQ(RiOpenGLDeviceExtensionSupported("GL_NV_register_combiners"), 256u);
    EXPECT_EQ(RiOpenGLDeviceGetProc("glActiveTextureARB", &f), 0u);
    EXPECT_NE(f, nullptr);
    EXPECT_EQ(RiOpenGLDeviceGetProc("glCombinerParameterfvNV", &f), 256u);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(RiOpenGLDeviceGetProc("glMadeUpEntryPoint", &f), 256u);
    EXPECT_EQ(RiOpenGLDeviceGetProc("glMadeUpEntryPointARB", &f), 256u);
    // A 24-bit image context: 8 bits a channel and the 32-bit depth buffer
    // its DIB format asks for.
    const RtNat32 want[] = {8, 8, 8, 0, 32};
    for (RtNat32 item = 1; item <= 5; ++item) {
        ASSERT_EQ(RiOpenGLDeviceQuery(item, &v), 0u);
        EXPECT_EQ(v.u.n32, want[item - 1]) << item;
        GLint actual = -1;
        glGetIntegerv(GL_RED_BITS + (item - 1), &actual);
        EXPECT_EQ((RtNat32)actual, want[item - 1]) << item;
    }
    ASSERT_EQ(RiOpenGLDeviceQuery(9, &v), 0u);
    EXPECT_EQ(v.u.n32, 2u);
    EXPECT_EQ(RiOpenGLDeviceQuery(12, &v), 16u);
    ASSERT_EQ(RiOpenGLDeviceImageEnd(), 0u);
    RiImageDestroy(image);
}

} // namespace
