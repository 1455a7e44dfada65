// Analytic footprints of anti-aliasing contexts: the s,t half-axes of a
// screen sample, their decomposition into rectangles, pixel-plane corners on
// the tangent plane, the growth of a footprint after a mirror bounce, the
// bounded hit stack, and the shadow method's carrying of the enclosing
// footprint onto an occluder.
#include <array>
#include <cctype>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quarn/riaa.h"
#include "quarn/rishadesetup.h"
#include "rishader/shadint.h"
#include "shader/shader_fixture.h"

namespace {

using Vec = std::array<double, 3>;

constexpr RtStatus NO_FOOTPRINT = 0x20000102u;
constexpr RtStatus DEGENERATE = 0x2000000Au;

double dot(const double *a, const double *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

class AAFootprintTest : public ShaderTest {
protected:
    void SetUp() override {
        ShaderTest::SetUp();
        const RtPoint from = {0, 0, 0}, to = {0, 0, 1}, up = {0, 1, 0};
        ASSERT_EQ(RiViewSetPinhole(nullptr, from, to, up, 2, 60), 0u);
        ASSERT_EQ(RiViewSetResolution(nullptr, 64, 48, 1), 0u);
        ASSERT_EQ(RiViewEvaluate(nullptr), 0u);
        ASSERT_EQ(RiShadingInitialiseImage(2), 0u);
        aa = RtAAState{};
        aa.method = 4;
        aa.sampleHalfWidth = 0.5 / 64;
        aa.sampleHalfHeight = 0.5 / 48;
        aa.enabled = 1;
        RtShadingGlobals *g = globals();
        g->Pw = pw, g->N = n, g->P = pw, g->dPds = dPds, g->dPdt = dPdt;
        g->xi = 0.5, g->yi = 0.5;
        g->s = 0.25, g->t = 0.75;
        g->ds = 2, g->dt = 3;
        setVec(dPds, {1, 0, 0});
        setVec(dPdt, {0, 1, 0});
        setVec(g->E, {0, 0, 0});
        g->transform = nullptr;
    }
    void TearDown() override {
        RtShadingGlobals *g = globals();
        g->Pw = g->PwStore, g->N = g->NStore, g->P = g->PStore, g->dPds = g->dPdsStore, g->dPdt = g->dPdtStore;
        for (RtAAContext *c : contexts) RiAAContextDestroy(c);
        RiShadingTerminateImage();
        ShaderTest::TearDown();
    }
    static void setVec(double *out, const Vec &v) { std::memcpy(out, v.data(), sizeof(double) * 3); }

    // A context with the methods of the kind, bound to the test's state.
    RtAAContext *context(RtInt32 kind, bool pixelPlane = true) {
        RtAAContext *c = RiAAContextCreate();
        EXPECT_NE(c, nullptr);
        if (!c) return nullptr;
        contexts.push_back(c);
        EXPECT_EQ(RiAASTAnalyticConfigure(c, kind), 0u);
        if (pixelPlane) {
            EXPECT_EQ(RiAAPPAnalyticConfigure(c, kind), 0u);
        }
        data(c)->state = &aa;
        return c;
    }
    static RtAAAnalyticData *data(RtAAContext *c) { return static_cast<RtAAAnalyticData *>(c->methodData); }
    RtStatus event(RtAAContext *c, RtNat32 id, RtInt32 kind, void *datum = nullptr) {
        return reinterpret_cast<RtAAEventMethod>(c->handleEvent)(state, c, id, datum, kind);
    }
    RtStatus rects(RtAAContext *c, RtInt32 mode, RtInt32 clamp, RtInt32 *count, RtDouble **out) {
        aa.stFootprintValid = 0;
        return reinterpret_cast<RtAASTRectsMethod>(c->getDecomposedSTArea)(c, mode, 0.45, clamp, count, out);
    }
    RtStatus corners(RtAAContext *c, RtInt32 *count, RtDouble **out) {
        return reinterpret_cast<RtAACoordsMethod>(c->getSPPCoordsPw)(c, count, out);
    }
    // The point where the ray through screen (x, y) meets the plane z = depth.
    static Vec onPlaneZ(double x, double y, double depth) {
        const RtHPoint a = {x, y, 0, 1}, b = {x, y, 1, 1};
        double p[3], q[3];
        RiViewProjectScreenToWorld(a, p);
        RiViewProjectScreenToWorld(b, q);
        const double t = (depth - p[2]) / (q[2] - p[2]);
        return {p[0] + t * (q[0] - p[0]), p[1] + t * (q[1] - p[1]), p[2] + t * (q[2] - p[2])};
    }
    static void screenOf(const Vec &w, double *x, double *y) {
        RtHPoint h = {0, 0, 0, 0};
        RiViewProjectWorldToScreen(w.data(), h);
        *x = h[0] / h[3], *y = h[1] / h[3];
    }
    // Width of the footprint: the distance between corners A and B.
    static double spread(const RtDouble *p) {
        const double d[3] = {p[0] - p[3], p[1] - p[4], p[2] - p[5]};
        return std::sqrt(dot(d, d));
    }

    RtAAState aa{};
    double pw[3] = {0, 0, 10}, n[3] = {0, 0, -1}, dPds[3] = {}, dPdt[3] = {};
    std::vector<RtAAContext *> contexts;
};

// ---- The s,t half-axes of a screen sample ---------------------------------------------------

TEST_F(AAFootprintTest, ScreenSampleAxesInvertTheScreenMapOfThePlane) {
    RtAAContext *c = context(RI_AA_KIND_SCREEN);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(event(c, 1, RI_AA_KIND_SCREEN), 0u);
    const Vec p = onPlaneZ(0.5, 0.5, 10);
    setVec(pw, p);
    // The screen map of s and t by central differences, inverted by hand:
    // world moves ds per unit s along dPds and dt per unit t along dPdt.
    const double h = 1e-3;
    double x0, y0, x1, y1, x2, y2, x3, y3;
    screenOf({p[0] + h, p[1], p[2]}, &x0, &y0);
    screenOf({p[0] - h, p[1], p[2]}, &x1, &y1);
    screenOf({p[0], p[1] + h, p[2]}, &x2, &y2);
    screenOf({p[0], p[1] - h, p[2]}, &x3, &y3);
    const double ds = globals()->ds, dt = globals()->dt;
    const double j00 = (x0 - x1) / (2 * h) * ds, j10 = (y0 - y1) / (2 * h) * ds;
    const double j01 = (x2 - x3) / (2 * h) * dt, j11 = (y2 - y3) / (2 * h) * dt;
    const double det = j00 * j11 - j01 * j10;
    const double hw = aa.sampleHalfWidth, hh = aa.sampleHalfHeight;
    const double A[2] = {(j11 * hw - j01 * hh) / det, (-j10 * hw + j00 * hh) / det};
    const double B[2] = {(j11 * hw + j01 * hh) / det, (-j10 * hw - j00 * hh) / det};

    RtInt32 count = 1;
    RtDouble *r = nullptr;
    ASSERT_EQ(rects(c, 1, 0, &count, &r), 0u);
    const RtAAAnalyticData *d = data(c);
    for (int i = 0; i < 2; ++i) {
        EXPECT_NEAR(d->axisA[i], A[i], 1e-4 * std::fabs(A[0] + A[1]) + 1e-9) << i;
        EXPECT_NEAR(d->axisB[i], B[i], 1e-4 * std::fabs(A[0] + A[1]) + 1e-9) << i;
    }
    ASSERT_EQ(count, 1);
    const double hs = std::max(std::fabs(A[0]), std::fabs(B[0])), ht = std::max(std::fabs(A[1]), std::fabs(B[1]));
    EXPECT_NEAR(r[0], 0.25 - hs, 1e-6);
    EXPECT_NEAR(r[1], 0.25 + hs, 1e-6);
    EXPECT_NEAR(r[2], 0.75 - ht, 1e-6);
    EXPECT_NEAR(r[3], 0.75 + ht, 1e-6);

    // The s,t polygon follows the sample's rays to the plane: the same axes.
    aa.stFootprintValid = 0;
    RtInt32 n4 = 0;
    RtDouble *pts = nullptr;
    ASSERT_EQ(reinterpret_cast<RtAASTPolyMethod>(c->getSTAreaPoly)(c, 3, &n4, &pts), 0u);
    ASSERT_EQ(n4, 4);
    EXPECT_NEAR(pts[0] - 0.25, A[0], 1e-3 * std::fabs(A[0]));
    EXPECT_NEAR(pts[1] - 0.75, A[1], 1e-3 * std::fabs(A[1]));
    EXPECT_NEAR(pts[3] - 0.25, B[0], 1e-3 * std::fabs(B[0]));
    EXPECT_NEAR(pts[4] - 0.75, B[1], 1e-3 * std::fabs(B[1]));
}

TEST_F(AAFootprintTest, DegenerateParameterisationGivesTheFallbackAxes) {
    RtAAContext *c = context(RI_AA_KIND_SCREEN);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(event(c, 1, RI_AA_KIND_SCREEN), 0u);
    globals()->ds = globals()->dt = 0;
    RtInt32 count = 1;
    RtDouble *r = nullptr;
    EXPECT_EQ(rects(c, 1, 0, &count, &r), DEGENERATE);
    EXPECT_EQ(data(c)->axisA[0], 1e-5);
    EXPECT_EQ(data(c)->axisA[1], 1e-5);
    EXPECT_EQ(data(c)->axisB[0], 1e-5);
    EXPECT_EQ(data(c)->axisB[1], -1e-5);
}

// ---- Decomposition into rectangles ---------------------------------------------------------

struct SplitCase {
    const char *name;
    double A[2], B[2];
    RtInt32 mode, capacity;
    RtInt32 expected;
};

class AAFootprintSplit : public AAFootprintTest, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(AAFootprintSplit, CountsAndPlacesAlongTheLongDiagonal) {
    const SplitCase &k = GetParam();
    RtAAContext *c = context(RI_AA_KIND_SCREEN, false);
    ASSERT_NE(c, nullptr);
    RtAAAnalyticData *d = data(c);
    RtInt32 count = k.capacity;
    RtDouble *r = nullptr;
    // Axes given as computed for this sample.
    d->axisA[0] = k.A[0], d->axisA[1] = k.A[1], d->axisB[0] = k.B[0], d->axisB[1] = k.B[1];
    aa.stFootprintValid = 1;
    ASSERT_EQ(reinterpret_cast<RtAASTRectsMethod>(c->getDecomposedSTArea)(c, k.mode, 0.45, 0, &count, &r), 0u);
    EXPECT_EQ(count, k.expected) << k.name;
    // The long diagonal of the parallelogram runs through the centre along
    // the longer of -B - A and B - A; every centre lies on it, spread
    // symmetrically about the sample's s,t.
    const double D1[2] = {-k.B[0] - k.A[0], -k.B[1] - k.A[1]}, D2[2] = {k.B[0] - k.A[0], k.B[1] - k.A[1]};
    const double *L = D1[0] * D1[0] + D1[1] * D1[1] >= D2[0] * D2[0] + D2[1] * D2[1] ? D1 : D2;
    double sumS = 0, sumT = 0;
    for (RtInt32 i = 0; i < count; ++i) {
        const double cs = (r[6 * i] + r[6 * i + 1]) / 2 - 0.25, ct = (r[6 * i + 2] + r[6 * i + 3]) / 2 - 0.75;
        EXPECT_NEAR(cs * L[1] - ct * L[0], 0, 1e-9) << k.name << " rectangle " << i;
        sumS += cs, sumT += ct;
    }
    EXPECT_NEAR(sumS, 0, 1e-9);
    EXPECT_NEAR(sumT, 0, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(
    AAFootprint, AAFootprintSplit,
    ::testing::Values(
        // The bounding box is at most 45% larger than the parallelogram.
        SplitCase{"diamond", {0.1, 0.1}, {0.1, -0.1}, 1, 6, 1},
        // A thin footprint along the diagonal: capped at the capacity.
        SplitCase{"thin diagonal boxes", {0.1, 0.1}, {0.11, 0.09}, 1, 6, 6},
        SplitCase{"thin diagonal boxes, 3 allowed", {0.1, 0.1}, {0.11, 0.09}, 1, 3, 3},
        SplitCase{"thin diagonal squares", {0.1, 0.1}, {0.11, 0.09}, 2, 18, 18},
        // Aligned exactly with s: one box, floor(span / w0 + 0.9) squares
        // (span 0.2, w0 = area / |L| = 0.004 / 0.2).
        SplitCase{"s-aligned boxes", {0.1, 0.01}, {0.1, -0.01}, 1, 18, 1},
        SplitCase{"s-aligned squares", {0.1, 0.01}, {0.1, -0.01}, 2, 18, 10},
        SplitCase{"s-aligned squares capped", {0.1, 0.01}, {0.1, -0.01}, 2, 6, 6}),
    [](const ::testing::TestParamInfo<SplitCase> &i) {
        std::string s = i.param.name;
        for (char &ch : s)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return s;
    });

TEST_F(AAFootprintTest, OneRectangleClampsAndScalesItsHalfWidths) {
    RtAAContext *c = context(RI_AA_KIND_SCREEN, false);
    ASSERT_NE(c, nullptr);
    RtAAAnalyticData *d = data(c);
    struct Case {
        double a;         // both axes (a, a) and (a, -a)
        RtInt32 clamp;
        double scale;
        double expected;  // half width in s and t
    } cases[] = {
        {0.001, 0, 1.0, 0.001},  // as computed
        {0.001, 1, 1.0, 0.01},   // widened to the texture's half texel
        {0.8, 1, 1.0, 0.4999},   // narrowed
        {0.8, 0, 1.0, 0.8},
        {0.02, 0, 2.0, 0.04},    // a footprint scale other than 1 multiplies
    };
    aa.minimumSHalfWidth = aa.minimumTHalfWidth = 0.01;
    for (const Case &k : cases) {
        d->axisA[0] = d->axisA[1] = k.a, d->axisB[0] = k.a, d->axisB[1] = -k.a;
        d->footprintScale = k.scale;
        d->footprintScaled = k.scale != 1.0;
        aa.stFootprintValid = 1;
        RtInt32 count = 1;
        RtDouble *r = nullptr;
        ASSERT_EQ(reinterpret_cast<RtAASTRectsMethod>(c->getDecomposedSTArea)(c, 1, 0.45, k.clamp, &count, &r), 0u);
        ASSERT_EQ(count, 1);
        EXPECT_NEAR((r[1] - r[0]) / 2, k.expected, 1e-12) << k.a << " clamp " << k.clamp;
        EXPECT_NEAR((r[3] - r[2]) / 2, k.expected, 1e-12) << k.a << " clamp " << k.clamp;
    }
}

// ---- Pixel-plane corners -------------------------------------------------------------------

TEST_F(AAFootprintTest, PixelPlaneCornersLieOnTheTangentPlane) {
    RtAAContext *c = context(RI_AA_KIND_SCREEN);
    ASSERT_NE(c, nullptr);
    state->controls.aaFlags |= 0x20;
    ASSERT_EQ(event(c, 1, RI_AA_KIND_SCREEN), 0u);
    const double len = std::sqrt(0.3 * 0.3 + 0.2 * 0.2 + 1);
    setVec(n, {0.3 / len, -0.2 / len, -1 / len});
    globals()->xi = 0.3, globals()->yi = 0.6;
    setVec(pw, onPlaneZ(0.3, 0.6, 10));
    RtInt32 count = 0;
    RtDouble *p = nullptr;
    ASSERT_EQ(corners(c, &count, &p), 0u);
    ASSERT_EQ(count, 4);
    const double plane = dot(n, pw);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(dot(n, p + 3 * k), plane, 1e-9) << k;
    // Mirrored corners: the four form a parallelogram around the point.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(p[i] + p[6 + i], p[3 + i] + p[9 + i], 1e-9);
    EXPECT_GT(spread(p), 0);
}

TEST_F(AAFootprintTest, PlaneMetEdgeOnGivesNoFootprint) {
    RtAAContext *c = context(RI_AA_KIND_SCREEN);
    ASSERT_NE(c, nullptr);
    state->controls.aaFlags |= 0x20;
    state->setup.perspective = 1;
    ASSERT_EQ(event(c, 1, RI_AA_KIND_SCREEN), 0u);
    // The eye ray through the point runs along the plane.
    RtData edges{};
    ASSERT_EQ(RiViewParamGet(14, &edges), 0u);
    const auto *U = static_cast<const double *>(edges.u.ptr);
    ASSERT_NE(U, nullptr);
    for (int i = 0; i < 3; ++i) aa.eyeToScreenCentre[i] = -(0.5 * U[i] + 0.5 * U[3 + i]) + (i == 2 ? 1 : 0);
    setVec(n, {1, 0, 0});
    setVec(pw, {0, 0, 10});
    RtInt32 count = 7;
    RtDouble *p = nullptr, *normals = nullptr;
    EXPECT_EQ(reinterpret_cast<RtAACoordsNMethod>(c->getSPPCoordsPwN)(c, &count, &p, &normals), NO_FOOTPRINT);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(reinterpret_cast<RtAAPPPolyMethod>(c->getPPAreaPoly)(c, 3), nullptr);
}

// ---- Rays ------------------------------------------------------------------------------------

TEST_F(AAFootprintTest, FlatMirrorFootprintGrowsWithTheDistanceTravelled) {
    state->controls.aaFlags |= 0x40;
    RtAAContext *ray = context(RI_AA_KIND_REFLECTED);
    RtAAContext *screen = context(RI_AA_KIND_SCREEN);
    ASSERT_NE(ray, nullptr);
    ASSERT_NE(screen, nullptr);
    state->controls.aaFlags |= 0x20;
    ASSERT_EQ(event(screen, 1, RI_AA_KIND_SCREEN), 0u);
    ASSERT_EQ(event(ray, 1, RI_AA_KIND_REFLECTED), 0u);

    // Seen directly at 10 and at 15.
    RtInt32 count = 0;
    RtDouble *p = nullptr;
    setVec(pw, onPlaneZ(0.5, 0.5, 10));
    ASSERT_EQ(corners(screen, &count, &p), 0u);
    const double at10 = spread(p);
    setVec(pw, onPlaneZ(0.5, 0.5, 15));
    ASSERT_EQ(corners(screen, &count, &p), 0u);
    const double at15 = spread(p);

    // Bounce off a mirror at z = 10 and land on a plane at z = 5: the path
    // is 15 long.
    setVec(pw, onPlaneZ(0.5, 0.5, 10));
    const double out[3] = {0, 0, -1};
    RtAARayEventData datum = {out, pw};
    ASSERT_EQ(event(ray, 16, RI_AA_KIND_REFLECTED, &datum), 0u);
    setVec(pw, {pw[0], pw[1], 5});
    setVec(n, {0, 0, 1});
    ASSERT_EQ(corners(ray, &count, &p), 0u);
    ASSERT_EQ(count, 4);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(p[3 * k + 2], 5, 1e-9);
    EXPECT_NEAR(spread(p), at15, 1e-9 * at15);
    EXPECT_GT(spread(p), at10 * 1.4);
    ASSERT_EQ(event(ray, 17, RI_AA_KIND_REFLECTED), 0u);
    EXPECT_EQ(data(ray)->hitDepth, 0);

    // Without flag 0x40 a ray has no pixel-plane footprint for the image.
    ASSERT_EQ(event(ray, 2, RI_AA_KIND_REFLECTED), 0u);
    state->controls.aaFlags &= ~0x40u;
    ASSERT_EQ(event(ray, 1, RI_AA_KIND_REFLECTED), 0u);
    EXPECT_EQ(corners(ray, &count, &p), NO_FOOTPRINT);
    EXPECT_EQ(reinterpret_cast<RtAAPPPolyMethod>(ray->getPPAreaPoly)(ray, 3), nullptr);
    ASSERT_EQ(event(ray, 2, RI_AA_KIND_REFLECTED), 0u);
    RtInt32 after = 0;
    EXPECT_EQ(corners(ray, &after, &p), 0u);
    EXPECT_EQ(after, 4);
}

TEST_F(AAFootprintTest, HitStackRefusesBouncesBeyondItsCapacityAndStaysBalanced) {
    RtAAContext *ray = context(RI_AA_KIND_REFLECTED);
    ASSERT_NE(ray, nullptr);
    ASSERT_EQ(event(ray, 1, RI_AA_KIND_REFLECTED), 0u);
    RtAAAnalyticData *d = data(ray);
    const RtInt32 capacity = d->hitCapacity;
    ASSERT_GT(capacity, 0);
    const double out[3] = {0, 0, -1};
    RtAARayEventData datum = {out, pw};
    for (RtInt32 i = 0; i < capacity; ++i) EXPECT_EQ(event(ray, 16, RI_AA_KIND_REFLECTED, &datum), 0u) << i;
    capturedDiagnostics().clear();
    EXPECT_EQ(event(ray, 14, RI_AA_KIND_REFLECTED, &datum), SH_REFUSED);
    EXPECT_EQ(event(ray, 16, RI_AA_KIND_REFLECTED, &datum), SH_REFUSED);
    EXPECT_FALSE(capturedDiagnostics().empty());
    EXPECT_EQ(d->hitDepth, capacity);
    // The refused bounces close first; the recorded ones after them.
    EXPECT_EQ(event(ray, 15, RI_AA_KIND_REFLECTED), 0u);
    EXPECT_EQ(event(ray, 17, RI_AA_KIND_REFLECTED), 0u);
    EXPECT_EQ(d->hitDepth, capacity);
    for (RtInt32 i = 0; i < capacity; ++i) event(ray, 17, RI_AA_KIND_REFLECTED);
    EXPECT_EQ(d->hitDepth, 0);
    EXPECT_EQ(event(ray, 17, RI_AA_KIND_REFLECTED), 0u);
    EXPECT_EQ(d->hitDepth, 0);
    // A bounce before the image made the stack is refused too.
    ASSERT_EQ(event(ray, 2, RI_AA_KIND_REFLECTED), 0u);
    EXPECT_EQ(event(ray, 16, RI_AA_KIND_REFLECTED, &datum), SH_REFUSED);
}

TEST_F(AAFootprintTest, SecondaryRayLeavingOnTheIncomingSideIsAReflection) {
    RtAAContext *ray = context(RI_AA_KIND_REFLECTED);
    ASSERT_NE(ray, nullptr);
    ASSERT_EQ(event(ray, 1, RI_AA_KIND_REFLECTED), 0u);
    setVec(globals()->unitI, {0, 0, 1});
    struct Case {
        Vec direction;
        RtInt32 reflection;
    } cases[] = {{{0, 0, -1}, 1}, {{0.1, 0, -1}, 1}, {{0, 0, 1}, 0}, {{0.2, 0, 1}, 0}};
    for (const Case &k : cases) {
        RtAARayEventData datum = {k.direction.data(), pw};
        ASSERT_EQ(event(ray, 18, RI_AA_KIND_SECONDARY, &datum), 0u);
        EXPECT_EQ(data(ray)->hits[0].reflection, k.reflection) << k.direction[0] << "," << k.direction[2];
        ASSERT_EQ(event(ray, 19, RI_AA_KIND_SECONDARY), 0u);
    }
}

// ---- Shadows -----------------------------------------------------------------------------------

TEST_F(AAFootprintTest, ShadowMethodCarriesTheEnclosingFootprintOntoTheOccluder) {
    state->controls.aaFlags |= 0x20;
    RtAAContext *screen = context(RI_AA_KIND_SCREEN);
    RtAAContext *lights = context(RI_AA_KIND_LIGHTS);
    ASSERT_NE(screen, nullptr);
    ASSERT_NE(lights, nullptr);
    EXPECT_EQ(lights->handleEvent != nullptr, true);
    ASSERT_EQ(event(screen, 1, RI_AA_KIND_SCREEN), 0u);
    RtInt32 kinds[4] = {RI_AA_KIND_SCREEN};
    aa.kindStack = kinds;
    aa.kindStackDepth = 1;
    aa.contexts[RI_AA_KIND_SCREEN] = screen;
    aa.contexts[RI_AA_KIND_LIGHTS] = lights;

    // The receiving point: on the plane z = 10 through the sample.
    const Vec receiving = onPlaneZ(0.5, 0.5, 10);
    setVec(pw, receiving);
    setVec(globals()->Ng, {0, 0, -1});
    ASSERT_EQ(event(lights, 7, RI_AA_KIND_LIGHTS), 0u);
    RtInt32 count = 0;
    RtDouble *p = nullptr;
    ASSERT_EQ(corners(screen, &count, &p), 0u);
    const std::vector<double> enclosing(p, p + 12);

    // Outside a transparency shadow the decomposed area is the enclosing one.
    RtInt32 n1 = 1, n2 = 1;
    RtDouble *r1 = nullptr, *r2 = nullptr;
    ASSERT_EQ(rects(screen, 1, 0, &n1, &r1), 0u);
    const std::vector<double> direct(r1, r1 + 4);
    ASSERT_EQ(rects(lights, 1, 0, &n2, &r2), 0u);
    ASSERT_EQ(n2, 1);
    for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(r2[i], direct[i]) << i;

    // A shadow ray towards a light at z = 5 (distance 5) meets an occluder
    // at z = 7.5: every corner moves halfway towards the light-side point.
    RtAAShadowRecord shadow = {{0, 0, -1}, 5};
    aa.shadowRecord = &shadow;
    double occluderPw[3] = {receiving[0], receiving[1], 7.5}, occluderN[3] = {0, 0, -1};
    globals()->Pw = occluderPw, globals()->N = occluderN;
    ASSERT_EQ(corners(lights, &count, &p), 0u);
    ASSERT_EQ(count, 4);
    const double L[3] = {receiving[0], receiving[1], 5};
    for (int k = 0; k < 4; ++k)
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(p[3 * k + i], (enclosing[3 * k + i] + L[i]) / 2, 1e-9) << k;
    // The globals are the occluder's again afterwards.
    EXPECT_EQ(globals()->Pw, occluderPw);
    EXPECT_EQ(globals()->N, occluderN);
    EXPECT_EQ(globals()->Ng[2], -1);

    // The occluder's derivatives are carried to the receiving plane: twice
    // as far from the light, a step of the occluder's s spans twice the
    // receiving surface.
    const double ds = globals()->ds;
    ASSERT_EQ(rects(lights, 1, 0, &n2, &r2), 0u);
    EXPECT_NEAR(globals()->ds, 2 * ds, 1e-9);
    EXPECT_EQ(data(lights)->lightPointSet, 1);
    aa.shadowRecord = nullptr;
}

TEST_F(AAFootprintTest, ShadowMethodWithoutFlag0x400HasNoPolygonForTheImage) {
    RtAAContext *lights = context(RI_AA_KIND_LIGHTS);
    ASSERT_NE(lights, nullptr);
    const RtFunc pw0 = lights->getSPPCoordsPw, pwn0 = lights->getSPPCoordsPwN, poly0 = lights->getPPAreaPoly;
    ASSERT_EQ(event(lights, 1, RI_AA_KIND_LIGHTS), 0u);
    RtInt32 count = 0;
    RtDouble *p = nullptr;
    EXPECT_EQ(corners(lights, &count, &p), NO_FOOTPRINT);
    EXPECT_EQ(reinterpret_cast<RtAAPPPolyMethod>(lights->getPPAreaPoly)(lights, 3), nullptr);
    EXPECT_EQ(lights->getSPPCoordsPwN, pwn0);
    ASSERT_EQ(event(lights, 2, RI_AA_KIND_LIGHTS), 0u);
    EXPECT_EQ(lights->getSPPCoordsPw, pw0);
    EXPECT_EQ(lights->getPPAreaPoly, poly0);
}

} // namespace
