// Light primitives: the destroy guard, user geometry that sticks through
// refreshes, expansion of lights with and without geometry, the shadow
// flags a refresh gives by kind, and the placement and cone of generated
// geometry.
#include <gtest/gtest.h>

#include <math.h>

#include "light_fixture.h"

namespace {

// Checks the primitive that stands for a light, using the entity and lookup helpers of
// LightKitTest. Several tests make a light, take its primitive through primitiveOf, change,
// refresh or expand it, and then read back the record's flags and the geometry. The rotation and
// cone tests call those helpers directly with tables of inputs and need no light. BAD is the
// answer expected when a call is refused.
constexpr RtStatus BAD = RI_ERR_BAD_ARG;

class LightPrimTest : public LightKitTest {
protected:
    // A light and its primitive.
    RtPrim *primitiveOf(RtEntity *l) {
        LightEntity *r = lightOf(l);
        // Made on first use and kept in the light's record, so repeated calls for one light give
        // the same primitive.
        if (!r->primitive) r->primitive = RiLightPrimitiveCreate(l, r);
        return r->primitive;
    }
    // The caller owns the result until a light primitive accepts it as its geometry.
    static RtPrim *mesh() { return RiPrimitiveCreate(RiPrimTypeGetDefaultContents(3), 3); }
};

} // namespace

TEST_F(LightPrimTest, PrimitiveDestroyIsRefusedUntilTheLightLetsGo) {
    RtEntity *l = light("point");
    LightEntity *r = lightOf(l);
    // Made directly and not through primitiveOf, so the test can destroy the primitive itself
    // while the light still exists.
    RtPrim *p = RiLightPrimitiveCreate(l, r);
    ASSERT_NE(p, nullptr);
    // The low four bits of the flag word hold the kind of primitive.
    EXPECT_EQ(RiPrimitiveGetFlags(p) & 0xFu, RI_PRIM_PROCEDURAL);
    EXPECT_TRUE(RiPrimitiveGetFlags(p) & 0x1000u);
    EXPECT_EQ(RiLightPrimitiveGetRecord(p)->useCount, 1u);
    EXPECT_EQ(RiLightPrimitiveGetEntity(p), l);
    EXPECT_EQ(RiPrimitiveDestroy(p), BAD);
    // The entity can still be read, so the refused destroy left the primitive whole.
    EXPECT_EQ(RiLightPrimitiveGetEntity(p), l);
    EXPECT_EQ(RiLightPrimitiveDestroy(p), RI_OK);
    destroy(l);
}

TEST_F(LightPrimTest, OperationsOnOtherPrimitivesAreRefused) {
    RtPrim *m = mesh();
    ASSERT_NE(m, nullptr);
    // On a primitive that is not a light's, the queries answer null or 0 while the operations
    // answer BAD.
    EXPECT_EQ(RiLightPrimitiveGetRecord(m), nullptr);
    EXPECT_EQ(RiLightPrimitiveGetEntity(m), nullptr);
    EXPECT_EQ(RiLightPrimitiveGetGeometry(m, 0), nullptr);
    EXPECT_EQ(RiLightPrimitiveHasGeometry(m), 0);
    EXPECT_EQ(RiLightPrimitiveSetGeometry(m, nullptr), BAD);
    EXPECT_EQ(RiLightPrimitiveRefresh(m), BAD);
    EXPECT_EQ(RiLightPrimitiveDestroy(m), BAD);
    EXPECT_EQ(RiLightPrimitiveRefresh(nullptr), BAD);
    RiPrimitiveDestroy(m);
}

TEST_F(LightPrimTest, RemovedGeometryStaysRemovedThroughRefreshes) {
    RtEntity *l = light("point");
    RtPrim *p = primitiveOf(l);
    EXPECT_EQ(RiLightPrimitiveHasGeometry(p), 1); // a generated bulb
    // Setting null is a choice of its own: the record is marked fixed but not owned, and a refresh
    // may not bring the generated bulb back.
    ASSERT_EQ(RiLightPrimitiveSetGeometry(p, nullptr), RI_OK);
    EXPECT_EQ(RiLightPrimitiveGetRecord(p)->flags, RI_LIGHT_PRIM_FIXED);
    ASSERT_EQ(RiLightPrimitiveRefresh(p), RI_OK);
    ASSERT_EQ(RiLightPrimitiveRefresh(p), RI_OK);
    EXPECT_EQ(RiLightPrimitiveGetRecord(p)->flags, RI_LIGHT_PRIM_FIXED);
    EXPECT_EQ(RiLightPrimitiveGetGeometry(p, 1), nullptr);
    EXPECT_EQ(RiPrimitiveExpand(p, nullptr, 0), nullptr);
    destroy(l);
}

