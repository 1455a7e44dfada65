// The movie module's queries, controls, callbacks and execute ids, and the
// strip sizing rule.
#include "qtvr/qtvr_fixture.h"

namespace {

using QtvrControls = QtvrTest;

// Calls the module's entry point directly with one reused answer block. Each query overwrites the
// member that the next check reads, so a query left unanswered would show the previous answer.
TEST_F(QtvrControls, QueriesNameTheModule) {
    RtData a{};
    RiEntryQuickTimeVR(RI_QUERY_MODULE_ID, &a);
    EXPECT_EQ(a.u.n32, 80u);
    RiEntryQuickTimeVR(RI_QUERY_NAME, &a);
    EXPECT_STREQ(a.u.str, "riqtvr");
    RiEntryQuickTimeVR(RI_QUERY_INTERFACE_VERSION, &a);
    EXPECT_EQ(a.u.n32, 8u);
    RiEntryQuickTimeVR(RI_QUERY_VERSION, &a);
    EXPECT_EQ(a.u.n32, 0x07041319u);
}

// Reads the controls before anything sets them, so the table pins the defaults that the other
// tests in this file start from, such as the initial pan of 180 and the width of 2496.
TEST_F(QtvrControls, DefaultsAnswerWithTheirTypes) {
    struct Row {
        RtControlId id;
        RtType type;
        // A double holds both kinds of default exactly; the loop compares it with u.d for floats
        // and with u.n32 for the naturals, the enum and the booleans.
        double value;
    };
    const Row rows[] = {
        {RI_CONTROL_QTVR_PAN_START, RI_TYPE_FLOAT, 0},       {RI_CONTROL_QTVR_PAN_END, RI_TYPE_FLOAT, 360},
        {RI_CONTROL_QTVR_PAN_INITIAL, RI_TYPE_FLOAT, 180},   {RI_CONTROL_QTVR_PAN_STEPS, RI_TYPE_NAT32, 36},
        {RI_CONTROL_QTVR_TILT_START, RI_TYPE_FLOAT, -90},    {RI_CONTROL_QTVR_TILT_END, RI_TYPE_FLOAT, 90},
        {RI_CONTROL_QTVR_TILT_INITIAL, RI_TYPE_FLOAT, 0},    {RI_CONTROL_QTVR_TILT_STEPS, RI_TYPE_NAT32, 19},
        {RI_CONTROL_QTVR_RENDERER, RI_TYPE_ENUM, 0x200001},  {RI_CONTROL_QTVR_DISPLAY_WIDTH, RI_TYPE_NAT32, 440},
        {RI_CONTROL_QTVR_DISPLAY_HEIGHT, RI_TYPE_NAT32, 220}, {RI_CONTROL_QTVR_STRIP_COUNT, RI_TYPE_NAT32, 32},
        {RI_CONTROL_QTVR_PANORAMA_WIDTH, RI_TYPE_NAT32, 2496}, {RI_CONTROL_QTVR_PANORAMA_LEVEL, RI_TYPE_NAT32, 0},
        {RI_CONTROL_QTVR_ZOOM, RI_TYPE_NAT32, 0},            {RI_CONTROL_QTVR_PANORAMA_TILT, RI_TYPE_FLOAT, 0},
        {RI_CONTROL_QTVR_LIGHTS_FOLLOW, RI_TYPE_BOOLEAN, 0}, {RI_CONTROL_QTVR_RESET_BOUNDS, RI_TYPE_BOOLEAN, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.id);
        RtData v = get(r.id);
        EXPECT_EQ(v.type, r.type);
        EXPECT_EQ(r.type == RI_TYPE_FLOAT ? v.u.d : (double)v.u.n32, r.value);
    }
    // Stream and text are pointers and do not fit the table. The stream starts as standard output
    // and the information text as null.
    EXPECT_EQ(get(RI_CONTROL_QTVR_STREAM).u.ptr, (void *)stdout);
    EXPECT_EQ(get(RI_CONTROL_QTVR_INFORMATION).u.str, nullptr);
}

// The rows run in order on one module state, so an ignored row expects what an earlier row left
// behind: level 11 still reads 3, and zooms 0 and 101 still read 50. Moving a row can change what
// the later ones must expect.
TEST_F(QtvrControls, SizeRulesRoundAndIgnore) {
    struct Row {
        RtControlId id;
        RtNat32 value;
        RtControlId readBack;
        RtNat32 expected;
    };
    // The strip counts read back divide 2496: 100 falls to 96 (26 columns each), and 78 already
    // fits (32 each). The widths are multiples of 1248: 3000 falls to 2 x 1248 = 2496 and 4000 to
    // 3 x 1248 = 3744, while 100 is raised to 2496. Setting level 3 is seen through the width, 5 x
    // 1248 = 6240.
    const Row rows[] = {
        {RI_CONTROL_QTVR_STRIP_COUNT, 100, RI_CONTROL_QTVR_STRIP_COUNT, 96},
        {RI_CONTROL_QTVR_STRIP_COUNT, 0, RI_CONTROL_QTVR_STRIP_COUNT, 12},
        {RI_CONTROL_QTVR_STRIP_COUNT, 5000, RI_CONTROL_QTVR_STRIP_COUNT, 1248},
        {RI_CONTROL_QTVR_STRIP_COUNT, 78, RI_CONTROL_QTVR_STRIP_COUNT, 78},
        {RI_CONTROL_QTVR_PANORAMA_WIDTH, 3000, RI_CONTROL_QTVR_PANORAMA_WIDTH, 2496},
        {RI_CONTROL_QTVR_PANORAMA_WIDTH, 4000, RI_CONTROL_QTVR_PANORAMA_WIDTH, 3744},
        {RI_CONTROL_QTVR_PANORAMA_WIDTH, 30000, RI_CONTROL_QTVR_PANORAMA_WIDTH, 3744}, // ignored
        {RI_CONTROL_QTVR_PANORAMA_WIDTH, 100, RI_CONTROL_QTVR_PANORAMA_WIDTH, 2496},
        {RI_CONTROL_QTVR_PANORAMA_LEVEL, 3, RI_CONTROL_QTVR_PANORAMA_WIDTH, 6240},
        {RI_CONTROL_QTVR_PANORAMA_LEVEL, 11, RI_CONTROL_QTVR_PANORAMA_LEVEL, 3}, // ignored
        {RI_CONTROL_QTVR_DISPLAY_WIDTH, 2, RI_CONTROL_QTVR_DISPLAY_WIDTH, 4},
        {RI_CONTROL_QTVR_DISPLAY_HEIGHT, 0, RI_CONTROL_QTVR_DISPLAY_HEIGHT, 4},
        {RI_CONTROL_QTVR_ZOOM, 50, RI_CONTROL_QTVR_ZOOM, 50},
        {RI_CONTROL_QTVR_ZOOM, 0, RI_CONTROL_QTVR_ZOOM, 50},   // ignored
        {RI_CONTROL_QTVR_ZOOM, 101, RI_CONTROL_QTVR_ZOOM, 50}, // ignored
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << r.id << " " << std::dec << r.value);
        // Rounded and ignored values both answer 0, so only reading back tells what became of
        // them.
        EXPECT_EQ(setNat(r.id, r.value), 0u);
        EXPECT_EQ(get(r.readBack).u.n32, r.expected);
    }
    // A panorama tilt out of range is ignored with status 0, unlike the pan and tilt limits of the
    // next test, which answer 18.
    EXPECT_EQ(setReal(RI_CONTROL_QTVR_PANORAMA_TILT, 95), 0u);
    EXPECT_EQ(get(RI_CONTROL_QTVR_PANORAMA_TILT).u.d, 0.0);
    EXPECT_EQ(setReal(RI_CONTROL_QTVR_PANORAMA_TILT, -30), 0u);
    EXPECT_EQ(get(RI_CONTROL_QTVR_PANORAMA_TILT).u.d, -30.0);
}

