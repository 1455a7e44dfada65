// Tree structure: attach, detach, move and reorder through a folder class
// that keeps its children in a list, child lists under masks with sorting,
// resolution through a reference-like class, and random sequences of
// changes checked against the parent pointers and the folders' lists.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "risesman/tree/smdirs.h"
#include "sesman_fixture.h"

namespace {

const void *text(const char *s) { return RiGStringCurrent()->literal(s); }

// A folder's instance: its first and last child; the children are chained
// through the handles' previous and next fields.
struct Folder {
    RtEntity *first = nullptr;
    RtEntity *last = nullptr;
    RtInt32 answer = 0; // what a move check answers (0, 1 or 4)
};

void unlinkChild(Folder *f, RtEntity *c) {
    if (c->previous) c->previous->next = c->next;
    else f->first = c->next;
    if (c->next) c->next->previous = c->previous;
    else f->last = c->previous;
    c->previous = c->next = nullptr;
}

void linkChild(Folder *f, RtEntity *c, RtEntity *s, bool after) {
    if (!s) s = after ? f->last : f->first;
    if (!s) {
        f->first = f->last = c;
    } else if (after) {
        c->previous = s;
        c->next = s->next;
        if (s->next) s->next->previous = c;
        else f->last = c;
        s->next = c;
    } else {
        c->next = s;
        c->previous = s->previous;
        if (s->previous) s->previous->next = c;
        else f->first = c;
        s->previous = c;
    }
}

RtInt32 folderChild(RtEntity *parent, void *instance, RtEntity *child, RtEntity *sibling, RtNat32 op) {
    auto *f = (Folder *)instance;
    if (op & RI_CHILD_CHECK) return (op & RI_CHILD_MOVE) ? f->answer : 0;
    if (op & RI_CHILD_DETACH) {
        unlinkChild(f, child);
        return 0;
    }
    if (op & RI_CHILD_REORDER) unlinkChild(f, child);
    linkChild(f, child, sibling, op & RI_SET_ENTITY_AFTER);
    // A plain attach sets the parent pointer here; a move leaves it to the
    // tree, which makes the name unique among the new siblings first.
    if (!(op & RI_CHILD_MOVE)) child->parent = parent;
    return 0;
}

RtInt32 folderChildren(RtEntity *, void *instance, RtEntityMask mask, RtNat32 flags, RtEntityRef **list) {
    RtInt32 count = 0;
    for (RtEntity *c = ((Folder *)instance)->first; c; c = c->next) RiEntityChildrenAdd(list, c, mask, flags, &count);
    return count;
}

// A folder's last handle takes its children with it.
RtStatus folderDestroy(RtEntity *, void *instance, RtNat32 flags) {
    auto *f = (Folder *)instance;
    for (RtEntity *c = f->first; c;) {
        RtEntity *next = c->next;
        smEntityDestroy(c, 0x80000000u | (flags & 0x40000000u));
        c = next;
    }
    delete f;
    return RI_OK;
}

// A reference-like class: its instance is the target handle.
RtEntity *pointerResolve(RtEntity *, void *instance) { return *(RtEntity **)instance; }
RtStatus pointerDestroy(RtEntity *, void *instance, RtNat32) {
    delete (RtEntity **)instance;
    return RI_OK;
}

struct Messages {
    std::vector<RtInt32> ids;
};
Messages *seen;
RtInt32 record(RtEntity *, RtNat32, RtInt32 id, RtConstGString, RtData *) {
    if (seen) seen->ids.push_back(id);
    return 0;
}

std::string nameOf(const RtEntity *e) {
    const char *s = (const char *)RiGStringConvert(e->name, RI_GSTRING_CURRENT, RI_GSTRING_SINGLE);
    return s ? s : "";
}

std::vector<RtEntity *> childrenOf(RtEntity *f) {
    std::vector<RtEntity *> out;
    for (RtEntity *c = ((Folder *)f->body->instance)->first; c; c = c->next) out.push_back(c);
    return out;
}

} // namespace

