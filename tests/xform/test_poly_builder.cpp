// The incremental polygonal builder: strips, quads, triangles, polygons with
// holes, keyed vertices, the poisoned build and its lenient mode, and its
// agreement with the one-call mesh builder.
#include <random>

#include "xform/poly_fixture.h"

namespace {

// Adding one keeps index 0 from becoming a null pointer, since null is what these tests pass for a
// vertex without a key.
void *key(size_t i) { return (void *)(uintptr_t)(i + 1); }

} // namespace

// The helpers produce the same geometry by two routes, so that a test can feed points step by
// step, build the expected faces in one call and compare the two shapes.
class PolyBuilderTest : public PolyTest {
protected:
    // Feeds every point as a new vertex (keyed by its index).
    static void feedAll(const std::vector<Pos> &pts) {
        // ASSERT_EQ needs a function returning void, and on failure it leaves only this helper:
        // the calling test carries on with whatever was fed so far.
        for (size_t i = 0; i < pts.size(); ++i) ASSERT_EQ(RiPolygonalAddNewVertex(key(i), pts[i].data(), nullptr), 0u);
    }
    // A mesh of the given faces by the one-call builder.
    static RtPrim *meshOf(const std::vector<Pos> &pts, const std::vector<std::vector<RtNat32>> &faces) {
        // Each face becomes one loop, its length going to nverts and its indices to one flat list.
        // Faces {0,1,2} and {2,1,3} give nverts 3, 3 and indices 0 1 2 2 1 3. The caller has to
        // destroy the result.
        MeshInput in;
        in.points = pts;
        for (auto &f : faces) {
            in.nverts.push_back((RtNat32)f.size());
            in.indices.insert(in.indices.end(), f.begin(), f.end());
        }
        return createMesh(in, (RtNat32)faces.size());
    }
    // Points come in pairs at y 0 and y 1, with x growing by one per pair. The remainder i * i % 3
    // is 0 when i is a multiple of 3 and 1 otherwise, so z is 0 or 0.25: point 2 is (1, 0, 0.25)
    // and point 3 is (1, 1, 0).
    static std::vector<Pos> zigzag(size_t n) {
        std::vector<Pos> pts;
        for (size_t i = 0; i < n; ++i) pts.push_back({(double)(i / 2), (double)(i % 2), 0.25 * (double)(i * i % 3)});
        return pts;
    }
};

// The faces spell out the expected corner order. In the triangle strip the second triangle is 2 1
// 3, not 1 2 3, which keeps the winding of its neighbours. In the quad strips the second quad
// takes its vertex pairs reversed, 3 2 then 5 4, while the third runs 4 5 6 7. Seven vertices for
// separate triangles leave the last one unused.
TEST_F(PolyBuilderTest, StripsQuadStripsAndTrianglesAgreeWithTheMeshBuilder) {
    struct Case {
        RtNat32 kind;
        size_t count;
        std::vector<std::vector<RtNat32>> faces;
    } cases[] = {
        {RI_POLYGONAL_TRIANGLE_STRIP, 5, {{0, 1, 2}, {2, 1, 3}, {2, 3, 4}}},
        {RI_POLYGONAL_QUAD_STRIP, 6, {{0, 1, 2, 3}, {3, 2, 5, 4}}},
        {RI_POLYGONAL_QUAD_STRIP, 9, {{0, 1, 2, 3}, {3, 2, 5, 4}, {4, 5, 6, 7}}}, // the ninth is left over
        {RI_POLYGONAL_TRIANGLES, 7, {{0, 1, 2}, {3, 4, 5}}},
    };
    for (const Case &c : cases) {
        std::vector<Pos> pts = zigzag(c.count);
        ASSERT_EQ(RiPrimitiveBeginPolygonal(c.kind), 0u);
        // Strips and separate triangles need no begin or end call per polygon; the vertex count
        // alone decides where each face is complete.
        feedAll(pts);
        RtPrim *built = RiPrimitiveEndPolygonal();
        ASSERT_NE(built, nullptr) << "kind " << c.kind;
        RtPrim *mesh = meshOf(pts, c.faces);
        ASSERT_NE(mesh, nullptr);
        EXPECT_EQ(shape(built), shape(mesh)) << "kind " << c.kind << " count " << c.count;
        // Checked apart from the shape, so that leftover vertices are known to have produced no
        // extra face: 9 quad strip vertices must give 3 quads.
        EXPECT_EQ(polygons(built).size(), c.faces.size());
        EXPECT_EQ(RiPrimitiveGetFlags(built) & 0xFu, 3u);
        RiPrimitiveDestroy(built);
        RiPrimitiveDestroy(mesh);
    }
}

