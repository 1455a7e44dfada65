// Pixel-format choice over a replaced format list, the DC's format set
// once, descriptors and the copy rectangle.
#include "gldev_fixture.h"

namespace {

// Runs the device's pixel-format choice over short made-up format lists, then follows window
// contexts, a descriptor and the copy rectangle through the device calls. Each list goes in
// through WgTestSetPixelFormats and stays in force after the test body, so the fixture takes it
// out again on tear-down. The numbers the tests expect are one-based places in the list, with 0
// for no match, so the order of a list is part of its test. The format builder leaves blueShift at
// 0 and gives alpha bits to 32-bit entries only, so a 24-bit entry is three 8-bit channels and
// nothing more.
WgPixelFormat format(uint32_t flags, uint8_t colour, uint8_t depth, uint8_t stencil) {
    WgPixelFormat f{};
    f.size = sizeof f;
    f.version = 1;
    f.flags = flags | WG_PFD_SUPPORT_OPENGL;
    f.pixelType = WG_PFD_TYPE_RGBA;
    f.colorBits = colour;
    f.redBits = f.greenBits = f.blueBits = 8;
    f.redShift = 16, f.greenShift = 8;
    f.alphaBits = colour == 32 ? 8 : 0;
    f.depthBits = depth, f.stencilBits = stencil;
    return f;
}

class FormatTest : public GlDeviceTest {
protected:
    // A failed ASSERT leaves the test body early but still gets here, so this is the place that
    // reliably drops the list before the next test chooses a format.
    void TearDown() override {
        WgTestSetPixelFormats(nullptr, 0);
        GlDeviceTest::TearDown();
    }
};

TEST_F(FormatTest, ChoiceFollowsTheRules) {
    const uint32_t win = WG_PFD_DRAW_TO_WINDOW, gen = WG_PFD_GENERIC_FORMAT, db = WG_PFD_DOUBLEBUFFER;
    // The expected column below refers to these entries by position, so inserting or moving one
    // means renumbering the cases.
    const WgPixelFormat list[] = {
        format(win | gen | db, 32, 24, 8),                            // 1 generic, double
        format(win | gen | db, 32, 32, 0),                            // 2 generic, double, deeper
        format(win | gen, 32, 32, 0),                                 // 3 generic, single
        format(win | db, 32, 24, 8),                                  // 4 hardware, double
        format(win | gen | WG_PFD_GENERIC_ACCELERATED | db, 32, 32, 8), // 5 accelerated generic
        format(WG_PFD_DRAW_TO_BITMAP | gen, 24, 32, 0),               // 6 bitmap
        format(WG_PFD_DRAW_TO_BITMAP | gen, 24, 32, 8),               // 7 bitmap, stencil
    };
    WgTestSetPixelFormats(list, 7);
    WgDc dc = WgCreateMemoryDC();
    // Acceleration 5, 4 and 2 pick the hardware, accelerated generic and generic entries;
    // buffering 2 is double and 1 single; exact names a colour depth that must match, 0 for none.
    // In the second row entries 1 and 2 qualify and 2 wins with 32 depth bits against 24, although
    // 1 has stencil bits. Entry 5 is also 32 deep but stays out because it is accelerated.
    struct Case {
        uint32_t required;
        RtInt32 acceleration, colour, depth, buffering, exact;
        RtInt32 expected;
    } cases[] = {
        {WG_PFD_DRAW_TO_WINDOW, 5, 5, 6, 2, 0, 4},  // the hardware format first
        {WG_PFD_DRAW_TO_WINDOW, 2, 5, 6, 2, 0, 2},  // generic: most depth bits
        {WG_PFD_DRAW_TO_WINDOW, 2, 5, 6, 1, 0, 3},  // single-buffered only
        {WG_PFD_DRAW_TO_WINDOW, 4, 5, 6, 2, 0, 5},  // accelerated generic only
        {WG_PFD_DRAW_TO_WINDOW, 2, 5, 2, 2, 0, 1},  // smallest depth of at least 16
        {WG_PFD_DRAW_TO_BITMAP, 2, 6, 5, 1, 24, 7}, // more stencil bits win the tie
        {WG_PFD_DRAW_TO_BITMAP, 2, 6, 5, 1, 16, 0}, // no 16-bit format
    };
    // EXPECT lets the remaining rows run after a mismatch, and the streamed values tell which row
    // it was.
    for (const Case &k : cases)
        EXPECT_EQ(RiOpenGLDeviceChoosePixelFormat(dc, k.required, k.acceleration, k.colour, k.depth, k.buffering,
                                                  k.exact),
                  k.expected)
            << k.acceleration << " " << k.depth << " " << k.buffering;
    WgDeleteDC(dc);
}

// Software on skips the hardware try; double buffer off asks for a
// single-buffered format; a window keeps the format it was given first.
TEST_F(FormatTest, WindowContextsTakeTheirFormatOnce) {
    const uint32_t win = WG_PFD_DRAW_TO_WINDOW, gen = WG_PFD_GENERIC_FORMAT, db = WG_PFD_DOUBLEBUFFER;
    const WgPixelFormat list[] = {format(win | db, 32, 24, 8), format(win | gen | db, 32, 24, 8),
                                  format(win | gen, 32, 24, 8)};
    WgTestSetPixelFormats(list, 3);
    setDeviceFlag(RI_CONTROL_OPENGL_DEVICE_MODE, 1);
    // A software context with off-screen on becomes a memory window. With it off the context draws
    // on the window itself, so a window format from the list is needed.
    setDeviceFlag(RI_CONTROL_OPENGL_DEVICE_OFFSCREEN, 0);
    setDeviceFlag(RI_CONTROL_OPENGL_DEVICE_SOFTWARE, 1);
    WnWindow a = makeGlWindow(16, 16);
    ASSERT_EQ(RiOpenGLDeviceWindowMakeCurrent(a, 0), 0u);
    // Entry 1 is double-buffered too and comes first, so getting 2 shows that the hardware entry
    // was passed over.
    EXPECT_EQ(RiOpenGLDeviceContextTable()->current->pixelFormat, 2);
    EXPECT_EQ(RiOpenGLDeviceContextTable()->current->info.acceleration, 0u);
    setDeviceFlag(RI_CONTROL_OPENGL_DEVICE_DOUBLE_BUFFER, 0);
    WnWindow b = makeGlWindow(16, 16);
    ASSERT_EQ(RiOpenGLDeviceWindowMakeCurrent(b, 0), 0u);
    EXPECT_EQ(RiOpenGLDeviceContextTable()->current->pixelFormat, 3);
    EXPECT_EQ(RiOpenGLDeviceContextTable()->current->info.doubleBuffered, 0u);
    // Destroyed and asked again with another index, b keeps format 3.
    ASSERT_EQ(RiOpenGLDeviceWindowDestroy(b), 0u);
    ASSERT_EQ(RiOpenGLDeviceWindowMakeCurrent(b, 1), 0u);
    EXPECT_EQ(RiOpenGLDeviceContextTable()->current->pixelFormat, 3);
    // Mode 1 keeps both contexts, so the device gives them up while their windows still exist.
    EXPECT_EQ(RiOpenGLDeviceTerminate(), 0u);
    WnDestroyWindow(a);
    WnDestroyWindow(b);
}

TEST_F(FormatTest, DescriptorsSelectAndForget) {
    setDeviceFlag(RI_CONTROL_OPENGL_DEVICE_MODE, 1);
    RtOpenGLDeviceDescriptor *d = RiOpenGLDeviceDescriptorCreate();
    ASSERT_NE(d, nullptr);
    // Nothing has been set on the new descriptor yet, so there is no target to make current.
    EXPECT_EQ(RiOpenGLDeviceDescriptorMakeCurrent(d), 0x102u);
    RtImage *image = RiImageCreate();
    image->width = 8, image->height = 8;
    RtData v = makePointer(image);
    ASSERT_EQ(RiOpenGLDeviceDescriptorSet(d, RI_OPENGL_DESCRIPTOR_IMAGE, &v), 0u);
    RtData kind{};
    // The kind is never set directly: it follows from the last target stored, 2 after an image and
    // 0 after a null window further down.
    ASSERT_EQ(RiOpenGLDeviceDescriptorGet(d, RI_OPENGL_DESCRIPTOR_KIND, &kind), 0u);
    EXPECT_EQ(kind.u.n32, 2u);
    // The value is the one accepted just before, so the refusal can only be about the id 9.
    EXPECT_EQ(RiOpenGLDeviceDescriptorSet(d, 9, &v), 0x20000100u);
    EXPECT_EQ(RiOpenGLDeviceDescriptorSet(nullptr, 1, &v), 2u);
    ASSERT_EQ(RiOpenGLDeviceDescriptorMakeCurrent(d), 0u);
    EXPECT_EQ(RiOpenGLDeviceDescriptorGetCurrent(), d);
    ASSERT_EQ(RiOpenGLDeviceDescriptorDestroyContext(d), 0u);
    EXPECT_EQ(RiOpenGLDeviceDescriptorGetCurrent(), nullptr);
    // The descriptor still has its image but no longer a context, so a second destroy reports 2
    // instead of succeeding quietly.
    EXPECT_EQ(RiOpenGLDeviceDescriptorDestroyContext(d), 2u);
    RtData none = makePointer(nullptr);
    ASSERT_EQ(RiOpenGLDeviceDescriptorSet(d, RI_OPENGL_DESCRIPTOR_WINDOW, &none), 0u);
    ASSERT_EQ(RiOpenGLDeviceDescriptorGet(d, RI_OPENGL_DESCRIPTOR_KIND, &kind), 0u);
    EXPECT_EQ(kind.u.n32, 0u);
    RiOpenGLDeviceDescriptorDestroy(d);
    RiImageDestroy(image);
}

// A copy rectangle is used by one copy only: the next copy takes the
// whole picture again.
TEST_F(FormatTest, CopyRectangleServesOneCopy) {
    const int W = 32, H = 24;
    // Software with off-screen left at its default draws into a memory window, so the picture
    // reaches the real window only through the copy that present makes.
    setDeviceFlag(RI_CONTROL_OPENGL_DEVICE_SOFTWARE, 1);
    setDeviceFlag(RI_CONTROL_OPENGL_DEVICE_MODE, 1);
    ASSERT_EQ(RiViewSetResolution(nullptr, W, H, 1.0), 0u);
    WnWindow w = makeGlWindow(W, H);
    ASSERT_EQ(RiOpenGLDeviceWindowMakeCurrent(w, 0), 0u);
    ASSERT_EQ(RiOpenGLDeviceImageBegin(), 0u);
    drawQuadrants(W, H);
    RiOpenGLDeviceRectSet(0, 0, 4, 4); // a piece of the red quadrant
    ASSERT_EQ(RiOpenGLDevicePresent(), 0u);
    std::vector<uint8_t> s = surfaceRgb(w, W, H);
    EXPECT_EQ(s[0], 255);                                  // copied
    // The last pixel of the surface, (23 * 32 + 31) * 3 = byte 2301, far outside the 4 x 4
    // rectangle and blue once the whole picture is there. The pointer is good only until s is
    // assigned again.
    const uint8_t *corner = &s[((size_t)(H - 1) * W + W - 1) * 3];
    EXPECT_FALSE(corner[0] == 0 && corner[1] == 0 && corner[2] == 255); // not yet
    EXPECT_FALSE(RiOpenGLDeviceContextTable()->current == nullptr);
    ASSERT_EQ(RiOpenGLDevicePresent(), 0u);
    s = surfaceRgb(w, W, H);
    EXPECT_EQ(s, quadrantReference(W, H));
    ASSERT_EQ(RiOpenGLDeviceImageEnd(), 0u);
    // In mode 1 the context outlives the end of the frame, so it is still there to be destroyed
    // and the call returns 0.
    EXPECT_EQ(RiOpenGLDeviceWindowDestroy(w), 0u);
    WnDestroyWindow(w);
}

} // namespace
