// Shade contexts (lazy groups, accessors, rings and point location), eye
// rays and the per-image and per-thread set-up.
#include <cmath>

#include "quarn/rishadevent.h"
#include "rishader/shadint.h"
#include "shader/setup_helpers.h"

namespace {

using Vec = std::array<double, 3>;

// Checks the status here, so that callers need to compare only the value.
Vec get3(RtStatus (*f)(RtShadeContext *, RtDouble *), RtShadeContext *c) {
    Vec v{};
    EXPECT_EQ(f(c, v.data()), 0u);
    return v;
}
// The value starts at -999, so an accessor that returns 0 without writing anything cannot pass for
// one that answered zero.
double get1(RtStatus (*f)(RtShadeContext *, RtDouble *), RtShadeContext *c) {
    double v = -999;
    EXPECT_EQ(f(c, &v), 0u);
    return v;
}

// Every context put in the contexts list is destroyed in TearDown, so a test registers what it
// creates and does not destroy it itself.
class ShadeContextTest : public SetupTest {
protected:
    // A context on the vertex of a triangle at the given corner.
    RtShadeContext *onVertex(const Vec &corner) {
        // The triangle runs from the corner one unit along x and one along y, at constant z. For
        // {3, 4, 2} the others are {4, 4, 2} and {3, 5, 2}, so only one vertex can match.
        RtPrim *p = polygon({corner, {corner[0] + 1, corner[1], corner[2]}, {corner[0], corner[1] + 1, corner[2]}});
        EXPECT_NE(p, nullptr);
        void *poly = firstPolygon(p);
        // The vertex is found by its position and not by its place in the list, so nothing depends
        // on where the polygon starts. The coordinates are copied unchanged, which makes the exact
        // comparison sound.
        for (void *v : corners(p, poly)) {
            RtData d{};
            RiVertexGetProperty(p, v, RI_VERT_WORLD, &d);
            Vec w;
            std::memcpy(w.data(), d.u.ptr, sizeof w);
            if (w == corner) {
                RtShadeContext *c = RiShadeContextCreate();
                EXPECT_NE(c, nullptr);
                RiShadeContextSetPrim(c, p);
                RiShadeContextSetVert(c, v);
                contexts.push_back(c);
                return c;
            }
        }
        // A null result comes with a recorded failure; callers stop on it with ASSERT_NE before
        // using the context.
        ADD_FAILURE() << "corner not found";
        return nullptr;
    }
    // The contexts go first, while what the base fixture set up is still there.
    void TearDown() override {
        for (RtShadeContext *c : contexts) RiShadeContextDestroy(c);
        SetupTest::TearDown();
    }
    std::vector<RtShadeContext *> contexts;
};

TEST_F(ShadeContextTest, ClearedContextAnswersZerosWithoutDeriving) {
    RtShadeContext *c = RiShadeContextCreate();
    ASSERT_NE(c, nullptr);
    contexts.push_back(c);
    // The flags are joined by OR here, so 0 means that no group is valid yet. After the clear they
    // are joined by AND, so 1 means that every one of them is.
    EXPECT_EQ(c->pointValid | c->texValid | c->paramValid | c->incidentValid | c->alphaValid, 0);
    // Clearing marks the groups as valid as well as zeroing them. The context has no primitive,
    // and with the flags set the accessors simply return the stored zeros.
    ASSERT_EQ(RiShadeContextClear(c), 0u);
    EXPECT_EQ(c->pointValid & c->texValid & c->paramValid & c->incidentValid & c->alphaValid, 1);
    using G1 = RtStatus (*)(RtShadeContext *, RtDouble *);
    for (G1 f : {(G1)RiShadeContextGetS, (G1)RiShadeContextGetT, (G1)RiShadeContextGetU, (G1)RiShadeContextGetDu,
                 (G1)RiShadeContextGetDs, (G1)RiShadeContextGetModI, (G1)RiShadeContextGetAlpha})
        EXPECT_EQ(get1(f, c), 0.0);
    EXPECT_EQ(get3(RiShadeContextGetP, c), (Vec{0, 0, 0}));
    EXPECT_EQ(get3(RiShadeContextGetdPdu, c), (Vec{0, 0, 0}));
    EXPECT_EQ(get3(RiShadeContextGetUnitI, c), (Vec{0, 0, 0}));
}

TEST_F(ShadeContextTest, VertexWithoutTextureOrParametricPropertiesDerivesDefaults) {
    RtShadeContext *c = onVertex({3, 4, 2});
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(get3(RiShadeContextGetPw, c), (Vec{3, 4, 2}));
    // Without texture properties s is taken from x and t from minus y, so the corner (3, 4, 2)
    // gives 3 and -4. The steps default to 1, and the parametric derivatives to the x and y axes.
    EXPECT_EQ(get1(RiShadeContextGetS, c), 3.0);
    EXPECT_EQ(get1(RiShadeContextGetT, c), -4.0);
    EXPECT_EQ(get1(RiShadeContextGetDs, c), 1.0);
    EXPECT_EQ(get1(RiShadeContextGetDt, c), 1.0);
    EXPECT_EQ(get1(RiShadeContextGetU, c), 0.0);
    EXPECT_EQ(get1(RiShadeContextGetDu, c), 1.0);
    EXPECT_EQ(get3(RiShadeContextGetdPdu, c), (Vec{1, 0, 0}));
    EXPECT_EQ(get3(RiShadeContextGetdPdv, c), (Vec{0, 1, 0}));
    EXPECT_EQ(c->texValid & c->paramValid & c->pointValid, 1);
}

TEST_F(ShadeContextTest, SettingThePointMakesTheTextureGroupDeriveAgain) {
    RtShadeContext *c = onVertex({3, 4, 2});
    ASSERT_NE(c, nullptr);
    // The point group is derived (and kept) before it is set by hand.
    EXPECT_EQ(get3(RiShadeContextGetPw, c), (Vec{3, 4, 2}));
    // Reading s first makes the texture group valid, so the value 7 below can come only from
    // deriving it again.
    EXPECT_EQ(get1(RiShadeContextGetS, c), 3.0);
    const RtDouble p[3] = {7, 8, 9};
    ASSERT_EQ(RiShadeContextSetP(c, p), 0u);
    // Setting the point clears the texture flag and computes nothing; the next read of s or t
    // derives from the new point, which gives 7 and -8.
    EXPECT_EQ(c->texValid, 0);
    EXPECT_EQ(get1(RiShadeContextGetS, c), 7.0);
    EXPECT_EQ(get1(RiShadeContextGetT, c), -8.0);
    // SetPw writes both points.
    const RtDouble w[3] = {1, 2, 3};
    // The point was set to {7, 8, 9} before, so reading {1, 2, 3} through GetP shows that this
    // setter replaced it too.
    ASSERT_EQ(RiShadeContextSetPw(c, w), 0u);
    EXPECT_EQ(get3(RiShadeContextGetP, c), (Vec{1, 2, 3}));
    EXPECT_EQ(get1(RiShadeContextGetS, c), 1.0);
}

TEST_F(ShadeContextTest, AlphaFallsBackToTheGlobalsUntilSet) {
    RtShadeContext *c = RiShadeContextCreate();
    ASSERT_NE(c, nullptr);
    contexts.push_back(c);
    // The context has no alpha of its own yet, so the accessor answers with the value in the
    // globals.
    globals()->alpha = 0.75;
    EXPECT_EQ(get1(RiShadeContextGetAlpha, c), 0.75);
    ASSERT_EQ(RiShadeContextSetAlpha(c, 0.25), 0u);
    EXPECT_EQ(get1(RiShadeContextGetAlpha, c), 0.25);
    // The context's own value hides the one in the globals without overwriting it.
    EXPECT_EQ(globals()->alpha, 0.75);
}

TEST_F(ShadeContextTest, GlobalsAccessorsActOnTheCurrentGlobals) {
    const RtDouble e[3] = {1, 2, 3};
    // A null context is accepted because these accessors work on the current globals and not on a
    // context.
    ASSERT_EQ(RiShadeContextSetE(nullptr, e), 0u);
    EXPECT_EQ(globals()->E[2], 3.0);
    ASSERT_EQ(RiShadeContextSetXp(nullptr, 17), 0u);
    RtInt32 xp = 0;
    ASSERT_EQ(RiShadeContextGetXp(nullptr, &xp), 0u);
    EXPECT_EQ(xp, 17);
    ASSERT_EQ(RiShadeContextSetKMax(nullptr, 0.5), 0u);
    EXPECT_EQ(globals()->kmax, 0.5);
}

TEST_F(ShadeContextTest, LoadGlobalsCopiesTheContext) {
    RtShadeContext *c = onVertex({3, 4, 2});
    ASSERT_NE(c, nullptr);
    const RtDouble co[3] = {0.1, 0.2, 0.3};
    RiShadeContextSetCo(c, co);
    // Nothing has been read from the context before this call, so the position, s and t found in
    // the globals were derived during the load. The incident group is derived as well, as its flag
    // shows afterwards.
    ASSERT_EQ(RiShadeContextLoadGlobals(c, nullptr), 0u);
    RtShadingGlobals *g = globals();
    EXPECT_EQ(g->Pw[0], 3.0);
    EXPECT_EQ(g->s, 3.0);
    EXPECT_EQ(g->t, -4.0);
    EXPECT_EQ(g->Co[2], 0.3);
    EXPECT_EQ(c->incidentValid, 1);
}

// A ring of cleared contexts at the pixel positions.
RtGenericReference *pixelRing(const std::vector<std::pair<double, double>> &points) {
    // The list of points must not be empty, since the link that closes the ring is written through
    // last.
    RtGenericReference *first = nullptr, *last = nullptr;
    for (auto &pt : points) {
        RtGenericReference *n = RiShadeContextReferenceCreate();
        auto *c = RiShadeContextCreate();
        // Cleared before the fields are filled in, so that the clear cannot wipe them, and so that
        // the groups already count as valid without a primitive.
        RiShadeContextClear(c);
        c->Xo = pt.first, c->Yo = pt.second;
        c->Ng[2] = 1;
        n->datum = c;
        if (last) last->next = n;
        else first = n;
        last = n;
    }
    // Linking the last node to the first closes the ring. A walk along it has to stop on coming
    // back to its start, as no next pointer is null.
    last->next = first;
    return first;
}

TEST_F(ShadeContextTest, PointInOffsetRing) {
    // A concave ring: a U open at the top.
    RtGenericReference *ring = pixelRing({{0, 0}, {6, 0}, {6, 6}, {4, 6}, {4, 2}, {2, 2}, {2, 6}, {0, 6}});
    // The tested context is separate from the ring and registered for TearDown; the ring's
    // contexts are not, and go with the ring at the end.
    RtShadeContext *c = RiShadeContextCreate();
    contexts.push_back(c);
    RiShadeContextClear(c);
    // The notch of the U covers x from 2 to 4 above y = 2. So (3, 4) is outside although it lies
    // between the two arms, while (3, 1) just below the notch is inside, as is (5, 5) in the right
    // arm.
    struct Case {
        double x, y;
        RtInt32 inside;
    } cases[] = {{1, 1, 1}, {5, 5, 1}, {3, 4, 0}, {3, 1, 1}, {7, 1, 0}, {1, 7, 0}, {-1, 3, 0}};
    for (const Case &k : cases) {
        c->Xo = k.x, c->Yo = k.y;
        EXPECT_EQ(RiShadeContextPointInOffsetPolygon(c, ring), k.inside) << k.x << "," << k.y;
    }
    EXPECT_EQ(RiShadeContextPolygonDestroy(ring), 0u);
}

TEST_F(ShadeContextTest, PolygonContainsPointAndWeights) {
    RtPrim *p = polygon({{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}});
    ASSERT_NE(p, nullptr);
    void *poly = firstPolygon(p);
    const RtDouble n[3] = {0, 0, 1};
    void *corners4[4];
    RtDouble ew[2], lw[2], uw[2];
    // The inner point is a quarter along x and three quarters along y on a square of side 4.
    // Whichever axis and whichever edge comes first, the smaller of the two edge weights is 0.25.
    // The outer point misses only in x, 5 against a side of 4.
    const RtDouble inside[3] = {1, 3, 0}, outside[3] = {5, 1, 0};
    EXPECT_EQ(RiPolygonContainsPoint(inside, p, poly, n, corners4, ew, lw, uw), 1);
    for (void *k : corners4) EXPECT_NE(k, nullptr);
    // The point lies a quarter of the way from one bracketing edge to the other.
    EXPECT_NEAR(std::fmin(ew[0], ew[1]), 0.25, 1e-12);
    EXPECT_NEAR(ew[0] + ew[1], 1, 1e-12);
    EXPECT_EQ(RiPolygonContainsPoint(outside, p, poly, n, corners4, ew, lw, uw), 0);
    RtDouble w[4];
    EXPECT_EQ(RiPolygonInterpolationWeights(inside, p, poly, n, corners4, w), 1);
    EXPECT_NEAR(w[0] + w[1] + w[2] + w[3], 1, 1e-12);
    // With no polygon the answer is 0, but the weights are still filled in, with equal shares of
    // 0.25 that add up to 1.
    EXPECT_EQ(RiPolygonInterpolationWeights(inside, p, nullptr, n, corners4, w), 0);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(w[i], 0.25);
    // This function returns a status, not a yes or no: 0 when bracketing edges are found and 2
    // when they are not. The arguments 0 and 1 name the coordinates x and y of the plane to work
    // in.
    EXPECT_EQ(RiPolygonFindBracketingEdges(inside, p, poly, 0, 1, corners4), 0u);
    EXPECT_EQ(RiPolygonFindBracketingEdges(outside, p, poly, 0, 1, corners4), 2u);
}

TEST_F(ShadeContextTest, PolygonRingHasOneContextPerCornerAndLocatesWorldPoints) {
    RtPrim *p = polygon({{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}});
    ASSERT_NE(p, nullptr);
    RtGenericReference *ring = RiShadeContextPolygonCreate(p, firstPolygon(p));
    ASSERT_NE(ring, nullptr);
    int n = 0;
    // The walk ends when the next node is the start of the ring; the test for null only keeps a
    // ring that was not closed from being followed further.
    for (RtGenericReference *r = ring; r; r = r->next) {
        ++n;
        EXPECT_EQ(static_cast<RtShadeContext *>(r->datum)->prim, p);
        if (r->next == ring) break;
    }
    EXPECT_EQ(n, 4);
    EXPECT_EQ(RiShadeContextPolygonCreate(p, nullptr), nullptr);
    RtShadeContext *c = RiShadeContextCreate();
    contexts.push_back(c);
    RiShadeContextClear(c);
    // The square reaches 4 in x, yet an Xo of 1.5 is outside below. The offsets compared here are
    // therefore not plain world coordinates, and a new case must not be written as if they were.
    c->Xo = 0.25, c->Yo = 0.5;
    EXPECT_EQ(RiShadeContextPointInWorldPolygon(c, ring), 1);
    c->Xo = 1.5;
    EXPECT_EQ(RiShadeContextPointInWorldPolygon(c, ring), 0);
    EXPECT_EQ(RiShadeContextPolygonDestroy(ring), 0u);
}

TEST_F(ShadeContextTest, FunctionTableHandsOutTheContextFunctions) {
    // Comparing addresses shows that each id leads to exactly the function a direct call would
    // reach.
    EXPECT_EQ(RiCallBackGet(0x5050Fu), (RtFunc)RiShadeContextCreate);
    EXPECT_EQ(RiCallBackGet(0x504B9u), (RtFunc)RiShadeContextGetKGauss);
    EXPECT_EQ(RiCallBackGet(0x504A4u), (RtFunc)RiShadeContextSetBi);
    EXPECT_EQ(RiCallBackGet(0x5056Eu), (RtFunc)RiShadingInitialiseImage);
}

// ---- Eye rays and the image set-up ------------------------------------------------------

class EyeRayTest : public SetupTest {
protected:
    // Places the eye at the origin looking along z with y up; projection 2 is the perspective one
    // and gets 60 as its last value, the parallel one 10. The view is evaluated before the image
    // starts, because the set-up works from the evaluated parameters. A failed ASSERT returns only
    // from this helper.
    void view(RtEnum projection) {
        const RtPoint from = {0, 0, 0}, to = {0, 0, 1}, up = {0, 1, 0};
        ASSERT_EQ(RiViewSetPinhole(nullptr, from, to, up, projection, projection == 2 ? 60 : 10), 0u);
        ASSERT_EQ(RiViewSetResolution(nullptr, 64, 48, 1), 0u);
        ASSERT_EQ(RiViewEvaluate(nullptr), 0u);
        ASSERT_EQ(RiShadingInitialiseImage(2), 0u);
    }
};

TEST_F(EyeRayTest, PerspectiveRayToAVertex) {
    view(2);
    EXPECT_EQ(state->setup.perspective, 1);
    // The eye is at the origin, so the vertex (3, 4, 0) is at distance 5 in the direction (0.6,
    // 0.8, 0).
    RtPrim *p = polygon({{3, 4, 0}, {5, 4, 0}, {3, 6, 0}});
    ASSERT_NE(p, nullptr);
    void *vertex = nullptr;
    for (void *v : corners(p, firstPolygon(p))) {
        RtData d{};
        RiVertexGetProperty(p, v, RI_VERT_WORLD, &d);
        if (static_cast<RtDouble *>(d.u.ptr)[0] == 3 && static_cast<RtDouble *>(d.u.ptr)[1] == 4) vertex = v;
    }
    ASSERT_NE(vertex, nullptr);
    // Saved before the call, because in perspective every ray starts at the same eye and the call
    // must leave E as it is.
    const Vec e = {globals()->E[0], globals()->E[1], globals()->E[2]};
    RiShadingEyeRay(p, vertex);
    EXPECT_NEAR(globals()->unitI[0], 0.6, 1e-12);
    EXPECT_NEAR(globals()->unitI[1], 0.8, 1e-12);
    EXPECT_NEAR(globals()->modI, 5, 1e-12);
    EXPECT_EQ((Vec{globals()->E[0], globals()->E[1], globals()->E[2]}), e);
    // Without a primitive: the image sample's direction, and an endless ray.
    globals()->xi = 0.5, globals()->yi = 0.5;
    RiShadingEyeRay(nullptr, nullptr);
    // With no surface point to measure to, the length is set to 1e38 in place of a distance, while
    // the direction must still have length 1.
    EXPECT_EQ(globals()->modI, 1e38);
    EXPECT_NEAR(std::sqrt(globals()->unitI[0] * globals()->unitI[0] + globals()->unitI[1] * globals()->unitI[1] +
                          globals()->unitI[2] * globals()->unitI[2]),
                1, 1e-9);
}

TEST_F(EyeRayTest, ParallelRaysMoveWithThePixel) {
    view(1);
    EXPECT_EQ(state->setup.perspective, 0);
    RtShadingGlobals *g = globals();
    g->xs = 0, g->ys = 0;
    RiShadingEyeRay(nullptr, nullptr);
    // Copied out now, since the second ray overwrites both fields in the globals.
    const Vec e0 = {g->E[0], g->E[1], g->E[2]}, u0 = {g->unitI[0], g->unitI[1], g->unitI[2]};
    const auto *o = static_cast<const RtDouble *>(state->viewParams[12]); // parameter 27
    const auto *dir = static_cast<const RtDouble *>(state->viewParams[8]);  // parameter 19
    // Both parameters are read through cached addresses, so they are checked before the loop uses
    // them.
    ASSERT_TRUE(o && dir);
    const ShSetup &p = state->setup;
    // The ray for pixel (0, 0) starts at its centre, half a step along each image axis, and one
    // length of dir behind the point o.
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(e0[i], o[i] - dir[i] + 0.5 * p.xStep[i] + 0.5 * p.yStep[i], 1e-9);
    EXPECT_EQ(g->modI, 1e38);
    // One pixel further in x moves the origin by exactly one xStep. The direction is compared
    // without tolerance, as parallel rays must all share it.
    g->xs = 1;
    RiShadingEyeRay(nullptr, nullptr);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(g->E[i] - e0[i], p.xStep[i], 1e-12);
        EXPECT_EQ(g->unitI[i], u0[i]);
    }
}

