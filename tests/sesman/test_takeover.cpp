// The kernel callbacks the session manager takes over: diagnostics become
// message 16 once it has started, files go through the application's path
// lists, and the users' terminate puts the kept callbacks back.

#include <gtest/gtest.h>
#include <stdarg.h>

#include <string>
#include <vector>

#include "quarn/risysfile.h"
#include "sesman_fixture.h"

namespace {

struct Notice {
    RtInt32 id;
    unsigned status, module, code;
    std::string argumentText, text;
};

// The callback receives no pointer to the test, so it reaches the list through this function. The
// list outlives a single test, which is why SetUp clears it.
std::vector<Notice> &notices() {
    static std::vector<Notice> all;
    return all;
}

std::string utf8(const void *text) {
    // Null text and a failed conversion both end as an empty string, so the comparisons never see
    // a null pointer.
    const char *t = text ? (const char *)RiGStringConvert(text, RI_GSTRING_CURRENT, RI_GSTRING_UTF8) : nullptr;
    return t ? t : "";
}

RtInt32 capture(RtEntity *, RtNat32, RtInt32 id, RtConstGString text, RtData *, va_list arguments) {
    Notice n{id, 0, 0, 0, {}, utf8(text)};
    // Only message 16 is known here to carry these four arguments, so for other ids the list is
    // left unread.
    if (id == 16) {
        va_list a;
        // Reading from a copy leaves the caller's argument list where it was. The reads must keep
        // this order and these types: status, module, code, then the text.
        va_copy(a, arguments);
        n.status = va_arg(a, unsigned);
        n.module = va_arg(a, unsigned);
        n.code = va_arg(a, unsigned);
        n.argumentText = utf8(va_arg(a, const void *));
        va_end(a);
    }
    notices().push_back(n);
    return RI_REPLY_NONE;
}

struct Slots {
    RtFunc diagnostic, name, open, close;
    // The order here must match the fields and SESSION_MANAGER below, since the comparison goes
    // field by field.
    static Slots now() {
        return {RiCallBackGet(RI_CALLBACK_DIAGNOSTIC), RiCallBackGet(RI_CALLBACK_FILE_SEARCH),
                RiCallBackGet(RI_CALLBACK_FILE_OPEN), RiCallBackGet(RI_CALLBACK_FILE_CLOSE)};
    }
    bool operator==(const Slots &) const = default;
};

const Slots SESSION_MANAGER = {(RtFunc)RiSesmanDiagnosticCallback, (RtFunc)RiSesmanFileNameCallback,
                               (RtFunc)RiSesmanFileOpenCallback, (RtFunc)RiSesmanFileCloseCallback};

class TakeOverTest : public SessionManagerTest {
protected:
    void SetUp() override {
        SessionManagerTest::SetUp();
        notices().clear();
        RtData value{};
        value.type = RI_TYPE_FUNC;
        // Put in place before any test initialises the session manager, so messages sent during
        // the start are caught as well.
        value.u.func = (RtFunc)capture;
        ASSERT_EQ(RiControlSet(0x170003u, &value), 0u);
    }
    static void diagnose(RtInt32 number) {
        RiDiagnosticBegin(0x20000012u, number, 23);
        RiDiagnosticString("argument");
        RiDiagnosticEnd();
    }
};

TEST_F(TakeOverTest, InitialiseTakesTheCallbacksOverOnce) {
    // Taken before the start, so "kernel" means whatever was installed by then; the diagnostic
    // slot already holds the fixture's captureDiagnostic.
    const Slots kernel = Slots::now();
    EXPECT_EQ(kernel.diagnostic, (RtFunc)captureDiagnostic);
    EXPECT_EQ(smState->users.defaultView, nullptr);
    ASSERT_EQ(initialise(), 0u);
    EXPECT_TRUE(Slots::now() == SESSION_MANAGER);
    EXPECT_NE(smState->users.defaultView, nullptr);
    const RtView view = smState->users.defaultView;
    // Again: nothing changes, and the kernel's callbacks stay kept.
    EXPECT_EQ(RiSesmanKernelCallbacksTakeOver(), 0u);
    EXPECT_EQ(smState->users.defaultView, view);
    // A second take-over that saved the current slots would keep the session manager's own
    // callbacks, and the terminate below would then put those back instead of the kernel's.
    EXPECT_EQ(smState->users.keptDiagnostic, kernel.diagnostic);
    EXPECT_EQ(smState->users.keptFileOpen, kernel.open);

    // The users' terminate puts them back; a take-over then needs the tables.
    ASSERT_EQ(RiApplicationUsersTerminate(&smState->users), 0u);
    EXPECT_TRUE(Slots::now() == kernel);
    EXPECT_EQ(smState->users.defaultView, nullptr);
    EXPECT_EQ(RiSesmanKernelCallbacksTakeOver(), RI_ERR_BAD_ARG);
    EXPECT_TRUE(Slots::now() == kernel);
    // The users' part is started again so that the tear-down meets it in its initialised state.
    ASSERT_EQ(RiApplicationUsersInitialise(&smState->users), 0u);
}

TEST_F(TakeOverTest, DiagnosticsBecomeMessage16OnceStarted) {
    // Taken over before the start: the kernel's callback still reports.
    ASSERT_EQ(RiSesmanKernelCallbacksTakeOver(), 0u);
    capturedDiagnostics().clear();
    diagnose(4242);
    ASSERT_EQ(capturedDiagnostics().size(), 1u);
    EXPECT_EQ(capturedDiagnostics()[0].number, 4242);
    EXPECT_EQ(capturedDiagnostics()[0].status, 0x20000012u);
    EXPECT_STREQ(capturedDiagnostics()[0].text(0), "argument");
    EXPECT_TRUE(notices().empty());

    ASSERT_EQ(initialise(), 0u);
    capturedDiagnostics().clear();
    // Both lists are emptied after the start, so the counts below cover this one diagnostic and
    // nothing the start reported.
    notices().clear();
    diagnose(4243);
    EXPECT_TRUE(capturedDiagnostics().empty());
    ASSERT_EQ(notices().size(), 1u);
    const Notice &n = notices()[0];
    EXPECT_EQ(n.id, 16);
    EXPECT_EQ(n.status, 0x20000012u);
    EXPECT_EQ(n.module, 23u);
    EXPECT_EQ(n.code, 4243u);
    // The argument is the kernel's own rendering of the diagnostic.
    char line[1024];
    RtData argument{};
    argument.type = RI_TYPE_STRING;
    argument.u.str = (char *)"argument";
    // The expected line is formatted from the same status, code, module and single argument that
    // diagnose() gives, so the test does not depend on the kernel's wording.
    RiDiagnosticFormat(line, sizeof line, 0x20000012u, 4243, 23, 1, &argument);
    EXPECT_EQ(n.argumentText, line);
    EXPECT_NE(n.text.find("module[23], code[4243]"), std::string::npos) << n.text;
}

TEST_F(TakeOverTest, KernelFilesOpenThroughTheSessionManager) {
    ASSERT_EQ(initialise(), 0u);
    // The kernel's file open and close run through the session manager's callbacks.
    void *file = RiFileOpen((kitFolder() + "/users.cfg").c_str(), RI_FILE_READ);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(RiFileClose(file), 0u);
}

} // namespace
