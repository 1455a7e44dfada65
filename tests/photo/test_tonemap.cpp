// The "contrast" tone map with the screen-buffer module: its arguments, the
// scale factor of supplied and rendered buffers against the contrast formula
// computed by Python from the same pixels, and the measuring render's hold
// on the kernel's state.
#include "photo/tonemap_fixture.h"
#include "quarn/ricolour.h"

namespace {

using namespace tonetest;

class ToneMapTest : public ToneMapFixture {
protected:
    void SetUp() override {
        ToneMapFixture::SetUp();
        ASSERT_EQ(RiInstallModule(RiEntryColourUtilities), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryScreenBuffer), 0u);
        ASSERT_FALSE(RI_STATUS_FAILED(RiSystemStart()));
        ASSERT_EQ(RiModuleIsInitialised(RI_MODULE_SCREEN_BUFFER, 0), 0u);
        // Renders go to the in-memory image driver, whose image operations
        // the screen-buffer module takes over for its target.
        img = RiDriverFindFromName(RI_DRIVER_NAME_IMAGE);
        ASSERT_NE(img, nullptr);
        image = RiImageCreate();
        ASSERT_NE(image, nullptr);
        image->width = 64;
        image->height = 64;
        ASSERT_EQ(RiImageAllocateData(image), 0u);
        ASSERT_EQ(RiDriverSet(img), 0u);
        ASSERT_EQ(RiDriverDisplayBegin(img), 0u);
        RtData v = makePointer(image);
        ASSERT_EQ(RiDriverSetControl(img, RI_CONTROL_DRIVER_IMAGE, &v), 0u);
        RiSystemUpdate();
        capturedDiagnostics().clear();
    }
    void TearDown() override {
        if (RiScreenBufferGet()) RiScreenBufferSet(nullptr);
        for (RtScreenBuffer *b : buffers) RiScreenBufferDestroy(b);
        RiDriverDisplayEnd(img);
        RiImageDestroy(image);
        ToneMapFixture::TearDown();
    }
    // A buffer of the size with a colour plane, addressed at full size.
    RtScreenBuffer *colourBuffer(RtNat32 w, RtNat32 h) {
        RtScreenBuffer *b = RiScreenBufferCreate();
        EXPECT_NE(b, nullptr);
        if (!b) return nullptr;
        buffers.push_back(b);
        const RtNat32 size[2] = {w, h};
        RtData v = makePointer((void *)size);
        EXPECT_EQ(RiScreenBufferSetControl(b, RI_CONTROL_SCREEN_BUFFER_SIZE, &v), 0u);
        EXPECT_EQ(RiScreenBufferSetControl(b, RI_CONTROL_SCREEN_BUFFER_SIZE, &v), 0u);
        EXPECT_EQ(RiScreenBufferAllocateData(b, RI_SCREEN_BUFFER_PLANE_COLOUR), 0u);
        return b;
    }
    static void fill(RtScreenBuffer *b, RtNat32 x, RtNat32 y, double r, double g, double bl) {
        RtData d{};
        d.type = RI_TYPE_COLOUR;
        d.u.dv[0] = r, d.u.dv[1] = g, d.u.dv[2] = bl;
        ASSERT_EQ(RiScreenBufferSetPixel(b, RI_SCREEN_BUFFER_PLANE_COLOUR, x, y, &d), 0u);
    }
    static std::vector<double> pixelsOf(RtScreenBuffer *b, RtNat32 w, RtNat32 h) {
        std::vector<double> out;
        for (RtNat32 y = 0; y < h; ++y)
            for (RtNat32 x = 0; x < w; ++x) {
                RtData d{};
                EXPECT_EQ(RiScreenBufferGetPixel(b, RI_SCREEN_BUFFER_PLANE_COLOUR, x, y, &d), 0u);
                out.insert(out.end(), d.u.dv, d.u.dv + 3);
            }
        return out;
    }
    void setSubImage(RtNat32 x0, RtNat32 x1, RtNat32 y0, RtNat32 y1) {
        RtNat32 words[4] = {x0, x1, y0, y1};
        RtData v{};
        v.type = RI_TONE_MAP_SUBIMAGE_TYPE;
        v.u.ptr = words;
        ASSERT_EQ(RiToneMapSetArg(tm, "subimage", &v), 0u);
    }
    void setDisplay(double ld) {
        RtData v{};
        v.type = RI_TYPE_FLOAT;
        v.u.d = ld;
        ASSERT_EQ(RiToneMapSetArg(tm, "max display luminance", &v), 0u);
    }
    // The scene rendered by the Gouraud renderer into a buffer of the view's
    // size: the picture the measuring render sees.
    std::vector<double> renderedPicture(RtNat32 w, RtNat32 h, RtGenericReference *list) {
        RtScreenBuffer *b = colourBuffer(w, h);
        RtShader *bg = RiBackgroundGet();
        RiBackgroundSet(nullptr);
        RtGenericReference *was = RiPrimitiveListGet();
        if (list) RiPrimitiveListSet(list);
        EXPECT_EQ(RiScreenBufferSet(b), 0u);
        EXPECT_FALSE(RI_STATUS_FAILED(RiExecute(RI_EXECUTE_STDREN_GOURAUD)));
        EXPECT_EQ(RiScreenBufferSet(nullptr), 0u);
        if (list) RiPrimitiveListSet(was);
        RiBackgroundSet(bg);
        return pixelsOf(b, w, h);
    }

