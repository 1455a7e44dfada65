// Ray kinds and the caster: the depth and weight limits of kinds 0 to 3 come
// from the standard renderer's controls, a refused ray is coloured by the
// fallback callback, a missed ray by the background with opacity 0, a hit by
// its material; the query's exclusions, filters and tie-breaks; the current
// hit accessors and the Phong-lobe sampler.
#include <cmath>
#include <random>

#include "quarn/rireflect.h"
#include "quarn/rishadexec.h"
#include "raytrace/raykinds_fixture.h"

namespace {

struct FallbackCall {
    RtInt32 kind;
    RtNat32 depth;
    double weight;
};
std::vector<FallbackCall> g_fallbacks;

RtStatus recordFallback(RtInt32 kind, RtNat32 depth, RtDouble weight, RtDouble colour[3]) {
    g_fallbacks.push_back({kind, depth, weight});
    colour[0] = 0.25, colour[1] = 0.5, colour[2] = 0.75;
    return 0;
}

class RayKindsTest : public RayKindsFixture {
protected:
    void SetUp() override {
        RayKindsFixture::SetUp();
        if (HasFatalFailure()) return;
        g_fallbacks.clear();
        ASSERT_EQ(RiCallBackSet(RI_CALLBACK_STDREN_RAY_FALLBACK, (RtFunc)recordFallback), 0u);
    }
    void TearDown() override {
        RiCallBackSet(RI_CALLBACK_STDREN_RAY_FALLBACK, nullptr);
        RayKindsFixture::TearDown();
    }
    // A square in the plane z = 0 (corners +-h), two-sided unless told.
    RtPrim *square(double h, double z = 0, bool twoSided = true) {
        return mesh({{-h, -h, z}, {h, -h, z}, {h, h, z}, {-h, -h, z}, {h, h, z}, {-h, h, z}}, twoSided);
    }
    // The z component of the current hit polygon's normal.
    double hitNormalZ() {
        RayTraceContext *c = context();
        if (!c->hitHandle) return 0;
        const OctreeItem *item = rayItem(c, c->hitHandle);
        rayBindPrimitive(c, item->primitive);
        return rayPlane(c, item->polygon)[2];
    }
    // Restarts the render bracket so that changed limits are read.
    void restart() {
        RiRayTraceTerminate();
        ASSERT_EQ(RiRayTraceInitialise(), 0u);
    }
};

struct KindCase {
    const char *name;
    RtInt32 kind;
    RtControlId depthControl, thresholdControl;
};
const KindCase KINDS[] = {
    {"general", RI_RAYKIND_GENERAL, RI_CONTROL_STDREN_RAY_DEPTH_GENERAL, RI_CONTROL_STDREN_RAY_THRESHOLD_GENERAL},
    {"reflected", RI_RAYKIND_REFLECTED, RI_CONTROL_STDREN_RAY_DEPTH_REFLECTED, RI_CONTROL_STDREN_RAY_THRESHOLD_REFLECTED},
    {"refracted", RI_RAYKIND_REFRACTED, RI_CONTROL_STDREN_RAY_DEPTH_REFRACTED, RI_CONTROL_STDREN_RAY_THRESHOLD_REFRACTED},
    {"transparency", RI_RAYKIND_TRANSPARENCY, RI_CONTROL_STDREN_RAY_DEPTH_TRANSPARENCY,
     RI_CONTROL_STDREN_RAY_THRESHOLD_TRANSPARENCY},
};

TEST_F(RayKindsTest, DepthLimitsOfEachKindComeFromTheStandardRenderer) {
    square(1);
    setScene();
    const RtDouble origin[3] = {0, 0, 5}, down[3] = {0, 0, -1};
    for (const KindCase &k : KINDS) {
        SCOPED_TRACE(k.name);
        // A limit of 1 refuses every ray of the kind.
        setNat(k.depthControl, 1);
        restart();
        g_fallbacks.clear();
        RtDouble colour[3] = {9, 9, 9};
        EXPECT_EQ(RiRayTraceShade(colour, k.kind, origin, down, 1.0), 0u);
        ASSERT_EQ(g_fallbacks.size(), 1u);
        EXPECT_EQ(g_fallbacks[0].kind, k.kind);
        EXPECT_EQ(g_fallbacks[0].depth, 0u);
        EXPECT_DOUBLE_EQ(g_fallbacks[0].weight, 1.0);
        EXPECT_EQ((std::vector<double>{colour[0], colour[1], colour[2]}), (std::vector<double>{0.25, 0.5, 0.75}));
        // With a limit of 3, two rays of the kind in flight refuse the next.
        setNat(k.depthControl, 3);
        restart();
        struct Step {
            RtNat32 inFlight;
            bool traced;
        };
        for (const Step s : {Step{0, true}, Step{1, true}, Step{2, false}}) {
            SCOPED_TRACE(testing::Message() << s.inFlight << " in flight");
            g_fallbacks.clear();
            ASSERT_EQ(RiRayTraceSetKindState(k.kind, s.inFlight, 1.0), 0u);
            RiRayTraceShade(colour, k.kind, origin, down, 1.0);
            EXPECT_EQ(g_fallbacks.size(), s.traced ? 0u : 1u);
            if (!s.traced && !g_fallbacks.empty()) {
                EXPECT_EQ(g_fallbacks[0].depth, s.inFlight);
            }
            // The gate leaves the counter as it found it.
            EXPECT_EQ(context()->depth[k.kind], s.inFlight);
        }
        RiRayTraceSetKindState(k.kind, 0, 1.0);
        setNat(k.depthControl, 10);
    }
}

TEST_F(RayKindsTest, ARayWeighingNoMoreThanTheThresholdIsRefused) {
    const RtDouble origin[3] = {0, 0, 5}, down[3] = {0, 0, -1};
    for (const KindCase &k : KINDS) {
        SCOPED_TRACE(k.name);
        RtData t{};
        t.type = RI_TYPE_FLOAT;
        t.u.d = 0.25;
        ASSERT_EQ(RiControlSet(k.thresholdControl, &t), 0u);
        restart();
        struct Step {
            double current, weight;
            bool traced;
        };
        const Step steps[] = {{1.0, 0.25, false}, {1.0, 0.2501, true}, {0.5, 0.5, false}, {0.5, 0.6, true}};
        for (const Step &s : steps) {
            SCOPED_TRACE(testing::Message() << s.current << " x " << s.weight);
            g_fallbacks.clear();
            ASSERT_EQ(RiRayTraceSetKindState(k.kind, 0, s.current), 0u);
            RtDouble colour[3];
            RiRayTraceShade(colour, k.kind, origin, down, s.weight);
            EXPECT_EQ(g_fallbacks.size(), s.traced ? 0u : 1u);
            if (!s.traced && !g_fallbacks.empty()) {
                EXPECT_DOUBLE_EQ(g_fallbacks[0].weight, s.current * s.weight);
            }
            EXPECT_DOUBLE_EQ(context()->weight, s.current);  // put back after the ray
        }
        RiRayTraceSetKindState(k.kind, 0, 1.0);
    }
}

TEST_F(RayKindsTest, DisabledTracingAndALatchedStatusSendEveryRayToTheFallback) {
    square(1);
    setScene();
    const RtDouble origin[3] = {0, 0, 5}, down[3] = {0, 0, -1};
    RtDouble colour[3];
    restart();
    EXPECT_NE(RiRayTraceShade(colour, RI_RAYKIND_GENERAL, origin, down, 1.0), 0u);
    EXPECT_TRUE(g_fallbacks.empty());
    setNat(RI_CONTROL_RAYTRACE_ENABLED, 0, RI_TYPE_BOOLEAN);
    EXPECT_EQ(RiRayTraceShade(colour, RI_RAYKIND_GENERAL, origin, down, 1.0), 0u);
    EXPECT_EQ(g_fallbacks.size(), 1u);
    setNat(RI_CONTROL_RAYTRACE_ENABLED, 1, RI_TYPE_BOOLEAN);
    context()->status = 0x20000006u;
    EXPECT_EQ(RiRayTraceShade(colour, RI_RAYKIND_REFLECTED, origin, down, 1.0), 0u);
    EXPECT_EQ(g_fallbacks.size(), 2u);
    context()->status = 0;
}

TEST_F(RayKindsTest, TheDefaultFallbackIsTheAmbientTerm) {
    // Without a fallback of its own, the standard renderer hands out the
    // shading core's ambient term, which takes the colour alone.
    ASSERT_EQ(RiCallBackSet(RI_CALLBACK_STDREN_RAY_FALLBACK, nullptr), 0u);
    ASSERT_EQ(context()->fallback, (RtFunc)RiAmbientTerm);
    setNat(RI_CONTROL_STDREN_RAY_DEPTH_REFLECTED, 1);
    restart();
    const RtDouble origin[3] = {0, 0, 5}, down[3] = {0, 0, -1};
    RtDouble colour[3] = {9, 9, 9}, ambient[3] = {7, 7, 7};
    EXPECT_EQ(RiRayTraceShade(colour, RI_RAYKIND_REFLECTED, origin, down, 1.0), 0u);
    RiAmbientTerm(ambient);
    EXPECT_EQ((std::vector<double>{colour[0], colour[1], colour[2]}),
              (std::vector<double>{ambient[0], ambient[1], ambient[2]}));
    setNat(RI_CONTROL_STDREN_RAY_DEPTH_REFLECTED, 10);
}

TEST_F(RayKindsTest, HitsAreShadedAndMissesSeeTheBackground) {
    square(1);
    setScene();
    restart();
    const RtDouble origin[3] = {0, 0, 5}, down[3] = {0, 0, -1}, away[3] = {1, 0, 0};
    RtDouble colour[3] = {9, 9, 9};
    ASSERT_EQ(RiShadingInitialiseImage(2), 0u);
    EXPECT_NE(RiRayTraceShade(colour, RI_RAYKIND_GENERAL, origin, down, 1.0), 0u);
    for (double v : colour) EXPECT_NEAR(v, 0.5, 1e-9);
    EXPECT_EQ(globals()->alpha, 1.0);
    EXPECT_EQ(context()->kind, RI_RAYKIND_GENERAL);  // the kind stays current
    EXPECT_EQ(context()->depth[0], 0u);
    EXPECT_EQ(RiRayTraceShade(colour, RI_RAYKIND_GENERAL, origin, away, 1.0), 0u);
    EXPECT_EQ(globals()->alpha, 0.0);
    EXPECT_EQ(RiShadingGetRayLength(), 1e40);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(colour[k], globals()->Co[k]);
    EXPECT_TRUE(g_fallbacks.empty());
    RiShadingTerminateImage();
}

TEST_F(RayKindsTest, QueriesExcludeFilterAndBreakTies) {
    // Two one-sided coplanar squares at z = 0 facing +z (one of them twice as
    // large), a one-sided square at z = -2 facing -z, and a shadowless
    // two-sided square at z = -4.
    RtPrim *a = square(1, 0, false);
    RtPrim *b = square(2, 0, false);
    RtPrim *back = mesh({{-1, -1, -2}, {1, 1, -2}, {1, -1, -2}, {-1, -1, -2}, {-1, 1, -2}, {1, 1, -2}}, false);
    RtPrim *floor = square(3, -4);
    RiPrimitiveSetShadowCast(floor, 0);
    setScene();
    restart();
    const RtDouble origin[3] = {0.3, 0.2, 5}, down[3] = {0, 0, -1};
    void *first = RiRayTraceVisibility(origin, down, 0, 100, nullptr);
    ASSERT_NE(first, nullptr);
    RtPrim *hitPrim = RiRayTraceIntersectPrimitive();
    EXPECT_TRUE(hitPrim != nullptr);
    EXPECT_NEAR(RiRayTraceIntersectDistance(), 5.0, 1e-12);
    // Excluding the first coplanar polygon reports the other one at the same distance.
    void *second = RiRayTraceVisibility(origin, down, 0, 100, first);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_NEAR(RiRayTraceIntersectDistance(), 5.0, 1e-12);
    RtPrim *p = nullptr;
    void *poly = nullptr;
    RtDouble point[3];
    EXPECT_EQ(RiRayTraceIntersect(&p, &poly, point), 0u);
    EXPECT_EQ(poly, second);
    EXPECT_NEAR(point[0], 0.3, 1e-12);
    EXPECT_NEAR(point[2], 0.0, 1e-12);
    // From below, the one-sided squares face away and the rest lies behind
    // the ray: visibility sees nothing.
    const RtDouble below[3] = {0.3, 0.2, -1}, up[3] = {0, 0, 1};
    void *seen = RiRayTraceVisibility(below, up, 0, 100, nullptr);
    EXPECT_EQ(seen, nullptr);
    // The occluder queries find the back faces, each once per shadow ray.
    EXPECT_EQ(RiRayTraceOccluderFirst(below, up, 0, 100, nullptr), 1.0);
    void *o1 = RiRayTraceIntersectPolygon();
    EXPECT_EQ(RiRayTraceOccluderNext(below, up, 0, 100, nullptr), 1.0);
    void *o2 = RiRayTraceIntersectPolygon();
    EXPECT_NE(o1, o2);
    EXPECT_EQ(RiRayTraceOccluderNext(below, up, 0, 100, nullptr), 0.0);
    EXPECT_EQ(context()->kind, RI_RAYKIND_EYE);  // restored after each occluder query
    // Downwards the shadow filter skips the front faces and the shadowless
    // floor: only the back-facing square at z = -2 occludes.
    EXPECT_EQ(RiRayTraceOccluderFirst(origin, down, 0, 100, nullptr), 1.0);
    EXPECT_NEAR(RiRayTraceIntersectDistance(), 7.0, 1e-12);
    EXPECT_LT(hitNormalZ(), 0);
    EXPECT_EQ(RiRayTraceOccluderNext(origin, down, 0, 100, nullptr), 0.0);
    // Disabled tracing finds nothing and leaves the current hit alone.
    void *before = RiRayTraceIntersectPolygon();
    const double distance = RiRayTraceIntersectDistance();
    setNat(RI_CONTROL_RAYTRACE_ENABLED, 0, RI_TYPE_BOOLEAN);
    EXPECT_EQ(RiRayTraceVisibility(origin, down, 0, 100, nullptr), nullptr);
    EXPECT_EQ(RiRayTraceIntersectPolygon(), before);
    setNat(RI_CONTROL_RAYTRACE_ENABLED, 1, RI_TYPE_BOOLEAN);
    // A miss keeps the previous distance.
    const RtDouble aside[3] = {1, 0, 0};
    EXPECT_EQ(RiRayTraceVisibility(origin, aside, 0, 100, nullptr), nullptr);
    EXPECT_EQ(RiRayTraceIntersectDistance(), distance);
    (void)a, (void)b, (void)back;
}

TEST_F(RayKindsTest, CoplanarTiesGoToThePolygonFacingTheRayMostDirectly) {
    // Two two-sided triangles in the same plane region seen along an oblique
    // ray, one with its normal reversed: the one whose normal points against
    // the ray (smallest direction . normal) is reported.
    mesh({{-2, -2, 0}, {2, -2, 0}, {0, 2, 0}});
    mesh({{-2, -2, 0}, {0, 2, 0}, {2, -2, 0}});
    setScene();
    restart();
    const RtDouble origin[3] = {0, 0, 5}, d1[3] = {0, 0.1, -1}, d2[3] = {0, 0.1, 1};
    const RtDouble below[3] = {0, 0, -5};
    ASSERT_NE(RiRayTraceVisibility(origin, d1, 0, 100, nullptr), nullptr);
    EXPECT_GT(hitNormalZ(), 0);
    ASSERT_NE(RiRayTraceVisibility(below, d2, 0, 100, nullptr), nullptr);
    EXPECT_LT(hitNormalZ(), 0);
}

TEST_F(RayKindsTest, AHitOnASharedEdgeIsReported) {
    mesh({{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, -1, 0}, {1, 1, 0}, {-1, 1, 0}}, true);
    setScene();
    restart();
    // Points on the diagonal shared by both triangles, and within 1e-10 of it.
    for (double off : {0.0, 1e-11, -1e-11}) {
        const RtDouble origin[3] = {0.25 + off, 0.25, 3}, down[3] = {0, 0, -1};
        EXPECT_NE(RiRayTraceVisibility(origin, down, 0, 10, nullptr), nullptr) << off;
    }
}

TEST_F(RayKindsTest, PhongDirectionsGatherAroundTheAxis) {
    const RtDouble axes[][3] = {{0, 0, 1}, {1, 0, 0}, {0.6, 0.8, 0}};
    for (const auto &axis : axes) {
        RtDouble out[3];
        double meanCos = 0, minCosSharp = 1;
        const int n = 4000;
        for (int i = 0; i < n; ++i) {
            ASSERT_EQ(RwRayTracePhongDirection(axis, 0, out), out);
            const double c = out[0] * axis[0] + out[1] * axis[1] + out[2] * axis[2];
            EXPECT_NEAR(out[0] * out[0] + out[1] * out[1] + out[2] * out[2], 1.0, 1e-12);
            EXPECT_GE(c, -1e-12);
            meanCos += c / n;
            RwRayTracePhongDirection(axis, 1e6, out);
            minCosSharp = std::min(minCosSharp, out[0] * axis[0] + out[1] * axis[1] + out[2] * axis[2]);
        }
        // Exponent 0: cos theta uniform in [0, 1] (uniform over the hemisphere).
        EXPECT_NEAR(meanCos, 0.5, 0.03);
        EXPECT_GT(minCosSharp, 0.999);
    }
}

} // namespace
