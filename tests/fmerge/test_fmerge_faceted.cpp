// Connected models through the faceting call: the six faces of a unit cube
// given as bilinear patches with random edge directions and loop senses are
// put in order, connected and turned outward by the surface module, faceted
// by the faceter and merged. The merged mesh must be closed (every edge used
// by exactly two polygons, in opposite directions), of Euler characteristic
// 2 and of volume 1.
//
// A face whose loop runs clockwise round its parameter square is that face
// seen from the other side; the points covering puts on a shared edge
// between its samples stay in the face's loops while the facets live, so
// that merging gives the neighbour the same vertices.
#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "facetsurf/facetsurf_fixture.h"
#include "fmerge/fmerge_shared.h"
#include "quarn/rifacet.h"
#include "rifacet/merge.h"

namespace {

using namespace fmergetest;

} // namespace

// Levels of the two faces and the trim method.
struct DiagonalCase {
    int la, lb;
    RtNat32 method;
};

class FacetedMerge : public FacetSurfTest {
protected:
    void SetUp() override {
        FacetSurfTest::SetUp();
        lineClass = surftest::makeLineClass();
    }
    void TearDown() override {
        for (RtPrim *p : results) RiPrimitiveDestroy(p);
        for (RtPrim *p : made) RiPrimitiveDestroy(p);
        if (refinement) RiFacetRefinementDestroy(refinement);
        FacetSurfTest::TearDown();
    }

    RtFaceEdge *lineEdge(double x0, double y0, double x1, double y1) {
        surftest::Line l{{x0, y0}, {x1, y1}};
        return RiFaceEdgeCreate(lineClass, surftest::make(l), 0.0, 1.0, 0, 1, 0, nullptr);
    }

    // A bilinear patch over corners p00, p10, p01, p11 bounded by a loop
    // round its parameter square: clockwise when cw, edge k backwards when
    // bit k of flipped is set.
    RtPrim *patch(const V3 &p00, const V3 &p10, const V3 &p01, const V3 &p11, bool cw, unsigned flipped) {
        const double corners[12] = {p00[0], p00[1], p00[2], p10[0], p10[1], p10[2],
                                    p01[0], p01[1], p01[2], p11[0], p11[1], p11[2]};
        RtPrim *p = RiPrimitiveCreateBiLinearPatch(0, corners);
        if (!p) return nullptr;
        made.push_back(p);
        share(p);
        std::vector<std::pair<double, double>> pts = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        if (cw) std::reverse(pts.begin(), pts.end());
        RtFaceLoop *loop = nullptr;
        for (size_t i = 0; i < 4; ++i) {
            auto a = pts[i], b = pts[(i + 1) % 4];
            if (flipped & (1u << i)) std::swap(a, b);
            RiFaceLoopAddFaceEdge(&loop, lineEdge(a.first, a.second, b.first, b.second));
        }
        EXPECT_EQ(RiPrimitiveAddFaceLoop(p, loop), 0u);
        return p;
    }

    // Facets whose vertices can be welded to a neighbour's (the Share-* bits).
    static void share(RtPrim *p) { EXPECT_EQ(RiPrimitiveSetSurfaceFlags(p, 0x3F0000u, 0x3F0000u), 0u); }

    RtFacetRefinement *makeRefinement(int level) {
        return fmergetest::chordRefinement(level);
    }

