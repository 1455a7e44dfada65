// The default arc length of rational B-spline circles in parameter space,
// laid on a plane: whole and partial circles, built from quarter arcs and
// from third arcs, against 2 pi r times the swept fraction.
#include <cmath>

#include "quarn/ripatch.h"
#include "surf_fixture.h"

namespace {

class RcircTest : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        ASSERT_EQ(RiInstallModule(RiEntryGeometry), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryMultiThread), 0u);
        ASSERT_EQ(RiInstallModule(RiEntrySurfaces), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryPatchGeometry), 0u);
        ASSERT_EQ(RiSystemStart(), 0u);
        planeClass = RiSurfaceClassCreate();
        RiSurfaceClassSetName(planeClass, "rcirc-plane");
        RiSurfaceClassSetCallBack(planeClass, RI_SURF_CB_POINT, (RtFunc)surftest::planePoint);
        RiSurfaceClassSetCallBack(planeClass, RI_SURF_CB_DERIVS1, (RtFunc)surftest::planeDerivs1);
        RiSurfaceClassSetCallBack(planeClass, RI_SURF_CB_DESTROY, (RtFunc)surftest::freeData);
        surftest::Plane pl{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
        plane = RiPrimitiveCreateSurface(planeClass, surftest::make(pl));
        ASSERT_NE(plane, nullptr);
        double b[4] = {-2, 2, -2, 2};
        RtData d{};
        d.type = RI_TYPE_GENERICPTR;
        d.u.ptr = b;
        RiPrimitiveSetProperty(plane, RI_SURF_PROP_UV_BOUND, &d);
    }
    void TearDown() override {
        if (plane) RiPrimitiveDestroy(plane);
        KernelTest::TearDown();
    }

    RtSurfaceClass *planeClass = nullptr;
    RtPrim *plane = nullptr;
};

// A circle of radius r about the origin as a rational quadratic B-spline of
// `arcs` equal arcs (4: quarter arcs with middle weights cos 45 degrees, 3:
// third arcs with middle weights cos 60 degrees), one knot span per arc.
struct RcircSpline {
    std::vector<double> knots, points;
    RtNat32 n = 0;
};
RcircSpline rcircCircle(double r, int arcs) {
    RcircSpline s;
    const double half = M_PI / arcs, w = std::cos(half);
    s.knots = {0, 0, 0};
    for (int k = 1; k < arcs; ++k) {
        s.knots.push_back(k);
        s.knots.push_back(k);
    }
    s.knots.insert(s.knots.end(), {double(arcs), double(arcs), double(arcs)});
    for (int k = 0; k <= 2 * arcs; ++k) {
        const double a = k * half;
        const bool middle = k % 2 == 1;
        const double rr = middle ? r / w : r, ww = middle ? w : 1.0;
        s.points.insert(s.points.end(), {rr * std::cos(a) * ww, rr * std::sin(a) * ww, ww});
    }
    s.n = (RtNat32)(2 * arcs + 1);
    return s;
}

} // namespace

TEST_F(RcircTest, RationalCirclesMeasureTwoPiRTimesTheSweptFraction) {
    struct Case {
        double r;
        int arcs;
        double t0, t1, fraction;
    };
    const Case cases[] = {
        {0.3, 4, 0.0, 4.0, 1.0},  {1.0, 4, 0.0, 4.0, 1.0},  {0.3, 3, 0.0, 3.0, 1.0},  {1.0, 3, 0.0, 3.0, 1.0},
        {0.3, 4, 0.0, 2.0, 0.5},  {1.0, 4, 1.0, 2.0, 0.25}, {0.3, 3, 0.0, 1.0, 1 / 3.}, {1.0, 3, 1.0, 3.0, 2 / 3.},
        {0.3, 4, 4.0, 0.0, -1.0}, {0.3, 8, 0.0, 8.0, 1.0},   {1.0, 16, 0.0, 16.0, 1.0}, {0.3, 32, 0.0, 32.0, 1.0},
        {1.0, 16, 0.0, 8.0, 0.5},
    };
    RtSurfaceEvaluator *e = RiPrimitiveGetSurface(plane);
    ASSERT_NE(e, nullptr);
    for (const Case &k : cases) {
        RcircSpline s = rcircCircle(k.r, k.arcs);
        RtBSplineCurve2D *data = RiBSplineCurve2DCreate(1, s.n, 3, s.knots.data(), s.points.data());
        ASSERT_NE(data, nullptr);
        RtSurfaceCurve *sc =
            RiSurfaceCurveCreate(RiBSplineCurve2DClass(), data, e, 0.0, double(k.arcs), 1, 0, 0, nullptr);
        ASSERT_NE(sc, nullptr);
        RtCurve *c = (RtCurve *)sc;
        const double expected = 2 * M_PI * k.r * k.fraction;
        for (double tol : {1e-6, 1e-10})
            EXPECT_NEAR(c->methods->arcLength(c, k.t0, k.t1, tol) / expected, 1.0, 1e-6)
                << "r " << k.r << " arcs " << k.arcs << " [" << k.t0 << ", " << k.t1 << "] tol " << tol;
        c->methods->destroy(c);
    }
}
