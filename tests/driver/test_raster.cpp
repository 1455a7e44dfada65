// The rasteriser of the in-memory image driver: points, lines (pixel sets,
// clipping to the window), polylines, filled convex polygons, circles,
// discs, ellipses and elliptical arcs; nothing is written outside the
// image's valid window.
#include <cmath>
#include <random>
#include <set>

#include "driver/test_image_fixture.h"

namespace {

// Draws points, lines, polygons and round shapes, then collects the pixels that became nonzero and
// compares them with exact sets, with geometry or with a second drawing. Prim and Shape wrap
// coordinates in the nested pointer lists that RiDriverImagePrimitive reads. RasterTest keeps a
// display open on a black 16 x 16 image with white as the colour, so whatever is drawn counts as
// set. Tests share that image across several drawings: they clear it in between, and after
// attaching another image they attach it again before the other one is destroyed.
struct Prim {
    std::vector<RtInt32> xy;
    // These point into xy, and lists points at this array, so xy must not grow after construction
    // and a copied Prim would still refer to the original's storage.
    std::vector<const RtInt32 *> points;
    const void *lists[2] = {nullptr, nullptr};
    explicit Prim(std::vector<RtInt32> coords) : xy(std::move(coords)) {
        // Takes the coordinates in pairs: {1, 1, 5, 1, 5, 4} gives three points. The bound k + 1
        // leaves out an odd last value and also copes with an empty vector.
        for (size_t k = 0; k + 1 < xy.size(); k += 2) points.push_back(&xy[k]);
        lists[0] = points.data();
    }
    RtInt32 count() const { return (RtInt32)points.size(); }
    void *data() { return (void *)lists; }
};

// A shape record (circle, ellipse or arc) behind the primitive's lists.
template <class T> struct Shape {
    std::vector<T> values;
    const void *first;
    // Holds the address of the member first, not of the values, so a Shape has to stay where it
    // was built; a copy's list would lead back to the old object.
    const void *lists[2];
    // Members are initialised in the order they are declared, and first needs the storage that
    // values has just taken over, so values must stay declared ahead of it.
    explicit Shape(std::vector<T> v) : values(std::move(v)), first(values.data()), lists{&first, nullptr} {}
    void *data() { return (void *)lists; }
};

using Pixels = std::set<std::pair<int, int>>;

// A set ignores the order in which pixels were found, so expectations can be written along the
// shape instead of row by row.
Pixels asSet(const std::vector<std::pair<int, int>> &v) { return Pixels(v.begin(), v.end()); }

class RasterTest : public ImageDriverTest {
protected:
    void SetUp() override {
        // Must come first: it starts the kernel and finds the driver that open uses.
        ImageDriverTest::SetUp();
        m = makeImage(16, 16);
        open(m);
        colour(255, 255, 255);
    }
    void TearDown() override {
        // The display still points at the image, so it is closed before the image goes; the kernel
        // is taken down last because destroying an image needs it.
        close();
        RiImageDestroy(m);
        ImageDriverTest::TearDown();
    }
    RtStatus line(RtInt32 x0, RtInt32 y0, RtInt32 x1, RtInt32 y1) {
        const RtInt32 a[2] = {x0, y0}, b[2] = {x1, y1};
        return RiDriverLine2(img, a, b);
    }
    RtImage *m = nullptr;
};

TEST_F(RasterTest, LinesSetTheirPixelSets) {
    EXPECT_EQ(line(0, 0, 4, 0), 0u);
    EXPECT_EQ(asSet(setPixels(m)), (Pixels{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}}));
    clearPixels(m);
    EXPECT_EQ(line(0, 0, 3, 3), 0u);
    EXPECT_EQ(asSet(setPixels(m)), (Pixels{{0, 0}, {1, 1}, {2, 2}, {3, 3}}));
    clearPixels(m);
    // A shallow line steps in x with one pixel per column, ending on its end.
    EXPECT_EQ(line(1, 2, 11, 5), 0u);
    EXPECT_EQ(asSet(setPixels(m)), (Pixels{{1, 2}, {2, 2}, {3, 3}, {4, 3}, {5, 3}, {6, 4}, {7, 4},
                                           {8, 4}, {9, 4}, {10, 5}, {11, 5}}));
}

