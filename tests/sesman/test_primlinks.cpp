// Links of appearance entities to kernel primitives: linking and unlinking
// through the public entries, the material lookup table that unlinks a
// destroyed material everywhere, change reports, refusals, and links of a
// primitive entity's own procedural primitive.

#include <stdlib.h>
#include <string.h>

#include <cstdio>
#include <string>

#include <vector>

#include "quarn/riiomgr.h"
#include "quarn/rimaterial.h"
#include "quarn/ripoly.h"
#include "quarn/rishaddb.h"
#include "quarn/rishader.h"
#include "risesman/tree/smcopy.h"
#include "risesman/tree/smentityio.h"
#include "sesman/entity_file_helpers.h"
#include "risesman/tree/smupdate.h"
#include "risesman/tree/smvars.h"
#include "sesman_fixture.h"
#include "risesman/scene/smprim.h"
#include "risesman/appearance/smmat.h"

namespace {

// Class and entity names go to the creators in the form the current RiGString table returns for a
// literal, not as raw characters.
const void *text(const char *s) { return RiGStringCurrent()->literal(s); }

// A function-local static exists from its first use on and outlives every fixture object, so both
// SetUp methods clear it; otherwise a test would count the reports of the one before it.
std::vector<std::pair<RtPrim *, RtNat32>> &reports() {
    static std::vector<std::pair<RtPrim *, RtNat32>> r;
    return r;
}
// Matches the signature of the session manager's change hook. One entry per call, in call order,
// lets a test check how often, for which primitive and with which bits a change was reported.
RtStatus recordChange(RtPrim *prim, RtNat32 changes) {
    reports().push_back({prim, changes});
    return RI_OK;
}

// A stand-in appearance entity: its instance is a kernel material (type 3,
// variable 66) or a pointer answered as radiosity data (type 16, variable 68).
RtStatus standInGet(RtEntity *e, void *instance, RtNat32 id, RtData *value) {
    const RtNat32 wanted = e->body->entityClass->type == 3 ? 66 : 68;
    // Bits 16 to 19 are request flags and not part of the number: 0x10042 matches 66 (0x42) just
    // as 0x42 does. Other numbers get status 2.
    if ((id & ~0xF0000u) != wanted) return 2;
    // With 0x10000 set the caller only asks whether the variable is there, so value is left
    // untouched.
    if (id & 0x10000u) return RI_OK;
    value->type = RI_TYPE_GENERICPTR;
    value->u.ptr = instance;
    return RI_OK;
}
RtStatus standInDestroy(RtEntity *e, void *instance, RtNat32) {
    // Only a type 3 instance belongs to its entity. The type 16 instance is a static int of the
    // test and must not be freed.
    if (e->body->entityClass->type == 3 && instance) RiMaterialDestroy((RtMaterial *)instance);
    return RI_OK;
}

// Fixture with a running session manager whose change hook feeds reports(). It owns the primitives
// made by box(); entities belong to the test that made them, which destroys them itself.
class PrimLinkTest : public SessionManagerTest {
protected:
    void SetUp() override {
        // Names the kernel fixture's SetUp directly and so passes by any SetUp of
        // SessionManagerTest: the modules and the session manager are installed here, in this
        // order.
        KernelTest::SetUp();
        // Kernel materials need the shading module and its database.
        RiInstallModule(RiEntryShaderDatabase);
        RiInstallModule(RiEntryView);
        RiInstallModule(RiEntryGeometry);
        RiInstallModule(RiEntryTransforms);
        RiInstallModule(RiEntryPolygons);
        RiInstallModule(RiEntryShader);
        ASSERT_FALSE(RI_STATUS_FAILED(smInstallWithRequiredModules()));
        // Zero is the positive answer here. A failed ASSERT in SetUp makes gtest skip the test
        // body, so the tests can count on the shading module and on smState.
        ASSERT_EQ(RiModuleIsInitialised(RI_MODULE_SHADER, 0), 0u);
        ASSERT_NE(smState, nullptr);
        ASSERT_EQ(initialise(), 0u);
        reports().clear();
        // Set only after the start and the clearing, so that reports() holds nothing but the
        // changes the test body causes.
        smState->prims.changeHook = recordChange;
    }
    void TearDown() override {
        // The primitives go while the kernel still runs; the base call after this loop shuts it
        // down.
        for (RtPrim *p : prims) RiPrimitiveDestroy(p);
        SessionManagerTest::TearDown();
    }
    // The stand-in class of a type (a radiosity reference without the
    // radiosity module takes the built-in class's place for the test).
    RtEntityClass *standInClass(RtNat32 type) {
        RtEntityClass *c = RiEntityClassFromType(type);
        // A type 3 class that is already registered is kept. Any other type gets a new class even
        // if one exists.
        if (c && type == 3) return c;
        c = RiEntityClassCreateBody(text(type == 3 ? "material" : "radiosity reference"), type);
        // The callback table stores one general function type, so each function is cast on the way
        // in and has to be cast back to its real signature by whoever calls it.
        RiEntityClassSetCallBackBody(c, RI_ENTITY_CB_GET_VARIABLE, (RtFunc)standInGet);
        RiEntityClassSetCallBackBody(c, RI_ENTITY_CB_DESTROY, (RtFunc)standInDestroy);
        return c;
    }
    // A material entity of the material kind when it is linked in, else of
    // the stand-in class; either takes over the kernel material.
    RtEntity *material(const char *name) {
        RtMaterial *m = RiMaterialCreate();
        if (!m) return nullptr;
        // The caller has to destroy the returned entity, because TearDown knows only the
        // primitives.
        return RiMaterialEntityCreate(text(name), m);
    }
    // The kernel material a material entity gives its primitives.
    static void *kernelMaterial(RtEntity *material) {
        // Null when the entity refuses variable 66. Comparing this pointer with the one a
        // primitive returns shows that the link passes on the very same kernel material and not a
        // copy.
        RtData d{};
        if (RiEntityGetVariable(material, 66, &d) != RI_OK) return nullptr;
        return d.u.ptr;
    }
    RtPrim *box() {
        RtPrim *p = RiSimpleShapeCreate(RI_SHAPE_BOX, 0, 1, 1, 1, 0, nullptr);
        // Registered for TearDown, so a test must not destroy a box itself.
        prims.push_back(p);
        return p;
    }
    // The control takes an entity mask in the pointer field of its value: a type becomes its mask,
    // and 0 the empty mask that switches the lookup tables off. ASSERT needs a void function and
    // leaves only this helper on failure.
    static void tables(RtNat32 type) {
        RtData v{};
        v.type = RI_TYPE_GENERICPTR;
        v.u.ptr = (void *)(type ? RiEntityMaskFromType((RtInt32)type) : RI_ENTITY_MASK_NONE);
        ASSERT_EQ(RiControlSet(0x17000Bu, &v), 0u);
    }
    // Looks in the primitive's own contents and not in its link record, because the two can
    // differ: a destroyed entity may leave its kernel material behind. Offset 0 is a valid find,
    // hence the comparison with zero.
    static bool hasMaterial(RtPrim *p) { return RiContentsFindOffset(RiPrimitiveGetContents(p), RI_PROP_MATERIAL) >= 0; }
    std::vector<RtPrim *> prims;
};

TEST_F(PrimLinkTest, DestroyedMaterialLeavesNoLinkBehind) {
    for (bool tableOn : {true, false}) {
        SCOPED_TRACE(tableOn);
        tables(tableOn ? 3 : 0);
        RtEntity *m = material("red");
        ASSERT_NE(m, nullptr);
        // Three primitives share one material, so a lookup that cleared only the first link it
        // found would fail here.
        RtPrim *linked[3] = {box(), box(), box()};
        for (RtPrim *p : linked) {
            ASSERT_EQ(RiPrimitiveSetEntity(p, 3, m), 0u);
            EXPECT_EQ(RiPrimitiveGetEntity(p, 3), m);
            EXPECT_EQ(RiPrimitiveGetMaterial(p), kernelMaterial(m));
        }
        ASSERT_EQ(RiEntityDestroyBody(m, 0), 0u);
        for (RtPrim *p : linked) {
            EXPECT_EQ(RiPrimitiveGetEntity(p, 3), nullptr);
            PrimitiveLinks *l = RiPrimitiveLinksGet(p);
            // The link record outlives the material; only its slot is emptied.
            ASSERT_NE(l, nullptr);
            EXPECT_EQ(l->material, nullptr);
            // With the table the kernel material goes too.
            EXPECT_EQ(hasMaterial(p), !tableOn);
        }
    }
}

TEST_F(PrimLinkTest, LinkingTheSameMaterialTwiceReportsNoChange) {
    RtEntity *m = material("blue");
    RtPrim *p = box();
    ASSERT_EQ(RiPrimitiveSetEntity(p, 3, m), 0u);
    ASSERT_EQ(reports().size(), 1u);
    EXPECT_EQ(reports()[0].second, RI_PRIM_CHANGE_MATERIAL);
    // The repeated link succeeds but must leave the count at 1; the unlink that follows brings it
    // to 2.
    ASSERT_EQ(RiPrimitiveSetEntity(p, 3, m), 0u);
    EXPECT_EQ(reports().size(), 1u);
    // Unlinking by type takes the material away and reports it.
    ASSERT_EQ(RiPrimitiveSetEntity(p, 3, nullptr), 0u);
    EXPECT_FALSE(hasMaterial(p));
    ASSERT_EQ(reports().size(), 2u);
    EXPECT_EQ(reports()[1].second, RI_PRIM_CHANGE_MATERIAL);
    EXPECT_EQ(RiEntityDestroyBody(m, 0), 0u);
}

TEST_F(PrimLinkTest, PublicEntriesRefuseIncompleteCalls) {
    RtEntity *m = material("green");
    RtPrim *p = box();
    // Each row breaks one rule. The entity m has type 3, so it contradicts the requested type 13;
    // type 12 with no entity reads as an unlink, but there is no slot of that type to clear.
    struct Case {
        const char *what;
        RtPrim *prim;
        RtNat32 type;
        RtEntity *entity;
    } cases[] = {{"no primitive", nullptr, 3, m}, {"neither type nor entity", p, 0, nullptr},
                 {"entity of another type", p, 13, m}, {"type without a slot", p, 12, nullptr}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(RiPrimitiveSetEntity(c.prim, c.type, c.entity), RI_ERR_BAD_ARG);
    }
    // Reading is more lenient than setting: a missing primitive gives null and no error. The null
    // for p also shows that the refused calls linked nothing.
    EXPECT_EQ(RiPrimitiveGetEntity(nullptr, 3), nullptr);
    EXPECT_EQ(RiPrimitiveGetEntity(p, 3), nullptr);
    EXPECT_TRUE(reports().empty());
    EXPECT_EQ(RiEntityDestroyBody(m, 0), 0u);
}

// A radiosity link whose data cannot be given to the primitive (no
// radiosity functions) fails and changes nothing, and the caller learns it.
TEST_F(PrimLinkTest, FailedRadiosityLinkIsReportedAndChangesNothing) {
    // Only the address matters. Static storage keeps it valid for as long as the entity holds it.
    static int data = 1;
    RtEntity *r = RiEntityCreateBody(text("solution"), standInClass(16), &data);
    ASSERT_NE(r, nullptr);
    RtPrim *p = box();
    EXPECT_EQ(RiPrimitiveSetEntity(p, 16, r), RI_ERR_BAD_ARG);
    // Not even an empty link record may remain, unlike after a destroyed material, where the
    // record stays.
    EXPECT_EQ(RiPrimitiveLinksGet(p), nullptr);
    EXPECT_EQ(RiPrimitiveGetEntity(p, 16), nullptr);
    EXPECT_TRUE(reports().empty());
    EXPECT_EQ(RiEntityDestroyBody(r, 0), 0u);
}

TEST_F(PrimLinkTest, MaterialNameOfALinkedPrimitive) {
    RtEntity *m = material("Copper");
    RtPrim *p = box();
    char *name = nullptr;
    EXPECT_EQ(RiPrimitiveGetMaterialName(p, nullptr, &name), RI_ERR_BAD_ARG);
    EXPECT_EQ(name, nullptr);
    ASSERT_EQ(RiPrimitiveSetEntity(p, 3, m), 0u);
    ASSERT_EQ(RiPrimitiveGetMaterialName(p, nullptr, &name), 0u);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "Copper");
    // The returned name belongs to the caller and is freed before the pointer is used for the next
    // call.
    RiDeallocate(name);
    // No primitive is not an error for this entry. Since name still held the old address, the null
    // afterwards proves that the call wrote to it.
    EXPECT_EQ(RiPrimitiveGetMaterialName(nullptr, nullptr, &name), 0u);
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(RiEntityDestroyBody(m, 0), 0u);
}

