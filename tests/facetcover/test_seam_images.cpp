// Seam images of trimming-loop points: where the region lies on both sides
// of a closed surface's seam at a loop point, the point gets an image on
// the seam's other side, sharing the point's vertex, even when the images
// go into the very list of loops being read.
#include "facetcover/facetcover_fixture.h"
#include "rifacet/trimloops.h"

namespace {

// The creator of the images under test: the vertex the image's segment
// holds, with a reference more.
void *shareVertex(RtSegment *a, RtSegment *, RtDouble, RtInt32) {
    auto *v = static_cast<RtFacetSurfaceVertex *>(a ? a->data : nullptr);
    if (v) ++v->refcount;
    return v;
}

} // namespace

TEST_F(FacetCoverTest, SeamImagesJoinTheListTheyAreReadFromOnce) {
    const RtFacetTrimRect rect{0, 1, 0, 1};
    // A hole touching u = 0 at its first point, and a single point on u = 1.
    RtSegmentLoop *loops = fc::loopOf({{0, 0.5}, {0.3, 0.7}, {0.3, 0.3}}, RI_TRIM_CODE_HOLE);
    RtSegmentLoop *point = fc::loopOf({{1, 0.25}}, RI_TRIM_LOOP_POINT | RI_TRIM_LOOP_CLOSED);
    point->first->next = point->first;
    loops = fc::append(loops, point);
    auto *touch = static_cast<RtFacetSurfaceVertex *>(loops->first->data);
    auto *single = static_cast<RtFacetSurfaceVertex *>(point->first->data);
    RiFacetLoopsWrapSeams(&rect, 1, 0, loops, shareVertex, &loops);
    std::vector<RtSegmentLoop *> list;
    for (RtSegmentLoop *l = loops; l && list.size() < 10; l = l->next) list.push_back(l);
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0]->first, loops->first);
    EXPECT_EQ(list[1], point);
    // The images, in the order of their points, on the seam's other side.
    const struct {
        double u, v;
        RtFacetSurfaceVertex *vertex;
    } want[2] = {{1, 0.5, touch}, {0, 0.25, single}};
    for (int k = 0; k < 2; ++k) {
        RtSegmentLoop *l = list[2 + k];
        SCOPED_TRACE(k);
        EXPECT_TRUE(l->flags & RI_TRIM_LOOP_POINT);
        EXPECT_EQ(l->first->x, want[k].u);
        EXPECT_EQ(l->first->y, want[k].v);
        EXPECT_EQ(l->first->data, want[k].vertex);
    }
    EXPECT_EQ(touch->refcount, 2);
    EXPECT_EQ(single->refcount, 2);
    RiFacetSegmentLoopListDestroy(&loops, 1, fc::release);
    expectAllReleased();
}
