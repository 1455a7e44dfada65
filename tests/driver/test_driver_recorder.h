// A kernel with the driver module started, and recording test drivers: each
// instance logs the operations it receives, draws scan lines and lines into
// a small RGB picture of its own, and answers statuses a test sets.
#ifndef QUARN_TESTS_DRIVER_RECORDER_H
#define QUARN_TESTS_DRIVER_RECORDER_H

#include <cstring>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include "kernel/kernel_fixture.h"
#include "quarn/ridriver.h"
#include "quarn/risysthread.h"
#include "ridriver/drvint.h"

// The state behind one test driver: fields a test sets to steer the answers, and fields the
// handlers fill in for the test to inspect. The handlers read it on each call, so a test can
// change the answers at any time.
struct Recorder {
    static constexpr int W = 16, H = 16;
    std::vector<std::string> log;
    std::set<RtNat32> gives;          // codes the driver module gives; empty: every code it has
    // The first pair with a matching code wins, so a second pair for the same code has no effect.
    std::vector<std::pair<RtNat32, RtStatus>> answers; // status answered per code
    RtStatus defaultAnswer = 0;                          // for every other code
    RtNat32 capability = 0;
    // While this is false the capability control answers RI_NOTHING, which is different from
    // answering a capability of 0.
    bool answersCapability = false;
    RtNat32 width = 0, height = 0;
    RtInt32 channelAnswer = 1;
    // Grows together with the log, one entry per noted operation, but must be cleared separately.
    std::vector<RtDriver *> activeSeen; // the active driver at each operation
    std::vector<double> dashes;
    RtInt32 dashPairs = 0;
    RtNat8 colour[3] = {0, 0, 0};
    RtNat8 background[3] = {255, 255, 255};
    // Both ends are inclusive, so a last column of -1 is an empty window: rows that arrive before
    // an ImageBegin read and draw no pixels.
    RtInt32 x0 = 0, x1 = -1, y0 = 0, y1 = -1;
    RtNat8 pixels[H][W][3] = {};

    // Assigns a fresh object, so a newly added field is reset too as long as it has a default
    // value.
    void reset() { *this = Recorder(); }
    bool has(RtNat32 code) const { return gives.empty() || gives.count(code); }
    // A linear search over the few pairs a test sets, with defaultAnswer when no pair names the
    // code.
    RtStatus answer(RtNat32 code) const {
        for (auto &a : answers)
            if (a.first == code) return a.second;
        return defaultAnswer;
    }
    // Points outside the 16 by 16 picture are ignored, so tests may use larger windows; the log
    // still shows the full operation.
    void put(RtInt32 x, RtInt32 y, const RtNat8 *rgb) {
        if (x >= 0 && x < W && y >= 0 && y < H) memcpy(pixels[y][x], rgb, 3);
    }
    // Matches by prefix: counting "ImageBegin" would include "ImageBeginExt" lines as well.
    size_t count(const std::string &prefix) const {
        size_t n = 0;
        for (auto &l : log)
            if (l.rfind(prefix, 0) == 0) ++n;
        return n;
    }
};

// The driver module's state of the running context (the record it registers).
inline RtDriverModuleState *driverState() { return (RtDriverModuleState *)RiContext(RI_MODULE_DRIVER); }
inline RtDriver *activeDriver() { return driverState()->active; }

