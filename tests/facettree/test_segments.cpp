// The faceter's segment layer and loop builder, and runs of the quadtree
// and the builder with the kernel's free lists failing after k items.
#include "facettree_fixture.h"

#include <cmath>
#include <random>

namespace {

// Follows next from the first segment until it meets that segment again or a null link, so it
// reads closed rings and open chains alike. The guard ends the walk if the links fall into a cycle
// that never returns to first.
std::vector<std::pair<double, double>> ringOf(const RtSegmentLoop *l) {
    std::vector<std::pair<double, double>> out;
    const RtSegment *s = l->first;
    for (int guard = 0; s && guard < 100000; guard++) {
        out.push_back({s->x, s->y});
        s = s->next;
        if (s == l->first) break;
    }
    return out;
}

// Signed area: positive when the points run counterclockwise, negative when clockwise. The modulo
// pairs the last point with the first, so the ring must not repeat its start.
double shoelace(const std::vector<std::pair<double, double>> &r) {
    double a = 0;
    for (size_t i = 0; i < r.size(); i++) {
        auto [x0, y0] = r[i];
        auto [x1, y1] = r[(i + 1) % r.size()];
        a += x0 * y1 - x1 * y0;
    }
    return a / 2;
}

// Feeds the points through the builder and returns the new loop at the head of list. When data is
// given it needs at least one entry per point, since it is read at the same index.
RtSegmentLoop *buildLoop(RtNat32 flags, const std::vector<std::pair<double, double>> &pts, RtSegmentLoop *list,
                         std::vector<void *> *data = nullptr) {
    EXPECT_EQ(RiFacetLoopBegin(), 0u);
    for (size_t i = 0; i < pts.size(); i++) {
        RtDouble p[2] = {pts[i].first, pts[i].second};
        RiFacetLoopAddPoint(p, data ? (*data)[i] : nullptr);
    }
    return RiFacetLoopEnd(flags, list);
}

TEST_F(FacetTreeTest, BuilderDropsRepeatsAndClosesTheLoop) {
    // Five points go in and three remain: the second (1, 0) repeats its predecessor, and the final
    // (0, 0) repeats the start.
    RtSegmentLoop *l = buildLoop(0x1, {{0, 0}, {1, 0}, {1, 0}, {1, 1}, {0, 0}}, nullptr);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(ringOf(l).size(), 3u);
    EXPECT_EQ(l->last->next, l->first);
    EXPECT_EQ(l->flags, 0x1u);
    // A single point still makes a loop, but its flags come back as 0x100 in place of the 0x1
    // passed in.
    RtSegmentLoop *one = buildLoop(0x1, {{2, 2}}, l);
    EXPECT_EQ(one->flags, 0x100u);
    EXPECT_EQ(one->next, l);
    EXPECT_EQ(RiFacetLoopEnd(0x1, one), one); // nothing open
    // Frees l too, which is linked behind one, and nulls the caller's head pointer.
    RiFacetSegmentLoopListDestroy(&one, 1, nullptr);
    EXPECT_EQ(one, nullptr);
}

TEST_F(FacetTreeTest, BuilderRefusesASecondOpenLoopAndGrows) {
    ASSERT_EQ(RiFacetLoopBegin(), 0u);
    // The refused call leaves the first loop open, so the points below go into it.
    EXPECT_EQ(RiFacetLoopBegin(), 0x40000022u);
    // 600 distinct points outgrow the array's first 256 entries, so growth has to keep the
    // segments already stored.
    for (int i = 0; i < 600; i++) {
        double a = 2 * M_PI * i / 600;
        RtDouble p[2] = {std::cos(a), std::sin(a)};
        RiFacetLoopAddPoint(p, nullptr);
    }
    RtDouble closing[2] = {1, 0};
    // (1, 0) is the point added for i = 0, so the closing call hands back that first entry instead
    // of adding a 601st.
    EXPECT_EQ(RiFacetLoopAddPointClosing(closing, nullptr), state->loop_entries[0]);
    RtSegmentLoop *l = RiFacetLoopEnd(0x1, nullptr);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(ringOf(l).size(), 600u);
    // Ending the loop brings the grown array back to its starting size.
    EXPECT_EQ(state->loop_capacity, 256u);
    // A regular n-gon in the unit circle has area n sin(2 pi / n) / 2. A lost or misplaced point
    // would change it.
    EXPECT_NEAR(shoelace(ringOf(l)), 600 * std::sin(2 * M_PI / 600) / 2, 1e-9);
    RiFacetSegmentLoopDestroy(l, nullptr);
}

TEST_F(FacetTreeTest, PutPointReplacesARepeatedPoint) {
    ASSERT_EQ(RiFacetLoopBegin(), 0u);
    RtDouble a[2] = {0, 0}, b[2] = {1, 0}, b2[2] = {1 + 1e-12, 0};
    int tag = 0;
    RiFacetLoopAddPoint(a, nullptr);
    RtSegment *s = RiFacetLoopAddPoint(b, nullptr);
    // b2 is only 1e-12 away from b, so it counts as a repeat. Putting it overwrites the last
    // segment's position and data and returns that same segment, where adding a repeat would drop
    // the newcomer.
    EXPECT_EQ(RiFacetLoopPutPoint(b2, &tag), s);
    EXPECT_EQ(s->x, b2[0]);
    EXPECT_EQ(s->data, &tag);
    RtSegmentLoop *l = RiFacetLoopEnd(0x20, nullptr);
    EXPECT_EQ(ringOf(l).size(), 2u);
    RiFacetSegmentLoopDestroy(l, nullptr);
}

TEST_F(FacetTreeTest, TurnsBoundsAndScaling) {
    RtSegment a{1, 0, nullptr, nullptr}, b{0, 0, nullptr, nullptr}, c{0, 1, nullptr, nullptr};
    // The result is 1 when c lies counterclockwise of a as seen from b: here (a - b) x (c - b) = 1
    // * 1 - 0 * 0 = 1. Swapping a and c flips the sign and gives 0.
    EXPECT_EQ(RiFacetSegmentIsLeftTurn(&a, &b, &c), 1);
    EXPECT_EQ(RiFacetSegmentIsLeftTurn(&c, &b, &a), 0);
    EXPECT_DOUBLE_EQ(RiFacetSegmentAngle(&a, &b, &c), M_PI / 2);
    RtDouble u0, u1, v0, v1;
    // An empty list yields inverted bounds, minimum 1 above maximum 0, which no real loop can
    // produce.
    RiFacetSegmentLoopListBounds(nullptr, &u0, &u1, &v0, &v1);
    EXPECT_EQ(u0, 1.0);
    EXPECT_EQ(u1, 0.0);
    EXPECT_EQ(v0, 1.0);
    EXPECT_EQ(v1, 0.0);
    RtSegmentLoop *l = buildLoop(0x1, {{1, 2}, {3, 2}, {3, 5}}, nullptr);
    l = buildLoop(0x1, {{-1, 0}, {0, 0}, {0, 1}}, l);
    RiFacetSegmentLoopListBounds(l, &u0, &u1, &v0, &v1);
    EXPECT_EQ(u0, -1.0);
    EXPECT_EQ(u1, 3.0);
    EXPECT_EQ(v0, 0.0);
    EXPECT_EQ(v1, 5.0);
    // The factors are for u and v in turn: u stays at 3 and the v maximum goes from 5 to 10.
    RiFacetSegmentLoopListScale(l, 1, 2);
    RiFacetSegmentLoopListBounds(l, &u0, &u1, &v0, &v1);
    EXPECT_EQ(u1, 3.0);
    EXPECT_EQ(v1, 10.0);
    // Zero factors leave the points as they are instead of collapsing them onto the origin.
    RiFacetSegmentLoopListScale(l, 0, 0);
    RiFacetSegmentLoopListBounds(l, &u0, &u1, &v0, &v1);
    EXPECT_EQ(u0, -1.0);
    EXPECT_EQ(v1, 10.0);
    RiFacetSegmentLoopListDestroy(&l, 1, nullptr);
}

TEST_F(FacetTreeTest, CopiesDeepAndShallowAndTake) {
    RtSegmentLoop *l = buildLoop(0x1, {{0, 0}, {1, 0}, {1, 1}}, nullptr);
    l = buildLoop(0x10 | 0x1, {{2, 2}, {3, 2}, {3, 3}}, l);
    // With no copy flags nothing is copied. Below, 0x3 duplicates the segments too, while 0x1
    // makes new loops over the same segments and marks them 0x800.
    EXPECT_EQ(RiFacetSegmentLoopListCopy(l, 0, nullptr), nullptr);
    RtSegmentLoop *deep = RiFacetSegmentLoopListCopy(l, 0x3, nullptr);
    RtSegmentLoop *shallow = RiFacetSegmentLoopListCopy(l, 0x1, nullptr);
    ASSERT_NE(deep, nullptr);
    ASSERT_NE(shallow, nullptr);
    EXPECT_EQ(deep->flags & 0x800u, 0u);
    EXPECT_NE(deep->first, l->first);
    EXPECT_EQ(deep->last->next, deep->first);
    // Compares coordinates only, so it holds although the two rings share no first segment.
    EXPECT_EQ(ringOf(deep), ringOf(l));
    EXPECT_EQ(shallow->flags & 0x800u, 0x800u);
    EXPECT_EQ(shallow->first, l->first);
    // Take the trimming loops out of the deep copy: the other stays.
    RtSegmentLoop *trims = RiFacetSegmentLoopListTake(&deep, 0x10);
    ASSERT_NE(trims, nullptr);
    EXPECT_EQ(trims->next, nullptr);
    EXPECT_EQ(trims->flags & 0x10u, 0x10u);
    // The taken loop was the head of deep, so the call also had to move the caller's pointer on to
    // the remaining loop.
    ASSERT_NE(deep, nullptr);
    EXPECT_EQ(deep->next, nullptr);
    RiFacetSegmentLoopListDestroy(&shallow, 1, nullptr); // leaves the shared segments
    RiFacetSegmentLoopListDestroy(&trims, 1, nullptr);
    RiFacetSegmentLoopListDestroy(&deep, 1, nullptr);
    RiFacetSegmentLoopListDestroy(&l, 1, nullptr);
}

TEST_F(FacetTreeTest, HolesJoinTheirRegionWithABridge) {
    RtSegmentLoop *l = buildLoop(0x9, {{0, 0}, {4, 0}, {4, 4}, {0, 4}}, nullptr);
    l = buildLoop(0x1, {{1, 1}, {1, 2}, {2, 2}, {2, 1}}, l); // clockwise hole
    l = RiFacetSegmentLoopListJoinHoles(l);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->next, nullptr);
    EXPECT_EQ(l->flags, 0x9u);
    auto ring = ringOf(l);
    // 4 corners + 4 hole points + 2 copies, because the bridge is walked out and back and each of
    // its ends appears twice. The two passes cancel in the area, leaving 16 - 1 = 15.
    EXPECT_EQ(ring.size(), 10u);
    EXPECT_DOUBLE_EQ(shoelace(ring), 15.0);
    EXPECT_EQ(l->last->next, l->first);
    RiFacetSegmentLoopListDestroy(&l, 1, nullptr);
}

