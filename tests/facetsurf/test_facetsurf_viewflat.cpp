// View-dependent faceting at a flatness in pixels: every edge of every facet
// handed out, the leaves' sides and the edges cut across their interiors,
// stays within the flatness of the surface on the screen. The deviation of an
// edge is the pixel distance between the projection of its midpoint and the
// projection of the surface point at the midpoint of its ends' parameters.
// Spheres, cylinders, tori and a bicubic patch (whole and with a hole) are
// faceted in perspective views from near and far and in a parallel view,
// and the facet count is held to twice that of the coarsest uniform grid
// that meets the same flatness.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

#include "facetsurf/facetsurf_fixture.h"

namespace {

constexpr RtNat32 VF_WIDTH = 640, VF_HEIGHT = 480;

struct VfView {
    const char *name;
    RtEnum projection;
    double eye[3];
    double dimension; // field angle in degrees, or the parallel window's size
};

struct VfSurface {
    const char *name;
    std::function<RtPrim *()> make;
};

// A vertex of a facet as handed out: its point and its parameters.
struct VfVertex {
    double P[3];
    double uv[2];
};

RtPrim *vfBumpPatch() {
    // A 4 x 4 Bezier net over [-1.5, 1.5]^2 with a bump and a twist.
    const double bump[4][4] = {{0.4, 0, 0, -0.4}, {0, 1.5, 1.0, 0}, {0, 0.8, 1.2, 0}, {-0.4, 0, 0, 0.4}};
    std::vector<double> p;
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) p.insert(p.end(), {i - 1.5, j - 1.5, bump[j][i]});
    return RiPrimitiveCreateBezierPatch(0, 4, 4, p.data());
}

std::vector<VfSurface> vfSurfaces() {
    return {
        {"sphere",
         [] {
             const RtDouble c[3] = {0, 0, 0};
             return RiPrimitiveCreateSphereSurface(c, 1.0);
         }},
        {"cylinder",
         [] {
             const RtDouble a[3] = {0, 0, -1}, b[3] = {0, 0, 1};
             return RiPrimitiveCreateCylinderSurface(a, b, 0.8);
         }},
        {"torus",
         [] {
             const RtDouble c[3] = {0, 0, 0}, axis[3] = {0.3, 0.2, 1};
             return RiPrimitiveCreateTorusSurface(c, axis, 0.45, 1.1);
         }},
        {"bicubic", vfBumpPatch},
        {"trimmed bicubic",
         [] {
             RtPrim *p = vfBumpPatch();
             std::vector<double> uv;
             for (int i = 0; i <= 16; ++i) {
                 const double a = -2 * M_PI * (i % 16) / 16; // clockwise: a hole
                 uv.insert(uv.end(), {0.5 + 0.3 * std::cos(a), 0.5 + 0.3 * std::sin(a)});
             }
             const RtNat32 counts[1] = {17};
             if (p && RiPrimitiveLinearTrimming(p, 1, counts, uv.data()) != 0) return (RtPrim *)nullptr;
             return p;
         }},
    };
}

std::vector<VfView> vfViews() {
    return {
        {"near perspective", RI_VIEW_PERSPECTIVE, {3.2, -3.0, 2.2}, 60.0},
        {"far perspective", RI_VIEW_PERSPECTIVE, {24.0, -30.0, 18.0}, 6.0},
        {"parallel", RI_VIEW_PARALLEL, {5.0, -4.0, 3.0}, 4.4},
    };
}

class FacetViewFlatnessTest : public FacetSurfTest {
protected:
    void setView(const VfView &v) {
        const RtPoint eye = {v.eye[0], v.eye[1], v.eye[2]}, centre = {0, 0, 0};
        const RtVector up = {0, 0, 1};
        ASSERT_EQ(RiViewSetPinhole(nullptr, eye, centre, up, v.projection, v.dimension), 0u);
        ASSERT_EQ(RiViewSetClipping(nullptr, 0.1, 200), 0u);
        ASSERT_EQ(RiViewSetResolution(nullptr, VF_WIDTH, VF_HEIGHT, 1.0), 0u);
        ASSERT_EQ(RiViewEvaluate(nullptr), 0u);
        ASSERT_EQ(RiFacetViewContextUpdate(&view, nullptr, nullptr), 0u);
    }

