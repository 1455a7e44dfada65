// The render style "IIR" over stand-in renderers: its parameters, the
// controls and object settings it holds for the render and puts back, and
// its choice between a cache render and a regeneration.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "quarn/riiir.h"
#include "quarn/riscrbuf.h"
#include "render/itface_fixture.h"

namespace {

using namespace itface_test;

// Controls the style changes that this kernel answers itself.
constexpr RtControlId OWN_CONTROLS[] = {0x2000Au, 0x2000Bu, 0x50007u, 0x720001u, 0x720002u,
                                        0x720003u, 0x720004u, 0x720064u};

// Reads the word member of the value whatever its type, which suits all six settings since none of
// them is a real number. A refused read marks the test as failed and gives 0, because d starts
// zeroed.
RtNat32 setting(RtIIRObject *o, RtNat32 index) {
    RtData d{};
    EXPECT_EQ(RiIIRObjectGetControl(o, index, &d), 0u);
    return d.u.n32;
}

// The object's settings while the last execute ran.
std::vector<RtNat32> &settingsAtExecute() {
    // Static because the execute hooks capture nothing and need a place to leave their result. It
    // outlives a single test, so SetUp and the hooks clear it.
    static std::vector<RtNat32> v;
    return v;
}

// Fixture that makes a small view and a fresh IIR object current, then runs the style through
// run(), which compares the state before and after. What held during the render is seen only from
// the execute hook and the log, since the style has put everything back by the time it returns.
class IIRStyleTest : public ItfaceTest {
protected:
    void SetUp() override {
        ItfaceTest::SetUp();
        installRenderers();
        install(RiEntryScreenBuffer);
        install(RiEntryIIR);
        ASSERT_EQ(RiModuleIsInitialised(RI_MODULE_IIR, 0), 0u);
        view = RiViewCreate();
        ASSERT_NE(view, nullptr);
        const RtPoint from = {0, 0, 10}, to = {0, 0, 0};
        const RtVector up = {0, 1, 0};
        ASSERT_EQ(RiViewSetPinhole(view, from, to, up, RI_VIEW_PERSPECTIVE, 40), 0u);
        ASSERT_EQ(RiViewSetResolution(view, 8, 6, 1.0), 0u);
        ASSERT_EQ(RiViewSet(view), 0u);
        // Only bit 2 of the answer stops the set-up; other status bits are let through.
        ASSERT_FALSE(RiViewEvaluate(nullptr) & 2u);
        object = RiIIRObjectCreate();
        ASSERT_NE(object, nullptr);
        ASSERT_EQ(RiIIRObjectSet(object), 0u);
        settingsAtExecute().clear();
        StandInLog::get().onExecute = [](RtNat32) {
            settingsAtExecute().clear();
            if (RtIIRObject *o = RiIIRObjectGet())
                for (RtNat32 i = 0; i < RI_IIR_SETTING_COUNT; ++i) settingsAtExecute().push_back(setting(o, i));
        };
    }
    // The object and the view are each taken out of use before they are destroyed, so neither is
    // current when it is freed.
    void TearDown() override {
        RiIIRObjectSet(nullptr);
        RiIIRObjectDestroy(object);
        RiViewSet(nullptr);
        RiViewDestroy(view);
        ItfaceTest::TearDown();
    }

    // Every control and object setting the style may touch.
    std::map<RtControlId, RtData> state() const {
        std::map<RtControlId, RtData> out = StandInLog::get().controls;
        for (RtControlId id : OWN_CONTROLS) {
            RtData d{};
            EXPECT_EQ(RiControlGet(id, &d), 0u) << std::hex << id;
            out[id] = d;
        }
        // The object's settings share the map under made-up keys, so that one loop in run() can
        // compare everything: the ray bounces, index 2, go under 0x7200F2. These keys must stay
        // clear of the real control ids.
        for (RtNat32 i = 0; i < RI_IIR_SETTING_COUNT; ++i) {
            RtData d{};
            EXPECT_EQ(RiIIRObjectGetControl(object, i, &d), 0u);
            out[0x7200F0u + i] = d;
        }
        return out;
    }

    // Runs the style; every control and setting is back afterwards.
    RtStatus run(RtShader *s) {
        StandInLog &log = StandInLog::get();
        // The log is emptied first, so after run() it describes this run alone; a second run's
        // executes are not added to the first's.
        log.executed.clear();
        log.writes.clear();
        const auto before = state();
        const RtStatus status = RiRenderStyleExecute(s);
        const auto after = state();
        for (const auto &[id, v] : before)
            EXPECT_TRUE(sameValue(after.at(id), v)) << "control " << std::hex << id << " not restored";
        // A write must change something: the style is expected to skip a control that already
        // holds the wanted value, both when setting and when restoring.
        for (const ControlWrite &w : log.writes)
            EXPECT_FALSE(sameValue(w.before, w.value)) << "control " << std::hex << w.id << " written unchanged";
        return status;
    }

