// How many points the face-edge stage puts on trimming edges, and where:
// every point of an edge's curve lies within the chord error of the
// polyline, straight edges of flat or ruled directions keep only their ends,
// and round arcs get no more pieces than an even split of their parameter
// that meets the chord error with a power of two (the curve sampler halves
// its pieces, so that is the least it can give).
#include "facettrim/faceedge_fixture.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using P2 = std::array<double, 2>;
using P3 = std::array<double, 3>;

// One face edge of a test face: its (u, v) control points (two for a line,
// four for a cubic Bezier segment, more for a cubic B-spline with uniform
// inner knots) and what kind it is.
struct Edge {
    std::vector<P2> points;
    bool straight; // a straight line in 3-D on its surface
};

double bernstein3(int i, double t) {
    static const double c[4] = {1, 3, 3, 1};
    return c[i] * std::pow(t, i) * std::pow(1 - t, 3 - i);
}

// The knots of a cubic B-spline with n control points: clamped, uniform inside.
std::vector<double> cubicKnots(size_t n) {
    std::vector<double> k(4, 0.0);
    const size_t inner = n - 4;
    for (size_t i = 1; i <= inner; i++) k.push_back(double(i) / double(inner + 1));
    k.insert(k.end(), 4, 1.0);
    return k;
}

// The edge's (u, v) at t in [0, 1] (de Boor for the B-spline case).
P2 edgePoint(const Edge &e, double t) {
    const auto &p = e.points;
    if (p.size() == 2) return {p[0][0] + t * (p[1][0] - p[0][0]), p[0][1] + t * (p[1][1] - p[0][1])};
    if (p.size() == 4) {
        P2 q{0, 0};
        for (int i = 0; i < 4; i++)
            for (int k = 0; k < 2; k++) q[k] += bernstein3(i, t) * p[i][k];
        return q;
    }
    const std::vector<double> U = cubicKnots(p.size());
    size_t span = 3;
    while (span + 1 < p.size() && t >= U[span + 1]) span++;
    std::vector<P2> d(p.begin() + long(span) - 3, p.begin() + long(span) + 1);
    for (int r = 1; r <= 3; r++)
        for (int j = 3; j >= r; j--) {
            const size_t i = span - 3 + size_t(j);
            const double den = U[i + 4 - size_t(r)] - U[i];
            const double a = den > 0 ? (t - U[i]) / den : 0;
            for (int k = 0; k < 2; k++) d[size_t(j)][k] = (1 - a) * d[size_t(j) - 1][k] + a * d[size_t(j)][k];
        }
    return d[3];
}

double segmentDistance(const P3 &a, const P3 &b, const P3 &q) {
    P3 D{b[0] - a[0], b[1] - a[1], b[2] - a[2]}, V{q[0] - a[0], q[1] - a[1], q[2] - a[2]};
    const double dd = D[0] * D[0] + D[1] * D[1] + D[2] * D[2];
    double s = dd > 0 ? (V[0] * D[0] + V[1] * D[1] + V[2] * D[2]) / dd : 0;
    s = std::max(0.0, std::min(1.0, s));
    const P3 w{V[0] - s * D[0], V[1] - s * D[1], V[2] - s * D[2]};
    return std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
}

// The farthest a dense run of the curve's points gets from the polyline.
double curveToPolyline(const std::function<P3(double)> &curve, const std::vector<P3> &poly) {
    double worst = 0;
    const int dense = 4000;
    for (int i = 0; i <= dense; i++) {
        const P3 q = curve(double(i) / dense);
        double best = 1e300;
        for (size_t k = 0; k + 1 < poly.size(); k++) best = std::min(best, segmentDistance(poly[k], poly[k + 1], q));
        worst = std::max(worst, best);
    }
    return worst;
}

