// Entity actions: the copy-on-write switch, the type check and resolution,
// execute and write rights, the making private of copy-on-write entities,
// the answers and the modified marking, the generic include and exclude,
// the icon's class hand-off, and the variable actions.

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "quarn/risystem.h"
#include "risesman/tree/smupdate.h"
#include "sesman_fixture.h"
#include "risesman/tree/smvars.h"

namespace {

// The tests register four entity classes whose callbacks write what they receive into one Gadget
// and answer what it holds. Each test calls RiEntityAction and then compares its status, the
// recorded call, the entity's flags and the captured messages, which shows what the dispatcher did
// before and after the class was asked. Callbacks reach the Gadget and the message list through
// globals that SetUp points at fixture members and TearDown clears. Table rows reset the Gadget in
// place, so those pointers stay good.
const void *text(const char *s) { return RiGStringCurrent()->literal(s); }

// What the gadget class's callbacks saw and answer.
struct Gadget {
    int calls = 0;
    RtEntity *entity = nullptr;
    RtNat32 action = 0;
    const void *firstPointer = nullptr;
    RtInt32 firstInt = -1;
    RtStatus answer = RI_OK;
    RtStatus checkAnswer = RI_OK; // the answer to check-only calls
    int updates = 0;
    RtData variable{};            // the class variable read and set
    RtNat32 variableId = 0;
};

Gadget *gadget;
RtEntity *currentGadget;

// Keeps the action word as received, flags included, so a test can see which bits the dispatcher
// added or removed. The low 16 bits choose how the first variable argument is read: a pointer for
// making private and for the icon, an RtInt32 for the rest. A test must pass that type first,
// since va_arg with another type is undefined.
RtStatus gadgetAction(RtEntity *e, void *, RtNat32 action, va_list arguments) {
    gadget->calls++;
    gadget->entity = e;
    gadget->action = action;
    const RtNat32 number = action & 0xFFFFu;
    if (number == RI_ACTION_MAKE_PRIVATE || number == RI_ACTION_SET_ICON) gadget->firstPointer = va_arg(arguments, void *);
    else gadget->firstInt = va_arg(arguments, RtInt32);
    return (action & RI_ACTION_CHECK_ONLY) ? gadget->checkAnswer : gadget->answer;
}

RtStatus gadgetUpdate(RtEntity *, void *, RtNat32, RtNat32 *state) {
    gadget->updates++;
    *state |= RI_UPDATE_DONE;
    return RI_OK;
}

RtStatus gadgetGet(RtEntity *, void *, RtNat32 id, RtData *value) {
    gadget->variableId = id;
    // A check-only id gets the status and leaves the value untouched.
    if (!(id & RI_ACTION_CHECK_ONLY)) *value = gadget->variable;
    return RI_OK;
}

RtStatus gadgetSet(RtEntity *, void *, RtNat32 id, RtData *value) {
    gadget->variableId = id;
    if (value) gadget->variable = *value;
    return RI_OK;
}

RtEntity *gadgetCurrent() { return currentGadget; }

// The instance of a reference is its target; a null instance makes a reference that does not
// resolve.
RtEntity *pointerResolve(RtEntity *, void *instance) { return (RtEntity *)instance; }

// A folder that keeps one child and answers the making private of it.
struct Folder {
    RtEntity *child = nullptr;
    RtEntity *madePrivate = nullptr;
    RtStatus answer = RI_OK;
};
// The check bit is looked at first, so a check changes nothing whatever else is set. A second
// child is turned down with 1 while the first is still held.
RtInt32 folderChild(RtEntity *parent, void *instance, RtEntity *child, RtEntity *, RtNat32 op) {
    auto *f = (Folder *)instance;
    if (op & RI_CHILD_CHECK) return 0;
    if (op & RI_CHILD_DETACH) {
        f->child = nullptr;
        return 0;
    }
    if (f->child) return 1;
    f->child = child;
    child->parent = parent;
    return 0;
}
RtInt32 folderChildren(RtEntity *, void *instance, RtEntityMask mask, RtNat32 flags, RtEntityRef **list) {
    RtInt32 count = 0;
    if (((Folder *)instance)->child) RiEntityChildrenAdd(list, ((Folder *)instance)->child, mask, flags, &count);
    return count;
}
RtStatus folderAction(RtEntity *, void *instance, RtNat32 action, va_list arguments) {
    auto *f = (Folder *)instance;
    if ((action & 0xFFFFu) != RI_ACTION_MAKE_PRIVATE) return RI_ERR_BAD_ARG;
    // Recorded before the answer is looked at, so a test can tell that the parent was asked even
    // when it refuses.
    f->madePrivate = va_arg(arguments, RtEntity *);
    // On success the parent itself clears the child's flag; on refusal the child stays shared.
    if (f->answer == RI_OK) f->madePrivate->body->flags &= ~RI_ENTITY_FLAG_COPY_ON_WRITE;
    return f->answer;
}
// Frees the Folder that the test allocated with new: the entity owns its instance.
RtStatus folderDestroy(RtEntity *, void *instance, RtNat32) {
    delete (Folder *)instance;
    return RI_OK;
}

struct Notice {
    RtInt32 id;
    std::string text;
};
std::vector<Notice> *notices;
RtInt32 recordNotice(RtEntity *, RtNat32, RtInt32 id, RtConstGString message, RtData *) {
    // Messages that arrive while no test is listening, during set-up or teardown, are dropped.
    if (!notices) return 0;
    const char *utf8 = message ? (const char *)RiGStringConvert(message, RI_GSTRING_CURRENT, RI_GSTRING_UTF8) : nullptr;
    // A message that is null or does not convert is kept as empty text, so count() still sees its
    // id.
    notices->push_back({id, utf8 ? utf8 : ""});
    return 0;
}

} // namespace

