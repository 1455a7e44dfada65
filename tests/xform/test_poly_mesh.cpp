// The one-call builders: meshes with holes and degenerate loops, polyline
// sets, single polygons and polylines.
#include <random>

#include "xform/poly_fixture.h"

namespace {

// A w x w square at (x, y), counter-clockwise, or clockwise for a hole.
void square(std::vector<Pos> &pts, std::vector<RtNat32> &idx, double x, double y, double w, bool clockwise) {
    // Indices count from the points already present, so several squares can share one list. A
    // second square, clockwise, has base 4 and appends 4 7 6 5.
    const RtNat32 base = (RtNat32)pts.size();
    pts.push_back({x, y, 0});
    pts.push_back({x + w, y, 0});
    pts.push_back({x + w, y + w, 0});
    pts.push_back({x, y + w, 0});
    const RtNat32 ccw[4] = {0, 1, 2, 3}, cw[4] = {0, 3, 2, 1};
    // Both arrays must keep the same length: the conditional then yields an array the loop can
    // range over, whereas differing sizes would decay to pointers and not compile.
    for (RtNat32 k : clockwise ? cw : ccw) idx.push_back(base + k);
}

} // namespace

using PolyMeshTest = PolyTest;

// Point 3 belongs to no face but must keep its place among the vertices, so that vertex numbers
// still match the input indices.
TEST_F(PolyMeshTest, TrianglesOnlyCarryTheTriangleFlagAndEveryIndexedVertex) {
    MeshInput in;
    in.points = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {9, 9, 9}, {0, 1, 0}};
    in.nverts = {3, 3};
    in.indices = {0, 1, 2, 0, 2, 4}; // index 3 unused
    RtPrim *p = createMesh(in, 2);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(RiPrimitiveGetFlags(p) & 0xFu, 3u);
    EXPECT_TRUE(RiPrimitiveGetFlags(p) & 0x80u);
    EXPECT_EQ(vertices(p).size(), 5u);
    EXPECT_EQ(position(p, vertices(p)[3]), (Pos{9, 9, 9}));
    auto polys = polygons(p);
    ASSERT_EQ(polys.size(), 2u);
    EXPECT_EQ(ring(p, polys[0]), (Ring{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}})); // input order from the first corner
    EXPECT_EQ(ring(p, polys[1]), (Ring{{0, 0, 0}, {1, 1, 0}, {0, 1, 0}}));
    RiPrimitiveDestroy(p);
}

// The flag describes the whole mesh, so a single quad clears it. It goes by the loops as declared,
// not by the polygons that survive or by the total of nine indices for three polygons.
TEST_F(PolyMeshTest, TriangleFlagNeedsEveryDeclaredLoopToBeATriangle) {
    struct Case {
        const char *what;
        std::vector<RtNat32> nloops, nverts, indices;
        bool flag;
    } cases[] = {
        {"triangles", {}, {3, 3}, {0, 1, 2, 0, 2, 3}, true},
        {"a quad", {}, {3, 4}, {0, 1, 2, 0, 1, 2, 3}, false},
        // 4 + 2 + 3 = 3 per polygon, but the short polygon was skipped
        {"sizes adding up", {}, {4, 2, 3}, {0, 1, 2, 3, 0, 1, 0, 2, 3}, false},
        {"a declared hole", {2}, {3, 3}, {0, 1, 2, 4, 5, 6}, false},
    };
    for (const Case &c : cases) {
        MeshInput in;
        in.points = {{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}, {1, 1, 0}, {2, 1, 0}, {1, 2, 0}};
        in.nloops = c.nloops;
        in.withLoops = !c.nloops.empty();
        in.nverts = c.nverts;
        in.indices = c.indices;
        // The polygon count comes from nloops when loops are given and from nverts otherwise. The
        // hole case has two loops but is one polygon.
        RtPrim *p = createMesh(in, in.withLoops ? (RtNat32)c.nloops.size() : (RtNat32)c.nverts.size());
        ASSERT_NE(p, nullptr) << c.what;
        EXPECT_EQ((RiPrimitiveGetFlags(p) & 0x80u) != 0, c.flag) << c.what;
        RiPrimitiveDestroy(p);
    }
}

