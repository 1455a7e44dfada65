// Progress reporting: the per-module filter, unfiltered mode, the progress
// controls of modules (stored or answered by module handlers) and the
// process text.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <vector>

#include "kernel/kernel_fixture.h"
#include "quarn/risysprogress.h"

namespace {

// One delivered report. The RtData is copied, so a test can still check it after RiProgress has
// returned, but a string inside it is copied only as a pointer.
struct Report {
    RtNat32 id;
    RtData value;
};
std::vector<Report> gReports;

// Reads *value without a null check, so it relies on the kernel handing over a real RtData even
// when RiProgress was given nullptr.
RtStatus recordProgress(RtNat32 id, const RtData *value) {
    gReports.push_back({id, *value});
    // Being non-zero, the status also tells the tests that a report was delivered, since a dropped
    // one makes RiProgress return 0.
    return 0x40u; // passed back by RiProgress
}

// Module 13 answers its progress controls itself.
std::vector<RtNat32> gHandlerKinds;
// Logs the kind and ignores the value, so a set through this handler stores nothing. Kind 7 alone
// answers 0x100, which lets a test see the handler's status come back unchanged.
RtStatus handlerSet(RtNat32 kind, const RtData *) {
    gHandlerKinds.push_back(kind);
    return kind == 7 ? 0x100u : 0u;
}
// Claims to be enabled whatever was set before, and echoes any other kind as its value: asking for
// 0x33 gives 0x33.
RtStatus handlerGet(RtNat32 kind, RtData *value) {
    *value = kind == RI_PROGRESS_ENABLED ? makeNat32(1, RI_TYPE_BOOLEAN) : makeNat32(kind, RI_TYPE_NAT32);
    return 0;
}
const char *handlerText(char *buffer) {
    snprintf(buffer, 32, "Rendering");
    return buffer;
}

RtStatus fakeStart() { return RI_OK; }

// An entry function receives only the query and the answer, so the module id and the choice of
// handlers are template arguments. Each instantiation then acts as a module of its own.
template <RtModuleId Id, bool Handlers>
RtStatus fakeEntry(RtNat32 query, RtData *answer) {
    // A query that is not answered below must leave a zeroed answer, which is how a module says it
    // has no such handler; the status is RI_OK either way.
    memset(answer, 0, sizeof *answer);
    // Generic because the handlers have different signatures; each is cast to RtFunc for the
    // answer.
    auto func = [answer](auto f) {
        answer->type = RI_TYPE_FUNC;
        answer->u.func = (RtFunc)f;
    };
    switch (query) {
    case RI_QUERY_INTERFACE_VERSION: *answer = makeInt32(RI_INTERFACE_VERSION); break;
    case RI_QUERY_MODULE_ID: *answer = makeNat32(Id); break;
    case RI_QUERY_START: func(fakeStart); break;
    case RI_QUERY_NAME: *answer = makeString("fake"); break;
    case RI_QUERY_PROGRESS_SET: if (Handlers) func(handlerSet); break;
    case RI_QUERY_PROGRESS_GET: if (Handlers) func(handlerGet); break;
    case RI_QUERY_PROCESS_TEXT: if (Handlers) func(handlerText); break;
    default: break;
    }
    return RI_OK;
}

class ProgressTest : public KernelTest {
protected:
    // The modules are installed before RiSystemStart so that it starts them. Diagnostics are
    // cleared last, so a test sees only those it causes itself.
    void SetUp() override {
        KernelTest::SetUp();
        gReports.clear();
        gHandlerKinds.clear();
        // The upper 16 bits of a progress id name the module, so 12, 13 and 14 appear in the tests
        // as 0xC, 0xD and 0xE: 0xC0105 belongs to module 12.
        ASSERT_EQ(RiInstallModule(fakeEntry<12, false>), 0u);
        ASSERT_EQ(RiInstallModule(fakeEntry<13, true>), 0u);
        ASSERT_EQ(RiInstallModule(fakeEntry<14, false>), 0u);
        ASSERT_EQ(RiSystemStart(), 0u);
        ASSERT_EQ(RiCallBackSet(RI_CALLBACK_PROGRESS, (RtFunc)recordProgress), 0u);
        capturedDiagnostics().clear();
    }
    // A failing ASSERT_EQ leaves only this helper; the calling test carries on.
    static void setMask(RtModuleId m, RtNat32 mask) {
        RtData v = makeNat32(mask, RI_TYPE_BITFIELD);
        ASSERT_EQ(RiProgressControlSet(m, RI_PROGRESS_MASK, &v), 0u);
    }
    static void setEnabled(RtModuleId m, bool on) {
        RtData v = makeNat32(on ? 1 : 0, RI_TYPE_BOOLEAN);
        ASSERT_EQ(RiProgressControlSet(m, RI_PROGRESS_ENABLED, &v), 0u);
    }
};

} // namespace

