// The anti-aliasing state: the current context kind follows the shading
// events through samples, rays and light loops over a bounded kind stack;
// the kind table, pushed copies, defaults, hand-offs and the flag control.
#include <vector>

#include "quarn/riaa.h"
#include "rishader/shadint.h"
#include "shader/shader_fixture.h"

namespace {

struct Call {
    RtNat32 event;
    RtInt32 kind;
    RtDouble first, second;
};
// This is global because the slot is a plain function pointer and has no way to reach the fixture.
// SetUp empties it, but calls then add up within a test, beginImage's included, so a test that
// counts records must clear it or allow for them.
std::vector<Call> g_calls;

// A stand-in handle-event slot that records what it was handed.
RtStatus recordEvent(RtShadingState *, RtAAContext *, RtNat32 event, void *data, RtInt32 kind) {
    Call c{event, kind, 0, 0};
    // Only events 1 and 3 have their datum read as doubles. Ray events can carry a record of
    // another type, which must not be read that way.
    if (data && (event == 3 || event == 1)) {
        const auto *d = static_cast<const RtDouble *>(data);
        c.first = d[0], c.second = d[1];
    }
    g_calls.push_back(c);
    return 0;
}

// The type tag and the union member must agree: a value tagged RI_TYPE_FLOAT is kept here in the
// double member.
RtData floatValue(RtDouble v) {
    RtData d{};
    d.type = RI_TYPE_FLOAT;
    d.u.d = v;
    return d;
}

// Puts one recording context into the slots of kinds 2, 3 and 4 of the state that the base fixture
// built, so tests can see what reaches a ray context and with which kind. The other slots keep
// their own contexts, and nothing recorded comes from them.
class AAStateTest : public ShaderTest {
protected:
    void SetUp() override {
        ShaderTest::SetUp();
        aa = state->tone.aa;
        ASSERT_NE(aa, nullptr);
        g_calls.clear();
        // A stand-in context for the three ray kinds.
        rays = RiAAContextCreate();
        rays->handleEvent = (RtFunc)recordEvent;
        // Only slot 2 is kept, and TearDown writes it back to all three slots, so kinds 2 to 4
        // must share one context at this point.
        saved = aa->contexts[2];
        for (int k = 2; k <= 4; ++k) ASSERT_EQ(RiAAContextSetShadingContext(rays, k), 0u);
    }
    void TearDown() override {
        for (int k = 2; k <= 4; ++k) aa->contexts[k] = saved;
        RiAAContextDestroy(rays);
        ShaderTest::TearDown();
    }
    // Registration comes first because event 1 reaches the state through the handler, and that
    // event creates the kind stack. endImage goes the other way round: event 2 must still find the
    // handler registered to release the stack.
    void beginImage() {
        ASSERT_EQ(RiAAEventHandlerRegister(), 0u);
        ASSERT_EQ(RiEventSignal(1, nullptr), 0u);
    }
    void endImage() {
        ASSERT_EQ(RiEventSignal(2, nullptr), 0u);
        ASSERT_EQ(RiAAEventHandlerUnregister(), 0u);
    }
    RtAAState *aa = nullptr;
    RtAAContext *rays = nullptr;
    RtAAContext *saved = nullptr;
};

// Each step gives an event and the kind that must be current after it. The steps run on one state,
// so every row depends on those before it: 16, 14 and 18 nest kinds 2, 3 and 4, and 19, 15 and 17
// unwind them in reverse.
TEST_F(AAStateTest, KindFollowsTheEventsOfASample) {
    beginImage();
    EXPECT_EQ(aa->kindStackCapacity, RI_AA_DEFAULT_RAY_DEPTH + 10); // no renderer: the default depth
    RtDouble size[4] = {2, 4, 0, 0};
    struct Step {
        RtNat32 event;
        RtInt32 kind;
    } steps[] = {
        {3, 1},  {16, 2}, {7, 5},  {8, 2},  {14, 3}, {18, 4}, {19, 3}, {15, 2}, {17, 1}, {20, 1},
        {4, 0},  // sample done
        {25, 1}, {4, 1},  {26, 0}, // an alpha-ray sample is closed only by 26
        {3, 1},  {26, 1}, {3, 1},  {4, 0}, // a sample begin inside a sample is ignored
        {5, 1},  {16, 2}, {17, 1}, {6, 0},  {6, 0}, {8, 0},
    };
    int i = 0;
    for (const Step &s : steps) {
        // Taken before the signal because event 3 only counts as a sample begin when no kind is
        // current. Inside a sample it is ignored, and the footprint check below must then not
        // apply.
        const RtInt32 before = aa->currentKind;
        // Set again for every step, so a 0 afterwards can only come from this step's event.
        aa->stFootprintValid = 1;
        ASSERT_EQ(RiEventSignal(s.event, s.event == 3 ? size : nullptr), 0u);
        EXPECT_EQ(aa->currentKind, s.kind) << "step " << i << " event " << s.event;
        if ((s.event == 3 && before == 0) || s.event == 16 || s.event == 14 || s.event == 18 || s.event == 20) {
            EXPECT_EQ(aa->stFootprintValid, 0) << "step " << i;
        }
        ++i;
    }
    EXPECT_EQ(aa->kindStackDepth, 0);
    // The ray context was told of each of its rays' begin and end with the
    // kind of the ray.
    std::vector<std::pair<RtNat32, RtInt32>> seen;
    // Events below 14 are left out, which drops the records of the image start, of sample begins
    // and of light loops.
    for (const Call &c : g_calls)
        if (c.event >= 14) seen.push_back({c.event, c.kind});
    // An end carries the kind of the ray being closed, not the kind it returns to: event 19 leaves
    // kind 3 current, yet the context is handed 4. The last two pairs come from the ray inside the
    // sample opened by event 5.
    const std::vector<std::pair<RtNat32, RtInt32>> expected = {{16, 2}, {14, 3}, {18, 4}, {19, 4},
                                                               {15, 3}, {17, 2}, {16, 2}, {17, 2}};
    EXPECT_EQ(seen, expected);
    endImage();
    EXPECT_EQ(aa->kindStack, nullptr);
}

TEST_F(AAStateTest, SampleSizeComesFromFrontSamplesOnly) {
    beginImage();
    aa->halfPixelWidth = 0.01;
    aa->halfPixelHeight = 0.02;
    RtDouble front[4] = {3, 5, 0, 0}, back[4] = {7, 7, 0, 0};
    ASSERT_EQ(RiEventSignal(3, front), 0u);
    ASSERT_EQ(RiEventSignal(4, nullptr), 0u);
    EXPECT_DOUBLE_EQ(aa->sampleHalfWidth, 0.03);
    EXPECT_DOUBLE_EQ(aa->sampleHalfHeight, 0.1);
    ASSERT_EQ(RiEventSignal(5, back), 0u);
    EXPECT_EQ(aa->currentKind, 1);
    ASSERT_EQ(RiEventSignal(6, nullptr), 0u);
    EXPECT_DOUBLE_EQ(aa->sampleHalfWidth, 0.03);
    EXPECT_DOUBLE_EQ(aa->sampleHalfHeight, 0.1);
    endImage();
}

TEST_F(AAStateTest, KindStackNeitherOverflowsNorUnderflows) {
    // Before any image there is no kind stack: brackets are passed over.
    ASSERT_EQ(RiAAContextReflectedRayBegin(state, 16, nullptr), 0u);
    EXPECT_EQ(aa->currentKind, 0);
    ASSERT_EQ(RiAAContextFrontSampleBegin(state, 25, nullptr), 0u);
    EXPECT_EQ(aa->currentKind, 0);
    ASSERT_EQ(RiAAContextReflectedRayEnd(state, 17, nullptr), 0u);
    EXPECT_EQ(aa->currentKind, 0);
    // Begins that find no stack are passed over without being counted as refused.
    EXPECT_EQ(aa->refusedBrackets, 0);

    beginImage();
    const RtInt32 capacity = aa->kindStackCapacity;
    ASSERT_EQ(RiEventSignal(3, nullptr), 0u);
    // Rays nested deeper than the stack holds: the extra ones are refused,
    // and so are their ends, so the kinds unwind to the sample.
    for (RtInt32 i = 0; i < capacity + 5; ++i) ASSERT_EQ(RiEventSignal(i % 2 ? 14 : 16, nullptr), 0u);
    // The depth stops at the capacity although more rays were begun than it can hold.
    EXPECT_EQ(aa->kindStackDepth, capacity);
    // Other diagnostics may have been captured as well, so the whole list is searched for this
    // number.
    bool reported = false;
    for (const auto &d : capturedDiagnostics()) reported |= d.number == SH_DIAG_AA_STACK_FULL;
    EXPECT_TRUE(reported);
    // Runs the begins backwards, with odd i closing a 14 by 15 and even i a 16 by 17. It stops at
    // 1, so the first ray, begun by event 16 at i = 0, is still open and kind 2 is current. If the
    // ends of refused rays popped the stack, the kind would already have fallen further.
    for (RtInt32 i = capacity + 4; i >= 1; --i) ASSERT_EQ(RiEventSignal(i % 2 ? 15 : 17, nullptr), 0u);
    EXPECT_EQ(aa->currentKind, 2);
    ASSERT_EQ(RiEventSignal(17, nullptr), 0u);
    EXPECT_EQ(aa->currentKind, 1);
    ASSERT_EQ(RiEventSignal(4, nullptr), 0u);
    EXPECT_EQ(aa->currentKind, 0);
    // Ends with the stack empty change nothing.
    for (RtNat32 e : {8u, 15u, 17u, 19u}) ASSERT_EQ(RiEventSignal(e, nullptr), 0u);
    EXPECT_EQ(aa->currentKind, 0);
    EXPECT_EQ(aa->kindStackDepth, 0);
    // And the stack still works.
    ASSERT_EQ(RiEventSignal(3, nullptr), 0u);
    ASSERT_EQ(RiEventSignal(7, nullptr), 0u);
    EXPECT_EQ(aa->currentKind, 5);
    ASSERT_EQ(RiEventSignal(8, nullptr), 0u);
    ASSERT_EQ(RiEventSignal(4, nullptr), 0u);
    EXPECT_EQ(aa->currentKind, 0);
    endImage();
    EXPECT_EQ(RiEventSignal(28, nullptr), 0x20000012u);
}

TEST_F(AAStateTest, ImageStartDerivesLimitsFromTheMethod) {
    // The cases share one state and their order matters. Method 3 appears twice with different
    // results: after method 5 it shows 8, 18, 9 and after method 1 it shows 1, 3, 1, so it keeps
    // the limits that were already there.
    struct Case {
        RtInt32 method, limit1, limit2, threshold;
    } cases[] = {{5, 8, 18, 9}, {3, 8, 18, 9}, {1, 1, 3, 1}, {3, 1, 3, 1}, {4, 3, 9, 5}, {2, 1, 6, 2}};
    for (const Case &c : cases) {
        aa->method = c.method;
        // The event methods are called directly, so no handler needs to be registered. Each start
        // is paired with an end before the next case.
        ASSERT_EQ(RiAAContextInitThread(state, 1, nullptr), 0u);
        EXPECT_EQ(aa->rectangleLimit1, c.limit1) << c.method;
        EXPECT_EQ(aa->rectangleLimit2, c.limit2) << c.method;
        EXPECT_EQ(aa->texelThreshold, c.threshold) << c.method;
        ASSERT_EQ(RiAAContextTermThread(state, 2, nullptr), 0u);
    }
    // Image start and end reach every kind's slot, the shared context once
    // per kind it fills.
    g_calls.clear();
    ASSERT_EQ(RiAAContextInitThread(state, 1, nullptr), 0u);
    ASSERT_EQ(g_calls.size(), 3u);
    EXPECT_EQ(g_calls[0].kind, 2);
    EXPECT_EQ(g_calls[2].kind, 4);
    ASSERT_EQ(RiAAContextTermThread(state, 2, nullptr), 0u);
    // The list was not cleared after the start, so its three records and the three of the end add
    // up to 6.
    EXPECT_EQ(g_calls.size(), 6u);
}

// Kind 0 means that no kind is current and has no slot of its own, so it is refused just like the
// out-of-range kinds 8 and -1.
TEST_F(AAStateTest, KindTableAndCurrentContext) {
    EXPECT_EQ(RiAAContextGet(), nullptr); // no image: no current kind
    for (RtInt32 kind : {0, 8, -1}) {
        EXPECT_EQ(RiAAContextSetShadingContext(rays, kind), 0x20000012u) << kind;
    }
    EXPECT_EQ(RiAAContextGetShadingContext(8), nullptr);
    EXPECT_EQ(RiAAContextGetShadingContext(0), nullptr);
    EXPECT_EQ(RiAAContextGetShadingContext(3), rays);
    EXPECT_EQ(RiAAContextSet(rays), 0x20000012u); // no current kind
    aa->currentKind = 6;
    EXPECT_EQ(RiAAContextGet(), aa->contexts[6]);
    EXPECT_EQ(RiAAContextGetFromShading(state), aa->contexts[6]);
    aa->enabled = 0;
    EXPECT_EQ(RiAAContextGet(), nullptr);
    aa->enabled = 1;
    RtAAContext *bake = aa->contexts[6];
    EXPECT_EQ(RiAAContextSet(rays), 0u);
    EXPECT_EQ(aa->contexts[6], rays);
    aa->contexts[6] = bake;
    aa->currentKind = 0;
}

TEST_F(AAStateTest, ContextEdgeCases) {
    RtAAContext *c = RiAAContextCreate();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->enabled, 1);
    EXPECT_EQ(c->methodDataKind, RI_AA_DATA_NONE);
    EXPECT_EQ(RiAAContextSetSoftness(c, -0.1), 0x20000012u);
    EXPECT_DOUBLE_EQ(c->softness, 1.0);
    EXPECT_EQ(RiAAContextSetSoftness(c, 0.0), 0u);
    EXPECT_DOUBLE_EQ(c->softness, 0.0);
    // Missing slots.
    RtData v{};
    // The codes for a missing slot differ: this getter answers 0x20000012, the other three calls
    // 0x20000102.
    EXPECT_EQ(RiAAContextPPGetArg(c, 1, &v), 0x20000012u);
    EXPECT_EQ(RiAAContextPPSetArg(c, 1, &v), 0x20000102u);
    EXPECT_EQ(RiAAContextSTSetArg(c, 1, &v), 0x20000102u);
    EXPECT_EQ(RiAAContextSTGetArg(c, 1, &v), 0x20000102u);
    // Unknown methods change nothing.
    EXPECT_EQ(RiAAContextSTConfigure(c, 2, 6), 0u);
    EXPECT_EQ(RiAAContextPPConfigure(c, 9, 6), 0u);
    // Configuring an unknown method still returns 0, so the absent method data is what shows that
    // nothing was set up.
    EXPECT_EQ(c->methodData, nullptr);
    // Queries fail while the context is disabled.
    ASSERT_EQ(RiAAContextSTConfigure(c, 3, 6), 0u);
    RtInt32 count = 1;
    RtDouble *rects = nullptr;
    // Succeeds while the context is enabled, so the failure of the same call below is due to
    // disabling alone.
    EXPECT_EQ(RiAAContextGetDecomposedSTArea(c, 1, 0.45, 0, &count, &rects), 0u);
    // The 1 is not an error status but matches the flag as it stood before the call.
    EXPECT_EQ(RiAAContextSetEnabled(c, 0), 1);
    EXPECT_EQ(RiAAContextGetEnabled(c), 0);
    EXPECT_EQ(RiAAContextGetDecomposedSTArea(c, 1, 0.45, 0, &count, &rects), 0x20000102u);
    EXPECT_EQ(RiAAContextGetSTAreaPoly(c, 3, &count, &rects), 0x20000102u);
    EXPECT_EQ(RiAAContextGetPPAreaPoly(c, 3), nullptr);
    EXPECT_EQ(RiAAContextDestroy(c), 0u);
}

