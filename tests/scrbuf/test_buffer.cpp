// Screen buffers: defaults, controls and their refusals, the window in both
// addressing modes, plane allocation with memory accounting, precision,
// clearing, copying and destruction.
#include <cmath>

#include "quarn/risysthread.h"
#include "scrbuf/scrbuf_fixture.h"

namespace {

// Checks screen buffers through their public calls: each test sets up a buffer, makes a call and
// compares the status, the diagnostics and what can be read back. Where a refusal is expected, the
// captured diagnostics are cleared just before it, so that numbers() holds only what that step
// reported. Two kinds of buffer matter throughout. One that comes straight from
// RiScreenBufferCreate takes its size from its window, while one from make() has a fixed size and
// a window inside it. Memory is checked as a difference from the record without planes, and the
// last tests shrink a window after its planes were made.
TEST_F(ScreenBufferTest, NewBufferAnswersTheDefaults) {
    RtScreenBuffer *b = adopt(RiScreenBufferCreate());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(get(b, RI_CONTROL_SCREEN_BUFFER_WIDTH).u.n32, 20u);
    EXPECT_EQ(get(b, RI_CONTROL_SCREEN_BUFFER_HEIGHT).u.n32, 20u);
    EXPECT_EQ(get(b, RI_CONTROL_SCREEN_BUFFER_WEIGHT).u.d, 0.5);
    EXPECT_EQ(get(b, RI_CONTROL_SCREEN_BUFFER_STENCIL_REF).u.n8, 1u);
    EXPECT_EQ(get(b, RI_CONTROL_SCREEN_BUFFER_STENCIL_MASK).u.n8, 255u);
    EXPECT_EQ(get(b, RI_CONTROL_SCREEN_BUFFER_ACCUMULATE_FUNC).u.n32, RI_SCREEN_BUFFER_ADD_WEIGHTED);
    EXPECT_EQ(get(b, RI_CONTROL_SCREEN_BUFFER_STENCIL_PASS_OP).u.n32, RI_SCREEN_BUFFER_REPLACE);
    EXPECT_EQ(get(b, RI_CONTROL_SCREEN_BUFFER_STENCIL_FUNC).u.n32, RI_SCREEN_BUFFER_NONE);
    EXPECT_EQ(get(b, RI_CONTROL_SCREEN_BUFFER_PLANE_MEMORY).u.n32, 0u);
    // Starts at a value that is not the answer, so a call that left the mask alone would fail the
    // next check.
    RtBitfield mask = 99;
    EXPECT_EQ(RiScreenBufferCheckContents(b, &mask), 0u);
    EXPECT_EQ(mask, 0u);
    const RtScreenBufferWindow w = window(b);
    EXPECT_EQ(w.x0, 0u);
    // The last column of 20 is 19, as window ends are inclusive.
    EXPECT_EQ(w.x1, 19u);
    EXPECT_EQ(w.y1, 19u);
}

// One row of the table below: a control, the value it must refuse and the single diagnostic that
// goes with it.
struct Refusal {
    const char *name;
    RtControlId id;
    RtNat32 value;
    RtInt32 diagnostic;
};

TEST_F(ScreenBufferTest, RefusedControlsKeepTheirFields) {
    const Refusal cases[] = {
        {"width 0", RI_CONTROL_SCREEN_BUFFER_WIDTH, 0, 720},
        {"height 0", RI_CONTROL_SCREEN_BUFFER_HEIGHT, 0, 719},
        {"depth test without depth", RI_CONTROL_SCREEN_BUFFER_DEPTH_TEST, 1, 721},
        {"alpha composite without alpha", RI_CONTROL_SCREEN_BUFFER_ALPHA_COMPOSITE, 1, 722},
        {"stencil test without stencil", RI_CONTROL_SCREEN_BUFFER_STENCIL_TEST, 1, 723},
        {"unknown control", 0x450006u, 1, 725},
    };
    for (const Refusal &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new buffer: it has no planes, so the three tests lack theirs, and its
        // size is the known 20 by 20.
        RtScreenBuffer *b = adopt(RiScreenBufferCreate());
        capturedDiagnostics().clear();
        EXPECT_EQ(set(b, c.id, c.value), RI_ERR_BAD_ARG);
        EXPECT_EQ(numbers(), std::vector<RtInt32>{c.diagnostic});
        // All five fields are read after every case, so a refusal that disturbed a different field
        // would show as well.
        EXPECT_EQ(get(b, RI_CONTROL_SCREEN_BUFFER_WIDTH).u.n32, 20u);
        EXPECT_EQ(get(b, RI_CONTROL_SCREEN_BUFFER_HEIGHT).u.n32, 20u);
        EXPECT_EQ(get(b, RI_CONTROL_SCREEN_BUFFER_DEPTH_TEST).u.n32, 0u);
        EXPECT_EQ(get(b, RI_CONTROL_SCREEN_BUFFER_ALPHA_COMPOSITE).u.n32, 0u);
        EXPECT_EQ(get(b, RI_CONTROL_SCREEN_BUFFER_STENCIL_TEST).u.n32, 0u);
    }
}

// The pair is checked as a whole. With 640 and 0 only the height is wrong, yet the diagnostics for
// height (719) and width (720) both appear.
TEST_F(ScreenBufferTest, SizeWithAZeroReportsBothAndChangesNothing) {
    RtScreenBuffer *b = adopt(RiScreenBufferCreate());
    const RtNat32 size[2] = {640, 0};
    RtData v = makePointer((void *)size);
    capturedDiagnostics().clear();
    EXPECT_EQ(RiScreenBufferSetControl(b, RI_CONTROL_SCREEN_BUFFER_SIZE, &v), RI_ERR_BAD_ARG);
    EXPECT_EQ(numbers(), (std::vector<RtInt32>{719, 720}));
    // The valid half is not applied either: the width stays 20, not 640.
    EXPECT_EQ(get(b, RI_CONTROL_SCREEN_BUFFER_WIDTH).u.n32, 20u);
    RtData none = makePointer(nullptr);
    EXPECT_EQ(RiScreenBufferSetControl(b, RI_CONTROL_SCREEN_BUFFER_SIZE, &none), RI_ERR_BAD_ARG);
    // The size pair can only be set; reading it back goes through the separate width and height
    // controls.
    RtData out{};
    EXPECT_EQ(RiScreenBufferGetControl(b, RI_CONTROL_SCREEN_BUFFER_SIZE, &out), RI_ERR_BAD_ARG);
}

TEST_F(ScreenBufferTest, MemoryIsReadOnlyAndCountsThePlanes) {
    RtScreenBuffer *b = make(10, 10);
    // The record without planes is the baseline for every sum below; its own size is not fixed by
    // the test.
    const RtNat32 record = recordSize(b);
    EXPECT_GT(record, 0u);
    capturedDiagnostics().clear();
    // Writing the memory control returns 0 and changes nothing. Only the diagnostic tells the
    // caller that the value was ignored.
    EXPECT_EQ(set(b, RI_CONTROL_SCREEN_BUFFER_MEMORY, 5), 0u);
    EXPECT_EQ(numbers(), std::vector<RtInt32>{1164});
    EXPECT_EQ(recordSize(b), record);
    ASSERT_EQ(RiScreenBufferAllocateData(b, RI_SCREEN_BUFFER_PLANE_COLOUR), 0u);
    // 100 pixels of three 8-byte doubles make 2400 bytes.
    EXPECT_EQ(recordSize(b), record + 2400);
    ASSERT_EQ(RiScreenBufferAllocateData(b, RI_SCREEN_BUFFER_PLANE_ALL), 0u);
    // Asking for all planes adds only the missing ones, so colour is counted once. Alpha and depth
    // take 8 bytes a pixel and stencil takes 1.
    EXPECT_EQ(recordSize(b), record + 2400 + 800 + 800 + 100);
    ASSERT_EQ(RiScreenBufferSetPrecision(b, RI_SCREEN_BUFFER_PLANE_COLOUR, RI_SCREEN_BUFFER_RGBE), 0u);
    // An RGBE pixel packs its colour into 4 bytes, so 2400 becomes 400.
    EXPECT_EQ(recordSize(b), record + 400 + 800 + 800 + 100);
    ASSERT_EQ(RiScreenBufferSetPrecision(b, RI_SCREEN_BUFFER_PLANE_ALPHA, RI_SCREEN_BUFFER_NAT8), 0u);
    // Alpha drops from 8 bytes a pixel to 1, and depth keeps its 800.
    EXPECT_EQ(recordSize(b), record + 400 + 100 + 800 + 100);
    EXPECT_EQ(set(b, RI_CONTROL_SCREEN_BUFFER_WIDTH, 20), 0u);
    // Doubling the width doubles every plane at the precision it already has: 200 pixels give 800
    // for RGBE colour, 200 for byte alpha, 1600 for depth and 200 for stencil.
    EXPECT_EQ(recordSize(b), record + 800 + 200 + 1600 + 200);
    ASSERT_EQ(RiScreenBufferDeallocateData(b, RI_SCREEN_BUFFER_PLANE_ALL), 0u);
    EXPECT_EQ(recordSize(b), record);
}

TEST_F(ScreenBufferTest, OnlyAChangedSizeResetsTheWindow) {
    RtScreenBuffer *b = make(40, 30);
    ASSERT_EQ(setWindow(b, 2, 9, 3, 7), 0u);
    // The width is already 40, so the window 2..9 survives.
    EXPECT_EQ(set(b, RI_CONTROL_SCREEN_BUFFER_WIDTH, 40), 0u);
    EXPECT_EQ(window(b).x1, 9u);
    // One column more resets the window on both axes: y returns to 0..29 although the height did
    // not change.
    EXPECT_EQ(set(b, RI_CONTROL_SCREEN_BUFFER_WIDTH, 41), 0u);
    const RtScreenBufferWindow w = window(b);
    EXPECT_EQ(w.x0, 0u);
    EXPECT_EQ(w.x1, 40u);
    EXPECT_EQ(w.y0, 0u);
    EXPECT_EQ(w.y1, 29u);
}

TEST_F(ScreenBufferTest, ResizingWithPlanesReinitialisesTheOldWindow) {
    RtScreenBuffer *b = make(20, 20, RI_SCREEN_BUFFER_PLANE_ALL);
    RtData c = colour(0.25, 0.5, 0.75);
    ASSERT_EQ(RiScreenBufferSetPixel(b, RI_SCREEN_BUFFER_PLANE_COLOUR, 3, 4, &c), 0u);
    RtData z = makeDouble(2.0, RI_TYPE_FLOAT);
    // One call writes the same value into depth and alpha, because the mask names both.
    ASSERT_EQ(RiScreenBufferSetPixel(b, RI_SCREEN_BUFFER_PLANE_DEPTH | RI_SCREEN_BUFFER_PLANE_ALPHA, 3, 4, &z), 0u);
    setStencil(b, 3, 4, 7);
    // Only the height grows, and pixel (3, 4) lies inside the old size, yet its contents are not
    // carried over.
    ASSERT_EQ(set(b, RI_CONTROL_SCREEN_BUFFER_HEIGHT, 30), 0u);
    EXPECT_EQ(window(b).y1, 29u);
    EXPECT_EQ(colourAt(b, 3, 4), (std::array<RtDouble, 3>{0, 0, 0}));
    // Each plane returns to its own starting value: colour and stencil to 0, alpha to 1 and depth
    // to 1e20.
    EXPECT_EQ(floatAt(b, RI_SCREEN_BUFFER_PLANE_ALPHA, 3, 4), 1.0);
    EXPECT_EQ(floatAt(b, RI_SCREEN_BUFFER_PLANE_DEPTH, 3, 4), 1e20);
    EXPECT_EQ(stencilAt(b, 3, 4), 0u);
    EXPECT_EQ(floatAt(b, RI_SCREEN_BUFFER_PLANE_DEPTH, 19, 29), floatAt(b, RI_SCREEN_BUFFER_PLANE_DEPTH, 19, 29));
}

TEST_F(ScreenBufferTest, TestsNeedTheirPlanesAndGoWithThem) {
    RtScreenBuffer *b = make(8, 8);
    // Refused only for want of the plane: the same call succeeds once depth is allocated.
    EXPECT_EQ(set(b, RI_CONTROL_SCREEN_BUFFER_DEPTH_TEST, 1), RI_ERR_BAD_ARG);
    ASSERT_EQ(RiScreenBufferAllocateData(b, RI_SCREEN_BUFFER_PLANE_DEPTH | RI_SCREEN_BUFFER_PLANE_ALPHA |
                                                RI_SCREEN_BUFFER_PLANE_STENCIL),
              0u);
    EXPECT_EQ(set(b, RI_CONTROL_SCREEN_BUFFER_DEPTH_TEST, 1), 0u);
    EXPECT_EQ(set(b, RI_CONTROL_SCREEN_BUFFER_ALPHA_COMPOSITE, 1), 0u);
    EXPECT_EQ(set(b, RI_CONTROL_SCREEN_BUFFER_STENCIL_TEST, 1), 0u);
    ASSERT_EQ(RiScreenBufferDeallocateData(b, RI_SCREEN_BUFFER_PLANE_DEPTH | RI_SCREEN_BUFFER_PLANE_ALPHA |
                                                  RI_SCREEN_BUFFER_PLANE_STENCIL),
              0u);
    // Freeing a plane also switches off the test that reads it, so no test stays on without its
    // plane.
    EXPECT_EQ(get(b, RI_CONTROL_SCREEN_BUFFER_DEPTH_TEST).u.n32, 0u);
    EXPECT_EQ(get(b, RI_CONTROL_SCREEN_BUFFER_ALPHA_COMPOSITE).u.n32, 0u);
    EXPECT_EQ(get(b, RI_CONTROL_SCREEN_BUFFER_STENCIL_TEST).u.n32, 0u);
}

TEST_F(ScreenBufferTest, UnknownFunctionsAreKeptButSelectNone) {
    RtScreenBuffer *b = make(4, 1, RI_SCREEN_BUFFER_PLANE_COLOUR);
    // An unknown function reports RI_ERR_UNSUPPORTED, but unlike the refused controls above the
    // value is stored all the same.
    EXPECT_EQ(set(b, RI_CONTROL_SCREEN_BUFFER_ACCUMULATE_FUNC, 0x450077u), RI_ERR_UNSUPPORTED);
    EXPECT_EQ(get(b, RI_CONTROL_SCREEN_BUFFER_ACCUMULATE_FUNC).u.n32, 0x450077u);
    // No function selected: accumulated rows store the incoming values.
    ASSERT_EQ(set(b, RI_CONTROL_SCREEN_BUFFER_ACCUMULATE, 1), 0u);
    auto r = row(4, {0.5, 0.5, 0.5});
    // The row is written twice to tell storing from adding: a plain sum would read 1.0 instead of
    // 0.5.
    ASSERT_EQ(RiScreenBufferSetScanRGBFloat(b, 0, r.data()), 0u);
    ASSERT_EQ(RiScreenBufferSetScanRGBFloat(b, 0, r.data()), 0u);
    EXPECT_EQ(colourAt(b, 2, 0)[0], 0.5);
}

// One window request and its outcome: the status, the diagnostics in the order they are reported
// and the window found afterwards. Windows are written x0, x1, y0, y1.
struct WindowCase {
    const char *name;
    RtScreenBufferWindow window;
    RtStatus status;
    std::vector<RtInt32> diagnostics;
    RtScreenBufferWindow after;
};

// An x1 of 0 asks for the whole buffer whatever the other values are, here 5 and 9 for y. The
// checks do not stop at the first failure: 50..45 is both past the buffer and reversed, so it
// reports 716 and 717.
TEST_F(ScreenBufferTest, WindowsInFullSizeAddressing) {
    const WindowCase cases[] = {
        {"x1 0 resets", {0, 0, 5, 9}, 0, {}, {0, 39, 0, 29}},
        {"inside", {5, 9, 2, 7}, 0, {}, {5, 9, 2, 7}},
        {"past the buffer", {5, 40, 2, 7}, RI_ERR_BAD_ARG, {716}, {1, 2, 3, 4}},
        {"x1 below x0", {9, 5, 2, 7}, RI_ERR_BAD_ARG, {717}, {1, 2, 3, 4}},
        {"y1 below y0", {5, 9, 7, 2}, RI_ERR_BAD_ARG, {718}, {1, 2, 3, 4}},
        {"both refused", {50, 45, 2, 7}, RI_ERR_BAD_ARG, {716, 717}, {1, 2, 3, 4}},
    };
    for (const WindowCase &c : cases) {
        SCOPED_TRACE(c.name);
        RtScreenBuffer *b = make(40, 30);
        // The starting window differs from the full one, so a refusal that keeps it cannot be
        // mistaken for a reset. Its four distinct numbers would also show swapped fields.
        ASSERT_EQ(setWindow(b, 1, 2, 3, 4), 0u);
        capturedDiagnostics().clear();
        EXPECT_EQ(RiScreenBufferSetSubImage(b, &c.window), c.status);
        EXPECT_EQ(numbers(), c.diagnostics);
        const RtScreenBufferWindow w = window(b);
        EXPECT_EQ(std::vector<RtNat32>({w.x0, w.x1, w.y0, w.y1}),
                  std::vector<RtNat32>({c.after.x0, c.after.x1, c.after.y0, c.after.y1}));
        // With a fixed size, the window never alters the width the buffer reports.
        EXPECT_EQ(get(b, RI_CONTROL_SCREEN_BUFFER_WIDTH).u.n32, 40u);
    }
    const CapturedDiagnostic *d = nullptr;
    RtScreenBuffer *b = make(40, 30);
    capturedDiagnostics().clear();
    // 40 is the first column outside, since the last valid index is 39.
    ASSERT_EQ(setWindow(b, 5, 40, 2, 7), RI_ERR_BAD_ARG);
    ASSERT_NE(d = lastDiagnostic(716), nullptr);
    std::vector<RtNat32> args;
    for (const RtData &a : d->args) args.push_back(a.u.n32);
    // The diagnostic carries the four window values as requested, followed by the width and height
    // they were checked against.
    EXPECT_EQ(args, (std::vector<RtNat32>{5, 40, 2, 7, 40, 30}));
}

TEST_F(ScreenBufferTest, AWindowOnANewBufferBecomesItsSize) {
    // The size control is deliberately not used here: make() would give the buffer a fixed size,
    // and the window would no longer determine it.
    RtScreenBuffer *b = adopt(RiScreenBufferCreate());
    const RtNat32 before = recordSize(b);
    ASSERT_EQ(setWindow(b, 3, 12, 1, 5), 0u);
    // Columns 3..12 are 10 and rows 1..5 are 5, counting both ends.
    EXPECT_EQ(get(b, RI_CONTROL_SCREEN_BUFFER_WIDTH).u.n32, 10u);
    EXPECT_EQ(get(b, RI_CONTROL_SCREEN_BUFFER_HEIGHT).u.n32, 5u);
    // There are no planes yet, so the new size costs no memory.
    EXPECT_EQ(recordSize(b), before);
    // The planes made now hold only the window.
    ASSERT_EQ(RiScreenBufferAllocateData(b, RI_SCREEN_BUFFER_PLANE_COLOUR), 0u);
    // 50 pixels of 24 bytes make 1200; storage for the default 20 by 20 would be 9600.
    EXPECT_EQ(recordSize(b), before + 10 * 5 * 24);
}

TEST_F(ScreenBufferTest, PrecisionOfColourAlphaDepthAndStencil) {
    RtScreenBuffer *b = make(4, 2, RI_SCREEN_BUFFER_PLANE_ALL);
    capturedDiagnostics().clear();
    EXPECT_EQ(RiScreenBufferSetPrecision(b, RI_SCREEN_BUFFER_PLANE_ALPHA, RI_SCREEN_BUFFER_RGBE), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiScreenBufferSetPrecision(b, RI_SCREEN_BUFFER_PLANE_DEPTH, RI_SCREEN_BUFFER_NAT8), RI_ERR_BAD_ARG);
    // RGBE for depth returns 0 but has no effect: the plane still answers double below. Hence four
    // calls leave only three diagnostics.
    EXPECT_EQ(RiScreenBufferSetPrecision(b, RI_SCREEN_BUFFER_PLANE_DEPTH, RI_SCREEN_BUFFER_RGBE), 0u);
    EXPECT_EQ(RiScreenBufferSetPrecision(b, RI_SCREEN_BUFFER_PLANE_STENCIL, RI_SCREEN_BUFFER_NAT8), RI_ERR_BAD_ARG);
    EXPECT_EQ(numbers(), (std::vector<RtInt32>{832, 833, 834}));
    RtEnum kind = 0;
    EXPECT_EQ(RiScreenBufferGetPrecision(b, RI_SCREEN_BUFFER_PLANE_DEPTH, &kind), 0u);
    EXPECT_EQ(kind, RI_SCREEN_BUFFER_DOUBLE);

    const RtDouble values[3] = {0.8, 0.3, 0.05};
    RtData c = colour(values[0], values[1], values[2]);
    // The pixel is written before the first conversion, so that each later change of precision has
    // a value to carry over.
    ASSERT_EQ(RiScreenBufferSetPixel(b, RI_SCREEN_BUFFER_PLANE_COLOUR, 1, 1, &c), 0u);
    ASSERT_EQ(RiScreenBufferSetPrecision(b, RI_SCREEN_BUFFER_PLANE_COLOUR, RI_SCREEN_BUFFER_RGBE), 0u);
    EXPECT_EQ(RiScreenBufferGetPrecision(b, RI_SCREEN_BUFFER_PLANE_COLOUR, &kind), 0u);
    EXPECT_EQ(kind, RI_SCREEN_BUFFER_RGBE);
    // One word per pixel: the largest component keeps 8 bits of mantissa.
    const auto got = colourAt(b, 1, 1);
    // The three components share one exponent, so the largest sets the error for all. For 0.8 a
    // mantissa step is 1/256, about 0.004, within the allowed 0.00625; the small 0.05 gets no
    // finer step.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], values[i], 0.8 / 128) << i;
    EXPECT_EQ(colourAt(b, 0, 0), (std::array<RtDouble, 3>{0, 0, 0}));
    // Back to doubles, and to bytes, keeping the values as the kind allows.
    ASSERT_EQ(RiScreenBufferSetPrecision(b, RI_SCREEN_BUFFER_PLANE_COLOUR, RI_SCREEN_BUFFER_NAT8), 0u);
    const auto bytes = colourAt(b, 1, 1);
    // The bytes are made from the RGBE values, not from the original doubles, so the tolerance
    // adds one byte step to the earlier error.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(bytes[i], values[i], 0.8 / 128 + 1.0 / 255) << i;
    // The last named plane of the mask answers.
    ASSERT_EQ(RiScreenBufferSetPrecision(b, RI_SCREEN_BUFFER_PLANE_ALPHA, RI_SCREEN_BUFFER_NAT8), 0u);
    // Colour now holds bytes, so the answer of double can only come from depth.
    EXPECT_EQ(RiScreenBufferGetPrecision(b, RI_SCREEN_BUFFER_PLANE_COLOUR | RI_SCREEN_BUFFER_PLANE_DEPTH, &kind), 0u);
    EXPECT_EQ(kind, RI_SCREEN_BUFFER_DOUBLE);
    EXPECT_EQ(RiScreenBufferGetPrecision(b, RI_SCREEN_BUFFER_PLANE_COLOUR | RI_SCREEN_BUFFER_PLANE_ALPHA, &kind), 0u);
    EXPECT_EQ(kind, RI_SCREEN_BUFFER_NAT8);
    // The starting alpha of 1.0 is the top of the byte range and survives the conversion exactly.
    EXPECT_EQ(floatAt(b, RI_SCREEN_BUFFER_PLANE_ALPHA, 3, 1), 1.0);
}

TEST_F(ScreenBufferTest, ClearStopsAtTheFirstRefusedPlane) {
    RtScreenBuffer *b = make(6, 4, RI_SCREEN_BUFFER_PLANE_ALL);
    // A clear reaches only the window, here columns 1..3 and rows 1..2.
    ASSERT_EQ(setWindow(b, 1, 3, 1, 2), 0u);
    RtData c = colour(0.5, 0.25, 1.0);
    capturedDiagnostics().clear();
    // The value is a colour, which the stencil plane refuses with 714. Colour is handled first and
    // stays cleared, so a failed status does not mean that nothing changed.
    EXPECT_EQ(RiScreenBufferClear(b, RI_SCREEN_BUFFER_PLANE_COLOUR | RI_SCREEN_BUFFER_PLANE_STENCIL, &c),
              RI_ERR_BAD_ARG);
    EXPECT_EQ(numbers(), std::vector<RtInt32>{714});
    EXPECT_EQ(colourAt(b, 1, 1), (std::array<RtDouble, 3>{0.5, 0.25, 1.0}));
    EXPECT_EQ(colourAt(b, 3, 2), (std::array<RtDouble, 3>{0.5, 0.25, 1.0}));
    // These two pixels sit just left and just right of the window and keep their starting value.
    EXPECT_EQ(colourAt(b, 0, 1), (std::array<RtDouble, 3>{0, 0, 0}));
    EXPECT_EQ(colourAt(b, 4, 2), (std::array<RtDouble, 3>{0, 0, 0}));
    // Wider than the single byte a stencil pixel holds; it reads back as 0xFF.
    RtData s = makeNat32(0x1FF);
    EXPECT_EQ(RiScreenBufferClear(b, RI_SCREEN_BUFFER_PLANE_STENCIL, &s), 0u);
    EXPECT_EQ(stencilAt(b, 2, 2), 0xFFu);
    EXPECT_EQ(stencilAt(b, 0, 0), 0u);
    RtData z = makeDouble(5.0, RI_TYPE_FLOAT);
    EXPECT_EQ(RiScreenBufferClear(b, RI_SCREEN_BUFFER_PLANE_DEPTH, &z), 0u);
    EXPECT_EQ(floatAt(b, RI_SCREEN_BUFFER_PLANE_DEPTH, 3, 1), 5.0);
    ASSERT_EQ(RiScreenBufferDeallocateData(b, RI_SCREEN_BUFFER_PLANE_ALPHA), 0u);
    capturedDiagnostics().clear();
    // A plane that is missing reports 707, distinct from the 714 for a value of the wrong type.
    EXPECT_EQ(RiScreenBufferClear(b, RI_SCREEN_BUFFER_PLANE_ALPHA, &z), RI_ERR_BAD_ARG);
    EXPECT_EQ(numbers(), std::vector<RtInt32>{707});
}

TEST_F(ScreenBufferTest, ACopyHasItsOwnStorage) {
    RtScreenBuffer *src = make(12, 9, RI_SCREEN_BUFFER_PLANE_COLOUR | RI_SCREEN_BUFFER_PLANE_STENCIL);
    // The window, weight and stencil test are all moved off their defaults, so a copy that merely
    // looked like a new buffer would fail.
    ASSERT_EQ(setWindow(src, 2, 8, 1, 6), 0u);
    ASSERT_EQ(setWeight(src, 0.25), 0u);
    ASSERT_EQ(set(src, RI_CONTROL_SCREEN_BUFFER_STENCIL_TEST, 1), 0u);
    RtData c = colour(0.1, 0.2, 0.3);
    ASSERT_EQ(RiScreenBufferSetPixel(src, RI_SCREEN_BUFFER_PLANE_COLOUR, 4, 3, &c), 0u);
    setStencil(src, 4, 3, 9);
    RtScreenBuffer *copy = adopt(RiScreenBufferCopy(src));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(get(copy, RI_CONTROL_SCREEN_BUFFER_WIDTH).u.n32, 12u);
    EXPECT_EQ(get(copy, RI_CONTROL_SCREEN_BUFFER_WEIGHT).u.d, 0.25);
    EXPECT_EQ(get(copy, RI_CONTROL_SCREEN_BUFFER_STENCIL_TEST).u.n32, 1u);
    EXPECT_EQ(window(copy).x0, 2u);
    EXPECT_EQ(window(copy).y1, 6u);
    EXPECT_EQ(recordSize(copy), recordSize(src));
    EXPECT_EQ(colourAt(copy, 4, 3), (std::array<RtDouble, 3>{0.1, 0.2, 0.3}));
    EXPECT_EQ(stencilAt(copy, 4, 3), 9u);
    RtData other = colour(1, 1, 1);
    // Writing to the copy and then reading the source shows that they do not share a plane.
    ASSERT_EQ(RiScreenBufferSetPixel(copy, RI_SCREEN_BUFFER_PLANE_COLOUR, 4, 3, &other), 0u);
    EXPECT_EQ(colourAt(src, 4, 3), (std::array<RtDouble, 3>{0.1, 0.2, 0.3}));
    // Copying into an existing buffer replaces its planes; a buffer copied
    // onto itself stays as it is.
    RtScreenBuffer *into = make(3, 3, RI_SCREEN_BUFFER_PLANE_ALL);
    EXPECT_EQ(RiScreenBufferCopyContents(into, src), 0u);
    EXPECT_EQ(colourAt(into, 4, 3), (std::array<RtDouble, 3>{0.1, 0.2, 0.3}));
    RtBitfield mask = 0;
    EXPECT_EQ(RiScreenBufferCheckContents(into, &mask), 0u);
    // Alpha and depth, which the source lacks, are gone from the target.
    EXPECT_EQ(mask, RI_SCREEN_BUFFER_PLANE_COLOUR | RI_SCREEN_BUFFER_PLANE_STENCIL);
    // If the target's planes were dropped before copying, the source's pixels would be lost here.
    EXPECT_EQ(RiScreenBufferCopyContents(src, src), 0u);
    EXPECT_EQ(colourAt(src, 4, 3), (std::array<RtDouble, 3>{0.1, 0.2, 0.3}));
}

TEST_F(ScreenBufferTest, ADestroyedHandleIsRefused) {
    // Not adopted, because the test destroys the buffer itself and TearDown must not do so again.
    RtScreenBuffer *b = RiScreenBufferCreate();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(RiScreenBufferDestroy(b), 0u);
    capturedDiagnostics().clear();
    EXPECT_EQ(RiScreenBufferDestroy(b), RI_ERR_BAD_ARG);
    EXPECT_EQ(numbers(), std::vector<RtInt32>{693});
    // The handle is recognised as dead by each call under its own number: 693 from destroy, 690
    // from the controls. Null passed to the allocation gives 696.
    EXPECT_EQ(set(b, RI_CONTROL_SCREEN_BUFFER_WIDTH, 4), RI_ERR_BAD_ARG);
    EXPECT_TRUE(sawDiagnostic(690));
    EXPECT_EQ(RiScreenBufferAllocateData(nullptr, 1), RI_ERR_BAD_ARG);
    EXPECT_TRUE(sawDiagnostic(696));
    // The record is reused by the next creation.
    RtScreenBuffer *again = adopt(RiScreenBufferCreate());
    // The address is the same, so after this point the old pointer b names a live buffer again. A
    // kept handle must not be used after its buffer is destroyed.
    EXPECT_EQ(again, b);
}

TEST_F(ScreenBufferTest, ModuleAnswersItsQueriesControlAndCallbacks) {
    RtData a{};
    // The entry point is called directly with a query and leaves its answer in the data it is
    // given.
    RiEntryScreenBuffer(RI_QUERY_MODULE_ID, &a);
    EXPECT_EQ(a.u.n32, 69u);
    RiEntryScreenBuffer(RI_QUERY_NAME, &a);
    EXPECT_STREQ(a.u.str, "riscrbuf");
    RtData q{};
    ASSERT_EQ(RiControlGet(RI_CONTROL_SCREEN_BUFFER_QUIET, &q), 0u);
    EXPECT_EQ(q.u.n32, 0u);
    RtData on = makeNat32(1, RI_TYPE_BOOLEAN);
    EXPECT_EQ(RiControlSet(RI_CONTROL_SCREEN_BUFFER_QUIET, &on), 0u);
    ASSERT_EQ(RiControlGet(RI_CONTROL_SCREEN_BUFFER_QUIET, &q), 0u);
    EXPECT_EQ(q.u.n32, 1u);
    EXPECT_EQ(RiCallBackGet(0x45043Cu), (RtFunc)RiScreenBufferCreate);
    EXPECT_EQ(RiCallBackGet(0x450004u), (RtFunc)RiScreenBufferSetPixel);
    EXPECT_EQ(RiCallBackGet(0x450006u), (RtFunc)RiScreenBufferCheckContents);
    // An identifier with no function behind it answers null.
    EXPECT_EQ(RiCallBackGet(0x450033u), nullptr);
    // The callback cannot be replaced: even setting the function it already has is refused.
    EXPECT_NE(RiCallBackSet(0x45043Cu, (RtFunc)RiScreenBufferCreate), 0u);
    EXPECT_EQ(RiExecute(0x450002u), RI_ERR_BAD_ARG);
}

} // namespace

