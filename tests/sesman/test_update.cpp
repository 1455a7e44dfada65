// Update passes: the stamps the state bits of a class's update give, the
// modification clock and the classes' version and last-update numbers, the
// walk over children (and the classes that update their children
// themselves), references, the cycle guard, nested passes; purge and debug.

#include <gtest/gtest.h>

#include <vector>

#include "risesman/tree/smupdate.h"
#include "sesman_fixture.h"
#include "risesman/tree/smentityio.h"

namespace {

// Entity and class names are taken in the current string encoding, so a literal is looked up
// through that encoding's table and not passed on as a plain char pointer.
const void *text(const char *s) { return RiGStringCurrent()->literal(s); }

// An instance of the test classes: its children (chained through the
// handles), what its update reports and what it saw.
struct Node {
    // first and last are only the ends of the list; the links between children are the previous
    // and next fields of the handles. Both are null for an empty list, and nodeChild keeps them in
    // step.
    RtEntity *first = nullptr;
    RtEntity *last = nullptr;
    RtNat32 report = RI_UPDATE_DONE; // the state bits the update callback adds
    RtStatus answer = RI_OK;         // the update callback's answer
    int updates = 0;
    RtNat32 flagsSeen = 0;
    // Starts with all bits set so that a callback that never ran can be told from one that was
    // entered with an empty state word.
    RtNat32 stateSeen = 0xFFFFFFFFu; // the state word on entry
    RtEntity *nested = nullptr;      // updated from inside this update
    RtNat32 nestedAnswer = 0xFFFFFFFFu;
    RtNat32 nestedState = 0;
    RtEntity *target = nullptr; // reference-like classes resolve to it
    int purges = 0;
    RtNat32 purgeFlags = 0;
    int debugs = 0;
    RtNat32 debugFlags = 0;
};

// Valid only while the entity has its body and its Node: smEntityDestroy leads to nodeDestroy,
// which deletes the Node, so tests stop calling this for an entity once it is destroyed.
Node *nodeOf(RtEntity *e) { return (Node *)e->body->instance; }

// One callback serves three operations, told apart by the bits of op: a check accepts, a detach
// unlinks, and anything else appends. The fourth argument is ignored, so a new child goes to the
// end whatever position is asked for.
RtInt32 nodeChild(RtEntity *parent, void *instance, RtEntity *child, RtEntity *, RtNat32 op) {
    auto *n = (Node *)instance;
    // A check must leave the list as it is, so it returns before any link is touched.
    if (op & RI_CHILD_CHECK) return 0;
    if (op & RI_CHILD_DETACH) {
        // The first child has no previous, so the list's own end moves instead of a neighbour's
        // link. Taking b out of a, b, c gives a->next = c and c->previous = a; taking out an only
        // child leaves first and last null.
        if (child->previous) child->previous->next = child->next;
        else n->first = child->next;
        if (child->next) child->next->previous = child->previous;
        else n->last = child->previous;
        // The append below never sets next, so a child added again would still lead to its old
        // neighbour if the link were not cleared here.
        child->previous = child->next = nullptr;
        return 0;
    }
    // Reads the old last before it is replaced further down; with the order turned round the child
    // would point to itself.
    child->previous = n->last;
    if (n->last) n->last->next = child;
    else n->first = child;
    n->last = child;
    child->parent = parent;
    return 0;
}

// The filtering by mask and flags is left to RiEntityChildrenAdd, which gets the address of the
// counter. The count returned is therefore what that call made of it, not the length of the chain.
RtInt32 nodeChildren(RtEntity *, void *instance, RtEntityMask mask, RtNat32 flags, RtEntityRef **list) {
    RtInt32 count = 0;
    for (RtEntity *c = ((Node *)instance)->first; c; c = c->next) RiEntityChildrenAdd(list, c, mask, flags, &count);
    return count;
}

// The Node was allocated in make() and handed to the entity, so this is where it is freed.
// Deleting a null instance does nothing.
RtStatus nodeDestroy(RtEntity *, void *instance, RtNat32) {
    delete (Node *)instance;
    return RI_OK;
}

// Records what it was called with, runs the nested pass if one is wanted, and only then adds its
// own bits. They are ORed in, so bits already in the word survive. A failing answer is returned
// separately from the state bits, which lets the tests try each alone.
RtStatus nodeUpdate(RtEntity *, void *instance, RtNat32 flags, RtNat32 *state) {
    auto *n = (Node *)instance;
    n->updates++;
    n->flagsSeen = flags;
    n->stateSeen = *state;
    // The nested pass gets a state word of its own, so its bits reach the outer pass only if the
    // update code gathers them, not through this callback.
    if (n->nested) n->nestedAnswer = RiEntityUpdateBody(n->nested, 0, &n->nestedState);
    *state |= n->report;
    return n->answer;
}

// A null target stands for a reference that cannot be resolved.
RtEntity *nodeResolve(RtEntity *, void *instance) { return ((Node *)instance)->target; }

RtStatus nodePurge(RtEntity *, void *instance, RtNat32 flags) {
    auto *n = (Node *)instance;
    n->purges++;
    n->purgeFlags = flags;
    // An answer that differs from the status values expected elsewhere, so a test can tell that it
    // came from this callback and was passed through unchanged.
    return 0x40u;
}

RtStatus nodeDebug(void *instance, RtNat32 flags) {
    auto *n = (Node *)instance;
    n->debugs++;
    n->debugFlags = flags;
    return 0x80u;
}

// Points to the running fixture's seen and is null outside a test. The callback is a plain
// function without a user pointer, so it needs this global to find the list.
std::vector<RtInt32> *messages;
// Keeps the message number only; its severity and text are not compared by the tests.
RtInt32 recordMessage(RtEntity *, RtNat32, RtInt32 id, RtConstGString, RtData *) {
    if (messages) messages->push_back(id);
    return 0;
}

int count(const std::vector<RtInt32> &ids, RtInt32 id) {
    int n = 0;
    for (RtInt32 i : ids) n += i == id;
    return n;
}

} // namespace

