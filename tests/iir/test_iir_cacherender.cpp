// The cache render on flat scenes through the ray-traced preview: a layer
// per visible primitive holding exactly the pixels where the plain
// ray-traced picture shows it, a background layer for the rest (none when
// every pixel is covered), the cache screen buffer holding the picture, and
// light groups of factor below 1e-12 raised for the render only.
#include "riiir/iircache.h"
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "quarn/riiir.h"
#include "quarn/rilight.h"
#include "quarn/riraycor.h"
#include "quarn/rirenadv.h"
#include "quarn/ritexmisc.h"
#include "quarn/riscrbuf.h"
#include "quarn/riscrplane.h"
#include "iir/iir_ray_fixture.h"
#include "riiir/iircache.h"

namespace {

constexpr int W = 16, H = 12;

class IIRCacheRender : public IIRRayTest {
protected:
    void TearDown() override {
        releaseObject();
        if (groups) {
            RiLightGroupListSet(nullptr);
            RiLightGroupReferenceDestroy(groups, 1);
        }
        IIRRayTest::TearDown();
    }

    // The top-level layers of the object's cache.
    std::vector<RtIIRLayer *> topLayers() const {
        std::vector<RtIIRLayer *> out;
        if (object->layers)
            for (RtIIRLayer *l = object->layers->head; l; l = l->next) out.push_back(l);
        return out;
    }
    static bool holds(const RtIIRLayer *l, int x, int y) {
        return l->sampleRegion && RiScreenBufferRegionContainsPixel(l->sampleRegion, y, x);
    }

    // The white and red triangles of the scene, side by side on the plane
    // z = 0 of a parallel view, leaving background around them.
    void twoTriangles() {
        camera(W, H, {0, 0, 10}, {0, 0, 0}, 40, RI_VIEW_PARALLEL);
        white = polygon({worldAt(1, 1), worldAt(7.5, 1), worldAt(1, 10.5)}, flatMaterial("rayfull white"));
        red = polygon({worldAt(15, 2), worldAt(15, 11), worldAt(8.5, 11)}, flatMaterial("rayfull red"));
        setScene();
    }

    RtPrim *white = nullptr, *red = nullptr;
    RtGenericReference *groups = nullptr;
};

} // namespace

TEST_F(IIRCacheRender, ALayerPerVisiblePrimitiveHoldsExactlyItsPixels) {
    twoTriangles();
    RayPicture reference;
    ASSERT_EQ(renderImage(RI_EXECUTE_RAYTRACE_PREVIEW, reference, W, H), 0u);
    RayPicture ignored;
    ASSERT_EQ(renderImage(RI_EXECUTE_IIR_RAY_PREVIEW, ignored, W, H), 0u);
    EXPECT_EQ(object->valid, RI_TRUE);
    EXPECT_EQ(object->rendererExecute, 0x880001u);
    EXPECT_EQ(object->width, (RtNat32)W);
    EXPECT_EQ(object->height, (RtNat32)H);
    // One layer for each triangle and one for the background.
    std::map<RtPrim *, RtIIRLayer *> byPrim;
    for (RtIIRLayer *l : topLayers()) {
        EXPECT_EQ(byPrim.count(l->prim), 0u) << "two top-level layers of one primitive";
        byPrim[l->prim] = l;
    }
    ASSERT_EQ(byPrim.size(), 3u);
    ASSERT_TRUE(byPrim.count(white) && byPrim.count(red) && byPrim.count(nullptr));
    int counted[3] = {0, 0, 0};
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            // The reference shows white, red or the black background.
            const bool isWhite = reference.at(x, y, 1) == 255, isRed = !isWhite && reference.at(x, y, 0) == 255;
            RtPrim *seen = isWhite ? white : isRed ? red : nullptr;
            ++counted[isWhite ? 0 : isRed ? 1 : 2];
            for (const auto &[prim, layer] : byPrim)
                EXPECT_EQ(holds(layer, x, y), prim == seen) << x << "," << y;
        }
    EXPECT_GT(counted[0], 10);
    EXPECT_GT(counted[1], 10);
    EXPECT_GT(counted[2], 10);
    // The cache screen buffer holds the picture.
    ASSERT_NE(static_cast<RtScreenBuffer *>(object->cacheBuffer), nullptr);
    std::vector<double> row(3 * W);
    for (int y = 0; y < H; ++y) {
        ASSERT_EQ(RiScreenBufferGetScanRGBFloat(static_cast<RtScreenBuffer *>(object->cacheBuffer), (RtNat32)y, row.data()), 0u);
        for (int x = 0; x < W; ++x)
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(row[3 * x + c], reference.at(x, y, c) / 255.0, 1.0 / 255) << x << "," << y;
    }
    // The cache was taken from a snapshot of the scene, and the module's
    // hooks are out again.
    EXPECT_NE(object->previousState, nullptr);
    RtData vertex{};
    ASSERT_EQ(RiControlGet(RI_CONTROL_SHADING_DEFAULT_VERTEX, &vertex), 0u);
    EXPECT_NE(vertex.u.ptr, iir::state()->vertexShader);
}

