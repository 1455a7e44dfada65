// Entity variables: the flag word's rights and bit rules, class variables
// with check-only, bit operations, refusals and the modified marking up the
// tree, reading with the read right and the read-only form, the generic
// variables, and the public wrappers' argument checks.

#include <gtest/gtest.h>

#include <vector>

#include "risesman/tree/smdirs.h"
#include "risesman/tree/smvars.h"
#include "sesman/folder_class.h"
#include "sesman_fixture.h"
#include "risesman/tree/smcopy.h"

using namespace folder_test;

namespace {

// Wraps a plain C string as a literal in the current string representation, the form in which the
// class and entity names below are passed. GenericReads converts in the other direction before it
// compares a name.
const void *text(const char *s) { return RiGStringCurrent()->literal(s); }

// A gadget: one 32-bit variable (number 0x40) and two bound points; the
// answer of the setter can be forced.
struct Gadget {
    // Served under number 0x40. The setter stores whatever it is given, so a test reads here
    // exactly what the entity layer handed down.
    RtNat32 value = 0;
    // Bound points served under 0x48 and 0x49. The defaults put the centre at (1, 2, 3), numbers
    // that GenericReads and CentreMovesBothBounds count on.
    RtDouble low[3] = {0, 0, 0}, high[3] = {2, 4, 6};
    // Any value but 0 is returned by the setter before it stores anything; 0 lets the call go
    // through.
    RtStatus answer = 0;
    // Ids exactly as the callbacks received them, privilege bits included. Check-only and refused
    // calls are recorded too, so an empty list proves that the class was not asked.
    std::vector<RtNat32> setIds, getIds;
};
// Records the id first, then decides. A check-only call therefore leaves a trace in setIds but
// changes no value.
RtStatus gadgetSet(RtEntity *, void *instance, RtNat32 id, RtData *d) {
    auto *g = (Gadget *)instance;
    g->setIds.push_back(id);
    // Must stand before the switch: a forced answer or a check-only call may not write. With
    // answer 0 a check-only call returns 0, which is the class's consent.
    if (g->answer || (id & RI_VARIABLE_CHECK)) return g->answer;
    // The mask drops the class type, the flags and bit 0x8000, so 0x8040 and 0x40 both select the
    // value.
    switch (id & 0x3FFFu) {
    case 0x40: g->value = d->u.n32; return RI_OK;
    case 0x48: for (int i = 0; i < 3; ++i) g->low[i] = d->u.dv[i]; return RI_OK;
    case 0x49: for (int i = 0; i < 3; ++i) g->high[i] = d->u.dv[i]; return RI_OK;
    default: return RI_ERR_BAD_ARG;
    }
}
// Counterpart of gadgetSet for reads; it fills in both the type and the value, since callers pass
// an empty RtData.
RtStatus gadgetGet(RtEntity *, void *instance, RtNat32 id, RtData *d) {
    auto *g = (Gadget *)instance;
    g->getIds.push_back(id);
    // Consents without touching d, which may be null on a check-only call.
    if (id & RI_VARIABLE_CHECK) return RI_OK;
    // Bit 0x8000 is forced on after masking, so an id with or without it, and with any class type,
    // reaches the same case.
    switch ((id & 0x3FFFu) | 0x8000u) {
    case 0x8040: d->type = RI_TYPE_NAT32; d->u.n32 = g->value; return RI_OK;
    case 0x8048: d->type = RI_TYPE_DOUBLEPOINT; for (int i = 0; i < 3; ++i) d->u.dv[i] = g->low[i]; return RI_OK;
    case 0x8049: d->type = RI_TYPE_DOUBLEPOINT; for (int i = 0; i < 3; ++i) d->u.dv[i] = g->high[i]; return RI_OK;
    // 2 means not handled. The child mask read then falls back to the class's own mask, while a
    // read of 0x8041 hands the 2 to the caller.
    default: return 2;
    }
}
// The duplicate takes over the value, the recorded ids and the forced answer. It is a separate
// heap object that gadgetDestroy can delete like the original. Only the copy-on-write test
// installs this callback.
RtStatus gadgetCopy(RtEntity *, void *instance, RtEntity *, RtNat32, void **copy) {
    *copy = new Gadget(*(Gadget *)instance);
    return RI_OK;
}

// The cast is needed: the instance arrives as a void pointer, and the destructor has to run to
// release the two vectors.
RtStatus gadgetDestroy(RtEntity *, void *instance, RtNat32) {
    delete (Gadget *)instance;
    return RI_OK;
}
// What the class reports as its current entity when a call names none. It stays null unless a test
// sets it, and TearDown puts it back, because a global would carry over into the next test.
RtEntity *currentGadget;
RtEntity *gadgetCurrent() { return currentGadget; }

// Differs from nat only in the type tag. That tag matters: a bitfield is taken for the flag word
// but refused for RI_VAR_ID.
RtData bitfield(RtNat32 v) {
    RtData d{};
    d.type = RI_TYPE_BITFIELD;
    d.u.n32 = v;
    return d;
}
RtData nat(RtNat32 v) {
    RtData d{};
    d.type = RI_TYPE_NAT32;
    d.u.n32 = v;
    return d;
}

} // namespace

