// Module registry, kernel lifecycle, and dispatch of controls, callbacks and
// execute requests, driven through fake modules that log every call.
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "kernel_fixture.h"
#include "quarn/rimemman.h"

namespace {

// ---- Fake modules ---------------------------------------------------------------

struct FakeConfig {
    RtNat32 id = 0;
    // 8 is the version RiInstallModule accepts; InstallRefusals sets 7 to be turned away with
    // diagnostic 202.
    RtInt32 interfaceVersion = 8;
    const char *name = "fake";
    RtStatus startStatus = 0;
    RtStatus executeStatus = 0;
    // When false, the start query leaves the answer zeroed, so the module installs but has no
    // start handler.
    bool hasStart = true;
    bool marked = false;
    RtNat32 control = 0; // RtNat32 value of every control the module answers
};

// Slot n of this array belongs to the handlers instantiated with N = n. The kernel passes handlers
// no context, so the template argument is how each one finds its own configuration.
constexpr int MAX_FAKES = 8;
FakeConfig fakes[MAX_FAKES];
std::vector<std::string> events;
// Holds every query put to any fake, answered or not, in the order asked.
std::vector<RtNat32> queriesAsked;
RtNat32 executeSeen = 0;
RtStatus executeGetStatus = 0;
// One slot shared by all fakes and all callback ids, so a test can keep only one callback at a
// time in it.
RtFunc callBackStored = nullptr;

// Events read "name:what", for instance "alpha:start", and the tests compare them literally.
void logEvent(int n, const char *what) { events.push_back(std::string(fakes[n].name) + ":" + what); }

// The event is logged before the status is returned, so a start that fails still shows up in the
// list.
template <int N> RtStatus fakeStart() {
    logEvent(N, "start");
    return fakes[N].startStatus;
}
template <int N> RtStatus fakeTerminate() {
    logEvent(N, "terminate");
    return 0;
}
template <int N> RtStatus fakePreTerminate() {
    logEvent(N, "preterminate");
    return 0;
}
template <int N> RtStatus fakeUpdate() {
    logEvent(N, "update");
    return 0;
}
template <int N> RtStatus fakePurge() {
    logEvent(N, "purge");
    return 0;
}
// RiExecuteGet is called here because it gives the current id only while an execute is running;
// its status and the id are kept for the test to check afterwards.
template <int N> RtStatus fakeExecute(RtNat32 id) {
    logEvent(N, "execute");
    executeGetStatus = RiExecuteGet(&executeSeen);
    return fakes[N].executeStatus;
}
template <int N> RtStatus fakeControlGet(RtControlId, RtData *v) {
    memset(v, 0, sizeof *v);
    v->type = RI_TYPE_NAT32;
    v->u.n32 = fakes[N].control;
    return 0;
}
// The control id is ignored, so each fake has a single value that a get of any of its controls
// returns.
template <int N> RtStatus fakeControlSet(RtControlId, const RtData *v) {
    fakes[N].control = v->u.n32;
    return 0;
}
// Mode 1 stores the function; any other mode hands the stored one back through the same pointer.
template <int N> RtStatus fakeCallBack(RtInt32 mode, RtControlId, RtFunc *f) {
    if (mode == 1)
        callBackStored = *f;
    else
        *f = callBackStored;
    return 0;
}

// Answers from fakes[N] as it stands when the query is asked, so a change to the slot affects only
// queries that come later.
template <int N> RtStatus fakeEntry(RtNat32 q, RtData *a) {
    queriesAsked.push_back(q);
    memset(a, 0, sizeof *a);
    const FakeConfig &c = fakes[N];
    auto fn = [a](RtFunc f) {
        a->type = RI_TYPE_FUNC;
        a->u.func = f;
    };
    switch (q) {
    case 1: fn((RtFunc)fakeControlSet<N>); break;
    case 2: fn((RtFunc)fakeControlGet<N>); break;
    case 3: a->type = RI_TYPE_INT32; a->u.i32 = c.interfaceVersion; break;
    case 4: a->type = RI_TYPE_NAT32; a->u.n32 = c.id; break;
    case 5: if (c.hasStart) fn((RtFunc)fakeStart<N>); break;
    case 6: a->type = RI_TYPE_STRING; a->u.str = (char *)c.name; break;
    case 7: fn((RtFunc)fakePurge<N>); break;
    case 8: fn((RtFunc)fakeExecute<N>); break;
    case 9: fn((RtFunc)fakeTerminate<N>); break;
    case 10: fn((RtFunc)fakeUpdate<N>); break;
    case 12: fn((RtFunc)fakeCallBack<N>); break;
    case 13: a->type = RI_TYPE_NAT32; a->u.n32 = 0x07041319; break;
    case 16: a->type = RI_TYPE_BOOLEAN; a->u.n32 = c.marked; break;
    case 21: fn((RtFunc)fakePreTerminate<N>); break;
    default: break;
    }
    return 0;
}

const RtModuleEntry fakeEntries[MAX_FAKES] = {fakeEntry<0>, fakeEntry<1>, fakeEntry<2>, fakeEntry<3>,
                                              fakeEntry<4>, fakeEntry<5>, fakeEntry<6>, fakeEntry<7>};

// Resets slot n completely, so changes to fakes[n] must follow this call. Those that a query
// reads, such as interfaceVersion or hasStart, must also come before the install; startStatus is
// read only when the start handler runs.
RtModuleEntry fake(int n, RtNat32 id, const char *name) {
    fakes[n] = FakeConfig{};
    fakes[n].id = id;
    fakes[n].name = name;
    return fakeEntries[n];
}

// Matches by substring, so "terminate" would also catch "preterminate" events; callers that want
// only the former pass ":terminate".
std::vector<std::string> eventsOf(const char *what) {
    std::vector<std::string> out;
    for (auto &e : events)
        if (e.find(what) != std::string::npos) out.push_back(e);
    return out;
}

class Registry : public KernelTest {
protected:
    // The logs are emptied before the base class sets up the kernel. The fakes themselves are not
    // reset here, as fake() does that for each slot a test uses.
    void SetUp() override {
        events.clear();
        queriesAsked.clear();
        callBackStored = nullptr;
        KernelTest::SetUp();
    }
};

} // namespace