TEST_F(AAStateTest, PushedCopiesAreIndependent) {
    EXPECT_EQ(RiAAContextPop(), nullptr);
    RtAAContext *c = RiAAContextCreate();
    ASSERT_EQ(RiAAContextSTConfigure(c, 3, 6), 0u);
    RtData w = floatValue(0.2);
    ASSERT_EQ(RiAAContextSTSetArg(c, 1, &w), 0u);
    ASSERT_EQ(RiAAContextPush(c), 0u);
    // The original is destroyed before the copy is popped, so the argument and the query below
    // only work if the copy has method data of its own. The popped copy belongs to the caller, who
    // destroys it.
    ASSERT_EQ(RiAAContextDestroy(c), 0u);
    RtAAContext *copy = RiAAContextPop();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(RiAAContextPop(), nullptr);
    RtData out{};
    ASSERT_EQ(RiAAContextSTGetArg(copy, 1, &out), 0u);
    EXPECT_DOUBLE_EQ(out.u.d, 0.2);
    RtInt32 count = 1;
    RtDouble *rects = nullptr;
    EXPECT_EQ(RiAAContextGetDecomposedSTArea(copy, 1, 0.45, 0, &count, &rects), 0u);
    EXPECT_EQ(RiAAContextDestroy(copy), 0u);
}

