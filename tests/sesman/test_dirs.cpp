// Directories and references: the contents chain with its order, typed
// members and masks, the hidden per-type sub-directory, the root directory
// made by the first update; references with their locks, resolution by
// path, the notices when a target goes, and cycles of references.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "risesman/tree/smdirs.h"
#include "sesman_fixture.h"

namespace {

// The entity calls take names as strings of the current string set, not as plain char pointers, so
// test names pass through here first.
const void *text(const char *s) { return RiGStringCurrent()->literal(s); }

// Log filled by record. A message adds one entry to ids, but only 115 and 122 add to reasons, so
// the two vectors do not run in parallel and an index into one means nothing in the other.
struct Seen {
    std::vector<RtInt32> ids;
    std::vector<RtInt32> reasons; // the reason argument of messages 115 and 122
};
// A global, because record is a plain function and gets no pointer to the fixture. SetUp points it
// at the fixture's log; while it is null, messages are dropped.
Seen *seen;

// Message callback of the tests, installed through control 0x170003. It notes the id and answers 0
// for any message, so the tests can count notices afterwards.
RtInt32 record(RtEntity *, RtNat32, RtInt32 id, RtConstGString, RtData *, va_list arguments) {
    if (!seen) return 0;
    seen->ids.push_back(id);
    if (id == 115 || id == 122) {
        // For ids 115 and 122 four pointers come before the reason. They have to be taken off the
        // va_list in this order and with these types, or the int read last would come from the
        // wrong place.
        va_arg(arguments, void *);
        va_arg(arguments, void *);
        va_arg(arguments, void *);
        va_arg(arguments, void *);
        seen->reasons.push_back(va_arg(arguments, int));
    }
    return 0;
}

// An unchecked cast: valid just for entities whose instance is an RtDirectoryContents, not for
// mats, lamps or references.
RtDirectoryContents *contentsOf(RtEntity *d) { return (RtDirectoryContents *)d->body->instance; }

// Follows the raw next links from first, bypassing the library's own listing, so a test can see
// the links themselves and compare them with what listed returns.
std::vector<RtEntity *> chain(RtEntity *d) {
    std::vector<RtEntity *> out;
    for (RtEntity *c = contentsOf(d)->first; c; c = c->next) out.push_back(c);
    return out;
}

// Asks the library for the children and copies them out in list order. The reference list belongs
// to the caller and is released here; it starts as null, so an empty result needs no release.
std::vector<RtEntity *> listed(RtEntity *d, RtNat32 flags = 0) {
    std::vector<RtEntity *> out;
    RtEntityRef *list = nullptr;
    RiEntityGetChildren(d, RI_ENTITY_MASK_ENTITIES, flags, &list);
    for (RtEntityRef *n = list; n; n = n->next) out.push_back(n->entity);
    if (list) RiEntityRefDestroy(list);
    return out;
}

// Calls the action callback of the entity's class directly. The extra arguments travel untyped
// through the va_list, so callers must pass the exact types expected; hence the casts to RtInt32
// and (RtEntity *)nullptr at the calls.
RtStatus action(RtEntity *e, RtNat32 id, ...) {
    va_list arguments;
    va_start(arguments, id);
    auto cb = (RtEntityActionFunc)e->body->entityClass->callbacks[RI_ENTITY_CB_ACTION];
    RtStatus s = cb(e, e->body->instance, id, arguments);
    va_end(arguments);
    return s;
}

// The value is taken by copy and the callback gets the address of that copy, so a caller can
// change one field of its RtData and pass it again, as the path test does.
RtStatus setVariable(RtEntity *e, RtNat32 id, RtData value) {
    auto cb = (RtEntitySetVariableFunc)e->body->entityClass->callbacks[RI_ENTITY_CB_SET_VARIABLE];
    return cb(e, e->body->instance, id, &value);
}

// Starts from a zeroed value and expects RI_OK, so it suits only variables the class can answer; a
// refused id fails the test here.
RtData getVariable(RtEntity *e, RtNat32 id) {
    RtData value{};
    auto cb = (RtEntityGetVariableFunc)e->body->entityClass->callbacks[RI_ENTITY_CB_GET_VARIABLE];
    EXPECT_EQ(cb(e, e->body->instance, id, &value), RI_OK);
    return value;
}

// Wraps a pointer as RI_TYPE_GENERICPTR. It serves for reference targets and for directory masks
// alike, since the mask variable also takes its value in this type.
RtData pointerValue(void *p) {
    RtData v{};
    v.type = RI_TYPE_GENERICPTR;
    v.u.ptr = p;
    return v;
}

} // namespace

