// Cutting cubes by cubes turned and moved at random with the default snap
// fraction: a corner snapped onto a plane must be snapped alike in every
// polygon around it, and every polygon's cut must end at the same point
// there, or the cut curve falls apart. Both bodies stay closed and keep
// their areas and the cut curves close, also where an edge of one cube lies
// along a side of the other within the snap limit: the cut then runs along
// that edge.
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "geops/isect_helpers.h"

namespace {

using namespace geops_isect;

using GeopsSnapTest = GeopsTest;

const RtNat32 SNAPG_QUADS[24] = {0, 2, 3, 1, 4, 5, 7, 6, 0, 1, 5, 4, 2, 6, 7, 3, 0, 4, 6, 2, 1, 3, 7, 5};

// The corners of a unit cube about (0.5, 0.5, 0.5), turned by the rotation r
// about its centre and moved by d.
std::vector<P3> snapgCorners(const double r[3][3], const P3 &d) {
    std::vector<P3> out;
    for (int i = 0; i < 8; ++i) {
        const double q[3] = {(i & 1) ? 0.5 : -0.5, (i & 2) ? 0.5 : -0.5, (i & 4) ? 0.5 : -0.5};
        P3 p;
        for (int k = 0; k < 3; ++k) p[k] = 0.5 + d[k] + r[k][0] * q[0] + r[k][1] * q[1] + r[k][2] * q[2];
        out.push_back(p);
    }
    return out;
}

// The cube over those corners, as a mesh of six outward-facing quadrilaterals.
RtPrim *snapgCube(const std::vector<P3> &corners) {
    std::vector<double> pts;
    for (const P3 &p : corners) pts.insert(pts.end(), p.begin(), p.end());
    const std::vector<RtNat32> nverts(6, 4);
    RtPropertyId world = RI_VERT_WORLD;
    RtData data{};
    data.type = RI_TYPE_GENERICPTR;
    data.u.ptr = pts.data();
    return RiPrimitiveCreateMesh(6, nullptr, nverts.data(), SNAPG_QUADS, 1, &world, &data);
}

// A rotation about a random axis by a random angle.
void snapgRotation(std::mt19937 &rng, double r[3][3]) {
    std::normal_distribution<double> n;
    std::uniform_real_distribution<double> angle(0.05, M_PI - 0.05);
    double a[3] = {n(rng), n(rng), n(rng)};
    const double l = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    for (double &x : a) x /= l;
    const double t = angle(rng), c = std::cos(t), s = std::sin(t), C = 1 - c;
    const double m[3][3] = {{c + a[0] * a[0] * C, a[0] * a[1] * C - a[2] * s, a[0] * a[2] * C + a[1] * s},
                            {a[1] * a[0] * C + a[2] * s, c + a[1] * a[1] * C, a[1] * a[2] * C - a[0] * s},
                            {a[2] * a[0] * C - a[1] * s, a[2] * a[1] * C + a[0] * s, c + a[2] * a[2] * C}};
    std::memcpy(r, m, sizeof m);
}

// Points of a body matched within 1e-9.
struct SnapgPoints {
    std::vector<P3> pts;
    size_t id(const P3 &p) {
        for (size_t i = 0; i < pts.size(); ++i)
            if (std::fabs(pts[i][0] - p[0]) < 1e-9 && std::fabs(pts[i][1] - p[1]) < 1e-9 &&
                std::fabs(pts[i][2] - p[2]) < 1e-9)
                return i;
        pts.push_back(p);
        return pts.size() - 1;
    }
};

// The cut curve closes: every end of the intersection edges meets an even
// number of them.
bool snapgCurveClosed(RtPrim *prim) {
    SnapgPoints ids;
    std::map<size_t, int> degree;
    for (const EdgeInfo &e : intersectionEdges(prim)) {
        ++degree[ids.id(e.a)];
        ++degree[ids.id(e.b)];
    }
    for (auto &[p, d] : degree)
        if (d % 2) return false;
    return !degree.empty();
}

// The body closes: every side of a polygon is met, the other way round, by
// as many sides of polygons as run along it this way.
bool snapgBodyClosed(RtPrim *prim) {
    SnapgPoints ids;
    std::map<std::pair<size_t, size_t>, int> sides;
    for (const auto &ring : polygons(prim))
        for (size_t i = 0; i < ring.size(); ++i) {
            const size_t a = ids.id(ring[i]), b = ids.id(ring[(i + 1) % ring.size()]);
            if (a != b) ++sides[{a, b}];
        }
    for (auto &[ab, n] : sides) {
        auto back = sides.find({ab.second, ab.first});
        if (back == sides.end() || back->second != n) return false;
    }
    return !sides.empty();
}

} // namespace


// A unit cube with an edge along the x axis from (x0, y0, z0): its sides
// at that edge leave it in the directions at angle a and a + 90 degrees in
// the y-z plane.
std::vector<P3> snapgEdgeCube(const P3 &o, double a) {
    const double c = std::cos(a), s = std::sin(a);
    std::vector<P3> out;
    for (int i = 0; i < 8; ++i) {
        const double u = (i & 2) ? 1 : 0, v = (i & 4) ? 1 : 0;
        out.push_back({o[0] + ((i & 1) ? 1 : 0), o[1] + u * c - v * s, o[2] + u * s + v * c});
    }
    return out;
}

