// test_subedit_pointer.cpp - the row of a record-valued argument and its
// dialogs: which arguments get a row, the date and time shown in local time
// and stored in universal time, the sky type's values through OK and
// Cancel, and the month calendar and time picker they are built on.

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdlib>
#include <ctime>
#include <unistd.h>
#include <string>
#include <vector>

#include "fw/fw_app_fixture.h"
#include "quarn/rishclas.h"
#include "quarn/risysclock.h"
#include "quarnfw/rcshdrpointer.h"
#include "quarnfw/rcshdrsub.h"
#include "quarnfw/rfapp.h"
#include "quarnfw/rfmsg.h"
#include "quarnfw/rfrender.h"
#include "quarnfw/rfstatic.h"
#include "fw/fw_recorder.h"

namespace {

// Arguments of the stand-in entity: the two records, a pointer argument
// that has no dialog and a number.
constexpr uint16_t PTR_OTHER_POINTER = 1002;
// A query for this number succeeds but with a float type, so a row for it is refused because of
// the value's type and not because the query fails.
constexpr uint16_t PTR_NUMBER = 1003;

// An entity that holds the two records behind its pointer arguments (it
// owns them) and counts the writes.
struct PtrHeld {
    // Null until a test or a write supplies a record. ptrAction frees the old record when a
    // different one is written, and the fixture's TearDown frees whatever is left.
    RtTimeDate *time = nullptr;
    RtSkyType *sky = nullptr;
    // Only its address is used: it gives PTR_OTHER_POINTER a non-null generic pointer, so the
    // value type is right and only the argument number can make the row refuse.
    int other = 0;
    // One entry for each accepted write, including a write that hands back the pointer already
    // held.
    std::vector<uint16_t> writes;
    // Runs parallel to writes: the renderer's interrupt flag at the moment of each write, or -1
    // when there is no application object.
    std::vector<int> interruptedAtWrite;
};

// The entity class's action callback, reached whenever the row queries or writes an argument. The
// variadic list holds the argument number first, then either a query code and an output value
// (action 10) or the value to store (action 0x8009). Anything not handled falls through with
// status 2; 0 means done.
RtStatus ptrAction(RtEntity *, void *instance, RtNat32 action, va_list arguments) {
    auto *held = static_cast<PtrHeld *>(instance);
    va_list args;
    // Reading a va_list that was passed in leaves the caller's list indeterminate, so the reads go
    // through a copy, which the va_end at the bottom must release on every path.
    va_copy(args, arguments);
    // Bits 16 to 19 of the action are dropped before comparing, so 0x3000A and 0xA are both action
    // 10.
    const RtNat32 number = action & ~0xF0000u;
    const RtNat32 argument = va_arg(args, RtNat32) & 0xFFFFu;
    RtStatus status = 2;
    if (number == 10) {
        const RtNat32 query = va_arg(args, RtNat32);
        RtData *out = va_arg(args, RtData *);
        if (query == 0x170002u && out) {
            status = 0;
            *out = RtData{};
            // The type is set even when the record pointer is still null, and the status stays 0.
            // A record argument without a record is therefore a valid, empty value, and the tests
            // that press OK without a record build on this.
            out->type = RI_TYPE_GENERICPTR;
            if (argument == RC_SHDR_ARG_TIME_DATE) out->u.ptr = held->time;
            else if (argument == RC_SHDR_ARG_SKY_TYPE) out->u.ptr = held->sky;
            else if (argument == PTR_OTHER_POINTER) out->u.ptr = &held->other;
            else if (argument == PTR_NUMBER) out->type = RI_TYPE_FLOAT, out->u.d = 0.5;
            else status = 2;
        }
    } else if (number == 0x8009u) {
        RtData *value = va_arg(args, RtData *);
        // Only the two record arguments can be written; a write to another argument, a null value
        // or another value type keeps status 2 and leaves no trace in writes.
        if (value && value->type == RI_TYPE_GENERICPTR &&
            (argument == RC_SHDR_ARG_TIME_DATE || argument == RC_SHDR_ARG_SKY_TYPE)) {
            held->writes.push_back((uint16_t)argument);
            // Sampled before the record is replaced, so it tells whether the render had been
            // stopped by the time the write arrived.
            held->interruptedAtWrite.push_back(RfApp() ? RfApp()->IsRendererInterrupted() : -1);
            // The pointer comparison protects a record edited in its place: destroying it when the
            // same pointer comes back would leave held with a dangling pointer. A different
            // pointer replaces the old record, and held owns it from then on.
            if (argument == RC_SHDR_ARG_TIME_DATE && value->u.ptr != held->time) {
                if (held->time) RiTimeDateDestroy(held->time);
                held->time = static_cast<RtTimeDate *>(value->u.ptr);
            } else if (argument == RC_SHDR_ARG_SKY_TYPE && value->u.ptr != held->sky) {
                if (held->sky) RiSkyTypeDestroy(held->sky);
                held->sky = static_cast<RtSkyType *>(value->u.ptr);
            }
            status = 0;
        }
    }
    va_end(args);
    return status;
}

// The parent window: its record of framework messages.
class PtrRecorder : public FwMessageRecorder {
public:
    // The tests compare this with "0" for a single notice whose first value is 0, and with the
    // empty string when no notice came.
    std::string written() const { return firstValues(RC_SHDR_MSG_WRITTEN); }
};

// The track bars of the sky dialog, when the layer has none of its own: a
// position and nothing else.
WnResult ptrBarProc(WnWindow h, uint32_t m, WnWParam wp, WnLParam lp) {
    // Message 0x0405 stores lParam in the window's user data and answers 0 through the comma
    // operator; its wParam is ignored. Message 0x0400 reads the same slot back, so a bar that was
    // never set answers the slot's initial value.
    if (m == 0x0405) return WnSetWindowLongPtr(h, WN_GWL_USERDATA, (intptr_t)lp), 0;
    if (m == 0x0400) return (WnResult)WnGetWindowLongPtr(h, WN_GWL_USERDATA);
    return WnDefWindowProc(h, m, wp, lp);
}
// An existing class of this name is left alone, which also lets every SetUp call this again. It
// has to run before the sky dialog is created, since the dialog's bars are made by class name.
void ptrEnsureTrackBars() {
    WnWindowClass known{};
    if (WnGetClassInfo(nullptr, "msctls_trackbar32", &known)) return;
    WnWindowClass c{};
    c.proc = ptrBarProc;
    c.className = "msctls_trackbar32";
    WnRegisterClass(&c);
}

// What the scripted user saw in a dialog and how it leaves it.
struct PtrScript {
    // The first three fields are the test's instructions to ptrUser; the rest is what ptrUser
    // writes back for the test to check after the dialog has ended.
    int answer = WN_IDOK;
    int alphaChoice = -1;   // an entry of the alpha list to choose first
    int cloudPosition = -1; // a position the cloudiness bar is dragged to first
    bool opened = false;
    WnSystemTime day{}, time{};
    // Starts at -2, as alphaEntry does, so a value that was never read cannot pass for a list
    // index, a picker status or the usual -1 for no selection.
    int pickerState = -2;
    int alphaEntry = -2;
    std::string caption, alphaBox, pressureBox, cloudBoxAfterDrag;
};

// Reads at most 127 characters. The buffer is zeroed first, so the result is an empty string if
// nothing gets written to it.
std::string ptrItemText(WnWindow dialog, int id) {
    char text[128] = {0};
    WnGetDlgItemText(dialog, id, text, (int)sizeof text);
    return text;
}

// Acts once, on the first call that has a dialog, and afterwards only repeats the answer. It tells
// the two dialogs apart by the controls they contain, so the same script serves both and the
// fields of the other dialog keep their starting values.
int ptrUser(const WnDialogScriptInfo *info, void *context) {
    auto *s = static_cast<PtrScript *>(context);
    if (!info->dialog || info->call != 0) return s->answer;
    s->opened = true;
    char caption[128] = {0};
    WnGetWindowText(info->dialog, caption, (int)sizeof caption);
    s->caption = caption;
    if (WnGetDlgItem(info->dialog, RC_DATETIME_PICKER)) {
        WnSendDlgItemMessage(info->dialog, RC_DATETIME_CALENDAR, WN_MCM_GETCURSEL, 0, (WnLParam)&s->day);
        s->pickerState = (int)WnSendDlgItemMessage(info->dialog, RC_DATETIME_PICKER, WN_DTM_GETSYSTEMTIME, 0,
                                                   (WnLParam)&s->time);
    }
    if (WnGetDlgItem(info->dialog, RC_SKY_ALPHA_LIST)) {
        // The list entry and both boxes are read before anything is changed, so they show what the
        // dialog displayed when it opened.
        s->alphaEntry = (int)WnSendDlgItemMessage(info->dialog, RC_SKY_ALPHA_LIST, WN_CB_GETCURSEL, 0, 0);
        s->alphaBox = ptrItemText(info->dialog, RC_SKY_ALPHA_BOX);
        s->pressureBox = ptrItemText(info->dialog, RC_SKY_PRESSURE_BOX);
        if (s->cloudPosition >= 0) {
            WnWindow bar = WnGetDlgItem(info->dialog, RC_SKY_CLOUD_BAR);
            // Sending the scroll notice does not move the bar, so the position is set first. Bar
            // and notice then agree whichever of the two the dialog reads: for 7 the bar stands at
            // 7 and the notice carries 7 in its high word.
            WnSendMessage(bar, 0x0405, 1, (WnLParam)s->cloudPosition);
            WnSendMessage(info->dialog, WN_WM_HSCROLL, WN_MAKEWPARAM(WN_SB_THUMBPOSITION, s->cloudPosition),
                          (WnLParam)bar);
            s->cloudBoxAfterDrag = ptrItemText(info->dialog, RC_SKY_CLOUD_BOX);
        }
        if (s->alphaChoice >= 0) {
            // Selecting an entry by message does not notify the dialog, so the command that a
            // user's choice would cause is sent by hand right after it.
            WnSendDlgItemMessage(info->dialog, RC_SKY_ALPHA_LIST, WN_CB_SETCURSEL, (WnWParam)s->alphaChoice, 0);
            WnSendMessage(info->dialog, WN_WM_COMMAND, WN_MAKEWPARAM(RC_SKY_ALPHA_LIST, WN_CBN_SELENDOK),
                          (WnLParam)WnGetDlgItem(info->dialog, RC_SKY_ALPHA_LIST));
        }
    }
    return s->answer;
}

// The messages waiting, the button's posted request among them.
void ptrPump() {
    WnMessage m;
    // Peeking returns at once when the queue is empty, so this can be called repeatedly inside a
    // wait without blocking.
    while (WnPeekMessage(&m, nullptr, 0, 0, WN_PM_REMOVE)) {
        WnTranslateMessage(&m);
        WnDispatchMessage(&m);
    }
}

// Narrowed to float because the tests compare with EXPECT_FLOAT_EQ, which tolerates the rounding
// of values such as 0.7. The zeroed RtData makes an argument that is not filled in read as 0.
float ptrSkyValue(RtSkyType *sky, RtInt32 code) {
    RtData d{};
    RiSkyTypeGetArg(sky, code, &d);
    return (float)d.u.d;
}

// Each test builds on the same chain: a row under parent edits an argument of entity, whose class
// routes queries and writes to ptrAction, which works on held. A test therefore checks the stored
// record and write log in held, and the notices in parent.
class PtrSubEdit : public FwApplication {
protected:
    void SetUp() override {
        // A failed ASSERT only leaves the function it stands in, so the base SetUp needs this
        // wrapper to stop this one as well.
        ASSERT_NO_FATAL_FAILURE(FwApplication::SetUp());
        ptrEnsureTrackBars();
        // Rendering in the caller's thread: a cancel leaves its mark (the
        // interrupt flag) for the writes to see.
        RfApp()->SetMetrics(RC_METRIC_RENDER_IN_CALLER, 1);
        kind = RiEntityClassCreateBody((RtConstGString) "record holder", 0x7F01u);
        ASSERT_NE(kind, nullptr);
        RiEntityClassSetCallBackBody(kind, RI_ENTITY_CB_ACTION, (RtFunc)ptrAction);
        // The address of held becomes the instance pointer that ptrAction casts back, so held must
        // outlive the entity.
        entity = RiEntityCreate((RtConstGString) "Sky", kind, &held);
        ASSERT_NE(entity, nullptr);
        parent = new PtrRecorder;
        ASSERT_TRUE(parent->CreateEx(0, nullptr, "rows", WN_WS_POPUP | WN_WS_VISIBLE, 40, 40, 400, 300, nullptr, 0));
    }
    void TearDown() override {
        // The script context is a PtrScript local to the test body, which is gone by now, so the
        // hook is removed before anything else is torn down.
        WnTestSetDialogScript(nullptr, nullptr);
        // The row is a child window of parent and goes first. The entity is likewise destroyed
        // before the records that its callback hands out.
        delete row;
        delete parent;
        if (entity) RiEntityDestroy(entity);
        if (held.time) RiTimeDateDestroy(held.time);
        if (held.sky) RiSkyTypeDestroy(held.sky);
        FwApplication::TearDown();
    }
    // A row for the argument: the button made by the editor, then Setup.
    RtStatus makeRow(uint16_t argument) {
        // Overwrites the row pointer without freeing it, so a test that makes several rows deletes
        // the previous one first. The button starts with an empty rectangle; Setup gives it height
        // 20 at top 30, or leaves it empty when it refuses the argument.
        row = new RcShdrPointerEdit;
        EXPECT_TRUE(row->Create("...", WN_WS_CHILD | WN_WS_VISIBLE, WnRect{0, 0, 0, 0}, parent, 150));
        return row->Setup(&nextId, entity, argument, 20, 30, nullptr);
    }
    // Clicks the row's button as the user and serves the window layer until
    // the dialog it opens has ended.
    void clickAndRun(PtrScript &script) {
        WnTestSetDialogScript(ptrUser, &script);
        // Taken before the click, because the count also includes dialogs of earlier cases in the
        // same test. Only a growth past this number means that this click's dialog has ended.
        const int before = WnTestDialogRecordCount();
        // Clears the flag so that an interrupt seen by a later write must have been raised after
        // this point.
        if (RfApp()) RfApp()->ResetInterrupt();
        WnSendMessage(row->m_hWnd, WN_WM_LBUTTONDOWN, WN_MK_LBUTTON, WN_MAKELPARAM(4, 4));
        WnSendMessage(row->m_hWnd, WN_WM_LBUTTONUP, 0, WN_MAKELPARAM(4, 4));
        // The condition itself dispatches the messages, because the click only posts the request
        // that opens the dialog.
        ASSERT_TRUE(fwWaitUntil([&] {
            ptrPump();
            return WnTestDialogRecordCount() > before;
        }));
        WnDialogRecord record{};
        WnTestDialogRecordGet(WnTestDialogRecordCount() - 1, &record);
        EXPECT_EQ(record.timedOut, 0);
    }
    // Writes, when there were any, happened after the render was stopped.
    void expectCancelledBeforeWrites() {
        RcRenderer *renderer = RfApp() ? RfApp()->GetRenderer() : nullptr;
        ASSERT_NE(renderer, nullptr);
        ASSERT_FALSE(renderer->RenderingInSeparateThread());
        // Without this check the loop below would pass with no write at all. The loop also fails
        // on -1, the mark for a missing application.
        EXPECT_FALSE(held.interruptedAtWrite.empty());
        for (int interrupted : held.interruptedAtWrite) EXPECT_EQ(interrupted, 1);
    }
    PtrHeld held;
    RtEntityClass *kind = nullptr;
    RtEntity *entity = nullptr;
    PtrRecorder *parent = nullptr;
    RcShdrPointerEdit *row = nullptr;
    unsigned nextId = 200;
};

// ---- Which arguments get a row -----------------------------------------------------------------

TEST_F(PtrSubEdit, OnlyTheTwoRecordArgumentsGetALabelAndAPlacedButton) {
    // The three refused arguments fail for different reasons but give the same status: 1002 is a
    // pointer without a dialog, 1003 is a float, and 4321 is unknown to ptrAction, so its query
    // fails.
    struct Case {
        uint16_t argument;
        RtStatus status;
    } cases[] = {
        {RC_SHDR_ARG_TIME_DATE, 0}, {RC_SHDR_ARG_SKY_TYPE, 0},
        {PTR_OTHER_POINTER, 0x40000102}, {PTR_NUMBER, 0x40000102}, {4321, 0x40000102},
    };
    WnRect frame{};
    parent->GetWindowRect(&frame);
    // The row's slots are fractions of this width, cut to whole pixels. With a 17-pixel scroll
    // bar, 400 gives 383: the label runs from 9 to 124 and the button from 258 to 373.
    const int width = frame.right - frame.left - WnGetSystemMetrics(WN_SM_CXVSCROLL);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.argument);
        // Reset for each case, so that an accepted argument must end at exactly 201 and a refused
        // one must leave 200.
        nextId = 200;
        EXPECT_EQ(makeRow(c.argument), c.status);
        WnRect r{};
        row->GetWindowRect(&r);
        if (c.status == 0) {
            ASSERT_NE(row->Label(), nullptr);
            // The button itself has the fixed number 150, so the one number used up here was taken
            // by Setup.
            EXPECT_EQ(nextId, 201u);
            EXPECT_EQ(row->ValueType(), (uint32_t)RI_TYPE_GENERICPTR);
            // The parent is a plain popup window, so the difference of the two screen positions
            // can be compared directly with the place inside the parent.
            EXPECT_EQ(r.left - frame.left, (int)(width * 0.675));
            EXPECT_EQ(r.right - frame.left, (int)(width * 0.975));
            EXPECT_EQ(r.top - frame.top, 30);
            EXPECT_EQ(r.bottom - r.top, 20);
            WnRect l{};
            row->Label()->GetWindowRect(&l);
            EXPECT_EQ(l.left - frame.left, (int)(width * 0.025));
            EXPECT_EQ(l.right - frame.left, (int)(width * 0.325));
            // A wider editor: the row follows when the editor says so.
            parent->MoveWindow(40, 40, 600, 300, false);
            WnRect wide{};
            parent->GetWindowRect(&wide);
            const int wideWidth = wide.right - wide.left - WnGetSystemMetrics(WN_SM_CXVSCROLL);
            RfSendGenMsgToWindow(row, RFM_ID_PARENTNOTIFY, 0, 0, 0, 0);
            row->GetWindowRect(&r);
            EXPECT_EQ(r.right - wide.left, (int)(wideWidth * 0.975));
            // The expected positions use the width measured once before the loop, so the next case
            // needs the old size back.
            parent->MoveWindow(40, 40, 400, 300, false);
        } else {
            EXPECT_EQ(row->Label(), nullptr);
            EXPECT_EQ(nextId, 200u);
            EXPECT_EQ(r.right - r.left, 0);
        }
        // Cleared after the delete because TearDown deletes row again if a later step ends the
        // test early.
        delete row;
        row = nullptr;
    }
}

