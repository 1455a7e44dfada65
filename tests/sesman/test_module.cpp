// The session manager module: its query answers, controls and callbacks,
// the start, update and terminate phases, and the API gate's call records.
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "sesman/sesman_fixture.h"

namespace {

// A null text is allowed and gives string data with a null pointer, which the tests use to offer a
// control no text at all.
RtData text(const char *t) {
    RtData d{};
    d.type = RI_TYPE_STRING;
    d.u.str = (char *)t;
    return d;
}

RtData bits(RtNat32 v) {
    RtData d{};
    d.type = RI_TYPE_BITFIELD;
    d.u.n32 = v;
    return d;
}

// A failed get is recorded but does not end the test; the zeroed data then reads as 0 unless the
// control wrote to it. The type is not checked here.
RtNat32 getWord(RtControlId id) {
    RtData d{};
    EXPECT_EQ(RiControlGet(id, &d), 0u);
    return d.u.n32;
}

// Null is turned into "<null>" so that an unset text can be told from an empty one.
std::string getText(RtControlId id) {
    RtData d{};
    EXPECT_EQ(RiControlGet(id, &d), 0u);
    EXPECT_EQ(d.type, (RtType)RI_TYPE_STRING);
    return d.u.str ? d.u.str : "<null>";
}

} // namespace

// Runs without the fixture, so these queries have to be answered with no session manager set up by
// the test.
TEST(SesmanQuery, AnswersTheModuleTable) {
    RtData a{};
    struct {
        RtNat32 query;
        RtType type;
        RtNat32 value;
    } words[] = {{3, RI_TYPE_INT32, 8}, {4, RI_TYPE_NAT32, 23}, {13, RI_TYPE_NAT32, 0x07041319u},
                 {15, RI_TYPE_NAT32, 0x4017D806u}, {16, RI_TYPE_BOOLEAN, 0}};
    for (auto &w : words) {
        ASSERT_EQ(RiEntrySessionManager(w.query, &a), 0u);
        EXPECT_EQ(a.type, w.type) << w.query;
        EXPECT_EQ(a.u.n32, w.value) << w.query;
    }
    ASSERT_EQ(RiEntrySessionManager(6, &a), 0u);
    EXPECT_STREQ(a.u.str, "risesman");
    ASSERT_EQ(RiEntrySessionManager(11, &a), 0u);
    EXPECT_STREQ(a.u.str, "QUARN 7.41.25 (release)   Built for intel\\nt4\\msoft60");
    // Query 5 is called as the start function and query 8 as the execute function in later tests.
    for (RtNat32 q : {1u, 2u, 5u, 7u, 8u, 9u, 10u, 12u}) {
        ASSERT_EQ(RiEntrySessionManager(q, &a), 0u);
        EXPECT_EQ(a.type, (RtType)RI_TYPE_FUNC) << q;
        EXPECT_NE(a.u.func, nullptr) << q;
    }
    // The same data still holds a function from the loop above, so query 0 passes only if the
    // module overwrites the type with null rather than leaving it alone.
    for (RtNat32 q : {0u, 17u, 18u, 19u, 20u, 21u, 99u}) {
        ASSERT_EQ(RiEntrySessionManager(q, &a), 0u);
        EXPECT_EQ(a.type, (RtType)RI_TYPE_NULL) << q;
    }
}

TEST_F(SessionManagerTest, InitialisesOnceAndFillsThePathLists) {
    EXPECT_EQ(initialise(), 0u);
    EXPECT_EQ(smState->initialised, 1u);
    // The second call (the framework's) returns at once.
    EXPECT_EQ(RiSessionManagerInitialise(2), 0u);
    const std::string base = kitFolder();
    EXPECT_EQ(getText(0x170007u), base);
    const RtSmFilesState &f = smState->files;
    // The counts are lower bounds because further folders may follow; what matters is that the
    // base folder and its two subfolders come first in their lists.
    ASSERT_GE(f.lists[0].count, 1);
    EXPECT_STREQ((const char *)f.lists[0].paths[0], base.c_str());
    ASSERT_GE(f.lists[1].count, 1);
    EXPECT_STREQ((const char *)f.lists[1].paths[0], (base + "/archives").c_str());
    ASSERT_GE(f.lists[2].count, 1);
    EXPECT_STREQ((const char *)f.lists[2].paths[0], (base + "/textures/trees").c_str());
}