// ---- Lifecycle --------------------------------------------------------------------

TEST(RegistryUninitialised, CallsBeforeInitialiseAnswerTheirStatus) {
    // No fixture is used, so the kernel has not been initialised. Each call answers with its own
    // status, or with nullptr or "?", rather than one common code.
    EXPECT_EQ(RiSystemStart(), 0x20000082u);
    EXPECT_EQ(RiSystemTerminate(), 0x20000082u);
    RtData v{};
    EXPECT_EQ(RiControlSet(RI_CONTROL_SEVERITY_MASK, &v), 0x82u);
    EXPECT_EQ(RiControlGet(RI_CONTROL_SEVERITY_MASK, &v), 0x82u);
    EXPECT_EQ(RiCallBackSet(RI_CALLBACK_STORED, nullptr), 0x20000012u);
    EXPECT_EQ(RiCallBackGet(RI_CALLBACK_DIAGNOSTIC), nullptr);
    EXPECT_EQ(RiExecute(RI_EXECUTE_MODULE_REPORT), 2u);
    EXPECT_STREQ(RiModuleString(1), "?");
}

TEST_F(Registry, ModulesStartUpdateAndStopInOrderMemoryManagerLast) {
    ASSERT_EQ(RiInstallModule(fake(0, 40, "alpha")), 0u);
    // Id 17 is the memory manager. It is installed in the middle so that its place in each order
    // below shows whether it is treated specially.
    ASSERT_EQ(RiInstallModule(fake(1, 17, "memory")), 0u);
    ASSERT_EQ(RiInstallModule(fake(2, 41, "beta")), 0u);
    ASSERT_EQ(RiSystemStart(), 0u);
    EXPECT_EQ(eventsOf("start"), (std::vector<std::string>{"alpha:start", "memory:start", "beta:start"}));
    // Every started module's update runs after the starts, in installation order.
    EXPECT_EQ(eventsOf("update"), (std::vector<std::string>{"alpha:update", "memory:update", "beta:update"}));
    EXPECT_STREQ(RiModuleString(40), "alpha");
    // A second argument of 0 asks without raising a diagnostic; with 1, as in
    // ModuleQueriesOfUnknownIds, an uninitialised module is reported as 481.
    EXPECT_EQ(RiModuleIsInitialised(41, 0), 0u);
    // Starts after the first are reported: 234 per module, then 203.
    EXPECT_TRUE(sawDiagnostic(234));
    EXPECT_TRUE(sawDiagnostic(203));

    events.clear();
    EXPECT_EQ(RiSystemPurge(), 0u);
    EXPECT_EQ(eventsOf("purge"), (std::vector<std::string>{"alpha:purge", "memory:purge", "beta:purge"}));

    events.clear();
    EXPECT_EQ(RiSystemTerminate(), 0u);
    // Pre-termination is the plain reverse of installation, with the memory manager still in the
    // middle. Only the terminate pass below moves it to the end.
    EXPECT_EQ(eventsOf("preterminate"),
              (std::vector<std::string>{"beta:preterminate", "memory:preterminate", "alpha:preterminate"}));
    auto stops = eventsOf(":terminate");
    EXPECT_EQ(stops, (std::vector<std::string>{"beta:terminate", "alpha:terminate", "memory:terminate"}));
    EXPECT_STREQ(RiModuleString(40), "?");
    keepRunning = true; // already stopped
}

