// Connecting the faces of a 30 x 30 grid of bilinear quads, next to Open
// CASCADE's sewing of the same quads at the same tolerance when it is there.
#include <benchmark/benchmark.h>

#include <vector>

#include "paired.h"
#include "quarn/rigeom.h"
#include "quarn/rimultit.h"
#include "quarn/risurf.h"
#include "quarn/risysref.h"
#include "quarn/risystem.h"

#ifdef QUARN_BENCH_OCCT
#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepBuilderAPI_MakePolygon.hxx>
#include <BRepBuilderAPI_Sewing.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Shape.hxx>
#include <TopoDS_Wire.hxx>
#include <gp_Pnt.hxx>
#endif

namespace {

struct Quad {
    double c[4][3]; // corners at (0,0), (1,0), (1,1), (0,1)
};

RtStatus quadDerivs1(void *d, const double uv[2], double P[3], double Pu[3], double Pv[3]) {
    auto *q = (Quad *)d;
    const double u = uv[0], v = uv[1];
    for (int i = 0; i < 3; ++i) {
        const double a = q->c[0][i], b = q->c[1][i], c = q->c[2][i], e = q->c[3][i];
        P[i] = (1 - u) * (1 - v) * a + u * (1 - v) * b + u * v * c + (1 - u) * v * e;
        Pu[i] = (1 - v) * (b - a) + v * (c - e);
        Pv[i] = (1 - u) * (e - a) + u * (c - b);
    }
    return 0;
}
RtStatus quadPoint(void *d, const double uv[2], double P[3]) {
    double Pu[3], Pv[3];
    return quadDerivs1(d, uv, P, Pu, Pv);
}
RtStatus lineUv(void *d, double t, double uv[2]) {
    auto *l = (double *)d;
    uv[0] = l[0] + t * (l[2] - l[0]);
    uv[1] = l[1] + t * (l[3] - l[1]);
    return 0;
}
RtStatus lineUvDeriv(void *d, double t, double uv[2], double duv[2]) {
    auto *l = (double *)d;
    lineUv(d, t, uv);
    duv[0] = l[2] - l[0];
    duv[1] = l[3] - l[1];
    return 0;
}

struct Scene {
    std::vector<Quad> quads;
    std::vector<RtPrim *> prims;
    RtGenericReference *list = nullptr;
};

Scene &grid() {
    static Scene s;
    if (s.list) return s;
    RiSystemInitialise();
    RiInstallModule(RiEntryGeometry);
    RiInstallModule(RiEntryMultiThread);
    RiInstallModule(RiEntrySurfaces);
    RiSystemStart();
    RtSurfaceCurveClass *cc = RiSurfaceCurveClassCreate();
    RiSurfaceCurveClassSetName(cc, "line");
    RiSurfaceCurveClassSetCallBack(cc, RI_CURVE_CB_UVPOINT, (RtFunc)lineUv);
    RiSurfaceCurveClassSetCallBack(cc, RI_CURVE_CB_UVDERIV, (RtFunc)lineUvDeriv);
    RtSurfaceClass *sc = RiSurfaceClassCreate();
    RiSurfaceClassSetName(sc, "quad");
    RiSurfaceClassSetCallBack(sc, RI_SURF_CB_POINT, (RtFunc)quadPoint);
    RiSurfaceClassSetCallBack(sc, RI_SURF_CB_DERIVS1, (RtFunc)quadDerivs1);
    const int n = 30;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            Quad q{{{(double)i, (double)j, 0}, {i + 1.0, (double)j, 0}, {i + 1.0, j + 1.0, 0}, {(double)i, j + 1.0, 0}}};
            s.quads.push_back(q);
        }
    static const double sides[4][4] = {{0, 0, 1, 0}, {1, 0, 1, 1}, {1, 1, 0, 1}, {0, 1, 0, 0}};
    for (Quad &q : s.quads) {
        RtPrim *p = RiPrimitiveCreateSurface(sc, &q);
        double b[4] = {0, 1, 0, 1};
        RtData d{};
        d.type = RI_TYPE_GENERICPTR;
        d.u.ptr = b;
        RiPrimitiveSetProperty(p, RI_SURF_PROP_UV_BOUND, &d);
        const double box[6] = {q.c[0][0], q.c[2][0], q.c[0][1], q.c[2][1], 0, 0};
        RiPrimitiveSetBounds(p, box);
        RtFaceLoop *loop = nullptr;
        for (auto &side : sides)
            RiFaceLoopAddFaceEdge(&loop, RiFaceEdgeCreate(cc, (void *)side, 0.0, 1.0, 0, 1, 0, nullptr));
        RiPrimitiveAddFaceLoop(p, loop);
        s.prims.push_back(p);
        s.list = RiGenericReferenceAppend(s.list, RiGenericReferenceCreate(p));
    }
    return s;
}

void BM_ConnectGrid(benchmark::State &state) {
    Scene &s = grid();
    auto prepare = [&] { RiPrimitiveReferenceDisconnectSurfaces(s.list, nullptr); };
    auto ours = [&] { return RiPrimitiveReferenceConnectSurfaces(s.list) == 0; };
#ifdef QUARN_BENCH_OCCT
    std::vector<TopoDS_Face> faces;
    for (const Quad &q : s.quads) {
        BRepBuilderAPI_MakePolygon poly;
        for (auto &c : q.c) poly.Add(gp_Pnt(c[0], c[1], c[2]));
        poly.Close();
        faces.push_back(BRepBuilderAPI_MakeFace(poly.Wire(), Standard_True).Face());
    }
    auto peer = [&] {
        BRepBuilderAPI_Sewing sewing(0.01);
        for (const TopoDS_Face &f : faces) sewing.Add(f);
        sewing.Perform();
        return !sewing.SewedShape().IsNull();
    };
    quarnbench::runPairedPrepared(state, prepare, ours, peer);
#else
    for (auto _ : state) {
        prepare();
        benchmark::DoNotOptimize(ours());
    }
#endif
}
BENCHMARK(BM_ConnectGrid)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

} // namespace
