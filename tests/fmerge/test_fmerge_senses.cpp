// Trimmed faces through the faceting call whatever sense their loops were
// given in: outer boundary or hole follows from how deep a loop is nested,
// so a face bounded by one clockwise loop round its parameter square is
// faceted like the one bounded by the counter-clockwise loop (seen from the
// other side: its facets face the other way), and a clockwise outer loop
// round a counter-clockwise hole gives the square less the hole.
#include <algorithm>

#include "facetsurf/facetsurf_fixture.h"
#include "fmerge/fmerge_shared.h"
#include "rifacet/facetdrv.h"

namespace {

using namespace fmergetest;
using Pts = std::vector<std::pair<double, double>>;

Pts square(double a, double b, bool ccw) {
    Pts p{{a, a}, {b, a}, {b, b}, {a, b}};
    if (!ccw) std::reverse(p.begin(), p.end());
    return p;
}

class FacetedSenses : public FacetSurfTest {
protected:
    void SetUp() override {
        FacetSurfTest::SetUp();
        lineClass = surftest::makeLineClass();
    }

    RtFaceLoop *loopOf(const Pts &pts) const {
        RtFaceLoop *loop = nullptr;
        for (size_t i = 0; i < pts.size(); ++i) {
            auto p = pts[i], q = pts[(i + 1) % pts.size()];
            surftest::Line l{{p.first, p.second}, {q.first, q.second}};
            RiFaceLoopAddFaceEdge(&loop, RiFaceEdgeCreate(lineClass, surftest::make(l), 0.0, 1.0, 0, 1, 0, nullptr));
        }
        return loop;
    }

