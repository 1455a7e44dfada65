// Entity destroy: the last handle takes the body and (through the class)
// the children, the notices and what their handlers see, quiet destroys,
// refusals of the class and of the access check, a parent being read,
// partly destroyed entities and the public wrappers' checks.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "risesman/tree/smcopy.h"
#include "sesman_fixture.h"

namespace {

const void *text(const char *s) { return RiGStringCurrent()->literal(s); }

struct Crate {
    std::vector<RtEntity *> children;
};
// Raised by the fixture's crate() and lowered by crateDestroy. Zero at the end of a test means
// that each instance was freed exactly once.
int liveCrates;
// Makes crateDestroy give up before it has changed anything, as a class does that refuses its
// destroy.
bool refuse;

// A check changes nothing, a detach removes the child if it is listed, and any other call adds it
// and sets its parent. Detaching does not clear the child's parent field.
RtInt32 crateChild(RtEntity *parent, void *instance, RtEntity *child, RtEntity *, RtNat32 op) {
    auto *c = (Crate *)instance;
    if (op & RI_CHILD_CHECK) return 0;
    auto at = std::find(c->children.begin(), c->children.end(), child);
    if (op & RI_CHILD_DETACH) {
        if (at != c->children.end()) c->children.erase(at);
        return 0;
    }
    // A child attached twice is listed once, so crateDestroy does not meet it again.
    if (at == c->children.end()) c->children.push_back(child);
    child->parent = parent;
    return 0;
}

RtInt32 crateChildren(RtEntity *, void *instance, RtEntityMask mask, RtNat32 flags, RtEntityRef **list) {
    RtInt32 count = 0;
    for (RtEntity *c : ((Crate *)instance)->children) RiEntityChildrenAdd(list, c, mask, flags, &count);
    return count;
}

RtStatus crateDestroy(RtEntity *, void *instance, RtNat32 flags) {
    if (refuse) return RI_ERR_BAD_ARG;
    auto *c = (Crate *)instance;
    std::vector<RtEntity *> children;
    // The list is emptied before the loop because destroying a child calls crateChild to detach
    // it, and that would erase from the vector being walked.
    children.swap(c->children);
    // Only bit 0x40000000 of the caller's flags is handed down, and 0x80000000 is added: flags of
    // 0x40000001 reach the children as 0xC0000000.
    for (RtEntity *e : children)
        if (!RiEntityIsDestroyed(e)) RiEntityDestroyBody(e, 0x80000000u | (flags & 0x40000000u));
    delete c;
    liveCrates--;
    return RI_OK;
}

// What the handler of message 102 saw.
struct Seen {
    RtInt32 id;
    RtEntity *entity;
    bool instanceNull;
    RtNat32 type;
};
// While this is null, record ignores messages, so those sent during setup and teardown are not
// counted.
std::vector<Seen> *seen;
RtInt32 record(RtEntity *, RtNat32, RtInt32 id, RtConstGString, RtData *) {
    if (seen) seen->push_back({id, nullptr, false, 0});
    return 0;
}

} // namespace

class EntityDestroyTest : public SessionManagerTest {
protected:
    RtEntityClass *crates = nullptr;
    std::vector<Seen> messages;
    void SetUp() override {
        SessionManagerTest::SetUp();
        liveCrates = 0;
        // The counters and switches are globals, so each test has to start them afresh.
        refuse = false;
        crates = RiEntityClassCreate(text("crate"));
        RiEntityClassSetCallBack(crates, RI_ENTITY_CB_CHILD, (RtFunc)crateChild);
        RiEntityClassSetCallBack(crates, RI_ENTITY_CB_CHILDREN, (RtFunc)crateChildren);
        RiEntityClassSetCallBack(crates, RI_ENTITY_CB_DESTROY, (RtFunc)crateDestroy);
        RtData v{};
        v.type = RI_TYPE_FUNC;
        v.u.func = (RtFunc)record;
        RiControlSet(0x170003u, &v);
        seen = &messages;
    }
    void TearDown() override {
        seen = nullptr;
        // A test that stopped early may have left this set. It is cleared before the base TearDown
        // so that crates still alive can be destroyed.
        refuse = false;
        SessionManagerTest::TearDown();
    }
    RtEntity *crate(const char *name) {
        liveCrates++;
        return RiEntityCreate(text(name), crates, new Crate);
    }
    int count(RtInt32 id) const {
        return (int)std::count_if(messages.begin(), messages.end(), [&](const Seen &s) { return s.id == id; });
    }
};

TEST_F(EntityDestroyTest, LastHandleTakesBodyAndChildren) {
    RtEntity *top = crate("top"), *a = crate("a"), *b = crate("b");
    ASSERT_EQ(RiEntitySetEntity(top, a, nullptr, 0), RI_OK);
    ASSERT_EQ(RiEntitySetEntity(a, b, nullptr, 0), RI_OK);
    messages.clear();
    EXPECT_EQ(RiEntityDestroy(top), RI_OK);
    EXPECT_TRUE(RiEntityIsDestroyed(top));
    EXPECT_TRUE(RiEntityIsDestroyed(a));
    EXPECT_TRUE(RiEntityIsDestroyed(b));
    EXPECT_EQ(liveCrates, 0);
    // One message 102 for each entity destroyed: top, a and b.
    EXPECT_EQ(count(102), 3);
    // A destroyed handle answers 0 to another destroy and null to a copy.
    EXPECT_EQ(RiEntityDestroy(top), RI_OK);
    EXPECT_EQ(RiEntityCopy(top, nullptr), nullptr);
    EXPECT_EQ(RiEntityDestroy(nullptr), RI_ERR_BAD_ARG);
}