TEST_F(FacetTreeTest, HoleSharingASurfacePointSplicesWithoutCopies) {
    // Only the addresses matter: the same data pointer on two segments marks them as one surface
    // point.
    int shared = 0, other[8];
    std::vector<void *> outerData = {&other[0], &other[1], &shared, &other[2]};
    std::vector<void *> holeData = {&shared, &other[3], &other[4]};
    RtSegmentLoop *l = buildLoop(0x9, {{0, 0}, {4, 0}, {4, 4}, {0, 4}}, nullptr, &outerData);
    l = buildLoop(0x1, {{4, 4}, {3, 2}, {2, 3}}, l, &holeData);
    l = RiFacetSegmentLoopListJoinHoles(l);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->next, nullptr);
    // 4 + 3 = 7: the rings meet at (4, 4), which is passed twice, so no bridge copies are added.
    EXPECT_EQ(ringOf(l).size(), 7u);
    RiFacetSegmentLoopListDestroy(&l, 1, nullptr);
}

TEST_F(FacetTreeTest, HoleWithNothingToJoinStaysAsItIs) {
    RtSegmentLoop *l = buildLoop(0x1, {{1, 1}, {1, 2}, {2, 2}}, nullptr);
    // A loop without segments offers no point to bridge to, so both loops must survive unchanged
    // and in order.
    RtSegmentLoop *empty = RiFacetSegmentLoopCreate(0x1, nullptr, l);
    RtSegmentLoop *out = RiFacetSegmentLoopListJoinHoles(empty);
    EXPECT_EQ(out, empty);
    EXPECT_EQ(out->next, l);
    EXPECT_EQ(ringOf(l).size(), 3u);
    // Two holes and no region: they join each other into one loop.
    RtSegmentLoop *two = buildLoop(0x1, {{5, 5}, {6, 5}, {6, 6}}, nullptr);
    two = buildLoop(0x1, {{8, 8}, {9, 8}, {9, 9}}, two);
    two = RiFacetSegmentLoopListJoinHoles(two);
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(two->next, nullptr);
    // 3 + 3 points plus the 2 bridge copies.
    EXPECT_EQ(ringOf(two).size(), 8u);
    RiFacetSegmentLoopListDestroy(&out, 1, nullptr);
    RiFacetSegmentLoopListDestroy(&two, 1, nullptr);
}

