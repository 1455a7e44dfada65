// The same trimmed face meshed by Open CASCADE's BRepMesh at the same
// deflection: a bicubic Bezier patch with a round hole (a circle in its
// parameter domain). Our facets' area agrees with BRepMesh's within the
// deflection times the face's boundary length, and no facet centroid lies
// farther from the surface (projected with Open CASCADE) than 1.5
// deflections, with its hole or without.
// BRepMesh's area is read through its face's triangulation (the installed
// headers cannot declare the triangulation's node arrays).
#ifdef QUARN_TEST_OCCT

#include <BRepBuilderAPI_MakeEdge.hxx>
#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepBuilderAPI_MakeWire.hxx>
#include <BRepGProp.hxx>
#include <BRepLib.hxx>
#include <BRepMesh_IncrementalMesh.hxx>
#include <GProp_GProps.hxx>
#include <Geom2d_Circle.hxx>
#include <GeomAPI_ProjectPointOnSurf.hxx>
#include <Geom_BezierSurface.hxx>
#include <TColgp_Array2OfPnt.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Edge.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Wire.hxx>
#include <gp_Ax2d.hxx>

#include "facetcover/facetcover_fixture.h"
#include "facetsurf/facetsurf_fixture.h"
#include "quarn/ripatch.h"

namespace {

constexpr double HU = 0.45, HV = 0.55, HR = 0.22;

// A 4 x 4 control net over [0, 3]^2 with an uneven bump; u runs fastest.
std::vector<double> controlNet() {
    const double bump[4][4] = {{0, 0, 0, 0}, {0, 1.5, 1.0, 0}, {0, 0.8, 1.2, 0}, {0, 0, 0, 0}};
    std::vector<double> p;
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) p.insert(p.end(), {double(i), double(j), bump[j][i]});
    return p;
}

// Control points (u w, v w, w) of the hole, clockwise.
std::vector<double> holePoints() {
    const double w = std::sqrt(0.5);
    const double dirs[9][2] = {{1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}, {1, 0}};
    std::vector<double> out;
    for (int k = 0; k < 9; k++) {
        const int i = 8 - k;
        const double weight = (i % 2) ? w : 1.0;
        out.insert(out.end(), {(HU + HR * dirs[i][0]) * weight, (HV + HR * dirs[i][1]) * weight, weight});
    }
    return out;
}

struct Triangles {
    std::vector<std::array<std::array<double, 3>, 3>> t;
    double area() const {
        double a = 0;
        for (auto &x : t) {
            const double u[3] = {x[1][0] - x[0][0], x[1][1] - x[0][1], x[1][2] - x[0][2]};
            const double v[3] = {x[2][0] - x[0][0], x[2][1] - x[0][1], x[2][2] - x[0][2]};
            a += 0.5 * std::sqrt(std::pow(u[1] * v[2] - u[2] * v[1], 2) + std::pow(u[2] * v[0] - u[0] * v[2], 2) +
                                 std::pow(u[0] * v[1] - u[1] * v[0], 2));
        }
        return a;
    }
};

class OcctCompareTest : public FacetSurfTest {};

} // namespace