// The fixture's initialise is not called here, so the base directory is still unset. Refused
// values do not use up the single set: after the empty and null texts "/tmp/first" is accepted,
// and from then on "/tmp/second" is refused and the first stays.
TEST_F(SessionManagerTest, BaseDirectoryIsSetOnceAndNeverEmpty) {
    RtData empty = text("");
    EXPECT_EQ(RiControlSet(0x170007u, &empty), 0x20000012u);
    RtData none = text(nullptr);
    EXPECT_EQ(RiControlSet(0x170007u, &none), 0x20000012u);
    EXPECT_EQ(getText(0x170007u), "<null>");
    EXPECT_EQ(smState->files.lists[0].count, 0);
    RtData first = text("/tmp/first"), second = text("/tmp/second");
    EXPECT_EQ(RiControlSet(0x170007u, &first), 0u);
    EXPECT_EQ(RiControlSet(0x170007u, &second), 0x20000012u);
    EXPECT_EQ(getText(0x170007u), "/tmp/first");
}

TEST_F(SessionManagerTest, ControlsFollowTheirTable) {
    EXPECT_EQ(getWord(0x170001u), 0x2017Fu);
    // A plain set replaces the word: 0x2017F becomes 0x1FF, so bit 0x20000 is gone as well as 0x80
    // being added.
    RtData f = bits(0x1FFu);
    EXPECT_EQ(RiControlSet(0x170001u, &f), 0u);
    EXPECT_EQ(getWord(0x170001u), 0x1FFu);

    EXPECT_EQ(getWord(0x170004u), 0x07040300u);
    RtData v = bits(1);
    EXPECT_EQ(RiControlSet(0x170004u, &v), 0x20000012u);
    EXPECT_EQ(getWord(0x170004u), 0x07040300u);

    EXPECT_EQ(getText(0x170005u), "unknown");
    EXPECT_EQ(getText(0x170002u), "<null>");
    // Setting this control adds to path list 0. Without initialise the list is empty, so the new
    // path lands in its first slot.
    RtData path = text("/tmp/extra");
    EXPECT_EQ(RiControlSet(0x170002u, &path), 0u);
    EXPECT_STREQ((const char *)smState->files.lists[0].paths[0], "/tmp/extra");
    // A path that cannot be added is reported.
    RtData noPath = text(nullptr);
    EXPECT_EQ(RiControlSet(0x170002u, &noPath), 0x20000012u);
    EXPECT_EQ(getText(0x170006u), "english_uk");

    // This control answers with a pointer to a word, not with the word itself, hence the extra
    // dereference.
    RtData w{};
    EXPECT_EQ(RiControlGet(0x17000Bu, &w), 0u);
    ASSERT_EQ(w.type, (RtType)RI_TYPE_GENERICPTR);
    EXPECT_EQ(*(RtNat32 *)w.u.ptr, 1u);

    // These ids are refused for reading and writing alike, with the same status.
    for (RtControlId id : {0x170000u, 0x17000Cu, 0x170011u, 0x170031u, 0x170033u}) {
        EXPECT_EQ(RiControlSet(id, &v), 0x20000012u) << std::hex << id;
        EXPECT_EQ(RiControlGet(id, &w), 0x20000012u) << std::hex << id;
    }
}

// The cases build on each other and must stay in this order. Bit 0x40000000 adds, 0x80000000
// clears, and neither replaces. From options 0x10 and mirror 0x30, adding 0x4 gives 0x14 and 0x30
// + 0x09 = 0x39; clearing it goes back to 0x10 and 0x30.
TEST_F(SessionManagerTest, OptionFlagsMirrorIntoTheInteractionFlags) {
    struct Case {
        RtNat32 set;
        RtNat32 options, interaction;
    } cases[] = {
        {0x40000010u, 0x10u, 0x30u},       // add 0x10: mirror 0x30 added
        {0x40000004u, 0x14u, 0x39u},       // add 0x4: mirror 0x09 added
        {0x80000004u, 0x10u, 0x30u},       // clear 0x4: mirror 0x09 cleared
        {0x40u, 0x40u, 0x20u},             // replace: the mirror replaces too
        {0x80000040u, 0x0u, 0x0u},         // clear
    };
    for (const Case &c : cases) {
        RtData d = bits(c.set);
        EXPECT_EQ(RiControlSet(0x170008u, &d), 0u);
        EXPECT_EQ(getWord(0x170008u), c.options) << std::hex << c.set;
        EXPECT_EQ(getWord(0x170032u), c.interaction) << std::hex << c.set;
    }
    // The interaction flags can also be set directly with the same add bit. The result is 0x100
    // alone because the last case left them at 0.
    RtData d = bits(0x40000100u);
    EXPECT_EQ(RiControlSet(0x170032u, &d), 0u);
    EXPECT_EQ(getWord(0x170032u), 0x100u);
}

