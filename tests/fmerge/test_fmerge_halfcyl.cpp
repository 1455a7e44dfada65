// Two half-cylinders sharing their two seam lines, faceted by the faceter at
// different chord errors and merged: every edge inside the tube is used by
// two triangles, no vertex lies inside another triangle's edge, and every
// vertex the merge added to a face sits on one of the seam lines.
#include <map>
#include <set>

#include "facetsurf/facetsurf_fixture.h"
#include "fmerge/fmerge_shared.h"
#include "quarn/rifacet.h"
#include "rifacet/merge.h"

namespace {

using namespace fmergetest;

class HalfCylinderMerge : public FacetSurfTest {
protected:
    void SetUp() override {
        FacetSurfTest::SetUp();
        lineClass = surftest::makeLineClass();
        cylinderClass = RiSurfaceClassCreate();
        RiSurfaceClassSetName(cylinderClass, "cylinder");
        RiSurfaceClassSetCallBack(cylinderClass, RI_SURF_CB_POINT, (RtFunc)cylinderPoint);
        RiSurfaceClassSetCallBack(cylinderClass, RI_SURF_CB_DERIVS1, (RtFunc)cylinderDerivs1);
    }
    void TearDown() override {
        for (RtPrim *p : results) RiPrimitiveDestroy(p);
        for (RtPrim *p : made) RiPrimitiveDestroy(p);
        FacetSurfTest::TearDown();
    }

    // The cylinder over u in [u0, u1], v in [0, 1], bounded by a loop round
    // its parameter rectangle, its facets shareable with a neighbour's.
    RtPrim *half(double u0, double u1) {
        RtPrim *p = RiPrimitiveCreateSurface(cylinderClass, nullptr);
        if (!p) return nullptr;
        made.push_back(p);
        double b[4] = {u0, u1, 0, 1};
        RtData d{};
        d.type = RI_TYPE_GENERICPTR;
        d.u.ptr = b;
        RiPrimitiveSetProperty(p, RI_SURF_PROP_UV_BOUND, &d);
        EXPECT_EQ(RiPrimitiveSetSurfaceFlags(p, 0x3F0000u, 0x3F0000u), 0u);
        const std::pair<double, double> pts[4] = {{u0, 0}, {u1, 0}, {u1, 1}, {u0, 1}};
        RtFaceLoop *loop = nullptr;
        for (size_t i = 0; i < 4; ++i) {
            surftest::Line l{{pts[i].first, pts[i].second}, {pts[(i + 1) % 4].first, pts[(i + 1) % 4].second}};
            RiFaceLoopAddFaceEdge(&loop, RiFaceEdgeCreate(lineClass, surftest::make(l), 0.0, 1.0, 0, 1, 0, nullptr));
        }
        EXPECT_EQ(RiPrimitiveAddFaceLoop(p, loop), 0u);
        return p;
    }

    void facet(RtPrim *p, double chord) {
        RtFacetRefinement *r = RiFacetRefinementCreate();
        RtData v{};
        v.type = RI_TYPE_DOUBLE;
        v.u.d = chord;
        RiFacetRefinementSetCriterion(r, RI_FACET_CRIT_SURF_DEV, &v);
        v.u.d = 0;
        RiFacetRefinementSetCriterion(r, RI_FACET_CRIT_FLATNESS, &v);
        ASSERT_EQ(RiPrimitiveSetFacetRefinement(p, r), 0u);
        RiFacetRefinementDestroy(r);
        ASSERT_EQ(RiPrimitiveCreateFacets(p, nullptr), 0u);
        ASSERT_NE(facetsOf(p), nullptr);
    }

