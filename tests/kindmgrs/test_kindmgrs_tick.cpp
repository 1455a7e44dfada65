// The tick-box functions of the per-kind managers over real kernel
// entities: lights, primitives and light studios switched through their
// flag words, refusals leaving tick and change flag as they were.

#include <gtest/gtest.h>

#include "fw/fw_app_fixture.h"
#include "quarn/rigeom.h"
#include "quarn/rishader.h"
#include "quarnfw/rcexkindmgrs.h"

namespace {

// Drives the value and toggle functions for lights, primitives and enabled entities against kernel
// flag words. A value function answers the present tick; a toggle answers the tick after the call
// and sets the change flag only when the switch took place. The tick is the inverse of a flag: bit
// 0 of the light or primitive word, or the disabled bit of the entity word. The fixture supplies a
// session and a studio holding one light, and the refusal tests take the write bits away before
// they toggle.
constexpr RtNat32 kmtTickLightFlags = 0x70C001u;
constexpr RtNat32 kmtTickEntityFlags = 0x8009u;
constexpr RtNat32 kmtTickDisabled = 0x100000u;

class KindMgrTick : public FwApplication {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(FwApplication::SetUp());
        session = RiEntityCreateSession((RtConstGString) "Tick boxes", nullptr);
        ASSERT_NE(session, nullptr);
        ASSERT_FALSE(RI_STATUS_FAILED(RiSessionSet(session)));
        studio = RiEntityCreateLightStudio((RtConstGString) "Studio");
        ASSERT_NE(studio, nullptr);
        RtShader *shader = RiShaderCreate(RI_SHADER_CLASS_LIGHT, "distant");
        ASSERT_NE(shader, nullptr);
        light = RiEntityCreateLight((RtConstGString) "Sun", shader);
        ASSERT_NE(light, nullptr);
        ASSERT_FALSE(RI_STATUS_FAILED(RiEntitySetEntity(studio, light, nullptr, 0x30000)));
    }
    void TearDown() override {
        // Either pointer may be null here, since SetUp stops at its first failed assertion.
        if (studio) RiEntityDestroy(studio);
        if (session) RiEntityDestroy(session);
        FwApplication::TearDown();
    }
    static RtNat32 word(RtEntity *e, RtNat32 variable) {
        RtData d{};
        // EXPECT is used because ASSERT cannot return from a function with a result. The flag name
        // is printed in hex on failure.
        EXPECT_FALSE(RI_STATUS_FAILED(RiEntityGetVariable(e, variable, &d))) << std::hex << variable;
        return d.u.n32;
    }
    // Writes the whole word, so a caller that wants to change single bits must read it first, as
    // lockOut does.
    static void setWord(RtEntity *e, RtNat32 variable, RtNat32 value) {
        RtData d{};
        d.type = RI_TYPE_BITFIELD;
        d.u.n32 = value;
        ASSERT_FALSE(RI_STATUS_FAILED(RiEntitySetVariable(e, variable, &d))) << std::hex << variable;
    }
    // Takes the write right away from everyone: writes are refused, reads not.
    static void lockOut(RtEntity *e) { setWord(e, kmtTickEntityFlags, word(e, kmtTickEntityFlags) & ~0x92u); }

    RtEntity *session = nullptr;
    RtEntity *studio = nullptr;
    RtEntity *light = nullptr;
};

TEST_F(KindMgrTick, LightUntickedAndTickedThroughBitZero) {
    ASSERT_EQ(word(light, kmtTickLightFlags) & 1u, 0u);
    EXPECT_EQ(LightTickBoxValue(light), 1);
    int changed = 0;
    EXPECT_EQ(LightTickBoxToggle(light, &changed), 0);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(word(light, kmtTickLightFlags) & 1u, 1u);
    EXPECT_EQ(LightTickBoxValue(light), 0);
    // The kernel disables a light switched off.
    EXPECT_NE(word(light, kmtTickEntityFlags) & kmtTickDisabled, 0u);
    // Cleared so that the second toggle has to report its own change.
    changed = 0;
    EXPECT_EQ(LightTickBoxToggle(light, &changed), 1);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(word(light, kmtTickLightFlags) & 1u, 0u);
    EXPECT_EQ(LightTickBoxValue(light), 1);
}