// Keys are null because no vertex is referred to again. The polygon's first loop is open from the
// start, BeginLoop switches to the hole, and EndPolygon closes both without any EndLoop call.
TEST_F(PolyBuilderTest, PolygonWithHoleAgreesWithTheMeshBuilder) {
    const std::vector<Pos> pts = {{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}, {1, 1, 0}, {1, 3, 0}, {3, 3, 0}, {3, 1, 0}};
    ASSERT_EQ(RiPrimitiveBeginPolygonal(RI_POLYGONAL_MESH), 0u);
    ASSERT_EQ(RiPolygonalBeginPolygon(), 0u);
    for (size_t i = 0; i < 4; ++i) ASSERT_EQ(RiPolygonalAddNewVertex(nullptr, pts[i].data(), nullptr), 0u);
    ASSERT_EQ(RiPolygonalBeginLoop(), 0u);
    for (size_t i = 4; i < 8; ++i) ASSERT_EQ(RiPolygonalAddNewVertex(nullptr, pts[i].data(), nullptr), 0u);
    ASSERT_EQ(RiPolygonalEndPolygon(), 0u);
    RtPrim *built = RiPrimitiveEndPolygonal();
    ASSERT_NE(built, nullptr);
    auto polys = polygons(built);
    ASSERT_EQ(polys.size(), 1u);
    // Four outer corners and four hole corners make 8, and the bridge joining the loops visits
    // both of its ends a second time, giving 10.
    EXPECT_EQ(ring(built, polys[0]).size(), 10u);
    EXPECT_TRUE(hasProperty(built, RI_PROP_EDGES));
    EXPECT_NEAR(polyDouble(built, polys[0], RI_POLY_AREA), 12.0, 1e-12);

    MeshInput in;
    in.points = pts;
    // With loops, nloops counts the loops of each polygon and nverts the corners of each loop, so
    // one polygon of two loops reads {2} and {4, 4}.
    in.withLoops = true;
    in.nloops = {2};
    in.nverts = {4, 4};
    in.indices = {0, 1, 2, 3, 4, 5, 6, 7};
    RtPrim *mesh = createMesh(in, 1);
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(shape(built), shape(mesh));
    EXPECT_EQ(edgeFlags(built), edgeFlags(mesh));
    RiPrimitiveDestroy(built);
    RiPrimitiveDestroy(mesh);
}