TEST_F(AAStateTest, HandOffsReachTheEventSlot) {
    RtDouble rect[4] = {0.25, 0.75, 1.0, 1.5}, dir[3] = {0, 0, 1};
    EXPECT_EQ(RiAAContextSetForScreenSample(rays, nullptr, rect), 0u);
    EXPECT_EQ(RiAAContextUpdateForReflectedRay(rays, globals(), dir), 0u);
    EXPECT_EQ(RiAAContextUpdateForRefractedRay(rays, globals(), dir), 0u);
    EXPECT_EQ(RiAAContextUpdateForUndefSecondaryRay(rays, globals(), dir), 0u);
    EXPECT_EQ(RiAAContextPReset(rays), 0u);
    EXPECT_EQ(RiAAContextSTReset(rays), 0u);
    EXPECT_EQ(RiAAContextPReset(nullptr), 0u);
    // Seven calls leave six records, because the reset of a null context returns 0 without
    // reaching a slot.
    ASSERT_EQ(g_calls.size(), 6u);
    EXPECT_EQ(g_calls[0].event, 3u);
    EXPECT_EQ(g_calls[0].kind, 2);
    // The rectangle is handed on as its two extents: 0.75 - 0.25 and 1.5 - 1.0.
    EXPECT_DOUBLE_EQ(g_calls[0].first, 0.5);
    EXPECT_DOUBLE_EQ(g_calls[0].second, 0.5);
    const std::pair<RtNat32, RtInt32> rest[] = {{16, 2}, {14, 3}, {18, 4}, {21, 4}, {20, 4}};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(g_calls[i + 1].event, rest[i].first);
        EXPECT_EQ(g_calls[i + 1].kind, rest[i].second);
    }
    // The operations without effect accept anything.
    EXPECT_EQ(RiAAContextFilteringBegin(nullptr) | RiAAContextViewReset(rays) | RiAAContextScnReset(nullptr), 0u);
}

