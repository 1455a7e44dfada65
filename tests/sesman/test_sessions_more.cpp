// Sessions: swaps that fail are reported, update stamps, the primitives of a
// session's entities and its geometry lists, library directories and
// pre-defined archives, and sessions saved to and restored from files,
// including directory files of the older form.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "quarn/riiomgr.h"
#include "quarn/risysref.h"
#include "quarn/risystem.h"
#include "risesman/tree/smentityio.h"
#include "risesman/core/smsessions.h"
#include "risesman/tree/smupdate.h"
#include "risesman/tree/smvars.h"
#include "sesman_fixture.h"

namespace {

// The one control that the swap and file tests give a session its own value for. It is read back
// with controlNowIs() from the kernel, or with the CONTROL_GET action from the session.
constexpr RtControlId kControl = RI_CONTROL_STORED_WORD;

// One recorded message. The variadic arguments exist only while the callback runs, so capture()
// copies out what the tests compare: variable and a[1] to a[3] for id 205, text for the ids that
// carry a string. For other ids these stay zero or empty.
struct Seen {
    RtInt32 id;
    RtNat32 kind;
    unsigned variable;
    void *a[4];
    std::string text;
};
// Filled by capture() in order of arrival. A test clears it just before the step it examines, so
// that messages from its own preparation don't count.
std::vector<Seen> seen;
// Replies given to messages by id (0 when not listed), and the text handed
// back with a reply of kind 6.
std::vector<std::pair<RtInt32, RtInt32>> replies;
// The buffer has static storage because capture() hands out its address, not a copy; the text has
// to stay readable after the callback has returned.
char replyText[512];

// Serves as the notify callback: it unpacks the arguments by message id, records the message and
// then looks up the reply. The va_arg types must match what the sender passes for that id, so a
// new id needs its own branch before its arguments are read.
RtInt32 capture(RtEntity *, RtNat32 kind, RtInt32 id, RtConstGString, RtData *reply, va_list arguments) {
    Seen s{id, kind, 0, {}, {}};
    if (id == 205) {
        s.variable = va_arg(arguments, unsigned);
        // Index 0 is skipped because the first argument is the unsigned variable number read
        // above. a[3] is therefore the third pointer, which the archive test compares with the new
        // directory.
        for (int i = 1; i < 4; ++i) s.a[i] = va_arg(arguments, void *);
    } else if (id == 200 || id == 201 || id == 203 || id == 212 || id == 214) {
        const char *t = va_arg(arguments, const char *);
        // Building a std::string from a null pointer is undefined, so a message without text is
        // stored as an empty string.
        s.text = t ? t : "";
    }
    // Recording comes before the reply lookup, so a message is kept whether or not a reply is
    // listed for it.
    seen.push_back(s);
    for (auto &r : replies)
        if (r.first == id) {
            // A message of kind 6 wants text as well as a number. The text is handed over only
            // when the id is listed in replies, since this sits inside the match.
            if (kind == 6 && reply) {
                reply->type = RI_TYPE_STRING;
                reply->u.str = replyText;
            }
            // The first entry for an id wins; a second entry for the same id would not be reached.
            return r.second;
        }
    return 0;
}

// Returns copies, so the result stays valid when seen is cleared or grows afterwards.
std::vector<Seen> messages(RtInt32 id) {
    std::vector<Seen> out;
    for (const Seen &s : seen)
        if (s.id == id) out.push_back(s);
    return out;
}

// Asks the kernel and not a session, so it shows what a swap really put in force. EXPECT is used
// because an ASSERT cannot return from a function with a value; after a failed read the zeroed v
// still gives a defined result.
RtNat32 controlNowIs() {
    RtData v{};
    EXPECT_EQ(RiControlGet(kControl, &v), 0u);
    return v.u.n32;
}

const void *text(const char *s) { return RiGStringCurrent()->literal(s); }
// A null entity or a null name becomes an empty string, so a comparison fails with a readable
// message where a dereference would crash the test run.
std::string nameOf(RtEntity *e) { return e && e->name ? (const char *)e->name : ""; }

// A kind of entity whose generic variable 78 is its kernel primitive (the
// instance pointer stands for it).
RtStatus widgetGet(RtEntity *, void *instance, RtNat32 id, RtData *value) {
    // Only the low 16 bits select the variable, so an id with higher bits set, such as 0x1004E,
    // still matches 78 (0x4E). Other variables are answered with 2.
    if ((id & 0xFFFFu) != 78u) return 2;
    value->type = RI_TYPE_GENERICPTR;
    // The pointer passed as instance to RiEntityCreateBody comes back here unchanged. That lets
    // the tests use addresses of local ints as primitives and recognise them by address.
    value->u.ptr = instance;
    return RI_OK;
}

class SessionsMoreTest : public SessionManagerTest {
protected:
    // Starts at 0 and is overwritten by widgets() with the type the class really got. Tests must
    // call widgets() before they use it as a type.
    RtNat32 kWidgetType = 0; // the type the widget class gets
    // The recordings are file-level and survive from test to test, so they are emptied here. The
    // callback is installed after initialise(), which keeps messages sent during start-up out of
    // seen.
    void SetUp() override {
        SessionManagerTest::SetUp();
        seen.clear();
        replies.clear();
        ASSERT_EQ(initialise(), 0u);
        ASSERT_EQ(RiSesmanNotifySetCallback(nullptr, capture), 0u);
    }
    // The callback is taken out before the base class shuts the session manager down, so messages
    // sent during the shutdown are not recorded.
    void TearDown() override {
        RiSesmanNotifySetCallback(nullptr, nullptr);
        SessionManagerTest::TearDown();
    }
    // Creates the class and gives it widgetGet, without which its entities would have no primitive
    // to report. It may return null after a failed EXPECT, which is why some callers assert on the
    // result.
    RtEntityClass *widgets() {
        RtEntityClass *c = RiEntityClassCreateBody(text("widget"), kWidgetType);
        EXPECT_NE(c, nullptr);
        if (c) RiEntityClassSetCallBackBody(c, RI_ENTITY_CB_GET_VARIABLE, (RtFunc)widgetGet);
        if (c) kWidgetType = c->type;
        return c;
    }
};

using SessionsSwap = SessionsMoreTest;
using SessionsStamp = SessionsMoreTest;
using SessionsPrimitives = SessionsMoreTest;
using SessionsLibrary = SessionsMoreTest;

// ---- A swap that cannot put every value in force -------------------------------------

TEST_F(SessionsSwap, ValueThatCannotBePutInForceIsReportedAndTheSessionIsStillCurrent) {
    // The first session created becomes current and creating B does not change that, so the
    // RiSessionSet(b) below is a real switch.
    RtEntity *a = RiEntityCreateSession("A", nullptr);
    RtEntity *b = RiEntityCreateSession("B", nullptr);
    ASSERT_EQ(RiSessionGet(), a);
    // B holds its own value of the stored word and a callback of an id the
    // kernel does not have.
    RtSessionControlArg control{};
    control.id = kControl;
    control.value.type = RI_TYPE_NAT32;
    control.value.u.n32 = 77;
    ASSERT_EQ(RiEntityAction(b, RI_SESSION_ACTION_CONTROL_SET, &control), 0u);
    const RtControlId missing = 0x7E0001u;
    // capture stands in here as some non-null function; the point is the id, which makes
    // installing it fail during the swap.
    ASSERT_EQ(RiSessionCallBackSet(RiSessionGetData(b), missing, (RtFunc)capture), 0u);
    // The swap does not stop at the callback that fails: the status carries the failure bit, yet B
    // is current and its stored word of 77 is in the kernel.
    const RtStatus s = RiSessionSet(b);
    EXPECT_TRUE(s & RI_FAILED_BIT) << std::hex << s;
    EXPECT_EQ(RiSessionGet(), b);
    // What could be put in force is in force.
    RtData now{};
    ASSERT_EQ(RiControlGet(kControl, &now), 0u);
    EXPECT_EQ(now.u.n32, 77u);
    // Giving the kernel its own callback back fails the same way on the way out.
    EXPECT_TRUE(RiSessionSet(a) & RI_FAILED_BIT);
    EXPECT_EQ(RiSessionGet(), a);
    // A holds no value of its own for the word, so leaving B brings back the 0 that was there
    // before, although the callback failed again on this way out.
    EXPECT_EQ(controlNowIs(), 0u);
    // A switch with nothing that fails answers 0.
    RtEntity *c = RiEntityCreateSession("C", nullptr);
    // Neither A nor C holds the missing callback, so the complete status is compared with 0 and
    // not just the failure bit.
    EXPECT_EQ(RiSessionSet(c), 0u);
}

// ---- Update stamps -------------------------------------------------------------------

TEST_F(SessionsStamp, ResultFollowsTheStoredStamp) {
    RtEntity *d = RiEntityCreateDirectory("D", RI_ENTITY_MASK_ALL);
    ASSERT_NE(d, nullptr);
    // The update returns the number of its pass, which the cases below use as a stamp. It has to
    // be above 0, because a stored 0 means that nobody has looked yet.
    const RtNat32 pass = RiEntityUpdateBody(d, 0, nullptr);
    ASSERT_GT(pass, 0u);
    struct Case {
        bool entity;
        RtNat32 stored;
        RtInt32 result;
        RtNat32 storedAfter;
    } cases[] = {
        {false, 0, 1, 1},           // first look without an entity
        {false, 1, 0, 1},           // nothing new
        {true, 0, 1, pass},         // first look at the entity
        {true, pass, 0, pass},      // the same pass again
        {true, pass + 5, 0, pass + 5}, // a later stamp stored counts as seen
    };
    // The function returns 1 whenever there is news and the result says which kind. For instance
    // {entity, 0} gives result 1 and stores pass, after which {entity, pass} gives 0 and leaves
    // the stamp alone.
    for (const Case &c : cases) {
        RtEntityStampRecord record{c.entity ? d : nullptr, c.stored};
        // Starts at -1, a value outside the expected ones, so the comparison also proves that the
        // call wrote a result.
        RtInt32 result = -1;
        EXPECT_EQ(RiEntityUpdateStampCheck(&record, &result), c.result ? 1 : 0);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(record.stamp, c.storedAfter);
    }
    // Once a stamp was stored, a stored stamp below a newer pass reads as a change.
    RtEntityStampRecord older{d, 4};
    RtInt32 result = 0;
    // The stored stamp 4 is older than the entity's pass only if pass is above 4; with a lower
    // pass there would be no change to detect. Result 2 separates this change from a first look,
    // which gives 1.
    if (pass > 4) {
        EXPECT_EQ(RiEntityUpdateStampCheck(&older, &result), 1);
        EXPECT_EQ(result, 2);
    }
}

// ---- Primitives of a type and the geometry lists -------------------------------------

TEST_F(SessionsPrimitives, PrimitivesOfATypeLeaveOutExcludedEntities) {
    RtEntity *s = RiEntityCreateSession("S", nullptr);
    RtSessionData *r = RiSessionGetData(s);
    RtEntityClass *c = widgets();
    ASSERT_NE(c, nullptr);
    // With no entity of the type in the session the answer is a null pointer, not an empty list,
    // so callers have to test for null before they walk it.
    EXPECT_EQ(RiSessionGetPrimitives(r, kWidgetType), nullptr);
    int prims[3];
    RtEntity *w[3];
    for (int i = 0; i < 3; ++i) {
        w[i] = RiEntityCreateBody(text(("w" + std::to_string(i)).c_str()), c, &prims[i]);
        ASSERT_NE(w[i], nullptr);
        // The session puts each in its directory of the type.
        ASSERT_EQ(RiEntitySetEntityBody(w[i], s, nullptr, 0x20000u), 0u);
        EXPECT_EQ(RiEntityGetParent(w[i]), RiSessionDirectoryForType(r, kWidgetType, 0));
    }
    // The middle entity is excluded after it was attached, so it is still in the type's directory
    // and has to be left out by the collecting itself.
    w[1]->body->flags |= RI_ENTITY_FLAG_EXCLUDED;
    auto *list = (RtGenericReference *)RiSessionGetPrimitives(r, kWidgetType);
    ASSERT_NE(list, nullptr);
    std::vector<void *> got;
    // The list is circular and its handle is the last node, so the walk begins at list->next, the
    // first node, and ends when it gets back there. Stopping at null would loop forever.
    RtGenericReference *n = list->next;
    do {
        got.push_back(n->datum);
        n = n->next;
    } while (n != list->next);
    EXPECT_EQ(got.size(), 2u);
    EXPECT_EQ(std::count(got.begin(), got.end(), (void *)&prims[1]), 0);
    EXPECT_EQ(std::count(got.begin(), got.end(), (void *)&prims[0]), 1);
    EXPECT_EQ(std::count(got.begin(), got.end(), (void *)&prims[2]), 1);
    // The caller owns the returned list. No destroy function is passed for the data, since they
    // are the addresses of local ints.
    RiGenericReferenceDestroy(list, nullptr);
    EXPECT_EQ(smEntityDestroy(s, 0x40000001u) & RI_FAILED_BIT, 0u);
}

TEST_F(SessionsPrimitives, RemovedPrimitiveLeavesTheSecondaryListOfEverySession) {
    RtEntity *a = RiEntityCreateSession("A", nullptr);
    RtEntity *b = RiEntityCreateSession("B", nullptr);
    int p[3];
    void *items[] = {&p[0], &p[1], &p[2]};
    // A gets the three primitives and B only the second one (items + 1, count 1), so p[1] is the
    // one primitive that both lists share.
    RiSessionGetData(a)->secondList = RiGenericListCreate(3, items);
    RiSessionGetData(b)->secondList = RiGenericListCreate(1, items + 1);
    // Returns how often datum occurs and how many nodes there are in total. The loop tests for the
    // handle after counting it, because the handle is itself the last node; a null list gives (0,
    // 0).
    auto count = [](RtEntity *s, void *datum) {
        auto *list = (RtGenericReference *)RiSessionGetData(s)->secondList;
        int n = 0, all = 0;
        if (list)
            for (RtGenericReference *x = list->next;; x = x->next) {
                all++;
                if (x->datum == datum) n++;
                if (x == list) break;
            }
        return std::make_pair(n, all);
    };
    EXPECT_EQ(RiSessionRemovePrimitive(a, &p[0]), 0u);
    EXPECT_EQ(count(a, &p[0]), std::make_pair(0, 2));
    // Without a session, every session's list loses it.
    EXPECT_EQ(RiSessionRemovePrimitive(nullptr, &p[1]), 0u);
    EXPECT_EQ(count(a, &p[1]), std::make_pair(0, 1));
    // p[1] was B's only entry. A list that loses its last node becomes null, so no empty list
    // remains.
    EXPECT_EQ(RiSessionGetData(b)->secondList, nullptr);
    // A session of something else is refused.
    RtEntity *d = RiEntityCreateDirectory("D", RI_ENTITY_MASK_ALL);
    EXPECT_EQ(RiSessionRemovePrimitive(d, &p[2]), RI_ERR_BAD_ARG);
}

TEST_F(SessionsPrimitives, GeometryEditsRefuseWhatTheyCannotDo) {
    RtEntity *s = RiEntityCreateSession("S", nullptr);
    struct Case {
        RtNat32 flags;
        RtNat32 id;
    } cases[] = {
        {0x4, 1}, {0x4, 100}, {0x8, 254}, // ids of no list
        {0x0, 0},                         // neither list
    };
    for (const Case &c : cases) {
        RtSessionGeometryEditArg edit{c.flags, c.id, nullptr};
        EXPECT_EQ(RiEntityAction(s, RI_SESSION_ACTION_GEOMETRY_EDIT, &edit), RI_ERR_BAD_ARG) << c.id;
    }
    // A list of entities: those outside the primitive directory are attached
    // under the session (and so land in their own directory).
    RtEntityClass *c = widgets();
    int prim = 0;
    RtEntity *w = RiEntityCreateBody(text("w"), c, &prim);
    // A one-element reference list on the stack. The entity in it has no parent yet, which makes
    // the edit attach it.
    RtEntityRef list{w, nullptr};
    RtSessionGeometryEditArg attach{0x41, 0, &list};
    EXPECT_EQ(RiEntityAction(s, RI_SESSION_ACTION_GEOMETRY_EDIT, &attach), 0u);
    EXPECT_EQ(RiEntityGetParent(w), RiSessionDirectoryForType(RiSessionGetData(s), kWidgetType, 0));
    // Linking without a list does nothing.
    RtSessionLinkArg link{kWidgetType, w, 0x4};
    EXPECT_EQ(RiEntityAction(s, RI_SESSION_ACTION_LINK_PRIMITIVES, &link), 0u);
}

// ---- Library directories and pre-defined archives ----------------------------------

TEST_F(SessionsLibrary, LibraryDirectoryIsMadeOnceUnderTheArchivesDirectory) {
    RtEntity *s = RiEntityCreateSession("S", nullptr);
    ASSERT_NE(widgets(), nullptr);
    // The entity starts as a non-null marker, so the null check after the action proves that the
    // action wrote its answer.
    RtSessionLibraryArg none{kWidgetType, (RtEntity *)1};
    // Without a kind of archives there is no archives directory and no library.
    if (!RiEntityClassFromType(5)) {
        ASSERT_EQ(RiEntityAction(s, RI_SESSION_ACTION_LIBRARY, &none), 0u);
        EXPECT_EQ(none.entity, nullptr);
        ASSERT_NE(RiEntityClassCreateBody(text("archive"), 5), nullptr);
    }
    RtSessionLibraryArg first{kWidgetType, nullptr};
    ASSERT_EQ(RiEntityAction(s, RI_SESSION_ACTION_LIBRARY, &first), 0u);
    ASSERT_NE(first.entity, nullptr);
    EXPECT_EQ(nameOf(first.entity), "widget");
    EXPECT_TRUE(first.entity->body->flags & RI_ENTITY_FLAG_HIDDEN);
    EXPECT_EQ(RiEntityGetParent(first.entity), RiSessionDirectoryForType(RiSessionGetData(s), 5, 0));
    RtSessionLibraryArg again{kWidgetType, nullptr};
    ASSERT_EQ(RiEntityAction(s, RI_SESSION_ACTION_LIBRARY, &again), 0u);
    // The second request finds the directory made by the first and returns the same entity, so
    // asking repeatedly does not pile up directories.
    EXPECT_EQ(again.entity, first.entity);
}

TEST_F(SessionsLibrary, ArchiveWithoutTypeFoldersIsRefusedAndDestroyed) {
    RtEntity *s = RiEntityCreateSession("S", nullptr);
    RtEntityClass *archives = RiEntityClassCreateBody(text("archive"), 5);
    ASSERT_NE(archives, nullptr);
    RtEntity *archive = RiEntityCreateBody(text("Bare"), archives, nullptr);
    ASSERT_NE(archive, nullptr);
    // Drops what creating the session and the archive sent, so that made[0] is the announcement
    // caused by the action below.
    seen.clear();
    RtSessionPredefinedArg add{1, archive};
    RiEntityAction(s, RI_SESSION_ACTION_PREDEFINED, &add);
    RtSessionData *r = RiSessionGetData(s);
    // The directory of pre-defined archives was made and announced.
    ASSERT_NE(r->predefinedArchives, nullptr);
    auto made = messages(205);
    ASSERT_FALSE(made.empty());
    EXPECT_EQ(made[0].variable, RI_SESSION_VAR_PREDEFINED_DIR);
    EXPECT_EQ(made[0].a[3], r->predefinedArchives);
    auto refused = messages(214);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].text, "Bare");
    // The session destroys an archive it refuses, so after the action the caller must not go on
    // using it as a live entity.
    EXPECT_TRUE(RiEntityIsDestroyed(archive));
    EXPECT_FALSE(r->flags & RI_SESSION_PREDEFINED_MERGED);
    // Anything but an archive is refused outright.
    RtEntity *d = RiEntityCreateDirectory("D", RI_ENTITY_MASK_ALL);
    RtSessionPredefinedArg wrong{1, d};
    EXPECT_EQ(RiEntityAction(s, RI_SESSION_ACTION_PREDEFINED, &wrong), RI_ERR_BAD_ARG);
}

