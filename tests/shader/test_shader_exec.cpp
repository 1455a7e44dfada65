// Shader execution, the pipeline stages, the small shading functions and the
// built-in pipeline and vertex shaders.
#include <cmath>
#include <cstring>

#include "quarn/rishadexec.h"
#include "rishader/shadint.h"
#include "shader/shader_fixture.h"

namespace {

// What the test shaders saw and set.
struct Probe {
    // The run counts show which stages a pipeline called, even when the resulting colours would be
    // the same.
    int colourRuns = 0, filteredRuns = 0, reflectanceRuns = 0, transparencyRuns = 0, vertexRuns = 0;
    // The alpha that the transparency shader will write; a test sets it before running a pipeline.
    double alpha = 1;
    RtShadingGlobals *seen = nullptr;
};
// The shader entries are plain functions without access to the fixture, so they share this record,
// which SetUp resets.
Probe probe;

RtStatus colourPoint(void *, RtShadingGlobals *g, void *) {
    ++probe.colourRuns;
    probe.seen = g;
    // Three different channels, so a mixed-up or partly copied colour does not go unnoticed.
    g->Co[0] = 0.2, g->Co[1] = 0.4, g->Co[2] = 0.6;
    return 0;
}
RtStatus colourFiltered(void *, RtShadingGlobals *g, void *) {
    ++probe.filteredRuns;
    g->Co[0] = g->Co[1] = g->Co[2] = 1;
    return 0;
}
RtStatus reflectance(void *, RtShadingGlobals *g, void *) {
    ++probe.reflectanceRuns;
    for (double &c : g->Co) c *= 2;
    return 0;
}
// Writes To without applying alpha to it; the scaling that the pipeline tests expect has to come
// from the pipeline.
RtStatus transparency(void *, RtShadingGlobals *g, void *) {
    ++probe.transparencyRuns;
    g->alpha = probe.alpha;
    g->To[0] = g->To[1] = g->To[2] = 0.8;
    return 0;
}
// Vertex entries take four pointers where the shade entries take three, so calling one through the
// other's type would be wrong.
RtStatus vertexEntry(void *, void *, void *, void *) {
    ++probe.vertexRuns;
    return 0;
}

class ShaderExecTest : public ShaderTest {
protected:
    void SetUp() override {
        ShaderTest::SetUp();
        probe = Probe{};
    }

    // Defines a prototype with the given shade entries (2 and 3).
    RtShaderPrototype *defineWith(RtShaderClass cls, const char *name, RtFunc point, RtFunc filtered) {
        // RiShaderSetEntry takes no prototype and works on the definition in progress, so both
        // calls have to stay between createShader and the commit.
        RtStatus st = createShader(cls, name, {});
        const RtData p = makeFunc(point), f = makeFunc(filtered);
        EXPECT_EQ(RiShaderSetEntry(2, &p), 0u);
        EXPECT_EQ(RiShaderSetEntry(3, &f), 0u);
        EXPECT_EQ(RiShaderPrototypeCommit(st), 0u);
        return RiShaderPrototypeFind(cls, name);
    }

    // An existing prototype is reused as it is, and the entries passed in are then ignored: a
    // second call with the same name gets the entries of the first. Without a filtered entry the
    // point entry fills both slots. The shader is destroyed in TearDown, so the test must not
    // destroy it.
    RtShader *make(RtShaderClass cls, const char *name, RtFunc point, RtFunc filtered = nullptr) {
        if (!RiShaderPrototypeFind(cls, name)) {
            EXPECT_NE(defineWith(cls, name, point, filtered ? filtered : point), nullptr);
        }
        RtShader *s = RiShaderCreate(cls, name);
        EXPECT_NE(s, nullptr);
        shaders.push_back(s);
        return s;
    }

