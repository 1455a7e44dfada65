// Entity copy, link and assign over a box class whose instances keep their
// children in a list and copy and destroy them: deep copies with and
// without children, links of classes without copy callback, copy-on-write
// and owner flags, failures that leave nothing behind, the assign forms
// with their refusals, and seeded random sequences of create, copy, link,
// assign and destroy checked against the bodies' handle lists.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include "risesman/tree/smcopy.h"
#include "sesman_fixture.h"

namespace {

const void *text(const char *s) { return RiGStringCurrent()->literal(s); }

// A box: a value and its children in order. Live boxes are counted.
struct Box {
    int value = 0;
    std::vector<RtEntity *> children;
};
int liveBoxes;
int failCopyAt = -1; // the copy callback fails on this call (counting down); -1 never
bool refuseDestroy;

Box *newBox(int value) {
    liveBoxes++;
    auto *b = new Box;
    b->value = value;
    return b;
}

RtInt32 boxChild(RtEntity *parent, void *instance, RtEntity *child, RtEntity *, RtNat32 op) {
    auto *b = (Box *)instance;
    if (op & RI_CHILD_CHECK) return 0;
    auto at = std::find(b->children.begin(), b->children.end(), child);
    if (op & RI_CHILD_DETACH) {
        if (at != b->children.end()) b->children.erase(at);
        return 0;
    }
    if (at == b->children.end()) b->children.push_back(child);
    child->parent = parent;
    return 0;
}

RtInt32 boxChildren(RtEntity *, void *instance, RtEntityMask mask, RtNat32 flags, RtEntityRef **list) {
    RtInt32 count = 0;
    for (RtEntity *c : ((Box *)instance)->children) RiEntityChildrenAdd(list, c, mask, flags, &count);
    return count;
}

// Destroying a box destroys the children it holds for this handle.
RtStatus boxDestroy(RtEntity *entity, void *instance, RtNat32 flags) {
    if (refuseDestroy) return RI_ERR_BAD_ARG;
    auto *b = (Box *)instance;
    std::vector<RtEntity *> children;
    children.swap(b->children);
    for (RtEntity *c : children)
        if (!RiEntityIsDestroyed(c)) RiEntityDestroyBody(c, 0x80000000u | (flags & 0x40000000u));
    (void)entity;
    delete b;
    liveBoxes--;
    return RI_OK;
}

RtStatus boxCopy(RtEntity *, void *instance, RtEntity *copy, RtNat32 flags, void **out) {
    if (failCopyAt >= 0 && failCopyAt-- == 0) {
        *out = newBox(-1); // a half-made instance
        return RI_ERR_NO_MEMORY;
    }
    auto *from = (Box *)instance;
    Box *b = newBox(from->value);
    *out = b;
    if (flags & RI_COPY_NO_CHILDREN) return RI_OK;
    for (RtEntity *c : from->children) {
        RtEntity *n = RiEntityCopyBody(nullptr, c, flags);
        if (!n) return RI_ERR_NO_MEMORY; // the caller destroys the half-made box
        EXPECT_EQ(n->parent, copy);
        b->children.push_back(n);
    }
    return RI_OK;
}

std::vector<RtInt32> *seen;
RtInt32 record(RtEntity *, RtNat32, RtInt32 id, RtConstGString, RtData *) {
    if (seen) seen->push_back(id);
    return 0;
}

int liveHandles() {
    int n = 0;
    for (RtSmRecordLinks *l = smState->tree.liveHandles; l; l = l->next) n++;
    return n;
}

// Whether a body lies in the subtree of another, through the boxes' lists
// (links put one body at several places, so parent pointers alone do not
// tell).
bool reaches(const RtEntityBody *from, const RtEntityBody *to, std::set<const RtEntityBody *> &seen) {
    if (from == to) return true;
    if (!from->instance || !seen.insert(from).second) return false;
    for (RtEntity *c : ((Box *)from->instance)->children)
        if (!RiEntityIsDestroyed(c) && reaches(c->body, to, seen)) return true;
    return false;
}
bool reaches(const RtEntity *from, const RtEntity *to) {
    std::set<const RtEntityBody *> seen;
    return reaches(from->body, to->body, seen);
}

bool onBody(RtEntity *e) {
    for (RtEntityRef *n = e->body->handles; n; n = n->next)
        if (n->entity == e) return true;
    return false;
}

} // namespace

