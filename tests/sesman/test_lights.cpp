// Light studios and lights: the default studio, creation through the API
// gate, the studio's variables with their normalisations and their mirror
// in the interface shader, light flags and the position variables, the
// light's arguments by table index, journalled actions, copies, and the
// stored forms.
#include <gtest/gtest.h>

#include <math.h>
#include <stdint.h>

#include "light_fixture.h"
#include "quarn/risysjournal.h"
#include "quarn/risystem.h"
#include "quarn/riitface.h"
#include "risesman/tree/smcopy.h"
#include "risesman/tree/smdirs.h"
#include "risesman/tree/smentityio.h"
#include "risesman/core/smfiles.h"
#include "risesman/tree/smmask.h"

namespace {

constexpr RtStatus BAD = RI_ERR_BAD_ARG;

// Both names stand for the same fixture; they only keep the studio tests and the light tests in
// separate groups.
class LightStudioTest : public LightKitTest {};
class LightEntityTest : public LightKitTest {};

std::vector<std::string> childNames(RtEntity *e) {
    std::vector<std::string> out;
    RtEntityRef *list = nullptr;
    // The list is this function's to destroy. Each name is copied into a string first, so the
    // result does not depend on the list or on the conversion's text.
    RiEntityGetChildrenBody(e, 0, 0, &list);
    for (RtEntityRef *n = list; n; n = n->next) {
        const char *name = (const char *)RiGStringConvert(smEntityNameText(n->entity), RI_GSTRING_CURRENT,
                                                          RI_GSTRING_UTF8);
        // A name that cannot be converted becomes an empty string, so the size of the result still
        // counts the children.
        out.push_back(name ? name : "");
    }
    RiEntityRefDestroyBody(list);
    return out;
}

std::string nameOf(RtEntity *e) {
    const char *name = (const char *)RiGStringConvert(smEntityNameText(e), RI_GSTRING_CURRENT, RI_GSTRING_UTF8);
    return name ? name : "";
}

} // namespace

// ---- Start, defaults and creation ------------------------------------------------------

TEST_F(LightStudioTest, StartMakesTheDefaultStudioHoldingTheEyeLight) {
    RtEntity *d = smState->lights.lights.defaultStudio;
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(nameOf(d), "Default light studio");
    EXPECT_EQ(childNames(d), std::vector<std::string>{"Eye"});
    LightStudioEntity *r = studioOf(d);
    ASSERT_NE(r, nullptr);
    // These are the values of an untouched studio. Later tests compare with 256, 1.0 and 0 again
    // to show that a refused call changed nothing.
    EXPECT_EQ(r->shadowRes, 256u);
    EXPECT_EQ(r->intensityScale, 1.0);
    EXPECT_EQ(r->flags, 0u);
    EXPECT_EQ(r->usage, 7u);
    EXPECT_EQ(r->orientation.axisCode, 3u);
    EXPECT_EQ(r->orientation.scaleType, 3u);
    // The interface shader points back at the record.
    RtData data{};
    RtInt32 found = 0;
    ASSERT_EQ(RiShaderGetPredefinedArg(r->description->shader, "interface data", &data, &found), RI_OK);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(data.u.ptr, r);
    // A second defaults pass makes nothing new; a second start is refused.
    ASSERT_EQ(RiLightEntityCreateDefaults(&smState->lights.lights), RI_OK);
    EXPECT_EQ(smState->lights.lights.defaultStudio, d);
    EXPECT_EQ(RiLightEntityInitialise(&smState->lights.lights), BAD);
    EXPECT_EQ(RiLightPrimitiveInitialise(&smState->lights.primitives), BAD);
}

TEST_F(LightStudioTest, ClassesHaveTheirTypesNamesAndChildMasks) {
    EXPECT_EQ(RiEntityClassFromType(6), smState->lights.lights.studioClass);
    EXPECT_EQ(RiEntityClassFromType(7), smState->lights.lights.lightClass);
    RtEntity *s = studio();
    RtEntity *l = light("point");
    EXPECT_EQ(attach(l, s), RI_OK);
    // Studios may be nested. Both members are left to the studio that holds them, so only the
    // outer one is destroyed at the end.
    RtEntity *inner = studio("Inner");
    EXPECT_EQ(attach(inner, s), RI_OK);
    EXPECT_EQ(childNames(s).size(), 2u);
    // A studio's directory takes lights and studios only.
    const RtEntityMask mask = studioOf(s)->lights->mask;
    EXPECT_EQ(RiEntityMaskTest(mask, RI_LIGHT_TYPE), 1);
    EXPECT_EQ(RiEntityMaskTest(mask, RI_LIGHT_STUDIO_TYPE), 1);
    EXPECT_EQ(RiEntityMaskTest(mask, 1), 0);
    // The class and the directory have to give the same mask, or one would admit a child that the
    // other turns away.
    EXPECT_EQ(s->body->entityClass->childMask, mask);
    // Nesting goes one way: a studio may hold a light, but a light may not hold a studio.
    EXPECT_EQ(RiEntityMaskTest(l->body->entityClass->childMask, RI_LIGHT_STUDIO_TYPE), 0);
    destroy(s);
}

TEST_F(LightStudioTest, PublicCreatorsPassTheGateAndCheckTheShader) {
    RtEntity *s = RiEntityCreateLightStudio(text("Public"));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->body->entityClass->type, RI_LIGHT_STUDIO_TYPE);
    ASSERT_NE(sm_sn_func_record_find(0x170304u, 0), nullptr);
    // A depth of 0 after the call shows that the creator has left the gate again.
    EXPECT_EQ(sm_sn_func_record_find(0x170304u, 0)->depth, 0);

    RtShader *spot = RiShaderCreate(RI_SHADER_CLASS_LIGHT, "spot");
    RtEntity *l = RiEntityCreateLight(text("Spot"), spot);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->body->entityClass->type, RI_LIGHT_TYPE);
    // 122 is the table index of the "spot" shader, which other tests in these groups use as well.
    EXPECT_EQ(RiShaderDescGetIndex(lightOf(l)->description), 122u);
    EXPECT_EQ(lightOf(l)->usage, 7u);

    // Not a light shader, or none: no entity, and the caller keeps its shader.
    RtShader *plain = RiShaderCreate(RI_SHADER_CLASS_INTERFACE, "light studio");
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(RiEntityCreateLight(text("X"), plain), nullptr);
    EXPECT_EQ(RiEntityCreateLight(text("X"), nullptr), nullptr);
    // Only the refused shader is destroyed here; the spot shader went into a light that was made.
    RiShaderDestroy(plain);
    destroy(l);
    destroy(s);
}

// ---- Studio variables ---------------------------------------------------------------------

