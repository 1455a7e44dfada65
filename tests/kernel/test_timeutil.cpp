// Tests of the small system utilities: the kernel time and its record, date
// texts against the C runtime under pinned time zones, byte-order discovery
// and conversion, the heap sort against std::sort, the shared-buffer
// formatter and the assertion diagnostic.
#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "kernel/kernel_fixture.h"
#include "quarn/risystem.h"
#include "quarn/risystime.h"

namespace {

// Pins TZ for the life of the guard and restores the caller's zone after.
class ZoneGuard {
public:
    explicit ZoneGuard(const char *zone) {
        // The old value is copied into a string before setenv, which may invalidate the pointer
        // getenv returned.
        if (const char *old = getenv("TZ")) previous = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    // Removes TZ if it was unset before, because an empty TZ would select UTC instead of the
    // system's default zone. The tzset call makes the C runtime take up the change.
    ~ZoneGuard() {
        if (previous)
            setenv("TZ", previous->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    // Empty when TZ was not set, which is different from TZ set to an empty string.
    std::optional<std::string> previous;
};

// A POSIX rule that needs no zone database. The sign is reversed, so -1 means one hour ahead of
// UTC; summer time runs from the last Sunday of March to the last Sunday of October, ending at
// 03:00.
constexpr const char *CET_RULE = "CET-1CEST,M3.5.0,M10.5.0/3";

class TimeUtilTest : public KernelTest {};

struct DateCase {
    const char *zone;
    const char *text;
    double seconds; // seconds since the epoch (UTC), from the calendar
    int day, month, year;
};

// 23:59:59 local time: 25 Dec 2003 is 1072396799 at UTC; in summer London is
// UTC+1 and central Europe UTC+2.
const DateCase readableDates[] = {
    {"UTC", "25/12/2003", 1072396799, 25, 12, 2003},
    {"UTC", "Dec 25 2003", 1072396799, 25, 12, 2003},
    {"UTC", "25/12/03", 1072396799, 25, 12, 2003},
    {"UTC", "Dec 25 03", 1072396799, 25, 12, 2003},
    {"UTC", "25/12/103", 1072396799, 25, 12, 2003},
    {"UTC", "25-12-2003", 1072396799, 25, 12, 2003},
    {"UTC", "25:12:2003", 1072396799, 25, 12, 2003},
    {"UTC", "25//12/2003/", 1072396799, 25, 12, 2003},
    {"UTC", "  Dec 25 2003 and more", 1072396799, 25, 12, 2003},
    {"UTC", "29/2/2004", 1078099199, 29, 2, 2004},
    {"UTC", "31/12/1969", -1, 31, 12, 1969}, // a real date whose answer is -1
    {"Europe/London", "25/12/2003", 1072396799, 25, 12, 2003},
    {"Europe/London", "25/07/2003", 1059173999, 25, 7, 2003},
    {"Europe/London", "Jul 25 2003", 1059173999, 25, 7, 2003},
    {CET_RULE, "25/07/2003", 1059170399, 25, 7, 2003},
    {CET_RULE, "25/01/2003", 1043535599, 25, 1, 2003},
};

TEST_F(TimeUtilTest, DatesAreReadAs235959LocalTime) {
    for (const DateCase &c : readableDates) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.text);
        ZoneGuard zone(c.zone);
        capturedDiagnostics().clear();
        // Starts at 0, a value none of the cases expects, so a call that left it alone would be
        // noticed.
        RtDouble seconds = 0;
        EXPECT_EQ(RiTimeConvertDateExtended(c.text, &seconds), 0u);
        // Exact comparison is sound here, because whole seconds of this size are represented
        // exactly in a double.
        EXPECT_EQ(seconds, c.seconds);
        EXPECT_EQ(RiTimeConvertDate(c.text), c.seconds);
        // For 31/12/1969 the answer -1 is also what an unreadable text gives; the status and the
        // absence of a diagnostic tell the two apart.
        EXPECT_TRUE(capturedDiagnostics().empty());
        // The C runtime reads the answer back as 23:59:59 on that day.
        time_t t = (time_t)seconds;
        struct tm local;
        ASSERT_NE(localtime_r(&t, &local), nullptr);
        EXPECT_EQ(local.tm_hour, 23);
        EXPECT_EQ(local.tm_min, 59);
        EXPECT_EQ(local.tm_sec, 59);
        EXPECT_EQ(local.tm_mday, c.day);
        // The C runtime counts months from 0 and years from 1900.
        EXPECT_EQ(local.tm_mon + 1, c.month);
        EXPECT_EQ(local.tm_year + 1900, c.year);
    }
}

TEST_F(TimeUtilTest, UnreadableDatesAnswerMinusOneWithAStatus) {
    // Several entries sit just beside a readable form: 29/2/2003 is no leap day while 29/2/2004
    // is, "dec" differs from "Dec" only in case, and a trailing slash is accepted after the year
    // but a fourth number is not.
    const char *const texts[] = {"25/0/2003",    "25/13/2003",  "29/2/2003",    "0/1/2003",        "Xyz 25 2003",
                                 "dec 25 2003",  "December 25 2003", "Dec 25",  "25/12",           "25/12/2003/1",
                                 "25/12/2003x",  "",            "Dec -25 2003", "99999999999/1/2003", "De 25 2003"};
    ZoneGuard zone("UTC");
    for (const char *text : texts) {
        SCOPED_TRACE(text);
        // Cleared for each text, so the diagnostic found below cannot come from an earlier one.
        capturedDiagnostics().clear();
        RtDouble seconds = 0;
        EXPECT_EQ(RiTimeConvertDateExtended(text, &seconds), RI_ERR_BAD_ARG);
        EXPECT_EQ(seconds, -1.0);
        EXPECT_EQ(RiTimeConvertDate(text), -1.0);
        const CapturedDiagnostic *d = lastDiagnostic(1875);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->status, RI_ERR_BAD_ARG);
        EXPECT_EQ(d->module, 1u);
        EXPECT_STREQ(d->text(0), text);
    }
    RtDouble seconds = 0;
    // Even without a text the result is written as -1, so a caller that ignores the status does
    // not go on with an old value.
    EXPECT_EQ(RiTimeConvertDateExtended(nullptr, &seconds), RI_ERR_BAD_ARG);
    EXPECT_EQ(seconds, -1.0);
    EXPECT_EQ(RiTimeConvertDateExtended("25/12/2003", nullptr), RI_ERR_BAD_ARG);
    EXPECT_TRUE(sawDiagnostic(1877));
}

TEST_F(TimeUtilTest, DateStringsAreTheRuntimeText) {
    {
        ZoneGuard zone("UTC");
        EXPECT_STREQ(RiTimeGetString(0), "Thu Jan  1 00:00:00 1970\n");
        // The fraction is cut towards zero. Rounding down would give -1 and so the last second of
        // 1969.
        EXPECT_STREQ(RiTimeGetString(-0.5), "Thu Jan  1 00:00:00 1970\n");
        // Cut in the same way: rounding to nearest would move this to midnight of the next day.
        EXPECT_STREQ(RiTimeGetString(1072396799.9), "Thu Dec 25 23:59:59 2003\n");
    }
    for (const char *z : {"UTC", "Europe/London", CET_RULE}) {
        ZoneGuard zone(z);
        // Both directions use the same local zone, so the text is the same in all three although
        // the seconds differ, for example 1059173999 in London and 1059170399 under the CET rule.
        EXPECT_STREQ(RiTimeGetString(RiTimeConvertDate("Jul 25 2003")), "Fri Jul 25 23:59:59 2003\n") << z;
    }
    capturedDiagnostics().clear();
    // Neither 1e300 nor NaN can be held in a time_t, so each gives null and its own 1876
    // diagnostic.
    EXPECT_EQ(RiTimeGetString(1e300), nullptr);
    EXPECT_EQ(RiTimeGetString(NAN), nullptr);
    EXPECT_EQ(numbers(), (std::vector<RtInt32>{1876, 1876}));
}

TEST_F(TimeUtilTest, KernelTimeIsTheRecordOfControl1000D) {
    RtData record{};
    ASSERT_EQ(RiControlGet(RI_CONTROL_TIME_RECORD, &record), 0u);
    EXPECT_EQ(record.type, (RtType)RI_TYPE_GENERICPTR);
    ASSERT_NE(record.u.ptr, nullptr);
    EXPECT_EQ(RiTimeGet(), 0.0);
    EXPECT_EQ(RiTimeSet(12.5), 0u);
    EXPECT_EQ(RiTimeGet(), 12.5);
    RtDouble seen;
    // The pointer was fetched before the time was set, yet it shows the new value: the control
    // hands out the live record, with the time as a double at its start.
    memcpy(&seen, record.u.ptr, sizeof seen);
    EXPECT_EQ(seen, 12.5);
    // Every system start sets the time back to 0.
    RiSystemTerminate();
    ASSERT_EQ(RiSystemInitialise(), 0u);
    EXPECT_EQ(RiTimeGet(), 0.0);
}

TEST(ByteOrder, EnquireGivesTheMemoryPositionOfEachByte) {
    // The count starts at 99, so both the 8 of the good call and the 0 of the refused one are seen
    // to be written.
    RtNat32 count = 99, positions[8];
    ASSERT_EQ(RiByteOrderEnquire(4, &count, positions), 0u);
    ASSERT_EQ(count, 8u);
    const uint64_t probe = 0x0706050403020100ull; // byte i holds i
    unsigned char memory[8];
    memcpy(memory, &probe, 8);
    // Holds on any host: on a little-endian machine positions[i] is i, on a big-endian one
    // positions[0] is 7.
    for (RtNat32 i = 0; i < 8; i++) EXPECT_EQ(memory[positions[i]], i);
    EXPECT_EQ(RiByteOrderEnquire(8, &count, positions), RI_ERR_BAD_ARG);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(RiByteOrderEnquire(4, nullptr, positions), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiByteOrderEnquire(4, &count, nullptr), RI_ERR_BAD_ARG);
}

// Entry k of each table says where byte k lies in that layout, so in[from[k]] goes to out[to[k]].
// For k = 0 the 0x11 at position 0 moves to position 3.
TEST(ByteOrder, ConvertMovesBytesBetweenLayouts) {
    const RtNat32 natural[4] = {0, 1, 2, 3}, reversed[4] = {3, 2, 1, 0};
    const unsigned char in[4] = {0x11, 0x22, 0x33, 0x44};
    unsigned char out[4] = {0, 0, 0, 0};
    ASSERT_EQ(RiByteOrderConvert(natural, reversed, 4, in, out), 0u);
    EXPECT_EQ(memcmp(out, "\x44\x33\x22\x11", 4), 0);
    // In place.
    unsigned char same[4] = {1, 2, 3, 4};
    // Source and target are the same memory, so the result is right only if no byte is overwritten
    // before it has been read.
    ASSERT_EQ(RiByteOrderConvert(natural, reversed, 4, same, same), 0u);
    EXPECT_EQ(memcmp(same, "\x04\x03\x02\x01", 4), 0);

    struct Bad {
        const char *name;
        const RtNat32 *from, *to;
        RtNat32 count;
        const void *source;
        RtStatus status;
    };
    // With a count of 4 the valid positions are 0 to 3, so only the last entry is out of range.
    const RtNat32 outOfRange[4] = {0, 1, 2, 4};
    // All positions are 0 and thus below the count, which leaves the count of 17 as the only
    // reason to refuse.
    RtNat32 many[17] = {};
    const unsigned char wide[17] = {};
    // Each row names the expected status. Where an argument is missing and the count is too large,
    // both statuses are joined with a bitwise or.
    const Bad bad[] = {
        {"count 17", many, many, 17, wide, RI_ERR_UNSUPPORTED},
        {"missing source", natural, reversed, 4, nullptr, RI_ERR_BAD_ARG},
        {"missing and too many", nullptr, many, 17, wide, RI_ERR_BAD_ARG | RI_ERR_UNSUPPORTED},
        {"position not below count", natural, outOfRange, 4, in, RI_ERR_BAD_ARG},
    };
    for (const Bad &b : bad) {
        unsigned char untouched[17];
        // A known pattern makes any write visible. The row with the bad last position shows that
        // the positions are checked before the first byte is moved.
        memset(untouched, 0xAB, sizeof untouched);
        EXPECT_EQ(RiByteOrderConvert(b.from, b.to, b.count, b.source, untouched), b.status) << b.name;
        for (unsigned char c : untouched) EXPECT_EQ(c, 0xAB) << b.name;
    }
}

TEST(ByteOrder, RoundTripsThroughBigEndian) {
    const unsigned seed = std::random_device{}();
    // Printed so that a failing run can be repeated with the same numbers.
    printf("random seed %u\n", seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 random(seed);
    RtNat32 count, memoryOrder[8];
    ASSERT_EQ(RiByteOrderEnquire(4, &count, memoryOrder), 0u);
    const RtNat32 bigEndian[8] = {7, 6, 5, 4, 3, 2, 1, 0}; // least significant byte last
    for (int i = 0; i < 100; i++) {
        const uint64_t value = random();
        unsigned char big[8], back[8];
        ASSERT_EQ(RiByteOrderConvert(memoryOrder, bigEndian, 8, &value, big), 0u);
        // Computed with shifts, which do not depend on the host's layout: big[0] must be the top
        // byte (shift 56) and big[7] the lowest (shift 0).
        for (int k = 0; k < 8; k++) ASSERT_EQ(big[k], (unsigned char)(value >> (56 - 8 * k)));
        ASSERT_EQ(RiByteOrderConvert(bigEndian, memoryOrder, 8, big, back), 0u);
        ASSERT_EQ(memcmp(back, &value, 8), 0);
    }
}

// Answers 1 when a belongs after b and 0 otherwise, equal keys included. It never answers a
// negative number, so the sort must manage without one.
RtInt32 greaterKey(void *a, void *b) { return *(int *)a > *(int *)b; }

TEST(HeapSort, SortsElementsOneToCount) {
    int three = 3, one = 1, two = 2, sentinel = 0;
    // The elements are counted from 1, so the array needs count + 1 slots. Slot 0 is not part of
    // the sort and must keep its pointer.
    void *array[4] = {&sentinel, &three, &one, &two};
    ASSERT_EQ(RiHeapSort(array, 3, greaterKey), 0u);
    EXPECT_EQ(array[0], &sentinel);
    EXPECT_EQ(array[1], &one);
    EXPECT_EQ(array[2], &two);
    EXPECT_EQ(array[3], &three);
    // Counts 0 and 1 change nothing and need no array.
    EXPECT_EQ(RiHeapSort(nullptr, 0, nullptr), 0u);
    EXPECT_EQ(RiHeapSort(array, 1, greaterKey), 0u);
    EXPECT_EQ(array[1], &one);
}

TEST(HeapSort, AgreesWithStdSort) {
    const unsigned seed = std::random_device{}();
    printf("random seed %u\n", seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    for (int round = 0; round < 200; round++) {
        // Gives 0 to 299 elements, so the empty case can come up too.
        const size_t n = random() % 300;
        std::vector<int> keys(n);
        // Keys run from -5 to 19, just 25 different values.
        for (int &k : keys) k = (int)(random() % 25) - 5; // many duplicates
        std::vector<void *> array(n + 1);
        int sentinel = 0;
        array[0] = &sentinel;
        for (size_t i = 0; i < n; i++) array[i + 1] = &keys[i];
        ASSERT_EQ(RiHeapSort(array.data(), (RtNat32)n, greaterKey), 0u);
        ASSERT_EQ(array[0], &sentinel);
        std::vector<int> got, want = keys;
        for (size_t i = 1; i <= n; i++) got.push_back(*(int *)array[i]);
        std::sort(want.begin(), want.end());
        ASSERT_EQ(got, want) << "n " << n;
        // Each element appears exactly once.
        std::vector<void *> pointers(array.begin() + 1, array.end()), originals;
        // Comparing keys is not enough with duplicates: if one pointer stood twice in place of
        // another with an equal key, the sorted keys would still match.
        for (int &k : keys) originals.push_back(&k);
        std::sort(pointers.begin(), pointers.end());
        std::sort(originals.begin(), originals.end());
        ASSERT_EQ(pointers, originals);
    }
}

TEST_F(TimeUtilTest, HeapSortRefusesAMissingArrayOrComparison) {
    void *array[3] = {};
    // Two is the smallest count that needs both an array and a comparison, since counts 0 and 1
    // return without using them.
    EXPECT_EQ(RiHeapSort(array, 2, nullptr), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiHeapSort(nullptr, 2, greaterKey), RI_ERR_BAD_ARG);
    const CapturedDiagnostic *d = lastDiagnostic(1877);
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->text(0), "RiHeapSort");
}

TEST_F(TimeUtilTest, TextFormatSharesOneBuffer) {
    const char *first = RiTextFormat("first %d", 1);
    const char *second = RiTextFormat("second %s", "call");
    // The second call overwrites the first text at the same address, so a caller that needs a
    // result later must copy it before formatting again.
    EXPECT_EQ(first, second);
    EXPECT_STREQ(first, "second call");
    // An argument may be the buffer itself.
    EXPECT_STREQ(RiTextFormat("%s!", RiTextFormat("abc")), "abc!");
    // A result of 5002 characters must come back whole, so the shared buffer cannot be limited to
    // a short fixed length.
    const std::string big(5000, 'q');
    EXPECT_EQ(std::string(RiTextFormat("%s|%d", big.c_str(), 7)), big + "|7");
    const char *none = nullptr;
    EXPECT_STREQ(RiTextFormat(none, 0), ""); // with an argument, as a non-literal format takes
}

TEST(TextFormat, WorksWithoutARunningKernel) { EXPECT_STREQ(RiTextFormat("%03d", 7), "007"); }

TEST_F(TimeUtilTest, AssertReportsTheTextAndLine) {
    // The call returns to its caller with the debug severity as its status; it does not end the
    // program.
    EXPECT_EQ(RiAssert("journal.cpp", 42), RI_SEVERITY_DEBUG);
    const CapturedDiagnostic *d = lastDiagnostic(100);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->status, RI_SEVERITY_DEBUG);
    EXPECT_EQ(d->module, 1u);
    ASSERT_EQ(d->args.size(), 2u);
    EXPECT_STREQ(d->text(0), "journal.cpp");
    EXPECT_EQ(d->args[1].type, (RtType)RI_TYPE_INT32);
    EXPECT_EQ(d->args[1].u.i32, 42);
    EXPECT_EQ(RiAlignmentGet(), 8u);
}

} // namespace
