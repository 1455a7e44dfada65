// Span regions: insertion with its data offsets, the row chain, lookups,
// walks, enquiries, copies and the set operations, the latter checked against
// a bitmap model over random spans.
#include <algorithm>
#include <random>
#include <set>

#include "scrbuf/region_fixture.h"

namespace {

using Spans = std::vector<RcSpan>;

// ---- Insertion and data offsets ----

struct AddCase {
    // Becomes the last part of the GoogleTest case name through the lambda at the instantiation,
    // so it must be unique within the suite and hold only letters, digits and underscores.
    const char *name;
    // Each span reads {row, x0, x1, data}, with both ends inclusive and data belonging to the
    // pixel at the smaller end.
    Spans added;    // in order
    Spans expected; // the walk afterwards
};

class RegionAddTest : public RegionTest, public ::testing::WithParamInterface<AddCase> {};

// Compares the whole walk, so a leftover piece, a wrong cut or a wrong data offset fails the case
// just as a missing span does.
TEST_P(RegionAddTest, SpansAndDataOffsetsAfterAdding) {
    const AddCase &c = GetParam();
    RtScreenBufferRegion *r = region(c.added);
    EXPECT_EQ(walkSpans(r), c.expected);
}

// A later span wins over earlier ones, and what remains of a cut span keeps the data its pixels
// had. In the split case 6..9 starts six pixels into a span with data 100, hence 106; in the
// overlap case 8..9 starts two pixels into 6..9 with data 60, hence 62. A left remainder keeps its
// data unchanged because its first pixel stays. For reversed ends the data goes to the smaller
// end: 10..1 style input is put in order first, so {10, 5, 1, 7} has data 7 at column 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegionAddTest,
    ::testing::Values(AddCase{"ReversedEnds", {{10, 5, 1, 7}}, {{10, 1, 5, 7}}},
                      AddCase{"InnerSpanSplitsItsHost", {{0, 0, 9, 100}, {0, 3, 5, 500}},
                              {{0, 0, 2, 100}, {0, 3, 5, 500}, {0, 6, 9, 106}}},
                      AddCase{"OverlapOnBothSidesCutsNeighbours", {{0, 0, 4, 50}, {0, 6, 9, 60}, {0, 2, 7, 70}},
                              {{0, 0, 1, 50}, {0, 2, 7, 70}, {0, 8, 9, 62}}},
                      AddCase{"CoveringSpanReplacesAll",
                              {{0, 0, 4, 1}, {0, 6, 8, 2}, {0, 10, 12, 3}, {0, 0, 20, 4}},
                              {{0, 0, 20, 4}}},
                      AddCase{"AdjacentSpansStaySeparate", {{3, 0, 4, 0}, {3, 5, 9, 5}}, {{3, 0, 4, 0}, {3, 5, 9, 5}}},
                      AddCase{"RowsInRowOrder", {{7, 1, 2, 0}, {2, 3, 4, 1}, {5, 0, 0, 2}}, {{2, 3, 4, 1}, {5, 0, 0, 2}, {7, 1, 2, 0}}}),
    [](const auto &info) { return std::string(info.param.name); });

// The span is given as 5..1 with data 7, so 7 belongs to column 1 and column 3 gives 7 + (3 - 1) =
// 9.
TEST_F(RegionTest, PixelDataOffsetFollowsTheSpan) {
    RtScreenBufferRegion *r = region({{10, 5, 1, 7}});
    RtInt32 data = -1;
    EXPECT_EQ(RiScreenBufferRegionGetSpanData(r, 10, 3, 3, &data), 0u);
    EXPECT_EQ(data, 9);
    RtInt32 x0 = 0, x1 = 0;
    EXPECT_EQ(RiScreenBufferRegionGetSpanByPixel(r, 10, 3, &x0, &x1), 0u);
    EXPECT_EQ(x0, 1);
    EXPECT_EQ(x1, 5);
    // Column 6 is the first one past the span and row 11 has no spans; both answer status 2, which
    // means nothing was found and differs from the bad argument status.
    EXPECT_EQ(RiScreenBufferRegionGetSpanByPixel(r, 10, 6, &x0, &x1), 2u);
    EXPECT_EQ(RiScreenBufferRegionGetSpanData(r, 11, 3, 3, &data), 2u);
}

