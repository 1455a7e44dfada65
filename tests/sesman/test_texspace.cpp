// Texture-space entities: the area's default shader, creation, the layout
// values with their defaults, adding and taking away the layout through the
// values and the switches, copies with their own layout, the layout cache
// given up by a destroyed owner, and the stored forms read back (object
// stream at the current version and at version 5, archive).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <string>

#include "quarn/rigeom.h"
#include "quarn/rimaterial.h"
#include "quarn/ripoly.h"
#include "quarn/rishaddb.h"
#include "quarn/rishader.h"
#include "quarn/risysparam.h"
#include "quarn/rixform.h"
#include "risesman/tree/smcopy.h"
#include "risesman/tree/smentityio.h"
#include "risesman/core/smfiles.h"
#include "risesman/appearance/smshade.h"
#include "risesman/appearance/smtexsp.h"
#include "risesman/tree/smupdate.h"
#include "risesman/tree/smvars.h"
#include "sesman/entity_file_helpers.h"
#include "sesman/entity_stream.h"
#include "sesman/sesman_fixture.h"
#include "sesman/test_prototypes.h"
#include "sesman/small_image.h"

namespace {

using namespace test_prototypes;

// The status expected for a refused call, such as a value of the wrong type or a second start of
// the area.
constexpr RtStatus BAD = 0x20000012u;

const void *text(const char *s) { return RiGStringCurrent()->literal(s); }

// The texture-space shaders the tests use, the default one and the two of
// the layout.
void defineTextureSpaces() {
    const RtShaderClass ts = RI_SHADER_CLASS_TEXTURE_SPACE;
    define(ts, "auto axis", {});
    define(ts, "solid 3d", {{"scale", number(RI_TYPE_FLOAT, 1)}});
    // Both slots default to no shader, so a fresh concatenation has neither a texture space nor a
    // layout until something fills them.
    define(ts, "concatenate", {{"3D to 2D", noShader()}, {"2D to 2D", noShader()}});
    // The scales default to 1 and everything else to 0, so an untouched layout changes nothing.
    // The entity's layout variables read these same defaults when it has no layout.
    define(ts, "st layout",
           {{"rotation", number(RI_TYPE_FLOAT, 0)}, {"s scale", number(RI_TYPE_FLOAT, 1)},
            {"t scale", number(RI_TYPE_FLOAT, 1)}, {"s offset", number(RI_TYPE_FLOAT, 0)},
            {"t offset", number(RI_TYPE_FLOAT, 0)}, {"s origin", number(RI_TYPE_FLOAT, 0)},
            {"t origin", number(RI_TYPE_FLOAT, 0)}, {"s reflect", number(RI_TYPE_BOOLEAN, 0)},
            {"t reflect", number(RI_TYPE_BOOLEAN, 0)}, {"offset centre", number(RI_TYPE_BOOLEAN, 0)},
            {"decal mode", number(RI_TYPE_ENUM, 0)}});
}

// No shader and no type name both give an empty string, so a failed lookup shows up as a failed
// comparison and not as a crash.
std::string typeOf(RtShader *s) {
    const char *name = s ? (const char *)RiSesmanShaderGetType(nullptr, s) : nullptr;
    return name ? name : "";
}

// Gives null for a null shader, an unknown argument, an argument that is not a shader and an empty
// slot alike. That lets its result go straight into typeOf() or another arg().
RtShader *arg(RtShader *s, const char *name) {
    RtData d{};
    if (!s || RiShaderGetArg(s, name, &d) != RI_OK || d.type != RI_TYPE_SHADER) return nullptr;
    return (RtShader *)d.u.ptr;
}

// Float arguments are carried in the double member. When the lookup fails the test is marked
// failed and the zeroed value is what comes back.
double floatArg(RtShader *s, const char *name) {
    RtData d{};
    EXPECT_EQ(RiShaderGetArg(s, name, &d), RI_OK);
    return d.u.d;
}

// The cast is unchecked, so pass only entities of the texture-space class.
TextureSpaceEntity *recordOf(RtEntity *e) { return (TextureSpaceEntity *)e->body->instance; }

RtStatus setVar(RtEntity *e, RtNat32 id, RtData value) { return RiEntitySetVariableBody(e, id, &value); }

RtData getVar(RtEntity *e, RtNat32 id) {
    RtData d{};
    EXPECT_EQ(RiEntityGetVariableBody(e, id, &d), RI_OK);
    return d;
}

// Calls the class's update callback directly, so a test decides when the kernel shader is first
// made or refreshed and sees the raw status and outcome.
RtStatus update(RtEntity *e, RtNat32 *outcome) {
    auto cb = (RtEntityUpdateFunc)e->body->entityClass->callbacks[RI_ENTITY_CB_UPDATE];
    return cb(e, e->body->instance, 0, outcome);
}

// Starts the kernel with the shading modules, defines the test prototypes
// before the session manager starts, and starts it with object files.
class TexSpaceTest : public SessionManagerTest {
protected:
    void SetUp() override {
        // The base fixture's own SetUp is passed over on purpose: the prototypes have to be
        // defined between the kernel's start and the session manager's, which takes the two
        // separate starts below.
        KernelTest::SetUp();
        for (RtModuleEntry entry : {RiEntryDriver, RiEntrySMAIO, RiEntryView, RiEntryDriverJpg, RiEntryObject,
                                    RiEntryIOManager, RiEntryShaderDatabase, RiEntryGeometry, RiEntryTransforms,
                                    RiEntryPolygons, RiEntryShader})
            RiInstallModule(entry);
        ASSERT_FALSE(RI_STATUS_FAILED(RiSystemStart()));
        defineTextureSpaces();
        ASSERT_EQ(RiInstallModule(RiEntrySessionManager), 0u);
        // The second start brings up the module installed on the line above; smState is expected
        // to exist only from here on.
        ASSERT_EQ(RiSystemStart(), 0u);
        ASSERT_NE(smState, nullptr);
        ASSERT_EQ(initialise(), RI_OK);
        // The kit's table was compiled without these shaders' prototypes and
        // holds them disabled; here they exist.
        for (RtNat32 id : {500u, 1012u, 1209u}) {
            ShaderTableEntry *e = RiShaderTableGetEntry(id, SHT_KIND_SHADER);
            ASSERT_NE(e, nullptr) << id;
            // The complement is computed as an int, so it is cast back to the 16 bits of the
            // flags. All other flags of the entry stay as they were.
            e->flags &= (RtNat16) ~(SHT_FLAG_DISABLED | SHT_FLAG_INVALID);
        }
    }
    // The new entity takes the shader as its description's shader. Its kernel shader stays null
    // until an update or a layout value makes one.
    RtEntity *make(const char *name = "Space") {
        RtShader *s = RiShaderCreate(RI_SHADER_CLASS_TEXTURE_SPACE, "solid 3d");
        EXPECT_NE(s, nullptr);
        return RiTextureSpaceEntityCreate(text(name), s);
    }
    // A layout put in place directly: the concatenation with a fresh layout
    // shader whose s offset is given, and its flag.
    RtEntity *makeWithLayout(double sOffset, const char *name = "Space") {
        RtEntity *e = make(name);
        TextureSpaceEntity *r = recordOf(e);
        // The kernel shader is a copy, so turning it into a concatenation leaves the description's
        // own shader a plain "solid 3d".
        r->kernelShader = RiShaderCopy(r->description->shader);
        RtShader *layout = RiShaderCreate(RI_SHADER_CLASS_TEXTURE_SPACE, "st layout");
        RtData v = number(RI_TYPE_FLOAT, sOffset);
        EXPECT_EQ(RiShaderSetArg(layout, "s offset", &v), RI_OK);
        EXPECT_EQ(RiTextureSpaceConcatenate(r, layout), RI_OK);
        // The variable setter is not used here, so the flag has to be set by hand to agree with
        // the s offset in the layout. Copying and the stored forms are checked against both.
        r->flags |= RI_TEXSP_S_OFFSET_SET;
        return e;
    }
};

TEST_F(TexSpaceTest, AreaKeepsDefaultShaderAndRefusesSecondStart) {
    RtShader *def = RiTextureSpaceGetDefault();
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(typeOf(def), "auto axis");
    // The area is already running after SetUp, so a second initialisation has to be refused.
    EXPECT_EQ(RiTextureSpaceEntityInitialise(&smState->textureSpaces), BAD);
    RtEntityClass *c = RiEntityClassFromType(RI_TEXTURE_SPACE_TYPE);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->ioType, 0x170013);
    // Texture spaces have no children.
    EXPECT_EQ(c->callbacks[RI_ENTITY_CB_CHILD], nullptr);
    EXPECT_EQ(c->callbacks[RI_ENTITY_CB_CHILDREN], nullptr);
}

