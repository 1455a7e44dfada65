// Surface faceting at equal chord error: a sphere, a torus and a 16 x 16
// bicubic B-spline patch faceted by the faceter (surf_dev d) and meshed by
// Open CASCADE's BRepMesh_IncrementalMesh (linear deflection d) in the same
// run; besides the time ratio the counters give both triangle counts and
// their ratio. At view-dependent flatness (pixels) the B-spline patch is
// faceted next to GLU's gluNurbsSurface in tessellator mode with the same
// parametric tolerance and the same view. Facet merging is timed against
// the faceting of the same surfaces.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include <sstream>
#include <string>

#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepMesh_IncrementalMesh.hxx>
#include <BRepTools.hxx>
#include <Geom_BSplineSurface.hxx>
#include <Geom_SphericalSurface.hxx>
#include <Geom_ToroidalSurface.hxx>
#include <TColStd_Array1OfInteger.hxx>
#include <TColStd_Array1OfReal.hxx>
#include <TColgp_Array2OfPnt.hxx>
#include <gp_Ax3.hxx>

#include <GL/gl.h>
#include <GL/glu.h>

#include "facet/facet_kernel.h"
#include "facetcount.h"
#include "paired.h"
#include "quarn/rifacet.h"
#include "quarn/rigeom.h"
#include "quarn/riimp.h"
#include "quarn/rimultit.h"
#include "quarn/ripatch.h"
#include "quarn/risurf.h"
#include "quarn/risystem.h"
#include "quarn/riview.h"
#include "quarn/rixform.h"
#include "rifacet/facetdrv.h"
#include "rifacet/merge.h"