class EntityCopyTest : public SessionManagerTest {
protected:
    RtEntityClass *boxes = nullptr, *plain = nullptr, *otherBoxes = nullptr;
    std::vector<RtInt32> messages;
    void SetUp() override {
        SessionManagerTest::SetUp();
        liveBoxes = 0;
        failCopyAt = -1;
        refuseDestroy = false;
        boxes = RiEntityClassCreate(text("box"));
        otherBoxes = RiEntityClassCreate(text("other box"));
        plain = RiEntityClassCreate(text("plain")); // no copy callback
        for (RtEntityClass *c : {boxes, otherBoxes, plain}) {
            RiEntityClassSetCallBack(c, RI_ENTITY_CB_CHILD, (RtFunc)boxChild);
            RiEntityClassSetCallBack(c, RI_ENTITY_CB_CHILDREN, (RtFunc)boxChildren);
            RiEntityClassSetCallBack(c, RI_ENTITY_CB_DESTROY, (RtFunc)boxDestroy);
        }
        RiEntityClassSetCallBack(boxes, RI_ENTITY_CB_COPY, (RtFunc)boxCopy);
        RiEntityClassSetCallBack(otherBoxes, RI_ENTITY_CB_COPY, (RtFunc)boxCopy);
        RtData v{};
        v.type = RI_TYPE_FUNC;
        v.u.func = (RtFunc)record;
        RiControlSet(0x170003u, &v);
        seen = &messages;
    }
    void TearDown() override {
        seen = nullptr;
        refuseDestroy = false;
        SessionManagerTest::TearDown();
    }
    RtEntity *box(const char *name, int value, RtEntityClass *c = nullptr) {
        return RiEntityCreate(text(name), c ? c : boxes, newBox(value));
    }
    static Box *boxOf(RtEntity *e) { return (Box *)e->body->instance; }
    bool sent(RtInt32 id) const { return std::find(messages.begin(), messages.end(), id) != messages.end(); }
};

TEST_F(EntityCopyTest, DeepCopyCopiesChildrenUnlessAskedNotTo) {
    RtEntity *top = box("top", 1), *a = box("a", 2), *b = box("b", 3);
    ASSERT_EQ(RiEntitySetEntity(top, a, nullptr, 0), RI_OK);
    ASSERT_EQ(RiEntitySetEntity(top, b, nullptr, 0), RI_OK);

    RtEntity *copy = RiEntityCopy(top, text("copy"));
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->body, top->body);
    EXPECT_EQ(copy->parent, nullptr);
    EXPECT_TRUE(RiGStringCurrent()->equal(copy->name, text("copy")));
    ASSERT_EQ(boxOf(copy)->children.size(), 2u);
    for (size_t i = 0; i < 2; i++) {
        RtEntity *c = boxOf(copy)->children[i];
        EXPECT_EQ(c->parent, copy);
        EXPECT_NE(c->body, boxOf(top)->children[i]->body);
        EXPECT_EQ(boxOf(c)->value, boxOf(boxOf(top)->children[i])->value);
        EXPECT_TRUE(RiGStringCurrent()->equal(c->name, boxOf(top)->children[i]->name));
    }
    EXPECT_EQ(liveBoxes, 6);
    EXPECT_EQ(RiEntityCopyContext(), nullptr);

    // Without children: the box alone; an empty name keeps the original's.
    RtEntity *alone = RiEntityCreateCopy(text(""), top, RI_COPY_NO_CHILDREN);
    ASSERT_NE(alone, nullptr);
    EXPECT_TRUE(boxOf(alone)->children.empty());
    EXPECT_TRUE(RiGStringCurrent()->equal(alone->name, top->name));
    EXPECT_EQ(liveBoxes, 7);

    // A child copied on its own has no parent.
    RtEntity *single = RiEntityCopy(a, nullptr);
    ASSERT_NE(single, nullptr);
    EXPECT_EQ(single->parent, nullptr);

    // Destroying the copy takes its children with it and leaves the original.
    EXPECT_EQ(RiEntityDestroy(copy), RI_OK);
    EXPECT_EQ(liveBoxes, 5);
    EXPECT_EQ(boxOf(top)->children.size(), 2u);
}