TEST_F(IIRCacheRender, AFullyCoveredImageHasNoBackgroundLayer) {
    camera(W, H, {0, 0, 10}, {0, 0, 0}, 40, RI_VIEW_PARALLEL);
    RtPrim *floor = polygon({{-50, -50, 0}, {50, -50, 0}, {50, 50, 0}, {-50, 50, 0}}, flatMaterial("rayfull white"));
    setScene();
    RayPicture ignored;
    ASSERT_EQ(renderImage(RI_EXECUTE_IIR_RAY_PREVIEW, ignored, W, H), 0u);
    const std::vector<RtIIRLayer *> layers = topLayers();
    ASSERT_EQ(layers.size(), 1u);
    EXPECT_EQ(layers[0]->prim, floor);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) EXPECT_TRUE(holds(layers[0], x, y)) << x << "," << y;
}

TEST_F(IIRCacheRender, ASecondCacheRenderReplacesTheFirst) {
    twoTriangles();
    RayPicture ignored;
    ASSERT_EQ(renderImage(RI_EXECUTE_IIR_RAY_PREVIEW, ignored, W, H), 0u);
    RtData first{};
    ASSERT_EQ(RiIIRObjectQuery(object, 0, &first), 0u);
    ASSERT_EQ(renderImage(RI_EXECUTE_IIR_RAY_PREVIEW, ignored, W, H), 0u);
    RtData second{};
    ASSERT_EQ(RiIIRObjectQuery(object, 0, &second), 0u);
    EXPECT_EQ(second.u.n32, first.u.n32);
    EXPECT_EQ(topLayers().size(), 3u);
}

// ---- Light groups below the smallest factor --------------------------------------------

namespace {

RtLightGroup *g_group = nullptr;
std::vector<double> g_factorsSeen;

// A colour shader that notes the light group's factor at every shading.
RtStatus probeSurface(void *, RtShadingGlobals *g, void *) {
    RtData d{};
    if (g_group && RiLightGroupGetArg(g_group, 0, &d) == 0) g_factorsSeen.push_back(d.u.d);
    g->Co[0] = g->Co[1] = g->Co[2] = 1.0;
    return 0;
}

} // namespace

// A group whose factor is below 1e-12 runs the cache render with 1e-12 so
// that its light terms are recorded, and gets its own factor back after the
// render: 0.0 stays 0.0, and a small non-zero factor is not lost to 0.0.
TEST_F(IIRCacheRender, LightGroupsBelowTheSmallestFactorAreRaisedForTheRenderOnly) {
    if (!RiShaderPrototypeFind(RI_SHADER_CLASS_COLOUR, "iir probe")) {
        RtStatus st = createShader(RI_SHADER_CLASS_COLOUR, "iir probe", {});
        const RtData p = makeFunc((RtFunc)probeSurface);
        RiShaderSetEntry(2, &p);
        RiShaderSetEntry(3, &p);
        ASSERT_EQ(RiShaderPrototypeCommit(st), 0u);
    }
    camera(W, H, {0, 0, 10}, {0, 0, 0}, 40, RI_VIEW_PARALLEL);
    polygon({{-50, -50, 0}, {50, -50, 0}, {50, 50, 0}, {-50, 50, 0}}, flatMaterial("iir probe"));
    setScene();
    const struct {
        double factor;
        double during;
    } rows[] = {{0.0, 1e-12}, {5e-13, 1e-12}, {-1.0, 1e-12}, {0.5, 0.5}};
    for (const auto &r : rows) {
        g_group = RiLightGroupCreate();
        ASSERT_NE(g_group, nullptr);
        RiLightGroupSetId(g_group, 7);
        RtData factor = makeDouble(r.factor, RI_TYPE_FLOAT);
        ASSERT_EQ(RiLightGroupSetArg(g_group, 0, &factor), 0u);
        groups = RiLightGroupReferenceCreate(g_group);
        ASSERT_EQ(RiLightGroupListSet(groups), 0u);
        g_factorsSeen.clear();
        RayPicture ignored;
        ASSERT_EQ(renderImage(RI_EXECUTE_IIR_RAY_PREVIEW, ignored, W, H), 0u);
        ASSERT_FALSE(g_factorsSeen.empty());
        for (double seen : g_factorsSeen) ASSERT_EQ(seen, r.during) << r.factor;
        RtData after{};
        ASSERT_EQ(RiLightGroupGetArg(g_group, 0, &after), 0u);
        EXPECT_EQ(after.u.d, r.factor);
        RiLightGroupListSet(nullptr);
        RiLightGroupReferenceDestroy(groups, 1);
        groups = nullptr;
        g_group = nullptr;
    }
}