TEST_F(SetupTest, RayTracingControlDefaultsToOnAndKeepsItsValue) {
    RtData d{};
    ASSERT_EQ(RiControlGet(RI_CONTROL_SHADING_RAY_TRACING, &d), 0u);
    EXPECT_EQ(d.u.n32, 1u);
    RtData off = makeNat32(0, RI_TYPE_BOOLEAN);
    ASSERT_EQ(RiControlSet(RI_CONTROL_SHADING_RAY_TRACING, &off), 0u);
    ASSERT_EQ(RiControlGet(RI_CONTROL_SHADING_RAY_TRACING, &d), 0u);
    EXPECT_EQ(d.u.n32, 0u);
}

TEST_F(SetupTest, MethodOverrideWinsOverTheImageMode) {
    // Method 1 is refused with an error status, while 3 is accepted as an override and 0 removes
    // it again.
    EXPECT_EQ(RiShadingSetMethod(1), 0x20000012u);
    ASSERT_EQ(RiShadingSetMethod(3), 0u);
    ASSERT_EQ(RiShadingInitialiseImage(2), 0u);
    // The image is started with mode 2, yet the override 3 decides both the method and the entry
    // index.
    EXPECT_EQ(state->method, 3);
    EXPECT_EQ(state->entryIndex, 3);
    EXPECT_EQ(globals()->sample_type, 5);
    // The image has to end before the change can show, because starting again while one is begun
    // keeps the mode already stored.
    ASSERT_EQ(RiShadingTerminateImage(), 0u);
    ASSERT_EQ(RiShadingSetMethod(0), 0u);
    ASSERT_EQ(RiShadingInitialiseImage(2), 0u);
    EXPECT_EQ(state->method, 2);
    EXPECT_EQ(state->entryIndex, 2);
}