// The limits are checked against each other at each set, so start, initial and end must stay in
// order. The rows are judged against the defaults 0, 180, 360 and -90, 0, 90, which hold
// throughout the loop because a refused set stores nothing.
TEST_F(QtvrControls, PanAndTiltRefusalsAnswer18AndChangeNothing) {
    struct Row {
        RtControlId id;
        double value;
    };
    const Row refused[] = {
        {RI_CONTROL_QTVR_PAN_START, 200},   // above the initial pan
        {RI_CONTROL_QTVR_PAN_START, -30},   // 330: above the initial pan
        {RI_CONTROL_QTVR_PAN_END, 170},     // below the initial pan
        {RI_CONTROL_QTVR_PAN_INITIAL, NAN}, // not a number
        {RI_CONTROL_QTVR_TILT_START, -95},  {RI_CONTROL_QTVR_TILT_START, 91},
        {RI_CONTROL_QTVR_TILT_END, 95},     {RI_CONTROL_QTVR_TILT_INITIAL, -90.5},
    };
    for (const Row &r : refused) {
        SCOPED_TRACE(testing::Message() << std::hex << r.id << " " << r.value);
        // Read afresh for each row, so the check does not depend on the defaults.
        const double before = get(r.id).u.d;
        EXPECT_EQ(setReal(r.id, r.value), 18u);
        EXPECT_EQ(get(r.id).u.d, before);
    }
    // A movie needs at least one step in each direction, so zero is refused and the old count
    // stays.
    EXPECT_EQ(setNat(RI_CONTROL_QTVR_PAN_STEPS, 0), 18u);
    EXPECT_EQ(setNat(RI_CONTROL_QTVR_TILT_STEPS, 0), 18u);
    EXPECT_EQ(get(RI_CONTROL_QTVR_PAN_STEPS).u.n32, 36u);
    // Tilt start above the tilt end, and an initial tilt outside the range.
    ASSERT_EQ(setReal(RI_CONTROL_QTVR_TILT_END, 40), 0u);
    // With the end at 40, a start of 50 would turn the range round and an initial tilt of 45 would
    // lie outside it. Both values were acceptable under the default end of 90.
    EXPECT_EQ(setReal(RI_CONTROL_QTVR_TILT_START, 50), 18u);
    EXPECT_EQ(setReal(RI_CONTROL_QTVR_TILT_INITIAL, 45), 18u);
    // -30 is 330: taken once the initial pan and the pan end are at least 330.
    ASSERT_EQ(setReal(RI_CONTROL_QTVR_PAN_INITIAL, 340), 0u);
    // The initial pan had to be raised first. At 180 the same value was refused in the table
    // above, because it is brought to 330 before it is compared.
    EXPECT_EQ(setReal(RI_CONTROL_QTVR_PAN_START, -30), 0u);
    EXPECT_EQ(get(RI_CONTROL_QTVR_PAN_START).u.d, 330.0);
    // Two full turns come back as 360 and not as 0, since an end of 0 would lie below the start.
    EXPECT_EQ(setReal(RI_CONTROL_QTVR_PAN_END, 720), 0u);
    EXPECT_EQ(get(RI_CONTROL_QTVR_PAN_END).u.d, 360.0);
}