// The least power of two N for which the curve split evenly in its
// parameter into N chords stays within d everywhere.
int leastEvenPowerOfTwo(const std::function<P3(double)> &curve, double d) {
    for (int n = 1; n <= 1024; n *= 2) {
        std::vector<P3> poly;
        for (int i = 0; i <= n; i++) poly.push_back(curve(double(i) / n));
        if (curveToPolyline(curve, poly) <= d) return n;
    }
    return 0;
}

// A cubic Bezier arc of radius r about c from angle a0 to a1 (a quarter
// turn or less, either sense).
std::vector<P2> arc(const P2 &c, double r, double a0, double a1) {
    const double k = 4.0 / 3.0 * std::tan((a1 - a0) / 4) * r;
    const P2 p0{c[0] + r * std::cos(a0), c[1] + r * std::sin(a0)};
    const P2 p3{c[0] + r * std::cos(a1), c[1] + r * std::sin(a1)};
    return {p0, {p0[0] - k * std::sin(a0), p0[1] + k * std::cos(a0)}, {p3[0] + k * std::sin(a1), p3[1] - k * std::cos(a1)},
            p3};
}

class EdgeSamplingTest : public FaceEdgeStageTest {
protected:
    // A single-span bicubic patch with the given 16 poles (u fastest) and
    // the loops as face edges.
    RtPrim *face(const std::array<P3, 16> &poles, const std::vector<std::vector<Edge>> &loops) {
        static const double knots[8] = {0, 0, 0, 0, 1, 1, 1, 1};
        std::vector<double> xyz;
        for (const P3 &p : poles) xyz.insert(xyz.end(), p.begin(), p.end());
        RtPrim *prim = RiPrimitiveCreateBSplinePatch(0, 4, 4, knots, 0, 1, 4, 4, knots, 0, 1, xyz.data());
        if (!prim) return nullptr;
        prims.push_back(prim);
        for (const auto &l : loops) {
            RtFaceLoop *loop = nullptr;
            for (const Edge &e : l) {
                std::vector<double> uv;
                for (const P2 &p : e.points) uv.insert(uv.end(), {p[0], p[1]});
                RtFaceEdge *fe = nullptr;
                if (e.points.size() == 2) {
                    fe = RiFaceEdgeCreateLinear(2, nullptr, uv.data());
                } else {
                    const std::vector<double> k = cubicKnots(e.points.size());
                    fe = RiFaceEdgeCreateBSpline(0, RtNat32(e.points.size()), 4, k.data(), 0, 1, uv.data());
                }
                if (!fe || RiFaceLoopAddFaceEdge(&loop, fe) != 0) return nullptr;
            }
            if (RiPrimitiveAddFaceLoop(prim, loop) != 0) return nullptr;
        }
        return prim;
    }