TEST_F(Registry, FailingStartLeavesLaterModulesUnstartedUntilTheNextStart) {
    RiInstallModule(fake(0, 40, "alpha"));
    RiInstallModule(fake(1, 41, "broken"));
    RiInstallModule(fake(2, 42, "gamma"));
    // Setting this after the install works because the start handler reads it when it is called.
    fakes[1].startStatus = 0x40000002u;
    EXPECT_EQ(RiSystemStart(), 0x40000002u);
    EXPECT_EQ(RiModuleIsInitialised(40, 0), 0u);
    EXPECT_EQ(RiModuleIsInitialised(41, 0), 0x10000082u);
    EXPECT_EQ(RiModuleIsInitialised(42, 0), 0x10000082u);
    // Updates are held back when a start fails, even for alpha, which did start.
    EXPECT_TRUE(eventsOf("update").empty());
    ASSERT_NE(lastDiagnostic(235), nullptr);
    EXPECT_STREQ(lastDiagnostic(235)->text(0), "broken");

    fakes[1].startStatus = 0;
    events.clear();
    // A second start picks up at the modules still unstarted: alpha is not started again, and
    // gamma gets its first attempt.
    EXPECT_EQ(RiSystemStart(), 0u);
    EXPECT_EQ(eventsOf("start"), (std::vector<std::string>{"broken:start", "gamma:start"}));
    EXPECT_EQ(RiModuleIsInitialised(42, 0), 0u);
}

TEST_F(Registry, ModuleWithoutStartHandlerIsNeverStarted) {
    // Handlers are read at install time: the fake answers no start handler then.
    RtModuleEntry entry = fake(0, 43, "nostart");
    fakes[0].hasStart = false;
    ASSERT_EQ(RiInstallModule(entry), 0u);
    // A missing start handler is not an error for the start as a whole, yet the module stays
    // uninitialised and its name is answered as "?".
    EXPECT_EQ(RiSystemStart(), 0u);
    EXPECT_EQ(RiModuleIsInitialised(43, 0), 0x10000082u);
    EXPECT_STREQ(RiModuleString(43), "?");
}

TEST_F(Registry, InstallRefusals) {
    // Id 7 is refused before any other query is asked.
    queriesAsked.clear();
    EXPECT_EQ(RiInstallModule(fake(0, 7, "seven")), 0x20000012u);
    // Query 4 asks for the module id, so this proves that the refusal rests on the id alone.
    EXPECT_EQ(queriesAsked, (std::vector<RtNat32>{4}));
    ASSERT_NE(lastDiagnostic(1312), nullptr);
    EXPECT_STREQ(lastDiagnostic(1312)->text(0), "rirenray");

    // A wrong interface version is refused; a correct module may take the id later.
    RtModuleEntry old = fake(1, 45, "old");
    // Must follow fake(), which puts the version back to 8, and precede the install, which asks
    // for it.
    fakes[1].interfaceVersion = 7;
    EXPECT_EQ(RiInstallModule(old), 0x20000012u);
    const CapturedDiagnostic *d = lastDiagnostic(202);
    ASSERT_NE(d, nullptr);
    // The arguments are the module id, the version it answered and the version required.
    EXPECT_EQ(d->args[0].u.i32, 45);
    EXPECT_EQ(d->args[1].u.i32, 7);
    EXPECT_EQ(d->args[2].u.i32, 8);
    // Succeeds because the refused module did not occupy id 45.
    EXPECT_EQ(RiInstallModule(fake(2, 45, "new")), 0u);

    // A second install of the same id leaves the first untouched.
    EXPECT_EQ(RiInstallModule(fake(3, 45, "again")), 0x20000012u);
    EXPECT_TRUE(sawDiagnostic(201));
    RiSystemStart();
    EXPECT_STREQ(RiModuleString(45), "new");

    // Ids beyond the table grow it: 10 and 45 into a table of 10 entries.
    EXPECT_EQ(RiInstallModule(fake(4, 10, "ten")), 0u);
    RiSystemStart();
    EXPECT_STREQ(RiModuleString(10), "ten");

    // A null entry is accepted as nothing to install, not treated as an error.
    EXPECT_EQ(RiInstallModule(nullptr), 0u);
}

