// The facet output: meshes of a cube and an icosahedron built polygon by
// polygon, checked for areas (shoelace), planes through the vertices and
// Euler's formula; dropped facets, the uv mapping and empty outputs.
#include <cmath>
#include <map>
#include <set>

#include "facet/facet_fixture.h"

namespace {

// Solids are fed through the output calls in a fixed order: begin, all vertices, then begin,
// vertices and end for each polygon, then finish. The finished primitive is read back through the
// property getters alone, so the checks see what a caller would see and compare it with values
// recomputed from the corner points. The fixture's output record carries the state between the
// steps and owns the primitive until teardown destroys it. Two further tests stop part-way, to
// look at a facet that is too small and at the uv scale and offset.
const RtPropertyId EXTRA_IDS[] = {RI_POLY_PLANE, RI_POLY_AREA, RI_POLY_NVERTS, RI_PROP_NPOLYS, RI_PROP_NVERTS,
                                  RI_PROP_BOUNDS, RI_VERT_PARAMCOORDS};

// The getter hands back the address of the stored value, so for a pointer property d.u.ptr has to
// be read through once more to reach the pointer itself. Null comes back alike for a failed
// getter, a missing value and a stored null pointer.
void *ptrProperty(RtStatus (*get)(RtPrim *, void *, RtPropertyId, RtData *), RtPrim *p, void *e, RtPropertyId id) {
    RtData d{};
    if (get(p, e, id, &d) != 0 || !d.u.ptr) return nullptr;
    void *out = nullptr;
    std::memcpy(&out, d.u.ptr, sizeof out);
    return out;
}

// The result goes out through P because ASSERT_EQ can only be used in a function returning void.
void worldOf(RtPrim *p, void *v, double P[3]) {
    RtData d{};
    ASSERT_EQ(RiVertexGetProperty(p, v, RI_VERT_WORLD, &d), 0u);
    std::memcpy(P, d.u.ptr, 3 * sizeof(double));
}

// Faces hold indices into points, and a ring does not repeat its first index at the end; code
// walking a ring must close it itself.
struct Solid {
    std::vector<std::array<double, 3>> points;
    std::vector<std::vector<int>> faces; // counter-clockwise seen from outside
};

Solid cube() {
    Solid s;
    // The bits of i are the coordinates: bit 0 is x, bit 1 is y and bit 2 is z, so i = 5 gives (1,
    // 0, 1). The face indices below depend on this numbering.
    for (int i = 0; i < 8; ++i) s.points.push_back({double(i & 1), double((i >> 1) & 1), double((i >> 2) & 1)});
    // The faces come in the order z=0, z=1, y=0, y=1, x=0, x=1. For the first, the steps 0 to 2 to
    // 3 run along +y and then +x, whose cross product is -z, pointing out of the cube.
    s.faces = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    return s;
}

Solid icosahedron() {
    // With the golden ratio, about 1.618, neighbouring points lie exactly 2 apart: points 0 and 1
    // differ only by 2 in x. Each face is then equilateral with area sqrt(3).
    const double g = (1 + std::sqrt(5.0)) / 2;
    Solid s;
    s.points = {{-1, g, 0}, {1, g, 0}, {-1, -g, 0}, {1, -g, 0}, {0, -1, g}, {0, 1, g},
                {0, -1, -g}, {0, 1, -g}, {g, 0, -1}, {g, 0, 1}, {-g, 0, -1}, {-g, 0, 1}};
    s.faces = {{0, 11, 5}, {0, 5, 1}, {0, 1, 7}, {0, 7, 10}, {0, 10, 11}, {1, 5, 9}, {5, 11, 4},
               {11, 10, 2}, {10, 7, 6}, {7, 1, 8}, {3, 9, 4}, {3, 4, 2}, {3, 2, 6}, {3, 6, 8},
               {3, 8, 9}, {4, 9, 5}, {2, 4, 11}, {6, 2, 10}, {8, 6, 7}, {9, 8, 1}};
    return s;
}

// Area of a planar polygon in space: half the length of the sum of cross products.
double shoelace(const std::vector<std::array<double, 3>> &ring) {
    double sum[3] = {0, 0, 0};
    for (size_t i = 0; i < ring.size(); ++i) {
        // The modulo pairs the last vertex with the first; without that closing term the sum would
        // depend on where the origin lies.
        const auto &a = ring[i], &b = ring[(i + 1) % ring.size()];
        sum[0] += a[1] * b[2] - a[2] * b[1];
        sum[1] += a[2] * b[0] - a[0] * b[2];
        sum[2] += a[0] * b[1] - a[1] * b[0];
    }
    // For the cube's z=1 face the four cross products add up to (0, 0, 2), which gives area 1. The
    // length drops the sign, so the winding direction does not matter here.
    return 0.5 * std::sqrt(sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]);
}

