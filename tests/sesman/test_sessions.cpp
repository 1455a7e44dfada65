// Sessions: creation and names, the sessions directory and lookup, the
// current session with the swaps of session controls and callbacks, the
// per-type directories, the session variables, the public gate checks and
// the sessions' reaction to destroy notices.

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "quarn/risystem.h"
#include "risesman/core/smsessions.h"
#include "risesman/tree/smvars.h"
#include "sesman_fixture.h"

namespace {

// Drives session entities through the public calls and through the class callbacks, then checks
// the kernel controls and callbacks, the shared smSessionArea and the messages sent. The fixture
// installs capture as the application's callback; capture appends to the file-level list
// delivered, and messages filters that list by id. Creating the first session already sends a
// message, so tests that count messages from a later step clear the list first. setControl and
// controlNow work on the kernel's value, while sessionControlSet and sessionCallBackSet go through
// a session's actions, which lets a test tell a session's own value from the global one.
constexpr RtControlId kControl = RI_CONTROL_STORED_WORD;
constexpr RtControlId kCallBack = RI_CALLBACK_STORED;

// One received message. The arguments are decoded only for ids 210 and 205 and stay zero for other
// ids. For 205, a[0] stays null because the first argument is not a pointer and goes to variable.
struct Delivered {
    RtEntity *session;
    RtInt32 id;
    void *a[4];
    unsigned variable;
};
// Outlives a single test, so SetUp empties it before the next one starts.
std::vector<Delivered> delivered;

// A va_list carries no types, so arguments are read only for the ids whose layout is known here;
// other messages are recorded without them.
RtInt32 capture(RtEntity *session, RtNat32, RtInt32 id, RtConstGString, RtData *, va_list arguments) {
    Delivered d{session, id, {}, 0};
    if (id == 210) {
        // 210 carries the session that was current and then the one that becomes current; either
        // can be null.
        d.a[0] = va_arg(arguments, void *);
        d.a[1] = va_arg(arguments, void *);
    } else if (id == 205) {
        // The unsigned has to be taken before the pointers, in the order they were passed. The
        // loop then starts at 1 so that each index in a matches the argument's position: a[1] is
        // the session and a[3] the entity.
        d.variable = va_arg(arguments, unsigned);
        for (int i = 1; i < 4; ++i) d.a[i] = va_arg(arguments, void *);
    }
    delivered.push_back(d);
    return 0;
}

// Returns copies in order of arrival, so a result stays usable after delivered is cleared.
std::vector<Delivered> messages(RtInt32 id) {
    std::vector<Delivered> out;
    for (const Delivered &d : delivered)
        if (d.id == id) out.push_back(d);
    return out;
}

// Only the addresses of these two hooks matter: the tests compare them to see which callback is
// installed.
void hookA(void) {}
void hookB(void) {}

// Reads the value in force, whether it came from setControl or from the current session. EXPECT is
// used because ASSERT cannot return from a function that gives a value.
RtNat32 controlNow() {
    RtData v{};
    EXPECT_EQ(RiControlGet(kControl, &v), 0u);
    return v.u.n32;
}

// Called before any session has a value of its own, this sets the global value that later swaps
// must bring back. A failed ASSERT leaves only this helper, not the calling test.
void setControl(RtNat32 n) {
    RtData v{};
    v.type = RI_TYPE_NAT32;
    v.u.n32 = n;
    ASSERT_EQ(RiControlSet(kControl, &v), 0u);
}

RtStatus sessionControlSet(RtEntity *session, RtNat32 n) {
    RtSessionControlArg a{};
    a.id = kControl;
    a.value.type = RI_TYPE_NAT32;
    a.value.u.n32 = n;
    return RiEntityAction(session, RI_SESSION_ACTION_CONTROL_SET, &a);
}

// A null f is stored as the session's own callback; it does not mean that the session has none.
RtStatus sessionCallBackSet(RtEntity *session, RtFunc f) {
    RtSessionCallBackArg a{kCallBack, f};
    return RiEntityAction(session, RI_SESSION_ACTION_CALLBACK_SET, &a);
}

std::string nameOf(RtEntity *e) { return e && e->name ? (const char *)e->name : ""; }

class SessionsTest : public SessionManagerTest {
protected:
    void SetUp() override {
        SessionManagerTest::SetUp();
        delivered.clear();
        // Must come before any session is created and before the callback is installed on the next
        // line.
        ASSERT_EQ(initialise(), 0u);
        ASSERT_EQ(RiSesmanNotifySetCallback(nullptr, capture), 0u);
    }
    void TearDown() override {
        // Taken out before the base class shuts down, so that capture is not called for anything
        // sent from there on.
        RiSesmanNotifySetCallback(nullptr, nullptr);
        SessionManagerTest::TearDown();
    }
};

using SessionsCreate = SessionsTest;
using SessionsCurrent = SessionsTest;
using SessionsControls = SessionsTest;
using SessionsEntities = SessionsTest;
using SessionsGate = SessionsTest;

// ---- Creation, names and lookup -------------------------------------------------------

TEST_F(SessionsCreate, UnnamedSessionsCountUpAndTheFirstBecomesCurrent) {
    EXPECT_EQ(RiSessionGet(), nullptr);
    RtEntity *a = RiEntityCreateSession(nullptr, nullptr);
    RtEntity *b = RiEntityCreateSession("", "");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(nameOf(a), "Untitled [0]");
    EXPECT_EQ(nameOf(b), "Untitled [1]");
    // Creating b did not take over: a session becomes current by creation only when none is.
    EXPECT_EQ(RiSessionGet(), a);
    EXPECT_EQ(RiEntityGetTypeBody(a, nullptr), RI_SESSION_TYPE);
    RtData flags{};
    ASSERT_EQ(RiEntityGetVariableBody(a, RI_SESSION_VAR_FLAGS, &flags), 0u);
    // The untitled bit is below the visible bits.
    EXPECT_EQ(flags.u.n32, 0u);
    // Read from the record, because the variable above masks this bit out.
    EXPECT_TRUE(RiSessionGetData(a)->flags & RI_SESSION_UNTITLED);
    EXPECT_FALSE(RiSessionGetData(nullptr) == nullptr);
    // The first session's activation is reported to it, from none.
    auto changes = messages(210);
    // Two sessions were made but only one change is sent, since b never became current.
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].session, a);
    EXPECT_EQ(changes[0].a[0], nullptr);
    EXPECT_EQ(changes[0].a[1], a);
}