TEST_F(PolyMeshTest, ConsecutiveCoincidentCornersAreSkippedButEndsAreNotCompared) {
    MeshInput in;
    // Corner 2 repeats corner 1; the last corner repeats the first.
    in.points = {{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 0}};
    in.nverts = {5};
    in.indices = {0, 1, 2, 3, 4};
    RtPrim *p = createMesh(in, 1);
    ASSERT_NE(p, nullptr);
    auto polys = polygons(p);
    ASSERT_EQ(polys.size(), 1u);
    // Five corners less the one that repeats its predecessor leave 4. The last corner equals the
    // first, but that pair is not compared and both stay.
    EXPECT_EQ(ring(p, polys[0]).size(), 4u);
    EXPECT_EQ(vertices(p).size(), 5u); // the skipped corner's vertex stays
    RiPrimitiveDestroy(p);

    // With a tolerance of 0 not even equal positions coincide.
    RtData zero = makeDouble(0, RI_TYPE_FLOAT);
    // Coincidence therefore needs a distance below the tolerance, not equal to it: a distance of 0
    // does not pass a tolerance of 0, and all five corners remain.
    ASSERT_EQ(RiControlSet(RI_CONTROL_POLYGONS_TOLERANCE, &zero), 0u);
    p = createMesh(in, 1);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(ring(p, polygons(p)[0]).size(), 5u);
    RiPrimitiveDestroy(p);
}

TEST_F(PolyMeshTest, WhollyDegenerateOrRefusedInputGivesNullWithoutDiagnostic) {
    MeshInput collapsed;
    collapsed.points = {{2, 2, 2}, {2, 2, 2}, {2, 2, 2}};
    collapsed.nverts = {3};
    collapsed.indices = {0, 1, 2};
    EXPECT_EQ(createMesh(collapsed, 1), nullptr);
    MeshInput line; // three collinear corners: no plane
    line.points = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    line.nverts = {3};
    line.indices = {0, 1, 2};
    EXPECT_EQ(createMesh(line, 1), nullptr);
    // Moving the third point off the line gives a valid triangle, so each null below is due to the
    // one argument that is wrong: no polygons, no properties, no position data, or no indices.
    MeshInput good = line;
    good.points[2] = {1, 1, 0};
    EXPECT_EQ(createMesh(good, 0), nullptr);
    RtPropertyId world = RI_VERT_WORLD;
    RtData data = worldData(good.points), none = makePointer(nullptr);
    EXPECT_EQ(RiPrimitiveCreateMesh(1, nullptr, good.nverts.data(), good.indices.data(), 0, &world, &data), nullptr);
    EXPECT_EQ(RiPrimitiveCreateMesh(1, nullptr, good.nverts.data(), good.indices.data(), 1, &world, &none), nullptr);
    EXPECT_EQ(RiPrimitiveCreateMesh(1, nullptr, good.nverts.data(), nullptr, 1, &world, &data), nullptr);
    EXPECT_TRUE(capturedDiagnostics().empty());
}

// The hole is wound clockwise, against the outer square. Bridging cuts the two loops into a single
// ring that walks around the outside, across to the hole, around it and back.
TEST_F(PolyMeshTest, SquareWithSquareHoleBecomesOneRingOfTenWithEdges) {
    MeshInput in;
    square(in.points, in.indices, 0, 0, 4, false);
    square(in.points, in.indices, 1, 1, 2, true);
    in.withLoops = true;
    in.nloops = {2};
    in.nverts = {4, 4};
    RtPrim *p = createMesh(in, 1);
    ASSERT_NE(p, nullptr);
    auto polys = polygons(p);
    ASSERT_EQ(polys.size(), 1u);
    Ring r = ring(p, polys[0]);
    ASSERT_EQ(r.size(), 10u);
    EXPECT_EQ(r[0], (Pos{0, 0, 0})); // entered at the outer loop's vertex of least u
    // The hole's vertex of least u, (1, 1), is bridged to the outer corner (0, 0).
    EXPECT_EQ(std::count(r.begin(), r.end(), Pos{0, 0, 0}), 2);
    EXPECT_EQ(std::count(r.begin(), r.end(), Pos{1, 1, 0}), 2);
    EXPECT_NEAR(polyDouble(p, polys[0], RI_POLY_AREA), 16.0 - 4.0, 1e-12);
    EXPECT_TRUE(hasProperty(p, RI_PROP_EDGES));
    // Closed up to the two loops: the outer and the hole edges are the boundary,
    // the bridge is one edge with the polygon on both sides.
    auto flags = edgeFlags(p);
    EXPECT_EQ(std::count(flags.begin(), flags.end(), 2u), 8);
    EXPECT_EQ(std::count(flags.begin(), flags.end(), 0x20u), 1);
    // The ring takes 10 steps but crosses the bridge twice, once each way, so there are 9 distinct
    // edges: 8 on the boundary and the bridge.
    EXPECT_EQ(flags.size(), 9u);
    RiPrimitiveDestroy(p);
}

