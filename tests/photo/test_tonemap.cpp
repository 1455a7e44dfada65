// The "contrast" tone map: its arguments, the scale factor of rendered and
// supplied buffers against the contrast formula computed by Python from the
// same pixels, and the measuring render's hold on the kernel's state.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

#include "photo/scrbuf_standin.h"
#include "quarn/riphoto.h"
#include "quarn/ritone.h"
#include "render/std_fixture.h"

namespace {

constexpr RtControlId SHADING_RAY_TRACE = 0x50008u;

// One measurement for Python to make: the pixels (three doubles each, rows
// top down), the buffer's size, the sub-image and the display luminance.
struct Measurement {
    std::vector<double> pixels;
    RtNat32 width, height, sub[4];
    double ld;
};

// Ward's contrast scale factor of each measurement as Python computes it
// from a dump of the pixels (one Python run for all): the area measured is
// the sub-image when it is not empty, else the buffer without its last
// column and row.
std::vector<double> pythonScales(const std::vector<Measurement> &jobs) {
    const std::string data = testing::TempDir() + "tonemap_pixels.txt";
    const std::string script = testing::TempDir() + "tonemap_scale.py";
    {
        std::ofstream f(data);
        f.precision(17);
        for (const Measurement &m : jobs) {
            f << m.width << " " << m.height << " " << m.sub[0] << " " << m.sub[1] << " " << m.sub[2] << " "
              << m.sub[3] << " " << m.ld << "\n";
            for (double v : m.pixels) f << v << "\n";
        }
    }
    {
        std::ofstream f(script);
        f << "import math, sys\n"
             "v = open(sys.argv[1]).read().split()\n"
             "i = 0\n"
             "while i < len(v):\n"
             "    w, h, x0, x1, y0, y1 = (int(t) for t in v[i:i + 6])\n"
             "    ld = float(v[i + 6])\n"
             "    p = [float(t) for t in v[i + 7:i + 7 + 3 * w * h]]\n"
             "    i += 7 + 3 * w * h\n"
             "    if not (x1 > x0 and y1 > y0):\n"
             "        x0, x1, y0, y1 = 0, w - 1, 0, h - 1\n"
             "    s, n = 0.0, 0\n"
             "    for y in range(y0, y1):\n"
             "        for x in range(x0, x1):\n"
             "            r, g, b = p[3 * (y * w + x):3 * (y * w + x) + 3]\n"
             "            lum = (47.1 * r + 117.2 * g + 14.7 * b) / (2 * math.pi)\n"
             "            if lum > 0.00001:\n"
             "                s += math.log10(lum)\n"
             "                n += 1\n"
             "    a = s / n if n else 0.0\n"
             "    sf = ((1.219 + (ld / 2) ** 0.4) / (1.219 + (10 ** (a + 0.84)) ** 0.4)) ** 2.5 / ld\n"
             "    print(repr(179 * sf / (2 * math.pi)))\n";
    }
    std::vector<double> out;
    FILE *p = popen(("python3 " + script + " " + data).c_str(), "r");
    if (p) {
        for (double x; std::fscanf(p, "%lf", &x) == 1;) out.push_back(x);
        pclose(p);
    }
    out.resize(jobs.size(), NAN);
    return out;
}

// What the scene's colour shader sees while the measuring render runs.
struct DuringRender {
    int runs = 0;
    RtShader *background = nullptr, *foreground = nullptr;
    RtNat32 rayTrace = 7;
    RtScreenBuffer *target = nullptr;
    RtGenericReference *primitives = nullptr;
    RtStatus applyStatus = 1;
    double applied[3] = {0, 0, 0};
};
DuringRender g_during;
const RtToneMap *g_probeToneMap = nullptr;

// Copies the vertex colour, as the fixture's colour shader does, and notes
// the kernel's state and what the tone map does meanwhile.
RtStatus probeColour(void *, RtShadingGlobals *g, void *) {
    if (g->Ci) std::memcpy(g->Co, g->Ci, sizeof g->Co);
    DuringRender &d = g_during;
    if (d.runs++ == 0) {
        d.background = RiBackgroundGet();
        d.foreground = RiForegroundGet();
        RtData v{};
        if (RiControlGet(SHADING_RAY_TRACE, &v) == 0) d.rayTrace = v.u.n32;
        d.target = RiScreenBufferGet();
        d.primitives = RiPrimitiveListGet();
        d.applied[0] = d.applied[1] = d.applied[2] = -3;
        const double c[3] = {1, 1, 1};
        d.applyStatus = RiToneMapApply(g_probeToneMap, c, d.applied);
    }
    return 0;
}
RtStatus plain(void *, RtShadingGlobals *, void *) { return 0; }

// A status added to the render's by the kernel's after-execute hook.
RtStatus g_afterRender = 0;
RtStatus afterRender(RtNat32) { return g_afterRender; }

class ToneMapTest : public StdRenderTest {
protected:
    void SetUp() override {
        StdRenderTest::SetUp();
        standin::reset();
        ASSERT_EQ(RiInstallModule(RiEntryPhotometry), 0u);
        ASSERT_FALSE(RI_STATUS_FAILED(RiSystemStart()));
        ASSERT_EQ(RiModuleIsInitialised(RI_MODULE_PHOTOMETRY, 0), 0u);
        // The stand-in target receives the renderer's rows as doubles.
        setNat(RI_CONTROL_STDREN_OUTPUT_FORMAT, RI_STDREN_FORMAT_RGB_DOUBLE, RI_TYPE_ENUM);
        ASSERT_EQ(RiCallBackSet(RI_CALLBACK_STDREN_SCANLINE_OVERRIDE, (RtFunc)standin::receiveRow), 0u);
        define(RI_SHADER_CLASS_COLOUR, "photo probe colour", (RtFunc)probeColour);
        define(RI_SHADER_CLASS_BACKGROUND, "photo background", (RtFunc)plain);
        define(RI_SHADER_CLASS_FOREGROUND, "photo foreground", (RtFunc)plain);
        ASSERT_EQ(RiMaterialSetShaderByPrototype(material, RI_SHADER_CLASS_COLOUR, "photo probe colour"), 0u);
        g_during = DuringRender{};
        tm = RiToneMapCreate("contrast");
        ASSERT_NE(tm, nullptr);
        g_probeToneMap = tm;
    }
    void TearDown() override {
        RiToneMapDestroy(tm);
        g_probeToneMap = nullptr;
        RiBackgroundSet(nullptr);
        RiForegroundSet(nullptr);
        for (RtShader *s : shaders) RiShaderDestroy(s);
        if (subset) RiGenericReferenceDestroy(subset, nullptr);
        standin::reset();
        StdRenderTest::TearDown();
    }
    void define(RtShaderClass cls, const char *name, RtFunc point) {
        if (RiShaderPrototypeFind(cls, name)) return;
        RtStatus st = createShader(cls, name, {});
        const RtData p = makeFunc(point);
        RiShaderSetEntry(2, &p);
        RiShaderSetEntry(3, &p);
        ASSERT_EQ(RiShaderPrototypeCommit(st), 0u);
    }
    RtShader *make(RtShaderClass cls, const char *name) {
        RtShader *s = RiShaderCreate(cls, name);
        EXPECT_NE(s, nullptr);
        if (s) shaders.push_back(s);
        return s;
    }
    // Two overlapping triangles of graded colours; the second alone is
    // the tone map's own primitive list.
    void buildScene() {
        triangle({StdPos{-3, -2, 0}, StdPos{3, -2, 0}, StdPos{0, 3, 0}},
                 {StdPos{1, 0.2, 0}, StdPos{0, 0.9, 0.3}, StdPos{0.1, 0.1, 1}});
        RtPrim *second = triangle({StdPos{-1, -1, 1}, StdPos{2, -1, 1}, StdPos{0.5, 1.5, 1}},
                                  {StdPos{0.02, 0.01, 0}, StdPos{0.5, 0.5, 0.5}, StdPos{1, 1, 1}});
        setScene();
        subset = RiPrimitiveListCreate(1, (void *const *)&second);
        ASSERT_NE(subset, nullptr);
    }
    static RtNat32 rayTraceValue() {
        RtData v{};
        EXPECT_EQ(RiControlGet(SHADING_RAY_TRACE, &v), 0u);
        return v.u.n32;
    }
    static void setRayTrace(RtNat32 on) {
        RtData v{};
        ASSERT_EQ(RiControlGet(SHADING_RAY_TRACE, &v), 0u);
        v.u.n32 = on;
        ASSERT_EQ(RiControlSet(SHADING_RAY_TRACE, &v), 0u);
    }
    static RtScreenBuffer *colourBuffer(RtNat32 w, RtNat32 h) {
        RtScreenBuffer *b = RiScreenBufferCreate();
        const RtData dw = makeNat32(w, RI_TYPE_NAT32), dh = makeNat32(h, RI_TYPE_NAT32);
        EXPECT_EQ(RiScreenBufferSetControl(b, RI_CONTROL_SCREEN_BUFFER_WIDTH, &dw), 0u);
        EXPECT_EQ(RiScreenBufferSetControl(b, RI_CONTROL_SCREEN_BUFFER_HEIGHT, &dh), 0u);
        EXPECT_EQ(RiScreenBufferAllocateData(b, 1), 0u);
        return b;
    }

