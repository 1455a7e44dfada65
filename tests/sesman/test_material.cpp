// Material and shader entities: the area, components made from the kernel
// material, attached from outside and detached, variables, the change bits
// told to the material-change hook, copies, the public creators, and the
// object-stream and archive forms read back.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <deque>
#include <string>
#include <vector>

#include "quarn/rigeom.h"
#include "quarn/riitface.h"
#include "quarn/riimage.h"
#include "quarn/rimaterial.h"
#include "quarn/ripoly.h"
#include "quarn/rishaddb.h"
#include "quarn/rishader.h"
#include "quarn/rixform.h"
#include "risesman/tree/smcopy.h"
#include "risesman/tree/smentityio.h"
#include "risesman/appearance/smmat.h"
#include "risesman/appearance/smshade.h"
#include "risesman/appearance/smshidx.h"
#include "risesman/tree/smupdate.h"
#include "risesman/tree/smvars.h"
#include "entity_file_helpers.h"
#include "sesman_fixture.h"

namespace {

constexpr RtStatus BAD = RI_ERR_BAD_ARG;

// Names go to the creators in the current string class, not as plain char pointers; nameOf is the
// way back to UTF-8.
const void *text(const char *s) { return RiGStringCurrent()->literal(s); }

// An entity without a name, or a name that cannot be converted, gives an empty string, because
// building a std::string from a null pointer is undefined.
std::string nameOf(RtEntity *e) {
    const void *n = RiEntityNameText(e);
    const char *u = n ? (const char *)RiGStringConvert(n, RI_GSTRING_CURRENT, RI_GSTRING_UTF8) : nullptr;
    return u ? u : "";
}

// A null shader or a null type becomes an empty string, so a missing shader shows up in EXPECT_EQ
// as a readable mismatch with the expected prototype name.
std::string prototypeOf(RtShader *s) {
    const char *t = s ? (const char *)RiSesmanShaderGetType(nullptr, s) : nullptr;
    return t ? t : "";
}

// The value sits in the double member u.d although the type is RI_TYPE_FLOAT; doubleArg and
// expectSameShaders read float arguments from the same member.
RtData floatValue(double v) {
    RtData d{};
    d.type = RI_TYPE_FLOAT;
    d.u.d = v;
    return d;
}

RtData colourValue(double r, double g, double b) {
    RtData d{};
    d.type = RI_TYPE_COLOUR;
    d.u.dv[0] = r;
    d.u.dv[1] = g;
    d.u.dv[2] = b;
    return d;
}

// An aggregate, so the calls to define can write {"ka", floatValue(0.5)} and get flags 0, or add a
// third item as "size" does with 0x10.
struct Arg {
    const char *name;
    RtData value;
    RtEnum flags = 0; // 0x10: a "scale" argument
};

// Stands in as the update entry of the prototypes built by define; the tests look at arguments and
// ownership, never at a shading result.
void updateNothing(void *) {}

// Defines a prototype once per shader database; the version headers are
// kept beyond the database's end.
void define(RtShaderClass cls, const char *name, std::initializer_list<Arg> args) {
    // The history keeps a pointer to the header at the back. A deque leaves the addresses of
    // existing elements alone on push_back, where a growing vector would move them and leave
    // earlier histories pointing at freed memory.
    static std::deque<RtShaderVersionHeader> headers;
    // The lookup takes class and name together, so "none" can be defined once for transparency and
    // once for displacement. A second call for the same pair leaves the first definition in place.
    if (RiShaderPrototypeFind(cls, name)) return;
    headers.push_back(RtShaderVersionHeader{RI_SHADER_TAG, cls, name, 0x07000000u});
    RtHistory *h = RiHistoryCreate();
    // A fatal assertion returns from this helper alone. The caller goes on with its next
    // statement, so one broken prototype is reported here and may cause further failures later in
    // the test.
    ASSERT_EQ(RiHistoryAddElement(h, (RtParameter *)&headers.back()), 0u);
    // A prototype without arguments, such as "constant" or "none", is created with a null
    // collection instead of an empty one.
    RtCollection *p = args.size() ? RiCollectionCreate("material test parameters") : nullptr;
    for (const Arg &a : args) {
        RtParameter *d = nullptr;
        ASSERT_EQ(RiParameterCreate(RI_SHADER_PARAM_OWNED, a.value.type, a.flags, a.name, &a.value, 0x07000000u, 0, &d),
                  0u);
        ASSERT_EQ(RiCollectionAddElement(p, d), 0u);
    }
    // The status is held back and handed to the commit, which is where it gets checked.
    // RiShaderSetEntry names no prototype, so its call has to stand between this creation and the
    // commit.
    const RtStatus created = RiShaderPrototypeCreate(cls, h, p, nullptr, nullptr);
    RtData update{};
    update.type = RI_TYPE_FUNC;
    update.u.func = (RtFunc)updateNothing;
    RiShaderSetEntry(4, &update);
    ASSERT_EQ(RiShaderPrototypeCommit(created), 0u);
}

// The shading module and the prototypes the materials are made of, started
// before the session manager so that it ends after the session manager.
void startShading() {
    for (RtModuleEntry entry : {RiEntryShaderDatabase, RiEntryView, RiEntryGeometry, RiEntryTransforms,
                                RiEntryPolygons, RiEntryShader})
        RiInstallModule(entry);
    // Modules must be installed before this start, and the prototypes below can be defined only
    // after it. Unlike the comparisons with 0 around it, this check lets through any status that
    // RI_STATUS_FAILED does not count as a failure.
    ASSERT_FALSE(RI_STATUS_FAILED(RiSystemStart()));
    ASSERT_EQ(RiModuleIsInitialised(RI_MODULE_SHADER, 0), 0u);
    // The default is grey 0.5 while the material template is expected to be white, so a test that
    // reads 1, 1, 1 knows the template set the colour and did not just inherit the default.
    define(RI_SHADER_CLASS_COLOUR, "plain", {{"colour", colourValue(0.5, 0.5, 0.5)}});
    define(RI_SHADER_CLASS_COLOUR, "checker", {{"colour", colourValue(0.2, 0.2, 0.2)}});
    // Each factor defaults to 0.3, a value the template does not use: it is expected to hold 1.0,
    // 0.75, 0.5 and 0.01. A factor the template failed to set would therefore be noticed.
    define(RI_SHADER_CLASS_REFLECTANCE, "plastic",
           {{"ambient factor", floatValue(0.3)},
            {"diffuse factor", floatValue(0.3)},
            {"specular factor", floatValue(0.3)},
            {"roughness", floatValue(0.3)},
            {"specular colour", colourValue(0, 0, 0)}});
    // Tests that follow a changed "ka" set it to 0.25 or 0.125, so a lost value shows as this
    // default of 0.5.
    define(RI_SHADER_CLASS_REFLECTANCE, "matte", {{"ka", floatValue(0.5)}});
    define(RI_SHADER_CLASS_REFLECTANCE, "constant", {});
    define(RI_SHADER_CLASS_TRANSPARENCY, "none", {});
    define(RI_SHADER_CLASS_DISPLACEMENT, "none", {});
    define(RI_SHADER_CLASS_TEXTURE_SPACE, "planar", {});
    define(RI_SHADER_CLASS_BACKGROUND, "sky", {});
    // Both arguments start at 0.5 but only "size" carries flag 0x10. At scale 2 "size" must become
    // 1.0 while "ka" stays 0.5, which shows that the flag decides and not the type.
    define(RI_SHADER_CLASS_REFLECTANCE, "scaled", {{"size", floatValue(0.5), 0x10}, {"ka", floatValue(0.5)}});
}

// Table ids of the shader table compiled over the test prototypes.
enum : RtNat32 { PLAIN = 20, CHECKER = 22, PLASTIC = 30, MATTE = 40, CONSTANT = 45, SCALED = 50, SCALED_SIZE = 51 };

// Each row gives an id, the id of its parent, a name (quoted if it has a space) and a kind. "40 2
// matte SHADER" hangs under class 2, reflectance, and "41 40 ka FLOAT" under matte. The shader ids
// must agree with the enum above, and the names with the prototypes in startShading.
const char *const TABLE_SOURCE = "IDENT material\nVERSION 7040300\n"
                                 "1 0 colour CLASS value=1\n2 0 reflectance CLASS value=2\n"
                                 "3 0 transparency CLASS value=3\n4 0 displacement CLASS value=4\n"
                                 "5 0 \"texture space\" CLASS value=5\n7 0 background CLASS value=7\n"
                                 "20 1 plain SHADER\n21 20 colour COLOUR\n"
                                 "22 1 checker SHADER\n23 22 colour COLOUR\n"
                                 "30 2 plastic SHADER\n31 30 \"ambient factor\" FLOAT\n"
                                 "32 30 \"diffuse factor\" FLOAT\n33 30 \"specular factor\" FLOAT\n"
                                 "34 30 roughness FLOAT\n35 30 \"specular colour\" COLOUR\n"
                                 "40 2 matte SHADER\n41 40 ka FLOAT\n"
                                 "45 2 constant SHADER\n"
                                 "50 2 scaled SHADER\n51 50 size FLOAT\n52 50 ka FLOAT\n"
                                 "60 3 none SHADER\n70 4 none SHADER\n80 5 planar SHADER\n90 7 sky SHADER\n";

// Compiles and loads the test shader table in a folder of its own, so that
// the test shaders have table indices.
void compileTable(const std::string &folder) {
    const std::string path = folder + "/material.dat";
    FILE *f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(TABLE_SOURCE, f);
    // Closing flushes the buffered text to disk; the compiler opens the file by its path and could
    // otherwise find it empty.
    fclose(f);
    ASSERT_EQ(RiShaderTableCompile(RiGStringCurrent()->literal(path.c_str())), RI_OK);
}

std::string temporaryFolder() {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal. On failure it returns null and the result is an empty string,
    // which the fixtures assert against.
    char pattern[] = "/tmp/materialXXXXXX";
    return mkdtemp(pattern) ? std::string(pattern) : std::string();
}

void removeFolder(const std::string &folder) {
    // googletest calls TearDown even when SetUp stopped at a fatal assertion, so the folder may
    // never have been made.
    if (folder.empty()) return;
    const std::string command = "rm -rf '" + folder + "'";
    EXPECT_EQ(system(command.c_str()), 0);
}

// The cast is unchecked: the caller must know that the entity is a material. The same holds for
// shaderRecordOf and shader entities.
MaterialEntity *recordOf(RtEntity *e) { return (MaterialEntity *)e->body->instance; }
ShaderEntity *shaderRecordOf(RtEntity *e) { return (ShaderEntity *)e->body->instance; }

// Listing the children of a material also makes the components it does not have yet. Several tests
// call this for that effect alone and drop the result, so such a call is not redundant.
std::vector<RtEntity *> childrenOf(RtEntity *e, RtEntityMask mask = RI_ENTITY_MASK_ALL) {
    RtEntityRef *list = nullptr;
    RiEntityGetChildrenBody(e, mask, 0, &list);
    std::vector<RtEntity *> out;
    for (RtEntityRef *n = list; n; n = n->next) out.push_back(n->entity);
    // This frees the list nodes, not the entities they refer to, so the returned pointers stay
    // usable as long as the entities live.
    RiEntityRefDestroyBody(list);
    return out;
}

RtShader *shaderOf(RtMaterial *m, RtNat32 cls) { return RiMaterialGetShader(m, cls); }

// Whether two kernel materials hold equal colour, reflectance,
// transparency and displacement shaders. The archive format keeps RtFloat
// values in single precision: with single set they are compared as such.
void expectSameShaders(RtMaterial *a, RtMaterial *b, bool single = false) {
    // The four classes are consecutive codes, 0x50001 for colour up to 0x50004 for displacement.
    // Texture space, the fifth component slot, is not compared.
    for (RtNat32 cls = 0x50001u; cls <= 0x50004u; ++cls) {
        SCOPED_TRACE(cls);
        RtShader *x = shaderOf(a, cls), *y = shaderOf(b, cls);
        ASSERT_NE(x, nullptr);
        ASSERT_NE(y, nullptr);
        EXPECT_EQ(prototypeOf(x), prototypeOf(y));
        if (single) {
            RtShaderClass code = 0;
            const char *name = nullptr;
            RtNat32 count = 0;
            const char *const *names = nullptr;
            // The argument names are taken from the first shader and used to read both. This works
            // because the prototypes have just been compared.
            ASSERT_EQ(RiShaderEnquire(x, &code, &name, &count, &names), 0u);
            for (RtNat32 k = 0; k < count; ++k) {
                RtData u{}, w{};
                ASSERT_EQ(RiShaderGetArg(x, names[k], &u), 0u);
                ASSERT_EQ(RiShaderGetArg(y, names[k], &w), 0u);
                EXPECT_EQ(u.type, w.type) << names[k];
                // In this mode other types, colours among them, are checked for their type and not
                // for their value.
                if (u.type != RI_TYPE_FLOAT) continue;
                // A factor such as 0.01 has no exact single-precision form, so the value read back
                // differs from the original double by a tiny amount. Narrowing both sides first
                // removes that difference.
                EXPECT_FLOAT_EQ((float)u.u.d, (float)w.u.d) << names[k];
            }
            continue;
        }
        // Starts at -1 so that a comparison that never writes its result cannot pass for equal,
        // which is 0.
        RtInt32 result = -1;
        EXPECT_EQ(RiShaderCompare(x, y, &result, nullptr), 0u);
        EXPECT_EQ(result, 0);
    }
}

// Once the entity exists it holds the shader, and the tests destroy just the entity. A null return
// means that either the shader or the entity could not be made.
RtEntity *shaderEntity(const char *name, RtNat32 cls, const char *prototype) {
    RtShader *s = RiShaderCreate(cls, prototype);
    EXPECT_NE(s, nullptr);
    return s ? RiShaderEntityCreate(text(name), s) : nullptr;
}

// Reads the double member without looking at the type, so it suits float arguments and not
// colours.
RtDouble doubleArg(RtShader *s, const char *name) {
    RtData v{};
    EXPECT_EQ(RiShaderGetArg(s, name, &v), 0u) << name;
    return v.u.d;
}

class MaterialTest : public SessionManagerTest {
protected:
    std::string folder;
    void SetUp() override {
        // Calls the base of the base on purpose: the shading modules have to start between the
        // kernel setup and the installation of the session manager, and SessionManagerTest::SetUp
        // would leave no room for that.
        KernelTest::SetUp();
        startShading();
        ASSERT_EQ(smInstallWithRequiredModules(), 0u);
        ASSERT_NE(smState, nullptr);
        ASSERT_EQ(initialise(), RI_OK);
        folder = temporaryFolder();
        ASSERT_FALSE(folder.empty());
        // Comes last because it needs the folder and the prototypes that the table rows name.
        compileTable(folder);
    }
    void TearDown() override {
        removeFolder(folder);
        SessionManagerTest::TearDown();
    }
    RtEntity *material(const char *name = "M") {
        // With a null kernel material the entity starts from the template's shaders but gets a
        // kernel material of its own.
        RtEntity *e = RiMaterialEntityCreate(text(name), nullptr);
        EXPECT_NE(e, nullptr);
        return e;
    }
};

using MaterialArea = MaterialTest;
using MaterialComponents = MaterialTest;
using MaterialVariables = MaterialTest;
using MaterialChanges = MaterialTest;
using MaterialCopy = MaterialTest;
using MaterialCreators = MaterialTest;
using MaterialShaderEntity = MaterialTest;

// ---- Area ------------------------------------------------------------------------------------------

TEST_F(MaterialArea, ClassesNamesAndTemplatesAreInPlace) {
    RtSmMaterialState *a = &smState->materials;
    ASSERT_NE(a->shaderPool, nullptr);
    EXPECT_EQ(RiEntityClassFromType(3), a->materialClass);
    EXPECT_EQ(RiEntityClassFromType(4), a->shaderClass);
    // The area was already initialised during SetUp, so a second initialisation must be refused.
    EXPECT_EQ(RiMaterialEntityInitialise(a), BAD);
    const char *names[5] = {"$Colour", "$Reflectance", "$Transparency", "$Displacement", "$Texture-space"};
    for (int i = 0; i < 5; ++i) {
        ASSERT_NE(a->names[i], nullptr);
        EXPECT_STREQ((const char *)RiGStringConvert(a->names[i], RI_GSTRING_CURRENT, RI_GSTRING_UTF8), names[i]);
    }
    // Roles run parallel to the names: slot 1, "$Reflectance", has role 193. The component test
    // below builds its child mask from that number.
    EXPECT_EQ((std::vector<RtNat32>(a->roles, a->roles + 5)), (std::vector<RtNat32>{192, 193, 194, 195, 13}));
    // The template: white plain colour, plastic with the given factors; the
    // second template reflects with "constant".
    RtMaterial *t = RiMaterialTemplateCreate();
    ASSERT_NE(t, nullptr);
    // The template is made once and shared, so a repeated call gives the same pointer. Tests must
    // not destroy or change it; whoever needs a variation copies it first.
    EXPECT_EQ(RiMaterialTemplateCreate(), t);
    RtData c{};
    ASSERT_EQ(RiShaderGetArg(shaderOf(t, 0x50001u), "colour", &c), 0u);
    EXPECT_EQ((std::vector<double>{c.u.dv[0], c.u.dv[1], c.u.dv[2]}), (std::vector<double>{1, 1, 1}));
    RtShader *p = shaderOf(t, 0x50002u);
    EXPECT_EQ(prototypeOf(p), "plastic");
    EXPECT_DOUBLE_EQ(doubleArg(p, "ambient factor"), 1.0);
    EXPECT_DOUBLE_EQ(doubleArg(p, "diffuse factor"), 0.75);
    EXPECT_DOUBLE_EQ(doubleArg(p, "specular factor"), 0.5);
    EXPECT_DOUBLE_EQ(doubleArg(p, "roughness"), 0.01);
    EXPECT_EQ(prototypeOf(shaderOf(a->secondTemplate, 0x50002u)), "constant");
    EXPECT_EQ(prototypeOf(shaderOf(t, 0x50003u)), "none");

    // A zeroed area that was never initialised; reset, creation of defaults and termination must
    // each refuse it.
    RtSmMaterialState never{};
    EXPECT_EQ(RiMaterialEntityReset(&never), BAD);
    EXPECT_EQ(RiMaterialEntityCreateDefaults(&never), BAD);
    EXPECT_EQ(RiMaterialEntityTerminate(&never), BAD);
}

// ---- Components ---------------------------------------------------------------------------------

TEST_F(MaterialComponents, NewMaterialShowsFourMadeComponents) {
    RtEntity *m = material();
    ASSERT_NE(m, nullptr);
    MaterialEntity *r = recordOf(m);
    EXPECT_EQ(r->scale, 1.0);
    EXPECT_EQ(r->flags, 0u);
    EXPECT_NE(r->material, RiMaterialTemplateCreate());
    // Must run before the component slots are read below, since the listing is what fills them.
    const std::vector<RtEntity *> kids = childrenOf(m);
    ASSERT_EQ(kids.size(), 4u);
    const struct {
        const char *name;
        const char *prototype;
    } expected[4] = {{"$Colour", "plain"}, {"$Reflectance", "plastic"}, {"$Transparency", "none"}, {"$Displacement", "none"}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        RtEntity *c = r->components[i];
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(nameOf(c), expected[i].name);
        EXPECT_EQ(c->body->entityClass->type, RI_SHADER_ENTITY_TYPE);
        EXPECT_EQ(prototypeOf(shaderRecordOf(c)->description->shader), expected[i].prototype);
        // Slot and class run in step: slot 2 must hold class 0x50003, transparency.
        EXPECT_EQ(RiEntityGetShaderClass(c), 0x50001u + i);
        EXPECT_EQ(RiMaterialComponentIsRegenerable(c, text(expected[i].name)), 1);
    }
    // The texture-space slot has a name and a role, but no component is made for it.
    EXPECT_EQ(r->components[4], nullptr);
    // The low five flag bits belong to the five slots, bit i to slot i. A set bit marks a
    // component that was attached from outside.
    EXPECT_EQ(r->flags & 0x1Fu, 0u); // made, not explicit
    // The class lists by role: a mask of one role id gives that component.
    auto children = (RtEntityChildrenFunc)m->body->entityClass->callbacks[RI_ENTITY_CB_CHILDREN];
    RtEntityRef *list = nullptr;
    // Calls the class callback directly with the mask of role 193, which belongs to slot 1, so the
    // list must hold the reflectance component.
    EXPECT_EQ(children(m, r, RiEntityMaskFromType(193), 0, &list), 1);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->entity, r->components[1]);
    RiEntityRefDestroyBody(list);
    RiEntityDestroyBody(m, 0);
}

