// Vectors through the display driver: lines and polylines (batched into
// polylines, the last pixel set), points, circles, ellipses and arcs, filled
// polygons, and dashed lines from the packed line pattern. White on black
// in a 32-bit screen's host window; pixel sets are compared with the ones
// the drawing rules give.
#include "windrv/windrv_fixture.h"

namespace {

constexpr int W = 320, H = 240;

class VectorTest : public WinDriverTest {
protected:
    void SetUp() override {
        WinDriverTest::SetUp();
        start(32);
        attach(W, H);
        background(0, 0, 0);
        colour(255, 255, 255);
        moduleFlag(RI_CONTROL_DRIVER_CLEAR, true);
        ASSERT_EQ(RiDriverImageBegin(drv, 0, W - 1, 0, H - 1), 0u);
        moduleFlag(RI_CONTROL_DRIVER_CLEAR, false);
    }
    PixelSet drawn() {
        EXPECT_EQ(RiDriverImageEnd(drv), 0u);
        return setPixels(surface(host, W, H), W);
    }
    void line(int x0, int y0, int x1, int y1) {
        const RtInt32 a[2] = {x0, y0}, b[2] = {x1, y1};
        ASSERT_EQ(RiDriverLine2(drv, a, b), 0u);
    }
    static PixelSet segment(int x0, int y0, int x1, int y1) { // axis-aligned or 45 degrees, ends included
        PixelSet out;
        const int n = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
        const int sx = (x1 > x0) - (x1 < x0), sy = (y1 > y0) - (y1 < y0);
        for (int i = 0; i <= n; ++i) out.insert({x0 + i * sx, y0 + i * sy});
        return out;
    }
    static PixelSet unite(std::initializer_list<PixelSet> sets) {
        PixelSet out;
        for (const PixelSet &s : sets) out.insert(s.begin(), s.end());
        return out;
    }
    // A primitive whose first list holds pointers to the given records.
    RtStatus primitive(RtNat32 flags, std::vector<const void *> records) {
        void *lists[2] = {records.data(), nullptr};
        return RiDriverImagePrimitive(drv, flags, (RtInt32)records.size(), lists);
    }
};

TEST_F(VectorTest, LinesCoverTheirPixelsWithBothEnds) {
    struct Case {
        int x0, y0, x1, y1;
    } cases[] = {{10, 20, 60, 20}, {30, 40, 30, 90}, {100, 100, 140, 140}, {200, 150, 170, 180}, {250, 30, 250, 30}};
    PixelSet want;
    for (const Case &c : cases) {
        line(c.x0, c.y0, c.x1, c.y1);
        want = unite({want, segment(c.x0, c.y0, c.x1, c.y1)});
    }
    EXPECT_EQ(drawn(), want);
}

TEST_F(VectorTest, PolylineFromPixelPointsDrawsEverySegment) {
    const RtInt32 p[4][2] = {{200, 10}, {250, 10}, {250, 60}, {220, 90}};
    ASSERT_EQ(primitive(0x400 | 0x2, {p[0], p[1], p[2], p[3]}), 0u);
    EXPECT_EQ(drawn(), unite({segment(200, 10, 250, 10), segment(250, 10, 250, 60), segment(250, 60, 220, 90)}));
}

// A closed batch is drawn without its last pixel set again; a segment that
// does not continue the batch draws it first, with its last pixel.
TEST_F(VectorTest, BatchedSegmentsJoinIntoPolylines) {
    line(10, 10, 40, 10);
    line(40, 10, 40, 40);
    line(40, 40, 10, 10);
    line(100, 100, 120, 100);
    EXPECT_EQ(drawn(), unite({segment(10, 10, 40, 10), segment(40, 10, 40, 40), segment(40, 40, 10, 10),
                              segment(100, 100, 120, 100)}));
}

// The 1000th batched point draws the batch at once.
TEST_F(VectorTest, ThousandthPointDrawsTheBatch) {
    const std::vector<uint32_t> before = surface(host, W, H);
    for (int i = 0; i < 998; ++i) line(i % 300, 5 + (i % 2), (i + 1) % 300, 5 + ((i + 1) % 2));
    EXPECT_EQ(surface(host, W, H), before); // 999 points wait
    line(998 % 300, 5, 999 % 300, 6);
    EXPECT_NE(surface(host, W, H), before);
}

TEST_F(VectorTest, PointLandsWhereASinglePointLineDoes) {
    const RtInt32 p[2] = {70, 80};
    ASSERT_EQ(RiDriverPoint2(drv, p), 0u);
    line(90, 80, 90, 80);
    EXPECT_EQ(drawn(), (PixelSet{{70, 80}, {90, 80}}));
}

struct Figure {
    int cx, cy, rx, ry;
};

// The outline of an ellipse lies inside its bounding rectangle (right and
// bottom excluded), touches its four sides and is symmetric.
void expectEllipseOutline(const PixelSet &px, Figure f) {
    ASSERT_FALSE(px.empty());
    const int l = f.cx - f.rx, t = f.cy - f.ry, r = f.cx + f.rx - 1, b = f.cy + f.ry - 1;
    int minX = 1 << 30, maxX = -1, minY = 1 << 30, maxY = -1;
    for (auto [x, y] : px) {
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
        EXPECT_TRUE(px.count({l + r - x, y})) << "mirror of " << x << ", " << y;
        EXPECT_TRUE(px.count({x, t + b - y})) << "mirror of " << x << ", " << y;
    }
    EXPECT_EQ(minX, l);
    EXPECT_EQ(maxX, r);
    EXPECT_EQ(minY, t);
    EXPECT_EQ(maxY, b);
    EXPECT_FALSE(px.count({f.cx, f.cy})); // an outline only
}

TEST_F(VectorTest, CircleOutlineFillsItsBoundingRectangle) {
    const RtNat32 circle[3] = {160, 120, 30};
    ASSERT_EQ(primitive(0x2000, {circle}), 0u);
    expectEllipseOutline(drawn(), {160, 120, 30, 30});
}

TEST_F(VectorTest, EllipseOutlineFillsItsBoundingRectangle) {
    const RtNat32 e[4] = {160, 120, 50, 20};
    ASSERT_EQ(primitive(0x4000, {e}), 0u);
    expectEllipseOutline(drawn(), {160, 120, 50, 20});
}

TEST_F(VectorTest, FilledEllipseHasNoHoles) {
    const RtNat32 e[4] = {100, 100, 40, 25};
    ASSERT_EQ(primitive(0x4200, {e}), 0u);
    const PixelSet px = drawn();
    EXPECT_TRUE(px.count({100, 100}));
    for (int y = 76; y < 124; ++y) { // every row a single run
        int first = -1, last = -1, count = 0;
        for (int x = 50; x < 150; ++x)
            if (px.count({x, y})) {
                if (first < 0) first = x;
                last = x;
                ++count;
            }
        if (count) {
            EXPECT_EQ(count, last - first + 1) << "row " << y;
        }
    }
}

// An arc from 0 to 90 degrees runs counter-clockwise on the screen from the
// end point (below the centre) to the start point (right of it): the
// lower-right quarter.
TEST_F(VectorTest, ArcCoversItsQuarter) {
    const double a[6] = {160, 120, 40, 40, 0, 90};
    ASSERT_EQ(primitive(0x8000, {a}), 0u);
    const PixelSet px = drawn();
    ASSERT_FALSE(px.empty());
    for (auto [x, y] : px) {
        EXPECT_GE(x, 159) << y;
        EXPECT_GE(y, 119) << x;
    }
    bool nearStart = false, nearEnd = false;
    for (auto [x, y] : px) {
        nearStart = nearStart || (std::abs(x - 199) <= 1 && std::abs(y - 120) <= 2);
        nearEnd = nearEnd || (std::abs(x - 160) <= 2 && std::abs(y - 159) <= 1);
    }
    EXPECT_TRUE(nearStart);
    EXPECT_TRUE(nearEnd);
}

// A filled polygon (0x200) has no outline; 0x600 adds the inside-frame one.
TEST_F(VectorTest, PolygonFillAndOutline) {
    colour(255, 255, 255);
    const RtInt32 p[4][2] = {{20, 20}, {60, 20}, {60, 50}, {20, 50}};
    ASSERT_EQ(primitive(0x200 | 0x2, {p[0], p[1], p[2], p[3]}), 0u);
    const PixelSet filled = drawn();
    EXPECT_TRUE(filled.count({40, 35}));
    EXPECT_FALSE(filled.count({200, 200}));
    const RtInt32 q[4][2] = {{120, 20}, {160, 20}, {160, 50}, {120, 50}};
    ASSERT_EQ(primitive(0x600 | 0x2, {q[0], q[1], q[2], q[3]}), 0u);
    const PixelSet outlined = drawn();
    EXPECT_TRUE(outlined.count({140, 35}));
    // The outline adds the right and bottom edges that the fill alone leaves out.
    EXPECT_FALSE(filled.count({60, 35}));
    EXPECT_TRUE(outlined.count({160, 35}));
    EXPECT_TRUE(outlined.count({140, 50}));
}

TEST_F(VectorTest, UnknownPrimitiveKindIsRefused) {
    const RtNat32 c[3] = {10, 10, 5};
    EXPECT_EQ(primitive(0x1000, {c}), RI_DRIVER_NOT_ACCEPTED);
    const RtInt32 p[2] = {1, 1};
    EXPECT_EQ(primitive(0x200, {p, p}), RI_DRIVER_NOT_ACCEPTED); // neither point list
}

// The packed pattern 0x0000FFFF over 32 pixels is dashes of 16 on, 16 off.
TEST_F(VectorTest, DashedLineFollowsThePackedPattern) {
    ASSERT_EQ(RiDriverPackedLinePattern(drv, 0x0000FFFFu, 32.0), 0u);
    line(0, 200, 99, 200);
    const PixelSet px = drawn();
    for (int x = 0; x < 96; ++x)
        EXPECT_EQ(px.count({x, 200}) == 1, (x / 16) % 2 == 0) << x;
    ASSERT_EQ(RiDriverPackedLinePattern(drv, 0xFFFFFFFFu, 32.0), 0u);
    line(0, 210, 99, 210);
    const PixelSet solid = drawn();
    for (int x = 0; x <= 99; ++x) EXPECT_TRUE(solid.count({x, 210})) << x;
}

} // namespace

