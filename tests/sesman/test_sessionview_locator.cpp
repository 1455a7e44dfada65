// The locator of session views: its mode and constraint settings, and the
// mouse actions that move, scale and turn a located primitive or drag a
// point on the first constraint.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "quarn/rigeom.h"
#include "quarn/ripoly.h"
#include "quarn/riselect.h"
#include "quarn/rixform.h"
#include "risesman/tree/smcopy.h"
#include "risesman/scene/smprim.h"
#include "risesman/appearance/smshade.h"
#include "risesman/views/smsview.h"
#include "risesman/views/smsvmouse.h"
#include "risesman/views/smsvthumb.h"
#include "risesman/tree/smupdate.h"
#include "risesman/tree/smvars.h"
#include "light_fixture.h"
#include "sesman_fixture.h"

namespace {

const void *text(const char *s) { return RiGStringCurrent()->literal(s); }

// The session view "Locator" of w x h pixels, seen by a pinhole camera at
// (10, 0, 0) looking at the origin with z up.
void createLocatorView(RtInt32 w, RtInt32 h, RtEntity *&view, SessionViewEntity *&r) {
    RtView camera = RiViewCreate();
    ASSERT_NE(camera, nullptr);
    const RtPoint from = {10, 0, 0}, to = {0, 0, 0};
    const RtVector up = {0, 0, 1};
    ASSERT_EQ(RiViewSetPinhole(camera, from, to, up, 2, 40), RI_OK);
    ASSERT_EQ(RiViewSetResolution(camera, w, h, 1), RI_OK);
    view = RiSessionViewEntityCreate(text("Locator"), 1, nullptr, nullptr, camera);
    ASSERT_NE(view, nullptr);
    r = (SessionViewEntity *)view->body->instance;
    r->width = w;
    r->height = h;
}

struct Event {
    RtInt32 x, y;
    RtNat32 flags;
};

// A session view of 200 x 100 pixels looking from (10, 0, 0) at the origin,
// z up, on the geometry and transform modules.
class LocatorTest : public SessionManagerTest {
protected:
    static constexpr RtInt32 W = 200, H = 100;
    void SetUp() override {
        KernelTest::SetUp();
        for (RtModuleEntry entry : {RiEntryView, RiEntryGeometry, RiEntryTransforms, RiEntryPolygons, RiEntrySelect})
            RiInstallModule(entry);
        ASSERT_FALSE(RI_STATUS_FAILED(RiSystemStart()));
        ASSERT_EQ(smInstallWithRequiredModules(), 0u);
        ASSERT_EQ(initialise(), RI_OK);
        ASSERT_NO_FATAL_FAILURE(createLocatorView(W, H, view, r));
        // Scene extents 2, 4 and 6.
        const RtDouble bounds[6] = {-1, 1, -2, 2, -3, 3};
        memcpy(r->bounds, bounds, sizeof bounds);
        static const RtPoint SQUARE[4] = {{0, -1, -1}, {0, 1, -1}, {0, 1, 1}, {0, -1, 1}};
        const RtPropertyId world = RI_VERT_WORLD;
        RtData d{};
        d.type = RI_TYPE_GENERICPTR;
        d.u.ptr = (void *)SQUARE;
        prim = RiPrimitiveCreatePolygon(4, 1, &world, &d);
        ASSERT_NE(prim, nullptr);
    }
    void TearDown() override {
        if (prim) RiPrimitiveDestroy(prim);
        SessionManagerTest::TearDown();
    }
    // The primitive located as a pick without an entity leaves it.
    void locatePrimitive() {
        ASSERT_EQ(RiSessionViewLocatorSetMode(r, 0, 0), RI_OK);
        r->interaction.locatedPrimitive = prim;
    }
    RtStatus bind(RtNat32 action) {
        RtData d{};
        d.type = RI_TYPE_FUNC;
        d.u.func = (RtFunc)(uintptr_t)action;
        return RiEntitySetVariableBody(view, 0xB08019u, &d); // motion with the button held
    }
    RtStatus send(const std::vector<Event> &events) {
        RtStatus s = RI_OK;
        for (const Event &e : events) s |= RiEntityActionBody(view, 0xB08002u, e.x, e.y, e.flags);
        return s;
    }
    // A press at the centre, a motion by (dx, dy) and the release.
    RtStatus drag(RtInt32 dx, RtInt32 dy) {
        return send({{W / 2, H / 2, 3}, {W / 2 + dx, H / 2 + dy, 1}, {W / 2 + dx, H / 2 + dy, 0}});
    }
    // Where the primitive's transform takes a point (the point itself without one).
    std::vector<double> moved(double x, double y, double z) {
        RtTransform *t = RiPrimitiveGetTransform(prim);
        const RtDoublePoint p = {x, y, z};
        RtDoublePoint out = {x, y, z};
        if (t) {
            EXPECT_EQ(RiTransformDoublePoint(out, p, t), RI_OK);
        }
        return {out[0], out[1], out[2]};
    }
    RtEntity *view = nullptr;
    SessionViewEntity *r = nullptr;
    RtPrim *prim = nullptr;
};

using SessionViewLocatorSettings = LocatorTest;
using SessionViewLocatorMotion = LocatorTest;

const RtDouble ORIGIN[3] = {0, 0, 0};
const RtDouble X_AXIS[3] = {1, 0, 0};
const RtDouble Y_AXIS[3] = {0, 1, 0};
const RtDouble Z_AXIS[3] = {0, 0, 1};

intptr_t given(const RtDouble *p) { return (intptr_t)p; }

} // namespace

