// Session-view records: a view's output device and the device its session
// made for it, the view copy refreshed from the view configuration, the
// render-state record, and the sessions' radiosity records with the stop of
// the running solution.
#include <gtest/gtest.h>
#include <stdarg.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "quarn/riview.h"
#include "risesman/scene/smradiosity.h"
#include "risesman/core/smviews.h"
#include "sesman_fixture.h"

namespace {

const void *text(const char *s) { return RiGStringCurrent()->literal(s); }

// Makes a distinct non-null pointer that serves only as an identity: device(1) is 0x1001 and
// device(2) is 0x1002. Nothing in these tests reads through it, and no memory stands behind it.
void *device(uintptr_t n) { return (void *)(0x1000 + n); }

// The session's device-destroy callback.
struct DestroyCall {
    // The arguments are kept as raw pointers, so a test can tell which device was handed back and
    // for which view, not just that a call came.
    RtEntity *session;
    void *view, *device;
};
std::vector<DestroyCall> destroyed;

// Installed through RiControlSet in SetUp. It only records the call and frees nothing, since the
// devices are made-up addresses.
RtStatus destroyDevice(RtEntity *session, void *view, void *dev, void *) {
    destroyed.push_back({session, view, dev});
    return RI_OK;
}

// A view configuration: its view variable answers `configured`, or fails.
RtView configured = nullptr;
// While set, configurationGet returns a nonzero status and leaves the value untouched, whatever
// `configured` holds.
bool configurationFails = false;

RtStatus configurationGet(RtEntity *, void *, RtNat32 id, RtData *value) {
    // Bits 16 to 19 of the id are masked off before the comparison, so a request that differs from
    // the view variable only in those bits is still answered. Any other variable fails with status
    // 2.
    if (configurationFails || (id & ~0xF0000u) != RI_VIEW_CONFIGURATION_VAR_VIEW) return 2;
    value->type = RI_TYPE_GENERICPTR;
    value->u.ptr = configured;
    return RI_OK;
}

// Rendering-context services that record what is done to which context.
std::vector<std::string> glCalls;
// Stands for the thread's current context. Tests assign it directly to set up a case without
// adding an entry to glCalls; makeCurrent changes it and logs.
void *glCurrent = nullptr;
void *current() { return glCurrent; }
// A null context means giving up the current one, so it is logged under its own name. That lets a
// test tell a release from a switch to another context.
RtStatus makeCurrent(void *c) {
    glCalls.push_back(c ? "make current" : "release current");
    glCurrent = c;
    return RI_OK;
}
// Logs only and leaves glCurrent alone, so a context that was current stays so unless
// makeCurrent(nullptr) came first.
RtStatus destroy(void *) {
    glCalls.push_back("destroy");
    return RI_OK;
}
const RtSmViewGLServices GL = {current, makeCurrent, destroy};

// A radiosity module whose execute handler stops the solution with the
// answer the test chooses.
RtStatus stopAnswer = RI_OK;
int stopRequests = 0;
// Counts a stop request before answering it, so failed stops are counted as well. Any other id is
// refused and leaves the counter unchanged.
RtStatus radiosityExecute(RtNat32 id) {
    if (id != RI_EXECUTE_RADIOSITY_STOP) return RI_ERR_BAD_ARG;
    ++stopRequests;
    return stopAnswer;
}
RtStatus nothing() { return RI_OK; }
// Answers the module queries made at installation and start. The answer is zeroed first, so a
// query missing from the switch yields an empty answer together with RI_OK.
RtStatus radiosityEntry(RtNat32 query, RtData *answer) {
    memset(answer, 0, sizeof *answer);
    auto word = [&](RtType type, RtNat32 value) {
        answer->type = type;
        answer->u.n32 = value;
    };
    // The handlers have different signatures, so each is cast to the generic RtFunc here and has
    // to be called with its real signature.
    auto function = [&](RtFunc f) {
        answer->type = RI_TYPE_FUNC;
        answer->u.func = f;
    };
    switch (query) {
    case RI_QUERY_INTERFACE_VERSION: word(RI_TYPE_INT32, RI_INTERFACE_VERSION); break;
    case RI_QUERY_MODULE_ID: word(RI_TYPE_NAT32, 6); break;
    case RI_QUERY_NAME:
        answer->type = RI_TYPE_STRING;
        answer->u.str = (char *)"radiosity stand-in";
        break;
    case RI_QUERY_VERSION: word(RI_TYPE_NAT32, RI_KERNEL_VERSION); break;
    case RI_QUERY_START:
    case RI_QUERY_TERMINATE: function((RtFunc)nothing); break;
    case RI_QUERY_EXECUTE: function((RtFunc)radiosityExecute); break;
    default: break;
    }
    return RI_OK;
}

// Answers RI_REPLY_NONE to everything and prints nothing, so the failures provoked on purpose
// below do not disturb the test output.
RtInt32 quiet(RtEntity *, RtNat32, RtInt32, RtConstGString, RtData *, va_list) { return RI_REPLY_NONE; }

// Makes a view recognisable by its width: 320 gives a resolution of 320 by 160. EXPECT is used
// rather than ASSERT because gtest's fatal assertions need a function returning void.
RtView viewOf(RtNat32 width) {
    RtView v = RiViewCreate();
    EXPECT_NE(v, nullptr);
    EXPECT_EQ(RiViewSetResolution(v, width, width / 2, 1.0), 0u);
    return v;
}

// Reads the width back, which lets a test check the contents of a copied view when its pointer is
// new. A failed read shows as 0.
RtNat32 widthOf(RtView v) {
    RtNat32 w = 0, h = 0;
    RtDouble aspect = 0;
    EXPECT_EQ(RiViewGetResolution(v, &w, &h, &aspect), 0u);
    return w;
}

// Each test gets a fresh fixture object and so a zeroed `view`, but the recording variables above
// are globals that outlive a test. SetUp therefore clears them every time.
class SessionViewRecordTest : public SessionManagerTest {
protected:
    RtSessionView view{};
    // The base SetUp runs first because the control settings and the entity creation below rely on
    // the session manager it prepares.
    void SetUp() override {
        SessionManagerTest::SetUp();
        destroyed.clear();
        glCalls.clear();
        glCurrent = nullptr;
        configured = nullptr;
        configurationFails = false;
        stopAnswer = RI_OK;
        stopRequests = 0;
        RtData callback{};
        callback.type = RI_TYPE_FUNC;
        callback.u.func = (RtFunc)destroyDevice;
        ASSERT_EQ(RiControlSet(0x17000Au, &callback), 0u);
        callback.u.func = (RtFunc)quiet;
        ASSERT_EQ(RiControlSet(0x170003u, &callback), 0u);
        view.entity = RiEntityCreateBody(text("view"), nullptr, nullptr);
    }
    void TearDown() override {
        // Both pointers are dropped before the base teardown: the services table belongs to this
        // file, and radiosityRunning may still point at a test's local record that no longer
        // exists.
        smViewGLServices = nullptr;
        if (smState) smState->radiosityRunning = nullptr;
        SessionManagerTest::TearDown();
    }
};

} // namespace

