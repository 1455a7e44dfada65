// A running faceter with one surface call set up on an analytic test
// surface: helpers to refine it, walk its leaves and collect the facets the
// leaf output hands out.
#ifndef QUARN_TESTS_FACETREF_FIXTURE_H
#define QUARN_TESTS_FACETREF_FIXTURE_H

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "geops/geops_fixture.h"
#include "quarn/riview.h"
#include "quarn/rixform.h"
#include "rifacet/facetint.h"
#include "facet/surfaces.h"
#include "rifacet/facetctx.h"
#include "rifacet/quadtree.h"

// Facets received by the polygon sink.
inline std::vector<std::vector<RtFacetSurfaceVertex *>> &sunk() {
    static std::vector<std::vector<RtFacetSurfaceVertex *>> s;
    return s;
}

inline void sinkPolygon(RtNat32 n, RtFacetSurfaceVertex **v, void *) { sunk().emplace_back(v, v + n); }

// Signed (u, v) area of a polygon.
inline double shoelace(const std::vector<RtFacetSurfaceVertex *> &p) {
    double a = 0;
    for (size_t i = 0; i < p.size(); ++i) {
        const RtFacetSurfaceVertex *x = p[i], *y = p[(i + 1) % p.size()];
        a += x->u * y->v - y->u * x->v;
    }
    return 0.5 * a;
}

inline std::vector<RtFacetQuad *> leavesOf(RtFacetQuad *root) {
    std::vector<RtFacetQuad *> out;
    std::function<void(RtFacetQuad *)> walk = [&](RtFacetQuad *q) {
        if (!q) return;
        if (!q->children[0]) {
            if (q->split != RI_FACET_SPLIT_DROPPED) out.push_back(q);
            return;
        }
        const int n = q->child_count == 3 ? 3 : q->child_count;
        for (int i = 0; i < n; ++i) walk(q->children[i]);
    };
    walk(root);
    return out;
}

inline RtFacetSurfaceVertex *sv(void *p) { return static_cast<RtFacetSurfaceVertex *>(p); }

inline void leafSegments(RtFacetQuadEdge *e, std::vector<RtFacetQuadEdge *> &out) {
    if (!e) return;
    if (e->first_half) {
        leafSegments(e->first_half, out);
        leafSegments(e->second_half, out);
    } else {
        out.push_back(e);
    }
}

// Halvings below an edge (0 for a whole edge).
inline int edgeDepth(const RtFacetQuadEdge *e) {
    if (!e || !e->first_half) return 0;
    return 1 + std::max(edgeDepth(e->first_half), edgeDepth(e->second_half));
}

// The geometry operators (the loop triangulator), transforms, views and the faceter.
class FacetRefTest : public GeopsTest {
protected:
    void SetUp() override {
        GeopsTest::SetUp();
        ASSERT_EQ(RiInstallModule(RiEntryTransforms), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryView), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryFaceter), 0u);
        ASSERT_EQ(RiSystemStart(), 0u);
        state = RiFacetState();
        ASSERT_NE(state, nullptr);
        sunk().clear();
        ASSERT_EQ(RiFacetMemoryBegin(&state->memory, nullptr, "facetref"), 0u);
        std::memset(&face, 0, sizeof face);
        std::memset(&ctx, 0, sizeof ctx);
    }
    void TearDown() override {
        if (setUp) {
            RiFacetContextRelease(&ctx);
            if (ctx.output.primitive) RiPrimitiveDestroy(ctx.output.primitive);
        }
        RiFacetMemoryEnd(&state->memory);
        GeopsTest::TearDown();
    }
    // Criteria from a refinement with the given criteria set.
    RtFacetCriteria criteria(const std::vector<std::pair<RtNat32, double>> &set, RtNat32 userFlags = 0) {
        RtFacetRefinement *r = RiFacetRefinementCreate();
        for (auto &[id, value] : set) {
            RtData d{};
            if (id == RI_FACET_CRIT_MIN_LEVEL || id == RI_FACET_CRIT_MAX_LEVEL) {
                d.type = RI_TYPE_INT32;
                d.u.i32 = (RtInt32)value;
            } else {
                d.type = RI_TYPE_DOUBLE;
                d.u.d = value;
            }
            EXPECT_EQ(RiFacetRefinementSetCriterion(r, id, &d), 0u) << id;
        }
        if (userFlags) {
            RtData d{};
            d.type = RI_TYPE_BITFIELD;
            d.u.n32 = userFlags; // user bit 0: the silhouette pass
            EXPECT_EQ(RiFacetRefinementSetCriterion(r, RI_FACET_CRIT_USER_FLAGS, &d), 0u);
        }
        RtFacetCriteria c{};
        EXPECT_EQ(RiFacetRefinementPrepare(r, &c), 0u);
        RiFacetRefinementDestroy(r);
        return c;
    }
    // Sets up the call on surface s (closed-surface seams and poles welded).
    bool setUpCall(facettest::TestSurface &s, RtFacetCriteria c, RtFacetViewContext *view = nullptr,
                   RtNat32 mode = 0x1000, RtNat32 share = 0x3F0000u, RtFacetPollFunc poll = nullptr) {
        face.evaluator = &s.e;
        setUp = true;
        const double rect[4] = {0, 1, 0, 1};
        const bool ok = RiFacetContextSetUp(&ctx, &face, nullptr, nullptr, view, nullptr, &c, rect, mode, share,
                                            0, nullptr, poll) == 1;
        EXPECT_TRUE(ok) << std::hex << "status " << ctx.status << " output " << ctx.output.status;
        return ok;
    }
    RtFacetState *state = nullptr;
    RtSfFace face;
    RtFacetContext ctx;
    bool setUp = false;
};

#endif