TEST_F(RasterTest, EveryLineHasOnePixelPerMajorStepAndBothEnds) {
    std::mt19937 rng(testSeed());
    // Both ends stay within 0..15, so nothing is clipped and the pixel counts below are exact.
    std::uniform_int_distribution<int> c(0, 15);
    for (int i = 0; i < 200; ++i) {
        clearPixels(m);
        int x0 = c(rng), y0 = c(rng), x1 = c(rng), y1 = c(rng);
        SCOPED_TRACE(testing::Message() << x0 << "," << y0 << " - " << x1 << "," << y1);
        ASSERT_EQ(line(x0, y0, x1, y1), 0u);
        auto px = setPixels(m);
        int dx = std::abs(x1 - x0), dy = std::abs(y1 - y0);
        // A line takes one pixel per step along its longer axis plus the starting one: from (0, 0)
        // to (4, 2) that is 5.
        EXPECT_EQ((int)px.size(), std::max(dx, dy) + 1);
        EXPECT_TRUE(set(m, x0, y0));
        EXPECT_TRUE(set(m, x1, y1));
        // Every pixel lies within half a pixel of the segment along the minor axis.
        for (auto &p : px) {
            // The fraction of the way along the longer axis. When both ends coincide dx and dy are
            // 0, and the inner test avoids dividing by zero.
            double t = dx >= dy ? (dx ? (double)(p.first - x0) / (x1 - x0) : 0) : (double)(p.second - y0) / (y1 - y0);
            double ideal = dx >= dy ? y0 + t * (y1 - y0) : x0 + t * (x1 - x0);
            double got = dx >= dy ? p.second : p.first;
            // The small extra absorbs rounding where the ideal position lies exactly between two
            // pixels.
            EXPECT_LE(std::fabs(got - ideal), 0.5 + 1e-9);
        }
    }
}

TEST_F(RasterTest, LinesAreClippedToTheWindowAndStayOnTheSegment) {
    // A window inside the image: the rest of the image must stay untouched.
    ASSERT_EQ(RiDriverImageBegin(img, 3, 12, 4, 10), 0u);
    std::mt19937 rng(testSeed());
    // Ends reach far beyond the image on each side, so lines are cut at one end, at both, or miss
    // the window altogether.
    std::uniform_int_distribution<int> c(-40, 55);
    for (int i = 0; i < 300; ++i) {
        clearPixels(m);
        int x0 = c(rng), y0 = c(rng), x1 = c(rng), y1 = c(rng);
        SCOPED_TRACE(testing::Message() << x0 << "," << y0 << " - " << x1 << "," << y1);
        ASSERT_EQ(line(x0, y0, x1, y1), 0u);
        for (auto &p : setPixels(m)) {
            EXPECT_TRUE(p.first >= 3 && p.first <= 12 && p.second >= 4 && p.second <= 10);
            // Within a pixel of the original segment.
            double ex = x1 - x0, ey = y1 - y0, len2 = ex * ex + ey * ey;
            // Projects the pixel onto the segment. Limiting t to 0..1 measures to the nearer end
            // for a pixel beyond it, and a segment of length 0 uses its start.
            double t = len2 ? ((p.first - x0) * ex + (p.second - y0) * ey) / len2 : 0;
            t = std::max(0.0, std::min(1.0, t));
            double d = std::hypot(x0 + t * ex - p.first, y0 + t * ey - p.second);
            EXPECT_LE(d, 1.5);
        }
    }
}

TEST_F(RasterTest, PointsAreSkippedOutsideTheWindowAndCarryAlpha) {
    // Column 16 is one past the last. Such a point draws nothing but still answers 0, so callers
    // get no sign that it was skipped.
    const RtInt32 outside[2] = {16, 3}, inside[2] = {2, 3};
    EXPECT_EQ(RiDriverPoint2(img, outside), 0u);
    EXPECT_TRUE(setPixels(m).empty());
    EXPECT_EQ(RiDriverPoint2(img, inside), 0u);
    EXPECT_EQ(asSet(setPixels(m)), (Pixels{{2, 3}}));
    RtImage *rgba = makeImage(4, 4, 32);
    setImage(rgba);
    ASSERT_EQ(RiDriverImageBegin(img, 0, 3, 0, 3), 0u);
    colour(10, 20, 30);
    EXPECT_EQ(RiDriverPoint2(img, inside), 0u);
    const RtNat8 *p = pixel(rgba, 2, 3);
    EXPECT_EQ((std::vector<int>{p[0], p[1], p[2], p[3]}), (std::vector<int>{10, 20, 30, 255}));
    // The display must let go of the small image before it is destroyed, and TearDown expects m to
    // be attached.
    setImage(m);
    RiImageDestroy(rgba);
}

