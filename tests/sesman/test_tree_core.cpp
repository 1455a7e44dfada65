// Entity handles, bodies and classes: creation and naming, the class
// registry's type ids, attributes, locks, destroyed handles and the tree's
// release of whatever is left at the stop.

#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "quarn/risystem.h"
#include "sesman_fixture.h"

namespace {

// Exercises the entity tree and the class registry through their public calls, and checks the
// results both in return values and directly in the records under smState->tree. A test makes a
// class first, then entities of that class, since an entity cannot be created without one.
// Instances made by newInstance and freed by countingDestroy share one counter, so a test resets
// the counter, hands instances to entities and expects zero once the entities are released or
// change class. The registry tests depend on exact type numbers: user classes count up from 512,
// above the built-in types 1 to 24.
const void *text(const char *s) { return RiGStringCurrent()->literal(s); }

// Compares through the current string function table, not by pointer, so a may be any string of
// that kind. The result is taken before the duplicate is freed, because equal still reads it.
bool sameText(const void *a, const char *b) {
    const RtGStringFunctions *t = RiGStringCurrent();
    void *copy = t->duplicate(text(b));
    const bool same = t->equal(a, copy);
    t->free(copy);
    return same;
}

// Instances of the test class are counted so the tests can see that every
// destroy callback ran.
int liveInstances;
// The instance must come from newInstance, since it is deleted as an int. The counter drops on
// every call, even for a null instance, so tests that count give each entity of the class an
// instance or expect none to be counted.
RtStatus countingDestroy(RtEntity *, void *instance, RtNat32) {
    delete (int *)instance;
    liveInstances--;
    return RI_OK;
}
// Counts up before allocating; countingDestroy is the matching half, so liveInstances is the
// number of instances not yet destroyed.
void *newInstance() {
    liveInstances++;
    return new int(0);
}

} // namespace

// The tests use smState->tree straight away, so the fixture must have initialised the tree before
// a test body runs.
class EntityTreeCore : public SessionManagerTest {};