    // Runs the edge stage at chord error d under the faceter's own output
    // settings (its sample table included) and answers each loop's points.
    std::vector<std::vector<Vtx *>> sample(RtPrim *p, double d) {
        EXPECT_EQ(RiPrimitiveUpdateSurface(p), 0u);
        RtSfFace *f = recordOf(p);
        EXPECT_NE(f, nullptr);
        if (!f) return {};
        faces.push_back(f);
        RtFacetOutput out{};
        RiFacetOutputInitialise(&out, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        RtFacetCriteria K{};
        K.r.flags = RI_FACET_SURF_DEV | RI_FACET_MAX_LEVEL;
        K.r.maxLevel = 10;
        K.r.surfDev = d * d;
        RtFacetEdgeStage st = stageOver(f, &K, &out);
        EXPECT_EQ(RiFacetFaceLoopsSample(&st), 0u);
        EXPECT_EQ(st.passes, 0) << "no loop here needs resampling";
        built.push_back(st.loops);
        std::vector<std::vector<Vtx *>> rings;
        for (RtSegmentLoop *l = st.loops; l; l = l->next) {
            rings.emplace_back();
            for (RtSegment *s : chainOf(l)) rings.back().push_back(static_cast<Vtx *>(s->data));
        }
        return rings;
    }

    // Cuts a loop's ring into the runs of its edges: each run from the
    // point at the edge's start to the point at its end, both included.
    static std::vector<std::vector<Vtx *>> runsOf(const std::vector<Vtx *> &ring, const std::vector<Edge> &edges) {
        std::vector<std::vector<Vtx *>> runs;
        auto at = [&](const P2 &uv) {
            for (size_t i = 0; i < ring.size(); i++)
                if (std::fabs(ring[i]->uv[0] - uv[0]) < 1e-12 && std::fabs(ring[i]->uv[1] - uv[1]) < 1e-12) return i;
            return ring.size();
        };
        for (const Edge &e : edges) {
            const size_t a = at(e.points.front()), b = at(e.points.back());
            runs.emplace_back();
            if (a == ring.size() || b == ring.size()) continue;
            for (size_t i = a;; i = (i + 1) % ring.size()) {
                runs.back().push_back(ring[i]);
                if (i == b) break;
            }
        }
        return runs;
    }

};

// A flat plate of W x D: P(u, v) = (W u, D v, 0).
constexpr double W = 3, D = 2;
std::array<P3, 16> plate() {
    std::array<P3, 16> p{};
    for (int j = 0; j < 4; j++)
        for (int i = 0; i < 4; i++) p[size_t(4 * j + i)] = {W * i / 3.0, D * j / 3.0, 0};
    return p;
}

// A quarter of a round wall of radius R about the origin, height 1: u runs
// round a cubic Bezier arc, v up.
constexpr double R = 0.3;
std::array<P3, 16> wall(std::vector<P2> &plan) {
    plan = arc({0, 0}, R, 0, M_PI / 2);
    std::array<P3, 16> p{};
    for (int j = 0; j < 4; j++)
        for (int i = 0; i < 4; i++) p[size_t(4 * j + i)] = {plan[size_t(i)][0], plan[size_t(i)][1], j / 3.0};
    return p;
}

struct Tolerance {
    double d;
};

class EdgeSamplingAtTolerance : public EdgeSamplingTest, public ::testing::WithParamInterface<Tolerance> {};

// The plate's outer loop: three straight sides, a rounded corner (radius
// 0.5) and a wavy cubic B-spline side of five spans; a round hole of four
// arcs (radius 0.3), clockwise.
TEST_P(EdgeSamplingAtTolerance, PlateEdgesMeetTheChordErrorWithNoExtraPoints) {
    const double d = GetParam().d;
    auto uv = [](double x, double y) { return P2{x / W, y / D}; };
    auto scaled = [&](const std::vector<P2> &xy) {
        std::vector<P2> out;
        for (const P2 &p : xy) out.push_back(uv(p[0], p[1]));
        return out;
    };
    std::vector<P2> wave;
    for (int i = 0; i < 8; i++) {
        const double x = W - 0.5 - (W - 0.5) * i / 7.0;
        wave.push_back(uv(x, D - ((i > 0 && i < 7) ? ((i % 2) ? 0.12 : 0.02) : 0.0)));
    }
    std::vector<Edge> outer = {
        {{uv(0, 0), uv(W, 0)}, true},
        {{uv(W, 0), uv(W, D - 0.5)}, true},
        {scaled(arc({W - 0.5, D - 0.5}, 0.5, 0, M_PI / 2)), false},
        {wave, false},
        {{uv(0, D), uv(0, 0)}, true},
    };
    std::vector<Edge> hole;
    for (int k = 0; k < 4; k++) hole.push_back({scaled(arc({1.2, 1.0}, 0.3, -M_PI / 2 * k, -M_PI / 2 * (k + 1))), false});
    RtPrim *p = face(plate(), {outer, hole});
    ASSERT_NE(p, nullptr);
    const auto rings = sample(p, d);
    ASSERT_EQ(rings.size(), 2u);
    const std::vector<Edge> *loops[2] = {&outer, &hole};
    for (int l = 0; l < 2; l++) {
        // The stage may hand the loops over in another order.
        const P2 start = loops[l]->front().points.front();
        size_t r = 0;
        while (r + 1 < rings.size() && runsOf(rings[r], {Edge{{start, start}, true}})[0].empty()) r++;
        const auto runs = runsOf(rings[r], *loops[l]);
        for (size_t k = 0; k < runs.size(); k++) {
            const Edge &e = (*loops[l])[k];
            const std::string where = "loop " + std::to_string(l) + " edge " + std::to_string(k);
            ASSERT_GE(runs[k].size(), 2u) << where;
            if (e.straight) {
                EXPECT_EQ(runs[k].size(), 2u) << where << ": a line keeps its two ends";
                continue;
            }
            auto curve = [&](double t) {
                const P2 q = edgePoint(e, t);
                return P3{W * q[0], D * q[1], 0};
            };
            std::vector<P3> poly;
            for (Vtx *v : runs[k]) poly.push_back({v->P[0], v->P[1], v->P[2]});
            EXPECT_LE(curveToPolyline(curve, poly), d * (1 + 1e-6)) << where;
            if (e.points.size() == 4) {
                // A round arc: no more pieces than the least even power of two.
                EXPECT_LE(int(runs[k].size()) - 1, leastEvenPowerOfTwo(curve, d)) << where;
            }
        }
    }
}

// A round wall: its bottom and top run round the arc, its sides are
// straight up. The arcs meet the chord error with no more pieces than an
// even split, the two get the same count, the sides keep their ends.
TEST_P(EdgeSamplingAtTolerance, RoundWallArcsMeetTheChordErrorAndUprightsKeepTheirEnds) {
    const double d = GetParam().d;
    std::vector<P2> plan;
    const std::array<P3, 16> poles = wall(plan);
    const std::vector<Edge> loop = {{{{0, 0}, {1, 0}}, false},
                                    {{{1, 0}, {1, 1}}, true},
                                    {{{1, 1}, {0, 1}}, false},
                                    {{{0, 1}, {0, 0}}, true}};
    RtPrim *p = face(poles, {loop});
    ASSERT_NE(p, nullptr);
    const auto rings = sample(p, d);
    ASSERT_EQ(rings.size(), 1u);
    const auto runs = runsOf(rings[0], loop);
    ASSERT_EQ(runs.size(), 4u);
    EXPECT_EQ(runs[1].size(), 2u);
    EXPECT_EQ(runs[3].size(), 2u);
    Edge bezier{plan, false};
    for (int k : {0, 2}) {
        const double z = k == 0 ? 0.0 : 1.0;
        const bool backwards = k == 2;
        auto curve = [&](double t) {
            const P2 q = edgePoint(bezier, backwards ? 1 - t : t);
            return P3{q[0], q[1], z};
        };
        std::vector<P3> poly;
        for (Vtx *v : runs[size_t(k)]) {
            EXPECT_NEAR(v->P[2], z, 1e-12);
            poly.push_back({v->P[0], v->P[1], v->P[2]});
        }
        EXPECT_LE(curveToPolyline(curve, poly), d * (1 + 1e-6)) << "edge " << k;
        EXPECT_LE(int(poly.size()) - 1, leastEvenPowerOfTwo(curve, d)) << "edge " << k;
    }
    EXPECT_EQ(runs[0].size(), runs[2].size());
}

INSTANTIATE_TEST_SUITE_P(ChordErrors, EdgeSamplingAtTolerance,
                         ::testing::Values(Tolerance{0.02}, Tolerance{0.005}, Tolerance{0.002}, Tolerance{0.0005}),
                         [](const ::testing::TestParamInfo<Tolerance> &i) {
                             return "d" + std::to_string(int(std::lround(i.param.d * 1e4)));
                         });

} // namespace