TEST_F(LightStudioTest, FlagsAreNormalisedAndMirroredInTheInterfaceShader) {
    // The flag word written and the word that must remain. Where two bits exclude each other one
    // is dropped: 0xCC, both shadow types with two free bits, becomes 0x8C.
    struct Case {
        RtNat32 given, stored;
    } cases[] = {
        {0x3, 0x2},           // shadows on wins over off
        {0x1, 0x1},
        {0x40020, 0x20},      // shown when selected wins over hidden
        {0x40000, 0x40000},
        {0x40, 0x40},
        {0xC0, 0x80},         // shadow type 2 wins over type 1
        {0xC0 | 0x4 | 0x8, 0x80 | 0x4 | 0x8},
        {0x10000 | 0x20000 | 0x80000, 0x10000 | 0x20000 | 0x80000},
    };
    RtEntity *s = studio();
    LightStudioEntity *r = studioOf(s);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.given);
        // The cases write to one studio without a reset between them, so each also shows that a
        // set replaces the whole word: 0x1 after 0x2 leaves 0x1 and not 0x3.
        ASSERT_EQ(set(s, 0x60C001u, word(RI_TYPE_BITFIELD, c.given)), RI_OK);
        EXPECT_EQ(get(s, 0x60C001u).u.n32, c.stored);
        RtShader *i = r->description->shader;
        // Settings with several states keep their raw bits in the shader, while single switches
        // become 0 or 1. A stored 0x80 gives a shadow type of 0x80, but a stored 0x4 gives an
        // override of 1.
        EXPECT_EQ(arg(i, "shadows").u.n32, c.stored & 0x3u);
        EXPECT_EQ(arg(i, "shadow type").u.n32, c.stored & 0xC0u);
        EXPECT_EQ(arg(i, "intensity type").u.n32, (c.stored & 0x10000u) ? 1u : 0u);
        EXPECT_EQ(arg(i, "override shadow resolution").u.n32, (c.stored & 0x4u) ? 1u : 0u);
        EXPECT_EQ(arg(i, "show light geometry").u.n32, c.stored & 0x40020u);
        EXPECT_EQ(arg(i, "active lights only").u.n32, (c.stored & 0x8u) ? 1u : 0u);
        EXPECT_EQ(arg(i, "real-time shadows").u.n32, (c.stored & 0x20000u) ? 1u : 0u);
        EXPECT_EQ(arg(i, "override usage").u.n32, (c.stored & 0x80000u) ? 1u : 0u);
    }
    destroy(s);
}

TEST_F(LightStudioTest, ScalarSettingsReadBackAndReachTheInterfaceShader) {
    RtEntity *s = studio();
    RtShader *i = studioOf(s)->description->shader;
    // Scales below 0.01 are stored as 0, negative ones included, while 0.01 itself is kept.
    struct Case {
        RtDouble given, stored;
    } scales[] = {{0.005, 0.0}, {0.01, 0.01}, {2.5, 2.5}, {-3, 0.0}};
    for (const Case &c : scales) {
        SCOPED_TRACE(c.given);
        ASSERT_EQ(set(s, 0x608005u, real(c.given)), RI_OK);
        EXPECT_EQ(get(s, 0x608005u).u.d, c.stored);
        // The shader must hold the value as stored and not as given: after 0.005 it reads 0.
        EXPECT_EQ(arg(i, "intensity").u.d, c.stored);
    }
    ASSERT_EQ(set(s, 0x608004u, word(RI_TYPE_NAT32, 512)), RI_OK);
    EXPECT_EQ(get(s, 0x608004u).u.n32, 512u);
    EXPECT_EQ(arg(i, "shadow resolution").u.n32, 512u);
    ASSERT_EQ(set(s, 0x60C007u, word(RI_TYPE_BITFIELD, 5)), RI_OK);
    EXPECT_EQ(get(s, 0x60C007u).u.n32, 5u);
    EXPECT_EQ(arg(i, "usage").u.n32, 5u);
    ASSERT_EQ(set(s, 0x60800Au, word(RI_TYPE_ENUM, 2)), RI_OK);
    EXPECT_EQ(arg(i, "orientation").u.n32, 2u);
    ASSERT_EQ(set(s, 0x60800Du, vec(RI_TYPE_DOUBLEVECTOR, 0, 0, 90)), RI_OK);
    EXPECT_EQ(get(s, 0x60800Du).u.dv[2], 90.0);
    EXPECT_EQ(arg(i, "rotation").u.dv[2], 90.0);
    // This variable answers the class of the studio's interface shader.
    EXPECT_EQ(get(s, 0x4Fu).u.n32, RI_LIGHT_STUDIO_INTERFACE);
    destroy(s);
}

TEST_F(LightStudioTest, FixedBoundsAreSetClearedAndReadAsNoneWhenAbsent) {
    RtEntity *s = studio();
    // Without fixed bounds the variable still answers, but with a type other than bounds, so a
    // caller has to look at the type before reading the numbers.
    EXPECT_EQ(get(s, 0x608014u).type, (RtType)14);
    RtData b{};
    b.type = RI_TYPE_BOUNDS;
    // Low and high values alternate by axis: x from -1 to 1, y from -2 to 2, z from 0 to 4.
    const RtDouble box[6] = {-1, 1, -2, 2, 0, 4};
    memcpy(b.u.dv, box, sizeof box);
    ASSERT_EQ(set(s, 0x608014u, b), RI_OK);
    RtData back = get(s, 0x608014u);
    ASSERT_EQ(back.type, RI_TYPE_BOUNDS);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(back.u.dv[i], box[i], 1e-9) << i;
    // A box of zeros is the way to clear the fixed bounds; it is not kept as a box of no size.
    RtData zero{};
    zero.type = RI_TYPE_BOUNDS;
    ASSERT_EQ(set(s, 0x608014u, zero), RI_OK);
    EXPECT_EQ(get(s, 0x608014u).type, (RtType)14);
    destroy(s);
}

TEST_F(LightStudioTest, WrongTypesCheckOnlyCallsAndUnknownIdsAreAnswered) {
    RtEntity *s = studio();
    LightStudioEntity *r = studioOf(s);
    // The 0x10000 bit in an id asks whether the set would be accepted, without doing it. An
    // unknown id is answered 2, which is kept apart from BAD for a wrong type.
    struct Case {
        RtNat32 id;
        RtData value;
        RtStatus expected;
    } cases[] = {
        {0x608005u, word(RI_TYPE_NAT32, 3), BAD},          // a double is wanted
        {0x60C001u, word(RI_TYPE_NAT32, 2), BAD},          // a bit field is wanted
        {0x608004u | 0x10000u, word(RI_TYPE_NAT32, 9), RI_OK}, // check only
        {0x608099u, word(RI_TYPE_NAT32, 9), 2},            // not a studio variable
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        // The class callback is called directly, so the status compared is the callback's own.
        auto cb = (RtEntitySetVariableFunc)s->body->entityClass->callbacks[RI_ENTITY_CB_SET_VARIABLE];
        RtData v = c.value;
        EXPECT_EQ(cb(s, r, c.id, &v), c.expected);
    }
    // The check-only call carried 9 for the shadow resolution, so 256 here shows that the value
    // was not stored.
    EXPECT_EQ(r->shadowRes, 256u);
    EXPECT_EQ(r->intensityScale, 1.0);
    EXPECT_EQ(r->flags, 0u);
    destroy(s);
}

