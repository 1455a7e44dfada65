// The shadow technique that needs NV register combiners, which Mesa lacks:
// with recorders in place of the combiner entry points, a frame under a
// shadowing light sets up the mark pass and the low byte pass as the
// technique asks (the picture itself is meaningless here).
#include "gldraw/gldraw_fixture.h"
#include "glfx/glfx_record.h"

namespace {

using glfx::CombinerSetup;

class GlCombinerShadowTest : public gldraw::GlDrawTest {};

TEST_F(GlCombinerShadowTest, MarkAndLowBytePassesSetUpTheirCombiners) {
    target(64, 64);
    RtPrim *plane = gldraw::grid(2, 8, 0, true);
    prims = {plane};
    scene(prims);
    RtShader *sun = light("distant");
    setPoint(sun, "location", 1, 2, 10);
    setPoint(sun, "to", 0, 0, 0);
    RtData v{};
    v.type = RI_TYPE_BOOLEAN;
    v.u.n32 = 1;
    setArg(sun, "shadows", v);
    v.type = RI_TYPE_INT32;
    v.u.n32 = 64;
    setArg(sun, "shadow resolution", v);
    lights({sun});
    control(RI_CONTROL_OPENGL_SHADOWS, 0);
    render(); // makes the context records
    control(RI_CONTROL_OPENGL_SHADOW_DEPTH, 4);
    control(RI_CONTROL_OPENGL_SHADOWS, 2);
    {
        glfx::CombinerRecorder recorder;
        ASSERT_TRUE(recorder.any());
        // Enabling the combiners is an invalid enumerant on Mesa, which the
        // frame reports; the first frame makes the map, the second draws
        // the plan with it.
        render();
        EXPECT_EQ(RiOpenGLShadowTechniqueCurrent(), 4u);
        glfx::recorded().clear();
        render();
    }
    ASSERT_NE(glren::state()->scenePasses, nullptr);
    // Unshadowed, mark, low byte, final.
    EXPECT_EQ(glren::state()->scenePasses->count, 4u);
    const std::vector<glfx::Call> &calls = glfx::recorded();
    // The passes start with the number of general combiners.
    std::vector<size_t> starts;
    for (size_t i = 0; i < calls.size(); ++i)
        if (calls[i].entry == glfx::PARAMETER_I && calls[i].args[0] == GL_NUM_GENERAL_COMBINERS_NV) starts.push_back(i);
    ASSERT_EQ(starts.size(), 2u);
    const CombinerSetup mark = glfx::setUpOf(calls.begin() + (long)starts[0], calls.begin() + (long)starts[1]);
    const CombinerSetup low = glfx::setUpOf(calls.begin() + (long)starts[1], calls.end());

    const double I = glfx::INPUT, O = glfx::OUTPUT, F = glfx::FINAL_INPUT, C0 = GL_COMBINER0_NV,
                 C1 = GL_COMBINER1_NV, RGB = GL_RGB, AL = GL_ALPHA, A = GL_VARIABLE_A_NV, B = GL_VARIABLE_B_NV,
                 C = GL_VARIABLE_C_NV, D = GL_VARIABLE_D_NV, G = GL_VARIABLE_G_NV, ZERO = GL_ZERO,
                 INV = GL_UNSIGNED_INVERT_NV, UID = GL_UNSIGNED_IDENTITY_NV, SID = GL_SIGNED_IDENTITY_NV,
                 SNEG = GL_SIGNED_NEGATE_NV, T0 = GL_TEXTURE0, T1 = GL_TEXTURE1, SP = GL_SPARE0_NV,
                 DIS = GL_DISCARD_NV, NONE = GL_NONE, HALF = GL_BIAS_BY_NEGATIVE_ONE_HALF_NV,
                 PRI = GL_PRIMARY_COLOR_NV, BLUE = GL_BLUE, N = glfx::PARAMETER_I, NUM = GL_NUM_GENERAL_COMBINERS_NV;
    // "1" is zero inverted, "0" zero as it is.
    const CombinerSetup finalStage = {
        {{F, A}, {ZERO, INV, RGB}}, {{F, B}, {PRI, UID, RGB}}, {{F, C}, {ZERO, UID, RGB}},
        {{F, D}, {ZERO, UID, RGB}}, {{F, G}, {SP, UID, AL}},
    };
    CombinerSetup wantMark = {
        {{N, NUM}, {1}},
        {{O, C0, RGB}, {DIS, DIS, DIS, NONE, NONE, 0, 0, 0}},
        {{I, C0, AL, A}, {ZERO, INV, AL}},
        {{I, C0, AL, B}, {T0, SID, AL}},
        {{I, C0, AL, C}, {ZERO, INV, AL}},
        {{I, C0, AL, D}, {T1, SNEG, AL}},
        {{O, C0, AL}, {DIS, DIS, SP, NONE, NONE, 0, 0, 0}},
    };
    CombinerSetup wantLow = {
        {{N, NUM}, {2}},
        {{I, C0, RGB, A}, {ZERO, INV, RGB}},
        {{I, C0, RGB, B}, {T0, SID, RGB}},
        {{I, C0, RGB, C}, {ZERO, INV, RGB}},
        {{I, C0, RGB, D}, {T1, SNEG, RGB}},
        {{O, C0, RGB}, {DIS, DIS, SP, NONE, NONE, 0, 0, 0}},
        {{I, C0, AL, A}, {ZERO, INV, AL}},
        {{I, C0, AL, B}, {T1, UID, AL}},
        {{I, C0, AL, C}, {ZERO, INV, AL}},
        {{I, C0, AL, D}, {T0, INV, AL}},
        {{O, C0, AL}, {DIS, DIS, SP, NONE, HALF, 0, 0, 0}},
        {{O, C1, RGB}, {DIS, DIS, DIS, NONE, NONE, 0, 0, 0}},
        {{I, C1, AL, A}, {ZERO, INV, AL}},
        {{I, C1, AL, B}, {SP, SID, BLUE}},
        {{I, C1, AL, C}, {ZERO, UID, AL}},
        {{I, C1, AL, D}, {ZERO, UID, AL}},
        {{O, C1, AL}, {DIS, DIS, SP, NONE, NONE, 0, 0, 1}},
    };
    wantMark.insert(finalStage.begin(), finalStage.end());
    wantLow.insert(finalStage.begin(), finalStage.end());
    EXPECT_EQ(mark, wantMark);
    EXPECT_EQ(low, wantLow);
}

} // namespace