TEST_F(SessionsCreate, NamedSessionHasItsCurrentDirectoryAndIsFoundByName) {
    RtEntity *s = RiEntityCreateSession("Kitchen", nullptr);
    RtEntity *t = RiEntityCreateSession("Garden", nullptr);
    ASSERT_NE(s, nullptr);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(nameOf(s), "Kitchen");
    RtSessionData *r = RiSessionGetData(s);
    ASSERT_NE(r, nullptr);
    ASSERT_NE(r->current, nullptr);
    EXPECT_EQ(nameOf(r->current), "Current");
    EXPECT_EQ(RiEntityGetParent(r->current), s);
    EXPECT_EQ(RiSessionLookup("Garden"), t);
    EXPECT_EQ(RiSessionLookup("Kitchen"), s);
    EXPECT_EQ(RiSessionLookup("Cellar"), nullptr);
    EXPECT_EQ(RiSessionLookup(""), nullptr);
    EXPECT_EQ(RiSessionLookup(nullptr), nullptr);
    // The sessions directory keeps creation order.
    EXPECT_EQ(smSessionArea.sessions->first, s);
    EXPECT_EQ(s->next, t);
}

// An application that installs its callback after sessions exist hears from
// them (a render's interrupt question among the rest); a session given a
// callback of its own keeps it.
RtInt32 ownCalls = 0;
// Returns 6 where capture returns 0, so the result of a send shows which callback answered.
RtInt32 ownCallback(RtEntity *, RtNat32, RtInt32, RtConstGString, RtData *, va_list) {
    ++ownCalls;
    return 6;
}