TEST_F(MaterialComponents, AttachReplacesAndOnlyExplicitOnesMayBeDetached) {
    RtEntity *m = material();
    childrenOf(m);
    MaterialEntity *r = recordOf(m);
    // Fetched before the attachment, which puts another entity into the slot and destroys this
    // one.
    RtEntity *made = r->components[1];
    RtEntity *mine = shaderEntity("Mine", RI_SHADER_CLASS_REFLECTANCE, "matte");
    ASSERT_NE(mine, nullptr);
    // No slot is named in the call: the shader's class decides, and reflectance goes to slot 1.
    ASSERT_EQ(RiEntitySetEntityBody(mine, m, nullptr, RI_SET_ENTITY_MOVE), RI_OK);
    EXPECT_EQ(r->components[1], mine);
    EXPECT_TRUE(RiEntityIsDestroyed(made));
    // Slot 1 is now explicit, and 1 << 1 is 0x2.
    EXPECT_EQ(r->flags & 0x1Fu, 0x2u);
    // The entity is called "Mine" and not "$Reflectance", so making the component again would lose
    // its name.
    EXPECT_EQ(RiMaterialComponentIsRegenerable(mine, text("$Reflectance")), 0);

    // A made component stays; the explicit one may go.
    EXPECT_TRUE(RI_STATUS_FAILED(RiEntitySetEntityBody(r->components[0], nullptr, nullptr, RI_SET_ENTITY_DETACH)));
    EXPECT_NE(r->components[0], nullptr);
    EXPECT_EQ(RiEntitySetEntityBody(mine, nullptr, nullptr, RI_SET_ENTITY_DETACH), RI_OK);
    // Detaching empties the slot and clears its explicit bit; no made component takes the place at
    // once.
    EXPECT_EQ(r->components[1], nullptr);
    EXPECT_EQ(r->flags & 0x1Fu, 0u);
    // Entities of other kinds are refused.
    RtEntity *folder = RiDirectoryEntityCreate(text("F"), RI_ENTITY_MASK_ALL);
    EXPECT_TRUE(RI_STATUS_FAILED(RiEntitySetEntityBody(folder, m, nullptr, RI_SET_ENTITY_MOVE)));
    RiEntityDestroyBody(folder, 0);
    // After the detachment this entity no longer belongs to the material, so it has to be
    // destroyed on its own. While attached it would go with the material, as in the tests that
    // destroy just the material.
    RiEntityDestroyBody(mine, 0);
    RiEntityDestroyBody(m, 0);
}