class DirsTest : public SessionManagerTest {
protected:
    // Two classes without callbacks or instances. They exist to have two different type numbers,
    // which the mask and the one-per-type tests need.
    RtEntityClass *mats = nullptr, *lamps = nullptr;
    Seen messages;
    void SetUp() override {
        SessionManagerTest::SetUp();
        mats = RiEntityClassCreate(text("mat"));
        lamps = RiEntityClassCreate(text("lamp"));
        RtData v{};
        v.type = RI_TYPE_FUNC;
        v.u.func = (RtFunc)record;
        // The callback goes in before seen is set, so a message sent between the two steps is
        // ignored and does not count in a test.
        RiControlSet(0x170003u, &v);
        seen = &messages;
    }
    void TearDown() override {
        // Cleared before the base class shuts down, so messages sent during the shutdown are
        // dropped and do not end up in this test's log.
        seen = nullptr;
        SessionManagerTest::TearDown();
    }
    RtEntity *mat(const char *name) { return RiEntityCreate(text(name), mats, nullptr); }
    RtEntity *lamp(const char *name) { return RiEntityCreate(text(name), lamps, nullptr); }
    RtEntity *dir(const char *name, RtEntityMask mask = RI_ENTITY_MASK_ENTITIES) {
        return RiEntityCreateDirectory(text(name), mask);
    }
    // Counts how often a message id was logged since the log was last cleared.
    RtInt32 count(RtInt32 id) const { return (RtInt32)std::count(messages.ids.begin(), messages.ids.end(), id); }
};

TEST_F(DirsTest, RootDirectoryMadeByTheFirstUpdate) {
    ASSERT_EQ(initialise(), RI_OK);
    RtEntity *root = smState->tree.root;
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->body->entityClass->type, 1u);
    EXPECT_TRUE(RiGStringCurrent()->equal(root->name, text("$Root")));
    EXPECT_EQ(contentsOf(root)->mask, RI_ENTITY_MASK_ENTITIES);
    // All nine low bits must be set: masking with 0x1FF and comparing with 0x1FF fails if even one
    // is missing, where a plain non-zero test would pass.
    EXPECT_EQ(root->body->flags & 0x1FFu, 0x1FFu); // others read, write and execute added
    EXPECT_EQ(root->body->owner, 0u);
    // A later update keeps it.
    EXPECT_EQ(RiEntityTreeCreateDefaults(&smState->tree), RI_OK);
    EXPECT_EQ(smState->tree.root, root);
    // Entities attach to it.
    RtEntity *m = mat("m");
    EXPECT_EQ(RiEntitySetEntity(root, m, nullptr, 0), RI_OK);
    EXPECT_EQ(m->parent, root);
}