// The two spans touch at 9 and 10 but are not merged. Columns 3..12 are therefore not contained,
// although each of these pixels is in the region; callers that need pixel coverage must not rely
// on the span test.
TEST_F(RegionTest, ContainmentNeedsOneSpan) {
    RtScreenBufferRegion *r = region({{0, 0, 9, 0}, {0, 10, 19, 10}});
    EXPECT_EQ(RiScreenBufferRegionContainsSpan(r, 0, 3, 12), 0);
    // The ends may come in either order: 12..3 gives the same answer as 3..12, and 9..2 lies
    // within the first span.
    EXPECT_EQ(RiScreenBufferRegionContainsSpan(r, 0, 12, 3), 0);
    EXPECT_EQ(RiScreenBufferRegionContainsSpan(r, 0, 9, 2), 1);
    EXPECT_EQ(RiScreenBufferRegionContainsPixel(r, 0, 12), 1);
    EXPECT_EQ(RiScreenBufferRegionContainsPixel(r, 0, 20), 0);
    EXPECT_EQ(RiScreenBufferRegionContainsPixel(r, 1, 5), 0);
    // A partial overlap still finds the span's data for the first pixel.
    RtInt32 data = -1;
    // Columns 8..12 run past the end of the span 0..9, yet the call succeeds with the data of
    // column 8, which is 0 + 8.
    EXPECT_EQ(RiScreenBufferRegionGetSpanData(r, 0, 8, 12, &data), 0u);
    EXPECT_EQ(data, 8);
}

// Row 40 comes after row 100, so the row table has to grow at its front and its base has to move
// down to 40 or below. Entries are found by row minus rowBase, which is why the base must be
// subtracted at each access.
TEST_F(RegionTest, FrontGrowthKeepsTheChainBothWays) {
    RtScreenBufferRegion *r = region({{100, 0, 1, 0}, {40, 2, 3, 0}});
    EXPECT_LE(r->rowBase, 40);
    EXPECT_EQ(walkSpans(r), (Spans{{40, 2, 3, 0}, {100, 0, 1, 0}}));
    // These references serve only until the next add. The checks after it index the table afresh,
    // so they do not depend on the entries staying where they are in memory.
    const RtScreenBufferRowEntry &at40 = r->rows[40 - r->rowBase];
    const RtScreenBufferRowEntry &at100 = r->rows[100 - r->rowBase];
    // The links are distances in rows, not indices or pointers: 100 - 40 = 60, stored forward at
    // row 40 and back at row 100.
    EXPECT_EQ(at40.forward, 60u);
    EXPECT_EQ(at100.back, 60u);
    // A row between the two links into the middle of the chain.
    EXPECT_EQ(RiScreenBufferRegionAddSpan(r, 70, 5, 5, 0), 0u);
    // Linking row 70 in splits the distance of 60 into 70 - 40 = 30 and 100 - 70 = 30. Both
    // neighbours have to change along with the new entry, or one direction of the chain would skip
    // row 70.
    EXPECT_EQ(r->rows[40 - r->rowBase].forward, 30u);
    EXPECT_EQ(r->rows[70 - r->rowBase].back, 30u);
    EXPECT_EQ(r->rows[70 - r->rowBase].forward, 30u);
    EXPECT_EQ(r->rows[100 - r->rowBase].back, 30u);
}

// Rows 65536 or more apart would overflow 16-bit distances and break the
// chain; the walk must still reach every row, also after a set operation
// that removes the rows in between.
TEST_F(RegionTest, RowsFarApartStayInTheChain) {
    // The neighbouring rows end up 70000 apart. Cut to 16 bits that distance would be 70000 -
    // 65536 = 4464, and the walk would land on a row that has no spans. Row -70000 also makes the
    // table grow at its front after rows above it exist.
    RtScreenBufferRegion *r = region({{0, 0, 1, 0}, {70000, 2, 3, 0}, {-70000, 4, 5, 0}, {140000, 6, 6, 0}});
    EXPECT_EQ(walkSpans(r), (Spans{{-70000, 4, 5, 0}, {0, 0, 1, 0}, {70000, 2, 3, 0}, {140000, 6, 6, 0}}));
    RtScreenBufferRegion *b = region({{0, 0, 1, 0}, {140000, 6, 6, 0}});
    // Rows -70000 and 70000 have no partner in b and drop out, which leaves a single gap of 140000
    // between the remaining two rows, wider than any gap before the operation.
    EXPECT_EQ(RiScreenBufferRegionIntersection(r, b), 0u);
    EXPECT_EQ(walkSpans(r), (Spans{{0, 0, 1, 0}, {140000, 6, 6, 0}}));
}

