// Area lights: the irradiance of a uniform rectangle against the exact
// contour integral (python3 table), the roots a polygon becomes, the
// self-lit point, non-adaptive sampling, units, and the module-wide
// prerender count with the geometry control it saves and restores.
#include "lights_fixture.h"
#include "reference_tables.h"

namespace {

// Fixture for area lights. A test builds a light with makeArea, prerenders its data, then takes
// samples at receiver points. The two lists own the render data and the type data created here,
// while the base fixture owns lights, polygons and contexts.
class AreaTest : public LightsTest {
public:
protected:
    // Plain pointers to the parts of one light. The struct frees nothing, so copying it is
    // harmless; the fixture's lists decide when the parts go.
    struct Area {
        RtLight *light = nullptr;
        RtShader *shader = nullptr;
        RtLightAreaRenderData *data = nullptr;
        RtLightAreaTypeData *type = nullptr;
    };

    // An area light over the primitive, its arguments set; not prerendered.
    Area makeArea(RtPrim *prim, double minimumQuality, double maximumQuality, double threshold = 0.001,
                  RtLightAreaTypeData *type = nullptr) {
        Area a;
        a.light = makeLight(&a.shader);
        a.data = RiLightAreaRenderDataCreate();
        a.type = type ? type : RiLightAreaTypeDataCreate();
        // Type data handed in by the caller is not listed, so the caller keeps the duty to destroy
        // it; only type data created here is freed in TearDown.
        if (!type) types.push_back(a.type);
        datas.push_back(a.data);
        RtData d = pointer(prim);
        RiLightAreaRenderDataSetArg(a.data, 3, &d);
        d = integer(0, RI_TYPE_ENUM);
        RiLightAreaRenderDataSetArg(a.data, 4, &d);
        d = number(1);
        RiLightAreaRenderDataSetArg(a.data, 5, &d);
        RtData white{};
        white.type = RI_TYPE_COLOUR;
        white.u.dv[0] = white.u.dv[1] = white.u.dv[2] = 1;
        RiLightAreaRenderDataSetArg(a.data, 7, &white);
        // Arguments 0 and 1 are the quality bounds. Their relation matters as well as their size:
        // equal bounds give a non-adaptive light, as EqualQualitiesStopAfterTheDistanceSplits
        // checks.
        d = number(minimumQuality);
        RiLightAreaRenderDataSetArg(a.data, 0, &d);
        d = number(maximumQuality);
        RiLightAreaRenderDataSetArg(a.data, 1, &d);
        d = number(threshold);
        RiLightAreaRenderDataSetArg(a.data, 9, &d);
        d = pointer(a.type);
        RiLightAreaRenderDataSetArg(a.data, 32, &d);
        // Calls that receive only the light, such as RiLightAreaEvaluatePower, depend on this link
        // to the render data.
        a.light->renderData = a.data;
        return a;
    }
    // Samples the light at a point; refines when asked to.
    RtLightContext *sample(const Area &a, const P3 &point, const P3 &normal, RtInt32 *lit = nullptr) {
        RtLightContext *c = context(a.light, point, &normal);
        RtInt32 flag = 1;
        // The flag goes in as 1 and comes back 0 when the point gets no light, for example behind
        // the polygon.
        EXPECT_EQ(RiLightAreaSamplesInitialise(c, &flag, a.data), 0u);
        if (lit) *lit = flag;
        // Refinement makes sense only for a lit point whose samples are still incomplete. One call
        // has to finish the job, so the flag asking for more must come back 0.
        if (flag && c->complete == 0) {
            RtInt32 more = 1;
            RtDouble value = 0;
            EXPECT_EQ(RiLightAreaRefineSolution(c, 0, 0, 0, 0, &more, &value), 0u);
            EXPECT_EQ(more, 0);
        }
        return c;
    }
    void TearDown() override {
        // Render data goes first because it holds a pointer to its type data (argument 32). The
        // base TearDown comes last, since it destroys the polygons and shaders these records refer
        // to.
        for (RtLightAreaRenderData *d : datas) RiLightAreaRenderDataDestroy(d);
        for (RtLightAreaTypeData *t : types) RiLightAreaTypeDataDestroy(t);
        LightsTest::TearDown();
    }
    // The corners run counter-clockwise seen from +z, so the square emits towards +z. Receivers
    // therefore sit at z > 0 with normal (0, 0, -1).
    RtPrim *unitSquare() { return polygon({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}); }
    std::vector<RtLightAreaRenderData *> datas;
    std::vector<RtLightAreaTypeData *> types;
};

TEST_F(AreaTest, RectangleIrradianceMatchesTheContourIntegral) {
    // One number serves as the light's error threshold and as the test's tolerance. The check is
    // on a ratio, so it is relative: for an exact value of 2, results from 1.98 to 2.02 pass.
    const double threshold = 0.01;
    Area a = makeArea(unitSquare(), 0.5, 1.0, threshold);
    ASSERT_EQ(RiLightAreaRenderDataPrerender(a.data, a.light), 0u);
    ASSERT_EQ(a.data->rootCount, 1);
    EXPECT_NEAR(a.data->totalArea, 1.0, 1e-12);
    // A table row holds the receiver's x, y and z, followed by the exact irradiance there.
    for (const auto &row : kSquareIrradiance) {
        RtLightContext *c = sample(a, {row[0], row[1], row[2]}, {0, 0, -1});
        const double e = irradiance(c);
        EXPECT_NEAR(e / row[3], 1.0, threshold) << "point " << row[0] << " " << row[1] << " " << row[2];
    }
}

TEST_F(AreaTest, PolygonsBecomeQuadOrTriangleRoots) {
    struct {
        std::vector<P3> corners;
        int roots;
        RtNat32 shape;
    } cases[] = {
        {{{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 1, 0}}, 1, 0},        // rectangle: one quad
        {{{0, 0, 0}, {1, 0, 0}, {2, 1, 0}, {1, 1, 0}}, 2, 4},        // 45-degree parallelogram: two triangles
        {{{0, 0, 0}, {1, 0, 0}, {0.5, 1, 0}}, 1, 4},                 // a triangle
    };
    for (const auto &k : cases) {
        // Zero qualities are enough here, because only the prerender runs and no samples are
        // taken.
        Area a = makeArea(polygon(k.corners), 0, 0);
        ASSERT_EQ(RiLightAreaRenderDataPrerender(a.data, a.light), 0u);
        // This has to be an ASSERT: the loop below indexes roots, and its shape checks mean
        // nothing if the count is wrong.
        ASSERT_EQ(a.data->rootCount, k.roots);
        for (int i = 0; i < a.data->rootCount; ++i) {
            EXPECT_EQ(a.data->roots[i]->flags & RI_AREA_PATCH_SHAPE, k.shape);
            EXPECT_TRUE(a.data->roots[i]->flags & RI_AREA_PATCH_ROOT);
        }
    }
}

TEST_F(AreaTest, PointOnTheLightGetsItsEmittedColour) {
    RtPrim *square = unitSquare();
    Area a = makeArea(square, 0.5, 1);
    ASSERT_EQ(RiLightAreaRenderDataPrerender(a.data, a.light), 0u);
    const P3 n = {0, 0, 1};
    RtLightContext *c = context(a.light, {0.5, 0.5, 0}, &n);
    // Naming the light's own polygon as the receiving surface sets up the self-lit case, where a
    // single sample with the emitted colour is expected.
    c->primitive = square;
    RtInt32 lit = 1;
    ASSERT_EQ(RiLightAreaSamplesInitialise(c, &lit, a.data), 0u);
    auto list = samples(c);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->colour[0], a.data->emittedColour[0]);
    EXPECT_EQ(list[0]->direction[2], 1.0);
    // The point lies in the plane of the light, so the true distance is 0. The sample reports 1
    // instead, and an inverse square factor of 1 / (1 * 1) leaves the colour unscaled.
    EXPECT_EQ(list[0]->distance, 1.0);
    EXPECT_EQ(c->complete, 1u);
    // A point behind the light gets nothing.
    RtLightContext *behind = context(a.light, {0.5, 0.5, -1}, &n);
    // The flag is written by the call, so it is set to 1 again before it is reused.
    lit = 1;
    ASSERT_EQ(RiLightAreaSamplesInitialise(behind, &lit, a.data), 0u);
    EXPECT_EQ(lit, 0);
}