TEST_F(EntityCopyTest, ChildrenCopiedWithTheirParentKeepTheirUserData) {
    RtEntity *top = box("top", 1), *a = box("a", 2);
    ASSERT_EQ(RiEntitySetEntity(top, a, nullptr, 0), RI_OK);
    RtData note{};
    note.type = RI_TYPE_STRING;
    note.u.str = (char *)text("kept");
    ASSERT_EQ(RiEntitySetUserData(a, text("note"), 0, &note), RI_OK);
    RtData number{};
    number.type = RI_TYPE_NAT32;
    number.u.n32 = 42;
    ASSERT_EQ(RiEntitySetUserData(a, text("count"), 0, &number), RI_OK);

    // A name longer than the store's listed names (31 characters).
    const void *longName = text("a user-data name well beyond thirty-one characters");
    ASSERT_EQ(RiEntitySetUserData(top, longName, 0, &number), RI_OK);

    RtEntity *copy = RiEntityCopy(top, text("copy"));
    ASSERT_NE(copy, nullptr);
    RtData kept{};
    ASSERT_EQ(RiEntityGetUserData(copy, longName, 0, &kept), RI_OK);
    EXPECT_EQ(kept.u.n32, 42u);
    ASSERT_EQ(boxOf(copy)->children.size(), 1u);
    RtEntity *child = boxOf(copy)->children[0];
    ASSERT_NE(child->body->userData, a->body->userData); // a copy, not a share
    RtData got{};
    ASSERT_EQ(RiEntityGetUserData(child, text("note"), 0, &got), RI_OK);
    ASSERT_EQ(got.type, (RtType)RI_TYPE_STRING);
    EXPECT_TRUE(RiGStringCurrent()->equal(got.u.str, text("kept")));
    ASSERT_EQ(RiEntityGetUserData(child, text("count"), 0, &got), RI_OK);
    EXPECT_EQ(got.u.n32, 42u);
    // The original's data stays its own when the copy goes.
    EXPECT_EQ(RiEntityDestroy(copy), RI_OK);
    ASSERT_EQ(RiEntityGetUserData(a, text("note"), 0, &got), RI_OK);
    EXPECT_TRUE(RiGStringCurrent()->equal(got.u.str, text("kept")));
}

TEST_F(EntityCopyTest, FlagWordOwnerAndCopyOnWrite) {
    RtEntity *e = box("e", 1);
    e->body->flags |= RI_ENTITY_FLAG_COPY_ON_WRITE | RI_ENTITY_FLAG_HIDDEN;
    e->body->owner = 0x00400000u | 7u; // user 7, group 1
    const RtNat32 saved = smState->users.userId;
    struct Case {
        RtNat32 flags;
        RtNat32 user;
        bool copyOnWrite;
        bool keptOwner;
    } cases[] = {
        {0, 0, false, false},
        {RI_COPY_KEEP_COPY_ON_WRITE, 0, true, false},
        {RI_COPY_KEEP_OWNER, 0, false, true},
        {RI_COPY_KEEP_OWNER, 5, false, false}, // honoured only for user 0
    };
    for (const Case &c : cases) {
        smState->users.userId = c.user;
        RtEntity *copy = RiEntityCreateCopy(nullptr, e, c.flags);
        ASSERT_NE(copy, nullptr) << c.flags;
        EXPECT_EQ((copy->body->flags & RI_ENTITY_FLAG_COPY_ON_WRITE) != 0, c.copyOnWrite) << c.flags;
        EXPECT_TRUE(copy->body->flags & RI_ENTITY_FLAG_HIDDEN);
        EXPECT_EQ(copy->body->owner == e->body->owner, c.keptOwner) << c.flags;
        EXPECT_TRUE(e->body->flags & RI_ENTITY_FLAG_COPY_ON_WRITE); // the original keeps it
    }
    smState->users.userId = saved;
}

TEST_F(EntityCopyTest, ClassWithoutCopyCallbackLinks) {
    RtEntity *e = box("e", 4, plain);
    e->body->flags |= RI_ENTITY_FLAG_COPY_ON_WRITE;
    RtEntity *link = RiEntityCopy(e, text("second"));
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->body, e->body);
    EXPECT_EQ(e->body->handles->entity, link); // newest first
    EXPECT_TRUE(onBody(e));
    EXPECT_FALSE(e->body->flags & RI_ENTITY_FLAG_COPY_ON_WRITE); // cleared on the shared body
    EXPECT_EQ(liveBoxes, 1);
    // Destroying one of the two leaves the other working.
    EXPECT_EQ(RiEntityDestroy(e), RI_OK);
    EXPECT_EQ(liveBoxes, 1);
    EXPECT_FALSE(RiEntityIsDestroyed(link));
    EXPECT_EQ(boxOf(link)->value, 4);
    EXPECT_EQ(link->body->handles->next, nullptr);
    EXPECT_EQ(RiEntityDestroy(link), RI_OK);
    EXPECT_EQ(liveBoxes, 0);

    // A link of a class with copy callback shares the body too.
    RtEntity *d = box("d", 5);
    RtEntity *l = RiEntityLink(d, nullptr);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->body, d->body);
    EXPECT_EQ(liveBoxes, 1);
}