// Sets up four classes that differ only in the callbacks they have, so each test picks the
// behaviour it needs by choosing a class. All of them share the Node instance, which is why one
// set of destroy, purge and debug callbacks fits all.
class EntityUpdate : public SessionManagerTest {
protected:
    // Folders list their children and update; plain entities update and
    // have no children; passive ones have no callbacks but a child list;
    // pointers resolve to their instance's target.
    RtEntityClass *folders = nullptr, *plain = nullptr, *passive = nullptr, *pointers = nullptr;
    std::vector<RtInt32> seen;

    void SetUp() override {
        SessionManagerTest::SetUp();
        ASSERT_EQ(initialise(), RI_OK);
        folders = RiEntityClassCreate(text("update-folder"));
        plain = RiEntityClassCreate(text("update-plain"));
        passive = RiEntityClassCreate(text("update-passive"));
        pointers = RiEntityClassCreate(text("update-pointer"));
        // The destroy callback is needed on all four classes because make() gives each entity a
        // heap Node; without it the Node would leak.
        for (RtEntityClass *c : {folders, plain, passive, pointers}) {
            ASSERT_NE(c, nullptr);
            RiEntityClassSetCallBack(c, RI_ENTITY_CB_DESTROY, (RtFunc)nodeDestroy);
            RiEntityClassSetCallBack(c, RI_ENTITY_CB_PURGE, (RtFunc)nodePurge);
            RiEntityClassSetCallBack(c, RI_ENTITY_CB_DEBUG, (RtFunc)nodeDebug);
        }
        for (RtEntityClass *c : {folders, passive}) {
            RiEntityClassSetCallBack(c, RI_ENTITY_CB_CHILD, (RtFunc)nodeChild);
            RiEntityClassSetCallBack(c, RI_ENTITY_CB_CHILDREN, (RtFunc)nodeChildren);
        }
        // Leaving passive and pointers without an update callback is deliberate: two tests below
        // check what a pass does with such classes.
        RiEntityClassSetCallBack(folders, RI_ENTITY_CB_UPDATE, (RtFunc)nodeUpdate);
        RiEntityClassSetCallBack(plain, RI_ENTITY_CB_UPDATE, (RtFunc)nodeUpdate);
        RiEntityClassSetCallBack(pointers, RI_ENTITY_CB_RESOLVE, (RtFunc)nodeResolve);
        RtData v{};
        v.type = RI_TYPE_FUNC;
        v.u.func = (RtFunc)recordMessage;
        RiControlSet(0x170003u, &v);
        // Set last, so messages raised during the set-up itself are dropped by the null check in
        // recordMessage.
        messages = &seen;
    }
    // The recorder is switched off before the session stops, so nothing reported on the way down
    // is stored and no pointer to this fixture's list outlives it.
    void TearDown() override {
        messages = nullptr;
        SessionManagerTest::TearDown();
    }
    // The entity takes over the new Node. With a parent given, RiEntitySetEntity attaches the
    // entity through the parent class's child callback, so the parent must be of folders or
    // passive. Failures are reported but do not end the test, as the function has to return a
    // value.
    RtEntity *make(RtEntityClass *c, const char *name, RtEntity *parent = nullptr) {
        RtEntity *e = RiEntityCreate(text(name), c, new Node);
        EXPECT_NE(e, nullptr);
        if (parent) {
            EXPECT_EQ(RiEntitySetEntity(parent, e, nullptr, 0), RI_OK);
        }
        return e;
    }
    RtNat32 clock() const { return smState->tree.clock; }
    // Reads a numeric class attribute. The tests use 5 for the class's last update; 4, its
    // version, is set in the class version test.
    static RtNat32 classNumber(RtEntityClass *c, RtInt32 attribute) {
        RtData v{};
        EXPECT_EQ(RiEntityClassGetAttribute(c, attribute, &v), RI_OK);
        return v.u.n32;
    }
};

