// The shading module's entry, controls, function table and state copies.
#include <cstring>

#include "quarn/rimaterial.h"
#include "quarn/rishadexec.h"
#include "quarn/risysthread.h"
#include "rishader/shadint.h"
#include "shader/shader_fixture.h"

namespace {

using ShaderModuleTest = ShaderTest;

TEST_F(ShaderModuleTest, QueriesAnswerTheModule) {
    RtData a{};
    ASSERT_EQ(RiEntryShader(4, &a), 0u);
    EXPECT_EQ(a.u.n32, 5u);
    ASSERT_EQ(RiEntryShader(3, &a), 0u);
    EXPECT_EQ(a.u.i32, 8);
    ASSERT_EQ(RiEntryShader(6, &a), 0u);
    EXPECT_STREQ(a.u.str, "rishader");
    ASSERT_EQ(RiEntryShader(13, &a), 0u);
    EXPECT_EQ(a.u.n32, 0x07041319u);
    a.type = RI_TYPE_INT32;
    RiEntryShader(7, &a); // purge: no value
    EXPECT_EQ(a.type, 0u);
}

TEST_F(ShaderModuleTest, ControlsKeepTheirDefaultsAndValues) {
    struct Case {
        RtControlId id;
        RtType type;
        RtNat32 initial;
        RtNat32 set;
    } cases[] = {
        {RI_CONTROL_SHADING_SHADOWS, RI_TYPE_BOOLEAN, 1, 0},
        {RI_CONTROL_SHADING_RAY_TRACING, RI_TYPE_BOOLEAN, 1, 0},
        {RI_CONTROL_SHADING_SHADOW_FLAGS, RI_TYPE_BITFIELD, 0, 5},
        {RI_CONTROL_SHADING_NOISE_IMPULSES, RI_TYPE_NAT32, 1, 1000},
        {RI_CONTROL_SHADING_FILTER_SAMPLING, RI_TYPE_BOOLEAN, 1, 0},
        {RI_CONTROL_SHADING_MODE, RI_TYPE_ENUM, 2, 3},
        {RI_CONTROL_SHADING_SOLID_MODE, RI_TYPE_ENUM, 0, 1},
        {RI_CONTROL_SHADING_AUTO_SATURATION, RI_TYPE_BOOLEAN, 1, 0},
        {RI_CONTROL_SHADING_AA_FLAGS, RI_TYPE_BITFIELD, 0xF7F, 0x800},
        {RI_CONTROL_SHADING_SHADOW_PASS, RI_TYPE_BITFIELD, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.id);
        RtData v{};
        ASSERT_EQ(RiControlGet(c.id, &v), 0u);
        EXPECT_EQ(v.type, c.type);
        EXPECT_EQ(v.u.n32, c.initial);
        RtData n = makeNat32(c.set, c.type);
        ASSERT_EQ(RiControlSet(c.id, &n), 0u);
        ASSERT_EQ(RiControlGet(c.id, &v), 0u);
        EXPECT_EQ(v.u.n32, c.set);
    }
    // Real-valued controls take any number; the colour any colour-like value.
    RtData v{};
    ASSERT_EQ(RiControlGet(RI_CONTROL_SHADING_TRANSPARENCY_THRESHOLD, &v), 0u);
    EXPECT_DOUBLE_EQ(v.u.d, 0.3);
    RtData three = makeDouble(3);
    three.type = RI_TYPE_FLOAT;
    ASSERT_EQ(RiControlSet(RI_CONTROL_SHADING_FOOTPRINT_SCALE, &three), 0u);
    ASSERT_EQ(RiControlGet(RI_CONTROL_SHADING_FOOTPRINT_SCALE, &v), 0u);
    EXPECT_DOUBLE_EQ(v.u.d, 3.0);
    ASSERT_EQ(RiControlGet(RI_CONTROL_SHADING_SATURATION_COLOUR, &v), 0u);
    EXPECT_EQ((std::vector<double>{v.u.dv[0], v.u.dv[1], v.u.dv[2]}), (std::vector<double>{1, 1, 1}));
    RtData grey = makeColour(0.5, 0.25, 0.125);
    ASSERT_EQ(RiControlSet(RI_CONTROL_SHADING_SATURATION_COLOUR, &grey), 0u);
    ASSERT_EQ(RiControlGet(RI_CONTROL_SHADING_SATURATION_COLOUR, &v), 0u);
    EXPECT_EQ(v.u.dv[1], 0.25);
    RtData text = makeString("no number");
    EXPECT_EQ(RiControlSet(RI_CONTROL_SHADING_SATURATION_COLOUR, &text), RI_ERR_BAD_ARG);
    // Texture search paths are kept as copies.
    char path[] = "/textures:/more";
    RtData p = makeString(path);
    ASSERT_EQ(RiControlSet(RI_CONTROL_SHADING_TEXTURE_PATH2, &p), 0u);
    path[0] = 'X';
    ASSERT_EQ(RiControlGet(RI_CONTROL_SHADING_TEXTURE_PATH2, &v), 0u);
    EXPECT_STREQ(v.u.str, "/textures:/more");
}

TEST_F(ShaderModuleTest, RefusedControlValuesChangeNothing) {
    RtData many = makeNat32(1001);
    EXPECT_EQ(RiControlSet(RI_CONTROL_SHADING_NOISE_IMPULSES, &many), RI_ERR_BAD_ARG);
    RtData v{};
    ASSERT_EQ(RiControlGet(RI_CONTROL_SHADING_NOISE_IMPULSES, &v), 0u);
    EXPECT_EQ(v.u.n32, 1u);
    EXPECT_EQ(RiControlSet(0x500FFu, &many), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiControlGet(0x500FFu, &v), RI_ERR_BAD_ARG);
}

TEST_F(ShaderModuleTest, FunctionTableAnswersByIdAndRefusesTheRest) {
    EXPECT_EQ(RiCallBackGet(0x50548u), (RtFunc)RiShaderFindGlobalOffset);
    EXPECT_EQ(RiCallBackGet(0x505B8u), (RtFunc)RiShaderGetGlobals);
    EXPECT_EQ(RiCallBackGet(0x505E2u), (RtFunc)RiShaderCreate);
    EXPECT_EQ(RiCallBackGet(0x50564u), (RtFunc)RiShaderExecute);
    EXPECT_EQ(RiCallBackGet(0x505B4u), (RtFunc)RiMaterialCreate);
    // Two ids may give the same function.
    EXPECT_EQ(RiCallBackGet(0x50577u), RiCallBackGet(0x505EEu));
    EXPECT_NE(RiCallBackGet(0x50577u), nullptr);
    // An id the table does not list, one beyond it: refused, value unchanged.
    for (RtControlId id : {0x50543u, 0x5070Au, 0x50100u}) {
        RtFunc f = (RtFunc)RiShaderGetGlobals;
        EXPECT_EQ(RiCallBackSet(id, f), RI_ERR_BAD_ARG) << std::hex << id;
        EXPECT_EQ(RiCallBackGet(id), nullptr) << std::hex << id;
    }
}

RtStatus pointHook(void *, void *) { return 0; }
RtStatus noiseHook(double) { return 0; }

TEST_F(ShaderModuleTest, HooksAreInstalledAndReadBack) {
    // The point-initialise hook has its default from the start.
    const RtFunc before = RiCallBackGet(0x50010u);
    EXPECT_NE(before, nullptr);
    // A null point-initialise hook is refused and the old one kept.
    EXPECT_EQ(RiCallBackSet(0x50010u, nullptr), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiCallBackGet(0x50010u), before);
    ASSERT_EQ(RiCallBackSet(0x50010u, (RtFunc)pointHook), 0u);
    EXPECT_EQ(RiCallBackGet(0x50010u), (RtFunc)pointHook);
    // Noise hooks can be installed but not read.
    EXPECT_EQ(RiCallBackSet(0x5000Bu, (RtFunc)noiseHook), 0u);
    EXPECT_EQ(state->hooks.noise[2], (RtFunc)noiseHook);
    EXPECT_EQ(RiCallBackGet(0x5000Bu), nullptr);
    // The material-name hook starts empty and can be set and cleared.
    EXPECT_EQ(RiCallBackGet(0x50011u), nullptr);
    ASSERT_EQ(RiCallBackSet(0x50011u, (RtFunc)pointHook), 0u);
    EXPECT_EQ(RiCallBackGet(0x50011u), (RtFunc)pointHook);
    ASSERT_EQ(RiCallBackSet(0x50011u, nullptr), 0u);
}

TEST_F(ShaderModuleTest, UpdateBindsTheHooksOfRunningModules) {
    // The transforms module runs: its transform hook is bound, and every
    // photometric hook has its no-op fallback.
    EXPECT_EQ(state->hooks.transform, RiCallBackGet(0xF000Au));
    EXPECT_EQ(state->hooks.transformVector, RiCallBackGet(0xF0009u));
    for (RtFunc f : state->hooks.photometric) EXPECT_NE(f, nullptr);
    EXPECT_EQ(state->hooks.checkInterrupt, RiCallBackGet(0x1A001Au));
    EXPECT_NE(state->hooks.interruptWord, nullptr);
    EXPECT_NE(state->transform, nullptr);
    // The view runs: the evaluated parameters' addresses are cached.
    EXPECT_NE(state->viewParams[0], nullptr);
}

TEST_F(ShaderModuleTest, ThreadCopiesHaveTheirOwnGlobalsAndAreFreed) {
    ASSERT_EQ(RiContextCopy(), 0u);
    ASSERT_EQ(RiContextCopy(), 0u);
    EXPECT_EQ(RiContextDestroy(), 0u);
    EXPECT_EQ(RiContextDestroy(), 0u);
    // The main state is untouched and still shades with its own record.
    EXPECT_EQ(RiShadingStateGet(), state);
    ASSERT_NE(globals(), nullptr);
    EXPECT_EQ(globals()->state, state);
    EXPECT_EQ(RiShaderPushEnvironment(), 0u);
    EXPECT_EQ(RiShaderPopEnvironment(), 0u);
}

TEST_F(ShaderModuleTest, TheRandomTableIsDrawnFromTheSimpleGenerator) {
    ASSERT_NE(state->random, nullptr);
    for (int i = 0; i < 512; ++i) {
        EXPECT_GE(state->random[i], 0.0);
        EXPECT_LT(state->random[i], 1.0);
    }
    EXPECT_NE(state->random[0], state->random[1]);
}

TEST(ShaderModuleAbsent, ControlsWithoutTheModuleAnswerNotStarted) {
    ASSERT_EQ(RiSystemInitialise(), 0u);
    ASSERT_EQ(RiSystemStart(), 0u);
    ASSERT_EQ(RiInstallModule(RiEntryShaderDatabase), 0u);
    ASSERT_EQ(RiSystemStart(), 0u);
    EXPECT_EQ(RiShadingStateGet(), nullptr);
    EXPECT_EQ(RiShaderGetGlobals(), nullptr);
    EXPECT_EQ(RiShaderFindGlobalOffset("P"), 0u);
    EXPECT_EQ(RiShaderFindGlobalAddress("P"), nullptr);
    // Without the module installed the count is that of the names it would
    // register, and nothing is made.
    EXPECT_EQ(RiShadingGlobalCount(), 53u);
    EXPECT_EQ(RiShadingStateGet(), nullptr);
    EXPECT_EQ(RiSystemTerminate(), 0u);
}

} // namespace
