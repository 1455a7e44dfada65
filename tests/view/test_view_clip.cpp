// Projection and clipping of geometry primitives with the current view.
#include <cstring>
#include <vector>

#include "quarn/rigeom.h"
#include "quarn/ripoly.h"
#include "riview/viewint.h"
#include "view/view_fixture.h"

namespace {

class ViewClipTest : public ViewTest {
protected:
    void SetUp() override {
        ViewTest::SetUp();
        ASSERT_EQ(RiInstallModule(RiEntryGeometry), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryPolygons), 0u);
        ASSERT_EQ(RiSystemStart(), 0u);
        capturedDiagnostics().clear();
    }
    static RtPrim *triangle(const std::vector<std::array<double, 3>> &pts) {
        const RtNat32 nverts = 3, idx[3] = {0, 1, 2};
        RtPropertyId world = RI_VERT_WORLD;
        RtData data = makePointer((void *)pts.data());
        return RiPrimitiveCreateMesh(1, nullptr, &nverts, idx, 1, &world, &data);
    }
    static void *firstPolygon(RtPrim *p) {
        RtData d{};
        EXPECT_EQ(RiPrimitiveGetProperty(p, RI_PROP_POLYS, &d), 0u);
        void *poly = nullptr;
        std::memcpy(&poly, d.u.ptr, sizeof poly);
        return poly;
    }
    // Screen positions (divided by w) of the clipped outline.
    static std::vector<std::array<double, 3>> clipped(RtPrim *p, void *poly) {
        std::vector<std::array<double, 3>> out;
        RtData d{};
        if (RiPolygonGetProperty(p, poly, RI_POLY_VREFSCLIP, &d) != 0 || !d.u.ptr) return out;
        RtGeomReference *last = nullptr;
        std::memcpy(&last, d.u.ptr, sizeof last);
        if (!last) return out;
        RtGeomReference *r = last;
        do {
            r = r->next;
            RtData s{};
            EXPECT_EQ(RiVertexGetProperty(p, r->entity, RI_VERT_SCREEN, &s), 0u);
            double h[4];
            std::memcpy(h, s.u.ptr, sizeof h);
            out.push_back({h[0] / h[3], h[1] / h[3], h[2] / h[3]});
        } while (r != last);
        return out;
    }
};

TEST_F(ViewClipTest, ATriangleReachingBehindTheEyeBecomesAQuad) {
    // The default camera at (1, 0, 0) looks along -x: one corner behind it.
    RtPrim *p = triangle({{{-1, -0.2, -0.2}}, {{-1, 0.2, -0.2}}, {{3, 0, 0.3}}});
    ASSERT_NE(p, nullptr);
    void *poly = firstPolygon(p);
    RtData flags{};
    ASSERT_EQ(RiPrimitiveGetProperty(p, RI_PROP_FLAGS, &flags), 0u);
    // Both sides, so the winding does not matter here.
    ASSERT_EQ(RiPrimitiveSetSidedness(p, 1), 0u);
    EXPECT_EQ(RiPrimitiveProject(p), 1);
    poly = firstPolygon(p);
    EXPECT_EQ(RiPolygonClip(p, nullptr), 1);
    auto q = clipped(p, poly);
    ASSERT_EQ(q.size(), 4u);
    int onNear = 0;
    for (auto &v : q) {
        EXPECT_GE(v[0], -1e-12);
        EXPECT_LE(v[0], 1 + 1e-12);
        EXPECT_GE(v[1], -1e-12);
        EXPECT_LE(v[1], 1 + 1e-12);
        if (std::fabs(v[2]) < 1e-12) ++onNear;
    }
    EXPECT_EQ(onNear, 2);
    // Projecting again replaces the clipped outline and frees its vertices.
    EXPECT_EQ(RiPrimitiveProject(p), 1);
    EXPECT_EQ(clipped(p, firstPolygon(p)).size(), 3u);
    EXPECT_EQ(RiPrimitiveDestroy(p), 0u);
}

TEST_F(ViewClipTest, BeyondFarAndFacingAway) {
    RtPrim *far = triangle({{{-2000, -1, -1}}, {{-2000, 1, -1}}, {{-2000, 0, 1}}});
    ASSERT_NE(far, nullptr);
    ASSERT_EQ(RiPrimitiveSetSidedness(far, 1), 0u);
    EXPECT_EQ(RiPrimitiveProjectAndClip(far), 0);
    EXPECT_TRUE(clipped(far, firstPolygon(far)).empty());
    EXPECT_EQ(RiPrimitiveDestroy(far), 0u);
    // One-sided: one winding faces the camera at +x, the other does not.
    RtPrim *a = triangle({{{-1, -0.2, -0.2}}, {{-1, 0.2, -0.2}}, {{-1, 0, 0.2}}});
    RtPrim *b = triangle({{{-1, 0.2, -0.2}}, {{-1, -0.2, -0.2}}, {{-1, 0, 0.2}}});
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(RiPrimitiveSetSidedness(a, 0), 0u);
    ASSERT_EQ(RiPrimitiveSetSidedness(b, 0), 0u);
    const RtInt32 ka = RiPrimitiveProject(a), kb = RiPrimitiveProject(b);
    EXPECT_EQ(ka + kb, 1);
    RtPrim *away = ka ? b : a;
    EXPECT_EQ(RiPolygonClip(away, nullptr), 0);
    ASSERT_EQ(RiPrimitiveSetSidedness(away, 1), 0u);
    EXPECT_EQ(RiPrimitiveProjectAndClip(away), 1);
    EXPECT_EQ(RiPrimitiveDestroy(a), 0u);
    EXPECT_EQ(RiPrimitiveDestroy(b), 0u);
}

