// A unit square patch trimmed by a circular hole (an ellipse face edge, then
// a rational B-spline circle), faceted through the whole trimmed road under
// both trim methods: the facets' area is 1 - pi r^2 within the chord bound,
// the hole's vertices lie on the circle, and shapely finds no facet over the
// hole. The test needs the covering of trimmed quadtrees and is skipped in
// a build without it.
#include "facetsurf/facetsurf_fixture.h"
#include "rifacet/quadtree.h"
#include "quarn/rigeops.h"
#include "quarn/riimp.h"
#include "quarn/rimultit.h"
#include "quarn/ripatch.h"
#include "quarn/ripoly.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

// The covering of a trimmed quadtree's leaves: absent from a build without
// the trimmed road.
extern "C" RtInt32 RiFacetTrimCoverLeaf(RtFacetQuad *quad) __attribute__((weak));

namespace {

constexpr double R = 0.25;
constexpr double CHORD = 0.002;

class TrimmedHoleTest : public FacetSurfTest, public ::testing::WithParamInterface<std::pair<int, RtNat32>> {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        for (auto entry : {RiEntryGeometry, RiEntryPolygons, RiEntryGeometryOperators, RiEntryTransforms, RiEntryView,
                           RiEntryMultiThread, RiEntrySurfaces, RiEntryImplicitSurfaces, RiEntryPatchGeometry,
                           RiEntryFaceter})
            ASSERT_EQ(RiInstallModule(entry), 0u);
        ASSERT_EQ(RiSystemStart(), 0u);
    }
};

// The hole, clockwise: 0 an ellipse face edge, 1 a rational B-spline circle.
RtFaceEdge *holeEdge(int kind) {
    if (kind == 0) {
        const double c[2] = {0.5, 0.5}, a1[2] = {R, 0}, a2[2] = {0, -R};
        return RiFaceEdgeCreateEllipse(c, a1, a2, 0, 1);
    }
    const double w = std::sqrt(0.5);
    const double dirs[9][2] = {{1, 0}, {1, -1}, {0, -1}, {-1, -1}, {-1, 0}, {-1, 1}, {0, 1}, {1, 1}, {1, 0}};
    std::vector<double> cp;
    for (int i = 0; i < 9; i++) {
        const double weight = (i % 2) ? w : 1.0;
        cp.insert(cp.end(), {(0.5 + R * dirs[i][0]) * weight, (0.5 + R * dirs[i][1]) * weight, weight});
    }
    const double knots[12] = {0, 0, 0, 0.25, 0.25, 0.5, 0.5, 0.75, 0.75, 1, 1, 1};
    return RiFaceEdgeCreateBSpline(1, 9, 3, knots, 0, 1, cp.data());
}

// Area of the facets inside the hole's polygon, from shapely (-1 on failure).
double areaOverHole(const std::vector<std::vector<std::array<double, 2>>> &facets,
                    const std::vector<std::array<double, 2>> &hole) {
    char path[] = "/tmp/facettrim_holeXXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return -1;
    close(fd);
    {
        std::ofstream f(path);
        f.precision(17);
        for (auto &p : hole) f << p[0] << ' ' << p[1] << ' ';
        f << '\n';
        for (auto &poly : facets) {
            for (auto &p : poly) f << p[0] << ' ' << p[1] << ' ';
            f << '\n';
        }
    }
    const std::string out = std::string(path) + ".out";
    const std::string cmd =
        "/usr/bin/python3 -c \"import sys\nfrom shapely.geometry import Polygon\n"
        "rings=[list(zip(*[iter(map(float,l.split()))]*2)) for l in open(sys.argv[1]) if l.strip()]\n"
        "h=Polygon(rings[0])\n"
        "open(sys.argv[2],'w').write(repr(sum(Polygon(r).buffer(0).intersection(h).area for r in rings[1:])))\" " +
        std::string(path) + " " + out;
    const int rc = std::system(cmd.c_str());
    double area = -1;
    if (rc == 0) {
        std::ifstream in(out);
        in >> area;
    }
    std::remove(path);
    std::remove(out.c_str());
    return area;
}