TEST_F(DirsTest, AddingOrdersBySiblingAndAfterFlag) {
    // One way of inserting x into the chain a, b, c. Sibling 1 with the after flag means behind b,
    // so order {0, 1, 3, 2} reads a, b, x, c; without the flag it goes before b, giving {0, 3, 1,
    // 2}.
    struct Case {
        const char *what;
        RtNat32 flags;
        int sibling; // index into the chain a, b, c, or -1
        std::vector<int> order; // the new child is 3
    } cases[] = {
        {"no flag prepends", 0, -1, {3, 0, 1, 2}},
        {"flag 8 appends", RI_DIRECTORY_ADD_AFTER, -1, {0, 1, 2, 3}},
        {"before a sibling", 0, 1, {0, 3, 1, 2}},
        {"after a sibling", RI_DIRECTORY_ADD_AFTER, 1, {0, 1, 3, 2}},
        {"after the last", RI_DIRECTORY_ADD_AFTER, 2, {0, 1, 2, 3}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RtEntity *d = dir("d");
        RtEntity *e[4] = {mat("a"), mat("b"), mat("c"), mat("x")};
        // The after flag without a sibling appends, which builds a, b, c in reading order. Without
        // the flag the chain would come out as c, b, a and the indexes in the cases would no
        // longer fit.
        for (int i = 0; i < 3; i++) ASSERT_EQ(RiEntitySetEntity(d, e[i], nullptr, RI_SET_ENTITY_AFTER), RI_OK);
        ASSERT_EQ(RiEntitySetEntity(d, e[3], c.sibling < 0 ? nullptr : e[c.sibling], c.flags), RI_OK);
        std::vector<RtEntity *> want;
        for (int i : c.order) want.push_back(e[i]);
        EXPECT_EQ(chain(d), want);
        // The public listing has to agree with the raw links; then the count and both ends are
        // checked, as an insertion at either end could leave them stale.
        EXPECT_EQ(listed(d), want);
        EXPECT_EQ(contentsOf(d)->count, 4);
        EXPECT_EQ(chain(d).back()->next, nullptr);
        EXPECT_EQ(chain(d).front()->previous, nullptr);
        EXPECT_EQ(smEntityDestroy(d, 0), RI_OK);
    }
}

TEST_F(DirsTest, RemovingAndRepositioning) {
    RtEntity *d = dir("d");
    RtEntity *other = dir("other");
    RtEntity *a = mat("a"), *b = mat("b"), *stranger = mat("s");
    ASSERT_EQ(RiEntitySetEntity(d, a, nullptr, 0), RI_OK);
    RtDirectoryContents *r = contentsOf(d);
    // Repositioning the only child changes nothing.
    EXPECT_EQ(RiDirectoryContentsAdd(r, a, nullptr, RI_DIRECTORY_ADD_REPOSITION), RI_OK);
    EXPECT_EQ(chain(d), std::vector<RtEntity *>{a});
    // A non-member, also one chained in another directory, is refused.
    ASSERT_EQ(RiEntitySetEntity(other, stranger, nullptr, 0), RI_OK);
    // Both were prepended to other, so its chain is b, stranger, which is the order expected
    // below.
    ASSERT_EQ(RiEntitySetEntity(other, b, nullptr, 0), RI_OK);
    // b has valid links, but in another directory's chain. Removal must therefore check membership
    // in r and not just whether links exist; otherwise it would take b out of other while changing
    // the count of r.
    EXPECT_EQ(RiDirectoryContentsRemove(r, b), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiDirectoryContentsRemove(r, mat("loose")), RI_ERR_BAD_ARG);
    EXPECT_EQ(chain(d), std::vector<RtEntity *>{a});
    EXPECT_EQ(chain(other), (std::vector<RtEntity *>{b, stranger}));
    // A member cannot be chained twice.
    EXPECT_EQ(RiDirectoryContentsAdd(r, a, nullptr, 0), RI_ERR_BAD_ARG);
    EXPECT_EQ(r->count, 1);
    // A reorder through the tree.
    ASSERT_EQ(RiEntitySetEntity(d, b, nullptr, RI_SET_ENTITY_DETACH | RI_SET_ENTITY_MOVE), RI_OK);
    EXPECT_EQ(chain(d), (std::vector<RtEntity *>{b, a}));
    ASSERT_EQ(RiEntitySetEntity(d, b, a, RI_SET_ENTITY_REORDER | RI_SET_ENTITY_AFTER), RI_OK);
    EXPECT_EQ(chain(d), (std::vector<RtEntity *>{a, b}));
    EXPECT_EQ(chain(other), std::vector<RtEntity *>{stranger});
    // A null parent together with the detach flag takes the entity out of its directory without
    // destroying it; a is left with no parent.
    ASSERT_EQ(RiEntitySetEntity(nullptr, a, nullptr, RI_SET_ENTITY_DETACH), RI_OK);
    EXPECT_EQ(chain(d), std::vector<RtEntity *>{b});
    EXPECT_EQ(a->parent, nullptr);
}

TEST_F(DirsTest, TypedDirectoryKeepsOneMemberPerType) {
    RtDirectoryContents *r = RiDirectoryContentsCreate(RI_DIRECTORY_TYPED, RI_ENTITY_MASK_ENTITIES);
    ASSERT_NE(r, nullptr);
    // The entity is made from the directory class by hand, because the contents have to carry the
    // typed flag and RiEntityCreateDirectory takes only a name and a mask.
    RtEntity *d = RiEntityCreate(text("typed"), smDirectoryArea.directoryClass, r);
    EXPECT_EQ(r->present, RI_ENTITY_MASK_NONE);
    RtEntity *first = mat("first"), *second = mat("second"), *l = lamp("l");
    ASSERT_EQ(RiEntitySetEntity(d, first, nullptr, 0), RI_OK);
    ASSERT_EQ(RiEntitySetEntity(d, l, nullptr, 0), RI_OK);
    // Attaching a second mat replaces the first, which is destroyed and not merely detached. The
    // chain goes from l, first to second, l, since the new member is put in front.
    ASSERT_EQ(RiEntitySetEntity(d, second, nullptr, 0), RI_OK);
    EXPECT_TRUE(RiEntityIsDestroyed(first));
    EXPECT_EQ(chain(d), (std::vector<RtEntity *>{second, l}));
    RtEntity *got = nullptr;
    EXPECT_EQ(action(d, RI_DIRECTORY_ACTION_GET_MEMBER, (RtInt32)mats->type, &got), RI_OK);
    EXPECT_EQ(got, second);
    // Repositioning a member keeps it.
    ASSERT_EQ(RiEntitySetEntity(d, second, l, RI_SET_ENTITY_REORDER | RI_SET_ENTITY_AFTER), RI_OK);
    EXPECT_FALSE(RiEntityIsDestroyed(second));
    EXPECT_EQ(chain(d), (std::vector<RtEntity *>{l, second}));
    // The member of a type goes with action 0x800D and no entity.
    EXPECT_EQ(action(d, RI_DIRECTORY_ACTION_SET_MEMBER, (RtInt32)lamps->type, (RtEntity *)nullptr), RI_OK);
    EXPECT_TRUE(RiEntityIsDestroyed(l));
    // The present mask has to follow the members: after the lamp goes its bit is clear, and after
    // the last detach below the mask is back to RI_ENTITY_MASK_NONE.
    EXPECT_EQ(RiEntityMaskTest(r->present, (RtInt32)lamps->type), 0);
    ASSERT_EQ(RiEntitySetEntity(nullptr, second, nullptr, RI_SET_ENTITY_DETACH), RI_OK);
    EXPECT_EQ(r->present, RI_ENTITY_MASK_NONE);
}

TEST_F(DirsTest, HiddenSubDirectoryHoldsPerTypeMembers) {
    RtEntity *d = dir("d");
    // Starts as a real entity so that the null found afterwards proves the action wrote its
    // result. A missing member is reported as RI_OK with null, not as an error.
    RtEntity *got = mat("placeholder");
    EXPECT_EQ(action(d, RI_DIRECTORY_ACTION_GET_MEMBER, (RtInt32)mats->type, &got), RI_OK);
    EXPECT_EQ(got, nullptr);
    RtEntity *visible = lamp("visible");
    ASSERT_EQ(RiEntitySetEntity(d, visible, nullptr, 0), RI_OK);
    RtEntity *m1 = mat("m1"), *m2 = mat("m2");
    // In an untyped directory the per-type member is not chained in d itself. Setting it makes the
    // hidden sub-directory on demand, and m1 becomes a child of that, with d as its grandparent.
    EXPECT_EQ(action(d, RI_DIRECTORY_ACTION_SET_MEMBER, (RtInt32)mats->type, m1), RI_OK);
    RtEntity *hidden = contentsOf(d)->hidden;
    ASSERT_NE(hidden, nullptr);
    EXPECT_EQ(hidden->parent, d);
    EXPECT_TRUE(hidden->body->flags & RI_ENTITY_FLAG_HIDDEN);
    EXPECT_EQ(m1->parent, hidden);
    EXPECT_EQ(action(d, RI_DIRECTORY_ACTION_SET_MEMBER, (RtInt32)mats->type, m2), RI_OK);
    EXPECT_TRUE(RiEntityIsDestroyed(m1));
    EXPECT_EQ(action(d, RI_DIRECTORY_ACTION_GET_MEMBER, (RtInt32)mats->type, &got), RI_OK);
    EXPECT_EQ(got, m2);
    // Listed only when hidden entities are asked for (offered last, so first).
    EXPECT_EQ(listed(d), std::vector<RtEntity *>{visible});
    EXPECT_EQ(listed(d, RI_CHILDREN_HIDDEN), (std::vector<RtEntity *>{hidden, visible}));
    // A member of the wrong type is refused.
    EXPECT_EQ(action(d, RI_DIRECTORY_ACTION_SET_MEMBER, (RtInt32)mats->type, lamp("wrong")), RI_ERR_BAD_ARG);
    // Type 0 is refused even with a null entity, which for a valid type would be a request to
    // remove the member.
    EXPECT_EQ(action(d, RI_DIRECTORY_ACTION_SET_MEMBER, 0, (RtEntity *)nullptr), RI_ERR_BAD_ARG);
    // Destroying d reaches through the hidden sub-directory: both it and the member inside it go
    // too.
    EXPECT_EQ(smEntityDestroy(d, 0), RI_OK);
    EXPECT_TRUE(RiEntityIsDestroyed(m2));
    EXPECT_TRUE(RiEntityIsDestroyed(hidden));
}

TEST_F(DirsTest, MaskDecidesWhatMayBeAttached) {
    const RtEntityMask onlyMats = RiEntityMaskFromType((RtInt32)mats->type);
    RtEntity *d = dir("d", onlyMats);
    RtEntity *m = mat("m"), *l = lamp("l");
    EXPECT_EQ(RiEntitySetEntity(d, m, nullptr, 0), RI_OK);
    // A refused attach must leave no trace: l keeps its null parent and the chain still holds just
    // m.
    EXPECT_EQ(RiEntitySetEntity(d, l, nullptr, 0), RI_ERR_BAD_ARG);
    EXPECT_EQ(l->parent, nullptr);
    EXPECT_EQ(chain(d), std::vector<RtEntity *>{m});
    // A forced attach lets it in and keeps the mask.
    EXPECT_EQ(RiDirectoryAttachForced(d, l), RI_OK);
    EXPECT_EQ(l->parent, d);
    EXPECT_EQ(contentsOf(d)->mask, onlyMats);
    // The mask variable replaces the mask; children are not tested again.
    EXPECT_EQ(setVariable(d, RI_DIRECTORY_VAR_MASK, pointerValue((void *)RI_ENTITY_MASK_ENTITIES)), RI_OK);
    EXPECT_EQ(getVariable(d, 25).u.ptr, (void *)RI_ENTITY_MASK_ENTITIES);
    RtData wrong{};
    wrong.type = RI_TYPE_NAT32;
    // A known variable with a value of the wrong type gives RI_ERR_BAD_ARG, while the id in the
    // following check gives status 2, so a caller can tell the two apart.
    EXPECT_EQ(setVariable(d, RI_DIRECTORY_VAR_MASK, wrong), RI_ERR_BAD_ARG);
    EXPECT_EQ(setVariable(d, 0x108002u, wrong), 2u);
}

TEST_F(DirsTest, CreatorsAndTheirPublicCallbacks) {
    // A reference needs a target at creation; without one no entity is made.
    EXPECT_EQ(RiEntityCreateReference(text("r"), nullptr), nullptr);
    EXPECT_EQ(RiCallBackGet(0x170410u), (RtFunc)RiEntityCreateDirectory);
    EXPECT_EQ(RiCallBackGet(0x17040Fu), (RtFunc)RiEntityCreateReference);
}

TEST_F(DirsTest, ReferenceHoldsItsTargetLocked) {
    RtEntity *target = mat("target");
    // With a null name the reference takes over the name of its target, checked below. Creating it
    // puts one lock on the target, and destroying it gives that lock back.
    RtEntity *r = RiEntityCreateReference(nullptr, target);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(target->body->lockCount, 1);
    EXPECT_TRUE(RiGStringCurrent()->equal(r->name, text("target")));
    EXPECT_EQ(RiEntityResolveFull(r), target);
    // Asking a reference for its type answers with the type of the entity it leads to, not with
    // that of references.
    EXPECT_EQ(RiEntityGetType(r, nullptr), mats->type);
    EXPECT_EQ(smEntityDestroy(r, 0), RI_OK);
    EXPECT_EQ(target->body->lockCount, 0);
}

TEST_F(DirsTest, ReferenceResolvesByPath) {
    ASSERT_EQ(initialise(), RI_OK);
    RtEntity *root = smState->tree.root;
    RtEntity *a = mat("a"), *b = mat("b");
    ASSERT_EQ(RiEntitySetEntity(root, a, nullptr, 0), RI_OK);
    ASSERT_EQ(RiEntitySetEntity(root, b, nullptr, 0), RI_OK);
    RtEntity *r = RiEntityCreateReference(text("r"), a);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(RiEntitySetEntity(root, r, nullptr, 0), RI_OK);
    // A new path drops the target; the next query finds the new one.
    RtData path{};
    path.type = RI_TYPE_STRING;
    path.u.str = (char *)text("$Root/b");
    // Setting a path releases the old target at once, but the new one is not locked until
    // something asks for it: a drops to 0 here, and b reaches 1 after the target is read.
    EXPECT_EQ(setVariable(r, RI_REFERENCE_VAR_PATH, path), RI_OK);
    EXPECT_EQ(a->body->lockCount, 0);
    EXPECT_EQ(getVariable(r, RI_REFERENCE_VAR_TARGET).u.ptr, b);
    EXPECT_EQ(b->body->lockCount, 1);
    EXPECT_TRUE(RiGStringCurrent()->equal(getVariable(r, RI_REFERENCE_VAR_PATH).u.str, text("$Root/b")));
    // A path that names nothing resolves to null.
    path.u.str = (char *)text("$Root/none");
    // The path is accepted although nothing has that name; the failure shows later as a null
    // result. A null string, in contrast, is refused when it is set.
    EXPECT_EQ(setVariable(r, RI_REFERENCE_VAR_PATH, path), RI_OK);
    EXPECT_EQ(RiEntityResolveFull(r), nullptr);
    EXPECT_EQ(b->body->lockCount, 0);
    path.u.str = nullptr;
    EXPECT_EQ(setVariable(r, RI_REFERENCE_VAR_PATH, path), RI_ERR_BAD_ARG);
}

TEST_F(DirsTest, DestroyedTargetTellsReferencesAndTheirReferences) {
    RtEntity *target = mat("target");
    RtEntity *r1 = RiEntityCreateReference(text("r1"), target);
    RtEntity *r2 = RiEntityCreateReference(text("r2"), target);
    // The graph is r1 and r2 to target, and rr to r1. The notice therefore gives two messages 115
    // for the direct references and one 122 for rr, which stands one step further away.
    RtEntity *rr = RiEntityCreateReference(text("rr"), r1);
    ASSERT_TRUE(r1 && r2 && rr);
    messages.ids.clear();
    // The notice is sent by hand and target itself stays alive. The references still resolve to
    // null afterwards, so they let go because of the notice and not because the entity vanished.
    EXPECT_EQ(RiReferencesNotifyTarget(target, text("target"), 102), RI_OK);
    EXPECT_EQ(count(115), 2);
    EXPECT_EQ(count(122), 1);
    for (RtInt32 reason : messages.reasons) EXPECT_EQ(reason, 102);
    EXPECT_EQ(RiEntityResolveFull(r1), nullptr);
    EXPECT_EQ(RiEntityResolveFull(r2), nullptr);
    // An entity that no reference points to gives RI_ERR_BAD_ARG, so this status can simply mean
    // there was nobody to tell.
    EXPECT_EQ(RiReferencesNotifyTarget(mat("unreferenced"), text("x"), 102), RI_ERR_BAD_ARG);
}

TEST_F(DirsTest, ReferenceCycleResolvesToNullAndNoticesEnd) {
    RtEntity *x = mat("x");
    RtEntity *a = RiEntityCreateReference(text("a"), x);
    RtEntity *b = RiEntityCreateReference(text("b"), a);
    ASSERT_TRUE(a && b);
    // Turning a from x to b closes the loop a to b to a. The lock on x is given up in the same
    // step.
    ASSERT_EQ(setVariable(a, RI_REFERENCE_VAR_TARGET, pointerValue(b)), RI_OK);
    EXPECT_EQ(x->body->lockCount, 0);
    messages.ids.clear();
    // Resolution must notice the loop and stop with null, raising message 108 once and not once
    // per turn.
    EXPECT_EQ(RiEntityResolveFull(a), nullptr);
    EXPECT_EQ(count(108), 1);
    // Change notices along the cycle tell each reference once and end.
    messages.ids.clear();
    EXPECT_EQ(RiReferencesNotifyChange(a, x, text("x"), 106), RI_OK);
    // b refers to a, and a refers to b, so a notice starting at a reaches both: two messages,
    // after which the walk must stop instead of reaching b again.
    EXPECT_EQ(count(122), 2);
    messages.ids.clear();
    RiReferencesNotifyTarget(a, text("a"), 116);
    // Only an upper bound is checked, since the point is that the walk ends; how the notices split
    // between the two ids is left open.
    EXPECT_LE(count(115) + count(122), 3);
    EXPECT_EQ(RiReferencesMarkModified(a), RI_OK);
    // a is destroyed while b still refers to it. Both calls must succeed, so taking the loop apart
    // may not depend on order or run in circles.
    EXPECT_EQ(smEntityDestroy(a, 0), RI_OK);
    EXPECT_EQ(smEntityDestroy(b, 0), RI_OK);
}
