// The standard renderer's module frame: controls and their corrections,
// callbacks, process names and progress, and the engine's output paths:
// pixel formats, quantisation, background, super-sampling, the driver road
// and interrupts.
#include <algorithm>

#include "quarn/ridriver.h"
#include "quarn/riimage.h"
#include "quarn/risysprogress.h"
#include "render/std_fixture.h"

namespace {

using StdRenModule = StdRenderTest;

// A failed read is a non-fatal expectation that prints the id in hex, and the caller goes on with
// zeroed data. A check for zero made on the result therefore relies on this expectation too.
RtData getControl(RtControlId id) {
    RtData d{};
    EXPECT_EQ(RiControlGet(id, &d), 0u) << std::hex << id;
    return d;
}

// Progress callbacks get no user pointer, so the ids gather here in call order. The list outlives
// a test and has to be cleared before the render whose ids are wanted.
std::vector<RtNat32> g_progress;
RtStatus recordProgress(RtNat32 id, const RtData *) {
    g_progress.push_back(id);
    return 0;
}

TEST_F(StdRenModule, ControlsAnswerTheirDefaultsAndTypes) {
    struct Row {
        RtControlId id;
        RtType type;
        RtNat32 n;
        double d;
    };
    const Row rows[] = {
        {0xC0001, RI_TYPE_NAT32, 1, 0},  {0xC0002, RI_TYPE_NAT32, 10, 0}, {0xC0003, RI_TYPE_NAT32, 1, 0},
        {0xC0004, RI_TYPE_NAT32, 10, 0}, {0xC0005, RI_TYPE_NAT32, 1, 0},  {0xC0006, RI_TYPE_NAT32, 10, 0},
        {0xC000E, RI_TYPE_NAT32, 1, 0},  {0xC000F, RI_TYPE_ENUM, 0xC0001, 0}, {0xC0012, RI_TYPE_ENUM, 0xC0003, 0},
        {0xC0013, RI_TYPE_NAT32, 10, 0}, {0xC0015, RI_TYPE_NAT32, 10, 0}, {0xC0016, RI_TYPE_NAT32, 10, 0},
        {0xC0017, RI_TYPE_NAT32, 10, 0}, {0xC0014, RI_TYPE_FLOAT, 0, 0.05}, {0xC0018, RI_TYPE_FLOAT, 0, 0.05},
        {0xC0019, RI_TYPE_FLOAT, 0, 0.0005}, {0xC001A, RI_TYPE_FLOAT, 0, 0.0005},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << r.id);
        const RtData d = getControl(r.id);
        EXPECT_EQ(d.type, r.type);
        if (r.type == RI_TYPE_FLOAT) EXPECT_DOUBLE_EQ(d.u.d, r.d);
        else EXPECT_EQ(d.u.n32, r.n);
    }
    RtData d{};
    // The id falls into a gap of the table above, and reading and writing it must both give status
    // 18.
    EXPECT_EQ(RiControlGet(0xC0007u, &d), 18u);
    RtData v = makeNat32(3);
    EXPECT_EQ(RiControlSet(0xC0007u, &v), 18u);
    // The mode word is only kept.
    setNat(RI_CONTROL_STDREN_MODE_WORD, 0xC0001, RI_TYPE_ENUM);
    EXPECT_EQ(getControl(RI_CONTROL_STDREN_MODE_WORD).u.n32, 0xC0001u);
}

// Both sides of the range 1 to 16 are tried: 0 is stored as 1 and 17 as 16, each with a diagnostic
// that carries the given and the stored value, while 16 and 4 pass unchanged and silently.
TEST_F(StdRenModule, SuperSamplingIsClampedWithDiagnostic584) {
    struct Row {
        RtNat32 given, stored;
        bool diagnostic;
    };
    for (const Row &r : {Row{0, 1, true}, Row{17, 16, true}, Row{16, 16, false}, Row{4, 4, false}}) {
        SCOPED_TRACE(r.given);
        // Without this, the diagnostic of an earlier row would still be found in a row that
        // expects none.
        capturedDiagnostics().clear();
        setNat(RI_CONTROL_STDREN_SUPERSAMPLE, r.given);
        EXPECT_EQ(getControl(RI_CONTROL_STDREN_SUPERSAMPLE).u.n32, r.stored);
        const auto &all = capturedDiagnostics();
        auto it = std::find_if(all.begin(), all.end(), [](const CapturedDiagnostic &c) { return c.number == 584; });
        // This must be fatal: the lines below dereference the iterator, which is the end iterator
        // when an expected diagnostic is missing.
        ASSERT_EQ(it != all.end(), r.diagnostic);
        if (r.diagnostic) {
            EXPECT_EQ(it->module, RI_MODULE_STANDARD_RENDERER);
            ASSERT_EQ(it->args.size(), 2u);
            EXPECT_EQ(it->args[0].u.n32, r.given);
            EXPECT_EQ(it->args[1].u.n32, r.stored);
        }
    }
}