// The module must keep its own copy of the text: the caller's buffer is changed after the set, and
// the stored text still reads first. A null string removes the text and does not store an empty
// one.
TEST_F(QtvrControls, TextsAreCopiedReplacedAndCleared) {
    char text[] = "first";
    ASSERT_EQ(set(RI_CONTROL_QTVR_INFORMATION, makeString(text)), 0u);
    text[0] = 'X';
    EXPECT_STREQ(get(RI_CONTROL_QTVR_INFORMATION).u.str, "first");
    ASSERT_EQ(set(RI_CONTROL_QTVR_INFORMATION, makeString("second")), 0u);
    EXPECT_STREQ(get(RI_CONTROL_QTVR_INFORMATION).u.str, "second");
    ASSERT_EQ(set(RI_CONTROL_QTVR_INFORMATION, makeString(nullptr)), 0u);
    EXPECT_EQ(get(RI_CONTROL_QTVR_INFORMATION).u.str, nullptr);
}

// Replacing the stream does not close the old one, so the file stays the caller's and is closed at
// the end. Null cannot be stored this way; it selects standard output.
TEST_F(QtvrControls, StreamNullStoresStandardOutput) {
    FILE *f = fopen(path("x.mov").c_str(), "wb");
    ASSERT_EQ(set(RI_CONTROL_QTVR_STREAM, makePointer(f)), 0u);
    EXPECT_EQ(get(RI_CONTROL_QTVR_STREAM).u.ptr, (void *)f);
    ASSERT_EQ(set(RI_CONTROL_QTVR_STREAM, makePointer(nullptr)), 0u);
    EXPECT_EQ(get(RI_CONTROL_QTVR_STREAM).u.ptr, (void *)stdout);
    fclose(f);
}