TEST_F(RasterTest, PolylinesJoinTheirPoints) {
    Prim p({1, 1, 5, 1, 5, 4});
    EXPECT_EQ(RiDriverImagePrimitive(img, 0x402, p.count(), p.data()), 0u);
    // Two segments of 5 and 4 pixels share the corner (5, 1), which leaves 8.
    EXPECT_EQ(asSet(setPixels(m)), (Pixels{{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {5, 2}, {5, 3}, {5, 4}}));
    Prim one({1, 1});
    // One point makes no segment and is refused.
    EXPECT_EQ(RiDriverImagePrimitive(img, 0x402, one.count(), one.data()), 18u);
    EXPECT_EQ(RiDriverImagePrimitive(img, 0x40A, p.count(), p.data()), 258u);
}

TEST_F(RasterTest, ConvexPolygonsFillHalfOpenSpans) {
    struct Case {
        std::vector<RtInt32> xy;
        RtStatus status;
        Pixels filled;
    };
    Pixels square;
    // The right and bottom edges are left out: corners (3, 2) and (8, 6) fill columns 3..7 of rows
    // 2..5, 20 pixels.
    for (int y = 2; y < 6; ++y)
        for (int x = 3; x < 8; ++x) square.insert({x, y});
    // In the first case the left edge stays at x = 0 and the right edge is x = y, so row y fills
    // columns 0..y - 1: one pixel in row 1, three in row 3.
    const Case cases[] = {
        // Single apex: the apex row and the bottom row stay empty.
        {{0, 0, 4, 4, 0, 4}, 0, {{0, 1}, {0, 2}, {1, 2}, {0, 3}, {1, 3}, {2, 3}}},
        // Counter-clockwise on screen: not convex in this orientation.
        {{0, 0, 0, 4, 4, 4}, 2, {}},
        // All on one row.
        {{1, 3, 5, 3, 9, 3}, 2, {}},
        // A rectangle with a flat top: x from left up to right, rows top to bottom - 1.
        {{3, 2, 8, 2, 8, 6, 3, 6}, 0, square},
        // Not convex.
        {{0, 0, 8, 0, 4, 2, 8, 8, 0, 8}, 2, {}},
        // Not convex, the reflex turn behind a repeated vertex.
        {{5, 15, 5, 14, 5, 14, 1, 7, 10, 1}, 2, {}},
    };
    for (const Case &c : cases) {
        clearPixels(m);
        Prim p(c.xy);
        EXPECT_EQ(RiDriverImagePrimitive(img, 0x600, p.count(), p.data()), c.status);
        // For a refused polygon the expected set is empty, so the refusal has to come before any
        // row is filled.
        EXPECT_EQ(asSet(setPixels(m)), c.filled);
    }
    Prim p(cases[0].xy);
    EXPECT_EQ(RiDriverImagePrimitive(img, 0x208, p.count(), p.data()), 258u);
}

TEST_F(RasterTest, FilledPolygonsStayInsideTheirOutline) {
    // Random convex polygons (points on a circle, clockwise on screen): every
    // filled pixel lies inside the polygon (left edges inclusive).
    std::mt19937 rng(testSeed());
    std::uniform_real_distribution<double> angle(0, 2 * M_PI);
    for (int i = 0; i < 100; ++i) {
        clearPixels(m);
        std::vector<double> a(5);
        for (double &v : a) v = angle(rng);
        // Rising angles give clockwise vertices because y grows downwards. Radius 7 around (8, 8)
        // keeps them within 1..15, so the window cuts nothing.
        std::sort(a.begin(), a.end());
        std::vector<RtInt32> xy;
        for (double v : a) {
            xy.push_back((RtInt32)std::lround(8 + 7 * std::cos(v)));
            xy.push_back((RtInt32)std::lround(8 + 7 * std::sin(v)));
        }
        Prim p(xy);
        RtStatus s = RiDriverImagePrimitive(img, 0x200, p.count(), p.data());
        if (s) continue; // rounding may make a vertex reflex or the polygon flat
        for (auto &px : setPixels(m)) {
            for (size_t k = 0; k < a.size(); ++k) {
                size_t n = (k + 1) % a.size();
                double ex = xy[2 * n] - xy[2 * k], ey = xy[2 * n + 1] - xy[2 * k + 1];
                // For a clockwise outline this is positive on the inner side of an edge. Divided
                // by the edge's length it is the distance from the edge, so the check allows a
                // pixel to lie at most 1 outside.
                double cross = ex * (px.second - xy[2 * k + 1]) - ey * (px.first - xy[2 * k]);
                EXPECT_GE(cross, -std::hypot(ex, ey) * 1.0) << px.first << "," << px.second;
            }
        }
    }
}

TEST_F(ImageDriverTest, AWindowCutsPolygonsWithoutChangingThem) {
    // The pixels of a fill inside a window are those of the same fill into
    // the whole image, whatever part of the polygon lies outside.
    RtImage *whole = makeImage(64, 64, 8, 2), *cut = makeImage(64, 64, 8, 2);
    std::mt19937 rng(testSeed());
    std::uniform_real_distribution<double> angle(0, 2 * M_PI);
    setClear(false);
    ASSERT_EQ(RiDriverDisplayBegin(img), 0u);
    colour(255, 255, 255);
    for (int i = 0; i < 200; ++i) {
        // Three to six vertices.
        std::vector<double> a(3 + rng() % 4);
        for (double &v : a) v = angle(rng);
        std::sort(a.begin(), a.end());
        // r runs from 5 to 304 and is doubled in x, with the centre between -10 and 49, so
        // outlines range from a few pixels to far larger than the 64 x 64 image.
        const double r = 5 + rng() % 300, cx = (int)(rng() % 60) - 10, cy = (int)(rng() % 60) - 10;
        std::vector<RtInt32> xy;
        for (double v : a) {
            xy.push_back((RtInt32)std::lround(cx + 2 * r * std::cos(v)));
            xy.push_back((RtInt32)std::lround(cy + r * std::sin(v)));
        }
        Prim p(xy);
        clearPixels(whole);
        clearPixels(cut);
        setImage(whole);
        ASSERT_EQ(RiDriverImageBegin(img, 0, 63, 0, 63) & RI_FAILED_BIT, 0u);
        RtStatus s1 = RiDriverImagePrimitive(img, 0x200, p.count(), p.data());
        setImage(cut);
        ASSERT_EQ(RiDriverImageBegin(img, 3, 50, 17, 40), 0u);
        RtStatus s2 = RiDriverImagePrimitive(img, 0x200, p.count(), p.data());
        // Whether a polygon is accepted must depend on its vertices and not on how much of it the
        // window shows.
        EXPECT_EQ(s1, s2);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                bool in = x >= 3 && x <= 50 && y >= 17 && y <= 40;
                // Inside the window both images must agree. Outside it the left side is false, so
                // the cut image has to be empty there.
                ASSERT_EQ(in && set(whole, x, y), set(cut, x, y)) << x << "," << y << " polygon " << i;
            }
    }
    RiDriverDisplayEnd(img);
    RiImageDestroy(whole);
    RiImageDestroy(cut);
}