// ---- Walks ----

TEST_F(RegionTest, WalkDeliversRowsInOrderThenEndsForGood) {
    // Row 7 is added before row 2, so the order of the walk cannot come from the order of
    // insertion.
    RtScreenBufferRegion *r = region({{7, 4, 6, 3}, {2, 0, 1, 0}});
    RtInt32 handle = 0;
    ASSERT_EQ(RiScreenBufferRegionAccessBegin(r, &handle), 0u);
    // Handles count from 1; 0 is left over to mean that no walk was begun.
    EXPECT_EQ(handle, 1);
    RtInt32 row, x0, x1, data;
    RtEnum status;
    ASSERT_EQ(RiScreenBufferRegionSpanAccessNext(r, handle, &row, &x0, &x1, &data, &status), 0u);
    EXPECT_EQ(status, RI_SCREEN_BUFFER_WALK_SPAN);
    EXPECT_EQ(row, 2);
    ASSERT_EQ(RiScreenBufferRegionSpanAccessNext(r, handle, &row, &x0, &x1, &data, &status), 0u);
    EXPECT_EQ(status, RI_SCREEN_BUFFER_WALK_SPAN);
    EXPECT_EQ((RcSpan{row, x0, x1, data}), (RcSpan{7, 4, 6, 3}));
    // Asks twice, since a walk that has ended must keep answering the end instead of starting over
    // or stepping on from a stale position.
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(RiScreenBufferRegionSpanAccessNext(r, handle, &row, &x0, &x1, &data, &status), 0u);
        EXPECT_EQ(status, RI_SCREEN_BUFFER_WALK_END);
    }
    EXPECT_EQ(RiScreenBufferRegionAccessEnd(r, handle), 0u);
}

// A region has ten walk slots, handed out in ascending order while none has been given back.
TEST_F(RegionTest, TenWalkersAtMost) {
    RtScreenBufferRegion *r = region({{0, 0, 0, 0}});
    for (RtInt32 i = 1; i <= 10; ++i) {
        RtInt32 handle = -1;
        EXPECT_EQ(RiScreenBufferRegionAccessBegin(r, &handle), 0u);
        EXPECT_EQ(handle, i);
    }
    RtInt32 handle = -1;
    // The eleventh walk is refused with status 2, and the handle is set to 0, overwriting the -1,
    // so a caller that ignores the status does not go on with an old handle.
    EXPECT_EQ(RiScreenBufferRegionAccessBegin(r, &handle), 2u);
    EXPECT_EQ(handle, 0);
    RtEnum status;
    // Handles 0 and 11 lie just outside the valid range 1..10, and are bad arguments for stepping
    // as well as for ending.
    EXPECT_EQ(RiScreenBufferRegionSpanAccessNext(r, 11, nullptr, nullptr, nullptr, nullptr, &status), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiScreenBufferRegionSpanAccessNext(r, 0, nullptr, nullptr, nullptr, nullptr, &status), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiScreenBufferRegionAccessEnd(r, 11), RI_ERR_BAD_ARG);
    // With the other nine slots still taken, slot 4 is the one free place, so the next walk must
    // receive exactly that handle.
    EXPECT_EQ(RiScreenBufferRegionAccessEnd(r, 4), 0u);
    EXPECT_EQ(RiScreenBufferRegionAccessBegin(r, &handle), 0u);
    EXPECT_EQ(handle, 4);
}