TEST_F(TexSpaceTest, PublicCreatorChecksTheShaderClass) {
    // None: a copy of the default texture space, owned by the entity.
    RtEntity *e = RiEntityCreateTextureSpace(text("Default"), nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(typeOf(recordOf(e)->description->shader), "auto axis");
    EXPECT_NE(recordOf(e)->description->shader, RiTextureSpaceGetDefault());
    RiEntityDestroyBody(e, 0);
    // A shader of another class is refused and stays the caller's.
    define(RI_SHADER_CLASS_COLOUR, "texspace test colour", {});
    RtShader *colour = RiShaderCreate(RI_SHADER_CLASS_COLOUR, "texspace test colour");
    ASSERT_NE(colour, nullptr);
    // Refusal returns null and takes no ownership, which is why the test itself destroys the
    // shader afterwards.
    EXPECT_EQ(RiEntityCreateTextureSpace(text("Colour"), colour), nullptr);
    EXPECT_EQ(RiShaderDestroy(colour), RI_OK);
}

TEST_F(TexSpaceTest, NewEntityHasNoKernelShaderFlagsOrIcon) {
    RtEntity *e = make();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->body->entityClass->type, RI_TEXTURE_SPACE_TYPE);
    TextureSpaceEntity *r = recordOf(e);
    EXPECT_EQ(r->kernelShader, nullptr);
    EXPECT_EQ(r->flags, 0u);
    EXPECT_EQ(r->icon, nullptr);
    EXPECT_EQ(typeOf(r->description->shader), "solid 3d");
    RiEntityDestroyBody(e, 0);
}