    RtToneMap *tm = nullptr;
    RtGenericReference *subset = nullptr;
    std::vector<RtShader *> shaders;
};

void expectRelative(double got, double want, const char *what) {
    ASSERT_TRUE(std::isfinite(want)) << what << ": python3 gave no answer";
    EXPECT_NEAR(got, want, std::fabs(want) * 1e-9) << what;
}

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
    v.type = RI_TYPE_FLOAT, v.u.d = 250;
    EXPECT_EQ(RiToneMapSetArg(tm, "max display luminance", &v), 0u);
    tm->scaleFactor = 0.5;

    ASSERT_EQ(RiToneMapGetArg(tm, "subimage", &d), 0u);
    EXPECT_EQ(d.type, RI_TONE_MAP_SUBIMAGE_TYPE);
    const auto *got = static_cast<const RtNat32 *>(d.u.ptr);
    EXPECT_EQ(got[0], 1u);
    EXPECT_EQ(got[3], 7u);
    ASSERT_EQ(RiToneMapGetArg(tm, "prim list", &d), 0u);
    EXPECT_EQ(d.u.ptr, &scene);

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
    RtScreenBuffer *b = colourBuffer(13, 9);
    for (RtNat32 y = 0; y < 9; ++y)
        for (RtNat32 x = 0; x < 13; ++x) {
            // Some pixels black or too dark to count, the rest spread over
            // five decades; the last row and column very bright.
            const double k = (x * 7 + y * 3) % 11;
            const double v = (x == 12 || y == 8) ? 50.0 : (k < 2 ? k * 1e-8 : std::pow(10.0, k / 2 - 3));
            standin::fill(b, x, y, v, v * 0.5, v * 0.25);
        }
    const struct {
        RtNat32 sub[4];
        double ld;
    } cases[] = {
        {{0, 0, 0, 0}, 100},  {{3, 3, 0, 9}, 100},   // empty sub-images: all but the last column and row
        {{2, 9, 1, 6}, 100},  {{0, 13, 0, 9}, 100},  // a window; the whole buffer
        {{0, 0, 0, 0}, 20},   {{4, 5, 4, 5}, 400},   // other displays; one pixel
    };
    std::vector<Measurement> jobs;
    std::vector<double> got;
    for (const auto &c : cases) {
        RtData v{};
        RtNat32 sub[4] = {c.sub[0], c.sub[1], c.sub[2], c.sub[3]};
        v.u.ptr = sub;
        ASSERT_EQ(RiToneMapSetArg(tm, "subimage", &v), 0u);
        v.u.d = c.ld;
        ASSERT_EQ(RiToneMapSetArg(tm, "max display luminance", &v), 0u);
        ASSERT_EQ(RiToneMapInitialise(tm, b), 0u);
        got.push_back(tm->scaleFactor);
        jobs.push_back({b->pixels, 13, 9, {c.sub[0], c.sub[1], c.sub[2], c.sub[3]}, c.ld});
    }
    const std::vector<double> want = pythonScales(jobs);
    for (size_t i = 0; i < jobs.size(); ++i) {
        const auto &c = cases[i];
        char what[96];
        std::snprintf(what, sizeof what, "sub-image %u %u %u %u, Ld %g", c.sub[0], c.sub[1], c.sub[2], c.sub[3],
                      c.ld);
        expectRelative(got[i], want[i], what);
    }
    // The bright last column and row count only when a sub-image takes them.
    RtData v{};
    RtNat32 none[4] = {0, 0, 0, 0}, all[4] = {0, 13, 0, 9};
    v.u.ptr = none;
    RiToneMapSetArg(tm, "subimage", &v);
    RiToneMapInitialise(tm, b);
    const double without = tm->scaleFactor;
    v.u.ptr = all;
    RiToneMapSetArg(tm, "subimage", &v);
    RiToneMapInitialise(tm, b);
    EXPECT_LT(tm->scaleFactor, without);
    EXPECT_EQ(standin::buffers().destroyed, 0); // the caller's buffer is left alone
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
    RtScreenBuffer *small = colourBuffer(4, 4);
    RtScreenBuffer *stale = RiScreenBufferCreate();
    RiScreenBufferDestroy(stale);
    tm->scaleFactor = 0.25;
    EXPECT_EQ(RiToneMapInitialise(tm, noColour), 18u);
    EXPECT_EQ(RiToneMapInitialise(tm, stale), 18u);
    RtNat32 outside[4] = {2, 9, 0, 3};
    RtData v{};
    v.u.ptr = outside;
    RiToneMapSetArg(tm, "subimage", &v);
    EXPECT_EQ(RiToneMapInitialise(tm, small), 18u);
    EXPECT_EQ(tm->scaleFactor, 0.25);
}

