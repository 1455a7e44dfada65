// The trimmed road through a faceting call: a flat unit patch (P = (u, v,
// 0)) trimmed by a hole bounded by a rational quadratic B-spline, a circle or
// an ellipse, is faceted at a chord tolerance. The facets must cover the
// patch less the hole within the chord bound, tile the patch less the
// polygon of the hole's samples exactly (shapely), keep off that polygon,
// and put the samples on the curve.
#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <set>

#include "facetcover/facetcover_fixture.h"
#include "facetsurf/facetsurf_fixture.h"
#include "quarn/risurf.h"
#include "rifacet/facetctx.h"

namespace {

constexpr double RU = 0.3, CHORD = 0.002;

// Control points (u w, v w, w) of an ellipse with half axes ru, rv round the
// patch's centre: four quarter arcs, middle weights 1/sqrt 2, clockwise (a
// hole: the region lies left of a face loop).
std::vector<double> ellipsePoints(double ru, double rv) {
    const double w = std::sqrt(0.5);
    const double dirs[9][2] = {{1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}, {1, 0}};
    std::vector<double> out;
    for (int k = 0; k < 9; k++) {
        const int i = 8 - k;
        const double weight = (i % 2) ? w : 1.0;
        out.insert(out.end(), {(0.5 + ru * dirs[i][0]) * weight, (0.5 + rv * dirs[i][1]) * weight, weight});
    }
    return out;
}

struct SurfaceCase {
    RtNat32 method;
    double rv; // the hole's half axis in v (RU: a circle)
};

} // namespace

namespace {

class TrimmedSurfaceTest : public FacetSurfTest {
protected:
    // The faceting modules and the geometry operators, whose segment
    // records the trimmed road draws its loops from.
    void SetUp() override {
        KernelTest::SetUp();
        for (auto entry : {RiEntryGeometry, RiEntryPolygons, RiEntryGeometryOperators, RiEntryTransforms, RiEntryView,
                           RiEntryMultiThread, RiEntrySurfaces, RiEntryImplicitSurfaces, RiEntryPatchGeometry,
                           RiEntryFaceter})
            ASSERT_EQ(RiInstallModule(entry), 0u);
        ASSERT_EQ(RiSystemStart(), 0u);
        state = RiFacetState();
        ASSERT_NE(state, nullptr);
        capturedDiagnostics().clear();
    }
public:
    // The trim method the next faceting uses.
    static RtStatus setTrimMethod(RtNat32 method) {
        RtData m{};
        m.type = RI_TYPE_ENUM;
        m.u.n32 = method;
        return RiControlSet(RI_CONTROL_FACET_TRIM_METHOD, &m);
    }
    // Facets p with ref and reads the facets; then sets the trim method
    // back to 0 and destroys p and ref.
    static void facetAndRelease(RtPrim *p, RtFacetRefinement *ref, Mesh &mesh) {
        ASSERT_EQ(RiPrimitiveSetFacetRefinement(p, ref), 0u);
        EXPECT_EQ(RiPrimitiveCreateFacets(p, nullptr), 0u);
        mesh = Mesh::read(facetsOf(p));
        setTrimMethod(0);
        RiPrimitiveDestroy(p);
        RiFacetRefinementDestroy(ref);
    }
    static RtFacetRefinement *refinement(double chord, int level) {
        RtFacetRefinement *r = RiFacetRefinementCreate();
        RtData v{};
        v.type = RI_TYPE_DOUBLE;
        v.u.d = chord;
        EXPECT_EQ(RiFacetRefinementSetCriterion(r, RI_FACET_CRIT_SURF_DEV, &v), 0u);
        v.u.d = 0;
        EXPECT_EQ(RiFacetRefinementSetCriterion(r, RI_FACET_CRIT_FLATNESS, &v), 0u);
        RtData l{};
        l.type = RI_TYPE_NAT32;
        l.u.n32 = (RtNat32)level;
        RiFacetRefinementSetCriterion(r, RI_FACET_CRIT_MIN_LEVEL, &l);
        return r;
    }
};

class TrimmedSurfaceMethod : public TrimmedSurfaceTest, public ::testing::WithParamInterface<SurfaceCase> {};

} // namespace

