// Facets of a bumpy bicubic patch lie close to the surface inside, not only
// along their sides: a leaf whose sides are straight enough can still be
// twisted (its corners off one plane), and then the triangles it is cut into
// leave the surface in their interiors. Every facet centroid stays within
// 1.5 chord tolerances of the surface.
#include <algorithm>
#include <cmath>
#include <vector>

#include "facetsurf/facetsurf_fixture.h"

namespace {

// A 4 x 4 control net over [0, 3]^2 (x = 3u, y = 3v exactly) with a bump;
// u runs fastest.
std::vector<double> bumpNet(const double bump[4][4]) {
    std::vector<double> p;
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) p.insert(p.end(), {double(i), double(j), bump[j][i]});
    return p;
}

// Distance of a point from the patch: the patch is a height field over
// (3u, 3v), so Gauss-Newton from the point's own (x/3, y/3) finds the foot.
double distanceToPatch(RtPrim *patch, const std::array<double, 3> &c) {
    double u = std::clamp(c[0] / 3, 0.0, 1.0), v = std::clamp(c[1] / 3, 0.0, 1.0);
    auto at = [&](double a, double b, double P[3]) {
        const double uv[2] = {a, b};
        RiPrimitiveSurfacePoint(patch, uv, P);
    };
    double best = 1e300;
    for (int it = 0; it < 30; ++it) {
        double P[3], Pu[3], Pv[3];
        const double h = 1e-6;
        at(u, v, P);
        at(std::min(u + h, 1.0), v, Pu);
        at(u, std::min(v + h, 1.0), Pv);
        const double su = std::min(u + h, 1.0) - u, sv = std::min(v + h, 1.0) - v;
        double a[3], b[3], r[3];
        for (int k = 0; k < 3; ++k) {
            a[k] = su > 0 ? (Pu[k] - P[k]) / su : 0;
            b[k] = sv > 0 ? (Pv[k] - P[k]) / sv : 0;
            r[k] = c[k] - P[k];
        }
        best = std::min(best, std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]));
        const double aa = a[0] * a[0] + a[1] * a[1] + a[2] * a[2], bb = b[0] * b[0] + b[1] * b[1] + b[2] * b[2];
        const double ab = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
        const double ar = a[0] * r[0] + a[1] * r[1] + a[2] * r[2], br = b[0] * r[0] + b[1] * r[1] + b[2] * r[2];
        const double det = aa * bb - ab * ab;
        if (std::fabs(det) < 1e-300) break;
        const double du = (ar * bb - br * ab) / det, dv = (br * aa - ar * ab) / det;
        u = std::clamp(u + du, 0.0, 1.0);
        v = std::clamp(v + dv, 0.0, 1.0);
        if (std::fabs(du) + std::fabs(dv) < 1e-14) break;
    }
    return best;
}

class FacetCentroidTest : public FacetSurfTest {};

struct Case {
    const char *name;
    double bump[4][4];
    double d;
};

} // namespace

TEST_F(FacetCentroidTest, EveryCentroidLiesWithinOneAndAHalfTolerancesOfThePatch) {
    const Case cases[] = {
        {"uneven bump", {{0, 0, 0, 0}, {0, 1.5, 1.0, 0}, {0, 0.8, 1.2, 0}, {0, 0, 0, 0}}, 0.01},
        // z = 4 (u - 1/2)(v - 1/2): every side of every cell is straight and
        // the corners' bilinear blend is exact, yet no cell is flat.
        {"twisted", {{1, 1. / 3, -1. / 3, -1}, {1. / 3, 1. / 9, -1. / 9, -1. / 3}, {-1. / 3, -1. / 9, 1. / 9, 1. / 3},
                     {-1, -1. / 3, 1. / 3, 1}}, 0.01},
        {"coarse bump", {{0, 0, 0, 0}, {0, 1.5, 1.0, 0}, {0, 0.8, 1.2, 0}, {0, 0, 0, 0}}, 0.05},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        const std::vector<double> net = bumpNet(k.bump);
        RtPrim *patch = RiPrimitiveCreateBezierPatch(0, 4, 4, net.data());
        ASSERT_NE(patch, nullptr);
        RtFacetRefinement *ref = RiFacetRefinementCreate();
        RtData x{};
        x.type = RI_TYPE_DOUBLE;
        x.u.d = k.d;
        ASSERT_EQ(RiFacetRefinementSetCriterion(ref, RI_FACET_CRIT_SURF_DEV, &x), 0u);
        x.u.d = 0;
        ASSERT_EQ(RiFacetRefinementSetCriterion(ref, RI_FACET_CRIT_FLATNESS, &x), 0u);
        ASSERT_EQ(RiPrimitiveSetFacetRefinement(patch, ref), 0u);
        EXPECT_EQ(RiPrimitiveCreateFacets(patch, nullptr), 0u);
        Mesh mesh = Mesh::read(facetsOf(patch));
        double worst = 0;
        for (auto &t : mesh.triangles()) {
            std::array<double, 3> c{};
            for (int i = 0; i < 3; ++i)
                for (int a = 0; a < 3; ++a) c[a] += mesh.points[t[i]][a] / 3;
            worst = std::max(worst, distanceToPatch(patch, c));
        }
        RecordProperty(std::string("worst_") + k.name, std::to_string(worst / k.d));
        std::printf("%s: %zu triangles, worst centroid %.4f (%.3f d)\n", k.name, mesh.triangles().size(), worst,
                    worst / k.d);
        EXPECT_FALSE(mesh.triangles().empty());
        EXPECT_LE(worst, 1.5 * k.d);
        RiPrimitiveDestroy(patch);
        RiFacetRefinementDestroy(ref);
    }
}

