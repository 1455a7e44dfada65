// A linked face edge cut where its partner's parametrisation differs: two
// squares share the edge y = 0, one a plain plane, the other a plane whose
// x runs non-uniformly with u (x = (u + u^2) / 2). Cutting either square's
// edge at a discontinuity cuts the partner at the same point in space, so
// that the two pieces on each model edge begin and end together.
#include <cmath>
#include <vector>

#include "surf_fixture.h"

namespace {

// The warped plane: P = (O + x(u) A + v B), x(u) = (u + u^2) / 2.
RtStatus swarpDerivs1(void *d, const double uv[2], double P[3], double Pu[3], double Pv[3]) {
    auto *p = static_cast<surftest::Plane *>(d);
    const double x = 0.5 * (uv[0] + uv[0] * uv[0]), dx = 0.5 + uv[0];
    for (int i = 0; i < 3; ++i) {
        P[i] = p->O[i] + x * p->A[i] + uv[1] * p->B[i];
        Pu[i] = dx * p->A[i];
        Pv[i] = p->B[i];
    }
    return 0;
}
RtStatus swarpPoint(void *d, const double uv[2], double P[3]) {
    double Pu[3], Pv[3];
    return swarpDerivs1(d, uv, P, Pu, Pv);
}

std::vector<double> swarpPointAt(RtFaceEdge *fe, double t) {
    double P[3] = {1e9, 1e9, 1e9};
    EXPECT_EQ(fe->curve->methods->point(fe->curve, t, P), 0u);
    return {P[0], P[1], P[2]};
}

double swarpApart(const std::vector<double> &a, const std::vector<double> &b) {
    return std::fabs(a[0] - b[0]) + std::fabs(a[1] - b[1]) + std::fabs(a[2] - b[2]);
}

} // namespace

class SwarpTest : public SurfTest {
protected:
    void SetUp() override {
        SurfTest::SetUp();
        warpClass = RiSurfaceClassCreate();
        RiSurfaceClassSetName(warpClass, "swarp-plane");
        RiSurfaceClassSetCallBack(warpClass, RI_SURF_CB_POINT, (RtFunc)swarpPoint);
        RiSurfaceClassSetCallBack(warpClass, RI_SURF_CB_DERIVS1, (RtFunc)swarpDerivs1);
        RiSurfaceClassSetCallBack(warpClass, RI_SURF_CB_DESTROY, (RtFunc)surftest::freeData);
    }
    void TearDown() override {
        for (RtPrim *p : made) RiPrimitiveDestroy(p);
        SurfTest::TearDown();
    }
    RtSurfaceClass *warpClass = nullptr;
    std::vector<RtPrim *> made;
};

TEST_F(SwarpTest, PartnersWithDifferentParametrisationsAreCutAtTheSamePoint) {
    // The plain square lies at y >= 0 (its bottom edge x 0 -> 1 is shared),
    // the warped one at y <= 0 (its top edge, x 1 -> 0, is shared).
    struct Case {
        std::vector<double> plainDisc, warpDisc; // u discontinuities
        bool warpFirst;                          // update the warped square first
        std::vector<double> cuts;                // x where the shared edge is cut
    };
    const Case cases[] = {
        {{0.5}, {}, false, {0.5}},
        {{0.5}, {}, true, {0.5}},
        {{}, {0.5}, false, {0.375}},
        {{0.25}, {0.5}, true, {0.25, 0.375}},
    };
    for (size_t k = 0; k < std::size(cases); ++k) {
        SCOPED_TRACE(k);
        const Case &c = cases[k];
        RtPrim *plain = surface(planeClass, surftest::make(surftest::Plane{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
        RtPrim *warp = surface(warpClass, surftest::make(surftest::Plane{{0, -1, 0}, {1, 0, 0}, {0, 1, 0}}));
        ASSERT_NE(plain, nullptr);
        ASSERT_NE(warp, nullptr);
        made.push_back(plain);
        made.push_back(warp);
        if (!c.plainDisc.empty()) setDiscs(plain, false, c.plainDisc);
        if (!c.warpDisc.empty()) setDiscs(warp, false, c.warpDisc);
        RtFaceLoop *lp = polygonLoop({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
        RtFaceLoop *lw = polygonLoop({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
        ASSERT_EQ(RiPrimitiveAddFaceLoop(plain, lp), 0u);
        ASSERT_EQ(RiPrimitiveAddFaceLoop(warp, lw), 0u);
        RtFaceEdge *shared = lp->first, *top = lw->first->next->next;
        ASSERT_EQ(RiFaceEdgeLink(shared, top, 1), 0u);
        for (RtPrim *p : c.warpFirst ? std::vector<RtPrim *>{warp, plain} : std::vector<RtPrim *>{plain, warp})
            ASSERT_EQ(RiPrimitiveUpdateSurface(p), 0u);

        // The pieces of the plain square's shared edge, in order, and their
        // partners: both ends of each pair at the same points.
        std::vector<RtFaceEdge *> pieces;
        for (RtFaceEdge *fe = RiFaceLoopFirstFaceEdge(lp); fe && pieces.size() < 100; fe = RiFaceEdgeNext(fe)) {
            const std::vector<double> a = swarpPointAt(fe, fe->start), b = swarpPointAt(fe, RiFaceEdgeFinish(fe));
            if (std::fabs(a[1]) > 1e-12 || std::fabs(b[1]) > 1e-12) break;
            pieces.push_back(fe);
        }
        ASSERT_EQ(pieces.size(), c.cuts.size() + 1);
        for (size_t i = 0; i < pieces.size(); ++i) {
            RtFaceEdge *p = pieces[i];
            ASSERT_NE(p->link, nullptr);
            RtFaceEdge *q = RiFaceEdgeGetPartner(p);
            ASSERT_NE(q, nullptr);
            const std::vector<double> a = swarpPointAt(p, p->start), b = swarpPointAt(p, RiFaceEdgeFinish(p));
            const std::vector<double> qa = swarpPointAt(q, q->start), qb = swarpPointAt(q, RiFaceEdgeFinish(q));
            EXPECT_LT(swarpApart(a, qb), 1e-9) << "piece " << i << " starts at x " << a[0] << ", its partner ends at x " << qb[0];
            EXPECT_LT(swarpApart(b, qa), 1e-9) << "piece " << i << " ends at x " << b[0] << ", its partner starts at x " << qa[0];
            if (i + 1 < pieces.size()) EXPECT_NEAR(b[0], c.cuts[i], 1e-9);
        }
    }
}