// A span given back while a walk stands on it: the walk goes on with what
// follows it.
TEST_F(RegionTest, WalkSurvivesItsSpanBeingReplaced) {
    RtScreenBufferRegion *r = region({{0, 0, 2, 0}, {0, 5, 6, 0}, {1, 0, 0, 0}});
    RtInt32 handle = 0, row, x0, x1, data;
    RtEnum status;
    ASSERT_EQ(RiScreenBufferRegionAccessBegin(r, &handle), 0u);
    ASSERT_EQ(RiScreenBufferRegionSpanAccessNext(r, handle, &row, &x0, &x1, &data, &status), 0u);
    // Makes sure that the walk stands on the span 0..2 before the next add covers it; otherwise
    // the replacement would not touch the walk at all.
    ASSERT_EQ(x0, 0);
    ASSERT_EQ(RiScreenBufferRegionAddSpan(r, 0, 0, 3, 9), 0u);
    ASSERT_EQ(RiScreenBufferRegionSpanAccessNext(r, handle, &row, &x0, &x1, &data, &status), 0u);
    // The walk delivers the new span 0..3 although columns 0..2 were already delivered with the
    // old one. A caller that changes a region during a walk has to expect pixels a second time.
    EXPECT_EQ((RcSpan{row, x0, x1, data}), (RcSpan{0, 0, 3, 9}));
    ASSERT_EQ(RiScreenBufferRegionSpanAccessNext(r, handle, &row, &x0, &x1, &data, &status), 0u);
    EXPECT_EQ((RcSpan{row, x0, x1, data}), (RcSpan{0, 5, 6, 0}));
    EXPECT_EQ(RiScreenBufferRegionAccessEnd(r, handle), 0u);
}

// ---- Enquiries ----