// Nothing a decision keeps between calls carries over to the next surface:
// a patch faceted after a different one (made and destroyed at the same
// addresses) gives exactly the facets it gives on its own.
TEST_F(FacetCentroidTest, FacetsDoNotDependOnWhatWasFacetedBefore) {
    const double flat[4][4] = {{0, 0, 0, 0}, {0, 0.3, 0.2, 0}, {0, 0.1, 0.4, 0}, {0, 0, 0, 0}};
    const double steep[4][4] = {{0, 0, 0, 0}, {0, 2.5, -1.0, 0}, {0, 1.8, 2.2, 0}, {0, 0, 0, 0}};
    auto facet = [&](const double bump[4][4]) {
        const std::vector<double> net = bumpNet(bump);
        RtPrim *patch = RiPrimitiveCreateBezierPatch(0, 4, 4, net.data());
        EXPECT_NE(patch, nullptr);
        RtFacetRefinement *ref = RiFacetRefinementCreate();
        RtData x{};
        x.type = RI_TYPE_DOUBLE;
        x.u.d = 0.02;
        EXPECT_EQ(RiFacetRefinementSetCriterion(ref, RI_FACET_CRIT_SURF_DEV, &x), 0u);
        x.u.d = 0;
        EXPECT_EQ(RiFacetRefinementSetCriterion(ref, RI_FACET_CRIT_FLATNESS, &x), 0u);
        EXPECT_EQ(RiPrimitiveSetFacetRefinement(patch, ref), 0u);
        EXPECT_EQ(RiPrimitiveCreateFacets(patch, nullptr), 0u);
        Mesh mesh = Mesh::read(facetsOf(patch));
        std::vector<std::array<double, 3>> centroids;
        for (auto &t : mesh.triangles()) {
            std::array<double, 3> c{};
            for (int i = 0; i < 3; ++i)
                for (int a = 0; a < 3; ++a) c[a] += mesh.points[t[i]][a];
            centroids.push_back(c);
        }
        std::sort(centroids.begin(), centroids.end());
        RiPrimitiveDestroy(patch);
        RiFacetRefinementDestroy(ref);
        return centroids;
    };
    const auto alone = facet(steep);
    ASSERT_FALSE(alone.empty());
    const auto other = facet(flat);
    EXPECT_NE(other.size(), alone.size());
    EXPECT_EQ(facet(steep), alone);
    facet(flat);
    EXPECT_EQ(facet(steep), alone);
}

