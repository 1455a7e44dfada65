// Tone lists and shader reference lists, the tone and inverse tone runs,
// the clamp, the tone controls and the automatic set-up of the tone list.
#include <cmath>

#include "quarn/riview.h"
#include "rishader/shadint.h"
#include "shader/tone_helpers.h"

namespace {

// Reads the count without changing it: the decrement returns the count that is left, which is the
// one from before the increment. The increment has to come first, or a count of 1 would fall to 0.
RtNat32 referenceCount(RtShader *s) {
    RiShaderIncrementReferenceCount(s);
    return RiShaderDecrementReferenceCount(s);
}

TEST_F(ToneTest, InverseListRunsTheShadersInReverse) {
    RtShader *a = tone(1), *b = tone(2), *c = tone(3);
    RtGenericReference *list = listOf({a, b, c});
    ASSERT_EQ(RiToneListSet(list), 0u);
    EXPECT_EQ(RiToneListGet(), list);
    // The inverse list is built by RiToneListSet itself, as a second list over the same shaders;
    // the list passed in keeps its order.
    EXPECT_EQ(runOf(RiToneInverseListGet()), (std::vector<RtShader *>{c, b, a}));
    // No new references are taken for the inverse list.
    EXPECT_EQ(referenceCount(a), 1u);
    EXPECT_EQ(RiInverseToneShade(), 0u);
    // The log holds a letter for the kind of run and the tag of the shader, so the inverse run
    // went 3, 2, 1.
    EXPECT_EQ(toneLog().calls, "I3I2I1");
    // A one-shader list is its own inverse.
    ASSERT_EQ(RiToneListSet(listOf({b})), 0u);
    EXPECT_EQ(runOf(RiToneInverseListGet()), (std::vector<RtShader *>{b}));
}

TEST_F(ToneTest, InvalidListsAreReportedAnsweredZeroAndTheOldListsKept) {
    RtShader *a = tone(1);
    // A valid list is set first, so that there is something for the refused calls to keep.
    RtGenericReference *good = listOf({a});
    ASSERT_EQ(RiToneListSet(good), 0u);
    RtGenericReference *inverse = RiToneInverseListGet();
    RtShader *colour = make(RI_SHADER_CLASS_COLOUR, "test colour");
    struct Case {
        RtGenericReference *list;
        RtInt32 diagnostic;
    } cases[] = {
        {listOf({a, colour}), 946},
        {listOf({nullptr, a}), 988},
    };
    for (const Case &c : cases) {
        // Cleared for each case, so that a diagnostic found below belongs to this call.
        capturedDiagnostics().clear();
        // The status is 0 even for a refused list. A caller learns of the refusal from the
        // diagnostic, or by reading the list back.
        EXPECT_EQ(RiToneListSet(c.list), 0u) << c.diagnostic;
        ASSERT_NE(lastDiagnostic(c.diagnostic), nullptr) << c.diagnostic;
        EXPECT_EQ(lastDiagnostic(c.diagnostic)->module, 5u);
        // The pointers are compared, not the contents: the old lists stay in place and are not
        // rebuilt.
        EXPECT_EQ(RiToneListGet(), good);
        EXPECT_EQ(RiToneInverseListGet(), inverse);
    }
    const CapturedDiagnostic *d = nullptr;
    capturedDiagnostics().clear();
    RiToneListSet(cases[0].list);
    ASSERT_NE(d = lastDiagnostic(946), nullptr);
    ASSERT_EQ(d->args.size(), 2u);
    // The diagnostic names the offending shader first and then its class.
    EXPECT_EQ(d->args[0].u.ptr, colour);
    EXPECT_EQ(d->args[1].u.n32, RI_SHADER_CLASS_COLOUR);
}

TEST_F(ToneTest, NullListClearsBothLists) {
    // Two shaders, so that both lists hold something before they are cleared.
    ASSERT_EQ(RiToneListSet(listOf({tone(1), tone(2)})), 0u);
    ASSERT_EQ(RiToneListSet(nullptr), 0u);
    EXPECT_EQ(RiToneListGet(), nullptr);
    EXPECT_EQ(RiToneInverseListGet(), nullptr);
    setCo(0.25, 0.5, 0.75);
    // Without an inverse list the run succeeds, calls no shader and leaves Co alone.
    EXPECT_EQ(RiInverseToneShade(), 0u);
    EXPECT_EQ(toneLog().calls, "");
    EXPECT_EQ(globals()->Co[2], 0.75);
}

TEST_F(ToneTest, ToneRunWithoutAListOnlyClamps) {
    // The limit caps from above and 0 from below: with a limit of 0.25, (1.5, -0.2, 0.5) becomes
    // (0.25, 0, 0.25). With clamping off the colour passes unchanged, negative values included.
    struct Case {
        RtBoolean clamping;
        RtDouble limit;
        RtDouble expected[3];
    } cases[] = {
        {1, 1.0, {1.0, 0.0, 0.5}},
        {1, 0.25, {0.25, 0.0, 0.25}},
        {0, 1.0, {1.5, -0.2, 0.5}},
    };
    for (const Case &c : cases) {
        RtData on = makeNat32(c.clamping, RI_TYPE_BOOLEAN), limit = makeDouble(c.limit);
        // Both controls are set for each case, as the values of the case before would otherwise
        // still hold.
        ASSERT_EQ(RiControlSet(RI_CONTROL_SHADING_CLAMPING, &on), 0u);
        ASSERT_EQ(RiControlSet(RI_CONTROL_SHADING_CLAMP_VALUE, &limit), 0u);
        setCo(1.5, -0.2, 0.5);
        EXPECT_EQ(RiToneShade(), 0u);
        for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(globals()->Co[i], c.expected[i]) << c.limit << " " << i;
    }
}

// Needs the shader execution part (RiShaderExecute) to run the tone entries.
TEST_F(ToneTest, ToneRunRunsTheListInOrderThenClamps) {
    ASSERT_EQ(RiToneListSet(listOf({tone(1), tone(2)})), 0u);
    setCo(0.1, 0.2, 0.4);
    EXPECT_EQ(RiToneShade(), 0u);
    EXPECT_EQ(toneLog().calls, "T1T2");
    // Both shaders together multiply by four: 0.1 becomes 0.4, which is under the limit and so is
    // not clamped.
    EXPECT_DOUBLE_EQ(globals()->Co[0], 0.4);
    EXPECT_DOUBLE_EQ(globals()->Co[2], 1.0); // 1.6 clamped
    toneLog().calls.clear();
    toneLog().setToneOn = true;
    // The shaders now give this fixed colour: one component above the limit, one below zero and
    // one in range, which must come through exactly.
    toneLog().setTone[0] = 1.5, toneLog().setTone[1] = -0.2, toneLog().setTone[2] = 0.3;
    EXPECT_EQ(RiToneShade(), 0u);
    EXPECT_EQ(globals()->Co[0], 1.0);
    EXPECT_EQ(globals()->Co[1], 0.0);
    EXPECT_EQ(globals()->Co[2], 0.3);
    // The first failing shader ends the run with its status.
    toneLog().calls.clear();
    // The shader with this tag fails. It is the first in the list, so T2 must not show up in the
    // log.
    toneLog().failTag = 1;
    EXPECT_EQ(RiToneShade(), 0x40000002u);
    EXPECT_EQ(toneLog().calls, "T1");
}

TEST_F(ToneTest, ReferenceListDestroyAndCopy) {
    RtShader *a = tone(1), *b = tone(2);
    RtGenericReference *list = listOf({a, b});
    // With 0 the copy has its own nodes but points to the same shaders.
    RtGenericReference *shallow = RiShaderReferenceCopy(list, 0);
    EXPECT_EQ(runOf(shallow), (std::vector<RtShader *>{a, b}));
    EXPECT_EQ(RiShaderReferenceDestroy(shallow, 0), 0u);
    // The shallow copy and its release must balance out, so the originals keep their single
    // reference.
    EXPECT_EQ(referenceCount(a), 1u);
    EXPECT_EQ(referenceCount(b), 1u);

    // With 1 the shaders are copied as well, and the new list holds the reference to each copy.
    RtGenericReference *deep = RiShaderReferenceCopy(list, 1);
    std::vector<RtShader *> copies = runOf(deep);
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_NE(copies[0], a);
    EXPECT_NE(copies[1], b);
    RtData tag{};
    // The copied shader carries its arguments along: the second one still has tag 2.
    ASSERT_EQ(RiShaderGetArg(copies[1], "tag", &tag), 0u);
    EXPECT_EQ(tag.u.i32, 2);
    // Releasing the deep copy releases the copies, not the originals.
    RiShaderIncrementReferenceCount(copies[0]);
    EXPECT_EQ(RiShaderReferenceDestroy(deep, 1), 0u);
    // The extra reference taken above keeps the copy alive, so that its count can be read after
    // the list has dropped its own. Without it the copy would be gone by now.
    EXPECT_EQ(referenceCount(copies[0]), 1u);
    // Gives back that extra reference, the last one.
    RiShaderDestroy(copies[0]);
    EXPECT_EQ(referenceCount(a), 1u);
    EXPECT_EQ(RiShaderReferenceCopy(nullptr, 1), nullptr);

    // Remove takes the first node off.
    RtGenericReference *node = nullptr;
    // Works on a copy, so that list stays whole. The rest is returned and the removed node comes
    // back through the second argument.
    RtGenericReference *rest = RiShaderReferenceRemove(RiShaderReferenceCopy(list, 0), &node);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->datum, a);
    EXPECT_EQ(runOf(rest), (std::vector<RtShader *>{b}));
    // The node is no longer part of the rest, so each needs its own release; the shaders belong to
    // neither, hence the 0.
    RiShaderReferenceDestroy(node, 0);
    RiShaderReferenceDestroy(rest, 0);
}

