// Views hold interface shaders of the shader database: the five prototypes
// are defined when the view module starts, camera arguments live in the
// shaders, and copies of matrix views own their matrices.
#include <cstring>
#include <string>

#include "quarn/rishaddb.h"
#include "risystem/sysparam.h"
#include "view/view_fixture.h"

namespace {

using ViewInterfaceTest = ViewTest;

TEST_F(ViewInterfaceTest, FivePrototypesAreDefined) {
    for (const char *name : {"unknown view", "pinhole view", "matrix view", "opengl view", "general view"})
        EXPECT_NE(RiShaderPrototypeFind(RI_SHADER_CLASS_INTERFACE, name), nullptr) << name;
}

// The collections keep their names by pointer: long after the module has
// started, each prototype's collections still carry their own names.
TEST_F(ViewInterfaceTest, CollectionsKeepTheirNames) {
    struct Case {
        const char *prototype, *key, *name;
    };
    const Case cases[] = {
        {"unknown view", "SMD:parameters", "unknown view_params"},
        {"pinhole view", "SMD:parameters", "pinhole view_params"},
        {"matrix view", "SMD:parameters", "matrix view_params"},
        {"matrix view", "SMD:uniforms", "matrix view_uniforms"},
        {"opengl view", "SMD:parameters", "opengl view_params"},
        {"opengl view", "SMD:uniforms", "opengl view_uniforms"},
        {"general view", "SMD:parameters", "general view_params"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RtShaderPrototype *p = RiShaderPrototypeFind(RI_SHADER_CLASS_INTERFACE, c.prototype);
        ASSERT_NE(p, nullptr);
        RtData d{};
        ASSERT_EQ(RiShaderPrototypeGetArg(p, c.key, nullptr, &d), 0u);
        auto *collection = (RtCollection *)d.u.ptr;
        ASSERT_NE(collection, nullptr);
        ASSERT_NE(collection->name, nullptr);
        EXPECT_STREQ(collection->name, c.name);
    }
}

TEST_F(ViewInterfaceTest, PinholeArgumentsLiveInTheShader) {
    RtView v = RiViewCreate();
    ASSERT_NE(v, nullptr);
    const RtPoint from = {5, 1, 2}, to = {0, 0, 0};
    const RtVector up = {0, 0, 1};
    ASSERT_EQ(RiViewSetPinhole(v, from, to, up, 2, 40.0), 0u);
    auto *shader = (RtShader *)RiViewGetInterface(v);
    ASSERT_NE(shader, nullptr);
    RtData d{};
    ASSERT_EQ(RiShaderGetArg(shader, "view dimension", &d), 0u);
    EXPECT_DOUBLE_EQ(d.u.d, 40.0);
    ASSERT_EQ(RiShaderGetArg(shader, "interface class", &d), 0u);
    EXPECT_EQ(d.u.n32, 0x8C0006u);
    ASSERT_EQ(RiShaderGetArg(shader, "interface data", &d), 0u);
    EXPECT_EQ(d.u.ptr, (void *)v);
    // A value set on the shader is the view's.
    d = RtData{};
    d.type = RI_TYPE_DOUBLE;
    d.u.d = 60.0;
    ASSERT_EQ(RiShaderSetArg(shader, "view dimension", &d), 0u);
    RtPoint f, t;
    RtVector u;
    RtEnum p = 0;
    RtDouble dim = 0;
    ASSERT_EQ(RiViewGetPinhole(v, f, t, u, &p, &dim), 0u);
    EXPECT_DOUBLE_EQ(dim, 60.0);
    EXPECT_DOUBLE_EQ(f[0], 5.0);
    EXPECT_EQ(RiViewDestroy(v), 0u);
}

TEST_F(ViewInterfaceTest, CopiesOwnTheirMatrices) {
    RtView v = RiViewCreate();
    ASSERT_NE(v, nullptr);
    RtMatrix m;
    RiMatrixSetIdentity(m);
    m[0][0] = 2, m[3][1] = 0.5;
    ASSERT_EQ(RiViewSetMatrices(v, m, nullptr), 0u);
    ASSERT_EQ(RiViewSetOpenGLViewingVolume(v, 2, -1, 1, -0.5, 0.5, 1, 50), 0u); // becomes an opengl view
    RtView c = RiViewCopy(v);
    ASSERT_NE(c, nullptr);
    EXPECT_NE(RiViewGetInterface(c), RiViewGetInterface(v));
    ASSERT_EQ(RiViewDestroy(v), 0u);
    RtEnum p = 0;
    RtDouble l, r, b, t, n, f;
    ASSERT_EQ(RiViewGetOpenGLViewingVolume(c, &p, &l, &r, &b, &t, &n, &f), 0u);
    EXPECT_EQ(p, 2u);
    EXPECT_DOUBLE_EQ(b, -0.5);
    EXPECT_DOUBLE_EQ(f, 50.0);
    ASSERT_EQ(RiViewSetMatrices(c, m, nullptr), 0u);
    RtView c2 = RiViewCopy(c);
    ASSERT_NE(c2, nullptr);
    ASSERT_EQ(RiViewDestroy(c), 0u);
    RtMatrix w2s;
    ASSERT_EQ(RiViewGetMatrices(c2, w2s, nullptr), 0u);
    EXPECT_EQ(std::memcmp(w2s, m, sizeof m), 0);
    EXPECT_EQ(RiViewDestroy(c2), 0u);
}

} // namespace

namespace {

// The update entry (run by the shader database before rendering) keeps a
// perspective dimension set straight on the shader within 179 degrees.
TEST_F(ViewInterfaceTest, UpdateLimitsThePerspectiveAngle) {
    RtView v = RiViewCreate();
    ASSERT_NE(v, nullptr);
    const RtPoint from = {5, 0, 0}, to = {0, 0, 0};
    const RtVector up = {0, 0, 1};
    ASSERT_EQ(RiViewSetPinhole(v, from, to, up, 2, 40.0), 0u);
    auto *shader = (RtShader *)RiViewGetInterface(v);
    RtData d{};
    d.type = RI_TYPE_DOUBLE;
    d.u.d = 200.0;
    ASSERT_EQ(RiShaderSetArg(shader, "view dimension", &d), 0u);
    EXPECT_EQ(RiShaderExecuteEntry(shader, 4, nullptr), 0u);
    ASSERT_EQ(RiShaderGetArg(shader, "view dimension", &d), 0u);
    EXPECT_DOUBLE_EQ(d.u.d, 179.0);
    EXPECT_EQ(RiViewDestroy(v), 0u);
}

// A duplicate of a matrix view's interface has matrices of its own with the
// same values; other arguments are copied as they are.
TEST_F(ViewInterfaceTest, DuplicateCopiesMatricesIntoItsOwn) {
    RtView v = RiViewCreate();
    RtMatrix m;
    RiMatrixSetIdentity(m);
    m[0][0] = 3, m[3][2] = 0.25;
    ASSERT_EQ(RiViewSetMatrices(v, m, nullptr), 0u);
    auto *source = (RtShader *)RiViewGetInterface(v);
    auto *dup = (RtShader *)RiViewInterfaceDuplicate(source);
    ASSERT_NE(dup, nullptr);
    for (const char *name : {"world to screen", "screen to world"}) {
        RtData a{}, b{};
        ASSERT_EQ(RiShaderGetArg(source, name, &a), 0u);
        ASSERT_EQ(RiShaderGetArg(dup, name, &b), 0u);
        ASSERT_TRUE(a.u.ptr && b.u.ptr);
        EXPECT_NE(a.u.ptr, b.u.ptr) << name;
        EXPECT_EQ(std::memcmp(a.u.ptr, b.u.ptr, sizeof(RtMatrix)), 0) << name;
    }
    RtData d{};
    ASSERT_EQ(RiShaderGetArg(dup, "interface class", &d), 0u);
    EXPECT_EQ(d.u.n32, 0x8C0006u);
    EXPECT_EQ(RiShaderDestroy(dup), 0u);
    EXPECT_EQ(RiViewInterfaceDuplicate(nullptr), nullptr);
    EXPECT_EQ(RiViewDestroy(v), 0u);
}

} // namespace

#include "quarn/risysthread.h"
#include "riview/viewint.h"

namespace {

// A context copy gets its own current view, a copy of the current view with
// an interface shader of its own; destroying the copy releases it.
TEST_F(ViewInterfaceTest, ContextCopyHasItsOwnCurrentView) {
    const RtPoint from = {7, 1, 0}, to = {0, 0, 0};
    const RtVector up = {0, 0, 1};
    ASSERT_EQ(RiViewSetPinhole(nullptr, from, to, up, 2, 45.0), 0u);
    ViewModuleState *main = viewState();
    ASSERT_EQ(RiContext(RI_MODULE_VIEW), (void *)main);
    EXPECT_EQ(RiViewGetCurrentData(main), RiViewGet()->data);
    EXPECT_EQ(RiViewGetCurrentData(nullptr), nullptr);
    void *record = nullptr;
    ASSERT_EQ(viewContextCopy(main, &record), 0u);
    auto *copy = (ViewModuleState *)record;
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->current, &copy->defaultView);
    EXPECT_EQ(copy->defaultView.data, &copy->area);
    EXPECT_NE(copy->area.holder, nullptr);
    EXPECT_NE(copy->area.holder, main->area.holder);
    if (copy->area.holder) {
        RtData d{};
        ASSERT_EQ(RiShaderGetArg((RtShader *)copy->area.holder->shader, "from", &d), 0u);
        EXPECT_DOUBLE_EQ(d.u.dv[0], 7.0);
    }
    EXPECT_DOUBLE_EQ(copy->fitMargin, main->fitMargin);
    EXPECT_EQ(viewContextDestroy(copy), 0u);
    // Through the kernel's context service as well.
    ASSERT_EQ(RiContextCopy(), 0u);
    EXPECT_EQ(RiContextDestroy(), 0u);
}

} // namespace

