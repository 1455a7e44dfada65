// Light scattered along rays in participating media: the integration against
// closed forms and quadrature, the reach of point lights, the early ends
// (saturation, short segments, misses), ray data and the ray clipping.
#include <cmath>
#include <cstring>

#include "quarn/rilight.h"
#include "quarn/rishadexec.h"
#include "quarn/riunits.h"
#include "rishaddb/shaddbint.h"
#include "rishader/shadint.h"
#include "shader/shader_fixture.h"

namespace {

// What the test light answers at every point.
struct TestLight {
    RtDouble colour[3];
    RtDouble distance;
    int calls;
    int shadowCalls;
};

// The illuminate callback gets no pointer to a test's own data, so the answer and the counters
// live in one shared record. SetUp resets it, which keeps one test's colour, distance or counts
// out of the next.
TestLight &lit() {
    static TestLight t;
    return t;
}

// One sample of a fixed colour, arriving along +z from a fixed distance.
RtStatus illuminateConstant(RtLight *light, RtInt32 shadows, RtPrim *, void *, const RtDouble *, const RtDouble *,
                            RtDouble, RtDouble, RtDouble, RtLightSample **out) {
    // A shadowed call raises both counters, so calls is the total and shadowCalls is the part of
    // it made with shadows on.
    ++lit().calls;
    if (shadows) ++lit().shadowCalls;
    // The sample lives inside the light, so nothing is allocated here and each call overwrites the
    // previous answer.
    RtLightSample *s = &light->context.embeddedSample;
    std::memcpy(s->colour, lit().colour, sizeof s->colour);
    s->direction[0] = s->direction[1] = 0;
    s->direction[2] = 1;
    s->distance = lit().distance;
    // The sample links to itself, a ring of one, so a walk over the samples comes back to its
    // start after a single step.
    s->next = s;
    *out = s;
    return 0;
}

// Factor the density curve returns for every point. The closed-form test multiplies its expected
// value by the same variable, so the two cannot drift apart.
RtDouble densityValue = 0.5;
RtStatus constantDensity(void *, const RtDouble *, RtDouble colour[3]) {
    colour[0] = colour[1] = colour[2] = densityValue;
    return 0;
}

// Ignores both directions and the position and passes on half of the incoming light, so the
// expected result is simply multiplied by 0.5.
RtStatus halfScattering(void *, const RtDouble *, const RtDouble *, const RtDouble *, const RtDouble in[3],
                        RtDouble out[3]) {
    for (int i = 0; i < 3; ++i) out[i] = in[i] * 0.5;
    return 0;
}

// Converts a length or coefficient by the renderer's linear unit scale. The result is read through
// the returned pointer before the local copy it was given goes out of scope.
RtDouble units(RtDouble v) { return *RiUnitsLinearScale(&v); }

// Fixture with one point light, whose illumination is replaced by the constant callback, and one
// medium with default values. Ray data is deliberately not created here: it derives its
// coefficients from the medium, so each test first sets the medium's fields and then creates it.
class MediaTest : public ShaderTest {
protected:
    void SetUp() override {
        ShaderTest::SetUp();
        const RtNat32 lightData[3] = {2, RI_LIGHT_TYPE_POINT, 0};
        RtShaderPrototype *p = defineShader(RI_SHADER_CLASS_LIGHT, "medium test light", {arg("intensity", makeDouble(1))});
        ASSERT_NE(p, nullptr);
        // The type words go into the prototype before RiShaderCreate, so that the shader is
        // created from a prototype already marked as a point light.
        std::memcpy(p->lightData, lightData, sizeof lightData);
        shader = RiShaderCreate(RI_SHADER_CLASS_LIGHT, "medium test light");
        ASSERT_NE(shader, nullptr);
        light = static_cast<RtLight *>(RiShaderGetData(shader));
        ASSERT_NE(light, nullptr);
        light->shader = shader;
        // The cast removes type checking, so illuminateConstant has to keep exactly the parameter
        // list the integration calls this slot with.
        light->methods[RI_LIGHT_METHOD_ILLUMINATE_POINT] = (RtFunc)illuminateConstant;
        light->colour[0] = light->colour[1] = light->colour[2] = 1;
        light->castsShadows = 0;
        // Fall-off type 1 adds no limit by distance, as the reach test shows, so the expected
        // values in the other tests need no distance factor.
        light->fallOffType = 1;
        medium = RiLightMediumCreate();
        ASSERT_NE(medium, nullptr);
        for (RtDouble &c : state->setup.saturation) c = 1;
        lit() = TestLight{{1, 1, 1}, 0, 0, 0};
    }
    // Runs even when an assertion in SetUp has failed, hence the checks for null. Ray data goes
    // first because it hangs on the light, which in turn was obtained from the shader.
    void TearDown() override {
        if (light) RiLightGenericRayDataDestroy(light);
        RiLightMediumDestroy(medium);
        if (shader) RiShaderDestroy(shader);
        ShaderTest::TearDown();
    }
    // Integrates along a ray, by default from the origin along +x. That direction has length 1, so
    // the near and far parameters are plain distances. The light must have ray data, otherwise the
    // call returns SH_REFUSED.
    RtStatus integrate(RtDouble nearParam, RtDouble farParam, RtDouble quality, RtDouble errorLimit,
                       RtDouble acc[3], const RtDouble origin[3] = nullptr, const RtDouble direction[3] = nullptr) {
        static const RtDouble o[3] = {0, 0, 0}, d[3] = {1, 0, 0};
        return RiLightGenericIlluminateRay(light, origin ? origin : o, direction ? direction : d, nearParam, farParam,
                                           medium, quality, 1.0, errorLimit, acc);
    }
    RtShader *shader = nullptr;
    RtLight *light = nullptr;
    RtLightMedium *medium = nullptr;
};

} // namespace

