// Triangulation of primitives: polygons and meshes become triangle meshes
// that cover the same area facing the same way; edge swapping reaches the
// Delaunay triangulation (compared with qhull); splitting of long edges,
// refinement, hierarchical levels and execute 0x160001.
#include "geops/tri_helpers.h"
#include "quarn/risysref.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace geops_tri;

// Lists a polygon's vertices in ring order from the first one. A polygon without a ring gives an
// empty list, which summarise counts as no triangle and triangleSet skips.
std::vector<void *> verticesOf(RtPrim *p, void *poly) {
    std::vector<void *> out;
    // The stored pointer names the last reference of a circular list, so stepping to next before
    // reading yields the first vertex, and the loop ends after the last one.
    auto *last = static_cast<RtGeomReference *>(loadPtr(poly, off(p, RI_POLY_VREFS)));
    if (!last) return out;
    RtGeomReference *r = last;
    // The size limit ends the walk on a ring that never comes back to its last reference, so a
    // damaged list fails a test instead of hanging it.
    do {
        r = r->next;
        out.push_back(r->entity);
    } while (r != last && out.size() < 100000);
    return out;
}

P3 sub(P3 a, P3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
P3 crossv(P3 a, P3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double dot(P3 a, P3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Sum of the triangles' areas projected on normal n (negative when one
// runs against it), and whether every polygon is a triangle facing n.
struct Summary {
    double area = 0;
    size_t triangles = 0, others = 0, backwards = 0;
};
// n sets both the facing and the scale: with a unit normal the area is the true one, with a longer
// normal it grows by the normal's length, so it may only be compared with a figure taken along the
// same n.
Summary summarise(RtPrim *p, P3 n) {
    Summary s;
    for (void *poly : polygonsOf(p)) {
        auto v = verticesOf(p, poly);
        if (v.size() != 3) {
            ++s.others;
            continue;
        }
        ++s.triangles;
        // Half the cross product of the two edges from corner 0, measured along n. For (0,0),
        // (1,0), (0,1) and n = +z the cross product is (0,0,1) and a is 0.5; the opposite corner
        // order gives -0.5.
        const double a = dot(crossv(sub(world(p, v[1]), world(p, v[0])), sub(world(p, v[2]), world(p, v[0]))), n) / 2;
        if (a <= 0) ++s.backwards;
        s.area += a;
    }
    return s;
}

// Adds the cross products of neighbouring corners round the closed outline, which also holds for
// concave outlines because the parts outside cancel. The unit square gives 0 + 1 + 1 + 0 = 2 along
// +z, hence area 1.
double polygonArea(const std::vector<P3> &pts, P3 n) {
    P3 sum{0, 0, 0};
    for (size_t i = 0; i < pts.size(); ++i) {
        P3 c = crossv(pts[i], pts[(i + 1) % pts.size()]);
        sum = {sum.x + c.x, sum.y + c.y, sum.z + c.z};
    }
    return dot(sum, n) / 2;
}

// Points on an ellipse at irregular angles: convex position, no four on a circle.
std::vector<P3> convexPoints(int n) {
    std::vector<P3> pts;
    for (int i = 0; i < n; ++i) {
        // The sine term changes the gap between neighbours by at most 0.74 of a regular step, so
        // the angles keep rising and the points come out counterclockwise in convex order.
        const double a = 2 * M_PI * (i + 0.37 * std::sin(i * 1.7)) / n;
        pts.push_back({3 * std::cos(a), std::sin(a), 0});
    }
    return pts;
}

// Triangles of qhull's Delaunay triangulation of 2-D points, as index sets.
std::set<std::array<int, 3>> qdelaunay(const std::vector<P3> &pts) {
    // A failed file, pipe or read gives an empty or short set and no error, so the caller has to
    // check the size before it uses the result.
    std::set<std::array<int, 3>> out;
    char name[] = "/tmp/geops_tri_qhullXXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) return out;
    FILE *f = fdopen(fd, "w");
    std::fprintf(f, "2\n%zu\n", pts.size());
    for (const P3 &p : pts) std::fprintf(f, "%.17g %.17g\n", p.x, p.y);
    // Closing flushes the points and also closes fd; the command started below could otherwise
    // read an incomplete file.
    std::fclose(f);
    const std::string cmd = std::string("qdelaunay Qt i < ") + name + " 2>/dev/null";
    FILE *pipe = popen(cmd.c_str(), "r");
    if (pipe) {
        int count = 0;
        if (std::fscanf(pipe, "%d", &count) == 1)
            for (int i = 0; i < count; ++i) {
                std::array<int, 3> t{};
                if (std::fscanf(pipe, "%d %d %d", &t[0], &t[1], &t[2]) != 3) break;
                std::sort(t.begin(), t.end());
                out.insert(t);
            }
        pclose(pipe);
    }
    std::remove(name);
    return out;
}

// Translates triangles back into indices of pts by comparing x and y only, so a lifted z such as
// in the folded kite does not matter. A corner that matches no point leaves -1 in its triple,
// which no expected set contains.
std::set<std::array<int, 3>> triangleSet(RtPrim *p, const std::vector<P3> &pts) {
    std::set<std::array<int, 3>> out;
    for (void *poly : polygonsOf(p)) {
        std::array<int, 3> t{-1, -1, -1};
        auto v = verticesOf(p, poly);
        if (v.size() != 3) continue;
        for (int k = 0; k < 3; ++k) {
            const P3 w = world(p, v[k]);
            for (size_t i = 0; i < pts.size(); ++i)
                if (std::fabs(pts[i].x - w.x) < 1e-12 && std::fabs(pts[i].y - w.y) < 1e-12) t[k] = (int)i;
        }
        std::sort(t.begin(), t.end());
        out.insert(t);
    }
    return out;
}

// Attaches a fresh refinement with the given criteria to prim; the
// primitive holds the record afterwards.
void attach(RtPrim *prim, std::initializer_list<std::pair<RtNat32, RtData>> criteria) {
    // The ASSERT macros return from this helper only, so after a failure here the calling test
    // runs on with a primitive that may lack its refinement.
    RtMeshingRefinement *r = RiMeshingRefinementCreate();
    ASSERT_NE(r, nullptr);
    for (auto &c : criteria) ASSERT_EQ(RiMeshingRefinementSetCriterion(r, c.first, &c.second), 0u) << c.first;
    ASSERT_EQ(RiPrimitiveSetMeshingRefinement(prim, r), 0u);
    ASSERT_EQ(RiMeshingRefinementDestroy(r), 0u);
}

} // namespace

using GeopsTriPrimTest = GeopsTest;

TEST_F(GeopsTriPrimTest, PolygonsBecomeTriangleMeshesCoveringTheirAreaFacingTheirNormal) {
    const P3 z{0, 0, 1};
    struct Case {
        const char *name;
        std::vector<P3> pts;
    } cases[] = {
        {"triangle", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}},
        {"square", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}},
        {"L shape", {{0, 0, 0}, {4, 0, 0}, {4, 1, 0}, {1, 1, 0}, {1, 4, 0}, {0, 4, 0}}},
        {"star", {}},
        {"collinear corners", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 1, 0}, {2, 2, 0}, {0, 2, 0}}},
    };
    // Sixteen corners in steps of 22.5 degrees alternate between radius 1 and 0.4, giving eight
    // points with a reflex corner between neighbours. The index 3 must stay the star's place in
    // the table.
    for (int i = 0; i < 16; ++i) {
        const double r = i % 2 ? 0.4 : 1.0, a = M_PI * i / 8;
        cases[3].pts.push_back({r * std::cos(a), r * std::sin(a), 0});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RtPrim *p = polygon(c.pts);
        ASSERT_NE(p, nullptr);
        // A primitive the builder already marked triangulated stays as it is.
        const bool already = RiPrimitiveGetFlags(p) & 0x80u;
        ASSERT_EQ(RiPrimitiveTriangulate(p, 0), 0u);
        EXPECT_EQ(RiPrimitiveGetFlags(p) & RI_PRIM_TYPE_MASK, already ? RI_PRIM_POLYGON : RI_PRIM_MESH);
        EXPECT_TRUE(RiPrimitiveGetFlags(p) & 0x80u);
        const Summary s = summarise(p, z);
        EXPECT_EQ(s.others, 0u);
        // A zero area counts as backwards too. The collinear case depends on that: an ear cut from
        // (0,0), (1,0), (2,0) has no area and would leave the total unchanged.
        EXPECT_EQ(s.backwards, 0u);
        EXPECT_NEAR(s.area, polygonArea(c.pts, z), 1e-12);
        RiPrimitiveDestroy(p);
    }
}