TEST_F(SessionManagerTest, CallbacksServeTheMaterialNameAndPublicFunctions) {
    EXPECT_EQ(RiCallBackGet(0x170400u), (RtFunc)RiSessionTextOutput);
    EXPECT_EQ(RiCallBackGet(0x17045Cu), (RtFunc)RiSessionManagerInitialise);
    EXPECT_EQ(RiCallBackGet(0x17040Eu), (RtFunc)RiGStringCreate);
    // Only the material-name callback is settable; null restores the default.
    auto mine = (RtFunc) +[]() {};
    EXPECT_EQ(RiCallBackSet(0x170001u, mine), 0u);
    EXPECT_EQ(RiCallBackGet(0x170001u), mine);
    EXPECT_EQ(RiCallBackSet(0x170001u, nullptr), 0u);
    EXPECT_NE(RiCallBackGet(0x170001u), mine);
    // A refused set must leave the public function in place, which the next line checks.
    EXPECT_NE(RiCallBackSet(0x170400u, mine), 0u);
    EXPECT_EQ(RiCallBackGet(0x170400u), (RtFunc)RiSessionTextOutput);
    EXPECT_EQ(RiCallBackGet(0x1704FFu), nullptr);
}

TEST_F(SessionManagerTest, PhasesAreGuardedAndUpdateWaitsForInitialise) {
    // An update pass before RiSessionManagerInitialise makes nothing.
    EXPECT_EQ(RiSystemUpdate(), 0u);
    EXPECT_EQ(smState->initialised, 0u);
    // A start entered again while it runs returns at once.
    RtData a{};
    ASSERT_EQ(RiEntrySessionManager(5, &a), 0u);
    // Fakes a start in progress by setting the guard bit and clearing the started mark. If the
    // guard were ignored, the call could run a second start; the mark still being 0 afterwards
    // shows that it returned early.
    smState->phaseGuard |= SM_GUARD_STARTING;
    smState->started = 0;
    EXPECT_EQ(((RtStatus(*)(void))a.u.func)(), 0u);
    EXPECT_EQ(smState->started, 0u);
    // The guard and the mark are put back before the next call, so that call meets the started
    // check and not the guard, and the module ends the test in its running state.
    smState->phaseGuard &= ~SM_GUARD_STARTING;
    smState->started = 1;
    // A started module is not started twice.
    EXPECT_EQ(((RtStatus(*)(void))a.u.func)(), 0u);
    EXPECT_EQ(smState->strings.encoding, 0);
}

TEST_F(SessionManagerTest, ExecuteChoosesTheRendererRequest) {
    RtData a{};
    ASSERT_EQ(RiEntrySessionManager(8, &a), 0u);
    // The query hands out an untyped function, so it is cast to the signature that takes a request
    // id.
    auto execute = (RtStatus(*)(RtNat32))a.u.func;
    EXPECT_EQ(execute(0x170004u), 0x20000012u);
    EXPECT_EQ(execute(0), 0x20000012u);
    // Without renderers the chosen request has no handler; the status is
    // the kernel's answer to it, not a refusal of the id.
    EXPECT_NE(execute(0x170002u), 0x20000012u);
}

TEST_F(SessionManagerTest, TerminateFreesTheRecordAndAnotherStartWorks) {
    ASSERT_EQ(initialise(), 0u);
    // Opens a call record and leaves it open, so terminate has to cope with a record that was
    // never ended.
    ASSERT_NE(sm_sn_func_begin(0x170999u, 4), nullptr);
    EXPECT_EQ(RiSystemTerminate(), 0u);
    EXPECT_EQ(smState, nullptr);
    // The public functions refuse without the module.
    EXPECT_EQ(RiSessionManagerInitialise(0), 0x40000082u);
    EXPECT_EQ(RiGStringCreate("x"), nullptr);
    EXPECT_EQ(RiApplicationGetThreadID(), -1);
    EXPECT_EQ(RiEntityMaskGetFlags(2, nullptr), -1);
    EXPECT_EQ(RiRenderQueueAction(0, nullptr), 0x40000082u);
    EXPECT_EQ(RiSessionSendMessage(nullptr, 0, 3, nullptr, "x"), 5);
    // Starting again proves that nothing of the freed record is needed, and leaves a running
    // module for the end of the fixture.
    SetUp();
}