TEST_F(RegionTest, EnquiriesAnswerBoundsKindAndArea) {
    RtScreenBufferRegion *r = region({{3, 2, 8, 0}, {5, 0, 4, 0}});
    RtData d{};
    ASSERT_EQ(RiScreenBufferRegionEnquire(r, RI_SCREEN_BUFFER_REGION_BOUNDS, &d), 0u);
    // The answer is a pointer to four numbers in the order smallest x, largest x, first row, last
    // row: columns 0..8 and rows 3..5 here. The test does not free it.
    const RtNat32 *b = static_cast<const RtNat32 *>(d.u.ptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(std::vector<RtNat32>(b, b + 4), (std::vector<RtNat32>{0, 8, 3, 5}));
    ASSERT_EQ(RiScreenBufferRegionEnquire(r, RI_SCREEN_BUFFER_REGION_KIND, &d), 0u);
    EXPECT_EQ(d.type, (RtType)RI_TYPE_ENUM);
    EXPECT_EQ(d.u.n32, 0x450002u);
    ASSERT_EQ(RiScreenBufferRegionEnquire(r, RI_SCREEN_BUFFER_REGION_AREA, &d), 0u);
    EXPECT_EQ(d.type, (RtType)RI_TYPE_NAT32);
    // Both ends count: 2..8 has 7 pixels and 0..4 has 5, together 12.
    EXPECT_EQ(d.u.n32, 12u);
    EXPECT_EQ(RiScreenBufferRegionEnquire(r, 0x450009u, &d), RI_ERR_BAD_ARG);
}

// ---- Set operations ----

struct SetCase {
    const char *name;
    Spans a, b;
    // The difference is symmetric: it holds the pixels that lie in exactly one of the regions, so
    // pixels found in b alone belong to it as well.
    Spans difference, intersection; // as pixel runs with data 0
};

class RegionSetTest : public RegionTest, public ::testing::WithParamInterface<SetCase> {};

// Pixels of a span list, ignoring how they are cut into spans.
std::set<std::pair<RtInt32, RtInt32>> pixelSet(const Spans &spans) {
    // Two results that cut the same pixels at different places give equal sets, so the expected
    // lists need not match the operation's own cuts. The far end x1 is included.
    std::set<std::pair<RtInt32, RtInt32>> out;
    for (const RcSpan &s : spans)
        for (RtInt32 x = s.x0; x <= s.x1; ++x) out.insert({s.row, x});
    return out;
}

TEST_P(RegionSetTest, DifferenceAndIntersectionByPixel) {
    const SetCase &c = GetParam();
    RtScreenBufferRegion *a = region(c.a);
    RtScreenBufferRegion *b = region(c.b);
    // The operation writes its result into its first argument, which is why the intersection below
    // starts from a second region built from the same spans, while b serves both calls.
    EXPECT_EQ(RiScreenBufferRegionDifference(a, b), 0u);
    EXPECT_EQ(pixelSet(walkSpans(a)), pixelSet(c.difference));
    EXPECT_EQ(walkSpans(b).size(), c.b.size()) << "b is unchanged";
    RtScreenBufferRegion *a2 = region(c.a);
    EXPECT_EQ(RiScreenBufferRegionIntersection(a2, b), 0u);
    EXPECT_EQ(pixelSet(walkSpans(a2)), pixelSet(c.intersection));
    // The result of an intersection carries data 0 even where a had another value, as in the first
    // case, where a's span has data 3.
    for (const RcSpan &s : walkSpans(a2)) EXPECT_EQ(s.data, 0);
}

// In the case of one span against two, 0..10 loses 2..3 and 5..6, and 0..1, 4..4 and 7..10 are
// left. Swapping the regions gives the same lists, since both operations are symmetric. In the
// case of adjacent spans the common run 3..6 crosses the seam between 4 and 5, so the operation
// must not stop at the end of a's first span.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegionSetTest,
    ::testing::Values(
        SetCase{"DifferenceCutsTheCommonPart", {{0, 0, 10, 3}}, {{0, 0, 5, 0}}, {{0, 6, 10, 0}}, {{0, 0, 5, 0}}},
        SetCase{"DisjointSpansBothKept", {{0, 0, 4, 0}}, {{0, 6, 9, 0}}, {{0, 0, 4, 0}, {0, 6, 9, 0}}, {}},
        SetCase{"OverlapAtTheEnd", {{0, 0, 10, 0}}, {{0, 5, 20, 0}}, {{0, 0, 4, 0}, {0, 11, 20, 0}}, {{0, 5, 10, 0}}},
        SetCase{"OneSpanAgainstTwo", {{0, 0, 10, 0}}, {{0, 2, 3, 0}, {0, 5, 6, 0}},
                {{0, 0, 1, 0}, {0, 4, 4, 0}, {0, 7, 10, 0}}, {{0, 2, 3, 0}, {0, 5, 6, 0}}},
        SetCase{"TwoSpansAgainstOne", {{0, 2, 3, 0}, {0, 5, 6, 0}}, {{0, 0, 10, 0}},
                {{0, 0, 1, 0}, {0, 4, 4, 0}, {0, 7, 10, 0}}, {{0, 2, 3, 0}, {0, 5, 6, 0}}},
        SetCase{"AdjacentSpansActAsOneRun", {{0, 0, 4, 0}, {0, 5, 9, 0}}, {{0, 3, 6, 0}},
                {{0, 0, 2, 0}, {0, 7, 9, 0}}, {{0, 3, 6, 0}}},
        SetCase{"RowsOfOnlyOneRegion", {{1, 0, 3, 0}, {4, 0, 3, 0}}, {{2, 0, 3, 0}, {4, 2, 2, 0}},
                {{1, 0, 3, 0}, {2, 0, 3, 0}, {4, 0, 1, 0}, {4, 3, 3, 0}}, {{4, 2, 2, 0}}},
        SetCase{"WithAnEmptyRegion", {{0, 0, 10, 4}}, {}, {{0, 0, 10, 0}}, {}}),
    [](const auto &info) { return std::string(info.param.name); });

// The union works like adding b's spans to a with data 0: b's own 50 and 60 are dropped, 3..5 is
// overwritten with 0, and the remainder 6..9 keeps 100 + 6 = 106.
TEST_F(RegionTest, UnionAddsSpansWithDataZero) {
    RtScreenBufferRegion *a = region({{0, 0, 9, 100}});
    RtScreenBufferRegion *b = region({{0, 3, 5, 50}, {2, 1, 1, 60}});
    EXPECT_EQ(RiScreenBufferRegionUnion(a, b), 0u);
    EXPECT_EQ(walkSpans(a), (Spans{{0, 0, 2, 100}, {0, 3, 5, 0}, {0, 6, 9, 106}, {2, 1, 1, 0}}));
    // A region united with itself keeps its pixels.
    EXPECT_EQ(RiScreenBufferRegionUnion(a, a), 0u);
    // Ten pixels in row 0 and one in row 2.
    EXPECT_EQ(pixelSet(walkSpans(a)).size(), 11u);
}