TEST_F(RasterTest, DiscsFillTheSameSpansAtEveryDepth) {
    for (RtNat32 bits : {8u, 24u, 32u}) {
        SCOPED_TRACE(bits);
        RtImage *d = makeImage(12, 12, bits, bits == 8 ? 2 : 0);
        setImage(d);
        ASSERT_EQ(RiDriverImageBegin(img, 0, 11, 0, 11), 0u);
        Shape<RtInt32> disc({5, 5, 2});
        ASSERT_EQ(RiDriverImagePrimitive(img, 0x2200, 1, disc.data()), 0u);
        // The spans are half open here too: centre 5 and radius 2 fill columns 3..6, and 7 stays
        // empty.
        for (int x = 0; x < 12; ++x) EXPECT_EQ(set(d, x, 5), x >= 3 && x <= 6) << x;
        // The rows at equal distance above and below the centre must have the same span.
        for (int y = 1; y <= 3; ++y)
            for (int x = 0; x < 12; ++x) EXPECT_EQ(set(d, x, 5 - y), set(d, x, 5 + y)) << x << "," << y;
        // Attaches the fixture's image again before this one is destroyed, so the display is not
        // left pointing at it.
        setImage(m);
        RiImageDestroy(d);
    }
}

// A window that shows part of a shape, all of it, none of it or only its
// inside gets the pixels of the whole shape drawn on a window that holds it
// (discs, circles, ellipses, filled ellipses and arcs, whose walks skip the
// windows they cannot reach).
TEST_F(RasterTest, ShapesShowTheSamePixelsThroughAnyWindow) {
    // The large image is 16 + 2 * 72 = 160 pixels on a side. Its pixels 72..87 in each direction
    // correspond to the small image, and the rest shows what the small window cuts off.
    const int margin = 72, size = 16 + 2 * margin;
    RtImage *whole = makeImage(size, size);
    const struct {
        RtInt32 cx, cy, a, b;
    } shapes[] = {{8, 8, 40, 40},   {8, 8, 20, 20},   {8, 8, 12, 12},   {8, 8, 3, 3},     {-40, 8, 30, 30},
                  {-20, 8, 30, 30}, {8, 41, 33, 33},  {30, -25, 45, 45}, {24, 24, 17, 17}, {8, 8, 0, 0},
                  {8, 8, -5, -5},   {-10, -10, 70, 70}, {70, 70, 60, 60}, {8, 8, 40, 18},   {8, 8, 18, 40},
                  {-18, 8, 20, 6},  {8, 30, 50, 16},  {8, -17, 60, 17}};
    const RtNat32 kinds[] = {0x2200u, 0x2000u, 0x4000u, 0x4200u, 0x8000u};
    for (RtNat32 kind : kinds)
        for (const auto &d : shapes) {
            const bool round = kind == 0x2200u || kind == 0x2000u;
            // The round kinds take a single radius, so entries with two different ones are skipped
            // for them.
            if (round && d.a != d.b) continue;
            SCOPED_TRACE(testing::Message() << std::hex << kind << std::dec << " " << d.cx << "," << d.cy << " radii "
                                            << d.a << "," << d.b);
            clearPixels(m);
            clearPixels(whole);
            // dx moves the centre in both x and y: 0 draws for the small image and margin for the
            // large one. The round kinds pass three values, the ellipses four, and the arcs six
            // doubles, ending in the angles 30 and 300.
            auto draw = [&](RtInt32 dx) {
                if (kind == 0x8000u) {
                    Shape<double> arc({double(d.cx + dx), double(d.cy + dx), double(d.a), double(d.b), 30, 300});
                    return RiDriverImagePrimitive(img, kind, 1, arc.data());
                }
                Shape<RtInt32> shape(round ? std::vector<RtInt32>{d.cx + dx, d.cy + dx, d.a}
                                           : std::vector<RtInt32>{d.cx + dx, d.cy + dx, d.a, d.b});
                return RiDriverImagePrimitive(img, kind, 1, shape.data());
            };
            const RtStatus cut = draw(0);
            setImage(whole);
            ASSERT_EQ(RiDriverImageBegin(img, 0, size - 1, 0, size - 1) & RI_FAILED_BIT, 0u);
            // Refusals have to match as well, so the entry with negative radii is compared by
            // status like the others.
            ASSERT_EQ(draw(margin), cut);
            setImage(m);
            // The next round draws into the small image first, so both the image and its window
            // have to be in place again.
            ASSERT_EQ(RiDriverImageBegin(img, 0, 15, 0, 15) & RI_FAILED_BIT, 0u);
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x)
                    ASSERT_EQ(set(m, x, y), set(whole, x + margin, y + margin)) << x << "," << y;
        }
    RiImageDestroy(whole);
}

