// Merging the facets of connected surfaces into one mesh: a cube of six
// bilinear quads and two half-cylinders faceted at different densities.
// The surfaces are connected and oriented by the surface module; their
// facets and edge polylines are made here as the trimmed faceter would
// leave them (grid facets, one polyline per face edge whose entries sit at
// the model edge's ends and whose segment chain runs through the facet
// points along the edge).
#include <algorithm>
#include <deque>
#include <map>
#include <random>
#include <set>

#include "fmerge/fmerge_shared.h"
#include "quarn/rifacet.h"
#include "quarn/rigeops.h"
#include "quarn/riview.h"
#include "quarn/rixform.h"
#include "rifacet/facetdrv.h"
#include "rifacet/merge.h"

namespace {

using namespace fmergetest;

// Passed by facet() to RiContentsMatch, whose result goes to RiFacetOutputBegin as the output's
// contents.
const RtPropertyId EXTRA_IDS[] = {RI_POLY_NVERTS, RI_POLY_FLAGS};

} // namespace

// The helpers rely on an order of calls. bounded() records the u range that facet() needs. The
// surfaces are then connected, and turned if need be, before facet() runs, because facet() reads
// their sense and shares edge end points through the model edges. merge() comes last and notes its
// result for TearDown().
class MergeList : public SurfTest {
protected:
    void SetUp() override {
        SurfTest::SetUp();
        quadClass = RiSurfaceClassCreate();
        RiSurfaceClassSetName(quadClass, "quad");
        RiSurfaceClassSetCallBack(quadClass, RI_SURF_CB_POINT, (RtFunc)quadPoint);
        RiSurfaceClassSetCallBack(quadClass, RI_SURF_CB_DERIVS1, (RtFunc)quadDerivs1);
        // Quad data comes from surftest::make, one block for each surface, so this class needs a
        // destroy callback. The cylinders below are made with null data and need none.
        RiSurfaceClassSetCallBack(quadClass, RI_SURF_CB_DESTROY, (RtFunc)surftest::freeData);
        cylinderClass = RiSurfaceClassCreate();
        RiSurfaceClassSetName(cylinderClass, "cylinder");
        RiSurfaceClassSetCallBack(cylinderClass, RI_SURF_CB_POINT, (RtFunc)cylinderPoint);
        RiSurfaceClassSetCallBack(cylinderClass, RI_SURF_CB_DERIVS1, (RtFunc)cylinderDerivs1);
        // The modules are installed before RiSystemStart(). The ASSERTs end SetUp() at the first
        // one that fails.
        ASSERT_EQ(RiInstallModule(RiEntryTransforms), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryView), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryFaceter), 0u);
        ASSERT_EQ(RiSystemStart(), 0u);
    }
    void TearDown() override {
        for (RtPrim *p : made) {
            // The facets are released while the surface that holds them still exists. Surfaces
            // that lost theirs to a move-form merge, or never had any, pass through here too.
            RiPrimitiveDestroyFacets(p);
            RiPrimitiveDestroy(p);
        }
        for (RtPrim *p : results) RiPrimitiveDestroy(p);
        // This covers just the point lists that facet() made for face edges without a model edge.
        for (RtFacetEdgePointList *pl : ownPoints) RiFacetEdgePointListFree(pl);
        SurfTest::TearDown();
    }
    RtPrim *track(RtPrim *p) {
        made.push_back(p);
        return p;
    }

    // A surface with a loop around its parameter rectangle: counter-clockwise
    // unless cw; edge k runs backwards when bit k of flipped is set.
    RtPrim *bounded(RtSurfaceClass *cls, void *data, double u0, double u1, bool cw = false, unsigned flipped = 0) {
        RtPrim *p = track(surface(cls, data, u0, u1, 0, 1));
        std::vector<std::pair<double, double>> pts = {{u0, 0}, {u1, 0}, {u1, 1}, {u0, 1}};
        // Reversed, the corners run (u0,1), (u1,1), (u1,0), (u0,0), which is clockwise in the
        // parameter plane.
        if (cw) std::reverse(pts.begin(), pts.end());
        RtFaceLoop *loop = nullptr;
        for (size_t i = 0; i < 4; ++i) {
            auto a = pts[i], b = pts[(i + 1) % 4];
            // The edge keeps its place in the loop and only its curve runs the other way. With
            // flipped = 5 (binary 0101), edges 0 and 2 are turned.
            if (flipped & (1u << i)) std::swap(a, b);
            RiFaceLoopAddFaceEdge(&loop, lineEdge(a.first, a.second, b.first, b.second));
        }
        RiPrimitiveAddFaceLoop(p, loop);
        // facet() looks the range up with operator[], so a surface that did not come from here
        // would read as 0 to 0 and make facet() divide by zero.
        bounds[p] = {u0, u1};
        return p;
    }


    // Facets the surface as an n x m grid of triangle pairs turned to its
    // outward side, and leaves on each face edge the polyline of the facet
    // points along it.
    void facet(RtPrim *p, int n, int m) {
        const double u0 = bounds[p].first, u1 = bounds[p].second;
        RtFacetOutput out{};
        RtContents *c = RiContentsMatch(sizeof EXTRA_IDS / sizeof EXTRA_IDS[0], EXTRA_IDS);
        ASSERT_EQ(RiFacetOutputBegin(&out, nullptr, c, nullptr, 1, 1, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, 1),
                  0u);
        std::vector<RtFacetSurfaceVertex *> grid;
        // Points are stored row by row, n + 1 to a row and m + 1 rows, and the at() lookup below
        // depends on this order.
        for (int j = 0; j <= m; ++j)
            for (int i = 0; i <= n; ++i) {
                // svs is a deque because emplace_back() leaves earlier elements where they are.
                // The grid, the triangles and the segments all keep pointers into it, which a
                // growing vector would break.
                svs.emplace_back();
                RtFacetSurfaceVertex *sv = &svs.back();
                std::memset(static_cast<void *>(sv), 0, sizeof *sv);
                // For the half from 0.5 to 1 with n = 6, point i = 3 gets u = 0.5 + 0.5 * 3 / 6 =
                // 0.75.
                sv->u = u0 + (u1 - u0) * i / n;
                sv->v = (double)j / m;
                double uv[2] = {sv->u, sv->v}, Pu[3], Pv[3];
                RiPrimitiveSurfaceDerivs1(p, uv, sv->P, Pu, Pv);
                sv->vertex = RiFacetOutputVertex(&out, 0, uv, sv->P, nullptr, nullptr, nullptr, nullptr, nullptr);
                // Remembered so that a test can tell vertices made here from those the merge
                // inserts.
                original.insert(sv->vertex);
                grid.push_back(sv);
            }
        auto at = [&](int i, int j) { return grid[(size_t)j * (n + 1) + i]; };
        // The sense is read once, here, so a surface has to be turned to its final side before it
        // is faceted.
        const bool turned = sense(p) < 0;
        auto tri = [&](RtFacetSurfaceVertex *a, RtFacetSurfaceVertex *b, RtFacetSurfaceVertex *c3) {
            // Exchanging the last two corners reverses the triangle and keeps its first vertex.
            if (turned) std::swap(b, c3);
            RiFacetOutputPolygonBegin(&out, a->P, a->vertex);
            RiFacetOutputPolygonVertex(&out, b->P, b->vertex);
            RiFacetOutputPolygonVertex(&out, c3->P, c3->vertex);
            RiFacetOutputPolygonEnd(&out);
        };
        for (int j = 0; j < m; ++j)
            for (int i = 0; i < n; ++i) {
                // Both triangles of a cell use the diagonal from (i, j) to (i + 1, j + 1) and run
                // counter-clockwise in u, v, so the grid gives 2 * n * m triangles.
                tri(at(i, j), at(i + 1, j), at(i + 1, j + 1));
                tri(at(i, j), at(i + 1, j + 1), at(i, j + 1));
            }
        RiFacetOutputFinish(&out);
        // The status is checked after RiFacetOutputFinish(), so that a failure at any stage of the
        // output shows up before the primitive is hung on the surface.
        ASSERT_EQ(out.status & RI_FACET_OUT_FAILED, 0u);
        ASSERT_EQ(RiFacetPropertySetPointer(p, RI_FACET_PROP_FACETS, out.primitive), 0u);

        for (RtFaceEdge *fe : walkedEdges(p)) {
            double a[2], b[2];
            // Start and finish are taken along the curve, so an edge flipped by bounded() yields
            // its grid points in reverse order.
            fe->curve->methods->uvPoint(fe->curve, fe->start, a);
            fe->curve->methods->uvPoint(fe->curve, RiFaceEdgeFinish(fe), b);
            // Turns a parameter point back into grid indices. Rounding to the nearest integer
            // absorbs floating-point error: u = 0.75 on the half from 0.5 to 1 with n = 6 gives
            // 0.25 / 0.5 * 6 = 3.
            auto index = [&](const double uv[2], int *i, int *j) {
                *i = (int)std::lround((uv[0] - u0) / (u1 - u0) * n);
                *j = (int)std::lround(uv[1] * m);
            };
            int i0, j0, i1, j1;
            index(a, &i0, &j0);
            index(b, &i1, &j1);
            // Each edge follows one side of the rectangle, so one of the two differences is zero
            // and the other is n or m.
            const int steps = std::max(std::abs(i1 - i0), std::abs(j1 - j0));
            RtSegment *prev = nullptr, *firstSeg = nullptr;
            for (int k = 0; k <= steps; ++k) {
                // The integer division is exact, since each difference is 0 or plus or minus
                // steps. From i0 = 6 to i1 = 0 in 6 steps, k = 2 gives 6 + (-12) / 6 = 4.
                const int i = i0 + (i1 - i0) * k / steps, j = j0 + (j1 - j0) * k / steps;
                segments.emplace_back();
                RtSegment *s = &segments.back();
                *s = RtSegment{at(i, j)->u, at(i, j)->v, at(i, j), nullptr};
                // The chain is linked through pointers into the segments deque, whose elements
                // also stay in place as it grows.
                if (prev) prev->next = s;
                else firstSeg = s;
                prev = s;
            }
            // The model edge's shared end points, made by the first face
            // edge on it.
            RtSfEdge *model = fe->link ? fe->link->edge : nullptr;
            RtFacetSurfaceVertex *sa = at(i0, j0), *sb = at(i1, j1);
            RtFacetEdgePoint *pa, *pb;
            // A list already in the model edge's word was left by the neighbour's face edge. Both
            // faces then refer to the same two end points, which works only if the surfaces were
            // connected before either was faceted.
            if (model && model->word) {
                auto *pl = static_cast<RtFacetEdgePointList *>(model->word);
                auto near = [](RtFacetEdgePoint *q, const double *P) {
                    return std::fabs(q->P[0] - P[0]) + std::fabs(q->P[1] - P[1]) + std::fabs(q->P[2] - P[2]) < 1e-9;
                };
                // The neighbour may run the shared edge the other way, so the ends are matched by
                // position instead of by order. If the first point is not at this edge's start,
                // the last one is taken.
                pa = near(pl->first, sa->P) ? pl->first : pl->last;
                pb = pa == pl->first ? pl->last : pl->first;
            } else {
                pa = RiFacetEdgePointCreate(0.0, sa->P);
                pb = RiFacetEdgePointCreate(1.0, sb->P);
                pa->next = pb;
                RtFacetEdgePointList *pl = RiFacetEdgePointListCreate(pa, pb);
                if (model) model->word = pl;
                else ownPoints.push_back(pl);
            }
            // Each entry pairs this face's own parameter point with an end point that the
            // neighbour may share.
            RtFacetEdgeUV *ea = RiFacetEdgeUVCreate(a, pa), *eb = RiFacetEdgeUVCreate(b, pb);
            // The two entries hold the ends of the segment chain. The facet points between them
            // are reached only by following the segments, as there are no entries for them.
            ea->segment = firstSeg;
            eb->segment = prev;
            ea->next = eb;
            fe->word = RiFacetEdgeUVListCreate(ea, eb);
        }
    }

    RtPrim *merge(const std::vector<RtPrim *> &surfaces, RtNat32 copy) {
        RtGeomReference *list = nullptr;
        // The list keeps the order of the vector. It is only scaffolding for the call and is
        // destroyed below, while the surfaces stay in made.
        for (RtPrim *p : surfaces) list = (RtGeomReference *)RiGenericReferenceAppend((RtGenericReference *)list,
                                                                                    RiGenericReferenceCreate(p));
        RtPrim *merged = RiPrimitiveMergeFacets(list, copy);
        RiGenericReferenceDestroy((RtGenericReference *)list, nullptr);
        // A null result is handed back to the caller and not recorded, so TearDown() destroys real
        // primitives only.
        if (merged) results.push_back(merged);
        return merged;
    }

    // The merged mesh in representatives.
    struct Mesh {
        std::vector<std::vector<void *>> polys;
        std::map<std::pair<void *, void *>, int> directed;
        std::map<std::pair<void *, void *>, int> undirected;
        std::set<void *> verts;
    };
    static Mesh meshOf(RtPrim *merged) {
        Mesh m;
        for (auto ring : polygonsOf(merged)) {
            // Welded corners may still appear in the rings as different pointers. Without this
            // step the edges on either side of a seam would get different keys and look open.
            for (void *&v : ring) v = RiFacetMergeRepresentative(merged, v);
            for (size_t k = 0; k < ring.size(); ++k) {
                void *a = ring[k], *b = ring[(k + 1) % ring.size()];
                m.verts.insert(a);
                // The directed count shows whether neighbours agree in orientation. The undirected
                // one below, keyed by the smaller pointer first, shows how many polygons use the
                // edge.
                ++m.directed[{a, b}];
                ++m.undirected[{std::min(a, b), std::max(a, b)}];
            }
            m.polys.push_back(ring);
        }
        return m;
    }

    // The six faces of the unit cube with random edge directions and loop
    // senses, ordered, connected, turned outward and faceted.
    std::vector<RtPrim *> facetedCube(std::mt19937 &rng, int n) {
        // Bits 0, 1 and 2 of a corner's index are its x, y and z, so corner 5 (binary 101) is (1,
        // 0, 1).
        const V3 c[8] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}};
        // Each row lists a face's corners in Quad order, with u running before v. The rows do not
        // all face outward, which is left to orientOutward() below.
        const int f[6][4] = {{0, 1, 2, 3}, {4, 5, 6, 7}, {0, 1, 4, 5}, {2, 3, 6, 7}, {0, 2, 4, 6}, {1, 3, 5, 7}};
        std::vector<RtPrim *> faces;
        for (auto &k : f)
            faces.push_back(bounded(quadClass, surftest::make(Quad{c[k[0]], c[k[1]], c[k[2]], c[k[3]]}), 0, 1,
                                    rng() & 1u, rng() & 0xFu));
        RtGenericReference *list = listOf(faces);
        EXPECT_EQ(RiPrimitiveReferenceFaceEdgeOrder(list), 0u);
        // Connecting comes before orientOutward() and facet(), which both work on the joined
        // faces.
        EXPECT_EQ(RiPrimitiveReferenceConnectSurfaces(list), 0u);
        orientOutward(list, faces);
        RiGenericReferenceDestroy(list, nullptr);
        // Checks the orientation before any facets are made. Faces that all pointed inward would
        // give -1.
        EXPECT_NEAR(faceVolume(faces), 1.0, 1e-12);
        for (RtPrim *p : faces) facet(p, n, n);
        return faces;
    }

    // A closed, consistently oriented triangle mesh of the unit cube.
    static void expectClosedCube(RtPrim *merged, int n) {
        ASSERT_NE(merged, nullptr);
        Mesh m = meshOf(merged);
        // Six faces of n * n cells with two triangles each: 108 triangles for n = 3.
        EXPECT_EQ(m.polys.size(), 6u * 2u * (size_t)(n * n));
        for (auto &ring : m.polys) EXPECT_EQ(ring.size(), 3u);
        for (auto &[e, k] : m.undirected) EXPECT_EQ(k, 2) << "every edge shared by exactly two triangles";
        for (auto &[e, k] : m.directed) EXPECT_EQ(k, 1) << "neighbours run their shared edge opposite ways";
        // Euler's formula for a closed surface without handles. For n = 3 there are 56 vertices,
        // 162 edges and 108 triangles, and 56 - 162 + 108 = 2. Corners left unwelded would raise
        // the vertex count.
        EXPECT_EQ((long)m.verts.size() - (long)m.undirected.size() + (long)m.polys.size(), 2);
        double volume = 0;
        for (auto &ring : m.polys) {
            if (ring.size() != 3) continue;
            const V3 a = worldOf(merged, ring[0]), b = worldOf(merged, ring[1]), c = worldOf(merged, ring[2]);
            // Sums the signed volumes of the tetrahedra from the origin to each triangle. They add
            // up to +1 only if the triangles face outward; a mesh turned inside out would give -1.
            volume += dot(a, cross(b, c)) / 6.0;
        }
        EXPECT_NEAR(volume, 1.0, 1e-12);
    }

    RtSurfaceClass *quadClass = nullptr, *cylinderClass = nullptr;
    std::vector<RtPrim *> made, results;
    // The u range of each surface, written by bounded() and read by facet().
    std::map<RtPrim *, std::pair<double, double>> bounds;
    std::deque<RtFacetSurfaceVertex> svs;
    std::deque<RtSegment> segments;
    std::vector<RtFacetEdgePointList *> ownPoints;
    std::set<void *> original;
};