TEST_F(TexSpaceTest, VariablesAnswerByNumberAndRefuseWrongTypes) {
    RtEntity *e = make();
    ASSERT_NE(e, nullptr);
    void *instance = e->body->instance;
    // The class callbacks are called directly, so the statuses compared are those of the callbacks
    // themselves.
    auto get = (RtEntityGetVariableFunc)e->body->entityClass->callbacks[RI_ENTITY_CB_GET_VARIABLE];
    auto set = (RtEntitySetVariableFunc)e->body->entityClass->callbacks[RI_ENTITY_CB_SET_VARIABLE];
    struct Case {
        RtNat32 id;
        bool getter;
        RtType given;
        RtStatus expected;
    };
    // Bit 0x10000 in an id makes the call a check only: 0xD0800A is the s offset, and 0xD1800A
    // asks whether it could be set. Status 2 means the entity does not handle that variable, while
    // BAD means it does but the value has the wrong type.
    const Case cases[] = {
        {0x10043u, true, RI_TYPE_NULL, RI_OK},           // check-only kernel texture space
        {0x10041u, true, RI_TYPE_NULL, RI_OK},           // check-only kernel object
        {0x10042u, true, RI_TYPE_NULL, 2},               // no kernel material
        {0xD1800Au, false, RI_TYPE_FLOAT, RI_OK},        // check-only set changes nothing
        {0xD0800Au, false, RI_TYPE_NAT32, BAD},
        {0xD0800Fu, false, RI_TYPE_FLOAT, BAD},
        {0xD0C003u, false, RI_TYPE_NAT32, BAD},
        {0x8040u, false, RI_TYPE_NAT32, BAD},
        {0xD08001u, false, RI_TYPE_BITFIELD, BAD},
        {0xD00000u, false, RI_TYPE_SHADER, 2},           // the kernel shader is not set
        {0xD08010u, false, RI_TYPE_FLOAT, 2},
        {0xD08010u, true, RI_TYPE_NULL, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.id);
        RtData v{};
        v.type = c.given;
        // 3.0 is away from the s offset's default of 0, so if the check-only set really stored it,
        // a flag and a kernel shader would appear in the checks after the loop.
        v.u.d = 3.0;
        EXPECT_EQ(c.getter ? get(e, instance, c.id, &v) : set(e, instance, c.id, &v), c.expected);
    }
    EXPECT_EQ(recordOf(e)->flags, 0u);
    EXPECT_EQ(recordOf(e)->kernelShader, nullptr);
    EXPECT_EQ(getVar(e, 0xD0C003u).u.n32, 0u);
    RiEntityDestroyBody(e, 0);
}