TEST_F(RegionTest, CopyKeepsSpansAndData) {
    RtScreenBufferRegion *a = region({{4, 0, 9, 100}, {1, 3, 5, 7}, {4, 12, 14, 30}});
    RtScreenBufferRegion *c = RiScreenBufferRegionCopy(a);
    ASSERT_NE(c, nullptr);
    // This region did not come from region(), so it has to be entered in the fixture's list by
    // hand.
    regions.push_back(c);
    EXPECT_EQ(walkSpans(c), walkSpans(a));
}

// Random spans on two regions against a bitmap model: the data offset of
// every pixel after insertion, the set operations by pixel, and the shape of
// every result (sorted, disjoint spans).
TEST_F(RegionTest, RandomSpansAgreeWithABitmapModel) {
    const unsigned seed = testSeed();
    std::mt19937 rng(seed);
    // EXPECT failures, and ASSERT failures inside the lambda, do not leave this test, so the loop
    // condition stops it after the first round that fails.
    for (int round = 0; round < 60 && !HasFailure(); ++round) {
        const int rows = 1 + (int)(rng() % 30), width = 1 + (int)(rng() % 50);
        // Shifts the rows to between -100 and 128, so negative rows and row tables that do not
        // begin at 0 are covered.
        const int rowShift = (int)(rng() % 200) - 100;
        RcPixels model[2];
        RtScreenBufferRegion *rg[2] = {region(), region()};
        for (int k = 0; k < 2; ++k) {
            const int n = (int)(rng() % 40);
            for (int i = 0; i < n; ++i) {
                const RtInt32 row = rowShift + (int)(rng() % rows);
                // Columns run from -5 to at most 44 and the ends come in either order. The narrow
                // range makes overlaps, splits and full covers frequent.
                RtInt32 x0 = (int)(rng() % width) - 5, x1 = (int)(rng() % width) - 5;
                const RtInt32 data = (RtInt32)(rng() % 1000);
                ASSERT_EQ(RiScreenBufferRegionAddSpan(rg[k], row, x0, x1, data), 0u);
                // The swap comes after the call: the region has to order the ends itself, and the
                // model then follows the same rule. With ends 8 and 5 and data 100, column 5 gets
                // 100 and column 8 gets 103.
                if (x0 > x1) std::swap(x0, x1);
                for (RtInt32 x = x0; x <= x1; ++x) model[k][{row, x}] = data + (x - x0);
            }
            // Comparing the complete maps also finds pixels the region should not have; the loop
            // after it asks for the model's pixels one by one through the lookups, which take
            // another path than the walk.
            ASSERT_EQ(pixelsOf(rg[k]), model[k]) << "seed " << seed << " round " << round;
            for (const auto &[at, data] : model[k]) {
                RtInt32 got = -1;
                ASSERT_EQ(RiScreenBufferRegionGetSpanData(rg[k], at.first, at.second, at.second, &got), 0u);
                ASSERT_EQ(got, data) << "seed " << seed;
                ASSERT_EQ(RiScreenBufferRegionContainsPixel(rg[k], at.first, at.second), 1);
            }
        }
        // The number in which picks the pixel rule to expect: 0 for either region, 1 for exactly
        // one, 2 for both. The lambda returns nothing, as ASSERT needs, and a failed ASSERT leaves
        // only the lambda.
        auto check = [&](RtStatus (*op)(RtScreenBufferRegion *, const RtScreenBufferRegion *), int which,
                         const char *name) {
            // Works on a copy, because the operation overwrites its first argument and rg[0] must
            // still agree with model[0] for the next one.
            RtScreenBufferRegion *a = RiScreenBufferRegionCopy(rg[0]);
            ASSERT_NE(a, nullptr);
            regions.push_back(a);
            ASSERT_EQ(op(a, rg[1]), 0u);
            std::set<std::pair<RtInt32, RtInt32>> expected;
            // Goes through both models, since b's own pixels belong to the union and the
            // difference; pixels met twice fall together in the set.
            for (int k = 0; k < 2; ++k)
                for (const auto &px : model[k]) {
                    const bool inA = model[0].count(px.first) != 0, inB = model[1].count(px.first) != 0;
                    if ((which == 0 && (inA || inB)) || (which == 1 && inA != inB) || (which == 2 && inA && inB))
                        expected.insert(px.first);
                }
            const Spans got = walkSpans(a);
            EXPECT_EQ(pixelSet(got), expected) << name << ", seed " << seed << " round " << round;
            // The pixel set would hide spans that overlap, so neighbours in a row are compared
            // directly. Touching spans such as 0..4 and 5..9 are allowed.
            for (size_t i = 1; i < got.size(); ++i) {
                if (got[i].row == got[i - 1].row) {
                    EXPECT_GT(got[i].x0, got[i - 1].x1) << name << ", seed " << seed;
                }
            }
            RtData area{};
            EXPECT_EQ(RiScreenBufferRegionEnquire(a, RI_SCREEN_BUFFER_REGION_AREA, &area), 0u);
            EXPECT_EQ(area.u.n32, expected.size()) << name << ", seed " << seed;
            for (const auto &px : expected)
                EXPECT_EQ(RiScreenBufferRegionContainsPixel(a, px.first, px.second), 1) << name << ", seed " << seed;
        };
        check(RiScreenBufferRegionUnion, 0, "union");
        check(RiScreenBufferRegionDifference, 1, "difference");
        check(RiScreenBufferRegionIntersection, 2, "intersection");
    }
}

