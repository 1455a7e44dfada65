// Tests of the memory manager (module 17) and the free lists: list shapes,
// block accounting, garbage collection, append and child lists, deferred
// release, pooled mode, the controls, the module's query answers and random
// operation sequences checked for double hand-outs and lost contents.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "kernel_fixture.h"
#include "quarn/rimemman.h"
#include "quarn/risystem.h"
#include "rimemman/memint.h"

namespace {

// The low part, 0x99, comes back as a number in the diagnostic row that FreeListMemoryDiagnostic
// checks, so a change here needs the same change in that test's expected values.
constexpr RtControlId LIST_ID = RI_ID(RI_MODULE_SYSTEM, 0x99);

// A kernel with the memory manager installed; `beforeStart` runs between
// RiSystemInitialise and the RiSystemStart that starts the free lists.
class MemKernel : public ::testing::Test {
protected:
    // The assertions in here leave only this helper when they fail; the calling test carries on.
    // The hook has to return before RiSystemStart, which is the last moment for settings such as
    // pooled mode that are refused afterwards.
    void startKernel(const std::function<void()> &beforeStart = {}) {
        capturedDiagnostics().clear();
        ASSERT_EQ(RiSystemInitialise(), 0u);
        // Set as soon as initialisation has succeeded, so TearDown terminates the kernel even if a
        // later step here fails.
        running = true;
        ASSERT_EQ(RiCallBackSet(RI_CALLBACK_DIAGNOSTIC, (RtFunc)captureDiagnostic), 0u);
        RiInstallModule(RiEntryMemory);
        if (beforeStart) beforeStart();
        ASSERT_EQ(RiSystemStart(), 0u);
        ASSERT_EQ(RiModuleIsInitialised(RI_MODULE_MEMORY, 0), 0u);
        // Drops whatever start-up reported, so a test sees only the diagnostics it causes itself.
        capturedDiagnostics().clear();
    }
    // Acts as a leak check after each test. Termination comes first because it gives back lists a
    // test left alive; only then must the counters read 0.
    void TearDown() override {
        if (running) RiSystemTerminate();
        // Repeated here because a failed ASSERT can leave a test before it takes its own allocator
        // functions out again.
        RiSysMemorySetSystemAllocator(nullptr, nullptr);
        // The counters start at 1, so a call that wrote nothing would fail the checks below
        // instead of passing by chance.
        RtNat32 handedOut = 1, deferred = 1, recycled = 1;
        RiSysFreeListCounters(&handedOut, &deferred, &recycled);
        EXPECT_EQ(handedOut, 0u) << "blocks still out after terminate";
        EXPECT_EQ(deferred, 0u);
        EXPECT_EQ(recycled, 0u);
    }
    // Counts blocks, not items: purging a list that holds one block lowers it by 1. Null is passed
    // for the counters not wanted.
    static RtNat32 handedOut() {
        RtNat32 n = 0;
        RiSysFreeListCounters(&n, nullptr, nullptr);
        return n;
    }
    // Blocks waiting for reuse under deferred release; these are still included in handedOut().
    static RtNat32 deferred() {
        RtNat32 n = 0;
        RiSysFreeListCounters(nullptr, &n, nullptr);
        return n;
    }
    // Large blocks of pooled mode that were given up by their lists and wait for another one.
    static RtNat32 recycledLarge() {
        RtNat32 n = 0;
        RiSysFreeListCounters(nullptr, nullptr, &n);
        return n;
    }
    // Booleans travel as a 32-bit word too, so the type tag is what tells them from numbers and
    // has to match the control. The status is returned unchecked because some tests expect a
    // refusal.
    static RtStatus setWord(RtControlId id, RtNat32 v, RtType type) {
        RtData d = makeNat32(v, type);
        return RiControlSet(id, &d);
    }
    bool running = false;
};

// Runs through all entries without stopping, so the newest match wins. The pointer refers into the
// captured entries and must not be used after they are cleared; null means no such number was
// reported.
const CapturedDiagnostic *lastDiagnostic(RtInt32 number) {
    const CapturedDiagnostic *found = nullptr;
    for (auto &d : capturedDiagnostics())
        if (d.number == number) found = &d;
    return found;
}

// Byte i becomes (seed * 31 + i) mod 256, so seed 3 gives 93, 94, 95 and so on. Neighbouring seeds
// give shifted patterns, which makes overlapping items visible; seeds 256 apart give the same
// pattern.
void fill(void *item, size_t size, unsigned seed) {
    unsigned char *p = (unsigned char *)item;
    for (size_t i = 0; i < size; i++) p[i] = (unsigned char)(seed * 31u + i);
}
// Recomputes the formula of fill(), so the two must change together and be called with the same
// size and seed.
bool intact(const void *item, size_t size, unsigned seed) {
    const unsigned char *p = (const unsigned char *)item;
    for (size_t i = 0; i < size; i++)
        if (p[i] != (unsigned char)(seed * 31u + i)) return false;
    return true;
}

// ---- Shapes --------------------------------------------------------------------

struct ShapeCase {
    RtNat32 size, perBlock; // perBlock 0: fixed list
    // False means creation must answer null; the expected numbers of such a row are then never
    // compared.
    bool made;
    RtNat32 itemSize, itemsPerBlock, blockSize;
};

TEST_F(MemKernel, FreeListShapes) {
    startKernel();
    // The rows follow one rule: sizes are rounded up to a multiple of 4 with a minimum of 8, and 4
    // bytes at the block's end hold the link. Size 1013 with 2 per block gives 1016 * 2 + 4 =
    // 2036; size 1 in a default block gives 1012 / 8 = 126 items.
    const ShapeCase cases[] = {
        {13, 0, true, 16, 63, 1016},      // 1012 / 16
        {1012, 0, true, 1012, 1, 1016},
        {1013, 0, false, 0, 0, 0},        // fixed items above the default link offset
        {1013, 2, true, 1016, 2, 2036},   // variable form: own block
        {0, 0, false, 0, 0, 0},
        {0, 5, false, 0, 0, 0},
        {1, 0, true, 8, 126, 1016},       // an item holds a pointer: at least 8
        {44, 23, true, 44, 23, 1016},     // 23 x 44 = 1012: the default block
        {256, 4, true, 256, 4, 1028},
        {1, 0x1000, true, 8, 0x1000, 0x8004},
        {0x40000000, 16, false, 0, 0, 0}, // block would not fit 32 bits
    };
    for (const ShapeCase &c : cases) {
        SCOPED_TRACE(testing::Message() << "size " << c.size << " per block " << c.perBlock);
        // A count of 0 selects the fixed form, except that the row with size 0 and count 5 sends
        // the zero size through the variable form.
        RtFreeList *l = c.perBlock ? RiFreeListCreateVariable(LIST_ID, c.size, c.perBlock) : RiFreeListCreate(LIST_ID, c.size);
        ASSERT_EQ(l != nullptr, c.made);
        if (!l) continue;
        EXPECT_EQ(l->itemSize, c.itemSize);
        EXPECT_EQ(l->itemsPerBlock, c.itemsPerBlock);
        EXPECT_EQ(l->blockSize, c.blockSize);
        EXPECT_EQ(l->linkOffset, c.blockSize - 4);
        // Every item of a block is usable over its whole size.
        std::vector<void *> items;
        // Takes exactly as many items as one block should hold and fills each over its rounded
        // size, not just the requested one.
        for (RtNat32 i = 0; i < c.itemsPerBlock; i++) {
            void *item = RiFreeListAllocate(l);
            ASSERT_NE(item, nullptr);
            fill(item, c.itemSize, i);
            items.push_back(item);
        }
        // Still one block after the last item, so the computed count really fits. The contents are
        // compared only after all items are filled, so an item running into its neighbour or the
        // link shows up.
        EXPECT_EQ(l->blocksHeld, 1u);
        for (RtNat32 i = 0; i < c.itemsPerBlock; i++) EXPECT_TRUE(intact(items[i], c.itemSize, i));
        // Destroying is allowed with all items still in use; they go with the list.
        EXPECT_EQ(RiFreeListDestroy(l), 0u);
    }
}

// A default block holds 1012 / 16 = 63 items of this size, so the 64th is the first one to need a
// second block.
TEST_F(MemKernel, FreeListSixtyFourItemsTakeTwoBlocks) {
    startKernel();
    RtFreeList *l = RiFreeListCreate(LIST_ID, 16);
    ASSERT_NE(l, nullptr);
    std::vector<char *> items;
    for (int i = 0; i < 64; i++) items.push_back((char *)RiFreeListAllocate(l));
    EXPECT_EQ(l->blocksHeld, 2u);
    EXPECT_EQ(l->inUse, 64u);
    // Sorting puts possible overlaps next to each other, so comparing neighbours is enough to show
    // that all 64 items are at least 16 bytes apart.
    std::sort(items.begin(), items.end());
    for (size_t i = 1; i < items.size(); i++) EXPECT_GE(items[i] - items[i - 1], 16);
    EXPECT_EQ(RiFreeListDestroy(l), 0u);
}

TEST_F(MemKernel, FreeListDeallocateWithNothingInUse) {
    startKernel();
    RtFreeList *l = RiFreeListCreate(LIST_ID, 24);
    void *a = RiFreeListAllocate(l);
    EXPECT_EQ(RiFreeListDeallocate(l, a), 0u);
    // The head of the free chain is remembered because the second release of the same item must
    // answer success yet leave the chain alone. Were the item chained twice, two later allocations
    // could both receive it.
    void *freeBefore = l->freeItems;
    EXPECT_EQ(RiFreeListDeallocate(l, a), 0u);
    EXPECT_EQ(l->inUse, 0u);
    EXPECT_EQ(l->freeItems, freeBefore);
    // Items are reused at once, newest first.
    EXPECT_EQ(RiFreeListAllocate(l), a);
    RiFreeListDestroy(l);
}

TEST_F(MemKernel, FreeListBadArguments) {
    startKernel();
    RtFreeList *l = RiFreeListCreate(LIST_ID, 16);
    RtFreeList *other = RiFreeListCreate(LIST_ID, 32);
    // Gives the call below a non-null item address, so the null list is its only bad argument.
    int x = 0;
    EXPECT_EQ(RiFreeListAllocate(nullptr), nullptr);
    EXPECT_EQ(RiFreeListDeallocate(nullptr, &x), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiFreeListDeallocate(l, nullptr), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiFreeListDestroy(nullptr), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiFreeListPurge(nullptr), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiFreeListGarbageCollect(nullptr), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiFreeListAppend(nullptr, l), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiFreeListAppend(l, l), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiFreeListAppend(l, other), RI_ERR_BAD_ARG); // different item sizes
    EXPECT_EQ(RiFreeListChildCreate(nullptr), nullptr);
    EXPECT_EQ(RiFreeListChildDestroy(l), RI_ERR_BAD_ARG); // not a child: left alone
    EXPECT_EQ(RiFreeListThreadSafetySet(nullptr, 1), RI_ERR_BAD_ARG);
    // The getter has no status to return, so a null list reads as 0.
    EXPECT_EQ(RiFreeListThreadSafetyGet(nullptr), 0);
    // The refused calls above must not have damaged the list: it still hands out items.
    EXPECT_NE(RiFreeListAllocate(l), nullptr);
    RiFreeListDestroy(other);
    RiFreeListDestroy(l);
}

TEST_F(MemKernel, FreeListThreadSafetyFlag) {
    startKernel();
    RtFreeList *l = RiFreeListCreate(LIST_ID, 16);
    // The stored flag is the inverse of the public setting: 1 means the list locks, and the getter
    // then answers 0.
    EXPECT_EQ(l->lockFlag, 1);
    EXPECT_EQ(RiFreeListThreadSafetyGet(l), 0);
    EXPECT_EQ(RiFreeListThreadSafetySet(l, 1), 0u);
    EXPECT_EQ(RiFreeListThreadSafetyGet(l), 1);
    EXPECT_EQ(l->lockFlag, 0); // no longer locked
    // Created after the switch on purpose, since the child takes over the parent's setting at
    // creation.
    RtFreeList *child = RiFreeListChildCreate(l);
    EXPECT_EQ(RiFreeListThreadSafetyGet(child), 1); // copied from the parent
    EXPECT_EQ(child->lock, l->lock);                // the lock is shared
    EXPECT_EQ(RiFreeListThreadSafetySet(l, 0), 0u);
    EXPECT_EQ(RiFreeListThreadSafetyGet(l), 0);
    RiFreeListDestroy(child);
    RiFreeListDestroy(l);
}

// ---- Garbage collection -------------------------------------------------------

struct GcCase {
    // Shown in the trace of a failing row.
    const char *what;
    RtNat32 blocks, keptBlocks; // items of the first keptBlocks blocks stay in use (one each)
    bool allowed;
    // Blocks the list must still hold after the collection.
    RtNat32 blocksAfter;
};

TEST_F(MemKernel, FreeListGarbageCollection) {
    startKernel();
    // The limit is 64 blocks' worth of free items, 64 * 63 = 4032 here. With 60 blocks and 10
    // items kept, 60 * 63 - 10 = 3770 are free and nothing is released. With 100 blocks, 6290 are
    // free and the 90 blocks without a kept item go. The last row frees only 189 items, but with
    // nothing in use the limit does not matter.
    const GcCase cases[] = {
        {"fewer than 64 blocks' worth free", 60, 10, true, 60},
        {"more than 64 blocks' worth free", 100, 10, true, 10},
        {"collection disabled", 100, 10, false, 100},
        {"nothing in use purges", 3, 0, true, 0},
    };
    for (const GcCase &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(setWord(RI_CONTROL_FREELIST_GC, c.allowed, RI_TYPE_BOOLEAN), 0u);
        RtFreeList *l = RiFreeListCreate(LIST_ID, 16);
        const RtNat32 per = l->itemsPerBlock;
        std::vector<void *> items;
        // Whole blocks are filled, so item i belongs to block i / per and the loop below can
        // choose by index which blocks stay in use.
        for (RtNat32 i = 0; i < c.blocks * per; i++) items.push_back(RiFreeListAllocate(l));
        ASSERT_EQ(l->blocksHeld, c.blocks);
        // Items of one block are handed out consecutively, in address order.
        std::vector<void *> kept;
        for (RtNat32 i = 0; i < items.size(); i++) {
            // Keeps the first item of each of the first keptBlocks blocks. One item in use is
            // enough to hold its whole block.
            if (i % per == 0 && i / per < c.keptBlocks) {
                fill(items[i], 16, i);
                kept.push_back(items[i]);
            } else {
                RiFreeListDeallocate(l, items[i]);
            }
        }
        EXPECT_EQ(RiFreeListGarbageCollect(l), 0u);
        EXPECT_EQ(l->blocksHeld, c.blocksAfter);
        // The k-th kept item had index k * per, which is also the seed it was filled with.
        for (size_t k = 0; k < kept.size(); k++) EXPECT_TRUE(intact(kept[k], 16, (unsigned)(k * per)));
        // The remaining free chain only holds items of remaining blocks.
        const RtNat32 freeLeft = c.blocksAfter * per - (RtNat32)kept.size();
        // Starting from the kept items makes insert() fail both when an item comes out twice and
        // when one still in use is handed out again.
        std::set<void *> handed(kept.begin(), kept.end());
        for (RtNat32 i = 0; i < freeLeft; i++) EXPECT_TRUE(handed.insert(RiFreeListAllocate(l)).second);
        // Taking exactly the free items must not fetch a new block. A higher count would mean the
        // collection had lost items from the chain.
        EXPECT_EQ(l->blocksHeld, c.blocksAfter);
        RiFreeListDestroy(l);
    }
    setWord(RI_CONTROL_FREELIST_GC, 1, RI_TYPE_BOOLEAN);
}

TEST_F(MemKernel, FreeListPurgeOnlyWhenNothingInUse) {
    startKernel();
    RtFreeList *l = RiFreeListCreate(LIST_ID, 32);
    void *a = RiFreeListAllocate(l);
    RtNat32 out = handedOut();
    // Purging a list with an item in use is no error; it answers success and keeps the block.
    EXPECT_EQ(RiFreeListPurge(l), 0u);
    EXPECT_EQ(l->blocksHeld, 1u);
    // Returning the last item does not release the block by itself; that takes the purge that
    // follows.
    RiFreeListDeallocate(l, a);
    EXPECT_EQ(RiFreeListPurge(l), 0u);
    EXPECT_EQ(l->blocksHeld, 0u);
    EXPECT_EQ(handedOut(), out - 1);
    EXPECT_NE(RiFreeListAllocate(l), nullptr); // usable again
    // The system purge empties every list with nothing in use.
    RtFreeList *m = RiFreeListCreate(LIST_ID, 32);
    // Allocating and returning at once leaves a list that holds one block with nothing in use, the
    // state the system purge looks for.
    RiFreeListDeallocate(m, RiFreeListAllocate(m));
    // Only the failure bit is tested, so a successful status other than 0 is accepted.
    EXPECT_EQ(RiSystemPurge() & RI_FAILED_BIT, 0u);
    EXPECT_EQ(m->blocksHeld, 0u);
    // This list still has the item taken after its own purge, so its block has to survive.
    EXPECT_EQ(l->blocksHeld, 1u);
    RiFreeListDestroy(m);
    RiFreeListDestroy(l);
}

// ---- Append and child lists -----------------------------------------------------

TEST_F(MemKernel, FreeListAppendKeepsItemsAlive) {
    startKernel();
    // Taken before the lists exist, so the count at the end shows whether each of their blocks
    // went back.
    const RtNat32 baseline = handedOut();
    RtFreeList *dst = RiFreeListCreate(LIST_ID, 48);
    RtFreeList *src = RiFreeListCreate(LIST_ID, 48);
    void *d = RiFreeListAllocate(dst);
    std::vector<void *> moved;
    // A block holds 1012 / 48 = 21 items, so 30 items spread over two blocks and the append has to
    // move more than one.
    for (int i = 0; i < 30; i++) {
        moved.push_back(RiFreeListAllocate(src));
        fill(moved.back(), 48, i);
    }
    const RtNat32 srcBlocks = src->blocksHeld;
    EXPECT_EQ(RiFreeListAppend(dst, src), 0u);
    // Append moves ownership: the source list stays valid but empty, and the destination takes
    // over its blocks and its count of items in use, here 1 + 30 = 31.
    EXPECT_EQ(src->blocksHeld, 0u);
    EXPECT_EQ(src->inUse, 0u);
    EXPECT_EQ(dst->blocksHeld, 1 + srcBlocks);
    EXPECT_EQ(dst->inUse, 31u);
    // The source list may go: what the destination holds stays valid.
    EXPECT_EQ(RiFreeListDestroy(src), 0u);
    for (int i = 0; i < 30; i++) EXPECT_TRUE(intact(moved[i], 48, i));
    // The items must now be returned through the destination, because the list they came from no
    // longer exists.
    for (void *m : moved) EXPECT_EQ(RiFreeListDeallocate(dst, m), 0u);
    RiFreeListDeallocate(dst, d);
    EXPECT_EQ(dst->inUse, 0u);
    EXPECT_EQ(RiFreeListPurge(dst), 0u);
    EXPECT_EQ(handedOut(), baseline) << "the appended blocks went back to their source";
    RiFreeListDestroy(dst);
}

// A child shares the parent's source but holds blocks of its own, so either may be destroyed first
// and the source must last as long as one of them needs it.
TEST_F(MemKernel, FreeListChildLists) {
    startKernel();
    const RtNat32 baseline = handedOut();
    RtFreeList *parent = RiFreeListCreate(LIST_ID, 24);
    RtFreeList *child = RiFreeListChildCreateDebug(parent, "file", 1, "name");
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->parent, parent);
    EXPECT_EQ(child->source, parent->source);
    EXPECT_EQ(child->itemSize, parent->itemSize);
    void *p = RiFreeListAllocate(parent);
    void *c = RiFreeListAllocate(child);
    EXPECT_EQ(child->blocksHeld, 1u);
    EXPECT_EQ(parent->blocksHeld, 1u);
    fill(c, 24, 7);
    // The parent may be destroyed first: the child keeps its source.
    EXPECT_EQ(RiFreeListDestroy(parent), 0u);
    EXPECT_TRUE(intact(c, 24, 7));
    // At 1012 / 24 = 42 items per block, these 200 items do not fit the block the child already
    // has, so it must fetch new blocks from the shared source after the parent is gone.
    for (int i = 0; i < 200; i++) fill(RiFreeListAllocate(child), 24, i);
    (void)p;
    EXPECT_EQ(RiFreeListChildDestroy(child), 0u);
    EXPECT_EQ(handedOut(), baseline);
}