TEST_F(LightStudioTest, FixedInWorldBakesThePlacementIntoTheLightsAndTakesItOut) {
    RtEntity *s = studio();
    RtEntity *l = light("point");
    ASSERT_EQ(attach(l, s), RI_OK);
    // Written straight into the light's shader, so these are the light's own coordinates.
    setArg(shaderOf(l), "location", vec(RI_TYPE_POINT, 1, 2, 3));
    // Axes that need no view, and a user offset.
    ASSERT_EQ(set(s, 0x60800Au, word(RI_TYPE_ENUM, 2)), RI_OK);
    ASSERT_EQ(set(s, 0x60800Eu, vec(RI_TYPE_DOUBLEVECTOR, 5, 0, 0)), RI_OK);
    ASSERT_EQ(set(s, 0x60C001u, word(RI_TYPE_BITFIELD, 0x10)), RI_OK);
    // Setting the 0x10 flag keeps the placement in the record, where it is found again when the
    // flag is cleared.
    ASSERT_NE(studioOf(s)->fixedPlacement, nullptr);
    const RtData baked = arg(shaderOf(l), "location");
    // Only the fact of a move is checked, since the exact place depends on how the studio is
    // fitted to the scene.
    const bool moved = baked.u.dv[0] != 1 || baked.u.dv[1] != 2 || baked.u.dv[2] != 3;
    EXPECT_TRUE(moved);
    // Clearing the flag applies the kept placement backwards and drops it. The location must come
    // back to (1, 2, 3), within rounding.
    ASSERT_EQ(set(s, 0x60C001u, word(RI_TYPE_BITFIELD, 0)), RI_OK);
    EXPECT_EQ(studioOf(s)->fixedPlacement, nullptr);
    const RtData back = arg(shaderOf(l), "location");
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(back.u.dv[i], 1.0 + i, 1e-9) << i;
    destroy(s);
}

TEST_F(LightStudioTest, SetOrientationStoresTheValuesAndNormalisesTheFlags) {
    RtEntity *s = studio();
    LightStudioEntity *r = studioOf(s);
    Orientation o{};
    RiOrientationSetDefault(&o, 1, 2);
    // The flags take the same path of normalisation as the variable: both shadow bits, both shadow
    // types and both geometry bits shrink to 0x2, 0x80 and 0x20.
    ASSERT_EQ(RiLightStudioSetOrientation(r, &o, 3.0, 64, 2, 0x3 | 0xC0 | 0x40020), RI_OK);
    EXPECT_EQ(r->orientation.axisCode, 1u);
    EXPECT_EQ(r->orientation.scaleType, 2u);
    EXPECT_EQ(r->intensityScale, 3.0);
    EXPECT_EQ(r->shadowRes, 64u);
    EXPECT_EQ(r->usage, 2u);
    EXPECT_EQ(r->flags, 0x2u | 0x80u | 0x20u);
    EXPECT_EQ(RiLightStudioSetOrientation(nullptr, &o, 1, 1, 1, 0), BAD);
    destroy(s);
}

TEST_F(LightStudioTest, CopyTakesSettingsMembersAndItsOwnInterfaceShader) {
    RtEntity *s = studio();
    ASSERT_EQ(attach(light("point"), s), RI_OK);
    ASSERT_EQ(set(s, 0x608005u, real(2.0)), RI_OK);
    ASSERT_EQ(set(s, 0x60C001u, word(RI_TYPE_BITFIELD, 0x8)), RI_OK);
    RtEntity *c = RiEntityCopyBody(nullptr, s, 0);
    ASSERT_NE(c, nullptr);
    LightStudioEntity *r = studioOf(c);
    ASSERT_NE(r, nullptr);
    EXPECT_NE(r, studioOf(s));
    EXPECT_EQ(r->intensityScale, 2.0);
    EXPECT_EQ(r->flags, 0x8u);
    EXPECT_EQ(childNames(c).size(), 1u);
    RtData data{};
    RtInt32 found = 0;
    RiShaderGetPredefinedArg(r->description->shader, "interface data", &data, &found);
    // The copy's shader has to name the copy's own record. If it still named the original's, a
    // change made through the copy's shader would reach the wrong studio.
    EXPECT_EQ(data.u.ptr, r);
    destroy(c);
    destroy(s);
}

// ---- Lights ---------------------------------------------------------------------------------

TEST_F(LightEntityTest, FlagChangesOfTheOffBitRunTheEnableAction) {
    RtEntity *l = light("point");
    // Bit 0x1 turns the light off. Bit 0x8 is there to show that the enable action leaves other
    // flags alone.
    ASSERT_EQ(set(l, 0x70C001u, word(RI_TYPE_BITFIELD, 0x1 | 0x8)), RI_OK);
    EXPECT_EQ(get(l, 0x70C001u).u.n32, 0x9u);
    // Enabling clears the off bit, 0x9 to 0x8, and disabling sets it again.
    EXPECT_EQ(RiEntityActionBody(l, 0x8010u, 1), RI_OK);
    EXPECT_EQ(get(l, 0x70C001u).u.n32, 0x8u);
    EXPECT_EQ(RiEntityActionBody(l, 0x8010u, 0), RI_OK);
    EXPECT_EQ(get(l, 0x70C001u).u.n32, 0x9u);
    ASSERT_EQ(set(l, 0x70C00Cu, word(RI_TYPE_BITFIELD, 2)), RI_OK);
    EXPECT_EQ(get(l, 0x70C00Cu).u.n32, 2u);
    // The value equals the one already stored; it is the type alone that is refused.
    EXPECT_EQ(set(l, 0x70C00Cu, word(RI_TYPE_NAT32, 2)), BAD);
    destroy(l);
}

TEST_F(LightEntityTest, PositionVariablesFollowTheLightKind) {
    // The last field is the status that a read of the variable must give for that kind of light.
    struct Case {
        const char *prototype;
        RtNat32 id;
        RtStatus get;
    } cases[] = {
        {"point", 0x8048u, RI_OK},  // a point light has a position
        {"point", 0x8049u, BAD},    // but no aim
        {"point", 0x804Au, BAD},
        {"spot", 0x8049u, RI_OK},
        {"eye", 0x8048u, BAD},      // a kind without position arguments
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.prototype) + " " + std::to_string(c.id));
        RtEntity *l = light(c.prototype);
        ASSERT_NE(l, nullptr);
        RtStatus status = 0;
        get(l, c.id, &status);
        EXPECT_EQ(status, c.get);
        // A check-only read answers the same for kinds without the arguments.
        if (c.get == BAD && std::string(c.prototype) == "eye") {
            RtData d{};
            // The 0x10000 bit makes this a check-only read.
            EXPECT_EQ(RiEntityGetVariableBody(l, c.id | 0x10000u, &d), BAD);
        }
        destroy(l);
    }
}

TEST_F(LightEntityTest, DirectionsMoveTheAimFromThePosition) {
    RtEntity *l = light("spot");
    ASSERT_EQ(set(l, 0x8048u, vec(RI_TYPE_DOUBLEPOINT, 1, 1, 1)), RI_OK);
    ASSERT_EQ(set(l, 0x8049u, vec(RI_TYPE_DOUBLEPOINT, 1, 1, 5)), RI_OK);
    // The direction is the aim less the position: (1, 1, 5) less (1, 1, 1) is (0, 0, 4), whose
    // unit vector is (0, 0, 1).
    RtData d = get(l, 0x804Au);
    EXPECT_EQ(d.type, RI_TYPE_DOUBLEVECTOR);
    EXPECT_DOUBLE_EQ(d.u.dv[2], 4.0);
    EXPECT_DOUBLE_EQ(get(l, 0x804Cu).u.dv[2], 1.0); // unit direction
    // The distance-keeping direction keeps 4 units to the aim.
    ASSERT_EQ(set(l, 0x804Cu, vec(RI_TYPE_DOUBLEVECTOR, 2, 0, 0)), RI_OK);
    RtData aim = get(l, 0x8049u);
    // Only the direction of (2, 0, 0) counts, not its length of 2. The aim lies 4 units along x
    // from the position, at 1 + 4 = 5.
    EXPECT_DOUBLE_EQ(aim.u.dv[0], 5.0);
    EXPECT_DOUBLE_EQ(aim.u.dv[2], 1.0);
    // The plain direction takes the length given.
    ASSERT_EQ(set(l, 0x804Au, vec(RI_TYPE_DOUBLEVECTOR, 0, 3, 0)), RI_OK);
    // Here the length does count: the aim's y is 1 + 3 = 4.
    EXPECT_DOUBLE_EQ(get(l, 0x8049u).u.dv[1], 4.0);
    // A direction of length 0 is refused and leaves the aim.
    EXPECT_EQ(set(l, 0x804Au, vec(RI_TYPE_DOUBLEVECTOR, 0, 0, 0)), BAD);
    EXPECT_EQ(set(l, 0x804Cu, vec(RI_TYPE_DOUBLEVECTOR, 0, 0, 0)), BAD);
    // The whole aim is read again, so a refused direction that had changed any of its coordinates
    // would show.
    aim = get(l, 0x8049u);
    EXPECT_DOUBLE_EQ(aim.u.dv[0], 1.0);
    EXPECT_DOUBLE_EQ(aim.u.dv[1], 4.0);
    EXPECT_DOUBLE_EQ(aim.u.dv[2], 1.0);
    destroy(l);
}