TEST_F(SessionsCreate, SessionsWithoutTheirOwnCallbackFollowTheApplicationsCallback) {
    // SetUp has installed capture; it is removed so that both sessions are created while the
    // application has no callback.
    ASSERT_EQ(RiSesmanNotifySetCallback(nullptr, nullptr), 0u);
    RtEntity *plain = RiEntityCreateSession("Plain", nullptr);
    RtEntity *own = RiEntityCreateSession("Own", nullptr);
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(own, nullptr);
    RtData v{};
    v.type = RI_TYPE_FUNC;
    v.u.func = (RtFunc)ownCallback;
    ASSERT_EQ(RiEntitySetVariable(own, 0xC08014u, &v), 0u);

    // Installed only now, after both sessions exist, so plain can reach capture only by following
    // the application's callback.
    ASSERT_EQ(RiSesmanNotifySetCallback(nullptr, capture), 0u);
    delivered.clear();
    ownCalls = 0;
    RiSessionSendMessage(plain, 1, 5, nullptr, "to the application");
    EXPECT_EQ(RiSessionSendMessage(own, 10, 501, nullptr, nullptr, 0u, nullptr), 6);
    ASSERT_EQ(messages(5).size(), 1u);
    EXPECT_EQ(messages(5)[0].session, plain);
    EXPECT_TRUE(messages(501).empty());
    EXPECT_EQ(ownCalls, 1);
    RtData read{};
    ASSERT_EQ(RiEntityGetVariable(plain, 0xC08014u, &read), 0u);
    // A session without a callback of its own reads back the application's.
    EXPECT_EQ(read.u.func, (RtFunc)capture);
}

TEST_F(SessionsCreate, FileThatDoesNotOpenStillGivesASessionWithoutFileName) {
    RtEntity *s = RiEntityCreateSession("Loft", "no_such_session_file");
    ASSERT_NE(s, nullptr);
    RtData v{};
    ASSERT_EQ(RiEntityGetVariableBody(s, RI_SESSION_VAR_FILE, &v), 0u);
    EXPECT_EQ(v.u.str, nullptr);
    // The string handed out belongs to the caller. This branch runs only if the expectation above
    // has failed.
    if (v.u.str) RiGStringCurrent()->free(v.u.str);
}

TEST_F(SessionsCreate, CopyingASessionFailsAndLeavesItAsItWas) {
    RtEntity *s = RiEntityCreateSession("Only", nullptr);
    ASSERT_NE(s, nullptr);
    auto copy = (RtEntityCopyFunc)smSessionArea.sessionClass->callbacks[RI_ENTITY_CB_COPY];
    // Starts as a non-null value, so finding null afterwards proves that the callback wrote it.
    void *instance = (void *)1;
    EXPECT_EQ(copy(s, s->body->instance, nullptr, 0, &instance), 2u);
    EXPECT_EQ(instance, nullptr);
    EXPECT_EQ(RiSessionLookup("Only"), s);
}

TEST_F(SessionsCreate, DestroyingTheCurrentSessionLeavesNoneCurrent) {
    RtEntity *a = RiEntityCreateSession("A", nullptr);
    RtEntity *b = RiEntityCreateSession("B", nullptr);
    ASSERT_EQ(RiSessionGet(), a);
    ASSERT_EQ(smEntityDestroy(a, 0), 0u);
    // B still exists but is not promoted; the current session stays empty until one is set.
    EXPECT_EQ(RiSessionGet(), nullptr);
    EXPECT_EQ(RiSessionLookup("A"), nullptr);
    EXPECT_EQ(RiSessionLookup("B"), b);
}

// ---- Current session ---------------------------------------------------------------------

TEST_F(SessionsCurrent, SwitchingSendsTheChangeOnceAndNoneClearsIt) {
    RtEntity *a = RiEntityCreateSession("A", nullptr);
    RtEntity *b = RiEntityCreateSession("B", nullptr);
    // Drops the 210 sent when a became current on creation, so that only the switch is counted.
    delivered.clear();
    EXPECT_EQ(RiSessionSet(b), 0u);
    EXPECT_EQ(RiSessionGet(), b);
    auto changes = messages(210);
    ASSERT_EQ(changes.size(), 1u);
    // The change is sent to the session being entered, not to the one being left.
    EXPECT_EQ(changes[0].session, b);
    EXPECT_EQ(changes[0].a[0], a);
    EXPECT_EQ(changes[0].a[1], b);
    // The current session itself: nothing is sent.
    delivered.clear();
    EXPECT_EQ(RiSessionSet(b), 0u);
    EXPECT_TRUE(messages(210).empty());
    EXPECT_EQ(RiSessionSet(nullptr), 0u);
    EXPECT_EQ(RiSessionGet(), nullptr);
}