TEST_F(MaterialComponents, UpdatePutsTheComponentsIntoTheKernelMaterial) {
    RtEntity *m = material();
    MaterialEntity *r = recordOf(m);
    RtEntity *mine = shaderEntity("Mine", RI_SHADER_CLASS_COLOUR, "checker");
    ASSERT_EQ(RiEntitySetEntityBody(mine, m, nullptr, RI_SET_ENTITY_MOVE), RI_OK);
    RtNat32 changes = 0xFFFFFFFFu;
    EXPECT_EQ(RiMaterialUpdateChanges(m, 0, &changes), RI_OK);
    // No children were listed in this test, so it was the update itself that made the missing
    // reflectance component.
    ASSERT_NE(r->components[1], nullptr);
    // A component without applied kernel shader stands for the template's.
    RtShader *colour = shaderOf(r->material, 0x50001u);
    ASSERT_NE(colour, nullptr);
    // The member "shader" is the applied kernel shader and differs from description->shader. The
    // pointers themselves are compared: the material must use this very shader, or the template's
    // own one, and not a copy.
    RtShader *expected = shaderRecordOf(mine)->shader ? shaderRecordOf(mine)->shader
                                                      : shaderOf(RiMaterialTemplateCreate(), 0x50001u);
    EXPECT_EQ(colour, expected);
    // The update has reported the collected changes and must leave nothing pending for the next
    // one.
    EXPECT_EQ(smState->materials.changeMask, 0u);
    RiEntityDestroyBody(m, 0);
}