TEST_F(LightEntityTest, PositionsInAStudioCrossItsPlacement) {
    RtEntity *s = studio();
    RtEntity *l = light("point");
    ASSERT_EQ(attach(l, s), RI_OK);
    ASSERT_EQ(set(s, 0x60800Au, word(RI_TYPE_ENUM, 2)), RI_OK);
    ASSERT_EQ(set(s, 0x60800Eu, vec(RI_TYPE_DOUBLEVECTOR, 5, 0, 0)), RI_OK);
    // The variable takes world coordinates, and the studio's placement is already set at this
    // point, so the set has to convert them.
    ASSERT_EQ(set(l, 0x8048u, vec(RI_TYPE_DOUBLEPOINT, 1, 2, 3)), RI_OK);
    {
        const RtData own = arg(shaderOf(l), "location");
        const bool moved = own.u.dv[0] != 1 || own.u.dv[1] != 2 || own.u.dv[2] != 3;
        EXPECT_TRUE(moved); // the light's own coordinates differ from the world's
    }
    // World coordinates go in and come out; the light's own differ.
    RtData world = get(l, 0x8048u);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(world.u.dv[i], 1.0 + i, 1e-9) << i;
    // A light not placed by the studio keeps the values as given.
    ASSERT_EQ(set(l, 0x70C001u, word(RI_TYPE_BITFIELD, RI_LIGHT_NOT_PLACED)), RI_OK);
    ASSERT_EQ(set(l, 0x8048u, vec(RI_TYPE_DOUBLEPOINT, 7, 8, 9)), RI_OK);
    // The light is still in the studio, but with no conversion the numbers must match exactly, not
    // just within rounding.
    const RtData own = arg(shaderOf(l), "location");
    EXPECT_EQ(own.u.dv[0], 7.0);
    EXPECT_EQ(own.u.dv[2], 9.0);
    destroy(s);
}

TEST_F(LightEntityTest, UpdateMakesTheLightPrimitiveAndCopyKeepsFlagsAndUsage) {
    RtEntity *l = light("point");
    LightEntity *r = lightOf(l);
    // Creating a light does not make its primitive; the class's update callback does that on
    // demand.
    EXPECT_EQ(r->primitive, nullptr);
    RtNat32 outcome = 0;
    auto cb = (RtEntityUpdateFunc)l->body->entityClass->callbacks[RI_ENTITY_CB_UPDATE];
    ASSERT_EQ(cb(l, r, 0, &outcome), RI_OK);
    EXPECT_EQ(outcome, 4u);
    ASSERT_NE(r->primitive, nullptr);
    EXPECT_EQ(RiLightPrimitiveGetEntity(r->primitive), l);
    EXPECT_EQ(get(l, 0x708003u).u.ptr, r->primitive);
    r->flags = 0x18;
    r->usage = 4;
    RtEntity *c = RiEntityCopyBody(nullptr, l, 0);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(lightOf(c)->flags, 0x18u);
    EXPECT_EQ(lightOf(c)->usage, 4u);
    // A copy starts without a primitive, as a new light does, and does not share the original's.
    EXPECT_EQ(lightOf(c)->primitive, nullptr);
    EXPECT_NE(lightOf(c)->description->shader, r->description->shader);
    destroy(c);
    destroy(l);
}

TEST_F(LightEntityTest, HandedOutLightIsACopyOfTheDescription) {
    RtEntity *l = light("spot");
    setArg(shaderOf(l), "intensity", [] {
        RtData d{};
        // A float argument travels in the double member of the value, although its type is
        // RI_TYPE_FLOAT.
        d.type = RI_TYPE_FLOAT;
        d.u.d = 7;
        return d;
    }());
    RtStatus status = 0;
    RtData d = get(l, 0x700002u, &status);
    ASSERT_EQ(status, RI_OK);
    ASSERT_EQ(d.type, RI_TYPE_SHADER);
    ASSERT_NE(d.u.ptr, nullptr);
    // The variable gives a shader apart from the light's own, carrying the arguments the light has
    // now.
    EXPECT_NE(d.u.ptr, shaderOf(l));
    EXPECT_EQ(arg((RtShader *)d.u.ptr, "intensity").u.d, 7.0);
    EXPECT_EQ(get(l, 0x700007u).u.n32, RI_LIGHT_SHADER_CLASS);
    destroy(l);
}

// ---- Cameras of session views -------------------------------------------------------------------