class EntityActions : public SessionManagerTest {
protected:
    RtEntityClass *gadgets = nullptr, *pointers = nullptr, *folders = nullptr, *others = nullptr;
    RtNat32 gadgetType = 0, otherType = 0;
    Gadget state;
    std::vector<Notice> seen;

    void SetUp() override {
        SessionManagerTest::SetUp();
        ASSERT_EQ(initialise(), RI_OK);
        gadgets = RiEntityClassCreate(text("gadget"));
        pointers = RiEntityClassCreate(text("action-pointer"));
        folders = RiEntityClassCreate(text("action-folder"));
        others = RiEntityClassCreate(text("other"));
        ASSERT_TRUE(gadgets && pointers && folders && others);
        gadgetType = RiEntityClassGetType(gadgets);
        otherType = RiEntityClassGetType(others);
        RiEntityClassSetCallBack(gadgets, RI_ENTITY_CB_ACTION, (RtFunc)gadgetAction);
        RiEntityClassSetCallBack(gadgets, RI_ENTITY_CB_UPDATE, (RtFunc)gadgetUpdate);
        RiEntityClassSetCallBack(gadgets, RI_ENTITY_CB_GET_VARIABLE, (RtFunc)gadgetGet);
        RiEntityClassSetCallBack(gadgets, RI_ENTITY_CB_SET_VARIABLE, (RtFunc)gadgetSet);
        RiEntityClassSetCallBack(gadgets, RI_ENTITY_CB_CURRENT, (RtFunc)gadgetCurrent);
        // This class gets an action callback and no current-entity callback; a test below relies
        // on the gap.
        RiEntityClassSetCallBack(others, RI_ENTITY_CB_ACTION, (RtFunc)gadgetAction);
        RiEntityClassSetCallBack(pointers, RI_ENTITY_CB_RESOLVE, (RtFunc)pointerResolve);
        // References act as well as resolve, so that tests can tell an action on the reference
        // from one on its target.
        RiEntityClassSetCallBack(pointers, RI_ENTITY_CB_ACTION, (RtFunc)gadgetAction);
        RiEntityClassSetCallBack(folders, RI_ENTITY_CB_CHILD, (RtFunc)folderChild);
        RiEntityClassSetCallBack(folders, RI_ENTITY_CB_CHILDREN, (RtFunc)folderChildren);
        RiEntityClassSetCallBack(folders, RI_ENTITY_CB_ACTION, (RtFunc)folderAction);
        RiEntityClassSetCallBack(folders, RI_ENTITY_CB_DESTROY, (RtFunc)folderDestroy);
        gadget = &state;
        RtData v{};
        v.type = RI_TYPE_FUNC;
        v.u.func = (RtFunc)recordNotice;
        RiControlSet(0x170003u, &v);
        // Set last, so messages from the set-up above are not counted.
        notices = &seen;
    }
    void TearDown() override {
        // Cleared before the base class shuts the kernel down, so the handler, which is still
        // registered, ignores what the shutdown reports.
        notices = nullptr;
        gadget = nullptr;
        currentGadget = nullptr;
        SessionManagerTest::TearDown();
    }
    // The instance is a dummy non-null value; the gadget callbacks ignore it.
    RtEntity *make(const char *name) { return RiEntityCreate(text(name), gadgets, (void *)1); }
    // The class type sits from bit 20 up and the action number below: type 0x123 with number
    // 0x8001 gives 0x12308001. Without type bits an action is generic.
    RtNat32 classAction(RtNat32 number) const { return gadgetType << 20 | number; }
    int count(RtInt32 id) const {
        int n = 0;
        for (const Notice &s : seen) n += s.id == id;
        return n;
    }
    // The current user is a stranger to the entity: neither its owner nor
    // in its group; the others' permissions are the ones given.
    void strangerWith(RtEntity *e, RtNat32 othersBits) {
        e->body->owner = 5u | (3u << 22);
        e->body->flags = (e->body->flags & ~RI_ENTITY_PERMISSIONS) | 0x3Fu | (othersBits << 6);
        smState->application.accessFlags = 0;
        smState->users.userId = 6;
        smState->users.groupId = 4;
    }
};