// ---- The API gate ----------------------------------------------------------------

TEST_F(SessionManagerTest, GateKeepsOneRecordPerIdAndSubId) {
    // The first begin for an id also makes the record with sub id 0, which heads the list. New
    // records go in right behind it, so after sub ids 3 and 7 the chain is main, b, a. The main
    // record keeps depth 0 because it was not entered itself.
    RtApiCallRecord *a = sm_sn_func_begin(0x17020Fu, 3);
    RtApiCallRecord *b = sm_sn_func_begin(0x17020Fu, 7);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    RtApiCallRecord *main = sm_sn_func_record_find(0x17020Fu, 0);
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->depth, 0);
    EXPECT_EQ(main->next, b); // newest first
    EXPECT_EQ(b->next, a);
    EXPECT_EQ(a->depth, 1);
    EXPECT_EQ(a->flags, SM_CALL_REENTRY | SM_CALL_ACTIVE | SM_CALL_ENTERED);
    EXPECT_EQ(sm_sn_func_end(a), 0u);
    EXPECT_EQ(sm_sn_func_end(b), 0u);
    EXPECT_EQ(a->depth, 0);
    // Ending a call takes the depth back to 0 and drops the active flag, while the entered flag
    // stays as a trace of the earlier call.
    EXPECT_EQ(a->flags, SM_CALL_REENTRY | SM_CALL_ENTERED);
    EXPECT_EQ(sm_sn_func_end(nullptr), 2u);
    // The same sub id again finds the same record.
    EXPECT_EQ(sm_sn_func_begin(0x17020Fu, 3), a);
    sm_sn_func_end(a);
}

namespace {
// The value -1 means that the callback has not recorded a depth.
int nestedDepth = -1;
// Message 3 makes the callback send message 4 from inside itself. The inner run then reads the
// depth of the send function's own record while both sends are still open, which gives 2.
RtInt32 nestingCallback(RtEntity *, RtNat32, RtInt32 id, RtConstGString, RtData *, va_list) {
    RtApiCallRecord *r = sm_sn_func_record_find(0x170106u, 0);
    if (id == 3) {
        RiSessionSendMessage(nullptr, 0, 4, nullptr, "inner");
    } else if (r) {
        nestedDepth = r->depth;
    }
    return 0;
}
RtInt32 countingCallback(RtEntity *, RtNat32, RtInt32, RtConstGString, RtData *, va_list) {
    ++nestedDepth;
    return 0;
}
} // namespace

TEST_F(SessionManagerTest, GateCountsRecursiveEntries) {
    RtData cb{};
    cb.type = RI_TYPE_FUNC;
    cb.u.func = (RtFunc)nestingCallback;
    ASSERT_EQ(RiControlSet(0x170003u, &cb), 0u);
    nestedDepth = -1;
    RiSessionSendMessage(nullptr, 0, 3, nullptr, "outer");
    EXPECT_EQ(nestedDepth, 2);
    // Both sends have returned, so the count must be balanced again.
    EXPECT_EQ(sm_sn_func_record_find(0x170106u, 0)->depth, 0);
}

TEST_F(SessionManagerTest, MessagesToTheValueOneAreNotHandled) {
    RtData cb{};
    cb.type = RI_TYPE_FUNC;
    cb.u.func = (RtFunc)countingCallback;
    ASSERT_EQ(RiControlSet(0x170003u, &cb), 0u);
    nestedDepth = 0;
    // The pointer value 1 is turned away with 5 before the callback runs. The same message sent to
    // null below reaches the callback once, which proves that it was installed.
    EXPECT_EQ(RiSessionSendMessage((RtEntity *)1, 0, 3, nullptr, "x"), 5);
    EXPECT_EQ(nestedDepth, 0);
    RiSessionSendMessage(nullptr, 0, 3, nullptr, "x");
    EXPECT_EQ(nestedDepth, 1);
}