    RtDriver *img = nullptr;
    RtImage *image = nullptr;
    std::vector<RtScreenBuffer *> buffers;
};

// ---- Arguments ----

TEST_F(ToneMapTest, CreationArgumentsAndCopies) {
    EXPECT_EQ(RiToneMapCreate("Contrast"), nullptr);
    EXPECT_EQ(RiToneMapCreate("contrast "), nullptr);
    EXPECT_EQ(RiToneMapCreate(nullptr), nullptr);

    RtData d{};
    ASSERT_EQ(RiToneMapGetArg(tm, "max display luminance", &d), 0u);
    EXPECT_EQ(d.type, (RtType)RI_TYPE_FLOAT);
    EXPECT_EQ(d.u.d, 100.0);
    const double c[3] = {2, 3, 4};
    double out[3] = {9, 9, 9};
    EXPECT_EQ(RiToneMapApply(tm, c, out), 0u);
    for (double o : out) EXPECT_EQ(o, 0.0);

    RtNat32 words[4] = {1, 5, 2, 7};
    int scene = 0;
    RtData v{};
    v.type = RI_TONE_MAP_SUBIMAGE_TYPE, v.u.ptr = words;
    EXPECT_EQ(RiToneMapSetArg(tm, "subimage", &v), 0u);
    words[0] = 99; // the words were copied
    v.type = RI_TYPE_GENERICPTR, v.u.ptr = &scene;
    EXPECT_EQ(RiToneMapSetArg(tm, "prim list", &v), 0u);
    setDisplay(250);
    tm->scaleFactor = 0.5;

    ASSERT_EQ(RiToneMapGetArg(tm, "subimage", &d), 0u);
    EXPECT_EQ(d.type, RI_TONE_MAP_SUBIMAGE_TYPE);
    const auto *got = static_cast<const RtNat32 *>(d.u.ptr);
    EXPECT_EQ(got[0], 1u);
    EXPECT_EQ(got[3], 7u);
    ASSERT_EQ(RiToneMapGetArg(tm, "prim list", &d), 0u);
    EXPECT_EQ(d.type, (RtType)RI_TYPE_GENERICPTR);
    EXPECT_EQ(d.u.ptr, &scene);
    ASSERT_EQ(RiToneMapGetArg(tm, "max display luminance", &d), 0u);
    EXPECT_EQ(d.u.d, 250.0);

    RtToneMap *copy = RiToneMapCopy(tm);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(std::memcmp(copy, tm, sizeof *tm), 0);
    EXPECT_EQ(RiToneMapApply(copy, c, out), 0u);
    EXPECT_EQ(out[2], 2.0);
    EXPECT_EQ(RiToneMapDestroy(copy), 0u);

    // Missing tone maps, values and names; a sub-image argument without its
    // words is refused rather than read through a null pointer.
    RtData none{};
    none.type = RI_TONE_MAP_SUBIMAGE_TYPE;
    const struct {
        RtToneMap *t;
        const char *name;
        const RtData *value;
    } bad[] = {{nullptr, "subimage", &v}, {tm, "subimage", nullptr}, {tm, "sub image", &v},
               {tm, "Prim list", &v},     {tm, "subimage", &none},  {tm, nullptr, &v}};
    for (const auto &b : bad) EXPECT_EQ(RiToneMapSetArg(b.t, b.name, b.value), 18u) << (b.name ? b.name : "null");
    EXPECT_EQ(RiToneMapGetArg(tm, "unknown", &d), 18u);
    EXPECT_EQ(RiToneMapGetArg(tm, "prim list", nullptr), 18u);
    EXPECT_EQ(RiToneMapGetArg(nullptr, "prim list", &d), 18u);
    EXPECT_EQ(RiToneMapCopy(nullptr), nullptr);
    EXPECT_EQ(RiToneMapDestroy(nullptr), 18u);
    EXPECT_EQ(RiToneMapApply(nullptr, c, out), 18u);
    EXPECT_EQ(RiToneMapInitialise(nullptr, nullptr), 18u);
}