TEST_F(LightPrimTest, UserGeometryIsOwnedReplacedAndExpandedThroughAnInstance) {
    RtEntity *l = light("spot");
    RtPrim *p = primitiveOf(l);
    RtPrim *first = mesh();
    ASSERT_EQ(RiLightPrimitiveSetGeometry(p, first), RI_OK);
    EXPECT_EQ(RiLightPrimitiveGetRecord(p)->flags, RI_LIGHT_PRIM_FIXED | RI_LIGHT_PRIM_OWNED);
    EXPECT_EQ(RiLightPrimitiveGetGeometry(p, 1), first);
    // Replacing destroys the owned geometry (the sanitizer sees a leak otherwise).
    RtPrim *second = mesh();
    // The light primitive owns what it is given, so the test destroys neither mesh after handing
    // it over.
    ASSERT_EQ(RiLightPrimitiveSetGeometry(p, second), RI_OK);
    EXPECT_EQ(RiLightPrimitiveGetGeometry(p, 0), second);
    ASSERT_EQ(RiLightPrimitiveRefresh(p), RI_OK);
    EXPECT_EQ(RiLightPrimitiveGetGeometry(p, 0), second);
    // The light's entity variable hands the primitive out while it shows geometry.
    EXPECT_EQ(get(l, 0x708003u).u.ptr, p);
    RtGeomReference *list = RiPrimitiveExpand(p, nullptr, 0);
    ASSERT_NE(list, nullptr);
    auto *instance = (RtPrim *)list->entity;
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(RiPrimitiveGetFlags(instance) & 0xFu, RI_PRIM_INSTANCE);
    EXPECT_FALSE(RiPrimitiveGetFlags(instance) & 0x1000u);
    // The expansion's products are the caller's.
    RiPrimitiveReferenceDestroy(list, 1);
    destroy(l);
}

TEST_F(LightPrimTest, RefreshGivesGeneratedKindsNoShadowsAndOthersTheirShadows) {
    struct Case {
        const char *prototype;
        bool noShadows;
    } cases[] = {{"distant", true}, {"point", true}, {"spot", true}, {"projector", true}, {"eye", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.prototype);
        RtEntity *l = light(c.prototype);
        RtPrim *p = primitiveOf(l);
        // For the eye light both bits are set first, so the refresh has to clear at least one of
        // them; the other kinds keep the flags they have.
        RiPrimitiveSetFlags(p, RiPrimitiveGetFlags(p) | (c.noShadows ? 0 : 0xC000u));
        ASSERT_EQ(RiLightPrimitiveRefresh(p), RI_OK);
        EXPECT_EQ((RiPrimitiveGetFlags(p) & 0xC000u) == 0xC000u, c.noShadows);
        // This is asked after a refresh and before any expansion. A projector answers 1 here
        // although its expansion gives nothing.
        EXPECT_EQ(RiLightPrimitiveHasGeometry(p), c.noShadows ? 1 : 0);
        destroy(l);
    }
}

TEST_F(LightPrimTest, ProjectorLightExpandsToNothing) {
    RtEntity *l = light("projector");
    RtPrim *p = primitiveOf(l);
    // Expansion comes first, so the checks below see the state after geometry has been asked for.
    EXPECT_EQ(RiPrimitiveExpand(p, nullptr, 0), nullptr);
    EXPECT_EQ(RiLightPrimitiveGetGeometry(p, 0), nullptr);
    EXPECT_EQ(RiLightPrimitiveGetRecord(p)->flags & RI_LIGHT_PRIM_OWNED, 0u);
    destroy(l);
}

TEST_F(LightPrimTest, GeneratedGeometryTurnsZOntoTheDirection) {
    struct Case {
        RtDouble direction[3];
        RtDouble axis[3];
        RtDouble degrees;
    } cases[] = {
        {{0, 0, -1}, {1, 0, 0}, 180},  // straight down: about x
        {{0, 0, 1}, {0, 0, 0}, 0},     // along z: no rotation
        {{1, 0, 0}, {0, 1, 0}, 90},
        {{0, 1, 0}, {-1, 0, 0}, 90},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.degrees);
        // Starting at -1 makes the check fail if the function leaves the angle unwritten.
        RtDouble axis[3] = {0, 0, 0}, degrees = -1;
        RiLightPrimitiveRotation(c.direction, axis, &degrees);
        EXPECT_NEAR(degrees, c.degrees, 1e-9);
        // With an angle of 0 the axis has no effect, so it is not compared. Otherwise it is z
        // crossed with the direction: for (1, 0, 0) that is (0, 1, 0). Straight down the cross
        // product vanishes, and x is expected.
        if (c.degrees != 0) {
            for (int i = 0; i < 3; ++i) EXPECT_NEAR(axis[i], c.axis[i], 1e-12) << i;
        }
    }
}

TEST_F(LightPrimTest, SpotConeIsFourSizesLongUnlessThatIsShorterThanOneSize) {
    struct Case {
        RtDouble angle, length;
    } cases[] = {
        {170, 1.0},                                  // 4 cos 85 < 1
        {60, 4 * cos(30 * M_PI / 180)},
        {0, 4.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.angle);
        RtDouble half = 0, length = 0;
        RiLightPrimitiveCone(c.angle, 1.0, &half, &length);
        // The half angle is in radians: 60 degrees gives 30, about 0.5236. The length is then 4
        // cos 30, about 3.46, while 170 degrees would give about 0.35 and is raised to the size,
        // 1.
        EXPECT_NEAR(half, c.angle * M_PI / 360, 1e-12);
        EXPECT_NEAR(length, c.length, 1e-12);
    }
}

TEST_F(LightPrimTest, AreaStateHoldsTheDefaultSizeAndTheGeometryMaterial) {
    const RtSmLightPrimState &a = smState->lights.primitives;
    EXPECT_NE(a.pool, nullptr);
    EXPECT_NE(a.procClass, nullptr);
    EXPECT_EQ(a.defaultSize, 0.025);
    EXPECT_EQ(a.radiosityTag, 0u);
}