TEST_F(GeopsTriPrimTest, ConvexPolygonWithAReversedPlaneKeepsItsArea) {
    // The stored plane disagrees with the vertex order: the projection is
    // mirrored so that the outline still yields its triangles.
    const std::vector<P3> pts{{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 2, 0}, {0, 1, 0}};
    RtPrim *p = polygon(pts);
    ASSERT_NE(p, nullptr);
    void *poly = polygonsOf(p).front();
    double plane[4];
    std::memcpy(plane, static_cast<char *>(poly) + off(p, RI_POLY_PLANE), sizeof plane);
    // Makes sure the builder stored a normal along +z; otherwise the negation below could make
    // plane and vertex order agree and the test would prove nothing.
    ASSERT_GT(plane[2], 0.5);
    for (double &v : plane) v = -v;
    std::memcpy(static_cast<char *>(poly) + off(p, RI_POLY_PLANE), plane, sizeof plane);
    ASSERT_EQ(RiPrimitiveTriangulate(p, 0), 0u);
    const Summary s = summarise(p, {0, 0, 1});
    EXPECT_EQ(s.triangles, 3u);
    EXPECT_EQ(s.backwards, 0u); // the triangles keep the vertex order's winding
    EXPECT_NEAR(s.area, polygonArea(pts, {0, 0, 1}), 1e-12);
    RiPrimitiveDestroy(p);
}

