// View-configuration entities: the view sources (a kernel view of the
// entity's own, the selectors with copy-when-changed and snapshot), the
// variables, copies, updates, and the archive form read back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "quarn/riiomgr.h"
#include "risesman/tree/smentityio.h"
#include "risesman/tree/smcopy.h"
#include "risesman/scene/smkinds.h"
#include "risesman/core/smsessions.h"
#include "risesman/tree/smupdate.h"
#include "risesman/tree/smvars.h"
#include "sesman/entity_file_helpers.h"
#include "sesman/sesman_fixture.h"

namespace {

// Each name is made through the string interface that is current when the call runs, so the helper
// must not be used before the fixture has started the session manager.
const void *text(const char *s) { return RiGStringCurrent()->literal(s); }

// The cast is unchecked: it holds only for entities of the view-configuration class, whose
// instance is a ViewEntity. The tests use it to see fields that the variables do not show, such as
// ownCopy and flags.
ViewEntity *recordOf(RtEntity *e) { return (ViewEntity *)e->body->instance; }

// A source is either a small selector number or the address of a kernel view, both carried in one
// pointer-sized value. The tests tell them apart by size: anything above RI_VIEW_SOURCE_OWN is
// taken as a real view.
ViewSource selector(uintptr_t s) { return (ViewSource)s; }

// The eye point of a view.
std::vector<double> eye(RtView v) {
    RtPoint from{}, to{};
    RtVector up{};
    RtEnum projection = 0;
    RtDouble dimension = 0;
    // EXPECT is needed here because a fatal ASSERT cannot be used in a function that returns a
    // value. If the call fails without writing, the zeroed point is returned and the comparison in
    // the caller fails as well.
    EXPECT_EQ(RiViewGetPinhole(v, from, to, up, &projection, &dimension), RI_OK);
    return {from[0], from[1], from[2]};
}

// Puts the eye at the given point, looking at the origin, with projection code 2. The small whole
// coordinates used by the tests survive the narrowing to RtFloat exactly, so eye() can be compared
// with ==. A failed ASSERT leaves only this helper; the calling test runs on.
void place(RtView v, double x, double y, double z) {
    const RtPoint from{(RtFloat)x, (RtFloat)y, (RtFloat)z};
    const RtPoint to{0, 0, 0};
    const RtVector up{0, 0, 1};
    ASSERT_EQ(RiViewSetPinhole(v, from, to, up, 2, 60.0), RI_OK);
    ASSERT_EQ(RiViewEvaluate(v), RI_OK);
}

// Reads the view through the variable interface and not from the record, so it checks what a user
// of the entity would get. The data starts zeroed, so a call that fails without writing yields
// null.
RtView currentView(RtEntity *e) {
    RtData d{};
    EXPECT_EQ(RiEntityGetVariableBody(e, RI_VIEW_ENTITY_VAR_VIEW, &d), RI_OK);
    return (RtView)d.u.ptr;
}

// Calls the class's update callback directly, past the general entity update, so that each call
// here is exactly one run of the view entity's own update. The outcome is dropped; only the status
// counts.
RtStatus update(RtEntity *e) {
    RtNat32 outcome = 0;
    auto cb = (RtEntityUpdateFunc)e->body->entityClass->callbacks[RI_ENTITY_CB_UPDATE];
    return cb(e, e->body->instance, 0, &outcome);
}

class ViewConfigTest : public SessionManagerTest {
protected:
    void SetUp() override {
        SessionManagerTest::SetUp();
        ASSERT_EQ(initialise(), RI_OK);
    }
    // A current session, whose kernel view the selectors 0 and 8 follow.
    RtView currentSessionView() {
        // The session is handed back to nobody and no test destroys it, so it stays current for
        // the whole test and is left to the fixture's tear-down.
        RtEntity *session = RiEntityCreateSessionBody(text("Sess"), nullptr);
        EXPECT_NE(session, nullptr);
        EXPECT_EQ(RiSessionSet(session), RI_OK);
        EXPECT_EQ(RiSesmanCurrentSession(), session);
        return (RtView)RiSessionGetView(RiSessionGetData(session));
    }
};

TEST_F(ViewConfigTest, AreaRegistersTheClassOnce) {
    RtEntityClass *c = RiEntityClassFromType(RI_VIEW_ENTITY_TYPE);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->ioType, 0x170026);
    // The fixture has already initialised this area, so a second call on the same state must be
    // refused.
    EXPECT_EQ(RiViewEntityInitialise(&smState->kinds.views), RI_ERR_BAD_ARG);
}

