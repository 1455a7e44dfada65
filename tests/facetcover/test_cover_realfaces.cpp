// Trimmed B-spline faces shaped like faces of real CAD parts, each faceted
// after a partner face that shares its edges (linked face edges): parameter
// domains away from 0 (negative u and v), a loop just inside the domain
// whose ends meet only within the data's gaps, and a loop crossing a
// parameter line where the patch is cut into cells. The facets must cover
// exactly the trimmed region (their area the region's within the chord
// bound), a faceting call that makes nothing must not answer success, and
// a region of positive area must get facets.
#include <array>
#include <vector>

#include "facetsurf/facetsurf_fixture.h"
#include "quarn/ripatch.h"
#include "quarn/risurf.h"

namespace {

using RfPoint = std::array<double, 2>;

// A face: a B-spline patch and one loop (a polygon, counter-clockwise).
struct RfCase {
    const char *name;
    int kind; // 0: flat patch P = (u, v, 0) over box (creased along vKnot); 1: cubic-by-linear sheet
    double box[4];
    std::vector<RfPoint> loop;
    double chord;
    double gap;   // the loop's last edge ends this far (in u) from where its first starts
    double vKnot; // flat patch: a v knot where the patch is only C0 (0: none)
};

// The cubic-by-linear sheet: a planar cubic in (x, y) along u extruded
// along z in v.
const double RF_SHEET_UK[] = {-3.4311689642149998, -3.4311689642149998, -3.4311689642149998, -3.4311689642149998,
                              -2.6731336897359999, -1.1524430571619999, -0.43662497185799998, -0.43662497185799998,
                              -0.43662497185799998, -0.43662497185799998};
const double RF_SHEET_XY[6][2] = {{4.3191921853209996, 2.6321342267380001}, {4.5781939620080001, 2.6689857336289999},
                                  {5.4345588848609996, 3.009714584653},      {6.3669041505469997, 3.2119227206300001},
                                  {7.0939341565919998, 3.0573703949920001}, {7.3278191359509997, 2.9960447225590001}};
const double RF_SHEET_Z[2] = {0.59692552677699995, 1.352936105578};

RtPrim *rfPatch(const RfCase &c) {
    if (c.kind == 1) {
        const double vk[] = {c.box[2], c.box[2], c.box[3], c.box[3]};
        std::vector<double> pts;
        for (int j = 0; j < 2; ++j)
            for (int i = 0; i < 6; ++i) pts.insert(pts.end(), {RF_SHEET_XY[i][0], RF_SHEET_XY[i][1], RF_SHEET_Z[j]});
        return RiPrimitiveCreateBSplinePatch(0, 6, 4, RF_SHEET_UK, c.box[0], c.box[1], 2, 2, vk, c.box[2], c.box[3],
                                             pts.data());
    }
    const double uk[] = {c.box[0], c.box[0], c.box[1], c.box[1]};
    std::vector<double> vk{c.box[2], c.box[2]}, vs{c.box[2]};
    if (c.vKnot != 0) vk.push_back(c.vKnot), vs.push_back(c.vKnot);
    vk.insert(vk.end(), {c.box[3], c.box[3]});
    vs.push_back(c.box[3]);
    std::vector<double> pts;
    // A crease along the knot's line: its row of poles lifted.
    for (double v : vs) {
        const double z = v == c.vKnot ? 0.05 * (c.box[3] - c.box[2]) : 0;
        pts.insert(pts.end(), {c.box[0], v, z, c.box[1], v, z});
    }
    return RiPrimitiveCreateBSplinePatch(0, 2, 2, uk, c.box[0], c.box[1], (RtNat32)vs.size(), 2, vk.data(), c.box[2],
                                         c.box[3], pts.data());
}

// The face edges of the loop (reversed: the loop run the other way), the
// last one ending gap beside the first one's start.
std::vector<RtFaceEdge *> rfEdges(const RfCase &c, bool reversed) {
    std::vector<RfPoint> p = c.loop;
    p.push_back({p[0][0] + c.gap, p[0][1]});
    if (reversed) std::reverse(p.begin(), p.end());
    std::vector<RtFaceEdge *> out;
    for (size_t k = 0; k + 1 < p.size(); ++k) {
        const double uv[4] = {p[k][0], p[k][1], p[k + 1][0], p[k + 1][1]};
        out.push_back(RiFaceEdgeCreateLinear(2, nullptr, uv));
    }
    return out;
}

// The exact area of the trimmed patch: Gauss-Legendre over triangles fanned
// from the loop's first point (signed, so any simple polygon works).
double rfExactArea(RtPrim *p, const std::vector<RfPoint> &loop) {
    const double g[3] = {-std::sqrt(0.6), 0, std::sqrt(0.6)}, w[3] = {5.0 / 9, 8.0 / 9, 5.0 / 9};
    const int n = 32;
    double area = 0;
    for (size_t k = 1; k + 1 < loop.size(); ++k) {
        const RfPoint &a = loop[0], &b = loop[k], &c = loop[k + 1];
        const double det = (b[0] - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (b[1] - a[1]);
        // The triangle as the image of the unit square: (s, t) -> a + s (b - a) + s t (c - b).
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j)
                for (int gi = 0; gi < 3; ++gi)
                    for (int gj = 0; gj < 3; ++gj) {
                        const double s = (i + 0.5 + 0.5 * g[gi]) / n, t = (j + 0.5 + 0.5 * g[gj]) / n;
                        const double uv[2] = {a[0] + s * (b[0] - a[0]) + s * t * (c[0] - b[0]),
                                              a[1] + s * (b[1] - a[1]) + s * t * (c[1] - b[1])};
                        double P[3], Pu[3], Pv[3];
                        RiPrimitiveSurfaceDerivs1(p, uv, P, Pu, Pv);
                        const double x = Pu[1] * Pv[2] - Pu[2] * Pv[1], y = Pu[2] * Pv[0] - Pu[0] * Pv[2],
                                     z = Pu[0] * Pv[1] - Pu[1] * Pv[0];
                        area += std::sqrt(x * x + y * y + z * z) * det * s * w[gi] * w[gj] / (4.0 * n * n);
                    }
    }
    return area;
}

double rfMeshArea(const Mesh &m) {
    double area = 0;
    for (const auto &t : m.triangles()) {
        const auto &a = m.points[t[0]], &b = m.points[t[1]], &c = m.points[t[2]];
        const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        const double x = u[1] * v[2] - u[2] * v[1], y = u[2] * v[0] - u[0] * v[2], z = u[0] * v[1] - u[1] * v[0];
        area += 0.5 * std::sqrt(x * x + y * y + z * z);
    }
    return area;
}

class CoverRealFaces : public FacetSurfTest, public ::testing::WithParamInterface<RfCase> {};

TEST_P(CoverRealFaces, FacetsCoverExactlyTheTrimmedRegion) {
    const RfCase &c = GetParam();
    // The face and a partner on the same patch (without the crease, so in
    // one piece) whose loop runs the other way, every edge linked with the
    // face's; the partner is faceted first, so the face reads the edges'
    // shared samples.
    RfCase whole = c;
    whole.vKnot = 0;
    RtPrim *face = rfPatch(c), *partner = rfPatch(whole);
    ASSERT_NE(face, nullptr);
    ASSERT_NE(partner, nullptr);
    const std::vector<RtFaceEdge *> mine = rfEdges(c, false), theirs = rfEdges(c, true);
    RtFaceLoop *loop = nullptr, *other = nullptr;
    for (size_t k = 0; k < mine.size(); ++k) {
        ASSERT_NE(mine[k], nullptr);
        ASSERT_NE(theirs[k], nullptr);
        ASSERT_EQ(RiFaceLoopAddFaceEdge(&loop, mine[k]), 0u);
        ASSERT_EQ(RiFaceLoopAddFaceEdge(&other, theirs[k]), 0u);
    }
    for (size_t k = 0; k < mine.size(); ++k) ASSERT_EQ(RiFaceEdgeLink(mine[k], theirs[mine.size() - 1 - k], 1), 0u);
    ASSERT_EQ(RiPrimitiveAddFaceLoop(face, loop), 0u);
    ASSERT_EQ(RiPrimitiveAddFaceLoop(partner, other), 0u);
    const double exact = rfExactArea(face, c.loop);
    ASSERT_GT(exact, 0);
    RtFacetRefinement *ref = RiFacetRefinementCreate();
    RtData v{};
    v.type = RI_TYPE_DOUBLE;
    v.u.d = c.chord;
    RiFacetRefinementSetCriterion(ref, RI_FACET_CRIT_SURF_DEV, &v);
    v.u.d = 0;
    RiFacetRefinementSetCriterion(ref, RI_FACET_CRIT_FLATNESS, &v);
    RiFacetRefinementSetCriterion(ref, RI_FACET_CRIT_ASPECT_RATIO, &v);
    ASSERT_EQ(RiPrimitiveSetFacetRefinement(partner, ref), 0u);
    ASSERT_EQ(RiPrimitiveSetFacetRefinement(face, ref), 0u);
    RiPrimitiveCreateFacets(partner, nullptr);
    const RtStatus st = RiPrimitiveCreateFacets(face, nullptr);
    const Mesh m = Mesh::read(facetsOf(face));
    // A call that makes nothing of a region of positive area has failed.
    if (m.polygons.empty()) EXPECT_NE(st, 0u);
    EXPECT_EQ(st, 0u);
    EXPECT_FALSE(m.polygons.empty());
    EXPECT_NEAR(rfMeshArea(m), exact, 0.01 * exact);
    RiPrimitiveDestroy(face);
    RiPrimitiveDestroy(partner);
    RiFacetRefinementDestroy(ref);
}

const double RF_VT = -0.003021881972068, RF_VB = -0.209769560291;

INSTANTIATE_TEST_SUITE_P(
    Faces, CoverRealFaces,
    ::testing::Values(
        // A sheet over negative u trimmed by a rectangle just inside its
        // domain, the loop's ends 1e-7 apart.
        RfCase{"sheet_inner_rectangle",
               1,
               {-3.4311689642149998, -0.43662497185799998, 0.1219947106, 0.8780052894},
               {{-3.4281981590503996, 0.125}, {-0.43961713482246745, 0.125}, {-0.43961713482246745, 0.875},
                {-3.4281981590503996, 0.875}},
               0.011216641556666273,
               1e-7,
               0},
        // A flat patch over negative v, C0 along a v line the loop crosses,
        // the loop along the bottom and top sides of the domain.
        RfCase{"flat_cells_along_sides",
               0,
               {-1.570796326795, 1.570796326795, RF_VB, RF_VT},
               {{-0.298, RF_VT}, {-0.785, RF_VB}, {0, RF_VB}, {0.785, RF_VB}, {0.517, RF_VT}, {0.11, RF_VT}},
               0.0011,
               0,
               -0.0673}),
    [](const ::testing::TestParamInfo<RfCase> &i) { return std::string(i.param.name); });

} // namespace