TEST_F(MediaTest, MediaRecordsStartWithTheirDefaults) {
    EXPECT_EQ(medium->density, 0.1);
    EXPECT_EQ(medium->extinction, 0.0);
    EXPECT_EQ(medium->shadows, 1);
    EXPECT_EQ(medium->scattering, nullptr);
    EXPECT_EQ(medium->densityFunction, nullptr);
    for (RtDouble c : medium->colour) EXPECT_EQ(c, 1.0);
    // Changed before the ray data is created, so that one coefficient differs from the others and
    // a mix-up of components would show.
    medium->colour[1] = 0.5;
    ASSERT_EQ(RiLightGenericRayDataCreate(light, medium), 0u);
    RtLightRayData *rd = light->rayData;
    ASSERT_NE(rd, nullptr);
    // Scattering is colour times density for each component: 1 x 0.1 = 0.1 and 0.5 x 0.1 = 0.05.
    // The mean free path is 3 over their sum, 3 / (0.1 + 0.05 + 0.1) = 12, and the saturation
    // limit three times that, 36.
    EXPECT_DOUBLE_EQ(rd->scattering[0], 0.1);
    EXPECT_DOUBLE_EQ(rd->scattering[1], 0.05);
    EXPECT_DOUBLE_EQ(rd->meanFreePath, 3.0 / 0.25);
    EXPECT_DOUBLE_EQ(rd->saturationLimit, 3.0 * rd->meanFreePath);
    EXPECT_EQ(rd->integral, -1.0);
    EXPECT_EQ(rd->relativeError, 1.0);
    EXPECT_EQ(rd->jitterRow, -1);
    // The jitter values are checked only against their range, since no particular values are
    // promised.
    for (RtDouble j : rd->jitter) {
        EXPECT_GE(j, -0.35);
        EXPECT_LE(j, 0.35);
    }
    EXPECT_EQ(RiLightGenericRayDataDestroy(light), 0u);
    // The pointer has to be cleared, because TearDown destroys the ray data once more for every
    // light.
    EXPECT_EQ(light->rayData, nullptr);
    // Without ray data the integration refuses.
    RtDouble acc[3] = {0, 0, 0};
    EXPECT_EQ(integrate(0, 1, 1, 0.01, acc), SH_REFUSED);
}