namespace {

class ViewportFoldTest : public ViewTest {};

// A viewport maps its rectangle to the whole output; folded into the camera
// (option 0x4) the view becomes a general view that shows the same window.
TEST_F(ViewportFoldTest, FoldedViewportKeepsTheWindow) {
    struct Case {
        RtInt32 options;
        RtInt32 rect[4];
        double x, y; // the rectangle's centre in screen fractions
    };
    const Case cases[] = {
        {0, {384, 767, 0, 287}, 0.75, 0.25},
        {4, {384, 767, 0, 287}, 0.75, 0.25},
        {6, {384, 767, 0, 143}, 0.75, 0.125}, // unequal scales: the new resolution is 384 x 144
    };
    for (const Case &c : cases) {
        const RtInt32 options = c.options;
        SCOPED_TRACE(options);
        RtView v = RiViewCreate();
        ASSERT_NE(v, nullptr);
        ASSERT_EQ(RiViewSet(v), 0u);
        const RtPoint from = {6, 2, 1}, to = {0, 0, 0};
        const RtVector up = {0, 0, 1};
        ASSERT_EQ(RiViewSetPinhole(v, from, to, up, 2, 50.0), 0u);
        ASSERT_EQ(RiViewSetResolution(v, 768, 576, 1.0), 0u);
        // The world point seen at the centre of the image's upper right quarter.
        const RtHPoint quarter = {c.x, c.y, 0.5, 1};
        RtPoint p;
        ASSERT_EQ(RiViewProjectScreenToWorld(quarter, p), 0u);
        const RtHPoint corner = {c.rect[0] / 768.0, c.rect[2] / 576.0, 0.5, 1};
        RtPoint q;
        ASSERT_EQ(RiViewProjectScreenToWorld(corner, q), 0u);
        ASSERT_EQ(RiViewSetViewport(v, c.rect, options), 0u);
        const auto s = project(p);
        EXPECT_NEAR(s[0], 0.5, 1e-9);
        EXPECT_NEAR(s[1], 0.5, 1e-9);
        RtViewType type = 0;
        ASSERT_EQ(RiViewGetType(v, &type, nullptr), 0u);
        EXPECT_EQ(type, options ? RtViewType(4) : RtViewType(1));
        if (options & 2) {
            RtNat32 w = 0, h = 0;
            RtDouble a = 0;
            ASSERT_EQ(RiViewGetResolution(v, &w, &h, &a), 0u);
            EXPECT_EQ(w, 384u);
            EXPECT_EQ(h, 144u);
        }
        // The rectangle's upper left corner is the output's.
        const auto k = project(q);
        EXPECT_NEAR(k[0], 0.0, 1e-9);
        EXPECT_NEAR(k[1], 0.0, 1e-9);
        EXPECT_EQ(RiViewDestroy(v), 0u);
    }
}

} // namespace