TEST_F(ToneTest, ControlsOfTheToneSettings) {
    // Here start is the value expected before the first set and stored the one read back
    // afterwards. Both are doubles, so one table serves booleans, enums and doubles.
    struct Case {
        RtControlId id;
        RtType type;
        double start;
        RtData value;
        double stored;
    } cases[] = {
        {RI_CONTROL_SHADING_CLAMPING, RI_TYPE_BOOLEAN, 1, makeNat32(0, RI_TYPE_BOOLEAN), 0},
        {RI_CONTROL_SHADING_CLAMP_VALUE, RI_TYPE_DOUBLE, 1, makeDouble(4), 4},
        {RI_CONTROL_SHADING_BACKGROUND_INTENSITY, RI_TYPE_DOUBLE, 1, makeDouble(2.5), 2.5},
        {RI_CONTROL_SHADING_FOREGROUND_INTENSITY, RI_TYPE_DOUBLE, 1, makeDouble(0.5), 0.5},
        {RI_CONTROL_SHADING_BACKGROUND_TONE, RI_TYPE_ENUM, 2, makeNat32(1, RI_TYPE_ENUM), 1},
        {RI_CONTROL_SHADING_FOREGROUND_TONE, RI_TYPE_ENUM, 2, makeNat32(3, RI_TYPE_ENUM), 3},
    };
    for (const Case &c : cases) {
        RtData out{};
        ASSERT_EQ(RiControlGet(c.id, &out), 0u) << std::hex << c.id;
        EXPECT_EQ(out.type, c.type) << std::hex << c.id;
        // The type tells which union member is valid; the other one would give a meaningless
        // number.
        const double start = c.type == RI_TYPE_DOUBLE ? out.u.d : out.u.n32;
        EXPECT_EQ(start, c.start) << std::hex << c.id;
        RtData v = c.value;
        ASSERT_EQ(RiControlSet(c.id, &v), 0u) << std::hex << c.id;
        ASSERT_EQ(RiControlGet(c.id, &out), 0u);
        EXPECT_EQ(c.type == RI_TYPE_DOUBLE ? out.u.d : out.u.n32, c.stored) << std::hex << c.id;
    }
    // The module's own set handler takes any value convertible to a double
    // for the clamp value and the intensities; the kernel checks types first.
    RtData handler{};
    // Request 1 returns the module's set handler as a plain function pointer, which has to be cast
    // to its real signature before the call.
    ASSERT_EQ(RiEntryShader(1, &handler), 0u);
    auto set = reinterpret_cast<RtStatus (*)(RtControlId, const RtData *)>(handler.u.func);
    // Despite its name this holds the integer 3, read back below as the double 3.0.
    RtData four = makeInt32(3), out{};
    for (RtControlId id : {RI_CONTROL_SHADING_CLAMP_VALUE, RI_CONTROL_SHADING_BACKGROUND_INTENSITY,
                           RI_CONTROL_SHADING_FOREGROUND_INTENSITY}) {
        // Calls the handler directly, because RiControlSet would check the type before the handler
        // saw the value.
        ASSERT_EQ(set(id, &four), 0u) << std::hex << id;
        ASSERT_EQ(RiControlGet(id, &out), 0u);
        EXPECT_EQ(out.u.d, 3.0);
    }
    RtData text{};
    text.type = RI_TYPE_STRING;
    char one[] = "1";
    text.u.str = one;
    // A string is refused even when its text reads as a number.
    EXPECT_EQ(set(RI_CONTROL_SHADING_CLAMP_VALUE, &text), 0x20000012u);
}

