// The surface module: the inside test of a trimmed planar face (a circular
// outer loop with 50 circular holes) next to Open CASCADE's face classifier
// on the same face and points, and evaluation through a surface evaluator
// next to calling the surface class directly.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "paired.h"
#include "quarn/rigeom.h"
#include "quarn/rimultit.h"
#include "quarn/risurf.h"
#include "quarn/risurfprop.h"
#include "quarn/risystem.h"

#ifdef QUARN_BENCH_OCCT
#include <BRepBuilderAPI_MakeEdge.hxx>
#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepBuilderAPI_MakeWire.hxx>
#include <BRepClass_FaceClassifier.hxx>
#include <GC_MakeCircle.hxx>
#include <Geom_Circle.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Edge.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Wire.hxx>
#include <gp_Ax2.hxx>
#include <gp_Circ.hxx>
#include <gp_Pln.hxx>
#include <gp_Pnt2d.hxx>
#endif

namespace {

// Builds one trimmed planar face and times two questions about it over the same 10,000 uv points:
// whether a point lies inside the trims, and what 3D point it maps to. scene() sets up the kernel
// and the face on its first call, and both benchmarks share the result. The circle functions and
// planePoint are callbacks that supply the geometry, so the kernel sees the shape only through
// them. The circle list also feeds occtFace, which keeps both sides of the inside test on the same
// loops.
struct Circle {
    double c[2], r, sense;
};
// Parameter t from 0 to 1 makes one full turn, and a sense of -1 runs it backwards. With sense 1,
// t = 0.25 gives the top of the circle; with -1 it gives the bottom.
RtStatus circleUv(void *d, double t, double uv[2]) {
    auto *k = (Circle *)d;
    const double a = 2 * M_PI * t * k->sense;
    uv[0] = k->c[0] + k->r * std::cos(a);
    uv[1] = k->c[1] + k->r * std::sin(a);
    return 0;
}
// The chain rule on the angle brings down the factor 2 pi times sense, so the tangent turns round
// with the direction of travel.
RtStatus circleUvDeriv(void *d, double t, double uv[2], double duv[2]) {
    auto *k = (Circle *)d;
    const double a = 2 * M_PI * t * k->sense;
    circleUv(d, t, uv);
    duv[0] = -2 * M_PI * k->sense * k->r * std::sin(a);
    duv[1] = 2 * M_PI * k->sense * k->r * std::cos(a);
    return 0;
}
// The first argument is ignored, which is why BM_EvaluatorPoint may pass null for it.
RtStatus planePoint(void *, const double uv[2], double P[3]) {
    P[0] = uv[0];
    P[1] = uv[1];
    P[2] = 0.25 * uv[0] + 0.5 * uv[1];
    return 0;
}

struct Scene {
    RtPrim *prim = nullptr;
    RtSfFace *record = nullptr;
    std::vector<Circle> circles; // the outer loop first
    std::vector<std::pair<double, double>> points;
    RtSurfaceClass *cls = nullptr;
};

// A non-null prim marks the scene as built, so later calls skip the kernel start and reuse the
// face.
Scene &scene() {
    static Scene s;
    if (s.prim) return s;
    RiSystemInitialise();
    RiInstallModule(RiEntryGeometry);
    RiInstallModule(RiEntryMultiThread);
    RiInstallModule(RiEntrySurfaces);
    RiSystemStart();
    RtSurfaceCurveClass *cc = RiSurfaceCurveClassCreate();
    RiSurfaceCurveClassSetName(cc, "circle");
    RiSurfaceCurveClassSetCallBack(cc, RI_CURVE_CB_UVPOINT, (RtFunc)circleUv);
    RiSurfaceCurveClassSetCallBack(cc, RI_CURVE_CB_UVDERIV, (RtFunc)circleUvDeriv);
    s.cls = RiSurfaceClassCreate();
    RiSurfaceClassSetName(s.cls, "tilted-plane");
    RiSurfaceClassSetCallBack(s.cls, RI_SURF_CB_POINT, (RtFunc)planePoint);
    s.prim = RiPrimitiveCreateSurface(s.cls, nullptr);
    double b[4] = {0, 1, 0, 1};
    RtData d{};
    d.type = RI_TYPE_GENERICPTR;
    d.u.ptr = b;
    RiPrimitiveSetProperty(s.prim, RI_SURF_PROP_UV_BOUND, &d);
    s.circles.push_back({{0.5, 0.5}, 0.48, 1.0});
    // 50 holes on rings around the centre.
    const int rings[3] = {8, 16, 26};
    // With hole radius 0.02 the rings stay apart and inside the outer loop: the last one reaches
    // 0.38 + 0.02 = 0.40, short of 0.48.
    const double radii[3] = {0.12, 0.25, 0.38};
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < rings[k]; ++i) {
            // The middle ring is turned by half a step: for k = 1, i = 0 the angle is 360 * 0.5 /
            // 16 = 11.25 degrees.
            const double a = 2 * M_PI * (i + 0.5 * k) / rings[k];
            s.circles.push_back({{0.5 + radii[k] * std::cos(a), 0.5 + radii[k] * std::sin(a)}, 0.02, -1.0});
        }
    for (Circle &c : s.circles) {
        // Starting from null each time gives every circle a loop of its own. The heap copy of the
        // circle is what the callbacks receive as d.
        RtFaceLoop *loop = nullptr;
        RiFaceLoopAddFaceEdge(&loop, RiFaceEdgeCreate(cc, new Circle(c), 0, 1, 1, 0, 0, nullptr));
        RiPrimitiveAddFaceLoop(s.prim, loop);
    }
    RiPrimitiveUpdateSurface(s.prim);
    const RtPropertyId ids[2] = {RI_FE_PROP_CURVE_SEGS, RI_FL_PROP_CURVE_SEGS};
    RiPrimitiveSetSurfContents(s.prim, RiSurfContentsMatch(2, ids));
    RtData r{};
    RiPrimitiveGetProperty(s.prim, RI_SURF_PROP_FACE_LOOP, &r);
    // The property value is the address of a pointer, so this copies out the pointer to the face
    // record, not the record itself.
    std::memcpy(&s.record, r.u.ptr, sizeof s.record);
    // The fixed seed repeats the same points in each run. By area about 66% of them are inside:
    // 0.724 for the outer disc less 0.063 for the holes.
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> unit(0, 1);
    for (int i = 0; i < 10000; ++i) s.points.push_back({unit(rng), unit(rng)});
    return s;
}

