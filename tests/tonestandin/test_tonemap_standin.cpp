// The tone map's measuring render with screen buffers that can be made to
// fail at every step: each failure leaves the kernel's state as it was,
// keeps the scale factor, leaves no buffer behind and is reported. The
// buffers of this program take the place of the screen-buffer module only
// to fail on request (a size or a render target refused for a buffer the
// tone map made itself is no failure the module can be brought to); the
// measuring render into real buffers is tested with the module itself
// (photo/test_tonemap.cpp).
#include "photo/tonemap_fixture.h"
#include "tonestandin/scrbuf_standin.h"

namespace {

using namespace tonetest;

class ToneMapStandinTest : public ToneMapFixture {
protected:
    void SetUp() override {
        ToneMapFixture::SetUp();
        standin::reset();
        // The stand-in target receives the renderer's rows.
        ASSERT_EQ(RiCallBackSet(RI_CALLBACK_STDREN_SCANLINE_OVERRIDE, (RtFunc)standin::receiveRow), 0u);
    }
    void TearDown() override {
        standin::reset();
        ToneMapFixture::TearDown();
    }
};

TEST_F(ToneMapStandinTest, MeasuringFailuresRestoreTheStateAndAreReported) {
    camera(24, 16);
    buildScene();
    ASSERT_NO_FATAL_FAILURE(setSceneState());
    // A primitive list with a node that holds no primitive is refused by the
    // geometry module.
    RtGenericReference *broken = RiGenericReferenceCreate(nullptr);
    ASSERT_NE(broken, nullptr);
    enum Fault { CREATE, SIZE, ALLOCATE, TARGET, LIST, RENDER, INTERRUPT };
    const struct {
        Fault fault;
        RtStatus status;
        bool rendered;
    } cases[] = {
        {CREATE, 6, false},         {SIZE, 6, false},        {ALLOCATE, 6, false},
        {TARGET, 0x20000012u, false}, {LIST, 0x20000012u, false}, {RENDER, 0x40000002u, true},
        {INTERRUPT, 0x40u, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "fault " << c.fault);
        auto &s = standin::buffers();
        s.failCreate = c.fault == CREATE;
        s.failSize = c.fault == SIZE;
        s.failAllocate = c.fault == ALLOCATE;
        s.failSet = c.fault == TARGET;
        setPrimList(c.fault == LIST ? broken : nullptr);
        tm->scaleFactor = 2.5;
        g_during = DuringRender{};
        const RtStatus st =
            initialiseWithRenderStatus(c.fault == RENDER ? 0x40000002u : c.fault == INTERRUPT ? 0x40u : 0u);
        EXPECT_EQ(st, c.status);
        EXPECT_EQ(g_during.runs > 0, c.rendered);
        EXPECT_EQ(tm->scaleFactor, 2.5);
        EXPECT_TRUE(s.live.empty());
        expectSceneState(nullptr);
        s.failCreate = s.failSize = s.failAllocate = s.failSet = false;
    }
    RiGenericReferenceDestroy(broken, nullptr);
}

} // namespace
