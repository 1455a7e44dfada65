// Background and foreground shaders: setting them, the per-image toned
// decisions, the dispatchers and the empty-pixel shading.
#include <cstring>

#include "rishader/emptypixel.h"
#include "rishader/shadint.h"
#include "shader/tone_helpers.h"

namespace {

// Shades empty pixels through RiEmptyPixelShade under shaders, tones and controls picked by the
// test, then reads the result from the globals or from the order of calls in toneLog. Setting a
// shader does not make it run: a dispatcher has to be chosen first, by a shade call that asks for
// it or by shToneImageDecide. The toned flags in state->tone then settle where tones run between
// background and foreground. Shading clears Cb, so a test that shades twice from the same Cb sets
// it again in between.
class ToneBackground : public ToneTest {
protected:
    RtShader *background() { return make(RI_SHADER_CLASS_BACKGROUND, "test background"); }
    RtShader *foreground() { return make(RI_SHADER_CLASS_FOREGROUND, "test foreground"); }
    // Hands the flags to the shader through its entry 12, as the last of three values. An ASSERT
    // that fails in this helper returns from the helper alone; the calling test goes on.
    void setFlags4(RtShader *s, RtNat32 flags) {
        RtData f[3] = {makeNat32(1), makeNat32(4), makeNat32(flags)};
        ASSERT_EQ(RiShaderExecuteEntry(s, 12, f), 0u);
    }
    void setControl(RtControlId id, RtData v) { ASSERT_EQ(RiControlSet(id, &v), 0u); }
    void setCb(double r, double g, double b) {
        globals()->Cb[0] = r, globals()->Cb[1] = g, globals()->Cb[2] = b;
    }
};

// Each setter is tried with a colour shader and with the shader of its counterpart. A refused
// shader must leave the one set before in place, so the getter is compared with kept and not with
// null. Null is accepted by both setters and empties the slot.
TEST_F(ToneBackground, SettingRefusesOtherClasses) {
    RtShader *bg = background(), *fg = foreground();
    RtShader *colour = make(RI_SHADER_CLASS_COLOUR, "test colour");
    ASSERT_EQ(RiBackgroundSet(bg), 0u);
    ASSERT_EQ(RiForegroundSet(fg), 0u);
    struct Case {
        RtStatus (*set)(RtShader *);
        RtShader *(*get)(void);
        RtShader *wrong;
        RtShader *kept;
        RtInt32 diagnostic;
    } cases[] = {
        {RiBackgroundSet, RiBackgroundGet, colour, bg, 360},
        {RiBackgroundSet, RiBackgroundGet, fg, bg, 360},
        {RiForegroundSet, RiForegroundGet, colour, fg, 361},
        {RiForegroundSet, RiForegroundGet, bg, fg, 361},
    };
    for (const Case &c : cases) {
        // Two cases in a row share a diagnostic number, so without clearing, the second could be
        // satisfied by the message of the first.
        capturedDiagnostics().clear();
        EXPECT_EQ(c.set(c.wrong), 0x20000012u) << c.diagnostic;
        EXPECT_EQ(c.get(), c.kept);
        const CapturedDiagnostic *d = lastDiagnostic(c.diagnostic);
        ASSERT_NE(d, nullptr) << c.diagnostic;
        ASSERT_EQ(d->args.size(), 2u);
        EXPECT_EQ(d->args[0].u.ptr, c.wrong);
        EXPECT_EQ(d->status, 0x20000012u);
    }
    EXPECT_EQ(RiBackgroundSet(nullptr), 0u);
    EXPECT_EQ(RiBackgroundGet(), nullptr);
    EXPECT_EQ(RiForegroundSet(nullptr), 0u);
    EXPECT_EQ(RiForegroundGet(), nullptr);
}

// In mode 2 the shader's flags decide: 0x4 gives 0, while 0x6 and 0 give 1. Modes 1 and 3 are
// tried with the flags for which mode 2 gives the opposite answer, 0x6 and 0x4, which shows that
// there the mode wins over the flags.
TEST_F(ToneBackground, TonedDecisionsFollowTheModes) {
    RtShader *bg = background();
    ASSERT_EQ(RiBackgroundSet(bg), 0u);
    struct Case {
        RtNat32 mode;
        RtNat32 flags;
        RtInt32 toned;
    } cases[] = {{2, 0x4, 0}, {2, 0x6, 1}, {2, 0, 1}, {1, 0x6, 0}, {3, 0x4, 1}};
    // Without a tone list the flags keep their values.
    state->tone.backgroundToned = 7;
    // The 7 is neither of the two results in the table, so a decision that wrote the flag in spite
    // of the missing list would show.
    shToneImageDecide(state);
    EXPECT_EQ(state->tone.backgroundToned, 7);
    ASSERT_EQ(RiToneListSet(listOf({tone(1)})), 0u);
    for (const Case &c : cases) {
        setFlags4(bg, c.flags);
        setControl(RI_CONTROL_SHADING_BACKGROUND_TONE, makeNat32(c.mode, RI_TYPE_ENUM));
        shToneImageDecide(state);
        EXPECT_EQ(state->tone.backgroundToned, c.toned) << c.mode << " " << c.flags;
    }
    // The foreground in mode 2 without a foreground shader is toned.
    EXPECT_EQ(state->tone.foregroundToned, 1);
}

TEST_F(ToneBackground, NothingSetClearsThePixel) {
    // Flag 0x20 spares Co and nothing else: Cb, To and alpha end at 0 in both rounds, and Co[1]
    // stays 0.4 in the first one only.
    for (RtBitfield keep : {0x20u, 0u}) {
        setCo(0.3, 0.4, 0.5);
        setCb(1, 1, 1);
        globals()->To[1] = 1;
        globals()->alpha = 1;
        EXPECT_EQ(RiEmptyPixelShade(keep), 0u);
        EXPECT_EQ(globals()->Co[1], keep ? 0.4 : 0.0);
        EXPECT_EQ(globals()->Cb[0], 0.0);
        EXPECT_EQ(globals()->To[1], 0.0);
        EXPECT_EQ(globals()->alpha, 0.0);
    }
}

TEST_F(ToneBackground, OnlyClearsWhileNoShaderWouldRun) {
    // The three flags together give the clearing answer while no shader is set. Taking reset away
    // or adding the choice turns it to false, as the call may then do more than clear.
    const RtBitfield shade = RI_EMPTY_PIXEL_RESET | RI_EMPTY_PIXEL_EYE_RAY | RI_EMPTY_PIXEL_TONED;
    struct Case {
        const char *name;
        RtBitfield flags;
        bool clears;
    } cases[] = {
        {"reset, eye ray, toned", shade, true},
        {"no reset", shade & ~RI_EMPTY_PIXEL_RESET, false},
        {"the dispatcher chosen again", shade | RI_EMPTY_PIXEL_CHOOSE, false},
    };
    for (const Case &c : cases) EXPECT_EQ(riEmptyPixelOnlyClears(c.flags), c.clears) << c.name;
    // A background set is not run before a dispatcher is chosen for it.
    ASSERT_EQ(RiBackgroundSet(background()), 0u);
    EXPECT_TRUE(riEmptyPixelOnlyClears(shade));
    EXPECT_EQ(RiEmptyPixelShade(RI_EMPTY_PIXEL_CHOOSE), 0u);
    EXPECT_FALSE(riEmptyPixelOnlyClears(shade));
    // Either shader alone is enough to end the clearing case, and with both gone a new choice
    // brings it back.
    ASSERT_EQ(RiBackgroundSet(nullptr), 0u);
    ASSERT_EQ(RiForegroundSet(foreground()), 0u);
    EXPECT_EQ(RiEmptyPixelShade(RI_EMPTY_PIXEL_CHOOSE), 0u);
    EXPECT_FALSE(riEmptyPixelOnlyClears(shade));
    ASSERT_EQ(RiForegroundSet(nullptr), 0u);
    EXPECT_EQ(RiEmptyPixelShade(RI_EMPTY_PIXEL_CHOOSE), 0u);
    EXPECT_TRUE(riEmptyPixelOnlyClears(shade));
}

TEST_F(ToneBackground, BackgroundIntensityScalesCbIntoCo) {
    ASSERT_EQ(RiBackgroundSet(background()), 0u);
    setControl(RI_CONTROL_SHADING_BACKGROUND_INTENSITY, makeDouble(2));
    setCb(0.1, 0.2, 0.3);
    // The dispatcher is chosen per image: without a new choice the pixel is
    // still cleared.
    EXPECT_EQ(RiEmptyPixelShade(0), 0u);
    EXPECT_EQ(globals()->Co[1], 0.0);
    // The call above cleared Cb along with the pixel, so it is filled again. Flag 0x8 asks for the
    // choice, and the intensity of 2 turns 0.1 into 0.2 and 0.3 into 0.6.
    setCb(0.1, 0.2, 0.3);
    globals()->alpha = 1;
    EXPECT_EQ(RiEmptyPixelShade(0x8), 0u);
    EXPECT_DOUBLE_EQ(globals()->Co[0], 0.2);
    EXPECT_DOUBLE_EQ(globals()->Co[2], 0.6);
    EXPECT_EQ(globals()->alpha, 0.0);
}

TEST_F(ToneBackground, SceneSpaceBackgroundIsTonedWhenToneIsWanted) {
    ASSERT_EQ(RiBackgroundSet(background()), 0u);
    ASSERT_EQ(RiToneListSet(listOf({tone(1)})), 0u);
    setControl(RI_CONTROL_SHADING_BACKGROUND_TONE, makeNat32(1, RI_TYPE_ENUM));
    setControl(RI_CONTROL_SHADING_BACKGROUND_INTENSITY, makeDouble(5));
    // Mode 1 leaves the background untoned, which gives the tone something to do. This call also
    // stands in for the choice of a dispatcher: the shade calls below carry no 0x8 and still run
    // the background.
    shToneImageDecide(state);
    // Co = 5 x Cb exceeds the clamp value of 1 only where the tone run ends.
    setCb(0.1, 0.2, 0.3);
    EXPECT_EQ(RiEmptyPixelShade(0), 0u);
    EXPECT_DOUBLE_EQ(globals()->Co[2], 1.5);
    setCb(0.1, 0.2, 0.3);
    // Flag 0x4 asks for a toned result. The same 5 x 0.3 = 1.5 now passes through the tone and is
    // clamped to 1.
    EXPECT_EQ(RiEmptyPixelShade(0x4), 0u);
    EXPECT_DOUBLE_EQ(globals()->Co[2], 1.0);
}

TEST_F(ToneBackground, ResetFlagResetsTheGlobals) {
    // Any value other than the default of 1 would do here; it has to differ for the reset to be
    // seen.
    globals()->du = 7;
    EXPECT_EQ(RiEmptyPixelShade(0x1), 0u);
    EXPECT_EQ(globals()->du, 1.0);
}

// Needs the shader execution part (RiShaderExecute) to run the shaders.
TEST_F(ToneBackground, CombinedDispatchOrder) {
    RtShader *bg = background(), *fg = foreground();
    ASSERT_EQ(RiBackgroundSet(bg), 0u);
    ASSERT_EQ(RiForegroundSet(fg), 0u);
    shToneImageDecide(state);
    EXPECT_EQ(RiEmptyPixelShade(0x4), 0u);
    EXPECT_EQ(toneLog().calls, "BF"); // no tone list
    ASSERT_EQ(RiToneListSet(listOf({tone(1)})), 0u);
    // B and F are the shader runs, T1 applies the tone and I1 takes it back. A conversion stands
    // where the colour changes between toned and untoned. With want 0x4, a toned background and an
    // untoned foreground, that is B, I1 to undo the tone, F, then T1 for the result: "BI1FT1".
    // When want, bt and ft agree there is nothing to convert, and "BF" is left.
    struct Case {
        RtBitfield want;
        RtInt32 bt, ft;
        const char *calls;
    } cases[] = {
        {0x4, 0, 0, "BFT1"}, {0x4, 0, 1, "BT1F"}, {0x4, 1, 0, "BI1FT1"}, {0x4, 1, 1, "BF"},
        {0, 0, 0, "BF"},     {0, 0, 1, "BT1FI1"}, {0, 1, 0, "BI1F"},     {0, 1, 1, "BFI1"},
    };
    for (const Case &c : cases) {
        // The flags are written straight into the state, so a combination needs no matching
        // controls, and shToneImageDecide must not run in between or it would decide them anew.
        state->tone.backgroundToned = c.bt;
        state->tone.foregroundToned = c.ft;
        toneLog().calls.clear();
        EXPECT_EQ(RiEmptyPixelShade(c.want), 0u);
        EXPECT_EQ(toneLog().calls, c.calls) << c.want << c.bt << c.ft;
    }
    // The first failing step ends the dispatch; its status reaches the caller.
    state->tone.backgroundToned = state->tone.foregroundToned = 0;
    toneLog().calls.clear();
    toneLog().backgroundStatus = 0x40000002u;
    EXPECT_EQ(RiEmptyPixelShade(0x4), 0x40000002u);
    EXPECT_EQ(toneLog().calls, "B");
    EXPECT_EQ(globals()->alpha, 0.0);
}

// Needs the shader execution part (RiShaderExecute) to run the shaders.
TEST_F(ToneBackground, SingleShaderDispatchers) {
    // With a foreground alone, 0x20 keeps the Co of 0.8 for it to work on, and the intensity of
    // 0.5 brings that to 0.4. Its failing status is swallowed, whereas a background alone, further
    // down, hands the same status to the caller.
    RtShader *fg = foreground();
    ASSERT_EQ(RiForegroundSet(fg), 0u);
    setControl(RI_CONTROL_SHADING_FOREGROUND_INTENSITY, makeDouble(0.5));
    setCo(0.8, 0.8, 0.8);
    setCb(1, 1, 1);
    toneLog().foregroundStatus = 0x40000002u; // not reported
    EXPECT_EQ(RiEmptyPixelShade(0x8 | 0x20), 0u);
    EXPECT_EQ(toneLog().calls, "F");
    EXPECT_DOUBLE_EQ(globals()->Co[0], 0.4);
    EXPECT_EQ(globals()->Cb[0], 0.0);
    ASSERT_EQ(RiForegroundSet(nullptr), 0u);
    ASSERT_EQ(RiBackgroundSet(background()), 0u);
    toneLog().calls.clear();
    toneLog().backgroundStatus = 0x40000002u;
    EXPECT_EQ(RiEmptyPixelShade(0x8), 0x40000002u);
    EXPECT_EQ(toneLog().calls, "B");
    EXPECT_DOUBLE_EQ(globals()->Co[1], 0.2);
}

} // namespace