// ---- Files ----------------------------------------------------------------------------

class SessionsFiles : public SessionManagerTest {
protected:
    RtData savedVersion{};
    std::string folder;
    void SetUp() override {
        // Calls KernelTest::SetUp directly, skipping SessionManagerTest::SetUp, because
        // startWithObjectFiles() does the starting here.
        KernelTest::SetUp();
        ASSERT_EQ(startWithObjectFiles(), 0u);
        ASSERT_EQ(initialise(), RI_OK);
        seen.clear();
        replies.clear();
        ASSERT_EQ(RiSesmanNotifySetCallback(nullptr, capture), 0u);
        // Trees go to object streams when written for older kernels.
        ASSERT_EQ(RiControlGet(RI_CONTROL_IOM_VERSION, &savedVersion), RI_OK);
        RtData v{};
        v.type = RI_TYPE_ENUM;
        v.u.n32 = 0x7030300u;
        ASSERT_EQ(RiControlSet(RI_CONTROL_IOM_VERSION, &v), RI_OK);
        // mkdtemp replaces the X characters in place, so the pattern must be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/sessionsXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override {
        RiSesmanNotifySetCallback(nullptr, nullptr);
        // The I/O version is a kernel control, so it is put back while the kernel still runs,
        // before the base class ends it.
        RiControlSet(RI_CONTROL_IOM_VERSION, &savedVersion);
        RiEntityIOVersionSelect(RI_ENTITY_IO_OWN_VERSION);
        std::string command = "rm -rf '" + folder + "'";
        EXPECT_EQ(system(command.c_str()), 0);
        SessionManagerTest::TearDown();
    }
    std::string path(const char *name) { return folder + "/" + name; }
    // A session with a file name, its own control value and model up, saved.
    RtEntity *savedSession(const char *name, const std::string &file, RtNat32 value) {
        RtEntity *s = RiEntityCreateSession(name, nullptr);
        EXPECT_NE(s, nullptr);
        RtData v{};
        v.type = RI_TYPE_STRING;
        // The cast is needed because the string member of RtData is not const; file must stay
        // alive during the call.
        v.u.str = (char *)file.c_str();
        EXPECT_EQ(RiEntitySetVariableBody(s, RI_SESSION_VAR_FILE, &v), 0u);
        RtSessionControlArg control{};
        control.id = kControl;
        control.value.type = RI_TYPE_NAT32;
        control.value.u.n32 = value;
        EXPECT_EQ(RiEntityAction(s, RI_SESSION_ACTION_CONTROL_SET, &control), 0u);
        RtData up{};
        up.type = RI_TYPE_DOUBLEVECTOR;
        up.u.dv[1] = 1.0;
        EXPECT_EQ(RiEntitySetVariableBody(s, RI_SESSION_VAR_UP, &up), 0u);
        RtNat32 flags = 0x1;
        EXPECT_EQ(RiEntityAction(s, RI_SESSION_ACTION_SAVE, &flags), 0u);
        // The session is returned alive and still holds its name. A test that wants to load the
        // file again destroys it first.
        return s;
    }
};