// ---- Failures ----

RtFunc g_allocate = nullptr;
// The number of allocations still granted before the next one fails; the tests set it just before
// the call under test.
int g_allocationsLeft = -1; // -1: no limit

// With a count of 1 the first call is served and lowers it to 0, and the next gets null. Zero
// stays zero, so the failure lasts until a test resets the count.
void *failingAllocate(RtFreeList *list) {
    if (g_allocationsLeft == 0) return nullptr;
    if (g_allocationsLeft > 0) --g_allocationsLeft;
    return ((RtFreeListAllocateProc)g_allocate)(list);
}

// Puts a counting allocator in front of the free list's own, so a test can make the allocation of
// its choice fail.
class RegionFailureTest : public RegionTest {
protected:
    void SetUp() override {
        RegionTest::SetUp();
        // The original has to be read before the new one is set; afterwards the lookup would give
        // failingAllocate, which would then call itself without end.
        g_allocate = RiCallBackGet(RI_CALLBACK_FREELIST_ALLOCATE);
        ASSERT_NE(g_allocate, nullptr);
        ASSERT_EQ(RiCallBackSet(RI_CALLBACK_FREELIST_ALLOCATE, (RtFunc)failingAllocate), 0u);
    }
    void TearDown() override {
        // A failed ASSERT can leave a test with the limit still set, so it is lifted here, and the
        // original allocator goes back in before the base class cleans up.
        g_allocationsLeft = -1;
        RiCallBackSet(RI_CALLBACK_FREELIST_ALLOCATE, g_allocate);
        RegionTest::TearDown();
    }
};

// A set operation that runs out of span nodes part way answers the failure
// and leaves a as it was, rather than answering success with a part of the
// result in a.
TEST_F(RegionFailureTest, SetOperationsOutOfMemoryLeaveTheRegionUnchanged) {
    const Spans as = {{0, 0, 10, 100}, {1, 0, 3, 200}, {3, 5, 9, 300}};
    const Spans bs = {{0, 2, 3, 0}, {0, 5, 6, 0}, {2, 0, 4, 0}, {3, 0, 6, 0}};
    for (RtStatus (*op)(RtScreenBufferRegion *, const RtScreenBufferRegion *) :
         {RiScreenBufferRegionDifference, RiScreenBufferRegionIntersection}) {
        bool succeeded = false;
        // Grants one allocation more in each round until the operation succeeds, so the failure
        // moves through its allocations one by one. Both regions are built anew before the limit
        // is set, and the limit is lifted before the checks.
        for (int k = 0; k < 40 && !succeeded; ++k) {
            RtScreenBufferRegion *a = region(as);
            RtScreenBufferRegion *b = region(bs);
            g_allocationsLeft = k;
            const RtStatus st = op(a, b);
            g_allocationsLeft = -1;
            if (st == 0) {
                succeeded = true;
            } else {
                EXPECT_EQ(st, RI_ERR_NO_MEMORY) << "k " << k;
                EXPECT_EQ(walkSpans(a), as) << "k " << k;
            }
            EXPECT_EQ(walkSpans(b), bs) << "k " << k;
        }
        // Without this check an operation that fails in all 40 rounds would pass the test.
        EXPECT_TRUE(succeeded);
    }
}