// Without extinction the trapezoid of a constant curve is exact: each
// component gains scattering x colour x the shrunk segment's length.
TEST_F(MediaTest, MediaWithoutExtinctionMatchesTheClosedForm) {
    const struct {
        const char *name;
        RtDouble colour[3];
        RtDouble nearParam, farParam, quality;
        bool density, scatter;
    } cases[] = {
        {"plain", {1, 0.5, 0.25}, 0, 10, 1, false, false},
        {"offset segment", {2, 2, 2}, 3, 4.5, 0.2, false, false},
        {"quality 0", {0.3, 0.6, 0.9}, 1, 7, 0, false, false},
        {"density curve", {1, 0.5, 0.25}, 0, 10, 0.1, true, false},
        {"scattering function", {1, 1, 1}, 0, 5, 0.1, false, true},
    };
    for (const auto &c : cases) {
        // Both functions are set in every pass, to null where unused, because the cases share one
        // medium and would otherwise inherit the previous case's curve or scattering.
        medium->densityFunction = c.density ? constantDensity : nullptr;
        medium->scattering = c.scatter ? halfScattering : nullptr;
        medium->colour[0] = 1;
        medium->colour[1] = 0.8;
        medium->colour[2] = 0.6;
        // Created anew for each case, after the medium is filled in, since the scattering
        // coefficients are computed at creation.
        ASSERT_EQ(RiLightGenericRayDataCreate(light, medium), 0u) << c.name;
        std::memcpy(lit().colour, c.colour, sizeof c.colour);
        // The accumulator starts at small, different values so that the test can tell adding from
        // overwriting; they are subtracted again in the comparison below.
        RtDouble acc[3] = {0.001, 0.002, 0.003};
        EXPECT_EQ(integrate(c.nearParam, c.farParam, c.quality, 0.01, acc), 0u) << c.name;
        // The integration pulls in each end by 1e-6 of the segment, so a segment of 10 counts as
        // 10 x (1 - 2e-6) = 9.99998.
        const RtDouble length = (c.farParam - c.nearParam) * (1 - 2e-6);
        for (int i = 0; i < 3; ++i) {
            // A density curve takes the place of the medium's colour. Green in the "density curve"
            // case is 0.1 x 0.5 x 9.99998 x 0.5, about 0.25, with no factor 0.8; green in "plain"
            // does have it, 0.08 x 0.5 x 9.99998, about 0.4.
            RtDouble sigma = c.density ? medium->density : medium->colour[i] * medium->density;
            RtDouble expected = sigma * c.colour[i] * length;
            if (c.density) expected *= densityValue;
            if (c.scatter) expected *= 0.5;
            // The bound is close to rounding error, far tighter than the error limit of 0.01
            // passed in, because a constant curve leaves no integration error.
            EXPECT_NEAR(acc[i] - 0.001 * (i + 1), expected, 1e-12 * (1 + expected)) << c.name << " " << i;
        }
        RiLightGenericRayDataDestroy(light);
    }
}

// With extinction k a sample at t lit from distance l carries
// C exp(-k (l + t)); the result matches a fine quadrature within the
// error limit.
TEST_F(MediaTest, MediaWithExtinctionMatchesQuadrature) {
    const struct {
        RtDouble k, distance, nearParam, farParam, quality, errorLimit;
    } cases[] = {
        {0.3, 2, 0, 10, 1, 1e-3},
        {0.1, 0.5, 2, 30, 0.2, 1e-3},
        {1.0, 1, 0, 4, 0.05, 1e-2},
    };
    for (const auto &c : cases) {
        medium->extinction = c.k;
        // The extinction has to be in the medium before this call, as with the other medium values
        // the ray data is built from.
        ASSERT_EQ(RiLightGenericRayDataCreate(light, medium), 0u);
        const RtDouble colour[3] = {1, 0.5, 0.25};
        std::memcpy(lit().colour, colour, sizeof colour);
        lit().distance = c.distance;
        RtDouble acc[3] = {0, 0, 0};
        EXPECT_EQ(integrate(c.nearParam, c.farParam, c.quality, c.errorLimit, acc), 0u);
        // Simpson's rule over the shrunk segment.
        const RtDouble full = c.farParam - c.nearParam;
        // The reference must cover the same shortened segment as the integration. For the first
        // case that is 0.00001 to 9.99999.
        const RtDouble a = c.nearParam + 1e-6 * full, b = c.farParam - 1e-6 * full;
        // The medium holds extinction in its own units, so the exponent needs the scaled
        // coefficient.
        const RtDouble k = units(c.k);
        // Simpson's rule needs an even number of intervals. With 20000 of them its own error is
        // negligible beside the error limits of 1e-3 and 1e-2.
        const int n = 20000;
        const RtDouble h = (b - a) / n;
        RtDouble sum = 0;
        for (int j = 0; j <= n; ++j) {
            // Weights run 1, 4, 2, 4, ..., 2, 4, 1: the two ends count once, odd points four times
            // and inner even points twice.
            const RtDouble w = (j == 0 || j == n) ? 1 : (j % 2 ? 4 : 2);
            sum += w * std::exp(-k * (c.distance + a + j * h));
        }
        const RtDouble integral = sum * h / 3;
        for (int i = 0; i < 3; ++i) {
            // The medium's colour is still white here, so the density alone is the scattering
            // coefficient of every component.
            const RtDouble expected = medium->density * colour[i] * integral;
            // The error limit is relative: at 1e-3 the result may be off by a thousandth of the
            // expected value, so dim components are held to a proportionally smaller error.
            EXPECT_NEAR(acc[i], expected, c.errorLimit * expected) << c.k << " " << i;
        }
        RiLightGenericRayDataDestroy(light);
    }
}

