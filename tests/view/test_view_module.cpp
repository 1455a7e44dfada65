// The view module: records and the view stack, controls, callbacks,
// parameters, comparison, the image window, homogeneous clipping.
#include <algorithm>
#include <vector>

#include "kernel/vm_standin.h"
#include "riview/viewint.h"
#include "view/view_fixture.h"

namespace {

TEST_F(ViewTest, PushPopAndDestroyRefusals) {
    RtView first = RiViewGet();
    const RtPoint from = {0, 5, 0}, to = {0, 0, 0};
    const RtVector up = {0, 0, 1};
    ASSERT_EQ(RiViewSetPinhole(nullptr, from, to, up, 2, 40), 0u);
    RtView copy = RiViewPush();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(RiViewGet(), copy);
    // The copy carries the camera; changing it leaves the pushed view alone.
    RtPoint f, t;
    RtVector u;
    RtEnum p;
    double dim;
    ASSERT_EQ(RiViewGetPinhole(nullptr, f, t, u, &p, &dim), 0u);
    EXPECT_EQ(dim, 40);
    // No view is named, so the zoom lands on the pushed copy. The dimension of 40 read after the
    // pop therefore shows that the two views do not share a camera.
    ASSERT_EQ(RiViewZoom(nullptr, 3), 0u);
    // A stacked view cannot be destroyed or made current.
    EXPECT_EQ(RiViewDestroy(first), RI_ERR_BAD_ARG);
    EXPECT_TRUE(sawDiagnostic(209));
    EXPECT_EQ(RiViewSet(first), RI_ERR_BAD_ARG);
    EXPECT_TRUE(sawDiagnostic(210));
    ASSERT_EQ(RiViewPop(), 0u);
    EXPECT_EQ(RiViewGet(), first);
    ASSERT_EQ(RiViewGetPinhole(nullptr, f, t, u, &p, &dim), 0u);
    EXPECT_EQ(dim, 40);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(f[i], from[i]);
    EXPECT_EQ(RiViewPop(), RI_ERR_BAD_ARG);
    // The default view is never destroyed.
    capturedDiagnostics().clear();
    // The capture was emptied just before, because 209 was already reported for the stacked view
    // and that entry would satisfy the next check.
    EXPECT_EQ(RiViewDestroy(first), RI_ERR_BAD_ARG);
    EXPECT_TRUE(sawDiagnostic(209));
    // Null stands for the current view in calls such as RiViewSetPinhole, but here it is an error.
    EXPECT_EQ(RiViewDestroy(nullptr), RI_ERR_BAD_ARG);
}

TEST_F(ViewTest, SwitchingCurrentViewsKeepsEachCamera) {
    RtView a = RiViewGet(), b = RiViewCreate();
    ASSERT_NE(b, nullptr);
    const RtPoint from = {0, -3, 1}, to = {0, 0, 1};
    const RtVector up = {0, 0, 1};
    ASSERT_EQ(RiViewSetPinhole(b, from, to, up, 1, 4), 0u);
    ASSERT_EQ(RiViewSet(b), 0u);
    const double origin[3] = {0, 0, 1};
    auto s = project(origin);
    EXPECT_NEAR(s[0], 0.5, 1e-12);
    EXPECT_NEAR(s[1], 0.5, 1e-12);
    ASSERT_EQ(RiViewSet(a), 0u);
    RtPoint f, t;
    RtVector u;
    RtEnum p;
    double dim;
    ASSERT_EQ(RiViewGetPinhole(b, f, t, u, &p, &dim), 0u);
    EXPECT_EQ(p, 1u);
    EXPECT_EQ(dim, 4);
    RtView c = RiViewCopy(b);
    ASSERT_NE(c, nullptr);
    RtNat32 diff = 1;
    ASSERT_EQ(RiViewEvaluate(b), 0u);
    ASSERT_EQ(RiViewEvaluate(c), 0u);
    // A copy evaluates to the same camera; the serial differs.
    ASSERT_EQ(RiViewCompare(b, c, 0x3FFFFFF & ~0x8000u, &diff), 0u);
    EXPECT_EQ(diff, 0u);
    ASSERT_EQ(RiViewZoom(c, 2), 0u);
    ASSERT_EQ(RiViewEvaluate(c), 0u);
    ASSERT_EQ(RiViewCompare(b, c, 0x3FFFFFF, &diff), 0u);
    EXPECT_TRUE(diff & 0x800000u);
    EXPECT_TRUE(diff & 0x8u);
    ASSERT_EQ(RiViewCompare(b, c, 0x80000000u, &diff), 0u);
    EXPECT_EQ(diff, 0x80000000u);
    EXPECT_EQ(RiViewDestroy(c), 0u);
    ASSERT_EQ(RiViewSet(b), 0u);
    // Destroying the current view makes the default view current.
    EXPECT_EQ(RiViewDestroy(b), 0u);
    EXPECT_EQ(RiViewGet(), a);
}

TEST_F(ViewTest, ControlsAndCallbacks) {
    RtData d{};
    d.type = RI_TYPE_FLOAT;
    d.u.d = 60;
    // 60 is accepted but stored as 49: the control limits a large value instead of refusing it.
    // The value is a margin in percent on either side of the image, and 50 would leave nothing
    // between.
    ASSERT_EQ(RiControlSet(0x90005, &d), 0u);
    RtData got{};
    ASSERT_EQ(RiControlGet(0x90005, &got), 0u);
    EXPECT_NEAR(got.u.d, 49, 1e-12);
    d.u.d = -5;
    ASSERT_EQ(RiControlSet(0x90005, &d), 0u);
    ASSERT_EQ(RiControlGet(0x90005, &got), 0u);
    EXPECT_NEAR(got.u.d, -5, 1e-12);
    // Although typed as a boolean, this control starts with the word 2, so code that reads it
    // cannot assume 0 or 1.
    ASSERT_EQ(RiControlGet(0x90001, &got), 0u);
    EXPECT_EQ(got.type, (RtType)RI_TYPE_BOOLEAN);
    EXPECT_EQ(got.u.n32, 2u);
    d.type = RI_TYPE_INT32;
    EXPECT_EQ(RiControlSet(0x90001, &d), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiControlSet(0x90099, &d), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiCallBackGet(0x9043F), (RtFunc)RiViewCreate);
    EXPECT_EQ(RiCallBackGet(0x90411), (RtFunc)RiViewProjectWorldToScreen);
    EXPECT_EQ(RiCallBackGet(0x90400), (RtFunc)RiViewEvaluate);
    EXPECT_EQ(RiCallBackGet(0x90401), (RtFunc)RiViewParamGet);
    EXPECT_EQ(RiCallBackGet(0x9040E), (RtFunc)RiViewProjectScreenToWorld);
    EXPECT_EQ(RiCallBackGet(0x90440), nullptr);
}

TEST_F(ViewTest, ParametersAnswerTypedPointers) {
    ASSERT_EQ(RiViewEvaluate(nullptr), 0u);
    RtData d;
    ASSERT_EQ(RiViewParamGet(4, &d), 0u);
    EXPECT_EQ(d.type, (RtType)RI_TYPE_FLOAT);
    // The type says RI_TYPE_FLOAT but the storage is double; reading through a float pointer would
    // give a wrong number.
    EXPECT_EQ(((double *)d.u.ptr)[0], 1);
    ASSERT_EQ(RiViewParamGet(11, &d), 0u);
    EXPECT_EQ(*(RtEnum *)d.u.ptr, 2u);
    ASSERT_EQ(RiViewParamGet(20, &d), 0u);
    EXPECT_EQ(*(double *)d.u.ptr, 1.0); // near, not a camera "scale"
    ASSERT_EQ(RiViewParamGet(21, &d), 0u);
    EXPECT_EQ(*(double *)d.u.ptr, 1000.0);
    // Valid ids are not one unbroken range: 4 is answered above while its neighbour 5 is refused.
    // On the first pass d still holds the type of parameter 21, so the zero type expected below
    // shows that a refusal resets it.
    for (RtNat32 bad : {2u, 5u, 46u, 0u, 49u}) {
        capturedDiagnostics().clear();
        EXPECT_EQ(RiViewParamGet(bad, &d), RI_ERR_BAD_ARG) << bad;
        EXPECT_EQ(d.type, 0u);
        EXPECT_TRUE(sawDiagnostic(1098)) << bad;
    }
    EXPECT_EQ(RiViewSize(), 1288);
}

TEST_F(ViewTest, ResolutionSubImageAndScale) {
    EXPECT_EQ(RiViewSetResolution(nullptr, 0, 0, 1), 18u);
    // Width and height are checked separately, so two zeros give diagnostic 487 twice.
    EXPECT_EQ(numbers(), (std::vector<RtInt32>{487, 487}));
    capturedDiagnostics().clear();
    EXPECT_EQ(RiViewSetResolution(nullptr, 10, 10, 0), 18u);
    EXPECT_TRUE(sawDiagnostic(488));
    ASSERT_EQ(RiViewSetResolution(nullptr, 10, 10, 1), 0u);
    const RtInt32 sub[4] = {2, 5, 0, 9}, bad[4] = {5, 2, 0, 9};
    EXPECT_EQ(RiViewSetSubImage(nullptr, bad), 18u);
    ASSERT_EQ(RiViewSetSubImage(nullptr, sub), 0u);
    // Both ends of a sub-image are included, so the upper ends do not simply double. Columns 2 to
    // 5 are four pixels and become the eight from 4 to (5 + 1) * 2 - 1 = 11; rows 0 to 9 become 0
    // to 19.
    ASSERT_EQ(RiViewScaleImage(nullptr, 2), 0u);
    RtNat32 w, h;
    ASSERT_EQ(RiViewGetResolution(nullptr, &w, &h, nullptr), 0u);
    EXPECT_EQ(w, 20u);
    EXPECT_EQ(h, 20u);
    RtInt32 r[4];
    ASSERT_EQ(RiViewGetSubImage(nullptr, r), 0u);
    EXPECT_EQ(std::vector<RtInt32>(r, r + 4), (std::vector<RtInt32>{4, 11, 0, 19}));
    EXPECT_EQ(RiViewScaleImage(nullptr, 0), 18u);
    // Screen points beyond the sub-image clamp to its pixel window.
    ASSERT_EQ(RiViewEvaluate(nullptr), 0u);
    // On the 20 pixel wide image x = 1.2 would be pixel 24, which is pulled back to 11, the last
    // column of the sub-image. y = 0.5 gives 10, already within 0 to 19.
    const double right[4] = {1.2, 0.5, 0.5, 1};
    RtInt32 px[2];
    ASSERT_EQ(RiViewProjectScreenToImage(right, px), 0u);
    EXPECT_EQ(px[0], 11);
    EXPECT_EQ(px[1], 10);
}

TEST_F(ViewTest, ClassifyScreenPoints) {
    ASSERT_EQ(RiViewEvaluate(nullptr), 0u);
    const double inside[1][4] = {{0.5, 0.5, 0.5, 1}}, outside[1][4] = {{2, 0.5, 0.5, 1}};
    const double both[2][4] = {{0.5, 0.5, 0.5, 1}, {2, 0.5, 0.5, 1}};
    // The answer is 2 when all points are inside, 0 for the single point outside and 1 for the
    // mixture. An empty list also gives 2, so a caller that takes 2 for visible must check the
    // count itself.
    EXPECT_EQ(RiViewClassifyScreenPoints(1, inside), 2);
    EXPECT_EQ(RiViewClassifyScreenPoints(1, outside), 0);
    EXPECT_EQ(RiViewClassifyScreenPoints(2, both), 1);
    EXPECT_EQ(RiViewClassifyScreenPoints(0, inside), 2);
}

TEST_F(ViewTest, ImageToWorldRaysPassThroughTheirPixels) {
    ASSERT_EQ(RiViewEvaluate(nullptr), 0u);
    const RtInt32 pixel[2] = {100, 400};
    double eye[3], dir[3];
    ASSERT_EQ(RiViewProjectImageToWorld(pixel, eye, dir), 0u);
    EXPECT_EQ(eye[0], 1);
    const double p[3] = {eye[0] + 3 * dir[0], eye[1] + 3 * dir[1], eye[2] + 3 * dir[2]};
    RtInt32 back[2];
    ASSERT_EQ(RiViewProjectWorldToImage(p, back), 0u);
    EXPECT_EQ(back[0], 100);
    EXPECT_EQ(back[1], 400);
}

// Homogeneous clipping against the six planes (Sutherland-Hodgman).
struct ClipCase {
    const char *name;
    std::vector<std::array<double, 4>> in, want;
};

TEST_F(ViewTest, PolygonsClipAgainstTheSixPlanes) {
    ASSERT_EQ(RiViewEvaluate(nullptr), 0u);
    // In the second case the edge from z = 0.5 to z = -1 meets z = 0 a third of the way along: x =
    // 0.7 - 0.9 / 3 = 0.4, y = 0.5 - 0.75 / 3 = 0.25, w = 1 - 1.5 / 3 = 0.5. The new vertices stay
    // homogeneous; they are not divided by w.
    const std::vector<ClipCase> cases = {
        {"inside", {{0.2, 0.2, 0.5, 1}, {0.8, 0.2, 0.5, 1}, {0.5, 0.8, 0.5, 1}},
         {{0.2, 0.2, 0.5, 1}, {0.8, 0.2, 0.5, 1}, {0.5, 0.8, 0.5, 1}}},
        // One vertex behind the eye (w < 0, z < 0): a quad with two new
        // vertices on the near plane z = 0.
        {"behind the eye", {{0.5, 0.5, 0.5, 1}, {0.7, 0.5, 0.5, 1}, {-0.2, -0.25, -1, -0.5}},
         {{0.5, 0.5, 0.5, 1}, {0.7, 0.5, 0.5, 1}, {0.4, 0.25, 0, 0.5}, {0.8 / 3, 0.25, 0, 0.5}}},
        {"beyond far", {{0.2, 0.2, 2, 1}, {0.8, 0.2, 2, 1}, {0.5, 0.8, 3, 1}}, {}},
        {"across x max", {{0.5, 0.5, 0.5, 1}, {1.5, 0.5, 0.5, 1}, {0.5, 0.6, 0.5, 1}},
         {{0.5, 0.5, 0.5, 1}, {1, 0.5, 0.5, 1}, {1, 0.55, 0.5, 1}, {0.5, 0.6, 0.5, 1}}},
    };
    for (const ClipCase &c : cases) {
        SCOPED_TRACE(c.name);
        double out[16][4];
        // out has room for 16 vertices. Each of the six planes adds at most one vertex to a
        // triangle being clipped, so nine is the most these cases could need.
        const int n = viewClipPolygon((int)c.in.size(), (const double(*)[4])c.in.data(), 16, out);
        ASSERT_EQ(n, (int)c.want.size());
        // The same ring, possibly starting elsewhere.
        int start = -1;
        // Tries each vertex as the start of the ring and wraps around with the modulo. The winding
        // has to agree, since a reversed ring matches at no start.
        for (int s = 0; s < n && start < 0; ++s) {
            bool same = true;
            for (int i = 0; i < n && same; ++i)
                for (int k = 0; k < 4; ++k)
                    if (std::fabs(out[(s + i) % n][k] - c.want[i][k]) > 1e-12) same = false;
            if (same) start = s;
        }
        if (n) { EXPECT_GE(start, 0); }
        for (int i = 0; i < n; ++i)
            if (out[i][3] > 0) { EXPECT_GE(out[i][2] / out[i][3], -1e-12); }
    }
}

} // namespace

