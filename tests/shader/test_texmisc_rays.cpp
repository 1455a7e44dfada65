// Ray-tracing calls of shaders: binding without a ray tracer, the events
// around each ray, the kinds and states the trace sees, the transparency
// ray's compositing, the interior words of refracted rays, the material
// comparison probe seeing the calls, and the pixel queries.
#include <cstring>
#include <vector>

#include "quarn/rireflect.h"
#include "quarn/ritexmisc.h"
#include "shader/materials_helpers.h"

namespace {

std::vector<RtNat32> g_events;
RtStatus recordEvent(RtShadingState *, RtNat32 event, void *) {
    g_events.push_back(event);
    return 0;
}

// What the installed trace saw.
struct Seen {
    int calls = 0;
    RtInt32 kind = -1;
    RtInt32 sampleType = -1;
    RtBoolean filterSampling = 9;
    double weight = -1;
    void *interior = nullptr;
    double alphaBehind = 1;   // written into the traced shading's "alpha"
    double colour[3] = {0.5, 0.25, 1};
};
Seen g_seen;

RtStatus traceRecorder(RtDouble *colour, RtInt32 kind, const RtDouble *, const RtDouble *, RtDouble weight) {
    RtShadingState *s = RiShadingStateGet();
    RtShadingGlobals *g = RiShaderGetGlobals();
    ++g_seen.calls;
    g_seen.kind = kind;
    g_seen.sampleType = g->sample_type;
    g_seen.filterSampling = s->controls.filterSampling;
    g_seen.weight = weight;
    g_seen.interior = g->currentInterior;
    // The traced shading changes the globals; the call restores them.
    g->alpha = g_seen.alphaBehind;
    g->rayLength = 42;
    g->s = 99;
    std::memcpy(colour, g_seen.colour, sizeof g_seen.colour);
    return 0;
}

class ShaderRays : public MaterialTest {
protected:
    void SetUp() override {
        MaterialTest::SetUp();
        g_events.clear();
        g_seen = Seen{};
        handler = RiEventHandlerCreate();
        ASSERT_NE(handler, nullptr);
        for (RtNat32 e : {14u, 15u, 16u, 17u, 18u, 19u, 25u, 26u})
            ASSERT_EQ(RiEventHandlerCallBackSet(handler, e, recordEvent), 0u);
        ASSERT_EQ(RiEventHandlerRegister(handler), 0u);
        g = globals();
    }
    void TearDown() override {
        RiEventHandlerUnregister(handler);
        RiEventHandlerDestroy(handler);
        MaterialTest::TearDown();
    }
    void installTrace() { state->hooks.rayTrace = (RtFunc)traceRecorder; }
    RtEventHandler *handler = nullptr;
    RtShadingGlobals *g = nullptr;
};

const double ORIGIN[3] = {1, 2, 3}, DIRECTION[3] = {0, 0, -1};

using RayCall = RtStatus (*)(RtDouble *, const RtDouble *, const RtDouble *, RtDouble);

TEST_F(ShaderRays, WithoutRayTracerTheTraceIsBlackAndEventsStillFire) {
    ASSERT_EQ(RiRayTraceBind(), 0u);
    EXPECT_EQ(state->hooks.rayTrace, (RtFunc)RiRayTraceNone);
    EXPECT_EQ(state->texMisc.rayActive, 0);
    double colour[3] = {7, 7, 7};
    EXPECT_EQ(RiRayTraceReflected(colour, ORIGIN, DIRECTION, 1), 0u);
    EXPECT_EQ(colour[0], 0);
    EXPECT_EQ(colour[2], 0);
    EXPECT_EQ(g_events, (std::vector<RtNat32>{16, 17}));
    // The image-begin binding hook binds at every image set-up.
    EXPECT_EQ(state->hooks.imageBegin, (RtFunc)RiRayTraceBind);
}

TEST_F(ShaderRays, EachCallTracesItsKindBetweenItsEvents) {
    struct Case {
        const char *name;
        RayCall call;
        RtInt32 kind;
        RtNat32 before, after;
    };
    const Case cases[] = {{"plain", RiRayTrace, 0, 18, 19},
                          {"reflected", RiRayTraceReflected, 1, 16, 17},
                          {"refracted", RiRayTraceRefracted, 2, 14, 15}};
    installTrace();
    for (const Case &c : cases) {
        g_events.clear();
        g_seen = Seen{};
        g->sample_type = 5;
        g->s = 0.5;
        state->controls.filterSampling = 1;
        double colour[3] = {};
        EXPECT_EQ(c.call(colour, ORIGIN, DIRECTION, 0.75), 0u) << c.name;
        EXPECT_EQ(g_seen.calls, 1) << c.name;
        EXPECT_EQ(g_seen.kind, c.kind) << c.name;
        EXPECT_EQ(g_seen.sampleType, c.kind) << c.name;
        EXPECT_EQ(g_seen.filterSampling, 0) << c.name; // held at 0 during the ray
        EXPECT_EQ(g_seen.weight, 0.75) << c.name;
        EXPECT_EQ(colour[1], 0.25) << c.name;
        EXPECT_EQ(g_events, (std::vector<RtNat32>{c.before, c.after})) << c.name;
        // The globals and the control are back.
        EXPECT_EQ(g->sample_type, 5) << c.name;
        EXPECT_EQ(g->s, 0.5) << c.name;
        EXPECT_EQ(state->controls.filterSampling, 1) << c.name;
    }
}

// A traced shading that writes every byte of the record but the link to
// the saved copy the pop restores from.
RtStatus traceScribbler(RtDouble *colour, RtInt32, const RtDouble *, const RtDouble *, RtDouble) {
    RtShadingGlobals *g = RiShaderGetGlobals();
    RtShadingGlobals *saved = g->savedEnvironment;
    std::memset((void *)g, 0xA5, sizeof *g);
    g->savedEnvironment = saved;
    colour[0] = colour[1] = colour[2] = 0;
    return 0;
}

TEST_F(ShaderRays, TheRecordComesBackWholeAfterARay) {
    state->hooks.rayTrace = (RtFunc)traceScribbler;
    std::vector<unsigned char> fixture(sizeof *g);
    std::memcpy(fixture.data(), (void *)g, sizeof *g);
    for (size_t i = 0; i < sizeof *g; ++i)
        if (reinterpret_cast<char *>(g) + i < reinterpret_cast<char *>(&g->savedEnvironment) ||
            reinterpret_cast<char *>(g) + i >= reinterpret_cast<char *>(&g->savedEnvironment + 1))
            reinterpret_cast<unsigned char *>(g)[i] = (unsigned char)(i * 7 + 3);
    g->state = state;
    std::vector<unsigned char> before(sizeof *g);
    std::memcpy(before.data(), (void *)g, sizeof *g);
    for (RayCall call : {RiRayTrace, RiRayTraceReflected}) {
        double colour[3];
        ASSERT_EQ(call(colour, ORIGIN, DIRECTION, 1), 0u);
        EXPECT_EQ(std::memcmp(before.data(), (void *)g, sizeof *g), 0);
    }
    std::memcpy((void *)g, fixture.data(), sizeof *g);
}

TEST_F(ShaderRays, RefractedRaysMoveBetweenSolids) {
    installTrace();
    int surface = 0, outer = 0;
    state->controls.solidMode = 1; // rays follow the solids
    struct Case {
        RtInt32 inside;
        void *expected;
    };
    // From outside the ray enters the surface's solid; from inside it leaves
    // into the solid of the nearest enclosing record that differs (none).
    const Case cases[] = {{0, &surface}, {1, nullptr}};
    for (const Case &c : cases) {
        g->inside_solid = c.inside;
        g->currentInterior = &outer;
        g->surfaceInterior = &surface;
        double colour[3];
        ASSERT_EQ(RiRayTraceRefracted(colour, ORIGIN, DIRECTION, 1), 0u);
        EXPECT_EQ(g_seen.interior, c.expected) << c.inside;
        EXPECT_EQ(g->currentInterior, &outer) << c.inside;
    }
    // Without solid tracking the interior words are left alone.
    state->controls.solidMode = 0;
    g->inside_solid = 0;
    double colour[3];
    ASSERT_EQ(RiRayTraceRefracted(colour, ORIGIN, DIRECTION, 1), 0u);
    EXPECT_EQ(g_seen.interior, &outer);
}

TEST_F(ShaderRays, TransparencyRaysComposite) {
    installTrace();
    // A fully opaque surface traces nothing and fires nothing.
    g->alpha = 1;
    g->To[0] = g->To[1] = g->To[2] = 0;
    g->Co[0] = 0.1, g->Co[1] = 0.2, g->Co[2] = 0.3;
    double colour[3] = {};
    EXPECT_EQ(RiRayTraceAlpha(colour, ORIGIN, DIRECTION), 0u);
    EXPECT_EQ(g_seen.calls, 0);
    EXPECT_TRUE(g_events.empty());
    EXPECT_EQ(colour[1], 0.2);
    EXPECT_EQ(g->Co[1], 0.2);
    // Half covered and fully transmitting: weight 1, an opaque surface
    // behind leaves "alpha" 1; the depth found behind survives.
    g->alpha = 0.5;
    g->To[0] = g->To[1] = g->To[2] = 1;
    g->rayNesting = 0;
    g->sample_type = 5;
    g->rayLength = 3;
    ASSERT_EQ(RiRayTraceAlpha(colour, ORIGIN, DIRECTION), 0u);
    EXPECT_EQ(g_seen.calls, 1);
    EXPECT_EQ(g_seen.kind, 3);
    EXPECT_EQ(g_seen.weight, 1);
    EXPECT_EQ(g->alpha, 1);
    EXPECT_EQ(g->rayLength, 42);
    EXPECT_EQ(g->sample_type, 5);
    // K (To + 1 - alpha) added to Co: 0.2 + 0.25 * 1.5.
    EXPECT_DOUBLE_EQ(g->Co[1], 0.2 + 0.25 * 1.5);
    EXPECT_EQ(colour[1], g->Co[1]);
    EXPECT_EQ(g_events, (std::vector<RtNat32>{25, 26}));
    // A nested ray keeps its sample type and fires no events.
    g_events.clear();
    g->rayNesting = 1;
    g->sample_type = 2;
    g->alpha = 0.5;
    ASSERT_EQ(RiRayTraceAlpha(colour, ORIGIN, DIRECTION), 0u);
    EXPECT_EQ(g_seen.kind, 2);
    EXPECT_TRUE(g_events.empty());
}

// A reflectance shader that traces one ray of the kind its block names.
std::vector<std::pair<void *, int>> g_rayOf;
RtStatus tracingShade(void *, RtShadingGlobals *, void *block) {
    for (const auto &r : g_rayOf)
        if (r.first == block) {
            const RayCall calls[3] = {RiRayTrace, RiRayTraceReflected, RiRayTraceRefracted};
            double colour[3];
            const double P[3] = {0, 0, 0}, D[3] = {0, 0, 1};
            calls[r.second](colour, P, D, 1);
        }
    return 0;
}

TEST_F(ShaderRays, TheMaterialProbeSeesTheRays) {
    RtStatus st = createShader(RI_SHADER_CLASS_REFLECTANCE, "tracer", {arg("kd", makeFloat(0.5))});
    RtData u = makeFunc((RtFunc)updateNothing), e = makeFunc((RtFunc)tracingShade);
    ASSERT_EQ(RiShaderSetEntry(4, &u), 0u);
    ASSERT_EQ(RiShaderSetEntry(2, &e), 0u);
    ASSERT_EQ(RiShaderSetEntry(3, &e), 0u);
    ASSERT_EQ(RiShaderPrototypeCommit(st), 0u);
    RtMaterial *none = RiMaterialCreate();
    for (int kind = 0; kind < 3; ++kind) {
        RtMaterial *m = RiMaterialCreate();
        RtShader *r = RiShaderCreate(RI_SHADER_CLASS_REFLECTANCE, "tracer");
        ASSERT_EQ(RiMaterialSetShader(m, r), 0u);
        g_rayOf = {{RiShaderGetData(r), kind}};
        RiShaderDestroy(r);
        RtData d{};
        EXPECT_EQ(RiMaterialCompare(m, none, RI_COMPARE_RAYS_ONLY_FIRST, &d), 0u) << kind;
        std::vector<RtNat32> listed;
        for (auto *w = static_cast<const RtNat32 *>(d.u.ptr); w && *w != RI_COMPARE_EQUAL; ++w) listed.push_back(*w);
        EXPECT_EQ(listed, (std::vector<RtNat32>{(RtNat32)kind})) << kind;
        RiMaterialDestroy(m);
    }
    RiMaterialDestroy(none);
    g_rayOf.clear();
}

void *g_polygon = reinterpret_cast<void *>(0x1234);
void *g_nested = reinterpret_cast<void *>(0x1);
void *polygonCallBack() {
    // The renderer asking again from inside its own request gets nothing.
    g_nested = RiPixelPolygonGet();
    return g_polygon;
}
RtPrim *primitiveCallBack() { return reinterpret_cast<RtPrim *>(0x5678); }

TEST_F(ShaderRays, PixelQueriesNeedTheFilterAndTheRenderer) {
    g->sample_type = 5;
    state->controls.filterSampling = 1;
    state->hooks.filterSampling[1] = nullptr;
    state->setup.advanced[0] = (RtFunc)polygonCallBack;
    state->setup.advanced[1] = (RtFunc)primitiveCallBack;
    EXPECT_EQ(RiPixelPolygonAvailable(), 0);
    EXPECT_EQ(RiPixelPolygonGet(), nullptr);
    state->hooks.filterSampling[1] = (RtFunc)primitiveCallBack; // any bound function
    EXPECT_EQ(RiPixelPolygonAvailable(), 1);
    EXPECT_EQ(RiPixelPolygonGet(), g_polygon);
    EXPECT_EQ(g_nested, nullptr);
    EXPECT_EQ(RiPixelPrimitiveGet(), reinterpret_cast<RtPrim *>(0x5678));
    g->sample_type = 1;
    EXPECT_EQ(RiPixelPolygonAvailable(), 0);
    state->controls.filterSampling = 0;
    EXPECT_EQ(RiPixelPrimitiveGet(), nullptr);
    state->hooks.filterSampling[1] = nullptr;
    state->setup.advanced[0] = state->setup.advanced[1] = nullptr;
}

} // namespace