TEST_F(PolyBuilderTest, RandomPolygonsWithHolesAgreeWithTheMeshBuilder) {
    // The seed drives the random choices here and is printed on failure, so that a failing round
    // can be run again.
    const unsigned seed = testSeed();
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> jitter(-0.3, 0.3);
    for (int round = 0; round < 20; ++round) {
        // Several polygons, each a jittered octagon with up to three square holes.
        std::vector<Pos> pts;
        MeshInput in;
        in.withLoops = true;
        ASSERT_EQ(RiPrimitiveBeginPolygonal(RI_POLYGONAL_MESH), 0u);
        const int npolys = 1 + (int)(rng() % 3);
        for (int p = 0; p < npolys; ++p) {
            // Centres lie 20 apart while an octagon reaches at most 8.3 from its centre along x,
            // so neighbouring polygons never touch.
            const double cx = 20.0 * p;
            ASSERT_EQ(RiPolygonalBeginPolygon(), 0u);
            std::vector<RtNat32> loop;
            for (int k = 0; k < 8; ++k) {
                const double a = k * 3.14159265358979 / 4;
                pts.push_back({cx + 8 * std::cos(a) + jitter(rng), 8 * std::sin(a) + jitter(rng), 0});
                loop.push_back((RtNat32)pts.size() - 1);
            }
            const int holes = (int)(rng() % 4);
            // The outer loop counts too: a polygon without holes still needs an entry of 1 here.
            in.nloops.push_back((RtNat32)holes + 1);
            in.nverts.push_back(8);
            // The refused reference before each corner must leave the loop as it was; a stray
            // corner would show up in the shape comparison below.
            for (RtNat32 i : loop) {
                in.indices.push_back(i);
                ASSERT_EQ(RiPolygonalAddVertexRef(nullptr), RI_ERR_FAILURE); // no key: refused, no harm
                ASSERT_EQ(RiPolygonalAddNewVertex(nullptr, pts[i].data(), nullptr), 0u);
            }
            for (int h = 0; h < holes; ++h) {
                ASSERT_EQ(RiPolygonalBeginLoop(), 0u);
                // Holes are 2 wide and start 3 apart. Jitter moves each by at most 0.15 in x, so a
                // gap of at least 0.7 remains between neighbours, and all three stay well inside
                // the octagon.
                const double x = cx - 4 + 3 * h + jitter(rng) * 0.5, y = -1 + jitter(rng);
                // The corners run clockwise, against the counter-clockwise octagon around them.
                const Pos corners[4] = {{x, y, 0}, {x, y + 2, 0}, {x + 2, y + 2, 0}, {x + 2, y, 0}};
                for (const Pos &c : corners) {
                    pts.push_back(c);
                    in.indices.push_back((RtNat32)pts.size() - 1);
                    ASSERT_EQ(RiPolygonalAddNewVertex(nullptr, c.data(), nullptr), 0u);
                }
                in.nverts.push_back(4);
            }
            ASSERT_EQ(RiPolygonalEndPolygon(), 0u);
        }
        RtPrim *built = RiPrimitiveEndPolygonal();
        ASSERT_NE(built, nullptr) << "seed " << seed << " round " << round;
        in.points = pts;
        RtPrim *mesh = createMesh(in, (RtNat32)npolys);
        ASSERT_NE(mesh, nullptr);
        EXPECT_EQ(shape(built), shape(mesh)) << "seed " << seed << " round " << round;
        // Agreement alone would miss a mistake common to both builders, so each ring is also
        // checked for bridges that cut through a hole or one another.
        for (void *poly : polygons(built)) EXPECT_FALSE(crossesItself(ring(built, poly))) << "seed " << seed;
        RiPrimitiveDestroy(built);
        RiPrimitiveDestroy(mesh);
    }
}