// The handlers are plain functions without a parameter for their state, so the state hangs on the
// template argument: each number gives a separate driver with its own recorder, name and function
// addresses.
template <int I> struct TestDriver {
    // One recorder per instantiation, living until the program ends. It therefore carries over
    // from test to test unless SetUp resets it.
    static Recorder &rec() {
        static Recorder r;
        return r;
    }
    // The string is static because callers keep only the pointer; a temporary would be gone once
    // this returns.
    static const char *name() {
        static const std::string n = "testdrv" + std::to_string(I);
        return n.c_str();
    }
    // Appends " a,b,c": one number at a time, since GCC 12 warns falsely
    // (-Wrestrict) about chains of string + inside loops.
    static void appendNumbers(std::string &line, std::initializer_list<long long> values) {
        // Only the first number is preceded by a space, so {1, 2} adds " 1,2" and pixels stay
        // apart in the line.
        char separator = ' ';
        for (long long v : values) {
            line += separator;
            line += std::to_string(v);
            separator = ',';
        }
    }
    // Each handler ends here. Its drawing is done by then, so a failure status set by a test
    // changes the answer but not the picture or the log.
    static RtStatus note(RtNat32 code, const std::string &line) {
        rec().log.push_back(line);
        rec().activeSeen.push_back(activeDriver());
        return rec().answer(code);
    }

    static RtStatus displayBegin() { return note(RI_DRIVER_DISPLAY_BEGIN, "DisplayBegin"); }
    static RtStatus displayEnd() { return note(RI_DRIVER_DISPLAY_END, "DisplayEnd"); }
    // Remembers the window because the scan handlers get no row length and work it out from x0 and
    // x1.
    static RtStatus imageBegin(RtInt32 a, RtInt32 b, RtInt32 c, RtInt32 d) {
        rec().x0 = a, rec().x1 = b, rec().y0 = c, rec().y1 = d;
        return note(RI_DRIVER_IMAGE_BEGIN, "ImageBegin " + std::to_string(a) + " " + std::to_string(b) + " " +
                                                std::to_string(c) + " " + std::to_string(d));
    }
    static RtStatus imageEnd() { return note(RI_DRIVER_IMAGE_END, "ImageEnd"); }
    static RtStatus clear() {
        // Fills the whole picture and not just the window, with the background last set, or white
        // after a reset.
        for (int y = 0; y < Recorder::H; ++y)
            for (int x = 0; x < Recorder::W; ++x) rec().put(x, y, rec().background);
        return note(RI_DRIVER_CLEAR, "Clear");
    }
    static RtStatus colourIndex(RtInt32 i) { return note(RI_DRIVER_COLOUR_INDEX, "ColourIndex " + std::to_string(i)); }
    static RtStatus colourRGBNat8(const RtNat8 *c) {
        memcpy(rec().colour, c, 3);
        return note(RI_DRIVER_COLOUR_RGB_NAT8, "ColourRGBNat8 " + std::to_string(c[0]) + " " + std::to_string(c[1]) +
                                                   " " + std::to_string(c[2]));
    }
    static RtStatus bgColourRGBNat8(const RtNat8 *c) {
        memcpy(rec().background, c, 3);
        return note(RI_DRIVER_BG_COLOUR_RGB_NAT8, "BGColourRGBNat8");
    }
    // The first pixel of the row belongs to column x0, not to column 0: in a window 5..8, column 6
    // is read from bytes 3 to 5.
    static RtStatus scanRGBNat8(RtInt32 y, const RtNat8 *row) {
        std::string line = "ScanRGBNat8 " + std::to_string(y);
        for (RtInt32 x = rec().x0; x <= rec().x1; ++x) {
            const RtNat8 *p = row + 3 * (x - rec().x0);
            rec().put(x, y, p);
            appendNumbers(line, {p[0], p[1], p[2]});
        }
        return note(RI_DRIVER_SCAN_RGB_NAT8, line);
    }
    // Logs the four channels but draws nothing, so a driver that receives RGBA rows must be
    // checked through its log and not its pixels.
    static RtStatus scanRGBANat8(RtInt32 y, const RtNat8 *row) {
        std::string line = "ScanRGBANat8 " + std::to_string(y);
        for (RtInt32 x = rec().x0; x <= rec().x1; ++x) {
            const RtNat8 *p = row + 4 * (x - rec().x0);
            appendNumbers(line, {p[0], p[1], p[2], p[3]});
        }
        return note(RI_DRIVER_SCAN_RGBA_NAT8, line);
    }
    static RtStatus line2(const RtInt32 *p, const RtInt32 *q) {
        // Bresenham, both ends included.
        RtInt32 x = p[0], y = p[1];
        const RtInt32 dx = std::abs(q[0] - x), sx = x < q[0] ? 1 : -1;
        const RtInt32 dy = -std::abs(q[1] - y), sy = y < q[1] ? 1 : -1;
        RtInt32 err = dx + dy;
        for (;;) {
            rec().put(x, y, rec().colour);
            // Tested after drawing and before stepping, so a line whose ends are the same point
            // draws one pixel and stops.
            if (x == q[0] && y == q[1]) break;
            // Both tests use the error from before the step, so one pass can move both ways. From
            // 0,15 to 15,10, dx is 15, dy is -5 and the error starts at 10: first e2 is 20 and
            // only x moves, to 1,15; then e2 is 10 and both move, to 2,14.
            const RtInt32 e2 = 2 * err;
            if (e2 >= dy) err += dy, x += sx;
            if (e2 <= dx) err += dx, y += sy;
        }
        return note(RI_DRIVER_LINE2, "Line2 " + std::to_string(p[0]) + "," + std::to_string(p[1]) + " " +
                                         std::to_string(q[0]) + "," + std::to_string(q[1]));
    }
    static RtStatus imagePrimitive(RtNat32 flags, RtInt32 count, void *data) {
        std::string line = "ImagePrimitive " + std::to_string(flags) + " " + std::to_string(count);
        // Only with bit 2 set is the first data pointer read as an array of point pointers. Other
        // flags, null data or a count below 1 leave just the flags and count in the line.
        if ((flags & 2) && data && count > 0) {
            const RtInt32 *const *pts = (const RtInt32 *const *)((void **)data)[0];
            for (RtInt32 i = 0; i < count; ++i) appendNumbers(line, {pts[i][0], pts[i][1]});
        }
        return note(RI_DRIVER_IMAGE_PRIMITIVE, line);
    }
    static RtStatus inputTest(RtImage *) { return note(RI_DRIVER_INPUT_TEST, "InputTest"); }
    static intptr_t bitBlt(void *) { return (intptr_t)note(RI_DRIVER_BIT_BLT, "BitBlt"); }
    static RtStatus textOutput(const char *t) { return note(RI_DRIVER_TEXT_OUTPUT, std::string("TextOutput ") + t); }
    static RtStatus linePattern(const RtFloat *d, RtInt32 pairs) {
        // Old dashes are dropped first, so a null pattern or a count below 1 leaves the list
        // empty, while dashPairs keeps the count exactly as it was passed.
        rec().dashes.clear();
        rec().dashPairs = pairs;
        if (d && pairs > 0)
            for (RtInt32 i = 0; i < 2 * pairs; ++i) rec().dashes.push_back(d[i]);
        return note(RI_DRIVER_LINE_PATTERN, "LinePattern");
    }
    // Returns the test's yes or no and not a status; the status from note is dropped, so an entry
    // in answers has no effect for this code.
    static RtInt32 channelSupported(RtInt32 type) {
        note(RI_DRIVER_CHANNEL_SUPPORTED, "ChannelSupported " + std::to_string(type));
        return rec().channelAnswer;
    }
    static RtStatus imageBeginExt(const RtImageLayout *, RtInt32 check) {
        return note(RI_DRIVER_IMAGE_BEGIN_EXT, "ImageBeginExt " + std::to_string(check));
    }

    // Maps a code to its handler with the type cast away, so each signature must match what the
    // driver module calls for that code. A new handler needs a case here, or the module is told
    // the driver lacks it.
    static RtFunc function(RtNat32 code) {
        switch (code) {
        case RI_DRIVER_DISPLAY_BEGIN: return (RtFunc)displayBegin;
        case RI_DRIVER_DISPLAY_END: return (RtFunc)displayEnd;
        case RI_DRIVER_IMAGE_BEGIN: return (RtFunc)imageBegin;
        case RI_DRIVER_IMAGE_END: return (RtFunc)imageEnd;
        case RI_DRIVER_CLEAR: return (RtFunc)clear;
        case RI_DRIVER_COLOUR_INDEX: return (RtFunc)colourIndex;
        case RI_DRIVER_COLOUR_RGB_NAT8: return (RtFunc)colourRGBNat8;
        case RI_DRIVER_BG_COLOUR_RGB_NAT8: return (RtFunc)bgColourRGBNat8;
        case RI_DRIVER_SCAN_RGB_NAT8: return (RtFunc)scanRGBNat8;
        case RI_DRIVER_LINE2: return (RtFunc)line2;
        case RI_DRIVER_INPUT_TEST: return (RtFunc)inputTest;
        case RI_DRIVER_BIT_BLT: return (RtFunc)bitBlt;
        case RI_DRIVER_TEXT_OUTPUT: return (RtFunc)textOutput;
        case RI_DRIVER_LINE_PATTERN: return (RtFunc)linePattern;
        // Given only when asked for by name in `gives`.
        case RI_DRIVER_SCAN_RGBA_NAT8: return rec().gives.count(code) ? (RtFunc)scanRGBANat8 : nullptr;
        case RI_DRIVER_IMAGE_PRIMITIVE: return rec().gives.count(code) ? (RtFunc)imagePrimitive : nullptr;
        case RI_DRIVER_CHANNEL_SUPPORTED: return rec().gives.count(code) ? (RtFunc)channelSupported : nullptr;
        case RI_DRIVER_IMAGE_BEGIN_EXT: return rec().gives.count(code) ? (RtFunc)imageBeginExt : nullptr;
        default: return nullptr;
        }
    }
    // Setting a function is refused. A code the driver does not give answers status 0 with a null
    // pointer, which is how the tests make the module use its replacements.
    static RtStatus getFunction(RtInt32 set, RtNat32 code, RtFunc *f) {
        if (set) return RI_ERR_BAD_ARG;
        *f = rec().has(code) ? function(code) : nullptr;
        return 0;
    }
    static RtStatus setControl(RtControlId id, const RtData *v) { // RtDriverControlSetProc
        // The comma makes this store the value and then return 0.
        if (id == RI_CONTROL_DRIVER_WIDTH) return rec().width = v->u.n32, 0;
        if (id == RI_CONTROL_DRIVER_HEIGHT) return rec().height = v->u.n32, 0;
        return RI_NOTHING;
    }
    // The value is zeroed first, so a control answered with RI_NOTHING does not leave old contents
    // behind.
    static RtStatus getControl(RtControlId id, RtData *v) {
        memset(v, 0, sizeof *v);
        switch (id) {
        case RI_CONTROL_DRIVER_NAME: v->type = RI_TYPE_STRING, v->u.str = (char *)name(); return 0;
        case RI_CONTROL_DRIVER_WIDTH: v->type = RI_TYPE_NAT32, v->u.n32 = rec().width; return 0;
        case RI_CONTROL_DRIVER_HEIGHT: v->type = RI_TYPE_NAT32, v->u.n32 = rec().height; return 0;
        case RI_CONTROL_DRIVER_CAPABILITY:
            if (!rec().answersCapability) return RI_NOTHING;
            v->type = RI_TYPE_BITFIELD, v->u.n32 = rec().capability;
            return 0;
        default: return RI_NOTHING;
        }
    }
    // Hands the module the driver's entry points one query at a time. A query without a case still
    // answers 0, with a zeroed value.
    static RtStatus query(RtNat32 q, RtData *a) {
        memset(a, 0, sizeof *a);
        switch (q) {
        case RI_QUERY_CONTROL_SET: a->type = RI_TYPE_FUNC, a->u.func = (RtFunc)setControl; break;
        case RI_QUERY_CONTROL_GET: a->type = RI_TYPE_FUNC, a->u.func = (RtFunc)getControl; break;
        case RI_QUERY_CALLBACK: a->type = RI_TYPE_FUNC, a->u.func = (RtFunc)getFunction; break;
        // The template number keeps the ids apart: 200, 201 and 202 for the three drivers the
        // fixture resets.
        case RI_QUERY_MODULE_ID: a->type = RI_TYPE_NAT32, a->u.n32 = 200 + I; break;
        case RI_QUERY_NAME: a->type = RI_TYPE_STRING, a->u.str = (char *)name(); break;
        default: break;
        }
        return 0;
    }
};