TEST_F(KindMgrTick, RefusedLightWriteKeepsTickAndChangedFlag) {
    const RtNat32 before = word(light, kmtTickLightFlags);
    lockOut(light);
    // Neither 0 nor 1, so a write of either value to the flag would show.
    int changed = 7;
    // A refused toggle answers the tick that still stands, here 1, not the one asked for.
    EXPECT_EQ(LightTickBoxToggle(light, &changed), 1);
    EXPECT_EQ(changed, 7);
    EXPECT_EQ(word(light, kmtTickLightFlags), before);
}

TEST_F(KindMgrTick, PrimitiveSwitchedThroughItsFlagWord) {
    // Three corners of x, y and z each, one triangle in the plane z = 0.
    double points[9] = {0, 0, 0, 1, 0, 0, 0.5, 1, 0};
    RtPropertyId world = RI_VERT_WORLD;
    RtData d{};
    d.type = RI_TYPE_GENERICPTR;
    d.u.ptr = points;
    RtPrim *triangle = RiPrimitiveCreatePolygon(3, 1, &world, &d);
    ASSERT_NE(triangle, nullptr);
    RtEntity *cube = RiEntityCreatePrimitive((RtConstGString) "Triangle", 2, triangle);
    ASSERT_NE(cube, nullptr);
    EXPECT_EQ(PrimitiveTickBoxValue(cube), 1);
    int changed = 0;
    EXPECT_EQ(PrimitiveTickBoxToggle(cube, &changed), 0);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(word(cube, 0xA0C001u) & 1u, 1u);
    EXPECT_EQ(PrimitiveTickBoxValue(cube), 0);
    // The primitive was put into neither the studio nor the session, so the test destroys it
    // itself.
    RiEntityDestroy(cube);
}

// Entities whose flag word cannot be read: no tick, nothing changed.
TEST_F(KindMgrTick, UnreadableEntitiesAnswerUnticked) {
    // Each row pairs the two functions of one kind with an entity they cannot read: null, or an
    // entity of another kind.
    struct Case {
        int (*value)(RtEntity *);
        int (*toggle)(RtEntity *, int *);
        RtEntity *entity;
    } const cases[] = {
        {LightTickBoxValue, LightTickBoxToggle, nullptr},
        {LightTickBoxValue, LightTickBoxToggle, studio},   // a studio has no light flag word
        {PrimitiveTickBoxValue, PrimitiveTickBoxToggle, light},
        {EnabledTickBoxValue, EnabledTickBoxToggle, nullptr},
    };
    for (const Case &c : cases) {
        // A null entity has no word to read, and reading one would record a failure of its own.
        const RtNat32 flags = c.entity ? word(c.entity, kmtTickEntityFlags) : 0;
        int changed = 5;
        EXPECT_EQ(c.value(c.entity), 0);
        EXPECT_EQ(c.toggle(c.entity, &changed), 0);
        EXPECT_EQ(changed, 5);
        // A toggle that answers 0 must not have disabled the entity on the way.
        if (c.entity) EXPECT_EQ(word(c.entity, kmtTickEntityFlags), flags);
    }
}

TEST_F(KindMgrTick, StudioDisabledAndEnabledThroughTheAction) {
    ASSERT_EQ(EnabledTickBoxValue(studio), 1);
    int changed = 0;
    EXPECT_EQ(EnabledTickBoxToggle(studio, &changed), 0);
    EXPECT_EQ(changed, 1);
    EXPECT_NE(word(studio, kmtTickEntityFlags) & kmtTickDisabled, 0u);
    EXPECT_EQ(EnabledTickBoxValue(studio), 0);
    // A disabled studio is enabled again: the answer is 1.
    changed = 0;
    EXPECT_EQ(EnabledTickBoxToggle(studio, &changed), 1);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(word(studio, kmtTickEntityFlags) & kmtTickDisabled, 0u);
    EXPECT_EQ(EnabledTickBoxValue(studio), 1);
}

// An enable or disable the kernel refuses is no change: the tick stays and
// *changed is left alone.
TEST_F(KindMgrTick, RefusedEnableIsNoChange) {
    lockOut(studio);
    // Read after the lock-out, so the comparison at the end covers only what the toggle does.
    const RtNat32 before = word(studio, kmtTickEntityFlags);
    // The kernel refuses to disable a studio nobody may write.
    ASSERT_TRUE(RI_STATUS_FAILED(RiEntityAction(studio, 0x8010u, (RtInt32)0)));
    int changed = 3;
    EXPECT_EQ(EnabledTickBoxToggle(studio, &changed), 1);
    EXPECT_EQ(changed, 3);
    EXPECT_EQ(word(studio, kmtTickEntityFlags), before);
    EXPECT_EQ(EnabledTickBoxValue(studio), 1);
}

} // namespace