TEST_F(MaterialComponents, FollowRequestsSelectComponents) {
    RtEntity *m = material();
    childrenOf(m);
    MaterialEntity *r = recordOf(m);
    RtEntity *stranger = shaderEntity("S", RI_SHADER_CLASS_COLOUR, "plain");
    // The entity is not a component of this material, so it cannot be used to select one.
    EXPECT_EQ(RiEntityActionBody(m, 0x30800Cu, stranger, 1), BAD);
    // Request bit 1 with the component selected by its bit: the template's
    // shader stands in and the follow bit is set; clearing it ends that.
    ASSERT_EQ(RiEntityActionBody(m, 0x30800Cu, (void *)nullptr, 0x20001), RI_OK);
    // The request 0x20001 is bit 17, which selects slot 1 (16 + 1), plus bit 0 for "on". The
    // follow bits start at bit 8, so slot 1 shows as 1 << 9, or 0x200.
    EXPECT_EQ(r->flags & 0x1F00u, 0x200u);
    EXPECT_EQ(shaderOf(r->material, 0x50002u), shaderOf(RiMaterialTemplateCreate(), 0x50002u));
    // The same selection bit without bit 0 switches following off again for slot 1.
    ASSERT_EQ(RiEntityActionBody(m, 0x30800Cu, (void *)nullptr, 0x20000), RI_OK);
    EXPECT_EQ(r->flags & 0x1F00u, 0u);
    RiEntityDestroyBody(stranger, 0);
    RiEntityDestroyBody(m, 0);
}

