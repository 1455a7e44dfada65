// A record that reads another record's octree (as a worker thread reads the
// main thread's): it must report the owner's hits bit for bit, split the
// owner's leaves from the owner's records and budget, write none of the
// owner's item ray ids, survive its ray-id counter wrapping, free only its
// own ray ids when it lets go, and be refused while the owner has no
// compact layout. The main thread's preparation publishes its octree for
// the render and the end of the render withdraws it.
#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "raytrace/raykinds_fixture.h"
#include "riraycor/raycast.h"

namespace {

using RsV3 = std::array<double, 3>;

struct RsHit {
    OctreeItemHandle handle = 0;
    double distance = 0;
    RsV3 point{};
};

// A record as a worker's copy starts: the owner's settings, no octree,
// no free lists and no compact layout of its own.
std::unique_ptr<RayTraceContext> rsBlankCopy(const RayTraceContext *from) {
    auto w = std::make_unique<RayTraceContext>();
    std::memcpy(w.get(), from, sizeof *w);
    w->interiors = w->leaves = w->links = nullptr;
    w->root = nullptr;
    std::memset(w->itemBlocks, 0, sizeof w->itemBlocks);
    w->itemsUsed = w->itemCapacity = w->blocksAllocated = 0;
    w->traced = nullptr;
    w->tracedCount = 0;
    w->scratch = nullptr;
    w->scratchCapacity = 0;
    for (RtDouble *&s : w->split) s = nullptr;
    w->backdrop = nullptr;
    w->backdropCount = 0;
    w->compact = nullptr;
    w->compactOwner = nullptr;
    w->compactState = 0;
    w->sharedFrom = nullptr;
    w->itemStamps = nullptr;
    w->listRecord = nullptr;
    return w;
}

class RayShareTest : public RayKindsFixture {
protected:
    // A 5 x 5 grid of unit squares in z = 0 (one-sided), a coincident pair
    // above it and random triangles around them.
    void shareScene() {
        std::vector<StdPos> grid;
        for (int i = 0; i < 5; ++i)
            for (int j = 0; j < 5; ++j) {
                const double x = i - 2.5, y = j - 2.5;
                grid.insert(grid.end(), {{x, y, 0}, {x + 1, y, 0}, {x + 1, y + 1, 0}});
                grid.insert(grid.end(), {{x, y, 0}, {x + 1, y + 1, 0}, {x, y + 1, 0}});
            }
        ASSERT_NE(mesh(grid, false), nullptr);
        const std::vector<StdPos> pair = {{-1, -1, 2}, {1, -1, 2}, {0, 1, 2}, {-1, -1, 2}, {1, -1, 2}, {0, 1, 2}};
        ASSERT_NE(mesh(pair), nullptr);
        std::mt19937 rng(9090);
        std::uniform_real_distribution<double> pos(-4, 4), size(-0.7, 0.7);
        std::vector<StdPos> loose;
        for (int i = 0; i < 500; ++i) {
            const StdPos centre = {pos(rng), pos(rng), pos(rng)};
            for (int k = 0; k < 3; ++k)
                loose.push_back({centre[0] + size(rng), centre[1] + size(rng), centre[2] + size(rng)});
        }
        ASSERT_NE(mesh(loose), nullptr);
        setScene();
    }

    static RsHit cast(RayTraceContext *c, const RsV3 &o, const RsV3 &d, RayQueryFilter filter, void *excluded) {
        RayQuery q{};
        std::memcpy(q.origin, o.data(), sizeof q.origin);
        std::memcpy(q.direction, d.data(), sizeof q.direction);
        q.t0 = 0;
        q.t1 = 1e38;
        q.filter = filter;
        q.excludedPolygon = excluded;
        q.context = c;
        RsHit h;
        h.handle = RiRayTraceQuery(&q);
        if (h.handle) {
            h.distance = c->hitDistance;
            std::memcpy(h.point.data(), c->hitPoint, sizeof h.point);
        }
        return h;
    }

    // Every ray id the owner holds: its items'.
    static std::vector<RtNat32> ownerIds(const RayTraceContext *c) {
        std::vector<RtNat32> ids;
        for (RtNat32 i = 0; i < c->itemsUsed; ++i) ids.push_back(c->itemBlocks[i / RAY_ITEMS_PER_BLOCK][i % RAY_ITEMS_PER_BLOCK].rayId);
        return ids;
    }