    RtSurfaceCurveClass *lineClass = nullptr;
    RtSurfaceClass *cylinderClass = nullptr;
    std::vector<RtPrim *> made, results;
};

// Every vertex of a primitive's vertex ring.
std::vector<void *> vertexRing(RtPrim *prim) {
    std::vector<void *> out;
    RtData d{};
    if (RiPrimitiveGetProperty(prim, RI_PROP_VERTS, &d) != 0) return out;
    void *first = ptrOf(d);
    for (void *v = first; v && out.size() < 1000000;) {
        out.push_back(v);
        RtData n{};
        if (RiVertexGetProperty(prim, v, RI_VERT_NEXT, &n) != 0) break;
        v = ptrOf(n);
        if (v == first) break;
    }
    return out;
}

// In copy form the merged polygons refer to the welded vertices outright;
// in move form they are read through the covert links.
TEST_F(HalfCylinderMerge, HalvesFacetedAtDifferentChordErrorsMergeWithoutTJunctions) {
    const struct {
        double a, b;
        RtNat32 copy;
        bool inserts;
    } cases[] = {{0.02, 0.002, 1, true},   {0.001, 0.01, 1, true},  {0.005, 0.005, 1, false},
                 {0.02, 0.002, 0, true},   {0.001, 0.01, 0, true},  {0.005, 0.005, 0, false}};
    for (auto k : cases) {
        SCOPED_TRACE(testing::Message() << k.a << " / " << k.b << " copy " << k.copy);
        RtPrim *a = half(0.0, 0.5), *b = half(0.5, 1.0);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        RtGenericReference *list = listOf({a, b});
        ASSERT_EQ(RiPrimitiveReferenceConnectSurfaces(list), 0u);
        ASSERT_NO_FATAL_FAILURE(facet(a, k.a));
        ASSERT_NO_FATAL_FAILURE(facet(b, k.b));
        // The vertices the faceter made, by position: a vertex of the merged
        // primitive found nowhere among them was added by the merge.
        std::set<std::array<double, 3>> faceted;
        size_t facetedPolys = 0;
        for (RtPrim *p : {a, b})
            for (auto &ring : polygonsOf(facetsOf(p))) {
                ++facetedPolys;
                for (void *v : ring) faceted.insert(worldOf(facetsOf(p), v));
            }
        RtPrim *merged = RiPrimitiveMergeFacets(reinterpret_cast<RtGeomReference *>(list), k.copy);
        RiGenericReferenceDestroy(list, nullptr);
        ASSERT_NE(merged, nullptr);
        results.push_back(merged);
        EXPECT_EQ(k.copy ? facetsOf(a) != nullptr : facetsOf(a) == nullptr, true);
        std::map<std::pair<void *, void *>, int> uses;
        std::set<void *> verts;
        size_t polys = 0;
        for (auto ring : polygonsOf(merged)) {
            ++polys;
            if (!k.copy)
                for (void *&v : ring) v = RiFacetMergeRepresentative(merged, v);
            for (size_t i = 0; i < ring.size(); ++i) {
                void *p = ring[i], *q = ring[(i + 1) % ring.size()];
                EXPECT_NE(p, q);
                verts.insert(p);
                ++uses[p < q ? std::make_pair(p, q) : std::make_pair(q, p)];
            }
        }
        EXPECT_EQ(polys, facetedPolys);
        std::vector<V3> pos;
        for (void *v : verts) pos.push_back(worldOf(merged, v));
        size_t open = 0, tjunctions = 0;
        for (auto &[e, n] : uses) {
            const V3 p = worldOf(merged, e.first), q = worldOf(merged, e.second);
            const bool rim = (std::fabs(p[2]) < 1e-12 && std::fabs(q[2]) < 1e-12) ||
                             (std::fabs(p[2] - 1) < 1e-12 && std::fabs(q[2] - 1) < 1e-12);
            if (n != (rim ? 1 : 2)) ++open;
            for (const V3 &r : pos) {
                const V3 d{q[0] - p[0], q[1] - p[1], q[2] - p[2]}, w{r[0] - p[0], r[1] - p[1], r[2] - p[2]};
                const double len2 = dot(d, d), s = dot(w, d) / len2;
                if (s <= 1e-9 || s >= 1 - 1e-9) continue;
                const V3 x = cross(w, d);
                if (std::sqrt(dot(x, x) / len2) <= 1e-7) ++tjunctions;
            }
        }
        EXPECT_EQ(open, 0u);
        EXPECT_EQ(tjunctions, 0u);
        // Every vertex the merge added (referred to or not) lies on a seam
        // x = +-1, y = 0; only different densities need any.
        size_t inserted = 0;
        for (void *v : vertexRing(merged)) {
            const V3 p = worldOf(merged, v);
            if (faceted.count(p)) continue;
            ++inserted;
            EXPECT_NEAR(std::fabs(p[0]), 1.0, 1e-9);
            EXPECT_NEAR(p[1], 0.0, 1e-9);
        }
        EXPECT_EQ(inserted > 0, k.inserts);
    }
}

} // namespace