TEST_F(PrimLinkTest, ProceduralPrimitiveLinksBecomeChildrenOfItsEntity) {
    RtEntity *m = material("gold");
    // For kind 1 the last argument carries a small number in a pointer, not an address; kind 2,
    // used in the file test below, takes a primitive tree there.
    RtEntity *e = RiEntityCreatePrimitive(nullptr, 1, (void *)(uintptr_t)11);
    ASSERT_NE(e, nullptr);
    RtData d{};
    ASSERT_EQ(RiEntityGetVariableBody(e, RI_PRIM_VAR_PROCEDURAL, &d), 0u);
    // Obtained from the entity and owned by it, so it is not added to prims.
    auto *proc = (RtPrim *)d.u.ptr;
    ASSERT_NE(proc, nullptr);
    EXPECT_EQ(RiPrimitiveGetEntity(proc, RI_PRIMITIVE_TYPE), e);
    ASSERT_EQ(RiPrimitiveSetEntity(proc, 3, m), 0u);
    // The result is not m itself but a reference entity placed below e, so tests on this link
    // compare parents and kernel materials, not entity pointers.
    RtEntity *linked = RiPrimitiveGetEntity(proc, 3);
    ASSERT_NE(linked, nullptr);
    EXPECT_EQ(linked->body->entityClass->type, 2u); // wrapped in a reference
    EXPECT_EQ(RiEntityGetParent(linked), e);
    EXPECT_EQ(RiPrimitiveGetMaterial(proc), kernelMaterial(m));
    // Unlinking goes through detaching the child, not through this entry.
    EXPECT_EQ(RiPrimitiveSetEntity(proc, 3, nullptr), RI_ERR_BAD_ARG);
    // A second material takes the place of the first, whose reference goes.
    RtEntity *other = material("silver");
    ASSERT_EQ(RiPrimitiveSetEntity(proc, 3, other), 0u);
    EXPECT_TRUE(RiEntityIsDestroyed(linked));
    RtEntity *now = RiPrimitiveGetEntity(proc, 3);
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(RiEntityGetParent(now), e);
    EXPECT_EQ(RiPrimitiveGetMaterial(proc), kernelMaterial(other));
    EXPECT_FALSE(RiEntityIsDestroyed(m));
    // Detaching the child unlinks the procedural primitive.
    ASSERT_EQ(RiEntitySetEntityBody(now, nullptr, nullptr, RI_SET_ENTITY_DETACH), 0u);
    EXPECT_EQ(RiPrimitiveGetEntity(proc, 3), nullptr);
    EXPECT_FALSE(hasMaterial(proc));
    // Once detached, the reference no longer hangs below e, so the test has to destroy it
    // separately.
    RiEntityDestroyBody(now, 0);
    EXPECT_EQ(RiEntityDestroyBody(other, 0), 0u);
    EXPECT_EQ(RiEntityDestroyBody(e, 0), 0u);
    EXPECT_EQ(RiEntityDestroyBody(m, 0), 0u);
}