// The material's scale multiplies the "scale" arguments of its component
// shaders in the kernel material; the component keeps its own value. A
// scale within 1e-5 of 1 scales nothing.
TEST_F(MaterialComponents, ScaleMultipliesScaleArgumentsInTheKernelMaterialOnly) {
    struct Case {
        double scale;
        double expected;
    };
    // 1.000001 is 1e-6 away from 1 and so inside the tolerance: "size" stays exactly 0.5. With
    // 0.25 it becomes 0.25 * 0.5 = 0.125. Each case builds a new material, so no scale or pending
    // change carries over.
    for (const Case c : {Case{1.0, 0.5}, Case{1.000001, 0.5}, Case{2.0, 1.0}, Case{0.25, 0.125}}) {
        SCOPED_TRACE(c.scale);
        RtEntity *m = material();
        RtEntity *mine = shaderEntity("Mine", RI_SHADER_CLASS_REFLECTANCE, "scaled");
        ASSERT_NE(mine, nullptr);
        // The shader was created by name alone; its index comes from the table that SetUp
        // compiled.
        EXPECT_EQ(shaderRecordOf(mine)->description->index, SCALED);
        ASSERT_EQ(RiEntitySetEntityBody(mine, m, nullptr, RI_SET_ENTITY_MOVE), RI_OK);
        RtData scale{};
        scale.type = RI_TYPE_DOUBLE;
        scale.u.d = c.scale;
        ASSERT_EQ(RiEntitySetVariableBody(m, 0x308002u, &scale), RI_OK);
        RtNat32 changes = 0;
        ASSERT_EQ(RiMaterialUpdateChanges(m, 0, &changes), RI_OK);
        MaterialEntity *r = recordOf(m);
        RtShader *used = shaderOf(r->material, 0x50002u);
        EXPECT_EQ(prototypeOf(used), "scaled");
        EXPECT_DOUBLE_EQ(doubleArg(used, "size"), c.expected);
        EXPECT_DOUBLE_EQ(doubleArg(used, "ka"), 0.5); // no scale argument
        // The multiplied value must not reach the component's own shader, or each later update
        // would multiply it again.
        EXPECT_DOUBLE_EQ(doubleArg(shaderRecordOf(mine)->description->shader, "size"), 0.5);
        // Bits 0 to 4 of the change mask report a new shader index, one bit for each slot; 0x2 is
        // slot 1.
        EXPECT_NE(changes & 0x2u, 0u); // a new shader index in the reflectance slot
        RtData flags{};
        ASSERT_EQ(RiEntityGetVariableBody(m, 0x308003u, &flags), RI_OK);
        EXPECT_NE(flags.u.n32 & 0x20000u, 0u); // a component shader has a "scale" argument
        // A new scale is seen as a change of the reflectance's scale value.
        scale.u.d = c.scale * 3;
        // Three times each case gives 3, 3.000003, 6 and 0.75, all well outside the tolerance
        // around 1, so this second update has to scale in every case.
        ASSERT_EQ(RiEntitySetVariableBody(m, 0x308002u, &scale), RI_OK);
        ASSERT_EQ(RiMaterialUpdateChanges(m, 0, &changes), RI_OK);
        // Bits 10 to 14 report the scale value by slot, and 10 + 1 is reflectance. Equality also
        // shows that the shader index is not reported again.
        EXPECT_EQ(changes, 1u << 11);
        // The factor applies to the component's own 0.5 and not to the value scaled before: for
        // scale 2 the result is 6 * 0.5 = 3, where an accumulating update would give 6.
        EXPECT_DOUBLE_EQ(doubleArg(shaderOf(r->material, 0x50002u), "size"), c.scale * 3 * 0.5);
        RiEntityDestroyBody(m, 0);
    }
}

// ---- Variables ------------------------------------------------------------------------------------

TEST_F(MaterialVariables, AnswerByNumberTypeAndCheckFlag) {
    RtEntity *m = material();
    // Fills the component slots first, because the expected pointers in the table below are read
    // from them.
    childrenOf(m);
    MaterialEntity *r = recordOf(m);
    struct Case {
        RtNat32 id;
        void *expected;
    };
    // Ids 66 and 0x300001 both give the kernel material. From 0x300004 on the ids follow the
    // slots, so 0x300008 is the empty texture-space slot, which is a valid question with a null
    // answer.
    for (const Case c : {Case{66, r->material}, Case{0x300001u, r->material}, Case{0x300004u, r->components[0]},
                         Case{0x300007u, r->components[3]}, Case{0x300008u, nullptr}}) {
        SCOPED_TRACE(c.id);
        RtData v{};
        ASSERT_EQ(RiEntityGetVariableBody(m, c.id, &v), RI_OK);
        EXPECT_EQ(v.type, RI_TYPE_GENERICPTR);
        EXPECT_EQ(v.u.ptr, c.expected);
    }
    RtData v{};
    EXPECT_EQ(RiEntityGetVariableBody(m, 0x300004u | 0x10000u, &v), RI_OK);
    // An unknown variable answers 2, which is distinct from BAD, the answer to a known variable
    // given a wrong value.
    EXPECT_EQ(RiEntityGetVariableBody(m, 0x300099u, &v), 2u);

    struct ScaleCase {
        double value;
        double stored;
        bool changed;
    };
    // 1 + 1e-12 counts as equal to the present scale of 1, so nothing is stored and no change is
    // flagged. The order matters: the second case leaves the scale at 2.0, which the refusal check
    // below relies on.
    for (const ScaleCase c : {ScaleCase{1.0 + 1e-12, 1.0, false}, ScaleCase{2.0, 2.0, true}}) {
        SCOPED_TRACE(c.value);
        // Cleared for each case, so that the bit seen afterwards comes from this one assignment.
        r->flags &= ~RI_MAT_SCALE_CHANGED;
        RtData d{};
        d.type = RI_TYPE_DOUBLE;
        d.u.d = c.value;
        ASSERT_EQ(RiEntitySetVariableBody(m, 0x308002u, &d), RI_OK);
        EXPECT_EQ(r->scale, c.stored);
        EXPECT_EQ((r->flags & RI_MAT_SCALE_CHANGED) != 0, c.changed);
    }
    RtData wrong = floatValue(3.0);
    // Only the type is wrong, the double 3.0 is still in place. The scale of 2.0 afterwards shows
    // that the type is checked before anything is stored.
    wrong.type = RI_TYPE_INT32;
    EXPECT_EQ(RiEntitySetVariableBody(m, 0x308002u, &wrong), BAD);
    EXPECT_EQ(r->scale, 2.0);
    RtData icon{};
    icon.type = RI_TYPE_GENERICPTR;
    icon.u.ptr = RiImageCreate();
    ASSERT_EQ(RiEntitySetVariableBody(m, 0x8040u, &icon), RI_OK);
    // The material takes the image pointer itself, not a copy, and the test does not destroy the
    // image.
    EXPECT_EQ(r->icon, icon.u.ptr);
    RtData flags{};
    ASSERT_EQ(RiEntityGetVariableBody(m, 0x308003u, &flags), RI_OK);
    EXPECT_EQ(flags.type, RI_TYPE_BITFIELD);
    RiEntityDestroyBody(m, 0);
}

// ---- Change bits ------------------------------------------------------------------------------------

std::vector<RtNat32> *seenBits;
// The hook is a plain function pointer and cannot capture a test's local vector, so the bits go
// through seenBits. That pointer must be set before the hook is installed.
RtStatus recordBits(RtMaterial *, RtNat32 bits) {
    seenBits->push_back(bits);
    return 0;
}

TEST_F(MaterialChanges, MaskBitsBecomeMaterialChangeBits) {
    std::vector<RtNat32> bits;
    seenBits = &bits;
    RtMaterial *m = RiMaterialCreate();
    EXPECT_EQ(RiMaterialChangeNotify(m, 1), RI_OK); // no hook
    smState->materials.hooks.present = 1;
    smState->materials.hooks.materialChanged = recordBits;
    // The mask has three groups of five bits, one bit per slot: index at 0 to 4, then 5 to 9, then
    // scale at 10 to 14. For reflectance, bit 1 gives 0x8, while bits 6 and 11 both give 0x100.
    // Three slots share a bit in this way, so the fifteen mask bits together give the twelve bits
    // 0x0FFF.
    const struct {
        RtNat32 mask;
        RtNat32 expected;
    } cases[] = {{1u << 0, 0x0001}, {1u << 5, 0x0020},  {1u << 10, 0x0400}, {1u << 1, 0x0008},
                 {1u << 6, 0x0100}, {1u << 11, 0x0100}, {1u << 2, 0x0002},  {1u << 7, 0x0040},
                 {1u << 12, 0x0800}, {1u << 3, 0x0010}, {1u << 8, 0x0200},  {1u << 13, 0x0200},
                 {1u << 4, 0x0004}, {1u << 9, 0x0080},  {1u << 14, 0x0080}, {0x7FFFu, 0x0FFF}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mask);
        bits.clear();
        EXPECT_EQ(RiMaterialChangeNotify(m, c.mask), RI_OK);
        // Comparing the whole vector also checks the number of calls: the full mask must reach the
        // hook as one call with the bits merged, not as one call for each bit.
        EXPECT_EQ(bits, std::vector<RtNat32>{c.expected});
    }
    bits.clear();
    // Bit 15 lies beyond the three groups of five; the call is refused and the hook must not run.
    EXPECT_EQ(RiMaterialChangeNotify(m, 1u << 15), BAD);
    EXPECT_TRUE(bits.empty());
    // The hook has to go before the local vector does: a change reported later, during teardown
    // for instance, would write through seenBits.
    smState->materials.hooks = RtSmChangeHooks{};
    seenBits = nullptr;
    RiMaterialDestroy(m);
}