namespace {

// A stand-in for a session view: its kernel view (0xB0800D), scene bounds
// (0xB0800C, also its entity bounds 0x4D) and view flags (0xB0800B).
struct FakeView {
    RtView view = nullptr;
    RtNat32 flags = 0;
    // A cube with its centre at (1, 1, 1), the point the camera cases expect to be looked at.
    RtDouble bounds[6] = {0, 2, 0, 2, 0, 2};
};

RtStatus fakeGet(RtEntity *, void *instance, RtNat32 id, RtData *value) {
    auto *f = (FakeView *)instance;
    // The call bits are removed first, so a variable is recognised whatever kind of call asks for
    // it.
    switch (id & ~0xF0000u) {
    case 0xB0800Du: value->type = RI_TYPE_GENERICPTR; value->u.ptr = f->view; return RI_OK;
    case 0x4Du: case 0xB0800Cu:
        value->type = RI_TYPE_BOUNDS;
        memcpy(value->u.dv, f->bounds, sizeof f->bounds);
        return RI_OK;
    case 0xB0800Bu: value->type = RI_TYPE_BITFIELD; value->u.n32 = f->flags; return RI_OK;
    default: return 2;
    }
}

RtStatus fakeSet(RtEntity *, void *instance, RtNat32 id, RtData *value) {
    auto *f = (FakeView *)instance;
    switch (id & ~0xF0000u) {
    case 0xB0800Du:
        // The new view replaces the old one, which is destroyed here because nothing else holds
        // it.
        if (f->view) RiViewDestroy(f->view);
        f->view = (RtView)value->u.ptr;
        return RI_OK;
    case 0xB0800Bu: f->flags = value->u.n32; return RI_OK;
    default: return 2;
    }
}

class LightCameraTest : public LightKitTest {
protected:
    // The entity made in SetUp refers to this member as its instance, so it has to live as long as
    // the fixture.
    FakeView fake;
    RtEntity *sessionView = nullptr;
    void SetUp() override {
        LightKitTest::SetUp();
        // Session-view variables reach entities of the session-view type (11).
        RtEntityClass *c = RiEntityClassFromType(11);
        // The class is reused if the type is already registered and is made here only if it is
        // not.
        if (!c) c = RiEntityClassCreateBody(text("fake session view"), 11);
        ASSERT_NE(c, nullptr);
        // The stand-in's record is not a session view's: no other callback
        // of the class may see it.
        for (int slot = 0; slot < RI_ENTITY_CB_COUNT; ++slot) RiEntityClassSetCallBack(c, slot, nullptr);
        // These two are installed after the loop above, which would otherwise clear them again.
        RiEntityClassSetCallBack(c, RI_ENTITY_CB_GET_VARIABLE, (RtFunc)fakeGet);
        RiEntityClassSetCallBack(c, RI_ENTITY_CB_SET_VARIABLE, (RtFunc)fakeSet);
        sessionView = RiEntityCreateBody(text("View"), c, &fake);
        ASSERT_NE(sessionView, nullptr);
    }
    void TearDown() override {
        // The kernel view goes before the base teardown, and the pointer is cleared so that
        // nothing can reach the destroyed view.
        if (fake.view) RiViewDestroy(fake.view);
        fake.view = nullptr;
        LightKitTest::TearDown();
    }
    std::vector<RtDouble> pinhole(int which) {
        RtPoint from, to;
        RtVector up;
        RtEnum projection = 0;
        RtDouble dimension = 0;
        // An EXPECT is needed because an ASSERT can only be used in a function that returns
        // nothing.
        EXPECT_EQ(RiViewGetPinhole(fake.view, from, to, up, &projection, &dimension), RI_OK);
        if (which == 0) return {from[0], from[1], from[2]};
        if (which == 1) return {to[0], to[1], to[2]};
        return {(RtDouble)projection, dimension};
    }
};

} // namespace

TEST_F(LightCameraTest, PlaceFromViewPutsTheLightAtTheCamera) {
    fake.view = RiViewCreate();
    const RtPoint from = {1, 2, 3}, to = {0, 0, 0};
    const RtVector up = {0, 0, 1};
    // The last number is the view's dimension, which must come out below as the spot's cone angle
    // of 45.
    ASSERT_EQ(RiViewSetPinhole(fake.view, from, to, up, 2, 45), RI_OK);
    RtEntity *spot = light("spot");
    // The arguments after the action id go through a variable argument list, so the casts give
    // them exactly the types that the callback reads.
    ASSERT_EQ(RiEntityActionBody(spot, 0x708002u, (RtEntity *)nullptr, sessionView), RI_OK);
    EXPECT_EQ(get(spot, 0x8048u).u.dv[2], 3.0);
    EXPECT_EQ(get(spot, 0x8049u).u.dv[0], 0.0);
    EXPECT_NEAR(arg(shaderOf(spot), "cone angle").u.d, 45.0, 1e-9);
    // A kind without a camera-like placement is refused.
    RtEntity *projector = light("projector");
    // A projector has a position and an aim among its arguments, yet both camera actions refuse
    // it.
    EXPECT_EQ(RiEntityActionBody(projector, 0x708002u, (RtEntity *)nullptr, sessionView), BAD);
    destroy(spot);
    destroy(projector);
}

TEST_F(LightCameraTest, LookThroughSetsTheCameraByKind) {
    // All the lights are put at (0, 0, 5). For the distant light, position less aim is (0, 0, 5),
    // and added to the centre (1, 1, 1) it gives an eye point of (1, 1, 6).
    struct Case {
        const char *prototype;
        std::vector<RtDouble> from, to;
        RtDouble projection;
        RtNat32 flags;
    } cases[] = {
        // A point light looks from its position at the centre of the bounds.
        {"point", {0, 0, 5}, {1, 1, 1}, 2, 0x4000000Cu},
        // A distant light looks at the centre from the centre plus its direction back.
        {"distant", {1, 1, 6}, {1, 1, 1}, 1, 0x4000000Cu},
        // A spot light looks from its position at its aim, through its cone.
        {"spot", {0, 0, 5}, {0, 0, 0}, 2, 0x8000000Cu},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.prototype);
        RtEntity *l = light(c.prototype);
        ASSERT_EQ(set(l, 0x8048u, vec(RI_TYPE_DOUBLEPOINT, 0, 0, 5)), RI_OK);
        // A point light has no aim, so setting one would be refused.
        if (std::string(c.prototype) != "point") {
            ASSERT_EQ(set(l, 0x8049u, vec(RI_TYPE_DOUBLEPOINT, 0, 0, 0)), RI_OK);
        }
        // Cleared for each kind, so bits left by the light before cannot satisfy the check. The
        // view itself stays and is replaced by the set callback.
        fake.flags = 0;
        ASSERT_EQ(RiEntityActionBody(l, 0x700001u, (RtEntity *)nullptr, sessionView, (RtNat32)0), RI_OK);
        ASSERT_NE(fake.view, nullptr);
        const std::vector<RtDouble> from = pinhole(0), to = pinhole(1), p = pinhole(2);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(from[i], c.from[i], 1e-9) << i;
            EXPECT_NEAR(to[i], c.to[i], 1e-9) << i;
        }
        EXPECT_EQ(p[0], c.projection);
        EXPECT_EQ(fake.flags, c.flags);
        destroy(l);
    }
    RtEntity *projector = light("projector");
    EXPECT_EQ(RiEntityActionBody(projector, 0x700001u, (RtEntity *)nullptr, sessionView, (RtNat32)0), BAD);
    destroy(projector);
}

// ---- Light arguments by table index --------------------------------------------------------

namespace {

constexpr RtNat32 READ_ARG = 0x70000Au;
constexpr RtNat32 SET_ARG = 0x708009u;
// Asks for the argument's value; another selector in the same place asks for a fact about the
// argument, such as its name.
constexpr RtNat32 SELECT_VALUE = 0x170002u;
// This bit belongs to the separate flags argument and asks for conversion through the studio's
// placement. In an action id the same bit value means check only, so the two words must not be
// mixed up.
constexpr RtNat32 PLACED = 0x10000u;

RtStatus readLightArg(RtEntity *l, RtNat32 index, RtNat32 flags, RtEntity *bounds, RtData *out,
                      RtNat32 selector = SELECT_VALUE) {
    // The read action takes a selector between the index and the flags. The set action has none,
    // so the two argument lists cannot be swapped.
    return RiEntityActionBody(l, READ_ARG, index, selector, flags, bounds, out);
}

RtStatus setLightArg(RtEntity *l, RtNat32 index, RtNat32 flags, RtEntity *bounds, const RtData *value) {
    return RiEntityActionBody(l, SET_ARG, index, flags, bounds, value);
}

// The table indices of each light kind's arguments used here.
struct LightArgs {
    const char *prototype;
    // Within each kind the position follows the intensity by two and the aim follows the position
    // by one, as 123, 125 and 126 for the spot.
    RtNat32 intensity;
    RtNat32 from;
    RtNat32 to; // 0: the kind has no aim
};
const LightArgs LIGHT_ARGS[] = {
    {"distant", 94, 96, 97}, {"point", 108, 110, 0}, {"spot", 123, 125, 126}, {"projector", 416, 418, 419}};

// The class's action callback called directly, with call bits that the
// entity action takes away (journal) or sets itself (owner call).
RtStatus lightClassAction(RtEntity *e, RtNat32 action, ...) {
    auto callback = (RtEntityActionFunc)e->body->entityClass->callbacks[RI_ENTITY_CB_ACTION];
    // The callback reads its arguments from a list, so callers must pass the exact types it
    // expects, such as 0u for the flags word.
    va_list arguments;
    va_start(arguments, action);
    const RtStatus answer = callback(e, e->body->instance, action, arguments);
    va_end(arguments);
    return answer;
}

RtData floatValue(RtDouble v) {
    // The remaining bytes are zeroed, so the value holds nothing left over from the stack.
    RtData d{};
    d.type = RI_TYPE_FLOAT;
    d.u.d = v;
    return d;
}

} // namespace