TEST_F(SetupTest, ImageAndThreadBeginOnceUntilTheImageEnds) {
    RtData scale = makeDouble(0.0005, RI_TYPE_FLOAT);
    ASSERT_EQ(RiControlSet(RI_CONTROL_SHADING_FOOTPRINT_SCALE, &scale), 0u);
    ASSERT_EQ(RiShadingInitialiseImage(2), 0u);
    // The reciprocal of 0.0005 would be 2000, but for a scale this small the set-up stores 0.
    EXPECT_EQ(state->setup.footprintReciprocal, 0.0);
    EXPECT_EQ(state->setup.imageBegun, 1);
    EXPECT_EQ(state->setup.threadBegun, 1);
    // A second start repeats only the quick steps: the stored mode stays.
    globals()->sample_type = 0;
    // The mode 0 passed here is ignored, as the method stays 2; the sample type, zeroed just
    // before, is written again as 5.
    ASSERT_EQ(RiShadingInitialiseImage(0), 0u);
    EXPECT_EQ(globals()->sample_type, 5);
    EXPECT_EQ(state->method, 2);
    EXPECT_EQ(RiShadingInitialiseThread(nullptr), 0u);
    ASSERT_EQ(RiShadingTerminateImage(), 0u);
    EXPECT_EQ(state->setup.imageBegun, 0);
    EXPECT_EQ(state->setup.threadBegun, 0);
    // Ending the image has already ended the thread, and ending the thread once more still returns
    // 0.
    EXPECT_EQ(RiShadingTerminateThread(), 0u);
}