// ---- Deferred release and pooled mode -------------------------------------------

TEST_F(MemKernel, FreeListDeferredRelease) {
    startKernel();
    ASSERT_EQ(setWord(RI_CONTROL_FREELIST_RELEASE, 0, RI_TYPE_BOOLEAN), 0u);
    RtFreeList *a = RiFreeListCreate(LIST_ID, 16);
    RtFreeList *b = RiFreeListCreate(LIST_ID, 40);
    RtFreeList *own = RiFreeListCreateVariable(LIST_ID, 40, 10); // own block size: never deferred
    RiFreeListDeallocate(a, RiFreeListAllocate(a));
    RiFreeListDeallocate(own, RiFreeListAllocate(own));
    const RtNat32 out = handedOut();
    // Both lists give up one block, but only the one with its own size, 40 * 10 + 4 = 404 bytes,
    // really goes back. The other is waiting and still counts as handed out, hence out - 1.
    RiFreeListPurge(a);
    RiFreeListPurge(own);
    EXPECT_EQ(deferred(), 1u);
    EXPECT_EQ(handedOut(), out - 1);
    // Another list of the default block size reuses the waiting block.
    void *item = RiFreeListAllocate(b);
    EXPECT_EQ(deferred(), 0u);
    // Reusing the waiting block leaves the count as it was: no new block was fetched.
    EXPECT_EQ(handedOut(), out - 1);
    fill(item, 40, 3);
    // The block's first list may go while the block is in use elsewhere.
    EXPECT_EQ(RiFreeListDestroy(a), 0u);
    EXPECT_TRUE(intact(item, 40, 3));
    RiFreeListDeallocate(b, item);
    RiFreeListPurge(b);
    EXPECT_EQ(deferred(), 0u) << "the first list's source is gone: its block went back";
    // Switching back to immediate release gives the waiting blocks back.
    RtFreeList *c = RiFreeListCreate(LIST_ID, 16);
    RiFreeListDeallocate(c, RiFreeListAllocate(c));
    RiFreeListPurge(c);
    // This time the list the block came from still exists, so the block waits again, unlike the
    // one before.
    EXPECT_EQ(deferred(), 1u);
    RtData v{};
    ASSERT_EQ(RiControlGet(RI_CONTROL_FREELIST_RELEASE, &v), 0u);
    EXPECT_EQ(v.type, (RtType)RI_TYPE_BOOLEAN);
    EXPECT_EQ(v.u.n32, 0u);
    // Changing the setting acts at once on blocks already waiting, not just on later releases.
    ASSERT_EQ(setWord(RI_CONTROL_FREELIST_RELEASE, 1, RI_TYPE_BOOLEAN), 0u);
    EXPECT_EQ(deferred(), 0u);
    RiFreeListDestroy(c);
    RiFreeListDestroy(b);
    RiFreeListDestroy(own);
}