TEST_F(RasterTest, CirclesAndEllipsesAreSymmetric) {
    Shape<RtInt32> circle({7, 7, 5});
    ASSERT_EQ(RiDriverImagePrimitive(img, 0x2000, 1, circle.data()), 0u);
    Pixels c = asSet(setPixels(m));
    // The four extreme points, 7 - 5 = 2 and 7 + 5 = 12 on each axis.
    EXPECT_TRUE(c.count({7, 2}) && c.count({7, 12}) && c.count({2, 7}) && c.count({12, 7}));
    for (auto &p : c) {
        // Mirroring about the centre 7 turns x into 14 - x, so 2 pairs with 12.
        EXPECT_TRUE(c.count({14 - p.first, p.second}) && c.count({p.first, 14 - p.second}));
        EXPECT_NEAR(std::hypot(p.first - 7, p.second - 7), 5.0, 1.0);
    }
    clearPixels(m);
    Shape<RtInt32> ellipse({7, 7, 6, 3});
    ASSERT_EQ(RiDriverImagePrimitive(img, 0x4000, 1, ellipse.data()), 0u);
    Pixels e = asSet(setPixels(m));
    EXPECT_TRUE(e.count({7, 4}) && e.count({7, 10}) && e.count({1, 7}) && e.count({13, 7}));
    for (auto &p : e) {
        EXPECT_TRUE(e.count({14 - p.first, p.second}) && e.count({p.first, 14 - p.second}));
        // Dividing by the radii turns the ellipse into a circle of radius 1. One pixel along the
        // short axis is then 1/3, hence the wide tolerance of 0.35.
        double r = std::hypot((p.first - 7) / 6.0, (p.second - 7) / 3.0);
        EXPECT_NEAR(r, 1.0, 0.35);
    }
    // The filled ellipse covers the outline's inside.
    clearPixels(m);
    ASSERT_EQ(RiDriverImagePrimitive(img, 0x4200, 1, ellipse.data()), 0u);
    Pixels f = asSet(setPixels(m));
    EXPECT_TRUE(f.count({7, 7}) && f.count({2, 7}) && f.count({7, 5}));
    for (auto &p : f) EXPECT_LE(std::hypot((p.first - 7) / 6.0, (p.second - 7) / 3.0), 1.2);
}