TEST_F(LightEntityTest, ArgumentActionsSetAndReadByTableIndex) {
    for (const LightArgs &k : LIGHT_ARGS) {
        SCOPED_TRACE(k.prototype);
        RtEntity *l = light(k.prototype);
        ASSERT_NE(l, nullptr);
        const RtData from = vec(RI_TYPE_POINT, 1, 2, 3);
        // With no flags the point goes into the shader just as given.
        ASSERT_EQ(setLightArg(l, k.from, 0, nullptr, &from), RI_OK);
        const RtData own = arg(shaderOf(l), "location");
        EXPECT_EQ(own.u.dv[0], 1.0);
        EXPECT_EQ(own.u.dv[2], 3.0);
        // An owner call may read but not set.
        const RtData elsewhere = vec(RI_TYPE_POINT, 5, 5, 5);
        // The 0x20000 bit marks an owner call. The set answers 2 and not BAD, and the read that
        // follows still finds 1 and not 5.
        EXPECT_EQ(lightClassAction(l, SET_ARG | 0x20000u, k.from, 0u, (RtEntity *)nullptr, &elsewhere), 2u);
        RtData out{};
        ASSERT_EQ(lightClassAction(l, READ_ARG | 0x20000u, k.from, SELECT_VALUE, 0u, (RtEntity *)nullptr, &out),
                  RI_OK);
        EXPECT_EQ(out.u.dv[0], 1.0);
        ASSERT_EQ(readLightArg(l, k.from, 0, nullptr, &out), RI_OK);
        EXPECT_EQ(out.type, RI_TYPE_POINT);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(out.u.dv[i], 1.0 + i) << i;
        // The point light has 0 here and is left out of the aim check.
        if (k.to) {
            const RtData to = vec(RI_TYPE_POINT, -4, 0, 2);
            ASSERT_EQ(setLightArg(l, k.to, 0, nullptr, &to), RI_OK);
            // The aim variable sees what the action set.
            EXPECT_EQ(get(l, 0x8049u).u.dv[0], -4.0);
        }
        // Arguments that are not points go by their table index too.
        const RtData intensity = floatValue(2.5);
        // The intensity is no point, so asking for placement has no effect on it and 2.5 is stored
        // unchanged.
        ASSERT_EQ(setLightArg(l, k.intensity, PLACED, nullptr, &intensity), RI_OK);
        EXPECT_EQ(arg(shaderOf(l), "intensity").u.d, 2.5);
        ASSERT_EQ(readLightArg(l, k.intensity, PLACED, nullptr, &out), RI_OK);
        EXPECT_EQ(out.type, RI_TYPE_FLOAT);
        EXPECT_EQ(out.u.d, 2.5);
        // Other selectors answer the table's facts about the argument.
        ASSERT_EQ(readLightArg(l, k.from, PLACED, nullptr, &out, 0x17000Cu), RI_OK);
        ASSERT_EQ(out.type, RI_TYPE_STRING);
        EXPECT_STREQ(out.u.str, "location");
        destroy(l);
    }
}