// ---- The measuring render ----

TEST_F(ToneMapTest, RenderedBufferScaleMatchesTheContrastFormula) {
    camera(24, 16);
    buildScene();
    std::vector<Measurement> jobs;
    std::vector<double> got;
    for (bool ownList : {false, true}) {
        SCOPED_TRACE(ownList ? "the tone map's own list" : "the scene");
        RtData v{};
        v.u.ptr = ownList ? subset : nullptr;
        ASSERT_EQ(RiToneMapSetArg(tm, "prim list", &v), 0u);
        const int destroyedBefore = standin::buffers().destroyed;
        ASSERT_EQ(RiToneMapInitialise(tm, nullptr), 0u);
        // The measuring buffer had the view's size, received the render and
        // was destroyed again.
        const auto &s = standin::buffers();
        EXPECT_EQ(s.destroyed, destroyedBefore + 1);
        EXPECT_TRUE(s.live.empty());
        ASSERT_EQ(s.lastWidth, 24u);
        ASSERT_EQ(s.lastHeight, 16u);
        int lit = 0;
        for (size_t i = 0; i < s.lastPixels.size(); i += 3) lit += s.lastPixels[i] + s.lastPixels[i + 1] > 0;
        EXPECT_GT(lit, ownList ? 10 : 60) << "the render did not reach the buffer";
        got.push_back(tm->scaleFactor);
        jobs.push_back({s.lastPixels, 24, 16, {0, 0, 0, 0}, 100});
    }
    const std::vector<double> want = pythonScales(jobs);
    expectRelative(got[0], want[0], "the scene");
    expectRelative(got[1], want[1], "the tone map's own list");
    // The small triangle alone is a darker scene than both together.
    EXPECT_NE(got[0], got[1]);
}