TEST_F(MemKernel, FreeListPooledMode) {
    // Pooled mode has to be chosen before the free lists start; FreeListControls shows that it is
    // refused later.
    startKernel([] { EXPECT_EQ(setWord(RI_CONTROL_POOLED_MODE, 1, RI_TYPE_BOOLEAN), 0u); });
    RtData v{};
    ASSERT_EQ(RiControlGet(RI_CONTROL_POOLED_MODE, &v), 0u);
    EXPECT_EQ(v.u.n32, 1u);
    RtFreeList *a = RiFreeListCreate(LIST_ID, 64);
    // One block takes 200 * 700 + 4 = 140004 bytes, more than the default large block of 0x1FFF8 =
    // 131064.
    RtFreeList *b = RiFreeListCreateVariable(LIST_ID, 200, 700); // block larger than a large block
    std::vector<void *> items;
    // At 1012 / 64 = 15 items per block, 2000 items need 134 blocks or 136144 bytes, which is more
    // than one standard large block can hold.
    for (int i = 0; i < 2000; i++) {
        items.push_back(RiFreeListAllocate(a));
        fill(items.back(), 64, i);
    }
    void *big = RiFreeListAllocate(b);
    fill(big, 200, 1);
    for (int i = 0; i < 2000; i++) ASSERT_TRUE(intact(items[i], 64, i));
    EXPECT_TRUE(intact(big, 200, 1));
    RiFreeListDestroy(b); // an odd-size large block is freed, not recycled
    EXPECT_EQ(recycledLarge(), 0u);
    RiFreeListDestroy(a); // standard large blocks wait for reuse
    EXPECT_GT(recycledLarge(), 0u);
    RtFreeList *c = RiFreeListCreate(LIST_ID, 32);
    fill(RiFreeListAllocate(c), 32, 0); // takes a recycled large block
    RiFreeListDestroy(c);
    RiSystemPurge();
    // The system purge also gives back the large blocks kept for reuse.
    EXPECT_EQ(recycledLarge(), 0u);
}