// A height field curved along u and, less, along v, z = a (x - 3/2)^2 +
// b (y - 3/2)^2 over [0, 3]^2 (exactly a bicubic patch): at u level 3 and
// v level 2 the sides of every cell lie within the tolerance (0.94 d and
// 0.7 d) but the centre bulges 1.64 d off the diagonals. Halving across u
// takes three quarters of the u share away: the cells keep the v extent
// their v sides allow (every edge across them then lies within d), their
// vertices lie on five rows, and the facets stay within 1.5 d.
TEST_F(FacetCentroidTest, CellBulgingMostlyAlongUIsHalvedAcrossUOnly) {
    const double d = 0.001, a = 0.00094 * 4 / (0.375 * 0.375), b = 0.0007 * 4 / (0.75 * 0.75);
    // Cubic Bernstein coefficients of (t - 1/2)^2 over t in [0, 1].
    const double q[4] = {0.25, -1.0 / 12, -1.0 / 12, 0.25};
    double bump[4][4];
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) bump[j][i] = 9 * (a * q[i] + b * q[j]);
    const std::vector<double> net = bumpNet(bump);
    RtPrim *patch = RiPrimitiveCreateBezierPatch(0, 4, 4, net.data());
    ASSERT_NE(patch, nullptr);
    // The net is the surface asked for.
    const double at[2] = {0.1, 0.7};
    double P[3];
    RiPrimitiveSurfacePoint(patch, at, P);
    EXPECT_NEAR(P[2], a * (P[0] - 1.5) * (P[0] - 1.5) + b * (P[1] - 1.5) * (P[1] - 1.5), 1e-12);
    RtFacetRefinement *ref = RiFacetRefinementCreate();
    RtData x{};
    x.type = RI_TYPE_DOUBLE;
    x.u.d = d;
    ASSERT_EQ(RiFacetRefinementSetCriterion(ref, RI_FACET_CRIT_SURF_DEV, &x), 0u);
    x.u.d = 0;
    ASSERT_EQ(RiFacetRefinementSetCriterion(ref, RI_FACET_CRIT_FLATNESS, &x), 0u);
    ASSERT_EQ(RiPrimitiveSetFacetRefinement(patch, ref), 0u);
    EXPECT_EQ(RiPrimitiveCreateFacets(patch, nullptr), 0u);
    Mesh mesh = Mesh::read(facetsOf(patch));
    ASSERT_FALSE(mesh.triangles().empty());
    std::vector<double> rows;
    for (auto &p : mesh.points) {
        bool seen = false;
        for (double y : rows) seen = seen || std::fabs(y - p[1]) < 1e-9;
        if (!seen) rows.push_back(p[1]);
    }
    EXPECT_EQ(rows.size(), 5u);
    double worst = 0;
    for (auto &t : mesh.triangles()) {
        std::array<double, 3> c{};
        for (int i = 0; i < 3; ++i)
            for (int k = 0; k < 3; ++k) c[k] += mesh.points[t[i]][k] / 3;
        worst = std::max(worst, distanceToPatch(patch, c));
    }
    EXPECT_LE(worst, 1.5 * d);
    RiPrimitiveDestroy(patch);
    RiFacetRefinementDestroy(ref);
}

// A patch and its twin moved along z (by 4, exactly) have the same facets
// but different points at every parameter: faceted one after the other,
// whether at a chord tolerance or at a flatness seen from an eye moved with
// the twin, each is refined as it is alone. Nothing measured on one surface
// is taken for the other.
TEST_F(FacetCentroidTest, TwinMovedAlongZIsRefinedLikeTheOriginal) {
    const double steep[4][4] = {{0, 0, 0, 0}, {0, 2.5, -1.0, 0}, {0, 1.8, 2.2, 0}, {0, 0, 0, 0}};
    double moved[4][4];
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) moved[j][i] = steep[j][i] + 4.0;
    struct Case {
        const char *name;
        RtNat32 criterion;
        double value; // model units or pixels
    };
    const Case cases[] = {{"chord", RI_FACET_CRIT_SURF_DEV, 0.02}, {"flatness", RI_FACET_CRIT_FLATNESS, 1.0}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        const bool inView = k.criterion == RI_FACET_CRIT_FLATNESS;
        auto count = [&](const double bump[4][4], double lift) {
            RtPoint eye = {1.5, -2.0, 3.0 + lift}, centre = {1.5, 1.5, lift};
            RtVector up = {0, 0, 1};
            EXPECT_EQ(RiViewSetPinhole(nullptr, eye, centre, up, RI_VIEW_PERSPECTIVE, 40.0), 0u);
            EXPECT_EQ(RiViewSetClipping(nullptr, 0.1, 100), 0u);
            EXPECT_EQ(RiViewSetResolution(nullptr, 256, 256, 1.0), 0u);
            EXPECT_EQ(RiViewEvaluate(nullptr), 0u);
            const std::vector<double> net = bumpNet(bump);
            RtPrim *patch = RiPrimitiveCreateBezierPatch(0, 4, 4, net.data());
            EXPECT_NE(patch, nullptr);
            RtFacetRefinement *ref = RiFacetRefinementCreate();
            RtData x{};
            x.type = RI_TYPE_DOUBLE;
            x.u.d = k.value;
            EXPECT_EQ(RiFacetRefinementSetCriterion(ref, k.criterion, &x), 0u);
            if (!inView) {
                x.u.d = 0;
                EXPECT_EQ(RiFacetRefinementSetCriterion(ref, RI_FACET_CRIT_FLATNESS, &x), 0u);
            }
            EXPECT_EQ(RiPrimitiveSetFacetRefinement(patch, ref), 0u);
            EXPECT_EQ(RiPrimitiveCreateFacets(patch, nullptr), 0u);
            const size_t n = Mesh::read(facetsOf(patch)).triangles().size();
            RiPrimitiveDestroy(patch);
            RiFacetRefinementDestroy(ref);
            return (double)n;
        };
        const double original = count(steep, 0.0);
        ASSERT_GT(original, 0.0);
        const double twin = count(moved, 4.0);
        EXPECT_NEAR(twin, original, 0.1 * original);
        EXPECT_NEAR(count(steep, 0.0), twin, 0.1 * original);
    }
}