TEST_F(ToneMapTest, MeasuringRenderSwapsTheSceneStateAndRestoresIt) {
    camera(24, 16);
    buildScene();
    RtShader *bg = make(RI_SHADER_CLASS_BACKGROUND, "photo background");
    RtShader *fg = make(RI_SHADER_CLASS_FOREGROUND, "photo foreground");
    ASSERT_EQ(RiBackgroundSet(bg), 0u);
    ASSERT_EQ(RiForegroundSet(fg), 0u);
    setRayTrace(RI_TRUE);
    RtScreenBuffer *previous = colourBuffer(24, 16);
    ASSERT_EQ(RiScreenBufferSet(previous), 0u);
    RtData v{};
    v.u.ptr = subset;
    ASSERT_EQ(RiToneMapSetArg(tm, "prim list", &v), 0u);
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

    EXPECT_EQ(RiBackgroundGet(), bg);
    EXPECT_EQ(RiForegroundGet(), fg);
    EXPECT_EQ(rayTraceValue(), RI_TRUE);
    EXPECT_EQ(RiScreenBufferGet(), previous);
    EXPECT_EQ(RiPrimitiveListGet(), scene);
    EXPECT_NE(tm->scaleFactor, 3.0);
    const double c[3] = {1, 1, 1};
    double out[3];
    ASSERT_EQ(RiToneMapApply(tm, c, out), 0u);
    EXPECT_EQ(out[0], tm->scaleFactor);
}