// A unit cube one of whose sides, with outward normal n, has its centre at
// c; u is a direction in that side.
std::vector<P3> snapgSideCube(const P3 &c, const P3 &n, const P3 &u) {
    const P3 w = {n[1] * u[2] - n[2] * u[1], n[2] * u[0] - n[0] * u[2], n[0] * u[1] - n[1] * u[0]};
    std::vector<P3> out;
    for (int i = 0; i < 8; ++i) {
        const double x = (i & 1) ? 0.5 : -0.5, y = (i & 2) ? 0.5 : -0.5, z = (i & 4) ? 0 : -1;
        out.push_back({c[0] + x * u[0] + y * w[0] + z * n[0], c[1] + x * u[1] + y * w[1] + z * n[1],
                       c[2] + x * u[2] + y * w[2] + z * n[2]});
    }
    return out;
}

// The runs: a seed and the number of cube pairs drawn from it.
struct SnapgRun {
    unsigned seed;
    int pairs;
};
const SnapgRun SNAPG_RUNS[] = {{20261217u, 200}, {7u, 300}, {99u, 300}};

TEST_F(GeopsSnapTest, RandomCubePairsCutWithTheDefaultSnapFractionLeaveClosedCurvesAndBodies) {
    setNat(RI_CONTROL_GEOPS_CUT_BOTH, 1);
    const double identity[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (const SnapgRun &run : SNAPG_RUNS) {
        std::mt19937 rng(run.seed);
        std::uniform_real_distribution<double> offset(-0.55, 0.55);
        for (int round = 0; round < run.pairs; ++round) {
            SCOPED_TRACE(testing::Message() << "seed " << run.seed << " pair " << round);
            double r[3][3];
            snapgRotation(rng, r);
            const P3 d = {offset(rng), offset(rng), offset(rng)};
            RtPrim *a = snapgCube(snapgCorners(identity, {0, 0, 0}));
            RtPrim *b = snapgCube(snapgCorners(r, d));
            ASSERT_NE(a, nullptr);
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(intersect(a, b), 0u);
            for (RtPrim *p : {a, b}) {
                const char *which = p == a ? "first" : "second";
                EXPECT_TRUE(snapgCurveClosed(p)) << which << " body's cut curve is open";
                EXPECT_TRUE(snapgBodyClosed(p)) << which << " body is open";
                EXPECT_NEAR(totalArea(p), 6.0, 1e-9);
            }
            RiPrimitiveDestroy(a);
            RiPrimitiveDestroy(b);
        }
    }
}

// An edge of the second cube lies 0.002 below the first cube's bottom side,
// its ends near enough to be snapped onto the side one at a time: snapping
// both would move an edge inside the body into the side and cut along it,
// an old edge, past the crossings beside it.
TEST_F(GeopsSnapTest, AnEdgeJustOffASideIsCutAsItLies) {
    setNat(RI_CONTROL_GEOPS_CUT_BOTH, 1);
    const double identity[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    struct Case {
        const char *name;
        double angle; // of the edge's sides in the y-z plane
    };
    const Case cases[] = {
        {"one side below, one rising into the cube", -20 * M_PI / 180},
        {"both sides rising into the cube", 45 * M_PI / 180},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RtPrim *a = snapgCube(snapgCorners(identity, {0, 0, 0}));
        RtPrim *b = snapgCube(snapgEdgeCube({0.3, 0.5, -0.002}, c.angle));
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(intersect(a, b), 0u);
        for (RtPrim *p : {a, b}) {
            const char *which = p == a ? "first" : "second";
            EXPECT_TRUE(snapgCurveClosed(p)) << which << " body's cut curve is open";
            EXPECT_TRUE(snapgBodyClosed(p)) << which << " body is open";
            EXPECT_NEAR(totalArea(p), 6.0, 1e-9);
        }
        RiPrimitiveDestroy(a);
        RiPrimitiveDestroy(b);
    }
}

// A side of the second cube passes 0.0005 off the first cube's corner
// (1, 1, 1), which is snapped onto it. On the top side the cut leaves that
// corner within the minimum angle (0.5 degrees) of the top's edge towards
// (1, 0, 1), on the side x = 1 at a wider angle: the top's cut runs along
// that edge to the foot of its far end and on from there, so that the cut
// curve still passes the corner.
TEST_F(GeopsSnapTest, ACutLeavingASnappedCornerAlongAnEdgeFollowsTheEdge) {
    setNat(RI_CONTROL_GEOPS_CUT_BOTH, 1);
    const double identity[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const double phi = 0.006, psi = M_PI / 6, off = 0.0005;
    const P3 n = {std::cos(phi) * std::cos(psi), -std::sin(phi) * std::cos(psi), std::sin(psi)};
    const P3 u = {-std::sin(phi), -std::cos(phi), 0};
    RtPrim *a = snapgCube(snapgCorners(identity, {0, 0, 0}));
    RtPrim *b = snapgCube(snapgSideCube({1 - off * n[0], 1 - off * n[1], 1 - off * n[2]}, n, u));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(intersect(a, b), 0u);
    for (RtPrim *p : {a, b}) {
        const char *which = p == a ? "first" : "second";
        EXPECT_TRUE(snapgCurveClosed(p)) << which << " body's cut curve is open";
        EXPECT_TRUE(snapgBodyClosed(p)) << which << " body is open";
        EXPECT_NEAR(totalArea(p), 6.0, 1e-9);
    }
    // The cut passes the corner.
    bool atCorner = false;
    for (const EdgeInfo &e : intersectionEdges(a))
        for (const P3 &q : {e.a, e.b})
            atCorner |= std::fabs(q[0] - 1) + std::fabs(q[1] - 1) + std::fabs(q[2] - 1) < 1e-12;
    EXPECT_TRUE(atCorner);
    RiPrimitiveDestroy(a);
    RiPrimitiveDestroy(b);
}