    // A point in pixels; false when it is behind the eye or off the screen.
    bool pixel(const double P[3], double out[2]) {
        double s[4];
        if (!RiFacetViewProject(&view, P, s)) return false;
        out[0] = view.xRes * s[0] / s[3];
        out[1] = view.yRes * s[1] / s[3];
        return out[0] >= 0 && out[0] <= view.xRes && out[1] >= 0 && out[1] <= view.yRes;
    }

    // Pixel distance between a point and the surface at the given parameters.
    double deviation(RtPrim *s, const double P[3], const double uv[2]) {
        double S[3], a[2], b[2];
        EXPECT_EQ(RiPrimitiveSurfacePoint(s, uv, S), 0u);
        const bool ina = pixel(P, a), inb = pixel(S, b);
        EXPECT_TRUE(ina && inb) << "the surface is meant to be wholly in view";
        return std::hypot(a[0] - b[0], a[1] - b[1]);
    }

    // The facets of s as handed out, with their vertices' parameters.
    std::vector<std::vector<VfVertex>> facets(RtPrim *s) {
        std::vector<std::vector<VfVertex>> out;
        const RtPropertyId uvId = RI_VERT_PARAMCOORDS;
        RtContents *contents = RiContentsUnion(RiPrimTypeGetDefaultContents(RI_PRIM_MESH), 1, &uvId);
        EXPECT_EQ(RiPrimitiveCreateFacets(s, contents), 0u);
        RtPrim *mesh = facetsOf(s);
        if (!mesh) return out;
        RtContents *c = mesh->contents;
        const RtInt32 polyNext = RiContentsFindOffset(c, RI_POLY_NEXT), vrefs = RiContentsFindOffset(c, RI_POLY_VREFS);
        const RtInt32 world = RiContentsFindOffset(c, RI_VERT_WORLD), param = RiContentsFindOffset(c, RI_VERT_PARAMCOORDS);
        EXPECT_GE(param, 0);
        if (param < 0 || world < 0) return out;
        RtData d{};
        if (RiPrimitiveGetProperty(mesh, RI_PROP_POLYS, &d) != 0 || !d.u.ptr) return out;
        void *first = nullptr;
        std::memcpy(&first, d.u.ptr, sizeof first);
        for (void *poly = first; poly && out.size() < 4000000;) {
            RtGeomReference *ref = nullptr;
            std::memcpy(&ref, static_cast<char *>(poly) + vrefs, sizeof ref);
            std::vector<VfVertex> f;
            for (RtGeomReference *r = ref; r && f.size() < 1000;) {
                VfVertex v{};
                std::memcpy(v.P, static_cast<char *>(r->entity) + world, sizeof v.P);
                std::memcpy(v.uv, static_cast<char *>(r->entity) + param, sizeof v.uv);
                f.push_back(v);
                r = r->next;
                if (r == ref) break;
            }
            out.push_back(f);
            void *next = nullptr;
            std::memcpy(&next, static_cast<char *>(poly) + polyNext, sizeof next);
            if (next == first) break;
            poly = next;
        }
        return out;
    }

