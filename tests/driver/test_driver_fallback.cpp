// Operations built from other operations for drivers that lack them:
// colours and rows converted to bytes, points as lines, lines and polylines
// standing in for each other, reset, and buffered extended images.
#include "test_driver_recorder.h"

namespace {

using D0 = TestDriver<0>;
using D1 = TestDriver<1>;

// Keeps the order of arrival and takes both ScanRGBNat8 and ScanRGBANat8 lines, so a test can
// compare rows without counting the ImageBegin or colour lines logged between them.
std::vector<std::string> scans(const Recorder &r) {
    std::vector<std::string> out;
    for (auto &l : r.log)
        if (l.rfind("Scan", 0) == 0) out.push_back(l);
    return out;
}

// Follows one float row through three states: no image begun (256 for both row kinds), a ten-pixel
// window (0, with the row converted to bytes), and a window without pixels (2 for RGB, 258 for
// RGBA).
TEST_F(DriverTest, FloatRowsNeedAnImageAndConvertTheWindowsPixels) {
    RtDriver *d = RiDriverCreate(D0::query);
    RtFloat row[10 * 3];
    // Two of the channels lie outside 0..1 to show the clamping: -0.1 ends as 0 and 1.2 as 255,
    // while 0.5 * 255 = 127.5 is rounded up to 128.
    const RtFloat pixel[3] = {-0.1, 0.5, 1.2};
    for (int i = 0; i < 30; ++i) row[i] = pixel[i % 3];
    EXPECT_EQ(RiDriverScanRGBFloat(d, 0, row), 256u);
    EXPECT_EQ(RiDriverScanRGBAFloat(d, 0, row), 256u);
    // Both ends of the window count, so 0..9 is ten pixels and the driver reads exactly the 30
    // floats that row holds.
    ASSERT_EQ(RiDriverImageBegin(d, 0, 9, 0, 0), 0u);
    EXPECT_EQ(RiDriverScanRGBFloat(d, 0, row), 0u);
    ASSERT_EQ(scans(D0::rec()).size(), 1u);
    std::string expected = "ScanRGBNat8 0";
    for (int i = 0; i < 10; ++i) expected += " 0,128,255";
    EXPECT_EQ(scans(D0::rec())[0], expected);
    // An empty window.
    ASSERT_EQ(RiDriverImageBegin(d, 5, 4, 0, 0), 0u);
    EXPECT_EQ(RiDriverScanRGBFloat(d, 0, row), 2u);
    EXPECT_EQ(RiDriverScanRGBAFloat(d, 0, row), 258u);
    EXPECT_EQ(RiDriverScanRGBANat8(d, 0, (const RtNat8 *)row), 258u);
}

// Checks where a row ends up when the driver has RGB bytes only and when it has RGBA bytes too.
// The alpha 0.25 tells the paths apart: 0.25 * 255 = 63.75 arrives as 64, or not at all.
TEST_F(DriverTest, RowsEndInTheRowsTheDriverHas) {
    const RtFloat rgba[8] = {1, 0.5, 0, 0.25, 0, 0, 1, 1};
    const RtNat8 bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Only RGB bytes: alpha is dropped.
    D0::rec().gives = {RI_DRIVER_SCAN_RGB_NAT8, RI_DRIVER_IMAGE_BEGIN};
    // The gives set is filled before the driver is created, because getFunction reads it at the
    // moment a code is asked for; a later change could not take back a handler already handed out.
    RtDriver *rgb = RiDriverCreate(D0::query);
    ASSERT_EQ(RiDriverImageBegin(rgb, 0, 1, 0, 0), 0u);
    EXPECT_EQ(RiDriverScanRGBAFloat(rgb, 0, rgba), 0u);
    EXPECT_EQ(RiDriverScanRGBANat8(rgb, 1, bytes), 0u);
    EXPECT_EQ(scans(D0::rec()), (std::vector<std::string>{"ScanRGBNat8 0 255,128,0 0,0,255", "ScanRGBNat8 1 1,2,3 5,6,7"}));
    // With RGBA bytes: float RGBA rows keep their alpha.
    D1::rec().gives = {RI_DRIVER_SCAN_RGB_NAT8, RI_DRIVER_SCAN_RGBA_NAT8, RI_DRIVER_IMAGE_BEGIN};
    RtDriver *rgbaDrv = RiDriverCreate(D1::query);
    ASSERT_EQ(RiDriverImageBegin(rgbaDrv, 0, 1, 0, 0), 0u);
    EXPECT_EQ(RiDriverScanRGBAFloat(rgbaDrv, 0, rgba), 0u);
    EXPECT_EQ(scans(D1::rec()), (std::vector<std::string>{"ScanRGBANat8 0 255,128,0,64 0,0,255,255"}));
}

// Tests the two operations standing in for each other: a driver with only ImagePrimitive gets a
// line as a two-point primitive, and a driver with only Line2 gets a polyline as one line per pair
// of neighbouring points.
TEST_F(DriverTest, LineThroughImagePrimitiveAndPolylineThroughLines) {
    D0::rec().gives = {RI_DRIVER_IMAGE_PRIMITIVE};
    RtDriver *prim = RiDriverCreate(D0::query);
    const RtInt32 a[2] = {1, 2}, b[2] = {3, 4}, c[2] = {7, 1};
    EXPECT_EQ(RiDriverLine2(prim, a, b), 0u);
    // The recorder prints the flags in decimal, so 1026 is the 0x402 used for the polylines below.
    EXPECT_EQ(D0::rec().log, std::vector<std::string>{"ImagePrimitive 1026 2 1,2 3,4"});

    D1::rec().gives = {RI_DRIVER_LINE2};
    RtDriver *lines = RiDriverCreate(D1::query);
    const RtInt32 *pts[3] = {a, b, c};
    // The first entry points to an array of point pointers, not to packed coordinates; the
    // recorder's imagePrimitive reads the same shape.
    void *data[2] = {(void *)pts, nullptr};
    struct Case {
        RtNat32 flags;
        RtInt32 count;
        RtStatus result;
        size_t lines;
    };
    // Three points make two lines, and one or zero points succeed without drawing. Adding 0x200 to
    // the flags or leaving out the 2 answers 258, and a negative count is refused; none of these
    // may reach Line2.
    for (const Case &k : {Case{0x402, 3, 0, 2}, Case{0x402, 1, 0, 0}, Case{0x402, 0, 0, 0},
                          Case{0x602, 3, 258, 0}, Case{0x400, 3, 258, 0}, Case{0x402, -1, RI_ERR_BAD_ARG, 0}}) {
        D1::rec().log.clear();
        EXPECT_EQ(RiDriverImagePrimitive(lines, k.flags, k.count, data), k.result) << k.flags << " " << k.count;
        EXPECT_EQ(D1::rec().log.size(), k.lines) << k.flags << " " << k.count;
    }
    D1::rec().log.clear();
    // The loop above compares only the number of lines, so this run checks their order and that
    // the middle point 3,4 ends one line and starts the next.
    RiDriverImagePrimitive(lines, 0x402, 3, data);
    EXPECT_EQ(D1::rec().log, (std::vector<std::string>{"Line2 1,2 3,4", "Line2 3,4 7,1"}));
}

TEST_F(DriverTest, PointAsALineKeepsTheLinesStatus) {
    D0::rec().gives = {RI_DRIVER_LINE2};
    RtDriver *d = RiDriverCreate(D0::query);
    const RtInt32 p[2] = {5, 6};
    EXPECT_EQ(RiDriverPoint2(d, p), 0u);
    EXPECT_EQ(D0::rec().log, std::vector<std::string>{"Line2 5,6 5,6"});
    // The recorder looks up its answers on each call, so this changes the status of a driver that
    // already exists.
    D0::rec().answers = {{RI_DRIVER_LINE2, RI_ERR_BAD_ARG}};
    EXPECT_EQ(RiDriverPoint2(d, p), RI_ERR_BAD_ARG); // a failed line is not a drawn point
    // The reserved operation is wrapped: it marks point mode and calls the saved handler.
    EXPECT_NE(d->savedReserved5, nullptr);
    RtDriverModuleState *s = driverState();
    // The push below writes to the driver stack directly, so there must be room for it first.
    ASSERT_LT(s->stackDepth + 1, s->stackCapacity);
    s->stack[s->stackDepth++] = s->active = d; // as a dispatched call would
    EXPECT_EQ(((RtDrvOpPointer)d->slot[RI_DRIVER_SLOT(RI_DRIVER_RESERVED_5)])(nullptr), 0u);
    // The decrement comes before the subtraction: with a depth of 3 after the push, the depth
    // becomes 2 and stack[1], the driver below d, is active again. This needs an entry under the
    // pushed one.
    s->active = s->stack[--s->stackDepth - 1];
    EXPECT_EQ(d->pointMode, 1u);
}

// Edge flags arrive as colours, 2 as black and 1 as mid grey, and a reset arrives as DisplayEnd
// followed by DisplayBegin.
TEST_F(DriverTest, EdgeFlagAndResetEmulations) {
    RtDriver *d = RiDriverCreate(D0::query);
    EXPECT_EQ(RiDriverEdgeFlag(d, 2), 0u);
    EXPECT_EQ(RiDriverEdgeFlag(d, 1), 0u);
    EXPECT_EQ(D0::rec().log, (std::vector<std::string>{"ColourRGBNat8 0 0 0", "ColourRGBNat8 128 128 128"}));
    D0::rec().log.clear();
    // The two halves answer different bits so that the merged result shows both: 0x100 and 0x2
    // give 0x102, and neither status hides the other.
    D0::rec().answers = {{RI_DRIVER_DISPLAY_END, 0x100}, {RI_DRIVER_DISPLAY_BEGIN, 0x2}};
    EXPECT_EQ(RiDriverReset(d), 0x102u);
    EXPECT_EQ(D0::rec().log, (std::vector<std::string>{"DisplayEnd", "DisplayBegin"}));
    // Clearing the log leaves activeSeen alone, so entry 0 belongs to the first edge flag's colour
    // call: d was the active driver while its own handler ran.
    EXPECT_EQ(D0::rec().activeSeen[0], d);
}

// ---- Extended images ----

RtImageLayout layout4(RtNat32 flush, RtInt32 type = 0) { return RtImageLayout{0, 3, 0, 3, flush, type, 0}; }

// Sends one full row of the layout4 window, four pixels of three bytes, all with the value v so
// that the log shows which row arrived. A failure prints y.
void sendRow(RtDriver *d, RtInt32 y, RtNat8 v) {
    RtNat8 row[12];
    memset(row, v, sizeof row);
    EXPECT_EQ(RiDriverImageExt(d, nullptr, 0, y, 4, 1, row), 0u) << y;
}

// Without a RiDriverImageBeginExt before them, the block and the end each answer a status of their
// own instead of 0.
TEST_F(DriverTest, ExtendedImageBeforeABeginAnswers18) {
    RtDriver *d = RiDriverCreate(D0::query);
    RtNat8 row[12] = {};
    EXPECT_EQ(RiDriverImageExt(d, nullptr, 0, 0, 4, 1, row), 18u);
    EXPECT_EQ(RiDriverImageEndExt(d, nullptr), 0x20000010u);
}

// With flush set to 1, rows are held until the ones above them are there. They come in as 3, 2, 1,
// 0 and reach the driver as 0, 1, 2, 3.
TEST_F(DriverTest, BufferedRowsArriveTopDown) {
    RtDriver *d = RiDriverCreate(D0::query);
    ASSERT_EQ(RiDriverImageBegin(d, 0, 3, 0, 3), 0u);
    RtImageLayout l = layout4(1);
    ASSERT_EQ(RiDriverImageBeginExt(d, &l, 0), 0u);
    EXPECT_EQ(d->extMode, 3u);
    // Row 0 is still missing after this loop, so nothing may have been sent yet; its arrival then
    // releases all four at once.
    for (RtInt32 y = 3; y >= 1; --y) sendRow(d, y, (RtNat8)y);
    EXPECT_TRUE(scans(D0::rec()).empty());
    sendRow(d, 0, 0);
    EXPECT_EQ(scans(D0::rec()), (std::vector<std::string>{"ScanRGBNat8 0 0,0,0 0,0,0 0,0,0 0,0,0",
                                                          "ScanRGBNat8 1 1,1,1 1,1,1 1,1,1 1,1,1",
                                                          "ScanRGBNat8 2 2,2,2 2,2,2 2,2,2 2,2,2",
                                                          "ScanRGBNat8 3 3,3,3 3,3,3 3,3,3 3,3,3"}));
    // The rows have already gone out, so the end must not send them again; it only gives up the
    // shared buffer, leaving the nesting at 0 and the row pointer null.
    EXPECT_EQ(RiDriverImageEndExt(d, nullptr), 0u);
    EXPECT_EQ(scans(D0::rec()).size(), 4u);
    EXPECT_EQ(driverState()->ext.nesting, 0);
    EXPECT_EQ(driverState()->ext.rows, nullptr);
}

TEST_F(DriverTest, WithoutFlushAllRowsArriveAtTheEnd) {
    RtDriver *d = RiDriverCreate(D0::query);
    ASSERT_EQ(RiDriverImageBegin(d, 0, 3, 0, 3), 0u);
    RtImageLayout l = layout4(0);
    ASSERT_EQ(RiDriverImageBeginExt(d, &l, 0), 0u);
    sendRow(d, 2, 2);
    sendRow(d, 0, 0);
    // A block outside the window is refused.
    RtNat8 block[12 * 2] = {};
    // The window is 0..3 both ways. This block would end at column 5, the next at row 4, and the
    // last starts at column -1; being refused, they leave rows 0 and 2 as they were.
    EXPECT_EQ(RiDriverImageExt(d, nullptr, 2, 0, 4, 1, block), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiDriverImageExt(d, nullptr, 0, 3, 4, 2, block), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiDriverImageExt(d, nullptr, -1, 0, 1, 1, block), RI_ERR_BAD_ARG);
    EXPECT_TRUE(scans(D0::rec()).empty());
    EXPECT_EQ(RiDriverImageEndExt(d, nullptr), 0u);
    // Rows never written are skipped; rows past the last written one are not sent.
    EXPECT_EQ(scans(D0::rec()), (std::vector<std::string>{"ScanRGBNat8 0 0,0,0 0,0,0 0,0,0 0,0,0",
                                                          "ScanRGBNat8 2 2,2,2 2,2,2 2,2,2 2,2,2"}));
}

// Type 1 is not among the types the fallback accepts. The begin still answers 0 but puts the
// driver in mode 2, where rows are taken and dropped, so a caller can run its whole sequence
// without the driver seeing an operation.
TEST_F(DriverTest, RefusedPixelTypeDropsTheImage) {
    RtDriver *d = RiDriverCreate(D0::query);
    RtImageLayout l = layout4(1, 1);
    EXPECT_EQ(RiDriverImageBeginExt(d, &l, 0), 0u);
    EXPECT_EQ(d->extMode, 2u);
    sendRow(d, 0, 1);
    EXPECT_EQ(RiDriverImageEndExt(d, nullptr), 0u);
    EXPECT_EQ(driverState()->ext.nesting, 0);
    EXPECT_TRUE(D0::rec().log.empty());
}

TEST_F(DriverTest, DriverWithCapabilityEightTakesRowsDirectly) {
    // SetUp set this mode to 1, which leaves the current driver alone on creation; with 0 the new
    // driver becomes current, so the earlier one is fetched first to be put back.
    RtData mode = makeNat32(0, RI_TYPE_BITFIELD);
    ASSERT_EQ(RiControlSet(RI_CONTROL_DRIVER_MODE, &mode), 0u);
    RtDriver *null = RiDriverGet();
    D0::rec().answersCapability = true;
    D0::rec().capability = 0x8;
    RtDriver *d = RiDriverCreate(D0::query);
    ASSERT_EQ(RiDriverSet(null), 0u); // creation made it current
    ASSERT_EQ(RiDriverImageBegin(d, 0, 3, 0, 3), 0u);
    RtImageLayout l = layout4(0);
    ASSERT_EQ(RiDriverImageBeginExt(d, &l, 0), 0u);
    EXPECT_EQ(d->extMode, 1u);
    // The begin passes the layout's size on through the width and height controls: 3 - 0 + 1 = 4
    // for each.
    EXPECT_EQ(D0::rec().width, 4u);
    EXPECT_EQ(D0::rec().height, 4u);
    // In mode 1 the row goes straight through, although flush is 0 and rows 0 and 1 were never
    // sent.
    sendRow(d, 2, 9);
    EXPECT_EQ(scans(D0::rec()), std::vector<std::string>{"ScanRGBNat8 2 9,9,9 9,9,9 9,9,9 9,9,9"});
    EXPECT_EQ(RiDriverImageEndExt(d, nullptr), 0u);
    EXPECT_EQ(d->extMode, 0u);
}

// A null driver means the current one, here both drivers together. Each begin adds to the nesting,
// so the one row buffer lives until the second end brings the count from 2 back to 0.
TEST_F(DriverTest, TwoDriversShareOneRowBuffer) {
    RtDriver *a = RiDriverCreate(D0::query);
    RtDriver *b = RiDriverCreate(D1::query);
    ASSERT_EQ(RiDriverSet(a), 0u);
    ASSERT_EQ(RiDriverEnable(b), 0u);
    ASSERT_EQ(RiDriverImageBegin(nullptr, 0, 3, 0, 3), 0u);
    RtImageLayout l = layout4(1);
    ASSERT_EQ(RiDriverImageBeginExt(nullptr, &l, 0), 0u);
    EXPECT_EQ(driverState()->ext.nesting, 2);
    for (RtInt32 y = 3; y >= 0; --y) sendRow(nullptr, y, (RtNat8)(10 + y));
    EXPECT_EQ(scans(D0::rec()).size(), 4u);
    EXPECT_EQ(scans(D0::rec()), scans(D1::rec()));
    EXPECT_EQ(RiDriverImageEndExt(nullptr, nullptr), 0u);
    EXPECT_EQ(driverState()->ext.nesting, 0);
    EXPECT_EQ(driverState()->ext.rows, nullptr);
    EXPECT_EQ(scans(D0::rec()).size(), 4u);
    EXPECT_EQ(scans(D1::rec()).size(), 4u);
}

// The shared buffer has the size of the first image, 4 by 4. A 100 by 100 layout is therefore
// refused, and its row 90 must be dropped rather than written past the buffer.
TEST_F(DriverTest, ADifferentLayoutCannotJoinABufferedImage) {
    RtDriver *a = RiDriverCreate(D0::query);
    RtDriver *b = RiDriverCreate(D1::query);
    RtImageLayout small = layout4(0);
    RtImageLayout large = {0, 99, 0, 99, 0, 0, 0};
    ASSERT_EQ(RiDriverImageBeginExt(a, &small, 0), 0u);
    EXPECT_EQ(RiDriverImageBeginExt(b, &large, 0), RI_ERR_BAD_ARG);
    EXPECT_EQ(b->extMode, 2u);
    RtNat8 row[100 * 3] = {};
    EXPECT_EQ(RiDriverImageExt(b, nullptr, 0, 90, 100, 1, row), 0u); // dropped, nothing written
    EXPECT_EQ(RiDriverImageEndExt(b, nullptr), 0u);
    // Both images are ended, also the refused one, and the nesting must still come out at 0.
    EXPECT_EQ(RiDriverImageEndExt(a, nullptr), 0u);
    EXPECT_EQ(driverState()->ext.nesting, 0);
}

// With a last argument of 1 the driver is first asked about the pixel type. An answer of 0 keeps
// ImageBeginExt from it while the caller still gets 0; an answer of 1 lets the call through.
TEST_F(DriverTest, ChannelTestRefusalKeepsTheImageFromTheDriver) {
    D0::rec().gives = {RI_DRIVER_CHANNEL_SUPPORTED, RI_DRIVER_IMAGE_BEGIN_EXT, RI_DRIVER_DISPLAY_BEGIN};
    D0::rec().channelAnswer = 0;
    RtDriver *d = RiDriverCreate(D0::query);
    ASSERT_EQ(RiDriverSet(d), 0u);
    RtImageLayout l = layout4(0);
    EXPECT_EQ(RiDriverImageBeginExt(nullptr, &l, 1), 0u);
    EXPECT_EQ(D0::rec().count("ImageBeginExt"), 0u);
    D0::rec().channelAnswer = 1;
    EXPECT_EQ(RiDriverImageBeginExt(nullptr, &l, 1), 0u);
    EXPECT_EQ(D0::rec().count("ImageBeginExt"), 1u);
    // Starts at a value the handler does not answer, so the 1 found afterwards must have been
    // written by the call.
    RtInt32 supported = -1;
    EXPECT_EQ(RiDriverChannelSupported(d, 5, &supported), 0u);
    EXPECT_EQ(supported, 1);
    EXPECT_EQ(RiDriverImageBeginExt(nullptr, nullptr, 1), RI_ERR_BAD_ARG);
}

// The bare driver gives no functions, so the answers come from the module itself. The loop also
// tries -1 and the gaps 1, 2, 6 and 7, which must give 0 with a status of 0.
TEST_F(DriverTest, ChannelFallbackAcceptsTheFourPixelTypes) {
    RtDriver *d = RiDriverCreate(bareDriverQuery);
    for (RtInt32 type = -1; type < 8; ++type) {
        RtInt32 s = -1;
        EXPECT_EQ(RiDriverChannelSupported(d, type, &s), 0u);
        EXPECT_EQ(s, (type == 0 || type == 3 || type == 4 || type == 5) ? 1 : 0) << type;
    }
}

} // namespace
