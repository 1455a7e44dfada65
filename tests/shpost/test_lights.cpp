// The lens-flare preset store and the light map of "Lights".
#include <cstdlib>
#include <cstring>
#include <string>

#include "quarn/rimemman.h"

#include "shpost/shpost_fixture.h"

using namespace shpost_test;

namespace {

// Exercises the light map, the preconditions of the "Lights" execution and the lens-flare preset
// store. Spots added pixel by pixel gather into spans, and spans into clusters, which the tests
// inspect through the map's linked lists. The execution is driven into its failures one after
// another, each told apart by its diagnostic number. The presets are built, listed and destroyed
// around a stand-alone "lens flares" prototype.
class LightsTest : public PostprocessTest {};

// Comes from the C heap, so it suits only calls that refuse the spot and leave it with the caller,
// who releases it with std::free.
RtPostprocessLightSpot *spot(double x, double y) {
    auto *s = static_cast<RtPostprocessLightSpot *>(std::calloc(1, sizeof(RtPostprocessLightSpot)));
    s->x = x, s->y = y;
    return s;
}

// The map frees its spots with the kernel allocator.
RtPostprocessLightSpot *kernelSpot(double x, double y) {
    // The allocation is cleared by hand so that the list link and the other fields start at zero.
    auto *s = static_cast<RtPostprocessLightSpot *>(RiAllocate(sizeof(RtPostprocessLightSpot)));
    std::memset(s, 0, sizeof *s);
    s->x = x, s->y = y;
    return s;
}

int clusterCount(const RtPostprocessLightMap *m) {
    int n = 0;
    for (auto *c = m->clusters; c; c = c->next) ++n;
    return n;
}

// Pixel (4, 4) touches (5, 3) only at a corner, which is enough to join, and it moves the
// cluster's last row from 3 to 4.
TEST_F(LightsTest, AdjacentPixelsShareASpanAndDiagonalsJoinTheCluster) {
    RtPostprocessLightMap *m = RiPostprocessLightMapCreate();
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(RiPostprocessLightMapAdd(m, 5, 3, kernelSpot(5, 3)), 0u);
    ASSERT_EQ(RiPostprocessLightMapAdd(m, 6, 3, kernelSpot(6, 3)), 0u);
    ASSERT_EQ(clusterCount(m), 1);
    EXPECT_EQ(m->clusters->spans->first, 5);
    EXPECT_EQ(m->clusters->spans->last, 6);
    EXPECT_EQ(m->clusters->spans->next, nullptr);
    // Below-left of column 5 joins the cluster; a far pixel opens another.
    ASSERT_EQ(RiPostprocessLightMapAdd(m, 4, 4, kernelSpot(4, 4)), 0u);
    EXPECT_EQ(clusterCount(m), 1);
    EXPECT_EQ(m->clusters->lastRow, 4);
    ASSERT_EQ(RiPostprocessLightMapAdd(m, 20, 9, kernelSpot(20, 9)), 0u);
    EXPECT_EQ(clusterCount(m), 2);
    // A new cluster goes to the head of the list, so the pointer now leads to the second one.
    EXPECT_EQ(m->clusters->id, 1);
    // Two spots on one pixel: both in the column's list.
    ASSERT_EQ(RiPostprocessLightMapAdd(m, 20, 9, kernelSpot(20.5, 9)), 0u);
    // Columns are indexed from the start of the span: entry 0 here is column 20.
    EXPECT_NE(m->clusters->spans->columns[0]->next, nullptr);
    EXPECT_EQ(RiPostprocessLightMapAdd(nullptr, 1, 1, nullptr), RI_ERR_BAD_ARG);
    RtPostprocessLightSpot *loose = spot(0, 0);
    EXPECT_EQ(RiPostprocessLightMapAdd(nullptr, 1, 1, loose), RI_ERR_BAD_ARG);
    std::free(loose);
    EXPECT_EQ(RiPostprocessLightMapDestroy(m), 0u);
}

// The conditions are met one at a time: no buffer gives 732, a width of 9 against a view of 10
// gives 735, and a buffer of the right size without lights gives 734.
TEST_F(LightsTest, LightsNeedsABufferOfTheViewSizeAndLights) {
    EXPECT_EQ(RiExecute(RI_EXECUTE_POSTPROCESS_LIGHTS), RI_ERR_BAD_ARG);
    EXPECT_TRUE(sawDiagnostic(732));
    ASSERT_EQ(RiViewSetResolution(nullptr, 10, 8, 1.0), 0u);
    RtScreenBuffer *b = make(9, 8);
    ASSERT_EQ(RiScreenBufferSet(b), 0u);
    EXPECT_EQ(RiExecute(RI_EXECUTE_POSTPROCESS_LIGHTS), RI_ERR_BAD_ARG);
    EXPECT_TRUE(sawDiagnostic(735));
    RiScreenBufferSet(nullptr);
    RtScreenBuffer *sized = make(10, 8);
    ASSERT_EQ(RiScreenBufferSet(sized), 0u);
    EXPECT_EQ(RiExecute(RI_EXECUTE_POSTPROCESS_LIGHTS), RI_ERR_BAD_ARG);
    EXPECT_TRUE(sawDiagnostic(734));
}

TEST_F(LightsTest, PresetsAreBuiltOnlyFromALensFlaresPrototype) {
    EXPECT_EQ(RiLensFlarePresetFirst(), nullptr);
    ASSERT_EQ(defineTestShader("lens flares", 0x440013, (RtFunc)gatherEntry, (RtFunc)gatherUpdate), 0u);
    ASSERT_EQ(RiLensFlarePresetsBuild(), 0u);
    std::vector<std::string> names;
    for (RtLensFlarePreset *p = RiLensFlarePresetFirst(); p; p = p->next) {
        names.push_back(p->name);
        ASSERT_NE(p->shaders, nullptr);
        EXPECT_EQ(p->shaders->next, p->shaders); // one shader per prototype name
    }
    // The order is that of the characters, not of the numbers: "lens105" comes before "lens35"
    // because '1' sorts before '3'.
    const std::vector<std::string> expected = {"lens105",   "lens35", "lens50", "polygon", "polygon35",
                                               "polygon50", "spark",  "standard", "star4"};
    EXPECT_EQ(names, expected);
    // A name already present is refused.
    RtLensFlarePreset *again = RiLensFlarePresetCreate("spark");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(RiLensFlarePresetInsert(again), RI_ERR_BAD_ARG);
    // A refused preset stays with the caller, so the name and the record are released here.
    RiDeallocate(again->name);
    RiDeallocate(again);
    EXPECT_EQ(RiLensFlarePresetsDestroy(), 0u);
    EXPECT_EQ(RiLensFlarePresetFirst(), nullptr);
}

} // namespace