TEST_F(ToneTest, AutoSetupRunsEachSetUpWithClampingOff) {
    RtData on = makeNat32(1, RI_TYPE_BOOLEAN);
    // Clamping is switched on first, so that the check further down can tell that the run put it
    // back.
    ASSERT_EQ(RiControlSet(RI_CONTROL_SHADING_CLAMPING, &on), 0u);
    // No list at all: nothing to do.
    EXPECT_EQ(RiToneListAutoSetup(nullptr), 0u);
    RtView view = RiViewGet();
    ASSERT_NE(view, nullptr);
    // A one-shader list: its set-up runs with a record current, and no
    // record is left current afterwards.
    EXPECT_EQ(RiToneListAutoSetup(listOf({tone(1)})), 0u);
    // S marks a set-up call in the log, followed by the tag of the shader.
    EXPECT_EQ(toneLog().calls, "S1");
    EXPECT_EQ(toneLog().setupRecordSeen, 1);
    EXPECT_EQ(RiShaderAutoSetupGet(), nullptr);
    EXPECT_EQ(state->tone.clamping, 1);
    // The state's tone list by default; a failing set-up stops the run.
    ASSERT_EQ(RiToneListSet(listOf({tone(2), tone(3), tone(4)})), 0u);
    toneLog().calls.clear();
    toneLog().failTag = 3;
    // Tag 3 is the second of three: its set-up is still logged, the one of tag 4 is never reached.
    EXPECT_EQ(RiToneListAutoSetup(nullptr), 0x40u);
    EXPECT_EQ(toneLog().calls, "S2S3");
    *abortWord() = 0;
    // A current record is used and stays current.
    RtShaderAutoSetup *record = RiShaderAutoSetupCreate();
    ASSERT_EQ(RiShaderAutoSetupSet(record), 0u);
    // No shader has this tag, so the set-ups succeed from here on.
    toneLog().failTag = -1;
    EXPECT_EQ(RiToneListAutoSetup(nullptr), 0u);
    EXPECT_EQ(RiShaderAutoSetupGet(), record);
    RtData fraction{};
    // Argument 3 holds the sampling fraction; a value above 0 shows that the run filled in the
    // caller's record.
    ASSERT_EQ(RiShaderAutoSetupGetArg(record, 3, &fraction), 0u);
    EXPECT_GT(fraction.u.d, 0.0);
    // The run did not take over the record, so the test destroys it.
    RiShaderAutoSetupDestroy(record);
}

