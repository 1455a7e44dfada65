// Shading of the standard renderer: the background colour of an image with
// its scale, and per-pixel Phong shading through the material's
// reflectance.
#include <cmath>
#include <set>

#include "quarn/rishadevent.h"
#include "quarn/rishslte.h"
#include "quarn/ritone.h"
#include "render/std_fixture.h"

namespace {

int g_reflectanceRuns = 0;
std::set<void *> g_shadedVertices;
RtStatus noteVertex(RtShadingState *, RtNat32, void *datum) {
    if (datum) g_shadedVertices.insert(*static_cast<void **>(datum));
    return 0;
}
RtStatus sky(void *, RtShadingGlobals *g, void *) {
    g->Cb[0] = 0.2, g->Cb[1] = 0.4, g->Cb[2] = 0.6;
    return 0;
}
RtStatus countingReflectance(void *, RtShadingGlobals *g, void *) {
    ++g_reflectanceRuns;
    g->Co[0] = 0.5, g->Co[1] = g->N ? g->N[2] : 0, g->Co[2] = 0;
    return 0;
}

// A colour shader that is green only after its update entry ran, as an
// image shader has its texture only after an update.
bool g_colourUpdated = false;
void markUpdated(void *) { g_colourUpdated = true; }
RtStatus greenOnceUpdated(void *, RtShadingGlobals *g, void *) {
    g->Co[0] = g->Co[2] = 0;
    g->Co[1] = g_colourUpdated ? 1 : 0;
    return 0;
}

// The eye sample's handlers see the renderer's eye vector of the point and
// may write the eye-ray globals; the shaders then see the eye ray taken
// after them.
int g_eyeSamples = 0, g_eyeVectorsOff = 0, g_eyeRaysOff = 0;
bool eyeRayOf(const RtShadingGlobals *g) {
    const double len = std::sqrt(g->I[0] * g->I[0] + g->I[1] * g->I[1] + g->I[2] * g->I[2]);
    return len > 0 && g->modI == len && g->unitI[0] == g->I[0] / len && g->unitI[1] == g->I[1] / len &&
           g->unitI[2] == g->I[2] / len;
}
RtStatus overwriteEyeRay(RtShadingState *, RtNat32, void *) {
    RtShadingGlobals *g = RiShaderGetGlobals();
    if (!g) return 0;
    ++g_eyeSamples;
    g_eyeVectorsOff += !eyeRayOf(g);
    g->unitI[0] = g->unitI[1] = g->unitI[2] = 7;
    g->modI = 123;
    return 0;
}
RtStatus eyeRayReflectance(void *, RtShadingGlobals *g, void *) {
    g_eyeRaysOff += !eyeRayOf(g);
    g->Co[0] = g->Co[1] = g->Co[2] = 0.5;
    return 0;
}

class StdRenShading : public StdRenderTest {
protected:
    void SetUp() override {
        StdRenderTest::SetUp();
        define(RI_SHADER_CLASS_BACKGROUND, "stdren sky", (RtFunc)sky);
        define(RI_SHADER_CLASS_BACKGROUND, "stdren filtered sky", nullptr);
        define(RI_SHADER_CLASS_REFLECTANCE, "stdren counting", (RtFunc)countingReflectance);
        define(RI_SHADER_CLASS_REFLECTANCE, "stdren eye ray", (RtFunc)eyeRayReflectance);
        g_reflectanceRuns = 0;
    }
    void TearDown() override {
        RiBackgroundSet(nullptr);
        for (RtShader *s : shaders) RiShaderDestroy(s);
        StdRenderTest::TearDown();
    }
    void define(RtShaderClass cls, const char *name, RtFunc point) {
        if (RiShaderPrototypeFind(cls, name)) return;
        RtStatus st = createShader(cls, name, {});
        const RtData p = makeFunc(point ? point : (RtFunc)sky);
        if (point) RiShaderSetEntry(2, &p);
        RiShaderSetEntry(3, &p);
        ASSERT_EQ(RiShaderPrototypeCommit(st), 0u);
    }
    RtShader *make(RtShaderClass cls, const char *name) {
        RtShader *s = RiShaderCreate(cls, name);
        EXPECT_NE(s, nullptr);
        if (s) shaders.push_back(s);
        return s;
    }
    std::vector<RtShader *> shaders;
};

TEST_F(StdRenShading, BackgroundShaderColoursEveryEmptyPixel) {
    struct Row {
        const char *shader;
        double scale;
        std::array<int, 3> bytes;
    };
    const Row rows[] = {
        {"stdren sky", 1.0, {51, 102, 153}},
        {"stdren sky", 2.0, {102, 204, 255}},
        {"stdren filtered sky", 1.0, {0, 0, 0}},  // no point-sampled entry: black
    };
    camera(8, 6);
    setScene();
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.shader << " x " << r.scale);
        ASSERT_EQ(RiBackgroundSet(make(RI_SHADER_CLASS_BACKGROUND, r.shader)), 0u);
        RtData scale{};
        scale.type = RI_TYPE_DOUBLE;
        scale.u.d = r.scale;
        RtData old{};
        ASSERT_EQ(RiControlGet(0x5000Fu, &old), 0u);
        scale.type = old.type;
        ASSERT_EQ(RiControlSet(0x5000Fu, &scale), 0u);
        StdPicture pic;
        ASSERT_EQ(render(RI_EXECUTE_STDREN_FLAT, pic, 8, 6), 0u);
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 8; ++x)
                for (int c = 0; c < 3; ++c) ASSERT_EQ(pic.at(x, y, c), r.bytes[c]) << x << "," << y;
        ASSERT_EQ(RiControlSet(0x5000Fu, &old), 0u);
    }
}