    // The largest deviation of the edges of a uniform grid of nu x nv cells
    // over the parameter rectangle b, each cell cut along one diagonal.
    double gridDeviation(RtPrim *s, const double b[4], int nu, int nv) {
        // The surface on the grid of half steps, in pixels and in space.
        const int w = 2 * nu + 1, h = 2 * nv + 1;
        std::vector<std::array<double, 3>> P(size_t(w) * h);
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i) {
                const double uv[2] = {b[0] + (b[1] - b[0]) * i / (2.0 * nu), b[2] + (b[3] - b[2]) * j / (2.0 * nv)};
                RiPrimitiveSurfacePoint(s, uv, P[size_t(j) * w + i].data());
            }
        double worst = 0;
        for (int j = 0; j < h; j += 2)
            for (int i = 0; i < w; i += 2) {
                const int steps[3][2] = {{2, 0}, {0, 2}, {2, 2}};
                for (auto &st : steps) {
                    if (i + st[0] >= w || j + st[1] >= h) continue;
                    const auto &A = P[size_t(j) * w + i], &B = P[size_t(j + st[1]) * w + i + st[0]];
                    const auto &M = P[size_t(j + st[1] / 2) * w + i + st[0] / 2];
                    const double C[3] = {0.5 * (A[0] + B[0]), 0.5 * (A[1] + B[1]), 0.5 * (A[2] + B[2])};
                    double pc[2], pm[2];
                    pixel(C, pc);
                    pixel(M.data(), pm);
                    worst = std::max(worst, std::hypot(pc[0] - pm[0], pc[1] - pm[1]));
                }
            }
        return worst;
    }

    // Facets of the coarsest uniform grid of 2^a x 2^b cells (two facets a
    // cell) that meets the flatness; 0 when none up to 2^14 cells does.
    double uniformFacets(RtPrim *s, double flatness) {
        RtData d{};
        RiPrimitiveGetProperty(s, RI_SURF_PROP_UV_BOUND, &d);
        const double *b = static_cast<const double *>(d.u.ptr);
        // Grids by their number of cells, coarsest first.
        for (int n = 0; n <= 14; ++n)
            for (int a = 0; a <= n; ++a)
                if (gridDeviation(s, b, 1 << a, 1 << (n - a)) <= flatness) return 2 * std::ldexp(1.0, n);
        return 0;
    }

    // The parameters of vertex a for measuring its edge to b: where other
    // parameters give the same point (a pole, an apex, a seam's other side),
    // the ones nearest b's. An edge from a pole runs along the surface line
    // through its other end, whatever parameter the pole's vertex carries.
    std::array<double, 2> settled(RtPrim *s, const double bound[4], const VfVertex &a, const double other[2]) {
        std::array<double, 2> uv = {a.uv[0], a.uv[1]};
        for (int k = 0; k < 2; ++k) {
            const double period = bound[2 * k + 1] - bound[2 * k];
            double candidates[4] = {a.uv[k], other[k], a.uv[k] + period, a.uv[k] - period};
            std::sort(candidates, candidates + 4,
                      [&](double x, double y) { return std::fabs(x - other[k]) < std::fabs(y - other[k]); });
            for (double x : candidates) {
                std::array<double, 2> q = uv;
                q[k] = x;
                double S[3] = {1e300, 1e300, 1e300};
                RiPrimitiveSurfacePoint(s, q.data(), S);
                if (std::hypot(S[0] - a.P[0], S[1] - a.P[1], S[2] - a.P[2]) < 1e-9) {
                    uv[k] = x;
                    break;
                }
            }
        }
        return uv;
    }

    RtFacetViewContext view{};
};