TEST_F(ToneTest, FunctionTableAndEvaluationArguments) {
    const std::pair<RtControlId, RtFunc> ids[] = {
        {0x50582u, (RtFunc)RiToneListSet},        {0x5057Fu, (RtFunc)RiToneShade},
        {0x5055Fu, (RtFunc)RiEmptyPixelShade},    {0x50586u, (RtFunc)RiBackgroundSet},
        {0x5059Du, (RtFunc)RiShaderReferenceCreate}, {0x50550u, (RtFunc)RiShaderEvaluateTone},
    };
    for (auto &e : ids) EXPECT_EQ(RiCallBackGet(e.first), e.second) << std::hex << e.first;
    RtDouble colour[3] = {};
    // A null shader is refused before any evaluation; the colour is there so that only the shader
    // is at fault.
    EXPECT_EQ(RiShaderEvaluateTone(nullptr, colour), 0x20000012u);
    EXPECT_EQ(RiShaderEvaluateInverseTone(nullptr, colour), 0x20000012u);
}

class ToneFraction : public ToneTest {
protected:
    // Points the current view at the origin from z = 10, lets shToneAutoFraction work out the
    // fraction into a new record and reads it back as argument 3. The projection decides how
    // dimension is read: for a perspective view it is an angle in degrees.
    double fractionOf(RtEnum projection, double dimension, RtNat32 w, RtNat32 h) {
        RtView view = RiViewGet();
        const RtPoint from = {0, 0, 10}, to = {0, 0, 0};
        const RtVector up = {0, 1, 0};
        EXPECT_EQ(RiViewSetPinhole(view, from, to, up, projection, dimension), 0u);
        EXPECT_EQ(RiViewSetResolution(view, w, h, 1.0), 0u);
        // The view is evaluated after its last change, so that the fraction is worked out from the
        // new settings.
        EXPECT_EQ(RiViewEvaluate(view), 0u);
        RtShaderAutoSetup *record = RiShaderAutoSetupCreate();
        EXPECT_EQ(shToneAutoFraction(record), 0u);
        RtData out{};
        RiShaderAutoSetupGetArg(record, 3, &out);
        // The fraction is already in out as a plain double, so the record can go before the
        // return.
        RiShaderAutoSetupDestroy(record);
        return out.u.d;
    }
};