TEST_F(MediaTest, MediaEarlyEndsLeaveTheAccumulator) {
    ASSERT_EQ(RiLightGenericRayDataCreate(light, medium), 0u);
    // With the default white medium the mean free path is 3 / 0.3 = 10 and the limit 30, which
    // leaves a ratio of 3 to compare with the accumulated colour.
    const RtDouble limit = light->rayData->saturationLimit / light->rayData->meanFreePath; // 3
    // The first case starts each component at 3 / 3 + 0.01 = 1.01, so their sum of 3.03 is already
    // above the limit. The other two start low and end early only because the segment is too short
    // or empty.
    const struct {
        const char *name;
        RtDouble nearParam, farParam, start;
    } cases[] = {
        {"saturated", 0, 10, limit / 3 + 0.01},
        {"segment of 1e-7", 0, 1e-7, 0.1},
        {"empty segment", 5, 5, 0.1},
    };
    for (const auto &c : cases) {
        lit().calls = 0;
        RtDouble acc[3] = {c.start, c.start, c.start};
        EXPECT_EQ(integrate(c.nearParam, c.farParam, 1, 0.01, acc), 0u) << c.name;
        // Compared exactly, not within a tolerance: an early end may not touch the accumulator at
        // all.
        for (RtDouble x : acc) EXPECT_EQ(x, c.start) << c.name;
        EXPECT_EQ(lit().calls, 0) << c.name;
    }
}

// Quality 0 still places the five first samples; a light casting shadows
// in a medium with shadows has them lit again with shadows.
TEST_F(MediaTest, MediaQualityZeroPlacesFiveSamples) {
    // Shadowed samples need both the light and the medium to ask for them. Either flag alone gives
    // 5 plain calls; both together give 5 plain and 5 shadowed calls, 10 in total.
    const struct {
        RtBoolean casts, mediumShadows;
        int calls, shadowCalls;
    } cases[] = {{0, 1, 5, 0}, {1, 0, 5, 0}, {1, 1, 10, 5}};
    for (const auto &c : cases) {
        light->castsShadows = c.casts;
        medium->shadows = c.mediumShadows;
        ASSERT_EQ(RiLightGenericRayDataCreate(light, medium), 0u);
        lit().calls = lit().shadowCalls = 0;
        RtDouble acc[3] = {0, 0, 0};
        EXPECT_EQ(integrate(0, 10, 0, 0.01, acc), 0u);
        EXPECT_EQ(lit().calls, c.calls) << c.casts << c.mediumShadows;
        EXPECT_EQ(lit().shadowCalls, c.shadowCalls) << c.casts << c.mediumShadows;
        EXPECT_GT(acc[0], 0);
        RiLightGenericRayDataDestroy(light);
    }
}