TEST_F(TexSpaceTest, LayoutValuesReadTheirDefaultsWithoutLayout) {
    RtEntity *e = make();
    ASSERT_NE(e, nullptr);
    const struct {
        RtNat32 id;
        RtType type;
        double value;
    } cases[] = {{0xD0800Au, RI_TYPE_FLOAT, 0}, {0xD0800Bu, RI_TYPE_FLOAT, 0}, {0xD0800Cu, RI_TYPE_FLOAT, 1},
                 {0xD0800Du, RI_TYPE_FLOAT, 1}, {0xD0800Eu, RI_TYPE_FLOAT, 0}, {0xD0800Fu, RI_TYPE_ENUM, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.id);
        RtData v = getVar(e, c.id);
        EXPECT_EQ(v.type, c.type);
        // The value lies in a different member for each type: floats in the double, the enum in
        // the 32-bit number.
        if (c.type == RI_TYPE_FLOAT) EXPECT_EQ(v.u.d, c.value);
        else EXPECT_EQ(v.u.n32, 0u);
    }
    RiEntityDestroyBody(e, 0);
}

TEST_F(TexSpaceTest, ValuesAtTheirDefaultAddNoLayout) {
    RtEntity *e = make();
    ASSERT_NE(e, nullptr);
    const struct {
        RtNat32 id;
        // 0.00005, -0.00009 and 1.00005 differ from their defaults by less than 0.0001 and count
        // as equal to them. 0xD0800D is the odd one: 0.00002 is near 0 and not near its default of
        // 1, yet such a scale adds no layout either.
        RtData value;
    } cases[] = {{0xD0800Au, number(RI_TYPE_FLOAT, 0.00005)}, {0xD0800Eu, number(RI_TYPE_FLOAT, -0.00009)},
                 {0xD0800Cu, number(RI_TYPE_FLOAT, 1.00005)}, {0xD0800Du, number(RI_TYPE_FLOAT, 0.00002)},
                 {0xD0800Fu, number(RI_TYPE_ENUM, 0)},        {0xD0C003u, number(RI_TYPE_BITFIELD, 0x100)}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.id);
        EXPECT_EQ(setVar(e, c.id, c.value), RI_OK);
        // Only the layout bits are compared, because the last case sets 0x100, which is kept and
        // read back after the loop. The entity is the same one throughout, so no earlier case may
        // leave a layout bit behind.
        EXPECT_EQ(recordOf(e)->flags & RI_TEXSP_LAYOUT_BITS, 0u);
        EXPECT_EQ(recordOf(e)->kernelShader, nullptr);
    }
    // The switches' variable keeps the other low bits it is given.
    EXPECT_EQ(getVar(e, 0xD0C003u).u.n32, 0x100u);
    // Values at their defaults must not claim the shared layout cache either.
    EXPECT_EQ(smState->textureSpaces.layoutOwner, nullptr);
    RiEntityDestroyBody(e, 0);
}

