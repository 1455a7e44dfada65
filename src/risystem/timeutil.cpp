// Small services of the system module: the kernel time (whose address is the
// read-only control 0x1000D), date texts to seconds and back, byte-order
// discovery and conversion, the heap sort of pointer arrays, the shared-buffer
// text formatter, the assertion diagnostic and the memory alignment.
//
// The state lives in one record of this file: the kernel time and the shared
// text buffer (kernel memory, released by RiSysTimeEnd). Date conversions go
// through the C runtime (mktime, ctime) under the process's time zone.

#include <ctype.h>
#include <limits.h>
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "quarn/rimemman.h"
#include "quarn/risystem.h"
#include "quarn/risystime.h"
#include "sysint.h"
#include "systime.h"

namespace {

constexpr RtInt32 DIAG_ASSERT = 100;
constexpr RtInt32 DIAG_DATE_UNREADABLE = 1875;
constexpr RtInt32 DIAG_TIME_NOT_SHOWN = 1876;
constexpr RtInt32 DIAG_BAD_ARGUMENTS = 1877;

constexpr size_t TEXT_INITIAL = 1024;

struct TimeState {
    RtDouble time;   // the kernel time record: control 0x1000D answers its address
    char *text;      // the shared text buffer of RiTextFormat (kernel memory)
    size_t textSize; // bytes at text
    bool running;    // between RiSysTimeStart and RiSysTimeEnd
};

TimeState state;
// Used by RiTextFormat while the system module is not running (truncates).
char fallbackText[TEXT_INITIAL];

RtStatus badArguments(RtStatus status, const char *function) {
    RiDiagnosticBegin(status, DIAG_BAD_ARGUMENTS, RI_MODULE_SYSTEM);
    RiDiagnosticString(function);
    RiDiagnosticEnd();
    return status;
}

RtStatus unreadableDate(const char *text) {
    RiDiagnosticBegin(RI_ERR_BAD_ARG, DIAG_DATE_UNREADABLE, RI_MODULE_SYSTEM);
    RiDiagnosticString(text);
    RiDiagnosticEnd();
    return RI_ERR_BAD_ARG;
}

bool isSeparator(char c) { return c == '/' || c == ':' || c == '-'; }

// A decimal number in [b, e): optional white space, an optional '+', at
// least one digit, optional white space, nothing else. Fails above INT_MAX.
bool parseField(const char *b, const char *e, long *out) {
    while (b < e && isspace((unsigned char)*b)) b++;
    if (b < e && *b == '+') b++;
    if (b == e || !isdigit((unsigned char)*b)) return false;
    long v = 0;
    while (b < e && isdigit((unsigned char)*b)) {
        v = v * 10 + (*b - '0');
        if (v > INT_MAX) return false;
        b++;
    }
    while (b < e && isspace((unsigned char)*b)) b++;
    if (b != e) return false;
    *out = v;
    return true;
}

// "day/month/year", split at '/', ':' and '-' as a tokenizer that skips runs
// of separators would split it; exactly three fields.
bool readNumericDate(const char *text, long *day, long *month, long *year) {
    long *fields[3] = {day, month, year};
    int n = 0;
    const char *p = text;
    for (;;) {
        while (*p && isSeparator(*p)) p++;
        if (!*p) break;
        const char *start = p;
        while (*p && !isSeparator(*p)) p++;
        if (n == 3) return false; // a fourth field
        if (!parseField(start, p, fields[n])) return false;
        n++;
    }
    return n == 3;
}

// A signed decimal integer after optional white space, as "%d" reads it.
bool scanInt(const char **pp, long *out) {
    const char *p = *pp;
    while (isspace((unsigned char)*p)) p++;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (!isdigit((unsigned char)*p)) return false;
    long v = 0;
    while (isdigit((unsigned char)*p)) {
        v = v * 10 + (*p - '0');
        if (v > INT_MAX) return false;
        p++;
    }
    *out = negative ? -v : v;
    *pp = p;
    return true;
}

// "Mon day year" as "%3s %d %d" reads it; the month is the one whose first
// three letters equal the three letters read (exact case). Text after the
// year is not looked at.
bool readNamedDate(const char *text, long *day, long *month, long *year) {
    static const char *const names[12] = {"January", "February", "March",     "April",   "May",      "June",
                                          "July",    "August",   "September", "October", "November", "December"};
    const char *p = text;
    while (isspace((unsigned char)*p)) p++;
    char word[4] = {0, 0, 0, 0};
    int n = 0;
    while (n < 3 && *p && !isspace((unsigned char)*p)) word[n++] = *p++;
    if (n == 0) return false;
    if (!scanInt(&p, day) || !scanInt(&p, year)) return false;
    for (int m = 0; m < 12; m++)
        if (n == 3 && strncmp(names[m], word, 3) == 0) {
            *month = m + 1;
            return true;
        }
    return false; // no month of that name
}

bool isLeap(long long year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysInMonth(long month, long long year) {
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeap(year) ? 29 : days[month - 1];
}

// 23:59:59 local time on the given date, through the runtime's mktime.
bool secondsOfDate(long day, long month, long year, RtDouble *seconds) {
    if (day < 1 || month < 1 || month > 12 || year < 0) return false;
    long yearsSince1900;
    if (year >= 1900)
        yearsSince1900 = year - 1900;
    else if (year < 100)
        yearsSince1900 = year + 100;
    else
        yearsSince1900 = year;
    if (day > daysInMonth(month, 1900LL + yearsSince1900)) return false;
    struct tm t;
    memset(&t, 0, sizeof t);
    t.tm_sec = 59;
    t.tm_min = 59;
    t.tm_hour = 23;
    t.tm_mday = (int)day;
    t.tm_mon = (int)month - 1;
    t.tm_year = (int)yearsSince1900;
    // The runtime decides whether daylight saving time is in force, so the
    // answer is 23:59:59 of the local wall clock in summer and winter alike.
    t.tm_isdst = -1;
    t.tm_wday = -1; // mktime sets it on success, so -1 afterwards means failure
    time_t result = mktime(&t);
    if (t.tm_wday == -1) return false;
    *seconds = (RtDouble)result;
    return true;
}

} // namespace

extern "C" {

// ---- Lifecycle ------------------------------------------------------------------

RtStatus RiSysTimeStart(void) {
    state.time = 0.0;
    state.running = true;
    return RI_OK;
}

RtStatus RiSysTimeEnd(void) {
    RiDeallocate(state.text);
    state.text = nullptr;
    state.textSize = 0;
    state.running = false;
    return RI_OK;
}

void *RiSysTimeRecordAddress(void) { return &state.time; }

// ---- Kernel time -------------------------------------------------------------------

RtStatus RiTimeSet(RtDouble time) {
    state.time = time;
    return RI_OK;
}

RtDouble RiTimeGet(void) { return state.time; }

// ---- Dates -------------------------------------------------------------------------

RtStatus RiTimeConvertDateExtended(const char *text, RtDouble *seconds) {
    if (!seconds) return badArguments(RI_ERR_BAD_ARG, "RiTimeConvertDateExtended");
    *seconds = -1.0;
    if (!text) return badArguments(RI_ERR_BAD_ARG, "RiTimeConvertDate");
    long day = 0, month = 0, year = 0;
    bool read = isdigit((unsigned char)text[0]) ? readNumericDate(text, &day, &month, &year)
                                                : readNamedDate(text, &day, &month, &year);
    if (!read || !secondsOfDate(day, month, year, seconds)) {
        *seconds = -1.0;
        return unreadableDate(text);
    }
    return RI_OK;
}

RtDouble RiTimeConvertDate(const char *text) {
    RtDouble seconds = -1.0;
    RiTimeConvertDateExtended(text, &seconds);
    return seconds;
}

const char *RiTimeGetString(RtDouble time) {
    // Only times time_t can hold are converted (the cast is undefined beyond).
    const char *text = nullptr;
    if (time >= -9.2233720368547758e18 && time < 9.2233720368547758e18) {
        time_t whole = (time_t)time;
        text = ctime(&whole);
    }
    if (!text) {
        RiDiagnosticBegin(RI_ERR_BAD_ARG, DIAG_TIME_NOT_SHOWN, RI_MODULE_SYSTEM);
        RiDiagnosticDouble(time);
        RiDiagnosticEnd();
    }
    return text;
}

// ---- Byte order --------------------------------------------------------------------

RtStatus RiByteOrderEnquire(RtNat32 size, RtNat32 *count, RtNat32 *positions) {
    if (count && size != 4) *count = 0;
    if (!count || !positions || size != 4) return badArguments(RI_ERR_BAD_ARG, "RiByteOrderEnquire");
    RtStatus status = RI_OK;
    bool given[8] = {};
    for (int i = 0; i < 8; i++) {
        // The i lowest bytes 0xFF and byte i 0x0F: 0xF, 0xFFF, 0xFFFFF, ...
        const uint64_t low = i == 0 ? 0 : (((uint64_t)1 << (8 * i)) - 1);
        const uint64_t value = low | ((uint64_t)0x0F << (8 * i));
        unsigned char bytes[8];
        memcpy(bytes, &value, sizeof bytes);
        int found = -1, candidates = 0;
        for (int b = 0; b < 8; b++)
            if (bytes[b] != 0 && !given[b]) {
                if (found < 0) found = b;
                candidates++;
            }
        if (candidates != 1) status |= RI_BYTE_ORDER_AMBIGUOUS;
        positions[i] = found >= 0 ? (RtNat32)found : (RtNat32)i;
        if (found >= 0) given[found] = true;
    }
    *count = 8;
    return status;
}

RtStatus RiByteOrderConvert(const RtNat32 *from, const RtNat32 *to, RtNat32 count, const void *source,
                            void *destination) {
    RtStatus status = RI_OK;
    if (!from || !to || !source || !destination) status |= RI_ERR_BAD_ARG;
    if (count > RI_BYTE_ORDER_MAX_BYTES) status |= RI_ERR_UNSUPPORTED;
    if (status != RI_OK) return badArguments(status, "RiByteOrderConvert");
    for (RtNat32 i = 0; i < count; i++)
        if (from[i] >= count || to[i] >= count) return badArguments(RI_ERR_BAD_ARG, "RiByteOrderConvert");
    // Work on copies so that source and destination may overlap.
    unsigned char in[RI_BYTE_ORDER_MAX_BYTES], out[RI_BYTE_ORDER_MAX_BYTES];
    memcpy(in, source, count);
    memcpy(out, destination, count);
    for (RtNat32 i = 0; i < count; i++) out[to[i]] = in[from[i]];
    memcpy(destination, out, count);
    return RI_OK;
}

// ---- Heap sort ---------------------------------------------------------------------

RtStatus RiHeapSort(void **array, RtNat32 count, RtHeapSortRanksAbove ranksAbove) {
    if (count < 2) return RI_OK;
    if (!array || !ranksAbove) return badArguments(RI_ERR_BAD_ARG, "RiHeapSort");
    auto swap = [array](size_t i, size_t j) {
        void *t = array[i];
        array[i] = array[j];
        array[j] = t;
    };
    const size_t n = count;
    // Build the heap over 1..n: each new element rises while its parent does
    // not rank above it.
    for (size_t i = 2; i <= n; i++)
        for (size_t j = i; j > 1 && !ranksAbove(array[j / 2], array[j]); j /= 2) swap(j / 2, j);
    // Move the top to the end, shrink the heap, sift the new top down towards
    // the child that ranks above the other.
    for (size_t end = n; end > 2; end--) {
        swap(1, end);
        const size_t heap = end - 1;
        size_t k = 1;
        while (2 * k <= heap) {
            size_t c = 2 * k;
            if (c + 1 <= heap && ranksAbove(array[c + 1], array[c])) c++;
            if (!ranksAbove(array[c], array[k])) break;
            swap(k, c);
            k = c;
        }
    }
    // The last two elements by one comparison.
    if (ranksAbove(array[1], array[2])) swap(1, 2);
    return RI_OK;
}

// ---- Text formatter, assertion, alignment -------------------------------------------

const char *RiTextFormat(const char *format, ...) {
    char local[512];
    char *formatted = local;
    bool formattedOnHeap = false;
    size_t length = 0;
    if (format) {
        // Format into a scratch first: an argument may be the shared buffer.
        va_list args, again;
        va_start(args, format);
        va_copy(again, args);
        int n = vsnprintf(local, sizeof local, format, args);
        va_end(args);
        if (n < 0) {
            local[0] = '\0';
            n = 0;
        }
        length = (size_t)n;
        if (length >= sizeof local) {
            char *big = (char *)RiAllocate(length + 1);
            if (big) {
                vsnprintf(big, length + 1, format, again);
                formatted = big;
                formattedOnHeap = true;
            } else {
                length = sizeof local - 1; // keep what fitted
            }
        }
        va_end(again);
    } else {
        local[0] = '\0';
    }

    char *buffer = fallbackText;
    size_t size = sizeof fallbackText;
    if (state.running) {
        if (state.textSize < length + 1) {
            const size_t wanted = length + 1 > TEXT_INITIAL ? length + 1 : TEXT_INITIAL;
            char *grown = (char *)RiAllocate(wanted);
            if (grown) {
                RiDeallocate(state.text);
                state.text = grown;
                state.textSize = wanted;
            }
        }
        if (state.text) {
            buffer = state.text;
            size = state.textSize;
        }
    }
    if (length >= size) length = size - 1;
    memcpy(buffer, formatted, length);
    buffer[length] = '\0';
    if (formattedOnHeap) RiDeallocate(formatted);
    return buffer;
}

RtStatus RiAssert(const char *text, RtInt32 line) {
    RiDiagnosticBegin(RI_SEVERITY_DEBUG, DIAG_ASSERT, RI_MODULE_SYSTEM);
    RiDiagnosticString(text ? text : "");
    RiDiagnosticInt32(line);
    RiDiagnosticEnd();
    return RI_SEVERITY_DEBUG;
}

RtNat32 RiAlignmentGet(void) { return RI_MEMORY_ALIGNMENT; }

} // extern "C"