namespace {

TEST_F(ViewTest, ViewportsWidenToTheImageShapeAndMagnify) {
    // On the 768 x 576 image this is x = 192 / 768 = 0.25, width 384 / 768 = 0.5 and height 144 /
    // 576 = 0.25. To keep the image's shape the height grows to 0.5 around its centre at 0.125, so
    // y begins at 0.125 - 0.25 = -0.125, outside the image.
    const RtInt32 rect[4] = {192, 575, 0, 143};
    ASSERT_EQ(RiViewSetViewport(nullptr, rect, 0), 0u);
    // d points to the live record, so the flag test at the end sees the effect of the later calls
    // without fetching it again.
    RtViewData *d = viewLive(nullptr);
    EXPECT_NEAR(d->viewport[0], 0.25, 1e-12);
    EXPECT_NEAR(d->viewport[1], -0.125, 1e-12);
    EXPECT_NEAR(d->viewport[2], 0.5, 1e-12);
    EXPECT_NEAR(d->viewport[3], 0.5, 1e-12);
    // The viewport's centre is the middle of the output.
    ASSERT_EQ(RiViewEvaluate(nullptr), 0u);
    RtMatrix s2w;
    ASSERT_EQ(RiViewGetMatrices(nullptr, nullptr, s2w), 0u);
    const double centre[4] = {0.5, 0.5, 0.5, 1};
    RtPoint w;
    ASSERT_EQ(RiViewProjectScreenToWorld(centre, w), 0u);
    auto s = project(w);
    EXPECT_NEAR(s[0], 0.5, 1e-9);
    EXPECT_NEAR(s[1], 0.5, 1e-9);
    // The first rectangle has no extent in x and is refused. Four zeros have no extent either, but
    // they ask for the viewport to be removed, so that case must be told apart from the error.
    const RtInt32 bad[4] = {5, 5, 0, 10}, none[4] = {0, 0, 0, 0};
    EXPECT_EQ(RiViewSetViewport(nullptr, bad, 0), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiViewSetViewport(nullptr, none, 0), 0u);
    EXPECT_FALSE(d->flags & VIEW_VIEWPORT);
}

TEST_F(ViewTest, BoundsToImage) {
    ASSERT_EQ(RiViewEvaluate(nullptr), 0u);
    RtInt32 r[4];
    // Bounds run x min, x max, y min, y max, z min, z max. The eye is at x = 1 and looks towards
    // negative x, so the first box lies behind it, while the last reaches out to y = -5 and leaves
    // the image on one side.
    const RtBounds behind = {5, 6, -1, 1, -1, 1}, inside = {-0.5, -0.3, -0.1, 0.1, -0.1, 0.1},
                   across = {-0.5, -0.3, -5, 0.1, -0.1, 0.1};
    EXPECT_EQ(RiViewProjectBoundsToImage(behind, r), 0);
    EXPECT_EQ(RiViewProjectBoundsToImage(inside, r), 2);
    EXPECT_LT(r[0], 384);
    EXPECT_GT(r[1], 384);
    EXPECT_EQ(RiViewProjectBoundsToImage(across, r), 1);
}

} // namespace