// ---- Kernel free lists failing after k items ----

RtFunc g_allocate = nullptr;
long g_left = 0;
long g_failed = 0;
// Passes requests on while g_left lasts, then refuses every later one, so the code under test sees
// lasting exhaustion and not a single miss.
void *failingAllocate(RtFreeList *list) {
    if (g_left <= 0) {
        g_failed++;
        return nullptr;
    }
    g_left--;
    // RtFunc is a generic function pointer and must be cast back to the allocator's real signature
    // before the call.
    return ((void *(*)(RtFreeList *))g_allocate)(list);
}

std::mt19937 g_rng2;
RtNat8 randomSplit(RtFacetQuad *q, RtFacetQuad *) {
    static const RtNat8 answers[] = {0x10, 0x15, 0x1A, 0x1F, 0x17, 0x1B, 0x1D, 0x1E, 0x05, 0x0A};
    // A fixed answer from combined level 8 on keeps the random splitting from going ever deeper.
    if (q->u_level + q->v_level >= 8) return 0x10;
    return answers[g_rng2() % (sizeof answers)];
}

TEST_F(FacetTreeTest, FailingFreeListsEndTheCallOutOfMemory) {
    g_allocate = RiCallBackGet(RI_CALLBACK_FREELIST_ALLOCATE);
    ASSERT_NE(g_allocate, nullptr);
    for (long k : {0L, 1L, 2L, 5L, 17L, 60L, 200L, 700L, 3000L, 100000L}) {
        SCOPED_TRACE(testing::Message() << "k = " << k);
        pointLedger().clear();
        RtFacetQuad *root = unitRoot(); // the caller's corners are in the tree
        ASSERT_NE(root, nullptr);
        // The root is made with the real allocator, and its call is closed and a new one opened,
        // so the status read at the end belongs to the failing run alone.
        EXPECT_EQ(callEnd(), 0u);
        ASSERT_EQ(callBegin(), 0u);
        g_left = k;
        g_failed = 0;
        ASSERT_EQ(RiCallBackSet(RI_CALLBACK_FREELIST_ALLOCATE, (RtFunc)failingAllocate), 0u);
        // The same seed for each k repeats the same sequence of answers, so runs differ only in
        // where the allocator gives out.
        g_rng2.seed(7);
        RiFacetQuadSubdivide(root, 1, 0, randomSplit, midpointOf, nullptr);
        std::vector<RtFacetQuad *> leaves = leavesOf(root);
        double area = 0;
        for (RtFacetQuad *q : leaves) {
            Box b = boxOf(q);
            area += (b.u1 - b.u0) * (b.v1 - b.v0);
        }
        EXPECT_NEAR(area, 1.0, 1e-12); // whatever was split, the leaves still tile the root
        RtSegmentLoop *loops = nullptr;
        for (int n = 0; n < 3; n++) {
            std::vector<std::pair<double, double>> pts;
            // 300 steps of 0.02 reach 5.98, short of a full turn, so no point repeats the start.
            // 300 also exceeds the builder's first 256 entries.
            for (int i = 0; i < 300; i++) pts.push_back({std::cos(i * 0.02) + n * 3, std::sin(i * 0.02)});
            loops = buildLoop(0x1, pts, loops);
        }
        RtSegmentLoop *copy = RiFacetSegmentLoopListCopy(loops, 0x3, nullptr);
        RiFacetSegmentLoopListDestroy(&copy, 1, nullptr);
        RiFacetSegmentLoopListDestroy(&loops, 1, nullptr);
        RiFacetQuadTreeDestroy(root, releasePoint, nullptr);
        // The checks since the failing allocator went in are EXPECTs, which carry on after a
        // failure, so this restore is not skipped.
        RiCallBackSet(RI_CALLBACK_FREELIST_ALLOCATE, g_allocate);
        RtStatus st = callEnd();
        ASSERT_EQ(callBegin(), 0u);
        if (k < 60) {
            EXPECT_GT(g_failed, 0); // the run did run short
        }
        // One refusal anywhere must show in the call's final status, even if later work went
        // through.
        if (g_failed) {
            EXPECT_EQ(st, 0x20000006u);
        } else {
            EXPECT_EQ(st, 0u);
        }
        // Points made before memory ran out count too: each must end at exactly 1 once the tree is
        // gone. The test then deletes them itself and clears the ledger of dangling keys.
        for (auto &[p, n] : pointLedger()) EXPECT_EQ(n, 1);
        for (auto &[p, n] : pointLedger()) delete p;
        pointLedger().clear();
    }
}

} // namespace