TEST_F(SessionsFiles, SavedSessionComesBackWithItsValues) {
    const std::string file = path("trip");
    RtEntity *s = savedSession("Trip", file, 41);
    ASSERT_EQ(smEntityDestroy(s, 0x40000001u) & RI_FAILED_BIT, 0u);
    EXPECT_EQ(RiSessionLookup("Trip"), nullptr);
    RtEntity *back = RiEntityCreateSession("Other", file.c_str());
    ASSERT_NE(back, nullptr);
    // The name stored in the file wins over the "Other" that was asked for.
    EXPECT_EQ(nameOf(back), "Trip");
    EXPECT_EQ(RiSessionLookup("Trip"), back);
    RtSessionData *r = RiSessionGetData(back);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(nameOf(r->current), "Current");
    EXPECT_EQ(RiEntityGetParent(r->current), back);
    ASSERT_NE(r->fileName, nullptr);
    EXPECT_EQ(std::string((const char *)r->fileName), file);
    EXPECT_EQ(r->up[1], 1.0);
    EXPECT_EQ(r->up[2], 0.0);
    RtSessionControlArg control{};
    control.id = kControl;
    ASSERT_EQ(RiEntityAction(back, RI_SESSION_ACTION_CONTROL_GET, &control), 0u);
    EXPECT_EQ(control.value.u.n32, 41u);
}