TEST_F(MediaTest, MediaReachOfPointLights) {
    RtDouble saturation[3];
    RiShadingLightSaturation(saturation);
    // The reach is where the light has dropped to this fraction. For a mean saturation of 1 the
    // fraction is 0.25, and with extinction 0.5 the radius is -ln(0.25) / 0.5, about 2.77 in
    // scaled units.
    const RtDouble ratio = (saturation[0] + saturation[1] + saturation[2]) / 3 * 0.25;
    // Only a light with neither extinction nor a fall-off has no reach; either one alone is enough
    // to bound it.
    const struct {
        RtDouble extinction;
        RtInt32 fallOff;
        bool unbounded;
    } cases[] = {{0, 1, true}, {0.5, 1, false}, {0, 4, false}, {0.5, 4, false}};
    // The ray crosses the origin at parameter 50, halfway along its segment of 0 to 100.
    const RtDouble o[3] = {-50, 0, 0}, d[3] = {1, 0, 0};
    for (const auto &c : cases) {
        medium->extinction = c.extinction;
        light->fallOffType = c.fallOff;
        ASSERT_EQ(RiLightGenericRayDataCreate(light, medium), 0u);
        RtDouble acc[3] = {0, 0, 0};
        // The radius is worked out during this call, so it can be read only afterwards and before
        // the ray data is destroyed.
        EXPECT_EQ(RiLightOmniIlluminateRay(light, o, d, 0, 100, medium, 0.1, 1, 0.01, acc), 0u);
        RtLightRayData *rd = light->rayData;
        EXPECT_EQ(rd->bounded, 1);
        if (c.unbounded) {
            EXPECT_EQ(rd->radius, 1e20);
        } else {
            // 1e20 stands for no limit. Each cause present gives its own distance and the smaller
            // one wins, so the last case takes the minimum of extinction and fall-off.
            RtDouble expected = 1e20;
            if (c.extinction > 0) expected = -std::log(ratio) / units(c.extinction);
            if (c.fallOff != 1) expected = std::min(expected, RiLightInverseFallOff(c.fallOff, nullptr, ratio));
            RtDouble back = expected;
            // The distances above are in scaled units while the stored radius is in the units of
            // the ray, so the expected value is converted back in place.
            RiUnitsInverseLinearScale(&back);
            EXPECT_NEAR(rd->radius, back, 1e-9 * back) << c.extinction << " " << c.fallOff;
            EXPECT_LT(rd->radius, 1e20);
        }
        RiLightGenericRayDataDestroy(light);
    }
}

TEST_F(MediaTest, MediaRayMissingAPointLightsSphereAddsNothing) {
    medium->extinction = 0.5;
    ASSERT_EQ(RiLightGenericRayDataCreate(light, medium), 0u);
    // The position is written straight into the ray data, since the clipping sphere is centred
    // there. It must follow the creation of the ray data.
    light->rayData->centre[0] = 1; // the light's position
    // The ray stays 100 away from the light in y, far more than the reach that extinction 0.5
    // leaves.
    const RtDouble o[3] = {-50, 100, 0}, d[3] = {1, 0, 0};
    RtDouble acc[3] = {0.1, 0.2, 0.3};
    EXPECT_EQ(RiLightOmniIlluminateRay(light, o, d, 0, 100, medium, 1, 1, 0.01, acc), 0u);
    EXPECT_EQ(acc[0], 0.1);
    EXPECT_EQ(acc[1], 0.2);
    EXPECT_EQ(acc[2], 0.3);
    EXPECT_EQ(lit().calls, 0);
    // Through the sphere it adds light, sampled only inside the sphere.
    const RtDouble through[3] = {-50, 0, 0};
    EXPECT_EQ(RiLightOmniIlluminateRay(light, through, d, 0, 100, medium, 0.1, 1, 0.01, acc), 0u);
    // The accumulator still holds 0.1 from the miss, so any larger value was added by this second
    // ray.
    EXPECT_GT(acc[0], 0.1);
}

TEST_F(MediaTest, MediaSpotRayOutsideTheConeAddsNothing) {
    ASSERT_EQ(RiLightGenericRayDataCreate(light, medium), 0u);
    RtLightRayData *rd = light->rayData;
    // The cone opens 0.3 radians to each side of -z. At z = -5 it is 5 x tan(0.3), about 1.55,
    // wide on either side, so the lower ray is inside from about 8.45 to 11.55. The upper ray at z
    // = 5 passes behind the apex.
    rd->axis[2] = -1; // pointing down from the origin
    rd->coneCosine = std::cos(0.3);
    const RtDouble above[3] = {-10, 0, 5}, below[3] = {-10, 0, -5}, d[3] = {1, 0, 0};
    RtDouble acc[3] = {0, 0, 0};
    EXPECT_EQ(RiLightSpotIlluminateRay(light, above, d, 0, 20, medium, 0.1, 1, 0.01, acc), 0u);
    EXPECT_EQ(acc[0], 0.0);
    EXPECT_EQ(lit().calls, 0);
    EXPECT_EQ(RiLightSpotIlluminateRay(light, below, d, 0, 20, medium, 0.1, 1, 0.01, acc), 0u);
    EXPECT_GT(acc[0], 0.0);
    EXPECT_EQ(rd->axisSet, 1);
}