TEST_F(EntityCopyTest, RefusedCopiesLeaveNothingBehind) {
    RtEntity *top = box("top", 1), *a = box("a", 2), *b = box("b", 3);
    RiEntitySetEntity(top, a, nullptr, 0);
    RiEntitySetEntity(top, b, nullptr, 0);
    const int handles = liveHandles();
    const int boxesBefore = liveBoxes;
    // The copy callback fails at the top, and at the second child.
    for (int at : {0, 2}) {
        failCopyAt = at;
        EXPECT_EQ(RiEntityCopy(top, nullptr), nullptr) << at;
        failCopyAt = -1;
        EXPECT_EQ(liveBoxes, boxesBefore) << at;
        EXPECT_EQ(RiEntityCopyContext(), nullptr);
    }
    // Partly destroyed: message 111. Destroyed or null: null.
    top->body->flags |= RI_ENTITY_FLAG_PARTLY_DESTROYED;
    EXPECT_EQ(RiEntityCopy(top, nullptr), nullptr);
    EXPECT_TRUE(sent(111));
    top->body->flags &= ~RI_ENTITY_FLAG_PARTLY_DESTROYED;
    EXPECT_EQ(RiEntityCopy(nullptr, nullptr), nullptr);
    // No read right: null without a notice.
    messages.clear();
    const RtNat32 flags = a->body->flags, owner = a->body->owner;
    a->body->flags &= ~RI_ENTITY_PERMISSIONS;
    a->body->owner = smState->users.userId + 1;
    ASSERT_EQ(RiEntityAccessCheck(a, 1, 0), 0u);
    EXPECT_EQ(RiEntityCopy(a, nullptr), nullptr);
    EXPECT_TRUE(messages.empty());
    a->body->flags = flags;
    a->body->owner = owner;
    EXPECT_EQ(liveHandles(), handles);
}

TEST_F(EntityCopyTest, ReferenceCopyAnswersNullWhenNoReferenceIsMade) {
    // Without the references' part no reference can be made; the copy then
    // answers null instead of using what it did not get.
    RtEntity *e = box("e", 1);
    const int handles = liveHandles();
    RtEntity *r = RiEntityCreateCopy(nullptr, e, RI_COPY_REFERENCE);
    if (r) {
        EXPECT_EQ(r->body->entityClass->type, 2u);
        EXPECT_NE(r->body, e->body);
    } else {
        EXPECT_EQ(liveHandles(), handles);
    }
    // Keep-references on an entity that is no reference gives a deep copy.
    RtEntity *deep = RiEntityCreateCopy(nullptr, e, RI_COPY_KEEP_REFERENCES | RI_COPY_LINK);
    ASSERT_NE(deep, nullptr);
    EXPECT_NE(deep->body, e->body);
    EXPECT_EQ(boxOf(deep)->value, 1);
}

