// Clocks: timer templates, clock-set statistics (fed by a fake time source,
// so no test sleeps), execute profiling, and the checked RtTimeDate record.
#include <gtest/gtest.h>

#include <string>

#include "kernel/kernel_fixture.h"
#include "quarn/risysclock.h"

namespace {

// A time source the test moves by hand.
double gNow = 0.0;
// Handle passed to the latest fakeTime call. No SetUp clears it, so it means something only after
// a run in the same test.
void *gSeenHandle = nullptr;
// Reading the time does not advance it, so a measured interval is exactly what the test added to
// gNow between start and stop.
RtDouble fakeTime(void *handle) {
    gSeenHandle = handle;
    return gNow;
}
const char *fakeUnits() { return "secs"; }
const char *fakeName() { return "fake"; }
const char *otherName() { return "other"; }
// The fields are the time, units and name functions, in that order.
const RtTimerTemplate kFake = {fakeTime, fakeUnits, fakeName};
// Differs from kFake in the name alone, so the timer name in a report tells which of the two
// templates a set kept.
const RtTimerTemplate kOther = {fakeTime, fakeUnits, otherName};

// Adds one measured interval to a set. From gNow = 1000, run(set, 1.5) starts at 1000, stops at
// 1001.5 and leaves gNow at 1101.5. A failed ASSERT leaves only this helper; the calling test goes
// on.
void run(RtClockSet *set, double seconds) {
    ASSERT_EQ(RiClockSetStart(set), 0u);
    gNow += seconds;
    ASSERT_EQ(RiClockSetStop(set), 0u);
    gNow += 100.0; // time between runs does not count
}

// One clock report with its texts copied, so it stays readable after the captured diagnostics are
// cleared.
struct Report {
    std::string set, timer, units;
    double last, mean, deviation;
};

// The 852 diagnostics captured so far.
std::vector<Report> reports() {
    // Reading does not empty the captured list, so tests clear it just before the report they want
    // to examine; otherwise earlier reports would be counted too.
    std::vector<Report> out;
    for (auto &d : capturedDiagnostics()) {
        if (d.number != 852) continue;
        EXPECT_EQ(d.status, RI_SEVERITY_DEBUG);
        EXPECT_EQ(d.module, 1u);
        EXPECT_EQ(d.args.size(), 6u);
        // The EXPECT above does not stop the function, so this skip keeps the indexing of args[0]
        // to args[5] in range.
        if (d.args.size() != 6) continue;
        const RtType types[6] = {RI_TYPE_STRING, RI_TYPE_STRING, RI_TYPE_DOUBLE,
                                 RI_TYPE_STRING, RI_TYPE_DOUBLE, RI_TYPE_DOUBLE};
        for (int i = 0; i < 6; ++i) EXPECT_EQ(d.args[i].type, types[i]) << i;
        // The diagnostic carries set, timer, last, units, mean, deviation. Report keeps the texts
        // first, hence texts 0, 1, 3 and then doubles 2, 4, 5.
        out.push_back({d.text(0), d.text(1), d.text(3), d.args[2].u.d, d.args[4].u.d,
                       d.args[5].u.d});
    }
    return out;
}

class ClocksTest : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        // Each test starts from the same time, whatever earlier runs added.
        gNow = 1000.0;
    }
};

} // namespace

TEST_F(ClocksTest, Statistics) {
    // The deviation is the sample one, divided by n - 1: for 1, 2, 3 the mean is 2, the squared
    // differences add up to 2, and the root of 2 / 2 is 1. With no run or a single run it is 0.
    const struct {
        std::vector<double> runs;
        double last, mean, deviation;
    } cases[] = {
        {{}, 0.0, 0.0, 0.0},
        {{1.5}, 1.5, 1.5, 0.0},
        {{1.0, 2.0, 3.0}, 3.0, 2.0, 1.0},
        {{2.0, 2.0, 2.0, 2.0}, 2.0, 2.0, 0.0},
        {{0.1, 0.1, 0.1}, 0.1, 0.1, 0.0}, // rounding must not give NaN
    };
    int n = 0;
    for (auto &c : cases) {
        SCOPED_TRACE(n);
        // A known name returns the existing set, so each case needs its own name to keep its runs
        // apart from the others.
        const std::string name = "stats " + std::to_string(n++);
        RtClockSet *set = RiClockSetFind(name.c_str(), nullptr);
        ASSERT_NE(set, nullptr);
        ASSERT_EQ(RiClockSetAddTimer(set, &kFake), 0u);
        for (double seconds : c.runs) run(set, seconds);
        capturedDiagnostics().clear();
        ASSERT_EQ(RiClockSetReport(set), 0u);
        auto r = reports();
        // A timer that has never run is still reported, with zeros, so the first case expects one
        // report as well.
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].set, name);
        EXPECT_EQ(r[0].timer, "fake");
        EXPECT_EQ(r[0].units, "secs");
        EXPECT_NEAR(r[0].last, c.last, 1e-9);
        EXPECT_NEAR(r[0].mean, c.mean, 1e-9);
        // Looser than the bounds above because the root magnifies rounding: a variance off by
        // 1e-14 is a deviation off by 1e-7.
        EXPECT_NEAR(r[0].deviation, c.deviation, 1e-6);
    }
}