// The change count rises only when the flag word really changes, so setting 0x808 twice adds 1.
// Slots not chosen by a flag hold the pixel version.
TEST_F(AAStateTest, FlagsChooseTheRangeSlots) {
    const RtNat32 before = RiShaderChangeCountGet();
    ASSERT_EQ(RiShadingSetAntiAliasFlags(0x8u | 0x800u), 0u);
    EXPECT_EQ(RiShaderChangeCountGet(), before + 1);
    ASSERT_EQ(RiShadingSetAntiAliasFlags(0x8u | 0x800u), 0u);
    EXPECT_EQ(RiShaderChangeCountGet(), before + 1); // unchanged word
    EXPECT_EQ(RiShadingGetAntiAliasFlags(), 0x808u);
    EXPECT_EQ(aa->stRange[0], (RtFunc)RiAASTRangeFromContext);
    EXPECT_EQ(aa->stRange[1], (RtFunc)RiAASTRangeFromPixel);
    EXPECT_EQ(aa->stRange[2], (RtFunc)RiAASTRangeFromPixel);
    EXPECT_EQ(aa->stRangeExtended[3], (RtFunc)RiAASTRangeExtendedFromContext);
    EXPECT_EQ(aa->stRangeExtended[1], (RtFunc)RiAASTRangeExtendedFromPixel);
    // The control reaches the same word.
    RtData d{};
    d.type = RI_TYPE_BITFIELD;
    // The new word replaces the old one rather than adding to it: 0x210 lacks 0x8 and 0x800, and
    // slot 0 falls back to the pixel version.
    d.u.n32 = 0x210u;
    ASSERT_EQ(RiControlSet(RI_CONTROL_SHADING_AA_FLAGS, &d), 0u);
    EXPECT_EQ(aa->stRange[1], (RtFunc)RiAASTRangeFromContext);
    EXPECT_EQ(aa->stRange[2], (RtFunc)RiAASTRangeFromContext);
    EXPECT_EQ(aa->stRange[0], (RtFunc)RiAASTRangeFromPixel);
}