TEST_F(MergeList, CubeOfRandomQuadsMergesIntoAClosedMeshOfVolumeOne) {
    std::mt19937 rng(2026);
    // The generator runs on through the loop, so each of the four rounds draws its own edge
    // directions and loop senses. Move and copy form take turns.
    for (RtNat32 copy : {0u, 1u, 0u, 1u}) {
        std::vector<RtPrim *> faces = facetedCube(rng, 3);
        RtPrim *merged = merge(faces, copy);
        // The copy form must leave the facets on the surfaces and the move form must take them
        // away.
        for (RtPrim *p : faces) EXPECT_EQ(RiFacetPropertyPointer(p, RI_FACET_PROP_FACETS) != nullptr, copy != 0);
        expectClosedCube(merged, 3);
    }
}

// Corner vertices belong to one call: a second merge of the same surfaces,
// after the first result is gone, welds again into a closed mesh.
TEST_F(MergeList, CopyFormMergesAgainAfterTheFirstResultIsGone) {
    std::mt19937 rng(7);
    std::vector<RtPrim *> faces = facetedCube(rng, 2);
    RtPrim *first = merge(faces, 1);
    expectClosedCube(first, 2);
    // Taken out of results before it is destroyed, or TearDown() would destroy it a second time.
    results.erase(std::find(results.begin(), results.end(), first));
    RiPrimitiveDestroy(first);
    expectClosedCube(merge(faces, 1), 2);
    // The move form has to come last, since it strips the surfaces of the facets that another
    // merge would need.
    expectClosedCube(merge(faces, 0), 2);
}