    // Two patches side by side, over [0, 1] and [1, 2] along x, each
    // trimmed by a loop round its parameter square, connected.
    void sideBySide(RtPrim *&a, RtPrim *&b) {
        const double left[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
        const double right[12] = {1, 0, 0, 2, 0, 0, 1, 1, 0, 2, 1, 0};
        a = RiPrimitiveCreateBiLinearPatch(0, left), b = RiPrimitiveCreateBiLinearPatch(0, right);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        made.push_back(a);
        made.push_back(b);
        for (RtPrim *p : {a, b}) {
            RtFaceLoop *loop = nullptr;
            const std::pair<double, double> pts[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
            for (size_t i = 0; i < 4; ++i)
                RiFaceLoopAddFaceEdge(&loop, lineEdge(pts[i].first, pts[i].second, pts[(i + 1) % 4].first,
                                                      pts[(i + 1) % 4].second));
            ASSERT_EQ(RiPrimitiveAddFaceLoop(p, loop), 0u);
        }
        RtGenericReference *list = listOf({a, b});
        ASSERT_EQ(RiPrimitiveReferenceConnectSurfaces(list), 0u);
        RiGenericReferenceDestroy(list, nullptr);
    }

    RtPrim *merge(const std::vector<RtPrim *> &surfaces, RtNat32 copy) {
        RtGeomReference *list = reinterpret_cast<RtGeomReference *>(listOf(surfaces));
        RtPrim *merged = RiPrimitiveMergeFacets(list, copy);
        RiGenericReferenceDestroy(reinterpret_cast<RtGenericReference *>(list), nullptr);
        if (merged) results.push_back(merged);
        return merged;
    }

    void diagonalMerge(const DiagonalCase *cases, size_t count);

    RtSurfaceCurveClass *lineClass = nullptr;
    RtFacetRefinement *refinement = nullptr;
    std::vector<RtPrim *> made, results;
};

TEST_F(FacetedMerge, CubeOfBilinearPatchesFacetsAndMergesIntoAClosedMeshOfVolumeOne) {
    const V3 c[8] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}};
    const int f[6][4] = {{0, 1, 2, 3}, {4, 5, 6, 7}, {0, 1, 4, 5}, {2, 3, 6, 7}, {0, 2, 4, 6}, {1, 3, 5, 7}};
    std::mt19937 rng(4243);
    const struct {
        int level;
        RtNat32 copy;
    } cases[] = {{1, 0}, {2, 1}, {2, 0}};
    for (auto k : cases) {
        SCOPED_TRACE(k.level);
        std::vector<RtPrim *> faces;
        for (auto &q : f) faces.push_back(patch(c[q[0]], c[q[1]], c[q[2]], c[q[3]], rng() & 1u, rng() & 0xFu));
        for (RtPrim *p : faces) ASSERT_NE(p, nullptr);
        RtGenericReference *list = listOf(faces);
        EXPECT_EQ(RiPrimitiveReferenceFaceEdgeOrder(list), 0u);
        // Face-edge order makes every loop run head to tail.
        for (RtPrim *p : faces) {
            std::vector<RtFaceEdge *> edges = walkedEdges(p);
            ASSERT_EQ(edges.size(), 4u);
            for (size_t i = 0; i < 4; ++i) {
                double a[2], b[2];
                RtFaceEdge *e = edges[i], *n = edges[(i + 1) % 4];
                e->curve->methods->uvPoint(e->curve, RiFaceEdgeFinish(e), a);
                n->curve->methods->uvPoint(n->curve, n->start, b);
                EXPECT_NEAR(a[0], b[0], 1e-12);
                EXPECT_NEAR(a[1], b[1], 1e-12);
            }
        }
        capturedDiagnostics().clear();
        EXPECT_EQ(RiPrimitiveReferenceConnectSurfaces(list), 0u);
        EXPECT_EQ(lastConnectReport(), 100.0);
        std::set<RtSfEdge *> model;
        for (RtPrim *p : faces)
            for (RtFaceEdge *fe : walkedEdges(p))
                if (fe->link && fe->link->edge) model.insert(fe->link->edge);
        EXPECT_EQ(model.size(), 12u);
        orientOutward(list, faces);
        RiGenericReferenceDestroy(list, nullptr);
        EXPECT_NEAR(faceVolume(faces), 1.0, 1e-12);
        for (RtPrim *p : faces) EXPECT_GT(faceVolume({p}, {0.5, 0.5, 0.5}), 0) << "every normal outward";

        if (refinement) RiFacetRefinementDestroy(refinement);
        refinement = makeRefinement(k.level);
        for (RtPrim *p : faces) {
            ASSERT_EQ(RiPrimitiveSetFacetRefinement(p, refinement), 0u);
            ASSERT_EQ(RiPrimitiveCreateFacets(p, nullptr), 0u);
            ASSERT_NE(facetsOf(p), nullptr);
        }
        RtPrim *merged = merge(faces, k.copy);
        ASSERT_NE(merged, nullptr);
        std::map<std::pair<void *, void *>, int> directed, undirected;
        std::set<void *> verts;
        size_t polys = 0;
        double volume = 0;
        for (auto ring : polygonsOf(merged)) {
            for (void *&v : ring) v = RiFacetMergeRepresentative(merged, v);
            ASSERT_GE(ring.size(), 3u);
            ++polys;
            for (size_t i = 0; i < ring.size(); ++i) {
                void *a = ring[i], *b = ring[(i + 1) % ring.size()];
                verts.insert(a);
                ++directed[{a, b}];
                ++undirected[{std::min(a, b), std::max(a, b)}];
            }
            const V3 o = worldOf(merged, ring[0]);
            for (size_t i = 1; i + 1 < ring.size(); ++i)
                volume += dot(o, cross(worldOf(merged, ring[i]), worldOf(merged, ring[i + 1]))) / 6.0;
        }
        EXPECT_GE(polys, 12u);
        for (auto &[e, n] : undirected) {
            const V3 p = worldOf(merged, e.first), q = worldOf(merged, e.second);
            EXPECT_EQ(n, 2) << "open or overused edge " << p[0] << " " << p[1] << " " << p[2] << " - " << q[0]
                            << " " << q[1] << " " << q[2];
        }
        for (auto &[e, n] : directed) EXPECT_EQ(n, 1) << "neighbours run their shared edge opposite ways";
        EXPECT_EQ((long)verts.size() - (long)undirected.size() + (long)polys, 2);
        EXPECT_NEAR(volume, 1.0, 1e-12);
        for (RtPrim *p : faces) {
            RiPrimitiveDestroy(p);
            made.erase(std::find(made.begin(), made.end(), p));
        }
    }
}

