// Data descriptions and named planes: the predefined descriptions, data
// names, unions and subsets, plane ids, and storing and reading spans
// through regions across block boundaries.
#include <cstring>
#include <numeric>

#include "scrbuf/region_fixture.h"

namespace {

// The description tests go through descOf and entriesOf, which convert between a vector of Entry
// and the parallel arrays the library works with. The plane tests follow one order: take an id,
// create the plane, allocate its first block, store spans, then read them through a region whose
// spans say at which record each run of pixels begins. Storing does not enter a span in the
// region, so tests add it or build a region that matches. Several tests expect literal ids such as
// 1, so every test has to start with fresh tables.
struct Entry {
    RtNat32 name;
    RtType type;
    RtNat32 count;
    RtNat32 spare;
    bool operator==(const Entry &o) const {
        return name == o.name && type == o.type && count == o.count && spare == o.spare;
    }
};
// GoogleTest finds this operator by argument-dependent lookup and uses it to print the entries
// when a comparison fails.
std::ostream &operator<<(std::ostream &os, const Entry &e) {
    return os << "{" << e.name << ", type " << e.type << ", " << e.count << ", " << e.spare << "}";
}

// The enquiry hands back pointers to arrays that are not freed here; copying the values into a
// vector lets tests compare whole descriptions with one ==.
std::vector<Entry> entriesOf(RtNat32 id) {
    RtNat32 n = 0, *names = nullptr, *counts = nullptr, *spares = nullptr;
    RtType *types = nullptr;
    EXPECT_EQ(RiScreenBufferDataDescEnquire(id, &n, &names, &types, &counts, &spares), 0u);
    std::vector<Entry> out;
    for (RtNat32 i = 0; i < n; ++i) out.push_back({names[i], types[i], counts[i], spares[i]});
    return out;
}

RtNat32 descOf(const std::vector<Entry> &entries) {
    std::vector<RtNat32> names, counts, spares;
    std::vector<RtType> types;
    for (const Entry &e : entries) {
        names.push_back(e.name);
        types.push_back(e.type);
        counts.push_back(e.count);
        spares.push_back(e.spare);
    }
    return RiScreenBufferDataDescCreate((RtNat32)entries.size(), names.data(), types.data(), counts.data(),
                                        spares.data(), nullptr);
}

using DataDescTest = RegionTest;

TEST_F(DataDescTest, PredefinedDescriptions) {
    // The position is the index passed to the call, which is not always the name stored: indices 7
    // and 8 hold names 8 and 7, and indices 11, 12 and 13 all hold name 11.
    const Entry expected[18] = {
        {0, RI_TYPE_FLOAT, 2, 0},    {1, RI_TYPE_FLOAT, 8, 0},   {2, RI_TYPE_FLOAT, 2, 0},
        {3, RI_TYPE_FLOAT, 8, 0},    {4, RI_TYPE_VECTOR, 2, 0},  {5, RI_TYPE_VECTOR, 1, 0},
        {6, RI_TYPE_VECTOR, 1, 0},   {8, RI_TYPE_COLOUR, 1, 0},  {7, RI_TYPE_COLOUR, 1, 0},
        {9, RI_TYPE_FLOAT, 1, 0},    {10, RI_TYPE_FLOAT, 1, 0},  {11, RI_TYPE_FLOAT, 1, 0},
        {11, RI_TYPE_FLOAT, 1, 0},   {11, RI_TYPE_FLOAT, 1, 0},  {14, RI_TYPE_FLOAT, 1, 0},
        {15, RI_TYPE_BOOLEAN, 1, 0}, {16, RI_TYPE_BOOLEAN, 1, 0}, {17, RI_TYPE_COLOUR, 1, 0},
    };
    for (RtNat32 i = 0; i < 18; ++i) {
        const RtNat32 id = RiScreenBufferDataDescCreateFromName(i);
        // Ids start at 1 and follow the order of creation, so index 0 gets id 1 and index 17 gets
        // id 18. That leaves 0 free to mean that no description was made.
        EXPECT_EQ(id, i + 1) << "index " << i;
        EXPECT_EQ(entriesOf(id), std::vector<Entry>{expected[i]}) << "index " << i;
    }
    EXPECT_EQ(RiTypeGetTypeSize(RI_TYPE_COLOUR), 24u);
    // 18 is the first index past the table, and 0xFFFFFFFF would catch a bounds check that adds to
    // the index and wraps.
    for (RtNat32 index : {18u, 19u, 20u, 0xFFFFFFFFu}) EXPECT_EQ(RiScreenBufferDataDescCreateFromName(index), 0u);
}

TEST_F(DataDescTest, IdsAndDataNamesCount) {
    EXPECT_EQ(descOf({{1, RI_TYPE_FLOAT, 1, 0}}), 1u);
    // A description without entries is valid and uses up an id like any other.
    EXPECT_EQ(descOf({}), 2u);
    RtNat32 name = 0;
    EXPECT_EQ(RiScreenBufferGetNextDataName(&name), 0u);
    // New data names count from 20, above the predefined names, and independently of the two
    // description ids taken above.
    EXPECT_EQ(name, 20u);
    EXPECT_EQ(RiScreenBufferGetNextDataName(&name), 0u);
    EXPECT_EQ(name, 21u);
    EXPECT_EQ(RiScreenBufferDataDescDestroy(1), 0u);
    // The first destroy removed the id, so a repeat answers 2 for an unknown id instead of
    // succeeding again.
    EXPECT_EQ(RiScreenBufferDataDescDestroy(1), 2u);
    RtNat32 n;
    EXPECT_EQ(RiScreenBufferDataDescEnquire(1, &n, nullptr, nullptr, nullptr, nullptr), 2u);
}

TEST_F(DataDescTest, SubsetsAndUnions) {
    const RtNat32 a = descOf({{3, RI_TYPE_FLOAT, 1, 0}});
    const RtNat32 b = descOf({{1, RI_TYPE_FLOAT, 1, 0}, {3, RI_TYPE_COLOUR, 2, 0}});
    const RtNat32 none = descOf({});
    // Only names decide: name 3 is one float in a and two colours in b, yet a counts as a subset
    // of b.
    EXPECT_EQ(RiScreenBufferDataDescIsSubSet(a, b), 1u);
    EXPECT_EQ(RiScreenBufferDataDescIsSubSet(b, a), 0u);
    EXPECT_EQ(RiScreenBufferDataDescIsSubSet(none, a), 1u);
    // An unknown id answers 2, which keeps it apart from the yes and no answers 1 and 0.
    EXPECT_EQ(RiScreenBufferDataDescIsSubSet(a, 99), 2u);

    const RtNat32 u = descOf({{1, RI_TYPE_FLOAT, 1, 0}, {3, RI_TYPE_FLOAT, 1, 0}});
    const RtNat32 v = descOf({{3, RI_TYPE_COLOUR, 4, 0}, {5, RI_TYPE_VECTOR, 2, 7}});
    // The union is written into the first description. Name 3 is in both, and u keeps its own
    // single float rather than v's four colours; only name 5 is added, with its spare value 7.
    EXPECT_EQ(RiScreenBufferDataDescUnion(u, v), 0u);
    EXPECT_EQ(entriesOf(u), (std::vector<Entry>{{1, RI_TYPE_FLOAT, 1, 0}, {3, RI_TYPE_FLOAT, 1, 0},
                                                {5, RI_TYPE_VECTOR, 2, 7}}));
    // Joining a description with itself must neither duplicate entries nor disturb the list while
    // it is being read.
    EXPECT_EQ(RiScreenBufferDataDescUnion(u, u), 0u);
    EXPECT_EQ(entriesOf(u).size(), 3u);
    EXPECT_EQ(RiScreenBufferDataDescUnion(u, 99), 2u);
}

// ---- Named planes ----

class PlaneTest : public RegionTest {
protected:
    void SetUp() override {
        RegionTest::SetUp();
        for (RtScreenBuffer &b : buffers) {
            // These buffers are plain structs that the library did not create; zeroed memory and
            // the tag are all that is set up for the plane calls.
            std::memset(&b, 0, sizeof b);
            b.tag = RI_SCREEN_BUFFER_TAG;
        }
        colourDesc = RiScreenBufferDataDescCreateFromName(7); // 24 bytes per pixel
        ASSERT_NE(colourDesc, 0u);
    }
    // A plane of 24-byte records with its first block.
    RtNat32 plane() {
        RtNat32 id = 0;
        EXPECT_EQ(RiScreenBufferPlaneGetNextId(&buffers[0], &id), 0u);
        EXPECT_EQ(RiScreenBufferPlaneCreate(&buffers[0], 0, id, colourDesc), 0u);
        EXPECT_EQ(RiScreenBufferPlaneAllocateData(&buffers[0], 0, id), 0u);
        return id;
    }
    // Records of n pixels: three doubles each, counting up from `first`.
    static std::vector<double> records(int n, double first) {
        // Pixel k begins at first + 3k, so records(2, 1000.0) holds 1000 to 1005 and a misplaced
        // record is visible in its values.
        std::vector<double> v((size_t)n * 3);
        std::iota(v.begin(), v.end(), first);
        return v;
    }
    std::vector<double> read(RtScreenBufferRegion *region, RtNat32 id, RtInt32 row, RtInt32 x0, RtInt32 x1,
                             RtStatus expected = 0) {
        // Both bounds are inclusive, so x0 must not exceed x1 here. The -1 filling makes a slot
        // that the call leaves unwritten stand out, since the stored test values are not negative.
        std::vector<double> v((size_t)(x1 - x0 + 1) * 3, -1.0);
        EXPECT_EQ(RiScreenBufferPlaneGetSpan(&buffers[0], region, id, 0, row, x0, x1, v.data()), expected);
        return v;
    }
    RtScreenBuffer buffers[2];
    RtNat32 colourDesc = 0;
};

TEST_F(PlaneTest, IdsRunPerBufferAndNeedAResultPointer) {
    RtNat32 id = 0;
    EXPECT_EQ(RiScreenBufferPlaneGetNextId(&buffers[0], &id), 0u);
    EXPECT_EQ(id, 1u);
    EXPECT_EQ(RiScreenBufferPlaneGetNextId(&buffers[0], &id), 0u);
    // The counter advances with each request, even though no plane was created under id 1.
    EXPECT_EQ(id, 2u);
    EXPECT_EQ(RiScreenBufferPlaneGetNextId(&buffers[0], nullptr), RI_ERR_BAD_ARG);
}

// Plane ids are keys of one module-wide table: a second buffer's counter
// must not hand out an id that a plane of the first holds, and creating a
// plane under a held id must not replace (and lose) the plane there.
TEST_F(PlaneTest, TwoBuffersDoNotShareAPlaneId) {
    RtNat32 first = 0, second = 0;
    ASSERT_EQ(RiScreenBufferPlaneGetNextId(&buffers[0], &first), 0u);
    ASSERT_EQ(RiScreenBufferPlaneCreate(&buffers[0], 0, first, colourDesc), 0u);
    ASSERT_EQ(RiScreenBufferPlaneAllocateData(&buffers[0], 0, first), 0u);
    const std::vector<double> values = records(4, 1.0);
    RtScreenBufferRegion *r = region({{0, 0, 3, 0}});
    ASSERT_EQ(RiScreenBufferPlaneSetSpan(&buffers[0], r, first, colourDesc, 0, 0, 3, values.data()), 0u);

    ASSERT_EQ(RiScreenBufferPlaneGetNextId(&buffers[1], &second), 0u);
    // The second buffer's counter is still zero, so without a look at the shared table it would
    // answer 1, the id already held.
    EXPECT_NE(second, first);
    EXPECT_EQ(RiScreenBufferPlaneCreate(&buffers[1], 0, first, colourDesc), RI_ERR_BAD_ARG);
    // Reading the values back shows that the refused creation left the first plane's storage
    // alone.
    EXPECT_EQ(read(r, first, 0, 0, 3), values);
    EXPECT_EQ(RiScreenBufferPlaneCreate(&buffers[1], 0, second, colourDesc), 0u);
    EXPECT_EQ(RiScreenBufferPlaneDestroy(&buffers[1], 0, second), 0u);
}

TEST_F(PlaneTest, UnknownIdsAnswerTwo) {
    std::vector<double> v(3);
    RtScreenBufferRegion *r = region({{0, 0, 0, 0}});
    // The same five calls run in three states: no table yet, a table without this id, and an id
    // whose plane was destroyed.
    auto all = [&](RtNat32 id) {
        EXPECT_EQ(RiScreenBufferPlaneAllocateData(&buffers[0], 0, id), 2u);
        EXPECT_EQ(RiScreenBufferPlaneDeallocateData(&buffers[0], 0, id), 2u);
        EXPECT_EQ(RiScreenBufferPlaneSetSpan(&buffers[0], r, id, colourDesc, 0, 0, 0, v.data()), 2u);
        EXPECT_EQ(RiScreenBufferPlaneGetSpan(&buffers[0], r, id, colourDesc, 0, 0, 0, v.data()), 2u);
        EXPECT_EQ(RiScreenBufferPlaneDestroy(&buffers[0], 0, id), 2u);
    };
    all(5); // before any plane table exists
    const RtNat32 id = plane();
    all(id + 1);
    EXPECT_EQ(RiScreenBufferPlaneDestroy(&buffers[0], 0, id), 0u);
    all(id);
    EXPECT_EQ(RiScreenBufferPlaneCreate(&buffers[0], 0, 9, 777), 2u) << "unknown description";
}

// 24-byte records: 170 pixels fill 4080 bytes; the next span's first record
// crosses from the first block into the second.
TEST_F(PlaneTest, AppendedSpansCrossBlocks) {
    const RtNat32 id = plane();
    const std::vector<double> a = records(170, 0.0), b = records(2, 1000.0);
    ASSERT_EQ(RiScreenBufferPlaneSetSpan(&buffers[0], nullptr, id, colourDesc, 0, 0, 169, a.data()), 0u);
    // An empty region holds no span, so the write below is appended, just as with a null region.
    RtScreenBufferRegion *empty = region();
    // The bounds are given in reverse, and the first record still lands on pixel 170. It starts at
    // byte 4080, so 16 of its bytes end the first 4096-byte block and 8 begin the second.
    ASSERT_EQ(RiScreenBufferPlaneSetSpan(&buffers[0], empty, id, colourDesc, 1, 171, 170, b.data()), 0u);
    // The last number of each span is a record index, not a byte offset: row 1 starts at record
    // 170, right after row 0.
    RtScreenBufferRegion *r = region({{0, 0, 169, 0}, {1, 170, 171, 170}});
    EXPECT_EQ(read(r, id, 0, 0, 169), a);
    EXPECT_EQ(read(r, id, 1, 170, 171), b);
    // Starting inside a span must skip the records before it: pixel 171 is the second record, 1000
    // + 3 = 1003.
    EXPECT_EQ(read(r, id, 1, 171, 171), records(1, 1003.0));
}

TEST_F(PlaneTest, SpansTheRegionHoldsAreRewrittenInPlace) {
    const RtNat32 id = plane();
    RtScreenBufferRegion *r = region();
    ASSERT_EQ(RiScreenBufferPlaneSetSpan(&buffers[0], r, id, colourDesc, 0, 0, 9, records(10, 0).data()), 0u);
    // The write above only stored the records; until the span is added, the region does not hold
    // it and another write would append again.
    ASSERT_EQ(RiScreenBufferRegionAddSpan(r, 0, 0, 9, 0), 0u);
    // In place: the region holds the span.
    const std::vector<double> again = records(10, 500.0);
    ASSERT_EQ(RiScreenBufferPlaneSetSpan(&buffers[0], r, id, colourDesc, 0, 0, 9, again.data()), 0u);
    ASSERT_EQ(RiScreenBufferPlaneSetSpan(&buffers[0], r, id, colourDesc, 0, 3, 4, records(2, 900.0).data()), 0u);
    // Appended after the first ten records: the fill position did not move.
    ASSERT_EQ(RiScreenBufferPlaneSetSpan(&buffers[0], r, id, colourDesc, 1, 0, 4, records(5, 50.0).data()), 0u);
    // Offset 10 is where the append must have landed; had the two rewrites moved the fill
    // position, row 1 would read back other values.
    ASSERT_EQ(RiScreenBufferRegionAddSpan(r, 1, 0, 4, 10), 0u);
    std::vector<double> expected = again;
    // Pixel 3 begins at double 3 * 3 = 9, and two records are six doubles. The temporary vector
    // lives until the end of the statement, so its iterator stays valid during the copy.
    std::copy_n(records(2, 900.0).begin(), 6, expected.begin() + 9);
    EXPECT_EQ(read(r, id, 0, 0, 9), expected);
    EXPECT_EQ(read(r, id, 1, 0, 4), records(5, 50.0));
}

TEST_F(PlaneTest, StorageStartsAgainAfterDeallocation) {
    const RtNat32 id = plane();
    RtScreenBufferRegion *r = region({{0, 0, 1, 0}});
    ASSERT_EQ(RiScreenBufferPlaneSetSpan(&buffers[0], nullptr, id, colourDesc, 5, 0, 3, records(4, 0).data()), 0u);
    ASSERT_EQ(RiScreenBufferPlaneDeallocateData(&buffers[0], 0, id), 0u);
    read(r, id, 0, 0, 1, 2u); // no block: nothing to read
    ASSERT_EQ(RiScreenBufferPlaneAllocateData(&buffers[0], 0, id), 0u);
    // The region reads from record 0, so getting these values back proves that the fill position
    // returned to the start instead of staying after the four earlier records.
    ASSERT_EQ(RiScreenBufferPlaneSetSpan(&buffers[0], nullptr, id, colourDesc, 5, 0, 1, records(2, 70).data()), 0u);
    EXPECT_EQ(read(r, id, 0, 0, 1), records(2, 70));
}

// A span the region holds at a data offset far past the plane's storage:
// every block up to the write is made (none is written past), and a read
// beyond the last block answers 2.
TEST_F(PlaneTest, InPlaceWritePastTheLastBlockMakesTheBlocks) {
    const RtNat32 id = plane();
    // Record 1000 starts at byte 24000, inside the sixth 4096-byte block, so a write there needs
    // five blocks before it. Record 5000 starts at byte 120000, in the thirtieth block, which no
    // write here reaches.
    RtScreenBufferRegion *r = region({{0, 0, 3, 1000}, {1, 0, 0, 5000}});
    const std::vector<double> values = records(4, 10.0);
    ASSERT_EQ(RiScreenBufferPlaneSetSpan(&buffers[0], r, id, colourDesc, 0, 0, 3, values.data()), 0u);
    EXPECT_EQ(read(r, id, 0, 0, 3), values);
    read(r, id, 1, 0, 0, 2u);
    // A plane without any block allocated takes its blocks as it writes.
    RtNat32 bare = 0;
    ASSERT_EQ(RiScreenBufferPlaneGetNextId(&buffers[0], &bare), 0u);
    ASSERT_EQ(RiScreenBufferPlaneCreate(&buffers[0], 0, bare, colourDesc), 0u);
    ASSERT_EQ(RiScreenBufferPlaneSetSpan(&buffers[0], r, bare, colourDesc, 0, 0, 3, values.data()), 0u);
    EXPECT_EQ(read(r, bare, 0, 0, 3), values);
}

// A negative data offset names no record: refused for writing and reading.
TEST_F(PlaneTest, NegativeDataOffsetsAreRefused) {
    const RtNat32 id = plane();
    // With offset -2, pixels 2 and 3 would map to records 0 and 1, but the span is refused as a
    // whole.
    RtScreenBufferRegion *r = region({{0, 0, 3, -2}});
    EXPECT_EQ(RiScreenBufferPlaneSetSpan(&buffers[0], r, id, colourDesc, 0, 0, 3, records(4, 0).data()), 2u);
    read(r, id, 0, 0, 3, 2u);
}

TEST_F(PlaneTest, BytesPerPixelFromTheFirstSpansDescription) {
    RtNat32 id = 0;
    ASSERT_EQ(RiScreenBufferPlaneGetNextId(&buffers[0], &id), 0u);
    // Description 0 leaves the record size open, to be settled by the first span stored.
    ASSERT_EQ(RiScreenBufferPlaneCreate(&buffers[0], 0, id, 0), 0u);
    ASSERT_EQ(RiScreenBufferPlaneAllocateData(&buffers[0], 0, id), 0u);
    // An unknown description is refused without fixing a size, so the valid one on the next line
    // can still set 24 bytes per pixel.
    EXPECT_EQ(RiScreenBufferPlaneSetSpan(&buffers[0], nullptr, id, 99, 0, 0, 1, records(2, 0).data()), 2u);
    ASSERT_EQ(RiScreenBufferPlaneSetSpan(&buffers[0], nullptr, id, colourDesc, 0, 0, 1, records(2, 0).data()), 0u);
    RtScreenBufferRegion *r = region({{0, 0, 1, 0}});
    // The helper reads with description 0, so the record size used here is the one the plane kept
    // from the write.
    EXPECT_EQ(read(r, id, 0, 0, 1), records(2, 0));
}

} // namespace