TEST_F(GeopsTriPrimTest, ARingThatCannotBeClippedCompletelyKeepsItsPolygonAndFails) {
    // The outline runs twice over the unit square above the x axis: no
    // ear finishes it, and the polygon stays whole instead of losing a part.
    const std::vector<P3> pts{{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}, {1, 2, 0},
                              {0, 2, 0}, {0, 1, 0}, {1, 1, 0}, {1, -1, 0}, {0, -1, 0}};
    RtPrim *p = polygon(pts);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(RiPrimitiveTriangulate(p, 0), 0x40000002u);
    const auto polys = polygonsOf(p);
    ASSERT_EQ(polys.size(), 1u);
    // All ten corners must still be there, including (1,1), which the outline visits twice; ears
    // clipped before the failure must not have shortened the ring.
    EXPECT_EQ(verticesOf(p, polys.front()).size(), pts.size());
    EXPECT_EQ(RiPrimitiveGetFlags(p) & (RI_PRIM_TYPE_MASK | 0x80u), RI_PRIM_POLYGON);
    RiPrimitiveDestroy(p);
}

TEST_F(GeopsTriPrimTest, MeshPolygonsInOrderWithTrianglesKeptAndAPolygonInATiltedPlane) {
    // A quad, a triangle and a pentagon, tilted out of every axis plane.
    std::vector<P3> pts{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}, {2, 1, 0}, {3, 0.5, 0}, {3, 2, 0}, {2, 3, 0}};
    for (P3 &q : pts) q = {q.x, q.y * 0.8, q.y * 0.6 + q.x * 0.1};
    RtPrim *m = mesh(pts, {{0, 1, 2, 3}, {1, 4, 2}, {4, 6, 7, 8, 5}});
    ASSERT_NE(m, nullptr);
    // n is (-0.08, -0.6, 0.8), about 1.003 long and not normalised; the areas before and after are
    // scaled alike, so they still compare.
    const P3 n = crossv(sub(pts[1], pts[0]), sub(pts[3], pts[0]));
    // summarise adds only the one triangle's area at this point; the quad and the pentagon come
    // from their outlines.
    const double before = summarise(m, n).area + polygonArea({pts[0], pts[1], pts[2], pts[3]}, n) +
                          polygonArea({pts[4], pts[6], pts[7], pts[8], pts[5]}, n);
    ASSERT_EQ(RiPrimitiveTriangulate(m, 0), 0u);
    const Summary s = summarise(m, n);
    EXPECT_EQ(s.triangles, 2u + 1u + 3u);
    EXPECT_EQ(s.others, 0u);
    EXPECT_EQ(s.backwards, 0u);
    EXPECT_NEAR(s.area, before, 1e-12);
    RiPrimitiveDestroy(m);
}

