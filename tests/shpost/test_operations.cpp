// "Feature Following" and "Field": both leave the module's controls, the
// ray tracer's and multithreading controls they change, the post-process
// list, the render target and the current view as they were, also when they
// fail; "Field" sizes its fields and output; a failed camera pass is
// reported. The renderer is a stand-in module answering the full ray
// tracer's controls and its execute id.
#include "render/itface_fixture.h"
#include "shpost/shpost_fixture.h"

using namespace shpost_test;
using itface_test::StandInLog;

namespace {

constexpr RtNat32 RAY_TRACE = 0x890001u;
constexpr RtControlId RAY_FLAGS = 0x890005u, RAY_THRESHOLD = 0x890002u, MT_RELAY = 0x520006u;

struct Seen {
    RtNat32 width = 0, height = 0;
    RtBitfield planes = 0;
    bool target = false;
};
std::vector<Seen> &renders() {
    static std::vector<Seen> r;
    return r;
}
void recordRender(RtNat32) {
    Seen s;
    if (RtScreenBuffer *b = RiScreenBufferGet()) {
        s.target = true;
        RtData w{}, h{};
        RiScreenBufferGetControl(b, RI_CONTROL_SCREEN_BUFFER_WIDTH, &w);
        RiScreenBufferGetControl(b, RI_CONTROL_SCREEN_BUFFER_HEIGHT, &h);
        s.width = w.u.n32, s.height = h.u.n32;
        RiScreenBufferCheckContents(b, &s.planes);
    }
    renders().push_back(s);
}

class OperationsTest : public PostprocessTest {
protected:
    void SetUp() override {
        PostprocessTest::SetUp();
        StandInLog &log = StandInLog::get();
        log.reset();
        log.controls[RAY_FLAGS] = itface_test::word(RI_TYPE_BITFIELD, 3);
        log.controls[RAY_THRESHOLD] = itface_test::fraction(0.05);
        log.onExecute = recordRender;
        renders().clear();
        ASSERT_EQ(RiInstallModule(itface_test::standInEntry<0x89>), 0u);
        ASSERT_FALSE(RI_STATUS_FAILED(RiSystemStart()));
        ASSERT_EQ(defineTestShader("counting pass", 0x440022, (RtFunc)gatherEntry, (RtFunc)gatherUpdate), 0u);
        // A mode word of no known execution kind: its pass fails.
        ASSERT_EQ(defineTestShader("broken pass", 0x440024, (RtFunc)gatherEntry, (RtFunc)gatherUpdate), 0u);
        gatherShader() = Gather{};
        gatherShader().weights.assign(9, 0.0);
        // Controls the operations must give back.
        RtData render = makeNat32(0x440001u, RI_TYPE_ENUM), post = makeNat32(0x440000u, RI_TYPE_ENUM);
        ASSERT_EQ(RiControlSet(RI_CONTROL_POSTPROCESS_RENDER_EXECUTE, &render), 0u);
        ASSERT_EQ(RiControlSet(RI_CONTROL_POSTPROCESS_POST_EXECUTE, &post), 0u);
        RtData relay = makeNat32(1, RI_TYPE_BOOLEAN);
        RiControlSet(MT_RELAY, &relay);
        userList = listOf({"none"});
        ASSERT_EQ(RiPostprocessListSet(userList), 0u);
        capturedDiagnostics().clear();
        keep();
    }
    void TearDown() override {
        StandInLog::get().reset();
        PostprocessTest::TearDown();
    }

    struct Kept {
        RtData render, post, rayFlags, relay;
        RtGenericReference *list;
        RtScreenBuffer *target;
        RtView view;
    };
    static RtData get(RtControlId id) {
        RtData d{};
        RiControlGet(id, &d);
        return d;
    }
    void keep() {
        kept = Kept{get(RI_CONTROL_POSTPROCESS_RENDER_EXECUTE), get(RI_CONTROL_POSTPROCESS_POST_EXECUTE),
                    get(RAY_FLAGS), get(MT_RELAY), RiPostprocessListGet(), RiScreenBufferGet(), RiViewGet()};
    }
    void expectRestored() {
        EXPECT_EQ(get(RI_CONTROL_POSTPROCESS_RENDER_EXECUTE).u.n32, kept.render.u.n32);
        EXPECT_EQ(get(RI_CONTROL_POSTPROCESS_POST_EXECUTE).u.n32, kept.post.u.n32);
        EXPECT_EQ(get(RAY_FLAGS).u.n32, kept.rayFlags.u.n32);
        EXPECT_EQ(get(MT_RELAY).u.n32, kept.relay.u.n32);
        EXPECT_EQ(RiPostprocessListGet(), kept.list);
        EXPECT_EQ(RiScreenBufferGet(), kept.target);
        EXPECT_EQ(RiViewGet(), kept.view);
    }
    void setControl(RtControlId id, RtData v) { ASSERT_EQ(RiControlSet(id, &v), 0u); }