class FacetOutputTest : public FacetTest {
protected:
    // Value-initialised so that TearDown finds a null primitive when a test stops before
    // RiFacetOutputBegin has made one.
    RtFacetOutput out{};
    RtContents *contents() { return RiContentsMatch(sizeof EXTRA_IDS / sizeof EXTRA_IDS[0], EXTRA_IDS); }
    // Creates each vertex once, in the order of s.points, so that v[i] is the handle of point i.
    // Faces sharing a corner pass the same handle, and check() relies on that when it counts
    // distinct vertices and edges by address.
    void build(const Solid &s) {
        ASSERT_EQ(RiFacetOutputBegin(&out, nullptr, contents(), nullptr, 0, 1, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, nullptr, 1),
                  0u);
        std::vector<void *> v;
        for (const auto &p : s.points) {
            // Cube corners above one another get the same uv, (0,0,0) and (0,0,1) for instance,
            // yet check() expects all eight vertices to stay separate.
            const double uv[2] = {p[0], p[1]};
            v.push_back(RiFacetOutputVertex(&out, 0, uv, p.data(), nullptr, nullptr, nullptr, nullptr, nullptr));
            ASSERT_NE(v.back(), nullptr);
        }
        for (const auto &f : s.faces) {
            ASSERT_NE(RiFacetOutputPolygonBegin(&out, s.points[f[0]].data(), v[f[0]]), nullptr);
            // Starts at 1 because RiFacetOutputPolygonBegin has already taken the face's first
            // vertex.
            for (size_t i = 1; i < f.size(); ++i) RiFacetOutputPolygonVertex(&out, s.points[f[i]].data(), v[f[i]]);
            RiFacetOutputPolygonEnd(&out);
        }
        RiFacetOutputFinish(&out);
    }
    // Walks the polygon ring and each polygon's vertex references, collecting distinct vertices
    // and edges for Euler's formula while comparing the stored area and plane of each face with
    // its corner points.
    void check(const Solid &s) {
        ASSERT_EQ(out.status & RI_FACET_OUT_FAILED, 0u);
        RtPrim *prim = out.primitive;
        ASSERT_NE(prim, nullptr);
        EXPECT_EQ(RiPrimitiveGetFlags(prim) & RI_PRIM_TYPE_MASK, RI_PRIM_MESH);
        RtData d{};
        ASSERT_EQ(RiPrimitiveGetProperty(prim, RI_PROP_POLYS, &d), 0u);
        void *first = nullptr;
        std::memcpy(&first, d.u.ptr, sizeof first);
        ASSERT_NE(first, nullptr);
        std::set<void *> vertices;
        std::set<std::pair<void *, void *>> edges;
        int faces = 0;
        void *poly = first;
        do {
            ++faces;
            auto *start = static_cast<RtGeomReference *>(ptrProperty(RiPolygonGetProperty, prim, poly, RI_POLY_VREFS));
            ASSERT_NE(start, nullptr);
            std::vector<void *> ring;
            RtGeomReference *r = start;
            // The walk ends back at the start or at a null link. The limit of 100 keeps a badly
            // linked ring from looping for ever, so a test solid's faces must stay below that
            // size.
            do {
                ring.push_back(r->entity);
                r = r->next;
            } while (r && r != start && ring.size() < 100);
            std::vector<std::array<double, 3>> pts;
            for (void *v : ring) {
                std::array<double, 3> P;
                worldOf(prim, v, P.data());
                pts.push_back(P);
                vertices.insert(v);
            }
            for (size_t i = 0; i < ring.size(); ++i) {
                void *a = ring[i], *b = ring[(i + 1) % ring.size()];
                // Ordering the two addresses makes an edge the same key from both of its faces:
                // the cube's 24 polygon sides collapse to 12 edges.
                edges.insert(a < b ? std::make_pair(a, b) : std::make_pair(b, a));
            }
            RtData area{}, plane{};
            ASSERT_EQ(RiPolygonGetProperty(prim, poly, RI_POLY_AREA, &area), 0u);
            double a = 0;
            std::memcpy(&a, area.u.ptr, sizeof a);
            EXPECT_NEAR(a, shoelace(pts), 1e-9);
            ASSERT_EQ(RiPolygonGetProperty(prim, poly, RI_POLY_PLANE, &plane), 0u);
            double pl[4];
            std::memcpy(pl, plane.u.ptr, sizeof pl);
            // The plane is a unit normal and an offset, with normal · P + offset = 0 for each
            // corner. Both conditions hold for either sign of the plane.
            EXPECT_NEAR(std::sqrt(pl[0] * pl[0] + pl[1] * pl[1] + pl[2] * pl[2]), 1.0, 1e-9);
            for (const auto &P : pts) EXPECT_NEAR(pl[0] * P[0] + pl[1] * P[1] + pl[2] * P[2] + pl[3], 0.0, 1e-9);
            poly = ptrProperty(RiPolygonGetProperty, prim, poly, RI_POLY_NEXT);
        } while (poly && poly != first && faces < 100);
        // Also fails when the chain ended in null or the limit of 100 faces stopped the walk.
        EXPECT_EQ(poly, first); // the polygons form a ring
        EXPECT_EQ(faces, (int)s.faces.size());
        EXPECT_EQ(vertices.size(), s.points.size());
        // Vertices minus edges plus faces: 8 - 12 + 6 = 2 for the cube and 12 - 30 + 20 = 2 for
        // the icosahedron. A vertex duplicated between faces would break the sum.
        EXPECT_EQ((int)vertices.size() - (int)edges.size() + faces, 2);
        EXPECT_EQ(out.vertexCount, s.points.size());
        EXPECT_EQ(out.polygonCount, s.faces.size());
    }
    void TearDown() override {
        // The primitive has to go before the base fixture's teardown runs.
        if (out.primitive) RiPrimitiveDestroy(out.primitive);
        FacetTest::TearDown();
    }
};