TEST_F(SessionsFiles, RobFileIsPreferredToTheNameAsGiven) {
    const std::string file = path("both");
    RtEntity *plain = savedSession("Plain", file, 1);
    RtEntity *rob = savedSession("FromRob", file + ".rob", 2);
    // Both sessions are gone before loading, so the name found below can only come from a file.
    // With both and both.rob present, opening both reads both.rob.
    smEntityDestroy(plain, 0x40000001u);
    smEntityDestroy(rob, 0x40000001u);
    RtEntity *back = RiEntityCreateSession("X", file.c_str());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(nameOf(back), "FromRob");
}

TEST_F(SessionsFiles, MissingFileAsksAndTakesTheNameGiven) {
    const std::string file = path("found");
    smEntityDestroy(savedSession("Found", file, 3), 0x40000001u);
    seen.clear();
    // Reply 3 to message 200 leads to message 201, which asks for a file name; its reply 1 accepts
    // the text in replyText. The second half of the test answers 200 with 1, and 201 is then not
    // sent.
    replies = {{200, 3}, {201, 1}};
    snprintf(replyText, sizeof replyText, "%s", file.c_str());
    RtEntity *s = RiEntityCreateSession("Asked", path("lost").c_str());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(nameOf(s), "Found");
    ASSERT_EQ(messages(201).size(), 1u);
    EXPECT_EQ(messages(201)[0].kind, 6u);
    // Carrying on without the file gives a fresh session without a file name.
    seen.clear();
    replies = {{200, 1}};
    RtEntity *fresh = RiEntityCreateSession("Fresh", path("lost").c_str());
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(nameOf(fresh), "Fresh");
    EXPECT_EQ(RiSessionGetData(fresh)->fileName, nullptr);
    EXPECT_TRUE(messages(201).empty());
}