    // Wires a shader's point-sampled entry into a stage of the globals.
    void wire(int stage, RtShader *s) {
        RtShadingGlobals *g = globals();
        // The globals receive bare pointers into the shader, so the shader has to stay alive for
        // as long as the stage may run.
        g->stageExecutor[stage] = RiShaderGetActiveEntries(s)[0];
        g->stageArgument[stage] = RiShaderGetData(s);
        g->stageUserData[stage] = nullptr;
    }

    void TearDown() override {
        // The shaders are destroyed before the base class takes down what they were created on.
        for (RtShader *s : shaders) RiShaderDestroy(s);
        ShaderTest::TearDown();
    }

    std::vector<RtShader *> shaders;
};

void expectColour(const RtDouble *c, double r, double g, double b) {
    EXPECT_NEAR(c[0], r, 1e-12);
    EXPECT_NEAR(c[1], g, 1e-12);
    EXPECT_NEAR(c[2], b, 1e-12);
}

// ---- Small functions ---------------------------------------------------------

TEST(ShadingFunctions, SmoothStepAndSquareWave) {
    // The expected values fit two parabolas, not the usual cubic: 2 * 0.25 * 0.25 = 0.125 and 1 -
    // 0.125 = 0.875, where 3x^2 - 2x^3 would give 0.15625 at 0.25. Outside the interval the result
    // stays at 0 or 1.
    struct {
        double a, b, c, expected;
    } smooth[] = {{0, 1, 0.25, 0.125}, {0, 1, 0.75, 0.875}, {0, 1, 0, 0}, {0, 1, 1, 1}, {0, 2, -1, 0}, {0, 2, 3, 1}};
    for (auto &c : smooth) EXPECT_DOUBLE_EQ(RiSmoothStep(c.a, c.b, c.c), c.expected) << c.c;
    // The wave is 1 for the first w of each unit and 0 for the rest. From 0.2 to 2.4 with w = 0.5
    // that adds up to 0.3 + 0.5 + 0.4 = 1.2. From -0.4 to -0.2 lies in the upper part of its unit,
    // so negative positions must be rounded down, not towards zero.
    struct {
        double x0, x1, w, expected;
    } wave[] = {{0.2, 0.4, 0.5, 0.2}, {0.2, 2.4, 0.5, 1.2}, {-0.4, -0.2, 0.5, 0}, {0.6, 0.9, 0.5, 0}, {0, 3, 0.25, 0.75}};
    for (auto &c : wave) EXPECT_NEAR(RiRectWaveIntegration(c.x0, c.x1, c.w), c.expected, 1e-12) << c.x0 << ".." << c.x1;
}

TEST(ShadingFunctions, FallOffs) {
    // The last two arguments are the distance and its square. Method 2 gives 1 / (1 + 3) = 0.25,
    // method 3 gives 1 / (1 + 9) = 0.1 and method 5 gives 1 / 4. At distance 0 the answer is the
    // large value 1e20 instead of a division by zero, and an unknown method answers 1.
    EXPECT_DOUBLE_EQ(RiLightFallOff(2, nullptr, 3, 9), 0.25);
    EXPECT_DOUBLE_EQ(RiLightFallOff(3, nullptr, 3, 9), 0.1);
    EXPECT_DOUBLE_EQ(RiLightFallOff(4, nullptr, 0, 0), 1e20);
    EXPECT_DOUBLE_EQ(RiLightFallOff(5, nullptr, 2, 4), 0.25);
    EXPECT_DOUBLE_EQ(RiLightFallOff(9, nullptr, 2, 4), 1);
    // Solves the same formulas for the distance: 1 / (1 + d) = 0.25 gives 3 and 1 / d^2 = 0.25
    // gives 2. An intensity of 0 is never reached, so the distance is 1e20, as it is for an
    // unknown method.
    EXPECT_DOUBLE_EQ(RiLightInverseFallOff(2, nullptr, 0.25), 3);
    EXPECT_DOUBLE_EQ(RiLightInverseFallOff(5, nullptr, 0.25), 2);
    EXPECT_DOUBLE_EQ(RiLightInverseFallOff(2, nullptr, 0), 1e20);
    EXPECT_DOUBLE_EQ(RiLightInverseFallOff(7, nullptr, 0.5), 1e20);
    // The first number scales the distance term and the second is the cut-off distance, where 0
    // means no cut-off. With a factor of 4, 1 / (1 + 4 * d^2) = 0.2 gives d = 1.
    const RtFallOffData k4{4, 0}, cut{1, 2};
    EXPECT_DOUBLE_EQ(RiLightExtendedInverseFallOff(3, &k4, 0.2), 1);
    EXPECT_DOUBLE_EQ(RiLightExtendedInverseFallOff(3, nullptr, 0.2), 1e20);
    EXPECT_DOUBLE_EQ(RiLightExtendedInverseFallOff(2, &cut, 0.1), 2); // 9, cut off at 2
    EXPECT_DOUBLE_EQ(RiLightExtendedFallOff(2, &k4, 1, 1), 0.2);
    EXPECT_DOUBLE_EQ(RiLightExtendedFallOff(2, nullptr, 1, 1), 1);
    // Distance 3 lies past the cut-off at 2, so the light gives exactly 0 and not 0.25.
    EXPECT_DOUBLE_EQ(RiLightExtendedFallOff(2, &cut, 3, 9), 0);
}

TEST(ShadingFunctions, ProjectionKeepsPlanarDerivatives) {
    RtDouble N[3] = {0, 0, 1}, a[3] = {2, 0, 0}, b[3] = {0, -3, 0}, ds = 0.5, dt = 1;
    // Both vectors already lie in the plane, so they are only brought to unit length and their
    // lengths move into the steps: 0.5 * 2 = 1 and 1 * 3 = 3. The product of vector and step stays
    // the same.
    ASSERT_EQ(RiShadingProjectSTDerivatives(nullptr, nullptr, N, a, b, &ds, &dt), 0u);
    expectColour(a, 1, 0, 0);
    expectColour(b, 0, -1, 0);
    EXPECT_DOUBLE_EQ(ds, 1);
    EXPECT_DOUBLE_EQ(dt, 3);
    // Tilted derivatives are moved into the plane normal to N along their
    // cross product K = (-1, 0, 1): (1, 0, 1) - 1 * K = (2, 0, 0).
    RtDouble c[3] = {1, 0, 1}, d[3] = {0, 1, 0};
    // c ends as a unit vector with its length of 2 carried by ds; d had no part along N and is
    // unchanged.
    ds = dt = 1;
    ASSERT_EQ(RiShadingProjectSTDerivatives(nullptr, nullptr, N, c, d, &ds, &dt), 0u);
    expectColour(c, 1, 0, 0);
    EXPECT_DOUBLE_EQ(ds, 2);
    expectColour(d, 0, 1, 0);
}

TEST(ShadingFunctions, ProjectionNudgesDerivativesContainingN) {
    // N lies in the plane of dPds and dPdt: dPds (along N) is moved by 0.05
    // of its length along the unit cross product before the projection.
    RtDouble N[3] = {0, 0, 1}, a[3] = {0, 0, 1}, b[3] = {1, 0, 0}, ds = 1, dt = 1;
    ASSERT_EQ(RiShadingProjectSTDerivatives(nullptr, nullptr, N, a, b, &ds, &dt), 0u);
    // K = (0,1,0): a becomes (0, 0.05, 1); K' = a x b = (0, 1, -0.05), B = -0.05;
    // a - (1 / -0.05) K' = (0, 20.05, 0).
    expectColour(a, 0, 1, 0);
    EXPECT_NEAR(ds, 20.05, 1e-9);
    expectColour(b, 1, 0, 0);
    EXPECT_DOUBLE_EQ(dt, 1);
    for (double v : {a[0], a[1], a[2], b[0], b[1], b[2], ds, dt}) EXPECT_TRUE(std::isfinite(v));
}

// ---- Running shaders --------------------------------------------------------------

TEST_F(ShaderExecTest, ExecuteRunsTheEntryOfTheMethod) {
    // A null shader counts as nothing to do and answers 0, not an error.
    EXPECT_EQ(RiShaderExecute(nullptr), 0u);
    RtShader *c = make(RI_SHADER_CLASS_COLOUR, "probe colour", (RtFunc)colourPoint, (RtFunc)colourFiltered);
    ASSERT_EQ(RiShaderExecute(c), 0u);
    EXPECT_EQ(probe.colourRuns, 1);
    EXPECT_EQ(probe.seen, globals());
    expectColour(globals()->Co, 0.2, 0.4, 0.6);
    // dPds is a pointer, and after the run it has to point at the storage inside the same globals.
    EXPECT_EQ(globals()->dPds, globals()->dPdsStore);
    // The index in the state picks the entry to run: 2 is the point-sampled one and 3 the filtered
    // one. It is put back to 2 at the end.
    state->entryIndex = 3;
    ASSERT_EQ(RiShaderExecute(c), 0u);
    EXPECT_EQ(probe.filteredRuns, 1);
    state->entryIndex = 2;
}

TEST_F(ShaderExecTest, VertexShadersAreNotExecuted) {
    RtShader *v = make(RI_SHADER_CLASS_VERTEX, "probe vertex", (RtFunc)vertexEntry);
    RtShadingGlobals before;
    // A copy of the raw bytes, padding included, so that memcmp can compare the whole record
    // afterwards.
    std::memcpy((void *)&before, globals(), sizeof before);
    // A vertex shader gets the non-zero answer 256, its entry is not called and the globals stay
    // untouched. The extended call below is the one that does run it.
    EXPECT_EQ(RiShaderExecute(v), 256u);
    EXPECT_EQ(probe.vertexRuns, 0);
    EXPECT_EQ(std::memcmp((void *)&before, globals(), sizeof before), 0);
    EXPECT_EQ(RiShaderExecuteExtended(v, nullptr, nullptr), 0u);
    EXPECT_EQ(probe.vertexRuns, 1);
}

TEST_F(ShaderExecTest, FunctionTableGivesTheExecutionFunctions) {
    RtFunc f = nullptr;
    ASSERT_EQ(RiCallBackGet(0x50564u), (RtFunc)RiShaderExecute);
    ASSERT_EQ(RiCallBackGet(0x5048Bu), (RtFunc)RiSmoothStep);
    ASSERT_EQ(RiCallBackGet(0x506C6u), (RtFunc)RiShadingRunDefaultVertexShader);
    (void)f;
    // The polygon hook's default is the module's own polygon set-up.
    EXPECT_EQ(RiCallBackGet(0x50005u), (RtFunc)RiShadingSetPolygonDefault);
}

// ---- Stage operations ---------------------------------------------------------------

TEST_F(ShaderExecTest, BeginAndEndRestoreTheDerivativeState) {
    RtShadingGlobals *g = globals();
    RiShaderGlobalsReset();
    g->dPdsStore[0] = 0.5, g->dPdsStore[1] = 0.25, g->dPdsStore[2] = 0.125;
    g->ds = 3, g->dt = 4, g->orientation = 0;
    RtPipelineSaved saved;
    // The values set above are saved here. Everything written after this line, by the stage or by
    // the test, has to be undone by RiPipelineEnd.
    RiPipelineBegin(g, &saved);
    RtShader *c = make(RI_SHADER_CLASS_COLOUR, "probe colour", (RtFunc)colourPoint);
    wire(RI_STAGE_COLOUR, c);
    EXPECT_EQ(RiPipelineExecuteColour(g), 0u);
    g->dPdsStore[0] = 9, g->ds = 7, g->dt = 8, g->orientation = 1, g->dPdtStore[1] = 5;
    RiPipelineEnd(g, saved);
    expectColour(g->dPds, 0.5, 0.25, 0.125);
    // The test set no dPdt before the save, so this is the value that the reset gave it, without
    // the 5 written in between.
    expectColour(g->dPdt, 0, -1, 0);
    EXPECT_EQ(g->ds, 3);
    EXPECT_EQ(g->dt, 4);
    EXPECT_EQ(g->orientation, 0);
}

TEST_F(ShaderExecTest, AbsentStagesAnswerZeroAndChangeNothing) {
    RtShadingGlobals *g = globals();
    // Clears every stage slot, so each call below meets an empty stage, which it has to pass over
    // without a failure.
    for (int i = 0; i < 8; ++i) g->stageExecutor[i] = nullptr;
    RtShadingGlobals before;
    std::memcpy((void *)&before, g, sizeof before);
    EXPECT_EQ(RiPipelineHasTransparency(g), 0);
    EXPECT_EQ(RiPipelineExecuteTransparency(g), 0u);
    EXPECT_EQ(RiPipelineExecuteDisplacement(g), 0u);
    EXPECT_EQ(RiPipelineExecuteTextureSpace(g), 0u);
    EXPECT_EQ(RiPipelineExecuteMaterialTextureSpace(g), 0u);
    EXPECT_EQ(std::memcmp((void *)&before, g, sizeof before), 0);
    int data = 0;
    EXPECT_EQ(RiPipelineSetVertexData(g, &data), &data);
    EXPECT_EQ(RiPipelineGetVertexData(g), &data);
}

TEST_F(ShaderExecTest, ForegroundScalesCoByTheForegroundIntensity) {
    RtShadingGlobals *g = globals();
    for (int i = 0; i < 8; ++i) g->stageExecutor[i] = nullptr;
    RtData k = makeDouble(0.5);
    ASSERT_EQ(RiControlSet(RI_CONTROL_SHADING_FOREGROUND_INTENSITY, &k), 0u);
    g->Co[0] = g->Co[1] = g->Co[2] = 1;
    RiPipelineExecuteForeground(g);
    expectColour(g->Co, 0.5, 0.5, 0.5);
}

// ---- Built-in shaders ----------------------------------------------------------------

TEST_F(ShaderExecTest, BuiltInPrototypesAreDefined) {
    struct {
        RtShaderClass cls;
        const char *name;
        RtVersion version;
    } cases[] = {{RI_SHADER_CLASS_PIPELINE, "default", 0x07010300u},
                 {RI_SHADER_CLASS_PIPELINE, "simple", 0x07030300u},
                 {RI_SHADER_CLASS_PIPELINE, "shadow map", 0x07030300u},
                 {RI_SHADER_CLASS_VERTEX, "default", 0x07010300u}};
    for (auto &c : cases) {
        RtShaderPrototype *p = RiShaderPrototypeFind(c.cls, c.name);
        ASSERT_NE(p, nullptr) << c.name;
        EXPECT_EQ(RiShaderPrototypeGetLatestVersion(p), c.version) << c.name;
    }
    // Created directly and not through make, so this test has to destroy it itself; TearDown does
    // not know about it.
    RtShader *simple = RiShaderCreate(RI_SHADER_CLASS_PIPELINE, "simple");
    ASSERT_NE(simple, nullptr);
    RtData d{};
    ASSERT_EQ(RiShaderGetArg(simple, "interface class", &d), 0u);
    EXPECT_EQ(d.u.n32, RI_SHADER_CLASS_PIPELINE);
    ASSERT_EQ(RiShaderGetArg(simple, "capabilities", &d), 0u);
    EXPECT_EQ(d.u.n32, 1u);
    RtBitfield flags = 0;
    // The flags come back through the pointer, so the variable is set to 0 first.
    RiShaderGetFlags(simple, 3, &flags);
    EXPECT_EQ(flags, 0x440023u);
    RiShaderDestroy(simple);
    RtShader *v = RiShaderCreate(RI_SHADER_CLASS_VERTEX, "default");
    ASSERT_NE(v, nullptr);
    RiShaderGetFlags(v, 5, &flags);
    EXPECT_EQ(flags, 1u);
    EXPECT_GT(RiShaderGetGlobalUse(v, "Pm"), 0);
    RiShaderDestroy(v);
}

TEST_F(ShaderExecTest, DefaultsAreHeldAndControlsTakeOnlyTheirClass) {
    RtData d{};
    // The control answers the shader that the module itself holds. The test did not create it and
    // so does not destroy it.
    ASSERT_EQ(RiControlGet(RI_CONTROL_SHADING_DEFAULT_PIPELINE, &d), 0u);
    ASSERT_NE(d.u.ptr, nullptr);
    EXPECT_STREQ(RiShaderGetPrototypeName(static_cast<RtShader *>(d.u.ptr)), "default");
    EXPECT_EQ(RiShaderGetClass(static_cast<RtShader *>(d.u.ptr)), RI_SHADER_CLASS_PIPELINE);
    ASSERT_EQ(RiControlGet(RI_CONTROL_SHADING_DEFAULT_VERTEX, &d), 0u);
    EXPECT_EQ(RiShaderGetClass(static_cast<RtShader *>(d.u.ptr)), RI_SHADER_CLASS_VERTEX);

    RtShader *c = make(RI_SHADER_CLASS_COLOUR, "probe colour", (RtFunc)colourPoint);
    RtData wrong = makePointer(c, RI_TYPE_SHADER);
    // The colour shader is refused for its class even though its data type is right, and a null
    // vertex shader gets the same status.
    EXPECT_EQ(RiControlSet(RI_CONTROL_SHADING_DEFAULT_PIPELINE, &wrong), 0x20000012u);
    EXPECT_EQ(RiShadingSetDefaultVertex(nullptr), 0x20000012u);
    // The null entry is harmless because this prototype is built in: make finds it and never uses
    // the argument.
    RtShader *simple = make(RI_SHADER_CLASS_PIPELINE, "simple", nullptr);
    RtData right = makePointer(simple, RI_TYPE_SHADER);
    ASSERT_EQ(RiControlSet(RI_CONTROL_SHADING_DEFAULT_PIPELINE, &right), 0u);
    // Setting the control takes effect at once: the pipeline stage of the globals already holds
    // the new shader's entry, without a further call.
    EXPECT_EQ(globals()->stageExecutor[RI_STAGE_PIPELINE], RiShaderGetActiveEntries(simple)[1]);
    ASSERT_EQ(RiControlGet(RI_CONTROL_SHADING_DEFAULT_PIPELINE, &d), 0u);
    EXPECT_EQ(d.u.ptr, simple);
}

// The colour, reflectance and transparency stages wired for the pipelines.
class BuiltInPipelineTest : public ShaderExecTest {
protected:
    void SetUp() override {
        ShaderExecTest::SetUp();
        RtShadingGlobals *g = globals();
        RiShaderGlobalsReset();
        // All slots are emptied after the reset and before the wiring, so just the three stages
        // below can run.
        for (int i = 0; i < 8; ++i) g->stageExecutor[i] = nullptr;
        wire(RI_STAGE_COLOUR, make(RI_SHADER_CLASS_COLOUR, "probe colour", (RtFunc)colourPoint));
        wire(RI_STAGE_REFLECTANCE, make(RI_SHADER_CLASS_REFLECTANCE, "probe reflectance", (RtFunc)reflectance));
        wire(RI_STAGE_TRANSPARENCY, make(RI_SHADER_CLASS_TRANSPARENCY, "probe transparency", (RtFunc)transparency));
        // Ti is a pointer, so it is aimed at storage of the fixture. The 0.7 there is neither
        // black nor white, which makes it visible when a pipeline clears it.
        g->Ti = tiStore;
        tiStore[0] = tiStore[1] = tiStore[2] = 0.7;
    }
    // Runs a built-in pipeline on the stages wired in SetUp. The status is kept first because the
    // shader is destroyed before returning.
    RtStatus run(const char *name) {
        RtShader *p = RiShaderCreate(RI_SHADER_CLASS_PIPELINE, name);
        EXPECT_NE(p, nullptr);
        RtStatus st = RiShaderExecute(p);
        RiShaderDestroy(p);
        return st;
    }
    RtDouble tiStore[3];
};

TEST_F(BuiltInPipelineTest, DefaultPipelineFollowsAlpha) {
    struct {
        double alpha;
        double co, to;
        int colourRuns;
    } cases[] = {{1, 0.4, 0.8, 1}, {0, 0, 0, 0}, {0.5, 0.2, 0.4, 1}};
    for (auto &c : cases) {
        // The counts start from zero for every row. The alpha has to be set after this, since the
        // reset puts it back to 1.
        probe = Probe{};
        probe.alpha = c.alpha;
        ASSERT_EQ(run("default"), 0u);
        EXPECT_EQ(probe.transparencyRuns, 1);
        EXPECT_EQ(probe.colourRuns, c.colourRuns) << c.alpha;
        EXPECT_EQ(probe.reflectanceRuns, c.colourRuns) << c.alpha;
        EXPECT_NEAR(globals()->Co[0], c.co, 1e-12) << c.alpha;
        EXPECT_NEAR(globals()->To[0], c.to, 1e-12) << c.alpha;
    }
}

TEST_F(BuiltInPipelineTest, WithoutTransparencyTiAndToAreBlack) {
    globals()->stageExecutor[RI_STAGE_TRANSPARENCY] = nullptr;
    ASSERT_EQ(run("default"), 0u);
    expectColour(tiStore, 0, 0, 0);
    expectColour(globals()->To, 0, 0, 0);
    // With no transparency stage the colour keeps its full strength: 0.2, 0.4 and 0.6, each
    // doubled by the reflectance.
    expectColour(globals()->Co, 0.4, 0.8, 1.2);
}

TEST_F(BuiltInPipelineTest, SimplePipelineNeverRunsTransparency) {
    ASSERT_EQ(run("simple"), 0u);
    // The transparency stage is wired, so a count of 0 shows that the pipeline passed over it and
    // did not merely find it empty.
    EXPECT_EQ(probe.transparencyRuns, 0);
    EXPECT_EQ(probe.colourRuns, 1);
    expectColour(globals()->To, 0, 0, 0);
    expectColour(tiStore, 0, 0, 0);
    EXPECT_EQ(globals()->alpha, 1);
}

TEST_F(BuiltInPipelineTest, ShadowPipelineRunsTransparencyOnly) {
    probe.alpha = 0.5;
    ASSERT_EQ(run("shadow map"), 0u);
    EXPECT_EQ(probe.transparencyRuns, 1);
    EXPECT_EQ(probe.colourRuns, 0);
    // To is scaled by alpha here too, 0.8 * 0.5 = 0.4, though no colour is computed.
    EXPECT_NEAR(globals()->To[0], 0.4, 1e-12);
}

TEST_F(ShaderExecTest, VertexLoaderFallsBackToPlanarTextureCoordinates) {
    RtShadingGlobals *g = globals();
    RiShaderGlobalsReset();
    // A vertex of a world point only.
    RtDouble vertex[3] = {2, 3, 4};
    // An offset of -1 marks a field that the vertex does not carry. Only the point at offset 0 is
    // left, so three doubles are enough for the whole vertex.
    for (RtInt32 &o : g->vertexOffsets) o = -1;
    g->vertexOffsets[0] = 0;
    g->Ng[0] = 0, g->Ng[1] = 0, g->Ng[2] = 1;
    g->unitScale = 1;
    g->secondScale = 1;
    g->transform = nullptr;
    g->prim = nullptr;
    ASSERT_EQ(RiShadingRunDefaultVertexShader(g, vertex), 0u);
    expectColour(g->P, 2, 3, 4);
    expectColour(g->Pw, 2, 3, 4);
    expectColour(g->Pm, 2, 3, 4);
    // The vertex has no normal, so N is taken from the geometric normal Ng set above.
    expectColour(g->N, 0, 0, 1);
    EXPECT_EQ(g->s, 2);
    // For a normal along z the planar coordinates are x and minus y, so the point (2, 3, 4) gives
    // s = 2 and t = -3.
    EXPECT_EQ(g->t, -3);
    EXPECT_EQ(g->ds, 1);
    EXPECT_EQ(g->du, 1);
    EXPECT_EQ(g->u, 0);
    expectColour(g->dPdu, 1, 0, 0);
    // A unit scale scales P and Pm; s and t follow the scaled point.
    g->unitScale = 2;
    ASSERT_EQ(RiShadingRunDefaultVertexShader(g, vertex), 0u);
    expectColour(g->P, 4, 6, 8);
    expectColour(g->Pm, 4, 6, 8);
    expectColour(g->Pw, 2, 3, 4);
    EXPECT_EQ(g->s, 4);
    // The second scale acts on the texture coordinates after the first one: 2 * 2 * 0.5 = 2.
    g->secondScale = 0.5;
    ASSERT_EQ(RiShadingRunDefaultVertexShader(g, vertex), 0u);
    EXPECT_EQ(g->s, 2);
    g->unitScale = 1;
    g->secondScale = 1;
}

// ---- Pixel saturation ---------------------------------------------------------------

TEST_F(ShaderExecTest, SaturationFollowsTheControls) {
    RtDouble c[3];
    const RtData off = makeNat32(0, RI_TYPE_BOOLEAN), on = makeNat32(1, RI_TYPE_BOOLEAN);
    RtData fixed = makeColour(0.5, 0.25, 1);
    // With the automatic value off, the fixed colour is what both functions start from; the light
    // saturation is that colour divided by 256.
    ASSERT_EQ(RiControlSet(RI_CONTROL_SHADING_AUTO_SATURATION, &off), 0u);
    ASSERT_EQ(RiControlSet(RI_CONTROL_SHADING_SATURATION_COLOUR, &fixed), 0u);
    ASSERT_EQ(RiPixelSaturationValue(c), 0u);
    expectColour(c, 0.5, 0.25, 1);
    ASSERT_EQ(RiShadingLightSaturation(c), 0u);
    expectColour(c, 0.5 / 256, 0.25 / 256, 1.0 / 256);
    ASSERT_EQ(RiControlSet(RI_CONTROL_SHADING_AUTO_SATURATION, &on), 0u);
    RtData clampValue = makeDouble(2);
    // With the automatic value on and clamping enabled, the clamp value fills all three channels
    // and the fixed colour set earlier no longer counts.
    ASSERT_EQ(RiControlSet(RI_CONTROL_SHADING_CLAMPING, &on), 0u);
    ASSERT_EQ(RiControlSet(RI_CONTROL_SHADING_CLAMP_VALUE, &clampValue), 0u);
    ASSERT_EQ(RiPixelSaturationValue(c), 0u);
    expectColour(c, 2, 2, 2);
}

TEST_F(ShaderExecTest, SaturationWithoutAnySourceIsWhiteWithDiagnostic) {
    // Starts black, so the white checked below must have been written by the call even though its
    // status is a failure.
    RtDouble c[3] = {0, 0, 0};
    const RtData off = makeNat32(0, RI_TYPE_BOOLEAN);
    ASSERT_EQ(RiControlSet(RI_CONTROL_SHADING_CLAMPING, &off), 0u);
    EXPECT_TRUE(RI_STATUS_FAILED(RiPixelSaturationValue(c)));
    expectColour(c, 1, 1, 1);
    bool seen = false;
    // The diagnostic may stand anywhere among those captured, so the whole list is searched.
    for (const auto &d : capturedDiagnostics()) seen |= d.number == 1155;
    EXPECT_TRUE(seen);
}

} // namespace