namespace {

class ViewFitTest : public ViewTest {};

// With a margin, the bounds fill the image less the margin on the limiting
// axis, centred; also when the bounds start behind the eye.
TEST_F(ViewFitTest, MarginFitFillsTheImage) {
    const RtBounds box = {-1, 2, -0.5, 0.5, 0, 1.5};
    struct Case {
        double percent;
        RtPoint from;
    };
    const Case cases[] = {{0, {8, 3, 2}}, {10, {8, 3, 2}}, {20, {-5, 0.2, 0.7}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.percent);
        const RtPoint to = {c.from[0] - 1, c.from[1], c.from[2]}; // the box is behind the third eye
        const RtPoint target = {0, 0, 0};
        const RtVector up = {0, 0, 1};
        ASSERT_EQ(RiViewSetPinhole(nullptr, c.from, c.from[0] < 0 ? to : target, up, 2, 40.0), 0u);
        RtData d{};
        d.type = RI_TYPE_FLOAT;
        d.u.d = c.percent;
        ASSERT_EQ(RiControlSet(0x90005, &d), 0u);
        ASSERT_EQ(RiViewFit(nullptr, box), 0u);
        double ext[4] = {1e300, -1e300, 1e300, -1e300};
        for (int i = 0; i < 8; ++i) {
            const double p[3] = {box[i & 1], box[2 + (i >> 1 & 1)], box[4 + (i >> 2 & 1)]};
            const auto s = project(p);
            ext[0] = std::fmin(ext[0], s[0]), ext[1] = std::fmax(ext[1], s[0]);
            ext[2] = std::fmin(ext[2], s[1]), ext[3] = std::fmax(ext[3], s[1]);
        }
        const double m = c.percent / 100;
        EXPECT_NEAR((ext[0] + ext[1]) / 2, 0.5, 1e-9);
        EXPECT_NEAR((ext[2] + ext[3]) / 2, 0.5, 1e-9);
        EXPECT_GE(ext[0], m - 1e-9);
        EXPECT_GE(ext[2], m - 1e-9);
        EXPECT_TRUE(std::fabs(ext[0] - m) < 1e-9 || std::fabs(ext[2] - m) < 1e-9);
    }
}

} // namespace