// Vertices added between BeginAddVertices and EndAddVertices belong to no polygon yet. The
// polygons then pick them up by key, which is how two triangles share the corners 0 and 2.
TEST_F(PolyBuilderTest, KeyedVerticesAreSharedByPolygons) {
    const std::vector<Pos> pts = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    ASSERT_EQ(RiPrimitiveBeginPolygonal(RI_POLYGONAL_MESH), 0u);
    ASSERT_EQ(RiPolygonalBeginAddVertices(), 0u);
    feedAll(pts);
    // Both calls come too early, while vertices are still being added. The refusals must not spoil
    // the build, as the polygons made afterwards depend on it.
    EXPECT_EQ(RiPolygonalAddVertexRef(key(0)), 0x20000000u); // refused while adding
    EXPECT_EQ(RiPolygonalBeginPolygon(), 0x20000000u);
    ASSERT_EQ(RiPolygonalEndAddVertices(), 0u);
    const size_t faces[2][3] = {{0, 1, 2}, {0, 2, 3}};
    for (auto &f : faces) {
        ASSERT_EQ(RiPolygonalBeginPolygon(), 0u);
        for (size_t i : f) ASSERT_EQ(RiPolygonalAddVertexRef(key(i)), 0u);
        ASSERT_EQ(RiPolygonalEndPolygon(), 0u);
    }
    EXPECT_EQ(RiPolygonalAddVertexRef(key(99)), RI_ERR_FAILURE); // unknown key: no poisoning
    RtPrim *p = RiPrimitiveEndPolygonal();
    ASSERT_NE(p, nullptr);
    // The two triangles have six corners between them, but only the four added vertices may exist.
    EXPECT_EQ(vertices(p).size(), 4u);
    auto polys = polygons(p);
    ASSERT_EQ(polys.size(), 2u);
    auto a = ringVertices(p, polys[0]), b = ringVertices(p, polys[1]);
    // The comparison is of vertex handles, not positions. Vertex 0 must occur once in each ring; a
    // private copy per polygon would bring the sum below 2.
    EXPECT_EQ(std::count(a.begin(), a.end(), vertices(p)[0]) + std::count(b.begin(), b.end(), vertices(p)[0]), 2);
    RiPrimitiveDestroy(p);
}

// A good triangle is followed by a polygon of two corners. Ending the short one fails in both
// modes; the modes differ in what happens to the rest of the build.
TEST_F(PolyBuilderTest, ShortPolygonPoisonsTheBuildUnlessLenient) {
    const std::vector<Pos> pts = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {5, 5, 0}, {6, 5, 0}};
    for (bool lenient : {false, true}) {
        RtData flags = makeNat32(lenient ? RI_POLYGONS_LENIENT : 0, RI_TYPE_BITFIELD);
        ASSERT_EQ(RiControlSet(RI_CONTROL_POLYGONS_ERROR_FLAGS, &flags), 0u);
        ASSERT_EQ(RiPrimitiveBeginPolygonal(RI_POLYGONAL_MESH), 0u);
        ASSERT_EQ(RiPolygonalBeginPolygon(), 0u);
        for (size_t i = 0; i < 3; ++i) ASSERT_EQ(RiPolygonalAddNewVertex(nullptr, pts[i].data(), nullptr), 0u);
        ASSERT_EQ(RiPolygonalEndPolygon(), 0u);
        ASSERT_EQ(RiPolygonalBeginPolygon(), 0u);
        for (size_t i = 3; i < 5; ++i) ASSERT_EQ(RiPolygonalAddNewVertex(nullptr, pts[i].data(), nullptr), 0u);
        EXPECT_EQ(RiPolygonalEndPolygon(), RI_ERR_FAILURE);
        if (!lenient) {
            // Once poisoned, the build refuses further calls and its end returns null, so even the
            // triangle finished earlier is lost.
            EXPECT_EQ(RiPolygonalBeginPolygon(), RI_ERR_FAILURE);
            EXPECT_EQ(RiPolygonalAddNewVertex(nullptr, pts[0].data(), nullptr), RI_ERR_FAILURE);
            EXPECT_EQ(RiPrimitiveEndPolygonal(), nullptr);
            continue;
        }
        RtPrim *p = RiPrimitiveEndPolygonal();
        ASSERT_NE(p, nullptr);
        // In lenient mode only the short polygon is dropped, and the triangle made before it comes
        // out unchanged.
        EXPECT_EQ(shape(p), (std::vector<Ring>{{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}}));
        RiPrimitiveDestroy(p);
    }
}