// Covers a null list, a list with nothing faceted in it and a mixed list. The first two give no
// primitive at all.
TEST_F(MergeList, OnlyFacetedSurfacesTakePart) {
    EXPECT_EQ(RiPrimitiveMergeFacets(nullptr, 0), nullptr);
    RtPrim *bare = bounded(quadClass, surftest::make(Quad{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}), 0, 1);
    EXPECT_EQ(merge({bare}, 0), nullptr);
    RtPrim *faceted = bounded(quadClass, surftest::make(Quad{{0, 0, 2}, {1, 0, 2}, {0, 1, 2}, {1, 1, 2}}), 0, 1);
    facet(faceted, 2, 3);
    const size_t before = polygonsOf((RtPrim *)RiFacetPropertyPointer(faceted, RI_FACET_PROP_FACETS)).size();
    // The unfaceted surface stands on both sides of the faceted one, and the merged count must
    // still be the 2 * 2 * 3 = 12 triangles of the faceted one alone.
    RtPrim *merged = merge({bare, faceted, bare}, 1);
    ASSERT_NE(merged, nullptr);
    EXPECT_EQ(polygonsOf(merged).size(), before);
    ASSERT_NE(RiFacetPropertyPointer(faceted, RI_FACET_PROP_FACETS), nullptr) << "copy form keeps the facets";
    EXPECT_EQ(polygonsOf((RtPrim *)RiFacetPropertyPointer(faceted, RI_FACET_PROP_FACETS)).size(), before);
}