namespace {

// After a fit the clipping follows the bounds only with control 0x90002 set.
TEST_F(ViewFitTest, RefitFollowsTheControl) {
    const RtBounds box = {-1, 2, -0.5, 0.5, 0, 1.5};
    for (RtBoolean refit : {RtBoolean(0), RtBoolean(1)}) {
        SCOPED_TRACE(refit);
        ASSERT_EQ(RiViewSetClipping(nullptr, 0.5, 500.0), 0u);
        RtData d{};
        d.type = RI_TYPE_BOOLEAN;
        d.u.n32 = refit;
        ASSERT_EQ(RiControlSet(0x90002, &d), 0u);
        ASSERT_EQ(RiViewFit(nullptr, box), 0u);
        RtDouble n = 0, f = 0, bn = 0, bf = 0;
        ASSERT_EQ(RiViewGetClipping(nullptr, &n, &f), 0u);
        ASSERT_EQ(RiViewGetBoundsClipping(nullptr, box, &bn, &bf), 0u);
        EXPECT_DOUBLE_EQ(n, refit ? bn : 0.5);
        EXPECT_DOUBLE_EQ(f, refit ? bf : 500.0);
    }
}

} // namespace

namespace {

// Instances start with the prototypes' default flag words; arguments outside
// the ranges their definitions give are refused and leave the value as it was.
TEST_F(ViewInterfaceTest, DefaultFlagsAndArgumentRanges) {
    RtView v = RiViewCreate();
    ASSERT_NE(v, nullptr);
    const RtPoint from = {5, 1, 2}, to = {0, 0, 0};
    const RtVector up = {0, 0, 1};
    ASSERT_EQ(RiViewSetPinhole(v, from, to, up, 2, 40.0), 0u);
    auto *shader = (RtShader *)RiViewGetInterface(v);
    ASSERT_NE(shader, nullptr);
    RtBitfield flags = 0;
    ASSERT_EQ(RiShaderGetFlags(shader, 2, &flags), 0u);
    EXPECT_EQ(flags, 4u);
    ASSERT_EQ(RiShaderGetFlags(shader, 3, &flags), 0u);
    EXPECT_EQ(flags, 0x440023u);
    struct Case {
        const char *name;
        RtType type;
        double x;
        bool ok;
    } cases[] = {
        {"view dimension", RI_TYPE_DOUBLE, -1.0, false},
        {"view dimension", RI_TYPE_DOUBLE, 1e21, false},
        {"view dimension", RI_TYPE_DOUBLE, 30.0, true},
        {"from", RI_TYPE_POINT, 2e20, false},
        {"from", RI_TYPE_POINT, -3.0, true},
        {"projection", RI_TYPE_ENUM, 3, false},
        {"projection", RI_TYPE_ENUM, 1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.x));
        RtData before{}, d{}, after{};
        ASSERT_EQ(RiShaderGetArg(shader, c.name, &before), 0u);
        d.type = c.type;
        if (c.type == RI_TYPE_ENUM)
            d.u.n32 = (RtNat32)c.x;
        else if (c.type == RI_TYPE_DOUBLE)
            d.u.d = c.x;
        else
            d.u.dv[0] = d.u.dv[1] = d.u.dv[2] = c.x;
        RtStatus st = RiShaderSetArg(shader, c.name, &d);
        ASSERT_EQ(RiShaderGetArg(shader, c.name, &after), 0u);
        if (c.ok) {
            EXPECT_EQ(st, 0u);
            EXPECT_EQ(memcmp(&after.u, &d.u, sizeof d.u), 0);
        } else {
            EXPECT_NE(st, 0u);
            EXPECT_EQ(memcmp(&after.u, &before.u, sizeof d.u), 0);
        }
    }
    EXPECT_EQ(RiViewDestroy(v), 0u);
}

} // namespace
