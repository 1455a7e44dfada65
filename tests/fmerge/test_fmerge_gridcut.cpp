// Two squares linked along a shared edge before either is faceted, one of
// them (or both) with discontinuities whose grid cuts the shared edge, and
// one of them with x running non-uniformly with u. The faces are faceted
// one after the other and merged: whichever face is faceted first, the
// shared edge is welded along its whole length, so that no edge of the
// merged mesh on it is used by one facet only. The loops lie inside the
// surfaces' parameter rectangles.
#include <map>
#include <set>

#include "facetsurf/facetsurf_fixture.h"
#include "fmerge/fmerge_shared.h"
#include "quarn/rifacet.h"
#include "rifacet/merge.h"

namespace {

using namespace fmergetest;

// A plane P = O + x(u) A + v B, with x(u) = u or, warped, (u + u^2) / 2.
struct FgcPlane {
    V3 o, a, b;
    bool warped;
};
RtStatus fgcDerivs1(void *d, const double uv[2], double P[3], double Pu[3], double Pv[3]) {
    auto *p = static_cast<FgcPlane *>(d);
    const double x = p->warped ? 0.5 * (uv[0] + uv[0] * uv[0]) : uv[0], dx = p->warped ? 0.5 + uv[0] : 1.0;
    for (int i = 0; i < 3; ++i) {
        P[i] = p->o[i] + x * p->a[i] + uv[1] * p->b[i];
        Pu[i] = dx * p->a[i];
        Pv[i] = p->b[i];
    }
    return 0;
}
RtStatus fgcPoint(void *d, const double uv[2], double P[3]) {
    double Pu[3], Pv[3];
    return fgcDerivs1(d, uv, P, Pu, Pv);
}

// Edges of the merged mesh (by covert representative) used by one polygon
// only, whose two ends lie on the line y = 0 at 0 < x < 1.
int fgcOpenOnShared(RtPrim *merged) {
    std::map<std::pair<void *, void *>, int> uses;
    for (auto ring : polygonsOf(merged)) {
        for (void *&v : ring) v = RiFacetMergeRepresentative(merged, v);
        for (size_t i = 0; i < ring.size(); ++i) {
            void *a = ring[i], *b = ring[(i + 1) % ring.size()];
            ++uses[{std::min(a, b), std::max(a, b)}];
        }
    }
    int open = 0;
    for (const auto &[e, n] : uses) {
        if (n != 1) continue;
        const V3 a = worldOf(merged, e.first), b = worldOf(merged, e.second);
        const bool onLine = std::fabs(a[1]) < 1e-9 && std::fabs(b[1]) < 1e-9;
        const bool inside = std::max(a[0], b[0]) > 1e-9 && std::min(a[0], b[0]) < 1 - 1e-9;
        open += onLine && inside;
    }
    return open;
}

} // namespace

class FgcGridCutMerge : public FacetSurfTest {
protected:
    void TearDown() override {
        for (RtPrim *p : results) RiPrimitiveDestroy(p);
        for (RtPrim *p : made) RiPrimitiveDestroy(p);
        if (refinement) RiFacetRefinementDestroy(refinement);
        FacetSurfTest::TearDown();
    }
    std::vector<RtPrim *> made, results;
    RtFacetRefinement *refinement = nullptr;
};