// Out of span nodes while adding, also when the span must split another:
// the region keeps its spans.
TEST_F(RegionFailureTest, AddSpanOutOfMemoryLeavesTheRegionUnchanged) {
    const Spans before = {{0, 0, 9, 100}};
    // Splitting 0..9 at 3..5 takes two further nodes, one for the new span and one for the
    // remainder 6..9. Zero granted fails at the first and one granted at the second; either way
    // 0..9 must stay whole.
    for (int k = 0; k < 2; ++k) {
        RtScreenBufferRegion *r = region(before);
        g_allocationsLeft = k;
        EXPECT_EQ(RiScreenBufferRegionAddSpan(r, 0, 3, 5, 1), RI_ERR_NO_MEMORY);
        g_allocationsLeft = -1;
        EXPECT_EQ(walkSpans(r), before);
    }
    RtScreenBufferRegion *source = region(before);
    g_allocationsLeft = 0;
    EXPECT_EQ(RiScreenBufferRegionCreate(), nullptr);
    EXPECT_EQ(RiScreenBufferRegionCopy(source), nullptr);
}

} // namespace

namespace {

// Once the module has stopped, every region went with its free lists: late
// calls are refused instead of starting a fresh state (which would take back
// nodes it never handed out); a new start serves again.
TEST_F(RegionTest, CallsAfterTheStopAreRefused) {
    // Created directly and not through region(), so the fixture's list holds no pointer to it once
    // the stop has released it.
    RtScreenBufferRegion *late = RiScreenBufferRegionCreate();
    ASSERT_NE(late, nullptr);
    ASSERT_EQ(RiScreenBufferRegionAddSpan(late, 0, 0, 5, 0), 0u);
    RiScreenBufferPlanesStop();
    EXPECT_EQ(RiScreenBufferRegionDestroy(late), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiScreenBufferRegionCreate(), nullptr);
    // A call for data descriptors is refused as well, with its own failure value 0, and does not
    // start the module again.
    EXPECT_EQ(RiScreenBufferDataDescCreateFromName(0), 0u);
    ASSERT_EQ(RiScreenBufferPlanesStart(), 0u);
    EXPECT_NE(region(), nullptr);
}

} // namespace

namespace {

// A set operation exchanges a's spans: a walk that stood on one of the old
// spans ends instead of following a span that has been given back.
TEST_F(RegionTest, SetOperationEndsAWalkUnderWay) {
    RtScreenBufferRegion *a = region({{0, 0, 9, 0}, {1, 0, 9, 0}});
    RtScreenBufferRegion *b = region({{0, 2, 3, 0}});
    RtInt32 handle = 0, row, x0, x1, data;
    RtEnum status;
    ASSERT_EQ(RiScreenBufferRegionAccessBegin(a, &handle), 0u);
    ASSERT_EQ(RiScreenBufferRegionSpanAccessNext(a, handle, &row, &x0, &x1, &data, &status), 0u);
    ASSERT_EQ(status, RI_SCREEN_BUFFER_WALK_SPAN);
    // The walk stands on row 0 here. Unlike a single added span, after which a walk goes on, this
    // replaces the whole chain, so the walk does not even deliver the new span 2..3.
    ASSERT_EQ(RiScreenBufferRegionIntersection(a, b), 0u);
    ASSERT_EQ(RiScreenBufferRegionSpanAccessNext(a, handle, &row, &x0, &x1, &data, &status), 0u);
    EXPECT_EQ(status, RI_SCREEN_BUFFER_WALK_END);
    // A walk that was ended by the operation still holds its slot and has to be given back.
    EXPECT_EQ(RiScreenBufferRegionAccessEnd(a, handle), 0u);
    EXPECT_EQ(walkSpans(a), (Spans{{0, 2, 3, 0}}));
}

} // namespace
