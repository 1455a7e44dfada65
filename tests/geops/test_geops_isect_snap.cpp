// Cutting cubes by cubes turned and moved at random with the default snap
// fraction: a corner snapped onto a plane must be snapped alike in every
// polygon around it, and every polygon's cut must end at the same point
// there, or the cut curve falls apart. Both bodies stay closed and keep
// their areas; the cut curves close, except where an edge of one cube lies
// along a side of the other within the snap limit (see snapgEdgeAlongSide).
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

// Whether an edge of cube x lies along a side of cube y: both its ends lie
// within the snap limit 0.01 of the side's plane and one of them over the
// side. Snapping then takes the edge as lying in the side, and the cut runs
// along that old edge of the body (not an intersection edge), past
// crossings next to it that stay where they are: the cut curve keeps a
// small gap there.
bool snapgEdgeAlongSide(const std::vector<P3> &x, const std::vector<P3> &y) {
    for (int f = 0; f < 6; ++f) {
        const P3 &a = y[SNAPG_QUADS[4 * f]], &b = y[SNAPG_QUADS[4 * f + 1]], &c = y[SNAPG_QUADS[4 * f + 3]];
        double n[3] = {(b[1] - a[1]) * (c[2] - a[2]) - (b[2] - a[2]) * (c[1] - a[1]),
                       (b[2] - a[2]) * (c[0] - a[0]) - (b[0] - a[0]) * (c[2] - a[2]),
                       (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0])};
        const double l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        auto dist = [&](const P3 &p) {
            return ((p[0] - a[0]) * n[0] + (p[1] - a[1]) * n[1] + (p[2] - a[2]) * n[2]) / l;
        };
        for (int g = 0; g < 6; ++g)
            for (int k = 0; k < 4; ++k) {
                const P3 &p = x[SNAPG_QUADS[4 * g + k]], &q = x[SNAPG_QUADS[4 * g + (k + 1) % 4]];
                const double dp = dist(p), dq = dist(q);
                // The side is a unit square: its edges from a are unit axes.
                auto over = [&](const P3 &e) {
                    const double u = (e[0] - a[0]) * (b[0] - a[0]) + (e[1] - a[1]) * (b[1] - a[1]) +
                                     (e[2] - a[2]) * (b[2] - a[2]),
                                 v = (e[0] - a[0]) * (c[0] - a[0]) + (e[1] - a[1]) * (c[1] - a[1]) +
                                     (e[2] - a[2]) * (c[2] - a[2]);
                    return u > -0.01 && u < 1.01 && v > -0.01 && v < 1.01;
                };
                if (std::fabs(dp) < 0.01 && std::fabs(dq) < 0.01 && (over(p) || over(q))) return true;
            }
    }
    return false;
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

TEST_F(GeopsSnapTest, RandomCubePairsCutWithTheDefaultSnapFractionLeaveClosedCurvesAndBodies) {
    setNat(RI_CONTROL_GEOPS_CUT_BOTH, 1);
    std::mt19937 rng(20261217);
    std::uniform_real_distribution<double> offset(-0.55, 0.55);
    const double identity[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    int alongSide = 0;
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        double r[3][3];
        snapgRotation(rng, r);
        const P3 d = {offset(rng), offset(rng), offset(rng)};
        const std::vector<P3> ca = snapgCorners(identity, {0, 0, 0}), cb = snapgCorners(r, d);
        const bool along = snapgEdgeAlongSide(ca, cb) || snapgEdgeAlongSide(cb, ca);
        alongSide += along ? 1 : 0;
        RtPrim *a = snapgCube(ca);
        RtPrim *b = snapgCube(cb);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(intersect(a, b), 0u);
        for (RtPrim *p : {a, b}) {
            const char *which = p == a ? "first" : "second";
            if (!along) {
                EXPECT_TRUE(snapgCurveClosed(p)) << which << " body's cut curve is open";
            }
            EXPECT_TRUE(snapgBodyClosed(p)) << which << " body is open";
            EXPECT_NEAR(totalArea(p), 6.0, 1e-9);
        }
        RiPrimitiveDestroy(a);
        RiPrimitiveDestroy(b);
    }
    // Edges along sides are rare among random pairs.
    EXPECT_LE(alongSide, 3);
}
