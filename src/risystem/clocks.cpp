/*
 * clocks.cpp - RiClock, the six built-in timer templates, clock sets (named
 * groups of up to five timers accumulating run statistics, reported as
 * diagnostic 852), execute profiling on the clock set "RiExecute", and the
 * checked calendar record RtTimeDate.
 *
 * The state (the templates and the list of clock sets, newest first) is one
 * record made by RiSysClocksStart and freed, with every set and timer, by
 * RiSysClocksEnd. Clock sets therefore exist only while the system module
 * runs; RtTimeDate records are independent of it.
 */
#include <math.h>
#include <string.h>
#include <time.h>

#include "sys/sysplat.h"
#include "quarn/rimemman.h"
#include "quarn/risysclock.h"
#include "quarn/risystem.h"
#include "sysint.h"

// One timer of a set. Starting writes runs and start, and stopping writes end and last and adds to
// the two sums. Mean and deviation are later worked out from runs, sum and sumSquares, so no
// single measurements are stored.
struct RtClockTimer {
    RtTimerTimeFunc time;
    RtTimerTextFunc units;
    RtTimerTextFunc name;
    RtNat32 runs;
    RtDouble start;
    RtDouble end;
    RtDouble last;
    RtDouble sum;
    RtDouble sumSquares;
};

// A set belongs to the list in gClocks and owns its name and its timers. Callers only borrow the
// pointer, which is dead after RiSysClocksEnd.
struct RtClockSet {
    char *name; // copied; null for a set without name
    // Handed to the timers' time functions at start and stop. Each RiClockSetFind for this set
    // replaces it.
    void *handle;
    RtBoolean active;
    RtNat32 count; // timers in use
    // Slots from count upwards may still hold timers of an earlier round. They keep their
    // statistics and are taken up again by RiClockSetAddTimer.
    RtClockTimer *timers[RI_CLOCK_SET_TIMERS];
    RtClockSet *next;
};