TEST(Progress, BeforeInitialise) {
    RtData v = makeDouble(1.0);
    EXPECT_EQ(RiProgress(0xC0003u, &v), RI_NOT_READY);
    EXPECT_EQ(RiProgressControlSet(12, RI_PROGRESS_MASK, &v), RI_NOT_READY);
    EXPECT_EQ(RiProgressControlGet(12, RI_PROGRESS_MASK, &v), RI_NOT_READY);
    char buffer[64];
    EXPECT_STREQ(RiProgressGetProcessString(12, buffer), "Unknown");
}

// An id passes when its low byte shares one of bits 1 to 7 with the mask and, if the mask has bit
// 0, is odd as well. With mask 5, low byte 5 passes, while 4 shares bit 2 but is even. With mask 4
// the even 4 passes.
TEST_F(ProgressTest, Filter) {
    const struct {
        RtNat32 mask;
        bool enabled;
        RtNat32 low; // the id's low byte
        bool passes;
    } cases[] = {
        {0x4u, true, 0x04u, true},         {0x4u, true, 0x02u, false},
        {0xFFFFFFFFu, true, 0x03u, true},  {0xFFFFFFFFu, true, 0x09u, true},
        {0xFFFFFFFFu, true, 0x02u, false}, // mask bit 0: only odd ids pass
        {0xFFFFFFFFu, true, 0x01u, false}, // no bit of 1 to 7
        {0x5u, true, 0x05u, true},         {0x5u, true, 0x04u, false},
        {0x0u, true, 0xFFu, false},        {0xFFFFFFFFu, false, 0x03u, false},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.mask << " " << c.low << " " << c.enabled);
        setMask(12, c.mask);
        setEnabled(12, c.enabled);
        // The list grows with each delivery, so it is emptied here to make the size check count
        // this case alone.
        gReports.clear();
        const RtNat32 id = 0xC0100u | c.low;
        RtData v = makeString("step");
        EXPECT_EQ(RiProgress(id, &v), c.passes ? 0x40u : 0u);
        ASSERT_EQ(gReports.size(), c.passes ? 1u : 0u);
        if (c.passes) {
            EXPECT_EQ(gReports[0].id, id);
            EXPECT_EQ(gReports[0].value.type, (RtType)RI_TYPE_STRING);
            EXPECT_STREQ(gReports[0].value.u.str, "step");
        }
    }
}

// Both ids have low byte 5, which passes the default mask, so only the enabled flag can explain
// the different results.
TEST_F(ProgressTest, DisablingOneModuleLeavesOthers) {
    setEnabled(12, false);
    RtData v = makeDouble(50.0);
    EXPECT_EQ(RiProgress(0xC0105u, &v), 0u);
    EXPECT_EQ(RiProgress(0xE0105u, &v), 0x40u);
    ASSERT_EQ(gReports.size(), 1u);
    EXPECT_EQ(gReports[0].id, 0xE0105u);
}

// 0x28 is module 40, which is not installed, and 0xFFFF is an id beyond the module table. Low byte
// 5 would pass a default mask, so the missing module is what drops the reports.
TEST_F(ProgressTest, ModuleNotInstalledIsDropped) {
    RtData v = makeDouble(50.0);
    EXPECT_EQ(RiProgress(0x280105u, &v), 0u);
    EXPECT_EQ(RiProgress(0xFFFF0105u, &v), 0u);
    EXPECT_TRUE(gReports.empty());
}

TEST_F(ProgressTest, NullValueReachesCallBackAsNull) {
    EXPECT_EQ(RiProgress(0xC0109u, nullptr), 0x40u);
    ASSERT_EQ(gReports.size(), 1u);
    EXPECT_EQ(gReports[0].value.type, (RtType)RI_TYPE_NULL);
}

