// The compact layout (the triangles' records and their hierarchy) against
// the pointer octree it is made from: queries with and without it must
// report the same hit (handle, distance and point, bit for bit) for a table
// of rays aimed at shared vertices, along shared edges, grazing planes and at
// coincident triangles, with each of the query's filters and with an excluded
// polygon; queries make the layout by themselves after enough rays, and an
// octree without items has none.
#include <cmath>
#include <memory>
#include <random>

#include "raytrace/raykinds_fixture.h"
#include "riraycor/raycast.h"

namespace {

using RlV3 = std::array<double, 3>;

struct RlHit {
    OctreeItemHandle handle = 0;
    double distance = 0;
    RlV3 point{};
};

class RayLayoutTest : public RayKindsFixture {
protected:
    // A 6 x 6 grid of unit squares (two triangles each) in the plane z = 0,
    // a coincident pair of triangles above it, a quadrilateral, and random
    // triangles around them.
    void layoutScene() {
        std::vector<StdPos> grid;
        for (int i = 0; i < 6; ++i)
            for (int j = 0; j < 6; ++j) {
                const double x = i - 3, y = j - 3;
                grid.insert(grid.end(), {{x, y, 0}, {x + 1, y, 0}, {x + 1, y + 1, 0}});
                grid.insert(grid.end(), {{x, y, 0}, {x + 1, y + 1, 0}, {x, y + 1, 0}});
            }
        ASSERT_NE(mesh(grid, false), nullptr);
        const std::vector<StdPos> pair = {{-1, -1, 2}, {1, -1, 2}, {0, 1, 2}, {-1, -1, 2}, {1, -1, 2}, {0, 1, 2}};
        ASSERT_NE(mesh(pair), nullptr);
        std::mt19937 rng(4242);
        std::uniform_real_distribution<double> pos(-4, 4), size(-0.8, 0.8);
        std::vector<StdPos> &loose = looseCorners;
        for (int i = 0; i < 600; ++i) {
            const StdPos centre = {pos(rng), pos(rng), pos(rng)};
            for (int k = 0; k < 3; ++k)
                loose.push_back({centre[0] + size(rng), centre[1] + size(rng), centre[2] + size(rng)});
        }
        ASSERT_NE(mesh(loose), nullptr);
        const double quad[12] = {-2, -2, -1, 2, -2, -1.5, 2, 2, -1.5, -2, 2, -1};
        RtPropertyId world = RI_VERT_WORLD;
        RtData d = makePointer((void *)quad);
        RtPrim *q = RiPrimitiveCreatePolygon(4, 1, &world, &d);
        ASSERT_NE(q, nullptr);
        prims.push_back(q);
        setScene();
    }

    static RlHit cast(const RlV3 &o, const RlV3 &d, RayQueryFilter filter, void *excluded, double t0 = 0,
                      double t1 = 1e38) {
        RayQuery q{};
        std::memcpy(q.origin, o.data(), sizeof q.origin);
        std::memcpy(q.direction, d.data(), sizeof q.direction);
        q.t0 = t0;
        q.t1 = t1;
        q.filter = filter;
        q.excludedPolygon = excluded;
        q.context = context();
        RlHit h;
        h.handle = RiRayTraceQuery(&q);
        if (h.handle) {
            h.distance = context()->hitDistance;
            std::memcpy(h.point.data(), context()->hitPoint, sizeof h.point);
        }
        return h;
    }