    // Both helpers read the controls as logged at the execute. The caller picks the one matching
    // the control's type, and at() throws if the control was not logged.
    static double realAt(RtControlId id) { return StandInLog::get().atExecute.at(id).u.d; }
    static RtNat32 wordAt(RtControlId id) { return StandInLog::get().atExecute.at(id).u.n32; }

    RtView view = nullptr;
    RtIIRObject *object = nullptr;
};

} // namespace

TEST_F(IIRStyleTest, ParametersAndTheirDefaults) {
    RtShader *s = style("IIR");
    ASSERT_NE(s, nullptr);
    // A row uses real only when its type is RI_TYPE_FLOAT and word otherwise; the unused column is
    // 0.
    const struct {
        const char *name;
        RtType type;
        RtNat32 word;
        double real;
    } rows[] = {
        {"transparency", RI_TYPE_BOOLEAN, 1, 0},
        {"reflections", RI_TYPE_BOOLEAN, 1, 0},
        {"regenerate cache", RI_TYPE_ENUM, 0, 0},
        {"max ray bounces", RI_TYPE_NAT32, 5, 0},
        {"min ray contribution", RI_TYPE_FLOAT, 0, 5.0},
        {"IIR ray tracing", RI_TYPE_BOOLEAN, 1, 0},
        {"use light groups", RI_TYPE_BOOLEAN, 1, 0},
        {"use geometry groups", RI_TYPE_BOOLEAN, 1, 0},
        {"texture quality", RI_TYPE_ENUM, 0, 0},
        {"IIR memory limit", RI_TYPE_NAT32, 0, 0},
        {"override global bounces", RI_TYPE_BOOLEAN, 0, 0},
        {"max reflections", RI_TYPE_NAT32, 3, 0},
        {"max refractions", RI_TYPE_NAT32, 3, 0},
        {"override global contribution", RI_TYPE_BOOLEAN, 0, 0},
        {"min reflection ray contribution", RI_TYPE_FLOAT, 0, 5.0},
        {"min refraction ray contribution", RI_TYPE_FLOAT, 0, 0.05},
        {"interrupt frequency", RI_TYPE_NAT32, 5, 0},
        {"initial interrupt", RI_TYPE_NAT32, 1, 0},
        {"progress frequency", RI_TYPE_NAT32, 20, 0},
        {"initial progress", RI_TYPE_NAT32, 1, 0},
        {"contract geometry", RI_TYPE_BOOLEAN, 1, 0},
        {"regenerate flags", RI_TYPE_BITFIELD, 0, 0},
        {"interface class", RI_TYPE_NAT32, RI_INTERFACE_RENDER_STYLE, 0},
        {"capabilities", RI_TYPE_BITFIELD, 0x48, 0},
    };
    for (const auto &r : rows) {
        RtData d{};
        ASSERT_EQ(RiShaderGetArg(s, r.name, &d), 0u) << r.name;
        EXPECT_EQ(d.type, r.type) << r.name;
        if (r.type == RI_TYPE_FLOAT) EXPECT_DOUBLE_EQ(d.u.d, r.real) << r.name;
        else EXPECT_EQ(d.u.n32, r.word) << r.name;
    }
    // Constraints: "regenerate cache" 3 and a percentage above 100 are refused.
    RtData three = word(RI_TYPE_ENUM, 3);
    EXPECT_NE(RiShaderSetArg(s, "regenerate cache", &three), 0u);
    RtData tooMuch = fraction(150.0);
    EXPECT_NE(RiShaderSetArg(s, "min ray contribution", &tooMuch), 0u);
}

TEST_F(IIRStyleTest, DefaultsHoldTheRayLimitsForTheCacheRender) {
    RtShader *s = style("IIR");
    EXPECT_EQ(run(s), 0u);
    StandInLog &log = StandInLog::get();
    EXPECT_EQ(log.executed, std::vector<RtNat32>{0x200004u}); // transparency: "Intermediate"
    for (RtControlId id : {0xC0015u, 0xC0016u, 0xC0017u}) EXPECT_EQ(wordAt(id), 5u) << std::hex << id;
    // With "override global contribution" off, all four controls come from "min ray contribution",
    // 5.0 percent, as 0.05. The refraction parameter's own default of 0.05 is a percentage too and
    // would arrive as 0.0005.
    for (RtControlId id : {0xC0014u, 0xC0018u, 0xC0019u, 0xC001Au}) EXPECT_DOUBLE_EQ(realAt(id), 0.05) << std::hex << id;
    // The object's settings during the render: the style's bounces, ray
    // tracing on, light groups, no memory limit.
    EXPECT_EQ(settingsAtExecute(), (std::vector<RtNat32>{2, 0, 5, 1, 0xFFFF, 0}));
}