TEST_F(MergeList, HalfCylindersAtDifferentDensitiesMergeWithoutTJunctions) {
    const struct {
        int na, ma, nb, mb;
    } cases[] = {{4, 2, 6, 3}, {3, 1, 3, 5}, {5, 4, 2, 7}};
    for (auto k : cases) {
        // Only the vertices of this case's two facet() calls should count as original.
        original.clear();
        RtPrim *a = bounded(cylinderClass, nullptr, 0.0, 0.5), *b = bounded(cylinderClass, nullptr, 0.5, 1.0);
        RtGenericReference *list = listOf({a, b});
        ASSERT_EQ(RiPrimitiveReferenceConnectSurfaces(list), 0u);
        RiGenericReferenceDestroy(list, nullptr);
        facet(a, k.na, k.ma);
        facet(b, k.nb, k.mb);
        RtPrim *merged = merge({a, b}, 0);
        ASSERT_NE(merged, nullptr);
        Mesh m = meshOf(merged);
        // Inserted points lengthen existing polygons and do not split them, so the count stays
        // that of the grids: 2 * (4 * 2 + 6 * 3) = 52 in the first case.
        EXPECT_EQ(m.polys.size(), (size_t)(2 * (k.na * k.ma + k.nb * k.mb)));
        std::vector<V3> pos;
        for (void *v : m.verts) pos.push_back(worldOf(merged, v));
        for (auto &[e, n] : m.undirected) {
            const V3 p = worldOf(merged, e.first), q = worldOf(merged, e.second);
            // An edge with both ends at z = 0 or both at z = 1 lies on an open end of the tube and
            // has one polygon. The others, seams included, need two.
            const bool rim = (std::fabs(p[2]) < 1e-12 && std::fabs(q[2]) < 1e-12) ||
                             (std::fabs(p[2] - 1) < 1e-12 && std::fabs(q[2] - 1) < 1e-12);
            EXPECT_EQ(n, rim ? 1 : 2) << p[0] << " " << p[1] << " " << p[2] << " - " << q[0] << " " << q[1] << " "
                                      << q[2];
            // No vertex lies inside an edge.
            for (const V3 &r : pos) {
                const V3 d{q[0] - p[0], q[1] - p[1], q[2] - p[2]}, w{r[0] - p[0], r[1] - p[1], r[2] - p[2]};
                // s is the place of r along the edge, 0 at p and 1 at q. For p = (1,0,0), q =
                // (1,0,1) and r = (1,0,0.5), s is 0.5 and the distance below is 0, which fails the
                // test.
                const double len2 = dot(d, d), s = dot(w, d) / len2;
                // Skips the edge's own ends and the points beyond them, which cannot lie inside
                // it.
                if (s <= 1e-9 || s >= 1 - 1e-9) continue;
                const V3 x = cross(w, d);
                // The length of the cross product divided by the edge length is the distance of r
                // from the line through p and q.
                EXPECT_GT(std::sqrt(dot(x, x) / len2), 1e-7) << "T-junction";
            }
        }
        // Inserted vertices lie on the seam lines x = +-1, y = 0.
        size_t inserted = 0;
        // The rings are read without representatives here, so their pointers can be looked up
        // among those facet() stored. A vertex is counted once for each polygon using it, which is
        // enough for a check above zero.
        for (auto ring : polygonsOf(merged))
            for (void *v : ring)
                if (!original.count(v)) {
                    ++inserted;
                    const V3 p = worldOf(merged, v);
                    EXPECT_NEAR(std::fabs(p[0]), 1.0, 1e-9);
                    EXPECT_NEAR(p[1], 0.0, 1e-9);
                }
        EXPECT_GT(inserted, 0u);
    }
}