// ---- Lifecycle ---------------------------------------------------------------------

TEST_F(MemKernel, FreeListMadeBeforeTheFreeListsStart) {
    // The steps are written out instead of calling startKernel(), because the test needs to act
    // before RiSystemStart.
    capturedDiagnostics().clear();
    ASSERT_EQ(RiSystemInitialise(), 0u);
    running = true;
    RtFreeList *early = RiFreeListCreate(LIST_ID, 32);
    ASSERT_NE(early, nullptr);
    EXPECT_EQ(early->source, (void *)early); // the list is its own source
    std::vector<void *> items;
    for (int i = 0; i < 40; i++) {
        items.push_back(RiFreeListAllocate(early));
        fill(items.back(), 32, i);
    }
    // Never destroyed here, with an item still out; the counters checked in TearDown show whether
    // its block came back.
    RtFreeList *leftAlive = RiFreeListCreate(LIST_ID, 8);
    RiFreeListAllocate(leftAlive);
    ASSERT_EQ(RiSystemStart(), 0u); // the free lists start: new hooks
    RtFreeList *late = RiFreeListCreate(LIST_ID, 32);
    EXPECT_NE(late->source, (void *)late);
    // The first 40 items take two blocks of 31, which leaves 22 free. The next 160 therefore force
    // this early list to fetch blocks after the hooks have changed.
    for (int i = 40; i < 200; i++) {
        items.push_back(RiFreeListAllocate(early));
        fill(items.back(), 32, i);
    }
    for (int i = 0; i < 200; i++) ASSERT_TRUE(intact(items[i], 32, i));
    RiFreeListAppend(late, early); // early blocks held by a late list
    // The late list now holds blocks of this early one, so the contents are compared once more
    // after the early list is gone.
    EXPECT_EQ(RiFreeListDestroy(early), 0u);
    for (int i = 0; i < 200; i++) ASSERT_TRUE(intact(items[i], 32, i));
    EXPECT_EQ(RiFreeListDestroy(late), 0u);
    // leftAlive is given back by the end of the free lists.
}