#ifdef QUARN_BENCH_OCCT
TopoDS_Face occtFace(const Scene &s) {
    gp_Pln plane(gp_Pnt(0, 0, 0), gp_Dir(0, 0, 1));
    auto wireOf = [](const Circle &c) {
        // The sense flips the circle's axis, so holes run opposite to the outer loop, as in
        // circleUv.
        gp_Circ circ(gp_Ax2(gp_Pnt(c.c[0], c.c[1], 0), gp_Dir(0, 0, c.sense)), c.r);
        return BRepBuilderAPI_MakeWire(BRepBuilderAPI_MakeEdge(circ)).Wire();
    };
    BRepBuilderAPI_MakeFace make(plane, wireOf(s.circles[0]));
    for (size_t i = 1; i < s.circles.size(); ++i) make.Add(wireOf(s.circles[i]));
    return make.Face();
}
#endif

void BM_FacePointInside(benchmark::State &state) {
    Scene &s = scene();
    auto ours = [&] {
        int inside = 0;
        for (auto &p : s.points) {
            const double uv[2] = {p.first, p.second};
            inside += RiFacePointInside(s.prim, s.record->loops, uv);
        }
        benchmark::DoNotOptimize(inside);
        return true;
    };
#ifdef QUARN_BENCH_OCCT
    static TopoDS_Face face = occtFace(s);
    // Agreement of the two on the points (both classify the exact circles).
    int differ = 0;
    // Runs before the timed comparison, so the check adds nothing to either side. A point
    // classified as on the boundary counts as not inside.
    for (auto &p : s.points) {
        BRepClass_FaceClassifier c(face, gp_Pnt2d(p.first, p.second), 1e-7);
        const double uv[2] = {p.first, p.second};
        differ += (c.State() == TopAbs_IN) != (RiFacePointInside(s.prim, s.record->loops, uv) == 1);
    }
    state.counters["disagree"] = differ;
    auto peer = [&] {
        int inside = 0;
        for (auto &p : s.points) {
            BRepClass_FaceClassifier c(face, gp_Pnt2d(p.first, p.second), 1e-7);
            inside += c.State() == TopAbs_IN;
        }
        benchmark::DoNotOptimize(inside);
        return true;
    };
    quarnbench::runPaired(state, ours, peer);
#else
    for (auto _ : state) ours();
#endif
}
BENCHMARK(BM_FacePointInside)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_EvaluatorPoint(benchmark::State &state) {
    Scene &s = scene();
    RtSurfaceEvaluator *e = RiPrimitiveGetSurface(s.prim);
    // Fetches the registered callback from the class table, so the peer runs the same planePoint
    // without going through the evaluator.
    auto direct = (RtSurfPointFunc)s.cls->callbacks[RI_SURF_CB_POINT];
    auto through = [&] {
        double sum = 0, P[3];
        for (auto &p : s.points) {
            const double uv[2] = {p.first, p.second};
            e->methods->point(e, uv, P);
            // The height depends on both u and v, and summing it keeps each evaluation's result in
            // use.
            sum += P[2];
        }
        benchmark::DoNotOptimize(sum);
        return true;
    };
    auto plain = [&] {
        double sum = 0, P[3];
        for (auto &p : s.points) {
            const double uv[2] = {p.first, p.second};
            direct(nullptr, uv, P);
            sum += P[2];
        }
        benchmark::DoNotOptimize(sum);
        return true;
    };
    quarnbench::runPaired(state, through, plain);
}
BENCHMARK(BM_EvaluatorPoint)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