// The recorded executes that run the advanced renderer: every pixel belongs
// to some top-level layer, and each triangle's layer holds every pixel the
// plain render of the same renderer shows wholly in its colour.
TEST_F(IIRCacheRender, TheAdvancedRendererRecordsLayersToo) {
    ASSERT_EQ(RiInstallModule(RiEntryAdvancedRenderer), 0u);
    ASSERT_FALSE(RI_STATUS_FAILED(RiSystemStart()));
    twoTriangles();
    const struct {
        RtNat32 execute, renderer;
    } rows[] = {{RI_EXECUTE_IIR_PREVIEW, 0x200001u}, {RI_EXECUTE_IIR_INTERMEDIATE, 0x200004u}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.execute);
        RayPicture reference, ignored;
        ASSERT_EQ(renderImage(r.renderer, reference, W, H), 0u);
        ASSERT_EQ(renderImage(r.execute, ignored, W, H), 0u);
        EXPECT_EQ(object->rendererExecute, r.renderer);
        std::map<RtPrim *, RtIIRLayer *> byPrim;
        for (RtIIRLayer *l : topLayers()) byPrim[l->prim] = l;
        ASSERT_TRUE(byPrim.count(white) && byPrim.count(red));
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                bool anywhere = false;
                for (const auto &entry : byPrim) anywhere = anywhere || holds(entry.second, x, y);
                EXPECT_TRUE(anywhere) << x << "," << y;
                const int R = reference.at(x, y, 0), G = reference.at(x, y, 1), B = reference.at(x, y, 2);
                if (R == 255 && G == 255 && B == 255) {
                    EXPECT_TRUE(holds(byPrim[white], x, y)) << x << "," << y;
                }
                if (R == 255 && G == 0 && B == 0) {
                    EXPECT_TRUE(holds(byPrim[red], x, y)) << x << "," << y;
                }
            }
    }
}

// ---- Secondary rays -----------------------------------------------------------------------

// Each pixel of the mirror records its reflected ray in a child layer of
// the mirror's layer for the reflected kind: the wall's layer where the ray
// hits the wall, with the colour the ray brought back.
TEST_F(IIRCacheRender, ReflectedRaysAreRecordedInChildLayers) {
    ASSERT_NO_FATAL_FAILURE(defineSidewaysMirror());
    camera(W, H, {0, 0, 10}, {0, 0, 0}, 40, RI_VIEW_PARALLEL);
    RtPrim *mirror = polygon({{-50, -50, 0}, {50, -50, 0}, {50, 50, 0}, {-50, 50, 0}}, flatMaterial("iir sideways mirror"));
    RtPrim *wall = polygon({{60, -100, -5}, {60, 100, -5}, {60, 100, 5}, {60, -100, 5}}, flatMaterial("rayfull white"));
    setScene();
    RayPicture ignored;
    ASSERT_EQ(renderImage(RI_EXECUTE_IIR_RAY_PREVIEW, ignored, W, H), 0u);
    const std::vector<RtIIRLayer *> layers = topLayers();
    ASSERT_EQ(layers.size(), 1u);
    RtIIRLayer *top = layers[0];
    EXPECT_EQ(top->prim, mirror);
    RtIIRLayerSet *reflected = top->children[RI_RAY_REFLECTED];
    ASSERT_NE(reflected, nullptr);
    RtIIRLayer *child = reflected->head;
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->prim, wall);
    EXPECT_EQ(child->parent, top);
    EXPECT_EQ(child->next, nullptr);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            ASSERT_TRUE(holds(child, x, y)) << x << "," << y;
            RtIIRSample *sample = nullptr;
            ASSERT_EQ(riIIRSampleFetch(child, x, y, &sample), 0u);
            ASSERT_NE(sample, nullptr);
            for (int c = 0; c < 3; ++c) EXPECT_DOUBLE_EQ(sample->result[c], 1.0) << x << "," << y;
        }
    // No other kind of ray was traced.
    for (RtNat32 kind : {0u, 2u, 3u}) EXPECT_TRUE(!top->children[kind] || !top->children[kind]->head) << kind;
}