// ---- Texture-space derivatives and the vertex-offset cache ---------------------

// A texture space leaving derivatives of lengths 2 and 4 along x and y, with
// changes 0.5 and 0.25.
RtStatus stretchedTextureSpace(void *, RtShadingGlobals *g, void *) {
    // The steps are chosen so that length times change is 1 on both axes: 2 * 0.5 and 4 * 0.25.
    // The derivatives are written only where the globals hold a buffer for them.
    g->s = 0.5, g->t = 0.75, g->ds = 0.5, g->dt = 0.25;
    if (g->dPds) g->dPds[0] = 2, g->dPds[1] = 0, g->dPds[2] = 0;
    if (g->dPdt) g->dPdt[0] = 0, g->dPdt[1] = 4, g->dPdt[2] = 0;
    return 0;
}

TEST_F(ShadeContextTest, TextureSpaceDerivativesAreProjectedToUnitVectorsAndLengths) {
    RtShadeContext *c = onVertex({3, 4, 2});
    ASSERT_NE(c, nullptr);
    RtShadingGlobals *g = globals();
    // The globals are pointed at these local arrays, so both pointers must be null again before
    // the test returns.
    RtDouble dPdsIn[3] = {0, 0, 0}, dPdtIn[3] = {0, 0, 0};
    g->dPds = dPdsIn, g->dPdt = dPdtIn;
    // The normal is along z and both derivatives lie in the xy plane, so projecting them onto the
    // surface changes neither direction nor length.
    g->Ng[0] = 0, g->Ng[1] = 0, g->Ng[2] = 1;
    g->stageExecutor[RI_STAGE_TEXTURE_SPACE] = (RtFunc)stretchedTextureSpace;
    EXPECT_EQ(get1(RiShadeContextGetS, c), 0.5);
    EXPECT_EQ(get1(RiShadeContextGetT, c), 0.75);
    // The steps become the lengths of the derivatives times their changes.
    EXPECT_NEAR(get1(RiShadeContextGetDs, c), 1.0, 1e-12);
    EXPECT_NEAR(get1(RiShadeContextGetDt, c), 1.0, 1e-12);
    // Only the directions are left: (2, 0, 0) becomes (1, 0, 0) and (0, 4, 0) becomes (0, 1, 0),
    // the lengths having gone into the steps.
    const Vec dPds = get3(RiShadeContextGetdPds, c), dPdt = get3(RiShadeContextGetdPdt, c);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(dPds[i], i == 0 ? 1.0 : 0.0, 1e-12);
        EXPECT_NEAR(dPdt[i], i == 1 ? 1.0 : 0.0, 1e-12);
    }
    // The stage and the pointers are put back so that nothing later in the fixture calls the
    // test's texture space or writes to the dead arrays.
    g->stageExecutor[RI_STAGE_TEXTURE_SPACE] = nullptr;
    g->dPds = g->dPdt = nullptr;
}