// ---- Settings -----------------------------------------------------------------------------------

TEST_F(SessionViewLocatorSettings, ModesSetTheLocatedEntityMaskAndVariable) {
    ViewInteraction *vi = &r->interaction;
    static const RtPoint TRI[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const RtPropertyId world = RI_VERT_WORLD;
    RtData d{};
    d.type = RI_TYPE_GENERICPTR;
    d.u.ptr = (void *)TRI;
    RtEntity *entity = RiPrimitiveEntityCreate(text("P"), 2, RiPrimitiveCreatePolygon(3, 1, &world, &d));
    ASSERT_NE(entity, nullptr);
    const RtEntityMask lights = RiEntityMaskFromType(7);
    // Mode 0 locates the entity and its primitive; mode 4 from 0 keeps both and the variable.
    ASSERT_EQ(RiSessionViewLocatorSetMode(r, 0, (intptr_t)entity), RI_OK);
    EXPECT_EQ(vi->located, entity);
    EXPECT_NE(vi->locatedPrimitive, nullptr);
    EXPECT_EQ(vi->locatorMask, RI_ENTITY_MASK_NONE);
    vi->locatorVariable = 0x8048u;
    ASSERT_EQ(RiSessionViewLocatorSetMode(r, 4, (intptr_t)lights), RI_OK);
    EXPECT_EQ(vi->located, entity);
    EXPECT_EQ(vi->locatorVariable, 0x8048u);
    EXPECT_EQ(vi->locatorMask, lights);
    // Mode 4 from 4 forgets the entity and the variable.
    ASSERT_EQ(RiSessionViewLocatorSetMode(r, 4, (intptr_t)lights), RI_OK);
    EXPECT_EQ(vi->located, nullptr);
    EXPECT_EQ(vi->locatorVariable, 0u);
    // Unknown modes and mode 1 without an entity change nothing.
    ASSERT_EQ(RiSessionViewLocatorSetMode(r, 0, (intptr_t)entity), RI_OK);
    vi->locatorVariable = 0x8049u;
    for (auto [mode, argument] : {std::pair<RtNat32, intptr_t>{7, 0}, {1, 0}}) {
        EXPECT_EQ(RiSessionViewLocatorSetMode(r, mode, argument), RI_ERR_BAD_ARG) << mode;
        EXPECT_EQ(vi->locatorMode, 0u);
        EXPECT_EQ(vi->located, entity);
        EXPECT_EQ(vi->locatorVariable, 0x8049u);
    }
    // Modes 2, 5 and 6 clear the entity; 2 and 5 take the mask.
    for (RtNat32 mode : {2u, 5u, 6u}) {
        ASSERT_EQ(RiSessionViewLocatorSetMode(r, 0, (intptr_t)entity), RI_OK);
        ASSERT_EQ(RiSessionViewLocatorSetMode(r, mode, (intptr_t)lights), RI_OK);
        EXPECT_EQ(vi->located, nullptr) << mode;
        EXPECT_EQ(vi->locatedPrimitive, nullptr) << mode;
        EXPECT_EQ(vi->locatorMode, mode);
        if (mode != 6) {
            EXPECT_EQ(vi->locatorMask, lights);
        }
    }
    RiEntityDestroyBody(entity, 0);
}

TEST_F(SessionViewLocatorSettings, ConstraintsGivenExplicitlyAreCompleteAtOnce) {
    ViewInteraction *vi = &r->interaction;
    const RtDouble point[3] = {1, 2, 3}, axis[3] = {0, 0, 1};
    struct Case {
        RtNat32 kind;
        intptr_t point, vector;
        RtDouble radius;
        bool complete;
        RtDouble storedRadius;
        RtNat32 radiusSource;
    };
    const Case cases[] = {
        {1, given(point), given(axis), 5.0, true, 0.0, 0xFF},   // planes keep no radius
        {2, given(point), given(axis), 5.0, true, 5.0, 0xFF},
        {2, given(point), given(axis), -1.0, true, 0.0, 1},     // complete: the source is never evaluated
        {2, 1, given(axis), 2.0, false, 2.0, 0xFF},
        {0, given(point), 3, 0.0, false, 0.0, 0xFF},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " radius " << c.radius);
        ASSERT_EQ(RiSessionViewLocatorSetFirst(r, c.kind, c.point, c.vector, c.radius), RI_OK);
        EXPECT_EQ((vi->state & RI_INTERACTION_FIRST_COMPLETE) != 0, c.complete);
        EXPECT_EQ(vi->first.kind & 0xFFu, c.kind);
        EXPECT_EQ((vi->first.kind >> 8) & 0xFFu, c.radiusSource);
        EXPECT_DOUBLE_EQ(vi->first.radius, c.storedRadius);
        if (c.point == given(point)) {
            EXPECT_EQ(std::vector<double>(vi->first.point, vi->first.point + 3),
                      std::vector<double>(point, point + 3));
        }
    }
    EXPECT_EQ(RiSessionViewLocatorSetFirst(r, 3, 1, 1, 0), RI_ERR_BAD_ARG);
    // Completing evaluates the codes: the origin and the z axis.
    ASSERT_EQ(RiSessionViewLocatorSetFirst(r, 1, 1, 3, 0), RI_OK);
    ASSERT_EQ(RiSessionViewLocatorCompleteFirst(vi), RI_OK);
    EXPECT_EQ(std::vector<double>(vi->first.vector, vi->first.vector + 3), std::vector<double>({0, 0, 1}));
    // A sphere whose radius comes from an entity needs one.
    ASSERT_EQ(RiSessionViewLocatorSetFirst(r, 2, 1, 3, -1), RI_OK);
    EXPECT_EQ(RiSessionViewLocatorCompleteFirst(vi), RI_ERR_BAD_ARG);
    ASSERT_EQ(RiSessionViewLocatorSetFirst(r, 2, 1, 3, -4), RI_OK);
    EXPECT_EQ(RiSessionViewLocatorCompleteFirst(vi), 2u);
    ASSERT_EQ(RiSessionViewLocatorSetFirst(r, 0, 1, 3, 0), RI_OK);
    EXPECT_EQ(RiSessionViewLocatorCompleteFirst(vi), RI_ERR_BAD_ARG);
    // Smallest and largest extents of the located primitive's bounds.
    r->interaction.locatedPrimitive = prim; // x 0, y -1..1, z -1..1
    ASSERT_EQ(RiSessionViewLocatorSetSecond(r, 2, 5), RI_OK);
    EXPECT_FALSE(vi->state & RI_INTERACTION_SECOND_COMPLETE);
    ASSERT_EQ(RiSessionViewLocatorSetFirst(r, 1, 2, 6, 0), RI_OK);
    ASSERT_EQ(RiSessionViewLocatorCompleteFirst(vi), RI_OK);
    EXPECT_EQ(std::vector<double>(vi->first.vector, vi->first.vector + 3), std::vector<double>({0, 1, 0}));
    EXPECT_NEAR(vi->first.point[1], 0, 1e-9);
    ASSERT_EQ(RiSessionViewLocatorSetFirst(r, 1, 2, 5, 0), RI_OK);
    ASSERT_EQ(RiSessionViewLocatorCompleteFirst(vi), RI_OK);
    EXPECT_EQ(std::vector<double>(vi->first.vector, vi->first.vector + 3), std::vector<double>({1, 0, 0}));
}

