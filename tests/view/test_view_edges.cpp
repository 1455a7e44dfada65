// Views at their edges: records that are not views, interfaces of another
// type, matrices given one way round, unsigned image windows, degenerate
// depth ranges, and what motions answer.
#include <cstring>

#include "geom/geom_fake_module.h"
#include "quarn/rishaddb.h"
#include "riview/viewint.h"
#include "view/view_fixture.h"

namespace {

const RtPoint ORIGIN = {0, 0, 0};
const RtVector Z_UP = {0, 0, 1};

// An interface that gives its camera as the screen-to-world matrix alone.
RtMatrix g_w2s, g_s2w;
RtStatus screenToWorldOnly(RtView view, ViewHolder *) { return RiViewEvaluationSet(view, 32, g_s2w); }

TEST_F(ViewTest, ScreenToWorldAloneGivesBothMatrices) {
    const RtPoint from = {3, -4, 2};
    RtView v = RiViewCreate();
    ASSERT_EQ(RiViewSetPinhole(v, from, ORIGIN, Z_UP, 2, 50.0), 0u);
    ASSERT_EQ(RiViewGetMatrices(v, g_w2s, g_s2w), 0u);
    ASSERT_EQ(viewClassRegister(9, nullptr, nullptr, screenToWorldOnly), 0u);
    ASSERT_EQ(RiViewAttachInterface(v, 9, nullptr), 0u);
    ASSERT_EQ(RiViewEvaluate(v), 0u);
    RtMatrix w2s;
    ASSERT_EQ(RiViewGetMatrices(v, w2s, nullptr), 0u);
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(w2s[i / 4][i % 4], g_w2s[i / 4][i % 4], 1e-9) << i;
    EXPECT_EQ(RiViewDestroy(v), 0u);
}

// The current-view area is the module's own record: it is neither made
// current nor destroyed, and diagnostics name the current view for it.
TEST_F(ViewTest, TheCurrentViewAreaIsNotAView) {
    RtView area = RiViewGetCurrentData(viewState());
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(RiViewSet(area), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiViewDestroy(area), RI_ERR_BAD_ARG);
    ASSERT_EQ(numbers(), (std::vector<RtInt32>{210, 209}));
    for (const auto &d : capturedDiagnostics()) EXPECT_EQ(d.args.at(0).u.ptr, (void *)RiViewGet());
    // The current view still evaluates.
    EXPECT_EQ(RiViewEvaluate(nullptr), 0u);
    EXPECT_NEAR(project(ORIGIN)[0], 0.5, 1e-12);
}

// Destroying the current view reports once when the default view cannot take
// its place (here: the default view is the stack's top).
TEST_F(ViewTest, DestroyOfTheCurrentViewReportsOnce) {
    RtView copy = RiViewPush();
    ASSERT_NE(copy, nullptr);
    capturedDiagnostics().clear();
    EXPECT_EQ(RiViewDestroy(copy), RI_ERR_BAD_ARG);
    EXPECT_EQ(numbers(), std::vector<RtInt32>{210});
    EXPECT_EQ(RiViewPop(), 0u);
}

// A shader of another view type brings its type with it.
TEST_F(ViewTest, AnInterfaceOfAnotherTypeChangesTheType) {
    RtView v = RiViewCreate();
    const RtPoint from = {0, -5, 0};
    ASSERT_EQ(RiViewSetPinhole(v, from, ORIGIN, Z_UP, 2, 40.0), 0u);
    auto *general = (RtShader *)RiInterfaceCreate(0x8C0006u, "general view");
    ASSERT_NE(general, nullptr);
    const RtData eye = [] {
        RtData d{};
        d.type = RI_TYPE_DOUBLEPOINT;
        d.u.dv[0] = 7, d.u.dv[1] = 1, d.u.dv[2] = 0;
        return d;
    }();
    ASSERT_EQ(RiShaderSetArg(general, "from", &eye), 0u);
    ASSERT_EQ(RiViewSetInterface(v, general), 0u);
    RtViewType type = 0;
    ASSERT_EQ(RiViewGetType(v, &type, nullptr), 0u);
    EXPECT_EQ(type, RI_VIEW_GENERAL);
    EXPECT_EQ(RiViewGetInterface(v), (void *)general);
    RtPoint f, t;
    RtVector u, vpn, vpr;
    RtEnum p;
    RtDouble size;
    ASSERT_EQ(RiViewGetGeneral(v, f, t, u, &p, &size, vpn, vpr), 0u);
    EXPECT_EQ(f[0], 7.0);
    // A shader that is no view interface is refused.
    RtShader *other = RiShaderCreate(RI_SHADER_CLASS_INTERFACE, "unknown view");
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(RiViewSetInterface(v, other), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiShaderDestroy(other), 0u);
    EXPECT_EQ(RiViewDestroy(v), 0u);
}

// Sizes and windows are unsigned: a scale beyond 32 bits is refused without
// change, and a window of large values is not read as negative.
TEST_F(ViewTest, ImageWindowsAreUnsigned) {
    RtView first = RiViewGet(), v = RiViewCreate();
    ASSERT_EQ(RiViewSetResolution(v, 768, 576, 1.0), 0u);
    const RtInt32 huge[4] = {0, 0x7FFFFFFF, 0, 10};
    ASSERT_EQ(RiViewSetSubImage(v, huge), 0u);
    EXPECT_EQ(RiViewScaleImage(v, 3), RI_ERR_BAD_ARG); // 3 x 2^31 - 1 needs 33 bits
    EXPECT_EQ(RiViewScaleImage(v, -1), RI_ERR_BAD_ARG);
    RtNat32 w = 0, h = 0;
    double ar = 0;
    ASSERT_EQ(RiViewGetResolution(v, &w, &h, &ar), 0u);
    EXPECT_EQ(w, 768u);
    const RtInt32 wide[4] = {0, -1, 0, -1}; // 0 to 0xFFFFFFFF: the whole image
    ASSERT_EQ(RiViewSetSubImage(v, wide), 0u);
    ASSERT_EQ(RiViewSet(v), 0u);
    ASSERT_EQ(RiViewEvaluate(nullptr), 0u);
    RtData d{};
    ASSERT_EQ(RiViewGetParameter(nullptr, 9, &d), 0u);
    const auto *pixel = (const RtNat32 *)d.u.ptr;
    EXPECT_EQ(pixel[0], 0u);
    EXPECT_EQ(pixel[1], 767u);
    EXPECT_EQ(pixel[3], 575u);
    const double far[3] = {-1000, 0, 0};
    RtInt32 px[2];
    double h4[4];
    ASSERT_EQ(RiViewProjectWorldToScreen(far, h4), 0u);
    ASSERT_EQ(RiViewProjectScreenToImage(h4, px), 0u);
    EXPECT_GE(px[0], 0);
    ASSERT_EQ(RiViewSet(first), 0u);
    EXPECT_EQ(RiViewDestroy(v), 0u);
}

// Bounds outside the view on different sides, none nearer than near: the
// whole pixel window; some corners inside: their extent.
TEST_F(ViewTest, BoundsAllOutsideOnDifferentSidesGiveTheWholeWindow) {
    const RtPoint from = {10, 0, 0};
    ASSERT_EQ(RiViewSetPinhole(nullptr, from, ORIGIN, Z_UP, 2, 40.0), 0u);
    ASSERT_EQ(RiViewSetResolution(nullptr, 768, 576, 1.0), 0u);
    const RtBounds bar = {-0.1, 0.1, -100, 100, -0.1, 0.1}; // crosses the view left to right
    RtInt32 rect[4];
    EXPECT_EQ(RiViewProjectBoundsToImage(bar, rect), 1);
    EXPECT_EQ(rect[0], 0);
    EXPECT_EQ(rect[1], 767);
    EXPECT_EQ(rect[2], 0);
    EXPECT_EQ(rect[3], 575);
    const RtBounds half = {-0.1, 0.1, 0, 100, -0.1, 0.1};
    EXPECT_EQ(RiViewProjectBoundsToImage(half, rect), 1);
    EXPECT_GT(rect[0], 300);
    EXPECT_LT(rect[3] - rect[2], 100);
}

// A parallel view whose far distance is 0 has no depth scale: evaluation
// fails (1203) instead of answering empty matrices.
TEST_F(ViewTest, ParallelViewWithFarZeroFailsToEvaluate) {
    RtView v = RiViewCreate();
    const RtPoint from = {5, 0, 0};
    ASSERT_EQ(RiViewSetPinhole(v, from, ORIGIN, Z_UP, 1, 4.0), 0u);
    ASSERT_EQ(RiViewSetClipping(v, -2, 0), 0u);
    capturedDiagnostics().clear();
    EXPECT_EQ(RiViewEvaluate(v), RI_ERR_BAD_ARG);
    EXPECT_EQ(numbers(), std::vector<RtInt32>{1203});
    EXPECT_EQ(RiViewDestroy(v), 0u);
}

// A stored viewing volume is answered as stored.
TEST_F(ViewTest, AStoredViewingVolumeIsAnsweredAsStored) {
    RtView v = RiViewCreate();
    ASSERT_EQ(RiViewSetOpenGLViewingVolume(v, 2, -1.5, 1.5, -1, 1, 2, 300), 0u);
    RtShader *s = (RtShader *)RiViewGetInterface(v);
    RtData flags{};
    flags.type = RI_TYPE_BITFIELD;
    flags.u.n32 = 7; // the projection matrix set as well
    ASSERT_EQ(RiShaderSetArg(s, "flags", &flags), 0u);
    RtEnum p = 0;
    RtDouble l, r, b, t, n, f;
    ASSERT_EQ(RiViewGetOpenGLViewingVolume(v, &p, &l, &r, &b, &t, &n, &f), 0u);
    EXPECT_EQ(l, -1.5);
    EXPECT_EQ(n, 2.0);
    EXPECT_EQ(f, 300.0);
    EXPECT_EQ(RiViewDestroy(v), 0u);
}

// The execute id after a motion runs once per motion, also when a margin fit
// first has to step back; what it answers is not the motion's answer.
TEST_F(ViewTest, TheExecuteIdRunsOncePerMotion) {
    ASSERT_EQ(installFakeModule<0>(77, "motionwatch", {}), 0u);
    fakeModule<0>().executeStatus = 0x20000012u;
    RtData id{};
    id.type = RI_TYPE_ENUM;
    id.u.n32 = 0x4D0001u;
    ASSERT_EQ(RiControlSet(0x90003, &id), 0u);
    RtData margin{};
    margin.type = RI_TYPE_FLOAT;
    margin.u.d = 10;
    ASSERT_EQ(RiControlSet(0x90005, &margin), 0u);
    const RtPoint from = {10, 0, 0};
    ASSERT_EQ(RiViewSetPinhole(nullptr, from, ORIGIN, Z_UP, 2, 40.0), 0u);
    const RtBounds behind = {20, 22, -1, 1, -1, 1}; // behind the eye
    EXPECT_EQ(RiViewFit(nullptr, behind), 0u);
    EXPECT_EQ(fakeModule<0>().executes, 1);
    EXPECT_EQ(RiViewZoom(nullptr, 2.0), 0u);
    EXPECT_EQ(fakeModule<0>().executes, 2);
}

} // namespace