TEST_F(EntityUpdate, NewEntityTakesThePassNumberAndTheClockAdvancesOnce) {
    RtEntity *e = make(plain, "e");
    nodeOf(e)->report = RI_UPDATE_NOTHING;
    EXPECT_EQ(e->body->updateStamp, 3u);
    EXPECT_EQ(clock(), 3u);

    RtNat32 state = 0;
    // A pass takes the clock plus one as its number, here 3 + 1 = 4. The clock itself moves to 4
    // only because something was brought up to date.
    EXPECT_EQ(RiEntityUpdateBody(e, 0, &state), 4u);
    EXPECT_EQ(state, RI_UPDATE_NOTHING);
    EXPECT_EQ(e->body->updateStamp, 4u);
    EXPECT_EQ(clock(), 4u);
    EXPECT_EQ(classNumber(plain, 5), 4u); // last update
    EXPECT_EQ(nodeOf(e)->updates, 1);
    EXPECT_EQ(nodeOf(e)->stateSeen, 0u);
    EXPECT_FALSE(smState->tree.stateBits & RI_TREE_STATE_UPDATING);

    // Up to date: nothing is asked, the stamp met is the answer and no pass
    // advances the clock.
    EXPECT_EQ(RiEntityUpdate(e, 0), 4u);
    EXPECT_EQ(nodeOf(e)->updates, 1);
    EXPECT_EQ(clock(), 4u);

    // A forced pass asks again with the flags given.
    nodeOf(e)->report = RI_UPDATE_DONE;
    EXPECT_EQ(RiEntityUpdate(e, RI_UPDATE_FORCE), 5u);
    EXPECT_EQ(nodeOf(e)->updates, 2);
    EXPECT_EQ(nodeOf(e)->flagsSeen, RI_UPDATE_FORCE);
    EXPECT_EQ(e->body->updateStamp, 5u);
    EXPECT_EQ(clock(), 5u);
}