// ---- Copy -------------------------------------------------------------------------------------------

TEST_F(MaterialCopy, CopiesExplicitComponentsAndMakesTheOthersAgain) {
    RtEntity *m = material();
    // A shader of the table's "plain" entry (index 20).
    RtShader *plain = RiShaderCreate(RI_SHADER_CLASS_COLOUR, "plain");
    ASSERT_EQ(RiShaderSetTableIndex(plain, 20), 0u);
    RtEntity *mine = RiShaderEntityCreate(text("Mine"), plain);
    ASSERT_EQ(RiEntitySetEntityBody(mine, m, nullptr, RI_SET_ENTITY_MOVE), RI_OK);
    // Gives the original its three made components as well, so that their absence in the copy
    // means something.
    childrenOf(m);
    RtEntity *copy = RiEntityCopyBody(text("C"), m, 0);
    ASSERT_NE(copy, nullptr);
    MaterialEntity *c = recordOf(copy);
    EXPECT_NE(c, recordOf(m));
    EXPECT_NE(c->material, recordOf(m)->material);
    // Slot 0 alone is explicit in the copy, as in the original.
    EXPECT_EQ(c->flags & 0x1Fu, 0x1u);
    ASSERT_NE(c->components[0], nullptr);
    EXPECT_NE(c->components[0], mine);
    EXPECT_EQ(nameOf(c->components[0]), "Mine");
    // The made component is not copied, yet the next line finds the same reflectance prototype in
    // the copy's kernel material, from which the component can be made later.
    EXPECT_EQ(c->components[1], nullptr);
    EXPECT_EQ(prototypeOf(shaderOf(c->material, 0x50002u)), prototypeOf(shaderOf(recordOf(m)->material, 0x50002u)));
    // One copied and three newly made components. This must come after the check for an empty
    // slot, because the listing fills it.
    EXPECT_EQ(childrenOf(copy).size(), 4u);
    RiEntityDestroyBody(copy, 0);
    RiEntityDestroyBody(m, 0);
}

// ---- Creators -------------------------------------------------------------------------------------------

TEST_F(MaterialCreators, MaterialFromKernelMaterialOrTemplate) {
    RtMaterial *given = RiMaterialCreate();
    RtEntity *a = RiEntityCreateMaterial(text("A"), given);
    ASSERT_NE(a, nullptr);
    // The entity takes over the given kernel material itself, so the test destroys the entity and
    // not the material.
    EXPECT_EQ(recordOf(a)->material, given);
    RtEntity *b = RiEntityCreateMaterial(text("B"), nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(prototypeOf(shaderOf(recordOf(b)->material, 0x50002u)), "plastic");
    RiEntityDestroyBody(a, 0);
    RiEntityDestroyBody(b, 0);
}

TEST_F(MaterialCreators, ShaderCreatorDispatchesByClass) {
    struct Case {
        RtNat32 cls;
        const char *prototype;
        bool shaderEntity;
    };
    for (const Case c : {Case{RI_SHADER_CLASS_COLOUR, "plain", true}, Case{RI_SHADER_CLASS_REFLECTANCE, "matte", true},
                         Case{RI_SHADER_CLASS_BACKGROUND, "sky", false}}) {
        SCOPED_TRACE(c.prototype);
        RtShader *s = RiShaderCreate(c.cls, c.prototype);
        ASSERT_NE(s, nullptr);
        RtEntity *e = RiEntityCreateShader(text("E"), s);
        if (!c.shaderEntity) {
            // Without the background kind nothing is made; the shader stays the caller's.
            if (!e) RiShaderDestroy(s);
            else RiEntityDestroyBody(e, 0);
            continue;
        }
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->body->entityClass->type, RI_SHADER_ENTITY_TYPE);
        // The entity holds the very shader it was given, so destroying the entity is enough.
        EXPECT_EQ(shaderRecordOf(e)->description->shader, s);
        RiEntityDestroyBody(e, 0);
    }
    EXPECT_EQ(RiEntityCreateShader(text("E"), nullptr), nullptr);
    // The pointer argument may also carry a table index as a small number. No row of the test
    // table has the id 3999, so nothing is made.
    EXPECT_EQ(RiEntityCreateShader(text("E"), (void *)(uintptr_t)3999), nullptr);
}

// Instance initialise of the interface prototype below: a render style.
RtStatus styleInitialise(void *block) {
    RtData d{};
    d.type = RI_TYPE_NAT32;
    d.u.n32 = 0x8C0001u;
    // The value goes to "interface class", the second of the definitions in renderStyleShader; the
    // type must match the RI_TYPE_NAT32 declared there.
    return RiShaderArgBlockSet((RtShaderArgBlock *)block, 1, 1, &d);
}
RtStatus styleUpdate(void *) { return RI_OK; }

// An interface shader whose interface class is that of render styles.
RtShader *renderStyleShader() {
    // Static because the history keeps a pointer to the header, which must outlive the prototype,
    // and because later calls look the prototype up by the name in it.
    static RtShaderVersionHeader header{RI_SHADER_TAG, RI_SHADER_CLASS_INTERFACE, "material test style", 0x07040300u};
    if (!RiShaderPrototypeFind(RI_SHADER_CLASS_INTERFACE, header.name)) {
        RtHistory *versions = RiHistoryCreate();
        EXPECT_EQ(RiHistoryAddElement(versions, (RtParameter *)&header), 0u);
        RtCollection *parameters = RiCollectionCreate("material test style parameters");
        const struct {
            RtBitfield kind;
            RtType type;
            const char *name;
            RtNat32 id;
        } defs[] = {{1, RI_TYPE_FLOAT, "level", 22},
                    {5, RI_TYPE_NAT32, "interface class", 19},
                    {5, RI_TYPE_GENERICPTR, "interface data", 21}};
        for (auto &d : defs) {
            // The declared defaults are zero for all three; the interface class gets its real
            // value from styleInitialise.
            RtData value{};
            value.type = d.type;
            RtParameter *p = nullptr;
            EXPECT_EQ(RiParameterCreate(d.kind, d.type, 0, d.name, &value, 0x07040300u, d.id, &p), 0u);
            EXPECT_EQ(RiCollectionAddElement(parameters, p), 0u);
        }
        const RtStatus defined = RiShaderPrototypeCreate(RI_SHADER_CLASS_INTERFACE, versions, parameters, nullptr, nullptr);
        RtData entry{};
        entry.type = RI_TYPE_FUNC;
        entry.u.func = (RtFunc)styleUpdate;
        // Entry 4 is the update function and entry 5 the instance initialise. Both must be set
        // before the commit, and the same RtData is reused for them.
        EXPECT_EQ(RiShaderSetEntry(4, &entry), 0u);
        entry.u.func = (RtFunc)styleInitialise;
        EXPECT_EQ(RiShaderSetEntry(5, &entry), 0u);
        EXPECT_EQ(RiShaderPrototypeCommit(defined), 0u);
    }
    return RiShaderCreate(RI_SHADER_CLASS_INTERFACE, header.name);
}