TEST_F(GeopsTriPrimTest, SwappingAllEdgesOfConvexPointsGivesQhullsDelaunayTriangulation) {
    for (int n : {6, 9, 14, 25}) {
        SCOPED_TRACE(n);
        const std::vector<P3> pts = convexPoints(n);
        const auto expected = qdelaunay(pts);
        // A triangulation of n points in convex position has n - 2 triangles, so 6 points give 4.
        // A missing qdelaunay program gives an empty set and stops the test here, not as a
        // puzzling mismatch below.
        ASSERT_EQ(expected.size(), (size_t)n - 2) << "qdelaunay did not run";
        RtPrim *p = polygon(pts);
        ASSERT_NE(p, nullptr);
        attach(p, {{RI_MESHING_EDGE_SWAP, value(RI_TYPE_ENUM, RI_EDGE_SWAP_ALL)}});
        ASSERT_EQ(RiPrimitiveTriangulate(p, 0), 0u);
        EXPECT_EQ(triangleSet(p, pts), expected);
        RiPrimitiveDestroy(p);
    }
}

TEST_F(GeopsTriPrimTest, SwappingTurnsAThinQuadsDiagonalAndLeavesFoldedPairsAlone) {
    // Two triangles sharing the long diagonal of a kite: the swap takes the
    // short one, whose smallest angle is larger.
    const std::vector<P3> kite{{0, 0, 0}, {2, -0.3, 0}, {4, 0, 0}, {2, 0.3, 0}};
    RtPrim *m = mesh(kite, {{0, 1, 2}, {0, 2, 3}});
    ASSERT_NE(m, nullptr);
    attach(m, {{RI_MESHING_EDGE_SWAP, value(RI_TYPE_ENUM, RI_EDGE_SWAP_ALL)}});
    ASSERT_EQ(RiPrimitiveTriangulate(m, 0), 0u);
    // The long diagonal 0-2 leaves an angle of about 8.5 degrees at corners 0 and 2; the short one
    // 1-3 doubles it to about 17.
    EXPECT_EQ(triangleSet(m, kite), (std::set<std::array<int, 3>>{{0, 1, 3}, {1, 2, 3}}));
    EXPECT_EQ(summarise(m, {0, 0, 1}).backwards, 0u);
    RiPrimitiveDestroy(m);
    // The same pair folded by more than 0.1 degree keeps its edge.
    std::vector<P3> folded = kite;
    // Corner 3 lies 0.3 from the diagonal, so a lift of 0.01 folds the pair by about 1.9 degrees,
    // well over the limit.
    folded[3].z = 0.01;
    RtPrim *f = mesh(folded, {{0, 1, 2}, {0, 2, 3}});
    ASSERT_NE(f, nullptr);
    attach(f, {{RI_MESHING_EDGE_SWAP, value(RI_TYPE_ENUM, RI_EDGE_SWAP_ALL)}});
    ASSERT_EQ(RiPrimitiveTriangulate(f, 0), 0u);
    EXPECT_EQ(triangleSet(f, folded), (std::set<std::array<int, 3>>{{0, 1, 2}, {0, 2, 3}}));
    RiPrimitiveDestroy(f);
    // With RI_EDGE_SWAP_NEW, edges between different source polygons stay.
    RtPrim *g = mesh(kite, {{0, 1, 2}, {0, 2, 3}});
    // The diagonal comes from the mesh itself, not from cutting a polygon, so this mode has no
    // edge it may turn.
    attach(g, {{RI_MESHING_EDGE_SWAP, value(RI_TYPE_ENUM, RI_EDGE_SWAP_NEW)}});
    ASSERT_EQ(RiPrimitiveTriangulate(g, 0), 0u);
    EXPECT_EQ(triangleSet(g, kite), (std::set<std::array<int, 3>>{{0, 1, 2}, {0, 2, 3}}));
    RiPrimitiveDestroy(g);
}