// With equal qualities the light is not adaptive: half-shadowed samples
// still end after the distance splits, without asking for refinement.
TEST_F(AreaTest, EqualQualitiesStopAfterTheDistanceSplits) {
    Area a = makeArea(unitSquare(), 0.5, 0.5);
    ASSERT_EQ(RiLightAreaRenderDataPrerender(a.data, a.light), 0u);
    EXPECT_FALSE(a.data->adaptive);
    // The stub makes each tested sample half visible, a partial shadow that could call for
    // refinement. The unary plus turns the captureless lambda into a function pointer, which can
    // then be cast to RtFunc.
    a.light->activeShadowTest = (RtFunc) + [](RtLight *, RtLightContext *, RtLightSample *s, RtInt32 *v) -> RtStatus {
        s->visibility = 0.5;
        *v = 1;
        return 0;
    };
    const P3 n = {0, 0, -1};
    RtLightContext *c = context(a.light, {0.5, 0.5, 0.3}, &n);
    // The context helper switches shadows off, so they must be switched on here for the stub to
    // matter.
    c->shadowsOn = 1;
    RtInt32 lit = 1;
    ASSERT_EQ(RiLightAreaSamplesInitialise(c, &lit, a.data), 0u);
    EXPECT_EQ(c->complete, 1u);
    EXPECT_FALSE(samples(c).empty());
    // The adaptive light asks for refinement at the same point.
    Area b = makeArea(unitSquare(), 0.5, 1.5);
    ASSERT_EQ(RiLightAreaRenderDataPrerender(b.data, b.light), 0u);
    b.light->activeShadowTest = (RtFunc) + [](RtLight *, RtLightContext *, RtLightSample *s, RtInt32 *v) -> RtStatus {
        // The sign of the direction's x splits the square at x = 0.5, directly opposite the
        // receiver: one half is fully lit and the other fully blocked. That hard shadow edge is
        // what the adaptive light has to refine.
        s->visibility = s->direction[0] > 0 ? 1.0 : 0.0;
        *v = s->visibility > 0;
        return 0;
    };
    RtLightContext *d = context(b.light, {0.5, 0.5, 0.3}, &n);
    d->shadowsOn = 1;
    ASSERT_EQ(RiLightAreaSamplesInitialise(d, &lit, b.data), 0u);
    EXPECT_EQ(d->complete, 0u);
    RtInt32 more = 1;
    RtDouble value = 0;
    ASSERT_EQ(RiLightAreaRefineSolution(d, 0, 0, 0, 0, &more, &value), 0u);
    EXPECT_EQ(d->complete, 1u);
}