TEST_F(SessionsFiles, OlderDirectoryFileBecomesASession) {
    const std::string file = path("old");
    RtEntity *old = RiEntityCreateDirectory("Old", RI_ENTITY_MASK_ALL);
    RtEntity *current = RiEntityCreateDirectory("Current", RI_ENTITY_MASK_ALL);
    RtEntity *materials = RiEntityCreateDirectory("Materials", RI_ENTITY_MASK_ALL);
    // Builds Old / Current / Materials out of plain directories. On loading, Current becomes the
    // session's current directory and Materials is found as its directory of type 3.
    ASSERT_EQ(RiEntitySetEntityBody(current, old, nullptr, 0x20000u), 0u);
    ASSERT_EQ(RiEntitySetEntityBody(materials, current, nullptr, 0x20000u), 0u);
    ASSERT_EQ(RiEntitySaveBody(old, text(file.c_str()), nullptr), 0u);
    smEntityDestroy(old, 0x40000001u);
    RtEntity *s = RiEntityCreateSession("Given", file.c_str());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(nameOf(s), "Old");
    EXPECT_EQ(RiSessionGet(), s);
    RtSessionData *r = RiSessionGetData(s);
    RtEntity *m = RiSessionDirectoryForType(r, 3, 0);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(nameOf(m), "Materials");
    EXPECT_EQ(RiEntityGetParent(m), r->current);
    // The file now holds the session.
    smEntityDestroy(s, 0x40000001u);
    // Loading a second time shows that the first load rewrote the file, since the result is now
    // recognised as a session under the same name.
    RtEntity *again = RiEntityCreateSession("Again", file.c_str());
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(nameOf(again), "Old");
    EXPECT_TRUE(RiSesmanIsSession(again));
}