namespace {

// A window-sized buffer whose window shrank after its planes were made keeps
// the larger storage; its copy gets storage of the same size, so the byte
// copy of the planes stays inside both.
TEST_F(ScreenBufferTest, ACopyOfAShrunkWindowCopiesAllItsStorage) {
    RtScreenBuffer *src = adopt(RiScreenBufferCreate());
    // A new buffer takes its size from this window, so the planes made next hold 10 by 5 pixels.
    ASSERT_EQ(setWindow(src, 0, 9, 0, 4), 0u);
    ASSERT_EQ(RiScreenBufferAllocateData(src, RI_SCREEN_BUFFER_PLANE_ALL), 0u);
    RtData c = colour(0.5, 0.5, 0.5);
    ASSERT_EQ(RiScreenBufferSetPixel(src, RI_SCREEN_BUFFER_PLANE_COLOUR, 1, 1, &c), 0u);
    // The window shrinks to 3 by 2 and the reported width follows, while the planes keep their 50
    // pixels.
    ASSERT_EQ(setWindow(src, 0, 2, 0, 1), 0u);
    EXPECT_EQ(get(src, RI_CONTROL_SCREEN_BUFFER_WIDTH).u.n32, 3u);
    RtScreenBuffer *copy = adopt(RiScreenBufferCopy(src));
    ASSERT_NE(copy, nullptr);
    // Equal memory shows that the copy allocated for 50 pixels at 41 bytes, 2050 in all. Sized by
    // the window it would have 6 pixels and 246 bytes.
    EXPECT_EQ(recordSize(copy), recordSize(src));
    EXPECT_EQ(colourAt(copy, 1, 1)[0], 0.5);
    RtScreenBuffer *into = make(30, 30, RI_SCREEN_BUFFER_PLANE_COLOUR);
    EXPECT_EQ(RiScreenBufferCopyContents(into, src), 0u);
    // The target was 30 wide. The pixel is found again only if the row length of the source's
    // storage comes across with the bytes.
    EXPECT_EQ(colourAt(into, 1, 1)[0], 0.5);
}

// A precision change converts the whole storage row by row, also when the
// buffer's width (a shrunk window) no longer matches the stored rows.
TEST_F(ScreenBufferTest, PrecisionOfAShrunkWindowConvertsAllItsStorage) {
    RtScreenBuffer *b = adopt(RiScreenBufferCreate());
    ASSERT_EQ(setWindow(b, 0, 9, 0, 4), 0u);
    ASSERT_EQ(RiScreenBufferAllocateData(b, RI_SCREEN_BUFFER_PLANE_COLOUR), 0u);
    RtData c = colour(0.2, 0.4, 0.6);
    // Column 9 of row 4 is the very last stored pixel. It falls outside the shrunk window, while
    // (1, 1) stays inside.
    ASSERT_EQ(RiScreenBufferSetPixel(b, RI_SCREEN_BUFFER_PLANE_COLOUR, 9, 4, &c), 0u);
    ASSERT_EQ(RiScreenBufferSetPixel(b, RI_SCREEN_BUFFER_PLANE_COLOUR, 1, 1, &c), 0u);
    ASSERT_EQ(setWindow(b, 0, 2, 0, 1), 0u);
    const RtNat32 before = recordSize(b);
    ASSERT_EQ(RiScreenBufferSetPrecision(b, RI_SCREEN_BUFFER_PLANE_COLOUR, RI_SCREEN_BUFFER_NAT8), 0u);
    // All 50 stored pixels go from 24 bytes to 3, not just the 6 in the window.
    EXPECT_EQ(recordSize(b), before - 50 * 24 + 50 * 3);
    // The components are 0.2, 0.4 and 0.6, and rounding to the nearest byte is off by at most half
    // a step.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(colourAt(b, 1, 1)[i], 0.2 * (i + 1), 0.5 / 255);
    // Widening the window again exposes the old storage without resetting it. Had the rows been
    // converted at a width of 3, pixel (9, 4) would not hold its value.
    ASSERT_EQ(setWindow(b, 0, 9, 0, 4), 0u);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(colourAt(b, 9, 4)[i], 0.2 * (i + 1), 0.5 / 255);
}

// A context copy for another kernel thread holds a private copy of the
// target's record (over the same planes) and scratch rows of its own;
// releasing it frees them and leaves the target alone (ASan counts leaks).
TEST_F(ScreenBufferTest, ContextCopiesAreReleasedWithTheirTargetRecord) {
    RtScreenBuffer *b = make(8, 4, RI_SCREEN_BUFFER_PLANE_COLOUR | RI_SCREEN_BUFFER_PLANE_STENCIL);
    ASSERT_EQ(set(b, RI_CONTROL_SCREEN_BUFFER_STENCIL_TEST, 1), 0u);
    auto r = row(8, {0.5, 0.5, 0.5});
    ASSERT_EQ(RiScreenBufferSetScanRGBFloat(b, 0, r.data()), 0u); // takes a scratch row
    // The buffer becomes the current target, which is what the context copy duplicates.
    ASSERT_EQ(RiScreenBufferSet(b), 0u);
    // The second round copies again after a release, so the target must still be usable by then.
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(RiContextCopy(), 0u);
        EXPECT_EQ(RiContextDestroy(), 0u);
    }
    // Destroying the copy must leave both the current target and its pixels as they were.
    EXPECT_EQ(RiScreenBufferGet(), b);
    EXPECT_EQ(colourAt(b, 7, 0)[0], 0.5);
    ASSERT_EQ(RiScreenBufferSet(nullptr), 0u);
}

} // namespace