TEST_F(PrimLinkTest, ListCallbackReachesEveryPrimitive) {
    RtPrim *a = box(), *b = box();
    // Appending to null starts the list, and each append returns the list to go on with. The order
    // a, b is what the reports are checked against.
    RtGeomReference *list = RiPrimitiveReferenceAppend(RiPrimitiveReferenceAppend(nullptr, a), b);
    EXPECT_EQ(RiPrimitiveListApplyCallback(list, RI_PRIM_CHANGE_MEMBERS), 0u);
    ASSERT_EQ(reports().size(), 2u);
    EXPECT_EQ(reports()[0], std::make_pair(a, RI_PRIM_CHANGE_MEMBERS));
    EXPECT_EQ(reports()[1], std::make_pair(b, RI_PRIM_CHANGE_MEMBERS));
    EXPECT_EQ(RiPrimitiveListApplyCallback(nullptr, 8), RI_ERR_BAD_ARG);
    // Without a hook the call still succeeds, and the count stays at 2.
    smState->prims.changeHook = nullptr;
    EXPECT_EQ(RiPrimitiveListApplyCallback(list, 8), 0u);
    EXPECT_EQ(reports().size(), 2u);
    // Frees the list only; a and b are still in prims and go in TearDown.
    RiPrimitiveReferenceDestroy(list, 0);
}

