// Shading of real primitives: polygon set-up, the wiring of the shading
// methods, vertex and ray shading, override shaders of filtered image
// samples, vertex shading baked into colours and the pixel saturation with
// an inverse tone list.
#include <cstring>
#include <vector>

#include "quarn/rimaterial.h"
#include "quarn/ripoly.h"
#include "quarn/rishadevent.h"
#include "quarn/rishadexec.h"
#include "quarn/ritone.h"
#include "rishader/shadint.h"
#include "shader/shader_fixture.h"

namespace {

// Shared record between the shader entries, which bump counters or copy what they receive, and the
// tests, which set the inputs alpha, continuations and overrideAnswer beforehand and read the rest
// afterwards. SetUp replaces it with a fresh Log, so the initial values here are what each fixture
// test starts from.
struct Log {
    int colour = 0, colourFiltered = 0, reflectance = 0, transparency = 0, textureSpace = 0, polygonEvents = 0;
    double alpha = 1;
    // What an override saw.
    int overrideRuns = 0, continuations = 2;
    // Starts at -1 so that a seen nesting of 0 proves the override really ran.
    RtInt32 nestingSeen = -1;
    // 0 lets the pipeline run once more after the override; the tests use 1 and 0x20000001 to end
    // the sample with that status instead.
    RtStatus overrideAnswer = 0;
    RtDouble contextCo[3] = {};
    RtDouble inverseCo[3] = {};
    RtPrim *eyePrim = nullptr;
    void *eyeVertex = nullptr;
    int eyeRuns = 0;
};
Log logged;

// Writes a different value from the filtered entry, so the final colour as well as the counter
// tells which one ran.
RtStatus colourPoint(void *, RtShadingGlobals *g, void *) {
    ++logged.colour;
    g->Co[0] = 0.2, g->Co[1] = 0.4, g->Co[2] = 0.6;
    return 0;
}
RtStatus colourFiltered(void *, RtShadingGlobals *g, void *) {
    ++logged.colourFiltered;
    g->Co[0] = g->Co[1] = g->Co[2] = 0.9;
    return 0;
}
RtStatus reflectanceEntry(void *, RtShadingGlobals *g, void *) {
    ++logged.reflectance;
    // Scales Co in place, so the result depends on the colour stage having run first and shows how
    // often this ran: 0.2 becomes 0.4 after one run and would be 0.8 after two.
    for (double &c : g->Co) c *= 2;
    return 0;
}
RtStatus transparencyEntry(void *, RtShadingGlobals *g, void *) {
    ++logged.transparency;
    // The alpha comes from the test; the default 1 is opaque, while 0 makes the pipeline skip the
    // colour stage. To is set to a nonzero value so that a later reset to black can be seen.
    g->alpha = logged.alpha;
    g->To[0] = g->To[1] = g->To[2] = 0.5;
    return 0;
}
RtStatus textureSpaceEntry(void *, RtShadingGlobals *, void *) {
    ++logged.textureSpace;
    return 0;
}
RtStatus whiteForeground(void *, RtShadingGlobals *g, void *) {
    g->Co[0] = g->Co[1] = g->Co[2] = 1;
    return 0;
}
RtStatus countPolygonEvents(RtShadingState *, RtNat32, void *) {
    ++logged.polygonEvents;
    return 0;
}

// An override: samples the material through the continuation, keeps what
// the state's shade context received, and answers as told.
RtStatus overrideEntry(void *, RtShadingGlobals *g, RtShader *, ShContinuation next) {
    ++logged.overrideRuns;
    RtShadingState *s = RiShadingStateGet();
    logged.nestingSeen = s->exec.contextNesting;
    // Each call runs the wrapped stages once more on the same globals. The copy below is taken
    // after the last one, so contextCo holds what the context has at that point.
    for (int i = 0; i < logged.continuations; ++i) next(g, nullptr);
    std::memcpy(logged.contextCo, s->exec.context.Co, sizeof logged.contextCo);
    // An override may move N while it samples; class wrappers put it back.
    if (g->N) g->N[0] = 42;
    return logged.overrideAnswer;
}

RtStatus inverseEntry(void *) {
    // The incoming colour is copied before it is changed, and one channel alone is tripled, so a
    // test can check both the input and that the output is read back: 2, 2, 2 comes out as 6, 2,
    // 2.
    std::memcpy(logged.inverseCo, RiShaderGetGlobals()->Co, sizeof logged.inverseCo);
    RiShaderGetGlobals()->Co[0] *= 3;
    return 0;
}

void eyeRay(RtPrim *prim, void *vertex) {
    ++logged.eyeRuns;
    logged.eyePrim = prim;
    logged.eyeVertex = vertex;
}

// The property yields the address of a slot that holds the pointer, hence the second dereference.
// A failed query, a null address and a slot holding null all give nullptr, so callers that need
// the object must check for it.
void *pointerProperty(RtPrim *prim, RtPropertyId id) {
    RtData d{};
    return RiPrimitiveGetProperty(prim, id, &d) == 0 && d.u.ptr ? *static_cast<void **>(d.u.ptr) : nullptr;
}

void expect3(const RtDouble *c, double x, double y, double z) {
    EXPECT_NEAR(c[0], x, 1e-9);
    EXPECT_NEAR(c[1], y, 1e-9);
    EXPECT_NEAR(c[2], z, 1e-9);
}

// Fixture with one material and one uncoloured triangle. SetUp commits the prototypes, fills the
// material from them and looks up the polygon; a test then wires the polygon for a method with
// wireFor and shades. Whatever make and triangle create is kept in the vectors and destroyed by
// TearDown, so tests must not destroy it themselves.
class ShadingTest : public ShaderTest {
protected:
    void SetUp() override {
        ShaderTest::SetUp();
        logged = Log{};
        s = RiShadingStateGet();
        // The two colour prototypes differ in one respect: this one has distinct point and
        // filtered entries, while "same colour" uses one function for both. The global override
        // test depends on that difference.
        define(RI_SHADER_CLASS_COLOUR, "test colour", (RtFunc)colourPoint, (RtFunc)colourFiltered);
        define(RI_SHADER_CLASS_COLOUR, "same colour", (RtFunc)colourPoint, (RtFunc)colourPoint);
        define(RI_SHADER_CLASS_REFLECTANCE, "test reflectance", (RtFunc)reflectanceEntry, (RtFunc)reflectanceEntry);
        define(RI_SHADER_CLASS_TRANSPARENCY, "test transparency", (RtFunc)transparencyEntry,
               (RtFunc)transparencyEntry);
        define(RI_SHADER_CLASS_DISPLACEMENT, "test displacement", nullptr, nullptr);
        define(RI_SHADER_CLASS_TEXTURE_SPACE, "test space", (RtFunc)textureSpaceEntry, (RtFunc)textureSpaceEntry);
        // The override prototypes carry their function in the filtered slot alone; the point slot
        // stays unset.
        define(RI_SHADER_CLASS_ALL, "test all", nullptr, (RtFunc)overrideEntry);
        define(RI_SHADER_CLASS_COLOUR, "colour override", nullptr, (RtFunc)overrideEntry);
        material = RiMaterialCreate();
        ASSERT_NE(material, nullptr);
        set(RI_SHADER_CLASS_COLOUR, "test colour");
        set(RI_SHADER_CLASS_REFLECTANCE, "test reflectance");
        set(RI_SHADER_CLASS_TRANSPARENCY, "test transparency");
        set(RI_SHADER_CLASS_DISPLACEMENT, "test displacement");
        prim = triangle(false);
        ASSERT_NE(prim, nullptr);
        ASSERT_EQ(RiPrimitiveSetMaterial(prim, material), 0u);
        poly = pointerProperty(prim, RI_PROP_POLYS);
        ASSERT_NE(poly, nullptr);
        // The hook lives in the shading state rather than in the fixture, so the old one is kept
        // for TearDown to put back.
        savedEyeRay = s->setup.eyeRay;
        s->setup.eyeRay = eyeRay;
        globals()->sample_type = 0;
        globals()->prim = nullptr;
    }