TEST_F(MaterialCreators, ShaderCreatorSendsRenderStylesToTheirKind) {
    RtShader *s = renderStyleShader();
    ASSERT_NE(s, nullptr);
    // Checks the premise of the test: if the class had not been set, the creator would have no
    // reason to choose the render-style kind.
    EXPECT_EQ(RiInterfaceGetClass(s), 0x8C0001u);
    RtEntity *e = RiEntityCreateShader(text("Style"), s);
    EXPECT_NE(e, nullptr);
    if (!e) {
        RiShaderDestroy(s);
        return;
    }
    // Type 17 is the entity kind for render styles, as opposed to RI_SHADER_ENTITY_TYPE for the
    // material's shaders.
    EXPECT_EQ(e->body->entityClass->type, 17u);
    RiEntityDestroyBody(e, 0);
}

// A table index of a colour, reflectance, transparency or displacement
// shader makes the shader; an index of another class or of no shader is
// refused.
TEST_F(MaterialCreators, ShaderCreatorTakesTableIndices) {
    struct Case {
        RtNat32 index;
        const char *prototype; // null: refused
        RtNat32 cls;
    };
    // The refused ids cover different reasons: 80 is a texture-space shader and 90 a background,
    // 21 is the colour argument of "plain" and not a shader, and 999 is in no row.
    for (const Case c : {Case{MATTE, "matte", 0x50002u}, Case{PLAIN, "plain", 0x50001u}, Case{60, "none", 0x50003u},
                         Case{80, nullptr, 0}, Case{90, nullptr, 0}, Case{21, nullptr, 0}, Case{999, nullptr, 0}}) {
        SCOPED_TRACE(c.index);
        RtEntity *e = RiEntityCreateShader(text("E"), (void *)(uintptr_t)c.index);
        if (!c.prototype) {
            EXPECT_EQ(e, nullptr);
            continue;
        }
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(prototypeOf(shaderRecordOf(e)->description->shader), c.prototype);
        EXPECT_EQ(shaderRecordOf(e)->description->index, c.index);
        EXPECT_EQ(RiEntityGetShaderClass(e), c.cls);
        RiEntityDestroyBody(e, 0);
    }
}

// ---- Shader entities ---------------------------------------------------------------------------------

TEST_F(MaterialShaderEntity, VariablesAndRefusedAssign) {
    RtEntity *e = shaderEntity("S", RI_SHADER_CLASS_REFLECTANCE, "matte");
    ASSERT_NE(e, nullptr);
    RtData v{};
    ASSERT_EQ(RiEntityGetVariableBody(e, 71, &v), RI_OK);
    // Variable 71 and 0x400003 both answer the shader's class, here reflectance.
    EXPECT_EQ(v.u.n32, 0x50002u);
    ASSERT_EQ(RiEntityGetVariableBody(e, 0x400003u, &v), RI_OK);
    EXPECT_EQ(v.u.n32, 0x50002u);
    EXPECT_EQ(RiEntityGetVariableBody(e, 0x400099u, &v), 2u);
    RtData wrong = floatValue(1);
    EXPECT_EQ(RiEntitySetVariableBody(e, 0x408002u, &wrong), BAD);
    RtEntity *other = shaderEntity("T", RI_SHADER_CLASS_REFLECTANCE, "matte");
    // The class's own assign answers 2; an assign then takes a copy of the
    // other entity's description, whose shader compares equal.
    auto assign = (RtEntityMergeFunc)e->body->entityClass->callbacks[RI_ENTITY_CB_MERGE];
    ASSERT_NE(assign, nullptr);
    EXPECT_EQ(assign(e, e->body->instance, other, other->body->instance, RI_ENTITY_MASK_ALL, 0), 2u);
    // 0.25 differs from the default 0.5 that the first entity still has, so the shaders can only
    // compare equal afterwards if the argument values came across.
    RtData ka = floatValue(0.25);
    ASSERT_EQ(RiShaderSetArg(shaderRecordOf(other)->description->shader, "ka", &ka), 0u);
    ASSERT_EQ(RiEntityAssignBody(e, other, 0), RI_OK);
    // Fetched after the assignment, since that replaces the description and with it the shader.
    RtShader *mine = shaderRecordOf(e)->description->shader;
    EXPECT_NE(mine, shaderRecordOf(other)->description->shader);
    // RiShaderEqual answers 1 for equal shaders, whereas RiShaderCompare reports equality as 0.
    EXPECT_EQ(RiShaderEqual(mine, shaderRecordOf(other)->description->shader), 1);
    EXPECT_EQ(shaderRecordOf(e)->description->index, MATTE);
    RiEntityDestroyBody(other, 0);
    RiEntityDestroyBody(e, 0);
}

// ---- Stored forms ---------------------------------------------------------------------------------------

class MaterialFileTest : public SessionManagerTest {
protected:
    std::string folder;
    RtData savedVersion{};
    void SetUp() override {
        KernelTest::SetUp();
        startShading();
        ASSERT_EQ(startWithObjectFiles(), 0u);
        ASSERT_EQ(initialise(), RI_OK);
        // Saved before roundTrip changes the control, so that TearDown can put the old version
        // back for the tests that follow.
        ASSERT_EQ(RiControlGet(RI_CONTROL_IOM_VERSION, &savedVersion), RI_OK);
        folder = temporaryFolder();
        ASSERT_FALSE(folder.empty());
        compileTable(folder);
    }
    void TearDown() override {
        RiControlSet(RI_CONTROL_IOM_VERSION, &savedVersion);
        RiEntityIOVersionSelect(RI_ENTITY_IO_OWN_VERSION);
        removeFolder(folder);
        SessionManagerTest::TearDown();
    }
    RtEntity *roundTrip(RtEntity *e, RtNat32 kernel) {
        // The version decides which stored form is written, so it must be set before the write.
        EXPECT_EQ(setEnumControl(RI_CONTROL_IOM_VERSION, kernel), 0u);
        const std::string path = folder + "/material.rob";
        FILE *f = fopen(path.c_str(), "wb");
        if (!f) return nullptr;
        EXPECT_EQ(RiEntityWriteBody(e, f, nullptr, 0), RI_OK);
        // The file has to be closed before it is opened for reading, or part of the entity could
        // still be in the buffer.
        fclose(f);
        f = fopen(path.c_str(), "rb");
        if (!f) return nullptr;
        // The entity read belongs to the caller. A null result can also come from a file that did
        // not open, which is why the callers assert on it first.
        RtEntity *back = RiEntityReadBody(f, nullptr, 0);
        fclose(f);
        return back;
    }
};