TEST_F(FgcGridCutMerge, SharedEdgeCutByAGridIsWeldedWhicheverFaceIsFacetedFirst) {
    RtSurfaceCurveClass *lineClass = surftest::makeLineClass();
    RtSurfaceClass *planeClass = RiSurfaceClassCreate();
    RiSurfaceClassSetName(planeClass, "fgcplane");
    RiSurfaceClassSetCallBack(planeClass, RI_SURF_CB_POINT, (RtFunc)fgcPoint);
    RiSurfaceClassSetCallBack(planeClass, RI_SURF_CB_DERIVS1, (RtFunc)fgcDerivs1);
    RiSurfaceClassSetCallBack(planeClass, RI_SURF_CB_DESTROY, (RtFunc)surftest::freeData);
    refinement = chordRefinement(2);
    // The upper square (y in [0, 1]) shares its bottom edge, x 0 -> 1; the
    // lower one (y in [-1, 0]) its top edge, x 1 -> 0.
    struct Case {
        std::vector<double> upperDisc, lowerDisc; // u discontinuities
        bool lowerWarped, lowerFirst;
        RtNat32 copy;
    };
    const Case cases[] = {
        {{}, {}, true, false, 1},     {{}, {0.5}, false, false, 1},   {{0.5}, {}, false, true, 1},
        {{}, {0.5}, true, false, 1},  {{0.5}, {}, true, true, 0},     {{0.3}, {0.5}, true, false, 1},
        {{0.3}, {0.5}, true, true, 1},
    };
    for (size_t k = 0; k < std::size(cases); ++k) {
        SCOPED_TRACE(k);
        const Case &c = cases[k];
        std::vector<RtPrim *> faces;
        std::vector<RtFaceLoop *> loops;
        for (int s = 0; s < 2; ++s) {
            const FgcPlane plane = s == 0 ? FgcPlane{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, false}
                                          : FgcPlane{{0, -1, 0}, {1, 0, 0}, {0, 1, 0}, c.lowerWarped};
            RtPrim *p = RiPrimitiveCreateSurface(planeClass, surftest::make(plane));
            ASSERT_NE(p, nullptr);
            made.push_back(p);
            double b[4] = {-0.25, 1.25, -0.25, 1.25};
            RtData d{};
            d.type = RI_TYPE_GENERICPTR;
            d.u.ptr = b;
            RiPrimitiveSetProperty(p, RI_SURF_PROP_UV_BOUND, &d);
            const std::vector<double> &disc = s == 0 ? c.upperDisc : c.lowerDisc;
            if (!disc.empty()) {
                RtNat32 n = (RtNat32)disc.size();
                auto *values = (double *)RiAllocate(n * sizeof(double));
                std::copy(disc.begin(), disc.end(), values);
                d.u.ptr = &n;
                RiPrimitiveSetProperty(p, RI_SURF_PROP_NUM_U_DISC, &d);
                d.u.ptr = &values;
                RiPrimitiveSetProperty(p, RI_SURF_PROP_U_DISC, &d);
            }
            EXPECT_EQ(RiPrimitiveSetSurfaceFlags(p, 0x3F0000u, 0x3F0000u), 0u);
            const std::pair<double, double> pts[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
            RtFaceLoop *loop = nullptr;
            for (size_t i = 0; i < 4; ++i) {
                surftest::Line l{{pts[i].first, pts[i].second}, {pts[(i + 1) % 4].first, pts[(i + 1) % 4].second}};
                RiFaceLoopAddFaceEdge(&loop, RiFaceEdgeCreate(lineClass, surftest::make(l), 0.0, 1.0, 0, 1, 0, nullptr));
            }
            ASSERT_EQ(RiPrimitiveAddFaceLoop(p, loop), 0u);
            faces.push_back(p);
            loops.push_back(loop);
        }
        ASSERT_EQ(RiFaceEdgeLink(loops[0]->first, loops[1]->first->next->next, 1), 0u);
        for (int i : c.lowerFirst ? std::vector<int>{1, 0} : std::vector<int>{0, 1}) {
            ASSERT_EQ(RiPrimitiveSetFacetRefinement(faces[i], refinement), 0u);
            ASSERT_EQ(RiPrimitiveCreateFacets(faces[i], nullptr), 0u);
            ASSERT_NE(facetsOf(faces[i]), nullptr);
        }
        RtGeomReference *list = reinterpret_cast<RtGeomReference *>(listOf(faces));
        RtPrim *merged = RiPrimitiveMergeFacets(list, c.copy);
        RiGenericReferenceDestroy(reinterpret_cast<RtGenericReference *>(list), nullptr);
        ASSERT_NE(merged, nullptr);
        results.push_back(merged);
        EXPECT_EQ(fgcOpenOnShared(merged), 0);
        for (RtPrim *p : faces) {
            RiPrimitiveDestroy(p);
            made.erase(std::find(made.begin(), made.end(), p));
        }
    }
}