TEST_F(OcctCompareTest, TrimmedPatchAgreesWithBRepMeshAtTheSameDeflection) {
    const double d = 0.01;
    const std::vector<double> net = controlNet();
    TColgp_Array2OfPnt poles(1, 4, 1, 4);
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) {
            const double *p = &net[3 * (4 * j + i)];
            poles.SetValue(i + 1, j + 1, gp_Pnt(p[0], p[1], p[2]));
        }
    Handle(Geom_BezierSurface) surface = new Geom_BezierSurface(poles);

    // Ours.
    RtPrim *patch = RiPrimitiveCreateBezierPatch(0, 4, 4, net.data());
    ASSERT_NE(patch, nullptr);
    // The two surfaces are one.
    for (double u : {0.2, 0.7})
        for (double v : {0.1, 0.6}) {
            const double uv[2] = {u, v};
            double P[3];
            ASSERT_EQ(RiPrimitiveSurfacePoint(patch, uv, P), 0u);
            const gp_Pnt Q = surface->Value(u, v);
            ASSERT_NEAR(P[0], Q.X(), 1e-12);
            ASSERT_NEAR(P[1], Q.Y(), 1e-12);
            ASSERT_NEAR(P[2], Q.Z(), 1e-12);
        }
    const std::vector<double> cp = holePoints();
    const double knots[12] = {0, 0, 0, 0.25, 0.25, 0.5, 0.5, 0.75, 0.75, 1, 1, 1};
    const RtNat32 curves[1] = {1}, n[1] = {9}, order[1] = {3};
    const double starts[1] = {0}, finishes[1] = {1};
    ASSERT_EQ(RiPrimitiveBSplineTrimming(patch, 1, 1, curves, n, order, knots, starts, finishes, cp.data()), 0u);
    RtFacetRefinement *ref = RiFacetRefinementCreate();
    RtData v{};
    v.type = RI_TYPE_DOUBLE;
    v.u.d = d;
    ASSERT_EQ(RiFacetRefinementSetCriterion(ref, RI_FACET_CRIT_SURF_DEV, &v), 0u);
    v.u.d = 0;
    ASSERT_EQ(RiFacetRefinementSetCriterion(ref, RI_FACET_CRIT_FLATNESS, &v), 0u);
    ASSERT_EQ(RiPrimitiveSetFacetRefinement(patch, ref), 0u);
    EXPECT_EQ(RiPrimitiveCreateFacets(patch, nullptr), 0u);
    Mesh mesh = Mesh::read(facetsOf(patch));
    RiPrimitiveDestroy(patch);
    RiFacetRefinementDestroy(ref);
    Triangles ours;
    for (auto &t : mesh.triangles()) ours.t.push_back({mesh.points[t[0]], mesh.points[t[1]], mesh.points[t[2]]});
    ASSERT_FALSE(ours.t.empty());

    // Open CASCADE's: the natural face with the circle as an inner wire.
    TopoDS_Face plain = BRepBuilderAPI_MakeFace(surface, 1e-7).Face();
    Handle(Geom2d_Circle) circle = new Geom2d_Circle(gp_Ax2d(gp_Pnt2d(HU, HV), gp_Dir2d(1, 0)), HR);
    TopoDS_Edge edge = BRepBuilderAPI_MakeEdge(circle, surface).Edge();
    TopoDS_Wire wire = BRepBuilderAPI_MakeWire(edge).Wire();
    BRepLib::BuildCurves3d(wire);
    GProp_GProps whole;
    BRepGProp::SurfaceProperties(plain, whole);
    TopoDS_Face face;
    for (bool reversed : {true, false}) {
        BRepBuilderAPI_MakeFace mf(plain);
        mf.Add(reversed ? TopoDS::Wire(wire.Reversed()) : wire);
        face = mf.Face();
        GProp_GProps g;
        BRepGProp::SurfaceProperties(face, g);
        if (g.Mass() < whole.Mass() && g.Mass() > 0.5 * whole.Mass()) break; // the hole is a hole
    }
    BRepMesh_IncrementalMesh mesher(face, d);
    // The mesh's area, read from the face's triangulation.
    GProp_GProps meshed;
    BRepGProp::SurfaceProperties(face, meshed, Standard_False, Standard_True);
    GProp_GProps exact;
    BRepGProp::SurfaceProperties(face, exact);
    // The face's boundary length: the domain's four sides and the hole, in space.
    double boundary = 0;
    auto length = [&](auto at) {
        double l = 0;
        gp_Pnt prev = at(0.0);
        for (int k = 1; k <= 400; ++k) {
            const gp_Pnt p = at(k / 400.0);
            l += prev.Distance(p);
            prev = p;
        }
        return l;
    };
    boundary += length([&](double t) { return surface->Value(t, 0); });
    boundary += length([&](double t) { return surface->Value(1, t); });
    boundary += length([&](double t) { return surface->Value(t, 1); });
    boundary += length([&](double t) { return surface->Value(0, t); });
    boundary += length([&](double t) {
        return surface->Value(HU + HR * std::cos(2 * M_PI * t), HV + HR * std::sin(2 * M_PI * t));
    });
    const double a = ours.area(), b = meshed.Mass();
    RecordProperty("ours_area", std::to_string(a));
    RecordProperty("brepmesh_area", std::to_string(b));
    RecordProperty("ours_triangles", std::to_string(ours.t.size()));
    EXPECT_NEAR(a, b, d * boundary) << "exact " << exact.Mass();
    EXPECT_LT(std::fabs(b - exact.Mass()), d * boundary) << "the mesh was read from the triangulation";
    EXPECT_GT(std::fabs(b - exact.Mass()), 0) << "the mesh was read from the triangulation";
    // Every centroid lies within 1.5 d of the surface.
    double worst = 0;
    for (auto &t : ours.t) {
        const gp_Pnt c((t[0][0] + t[1][0] + t[2][0]) / 3, (t[0][1] + t[1][1] + t[2][1]) / 3,
                       (t[0][2] + t[1][2] + t[2][2]) / 3);
        GeomAPI_ProjectPointOnSurf proj(c, surface);
        ASSERT_GT(proj.NbPoints(), 0);
        worst = std::max(worst, proj.LowerDistance());
    }
    // The same for the patch without its hole: the trimmed covering adds no
    // deviation of its own to what the plain refinement leaves.
    double plainWorst = 0;
    {
        RtPrim *plainPatch = RiPrimitiveCreateBezierPatch(0, 4, 4, net.data());
        RtFacetRefinement *r2 = RiFacetRefinementCreate();
        RtData x{};
        x.type = RI_TYPE_DOUBLE;
        x.u.d = d;
        RiFacetRefinementSetCriterion(r2, RI_FACET_CRIT_SURF_DEV, &x);
        x.u.d = 0;
        RiFacetRefinementSetCriterion(r2, RI_FACET_CRIT_FLATNESS, &x);
        RiPrimitiveSetFacetRefinement(plainPatch, r2);
        RiPrimitiveCreateFacets(plainPatch, nullptr);
        Mesh m2 = Mesh::read(facetsOf(plainPatch));
        double w2 = 0;
        for (auto &t : m2.triangles()) {
            const gp_Pnt c((m2.points[t[0]][0] + m2.points[t[1]][0] + m2.points[t[2]][0]) / 3,
                           (m2.points[t[0]][1] + m2.points[t[1]][1] + m2.points[t[2]][1]) / 3,
                           (m2.points[t[0]][2] + m2.points[t[1]][2] + m2.points[t[2]][2]) / 3);
            GeomAPI_ProjectPointOnSurf proj(c, surface);
            w2 = std::max(w2, proj.LowerDistance());
        }
        plainWorst = w2;
        RiPrimitiveDestroy(plainPatch);
        RiFacetRefinementDestroy(r2);
    }
    RecordProperty("worst_centroid_trimmed", std::to_string(worst));
    RecordProperty("worst_centroid_plain", std::to_string(plainWorst));
    EXPECT_LE(worst, 1.5 * d);
    EXPECT_LE(plainWorst, 1.5 * d);
}

#endif