// ---- Motion ----------------------------------------------------------------------------------

TEST_F(SessionViewLocatorMotion, ScaleAboutTheSecondPointByTheZoomFactor) {
    locatePrimitive();
    ASSERT_EQ(RiSessionViewLocatorSetSecond(r, given(ORIGIN), given(Z_AXIS)), RI_OK);
    ASSERT_EQ(bind(14), RI_OK);
    struct Case {
        RtInt32 dx, dy;
        double factor; // 1 - h when dy > 0, else 1 + h; h from dx / 200 and dy / 100
    };
    const Case cases[] = {{0, 10, 0.9}, {0, -10, 1.1}, {0, -20, 1.2}, {20, 0, 1.1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.dx << "," << c.dy);
        RiPrimitiveSetTransform(prim, nullptr);
        ASSERT_EQ(drag(c.dx, c.dy), RI_OK);
        const std::vector<double> p = moved(1, 2, 3);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(p[i], (i + 1) * c.factor, 0.01 * (i + 1)) << i;
    }
    // Two drags compose.
    RiPrimitiveSetTransform(prim, nullptr);
    ASSERT_EQ(drag(0, 10), RI_OK);
    ASSERT_EQ(drag(0, 10), RI_OK);
    EXPECT_NEAR(moved(1, 0, 0)[0], 0.81, 0.02);
}