TEST_F(AreaTest, ArgumentsAndUnits) {
    RtLightAreaRenderData *d = RiLightAreaRenderDataCreate();
    datas.push_back(d);
    RtData v = number(0.00005);
    RiLightAreaRenderDataSetArg(d, 2, &v);
    v = number(0);
    // A threshold of 0 is not stored as given; the field reads 0.001 afterwards, and so does the
    // getter below.
    RiLightAreaRenderDataSetArg(d, 9, &v);
    EXPECT_EQ(d->threshold, 0.001);
    v = integer(7, RI_TYPE_ENUM);
    // Code 7 is refused with diagnostic 943 and units reads 0. The float passed next has the wrong
    // type for this argument and draws a different diagnostic, 944.
    RiLightAreaRenderDataSetArg(d, 4, &v);
    EXPECT_EQ(d->units, 0);
    EXPECT_TRUE(sawDiagnostic(943));
    v = number(3);
    RiLightAreaRenderDataSetArg(d, 4, &v);
    EXPECT_TRUE(sawDiagnostic(944));
    RtData out{};
    EXPECT_EQ(RiLightAreaRenderDataGetArg(d, 9, &out), 0u);
    EXPECT_EQ(out.u.d, 0.001);
    EXPECT_EQ(RiLightAreaRenderDataSetArg(nullptr, 0, &v), 0x40000012u);

    // Units code 3 with value 1000 on a light of area 2: 500 per unit area.
    Area a = makeArea(polygon({{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 1, 0}}), 0, 0);
    v = integer(3, RI_TYPE_ENUM);
    RiLightAreaRenderDataSetArg(a.data, 4, &v);
    v = number(1000);
    RiLightAreaRenderDataSetArg(a.data, 5, &v);
    v = number(0.00005);
    RiLightAreaRenderDataSetArg(a.data, 2, &v);
    ASSERT_EQ(RiLightAreaRenderDataPrerender(a.data, a.light), 0u);
    // With argument 2 as small as 0.00005 the prerender builds no jitter table, so the pointer
    // stays null.
    EXPECT_EQ(a.data->jitter, nullptr);
    EXPECT_NEAR(RiPhotoConvertToPhoto(a.data->emittedColour), 500, 1e-9);
    double power[3];
    RiLightAreaEvaluatePower(a.light, power);
    // Power multiplies the area back in: 500 per unit area times 2 gives the 1000 that was asked
    // for.
    EXPECT_NEAR(RiPhotoConvertToPhoto(power), 1000, 1e-9);
}