// Does not call startKernel(), so running stays false and TearDown terminates nothing, yet still
// checks the counters.
TEST_F(MemKernel, FreeListWithoutKernel) {
    // No system callback slots exist: the built-in operations answer.
    RtFreeList *l = RiFreeListCreate(LIST_ID, 20);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->itemSize, 20u);
    std::vector<void *> items;
    // With 1012 / 20 = 50 items per block, 100 items fill two blocks exactly.
    for (int i = 0; i < 100; i++) {
        items.push_back(RiFreeListAllocate(l));
        fill(items.back(), 20, i);
    }
    for (int i = 0; i < 100; i++) EXPECT_TRUE(intact(items[i], 20, i));
    for (void *item : items) RiFreeListDeallocate(l, item);
    EXPECT_EQ(RiFreeListPurge(l), 0u);
    EXPECT_EQ(l->blocksHeld, 0u);
    EXPECT_EQ(RiFreeListDestroy(l), 0u);
}

TEST_F(MemKernel, FreeListControls) {
    struct ControlCase {
        RtControlId id;
        RtType type;
        RtNat32 initial, next;
    };
    // The initial values are the defaults of a fresh kernel. The new ones are not put back inside
    // the loop, and the list made after it relies on the block size of 2040.
    const ControlCase cases[] = {
        {RI_CONTROL_FREELIST_RELEASE, RI_TYPE_BOOLEAN, 1, 0},
        {RI_CONTROL_FREELIST_BLOCK_SIZE, RI_TYPE_NAT32, 1016, 2040},
        {RI_CONTROL_FREELIST_GC, RI_TYPE_BOOLEAN, 1, 0},
        {RI_CONTROL_POOL_BLOCK_SIZE, RI_TYPE_NAT32, 0x1FFF8, 0x10000},
        {RI_CONTROL_GC_FACTOR, RI_TYPE_NAT32, 64, 8},
    };
    startKernel();
    for (const ControlCase &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.id);
        RtData v{};
        ASSERT_EQ(RiControlGet(c.id, &v), 0u);
        EXPECT_EQ(v.type, c.type);
        EXPECT_EQ(v.u.n32, c.initial);
        EXPECT_EQ(setWord(c.id, c.next, c.type), 0u);
        ASSERT_EQ(RiControlGet(c.id, &v), 0u);
        EXPECT_EQ(v.u.n32, c.next);
        // A value of the wrong type is refused, even though its text looks like a number.
        RtData text = makeString("1");
        EXPECT_EQ(RiControlSet(c.id, &text), RI_ERR_BAD_ARG);
    }
    // A new default block size shapes new lists.
    RtFreeList *l = RiFreeListCreate(LIST_ID, 16);
    EXPECT_EQ(l->blockSize, 2040u);
    // The link takes 4 of the 2040 bytes, and 2036 / 16 gives 127 items.
    EXPECT_EQ(l->itemsPerBlock, 2036u / 16);
    RiFreeListDestroy(l);
    // A block of 4 bytes would have room for the link and none for items.
    EXPECT_EQ(setWord(RI_CONTROL_FREELIST_BLOCK_SIZE, 4, RI_TYPE_NAT32), RI_ERR_BAD_ARG);
    // Pooled mode cannot change once the free lists have started.
    EXPECT_EQ(setWord(RI_CONTROL_POOLED_MODE, 1, RI_TYPE_BOOLEAN), RI_ERR_BAD_ARG);
    RtData v{};
    ASSERT_EQ(RiControlGet(RI_CONTROL_POOLED_MODE, &v), 0u);
    EXPECT_EQ(v.type, (RtType)RI_TYPE_BOOLEAN);
    EXPECT_EQ(v.u.n32, 0u);
    // A new kernel starts from the defaults again.
    RiSystemTerminate();
    // Cleared by hand so TearDown does not terminate a second time should the restart fail;
    // startKernel() sets it again.
    running = false;
    startKernel();
    ASSERT_EQ(RiControlGet(RI_CONTROL_FREELIST_BLOCK_SIZE, &v), 0u);
    EXPECT_EQ(v.u.n32, 1016u);
}

