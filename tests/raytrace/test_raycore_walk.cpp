// The octree and its ray walk against brute force: random triangle scenes,
// random segments, several grid depths, and a budget so small that walks
// must throw the octree away and start again.
#include <random>
#include <set>

#include "raytrace/raycore_fixture.h"

namespace {

struct Scene {
    std::vector<RcTriangle> tris;
    RcBox bounds{1e300, -1e300, 1e300, -1e300, 1e300, -1e300};
};

// Clusters of small random triangles (meshes of `perMesh` each).
Scene randomTriangles(std::mt19937 &rng, size_t meshes, size_t perMesh) {
    std::uniform_real_distribution<double> centre(-10, 10), offset(-0.8, 0.8), spread(-2.5, 2.5);
    Scene s;
    for (size_t m = 0; m < meshes; ++m) {
        const RcVec c{centre(rng), centre(rng), centre(rng)};
        for (size_t i = 0; i < perMesh; ++i) {
            RcTriangle t;
            const RcVec p{c[0] + spread(rng), c[1] + spread(rng), c[2] + spread(rng)};
            for (RcVec &v : t.v)
                for (int a = 0; a < 3; ++a) v[a] = p[a] + offset(rng);
            s.tris.push_back(t);
        }
    }
    return s;
}

struct Segment {
    RcVec origin, direction;
    double t0, t1;
};

std::vector<Segment> randomSegments(std::mt19937 &rng, size_t count) {
    std::uniform_real_distribution<double> pos(-14, 14), dir(-1, 1), len(4, 40), start(-2, 2);
    std::vector<Segment> out;
    while (out.size() < count) {
        RcVec d{dir(rng), dir(rng), dir(rng)};
        const double n = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        if (n < 0.1) continue;
        for (double &x : d) x /= n;
        const double t0 = std::max(0.0, start(rng));
        out.push_back({{pos(rng), pos(rng), pos(rng)}, d, t0, t0 + len(rng)});
    }
    return out;
}

class RayOctreeWalkTest : public RayCoreTest {
protected:
    void makeScene(unsigned seed) {
        std::mt19937 rng(seed);
        scene = randomTriangles(rng, 100, 100);
        for (size_t m = 0; m < 100; ++m) ASSERT_NE(mesh(scene.tris, m * 100, 100), nullptr);
        for (const RcTriangle &t : scene.tris) ASSERT_NE(t.polygon, nullptr);
        segments = randomSegments(rng, 300);
    }
    // The triangles the segment clearly pierces.
    std::set<void *> pierced(const Segment &s) const {
        std::set<void *> out;
        for (const RcTriangle &t : scene.tris)
            if (rcPierces(t, s.origin, s.direction, s.t0, s.t1, 1e-6)) out.insert(t.polygon);
        return out;
    }
    // A box grown (sign 1) or shrunk (sign -1) by four steps of the walk's
    // fixed point on each axis.
    RcBox grown(const RcBox &b, int sign) const {
        RcBox out = b;
        for (int a = 0; a < 3; ++a) {
            const double step = sign * 4.0 * ctx->rootExtent[a] / 32768.0;
            out[2 * a] -= step;
            out[2 * a + 1] += step;
        }
        return out;
    }
    Scene scene;
    std::vector<Segment> segments;
};

// Every visit is checked against brute force: the leaves entered are all
// leaves of the final octree that the segment passes through (front to back,
// each once), and every triangle the segment pierces is among the items of
// the leaves visited.
TEST_F(RayOctreeWalkTest, VisitsEveryCrossedLeafFrontToBackAtSeveralDepths) {
    const unsigned seed = testSeed();
    makeScene(seed);
    for (RtNat32 depth : {0u, 1u, 3u, 6u, 8u}) {
        SCOPED_TRACE(testing::Message() << "depth " << depth);
        ASSERT_EQ(buildScene(depth), 0u);
        ASSERT_NE(ctx->root, nullptr);
        size_t piercedTotal = 0;
        for (size_t r = 0; r < segments.size(); ++r) {
            const Segment &s = segments[r];
            SCOPED_TRACE(testing::Message() << "segment " << r);
            RcVisits v;
            const RtStatus st = walk(s.origin, s.direction, s.t0, s.t1, v);
            ASSERT_TRUE(st == 0 || st == 1) << st;
            ASSERT_EQ(v.attempt, 0);
            if (st == 1) {
                EXPECT_TRUE(v.cells.empty());
            }
            // Items: every pierced triangle was offered.
            const std::set<void *> offered(v.polygons.begin(), v.polygons.end());
            for (void *p : pierced(s)) {
                EXPECT_TRUE(offered.count(p)) << "pierced polygon not visited";
                ++piercedTotal;
            }
            // Cells: each once, front to back, each on the segment. The walk
            // works in 15-bit fixed point over the root box, so boxes are
            // compared grown (or shrunk) by a few of its steps.
            std::set<RcBox> seen;
            std::vector<std::pair<double, double>> spans;
            for (const RcBox &b : v.cells) {
                EXPECT_TRUE(seen.insert(b).second) << "leaf visited twice";
                const auto span = rcSlab(grown(b, 1), s.origin, s.direction, s.t0, s.t1);
                EXPECT_LE(span.first, span.second) << "leaf off the segment";
                spans.push_back(span);
            }
            for (size_t i = 0; i < spans.size(); ++i)
                for (size_t j = i + 1; j < spans.size(); ++j)
                    EXPECT_GE(spans[j].second, spans[i].first) << "leaf " << j << " lies before leaf " << i;
            // Every leaf of the final octree that the segment clearly passes
            // through was visited.
            for (const RcBox &b : allLeaves()) {
                const auto [enter, leave] = rcSlab(grown(b, -1), s.origin, s.direction, s.t0, s.t1);
                if (enter <= leave) {
                    EXPECT_TRUE(seen.count(b)) << "crossed leaf not visited";
                }
            }
        }
        EXPECT_GT(piercedTotal, 50u) << "the segments should pierce triangles";
        EXPECT_EQ(ctx->status, 0u);
    }
}

// With a budget too small for the leaves a walk needs (and the image past
// the rows in which it may grow), walks run out of memory, rebuild the
// octree and walk again; what they offer is what an unlimited octree offers.
TEST_F(RayOctreeWalkTest, TinyBudgetRebuildsAndGivesTheSameVisits) {
    const unsigned seed = testSeed();
    makeScene(seed);
    ASSERT_EQ(buildScene(6), 0u);
    std::vector<std::set<void *>> reference;
    for (const Segment &s : segments) {
        RcVisits v;
        const RtStatus st = walk(s.origin, s.direction, s.t0, s.t1, v);
        ASSERT_TRUE(st == 0 || st == 1) << st;
        std::set<void *> hit;
        const std::set<void *> p = pierced(s);
        for (void *poly : v.polygons)
            if (p.count(poly)) hit.insert(poly);
        EXPECT_EQ(hit, p);
        reference.push_back(hit);
    }
    capturedDiagnostics().clear();
    ASSERT_EQ(buildScene(6), 0u);
    size_t rebuilt = 0;
    for (size_t r = 0; r < segments.size(); ++r) {
        const Segment &s = segments[r];
        ctx->rowsFinished = 5;
        ctx->currentBudget = ctx->bytesUsed + 100;
        RcVisits v;
        const RtStatus st = walk(s.origin, s.direction, s.t0, s.t1, v);
        ASSERT_TRUE(st == 0 || st == 1) << st;
        if (v.attempt == 1) ++rebuilt;
        std::set<void *> hit;
        const std::set<void *> p = pierced(s);
        for (void *poly : v.polygons)
            if (p.count(poly)) hit.insert(poly);
        EXPECT_EQ(hit, reference[r]) << "segment " << r;
    }
    EXPECT_GT(rebuilt, segments.size() / 4);
    size_t reports = 0;
    for (const auto &d : capturedDiagnostics()) {
        EXPECT_NE(d.number, 850);
        if (d.number == 531) {
            ++reports;
            EXPECT_EQ(d.module, RAY_MODULE);
        }
    }
    EXPECT_EQ(reports, rebuilt);
    EXPECT_EQ(ctx->status, 0u);
}

// Growing the budget while the first image rows render: the budget doubles
// to whatever the octree needs and no walk starts again.
TEST_F(RayOctreeWalkTest, BudgetGrowsDuringTheFirstRows) {
    makeScene(testSeed());
    ctx->memoryBudget = 64;
    ASSERT_EQ(buildScene(8), 0u);
    for (const Segment &s : segments) {
        RcVisits v;
        const RtStatus st = walk(s.origin, s.direction, s.t0, s.t1, v);
        ASSERT_TRUE(st == 0 || st == 1) << st;
        EXPECT_LE(v.attempt, 0);
    }
    EXPECT_GE(ctx->currentBudget, ctx->bytesUsed);
    EXPECT_GT(ctx->bytesUsed, 64u);
    EXPECT_FALSE(sawDiagnostic(531));
}

// One triangle near the centre of each octant of a cube: the root splits
// once (depth 1, leaves of one item).
class RayOctreeOctantTest : public RayCoreTest {
protected:
    void SetUp() override {
        RayCoreTest::SetUp();
        for (int i = 0; i < 8; ++i) {
            const RcVec c{i & 1 ? 5.0 : -5.0, i & 2 ? 5.0 : -5.0, i & 4 ? 5.0 : -5.0};
            // Its box is the octant's cube [1, 9] (mirrored), so the root box is a cube.
            tris.push_back(rcTri({c[0] - 4, c[1] - 4, c[2] - 4}, {c[0] + 4, c[1] - 4, c[2]}, {c[0], c[1] + 4, c[2] + 4}));
        }
        for (size_t i = 0; i < tris.size(); ++i) mesh(tris, i, 1);
        ASSERT_EQ(buildScene(1, 0), 0u);
    }
    // The index of the octant (child) holding a box.
    static int octant(const RcBox &b) {
        return (b[0] + b[1] > 0 ? 1 : 0) | (b[2] + b[3] > 0 ? 2 : 0) | (b[4] + b[5] > 0 ? 4 : 0);
    }
    std::vector<int> octants(const RcVisits &v) {
        std::vector<int> out;
        for (const RcBox &b : v.cells) out.push_back(octant(b));
        return out;
    }
    std::vector<RcTriangle> tris;
};

TEST_F(RayOctreeOctantTest, WalksThroughEdgesAndCornersDiagonally) {
    struct Case {
        const char *name;
        RcVec origin, direction;
        double t1;
        std::vector<int> expected;
    };
    const double far = 100;
    const Case cases[] = {
        // Through the centre corner of the eight cells: straight from cell 0 to 7.
        {"main diagonal", {-20, -20, -20}, {1, 1, 1}, far, {0, 7}},
        {"main diagonal backwards", {20, 20, 20}, {-1, -1, -1}, far, {7, 0}},
        {"mirrored diagonal", {20, -20, -20}, {-1, 1, 1}, far, {1, 6}},
        // Through the edge x = y = 0 at z < 0: from cell 0 to cell 3.
        {"edge diagonal", {-20, -20, -5}, {1, 1, 0}, far, {0, 3}},
        // Along x at y, z < 0: cells 0 and 1.
        {"along x", {-20, -5, -5}, {1, 0, 0}, far, {0, 1}},
        // A segment that ends inside cell 0 stops there.
        {"ends inside", {-20, -20, -20}, {1, 1, 1}, 15, {0}},
        // A segment that starts in cell 7 sees only cell 7.
        {"starts inside", {3, 3, 3}, {1, 1, 1}, far, {7}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RcVisits v;
        ASSERT_EQ(walk(c.origin, c.direction, 0, c.t1, v), 0u);
        EXPECT_EQ(octants(v), c.expected);
    }
}

TEST_F(RayOctreeOctantTest, SegmentsThatMissOrRunBackwardsAreNotWalked) {
    struct Case {
        const char *name;
        RcVec origin, direction;
        double t0, t1;
    };
    const Case cases[] = {
        {"misses the root box", {-20, 30, -20}, {1, 0, 0}, 0, 100},
        {"stops before the box", {-40, 0, 0}, {1, 0, 0}, 0, 5},
        {"t0 above t1", {-20, -20, -20}, {1, 1, 1}, 10, 5},
        {"no direction", {0, 0, 0}, {0, 0, 0}, 0, 10},
        {"not a number", {0, 0, 0}, {NAN, 1, 0}, 0, 10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RcVisits v;
        EXPECT_EQ(walk(c.origin, c.direction, c.t0, c.t1, v), 1u);
        EXPECT_TRUE(v.cells.empty());
    }
}

// Leaf rules: a leaf holding more items than control 0x880002 splits when a
// ray visits it, one holding no more is tested whole; with one cell per axis
// nothing ever splits.
TEST_F(RayCoreTest, LeafSplitsOnlyAboveTheItemLimit) {
    std::vector<RcTriangle> tris;
    for (int i = 0; i < 9; ++i) {
        const double z = -4 + i;
        tris.push_back(rcTri({-3, -3, z}, {3, -3, z}, {0, 3, z}));
    }
    mesh(tris, 0, 9);
    struct Case {
        RtNat32 depth, limit;
        bool split;
    };
    for (const Case c : {Case{4, 8, true}, Case{4, 9, false}, Case{0, 0, false}}) {
        SCOPED_TRACE(testing::Message() << "depth " << c.depth << " limit " << c.limit);
        ASSERT_EQ(buildScene(c.depth, c.limit), 0u);
        RcVisits v;
        ASSERT_EQ(walk({0, 0, -20}, {0, 0, 1}, 0, 40, v), 0u);
        EXPECT_EQ(ctx->root->kind == RAY_NODE_INTERIOR, c.split);
        // Either way every triangle on the ray is offered.
        std::set<void *> offered(v.polygons.begin(), v.polygons.end());
        for (const RcTriangle &t : tris) EXPECT_TRUE(offered.count(t.polygon));
        if (!c.split) {
            EXPECT_EQ(v.cells.size(), 1u);
        }
    }
}

// When the walk after a rebuild cannot be had either, the failure is
// latched into the ray-tracing status and the kernel status word, reported,
// and the octree is gone.
TEST_F(RayOctreeWalkTest, FailedRebuildLatchesTheStatus) {
    makeScene(testSeed());
    ASSERT_EQ(buildScene(6), 0u);
    ctx->initialised = 1;
    capturedDiagnostics().clear();
    // A walk that runs out of memory, and a rebuild that cannot hold its grid.
    ctx->rowsFinished = 5;
    ctx->currentBudget = ctx->bytesUsed;
    ctx->octreeDepth = 31;
    RcVisits v;
    EXPECT_EQ(walk({-14, -14, -14}, {1, 1, 1}, 0, 50, v), 0x20000006u);
    EXPECT_EQ(ctx->status & 0x20000006u, 0x20000006u);
    ASSERT_NE(ctx->statusWord, nullptr);
    EXPECT_EQ(*ctx->statusWord & 0x20000006u, 0x20000006u);
    EXPECT_EQ(numbers(), (std::vector<RtInt32>{531, 849, 850}));
    EXPECT_EQ(lastDiagnostic(531)->status, 0x10000000u);
    EXPECT_EQ(lastDiagnostic(850)->status, 0x20000006u);
    EXPECT_EQ(ctx->root, nullptr);
    EXPECT_EQ(ctx->initialised, 0);
    EXPECT_EQ(ctx->hitHandle, 0u);
    for (RtDouble *s : ctx->split) EXPECT_EQ(s, nullptr);
    *ctx->statusWord = 0;
}

} // namespace