TEST_F(ImageDriverTest, EllipseOutlinesAreClosedAndFillsReachThem) {
    // Each outline is one closed 8-connected ring (no pixel lost where the
    // two walks meet), and each filled row spans the outline's row.
    RtImage *m = makeImage(64, 64, 8, 2);
    open(m);
    colour(255, 255, 255);
    const int c = 32;
    // The largest radius is 29 around centre 32, so the shapes stay inside the 64 pixels and no
    // ring is cut open by the edge.
    for (int a = 2; a < 30; a += 3)
        for (int b = 2; b < 30; b += 4) {
            SCOPED_TRACE(testing::Message() << a << " x " << b);
            clearPixels(m);
            Shape<RtInt32> e({c, c, a, b});
            ASSERT_EQ(RiDriverImagePrimitive(img, 0x4000, 1, e.data()), 0u);
            auto ring = setPixels(m);
            for (auto &p : ring) {
                int neighbours = 0;
                for (auto &q : ring)
                    if (q != p && std::abs(q.first - p.first) <= 1 && std::abs(q.second - p.second) <= 1) ++neighbours;
                // A pixel with fewer than two neighbours would be a loose end, which marks a gap
                // in the ring.
                EXPECT_GE(neighbours, 2) << p.first << "," << p.second;
            }
            // For each row, how far right of the centre the outline reaches; -1 marks rows it does
            // not touch.
            std::vector<int> reach(64, -1);
            for (auto &p : ring) reach[p.second] = std::max(reach[p.second], p.first - c);
            clearPixels(m);
            ASSERT_EQ(RiDriverImagePrimitive(img, 0x4200, 1, e.data()), 0u);
            // Spans are half open, so column c + reach is not required, and the outline's top and
            // bottom rows, c - b and c + b, are left out.
            for (int y = c - b + 1; y < c + b; ++y)
                for (int x = c - reach[y]; x < c + reach[y]; ++x) EXPECT_TRUE(set(m, x, y)) << x << "," << y;
        }
    close();
    RiImageDestroy(m);
}

