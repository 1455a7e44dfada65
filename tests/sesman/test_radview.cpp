// The radiosity-driven update of a session view against the scriptable
// radiosity module: the next phase from the module's controls, render-only
// updates, the control's convergence settings, steps interrupted by the
// update's own poll or from outside, a module that does not answer, and
// the tone mapping refreshed once after convergence.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>

#include "quarn/rishaddb.h"
#include "risesman/tree/smcopy.h"
#include "risesman/scene/smrad.h"
#include "risesman/tree/smvars.h"
#include "risesman/core/smviews.h"
#include "sesman/radiosity_fake.h"
#include "sesman/sesman_fixture.h"

namespace {

const void *text(const char *s) { return RiGStringCurrent()->literal(s); }

// Only its address matters here: controlShader puts it in entry 4 so that the prototype has a
// function there.
void updateNothing(void *) {}

// The control shader's prototype: the arguments the update reads.
RtShader *controlShader() {
    const char *name = "radiosity control test";
    if (!RiShaderPrototypeFind(RI_SHADER_CLASS_COLOUR, name)) {
        // The history is given a pointer to the header, so the header has to outlive this call. A
        // static deque does that, and push_back leaves earlier elements where they are when the
        // prototype has to be defined again.
        static std::deque<RtShaderVersionHeader> headers;
        headers.push_back(RtShaderVersionHeader{RI_SHADER_TAG, RI_SHADER_CLASS_COLOUR, name, 0x07040300u});
        RtHistory *versions = RiHistoryCreate();
        EXPECT_EQ(RiHistoryAddElement(versions, (RtParameter *)&headers.back()), 0u);
        RtCollection *parameters = RiCollectionCreate("control parameters");
        const struct {
            const char *name;
            RtType type;
        } args[] = {{"first phase convergence", RI_TYPE_FLOAT},  {"second phase convergence", RI_TYPE_FLOAT},
                    {"third phase convergence", RI_TYPE_FLOAT},  {"render during primaries", RI_TYPE_BOOLEAN},
                    {"render during secondaries", RI_TYPE_BOOLEAN}, {"update interval", RI_TYPE_FLOAT},
                    {"point hybrid rendering", RI_TYPE_BOOLEAN}, {"extended hybrid rendering", RI_TYPE_BOOLEAN},
                    {"ambient", RI_TYPE_BOOLEAN}};
        for (const auto &a : args) {
            RtData zero{};
            // The zero default carries the same type as the parameter, so one loop serves the
            // float and the boolean arguments.
            zero.type = a.type;
            RtParameter *p = nullptr;
            EXPECT_EQ(RiParameterCreate(RI_SHADER_PARAM_OWNED, a.type, 0, a.name, &zero, 0x07040300u, 0, &p), 0u);
            EXPECT_EQ(RiCollectionAddElement(parameters, p), 0u);
        }
        // The status of the creation goes into the commit below, whose result is checked.
        // RiShaderSetEntry names no prototype, so it has to stand between the two calls.
        RtStatus defined = RiShaderPrototypeCreate(RI_SHADER_CLASS_COLOUR, versions, parameters, nullptr, nullptr);
        RtData entry{};
        entry.type = RI_TYPE_FUNC;
        entry.u.func = (RtFunc)updateNothing;
        EXPECT_EQ(RiShaderSetEntry(4, &entry), 0u);
        EXPECT_EQ(RiShaderPrototypeCommit(defined), 0u);
    }
    return RiShaderCreate(RI_SHADER_CLASS_COLOUR, name);
}

// Floats travel as a double in u.d and booleans as a 32-bit word in u.n32, so the type must be the
// one controlShader declared for that name. The assertion leaves only this function; the caller
// carries on.
void setArg(RtShader *s, const char *name, RtType type, double value) {
    RtData d{};
    d.type = type;
    if (type == RI_TYPE_FLOAT) d.u.d = value;
    else d.u.n32 = (RtNat32)value;
    ASSERT_EQ(RiShaderSetArg(s, name, &d), 0u);
}

// A stand-in session view: its scene and radiosity control.
struct ViewWords {
    RtEntity *scene = nullptr;
    RtEntity *control = nullptr;
    RtNat32 flags = 0;
} viewWords;

// Answers the two pointers from viewWords and refuses other ids with 2. Bits 16 to 19 of the id
// are masked out first, so ids that differ only there get the same answer.
RtStatus viewGet(RtEntity *, void *, RtNat32 id, RtData *v) {
    v->type = RI_TYPE_GENERICPTR;
    switch (id & ~0xF0000u) {
    case 0xB08408u: v->u.ptr = viewWords.scene; return RI_OK;
    case 0xB08414u: v->u.ptr = viewWords.control; return RI_OK;
    default: return 2;
    }
}
RtStatus viewSet(RtEntity *, void *, RtNat32 id, RtData *v) {
    // The same masking as in viewGet: 0xB4800B, for example, also counts as 0xB0800B.
    if ((id & ~0xF0000u) != 0xB0800Bu) return 2;
    // Bit 0x40000000 picks the direction and the low 24 bits are the mask: 0x40000010 sets flag
    // 0x10, while 0x10 alone clears it. Flags outside the mask keep their value.
    if (v->u.n32 & 0x40000000u) viewWords.flags |= v->u.n32 & 0xFFFFFFu;
    else viewWords.flags &= ~(v->u.n32 & 0xFFFFFFu);
    return RI_OK;
}

// What the session views are asked to do.
struct Rendered {
    int steps = 0, renders = 0;
    std::vector<RtInt32> refreshes;
    std::vector<RtNat32> askedFlags; // view flags during each render
} rendered;
RtStatus renderStep(RtSessionView *) {
    ++rendered.steps;
    return RI_OK;
}
RtStatus render(RtSessionView *) {
    ++rendered.renders;
    // The flags are copied during the render because viewSet can change them again before the test
    // looks.
    rendered.askedFlags.push_back(viewWords.flags);
    return RI_OK;
}
// Keeps just the refresh argument, in call order, so that a test can tell which picture asked for
// a refresh.
RtStatus toneMapping(void *, RtSessionView *, RtNat32, RtInt32 refresh, void *) {
    rendered.refreshes.push_back(refresh);
    return RI_OK;
}

} // namespace