// Selectors that are followed as they are: the entity shows the source
// view itself and owns nothing.
TEST_F(ViewConfigTest, PlainSelectorsShowTheirViewItself) {
    RtView session = currentSessionView();
    ASSERT_NE(session, nullptr);
    struct Case {
        uintptr_t source;
        RtView expected;
    };
    // The expected views are fetched before any entity exists, so creating an entity cannot
    // influence what it is compared with.
    const Case cases[] = {
        {RI_VIEW_SOURCE_SESSION, session},
        {RI_VIEW_SOURCE_CURRENT, RiViewGet()},
        {RI_VIEW_SOURCE_DEFAULT, smState->users.defaultView},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.source);
        ASSERT_NE(c.expected, nullptr);
        RtEntity *e = RiViewEntityCreate(text("V"), selector(c.source));
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(currentView(e), c.expected);
        // Without the owned flag the entity's destruction must leave the view alone. That matters
        // here because the session, current and default views are all still in use afterwards.
        EXPECT_EQ(recordOf(e)->flags & RI_VIEW_OWNED, 0u);
        RtData source{};
        ASSERT_EQ(RiEntityGetVariableBody(e, RI_VIEW_ENTITY_VAR_SOURCE, &source), RI_OK);
        EXPECT_EQ((uintptr_t)source.u.ptr, c.source);
        RiEntityDestroyBody(e, 0);
    }
    // Selectors 4 to 7 and the session selectors without a session fall
    // back on the entity's own copy of the default view.
    RtEntity *own = RiViewEntityCreate(text("V"), selector(5));
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(currentView(own), recordOf(own)->ownCopy);
    // Rules out that the comparison above passed only because both sides were null.
    EXPECT_NE(recordOf(own)->ownCopy, nullptr);
    RiEntityDestroyBody(own, 0);
}

// Selector 8 (the current session's view, copied when it changed).
TEST_F(ViewConfigTest, CopyWhenChangedRenewsOnlyAfterACameraChange) {
    RtView session = currentSessionView();
    ASSERT_NE(session, nullptr);
    place(session, 5, 0, 0);
    // The session selector is 0 and the copy flag 8, so the source is 0 | 8 = 8.
    RtEntity *e = RiViewEntityCreate(text("V"), selector(RI_VIEW_SOURCE_SESSION | RI_VIEW_SOURCE_COPY_CHANGED));
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(update(e), RI_OK);
    RtView first = recordOf(e)->current;
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first, session);
    EXPECT_TRUE(recordOf(e)->flags & RI_VIEW_OWNED);
    // Two more updates with an unmoved camera must keep the same copy; a new address would mean
    // that it was renewed without need.
    ASSERT_EQ(update(e), RI_OK);
    ASSERT_EQ(update(e), RI_OK);
    EXPECT_EQ(recordOf(e)->current, first);
    EXPECT_EQ(eye(first), (std::vector<double>{5, 0, 0}));

    place(session, 0, 7, 0);
    ASSERT_EQ(update(e), RI_OK);
    RtView renewed = recordOf(e)->current;
    // The first copy may be destroyed by now, so only its address is compared and its camera is
    // not read again. The addresses are certain to differ only if the new copy is made before the
    // old one is released.
    EXPECT_NE(renewed, first);
    EXPECT_NE(renewed, session);
    EXPECT_EQ(eye(renewed), (std::vector<double>{0, 7, 0}));
    RiEntityDestroyBody(e, 0);
}

