/*
 * risysclock.h - clocks, timing statistics and calendar dates.
 *
 * RiClock reads a monotonic clock. Clock sets are named groups of up to five
 * timers that accumulate statistics over repeated runs (start / stop) and
 * report them as diagnostics; they are used by execute profiling and by the
 * thread interface and live until the system module stops. RtTimeDate is a
 * checked calendar date and time of day with a time-zone offset.
 */
#ifndef QUARN_RISYSCLOCK_H
#define QUARN_RISYSCLOCK_H

#include "quarn/ribase.h"

RI_EXTERN_C_BEGIN

/* Seconds on the monotonic clock; only differences are meaningful. */
RI_API RtDouble RiClock(void);

/* ---- Timer templates -------------------------------------------------------- */

/* A reading in seconds for the handle given to the clock set. */
typedef RtDouble (*RtTimerTimeFunc)(void *handle);
typedef const char *(*RtTimerTextFunc)(void);

/* The three functions a timer is made from. Callers may build their own. */
typedef struct RtTimerTemplate {
    RtTimerTimeFunc time;  /* reading in seconds */
    RtTimerTextFunc units; /* "secs" for the built-in templates */
    RtTimerTextFunc name;  /* the timer's name */
} RtTimerTemplate;

/* The built-in templates, made when the system module starts. */
enum {
    RI_TIMER_CPU = 0,            /* process CPU time, "cpu" */
    RI_TIMER_WALL = 1,           /* monotonic clock, "wall" */
    RI_TIMER_THREAD_USER = 2,    /* user time of the thread handle, "user" */
    RI_TIMER_THREAD_KERNEL = 3,  /* kernel time of the thread handle, "kernel" */
    RI_TIMER_PROCESS_USER = 4,   /* user time of the process, "user" */
    RI_TIMER_PROCESS_KERNEL = 5, /* kernel time of the process, "kernel" */
    RI_TIMER_TEMPLATE_COUNT = 6
};

/* A built-in template; null for an unknown one or while the system module is
 * not started. Owned by the kernel. */
RI_API const RtTimerTemplate *RiClockTimerTemplate(RtNat32 which);

/* ---- Clock sets --------------------------------------------------------------- */

#define RI_CLOCK_SET_TIMERS 5

typedef struct RtClockSet RtClockSet;

/* Finds the set with that name (null names a set without name) or makes it;
 * marks it active and stores the handle. Null while the system module is not
 * started or when memory fails. The kernel owns the set. */
RI_API RtClockSet *RiClockSetFind(const char *name, void *handle);
/* Fills the next timer slot: a slot that already holds a timer keeps it as it
 * is, an empty slot gets a new timer from the template. 0x20000012 when the
 * set is full or the template incomplete, 0x20000006 when memory fails. */
RI_API RtStatus RiClockSetAddTimer(RtClockSet *set, const RtTimerTemplate *timerTemplate);
/* Counts a run and takes each timer's start reading. */
RI_API RtStatus RiClockSetStart(RtClockSet *set);
/* Takes each timer's end reading and adds the interval to its statistics. */
RI_API RtStatus RiClockSetStop(RtClockSet *set);
/* One diagnostic 852 per timer: set name, timer name, last interval, units,
 * mean and standard deviation. */
RI_API RtStatus RiClockSetReport(RtClockSet *set);
/* No timer in use, not active; the timers keep their statistics and are
 * taken up again by the next RiClockSetAddTimer calls. */
RI_API RtStatus RiClockSetReset(RtClockSet *set);
/* All of the above accept a null set and return 0. */

/* ---- Calendar date and time --------------------------------------------------- */

typedef struct RtTimeDate {
    RtInt32 seconds; /* 0 to 59 */
    RtInt32 minutes; /* 0 to 59 */
    RtInt32 hours;   /* 0 to 23 */
    RtInt32 day;     /* 1 to 31 */
    RtInt32 month;   /* 1 to 12 */
    RtInt32 year;
    RtInt32 offset; /* time-zone offset in hours east of universal time, -12 to 12 */
} RtTimeDate;

/* A record (from RiAllocate) holding 1 January 2000, 00:00:00, offset 0; null
 * when memory fails. Freed with RiTimeDateDestroy. */
RI_API RtTimeDate *RiTimeDateCreate(void);
/* A new copy; null for a null record or when memory fails. */
RI_API RtTimeDate *RiTimeDateCopy(const RtTimeDate *timeDate);
RI_API void RiTimeDateDestroy(RtTimeDate *timeDate);
RI_API RtStatus RiTimeDateSetDefault(RtTimeDate *timeDate);
/* 0, or 0x20000012 (record unchanged) for a date that does not exist. */
RI_API RtStatus RiTimeDateSetDate(RtTimeDate *timeDate, RtInt32 year, RtNat32 month, RtNat32 day);
/* 0, or 0x20000012 (record unchanged) for hours outside 0-23, minutes or
 * seconds outside 0-59 or an offset outside -12 to 12. */
RI_API RtStatus RiTimeDateSetTime(RtTimeDate *timeDate, RtNat32 hours, RtNat32 minutes, RtNat32 seconds,
                                  RtInt32 offset);
/* Null outputs are skipped. 0x20000012 for a null record. */
RI_API RtStatus RiTimeDateGetDate(const RtTimeDate *timeDate, RtInt32 *year, RtNat32 *month, RtNat32 *day);
RI_API RtStatus RiTimeDateGetTime(const RtTimeDate *timeDate, RtNat32 *hours, RtNat32 *minutes, RtNat32 *seconds,
                                  RtInt32 *offset);

RI_EXTERN_C_END

#endif