TEST_F(ClocksTest, HandleReachesTimeFunction) {
    int cell = 0;
    // The handle belongs to the set, not to the timer, and is handed to the time function on each
    // reading.
    RtClockSet *set = RiClockSetFind("handle", &cell);
    ASSERT_EQ(RiClockSetAddTimer(set, &kFake), 0u);
    run(set, 1.0);
    EXPECT_EQ(gSeenHandle, &cell);
}

TEST_F(ClocksTest, FindKeepsTimersAndStatistics) {
    RtClockSet *set = RiClockSetFind("again", nullptr);
    ASSERT_EQ(RiClockSetAddTimer(set, &kFake), 0u);
    run(set, 1.0);
    // Reset makes the next RiClockSetAddTimer begin at the first slot again. Without it kOther
    // would take a second slot and the report count below would be 2.
    RiClockSetReset(set);

    EXPECT_NE(RiClockSetFind("other set", nullptr), set);
    RtClockSet *same = RiClockSetFind("again", nullptr);
    EXPECT_EQ(same, set);
    // The slot already holds a timer: it is kept, template and all.
    ASSERT_EQ(RiClockSetAddTimer(same, &kOther), 0u);
    run(same, 3.0);
    capturedDiagnostics().clear();
    RiClockSetReport(same);
    auto r = reports();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].timer, "fake");
    // The run before the reset still counts: 1 and 3 give mean 2, and the deviation is the root of
    // (1 + 1) / 1, about 1.414.
    EXPECT_DOUBLE_EQ(r[0].mean, 2.0);
    EXPECT_NEAR(r[0].deviation, 1.4142135623730951, 1e-9);
}

TEST_F(ClocksTest, ResetEmptiesTheSet) {
    RtClockSet *set = RiClockSetFind("reset", nullptr);
    ASSERT_EQ(RiClockSetAddTimer(set, &kFake), 0u);
    // After a reset the set reports nothing until timers are added again.
    RiClockSetReset(set);
    capturedDiagnostics().clear();
    RiClockSetReport(set);
    EXPECT_TRUE(reports().empty());
}

TEST_F(ClocksTest, AtMostFiveTimers) {
    RtClockSet *set = RiClockSetFind("five", nullptr);
    // Adding the same template again takes a new slot each time, so one template is enough to fill
    // the set.
    for (int i = 0; i < RI_CLOCK_SET_TIMERS; ++i) ASSERT_EQ(RiClockSetAddTimer(set, &kFake), 0u);
    EXPECT_EQ(RiClockSetAddTimer(set, &kFake), RI_ERR_BAD_ARG);
    run(set, 1.0);
    capturedDiagnostics().clear();
    RiClockSetReport(set);
    // The refused sixth timer leaves the five earlier ones working.
    EXPECT_EQ(reports().size(), 5u);
}

TEST_F(ClocksTest, BadArguments) {
    // A null set is accepted and does nothing, with status 0, while a null template or one without
    // a time function is refused.
    EXPECT_EQ(RiClockSetAddTimer(nullptr, &kFake), 0u);
    EXPECT_EQ(RiClockSetStart(nullptr), 0u);
    EXPECT_EQ(RiClockSetStop(nullptr), 0u);
    EXPECT_EQ(RiClockSetReport(nullptr), 0u);
    EXPECT_EQ(RiClockSetReset(nullptr), 0u);
    RtClockSet *set = RiClockSetFind("bad", nullptr);
    const RtTimerTemplate noTime = {nullptr, fakeUnits, fakeName};
    EXPECT_EQ(RiClockSetAddTimer(set, nullptr), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiClockSetAddTimer(set, &noTime), RI_ERR_BAD_ARG);
    // A set without name; a template without name or units functions.
    RtClockSet *anonymous = RiClockSetFind(nullptr, nullptr);
    ASSERT_NE(anonymous, nullptr);
    // Sets without a name share one entry: the second lookup returns the first set.
    EXPECT_EQ(RiClockSetFind(nullptr, nullptr), anonymous);
    const RtTimerTemplate bare = {fakeTime, nullptr, nullptr};
    ASSERT_EQ(RiClockSetAddTimer(anonymous, &bare), 0u);
    capturedDiagnostics().clear();
    RiClockSetReport(anonymous);
    auto r = reports();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].set, "<no name>");
}