    RtGenericReference *userList = nullptr;
    Kept kept{};
};

TEST_F(OperationsTest, FeatureFollowingWithoutBufferRestoresEverything) {
    const RtStatus st = RiExecute(RI_EXECUTE_POSTPROCESS_FEATURE_FOLLOWING);
    // The ray trace ran into a buffer of its own with colour and stencil.
    ASSERT_EQ(renders().size(), 1u);
    EXPECT_TRUE(renders()[0].target);
    EXPECT_EQ(renders()[0].planes & 9u, 9u);
    // Without the ray tracer's callbacks the propagator answers 2.
    EXPECT_TRUE(RI_STATUS_FAILED(st));
    expectRestored();
    EXPECT_EQ(RiScreenBufferGet(), nullptr);
}

TEST_F(OperationsTest, FeatureFollowingLeavesABufferWithoutStencilWithoutOne) {
    RtScreenBuffer *b = make(8, 6);
    ASSERT_EQ(RiScreenBufferSet(b), 0u);
    keep();
    RiExecute(RI_EXECUTE_POSTPROCESS_FEATURE_FOLLOWING);
    ASSERT_EQ(renders().size(), 1u);
    EXPECT_EQ(renders()[0].planes & 9u, 9u);
    expectRestored();
    RtBitfield planes = 0;
    ASSERT_EQ(RiScreenBufferCheckContents(b, &planes), 0u);
    EXPECT_EQ(planes, RI_SCREEN_BUFFER_PLANE_COLOUR);
}

TEST_F(OperationsTest, FeatureFollowingWithAFailedRenderRestoresEverything) {
    StandInLog::get().answers[RAY_TRACE] = RI_ERR_FAILURE;
    RtScreenBuffer *b = make(8, 6, RI_SCREEN_BUFFER_PLANE_COLOUR | RI_SCREEN_BUFFER_PLANE_STENCIL);
    ASSERT_EQ(RiScreenBufferSet(b), 0u);
    keep();
    EXPECT_TRUE(RI_STATUS_FAILED(RiExecute(RI_EXECUTE_POSTPROCESS_FEATURE_FOLLOWING)));
    expectRestored();
    RtBitfield planes = 0;
    ASSERT_EQ(RiScreenBufferCheckContents(b, &planes), 0u);
    EXPECT_EQ(planes, 9u);
}

TEST_F(OperationsTest, HalfHeightFieldsOfA481RowView) {
    ASSERT_EQ(RiViewSetResolution(nullptr, 40, 481, 1.0), 0u);
    RtScreenBuffer *out = make(4, 4);
    ASSERT_EQ(RiScreenBufferSet(out), 0u);
    setControl(RI_CONTROL_POSTPROCESS_RENDER_EXECUTE, makeNat32(RAY_TRACE, RI_TYPE_ENUM));
    setControl(RI_CONTROL_POSTPROCESS_FIELD_MODE, makeNat32(RI_POSTPROCESS_FIELD_HALF_HEIGHT, RI_TYPE_ENUM));
    keep();
    EXPECT_FALSE(RI_STATUS_FAILED(RiExecute(RI_EXECUTE_POSTPROCESS_FIELD)));
    ASSERT_EQ(renders().size(), 2u);
    for (const Seen &s : renders()) {
        EXPECT_EQ(s.width, 40u);
        EXPECT_EQ(s.height, 241u);
    }
    RtData h{};
    ASSERT_EQ(RiScreenBufferGetControl(out, RI_CONTROL_SCREEN_BUFFER_HEIGHT, &h), 0u);
    EXPECT_EQ(h.u.n32, 482u);
    expectRestored();
}

TEST_F(OperationsTest, FieldWithAFailedRenderRestoresEverything) {
    StandInLog::get().answers[RAY_TRACE] = RI_ERR_FAILURE;
    setControl(RI_CONTROL_POSTPROCESS_RENDER_EXECUTE, makeNat32(RAY_TRACE, RI_TYPE_ENUM));
    setControl(RI_CONTROL_POSTPROCESS_FIELD_MODE, makeNat32(RI_POSTPROCESS_FIELD_HALF_HEIGHT, RI_TYPE_ENUM));
    keep();
    EXPECT_TRUE(RI_STATUS_FAILED(RiExecute(RI_EXECUTE_POSTPROCESS_FIELD)));
    expectRestored();
    EXPECT_EQ(RiScreenBufferGet(), nullptr);
}

TEST_F(OperationsTest, FieldOfTwoGivenBuffersRendersNothing) {
    setControl(RI_CONTROL_POSTPROCESS_RENDER_EXECUTE, makeNat32(0x440000u, RI_TYPE_ENUM));
    RtScreenBuffer *a = make(6, 4), *b = make(6, 4);
    setControl(RI_CONTROL_POSTPROCESS_FIELD_BUFFER1, makePointer(a));
    setControl(RI_CONTROL_POSTPROCESS_FIELD_BUFFER2, makePointer(b));
    keep();
    EXPECT_EQ(RiExecute(RI_EXECUTE_POSTPROCESS_FIELD), 0u);
    EXPECT_TRUE(renders().empty());
    expectRestored();
}

TEST_F(OperationsTest, FieldsOfDifferentSizesAreRefused) {
    setControl(RI_CONTROL_POSTPROCESS_RENDER_EXECUTE, makeNat32(0x440000u, RI_TYPE_ENUM));
    RtScreenBuffer *a = make(6, 4), *b = make(6, 5);
    setControl(RI_CONTROL_POSTPROCESS_FIELD_BUFFER1, makePointer(a));
    setControl(RI_CONTROL_POSTPROCESS_FIELD_BUFFER2, makePointer(b));
    keep();
    EXPECT_EQ(RiExecute(RI_EXECUTE_POSTPROCESS_FIELD), RI_ERR_BAD_ARG);
    expectRestored();
}

// A camera pass that fails makes the operation fail: it is not reported as
// success.
TEST_F(OperationsTest, FailedFilterPassIsReported) {
    setControl(RI_CONTROL_POSTPROCESS_RENDER_EXECUTE, makeNat32(0x440000u, RI_TYPE_ENUM));
    RtScreenBuffer *a = make(6, 4), *b = make(6, 4);
    setControl(RI_CONTROL_POSTPROCESS_FIELD_BUFFER1, makePointer(a));
    setControl(RI_CONTROL_POSTPROCESS_FIELD_BUFFER2, makePointer(b));
    RtData grey{};
    grey.type = RI_TYPE_COLOUR;
    grey.u.dv[0] = grey.u.dv[1] = grey.u.dv[2] = 0.5;
    ASSERT_EQ(RiScreenBufferClear(a, RI_SCREEN_BUFFER_PLANE_COLOUR, &grey), 0u);
    ASSERT_EQ(RiScreenBufferClear(b, RI_SCREEN_BUFFER_PLANE_COLOUR, &grey), 0u);
    RtGenericReference *broken = listOf({"broken pass"}), *counting = listOf({"counting pass"});
    setControl(RI_CONTROL_POSTPROCESS_FIELD_FILTER, makePointer(broken->datum));
    keep();
    EXPECT_TRUE(RI_STATUS_FAILED(RiExecute(RI_EXECUTE_POSTPROCESS_FIELD)));
    expectRestored();
    // A pass that succeeds: the operation succeeds, and the pass did run.
    setControl(RI_CONTROL_POSTPROCESS_FIELD_FILTER, makePointer(counting->datum));
    EXPECT_EQ(RiExecute(RI_EXECUTE_POSTPROCESS_FIELD), 0u);
    EXPECT_GT(gatherShader().calls, 0);
    // Filtering skipped: the pass does not run.
    gatherShader().calls = 0;
    setControl(RI_CONTROL_POSTPROCESS_FIELD_FILTER, makePointer(RI_POSTPROCESS_FIELD_NO_FILTER));
    EXPECT_EQ(RiExecute(RI_EXECUTE_POSTPROCESS_FIELD), 0u);
    EXPECT_EQ(gatherShader().calls, 0);
}

} // namespace