class EntityTreeStructure : public SessionManagerTest {
protected:
    RtEntityClass *folders = nullptr, *leaves = nullptr, *pointers = nullptr;
    Messages messages;
    void SetUp() override {
        SessionManagerTest::SetUp();
        folders = RiEntityClassCreate(text("folder"));
        leaves = RiEntityClassCreate(text("leaf"));
        pointers = RiEntityClassCreate(text("pointer"));
        RiEntityClassSetCallBack(folders, RI_ENTITY_CB_CHILD, (RtFunc)folderChild);
        RiEntityClassSetCallBack(folders, RI_ENTITY_CB_CHILDREN, (RtFunc)folderChildren);
        RiEntityClassSetCallBack(folders, RI_ENTITY_CB_DESTROY, (RtFunc)folderDestroy);
        RiEntityClassSetCallBack(pointers, RI_ENTITY_CB_RESOLVE, (RtFunc)pointerResolve);
        RiEntityClassSetCallBack(pointers, RI_ENTITY_CB_DESTROY, (RtFunc)pointerDestroy);
        RtData v{};
        v.type = RI_TYPE_FUNC;
        v.u.func = (RtFunc)record;
        RiControlSet(0x170003u, &v);
        seen = &messages;
    }
    void TearDown() override {
        seen = nullptr;
        SessionManagerTest::TearDown();
    }
    RtEntity *folder(const char *name) { return RiEntityCreate(text(name), folders, new Folder); }
    RtEntity *leaf(const char *name) { return RiEntityCreate(text(name), leaves, nullptr); }
    RtEntity *pointer(const char *name, RtEntity *target) {
        return RiEntityCreate(text(name), pointers, new RtEntity *(target));
    }
    bool sent(RtInt32 id) const {
        for (RtInt32 m : messages.ids)
            if (m == id) return true;
        return false;
    }
};

TEST_F(EntityTreeStructure, AttachDetachAndRefusals) {
    RtEntity *a = folder("a"), *b = folder("b"), *x = leaf("x");
    EXPECT_EQ(RiEntitySetEntity(a, x, nullptr, 0), RI_OK);
    EXPECT_EQ(x->parent, a);
    EXPECT_EQ(childrenOf(a), std::vector<RtEntity *>{x});
    EXPECT_TRUE(a->body->flags & RI_ENTITY_FLAG_MODIFIED);
    // A plain attach of an attached entity, an attach under a leaf, an entity
    // under itself: refused and nothing changes.
    EXPECT_EQ(RiEntitySetEntity(b, x, nullptr, 0), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiEntitySetEntity(x, b, nullptr, 0), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiEntitySetEntity(b, b, nullptr, 0), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiEntitySetEntity(nullptr, nullptr, nullptr, 0), RI_ERR_BAD_ARG);
    EXPECT_EQ(x->parent, a);
    // A detached folder attached below its own child would close a cycle.
    RtEntity *c = folder("c"), *d = folder("d");
    RiEntitySetEntity(c, d, nullptr, 0);
    EXPECT_EQ(RiEntitySetEntity(d, c, nullptr, 0), RI_ERR_BAD_ARG);
    EXPECT_EQ(c->parent, nullptr);
    // Check-only detach changes nothing.
    EXPECT_EQ(RiEntitySetEntity(nullptr, x, nullptr, 0x10001u), RI_OK);
    EXPECT_EQ(x->parent, a);
    messages.ids.clear();
    EXPECT_EQ(RiEntitySetEntity(nullptr, x, nullptr, 0x10000u), RI_OK);
    EXPECT_EQ(x->parent, nullptr);
    EXPECT_TRUE(childrenOf(a).empty());
    EXPECT_TRUE(sent(105));
    EXPECT_EQ(RiEntitySetEntity(nullptr, x, nullptr, 0x10000u), RI_ERR_BAD_ARG); // no parent
}