TEST_F(Registry, MarkedBuildIsReported) {
    RtModuleEntry e = fake(0, 46, "marked");
    // Read through query 16. The mark is reported twice, by 891 at install and by 822 at start.
    fakes[0].marked = true;
    EXPECT_EQ(RiInstallModule(e), 0u);
    EXPECT_TRUE(sawDiagnostic(891));
    RiSystemStart();
    EXPECT_TRUE(sawDiagnostic(822));
}

TEST_F(Registry, ModuleQueriesOfUnknownIds) {
    EXPECT_STREQ(RiModuleString(0), "?");
    EXPECT_EQ(RiModuleIsInitialised(0, 0), 0x10000082u);
    // Checked before the next call, which passes 1 and so does raise a diagnostic.
    EXPECT_TRUE(capturedDiagnostics().empty());
    EXPECT_EQ(RiModuleIsInitialised(99, 1), 0x10000082u);
    const CapturedDiagnostic *d = lastDiagnostic(481);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->status, 0x10000082u);
    EXPECT_STREQ(d->text(0), "?");
    EXPECT_EQ(d->args[1].u.i32, 99);
    EXPECT_STREQ(RiModuleString(1), "risystem");
}

TEST_F(Registry, ModuleReportAndDump) {
    RiInstallModule(fake(0, 40, "alpha"));
    RiSystemStart();
    capturedDiagnostics().clear();
    EXPECT_EQ(RiExecute(RI_EXECUTE_MODULE_REPORT), 0u);
    // These point into the captured list, so it must not be cleared while they are in use.
    std::vector<const CapturedDiagnostic *> reports;
    for (auto &d : capturedDiagnostics())
        if (d.number == 392) reports.push_back(&d);
    // One report for the system module, which comes first, and one for alpha.
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_STREQ(reports[0]->text(0), "risystem");
    EXPECT_EQ(reports[0]->args[2].u.n32, 0x07041319u);
    EXPECT_STREQ(reports[0]->text(5), RI_KERNEL_BANNER);
    // The fake answers no tag, time or banner.
    EXPECT_STREQ(reports[1]->text(3), "???");
    EXPECT_STREQ(reports[1]->text(4), "???");
    // With no banner from the module, the kernel's own product text is used instead of question
    // marks.
    EXPECT_STREQ(reports[1]->text(5), "QUARN 7.4.1 (release, build 25)");

    char buffer[1024] = {};
    // One byte less than the buffer is offered, so the last zero byte survives and the text is
    // terminated even if the dump fills the space.
    FILE *f = fmemopen(buffer, sizeof buffer - 1, "w");
    ASSERT_EQ(RiSystemDumpModuleInfo(f), 0u);
    // Closing flushes the stream; until then the text may not have reached the buffer.
    fclose(f);
    std::string text = buffer;
    EXPECT_NE(text.find("risystem id 1 version 7041319 built "), std::string::npos);
    EXPECT_NE(text.find("alpha id 40 version 7041319 built ???? on ??? as QUARN 7.4.1 (release, build 25)\n"),
              std::string::npos);
    EXPECT_EQ(RiSystemDumpModuleInfo(nullptr), 0x20000012u);
    // Any other execute id of the system module answers 18.
    EXPECT_EQ(RiExecute(0x10002), 18u);
}

// ---- Controls, callbacks, execute ---------------------------------------------------