// Pressing on the button and releasing outside it must count as no click.
TEST_F(PtrSubEdit, APressLeftOffTheButtonOpensNoDialog) {
    ASSERT_EQ(makeRow(RC_SHDR_ARG_SKY_TYPE), 0u);
    PtrScript script;
    WnTestSetDialogScript(ptrUser, &script);
    const int before = WnTestDialogRecordCount();
    WnSendMessage(row->m_hWnd, WN_WM_LBUTTONDOWN, WN_MK_LBUTTON, WN_MAKELPARAM(4, 4));
    // The x of -30 is packed into 16 bits of lParam and has to be read back as a signed value to
    // lie left of the button.
    WnSendMessage(row->m_hWnd, WN_WM_LBUTTONUP, 0, WN_MAKELPARAM(-30, 4));
    // There is no event to wait for when nothing should happen, so several rounds give a posted
    // request, and whatever it might post in turn, the chance to arrive.
    for (int i = 0; i < 5; ++i) ptrPump();
    EXPECT_EQ(WnTestDialogRecordCount(), before);
    EXPECT_FALSE(script.opened);
    EXPECT_TRUE(held.writes.empty());
    // The focus went back to the editor.
    EXPECT_EQ(WnGetFocus(), parent->m_hWnd);
}

// ---- Date and time -----------------------------------------------------------------------------