// The id 0xC0005 is a valid control but not a callback. A null from RiCallBackGet does not tell an
// unknown id from an empty one, since the scanline override is known and starts as null; the
// refusal shows in the status of RiCallBackSet.
TEST_F(StdRenModule, CallBacksOfUnknownIdsAreRefused) {
    EXPECT_EQ(RiCallBackGet(0xC0005u), nullptr);
    EXPECT_EQ(RiCallBackSet(0xC0005u, (RtFunc)recordProgress), 0x20000012u);
    EXPECT_NE(RiCallBackGet(RI_CALLBACK_STDREN_PIXEL_WRITER), nullptr);
    EXPECT_NE(RiCallBackGet(RI_CALLBACK_STDREN_BACKGROUND_FILLER), nullptr);
    EXPECT_NE(RiCallBackGet(RI_CALLBACK_STDREN_RAY_FALLBACK), nullptr);
    EXPECT_EQ(RiCallBackGet(RI_CALLBACK_STDREN_SCANLINE_OVERRIDE), nullptr);
}

TEST_F(StdRenModule, GouraudReportsItsProcessAndLeavesRayTracingAlone) {
    camera(16, 12);
    triangle({StdPos{-2, -2, 0}, StdPos{2, -2, 0}, StdPos{0, 2, 0}}, {StdPos{1, 0, 0}, StdPos{0, 1, 0}, StdPos{0, 0, 1}});
    setScene();
    g_progress.clear();
    ASSERT_EQ(RiCallBackSet(RI_CALLBACK_PROGRESS, (RtFunc)recordProgress), 0u);
    StdPicture pic;
    EXPECT_EQ(render(RI_EXECUTE_STDREN_GOURAUD, pic, 16, 12), 0u);
    ASSERT_FALSE(g_progress.empty());
    EXPECT_EQ(g_progress.front(), 0xC0203u);
    EXPECT_EQ(g_progress.back(), 0xC0209u);
    EXPECT_NE(std::find(g_progress.begin(), g_progress.end(), 0xC0205u), g_progress.end());
    char buffer[64] = {};
    EXPECT_STREQ(RiProgressGetProcessString(RI_MODULE_STANDARD_RENDERER, buffer), "Gouraud");
    // Without the ray-tracing core its control is never reached.
    RtData d{};
    EXPECT_NE(RiControlGet(0x880004u, &d), 0u);
    EXPECT_EQ(RiExecute(0xC0004u), 0x20000102u);
}

// The value is scaled by 255 and rounded: 0.5 gives 127.5 and so 128, and 0.998 gives 254.49 and
// so 254. The second case tells this from truncating a product with 256, which would give 255.
// Values outside 0 to 1 end at 0 or 255.
TEST_F(StdRenModule, QuantisationRoundsAndSaturates) {
    const std::pair<double, int> cases[] = {{0.0, 0}, {0.5, 128}, {0.998, 254}, {1.0, 255}, {-0.2, 0}, {1.7, 255}};
    for (const auto &c : cases) EXPECT_EQ(RiStandardRendererQuantise(c.first), c.second) << c.first;
}

// A red triangle in the middle of a 16 x 12 picture.
class StdRenFormats : public StdRenderTest {
protected:
    // The three corners share one colour, so flat and Gouraud shading must give the same pixel
    // inside the triangle and one expected value serves both.
    void scene(double level) {
        camera(16, 12);
        triangle({StdPos{-3, -3, 0}, StdPos{3, -3, 0}, StdPos{0, 3, 0}},
                 {StdPos{level, 0.25, 0}, StdPos{level, 0.25, 0}, StdPos{level, 0.25, 0}});
        setScene();
    }
};