TEST_F(SessionManagerTest, TextOutputWithoutHostHooksGoesToStandardOutput) {
    // Text still buffered from earlier output would otherwise be flushed into the pipe and spoil
    // the comparison.
    fflush(stdout);
    int saved = dup(1);
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    dup2(pipeEnds[1], 1);
    EXPECT_EQ(RiSessionTextOutput("hello from the kernel\n"), 0u);
    // Has to happen while descriptor 1 is still the pipe; later the buffered text would go to the
    // real output.
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    // With descriptor 1 restored this is the last write end. Closing it lets the read return 0
    // instead of blocking when nothing was written.
    close(pipeEnds[1]);
    char buffer[64] = {};
    ssize_t n = read(pipeEnds[0], buffer, sizeof buffer - 1);
    close(pipeEnds[0]);
    EXPECT_EQ(std::string(buffer, n > 0 ? (size_t)n : 0), "hello from the kernel\n");
    // No device hooks without the host module.
    EXPECT_EQ(RiSessionCreateDevice(nullptr, nullptr, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(RiSessionDestroyDevice(nullptr, nullptr, nullptr, nullptr), 0x20000012u);
}

// A render running on the render thread while the kernel stops keeps
// reporting progress until it is interrupted: it must be stopped before
// the areas it uses are torn down.
namespace {
// Written by the render thread and polled by the test, hence atomic.
std::atomic<int> renderStarted;
// Begins progress before raising the flag, so once the test sees the flag the render is known to
// be inside a progress section. It leaves the loop only when an interrupt is reported.
RtStatus progressingRender(void *, RtNat32) {
    RiSesmanProgressBegin(nullptr, 0x170200u, 0, 0);
    renderStarted = 1;
    while (!RiSesmanInterruptGet()) {
        RiSesmanProgressValue(0, 50.0, 0);
        usleep(100);
    }
    RiSesmanProgressEnd(nullptr, 0x170200u);
    return 0x40;
}
} // namespace

TEST_F(SessionManagerTest, TerminateStopsTheRenderThreadFirst) {
    int view = 0;
    RiRenderQueueSetUpdate(progressingRender, nullptr);
    ASSERT_EQ(RiRenderQueueAction(0, nullptr), 0u);
    // Cleared before the push; clearing it afterwards could wipe out the mark of a render that had
    // already begun and leave the test waiting forever.
    renderStarted = 0;
    ASSERT_EQ(RiRenderQueuePush(&view, 0x1u), 0u);
    while (!renderStarted) usleep(100);
    // The render ends only by interrupt, so terminate has to raise one and wait for the thread
    // before it frees the state.
    EXPECT_EQ(RiSystemTerminate(), 0u);
    EXPECT_EQ(smState, nullptr);
    // The update function is taken out before the restart, so the new queue does not begin with
    // this test's render.
    RiRenderQueueSetUpdate(nullptr, nullptr);
    SetUp();
}

// Texts the areas keep follow a change of the current encoding: the path
// lists still find files and the base directory reads in the new encoding.
TEST_F(SessionManagerTest, KeptTextsFollowTheEncoding) {
    // Initialise runs in the starting encoding, so the paths are stored before the switch and have
    // to be carried over to the wide one.
    ASSERT_EQ(initialise(), 0u);
    ASSERT_EQ(RiGStringSetEncoding(RI_GSTRING_WIDE), 0u);
    const std::u16string name = u"english_uk/messages";
    FILE *file = nullptr;
    void *found = nullptr;
    RtNat32 result = 0;
    EXPECT_EQ(RiApplicationFileOpen(name.c_str(), 0x4u | 0x10000u | 0x400u, &found, &file, &result), 0u);
    ASSERT_NE(file, nullptr);
    RiApplicationFileClose(file, nullptr);
    const std::string base = kitFolder();
    RtData d{};
    ASSERT_EQ(RiControlGet(0x170007u, &d), 0u);
    // Control texts now come as 16-bit units, so the pointer is read as such. The expected text is
    // widened byte by byte, which is right for a folder name in plain ASCII.
    EXPECT_EQ(std::u16string((const char16_t *)d.u.ptr), std::u16string(base.begin(), base.end()));
    ASSERT_EQ(RiControlGet(0x170006u, &d), 0u);
    EXPECT_EQ(std::u16string((const char16_t *)d.u.ptr), u"english_uk");
    // And back.
    ASSERT_EQ(RiGStringSetEncoding(RI_GSTRING_SINGLE), 0u);
    EXPECT_EQ(getText(0x170007u), base);
    // A message text must still be found after the encoding has gone there and back.
    EXPECT_NE(RiMessageIdGetGString(56), nullptr);
}
