// The locator actions of session views run through the entity action call:
// locator mode (0xB08006), first constraint (0xB08007) and second
// constraint (0xB08008), with their arguments taken at their full width.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "quarn/rigeom.h"
#include "quarn/ripoly.h"
#include "risesman/tree/smcopy.h"
#include "risesman/tree/smmask.h"
#include "risesman/scene/smprim.h"
#include "risesman/views/smsview.h"
#include "risesman/views/smsvmouse.h"
#include "risesman/tree/smupdate.h"
#include "risesman/tree/smvars.h"
#include "sesman_fixture.h"

namespace {

// These values are OR-ed with CHECK_ONLY in the last test, which gives for example 0xB18006 for
// the locator mode, so they must stay free of that bit.
constexpr RtNat32 LOCATOR_MODE = 0xB08006u;
constexpr RtNat32 FIRST_CONSTRAINT = 0xB08007u;
constexpr RtNat32 SECOND_CONSTRAINT = 0xB08008u;
constexpr RtNat32 CHECK_ONLY = 0x10000u;
// Source number recorded when the caller passes a real address for a point or vector. Small
// numbers passed in place of an address are recorded as they are, so code(3) gives source 3.
constexpr RtNat32 GIVEN = 9;
// Radius source recorded when the radius is zero or more, or when none is passed. A negative
// radius names a source instead: -4.0 is recorded as source 4, with a stored radius of 0.
constexpr RtNat32 RADIUS_GIVEN = 0xFF;

const void *text(const char *s) { return RiGStringCurrent()->literal(s); }

// Copies three doubles into a vector so that EXPECT_EQ compares the values; two raw pointers would
// be compared by address.
std::vector<double> triple(const RtDouble *p) { return {p[0], p[1], p[2]}; }

// A session view (no session) and a primitive entity it may locate.
class LocatorActionTest : public SessionManagerTest {
protected:
    // Calls KernelTest::SetUp directly and takes the later steps itself, because the view,
    // geometry and polygon modules have to be installed before RiSystemStart. A failed ASSERT
    // leaves the remaining members null, which TearDown has to cope with.
    void SetUp() override {
        KernelTest::SetUp();
        for (RtModuleEntry entry : {RiEntryView, RiEntryGeometry, RiEntryPolygons}) RiInstallModule(entry);
        ASSERT_FALSE(RI_STATUS_FAILED(RiSystemStart()));
        ASSERT_EQ(smInstallWithRequiredModules(), 0u);
        ASSERT_EQ(initialise(), RI_OK);
        view = RiSessionViewEntityCreate(text("Locating"), 1, nullptr, nullptr, nullptr);
        ASSERT_NE(view, nullptr);
        r = (SessionViewEntity *)view->body->instance;
        vi = &r->interaction;
        // Static storage keeps the vertices in place after SetUp returns, so the pointer handed
        // over in d does not dangle while the tests use the entity.
        static const RtPoint TRI[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
        const RtPropertyId world = RI_VERT_WORLD;
        RtData d{};
        d.type = RI_TYPE_GENERICPTR;
        d.u.ptr = (void *)TRI;
        entity = RiPrimitiveEntityCreate(text("Located"), 2, RiPrimitiveCreatePolygon(3, 1, &world, &d));
        ASSERT_NE(entity, nullptr);
    }
    void TearDown() override {
        // The body goes while the system is still up, before the base class takes it down. The
        // check covers a SetUp that stopped early, since gtest runs TearDown in that case too.
        if (entity) RiEntityDestroyBody(entity, 0);
        SessionManagerTest::TearDown();
    }
    RtStatus mode(RtNat32 m, void *argument) { return RiEntityAction(view, LOCATOR_MODE, m, argument); }
    // A sphere takes a radius; the other kinds are called without one.
    RtStatus first(RtNat32 kind, void *point, void *vector, RtDouble radius) {
        // The radius travels as a full double after the two pointers, and just for kind 2. For
        // other kinds the value given to this helper is dropped, so it has no effect on the
        // result.
        return kind == 2 ? RiEntityAction(view, FIRST_CONSTRAINT, kind, point, vector, radius)
                         : RiEntityAction(view, FIRST_CONSTRAINT, kind, point, vector);
    }
    RtStatus second(void *point, void *vector) { return RiEntityAction(view, SECOND_CONSTRAINT, point, vector); }

    RtEntity *view = nullptr;
    SessionViewEntity *r = nullptr;
    ViewInteraction *vi = nullptr;
    RtEntity *entity = nullptr;
};

using SessionViewLocatorActionsMode = LocatorActionTest;
using SessionViewLocatorActionsConstraints = LocatorActionTest;

// Puts a small number where an address is expected. The constraint actions record it as a source,
// and code(0) is simply a null pointer.
void *code(intptr_t c) { return (void *)c; }

} // namespace

// ---- Locator mode ---------------------------------------------------------------------------

TEST_F(SessionViewLocatorActionsMode, EachModeSetsTheLocatedEntityMaskAndVariable) {
    const RtEntityMask lights = RiEntityMaskFromType(7);
    // LIGHTS passes the mask made from type 7, while LIGHT_TYPE passes the bare number 7. Mode 3
    // gets the latter and is still refused here, because the view has no session.
    enum Arg { NONE, ENTITY, LIGHTS, LIGHT_TYPE };
    struct Case {
        RtNat32 mode;
        Arg argument;
        RtStatus status;
        bool keepsEntity;   // the located entity stays (refusals change nothing at all)
        bool keepsVariable; // the dragged variable stays
        bool takesMask;     // the mask becomes the argument
    };
    // Tracing {2, LIGHTS}: the mode becomes 2, the mask becomes lights, and the entity, its
    // primitive and the variable are all cleared. The row with 0x80000000 has its low bits equal
    // to mode 0, so it would pass if the mode were cut to a narrower type.
    const Case cases[] = {
        {0, ENTITY, RI_OK, true, false, false},
        {1, ENTITY, RI_OK, true, false, false},
        {2, LIGHTS, RI_OK, false, false, true},
        {4, LIGHTS, RI_OK, true, true, true}, // from mode 0 the entity and its variable stay
        {5, LIGHTS, RI_OK, false, false, true},
        {6, NONE, RI_OK, false, false, false},
        // Refused: nothing changes.
        {1, NONE, RI_ERR_BAD_ARG, true, true, false},       // placing needs an entity
        {3, LIGHT_TYPE, RI_ERR_BAD_ARG, true, true, false}, // no session to take the current light from
        {3, NONE, RI_ERR_BAD_ARG, true, true, false},
        {7, ENTITY, RI_ERR_BAD_ARG, true, true, false},
        {0x80000000u, ENTITY, RI_ERR_BAD_ARG, true, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " argument " << c.argument);
        // From mode 0 on the entity with its position being dragged.
        ASSERT_EQ(mode(0, entity), RI_OK);
        ASSERT_EQ(vi->located, entity);
        ASSERT_NE(vi->locatedPrimitive, nullptr);
        // A mask set by the row before, such as mode 5 with LIGHTS, must be gone by now: going
        // back to mode 0 clears it.
        ASSERT_EQ(vi->locatorMask, RI_ENTITY_MASK_NONE);
        // A nonzero value planted by hand, since the mode 0 call above leaves the variable at 0.
        // Without it a kept variable could not be told from a cleared one.
        vi->locatorVariable = 0x8048u;
        RtPrim *primitive = vi->locatedPrimitive;

        void *argument = c.argument == ENTITY ? (void *)entity
                         : c.argument == LIGHTS ? (void *)lights
                         : c.argument == LIGHT_TYPE ? code(7)
                                                    : nullptr;
        EXPECT_EQ(mode(c.mode, argument), c.status);
        // A refused call leaves the mode at the 0 set at the top of the loop.
        EXPECT_EQ(vi->locatorMode, c.status == RI_OK ? c.mode : 0u);
        EXPECT_EQ(vi->located, c.keepsEntity ? entity : nullptr);
        EXPECT_EQ(vi->locatedPrimitive, c.keepsEntity ? primitive : nullptr);
        EXPECT_EQ(vi->locatorVariable, c.keepsVariable ? 0x8048u : 0u);
        EXPECT_EQ(vi->locatorMask, c.takesMask ? lights : RI_ENTITY_MASK_NONE);
    }
}

// A null entity is accepted in mode 0 and means "nothing located", whereas mode 1 refuses it. The
// entity is located first so that there is something to forget.
TEST_F(SessionViewLocatorActionsMode, ModeZeroWithoutEntityForgetsTheLocatedOne) {
    ASSERT_EQ(mode(0, entity), RI_OK);
    ASSERT_EQ(mode(0, nullptr), RI_OK);
    EXPECT_EQ(vi->located, nullptr);
    EXPECT_EQ(vi->locatedPrimitive, nullptr);
    // The located entity reads back through the view's variable.
    ASSERT_EQ(mode(1, entity), RI_OK);
    RtData d{};
    ASSERT_EQ(RiEntityGetVariableBody(view, 0xB0802Fu, &d), RI_OK);
    EXPECT_EQ(d.u.ptr, entity);
}

// ---- Constraints ----------------------------------------------------------------------------

TEST_F(SessionViewLocatorActionsConstraints, FirstConstraintTakesKindSourcesAndRadius) {
    RtDouble point[3] = {1, 2, 3}, axis[3] = {0, 0, 1};
    struct Case {
        RtNat32 kind;
        void *point, *vector;
        RtDouble radius; // passed for spheres only
        bool complete;
        RtNat32 sources;
        RtNat32 radiusSource;
        RtDouble storedRadius;
    };
    // The point source sits in the low byte and the vector source in the next: two addresses give
    // 9 | 9 << 8 = 0x909, and code(1) with code(3) gives 0x301. Completeness depends on those two
    // alone, so the third row is complete although its radius names source 1.
    const Case cases[] = {
        {2, point, axis, 5.0, true, GIVEN | GIVEN << 8, RADIUS_GIVEN, 5.0},
        {1, point, axis, 0.0, true, GIVEN | GIVEN << 8, RADIUS_GIVEN, 0.0}, // planes keep no radius
        {2, point, axis, -1.0, true, GIVEN | GIVEN << 8, 1, 0.0},           // complete: no source evaluated
        {2, code(1), code(3), 2.5, false, 1 | 3 << 8, RADIUS_GIVEN, 2.5},
        {2, code(8), axis, -4.0, false, 8 | GIVEN << 8, 4, 0.0},
        {1, code(4), code(7), 0.0, false, 4 | 7 << 8, RADIUS_GIVEN, 0.0},
        {0, point, code(3), 0.0, false, GIVEN | 3 << 8, RADIUS_GIVEN, 0.0},
    };
    // The rows share one view, so each call must replace what the last one left. The complete bit
    // set by the third row has to be cleared by the fourth, and the radius 2.5 of the fourth must
    // not survive into the fifth.
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " sources 0x" << std::hex << c.sources);
        ASSERT_EQ(first(c.kind, c.point, c.vector, c.radius), RI_OK);
        EXPECT_EQ((vi->state & RI_INTERACTION_FIRST_COMPLETE) != 0, c.complete);
        EXPECT_EQ(vi->first.kind & 0xFFu, c.kind);
        // The radius source shares the kind word, one byte above the kind: a sphere with a given
        // radius has 0xFF02 in the low sixteen bits.
        EXPECT_EQ((vi->first.kind >> 8) & 0xFFu, c.radiusSource);
        EXPECT_EQ(vi->first.sources, c.sources);
        EXPECT_DOUBLE_EQ(vi->first.radius, c.storedRadius);
        if (c.point == point) {
            EXPECT_EQ(triple(vi->first.point), triple(point));
        }
        if (c.vector == axis) {
            EXPECT_EQ(triple(vi->first.vector), triple(axis));
        }
    }
    // The given values are copied: changing them later does not move the constraint.
    ASSERT_EQ(first(1, point, axis, 0), RI_OK);
    point[0] = 100;
    EXPECT_DOUBLE_EQ(vi->first.point[0], 1.0);
}