TEST_F(StdRenFormats, EachFormatWritesItsPixels) {
    struct Row {
        RtNat32 format;
        double alpha;  // -1: no alpha channel
    };
    const Row rows[] = {
        {RI_STDREN_FORMAT_RGB8, -1},
        {RI_STDREN_FORMAT_RGB_DOUBLE, -1},
        {RI_STDREN_FORMAT_RGB_DOUBLE_CLAMPED, -1},
        {RI_STDREN_FORMAT_RGBA_DOUBLE_CLAMPED, 1.0},
        {RI_STDREN_FORMAT_RGBA_DOUBLE, 1.0},
    };
    scene(0.5);
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << r.format);
        setNat(RI_CONTROL_STDREN_OUTPUT_FORMAT, r.format, RI_TYPE_ENUM);
        for (RtNat32 id : {RI_EXECUTE_STDREN_FLAT, RI_EXECUTE_STDREN_GOURAUD}) {
            StdPicture pic;
            ASSERT_EQ(render(id, pic, 16, 12), 0u);
            // In bytes, 0.5 * 255 = 127.5 rounds to 128 and 0.25 * 255 = 63.75 to 64; the double
            // formats keep the levels themselves.
            EXPECT_NEAR(pic.at(8, 6, 0), r.format == RI_STDREN_FORMAT_RGB8 ? 128 : 0.5, 1e-12);
            EXPECT_NEAR(pic.at(8, 6, 1), r.format == RI_STDREN_FORMAT_RGB8 ? 64 : 0.25, 1e-12);
            EXPECT_DOUBLE_EQ(pic.at(0, 0, 0), 0.0);
            if (r.alpha >= 0) {
                EXPECT_DOUBLE_EQ(pic.at(8, 6, 3), r.alpha);
                EXPECT_DOUBLE_EQ(pic.at(0, 0, 3), 0.0); // background alpha
            }
        }
    }
}

// The writers are called directly, without a render. The output format decides which writer the
// callback returns, so the control is set before the callback is fetched.
TEST_F(StdRenFormats, PixelWritersClampOnlyInClampedFormats) {
    struct Row {
        RtNat32 format;
        double red, alpha;  // alpha -1: three channels
    };
    const Row rows[] = {
        {RI_STDREN_FORMAT_RGB_DOUBLE, 1.7, -1},
        {RI_STDREN_FORMAT_RGB_DOUBLE_CLAMPED, 1.0, -1},
        {RI_STDREN_FORMAT_RGBA_DOUBLE_CLAMPED, 1.0, 1.0},
        {RI_STDREN_FORMAT_RGBA_DOUBLE, 1.7, 1.4},
    };
    // A writer is handed three colour channels; the alpha it stores comes from the shader globals.
    // At 1.4 it shows whether the format clamps alpha as well.
    RiShaderGetGlobals()->alpha = 1.4;
    const RtDouble colour[3] = {1.7, -0.5, 0.25};
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << r.format);
        setNat(RI_CONTROL_STDREN_OUTPUT_FORMAT, r.format, RI_TYPE_ENUM);
        auto writer = (RtScanPixelWriter)RiCallBackGet(RI_CALLBACK_STDREN_PIXEL_WRITER);
        ASSERT_NE(writer, nullptr);
        // The nines mark untouched memory: after a three-channel writer, out[3] must still be 9.
        RtDouble out[5] = {9, 9, 9, 9, 9};
        void *next = writer(out, colour);
        // A writer returns the address just past its pixel, which is where the next pixel of a row
        // goes.
        EXPECT_EQ(next, out + (r.alpha < 0 ? 3 : 4));
        EXPECT_DOUBLE_EQ(out[0], r.red);
        // The expected red also tells whether the format clamps: where 1.7 became 1.0, the green
        // of -0.5 must have become 0.
        EXPECT_DOUBLE_EQ(out[1], r.red == 1.0 ? 0.0 : -0.5);
        if (r.alpha >= 0) EXPECT_DOUBLE_EQ(out[3], r.alpha);
        else EXPECT_DOUBLE_EQ(out[3], 9.0);
    }
    setNat(RI_CONTROL_STDREN_OUTPUT_FORMAT, RI_STDREN_FORMAT_RGB8, RI_TYPE_ENUM);
    auto writer = (RtScanPixelWriter)RiCallBackGet(RI_CALLBACK_STDREN_PIXEL_WRITER);
    RtNat8 bytes[4] = {9, 9, 9, 9};
    EXPECT_EQ(writer(bytes, colour), bytes + 3);
    EXPECT_EQ((std::vector<int>{bytes[0], bytes[1], bytes[2], bytes[3]}), (std::vector<int>{255, 0, 64, 9}));
}