TEST_F(FacetViewFlatnessTest, EveryFacetEdgeStaysWithinTheFlatnessOnTheScreen) {
    for (const VfSurface &surface : vfSurfaces())
        for (const VfView &v : vfViews())
            for (double flatness : {1.0, 2.0, 4.0}) {
                const std::string label =
                    std::string(surface.name) + ", " + v.name + ", flatness " + std::to_string(flatness);
                SCOPED_TRACE(label);
                setView(v);
                RtPrim *s = surface.make();
                ASSERT_NE(s, nullptr);
                RtFacetRefinement *ref = RiFacetRefinementCreate();
                RtData x{};
                x.type = RI_TYPE_DOUBLE;
                x.u.d = flatness;
                ASSERT_EQ(RiFacetRefinementSetCriterion(ref, RI_FACET_CRIT_FLATNESS, &x), 0u);
                // Flatness alone: long thin facets are not split for their shape.
                x.u.d = 0;
                ASSERT_EQ(RiFacetRefinementSetCriterion(ref, RI_FACET_CRIT_ASPECT_RATIO, &x), 0u);
                ASSERT_EQ(RiPrimitiveSetFacetRefinement(s, ref), 0u);
                const auto polys = facets(s);
                ASSERT_FALSE(polys.empty());
                RtData bd{};
                RiPrimitiveGetProperty(s, RI_SURF_PROP_UV_BOUND, &bd);
                double bound[4];
                std::memcpy(bound, bd.u.ptr, sizeof bound);
                double worstEdge = 0, worstCentroid = 0, offSurface = 0;
                for (const auto &f : polys) {
                    // Its sides, and for a polygon of more than three
                    // vertices the chords of its fan from the first one.
                    std::vector<std::pair<size_t, size_t>> chords;
                    for (size_t i = 0; i < f.size(); ++i) chords.push_back({i, (i + 1) % f.size()});
                    for (size_t i = 2; i + 1 < f.size(); ++i) chords.push_back({0, i});
                    for (auto [ia, ib] : chords) {
                        const VfVertex &a = f[ia], &b = f[ib];
                        double S[3];
                        RiPrimitiveSurfacePoint(s, a.uv, S);
                        offSurface = std::max(offSurface, std::hypot(S[0] - a.P[0], S[1] - a.P[1], S[2] - a.P[2]));
                        const auto ua = settled(s, bound, a, b.uv);
                        const auto ub = settled(s, bound, b, ua.data());
                        const double M[3] = {0.5 * (a.P[0] + b.P[0]), 0.5 * (a.P[1] + b.P[1]), 0.5 * (a.P[2] + b.P[2])};
                        const double uv[2] = {0.5 * (ua[0] + ub[0]), 0.5 * (ua[1] + ub[1])};
                        worstEdge = std::max(worstEdge, deviation(s, M, uv));
                    }
                    if (f.size() == 3) {
                        // Each vertex settled against the middle of the other two.
                        double C[3] = {0, 0, 0}, uv[2] = {0, 0};
                        for (int i = 0; i < 3; ++i) {
                            const VfVertex &x = f[(i + 1) % 3], &y = f[(i + 2) % 3];
                            const double mid[2] = {0.5 * (x.uv[0] + y.uv[0]), 0.5 * (x.uv[1] + y.uv[1])};
                            const auto q = settled(s, bound, f[i], mid);
                            for (int k = 0; k < 3; ++k) C[k] += f[i].P[k] / 3;
                            for (int k = 0; k < 2; ++k) uv[k] += q[k] / 3;
                        }
                        worstCentroid = std::max(worstCentroid, deviation(s, C, uv));
                    }
                }
                const double uniform = uniformFacets(s, flatness);
                double triangles = 0;
                for (const auto &f : polys) triangles += double(f.size()) - 2;
                std::printf("%-44s %7.0f facets (uniform %7.0f), edge %.3f px, centroid %.3f px\n", label.c_str(),
                            triangles, uniform, worstEdge, worstCentroid);
                EXPECT_LT(offSurface, 1e-9) << "vertices carry their own parameters";
                // The faceter holds every edge it cuts to the flatness (its
                // measure counts depth as well, so the distance across the
                // screen is at most that) except those between adjacent side
                // midpoints and the halves of a side halved for a neighbour,
                // which stand about a quarter as far off as the edges they lie
                // along: 5% covers what the surface's higher terms and the
                // perspective could add to those.
                EXPECT_LE(worstEdge, flatness * 1.05);
                // Inside a triangle whose edges stand off by up to f the
                // surface can stand off by up to 4/3 f (at the centroid of a
                // triangle of three equally bent edges).
                EXPECT_LE(worstCentroid, flatness * 4 / 3 * 1.05);
                EXPECT_GT(worstEdge, 0.2 * flatness) << "refined far below the flatness";
                if (uniform > 0) EXPECT_LE(triangles, 2 * uniform);
                RiPrimitiveDestroy(s);
                RiFacetRefinementDestroy(ref);
            }
}

} // namespace