TEST_F(PrimLinkTest, TablesFollowTheMaskOfTheControl) {
    // Slot 0 serves type 3 and slot 1 type 13. The control replaces the whole mask, so choosing 13
    // also drops the table for 3, and 0 drops both.
    tables(3);
    EXPECT_NE(smState->prims.tables[0], nullptr);
    EXPECT_EQ(smState->prims.tables[1], nullptr);
    tables(13);
    EXPECT_EQ(smState->prims.tables[0], nullptr);
    EXPECT_NE(smState->prims.tables[1], nullptr);
    tables(0);
    for (RtHashTable *t : smState->prims.tables) EXPECT_EQ(t, nullptr);
}

// Links travel with the primitives of a primitive entity's object stream or
// archive as paths, and resolve when they are first applied.
class PrimLinkFileTest : public PrimLinkTest {
protected:
    std::string folder;
    // The version control as SetUp found it. The test switches it, so TearDown puts it back while
    // the session manager still runs.
    RtData savedVersion{};
    void SetUp() override {
        KernelTest::SetUp();
        RiInstallModule(RiEntryShaderDatabase);
        RiInstallModule(RiEntryView);
        RiInstallModule(RiEntryGeometry);
        RiInstallModule(RiEntryTransforms);
        RiInstallModule(RiEntryPolygons);
        RiInstallModule(RiEntryShader);
        // Takes the place of smInstallWithRequiredModules in the base fixture. The change hook is
        // not set here: the test checks the returned change mask instead of reports().
        ASSERT_FALSE(RI_STATUS_FAILED(startWithObjectFiles()));
        ASSERT_EQ(initialise(), RI_OK);
        reports().clear();
        ASSERT_EQ(RiControlGet(RI_CONTROL_IOM_VERSION, &savedVersion), RI_OK);
        // mkdtemp replaces the X characters in place, so the pattern must be a writable array.
        char pattern[] = "/tmp/primlinksXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override {
        RiControlSet(RI_CONTROL_IOM_VERSION, &savedVersion);
        RiEntityIOVersionSelect(RI_ENTITY_IO_OWN_VERSION);
        std::string command = "rm -rf '" + folder + "'";
        EXPECT_EQ(system(command.c_str()), 0);
        PrimLinkTest::TearDown();
    }
};