TEST_F(SessionViewLocatorActionsConstraints, FirstConstraintOfAnUnknownKindChangesNothing) {
    const RtDouble point[3] = {4, 5, 6}, axis[3] = {1, 0, 0};
    // Starts from a complete sphere, so that a refused call which cleared or overwrote any part
    // would show up against the saved copy and state.
    ASSERT_EQ(first(2, (void *)point, (void *)axis, 3.0), RI_OK);
    const ConstraintSpec before = vi->first;
    const RtNat32 state = vi->state;
    // 0x102 has 2, a valid kind, in its low byte. It is refused only if the whole number is
    // checked before being stored in a byte.
    for (RtNat32 kind : {3u, 0xFFu, 0x102u}) {
        SCOPED_TRACE(kind);
        EXPECT_EQ(RiEntityAction(view, FIRST_CONSTRAINT, kind, code(1), code(3)), RI_ERR_BAD_ARG);
        EXPECT_EQ(memcmp(&vi->first, &before, sizeof before), 0);
        EXPECT_EQ(vi->state, state);
    }
}

TEST_F(SessionViewLocatorActionsConstraints, SecondConstraintTakesPointAndVector) {
    const RtDouble point[3] = {-1, 0.5, 2}, axis[3] = {0, 1, 0};
    struct Case {
        void *point, *vector;
        bool complete;
        RtNat32 sources;
    };
    // Both parts must be addresses for the constraint to be complete. In the last row the null
    // point counts as source 0, not as a given point, so the sources are 0x900 and the bit stays
    // clear.
    const Case cases[] = {
        {(void *)point, (void *)axis, true, GIVEN | GIVEN << 8},
        {code(2), code(5), false, 2 | 5 << 8},
        {(void *)point, code(4), false, GIVEN | 4 << 8},
        {code(0), (void *)axis, false, 0 | GIVEN << 8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "sources 0x" << std::hex << c.sources);
        ASSERT_EQ(second(c.point, c.vector), RI_OK);
        EXPECT_EQ((vi->state & RI_INTERACTION_SECOND_COMPLETE) != 0, c.complete);
        EXPECT_EQ(vi->second.sources, c.sources);
        if (c.point == (void *)point) {
            EXPECT_EQ(triple(vi->second.point), triple(point));
        }
        if (c.vector == (void *)axis) {
            EXPECT_EQ(triple(vi->second.vector), triple(axis));
        }
        // The first constraint is not touched.
        EXPECT_EQ(vi->state & RI_INTERACTION_FIRST_COMPLETE, 0u);
    }
}

// CHECK_ONLY asks whether an action is handled without running it. The argument 6 would make a
// real mode call forget the located entity, so finding the entity still there shows that nothing
// ran. The constraint sources likewise keep the 0 they had at creation.
TEST_F(SessionViewLocatorActionsConstraints, CheckOnlyCallsAnswerAtOnceAndChangeNothing) {
    ASSERT_EQ(mode(0, entity), RI_OK);
    for (RtNat32 action : {LOCATOR_MODE, FIRST_CONSTRAINT, SECOND_CONSTRAINT}) {
        SCOPED_TRACE(testing::Message() << std::hex << action);
        EXPECT_EQ(RiEntityAction(view, action | CHECK_ONLY, 6u, code(1), code(3), 2.0), RI_OK);
    }
    EXPECT_EQ(vi->locatorMode, 0u);
    EXPECT_EQ(vi->located, entity);
    EXPECT_EQ(vi->first.sources, 0u);
    EXPECT_EQ(vi->second.sources, 0u);
}
