// The preparation's second cleaning of repaired loops, and the dropping of
// single-point pieces: with repair and clipping asked for, a repaired hole
// keeps the points lying on its sides (samples it may share with a
// neighbouring face) while its repeated point stays removed; a point piece
// inside the loops of a reversed reading leaves the pieces.
#include "facetcover/facetcover_fixture.h"
#include "rifacet/trimloops.h"
#include "rifacet/trimresolve.h"

namespace {

using fc::Ring;

size_t pointsOf(RtSegmentLoop *l) {
    size_t n = 0;
    facetLoopEachSegment(l, [&](RtSegment *) { ++n; });
    return n;
}

struct ResolveCase {
    RtInt32 clip;
    size_t outerPoints, holePoints;
};

class LoopsResolve : public FacetCoverTest, public ::testing::WithParamInterface<ResolveCase> {};

} // namespace

TEST_P(LoopsResolve, RepairedHoleKeepsItsSidePoints) {
    const ResolveCase c = GetParam();
    // Outer square with a point on its left side; a clockwise hole with a
    // point in the middle of its left, top and right sides and one
    // repeated corner.
    const Ring outer = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0.5}};
    const Ring hole = {{0.3, 0.3}, {0.3, 0.5}, {0.3, 0.7}, {0.5, 0.7}, {0.7, 0.7}, {0.7, 0.5}, {0.7, 0.3}, {0.7, 0.3}};
    RtSegmentLoop *list = fc::append(fc::loopOf(outer, 0x81u), fc::loopOf(hole, 0x81u));
    RtFacetTrimPrepare args{};
    args.loops = &list;
    args.box = RtFacetTrimRect{0, 1, 0, 1};
    args.clip = c.clip;
    args.kind = 1; // repair
    ASSERT_EQ(RiFacetLoopsPrepare(&args), 1);
    EXPECT_EQ(args.kind, 2); // something was repaired
    RtSegmentLoop *outerPiece = nullptr, *holePiece = nullptr;
    for (RtSegmentLoop *p = args.pieces; p; p = p->next) {
        if ((p->flags & RI_TRIM_CODE_MASK) == RI_TRIM_CODE_OUTER) outerPiece = p;
        if ((p->flags & RI_TRIM_CODE_MASK) == RI_TRIM_CODE_HOLE) holePiece = p;
    }
    ASSERT_NE(outerPiece, nullptr);
    ASSERT_NE(holePiece, nullptr);
    EXPECT_EQ(pointsOf(outerPiece), c.outerPoints);
    EXPECT_EQ(pointsOf(holePiece), c.holePoints);
    // No two neighbouring points of the hole coincide.
    facetLoopEachSegment(holePiece, [&](RtSegment *s) {
        EXPECT_FALSE(s->x == s->next->x && s->y == s->next->y) << s->x << ", " << s->y;
    });
    RiFacetTrimLoopsFree(&args.pieces);
    RiFacetTrimLoopsFree(&args.boundary);
    RiFacetSegmentLoopListDestroy(&list, 1, fc::release);
    expectAllReleased();
}

// Without clipping the first cleaning stands: every collinear point goes.
INSTANTIATE_TEST_SUITE_P(Clip, LoopsResolve, ::testing::Values(ResolveCase{1, 4, 7}, ResolveCase{0, 4, 4}));

namespace {

RtSegmentLoop *pointLoop(double u, double v, RtNat32 flags, RtSegment *shared = nullptr) {
    RtSegment *s = shared;
    if (!s) {
        const double p[2] = {u, v};
        s = RiFacetSegmentCreate(p, nullptr, nullptr);
        s->next = s;
    }
    return RiFacetSegmentLoopCreateWithLast(flags, s, s, nullptr);
}

} // namespace

TEST_F(FacetCoverTest, DropPiecesLeavesOutPointsInsideAReversedReading) {
    for (RtInt32 reversed : {1, 0}) {
        SCOPED_TRACE(reversed);
        // The working list: a closed square, a degenerate loop and a point.
        RtSegmentLoop *working = fc::loopOf({{0.2, 0.2}, {0.8, 0.2}, {0.8, 0.8}, {0.2, 0.8}}, 0x11u, false);
        working = fc::append(working, fc::loopOf({{0.1, 0.1}, {0.2, 0.2}, {0.3, 0.3}}, 0x201u | 0x4u, false));
        working = fc::append(working, pointLoop(0.05, 0.05, RI_TRIM_LOOP_POINT));
        // Inputs: two points; the pieces share their segments.
        RtSegmentLoop *in1 = pointLoop(0.5, 0.5, RI_TRIM_LOOP_POINT), *in2 = pointLoop(0.9, 0.9, RI_TRIM_LOOP_POINT);
        in1->next = in2;
        RtSegmentLoop *p1 = pointLoop(0, 0, RI_TRIM_LOOP_POINT | RI_TRIM_LOOP_SHARED, in1->first);
        RtSegmentLoop *p2 = pointLoop(0, 0, RI_TRIM_LOOP_POINT | RI_TRIM_LOOP_SHARED, in2->first);
        p1->next = p2;
        RtSegmentLoop *pieces = p1;
        RiFacetLoopsDropPieces(in1, &pieces, &working, reversed);
        // Only the square stays in the working list.
        ASSERT_NE(working, nullptr);
        EXPECT_EQ(working->next, nullptr);
        EXPECT_FALSE(working->flags & (RI_TRIM_LOOP_POINT | RI_TRIM_LOOP_DEGENERATE));
        if (reversed) {
            ASSERT_EQ(pieces, p2);
            EXPECT_EQ(p2->next, nullptr);
            EXPECT_TRUE(in1->flags & RI_TRIM_LOOP_DISCARDED);
        } else {
            EXPECT_EQ(pieces, p1);
            EXPECT_FALSE(in1->flags & RI_TRIM_LOOP_DISCARDED);
        }
        EXPECT_FALSE(in2->flags & RI_TRIM_LOOP_DISCARDED);
        RiFacetTrimLoopsFree(&pieces);
        RiFacetTrimLoopsFree(&working);
        RiFacetTrimLoopsFree(&in1);
    }
}