TEST_F(PolyBuilderTest, OrderErrorsAreRefusedAndChangeNothing) {
    const std::vector<Pos> pts = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}};
    ASSERT_EQ(RiPrimitiveBeginPolygonal(RI_POLYGONAL_MESH), 0u);
    ASSERT_EQ(RiPolygonalBeginPolygon(), 0u);
    EXPECT_EQ(RiPolygonalEndLoop(), 0x20000000u); // the outer loop is not ended explicitly
    feedAll(pts);
    EXPECT_EQ(RiPolygonalEndLoop(), 0x20000000u);
    RtPropertyId tex = RI_VERT_TEXCOORDS;
    EXPECT_EQ(RiPolygonalSetProperties(1, &tex), 0x20000000u); // after the first vertex
    EXPECT_EQ(RiPolygonalEndAddVertices(), 0x20000000u);
    // The polygon is still open here, without an EndPolygon call, and ending the build completes
    // it. The refused calls above have left its three corners alone.
    RtPrim *p = RiPrimitiveEndPolygonal();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(shape(p), (std::vector<Ring>{{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}}));
    RiPrimitiveDestroy(p);

    // Strips have no loops.
    ASSERT_EQ(RiPrimitiveBeginPolygonal(RI_POLYGONAL_TRIANGLE_STRIP), 0u);
    EXPECT_EQ(RiPolygonalBeginLoop(), 0x20000010u);
    EXPECT_EQ(RiPolygonalBeginPolygon(), 0x20000000u);
    EXPECT_EQ(RiPrimitiveEndPolygonal(), nullptr); // no polygon was made

    // No build open: every call fails, and so does the end.
    EXPECT_EQ(RiPrimitiveBeginPolygonal(5), 0x40000012u);
    EXPECT_EQ(RiPolygonalBeginPolygon(), RI_ERR_FAILURE);
    EXPECT_EQ(RiPrimitiveEndPolygonal(), nullptr);
    EXPECT_EQ(RiPrimitiveEndPolygonal(), nullptr);
}

TEST_F(PolyBuilderTest, NormalsAreDecidedByTheFirstNewVertex) {
    const std::vector<Pos> pts = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}};
    const double n[3] = {0, 1, 0};
    for (bool first : {false, true}) {
        ASSERT_EQ(RiPrimitiveBeginPolygonal(RI_POLYGONAL_POLYGON), 0u);
        // The comparison gives the normal to vertex 0 alone when first is true, and to vertices 1
        // and 2 but not 0 when it is false.
        for (size_t i = 0; i < 3; ++i)
            ASSERT_EQ(RiPolygonalAddNewVertex(nullptr, pts[i].data(), (i == 0) == first ? n : nullptr), 0u);
        RtPrim *p = RiPrimitiveEndPolygonal();
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(RiPrimitiveGetFlags(p) & 0xFu, 1u);
        // If vertex 0 came without a normal, the primitive has no vertex normals at all and those
        // passed with later vertices are ignored.
        ASSERT_EQ(hasProperty(p, RI_VERT_NORMAL), first);
        if (first) {
            // Vertex 1 was passed null, so it must not repeat the (0, 1, 0) of vertex 0. The
            // expected (0, 0, 1) is also the normal of this counter-clockwise triangle in the
            // plane z = 0.
            RtData d{};
            RiVertexGetProperty(p, vertices(p)[1], RI_VERT_NORMAL, &d);
            Pos got;
            std::memcpy(got.data(), d.u.ptr, sizeof got);
            EXPECT_EQ(got, (Pos{0, 0, 1})); // a vertex given no normal
        }
        RiPrimitiveDestroy(p);
    }
}