    // The same ray through the pointer octree (the compact layout set aside)
    // and through the compact layout.
    static void expectSameHit(const RlV3 &o, const RlV3 &d, RayQueryFilter filter, void *excluded,
                              const char *what) {
        RayTraceContext *c = context();
        RayCompact *k = c->compact;
        ASSERT_NE(k, nullptr);
        c->compact = nullptr;
        const RlHit pointer = cast(o, d, filter, excluded);
        c->compact = k;
        const RlHit compact = cast(o, d, filter, excluded);
        EXPECT_EQ(compact.handle, pointer.handle) << what;
        EXPECT_EQ(compact.distance, pointer.distance) << what;
        EXPECT_EQ(compact.point, pointer.point) << what;
    }
    std::vector<StdPos> looseCorners; // the random triangles' corners, three each
};

TEST_F(RayLayoutTest, LayoutReportsThePointerWalksHitsOnEdgesGrazingAndTies) {
    layoutScene();
    ASSERT_EQ(RiRayTraceInitialise(), 0u);
    RayTraceContext *c = context();
    ASSERT_NE(c->root, nullptr);
    ASSERT_EQ(RiRayTraceCompactPrepare(c), 0u);
    ASSERT_NE(c->compact, nullptr);
    EXPECT_EQ(RiRayTraceCompactPrepare(c), 1u) << "made twice";
    EXPECT_NE(c->compact->bvh, nullptr);

    struct RlRay {
        const char *name;
        RlV3 o, d;
    };
    std::vector<RlRay> rays = {
        {"down on a shared vertex", {0, 0, 5}, {0, 0, -1}},
        {"down on a grid corner", {-3, -3, 5}, {0, 0, -1}},
        {"down on a shared diagonal", {0.5, 0.5, 5}, {0, 0, -1}},
        {"down on a shared side", {0.5, 0, 5}, {0, 0, -1}},
        {"oblique on a shared vertex", {3, 2, 5}, {-0.6, -0.4, -1}},
        {"grazing in the grid's plane", {-5, 0.25, 0}, {1, 0, 0}},
        {"grazing just above the grid", {-5, 0.25, 1e-9}, {1, 0, -1e-10}},
        {"along a shared side", {-5, 1, 0}, {1, 0, 0}},
        {"on the coincident pair", {0, 0, 6}, {0, 0, -1}},
        {"on the pair's edge", {0, -1, 6}, {0, 0, -1}},
        {"up through the quadrilateral", {0.3, 0.2, -5}, {0, 0, 1}},
        {"along a diagonal of the box", {-6, -6, -6}, {1, 1, 1}},
    };
    std::mt19937 rng(77);
    std::uniform_real_distribution<double> pos(-6, 6), dir(-1, 1);
    for (int i = 0; i < 400; ++i) rays.push_back({"random", {pos(rng), pos(rng), pos(rng)}, {dir(rng), dir(rng), dir(rng)}});

    const struct {
        const char *name;
        RayQueryFilter filter;
    } filters[] = {{"no filter", nullptr}, {"front", RiRayTraceFrontFilter}, {"shadow", RiRayTraceShadowFilter}};
    int hits = 0;
    for (const RlRay &r : rays)
        for (const auto &f : filters) {
            SCOPED_TRACE(f.name);
            expectSameHit(r.o, r.d, f.filter, nullptr, r.name);
            // Without the polygon hit first the walk goes on to the next one.
            const RlHit first = cast(r.o, r.d, f.filter, nullptr);
            if (!first.handle) continue;
            ++hits;
            expectSameHit(r.o, r.d, f.filter, rayItem(c, first.handle)->polygon, r.name);
        }
    EXPECT_GT(hits, 300);
    EXPECT_EQ(c->status, 0u);
}

// The occluders a shadow ray reports, first and next ones in turn, with the
// first query excluding a polygon and the next ones excluding none: when the
// first query tested the excluded polygon, even beyond a nearer occluder,
// the next ones do not test it again. Each hit is read through the
// accessors (an occluder query may end at any blocking hit; reading it finds
// the nearest); with readFirst false the first one is not read, so that the
// next query alone goes on from the nearest (its entry is left empty).
std::vector<RlHit> occluderSequence(const RlV3 &o, const RlV3 &d, void *excluded, bool readFirst = true) {
    std::vector<RlHit> seen;
    RayTraceContext *c = RiRayTraceContext();
    for (int i = 0; i < 8; ++i) {
        const RtDouble found = i == 0 ? RiRayTraceOccluderFirst(o.data(), d.data(), 0, 1e30, excluded)
                                      : RiRayTraceOccluderNext(o.data(), d.data(), 0, 1e30, nullptr);
        if (found == 0.0) break;
        RlHit h{};
        if (i > 0 || readFirst) {
            RiRayTraceIntersect(nullptr, nullptr, h.point.data());
            h.distance = RiRayTraceIntersectDistance();
            h.handle = c->hitHandle;
        }
        seen.push_back(h);
    }
    return seen;
}

TEST_F(RayLayoutTest, ShadowRaysReportThePointerWalksOccludersPastAnExcludedPolygon) {
    layoutScene();
    ASSERT_EQ(RiRayTraceInitialise(), 0u);
    RayTraceContext *c = context();
    ASSERT_EQ(RiRayTraceCompactPrepare(c), 0u);
    RayCompact *k = c->compact;
    ASSERT_NE(k, nullptr);
    std::mt19937 rng(91);
    std::uniform_real_distribution<double> pos(-6, 6), dir(-1, 1);
    int sequences = 0, longer = 0;
    for (int i = 0; i < 400; ++i) {
        const RlV3 o = {pos(rng), pos(rng), pos(rng)}, d = {dir(rng), dir(rng), dir(rng)};
        // The polygon excluded is the ray's second occluder: the first query
        // meets it beyond the first one.
        const std::vector<RlHit> all = occluderSequence(o, d, nullptr);
        void *excluded = all.size() > 1 ? rayItem(c, all[1].handle)->polygon : nullptr;
        c->compact = nullptr;
        const std::vector<RlHit> pointer = occluderSequence(o, d, excluded);
        c->compact = k;
        const std::vector<RlHit> compact = occluderSequence(o, d, excluded);
        const std::vector<RlHit> unread = occluderSequence(o, d, excluded, false);
        ASSERT_EQ(compact.size(), pointer.size()) << "ray " << i;
        ASSERT_EQ(unread.size(), pointer.size()) << "ray " << i;
        for (size_t j = 0; j < pointer.size(); ++j) {
            EXPECT_EQ(compact[j].handle, pointer[j].handle) << "ray " << i << " occluder " << j;
            EXPECT_EQ(compact[j].distance, pointer[j].distance) << "ray " << i << " occluder " << j;
            EXPECT_EQ(compact[j].point, pointer[j].point) << "ray " << i << " occluder " << j;
            if (j == 0) continue;
            EXPECT_EQ(unread[j].handle, pointer[j].handle) << "ray " << i << " occluder " << j;
            EXPECT_EQ(unread[j].point, pointer[j].point) << "ray " << i << " occluder " << j;
        }
        sequences += !pointer.empty();
        longer += pointer.size() > 2;
    }
    EXPECT_GT(sequences, 40);
    EXPECT_GT(longer, 8);
    EXPECT_EQ(c->status, 0u);
}

// The hierarchy of the compact layout against the octree walk: rays aimed
// inside every random triangle from random origins, with segments that end
// just before, at and just past the hit or start beyond it, with each
// filter it answers for and with the hit polygon excluded; every hit the
// same bit for bit, and most of them decided by the hierarchy itself.
TEST_F(RayLayoutTest, HierarchyReportsTheWalksHitsForEverySegment) {
    layoutScene();
    ASSERT_EQ(RiRayTraceInitialise(), 0u);
    RayTraceContext *c = context();
    ASSERT_EQ(RiRayTraceCompactPrepare(c), 0u);
    RayCompact *k = c->compact;
    ASSERT_NE(k, nullptr);
    ASSERT_NE(k->bvh, nullptr);
    // Hits with the hierarchy set aside and with it.
    auto both = [&](const RlV3 &o, const RlV3 &d, RayQueryFilter f, void *ex, double t0, double t1) {
        RayBvh *bvh = k->bvh;
        k->bvh = nullptr;
        const RlHit walk = cast(o, d, f, ex, t0, t1);
        k->bvh = bvh;
        return std::make_pair(walk, cast(o, d, f, ex, t0, t1));
    };
    std::mt19937 rng(5150);
    std::uniform_real_distribution<double> pos(-7, 7), w(0.02, 1);
    int decided = 0, asked = 0, hits = 0;
    for (size_t i = 0; i + 2 < looseCorners.size(); i += 3) {
        const StdPos *v = &looseCorners[i];
        const double a = w(rng), b = w(rng), e = w(rng), s = a + b + e;
        RlV3 o = {pos(rng), pos(rng), pos(rng)}, d;
        for (int m = 0; m < 3; ++m) d[m] = (a * v[0][m] + b * v[1][m] + e * v[2][m]) / s - o[m];
        for (RayQueryFilter f : {(RayQueryFilter) nullptr, (RayQueryFilter)RiRayTraceFrontFilter}) {
            const auto [walk, tree] = both(o, d, f, nullptr, 0, 1e38);
            SCOPED_TRACE(testing::Message() << "triangle " << i / 3 << (f ? " front" : ""));
            EXPECT_EQ(tree.handle, walk.handle);
            EXPECT_EQ(tree.distance, walk.distance);
            EXPECT_EQ(tree.point, walk.point);
            // Whether the hierarchy decides the ray on its own.
            RayQuery q{};
            rayQueryInit(&q, o.data(), d.data(), 0, 1e38, nullptr, f, c);
            q.rayId = ++c->rayIdCounter;
            c->hitHandle = 0;
            ++asked;
            decided += RiRayTraceBvhNearest(&q);
            if (!walk.handle) continue;
            ++hits;
            const double t = walk.distance;
            const struct {
                double t0, t1;
            } segments[] = {{0, t - 1e-7},     {0, t + 1e-7},     {0, t - 3e-5}, {0, t + 3e-5}, {0, t},
                            {t - 1e-6, 1e38}, {t + 1e-6, 1e38}, {t + 3e-5, 1e38}, {t * 0.5, t * 2}};
            for (const auto &g : segments) {
                const auto [sw, st] = both(o, d, f, nullptr, g.t0, g.t1);
                EXPECT_EQ(st.handle, sw.handle) << g.t0 << " " << g.t1;
                EXPECT_EQ(st.distance, sw.distance) << g.t0 << " " << g.t1;
                EXPECT_EQ(st.point, sw.point) << g.t0 << " " << g.t1;
            }
            const auto [xw, xt] = both(o, d, f, rayItem(c, walk.handle)->polygon, 0, 1e38);
            EXPECT_EQ(xt.handle, xw.handle) << "excluded";
            EXPECT_EQ(xt.point, xw.point) << "excluded";
            // A next occluder taken with the ray id of the nearest-hit query
            // skips what that query's walk tested.
            auto next = [&](bool tree) {
                RayBvh *bvh = k->bvh;
                if (!tree) k->bvh = nullptr;
                cast(o, d, f, nullptr);
                const RtDouble found = RiRayTraceOccluderNext(o.data(), d.data(), 0, 1e30, nullptr);
                k->bvh = bvh;
                return std::make_pair(found, found != 0.0 ? c->hitHandle : 0u);
            };
            EXPECT_EQ(next(true), next(false)) << "next occluder";
        }
    }
    EXPECT_GT(hits, 800);
    EXPECT_GT(decided, asked * 9 / 10);
    EXPECT_EQ(c->status, 0u);
}

TEST_F(RayLayoutTest, QueriesMakeTheLayoutAfterEnoughRaysAndAnEmptySceneHasNone) {
    EXPECT_EQ(RiRayTraceCompactPrepare(nullptr), 1u);
    layoutScene();
    ASSERT_EQ(RiRayTraceInitialise(), 0u);
    RayTraceContext *c = context();
    const RlHit lazy = cast({0.1, 0.2, 5}, {0, 0, -1}, nullptr, nullptr);
    for (RtNat32 i = 1; i + 1 < RAY_COMPACT_AFTER; ++i) cast({0.1, 0.2, 5}, {0, 0, -1}, nullptr, nullptr);
    EXPECT_EQ(c->compact, nullptr);
    cast({0.1, 0.2, 5}, {0, 0, -1}, nullptr, nullptr);
    ASSERT_NE(c->compact, nullptr);
    const RlHit compact = cast({0.1, 0.2, 5}, {0, 0, -1}, nullptr, nullptr);
    EXPECT_EQ(compact.handle, lazy.handle);
    EXPECT_EQ(compact.point, lazy.point);
    // The end of the render frees the layout (the leak check sees the rest).
    RiRayTraceTerminate();
    EXPECT_EQ(c->compact, nullptr);
}

TEST_F(RayLayoutTest, AByteCopyOfTheRecordNeitherUsesNorFreesItsLayout) {
    layoutScene();
    ASSERT_EQ(RiRayTraceInitialise(), 0u);
    RayTraceContext *c = context();
    ASSERT_EQ(RiRayTraceCompactPrepare(c), 0u);
    auto copy = std::make_unique<RayTraceContext>();
    std::memcpy(copy.get(), c, sizeof *c);
    EXPECT_EQ(rayCompact(copy.get()), nullptr);
    RiRayTraceCompactFree(copy.get());
    EXPECT_EQ(copy->compact, nullptr);
    ASSERT_NE(rayCompact(c), nullptr);
    EXPECT_NE(cast({0.1, 0.2, 5}, {0, 0, -1}, nullptr, nullptr).handle, 0u);
}

TEST_F(RayLayoutTest, ALayoutThatOutgrowsTheBudgetLeavesAFreshLazyOctree) {
    layoutScene();
    ASSERT_EQ(RiRayTraceInitialise(), 0u);
    RayTraceContext *c = context();
    const RlHit before = cast({0.1, 0.2, 5}, {0, 0, -1}, nullptr, nullptr);
    ASSERT_NE(before.handle, 0u);
    // Past the first rows the budget no longer grows.
    c->rowsFinished = 5;
    c->currentBudget = c->bytesUsed + 64;
    EXPECT_EQ(RiRayTraceCompactPrepare(c), 0x20000006u);
    EXPECT_EQ(c->compact, nullptr);
    EXPECT_EQ(c->compactState, -1);
    ASSERT_NE(c->root, nullptr);
    const RlHit after = cast({0.1, 0.2, 5}, {0, 0, -1}, nullptr, nullptr);
    EXPECT_EQ(after.point, before.point);
    EXPECT_EQ(after.distance, before.distance);
    EXPECT_EQ(c->status, 0u);
}

// With workers, the hierarchy of a scene large enough that the threads split
// its top ahead (the largest ranges parted in pieces, the smaller ones each
// split by one thread down to the subtree jobs) reports the octree walk's
// hits.
TEST_F(RayLayoutTest, HierarchySplitAheadOnTheThreadsReportsTheWalksHits) {
    std::mt19937 rng(9090);
    std::uniform_real_distribution<double> pos(-30, 30), size(-0.4, 0.4);
    std::vector<StdPos> corners;
    constexpr int TRIANGLES = 70000;
    for (int i = 0; i < TRIANGLES; ++i) {
        const StdPos centre = {pos(rng), pos(rng), pos(rng) * 0.2};
        for (int k = 0; k < 3; ++k)
            corners.push_back({centre[0] + size(rng), centre[1] + size(rng), centre[2] + size(rng)});
    }
    ASSERT_NE(mesh(corners), nullptr);
    setScene();
    const RtData four = makeInt32(4), serial = makeInt32(-1);
    ASSERT_EQ(RiControlSet(RI_CONTROL_MT_THREADS, &four), 0u);
    RiRayTraceTerminate();
    ASSERT_EQ(RiRayTraceInitialise(), 0u);
    RayTraceContext *c = context();
    ASSERT_EQ(RiRayTraceCompactPrepare(c), 0u);
    RayCompact *k = c->compact;
    ASSERT_NE(k, nullptr);
    ASSERT_NE(k->bvh, nullptr);
    std::uniform_real_distribution<double> w(0.02, 1);
    std::uniform_int_distribution<int> pick(0, TRIANGLES - 1);
    int hits = 0;
    for (int n = 0; n < 3000; ++n) {
        const StdPos *v = &corners[3 * (size_t)pick(rng)];
        const double a = w(rng), b = w(rng), e = w(rng), s = a + b + e;
        RlV3 o = {pos(rng), pos(rng), 40}, d;
        for (int m = 0; m < 3; ++m) d[m] = (a * v[0][m] + b * v[1][m] + e * v[2][m]) / s - o[m];
        RayBvh *bvh = k->bvh;
        k->bvh = nullptr;
        const RlHit walk = cast(o, d, nullptr, nullptr);
        k->bvh = bvh;
        const RlHit tree = cast(o, d, nullptr, nullptr);
        SCOPED_TRACE(testing::Message() << "ray " << n);
        EXPECT_EQ(tree.handle, walk.handle);
        EXPECT_EQ(tree.distance, walk.distance);
        EXPECT_EQ(tree.point, walk.point);
        hits += walk.handle != 0;
    }
    EXPECT_GT(hits, 2900);
    EXPECT_EQ(c->status, 0u);
    ASSERT_EQ(RiControlSet(RI_CONTROL_MT_THREADS, &serial), 0u);
}

// With workers, running out of the budget while the threads expand or split
// leaves the same fresh lazy octree, with every record given back.
TEST_F(RayLayoutTest, ThreadsThatOutgrowTheBudgetLeaveAFreshLazyOctree) {
    layoutScene();
    auto workers = [](RtInt32 n) {
        const RtData v = makeInt32(n);
        ASSERT_EQ(RiControlSet(RI_CONTROL_MT_THREADS, &v), 0u);
    };
    workers(4);
    // The bytes a prepared octree takes, and a hit in it.
    RiRayTraceTerminate();
    ASSERT_EQ(RiRayTraceInitialise(), 0u);
    RayTraceContext *c = context();
    const uint64_t start = c->bytesUsed;
    ASSERT_EQ(RiRayTraceCompactPrepare(c), 0u);
    const uint64_t full = c->bytesUsed;
    ASSERT_GT(full, start);
    const RlHit prepared = cast({0.1, 0.2, 5}, {0, 0, -1}, nullptr, nullptr);
    ASSERT_NE(prepared.handle, 0u);
    for (double share : {0.0, 0.5, 0.9}) {
        SCOPED_TRACE(share);
        RiRayTraceTerminate();
        ASSERT_EQ(RiRayTraceInitialise(), 0u);
        c = context();
        c->rowsFinished = 5;
        c->currentBudget = c->bytesUsed + 64 + (uint64_t)(share * (double)(full - start));
        EXPECT_EQ(RiRayTraceCompactPrepare(c), 0x20000006u);
        EXPECT_EQ(c->compact, nullptr);
        EXPECT_EQ(c->compactState, -1);
        ASSERT_NE(c->root, nullptr);
        c->rowsFinished = 0;
        const RlHit after = cast({0.1, 0.2, 5}, {0, 0, -1}, nullptr, nullptr);
        EXPECT_EQ(after.point, prepared.point);
        EXPECT_EQ(after.distance, prepared.distance);
        EXPECT_EQ(c->status, 0u);
    }
    workers(-1);
}

} // namespace
