// Patch evaluation: point and first derivatives at random (u, v) on a 16 x 16
// cubic and a 30 x 30 quintic B-spline patch, next to Open CASCADE's
// Geom_BSplineSurface::D1 on the same surfaces; and the cost of alternating
// between two patches against staying on one (the point cache holds one).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "paired.h"
#include "quarn/rigeom.h"
#include "quarn/rimultit.h"
#include "quarn/ripatch.h"
#include "quarn/risurf.h"
#include "quarn/risystem.h"

#ifdef QUARN_BENCH_OCCT
#include <Geom_BSplineSurface.hxx>
#include <TColStd_Array1OfInteger.hxx>
#include <TColStd_Array1OfReal.hxx>
#include <TColgp_Array2OfPnt.hxx>
#endif

namespace {

// Random B-spline patches are evaluated at a fixed set of parameters through the surface class's
// own callback, and each pass is paired with a peer pass by runPaired. make() builds a patch and
// keeps its knots and points, from which occt() builds the same surface for the peer. recordOf()
// and derivs1() fetch the record and function once, so the timed loops hold no lookups. kernel()
// has to succeed before any of these is used.
struct Surface {
    RtNat32 n, order;
    // Points are x, y, z triples with i (the u direction) running fastest; the one knot vector
    // serves both directions.
    std::vector<double> knots, pts;
    RtPrim *prim = nullptr;
};

// Started once and left running for the later benchmarks; after a failure the next call tries
// again. The modules are installed before the start.
bool kernel() {
    static bool started = false;
    if (started) return true;
    if (RiSystemInitialise() != 0) return false;
    RiInstallModule(RiEntryGeometry);
    RiInstallModule(RiEntryMultiThread);
    RiInstallModule(RiEntrySurfaces);
    RiInstallModule(RiEntryPatchGeometry);
    started = RiSystemStart() == 0;
    return started;
}

Surface make(RtNat32 n, RtNat32 order, unsigned seed) {
    Surface s;
    s.n = n;
    s.order = order;
    // Ends repeated `order` times with single knots between: n = 16, order 4 gives 13 spans and 4
    // + 12 + 4 = 20 knots, which is n + order.
    const RtNat32 spans = n - order + 1;
    s.knots.assign(order, 0.0);
    for (RtNat32 i = 1; i < spans; ++i) s.knots.push_back((double)i / spans);
    s.knots.insert(s.knots.end(), order, 1.0);
    std::mt19937 g(seed);
    // Grid neighbours are 1 apart, so a shift of at most 0.3 each leaves them at least 0.4 apart
    // and in order.
    std::uniform_real_distribution<double> U(-0.3, 0.3);
    for (RtNat32 j = 0; j < n; ++j)
        for (RtNat32 i = 0; i < n; ++i) s.pts.insert(s.pts.end(), {i + U(g), j + U(g), U(g)});
    s.prim = RiPrimitiveCreateBSplinePatch(0, n, order, s.knots.data(), 0, 1, n, order, s.knots.data(), 0, 1,
                                           s.pts.data());
    return s;
}

// The property yields the address of a pointer to the record, hence the double step; null when
// nothing was filled in.
void *recordOf(RtPrim *p) {
    RtData d{};
    RiPrimitiveGetProperty(p, RI_SURF_PROP_DATA, &d);
    return d.u.ptr ? *(void **)d.u.ptr : nullptr;
}

RtSurfDerivs1Func derivs1() {
    return (RtSurfDerivs1Func)RiSurfaceClassFind("sm:bspline-patch")->callbacks[RI_SURF_CB_DERIVS1];
}

// The fixed seed gives the same (u, v) pairs on each call, so both sides and repeated runs do the
// same work. Values lie in [0, 1), within the knot range.
std::vector<double> samples(size_t n) {
    std::mt19937 g(99);
    std::uniform_real_distribution<double> T(0, 1);
    std::vector<double> uv(2 * n);
    for (double &x : uv) x = T(g);
    return uv;
}

// Evaluations per pass: a reported time is for 4096 points, not for one.
constexpr size_t SAMPLES = 4096;

#ifdef QUARN_BENCH_OCCT
Handle(Geom_BSplineSurface) occt(const Surface &s) {
    TColgp_Array2OfPnt poles(1, (int)s.n, 1, (int)s.n);
    for (RtNat32 j = 0; j < s.n; ++j)
        for (RtNat32 i = 0; i < s.n; ++i) {
            // The layout make() wrote: with n = 16, i = 2 and j = 1 start at 3 * 18 = 54. The
            // peer's arrays count from 1.
            const double *p = &s.pts[3 * (j * s.n + i)];
            poles.SetValue((int)i + 1, (int)j + 1, gp_Pnt(p[0], p[1], p[2]));
        }
    const RtNat32 spans = s.n - s.order + 1;
    TColStd_Array1OfReal knots(1, (int)spans + 1);
    TColStd_Array1OfInteger mults(1, (int)spans + 1);
    for (RtNat32 k = 0; k <= spans; ++k) {
        knots.SetValue((int)k + 1, (double)k / spans);
        // The peer takes each distinct knot once with a multiplicity: 14 knots for the cubic, 4 at
        // both ends and 1 between, again 20 in all.
        mults.SetValue((int)k + 1, k == 0 || k == spans ? (int)s.order : 1);
    }
    return new Geom_BSplineSurface(poles, knots, knots, mults, mults, (int)s.order - 1, (int)s.order - 1);
}

void evaluation(benchmark::State &state, RtNat32 n, RtNat32 order) {
    if (!kernel()) {
        state.SkipWithError("kernel did not start");
        return;
    }
    Surface s = make(n, order, 5);
    void *rec = recordOf(s.prim);
    Handle(Geom_BSplineSurface) peer = occt(s);
    const std::vector<double> uv = samples(SAMPLES);
    auto d1 = derivs1();
    // Summing the results and handing the sum to DoNotOptimize keeps the compiler from dropping
    // the evaluations.
    double sink = 0;
    quarnbench::runPaired(
        state,
        [&] {
            double P[3], Pu[3], Pv[3];
            for (size_t k = 0; k < SAMPLES; ++k) {
                if (d1(rec, &uv[2 * k], P, Pu, Pv) != 0) return false;
                sink += P[0] + Pu[1] + Pv[2];
            }
            return true;
        },
        [&] {
            gp_Pnt P;
            gp_Vec Pu, Pv;
            for (size_t k = 0; k < SAMPLES; ++k) {
                peer->D1(uv[2 * k], uv[2 * k + 1], P, Pu, Pv);
                sink += P.X() + Pu.Y() + Pv.Z();
            }
            return true;
        });
    benchmark::DoNotOptimize(sink);
    RiPrimitiveDestroy(s.prim);
}

// The order is the degree plus one, so 4 is cubic and 6 quintic.
void BM_Cubic16(benchmark::State &state) { evaluation(state, 16, 4); }
void BM_Quintic30(benchmark::State &state) { evaluation(state, 30, 6); }
// Manual time, because runPaired reports only our half of each iteration.
BENCHMARK(BM_Cubic16)->UseManualTime();
BENCHMARK(BM_Quintic30)->UseManualTime();
#endif

// Two patches evaluated in turn (ours) against one patch alone (peer).
void BM_AlternatingPatches(benchmark::State &state) {
    if (!kernel()) {
        state.SkipWithError("kernel did not start");
        return;
    }
    // Same size and order, different seeds: an evaluation costs the same on either, and only the
    // switching differs.
    Surface a = make(16, 4, 5), b = make(16, 4, 6);
    void *ra = recordOf(a.prim), *rb = recordOf(b.prim);
    const std::vector<double> uv = samples(SAMPLES);
    auto d1 = derivs1();
    double sink = 0;
    quarnbench::runPaired(
        state,
        [&] {
            double P[3], Pu[3], Pv[3];
            for (size_t k = 0; k < SAMPLES; ++k) {
                // Odd samples go to the second patch, so within a pass each call meets a different
                // patch than the one before.
                if (d1(k % 2 ? rb : ra, &uv[2 * k], P, Pu, Pv) != 0) return false;
                sink += P[0];
            }
            return true;
        },
        [&] {
            double P[3], Pu[3], Pv[3];
            for (size_t k = 0; k < SAMPLES; ++k) {
                // The same samples on one patch, so a ratio of 1.3 means that switching adds 30
                // percent.
                if (d1(ra, &uv[2 * k], P, Pu, Pv) != 0) return false;
                sink += P[0];
            }
            return true;
        });
    benchmark::DoNotOptimize(sink);
    RiPrimitiveDestroy(a.prim);
    RiPrimitiveDestroy(b.prim);
}
BENCHMARK(BM_AlternatingPatches)->UseManualTime();

} // namespace
