// Operation calls through the driver stack, the multiple driver's fan-out,
// the packed line pattern and line clipping.
#include <functional>
#include <random>

#include "test_driver_recorder.h"

namespace {

using D0 = TestDriver<0>;
using D1 = TestDriver<1>;
using D2 = TestDriver<2>;

// Pairs a dispatched call with the name that failure messages print. The driver is a parameter, so
// one list serves an explicit record as well as nullptr, which means the current driver.
struct Call {
    const char *name;
    std::function<void(RtDriver *)> run;
};

// Every dispatched call once, with arguments that the null driver, the
// fallbacks and the test drivers all accept as input.
std::vector<Call> everyCall() {
    // The arguments are static because the lambdas below capture nothing and run after everyCall
    // has returned. A local array would need a capture and would be gone by then. The storage is
    // shared by repeated runs of the list, so what one driver writes into text is still there for
    // the next.
    static RtNat8 bytes[4 * 4] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    static RtFloat doubles[4 * 4] = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
    static RtInt32 ints[4] = {1, 2, 3, 4};
    static RtInt32 p0[2] = {0, 0}, p1[2] = {3, 2};
    static RtFloat w0[4] = {0, 0, 0, 1}, w1[4] = {1, 1, 1, 1};
    // Two levels of pointers: prim[0] leads to pts, which leads to the end points p0 and p1. The
    // count 2 passed with prim in the ImagePrimitive entry matches the two entries of pts.
    static const RtInt32 *pts[2] = {p0, p1};
    static void *prim[2] = {(void *)pts, nullptr};
    static RtImageLayout layout = {0, 3, 0, 3, 1, 0, 0};
    static char text[16];
    static RtNat32 *cells;
    static RtFloat dashes[2] = {2, 3};
    // The list runs from top to bottom on one driver, so the order matters: DisplayBegin comes
    // first and DisplayEnd last, with ImageBegin ahead of the scan calls and ImageEnd after them.
    // A new entry belongs between these brackets.
    return {
        {"DisplayBegin", [](RtDriver *d) { RiDriverDisplayBegin(d); }},
        {"ImageBegin", [](RtDriver *d) { RiDriverImageBegin(d, 0, 3, 0, 3); }},
        {"Clear", [](RtDriver *d) { RiDriverClear(d); }},
        {"ColourIndex", [](RtDriver *d) { RiDriverColourIndex(d, 300); }},
        {"BGColourIndex", [](RtDriver *d) { RiDriverBGColourIndex(d, 3); }},
        {"ColourRGBNat8", [](RtDriver *d) { RiDriverColourRGBNat8(d, bytes); }},
        {"BGColourRGBNat8", [](RtDriver *d) { RiDriverBGColourRGBNat8(d, bytes); }},
        {"ColourRGBFloat", [](RtDriver *d) { RiDriverColourRGBFloat(d, doubles); }},
        {"BGColourRGBFloat", [](RtDriver *d) { RiDriverBGColourRGBFloat(d, doubles); }},
        {"ScanIndex", [](RtDriver *d) { RiDriverScanIndex(d, 0, ints); }},
        {"ScanRGBNat8", [](RtDriver *d) { RiDriverScanRGBNat8(d, 1, bytes); }},
        {"ScanRGBFloat", [](RtDriver *d) { RiDriverScanRGBFloat(d, 2, doubles); }},
        {"ScanRGBAFloat", [](RtDriver *d) { RiDriverScanRGBAFloat(d, 3, doubles); }},
        {"ScanRGBANat8", [](RtDriver *d) { RiDriverScanRGBANat8(d, 3, bytes); }},
        {"Point2", [](RtDriver *d) { RiDriverPoint2(d, p0); }},
        {"Point3", [](RtDriver *d) { RiDriverPoint3(d, w0); }},
        {"Point4", [](RtDriver *d) { RiDriverPoint4(d, w0); }},
        {"GetColourCell", [](RtDriver *d) { RiDriverGetColourCell(d, nullptr); }},
        {"TextInput", [](RtDriver *d) { RiDriverTextInput(d, text, sizeof text); }},
        {"TextOutput", [](RtDriver *d) { RiDriverTextOutput(d, "t"); }},
        {"InputData", [](RtDriver *d) { RiDriverInputData(d, nullptr); }},
        {"InputTest", [](RtDriver *d) { RiDriverInputTest(d, nullptr); }},
        {"CheckInterrupt", [](RtDriver *d) { RiDriverCheckInterrupt(d); }},
        {"Geometry", [](RtDriver *d) { RiDriverGeometry(d, nullptr); }},
        {"Line2", [](RtDriver *d) { RiDriverLine2(d, p0, p1); }},
        {"Line3", [](RtDriver *d) { RiDriverLine3(d, w0, w1); }},
        {"Line4", [](RtDriver *d) { RiDriverLine4(d, w0, w1); }},
        {"EdgeFlag", [](RtDriver *d) { RiDriverEdgeFlag(d, 2); }},
        {"ImageType", [](RtDriver *d) { RiDriverImageType(d, 2); }},
        {"Polygon3", [](RtDriver *d) { RiDriverPolygon3(d, nullptr, nullptr, nullptr); }},
        {"ImagePrimitive", [](RtDriver *d) { RiDriverImagePrimitive(d, 0x402, 2, prim); }},
        {"Refresh", [](RtDriver *d) { RiDriverRefresh(d); }},
        {"GetPointingDevice", [](RtDriver *d) { RiDriverGetPointingDevice(d, nullptr, nullptr, nullptr); }},
        {"NextPointingDevice",
         [](RtDriver *d) { RiDriverNextPointingDevice(d, nullptr, nullptr, nullptr, nullptr); }},
        {"Reset", [](RtDriver *d) { RiDriverReset(d); }},
        {"RtInitialise", [](RtDriver *d) { RiDriverRtInitialise(d); }},
        {"RtTerminate", [](RtDriver *d) { RiDriverRtTerminate(d); }},
        {"SetColourCells", [](RtDriver *d) { RiDriverSetColourCells(d, nullptr, &cells, 1); }},
        {"BitBlt", [](RtDriver *d) { RiDriverBitBlt(d, nullptr); }},
        {"PrimGeometry", [](RtDriver *d) { RiDriverPrimGeometry(d, nullptr); }},
        {"EdgeGeometry", [](RtDriver *d) { RiDriverEdgeGeometry(d, nullptr, nullptr); }},
        {"Update", [](RtDriver *d) { RiDriverUpdate(d, nullptr); }},
        {"LineThickness", [](RtDriver *d) { RiDriverLineThickness(d, 2.0); }},
        {"LinePattern", [](RtDriver *d) { RiDriverLinePattern(d, dashes, 1); }},
        {"PackedLinePattern", [](RtDriver *d) { RiDriverPackedLinePattern(d, 0xF0F0F0F0u, 32); }},
        {"ImageBeginExt", [](RtDriver *d) { RiDriverImageBeginExt(d, &layout, 1); }},
        {"ImageExt", [](RtDriver *d) { RiDriverImageExt(d, nullptr, 0, 3, 4, 1, bytes); }},
        {"ImageEndExt", [](RtDriver *d) { RiDriverImageEndExt(d, nullptr); }},
        {"ChannelSupported",
         [](RtDriver *d) {
             RtInt32 s;
             RiDriverChannelSupported(d, 0, &s);
         }},
        {"SetControl",
         [](RtDriver *d) {
             RtData v = makeNat32(4);
             RiDriverSetControl(d, RI_CONTROL_DRIVER_WIDTH, &v);
         }},
        {"GetControl",
         [](RtDriver *d) {
             RtData v{};
             RiDriverGetControl(d, RI_CONTROL_DRIVER_GAMMA, &v);
         }},
        {"ImageEnd", [](RtDriver *d) { RiDriverImageEnd(d); }},
        {"DisplayEnd", [](RtDriver *d) { RiDriverDisplayEnd(d); }},
    };
}

// Runs the list against several drivers and compares the stack after every single call, so a
// dispatch path that returns early without popping is caught at the call that did it, not at the
// end. The statuses are ignored on purpose, because refusals are part of what is exercised.
TEST_F(DriverTest, StackDepthIsUnchangedAfterEveryCallFailuresIncluded) {
    RtDriver *ok = RiDriverCreate(D0::query);
    RtDriver *failing = RiDriverCreate(D1::query);
    RtDriver *bare = RiDriverCreate(bareDriverQuery);
    // From here the second driver refuses its operations. The answer is set after RiDriverCreate,
    // so the record already exists when the refusals begin.
    D1::rec().defaultAnswer = RI_ERR_BAD_ARG;
    D1::rec().channelAnswer = 0;
    RtDriver *multiple = RiDriverFindFromName("ridrvmul");
    const RtInt32 before = depth();
    // At rest the stack holds one entry, the current driver's working copy. The later checks
    // compare with this value, so it is pinned first.
    ASSERT_EQ(before, 1);
    struct Target {
        const char *what;
        RtDriver *driver;
    };
    // The nullptr target goes through the current driver, while the other three are passed
    // explicitly without being current. Both ways of choosing a driver must leave the stack as it
    // was.
    for (const Target &t : {Target{"null (current)", nullptr}, Target{"ok", ok}, Target{"failing", failing},
                            Target{"bare", bare}})
        for (const Call &c : everyCall()) {
            c.run(t.driver);
            ASSERT_EQ(depth(), before) << c.name << " on " << t.what;
            // Depth alone would miss a stack of the right height with the wrong driver on top. The
            // entry expected at rest is the address of the working copy, not that of the driver's
            // record.
            ASSERT_EQ(activeDriver(), &driverState()->currentCopy) << c.name << " on " << t.what;
        }
    // Through the multiple driver to a succeeding and a failing child.
    ASSERT_EQ(RiDriverSet(ok), 0u);
    ASSERT_EQ(RiDriverEnable(failing), RI_ERR_BAD_ARG); // its DisplayBegin fails; it is enabled all the same
    ASSERT_EQ(RiDriverGet(), multiple);
    // The calls now nest: the multiple driver is dispatched first and then puts its children on
    // top in turn. A child that fails must be popped just like one that succeeds.
    for (const Call &c : everyCall()) {
        c.run(nullptr);
        ASSERT_EQ(depth(), before) << c.name << " through the multiple driver";
    }
    RiDriverSet(bare); // ends the failing child: its refusal is ORed into the answer
    EXPECT_EQ(depth(), before);
    // The refusal while the failing child was being ended does not keep the new driver from
    // becoming current.
    EXPECT_EQ(RiDriverGet(), bare);
}

// The test driver logs the byte form of the colour, so the float call is served by a fallback that
// converts the values and dispatches again. That inner call has to go to d. If it went to the
// current driver, which is the null driver here, D0's log would stay empty.
TEST_F(DriverTest, FallbackRunsForTheDispatchedDriverNotTheCurrentOne) {
    RtDriver *d = RiDriverCreate(D0::query);
    // One value below the range, one inside and one above: -0.1 is clamped to 0, 1.2 is clamped to
    // 255, and 0.5 must give 128. Cutting 0.5 * 255 = 127.5 down to 127 would fail.
    const RtFloat c[3] = {-0.1, 0.5, 1.2};
    EXPECT_EQ(RiDriverColourRGBFloat(d, c), 0u);
    ASSERT_EQ(D0::rec().log.size(), 1u);
    EXPECT_EQ(D0::rec().log[0], "ColourRGBNat8 0 128 255");
    EXPECT_EQ(D0::rec().activeSeen[0], d);
    EXPECT_EQ(RiDriverGet(), nullDriver());
}

// Setting a and then enabling b makes the multiple driver current, so a call with nullptr reaches
// both children.
TEST_F(DriverTest, MultipleDriverFansOutWithEachChildOnTop) {
    RtDriver *a = RiDriverCreate(D0::query);
    RtDriver *b = RiDriverCreate(D1::query);
    ASSERT_EQ(RiDriverSet(a), 0u);
    ASSERT_EQ(RiDriverEnable(b), 0u);
    const RtInt32 p[2] = {1, 1}, q[2] = {4, 2};
    EXPECT_EQ(RiDriverLine2(nullptr, p, q), 0u);
    ASSERT_EQ(D0::rec().count("Line2"), 1u);
    ASSERT_EQ(D1::rec().count("Line2"), 1u);
    // activeSeen records which driver was on top while the operation ran. Each child has to see
    // itself there, not the multiple driver, or a fallback inside the child would be sent to the
    // wrong place.
    EXPECT_EQ(D0::rec().activeSeen.back(), a);
    EXPECT_EQ(D1::rec().activeSeen.back(), b);
    // The index arrives reduced to eight bits: 300 - 256 = 44, the same for both children.
    EXPECT_EQ(RiDriverColourIndex(nullptr, 300), 0u);
    EXPECT_EQ(D0::rec().log.back(), "ColourIndex 44");
    EXPECT_EQ(D1::rec().log.back(), "ColourIndex 44");
    // Statuses are ORed.
    D1::rec().answers = {{RI_DRIVER_CLEAR, 0x100}};
    D0::rec().answers = {{RI_DRIVER_CLEAR, 0x2}};
    // 0x2 from the first child and 0x100 from the second give 0x102. The bits do not overlap, so a
    // result that kept just one child's status would show.
    EXPECT_EQ(RiDriverClear(nullptr), 0x102u);
}

TEST_F(DriverTest, MultipleDriverStopsWhereTheRuleSays) {
    RtDriver *a = RiDriverCreate(D0::query);
    RtDriver *b = RiDriverCreate(D1::query);
    ASSERT_EQ(RiDriverSet(a), 0u);
    ASSERT_EQ(RiDriverEnable(b), 0u);
    // One row of the table: the answers of the first and second child in the order they were
    // enabled, how often the second child is asked, and the status the caller gets.
    struct Case {
        RtNat32 code;
        RtStatus first, second;
        size_t secondCalls;
        RtStatus result;
    };
    // InputTest: until one answers 0. BitBlt: until one fails.
    for (const Case &c : {Case{RI_DRIVER_INPUT_TEST, 0, 0, 0, 0}, Case{RI_DRIVER_INPUT_TEST, 2, 0, 1, 0},
                          Case{RI_DRIVER_INPUT_TEST, 2, 0x100, 1, 0x102}, Case{RI_DRIVER_BIT_BLT, 0, 5, 1, 5},
                          Case{RI_DRIVER_BIT_BLT, 5, 0, 0, 5}, Case{RI_DRIVER_BIT_BLT, 0, 0, 1, 0}}) {
        // Both logs are emptied for each row, so the sizes checked below count the calls of this
        // row alone.
        D0::rec().log.clear();
        D1::rec().log.clear();
        D0::rec().answers = {{c.code, c.first}};
        D1::rec().answers = {{c.code, c.second}};
        RtStatus r = c.code == RI_DRIVER_INPUT_TEST ? RiDriverInputTest(nullptr, nullptr)
                                                    : (RtStatus)RiDriverBitBlt(nullptr, nullptr);
        // For InputTest, answers 2 and 0x100 are ORed to 0x102, but 2 followed by 0 gives 0: a
        // zero replaces what was collected before it. For BitBlt, a first answer of 5 is returned
        // at once and the second child is not called, while 0 followed by 5 asks both and returns
        // 5.
        EXPECT_EQ(r, c.result) << std::hex << c.code << " " << c.first << " " << c.second;
        EXPECT_EQ(D0::rec().log.size(), 1u);
        EXPECT_EQ(D1::rec().log.size(), c.secondCalls);
    }
    // Not sent on.
    EXPECT_EQ(RiDriverRtInitialise(nullptr), 258u);
    EXPECT_EQ(RiDriverUpdate(nullptr, nullptr), 258u);
    // EdgeFlag: the fallback sets the colour through the fan-out.
    EXPECT_EQ(RiDriverEdgeFlag(nullptr, 4), 0u);
    // Both children end with the same colour call, so the fallback's inner call went through the
    // multiple driver again instead of stopping at one child.
    EXPECT_EQ(D0::rec().log.back(), "ColourRGBNat8 0 0 0");
    EXPECT_EQ(D1::rec().log.back(), "ColourRGBNat8 0 0 0");
}

// Calls the multiple driver's own control functions directly, first without children and then with
// two, because the answers depend on whether there is a child to pass the control to.
TEST_F(DriverTest, MultipleDriverControls) {
    RtDriver *m = RiDriverFindFromName("ridrvmul");
    RtData v{};
    EXPECT_EQ(m->getControl(RI_CONTROL_DRIVER_FILE_SUFFIX, &v), 258u);
    EXPECT_EQ(m->setControl(RI_CONTROL_DRIVER_WIDTH, &v), 258u);
    // This control is answered even without children, and v, which started zeroed, comes back
    // typed as a NAT32.
    EXPECT_EQ(m->getControl(RI_CONTROL_DRIVER_NBUFFERS, &v), 0u);
    EXPECT_EQ(v.type, (RtType)RI_TYPE_NAT32);
    RtDriver *a = RiDriverCreate(D0::query);
    RtDriver *b = RiDriverCreate(D1::query);
    ASSERT_EQ(RiDriverSet(a), 0u);
    ASSERT_EQ(RiDriverEnable(b), 0u);
    RtData w = makeNat32(99);
    // Setting a control is passed to both children, and success here means that each has recorded
    // 99.
    EXPECT_EQ(m->setControl(RI_CONTROL_DRIVER_WIDTH, &w), 0u);
    EXPECT_EQ(D0::rec().width, 99u);
    EXPECT_EQ(D1::rec().width, 99u);
    EXPECT_EQ(m->setControl(RI_CONTROL_DRIVER_GAMMA, &w), RI_NOTHING); // every child refused
    RtData n{};
    // The name is the multiple driver's own, even while two children are enabled that have names
    // of their own.
    EXPECT_EQ(m->getControl(RI_CONTROL_DRIVER_NAME, &n), 0u);
    EXPECT_STREQ(n.u.str, "ridrvmul");
}

// Draws the same picture twice, once straight to D0 and once through the multiple driver to D1 and
// D2, then compares pixels and operation logs. Equal pixels alone could hide calls that were
// repeated or reordered.
TEST_F(DriverTest, OutputThroughTheMultipleDriverEqualsDirectOutput) {
    RtDriver *direct = RiDriverCreate(D0::query);
    RtDriver *c1 = RiDriverCreate(D1::query);
    RtDriver *c2 = RiDriverCreate(D2::query);
    ASSERT_EQ(RiDriverSet(direct), 0u);
    drawPicture(nullptr);
    // Making c1 current ends the direct driver's display, so the second picture does not add to
    // D0's pixels or log.
    ASSERT_EQ(RiDriverSet(c1), 0u);
    ASSERT_EQ(RiDriverEnable(c2), 0u);
    drawPicture(nullptr);
    // sizeof is taken from the member itself, so pixels has to stay an array for the whole picture
    // to be compared. As a pointer it would shrink the comparison to a few bytes.
    EXPECT_EQ(memcmp(D0::rec().pixels, D1::rec().pixels, sizeof D0::rec().pixels), 0);
    EXPECT_EQ(memcmp(D0::rec().pixels, D2::rec().pixels, sizeof D0::rec().pixels), 0);
    // The operation streams are the same too, DisplayBegin and DisplayEnd aside.
    auto drawing = [](const Recorder &r) {
        std::vector<std::string> out;
        // rfind with start position 0 can match just at the beginning of the string, so it works
        // as a prefix test: entries that start with "Display" are dropped and the rest keep their
        // order.
        for (auto &l : r.log)
            if (l.rfind("Display", 0) != 0) out.push_back(l);
        return out;
    };
    EXPECT_EQ(drawing(D0::rec()), drawing(D1::rec()));
    EXPECT_EQ(drawing(D0::rec()), drawing(D2::rec()));
    // Guards against an empty comparison: two pictures without any drawing would be equal as well.
    EXPECT_GT(D0::rec().count("Line2"), 3u);
}

// The 32 bits of the pattern are turned into run lengths that alternate on and off, beginning with
// an on run. A bit is worth length / 32, so with a length of 64 it counts 2.
TEST_F(DriverTest, PackedLinePatternBuildsDashPairs) {
    RtDriver *d = RiDriverCreate(D0::query);
    struct Case {
        RtNat32 pattern;
        double length;
        std::vector<double> dashes;
        // Counts on and off pairs, half the number of dashes. The two patterns without any change
        // of bit both leave dashes empty and differ only here: 0 for all bits clear, -1 for all
        // bits set.
        RtInt32 pairs;
    };
    for (const Case &c : {
             // The sixteen set bits and the sixteen clear bits form one pair. In the case
             // 0x00000005 below, two single on bits have one off bit between them and 29 others,
             // which gives 1, 1, 1, 29. For 0x80000001 the reused off run makes the dashes add up
             // to 124, not to the length of 64.
             Case{0x0000FFFFu, 32, {16, 16}, 1},
             Case{0xF0F0F0F0u, 32, {4, 4, 4, 4, 4, 4, 4, 4}, 4},
             Case{0x80000001u, 64, {2, 60, 2, 60}, 2}, // ends on: the first off run completes the pair
             Case{0x00000005u, 32, {1, 1, 1, 29}, 2},
             Case{0u, 32, {}, 0},
             Case{0xFFFFFFFFu, 32, {}, -1},
         }) {
        EXPECT_EQ(RiDriverPackedLinePattern(d, c.pattern, c.length), 0u);
        EXPECT_EQ(D0::rec().dashPairs, c.pairs) << std::hex << c.pattern;
        EXPECT_EQ(D0::rec().dashes, c.dashes) << std::hex << c.pattern;
    }
}

// The function returns 1 when part of the line is visible and 0 when nothing is, and it moves the
// end points in place. A rejected line keeps the coordinates it came with.
TEST_F(DriverTest, LineClipCutsToTheWindow) {
    // The window is kept by the module between calls and is not an argument of RiDriverLineClip,
    // so it has to be set first. Its limits are inclusive: 9 is still inside.
    ASSERT_EQ(RiDriverInitLineClip(0, 9, 0, 9), 0u);
    RtInt32 p[2] = {-5, 2}, q[2] = {-1, 8};
    EXPECT_EQ(RiDriverLineClip(p, q), 0);
    EXPECT_EQ(p[0], -5);
    EXPECT_EQ(q[0], -1);
    // A horizontal line that crosses the whole window is cut at both ends, from -10 to 0 and from
    // 20 to 9.
    RtInt32 a[2] = {-10, 5}, b[2] = {20, 5};
    EXPECT_EQ(RiDriverLineClip(a, b), 1);
    EXPECT_EQ(a[0], 0);
    EXPECT_EQ(b[0], 9);
    // A line of zero length has no direction to cut along. It counts as visible when its point is
    // inside and, as the next pair shows, as invisible when the point is outside.
    RtInt32 in[2] = {4, 4}, same[2] = {4, 4};
    EXPECT_EQ(RiDriverLineClip(in, same), 1);
    RtInt32 out[2] = {12, 4}, out2[2] = {12, 4};
    EXPECT_EQ(RiDriverLineClip(out, out2), 0);
    EXPECT_EQ(RiDriverLineClip(nullptr, b), 0);
}

// Clips many random segments and checks two properties of the result instead of fixed coordinates:
// both ends are in the window, and both are still close to the line that was asked for.
TEST_F(DriverTest, ClippedEndPointsLieOnTheWindowAndTheSegment) {
    std::mt19937 rng(testSeed());
    std::uniform_int_distribution<RtInt32> coord(-400, 400);
    // The window is off centre and reaches below zero in x, so cut positions of either sign occur,
    // where truncation toward zero rounds in different directions.
    const RtInt32 xmin = -30, xmax = 170, ymin = 5, ymax = 120;
    ASSERT_EQ(RiDriverInitLineClip(xmin, xmax, ymin, ymax), 0u);
    int visible = 0;
    for (int i = 0; i < 20000; ++i) {
        // The original ends are kept apart, because the clip overwrites p and q and the distance
        // below must be measured to the line as it was.
        const RtInt32 x0 = coord(rng), y0 = coord(rng), x1 = coord(rng), y1 = coord(rng);
        RtInt32 p[2] = {x0, y0}, q[2] = {x1, y1};
        if (!RiDriverLineClip(p, q)) continue;
        ++visible;
        for (const RtInt32 *e : {p, q}) {
            ASSERT_GE(e[0], xmin) << x0 << "," << y0 << " " << x1 << "," << y1;
            ASSERT_LE(e[0], xmax) << x0 << "," << y0 << " " << x1 << "," << y1;
            ASSERT_GE(e[1], ymin) << x0 << "," << y0 << " " << x1 << "," << y1;
            ASSERT_LE(e[1], ymax) << x0 << "," << y0 << " " << x1 << "," << y1;
            // Within one pixel of the original segment (truncation toward zero).
            const double dx = x1 - x0, dy = y1 - y0, len = std::hypot(dx, dy);
            // A segment of zero length would make the division below divide by zero, and it has no
            // line to measure against.
            if (len > 0) {
                // The cross product divided by the length is the perpendicular distance to the
                // line. For a line from 0,0 to 10,0 and a point at 4,1 it is |4 * 0 - 1 * 10| / 10
                // = 1. Truncation moves each coordinate by less than 1, so the distance stays
                // under the square root of 2, about 1.41, and the limit of 1.5 leaves a little
                // room.
                const double dist = std::fabs((e[0] - x0) * dy - (e[1] - y0) * dx) / len;
                ASSERT_LT(dist, 1.5) << x0 << "," << y0 << " " << x1 << "," << y1;
            }
        }
    }
    // Rejected segments skip the checks above, so this makes sure that enough of the 20000 were
    // visible for the loop to have tested something.
    EXPECT_GT(visible, 1000);
}

} // namespace