// A query function that answers nothing but its name.
inline RtStatus bareDriverQuery(RtNat32 q, RtData *a) {
    memset(a, 0, sizeof *a);
    // The comma joins both assignments into one statement, so both depend on the test for the name
    // query.
    if (q == RI_QUERY_NAME) a->type = RI_TYPE_STRING, a->u.str = (char *)"bare";
    return 0;
}

// One picture: a cleared window, float and byte rows, lines, points, a polyline.
inline void drawPicture(RtDriver *d) {
    // A null driver draws on the current one. The ASSERT below returns only from this function, so
    // a failed begin is recorded but does not stop the calling test.
    RtNat8 bg[3] = {10, 20, 30};
    RiDriverBGColourRGBNat8(d, bg);
    ASSERT_EQ(RiDriverImageBegin(d, 0, 15, 0, 15), 0u);
    RiDriverClear(d);
    RtFloat frow[16 * 3];
    RtNat8 brow[16 * 3];
    for (int x = 0; x < 16; ++x)
        for (int c = 0; c < 3; ++c) {
            // Stays within 0..1, so no channel is clamped: the largest is (15 * 16 + 2 * 5) / 255
            // = 250 / 255.
            frow[3 * x + c] = (x * 16 + c * 5) / 255.0;
            // Never goes below zero: the smallest is 255 - 15 * 7 - 2 = 148.
            brow[3 * x + c] = (RtNat8)(255 - x * 7 - c);
        }
    // Float rows fill 0 to 5 and byte rows 6 to 9. The lines and the point below use y from 10 to
    // 15, so these ten rows stay untouched and can be compared on their own.
    for (int y = 0; y < 6; ++y) EXPECT_EQ(RiDriverScanRGBFloat(d, y, frow), 0u);
    for (int y = 6; y < 10; ++y) EXPECT_EQ(RiDriverScanRGBNat8(d, y, brow), 0u);
    const RtFloat red[3] = {1, 0, 0};
    RiDriverColourRGBFloat(d, red);
    const RtInt32 a[2] = {0, 15}, b[2] = {15, 10}, c[2] = {3, 12};
    EXPECT_EQ(RiDriverLine2(d, a, b), 0u);
    EXPECT_EQ(RiDriverPoint2(d, c), 0u);
    RiDriverEdgeFlag(d, 0);
    const RtInt32 *poly[3] = {a, c, b};
    void *data[2] = {(void *)poly, nullptr};
    RiDriverImagePrimitive(d, 0x402, 3, data);
    EXPECT_EQ(RiDriverImageEnd(d), 0u);
}

class DriverTest : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        // The recorders outlive each test, so they are cleared before the module starts and a
        // driver can be created.
        TestDriver<0>::rec().reset();
        TestDriver<1>::rec().reset();
        TestDriver<2>::rec().reset();
        ASSERT_EQ(RiInstallModule(RiEntryDriver), 0u);
        ASSERT_EQ(RiSystemStart(), 0u);
        // As the kernel start does: creating a driver leaves the current one alone.
        RtData mode = makeNat32(1, RI_TYPE_BITFIELD);
        ASSERT_EQ(RiControlSet(RI_CONTROL_DRIVER_MODE, &mode), 0u);
        // Drops what the start reported, so a test sees only the diagnostics it causes itself.
        capturedDiagnostics().clear();
    }
    // Lets a test check that each dispatched call took its driver off the stack again.
    static RtInt32 depth() { return driverState()->stackDepth; }
    static RtDriver *nullDriver() { return RiDriverFindFromName(RI_DRIVER_NAME_NULL); }
};

#endif