// Checks that a hook answering null leaves the list unchanged and usable, and that the failure
// reaches the caller as null.
TEST_F(MemKernel, FreeListFailingHooks) {
    startKernel();
    struct Failing {
        static void *noBlock(RtNat32, void *) { return nullptr; }
        static void *noSource(RtFreeList *, RtNat32) { return nullptr; }
    };
    // The hook in place is saved, since it has to go back before the list can work again.
    RtFunc allocate = RiCallBackGet(RI_CALLBACK_BLOCK_ALLOCATE);
    // Made while the hooks still work, so the failure below can come only from fetching a block.
    RtFreeList *l = RiFreeListCreate(LIST_ID, 16);
    ASSERT_EQ(RiCallBackSet(RI_CALLBACK_BLOCK_ALLOCATE, (RtFunc)Failing::noBlock), 0u);
    EXPECT_EQ(RiFreeListAllocate(l), nullptr);
    EXPECT_EQ(l->blocksHeld, 0u);
    // The failed attempt must not be counted as an item in use; otherwise the list could no longer
    // be purged.
    EXPECT_EQ(l->inUse, 0u);
    ASSERT_EQ(RiCallBackSet(RI_CALLBACK_BLOCK_ALLOCATE, allocate), 0u);
    EXPECT_NE(RiFreeListAllocate(l), nullptr);

    RtFunc create = RiCallBackGet(RI_CALLBACK_SOURCE_CREATE);
    ASSERT_EQ(RiCallBackSet(RI_CALLBACK_SOURCE_CREATE, (RtFunc)Failing::noSource), 0u);
    // Without a source no list can be made, so creation itself answers null.
    EXPECT_EQ(RiFreeListCreate(LIST_ID, 16), nullptr);
    ASSERT_EQ(RiCallBackSet(RI_CALLBACK_SOURCE_CREATE, create), 0u);
    RiFreeListDestroy(l);
}

TEST_F(MemKernel, FreeListMemoryDiagnostic) {
    startKernel();
    // Size 13 is asked for, but the row reports the rounded 16.
    RtFreeList *l = RiFreeListCreate(LIST_ID, 13);
    for (int i = 0; i < 3; i++) RiFreeListAllocate(l);
    RtFreeList *empty = RiFreeListCreate(RI_ID(RI_MODULE_SYSTEM, 0x98), 16); // holds no block: not reported
    capturedDiagnostics().clear();
    // The list with this id holds no block, so no row 293 may appear. The captured entries are
    // cleared before the next call to keep the two answers apart.
    EXPECT_EQ(RiMemoryDiagnostic(RI_ID(RI_MODULE_SYSTEM, 0x98)), 0u);
    EXPECT_EQ(lastDiagnostic(293), nullptr);
    capturedDiagnostics().clear();
    EXPECT_EQ(RiMemoryDiagnostic(LIST_ID), 0u);
    const CapturedDiagnostic *row = lastDiagnostic(293);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->status, 0x10000000u);
    EXPECT_EQ(row->module, RI_MODULE_MEMORY);
    ASSERT_EQ(row->args.size(), 6u);
    EXPECT_STREQ(row->args[0].u.str, "risystem");
    // In order: the low part of the id, the rounded item size, the items in use, the blocks held
    // and the items per block (1012 / 16 = 63).
    const RtInt32 expected[] = {0x99, 16, 3, 1, 63};
    for (int i = 0; i < 5; i++) {
        // Argument 0 is the module's name, so the numbers start at index 1.
        EXPECT_EQ(row->args[i + 1].type, (RtType)RI_TYPE_INT32);
        EXPECT_EQ(row->args[i + 1].u.i32, expected[i]);
    }
    const CapturedDiagnostic *totals = lastDiagnostic(294);
    ASSERT_NE(totals, nullptr);
    ASSERT_EQ(totals->args.size(), 3u);
    EXPECT_EQ(totals->args[0].u.i32, (RtInt32)handedOut());
    EXPECT_EQ(totals->args[1].u.i32, 0);
    EXPECT_EQ(totals->args[2].u.i32, 1);
    RiFreeListDestroy(empty);
    RiFreeListDestroy(l);
}

// ---- Random sequences --------------------------------------------------------------

struct RandomMode {
    const char *name;
    bool pooled, deferredRelease;
};

// Found by the test library through the type's own namespace, so it must stay in this one. Without
// it a parameter would be printed as raw bytes.
void PrintTo(const RandomMode &m, std::ostream *os) { *os << m.name; }

class FreeListRandom : public MemKernel, public ::testing::WithParamInterface<RandomMode> {};

