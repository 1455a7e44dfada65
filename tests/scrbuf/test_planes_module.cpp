// Regions and named planes inside the running screen-buffer module: walks
// and areas clipped to the render target's window, plane memory counted
// against buffers, plane ids of real buffers, the callbacks, and the stop
// releasing whatever is still held.
#include "riscrbuf/sbplane.h"
#include "scrbuf/region_fixture.h"
#include "scrbuf/scrbuf_fixture.h"

namespace {

class PlaneModuleTest : public ScreenBufferTest {
protected:
    void TearDown() override {
        for (RtScreenBufferRegion *r : regions) RiScreenBufferRegionDestroy(r);
        ScreenBufferTest::TearDown();
    }
    RtScreenBufferRegion *region(const std::vector<RcSpan> &spans) {
        RtScreenBufferRegion *r = RiScreenBufferRegionCreate();
        EXPECT_NE(r, nullptr);
        regions.push_back(r);
        for (const RcSpan &s : spans) EXPECT_EQ(RiScreenBufferRegionAddSpan(r, s.row, s.x0, s.x1, s.data), 0u);
        return r;
    }
    // A 20 x 20 target whose window is 0..9, 0..9.
    RtScreenBuffer *target() {
        RtScreenBuffer *b = make(20, 20, RI_SCREEN_BUFFER_PLANE_COLOUR);
        EXPECT_EQ(setWindow(b, 0, 9, 0, 9), 0u);
        EXPECT_EQ(RiScreenBufferSet(b), 0u);
        return b;
    }
    static RtNat32 planeMemory(RtScreenBuffer *b) { return get(b, RI_CONTROL_SCREEN_BUFFER_PLANE_MEMORY).u.n32; }
    static RtNat32 memory(RtScreenBuffer *b) { return get(b, RI_CONTROL_SCREEN_BUFFER_MEMORY).u.n32; }
    std::vector<RtScreenBufferRegion *> regions;
};

TEST_F(PlaneModuleTest, WalksAndAreasSeeOnlyTheTargetsWindow) {
    RtScreenBufferRegion *r = region({{3, 5, 20, 40}, {12, 0, 4, 0}, {4, -3, 2, 7}, {5, 15, 18, 0}});
    target();
    EXPECT_EQ(walkSpans(r), (std::vector<RcSpan>{{3, 5, 9, 40}, {4, 0, 2, 7}}));
    RtData area{};
    ASSERT_EQ(RiScreenBufferRegionEnquire(r, RI_SCREEN_BUFFER_REGION_AREA, &area), 0u);
    EXPECT_EQ(area.u.n32, 5u + 3u);
    ASSERT_EQ(RiScreenBufferSet(nullptr), 0u);
    EXPECT_EQ(walkSpans(r).size(), 4u);
    ASSERT_EQ(RiScreenBufferRegionEnquire(r, RI_SCREEN_BUFFER_REGION_AREA, &area), 0u);
    EXPECT_EQ(area.u.n32, 16u + 5u + 6u + 4u);
}

// Both memory counts of the named buffer (or of the target for null) follow
// the plane's record and blocks, and come back to where they were.
TEST_F(PlaneModuleTest, PlaneMemoryIsCountedAgainstTheBuffer) {
    RtScreenBuffer *b = make(8, 8);
    const RtNat32 base = memory(b);
    ASSERT_EQ(planeMemory(b), 0u);
    const RtNat32 desc = RiScreenBufferDataDescCreateFromName(17); // one colour: 24 bytes
    RtNat32 id = 0;
    ASSERT_EQ(RiScreenBufferPlaneGetNextId(b, &id), 0u);
    EXPECT_EQ(id, 1u);
    ASSERT_EQ(RiScreenBufferPlaneCreate(b, 0, id, desc), 0u);
    const RtNat32 record = (RtNat32)sizeof(RtScreenBufferPlane);
    EXPECT_EQ(planeMemory(b), record);
    ASSERT_EQ(RiScreenBufferPlaneAllocateData(b, 0, id), 0u);
    EXPECT_EQ(planeMemory(b), record + 4096);
    // 200 records of 24 bytes take a second block.
    std::vector<double> values(600, 1.0);
    ASSERT_EQ(RiScreenBufferPlaneSetSpan(b, nullptr, id, desc, 0, 0, 199, values.data()), 0u);
    EXPECT_EQ(planeMemory(b), record + 2 * 4096);
    EXPECT_EQ(memory(b), base + record + 2 * 4096);
    ASSERT_EQ(RiScreenBufferPlaneDeallocateData(b, 0, id), 0u);
    EXPECT_EQ(planeMemory(b), record);
    ASSERT_EQ(RiScreenBufferPlaneAllocateData(b, 0, id), 0u);
    EXPECT_EQ(RiScreenBufferPlaneDestroy(b, 0, id), 0u);
    EXPECT_EQ(planeMemory(b), 0u);
    EXPECT_EQ(memory(b), base);

    // Without a buffer the target is counted.
    RtScreenBuffer *t = target();
    const RtNat32 before = planeMemory(t);
    ASSERT_EQ(RiScreenBufferPlaneGetNextId(nullptr, &id), 0u);
    ASSERT_EQ(RiScreenBufferPlaneCreate(nullptr, 0, id, desc), 0u);
    ASSERT_EQ(RiScreenBufferPlaneAllocateData(nullptr, 0, id), 0u);
    EXPECT_EQ(planeMemory(t), before + record + 4096);
    EXPECT_EQ(RiScreenBufferPlaneDestroy(nullptr, 0, id), 0u);
    EXPECT_EQ(planeMemory(t), before);
}

TEST_F(PlaneModuleTest, IdsOfRealBuffers) {
    RtScreenBuffer *a = make(4, 4), *b = make(4, 4);
    RtNat32 id = 0;
    ASSERT_EQ(RiScreenBufferPlaneGetNextId(a, &id), 0u);
    EXPECT_EQ(id, 1u);
    ASSERT_EQ(RiScreenBufferPlaneCreate(a, 0, id, 0), 0u);
    ASSERT_EQ(RiScreenBufferPlaneGetNextId(a, &id), 0u);
    EXPECT_EQ(id, 2u);
    // b's counter passes over the id a's plane holds.
    ASSERT_EQ(RiScreenBufferPlaneGetNextId(b, &id), 0u);
    EXPECT_EQ(id, 2u);
    EXPECT_EQ(RiScreenBufferPlaneGetNextId(nullptr, &id), RI_ERR_BAD_ARG) << "no buffer and no target";
    // Planes stay in the module table when their buffer goes.
    forget(a);
    ASSERT_EQ(RiScreenBufferDestroy(a), 0u);
    EXPECT_EQ(RiScreenBufferPlaneDestroy(nullptr, 0, 1), 0u);
}

TEST_F(PlaneModuleTest, CallbacksAnswerTheFunctions) {
    EXPECT_EQ(RiCallBackGet(0x450415u), (RtFunc)RiScreenBufferRegionCreate);
    EXPECT_EQ(RiCallBackGet(0x450410u), (RtFunc)RiScreenBufferRegionAddSpan);
    EXPECT_EQ(RiCallBackGet(0x450405u), (RtFunc)RiScreenBufferDataDescCreate);
    EXPECT_EQ(RiCallBackGet(0x450417u), (RtFunc)RiScreenBufferPlaneSetSpan);
}

// What is still held when the module stops goes with it (the sanitizer
// checks that nothing leaks); a new start serves again.
TEST_F(PlaneModuleTest, TheStopReleasesWhatIsHeld) {
    RtScreenBufferRegion *r = RiScreenBufferRegionCreate();
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(RiScreenBufferRegionAddSpan(r, 0, 0, 1000, 0), 0u);
    ASSERT_EQ(RiScreenBufferRegionAddSpan(r, 500, 0, 1, 0), 0u);
    RtData bounds{};
    ASSERT_EQ(RiScreenBufferRegionEnquire(r, RI_SCREEN_BUFFER_REGION_BOUNDS, &bounds), 0u);
    const RtNat32 desc = RiScreenBufferDataDescCreateFromName(3);
    RtNat32 *names;
    ASSERT_EQ(RiScreenBufferDataDescEnquire(desc, nullptr, &names, nullptr, nullptr, nullptr), 0u);
    ASSERT_EQ(RiScreenBufferPlaneCreate(nullptr, 0, 77, desc), 0u);
    ASSERT_EQ(RiScreenBufferPlaneAllocateData(nullptr, 0, 77), 0u);
    RiSystemTerminate();
    ASSERT_EQ(RiSystemInitialise(), 0u);
    ASSERT_EQ(RiInstallModule(RiEntryScreenBuffer), 0u);
    ASSERT_FALSE(RI_STATUS_FAILED(RiSystemStart()));
    EXPECT_EQ(RiScreenBufferPlaneDestroy(nullptr, 0, 77), 2u);
    EXPECT_EQ(RiScreenBufferDataDescCreate(0, nullptr, nullptr, nullptr, nullptr, nullptr), 1u);
    buffers.clear();
}

} // namespace