TEST_F(SessionViewLocatorMotion, TranslateAlongTheSecondAxisByTheSceneExtent) {
    locatePrimitive();
    ASSERT_EQ(bind(15), RI_OK);
    struct Case {
        const RtDouble *axis;
        RtInt32 dx, dy;
        double distance; // h |E . A| with extents (2, 4, 6)
    };
    const Case cases[] = {{Y_AXIS, 20, 0, 0.4}, {Y_AXIS, -20, 0, 0.4}, {Z_AXIS, 0, -10, 0.6}, {Z_AXIS, 0, 20, 1.2},
                          {X_AXIS, 20, 0, 0.2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.dx << "," << c.dy);
        RiPrimitiveSetTransform(prim, nullptr);
        ASSERT_EQ(RiSessionViewLocatorSetSecond(r, given(ORIGIN), given(c.axis)), RI_OK);
        ASSERT_EQ(drag(c.dx, c.dy), RI_OK);
        const std::vector<double> p = moved(0, 0, 0);
        // The move keeps to the axis.
        double along = 0;
        for (int i = 0; i < 3; ++i) {
            if (c.axis[i] == 0) {
                EXPECT_NEAR(p[i], 0, 1e-9) << i;
            } else {
                along = p[i];
            }
        }
        EXPECT_NEAR(fabs(along), c.distance, 0.01 * c.distance);
    }
    // Seen from +x, dragging to the right moves towards -y or +y, and the
    // opposite drag the opposite way; dragging up (smaller rows) moves up.
    RiPrimitiveSetTransform(prim, nullptr);
    ASSERT_EQ(RiSessionViewLocatorSetSecond(r, given(ORIGIN), given(Y_AXIS)), RI_OK);
    ASSERT_EQ(drag(20, 0), RI_OK);
    const double right = moved(0, 0, 0)[1];
    RiPrimitiveSetTransform(prim, nullptr);
    ASSERT_EQ(drag(-20, 0), RI_OK);
    EXPECT_NEAR(moved(0, 0, 0)[1], -right, 1e-6);
    RiPrimitiveSetTransform(prim, nullptr);
    ASSERT_EQ(RiSessionViewLocatorSetSecond(r, given(ORIGIN), given(Z_AXIS)), RI_OK);
    ASSERT_EQ(drag(0, -10), RI_OK);
    EXPECT_GT(moved(0, 0, 0)[2], 0);
}