TEST_F(MediaTest, MediaRayDataAndRayIlluminationThroughTheLight) {
    // Without slots 21 and 22 nothing happens.
    EXPECT_EQ(RiLightRayDataCreate(light, medium, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(light->rayData, nullptr);
    // With both slots filled the same call as before now reaches the generic functions, so the
    // slots alone decide whether ray data exists.
    light->methods[RI_LIGHT_METHOD_CREATE_RAY_DATA] = (RtFunc)RiLightGenericRayDataCreate;
    light->methods[RI_LIGHT_METHOD_DESTROY_RAY_DATA] = (RtFunc)RiLightGenericRayDataDestroy;
    EXPECT_EQ(RiLightRayDataCreate(light, medium, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0u);
    ASSERT_NE(light->rayData, nullptr);

    const RtDouble o[3] = {0, 0, 0}, d[3] = {1, 0, 0};
    // Starts at 1 so that the clearing can be seen.
    RtDouble acc[3] = {1, 1, 1};
    // No active ray method: the colour is cleared.
    EXPECT_EQ(RiLightIlluminateRay(shader, o, d, 0, 10, medium, 0.1, 1, 0.01, acc), 0u);
    EXPECT_EQ(acc[0], 0.0);
    light->activeRay = (RtFunc)RiLightDistantIlluminateRay;
    EXPECT_EQ(RiLightIlluminateRay(shader, o, d, 0, 10, medium, 0.1, 1, 0.01, acc), 0u);
    // Density 0.1 over the shortened length of 10, added to the 0 left by the previous call.
    EXPECT_NEAR(acc[0], 0.1 * 10 * (1 - 2e-6), 1e-12);
    // A distant light has no sphere to clip against, unlike the point light, whose ray function
    // sets this to 1.
    EXPECT_EQ(light->rayData->bounded, 0);
    EXPECT_EQ(RiLightIlluminateRay(nullptr, o, d, 0, 10, medium, 0.1, 1, 0.01, acc), SH_REFUSED);

    EXPECT_EQ(RiLightRayDataDestroy(light), 0u);
    EXPECT_EQ(light->rayData, nullptr);
}

TEST_F(MediaTest, MediaRayClipToBounds) {
    // Bounds are stored as minimum and maximum for each axis in turn.
    const RtDouble box[6] = {0, 1, 0, 1, 0, 1};
    // A miss has to leave near and far as they were, so those rows repeat their input. In
    // "backwards" the ray meets the maximum side first, and the two crossings must be swapped.
    // "diagonal" has a direction longer than 1: parameters count multiples of it, so corner (0, 0)
    // is at 1 and (1, 1) at 2.
    const struct {
        const char *name;
        RtDouble origin[3], direction[3], nearParam, farParam;
        RtInt32 hit;
        RtDouble outNear, outFar;
    } cases[] = {
        {"through", {-1, 0.5, 0.5}, {1, 0, 0}, 0, 10, 1, 1, 2},
        {"backwards", {2, 0.5, 0.5}, {-1, 0, 0}, 0, 10, 1, 1, 2},
        {"parallel outside", {-1, 2, 0.5}, {1, 0, 0}, 0, 10, 0, 0, 10},
        {"starts inside", {0.5, 0.5, 0.5}, {1, 0, 0}, 0, 10, 1, 0, 0.5},
        {"enters after far", {-1, 0.5, 0.5}, {1, 0, 0}, 0, 0.5, 0, 0, 0.5},
        {"leaves before near", {3, 0.5, 0.5}, {1, 0, 0}, 0, 10, 0, 0, 10},
        {"diagonal", {-1, -1, 0.5}, {1, 1, 0}, 0, 10, 1, 1, 2},
    };
    for (const auto &c : cases) {
        RtDouble n = c.nearParam, f = c.farParam;
        // Neither answer is -1, so a miss also has to write its 0.
        RtInt32 hit = -1;
        EXPECT_EQ(RiRayClipToBounds(box, c.origin, c.direction, &n, &f, &hit), 0u) << c.name;
        EXPECT_EQ(hit, c.hit) << c.name;
        EXPECT_DOUBLE_EQ(n, c.outNear) << c.name;
        EXPECT_DOUBLE_EQ(f, c.outFar) << c.name;
    }
}

TEST_F(MediaTest, MediaRayClipToSphere) {
    const RtDouble centre[3] = {0, 0, 0};
    // The sphere has radius 1 and the ray runs along +x, so from x = -5 it enters at 4 and leaves
    // at 6. Touching in one point counts as a miss. With far at 3 the centre at 5 lies beyond 3 +
    // 1. A hit only narrows the range: near 5.5 stays and far becomes 6.
    const struct {
        const char *name;
        RtDouble origin[3], nearParam, farParam;
        RtInt32 hit;
        RtDouble outNear, outFar;
    } cases[] = {
        {"through", {-5, 0, 0}, 0, 100, 1, 4, 6},
        {"misses", {-5, 2, 0}, 0, 100, 0, 0, 100},
        {"touches", {-5, 1, 0}, 0, 100, 0, 0, 100},
        {"behind", {5, 0, 0}, 0, 100, 0, 0, 100},
        {"beyond far plus radius", {-5, 0, 0}, 0, 3, 0, 0, 3},
        {"ends inside", {-5, 0, 0}, 0, 4.5, 1, 4, 4.5},
        {"starts past the centre", {-5, 0, 0}, 5.5, 100, 1, 5.5, 6},
        {"origin inside", {0, 0, 0}, 0, 100, 1, 0, 1},
        {"origin inside, near past the exit", {0, 0, 0}, 2, 100, 0, 2, 100},
    };
    const RtDouble d[3] = {1, 0, 0};
    for (const auto &c : cases) {
        RtDouble n = c.nearParam, f = c.farParam;
        RtInt32 hit = -1;
        EXPECT_EQ(RiRayClipToSphere(centre, 1, c.origin, d, &n, &f, &hit), 0u) << c.name;
        EXPECT_EQ(hit, c.hit) << c.name;
        EXPECT_NEAR(n, c.outNear, 1e-12) << c.name;
        EXPECT_NEAR(f, c.outFar, 1e-12) << c.name;
    }
}

TEST_F(MediaTest, MediaRayClipToCone) {
    // The axis has length 2 on purpose: the clipping has to normalise it before using the cosine.
    const RtDouble apex[3] = {0, 0, 0}, axis[3] = {0, 0, 2};
    const RtDouble cosine = std::sqrt(0.5); // 45 degrees
    // The ray "below the apex" would meet the mirrored half of the double cone from 5 to 15, which
    // must not count. "parallel to the surface" has only one crossing: at t the point is (t - 1,
    // 0, t), inside once |t - 1| <= t, that is from 0.5. "across" runs at z = 1, where the cone
    // spans x from -1 to 1, hence 9 to 11.
    const struct {
        const char *name;
        RtDouble origin[3], direction[3], nearParam, farParam;
        RtInt32 hit;
        RtDouble outNear, outFar;
    } cases[] = {
        {"along the axis", {0, 0, -1}, {0, 0, 1}, 0, 10, 1, 1, 10},
        {"parallel to the axis", {5, 0, 1}, {0, 0, 1}, 0, 10, 1, 4, 10},
        {"across", {-10, 0, 1}, {1, 0, 0}, 0, 20, 1, 9, 11},
        {"below the apex", {-10, 0, -5}, {1, 0, 0}, 0, 20, 0, 0, 20},
        {"parallel to the surface", {-1, 0, 0}, {1, 0, 1}, 0, 10, 1, 0.5, 10},
        {"inside throughout", {0, 0, 5}, {0.1, 0, 1}, 0, 2, 1, 0, 2},
    };
    for (const auto &c : cases) {
        RtDouble n = c.nearParam, f = c.farParam;
        RtInt32 hit = -1;
        EXPECT_EQ(RiRayClipToCone(apex, axis, cosine, c.origin, c.direction, &n, &f, &hit), 0u) << c.name;
        EXPECT_EQ(hit, c.hit) << c.name;
        EXPECT_NEAR(n, c.outNear, 1e-9) << c.name;
        EXPECT_NEAR(f, c.outFar, 1e-9) << c.name;
    }
    const RtDouble zero[3] = {0, 0, 0}, o[3] = {0, 0, -1}, d[3] = {0, 0, 1};
    RtDouble n = 0, f = 1;
    RtInt32 hit = -1;
    // An axis of length zero has no direction to normalise, so the call is refused, yet it still
    // sets hit to 0 for callers that look only there.
    EXPECT_EQ(RiRayClipToCone(apex, zero, cosine, o, d, &n, &f, &hit), SH_REFUSED);
    EXPECT_EQ(hit, 0);
}