// The refusals differ by call: controls answer 18, execute and callback set answer RI_ERR_BAD_ARG,
// and callback get answers null. The known callback ids for strip size and the two movie kinds
// already hold the module's own functions, whereas the frame callback is set by the test.
TEST_F(QtvrControls, UnknownIdsAreRefused) {
    RtData v = makeNat32(1);
    EXPECT_EQ(RiControlSet(0x500018u, &v), 18u);
    EXPECT_EQ(RiControlGet(0x500018u, &v), 18u);
    EXPECT_EQ(RiExecute(0x500003u), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiCallBackGet(0x500002u), nullptr);
    EXPECT_EQ(RiCallBackSet(0x500400u, (RtFunc)paintFrame), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiCallBackGet(RI_CALLBACK_QTVR_STRIP_SIZE), (RtFunc)RiQuickTimeVRCalcPanoramicMovieStripSize);
    EXPECT_EQ(RiCallBackGet(RI_CALLBACK_QTVR_PANORAMIC), (RtFunc)RiQuickTimeVRPanoramicMovie);
    EXPECT_EQ(RiCallBackGet(RI_CALLBACK_QTVR_OBJECT), (RtFunc)RiQuickTimeVRObjectMovie);
    ASSERT_EQ(RiCallBackSet(RI_CALLBACK_QTVR_FRAME, (RtFunc)paintFrame), 0u);
    EXPECT_EQ(RiCallBackGet(RI_CALLBACK_QTVR_FRAME), (RtFunc)paintFrame);
}

TEST_F(QtvrControls, StripSizeRule) {
    struct Row {
        double fov;
        RtBoolean fit;
        RtNat32 height, width;
    };
    // fov 5.78: 78 x tan(2.89) / tan(5.625) = 39.98, so 40 high; fitted
    // 40 wide and 1600 / 78 = 20.51, so 21 high.
    const Row rows[] = {{90, 0, 792, 78}, {90, 1, 792, 78}, {5.78, 0, 40, 78}, {5.78, 1, 21, 40}};
    // At 90 degrees the height is 78 x tan(45) / tan(5.625) = 791.9, so 792, and fitting changes
    // nothing. The strip width 78 is the default 2496 / 32, and 5.625 is half of one strip's 360 /
    // 32 degrees.
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.fov << " fit " << r.fit);
        RtNat32 h = 0, w = 0;
        EXPECT_EQ(RiQuickTimeVRCalcPanoramicMovieStripSize(640, 480, r.fov, r.fit, &h, &w), 0u);
        EXPECT_EQ(h, r.height);
        EXPECT_EQ(w, r.width);
    }
    RtNat32 h = 0;
    // Either output pointer may be the missing one, and each case answers 2.
    EXPECT_EQ(RiQuickTimeVRCalcPanoramicMovieStripSize(640, 480, 90, 0, &h, nullptr), 2u);
    EXPECT_EQ(RiQuickTimeVRCalcPanoramicMovieStripSize(640, 480, 90, 0, nullptr, &h), 2u);
}

// Time stamps count local seconds from 1904 in 32 bits.
TEST_F(QtvrControls, TimeStampsAreLocalSecondsFrom1904) {
    struct Row {
        const char *zone;
        int64_t unix;
        RtNat32 expected;
    };
    // The offset 2082844800 is 24107 days of 86400 seconds, from 1904 to 1970. The 2040 row sums
    // to 4322844800, past 32 bits, and wraps to 27877504.
    const Row rows[] = {
        {"UTC", 0, 2082844800u},                           // 1970-01-01
        {"UTC", 1700000000, 3782844800u},                  // 2023-11-14 22:13:20
        {"CET-1", 1700000000, 3782848400u},                // an hour east of UTC
        {"UTC", 2240000000LL, (RtNat32)(2240000000LL + 2082844800LL - 4294967296LL)}, // 2040: wraps
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.zone);
        setenv("TZ", r.zone, 1);
        // The C library picks up the changed TZ only through this call, so it must come between
        // setenv and the time stamp.
        tzset();
        EXPECT_EQ(RiQuickTimeVRTimeStamp(r.unix), r.expected);
    }
    // The zone belongs to the whole process, so it is put back to the fixture's UTC.
    setenv("TZ", "UTC", 1);
    tzset();
}

} // namespace