TEST_F(IIRStyleTest, ArgumentsReachTheControlsAndObjectSettings) {
    RtShader *s = style("IIR");
    setArg(s, "transparency", word(RI_TYPE_BOOLEAN, RI_FALSE));
    setArg(s, "reflections", word(RI_TYPE_BOOLEAN, RI_FALSE));
    setArg(s, "max ray bounces", word(RI_TYPE_NAT32, 3));
    setArg(s, "IIR ray tracing", word(RI_TYPE_BOOLEAN, RI_FALSE));
    setArg(s, "use light groups", word(RI_TYPE_BOOLEAN, RI_FALSE));
    setArg(s, "IIR memory limit", word(RI_TYPE_NAT32, 4096));
    setArg(s, "override global contribution", word(RI_TYPE_BOOLEAN, RI_TRUE));
    setArg(s, "min reflection ray contribution", fraction(20.0));
    setArg(s, "progress frequency", word(RI_TYPE_NAT32, 7));
    // A non-zero start value, so that both the 0 held during the render and the return to 0x5 can
    // be seen.
    RtData shadow = word(RI_TYPE_BITFIELD, 0x5);
    ASSERT_EQ(RiControlSet(0x50007u, &shadow), 0u);
    // Starts at 99 so that the 0 expected below can only come from the hook having run.
    RtNat32 progressDuring = 0, shadowDuring = 99;
    static RtNat32 *progressAt, *shadowAt;
    progressAt = &progressDuring;
    shadowAt = &shadowDuring;
    // Replaces the hook from SetUp, so it has to record the object's settings itself. The two
    // controls are read here with RiControlGet because the kernel answers them.
    StandInLog::get().onExecute = [](RtNat32) {
        settingsAtExecute().clear();
        for (RtNat32 i = 0; i < RI_IIR_SETTING_COUNT; ++i) settingsAtExecute().push_back(setting(RiIIRObjectGet(), i));
        RtData d{};
        RiControlGet(RI_CONTROL_IIR_PROGRESS_FREQUENCY, &d);
        *progressAt = d.u.n32;
        RiControlGet(0x50007u, &d);
        *shadowAt = d.u.n32;
    };
    EXPECT_EQ(run(s), 0u);
    EXPECT_EQ(StandInLog::get().executed, std::vector<RtNat32>{0x200001u}); // no transparency: "Preview"
    // With transparency and reflections both off the three ray limits drop to 1, while the
    // object's own bounce setting below still gets the 3 that was asked for.
    EXPECT_EQ(wordAt(0xC0015u), 1u);
    EXPECT_EQ(wordAt(0xC0016u), 1u);
    EXPECT_EQ(wordAt(0xC0017u), 1u);
    EXPECT_DOUBLE_EQ(realAt(0xC0018u), 0.2);
    EXPECT_DOUBLE_EQ(realAt(0xC0019u), 0.0005); // "min refraction ray contribution" 0.05 %
    // The second entry is the reverse of its parameter: "IIR ray tracing" off becomes "no ray
    // tracing" 1.
    EXPECT_EQ(settingsAtExecute(), (std::vector<RtNat32>{2, 1, 3, 0, 0xFFFF, 4096}));
    EXPECT_EQ(progressDuring, 7u);
    EXPECT_EQ(shadowDuring, 0u);
    RtData after{};
    ASSERT_EQ(RiControlGet(0x50007u, &after), 0u);
    EXPECT_EQ(after.u.n32, 0x5u);
}

