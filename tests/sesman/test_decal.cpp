// Decal entities: the area's shaders and material base, creation and the
// routing of attached parts into the four slots, the kernel material built
// by the update (with and without base, single-shader form, nested decals,
// the selector chosen by the texture space's table index), variables,
// the icon action's refusals and the stored forms read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <initializer_list>
#include <string>
#include <vector>

#include "quarn/rigeom.h"
#include "quarn/rimaterial.h"
#include "quarn/ripoly.h"
#include "quarn/rishaddb.h"
#include "quarn/rishader.h"
#include "quarn/risysparam.h"
#include "quarn/rixform.h"
#include "risesman/tree/smcopy.h"
#include "risesman/appearance/smdecal.h"
#include "risesman/tree/smentityio.h"
#include "risesman/core/smfiles.h"
#include "risesman/tree/smmask.h"
#include "risesman/appearance/smtexsp.h"
#include "risesman/tree/smupdate.h"
#include "risesman/tree/smvars.h"
#include "sesman/entity_file_helpers.h"
#include "sesman/sesman_fixture.h"
#include "sesman/test_prototypes.h"
#include "sesman/small_image.h"

namespace {

using namespace test_prototypes;

// Refusal status expected from a second start of the area and from setters given a value of the
// wrong type. The plain 2 in the tables below is a different answer, given for an id or action
// that is not handled.
constexpr RtStatus BAD = 0x20000012u;

const void *text(const char *s) { return RiGStringCurrent()->literal(s); }

// Wraps a pointer as a variable value. Null is a legal argument: set on a slot variable it empties
// that slot.
RtData pointer(void *p) {
    RtData d{};
    d.type = RI_TYPE_GENERICPTR;
    d.u.ptr = p;
    return d;
}

// Has to run before the session manager is brought up, because the decal area makes its selectors
// and its material base from these prototypes. With "decal" or "wrapped square" missing, the area
// marks itself unavailable.
void defineDecalShaders() {
    define(RI_SHADER_CLASS_TEXTURE_SPACE, "auto axis", {});
    define(RI_SHADER_CLASS_TEXTURE_SPACE, "solid 3d", {{"scale", number(RI_TYPE_FLOAT, 1)}});
    // The fuzz defaults of 0.1 differ from the 0.0 that the area test expects, so that test fails
    // if the area leaves the prototype's values alone.
    define(RI_SHADER_CLASS_TRANSPARENCY, "wrapped square",
           {{"s fuzz", number(RI_TYPE_FLOAT, 0.1)}, {"t fuzz", number(RI_TYPE_FLOAT, 0.1)},
            {"t min", number(RI_TYPE_FLOAT, 0)}, {"t max", number(RI_TYPE_FLOAT, 1)}});
    // Every argument starts as no shader, so a shader read back from one of them later was put
    // there by a decal update.
    define(RI_SHADER_CLASS_REFLECTANCE, "decal",
           {{"decal reflectance", noShader()}, {"base colour", noShader()}, {"base reflectance", noShader()},
            {"base transparency", noShader()}, {"base displacement", noShader()}, {"decal colour", noShader()},
            {"decal transparency", noShader()}, {"decal displacement", noShader()}, {"selector", noShader()},
            {"decal texture space", noShader()}});
    define(RI_SHADER_CLASS_REFLECTANCE, "constant", {});
    // A type name that no other prototype here has, so a colour shader found in a decal argument
    // can be recognised as one from a test material.
    define(RI_SHADER_CLASS_COLOUR, "decal test colour", {{"gain", number(RI_TYPE_FLOAT, 1)}});
}

// A null shader and a shader without a type both give an empty string, so a comparison with an
// expected name fails cleanly instead of reading through null.
std::string typeOf(RtShader *s) {
    const char *name = s ? (const char *)RiSesmanShaderGetType(nullptr, s) : nullptr;
    return name ? name : "";
}

// Gives null for a null shader, a failed query or a value that is not a shader. That lets calls be
// chained, as in arg(arg(o, "decal reflectance"), "decal texture space"), without a check between
// them.
RtShader *arg(RtShader *s, const char *name) {
    RtData d{};
    if (!s || RiShaderGetArg(s, name, &d) != RI_OK || d.type != RI_TYPE_SHADER) return nullptr;
    return (RtShader *)d.u.ptr;
}

double floatArg(RtShader *s, const char *name) {
    RtData d{};
    EXPECT_EQ(RiShaderGetArg(s, name, &d), RI_OK);
    return d.u.d;
}

// The cast is unchecked, so the entity must be a decal with a live body. Where a slot's content is
// passed in, the test knows or has checked that it is a decal.
DecalEntity *recordOf(RtEntity *e) { return (DecalEntity *)e->body->instance; }

// Calls the class's update callback directly, so the status and outcome that a test sees are the
// decal's own and not those of a surrounding update.
RtStatus update(RtEntity *e, RtNat32 *outcome) {
    auto cb = (RtEntityUpdateFunc)e->body->entityClass->callbacks[RI_ENTITY_CB_UPDATE];
    return cb(e, e->body->instance, 0, outcome);
}

// Two stand-in kinds: a material kind (variable 66: its kernel material)
// and a selector kind (variable 65: its kernel shader).
RtStatus materialGet(RtEntity *, void *instance, RtNat32 id, RtData *value) {
    // Bits 16 to 19 of an id are qualifiers and are masked off before the number is compared:
    // 0x10042 becomes 0x42, which is 66.
    if ((id & ~0xF0000u) != 66) return 2;
    // With bit 0x10000 the caller only asks whether the variable exists, so the answer is given
    // before value is touched.
    if (id & 0x10000u) return RI_OK;
    *value = pointer(instance);
    return RI_OK;
}
// The entity owns its kernel material, which ends with it. An entity made with a null instance has
// nothing to release.
RtStatus materialDestroy(RtEntity *, void *instance, RtNat32) {
    return instance ? RiMaterialDestroy((RtMaterial *)instance) : RI_OK;
}
// Hands out the instance itself, not a copy, so tests can compare the shader in a decal's argument
// with this one by address.
RtStatus selectorGet(RtEntity *, void *instance, RtNat32 id, RtData *value) {
    if ((id & ~0xF0000u) != 65) return 2;
    if (id & 0x10000u) return RI_OK;
    value->type = RI_TYPE_SHADER;
    value->u.ptr = instance;
    return RI_OK;
}
RtStatus selectorDestroy(RtEntity *, void *instance, RtNat32) {
    return instance ? RiShaderDestroy((RtShader *)instance) : RI_OK;
}

void startModules() {
    for (RtModuleEntry entry : {RiEntryDriver, RiEntrySMAIO, RiEntryView, RiEntryDriverJpg, RiEntryObject,
                                RiEntryIOManager, RiEntryShaderDatabase, RiEntryGeometry, RiEntryTransforms,
                                RiEntryPolygons, RiEntryShader})
        RiInstallModule(entry);
    ASSERT_FALSE(RI_STATUS_FAILED(RiSystemStart()));
}

class DecalTest : public SessionManagerTest {
protected:
    RtEntityClass *materialKind = nullptr;
    RtEntityClass *selectorKind = nullptr;
    // Goes straight to KernelTest::SetUp and leaves out the SessionManagerTest step, because the
    // shader modules and prototypes have to be in place before the session manager is installed
    // and started.
    void SetUp() override {
        KernelTest::SetUp();
        startModules();
        defineDecalShaders();
        ASSERT_EQ(RiInstallModule(RiEntrySessionManager), 0u);
        // The second start brings up the session manager, which was installed only after
        // startModules had made the first start.
        ASSERT_EQ(RiSystemStart(), 0u);
        ASSERT_NE(smState, nullptr);
        ASSERT_EQ(initialise(), RI_OK);
        materialKind = RiEntityClassCreate(text("decal test material"));
        selectorKind = RiEntityClassCreate(text("decal test selector"));
        ASSERT_TRUE(materialKind && selectorKind);
        // These callbacks are all that the two kinds have. Of the variables, a material answers
        // only 66 and a selector only 65, while the destroy callbacks release the kernel object
        // behind the entity.
        RiEntityClassSetCallBack(materialKind, RI_ENTITY_CB_GET_VARIABLE, (RtFunc)materialGet);
        RiEntityClassSetCallBack(materialKind, RI_ENTITY_CB_DESTROY, (RtFunc)materialDestroy);
        RiEntityClassSetCallBack(selectorKind, RI_ENTITY_CB_GET_VARIABLE, (RtFunc)selectorGet);
        RiEntityClassSetCallBack(selectorKind, RI_ENTITY_CB_DESTROY, (RtFunc)selectorDestroy);
    }
    // A material entity whose kernel material has a colour shader of its own.
    RtEntity *material(const char *name) {
        RtMaterial *m = RiMaterialCreate();
        EXPECT_NE(m, nullptr);
        // This shader's address is the trace that the update tests follow: it should turn up again
        // as "decal colour" or "base colour", depending on the slot the material sits in.
        RiMaterialSetShaderByPrototype(m, RI_SHADER_CLASS_COLOUR, "decal test colour");
        return RiEntityCreate(text(name), materialKind, m);
    }
    // The shader has the same type as the area's selectorA and selectorB but is an object of its
    // own, so the tests tell them apart by address and not by type.
    RtEntity *selector(const char *name) {
        return RiEntityCreate(text(name), selectorKind, RiShaderCreate(RI_SHADER_CLASS_TRANSPARENCY, "wrapped square"));
    }
    // The default index 500 is one for which a decal picks selectorB. Tests that need selectorA
    // pass another index, such as 1012.
    RtEntity *textureSpace(const char *name, RtNat16 index = 500) {
        RtEntity *e = RiTextureSpaceEntityCreate(text(name), RiShaderCreate(RI_SHADER_CLASS_TEXTURE_SPACE, "solid 3d"));
        EXPECT_NE(e, nullptr);
        // The table index as the shader table would give it.
        ((TextureSpaceEntity *)e->body->instance)->description->index = index;
        // The space goes through one update of its own here, before a test attaches it or asks it
        // for its kernel shader.
        RtNat32 outcome = 0;
        RiEntityUpdateBody(e, 0, &outcome);
        return e;
    }
    RtMaterial *kernelMaterial(RtEntity *e) {
        RtData d{};
        EXPECT_EQ(RiEntityGetVariableBody(e, 66, &d), RI_OK);
        return (RtMaterial *)d.u.ptr;
    }
    RtShader *kernelShader(RtEntity *e) {
        RtData d{};
        EXPECT_EQ(RiEntityGetVariableBody(e, 65, &d), RI_OK);
        return (RtShader *)d.u.ptr;
    }
};

TEST_F(DecalTest, AreaHoldsSelectorsAndMaterialBase) {
    RtSmDecalState &a = smState->decals;
    EXPECT_EQ(a.unavailable, 0u);
    ASSERT_EQ(typeOf(a.selectorA), "wrapped square");
    ASSERT_EQ(typeOf(a.selectorB), "wrapped square");
    for (const char *name : {"s fuzz", "t fuzz"}) {
        EXPECT_EQ(floatArg(a.selectorA, name), 0.0);
        EXPECT_EQ(floatArg(a.selectorB, name), 0.0);
    }
    // The two selectors differ in their t range: A ends at 1, while B runs from -1 to 0. Later
    // tests compare only the addresses of the selectors, so their values are checked here alone.
    EXPECT_EQ(floatArg(a.selectorA, "t max"), 1.0);
    EXPECT_EQ(floatArg(a.selectorB, "t max"), 0.0);
    EXPECT_EQ(floatArg(a.selectorB, "t min"), -1.0);
    ASSERT_NE(a.materialBase, nullptr);
    EXPECT_EQ(typeOf(RiMaterialGetShader(a.materialBase, RI_SHADER_CLASS_REFLECTANCE)), "constant");
    RtEntityClass *c = RiEntityClassFromType(RI_DECAL_TYPE);
    ASSERT_NE(c, nullptr);
    EXPECT_NE(c->flags & RI_CLASS_UPDATES_CHILDREN, 0u);
    // Three types must be admitted and type 4 must not, which shows that the mask is selective and
    // not simply filled.
    for (RtInt32 type : {3, 194, 13}) EXPECT_TRUE(RiEntityMaskTest(c->childMask, type)) << type;
    EXPECT_FALSE(RiEntityMaskTest(c->childMask, 4));
    // The area is already set up at this point, so a second initialisation has to be refused; the
    // selectors and the material base in use would otherwise be made twice.
    EXPECT_EQ(RiDecalEntityInitialise(&a), BAD);
}

// Without the "decal" and "wrapped square" shaders (here: without the
// shading modules at all) no decal is made.
using DecalUnavailableTest = SessionManagerTest;

TEST_F(DecalUnavailableTest, CreationAnswersNone) {
    // The pool exists although the area is unavailable. The null answers below therefore come from
    // the missing shaders and not from an area that was never started.
    ASSERT_NE(smState->decals.pool, nullptr);
    EXPECT_EQ(smState->decals.unavailable, 1u);
    EXPECT_EQ(RiDecalEntityCreate(text("Decal"), nullptr, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(RiEntityCreateDecal(text("Decal"), nullptr, nullptr, nullptr, nullptr), nullptr);
}

TEST_F(DecalTest, CreationFillsTheSlotsInOrder) {
    RtEntity *base = material("Base");
    RtEntity *over = material("Over");
    RtEntity *sel = selector("Selector");
    RtEntity *space = textureSpace("Space");
    // The argument order is the slot order: base in 0, decal material in 1, selector in 2 and
    // texture space in 3.
    RtEntity *d = RiEntityCreateDecal(text("Decal"), base, over, sel, space);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->body->entityClass->type, RI_DECAL_TYPE);
    DecalEntity *r = recordOf(d);
    EXPECT_EQ(r->slots[0], base);
    EXPECT_EQ(r->slots[1], over);
    EXPECT_EQ(r->slots[2], sel);
    EXPECT_EQ(r->slots[3], space);
    EXPECT_EQ(r->flags, 0u);
    // The children may be listed in another order than the slots, so only the set is compared. The
    // sizes are checked first because this form of is_permutation takes the second range's length
    // from the first.
    const std::vector<RtEntity *> listed = listedChildren(d), parts{base, over, sel, space};
    EXPECT_TRUE(listed.size() == parts.size() && std::is_permutation(listed.begin(), listed.end(), parts.begin()));
    // A material given second is the decal material even with no base.
    RtEntity *only = material("Only");
    RtEntity *d2 = RiEntityCreateDecal(text("Decal 2"), nullptr, only, nullptr, nullptr);
    ASSERT_NE(d2, nullptr);
    EXPECT_EQ(recordOf(d2)->slots[0], nullptr);
    EXPECT_EQ(recordOf(d2)->slots[1], only);
    // The parts need no destroy of their own, since each decal takes along whatever is in its
    // slots.
    RiEntityDestroyBody(d2, 0);
    RiEntityDestroyBody(d, 0);
}

TEST_F(DecalTest, PublicCreatorRefusesPartsOfTheWrongKind) {
    RtEntity *mat = material("Material");
    RtEntity *sel = selector("Selector");
    RtEntity *space = textureSpace("Space");
    // Each case places a single part in a position for another kind and leaves the rest empty, so
    // a refusal can only come from that part.
    const struct {
        const char *what;
        RtEntity *parts[4];
    } cases[] = {{"selector as base", {sel, nullptr, nullptr, nullptr}},
                 {"texture space as decal material", {nullptr, space, nullptr, nullptr}},
                 {"material as texture space", {nullptr, nullptr, nullptr, mat}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(RiEntityCreateDecal(text("Decal"), c.parts[0], c.parts[1], c.parts[2], c.parts[3]), nullptr);
    }
    // A refused creation must leave the parts unattached. They still belong to the caller, which
    // is why the test destroys all three itself.
    EXPECT_EQ(mat->parent, nullptr);
    for (RtEntity *e : {mat, sel, space}) RiEntityDestroyBody(e, 0);
}

TEST_F(DecalTest, AttachedPartsGoToTheirSlots) {
    // All four parts are optional, so an empty decal is valid and can be filled afterwards.
    RtEntity *d = RiDecalEntityCreate(text("Decal"), nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(d, nullptr);
    DecalEntity *r = recordOf(d);
    // An entity that already has a parent must leave it first, so the detach flag is added only in
    // that case.
    auto attach = [&](RtEntity *e) {
        return RiEntitySetEntityBody(e, d, nullptr, e->parent ? RI_SET_ENTITY_DETACH | RI_SET_ENTITY_MOVE
                                                              : RI_SET_ENTITY_MOVE);
    };
    RtEntity *first = material("First");
    RtEntity *second = material("Second");
    RtEntity *third = material("Third");
    ASSERT_EQ(attach(first), RI_OK);
    // A material attached without a named slot fills the base first and the decal material second.
    // Creation differs: there the argument's position decides, even when the base is empty.
    EXPECT_EQ(r->slots[0], first);
    ASSERT_EQ(attach(second), RI_OK);
    EXPECT_EQ(r->slots[1], second);
    // Both filled: a third material replaces the base, which is destroyed.
    ASSERT_EQ(attach(third), RI_OK);
    EXPECT_EQ(r->slots[0], third);
    EXPECT_EQ(r->slots[1], second);
    EXPECT_TRUE(smEntityGone(first));
    RtEntity *sel = selector("Selector");
    RtEntity *space = textureSpace("Space");
    ASSERT_EQ(attach(sel), RI_OK);
    ASSERT_EQ(attach(space), RI_OK);
    // Selector and texture space are placed by their kind, so for these two the order of
    // attachment does not matter.
    EXPECT_EQ(r->slots[2], sel);
    EXPECT_EQ(r->slots[3], space);
    // An entity of no part's kind is refused.
    RtEntity *folder = RiEntityCreateDirectory(text("Folder"), RI_ENTITY_MASK_ALL);
    ASSERT_NE(folder, nullptr);
    EXPECT_NE(attach(folder), RI_OK);
    // The refusal must leave all four slots untouched. As the decal did not take the folder, the
    // test still has to destroy it.
    for (RtEntity *e : r->slots) EXPECT_NE(e, folder);
    RiEntityDestroyBody(folder, 0);
    // Through the slot variables: 0xF08004 puts a material into slot 1;
    // none destroys the entity of the slot.
    RtEntity *fourth = material("Fourth");
    // The slot is the variable's number less 0xF08003: 0xF08004 reaches slot 1 and 0xF08006, read
    // further down, reaches slot 3.
    RtData v = pointer(fourth);
    ASSERT_EQ(RiEntitySetVariableBody(d, 0xF08004u, &v), RI_OK);
    EXPECT_EQ(r->slots[1], fourth);
    EXPECT_TRUE(smEntityGone(second));
    v = pointer(nullptr);
    ASSERT_EQ(RiEntitySetVariableBody(d, 0xF08003u, &v), RI_OK);
    EXPECT_EQ(r->slots[0], nullptr);
    EXPECT_TRUE(smEntityGone(third));
    RtData got{};
    ASSERT_EQ(RiEntityGetVariableBody(d, 0xF08006u, &got), RI_OK);
    EXPECT_EQ(got.u.ptr, space);
    // By now slot 0 is empty and the other three are filled. Destroying the decal has to destroy
    // the entities in its slots as well.
    RiEntityDestroyBody(d, 0);
    EXPECT_TRUE(smEntityGone(fourth));
    EXPECT_TRUE(smEntityGone(space));
}

TEST_F(DecalTest, VariablesRefuseWrongTypesAndUnknownNumbers) {
    RtEntity *d = RiDecalEntityCreate(text("Decal"), nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(d, nullptr);
    // The callbacks are called without the general variable functions around them, so the expected
    // statuses are those of the decal class itself.
    auto get = (RtEntityGetVariableFunc)d->body->entityClass->callbacks[RI_ENTITY_CB_GET_VARIABLE];
    auto set = (RtEntitySetVariableFunc)d->body->entityClass->callbacks[RI_ENTITY_CB_SET_VARIABLE];
    void *instance = d->body->instance;
    // Bit 0x10000 turns a request into a check. 0x10041 and 0x10042 answer RI_OK although no
    // update has built a kernel material yet, whereas 0x10043 gives 2 because decals do not have
    // that variable.
    const struct {
        RtNat32 id;
        bool getter;
        RtType given;
        RtStatus expected;
    } cases[] = {
        {0x10041u, true, RI_TYPE_NULL, RI_OK},     {0x10042u, true, RI_TYPE_NULL, RI_OK},
        {0x10043u, true, RI_TYPE_NULL, 2},         {0xF08010u, true, RI_TYPE_NULL, 2},
        {0xF0C007u, false, RI_TYPE_NAT32, BAD},    {0xF08003u, false, RI_TYPE_SHADER, BAD},
        {0x8040u, false, RI_TYPE_BITFIELD, BAD},   {0xF00001u, false, RI_TYPE_GENERICPTR, 2},
        {0xF1C007u, false, RI_TYPE_BITFIELD, RI_OK}, // check-only
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.id);
        RtData v{};
        v.type = c.given;
        v.u.n32 = 5;
        EXPECT_EQ(c.getter ? get(d, instance, c.id, &v) : set(d, instance, c.id, &v), c.expected);
    }
    // 0xF1C007 is 0xF0C007 with the check bit added. It was accepted with the value 5 but must not
    // store it, and the refused setters must not have changed the flags either.
    EXPECT_EQ(recordOf(d)->flags, 0u);
    RtData flags = number(RI_TYPE_BITFIELD, 0x11);
    EXPECT_EQ(RiEntitySetVariableBody(d, 0xF0C007u, &flags), RI_OK);
    EXPECT_EQ(recordOf(d)->flags, 0x11u);
    RiEntityDestroyBody(d, 0);
}

TEST_F(DecalTest, IconActionRefusals) {
    RtEntity *d = RiDecalEntityCreate(text("Decal"), nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(d, nullptr);
    auto action = [&](RtNat32 number) {
        auto cb = (RtStatus(*)(RtEntity *, void *, RtNat32, ...))d->body->entityClass->callbacks[RI_ENTITY_CB_ACTION];
        return cb(d, d->body->instance, number);
    };
    // The action is 0x8001 and 0x10000 is the check bit. The check succeeds even though the real
    // call below is refused, so it tells that the action exists and not that it can run now.
    EXPECT_EQ(action(0x18001u), RI_OK);  // check only
    EXPECT_EQ(action(0x28001u), 2u);     // owner call
    EXPECT_EQ(action(0x8002u), 2u);      // not an action of decals
    EXPECT_EQ(action(0x8001u), 2u);      // no kernel material yet
    RiEntityDestroyBody(d, 0);
}

// Update without base: the base arguments are none, the decal material's
// shaders are wired in, and the outer shader selects with shader A.
TEST_F(DecalTest, UpdateWithoutBaseBuildsTheMaterial) {
    RtEntity *over = material("Over");
    RtEntity *d = RiDecalEntityCreate(text("Decal"), nullptr, over, nullptr, nullptr);
    ASSERT_NE(d, nullptr);
    RtNat32 outcome = 0;
    EXPECT_EQ(update(d, &outcome), RI_OK);
    EXPECT_EQ(outcome, 4u);
    DecalEntity *r = recordOf(d);
    ASSERT_NE(r->material, nullptr);
    // A decal answers variable 66 with its own kernel material and 65 with that material's
    // reflectance shader. It can therefore serve as a material inside another decal.
    EXPECT_EQ(kernelMaterial(d), r->material);
    RtShader *outer = RiMaterialGetShader(r->material, RI_SHADER_CLASS_REFLECTANCE);
    EXPECT_EQ(kernelShader(d), outer);
    ASSERT_EQ(typeOf(outer), "decal");
    // The normal form is two "decal" shaders, one inside the other: the outer one carries the base
    // and the area's selector, the inner one the shaders of the decal material.
    RtShader *inner = arg(outer, "decal reflectance");
    ASSERT_EQ(typeOf(inner), "decal");
    EXPECT_EQ(arg(inner, "base colour"), nullptr);
    EXPECT_EQ(arg(outer, "base colour"), nullptr);
    RtShader *colour = RiMaterialGetShader(kernelMaterial(over), RI_SHADER_CLASS_COLOUR);
    EXPECT_EQ(typeOf(colour), "decal test colour");
    // The addresses are equal, so the update puts the material's own shader into the argument and
    // not a copy.
    EXPECT_EQ(arg(inner, "decal colour"), colour);
    // The inner selector comes from slot 2, which is empty here. The outer one is always filled
    // from the area, and with no texture space that means selectorA.
    EXPECT_EQ(arg(inner, "selector"), nullptr);
    EXPECT_EQ(arg(outer, "selector"), smState->decals.selectorA);
    EXPECT_EQ(arg(inner, "decal texture space"), nullptr);
    // A second update rebuilds the same material with a new reflectance.
    EXPECT_EQ(update(d, &outcome), RI_OK);
    // The outer and inner shaders read above belong to the first update, so they are not used any
    // more after this rebuild.
    EXPECT_EQ(r->material, kernelMaterial(d));
    EXPECT_NE(RiMaterialGetShader(r->material, RI_SHADER_CLASS_REFLECTANCE), nullptr);
    RiEntityDestroyBody(d, 0);
}

TEST_F(DecalTest, SingleShaderFormPutsTheDecalShaderInDirectly) {
    RtEntity *base = material("Base");
    RtEntity *d = RiDecalEntityCreate(text("Decal"), base, nullptr, nullptr, nullptr);
    ASSERT_NE(d, nullptr);
    recordOf(d)->flags = RI_DECAL_SINGLE_SHADER;
    RtNat32 outcome = 0;
    // The first pass starts with only the single-shader flag. The second starts with the direct
    // bit that the first one set, so the replacement of an existing direct reflectance is covered
    // too.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        EXPECT_EQ(update(d, &outcome), RI_OK);
        // The test sets only RI_DECAL_SINGLE_SHADER; the update itself adds the other bit once it
        // has put the shader straight into the material.
        EXPECT_EQ(recordOf(d)->flags, RI_DECAL_SINGLE_SHADER | RI_DECAL_DIRECT_REFLECTANCE);
        RtShader *reflectance = RiMaterialGetShader(recordOf(d)->material, RI_SHADER_CLASS_REFLECTANCE);
        ASSERT_EQ(typeOf(reflectance), "decal");
        // Only one shader is built in this form, so there is no inner one to refer to and the base
        // shaders sit next to the decal arguments in the same shader.
        EXPECT_EQ(arg(reflectance, "decal reflectance"), nullptr);
        EXPECT_EQ(arg(reflectance, "base colour"), RiMaterialGetShader(kernelMaterial(base), RI_SHADER_CLASS_COLOUR));
    }
    RiEntityDestroyBody(d, 0);
}

// A decal whose decal material is another decal without base takes that
// decal's selector and texture space and its decal material.
TEST_F(DecalTest, NestedDecalLendsItsPartsWhereTheOuterHasNone) {
    RtEntity *m = material("Inner material");
    RtEntity *sel = selector("Inner selector");
    // Index 1012 is one that leads to selectorA, as expected of the outer shader below. With the
    // default 500 it would be selectorB.
    RtEntity *space = textureSpace("Inner space", 1012);
    RtEntity *innerDecal = RiDecalEntityCreate(text("Inner"), nullptr, m, sel, space);
    RtEntity *base = material("Base");
    RtEntity *outer = RiDecalEntityCreate(text("Outer"), base, innerDecal, nullptr, nullptr);
    ASSERT_TRUE(innerDecal && outer);
    RtEntity *found = nullptr, *foundSelector = nullptr, *foundSpace = nullptr;
    // The search goes from the inner decal to its material and collects the selector and texture
    // space on the way. It works before any update has run.
    EXPECT_EQ(RiDecalFollowNested(innerDecal, &found, &foundSelector, &foundSpace), RI_OK);
    EXPECT_EQ(found, m);
    EXPECT_EQ(foundSelector, sel);
    EXPECT_EQ(foundSpace, space);
    RtNat32 outcome = 0;
    EXPECT_EQ(update(outer, &outcome), RI_OK);
    RtShader *o = RiMaterialGetShader(recordOf(outer)->material, RI_SHADER_CLASS_REFLECTANCE);
    RtShader *d = arg(o, "decal reflectance");
    ASSERT_TRUE(o && d);
    // The borrowed parts end in different shaders: the inner decal's selector goes into the inner
    // shader, its texture space into the outer one.
    EXPECT_EQ(arg(d, "selector"), kernelShader(sel));
    EXPECT_EQ(arg(o, "decal texture space"), kernelShader(space));
    EXPECT_EQ(arg(o, "selector"), smState->decals.selectorA);
    EXPECT_EQ(arg(d, "decal colour"), RiMaterialGetShader(kernelMaterial(m), RI_SHADER_CLASS_COLOUR));
    EXPECT_EQ(arg(o, "base colour"), RiMaterialGetShader(kernelMaterial(base), RI_SHADER_CLASS_COLOUR));
    // This takes the whole tree along: the base, the inner decal and, through that, its material,
    // selector and texture space.
    RiEntityDestroyBody(outer, 0);
}

TEST_F(DecalTest, TextureSpaceIndexChoosesTheSelector) {
    // The index alone differs between the cases. The first four lead to selectorA, and 500 is an
    // example of one that leads to selectorB.
    const struct {
        RtNat16 index;
        bool first;
    } cases[] = {{71, true}, {980, true}, {1012, true}, {1209, true}, {500, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.index);
        RtEntity *space = textureSpace("Space", c.index);
        RtEntity *d = RiDecalEntityCreate(text("Decal"), material("Base"), material("Over"), nullptr, space);
        ASSERT_NE(d, nullptr);
        RtNat32 outcome = 0;
        EXPECT_EQ(update(d, &outcome), RI_OK);
        RtShader *o = RiMaterialGetShader(recordOf(d)->material, RI_SHADER_CLASS_REFLECTANCE);
        EXPECT_EQ(arg(o, "selector"), c.first ? smState->decals.selectorA : smState->decals.selectorB);
        EXPECT_EQ(arg(o, "decal texture space"), kernelShader(space));
        // The texture space belongs to the outer shader only; the inner one must not receive it as
        // well.
        EXPECT_EQ(arg(arg(o, "decal reflectance"), "decal texture space"), nullptr);
        RiEntityDestroyBody(d, 0);
    }
}

TEST_F(DecalTest, CopyTakesPartsAndFlagsButNotTheTransientBits) {
    RtEntity *d = RiDecalEntityCreate(text("Decal"), material("Base"), material("Over"), nullptr, nullptr);
    ASSERT_NE(d, nullptr);
    // Flags and icon are written straight into the record, so both are present without an update
    // or an icon action.
    recordOf(d)->flags = RI_DECAL_SINGLE_SHADER | RI_DECAL_TRANSIENT;
    recordOf(d)->icon = smallImage();
    // Option 0 copies the decal with its parts, while option 8 leaves the slots of the copy empty.
    for (RtNat32 option : {0u, 8u}) {
        SCOPED_TRACE(option);
        RtEntity *copy = RiEntityCopyBody(nullptr, d, option);
        ASSERT_NE(copy, nullptr);
        DecalEntity *r = recordOf(copy);
        EXPECT_EQ(r->flags, RI_DECAL_SINGLE_SHADER);
        EXPECT_NE(r->icon, nullptr);
        // The copy needs an icon of its own, because each decal is destroyed separately.
        EXPECT_NE(r->icon, recordOf(d)->icon);
        EXPECT_EQ(r->material, nullptr);
        EXPECT_EQ(r->slots[0] != nullptr, option == 0);
        if (option == 0) {
            // The parts are copied too. If both decals shared one, destroying the copy would take
            // the part away from the original.
            EXPECT_NE(r->slots[0], recordOf(d)->slots[0]);
        }
        RiEntityDestroyBody(copy, 0);
    }
    RiEntityDestroyBody(d, 0);
}

// ---- Stored forms ----------------------------------------------------------------------

class DecalFileTest : public DecalTest {
protected:
    std::string folder;
    // The tests switch this control to choose a stored form, so its value is kept here and put
    // back in TearDown.
    RtData savedVersion{};
    void SetUp() override {
        DecalTest::SetUp();
        ASSERT_EQ(RiControlGet(RI_CONTROL_IOM_VERSION, &savedVersion), RI_OK);
        // A writable array and not a string constant, because mkdtemp replaces the six X
        // characters in place.
        char pattern[] = "/tmp/decalXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override {
        // The controls are restored before the base TearDown, while the kernel they belong to is
        // still running.
        RiControlSet(RI_CONTROL_IOM_VERSION, &savedVersion);
        RiEntityIOVersionSelect(RI_ENTITY_IO_OWN_VERSION);
        std::string command = "rm -rf '" + folder + "'";
        EXPECT_EQ(system(command.c_str()), 0);
        SessionManagerTest::TearDown();
    }
    // Writes the entity to a file and reads it back as a new one, which the caller owns. The
    // version given decides the stored form, and each call overwrites the file of the one before.
    RtEntity *roundTrip(RtEntity *e, RtNat32 kernelVersion) {
        setEnumControl(RI_CONTROL_IOM_VERSION, kernelVersion);
        const std::string path = folder + "/decal";
        FILE *f = fopen(path.c_str(), "wb");
        if (!f) return nullptr;
        EXPECT_EQ(RiEntityWriteBody(e, f, nullptr, 0) & RI_FAILED_BIT, 0u);
        // Closing the file before it is opened again makes sure that buffered data has reached it.
        fclose(f);
        f = fopen(path.c_str(), "rb");
        if (!f) return nullptr;
        RtEntity *back = RiEntityReadBody(f, nullptr, 0);
        fclose(f);
        return back;
    }
};

// Decals as both materials: entities that files hold without help.
TEST_F(DecalFileTest, SlotsIconAndFlagsComeBack) {
    const struct {
        const char *form;
        RtNat32 kernelVersion;
    } forms[] = {{"object stream", 0x7030300u}, {"archive", RI_ENTITY_IO_OWN_VERSION}};
    for (const auto &form : forms) {
        SCOPED_TRACE(form.form);
        RtEntity *base = RiDecalEntityCreate(text("Under"), nullptr, nullptr, nullptr, nullptr);
        RtEntity *over = RiDecalEntityCreate(text("Over"), nullptr, nullptr, nullptr, nullptr);
        // This flag marks the upper decal. Both parts are otherwise alike, so only the flag shows
        // after reading whether they came back in the right slots.
        recordOf(over)->flags = RI_DECAL_SINGLE_SHADER;
        RtEntity *d = RiDecalEntityCreate(text("Decal"), base, over, nullptr, nullptr);
        ASSERT_NE(d, nullptr);
        ASSERT_EQ(recordOf(d)->slots[1], over);
        // One lasting bit is stored together with the transient ones; only 0x40 may come back.
        recordOf(d)->flags = 0x40u | RI_DECAL_TRANSIENT;
        recordOf(d)->icon = smallImage();
        RtEntity *back = roundTrip(d, form.kernelVersion);
        ASSERT_NE(back, nullptr);
        ASSERT_EQ(back->body->entityClass->type, RI_DECAL_TYPE);
        DecalEntity *r = recordOf(back);
        EXPECT_EQ(r->flags, 0x40u);
        EXPECT_NE(r->icon, nullptr);
        ASSERT_FALSE(smEntityGone(r->slots[0]));
        ASSERT_FALSE(smEntityGone(r->slots[1]));
        EXPECT_EQ(r->slots[0]->body->entityClass->type, RI_DECAL_TYPE);
        EXPECT_EQ(recordOf(r->slots[1])->flags, RI_DECAL_SINGLE_SHADER);
        EXPECT_EQ(r->slots[2], nullptr);
        EXPECT_EQ(r->slots[3], nullptr);
        // Two filled slots must give exactly two children, so no part was lost or attached twice
        // while reading.
        EXPECT_EQ(listedChildren(back).size(), 2u);
        RiEntityDestroyBody(back, 0);
        RiEntityDestroyBody(d, 0);
    }
}

} // namespace