// A value away from its default turns the kernel shader into a
// "concatenate" of the texture space and a layout; its default takes the
// layout away again and leaves the same kernel shader a plain texture space.
TEST_F(TexSpaceTest, LayoutValueAddsAndRemovesTheLayout) {
    const struct {
        RtNat32 id;
        RtData value, back;
        RtNat32 flag;
        const char *argument;
    } cases[] = {
        {0xD0800Au, number(RI_TYPE_FLOAT, 0.5), number(RI_TYPE_FLOAT, 0), RI_TEXSP_S_OFFSET_SET, "s offset"},
        {0xD0800Cu, number(RI_TYPE_FLOAT, 2), number(RI_TYPE_FLOAT, 1), RI_TEXSP_S_SCALE_SET, "s scale"},
        {0xD0800Eu, number(RI_TYPE_FLOAT, 45), number(RI_TYPE_FLOAT, 0), RI_TEXSP_ROTATION_SET, "rotation"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.argument);
        RtEntity *e = make();
        ASSERT_NE(e, nullptr);
        RtNat32 outcome = 0;
        // The first update makes the kernel shader, so its address can be followed through the
        // changes below.
        update(e, &outcome);
        TextureSpaceEntity *r = recordOf(e);
        RtShader *kernel = r->kernelShader;
        ASSERT_NE(kernel, nullptr);
        EXPECT_EQ(setVar(e, c.id, c.value), RI_OK);
        // The shader is changed in place: its address stays the same while its type goes from
        // "solid 3d" to "concatenate" and back. Code that holds the pointer therefore needs no new
        // one.
        EXPECT_EQ(r->kernelShader, kernel);
        EXPECT_EQ(typeOf(kernel), "concatenate");
        EXPECT_EQ(r->flags, c.flag);
        // The former texture space moves into the first slot and the layout goes into the second.
        // With an s offset of 0.5, the layout's "s offset" reads 0.5 and the flags hold
        // RI_TEXSP_S_OFFSET_SET alone.
        EXPECT_EQ(typeOf(arg(kernel, "3D to 2D")), "solid 3d");
        ASSERT_EQ(typeOf(arg(kernel, "2D to 2D")), "st layout");
        EXPECT_EQ(floatArg(arg(kernel, "2D to 2D"), c.argument), c.value.u.d);
        EXPECT_EQ(getVar(e, c.id).u.d, c.value.u.d);
        EXPECT_EQ(smState->textureSpaces.layoutOwner, r);
        // The update fills the texture-space side only.
        EXPECT_EQ(update(e, &outcome) & RI_FAILED_BIT, 0u);
        EXPECT_EQ(outcome, 4u);
        // Checked again because an update that rebuilt the kernel shader from the description
        // alone would lose the layout.
        EXPECT_EQ(typeOf(kernel), "concatenate");
        // Going back means the variable's own default, which for the s scale is 1 and not 0.
        EXPECT_EQ(setVar(e, c.id, c.back), RI_OK);
        EXPECT_EQ(r->kernelShader, kernel);
        EXPECT_EQ(typeOf(kernel), "solid 3d");
        EXPECT_EQ(r->flags, 0u);
        EXPECT_EQ(getVar(e, c.id).u.d, c.back.u.d);
        RiEntityDestroyBody(e, 0);
        // The cache points at the entity's record, so it must let go of it when the entity is
        // destroyed.
        EXPECT_EQ(smState->textureSpaces.layoutOwner, nullptr);
    }
}

TEST_F(TexSpaceTest, SwitchAddsLayoutUntilNoValueIsAwayFromItsDefault) {
    RtEntity *e = make();
    ASSERT_NE(e, nullptr);
    RtNat32 outcome = 0;
    update(e, &outcome);
    TextureSpaceEntity *r = recordOf(e);
    // Bit 0x2 is the switch behind the layout's "t reflect". Turning it on is enough to add a
    // layout, although every number still has its default.
    EXPECT_EQ(setVar(e, 0xD0C003u, number(RI_TYPE_BITFIELD, 0x2)), RI_OK);
    EXPECT_EQ(r->flags, 0x2u);
    ASSERT_EQ(typeOf(r->kernelShader), "concatenate");
    RtData on{};
    ASSERT_EQ(RiShaderGetArg(arg(r->kernelShader, "2D to 2D"), "t reflect", &on), RI_OK);
    EXPECT_NE(on.u.n32, 0u);
    // A second value keeps the layout when the switch goes off.
    EXPECT_EQ(setVar(e, 0xD0800Bu, number(RI_TYPE_FLOAT, 0.25)), RI_OK);
    EXPECT_EQ(setVar(e, 0xD0C003u, number(RI_TYPE_BITFIELD, 0)), RI_OK);
    // Writing 0 to the switches clears 0x2 but not the t offset's flag. The flags go from 0x2 to
    // both bits, then to the t offset alone, then to 0, and only that last step removes the
    // layout.
    EXPECT_EQ(r->flags, RI_TEXSP_T_OFFSET_SET);
    EXPECT_EQ(typeOf(r->kernelShader), "concatenate");
    EXPECT_EQ(setVar(e, 0xD0800Bu, number(RI_TYPE_FLOAT, 0)), RI_OK);
    EXPECT_EQ(r->flags, 0u);
    EXPECT_EQ(typeOf(r->kernelShader), "solid 3d");
    RiEntityDestroyBody(e, 0);
}