// The context of kind 6 gives a half width of 0.0025 about s = 0.5 and t = 0.25, ordered as s low,
// s high, t low, t high. On the diagonals the two half widths add up: t - s is -0.25 and t + s is
// 0.75, each plus or minus 0.005.
TEST_F(AAStateTest, RangesFromTheContextAndFromThePixel) {
    RtShadingGlobals *g = globals();
    g->s = 0.5;
    g->t = 0.25;
    RtDouble range[4], diagonal[4];
    // No current kind.
    EXPECT_EQ(RiAASTRangeFromContext(state, range), 0x20000102u);
    aa->currentKind = 6;
    ASSERT_EQ(RiAASTRangeFromContext(state, range), 0u);
    EXPECT_NEAR(range[0], 0.4975, 1e-12);
    EXPECT_NEAR(range[1], 0.5025, 1e-12);
    EXPECT_NEAR(range[2], 0.2475, 1e-12);
    EXPECT_NEAR(range[3], 0.2525, 1e-12);
    ASSERT_EQ(RiAASTRangeExtendedFromContext(state, range, diagonal), 0u);
    EXPECT_NEAR(range[1], 0.5025, 1e-12);
    EXPECT_NEAR(diagonal[0], -0.255, 1e-12); // t - s
    EXPECT_NEAR(diagonal[1], -0.245, 1e-12);
    EXPECT_NEAR(diagonal[2], 0.745, 1e-12); // t + s
    EXPECT_NEAR(diagonal[3], 0.755, 1e-12);
    // A disabled context gives the same status as having no current kind. It belongs to the state,
    // so it is enabled again at once.
    RiAAContextSetEnabled(aa->contexts[6], 0);
    EXPECT_EQ(RiAASTRangeFromContext(state, range), 0x20000102u);
    RiAAContextSetEnabled(aa->contexts[6], 1);
    aa->currentKind = 0;
    // No pixel polygon.
    EXPECT_EQ(RiAASTRangeFromPixel(state, range), 0x20000102u);
    EXPECT_EQ(RiAASTRangeExtendedFromPixel(state, range, diagonal), 0x20000102u);
}

TEST_F(AAStateTest, AntiAliasedImagesRegisterTheHandler) {
    // Walks the list of registered handlers, comparing by address with the state's own.
    auto registered = [this] {
        for (RtEventHandler *r = RiEventHandlerGetFirst(); r; r = r->nextRegistered)
            if (r == aa->handler) return true;
        return false;
    };
    ASSERT_EQ(RiShadingInitialiseImage(3), 0u);
    EXPECT_TRUE(registered());
    EXPECT_NE(aa->kindStack, nullptr); // event 1 reached the state
    ASSERT_EQ(RiShadingTerminateImage(), 0u);
    EXPECT_FALSE(registered());
    // The stack is gone, so event 2 was delivered before the handler was taken off the list.
    EXPECT_EQ(aa->kindStack, nullptr);
    // Ending the image has already unregistered the handler, and a second removal is reported as
    // an error.
    EXPECT_EQ(RiAAEventHandlerUnregister(), 0x20000012u);
}

} // namespace