TEST_F(SessionsCurrent, SideVectorFollowsTheCurrentSessionsAxes) {
    RtEntity *a = RiEntityCreateSession("A", nullptr);
    EXPECT_EQ(smSessionArea.side[0], 0.0);
    // With front along x, this is the side that up z gives: (0, 0, 1) x (1, 0, 0) = (0, 1, 0).
    EXPECT_EQ(smSessionArea.side[1], 1.0);
    EXPECT_EQ(smSessionArea.side[2], 0.0);
    RtData up{};
    up.type = RI_TYPE_DOUBLEVECTOR;
    up.u.dv[1] = 1.0; // up y, front x: side = up x front = (0, 0, -1)
    // Session a is current, so the shared side vector is worked out again at once, without another
    // RiSessionSet.
    ASSERT_EQ(RiEntitySetVariableBody(a, RI_SESSION_VAR_UP, &up), 0u);
    EXPECT_EQ(smSessionArea.side[0], 0.0);
    EXPECT_EQ(smSessionArea.side[1], 0.0);
    EXPECT_EQ(smSessionArea.side[2], -1.0);
    ASSERT_EQ(RiSessionSet(nullptr), 0u);
    // With no current session the side vector goes back to its starting value instead of keeping
    // the axes of a.
    EXPECT_EQ(smSessionArea.side[1], 1.0);
    EXPECT_EQ(smSessionArea.side[2], 0.0);
}

// ---- Session controls and callbacks ---------------------------------------------------

TEST_F(SessionsControls, ControlValueSwapsInAndTheSavedGlobalComesBack) {
    // Set while no session exists, so 7 is the global value the swaps save and restore.
    setControl(7);
    RtEntity *a = RiEntityCreateSession("A", nullptr);
    RtEntity *b = RiEntityCreateSession("B", nullptr);
    ASSERT_EQ(sessionControlSet(a, 40), 0u);
    // A is current: its value is in force at once.
    EXPECT_EQ(controlNow(), 40u);
    // B has no value of its own: the saved global value comes back.
    ASSERT_EQ(RiSessionSet(b), 0u);
    EXPECT_EQ(controlNow(), 7u);
    ASSERT_EQ(sessionControlSet(b, 55), 0u);
    EXPECT_EQ(controlNow(), 55u);
    ASSERT_EQ(RiSessionSet(a), 0u);
    EXPECT_EQ(controlNow(), 40u);
    ASSERT_EQ(RiSessionSet(nullptr), 0u);
    // Getting 7 after passing through 55 and 40 shows that a session's value is never saved as the
    // global one.
    EXPECT_EQ(controlNow(), 7u);
    // Read back: own value, else the saved global value.
    RtSessionControlArg get{};
    get.id = kControl;
    ASSERT_EQ(RiEntityAction(b, RI_SESSION_ACTION_CONTROL_GET, &get), 0u);
    // B is not current and the kernel holds 7, so 55 can only come from the session's own store.
    EXPECT_EQ(get.value.u.n32, 55u);
}

TEST_F(SessionsControls, ValueOfANonCurrentSessionWaitsUntilItIsCurrent) {
    setControl(3);
    RtEntity *a = RiEntityCreateSession("A", nullptr);
    RtEntity *b = RiEntityCreateSession("B", nullptr);
    ASSERT_EQ(sessionControlSet(b, 9), 0u);
    // The set succeeded but only stored the 9 in b; the kernel keeps 3 while a is current.
    EXPECT_EQ(controlNow(), 3u);
    ASSERT_EQ(RiSessionSet(b), 0u);
    EXPECT_EQ(controlNow(), 9u);
    ASSERT_EQ(RiSessionSet(a), 0u);
    EXPECT_EQ(controlNow(), 3u);
}

TEST_F(SessionsControls, NullCallbackOfASessionIsInstalledAsNull) {
    ASSERT_EQ(RiCallBackSet(kCallBack, (RtFunc)hookA), 0u);
    RtEntity *a = RiEntityCreateSession("A", nullptr);
    RtEntity *b = RiEntityCreateSession("B", nullptr);
    ASSERT_EQ(sessionCallBackSet(b, nullptr), 0u);
    // Session b is not current yet, so its null must not replace hookA.
    EXPECT_EQ(RiCallBackGet(kCallBack), (RtFunc)hookA);
    ASSERT_EQ(RiSessionSet(b), 0u);
    EXPECT_EQ(RiCallBackGet(kCallBack), nullptr);
    // Starts as hookB, so a null result shows that the action filled it in.
    RtSessionCallBackArg get{kCallBack, (RtFunc)hookB};
    ASSERT_EQ(RiEntityAction(b, RI_SESSION_ACTION_CALLBACK_GET, &get), 0u);
    EXPECT_EQ(get.function, nullptr);
    ASSERT_EQ(RiSessionSet(a), 0u);
    EXPECT_EQ(RiCallBackGet(kCallBack), (RtFunc)hookA);
    // A current session's own callback is in force at once and put back after.
    ASSERT_EQ(sessionCallBackSet(a, (RtFunc)hookB), 0u);
    EXPECT_EQ(RiCallBackGet(kCallBack), (RtFunc)hookB);
    ASSERT_EQ(RiSessionSet(nullptr), 0u);
    EXPECT_EQ(RiCallBackGet(kCallBack), (RtFunc)hookA);
    // Takes hookA out of the kernel again so that it does not stay installed after this test.
    RiCallBackSet(kCallBack, nullptr);
}