// An entity whose own shader is the layout shader takes the values itself.
TEST_F(TexSpaceTest, LayoutShaderEntityTakesTheValuesItself) {
    RtEntity *e = RiTextureSpaceEntityCreate(text("Layout"), RiShaderCreate(RI_SHADER_CLASS_TEXTURE_SPACE, "st layout"));
    ASSERT_NE(e, nullptr);
    TextureSpaceEntity *r = recordOf(e);
    // The entity is recognised as a layout by the index in its description, and that is what sends
    // the values to its own shader.
    ASSERT_EQ(r->description->index, RI_TEXSP_INDEX_LAYOUT);
    EXPECT_EQ(setVar(e, 0xD0800Au, number(RI_TYPE_FLOAT, 0.5)), RI_OK);
    // The value goes straight into the description's shader, so no flag is set, no kernel shader
    // is made and the layout cache stays without an owner.
    EXPECT_EQ(r->flags, 0u);
    EXPECT_EQ(r->kernelShader, nullptr);
    EXPECT_EQ(smState->textureSpaces.layoutOwner, nullptr);
    EXPECT_EQ(floatArg(r->description->shader, "s offset"), 0.5);
    EXPECT_EQ(getVar(e, 0xD0800Au).u.d, 0.5);
    RiEntityDestroyBody(e, 0);
}

// Two entities with layouts: editing one makes it the cache owner while the
// other keeps its own layout shader.
TEST_F(TexSpaceTest, CacheFollowsTheEntityEditedLast) {
    RtEntity *a = make("A");
    RtEntity *b = make("B");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(setVar(a, 0xD0800Au, number(RI_TYPE_FLOAT, 0.5)), RI_OK);
    EXPECT_EQ(setVar(b, 0xD0800Au, number(RI_TYPE_FLOAT, 0.75)), RI_OK);
    RtSmTextureSpaceState &area = smState->textureSpaces;
    // The area has a single cache, so the edit of b takes it over from a. Entity a keeps its
    // layout through its own kernel shader and still reads 0.5.
    EXPECT_EQ(area.layoutOwner, recordOf(b));
    RtShader *layoutA = arg(recordOf(a)->kernelShader, "2D to 2D");
    RtShader *layoutB = arg(recordOf(b)->kernelShader, "2D to 2D");
    ASSERT_TRUE(layoutA && layoutB);
    EXPECT_NE(layoutA, layoutB);
    EXPECT_EQ(getVar(a, 0xD0800Au).u.d, 0.5);
    EXPECT_EQ(getVar(b, 0xD0800Au).u.d, 0.75);
    EXPECT_EQ(setVar(a, 0xD0800Bu, number(RI_TYPE_FLOAT, 0.125)), RI_OK);
    EXPECT_EQ(area.layoutOwner, recordOf(a));
    // When a is edited again the cache takes up the layout shader a already had and does not make
    // a new one. The t offset of 0.125 lands there, and b's layout stays at 0.
    EXPECT_EQ(area.layoutShader, layoutA);
    EXPECT_EQ(floatArg(layoutA, "t offset"), 0.125);
    EXPECT_EQ(floatArg(layoutB, "t offset"), 0.0);
    RiEntityDestroyBody(a, 0);
    EXPECT_EQ(area.layoutOwner, nullptr);
    // Destroying the cache's owner must not touch the layout of an entity that owned the cache
    // earlier.
    EXPECT_EQ(getVar(b, 0xD0800Au).u.d, 0.75);
    RiEntityDestroyBody(b, 0);
}

TEST_F(TexSpaceTest, CopyGetsItsOwnLayoutShader) {
    RtEntity *e = makeWithLayout(0.5);
    ASSERT_NE(e, nullptr);
    RtImage *icon = smallImage();
    ASSERT_EQ(setVar(e, 0x8040u, [&] {
                  RtData d{};
                  d.type = RI_TYPE_GENERICPTR;
                  d.u.ptr = icon;
                  return d;
              }()),
              RI_OK);
    RtEntity *copy = RiEntityCopyBody(nullptr, e, 0);
    ASSERT_NE(copy, nullptr);
    TextureSpaceEntity *r = recordOf(copy);
    EXPECT_EQ(r->flags, RI_TEXSP_S_OFFSET_SET);
    ASSERT_NE(r->icon, nullptr);
    // The copy has an image of its own, as the two entities are destroyed separately.
    EXPECT_NE(r->icon, icon);
    ASSERT_EQ(typeOf(r->kernelShader), "concatenate");
    RtShader *mine = arg(r->kernelShader, "2D to 2D");
    RtShader *theirs = arg(recordOf(e)->kernelShader, "2D to 2D");
    ASSERT_EQ(typeOf(mine), "st layout");
    EXPECT_NE(mine, theirs);
    EXPECT_EQ(floatArg(mine, "s offset"), 0.5);
    // The copy's texture-space side is made by its first update.
    EXPECT_EQ(arg(r->kernelShader, "3D to 2D"), nullptr);
    RiEntityDestroyBody(copy, 0);
    // Read after the copy is gone: a layout shared between the two would have been destroyed along
    // with it.
    EXPECT_EQ(floatArg(theirs, "s offset"), 0.5);
    RiEntityDestroyBody(e, 0);
}