// The module-wide prerender count: every prerendered light counts once,
// and the geometry control 0x20009 is restored when the last one goes;
// render data never prerendered does not lower the count.
TEST_F(AreaTest, PrerenderCountAndGeometryControlComeBack) {
    RtData before{};
    ASSERT_EQ(RiControlGet(0x20009u, &before), 0u);
    // Later checks compare against this starting count rather than 0, so they hold whatever was
    // prerendered before.
    const RtNat32 count = RiLightAreaPrerenderCount();
    Area a = makeArea(unitSquare(), 0.5, 1);
    Area b = makeArea(unitSquare(), 0.5, 1);
    ASSERT_EQ(RiLightAreaRenderDataPrerender(a.data, a.light), 0u);
    ASSERT_EQ(RiLightAreaRenderDataPrerender(a.data, a.light), 0u); // twice: counted once
    ASSERT_EQ(RiLightAreaRenderDataPrerender(b.data, b.light), 0u);
    EXPECT_EQ(RiLightAreaPrerenderCount(), count + 2);
    RtData during{};
    RiControlGet(0x20009u, &during);
    // Only bit 0x8000 may be added; the other bits keep their earlier values. A control of 0x1
    // would read 0x8001 while the lights exist.
    EXPECT_EQ(during.u.n32, before.u.n32 | 0x8000u);
    // Samples made at a point, then destroy in any order.
    sample(a, {0.5, 0.5, 0.2}, {0, 0, -1});
    RtLightAreaRenderData *never = RiLightAreaRenderDataCreate();
    ASSERT_EQ(RiLightAreaRenderDataDestroy(never), 0u);
    EXPECT_EQ(RiLightAreaPrerenderCount(), count + 2);
    for (RtLightAreaRenderData *d : {a.data, b.data}) {
        RiLightAreaRenderDataDestroy(d);
        // Entries destroyed here must leave the list, or TearDown would destroy them a second
        // time.
        datas.erase(std::find(datas.begin(), datas.end(), d));
    }
    EXPECT_EQ(RiLightAreaPrerenderCount(), count);
    RtData after{};
    RiControlGet(0x20009u, &after);
    EXPECT_EQ(after.u.n32, before.u.n32);
}

} // namespace

namespace {

// A textured light takes its patch colours from the vertex colours: a grey
// of 0.5 at every corner halves the irradiance of the same white light.
TEST_F(AreaTest, TexturedLightUsesVertexColours) {
    const std::vector<double> xyz = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    const std::vector<double> grey(12, 0.5);
    const RtPropertyId ids[2] = {RI_VERT_WORLD, RI_VERT_COLOUR};
    RtData data[2] = {pointer((void *)xyz.data()), pointer((void *)grey.data())};
    RtPrim *coloured = RiPrimitiveCreatePolygon(4, 2, ids, data);
    ASSERT_NE(coloured, nullptr);
    prims.push_back(coloured);
    // Both lights use equal qualities and so are not adaptive. The same geometry then gives the
    // same samples, which is why the ratio can be held to 1e-9 instead of an integration
    // tolerance.
    Area plain = makeArea(unitSquare(), 0.5, 0.5);
    Area textured = makeArea(coloured, 0.5, 0.5);
    RtData on = integer(1, RI_TYPE_BOOLEAN);
    // Argument 10 turns on the use of vertex colours, and it has to be set before the prerender,
    // where patch colours are prepared.
    RiLightAreaRenderDataSetArg(textured.data, 10, &on);
    ASSERT_EQ(RiLightAreaRenderDataPrerender(plain.data, plain.light), 0u);
    ASSERT_EQ(RiLightAreaRenderDataPrerender(textured.data, textured.light), 0u);
    const double a = irradiance(sample(plain, {0.4, 0.5, 0.3}, {0, 0, -1}));
    const double b = irradiance(sample(textured, {0.4, 0.5, 0.3}, {0, 0, -1}));
    // Guards the division below: an unlit plain light would make the ratio meaningless.
    ASSERT_GT(a, 0.0);
    EXPECT_NEAR(b / a, 0.5, 1e-9);
}

} // namespace