    void TearDown() override {
        s->setup.eyeRay = savedEyeRay;
        // The order matters from here on: the state lets go of the override and the current
        // primitive first, then primitives go before the material they use, and the shaders made
        // by tests go last.
        RiShadingSetOverrideShader(RI_SHADER_CLASS_ALL, nullptr);
        RiShadingSetPrimitive(nullptr, nullptr, nullptr, 0);
        for (RtPrim *p : prims) RiPrimitiveDestroy(p);
        RiMaterialDestroy(material);
        for (RtShader *sh : shaders) RiShaderDestroy(sh);
        s->method = 0;
        ShaderTest::TearDown();
    }

    // Between createShader and the commit, RiShaderSetEntry works on the prototype being built,
    // which is why it takes no handle. Index 2 is the point-sampled entry and 3 the filtered one;
    // a null function leaves its slot unset. A fatal assertion here leaves this helper but not the
    // calling test.
    void define(RtShaderClass cls, const char *name, RtFunc point, RtFunc filtered) {
        RtStatus st = createShader(cls, name, {});
        if (point) {
            const RtData p = makeFunc(point);
            EXPECT_EQ(RiShaderSetEntry(2, &p), 0u);
        }
        if (filtered) {
            const RtData f = makeFunc(filtered);
            EXPECT_EQ(RiShaderSetEntry(3, &f), 0u);
        }
        ASSERT_EQ(RiShaderPrototypeCommit(st), 0u);
    }

    RtShader *make(RtShaderClass cls, const char *name) {
        RtShader *sh = RiShaderCreate(cls, name);
        EXPECT_NE(sh, nullptr);
        // Registered for TearDown, so the shader outlives the test body and any override slot it
        // was put in there.
        shaders.push_back(sh);
        return sh;
    }

    // The shader set this way is not in the shaders vector; tests that need it ask the material
    // with RiMaterialGetShader.
    void set(RtShaderClass cls, const char *name) {
        ASSERT_EQ(RiMaterialSetShaderByPrototype(material, cls, name), 0u);
    }