TEST_F(Registry, ControlTypeMismatchIsRefused) {
    RtData v = makeInt32(5);
    EXPECT_EQ(RiControlSet(RI_CONTROL_SEVERITY_MASK, &v), 0x20000012u);
    const CapturedDiagnostic *d = lastDiagnostic(444);
    ASSERT_NE(d, nullptr);
    // The arguments are the type given, the control id and the type wanted.
    EXPECT_EQ(d->args[0].u.i32, 1);
    EXPECT_EQ(d->args[1].u.i32, 0x10003);
    EXPECT_EQ(d->args[2].u.i32, 2);
}

TEST_F(Registry, ControlsOfAModuleThatIsNotStarted) {
    RiInstallModule(fake(0, 40, "broken"));
    // The failed start leaves the module installed but not started, and its controls are then
    // refused with status 2 although it has handlers for them.
    fakes[0].startStatus = 0x40000002u;
    RiSystemStart();
    capturedDiagnostics().clear();
    RtData v = makeNat32(3);
    EXPECT_EQ(RiControlSet(RI_ID(40, 5), &v), 2u);
    const CapturedDiagnostic *d = lastDiagnostic(204);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->status, 2u);
    // The id is reported whole and then split into its module, 40, and its number within the
    // module, 5.
    EXPECT_EQ(d->args[0].u.i32, (RtInt32)RI_ID(40, 5));
    EXPECT_EQ(d->args[1].u.i32, 40);
    EXPECT_EQ(d->args[2].u.i32, 5);
}

// Sets and gets alternate between two modules with values that differ by module and by round, 100
// and 200, then 101 and 201, so a call sent to the wrong module or a stale value would show.
TEST_F(Registry, ControlsReachTheOwningModuleRepeatedly) {
    RiInstallModule(fake(0, 40, "alpha"));
    RiInstallModule(fake(1, 41, "beta"));
    RiSystemStart();
    for (RtNat32 i = 0; i < 3; i++) {
        RtData v = makeNat32(100 + i);
        ASSERT_EQ(RiControlSet(RI_ID(40, 1), &v), 0u);
        RtData w = makeNat32(200 + i);
        ASSERT_EQ(RiControlSet(RI_ID(41, 1), &w), 0u);
        RtData out{};
        ASSERT_EQ(RiControlGet(RI_ID(40, 1), &out), 0u);
        EXPECT_EQ(out.u.n32, 100 + i);
        ASSERT_EQ(RiControlGet(RI_ID(41, 1), &out), 0u);
        EXPECT_EQ(out.u.n32, 200 + i);
    }
}

TEST_F(Registry, SystemControlsKeepTheirValuesAndTypes) {
    struct Row {
        RtControlId id;
        RtType type;
        RtNat32 deflt;
    };
    const Row rows[] = {{RI_CONTROL_SEVERITY_MASK, RI_TYPE_NAT32, 0xFFFFFFFFu},
                        {RI_CONTROL_STORED_WORD, RI_TYPE_NAT32, 0},
                        {RI_CONTROL_JOURNAL_FLAGS, RI_TYPE_BITFIELD, 0},
                        {RI_CONTROL_EXECUTE_REPEAT, RI_TYPE_NAT32, 1},
                        {RI_CONTROL_EXECUTE_PROFILE, RI_TYPE_BOOLEAN, 0}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.id);
        RtData v{};
        ASSERT_EQ(RiControlGet(r.id, &v), 0u);
        EXPECT_EQ(v.type, r.type);
        EXPECT_EQ(v.u.n32, r.deflt);
        // Uses the row's own type, because a set with another type is refused.
        RtData w = makeNat32(1, r.type);
        EXPECT_EQ(RiControlSet(r.id, &w), 0u);
        ASSERT_EQ(RiControlGet(r.id, &v), 0u);
        EXPECT_EQ(v.u.n32, 1u);
    }
    RtData prefix = makeString("ptr");
    EXPECT_EQ(RiControlSet(RI_CONTROL_JOURNAL_PREFIX, &prefix), 0u);
    RtData got{};
    RiControlGet(RI_CONTROL_JOURNAL_PREFIX, &got);
    EXPECT_STREQ(got.u.str, "ptr");
    // A different address with the same text shows that the kernel keeps its own copy of the
    // prefix, not the caller's pointer.
    EXPECT_NE(got.u.str, prefix.u.str);
    // Read-only and unknown system controls.
    RtData status{};
    ASSERT_EQ(RiControlGet(RI_CONTROL_EXECUTE_STATUS, &status), 0u);
    // The value comes straight from the get, so its type matches and the refusal is due to the
    // control being read-only.
    EXPECT_EQ(RiControlSet(RI_CONTROL_EXECUTE_STATUS, &status), 18u);
    EXPECT_EQ(RiControlGet(0x1FFFF, &status), 18u);
    EXPECT_EQ(RiControlGet(RI_CONTROL_SEVERITY_MASK, nullptr), 0x20000012u);
}