class PtrBerlin : public PtrSubEdit {
protected:
    // The zone is set before the base SetUp, so the application starts under Berlin time, and it
    // is restored only after the base TearDown for the same reason.
    void SetUp() override {
        const char *zone = std::getenv("TZ");
        hadZone = zone != nullptr;
        // The text is copied because the setenv below may invalidate the pointer that getenv
        // returned.
        if (zone) savedZone = zone;
        setenv("TZ", "Europe/Berlin", 1);
        tzset();
        PtrSubEdit::SetUp();
    }
    void TearDown() override {
        PtrSubEdit::TearDown();
        // An unset TZ is restored as unset: setting it to an empty string would select universal
        // time instead of the system's default zone.
        if (hadZone) setenv("TZ", savedZone.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
    bool hadZone = false;
    std::string savedZone;
};

TEST_F(PtrBerlin, ARecordIsShownInLocalTimeAndOkStoresUniversalTimeWithZoneZero) {
    // Without the zone file the C library quietly falls back to universal time, and the expected
    // local values would be wrong, so the test stops here with a clear message.
    ASSERT_EQ(access("/usr/share/zoneinfo/Europe/Berlin", R_OK), 0) << "time-zone data missing";
    // The zone is the offset of the stored time from universal time. The third case, 15 January
    // 00:30 at +1, is 14 January 23:30 universal and shows as 00:30 on the 15th; the fourth, 15
    // July 23:30 at 0, shows as 01:30 on the 16th.
    struct Case {
        RtNat32 month, day, hours, minutes;
        RtInt32 zone;
    } cases[] = {
        {1, 15, 13, 0, 1},    // 12:00 universal time in winter (Berlin +1)
        {7, 15, 13, 0, 1},    // and in summer (Berlin +2)
        {1, 15, 0, 30, 1},    // the zone moves the moment to the day before
        {7, 15, 23, 30, 0},   // Berlin is already on the next day
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.month) + "/" + std::to_string(c.day) + " " + std::to_string(c.hours) + ":" +
                     std::to_string(c.minutes) + " zone " + std::to_string(c.zone));
        // The checks below expect exactly one write and one notice, so the logs of the previous
        // case have to go.
        held.writes.clear();
        held.interruptedAtWrite.clear();
        parent->messages.clear();
        if (!held.time) held.time = RiTimeDateCreate();
        ASSERT_EQ(RiTimeDateSetDate(held.time, 2024, c.month, c.day), 0u);
        ASSERT_EQ(RiTimeDateSetTime(held.time, c.hours, c.minutes, 0, c.zone), 0u);
        RtTimeDate *const record = held.time;
        // What the C library makes of the moment: its local and universal
        // day and time.
        std::tm moment{};
        // The C structure counts years from 1900 and months from 0, so 124 is 2024 and January is
        // 0.
        moment.tm_year = 124, moment.tm_mon = (int)c.month - 1, moment.tm_mday = (int)c.day;
        // The hour may become -1, as for 00:30 at +1; timegm normalises that to 23:30 of the day
        // before.
        moment.tm_hour = (int)c.hours - c.zone, moment.tm_min = (int)c.minutes;
        const std::time_t at = timegm(&moment);
        std::tm local{}, utc{};
        ASSERT_NE(localtime_r(&at, &local), nullptr);
        ASSERT_NE(gmtime_r(&at, &utc), nullptr);

        delete row;
        ASSERT_EQ(makeRow(RC_SHDR_ARG_TIME_DATE), 0u);
        PtrScript script;
        ASSERT_NO_FATAL_FAILURE(clickAndRun(script));
        ASSERT_TRUE(script.opened);
        EXPECT_EQ(script.caption, "Select Date and Time");
        EXPECT_EQ(script.day.wYear, local.tm_year + 1900);
        EXPECT_EQ(script.day.wMonth, local.tm_mon + 1);
        EXPECT_EQ(script.day.wDay, local.tm_mday);
        EXPECT_EQ(script.pickerState, (int)WN_GDT_VALID);
        EXPECT_EQ(script.time.wHour, local.tm_hour);
        EXPECT_EQ(script.time.wMinute, local.tm_min);

        ASSERT_EQ(held.writes, std::vector<uint16_t>{RC_SHDR_ARG_TIME_DATE});
        EXPECT_EQ(held.time, record);   // edited in its place
        // The starting values differ from each expected result, so an output that the getters
        // leave untouched makes a check fail.
        RtInt32 year = 0, zone = 7;
        RtNat32 month = 0, day = 0, hours = 99, minutes = 99, seconds = 99;
        RiTimeDateGetDate(held.time, &year, &month, &day);
        RiTimeDateGetTime(held.time, &hours, &minutes, &seconds, &zone);
        EXPECT_EQ(year, utc.tm_year + 1900);
        EXPECT_EQ(month, (RtNat32)utc.tm_mon + 1);
        EXPECT_EQ(day, (RtNat32)utc.tm_mday);
        EXPECT_EQ(hours, (RtNat32)utc.tm_hour);
        if (c.hours == 13) EXPECT_EQ(hours, 12u);   // 13:00 at +1 is 12:00 at 0
        EXPECT_EQ(minutes, c.minutes);
        EXPECT_EQ(seconds, 0u);
        EXPECT_EQ(zone, 0);
        EXPECT_EQ(parent->written(), "0");
        expectCancelledBeforeWrites();
    }
}