// Selector 0x12 (the kernel's current view as a snapshot).
TEST_F(ViewConfigTest, SnapshotTakesOneCopyAndThenKeepsIt) {
    RtView kernel = RiViewGet();
    ASSERT_NE(kernel, nullptr);
    place(kernel, 3, 0, 0);
    // The camera is placed before this call because the copy is taken at creation: 2 | 0x10 = 0x12
    // is resolved at once, and the source then reads back as RI_VIEW_SOURCE_OWN, with no update in
    // between.
    RtEntity *e = RiViewEntityCreate(text("V"), selector(RI_VIEW_SOURCE_CURRENT | RI_VIEW_SOURCE_SNAPSHOT));
    ASSERT_NE(e, nullptr);
    RtData source{};
    ASSERT_EQ(RiEntityGetVariableBody(e, RI_VIEW_ENTITY_VAR_SOURCE, &source), RI_OK);
    EXPECT_EQ((uintptr_t)source.u.ptr, (uintptr_t)RI_VIEW_SOURCE_OWN);
    RtView snapshot = currentView(e);
    EXPECT_EQ(snapshot, recordOf(e)->ownCopy);
    EXPECT_NE(snapshot, kernel);
    EXPECT_EQ(eye(snapshot), (std::vector<double>{3, 0, 0}));

    // Moves the live view from (3, 0, 0) to (0, 0, 9). The snapshot must keep both its address and
    // its old eye point through the update.
    place(kernel, 0, 0, 9);
    ASSERT_EQ(update(e), RI_OK);
    EXPECT_EQ(currentView(e), snapshot);
    EXPECT_EQ(eye(snapshot), (std::vector<double>{3, 0, 0}));
    RiEntityDestroyBody(e, 0);
}

// A kernel view given as source belongs to the entity: a new source or
// the entity's end destroys it (the sanitiser reports a view that leaks or
// goes twice).
TEST_F(ViewConfigTest, KernelViewSourcesAreOwnedAndReplaced) {
    RtView a = RiViewCreate();
    RtView b = RiViewCreate();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    place(b, 0, 4, 0);
    // From here on the entity owns the view, so the test must not destroy it itself.
    RtEntity *e = RiViewEntityCreate(text("V"), a);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(currentView(e), a);
    RtData value{};
    value.type = RI_TYPE_GENERICPTR;
    value.u.ptr = b;
    // Replacing the source ends the first view, so it must not be touched after this call.
    ASSERT_EQ(RiEntitySetVariableBody(e, RI_VIEW_ENTITY_VAR_SOURCE, &value), RI_OK);
    EXPECT_EQ(currentView(e), b);
    // Setting the same source again changes nothing.
    ASSERT_EQ(RiEntitySetVariableBody(e, RI_VIEW_ENTITY_VAR_SOURCE, &value), RI_OK);
    // Had the repeated set released the old source before noticing that it is the same view, the
    // entity would now hold a destroyed one.
    EXPECT_EQ(currentView(e), b);

    // A copy gets its own copy of the source view.
    RtEntity *copy = RiEntityCopyBody(text("C"), e, 0);
    ASSERT_NE(copy, nullptr);
    RtView copied = currentView(copy);
    EXPECT_NE(copied, b);
    // A value above RI_VIEW_SOURCE_OWN shows that the copy holds a kernel view of its own, not a
    // selector. Each of the two entities can therefore be destroyed without harm to the other's
    // view.
    EXPECT_TRUE((uintptr_t)recordOf(copy)->source > RI_VIEW_SOURCE_OWN);
    EXPECT_EQ(eye(copied), (std::vector<double>{0, 4, 0}));
    RiEntityDestroyBody(copy, 0);
    RiEntityDestroyBody(e, 0);
}

TEST_F(ViewConfigTest, ProjectionCodeBitFollowsTheSource) {
    RtView parallel = RiViewCreate();
    ASSERT_NE(parallel, nullptr);
    const RtPoint from{5, 0, 0}, to{0, 0, 0};
    const RtVector up{0, 0, 1};
    // Projection code 1, unlike the 2 that place() sets, is what should raise the bit in the
    // record.
    ASSERT_EQ(RiViewSetPinhole(parallel, from, to, up, 1, 4.0), RI_OK);
    RtEntity *e = RiViewEntityCreate(text("V"), parallel);
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(recordOf(e)->viewFlags & RI_VIEW_FLAG_CODE_ONE);
    RtData value{};
    value.type = RI_TYPE_GENERICPTR;
    value.u.ptr = (void *)(uintptr_t)RI_VIEW_SOURCE_DEFAULT;
    ASSERT_EQ(RiEntitySetVariableBody(e, RI_VIEW_ENTITY_VAR_SOURCE, &value), RI_OK);
    RtData code{};
    // The expected bit is read from the default view's parameter 11 and not assumed, so the test
    // holds whichever projection that view has. The value comes back as a pointer to the enum,
    // hence the dereference.
    ASSERT_EQ(RiViewGetParameter(smState->users.defaultView, 11, &code), RI_OK);
    EXPECT_EQ((recordOf(e)->viewFlags & RI_VIEW_FLAG_CODE_ONE) != 0, *(RtEnum *)code.u.ptr == 1);
    RiEntityDestroyBody(e, 0);
}