TEST_F(EntityTreeStructure, MoveUnderOwnDescendantIsRefused) {
    RtEntity *top = folder("top"), *a = folder("a"), *b = folder("b");
    RiEntitySetEntity(top, a, nullptr, 0);
    RiEntitySetEntity(a, b, nullptr, 0);
    EXPECT_EQ(RiEntitySetEntity(b, a, nullptr, 0x30004u), RI_ERR_BAD_ARG);
    EXPECT_EQ(a->parent, top);
    EXPECT_EQ(b->parent, a);
    EXPECT_EQ(childrenOf(top), std::vector<RtEntity *>{a});
}

TEST_F(EntityTreeStructure, MoveAndReorder) {
    RtEntity *p = folder("p"), *q = folder("q"), *x = leaf("x"), *y = leaf("y"), *z = leaf("z");
    for (RtEntity *c : {x, y, z}) RiEntitySetEntity(p, c, nullptr, 0x8u);
    EXPECT_EQ(childrenOf(p), (std::vector<RtEntity *>{x, y, z}));
    // Moving to the own parent with a sibling reorders.
    messages.ids.clear();
    EXPECT_EQ(RiEntitySetEntity(p, x, z, 0x30008u), RI_OK);
    EXPECT_EQ(childrenOf(p), (std::vector<RtEntity *>{y, z, x}));
    EXPECT_TRUE(sent(127));
    // Already after z: nothing happens and nothing is sent.
    messages.ids.clear();
    EXPECT_EQ(RiEntitySetEntity(p, x, z, 0x30008u), RI_OK);
    EXPECT_TRUE(messages.ids.empty());
    // A real move.
    EXPECT_EQ(RiEntitySetEntity(q, y, nullptr, 0x30004u), RI_OK);
    EXPECT_EQ(y->parent, q);
    EXPECT_EQ(childrenOf(p), (std::vector<RtEntity *>{z, x}));
    EXPECT_EQ(childrenOf(q), std::vector<RtEntity *>{y});
    EXPECT_TRUE(sent(106));
    // A sibling that is not a child of the new parent is refused.
    EXPECT_EQ(RiEntitySetEntity(q, z, x, 0x30000u), RI_ERR_BAD_ARG);
    EXPECT_EQ(z->parent, p);
}

// A move (0x30000) is how new entities are attached: one without a parent
// lands under the new parent as a moved entity does, renamed to be unique
// among its new siblings and announced with message 106.
TEST_F(EntityTreeStructure, MoveOfAnEntityWithoutParentAttachesIt) {
    struct Case {
        RtNat32 flags;
        RtStatus status;
        bool attached;
        const char *name;
        bool announced;
    } cases[] = {
        {0x30000u, RI_OK, true, "x (2)", true},
        {0x30004u, RI_OK, true, "x (2)", true},
        {0x40030000u, RI_OK, true, "x (2)", false}, // quiet: no notices
        {0x80030000u, RI_OK, true, "x", true},      // no checks: no rename
        {0x30001u, RI_OK, false, "x", false},       // check only
        {0x30008u, RI_OK, true, "x (2)", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "flags 0x" << c.flags);
        RtEntity *p = folder("p"), *twin = leaf("x"), *x = leaf("x");
        ASSERT_EQ(RiEntitySetEntity(p, twin, nullptr, 0), RI_OK);
        messages.ids.clear();
        EXPECT_EQ(RiEntitySetEntity(p, x, nullptr, c.flags), c.status);
        EXPECT_EQ(x->parent, c.attached ? p : nullptr);
        EXPECT_EQ(childrenOf(p).size(), c.attached ? 2u : 1u);
        EXPECT_EQ(nameOf(x), c.name);
        EXPECT_EQ(nameOf(twin), "x");
        EXPECT_EQ(sent(106), c.announced);
        if (!c.attached) RiEntityDestroy(x);
        RiEntityDestroy(p);
    }
}