TEST_F(EntityActions, CopyOnWriteSwitchNeedsNoClassAction) {
    RtEntity *e = RiEntityCreate(text("bare"), others, nullptr);
    // With the callback gone, success below shows that the dispatcher handles the switch by
    // itself.
    RiEntityClassSetCallBack(others, RI_ENTITY_CB_ACTION, nullptr);
    EXPECT_EQ(RiEntityAction(e, RI_ACTION_MAKE_PRIVATE, nullptr, 1), RI_OK);
    EXPECT_TRUE(e->body->flags & RI_ENTITY_FLAG_COPY_ON_WRITE);
    EXPECT_EQ(RiEntityAction(e, RI_ACTION_MAKE_PRIVATE | RI_ACTION_CHECK_ONLY, nullptr, 0), RI_OK);
    EXPECT_TRUE(e->body->flags & RI_ENTITY_FLAG_COPY_ON_WRITE);
    EXPECT_EQ(RiEntityAction(e, RI_ACTION_MAKE_PRIVATE, nullptr, 0), RI_OK);
    EXPECT_FALSE(e->body->flags & RI_ENTITY_FLAG_COPY_ON_WRITE);
    // Any other second argument goes on to the class, which has no action.
    EXPECT_EQ(RiEntityAction(e, RI_ACTION_MAKE_PRIVATE, nullptr, 2), RI_ERR_BAD_ARG);
    // Switching copy-on-write on and off does not count as a modification.
    EXPECT_FALSE(e->body->flags & RI_ENTITY_FLAG_MODIFIED);
}