namespace {

// Times the building of the same sphere, torus and wavy patch by two tessellators, and the merging
// of facets against their creation. The patch comes from one set of control points and knots that
// is handed to both sides, so differences in time or triangle count stem from the tessellators and
// not from the shape. Each benchmark starts the kernel, makes its surfaces, ties a refinement to
// them, runs the timed calls, and reads the triangle counts before it destroys the facets they
// come from. The GLU side keeps no mesh: its callbacks add triangles to a GluCount that the peer
// call resets.
constexpr int NCTRL = 16;

void startKernel() { startFacetKernel(); }

// Control points of the B-spline patch: a 10 x 10 height field with two
// waves, u fastest.
std::vector<double> patchPoints() {
    std::vector<double> p;
    for (int j = 0; j < NCTRL; ++j)
        for (int i = 0; i < NCTRL; ++i) {
            // Dividing by NCTRL - 1 puts the last control point exactly on the far edge: i = 15
            // gives x = 10. The point (i, j) starts at 3 * (j * NCTRL + i), a layout that
            // occtPatch and the GLU strides rely on.
            const double x = 10.0 * i / (NCTRL - 1), y = 10.0 * j / (NCTRL - 1);
            p.insert(p.end(), {x, y, 1.5 * std::sin(0.9 * x) * std::cos(0.6 * y)});
        }
    return p;
}

// Clamped uniform cubic knots over [0, 1].
std::vector<double> clampedKnots() {
    std::vector<double> k;
    // A cubic with 16 control points has 13 spans, hence 12 interior knots 1/13 to 12/13. With
    // four 0s and four 1s that makes 20 knots, the control point count plus the order 4. The
    // fourfold ends make the patch reach its border control points.
    const int spans = NCTRL - 3;
    for (int i = 0; i < 4; ++i) k.push_back(0);
    for (int i = 1; i < spans; ++i) k.push_back(double(i) / spans);
    for (int i = 0; i < 4; ++i) k.push_back(1);
    return k;
}

RtPrim *ourPatch() {
    const std::vector<double> p = patchPoints(), k = clampedKnots();
    return RiPrimitiveCreateBSplinePatch(0, NCTRL, 4, k.data(), 0, 1, NCTRL, 4, k.data(), 0, 1, p.data());
}

TopoDS_Shape occtPatch() {
    const std::vector<double> p = patchPoints();
    TColgp_Array2OfPnt poles(1, NCTRL, 1, NCTRL);
    for (int j = 0; j < NCTRL; ++j)
        for (int i = 0; i < NCTRL; ++i) {
            const double *q = &p[3 * (j * NCTRL + i)];
            poles.SetValue(i + 1, j + 1, gp_Pnt(q[0], q[1], q[2]));
        }
    const int spans = NCTRL - 3;
    // Open CASCADE takes distinct knots with multiplicities instead of a flat list: 14 values, the
    // end ones counted four times, give 4 + 12 + 4 = 20, the same vector as clampedKnots. If one
    // of the two functions changes, the other has to follow.
    TColStd_Array1OfReal knots(1, spans + 1);
    TColStd_Array1OfInteger mults(1, spans + 1);
    for (int i = 0; i <= spans; ++i) {
        knots.SetValue(i + 1, double(i) / spans);
        mults.SetValue(i + 1, (i == 0 || i == spans) ? 4 : 1);
    }
    Handle(Geom_BSplineSurface) s = new Geom_BSplineSurface(poles, knots, knots, mults, mults, 3, 3);
    return BRepBuilderAPI_MakeFace(s, 1e-7).Shape();
}

// The values index kindName and arrive as benchmark arguments, so both lists must keep the same
// order.
enum Kind { SPHERE, TORUS, PATCH };
const char *const kindName[] = {"sphere", "torus", "bspline16"};

RtPrim *ourSurface(Kind k) {
    const RtDouble c[3] = {0, 0, 0}, axis[3] = {0, 0, 1};
    switch (k) {
    case SPHERE: return RiPrimitiveCreateSphereSurface(c, 1.0);
    case TORUS: return RiPrimitiveCreateTorusSurface(c, axis, 0.5, 2.0);
    default: return ourPatch();
    }
}

TopoDS_Shape occtSurface(Kind k) {
    switch (k) {
    case SPHERE: return BRepBuilderAPI_MakeFace(new Geom_SphericalSurface(gp_Ax3(), 1.0), 1e-7).Shape();
    // Geom_ToroidalSurface takes the major radius first, so the two radii stand in the opposite
    // order to the call in ourSurface.
    case TORUS: return BRepBuilderAPI_MakeFace(new Geom_ToroidalSurface(gp_Ax3(), 2.0, 0.5), 1e-7).Shape();
    default: return occtPatch();
    }
}

// Pass noFlatness as false when the criterion is itself the flatness, since the second call would
// replace the value just set with 0. The caller owns the result and destroys it after the surfaces
// that use it.
RtFacetRefinement *refinement(RtNat32 criterion, double value, bool noFlatness) {
    RtFacetRefinement *r = RiFacetRefinementCreate();
    RtData v{};
    v.type = RI_TYPE_DOUBLE;
    v.u.d = value;
    RiFacetRefinementSetCriterion(r, criterion, &v);
    if (noFlatness) {
        v.u.d = 0; // the chord tolerance alone, whatever the view
        RiFacetRefinementSetCriterion(r, RI_FACET_CRIT_FLATNESS, &v);
    }
    return r;
}


// Chord error d (model units): the faceter against BRepMesh_IncrementalMesh.
void BM_FacetChord(benchmark::State &state) {
    startKernel();
    const Kind kind = Kind(state.range(0));
    // The argument counts steps of 1e-4, because benchmark arguments are integers: 100 stands for
    // d = 0.01 and 10 for d = 0.001.
    const double d = state.range(1) * 1e-4;
    state.SetLabel(kindName[kind]);
    RtPrim *s = ourSurface(kind);
    RtFacetRefinement *ref = refinement(RI_FACET_CRIT_SURF_DEV, d, true);
    RiPrimitiveSetFacetRefinement(s, ref);
    TopoDS_Shape shape = occtSurface(kind);
    // Drops the meshes of both sides; a triangulation left on the shape could otherwise be reused
    // by BRepMesh instead of being built again.
    auto prepare = [&] {
        RiPrimitiveDestroyFacets(s);
        BRepTools::Clean(shape);
    };
    auto ours = [&] { return RiPrimitiveCreateFacets(s, nullptr) == 0 && facetsOf(s); };
    // The constructor does the meshing itself. The first Standard_False keeps d an absolute length
    // rather than one relative to edge size, and the last one keeps the peer from meshing in
    // parallel.
    auto peer = [&] {
        // The angular deflection is left wide so that the chord error decides.
        BRepMesh_IncrementalMesh mesh(shape, d, Standard_False, 1.0, Standard_False);
        return mesh.IsDone() == Standard_True;
    };
    quarnbench::runPairedPrepared(state, prepare, ours, peer);
    // Both counts read the meshes left by the last run, so this has to come before the facets are
    // destroyed.
    const double a = (double)triangles(facetsOf(s)), b = (double)occtTriangles(shape);
    state.counters["tris"] = a;
    state.counters["peer_tris"] = b;
    state.counters["tri_ratio"] = b > 0 ? a / b : 0;
    RiPrimitiveDestroyFacets(s);
    RiPrimitiveDestroy(s);
    RiFacetRefinementDestroy(ref);
}
BENCHMARK(BM_FacetChord)
    ->ArgsProduct({{SPHERE, TORUS, PATCH}, {100, 10}})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

// GLU's tessellator output: triangles counted from its strips and fans.
struct GluCount {
    GLenum mode = 0;
    size_t vertices = 0, triangles = 0;
};
// Restarts only the vertex count, as GLU calls this once per primitive; the triangle total runs on
// across the whole surface.
void GLAPIENTRY gluBegin(GLenum mode, void *data) {
    auto *c = static_cast<GluCount *>(data);
    c->mode = mode;
    c->vertices = 0;
}
void GLAPIENTRY gluVertex(GLfloat *, void *data) { static_cast<GluCount *>(data)->vertices++; }
void GLAPIENTRY gluNormal(GLfloat *, void *) {}
void GLAPIENTRY gluEnd(void *data) {
    auto *c = static_cast<GluCount *>(data);
    // Separate triangles use three vertices each, and a quad's four vertices make two triangles,
    // hence half the count. Strips, fans and quad strips of n vertices all give n - 2, so a quad
    // strip of 6 counts 4. The test for three vertices keeps the unsigned subtraction from
    // wrapping round.
    if (c->mode == GL_TRIANGLES) c->triangles += c->vertices / 3;
    else if (c->mode == GL_QUADS) c->triangles += c->vertices / 2;
    else if (c->vertices >= 3) c->triangles += c->vertices - 2;
}

// View-dependent flatness f pixels: the faceter in a perspective view
// against gluNurbsSurface with GLU_PARAMETRIC_TOLERANCE f and the same
// matrices.
void BM_FacetFlatnessPatch(benchmark::State &state) {
    startKernel();
    // Tenths of a pixel: the arguments 10 and 5 give tolerances of 1 and 0.5.
    const double f = state.range(0) / 10.0;
    RtPoint eye = {5, -9, 12}, centre = {5, 5, 0};
    RtVector up = {0, 0, 1};
    const int res = 1024;
    RiViewSetPinhole(nullptr, eye, centre, up, RI_VIEW_PERSPECTIVE, 40.0);
    RiViewSetClipping(nullptr, 0.5, 100);
    RiViewSetResolution(nullptr, res, res, 1.0);
    RiViewEvaluate(nullptr);
    RtMatrix model, proj;
    RiViewGetOpenGLMatrices(nullptr, model, proj);
    GLfloat gm[16], gp[16];
    // Copies the elements in storage order without transposing, so i = 13 reads [3][1]. GLU takes
    // its matrices as flat arrays of 16 floats.
    for (int i = 0; i < 16; ++i) gm[i] = (GLfloat)model[i / 4][i % 4], gp[i] = (GLfloat)proj[i / 4][i % 4];
    const GLint viewport[4] = {0, 0, res, res};

    RtPrim *s = ourPatch();
    RtFacetRefinement *ref = refinement(RI_FACET_CRIT_FLATNESS, f, false);
    RiPrimitiveSetFacetRefinement(s, ref);

    const std::vector<double> pd = patchPoints();
    // GLU reads single precision only, so the points and knots are narrowed once here, outside the
    // timed call.
    std::vector<GLfloat> ctrl(pd.begin(), pd.end());
    const std::vector<double> kd = clampedKnots();
    std::vector<GLfloat> knots(kd.begin(), kd.end());
    GLUnurbs *nurb = gluNewNurbsRenderer();
    GluCount count;
    gluNurbsProperty(nurb, GLU_NURBS_MODE, GLU_NURBS_TESSELLATOR);
    // With automatic loading off, GLU uses the matrices given below instead of fetching them from
    // the current GL context, so the sampling follows the view set above.
    gluNurbsProperty(nurb, GLU_AUTO_LOAD_MATRIX, GL_FALSE);
    gluNurbsProperty(nurb, GLU_SAMPLING_METHOD, GLU_PARAMETRIC_ERROR);
    gluNurbsProperty(nurb, GLU_PARAMETRIC_TOLERANCE, (GLfloat)f);
    gluNurbsProperty(nurb, GLU_CULLING, GL_FALSE);
    gluLoadSamplingMatrices(nurb, gm, gp, viewport);
    // The pointer reaches every _DATA callback as its last argument, so count has to outlive the
    // calls made through nurb.
    gluNurbsCallbackData(nurb, &count);
    gluNurbsCallback(nurb, GLU_NURBS_BEGIN_DATA, (void(GLAPIENTRY *)())gluBegin);
    gluNurbsCallback(nurb, GLU_NURBS_VERTEX_DATA, (void(GLAPIENTRY *)())gluVertex);
    gluNurbsCallback(nurb, GLU_NURBS_NORMAL_DATA, (void(GLAPIENTRY *)())gluNormal);
    gluNurbsCallback(nurb, GLU_NURBS_END_DATA, (void(GLAPIENTRY *)())gluEnd);

    auto prepare = [&] { RiPrimitiveDestroyFacets(s); };
    auto ours = [&] { return RiPrimitiveCreateFacets(s, nullptr) == 0 && facetsOf(s); };
    auto peer = [&] {
        count.triangles = 0;
        gluBeginSurface(nurb);
        // Strides are counted in floats: 3 to the next point in u and 48 to the next row in v. GLU
        // derives the number of control points from knots minus order, 20 - 4 = 16 each way.
        gluNurbsSurface(nurb, (GLint)knots.size(), knots.data(), (GLint)knots.size(), knots.data(), 3,
                        3 * NCTRL, ctrl.data(), 4, 4, GL_MAP2_VERTEX_3);
        gluEndSurface(nurb);
        return count.triangles > 0;
    };
    quarnbench::runPairedPrepared(state, prepare, ours, peer);
    state.counters["tris"] = (double)triangles(facetsOf(s));
    state.counters["peer_tris"] = (double)count.triangles;
    gluDeleteNurbsRenderer(nurb);
    RiPrimitiveDestroyFacets(s);
    RiPrimitiveDestroy(s);
    RiFacetRefinementDestroy(ref);
}
BENCHMARK(BM_FacetFlatnessPatch)->Arg(10)->Arg(5)->Unit(benchmark::kMillisecond)->UseManualTime();

// Merging facets against faceting: N surfaces are faceted (timed as the
// peer) and their facets merged into one primitive (ours), each iteration
// anew; "ratio" is merge time over faceting time.
void BM_MergeAfterFaceting(benchmark::State &state) {
    startKernel();
    const int n = (int)state.range(0);
    const double d = 2e-4;
    RtFacetRefinement *ref = refinement(RI_FACET_CRIT_SURF_DEV, d, true);
    std::vector<RtPrim *> surfaces;
    RtGeomReference *list = nullptr;
    for (int i = 0; i < n; ++i) {
        // Centres lie 3 apart while a sphere reaches 1 and a torus 1.3 from its centre, so
        // neighbours never touch.
        const RtDouble c[3] = {3.0 * i, 0, 0}, axis[3] = {0, 0, 1};
        RtPrim *s = (i % 2) ? RiPrimitiveCreateTorusSurface(c, axis, 0.3, 1.0) : RiPrimitiveCreateSphereSurface(c, 1.0);
        RiPrimitiveSetFacetRefinement(s, ref);
        surfaces.push_back(s);
        list = RiPrimitiveReferenceAppend(list, s);
    }
    // Facets whose vertices carry the "covert" link the merge welds through.
    static const RtPropertyId ids[] = {RI_POLY_NVERTS, RI_POLY_FLAGS, RI_VERT_COVERT};
    RtContents *contents = RiContentsMatch(3, ids);
    using clock = std::chrono::steady_clock;
    double facetTotal = 0, mergeTotal = 0, polys = 0;
    for (auto _ : state) {
        const auto t0 = clock::now();
        for (RtPrim *s : surfaces)
            if (RiPrimitiveCreateFacets(s, contents) != 0) {
                state.SkipWithError("faceting failed");
                return;
            }
        // One reading ends the faceting of all n surfaces and starts the merge, so the two
        // intervals adjoin without overlap.
        const auto t1 = clock::now();
        RtPrim *merged = RiPrimitiveMergeFacets(list, 0);
        const auto t2 = clock::now();
        if (!merged) {
            state.SkipWithError("merge failed");
            return;
        }
        // Counted after t2 and therefore outside both times. An n-gon adds n - 2, so the counter
        // holds triangles rather than polygons.
        polys = (double)triangles(merged);
        RiPrimitiveDestroy(merged);
        const double tm = std::chrono::duration<double>(t2 - t1).count();
        facetTotal += std::chrono::duration<double>(t1 - t0).count();
        mergeTotal += tm;
        // Only the merge is reported as the iteration's time; the faceting time shows up just in
        // the counters.
        state.SetIterationTime(tm);
    }
    const double it = (double)state.iterations();
    state.counters["merge_ms"] = mergeTotal / it * 1e3;
    state.counters["facet_ms"] = facetTotal / it * 1e3;
    state.counters["ratio"] = facetTotal > 0 ? mergeTotal / facetTotal : 0;
    state.counters["polys"] = polys;
    for (RtPrim *s : surfaces) {
        RiPrimitiveDestroyFacets(s);
        RiPrimitiveDestroy(s);
    }
    RiPrimitiveReferenceDestroy(list, 0);
    RiFacetRefinementDestroy(ref);
}
// The iteration count is fixed because the library would otherwise choose it from the merge time
// alone, although each iteration also pays for faceting. Three surfaces are two spheres and a
// torus; eight are four of each.
BENCHMARK(BM_MergeAfterFaceting)->Arg(3)->Arg(8)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

} // namespace