// Runs real lists beside a simple model of what each one has handed out. Each step changes both,
// and the checks compare them, so every operation that gives up or moves items must update the
// model in the same case.
TEST_P(FreeListRandom, NoItemTwiceAndContentsSurvive) {
    const RandomMode mode = GetParam();
    startKernel([&] {
        if (mode.pooled) {
            EXPECT_EQ(setWord(RI_CONTROL_POOLED_MODE, 1, RI_TYPE_BOOLEAN), 0u);
            // With 8192 bytes a large block has room for at most 8 default blocks, so large blocks
            // fill up and empty often.
            EXPECT_EQ(setWord(RI_CONTROL_POOL_BLOCK_SIZE, 8192, RI_TYPE_NAT32), 0u);
        }
    });
    if (mode.deferredRelease) {
        ASSERT_EQ(setWord(RI_CONTROL_FREELIST_RELEASE, 0, RI_TYPE_BOOLEAN), 0u);
    }
    ASSERT_EQ(setWord(RI_CONTROL_GC_FACTOR, 2, RI_TYPE_NAT32), 0u); // let collection act often

    printf("FreeListRandom %s\n", mode.name);
    const unsigned seed = testSeed();
    // Every choice comes from this generator, so the seed in the failure message is what is needed
    // to repeat a run.
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    // n must not be 0. The callers see to that: there is at least one list when one is picked, and
    // empty item maps are skipped first.
    auto pick = [&](size_t n) { return (size_t)(rng() % n); };

    struct Shape {
        RtNat32 size, perBlock;
    };
    // These give 42, 7 and 10 items per block. The sizes are already multiples of 4, so no
    // rounding hides bytes that fill() does not cover.
    const Shape shapes[] = {{24, 0}, {40, 7}, {100, 0}};
    struct Model {
        RtFreeList *list;
        int shape;
        std::map<void *, unsigned> items; // item -> fill seed
    };
    std::vector<Model> lists;
    // Holds the items out from all lists together, so an address given out by two different lists
    // is noticed as well.
    std::set<void *> live;
    unsigned serial = 0;

    auto itemSize = [&](const Model &m) { return (size_t)shapes[m.shape].size; };
    // The ASSERT leaves only this lambda, not the test.
    auto makeRoot = [&] {
        int s = (int)pick(3);
        RtFreeList *l = shapes[s].perBlock ? RiFreeListCreateVariable(LIST_ID, shapes[s].size, shapes[s].perBlock)
                                           : RiFreeListCreate(LIST_ID, shapes[s].size);
        ASSERT_NE(l, nullptr);
        lists.push_back({l, s, {}});
    };
    // Must run when a list is destroyed: its memory may soon come back through another list, and a
    // stale entry in live would then be reported as a double hand-out.
    auto forget = [&](Model &m) {
        for (auto &e : m.items) live.erase(e.first);
        m.items.clear();
    };

    for (int step = 0; step < 20000; step++) {
        // Also guarantees that a list exists for the pick below, even after the destroy case has
        // removed the last one.
        if (lists.size() < 2) makeRoot();
        // A reference into the vector: the cases that add or remove a list may make it invalid, so
        // they must not use m afterwards.
        Model &m = lists[pick(lists.size())];
        switch (pick(20)) {
        case 0:
            if (lists.size() < 8) makeRoot();
            break;
        case 1:
            if (lists.size() < 8) {
                RtFreeList *c = RiFreeListChildCreate(m.list);
                ASSERT_NE(c, nullptr);
                // Copied out before the vector grows. The child has the parent's shape and from
                // then on is treated like any other list.
                int shape = m.shape;
                lists.push_back({c, shape, {}});
            }
            break;
        case 2: { // destroy: its items go with it
            // Picks anew, so parents and children are destroyed in any order, with or without
            // items still out.
            size_t i = pick(lists.size());
            forget(lists[i]);
            ASSERT_EQ(RiFreeListDestroy(lists[i].list) & RI_FAILED_BIT, 0u);
            lists.erase(lists.begin() + (long)i);
            break;
        }
        case 3:
            ASSERT_EQ(RiFreeListPurge(m.list) & RI_FAILED_BIT, 0u);
            // With items out the purge must change nothing; without any, it must give up every
            // block.
            if (m.items.empty()) {
                EXPECT_EQ(m.list->blocksHeld, 0u);
            }
            break;
        // The model stays as it is, because collection may only release blocks without items in
        // use. Damage would show in the later content checks.
        case 4: ASSERT_EQ(RiFreeListGarbageCollect(m.list) & RI_FAILED_BIT, 0u); break;
        case 5: { // append a list of the same shape
            Model &src = lists[pick(lists.size())];
            // Appending a list to itself or to one with another item size is refused, so such
            // picks are skipped.
            if (&src == &m || src.shape != m.shape) break;
            ASSERT_EQ(RiFreeListAppend(m.list, src.list) & RI_FAILED_BIT, 0u);
            // The items only change their owner, so live needs no update.
            m.items.insert(src.items.begin(), src.items.end());
            src.items.clear();
            EXPECT_EQ(m.list->inUse, m.items.size());
            break;
        }
        case 6:
            // The system-wide calls touch all lists at once and are kept rare: 400 steps qualify
            // and one in 20 of those lands here, about 20 per run.
            if (step % 50 == 0) {
                ASSERT_EQ(RiSystemGarbageCollect() & RI_FAILED_BIT, 0u);
                ASSERT_EQ(RiSystemPurge() & RI_FAILED_BIT, 0u);
            }
            break;
        case 7:
        case 8:
        case 9:
        case 10:
        case 11: { // deallocate
            if (m.items.empty()) break;
            auto it = m.items.begin();
            // The map is ordered by address, so which item is returned can differ between runs
            // with the same seed, while the sequence of operations does not.
            std::advance(it, (long)pick(m.items.size()));
            // Has to come before the release, because a free item holds the chain pointer and its
            // contents are no longer kept.
            ASSERT_TRUE(intact(it->first, itemSize(m), it->second)) << "step " << step;
            ASSERT_EQ(RiFreeListDeallocate(m.list, it->first), 0u);
            // Erased before the map entry, since the address is read through the iterator.
            live.erase(it->first);
            m.items.erase(it);
            break;
        }
        // Takes 8 of the 20 values against 5 for returning an item, so the lists tend to grow.
        default: { // allocate
            void *item = RiFreeListAllocate(m.list);
            ASSERT_NE(item, nullptr);
            ASSERT_TRUE(live.insert(item).second) << "item handed out twice at step " << step;
            // Sizes 24 and 40 keep every item on an 8-byte boundary; with size 100 the second item
            // is already off it, so that shape is left out.
            if (itemSize(m) % 8 == 0) {
                ASSERT_EQ((uintptr_t)item % 8, 0u) << "misaligned item";
            }
            fill(item, itemSize(m), ++serial);
            m.items[item] = serial;
            break;
        }
        }
        // A full pass finds damage to items that are never returned. Doing it at every step would
        // cost far more, so up to 500 steps can lie between a fault and its report.
        if (step % 500 == 0) {
            for (auto &l : lists)
                for (auto &e : l.items) ASSERT_TRUE(intact(e.first, itemSize(l), e.second)) << "step " << step;
        }
    }
    for (auto &l : lists) {
        // The list's own count must agree with the model after all appends, purges and
        // collections.
        EXPECT_EQ(l.list->inUse, l.items.size());
        for (auto &e : l.items) ASSERT_TRUE(intact(e.first, itemSize(l), e.second));
    }
    // Children first for half of them, the rest left for the end of the free lists.
    for (size_t i = 0; i < lists.size(); i += 2) RiFreeListDestroy(lists[i].list);
}

INSTANTIATE_TEST_SUITE_P(Modes, FreeListRandom,
                         ::testing::Values(RandomMode{"heap", false, false}, RandomMode{"pooled", true, false},
                                           RandomMode{"heap-deferred", false, true},
                                           RandomMode{"pooled-deferred", true, true}),
                         [](const testing::TestParamInfo<RandomMode> &i) {
                             std::string n = i.param.name;
                             // Test names may hold only letters, digits and underscores, so
                             // "heap-deferred" becomes "heap_deferred".
                             std::replace(n.begin(), n.end(), '-', '_');
                             return n;
                         });

// ---- The general allocator -------------------------------------------------------

int failuresLeft;
// Fails as many calls as failuresLeft says, then works normally. The count is shared with
// flakyReallocate, so a test sets it right before the one call that is to fail.
void *flakyAllocate(size_t size) {
    if (failuresLeft > 0) {
        failuresLeft--;
        return nullptr;
    }
    return malloc(size);
}
// Like realloc, a refusal leaves the old block untouched, which the test of a failed reallocation
// relies on.
void *flakyReallocate(void *m, size_t size) {
    if (failuresLeft > 0) {
        failuresLeft--;
        return nullptr;
    }
    return realloc(m, size);
}