// ---- Supplied buffers ----

TEST_F(ToneMapTest, SuppliedBufferScaleMatchesTheContrastFormula) {
    const RtNat32 W = 13, H = 9;
    RtScreenBuffer *b = colourBuffer(W, H);
    for (RtNat32 y = 0; y < H; ++y)
        for (RtNat32 x = 0; x < W; ++x) {
            // Some pixels black or too dark to count, the rest spread over
            // five decades; the last row and column very bright.
            const double k = (x * 7 + y * 3) % 11;
            const double v = (x == W - 1 || y == H - 1) ? 50.0 : (k < 2 ? k * 1e-8 : std::pow(10.0, k / 2 - 3));
            fill(b, x, y, v, v * 0.5, v * 0.25);
        }
    const std::vector<double> pixels = pixelsOf(b, W, H);
    const struct {
        RtNat32 sub[4];
        double ld;
    } cases[] = {
        {{0, 0, 0, 0}, 100}, {{3, 3, 0, 9}, 100},  // empty sub-images: all but the last column and row
        {{2, 9, 1, 6}, 100}, {{0, 13, 0, 9}, 100}, // a window; the whole buffer
        {{0, 0, 0, 0}, 20},  {{4, 5, 4, 5}, 400},  // other displays; one pixel
    };
    std::vector<Measurement> jobs;
    std::vector<double> got;
    for (const auto &c : cases) {
        setSubImage(c.sub[0], c.sub[1], c.sub[2], c.sub[3]);
        setDisplay(c.ld);
        ASSERT_EQ(RiToneMapInitialise(tm, b), 0u);
        got.push_back(tm->scaleFactor);
        jobs.push_back({pixels, W, H, {c.sub[0], c.sub[1], c.sub[2], c.sub[3]}, c.ld});
    }
    const std::vector<double> want = pythonScales(jobs);
    for (size_t i = 0; i < jobs.size(); ++i) {
        const auto &c = cases[i];
        expectRelative(got[i], want[i],
                       testing::PrintToString(std::vector<RtNat32>(c.sub, c.sub + 4)) + " Ld " +
                           std::to_string(c.ld));
    }
    // The bright last column and row count only when a sub-image takes them.
    EXPECT_LT(got[3], got[0]);
    // The caller's buffer is left as it was.
    EXPECT_EQ(pixelsOf(b, W, H), pixels);
}

TEST_F(ToneMapTest, BlackBufferGivesTheFormulaOfAZeroLogAverage) {
    RtScreenBuffer *b = colourBuffer(6, 4);
    ASSERT_EQ(RiToneMapInitialise(tm, b), 0u);
    const double sf = std::pow((1.219 + std::pow(50.0, 0.4)) / (1.219 + std::pow(6.918, 0.4)), 2.5) / 100;
    EXPECT_NEAR(tm->scaleFactor, 179 * sf / (2 * M_PI), 179 * sf / (2 * M_PI) * 1e-4);
    const double c[3] = {1, 2, 4};
    double out[3];
    ASSERT_EQ(RiToneMapApply(tm, c, out), 0u);
    for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(out[i], tm->scaleFactor * c[i]);
}

// A buffer that cannot be measured (not a buffer, no colour plane, a
// sub-image reaching outside it) is refused: the scale factor is not made
// from pixels that were never read.
TEST_F(ToneMapTest, UnreadableBuffersAreRefused) {
    RtScreenBuffer *noColour = RiScreenBufferCreate();
    ASSERT_NE(noColour, nullptr);
    buffers.push_back(noColour);
    RtScreenBuffer *small = colourBuffer(4, 4);
    RtScreenBuffer *stale = RiScreenBufferCreate();
    ASSERT_EQ(RiScreenBufferDestroy(stale), 0u);
    tm->scaleFactor = 0.25;
    EXPECT_EQ(RiToneMapInitialise(tm, noColour), 18u);
    EXPECT_EQ(RiToneMapInitialise(tm, stale), 18u);
    setSubImage(2, 9, 0, 3);
    EXPECT_EQ(RiToneMapInitialise(tm, small), 18u);
    EXPECT_EQ(tm->scaleFactor, 0.25);
}

