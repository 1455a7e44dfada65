// Chord counts of generator lines: the iso-lines of a sphere, a cylinder and
// a torus are circles (or straight lines); under surf_dev or norm_dev given
// through the surface's refinement every polyline must meet the criterion
// and use at most twice the least number of chords that meets it.
#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "facetgen/facetgen_polylines.h"
#include "facetsurf/facetsurf_fixture.h"

namespace {

using GcPoint = FacetGenPoint;
using GcPolyline = FacetGenPolyline;


double gcDist(const GcPoint &x, const GcPoint &y) {
    return std::sqrt((x[0] - y[0]) * (x[0] - y[0]) + (x[1] - y[1]) * (x[1] - y[1]) + (x[2] - y[2]) * (x[2] - y[2]));
}

enum GcKind { GC_SURF_DEV, GC_NORM_DEV };

struct GcCase {
    const char *name;
    int primitive; // 0 sphere, 1 cylinder, 2 torus
    GcKind kind;
    double value;
};

RtPrim *gcMake(int which) {
    const RtDouble c[3] = {0, 0, 0}, axis[3] = {0, 0, 1}, top[3] = {0, 0, 2};
    switch (which) {
    case 0: return RiPrimitiveCreateSphereSurface(c, 1.0);
    case 1: return RiPrimitiveCreateCylinderSurface(c, top, 1.0);
    default: return RiPrimitiveCreateTorusSurface(c, axis, 0.5, 2.0);
    }
}

class GcCountTest : public FacetSurfTest, public ::testing::WithParamInterface<GcCase> {};

TEST_P(GcCountTest, PolylinesMeetTheCriterionWithinTwiceTheLeastCount) {
    const GcCase &p = GetParam();
    RtPrim *prim = gcMake(p.primitive);
    ASSERT_NE(prim, nullptr);
    RtFacetRefinement *r = RiFacetRefinementCreate();
    RtData v{};
    v.type = RI_TYPE_DOUBLE;
    v.u.d = 0;
    ASSERT_EQ(RiFacetRefinementSetCriterion(r, RI_FACET_CRIT_FLATNESS, &v), 0u);
    v.u.d = p.value;
    ASSERT_EQ(RiFacetRefinementSetCriterion(r, p.kind == GC_SURF_DEV ? RI_FACET_CRIT_SURF_DEV : RI_FACET_CRIT_NORM_DEV,
                                            &v),
              0u);
    ASSERT_EQ(RiPrimitiveSetFacetRefinement(prim, r), 0u);
    ASSERT_EQ(RiPrimitiveCreateGenerators(prim, nullptr), 0u);
    const auto lines = facetGenReadPolylines(static_cast<RtPrim *>(pointerProperty(prim, 287)));
    ASSERT_GT(lines.size(), 2u);
    int arcs = 0;
    for (size_t n = 0; n < lines.size(); ++n) {
        const GcPolyline &l = lines[n];
        if (l.size() < 3) continue; // a straight line, or a pole shrunk to a point
        // All points of an iso-line lie on one circle: its radius from the first three.
        const double A = gcDist(l[0], l[1]), B = gcDist(l[1], l[2]), C = gcDist(l[0], l[2]);
        const double s = (A + B + C) / 2, area = std::sqrt(std::max(0.0, s * (s - A) * (s - B) * (s - C)));
        ASSERT_GT(area, 1e-12) << "line " << n;
        const double rho = A * B * C / (4 * area);
        ++arcs;
        // Each chord spans the angle 2 asin(c / 2 rho): its tangents turn by
        // that angle and its sagitta is rho (1 - cos(angle / 2)).
        const double most = p.kind == GC_SURF_DEV ? 2 * std::acos(1 - p.value / rho) : p.value * M_PI / 180;
        double phi = 0;
        for (size_t i = 0; i + 1 < l.size(); ++i) {
            const double angle = 2 * std::asin(std::min(1.0, gcDist(l[i], l[i + 1]) / (2 * rho)));
            phi += angle;
            EXPECT_LE(angle, most * (1 + 1e-9)) << "line " << n << " chord " << i;
        }
        const double least = std::ceil(phi / most - 1e-9);
        const double chords = double(l.size() - 1);
        EXPECT_GE(chords, least) << "line " << n;
        EXPECT_LE(chords, 2 * least) << "line " << n << " radius " << rho << " angle " << phi;
    }
    EXPECT_GT(arcs, 0);
    RiPrimitiveDestroy(prim);
    RiFacetRefinementDestroy(r);
}

INSTANTIATE_TEST_SUITE_P(Primitives, GcCountTest,
                         ::testing::Values(GcCase{"sphere_sd01", 0, GC_SURF_DEV, 0.01},
                                           GcCase{"sphere_nd25", 0, GC_NORM_DEV, 25},
                                           GcCase{"cylinder_sd01", 1, GC_SURF_DEV, 0.01},
                                           GcCase{"cylinder_nd25", 1, GC_NORM_DEV, 25},
                                           GcCase{"torus_sd003", 2, GC_SURF_DEV, 0.003},
                                           GcCase{"torus_nd15", 2, GC_NORM_DEV, 15}),
                         [](const ::testing::TestParamInfo<GcCase> &i) { return std::string(i.param.name); });

} // namespace