TEST_F(EntityDestroyTest, ChildLeavesItsParentsList) {
    RtEntity *top = crate("top"), *a = crate("a");
    RiEntitySetEntity(top, a, nullptr, 0);
    EXPECT_EQ(RiEntityDestroy(a), RI_OK);
    EXPECT_TRUE(((Crate *)top->body->instance)->children.empty());
    EXPECT_TRUE(top->body->flags & RI_ENTITY_FLAG_MODIFIED);
}

TEST_F(EntityDestroyTest, QuietDestroySendsNoNotices) {
    RtEntity *top = crate("top"), *a = crate("a");
    RiEntitySetEntity(top, a, nullptr, 0);
    messages.clear();
    // Taken after attaching, so any difference found later would come from the quiet destroy.
    const RtNat32 bits = smState->tree.stateBits;
    EXPECT_EQ(RiEntityDestroyBody(top, RI_DESTROY_QUIET), RI_OK);
    EXPECT_EQ(count(102), 0);
    EXPECT_EQ(count(128), 0);
    EXPECT_EQ(smState->tree.stateBits, bits);
    EXPECT_EQ(liveCrates, 0);
}

TEST_F(EntityDestroyTest, RefusingClassKeepsEntityUnderItsParent) {
    RtEntity *top = crate("top"), *a = crate("a");
    RiEntitySetEntity(top, a, nullptr, 0);
    RtEntityBody *body = a->body;
    refuse = true;
    EXPECT_EQ(RiEntityDestroy(a), RI_ERR_BAD_ARG);
    refuse = false;
    EXPECT_FALSE(RiEntityIsDestroyed(a));
    EXPECT_EQ(a->body, body);
    ASSERT_NE(body->handles, nullptr);
    EXPECT_EQ(body->handles->entity, a);
    EXPECT_EQ(a->parent, top);
    // After the refusal the child must be listed once, neither missing nor entered twice.
    EXPECT_EQ(((Crate *)top->body->instance)->children, std::vector<RtEntity *>{a});
    // A partly destroyed entity whose class refuses stays whole as well.
    a->body->flags |= RI_ENTITY_FLAG_PARTLY_DESTROYED;
    refuse = true;
    EXPECT_EQ(RiEntityDestroy(a), RI_ERR_BAD_ARG);
    refuse = false;
    EXPECT_FALSE(RiEntityIsDestroyed(a));
    EXPECT_EQ(RiEntityDestroy(a), RI_OK);
    EXPECT_TRUE(RiEntityIsDestroyed(a));
}

TEST_F(EntityDestroyTest, AccessRefusedWithoutOwnerPrivilege) {
    RtEntity *e = crate("e");
    e->body->flags &= ~RI_ENTITY_PERMISSIONS;
    e->body->flags |= RI_ENTITY_FLAG_P;
    const RtNat32 user = smState->users.userId;
    // An owner other than the current user, together with the cleared permissions, makes the
    // access check fail. The assertion below confirms this before the destroy is tried.
    e->body->owner = user + 1;
    ASSERT_EQ(RiEntityAccessCheck(e, 8, 0), 0u);
    messages.clear();
    EXPECT_EQ(RiEntityDestroy(e), RI_ERR_ACCESS);
    EXPECT_EQ(count(100), 1);
    EXPECT_FALSE(RiEntityIsDestroyed(e));
    if (user == 0) {
        // The owner privilege is honoured for user 0.
        EXPECT_EQ(RiEntityDestroyBody(e, RI_DESTROY_INTERNAL), RI_OK);
        EXPECT_TRUE(RiEntityIsDestroyed(e));
    }
}

TEST_F(EntityDestroyTest, ParentBeingReadKeepsItsList) {
    RtEntity *top = crate("top"), *a = crate("a");
    RiEntitySetEntity(top, a, nullptr, 0);
    // In this state the parent's list is left alone, so it still names the destroyed child. The
    // test empties it by hand before teardown can walk it.
    top->state = 3;
    EXPECT_EQ(RiEntityDestroy(a), RI_OK);
    EXPECT_EQ(((Crate *)top->body->instance)->children.size(), 1u);
    ((Crate *)top->body->instance)->children.clear();
    top->state = 0;
}

TEST_F(EntityDestroyTest, ChildOfADestroyedParentCanBeDestroyed) {
    // A class whose destroy callback leaves the children behind: they can
    // still be destroyed afterwards.
    RtEntity *top = crate("top"), *a = crate("a");
    RiEntitySetEntity(top, a, nullptr, 0);
    ((Crate *)top->body->instance)->children.clear();
    // The emptied list hides a from crateDestroy, so a survives with a parent that is already
    // destroyed.
    EXPECT_EQ(RiEntityDestroy(top), RI_OK);
    EXPECT_EQ(RiEntityDestroyBody(a, RI_DESTROY_INTERNAL), RI_OK);
    EXPECT_TRUE(RiEntityIsDestroyed(a));
    EXPECT_EQ(liveCrates, 0);
}

TEST_F(EntityDestroyTest, LinkedHandleRepointsChildren) {
    RtEntity *top = crate("top"), *a = crate("a");
    RiEntitySetEntity(top, a, nullptr, 0);
    // Both handles share one body. Destroying the first leaves the body and its children alive,
    // and a child that pointed to it must now name the remaining handle.
    RtEntity *link = RiEntityLink(top, nullptr);
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(RiEntityDestroy(top), RI_OK);
    EXPECT_FALSE(RiEntityIsDestroyed(a));
    EXPECT_EQ(a->parent, link);
    EXPECT_EQ(liveCrates, 2);
}