// A destroyed owner gives up the cache, whether its layout is in use or
// was taken away again.
TEST_F(TexSpaceTest, DestroyedOwnerGivesUpTheCache) {
    for (bool keepLayout : {true, false}) {
        SCOPED_TRACE(keepLayout);
        RtEntity *e = make();
        ASSERT_NE(e, nullptr);
        setVar(e, 0xD0800Au, number(RI_TYPE_FLOAT, 0.5));
        ASSERT_EQ(smState->textureSpaces.layoutOwner, recordOf(e));
        if (!keepLayout) {
            EXPECT_EQ(setVar(e, 0xD0800Au, number(RI_TYPE_FLOAT, 0)), RI_OK);
            // Going back to the default takes the layout out of use but keeps its shader in the
            // cache with the same owner. In this pass no kernel shader refers to the layout any
            // more, so destroying the entity has to clear the cache itself.
            EXPECT_EQ(smState->textureSpaces.layoutInUse, 0u);
            EXPECT_NE(smState->textureSpaces.layoutShader, nullptr);
        }
        EXPECT_EQ(RiEntityDestroyBody(e, 0), RI_OK);
        EXPECT_EQ(smState->textureSpaces.layoutOwner, nullptr);
        EXPECT_EQ(smState->textureSpaces.layoutShader, nullptr);
        // A new entity takes a fresh cache.
        RtEntity *n = make("Next");
        setVar(n, 0xD0800Bu, number(RI_TYPE_FLOAT, 0.5));
        EXPECT_EQ(smState->textureSpaces.layoutOwner, recordOf(n));
        EXPECT_EQ(typeOf(smState->textureSpaces.layoutShader), "st layout");
        RiEntityDestroyBody(n, 0);
    }
}

// ---- Stored forms ----------------------------------------------------------------------

class TexSpaceFileTest : public TexSpaceTest {
protected:
    std::string folder;
    RtData savedVersion{}, savedKind{};
    void SetUp() override {
        TexSpaceTest::SetUp();
        // Both controls are saved before a test changes them, since the values set for one stored
        // form would otherwise carry over to later tests.
        ASSERT_EQ(RiControlGet(RI_CONTROL_IOM_VERSION, &savedVersion), RI_OK);
        ASSERT_EQ(RiControlGet(RI_CONTROL_SMA_STREAM_KIND, &savedKind), RI_OK);
        // mkdtemp writes the final name over the X characters, so the pattern must be a writable
        // array and not a string literal.
        char pattern[] = "/tmp/texspaceXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override {
        RiControlSet(RI_CONTROL_IOM_VERSION, &savedVersion);
        RiControlSet(RI_CONTROL_SMA_STREAM_KIND, &savedKind);
        // The version chosen for entity files is a setting of its own beside the two controls, so
        // it is put back separately.
        RiEntityIOVersionSelect(RI_ENTITY_IO_OWN_VERSION);
        std::string command = "rm -rf '" + folder + "'";
        EXPECT_EQ(system(command.c_str()), 0);
        SessionManagerTest::TearDown();
    }
    // Writes for a kernel version (older ones use the object stream) and
    // reads the file back.
    RtEntity *roundTrip(RtEntity *e, RtNat32 kernelVersion) {
        setEnumControl(RI_CONTROL_IOM_VERSION, kernelVersion);
        const std::string path = folder + "/space";
        FILE *f = fopen(path.c_str(), "wb");
        if (!f) return nullptr;
        EXPECT_EQ(RiEntityWriteBody(e, f, nullptr, 0) & RI_FAILED_BIT, 0u);
        // Closing flushes the buffered bytes, without which the reader could find a short file.
        fclose(f);
        f = fopen(path.c_str(), "rb");
        if (!f) return nullptr;
        RtEntity *back = RiEntityReadBody(f, nullptr, 0);
        fclose(f);
        return back;
    }
};