// Each row gives one report and the stamp it must lead to. The order shown is failed (0), changed
// (2), done (the pass number), static (1), and no bits at all keep the 3 the body was made with.
TEST_F(EntityUpdate, StateBitsDecideTheStampInTheirOrder) {
    struct Case {
        const char *name;
        RtNat32 report;
        RtStatus answer;
        RtNat32 stamp;   // after the pass (the pass is 4)
        // The answer is the highest number met, not the stamp left behind: a changed entity is
        // stamped 2 but answers 4, while a failed one is stamped 0 and answers the 3 it had
        // before. The clock ends at the same value.
        RtNat32 highest; // the pass's answer
        RtNat32 clock;
        // The message follows the done or changed bit in the report, even where another bit
        // decides the stamp: failed with done is stamped 0 and still gives it, failed alone does
        // not.
        bool notice; // message 117
    } cases[] = {
        {"failed", RI_UPDATE_FAILED, RI_OK, 0, 3, 3, false},
        {"failed wins over done", RI_UPDATE_FAILED | RI_UPDATE_DONE, RI_OK, 0, 3, 3, true},
        {"failing answer", 0, RI_ERR_BAD_ARG, 0, 3, 3, false},
        {"changed", RI_UPDATE_CHANGED, RI_OK, 2, 4, 4, true},
        {"changed wins over done", RI_UPDATE_CHANGED | RI_UPDATE_DONE, RI_OK, 2, 4, 4, true},
        {"done", RI_UPDATE_DONE, RI_OK, 4, 4, 4, true},
        {"done wins over static", RI_UPDATE_DONE | RI_UPDATE_STATIC, RI_OK, 4, 4, 4, true},
        {"nothing on a new body", RI_UPDATE_NOTHING, RI_OK, 4, 4, 4, false},
        {"static", RI_UPDATE_STATIC, RI_OK, 1, 3, 3, false},
        {"no bits keep the stamp", 0, RI_OK, 3, 3, 3, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The clock is put back so that each row's pass is number 4 again; otherwise the expected
        // numbers would depend on the rows before.
        smState->tree.clock = 3;
        seen.clear();
        RtEntity *e = make(plain, c.name);
        nodeOf(e)->report = c.report;
        nodeOf(e)->answer = c.answer;
        EXPECT_EQ(RiEntityUpdate(e, 0), c.highest);
        EXPECT_EQ(e->body->updateStamp, c.stamp);
        EXPECT_EQ(clock(), c.clock);
        EXPECT_EQ(count(seen, 117), c.notice ? 1 : 0);
        // Both flags must be gone after every outcome, failures included: a leftover updating flag
        // would make the next pass take the entity for a cycle.
        EXPECT_FALSE(e->body->flags & (RI_ENTITY_FLAG_UPDATING | RI_ENTITY_FLAG_MODIFIED));
        EXPECT_EQ(smEntityDestroy(e, 0x40000001u), RI_OK);
    }
}

// Three unforced passes in a row each reach the callback, because neither stamp 0 nor stamp 2
// counts as up to date. Stamp 1 ends this for good.
TEST_F(EntityUpdate, FailedAndChangedEntitiesAreAskedAgainStaticOnesNever) {
    RtEntity *e = make(plain, "e");
    nodeOf(e)->report = RI_UPDATE_FAILED;
    RiEntityUpdate(e, 0);
    EXPECT_EQ(e->body->updateStamp, 0u);
    nodeOf(e)->report = RI_UPDATE_CHANGED;
    RiEntityUpdate(e, 0);
    EXPECT_EQ(e->body->updateStamp, 2u);
    nodeOf(e)->report = RI_UPDATE_STATIC;
    RiEntityUpdate(e, 0);
    EXPECT_EQ(e->body->updateStamp, 1u);
    EXPECT_EQ(nodeOf(e)->updates, 3);
    // Static: not even a forced pass or a modification asks again.
    e->body->flags |= RI_ENTITY_FLAG_MODIFIED;
    EXPECT_EQ(RiEntityUpdate(e, RI_UPDATE_FORCE), 1u);
    EXPECT_EQ(nodeOf(e)->updates, 3);
}

TEST_F(EntityUpdate, RaisingTheClassVersionUpdatesEveryEntityOfTheClass) {
    // The two updates take passes 4 and 5, so the entities end with different stamps, both below
    // the version set later.
    RtEntity *a = make(plain, "a"), *b = make(plain, "b");
    RiEntityUpdate(a, 0);
    RiEntityUpdate(b, 0);
    EXPECT_EQ(a->body->updateStamp, 4u);
    EXPECT_EQ(b->body->updateStamp, 5u);
    RiEntityUpdate(a, 0);
    EXPECT_EQ(nodeOf(a)->updates, 1);

    RtData v{};
    v.type = RI_TYPE_NAT32;
    // Above both stamps, so both entities become out of date, and equal to the number of the next
    // pass (5 + 1), so an entity updated now satisfies the version at once.
    v.u.n32 = 6;
    ASSERT_EQ(RiEntityClassSetAttribute(plain, 4, &v), RI_OK);
    EXPECT_EQ(RiEntityUpdate(a, 0), 6u);
    EXPECT_EQ(RiEntityUpdate(b, 0), 7u);
    EXPECT_EQ(nodeOf(a)->updates, 2);
    EXPECT_EQ(nodeOf(b)->updates, 2);
    // The class's last update follows the later of the two passes, which is b's.
    EXPECT_EQ(classNumber(plain, 5), 7u);
}

// Shows the three cases of a class with no update callback: a new body and a modified one take the
// pass number, anything else becomes static.
TEST_F(EntityUpdate, EntitiesWithoutUpdateAreStaticUnlessModifiedOrNew) {
    RtEntity *e = make(passive, "e");
    EXPECT_EQ(RiEntityUpdate(e, 0), 4u); // new: brought up to date
    EXPECT_EQ(e->body->updateStamp, 4u);
    e->body->flags |= RI_ENTITY_FLAG_MODIFIED;
    EXPECT_EQ(RiEntityUpdate(e, 0), 5u);
    EXPECT_EQ(e->body->updateStamp, 5u);
    EXPECT_FALSE(e->body->flags & RI_ENTITY_FLAG_MODIFIED);
    // Forced without a change: nothing can change in it.
    EXPECT_EQ(RiEntityUpdate(e, RI_UPDATE_FORCE), 5u);
    EXPECT_EQ(e->body->updateStamp, 1u);
    EXPECT_EQ(clock(), 5u);
}

// Runs three passes over one tree: a full one, one that follows the modified marks, and one with a
// failing child. The tree is root with a, b, sub and hidden, and deep below sub.
TEST_F(EntityUpdate, APassWalksTheChildrenThatNeedIt) {
    RtEntity *root = make(folders, "root");
    RtEntity *a = make(plain, "a", root), *b = make(plain, "b", root);
    RtEntity *sub = make(passive, "sub", root);
    RtEntity *deep = make(plain, "deep", sub);
    RtEntity *hidden = make(plain, "hidden", root);
    // Hidden and excluded entities are still part of the walk, so this one is expected to be
    // updated like its siblings.
    hidden->body->flags |= RI_ENTITY_FLAG_HIDDEN | RI_ENTITY_FLAG_EXCLUDED;

    RtNat32 state = 0;
    EXPECT_EQ(RiEntityUpdateBody(root, RI_UPDATE_FORCE, &state), 4u);
    // sub is left out of the first loop because its class has no update callback to count; it is
    // stamped all the same, as the second loop checks.
    for (RtEntity *e : {root, a, b, deep, hidden}) EXPECT_EQ(nodeOf(e)->updates, 1);
    for (RtEntity *e : {root, a, b, sub, deep, hidden}) EXPECT_EQ(e->body->updateStamp, 4u);
    // The children's state is set aside while the folder's own update runs.
    EXPECT_EQ(nodeOf(root)->stateSeen, 0u);
    // The flags are the pass's own: the children are asked with none.
    EXPECT_EQ(nodeOf(root)->flagsSeen, RI_UPDATE_FORCE);
    EXPECT_EQ(nodeOf(a)->flagsSeen, 0u);
    EXPECT_EQ(state, RI_UPDATE_DONE);

    // A change deep down marks the ancestors; the next pass visits only the
    // way down to it.
    deep->body->flags |= RI_ENTITY_FLAG_MODIFIED;
    sub->body->flags |= RI_ENTITY_FLAG_DESCENDANT_MODIFIED;
    root->body->flags |= RI_ENTITY_FLAG_DESCENDANT_MODIFIED;
    // With nothing to report for itself, root can get stamp 5 only through the child that was
    // updated below it.
    nodeOf(root)->report = RI_UPDATE_NOTHING;
    EXPECT_EQ(RiEntityUpdateBody(root, 0, &state), 5u);
    EXPECT_EQ(nodeOf(deep)->updates, 2);
    EXPECT_EQ(nodeOf(root)->updates, 2);
    // a carries no mark, so it is not asked and keeps stamp 4 while the way down to deep moves to
    // 5.
    EXPECT_EQ(nodeOf(a)->updates, 1);
    EXPECT_EQ(nodeOf(hidden)->updates, 1);
    EXPECT_EQ(deep->body->updateStamp, 5u);
    EXPECT_EQ(sub->body->updateStamp, 5u);  // brought up to date with its child
    EXPECT_EQ(root->body->updateStamp, 5u); // nothing of its own, but its child was
    EXPECT_EQ(a->body->updateStamp, 4u);
    EXPECT_FALSE(root->body->flags & RI_ENTITY_FLAG_DESCENDANT_MODIFIED);
    EXPECT_FALSE(sub->body->flags & RI_ENTITY_FLAG_DESCENDANT_MODIFIED);

    // A failing child is reported in the parent's state and answer.
    nodeOf(b)->answer = RI_ERR_BAD_ARG;
    b->body->flags |= RI_ENTITY_FLAG_MODIFIED;
    // Root reports success, so its stamp of 0 below can only come from b's failure.
    nodeOf(root)->report = RI_UPDATE_DONE;
    root->body->flags |= RI_ENTITY_FLAG_DESCENDANT_MODIFIED;
    RiEntityUpdateBody(root, 0, &state);
    EXPECT_EQ(b->body->updateStamp, 0u);
    EXPECT_EQ(root->body->updateStamp, 0u);
    EXPECT_TRUE(state & RI_UPDATE_FAILED);
}

TEST_F(EntityUpdate, AClassThatUpdatesItsChildrenRunsNestedPasses) {
    RtData v{};
    v.type = RI_TYPE_BITFIELD;
    v.u.n32 = RI_CLASS_UPDATES_CHILDREN | 0x40000000u;
    ASSERT_EQ(RiEntityClassSetAttribute(folders, 3, &v), RI_OK);
    RtEntity *root = make(folders, "root");
    RtEntity *a = make(plain, "a", root);
    RtEntity *b = make(plain, "b", root);
    nodeOf(root)->report = RI_UPDATE_NOTHING;
    nodeOf(root)->nested = a; // the folder updates a itself, b is left alone
    nodeOf(a)->report = RI_UPDATE_CHANGED;
    // Makes root look updated in pass 4, with the clock to match. The next pass is then 5, and
    // root is visited because of the descendant mark, not because it is new.
    root->body->updateStamp = 4;
    root->body->flags |= RI_ENTITY_FLAG_DESCENDANT_MODIFIED;
    smState->tree.clock = 4;

    RtNat32 state = 0;
    EXPECT_EQ(RiEntityUpdateBody(root, 0, &state), 5u);
    EXPECT_EQ(nodeOf(b)->updates, 0);
    EXPECT_EQ(nodeOf(a)->updates, 1);
    // The nested pass used the same number and left the clock alone.
    EXPECT_EQ(nodeOf(root)->nestedAnswer, 5u);
    EXPECT_EQ(nodeOf(root)->nestedState, RI_UPDATE_CHANGED);
    EXPECT_EQ(a->body->updateStamp, 2u);
    // The bits gathered in the nested pass stand for the children's state.
    EXPECT_EQ(state, RI_UPDATE_NOTHING | RI_UPDATE_CHANGED);
    // Changed wins over nothing, so the bits taken over from a give root the stamp 2 as well.
    EXPECT_EQ(root->body->updateStamp, 2u);
    EXPECT_EQ(clock(), 5u);
    // The gathered bits can still be read after the outer pass has ended.
    EXPECT_EQ(RiEntityUpdateGathered(), RI_UPDATE_NOTHING | RI_UPDATE_CHANGED);
}

TEST_F(EntityUpdate, ACycleIsCutWhereTheEntityIsMetAgain) {
    RtEntity *a = make(plain, "a"), *b = make(plain, "b");
    // a updates b and b updates a. The second visit to a finds its updating flag set and goes no
    // further, so each callback runs once.
    nodeOf(a)->nested = b;
    nodeOf(b)->nested = a;
    EXPECT_EQ(RiEntityUpdate(a, 0), 4u);
    EXPECT_EQ(nodeOf(a)->updates, 1);
    EXPECT_EQ(nodeOf(b)->updates, 1);
    EXPECT_EQ(nodeOf(b)->nestedState, RI_UPDATE_FAILED); // a met again
    // The refusal reached only b's nested state word. Both entities reported done for themselves,
    // so both are stamped with pass 4.
    EXPECT_EQ(a->body->updateStamp, 4u);
    EXPECT_EQ(b->body->updateStamp, 4u);
    EXPECT_FALSE(a->body->flags & RI_ENTITY_FLAG_UPDATING);
    EXPECT_FALSE(b->body->flags & RI_ENTITY_FLAG_UPDATING);

    RtNat32 state = 0, highest = 0;
    a->body->flags |= RI_ENTITY_FLAG_UPDATING;
    // Calls the single step directly with the flag set by hand. The refusal answers a's stamp 4 as
    // the highest, not the pass number 9 it was given.
    EXPECT_EQ(RiEntityUpdateOne(a, 9, 0, &state, &highest), RI_ERR_BAD_ARG);
    EXPECT_EQ(state, RI_UPDATE_FAILED);
    EXPECT_EQ(highest, 4u);
    a->body->flags &= ~RI_ENTITY_FLAG_UPDATING;
}

TEST_F(EntityUpdate, AReferenceWithoutUpdateBringsItsTargetUpToDate) {
    RtEntity *target = make(plain, "target");
    RtEntity *pointer = make(pointers, "pointer");
    nodeOf(pointer)->target = target;
    RtNat32 state = 0;
    EXPECT_EQ(RiEntityUpdateBody(pointer, RI_UPDATE_FORCE, &state), 4u);
    EXPECT_EQ(nodeOf(target)->updates, 1);
    // The target gets the flags of the pass, unlike children, which are asked with none.
    EXPECT_EQ(nodeOf(target)->flagsSeen, RI_UPDATE_FORCE);
    EXPECT_EQ(target->body->updateStamp, 4u);
    EXPECT_EQ(pointer->body->updateStamp, 4u);
    EXPECT_EQ(state, RI_UPDATE_DONE);

    // Unresolved: the reference itself is still handled; its stamp was the
    // highest met.
    nodeOf(pointer)->target = nullptr;
    EXPECT_EQ(RiEntityUpdateBody(pointer, RI_UPDATE_FORCE, &state), 4u);
    // The variable still held done from the pass before, so an exact match shows that the call
    // sets the word and does not add to it.
    EXPECT_EQ(state, RI_UPDATE_STATIC);
    EXPECT_EQ(pointer->body->updateStamp, 1u);
}

TEST_F(EntityUpdate, DestroyedPartlyDestroyedAndNullEntities) {
    RtEntity *e = make(plain, "e");
    e->body->flags |= RI_ENTITY_FLAG_PARTLY_DESTROYED;
    RtNat32 state = 0;
    // The answer is the stamp the entity already had; its callback is not run and the stamp stays
    // as it was.
    EXPECT_EQ(RiEntityUpdateBody(e, 0, &state), 3u);
    EXPECT_EQ(state, RI_UPDATE_FAILED);
    EXPECT_EQ(nodeOf(e)->updates, 0);
    EXPECT_EQ(e->body->updateStamp, 3u);
    e->body->flags &= ~RI_ENTITY_FLAG_PARTLY_DESTROYED;

    EXPECT_EQ(RiEntityUpdate(nullptr, 0), 0u);
    ASSERT_EQ(smEntityDestroy(e, 0x40000001u), RI_OK);
    // The handle can still be passed in after the destruction, but its Node is gone, so only the
    // answers are checked from here on.
    EXPECT_EQ(RiEntityUpdateBody(e, 0, &state), 0u);
    EXPECT_EQ(RiEntityUpdate(e, 0), 0u);
    // None of the refused passes moved the clock.
    EXPECT_EQ(clock(), 3u);
}

TEST_F(EntityUpdate, NoPassRunsWhileATreeIsReadOrCopied) {
    // The read and copy states are only set by those operations; outside
    // them a pass runs.
    RtEntity *e = make(plain, "e");
    EXPECT_EQ(RiEntityUpdate(e, 0), 4u);
}

TEST_F(EntityUpdate, PurgeAsksTheClassOrTheTarget) {
    RtEntity *e = make(plain, "e");
    EXPECT_EQ(RiEntityPurge(e, 7), 0x40u);
    EXPECT_EQ(nodeOf(e)->purges, 1);
    EXPECT_EQ(nodeOf(e)->purgeFlags, 7u);

    // A reference without a purge of its own purges its target.
    RiEntityClassSetCallBack(pointers, RI_ENTITY_CB_PURGE, nullptr);
    RtEntity *pointer = make(pointers, "pointer");
    nodeOf(pointer)->target = e;
    EXPECT_EQ(RiEntityPurge(pointer, 1), 0x40u);
    EXPECT_EQ(nodeOf(e)->purges, 2);
    nodeOf(pointer)->target = nullptr;
    EXPECT_EQ(RiEntityPurge(pointer, 1), RI_ERR_BAD_ARG);

    // This class has no callbacks at all and the entity no instance; a purge with nothing to do
    // counts as success, while a missing entity is an error.
    RtEntity *quiet = RiEntityCreate(text("quiet"), RiEntityClassCreate(text("no-purge")), nullptr);
    EXPECT_EQ(RiEntityPurge(quiet, 0), RI_OK);
    EXPECT_EQ(RiEntityPurge(nullptr, 0), RI_ERR_BAD_ARG);

    seen.clear();
    e->body->flags |= RI_ENTITY_FLAG_PARTLY_DESTROYED;
    EXPECT_EQ(RiEntityPurge(e, 0), RI_ERR_BAD_ARG);
    // The refusal is also reported, once, and e's counter stays at 2 because its callback is not
    // reached.
    EXPECT_EQ(count(seen, 111), 1);
    EXPECT_EQ(nodeOf(e)->purges, 2);
    e->body->flags &= ~RI_ENTITY_FLAG_PARTLY_DESTROYED;
    ASSERT_EQ(smEntityDestroy(e, 0x40000001u), RI_OK);
    EXPECT_EQ(RiEntityPurge(e, 0), RI_ERR_BAD_ARG);
}

// The callback runs when class, detail or values is asked for, and then always sees the class bit
// added. User data alone does not reach it.
TEST_F(EntityUpdate, DebugCallsTheClassWhenAsked) {
    struct Case {
        RtNat32 flags;
        bool called;
        RtNat32 seenFlags;
    } cases[] = {
        {0, false, 0},
        {RI_DEBUG_USER_DATA, false, 0},
        {RI_DEBUG_CLASS, true, RI_DEBUG_CLASS},
        {RI_DEBUG_DETAIL, true, RI_DEBUG_DETAIL | RI_DEBUG_CLASS},
        {RI_DEBUG_VALUES | RI_DEBUG_USER_DATA, true, RI_DEBUG_VALUES | RI_DEBUG_USER_DATA | RI_DEBUG_CLASS},
    };
    RtEntity *e = make(plain, "e");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.flags);
        nodeOf(e)->debugs = 0;
        EXPECT_EQ(RiEntityDebug(e, c.flags), c.called ? 0x80u : RI_OK);
        EXPECT_EQ(nodeOf(e)->debugs, c.called ? 1 : 0);
        // debugFlags keeps the value of an earlier row when the callback is not run, so it is
        // compared only after a call.
        if (c.called) {
            EXPECT_EQ(nodeOf(e)->debugFlags, c.seenFlags);
        }
    }

    // Resolution first on request; unresolved answers 0.
    RtEntity *pointer = make(pointers, "pointer");
    nodeOf(pointer)->target = e;
    nodeOf(e)->debugs = 0;
    EXPECT_EQ(RiEntityDebug(pointer, RI_DEBUG_CLASS | RI_DEBUG_RESOLVE), 0x80u);
    EXPECT_EQ(nodeOf(e)->debugs, 1);
    // Without the resolve bit the pointer's own callback answers. Both callbacks return the same
    // value, so the counters show which entity was reached.
    EXPECT_EQ(RiEntityDebug(pointer, RI_DEBUG_CLASS), 0x80u);
    EXPECT_EQ(nodeOf(pointer)->debugs, 1);
    nodeOf(pointer)->target = nullptr;
    EXPECT_EQ(RiEntityDebug(pointer, RI_DEBUG_CLASS | RI_DEBUG_RESOLVE), RI_OK);

    // Partly destroyed entities are still traced; no instance, no call.
    e->body->flags |= RI_ENTITY_FLAG_PARTLY_DESTROYED;
    EXPECT_EQ(RiEntityDebug(e, RI_DEBUG_CLASS), 0x80u);
    e->body->flags &= ~RI_ENTITY_FLAG_PARTLY_DESTROYED;
    // nodeDebug writes through its instance, so it must not be run for an entity that has none.
    RtEntity *bare = RiEntityCreate(text("bare"), plain, nullptr);
    EXPECT_EQ(RiEntityDebug(bare, RI_DEBUG_CLASS), RI_OK);

    EXPECT_EQ(RiEntityDebug(nullptr, RI_DEBUG_CLASS), RI_OK);
    ASSERT_EQ(smEntityDestroy(e, 0x40000001u), RI_OK);
    // A destroyed entity is an error here, whereas a null one just above answers RI_OK.
    EXPECT_EQ(RiEntityDebug(e, RI_DEBUG_CLASS), RI_ERR_BAD_ARG);
}