TEST_F(SessionViewLocatorMotion, RotateAboutTheSecondAxisBy180DegreesPerHypotenuse) {
    locatePrimitive();
    ASSERT_EQ(bind(16), RI_OK);
    // The z axis stands across the view: horizontal drags turn about it.
    ASSERT_EQ(RiSessionViewLocatorSetSecond(r, given(ORIGIN), given(Z_AXIS)), RI_OK);
    struct Case {
        RtInt32 dx, dy;
        double degrees; // 180 sqrt((dx / 200)^2 + (dy / 100)^2)
    };
    const Case cases[] = {{20, 0, 18}, {40, 0, 36}, {20, 10, 18 * sqrt(2.0)}, {-20, 0, 18}};
    std::vector<double> turns;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.dx << "," << c.dy);
        RiPrimitiveSetTransform(prim, nullptr);
        ASSERT_EQ(drag(c.dx, c.dy), RI_OK);
        const std::vector<double> p = moved(1, 0, 0);
        EXPECT_NEAR(p[2], 0, 1e-9); // points turn about the z axis
        const double turned = atan2(p[1], p[0]) * 180 / M_PI;
        EXPECT_NEAR(fabs(turned), c.degrees, 0.01 * c.degrees);
        turns.push_back(turned);
    }
    // Drags to the right turn one way, the drag to the left the other.
    EXPECT_GT(turns[0] * turns[1], 0);
    EXPECT_LT(turns[0] * turns[3], 0);
}

TEST_F(SessionViewLocatorMotion, NothingMovesWithoutWhatTheActionNeeds) {
    ASSERT_EQ(bind(15), RI_OK);
    // Nothing located: the motion is refused.
    ASSERT_EQ(RiSessionViewLocatorSetMode(r, 0, 0), RI_OK);
    EXPECT_EQ(send({{100, 50, 1}}), RI_ERR_BAD_ARG);
    // A located primitive without a complete second constraint stays.
    locatePrimitive();
    ASSERT_EQ(RiSessionViewLocatorSetSecond(r, 0, 0), RI_OK);
    EXPECT_TRUE(RI_STATUS_FAILED(drag(20, 0)));
    EXPECT_EQ(RiPrimitiveGetTransform(prim), nullptr);
}

TEST_F(SessionViewLocatorMotion, FirstConstraintPickStaysOnThePlaneOrSphere) {
    ViewInteraction *vi = &r->interaction;
    vi->sessionView = r;
    RtData camera{};
    ASSERT_EQ(RiEntityGetVariableBody(view, 0xB0800Du, &camera), RI_OK);
    vi->view = (RtView)camera.u.ptr;
    ASSERT_NE(vi->view, nullptr);
    // A plane z = 0.5 seen at several pixels: the pick point lies on it.
    const RtDouble centre[3] = {0, 0, 0.5};
    ASSERT_EQ(RiSessionViewLocatorSetFirst(r, 1, given(centre), given(Z_AXIS), 0), RI_OK);
    for (auto [x, y] : {std::pair<int, int>{100, 50}, {20, 80}, {180, 10}}) {
        SCOPED_TRACE(testing::Message() << x << "," << y);
        vi->current[0] = x;
        vi->current[1] = y;
        ASSERT_EQ(RiSessionViewPickRay(vi), RI_OK);
        ASSERT_EQ(RiSessionViewLocatorConstraintPick(vi), RI_OK);
        ASSERT_NE(vi->pickResult, nullptr);
        EXPECT_NEAR(vi->pickResult->point[2], 0.5, 1e-6);
        EXPECT_EQ(std::vector<double>(vi->pickResult->normal, vi->pickResult->normal + 3),
                  std::vector<double>({0, 0, 1}));
    }
    // A plane seen edge-on (its normal at right angles to the ray) is not crossed.
    vi->current[0] = 100;
    vi->current[1] = 50;
    ASSERT_EQ(RiSessionViewPickRay(vi), RI_OK);
    RtDouble normal[3];
    const RtDouble *d = vi->pickRay + 3;
    const RtDouble other[3] = {0, 0, 1};
    normal[0] = d[1] * other[2] - d[2] * other[1];
    normal[1] = d[2] * other[0] - d[0] * other[2];
    normal[2] = d[0] * other[1] - d[1] * other[0];
    ASSERT_EQ(RiSessionViewLocatorSetFirst(r, 1, given(ORIGIN), given(normal), 0), RI_OK);
    EXPECT_EQ(RiSessionViewLocatorConstraintPick(vi), 2u);
    // A sphere of radius 2 about the origin: the near crossing, 2 from the centre.
    ASSERT_EQ(RiSessionViewLocatorSetFirst(r, 2, given(ORIGIN), given(Z_AXIS), 2.0), RI_OK);
    ASSERT_EQ(RiSessionViewPickRay(vi), RI_OK);
    ASSERT_EQ(RiSessionViewLocatorConstraintPick(vi), RI_OK);
    const RtDouble *p = vi->pickResult->point;
    EXPECT_NEAR(sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]), 2.0, 1e-3);
    EXPECT_GT(p[0], 0); // on the camera's side
    // A ray missing the sphere fails.
    ASSERT_EQ(RiSessionViewLocatorSetFirst(r, 2, given(ORIGIN), given(Z_AXIS), 0.01), RI_OK);
    vi->current[0] = 5;
    vi->current[1] = 5;
    ASSERT_EQ(RiSessionViewPickRay(vi), RI_OK);
    EXPECT_EQ(RiSessionViewLocatorConstraintPick(vi), 2u);
}

