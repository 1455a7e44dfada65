// Cover records come from one free list of the faceter and go back to it
// when the tree is destroyed.
#include <map>
#include <set>

#include "facetcover/facetcover_fixture.h"
#include "quarn/rimemman.h"
#include "quarn/risystem.h"

namespace {

// The callbacks are plain function pointers with no user argument, so the saved originals and the
// records they fill must live in globals.
RtFunc g_savedAllocate = nullptr, g_savedDeallocate = nullptr;
// Keyed by address for items of every free list, not just covers; an address handed out again
// keeps only its latest list.
std::map<void *, RtFreeList *> g_allocated;
std::map<void *, RtFreeList *> g_returned;

void *recordAllocate(RtFreeList *list) {
    void *item = ((RtFreeListAllocateProc)g_savedAllocate)(list);
    if (item) g_allocated[item] = list;
    return item;
}

RtStatus recordDeallocate(RtFreeList *list, void *item) {
    g_returned[item] = list;
    return ((RtFreeListDeallocateProc)g_savedDeallocate)(list, item);
}

// Points at the test's local vector only during the visit; collectCover dereferences it unchecked.
std::vector<RtFacetTrimCover *> *g_covers = nullptr;
RtInt32 collectCover(RtFacetQuad *q) {
    if (RtFacetTrimCover *c = RiFacetTrimCoverOf(q)) g_covers->push_back(c);
    return 0;
}

// Levels 0 and 1 split and level 2 stops, giving 1 + 4 + 16 = 21 quads.
RtNat8 twoLevels(RtFacetQuad *quad, RtFacetQuad *) {
    return quad->u_level < 2 ? RI_FACET_SPLIT_FOUR : RI_FACET_SPLIT_LEAF;
}

} // namespace

TEST_F(FacetCoverTest, CoverRecordsComeFromAndReturnToOneFreeList) {
    // The maps outlive a test run, so entries from a repeated run in the same process must go.
    g_allocated.clear();
    g_returned.clear();
    // Saved before the recorders are installed, because each recorder forwards through these
    // pointers.
    g_savedAllocate = RiCallBackGet(RI_CALLBACK_FREELIST_ALLOCATE);
    g_savedDeallocate = RiCallBackGet(RI_CALLBACK_FREELIST_DEALLOCATE);
    ASSERT_NE(g_savedAllocate, nullptr);
    ASSERT_NE(g_savedDeallocate, nullptr);
    ASSERT_EQ(RiCallBackSet(RI_CALLBACK_FREELIST_ALLOCATE, (RtFunc)recordAllocate), 0u);
    ASSERT_EQ(RiCallBackSet(RI_CALLBACK_FREELIST_DEALLOCATE, (RtFunc)recordDeallocate), 0u);

    const double box[4] = {0, 1, 0, 1};
    RtFacetSurfaceVertex *corners[4] = {fc::vertex(0, 0), fc::vertex(1, 0), fc::vertex(1, 1), fc::vertex(0, 1)};
    const fc::Ring hole = fc::circle(0.5, 0.5, 0.2, 16, true);
    RtFacetQuad *root = RiFacetTrimTreeCreateFromLoops(box, corners, fc::loopOf(hole, 0x11u),
                                                       fc::loopOf(hole, 0x11u, false), 1, 1, fc::between);
    ASSERT_NE(root, nullptr);
    RiFacetTrimSubdivide(root, twoLevels, fc::between, nullptr);
    std::vector<RtFacetTrimCover *> covers;
    g_covers = &covers;
    RiFacetQuadVisitLeaves(root, collectCover, 0); // every quad, not only the leaves
    g_covers = nullptr;
    // From here the pointers in covers dangle; below they serve only as map keys and are not
    // dereferenced.
    RiFacetTrimTreeDestroy(root, fc::release);

    // Put back before the checks below, since a failing ASSERT returns at once and would leave the
    // recorders installed.
    RiCallBackSet(RI_CALLBACK_FREELIST_ALLOCATE, g_savedAllocate);
    RiCallBackSet(RI_CALLBACK_FREELIST_DEALLOCATE, g_savedDeallocate);

    ASSERT_EQ(covers.size(), 21u); // the root, four children, sixteen grandchildren
    std::set<RtFreeList *> lists;
    for (RtFacetTrimCover *c : covers) {
        auto a = g_allocated.find(c);
        ASSERT_NE(a, g_allocated.end()) << "a cover record not from a free list";
        lists.insert(a->second);
        auto r = g_returned.find(c);
        ASSERT_NE(r, g_returned.end()) << "a cover record not given back";
        // Being given back is not enough: the record must return to the list that allocated it.
        EXPECT_EQ(r->second, a->second);
    }
    EXPECT_EQ(lists.size(), 1u);
    expectAllReleased();
}