TEST_F(ProgressTest, UnfilteredMode) {
    RtData mode{};
    ASSERT_EQ(RiControlGet(RI_CONTROL_PROGRESS_MODE, &mode), 0u);
    EXPECT_EQ(mode.type, (RtType)RI_TYPE_BOOLEAN);
    EXPECT_EQ(mode.u.n32, 0u);
    // The type answered by the get is kept, so the control receives the boolean it expects.
    mode.u.n32 = 1;
    ASSERT_EQ(RiControlSet(RI_CONTROL_PROGRESS_MODE, &mode), 0u);
    setEnabled(12, false); // the filter is not used

    // Float and double values pass through with their type, while anything else is delivered as
    // the double -1.0, so the integer 5 and the string both become -1.0.
    const RtData in[] = {makeInt32(5), makeDouble(0.5, RI_TYPE_FLOAT), makeDouble(2.5), makeString("x")};
    const struct {
        RtType type;
        RtDouble value;
    } out[] = {{RI_TYPE_DOUBLE, -1.0}, {RI_TYPE_FLOAT, 0.5}, {RI_TYPE_DOUBLE, 2.5}, {RI_TYPE_DOUBLE, -1.0}};
    for (size_t i = 0; i < 4; ++i) {
        gReports.clear();
        // Filtered mode would drop this id twice over: module 12 is disabled, and low byte 2 is
        // even while the default mask has bit 0 set.
        EXPECT_EQ(RiProgress(0xC0102u, &in[i]), 0x40u);
        ASSERT_EQ(gReports.size(), 1u);
        EXPECT_EQ(gReports[0].id, 0xCu); // the module id only
        EXPECT_EQ(gReports[0].value.type, out[i].type);
        EXPECT_EQ(gReports[0].value.u.d, out[i].value);
    }
    gReports.clear();
    EXPECT_EQ(RiProgress(0x280102u, nullptr), 0x40u); // no module needed
    ASSERT_EQ(gReports.size(), 1u);
    EXPECT_EQ(gReports[0].value.u.d, -1.0);
}

TEST_F(ProgressTest, ModeIsFilteredAfterRestart) {
    RtData mode = makeNat32(1, RI_TYPE_BOOLEAN);
    ASSERT_EQ(RiControlSet(RI_CONTROL_PROGRESS_MODE, &mode), 0u);
    RiSystemTerminate();
    // Controls cannot be read while the kernel is not initialised, so it is brought up again
    // before the mode is checked.
    ASSERT_EQ(RiSystemInitialise(), 0u);
    ASSERT_EQ(RiControlGet(RI_CONTROL_PROGRESS_MODE, &mode), 0u);
    EXPECT_EQ(mode.u.n32, 0u);
}

TEST_F(ProgressTest, ControlGet) {
    const struct {
        RtModuleId module;
        RtNat32 kind;
        RtStatus status;
        RtType type;
        RtNat32 value;
    } cases[] = {
        {12, RI_PROGRESS_ENABLED, 0, RI_TYPE_BOOLEAN, 1},
        {12, RI_PROGRESS_MASK, 0, RI_TYPE_BITFIELD, 0xFFFFFFFFu},
        {0, RI_PROGRESS_MASK, 0, RI_TYPE_BITFIELD, 0xFFFFFFFFu}, // the system module
        {13, 0x33u, 0, RI_TYPE_NAT32, 0x33u},                    // answered by the handler
        {12, 0x33u, RI_NOTHING, 0, 0},                           // unknown kind
        {40, RI_PROGRESS_MASK, RI_NO_HANDLER, 0, 0},             // not installed
        {0xFFFFu, RI_PROGRESS_MASK, RI_NO_HANDLER, 0, 0},        // outside the table
    };
    for (auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.module << " " << c.kind);
        // Without this, a failing row could pass on diagnostic 204 left by the row before.
        capturedDiagnostics().clear();
        RtData v{};
        EXPECT_EQ(RiProgressControlGet(c.module, c.kind, &v), c.status);
        if (c.status == 0) {
            EXPECT_EQ(v.type, c.type);
            EXPECT_EQ(v.u.n32, c.value);
            EXPECT_TRUE(capturedDiagnostics().empty());
            continue;
        }
        const CapturedDiagnostic *d = lastDiagnostic(204);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->status, c.status);
        ASSERT_EQ(d->args.size(), 3u);
        // The arguments of diagnostic 204 are the kind, the module and 0.
        EXPECT_EQ(d->args[0].u.i32, (RtInt32)c.kind);
        EXPECT_EQ(d->args[1].u.i32, (RtInt32)c.module);
        EXPECT_EQ(d->args[2].u.i32, 0);
    }
}