TEST_P(TrimmedHoleTest, SquareWithACircularHole) {
    const auto [kind, method] = GetParam();
    auto cover = RiFacetTrimCoverLeaf;
    asm("" : "+r"(cover)); // weak: known at run time only
    if (!cover) GTEST_SKIP() << "this build has no covering of trimmed quadtrees";
    RtData m{};
    m.type = RI_TYPE_ENUM;
    m.u.n32 = method;
    ASSERT_EQ(RiControlSet(RI_CONTROL_FACET_TRIM_METHOD, &m), 0u);
    const double corners[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
    RtPrim *p = RiPrimitiveCreateBiLinearPatch(0, corners);
    ASSERT_NE(p, nullptr);
    const double square[10] = {0, 0, 1, 0, 1, 1, 0, 1, 0, 0};
    const RtNat32 one[1] = {5};
    ASSERT_EQ(RiPrimitiveLinearTrimming(p, 1, one, square), 0u);
    RtFaceEdge *e = holeEdge(kind);
    ASSERT_NE(e, nullptr);
    RtFaceLoop *hole = nullptr;
    ASSERT_EQ(RiFaceLoopAddFaceEdge(&hole, e), 0u);
    ASSERT_EQ(RiPrimitiveAddFaceLoop(p, hole), 0u);
    RtFacetRefinement *ref = RiFacetRefinementCreate();
    RtData v{};
    v.type = RI_TYPE_DOUBLE;
    v.u.d = CHORD;
    ASSERT_EQ(RiFacetRefinementSetCriterion(ref, RI_FACET_CRIT_SURF_DEV, &v), 0u);
    v.u.d = 0;
    RiFacetRefinementSetCriterion(ref, RI_FACET_CRIT_FLATNESS, &v);
    ASSERT_EQ(RiPrimitiveSetFacetRefinement(p, ref), 0u);
    const RtStatus st = RiPrimitiveCreateFacets(p, nullptr);
    RtPrim *facets = facetsOf(p);
    EXPECT_EQ(st, 0u);
    ASSERT_NE(facets, nullptr);
    Mesh mesh = Mesh::read(facets);
    ASSERT_FALSE(mesh.polygons.empty());
    double area = 0;
    std::vector<std::vector<std::array<double, 2>>> polys;
    for (auto &poly : mesh.polygons) {
        std::vector<std::array<double, 2>> r;
        for (int i : poly) r.push_back({mesh.points[i][0], mesh.points[i][1]});
        for (size_t i = 0; i < r.size(); i++) {
            const auto &a = r[i], &b = r[(i + 1) % r.size()];
            area += 0.5 * (a[0] * b[1] - b[0] * a[1]);
        }
        polys.push_back(r);
    }
    // Every chord of the sampled hole lies within CHORD of the circle.
    EXPECT_NEAR(area, 1 - M_PI * R * R, 2 * M_PI * R * CHORD);
    // The hole's vertices: every facet vertex near it lies on the circle.
    std::vector<std::array<double, 2>> onCircle;
    for (auto &P : mesh.points) {
        const double d = std::hypot(P[0] - 0.5, P[1] - 0.5);
        if (std::fabs(d - R) < 1e-3) {
            EXPECT_NEAR(d, R, 1e-12);
            onCircle.push_back({P[0], P[1]});
        } else if (d < R) {
            ADD_FAILURE() << "a facet vertex inside the hole at (" << P[0] << ", " << P[1] << ")";
        }
    }
    ASSERT_GE(onCircle.size(), 8u);
    std::sort(onCircle.begin(), onCircle.end(), [](auto &a, auto &b) {
        return std::atan2(a[1] - 0.5, a[0] - 0.5) < std::atan2(b[1] - 0.5, b[0] - 0.5);
    });
    const double over = areaOverHole(polys, onCircle);
    ASSERT_GE(over, 0) << "shapely did not answer";
    EXPECT_LT(over, 1e-12);
    m.u.n32 = 0;
    RiControlSet(RI_CONTROL_FACET_TRIM_METHOD, &m);
    RiPrimitiveDestroy(p);
    RiFacetRefinementDestroy(ref);
}

INSTANTIATE_TEST_SUITE_P(HoleAndMethod, TrimmedHoleTest,
                         ::testing::Values(std::pair{0, 0u}, std::pair{0, 1u}, std::pair{1, 0u}, std::pair{1, 1u}));

} // namespace