namespace {

constexpr RtModuleId kModule = RI_MODULE_SYSTEM;
constexpr RtInt32 kDiagTimerReport = 852;
constexpr const char *kExecuteSetName = "RiExecute";

struct ClockState {
    RtTimerTemplate templates[RI_TIMER_TEMPLATE_COUNT];
    RtClockSet *sets; // newest first
};

// Null while the module is not running. The functions that read the templates or the list test it
// first.
ClockState *gClocks = nullptr;

// Operating-system times are kept with millisecond resolution.
RtDouble milliseconds(double seconds) { return floor(seconds * 1000.0) * 0.001; }

RtDouble cpuTime(void *) { return milliseconds((double)clock() / CLOCKS_PER_SEC); }
RtDouble wallTime(void *) { return SysWallSeconds(); }
// A null thread handle is the main thread as the thread interface reports it
// (0), which has no readable time. The serial thread interface runs every
// thread's function on the calling thread, so any other handle reads the
// calling thread's times.
RtDouble threadUserTime(void *thread) { return thread ? milliseconds(SysThreadUserSeconds()) : 0.0; }
RtDouble threadKernelTime(void *thread) { return thread ? milliseconds(SysThreadKernelSeconds()) : 0.0; }
// A null process handle is the current process, the only one this platform
// can query; another handle is a failed query and reads 0.
RtDouble processUserTime(void *process) { return process ? 0.0 : milliseconds(SysProcessUserSeconds()); }
RtDouble processKernelTime(void *process) { return process ? 0.0 : milliseconds(SysProcessKernelSeconds()); }

const char *unitsSeconds() { return "secs"; }
const char *nameCpu() { return "cpu"; }
const char *nameWall() { return "wall"; }
const char *nameUser() { return "user"; }
const char *nameKernel() { return "kernel"; }

// RiClockTimerTemplate indexes this table directly, so the order of the rows must agree with the
// RI_TIMER_ constants.
constexpr RtTimerTemplate kBuiltInTemplates[RI_TIMER_TEMPLATE_COUNT] = {
    {cpuTime, unitsSeconds, nameCpu},           {wallTime, unitsSeconds, nameWall},
    {threadUserTime, unitsSeconds, nameUser},   {threadKernelTime, unitsSeconds, nameKernel},
    {processUserTime, unitsSeconds, nameUser},  {processKernelTime, unitsSeconds, nameKernel},
};

// Two null names are equal, so callers that ask for a set without a name share a single one. A
// null name and an empty name are different.
bool sameName(const char *a, const char *b) {
    if (!a || !b) return a == b;
    return strcmp(a, b) == 0;
}

// The fallback serves both a missing function and a function that returns null, so the result can
// go straight into a diagnostic.
const char *text(RtTimerTextFunc function, const char *fallback) {
    const char *value = function ? function() : nullptr;
    return value ? value : fallback;
}

void destroySet(RtClockSet *set) {
    // This walks the whole array and not just count entries, because RiClockSetReset lowers count
    // without freeing the timers behind it.
    for (RtClockTimer *timer : set->timers) RiDeallocate(timer);
    RiDeallocate(set->name);
    RiDeallocate(set);
}

// The year 2024 is a leap year by the first test, 1900 fails both tests, and 2000 passes through
// the second.
bool isLeapYear(RtInt32 year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The year itself has no limits here; it matters only for 29 February. So 29 February 2024 passes,
// 29 February 2023 fails, and 31 April fails in the switch.
bool validDate(RtInt32 year, RtNat32 month, RtNat32 day) {
    if (month < 1 || month > 12 || day < 1 || day > 31) return false;
    if (day == 31) {
        switch (month) {
        case 1: case 3: case 5: case 7: case 8: case 10: case 12: break;
        default: return false;
        }
    }
    if (month == 2 && (day == 30 || (day == 29 && !isLeapYear(year)))) return false;
    return true;
}

void setDefault(RtTimeDate *timeDate) {
    timeDate->seconds = 0;
    timeDate->minutes = 0;
    timeDate->hours = 0;
    timeDate->day = 1;
    timeDate->month = 1;
    timeDate->year = 2000;
    timeDate->offset = 0;
}

} // namespace

extern "C" {

RtDouble RiClock(void) { return SysWallSeconds(); }

/* ---- Lifecycle ------------------------------------------------------------------ */

RtStatus RiSysClocksStart(void) {
    // A repeated start changes nothing, so existing sets and their statistics survive it.
    if (gClocks) return RI_OK;
    gClocks = static_cast<ClockState *>(RiAllocate(sizeof(ClockState)));
    if (!gClocks) return RI_ERR_NO_MEMORY;
    memcpy(gClocks->templates, kBuiltInTemplates, sizeof kBuiltInTemplates);
    gClocks->sets = nullptr;
    return RI_OK;
}

RtStatus RiSysClocksEnd(void) {
    if (!gClocks) return RI_OK;
    for (RtClockSet *set = gClocks->sets; set;) {
        // The link must be read before destroySet frees the record that holds it.
        RtClockSet *next = set->next;
        destroySet(set);
        set = next;
    }
    RiDeallocate(gClocks);
    gClocks = nullptr;
    return RI_OK;
}

const RtTimerTemplate *RiClockTimerTemplate(RtNat32 which) {
    if (!gClocks || which >= RI_TIMER_TEMPLATE_COUNT) return nullptr;
    // The pointer leads into the module's state and must not be used after RiSysClocksEnd. Timers
    // are unaffected by this, since they copy the three functions.
    return &gClocks->templates[which];
}

/* ---- Clock sets ----------------------------------------------------------------- */

RtClockSet *RiClockSetFind(const char *name, void *handle) {
    // A name that is not in the list is not an error: a new set is made for it, so null means that
    // the module is not running or memory failed.
    if (!gClocks) return nullptr;
    RtClockSet *set = gClocks->sets;
    while (set && !sameName(set->name, name)) set = set->next;
    if (!set) {
        set = static_cast<RtClockSet *>(RiAllocate(sizeof(RtClockSet)));
        if (!set) return nullptr;
        // The zero fill sets count to 0 and the slots to null, which RiClockSetAddTimer and
        // destroySet depend on.
        memset(set, 0, sizeof *set);
        if (name) {
            const size_t length = strlen(name) + 1;
            set->name = static_cast<char *>(RiAllocate(length));
            if (!set->name) {
                // The set is not linked yet and has no timers, so freeing the bare record is
                // enough.
                RiDeallocate(set);
                return nullptr;
            }
            memcpy(set->name, name, length);
        }
        set->next = gClocks->sets;
        gClocks->sets = set;
    }
    set->active = RI_TRUE;
    set->handle = handle;
    return set;
}

RtStatus RiClockSetAddTimer(RtClockSet *set, const RtTimerTemplate *timerTemplate) {
    // Null is accepted by the set functions as a quiet no-op, so a caller can go on after a failed
    // RiClockSetFind.
    if (!set) return RI_OK;
    if (set->count >= RI_CLOCK_SET_TIMERS) return RI_ERR_BAD_ARG;
    RtClockTimer *&slot = set->timers[set->count];
    // A slot filled in an earlier round is reused as it is, and the template passed now is
    // ignored. For "RiExecute" the first run allocates three timers, and the next run finds slots
    // 0 to 2 filled and only raises count from 0 to 3. Callers must therefore add timers in the
    // same order each round.
    if (!slot) {
        if (!timerTemplate || !timerTemplate->time) return RI_ERR_BAD_ARG;
        slot = static_cast<RtClockTimer *>(RiAllocate(sizeof(RtClockTimer)));
        if (!slot) return RI_ERR_NO_MEMORY;
        memset(slot, 0, sizeof *slot);
        slot->time = timerTemplate->time;
        slot->units = timerTemplate->units;
        slot->name = timerTemplate->name;
    }
    ++set->count;
    return RI_OK;
}

RtStatus RiClockSetStart(RtClockSet *set) {
    if (!set) return RI_OK;
    for (RtNat32 i = 0; i < set->count; ++i) {
        RtClockTimer *timer = set->timers[i];
        // Runs are counted at the start, so a report made between start and stop would divide the
        // sums by one run too many.
        ++timer->runs;
        timer->start = timer->time(set->handle);
    }
    return RI_OK;
}

RtStatus RiClockSetStop(RtClockSet *set) {
    if (!set) return RI_OK;
    for (RtNat32 i = 0; i < set->count; ++i) {
        RtClockTimer *timer = set->timers[i];
        // The difference is taken against the latest start, so each stop needs its own start; a
        // second stop would add the same stretch again.
        timer->end = timer->time(set->handle);
        timer->last = timer->end - timer->start;
        timer->sum += timer->last;
        timer->sumSquares += timer->last * timer->last;
    }
    return RI_OK;
}

RtStatus RiClockSetReport(RtClockSet *set) {
    if (!set) return RI_OK;
    for (RtNat32 i = 0; i < set->count; ++i) {
        const RtClockTimer *timer = set->timers[i];
        const double runs = timer->runs;
        // A timer that was added but never started has no runs, and reports 0 instead of dividing
        // by zero.
        const RtDouble mean = timer->runs ? timer->sum / runs : 0.0;
        RtDouble deviation = 0.0;
        // This is the sample deviation, which divides by runs - 1 and so needs two runs. Runs of
        // 1, 2 and 3 seconds give sum 6 and sumSquares 14, so the variance is (14 - 36 / 3) / 2 =
        // 1 and the deviation 1.
        if (timer->runs >= 2) {
            // Rounding may leave a tiny negative variance for equal runs.
            const double variance = (timer->sumSquares - timer->sum * timer->sum / runs) / (runs - 1.0);
            deviation = variance > 0.0 ? sqrt(variance) : 0.0;
        }
        RiDiagnosticBegin(RI_SEVERITY_DEBUG, kDiagTimerReport, kModule);
        RiDiagnosticString(set->name ? set->name : "<no name>");
        RiDiagnosticString(text(timer->name, "?"));
        RiDiagnosticDouble(timer->last);
        RiDiagnosticString(text(timer->units, ""));
        RiDiagnosticDouble(mean);
        RiDiagnosticDouble(deviation);
        RiDiagnosticEnd();
    }
    return RI_OK;
}

RtStatus RiClockSetReset(RtClockSet *set) {
    if (!set) return RI_OK;
    // Only the count is reset. The timers stay in their slots with runs and sums intact, which
    // lets the statistics grow over several rounds.
    set->count = 0;
    set->active = RI_FALSE;
    return RI_OK;
}

/* ---- Execute profiling ------------------------------------------------------------ */

void *RiSysExecuteProfileBegin(void) {
    // The null handle makes the two process timers below read the current process. The set is
    // returned as an opaque pointer that must be passed to RiSysExecuteProfileEnd.
    RtClockSet *set = RiClockSetFind(kExecuteSetName, nullptr);
    if (!set) return nullptr;
    RiClockSetAddTimer(set, RiClockTimerTemplate(RI_TIMER_WALL));
    RiClockSetAddTimer(set, RiClockTimerTemplate(RI_TIMER_PROCESS_USER));
    RiClockSetAddTimer(set, RiClockTimerTemplate(RI_TIMER_PROCESS_KERNEL));
    RiClockSetStart(set);
    return set;
}

void RiSysExecuteProfileEnd(void *set) {
    RtClockSet *clockSet = static_cast<RtClockSet *>(set);
    // The order matters: stopping first brings this run into the report, and resetting last is
    // needed because it sets count to 0, after which a report would print nothing.
    RiClockSetStop(clockSet);
    RiClockSetReport(clockSet);
    RiClockSetReset(clockSet);
}

/* ---- Calendar date and time ----------------------------------------------------- */

RtTimeDate *RiTimeDateCreate(void) {
    RtTimeDate *timeDate = static_cast<RtTimeDate *>(RiAllocate(sizeof(RtTimeDate)));
    if (timeDate) setDefault(timeDate);
    return timeDate;
}

RtTimeDate *RiTimeDateCopy(const RtTimeDate *timeDate) {
    if (!timeDate) return nullptr;
    RtTimeDate *copy = static_cast<RtTimeDate *>(RiAllocate(sizeof(RtTimeDate)));
    if (copy) *copy = *timeDate;
    return copy;
}

void RiTimeDateDestroy(RtTimeDate *timeDate) { RiDeallocate(timeDate); }

RtStatus RiTimeDateSetDefault(RtTimeDate *timeDate) {
    if (!timeDate) return RI_ERR_BAD_ARG;
    setDefault(timeDate);
    return RI_OK;
}

RtStatus RiTimeDateSetDate(RtTimeDate *timeDate, RtInt32 year, RtNat32 month, RtNat32 day) {
    // Everything is checked before the first write, so a refused date leaves the record as it was.
    if (!timeDate || !validDate(year, month, day)) return RI_ERR_BAD_ARG;
    timeDate->year = year;
    timeDate->month = (RtInt32)month;
    timeDate->day = (RtInt32)day;
    return RI_OK;
}

RtStatus RiTimeDateSetTime(RtTimeDate *timeDate, RtNat32 hours, RtNat32 minutes, RtNat32 seconds, RtInt32 offset) {
    // The numbers are unsigned, so upper limits are enough for them. A leap second of 60 is
    // refused, and so are offsets beyond 12 such as +13. A refusal changes nothing.
    if (!timeDate || hours > 23 || minutes > 59 || seconds > 59 || offset < -12 || offset > 12)
        return RI_ERR_BAD_ARG;
    timeDate->hours = (RtInt32)hours;
    timeDate->minutes = (RtInt32)minutes;
    timeDate->seconds = (RtInt32)seconds;
    timeDate->offset = offset;
    return RI_OK;
}

RtStatus RiTimeDateGetDate(const RtTimeDate *timeDate, RtInt32 *year, RtNat32 *month, RtNat32 *day) {
    if (!timeDate) return RI_ERR_BAD_ARG;
    // A null pointer means that the caller does not want that field.
    if (year) *year = timeDate->year;
    if (month) *month = (RtNat32)timeDate->month;
    if (day) *day = (RtNat32)timeDate->day;
    return RI_OK;
}

RtStatus RiTimeDateGetTime(const RtTimeDate *timeDate, RtNat32 *hours, RtNat32 *minutes, RtNat32 *seconds,
                           RtInt32 *offset) {
    if (!timeDate) return RI_ERR_BAD_ARG;
    if (hours) *hours = (RtNat32)timeDate->hours;
    if (minutes) *minutes = (RtNat32)timeDate->minutes;
    if (seconds) *seconds = (RtNat32)timeDate->seconds;
    if (offset) *offset = timeDate->offset;
    return RI_OK;
}

} // extern "C"