TEST_F(SessionsControls, TerminateGivesTheKernelItsOwnValuesBack) {
    setControl(11);
    RtEntity *a = RiEntityCreateSession("A", nullptr);
    ASSERT_EQ(sessionControlSet(a, 12), 0u);
    EXPECT_EQ(controlNow(), 12u);
    // Called while a is still current with its 12 in force, so ending has to swap the session out
    // as well as clear it.
    ASSERT_EQ(RiSessionEntityTerminate(&smSessionArea), 0u);
    EXPECT_EQ(controlNow(), 11u);
    EXPECT_EQ(RiSesmanCurrentSession(), nullptr);
}

// ---- Current entities, directories and variables -------------------------------------

TEST_F(SessionsEntities, DestroyedCurrentEntityLeavesTheTable) {
    RtEntity *s = RiEntityCreateSession("S", nullptr);
    RtEntity *d = RiEntityCreateDirectory("Pick", RiEntityMaskFromType(3));
    ASSERT_NE(d, nullptr);
    RtData v{};
    v.type = RI_TYPE_GENERICPTR;
    v.u.ptr = d;
    delivered.clear();
    // The variable id is the base plus the entity type, so + 1 addresses the entry for type 1.
    ASSERT_EQ(RiEntitySetVariableBody(s, RI_SESSION_VAR_CURRENT + 1, &v), 0u);
    auto changed = messages(205);
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0].variable, RI_SESSION_VAR_CURRENT + 1);
    EXPECT_EQ(changed[0].a[1], s);
    EXPECT_EQ(changed[0].a[3], d);
    RtData got{};
    ASSERT_EQ(RiEntityGetVariableBody(s, RI_SESSION_VAR_CURRENT + 1, &got), 0u);
    EXPECT_EQ(got.u.ptr, d);
    // The destroy notice of the entity empties the entry.
    RiSesmanNotify(nullptr, 0x2000000u, 102, nullptr, "Pick", (void *)d);
    // Only the notice was sent, by hand; the directory itself was not destroyed, so the entry is
    // emptied by the notice's pointer alone.
    ASSERT_EQ(RiEntityGetVariableBody(s, RI_SESSION_VAR_CURRENT + 1, &got), 0u);
    EXPECT_EQ(got.u.ptr, nullptr);
}

TEST_F(SessionsEntities, PerTypeDirectoryIsMadeUnderCurrentOnDemand) {
    RtEntity *s = RiEntityCreateSession("S", nullptr);
    RtSessionData *r = RiSessionGetData(s);
    RtData v{};
    // Reading the variable is enough to make the directory; nothing created it beforehand.
    ASSERT_EQ(RiEntityGetVariableBody(s, RI_SESSION_VAR_DIRECTORY + 1, &v), 0u);
    auto *d = (RtEntity *)v.u.ptr;
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(RiEntityGetParent(d), r->current);
    // The lookup finds the directory just made instead of adding a second one.
    EXPECT_EQ(RiSessionDirectoryForType(r, 1, 0), d);
    // A directory attached under the session goes to that directory.
    RtEntity *child = RiEntityCreateDirectory("Loose", RI_ENTITY_MASK_ALL);
    ASSERT_EQ(RiEntitySetEntityBody(child, s, nullptr, 0x20000u), 0u);
    EXPECT_EQ(RiEntityGetParent(child), d);
}