TEST_F(GeopsTriPrimTest, AnAlreadyTriangulatedPrimitiveIsLeftAlone) {
    RtPrim *p = polygon({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
    ASSERT_EQ(RiPrimitiveTriangulate(p, 0), 0u);
    // The saved addresses show that the second call leaves the very same polygon records in the
    // same order instead of building an equal mesh anew.
    const std::vector<void *> before = polygonsOf(p);
    ASSERT_EQ(RiPrimitiveTriangulate(p, 0), 0u);
    EXPECT_EQ(polygonsOf(p), before);
    RiPrimitiveDestroy(p);
}

TEST_F(GeopsTriPrimTest, SplittingLongEdgesCutsEverySideOfASquareInTwo) {
    const std::vector<P3> sq{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    RtPrim *p = polygon(sq);
    // Each side of length 1 exceeds 0.5 and is halved once; the halves of exactly 0.5 are within
    // the limit and are not cut again.
    attach(p, {{RI_MESHING_SPLIT_LONG_EDGES, value(RI_TYPE_BOOLEAN, 1)}, {RI_MESHING_MAX_EDGE_LENGTH, real(0.5)}});
    ASSERT_EQ(RiPrimitiveTriangulate(p, 0), 0u);
    const Summary s = summarise(p, {0, 0, 1});
    EXPECT_EQ(s.triangles, 6u); // an octagonal outline
    EXPECT_EQ(s.backwards, 0u);
    EXPECT_NEAR(s.area, 1.0, 1e-12);
    std::set<std::pair<double, double>> corners;
    for (void *poly : polygonsOf(p))
        for (void *v : verticesOf(p, poly)) corners.insert({world(p, v).x, world(p, v).y});
    // Exact comparison works because 0.5 has an exact binary value. No inner corner appears,
    // although some inner edges are longer than 0.5: the splitting acts on the outline.
    EXPECT_EQ(corners, (std::set<std::pair<double, double>>{
                           {0, 0}, {0.5, 0}, {1, 0}, {1, 0.5}, {1, 1}, {0.5, 1}, {0, 1}, {0, 0.5}}));
    RiPrimitiveDestroy(p);
}

TEST_F(GeopsTriPrimTest, RefinementReachesItsCountOrLength) {
    struct Case {
        const char *name;
        RtNat32 mode;
        RtData criterion;
        RtNat32 id;
    } cases[] = {
        {"to four triangles", 1, value(RI_TYPE_NAT32, 4), RI_MESHING_MAX_TRIANGLES},
        {"to edges of at most 0.3", 2, real(0.3), RI_MESHING_MAX_EDGE_LENGTH},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The input is already one triangle with edges 1, 1 and about 1.414, so the extra
        // triangles come from refinement alone.
        const std::vector<P3> tri{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
        RtPrim *p = polygon(tri);
        attach(p, {{c.id, c.criterion}});
        ASSERT_EQ(RiPrimitiveTriangulate(p, c.mode), 0u);
        const Summary s = summarise(p, {0, 0, 1});
        EXPECT_EQ(s.others, 0u);
        EXPECT_EQ(s.backwards, 0u);
        EXPECT_NEAR(s.area, 0.5, 1e-12);
        if (c.mode == 1) {
            EXPECT_EQ(s.triangles, 4u);
        }
        double longest = 0;
        for (void *poly : polygonsOf(p)) {
            auto v = verticesOf(p, poly);
            for (int k = 0; k < 3; ++k) {
                const P3 d = sub(world(p, v[k]), world(p, v[(k + 1) % 3]));
                longest = std::fmax(longest, std::sqrt(dot(d, d)));
            }
        }
        if (c.mode == 2) {
            EXPECT_LE(longest, 0.3);
        }
        RiPrimitiveDestroy(p);
    }
}

TEST_F(GeopsTriPrimTest, RefusedPrimitivesAndLists) {
    EXPECT_EQ(RiPrimitiveTriangulate(nullptr, 0), RI_GEOPS_ERR_ARG);
    const std::vector<P3> line{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}};
    RtPropertyId w = RI_VERT_WORLD;
    RtData d = pointer(line.data());
    RtPrim *polyline = RiPrimitiveCreatePolyLine(3, 1, &w, &d);
    ASSERT_NE(polyline, nullptr);
    EXPECT_EQ(RiPrimitiveTriangulate(polyline, 0), RI_GEOPS_ERR_ARG);
    RtPrim *p = polygon({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
    RtMeshingRefinement *r = RiMeshingRefinementCreate();
    RtGeomReference *one = RiVertexReferenceCreate(r);
    EXPECT_EQ(RiPrimitiveHierarchicalTriangulate(p, one), RI_GEOPS_ERR_ARG);
    EXPECT_EQ(RiPrimitiveHierarchicalTriangulate(nullptr, one), RI_GEOPS_ERR_ARG);
    EXPECT_EQ(RiPrimitiveHierarchicalTriangulate(p, nullptr), RI_GEOPS_ERR_ARG);
    RiVertexReferenceDestroy(nullptr, one, 0);
    RiMeshingRefinementDestroy(r);
    RiPrimitiveDestroy(p);
    RiPrimitiveDestroy(polyline);
}

TEST_F(GeopsTriPrimTest, HierarchicalLevelsRefineOneMeshAndPutTheOwnRefinementBack) {
    RtPrim *p = polygon({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
    RtMeshingRefinement *own = RiMeshingRefinementCreate();
    ASSERT_EQ(RiPrimitiveSetMeshingRefinement(p, own), 0u);
    RtMeshingRefinement *levels[2] = {RiMeshingRefinementCreate(), RiMeshingRefinementCreate()};
    RtData byCount = value(RI_TYPE_ENUM, 1);
    RtNat32 counts[2] = {4, 16};
    RtGeomReference *list = nullptr;
    for (int i = 0; i < 2; ++i) {
        RtData c = value(RI_TYPE_NAT32, counts[i]);
        ASSERT_EQ(RiMeshingRefinementSetCriterion(levels[i], RI_MESHING_REFINE, &byCount), 0u);
        ASSERT_EQ(RiMeshingRefinementSetCriterion(levels[i], RI_MESHING_MAX_TRIANGLES, &c), 0u);
        list = RiVertexReferenceAppend(list, RiVertexReferenceCreate(levels[i]));
    }
    ASSERT_EQ(RiPrimitiveHierarchicalTriangulate(p, list), 0u);
    const Summary s = summarise(p, {0, 0, 1});
    // The last level decides the final count: 16, not 4 and not 4 + 16.
    EXPECT_EQ(s.triangles, 16u);
    EXPECT_NEAR(s.area, 1.0, 1e-12);
    // Comparing the pointer shows that the very record attached before the call is back in place,
    // not a copy of it and not the last level.
    EXPECT_EQ(RiPrimitiveGetMeshingRefinement(p), own);
    RiVertexReferenceDestroy(nullptr, list, 0);
    for (auto *r : levels) RiMeshingRefinementDestroy(r);
    RiMeshingRefinementDestroy(own);
    RiPrimitiveDestroy(p);
}

TEST_F(GeopsTriPrimTest, ExecuteTriangulatesTheCurrentListUntilAPrimitiveFails) {
    EXPECT_EQ(RiPrimitiveListSet(nullptr), 0u);
    EXPECT_EQ(RiExecute(RI_EXECUTE_GEOPS_TRIANGULATE), RI_GEOPS_ERR_ARG);
    RtPrim *square = polygon({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
    const std::vector<P3> line{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}};
    RtPropertyId w = RI_VERT_WORLD;
    RtData d = pointer(line.data());
    RtPrim *polyline = RiPrimitiveCreatePolyLine(3, 1, &w, &d);
    RtPrim *later = polygon({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
    void *prims[3] = {square, polyline, later};
    RtGenericReference *list = RiPrimitiveListCreate(3, prims);
    ASSERT_EQ(RiPrimitiveListSet(list), 0u);
    EXPECT_EQ(RiExecute(RI_EXECUTE_GEOPS_TRIANGULATE), RI_GEOPS_ERR_ARG);
    // The square's triangles stay although the run as a whole failed; earlier work is not undone.
    EXPECT_EQ(RiPrimitiveGetFlags(square) & RI_PRIM_TYPE_MASK, RI_PRIM_MESH);
    EXPECT_EQ(summarise(square, {0, 0, 1}).triangles, 2u);
    EXPECT_EQ(RiPrimitiveGetFlags(later) & RI_PRIM_TYPE_MASK, RI_PRIM_POLYGON);
    // The current list is cleared first, so the kernel does not go on naming a list that is
    // destroyed on the next line.
    RiPrimitiveListSet(nullptr);
    RiGenericReferenceDestroy(list, nullptr);
    for (RtPrim *p : {square, polyline, later}) RiPrimitiveDestroy(p);
}