    // The area of the facets of the unit patch P = (u, v, 0) trimmed by the
    // loops, signed by the facets' sense in the plane: every facet must face
    // +z (facing 1) or -z (facing -1); 0 when the call fails or gives no
    // facets.
    double facetedArea(const std::vector<Pts> &loops, int level, int facing, size_t *count = nullptr) {
        const double corners[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
        RtPrim *p = RiPrimitiveCreateBiLinearPatch(0, corners);
        EXPECT_NE(p, nullptr);
        if (!p) return -1;
        if (split) splitAtMiddle(p);
        for (const Pts &l : loops) EXPECT_EQ(RiPrimitiveAddFaceLoop(p, loopOf(l)), 0u);
        RtFacetRefinement *r = RiFacetRefinementCreate();
        RtData v{};
        v.type = RI_TYPE_DOUBLE;
        v.u.d = 0.01;
        RiFacetRefinementSetCriterion(r, RI_FACET_CRIT_SURF_DEV, &v);
        v.u.d = 0;
        RiFacetRefinementSetCriterion(r, RI_FACET_CRIT_FLATNESS, &v);
        RtData l{};
        l.type = RI_TYPE_NAT32;
        l.u.n32 = (RtNat32)level;
        RiFacetRefinementSetCriterion(r, RI_FACET_CRIT_MIN_LEVEL, &l);
        EXPECT_EQ(RiPrimitiveSetFacetRefinement(p, r), 0u);
        const RtStatus st = RiPrimitiveCreateFacets(p, nullptr);
        double area = 0;
        size_t polys = 0;
        if (st == 0 && facetsOf(p)) {
            area = 0;
            RtPrim *f = facetsOf(p);
            for (auto ring : polygonsOf(f)) {
                ++polys;
                double a = 0; // shoelace: facets may be concave
                for (size_t i = 0; i < ring.size(); ++i) {
                    const V3 p = worldOf(f, ring[i]), q = worldOf(f, ring[(i + 1) % ring.size()]);
                    a += 0.5 * (p[0] * q[1] - q[0] * p[1]);
                }
                EXPECT_GE(a * facing, -1e-15) << "a facet turned over";
                area += a;
            }
        }
        if (count) *count = polys;
        RiPrimitiveDestroy(p);
        RiFacetRefinementDestroy(r);
        return area;
    }

    // Discontinuities at 0.5 in u and in v: a grid of four cells.
    static void splitAtMiddle(RtPrim *p) {
        for (RtPropertyId count : {RI_SURF_PROP_NUM_U_DISC, RI_SURF_PROP_NUM_V_DISC}) {
            RtNat32 n = 1;
            auto *at = static_cast<double *>(RiAllocate(sizeof(double)));
            *at = 0.5;
            RtData d{};
            d.type = RI_TYPE_GENERICPTR;
            d.u.ptr = &n;
            RiPrimitiveSetProperty(p, count, &d);
            d.u.ptr = &at;
            RiPrimitiveSetProperty(p, count == RI_SURF_PROP_NUM_U_DISC ? RI_SURF_PROP_U_DISC : RI_SURF_PROP_V_DISC,
                                   &d);
        }
    }

    RtSurfaceCurveClass *lineClass = nullptr;
    bool split = false; // facetedArea makes a grid of four cells
};

} // namespace

// A face bounded by its parameter square, with a hole and an island in
// it: every combination of senses gives the same area. The outermost loop
// bounds the face, the next one in is a hole, the one in that an island.
TEST_F(FacetedSenses, AreaDoesNotHangOnTheSenseOfTheLoops) {
    const struct Case {
        std::vector<std::pair<double, double>> squares; // (a, b) of nested squares, outermost first
        double area;
    } cases[] = {
        {{{0, 1}}, 1.0},
        {{{0, 1}, {0.25, 0.75}}, 0.75},
        {{{0, 1}, {0.2, 0.8}, {0.3, 0.7}}, 1 - 0.36 + 0.16},
    };
    for (const Case &c : cases) {
        const size_t n = c.squares.size();
        // Every combination of senses, the usual one (outer counter-clockwise,
        // holes clockwise) first.
        for (unsigned senses = 0; senses < (1u << n); ++senses) {
            SCOPED_TRACE(testing::Message() << n << " loops, senses " << senses);
            std::vector<Pts> loops;
            for (size_t k = 0; k < n; ++k) {
                const bool usual = (k % 2) == 0;
                const bool flip = (senses >> k) & 1u;
                loops.push_back(square(c.squares[k].first, c.squares[k].second, usual != flip));
            }
            // A clockwise outer loop: the face seen from below.
            const int facing = (senses & 1u) ? -1 : 1;
            for (int level : {1, 3}) {
                size_t polys = 0;
                EXPECT_NEAR(facetedArea(loops, level, facing, &polys), facing * c.area, 1e-12) << "level " << level;
                EXPECT_GT(polys, 0u);
            }
        }
    }
}

// A face bounded by its parameter square on a grid of four cells: each cell
// reads the loops as the whole face does (the face is turned over when the
// loop runs clockwise), whichever pieces of them the cell has: the pieces a
// cell holds are joined along its sides into the region's boundary.
TEST_F(FacetedSenses, GridCellsReadTheLoopsAsTheFaceDoes) {
    split = true;
    for (bool ccw : {true, false}) {
        SCOPED_TRACE(ccw);
        const int facing = ccw ? 1 : -1;
        EXPECT_NEAR(facetedArea({square(0, 1, ccw)}, 2, facing), facing * 1.0, 1e-12);
    }
    // The face with a hole across all four cells: each cell holds a piece
    // of the outer loop along its sides and a piece of the hole.
    for (bool ccw : {true, false}) {
        SCOPED_TRACE(ccw);
        const int facing = ccw ? 1 : -1;
        EXPECT_NEAR(facetedArea({square(0, 1, ccw), square(0.3, 0.7, !ccw)}, 2, facing), facing * 0.84, 1e-12);
    }
    // A clockwise loop round one cell alone is a hole of the face, not the
    // cell's outer boundary.
    EXPECT_NEAR(facetedArea({square(0, 0.5, false)}, 2, 1), 0.75, 1e-12);
}

// A lone loop inside the parameter square: counter-clockwise it bounds the
// face, clockwise it is a hole of the patch (how a patch with holes only is
// given).
TEST_F(FacetedSenses, LoneLoopInsideThePatchBoundsOrCuts) {
    EXPECT_NEAR(facetedArea({square(0.1, 0.9, true)}, 2, 1), 0.64, 1e-12);
    EXPECT_NEAR(facetedArea({square(0.1, 0.9, false)}, 2, 1), 1 - 0.64, 1e-12);
}

// A patch with a discontinuity at 0.5 in u and in v (a grid of four cells)
// and a square hole across both: each cell's face has the hole's loop made
// of pieces of the split face edges, walked in loop order. The driver
// samples the face edges of every cell before the cells are faceted, and
// each cell's face keeps the trimming loops its facets came from (their
// points facet vertices) until the facets are released; then no face keeps
// any.
TEST_F(FacetedSenses, GridFacesKeepTheirLoopsUntilTheFacetsGo) {
    const double corners[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
    RtPrim *p = RiPrimitiveCreateBiLinearPatch(0, corners);
    ASSERT_NE(p, nullptr);
    splitAtMiddle(p);
    // Clockwise: a hole.
    ASSERT_EQ(RiPrimitiveAddFaceLoop(p, loopOf(square(0.3, 0.7, false))), 0u);
    RtFacetRefinement *ref = RiFacetRefinementCreate();
    RtData v{};
    v.type = RI_TYPE_DOUBLE;
    v.u.d = 0.01;
    RiFacetRefinementSetCriterion(ref, RI_FACET_CRIT_SURF_DEV, &v);
    v.u.d = 0;
    RiFacetRefinementSetCriterion(ref, RI_FACET_CRIT_FLATNESS, &v);
    RtData l{};
    l.type = RI_TYPE_NAT32;
    l.u.n32 = 2;
    RiFacetRefinementSetCriterion(ref, RI_FACET_CRIT_MIN_LEVEL, &l);
    EXPECT_EQ(RiPrimitiveSetFacetRefinement(p, ref), 0u);
    EXPECT_EQ(RiPrimitiveCreateFacets(p, nullptr), 0u);
    RtSfFace *record = surftest::recordOf(p);
    EXPECT_NE(facetsOf(p), nullptr);
    EXPECT_NE(record, nullptr);
    const int cells = record && record->grid ? record->gridU * record->gridV : 0;
    int keeping = 0;
    for (int k = 0; k < cells; ++k) {
        RtSfFace *face = record->grid[k];
        if (!face || !face->loops) {
            EXPECT_TRUE(!face || !face->word);
            continue;
        }
        RtSegmentLoop *kept = RiFacetSurfaceKeptLoops(face, facetsOf(p));
        EXPECT_NE(kept, nullptr) << "cell " << k;
        keeping += kept != nullptr;
        for (RtSegmentLoop *loop = kept; loop; loop = loop->next) {
            RtSegment *s = loop->first;
            for (int guard = 0; s && guard < 100000; ++guard) {
                auto *sv = static_cast<RtFacetSurfaceVertex *>(s->data);
                EXPECT_TRUE(sv && (sv->vertex || (sv->share && sv->share->vertex))) << s->x << ", " << s->y;
                if (s == loop->last) break;
                s = s->next;
                if (s == loop->first) break;
            }
        }
    }
    EXPECT_EQ(keeping, 4);
    // The patch less the hole, across the grid lines.
    double area = 0;
    for (auto ring : polygonsOf(facetsOf(p)))
        for (size_t i = 0; i < ring.size(); ++i) {
            const V3 a = worldOf(facetsOf(p), ring[i]), b = worldOf(facetsOf(p), ring[(i + 1) % ring.size()]);
            area += 0.5 * (a[0] * b[1] - b[0] * a[1]);
        }
    EXPECT_NEAR(area, 1 - 0.16, 1e-12);
    EXPECT_EQ(RiPrimitiveDestroyFacets(p), 0u);
    for (int k = 0; k < cells; ++k) {
        if (record->grid[k]) {
            EXPECT_EQ(record->grid[k]->word, nullptr);
        }
    }
    RiPrimitiveDestroy(p);
    RiFacetRefinementDestroy(ref);
}