namespace {

class PlacementTest : public WinDriverTest {};

// A point is placed like the ends of a line: scaled, less the image origin,
// at the window offset. (Placed as given, it landed elsewhere than a line
// through the same point.)
TEST_F(PlacementTest, PointFollowsScaleAndOffsetLikeLines) {
    start(32);
    host = makeHost(200, 150);
    setControl(RI_CONTROL_DRIVER_WINDOW, makePointer(host));
    setControl(RI_CONTROL_DRIVER_WIDTH, makeNat32(150));
    setControl(RI_CONTROL_DRIVER_HEIGHT, makeNat32(120));
    setControl(RI_CONTROL_DRIVER_XOFFSET, makeNat32(10));
    setControl(RI_CONTROL_DRIVER_YOFFSET, makeNat32(5));
    setControl(RI_CONTROL_DRIVER_LOGICAL_UNITS, makeNat32(4, RI_TYPE_ENUM));
    setControl(RI_CONTROL_DRIVER_SCALE, makeDouble(2.0, RI_TYPE_FLOAT));
    ASSERT_FALSE(RI_STATUS_FAILED(RiDriverSet(drv)));
    const RtNat8 black[3] = {0, 0, 0}, white[3] = {255, 255, 255};
    ASSERT_EQ(RiDriverBGColourRGBNat8(drv, black), 0u);
    ASSERT_EQ(RiDriverColourRGBNat8(drv, white), 0u);
    moduleFlag(RI_CONTROL_DRIVER_CLEAR, true);
    ASSERT_EQ(RiDriverImageBegin(drv, 0, 149, 0, 119), 0u);
    moduleFlag(RI_CONTROL_DRIVER_CLEAR, false);
    const RtInt32 p[2] = {35, 40}, q[2] = {45, 40};
    ASSERT_EQ(RiDriverPoint2(drv, p), 0u);
    ASSERT_EQ(RiDriverLine2(drv, q, q), 0u);
    ASSERT_EQ(RiDriverImageEnd(drv), 0u);
    const std::vector<uint32_t> px = surface(host, 200, 150);
    PixelSet inImage;
    for (auto xy : setPixels(px, 200))
        if (xy.first >= 10 && xy.second >= 5 && xy.first < 160 && xy.second < 125) inImage.insert(xy);
    EXPECT_EQ(inImage, (PixelSet{{80, 85}, {100, 85}}));
    // The store holds them at store coordinates.
    uint32_t stored[2] = {0, 0};
    WnBitmap bitmap = (WnBitmap)getControl(RI_CONTROL_DRIVER_BITMAP).u.ptr;
    ASSERT_NE(WnTestReadBitmap(bitmap, 70, 80, 1, 1, &stored[0]), 0);
    ASSERT_NE(WnTestReadBitmap(bitmap, 90, 80, 1, 1, &stored[1]), 0);
    EXPECT_EQ(stored[0] & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(stored[1] & 0xFFFFFF, 0xFFFFFFu);
}

} // namespace
