// Pixel picks of the current view compared with an OpenGL picture of the
// same scene: OSMesa draws each primitive in its own flat colour with the
// view's OpenGL matrices, and every pixel away from silhouettes must name
// the primitive the picture shows there, at the depth of its depth buffer.
// Skipped when OSMesa and GLU are absent.
#include <cmath>
#include <cstring>
#include <set>

#include "geops/pick_fixture.h"

#include "glcompare.h"

#if QUARN_TEST_HAVE_OSMESA && __has_include(<GL/glu.h>)
#define QUARN_PICK_HAVE_GL 1
#include <GL/glu.h>
#else
#define QUARN_PICK_HAVE_GL 0
#endif

namespace {

using Pos = PickPos;
constexpr int SIZE = 64;

// A primitive of the scene: its convex polygons, drawn and built alike.
using Shape = quarntest::FlatShape;
using quarntest::pickTestScene;

#if QUARN_PICK_HAVE_GL
struct Picture : quarntest::ShapePicture {
    Picture() : ShapePicture(SIZE) {}
};

bool draw(const std::vector<Shape> &shapes, Picture &pic) { return quarntest::drawShapesGL(nullptr, shapes, pic); }
#endif

class PickViewTest : public PickTest {
protected:
    // The kernel primitives of the shapes (a polygon for one polygon, else a
    // mesh), two-sided as OpenGL draws them; made the scene's list.
    void build(const std::vector<Shape> &shapes) {
        for (const Shape &s : shapes) {
            if (s.polygons.size() == 1) {
                prims.push_back(polygon(s.polygons[0]));
            } else {
                std::vector<Pos> pts;
                std::vector<RtNat32> nverts, idx;
                for (const auto &poly : s.polygons) {
                    nverts.push_back((RtNat32)poly.size());
                    for (const Pos &p : poly) {
                        idx.push_back((RtNat32)pts.size());
                        pts.push_back(p);
                    }
                }
                prims.push_back(mesh(pts, nverts, idx));
            }
            ASSERT_NE(prims.back(), nullptr);
        }
        setScene(prims);
    }
public:
    int indexOfPrim(RtPrim *p) const {
        for (size_t i = 0; i < prims.size(); ++i)
            if (prims[i] == p) return (int)i;
        return -2;
    }

protected:
    std::vector<RtPrim *> prims;
};

#if QUARN_PICK_HAVE_GL
// Every pixel whose 3x3 neighbourhood shows one primitive (or only the
// background) is compared; answers the number compared.
int compareEveryPixel(PickViewTest &t, const Picture &pic) {
    int compared = 0, mismatches = 0, depthChecks = 0;
    std::set<int> seen;
    const GLint viewport[4] = {0, 0, SIZE, SIZE};
    for (int y = 0; y < SIZE; ++y) {
        for (int x = 0; x < SIZE; ++x) {
            const int want = pic.id(x, y);
            bool uniform = true;
            for (int dy = -1; dy <= 1 && uniform; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int nx = x + dx, ny = y + dy;
                    if (nx < 0 || ny < 0 || nx >= SIZE || ny >= SIZE) continue;
                    if (pic.id(nx, ny) != want) uniform = false;
                }
            if (!uniform) continue;
            ++compared;
            RtGeomReference *list = RiPickScreenPoint((RtNat32)x, (RtNat32)y);
            const int got = list ? t.indexOfPrim((RtPrim *)list->entity) : -1;
            if (got != want) {
                if (++mismatches < 10) ADD_FAILURE() << "pixel " << x << "," << y << ": picked " << got << ", drawn " << want;
            }
            RiPrimitiveReferenceDestroy(list, 0);
            if (want < 0 || got != want) continue;

            // The hit along OpenGL's own ray through the pixel centre, at the
            // depth of the depth buffer.
            const double wx = x + 0.5, wy = SIZE - 1 - y + 0.5;
            double a[3], b[3], w[3];
            gluUnProject(wx, wy, 0, pic.model, pic.proj, viewport, a, a + 1, a + 2);
            gluUnProject(wx, wy, 1, pic.model, pic.proj, viewport, b, b + 1, b + 2);
            gluUnProject(wx, wy, pic.z(x, y), pic.model, pic.proj, viewport, w, w + 1, w + 2);
            double dir[3], len = 0;
            for (int k = 0; k < 3; ++k) dir[k] = b[k] - a[k], len += dir[k] * dir[k];
            len = std::sqrt(len);
            for (double &c : dir) c /= len;
            RtGeomReference *hits = nullptr;
            EXPECT_EQ(RiPickRay(a, dir, 0, &hits), 0u);
            if (!hits) {
                ADD_FAILURE() << "no hit along the ray of pixel " << x << "," << y;
                continue;
            }
            auto *r = (RtPickResult *)hits->entity;
            EXPECT_EQ(t.indexOfPrim(r->primitive), want) << x << "," << y;
            double along = 0;
            for (int k = 0; k < 3; ++k) along += (w[k] - a[k]) * dir[k];
            EXPECT_NEAR(r->distance, along, 2e-3 * (1 + along)) << "pixel " << x << "," << y;
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(r->point[k], a[k] + r->distance * dir[k], 1e-9);
            // The view's own depth of the picked point matches the buffer's.
            double h[4];
            EXPECT_EQ(RiViewProjectWorldToScreen(r->point, h), 0u);
            EXPECT_NEAR(h[2] / h[3], pic.z(x, y), 2e-5) << "pixel " << x << "," << y;
            ++depthChecks;
            seen.insert(want);
            RiPickResultListDestroy(hits, 1);
        }
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(depthChecks, SIZE * SIZE / 8);
    EXPECT_GE(seen.size(), 4u); // most of the scene's primitives show
    return compared;
}
#endif

TEST_F(PickViewTest, PickingEveryPixelNamesThePrimitiveTheIdBufferShowsAtItsDepth) {
#if !QUARN_PICK_HAVE_GL
    GTEST_SKIP() << "OSMesa and GLU are not available";
#else
    const std::vector<Shape> shapes = pickTestScene();
    build(shapes);
    const struct {
        const char *name;
        Pos from, to;
        RtEnum projection;
        double dimension;
    } views[] = {
        {"perspective", {6, -8, 5}, {0, 0, 0.8}, 2, 45},
        {"perspective from above", {-2, 3, 12}, {0, 0, 0}, 2, 35},
        {"parallel", {7, -6, 6}, {0, 0, 0.8}, 1, 8},
    };
    for (const auto &v : views) {
        SCOPED_TRACE(v.name);
        const RtVector up = {0, 0, 1};
        ASSERT_EQ(RiViewSetPinhole(nullptr, v.from.data(), v.to.data(), up, v.projection, v.dimension), 0u);
        ASSERT_EQ(RiViewSetClipping(nullptr, 1, 40), 0u);
        ASSERT_EQ(RiViewSetResolution(nullptr, SIZE, SIZE, 1.0), 0u);
        ASSERT_EQ(RiViewEvaluate(nullptr), 0u);
        Picture pic;
        if (!draw(shapes, pic)) GTEST_SKIP() << "no OSMesa context";
        const int compared = compareEveryPixel(*this, pic);
        EXPECT_GT(compared, SIZE * SIZE * 3 / 4);
    }
#endif
}

// A view looking straight down the z axis onto the origin.
void lookDown(RtEnum projection, double dimension) {
    const RtPoint from = {0, 0, 10}, to = {0, 0, 0};
    const RtVector up = {0, 1, 0};
    ASSERT_EQ(RiViewSetPinhole(nullptr, from, to, up, projection, dimension), 0u);
    ASSERT_EQ(RiViewSetClipping(nullptr, 1, 40), 0u);
    ASSERT_EQ(RiViewSetResolution(nullptr, SIZE, SIZE, 1.0), 0u);
    ASSERT_EQ(RiViewEvaluate(nullptr), 0u);
}

std::vector<RtPrim *> primsOf(RtGeomReference *list) {
    std::vector<RtPrim *> out;
    if (!list) return out;
    RtGeomReference *n = list;
    do {
        out.push_back((RtPrim *)n->entity);
        n = n->next;
    } while (n != list);
    return out;
}

TEST_F(PickViewTest, ScreenPointListsEveryPrimitiveOnThePixelRayNearestFirst) {
    for (RtEnum projection : {2u, 1u}) {
        SCOPED_TRACE(projection);
        lookDown(projection, projection == 2 ? 40 : 8);
        RtPrim *low = square(-1, -1, 2, 0), *high = square(-1, -1, 2, 3), *mid = square(-1, -1, 2, 1.5);
        setScene({low, high, mid});
        RtGeomReference *list = RiPickScreenPoint(SIZE / 2, SIZE / 2);
        EXPECT_EQ(primsOf(list), (std::vector<RtPrim *>{high, mid, low}));
        RiPrimitiveReferenceDestroy(list, 0);
        // Beyond the far distance: not seen.
        RtPrim *beyond = square(-1, -1, 2, -35);
        setScene({beyond, low});
        list = RiPickScreenPoint(SIZE / 2, SIZE / 2);
        EXPECT_EQ(primsOf(list), (std::vector<RtPrim *>{low}));
        RiPrimitiveReferenceDestroy(list, 0);
    }
}

TEST_F(PickViewTest, PixelsOutsideTheImageStillCastARay) {
    lookDown(2, 40);
    // A square right of the picture: x beyond the image's half width at z 0.
    RtPrim *right = square(6, -1, 4, 0);
    setScene({right});
    for (RtNat32 x = 0; x < SIZE; ++x) EXPECT_EQ(RiPickScreenPoint(x, SIZE / 2), nullptr) << x;
    bool found = false;
    for (RtNat32 x = SIZE; x < 4 * SIZE && !found; ++x) {
        RtGeomReference *list = RiPickScreenPoint(x, SIZE / 2);
        if (list) {
            EXPECT_EQ(list->entity, right);
            found = true;
        }
        RiPrimitiveReferenceDestroy(list, 0);
    }
    EXPECT_TRUE(found);
}

// A pixel far right of a 64-pixel picture: its ray runs almost at right
// angles to the view direction, so the cosine is held at 0.001 and the
// accepted range is [near / 0.001, far / 0.001] along the ray.
TEST_F(PickViewTest, ARayAtRightAnglesToTheViewKeepsTheRangeOfCosine0001) {
    lookDown(2, 40);
    auto wall = [&](double x) {
        return polygon({{x, -100, -100}, {x, 100, -100}, {x, 100, 100}, {x, -100, 100}});
    };
    const struct {
        double x;
        bool seen;
    } cases[] = {{500, false}, {2000, true}, {30000, true}, {60000, false}};
    for (const auto &c : cases) {
        RtPrim *w = wall(c.x);
        setScene({w});
        RtGeomReference *list = RiPickScreenPoint(4000000u, SIZE / 2);
        EXPECT_EQ(list != nullptr, c.seen) << c.x;
        if (list) {
            EXPECT_EQ(list->entity, w);
        }
        RiPrimitiveReferenceDestroy(list, 0);
    }
}

} // namespace
