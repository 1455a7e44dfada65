// s,t derivatives of polygons: the general solve, the fall-backs for
// constant s or t, collapsed edges, planes through the origin and
// collinear leading vertices, the flip flag, and the shading core's
// derivative services that use them.
#include <cmath>
#include <cstring>
#include <vector>

#include "quarn/rishadexec.h"
#include "quarn/ritexmisc.h"
#include "shader/shader_fixture.h"

namespace {

// polygon() passes the address of a V3 or ST as the property value, so both must stay plain
// consecutive doubles in this order, with no other members in front.
struct V3 {
    double x, y, z;
};
struct ST {
    double s, t;
};

double dot3(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

RtData pointerTo(const void *p) {
    RtData d{};
    d.type = RI_TYPE_GENERICPTR;
    d.u.ptr = const_cast<void *>(p);
    return d;
}

// Owns one primitive per test, shared by all its polygons, plus the list of vertices and polygons
// that TearDown needs to release them singly.
class PolyDerivatives : public ShaderTest {
protected:
    void TearDown() override {
        // The polygons (with their rings) and vertices are not linked into
        // the primitive: they go first, one by one.
        for (void *poly : polys) RiPolygonDestroy(prim, poly);
        for (void *v : verts) RiVertexDestroy(prim, v);
        if (prim) {
            EXPECT_EQ(RiPrimitiveDestroy(prim), 0u);
        }
        ShaderTest::TearDown();
    }
    // A polygon over the points with their texture coordinates, in order.
    void *polygon(const std::vector<V3> &points, const std::vector<ST> &st) {
        // Texture coordinates are added to the default mesh contents before the primitive is
        // created, so that its vertices have room for them.
        if (!prim) {
            const RtPropertyId extra[] = {RI_VERT_TEXCOORDS};
            RtContents *c = RiContentsUnion(RiPrimTypeGetDefaultContents(RI_PRIM_MESH), 1, extra);
            EXPECT_NE(c, nullptr);
            prim = RiPrimitiveCreate(c, RI_PRIM_MESH);
            EXPECT_NE(prim, nullptr);
        }
        RtGeomReference *ring = nullptr;
        for (size_t i = 0; i < points.size(); ++i) {
            void *v = RiVertexCreate(prim);
            RtData w = pointerTo(&points[i]), t = pointerTo(&st[i]);
            EXPECT_EQ(RiVertexSetProperty(prim, v, RI_VERT_WORLD, &w), 0u);
            EXPECT_EQ(RiVertexSetProperty(prim, v, RI_VERT_TEXCOORDS, &t), 0u);
            // The append returns the ring to use from then on, starting from null for the first
            // vertex, so its result must be kept. The ring's order is the order of the points.
            ring = RiVertexReferenceAppend(ring, RiVertexReferenceCreate(v));
            verts.push_back(v);
        }
        void *poly = RiPolygonCreate(prim);
        // The property value is the ring pointer itself, passed by address. From here the ring
        // belongs to the polygon and goes with it in TearDown.
        RtData r = pointerTo(&ring);
        EXPECT_EQ(RiPolygonSetProperty(prim, poly, RI_POLY_VREFS, &r), 0u);
        polys.push_back(poly);
        return poly;
    }
    struct Result {
        RtStatus status;
        double dPds[3], dPdt[3], ls, lt;
        RtInt32 flip;
    };
    Result compute(void *poly, const double N[3]) {
        Result r{};
        // The flag is 0 or 1 when computed, so -1 reveals a call that left it unset.
        r.flip = -1;
        r.status = RiShadingComputeSTDerivatives(prim, poly, N, r.dPds, r.dPdt, &r.ls, &r.lt, &r.flip);
        return r;
    }
    RtPrim *prim = nullptr;
    std::vector<void *> verts, polys;
};

const double UP[3] = {0, 0, 1};

void expectVector(const double v[3], double x, double y, double z, const char *what) {
    EXPECT_NEAR(v[0], x, 1e-9) << what;
    EXPECT_NEAR(v[1], y, 1e-9) << what;
    EXPECT_NEAR(v[2], z, 1e-9) << what;
}

TEST_F(PolyDerivatives, GeneralTrianglesGiveTheTextureDirections) {
    struct Case {
        const char *name;
        std::vector<V3> points;
        std::vector<ST> st;
        double dPds[3], dPdt[3], ls, lt;
        RtInt32 flip;
    };
    // Directions have unit length and the scale is separate: in the first case s grows by 1 while
    // x grows by 2, giving (1, 0, 0) with ls 2. The offset case gives the same since just
    // differences count. In the mirrored case s runs along y and t along x; dPds x dPdt is then
    // (0, 0, -1), against the normal, so flip is 1.
    const Case cases[] = {
        {"above the origin", {{0, 0, 5}, {2, 0, 5}, {0, 1, 5}}, {{0, 0}, {1, 0}, {0, 1}}, {1, 0, 0}, {0, 1, 0}, 2, 1, 0},
        // The plane z = 0 passes the origin: solved after moving it by (1, 1, 1).
        {"through the origin", {{0, 0, 0}, {2, 0, 0}, {0, 1, 0}}, {{0, 0}, {1, 0}, {0, 1}}, {1, 0, 0}, {0, 1, 0}, 2, 1, 0},
        {"offset coordinates", {{3, 4, 5}, {5, 4, 5}, {3, 5, 5}}, {{0.5, 7}, {1.5, 7}, {0.5, 8}}, {1, 0, 0}, {0, 1, 0}, 2, 1, 0},
        // Texture coordinates mirrored against the positions.
        {"mirrored", {{0, 0, 5}, {1, 0, 5}, {0, 1, 5}}, {{0, 0}, {0, 1}, {1, 0}}, {0, 1, 0}, {1, 0, 0}, 1, 1, 1},
    };
    for (const Case &c : cases) {
        void *poly = polygon(c.points, c.st);
        const Result r = compute(poly, UP);
        ASSERT_EQ(r.status, 0u) << c.name;
        expectVector(r.dPds, c.dPds[0], c.dPds[1], c.dPds[2], c.name);
        expectVector(r.dPdt, c.dPdt[0], c.dPdt[1], c.dPdt[2], c.name);
        EXPECT_NEAR(r.ls, c.ls, 1e-9) << c.name;
        EXPECT_NEAR(r.lt, c.lt, 1e-9) << c.name;
        EXPECT_EQ(r.flip, c.flip) << c.name;
        // The shading core's polygon service answers the same.
        double lengths[2], vectors[6];
        // This service packs its results: lengths holds ls then lt, and vectors holds dPds in
        // elements 0 to 2 and dPdt in 3 to 5.
        ASSERT_EQ(RiShadingGetPolygonSTDerivatives(prim, poly, UP, lengths, vectors), 0u) << c.name;
        EXPECT_NEAR(lengths[0], c.ls, 1e-9);
        expectVector(vectors + 3, c.dPdt[0], c.dPdt[1], c.dPdt[2], c.name);
    }
}

TEST_F(PolyDerivatives, ConstantCoordinateGivesALongPerpendicularDirection) {
    struct Case {
        std::vector<ST> st;
        bool sConstant;
    };
    // With s fixed at 0.3, t is 0, 2, 0 at the three points, that is t = 2x. The second case swaps
    // the roles of s and t.
    const Case cases[] = {{{{0.3, 0}, {0.3, 2}, {0.3, 0}}, true}, {{{0, 0.3}, {2, 0.3}, {0, 0.3}}, false}};
    for (const Case &c : cases) {
        void *poly = polygon({{0, 0, 1}, {1, 0, 1}, {0, 1, 1}}, c.st);
        const Result r = compute(poly, UP);
        ASSERT_EQ(r.status, 0u);
        // Picking the vectors by role lets both cases share the checks. The constant coordinate's
        // direction is tested for being a unit vector in the plane and perpendicular to the other;
        // its sign is left open.
        const double *longer = c.sConstant ? r.dPds : r.dPdt, *other = c.sConstant ? r.dPdt : r.dPds;
        EXPECT_EQ(c.sConstant ? r.ls : r.lt, 1e6);
        EXPECT_NEAR(dot3(longer, other), 0, 1e-12);
        EXPECT_NEAR(dot3(longer, UP), 0, 1e-12);
        EXPECT_NEAR(dot3(longer, longer), 1, 1e-12);
        // The coordinate that varies grows along x with gradient 2.
        expectVector(other, 1, 0, 0, "gradient direction");
        // For this fall-back the length is the gradient itself, 2, and not the distance per unit
        // of t, which would be 0.5.
        EXPECT_NEAR(c.sConstant ? r.lt : r.ls, 2, 1e-9);
    }
}

TEST_F(PolyDerivatives, CollapsedEdgeUsesThePerpendicularFromTheOppositeVertex) {
    // Vertices 1 and 2 share (s, t): a pole. The opposite vertex lies 2
    // below the edge, where t is 1 lower and s 0.3 higher.
    void *poly = polygon({{0, 0, 3}, {-1, 2, 3}, {1, 2, 3}}, {{0.5, 0}, {0.2, 1}, {0.2, 1}});
    const Result r = compute(poly, UP);
    ASSERT_EQ(r.status, 0u);
    expectVector(r.dPdt, 0, 1, 0, "dPdt");
    expectVector(r.dPds, -1, 0, 0, "dPds");
    EXPECT_EQ(r.lt, 1e6);
    // The perpendicular is 2 long and t changes by 1 along it, more than the 0.3 of s, so t gets
    // the fixed 1e6 and ls is 2 / 1 = 2.
    EXPECT_NEAR(r.ls, 2, 1e-12);
    EXPECT_EQ(r.flip, 1);
    // With s changing most along the perpendicular, s takes the long one.
    void *other = polygon({{0, 0, 3}, {-1, 2, 3}, {1, 2, 3}}, {{0, 0.5}, {-4, 0.2}, {-4, 0.2}});
    const Result q = compute(other, UP);
    ASSERT_EQ(q.status, 0u);
    // Going up the perpendicular s falls by 4, so dPds points down. The other length is 2 / 4 =
    // 0.5.
    expectVector(q.dPds, 0, -1, 0, "dPds");
    EXPECT_EQ(q.ls, 1e6);
    EXPECT_NEAR(q.lt, 0.5, 1e-12);
}

TEST_F(PolyDerivatives, CollinearLeadingVerticesAreSkipped) {
    // The first three vertices lie on the x axis, both in order and folding
    // back; the fourth spans the triangle.
    const std::vector<std::vector<V3>> loops = {{{0, 0, 2}, {1, 0, 2}, {2, 0, 2}, {0, 1, 2}},
                                                {{0, 0, 2}, {2, 0, 2}, {1, 0, 2}, {0, 1, 2}}};
    for (const auto &points : loops) {
        std::vector<ST> st;
        // Using x and y as s and t makes the expected directions the axes themselves, whichever
        // three vertices are chosen.
        for (const V3 &p : points) st.push_back({p.x, p.y});
        void *poly = polygon(points, st);
        RtDouble positions[9], texture[9];
        ASSERT_EQ(RiSTTriangleGather(prim, poly, positions, texture), 0u);
        // Element 7 is the y of the third gathered point. It is 1 just for (0, 1, 2); the other
        // vertices have y = 0.
        EXPECT_EQ(positions[7], 1); // the fourth vertex took the third place
        const Result r = compute(poly, UP);
        ASSERT_EQ(r.status, 0u);
        expectVector(r.dPds, 1, 0, 0, "dPds");
        expectVector(r.dPdt, 0, 1, 0, "dPdt");
    }
    // Point c lies between a and b, so the test must hold whether the points run in order or fold
    // back. Two equal points count as collinear too, as the last check shows.
    const double a[3] = {0, 0, 0}, b[3] = {2, 0, 0}, c[3] = {1, 0, 0}, d[3] = {0, 1, 0};
    EXPECT_EQ(RiSTTriangleNotCollinear(a, b, c), 0);
    EXPECT_EQ(RiSTTriangleNotCollinear(a, c, b), 0);
    EXPECT_EQ(RiSTTriangleNotCollinear(a, b, d), 1);
    EXPECT_EQ(RiSTTriangleNotCollinear(a, a, d), 0);
}

TEST_F(PolyDerivatives, DegenerateMappingsFail) {
    struct Case {
        const char *name;
        std::vector<V3> points;
        std::vector<ST> st;
    };
    // In the first case s differs by 0.00001 at one vertex and still counts as constant, so the
    // comparison has a tolerance. In the second the mapping is fine but the positions span no
    // plane.
    const Case cases[] = {
        {"constant s and t", {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}}, {{0.2, 0.4}, {0.2, 0.4}, {0.20001, 0.4}}},
        {"collinear positions", {{0, 0, 1}, {1, 0, 1}, {2, 0, 1}}, {{0, 0}, {1, 0}, {0, 1}}},
    };
    for (const Case &c : cases) {
        const Result r = compute(polygon(c.points, c.st), UP);
        EXPECT_EQ(r.status, 0x2000000Au) << c.name;
    }
    // Null arguments give a different status from a mapping that can't be solved, so a caller can
    // tell the two apart.
    EXPECT_EQ(RiShadingComputeSTDerivatives(nullptr, nullptr, UP, nullptr, nullptr, nullptr, nullptr, nullptr),
              0x20000012u);
}

TEST_F(PolyDerivatives, LoopServiceSolvesAboutTheSecondVertex) {
    const std::vector<V3> points = {{0, 0, 5}, {2, 0, 5}, {0, 1, 5}};
    const std::vector<ST> st = {{0, 0}, {1, 0}, {0, 1}};
    // Called for its vertices, which land in verts with their positions and coordinates set; the
    // returned polygon is not needed.
    polygon(points, st);
    RtContents *c = RiPrimitiveGetContents(prim);
    // The loop service receives no primitive, so it needs the offsets at which these vertices
    // store position and texture coordinates.
    const RtInt32 position = RiContentsFindOffset(c, RI_VERT_WORLD), tex = RiContentsFindOffset(c, RI_VERT_TEXCOORDS);
    RtGeomReference nodes[3];
    for (int i = 0; i < 3; ++i) {
        nodes[i].entity = verts[i];
        // The references must form a closed ring: the modulo links node 2 back to node 0. They
        // live on the stack and are not released by TearDown.
        nodes[i].next = &nodes[(i + 1) % 3];
    }
    double lengths[2], vectors[6];
    RtInt32 found = 0;
    ASSERT_EQ(RiShadingGetLoopSTDerivatives(&nodes[0], UP, position, tex, nullptr, lengths, vectors, &found), 0u);
    EXPECT_EQ(found, 1);
    // The same triangle as in the "above the origin" case, so the results must match it even
    // though the service solves about another vertex.
    expectVector(vectors, 1, 0, 0, "dPds");
    expectVector(vectors + 3, 0, 1, 0, "dPdt");
    EXPECT_NEAR(lengths[0], 2, 1e-9);
    EXPECT_NEAR(lengths[1], 1, 1e-9);
}

} // namespace