TEST_F(IIRStyleTest, RegenerateCacheDecidesWhatASecondRenderDoes) {
    const struct {
        RtNat32 regenerate;
        bool secondRendersAgain;
    } rows[] = {
        {1, true},  // never regenerates
        {2, false}, // regenerates the same object whatever changed
    };
    for (const auto &r : rows) {
        RtShader *s = style("IIR");
        setArg(s, "regenerate cache", word(RI_TYPE_ENUM, r.regenerate));
        run(s);
        EXPECT_EQ(StandInLog::get().executed, std::vector<RtNat32>{0x200004u}) << r.regenerate;
        run(s);
        // A regeneration logs no execute, so an empty list means the cache was used and one entry
        // means a new render.
        EXPECT_EQ(StandInLog::get().executed.size(), r.secondRendersAgain ? 1u : 0u) << r.regenerate;
    }
    // Another current object is rendered afresh.
    RtShader *s = style("IIR");
    setArg(s, "regenerate cache", word(RI_TYPE_ENUM, 2));
    run(s);
    RtIIRObject *other = RiIIRObjectCreate();
    ASSERT_EQ(RiIIRObjectSet(other), 0u);
    run(s);
    EXPECT_EQ(StandInLog::get().executed, std::vector<RtNat32>{0x200004u});
    // The fixture's object becomes current again before the other is destroyed, and TearDown frees
    // only the fixture's.
    RiIIRObjectSet(object);
    RiIIRObjectDestroy(other);
}

TEST_F(IIRStyleTest, AnInterruptedCacheRenderIsRenderedAgain) {
    RtShader *s = style("IIR");
    // With 2 a completed render would be followed by a regeneration and no execute, so an execute
    // in the second run shows that the interrupted one did not count as a finished cache.
    setArg(s, "regenerate cache", word(RI_TYPE_ENUM, 2));
    StandInLog::get().answers[0x200004u] = 0x40u;
    EXPECT_EQ(run(s) & 0x40u, 0x40u);
    StandInLog::get().answers.clear();
    run(s);
    EXPECT_EQ(StandInLog::get().executed, std::vector<RtNat32>{0x200004u});
}

TEST_F(IIRStyleTest, WithoutACurrentObjectNothingRuns) {
    ASSERT_EQ(RiIIRObjectSet(nullptr), 0u);
    RtShader *s = style("IIR");
    EXPECT_EQ(RiRenderStyleExecute(s), 0u);
    EXPECT_TRUE(StandInLog::get().executed.empty());
    EXPECT_TRUE(StandInLog::get().writes.empty());
}

TEST_F(IIRStyleTest, ControlsComeBackWhenTheRendererFails) {
    RtShader *s = style("IIR");
    setArg(s, "transparency", word(RI_TYPE_BOOLEAN, RI_FALSE));
    setArg(s, "max ray bounces", word(RI_TYPE_NAT32, 2));
    StandInLog::get().answers[0x200001u] = RI_ERR_FAILURE;
    const RtStatus st = run(s);
    EXPECT_EQ(st & RI_ERR_FAILURE, RI_ERR_FAILURE);
    // Without any write the restore check in run() would pass trivially; this proves that there
    // was something to put back.
    EXPECT_FALSE(StandInLog::get().writes.empty());
}

// "regenerate cache" 0 regenerates only while the regeneration test passes:
// after the camera moved the cache is rendered again, while 2 regenerates
// all the same.
TEST_F(IIRStyleTest, AViewChangeRendersTheCacheAgainUnlessRegenerationIsForced) {
    const struct {
        RtNat32 regenerate;
        size_t executesAfterMove;
    } rows[] = {{0, 1}, {2, 0}};
    for (const auto &r : rows) {
        const RtPoint from = {0, 0, 10}, to = {0, 0, 0};
        const RtVector up = {0, 1, 0};
        // The previous row left the camera at x = 3, so each row starts by moving it back.
        ASSERT_EQ(RiViewSetPinhole(view, from, to, up, RI_VIEW_PERSPECTIVE, 40), 0u);
        ASSERT_FALSE(RiViewEvaluate(nullptr) & 2u);
        RtShader *s = style("IIR");
        setArg(s, "regenerate cache", word(RI_TYPE_ENUM, r.regenerate));
        run(s);
        EXPECT_EQ(StandInLog::get().executed, std::vector<RtNat32>{0x200004u}) << r.regenerate;
        // Nothing changed: both regenerate.
        run(s);
        EXPECT_TRUE(StandInLog::get().executed.empty()) << r.regenerate;
        const RtPoint moved = {3, 0, 10};
        ASSERT_EQ(RiViewSetPinhole(view, moved, to, up, RI_VIEW_PERSPECTIVE, 40), 0u);
        ASSERT_FALSE(RiViewEvaluate(nullptr) & 2u);
        run(s);
        // Only the camera's x changed, from 0 to 3: setting 0 gives up the cache and executes
        // once, setting 2 still regenerates and executes nothing.
        EXPECT_EQ(StandInLog::get().executed.size(), r.executesAfterMove) << r.regenerate;
    }
}
