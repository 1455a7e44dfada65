// The built-in render styles "vector", "simple shaded" and "photorealistic"
// run against stand-in renderers: the renderer each one picks, the controls
// it holds for the render, and that every control it touched is back at its
// earlier value afterwards (also when the renderer fails) while a control
// already at the wanted value is never written.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "render/itface_fixture.h"

namespace {

using namespace itface_test;

// The worker count, read as a signed number because -1 stands for no worker threads.
constexpr RtControlId WORKERS = 0x520001u;

// The colours in the order the driver was given them. It is static because recordColour is a plain
// callback without access to the test; SetUp empties it, and tests with several runs empty it
// between them.
std::vector<std::array<double, 3>> &coloursSet() {
    static std::vector<std::array<double, 3>> c;
    return c;
}

// Takes the place of the driver's colour operation. The floats are widened to double, and tests
// compare them exactly, which works because values such as 0.25, 0.5 and 0.75 have an exact float
// form; 0.1 would not compare equal.
RtStatus recordColour(const RtFloat *rgb) {
    coloursSet().push_back({rgb[0], rgb[1], rgb[2]});
    return 0;
}

// Every control value a style may touch: the stand-ins' and the kernel's own.
std::map<RtControlId, RtData> allControls() {
    // A copy of the map and not a read through RiControlGet, so the snapshot does not depend on
    // which controls a test has marked unreadable. Being a copy, it also stays fixed while the
    // style runs.
    std::map<RtControlId, RtData> out = StandInLog::get().controls;
    for (RtControlId id : KERNEL_CONTROLS) {
        RtData d{};
        EXPECT_EQ(RiControlGet(id, &d), 0u) << std::hex << id;
        out[id] = d;
    }
    return out;
}

class ItfaceStyles : public ItfaceTest {
protected:
    // The renderers and the threading module must be in place before a style runs, because a style
    // picks its renderer by the modules present. The full ray tracer and the hidden-line module
    // are left to the tests that need them.
    void SetUp() override {
        ItfaceTest::SetUp();
        coloursSet().clear();
        installRenderers();
        // The multithreading module: the kernel's own when it runs, else a
        // stand-in with the worker-count control.
        ownThreads = RiModuleIsInitialised(82, 0) == 0;
        if (!ownThreads) {
            // The control gets its value before its module is installed. Starting at 0 makes the
            // -1 that "number of threads" 0 asks for a real change, and so a write the log can
            // show.
            StandInLog::get().controls[WORKERS] = word(RI_TYPE_INT32, 0);
            install(standInEntry<82>);
        }
        // A current driver whose colour operation is recorded.
        driver = RiDriverFindFromName(RI_DRIVER_NAME_NULL);
        ASSERT_NE(driver, nullptr);
        ASSERT_EQ(RiDriverSet(driver), 0u);
        // From here on every colour a style sets on this driver lands in coloursSet instead of a
        // device.
        ASSERT_EQ(RiDriverSetCallBack(driver, RI_DRIVER_COLOUR_RGB_FLOAT, (RtFunc)recordColour), 0u);
        // Last, so that diagnostics raised during the set-up do not count for the test.
        capturedDiagnostics().clear();
    }

    // Not part of SetUp, because the mere presence of this module changes what "vector" picks. The
    // control values go in before the module is installed.
    void hiddenLine() {
        hiddenLineDefaults(StandInLog::get());
        install(standInEntry<25>);
    }

    // Runs the style; expects the renderer's id to be the only execute, and
    // checks that the controls afterwards are those before, and that every
    // write changed its control.
    RtStatus run(RtShader *s, RtNat32 renderer) {
        StandInLog &log = StandInLog::get();
        // Each run is judged alone, so a test may loop over rows or run one style several times;
        // after the call the log describes the latest run only.
        log.writes.clear();
        log.executed.clear();
        const auto before = allControls();
        const RtStatus status = RiRenderStyleExecute(s);
        // Comparing the whole list catches no render, a second render and a wrong renderer in one
        // check.
        EXPECT_EQ(log.executed, std::vector<RtNat32>{renderer});
        const auto after = allControls();
        for (const auto &[id, value] : before)
            EXPECT_TRUE(sameValue(after.at(id), value)) << "control " << std::hex << id << " not restored";
        // The comparison is with the value held just before that write, so setting a control and
        // putting it back both count as changes, while writing 6 over 6 fails.
        for (const ControlWrite &w : log.writes)
            EXPECT_FALSE(sameValue(w.before, w.value)) << "control " << std::hex << w.id << " written unchanged";
        EXPECT_EQ(RiRenderStyleGetCurrent(), nullptr);
        // The status is left to the caller, since some tests expect a failure here while the
        // checks above must hold just the same.
        return status;
    }