// Builds the tree Top > Box > Item for each test, two folders and one gadget, all owned by user 7
// and group 9, who is also the acting user. Tests get refusals by changing the owner, the acting
// user or the permission bits.
class EntityVariables : public SessionManagerTest {
protected:
    RtEntityClass *folders = nullptr, *gadgets = nullptr;
    RtEntity *root = nullptr, *box = nullptr, *item = nullptr;
    // Numbers of the messages raised, in order; record is installed as the callback and seen
    // points here.
    std::vector<RtInt32> messages;
    RtNat32 var = 0; // the gadget variable's id
    void SetUp() override {
        SessionManagerTest::SetUp();
        RtData callback{};
        callback.type = RI_TYPE_FUNC;
        callback.u.func = (RtFunc)record;
        ASSERT_EQ(RiControlSet(0x170003u, &callback), 0u);
        seen = &messages;
        folders = RiEntityClassCreate(text("folder"));
        gadgets = RiEntityClassCreate(text("gadget"));
        RiEntityClassSetCallBack(folders, RI_ENTITY_CB_CHILD, (RtFunc)folderChild);
        RiEntityClassSetCallBack(folders, RI_ENTITY_CB_CHILDREN, (RtFunc)folderChildren);
        RiEntityClassSetCallBack(folders, RI_ENTITY_CB_DESTROY, (RtFunc)folderDestroy);
        RiEntityClassSetCallBack(gadgets, RI_ENTITY_CB_SET_VARIABLE, (RtFunc)gadgetSet);
        RiEntityClassSetCallBack(gadgets, RI_ENTITY_CB_GET_VARIABLE, (RtFunc)gadgetGet);
        RiEntityClassSetCallBack(gadgets, RI_ENTITY_CB_DESTROY, (RtFunc)gadgetDestroy);
        RiEntityClassSetCallBack(gadgets, RI_ENTITY_CB_CURRENT, (RtFunc)gadgetCurrent);
        // The class type sits from bit 20 upwards and the variable number below it; a type of 3
        // would give 0x308040.
        var = (gadgets->type << 20) | 0x8040u;
        smState->users.userId = 7;
        smState->users.groupId = 9;
        root = RiEntityCreate(text("Top"), folders, new Folder);
        box = RiEntityCreate(text("Box"), folders, new Folder);
        item = RiEntityCreate(text("Item"), gadgets, new Gadget);
        // The owners are written directly, so the tests do not depend on what creation assigns.
        for (RtEntity *e : {root, box, item}) e->body->owner = RI_OWNER_WORD(7, 9);
        ASSERT_EQ(RiEntitySetEntity(root, box, nullptr, 0), RI_OK);
        ASSERT_EQ(RiEntitySetEntity(box, item, nullptr, 0), RI_OK);
        // Wipes any marks left by linking the tree, so that a mark found later comes from the call
        // under test. The messages are emptied for the same reason.
        for (RtEntity *e : {root, box, item}) e->body->flags &= ~(RI_ENTITY_FLAG_MODIFIED | RI_ENTITY_FLAG_DESCENDANT_MODIFIED);
        messages.clear();
    }
    void TearDown() override {
        // Detached before the base teardown, so that messages raised while the kernel shuts down
        // no longer go into this fixture's list.
        seen = nullptr;
        currentGadget = nullptr;
        SessionManagerTest::TearDown();
    }
    Gadget *gadget() { return (Gadget *)item->body->instance; }
    // Tells only whether the message came since the last clear, not how often.
    bool sent(RtInt32 id) const { return std::find(messages.begin(), messages.end(), id) != messages.end(); }
    // 5 and 5 match neither user 7 nor group 9, so only the permissions for others remain.
    void foreign(RtEntity *e) { e->body->owner = RI_OWNER_WORD(5, 5); }
};