TEST_F(SessionViewRecordTest, SettingTheDevice) {
    // Each row gives the device and flags before the call, the argument, and the state expected
    // after it. In the second row device(1) carries the MADE flag and device(2) is set: the
    // callback receives device(1), device(2) is stored and MADE is cleared, because the session
    // did not make the new one.
    struct Case {
        const char *what;
        void *device;
        RtNat32 flags;
        void *given;
        void *deviceAfter;
        RtNat32 flagsAfter;
        bool destroyCalled;
    } cases[] = {
        {"none leaves the view without a device", device(1), 0, RI_SESSION_VIEW_DEVICE_NONE, nullptr,
         RI_SESSION_VIEW_NO_DEVICE, false},
        {"a device the session made goes back to it", device(1), RI_SESSION_VIEW_DEVICE_MADE, device(2), device(2), 0,
         true},
        {"a made device goes back also for none", device(1), RI_SESSION_VIEW_DEVICE_MADE,
         RI_SESSION_VIEW_DEVICE_NONE, nullptr, RI_SESSION_VIEW_NO_DEVICE, true},
        {"the same device changes nothing", device(1), RI_SESSION_VIEW_DEVICE_MADE, device(1), device(1),
         RI_SESSION_VIEW_DEVICE_MADE, false},
        {"a device after none", nullptr, RI_SESSION_VIEW_NO_DEVICE, device(3), device(3), 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        destroyed.clear();
        view.device = c.device;
        view.viewFlags = c.flags | 0x1u; // other view flags stay as they are
        EXPECT_EQ(RiSessionViewSetDevice(&view, c.given), RI_OK);
        EXPECT_EQ(view.device, c.deviceAfter);
        EXPECT_EQ(view.viewFlags, c.flagsAfter | 0x1u);
        // Fatal on a mismatch, since the checks below index destroyed[0].
        ASSERT_EQ(destroyed.size(), c.destroyCalled ? 1u : 0u);
        if (c.destroyCalled) {
            EXPECT_EQ(destroyed[0].session, nullptr); // no session: the current one, none here
            EXPECT_EQ(destroyed[0].view, view.entity);
            EXPECT_EQ(destroyed[0].device, c.device);
        }
    }
    EXPECT_EQ(RiSessionViewSetDevice(nullptr, device(1)), RI_ERR_BAD_ARG);
}

TEST_F(SessionViewRecordTest, TheViewFollowsItsConfigurationOnlyWhenItChanged) {
    // The configuration is an ordinary entity whose class answers variable requests through
    // configurationGet, so the tests steer it with `configured` and `configurationFails`.
    RtEntityClass *configurations = RiEntityClassCreateBody(text("view configuration"), RI_VIEW_CONFIGURATION_TYPE);
    ASSERT_NE(configurations, nullptr);
    ASSERT_EQ(RiEntityClassSetCallBackBody(configurations, RI_ENTITY_CB_GET_VARIABLE, (RtFunc)configurationGet), 0u);
    ASSERT_EQ(smEntityTableCreate(&view.entities), 0u);

    // No configuration and no view of its own: nothing to render with.
    EXPECT_EQ(RiSessionViewUpdateView(&view), RI_ERR_BAD_ARG);
    // Its own view is kept.
    RtView own = viewOf(100);
    // The entity table is still empty here, so the view set by hand is the only one available and
    // must survive the update.
    view.view = own;
    EXPECT_EQ(RiSessionViewUpdateView(&view), RI_OK);
    EXPECT_EQ(view.view, own);

    RtEntity *camera = RiEntityCreateBody(text("camera"), configurations, nullptr);
    sm_sn_entity_table_set(&view.entities, RI_VIEW_CONFIGURATION_TYPE, camera);
    RtView first = viewOf(320), second = viewOf(640);
    configured = first;
    // A locked view is left alone.
    view.renderFlags = RI_SESSION_VIEW_LOCKED;
    // The configuration is already in the table and would answer `first`, so only the lock keeps
    // `own` in place.
    EXPECT_EQ(RiSessionViewUpdateView(&view), RI_OK);
    EXPECT_EQ(view.view, own);
    view.renderFlags = 0;

    // A copy of the configuration's view; the same view again makes none.
    EXPECT_EQ(RiSessionViewUpdateView(&view), RI_OK);
    // The pointer is remembered because a second update with an unchanged source must return this
    // very copy. A new pointer would mean a needless copy.
    RtView copy = view.view;
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, first);
    // viewSource names the configuration's view the copy was taken from, while view.view is the
    // copy itself. The next change of `configured` shows up as a different source.
    EXPECT_EQ(view.viewSource, first);
    EXPECT_EQ(widthOf(copy), 320u);
    EXPECT_EQ(RiSessionViewUpdateView(&view), RI_OK);
    EXPECT_EQ(view.view, copy);
    // Another view: a new copy.
    configured = second;
    EXPECT_EQ(RiSessionViewUpdateView(&view), RI_OK);
    EXPECT_NE(view.view, second);
    EXPECT_EQ(view.viewSource, second);
    EXPECT_EQ(widthOf(view.view), 640u);
    // A configuration that cannot be read: the view keeps its copy.
    copy = view.view;
    // From here the configuration answers with status 2. The update still returns RI_OK because an
    // earlier copy is there to render with.
    configurationFails = true;
    EXPECT_EQ(RiSessionViewUpdateView(&view), RI_OK);
    EXPECT_EQ(view.view, copy);

    // The copy is a view of its own, so it is destroyed separately from the two it was taken from.
    RiViewDestroy(view.view);
    RiViewDestroy(first);
    RiViewDestroy(second);
    sm_sn_entity_table_destroy(&view.entities, 0, 0);
    RiEntityDestroy(camera);
    EXPECT_EQ(RiSessionViewUpdateView(nullptr), RI_ERR_BAD_ARG);
}