// A move without a new parent is a detach; it needs the old parent.
TEST_F(EntityTreeStructure, MoveWithoutNewParentDetaches) {
    RtEntity *p = folder("p"), *x = leaf("x");
    ASSERT_EQ(RiEntitySetEntity(p, x, nullptr, 0x30000u), RI_OK);
    messages.ids.clear();
    EXPECT_EQ(RiEntitySetEntity(nullptr, x, nullptr, 0x30000u), RI_OK);
    EXPECT_EQ(x->parent, nullptr);
    EXPECT_TRUE(childrenOf(p).empty());
    EXPECT_TRUE(sent(105));
    EXPECT_EQ(RiEntitySetEntity(nullptr, x, nullptr, 0x30000u), RI_ERR_BAD_ARG);
    RiEntityDestroy(x);
    RiEntityDestroy(p);
}

// Moving between parents renames the moved entity past the numbered names
// already there; it keeps its name when it is unique.
TEST_F(EntityTreeStructure, MoveRenamesToAUniqueName) {
    struct Case {
        std::vector<const char *> there;
        const char *moved, *after;
    } cases[] = {
        {{}, "Light", "Light"},
        {{"Light"}, "Light", "Light (2)"},
        {{"Light", "Light (2)", "Light (5)"}, "Light", "Light (6)"},
        {{"Light (3)"}, "Light (3)", "Light (4)"},
        {{"Other"}, "Light", "Light"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.after);
        RtEntity *from = folder("from"), *to = folder("to"), *x = leaf(c.moved);
        ASSERT_EQ(RiEntitySetEntity(from, x, nullptr, 0x30000u), RI_OK);
        for (const char *n : c.there) ASSERT_EQ(RiEntitySetEntity(to, leaf(n), nullptr, 0x80030000u), RI_OK);
        EXPECT_EQ(RiEntitySetEntity(to, x, nullptr, 0x30004u), RI_OK);
        EXPECT_EQ(x->parent, to);
        EXPECT_EQ(nameOf(x), c.after);
        RiEntityDestroy(from);
        RiEntityDestroy(to);
    }
}

// A reference that follows its target by path keeps it when the target, or
// an ancestor of it, moves: the move tells the target's references and the
// path is made afresh.
TEST_F(EntityTreeStructure, ReferencesKeepTheirTargetAcrossAMove) {
    ASSERT_EQ(initialise(), RI_OK);
    RtEntity *top = folder("top"), *from = folder("from"), *to = folder("to"), *x = leaf("x");
    for (RtEntity *f : {from, to}) ASSERT_EQ(RiEntitySetEntity(top, f, nullptr, 0x30000u), RI_OK);
    ASSERT_EQ(RiEntitySetEntity(from, x, nullptr, 0x30000u), RI_OK);
    RtEntity *follow = RiReferenceEntityCreate(nullptr, (const void *)1, x);
    ASSERT_NE(follow, nullptr);
    auto *record = (RtReferenceRecord *)follow->body->instance;
    auto pathOf = [](const void *path) {
        const char *u = path ? (const char *)RiGStringConvert(path, RI_GSTRING_CURRENT, RI_GSTRING_UTF8) : nullptr;
        return std::string(u ? u : "");
    };
    EXPECT_EQ(pathOf(record->path), "top/from/x");
    EXPECT_EQ(RiEntitySetEntity(to, x, nullptr, 0x30004u), RI_OK);
    EXPECT_EQ(RiEntityResolveFull(follow), x);
    EXPECT_EQ(pathOf(record->path), "top/to/x");
    // An ancestor moves: the subtree's references are told as well.
    EXPECT_EQ(RiEntitySetEntity(from, to, nullptr, 0x30000u), RI_OK);
    EXPECT_EQ(RiEntityResolveFull(follow), x);
    EXPECT_EQ(pathOf(record->path), "top/from/to/x");
    RiEntityDestroy(follow);
    RiEntityDestroy(top);
}