TEST_F(LightEntityTest, ArgumentActionsRefuseBadArguments) {
    const RtData point = vec(RI_TYPE_POINT, 9, 9, 9);
    RtData out{};
    // Indices that exist but do not fit are tried as well as unknown ones: 96 is the distant
    // light's position, and 122 is the spot shader itself and not one of its arguments.
    struct Case {
        const char *name;
        const char *prototype;
        RtNat32 action; // with its call flags
        RtNat32 index;
        RtNat32 flags;
        bool value;     // a value (or out value) is given
        RtStatus answer;
    } cases[] = {
        {"unknown index, read", "point", READ_ARG, 60000, 0, true, BAD},
        {"unknown index, set", "point", SET_ARG, 60000, 0, true, BAD},
        {"index 0 is no argument, read", "point", READ_ARG, 0, 0, true, BAD},
        {"index 0 is no argument, set", "point", SET_ARG, 0, 0, true, BAD},
        {"another kind's argument, read", "point", READ_ARG, 96, 0, true, BAD},
        {"another kind's argument, set", "point", SET_ARG, 96, 0, true, BAD},
        {"a shader entry is no argument", "spot", SET_ARG, 122, 0, true, BAD},
        {"null out value", "spot", READ_ARG, 125, 0, false, BAD},
        {"null value", "spot", SET_ARG, 125, 0, false, BAD},
        {"unknown flag bit, read", "spot", READ_ARG, 125, 0x1, true, BAD},
        {"unknown flag bit, set", "spot", SET_ARG, 125, PLACED | 0x100, true, BAD},
        {"kind without position, read", "eye", READ_ARG, 96, 0, true, BAD},
        {"kind without position, set", "eye", SET_ARG, 96, 0, true, BAD},
        {"kind without position, check only", "eye", SET_ARG | 0x10000u, 96, 0, true, BAD},
        {"check only changes nothing", "spot", SET_ARG | 0x10000u, 125, 0, true, RI_OK},
        {"call bits of the flag word are accepted", "spot", READ_ARG, 125, 0xE0000u, true, RI_OK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RtEntity *l = light(c.prototype);
        ASSERT_NE(l, nullptr);
        // The eye light has no location, so its intensity is watched in place of it.
        const RtData before = arg(shaderOf(l), c.prototype == std::string("eye") ? "intensity" : "location");
        RtStatus status;
        // The read cases carry no call bits in the action id, so this comparison finds them. A set
        // with the check-only bit falls to the other branch, as it should.
        if ((c.action & 0xFFFFFFu) == READ_ARG)
            status = RiEntityActionBody(l, c.action, c.index, SELECT_VALUE, c.flags, (RtEntity *)nullptr,
                                        c.value ? &out : (RtData *)nullptr);
        else
            status = RiEntityActionBody(l, c.action, c.index, c.flags, (RtEntity *)nullptr,
                                        c.value ? &point : (const RtData *)nullptr);
        EXPECT_EQ(status, c.answer);
        const RtData after = arg(shaderOf(l), c.prototype == std::string("eye") ? "intensity" : "location");
        // The value is compared byte by byte, and for the accepted cases too, since they either
        // read or only check.
        EXPECT_EQ(memcmp(&before.u, &after.u, sizeof before.u), 0); // nothing was set
        destroy(l);
    }
}

TEST_F(LightEntityTest, PlacedArgumentsCrossTheStudioPlacement) {
    RtEntity *s = studio();
    // The axes and the offset are set before any light joins, so every light in the loop meets the
    // same placement.
    ASSERT_EQ(set(s, 0x60800Au, word(RI_TYPE_ENUM, 2)), RI_OK);
    ASSERT_EQ(set(s, 0x60800Eu, vec(RI_TYPE_DOUBLEVECTOR, 5, 0, 0)), RI_OK);
    for (const LightArgs &k : LIGHT_ARGS) {
        SCOPED_TRACE(k.prototype);
        RtEntity *l = light(k.prototype, k.prototype);
        ASSERT_EQ(attach(l, s), RI_OK);
        const RtData world = vec(RI_TYPE_POINT, 1, 2, 3);
        ASSERT_EQ(setLightArg(l, k.from, PLACED, nullptr, &world), RI_OK);
        // The light holds the point in its own coordinates: the placement
        // takes it back to the world point given.
        const RtData own = arg(shaderOf(l), "location");
        // The transform leads from the light's own coordinates to the world, so setting a placed
        // point must have applied its inverse. It is the caller's to destroy.
        RtTransform *placement = RiOrientationGetTransform(&studioOf(s)->orientation, nullptr, nullptr);
        ASSERT_NE(placement, nullptr);
        RtDouble back[3];
        RiTransformDoublePoint(back, own.u.dv, placement);
        RiTransformDestroy(placement);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(back[i], 1.0 + i, 1e-9) << i;
        // If the placement moved nothing, the check above would pass without any conversion, so
        // the own point must also differ clearly from the world point.
        EXPECT_GT(fabs(own.u.dv[0] - 1) + fabs(own.u.dv[1] - 2) + fabs(own.u.dv[2] - 3), 1e-6);
        // Read with the conversion it comes back; without, the own point.
        RtData out{};
        ASSERT_EQ(readLightArg(l, k.from, PLACED, nullptr, &out), RI_OK);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(out.u.dv[i], 1.0 + i, 1e-9) << i;
        ASSERT_EQ(readLightArg(l, k.from, 0, nullptr, &out), RI_OK);
        // Without the flag nothing is computed, so the two points must agree to the last bit.
        EXPECT_EQ(memcmp(out.u.dv, own.u.dv, sizeof own.u.dv[0] * 3), 0);
        // The position variable and the action agree.
        const RtData position = get(l, 0x8048u);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(position.u.dv[i], 1.0 + i, 1e-9) << i;
        // Without the flag the value is stored as given.
        ASSERT_EQ(setLightArg(l, k.from, 0, nullptr, &world), RI_OK);
        EXPECT_EQ(arg(shaderOf(l), "location").u.dv[1], 2.0);
        // A light not placed by the studio takes world values as they are.
        ASSERT_EQ(set(l, 0x70C001u, word(RI_TYPE_BITFIELD, RI_LIGHT_NOT_PLACED)), RI_OK);
        const RtData other = vec(RI_TYPE_POINT, 7, 8, 9);
        // The flag still asks for conversion, but the light's own setting wins and 7 goes in as it
        // is.
        ASSERT_EQ(setLightArg(l, k.from, PLACED, nullptr, &other), RI_OK);
        EXPECT_EQ(arg(shaderOf(l), "location").u.dv[0], 7.0);
    }
    destroy(s);
}

TEST_F(LightCameraTest, PlacedArgumentsFitTheStudioToTheBoundsGiven) {
    RtEntity *s = studio();
    ASSERT_EQ(set(s, 0x60800Au, word(RI_TYPE_ENUM, 2)), RI_OK);
    RtEntity *l = light("spot");
    ASSERT_EQ(attach(l, s), RI_OK);
    // The cube grows from 2 to 10 on each side, which moves its centre and changes its size, so
    // the studio fits differently.
    fake.bounds[1] = fake.bounds[3] = fake.bounds[5] = 10; // not the session's bounds
    const RtData world = vec(RI_TYPE_POINT, 1, 2, 3);
    // Index 126 is the spot's aim. The set and the first read use the same bounds, so the two
    // conversions cancel out.
    ASSERT_EQ(setLightArg(l, 126, PLACED, sessionView, &world), RI_OK);
    RtData out{};
    ASSERT_EQ(readLightArg(l, 126, PLACED, sessionView, &out), RI_OK);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(out.u.dv[i], 1.0 + i, 1e-9) << i;
    // Fitted to other bounds, the same own point lies elsewhere in the world.
    ASSERT_EQ(readLightArg(l, 126, PLACED, nullptr, &out), RI_OK);
    EXPECT_GT(fabs(out.u.dv[0] - 1) + fabs(out.u.dv[1] - 2) + fabs(out.u.dv[2] - 3), 1e-6);
    destroy(s);
}

// ---- Journalled actions -------------------------------------------------------------------

namespace {

std::string &lightJournalText() {
    // The writer is a plain function with no context of its own, so the text it collects has to be
    // reachable without the fixture.
    static std::string text;
    return text;
}

RtStatus lightJournalWriter(const char *text) {
    // Text is appended because one journal line may arrive in several pieces.
    lightJournalText() += text;
    return RI_OK;
}

class LightJournalTest : public LightKitTest {
protected:
    FILE *file = nullptr;
    void SetUp() override {
        LightKitTest::SetUp();
        file = tmpfile();
        ASSERT_NE(file, nullptr);
        // The writer goes in before the flags switch journalling on, so the header reaches it too
        // and can be cleared below.
        ASSERT_EQ(RiCallBackSet(RI_CALLBACK_JOURNAL_WRITER, (RtFunc)lightJournalWriter), 0u);
        RtData f{};
        f.type = RI_TYPE_GENERICPTR;
        f.u.ptr = file;
        ASSERT_EQ(RiControlSet(RI_CONTROL_JOURNAL_FILE, &f), 0u);
        RtData on = word(RI_TYPE_BITFIELD, 1);
        ASSERT_EQ(RiControlSet(RI_CONTROL_JOURNAL_FLAGS, &on), 0u);
        lightJournalText().clear(); // the header
    }
    void TearDown() override {
        RtData off = word(RI_TYPE_BITFIELD, 0);
        // Journalling is switched off first, and the file and the writer are taken away after
        // that. The file is closed only when the journal no longer refers to it.
        RiControlSet(RI_CONTROL_JOURNAL_FLAGS, &off);
        RtData none{};
        none.type = RI_TYPE_GENERICPTR;
        RiControlSet(RI_CONTROL_JOURNAL_FILE, &none);
        RiCallBackSet(RI_CALLBACK_JOURNAL_WRITER, nullptr);
        if (file) fclose(file);
        LightKitTest::TearDown();
    }
};

} // namespace

TEST_F(LightJournalTest, JournalledActionsEndTheCallLineWithTheirArguments) {
    RtEntity *s = studio();
    RtEntity *l = light("point");
    // An empty tail means that the callback ended the line without adding an argument; a null tail
    // means that it wrote nothing at all.
    struct Case {
        const char *name;
        bool onStudio;
        RtNat32 action;
        RtInt32 argument;
        RtStatus answer;
        const char *tail; // what the callback adds to the journal line
    } cases[] = {
        {"studio thumbnail refused to an owner call", true, 0x8001u | 0x40000u | 0x20000u, 0, 2, ""},
        {"studio thumbnail, long id", true, 0x608001u | 0x40000u | 0x20000u, 0, 2, ""},
        {"studio enable", true, 0x8010u | 0x40000u, 1, RI_OK, "1 "},
        {"light enable off", false, 0x8010u | 0x40000u, 0, RI_OK, "0 "},
        {"light enable refused to an owner call", false, 0x8010u | 0x40000u | 0x20000u, 1, 2, "1 "},
        {"light enable, not journalled", false, 0x8010u, 0, RI_OK, nullptr},
        {"check only is not journalled", false, 0x8010u | 0x40000u | 0x10000u, 1, RI_OK, nullptr},
    };
    // The cases run in order on the same two entities. The light is turned off, and neither the
    // refused call nor the check-only call, both with argument 1, may turn it on again; the flag
    // check after the loop relies on this.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        lightJournalText().clear();
        ASSERT_EQ(RiJournalLock(), 1);
        // The test starts the line itself, and the callback called next adds its argument and ends
        // the line.
        RiJournalFunction("RiEntityAction");
        RiJournalBitfield(c.action);
        const RtStatus answer = lightClassAction(c.onStudio ? s : l, c.action, c.argument);
        // A callback that journalled has ended the line; nothing more is added.
        const std::string written = lightJournalText();
        RiJournalEnd();
        RiJournalUnlock();
        EXPECT_EQ(answer, c.answer);
        // The action is written in decimal with its call bits: 0x8010 with 0x40000 is 294928, so
        // enabling the studio gives "RiEntityAction 294928 1 " and a line end.
        const std::string head = "RiEntityAction " + std::to_string(c.action) + " ";
        if (c.tail) EXPECT_EQ(written, head + c.tail + "\n");
        else EXPECT_EQ(written, "");
    }
    // The light's own enable went through: it is off.
    EXPECT_TRUE(lightOf(l)->flags & RI_LIGHT_OFF);
    destroy(l);
    destroy(s);
}

