// Balancing the trees of neighbouring grid cells against each other, pass
// after pass as the driver does: a leaf whose side was halved alone in one
// pass must not have that side halved again in a later pass when the
// neighbour has grown finer; the leaf itself is cut instead, so that leaves
// meeting along the shared side stay within one halving and every leaf side
// is halved at most once (the leaf patterns use one midpoint per side).
#include <memory>

#include "facetref_fixture.h"

namespace {

struct Point {
    double u, v;
};

// Points of the trees, owned by the test.
std::vector<std::unique_ptr<Point>> &points() {
    static std::vector<std::unique_ptr<Point>> p;
    return p;
}

void *point(double u, double v) {
    points().push_back(std::make_unique<Point>(Point{u, v}));
    return points().back().get();
}

void *middle(void *a, void *b) {
    auto *p = static_cast<Point *>(a), *q = static_cast<Point *>(b);
    return point((p->u + q->u) / 2, (p->v + q->v) / 2);
}

void keepPoint(void *) {}

struct Leaf {
    double u0, u1, v0, v1;
    int sideDepth[4];
};

std::vector<Leaf> leaves(RtFacetQuad *root) {
    std::vector<Leaf> out;
    for (RtFacetQuad *q : leavesOf(root)) {
        void *c[4] = {nullptr, nullptr, nullptr, nullptr};
        RiFacetQuadCorners(q, c);
        const auto *a = static_cast<Point *>(c[0]), *b = static_cast<Point *>(c[2]);
        Leaf l{a->u, b->u, a->v, b->v, {}};
        for (int s = 0; s < 4; ++s) l.sideDepth[s] = edgeDepth(RiFacetQuadFindSide(q, s));
        out.push_back(l);
    }
    return out;
}

// Leaves of `left` and `right` meeting on the line u = at whose v extents
// differ by more than one halving.
int unbalancedAcross(const std::vector<Leaf> &left, const std::vector<Leaf> &right, double at) {
    int bad = 0;
    for (const Leaf &a : left)
        for (const Leaf &b : right) {
            if (std::fabs(a.u1 - at) > 1e-12 || std::fabs(b.u0 - at) > 1e-12) continue;
            if (std::min(a.v1, b.v1) - std::max(a.v0, b.v0) <= 1e-12) continue;
            const double ea = a.v1 - a.v0, eb = b.v1 - b.v0;
            bad += std::max(ea, eb) > 2 * std::min(ea, eb) * (1 + 1e-9);
        }
    return bad;
}

double lowV(RtFacetQuad *q) {
    void *c[4] = {nullptr, nullptr, nullptr, nullptr};
    RiFacetQuadCorners(q, c);
    return static_cast<Point *>(c[0])->v;
}

// Cuts across v every quad the predicate picks.
thread_local bool (*g_pick)(RtFacetQuad *) = nullptr;
RtNat8 cutPicked(RtFacetQuad *q, RtFacetQuad *) { return g_pick && g_pick(q) ? 0x1A : 0x10; }

// What the driver does: pass after pass over both trees until none changes.
void balanceBoth(RtFacetQuad *a, RtFacetQuad *b) {
    for (int pass = 0; pass < 64; ++pass) {
        RtInt32 changed = RiFacetQuadBalanceNeighbours(a, 0xF, 1, middle, nullptr);
        changed |= RiFacetQuadBalanceNeighbours(b, 0xF, 1, middle, nullptr);
        if (!changed) return;
    }
    ADD_FAILURE() << "balancing does not settle";
}

class FacetBalanceTest : public FacetRefTest {
protected:
    void TearDown() override {
        for (RtFacetQuad *r : roots) RiFacetQuadTreeDestroy(r, keepPoint, nullptr);
        points().clear();
        FacetRefTest::TearDown();
    }
    RtFacetQuad *root(double u0, double u1) {
        RtFacetQuad *r = RiFacetQuadTreeCreate(point(u0, 0), point(u1, 0), point(u1, 1), point(u0, 1));
        roots.push_back(r);
        return r;
    }
    std::vector<RtFacetQuad *> roots;
};

// The neighbour grows finer in steps between balancing passes: first one
// halving along the shared side (the flat cell's side is halved alone),
// then its lower half is cut again, then the lowest quarter once more.
TEST_F(FacetBalanceTest, LeafSideHalvedAloneIsNotHalvedAgainInALaterPass) {
    RtFacetQuad *flat = root(0, 1), *wavy = root(1, 2);
    ASSERT_NE(flat, nullptr);
    ASSERT_NE(wavy, nullptr);
    flat->tree->neighbours[1] = wavy;
    wavy->tree->neighbours[3] = flat;
    // Each step cuts the wavy cell's lowest leaves along the shared side once more.
    const std::vector<bool (*)(RtFacetQuad *)> steps = {
        [](RtFacetQuad *q) { return q->v_level == 0; },
        [](RtFacetQuad *q) { return q->v_level == 1 && lowV(q) == 0; },
        [](RtFacetQuad *q) { return q->v_level == 2 && lowV(q) == 0; },
    };
    int step = 0;
    for (auto pick : steps) {
        SCOPED_TRACE(step++);
        g_pick = pick;
        ASSERT_EQ(RiFacetQuadSubdivide(wavy, 1, 0, cutPicked, middle, nullptr), 1);
        g_pick = nullptr;
        balanceBoth(flat, wavy);
        const std::vector<Leaf> a = leaves(flat), b = leaves(wavy);
        EXPECT_EQ(unbalancedAcross(a, b, 1.0), 0);
        for (const Leaf &l : a)
            for (int s = 0; s < 4; ++s)
                EXPECT_LE(l.sideDepth[s], 1) << "leaf [" << l.u0 << ", " << l.u1 << "] x [" << l.v0 << ", " << l.v1
                                             << "] side " << s;
    }
    // The flat cell's side now has as many pieces as the wavy cell's, or half as many where a
    // flat leaf is one halving coarser.
    std::vector<double> flatLeafStarts;
    for (const Leaf &l : leaves(flat)) flatLeafStarts.push_back(l.v0);
    EXPECT_GT(flatLeafStarts.size(), 1u) << "the flat cell was cut";
}

double lowU(RtFacetQuad *q) {
    void *c[4] = {nullptr, nullptr, nullptr, nullptr};
    RiFacetQuadCorners(q, c);
    return static_cast<Point *>(c[0])->u;
}

// Four columns; the first halves its left side alone, the last is cut
// twice across v, so that across the seam (the left and right sides of a
// tree closed in u) pieces a quarter long meet a leaf side halved once.
RtNat8 seamColumns(RtFacetQuad *q, RtFacetQuad *) {
    if (q->u_level < 2) return 0x15;
    if (lowU(q) >= 0.75) return q->v_level < 2 ? 0x1A : 0x10;
    if (lowU(q) == 0 && q->v_level == 0) return 0x08;
    return 0x10;
}

// The seam of a closed tree: a leaf side halved alone by the test is not
// halved again to match the finer side across the seam; the leaf is cut.
TEST_F(FacetBalanceTest, SeamSideHalvedAloneIsNotHalvedAgain) {
    RtFacetQuad *r = root(0, 1);
    ASSERT_NE(r, nullptr);
    r->tree->flags |= RI_FACET_TREE_CLOSED_U;
    ASSERT_EQ(RiFacetQuadSubdivide(r, 1, 0, seamColumns, middle, nullptr), 1);
    const std::vector<Leaf> all = leaves(r);
    ASSERT_GT(all.size(), 6u);
    for (const Leaf &l : all)
        for (int s = 0; s < 4; ++s)
            EXPECT_LE(l.sideDepth[s], 1) << "leaf [" << l.u0 << ", " << l.u1 << "] x [" << l.v0 << ", " << l.v1
                                         << "] side " << s;
    // Across the seam: the first column's leaves against the last column's.
    std::vector<Leaf> first, last;
    for (const Leaf &l : all) {
        if (l.u0 == 0) first.push_back(Leaf{l.u0 + 1, l.u1 + 1, l.v0, l.v1, {}});
        if (l.u1 == 1) last.push_back(l);
    }
    EXPECT_EQ(unbalancedAcross(last, first, 1.0), 0);
}

} // namespace