// Projection reads and writes the properties in place when the contents
// store them, and through the property calls otherwise (here the plane,
// left out, is worked out by its default): both answer alike for a
// one-sided pair, drop a clipped outline's vertices when projecting again,
// and leave a polygon facing away without a clipped outline.
TEST_F(ViewClipTest, ProjectionAnswersAlikeWithAndWithoutThePlaneStored) {
    for (const bool planeStored : {true, false}) {
        SCOPED_TRACE(planeStored ? "plane stored" : "plane worked out");
        auto make = [&](const std::vector<std::array<double, 3>> &pts) {
            RtPrim *p = triangle(pts);
            EXPECT_NE(p, nullptr);
            if (p && !planeStored) {
                const RtPropertyId plane = RI_POLY_PLANE;
                RtContents *without = RiContentsSubtract(p->contents, 1, &plane);
                EXPECT_NE(without, nullptr);
                EXPECT_EQ(RiPrimitiveSetContents(p, without), 0u);
                EXPECT_LT(RiContentsFindOffset(p->contents, RI_POLY_PLANE), 0);
            }
            return p;
        };
        RtPrim *a = make({{{-1, -0.2, -0.2}}, {{-1, 0.2, -0.2}}, {{-1, 0, 0.2}}});
        RtPrim *b = make({{{-1, 0.2, -0.2}}, {{-1, -0.2, -0.2}}, {{-1, 0, 0.2}}});
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(RiPrimitiveSetSidedness(a, 0), 0u);
        ASSERT_EQ(RiPrimitiveSetSidedness(b, 0), 0u);
        const RtInt32 ka = RiPrimitiveProject(a), kb = RiPrimitiveProject(b);
        EXPECT_EQ(ka + kb, 1);
        RtPrim *away = ka ? b : a, *facing = ka ? a : b;
        EXPECT_EQ(clipped(facing, firstPolygon(facing)).size(), 3u);
        EXPECT_TRUE(clipped(away, firstPolygon(away)).empty());
        // Two-sided, clipped into a quad; one-sided again, the projection
        // drops the quad and its clip vertices and leaves none.
        RtPrim *c = make({{{-1, 0.2, -0.2}}, {{-1, -0.2, -0.2}}, {{3, 0, 0.3}}});
        ASSERT_NE(c, nullptr);
        ASSERT_EQ(RiPrimitiveSetSidedness(c, 1), 0u);
        ASSERT_EQ(RiPrimitiveProjectAndClip(c), 1);
        EXPECT_EQ(clipped(c, firstPolygon(c)).size(), 4u);
        ASSERT_EQ(RiPrimitiveSetSidedness(c, 0), 0u);
        const RtInt32 kc = RiPrimitiveProject(c);
        EXPECT_EQ(clipped(c, firstPolygon(c)).size(), kc ? 3u : 0u);
        ASSERT_EQ(RiPrimitiveSetSidedness(c, 1), 0u);
        EXPECT_EQ(RiPrimitiveProject(c), 1);
        EXPECT_EQ(clipped(c, firstPolygon(c)).size(), 3u);
        EXPECT_EQ(RiPrimitiveDestroy(a), 0u);
        EXPECT_EQ(RiPrimitiveDestroy(b), 0u);
        EXPECT_EQ(RiPrimitiveDestroy(c), 0u);
    }
}

} // namespace

namespace {

TEST_F(ViewClipTest, ClipAgainstChosenPlanes) {
    // Partly behind the eye, so the clipped outline already holds clip vertices.
    RtPrim *p = triangle({{{-1, -0.2, -0.2}}, {{-1, 0.2, -0.2}}, {{3, 0, 0.3}}});
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(RiPrimitiveSetSidedness(p, 1), 0u);
    ASSERT_EQ(RiPrimitiveProjectAndClip(p), 1);
    void *poly = firstPolygon(p);
    const RtInt32 planes[2] = {1, 3};
    const RtFloat values[2] = {0.5, 0.55};
    typedef void *(*ClipCreate)(RtPrim *, void *, const RtInt32 *, const RtFloat *, RtInt32);
    typedef RtStatus (*ClipRelease)(RtPrim *, void *, void *);
    auto create = (ClipCreate)RiCallBackGet(0x90001);
    auto release = (ClipRelease)RiCallBackGet(0x90002);
    ASSERT_NE(create, nullptr);
    ASSERT_NE(release, nullptr);
    void *cut = create(p, poly, planes, values, 2);
    ASSERT_NE(cut, nullptr);
    auto q = clipped(p, cut);
    ASSERT_GE(q.size(), 3u);
    for (auto &v : q) {
        EXPECT_LE(v[0], 0.5 + 1e-12);
        EXPECT_LE(v[1], 0.55 + 1e-12);
    }
    // The view's own planes are back.
    EXPECT_EQ(viewLive(nullptr)->screen->x1, 1.0);
    EXPECT_EQ(release(p, cut, poly), 0u);
    // The source keeps its clipped outline and its clip vertices.
    EXPECT_EQ(clipped(p, poly).size(), 4u);
    const RtFloat nothing[1] = {-1};
    EXPECT_EQ(create(p, poly, planes, nothing, 1), nullptr);
    EXPECT_EQ(RiPrimitiveDestroy(p), 0u);
}

} // namespace