TEST_F(StdRenFormats, EmptySceneGivesBackgroundRows) {
    camera(16, 12);
    setScene();
    StdPicture pic;
    ASSERT_EQ(render(RI_EXECUTE_STDREN_PHONG, pic, 16, 12), 0u);
    ASSERT_EQ(pic.rowsSeen.size(), 12u);
    for (int k = 0; k < 12; ++k) EXPECT_EQ(pic.rowsSeen[k], k);
    for (double v : pic.values) EXPECT_EQ(v, 0.0);
}

// The driver road: the in-memory image driver receives ImageBegin, the rows
// and ImageEnd; interrupts stop the render.
class StdRenDriver : public StdRenderTest {
protected:
    // The size and depth are filled in before the allocation that depends on them, and the driver
    // is set and its display begun before it is handed the image. The counters are static and keep
    // their values between tests, so they are reset here.
    void SetUp() override {
        StdRenderTest::SetUp();
        img = RiDriverFindFromName(RI_DRIVER_NAME_IMAGE);
        ASSERT_NE(img, nullptr);
        image = RiImageCreate();
        ASSERT_NE(image, nullptr);
        image->width = 32;
        image->height = 24;
        image->bitsPerPixel = 24;
        image->format = 0;
        ASSERT_EQ(RiImageAllocateData(image), 0u);
        // The value 7 is neither the background's 0 nor a full 255, so a pixel that the render
        // leaves out can be told from one it wrote.
        std::memset(image->data, 7, (size_t)image->rowSize * image->height);
        ASSERT_EQ(RiDriverSet(img), 0u);
        ASSERT_EQ(RiDriverDisplayBegin(img), 0u);
        RtData v = makePointer(image);
        ASSERT_EQ(RiDriverSetControl(img, RI_CONTROL_DRIVER_IMAGE, &v), 0u);
        s_checks = 0;
        s_rows = 0;
        s_interruptAt = -1;
    }
    // The driver is looked up by name and not created here, so hooks left in it would reach later
    // tests. They are put back only if hookDriver saved them, and the display ends before the
    // image it draws into is destroyed.
    void TearDown() override {
        if (savedCheck) RiDriverSetCallBack(img, 0x1A001Au, savedCheck);
        if (savedScan) RiDriverSetCallBack(img, 0x1A000Fu, savedScan);
        RiDriverDisplayEnd(img);
        RiImageDestroy(image);
        StdRenderTest::TearDown();
    }
    // Rows lie rowSize bytes apart, which need not equal 3 * width; pixel (16, 12) starts at 12 *
    // rowSize + 48.
    const RtNat8 *pixel(int x, int y) const { return image->data + (size_t)y * image->rowSize + 3 * x; }
    // The original scan function is stored in s_scan before the hook goes in, so that scan can
    // pass the rows on and the image is still filled while they are counted.
    void hookDriver() {
        savedCheck = RiDriverGetCallBack(img, 0x1A001Au);
        savedScan = RiDriverGetCallBack(img, 0x1A000Fu);
        s_scan = (RtStatus(*)(RtInt32, void *))savedScan;
        ASSERT_EQ(RiDriverSetCallBack(img, 0x1A001Au, (RtFunc)check), 0u);
        ASSERT_EQ(RiDriverSetCallBack(img, 0x1A000Fu, (RtFunc)scan), 0u);
        RiSystemUpdate();
    }
    // The request depends on the rows sent so far and not on the number of checks, and a negative
    // s_interruptAt turns it off. The answer 64 is the 0x40 bit that the interrupt test looks for
    // in the status.
    static RtInt32 check() {
        ++s_checks;
        return s_interruptAt >= 0 && s_rows >= s_interruptAt ? 64 : 0;
    }
    static RtStatus scan(RtInt32 row, void *pixels) {
        ++s_rows;
        return s_scan ? s_scan(row, pixels) : 0;
    }
    static inline int s_checks = 0, s_rows = 0, s_interruptAt = -1;
    static inline RtStatus (*s_scan)(RtInt32, void *) = nullptr;
    RtDriver *img = nullptr;
    RtImage *image = nullptr;
    RtFunc savedCheck = nullptr, savedScan = nullptr;
};

