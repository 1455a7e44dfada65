// Faceting of tori at a chord deviation alone (no flatness, no aspect
// bound): every edge of every facet handed out, sides and the edges cut
// across the leaves' interiors, and every triangle's centroid stay within
// the deviation of the surface, and the facets number at most twice those
// of the coarsest uniform grid that meets it. The torus is given as the
// analytic surface and as a rational B-spline patch (whole, and a quarter
// of it each way as a fillet face would be). Distances to a torus are
// exact: | hypot(rho - R, z) - r | about the z axis.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "facetsurf/facetsurf_fixture.h"

namespace {

constexpr double CD_MINOR = 0.45, CD_MAJOR = 1.1;

// Distance of a point from the torus about the z axis through the origin.
double cdTorusDistance(const double P[3]) {
    return std::fabs(std::hypot(std::hypot(P[0], P[1]) - CD_MAJOR, P[2]) - CD_MINOR);
}

// Control points and weights of a full circle as four rational quadratic
// arcs (9 points), or of a quarter circle (3 points).
void cdCircle(bool whole, std::vector<std::array<double, 3>> &xyw) {
    const double h = std::sqrt(0.5);
    const double full[9][3] = {{1, 0, 1},  {1, 1, h},   {0, 1, 1},  {-1, 1, h}, {-1, 0, 1},
                               {-1, -1, h}, {0, -1, 1}, {1, -1, h}, {1, 0, 1}};
    xyw.clear();
    for (int i = 0; i < (whole ? 9 : 3); ++i) xyw.push_back({full[i][0], full[i][1], full[i][2]});
}

// The torus as a rational B-spline patch: u about the axis, v about the
// tube; whole, or the quarter of it each way starting at angle 0.
RtPrim *cdSplineTorus(bool whole) {
    std::vector<std::array<double, 3>> c;
    cdCircle(whole, c);
    const int n = int(c.size());
    const std::vector<double> knots =
        whole ? std::vector<double>{0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 4} : std::vector<double>{0, 0, 0, 1, 1, 1};
    std::vector<double> points;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const double rho = CD_MAJOR + CD_MINOR * c[j][0];
            const double w = c[i][2] * c[j][2];
            points.insert(points.end(), {rho * c[i][0] * w, rho * c[i][1] * w, CD_MINOR * c[j][1] * w, w});
        }
    const double top = whole ? 4 : 1;
    return RiPrimitiveCreateBSplinePatch(1, n, 3, knots.data(), 0, top, n, 3, knots.data(), 0, top, points.data());
}

struct CdSurface {
    const char *name;
    std::function<RtPrim *()> make;
};

std::vector<CdSurface> cdSurfaces() {
    return {
        {"analytic torus",
         [] {
             const RtDouble c[3] = {0, 0, 0}, axis[3] = {0, 0, 1};
             return RiPrimitiveCreateTorusSurface(c, axis, CD_MINOR, CD_MAJOR);
         }},
        {"rational spline torus", [] { return cdSplineTorus(true); }},
        {"rational spline quarter torus", [] { return cdSplineTorus(false); }},
    };
}

class FacetChordDiagonalTest : public FacetSurfTest {
protected:
    // The facets of s as handed out (points only).
    std::vector<std::vector<std::array<double, 3>>> facets(RtPrim *s) {
        std::vector<std::vector<std::array<double, 3>>> out;
        EXPECT_EQ(RiPrimitiveCreateFacets(s, nullptr), 0u);
        const Mesh m = Mesh::read(facetsOf(s));
        for (const auto &poly : m.polygons) {
            std::vector<std::array<double, 3>> f;
            for (int i : poly) f.push_back(m.points[size_t(i)]);
            out.push_back(f);
        }
        return out;
    }