TEST_F(EntityCopyTest, AssignContentsReplacesTheTargetsInstance) {
    RtEntity *t = box("t", 1), *s = box("s", 9, otherBoxes), *child = box("c", 3);
    RiEntitySetEntity(s, child, nullptr, 0);
    t->body->flags |= RI_ENTITY_FLAG_COPY_ON_WRITE;
    Box *old = boxOf(t);
    (void)old;
    // Different types need flag 0x100.
    EXPECT_EQ(RiEntityAssign(t, s, 0), RI_ERR_BAD_ARG);
    EXPECT_EQ(liveBoxes, 3);
    messages.clear();
    EXPECT_EQ(RiEntityAssign(t, s, RI_ASSIGN_ANY_TYPE), RI_OK);
    EXPECT_EQ(t->body->entityClass, otherBoxes);
    EXPECT_NE(t->body->instance, s->body->instance);
    EXPECT_EQ(boxOf(t)->value, 9);
    ASSERT_EQ(boxOf(t)->children.size(), 1u);
    EXPECT_EQ(boxOf(t)->children[0]->parent, t);
    EXPECT_FALSE(t->body->flags & RI_ENTITY_FLAG_COPY_ON_WRITE);
    EXPECT_TRUE(t->body->flags & RI_ENTITY_FLAG_MODIFIED);
    EXPECT_TRUE(sent(128));
    EXPECT_EQ(liveBoxes, 4); // the old box went, a box and its child came

    // A failing copy changes nothing of the target.
    RtEntity *u = box("u", 2);
    Box *before = boxOf(u);
    failCopyAt = 0;
    EXPECT_EQ(RiEntityAssign(u, s, RI_ASSIGN_ANY_TYPE), RI_ERR_NO_MEMORY);
    failCopyAt = -1;
    EXPECT_EQ(boxOf(u), before);
    EXPECT_EQ(u->body->entityClass, boxes);
    EXPECT_EQ(liveBoxes, 5);
}

TEST_F(EntityCopyTest, AssignRefusals) {
    RtEntity *t = box("t", 1), *s = box("s", 2);
    RtEntity *shared = RiEntityLink(t, nullptr);
    ASSERT_NE(shared, nullptr);
    RtEntity *dead = box("dead", 0);
    RiEntityDestroy(dead);
    RtEntity *partly = box("partly", 0);
    partly->body->flags |= RI_ENTITY_FLAG_PARTLY_DESTROYED;
    struct Case {
        RtEntity *target, *source;
        RtNat32 flags;
        RtStatus answer;
    } cases[] = {
        {nullptr, nullptr, 0, RI_ERR_BAD_ARG},
        {s, s, 0, RI_ERR_BAD_ARG},               // itself
        {t, shared, 0, RI_ERR_BAD_ARG},          // already the same body
        {t, s, 0, RI_ERR_BAD_ARG},               // a target body with two handles
        {s, dead, 0, RI_ERR_BAD_ARG},            // destroyed source
        {s, partly, 0, RI_ERR_BAD_ARG},          // partly destroyed source
        {partly, s, 0, RI_ERR_BAD_ARG},          // partly destroyed target
        {s, nullptr, 0, RI_ERR_BAD_ARG},         // no source and not reference-like
        {s, t, RI_ASSIGN_MOVE, RI_ERR_BAD_ARG},  // moving a source with two handles
    };
    for (const Case &c : cases) {
        EXPECT_EQ(RiEntityAssign(c.target, c.source, c.flags), c.answer);
    }
    EXPECT_EQ(liveBoxes, 3);
    EXPECT_EQ(boxOf(s)->value, 2);
    EXPECT_EQ(boxOf(t)->value, 1);
    // No write right on the target: message 100 and the access status.
    messages.clear();
    s->body->flags &= ~RI_ENTITY_PERMISSIONS;
    s->body->owner = smState->users.userId + 1;
    const RtNat32 saved = smState->users.userId;
    if (saved == 0) smState->users.userId = 3;
    RtEntity *w = box("w", 5);
    EXPECT_EQ(RiEntityAssign(s, w, 0), RI_ERR_ACCESS);
    EXPECT_TRUE(sent(100));
    smState->users.userId = saved;
}

TEST_F(EntityCopyTest, AssignFromClassWithoutCopyCallbackLinksInstead) {
    // The source's instance cannot be copied: the target shares the source's
    // body rather than its instance, so the instance is freed once.
    RtEntity *t = box("t", 1, plain), *s = box("s", 2, plain);
    EXPECT_EQ(RiEntityAssign(t, s, 0), RI_OK);
    EXPECT_EQ(t->body, s->body);
    EXPECT_EQ(liveBoxes, 1);
    EXPECT_EQ(boxOf(t)->value, 2);
    EXPECT_EQ(RiEntityDestroy(s), RI_OK);
    EXPECT_EQ(liveBoxes, 1);
    EXPECT_EQ(RiEntityDestroy(t), RI_OK);
    EXPECT_EQ(liveBoxes, 0);
}