TEST_F(PrimLinkFileTest, ReadLinksResolveByPathAtTheirFirstApplication) {
  for (RtNat32 kernel : {0x7030300u, RI_ENTITY_IO_OWN_VERSION}) { // object stream, archive
    SCOPED_TRACE(kernel);
    for (bool keepMaterial : {true, false}) {
        SCOPED_TRACE(keepMaterial);
        RtEntity *m = material(keepMaterial ? "Copper" : "Tin");
        ASSERT_NE(m, nullptr);
        // Only an entity in the tree has a path that can be written to the file and looked up
        // again.
        ASSERT_EQ(RiEntitySetEntityBody(m, smState->tree.root, nullptr, RI_SET_ENTITY_MOVE), 0u);
        // Not made with box(), because the kind 2 entity takes the tree over and TearDown would
        // destroy it a second time.
        RtPrim *tree = RiSimpleShapeCreate(RI_SHAPE_BOX, 0, 1, 1, 1, 0, nullptr);
        ASSERT_EQ(RiPrimitiveSetEntity(tree, 3, m), 0u);
        RtEntity *e = RiEntityCreatePrimitive(nullptr, 2, tree);
        ASSERT_NE(e, nullptr);
        const std::string path = folder + "/linked.rob";
        ASSERT_EQ(setEnumControl(RI_CONTROL_IOM_VERSION, kernel), 0u);
        FILE *f = fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(RiEntityWriteBody(e, f, nullptr, 0), RI_OK);
        fclose(f);
        EXPECT_EQ(RiEntityDestroyBody(e, 0), 0u);
        if (!keepMaterial) {
            // Destroyed after writing and before reading, so the path in the file leads nowhere.
            EXPECT_EQ(RiEntityDestroyBody(m, 0), 0u);
        }
        f = fopen(path.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        RtEntity *back = RiEntityReadBody(f, nullptr, 0);
        fclose(f);
        ASSERT_NE(back, nullptr);
        auto *r = (PrimitiveEntity *)back->body->instance;
        ASSERT_NE(r, nullptr);
        ASSERT_EQ(r->kind, 2u);
        PrimitiveLinks *l = RiPrimitiveLinksGet(r->tree);
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(l->materialState, 0u); // a path until applied
        RtData d{};
        ASSERT_EQ(RiEntityGetVariableBody(back, RI_PRIM_VAR_PROCEDURAL, &d), 0u);
        ASSERT_NE(d.u.ptr, nullptr);
        // Down the tree, material changes only: reported when the link resolved.
        EXPECT_EQ(RiPrimitiveTreeApplyEntities((RtPrim *)d.u.ptr, (RtEntityMask)5, 0x20000u | 0x1u),
                  keepMaterial ? 0x8000000u : 0u);
        if (keepMaterial) {
            EXPECT_EQ(RiPrimitiveGetEntity(r->tree, 3), m);
            EXPECT_EQ(RiPrimitiveGetMaterial(r->tree), kernelMaterial(m));
            EXPECT_NE(l->materialState, 0u);
        } else {
            // Nothing by that path: nothing linked, the path is kept.
            EXPECT_EQ(RiPrimitiveGetEntity(r->tree, 3), nullptr);
            EXPECT_EQ(l->materialState, 0u);
            // The slot holds either a path or an entity, and materialState tells which. Non-null
            // with state 0 means the path is still there for a later attempt.
            EXPECT_NE(l->material, nullptr);
        }
        EXPECT_EQ(RiEntityDestroyBody(back, 0), 0u);
        if (keepMaterial) {
            EXPECT_EQ(RiEntityDestroyBody(m, 0), 0u);
        }
    }
  }
}

} // namespace