// Bit 31 of the value clears the named bits, bit 30 adds them, and neither replaces. Clearing
// 0x800 turns 0x20D7F into 0x2057F. Replacing with 0x1FF turns 0x8A017F into 0x8801FF: the low
// nine bits are exchanged, 0x880000 survives and 0x20000 goes. A value that names just 0x1000 is a
// case of its own: it is added without bit 30, needs no write right and does not count as a
// modification.
TEST_F(EntityVariables, FlagWordRightsAndBitRules) {
    struct Case {
        const char *what;
        bool owned;
        RtNat32 before, value;
        RtStatus status;
        RtNat32 after;
        bool modified;
    } cases[] = {
        {"mark only, foreign", false, 0x2017F, 0x1000, RI_OK, 0x2117F, false},
        {"mark only keeps the permissions", false, 0x2017F, 0x80001000, RI_OK, 0x2017F, false},
        {"clear hidden", true, 0x20D7F, 0x80000800, RI_OK, 0x2057F, true},
        {"add hidden and user flag", true, 0x2017F, 0x41000800, RI_OK, 0x102097F, true},
        {"replace keeps the state bits", true, 0x8A017F, 0x1FF, RI_OK, 0x8801FF, true},
        {"foreign change refused", false, 0x2017F, 0x800, RI_ERR_ACCESS, 0x2017F, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each row starts from its own flag word, written past the interface, so the rows do not
        // build on each other.
        item->body->flags = c.before;
        item->body->owner = c.owned ? RI_OWNER_WORD(7, 9) : RI_OWNER_WORD(5, 5);
        messages.clear();
        RtData d = bitfield(c.value);
        EXPECT_EQ(RiEntitySetVariable(item, RI_VAR_FLAGS, &d), c.status);
        // The after column leaves out the modified mark; it is added here for the rows that expect
        // it.
        const RtNat32 modified = c.modified ? RI_ENTITY_FLAG_MODIFIED : 0;
        EXPECT_EQ(item->body->flags, c.after | modified);
        EXPECT_EQ(sent(114), c.modified);
        EXPECT_EQ(sent(100), c.status == RI_ERR_ACCESS);
        EXPECT_EQ((box->body->flags & RI_ENTITY_FLAG_DESCENDANT_MODIFIED) != 0, c.modified);
        // The box is shared by all rows. Without this reset the refused last row would still find
        // the mark left by the replacing row before it.
        box->body->flags &= ~RI_ENTITY_FLAG_DESCENDANT_MODIFIED;
    }
}

TEST_F(EntityVariables, ClassVariableSetMarksTheTreeAndNotifies) {
    RtData d = nat(42);
    // Taken before the call: the class must be stamped with this clock value. lastChange is zeroed
    // first so that an old stamp cannot pass for the new one.
    const RtNat32 clock = smState->tree.clock;
    gadgets->lastChange = 0;
    ASSERT_EQ(RiEntitySetVariable(item, var | RI_VARIABLE_OWNER | RI_VARIABLE_JOURNAL, &d), RI_OK);
    EXPECT_EQ(gadget()->value, 42u);
    // The owner privilege is taken off, the journal flag passed on.
    EXPECT_EQ(gadget()->setIds.back(), var | RI_VARIABLE_JOURNAL);
    EXPECT_TRUE(item->body->flags & RI_ENTITY_FLAG_MODIFIED);
    // The item carries its own mark; every ancestor up to the root carries the descendant mark
    // instead.
    EXPECT_TRUE(box->body->flags & RI_ENTITY_FLAG_DESCENDANT_MODIFIED);
    EXPECT_TRUE(root->body->flags & RI_ENTITY_FLAG_DESCENDANT_MODIFIED);
    EXPECT_EQ(gadgets->lastChange, clock);
    EXPECT_TRUE(sent(114));
}

// No row leaves a mark or sends message 114: a check, a refusal and the answer 0x10 all count as
// no change. In the last three rows the class is not even called, so rights and writability are
// tested before it. The owner privilege row runs as user 7 on an entity of user 5 and is still
// refused.
TEST_F(EntityVariables, ClassVerdictsAndRefusals) {
    struct Case {
        const char *what;
        RtNat32 id;
        bool foreign;
        RtStatus classAnswer, status;
        bool called, marked;
    } cases[] = {
        {"check only: the class's verdict, nothing marked", RI_VARIABLE_CHECK, false, 0, RI_OK, true, false},
        {"check only refused by the class", RI_VARIABLE_CHECK, false, 0x20000012, 0x20000012, true, false},
        {"class failure returned", 0, false, 0x20000002, 0x20000002, true, false},
        {"accepted without change", 0, false, 0x10, 0x10, true, false},
        {"no write right", 0, true, 0, RI_ERR_ACCESS, false, false},
        {"owner privilege lifts the right", RI_VARIABLE_OWNER, true, 0, RI_ERR_ACCESS, false, false},
        {"not writable", 0x8000u, false, 0, RI_ERR_BAD_ARG, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        item->body->flags &= ~RI_ENTITY_FLAG_MODIFIED;
        item->body->owner = c.foreign ? RI_OWNER_WORD(5, 5) : RI_OWNER_WORD(7, 9);
        gadget()->answer = c.classAnswer;
        gadget()->setIds.clear();
        messages.clear();
        RtData d = nat(1);
        // The exclusive or takes bit 0x8000 out of var for the not writable row, giving number
        // 0x40 instead of 0x8040; the other bits of the row's id are simply added.
        EXPECT_EQ(RiEntitySetVariableBody(item, (var ^ (c.id & 0x8000u)) | (c.id & ~0x8000u), &d), c.status);
        EXPECT_EQ(!gadget()->setIds.empty(), c.called);
        EXPECT_EQ((item->body->flags & RI_ENTITY_FLAG_MODIFIED) != 0, c.marked);
        EXPECT_FALSE(sent(114));
        EXPECT_EQ(sent(100), c.status == RI_ERR_ACCESS);
    }
    // The owner privilege grants the rights to the owner and to user 0.
    item->body->owner = RI_OWNER_WORD(5, 5);
    gadget()->answer = 0;
    // Same foreign entity and same privilege bit as in the refused row; only the acting user
    // differs.
    smState->users.userId = 0;
    RtData d = nat(3);
    EXPECT_EQ(RiEntitySetVariableBody(item, var | RI_VARIABLE_OWNER, &d), RI_OK);
    EXPECT_EQ(gadget()->value, 3u);
}

TEST_F(EntityVariables, BitOperationReadsTheCurrentValue) {
    gadget()->value = 0x0F;
    RtData add = nat(0x40000030u);
    // 0x0F with 0x30 added gives 0x3F. The setter stores its input as it comes, so the result must
    // have been worked out before the class was called.
    ASSERT_EQ(RiEntitySetVariable(item, var | RI_VARIABLE_BIT_OPERATION, &add), RI_OK);
    EXPECT_EQ(gadget()->value, 0x3Fu);
    RtData clear = nat(0x80000003u);
    // Bit 31 clears: 0x3F without the two low bits is 0x3C.
    ASSERT_EQ(RiEntitySetVariable(item, var | RI_VARIABLE_BIT_OPERATION, &clear), RI_OK);
    EXPECT_EQ(gadget()->value, 0x3Cu);
    // The caller's value stays as given.
    EXPECT_EQ(clear.u.n32, 0x80000003u);
}

TEST_F(EntityVariables, ReadNeedsTheReadRightAndTellsTheClassItIsReadOnly) {
    RtData d{};
    gadget()->value = 9;
    ASSERT_EQ(RiEntityGetVariable(item, var, &d), RI_OK);
    EXPECT_EQ(d.u.n32, 9u);
    // The owner has the write right, so the id arrives unchanged.
    EXPECT_EQ(gadget()->getIds.back(), var);
    // Others may read but not write: the class sees the read-only form.
    foreign(item);
    ASSERT_EQ(RiEntityGetVariable(item, var, &d), RI_OK);
    // On a read this bit tells the class that the caller may not write; on a set the same bit asks
    // for a privilege.
    EXPECT_EQ(gadget()->getIds.back(), var | RI_VARIABLE_OWNER);
    // Without the read right: message 100; the icon variable needs no right.
    item->body->flags &= ~0x1FFu;
    messages.clear();
    EXPECT_EQ(RiEntityGetVariable(item, var, &d), RI_ERR_ACCESS);
    EXPECT_TRUE(sent(100));
    EXPECT_EQ(RiEntityGetVariable(item, 0x8040u, &d), RI_OK);
    // The class's answer with the failure bit (2: not handled) is returned.
    EXPECT_EQ(RiEntityGetVariable(item, 0x8041u, &d), RI_ERR_ACCESS);
    item->body->owner = RI_OWNER_WORD(7, 9);
    // Ownership alone is not enough after the permissions were cleared; the owner's three bits
    // must return before the class is asked and its 2 comes through.
    item->body->flags |= 0x7u;
    EXPECT_EQ(RiEntityGetVariable(item, 0x8041u, &d), 2u);
}

TEST_F(EntityVariables, GenericReads) {
    RtData d{};
    // Empties d before each read, so a value left by the previous one cannot satisfy a check.
    auto get = [&](RtNat32 id) {
        d = RtData{};
        return RiEntityGetVariable(item, id, &d);
    };
    ASSERT_EQ(get(RI_VAR_PARENT), RI_OK);
    EXPECT_EQ(d.u.ptr, box);
    ASSERT_EQ(get(RI_VAR_TOP), RI_OK);
    EXPECT_EQ(d.u.ptr, root);
    ASSERT_EQ(get(RI_VAR_TYPE), RI_OK);
    EXPECT_EQ(d.u.n32, gadgets->type);
    ASSERT_EQ(get(RI_VAR_CLASS), RI_OK);
    EXPECT_EQ(d.u.ptr, gadgets);
    ASSERT_EQ(get(RI_VAR_HANDLES), RI_OK);
    EXPECT_EQ(d.u.n32, 1u);
    ASSERT_EQ(get(RI_VAR_ACCESS), RI_OK);
    EXPECT_EQ(d.type, RI_TYPE_BITFIELD);
    EXPECT_EQ(d.u.n32 & 0x7u, 0x7u);
    ASSERT_EQ(get(RI_VAR_NAME), RI_OK);
    ASSERT_EQ(d.type, RI_TYPE_STRING);
    EXPECT_STREQ((const char *)RiGStringConvert(d.u.str, RI_GSTRING_CURRENT, RI_GSTRING_UTF8), "Item");
    // The string read belongs to the caller, who has to free it; the same holds for the path
    // below.
    RiGStringCurrent()->free(d.u.str);
    ASSERT_EQ(get(RI_VAR_PATH), RI_OK);
    EXPECT_STREQ((const char *)RiGStringConvert(d.u.str, RI_GSTRING_CURRENT, RI_GSTRING_UTF8), "Top/Box/Item");
    RiGStringCurrent()->free(d.u.str);
    ASSERT_EQ(get(RI_VAR_CHILD_MASK), RI_OK); // the class answers 2: its own mask
    EXPECT_EQ((RtEntityMask)d.u.ptr, gadgets->childMask);
    ASSERT_EQ(get(RI_VAR_CENTRE), RI_OK);
    // Halfway between the bounds: (0 + 2) / 2 is 1 on the first axis and (0 + 6) / 2 is 3 on the
    // last.
    EXPECT_DOUBLE_EQ(d.u.dv[0], 1.0);
    EXPECT_DOUBLE_EQ(d.u.dv[2], 3.0);
    // Check-only writes nothing; unknown generic ids are refused.
    d = nat(77);
    EXPECT_EQ(RiEntityGetVariable(item, RI_VAR_TYPE | RI_VARIABLE_CHECK, &d), RI_OK);
    EXPECT_EQ(d.u.n32, 77u);
    EXPECT_EQ(get(33), RI_ERR_BAD_ARG);
}

// The centre starts at (1, 2, 3), so the new one moves the first axis by 10 and leaves the others.
// The single set must reach the class as both bound points, keeping the size.
TEST_F(EntityVariables, CentreMovesBothBounds) {
    RtData d{};
    d.type = RI_TYPE_DOUBLEPOINT;
    d.u.dv[0] = 11;
    d.u.dv[1] = 2;
    d.u.dv[2] = 3;
    ASSERT_EQ(RiEntitySetVariable(item, RI_VAR_CENTRE, &d), RI_OK);
    EXPECT_DOUBLE_EQ(gadget()->low[0], 10);
    EXPECT_DOUBLE_EQ(gadget()->high[0], 12);
    EXPECT_DOUBLE_EQ(gadget()->high[1], 4);
    RtDouble centre[3];
    ASSERT_EQ(RiEntityGetBounds(item, nullptr, nullptr, centre), RI_OK);
    EXPECT_DOUBLE_EQ(centre[0], 11);
    // A folder has no callback for variables, hence no bounds to take a centre from.
    EXPECT_EQ(RiEntityGetBounds(box, nullptr, nullptr, centre), RI_ERR_BAD_ARG);
}

TEST_F(EntityVariables, OwnerAndGroupNeedTheirRights) {
    RtData d = nat(12);
    // Even the owner cannot give the entity to another user; that takes user 0. The group is open
    // to the owner.
    EXPECT_EQ(RiEntitySetVariable(item, RI_VAR_OWNER_USER, &d), RI_ERR_ACCESS);
    EXPECT_EQ(item->body->owner & RI_USER_ID_MAX, 7u);
    EXPECT_EQ(RiEntitySetVariable(item, RI_VAR_OWNER_GROUP, &d), RI_OK);
    EXPECT_EQ(item->body->owner, RI_OWNER_WORD(7, 12));
    smState->users.userId = 0;
    EXPECT_EQ(RiEntitySetVariable(item, RI_VAR_OWNER_USER, &d), RI_OK);
    EXPECT_EQ(item->body->owner, RI_OWNER_WORD(12, 12));
    // A value of the wrong type is refused.
    RtData wrong = bitfield(1);
    // User 0 has no write right here, yet the answer is the bad argument: the type is checked
    // before the right.
    EXPECT_EQ(RiEntitySetVariable(item, RI_VAR_ID, &wrong), RI_ERR_BAD_ARG);
    // User 0 owns nothing here: only the owner privilege gives it the write right.
    d = nat(0x12345);
    EXPECT_EQ(RiEntitySetVariable(item, RI_VAR_ID, &d), RI_ERR_ACCESS);
    EXPECT_EQ(RiEntitySetVariable(item, RI_VAR_ID | RI_VARIABLE_OWNER, &d), RI_OK);
    // The id field is narrower than the value given, so 0x12345 is cut to 0x2345.
    EXPECT_EQ(item->body->id, 0x2345u);
}

TEST_F(EntityVariables, EntityFromTheClassAndUnusableEntities) {
    RtData d = nat(5);
    // With no entity given, the class encoded in var is asked for its current one, which is still
    // null here.
    EXPECT_EQ(RiEntitySetVariable(nullptr, var, &d), RI_ERR_BAD_ARG); // no current entity
    currentGadget = item;
    EXPECT_EQ(RiEntitySetVariable(nullptr, var, &d), RI_OK);
    EXPECT_EQ(gadget()->value, 5u);
    // A class variable of another type is refused.
    EXPECT_EQ(RiEntitySetVariable(box, var, &d), RI_ERR_BAD_ARG);
    item->body->flags |= RI_ENTITY_FLAG_PARTLY_DESTROYED;
    messages.clear();
    EXPECT_EQ(RiEntitySetVariable(item, var, &d), RI_ERR_BAD_ARG);
    EXPECT_TRUE(sent(111));
    // Taken back so that the wrapper checks below fail for their own reason and not because of the
    // entity's state.
    item->body->flags &= ~RI_ENTITY_FLAG_PARTLY_DESTROYED;
    // The wrappers' checks.
    EXPECT_EQ(RiEntitySetVariable(item, 0, &d), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiEntitySetVariable(item, var, nullptr), RI_ERR_BAD_ARG);
    // A check-only read writes nothing, so it needs no place for the answer.
    EXPECT_EQ(RiEntityGetVariable(item, var | RI_VARIABLE_CHECK, nullptr), RI_OK);
}

TEST_F(EntityVariables, CopyOnWritePlaceholderIsMadePrivateFirst) {
    RiEntityClassSetCallBack(gadgets, RI_ENTITY_CB_COPY, (RtFunc)gadgetCopy);
    gadget()->value = 3;
    RtEntity *placeholder = RiReferenceEntityCreate(text("Shared"), nullptr, item);
    ASSERT_NE(placeholder, nullptr);
    // The placeholder has an owner of its own; without this the write right would hang on what
    // creation assigned.
    placeholder->body->owner = RI_OWNER_WORD(7, 9);
    placeholder->body->flags |= RI_ENTITY_FLAG_COPY_ON_WRITE;
    RtData d = nat(5);
    // A check-only call leaves the placeholder as it is.
    EXPECT_EQ(RiEntitySetVariable(placeholder, var | RI_VARIABLE_CHECK, &d), RI_OK);
    EXPECT_TRUE(placeholder->body->flags & RI_ENTITY_FLAG_COPY_ON_WRITE);
    // A real change makes it a private copy first: the shared original keeps its value.
    EXPECT_EQ(RiEntitySetVariable(placeholder, var, &d), RI_OK);
    EXPECT_FALSE(placeholder->body->flags & RI_ENTITY_FLAG_COPY_ON_WRITE);
    // Has to stop the test on failure, because the next line casts the instance to a Gadget.
    ASSERT_EQ(placeholder->body->entityClass, gadgets);
    EXPECT_EQ(((Gadget *)placeholder->body->instance)->value, 5u);
    EXPECT_EQ(gadget()->value, 3u);
    EXPECT_EQ(RiEntityDestroy(placeholder), RI_OK);
}