// Object stream (data version 23) and archive form (the kernel's own).
class MaterialStoredForms : public MaterialFileTest, public testing::WithParamInterface<RtNat32> {};

TEST_P(MaterialStoredForms, MadeComponentsComeBackFromTheKernelMaterial) {
    RtEntity *m = RiMaterialEntityCreate(text("M"), nullptr);
    ASSERT_NE(m, nullptr);
    // Makes the components before saving, so that the empty slots after reading show they were
    // left out and not merely absent from the start.
    childrenOf(m);
    RtData scale{};
    scale.type = RI_TYPE_DOUBLE;
    // 2.5 is exact in single precision too, so the check for equality holds for both stored forms.
    scale.u.d = 2.5;
    ASSERT_EQ(RiEntitySetVariableBody(m, 0x308002u, &scale), RI_OK);
    RtEntity *back = roundTrip(m, GetParam());
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->body->entityClass->type, RI_MATERIAL_TYPE);
    MaterialEntity *r = recordOf(back);
    EXPECT_EQ(r->scale, 2.5);
    EXPECT_EQ(r->flags & 0x1Fu, 0u);
    for (RtEntity *c : r->components) EXPECT_EQ(c, nullptr); // none was saved
    expectSameShaders(recordOf(m)->material, r->material, GetParam() == RI_ENTITY_IO_OWN_VERSION);
    // Must follow the check for empty slots; this listing makes the four components again from the
    // kernel material read back.
    EXPECT_EQ(childrenOf(back).size(), 4u);
    RiEntityDestroyBody(back, 0);
    RiEntityDestroyBody(m, 0);
}

TEST_P(MaterialStoredForms, ExplicitComponentsAreSavedAsEntities) {
    // A kernel material of its own colour, made into the entity's components.
    RtMaterial *kernel = RiMaterialCopy(RiMaterialTemplateCreate());
    // The colour is set on a copy of the template, because the template itself is shared by the
    // materials made without a kernel material.
    RtShader *colour = RiShaderCreate(RI_SHADER_CLASS_COLOUR, "checker");
    ASSERT_EQ(RiMaterialSetShader(kernel, colour), 0u);
    // The test gives up its own hold here; the material keeps the shader, and "checker" is
    // expected after reading.
    RiShaderDestroy(colour);
    RtEntity *m = RiMaterialEntityCreate(text("M"), kernel);
    RtEntity *mine = shaderEntity("Mine", RI_SHADER_CLASS_REFLECTANCE, "matte");
    // 0.125 is exact in single precision, so the check after reading can use double equality for
    // the archive form as well.
    RtData ka = floatValue(0.125);
    ASSERT_EQ(RiShaderSetArg(shaderRecordOf(mine)->description->shader, "ka", &ka), 0u);
    ASSERT_EQ(RiEntitySetEntityBody(mine, m, nullptr, RI_SET_ENTITY_MOVE), RI_OK);
    RtEntity *back = roundTrip(m, GetParam());
    ASSERT_NE(back, nullptr);
    MaterialEntity *r = recordOf(back);
    // The reflectance component alone comes back as an entity. The colour was part of the kernel
    // material and was never attached, so its bit stays clear.
    EXPECT_EQ(r->flags & 0x1Fu, 0x2u);
    ASSERT_NE(r->components[1], nullptr);
    EXPECT_EQ(nameOf(r->components[1]), "Mine");
    RtShader *read = shaderRecordOf(r->components[1])->description->shader;
    EXPECT_EQ(prototypeOf(read), "matte");
    EXPECT_DOUBLE_EQ(doubleArg(read, "ka"), 0.125);
    EXPECT_EQ(prototypeOf(shaderOf(r->material, 0x50001u)), "checker");
    RiEntityDestroyBody(back, 0);
    RiEntityDestroyBody(m, 0);
}

// An explicit component that holds nothing beyond the kernel material (its
// component name, no links, unshared) is made again instead of saved.
TEST_P(MaterialStoredForms, RegenerableExplicitComponentIsNotSaved) {
    RtEntity *m = RiMaterialEntityCreate(text("M"), nullptr);
    // The name is what matters: with "$Reflectance" instead of "Mine", the entity has nothing that
    // a newly made component would lack.
    RtEntity *plain = shaderEntity("$Reflectance", RI_SHADER_CLASS_REFLECTANCE, "matte");
    ASSERT_EQ(RiEntitySetEntityBody(plain, m, nullptr, RI_SET_ENTITY_MOVE), RI_OK);
    // Confirms that the component counts as explicit before saving; otherwise the clear bit after
    // reading would prove nothing.
    ASSERT_EQ(recordOf(m)->flags & 0x1Fu, 0x2u);
    RtEntity *back = roundTrip(m, GetParam());
    ASSERT_NE(back, nullptr);
    MaterialEntity *r = recordOf(back);
    EXPECT_EQ(r->flags & 0x1Fu, 0u);
    EXPECT_EQ(r->components[1], nullptr);
    // The component was dropped but its shader was not: "matte" has to reach the file through the
    // kernel material, although the test never calls for an update itself.
    EXPECT_EQ(prototypeOf(shaderOf(r->material, 0x50002u)), "matte");
    RiEntityDestroyBody(back, 0);
    RiEntityDestroyBody(m, 0);
}

TEST_P(MaterialStoredForms, ShaderEntityKeepsItsShader) {
    RtEntity *e = shaderEntity("S", RI_SHADER_CLASS_COLOUR, "plain");
    // The three channels are exact in single precision, so the full comparison must report 0 even
    // for the archive form. Two of them differ from the grey default.
    RtData c = colourValue(0.25, 0.5, 0.75);
    ASSERT_EQ(RiShaderSetArg(shaderRecordOf(e)->description->shader, "colour", &c), 0u);
    RtEntity *back = roundTrip(e, GetParam());
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->body->entityClass->type, RI_SHADER_ENTITY_TYPE);
    RtInt32 result = -1;
    EXPECT_EQ(RiShaderCompare(shaderRecordOf(e)->description->shader, shaderRecordOf(back)->description->shader,
                              &result, nullptr),
              0u);
    EXPECT_EQ(result, 0);
    RiEntityDestroyBody(back, 0);
    RiEntityDestroyBody(e, 0);
}

// Each test of the suite runs once per version, and the tests pass the value on to roundTrip.
// RI_ENTITY_IO_OWN_VERSION is also what switches expectSameShaders to single precision.
INSTANTIATE_TEST_SUITE_P(Material, MaterialStoredForms, testing::Values(0x7030300u, RI_ENTITY_IO_OWN_VERSION));

} // namespace