TEST_F(EntityActions, TypeCheckAndResolutionChooseTheEntity) {
    RtEntity *g = make("g");
    RtEntity *p = RiEntityCreate(text("p"), pointers, g);
    RtEntity *dangling = RiEntityCreate(text("dangling"), pointers, nullptr);
    const RtNat32 pointerType = RiEntityClassGetType(pointers);
    // An action whose type is the reference's own stays on the reference. One of another type, or
    // a generic one, goes to the target, and the type is then compared with the target's class.
    // RI_ACTION_NO_FOLLOW stops that step, so a gadget action on the pointer fails while a generic
    // one runs on the pointer itself.
    struct Case {
        const char *name;
        RtEntity *entity;
        RtNat32 action;
        RtStatus answer;
        RtEntity *called; // null: the class is not called
    } cases[] = {
        {"own class action", g, classAction(1), RI_OK, g},
        {"another class's action", g, otherType << 20 | 1, RI_ERR_BAD_ARG, nullptr},
        {"followed to the target", p, classAction(1), RI_OK, g},
        {"not followed", p, classAction(1) | RI_ACTION_NO_FOLLOW, RI_ERR_BAD_ARG, nullptr},
        {"the reference's own action", p, pointerType << 20 | 1, RI_OK, p},
        {"generic action on the target", p, 0x20u, RI_OK, g},
        {"generic action on the reference itself", p, 0x20u | RI_ACTION_NO_FOLLOW, RI_OK, p},
        {"unresolved", dangling, 0x20u, RI_ERR_BAD_ARG, nullptr},
        {"check-only generic read", g, RI_ACTION_GET_INT32 | RI_ACTION_CHECK_ONLY, RI_OK, g},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Also sets the recorded entity back to null, which is what the rows without a class call
        // expect.
        state = Gadget{};
        EXPECT_EQ(RiEntityAction(c.entity, c.action, 7), c.answer);
        EXPECT_EQ(state.calls, c.called ? 1 : 0);
        EXPECT_EQ(state.entity, c.called);
        if (c.called) {
            // The variable argument arrives at the class unchanged.
            EXPECT_EQ(state.firstInt, 7);
        }
    }

    // A class without an action callback refuses every other action.
    RtEntity *bare = RiEntityCreate(text("bare"), RiEntityClassCreate(text("silent")), nullptr);
    EXPECT_EQ(RiEntityAction(bare, 0x20u, 7), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiEntityAction(bare, RI_ACTION_INCLUDE, 0), RI_ERR_BAD_ARG);
}

// With a null entity, the type in the action word says which class to ask for its current one. It
// fails when that class has none, has no such callback, or when a generic action names no class;
// the single recorded call is the first one.
TEST_F(EntityActions, WithoutEntityTheClassCurrentEntityActs) {
    currentGadget = make("current");
    EXPECT_EQ(RiEntityAction(nullptr, classAction(2), 3), RI_OK);
    EXPECT_EQ(state.entity, currentGadget);
    currentGadget = nullptr;
    EXPECT_EQ(RiEntityAction(nullptr, classAction(2), 3), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiEntityAction(nullptr, otherType << 20 | 2, 3), RI_ERR_BAD_ARG); // no current callback
    EXPECT_EQ(RiEntityAction(nullptr, 0x20u, 3), RI_ERR_BAD_ARG);
    EXPECT_EQ(state.calls, 1);
}

