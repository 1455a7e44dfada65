// The date controls "SysMonthCal32" (a month calendar with one selected
// day) and "SysDateTimePick32" (a date and a time of day). The record of
// each answers its messages; its Qt widget (qt/qtdatetime.cpp) shows it.
// Input the window receives is replayed into the widget; a value the
// widget then shows that differs from the record becomes the record's and
// is reported to the parent.
#include <map>

#include "core/wncore.h"
#include "ctl/datetimeint.h"

namespace wn {
namespace {

// Keyed by window handle. Callers hold wnLock for every access; the map itself is built on first
// use, so static initialisation order does not matter.
std::map<uintptr_t, DateCtlView> &dateRecords() {
    static std::map<uintptr_t, DateCtlView> map;
    return map;
}

// Hands out a copy, so dateProc can call the GUI thread and the parent without holding the lock.
// Changes to the copy count only once dateRecordStore writes them back. False before WM_NCCREATE
// and after WM_NCDESTROY.
bool dateRecordOf(WnWindow h, DateCtlView &out) {
    Guard g(wnLock());
    auto it = dateRecords().find((uintptr_t)h);
    if (it == dateRecords().end()) return false;
    out = it->second;
    return true;
}

// Updates an existing record only: a store that arrives after WM_NCDESTROY neither revives the
// entry nor builds a widget again.
void dateRecordStore(WnWindow h, const DateCtlView &v) {
    {
        Guard g(wnLock());
        auto it = dateRecords().find((uintptr_t)h);
        if (it == dateRecords().end()) return;
        it->second = v;
    }
    // The inner block has ended the guard, so the lock is not held while this thread waits for the
    // GUI thread.
    guiCall([&] { qtDateSync(h, v); });
}

bool leapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be 1 to 12, as it indexes the table unchecked.
int daysInMonth(int y, int m) {
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leapYear(y) ? 29 : days[m - 1];
}

// Years the controls accept (those Qt's calendar shows without trouble).
bool validDay(const WnSystemTime &t) {
    // The month test has to stand before daysInMonth is called. 29 February passes for 2000 but
    // not for 1900.
    return t.wYear >= 1601 && t.wYear <= 9999 && t.wMonth >= 1 && t.wMonth <= 12 && t.wDay >= 1 &&
           t.wDay <= daysInMonth(t.wYear, t.wMonth);
}

bool validTime(const WnSystemTime &t) { return t.wHour < 24 && t.wMinute < 60 && t.wSecond < 60; }

// 0 Sunday to 6 Saturday (Sakamoto's method).
uint16_t dayOfWeek(int y, int m, int d) {
    static const int offsets[12] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    // January and February count with the year before, so that a leap day affects only the months
    // after it. For 1 January 2000, y becomes 1999: 1999 + 499 - 19 + 4 + 0 + 1 = 2484, and 2484 %
    // 7 = 6, a Saturday.
    if (m < 3) y -= 1;
    return (uint16_t)((y + y / 4 - y / 100 + y / 400 + offsets[m - 1] + d) % 7);
}

// The record's value as answered: the day of the week filled in, no
// milliseconds; a calendar's time is 0:00:00.
WnSystemTime answered(const DateCtlView &v) {
    WnSystemTime t = v.value;
    t.wDayOfWeek = dayOfWeek(t.wYear, t.wMonth, t.wDay);
    t.wMilliseconds = 0;
    if (v.calendar) t.wHour = t.wMinute = t.wSecond = 0;
    return t;
}

// Leaves out the day of the week and the milliseconds, which the record does not maintain; a
// difference there must not count as a change.
bool sameValue(const DateCtlView &v, const WnSystemTime &t) {
    const WnSystemTime &a = v.value;
    bool day = a.wYear == t.wYear && a.wMonth == t.wMonth && a.wDay == t.wDay;
    if (v.calendar) return day;
    return day && a.wHour == t.wHour && a.wMinute == t.wMinute && a.wSecond == t.wSecond;
}

// Runs after the record is stored, so a parent that queries the control from its handler already
// gets the new value.
void notifyParent(WnWindow h, const DateCtlView &v) {
    WnWindow parent = WnGetParent(h);
    if (!parent) return;
    const int id = WnGetDlgCtrlID(h);
    const WnSystemTime t = answered(v);
    if (v.calendar) {
        for (int code : {(int)WN_MCN_SELCHANGE, (int)WN_MCN_SELECT}) {
            WnNmSelChange n{};
            n.nmhdr = WnNmHdr{h, (uintptr_t)id, (uint32_t)code};
            n.stSelStart = n.stSelEnd = t;
            WnSendMessage(parent, WN_WM_NOTIFY, (WnWParam)id, (WnLParam)&n);
            // The parent's handler may have destroyed the control; the second notification would
            // then name a dead window.
            if (!WnIsWindow(h)) return;
        }
        return;
    }
    WnNmDateTimeChange n{};
    n.nmhdr = WnNmHdr{h, (uintptr_t)id, (uint32_t)(int)WN_DTN_DATETIMECHANGE};
    n.dwFlags = v.hasValue ? (uint32_t)WN_GDT_VALID : (uint32_t)WN_GDT_NONE;
    n.st = t;
    WnSendMessage(parent, WN_WM_NOTIFY, (WnWParam)id, (WnLParam)&n);
}

WnResult dateProc(WnWindow h, uint32_t m, WnWParam wp, WnLParam lp, bool calendar) {
    if (m == WN_WM_NCCREATE) {
        DateCtlView v;
        v.calendar = calendar;
        v.style = (uint32_t)WnGetWindowLongPtr(h, WN_GWL_STYLE);
        // The third field is the day of the week, so this is 1 January 2000, midnight.
        v.value = WnSystemTime{2000, 1, 0, 1, 0, 0, 0, 0};
        {
            Guard g(wnLock());
            dateRecords()[(uintptr_t)h] = v;
        }
        return WnDefWindowProc(h, m, wp, lp);
    }
    if (m == WN_WM_NCDESTROY) {
        {
            // The record goes before the widget, so that no later store can bring the widget back.
            Guard g(wnLock());
            dateRecords().erase((uintptr_t)h);
        }
        guiCall([&] { qtDateForget(h); });
        return WnDefWindowProc(h, m, wp, lp);
    }
    DateCtlView v;
    if (!dateRecordOf(h, v)) return WnDefWindowProc(h, m, wp, lp);
    switch (m) {
    case WN_WM_CREATE: case WN_WM_ENABLE: case WN_WM_SHOWWINDOW:
        v.style = (uint32_t)WnGetWindowLongPtr(h, WN_GWL_STYLE);
        dateRecordStore(h, v);
        return m == WN_WM_CREATE ? 0 : WnDefWindowProc(h, m, wp, lp);
    // Keeps a dialog from using the arrow keys to move between controls. Tab is not claimed and
    // still does.
    case WN_WM_GETDLGCODE: return WN_DLGC_WANTARROWS | WN_DLGC_WANTCHARS;
    case WN_WM_LBUTTONDOWN: case WN_WM_LBUTTONUP: case WN_WM_LBUTTONDBLCLK: case WN_WM_MOUSEMOVE:
    case WN_WM_KEYDOWN: case WN_WM_KEYUP: case WN_WM_CHAR: {
        if (m == WN_WM_LBUTTONDOWN) WnSetFocus(h);
        // Starts as the recorded value, so a replay that leaves it alone compares equal and
        // reports nothing.
        WnSystemTime shown = v.value;
        bool replayed = false;
        guiCall([&] { replayed = qtDateReplay(h, v, m, wp, lp, &shown); });
        // A value out of range is dropped and the record stays as it was. A calendar's time is not
        // checked, since it is never answered.
        if (replayed && validDay(shown) && (v.calendar || validTime(shown)) && !sameValue(v, shown)) {
            v.value = shown;
            v.hasValue = true;
            dateRecordStore(h, v);
            notifyParent(h, v);
            if (!WnIsWindow(h)) return 0;
        }
        // Keys end here; mouse messages also get the default handling.
        return m == WN_WM_KEYDOWN || m == WN_WM_KEYUP || m == WN_WM_CHAR ? 0 : WnDefWindowProc(h, m, wp, lp);
    }
    default: break;
    }
    if (calendar) {
        switch (m) {
        case WN_MCM_GETCURSEL:
            if (!lp) return 0;
            *(WnSystemTime *)lp = answered(v);
            return 1;
        case WN_MCM_SETCURSEL: {
            if (!lp) return 0;
            const WnSystemTime &t = *(const WnSystemTime *)lp;
            if (!validDay(t)) return 0;
            // Setting a value by message does not notify the parent; only replayed input does.
            v.value = WnSystemTime{t.wYear, t.wMonth, 0, t.wDay, 0, 0, 0, 0};
            dateRecordStore(h, v);
            return 1;
        }
        default: return WnDefWindowProc(h, m, wp, lp);
        }
    }
    switch (m) {
    case WN_DTM_GETSYSTEMTIME:
        if (!lp) return WN_GDT_ERROR;
        // The caller's structure is left unwritten when the picker holds no value.
        if (!v.hasValue) return WN_GDT_NONE;
        *(WnSystemTime *)lp = answered(v);
        return WN_GDT_VALID;
    case WN_DTM_SETSYSTEMTIME:
        if ((int)wp == WN_GDT_NONE) {
            if (!(v.style & WN_DTS_SHOWNONE)) return 0;
            // Only the flag changes; the last date and time stay in the record.
            v.hasValue = false;
            dateRecordStore(h, v);
            return 1;
        }
        if ((int)wp != WN_GDT_VALID || !lp) return 0;
        {
            const WnSystemTime &t = *(const WnSystemTime *)lp;
            if (!validDay(t) || !validTime(t)) return 0;
            v.value = WnSystemTime{t.wYear, t.wMonth, 0, t.wDay, t.wHour, t.wMinute, t.wSecond, 0};
            v.hasValue = true;
            dateRecordStore(h, v);
        }
        return 1;
    default: return WnDefWindowProc(h, m, wp, lp);
    }
}

WnResult monthCalProc(WnWindow h, uint32_t m, WnWParam wp, WnLParam lp) { return dateProc(h, m, wp, lp, true); }
WnResult datePickProc(WnWindow h, uint32_t m, WnWParam wp, WnLParam lp) { return dateProc(h, m, wp, lp, false); }

bool registerDateClasses() {
    for (bool calendar : {true, false}) {
        WnWindowClass c{};
        c.style = WN_CS_PARENTDC;
        c.proc = calendar ? monthCalProc : datePickProc;
        c.className = calendar ? WN_MONTHCAL_CLASS : WN_DATETIMEPICK_CLASS;
        // A system colour index plus one stands for a brush, so that index 0 is not taken for no
        // brush.
        c.background = (WnBrush)(uintptr_t)(WN_COLOR_WINDOW + 1);
        WnRegisterClass(&c);
    }
    return true;
}
// Initialising this constant is what registers the classes, during static initialisation; its
// value is not read.
[[maybe_unused]] const bool dateClassesRegistered = registerDateClasses();

}   // namespace
}   // namespace wn