// A view module that is linked but not running has no view to evaluate: it
// says so instead of answering success.
TEST_F(KernelTest, EvaluationWithoutARunningViewModuleIsRefused) {
    EXPECT_EQ(RiViewGet(), nullptr);
    EXPECT_EQ(RiViewEvaluate(nullptr), RI_NOT_STARTED);
}

// The module's names reach the bytecode machine once, "RiEntryView" first;
// stubs pass pointers, doubles and words and answer doubles in the value.
TEST_F(ViewTest, NamesAreRegisteredOnceWithWorkingStubs) {
    using namespace vmstandin;
    // Names registered earlier would upset the counts below, so the registry starts empty, and it
    // is emptied again at the end.
    registry().clear();
    ASSERT_EQ(RiInstallModule(vmEntry), 0u);
    ASSERT_EQ(RiSystemStart(), 0u); // runs the update handlers
    std::vector<std::string> all = names();
    auto first = std::find(all.begin(), all.end(), "RiEntryView");
    ASSERT_NE(first, all.end());
    EXPECT_EQ(std::count(all.begin(), all.end(), "RiViewZoom"), 1);
    // Guards the index 66 on the next line: ASSERT ends the test before it could read past the
    // vector.
    ASSERT_GE(all.end() - first, 67);
    EXPECT_EQ(first[66], "RiViewZoom");
    const size_t before = registry().size();
    ASSERT_EQ(RiSystemUpdate(), 0u);
    EXPECT_EQ(registry().size(), before);

    RtView v = RiViewCreate();
    // One array serves the setter, the getter and the destroy stub. Each finds the view in the
    // first element; the 0.25 matters to the setter.
    RtData args[2] = {makePointer(v), makeDouble(0.25)}, result{};
    EXPECT_EQ(vmFind("RiViewSetShutterInterval")(args, sizeof args / sizeof args[0], &result), 0u);
    EXPECT_EQ(vmFind("RiViewGetShutterInterval")(args, sizeof args / sizeof args[0], &result), 0u);
    EXPECT_EQ(result.type, 0u);
    EXPECT_EQ(result.u.d, 0.25);
    for (const char *name : {"RiViewDebug", "RiViewGetGeneralClipping", "RiViewSetGeneralClipping"}) {
        // Preset to 7 so that the expected 0 shows the stub wrote an answer, even when called
        // without arguments.
        result = makeInt32(7);
        EXPECT_EQ(vmFind(name)(nullptr, 0, &result), 0u) << name;
        EXPECT_EQ(result.u.n32, 0u) << name;
    }
    EXPECT_EQ(vmFind("RiViewDestroy")(args, sizeof args / sizeof args[0], &result), 0u);
    registry().clear();
}