// Properties have to be declared before the first vertex, and in a single call: a second
// declaration is refused. A polygon property such as the area is not accepted for vertices, and
// that failure still leaves the declaration open.
TEST_F(PolyBuilderTest, DeclaredPropertiesTakeVertexData) {
    ASSERT_EQ(RiPrimitiveBeginPolygonal(RI_POLYGONAL_POLYGON), 0u);
    RtPropertyId bad = RI_POLY_AREA, tex = RI_VERT_TEXCOORDS;
    EXPECT_EQ(RiPolygonalSetProperties(1, &bad), RI_ERR_FAILURE);
    ASSERT_EQ(RiPolygonalSetProperties(1, &tex), 0u);
    EXPECT_EQ(RiPolygonalSetProperties(1, &tex), 0x20000000u); // declared already
    const std::vector<Pos> pts = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}};
    feedAll(pts);
    double uv[2] = {0.25, 0.75};
    RtData value = makePointer(uv);
    EXPECT_EQ(RiPolygonalAddVertexData(key(1), tex, &value), 0u);
    // The key is known, but colour was never declared for this build, so the data is refused.
    EXPECT_EQ(RiPolygonalAddVertexData(key(1), RI_VERT_COLOUR, &value), RI_ERR_FAILURE);
    RtPrim *p = RiPrimitiveEndPolygonal();
    ASSERT_NE(p, nullptr);
    RtData d{};
    RiVertexGetProperty(p, vertices(p)[1], tex, &d);
    double got[2];
    std::memcpy(got, d.u.ptr, sizeof got);
    EXPECT_EQ(got[0], 0.25);
    EXPECT_EQ(got[1], 0.75);
    RiPrimitiveDestroy(p);
}

TEST_F(PolyBuilderTest, CollapsedTrianglesAreDroppedWhenChecked) {
    RtData flags = makeNat32(RI_POLYGONS_CHECK_POLYGONS, RI_TYPE_BITFIELD);
    ASSERT_EQ(RiControlSet(RI_CONTROL_POLYGONS_CHECK_FLAGS, &flags), 0u);
    // Without lenient mode the collapsed first triangle would poison the build and the good second
    // one would be lost with it.
    RtData lenient = makeNat32(RI_POLYGONS_LENIENT, RI_TYPE_BITFIELD);
    ASSERT_EQ(RiControlSet(RI_CONTROL_POLYGONS_ERROR_FLAGS, &lenient), 0u);
    const std::vector<Pos> pts = {{3, 3, 3}, {3, 3, 3}, {3, 3, 3}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    ASSERT_EQ(RiPrimitiveBeginPolygonal(RI_POLYGONAL_TRIANGLES), 0u);
    // Separate triangles have no end call of their own, so the failure is reported by the vertex
    // that completes the bad triangle, at i == 2. The next three vertices then form a triangle as
    // usual.
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(RiPolygonalAddNewVertex(nullptr, pts[i].data(), nullptr), i == 2 ? RI_ERR_FAILURE : 0u);
    RtPrim *p = RiPrimitiveEndPolygonal();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(polygons(p).size(), 1u);
    // Only the polygon is dropped: the three coincident vertices stay beside the three of the good
    // triangle.
    EXPECT_EQ(vertices(p).size(), 6u);
    RiPrimitiveDestroy(p);
}

TEST_F(PolyBuilderTest, BadVertexInputIsRefusedWithoutHarm) {
    const std::vector<Pos> pts = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    ASSERT_EQ(RiPrimitiveBeginPolygonal(RI_POLYGONAL_MESH), 0u);
    EXPECT_EQ(RiPolygonalAddNewVertex(key(0), nullptr, nullptr), RI_ERR_FAILURE); // no position
    EXPECT_EQ(RiPolygonalAddVertexData(nullptr, RI_VERT_TEXCOORDS, nullptr), RI_ERR_FAILURE);
    // Lenient: a build whose only polygon has no plane ends with nothing.
    RtData lenient = makeNat32(RI_POLYGONS_LENIENT, RI_TYPE_BITFIELD);
    ASSERT_EQ(RiControlSet(RI_CONTROL_POLYGONS_ERROR_FLAGS, &lenient), 0u);
    // The first key was already used in the refused call above, yet adding a vertex with it now
    // succeeds. The three points lie on one line, so they span no plane.
    feedAll(pts);
    EXPECT_EQ(RiPrimitiveEndPolygonal(), nullptr);
}