    // Writes one word of the shader's argument block. For the transparency shader the tests use
    // index 1, where the value 1 makes the point-sampled method wire the transparency stage and 0
    // leaves it out.
    static void setFlagWord(RtShader *sh, RtNat32 index, RtNat32 value) {
        RtData v{};
        v.type = RI_TYPE_BITFIELD;
        v.u.n32 = value;
        ASSERT_EQ(RiShaderArgBlockSet((RtShaderArgBlock *)RiShaderGetData(sh), 0, index, &v), 0u);
    }

    // The triangle (0,0,0), (1,0,0), (0,1,0), with vertex colours red,
    // green and blue when asked for.
    RtPrim *triangle(bool colours) {
        static const RtDouble points[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
        static const RtDouble rgb[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        const RtNat32 nverts[1] = {3}, indices[3] = {0, 1, 2};
        RtPropertyId ids[2] = {RI_VERT_WORLD, RI_VERT_COLOUR};
        RtData data[2]{};
        data[0].type = data[1].type = RI_TYPE_GENERICPTR;
        data[0].u.ptr = (void *)points;
        data[1].u.ptr = (void *)rgb;
        // Both property slots are always filled; the count alone decides whether the colours are
        // passed, 2 with them and 1 without.
        RtPrim *p = RiPrimitiveCreateMesh(1, nullptr, nverts, indices, colours ? 2 : 1, ids, data);
        // A failed creation is returned as null and not registered, so callers check the result
        // before using it.
        if (p) prims.push_back(p);
        return p;
    }

    // Wires the material of the triangle for the method.
    void wireFor(RtInt32 method, RtInt32 sampleType = 0) {
        s->method = method;
        // The entry index must agree with the method: method 3 takes the filtered entry 3, while
        // methods 1 and 2 take the point-sampled entry 2.
        s->entryIndex = method == 3 ? 3 : 2;
        globals()->sample_type = sampleType;
        // Setting up the polygon already held by the globals skips the wiring, so the remembered
        // primitive is cleared to make the new method, flags and overrides take effect.
        globals()->prim = nullptr;
        ASSERT_FALSE(RI_STATUS_FAILED(RiShadingInitialisePolygon(prim, poly)));
    }

    void *firstVertex(RtPrim *p) { return pointerProperty(p, RI_PROP_VERTS); }

    RtShadingState *s = nullptr;
    RtMaterial *material = nullptr;
    RtPrim *prim = nullptr;
    void *poly = nullptr;
    ShEyeRayFunc savedEyeRay = nullptr;
    // Shaders from make, destroyed after the material that may refer to them.
    std::vector<RtShader *> shaders;
    std::vector<RtPrim *> prims;
};

// ---- Polygon set-up -----------------------------------------------------------------

TEST_F(ShadingTest, SamePolygonTwiceWiresOnceAndSignalsTwice) {
    RtEventHandler *h = RiEventHandlerCreate();
    ASSERT_NE(h, nullptr);
    // The event is counted apart from the wiring, because it must fire at every set-up: the count
    // reaches 2 although the second set-up wires nothing.
    ASSERT_EQ(RiEventHandlerCallBackSet(h, RI_EVENT_POLYGON_SETUP, countPolygonEvents), 0u);
    ASSERT_EQ(RiEventHandlerRegister(h), 0u);
    ASSERT_EQ(RiPrimitiveSetTag(prim, 7), 0u);
    s->method = 2;
    s->entryIndex = 2;
    RtShadingGlobals *g = globals();
    ASSERT_FALSE(RI_STATUS_FAILED(RiShadingInitialisePolygon(prim, poly)));
    EXPECT_EQ(g->material, material);
    EXPECT_EQ(g->primitiveTag, 7u);
    // A second set-up that wired again would put the colour stage back.
    g->stageExecutor[RI_STAGE_COLOUR] = nullptr;
    ASSERT_FALSE(RI_STATUS_FAILED(RiShadingInitialisePolygon(prim, poly)));
    EXPECT_EQ(g->stageExecutor[RI_STAGE_COLOUR], nullptr);
    EXPECT_EQ(logged.polygonEvents, 2);
    // A changed tag wires again.
    ASSERT_EQ(RiPrimitiveSetTag(prim, 8), 0u);
    ASSERT_FALSE(RI_STATUS_FAILED(RiShadingInitialisePolygon(prim, poly)));
    EXPECT_NE(g->stageExecutor[RI_STAGE_COLOUR], nullptr);
    EXPECT_EQ(logged.polygonEvents, 3);
    RiEventHandlerDestroy(h);
}

TEST_F(ShadingTest, WithoutTexcoordsTheDerivativesAreTheDefaults) {
    RtShadingGlobals *g = globals();
    // Values that differ from the defaults, so the checks pass only if the set-up writes these
    // fields itself.
    for (int i = 0; i < 3; ++i) g->dPdsStore[i] = g->dPdtStore[i] = 5;
    g->ds = g->dt = 3;
    wireFor(2);
    expect3(g->dPds, 1, 0, 0);
    expect3(g->dPdt, 0, -1, 0);
    EXPECT_EQ(g->ds, 1);
    EXPECT_EQ(g->dt, 1);
    // The edges (1,0,0) and (0,1,0) from the first vertex have the cross product (0,0,1), so the
    // counterclockwise triangle faces +z.
    expect3(g->Ng, 0, 0, 1);
    expect3(g->N, 0, 0, 1);
    EXPECT_EQ(g->orientation, 1);
}

TEST_F(ShadingTest, ImageSamplesTakeTheSetUpsEyeRay) {
    struct {
        RtInt32 sampleType, use;
        int runs;
    } cases[] = {{5, 1, 1}, {5, 0, 0}, {0, 1, 0}};
    const RtInt32 use = s->setup.eyeRayUse;
    for (auto &c : cases) {
        logged.eyeRuns = 0;
        // Preset to a real primitive, so finding null afterwards shows that the hook was called
        // with null and the field is not merely left over.
        logged.eyePrim = prim;
        s->setup.eyeRayUse = c.use;
        wireFor(2, c.sampleType);
        EXPECT_EQ(logged.eyeRuns, c.runs) << c.sampleType << " " << c.use;
        if (c.runs) {
            EXPECT_EQ(logged.eyePrim, nullptr);
        }
    }
    // TearDown restores the hook itself but not this flag, so the test does it.
    s->setup.eyeRayUse = use;
    // An eye sample passes its primitive and vertex.
    logged.eyeRuns = 0;
    void *v = firstVertex(prim);
    EXPECT_FALSE(RI_STATUS_FAILED(RiEyeVertexShade(prim, v, 1, nullptr, nullptr, nullptr, nullptr)));
    EXPECT_EQ(logged.eyeRuns, 1);
    EXPECT_EQ(logged.eyePrim, prim);
    EXPECT_EQ(logged.eyeVertex, v);
}

// ---- Methods ------------------------------------------------------------------------------

TEST_F(ShadingTest, ConstantMethodShadesTheAverageColourWithoutTextureSpace) {
    RtShader *space = make(RI_SHADER_CLASS_TEXTURE_SPACE, "test space");
    ASSERT_EQ(RiMaterialSetTextureSpace(material, space), 0u);
    RtDouble average[3];
    RiMaterialGetAverageColour(material, average); // resets answer 0x12 for shaders without update
    expect3(average, 0.9, 0.9, 0.9); // taken with the filtered entry over the unit patch
    wireFor(1);
    RtShadingGlobals *g = globals();
    EXPECT_EQ(g->stageExecutor[RI_STAGE_TEXTURE_SPACE], nullptr);
    EXPECT_EQ(g->stageExecutor[RI_STAGE_TRANSPARENCY], nullptr);
    // Taking the average has already run material entries, so the counters are cleared to count
    // the vertex shade alone.
    logged.colour = logged.reflectance = logged.textureSpace = 0;
    ASSERT_FALSE(RI_STATUS_FAILED(RiVertexShade(prim, firstVertex(prim))));
    EXPECT_EQ(logged.colour, 0);
    EXPECT_EQ(logged.textureSpace, 0);
    EXPECT_EQ(logged.reflectance, 1);
    // The stored average stands in for the colour stage and reflectance still doubles it, so 0.9
    // gives 1.8 in each channel.
    expect3(g->Co, 2 * average[0], 2 * average[1], 2 * average[2]);
    // The point-sampled method runs the material's own texture space.
    g->prim = nullptr;
    wireFor(2);
    ASSERT_FALSE(RI_STATUS_FAILED(RiVertexShade(prim, firstVertex(prim))));
    EXPECT_EQ(logged.textureSpace, 1);
    expect3(g->Co, 0.4, 0.8, 1.2);
}

TEST_F(ShadingTest, PointMethodWiresTransparencyOnlyForTransparentShaders) {
    RtShader *t = RiMaterialGetShader(material, RI_SHADER_CLASS_TRANSPARENCY);
    for (RtNat32 word : {0u, 1u}) {
        // The word must be written before wireFor, since the set-up reads it when it decides
        // whether to fill the stage.
        setFlagWord(t, 1, word);
        globals()->prim = nullptr;
        wireFor(2);
        EXPECT_EQ(globals()->stageExecutor[RI_STAGE_TRANSPARENCY] != nullptr, word == 1) << word;
    }
}

TEST_F(ShadingTest, ClearAlphaEndsBlackAfterTheForeground) {
    setFlagWord(RiMaterialGetShader(material, RI_SHADER_CLASS_TRANSPARENCY), 1, 1);
    logged.alpha = 0;
    wireFor(2);
    RtShadingGlobals *g = globals();
    // Placed after wireFor so that the set-up cannot replace it.
    g->stageExecutor[RI_STAGE_FOREGROUND] = (RtFunc)whiteForeground;
    ASSERT_FALSE(RI_STATUS_FAILED(RiVertexShade(prim, firstVertex(prim))));
    EXPECT_EQ(logged.transparency, 1);
    EXPECT_EQ(logged.colour, 0);
    // The foreground would leave white and the transparency entry has set To to 0.5, so zeros in
    // both show that the clear sample is blackened at the very end.
    expect3(g->Co, 0, 0, 0);
    expect3(g->To, 0, 0, 0);
    g->stageExecutor[RI_STAGE_FOREGROUND] = nullptr;
}

// ---- Rays ---------------------------------------------------------------------------------

TEST_F(ShadingTest, RayHitShadesTheInterpolatedVertex) {
    RtPrim *lit = triangle(true);
    ASSERT_NE(lit, nullptr);
    ASSERT_EQ(RiPrimitiveSetMaterial(lit, material), 0u);
    // There is no wireFor here because RiRayShade sets up the given polygon itself; it needs just
    // the method and the matching entry index.
    s->method = 2;
    s->entryIndex = 2;
    RtShadingGlobals *g = globals();
    g->modI = 1;
    // From z = 1 straight down, the ray meets the plane z = 0 at (0.25, 0.25), inside the
    // triangle.
    const RtDouble origin[3] = {0.25, 0.25, 1}, direction[3] = {0, 0, -1};
    ASSERT_FALSE(RI_STATUS_FAILED(RiRayShade(origin, direction, lit, pointerProperty(lit, RI_PROP_POLYS))));
    expect3(g->P, 0.25, 0.25, 0);
    expect3(g->Pw, 0.25, 0.25, 0);
    // The barycentric weights of the hit are 1 - 0.25 - 0.25 = 0.5 for the red vertex and 0.25
    // each for green and blue, which gives (0.5, 0.25, 0.25).
    expect3(g->Ci, 0.5, 0.25, 0.25);
    expect3(g->unitI, 0, 0, -1);
    expect3(g->E, 0.25, 0.25, 1);
    // P and N are pointers; after a ray hit they must refer to the globals' own storage, not to
    // data of a mesh vertex.
    EXPECT_EQ(g->P, g->PStore);
    EXPECT_EQ(g->N, g->NStore);
    EXPECT_EQ(logged.colour, 1);
    // The colour entry ignores the interpolated vertex colour, so this is again (0.2, 0.4, 0.6)
    // doubled.
    expect3(g->Co, 0.4, 0.8, 1.2);
}

// "inside_solid" at a ray hit: with the default solid mode it follows the
// polygon's side; with solid tracking (control 0x50016 set) the hit's material
// is the surface's solid, and the point is inside when the ray travels in it.
TEST_F(ShadingTest, RayHitsInsideTheSolidTheRayTravelsIn) {
    RtPrim *lit = triangle(true);
    ASSERT_NE(lit, nullptr);
    ASSERT_EQ(RiPrimitiveSetMaterial(lit, material), 0u);
    s->method = 2;
    s->entryIndex = 2;
    RtShadingGlobals *g = globals();
    // Hides the fixture's member of the same name: this polygon belongs to the coloured triangle,
    // not to prim.
    void *poly = pointerProperty(lit, RI_PROP_POLYS);
    // Serves only as an address that differs from the material's.
    int elsewhere = 0;
    const struct {
        RtEnum mode;
        void *travelsIn;
        RtInt32 inside;
    } cases[] = {{0, material, 0}, {1, material, 1}, {1, &elsewhere, 0}, {1, nullptr, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " interior " << c.travelsIn);
        RtData mode{};
        mode.type = RI_TYPE_ENUM;
        mode.u.n32 = c.mode;
        ASSERT_EQ(RiControlSet(RI_CONTROL_SHADING_SOLID_MODE, &mode), 0u);
        g->currentInterior = c.travelsIn;
        g->surfaceInterior = nullptr;
        // Neither 0 nor 1, so a hit that failed to write the field would show.
        g->inside_solid = 7;
        g->modI = 1;
        const RtDouble origin[3] = {0.25, 0.25, 1}, direction[3] = {0, 0, -1};
        ASSERT_FALSE(RI_STATUS_FAILED(RiRayShade(origin, direction, lit, poly)));
        EXPECT_EQ(g->inside_solid, c.inside);
        EXPECT_EQ(g->surfaceInterior, c.mode ? (void *)material : nullptr);
        EXPECT_EQ(g->currentInterior, c.travelsIn);
    }
    // Zeroed data sets the mode back to 0, the default, for whatever runs next.
    RtData mode{};
    mode.type = RI_TYPE_ENUM;
    ASSERT_EQ(RiControlSet(RI_CONTROL_SHADING_SOLID_MODE, &mode), 0u);
}

// Every shaded ray hit goes through the point-initialise hook with its
// primitive, polygon and the globals; the default hook asks for the next
// point's shadows again.
struct PointHookCall {
    void *prim, *poly, *globals;
};
// Not part of Log, so SetUp does not empty it; a test clears it before counting.
std::vector<PointHookCall> g_pointHookCalls;
RtStatus countingPointHook(void *prim, void *poly, void *globals, void *) {
    g_pointHookCalls.push_back({prim, poly, globals});
    return 0;
}

TEST_F(ShadingTest, RayHitsGoThroughThePointInitialiseHook) {
    RtPrim *lit = triangle(true);
    ASSERT_NE(lit, nullptr);
    ASSERT_EQ(RiPrimitiveSetMaterial(lit, material), 0u);
    s->method = 2;
    s->entryIndex = 2;
    RtShadingGlobals *g = globals();
    void *poly = pointerProperty(lit, RI_PROP_POLYS);
    const RtDouble origin[3] = {0.25, 0.25, 1}, direction[3] = {0, 0, -1};
    // The default hook.
    g->modI = 1;
    // Cleared first, so that the 1 read after the hit must come from the default hook.
    g->shadowRequest = 0;
    ASSERT_FALSE(RI_STATUS_FAILED(RiRayShade(origin, direction, lit, poly)));
    EXPECT_EQ(g->shadowRequest, 1);
    // An installed hook runs once per hit, whichever operation shades it.
    const RtFunc saved = RiCallBackGet(0x50010u);
    ASSERT_EQ(RiCallBackSet(0x50010u, (RtFunc)countingPointHook), 0u);
    g_pointHookCalls.clear();
    g->modI = 1;
    ASSERT_FALSE(RI_STATUS_FAILED(RiRayShade(origin, direction, lit, poly)));
    g->modI = 1;
    ASSERT_FALSE(RI_STATUS_FAILED(RiEyeRayShade(origin, direction, lit, poly, 1, nullptr, nullptr, nullptr, nullptr)));
    // The saved hook goes back before the recorded calls are checked, so a failing check cannot
    // leave the counting hook installed.
    ASSERT_EQ(RiCallBackSet(0x50010u, saved), 0u);
    ASSERT_EQ(g_pointHookCalls.size(), 2u);
    for (const PointHookCall &c : g_pointHookCalls) {
        EXPECT_EQ(c.prim, lit);
        EXPECT_EQ(c.poly, poly);
        EXPECT_EQ(c.globals, g);
    }
}

// ---- Overrides ------------------------------------------------------------------------------

TEST_F(ShadingTest, AllOverrideSamplesThePipelineThroughItsContinuation) {
    RtShader *all = make(RI_SHADER_CLASS_ALL, "test all");
    ASSERT_EQ(RiMaterialSetOverrideShader(material, RI_SHADER_CLASS_ALL, all), 0u);
    wireFor(3, 5);
    RtShadingGlobals *g = globals();
    ASSERT_NE(g->overrideExecutor, nullptr);
    EXPECT_EQ(g->overridePrivateData, nullptr);
    // Without class overrides the stages run the point-sampled entries.
    s->exec.contextNesting = 3;
    const RtNat32 samples = s->exec.sampleCount;
    ASSERT_FALSE(RI_STATUS_FAILED(RiVertexShade(prim, firstVertex(prim))));
    EXPECT_EQ(logged.overrideRuns, 1);
    // The nesting is set to 3 beforehand; the override must see 0 and the old 3 must return
    // afterwards, so the depth is saved around the sample.
    EXPECT_EQ(logged.nestingSeen, 0);
    EXPECT_EQ(s->exec.contextNesting, 3);
    // Each of the two continuations counts as a sample; the pipeline run that follows the override
    // does not.
    EXPECT_EQ(s->exec.sampleCount, samples + 2);
    expect3(logged.contextCo, 0.4, 0.8, 1.2);
    EXPECT_EQ(logged.colourFiltered, 0);
    // The override answered 0: the pipeline ran once more after it.
    EXPECT_EQ(logged.colour, 3);
    // An override that answers a status ends the sample with it.
    logged.overrideAnswer = 0x20000001u;
    EXPECT_EQ(RiVertexShade(prim, firstVertex(prim)), 0x20000001u);
    EXPECT_EQ(logged.colour, 5);
    s->exec.contextNesting = 0;
}

TEST_F(ShadingTest, CachedStagesRunOnceWhileAnAllOverrideSamples) {
    RtShader *all = make(RI_SHADER_CLASS_ALL, "test all");
    ASSERT_EQ(RiMaterialSetOverrideShader(material, RI_SHADER_CLASS_ALL, all), 0u);
    // Clearing class slots with an "all" override present keeps those
    // stages' first results.
    ASSERT_EQ(RiMaterialSetOverrideShader(material, RI_SHADER_CLASS_COLOUR, nullptr), 0u);
    ASSERT_EQ(RiMaterialSetOverrideShader(material, RI_SHADER_CLASS_REFLECTANCE, nullptr), 0u);
    // Each null assignment left its class marked as kept, beside the "all" flag. Without an "all"
    // override present the same call would have a different purpose.
    ASSERT_EQ(material->overrides.flags, SH_OVERRIDE_HAS_ALL | SH_OVERRIDE_KEEP_COLOUR | SH_OVERRIDE_KEEP_REFLECTANCE);
    wireFor(3, 5);
    logged.continuations = 3;
    logged.overrideAnswer = 1; // handled: no pipeline afterwards
    ASSERT_EQ(RiVertexShade(prim, firstVertex(prim)), 1u);
    // Three continuations, yet a single call of each cached entry: the later samples reuse the
    // first result.
    EXPECT_EQ(logged.colour, 1);
    EXPECT_EQ(logged.reflectance, 1);
    // Reflectance doubled white once; its factors apply to every sample.
    expect3(logged.contextCo, 0.4, 0.8, 1.2);
    // A new sample fills the caches afresh.
    ASSERT_EQ(RiVertexShade(prim, firstVertex(prim)), 1u);
    EXPECT_EQ(logged.colour, 2);
}

TEST_F(ShadingTest, ClassOverrideWrapsTheMaterialsShader) {
    RtShader *over = make(RI_SHADER_CLASS_COLOUR, "colour override");
    ASSERT_EQ(RiMaterialSetOverrideShader(material, RI_SHADER_CLASS_COLOUR, over), 0u);
    wireFor(3, 5);
    RtShadingGlobals *g = globals();
    EXPECT_EQ(g->overrideExecutor, nullptr);
    EXPECT_NE(g->wrappedExecutor[0], nullptr);
    logged.continuations = 1;
    // RiPipelineExecuteColour runs the one stage with no vertex shading before it, so the normal
    // is supplied by hand. The override overwrites N[0] with 42, which the wrapper must undo.
    g->NStore[0] = 0, g->NStore[1] = 0, g->NStore[2] = 1;
    g->N = g->NStore;
    ASSERT_EQ(RiPipelineExecuteColour(g), 0u);
    EXPECT_EQ(logged.overrideRuns, 1);
    EXPECT_EQ(logged.colour, 1); // the wrapped point-sampled entry
    EXPECT_EQ(logged.colourFiltered, 0);
    // Not doubled, because only the colour stage ran and reflectance did not.
    expect3(logged.contextCo, 0.2, 0.4, 0.6);
    expect3(g->N, 0, 0, 1); // restored after the override
    // Other stages keep their filtered entries.
    EXPECT_EQ(g->stageExecutor[RI_STAGE_TRANSPARENCY], RiShaderGetActiveEntries(RiMaterialGetShader(
                                                          material, RI_SHADER_CLASS_TRANSPARENCY))[1]);
}

TEST_F(ShadingTest, GlobalOverrideWrapsOnlyShadersWithOneEntry) {
    RtShader *over = make(RI_SHADER_CLASS_COLOUR, "colour override");
    ASSERT_EQ(RiShadingSetOverrideShader(RI_SHADER_CLASS_COLOUR, over), 0u);
    struct {
        const char *colour;
        bool wrapped;
    } cases[] = {{"test colour", false}, {"same colour", true}};
    for (auto &c : cases) {
        set(RI_SHADER_CLASS_COLOUR, c.colour);
        // The material has changed under the same primitive, so the wiring must not be reused from
        // the previous case.
        globals()->prim = nullptr;
        wireFor(3, 5);
        RtShadingGlobals *g = globals();
        EXPECT_EQ(g->wrappedExecutor[0] != nullptr, c.wrapped) << c.colour;
        RtFunc filtered = RiShaderGetActiveEntries(RiMaterialGetShader(material, RI_SHADER_CLASS_COLOUR))[1];
        // When wrapped, the stage holds the wrapper in place of the shader's filtered entry;
        // otherwise it holds that entry directly.
        EXPECT_EQ(g->stageExecutor[RI_STAGE_COLOUR] == filtered, !c.wrapped) << c.colour;
    }
    // Samples other than image samples never take overrides.
    globals()->prim = nullptr;
    wireFor(3, 0);
    EXPECT_EQ(globals()->wrappedExecutor[0], nullptr);
    // TearDown clears the "all" override alone, so this class must be cleared here, before its
    // shader is destroyed.
    RiShadingSetOverrideShader(RI_SHADER_CLASS_COLOUR, nullptr);
}

// ---- Pipeline begin, vertex shading, saturation, shaders in use -------------------------------

TEST_F(ShadingTest, PipelineBeginGivesTheShadeContextTheNormal) {
    RtShadingGlobals *g = globals();
    g->N = g->NStore;
    // A unit vector, since 0.36 + 0.64 = 1, and different from the triangle's own normal (0,0,1).
    g->NStore[0] = 0.6, g->NStore[1] = 0, g->NStore[2] = 0.8;
    RtPipelineSaved saved{};
    // Begin fills saved and End takes it back, so the two calls must stay paired on the same
    // globals.
    RiPipelineBegin(g, &saved);
    expect3(s->exec.context.N, 0.6, 0, 0.8);
    RiPipelineEnd(g, saved);
}

TEST_F(ShadingTest, VertexShadingBakesScaledColoursAndGivesTheNewMaterial) {
    void *items[] = {prim};
    RtGenericReference *list = RiPrimitiveListCreate(1, items);
    ASSERT_EQ(RiPrimitiveListSet(list), 0u);
    s->method = 2;
    s->entryIndex = 2;
    RtMaterial *baked = RiApplyVertexShading(0.5);
    ASSERT_NE(baked, nullptr);
    EXPECT_EQ(RiPrimitiveGetMaterial(prim), baked);
    int seen = 0;
    void *first = firstVertex(prim);
    // The vertices form a ring, so the walk ends on returning to the first one. The limit of 10
    // stops a broken ring from looping forever, and the count of 3 below then fails.
    for (void *v = first; v && seen < 10;) {
        RtData d{};
        ASSERT_EQ(RiVertexGetProperty(prim, v, RI_VERT_COLOUR, &d), 0u);
        expect3(static_cast<const RtDouble *>(d.u.ptr), 0.2, 0.4, 0.6); // half of (0.4, 0.8, 1.2)
        ++seen;
        ASSERT_EQ(RiVertexGetProperty(prim, v, RI_VERT_NEXT, &d), 0u);
        // As in pointerProperty, the property gives the address of the link, not the next vertex
        // itself.
        v = d.u.ptr ? *static_cast<void **>(d.u.ptr) : nullptr;
        if (v == first) break;
    }
    EXPECT_EQ(seen, 3);
    // One colour call per vertex: baking shades each corner once.
    EXPECT_EQ(logged.colour, 3);
    // The list is taken out of use before it is destroyed, so the state does not keep a pointer to
    // it.
    ASSERT_EQ(RiPrimitiveListSet(nullptr), 0u);
    RiGenericReferenceDestroy(list, nullptr);
    RiMaterialDestroy(baked);
    // Without a primitive list there is nothing to bake.
    EXPECT_EQ(RiApplyVertexShading(1), nullptr);
}

TEST_F(ShadingTest, SaturationRunsTheInverseToneOnTheClampValue) {
    RtStatus st = createShader(RI_SHADER_CLASS_TONE, "inverse probe", {});
    const RtData inv = makeFunc((RtFunc)inverseEntry);
    // The inverse goes in entry 14, and as in define it must be set before the prototype is
    // committed.
    ASSERT_EQ(RiShaderSetEntry(14, &inv), 0u);
    ASSERT_EQ(RiShaderPrototypeCommit(st), 0u);
    RtShader *tone = make(RI_SHADER_CLASS_TONE, "inverse probe");
    RtGenericReference *list = RiShaderReferenceAppend(nullptr, RiShaderReferenceCreate(tone));
    ASSERT_EQ(RiToneListSet(list), 0u);
    const RtData on = makeNat32(1, RI_TYPE_BOOLEAN);
    RtData clampValue = makeDouble(2);
    ASSERT_EQ(RiControlSet(RI_CONTROL_SHADING_CLAMPING, &on), 0u);
    ASSERT_EQ(RiControlSet(RI_CONTROL_SHADING_CLAMP_VALUE, &clampValue), 0u);
    // A marker value: the inverse tone works on the globals' Co, so finding 0.125 at the end shows
    // the caller's colour was preserved.
    globals()->Co[0] = 0.125;
    RtDouble c[3];
    ASSERT_EQ(RiPixelSaturationValue(c), 0u);
    expect3(logged.inverseCo, 2, 2, 2);
    // The clamp value 2 reaches the inverse tone in all three channels, and its tripled first
    // channel comes back as 6.
    expect3(c, 6, 2, 2);
    // The lights' value divides the clamp value before the inverse tone.
    ASSERT_EQ(RiShadingLightSaturation(c), 0u);
    expect3(logged.inverseCo, 2.0 / 256, 2.0 / 256, 2.0 / 256);
    // The lights' value is 1/256 of the clamp value, here 2 / 256 = 0.0078125, and the inverse
    // tone triples the first channel to 0.0234375.
    expect3(c, 6.0 / 256, 2.0 / 256, 2.0 / 256);
    EXPECT_EQ(globals()->Co[0], 0.125); // the globals were pushed around it
    // The tone list is detached before its references are destroyed; the tone shader itself stays
    // registered with the fixture for TearDown.
    RiToneListSet(nullptr);
    RiShaderReferenceDestroy(list, 0);
}

TEST_F(ShadingTest, DefaultShadersAreInUse) {
    // These come from the shading state, not from the material, so the build has to add them
    // beyond what the listed primitive uses.
    RtShader *defaults[3] = {s->exec.pipeline.shader, s->exec.shadowPipeline, s->exec.vertex.shader};
    for (RtShader *d : defaults) ASSERT_NE(d, nullptr);
    void *items[] = {prim};
    RtGenericReference *list = RiPrimitiveListCreate(1, items);
    ASSERT_EQ(RiPrimitiveListSet(list), 0u);
    // A reference into the state, so the build fills the state's own table and the release below
    // must empty that same one.
    RtShadersInUse &r = s->materials.inUse;
    ASSERT_FALSE(RI_STATUS_FAILED(RiShadingShadersInUseBuild(&r)));
    for (RtShader *d : defaults) {
        bool found = false;
        // The scan accepts the shader at any position, so the test does not depend on the order of
        // the table.
        for (RtNat32 i = 0; i < r.shaderCount; ++i) found |= r.shaders[i] == d;
        EXPECT_TRUE(found);
    }
    RiShadingShadersInUseRelease(&r);
    ASSERT_EQ(RiPrimitiveListSet(nullptr), 0u);
    RiGenericReferenceDestroy(list, nullptr);
}

} // namespace