RtStatus storedCallBack() { return 0; }

TEST_F(Registry, SystemCallBackSlots) {
    // The default function is remembered so that the test can show that setting nullptr brings it
    // back instead of leaving the slot empty.
    RtFunc open = RiCallBackGet(RI_CALLBACK_FILE_OPEN);
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(RiCallBackSet(RI_CALLBACK_FILE_OPEN, (RtFunc)storedCallBack), 0u);
    EXPECT_EQ(RiCallBackGet(RI_CALLBACK_FILE_OPEN), (RtFunc)storedCallBack);
    EXPECT_EQ(RiCallBackSet(RI_CALLBACK_FILE_OPEN, nullptr), 0u);
    EXPECT_EQ(RiCallBackGet(RI_CALLBACK_FILE_OPEN), open);

    EXPECT_EQ(RiCallBackSet(RI_CALLBACK_SOURCE_PURGE, (RtFunc)storedCallBack), 0u);
    EXPECT_EQ(RiCallBackGet(RI_CALLBACK_SOURCE_PURGE), (RtFunc)storedCallBack);
    EXPECT_EQ(RiCallBackGet(RI_CALLBACK_EXECUTE), (RtFunc)RiExecute);
    // This slot can be read, where it gives RiExecute, but not replaced.
    EXPECT_EQ(RiCallBackSet(RI_CALLBACK_EXECUTE, (RtFunc)storedCallBack), 0x20000012u);
    EXPECT_EQ(RiCallBackSet(0x10016, (RtFunc)storedCallBack), 0x20000012u);
    EXPECT_EQ(RiCallBackSet(0x10300, (RtFunc)storedCallBack), 0x20000012u);
    // The refusals above are silent: they show only in the returned status.
    EXPECT_TRUE(capturedDiagnostics().empty());
    EXPECT_EQ(RiCallBackGet(0x10488), nullptr);
    EXPECT_EQ(RiCallBackGet(0x104D9), nullptr);
}

TEST_F(Registry, CallBacksOfOtherModulesAndTheUpdateAfterASet) {
    RiInstallModule(fake(0, 40, "alpha"));
    RiSystemStart();
    // Drops the update logged by RiSystemStart, so the one found below can only come from the
    // callback set.
    events.clear();
    EXPECT_EQ(RiCallBackSet(RI_ID(40, 9), (RtFunc)storedCallBack), 0u);
    EXPECT_EQ(RiCallBackGet(RI_ID(40, 9)), (RtFunc)storedCallBack);
    EXPECT_EQ(eventsOf("update"), (std::vector<std::string>{"alpha:update"}));
    // No module 60 is installed: the set answers 2 and the get answers nullptr.
    EXPECT_EQ(RiCallBackSet(RI_ID(60, 1), (RtFunc)storedCallBack), 2u);
    EXPECT_EQ(RiCallBackGet(RI_ID(60, 1)), nullptr);
}

