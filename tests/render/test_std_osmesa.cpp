// Pictures of the standard renderer compared with OpenGL pictures of the
// same random triangles drawn by OSMesa with the view's own matrices: flat
// unlit triangles may differ only on pixels that a triangle edge passes
// within one pixel of (at most 0.5% of the picture), and Gouraud interiors
// agree within one colour level. Skipped when OSMesa is absent.
#include <cmath>
#include <cstring>
#include <random>

#include "render/std_fixture.h"

#include "glcompare.h"

#define QUARN_STD_HAVE_GL QUARN_TEST_HAVE_OSMESA

namespace {

constexpr int W = 128, H = 96;

using quarntest::nearTriangleEdge;
using quarntest::randomTriangles;
using Tri = quarntest::ColouredTriangle;

#if QUARN_STD_HAVE_GL
bool drawGL(const std::vector<Tri> &tris, bool smooth, std::vector<unsigned char> &rgb) {
    return quarntest::drawTrianglesGL(tris, W, H, smooth, rgb);
}
#endif

class StdRenOSMesa : public StdRenderTest {
protected:
    // The triangles' projected corners in pixels (y downwards).
    static std::vector<quarntest::ScreenTriangle> projected(const std::vector<Tri> &tris) {
        return quarntest::projectedCorners(tris, W, H);
    }
    static bool nearEdge(const std::vector<quarntest::ScreenTriangle> &corners, int x, int y) {
        return nearTriangleEdge(corners, x, y);
    }
    void build(const std::vector<Tri> &tris) {
        for (const Tri &t : tris) triangle(t.p, t.c);
        setScene();
    }
};

struct Case {
    const char *name;
    unsigned seed;
    int count;
    RtEnum projection;
};
const Case CASES[] = {
    {"perspective, 12 triangles", 7, 12, RI_VIEW_PERSPECTIVE},
    {"perspective, 40 triangles", 11, 40, RI_VIEW_PERSPECTIVE},
    {"parallel, 25 triangles", 23, 25, RI_VIEW_PARALLEL},
};

TEST_F(StdRenOSMesa, FlatUnlitTrianglesDifferOnlyOnEdges) {
#if !QUARN_STD_HAVE_GL
    GTEST_SKIP() << "OSMesa is not installed";
#else
    for (const Case &c : CASES) {
        SCOPED_TRACE(c.name);
        const auto tris = randomTriangles(c.seed, c.count, true);
        camera(W, H, {0, 0, 10}, {0, 0, 0}, c.projection == RI_VIEW_PERSPECTIVE ? 50 : 9, c.projection);
        build(tris);
        StdPicture pic;
        ASSERT_EQ(render(RI_EXECUTE_STDREN_FLAT, pic, W, H), 0u);
        ASSERT_EQ(pic.rowsSeen.size(), (size_t)H);
        std::vector<unsigned char> gl;
        ASSERT_TRUE(drawGL(tris, false, gl)) << "no OSMesa context";
        const auto corners = projected(tris);
        int differing = 0, covered = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const int ours = (int)pic.at(x, y, 0), theirs = gl[3 * (y * W + x)];
                covered += theirs != 0;
                if (ours == theirs) continue;
                ++differing;
                EXPECT_TRUE(nearEdge(corners, x, y)) << "pixel " << x << "," << y << ": " << ours << " against " << theirs;
            }
        EXPECT_GT(covered, W * H / 10); // the scene fills a good part of the picture
        EXPECT_LE(differing, W * H * 5 / 1000);
        for (RtPrim *p : prims) {
            RiPrimitiveSetMaterial(p, nullptr);
            RiPrimitiveDestroy(p);
        }
        prims.clear();
        RiPrimitiveListSet(nullptr);
    }
#endif
}

TEST_F(StdRenOSMesa, GouraudInteriorsWithinOneLevel) {
#if !QUARN_STD_HAVE_GL
    GTEST_SKIP() << "OSMesa is not installed";
#else
    // A parallel view: OpenGL's perspective-correct colours then equal the
    // renderer's screen-linear ones.
    const auto tris = randomTriangles(5, 20, false);
    camera(W, H, {0, 0, 10}, {0, 0, 0}, 9, RI_VIEW_PARALLEL);
    build(tris);
    StdPicture pic;
    ASSERT_EQ(render(RI_EXECUTE_STDREN_GOURAUD, pic, W, H), 0u);
    std::vector<unsigned char> gl;
    ASSERT_TRUE(drawGL(tris, true, gl)) << "no OSMesa context";
    const auto corners = projected(tris);
    int interior = 0, worst = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            if (nearEdge(corners, x, y)) continue;
            ++interior;
            for (int ch = 0; ch < 3; ++ch) {
                const int d = std::abs((int)pic.at(x, y, ch) - (int)gl[3 * (y * W + x) + ch]);
                worst = std::max(worst, d);
                EXPECT_LE(d, 1) << "pixel " << x << "," << y << " channel " << ch;
            }
        }
    EXPECT_GT(interior, W * H / 4);
    EXPECT_LE(worst, 1);
#endif
}

} // namespace