// Every way the measuring render can fail leaves the scene state as it was,
// keeps the scale factor, leaves no buffer behind, and is reported.
TEST_F(ToneMapTest, MeasuringFailuresRestoreTheStateAndAreReported) {
    camera(24, 16);
    buildScene();
    RtShader *bg = make(RI_SHADER_CLASS_BACKGROUND, "photo background");
    ASSERT_EQ(RiBackgroundSet(bg), 0u);
    setRayTrace(RI_TRUE);
    // A primitive list with a node that holds no primitive is refused by the
    // geometry module.
    RtGenericReference *broken = RiGenericReferenceCreate(nullptr);
    ASSERT_NE(broken, nullptr);
    enum Fault { CREATE, SIZE, ALLOCATE, TARGET, LIST, RENDER, INTERRUPT };
    const struct {
        Fault fault;
        RtStatus status;
        bool rendered;
    } cases[] = {
        {CREATE, 6, false}, {SIZE, 6, false}, {ALLOCATE, 6, false}, {TARGET, 0x20000012u, false},
        {LIST, 0x20000012u, false}, {RENDER, 0x40000002u, true}, {INTERRUPT, 0x40u, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "fault " << c.fault);
        auto &s = standin::buffers();
        s.failCreate = c.fault == CREATE;
        s.failSize = c.fault == SIZE;
        s.failAllocate = c.fault == ALLOCATE;
        s.failSet = c.fault == TARGET;
        RtData v{};
        v.u.ptr = c.fault == LIST ? broken : nullptr;
        ASSERT_EQ(RiToneMapSetArg(tm, "prim list", &v), 0u);
        tm->scaleFactor = 2.5;
        g_during = DuringRender{};
        g_afterRender = c.fault == RENDER ? 0x40000002u : c.fault == INTERRUPT ? 0x40u : 0u;
        RiCallBackSet(RI_CALLBACK_POST_EXECUTE, g_afterRender ? (RtFunc)afterRender : nullptr);
        const RtStatus st = RiToneMapInitialise(tm, nullptr);
        RiCallBackSet(RI_CALLBACK_POST_EXECUTE, nullptr);
        EXPECT_EQ(st, c.status);
        EXPECT_EQ(g_during.runs > 0, c.rendered);
        EXPECT_EQ(tm->scaleFactor, 2.5);
        EXPECT_TRUE(s.live.empty());
        EXPECT_EQ(RiBackgroundGet(), bg);
        EXPECT_EQ(RiForegroundGet(), nullptr);
        EXPECT_EQ(rayTraceValue(), RI_TRUE);
        EXPECT_EQ(RiScreenBufferGet(), nullptr);
        EXPECT_EQ(RiPrimitiveListGet(), scene);
        s.failCreate = s.failSize = s.failAllocate = s.failSet = false;
    }
    RiGenericReferenceDestroy(broken, nullptr);
}

} // namespace