// ---- Lights ------------------------------------------------------------------------------------

namespace {

// A spot light at (2, 0, 0), seen at the image centre by a view from
// (10, 0, 0), with the picking module for the pick points.
class LocatorLightTest : public LightKitTest {
protected:
    static constexpr RtInt32 W = 200, H = 100;
    void SetUp() override {
        KernelTest::SetUp();
        for (RtModuleEntry entry : {RiEntryTransforms, RiEntryShaderDatabase, RiEntryGeometry, RiEntryShader,
                                    RiEntrySelect})
            ASSERT_EQ(RiInstallModule(entry), 0u);
        ASSERT_EQ(smInstallWithRequiredModules(), 0u);
        defineShaders();
        ASSERT_EQ(initialise(), RI_OK);
        enableLightEntries();
        // View configurations need table entries for the views' interface shaders.
        for (const char *name : {"unknown view", "pinhole view", "matrix view", "opengl view"})
            if (RtShaderPrototype *p = RiShaderPrototypeFind(RI_SHADER_CLASS_INTERFACE, name))
                RiShaderTableDynamicUpdate(p, 1);
        ASSERT_NO_FATAL_FAILURE(createLocatorView(W, H, view, r));
        lamp = light("spot");
        ASSERT_NE(lamp, nullptr);
        const RtDouble at[3] = {2, 0, 0}, target[3] = {0, 0, -5};
        ASSERT_EQ(place(VAR_AT, at), RI_OK);
        ASSERT_EQ(place(0x8049u, target), RI_OK);
        ASSERT_EQ(RiSessionViewLocatorSetMode(r, 0, (intptr_t)lamp), RI_OK);
    }
    void TearDown() override {
        if (lamp) RiEntityDestroyBody(lamp, 0);
        LightKitTest::TearDown();
    }
    static constexpr RtNat32 VAR_AT = 0x8048u;
    RtStatus place(RtNat32 id, const RtDouble p[3]) {
        RtData d{};
        d.type = RI_TYPE_DOUBLEPOINT;
        memcpy(d.u.dv, p, 3 * sizeof(RtDouble));
        return RiEntitySetVariableBody(lamp, id, &d);
    }
    std::vector<double> position() {
        RtData d{};
        EXPECT_EQ(RiEntityGetVariableBody(lamp, VAR_AT, &d), RI_OK);
        return {d.u.dv[0], d.u.dv[1], d.u.dv[2]};
    }
    RtStatus bind(RtNat32 action) {
        RtData d{};
        d.type = RI_TYPE_FUNC;
        d.u.func = (RtFunc)(uintptr_t)action;
        return RiEntitySetVariableBody(view, 0xB08019u, &d);
    }
    RtStatus send(const std::vector<Event> &events) {
        RtStatus s = RI_OK;
        for (const Event &e : events) s |= RiEntityActionBody(view, 0xB08002u, e.x, e.y, e.flags);
        return s;
    }
    RtEntity *view = nullptr;
    SessionViewEntity *r = nullptr;
    RtEntity *lamp = nullptr;
};

using SessionViewLocatorLights = LocatorLightTest;

} // namespace