TEST_F(ToneFraction, SamplingFractionFollowsTheView) {
    // A quarter of each side is the starting point: 16 x 12 = 192 pixels. That is under 1000, so
    // 0.25 is scaled by sqrt(1000 / 192) and a margin of 1.02, which gives about 0.58.
    EXPECT_DOUBLE_EQ(fractionOf(RI_VIEW_PARALLEL, 10, 64, 48), std::sqrt(1000.0 / 192) * 0.255);
    // Here a quarter of each side is 160 x 120 = 19200 pixels, enough without scaling, so the
    // fraction stays at 0.25.
    EXPECT_DOUBLE_EQ(fractionOf(RI_VIEW_PARALLEL, 10, 640, 480), 0.25);
    // 60 degrees: F = trunc(tan(30 degrees) x 114.59...) = 66 pixels.
    EXPECT_DOUBLE_EQ(fractionOf(RI_VIEW_PERSPECTIVE, 60, 640, 480), 66.0 / 480);
    // Fewer than 1000 pixels are scaled up: 20 degrees give F = 20, so
    // r = 0.2 and n = 20 x 20.
    EXPECT_DOUBLE_EQ(fractionOf(RI_VIEW_PERSPECTIVE, 20, 100, 100), 0.2 * std::sqrt(1000.0 / 400) * 1.02);
    // Wider than the image: the whole image.
    EXPECT_DOUBLE_EQ(fractionOf(RI_VIEW_PERSPECTIVE, 120, 64, 48), 1.0);
    // Without a record there is nowhere to put the fraction, and the call answers with an error
    // status.
    EXPECT_EQ(shToneAutoFraction(nullptr), 0x40000022u);
}

} // namespace