TEST_F(SessionsEntities, VariablesRefuseWrongTypesAndUnknownIds) {
    RtEntity *s = RiEntityCreateSession("S", nullptr);
    struct Case {
        RtNat32 id;
        RtType type;
        RtStatus expected;
    } cases[] = {
        {RI_SESSION_VAR_FILE, RI_TYPE_NAT32, RI_ERR_BAD_ARG},
        {RI_SESSION_VAR_BOUNDS, RI_TYPE_GENERICPTR, RI_ERR_BAD_ARG},
        {RI_SESSION_VAR_UP, RI_TYPE_VECTOR, RI_ERR_BAD_ARG},
        {RI_SESSION_VAR_CURRENT + 3, RI_TYPE_STRING, RI_ERR_BAD_ARG},
        {RI_SESSION_VAR_FLAGS, RI_TYPE_BITFIELD, 0u},
        {0xC0807Fu, RI_TYPE_NAT32, 2u},
    };
    // Values are zero and only the type varies, so a refusal comes from the id and type pair. An
    // unknown id gives 2, which is distinct from the bad argument status for a wrong type.
    for (const Case &c : cases) {
        RtData v{};
        v.type = c.type;
        EXPECT_EQ(RiSessionGetData(s) ? ((RtEntitySetVariableFunc)smSessionArea.sessionClass
                                              ->callbacks[RI_ENTITY_CB_SET_VARIABLE])(s, s->body->instance, c.id, &v)
                                        : 1u,
                  c.expected)
            << std::hex << c.id;
    }
    // The flags variable keeps the bits outside 8 to 23.
    RtData flags{};
    flags.type = RI_TYPE_BITFIELD;
    // All bits are offered, but only 8 to 23, mask 0x00FFFF00, may be taken over. The rest keep
    // their old state, which is 0 here because a named session lacks the untitled bit.
    flags.u.n32 = 0xFFFFFFFFu;
    auto set = (RtEntitySetVariableFunc)smSessionArea.sessionClass->callbacks[RI_ENTITY_CB_SET_VARIABLE];
    ASSERT_EQ(set(s, s->body->instance, RI_SESSION_VAR_FLAGS, &flags), 0u);
    EXPECT_EQ(RiSessionGetData(s)->flags & ~RI_SESSION_VISIBLE_FLAGS, 0u);
    // A geometry edit with a geometry id of 1 to 254 is refused.
    RtSessionGeometryEditArg edit{0x4u, 100u, nullptr};
    EXPECT_EQ(RiEntityAction(s, RI_SESSION_ACTION_GEOMETRY_EDIT, &edit), RI_ERR_BAD_ARG);
}

TEST_F(SessionsEntities, FileNameVariableTakesACopyAndRefusesEmptyText) {
    RtEntity *s = RiEntityCreateSession("S", nullptr);
    auto set = (RtEntitySetVariableFunc)smSessionArea.sessionClass->callbacks[RI_ENTITY_CB_SET_VARIABLE];
    RtData v{};
    v.type = RI_TYPE_STRING;
    char name[] = "kitchen.rob";
    v.u.str = name;
    ASSERT_EQ(set(s, s->body->instance, RI_SESSION_VAR_FILE, &v), 0u);
    // Changes the caller's buffer after the set; the session's name must not follow, which shows
    // it holds a copy.
    name[0] = 'X';
    char empty[] = "";
    v.u.str = empty;
    EXPECT_EQ(set(s, s->body->instance, RI_SESSION_VAR_FILE, &v), RI_ERR_BAD_ARG);
    RtData got{};
    ASSERT_EQ(RiEntityGetVariableBody(s, RI_SESSION_VAR_FILE, &got), 0u);
    ASSERT_NE(got.u.str, nullptr);
    // Neither the changed buffer nor the refused set has touched the stored name.
    EXPECT_STREQ(got.u.str, "kitchen.rob");
    RiGStringCurrent()->free(got.u.str);
}

// ---- Gate checks ---------------------------------------------------------------------------

TEST_F(SessionsGate, SetRefusesWhatIsNotASession) {
    RtEntity *s = RiEntityCreateSession("S", nullptr);
    RtEntity *d = RiEntityCreateDirectory("NotASession", RI_ENTITY_MASK_ALL);
    // Address 1 is neither null, which would clear the current session, nor an entity, so it has
    // to be refused without being used as one.
    EXPECT_EQ(RiSessionSet((RtEntity *)1), RI_ERR_BAD_ARG);
    // A live entity of another type is refused too, so the check covers the type and not just the
    // pointer.
    EXPECT_EQ(RiSessionSet(d), RI_ERR_BAD_ARG);
    // A refused call leaves the current session as it was.
    EXPECT_EQ(RiSessionGet(), s);
    smEntityDestroy(d, 0);
}

} // namespace