TEST_F(ShadeContextTest, VertexOffsetsComeFromTheGlobalsCacheOnlyForTheContextsOwnContents) {
    RtShadeContext *c = onVertex({3, 4, 2});
    ASSERT_NE(c, nullptr);
    RtShadingGlobals *g = globals();
    RtContents *own = c->prim->contents;
    int elsewhere = 0;
    struct Case {
        void *key;      // the contents the cache claims to hold
        bool noWorld;   // the cache says the contents has no "world"
        Vec pw;
    } cases[] = {
        {own, false, {3, 4, 2}},
        {own, true, {0, 0, 0}},          // the cache is used: nothing is read
        {&elsewhere, true, {3, 4, 2}},   // a cache of other contents is not
    };
    for (const Case &k : cases) {
        // Filled afresh for each case, because the case before may have overwritten the offset or
        // the key.
        ASSERT_EQ(RiShadingCacheVertexOffsets(g, own), 0u);
        // An offset of -1 stands for a property the contents does not have; entry 0 is the one for
        // "world".
        if (k.noWorld) g->vertexOffsets[0] = -1;
        g->contentsKey = k.key;
        // The position is zeroed and its flag dropped, so the getter has to derive again. In the
        // second case nothing is read, and these zeros are what comes back.
        c->Pw[0] = c->Pw[1] = c->Pw[2] = 0;
        c->pointValid = 0;
        EXPECT_EQ(get3(RiShadeContextGetPw, c), k.pw) << k.noWorld;
    }
    // The last case leaves the key pointing at a local variable, so the cache is set once more
    // before the test returns.
    ASSERT_EQ(RiShadingCacheVertexOffsets(g, nullptr), 0u);
}