TEST_F(PolyMeshTest, ShortFirstLoopSkipsThePolygonButTwoVertexHolesAreBridged) {
    MeshInput in;
    square(in.points, in.indices, 0, 0, 4, false);
    in.points.push_back({1, 1, 0});
    in.points.push_back({2, 2, 0});
    in.indices.push_back(4);
    in.indices.push_back(5);
    // Polygon 1: a 2-vertex first loop with a hole (skipped). Polygon 2: square + 2-vertex hole.
    in.indices.insert(in.indices.begin(), {4, 5, 0, 1, 2});
    in.withLoops = true;
    in.nloops = {2, 2};
    in.nverts = {2, 3, 4, 2};
    RtPrim *p = createMesh(in, 2);
    ASSERT_NE(p, nullptr);
    auto polys = polygons(p);
    ASSERT_EQ(polys.size(), 1u);
    // Four outer corners, two hole corners and the two repeated ends of the bridge.
    EXPECT_EQ(ring(p, polys[0]).size(), 8u);
    RiPrimitiveDestroy(p);
}

TEST_F(PolyMeshTest, RandomHolesLeaveTheOuterAreaLessTheHoles) {
    const unsigned seed = testSeed();
    std::mt19937 rng(seed);
    for (int round = 0; round < 40; ++round) {
        MeshInput in;
        in.withLoops = true;
        // The size cycles through 10, 20, 30 and 40, so the bridging is tried at several scales.
        const double size = 10.0 * (1 + round % 4);
        square(in.points, in.indices, 0, 0, size, false);
        // Holes in distinct cells of a grid so that they never overlap.
        std::vector<int> cells(16);
        // Cell i stands for column i % 4 and row i / 4 of a 4 x 4 grid. Shuffling and taking the
        // first few gives each hole a cell of its own.
        for (int i = 0; i < 16; ++i) cells[i] = i;
        std::shuffle(cells.begin(), cells.end(), rng);
        const int holes = 1 + (int)(rng() % 5);
        const double cell = size / 4;
        double holeArea = 0;
        for (int h = 0; h < holes; ++h) {
            std::uniform_real_distribution<double> frac(0.1, 0.4);
            const double w = cell * frac(rng);
            // A hole starts 0.2 of a cell in from the left and 0.3 up, and is at most 0.4 wide. It
            // ends by 0.6 and 0.7, so it stays clear of its cell's borders and of the outer
            // square.
            const double x = (cells[h] % 4) * cell + cell * 0.2, y = (cells[h] / 4) * cell + cell * 0.3;
            square(in.points, in.indices, x, y, w, true);
            holeArea += w * w;
        }
        in.nloops = {(RtNat32)(holes + 1)};
        in.nverts.assign(holes + 1, 4);
        RtPrim *p = createMesh(in, 1);
        ASSERT_NE(p, nullptr) << "seed " << seed << " round " << round;
        auto polys = polygons(p);
        ASSERT_EQ(polys.size(), 1u);
        // Each hole adds its 4 corners and the 2 repeated ends of its bridge; with 3 holes the
        // ring has 4 + 18 = 22 corners.
        EXPECT_EQ(ring(p, polys[0]).size(), (size_t)(4 + holes * 6)) << "seed " << seed << " round " << round;
        EXPECT_FALSE(crossesItself(ring(p, polys[0]))) << "seed " << seed << " round " << round;
        EXPECT_NEAR(polyDouble(p, polys[0], RI_POLY_AREA), size * size - holeArea, 1e-9)
            << "seed " << seed << " round " << round;
        auto flags = edgeFlags(p);
        // Only the sides of the squares are boundary, so 3 holes give 16 such edges, however the
        // bridges run.
        EXPECT_EQ(std::count(flags.begin(), flags.end(), 2u), 4 + 4 * holes) << "seed " << seed;
        RiPrimitiveDestroy(p);
    }
}

// The second line joins two equal positions and is dropped, leaving two of three. The expected
// shape lists the third line first and from its smaller end, so it does not follow input order.
TEST_F(PolyMeshTest, PolyLineSetKeepsLinesWhoseEndsDiffer) {
    std::vector<Pos> pts = {{0, 0, 0}, {1, 0, 0}, {2, 2, 2}, {2, 2, 2}, {0, 3, 0}};
    std::vector<RtNat32> nverts = {2, 2, 2}, idx = {0, 1, 2, 3, 4, 0};
    RtPropertyId world = RI_VERT_WORLD;
    RtData data = worldData(pts);
    RtPrim *p = RiPrimitiveCreatePolyLineSet(3, nverts.data(), idx.data(), 1, &world, &data);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(RiPrimitiveGetFlags(p) & 0xFu, 6u);
    EXPECT_TRUE(RiPrimitiveGetFlags(p) & 0x800u);
    EXPECT_EQ(shape(p), (std::vector<Ring>{{{0, 0, 0}, {0, 3, 0}}, {{0, 0, 0}, {1, 0, 0}}}));
    RiPrimitiveDestroy(p);
}