class RadViewTest : public SessionManagerTest {
protected:
    FakeRadiosity module;
    RtSessionView sessionView{};
    RadiosityViewState view{};
    RadiosityState state{};
    RtEntityClass *viewClass = nullptr;

    void SetUp() override {
        // The kernel's own set-up is called, not the one of SessionManagerTest, because the shader
        // database has to be installed ahead of the session manager.
        KernelTest::SetUp();
        RiInstallModule(RiEntryShaderDatabase); // ends after the session manager
        ASSERT_EQ(smInstallWithRequiredModules(), 0u);
        // Set before the fake entries are installed and cleared only after the shutdown in
        // TearDown, so the pointer is valid for as long as the module is registered.
        fake = &module;
        // A nonzero answer means that the database is not initialised at this point; it is then
        // installed again.
        if (RiModuleIsInitialised(RI_MODULE_SHADDB, 0) != 0) {
            ASSERT_EQ(RiInstallModule(RiEntryShaderDatabase), 0u);
        }
        ASSERT_EQ(RiInstallModule(fakeRadiosityEntry), 0u);
        ASSERT_EQ(RiInstallModule(fakeBytesEntry), 0u);
        ASSERT_EQ(RiSystemStart(), 0u);
        ASSERT_EQ(initialise(), RI_OK);
        // These two are globals and outlive a test, so what the previous test left in them has to
        // go.
        viewWords = ViewWords{};
        rendered = Rendered{};
        // Plain steps, pictures and tone mapping now end in the recording functions above, which
        // is what the tests count.
        smState->radiosity.services = {renderStep, render, toneMapping};
        RiSessionRadiosityInit(&state);
        view.state = &state;
        view.view = &sessionView;
        // The test class is made only if type 11 is still free. Otherwise sessionView.entity stays
        // null, and a test that needs viewGet to answer has to skip itself.
        if (!RiEntityClassFromType(11)) {
            viewClass = RiEntityClassCreateBody(text("session view test"), 11);
            ASSERT_NE(viewClass, nullptr);
            RiEntityClassSetCallBackBody(viewClass, RI_ENTITY_CB_GET_VARIABLE, (RtFunc)viewGet);
            RiEntityClassSetCallBackBody(viewClass, RI_ENTITY_CB_SET_VARIABLE, (RtFunc)viewSet);
            sessionView.entity = RiEntityCreateBody(text("view"), viewClass, &viewWords);
        }
    }
    void TearDown() override {
        // An update leaves the address of state here. State is a member of the fixture, so the
        // pointer must be dropped before state is released and destroyed. The check covers a
        // set-up that stopped before smState existed.
        if (smState) smState->radiosityRunning = nullptr;
        RiSessionRadiosityRelease(&state);
        SessionManagerTest::TearDown();
        fake = nullptr;
    }
    // The module's controls of a solution that has just been initialised.
    void initialised(RtNat32 primaries, RtNat32 steps) {
        // At 100 the phase is past 0, and the arguments decide the rest: (3, 0) gives phase 1
        // because primaries are left, and (0, 0) gives phase 5 because no steps follow.
        // Convergence starts at 0, so a test that wants another value must set it after this call.
        module.setNumber(0x60038u, RI_TYPE_DOUBLE, 100);
        module.setNumber(0x60031u, RI_TYPE_NAT32, primaries);
        module.setNumber(0x60017u, RI_TYPE_NAT32, steps);
        module.setNumber(0x6002Cu, RI_TYPE_DOUBLE, 0);
    }
    RtEntity *control(double first, double second, double third) {
        RtEntity *c = RiRadiosityControlEntityCreate(text("control"), controlShader());
        EXPECT_NE(c, nullptr);
        auto *r = (RadiosityControlEntity *)c->body->instance;
        // The arguments below are set on the shader stored here, so the values the test chose are
        // the ones this entity holds.
        r->shader = controlShader();
        setArg(r->shader, "first phase convergence", RI_TYPE_FLOAT, first);
        setArg(r->shader, "second phase convergence", RI_TYPE_FLOAT, second);
        setArg(r->shader, "third phase convergence", RI_TYPE_FLOAT, third);
        setArg(r->shader, "render during primaries", RI_TYPE_BOOLEAN, 1);
        setArg(r->shader, "render during secondaries", RI_TYPE_BOOLEAN, 1);
        // From here on viewGet hands out this entity. The test that destroys it must clear the
        // pointer first.
        viewWords.control = c;
        return c;
    }
};