TEST_P(TrimmedSurfaceMethod, SplineHoleIsCutFromTheFacets) {
    const SurfaceCase c = GetParam();
    ASSERT_EQ(setTrimMethod(c.method), 0u);
    const double corners[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
    RtPrim *p = RiPrimitiveCreateBiLinearPatch(0, corners);
    ASSERT_NE(p, nullptr);
    std::vector<double> cp = ellipsePoints(RU, c.rv);
    const double knots[12] = {0, 0, 0, 0.25, 0.25, 0.5, 0.5, 0.75, 0.75, 1, 1, 1};
    const RtNat32 curves[1] = {1}, n[1] = {9}, order[1] = {3};
    const double starts[1] = {0}, finishes[1] = {1};
    ASSERT_EQ(RiPrimitiveBSplineTrimming(p, 1, 1, curves, n, order, knots, starts, finishes, cp.data()), 0u);
    RtFacetRefinement *ref = refinement(CHORD, 2);
    Mesh mesh;
    ASSERT_NO_FATAL_FAILURE(facetAndRelease(p, ref, mesh));
    ASSERT_FALSE(mesh.polygons.empty());
    double area = 0, minArea = 1e300;
    std::vector<fc::Ring> polys;
    for (auto &poly : mesh.polygons) {
        fc::Ring r;
        for (int i : poly) r.push_back({mesh.points[i][0], mesh.points[i][1]});
        const double a = fc::ringArea(r);
        area += a;
        minArea = std::min(minArea, a);
        polys.push_back(r);
    }
    EXPECT_GT(minArea, -1e-15);
    const double perimeter = M_PI * (3 * (RU + c.rv) - std::sqrt((3 * RU + c.rv) * (RU + 3 * c.rv)));
    EXPECT_NEAR(area, 1 - M_PI * RU * c.rv, perimeter * CHORD);
    // The hole's samples: the mesh points on the curve, in angle order.
    auto off = [&](double u, double v) {
        return std::fabs((u - 0.5) * (u - 0.5) / (RU * RU) + (v - 0.5) * (v - 0.5) / (c.rv * c.rv) - 1);
    };
    std::vector<std::pair<double, std::array<double, 2>>> onCurve;
    for (auto &q : mesh.points)
        if (off(q[0], q[1]) < 1e-12) onCurve.push_back({std::atan2(q[1] - 0.5, q[0] - 0.5), {q[0], q[1]}});
    ASSERT_GE(onCurve.size(), 16u);
    std::sort(onCurve.begin(), onCurve.end(), [](auto &a, auto &b) { return a.first < b.first; });
    fc::Ring hole;
    for (auto &q : onCurve) hole.push_back(q.second);
    // Every point near the curve is a sample on it or lies on a chord between samples.
    for (auto &q : mesh.points) {
        if (off(q[0], q[1]) >= 0.05 || off(q[0], q[1]) < 1e-12) continue;
        double best = 1e300;
        for (size_t i = 0; i < hole.size(); ++i) {
            const auto &a = hole[i], &b = hole[(i + 1) % hole.size()];
            const double cr = (b[0] - a[0]) * (q[1] - a[1]) - (b[1] - a[1]) * (q[0] - a[0]);
            best = std::min(best, std::fabs(cr) / std::hypot(b[0] - a[0], b[1] - a[1]));
        }
        if (best > 1e-9) {
            // Not on the hole's boundary: it must lie outside the hole polygon.
            EXPECT_GT(off(q[0], q[1]), 0) << q[0] << ", " << q[1];
        }
    }
    fc::Reference r = fc::shapely({{{0, 0}, {1, 0}, {1, 1}, {0, 1}}}, {{hole}}, polys);
    ASSERT_GE(r.region, 0) << "shapely did not answer";
    EXPECT_LT(r.symdiff, 1e-9);
    EXPECT_NEAR(r.sum, r.unionArea, 1e-9);
    EXPECT_LT(r.inHoles, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(Methods, TrimmedSurfaceMethod,
                         ::testing::Values(SurfaceCase{0, RU}, SurfaceCase{1, RU}, SurfaceCase{0, 0.18},
                                           SurfaceCase{1, 0.18}));

// A flat mesh of 2 x 2 bicubic patches with a round hole across all four
// patches: the facets meet without gaps (every edge used once lies on the
// outer square or on the hole), and the area is the square's less the
// hole's within the chord bound.
TEST_F(TrimmedSurfaceTest, HoleAcrossPatchJointsLeavesNoGaps) {
    std::vector<double> pts;
    for (int j = 0; j < 7; ++j)
        for (int i = 0; i < 7; ++i) pts.insert(pts.end(), {i / 6.0, j / 6.0, 0.0});
    RtPrim *p = RiPrimitiveCreateBiCubicMesh(0, 7, 3, 0, 7, 3, 0, pts.data());
    ASSERT_NE(p, nullptr);
    RtData b{};
    ASSERT_EQ(RiPrimitiveGetProperty(p, RI_SURF_PROP_UV_BOUND, &b), 0u);
    ASSERT_NE(b.u.ptr, nullptr);
    const double *uv = static_cast<const double *>(b.u.ptr);
    const double u0 = uv[0], u1 = uv[1], v0 = uv[2], v1 = uv[3];
    // A clockwise circle of radius 0.3 (in space) round the centre.
    const double w = std::sqrt(0.5), ru = 0.3 * (u1 - u0), rv = 0.3 * (v1 - v0);
    const double cu = 0.5 * (u0 + u1), cv = 0.5 * (v0 + v1);
    const double dirs[9][2] = {{1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}, {1, 0}};
    std::vector<double> cp;
    for (int k = 0; k < 9; ++k) {
        const int i = 8 - k;
        const double weight = (i % 2) ? w : 1.0;
        cp.insert(cp.end(), {(cu + ru * dirs[i][0]) * weight, (cv + rv * dirs[i][1]) * weight, weight});
    }
    const double knots[12] = {0, 0, 0, 0.25, 0.25, 0.5, 0.5, 0.75, 0.75, 1, 1, 1};
    const RtNat32 curves[1] = {1}, n[1] = {9}, order[1] = {3};
    const double starts[1] = {0}, finishes[1] = {1};
    ASSERT_EQ(RiPrimitiveBSplineTrimming(p, 1, 1, curves, n, order, knots, starts, finishes, cp.data()), 0u);
    const double chord = 0.002;
    RtFacetRefinement *ref = refinement(chord, 1);
    Mesh mesh;
    ASSERT_NO_FATAL_FAILURE(facetAndRelease(p, ref, mesh));
    ASSERT_FALSE(mesh.polygons.empty());
    double area = 0;
    for (auto &t : mesh.triangles()) {
        const auto &a = mesh.points[t[0]], &c = mesh.points[t[1]], &d = mesh.points[t[2]];
        area += 0.5 * ((c[0] - a[0]) * (d[1] - a[1]) - (c[1] - a[1]) * (d[0] - a[0]));
    }
    EXPECT_NEAR(area, 1 - M_PI * 0.09, 2 * M_PI * 0.3 * chord);
    int once = 0;
    for (auto &[e, uses] : mesh.edgeUses()) {
        EXPECT_LE(uses, 2);
        if (uses != 1) continue;
        ++once;
        for (int k : {e.first, e.second}) {
            const auto &q = mesh.points[k];
            const bool outer = q[0] == 0 || q[0] == 1 || q[1] == 0 || q[1] == 1;
            const double r = std::hypot(q[0] - 0.5, q[1] - 0.5);
            EXPECT_TRUE(outer || (r <= 0.3 + 1e-9 && r >= 0.3 - 2 * chord)) << q[0] << ", " << q[1];
        }
    }
    EXPECT_GT(once, 20);
}

namespace {

// A flat unit patch (P = (u, v, 0)) with discontinuities at the given
// parameters both ways (a grid of cells), trimmed by one loop, and the area
// its facets must have.
struct GridCase {
    RtNat32 method;
    std::vector<double> lines;
    std::vector<std::array<double, 2>> loop;
    double area;
    bool turned = false;     // the loop inside a clockwise loop round the whole patch
    bool leftHanded = false; // the surface's loops read the other way round
};

class TrimmedGridCells : public TrimmedSurfaceTest, public ::testing::WithParamInterface<GridCase> {};

void setDiscontinuities(RtPrim *p, const std::vector<double> &at) {
    for (RtPropertyId count : {RI_SURF_PROP_NUM_U_DISC, RI_SURF_PROP_NUM_V_DISC}) {
        RtNat32 n = (RtNat32)at.size();
        auto *values = static_cast<double *>(RiAllocate(at.size() * sizeof(double)));
        ASSERT_NE(values, nullptr);
        std::copy(at.begin(), at.end(), values);
        RtData d{};
        d.type = RI_TYPE_GENERICPTR;
        d.u.ptr = &n;
        RiPrimitiveSetProperty(p, count, &d);
        d.u.ptr = &values;
        RiPrimitiveSetProperty(p, count == RI_SURF_PROP_NUM_U_DISC ? RI_SURF_PROP_U_DISC : RI_SURF_PROP_V_DISC, &d);
    }
}

} // namespace

// A cell of the grid lying wholly inside a hole, or wholly outside the
// outer loop, holds no piece of any loop: it is inside or outside as its
// centre lies, and a cell outside gets no facets.
TEST_P(TrimmedGridCells, CellsWithoutLoopPiecesFollowTheirCentre) {
    const GridCase c = GetParam();
    ASSERT_EQ(setTrimMethod(c.method), 0u);
    const double corners[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
    RtPrim *p = RiPrimitiveCreateBiLinearPatch(0, corners);
    ASSERT_NE(p, nullptr);
    setDiscontinuities(p, c.lines);
    if (c.leftHanded) {
        ASSERT_EQ(RiPrimitiveSetSurfaceFlags(p, RI_SURF_LEFT_HANDED, RI_SURF_LEFT_HANDED), 0u);
    }
    // The loops as given: with the face turned or left-handed, every loop
    // runs the other way.
    const bool flip = c.turned || c.leftHanded;
    std::vector<double> uv;
    std::vector<RtNat32> counts;
    auto add = [&](std::vector<std::array<double, 2>> pts) {
        if (flip) std::reverse(pts.begin(), pts.end());
        for (auto &q : pts) uv.insert(uv.end(), {q[0], q[1]});
        uv.insert(uv.end(), {pts[0][0], pts[0][1]});
        counts.push_back((RtNat32)pts.size() + 1);
    };
    if (c.turned) add({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
    add(c.loop);
    ASSERT_EQ(RiPrimitiveLinearTrimming(p, (RtNat32)counts.size(), counts.data(), uv.data()), 0u);
    RtFacetRefinement *ref = refinement(0.002, 1);
    Mesh mesh;
    ASSERT_NO_FATAL_FAILURE(facetAndRelease(p, ref, mesh));
    ASSERT_FALSE(mesh.polygons.empty());
    double area = 0;
    std::vector<fc::Ring> polys;
    for (auto &poly : mesh.polygons) {
        fc::Ring r;
        for (int i : poly) r.push_back({mesh.points[i][0], mesh.points[i][1]});
        if (flip) std::reverse(r.begin(), r.end());
        area += fc::ringArea(r);
        polys.push_back(r);
    }
    EXPECT_NEAR(area, c.area, 1e-12);
    fc::Ring loop(c.loop.begin(), c.loop.end());
    const bool hole = fc::ringArea(loop) < 0;
    fc::Reference r = hole ? fc::shapely({{{0, 0}, {1, 0}, {1, 1}, {0, 1}}}, {{loop}}, polys)
                           : fc::shapely({loop}, {{}}, polys);
    ASSERT_GE(r.region, 0) << "shapely did not answer";
    EXPECT_LT(r.symdiff, 1e-9);
    EXPECT_NEAR(r.sum, r.unionArea, 1e-9);
}

namespace {
const std::vector<std::array<double, 2>> kHole = {{0.2, 0.2}, {0.2, 0.8}, {0.8, 0.8}, {0.8, 0.2}};
const std::vector<std::array<double, 2>> kIsland = {{0.3, 0.3}, {0.7, 0.3}, {0.7, 0.7}, {0.3, 0.7}};
} // namespace

INSTANTIATE_TEST_SUITE_P(
    Methods, TrimmedGridCells,
    ::testing::Values(
        // A clockwise square hole over the middle cell.
        GridCase{0, {0.4, 0.6}, kHole, 0.64}, GridCase{1, {0.4, 0.6}, kHole, 0.64},
        // A counter-clockwise island inside the middle cells: the twelve
        // cells round them hold no piece of it.
        GridCase{0, {0.25, 0.5, 0.75}, kIsland, 0.16}, GridCase{1, {0.25, 0.5, 0.75}, kIsland, 0.16},
        // The hole inside a clockwise loop round the whole patch (the face
        // seen from its other side), and on a Left-Handed surface.
        GridCase{0, {0.4, 0.6}, kHole, 0.64, true}, GridCase{1, {0.4, 0.6}, kHole, 0.64, true},
        GridCase{0, {0.4, 0.6}, kHole, 0.64, false, true}, GridCase{1, {0.4, 0.6}, kHole, 0.64, false, true},
        GridCase{0, {0.25, 0.5, 0.75}, kIsland, 0.16, false, true}));

namespace {

// A cylinder (closed in u) with a triangular hole touching its seam at one
// corner, faceted under a trim method with its seam welded.
struct SeamCase {
    RtNat32 method;
    double tri[3][2]; // the hole's corners in the unit square of (u, v), clockwise
};

struct SeamResult {
    int alongSeam = 0; // edges used once running along the seam (off the rims)
    int overused = 0;  // edges used more than twice
    double area = 0;   // the facets' summed signed areas in (angle, height)
    double minArea = 0, maxArea = 0; // of single polygons
    int badVertices = 0, cycles = 0; // of the edges used once
};

// The edges used once: how many vertices they do not pass through exactly
// once (two such edges each), and how many cycles they form; and the edges
// used more than twice.
void boundaryOf(const Mesh &mesh, int &overused, int &badVertices, int &cycles) {
    overused = badVertices = cycles = 0;
    std::map<int, std::vector<int>> rim;
    for (auto &[e, uses] : mesh.edgeUses()) {
        if (uses > 2) ++overused;
        if (uses != 1) continue;
        rim[e.first].push_back(e.second);
        rim[e.second].push_back(e.first);
    }
    for (auto &[v, next] : rim) badVertices += next.size() != 2;
    std::set<int> seen;
    for (auto &[v, next] : rim) {
        if (seen.count(v)) continue;
        ++cycles;
        std::vector<int> stack{v};
        while (!stack.empty()) {
            const int x = stack.back();
            stack.pop_back();
            if (!seen.insert(x).second) continue;
            for (int y : rim[x]) stack.push_back(y);
        }
    }
}

// Trims p by the case's triangle (a hole, its corners given as fractions of
// the parameter box), facets it under the trim method set and reads the
// facets; then sets the trim method back to 0 and destroys p.
void facetTriangleHole(RtPrim *p, const SeamCase &c, Mesh &mesh) {
    RtData bd{};
    ASSERT_EQ(RiPrimitiveGetProperty(p, RI_SURF_PROP_UV_BOUND, &bd), 0u);
    ASSERT_NE(bd.u.ptr, nullptr);
    const double *r = static_cast<const double *>(bd.u.ptr);
    const double u0 = r[0], du = r[1] - r[0], v0 = r[2], dv = r[3] - r[2];
    std::vector<double> uv;
    for (int k = 0; k <= 3; ++k) uv.insert(uv.end(), {u0 + c.tri[k % 3][0] * du, v0 + c.tri[k % 3][1] * dv});
    const RtNat32 counts[1] = {4};
    ASSERT_EQ(RiPrimitiveLinearTrimming(p, 1, counts, uv.data()), 0u);
    ASSERT_NO_FATAL_FAILURE(TrimmedSurfaceTest::facetAndRelease(p, TrimmedSurfaceTest::refinement(0.01, 2), mesh));
    ASSERT_FALSE(mesh.polygons.empty());
}

void facetSeamCase(const SeamCase &c, SeamResult &out) {
    out = SeamResult{};
    ASSERT_EQ(TrimmedSurfaceTest::setTrimMethod(c.method), 0u);
    const RtDouble a[3] = {0, 0, 0}, b[3] = {0, 0, 2};
    RtPrim *p = RiPrimitiveCreateCylinderSurface(a, b, 0.5);
    ASSERT_NE(p, nullptr);
    ASSERT_NE(RiPrimitiveGetSurfaceFlags(p, RI_SURF_U_CLOSED), 0u);
    // Seams welded.
    ASSERT_EQ(RiPrimitiveSetSurfaceFlags(p, 0x3F0000u, 0x3F0000u), 0u);
    Mesh mesh;
    ASSERT_NO_FATAL_FAILURE(facetTriangleHole(p, c, mesh));
    boundaryOf(mesh, out.overused, out.badVertices, out.cycles);
    // Unless the hole has an edge on the seam, no edge used once runs along it.
    int onSeam = 0;
    for (auto &q : c.tri) onSeam += q[0] == 0 || q[0] == 1;
    for (auto &[e, uses] : mesh.edgeUses()) {
        if (uses != 1 || onSeam > 1) continue;
        const auto &q0 = mesh.points[e.first], &q1 = mesh.points[e.second];
        const bool rim = (std::fabs(q0[2]) < 1e-9 && std::fabs(q1[2]) < 1e-9) ||
                         (std::fabs(q0[2] - 2) < 1e-9 && std::fabs(q1[2] - 2) < 1e-9);
        // No edge of the hole runs along the cylinder's axis.
        const bool axial = std::fabs(q0[0] - q1[0]) < 1e-9 && std::fabs(q0[1] - q1[1]) < 1e-9;
        if (!rim && axial) {
            ++out.alongSeam;
            ADD_FAILURE() << "open edge along the seam: (" << q0[0] << ", " << q0[1] << ", " << q0[2] << ") - ("
                          << q1[0] << ", " << q1[1] << ", " << q1[2] << ")";
        }
    }
    // Each polygon in (angle, height), its angles taken round its first
    // vertex's so that one crossing the seam stays whole: u and v run
    // linearly with them, so the polygons tile the domain less the hole
    // exactly when no two overlap and none is missing.
    out.minArea = 1e300;
    out.maxArea = -1e300;
    for (auto &poly : mesh.polygons) {
        std::vector<std::array<double, 2>> q;
        for (int i : poly) {
            double t = std::atan2(mesh.points[i][1], mesh.points[i][0]);
            if (!q.empty()) {
                while (t - q.front()[0] > M_PI) t -= 2 * M_PI;
                while (t - q.front()[0] < -M_PI) t += 2 * M_PI;
            }
            q.push_back({t, mesh.points[i][2]});
        }
        double s = 0;
        for (size_t i = 0; i < q.size(); ++i) {
            const auto &x = q[i], &y = q[(i + 1) % q.size()];
            s += 0.5 * (x[0] * y[1] - y[0] * x[1]);
        }
        out.area += s;
        out.minArea = std::min(out.minArea, s);
        out.maxArea = std::max(out.maxArea, s);
    }
}

void PrintTo(const SeamCase &c, std::ostream *os) {
    *os << "method " << c.method << ", hole (" << c.tri[0][0] << ", " << c.tri[0][1] << ") (" << c.tri[1][0] << ", "
        << c.tri[1][1] << ") (" << c.tri[2][0] << ", " << c.tri[2][1] << ")";
}

class TrimmedSeam : public TrimmedSurfaceTest, public ::testing::WithParamInterface<SeamCase> {};

} // namespace

// The region lies on both sides of the seam where the hole touches it, so
// the seam's other side gets that point too: the facets close across the
// seam (the edges used once form the hole and the rims), the leaves at
// the seam's far side are covered over their own boxes, and the facets tile
// the cylinder less the hole, without overlap, under both trim methods.
TEST_P(TrimmedSeam, HoleTouchingTheSeamLeavesNoCrackAcrossIt) {
    const SeamCase c = GetParam();
    SeamResult r;
    ASSERT_NO_FATAL_FAILURE(facetSeamCase(c, r));
    EXPECT_EQ(r.alongSeam, 0);
    EXPECT_EQ(r.overused, 0);
    // The two rims and the hole are the only openings.
    EXPECT_EQ(r.badVertices, 0);
    EXPECT_EQ(r.cycles, 3);
    const double hole = 0.5 * std::fabs((c.tri[1][0] - c.tri[0][0]) * (c.tri[2][1] - c.tri[0][1]) -
                                        (c.tri[2][0] - c.tri[0][0]) * (c.tri[1][1] - c.tri[0][1]));
    const double whole = 2 * M_PI * 2;
    // The sense of u round the axis is the surface's: the sum's sign says
    // it, and every polygon turns that way.
    EXPECT_NEAR(std::fabs(r.area), whole * (1 - hole), 1e-9 * whole);
    if (r.area > 0)
        EXPECT_GT(r.minArea, -1e-12);
    else
        EXPECT_LT(r.maxArea, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(
    Corners, TrimmedSeam,
    ::testing::Values(
        // A corner on u = u_min between quad sides, then on u = u_max.
        SeamCase{0, {{0, 0.45}, {0.3, 0.7}, {0.2, 0.3}}}, SeamCase{1, {{0, 0.45}, {0.3, 0.7}, {0.2, 0.3}}},
        SeamCase{0, {{1, 0.45}, {0.8, 0.3}, {0.7, 0.7}}}, SeamCase{1, {{1, 0.45}, {0.8, 0.3}, {0.7, 0.7}}},
        // Holes off the seam, as a check of the measure itself.
        SeamCase{1, {{0.05, 0.45}, {0.3, 0.7}, {0.2, 0.3}}}, SeamCase{1, {{0.4, 0.45}, {0.7, 0.7}, {0.6, 0.3}}},
        // An edge of the hole on the seam: the far side's facets end there.
        SeamCase{0, {{0, 0.3}, {0, 0.6}, {0.3, 0.45}}}, SeamCase{1, {{0, 0.3}, {0, 0.6}, {0.3, 0.45}}},
        SeamCase{0, {{1, 0.6}, {1, 0.3}, {0.7, 0.45}}}, SeamCase{1, {{1, 0.6}, {1, 0.3}, {0.7, 0.45}}}));

namespace {

// A torus (closed in u and in v, seams welded) with a triangular hole
// touching a seam or both at a corner: the facets close everywhere but
// round the hole, whose rim is the only boundary: the edges used once form
// one cycle, through each of its vertices once, and none is used more than
// twice.
void facetTorusCase(const SeamCase &c, int &overused, int &badVertices, int &cycles) {
    overused = badVertices = cycles = 0;
    ASSERT_EQ(TrimmedSurfaceTest::setTrimMethod(c.method), 0u);
    const RtDouble centre[3] = {0, 0, 0}, axis[3] = {0, 0, 1};
    RtPrim *p = RiPrimitiveCreateTorusSurface(centre, axis, 0.4, 1.0);
    ASSERT_NE(p, nullptr);
    ASSERT_NE(RiPrimitiveGetSurfaceFlags(p, RI_SURF_U_CLOSED), 0u);
    ASSERT_NE(RiPrimitiveGetSurfaceFlags(p, RI_SURF_V_CLOSED), 0u);
    ASSERT_EQ(RiPrimitiveSetSurfaceFlags(p, 0x3F0000u, 0x3F0000u), 0u);
    Mesh mesh;
    ASSERT_NO_FATAL_FAILURE(facetTriangleHole(p, c, mesh));
    boundaryOf(mesh, overused, badVertices, cycles);
}

class TrimmedTorus : public TrimmedSurfaceTest, public ::testing::WithParamInterface<SeamCase> {};

} // namespace

TEST_P(TrimmedTorus, HoleTouchingTheSeamsIsTheOnlyOpening) {
    int overused = 0, badVertices = 0, cycles = 0;
    ASSERT_NO_FATAL_FAILURE(facetTorusCase(GetParam(), overused, badVertices, cycles));
    EXPECT_EQ(overused, 0);
    EXPECT_EQ(badVertices, 0);
    EXPECT_EQ(cycles, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Corners, TrimmedTorus,
    ::testing::Values(
        // A corner on the u seam, on the v seam, and on both (where it is
        // the domain's corner, a vertex of the tree, welded as such).
        SeamCase{0, {{0, 0.45}, {0.3, 0.7}, {0.2, 0.3}}}, SeamCase{1, {{0, 0.45}, {0.3, 0.7}, {0.2, 0.3}}},
        SeamCase{0, {{0.45, 0}, {0.2, 0.3}, {0.7, 0.2}}}, SeamCase{1, {{0.45, 0}, {0.2, 0.3}, {0.7, 0.2}}},
        SeamCase{0, {{0, 0}, {0.2, 0.3}, {0.3, 0.1}}}, SeamCase{1, {{0, 0}, {0.2, 0.3}, {0.3, 0.1}}}));