TEST_F(SessionsFiles, DirectoryFileWithoutCurrentGivesNone) {
    const std::string file = path("bare");
    RtEntity *old = RiEntityCreateDirectory("Bare", RI_ENTITY_MASK_ALL);
    ASSERT_EQ(RiEntitySaveBody(old, text(file.c_str()), nullptr), 0u);
    smEntityDestroy(old, 0x40000001u);
    // Without a Current child the directory cannot become a session. Creation returns null,
    // message 203 names the file, and no session is left current.
    EXPECT_EQ(RiEntityCreateSession("Given", file.c_str()), nullptr);
    auto refused = messages(203);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].text, file);
    EXPECT_EQ(RiSessionGet(), nullptr);
}

} // namespace

namespace {

using SessionsTables = SessionsMoreTest;

TEST_F(SessionsTables, DestroyedChosenDirectoryLeavesTheTableAndTheSessionMakesItsOwnAgain) {
    RtEntity *s = RiEntityCreateSession("S", nullptr);
    RtSessionData *r = RiSessionGetData(s);
    RtEntity *chosen = RiEntityCreateDirectory("Mine", RI_ENTITY_MASK_ALL);
    RtData v{};
    v.type = RI_TYPE_GENERICPTR;
    v.u.ptr = chosen;
    // The variable id is a base plus the type, so DIRECTORY + 1 sets the directory for type 1.
    ASSERT_EQ(RiEntitySetVariableBody(s, RI_SESSION_VAR_DIRECTORY + 1, &v), 0u);
    EXPECT_EQ(RiSessionDirectoryForType(r, 1, 0), chosen);
    ASSERT_EQ(RiEntityDestroy(chosen), 0u);
    EXPECT_EQ(RiSessionDirectoryForType(r, 1, 0), nullptr);
    RtData got{};
    // Reading the variable makes a directory when the table has none, whereas
    // RiSessionDirectoryForType with a last argument of 0 just returned null above.
    ASSERT_EQ(RiEntityGetVariableBody(s, RI_SESSION_VAR_DIRECTORY + 1, &got), 0u);
    ASSERT_NE(got.u.ptr, nullptr);
    EXPECT_NE(got.u.ptr, (void *)chosen);
    EXPECT_EQ(RiEntityGetParent((RtEntity *)got.u.ptr), r->current);
}

} // namespace