TEST_F(EntityTreeStructure, MoveClimbsWhenTheParentDefers) {
    struct Case {
        RtInt32 answer;
        RtNat32 flags;
        RtStatus status;
        bool landsAbove;
    };
    for (const Case &k : {Case{4, 0x30000u, RI_OK, true}, Case{1, 0x30002u, RI_OK, true},
                          Case{1, 0x30000u, RI_ERR_BAD_ARG, false}}) {
        RtEntity *grand = folder("g"), *inner = folder("i"), *old = folder("o"), *x = leaf("x");
        RiEntitySetEntity(grand, inner, nullptr, 0);
        RiEntitySetEntity(old, x, nullptr, 0);
        ((Folder *)inner->body->instance)->answer = k.answer;
        EXPECT_EQ(RiEntitySetEntity(inner, x, nullptr, k.flags), k.status) << k.answer;
        EXPECT_EQ(x->parent, k.landsAbove ? grand : old) << k.answer;
    }
}

TEST_F(EntityTreeStructure, ChildListsFilterSortAndRecurse) {
    RtEntity *top = folder("top"), *sub = folder("m-sub"), *empty = folder("e-empty");
    RtEntity *b = leaf("b"), *a = leaf("a"), *hidden = leaf("h"), *deep = leaf("deep");
    for (RtEntity *c : {b, sub, a, hidden, empty}) RiEntitySetEntity(top, c, nullptr, 0x8u);
    RiEntitySetEntity(sub, deep, nullptr, 0);
    hidden->body->flags |= RI_ENTITY_FLAG_HIDDEN;
    RtEntityRef *list = nullptr;
    EXPECT_EQ(RiEntityGetChildren(top, RI_ENTITY_MASK_ENTITIES, 0, &list), 4);
    RiEntityRefDestroy(list);
    EXPECT_EQ(RiEntityGetChildren(top, RI_ENTITY_MASK_ENTITIES, RI_CHILDREN_HIDDEN, &list), 5);
    RiEntityRefDestroy(list);
    // Only leaves of the mask's types.
    RtInt32 leafType = (RtInt32)leaves->type;
    RtEntityMask onlyLeaves = RiEntityMaskOperation(RI_ENTITY_MASK_NONE, 0, 1, &leafType);
    EXPECT_EQ(RiEntityGetChildren(top, onlyLeaves, 0, &list), 2);
    RiEntityRefDestroy(list);
    // Sorted by type, then by name; reversed.
    auto order = [&](RtNat32 flags) {
        std::vector<RtEntity *> out;
        RtEntityRef *l = nullptr;
        RiEntityGetChildren(top, RI_ENTITY_MASK_ENTITIES, flags, &l);
        for (RtEntityRef *n = l; n; n = n->next) out.push_back(n->entity);
        if (l) RiEntityRefDestroy(l);
        return out;
    };
    EXPECT_EQ(order(0xC), (std::vector<RtEntity *>{empty, sub, a, b}));
    EXPECT_EQ(order(0x2C), (std::vector<RtEntity *>{b, a, sub, empty}));
    EXPECT_EQ(order(0x4), (std::vector<RtEntity *>{a, b, empty, sub}));
    // Recursive: the leaves of the subtree, an empty folder among them.
    const std::vector<RtEntity *> leavesFound = order(0x2 | 0x4);
    EXPECT_EQ(leavesFound, (std::vector<RtEntity *>{a, b, deep, empty}));
    EXPECT_EQ(RiEntityGetChildren(nullptr, 0, 0, &list), -1);
    EXPECT_EQ(list, nullptr);
}

TEST_F(EntityTreeStructure, QueriesFollowReferences) {
    RtEntity *f = folder("f"), *x = leaf("x");
    RiEntitySetEntity(f, x, nullptr, 0);
    RtEntity *toFolder = pointer("p", f);
    EXPECT_EQ(RiEntityIsLeaf(x), 1);
    EXPECT_EQ(RiEntityIsLeaf(f), 0);
    EXPECT_EQ(RiEntityIsLeaf(toFolder), 0);
    RtNat32 referenceType = 7;
    EXPECT_EQ(RiEntityGetType(toFolder, &referenceType), folders->type);
    EXPECT_EQ(referenceType, pointers->type);
    EXPECT_EQ(RiEntityGetType(x, &referenceType), leaves->type);
    EXPECT_EQ(referenceType, 0u);
    EXPECT_EQ(RiEntityIsType(toFolder, folders->type), 1);
    EXPECT_EQ(RiEntityIsType(toFolder, pointers->type), 1);
    EXPECT_EQ(RiEntityIsType(x, folders->type), 0);
    EXPECT_EQ(RiEntityIsType(nullptr, 0), 1);
    EXPECT_EQ(RiEntityFindAncestor(x, folders->type), f);
    EXPECT_EQ(RiEntityGetParent(x), f);
    // Listing through the reference lists the target's children.
    RtEntityRef *list = nullptr;
    EXPECT_EQ(RiEntityGetChildren(toFolder, RI_ENTITY_MASK_ENTITIES, 0, &list), 1);
    RiEntityRefDestroy(list);
    // Attaching under a reference attaches under its target.
    RtEntity *y = leaf("y");
    EXPECT_EQ(RiEntitySetEntity(toFolder, y, nullptr, 0), RI_OK);
    EXPECT_EQ(y->parent, f);
}