// ---- The measuring render ----

// The measuring render's buffer receives the same picture as a Gouraud
// render of the scene (or of the tone map's own list) into a buffer of the
// view's size, and the scale factor is the contrast formula of its pixels.
// The views include ones narrower and lower than a new buffer's 20 pixels.
TEST_F(ToneMapTest, RenderedBufferScaleMatchesTheContrastFormula) {
    const struct {
        RtNat32 w, h;
        bool ownList;
    } cases[] = {{32, 24, false}, {32, 24, true}, {24, 16, false}, {12, 30, false}, {8, 6, false}};
    std::vector<Measurement> jobs;
    std::vector<double> got;
    buildScene();
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << (c.ownList ? " own list" : ""));
        camera((int)c.w, (int)c.h);
        setPrimList(c.ownList ? subset : nullptr);
        ASSERT_EQ(RiToneMapInitialise(tm, nullptr), 0u);
        EXPECT_EQ(RiScreenBufferGet(), nullptr);
        got.push_back(tm->scaleFactor);
        const std::vector<double> picture = renderedPicture(c.w, c.h, c.ownList ? subset : nullptr);
        int lit = 0;
        for (size_t i = 0; i < picture.size(); i += 3) lit += picture[i] + picture[i + 1] + picture[i + 2] > 0;
        EXPECT_GT(lit, (int)(c.w * c.h / 20)) << "the picture is empty";
        jobs.push_back({picture, c.w, c.h, {0, 0, 0, 0}, 100});
    }
    const std::vector<double> want = pythonScales(jobs);
    for (size_t i = 0; i < jobs.size(); ++i)
        expectRelative(got[i], want[i], std::to_string(cases[i].w) + " x " + std::to_string(cases[i].h));
    // The small triangle alone is another scene than both together.
    EXPECT_NE(got[0], got[1]);
}

TEST_F(ToneMapTest, MeasuringRenderSwapsTheSceneStateAndRestoresIt) {
    camera(32, 24);
    buildScene();
    ASSERT_NO_FATAL_FAILURE(setSceneState());
    RtScreenBuffer *previous = colourBuffer(32, 24);
    ASSERT_EQ(RiScreenBufferSet(previous), 0u);
    setPrimList(subset);
    tm->scaleFactor = 3.0;

    ASSERT_EQ(RiToneMapInitialise(tm, nullptr), 0u);

    const DuringRender &d = g_during;
    ASSERT_GT(d.runs, 0);
    EXPECT_EQ(d.background, nullptr);
    EXPECT_EQ(d.foreground, nullptr);
    EXPECT_EQ(d.rayTrace, RI_FALSE);
    EXPECT_NE(d.target, nullptr);
    EXPECT_NE(d.target, previous);
    EXPECT_EQ(d.primitives, subset);
    // Applying the tone map during its own measuring render leaves colours
    // as they were.
    EXPECT_EQ(d.applyStatus, 0u);
    for (double a : d.applied) EXPECT_EQ(a, -3.0);

    expectSceneState(previous);
    EXPECT_NE(tm->scaleFactor, 3.0);
    // The previous target did not receive the measuring render.
    for (double v : pixelsOf(previous, 32, 24)) ASSERT_EQ(v, 0.0);
    const double c[3] = {1, 1, 1};
    double out[3];
    ASSERT_EQ(RiToneMapApply(tm, c, out), 0u);
    EXPECT_EQ(out[0], tm->scaleFactor);
}

// Failures of the measuring render leave the state as it was, keep the
// scale factor and are reported.
TEST_F(ToneMapTest, MeasuringFailuresRestoreTheStateAndAreReported) {
    camera(32, 24);
    buildScene();
    ASSERT_NO_FATAL_FAILURE(setSceneState());
    RtGenericReference *broken = RiGenericReferenceCreate(nullptr); // a node without a primitive
    ASSERT_NE(broken, nullptr);
    const struct {
        const char *what;
        RtGenericReference *list;
        RtStatus added, status;
    } cases[] = {
        {"list refused", broken, 0, 0x20000012u},
        {"render failed", nullptr, 0x40000002u, 0x40000002u},
        {"render interrupted", nullptr, 0x40u, 0x40u},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        setPrimList(c.list);
        tm->scaleFactor = 2.5;
        EXPECT_EQ(initialiseWithRenderStatus(c.added), c.status);
        EXPECT_EQ(tm->scaleFactor, 2.5);
        expectSceneState(nullptr);
    }
    RiGenericReferenceDestroy(broken, nullptr);
}

} // namespace