// ---- The session manager's own "light studio" interface shader -----------------------------

namespace {

// A start without the test prototype of the interface shader: studios are
// made of the session manager's built-in "light studio".
class LightStudioInterfaceTest : public LightKitTest {
protected:
    void SetUp() override {
        // This calls the kernel fixture directly and passes over LightKitTest::SetUp, so the steps
        // below have to install the modules and start the session manager themselves.
        KernelTest::SetUp();
        for (RtModuleEntry entry : {RiEntryTransforms, RiEntryShaderDatabase, RiEntryGeometry, RiEntryShader})
            ASSERT_EQ(RiInstallModule(entry), 0u);
        ASSERT_EQ(smInstallWithRequiredModules(), 0u);
        ASSERT_EQ(initialise(), RI_OK);
        // This comes last, once the session manager has been installed and initialised.
        enableLightEntries();
    }
};

} // namespace

TEST_F(LightStudioInterfaceTest, ArgumentsSetOnTheStudioShaderReachTheStudio) {
    RtEntity *s = studio();
    ASSERT_NE(s, nullptr);
    LightStudioEntity *r = studioOf(s);
    ASSERT_NE(r->description, nullptr);
    RtShader *shader = r->description->shader;
    ASSERT_NE(shader, nullptr);
    RtData found{};
    RtInt32 has = 0;
    ASSERT_EQ(RiShaderGetPredefinedArg(shader, "interface data", &found, &has), RI_OK);
    EXPECT_EQ(found.u.ptr, r);
    // Argument names with the values to write, each different from what the checks would find in
    // an untouched studio where that default is tested above.
    struct Case {
        const char *name;
        RtData value;
    };
    const Case cases[] = {
        {"intensity", real(2.5)},
        {"shadow resolution", word(RI_TYPE_NAT32, 512)},
        {"usage", word(RI_TYPE_BITFIELD, 3)},
        {"override usage", word(RI_TYPE_BOOLEAN, 1)},
        {"shadows", word(RI_TYPE_ENUM, 2)},
        {"shadow type", word(RI_TYPE_ENUM, 64)},
        {"intensity type", word(RI_TYPE_ENUM, 1)},
        {"active lights only", word(RI_TYPE_BOOLEAN, 1)},
        {"scale type", word(RI_TYPE_ENUM, 1)},
        {"orientation", word(RI_TYPE_ENUM, 2)},
        {"rotation", vec(RI_TYPE_DOUBLEVECTOR, 0, 0, 90)},
    };
    for (const Case &c : cases) setArg(shader, c.name, c.value);
    // The shader's update hands the arguments to the studio named by its
    // interface data.
    ASSERT_EQ(RiShaderReset(shader), RI_OK);
    EXPECT_EQ(r->intensityScale, 2.5);
    EXPECT_EQ(r->shadowRes, 512u);
    EXPECT_EQ(r->usage, 3u);
    // The mirror of the flag test, from shader to studio: shadows 2, shadow type 0x40, active
    // lights 0x8, intensity type 0x10000 and override usage 0x80000 join to 0x9004A.
    EXPECT_EQ(r->flags, 0x2u | 0x40u | 0x8u | 0x10000u | 0x80000u);
    EXPECT_EQ(r->orientation.scaleType, 1u);
    EXPECT_EQ(r->orientation.axisCode, 2u);
    EXPECT_EQ(r->orientation.userRotation[2], 90.0);
    // The studio's variables read what the shader set.
    EXPECT_EQ(get(s, 0x608005u).u.d, 2.5);
    EXPECT_EQ(get(s, 0x60C007u).u.n32, 3u);
    // The same through the studio's update, which applies its description.
    setArg(shader, "intensity", real(4));
    RtNat32 outcome = 0;
    // This goes through the description and not the shader, and has to reach the same record: 2.5
    // becomes 4.
    EXPECT_EQ(RiShaderDescApply(r->description, nullptr, &outcome), RI_OK);
    EXPECT_EQ(r->intensityScale, 4.0);
    destroy(s);
}

TEST_F(LightStudioInterfaceTest, TheDefaultStudioIsMadeOfTheBuiltInShader) {
    LightStudioEntity *r = studioOf(smState->lights.lights.defaultStudio);
    ASSERT_NE(r, nullptr);
    ASSERT_NE(r->description, nullptr);
    EXPECT_EQ(RiInterfaceGetClass(r->description->shader), RI_LIGHT_STUDIO_INTERFACE);
    // An index other than 0 means that the shader has an entry in the table, so it can also be
    // named by number.
    EXPECT_NE(RiShaderDescGetIndex(r->description), 0u);
}

TEST_F(LightStudioTest, PublicLightCreatorTakesALightShaderIndex) {
    // A small number given in place of a shader pointer is taken as an index into the shader
    // table, here that of the spot.
    RtEntity *l = RiEntityCreateLight(text("By index"), (void *)(uintptr_t)122);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(RiShaderDescGetIndex(lightOf(l)->description), 122u);
    EXPECT_EQ(RiSesmanShaderGetClass(nullptr, shaderOf(l), nullptr), RI_LIGHT_SHADER_CLASS);
    // An index that names no shader, or none of the light class, makes nothing.
    EXPECT_EQ(RiEntityCreateLight(text("X"), (void *)(uintptr_t)3999), nullptr);
    // This index does name a shader, but one of the interface class. It tests the check of the
    // class, where 3999 above tests an index that finds nothing.
    const RtNat32 studioIndex = RiShaderDescGetIndex(studioOf(smState->lights.lights.defaultStudio)->description);
    ASSERT_NE(studioIndex, 0u);
    EXPECT_EQ(RiEntityCreateLight(text("X"), (void *)(uintptr_t)studioIndex), nullptr);
    destroy(l);
}
