// Goniometric line lights (illuminance of a uniform line against a python3
// integral, segments of closed and open polylines), and the goniometric
// and sky records that several lights share.
#include "lights_fixture.h"
#include "quarn/rigonio.h"
#include "reference_tables.h"

namespace {

// Fixture for line lights and for records shared between lights. Its lists own the render data,
// type data, skies and goniometric records that tests add to them.
class LineTest : public LightsTest {
protected:
    // Makes a polyline whose flag bit 0x800 says whether it is open. The other flags are read
    // first and written back unchanged; with the bit clear, the last point joins the first.
    RtPrim *polyline(const std::vector<P3> &pts, bool open) {
        std::vector<double> xyz;
        for (const P3 &p : pts) xyz.insert(xyz.end(), p.begin(), p.end());
        RtPropertyId world = RI_VERT_WORLD;
        RtData data = pointer(xyz.data());
        RtPrim *p = RiPrimitiveCreatePolyLine((RtNat32)pts.size(), 1, &world, &data);
        if (!p) return nullptr;
        prims.push_back(p);
        RtPrimFlag f = RiPrimitiveGetFlags(p);
        RiPrimitiveSetFlags(p, open ? (f | 0x800u) : (f & ~0x800u));
        return p;
    }
    RtLightLineGonioRenderData *makeLine(RtLight *light, RtPrim *prim, double quality) {
        RtLightLineGonioRenderData *d = RiLightLineGonioRenderDataCreate();
        if (!d) return nullptr;
        lines.push_back(d);
        RtData v = pointer(prim);
        EXPECT_EQ(RiLightLineGonioRenderDataSetArg(d, 1, &v), 0u);
        v = number(quality);
        // The same quality goes into arguments 2 and 3, so a test controls both with one number.
        RiLightLineGonioRenderDataSetArg(d, 2, &v);
        RiLightLineGonioRenderDataSetArg(d, 3, &v);
        light->renderData = d;
        return d;
    }
    void TearDown() override {
        // Users are destroyed before what they use: render data, then type data, then the skies
        // and goniometric records. Sky type data in particular must go before its sky, because
        // destroying the last one releases a table held by the sky record.
        for (RtLightLineGonioRenderData *d : lines) RiLightLineGonioRenderDataDestroy(d);
        for (RtLightAreaRenderData *d : areas) RiLightAreaRenderDataDestroy(d);
        for (RtLightAreaTypeData *t : areaTypes) RiLightAreaTypeDataDestroy(t);
        for (RtLightAreaTypeData *t : skyTypes) RiLightAreaSkyTypeDataDestroy(t);
        for (RtLightSkyRenderData *s : skies) RiLightSkyRenderDataDestroy(s);
        for (RtGonioLight *g : gonios) RiGonioLightFree(g);
        LightsTest::TearDown();
    }
    std::vector<RtLightLineGonioRenderData *> lines;
    std::vector<RtLightAreaRenderData *> areas;
    std::vector<RtLightAreaTypeData *> areaTypes, skyTypes;
    std::vector<RtLightSkyRenderData *> skies;
    std::vector<RtGonioLight *> gonios;
};

TEST_F(LineTest, StraightLineIlluminanceMatchesTheIntegral) {
    RtLight *light = makeLight();
    // Two points and the open flag give exactly one segment, from x = -1 to x = 1, hence the
    // length of 2 below.
    RtLightLineGonioRenderData *d = makeLine(light, polyline({{-1, 0, 0}, {1, 0, 0}}, true), 1.0);
    ASSERT_EQ(RiLightLineGonioRenderDataPrerender(d, light), 0u);
    EXPECT_EQ(d->segmentCount, 1);
    EXPECT_NEAR(d->totalLength, 2.0, 1e-12);
    const double threshold = 0.01;
    for (const auto &row : kLineIlluminance) {
        const P3 n = {0, 0, -1};
        RtLightContext *c = context(light, {row[0], row[1], row[2]}, &n);
        RtInt32 lit = 1;
        ASSERT_EQ(RiLightLineGonioSamplesInitialise(c, &lit, d), 0u);
        // No refinement step follows in this test, so the sum is a final answer only if
        // initialising already completed the context.
        ASSERT_EQ(c->complete, 1u);
        // A row holds x, y, z and the expected illuminance. Dividing by the expected value makes
        // the tolerance a relative 1 percent for bright and dim points alike.
        EXPECT_NEAR(irradiance(c) / row[3], 1.0, threshold) << row[0] << " " << row[1] << " " << row[2];
    }
}

TEST_F(LineTest, ClosedAndOpenSquares) {
    const std::vector<P3> square = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    struct {
        bool open;
        int segments;
        double length;
    } cases[] = {{false, 4, 4.0}, {true, 3, 3.0}};
    // Four corners give four unit segments when closed, including the one from (0, 1, 0) back to
    // the origin, but only three when open.
    for (const auto &k : cases) {
        RtLight *light = makeLight();
        RtPrim *p = polyline(square, k.open);
        EXPECT_EQ(RiLineGonioValidatePrimitive(p), 0u);
        RtLightLineGonioRenderData *d = makeLine(light, p, 0.5);
        ASSERT_EQ(RiLightLineGonioRenderDataPrerender(d, light), 0u);
        EXPECT_EQ(d->segmentCount, k.segments);
        EXPECT_NEAR(d->totalLength, k.length, 1e-12);
        // A second prerender rebuilds without leaking (ASan checks).
        ASSERT_EQ(RiLightLineGonioRenderDataPrerender(d, light), 0u);
        // The rebuilt list must replace the old one, so a closed square still has 4 segments and
        // not 8.
        EXPECT_EQ(d->segmentCount, k.segments);
        const P3 n = {0, 0, -1};
        RtLightContext *c = context(light, {0.5, 0.5, 0.5}, &n);
        RtInt32 lit = 1;
        ASSERT_EQ(RiLightLineGonioSamplesInitialise(c, &lit, d), 0u);
        EXPECT_GT(irradiance(c), 0.0);
    }
    // A polygon over the same corners is refused: the validation looks at the kind of primitive,
    // not at its points.
    EXPECT_EQ(RiLineGonioValidatePrimitive(polygon(square)), 0x40000012u);
    RtLightLineGonioRenderData *d = RiLightLineGonioRenderDataCreate();
    lines.push_back(d);
    RtData wrong = number(1);
    // The two failures are told apart by their status: a number where argument 1 needs a pointer
    // gives 0x40000012, while the unknown argument 9 gives 258.
    EXPECT_EQ(RiLightLineGonioRenderDataSetArg(d, 1, &wrong), 0x40000012u);
    EXPECT_EQ(RiLightLineGonioRenderDataSetArg(d, 9, &wrong), 258u);
}

// A distribution that is not symmetric about the axis, so that flipped
// plane normals change the angles.
RtDouble lopsided(RtGenericPtr, RtDouble phi, RtDouble theta) { return 1.0 + 0.5 * std::cos(phi) + 0.2 * std::cos(theta); }
// Supplies the peak and total of lopsided. The peak is 1 + 0.5 + 0.2 = 1.7, where both cosines are
// 1. Over the whole sphere the two cosine terms integrate to zero, which leaves the constant 1
// times 4 pi.
RtStatus lopsidedNormalise(RtGenericPtr, RtDouble *peak, RtDouble *flux) {
    *peak = 1.7;
    *flux = 4 * 3.141592653589793;
    return 0;
}

// One goniometric record serves a point light, an area light and a line
// light: preparing the area and line lights (twice) leaves the point
// light's record and angles as they were, and both of them emit.
TEST_F(LineTest, SharedGoniometricRecordKeepsThePointLightsAngles) {
    RtGonioLight *g = RiGonioLightCreate();
    ASSERT_NE(g, nullptr);
    gonios.push_back(g);
    // The light sits at z = 2 and aims straight down. The third value is a point, not a direction:
    // it lies one unit along x from the position, at right angles to the aim.
    const RtPoint pos = {0.3, 0.2, 2}, aim = {0.3, 0.2, 0}, up = {1.3, 0.2, 2};
    ASSERT_EQ(RiGonioLightOrient(g, pos, aim, up), 0u);
    const RtColour white = {1, 1, 1};
    RtGonioEmissionFunc e = lopsided;
    RtGonioNormaliseFunc nf = lopsidedNormalise;
    const RtDouble scale = 1.0;
    RtDouble power = 0;
    ASSERT_EQ(RiGonioLightLoad(g, white, &e, &nf, nullptr, nullptr, 0, &scale, nullptr, &power), 0u);
    // A constant distribution would ignore angles, and the rest of the test would then prove
    // nothing.
    ASSERT_FALSE(g->constant);
    RtShader *pointShader = nullptr;
    RtLight *pointLight = makeLight(&pointShader);
    // The area and line lights below are given only the point light's shader, and reach the shared
    // record through this pointer.
    pointLight->renderData = g;
    // The probe is off the axis, at (0.7, -0.6, -1.7) from the light, so a flipped or swapped
    // plane would show up in the angles.
    const RtPoint probe = {1.0, -0.4, 0.3};
    RtDouble phi0, theta0;
    ASSERT_EQ(RiGonioLightAnglesToPoint(g, probe, &phi0, &theta0), 0u);
    RtDouble plane1[4], plane2[4];
    // Copies of both planes are taken before another light touches the record, so that they can be
    // compared byte for byte at the end.
    std::memcpy(plane1, g->plane1, sizeof plane1);
    std::memcpy(plane2, g->plane2, sizeof plane2);

    // The area light.
    RtLight *area = makeLight();
    RtLightAreaTypeData *type = RiLightAreaGonioTypeDataCreate(area, pointShader);
    ASSERT_NE(type, nullptr);
    areaTypes.push_back(type);
    EXPECT_EQ(type->data, (RtGenericPtr)g);
    RtLightAreaRenderData *ad = RiLightAreaRenderDataCreate();
    areas.push_back(ad);
    RtPrim *square = polygon({{0, 0, 1}, {0, 1, 1}, {1, 1, 1}, {1, 0, 1}}); // facing down
    RtData v = pointer(square);
    RiLightAreaRenderDataSetArg(ad, 3, &v);
    v = pointer(type);
    RiLightAreaRenderDataSetArg(ad, 32, &v);
    v = number(1);
    RiLightAreaRenderDataSetArg(ad, 5, &v);
    RtData c = makeColour(1, 1, 1);
    RiLightAreaRenderDataSetArg(ad, 7, &c);
    area->renderData = ad;
    ASSERT_EQ(RiLightAreaRenderDataPrerender(ad, area), 0u);
    // The goniometric preparation follows the general area prerender. Running it twice must leave
    // gonioState at 1, as one run does.
    ASSERT_EQ(RiLightAreaGonioRenderDataPrerender(area), 0u);
    ASSERT_EQ(RiLightAreaGonioRenderDataPrerender(area), 0u);
    EXPECT_EQ(ad->gonioState, 1);
    const P3 upN = {0, 0, 1};
    RtLightContext *ac = context(area, {0.5, 0.5, 0}, &upN);
    RtInt32 lit = 1;
    ASSERT_EQ(RiLightAreaGonioSamplesInitialise(ac, &lit, ad), 0u);
    EXPECT_EQ(lit, 1);
    EXPECT_GT(irradiance(ac), 0.0);

    // The line light, bound twice.
    RtLight *lineLight = makeLight();
    RtLightLineGonioRenderData *ld = makeLine(lineLight, polyline({{-1, 0, 0}, {1, 0, 0}}, true), 0.5);
    v = pointer(pointShader);
    ASSERT_EQ(RiLightLineGonioRenderDataSetArg(ld, 0, &v), 0u);
    // Binding the same shader again has to succeed and keep the emission in use.
    ASSERT_EQ(RiLightLineGonioRenderDataSetArg(ld, 0, &v), 0u);
    EXPECT_TRUE(ld->usesEmission);
    ASSERT_EQ(RiLightLineGonioRenderDataPrerender(ld, lineLight), 0u);
    const P3 down = {0, 0, -1};
    RtLightContext *lc = context(lineLight, {0, 0, 1}, &down);
    ASSERT_EQ(RiLightLineGonioSamplesInitialise(lc, &lit, ld), 0u);
    EXPECT_GT(irradiance(lc), 0.0);

    // The point light is untouched.
    EXPECT_EQ(std::memcmp(plane1, g->plane1, sizeof plane1), 0);
    EXPECT_EQ(std::memcmp(plane2, g->plane2, sizeof plane2), 0);
    RtDouble phi1, theta1;
    ASSERT_EQ(RiGonioLightAnglesToPoint(g, probe, &phi1, &theta1), 0u);
    // Exact equality is intended: with an unchanged record the same calculation must return the
    // same bits.
    EXPECT_EQ(phi1, phi0);
    EXPECT_EQ(theta1, theta0);
    // The line light's angles of a direction towards the light are the
    // point light's angles of the opposite direction.
    double L[3] = {pos[0] - probe[0], pos[1] - probe[1], pos[2] - probe[2]};
    const double len = std::sqrt(L[0] * L[0] + L[1] * L[1] + L[2] * L[2]);
    for (double &x : L) x /= len;
    RtDouble phi2, theta2;
    // The angles come from the line light's own normals, not from the planes in the record. This
    // is a different route to the same angles, so a small tolerance replaces exact equality.
    RiLightAreaGonioAngles(g, ld->gonioNormal1, ld->gonioNormal2, L, &phi2, &theta2);
    EXPECT_NEAR(phi2, phi0, 1e-9);
    EXPECT_NEAR(theta2, theta0, 1e-9);
}

// Two sky area lights on one sky share its emission table: destroying the
// first leaves the second lit; the last one releases the table.
TEST_F(LineTest, TwoSkyWindowsOnOneSkyBothEmit) {
    RtShader *skyShader = nullptr;
    RtLight *skyLight = makeLight(&skyShader);
    RtLightSkyRenderData *sky = RiLightSkyRenderDataCreate();
    skies.push_back(sky);
    RtData v = integer(1);
    RiLightSkyRenderDataSetArg(sky, 8, &v);
    RtData white = makeColour(1, 1, 1);
    RiLightSkyRenderDataSetArg(sky, 0, &white);
    skyLight->renderData = sky;
    // The sky is prerendered before the windows are built on it.
    ASSERT_EQ(RiLightSkyRenderDataPrerender(sky, skyLight), 0u);

    RtLight *windows[2];
    RtLightAreaRenderData *datas[2];
    RtLightAreaTypeData *types[2];
    for (int i = 0; i < 2; ++i) {
        windows[i] = makeLight();
        // Both windows are made from the same sky shader, which is what makes them share one sky
        // record.
        types[i] = RiLightAreaSkyTypeDataCreate(windows[i], skyShader);
        ASSERT_NE(types[i], nullptr);
        EXPECT_EQ(types[i]->mode, RI_AREA_EMISSION_SKY);
        // These records stay out of the fixture's lists because the test destroys them itself;
        // listing them too would destroy them twice.
        datas[i] = RiLightAreaRenderDataCreate();
        const double x = 2.0 * i;
        // The windows cover x from 0 to 1 and from 2 to 3 at z = 1. The corner order makes them
        // face down, towards the receivers.
        RtData p = pointer(polygon({{x, 0, 1}, {x, 1, 1}, {x + 1, 1, 1}, {x + 1, 0, 1}}));
        RiLightAreaRenderDataSetArg(datas[i], 3, &p);
        p = pointer(types[i]);
        RiLightAreaRenderDataSetArg(datas[i], 32, &p);
        windows[i]->renderData = datas[i];
        ASSERT_EQ(RiLightAreaRenderDataPrerender(datas[i], windows[i]), 0u);
    }
    // Measures the light below the centre of window i, at x = 0.5 or 2.5. A fresh context is made
    // on each call, so the check after the first window is gone does not reuse old samples. An
    // unlit point returns 0 and fails the caller's test.
    auto lightAt = [&](int i) {
        const P3 up = {0, 0, 1};
        RtLightContext *c = context(windows[i], {2.0 * i + 0.5, 0.5, 0}, &up);
        RtInt32 lit = 1;
        EXPECT_EQ(RiLightAreaSkySamplesInitialise(c, &lit, datas[i]), 0u);
        return lit ? irradiance(c) : 0.0;
    };
    EXPECT_GT(lightAt(0), 0.0);
    EXPECT_GT(lightAt(1), 0.0);
    // The render data goes before the type data it points at, here and for the second window.
    RiLightAreaRenderDataDestroy(datas[0]);
    ASSERT_EQ(RiLightAreaSkyTypeDataDestroy(types[0]), 0u);
    EXPECT_NE(sky->areaEmission, nullptr);
    EXPECT_GT(lightAt(1), 0.0);
    RiLightAreaRenderDataDestroy(datas[1]);
    ASSERT_EQ(RiLightAreaSkyTypeDataDestroy(types[1]), 0u);
    // With no window left the table pointer must be null, so nothing can read a released table
    // through the sky.
    EXPECT_EQ(sky->areaEmission, nullptr);
    // The sky area power is the sky's, as a colour.
    double power[3];
    ASSERT_EQ(RiLightAreaSkyEvaluatePower(skyLight, power), 0u);
    double skyPower[3];
    RiLightSkyEvaluatePower(skyLight, skyPower);
    // The tolerance grows with the power, at one part in a million, and the added 1e-9 keeps it
    // above zero when the power is zero.
    EXPECT_NEAR(RiPhotoConvertToPhoto(power), skyPower[0] + skyPower[1] + skyPower[2], 1e-6 * power[0] + 1e-9);
}

} // namespace