TEST_F(StdRenShading, PhongRunsTheReflectanceAtEveryCoveredPixel) {
    ASSERT_EQ(RiMaterialSetShaderByPrototype(material, RI_SHADER_CLASS_REFLECTANCE, "stdren counting"), 0u);
    camera(24, 18);
    triangle({StdPos{-3, -3, 0}, StdPos{3, -3, 0}, StdPos{0, 3, 0}}, {StdPos{1, 0, 0}, StdPos{1, 0, 0}, StdPos{1, 0, 0}});
    setScene();
    StdPicture flat, phong;
    ASSERT_EQ(render(RI_EXECUTE_STDREN_FLAT, flat, 24, 18), 0u);
    g_reflectanceRuns = 0;
    ASSERT_EQ(render(RI_EXECUTE_STDREN_PHONG, phong, 24, 18), 0u);
    int covered = 0;
    for (int y = 0; y < 18; ++y)
        for (int x = 0; x < 24; ++x) {
            const bool inFlat = flat.at(x, y, 0) != 0, inPhong = phong.at(x, y, 0) != 0;
            EXPECT_EQ(inFlat, inPhong) << x << "," << y;
            if (!inPhong) continue;
            ++covered;
            EXPECT_EQ(phong.at(x, y, 0), 128);
            // The triangle faces the camera: its normal's z is 1 (or -1 when
            // seen from behind, which it is not).
            EXPECT_EQ(phong.at(x, y, 1), 255);
        }
    EXPECT_GT(covered, 20);
    EXPECT_EQ(g_reflectanceRuns, covered);
}

// Phong starts every pixel from the material's average colour: an object of
// one plain colour, under a reflectance that leaves the colour as it is,
// shows exactly that colour wherever it covers the picture.
TEST_F(StdRenShading, PhongStartsFromTheMaterialsAverageColour) {
    if (!RiShaderPrototypeFind(RI_SHADER_CLASS_COLOUR, "plain")) {
        RiDataDictionaryDefineShaderArguments();
        ASSERT_EQ(RiShaderDefineColourPlain(), 0u);
    }
    ASSERT_EQ(RiMaterialSetShaderByPrototype(material, RI_SHADER_CLASS_COLOUR, "plain"), 0u);
    RtData colour{};
    colour.type = RI_TYPE_COLOUR;
    colour.u.dv[0] = 0.2, colour.u.dv[1] = 0.6, colour.u.dv[2] = 0.4;
    ASSERT_EQ(RiShaderSetArg(RiMaterialGetShader(material, RI_SHADER_CLASS_COLOUR), "colour", &colour), 0u);
    camera(24, 18);
    triangle({StdPos{-3, -3, 0}, StdPos{3, -3, 0}, StdPos{0, 3, 0}}, {StdPos{1, 0, 0}, StdPos{1, 0, 0}, StdPos{1, 0, 0}});
    setScene();
    StdPicture flat, phong;
    ASSERT_EQ(render(RI_EXECUTE_STDREN_FLAT, flat, 24, 18), 0u);
    ASSERT_EQ(render(RI_EXECUTE_STDREN_PHONG, phong, 24, 18), 0u);
    const int bytes[3] = {51, 153, 102};
    int covered = 0;
    for (int y = 0; y < 18; ++y)
        for (int x = 0; x < 24; ++x) {
            const bool inside = flat.at(x, y, 0) != 0 || flat.at(x, y, 1) != 0 || flat.at(x, y, 2) != 0;
            covered += inside;
            for (int c = 0; c < 3; ++c) ASSERT_EQ(phong.at(x, y, c), inside ? bytes[c] : 0) << x << "," << y;
        }
    EXPECT_GT(covered, 20);
}