// The query answers a null pointer with success, so the dialog opens without a record. On OK a
// newly made one arrives through the write, and held takes it over.
TEST_F(PtrBerlin, OkOnAnArgumentWithoutRecordMakesOne) {
    ASSERT_EQ(makeRow(RC_SHDR_ARG_TIME_DATE), 0u);
    PtrScript script;
    ASSERT_NO_FATAL_FAILURE(clickAndRun(script));
    ASSERT_EQ(held.writes, std::vector<uint16_t>{RC_SHDR_ARG_TIME_DATE});
    ASSERT_NE(held.time, nullptr);
    RtInt32 zone = 7;
    RiTimeDateGetTime(held.time, nullptr, nullptr, nullptr, &zone);
    EXPECT_EQ(zone, 0);
    EXPECT_EQ(parent->written(), "0");
}

// ---- Sky type ----------------------------------------------------------------------------------

TEST_F(PtrSubEdit, SkyValuesSurviveOkAndChangeOnlyByTheUsersChoices) {
    // The held alpha of 1.3 opens with the third entry selected, yet that entry stands for 2.0. OK
    // without a choice must therefore keep 1.3, while choosing the entry already selected must
    // store 2.0.
    struct Case {
        const char *name;
        int choice;
        float alphaAfter;
        int cloudPosition;
        float cloudinessAfter;
    } cases[] = {{"unchanged", -1, 1.3f, -1, 0.4f},
                 {"first entry chosen", 0, 0.5f, -1, 0.4f},
                 {"third entry chosen", 2, 2.0f, -1, 0.4f},
                 {"cloudiness dragged", -1, 1.3f, 7, 0.7f}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a new record, since the one before may hold values changed by the
        // user's choice.
        if (held.sky) RiSkyTypeDestroy(held.sky);
        held.sky = RiSkyTypeCreate();
        held.writes.clear();
        parent->messages.clear();
        const std::pair<RtInt32, double> values[] = {
            {RI_SKY_ALPHA, 1.3}, {RI_SKY_PRESSURE, 950.0}, {RI_SKY_CLOUDINESS, 0.4}, {RI_SKY_AEROSOL, 0.3}};
        for (const auto &[code, v] : values) {
            RtData d{};
            d.type = RI_TYPE_FLOAT;
            d.u.d = v;
            ASSERT_EQ(RiSkyTypeSetArg(held.sky, code, &d), 0u);
        }
        RtSkyType *const record = held.sky;
        delete row;
        ASSERT_EQ(makeRow(RC_SHDR_ARG_SKY_TYPE), 0u);
        PtrScript script;
        script.alphaChoice = c.choice;
        script.cloudPosition = c.cloudPosition;
        ASSERT_NO_FATAL_FAILURE(clickAndRun(script));
        ASSERT_TRUE(script.opened);
        EXPECT_EQ(script.caption, "Sky Type");
        EXPECT_EQ(script.alphaEntry, 2);
        EXPECT_EQ(script.alphaBox, "1.3");
        EXPECT_EQ(script.pressureBox, "950");
        ASSERT_EQ(held.writes, std::vector<uint16_t>{RC_SHDR_ARG_SKY_TYPE});
        // The same pointer must come back: the dialog's values go into the existing record and no
        // replacement is made.
        EXPECT_EQ(held.sky, record);
        EXPECT_FLOAT_EQ(ptrSkyValue(held.sky, RI_SKY_ALPHA), c.alphaAfter);
        EXPECT_FLOAT_EQ(ptrSkyValue(held.sky, RI_SKY_PRESSURE), 950.0f);
        EXPECT_FLOAT_EQ(ptrSkyValue(held.sky, RI_SKY_CLOUDINESS), c.cloudinessAfter);
        if (c.cloudPosition >= 0) EXPECT_EQ(script.cloudBoxAfterDrag, "0.7");
        EXPECT_FLOAT_EQ(ptrSkyValue(held.sky, RI_SKY_AEROSOL), 0.3f);
        EXPECT_EQ(parent->written(), "0");
        expectCancelledBeforeWrites();
    }
}