TEST_F(EntityActions, RightsAndTheOwnerBitTheClassSees) {
    // Bit 0x8000 in the number marks an action as modifying. Without write permission such an
    // action is refused, while a plain one runs with RI_ACTION_OWNER set to tell the class. With
    // write permission that bit is removed even if the caller passed it. Check-only calls are
    // refused with the same status but without a message.
    struct Case {
        const char *name;
        RtNat32 othersBits; // r 1, w 2, x 4
        RtNat32 action;
        RtStatus answer;
        int right; // in message 100; 0: no message
        bool called;
        bool ownerBit; // 0x20000 as the class sees it
    } cases[] = {
        {"no execute", 01, 0x21u, RI_ERR_ACCESS, 4, false, false},
        {"no execute, check only", 01, 0x21u | RI_ACTION_CHECK_ONLY, RI_ERR_ACCESS, 0, false, false},
        {"read-only: a plain action is told", 05, 0x21u, RI_OK, 0, true, true},
        {"read-only: a modifying action is refused", 05, 0x8021u, RI_ERR_ACCESS, 2, false, false},
        {"read-only: a modifying check is refused quietly", 05, 0x8021u | RI_ACTION_CHECK_ONLY, RI_ERR_ACCESS, 0,
         false, false},
        {"writable: the owner bit asked for is taken away", 07, 0x21u | RI_ACTION_OWNER, RI_OK, 0, true, false},
        {"writable and modifying", 07, 0x8021u | RI_ACTION_JOURNAL, RI_OK, 0, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RtEntity *e = make(c.name);
        strangerWith(e, c.othersBits);
        state = Gadget{};
        seen.clear();
        EXPECT_EQ(RiEntityAction(e, c.action, 1), c.answer);
        EXPECT_EQ(state.calls, c.called ? 1 : 0);
        if (c.called) {
            EXPECT_EQ((state.action & RI_ACTION_OWNER) != 0, c.ownerBit);
            // The journal bit does not reach the class either.
            EXPECT_FALSE(state.action & RI_ACTION_JOURNAL);
        }
        EXPECT_EQ(count(100), c.right ? 1 : 0);
        if (c.right && !seen.empty()) {
            // The message names the missing right by its bit, 4 for execute and 2 for write.
            EXPECT_NE(seen.back().text.find("right " + std::to_string(c.right)), std::string::npos)
                << seen.back().text;
        }
    }
}

TEST_F(EntityActions, AnswersAndModifiedMarking) {
    // The mark needs a modifying action, a real call and exactly RI_OK from the class. A class
    // answer of 1 means done without a change: the caller gets RI_OK and the entity stays
    // unmarked.
    struct Case {
        const char *name;
        RtNat32 action;
        RtStatus classAnswer;
        RtStatus answer;
        bool marked;
    } cases[] = {
        {"modifying, done", 0x8001u, RI_OK, RI_OK, true},
        {"modifying, nothing changed", 0x8001u, 1, RI_OK, false},
        {"modifying, failed", 0x8001u, RI_ERR_BAD_ARG, RI_ERR_BAD_ARG, false},
        {"modifying, check only", 0x8001u | RI_ACTION_CHECK_ONLY, RI_OK, RI_OK, false},
        {"plain", 0x0001u, RI_OK, RI_OK, false},
        {"plain, failed", 0x0001u, RI_ERR_ACCESS, RI_ERR_ACCESS, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RtEntity *e = make(c.name);
        e->body->updateStamp = 1; // nothing to update
        state = Gadget{};
        // Both are set because the check-only row is answered from checkAnswer and the others from
        // answer.
        state.answer = state.checkAnswer = c.classAnswer;
        EXPECT_EQ(RiEntityAction(e, classAction(c.action), 0), c.answer);
        EXPECT_EQ(state.calls, 1);
        EXPECT_EQ((e->body->flags & RI_ENTITY_FLAG_MODIFIED) != 0, c.marked);
    }
}

TEST_F(EntityActions, IncludeAndExclude) {
    // The class is asked first and its error leaves the flag alone. Otherwise bit 0 of the
    // argument decides, 1 to include and 0 to exclude, and the entity is marked when the flag
    // really changes: excluding twice marks it once.
    struct Case {
        const char *name;
        bool excluded;
        RtInt32 argument;
        RtStatus classAnswer;
        bool excludedAfter;
        RtStatus answer;
        bool marked;
    } cases[] = {
        {"exclude", false, 0, RI_OK, true, RI_OK, true},
        {"exclude again", true, 0, RI_OK, true, RI_OK, false},
        {"include", true, 1, RI_OK, false, RI_OK, true},
        {"include again", false, 1, RI_OK, false, RI_OK, false},
        {"only bit 0 counts", true, 3, RI_OK, false, RI_OK, true},
        {"class accepts", false, 0, RI_ACTION_INCLUDE_ACCEPTED, true, RI_OK, true},
        {"class refuses", false, 0, RI_ERR_BAD_ARG, false, RI_ERR_BAD_ARG, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RtEntity *e = make(c.name);
        e->body->updateStamp = 1;
        if (c.excluded) e->body->flags |= RI_ENTITY_FLAG_EXCLUDED;
        state = Gadget{};
        state.answer = c.classAnswer;
        EXPECT_EQ(RiEntityAction(e, RI_ACTION_INCLUDE, c.argument), c.answer);
        EXPECT_EQ(state.calls, 1);
        // The class sees the whole argument, 3 for instance, although bit 0 alone is used
        // afterwards.
        EXPECT_EQ(state.firstInt, c.argument);
        EXPECT_EQ((e->body->flags & RI_ENTITY_FLAG_EXCLUDED) != 0, c.excludedAfter);
        EXPECT_EQ((e->body->flags & RI_ENTITY_FLAG_MODIFIED) != 0, c.marked);
    }
}

TEST_F(EntityActions, ACopyOnWriteEntityIsMadePrivateBeforeItIsModified) {
    RtEntity *parent = RiEntityCreate(text("parent"), folders, new Folder);
    RtEntity *e = make("shared");
    // The entity needs a parent, because making it private is asked of the parent's class.
    ASSERT_EQ(RiEntitySetEntity(parent, e, nullptr, 0), RI_OK);
    auto *folder = (Folder *)parent->body->instance;
    e->body->flags |= RI_ENTITY_FLAG_COPY_ON_WRITE;

    // Reading actions and checks leave it shared.
    EXPECT_EQ(RiEntityAction(e, classAction(1), 0), RI_OK);
    EXPECT_EQ(RiEntityAction(e, classAction(0x8001u) | RI_ACTION_CHECK_ONLY, 0), RI_OK);
    EXPECT_EQ(folder->madePrivate, nullptr);

    // The parent refuses: the action is refused before the class sees it.
    folder->answer = RI_ERR_NO_MEMORY;
    // The two calls above reached the class, so the count starts again from 0.
    state = Gadget{};
    // The parent's own error is not passed on: it answers RI_ERR_NO_MEMORY and the caller gets
    // RI_ERR_BAD_ARG.
    EXPECT_EQ(RiEntityAction(e, classAction(0x8001u), 0), RI_ERR_BAD_ARG);
    EXPECT_EQ(folder->madePrivate, e);
    EXPECT_EQ(state.calls, 0);

    folder->answer = RI_OK;
    // Cleared so that the check below proves a new request and not the one that was refused.
    folder->madePrivate = nullptr;
    EXPECT_EQ(RiEntityAction(e, classAction(0x8001u), 0), RI_OK);
    EXPECT_EQ(folder->madePrivate, e);
    EXPECT_EQ(state.calls, 1);
    EXPECT_FALSE(e->body->flags & RI_ENTITY_FLAG_COPY_ON_WRITE);
}

TEST_F(EntityActions, TheEntityIsBroughtUpToDateUnlessPartlyDestroyed) {
    RtEntity *e = make("e");
    e->body->flags |= RI_ENTITY_FLAG_PARTLY_DESTROYED;
    EXPECT_EQ(RiEntityAction(e, classAction(1), 0), RI_ERR_BAD_ARG);
    // The refusal is reported as message 111 and comes before both the update and the class's
    // action.
    EXPECT_EQ(count(111), 1);
    EXPECT_EQ(state.calls, 0);
    EXPECT_EQ(state.updates, 0);
    e->body->flags &= ~RI_ENTITY_FLAG_PARTLY_DESTROYED;

    EXPECT_EQ(RiEntityAction(e, classAction(1), 0), RI_OK);
    // The update runs as part of the action call; nothing here asks for it separately.
    EXPECT_EQ(state.updates, 1);
    EXPECT_GE(e->body->updateStamp, 4u);

    ASSERT_EQ(smEntityDestroy(e, 0x40000001u), RI_OK);
    EXPECT_EQ(RiEntityAction(e, classAction(1), 0), RI_ERR_BAD_ARG);
    // The destroyed entity is refused, and the count stays at the one call made before.
    EXPECT_EQ(state.calls, 1);
}

TEST_F(EntityActions, IconGoesToTheClassFirst) {
    RtEntity *e = make("e");
    // The class first gets a check-only call. RI_OK brings a second, real call whose status is
    // returned, hence 2 calls. RI_FAILED_BIT by itself means the class leaves the icon to the
    // generic code, which refuses when nothing is given. Another error, such as RI_ERR_ACCESS,
    // ends the action at once.
    struct Case {
        const char *name;
        RtStatus checkAnswer;
        RtStatus answer;
        int calls;
        RtStatus result;
    } cases[] = {
        {"the class handles it", RI_OK, RI_OK, 2, RI_OK},
        {"the class handles it and fails", RI_OK, RI_ERR_NO_MEMORY, 2, RI_ERR_NO_MEMORY},
        {"the class refuses", RI_ERR_ACCESS, RI_OK, 1, RI_ERR_ACCESS},
        {"the class leaves it, nothing given", RI_FAILED_BIT, RI_OK, 1, RI_ERR_BAD_ARG},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        state = Gadget{};
        state.checkAnswer = c.checkAnswer;
        state.answer = c.answer;
        EXPECT_EQ(RiEntityAction(e, RI_ACTION_SET_ICON, nullptr, nullptr), c.result);
        EXPECT_EQ(state.calls, c.calls);
    }
    state = Gadget{};
    state.checkAnswer = RI_FAILED_BIT;
    EXPECT_EQ(RiEntityAction(e, RI_ACTION_SET_ICON, text(""), nullptr), RI_ERR_BAD_ARG);
}

TEST_F(EntityActions, VariableReadsNeedSomewhereToStore) {
    RtEntity *e = make("e");
    EXPECT_EQ(RiEntityAction(e, RI_ACTION_GET_INT32, classAction(0x8001u), nullptr), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiEntityAction(e, RI_ACTION_GET_POINTER, classAction(0x8001u), nullptr), RI_ERR_BAD_ARG);
    // Still 0, so the null destination was refused before the class was asked.
    EXPECT_EQ(state.variableId, 0u);

    // A check-only read answers the check and stores nothing.
    EXPECT_EQ(RiEntityAction(e, RI_ACTION_GET_INT32, classAction(0x8001u) | RI_ACTION_CHECK_ONLY, nullptr), RI_OK);

    RtData i{}, d{}, p{};
    i.type = RI_TYPE_INT32;
    i.u.i32 = -12345;
    d.type = RI_TYPE_DOUBLE;
    d.u.d = 2.5;
    p.type = RI_TYPE_GENERICPTR;
    p.u.ptr = e;
    const RtNat32 id = classAction(0x8001u);
    // Set actions take the value itself and get actions an address. The argument's type must fit
    // the action's name, since a variable argument list carries no types.
    EXPECT_EQ(RiEntityAction(e, RI_ACTION_SET_INT32, id, i.u.i32), RI_OK);
    // The action wraps the plain value in an RtData of its own type, and gadgetSet keeps the whole
    // of it.
    EXPECT_EQ(state.variable.type, (RtType)RI_TYPE_INT32);
    RtInt32 i32 = 0;
    EXPECT_EQ(RiEntityAction(e, RI_ACTION_GET_INT32, id, &i32), RI_OK);
    EXPECT_EQ(i32, -12345);
    // The same variable now changes type; the class has one slot, so each get below has to follow
    // its matching set.
    EXPECT_EQ(RiEntityAction(e, RI_ACTION_SET_DOUBLE, id, d.u.d), RI_OK);
    EXPECT_EQ(state.variable.type, (RtType)RI_TYPE_DOUBLE);
    RtDouble value = 0;
    EXPECT_EQ(RiEntityAction(e, RI_ACTION_GET_DOUBLE, id, &value), RI_OK);
    EXPECT_EQ(value, 2.5);
    EXPECT_EQ(RiEntityAction(e, RI_ACTION_SET_POINTER, id, p.u.ptr), RI_OK);
    EXPECT_EQ(state.variable.type, (RtType)RI_TYPE_GENERICPTR);
    void *pointer = nullptr;
    EXPECT_EQ(RiEntityAction(e, RI_ACTION_GET_POINTER, id, &pointer), RI_OK);
    // The pointer comes back as given, not as a copy of what it points to.
    EXPECT_EQ(pointer, (void *)e);
}

TEST_F(EntityActions, HandedOutAsCallbacks) {
    // The table must hand out the very functions that are linked here, so a caller that goes
    // through an id gets the behaviour tested above.
    EXPECT_EQ(RiCallBackGet(0x17041Cu), (RtFunc)RiEntityAction);
    EXPECT_EQ(RiCallBackGet(0x17041Du), (RtFunc)RiEntityUpdate);
    EXPECT_EQ(RiCallBackGet(0x170417u), (RtFunc)RiEntityDebug);
}