// ---- The propagation pass over a stand-in ray tracer ----
// The ray tracer's segment shading, standing in for the library's: white
// below the image's half height (in "yi"), black above.
struct Traced {
    int calls = 0;
    double xi = 0, yi = 0;
    int width = 0, height = 0; // when set: count the rays away from their pixel's centre
    int offCentre = 0;
};
Traced &traced() {
    static Traced t;
    return t;
}
extern "C" RtBoolean RiRayTraceShadeSegment(RtDouble colour[3], RtInt32, const RtDouble *, const RtDouble *,
                                            RtDouble, RtDouble, RtDouble) {
    const RtShadingGlobals *g = RiShaderGetGlobals();
    ++traced().calls;
    if (g) traced().xi = g->xi, traced().yi = g->yi;
    if (g && traced().width)
        traced().offCentre += g->xi != (g->xp + 0.5) / traced().width || g->yi != (g->yp + 0.5) / traced().height;
    const double v = g && g->yi >= 0.5 ? 1.0 : 0.0;
    colour[0] = colour[1] = colour[2] = v;
    return 1;
}

namespace {

// A horizontal edge crossing every pixel of row 2 of an 8 x 6 image, seeded
// at its first pixel only: the flood follows the edge to the region's last
// column, as it reaches the first.
TEST_F(OperationsTest, PropagationFollowsAnEdgeToTheLastColumn) {
    const int W = 8, H = 6;
    ASSERT_EQ(RiViewSetResolution(nullptr, W, H, 1.0), 0u);
    RiViewEvaluate(nullptr);
    RtScreenBuffer *b = make(W, H, RI_SCREEN_BUFFER_PLANE_COLOUR | RI_SCREEN_BUFFER_PLANE_STENCIL);
    ASSERT_EQ(RiScreenBufferSet(b), 0u);
    RtData seed = makeNat32(0xB0);
    ASSERT_EQ(RiScreenBufferSetPixel(b, RI_SCREEN_BUFFER_PLANE_STENCIL, 0, 2, &seed), 0u);
    const RtStatus st = RiFfaaPropagate(8, 0, 1.0, 0, 0, RI_FALSE, RI_TRUE, RI_FALSE, 16);
    EXPECT_FALSE(RI_STATUS_FAILED(st));
    for (int x = 0; x < W; ++x) {
        RtData s{}, c{};
        ASSERT_EQ(RiScreenBufferGetPixel(b, RI_SCREEN_BUFFER_PLANE_STENCIL, x, 2, &s), 0u);
        EXPECT_EQ(s.u.n32 & 0x60u, 0x60u) << "column " << x;
        ASSERT_EQ(RiScreenBufferGetPixel(b, RI_SCREEN_BUFFER_PLANE_COLOUR, x, 2, &c), 0u);
        EXPECT_GT(c.u.dv[0], 0.0);
        EXPECT_LT(c.u.dv[0], 1.0);
    }
    // Rows away from the edge are not visited.
    RtData far{};
    ASSERT_EQ(RiScreenBufferGetPixel(b, RI_SCREEN_BUFFER_PLANE_STENCIL, 3, 5, &far), 0u);
    EXPECT_EQ(far.u.n32, 0u);
}

// One sample and no early out: each visited pixel takes exactly one ray, at
// the sample offset (0, 0) from the pixel centre.
TEST_F(OperationsTest, OneSamplePerVisitedPixel) {
    const int W = 8, H = 6;
    ASSERT_EQ(RiViewSetResolution(nullptr, W, H, 1.0), 0u);
    RiViewEvaluate(nullptr);
    RtScreenBuffer *b = make(W, H, RI_SCREEN_BUFFER_PLANE_COLOUR | RI_SCREEN_BUFFER_PLANE_STENCIL);
    ASSERT_EQ(RiScreenBufferSet(b), 0u);
    RtData seed = makeNat32(0xB0);
    ASSERT_EQ(RiScreenBufferSetPixel(b, RI_SCREEN_BUFFER_PLANE_STENCIL, 3, 0, &seed), 0u);
    traced() = Traced{0, 0, 0, W, H, 0};
    EXPECT_FALSE(RI_STATUS_FAILED(RiFfaaPropagate(1, 0, 1.0, 0, 0, RI_FALSE, RI_TRUE, RI_FALSE, 16)));
    int visited = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            RtData s{};
            ASSERT_EQ(RiScreenBufferGetPixel(b, RI_SCREEN_BUFFER_PLANE_STENCIL, x, y, &s), 0u);
            visited += (s.u.n32 & 0x40u) != 0;
        }
    EXPECT_GT(visited, 1);
    EXPECT_EQ(traced().calls, visited);
    EXPECT_EQ(traced().offCentre, 0);
    traced() = Traced{};
}

} // namespace