// SetUp has already run RiSystemStart, so module 15 is in the table but unstarted, and is answered
// like a module that is not installed.
TEST_F(ProgressTest, ControlGetOfModuleNotStarted) {
    ASSERT_EQ(RiInstallModule(fakeEntry<15, false>), 0u); // installed, not started yet
    RtData v{};
    EXPECT_EQ(RiProgressControlGet(15, RI_PROGRESS_MASK, &v), RI_NO_HANDLER);
    EXPECT_TRUE(sawDiagnostic(204));
}

TEST_F(ProgressTest, ControlSetChecksType) {
    RtData v = makeInt32(0);
    EXPECT_EQ(RiProgressControlSet(12, RI_PROGRESS_ENABLED, &v), RI_ERR_BAD_ARG);
    const CapturedDiagnostic *d = lastDiagnostic(444);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->status, RI_ERR_BAD_ARG);
    ASSERT_EQ(d->args.size(), 3u);
    // Diagnostic 444 carries the type given, the control kind and the type wanted, in that order.
    EXPECT_EQ(d->args[0].u.i32, RI_TYPE_INT32);
    EXPECT_EQ(d->args[1].u.i32, (RtInt32)RI_PROGRESS_ENABLED);
    EXPECT_EQ(d->args[2].u.i32, RI_TYPE_BOOLEAN);

    capturedDiagnostics().clear();
    // The value still has the wrong type, so this also shows that a missing module is reported
    // ahead of a type mismatch.
    EXPECT_EQ(RiProgressControlSet(40, RI_PROGRESS_ENABLED, &v), RI_NO_HANDLER);
    EXPECT_TRUE(sawDiagnostic(204));
    EXPECT_EQ(RiProgressControlSet(12, RI_PROGRESS_ENABLED, nullptr), RI_ERR_BAD_ARG);
}

TEST_F(ProgressTest, ControlSetThroughModuleHandler) {
    RtData v = makeNat32(0, RI_TYPE_NAT32);
    EXPECT_EQ(RiProgressControlSet(13, 7, &v), 0x100u);
    EXPECT_EQ(gHandlerKinds, std::vector<RtNat32>{7});
    // The handler answers kind 256: the module record is left alone.
    v = makeNat32(0, RI_TYPE_BOOLEAN);
    EXPECT_EQ(RiProgressControlSet(13, RI_PROGRESS_ENABLED, &v), 0u);
    RtData in = makeDouble(1.0);
    // Delivered although the handler has just been sent a 0 for the enabled control; low byte 3
    // passes the default mask.
    EXPECT_EQ(RiProgress(0xD0103u, &in), 0x40u);
}

// In a set, module 0 means all modules, whereas a get with 0 reads the system module. Module 13
// gets one handler call and its reports stop too.
TEST_F(ProgressTest, ControlSetForEveryModule) {
    RtData off = makeNat32(0, RI_TYPE_BOOLEAN);
    EXPECT_EQ(RiProgressControlSet(0, RI_PROGRESS_ENABLED, &off), 0u);
    EXPECT_EQ(gHandlerKinds, std::vector<RtNat32>{RI_PROGRESS_ENABLED});
    // Module 13 is left out because its handler answers 1 to every enabled query.
    for (RtModuleId m : {12u, 14u}) {
        RtData v{};
        ASSERT_EQ(RiProgressControlGet(m, RI_PROGRESS_ENABLED, &v), 0u);
        EXPECT_EQ(v.u.n32, 0u) << m;
    }
    RtData in = makeDouble(1.0);
    // 0x10103 belongs to module 1, the system module, which is switched off with the rest.
    for (RtNat32 id : {0xC0103u, 0xD0103u, 0xE0103u, 0x10103u}) EXPECT_EQ(RiProgress(id, &in), 0u) << std::hex << id;
    EXPECT_TRUE(gReports.empty());
}

// Module 13 goes first and leaves "Rendering" in the buffer, so the later calls also show that old
// text is not returned for a module without a text handler.
TEST_F(ProgressTest, ProcessString) {
    char buffer[64] = "";
    EXPECT_STREQ(RiProgressGetProcessString(13, buffer), "Rendering");
    EXPECT_STREQ(RiProgressGetProcessString(12, buffer), "Unknown");
    EXPECT_STREQ(RiProgressGetProcessString(40, buffer), "Unknown");
    EXPECT_STREQ(RiProgressGetProcessString(0, buffer), "Unknown");
}