// ---- Per-image decisions, overrides, shaders in use, anti-aliasing events -------

TEST_F(SetupTest, ImageStartDecidesToningAndTheDispatcher) {
    RtShader *tone = testShader(RI_SHADER_CLASS_TONE, "setup tone", (RtFunc)rampEntry);
    RtShader *scene = testShader(RI_SHADER_CLASS_BACKGROUND, "scene bg", (RtFunc)bakeBackgroundEntry, 0, 0x4);
    RtShader *display = testShader(RI_SHADER_CLASS_FOREGROUND, "display fg", (RtFunc)rampEntry, 0, 0x6);
    ASSERT_TRUE(tone && scene && display);
    RtGenericReference *tones = RiShaderReferenceAppend(nullptr, RiShaderReferenceCreate(tone));
    ASSERT_EQ(RiToneListSet(tones), 0u);
    // Taken while there is a tone list but neither background nor foreground, as the value to
    // expect again once both are removed.
    const ShDispatcher clear = state->tone.dispatcher;
    ASSERT_EQ(RiBackgroundSet(scene), 0u);
    ASSERT_EQ(RiForegroundSet(display), 0u);
    EXPECT_EQ(state->tone.dispatcher, clear); // setting alone chooses nothing
    // 7 is neither of the two expected answers, so the checks pass only if the image start writes
    // both fields.
    state->tone.backgroundToned = state->tone.foregroundToned = 7;
    ASSERT_EQ(RiShadingInitialiseImage(2), 0u);
    // Mode 2: flag word 4 = 0x4 is scene light, 0x6 is display colour.
    EXPECT_EQ(state->tone.backgroundToned, 0);
    EXPECT_EQ(state->tone.foregroundToned, 1);
    const ShDispatcher combined = state->tone.dispatcher;
    EXPECT_NE(combined, clear);
    // A change between images takes effect at the next image.
    ASSERT_EQ(RiShadingTerminateImage(), 0u);
    ASSERT_EQ(RiBackgroundSet(nullptr), 0u);
    ASSERT_EQ(RiForegroundSet(nullptr), 0u);
    // Removing the shaders leaves the dispatcher of the last image in place; it is chosen anew
    // only by the next start.
    EXPECT_EQ(state->tone.dispatcher, combined);
    ASSERT_EQ(RiShadingInitialiseImage(2), 0u);
    EXPECT_EQ(state->tone.dispatcher, clear);
    ASSERT_EQ(RiShadingTerminateImage(), 0u);
    // The state lets go of the tone list before its references are destroyed.
    ASSERT_EQ(RiToneListSet(nullptr), 0u);
    RiShaderReferenceDestroy(tones, 0);
}