TEST_F(EntityTreeCore, NewEntityHasDefaultsAndNameFallbacks) {
    ASSERT_EQ(initialise(), RI_OK);
    RtEntityClass *c = RiEntityClassCreate(text("widget"));
    ASSERT_NE(c, nullptr);
    RtEntity *e = RiEntityCreate(text("First"), c, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(sameText(e->name, "First"));
    EXPECT_EQ(e->parent, nullptr);
    EXPECT_EQ(e->state, 0u);
    EXPECT_EQ(e->body->updateStamp, 3u);
    EXPECT_EQ(e->body->flags, 0x2017Fu);
    EXPECT_EQ(e->body->handles->entity, e);
    EXPECT_EQ(e->body->handles->next, nullptr);

    // No name: message 420 + type, else 420, else "New Entity".
    RtEntity *unnamed = RiEntityCreate(nullptr, c, nullptr);
    ASSERT_NE(unnamed, nullptr);
    // Walks the same fallback chain as the creation call, so the check holds whether or not the
    // catalogue has these messages. For a class of type 512 the first id tried is 420 + 512 = 932.
    const void *m = RiMessageIdGetGStringBody(RI_CATALOGUE_MAIN, 420 + (RtInt32)c->type, nullptr);
    if (!m) m = RiMessageIdGetGStringBody(RI_CATALOGUE_MAIN, 420, nullptr);
    if (m) EXPECT_TRUE(RiGStringCurrent()->equal(unnamed->name, m));
    else EXPECT_TRUE(sameText(unnamed->name, "New Entity"));

    // A class is required: a name alone gives no entity.
    EXPECT_EQ(RiEntityCreate(text("x"), nullptr, nullptr), nullptr);
}

TEST_F(EntityTreeCore, DefaultsEntityGivesPermissionsAndOwner) {
    RtEntityClass *c = RiEntityClassCreateBody(text("widget"), 0);
    RtEntity *model = RiEntityCreateBody(text("model"), c, nullptr);
    // The hidden bit is set on the model so that the check on flags can show it is dropped: the
    // new entity gets 0x11 alone, while the owner is taken over unchanged.
    model->body->flags = 0x11u | RI_ENTITY_FLAG_HIDDEN;
    model->body->owner = 0x400005u;
    smState->tree.defaultsEntity = model;
    RtEntity *e = RiEntityCreateBody(text("e"), c, nullptr);
    // Cleared before the checks, so the values found in e were stored when it was created and are
    // not looked up in the model later.
    smState->tree.defaultsEntity = nullptr;
    EXPECT_EQ(e->body->flags, 0x11u);
    EXPECT_EQ(e->body->owner, 0x400005u);
}


TEST_F(EntityTreeCore, InstanceClassAndFlagAccessors) {
    RtEntityClass *c = RiEntityClassCreateBody(text("widget"), 0);
    RiEntityClassSetCallBackBody(c, RI_ENTITY_CB_DESTROY, (RtFunc)countingDestroy);
    liveInstances = 0;
    RtEntity *e = RiEntityCreateBody(text("e"), c, nullptr);
    // Starts as a non-null value, so the null seen below must have been written by the getter.
    void *out = (void *)1;
    EXPECT_EQ(RiEntityGetInstance(e, &out), RI_OK);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(RiEntitySetInstance(e, newInstance()), RI_OK);
    // The address 8 is never a real instance. It has to be refused, or the destroy callback would
    // later delete it; the first instance stays in place.
    EXPECT_EQ(RiEntitySetInstance(e, (void *)8), RI_ERR_BAD_ARG); // already has data
    EXPECT_EQ(RiEntityGetInstance(nullptr, &out), RI_ERR_BAD_ARG);
    EXPECT_EQ(out, nullptr);
    // Set class: the old instance is destroyed; an unknown type is refused.
    RtEntityClass *other = RiEntityClassCreateBody(text("other"), 0);
    // Type 1000 lies in the user range but no class has it. The refusal comes before the old
    // instance is touched, so the count stays at 1.
    EXPECT_EQ(RiEntitySetClass(e, 1000, nullptr), RI_ERR_BAD_ARG);
    EXPECT_EQ(liveInstances, 1);
    // The old class's destroy callback frees the instance during the change, which takes the count
    // from 1 to 0.
    EXPECT_EQ(RiEntitySetClass(e, other->type, nullptr), RI_OK);
    EXPECT_EQ(liveInstances, 0);
    EXPECT_EQ(e->body->entityClass, other);
    EXPECT_EQ(RiEntityFlagsTest(e, RI_ENTITY_FLAG_S), 1);
    EXPECT_EQ(RiEntityFlagsTest(e, RI_ENTITY_FLAG_HIDDEN), 0);
    EXPECT_EQ(RiEntityFlagsTest(nullptr, 0xFFFFFFFFu), 0);
}

TEST_F(EntityTreeCore, LockCountNeverWraps) {
    RtEntityClass *c = RiEntityClassCreateBody(text("widget"), 0);
    RtEntity *e = RiEntityCreateBody(text("e"), c, nullptr);
    // An unlock without a lock is an error and leaves the count at 0 instead of wrapping below it.
    EXPECT_EQ(RiEntityUnlock(e), RI_ERR_BAD_ARG);
    EXPECT_EQ(e->body->lockCount, 0u);
    EXPECT_EQ(RiEntityIsLocked(e), 0);
    EXPECT_EQ(RiEntityLock(e), RI_OK);
    EXPECT_EQ(RiEntityIsLocked(e), 1);
    EXPECT_EQ(RiEntityUnlock(e), RI_OK);
    // Sets the count to its upper limit directly. One more lock must fail, because a wrap to 0
    // would make a heavily locked entity read as unlocked.
    e->body->lockCount = 0xFFFFu;
    EXPECT_EQ(RiEntityLock(e), RI_ERR_BAD_ARG);
    EXPECT_EQ(e->body->lockCount, 0xFFFFu);
    EXPECT_EQ(RiEntityIsLocked(nullptr), 0);
}

// A released handle stays readable and marked destroyed (under ASan this
// would report a use after free if the record went back too early).
TEST_F(EntityTreeCore, ReleasedHandleStaysMarkedUntilReuseIsSafe) {
    RtEntityClass *c = RiEntityClassCreateBody(text("widget"), 0);
    RtEntity *gone = RiEntityCreateBody(text("gone"), c, nullptr);
    ASSERT_EQ(RiEntityHandleRelease(gone, 0), RI_OK);
    EXPECT_EQ(RiEntityIsDestroyed(gone), 1);
    // New entities and a pool purge do not take or free the record.
    std::vector<RtEntity *> made;
    // Stops one short of the quarantine size, so the released record is still held back and none
    // of the new entities may receive its address.
    for (int i = 0; i < RI_ENTITY_QUARANTINE - 1; i++) made.push_back(RiEntityCreateBody(text("n"), c, nullptr));
    RiEntityTreePurge(&smState->tree);
    EXPECT_EQ(RiEntityIsDestroyed(gone), 1);
    for (RtEntity *e : made) EXPECT_NE(e, gone);
    // Every public operation refuses it.
    EXPECT_EQ(RiEntityLock(gone), RI_ERR_BAD_ARG);
    // Queries have no status to return, so each answers a destroyed handle with its neutral value:
    // -1 children, a leaf, type 0.
    EXPECT_EQ(RiEntityGetChildren(gone, 0, 0, nullptr), -1);
    EXPECT_EQ(RiEntityIsLeaf(gone), 1);
    EXPECT_EQ(RiEntityGetType(gone, nullptr), 0u);
    EXPECT_EQ(RiEntitySetEntity(nullptr, gone, nullptr, 0x10000u), RI_ERR_BAD_ARG);
    // A second release is refused like any other operation, so the record cannot be given back
    // twice.
    EXPECT_EQ(RiEntityHandleRelease(gone, 0), RI_ERR_BAD_ARG);
}

TEST_F(EntityTreeCore, StopReleasesWhatIsLeft) {
    RtEntityClass *c = RiEntityClassCreateBody(text("widget"), 0);
    RiEntityClassSetCallBackBody(c, RI_ENTITY_CB_DESTROY, (RtFunc)countingDestroy);
    liveInstances = 0;
    // The handles are dropped on purpose: only the tree still knows these 40 entities, and
    // terminating it must run the destroy callback for each.
    for (int i = 0; i < 40; i++) RiEntityCreateBody(text("left"), c, newInstance());
    // A reference node can be made with neither an entity nor a list to prepend to.
    RtEntityRef *list = RiEntityRefPrependBody(nullptr, nullptr);
    EXPECT_NE(list, nullptr);
    RiEntityRefDestroyBody(list);
    EXPECT_EQ(RiEntityTreeTerminate(&smState->tree), RI_OK);
    EXPECT_EQ(liveInstances, 0);
    // Stop and start must alternate: a second terminate is refused, as is a second initialise. The
    // tree is left initialised when the test ends.
    EXPECT_EQ(RiEntityTreeTerminate(&smState->tree), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiEntityTreeInitialise(&smState->tree), RI_OK);
    EXPECT_EQ(RiEntityTreeInitialise(&smState->tree), RI_ERR_BAD_ARG);
}

TEST_F(EntityTreeCore, DefaultsStepMakesTheRootOnce) {
    ASSERT_EQ(RiEntityTreeCreateDefaults(&smState->tree), RI_OK);
    RtEntity *root = smState->tree.root;
    ASSERT_NE(root, nullptr);
    // Repeating the step succeeds but keeps the existing root, so pointers to it stay valid.
    EXPECT_EQ(RiEntityTreeCreateDefaults(&smState->tree), RI_OK);
    EXPECT_EQ(smState->tree.root, root);
}

// The expected type numbers assume a registry without user classes at the start of each test.
class EntityClassRegistry : public SessionManagerTest {};

TEST_F(EntityClassRegistry, UserTypeIdsGrowAndReuse) {
    std::vector<RtEntityClass *> made;
    for (int i = 0; i < 17; i++) made.push_back(RiEntityClassCreate(text("k")));
    // Types are 512 plus the index, so the seventeenth class gets 512 + 16 = 528, and the array
    // has grown from 16 entries to 32.
    EXPECT_EQ(made[16]->type, 528u);
    EXPECT_EQ(smState->tree.userCapacity, 32);
    ASSERT_EQ(RiEntityClassDestroy(made[1]), RI_OK);
    EXPECT_EQ(RiEntityClassFromType(513), nullptr);
    // With 17 of 32 entries in use there is room, so the freed entry 1 is taken again and its type
    // 513 returns.
    RtEntityClass *again = RiEntityClassCreate(text("k"));
    EXPECT_EQ(again->type, 513u);
}

TEST_F(EntityClassRegistry, FullArrayGrowsEvenWithAFreedEntry) {
    std::vector<RtEntityClass *> made;
    for (int i = 0; i < 16; i++) made.push_back(RiEntityClassCreate(text("k")));
    RiEntityClassDestroy(made[1]);
    // With the array at its 16 entries, growth comes before the search for a freed entry: the new
    // class gets 528 and not the free 513. Compare the test above, where the array still had room.
    EXPECT_EQ(RiEntityClassCreate(text("k"))->type, 528u);
}

TEST_F(EntityClassRegistry, TypeIdsStayWithinTheMaskRange) {
    std::vector<RtEntityClass *> made;
    for (int i = 0; i < 512; i++) {
        RtEntityClass *c = RiEntityClassCreate(text("k"));
        ASSERT_NE(c, nullptr) << i;
        made.push_back(c);
    }
    // 512 classes fill types 512 to 1023; the next creation returns null because the array may not
    // grow further.
    EXPECT_EQ(made.back()->type, 1023u);
    EXPECT_EQ(RiEntityClassCreate(text("k")), nullptr);
    RiEntityClassDestroy(made[7]);
    RtEntityClass *reused = RiEntityClassCreate(text("k"));
    ASSERT_NE(reused, nullptr);
    // At the limit a freed entry is the only source: entry 7 gives 512 + 7 = 519, and after that
    // the registry is full again.
    EXPECT_EQ(reused->type, 519u);
    EXPECT_EQ(RiEntityClassCreate(text("k")), nullptr);
}

// The types of the entity kinds registered at start, in type order.
#define BUILT_IN_TYPES {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 12u, 13u, 14u, 15u, 16u, 17u, 18u, 19u, 20u, 21u, 22u, 23u, 24u}

TEST_F(EntityClassRegistry, BuiltInTypesAndLookups) {
    // The entity kinds of the session manager register their classes at
    // start; a class made for a built-in type takes its place.
    RtEntityClass *plugIn = RiEntityClassCreateBody(text("plug-in"), 24);
    RtEntityClass *user = RiEntityClassCreate(text("mine"));
    EXPECT_EQ(RiEntityClassFromType(24), plugIn);
    EXPECT_EQ(RiEntityClassFromType(user->type), user);
    // The values probe the edges: 0, just past the built-in types, just below the user range, an
    // unused user type, and one beyond the whole range.
    for (RtNat32 unknown : {0u, 25u, 511u, 600u, 5000u}) EXPECT_EQ(RiEntityClassFromType(unknown), nullptr) << unknown;
    EXPECT_TRUE(sameText(RiEntityClassGetNameByType(1), "directory"));
    EXPECT_TRUE(sameText(RiEntityClassGetNameByType(24), "plug-in"));
    EXPECT_TRUE(sameText(RiEntityClassGetNameByType(23), "view-config"));
    EXPECT_TRUE(sameText(RiEntityClassGetNameByType(22), "rpc-object"));
    EXPECT_TRUE(sameText(RiEntityClassGetNameByType(11), "view"));
    RtData v{};
    v.u.n32 = 0x40000004u; // add bit 4
    RiEntityClassSetAttribute(user, 3, &v);
    RtNat32 *types = nullptr;
    const std::vector<RtNat32> builtIn = BUILT_IN_TYPES;
    const RtInt32 n = RiEntityClassGetTypes(0, &types);
    // Mask 0 selects every class: the 24 built-in types in ascending order, then the one user
    // class, 25 in all.
    ASSERT_EQ(n, (RtInt32)builtIn.size() + 1);
    EXPECT_EQ(std::vector<RtNat32>(types, types + builtIn.size()), builtIn);
    EXPECT_EQ(types[builtIn.size()], user->type);
    // With bit 4 as the filter only the user class remains, since it alone was given that bit
    // above.
    EXPECT_EQ(RiEntityClassGetTypes(4, &types), 1);
    EXPECT_EQ(types[0], user->type);
    EXPECT_EQ(RiEntityClassSetIconByName(text("nobody"), (RtImage *)8), RI_ERR_BAD_ARG);
}

TEST_F(EntityClassRegistry, AttributesAndCallbackSlots) {
    RtEntityClass *c = RiEntityClassCreate(text("mine"));
    RtData v{};
    struct Case {
        RtInt32 attribute;
        RtStatus expected;
    };
    // Attributes 0 to 6 can be read; the neighbours 7 and -1 mark both ends of the range.
    for (const Case &k : {Case{0, RI_OK}, Case{1, RI_OK}, Case{2, RI_OK}, Case{3, RI_OK}, Case{4, RI_OK},
                          Case{5, RI_OK}, Case{6, RI_OK}, Case{7, RI_ERR_BAD_ARG}, Case{-1, RI_ERR_BAD_ARG}})
        EXPECT_EQ(RiEntityClassGetAttribute(c, k.attribute, &v), k.expected) << k.attribute;
    EXPECT_EQ(RiEntityClassGetAttribute(c, 0, &v), RI_OK);
    EXPECT_EQ(v.type, (RtType)RI_TYPE_STRING);
    EXPECT_TRUE(sameText(v.u.str, "mine"));
    EXPECT_EQ(RiEntityClassGetAttribute(c, 2, &v), RI_OK);
    EXPECT_EQ((RtEntityMask)v.u.ptr, RI_ENTITY_MASK_NONE);
    v.u.n32 = 9;
    // Setting attribute 4 writes two fields, the version and the last change.
    EXPECT_EQ(RiEntityClassSetAttribute(c, 4, &v), RI_OK);
    EXPECT_EQ(c->version, 9u);
    EXPECT_EQ(c->lastChange, 9u);
    // Attribute 5 is readable, as the table above shows, but this attempt to set it is refused.
    EXPECT_EQ(RiEntityClassSetAttribute(c, 5, &v), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiEntityClassSetAttribute(c, 2, nullptr), RI_ERR_BAD_ARG);
    // Slot 14 is the last valid one, so 15 is the first index past the end.
    for (RtInt32 slot : {-1, 15, 100}) EXPECT_EQ(RiEntityClassSetCallBack(c, slot, nullptr), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiEntityClassSetCallBack(c, 14, (RtFunc)countingDestroy), RI_OK);
    EXPECT_EQ(RiEntityClassSetCallBack(nullptr, 0, nullptr), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiEntityClassGetType(c), c->type);
    EXPECT_EQ(RiEntityClassCreate(text("")), nullptr);
    EXPECT_EQ(RiEntityClassSetIOType(nullptr, 3), RI_ERR_BAD_ARG);
}

TEST_F(EntityClassRegistry, PublicFunctionsAreHandedOutAsCallbacks) {
    struct Case {
        RtControlId id;
        RtFunc function;
    };
    for (const Case &k : {Case{0x170416u, (RtFunc)RiEntityClassCreate}, Case{0x17042Eu, (RtFunc)RiEntityCreate},
                          Case{0x170421u, (RtFunc)RiEntitySetEntity}, Case{0x17041Fu, (RtFunc)RiEntityGetChildren},
                          Case{0x170433u, (RtFunc)RiEntityRefPrepend}}) {
        // Compares addresses, so the lookup by id must return the public function itself, not a
        // wrapper around it.
        EXPECT_EQ(RiCallBackGet(k.id), k.function) << std::hex << k.id;
    }
}