TEST_F(MemKernel, MemoryAllocatorReserveAndReport) {
    startKernel();
    RtData v{};
    // The control answers a pointer to the status word itself, so the test can read it after each
    // call and clear it by hand between checks.
    ASSERT_EQ(RiControlGet(RI_CONTROL_EXECUTE_STATUS, &v), 0u);
    RtNat32 *status = (RtNat32 *)v.u.ptr;
    ASSERT_NE(status, nullptr);
    *status = 0;

    // A reserve is given up to let the second try succeed.
    ASSERT_EQ(RiSysMemoryReserveSet(4096), 0u);
    EXPECT_EQ(RiSysMemoryReserveHeld(), 4096u);
    RiSysMemorySetSystemAllocator(flakyAllocate, flakyReallocate);
    // A single failure: the first try fails, the reserve is released and the second try succeeds.
    failuresLeft = 1;
    void *m = RiAllocate(100);
    EXPECT_NE(m, nullptr);
    // The reserve is used up and not renewed, which is why the next failure goes through to the
    // caller.
    EXPECT_EQ(RiSysMemoryReserveHeld(), 0u);
    EXPECT_EQ(*status, 0u) << "no report without the report flag";

    // Without a reserve the allocation fails; the report flag marks the execute status.
    RiSysMemoryReportSet(1);
    // One failure is enough here. A second try would have succeeded, so the null answer shows that
    // none is made without a reserve.
    failuresLeft = 1;
    EXPECT_EQ(RiAllocate(100), nullptr);
    EXPECT_EQ(*status & RI_ERR_MEM_EXHAUSTED, RI_ERR_MEM_EXHAUSTED);
    *status = 0;

    // A failed reallocation leaves the old block in place.
    memset(m, 0x5A, 100);
    failuresLeft = 1;
    EXPECT_EQ(RiReallocate(m, 1 << 20), nullptr);
    // Byte 99 is the last one of the old block.
    EXPECT_EQ(((unsigned char *)m)[99], 0x5A);
    EXPECT_EQ(*status & RI_ERR_MEM_EXHAUSTED, RI_ERR_MEM_EXHAUSTED);
    // The report is made even when the second try succeeds.
    *status = 0;
    ASSERT_EQ(RiSysMemoryReserveSet(64), 0u);
    failuresLeft = 1;
    // On success m is no longer valid, so only the new pointer is read and released from here on.
    void *grown = RiReallocate(m, 1 << 20);
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(((unsigned char *)grown)[99], 0x5A);
    EXPECT_EQ(*status & RI_ERR_MEM_EXHAUSTED, RI_ERR_MEM_EXHAUSTED);
    RiSysMemoryReportSet(0);
    RiDeallocate(grown);
    RiDeallocate(nullptr);
    RiSysMemorySetSystemAllocator(nullptr, nullptr);
    void *empty = RiAllocate(0);
    EXPECT_NE(empty, nullptr) << "size 0 still answers a block";
    RiDeallocate(empty);
}

TEST_F(MemKernel, MemoryModuleQueries) {
    startKernel();
    struct QueryCase {
        RtNat32 query;
        RtType type;
    };
    const QueryCase cases[] = {
        {1, RI_TYPE_FUNC},    {2, RI_TYPE_FUNC},   {3, RI_TYPE_INT32},   {4, RI_TYPE_NAT32},  {5, RI_TYPE_FUNC},
        {6, RI_TYPE_STRING},  {7, RI_TYPE_NULL},   {8, RI_TYPE_NULL},    {9, RI_TYPE_FUNC},   {10, RI_TYPE_FUNC},
        {11, RI_TYPE_STRING}, {12, RI_TYPE_FUNC},  {13, RI_TYPE_NAT32},  {14, RI_TYPE_STRING}, {15, RI_TYPE_NAT32},
        {16, RI_TYPE_BOOLEAN}, {21, RI_TYPE_NULL}, {99, RI_TYPE_NULL},
    };
    for (const QueryCase &c : cases) {
        // A fresh answer for each query, so one that writes nothing cannot pass with the type left
        // by the query before.
        RtData a{};
        RiEntryMemory(c.query, &a);
        EXPECT_EQ(a.type, c.type) << "query " << c.query;
    }
    RtData a{};
    RiEntryMemory(3, &a);
    EXPECT_EQ(a.u.i32, 8);
    RiEntryMemory(4, &a);
    EXPECT_EQ(a.u.n32, 17u);
    RiEntryMemory(6, &a);
    EXPECT_STREQ(a.u.str, "rimemman");
    RiEntryMemory(11, &a);
    EXPECT_STREQ(a.u.str, RI_KERNEL_BANNER);
    RiEntryMemory(13, &a);
    EXPECT_EQ(a.u.n32, RI_KERNEL_VERSION);
    RiEntryMemory(16, &a);
    EXPECT_EQ(a.u.n32, 0u);
    EXPECT_STREQ(RiModuleString(RI_MODULE_MEMORY), "rimemman");

    // Callbacks: fetch only.
    EXPECT_EQ(RiCallBackGet(0x110400), (RtFunc)RiReallocate);
    EXPECT_EQ(RiCallBackGet(0x110401), (RtFunc)RiDeallocate);
    EXPECT_EQ(RiCallBackGet(0x110402), (RtFunc)RiAllocate);
    EXPECT_EQ(RiCallBackGet(0x110403), nullptr);
    // Refused even though it is the very function already in that slot.
    EXPECT_EQ(RiCallBackSet(0x110402, (RtFunc)RiAllocate), RI_ERR_BAD_ARG);
    RiEntryMemory(12, &a);
    RtFunc f = (RtFunc)RiAllocate;
    // Calls the callback procedure from query 12 directly with an unknown id. f starts out
    // non-null, so the check below proves that the procedure cleared it.
    EXPECT_EQ(((RtProcCallBack)a.u.func)(0, 0x110499, &f), RI_ERR_BAD_ARG);
    EXPECT_EQ(f, nullptr);
    // Every control is unsupported.
    RtData v = makeNat32(1);
    EXPECT_EQ(RiControlSet(RI_ID(RI_MODULE_MEMORY, 1), &v), RI_ERR_UNSUPPORTED);
    EXPECT_EQ(RiControlGet(RI_ID(RI_MODULE_MEMORY, 7), &v), RI_ERR_UNSUPPORTED);
}

} // namespace