    // The largest distance from the torus of the edge midpoints of a
    // uniform grid of nu x nv cells over the parameter rectangle b, each
    // cell cut along one diagonal, and of the triangles' centroids.
    static double gridDeviation(RtPrim *s, const double b[4], int nu, int nv) {
        std::vector<std::array<double, 3>> P(size_t(nu + 1) * (nv + 1));
        for (int j = 0; j <= nv; ++j)
            for (int i = 0; i <= nu; ++i) {
                const double uv[2] = {b[0] + (b[1] - b[0]) * i / nu, b[2] + (b[3] - b[2]) * j / nv};
                RiPrimitiveSurfacePoint(s, uv, P[size_t(j) * (nu + 1) + i].data());
            }
        double worst = 0;
        auto at = [&](int i, int j) { return P[size_t(j) * (nu + 1) + i].data(); };
        for (int j = 0; j < nv; ++j)
            for (int i = 0; i < nu; ++i) {
                const double *c[4] = {at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)};
                const int pairs[5][2] = {{0, 1}, {1, 2}, {3, 2}, {0, 3}, {0, 2}};
                for (auto &p : pairs) {
                    const double M[3] = {0.5 * (c[p[0]][0] + c[p[1]][0]), 0.5 * (c[p[0]][1] + c[p[1]][1]),
                                         0.5 * (c[p[0]][2] + c[p[1]][2])};
                    worst = std::max(worst, cdTorusDistance(M));
                }
                for (int t = 0; t < 2; ++t) {
                    const double *x = c[0], *y = c[t == 0 ? 1 : 2], *z = c[t == 0 ? 2 : 3];
                    const double C[3] = {(x[0] + y[0] + z[0]) / 3, (x[1] + y[1] + z[1]) / 3,
                                         (x[2] + y[2] + z[2]) / 3};
                    worst = std::max(worst, cdTorusDistance(C));
                }
            }
        return worst;
    }

    // Triangles of the coarsest uniform grid of 2^a x 2^b cells that meets
    // the deviation; 0 when none up to 2^16 cells does. Grids start at four
    // cells each way: coarser ones fold a whole torus onto a few points.
    static double uniformFacets(RtPrim *s, double deviation) {
        RtData d{};
        RiPrimitiveGetProperty(s, RI_SURF_PROP_UV_BOUND, &d);
        const double *b = static_cast<const double *>(d.u.ptr);
        for (int n = 4; n <= 16; ++n)
            for (int a = 2; a <= n - 2; ++a)
                if (gridDeviation(s, b, 1 << a, 1 << (n - a)) <= deviation) return 2 * std::ldexp(1.0, n);
        return 0;
    }
};

TEST_F(FacetChordDiagonalTest, FacetEdgesAndCentroidsStayWithinTheChordDeviation) {
    for (const CdSurface &surface : cdSurfaces())
        for (double dev : {0.01, 0.001}) {
            const std::string label = std::string(surface.name) + ", surf_dev " + std::to_string(dev);
            SCOPED_TRACE(label);
            RtPrim *s = surface.make();
            ASSERT_NE(s, nullptr);
            RtFacetRefinement *ref = RiFacetRefinementCreate();
            RtData x{};
            x.type = RI_TYPE_DOUBLE;
            x.u.d = dev;
            ASSERT_EQ(RiFacetRefinementSetCriterion(ref, RI_FACET_CRIT_SURF_DEV, &x), 0u);
            x.u.d = 0;
            ASSERT_EQ(RiFacetRefinementSetCriterion(ref, RI_FACET_CRIT_FLATNESS, &x), 0u);
            ASSERT_EQ(RiFacetRefinementSetCriterion(ref, RI_FACET_CRIT_ASPECT_RATIO, &x), 0u);
            ASSERT_EQ(RiPrimitiveSetFacetRefinement(s, ref), 0u);
            const auto polys = facets(s);
            ASSERT_FALSE(polys.empty());
            double worstVertex = 0, worstEdge = 0, worstCentroid = 0, triangles = 0;
            for (const auto &f : polys) {
                triangles += double(f.size()) - 2;
                // Its sides, the chords of its fan from the first vertex, and
                // the centroids of the fan's triangles.
                std::vector<std::pair<size_t, size_t>> chords;
                for (size_t i = 0; i < f.size(); ++i) chords.push_back({i, (i + 1) % f.size()});
                for (size_t i = 2; i + 1 < f.size(); ++i) chords.push_back({0, i});
                for (const auto &p : f) worstVertex = std::max(worstVertex, cdTorusDistance(p.data()));
                for (auto [ia, ib] : chords) {
                    const auto &a = f[ia], &b = f[ib];
                    const double M[3] = {0.5 * (a[0] + b[0]), 0.5 * (a[1] + b[1]), 0.5 * (a[2] + b[2])};
                    worstEdge = std::max(worstEdge, cdTorusDistance(M));
                }
                for (size_t i = 1; i + 1 < f.size(); ++i) {
                    const auto &a = f[0], &b = f[i], &c = f[i + 1];
                    const double C[3] = {(a[0] + b[0] + c[0]) / 3, (a[1] + b[1] + c[1]) / 3,
                                         (a[2] + b[2] + c[2]) / 3};
                    worstCentroid = std::max(worstCentroid, cdTorusDistance(C));
                }
            }
            const double uniform = uniformFacets(s, dev);
            std::printf("%-44s %7.0f facets (uniform %7.0f), edge %.3f, centroid %.3f deviations\n", label.c_str(),
                        triangles, uniform, worstEdge / dev, worstCentroid / dev);
            EXPECT_LT(worstVertex, 1e-9);
            EXPECT_LE(worstEdge, 1.05 * dev);
            EXPECT_LE(worstCentroid, 1.05 * dev);
            EXPECT_GT(worstEdge, 0.2 * dev) << "refined far below the deviation";
            EXPECT_GT(uniform, 0);
            EXPECT_LE(triangles, 2 * uniform);
            RiPrimitiveDestroy(s);
            RiFacetRefinementDestroy(ref);
        }
}

} // namespace