TEST_F(StdRenDriver, FlatRenderFillsTheImage) {
    camera(32, 24);
    triangle({StdPos{-3, -3, 0}, StdPos{3, -3, 0}, StdPos{0, 3, 0}}, {StdPos{0, 1, 0}, StdPos{0, 1, 0}, StdPos{0, 1, 0}});
    setScene();
    ASSERT_EQ(RiExecute(RI_EXECUTE_STDREN_FLAT), 0u);
    EXPECT_EQ(pixel(16, 12)[1], 255);
    EXPECT_EQ(pixel(16, 12)[0], 0);
    EXPECT_EQ(pixel(0, 0)[1], 0); // background written over the old contents
    EXPECT_EQ(pixel(31, 23)[2], 0);
}

TEST_F(StdRenDriver, SuperSamplingAveragesSamples) {
    camera(32, 24);
    triangle({StdPos{-3, -3, 0}, StdPos{3, -3, 0}, StdPos{0, 3, 0}}, {StdPos{0, 1, 0}, StdPos{0, 1, 0}, StdPos{0, 1, 0}});
    setScene();
    hookDriver();
    setNat(RI_CONTROL_STDREN_SUPERSAMPLE, 4);
    ASSERT_EQ(RiExecute(RI_EXECUTE_STDREN_FLAT), 0u);
    // The driver gets finished picture lines, not sample lines, so the count stays at 24 with
    // super-sampling on.
    EXPECT_EQ(s_rows, 24);
    EXPECT_EQ(pixel(16, 12)[1], 255);
    EXPECT_EQ(pixel(0, 0)[1], 0);
    // Edge pixels take partial coverage.
    int partial = 0;
    // The scene holds just full green and black, so a level strictly between 0 and 255 can come
    // only from averaging samples.
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 32; ++x) partial += pixel(x, y)[1] > 0 && pixel(x, y)[1] < 255;
    EXPECT_GT(partial, 0);
}

TEST_F(StdRenDriver, InterruptStopsAfterTheRowsSent) {
    camera(32, 24);
    setScene();
    hookDriver();
    s_interruptAt = 5;
    RtData word{};
    // The control yields a pointer to the status word. It is fetched before the render and read
    // through afterwards, when it shows the bit the render left.
    ASSERT_EQ(RiControlGet(RI_CONTROL_EXECUTE_STATUS, &word), 0u);
    auto *status = static_cast<RtNat32 *>(word.u.ptr);
    EXPECT_EQ(RiExecute(RI_EXECUTE_STDREN_FLAT) & 64u, 64u);
    // Checks fall before lines 1, 12, 23: the one before line 12 stops it.
    EXPECT_EQ(s_rows, 12);
    EXPECT_EQ(s_checks, 2);
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(*status & 0x40u, 0x40u);
    // A render without the interrupt goes to the end.
    s_interruptAt = -1;
    s_rows = s_checks = 0;
    EXPECT_EQ(RiExecute(RI_EXECUTE_STDREN_FLAT), 0u);
    EXPECT_EQ(s_rows, 24);
    EXPECT_EQ(s_checks, 3);
}

} // namespace

namespace {

// A kernel without the shading module: a render still walks the picture.
class StdRenBare : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        ASSERT_EQ(RiInstallModule(RiEntryView), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryGeometry), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryDriver), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryStandardRenderer), 0u);
        ASSERT_FALSE(RI_STATUS_FAILED(RiSystemStart()));
    }
    static RtStatus count(RtInt32, void *) {
        ++s_rows;
        return 0;
    }
    static inline int s_rows = 0;
};

TEST_F(StdRenBare, RendersBackgroundRowsWithoutShading) {
    RtView v = RiViewCreate();
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(RiViewSetResolution(v, 10, 7, 1.0), 0u);
    ASSERT_EQ(RiViewSet(v), 0u);
    s_rows = 0;
    // No driver is set in this test; the override takes the rows and counts them, one for each of
    // the view's 7 lines.
    ASSERT_EQ(RiCallBackSet(RI_CALLBACK_STDREN_SCANLINE_OVERRIDE, (RtFunc)count), 0u);
    EXPECT_FALSE(RI_STATUS_FAILED(RiExecute(RI_EXECUTE_STDREN_GOURAUD)));
    EXPECT_EQ(s_rows, 7);
    RiCallBackSet(RI_CALLBACK_STDREN_SCANLINE_OVERRIDE, nullptr);
    // The view is taken out of use before it is destroyed, so that the kernel is not left with a
    // dead current view.
    RiViewSet(nullptr);
    RiViewDestroy(v);
}

} // namespace