TEST_F(FacetOutputTest, CubeMeshHasShoelaceAreasPlanesAndEulerCharacteristicTwo) {
    Solid s = cube();
    build(s);
    check(s);
    // Exact comparison works because the corner coordinates are only 0 and 1.
    EXPECT_EQ(out.bounds[0], 0.0);
    EXPECT_EQ(out.bounds[5], 1.0);
}

TEST_F(FacetOutputTest, IcosahedronMeshHasShoelaceAreasPlanesAndEulerCharacteristicTwo) {
    Solid s = icosahedron();
    build(s);
    check(s);
}

TEST_F(FacetOutputTest, TwoVertexFacetIsDroppedAndEmptyOutputFails) {
    ASSERT_EQ(RiFacetOutputBegin(&out, nullptr, contents(), nullptr, 0, 1, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, 1),
              0u);
    const double a[3] = {0, 0, 0}, b[3] = {1, 0, 0};
    void *va = RiFacetOutputVertex(&out, 0, nullptr, a, nullptr, nullptr, nullptr, nullptr, nullptr);
    void *vb = RiFacetOutputVertex(&out, 0, nullptr, b, nullptr, nullptr, nullptr, nullptr, nullptr);
    // One vertex from the begin call and one more make a polygon of two, which the end call
    // discards: the status bit is set and polygonCount stays 0.
    ASSERT_NE(RiFacetOutputPolygonBegin(&out, a, va), nullptr);
    RiFacetOutputPolygonVertex(&out, b, vb);
    RiFacetOutputPolygonEnd(&out);
    EXPECT_TRUE(out.status & RI_FACET_OUT_TWO_VERTICES);
    EXPECT_EQ(out.polygonCount, 0u);
    // The same vertex given twice joins the vertex list once.
    EXPECT_EQ(out.vertexCount, 2u);
    // Finishing with no polygon kept is what raises the failed status.
    RiFacetOutputFinish(&out);
    EXPECT_TRUE(out.status & RI_FACET_OUT_FAILED);
}

TEST_F(FacetOutputTest, UvMappingMapsTheSourceRectangleOntoTheTarget) {
    const double source[4] = {2, 4, 0, 1}, target[4] = {0, 1, 0, 1};
    ASSERT_EQ(RiFacetOutputBegin(&out, nullptr, contents(), nullptr, 0, 1, source, target, nullptr, nullptr, nullptr,
                                 nullptr, 1),
              0u);
    // The source u range 2..4 has width 2 and the target width 1, so the scale is 1/2 and the
    // offset is 0 - 2 * 0.5 = -1.
    EXPECT_DOUBLE_EQ(out.uScale, 0.5);
    EXPECT_DOUBLE_EQ(out.uOffset, -1.0);
    const double P[3] = {0, 0, 0}, uv[2] = {3, 0.25};
    void *v = RiFacetOutputVertex(&out, 0, uv, P, nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(v, nullptr);
    RtData d{};
    ASSERT_EQ(RiVertexGetProperty(out.primitive, v, RI_VERT_PARAMCOORDS, &d), 0u);
    double q[2];
    std::memcpy(q, d.u.ptr, sizeof q);
    // u = 3 maps to 3 * 0.5 - 1 = 0.5; v keeps its 0.25 because both v ranges are 0..1.
    EXPECT_DOUBLE_EQ(q[0], 0.5);
    EXPECT_DOUBLE_EQ(q[1], 0.25);
    // This vertex was never given to a polygon, so the test destroys it itself, while the
    // primitive it is destroyed through still exists.
    RiVertexDestroy(out.primitive, v);
}

} // namespace