TEST_F(PolyMeshTest, SinglePolygonsAndPolylines) {
    RtPropertyId world = RI_VERT_WORLD;
    std::vector<Pos> tri = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    RtData d = worldData(tri);
    RtPrim *p = RiPrimitiveCreatePolygon(3, 1, &world, &d);
    ASSERT_NE(p, nullptr);
    // The mask reads the low four bits and the triangle flag together, so 0x81 checks in one go
    // that this is a single polygon and a triangle.
    EXPECT_EQ(RiPrimitiveGetFlags(p) & 0x8Fu, 0x81u);
    RiPrimitiveDestroy(p);

    // Four with a repeated corner: three references, four vertices, no triangle flag.
    std::vector<Pos> four = {{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    d = worldData(four);
    p = RiPrimitiveCreatePolygon(4, 1, &world, &d);
    ASSERT_NE(p, nullptr);
    // Four corners were declared, so the flag stays off although the ring ends up with three.
    EXPECT_FALSE(RiPrimitiveGetFlags(p) & 0x80u);
    EXPECT_EQ(ring(p, polygons(p)[0]), (Ring{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
    EXPECT_EQ(vertices(p).size(), 4u);
    RiPrimitiveDestroy(p);

    // A closed outline repeating its first vertex at the end keeps both ends.
    std::vector<Pos> closed = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 0}};
    d = worldData(closed);
    p = RiPrimitiveCreatePolygon(4, 1, &world, &d);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(ring(p, polygons(p)[0]).size(), 4u);
    RiPrimitiveDestroy(p);

    // Two distinct vertices: a polyline, but no polygon (it has no plane).
    std::vector<Pos> two = {{0, 0, 0}, {1, 2, 3}};
    d = worldData(two);
    // The same two points are given to both functions, so the difference in outcome comes from the
    // kind of primitive and not from the data.
    EXPECT_EQ(RiPrimitiveCreatePolygon(2, 1, &world, &d), nullptr);
    p = RiPrimitiveCreatePolyLine(2, 1, &world, &d);
    ASSERT_NE(p, nullptr);
    // Here too one mask checks several things: low bits 5 for a single polyline, 0x800 set as for
    // the polyline set, and the triangle flag 0x80 clear.
    EXPECT_EQ(RiPrimitiveGetFlags(p) & 0x80Fu, 0x805u);
    EXPECT_EQ(ring(p, polygons(p)[0]), (Ring{{0, 0, 0}, {1, 2, 3}}));
    RiPrimitiveDestroy(p);
    EXPECT_EQ(RiPrimitiveCreatePolyLine(1, 1, &world, &d), nullptr);
    EXPECT_TRUE(capturedDiagnostics().empty());
}

TEST_F(PolyMeshTest, HoleInAnotherProjectionIsProjectedLikeTheOuterLoopWithAWarning) {
    MeshInput in;
    square(in.points, in.indices, 0, 0, 4, false);
    // A tilted hole whose own normal is dominated by y, inside the square seen from z.
    for (Pos p : {Pos{1, 1, 0}, Pos{1, 2, 5}, Pos{2, 2, 5}, Pos{2, 1, 0}}) {
        // The first two edges, (0, 1, 5) and (1, 0, 0), have the cross product (0, 5, -1), while
        // the outer square's normal lies along z. Seen from z, the hole is the unit square from
        // (1, 1) to (2, 2).
        in.points.push_back(p);
        in.indices.push_back((RtNat32)in.points.size() - 1);
    }
    in.withLoops = true;
    in.nloops = {2};
    in.nverts = {4, 4};
    RtPrim *p = createMesh(in, 1);
    ASSERT_NE(p, nullptr);
    // The hole is still bridged as usual, 4 + 4 + 2 corners; the diagnostic comes along with a
    // finished primitive and does not replace it.
    EXPECT_EQ(ring(p, polygons(p)[0]).size(), 10u);
    const CapturedDiagnostic *d = lastDiagnostic(964);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->status, 0x20000000u);
    EXPECT_EQ(d->module, RI_MODULE_POLYGONS);
    RiPrimitiveDestroy(p);
}