// A polygon that shows is shaded with its material reset: shaders whose
// state comes from their update entry (image shaders reading their
// texture) are up to date whatever was changed since.
TEST_F(StdRenShading, VisiblePolygonsAreShadedWithTheirMaterialReset) {
    if (!RiShaderPrototypeFind(RI_SHADER_CLASS_COLOUR, "stdren green once updated")) {
        RtStatus st = createShader(RI_SHADER_CLASS_COLOUR, "stdren green once updated", {});
        const RtData shade = makeFunc((RtFunc)greenOnceUpdated), update = makeFunc((RtFunc)markUpdated);
        RiShaderSetEntry(2, &shade);
        RiShaderSetEntry(3, &shade);
        RiShaderSetEntry(4, &update);
        ASSERT_EQ(RiShaderPrototypeCommit(st), 0u);
    }
    ASSERT_EQ(RiMaterialSetShaderByPrototype(material, RI_SHADER_CLASS_COLOUR, "stdren green once updated"), 0u);
    camera(24, 18);
    triangle({StdPos{-3, -3, 0}, StdPos{3, -3, 0}, StdPos{0, 3, 0}}, {StdPos{1, 0, 0}, StdPos{1, 0, 0}, StdPos{1, 0, 0}});
    setScene();
    g_colourUpdated = false;
    StdPicture pic;
    ASSERT_EQ(render(RI_EXECUTE_STDREN_FLAT, pic, 24, 18), 0u);
    EXPECT_TRUE(g_colourUpdated);
    int green = 0;
    for (int y = 0; y < 18; ++y)
        for (int x = 0; x < 24; ++x)
            if (pic.at(x, y, 1) == 255 && pic.at(x, y, 0) == 0) ++green;
    EXPECT_GT(green, 20);
}

// Gouraud shades what shows: a triangle hidden behind another is shaded
// only while an event handler could see it, and either way the picture is
// the same. Unobserved, every vertex that shows is shaded once.
TEST_F(StdRenShading, GouraudShadesHiddenPolygonsOnlyWhileObserved) {
    ASSERT_EQ(RiMaterialSetShaderByPrototype(material, RI_SHADER_CLASS_REFLECTANCE, "stdren counting"), 0u);
    camera(24, 18);
    const std::array<StdPos, 3> white = {StdPos{1, 1, 1}, StdPos{1, 1, 1}, StdPos{1, 1, 1}};
    triangle({StdPos{-1, -1, -2}, StdPos{1, -1, -2}, StdPos{0, 1, -2}}, white);  // behind
    triangle({StdPos{-3, -3, 0}, StdPos{3, -2.5, 0}, StdPos{0, 3, 0}}, white);
    setScene();
    StdPicture unobserved, observed;
    g_reflectanceRuns = 0;
    ASSERT_EQ(render(RI_EXECUTE_STDREN_GOURAUD, unobserved, 24, 18), 0u);
    EXPECT_EQ(g_reflectanceRuns, 3);

    RtEventHandler *h = RiEventHandlerCreate();
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(RiEventHandlerCallBackSet(h, RI_EVENT_VERTEX_BEGIN, noteVertex), 0u);
    ASSERT_EQ(RiEventHandlerRegister(h), 0u);
    g_shadedVertices.clear();
    g_reflectanceRuns = 0;
    const RtStatus st = render(RI_EXECUTE_STDREN_GOURAUD, observed, 24, 18);
    EXPECT_EQ(RiEventHandlerDestroy(h), 0u);
    ASSERT_EQ(st, 0u);
    EXPECT_EQ(g_shadedVertices.size(), 6u);
    EXPECT_GT(g_reflectanceRuns, 6);
    EXPECT_EQ(observed.values, unobserved.values);
}

TEST_F(StdRenShading, EyeSampleHandlersSeeTheEyeVectorAndShadersTheEyeRayAfterThem) {
    ASSERT_EQ(RiMaterialSetShaderByPrototype(material, RI_SHADER_CLASS_REFLECTANCE, "stdren eye ray"), 0u);
    camera(24, 18);
    const std::array<StdPos, 3> white = {StdPos{1, 1, 1}, StdPos{1, 1, 1}, StdPos{1, 1, 1}};
    triangle({StdPos{-3, -3, 0}, StdPos{3, -2.5, -1}, StdPos{0, 3, 1}}, white);
    setScene();
    RtEventHandler *h = RiEventHandlerCreate();
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(RiEventHandlerCallBackSet(h, RI_EVENT_FRONT_SAMPLE_BEGIN, overwriteEyeRay), 0u);
    ASSERT_EQ(RiEventHandlerRegister(h), 0u);
    g_eyeSamples = g_eyeVectorsOff = g_eyeRaysOff = 0;
    StdPicture pic;
    const RtStatus st = render(RI_EXECUTE_STDREN_GOURAUD, pic, 24, 18);
    EXPECT_EQ(RiEventHandlerDestroy(h), 0u);
    ASSERT_EQ(st, 0u);
    EXPECT_GE(g_eyeSamples, 3);
    EXPECT_EQ(g_eyeVectorsOff, 0);
    EXPECT_EQ(g_eyeRaysOff, 0);
}

} // namespace