// Declared outside the unnamed namespace, since inside it the name would refer to a separate
// variable local to this file.
extern bool g_failReallocate;

namespace {

// The builder's array cannot grow past its first 256 entries: the loop is
// abandoned, its segments given back, and the call ends out of memory.
TEST_F(FacetTreeTest, BuilderThatCannotGrowAbandonsTheLoop) {
    RtSegmentLoop *kept = buildLoop(0x1, {{0, 0}, {1, 0}, {1, 1}}, nullptr);
    ASSERT_EQ(RiFacetLoopBegin(), 0u);
    g_failReallocate = true;
    int stored = 0;
    for (int i = 0; i < 300; i++) {
        // Distinct points, so none is dropped as a repeat and each needs its own entry.
        RtDouble p[2] = {double(i), 0};
        if (RiFacetLoopAddPoint(p, nullptr)) stored++;
    }
    g_failReallocate = false;
    // Points 0 to 255 fit. The next one needs the array to grow, which fails, and the remaining
    // calls return null because the loop is gone.
    EXPECT_EQ(stored, 256);
    // With no loop open, ending returns the list it was given, so kept survives the failure.
    EXPECT_EQ(RiFacetLoopEnd(0x1, kept), kept);
    EXPECT_EQ(callEnd(), 0x20000006u);
    ASSERT_EQ(callBegin(), 0u);
    // The builder works again afterwards.
    RtSegmentLoop *l = buildLoop(0x1, {{0, 0}, {2, 0}, {2, 2}}, kept);
    EXPECT_EQ(l->next, kept);
    RiFacetSegmentLoopListDestroy(&l, 1, nullptr);
}

} // namespace