TEST_F(EntityTreeStructure, ReferenceCycleResolvesToNullOnce) {
    RtEntity *a = pointer("a", nullptr);
    RtEntity *b = pointer("b", a);
    *(RtEntity **)a->body->instance = b;
    messages.ids.clear();
    EXPECT_EQ(RiEntityResolveFull(a), nullptr);
    EXPECT_EQ(std::count(messages.ids.begin(), messages.ids.end(), 108), 1);
    EXPECT_FALSE(a->body->flags & RI_ENTITY_FLAG_RESOLVING);
    EXPECT_FALSE(b->body->flags & RI_ENTITY_FLAG_RESOLVING);
    EXPECT_EQ(RiEntityGetType(a, nullptr), 0u);
    EXPECT_EQ(RiEntityIsLeaf(a), 1);
}

// Random attach, move, reorder, detach and release sequences keep every
// parent pointer and folder list consistent; ASan and LSan watch memory.
TEST_F(EntityTreeStructure, RandomSequencesStayConsistent) {
    std::mt19937 random(12345);
    std::vector<RtEntity *> all;
    for (int i = 0; i < 12; i++) all.push_back(folder("f"));
    for (int i = 0; i < 12; i++) all.push_back(leaf("l"));
    auto pick = [&]() { return all[random() % all.size()]; };
    for (int step = 0; step < 3000; step++) {
        RtEntity *e = pick(), *p = pick();
        RtEntity *s = (random() % 3 == 0 && p->body->entityClass == folders && !childrenOf(p).empty())
                          ? childrenOf(p).front()
                          : nullptr;
        const RtNat32 choices[] = {0u, 0x30000u, 0x30008u, 0x10000u, 0x100000u, 0x30001u};
        const RtNat32 f = choices[random() % 6];
        RiEntitySetEntity((f == 0x10000u) ? nullptr : p, e, (f == 0x10000u) ? nullptr : s, f);
        if (step % 500 == 499) {
            // Release a whole subtree and replace it with fresh entities.
            RtEntity *victim = pick();
            std::vector<RtEntity *> gone{victim};
            std::vector<RtEntity *> below{victim};
            while (!below.empty()) {
                RtEntity *v = below.back();
                below.pop_back();
                if (v->body->entityClass == folders)
                    for (RtEntity *c : childrenOf(v)) {
                        gone.push_back(c);
                        below.push_back(c);
                    }
            }
            ASSERT_EQ(smEntityDestroy(victim, 0), RI_OK);
            for (RtEntity *g : gone) {
                EXPECT_TRUE(RiEntityIsDestroyed(g));
                for (RtEntity *&slot : all)
                    if (slot == g) slot = (random() % 2) ? folder("f") : leaf("l");
            }
        }
        for (RtEntity *x : all) {
            if (x->body->entityClass != folders) continue;
            RtEntity *previous = nullptr;
            for (RtEntity *c : childrenOf(x)) {
                ASSERT_EQ(c->parent, x);
                ASSERT_EQ(c->previous, previous);
                previous = c;
            }
            for (RtEntity *a = x->parent; a; a = a->parent) ASSERT_NE(a, x) << "cycle";
        }
    }
}