// A neighbour left out of the list keeps its facets whole, and the result
// refers to no vertex of it.
TEST_F(MergeList, NeighbourOutsideTheListIsLeftAlone) {
    RtPrim *a = bounded(quadClass, surftest::make(Quad{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}), 0, 1);
    // Shares the edge from (1,0,0) to (1,1,0) with the first quad. The densities 2 and 3 differ,
    // so any stitching across that edge would have to change the neighbour's polygons.
    RtPrim *b = bounded(quadClass, surftest::make(Quad{{1, 0, 0}, {2, 0, 0}, {1, 1, 0}, {2, 1, 0}}), 0, 1);
    RtGenericReference *list = listOf({a, b});
    ASSERT_EQ(RiPrimitiveReferenceConnectSurfaces(list), 0u);
    RiGenericReferenceDestroy(list, nullptr);
    facet(a, 2, 2);
    facet(b, 3, 3);
    auto *fb = (RtPrim *)RiFacetPropertyPointer(b, RI_FACET_PROP_FACETS);
    // A snapshot of the vertex pointers, so the later comparison notices replaced or inserted
    // vertices as well as a changed count.
    const std::vector<std::vector<void *>> before = polygonsOf(fb);
    RtPrim *merged = merge({a}, 0);
    ASSERT_NE(merged, nullptr);
    EXPECT_EQ(polygonsOf(merged).size(), 8u);
    ASSERT_EQ(RiFacetPropertyPointer(b, RI_FACET_PROP_FACETS), fb);
    EXPECT_EQ(polygonsOf(fb), before);
    std::set<void *> own;
    for (auto &ring : before)
        for (void *v : ring) {
            own.insert(v);
            // A vertex that is its own representative has not been welded to another one.
            EXPECT_EQ(RiFacetMergeRepresentative(fb, v), v);
        }
    for (auto &ring : polygonsOf(merged))
        for (void *v : ring) EXPECT_FALSE(own.count(RiFacetMergeRepresentative(merged, v)));
}