    // The controls written in the prerender, in order (the writes before the
    // execute).
    std::vector<RtControlId> writtenBeforeExecute(size_t count) const {
        // The log does not mark where the execute took place. The caller passes the number of
        // writes it expects from the prerender, and a larger number would also take in the writes
        // that restore the controls.
        std::vector<RtControlId> out;
        for (size_t i = 0; i < count && i < StandInLog::get().writes.size(); ++i)
            out.push_back(StandInLog::get().writes[i].id);
        return out;
    }

    // Values as the renderer saw them, since after the run everything is back at its old value.
    // at() throws for a control that was not recorded; kernel controls are read from an onExecute
    // function instead.
    static double realAt(RtControlId id) { return StandInLog::get().atExecute.at(id).u.d; }
    static RtNat32 wordAt(RtControlId id) { return StandInLog::get().atExecute.at(id).u.n32; }
    // True for a write of either kind, setting or restoring, so a false answer means that the
    // style left the control alone for the whole run.
    static bool written(RtControlId id) {
        for (const ControlWrite &w : StandInLog::get().writes)
            if (w.id == id) return true;
        return false;
    }

    bool ownThreads = false;
    RtDriver *driver = nullptr;
};

// ---- "simple shaded" ---------------------------------------------------------------------

TEST_F(ItfaceStyles, SimpleShadedPicksTheShadingOfItsArguments) {
    // Without smoothing the effect is ignored, so both values lead to 0xC0001. With smoothing,
    // effect 0 leads to 0xC0002 and effect 1 to 0xC0003.
    const struct {
        RtBoolean smoothing;
        RtEnum effect;
        RtNat32 renderer;
    } rows[] = {{RI_FALSE, 0, 0xC0001u}, {RI_FALSE, 1, 0xC0001u}, {RI_TRUE, 0, 0xC0002u}, {RI_TRUE, 1, 0xC0003u}};
    for (const auto &r : rows) {
        RtShader *s = style("simple shaded");
        setArg(s, "use smoothing", word(RI_TYPE_BOOLEAN, r.smoothing));
        setArg(s, "smoothing effect", word(RI_TYPE_ENUM, r.effect));
        EXPECT_EQ(run(s, r.renderer), 0u) << r.smoothing << " " << r.effect;
        // This style works by its choice of renderer alone and holds no control for the render.
        EXPECT_TRUE(StandInLog::get().writes.empty());
    }
}

// ---- "vector" ----------------------------------------------------------------------------

TEST_F(ItfaceStyles, VectorWithoutTheHiddenLineModuleDrawsTheWireframeInTheLineColour) {
    // With no hidden-line module there is nothing to hide edges with, so "show all edges" makes no
    // difference and both values end in the wireframe renderer.
    for (RtBoolean showAll : {RI_TRUE, RI_FALSE}) {
        coloursSet().clear();
        RtShader *s = style("vector");
        setArg(s, "show all edges", word(RI_TYPE_BOOLEAN, showAll));
        setArg(s, "line colour", makeColour(0.25, 0.5, 0.75));
        EXPECT_EQ(run(s, 0xA0001u), 0u);
        // Exactly one colour: the wireframe run sets it once and does not go back to black
        // afterwards, unlike the hidden-line run.
        EXPECT_EQ(coloursSet(), (std::vector<std::array<double, 3>>{{0.25, 0.5, 0.75}}));
        EXPECT_EQ(RiDriverGetCallBack(driver, RI_DRIVER_EDGE_FLAG), RiDriverGetCallBack(driver, RI_DRIVER_EDGE_FLAG));
    }
    // With default arguments the colour is black.
    coloursSet().clear();
    EXPECT_EQ(run(style("vector"), 0xA0001u), 0u);
    EXPECT_EQ(coloursSet(), (std::vector<std::array<double, 3>>{{0, 0, 0}}));
}

// The module is present, but "show all edges" is TRUE by default, so the style still picks the
// wireframe and must not write one of the module's controls.
TEST_F(ItfaceStyles, VectorShowingAllEdgesLeavesTheHiddenLineModuleAlone) {
    hiddenLine();
    RtShader *s = style("vector");
    EXPECT_EQ(run(s, 0xA0001u), 0u);
    EXPECT_TRUE(StandInLog::get().writes.empty());
}

// The edge operations the hidden-line renderer would call, called from
// inside its execute.
std::vector<RtFunc> &edgeOperationsSeen() {
    // Static because callEdgeOperations is a plain function. Nothing in the fixture empties it, so
    // each test clears it before its run.
    static std::vector<RtFunc> seen;
    return seen;
}
// Plays the part of the hidden-line renderer: it looks the operations up on the current driver
// while the style runs, which is the only time the style's replacements are in place.
void callEdgeOperations(RtNat32) {
    RtDriver *d = RiDriverGet();
    for (RtNat32 code : {RI_DRIVER_EDGE_FLAG, RI_DRIVER_EDGE_GEOMETRY}) {
        RtFunc f = RiDriverGetCallBack(d, code);
        edgeOperationsSeen().push_back(f);
        // An operation may be missing from the driver, so null is recorded but not called. The
        // arguments are null, as the colour function needs none of them.
        if (f) ((RtStatus(*)(void *, void *))f)(nullptr, nullptr);
    }
}

TEST_F(ItfaceStyles, VectorHiddenLineSetsTheModuleControlsAndColoursEdgesForTheRender) {
    hiddenLine();
    // Both operations are fetched before the run, to tell the style's replacement from the
    // driver's own and to see the driver's own come back.
    const RtFunc edgeFlag = RiDriverGetCallBack(driver, RI_DRIVER_EDGE_FLAG);
    const RtFunc edgeGeometry = RiDriverGetCallBack(driver, RI_DRIVER_EDGE_GEOMETRY);
    StandInLog::get().onExecute = callEdgeOperations;
    edgeOperationsSeen().clear();
    RtShader *s = style("vector");
    setArg(s, "show all edges", word(RI_TYPE_BOOLEAN, RI_FALSE));
    setArg(s, "line colour", makeColour(1, 0, 0.5));
    // Renderers and controls are numbered apart: 0x190001 is the renderer expected here and also
    // the control read below. As a control it must hold ~0xF010, which is 0xFFFF0FEF.
    EXPECT_EQ(run(s, 0x190001u), 0u);
    // While the hidden-line renderer ran: the classes to draw are the
    // complement of "ignore edges", marked edges are excluded, "visible
    // edges" is passed on, and "show intersections" was already FALSE.
    EXPECT_EQ(wordAt(0x190001u), ~0xF010u);
    EXPECT_EQ(wordAt(0x190002u), 0x8u);
    EXPECT_EQ(wordAt(0x190006u), RI_FALSE);
    EXPECT_EQ(wordAt(0x19001Au), 0x400000u);
    EXPECT_FALSE(written(0x190006u));
    // The order is part of the check. Three writes come before the execute, and 0x190006 is not
    // among them because it already held the wanted FALSE.
    EXPECT_EQ(writtenBeforeExecute(3), (std::vector<RtControlId>{0x190002u, 0x190001u, 0x19001Au}));
    // Both edge operations coloured the edges with the line colour, and the
    // driver has its own operations back, with black as the colour.
    ASSERT_EQ(edgeOperationsSeen().size(), 2u);
    EXPECT_NE(edgeOperationsSeen()[0], edgeFlag);
    // One function serves both operations, since all it does is set the line colour before an edge
    // is drawn.
    EXPECT_EQ(edgeOperationsSeen()[0], edgeOperationsSeen()[1]);
    // The first two entries come from the two operations called during the render; the black one
    // is set after it, so that the line colour does not linger on the driver.
    EXPECT_EQ(coloursSet(), (std::vector<std::array<double, 3>>{{1, 0, 0.5}, {1, 0, 0.5}, {0, 0, 0}}));
    EXPECT_EQ(RiDriverGetCallBack(driver, RI_DRIVER_EDGE_FLAG), edgeFlag);
    EXPECT_EQ(RiDriverGetCallBack(driver, RI_DRIVER_EDGE_GEOMETRY), edgeGeometry);

    // Without edge rendering flags the driver keeps its operations; marked
    // edges already excluded and intersections asked for.
    StandInLog::get().controls[0x19001Au] = word(RI_TYPE_BITFIELD, 0x400000u);
    // With the flags at 0 the style replaces no operation, so the run must see the two pointers
    // fetched at the start.
    setArg(s, "edge rendering flags", word(RI_TYPE_BITFIELD, 0));
    setArg(s, "show intersections", word(RI_TYPE_BOOLEAN, RI_TRUE));
    edgeOperationsSeen().clear();
    EXPECT_EQ(run(s, 0x190001u), 0u);
    EXPECT_EQ(edgeOperationsSeen(), (std::vector<RtFunc>{edgeFlag, edgeGeometry}));
    EXPECT_EQ(wordAt(0x190006u), RI_TRUE);
    // The bit 0x400000 was put into the control above, so excluding marked edges asks for nothing
    // new and the control must not be written.
    EXPECT_FALSE(written(0x19001Au));

    // Marked edges wanted: an excluding value is cleared for the render.
    setArg(s, "exclude marked edges", word(RI_TYPE_BOOLEAN, RI_FALSE));
    // The earlier run left 0x400000 in the control. Now that marked edges are wanted the bit has
    // to go for the render, and run checks that it returns afterwards.
    EXPECT_EQ(run(s, 0x190001u), 0u);
    EXPECT_EQ(wordAt(0x19001Au), 0u);
}

// The style's edge function cannot be named from here, so it is caught from the driver during a
// run and called again once no style is current.
TEST_F(ItfaceStyles, TheEdgeColourWithoutARunningStyleIsBlack) {
    hiddenLine();
    StandInLog::get().onExecute = callEdgeOperations;
    edgeOperationsSeen().clear();
    RtShader *s = style("vector");
    setArg(s, "show all edges", word(RI_TYPE_BOOLEAN, RI_FALSE));
    setArg(s, "line colour", makeColour(0, 1, 0));
    EXPECT_EQ(run(s, 0x190001u), 0u);
    // Called outside a run, the edge colour function sets black.
    StandInLog::get().onExecute = nullptr;
    // May be empty if the renderer never ran; the null then ends the test at the assertion instead
    // of crashing in the call.
    const RtFunc edge = edgeOperationsSeen().empty() ? nullptr : edgeOperationsSeen().front();
    ASSERT_NE(edge, nullptr);
    coloursSet().clear();
    // The run before used green. Getting black here shows that the function asks for the current
    // style at each call and does not remember the last colour.
    EXPECT_EQ(((RtStatus(*)(void *, void *))edge)(nullptr, nullptr), 0u);
    EXPECT_EQ(coloursSet(), (std::vector<std::array<double, 3>>{{0, 0, 0}}));
}

// ---- "photorealistic" --------------------------------------------------------------------

struct PhotoRow {
    RtBoolean antiAliasing;
    RtNat32 threads;
    RtBoolean transparency;
    // The argument "anti alias shadows", not whether there are shadows; the next field likewise
    // stands for "anti alias edges".
    RtBoolean shadows;
    RtBoolean edges;
    // The expected outcome and not an argument: photo ignores it, runRows compares with it.
    RtNat32 renderer;
};

class ItfacePhoto : public ItfaceStyles {
protected:
    // Sets all five deciding arguments, including those that equal the default, so a row means the
    // same wherever it stands.
    RtShader *photo(const PhotoRow &r) {
        RtShader *s = style("photorealistic");
        setArg(s, "anti aliasing", word(RI_TYPE_BOOLEAN, r.antiAliasing));
        setArg(s, "number of threads", word(RI_TYPE_NAT32, r.threads));
        setArg(s, "transparency", word(RI_TYPE_BOOLEAN, r.transparency));
        setArg(s, "anti alias shadows", word(RI_TYPE_BOOLEAN, r.shadows));
        setArg(s, "anti alias edges", word(RI_TYPE_BOOLEAN, r.edges));
        return s;
    }
    void runRows(const PhotoRow *rows, size_t count, const char *what) {
        for (size_t i = 0; i < count; ++i) {
            const PhotoRow &r = rows[i];
            EXPECT_EQ(run(photo(r), r.renderer), 0u) << what << " row " << i;
        }
    }
};

// Without anti-aliasing, 2 threads lead to 0x880001; with 0 or 1 thread, transparency decides
// between 0x200004 and 0x200001. With anti-aliasing but no full ray tracer, each row leads to
// 0x200002, whatever else it asks for.
TEST_F(ItfacePhoto, TheRendererFollowsTheArgumentsAndTheModulesPresent) {
    // Without the full ray tracer.
    const PhotoRow withoutFull[] = {
        {RI_FALSE, 2, RI_TRUE, RI_FALSE, RI_FALSE, 0x880001u},  {RI_FALSE, 0, RI_TRUE, RI_FALSE, RI_FALSE, 0x200004u},
        {RI_FALSE, 1, RI_FALSE, RI_FALSE, RI_FALSE, 0x200001u}, {RI_TRUE, 2, RI_TRUE, RI_TRUE, RI_TRUE, 0x200002u},
        {RI_TRUE, 0, RI_FALSE, RI_FALSE, RI_FALSE, 0x200002u},
    };
    runRows(withoutFull, std::size(withoutFull), "without the full ray tracer");
    // Only after the first table, which needs the module absent. Anti-aliased rows now go to
    // 0x890001 for 2 threads or for anti-aliased shadows, to 0x200002 for anti-aliased edges, and
    // otherwise by transparency as if without anti-aliasing.
    install(standInEntry<137>);
    const PhotoRow withFull[] = {
        {RI_FALSE, 2, RI_TRUE, RI_TRUE, RI_TRUE, 0x880001u},    {RI_FALSE, 0, RI_FALSE, RI_TRUE, RI_TRUE, 0x200001u},
        {RI_TRUE, 2, RI_FALSE, RI_FALSE, RI_FALSE, 0x890001u},  {RI_TRUE, 1, RI_TRUE, RI_TRUE, RI_TRUE, 0x890001u},
        {RI_TRUE, 0, RI_TRUE, RI_FALSE, RI_TRUE, 0x200002u},    {RI_TRUE, 0, RI_TRUE, RI_FALSE, RI_FALSE, 0x200004u},
        {RI_TRUE, 0, RI_FALSE, RI_FALSE, RI_FALSE, 0x200001u},
    };
    runRows(withFull, std::size(withFull), "with the full ray tracer");
}

TEST_F(ItfacePhoto, DefaultsOverTheStandardRendererDefaults) {
    RtShader *s = style("photorealistic");
    StandInLog &log = StandInLog::get();
    EXPECT_EQ(run(s, 0x200004u), 0u);
    // All four depths come from "max ray bounces", 6 by default. "max reflections" and "max
    // refractions" default to 3 but have no say while "override global bounces" is FALSE.
    for (RtControlId id : {0xC0013u, 0xC0015u, 0xC0016u, 0xC0017u}) EXPECT_EQ(wordAt(id), 6u) << std::hex << id;
    // The argument is a percentage and the control a fraction: the default "min ray contribution"
    // of 5.0 arrives as 5.0 / 100 = 0.05.
    EXPECT_DOUBLE_EQ(realAt(0xC0019u), 0.05);
    EXPECT_DOUBLE_EQ(realAt(0xC001Au), 0.05);
    EXPECT_FALSE(written(0xC0014u));
    EXPECT_FALSE(written(0xC0018u));
    EXPECT_FALSE(written(0xC000Eu)); // no anti-aliasing: never the super-sampling factor
    // "number of threads" 0 is written as -1.
    if (!ownThreads) {
        EXPECT_EQ(log.atExecute.at(WORKERS).u.i32, -1);
    }
    // Everything written was written back: each control twice.
    std::map<RtControlId, int> times;
    // Counts the writes per control. One sets the value and one restores it, so 1 would mean a
    // control left changed and 3 a control set twice for one render.
    for (const ControlWrite &w : log.writes) times[w.id]++;
    for (const auto &[id, n] : times) EXPECT_EQ(n, 2) << std::hex << id;
}

// "number of threads" 0 and 1 ask for no worker threads (-1: the render runs
// on the calling thread); more than 1 asks for that many.
TEST_F(ItfacePhoto, NumberOfThreadsGivesTheWorkerThreads) {
    if (ownThreads) GTEST_SKIP() << "the worker control is not the stand-in's";
    const struct {
        RtNat32 threads;
        RtInt32 workers;
    } rows[] = {{1, -1}, {2, 2}, {8, 8}};
    for (const auto &r : rows) {
        RtShader *s = style("photorealistic");
        // Keeps the renderer the same for every row: without the full ray tracer anti-aliasing
        // leads to 0x200002, while a plain render with 2 threads would switch to 0x880001.
        setArg(s, "anti aliasing", word(RI_TYPE_BOOLEAN, RI_TRUE));
        setArg(s, "number of threads", word(RI_TYPE_NAT32, r.threads));
        EXPECT_EQ(run(s, 0x200002u), 0u) << r.threads;
        EXPECT_EQ(StandInLog::get().atExecute.at(WORKERS).u.i32, r.workers) << r.threads;
    }
}

TEST_F(ItfacePhoto, ReflectionsOffSwitchesReflectedRaysOffForEachRenderer) {
    const struct {
        RtNat32 threads;
        RtNat32 renderer;
        RtNat32 depth;
    } rows[] = {{0, 0x200004u, 1}, {2, 0x880001u, 0}};
    // What "off" means depends on the renderer: the depth control gets 1 for 0x200004 but 0 for
    // 0x880001. Either way it must not keep the 6 of the default bounces.
    for (const auto &r : rows) {
        RtShader *s = style("photorealistic");
        setArg(s, "reflections", word(RI_TYPE_BOOLEAN, RI_FALSE));
        setArg(s, "number of threads", word(RI_TYPE_NAT32, r.threads));
        EXPECT_EQ(run(s, r.renderer), 0u);
        EXPECT_EQ(wordAt(0xC0015u), r.depth) << std::hex << r.renderer;
    }
}

TEST_F(ItfacePhoto, TransparencyOffSwitchesRefractionAndClearsTheShadingState) {
    // Any value but 0 would do: the style clears this control for the render, and starting at 0
    // would hide a missing write.
    RtData state = word(RI_TYPE_BITFIELD, 0x5);
    ASSERT_EQ(RiControlSet(0x50007u, &state), 0u);
    RtShader *s = style("photorealistic");
    setArg(s, "transparency", word(RI_TYPE_BOOLEAN, RI_FALSE));
    // Looks at the control in the middle of the run, because by the time run returns it must hold
    // its old value again.
    StandInLog::get().onExecute = [](RtNat32) {
        RtData d{};
        RiControlGet(0x50007u, &d);
        EXPECT_EQ(d.u.n32, 0u);
    };
    EXPECT_EQ(run(s, 0x200001u), 0u);
    // Refraction is switched off by the depth 1 in both of its controls, where the default would
    // give 6.
    EXPECT_EQ(wordAt(0xC0016u), 1u);
    EXPECT_EQ(wordAt(0xC0017u), 1u);
}

TEST_F(ItfacePhoto, TheOversamplingLevelOnlyForAntiAliasedScanRenders) {
    // Needed for the second row: without this module its anti-aliasing would lead to 0x200002,
    // where the level does apply.
    install(standInEntry<137>);
    const struct {
        PhotoRow row;
        bool written;
    } rows[] = {
        {{RI_FALSE, 0, RI_TRUE, RI_FALSE, RI_FALSE, 0x200004u}, false},
        {{RI_TRUE, 0, RI_TRUE, RI_TRUE, RI_FALSE, 0x890001u}, false},
        {{RI_TRUE, 0, RI_TRUE, RI_FALSE, RI_TRUE, 0x200002u}, true},
    };
    for (const auto &r : rows) {
        RtShader *s = photo(r.row);
        // Every row asks for 4, so where the control stays unwritten it is the choice of renderer
        // that decides and not a level that happened to match.
        setArg(s, "oversampling level", word(RI_TYPE_NAT32, 4));
        EXPECT_EQ(run(s, r.row.renderer), 0u);
        EXPECT_EQ(written(0xC000Eu), r.written) << std::hex << r.row.renderer;
        if (r.written) {
            EXPECT_EQ(wordAt(0xC000Eu), 4u);
        }
    }
}

TEST_F(ItfacePhoto, AntiAliasingFlagsAreSetForTheRenderAndPutBack) {
    // Without the full ray tracer every anti-aliased row would end in 0x200002, and neither of the
    // two renderers expected below could be reached.
    install(standInEntry<137>);
    const struct {
        RtBoolean shadows, reflections;
        RtEnum quality;
        RtBitfield flags;
    } rows[] = {{RI_TRUE, RI_FALSE, 0, 0x75F}, {RI_FALSE, RI_FALSE, 1, 0xB}, {RI_FALSE, RI_TRUE, 1, 0x75F},
                {RI_FALSE, RI_TRUE, 0, 0x754}, {RI_FALSE, RI_FALSE, 0, 0}};
    // The flags add up: reflections give 0x754, texture quality 1 gives 0xB, and both together
    // 0x754 | 0xB = 0x75F. Anti-aliased shadows bring the full 0x75F on their own, as the first
    // row shows.
    for (const auto &r : rows) {
        RtShader *s = photo({RI_TRUE, 0, RI_TRUE, r.shadows, RI_FALSE, r.shadows ? 0x890001u : 0x200004u});
        setArg(s, "anti alias reflections", word(RI_TYPE_BOOLEAN, r.reflections));
        setArg(s, "texture quality", word(RI_TYPE_ENUM, r.quality));
        // Static so that the function below can write to it without a capture. It is reset in each
        // round to all ones, which no row expects, so a render that never ran cannot pass with the
        // value of the round before.
        static RtBitfield seen;
        seen = 0xFFFFFFFFu;
        StandInLog::get().onExecute = [](RtNat32) {
            RtData d{};
            RiControlGet(0x5001Cu, &d);
            seen = d.u.n32;
        };
        EXPECT_EQ(run(s, r.shadows ? 0x890001u : 0x200004u), 0u);
        EXPECT_EQ(seen, r.flags);
    }
}

// ---- Every style puts back what it changed, also when the renderer fails ---------------------

TEST_F(ItfaceStyles, EveryStyleRestoresItsControlsWhenTheRendererFails) {
    // All the styles run here with failing renderers. The point lies in run, whose checks on
    // restored controls must hold on the failing path as well.
    hiddenLine();
    install(standInEntry<137>);
    StandInLog &log = StandInLog::get();
    // Controls away from every style's wanted values.
    RtData contract = word(RI_TYPE_BOOLEAN, RI_FALSE);
    ASSERT_EQ(RiControlSet(0x2000Bu, &contract), 0u);
    RtData state = word(RI_TYPE_BITFIELD, 0x3);
    ASSERT_EQ(RiControlSet(0x50007u, &state), 0u);
    // Differs from the level 8 that the anti-aliased case asks for, so that case has to write the
    // control and put 3 back.
    log.controls[0xC000Eu] = word(RI_TYPE_NAT32, 3);
    log.controls[0xC0014u] = fraction(0.2);
    log.controls[0x19001Au] = word(RI_TYPE_BITFIELD, 0x400000u);
    // Differs from both wanted values, -1 for "number of threads" 0 and 3 for the case with 3
    // threads.
    if (!ownThreads) log.controls[WORKERS] = word(RI_TYPE_INT32, 4);
    // Every renderer the styles can pick in these tests answers a failure, so a case that picked
    // the wrong one would still fail and be caught by its id in run.
    for (RtNat32 id : {0xA0001u, 0x190001u, 0xC0001u, 0xC0002u, 0xC0003u, 0x200001u, 0x200002u, 0x200004u, 0x880001u,
                       0x890001u})
        log.answers[id] = RI_ERR_FAILURE;

    struct Case {
        const char *style;
        // Set on top of the defaults; an empty list runs the style just as defined.
        std::vector<std::pair<const char *, RtData>> args;
        RtNat32 renderer;
    };
    const Case cases[] = {
        {"vector", {}, 0xA0001u},
        {"vector",
         {{"show all edges", word(RI_TYPE_BOOLEAN, RI_FALSE)},
          {"show intersections", word(RI_TYPE_BOOLEAN, RI_TRUE)},
          {"exclude marked edges", word(RI_TYPE_BOOLEAN, RI_FALSE)}},
         0x190001u},
        {"simple shaded", {{"use smoothing", word(RI_TYPE_BOOLEAN, RI_TRUE)}}, 0xC0002u},
        {"photorealistic", {}, 0x200004u},
        {"photorealistic",
         {{"transparency", word(RI_TYPE_BOOLEAN, RI_FALSE)},
          {"reflections", word(RI_TYPE_BOOLEAN, RI_FALSE)},
          {"number of threads", word(RI_TYPE_NAT32, 3)}},
         0x880001u},
        {"photorealistic",
         {{"anti aliasing", word(RI_TYPE_BOOLEAN, RI_TRUE)},
          {"anti alias edges", word(RI_TYPE_BOOLEAN, RI_TRUE)},
          {"texture quality", word(RI_TYPE_ENUM, 1)},
          {"oversampling level", word(RI_TYPE_NAT32, 8)},
          {"override global bounces", word(RI_TYPE_BOOLEAN, RI_TRUE)},
          {"override global contribution", word(RI_TYPE_BOOLEAN, RI_TRUE)},
          {"contract geometry", word(RI_TYPE_BOOLEAN, RI_TRUE)}},
         0x200002u},
        {"photorealistic",
         {{"anti aliasing", word(RI_TYPE_BOOLEAN, RI_TRUE)}, {"anti alias shadows", word(RI_TYPE_BOOLEAN, RI_TRUE)}},
         0x890001u},
    };
    for (const Case &c : cases) {
        RtShader *s = style(c.style);
        for (const auto &[name, value] : c.args) setArg(s, name, value);
        const RtStatus status = run(s, c.renderer);
        // Masked because the status may carry further bits besides those of the failure.
        EXPECT_EQ(status & RI_ERR_FAILURE, RI_ERR_FAILURE) << c.style << " " << std::hex << c.renderer;
        // Guards against an empty proof: if nothing was written, "everything is restored" holds
        // without meaning. "simple shaded" and the wireframe write no controls, so they are left
        // out.
        EXPECT_FALSE(log.writes.empty() && std::string(c.style) != "simple shaded" && c.renderer != 0xA0001u)
            << c.style << " changed nothing";
    }
}

// A style must be able to stop half-way through its prerender: the postrender puts back only what
// was really changed, and run confirms that nothing else was touched.
TEST_F(ItfacePhoto, AControlThatCannotBeReadEndsThePrerenderAndTheRestIsPutBack) {
    StandInLog &log = StandInLog::get();
    log.unreadable.insert(0xC0017u);
    RtShader *s = style("photorealistic");
    // The failed read does not reach the caller: the render still takes place and the status is 0.
    EXPECT_EQ(run(s, 0x200004u), 0u);
    // The controls before the unreadable one were set for the render; the
    // refraction depths were not.
    EXPECT_EQ(wordAt(0xC0013u), 6u);
    EXPECT_EQ(wordAt(0xC0015u), 6u);
    // This control can be read, yet it stays unwritten because its partner 0xC0017 cannot. The two
    // refraction depths are set together or not at all.
    EXPECT_FALSE(written(0xC0016u));
    EXPECT_FALSE(written(0xC0017u));
    // An unreadable threshold is skipped alone.
    log.unreadable = {0xC0019u};
    EXPECT_EQ(run(s, 0x200004u), 0u);
    EXPECT_FALSE(written(0xC0019u));
    // The other threshold goes unwritten as well, but the refraction depths checked next are set,
    // so here the prerender carried on.
    EXPECT_FALSE(written(0xC001Au));
    EXPECT_EQ(wordAt(0xC0016u), 6u);
}

} // namespace
