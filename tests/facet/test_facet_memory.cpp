// The faceter's memory layer: the call bracket, the scratch block standing in
// for failing free lists, the item-size registry, nested calls and the
// run-state word; kernel free lists made to fail after k items.
#include <cmath>

#include "facet/curves.h"
#include "facet/facet_fixture.h"

using namespace facettest;

namespace {

// The kernel's allocation slot, wrapped so that it fails once `budget`
// items have been handed out (budget < 0: never fails).
RtFreeListAllocateProc g_kernelAllocate = nullptr;
long g_budget = -1;

void *failingAllocate(RtFreeList *list) {
    if (g_budget == 0) return nullptr;
    if (g_budget > 0) --g_budget;
    return g_kernelAllocate(list);
}

class FacetMemoryTest : public FacetTest {
protected:
    void SetUp() override {
        FacetTest::SetUp();
        g_kernelAllocate = (RtFreeListAllocateProc)RiCallBackGet(RI_CALLBACK_FREELIST_ALLOCATE);
        ASSERT_NE(g_kernelAllocate, nullptr);
        g_budget = -1;
        ASSERT_EQ(RiCallBackSet(RI_CALLBACK_FREELIST_ALLOCATE, (RtFunc)failingAllocate), 0u);
        *runState() &= ~RI_RUN_STATE_MEMORY;
    }
    void TearDown() override {
        g_budget = -1;
        RiCallBackSet(RI_CALLBACK_FREELIST_ALLOCATE, (RtFunc)g_kernelAllocate);
        *runState() &= ~RI_RUN_STATE_MEMORY;
        FacetTest::TearDown();
    }
    RtFacetMemory &memory() { return state->memory; }
};

TEST_F(FacetMemoryTest, CallWithoutShortageEndsCleanAndLeavesNoCallRegistry) {
    ASSERT_EQ(RiFacetMemoryBegin(&memory(), nullptr, "call"), 0u);
    EXPECT_NE(memory().scratch, nullptr);
    EXPECT_EQ(memory().current, &memory().callRegistry);
    EXPECT_EQ(RiFacetMemoryEnd(&memory()), 0u);
    EXPECT_EQ(memory().callRegistry, nullptr);
    EXPECT_EQ(memory().scratch, nullptr);
    EXPECT_EQ(memory().current, &memory().moduleRegistry);
}

TEST_F(FacetMemoryTest, FailingVertexListFallsBackToConsecutiveScratchItems) {
    ASSERT_EQ(RiFacetMemoryBegin(&memory(), nullptr, "call"), 0u);
    RtFreeList *list = state->vertices.allocList;
    const RtNat32 size = ((RtNat32)sizeof(RtFacetSurfaceVertex) + 7u) & ~7u;
    g_budget = 0;
    void *a = RiFacetFreeListAllocate(list);
    void *b = RiFacetFreeListAllocate(list);
    EXPECT_EQ(a, memory().scratch);
    EXPECT_EQ(b, memory().scratch + size);
    EXPECT_TRUE(*runState() & RI_RUN_STATE_MEMORY);
    EXPECT_EQ(RiFacetIsScratch(b), 1);
    // Returning a scratch item leaves the list alone (it would corrupt it).
    RiFacetFreeListDeallocate(list, a);
    int carved = 2;
    while (RiFacetFreeListAllocate(list)) ++carved;
    EXPECT_EQ(carved, (int)(RI_FACET_SCRATCH_SIZE / size));
    EXPECT_LE(memory().scratchUsed, RI_FACET_SCRATCH_SIZE);
    g_budget = -1;
    EXPECT_EQ(RiFacetMemoryEnd(&memory()), RI_FACET_NO_MEMORY);
}

TEST_F(FacetMemoryTest, ItemSizesAreCarvedInMultiplesOfEight) {
    ASSERT_EQ(RiFacetMemoryBegin(&memory(), nullptr, "call"), 0u);
    RtFreeList *list = RiFacetFreeListCreate(0xD00F0u, 20);
    ASSERT_NE(list, nullptr);
    g_budget = 0;
    void *a = RiFacetFreeListAllocate(list);
    void *b = RiFacetFreeListAllocate(list);
    EXPECT_EQ((char *)b - (char *)a, 24);
    g_budget = -1;
    RiFreeListDestroy(list);
    EXPECT_EQ(RiFacetMemoryEnd(&memory()), RI_FACET_NO_MEMORY);
}

TEST_F(FacetMemoryTest, SecondCallStartsWithAnEmptyScratchBlockAndReportsOnlyItsOwnShortage) {
    ASSERT_EQ(RiFacetMemoryBegin(&memory(), nullptr, "first"), 0u);
    g_budget = 0;
    EXPECT_NE(RiFacetFreeListAllocate(state->edges.points), nullptr);
    g_budget = -1;
    EXPECT_EQ(RiFacetMemoryEnd(&memory()), RI_FACET_NO_MEMORY);
    EXPECT_TRUE(*runState() & RI_RUN_STATE_MEMORY); // the kernel word keeps what it was told
    ASSERT_EQ(RiFacetMemoryBegin(&memory(), nullptr, "second"), 0u);
    EXPECT_EQ(memory().scratchUsed, 0u);
    RtFacetEdgePoint *p = static_cast<RtFacetEdgePoint *>(RiFacetFreeListAllocate(state->edges.points));
    EXPECT_FALSE(RiFacetIsScratch(p));
    RiFacetFreeListDeallocate(state->edges.points, p);
    EXPECT_EQ(RiFacetMemoryEnd(&memory()), 0u);
    EXPECT_TRUE(*runState() & RI_RUN_STATE_MEMORY);
}

TEST_F(FacetMemoryTest, UnrecordedListFallsBackWithTheFallbackSize) {
    // A list whose record could not be stored: simulate by a list made
    // outside the registry and a fallback size set from a failed record.
    RtFreeList *list = RiFreeListCreate(0xD00F1u, 40);
    ASSERT_NE(list, nullptr);
    memory().fallbackSize = 40;
    ASSERT_EQ(RiFacetMemoryBegin(&memory(), nullptr, "call"), 0u);
    g_budget = 0;
    void *a = RiFacetFreeListAllocate(list);
    void *b = RiFacetFreeListAllocate(list);
    g_budget = -1;
    ASSERT_NE(a, nullptr);
    EXPECT_EQ((char *)b - (char *)a, 40);
    RiFreeListDestroy(list);
    EXPECT_EQ(RiFacetMemoryEnd(&memory()), RI_FACET_NO_MEMORY);
}

TEST_F(FacetMemoryTest, NestedCallKeepsTheOuterScratchItemsAlive) {
    ASSERT_EQ(RiFacetMemoryBegin(&memory(), nullptr, "outer"), 0u);
    g_budget = 0;
    auto *p = static_cast<RtFacetEdgePoint *>(RiFacetFreeListAllocate(state->edges.points));
    ASSERT_NE(p, nullptr);
    p->t = 0.25;
    unsigned char *block = memory().scratch;
    // An operation called from inside the running one brackets its own work.
    EXPECT_EQ(RiFacetMemoryBegin(&memory(), nullptr, "inner"), 0u);
    EXPECT_EQ(RiFacetMemoryEnd(&memory()), RI_FACET_NO_MEMORY);
    EXPECT_EQ(memory().scratch, block);
    EXPECT_EQ(p->t, 0.25); // still readable: the block was not freed under the outer call
    auto *q = static_cast<RtFacetEdgePoint *>(RiFacetFreeListAllocate(state->edges.points));
    EXPECT_NE(q, p);
    g_budget = -1;
    EXPECT_EQ(RiFacetMemoryEnd(&memory()), RI_FACET_NO_MEMORY);
    EXPECT_EQ(memory().scratch, nullptr);
}

TEST_F(FacetMemoryTest, BracketAndStateRefuseTheWrongState) {
    EXPECT_EQ(RiFacetMemoryStart(&memory()), RI_FACET_REFUSED);
    EXPECT_EQ(RiFacetMemoryPurge(&memory()), 0u);
    EXPECT_EQ(RiFacetStateCreate(), RI_FACET_REFUSED);
    EXPECT_EQ(RiFacetRefinementStart(), RI_FACET_REFUSED);
    EXPECT_EQ(RiFacetEdgeStart(), RI_FACET_REFUSED);
    EXPECT_EQ(RiFacetSurfaceVertexStart(), RI_FACET_REFUSED);
}

// Faceting under kernel free lists that fail after k items: every call ends
// with the out-of-memory report, the points emitted so far stay consistent,
// and nothing leaks (the run is under ASan with leak checks).
TEST_F(FacetMemoryTest, FailingAfterKItemsEveryCallEndsOutOfMemory) {
    Ellipse e = makeEllipse(1, 1);
    RtFacetCriteria k = criteriaWith(RI_FACET_SURF_DEV, 0.001, 0);
    size_t fullCount = 0;
    // The full run takes a pool record per level and an edge point per sample
    // (129 of them), so every budget below runs short.
    for (long budget : {-1L, 0L, 1L, 2L, 3L, 5L, 8L, 13L, 40L, 100L, 120L}) {
        emitted().clear();
        RtFacetOutput out{};
        ASSERT_EQ(RiFacetMemoryBegin(&memory(), nullptr, "RiFacetCurve"), 0u);
        RiFacetOutputInitialise(&out, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        g_budget = budget;
        RiFacetCurve(&e.base, nullptr, &k, 0, 0, 1, 0, nullptr, &out, onFirst, onInterior, onLast);
        // Keep the polyline in edge points, as the edge stage does.
        RtFacetEdgePoint *first = nullptr, *last = nullptr;
        for (const auto &p : emitted()) {
            RtFacetEdgePoint *q = RiFacetEdgePointCreate(p.t, p.P);
            if (!q) break;
            if (last) last->next = q;
            else first = q;
            last = q;
        }
        RtFacetEdgePointList *list = first ? RiFacetEdgePointListCreate(first, last) : nullptr;
        if (list) RiFacetEdgePointListFree(list);
        g_budget = -1;
        const RtStatus end = RiFacetMemoryEnd(&memory());
        if (budget < 0) {
            EXPECT_EQ(end, 0u);
            fullCount = emitted().size();
        } else {
            EXPECT_EQ(end, RI_FACET_NO_MEMORY) << "budget " << budget;
            EXPECT_LE(emitted().size(), fullCount);
        }
        // What came out is still one polyline: first, interiors, last.
        const auto &pts = emitted();
        if (!pts.empty()) {
            EXPECT_EQ(pts.front().kind, 'f') << budget;
            EXPECT_EQ(pts.back().kind, 'l') << budget;
        }
        *runState() &= ~RI_RUN_STATE_MEMORY;
    }
}

} // namespace

namespace {

class FacetThreadTest : public FacetTest {};

// The copy made for a job thread of execute 0xE0001 renews its per-thread
// members and gives them back at the thread's end (checked by the leak run).
TEST_F(FacetThreadTest, FacetingEverySurfaceCopiesAndReleasesTheState) {
    RtFacetState *running = RiFacetState();
    ASSERT_EQ(RiExecuteSet(0xE0001u), 0u);
    for (int thread = 0; thread < 3; ++thread) {
        ASSERT_EQ(RiContextCopy(), 0u);
        EXPECT_EQ(RiContextDestroy(), 0u);
    }
    RiExecuteSet(0);
    EXPECT_EQ(RiFacetState(), running);
    // The module's lists still serve after the copies went.
    auto *v = static_cast<RtFacetSurfaceVertex *>(RiFacetFreeListAllocate(running->vertices.moduleList));
    ASSERT_NE(v, nullptr);
    RiFacetFreeListDeallocate(running->vertices.moduleList, v);
}

TEST_F(FacetThreadTest, OtherThreadsShareTheRunningState) {
    RtFacetState *running = RiFacetState();
    ASSERT_EQ(RiExecuteSet(0), 0u);
    ASSERT_EQ(RiContextCopy(), 0u);
    EXPECT_EQ(RiFacetState(), running);
    EXPECT_EQ(RiContextDestroy(), 0u);
    EXPECT_EQ(RiFacetState(), running);
}

} // namespace
