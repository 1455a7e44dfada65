// The object-movie settings dialog: its edits clamp what is typed, Cancel
// changes nothing, and OK writes every value back, even when the module's
// checks would refuse them in control order.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "rendertofile/rtf_fixture.h"

// The leak checker looks this function up by its plain C name, hence extern "C". Its answer leaves
// out leaks whose stack passes through libfontconfig.
extern "C" const char *__lsan_default_suppressions();
extern "C" const char *__lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace {

using MovValues = std::array<double, 8>;

// edit, typed and answer go into the script, and shown comes out. An edit of 0 types nothing.
struct MovTyped {
    int edit;
    const char *typed;
    std::string shown;
    int answer;
};

// A call without a dialog is answered with 1. With one, the text is typed and the edit loses the
// focus, which is when it is clamped, so shown is read after that message and before the answer
// closes the dialog.
int movScript(const WnDialogScriptInfo *info, void *context) {
    auto *t = static_cast<MovTyped *>(context);
    if (!info->dialog) return 1;
    if (t->edit) {
        WnWindow edit = WnGetDlgItem(info->dialog, t->edit);
        WnSetWindowText(edit, t->typed);
        WnSendMessage(edit, WN_WM_KILLFOCUS, 0, 0);
        char buffer[64] = "";
        WnGetWindowText(edit, buffer, (int)sizeof buffer);
        t->shown = buffer;
    }
    return t->answer;
}

class MovieSettings : public rtffix::Fixture {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(rtffix::Fixture::SetUp());
        if (RiModuleIsInitialised(RI_MODULE_QTVR, 0) != RI_OK) GTEST_SKIP() << "no movie module";
        ASSERT_EQ(RfObjectMovieRead(start.data()), 0u);
    }
    // The settings live in the module and outlast the test, so the values read in SetUp are
    // written back.
    void TearDown() override {
        WnTestSetDialogScript(nullptr, nullptr);
        RfObjectMovieWrite(start.data());
        rtffix::Fixture::TearDown();
    }
    MovValues now() {
        MovValues v{};
        EXPECT_EQ(RfObjectMovieRead(v.data()), 0u);
        return v;
    }
    MovValues start{};
};

// Index is the place in the eight values. Places 3 and 7 are shown as whole numbers, the others
// here with three decimals: 400 becomes 360.000, while 5000 becomes 1000.
TEST_F(MovieSettings, TypedValuesAreClampedAndWrittenOnOk) {
    struct Case {
        int edit;
        const char *typed;
        const char *shown;
        int index;
        double stored;
    } cases[] = {
        {50065, "400", "360.000", 1, 360},   {50063, "-100", "-90.000", 4, -90}, {50060, "0", "1", 3, 1},
        {50064, "5000", "1000", 7, 1000},    {50061, "-3", "0.000", 2, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        // Each case starts from the same values, so one clamped limit cannot affect the next.
        ASSERT_EQ(RfObjectMovieWrite(start.data()), 0u);
        MovTyped t{c.edit, c.typed, "", 1};
        WnTestSetDialogScript(movScript, &t);
        EXPECT_EQ(RfCustomiseObjectMovie(&host, nullptr), 0u);
        EXPECT_EQ(t.shown, c.shown);
        EXPECT_DOUBLE_EQ(now()[c.index], c.stored);
    }
}

TEST_F(MovieSettings, CancelLeavesTheModuleUnchanged) {
    MovTyped t{50062, "90", "", 2};
    WnTestSetDialogScript(movScript, &t);
    // Answer 2 is Cancel and is passed back as the result; the typed 90 must not reach the module.
    EXPECT_EQ(RfCustomiseObjectMovie(&host, nullptr), 2u);
    EXPECT_EQ(now(), start);
}

TEST_F(MovieSettings, ARaisedMinimumIsTakenWithTheRaisedInitialAngle) {
    // From pan 0..360 at 180 to 200..360 at 250: in control order the
    // minimum would meet the old initial angle and be refused.
    MovValues v = start;
    v[0] = 0, v[1] = 360, v[2] = 180, v[4] = -90, v[5] = 90, v[6] = 0;
    ASSERT_EQ(RfObjectMovieWrite(v.data()), 0u);
    MovValues raised = v;
    // The tilt angles meet the same problem: the new minimum 30 lies above the old initial 0, so
    // both axes are tested at once.
    raised[0] = 200, raised[2] = 250, raised[4] = 30, raised[6] = 45, raised[5] = 60;
    EXPECT_EQ(RfObjectMovieWrite(raised.data()), 0u);
    EXPECT_EQ(now(), raised);
    // A set the module can never take is reported.
    MovValues bad = raised;
    // A minimum of 300 above a maximum of 100 is refused in whatever order the values are written.
    bad[0] = 300, bad[1] = 100;
    EXPECT_EQ(RfObjectMovieWrite(bad.data()), 0x40000002u);
}

} // namespace