namespace {

RtNat32 g_geometryDuring = 0;
// Installed as the scanline override, this runs while a render is under way, which is the one
// moment the extra bits can be seen. The value kept is that of the last row.
RtStatus readGeometryControl(RtInt32, void *) {
    RtData d{};
    RiControlGet(0x20009u, &d);
    g_geometryDuring = d.u.n32;
    return 0;
}

TEST_F(StdRenModule, GeometryControlCarriesRenderBitsOnlyDuringTheRender) {
    camera(8, 6);
    setScene();
    RtData before{};
    ASSERT_EQ(RiControlGet(0x20009u, &before), 0u);
    ASSERT_EQ(RiCallBackSet(RI_CALLBACK_STDREN_SCANLINE_OVERRIDE, (RtFunc)readGeometryControl), 0u);
    EXPECT_EQ(RiExecute(RI_EXECUTE_STDREN_FLAT), 0u);
    // If the override had not run, the variable would still be 0 and this would fail, because the
    // expected value has at least the 0x2800 bits set.
    EXPECT_EQ(g_geometryDuring, before.u.n32 | 0x2800u);
    RtData after{};
    ASSERT_EQ(RiControlGet(0x20009u, &after), 0u);
    EXPECT_EQ(after.u.n32, before.u.n32);
}

} // namespace

namespace {

std::vector<double> g_floatRows;
int g_floatRowCount = 0;
// Row 12 is the middle of the 24 lines and crosses the triangle. Its 3 * 32 = 96 doubles are
// copied, so the test does not depend on the row buffer after the call.
RtStatus keepFloatRow(RtInt32 row, void *pixels) {
    ++g_floatRowCount;
    if (row == 12) g_floatRows.assign(static_cast<double *>(pixels), static_cast<double *>(pixels) + 3 * 32);
    return 0;
}
// Ignoring the colour, this stores 1.2 in three channels without clamping and steps on by three
// doubles, so it fits only the three-channel double formats.
void *writeBright(void *at, const RtDouble *) {
    auto *p = static_cast<RtDouble *>(at);
    p[0] = p[1] = p[2] = 1.2;
    return p + 3;
}

// The replaced writer lets 1.2 through in both formats. A result of 1.0 in the clamped format must
// therefore come from the averaging of samples and not from the writer.
TEST_F(StdRenDriver, SuperSampledDoublesAreLimitedOnlyInClampedFormats) {
    camera(32, 24);
    triangle({StdPos{-3, -3, 0}, StdPos{3, -3, 0}, StdPos{0, 3, 0}}, {StdPos{0, 1, 0}, StdPos{0, 1, 0}, StdPos{0, 1, 0}});
    setScene();
    RtFunc saved = RiDriverGetCallBack(img, 0x1A0010u);
    ASSERT_EQ(RiDriverSetCallBack(img, 0x1A0010u, (RtFunc)keepFloatRow), 0u);
    RiSystemUpdate();
    setNat(RI_CONTROL_STDREN_SUPERSAMPLE, 2);
    for (RtNat32 format : {RI_STDREN_FORMAT_RGB_DOUBLE_CLAMPED, RI_STDREN_FORMAT_RGB_DOUBLE}) {
        SCOPED_TRACE(testing::Message() << std::hex << format);
        setNat(RI_CONTROL_STDREN_OUTPUT_FORMAT, format, RI_TYPE_ENUM);
        // The writer is replaced after the format is set, since the format decides which writer is
        // in place, and again on each turn because the format changes.
        ASSERT_EQ(RiCallBackSet(RI_CALLBACK_STDREN_PIXEL_WRITER, (RtFunc)writeBright), 0u);
        g_floatRows.clear();
        g_floatRowCount = 0;
        ASSERT_EQ(RiExecute(RI_EXECUTE_STDREN_GOURAUD), 0u);
        EXPECT_EQ(g_floatRowCount, 24);
        ASSERT_EQ(g_floatRows.size(), 96u);
        // Index 48 is the red of pixel 16, inside the triangle. Pixel 0 lies outside and stays 0,
        // so the background does not pass through the replaced writer.
        EXPECT_DOUBLE_EQ(g_floatRows[3 * 16], format == RI_STDREN_FORMAT_RGB_DOUBLE ? 1.2 : 1.0);
        EXPECT_DOUBLE_EQ(g_floatRows[0], 0.0);
    }
    RiCallBackSet(RI_CALLBACK_STDREN_PIXEL_WRITER, nullptr);
    RiDriverSetCallBack(img, 0x1A0010u, saved);
}

} // namespace
