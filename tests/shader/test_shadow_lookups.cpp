// Shadow-map lookups with depth data fed by hand: the half-plane occluder
// on spot and orthographic maps, the sample grids, windows that miss the
// stored data, the strips of neighbouring omnidirectional faces and the
// approximation modes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "quarn/rilight.h"
#include "rishader/shadint.h"
#include "shader/shader_fixture.h"

namespace {

// Feeds maps with computed depths to the shadow lookups and compares the visibility that comes
// back. handMap builds the map, spotHalfPlane and orthoHalfPlane add a view to it, and
// visibilityAt asks about a point as seen from the origin. Where the choice of samples matters
// more than the depths, recordCount takes the place of the filter hook and notes face and window
// in calls. N is the width and height of a face; being even, it lets x < N / 2 split the columns
// into 32 and 32, which the edge cases rest on.
constexpr RtInt32 N = 64;

// A map of the kind whose faces hold full windows filled by depthAt.
template <class F> RtShadowMap *handMap(RtInt32 type, RtInt32 faces, F depthAt) {
    auto *m = static_cast<RtShadowMap *>(RiAllocate(sizeof(RtShadowMap)));
    std::memset((void *)m, 0, sizeof *m);
    m->type = type;
    m->valid = 1;
    m->resolution = m->requestedResolution = N;
    // One block holds the depths of all faces, one after the other, and face f starts at f * N *
    // N. Only faces[0] therefore holds the pointer that was allocated.
    auto *all = static_cast<RtDouble *>(RiAllocate(sizeof(RtDouble) * N * N * faces));
    for (RtInt32 f = 0; f < faces; ++f) {
        RtDouble *d = all + (size_t)f * N * N;
        for (RtInt32 y = 0; y < N; ++y)
            for (RtInt32 x = 0; x < N; ++x) d[y * N + x] = depthAt(f, x, y);
        // The window bounds are inclusive, so a full face ends at N - 1.
        m->faces[f] = RtShadowMapFace{d, 0, N - 1, 0, N - 1};
    }
    RiLightShadowMapSetSampling(m, 0, 16, 8, 0); // g = 2: a 4 x 4 grid
    return m;
}

// Spot light at the origin looking down -z with a 90 degree cone: an
// occluder at distance 5 covers the columns left of the middle.
RtShadowMap *spotHalfPlane() {
    // Spot depths are squared distances: 25 stands for the occluder at 5. The point (-5, 0, -10)
    // has 125 and lies behind it, (-1, 0, -2) has 5 and lies in front. The 1e20 is beyond any
    // point used here.
    RtShadowMap *m = handMap(RI_SHADOW_MAP_SPOT, 1, [](RtInt32, RtInt32 x, RtInt32) { return x < N / 2 ? 25.0 : 1e20; });
    const RtDouble dir[3] = {0, 0, -1}, up[3] = {0, 1, 0};
    std::memcpy(m->direction, dir, sizeof dir);
    std::memcpy(m->viewDirection, dir, sizeof dir);
    std::memcpy(m->up, up, sizeof up);
    m->angle = 90;
    RiLightCalculateScreen(dir, up, m->screenX, m->screenY);
    // At 90 degrees the tangent of half the cone is 1, so the view spans -1 to 1 at distance 1.
    // Axes of half length bring that span to 1, one map width.
    for (int i = 0; i < 3; ++i) m->screenX[i] *= 0.5, m->screenY[i] *= 0.5;
    return m;
}

// Orthographic view from (0,0,10) down -z over a 10 x 10 window, near 1: an
// occluder 4 beyond the near plane covers x < 0.
RtShadowMap *orthoHalfPlane() {
    // Unlike on the spot map, this depth is linear and counted from the near plane. A point at z =
    // 0 is 10 - 1 = 9 deep and shadowed by 4; one at z = 7 is 2 deep and lit.
    RtShadowMap *m = handMap(RI_SHADOW_MAP_ORTHO_MADE, 1, [](RtInt32, RtInt32 x, RtInt32) { return x < N / 2 ? 4.0 : 1e20; });
    const RtDouble dir[3] = {0, 0, -1}, centre[3] = {0, 0, 10}, x[3] = {1, 0, 0}, y[3] = {0, -1, 0};
    std::memcpy(m->viewDirection, dir, sizeof dir);
    std::memcpy(m->centre, centre, sizeof centre);
    std::memcpy(m->screenX, x, sizeof x);
    std::memcpy(m->screenY, y, sizeof y);
    m->size = 10;
    // Must stay the reciprocal of size, as both are set by hand.
    m->inverseSize = 0.1;
    m->nearClip = 1;
    return m;
}

// L is the unit vector from the point to a light at the origin, and d the distance between them.
// The -1 is no valid visibility, so a call that succeeds without writing a result fails the
// comparison in the test.
RtDouble visibilityAt(RtShadowMap *m, const RtDouble P[3]) {
    const RtDouble d = std::sqrt(P[0] * P[0] + P[1] * P[1] + P[2] * P[2]);
    const RtDouble L[3] = {-P[0] / d, -P[1] / d, -P[2] / d};
    RtDouble v = -1;
    EXPECT_EQ(RiLightPointToPointSoftShadow(m, P, L, nullptr, d, &v), 0u);
    return v;
}

// A test that replaces the filter hook puts the old one into saved first, because TearDown writes
// saved back. That happens there and not at the end of the test so that it also covers a test left
// early by a failed ASSERT.
class ShadowLookupTest : public ShaderTest {
protected:
    void TearDown() override {
        state->hooks.shadowFilterCount = saved;
        ShaderTest::TearDown();
    }
    RtFunc saved = nullptr;
};

// On the edge the sample grid straddles the middle column: 8 of its 16 samples meet the occluder,
// which gives exactly 0.5.
TEST_F(ShadowLookupTest, HalfPlaneOccluder) {
    struct Case {
        const char *what;
        bool ortho;
        RtDouble P[3];
        RtDouble visibility;
    } cases[] = {
        {"spot behind", false, {-5, 0, -10}, 0.0}, {"spot beside", false, {5, 0, -10}, 1.0},
        {"spot in front", false, {-1, 0, -2}, 1.0}, {"spot edge", false, {0, 0, -10}, 0.5},
        {"ortho behind", true, {-2, 0, 0}, 0.0},    {"ortho beside", true, {2, 0, 0}, 1.0},
        {"ortho in front", true, {-2, 0, 7}, 1.0},  {"ortho edge", true, {0, 0, 0}, 0.5},
    };
    RtShadowMap *spot = spotHalfPlane(), *ortho = orthoHalfPlane();
    for (const Case &c : cases)
        EXPECT_DOUBLE_EQ(visibilityAt(c.ortho ? ortho : spot, c.P), c.visibility) << c.what;
    RiLightShadowMapDestroy(spot);
    RiLightShadowMapDestroy(ortho);
}

TEST_F(ShadowLookupTest, GridFollowsTheSizes) {
    struct Case {
        RtInt32 resolution, count;
        RtDouble softness;
        RtInt32 columns, rows;
    } cases[] = {
        {1024, 1, 1, 1, 1}, // one sample
        {1024, 3, 1, 4, 4}, // large filter: 4 g squared = 64
        {1024, 8, 1, 8, 8},
        {256, 8, 1, 8, 8},  // small filter: never below the count
        {256, 0, 1, 1, 1},
    };
    for (const Case &c : cases) {
        // A zeroed map with a resolution is enough, as setting the sampling needs no depths.
        RtShadowMap m{};
        m.resolution = c.resolution;
        EXPECT_EQ(RiLightShadowMapSetSampling(&m, 0.01, c.count, c.softness, 0.2), 0u);
        EXPECT_EQ(m.columns, c.columns) << c.resolution << "/" << c.count;
        EXPECT_EQ(m.rows, c.rows) << c.resolution << "/" << c.count;
        // The depth factor is 1 minus the last argument, here 1 - 0.2. The step divides the full
        // filter width, twice the half width, by the columns.
        EXPECT_DOUBLE_EQ(m.depthFactor, 0.8);
        EXPECT_DOUBLE_EQ(m.step[0], 2 * m.halfWidth[0] / c.columns);
    }
    EXPECT_EQ(RiLightShadowMapSetSampling(nullptr, 0, 1, 1, 0), 0u);
}

struct Call {
    RtInt32 face;
    RtInt32 window[4];
};
// Global because the hook is a plain function with no place for data of the test's own; a test
// clears it before it looks.
std::vector<Call> calls;

// The face number comes from subtracting pointers, which works because face points into
// map->faces. Reporting 0 occluded out of 1 makes the lookup see light with a total that is not
// zero. The cast to RtFunc hides a wrong parameter list from the compiler, so this one must be
// kept in step with the hook by hand.
RtInt32 recordCount(RtShadowMap *map, const RtShadowMapFace *face, RtDouble, RtDouble, RtDouble, const RtInt32 w[4],
                    RtInt32 *occ, RtInt32 *tot) {
    calls.push_back(Call{(RtInt32)(face - map->faces), {w[0], w[1], w[2], w[3]}});
    *occ = 0;
    *tot = 1;
    return 1;
}

TEST_F(ShadowLookupTest, WindowMissingTheStoredDataIsLitWithoutSampling) {
    saved = state->hooks.shadowFilterCount;
    RtShadowMap *m = spotHalfPlane();
    m->faces[0].xmax = 3; // only the first columns hold data
    calls.clear();
    state->hooks.shadowFilterCount = (RtFunc)recordCount;
    // The map covers x / 10 from -1 to 1 with 64 columns. The first point falls at (0.8 + 1) / 2 x
    // 64 = 57.6, far from the stored columns 0 to 3; the second falls at 3.2 and touches them.
    const RtDouble far[3] = {8, 0, -10}, near[3] = {-9, 0, -10};
    EXPECT_EQ(visibilityAt(m, far), 1.0);
    EXPECT_TRUE(calls.empty());
    visibilityAt(m, near);
    EXPECT_EQ(calls.size(), 1u);
    RiLightShadowMapDestroy(m);
}

TEST_F(ShadowLookupTest, OmniSamplesNeighbouringFacesNearAnEdge) {
    saved = state->hooks.shadowFilterCount;
    RtShadowMap *m = handMap(RI_SHADOW_MAP_OMNI, 6, [](RtInt32, RtInt32, RtInt32) { return 1e10; });
    state->hooks.shadowFilterCount = (RtFunc)recordCount;
    // A window is centred on the point: 30 to 34 around column 32 in the middle of the face. At
    // 0.98 the centre is (1 - 0.98) / 2 x 64 = 0.64, so the window is cut at 0 and the strip
    // beyond the edge is looked up on the neighbour, at its columns 63 to 64. At the corner this
    // happens in both directions, which brings in a third face.
    struct Case {
        const char *what;
        RtDouble v[3];
        std::vector<Call> want;
    } cases[] = {
        {"middle of +x", {1, 0, 0}, {{0, {30, 34, 30, 34}}}},
        {"near the +x/+y edge", {1, 0.98, 0}, {{0, {0, 3, 30, 34}}, {2, {63, 64, 30, 34}}}},
        {"near the +x/+y/+z corner",
         {1, 0.98, 0.98},
         {{0, {0, 3, 0, 3}}, {2, {63, 64, 0, 3}}, {4, {61, 64, 0, 1}}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        calls.clear();
        RtDouble P[3] = {c.v[0], c.v[1], c.v[2]};
        visibilityAt(m, P);
        ASSERT_EQ(calls.size(), c.want.size());
        for (size_t i = 0; i < calls.size(); ++i) {
            EXPECT_EQ(calls[i].face, c.want[i].face);
            for (int j = 0; j < 4; ++j) EXPECT_EQ(calls[i].window[j], c.want[i].window[j]) << i << "/" << j;
        }
    }
    RiLightShadowMapDestroy(m);
}

TEST_F(ShadowLookupTest, ApproximationModes) {
    // Mode 1 goes with a settled answer. Shadow under the transparent flag gives 2 instead, while
    // a lit point stays at 1 with or without it, and a partly covered point gives 3 in both
    // settings.
    struct Case {
        const char *what;
        RtDouble P[3];
        bool transparent;
        RtInt32 mode;
        RtDouble visibility;
    } cases[] = {
        {"shadowed", {-5, 0, -10}, false, 1, 0.0}, {"shadowed, transparent", {-5, 0, -10}, true, 2, 0.0},
        {"lit", {5, 0, -10}, false, 1, 1.0},       {"lit, transparent", {5, 0, -10}, true, 1, 1.0},
        {"edge", {0, 0, -10}, false, 3, 0.5},      {"edge, transparent", {0, 0, -10}, true, 3, 0.5},
    };
    RtShadowMap *m = spotHalfPlane();
    RtLight light{};
    light.shadowData = m;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The context caches the result, so one shared between cases would return the answer of
        // the first.
        RtLightContext ctx{};
        ctx.light = &light;
        std::memcpy(ctx.point, c.P, sizeof ctx.point);
        ctx.noNormal = 1;
        ctx.shadowFlags = c.transparent ? RI_SHADOW_FLAG_TRANSPARENT : 0;
        RtLightSample sample{};
        const RtDouble d = std::sqrt(c.P[0] * c.P[0] + c.P[1] * c.P[1] + c.P[2] * c.P[2]);
        for (int i = 0; i < 3; ++i) sample.direction[i] = -c.P[i] / d;
        sample.distance = d;
        RtInt32 visible = -1, mode = -1;
        EXPECT_EQ(RiLightApproximateHardShadow(&light, &ctx, &sample, &visible, &mode), 0u);
        EXPECT_EQ(mode, c.mode);
        // The tolerance lets an edge point come out at 0.25 or 0.75 as well as 0.5. Fully lit and
        // fully shadowed points have to match exactly, which the next check sees to.
        EXPECT_NEAR(sample.visibility, c.visibility, 0.26);
        if (c.visibility == 0.0 || c.visibility == 1.0) {
            EXPECT_EQ(sample.visibility, c.visibility);
        }
        EXPECT_EQ(visible, sample.visibility > 0);
        // The result is cached in the context.
        mode = -1;
        // Both outputs are spoilt first, so the second call has to write them again from the
        // cache.
        sample.visibility = -1;
        EXPECT_EQ(RiLightApproximateHardShadow(&light, &ctx, &sample, &visible, &mode), 0u);
        EXPECT_EQ(mode, c.mode);
        EXPECT_EQ(sample.visibility, ctx.cachedVisibility);
    }
    // Without valid data: mode 3, lit.
    m->valid = 0;
    // A new context has nothing cached, so the answer has to come from the map, which the light
    // still refers to. The sample starts at visibility 0, so the 1 must have been written.
    RtLightContext ctx{};
    RtLightSample sample{};
    RtInt32 visible = 0, mode = 0;
    EXPECT_EQ(RiLightApproximateHardShadow(&light, &ctx, &sample, &visible, &mode), 0u);
    EXPECT_EQ(mode, 3);
    EXPECT_EQ(sample.visibility, 1.0);
    RiLightShadowMapDestroy(m);
}

} // namespace