// Two trimmed patches of the same plane share a diagonal model edge that
// crosses the quadtree of each: faceted at different densities, the points
// where quad sides cross the edge differ from face to face. Merged, no
// vertex may lie inside an edge (no T-junction) and every edge off the
// outer square is used by exactly two polygons. (At level 3 the edge passes
// through quad corners.)
void FacetedMerge::diagonalMerge(const DiagonalCase *cases, size_t count) {
    const double corners[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
    for (size_t c = 0; c < count; ++c) {
        const DiagonalCase k = cases[c];
        SCOPED_TRACE(testing::Message() << k.la << " " << k.lb << " method " << k.method);
        ASSERT_EQ(setControl(RI_CONTROL_FACET_TRIM_METHOD, RI_TYPE_ENUM, k.method), 0u);
        RtPrim *a = RiPrimitiveCreateBiLinearPatch(0, corners), *b = RiPrimitiveCreateBiLinearPatch(0, corners);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        made.push_back(a);
        made.push_back(b);
        share(a);
        share(b);
        auto loopOf = [&](const std::vector<std::pair<double, double>> &pts) {
            RtFaceLoop *loop = nullptr;
            for (size_t i = 0; i < pts.size(); ++i) {
                auto p = pts[i], q = pts[(i + 1) % pts.size()];
                RiFaceLoopAddFaceEdge(&loop, lineEdge(p.first, p.second, q.first, q.second));
            }
            return loop;
        };
        // Counter-clockwise: a runs the diagonal from (1, 0) to (0.1, 0.9)
        // ... through a kink so that it is no straight quad line.
        ASSERT_EQ(RiPrimitiveAddFaceLoop(a, loopOf({{0, 0}, {1, 0}, {0.3, 0.55}, {0, 1}})), 0u);
        ASSERT_EQ(RiPrimitiveAddFaceLoop(b, loopOf({{1, 0}, {1, 1}, {0, 1}, {0.3, 0.55}})), 0u);
        RtGenericReference *list = listOf({a, b});
        ASSERT_EQ(RiPrimitiveReferenceConnectSurfaces(list), 0u);
        RiGenericReferenceDestroy(list, nullptr);
        RtFacetRefinement *ra = makeRefinement(k.la), *rb = makeRefinement(k.lb);
        ASSERT_EQ(RiPrimitiveSetFacetRefinement(a, ra), 0u);
        ASSERT_EQ(RiPrimitiveSetFacetRefinement(b, rb), 0u);
        ASSERT_EQ(RiPrimitiveCreateFacets(a, nullptr), 0u);
        ASSERT_EQ(RiPrimitiveCreateFacets(b, nullptr), 0u);
        RiFacetRefinementDestroy(ra);
        RiFacetRefinementDestroy(rb);
        RtPrim *merged = merge({a, b}, 0);
        ASSERT_NE(merged, nullptr);
        std::map<std::pair<void *, void *>, int> undirected;
        std::set<void *> verts;
        double area = 0;
        for (auto ring : polygonsOf(merged)) {
            for (void *&v : ring) v = RiFacetMergeRepresentative(merged, v);
            for (size_t i = 0; i < ring.size(); ++i) {
                void *p = ring[i], *q = ring[(i + 1) % ring.size()];
                verts.insert(p);
                ++undirected[{std::min(p, q), std::max(p, q)}];
            }
            const V3 o = worldOf(merged, ring[0]);
            for (size_t i = 1; i + 1 < ring.size(); ++i) {
                const V3 p = worldOf(merged, ring[i]), q = worldOf(merged, ring[i + 1]);
                area += 0.5 * ((p[0] - o[0]) * (q[1] - o[1]) - (p[1] - o[1]) * (q[0] - o[0]));
            }
        }
        EXPECT_NEAR(area, 1.0, 1e-12);
        std::vector<V3> pos;
        for (void *v : verts) pos.push_back(worldOf(merged, v));
        auto onSquare = [](const V3 &p) {
            return std::fabs(p[0]) < 1e-12 || std::fabs(p[0] - 1) < 1e-12 || std::fabs(p[1]) < 1e-12 ||
                   std::fabs(p[1] - 1) < 1e-12;
        };
        int tJunctions = 0;
        for (auto &[e, n] : undirected) {
            const V3 p = worldOf(merged, e.first), q = worldOf(merged, e.second);
            const bool rim = onSquare(p) && onSquare(q) &&
                             (std::fabs(p[0] - q[0]) < 1e-12 || std::fabs(p[1] - q[1]) < 1e-12);
            EXPECT_EQ(n, rim ? 1 : 2) << p[0] << " " << p[1] << " - " << q[0] << " " << q[1];
            for (const V3 &r : pos) {
                const V3 d{q[0] - p[0], q[1] - p[1], q[2] - p[2]}, w{r[0] - p[0], r[1] - p[1], r[2] - p[2]};
                const double len2 = dot(d, d), s = dot(w, d) / len2;
                if (s <= 1e-9 || s >= 1 - 1e-9) continue;
                const V3 x = cross(w, d);
                if (std::sqrt(dot(x, x) / len2) <= 1e-9) ++tJunctions;
            }
        }
        EXPECT_EQ(tJunctions, 0);
        for (RtPrim *p : {a, b}) {
            RiPrimitiveDestroy(p);
            made.erase(std::find(made.begin(), made.end(), p));
        }
    }
    setControl(RI_CONTROL_FACET_TRIM_METHOD, RI_TYPE_ENUM, 0);
}

TEST_F(FacetedMerge, TrimmedPatchesSharingADiagonalMergeWithoutTJunctions) {
    const DiagonalCase cases[] = {{2, 4, 0}, {3, 1, 0}, {1, 3, 0}};
    diagonalMerge(cases, 3);
}

// The same under the trimmed-region output (trim method 1): each loop runs
// along two sides of its root, and the points the output thins away must
// not stay on the shared edge's chain.
TEST_F(FacetedMerge, TrimmedPatchesSharingADiagonalMergeWithoutTJunctionsByTheRegionOutput) {
    const DiagonalCase cases[] = {{2, 4, 1}, {3, 1, 1}, {1, 3, 1}};
    diagonalMerge(cases, 3);
}

// Two trimmed patches side by side, their loops on their domains' sides,
// faceted at different densities: the facets of a trimmed face carry the
// covert link, so the merge takes both faces whole.
TEST_F(FacetedMerge, TrimmedNeighboursAtDifferentDensitiesMerge) {
    RtPrim *a = nullptr, *b = nullptr;
    ASSERT_NO_FATAL_FAILURE(sideBySide(a, b));
    RtFacetRefinement *ra = makeRefinement(1), *rb = makeRefinement(3);
    ASSERT_EQ(RiPrimitiveSetFacetRefinement(a, ra), 0u);
    ASSERT_EQ(RiPrimitiveSetFacetRefinement(b, rb), 0u);
    ASSERT_EQ(RiPrimitiveCreateFacets(a, nullptr), 0u);
    ASSERT_EQ(RiPrimitiveCreateFacets(b, nullptr), 0u);
    RiFacetRefinementDestroy(ra);
    RiFacetRefinementDestroy(rb);
    for (RtPrim *p : {a, b}) {
        ASSERT_NE(facetsOf(p), nullptr);
        EXPECT_GE(RiContentsFindOffset(facetsOf(p)->contents, RI_VERT_COVERT), 0);
    }
    const size_t na = polygonsOf(facetsOf(a)).size(), nb = polygonsOf(facetsOf(b)).size();
    ASSERT_GT(na, 0u);
    ASSERT_GT(nb, 0u);
    RtPrim *merged = merge({a, b}, 1);
    ASSERT_NE(merged, nullptr);
    double area = 0;
    size_t polys = 0;
    for (auto ring : polygonsOf(merged)) {
        ++polys;
        for (void *&v : ring) v = RiFacetMergeRepresentative(merged, v);
        const V3 o = worldOf(merged, ring[0]);
        for (size_t i = 1; i + 1 < ring.size(); ++i) {
            const V3 p = worldOf(merged, ring[i]), q = worldOf(merged, ring[i + 1]);
            area += 0.5 * ((p[0] - o[0]) * (q[1] - o[1]) - (p[1] - o[1]) * (q[0] - o[0]));
        }
    }
    EXPECT_EQ(polys, na + nb);
    EXPECT_NEAR(area, 2.0, 1e-12);
}

// A trimmed face keeps its loops while its facets live: every edge polyline
// entry leads to its segment in them, and the chain from one entry to the
// next holds the points the covering put on the edge between them (where
// quad sides cross the shared kinked diagonal), each a vertex of the facets.
// Released with the facets, no entry leads anywhere, also when the
// keep-edges control keeps the polylines themselves.
TEST_F(FacetedMerge, EdgePolylinesLeadIntoTheKeptLoopsUntilTheFacetsGo) {
    const double corners[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
    for (RtNat32 keep : {0u, 1u}) {
        SCOPED_TRACE(keep);
        ASSERT_EQ(setControl(RI_CONTROL_FACET_KEEP_EDGES, RI_TYPE_BOOLEAN, keep), 0u);
        RtPrim *a = RiPrimitiveCreateBiLinearPatch(0, corners), *b = RiPrimitiveCreateBiLinearPatch(0, corners);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        made.push_back(a);
        made.push_back(b);
        auto loopOf = [&](const std::vector<std::pair<double, double>> &pts) {
            RtFaceLoop *loop = nullptr;
            for (size_t i = 0; i < pts.size(); ++i) {
                auto p = pts[i], q = pts[(i + 1) % pts.size()];
                RiFaceLoopAddFaceEdge(&loop, lineEdge(p.first, p.second, q.first, q.second));
            }
            return loop;
        };
        ASSERT_EQ(RiPrimitiveAddFaceLoop(a, loopOf({{0, 0}, {1, 0}, {0.3, 0.55}, {0, 1}})), 0u);
        ASSERT_EQ(RiPrimitiveAddFaceLoop(b, loopOf({{1, 0}, {1, 1}, {0, 1}, {0.3, 0.55}})), 0u);
        RtGenericReference *list = listOf({a, b});
        ASSERT_EQ(RiPrimitiveReferenceConnectSurfaces(list), 0u);
        RiGenericReferenceDestroy(list, nullptr);
        if (refinement) RiFacetRefinementDestroy(refinement);
        refinement = makeRefinement(3);
        size_t lists = 0, between = 0;
        for (RtPrim *p : {a, b}) {
            ASSERT_EQ(RiPrimitiveSetFacetRefinement(p, refinement), 0u);
            ASSERT_EQ(RiPrimitiveCreateFacets(p, nullptr), 0u);
            ASSERT_NE(facetsOf(p), nullptr);
            for (RtFaceEdge *fe : walkedEdges(p)) {
                // The shared edges have polylines; the others are the face's own.
                auto *uv = static_cast<RtFacetEdgeUVList *>(fe->word);
                if (!uv) continue;
                ++lists;
                for (RtFacetEdgeUV *u = uv->first; u; u = u->next) {
                    ASSERT_NE(u->segment, nullptr);
                    if (u == uv->last) break;
                    // From this entry to the next one way round or the other.
                    RtFacetEdgeUV *n = u->next;
                    std::vector<RtSegment *> run;
                    bool reached = false;
                    for (RtFacetEdgeUV *from : {u, n}) {
                        run.clear();
                        RtFacetEdgeUV *to = from == u ? n : u;
                        for (RtSegment *s = from->segment->next; s && run.size() < 64; s = s->next) {
                            if (s == to->segment) {
                                reached = true;
                                break;
                            }
                            // Off the stretch: the chain runs the other way.
                            const double cr = (s->x - u->u) * (n->v - u->v) - (s->y - u->v) * (n->u - u->u);
                            if (std::fabs(cr) > 1e-12) break;
                            run.push_back(s);
                        }
                        if (reached) break;
                    }
                    ASSERT_TRUE(reached);
                    for (RtSegment *s : run) {
                        auto *v = static_cast<RtFacetSurfaceVertex *>(s->data);
                        ASSERT_NE(v, nullptr);
                        EXPECT_TRUE(v->vertex || (v->share && v->share->vertex)) << "a facet vertex";
                        ++between;
                    }
                }
            }
        }
        EXPECT_EQ(lists, 4u);
        EXPECT_GT(between, 8u);
        for (RtPrim *p : {a, b}) {
            ASSERT_EQ(RiPrimitiveDestroyFacets(p), 0u);
            size_t kept = 0;
            for (RtFaceEdge *fe : walkedEdges(p)) {
                auto *uv = static_cast<RtFacetEdgeUVList *>(fe->word);
                kept += uv != nullptr;
                for (RtFacetEdgeUV *u = uv ? uv->first : nullptr; u; u = u->next) {
                    EXPECT_EQ(u->segment, nullptr);
                    if (u == uv->last) break;
                }
            }
            EXPECT_EQ(kept, keep ? 2u : 0u);
        }
    }
    setControl(RI_CONTROL_FACET_KEEP_EDGES, RI_TYPE_BOOLEAN, 0);
}