TEST_F(TexSpaceFileTest, LayoutFlagsAndIconComeBack) {
    const struct {
        const char *form;
        RtNat32 kernelVersion;
    } forms[] = {{"object stream", 0x7030300u}, {"object stream version 10", 0x6000300u},
                 {"archive", RI_ENTITY_IO_OWN_VERSION}};
    for (const auto &form : forms) {
        SCOPED_TRACE(form.form);
        RtEntity *e = makeWithLayout(0.5);
        ASSERT_NE(e, nullptr);
        // The icon is put straight into the record, without going through variable 0x8040.
        recordOf(e)->icon = smallImage();
        RtEntity *back = roundTrip(e, form.kernelVersion);
        ASSERT_NE(back, nullptr);
        ASSERT_EQ(back->body->entityClass->type, RI_TEXTURE_SPACE_TYPE);
        TextureSpaceEntity *r = recordOf(back);
        EXPECT_EQ(r->flags, RI_TEXSP_S_OFFSET_SET);
        EXPECT_NE(r->icon, nullptr);
        EXPECT_EQ(typeOf(r->description->shader), "solid 3d");
        // The entity read back has its concatenation and layout at once; no update has been called
        // on it.
        ASSERT_EQ(typeOf(r->kernelShader), "concatenate");
        RtShader *layout = arg(r->kernelShader, "2D to 2D");
        ASSERT_EQ(typeOf(layout), "st layout");
        EXPECT_EQ(floatArg(layout, "s offset"), 0.5);
        RiEntityDestroyBody(back, 0);
        RiEntityDestroyBody(e, 0);
    }
}

// Version 5 has no flags to tell the reader that a layout shader follows:
// the layout is not written, so what follows it in the stream still reads.
TEST_F(TexSpaceTest, VersionFiveLeavesTheLayoutOutAndStaysInStep) {
    RtEntity *first = makeWithLayout(0.5, "First");
    RtEntity *second = makeWithLayout(0.25, "Second");
    ASSERT_TRUE(first && second);
    // The class's own write and read callbacks work on a stream in memory, so two entities and a
    // plain word can follow each other with nothing in between.
    auto write = (RtEntityWriteFunc)first->body->entityClass->callbacks[RI_ENTITY_CB_WRITE];
    auto read = (RtEntityReadFunc)first->body->entityClass->callbacks[RI_ENTITY_CB_READ];
    EntityMemoryStream m;
    ASSERT_EQ(RiEntityIOVersionSelect(0x5050300u), 5u);
    // Shaders in their current form: the stream's shader objects are not
    // what this test is about.
    RiObjectSetVersion(0x1Eu, 2);
    EXPECT_EQ(write(first, first->body->instance, m.out), RI_OK);
    EXPECT_EQ(write(second, second->body->instance, m.out), RI_OK);
    // The marker shows whether the reader stays in step: one word too many or too few for either
    // entity, and this value would not come back.
    RtNat32 marker = 0x5EC0DEu;
    EXPECT_EQ(RiDataObjectWrite(RI_DOT_NAT32, &marker, m.out), RI_OK);
    // The version selected for writing is dropped before the reading starts; the reader is told
    // about version 5 through its own argument.
    RiEntityIOVersionSelect(RI_ENTITY_IO_OWN_VERSION);
    RtObjectStream *in = m.reader(5);
    for (const char *name : {"First", "Second"}) {
        SCOPED_TRACE(name);
        void *instance = nullptr;
        ASSERT_EQ(read(nullptr, in, &instance), RI_OK);
        auto *r = (TextureSpaceEntity *)instance;
        ASSERT_NE(r, nullptr);
        // The first was written with an s offset of 0.5 and its flag, the second with 0.25;
        // neither the flag nor the layout comes back, only the plain texture space.
        EXPECT_EQ(r->flags, 0u);
        EXPECT_EQ(r->kernelShader, nullptr);
        EXPECT_EQ(typeOf(r->description->shader), "solid 3d");
        auto destroy = (RtEntityDestroyFunc)first->body->entityClass->callbacks[RI_ENTITY_CB_DESTROY];
        // Reading made a bare instance with no entity around it, so the class's destroy callback
        // frees it, not RiEntityDestroyBody.
        destroy(nullptr, r, 0);
    }
    RtNat32 back = 0;
    EXPECT_EQ(RiDataObjectRead(RI_DOT_NAT32, &back, in), RI_OK);
    EXPECT_EQ(back, marker);
    RiEntityDestroyBody(first, 0);
    RiEntityDestroyBody(second, 0);
}

} // namespace