TEST_F(SetupTest, ImageStartResetsTheModuleWideOverridesButTheTransparencyOne) {
    // Each slot's shader logs its own letter when its update entry runs, so the log shows which
    // overrides were reset and in what order.
    struct Slot {
        RtShaderClass cls;
        const char *name;
        RtFunc update;
    } slots[] = {
        {RI_SHADER_CLASS_ALL, "override all", (RtFunc)logEntry<'A'>},
        {RI_SHADER_CLASS_COLOUR, "override colour", (RtFunc)logEntry<'C'>},
        {RI_SHADER_CLASS_REFLECTANCE, "override reflectance", (RtFunc)logEntry<'R'>},
        {RI_SHADER_CLASS_DISPLACEMENT, "override displacement", (RtFunc)logEntry<'D'>},
        {RI_SHADER_CLASS_TRANSPARENCY, "override transparency", (RtFunc)logEntry<'T'>},
    };
    // The "all" slot goes first: setting it clears the others.
    for (const Slot &k : slots) {
        RtShader *sh = testShader(k.cls, k.name, (RtFunc)rampEntry, 0, 0, {{4, k.update}});
        ASSERT_NE(sh, nullptr) << k.name;
        ASSERT_EQ(RiShadingSetOverrideShader(k.cls, sh), 0u) << k.name;
    }
    // Emptied after the overrides are set, so that only letters logged by the image start are
    // compared.
    entryLog().clear();
    ASSERT_EQ(RiShadingInitialiseImage(2), 0u);
    // All five slots are filled, but the transparency letter T is missing because that override is
    // not reset. The "all" override comes first.
    EXPECT_EQ(entryLog(), "ACRD");
    ASSERT_EQ(RiShadingTerminateImage(), 0u);
    // Clearing the "all" slot clears the others as well, which is why one call is enough for the
    // next start to log nothing.
    ASSERT_EQ(RiShadingSetOverrideShader(RI_SHADER_CLASS_ALL, nullptr), 0u);
    // Without overrides nothing is reset.
    entryLog().clear();
    ASSERT_EQ(RiShadingInitialiseImage(2), 0u);
    EXPECT_EQ(entryLog(), "");
}

TEST_F(SetupTest, ShadersInUseAreBuiltPrerenderedAndReleasedPerImage) {
    // Entry 11 logs P before rendering and entry 13 logs Q after it, so the log records which step
    // ran and how often.
    RtShader *bg = testShader(RI_SHADER_CLASS_BACKGROUND, "in use bg", (RtFunc)bakeBackgroundEntry, 0, 0,
                              {{11, (RtFunc)logEntry<'P'>}, {13, (RtFunc)logEntry<'Q'>}});
    ASSERT_NE(bg, nullptr);
    ASSERT_EQ(RiBackgroundSet(bg), 0u);
    // A reference to the state's own table, so the checks after the image has ended see what the
    // release did to it.
    const RtShadersInUse &r = state->materials.inUse;
    ASSERT_EQ(RiShadingInitialiseImage(2), 0u);
    ASSERT_NE(r.shaders, nullptr);
    bool found = false;
    for (RtNat32 i = 0; i < r.shaderCount; ++i) found |= r.shaders[i] == bg;
    // The shader belongs to no primitive; it gets into the table by being the current background.
    EXPECT_TRUE(found);
    EXPECT_EQ(entryLog(), "P");
    // A repeated start neither collects nor prerenders again.
    ASSERT_EQ(RiShadingInitialiseImage(0), 0u);
    EXPECT_EQ(entryLog(), "P");
    ASSERT_EQ(RiShadingTerminateImage(), 0u);
    // The Q appears only now, since ending the image runs the step after rendering; the table is
    // then released, leaving a null array and a count of 0.
    EXPECT_EQ(entryLog(), "PQ");
    EXPECT_EQ(r.shaders, nullptr);
    EXPECT_EQ(r.shaderCount, 0u);
    ASSERT_EQ(RiBackgroundSet(nullptr), 0u);
}

