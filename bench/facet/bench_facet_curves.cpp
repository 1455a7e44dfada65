// Curve faceting at equal chord deviation: circles, ellipses and B-spline
// curves faceted by the faceter (surf_dev) and by Open CASCADE's
// GCPnts_QuasiUniformDeflection on the same curves in the same run. Besides
// the time ratio the counters give both point counts and their ratio.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include <GCPnts_QuasiUniformDeflection.hxx>
#include <GeomAdaptor_Curve.hxx>
#include <Geom_BSplineCurve.hxx>
#include <Geom_Circle.hxx>
#include <Geom_Curve.hxx>
#include <Geom_Ellipse.hxx>
#include <TColStd_Array1OfInteger.hxx>
#include <TColStd_Array1OfReal.hxx>
#include <TColgp_Array1OfPnt.hxx>
#include <gp_Ax2.hxx>

#include "facet/facet_kernel.h"
#include "paired.h"
#include "quarn/rifacet.h"
#include "quarn/risystem.h"

namespace {

// A curve object over an Open CASCADE curve: both sides evaluate the same
// geometry through the same code, the adaptor the peer's algorithm uses (it
// keeps a span cache for B-splines, which Geom_Curve's own evaluators do not).
struct OcctCurve {
    RtCurve base;
    GeomAdaptor_Curve adaptor;
    double t0, t1;
};

OcctCurve *self(RtCurve *c) { return reinterpret_cast<OcctCurve *>(c); }

RtInt32 range(RtCurve *c, double *t0, double *t1) {
    *t0 = self(c)->t0;
    *t1 = self(c)->t1;
    return 1;
}
RtInt32 notClosed(RtCurve *) { return 0; }
RtStatus point(RtCurve *c, double t, double P[3]) {
    gp_Pnt p = self(c)->adaptor.Value(t);
    P[0] = p.X(), P[1] = p.Y(), P[2] = p.Z();
    return 0;
}
RtStatus deriv(RtCurve *c, double t, double d[3]) {
    gp_Vec v = self(c)->adaptor.DN(t, 1);
    d[0] = v.X(), d[1] = v.Y(), d[2] = v.Z();
    return 0;
}
RtStatus pointDeriv(RtCurve *c, double t, double P[3], double d[3]) {
    gp_Pnt p;
    gp_Vec v;
    self(c)->adaptor.D1(t, p, v);
    P[0] = p.X(), P[1] = p.Y(), P[2] = p.Z();
    d[0] = v.X(), d[1] = v.Y(), d[2] = v.Z();
    return 0;
}

RtCurveMethods &methods() {
    static RtCurveMethods m = [] {
        RtCurveMethods x{};
        x.range = range;
        x.closed = notClosed;
        x.point = point;
        x.deriv = deriv;
        x.pointDeriv = pointDeriv;
        return x;
    }();
    return m;
}

size_t g_points = 0;
RtStatus count(RtFacetOutput *, RtDouble, const RtDouble *, const RtDouble *, const RtDouble *, const RtDouble *) {
    ++g_points;
    return 0;
}


Handle(Geom_Curve) makeCurve(int kind) {
    gp_Ax2 axes(gp_Pnt(0, 0, 0), gp_Dir(0, 0, 1));
    switch (kind) {
    case 0: return new Geom_Circle(axes, 10.0);
    case 1: return new Geom_Ellipse(axes, 20.0, 4.0);
    default: {
        // A wavy cubic B-spline through 40 poles.
        const int n = 40;
        TColgp_Array1OfPnt poles(1, n);
        for (int i = 1; i <= n; ++i) poles(i) = gp_Pnt(i, 3 * std::sin(i * 0.7), 2 * std::cos(i * 0.3));
        const int knots = n - 3 + 1;
        TColStd_Array1OfReal k(1, knots);
        TColStd_Array1OfInteger m(1, knots);
        for (int i = 1; i <= knots; ++i) {
            k(i) = i - 1;
            m(i) = (i == 1 || i == knots) ? 4 : 1;
        }
        return new Geom_BSplineCurve(poles, k, m, 3);
    }
    }
}

void BM_CurveFaceting(benchmark::State &state) {
    startFacetKernel();
    const int kind = (int)state.range(0);
    const double deflection = std::pow(10.0, -(double)state.range(1));
    Handle(Geom_Curve) geom = makeCurve(kind);
    OcctCurve curve{{&methods()}, GeomAdaptor_Curve(geom), geom->FirstParameter(), geom->LastParameter()};
    RtFacetCriteria k{};
    k.r.flags = RI_FACET_SURF_DEV | RI_FACET_MAX_LEVEL;
    k.r.maxLevel = 30;
    k.r.surfDev = deflection * deflection;
    RtFacetOutput out{};
    RiFacetOutputInitialise(&out, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    out.samples[2] = 0; // the peer takes no extra samples either
    GeomAdaptor_Curve adaptor(geom);
    size_t ours = 0, peer = 0;
    quarnbench::runPaired(
        state,
        [&] {
            g_points = 0;
            RtStatus st = RiFacetCurve(&curve.base, nullptr, &k, 0, curve.t0, curve.t1, 0, nullptr, &out, count,
                                       count, count);
            ours = g_points;
            return st == 0;
        },
        [&] {
            GCPnts_QuasiUniformDeflection q(adaptor, deflection);
            peer = q.IsDone() ? (size_t)q.NbPoints() : 0;
            return q.IsDone();
        });
    state.counters["ours_points"] = (double)ours;
    state.counters["peer_points"] = (double)peer;
    state.counters["points_ratio"] = peer ? (double)ours / (double)peer : 0;
}

// kind (0 circle, 1 ellipse, 2 B-spline) x deflection 1e-2 .. 1e-4
BENCHMARK(BM_CurveFaceting)->ArgsProduct({{0, 1, 2}, {2, 3, 4}})->UseManualTime();

} // namespace