TEST_F(RadViewTest, NextPhaseFollowsTheModulesControls) {
    // The limits are compared with 0x6002C in order, and the first one still above it decides: 45
    // is past 30 but below 60, which gives phase 3. Reaching a limit counts as passing it, so 89.5
    // gives phase 4 and 90 gives phase 5.
    state.absolute[0] = 30;
    state.absolute[1] = 60;
    state.absolute[2] = 90;
    struct Case {
        const char *what;
        std::map<RtNat32, double> controls; // absent: the control cannot be read
        RtInt32 phase;
    } cases[] = {
        {"initialising", {{0x60038u, 40}}, 0},
        {"primaries to shoot", {{0x60038u, 100}, {0x60031u, 5}}, 1},
        {"no steps after the primaries", {{0x60038u, 100}, {0x60031u, 0}, {0x60017u, 0}}, 5},
        {"below the first limit", {{0x60038u, 100}, {0x60031u, 0}, {0x60017u, 4}, {0x6002Cu, 10}}, 2},
        {"below the second limit", {{0x60038u, 100}, {0x60031u, 0}, {0x60017u, 4}, {0x6002Cu, 45}}, 3},
        {"below the third limit", {{0x60038u, 100}, {0x60031u, 0}, {0x60017u, 4}, {0x6002Cu, 89.5}}, 4},
        {"all limits reached", {{0x60038u, 100}, {0x60031u, 0}, {0x60017u, 4}, {0x6002Cu, 90}}, 5},
        {"complete", {{0x60038u, 100}, {0x60031u, 0}, {0x60017u, 4}, {0x6002Cu, 99.9995}}, 5},
        // A module that does not answer gives no phase, not convergence.
        {"nothing readable", {}, -1},
        {"convergence unreadable", {{0x60038u, 100}, {0x60031u, 0}, {0x60017u, 4}}, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Without this, a control missing from a row would still be readable with the value of the
        // row before.
        module.controls.clear();
        for (const auto &[id, value] : c.controls) module.setNumber(id, RI_TYPE_DOUBLE, value);
        EXPECT_EQ(RiRadiosityPhaseNext(&state), c.phase);
    }
}

TEST_F(RadViewTest, RenderOnlyUpdateWithoutSolutionRendersAPlainStep) {
    initialised(3, 0);
    ASSERT_EQ(RiRadiosityViewUpdate(&view, 0x10), RI_OK);
    EXPECT_EQ(rendered.steps, 1);
    EXPECT_EQ(rendered.renders, 0);
    // The module's controls would give phase 1, but a render-only update neither takes up a phase
    // nor executes anything in the module.
    EXPECT_EQ(state.phase, -1);
    EXPECT_TRUE(module.executes.empty());
    // The state is entered as the running one even though no phase was run.
    EXPECT_EQ(smState->radiosityRunning, &state);
}

TEST_F(RadViewTest, ConvergenceSettingsGiveTheRelativeLimits) {
    if (!sessionView.entity) GTEST_SKIP() << "session views answer for themselves";
    struct Case {
        // The relative limits are fractions of the third one: 30, 60 and 90 give 30/90, 60/90 and
        // 1. A third limit of 0 cannot be divided by, and 0.3, 0.9 and 1.0 are expected instead,
        // whatever the first two are in that row.
        double first, second, third;
        double relative[3];
    } cases[] = {{30, 60, 90, {30.0 / 90, 60.0 / 90, 1.0}}, {30, 60, 0, {0.3, 0.9, 1.0}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.third);
        RtEntity *ctl = control(c.first, c.second, c.third);
        // Running state and phase are reset so that the second row begins like the first and does
        // not continue a converged run.
        smState->radiosityRunning = nullptr;
        state.phase = -1;
        initialised(0, 0); // the solution converges at once
        module.executes.clear();
        rendered = Rendered{};
        EXPECT_EQ(RiRadiosityViewUpdate(&view, 1), RI_OK);
        for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(state.relative[i], c.relative[i]) << i;
        EXPECT_EQ(state.control, ctl);
        EXPECT_EQ(state.phase, 5);
        EXPECT_EQ(module.count(0x60005u), 0); // initialised already
        EXPECT_EQ(rendered.renders, 1);       // the final picture
        // The view must stop answering with the control before the control is destroyed.
        viewWords.control = nullptr;
        RiEntityDestroyBody(ctl, 0);
    }
}

// The poll stops the primaries for a picture: the update does not report
// the interruption, renders the picture and goes on to convergence.
TEST_F(RadViewTest, StepStoppedByThePollRendersAndGoesOn) {
    initialised(3, 0);
    RtStatus polled = RI_OK;
    // The script runs while the module executes a command, so the poll is made from inside the
    // step, as the update expects it.
    module.script = [&](RtNat32 id) -> RtStatus {
        if (id != 0x60002u) return RI_OK;
        // With no primaries and no steps left, the next phase after the interruption is 5. That is
        // why 0x60002 is executed only once.
        module.setNumber(0x60031u, RI_TYPE_NAT32, 0); // every primary shot
        polled = RiRadiosityInterruptPoll();
        // The step ends with the poll's own status, so the update sees the interruption it asked
        // for itself.
        return polled;
    };
    EXPECT_EQ(RiRadiosityViewUpdate(&view, 1), RI_OK);
    EXPECT_EQ(polled, 0x40u);
    EXPECT_EQ(module.count(0x60002u), 1);
    EXPECT_EQ(rendered.renders, 2); // the picture of the primaries and the final one
    EXPECT_EQ(state.phase, 5);
    EXPECT_EQ(view.updateFlags & 0x2u, 0u);
    EXPECT_EQ(RiRadiosityInterruptPoll(), RI_OK); // no view is running a phase now
}

// A step interrupted from outside, with radio_flags 0x8: 64 is reported,
// nothing is rendered, the phase is kept.
TEST_F(RadViewTest, StepInterruptedFromOutsideQuietly) {
    initialised(3, 0);
    view.radioFlags = RI_RADVIEW_QUIET_INTERRUPT | RI_RADVIEW_ENABLED;
    // The step reports 0x40 without having called the poll. That is the difference from the test
    // above: the update did not ask for this stop and must pass it on.
    module.script = [](RtNat32 id) -> RtStatus { return id == 0x60002u ? 0x40u : RI_OK; };
    const RtStatus status = RiRadiosityViewUpdate(&view, 1);
    EXPECT_EQ(status & 0x40u, 0x40u);
    EXPECT_EQ(rendered.renders, 0);
    // Phase 1 is kept, so the work on the primaries is not taken for finished.
    EXPECT_EQ(state.phase, 1);
    // Both bits must be set. 0x4 is the one the hybrid test below starts from as a pending
    // preparation.
    EXPECT_EQ(state.stateFlags & 0xCu, 0xCu);
}

// A module that cannot be asked where the solution stands does not end the
// run with a final picture.
TEST_F(RadViewTest, UnreadableControlsEndTheRunWithoutAFinalPicture) {
    // With nothing readable RiRadiosityPhaseNext gives -1. The update has to fail on that, since
    // taking it for phase 5 would draw the final picture.
    module.controls.clear();
    const RtStatus status = RiRadiosityViewUpdate(&view, 1);
    EXPECT_TRUE(RI_STATUS_FAILED(status));
    EXPECT_EQ(rendered.renders, 0);
    EXPECT_EQ(state.phase, -1);
}

TEST_F(RadViewTest, ToneMappingRefreshesOnceAfterConvergence) {
    initialised(0, 7);
    module.setNumber(0x6002Cu, RI_TYPE_DOUBLE, 100);
    // Running state and phase are put at convergence by hand. The render-only updates then draw
    // full pictures, not the plain step of a view without a solution.
    smState->radiosityRunning = &state;
    state.phase = 5;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(RiRadiosityViewUpdate(&view, 0x10), RI_OK);
    EXPECT_EQ(rendered.renders, 3);
    // One entry for each picture: the first after convergence refreshes, the next two reuse the
    // result.
    EXPECT_EQ(rendered.refreshes, (std::vector<RtInt32>{1, 0, 0}));
    // A change of the mode refreshes it again.
    ASSERT_EQ(RiRadiosityStateSetMode(&state, 2), RI_OK);
    ASSERT_EQ(RiRadiosityViewUpdate(&view, 0x10), RI_OK);
    EXPECT_EQ(rendered.refreshes.back(), 1);
}

// A picture of a solution past its primaries brings the module's hybrid
// preparation to the kind the view asks for.
TEST_F(RadViewTest, HybridPreparationFollowsTheRequest) {
    struct Case {
        const char *what;
        // 0x400 alone is point and 0x600 is extended. 0x1000 on top marks an interrupted
        // preparation, and 0x200 without 0x400 is no known kind.
        RtNat32 prepared;   // int_flags hybrid bits before
        // 0 asks for point, 0x100 for extended and 0x1 for no hybrid rendering.
        RtNat32 radioFlags; // the view's request
        // 0x6000A prepares and 0x6000B takes a preparation back. Point grows to extended with
        // 0x6000A alone, but extended to point needs 0x6000B first and then 0x6000A.
        std::vector<RtNat32> executes;
        RtNat32 after;
        bool refused;
    } cases[] = {
        {"none to point", 0, 0, {0x6000Au}, 0x400, false},
        {"none to extended", 0, 0x100, {0x6000Au}, 0x600, false},
        {"point to extended", 0x400, 0x100, {0x6000Au}, 0x600, false},
        {"point to none", 0x400, 0x1, {0x6000Bu}, 0, false},
        {"extended to point", 0x600, 0, {0x6000Bu, 0x6000Au}, 0x400, false},
        {"point kept", 0x400, 0, {}, 0x400, false},
        {"interrupted point again", 0x1400, 0, {0x6000Au}, 0x400, false},
        {"pending preparation", 0x400 | 0x4, 0, {0x60001u}, 0x400, false},
        {"unknown kind", 0x200, 0, {}, 0x200, true},
    };
    static int list = 0;
    module.mesh = &list;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        initialised(0, 4);
        // 50 lies between the limits 30 and 60, which agrees with the phase 3 set below. It must
        // follow initialised, which puts the convergence back to 0.
        module.setNumber(0x6002Cu, RI_TYPE_DOUBLE, 50);
        module.setNumber(0x60040u, RI_TYPE_NAT32, 1);
        module.setNumber(0x6003Cu, RI_TYPE_BOOLEAN, 1);
        state.phase = 3;
        state.absolute[0] = 30;
        state.absolute[1] = 60;
        state.absolute[2] = 90;
        state.stateFlags = c.prepared;
        view.radioFlags = c.radioFlags;
        module.executes.clear();
        const RtStatus status = RiRadiosityRender(&view, 0, nullptr);
        EXPECT_EQ(module.executes, c.executes);
        // The mask covers 0x1000, 0x400 and 0x200 only, so bit 0x4 of the pending row is not part
        // of the comparison.
        EXPECT_EQ(state.stateFlags & 0x1600u, c.after);
        EXPECT_EQ(RI_STATUS_FAILED(status), c.refused);
        EXPECT_EQ(module.number(0x6003Cu), 1); // put back after a preparation
    }
    // Before the refinement phases no hybrid rendering is asked for.
    initialised(3, 0);
    // Three primaries are left, so the controls stand at phase 1. The extended bits are expected
    // to go without 0x6000B being executed, unlike in the row from point to none.
    state.stateFlags = 0x600;
    module.executes.clear();
    RiRadiosityRender(&view, 0, nullptr);
    EXPECT_TRUE(module.executes.empty());
    EXPECT_EQ(state.stateFlags & 0x1600u, 0u);
}