TEST_F(EntityCopyTest, AssignLinkMovesTheTargetToTheSourcesBody) {
    RtEntity *t = box("t", 1), *s = box("s", 2);
    t->body->lockCount = 2;
    EXPECT_EQ(RiEntityAssign(t, s, RI_ASSIGN_LINK), RI_OK);
    EXPECT_EQ(t->body, s->body);
    EXPECT_EQ(s->body->handles->entity, t);
    EXPECT_EQ(s->body->lockCount, 2u);
    EXPECT_EQ(liveBoxes, 1);
    s->body->lockCount = 0;

    // The old body's class refuses to give up its instance: the target
    // stays whole on its old body.
    RtEntity *u = box("u", 3);
    RtEntityBody *old = u->body;
    refuseDestroy = true;
    EXPECT_NE(RiEntityAssign(u, s, RI_ASSIGN_LINK) & RI_FAILED_BIT, 0u);
    refuseDestroy = false;
    EXPECT_EQ(u->body, old);
    EXPECT_TRUE(onBody(u));
    EXPECT_EQ(boxOf(u)->value, 3);
}

TEST_F(EntityCopyTest, AssignMoveTakesOverInstanceAndChildren) {
    RtEntity *t = box("t", 1), *s = box("s", 7), *c = box("c", 8);
    RiEntitySetEntity(s, c, nullptr, 0);
    Box *moved = boxOf(s);
    EXPECT_EQ(RiEntityAssign(t, s, RI_ASSIGN_MOVE), RI_OK);
    EXPECT_TRUE(RiEntityIsDestroyed(s));
    EXPECT_EQ(boxOf(t), moved);
    EXPECT_EQ(c->parent, t);
    EXPECT_EQ(liveBoxes, 2);
}

// Seeded random sequences over a small tree: every live handle stays on its
// body's list, each body's instance is owned once, and every box is freed
// when the tree stops (ASan and LSan see the rest).
TEST_F(EntityCopyTest, RandomSequencesKeepBodiesConsistent) {
    for (unsigned seed : {1u, 7u, 42u, 2024u}) {
        std::mt19937 random(seed);
        std::vector<RtEntity *> live;
        auto pick = [&]() { return live[random() % live.size()]; };
        auto prune = [&]() {
            live.erase(std::remove_if(live.begin(), live.end(), [](RtEntity *e) { return RiEntityIsDestroyed(e); }),
                       live.end());
        };
        for (int step = 0; step < 300; step++) {
            prune();
            const unsigned op = live.empty() ? 0 : random() % 7;
            RtEntity *made = nullptr;
            switch (op) {
            case 0:
                made = box("n", (int)step, random() % 3 == 0 ? plain : boxes);
                break;
            case 1:
                made = RiEntityCreateCopy(nullptr, pick(), random() % 2 ? RI_COPY_NO_CHILDREN : 0);
                break;
            case 2:
                made = RiEntityLink(pick(), nullptr);
                break;
            case 3: {
                RtEntity *p = pick(), *c = pick();
                // Only attaches that keep every body out of its own subtree.
                if (!reaches(c, p)) RiEntitySetEntity(p, c, nullptr, 0);
                break;
            }
            case 4: {
                // A link (or a contents assign from a class that cannot
                // copy) puts the target at the source's places.
                RtEntity *t = pick(), *s = pick();
                if (!reaches(t, s) && !reaches(s, t))
                    RiEntityAssign(t, s, (random() % 2 ? RI_ASSIGN_LINK : 0) | RI_ASSIGN_ANY_TYPE);
                break;
            }
            case 5: {
                RtEntity *t = pick(), *s = pick();
                if (!reaches(s, t)) RiEntityAssign(t, s, RI_ASSIGN_MOVE | RI_ASSIGN_ANY_TYPE);
                break;
            }
            default:
                RiEntityDestroy(pick());
                break;
            }
            if (made) live.push_back(made);
            prune();
            std::set<RtEntityBody *> bodies;
            for (RtEntity *e : live) {
                ASSERT_TRUE(onBody(e)) << seed << ":" << step;
                bodies.insert(e->body);
                if (e->parent) {
                    ASSERT_FALSE(RiEntityIsDestroyed(e->parent)) << seed << ":" << step;
                }
            }
            std::set<void *> instances;
            for (RtEntityBody *b : bodies) {
                if (b->instance) {
                    ASSERT_TRUE(instances.insert(b->instance).second) << seed << ":" << step;
                }
            }
        }
        for (RtEntity *e : live)
            if (!RiEntityIsDestroyed(e)) RiEntityDestroyBody(e, 0x80000000u);
        EXPECT_EQ(liveBoxes, 0) << seed;
    }
}