TEST_F(PtrSubEdit, OkOnASkyArgumentWithoutRecordWritesADefaultRecord) {
    ASSERT_EQ(makeRow(RC_SHDR_ARG_SKY_TYPE), 0u);
    PtrScript script;
    ASSERT_NO_FATAL_FAILURE(clickAndRun(script));
    ASSERT_EQ(held.writes, std::vector<uint16_t>{RC_SHDR_ARG_SKY_TYPE});
    ASSERT_NE(held.sky, nullptr);
    // The expectation comes from a freshly created record instead of fixed numbers, so it follows
    // the library's defaults.
    RtSkyType *defaults = RiSkyTypeCreate();
    for (RtInt32 code : {RI_SKY_CLOUDINESS, RI_SKY_AEROSOL, RI_SKY_ALPHA, RI_SKY_PRESSURE})
        EXPECT_FLOAT_EQ(ptrSkyValue(held.sky, code), ptrSkyValue(defaults, code)) << code;
    RiSkyTypeDestroy(defaults);
    EXPECT_EQ(parent->written(), "0");
}

TEST_F(PtrSubEdit, CancelWritesNothingSendsNothingAndMakesNoRecord) {
    for (uint16_t argument : {RC_SHDR_ARG_TIME_DATE, RC_SHDR_ARG_SKY_TYPE}) {
        for (bool withRecord : {false, true}) {
            SCOPED_TRACE(std::to_string(argument) + (withRecord ? " with a record" : " without a record"));
            if (withRecord && !held.time) held.time = RiTimeDateCreate();
            if (withRecord && !held.sky) held.sky = RiSkyTypeCreate();
            // The contents are copied as well as the pointers kept, because an edit in place would
            // leave the pointers equal.
            RtTimeDate before{};
            if (held.time) before = *held.time;
            RtSkyType *const sky = held.sky;
            RtTimeDate *const time = held.time;
            delete row;
            ASSERT_EQ(makeRow(argument), 0u);
            PtrScript script;
            script.answer = WN_IDCANCEL;
            // Used only when the sky dialog is open; for the date dialog ptrUser finds no alpha
            // list and ignores it.
            script.alphaChoice = 0;   // a choice that Cancel throws away
            ASSERT_NO_FATAL_FAILURE(clickAndRun(script));
            EXPECT_TRUE(script.opened);
            EXPECT_TRUE(held.writes.empty());
            EXPECT_EQ(parent->written(), "");
            EXPECT_EQ(held.sky, sky);
            EXPECT_EQ(held.time, time);
            if (held.time) EXPECT_EQ(held.time->hours, before.hours);
            // 1.14 is the alpha of a newly created record; the cancelled choice of the first entry
            // would have made it 0.5.
            if (held.sky) EXPECT_FLOAT_EQ(ptrSkyValue(held.sky, RI_SKY_ALPHA), 1.14f);
        }
    }
}