TEST_F(ClocksTest, BuiltInTemplates) {
    // Listed in template index order. The process and thread timers share the names "user" and
    // "kernel", hence the repeats. The list must have at least RI_TIMER_TEMPLATE_COUNT entries, or
    // the loop reads past it.
    const char *names[] = {"cpu", "wall", "user", "kernel", "user", "kernel"};
    for (RtNat32 i = 0; i < RI_TIMER_TEMPLATE_COUNT; ++i) {
        const RtTimerTemplate *t = RiClockTimerTemplate(i);
        ASSERT_NE(t, nullptr);
        EXPECT_STREQ(t->name(), names[i]);
        EXPECT_STREQ(t->units(), "secs");
        const double first = t->time(nullptr);
        EXPECT_GE(t->time(nullptr), first) << names[i]; // never goes back
    }
    // The first index past the templates gives null.
    EXPECT_EQ(RiClockTimerTemplate(RI_TIMER_TEMPLATE_COUNT), nullptr);
    // The main thread (null handle) reads 0; another process cannot be read.
    int cell = 0;
    EXPECT_EQ(RiClockTimerTemplate(RI_TIMER_THREAD_USER)->time(nullptr), 0.0);
    EXPECT_EQ(RiClockTimerTemplate(RI_TIMER_THREAD_KERNEL)->time(nullptr), 0.0);
    EXPECT_EQ(RiClockTimerTemplate(RI_TIMER_PROCESS_USER)->time(&cell), 0.0);
    const double a = RiClock();
    EXPECT_GE(RiClock(), a);
}

// Uses no fixture, so no kernel is started here; it relies on each earlier test having terminated
// its own.
TEST(Clocks, NoSetsWhileStopped) {
    EXPECT_EQ(RiClockTimerTemplate(RI_TIMER_WALL), nullptr);
    EXPECT_EQ(RiClockSetFind("x", nullptr), nullptr);
}

TEST_F(ClocksTest, ExecuteProfiling) {
    RtData on = makeNat32(1, RI_TYPE_BOOLEAN);
    ASSERT_EQ(RiControlSet(RI_CONTROL_EXECUTE_PROFILE, &on), 0u);
    // The second pass must again give three reports: executing repeatedly reuses the timers
    // instead of adding more.
    for (int i = 0; i < 2; ++i) {
        capturedDiagnostics().clear();
        RiExecute(RI_EXECUTE_MODULE_REPORT);
        auto r = reports();
        ASSERT_EQ(r.size(), 3u);
        const char *timers[] = {"wall", "user", "kernel"};
        for (int t = 0; t < 3; ++t) {
            EXPECT_EQ(r[t].set, "RiExecute");
            EXPECT_EQ(r[t].timer, timers[t]);
            // These are real clocks, so only the sign can be checked.
            EXPECT_GE(r[t].last, 0.0);
            EXPECT_GE(r[t].deviation, 0.0);
        }
    }
    RtData off = makeNat32(0, RI_TYPE_BOOLEAN);
    ASSERT_EQ(RiControlSet(RI_CONTROL_EXECUTE_PROFILE, &off), 0u);
    capturedDiagnostics().clear();
    RiExecute(RI_EXECUTE_MODULE_REPORT);
    EXPECT_TRUE(reports().empty());
}

// ---- Dates ------------------------------------------------------------------------

TEST(TimeDate, DefaultsCopyAndDestroy) {
    RtTimeDate *t = RiTimeDateCreate();
    ASSERT_NE(t, nullptr);
    // The outputs start with values unlike the defaults, so a getter that leaves one unwritten
    // fails the checks below.
    RtInt32 year = 0, offset = 99;
    RtNat32 month = 0, day = 0, hours = 9, minutes = 9, seconds = 9;
    EXPECT_EQ(RiTimeDateGetDate(t, &year, &month, &day), 0u);
    EXPECT_EQ(RiTimeDateGetTime(t, &hours, &minutes, &seconds, &offset), 0u);
    EXPECT_EQ(year, 2000);
    EXPECT_EQ(month, 1u);
    EXPECT_EQ(day, 1u);
    EXPECT_EQ(hours + minutes + seconds, 0u);
    EXPECT_EQ(offset, 0);

    ASSERT_EQ(RiTimeDateSetDate(t, 1999, 12, 31), 0u);
    ASSERT_EQ(RiTimeDateSetTime(t, 23, 58, 57, -5), 0u);
    RtTimeDate *copy = RiTimeDateCopy(t);
    ASSERT_NE(copy, nullptr);
    // Resetting the original after the copy shows that the copy shares nothing with it.
    EXPECT_EQ(RiTimeDateSetDefault(t), 0u);
    EXPECT_EQ(RiTimeDateGetDate(copy, &year, &month, &day), 0u);
    EXPECT_EQ(RiTimeDateGetTime(copy, &hours, &minutes, &seconds, &offset), 0u);
    EXPECT_EQ(year, 1999);
    EXPECT_EQ(month, 12u);
    EXPECT_EQ(day, 31u);
    EXPECT_EQ(hours, 23u);
    EXPECT_EQ(minutes, 58u);
    EXPECT_EQ(seconds, 57u);
    EXPECT_EQ(offset, -5);
    EXPECT_EQ(t->year, 2000);
    RiTimeDateDestroy(copy);
    RiTimeDateDestroy(t);

    // Null is accepted by copy, which returns null, and by destroy; the setters and getters refuse
    // it.
    EXPECT_EQ(RiTimeDateCopy(nullptr), nullptr);
    RiTimeDateDestroy(nullptr);
    EXPECT_EQ(RiTimeDateSetDefault(nullptr), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiTimeDateSetDate(nullptr, 2000, 1, 1), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiTimeDateSetTime(nullptr, 0, 0, 0, 0), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiTimeDateGetDate(nullptr, &year, &month, &day), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiTimeDateGetTime(nullptr, &hours, &minutes, &seconds, &offset), RI_ERR_BAD_ARG);
}