    static std::vector<std::pair<RsV3, RsV3>> rays() {
        std::vector<std::pair<RsV3, RsV3>> r = {
            {{0, 0, 5}, {0, 0, -1}},       {{0.5, 0.5, 5}, {0, 0, -1}}, {{-5, 0.25, 0}, {1, 0, 0}},
            {{0, -1, 6}, {0, 0, -1}},      {{0.3, 0.2, -5}, {0, 0, 1}}, {{-6, -6, -6}, {1, 1, 1}},
        };
        std::mt19937 rng(31);
        std::uniform_real_distribution<double> pos(-6, 6), dir(-1, 1);
        for (int i = 0; i < 300; ++i) r.push_back({{pos(rng), pos(rng), pos(rng)}, {dir(rng), dir(rng), dir(rng)}});
        return r;
    }
};

TEST_F(RayShareTest, AReaderReportsTheOwnersHitsAndWritesNothingOfIt) {
    shareScene();
    ASSERT_EQ(RiRayTraceInitialise(), 0u);
    RayTraceContext *c = context();
    ASSERT_EQ(RiRayTraceCompactPrepare(c), 0u);
    auto w = rsBlankCopy(c);
    ASSERT_EQ(RiRayTraceShareAttach(w.get(), c), 0u);
    ASSERT_EQ(rayCompact(w.get()), c->compact);
    ASSERT_NE(w->itemStamps, nullptr);
    const std::vector<RtNat32> before = ownerIds(c);
    const uint64_t bytesBefore = c->bytesUsed;

    const RayQueryFilter filters[] = {nullptr, RiRayTraceFrontFilter, RiRayTraceShadowFilter};
    std::vector<RsHit> mine;
    int hits = 0;
    // The reader first, while the owner is left alone; its counter then
    // wraps, which clears only its own ids.
    for (int round = 0; round < 2; ++round) {
        if (round == 1) w->rayIdCounter = 0xFFFFFFF0u;
        for (const auto &[o, d] : rays())
            for (RayQueryFilter f : filters) {
                // Shadow rays give their hit's ids back.
                const RtInt32 kind = w->kind;
                if (f == RiRayTraceShadowFilter) w->kind = RI_RAYKIND_SHADOW;
                const RsHit h = cast(w.get(), o, d, f, nullptr);
                mine.push_back(h);
                if (h.handle) mine.push_back(cast(w.get(), o, d, f, rayItem(w.get(), h.handle)->polygon));
                w->kind = kind;
            }
    }
    EXPECT_EQ(ownerIds(c), before) << "the reader wrote the owner's ray ids";
    // The queries the hierarchy left to the walk split the owner's leaves,
    // charged to the owner (the reader has no free lists of its own).
    EXPECT_GT(c->bytesUsed, bytesBefore);
    EXPECT_EQ(w->status, 0u);

    size_t at = 0;
    for (int round = 0; round < 2; ++round)
        for (const auto &[o, d] : rays())
            for (RayQueryFilter f : filters) {
                const RtInt32 kind = c->kind;
                if (f == RiRayTraceShadowFilter) c->kind = RI_RAYKIND_SHADOW;
                const RsHit h = cast(c, o, d, f, nullptr);
                ASSERT_LT(at, mine.size());
                EXPECT_EQ(mine[at].handle, h.handle);
                EXPECT_EQ(mine[at].distance, h.distance);
                EXPECT_EQ(mine[at].point, h.point);
                ++at;
                if (h.handle) {
                    ++hits;
                    const RsHit next = cast(c, o, d, f, rayItem(c, h.handle)->polygon);
                    ASSERT_LT(at, mine.size());
                    EXPECT_EQ(mine[at].handle, next.handle);
                    EXPECT_EQ(mine[at].point, next.point);
                    ++at;
                }
                c->kind = kind;
            }
    EXPECT_EQ(at, mine.size());
    EXPECT_GT(hits, 200);

    // Letting go frees only the reader's ids; the owner still walks.
    RiRayTraceOctreeRelease(w.get());
    EXPECT_EQ(w->sharedFrom, nullptr);
    EXPECT_EQ(w->root, nullptr);
    EXPECT_EQ(w->itemStamps, nullptr);
    EXPECT_EQ(w->compact, nullptr);
    ASSERT_NE(rayCompact(c), nullptr);
    EXPECT_NE(cast(c, {0.1, 0.2, 5}, {0, 0, -1}, nullptr, nullptr).handle, 0u);
    EXPECT_EQ(w->status, 0u);
}

TEST_F(RayShareTest, AttachIsRefusedWithoutALayoutToRead) {
    shareScene();
    ASSERT_EQ(RiRayTraceInitialise(), 0u);
    RayTraceContext *c = context();
    auto w = rsBlankCopy(c);
    EXPECT_NE(RiRayTraceShareAttach(w.get(), c), 0u) << "no compact layout yet";
    EXPECT_NE(RiRayTraceShareAttach(nullptr, c), 0u);
    EXPECT_NE(RiRayTraceShareAttach(w.get(), nullptr), 0u);
    EXPECT_EQ(w->sharedFrom, nullptr);
    EXPECT_EQ(w->root, nullptr);
    ASSERT_EQ(RiRayTraceCompactPrepare(c), 0u);
    EXPECT_NE(RiRayTraceShareAttach(c, c), 0u) << "itself";
    ASSERT_EQ(RiRayTraceShareAttach(w.get(), c), 0u);
    // A reader's octree is not shared on.
    auto v = rsBlankCopy(c);
    EXPECT_NE(RiRayTraceShareAttach(v.get(), w.get()), 0u);
    RiRayTraceShareDetach(w.get());
    RiRayTraceShareDetach(w.get());
    EXPECT_EQ(w->sharedFrom, nullptr);
}

TEST_F(RayShareTest, TheMainThreadPublishesItsOctreeForTheRenderOnly) {
    shareScene();
    RayTraceContext *c = context();
    ASSERT_EQ(RiRayTraceInitialise(), 0u);
    ASSERT_NE(c->listRecord, nullptr);
    ASSERT_EQ(RiRayTraceSharePrepare(), 0u);
    EXPECT_EQ(c->listRecord->shared, c);
    ASSERT_NE(rayCompact(c), nullptr);
    EXPECT_EQ(c->compactOwner, c);
    EXPECT_EQ(RiRayTraceSharePrepare(), 0u) << "twice";
    RiRayTraceTerminate();
    EXPECT_EQ(c->listRecord->shared, nullptr);
    EXPECT_EQ(c->compact, nullptr);
    EXPECT_EQ(c->status, 0u);
}

// Readers on threads of their own, attached to the octree the main thread
// publishes for a render: the queries the hierarchy leaves to the walk split
// the shared leaves (one walk at a time, each split's items shared out with
// the walk lock let go), and every reader reports the hits the owner
// reports alone.
TEST_F(RayShareTest, ReadersOnThreadsSplitTheSharedOctreeAndReportTheOwnersHits) {
    shareScene();
    ASSERT_EQ(RiRayTraceInitialise(), 0u);
    RayTraceContext *c = context();
    ASSERT_EQ(RiRayTraceSharePrepare(), 0u);
    ASSERT_NE(c->walkLock, nullptr);
    constexpr int READERS = 4;
    std::vector<std::unique_ptr<RayTraceContext>> readers;
    for (int r = 0; r < READERS; ++r) {
        readers.push_back(rsBlankCopy(c));
        ASSERT_EQ(RiRayTraceShareAttach(readers.back().get(), c), 0u);
    }
    const RayQueryFilter filters[] = {nullptr, RiRayTraceFrontFilter, RiRayTraceShadowFilter};
    auto all = [&](RayTraceContext *w) {
        std::vector<RsHit> hits;
        for (const auto &[o, d] : rays())
            for (RayQueryFilter f : filters) {
                const RsHit h = cast(w, o, d, f, nullptr);
                hits.push_back(h);
                if (h.handle) hits.push_back(cast(w, o, d, f, rayItem(w, h.handle)->polygon));
            }
        return hits;
    };
    const uint64_t bytesBefore = c->bytesUsed;
    std::vector<std::vector<RsHit>> seen(READERS);
    std::vector<std::thread> threads;
    for (int r = 0; r < READERS; ++r) threads.emplace_back([&, r] { seen[(size_t)r] = all(readers[(size_t)r].get()); });
    for (std::thread &t : threads) t.join();
    EXPECT_GT(c->bytesUsed, bytesBefore) << "no reader split a leaf";
    const std::vector<RsHit> mine = all(c);
    for (int r = 0; r < READERS; ++r) {
        SCOPED_TRACE(r);
        ASSERT_EQ(seen[(size_t)r].size(), mine.size());
        for (size_t i = 0; i < mine.size(); ++i) {
            EXPECT_EQ(seen[(size_t)r][i].handle, mine[i].handle) << i;
            EXPECT_EQ(seen[(size_t)r][i].distance, mine[i].distance) << i;
            EXPECT_EQ(seen[(size_t)r][i].point, mine[i].point) << i;
        }
        EXPECT_EQ(readers[(size_t)r]->status, 0u);
        RiRayTraceOctreeRelease(readers[(size_t)r].get());
    }
    RiRayTraceTerminate();
    EXPECT_EQ(c->walkLock, nullptr);
    EXPECT_EQ(c->status, 0u);
}

// The pointer octree, read from its root: each interior's children, each
// leaf's items by handle.
std::vector<int64_t> rsLayout(const RayTraceContext *c) {
    std::vector<int64_t> out;
    auto node = [&](auto &&self, const OctreeNode *n) -> void {
        if (!n || n == reinterpret_cast<const OctreeNode *>(&c->empty)) {
            out.push_back(0);
        } else if (n->kind == RAY_NODE_INTERIOR) {
            out.push_back(1);
            for (const OctreeNode *child : reinterpret_cast<const OctreeInterior *>(n)->child) self(self, child);
        } else {
            const auto *leaf = reinterpret_cast<const OctreeLeaf *>(n);
            out.push_back(2);
            out.push_back(leaf->itemCount);
            for (RtInt32 j = 0; j < leaf->itemCount; ++j) out.push_back(leaf->items[j]);
        }
    };
    node(node, c->root);
    return out;
}

// A wavy sheet of 2 * across * down small triangles.
std::vector<StdPos> wavySheet(int across, int down) {
    std::vector<StdPos> sheet;
    const double step = 9.0 / across;
    for (int i = 0; i < across; ++i)
        for (int j = 0; j < down; ++j) {
            auto at = [&](int u, int v) {
                const double x = -4.5 + u * step, y = -3.5 + v * step;
                return StdPos{x, y, -1 + 0.3 * std::sin(x * 2) * std::cos(y * 3)};
            };
            sheet.insert(sheet.end(), {at(i, j), at(i + 1, j), at(i + 1, j + 1)});
            sheet.insert(sheet.end(), {at(i, j), at(i + 1, j + 1), at(i, j + 1)});
        }
    return sheet;
}

// An octree prepared with the given workers (-1: none): its nodes, the
// charges, its triangles in their numbering (the hierarchy's leaf order)
// and the hits of the test rays.
struct Prepared {
    std::vector<int64_t> layout;
    uint64_t bytes = 0;
    std::vector<OctreeItemHandle> order;
    std::vector<std::pair<double, RsV3>> hits;
};

// With workers, a fresh octree is prepared by threads beside each other
// (its primitives expanded into the root, its large leaves split by the
// threads, the hierarchy's top split ahead and its subtrees made side by
// side): the same nodes, charges and numbering whatever their number, a
// layout that the walks splitting leaves keep, and the hits of the octree
// one thread prepares. The sizes: leaves with thousands of items split by
// threads side by side; ranges of the hierarchy large enough to be parted
// in pieces.
class RayShareThreadsTest : public RayShareTest, public ::testing::WithParamInterface<std::pair<int, int>> {
protected:
    Prepared prepare(RtInt32 workers) {
        const RtData n = makeInt32(workers);
        EXPECT_EQ(RiControlSet(RI_CONTROL_MT_THREADS, &n), 0u);
        RiRayTraceTerminate();
        Prepared f;
        EXPECT_EQ(RiRayTraceInitialise(), 0u);
        RayTraceContext *c = context();
        EXPECT_EQ(RiRayTraceCompactPrepare(c), 0u);
        f.layout = rsLayout(c);
        f.bytes = c->bytesUsed;
        if (const RayCompact *k = rayCompact(c))
            for (RtNat32 i = 0; i < k->triCount; ++i) f.order.push_back(k->tris[i].handle);
        for (const auto &[o, d] : rays()) {
            const RsHit h = cast(c, o, d, nullptr, nullptr);
            f.hits.push_back({h.distance, h.point});
        }
        EXPECT_NE(rayCompact(c), nullptr) << "a walk dropped the layout";
        return f;
    }
};

TEST_P(RayShareThreadsTest, ThreadsPrepareTheSameOctreeWhateverTheirNumber) {
    ASSERT_NE(mesh(wavySheet(GetParam().first, GetParam().second)), nullptr);
    shareScene();
    const Prepared one = prepare(-1);
    const Prepared two = prepare(2);
    ASSERT_FALSE(two.layout.empty());
    EXPECT_GT(std::count(two.layout.begin(), two.layout.end(), 1), 0) << "the threads split no leaf";
    EXPECT_GE(two.order.size(), 2u * (size_t)GetParam().first * (size_t)GetParam().second);
    for (RtInt32 workers : {3, 8}) {
        SCOPED_TRACE(workers);
        const Prepared more = prepare(workers);
        EXPECT_EQ(more.layout, two.layout);
        EXPECT_EQ(more.bytes, two.bytes);
        EXPECT_EQ(more.order, two.order);
        EXPECT_EQ(more.hits, two.hits);
    }
    EXPECT_EQ(two.hits, one.hits);
    int hits = 0;
    for (const auto &h : one.hits) hits += h.first > 0;
    EXPECT_GT(hits, 50);
    const RtData serial = makeInt32(-1);
    EXPECT_EQ(RiControlSet(RI_CONTROL_MT_THREADS, &serial), 0u);
}

INSTANTIATE_TEST_SUITE_P(Sheets, RayShareThreadsTest,
                         ::testing::Values(std::make_pair(90, 70), std::make_pair(300, 120)));

} // namespace
