// View evaluation runs the interface shader's evaluate entry, which finds its
// view through the "interface data" argument; views without shaders evaluate
// by the same rules; the class table grows when a type beyond it registers.
#include <cstring>
#include <vector>

#include "quarn/rimemman.h"
#include "riview/viewint.h"
#include "view/view_fixture.h"

namespace {

using EvaluateEntry = RtStatus (*)(void *, void *, void *);

// Counts the runs of the pinhole prototype's evaluate entry, which it wraps.
RtFunc g_pinholeEntry = nullptr;
int g_entryRuns = 0;
RtStatus countingEntry(void *prototype, void *globals, void *block) {
    ++g_entryRuns;
    return reinterpret_cast<EvaluateEntry>(g_pinholeEntry)(prototype, globals, block);
}

const RtPoint ORIGIN = {0, 0, 0};
const RtVector Z_UP = {0, 0, 1};

std::array<double, 3> eyeOf(RtView view) {
    RtData d{};
    EXPECT_EQ(RiViewGetParameter(view, 36, &d), 0u);
    const auto *eye = (const double *)d.u.ptr;
    return {eye[0], eye[1], eye[2]};
}

TEST_F(ViewTest, EvaluationRunsTheEntryOncePerChange) {
    RtView v = RiViewCreate();
    ASSERT_NE(v, nullptr);
    const RtPoint from = {4, 2, 1};
    ASSERT_EQ(RiViewSetPinhole(v, from, ORIGIN, Z_UP, 2, 50.0), 0u);
    auto *shader = (RtShader *)RiViewGetInterface(v);
    ASSERT_NE(shader, nullptr);
    RtData entry{};
    ASSERT_EQ(RiShaderGetEntry(shader, 2, &entry), 0u);
    ASSERT_NE(entry.u.func, nullptr);
    g_pinholeEntry = entry.u.func;
    g_entryRuns = 0;
    RtShaderPrototype *proto = RiShaderPrototypeFind(RI_SHADER_CLASS_INTERFACE, "pinhole view");
    ASSERT_NE(proto, nullptr);
    RtData counting{};
    counting.type = RI_TYPE_FUNC;
    counting.u.func = (RtFunc)countingEntry;
    ASSERT_EQ(RiShaderPrototypeSetEntryCode(proto, 2, RI_SHADER_LANGUAGE_NATIVE, &counting), 0u);

    ASSERT_EQ(RiViewEvaluate(v), 0u);
    EXPECT_EQ(g_entryRuns, 1);
    ASSERT_EQ(RiViewEvaluate(v), 0u);
    EXPECT_EQ(g_entryRuns, 1);
    const auto eye = eyeOf(v);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(eye[i], from[i]);
    // A change asks for a new run.
    ASSERT_EQ(RiViewSetClipping(v, 2.0, 50.0), 0u);
    ASSERT_EQ(RiViewEvaluate(v), 0u);
    EXPECT_EQ(g_entryRuns, 2);
    EXPECT_EQ(RiViewDestroy(v), 0u);
}

void setInterfaceData(RtView view, void *value) {
    RtData d = makePointer(value);
    ASSERT_EQ(RiShaderSetArg((RtShader *)RiViewGetInterface(view), "interface data", &d), 0u);
}

// A null "interface data" stands for the current view: evaluating the current
// view works; a view that is not current cannot be evaluated through it and
// the current view is left alone.
TEST_F(ViewTest, NullInterfaceDataEvaluatesTheCurrentView) {
    const RtPoint from = {0, 5, 0};
    ASSERT_EQ(RiViewSetPinhole(nullptr, from, ORIGIN, Z_UP, 2, 40.0), 0u);
    setInterfaceData(nullptr, nullptr);
    ASSERT_EQ(RiViewEvaluate(nullptr), 0u);
    auto eye = eyeOf(nullptr);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(eye[i], from[i]);
    const auto s = project(ORIGIN);
    EXPECT_NEAR(s[0], 0.5, 1e-12);
    EXPECT_NEAR(s[1], 0.5, 1e-12);

    RtView other = RiViewCreate();
    ASSERT_NE(other, nullptr);
    const RtPoint elsewhere = {3, 0, 0};
    ASSERT_EQ(RiViewSetPinhole(other, elsewhere, ORIGIN, Z_UP, 2, 40.0), 0u);
    setInterfaceData(other, nullptr);
    capturedDiagnostics().clear();
    EXPECT_EQ(RiViewEvaluate(other), RI_ERR_BAD_ARG);
    EXPECT_TRUE(sawDiagnostic(1096));
    EXPECT_TRUE(sawDiagnostic(1093));
    eye = eyeOf(nullptr);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(eye[i], from[i]);
    EXPECT_EQ(RiViewDestroy(other), 0u);
}

// An interface attached while its view is current names the view itself, so
// the view evaluates to its own camera once another view is current.
TEST_F(ViewTest, InterfaceDataFollowsTheViewOutOfTheCurrentArea) {
    RtView first = RiViewGet(), v = RiViewCreate();
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(RiViewSet(v), 0u);
    const RtPoint from = {0, -6, 2};
    ASSERT_EQ(RiViewSetGeneral(nullptr, from, ORIGIN, Z_UP, 1, 3.0, nullptr, nullptr), 0u);
    RtData d{};
    ASSERT_EQ(RiShaderGetArg((RtShader *)RiViewGetInterface(nullptr), "interface data", &d), 0u);
    EXPECT_EQ(d.u.ptr, (void *)v);
    ASSERT_EQ(RiViewSet(first), 0u);
    ASSERT_EQ(RiViewEvaluate(v), 0u);
    const auto eye = eyeOf(v);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(eye[i], from[i]);
    EXPECT_NE(eyeOf(first)[1], from[1]);
    EXPECT_EQ(RiViewDestroy(v), 0u);
}

// A registered class's evaluate: a fixed world-to-screen matrix.
RtMatrix g_fixed = {{0.5, 0, 0, 0}, {0, -0.5, 0, 0}, {0, 0, 0.01, 0}, {0.5, 0.5, 0.5, 1}};
RtStatus fixedEvaluate(RtView view, ViewHolder *) { return RiViewEvaluationSet(view, 31, g_fixed); }

TEST_F(ViewTest, ClassTableGrowsForLaterTypes) {
    ViewModuleState *s = viewState();
    ASSERT_NE(s->classes, nullptr);
    EXPECT_EQ(s->classes->count, 10u);
    for (RtViewType t = 0; t < 5; ++t) EXPECT_NE(viewClass(t), nullptr) << t;
    void *record = nullptr;
    ASSERT_EQ(viewContextCopy(s, &record), 0u);
    auto *copy = (ViewModuleState *)record;

    ASSERT_EQ(viewClassRegister(25, nullptr, nullptr, fixedEvaluate), 0u);
    EXPECT_EQ(s->classes->count, 30u);
    EXPECT_EQ(copy->classes, s->classes); // the context copy shares the table
    EXPECT_EQ(viewClass(7), nullptr);
    EXPECT_NE(viewClass(25), nullptr);

    RtView v = RiViewCreate();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(RiViewAttachInterface(v, 7, nullptr), RI_ERR_BAD_ARG);  // inside the table, unregistered
    EXPECT_EQ(RiViewAttachInterface(v, 30, nullptr), RI_ERR_BAD_ARG); // beyond it
    RtViewType type = 0;
    ASSERT_EQ(RiViewGetType(v, &type, nullptr), 0u);
    EXPECT_EQ(type, 1u);
    ASSERT_EQ(RiViewAttachInterface(v, 25, nullptr), 0u);
    ASSERT_EQ(RiViewGetType(v, &type, nullptr), 0u);
    EXPECT_EQ(type, 25u);
    ASSERT_EQ(RiViewEvaluate(v), 0u);
    RtMatrix w2s;
    ASSERT_EQ(RiViewGetMatrices(v, w2s, nullptr), 0u);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_NEAR(w2s[i][j], g_fixed[i][j], 1e-12) << i << j;
    EXPECT_EQ(RiViewDestroy(v), 0u);
    EXPECT_EQ(viewContextDestroy(copy), 0u);
}

// Items in use in the view module's free list of that index (-1: no blocks).
RtInt32 poolInUse(RtNat32 index) {
    capturedDiagnostics().clear();
    EXPECT_EQ(RiMemoryDiagnostic(0x90000u | index), 0u);
    for (const CapturedDiagnostic &d : capturedDiagnostics())
        if (d.number == 293 && d.args.size() >= 4) return d.args[3].u.i32;
    return -1;
}

// Holders of each type come from that type's free list and go back to it.
TEST_F(ViewTest, HoldersComeFromTheirTypesPools) {
    const RtInt32 pinholeBefore = poolInUse(0x11); // the default view's holder
    EXPECT_GE(pinholeBefore, 1);
    RtView views[4];
    for (RtView &v : views) {
        v = RiViewCreate();
        ASSERT_NE(v, nullptr);
    }
    RtMatrix m;
    RiMatrixSetIdentity(m);
    const RtPoint from = {3, 1, 1};
    ASSERT_EQ(RiViewSetMatrices(views[1], m, nullptr), 0u);
    ASSERT_EQ(RiViewSetOpenGLViewingVolume(views[2], 2, -1, 1, -1, 1, 1, 10), 0u);
    ASSERT_EQ(RiViewSetGeneral(views[3], from, ORIGIN, Z_UP, 2, 2.0, nullptr, nullptr), 0u);
    EXPECT_EQ(poolInUse(0x11), pinholeBefore + 1);
    for (RtNat32 index : {0x12u, 0x14u, 0x15u}) EXPECT_EQ(poolInUse(index), 1) << index;
    RtView copy = RiViewCopy(views[2]);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(poolInUse(0x14), 2);
    EXPECT_EQ(RiViewDestroy(copy), 0u);
    for (RtView v : views) EXPECT_EQ(RiViewDestroy(v), 0u);
    EXPECT_EQ(poolInUse(0x11), pinholeBefore);
    for (RtNat32 index : {0x12u, 0x14u, 0x15u}) EXPECT_EQ(poolInUse(index), 0) << index;
}

// The "unknown view" prototype's evaluate entry gives the fixed camera of the
// unknown type to the view its "interface data" names.
RtShader *g_unknownShader = nullptr;
RtStatus runUnknownShader(RtView, ViewHolder *) { return RiShaderExecuteEntry(g_unknownShader, 2, nullptr); }

TEST_F(ViewTest, UnknownViewEntryGivesTheFixedCamera) {
    g_unknownShader = RiShaderCreate(RI_SHADER_CLASS_INTERFACE, "unknown view");
    ASSERT_NE(g_unknownShader, nullptr);
    ASSERT_EQ(viewClassRegister(12, nullptr, nullptr, runUnknownShader), 0u);
    RtView v = RiViewCreate();
    ASSERT_NE(v, nullptr);
    const RtPoint from = {0, 9, 9};
    ASSERT_EQ(RiViewSetPinhole(v, from, ORIGIN, Z_UP, 1, 3.0), 0u);
    ASSERT_EQ(RiViewAttachInterface(v, 12, nullptr), 0u);
    RtData d = makePointer(v);
    ASSERT_EQ(RiShaderSetArg(g_unknownShader, "interface data", &d), 0u);
    ASSERT_EQ(RiViewEvaluate(v), 0u);
    RtPoint f, t;
    RtVector u;
    RtEnum p = 0;
    RtDouble dim = 0;
    ASSERT_EQ(RiViewGetPinhole(v, f, t, u, &p, &dim), 0u);
    EXPECT_EQ(f[0], 1.0);
    EXPECT_EQ(f[1], 0.0);
    EXPECT_EQ(p, 2u);
    EXPECT_NEAR(dim, 90.0, 1e-9);
    EXPECT_EQ(RiViewDestroy(v), 0u);
    EXPECT_EQ(RiShaderDestroy(g_unknownShader), 0u);
}

// Cameras of every type evaluate to the same matrices whether the shader
// database runs (the shaders' evaluate entries) or not (the holders' own
// arguments).
class ViewWithoutShadersTest : public KernelTest {
protected:
    struct Screen {
        bool shader;
        double matrices[32];
    };
    // Restarts the kernel with the view module, and the shader database when asked.
    void restart(bool shaders) {
        ASSERT_EQ(RiSystemTerminate(), 0u);
        ASSERT_EQ(RiSystemInitialise(), 0u);
        ASSERT_EQ(RiCallBackSet(RI_CALLBACK_DIAGNOSTIC, (RtFunc)captureDiagnostic), 0u);
        ASSERT_EQ(RiSystemStart(), 0u);
        if (shaders) {
            ASSERT_EQ(RiInstallModule(RiEntryShaderDatabase), 0u);
        }
        ASSERT_EQ(RiInstallModule(RiEntryView), 0u);
        ASSERT_EQ(RiSystemStart(), 0u);
    }
    static std::vector<Screen> evaluateCameras() {
        std::vector<Screen> out;
        const RtPoint from = {6, -2, 3}, to = {1, 1, 0};
        const RtVector vpn = {-1, 0.5, -0.5}, vpr = {0.3, 1, 0};
        RtMatrix m;
        RiMatrixSetIdentity(m);
        m[0][0] = 0.4, m[1][1] = -0.3, m[2][2] = -0.01, m[3][0] = 0.5, m[3][1] = 0.5, m[3][3] = 1;
        RtMatrix model;
        RiMatrixSetIdentity(model);
        model[3][0] = -1, model[3][2] = -4;
        for (int c = 0; c < 8; ++c) {
            RtView v = RiViewCreate();
            EXPECT_NE(v, nullptr);
            if (!v) return out;
            RtStatus st = 0;
            switch (c) {
            case 0: break; // the new view's pinhole camera
            case 1: st = RiViewSetPinhole(v, from, to, Z_UP, 1, 7.5); break;
            case 2: st = RiViewSetPinhole(v, from, from, Z_UP, 2, 35.0); break; // looks along -x
            case 3: st = RiViewSetGeneral(v, from, to, Z_UP, 2, 1.5, vpn, vpr); break;
            case 4: st = RiViewSetMatrices(v, m, nullptr); break;
            case 5: st = RiViewSetOpenGLViewingVolume(v, 2, -1, 1.5, -0.5, 0.75, 0.5, 80); break;
            case 6: st = RiViewSetOpenGLMatrices(v, model, nullptr); break;
            case 7: st = RiViewSetOpenGLViewingVolume(v, 1, -3, 3, -2, 2, 1, 30); break;
            }
            EXPECT_EQ(st, 0u) << "case " << c;
            EXPECT_EQ(RiViewEvaluate(v), 0u) << c;
            Screen s{RiViewGetInterface(v) != nullptr, {}};
            RtData d{};
            EXPECT_EQ(RiViewGetParameter(v, 31, &d), 0u);
            std::memcpy(s.matrices, d.u.ptr, sizeof s.matrices);
            out.push_back(s);
            EXPECT_EQ(RiViewDestroy(v), 0u);
        }
        return out;
    }
};

TEST_F(ViewWithoutShadersTest, HoldersEvaluateAsShaders) {
    restart(false);
    const std::vector<Screen> plain = evaluateCameras();
    restart(true);
    const std::vector<Screen> shaded = evaluateCameras();
    ASSERT_EQ(plain.size(), shaded.size());
    for (size_t c = 0; c < plain.size(); ++c) {
        SCOPED_TRACE(c);
        EXPECT_FALSE(plain[c].shader);
        EXPECT_TRUE(shaded[c].shader);
        for (int i = 0; i < 32; ++i) EXPECT_EQ(plain[c].matrices[i], shaded[c].matrices[i]) << i;
    }
}

} // namespace