// ---- The calendar and the time picker ------------------------------------------------------------

TEST_F(PtrSubEdit, CalendarAndPickerKeepValidValuesAndReportTheUsersChange) {
    WnWindow calendar = WnCreateWindow(0, WN_MONTHCAL_CLASS, "", WN_WS_CHILD | WN_WS_VISIBLE, 0, 0, 220, 160,
                                       parent->m_hWnd, (void *)(intptr_t)7, nullptr, nullptr);
    WnWindow picker = WnCreateWindow(0, WN_DATETIMEPICK_CLASS, "", WN_WS_CHILD | WN_WS_VISIBLE | WN_DTS_TIMEFORMAT,
                                     0, 170, 100, 24, parent->m_hWnd, (void *)(intptr_t)8, nullptr, nullptr);
    ASSERT_NE(calendar, nullptr);
    ASSERT_NE(picker, nullptr);
    // The fields run year, month, weekday, day, hour, minute, second, milliseconds, with the
    // weekday left at 0. The refused dates are 29 February of a common year, month 13 and 31
    // April.
    struct Case {
        WnSystemTime value;
        bool accepted;
    } cases[] = {
        {{2024, 2, 0, 29, 23, 59, 58, 0}, true},   // a leap day
        {{2023, 2, 0, 29, 10, 0, 0, 0}, false},
        {{2024, 13, 0, 1, 10, 0, 0, 0}, false},
        {{2024, 4, 0, 31, 10, 0, 0, 0}, false},
        {{2024, 3, 0, 1, 24, 0, 0, 0}, false},   // the hour only matters to the picker
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.value.wYear) + "-" + std::to_string(c.value.wMonth) + "-" +
                     std::to_string(c.value.wDay) + " " + std::to_string(c.value.wHour));
        // What both controls hold before the attempt is the expected result when the new value is
        // refused.
        WnSystemTime day{}, time{};
        WnSendMessage(calendar, WN_MCM_GETCURSEL, 0, (WnLParam)&day);
        WnSendMessage(picker, WN_DTM_GETSYSTEMTIME, 0, (WnLParam)&time);
        // Hour 24 is the one case where the controls differ: the calendar takes 1 March, while the
        // picker refuses and keeps its time.
        const bool dayValid = c.accepted || c.value.wHour == 24;
        EXPECT_EQ(WnSendMessage(calendar, WN_MCM_SETCURSEL, 0, (WnLParam)&c.value) != 0, dayValid);
        EXPECT_EQ(WnSendMessage(picker, WN_DTM_SETSYSTEMTIME, WN_GDT_VALID, (WnLParam)&c.value) != 0, c.accepted);
        WnSystemTime dayAfter{}, timeAfter{};
        ASSERT_NE(WnSendMessage(calendar, WN_MCM_GETCURSEL, 0, (WnLParam)&dayAfter), 0);
        ASSERT_EQ(WnSendMessage(picker, WN_DTM_GETSYSTEMTIME, 0, (WnLParam)&timeAfter), (WnResult)WN_GDT_VALID);
        // For 29 February 2023, for example, the calendar must still show 29 February 2024 and the
        // picker 23:59:58, both from the first case.
        const WnSystemTime &expectDay = dayValid ? c.value : day;
        const WnSystemTime &expectTime = c.accepted ? c.value : time;
        EXPECT_EQ(dayAfter.wYear, expectDay.wYear);
        EXPECT_EQ(dayAfter.wMonth, expectDay.wMonth);
        EXPECT_EQ(dayAfter.wDay, expectDay.wDay);
        // The calendar holds a day only: the first case sets it with hour 23 and it still answers
        // 0.
        EXPECT_EQ(dayAfter.wHour, 0);
        EXPECT_EQ(timeAfter.wHour, expectTime.wHour);
        EXPECT_EQ(timeAfter.wMinute, expectTime.wMinute);
        EXPECT_EQ(timeAfter.wSecond, expectTime.wSecond);
    }
    // The calendar now shows 1 March 2024, a Friday; the picker 23:59:58.
    WnSystemTime day{};
    WnSendMessage(calendar, WN_MCM_GETCURSEL, 0, (WnLParam)&day);
    // Weekdays count from Sunday as 0. The value was sent with weekday 0, so the calendar worked
    // out the 5 itself.
    EXPECT_EQ(day.wDayOfWeek, 5);
    EXPECT_EQ(WnSendMessage(picker, WN_DTM_SETSYSTEMTIME, WN_GDT_NONE, 0), 0);   // no DTS_SHOWNONE
    EXPECT_EQ(WnSendMessage(calendar, WN_MCM_GETCURSEL, 0, 0), 0);
    EXPECT_EQ(WnSendMessage(picker, WN_DTM_GETSYSTEMTIME, 0, 0), (WnResult)WN_GDT_ERROR);

    // The user's keys: the calendar moves a day on, the picker's hour goes up.
    struct Notice {
        int code;
        WnSystemTime value;
    };
    // Static because the member functions of a class local to this function cannot use its
    // automatic variables. It outlives a run of the test, hence the clear that follows.
    static std::vector<Notice> notices;
    notices.clear();
    class PtrNoticeParent : public WcWnd {
    public:
        WnResult WindowProc(uint32_t message, WnWParam wParam, WnLParam lParam) override {
            if (message == WN_WM_NOTIFY) {
                // Every notice starts with this header, and its code decides which larger
                // structure lParam really points to: the picker's change carries one time, the
                // calendar's notices a selection whose start is kept.
                const auto *hdr = reinterpret_cast<const WnNmHdr *>(lParam);
                if ((int)hdr->code == WN_DTN_DATETIMECHANGE)
                    notices.push_back({(int)hdr->code, reinterpret_cast<const WnNmDateTimeChange *>(lParam)->st});
                else
                    notices.push_back({(int)hdr->code, reinterpret_cast<const WnNmSelChange *>(lParam)->stSelStart});
                return 0;
            }
            return WcWnd::WindowProc(message, wParam, lParam);
        }
    } host;
    ASSERT_TRUE(host.CreateEx(0, nullptr, "host", WN_WS_POPUP | WN_WS_VISIBLE, 0, 0, 300, 300, nullptr, 0));
    // Both controls were created under parent; they have to move to host so that their notices
    // arrive where they are recorded.
    WnSetParent(calendar, host.m_hWnd);
    WnSetParent(picker, host.m_hWnd);
    WnSetFocus(calendar);
    WnSendMessage(calendar, WN_WM_KEYDOWN, WN_VK_RIGHT, 0);
    WnSendMessage(calendar, WN_WM_KEYUP, WN_VK_RIGHT, 0);
    // One arrow key yields two notices in a fixed order, first the changed selection and then the
    // finished choice, and both must be there before they are indexed.
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0].code, (int)WN_MCN_SELCHANGE);
    EXPECT_EQ(notices[1].code, (int)WN_MCN_SELECT);
    EXPECT_EQ(notices[0].value.wMonth, 3);
    EXPECT_EQ(notices[0].value.wDay, 2);
    WnSystemTime moved{};
    WnSendMessage(calendar, WN_MCM_GETCURSEL, 0, (WnLParam)&moved);
    EXPECT_EQ(moved.wDay, 2);
    // The picker still stands at 23:59:58, where an hour up could not give a plain next hour.
    // Starting from 10 makes the expected result simply 11.
    const WnSystemTime ten{2024, 3, 0, 1, 10, 0, 0, 0};
    ASSERT_NE(WnSendMessage(picker, WN_DTM_SETSYSTEMTIME, WN_GDT_VALID, (WnLParam)&ten), 0);
    // Emptied after the program's own setting of the time, so the single notice counted below
    // belongs to the key.
    notices.clear();
    WnSetFocus(picker);
    WnSendMessage(picker, WN_WM_KEYDOWN, WN_VK_UP, 0);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].code, (int)WN_DTN_DATETIMECHANGE);
    WnSystemTime later{};
    WnSendMessage(picker, WN_DTM_GETSYSTEMTIME, 0, (WnLParam)&later);
    EXPECT_EQ(later.wHour, 11);
    EXPECT_EQ(notices[0].value.wHour, 11);
    // Both controls are now children of host, so they are destroyed before host goes out of scope.
    WnDestroyWindow(calendar);
    WnDestroyWindow(picker);
}

}   // namespace