TEST(TimeDate, DateCheck) {
    // Century years are leap years only when 400 divides them: 2000 is, 1900 and 2100 are not.
    // Negative years follow the same rule, so -4 has a 29 February.
    const struct {
        RtInt32 year;
        RtNat32 month, day;
        bool valid;
    } cases[] = {
        {1900, 2, 29, false}, {2000, 2, 29, true},  {2004, 2, 29, true},   {2001, 2, 29, false},
        {2100, 2, 29, false}, {2000, 2, 30, false}, {2001, 2, 28, true},   {2001, 4, 31, false},
        {2001, 6, 31, false}, {2001, 9, 31, false}, {2001, 11, 31, false}, {2001, 8, 31, true},
        {2001, 1, 31, true},  {2001, 12, 31, true}, {2001, 4, 30, true},   {2001, 13, 1, false},
        {2001, 0, 1, false},  {2001, 1, 0, false},  {2001, 1, 32, false},  {-4, 2, 29, true},
        {2001, (RtNat32)-1, 1, false},
    };
    RtTimeDate *t = RiTimeDateCreate();
    ASSERT_NE(t, nullptr);
    for (auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.year << "-" << c.month << "-" << c.day);
        // Starting from a known valid date shows that a refused one changes no field, not even
        // those that were valid by themselves.
        ASSERT_EQ(RiTimeDateSetDate(t, 1970, 6, 15), 0u);
        EXPECT_EQ(RiTimeDateSetDate(t, c.year, c.month, c.day), c.valid ? 0u : RI_ERR_BAD_ARG);
        RtInt32 year;
        RtNat32 month, day;
        RiTimeDateGetDate(t, &year, &month, &day);
        EXPECT_EQ(year, c.valid ? c.year : 1970);
        EXPECT_EQ(month, c.valid ? c.month : 6u);
        EXPECT_EQ(day, c.valid ? c.day : 15u);
    }
    RiTimeDateDestroy(t);
}

TEST(TimeDate, TimeCheck) {
    // Holds the last accepted and first refused values: hours 23 and 24, minutes and seconds 59
    // and 60, offsets 12 and 13 either way. The cast -1 is the largest unsigned hour.
    const struct {
        RtNat32 hours, minutes, seconds;
        RtInt32 offset;
        bool valid;
    } cases[] = {
        {23, 59, 59, 12, true},  {0, 0, 0, -12, true},  {24, 0, 0, 0, false},
        {0, 60, 0, 0, false},    {0, 0, 60, 0, false},  {0, 0, 0, 13, false},
        {0, 0, 0, -13, false},   {(RtNat32)-1, 0, 0, 0, false},
    };
    RtTimeDate *t = RiTimeDateCreate();
    ASSERT_NE(t, nullptr);
    for (auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.hours << ":" << c.minutes << ":" << c.seconds << " " << c.offset);
        // As with dates, a refused time must leave this earlier one whole.
        ASSERT_EQ(RiTimeDateSetTime(t, 1, 2, 3, 4), 0u);
        EXPECT_EQ(RiTimeDateSetTime(t, c.hours, c.minutes, c.seconds, c.offset), c.valid ? 0u : RI_ERR_BAD_ARG);
        RtNat32 h, m, s;
        RtInt32 o;
        RiTimeDateGetTime(t, &h, &m, &s, &o);
        EXPECT_EQ(h, c.valid ? c.hours : 1u);
        EXPECT_EQ(m, c.valid ? c.minutes : 2u);
        EXPECT_EQ(s, c.valid ? c.seconds : 3u);
        EXPECT_EQ(o, c.valid ? c.offset : 4);
    }
    RiTimeDateDestroy(t);
}