TEST_F(SetupTest, AntiAliasedImagesLetTheAntiAliasingRecordFollowTheEvents) {
    ASSERT_NE(state->tone.aa, nullptr);
    RtEventHandler *h = state->tone.aa->handler;
    ASSERT_NE(h, nullptr);
    // Walks the chain of registered handlers and compares addresses, so it tells whether this very
    // record is registered.
    auto registered = [h] {
        for (RtEventHandler *r = RiEventHandlerGetFirst(); r; r = r->nextRegistered)
            if (r == h) return true;
        return false;
    };
    // Mode 2 leaves the handler out, and only mode 3 below registers it.
    ASSERT_EQ(RiShadingInitialiseImage(2), 0u);
    EXPECT_FALSE(registered());
    ASSERT_EQ(RiShadingTerminateImage(), 0u);
    capturedDiagnostics().clear();
    ASSERT_EQ(RiShadingInitialiseImage(3), 0u);
    EXPECT_TRUE(registered());
    // Repeated starts and ends neither register nor unregister twice.
    ASSERT_EQ(RiShadingInitialiseImage(3), 0u);
    EXPECT_TRUE(registered());
    ASSERT_EQ(RiShadingTerminateImage(), 0u);
    EXPECT_FALSE(registered());
    // No image is begun any more, so this second end must neither unregister again nor leave a
    // diagnostic, which the last check confirms.
    ASSERT_EQ(RiShadingTerminateImage(), 0u);
    EXPECT_TRUE(capturedDiagnostics().empty());
}

TEST_F(SetupTest, LatLongCoordinatesAndMapSizes) {
    // A u of -1 marks the two directions along the z axis, where longitude has no meaning and u is
    // not checked. There v runs from 0 at +z to 1 at -z, and is 0.5 for directions in the xy
    // plane.
    struct Case {
        Vec d;
        double u, v;
    } cases[] = {{{0, 0, 1}, -1, 0}, {{0, 0, -1}, -1, 1}, {{1, 0, 0}, 0.5, 0.5}, {{0, 1, 0}, 0.25, 0.5}};
    for (const Case &k : cases) {
        Vec d = k.d;
        // Lengthened to 3, so that the check on d afterwards proves the function normalises its
        // argument in place.
        d[0] *= 3, d[1] *= 3, d[2] *= 3;
        RtDouble u = 0, v = 0;
        ASSERT_EQ(RiEnvironmentLatLongCoordinates(d.data(), &u, &v), 0u);
        if (k.u >= 0) {
            EXPECT_NEAR(u, k.u, 1e-12);
        }
        EXPECT_NEAR(v, k.v, 1e-12);
        EXPECT_EQ(d, k.d); // left normalised
    }
    RtDouble zero[3] = {0, 0, 0}, u, v;
    // A vector of length zero has no direction and is refused with an error status.
    EXPECT_EQ(RiEnvironmentLatLongCoordinates(zero, &u, &v), 0x20000012u);
    // In these cases the size is the larger side raised to a power of two: 300 goes up to 512,
    // while 256 and 1 already are powers and stay.
    EXPECT_EQ(RiEnvironmentMapSize(300, 200), 512u);
    EXPECT_EQ(RiEnvironmentMapSize(256, 256), 256u);
    EXPECT_EQ(RiEnvironmentMapSize(1, 1), 1u);
    RtEnvironment env{};
    env.leading = 7;
    // Without an image the status is 2, but the record is still initialised: the type is set and
    // the 7 put in leading is replaced by 0.
    EXPECT_EQ(RiEnvironmentInitLatLong(&env, nullptr), 2u);
    EXPECT_EQ(env.mapType, 3u); // latitude-longitude in the environment records' numbering
    EXPECT_EQ(env.leading, 0u);
    // A real image gets its texture map, the angular kind as type 4.
    RtImage *image = RiImageCreate();
    ASSERT_NE(image, nullptr);
    image->width = 6;
    image->height = 3;
    // The depth is set before the data is allocated, since the size of a row depends on it: 6
    // pixels of 3 bytes are the 18 bytes filled below.
    RiImageSetBitsPerPixel(image, 24);
    ASSERT_EQ(RiImageAllocateData(image), 0u);
    // The largest value written is 40 * 2 + 17 = 97, so the cast to a byte loses nothing.
    for (RtNat32 y = 0; y < 3; ++y)
        for (RtNat32 x = 0; x < 18; ++x) image->data[y * image->rowSize + x] = (RtNat8)(40 * y + x);
    for (int kind = 0; kind < 2; ++kind) {
        RtEnvironment e{};
        EXPECT_EQ(kind ? RiEnvironmentInitAngular(&e, image) : RiEnvironmentInitLatLong(&e, image), 0u);
        EXPECT_EQ(e.mapType, kind ? 4u : 3u);
        ASSERT_NE(e.textureMap, nullptr);
        RtData w{};
        ASSERT_EQ(RiTexturePropertyGet(static_cast<RtTexture *>(e.textureMap), 0, &w), 0u);
        // The map keeps the image's own width of 6; it is not raised to a power of two.
        EXPECT_EQ(w.u.n32, 6u);
        // Each pass makes a texture map of its own, so it is released here before the record goes
        // out of scope.
        RiTextureRelease(static_cast<RtTexture *>(e.textureMap), 0);
    }
    RiImageDestroy(image);
}

} // namespace
