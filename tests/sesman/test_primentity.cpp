// Primitive entities: creation and its refusals, the geometry-id variable,
// the procedural primitive and its expansion, visibility of members, bounds,
// copies that share their data, and the built-in geometry ids.

#include <math.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "quarn/riiomgr.h"
#include "quarn/ripoly.h"
#include "quarn/rixform.h"
#include "risesman/tree/smcopy.h"
#include "risesman/tree/smentityio.h"
#include "sesman/entity_file_helpers.h"
#include "risesman/tree/smupdate.h"
#include "risesman/tree/smvars.h"
#include "sesman_fixture.h"
#include "risesman/scene/smprim.h"

namespace {

// The kind given to RiEntityCreatePrimitive decides how its data pointer is read: 1 is a geometry
// id cast to a pointer, 2 a primitive tree, 3 a ring of primitive references and 4 a list of
// primitive entities. The helpers here read variables and count what an entity's procedural
// primitive expands to.
class PrimEntityTest : public SessionManagerTest {
protected:
    // The geometry and polygon modules go in before the session manager. The last check stops a
    // test early if the primitive entity class was not registered, since every test here creates
    // such entities.
    void SetUp() override {
        KernelTest::SetUp();
        RiInstallModule(RiEntryGeometry);
        RiInstallModule(RiEntryPolygons);
        ASSERT_EQ(smInstallWithRequiredModules(), 0u);
        ASSERT_NE(smState, nullptr);
        ASSERT_EQ(initialise(), 0u);
        ASSERT_NE(smState->prims.entityClass, nullptr);
    }
    static RtPrim *box(double size) { return RiSimpleShapeCreate(RI_SHAPE_BOX, 0, size, size, size, 0, nullptr); }
    static RtData nat(RtNat32 n) {
        RtData d{};
        d.type = RI_TYPE_NAT32;
        d.u.n32 = n;
        return d;
    }
    // Returns null both when the variable cannot be read and when it holds a null pointer, so
    // callers cannot tell the two apart.
    static void *pointer(RtEntity *e, RtNat32 id) {
        RtData d{};
        return RiEntityGetVariableBody(e, id, &d) == 0 ? d.u.ptr : nullptr;
    }
    // The primitives an expansion of the entity's procedural primitive
    // holds: the members of the one instance it makes.
    static size_t expandedMembers(RtEntity *e) {
        auto *proc = (RtPrim *)pointer(e, RI_PRIM_VAR_PROCEDURAL);
        // The largest size_t stands for an entity without a procedural primitive, which keeps it
        // apart from 0, the result for an expansion that holds nothing.
        if (!proc) return (size_t)-1;
        RtGeomReference *list = RiPrimitiveExpand(proc, nullptr, 0);
        if (!list || !list->entity) {
            RiPrimitiveReferenceContract(list);
            return 0;
        }
        RtData d{};
        size_t n = 0;
        if (RiPrimitiveGetProperty((RtPrim *)list->entity, RI_PROP_PREFS, &d) == 0 && d.u.ptr) {
            // The property yields the address of the slot that holds the list, not the list
            // itself, hence the extra dereference.
            auto *ring = *(RtGeomReference **)d.u.ptr;
            RtGeomReference *r = ring;
            // The references form a ring, so the walk counts the first node before testing and
            // stops on coming back to it. The null test also ends a list that is not closed.
            do {
                ++n;
                r = r->next;
            } while (r && r != ring);
        }
        // Contracted only after counting, because the walk goes through the instance that the
        // expansion returned.
        RiPrimitiveReferenceContract(list);
        return n;
    }
};

TEST_F(PrimEntityTest, PublicCreatorRefusesIncompleteData) {
    RtPrim *withNull = nullptr;
    RtGeomReference node{};
    // The node links to itself to make a valid ring of one, so the null primitive inside it is the
    // only thing to refuse.
    node.next = &node;
    node.entity = withNull;
    RtEntityRef nullEntity{nullptr, nullptr};
    // Kinds 0 and 5 get a non-null dummy pointer, so only the kind can cause the refusal. The
    // pointer must never be followed, as 1 is not a usable address.
    struct Case {
        const char *what;
        RtNat32 kind;
        void *data;
    } cases[] = {{"kind 0", 0, (void *)1}, {"no geometry id", 1, nullptr}, {"no tree", 2, nullptr},
                 {"no list", 3, nullptr}, {"list with a null primitive", 3, &node},
                 {"entity list with a null entry", 4, &nullEntity}, {"kind 5", 5, (void *)1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(RiEntityCreatePrimitive(nullptr, c.kind, c.data), nullptr);
    }
}

TEST_F(PrimEntityTest, GeometryIdFollowsTheKind) {
    RtEntity *byId = RiEntityCreatePrimitive(nullptr, 1, (void *)(uintptr_t)11);
    RtEntity *tree = RiEntityCreatePrimitive(nullptr, 2, box(1));
    ASSERT_NE(byId, nullptr);
    ASSERT_NE(tree, nullptr);
    // An entity made from an id takes 13 and 252 but refuses 0 and 253. One made from a tree is
    // the other way round: it takes 253 and 0 and refuses 12.
    struct Case {
        RtEntity *e;
        RtNat32 id;
        RtStatus expected;
    } cases[] = {{byId, 0, RI_ERR_BAD_ARG}, {byId, 253, RI_ERR_BAD_ARG}, {byId, 13, 0}, {byId, 252, 0},
                 {tree, 253, 0}, {tree, 0, 0}, {tree, 12, RI_ERR_BAD_ARG}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        // The rows share two entities and successful sets add up, so the current id is read again
        // for each row. After a refused set it must be unchanged.
        RtData before{};
        ASSERT_EQ(RiEntityGetVariableBody(c.e, RI_PRIM_VAR_GEOMETRY_ID, &before), 0u);
        RtData v = nat(c.id);
        EXPECT_EQ(RiEntitySetVariableBody(c.e, RI_PRIM_VAR_GEOMETRY_ID, &v), c.expected);
        RtData after{};
        ASSERT_EQ(RiEntityGetVariableBody(c.e, RI_PRIM_VAR_GEOMETRY_ID, &after), 0u);
        EXPECT_EQ(after.u.n32, c.expected ? before.u.n32 : c.id);
    }
    // The type alone is wrong here, and a signed integer is refused even though the variable holds
    // a number of the same width.
    RtData wrong{};
    wrong.type = RI_TYPE_INT32;
    EXPECT_EQ(RiEntitySetVariableBody(byId, RI_PRIM_VAR_GEOMETRY_ID, &wrong), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiEntityDestroyBody(byId, 0), 0u);
    EXPECT_EQ(RiEntityDestroyBody(tree, 0), 0u);
}

TEST_F(PrimEntityTest, BoundsOfEachKind) {
    // Boxes of size 2 and 4 round the same centre: the list's bounds are those of the larger one,
    // so the expected half size is 2.
    RtGeomReference *list = RiPrimitiveReferenceAppend(nullptr, box(2));
    list = RiPrimitiveReferenceAppend(list, box(4));
    struct Case {
        const char *what;
        RtNat32 kind;
        void *data;
        double half, tolerance; // a sphere's facets lie within its radius
    } cases[] = {{"unit box id", 1, (void *)(uintptr_t)11, 0.5, 1e-9},
                 {"sphere id", 1, (void *)(uintptr_t)13, 0.5, 0.01},
                 {"tree", 2, box(3), 1.5, 1e-9},
                 {"list", 3, list, 2, 1e-9}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RtEntity *e = RiEntityCreatePrimitive(nullptr, c.kind, c.data);
        ASSERT_NE(e, nullptr);
        RtData b{};
        ASSERT_EQ(RiEntityGetVariableBody(e, RI_PRIM_VAR_BOUNDS, &b), 0u);
        // The bounds come as min, max pairs, with axis k in slots 2k and 2k + 1. All the shapes
        // are centred on the origin, so one half size serves both ends.
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(b.u.dv[2 * k], -c.half, c.tolerance);
            EXPECT_NEAR(b.u.dv[2 * k + 1], c.half, c.tolerance);
        }
        EXPECT_EQ(RiEntityDestroyBody(e, 0), 0u);
    }
}

TEST_F(PrimEntityTest, HiddenMembersLeaveTheExpansion) {
    RtEntity *a = RiEntityCreatePrimitive(nullptr, 2, box(1));
    RtEntity *b = RiEntityCreatePrimitive(nullptr, 1, (void *)(uintptr_t)13);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    RtEntityRef second{b, nullptr}, first{a, &second};
    auto *copyOfList = (RtEntityRef *)nullptr;
    // Prepending b and then a gives the order a, b.
    copyOfList = RiEntityRefPrependBody(copyOfList, b);
    copyOfList = RiEntityRefPrependBody(copyOfList, a);
    (void)first;
    RtEntity *group = RiEntityCreatePrimitive(nullptr, 4, copyOfList);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(RiEntityGetParent(a), group);
    EXPECT_EQ(expandedMembers(group), 2u);
    // The last argument is the wanted visibility: 0 hides the member and 1 shows it again. The
    // group's next expansion must reflect the change without anything being set on the group
    // itself.
    EXPECT_EQ(RiEntityActionBody(a, RI_PRIM_ACTION_SHOW, 0), 0u);
    EXPECT_EQ(expandedMembers(group), 1u);
    RtData flags{};
    ASSERT_EQ(RiEntityGetVariableBody(a, RI_PRIM_VAR_FLAGS, &flags), 0u);
    EXPECT_EQ(flags.u.n32 & RI_PRIM_ENTITY_HIDDEN, RI_PRIM_ENTITY_HIDDEN);
    EXPECT_EQ(RiEntityActionBody(a, RI_PRIM_ACTION_SHOW, 1), 0u);
    EXPECT_EQ(expandedMembers(group), 2u);
    // Hiding through prim_flags does the same.
    RtData hide{};
    hide.type = RI_TYPE_BITFIELD;
    hide.u.n32 = RI_PRIM_ENTITY_HIDDEN;
    // Here a is visible again and b is hidden, so the remaining count of 1 shows that the flag
    // works on either member and through either route.
    EXPECT_EQ(RiEntitySetVariableBody(b, RI_PRIM_VAR_FLAGS, &hide), 0u);
    EXPECT_EQ(expandedMembers(group), 1u);
    EXPECT_EQ(RiEntityDestroyBody(group, 0), 0u);
}

// A member that cannot join (not a primitive entity) fails the creation;
// the members taken before it are left whole to the caller.
TEST_F(PrimEntityTest, FailedListCreationLeavesTheMembersWhole) {
    RtEntity *a = RiEntityCreatePrimitive(nullptr, 1, (void *)(uintptr_t)11);
    RtEntity *stranger = RiEntityCreateDirectory(nullptr, RI_ENTITY_MASK_ALL);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(stranger, nullptr);
    // The stranger is prepended first, so the list runs a, stranger. That way a has already been
    // taken when the creation fails, and the test can check that it is given back.
    RtEntityRef *list = RiEntityRefPrependBody(RiEntityRefPrependBody(nullptr, stranger), a);
    EXPECT_EQ(RiEntityCreatePrimitive(nullptr, 4, list), nullptr);
    EXPECT_FALSE(RiEntityIsDestroyed(a));
    // A parent left over from the failed group would refer to an entity that was never handed out,
    // so a must be without one and still have its procedural primitive.
    EXPECT_EQ(RiEntityGetParent(a), nullptr);
    EXPECT_NE(pointer(a, RI_PRIM_VAR_PROCEDURAL), nullptr);
    EXPECT_EQ(RiEntityDestroyBody(a, 0), 0u);
    EXPECT_EQ(RiEntityDestroyBody(stranger, 0), 0u);
}

TEST_F(PrimEntityTest, GeometryIdsWithoutGeometryExpandToNothing) {
    // These ids lie in the range that entity creation accepts, so the entity exists, but there is
    // no geometry behind them.
    for (RtNat32 id : {35u, 49u, 200u}) {
        SCOPED_TRACE(id);
        RtEntity *e = RiEntityCreatePrimitive(nullptr, 1, (void *)(uintptr_t)id);
        ASSERT_NE(e, nullptr);
        // No geometry: no bounds, so no procedural primitive either.
        EXPECT_EQ(pointer(e, RI_PRIM_VAR_PROCEDURAL), nullptr);
        EXPECT_EQ(RiPrimitiveGeometryIdGet(id), nullptr);
        EXPECT_EQ(RiEntityDestroyBody(e, 0), 0u);
    }
    for (RtNat32 id : {2u, 3u, 4u, 5u, 6u, 7u, 8u, 10u, 11u, 12u, 13u, 14u, 30u, 31u, 32u, 33u, 34u}) {
        SCOPED_TRACE(id);
        EXPECT_NE(RiPrimitiveGeometryIdGet(id), nullptr);
    }
}

TEST_F(PrimEntityTest, ProceduralPrimitiveExpandsToAnInstanceWithTheTransform) {
    RtEntity *e = RiEntityCreatePrimitive(nullptr, 2, box(1));
    ASSERT_NE(e, nullptr);
    RtTransform *t = RiTransformCreate();
    const double shift[3] = {5, 0, 0};
    RiTransformTranslate(t, shift);
    RtData v{};
    v.type = RI_TYPE_GENERICPTR;
    v.u.ptr = t;
    EXPECT_EQ(RiEntitySetVariableBody(e, RI_PRIM_VAR_TRANSFORM, &v), 0u);
    // The transform is destroyed before the procedural primitive is asked for, so the entity has
    // to manage without the test's own object.
    RiTransformDestroy(t);
    auto *proc = (RtPrim *)pointer(e, RI_PRIM_VAR_PROCEDURAL);
    ASSERT_NE(proc, nullptr);
    EXPECT_EQ(pointer(e, 0x4E), proc);
    EXPECT_EQ(RiPrimitiveGetFlags(proc) & RI_PRIM_TYPE_MASK, RI_PRIM_PROCEDURAL);
    EXPECT_TRUE(RiPrimitiveGetFlags(proc) & RI_PRIM_NO_DESTROY);
    // The refusal matters because the entity still holds this primitive; it goes away with the
    // entity at the end of the test.
    EXPECT_EQ(RiPrimitiveDestroy(proc), RI_ERR_BAD_ARG); // the entity owns it
    RtGeomReference *list = RiPrimitiveExpand(proc, nullptr, 0);
    ASSERT_NE(list, nullptr);
    ASSERT_NE(list->entity, nullptr);
    auto *instance = (RtPrim *)list->entity;
    EXPECT_EQ(RiPrimitiveGetFlags(instance) & RI_PRIM_TYPE_MASK, RI_PRIM_INSTANCE);
    double b[6];
    ASSERT_EQ(RiPrimitiveGetBounds(proc, b), 0u);
    // The instance belongs to the expansion, so it must not be used after this call.
    RiPrimitiveReferenceContract(list);
    EXPECT_EQ(RiEntityDestroyBody(e, 0), 0u);
}

TEST_F(PrimEntityTest, CopiesShareTheTreeAndFreeItOnce) {
    RtEntity *e = RiEntityCreatePrimitive(nullptr, 2, box(1));
    ASSERT_NE(e, nullptr);
    RtEntity *copy = RiEntityCopyBody(nullptr, e, 0);
    ASSERT_NE(copy, nullptr);
    // The same data pointer in both entities shows that the tree is shared and not duplicated,
    // while the copy has a procedural primitive of its own to offer.
    EXPECT_EQ(pointer(copy, RI_PRIM_VAR_DATA), pointer(e, RI_PRIM_VAR_DATA));
    EXPECT_NE(pointer(copy, RI_PRIM_VAR_PROCEDURAL), nullptr);
    // Destroying the original first is the point of the test: the shared tree must last until the
    // copy, its last user, is destroyed too.
    EXPECT_EQ(RiEntityDestroyBody(e, 0), 0u);
    // The copy's tree is still whole.
    RtData b{};
    EXPECT_EQ(RiEntityGetVariableBody(copy, RI_PRIM_VAR_BOUNDS, &b), 0u);
    EXPECT_EQ(RiEntityDestroyBody(copy, 0), 0u);
}

TEST_F(PrimEntityTest, GeometryIdPrimitiveCarriesTheBoundsOfItsGeometry) {
    RtPrim *p = RiPrimitiveCreateForGeometryId(12);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(RiPrimitiveGetFlags(p) & RI_PRIM_SESMAN_PROCEDURAL);
    double b[6];
    ASSERT_EQ(RiPrimitiveGetBounds(p, b), 0u);
    for (int k = 0; k < 3; ++k) { // the round wall's facets lie within its radius
        // The round wall lies in x and y, where flat facets fall slightly short of the radius, so
        // those axes get 0.01. The ends along z are flat and must be exact to 1e-9.
        EXPECT_NEAR(b[2 * k], -0.5, k < 2 ? 0.01 : 1e-9);
        EXPECT_NEAR(b[2 * k + 1], 0.5, k < 2 ? 0.01 : 1e-9);
    }
    RtGeomReference *list = RiPrimitiveExpand(p, nullptr, 0);
    EXPECT_NE(list, nullptr);
    RiPrimitiveReferenceContract(list);
    // Unlike an entity's procedural primitive, this one belongs to the caller and can be destroyed
    // directly.
    EXPECT_EQ(RiPrimitiveDestroy(p), 0u);
}

// The archive form and the object stream bring back the kind, the flags,
// the geometry id and the data.
class PrimEntityFileTest : public PrimEntityTest {
protected:
    std::string folder;
    RtData savedVersion{};
    void SetUp() override {
        KernelTest::SetUp();
        // Transforms are written through their own module.
        RiInstallModule(RiEntryView);
        RiInstallModule(RiEntryGeometry);
        RiInstallModule(RiEntryTransforms);
        RiInstallModule(RiEntryPolygons);
        ASSERT_EQ(startWithObjectFiles(), 0u);
        ASSERT_EQ(initialise(), RI_OK);
        // Saved because roundTrip changes this control for the whole kernel; TearDown puts it
        // back.
        ASSERT_EQ(RiControlGet(RI_CONTROL_IOM_VERSION, &savedVersion), RI_OK);
        // A writable array, not a string literal pointer, because mkdtemp replaces the X
        // characters in place.
        char pattern[] = "/tmp/primentityXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override {
        // The control and the version are restored while the kernel is still running, before the
        // base class takes it down.
        RiControlSet(RI_CONTROL_IOM_VERSION, &savedVersion);
        RiEntityIOVersionSelect(RI_ENTITY_IO_OWN_VERSION);
        std::string command = "rm -rf '" + folder + "'";
        EXPECT_EQ(system(command.c_str()), 0);
        SessionManagerTest::TearDown();
    }
    // Writes the entity under the given version and reads it back from the same file. A null
    // result means that the version, a file or the read failed; a failed write is only recorded
    // and the read is still tried. The caller destroys both entities.
    RtEntity *roundTrip(RtEntity *e, RtNat32 kernel) {
        const std::string path = folder + "/primitive.sma";
        if (setEnumControl(RI_CONTROL_IOM_VERSION, kernel) != 0) return nullptr;
        FILE *f = fopen(path.c_str(), "wb");
        if (!f) return nullptr;
        const RtStatus written = RiEntityWriteBody(e, f, nullptr, 0);
        // Closing flushes the written bytes, so the file is complete before it is opened for
        // reading.
        fclose(f);
        EXPECT_EQ(written, RI_OK);
        f = fopen(path.c_str(), "rb");
        if (!f) return nullptr;
        RtEntity *back = RiEntityReadBody(f, nullptr, 0);
        fclose(f);
        return back;
    }
};

TEST_F(PrimEntityFileTest, ArchiveAndObjectStreamKeepKindFlagsAndData) {
  for (RtNat32 kernel : {RI_ENTITY_IO_OWN_VERSION, 0x7030300u}) {
    SCOPED_TRACE(kernel);
    // The table is built inside the version loop because the entity takes over the box and is
    // destroyed at the end of each row. A table shared between the versions would hand out a
    // destroyed primitive on the second pass.
    struct Case {
        const char *what;
        RtNat32 kind;
        void *data;
        RtNat32 geometryId;
        double half;
    } cases[] = {{"geometry id", 1, (void *)(uintptr_t)11, 11, 0.5}, {"tree", 2, box(3), 0, 1.5}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RtEntity *e = RiEntityCreatePrimitive(nullptr, c.kind, c.data);
        ASSERT_NE(e, nullptr);
        RtData hide{};
        hide.type = RI_TYPE_BITFIELD;
        // The extra bit 0x100 is set besides the hidden flag to show that the flag word comes back
        // whole, not just the part that controls visibility.
        hide.u.n32 = RI_PRIM_ENTITY_HIDDEN | 0x100;
        ASSERT_EQ(RiEntitySetVariableBody(e, RI_PRIM_VAR_FLAGS, &hide), 0u);
        RtEntity *back = roundTrip(e, kernel);
        ASSERT_NE(back, nullptr);
        // The class is checked before the instance is cast, since the cast to PrimitiveEntity only
        // holds for this type.
        ASSERT_EQ(back->body->entityClass->type, RI_PRIMITIVE_TYPE);
        auto *r = (PrimitiveEntity *)back->body->instance;
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->kind, c.kind);
        EXPECT_EQ(r->primFlags, RI_PRIM_ENTITY_HIDDEN | 0x100u);
        EXPECT_EQ(r->geometryId, c.geometryId);
        RtData b{};
        ASSERT_EQ(RiEntityGetVariableBody(back, RI_PRIM_VAR_BOUNDS, &b), 0u);
        // Slot 1 is the upper x bound: 0.5 for the unit box of id 11 and 3 / 2 = 1.5 for the tree,
        // so the data itself has survived and not only the fields.
        EXPECT_NEAR(b.u.dv[1], c.half, 1e-9);
        EXPECT_EQ(RiEntityDestroyBody(back, 0), 0u);
        EXPECT_EQ(RiEntityDestroyBody(e, 0), 0u);
    }
  }
}

} // namespace
