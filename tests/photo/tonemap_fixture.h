// A running kernel with the standard renderer and the photometry module, a
// "contrast" tone map, a scene of graded triangles whose colour shader notes
// what the kernel's state is during a render, and Ward's contrast scale
// factor computed by Python from dumped pixels.
#ifndef QUARN_TESTS_PHOTO_TONEMAP_FIXTURE_H
#define QUARN_TESTS_PHOTO_TONEMAP_FIXTURE_H

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "quarn/riphoto.h"
#include "quarn/riscrbuf.h"
#include "quarn/ritone.h"
#include "render/std_fixture.h"

namespace tonetest {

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
inline std::vector<double> pythonScales(const std::vector<Measurement> &jobs) {
    // Two test programs use this helper and CTest runs them side by side:
    // the file names carry the process id.
    const std::string tag = std::to_string(static_cast<long>(getpid()));
    const std::string data = testing::TempDir() + "tonemap_pixels_" + tag + ".txt";
    const std::string script = testing::TempDir() + "tonemap_scale_" + tag + ".py";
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
    std::remove(data.c_str());
    std::remove(script.c_str());
    out.resize(jobs.size(), NAN);
    return out;
}

inline void expectRelative(double got, double want, const std::string &what) {
    ASSERT_TRUE(std::isfinite(want)) << what << ": python3 gave no answer";
    EXPECT_NEAR(got, want, std::fabs(want) * 1e-9) << what;
}

// What the scene's colour shader sees while a render runs.
struct DuringRender {
    int runs = 0;
    RtShader *background = nullptr, *foreground = nullptr;
    RtNat32 rayTrace = 7;
    RtScreenBuffer *target = nullptr;
    RtGenericReference *primitives = nullptr;
    RtStatus applyStatus = 1;
    double applied[3] = {0, 0, 0};
};
inline DuringRender g_during;
inline const RtToneMap *g_probeToneMap = nullptr;

// Copies the vertex colour and notes the kernel's state and what the tone
// map does meanwhile.
inline RtStatus probeColour(void *, RtShadingGlobals *g, void *) {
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
inline RtStatus plainShader(void *, RtShadingGlobals *, void *) { return 0; }

// A status added to a render's by the kernel's after-execute hook.
inline RtStatus g_afterRender = 0;
inline RtStatus afterRender(RtNat32) { return g_afterRender; }

class ToneMapFixture : public StdRenderTest {
protected:
    void SetUp() override {
        StdRenderTest::SetUp();
        ASSERT_EQ(RiInstallModule(RiEntryPhotometry), 0u);
        ASSERT_FALSE(RI_STATUS_FAILED(RiSystemStart()));
        ASSERT_EQ(RiModuleIsInitialised(RI_MODULE_PHOTOMETRY, 0), 0u);
        // Rows as doubles: the measured colours are not rounded to bytes.
        setNat(RI_CONTROL_STDREN_OUTPUT_FORMAT, RI_STDREN_FORMAT_RGB_DOUBLE, RI_TYPE_ENUM);
        define(RI_SHADER_CLASS_COLOUR, "photo probe colour", (RtFunc)probeColour);
        define(RI_SHADER_CLASS_BACKGROUND, "photo background", (RtFunc)plainShader);
        define(RI_SHADER_CLASS_FOREGROUND, "photo foreground", (RtFunc)plainShader);
        ASSERT_EQ(RiMaterialSetShaderByPrototype(material, RI_SHADER_CLASS_COLOUR, "photo probe colour"), 0u);
        g_during = DuringRender{};
        g_afterRender = 0;
        tm = RiToneMapCreate("contrast");
        ASSERT_NE(tm, nullptr);
        g_probeToneMap = tm;
    }
    void TearDown() override {
        RiCallBackSet(RI_CALLBACK_POST_EXECUTE, nullptr);
        RiToneMapDestroy(tm);
        g_probeToneMap = nullptr;
        RiBackgroundSet(nullptr);
        RiForegroundSet(nullptr);
        for (RtShader *s : shaders) RiShaderDestroy(s);
        if (subset) RiGenericReferenceDestroy(subset, nullptr);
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
    // Two overlapping triangles of graded colours; the second alone is the
    // tone map's own primitive list in some tests.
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
    // A background and a foreground shader and ray tracing on: the scene
    // state a measuring render swaps out and must put back.
    void setSceneState() {
        background = make(RI_SHADER_CLASS_BACKGROUND, "photo background");
        foreground = make(RI_SHADER_CLASS_FOREGROUND, "photo foreground");
        ASSERT_EQ(RiBackgroundSet(background), 0u);
        ASSERT_EQ(RiForegroundSet(foreground), 0u);
        setRayTrace(RI_TRUE);
    }
    // The state setSceneState made, with the scene's primitive list and the
    // given current screen buffer.
    void expectSceneState(RtScreenBuffer *current) {
        EXPECT_EQ(RiBackgroundGet(), background);
        EXPECT_EQ(RiForegroundGet(), foreground);
        EXPECT_EQ(rayTraceValue(), RI_TRUE);
        EXPECT_EQ(RiScreenBufferGet(), current);
        EXPECT_EQ(RiPrimitiveListGet(), scene);
    }
    void setPrimList(RtGenericReference *list) {
        RtData v{};
        v.type = RI_TYPE_GENERICPTR;
        v.u.ptr = list;
        ASSERT_EQ(RiToneMapSetArg(tm, "prim list", &v), 0u);
    }
    // Initialises the tone map with a render status added after the render
    // (0: none).
    RtStatus initialiseWithRenderStatus(RtStatus added) {
        g_afterRender = added;
        RiCallBackSet(RI_CALLBACK_POST_EXECUTE, added ? (RtFunc)afterRender : nullptr);
        const RtStatus st = RiToneMapInitialise(tm, nullptr);
        RiCallBackSet(RI_CALLBACK_POST_EXECUTE, nullptr);
        g_afterRender = 0;
        return st;
    }

    RtToneMap *tm = nullptr;
    RtGenericReference *subset = nullptr;
    std::vector<RtShader *> shaders;
    RtShader *background = nullptr, *foreground = nullptr;
};

} // namespace tonetest

#endif