TEST_F(SessionViewRecordTest, RenderStateStartsClearAndGivesItsContextUp) {
    RtSessionViewRenderState record;
    // Filling the record with 0xAB first exposes any byte the initialisation leaves unwritten;
    // memory that happened to be zero would hide it.
    memset(&record, 0xAB, sizeof record);
    ASSERT_EQ(RiSessionViewRecordInit(&record, &view), RI_OK);
    RtSessionViewRenderState expected{};
    expected.distance = 10.0;
    expected.sessionView = &view;
    // The bytewise comparison also covers fields not named here: all but distance and sessionView
    // must be zero.
    EXPECT_EQ(memcmp(&record, &expected, sizeof record), 0);
    EXPECT_EQ(RiSessionViewRecordInit(nullptr, &view), RI_ERR_BAD_ARG);

    void *context = device(7);
    // The expected calls are compared in order. With the record's own context current, it must be
    // released before it is destroyed; with device(8) current, only the destroy may appear.
    struct Case {
        const char *what;
        const RtSmViewGLServices *services;
        void *current;
        std::vector<std::string> calls;
        bool kept;
    } cases[] = {
        {"the current context is released first", &GL, context, {"release current", "destroy"}, false},
        {"another current context stays current", &GL, device(8), {"destroy"}, false},
        {"without the services the context stays", nullptr, context, {}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Initialised anew for each row, because the release in the previous row changed the
        // record.
        ASSERT_EQ(RiSessionViewRecordInit(&record, &view), RI_OK);
        record.active = 1;
        record.deviceResource = context;
        smViewGLServices = c.services;
        glCurrent = c.current;
        glCalls.clear();
        EXPECT_EQ(RiSessionViewRecordRelease(&record), RI_OK);
        EXPECT_EQ(record.active, 0u);
        EXPECT_EQ(glCalls, c.calls);
        // The pointer is cleared only when the context was really destroyed. Without services the
        // record keeps it, though it is no longer active.
        EXPECT_EQ(record.deviceResource, c.kept ? context : nullptr);
    }
    EXPECT_EQ(RiSessionViewRecordRelease(nullptr), RI_ERR_BAD_ARG);
}

TEST_F(SessionViewRecordTest, RadiosityRecordStartsWithItsDefaults) {
    RtSessionRadiosity r;
    memset(&r, 0xAB, sizeof r);
    ASSERT_EQ(RiSessionRadiosityInit(&r), RI_OK);
    EXPECT_EQ(r.phase, -1);
    EXPECT_EQ(r.mode, 1u);
    EXPECT_EQ(r.word, 0u);
    EXPECT_EQ(r.stateFlags, 0u);
    // The expected value is 33.333 multiplied three times by the same factor, about 46.346.
    // EXPECT_DOUBLE_EQ allows for a few units of rounding in the last place.
    EXPECT_DOUBLE_EQ(r.convergence, 33.333 * 1.1161231740339044 * 1.1161231740339044 * 1.1161231740339044);
    EXPECT_EQ(r.changeCount, 1u);
    EXPECT_EQ(r.dumpFile, nullptr);
    for (auto step : {RiSessionRadiosityInit, RiSessionRadiosityRelease, RiSessionRadiosityReset})
        EXPECT_EQ(step(nullptr), RI_ERR_BAD_ARG);
}

TEST_F(SessionViewRecordTest, ReleasingAndResettingStopTheRunningSolution) {
    // The module is installed before the system starts, so that a stop request finds its execute
    // handler.
    ASSERT_EQ(RiInstallModule(radiosityEntry), 0u);
    ASSERT_FALSE(RI_STATUS_FAILED(RiSystemStart()));
    using Step = RtStatus (*)(RtSessionRadiosity *);
    // Release and reset share one table because both stop a running solution first. They differ
    // afterwards: release clears radiosityRunning even when the stop fails, while reset leaves it
    // set and keeps the dump file open if a solution was running.
    struct Case {
        const char *what;
        Step step;
        bool running;
        RtStatus stop;
        RtStatus answer;
        RtNat32 flagsAfter;
        RtNat32 changes; // raises of the change counter
        bool stopped;    // the stop was asked for (and counted)
        bool stillRunning;
        bool dumpClosed;
    } cases[] = {
        {"release: not running", RiSessionRadiosityRelease, false, RI_OK, RI_OK, 0x5u, 1, false, false, true},
        // A stopped solution keeps only its pending changes, then those go.
        {"release: stopped", RiSessionRadiosityRelease, true, RI_OK, RI_OK, RI_RADIOSITY_STOPPED, 2, true, false,
         true},
        {"release: the stop fails", RiSessionRadiosityRelease, true, 2, 2, 0x5u, 1, true, false, true},
        {"reset: not running", RiSessionRadiosityReset, false, RI_OK, RI_OK, 0x5u | 0x30000u, 0, false, false, true},
        {"reset: stopped", RiSessionRadiosityReset, true, RI_OK, RI_OK, 0x30000u | RI_RADIOSITY_STOPPED, 2, true, true,
         false},
        {"reset: the stop fails", RiSessionRadiosityReset, true, 2, 2, 0x30000u, 1, true, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RtSessionRadiosity r;
        ASSERT_EQ(RiSessionRadiosityInit(&r), RI_OK);
        r.phase = 3;
        // Both groups of bits are set so that each row shows which survive. After a release with a
        // failed stop 0x5 remains and 0x30000 is gone; after a reset with a failed stop it is the
        // other way round.
        r.stateFlags = 0x30000u | 0x5u; // pending changes and bits of the solver's own
        r.dumpFile = tmpfile();
        ASSERT_NE(r.dumpFile, nullptr);
        smState->radiosityRunning = c.running ? &r : nullptr;
        stopAnswer = c.stop;
        stopRequests = 0;
        // The counter lives in smState and grows from row to row, so each row compares against the
        // value read just before its step.
        const RtNat32 stops = smState->radiosityStops;
        EXPECT_EQ(c.step(&r), c.answer);
        EXPECT_EQ(r.stateFlags, c.flagsAfter);
        // Initialisation sets the counter to 1, so a row with two changes ends at 3.
        EXPECT_EQ(r.changeCount, 1u + c.changes);
        EXPECT_EQ(stopRequests, c.stopped ? 1 : 0);
        EXPECT_EQ(smState->radiosityStops, stops + (c.stopped ? 1u : 0u));
        EXPECT_EQ(smState->radiosityRunning, c.stillRunning ? &r : nullptr);
        EXPECT_EQ(r.dumpFile == nullptr, c.dumpClosed);
        // Phase was set to 3 above, so -1 proves the reset put the default back. This holds for a
        // running solution even when its stop fails.
        if (c.step == RiSessionRadiosityReset && c.running) {
            EXPECT_EQ(r.phase, -1);
        }
        // Resetting a running solution leaves the dump file open, so the test closes it here.
        if (r.dumpFile) fclose(r.dumpFile);
        // After a reset of a running solution this still points at `r`, which goes out of scope at
        // the end of the iteration.
        smState->radiosityRunning = nullptr;
    }
}

// No module is installed in this test, so there is no handler to take the stop request. The
// release reports the failure but still forgets the running solution, and the attempt is counted
// although the record is not marked as stopped.
TEST_F(SessionViewRecordTest, WithoutARadiosityModuleTheStopFails) {
    RtSessionRadiosity r;
    ASSERT_EQ(RiSessionRadiosityInit(&r), RI_OK);
    smState->radiosityRunning = &r;
    EXPECT_TRUE(RI_STATUS_FAILED(RiSessionRadiosityRelease(&r)));
    EXPECT_EQ(smState->radiosityRunning, nullptr);
    EXPECT_EQ(r.stateFlags & RI_RADIOSITY_STOPPED, 0u);
    EXPECT_EQ(smState->radiosityStops, 1u);
}