TEST_F(RasterTest, ArcsDrawTheirQuadrantsOnly) {
    Shape<RtInt32> ellipse({7, 7, 6, 5});
    ASSERT_EQ(RiDriverImagePrimitive(img, 0x4000, 1, ellipse.data()), 0u);
    Pixels whole = asSet(setPixels(m));
    clearPixels(m);
    // An arc from 0 to 360 must set exactly the pixels of the ellipse outline, which ties the two
    // kinds of drawing together.
    Shape<double> full({7, 7, 6, 5, 0, 360});
    ASSERT_EQ(RiDriverImagePrimitive(img, 0x8000, 1, full.data()), 0u);
    EXPECT_EQ(asSet(setPixels(m)), whole);
    clearPixels(m);
    Shape<double> part({7, 7, 6, 5, 30, 60});
    ASSERT_EQ(RiDriverImagePrimitive(img, 0x8000, 1, part.data()), 0u);
    Pixels q = asSet(setPixels(m));
    EXPECT_FALSE(q.empty());
    for (auto &p : q) {
        // From 30 to 60 degrees x and y both lie beyond the centre, as y grows downwards. The
        // pixels must also belong to the full outline, so an arc has no rounding of its own.
        EXPECT_TRUE(p.first > 7 && p.second > 7) << p.first << "," << p.second;
        EXPECT_TRUE(whole.count(p));
    }
    EXPECT_EQ(RiDriverImagePrimitive(img, 0x8200, 1, part.data()), 256u);
    // A radius that is not a number must be refused before it is turned into pixel positions.
    Shape<double> bad({7, 7, NAN, 5, 0, 90});
    EXPECT_EQ(RiDriverImagePrimitive(img, 0x8000, 1, bad.data()), 18u);
}

TEST_F(RasterTest, ShapesNeverWriteOutsideTheWindow) {
    // A window of 6 x 7 pixels, well inside the image, so that stray writes land on pixels that
    // can be checked.
    ASSERT_EQ(RiDriverImageBegin(img, 4, 9, 5, 11), 0u);
    Shape<RtInt32> disc({6, 6, 9}), circle({0, 0, 12}), ellipse({8, 3, 20, 7}), huge({0, 0, 1 << 30});
    Shape<double> arc({8, 8, 30, 4, 100, 10});
    Prim poly({-50, -50, 60, -40, 70, 70, -30, 60});
    // Differences between these vertices reach 2000000, and a product of two such values is about
    // 4 * 10^12, far beyond 32 bits.
    Prim far({-1000000, -900000, 1000000, -1000000, 900000, 1000000, -1000000, 1000000});
    RtStatus s = RiDriverImagePrimitive(img, 0x2200, 1, disc.data());
    // The statuses are combined with OR, so the zero expected below means that each of the calls
    // answered 0.
    s |= RiDriverImagePrimitive(img, 0x2000, 1, circle.data());
    s |= RiDriverImagePrimitive(img, 0x4200, 1, ellipse.data());
    s |= RiDriverImagePrimitive(img, 0x4000, 1, ellipse.data());
    s |= RiDriverImagePrimitive(img, 0x8000, 1, arc.data());
    s |= RiDriverImagePrimitive(img, 0x600, poly.count(), poly.data());
    s |= RiDriverImagePrimitive(img, 0x200, far.count(), far.data());
    EXPECT_EQ(s, 0u);
    auto px = setPixels(m);
    EXPECT_FALSE(px.empty());
    for (auto &p : px) EXPECT_TRUE(p.first >= 4 && p.first <= 9 && p.second >= 5 && p.second <= 11);
    // The polygon covers the whole window, right column included.
    for (int y = 5; y <= 11; ++y)
        for (int x = 4; x <= 9; ++x) EXPECT_TRUE(set(m, x, y)) << x << "," << y;
    // A radius of 2^30 is refused outright, and so is a primitive without data.
    EXPECT_EQ(RiDriverImagePrimitive(img, 0x2000, 1, huge.data()), 18u);
    EXPECT_EQ(RiDriverImagePrimitive(img, 0x2000, 1, nullptr), 18u);
    EXPECT_EQ(RiDriverImagePrimitive(img, 0x1000, 1, disc.data()), 256u);
}

TEST_F(ImageDriverTest, DrawingWithoutAnAcceptedTargetAnswers2) {
    const RtInt32 a[2] = {0, 0}, b[2] = {3, 3};
    // No display at all, then a display without an image.
    EXPECT_EQ(RiDriverLine2(img, a, b), 2u);
    ASSERT_EQ(RiDriverDisplayBegin(img), 0u);
    EXPECT_EQ(RiDriverPoint2(img, a), 2u);
    // An image whose window reaches past its pixels.
    RtImage *m = makeImage(4, 4);
    setImage(m);
    // The last column is 3, so the window no longer fits the pixels. The line itself would fit,
    // but the whole target is refused.
    m->xmax = 9;
    EXPECT_EQ(RiDriverLine2(img, a, b), 2u);
    // Ended before the image is destroyed, so the display does not outlive what it points at.
    RiDriverDisplayEnd(img);
    RiImageDestroy(m);
}

} // namespace