TEST_F(SessionViewLocatorLights, SphereDragTurnsThePositionAboutTheCentre) {
    ASSERT_EQ(bind(21), RI_OK);
    // A sphere of radius 2 about the origin, axis z.
    ASSERT_EQ(RiSessionViewLocatorSetFirst(r, 2, given(ORIGIN), given(Z_AXIS), 2.0), RI_OK);
    struct Case {
        double startPolar;  // degrees from +z of the light before the drag (azimuth 0)
        RtInt32 dx, dy;     // the drag, from the light's pixel
        double polar, azimuth;
    };
    // The polar angle changes by 90 degrees per image height (rows growing
    // towards the axis), the azimuth by 180 per image width; the pole holds.
    const Case cases[] = {
        {90, 0, 25, 67.5, 0}, {90, 0, -25, 112.5, 0}, {90, -100, 0, 90, 90}, {20, 0, 40, 0, 0},
    };
    RtData camera{};
    ASSERT_EQ(RiEntityGetVariableBody(view, 0xB0800Du, &camera), RI_OK);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.startPolar << " " << c.dx << "," << c.dy);
        const double a = c.startPolar * M_PI / 180;
        const RtDouble at[3] = {2 * std::sin(a), 0, 2 * std::cos(a)};
        ASSERT_EQ(place(VAR_AT, at), RI_OK);
        // The light's pixel.
        RtView saved = RiViewGet();
        ASSERT_EQ(RiViewSet((RtView)camera.u.ptr), RI_OK);
        const RtPoint world = {at[0], at[1], at[2]};
        RtHPoint screen;
        ASSERT_EQ(RiViewProjectWorldToScreen(world, screen), RI_OK);
        RiViewSet(saved);
        const RtInt32 x = (RtInt32)std::lround(W * screen[0] / screen[3]);
        const RtInt32 y = (RtInt32)std::lround(H * screen[1] / screen[3]);
        ASSERT_EQ(send({{x, y, 3}, {x + c.dx, y + c.dy, 1}, {x + c.dx, y + c.dy, 0}}), RI_OK);
        const std::vector<double> p = position();
        EXPECT_NEAR(std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]), 2.0, 1e-6);
        EXPECT_NEAR(std::acos(std::fmin(1.0, p[2] / 2.0)) * 180 / M_PI, c.polar, 0.5);
        if (c.polar > 1) {
            EXPECT_NEAR(std::fabs(std::atan2(p[1], p[0]) * 180 / M_PI), c.azimuth, 0.5);
        }
    }
}

TEST_F(SessionViewLocatorLights, DragAlongTheSecondAxisMovesTheTakenPoint) {
    ASSERT_EQ(bind(22), RI_OK);
    const RtDouble bounds[6] = {-1, 1, -2, 2, -3, 3};
    memcpy(r->bounds, bounds, sizeof bounds);
    ASSERT_EQ(RiSessionViewLocatorSetSecond(r, given(ORIGIN), given(Z_AXIS)), RI_OK);
    // Ten rows up: h = 0.1, extent along z 6.
    ASSERT_EQ(send({{100, 50, 3}, {100, 40, 1}, {100, 40, 0}}), RI_OK);
    const std::vector<double> p = position();
    EXPECT_NEAR(p[0], 2, 1e-9);
    EXPECT_NEAR(p[1], 0, 1e-9);
    EXPECT_NEAR(p[2], 0.6, 0.01);
    // The target was not taken: it stays.
    RtData d{};
    ASSERT_EQ(RiEntityGetVariableBody(lamp, 0x8049u, &d), RI_OK);
    EXPECT_NEAR(d.u.dv[2], -5, 1e-9);
}
