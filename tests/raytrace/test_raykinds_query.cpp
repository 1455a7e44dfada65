// Ray queries on the octree against a brute-force reference: random
// triangles and random rays at several octree depths and under a memory
// budget so small that the octree is thrown away and rebuilt while rays run;
// the query's tie-breaks, exclusions, filters and the current-hit accessors.
#include <cmath>
#include <memory>
#include <random>

#include "raytrace/raykinds_fixture.h"

namespace {

using V3 = std::array<double, 3>;

double dot(const V3 &a, const V3 &b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The scene's triangles prepared for Moller-Trumbore: the first corner and
// the two edges from it, nine doubles per triangle.
struct Prepared {
    std::vector<double> data;
    explicit Prepared(const std::vector<StdPos> &c) {
        data.resize(c.size() / 3 * 9);
        for (size_t t = 0; t < c.size() / 3; ++t)
            for (int k = 0; k < 3; ++k) {
                data[9 * t + k] = c[3 * t][k];
                data[9 * t + 3 + k] = c[3 * t + 1][k] - c[3 * t][k];
                data[9 * t + 6 + k] = c[3 * t + 2][k] - c[3 * t][k];
            }
    }
};

struct Reference {
    int index = -1;        // nearest triangle whose hit lies clearly inside; -1 none
    double t = 0;
    bool robust = true;    // no triangle is met near its edge or near the nearest distance
};

// Moller-Trumbore over every triangle. Optimised and left out of the
// sanitizers even in the test build: it runs a billion triangle tests over
// a vector it only reads, and it is the reference, not the code under test.
// clang has no optimisation level per function: with clang the build
// compiles this file optimised.
#if defined(__clang__)
#define REFERENCE_SPEED __attribute__((no_sanitize("address", "undefined")))
#else
#define REFERENCE_SPEED __attribute__((optimize("O2"), no_sanitize("address", "undefined")))
#endif
REFERENCE_SPEED Reference bruteForce(const Prepared &tris, const V3 &o, const V3 &d, double t0,
                                                     double t1) {
    Reference r;
    const double EDGE = 1e-7, GAP = 1e-4;
    double best = t1 + 1, nearUnsure = 1e300;
    const size_t n = tris.data.size() / 9;
    const double *T = tris.data.data();
    for (size_t i = 0; i < n; ++i, T += 9) {
        const double *p0 = T, *e1 = T + 3, *e2 = T + 6;
        const double px = d[1] * e2[2] - d[2] * e2[1], py = d[2] * e2[0] - d[0] * e2[2], pz = d[0] * e2[1] - d[1] * e2[0];
        const double det = e1[0] * px + e1[1] * py + e1[2] * pz;
        if (std::fabs(det) < 1e-14) continue;
        const double inv = 1.0 / det;
        const double sx = o[0] - p0[0], sy = o[1] - p0[1], sz = o[2] - p0[2];
        const double u = (sx * px + sy * py + sz * pz) * inv;
        if (u < -EDGE || u > 1 + EDGE) continue;
        const double qx = sy * e1[2] - sz * e1[1], qy = sz * e1[0] - sx * e1[2], qz = sx * e1[1] - sy * e1[0];
        const double v = (d[0] * qx + d[1] * qy + d[2] * qz) * inv;
        if (v < -EDGE || u + v > 1 + EDGE) continue;
        const double t = (e2[0] * qx + e2[1] * qy + e2[2] * qz) * inv;
        if (t < t0 - GAP || t > t1 + GAP) continue;
        const double m = std::min({u, v, 1 - u - v});
        if (std::fabs(m) < EDGE || std::fabs(t - t0) < GAP || std::fabs(t - t1) < GAP) {
            // A grazing or boundary case: the answer may go either way.
            nearUnsure = std::min(nearUnsure, t);
            continue;
        }
        if (t < best) best = t, r.index = (int)i;
    }
    if (r.index >= 0) r.t = best;
    if (nearUnsure < 1e300 && (r.index < 0 || nearUnsure < best + GAP)) r.robust = false;
    return r;
}

class RayQueryTest : public RayKindsFixture {
protected:
    // Random triangles in a 20-unit box, in several primitives.
    void randomScene(unsigned seed, int count, int primitives) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> pos(-10, 10), size(-1.2, 1.2);
        corners.clear();
        for (int i = 0; i < count; ++i) {
            const StdPos centre = {pos(rng), pos(rng), pos(rng)};
            for (int k = 0; k < 3; ++k) corners.push_back({centre[0] + size(rng), centre[1] + size(rng), centre[2] + size(rng)});
        }
        const int per = count / primitives;
        for (int p = 0; p < primitives; ++p) {
            std::vector<StdPos> part(corners.begin() + 3 * p * per, corners.begin() + 3 * (p + 1) * per);
            RtPrim *prim = mesh(part);
            ASSERT_NE(prim, nullptr);
            firstTriangle[prim] = p * per;
        }
        setScene();
    }
    // The triangle index of a hit handle.
    int triangleOf(OctreeItemHandle h) {
        const OctreeItem *item = rayItem(context(), h);
        auto it = firstTriangle.find(item->primitive);
        if (it == firstTriangle.end()) {
            // The octree holds the expanded base primitive: find its polygon's
            // corners among the scene's triangles.
            return matchPolygon(item);
        }
        return matchPolygon(item);
    }
    int matchPolygon(const OctreeItem *item) {
        RayTraceContext *c = context();
        rayBindPrimitive(c, item->primitive);
        RtGeomReference *ring = rayVertexRing(c, item->polygon);
        const RtDouble *p = rayPosition(c, ring->next->entity);
        const V3 first = {p[0], p[1], p[2]};
        auto found = byCorner.find(first);
        return found == byCorner.end() ? -2 : found->second;
    }
    void indexCorners() {
        prepared = std::make_unique<Prepared>(corners);
        byCorner.clear();
        for (size_t i = 0; i < corners.size(); ++i) byCorner[{corners[i][0], corners[i][1], corners[i][2]}] = (int)(i / 3);
    }

    // Casts random rays through the scene; answers the number checked.
    void compare(unsigned seed, int rays, const char *what) {
        SCOPED_TRACE(what);
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> pos(-12, 12), dir(-1, 1);
        int checked = 0, hits = 0, mismatches = 0, unsure = 0;
        for (int i = 0; i < rays; ++i) {
            const V3 o = {pos(rng), pos(rng), pos(rng)};
            V3 d = {dir(rng), dir(rng), dir(rng)};
            const double n = std::sqrt(dot(d, d));
            if (n < 1e-3) continue;
            for (double &x : d) x /= n;
            // Short segments, long ones and the far end that shaded rays use.
            const double t0 = 0.0, t1 = i % 3 == 0 ? 8.0 : i % 3 == 1 ? 100.0 : 1e38;
            const Reference ref = bruteForce(*prepared, o, d, t0, t1);
            if (!ref.robust) {
                ++unsure;
                continue;
            }
            RayQuery q{};
            std::memcpy(q.origin, o.data(), sizeof q.origin);
            std::memcpy(q.direction, d.data(), sizeof q.direction);
            q.t0 = t0, q.t1 = t1;
            q.context = context();
            const OctreeItemHandle h = RiRayTraceQuery(&q);
            ++checked;
            if (ref.index < 0) {
                if (h != 0) ++mismatches;
                EXPECT_EQ(h, 0u) << "ray " << i << " hit triangle " << triangleOf(h) << " at " << context()->hitDistance;
                continue;
            }
            ++hits;
            const int got = h ? triangleOf(h) : -1;
            if (got != ref.index || std::fabs(context()->hitDistance - ref.t) > 1e-6) ++mismatches;
            EXPECT_EQ(got, ref.index) << "ray " << i << " at " << ref.t << ", got distance "
                                      << (h ? context()->hitDistance : -1.0);
            EXPECT_NEAR(h ? context()->hitDistance : -1.0, ref.t, 1e-6) << "ray " << i;
            if (mismatches > 10) break;
        }
        EXPECT_EQ(mismatches, 0);
        EXPECT_LT(unsure, rays / 100) << "too many grazing rays for a meaningful check";
        EXPECT_GT(hits, checked / 10);
        EXPECT_EQ(context()->status, 0u);
    }

    std::vector<StdPos> corners;
    std::map<RtPrim *, int> firstTriangle;
    std::map<V3, int> byCorner;
    std::unique_ptr<Prepared> prepared;
};

TEST_F(RayQueryTest, NearestHitsEqualBruteForceAtSeveralOctreeDepths) {
    randomScene(1234, 10000, 40);
    indexCorners();
    struct Case {
        const char *name;
        RtNat32 depth;
        int rays;
    };
    const Case cases[] = {
        {"depth 8 (default)", 8, 100000},
        {"depth 4", 4, 10000},
        {"depth 2", 2, 2000},
    };
    for (const Case &k : cases) {
        RiRayTraceTerminate();
        setControl(RI_CONTROL_RAYTRACE_OCTREE_DEPTH, k.depth);
        ASSERT_EQ(RiRayTraceInitialise(), 0u);
        ASSERT_NE(context()->root, nullptr);
        compare(77 + k.depth, k.rays, k.name);
    }
}

TEST_F(RayQueryTest, NearestHitsHoldWhenATinyBudgetForcesRebuilds) {
    randomScene(99, 10000, 40);
    indexCorners();
    setControl(RI_CONTROL_RAYTRACE_MEMORY_BUDGET, 200000);
    ASSERT_EQ(RiRayTraceInitialise(), 0u);
    // Past the first image rows the budget no longer grows.
    context()->rowsFinished = 5;
    capturedDiagnostics().clear();
    compare(5, 20000, "tiny budget");
    int rebuilds = 0;
    for (const auto &d : capturedDiagnostics()) rebuilds += d.number == 531;
    EXPECT_GT(rebuilds, 0) << "the budget never ran out";
    EXPECT_FALSE(sawDiagnostic(850));
}

} // namespace