TEST_F(ViewConfigTest, VariableCallsAnswerByIdTypeAndCheckFlag) {
    RtEntity *e = RiViewEntityCreate(text("V"), selector(RI_VIEW_SOURCE_DEFAULT));
    ASSERT_NE(e, nullptr);
    auto set = (RtEntitySetVariableFunc)e->body->entityClass->callbacks[RI_ENTITY_CB_SET_VARIABLE];
    auto get = (RtEntityGetVariableFunc)e->body->entityClass->callbacks[RI_ENTITY_CB_GET_VARIABLE];
    void *instance = e->body->instance;
    RtData nat{}, bits{}, ptr{};
    nat.type = RI_TYPE_NAT32;
    bits.type = RI_TYPE_BITFIELD;
    bits.u.n32 = 0x30;
    ptr.type = RI_TYPE_GENERICPTR;
    struct Case {
        const char *name;
        bool isSet;
        RtNat32 id;
        RtData *value;
        RtStatus expected;
    };
    // Order matters: the flags case comes last and leaves 0x30 to be read back below. With 0x10000
    // added to the id, a set or get is only asked whether it is possible, so even a source value
    // of the wrong type is answered with RI_OK. Status 2 answers both unknown ids and a set of the
    // read-only view.
    const Case cases[] = {
        {"source of another type", true, RI_VIEW_ENTITY_VAR_SOURCE, &nat, RI_ERR_BAD_ARG},
        {"flags of another type", true, RI_VIEW_ENTITY_VAR_FLAGS, &ptr, RI_ERR_BAD_ARG},
        {"check-only source", true, RI_VIEW_ENTITY_VAR_SOURCE | 0x10000u, &nat, RI_OK},
        {"read-only current view", true, RI_VIEW_ENTITY_VAR_VIEW, &ptr, 2},
        {"unknown set", true, 0x1708009u, &nat, 2},
        {"unknown get", false, 0x1708009u, &nat, 2},
        {"check-only get", false, RI_VIEW_ENTITY_VAR_VIEW | 0x10000u, &ptr, RI_OK},
        {"flags", true, RI_VIEW_ENTITY_VAR_FLAGS, &bits, RI_OK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.isSet ? set(e, instance, c.id, c.value) : get(e, instance, c.id, c.value), c.expected);
    }
    RtData got{};
    ASSERT_EQ(get(e, instance, RI_VIEW_ENTITY_VAR_FLAGS, &got), RI_OK);
    EXPECT_EQ(got.u.n32, 0x30u);
    ASSERT_EQ(get(e, instance, 79, &got), RI_OK);
    EXPECT_EQ(got.u.n32, 0x8C0006u);
    // The source is still the default selector, which shows that neither the refused set nor the
    // check-only one stored anything.
    ASSERT_EQ(get(e, instance, RI_VIEW_ENTITY_VAR_SOURCE, &got), RI_OK);
    EXPECT_EQ((uintptr_t)got.u.ptr, (uintptr_t)RI_VIEW_SOURCE_DEFAULT);
    RiEntityDestroyBody(e, 0);
}

TEST_F(ViewConfigTest, PublicCreatorRefusesWhatIsNoViewInterface) {
    EXPECT_EQ(RiEntityCreateView(text("V"), nullptr), nullptr);
    // A table index needs the shader table, which makes no view shader here.
    EXPECT_EQ(RiEntityCreateView(text("V"), (void *)(uintptr_t)12), nullptr);
}

// Entities left in the tree go with the session manager's end: the views
// they own are destroyed with them (the sanitiser reports leaks).
TEST_F(ViewConfigTest, EntitiesLeftAtTheEndGoWithTheirViews) {
    RtView v = RiViewCreate();
    ASSERT_NE(v, nullptr);
    RtEntity *e = RiViewEntityCreate(text("V"), v);
    ASSERT_NE(e, nullptr);
    // Neither entity is destroyed in this test on purpose: one owns a view it was given, the other
    // a copy it made, and both must go at tear-down.
    RtEntity *snapshot = RiViewEntityCreate(text("W"), selector(RI_VIEW_SOURCE_DEFAULT | RI_VIEW_SOURCE_SNAPSHOT));
    ASSERT_NE(snapshot, nullptr);
    EXPECT_NE(recordOf(snapshot)->ownCopy, nullptr);
    RtNat32 outcome = 0;
    auto cb = (RtEntityUpdateFunc)e->body->entityClass->callbacks[RI_ENTITY_CB_UPDATE];
    EXPECT_EQ(cb(e, e->body->instance, 0, &outcome), RI_OK);
    EXPECT_EQ(outcome, 1u);
}