TEST_F(Registry, ExecuteRepeatsAndOrsStatuses) {
    RiInstallModule(fake(0, 40, "alpha"));
    RiSystemStart();
    fakes[0].executeStatus = 0x08000000u;
    RtData repeat = makeNat32(3);
    ASSERT_EQ(RiControlSet(RI_CONTROL_EXECUTE_REPEAT, &repeat), 0u);
    events.clear();
    EXPECT_EQ(RiExecute(RI_ID(40, 7)), 0x08000000u);
    // ORing three equal statuses gives the same value as one, so the event count is what proves
    // the three runs.
    EXPECT_EQ(eventsOf("execute").size(), 3u);
    EXPECT_EQ(executeGetStatus, 0u);
    EXPECT_EQ(executeSeen, RI_ID(40, 7));
    RtNat32 id = 0;
    // No execute is running any more, so there is no id to return.
    EXPECT_EQ(RiExecuteGet(&id), 2u);

    // With a repeat count of 0 only the execute status word comes back.
    RtData status{};
    // The control yields the address of the kernel's status word, so writing through status.u.ptr
    // changes it in place. It is set back to 0 afterwards to keep it out of the results that
    // follow.
    ASSERT_EQ(RiControlGet(RI_CONTROL_EXECUTE_STATUS, &status), 0u);
    *(RtNat32 *)status.u.ptr = 0x20000000u;
    repeat.u.n32 = 0;
    RiControlSet(RI_CONTROL_EXECUTE_REPEAT, &repeat);
    events.clear();
    EXPECT_EQ(RiExecute(RI_ID(40, 7)), 0x20000000u);
    EXPECT_TRUE(events.empty());
    *(RtNat32 *)status.u.ptr = 0;

    // A failing execute is reported (bit 0x10 of the result).
    repeat.u.n32 = 1;
    RiControlSet(RI_CONTROL_EXECUTE_REPEAT, &repeat);
    fakes[0].executeStatus = 0x20000012u;
    EXPECT_EQ(RiExecute(RI_ID(40, 8)), 0x20000012u);
    const CapturedDiagnostic *d = lastDiagnostic(205);
    ASSERT_NE(d, nullptr);
    // The third argument is the number within the module, 8 from RI_ID(40, 8).
    EXPECT_EQ(d->args[2].u.i32, 8);
    // Modules without a handler answer 2; RiModuleExecute skips the hooks.
    EXPECT_EQ(RiExecute(RI_ID(61, 1)), 2u);
    // Takes the module and number separately, and returns the failing status still configured in
    // the fake.
    EXPECT_EQ(RiModuleExecute(40, 5), 0x20000012u);
    EXPECT_EQ(RiModuleExecute(61, 5), 2u);
}

// Holds the word that postHook was given, so the test can compare it with what preHook wrote.
static RtNat32 preWord;
// Writes a word through the pointer, which the kernel carries across the handler to the post hook.
static RtStatus preHook(RtNat32 *word) {
    *word = 77;
    return 0;
}
// Returns a non-zero status so that its share in the result of RiExecute can be seen.
static RtStatus postHook(RtNat32 word) {
    preWord = word;
    return 0x08000000u;
}

TEST_F(Registry, ExecuteHooksSurroundTheHandler) {
    RiInstallModule(fake(0, 40, "alpha"));
    RiSystemStart();
    RiCallBackSet(RI_CALLBACK_PRE_EXECUTE, (RtFunc)preHook);
    RiCallBackSet(RI_CALLBACK_POST_EXECUTE, (RtFunc)postHook);
    preWord = 0;
    // fake() left executeStatus at 0, so the whole result comes from postHook.
    EXPECT_EQ(RiExecute(RI_ID(40, 1)), 0x08000000u);
    EXPECT_EQ(preWord, 77u);
}

#include "quarn/risysparam.h"

TEST_F(Registry, SystemFunctionTable) {
    EXPECT_EQ(RiCallBackGet(0x10400), (RtFunc)RiSystemDumpModuleInfo);
    EXPECT_EQ(RiCallBackGet(0x104D7), (RtFunc)RiSystemInitialise);
    EXPECT_EQ(RiCallBackGet(0x104D8), (RtFunc)RiParameterSetArg);
    EXPECT_EQ(RiCallBackGet(0x104C0), (RtFunc)RiControlSet);
    EXPECT_EQ(RiCallBackGet(0x10472), (RtFunc)RiDiagnosticBegin);
    // The parameter history's destroy is the history's destroy.
    EXPECT_EQ(RiCallBackGet(0x1041A), RiCallBackGet(0x10421));
    EXPECT_NE(RiCallBackGet(0x10430), nullptr); // the contexts' data handle
    const RtControlId none[] = {0x10488, 0x1048B, 0x1048C, 0x104A4, 0x104A7, 0x104A9,
                                0x104AB, 0x104BC, 0x104BD, 0x104CC, 0x104CF, 0x104D9};
    for (RtControlId id : none) EXPECT_EQ(RiCallBackGet(id), nullptr) << std::hex << id;
    int named = 0;
    for (RtControlId id = 0x10400; id <= 0x104D8; id++) named += RiCallBackGet(id) != nullptr;
    // Ids 0x10400 to 0x104D8 are 0xD9, or 217, slots, and 204 of them must be filled. Of the 13
    // empty ones, 11 are in the list above; its last entry, 0x104D9, lies just past the range.
    // Filling or emptying a slot changes this count.
    EXPECT_EQ(named, 0xD9 - 13);
}