// The archive form keeps view_flags and a kernel-view source; a selector
// is not stored and reads back as selector 0.
class ViewConfigFileTest : public SessionManagerTest {
protected:
    std::string folder;
    RtData savedVersion{};
    void SetUp() override {
        // Skips SessionManagerTest::SetUp and starts with object files instead, while TearDown
        // still ends through SessionManagerTest.
        KernelTest::SetUp();
        ASSERT_EQ(startWithObjectFiles(), 0u);
        ASSERT_EQ(initialise(), RI_OK);
        // The version is saved before the next line changes it, so that TearDown can put it back.
        ASSERT_EQ(RiControlGet(RI_CONTROL_IOM_VERSION, &savedVersion), RI_OK);
        ASSERT_EQ(setEnumControl(RI_CONTROL_IOM_VERSION, RI_ENTITY_IO_OWN_VERSION), 0u);
        // mkdtemp replaces the six X characters in place, so this must be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/viewentityXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override {
        // The version is restored while the session manager still runs, before the base class
        // tears it down.
        RiControlSet(RI_CONTROL_IOM_VERSION, &savedVersion);
        RiEntityIOVersionSelect(RI_ENTITY_IO_OWN_VERSION);
        std::string command = "rm -rf '" + folder + "'";
        EXPECT_EQ(system(command.c_str()), 0);
        SessionManagerTest::TearDown();
    }
    // Writes the entity to a file and reads it back as a second, independent entity that the
    // caller must destroy. Null means that a file could not be opened or the read gave nothing.
    // Opening with "wb" empties the file, so repeated trips in one test do not mix.
    RtEntity *roundTrip(RtEntity *e) {
        const std::string path = folder + "/view.sma";
        FILE *f = fopen(path.c_str(), "wb");
        if (!f) return nullptr;
        EXPECT_EQ(RiEntityWriteBody(e, f, nullptr, 0), RI_OK);
        // Closing flushes the buffered data; without it the read below could find an incomplete
        // file.
        fclose(f);
        f = fopen(path.c_str(), "rb");
        if (!f) return nullptr;
        RtEntity *back = RiEntityReadBody(f, nullptr, 0);
        fclose(f);
        return back;
    }
};

TEST_F(ViewConfigFileTest, ArchiveKeepsFlagsAndKernelViewSource) {
    RtView v = RiViewCreate();
    ASSERT_NE(v, nullptr);
    place(v, 0, 0, 6);
    RtEntity *e = RiViewEntityCreate(text("V"), v);
    ASSERT_NE(e, nullptr);
    // The bit is added with |= so that the bits already derived from the source stay as they are.
    recordOf(e)->viewFlags |= 0x100;
    RtEntity *back = roundTrip(e);
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->body->entityClass->type, RI_VIEW_ENTITY_TYPE);
    ViewEntity *r = recordOf(back);
    EXPECT_TRUE((uintptr_t)r->source > RI_VIEW_SOURCE_OWN);
    // The original entity is still alive and holds its view, so a different address proves that
    // the read made a new one.
    EXPECT_NE((RtView)r->source, v);
    EXPECT_EQ(r->viewFlags & 0x100u, 0x100u);
    EXPECT_EQ(eye((RtView)r->source), (std::vector<double>{0, 0, 6}));
    RiEntityDestroyBody(back, 0);
    RiEntityDestroyBody(e, 0);
}

TEST_F(ViewConfigFileTest, SelectorSourceReadsBackAsSelectorZero) {
    // Each selector gets its own entity and its own trip, and both must come back as the session
    // selector, 0.
    for (uintptr_t s : {(uintptr_t)RI_VIEW_SOURCE_DEFAULT, (uintptr_t)RI_VIEW_SOURCE_OWN}) {
        SCOPED_TRACE(s);
        RtEntity *e = RiViewEntityCreate(text("V"), selector(s));
        ASSERT_NE(e, nullptr);
        RtEntity *back = roundTrip(e);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ((uintptr_t)recordOf(back)->source, (uintptr_t)RI_VIEW_SOURCE_SESSION);
        RiEntityDestroyBody(back, 0);
        RiEntityDestroyBody(e, 0);
    }
}

} // namespace
