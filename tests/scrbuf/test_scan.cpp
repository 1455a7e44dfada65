// Rows and pixels of screen buffers: the per-pixel rules of the row writers
// (weighted add, running average counted in the stencil, sum, stencil
// functions, depth test, alpha compositing), refusal of rows past the window,
// and every row and pixel operation kept inside the planes' storage in both
// addressing modes (run under ASan).
#include "scrbuf/scrbuf_fixture.h"

namespace {

using Rgb = std::array<RtDouble, 3>;

// A buffer of 4 x 2 pixels whose colour plane is cleared, with the settings
// of a case; rows are written into row 0.
struct WriterCase {
    // Shown through SCOPED_TRACE and not used as a test name, so it may contain spaces and commas.
    const char *name;
    RtBitfield planes;
    // Applied in this order on top of the defaults of a new buffer; whatever a case leaves out
    // stays at its default.
    std::vector<std::pair<RtControlId, RtNat32>> controls;
    RtDouble weight;
    std::vector<Rgb> rows; // one colour per row written
    // Holds for all four pixels, because a row repeats one colour across its width.
    Rgb expected;
    RtNat32 expectedStencil; // ~0: not checked
};

// Stencil cases use planes 9, which adds the stencil to the colour of planes 1. The running
// average takes the stencil as the number of passes so far: stored 0 with count 1 and input 1
// gives 1/2, then (0.5 x 2 + 2) / 3 = 1 with the count at 3. It therefore needs the increment as
// pass operation, or the divisor would not follow the passes.
TEST_F(ScreenBufferTest, RgbRowsAccumulateAsTheFunctionSays) {
    const RtNat32 acc = RI_CONTROL_SCREEN_BUFFER_ACCUMULATE, fn = RI_CONTROL_SCREEN_BUFFER_ACCUMULATE_FUNC;
    // Weighted add gives stored + weight x input, so two rows of 1 at 0.5 make 1. The sum ignores
    // the weight: 1 + 0.5 = 1.5 despite 0.5. Without the stencil test the average takes reference
    // AND mask as its count, here 3, so 4 / (3 + 1) = 1. The replace case stores 0x0F AND 0x3C =
    // 0x0C. In the last case neither colour nor stencil changes, since no pixel passes.
    const WriterCase cases[] = {
        {"plain store", 1, {}, 0.5, {{0.2, 0.4, 0.6}, {0.3, 0.1, 0.9}}, {0.3, 0.1, 0.9}, ~0u},
        {"weighted add twice", 1, {{acc, 1}}, 0.5, {{1, 1, 1}, {1, 1, 1}}, {1, 1, 1}, ~0u},
        {"weighted add, weight 2", 1, {{acc, 1}}, 2.0, {{0.25, 0.5, 1}}, {0.5, 1, 2}, ~0u},
        {"sum", 1, {{acc, 1}, {fn, RI_SCREEN_BUFFER_ADD}}, 0.5, {{1, 2, 3}, {0.5, 0.5, 0.5}}, {1.5, 2.5, 3.5}, ~0u},
        {"average counted by the stencil",
         9,
         {{acc, 1},
          {fn, RI_SCREEN_BUFFER_AVERAGE},
          {RI_CONTROL_SCREEN_BUFFER_STENCIL_TEST, 1},
          {RI_CONTROL_SCREEN_BUFFER_STENCIL_PASS_OP, RI_SCREEN_BUFFER_INCREMENT}},
         0.5,
         {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}},
         {1, 1, 1},
         3},
        {"average of four passes", 9,
         {{acc, 1}, {fn, RI_SCREEN_BUFFER_AVERAGE}, {RI_CONTROL_SCREEN_BUFFER_STENCIL_TEST, 1},
          {RI_CONTROL_SCREEN_BUFFER_STENCIL_PASS_OP, RI_SCREEN_BUFFER_INCREMENT}},
         0.5, {{1, 0, 4}, {3, 0, 0}, {2, 8, 0}, {2, 0, 0}}, {2, 2, 1}, 4},
        {"average without the stencil test uses ref AND mask", 1,
         {{acc, 1}, {fn, RI_SCREEN_BUFFER_AVERAGE}, {RI_CONTROL_SCREEN_BUFFER_STENCIL_REF, 3}},
         0.5, {{4, 4, 4}}, {1, 1, 1}, ~0u},
        {"replace pass operation", 9,
         {{RI_CONTROL_SCREEN_BUFFER_STENCIL_TEST, 1}, {RI_CONTROL_SCREEN_BUFFER_STENCIL_REF, 0x0F},
          {RI_CONTROL_SCREEN_BUFFER_STENCIL_MASK, 0x3C}},
         0.5, {{0.5, 0.5, 0.5}}, {0.5, 0.5, 0.5}, 0x0C},
        {"never passes", 9,
         {{RI_CONTROL_SCREEN_BUFFER_STENCIL_TEST, 1}, {RI_CONTROL_SCREEN_BUFFER_STENCIL_FUNC, RI_SCREEN_BUFFER_NEVER}},
         0.5, {{0.5, 0.5, 0.5}}, {0, 0, 0}, 0},
    };
    for (const WriterCase &c : cases) {
        SCOPED_TRACE(c.name);
        RtScreenBuffer *b = make(4, 2, c.planes);
        ASSERT_EQ(setWeight(b, c.weight), 0u);
        for (auto [id, value] : c.controls) ASSERT_EQ(set(b, id, value), 0u) << std::hex << id;
        for (const Rgb &pixel : c.rows) {
            auto r = row(4, {pixel[0], pixel[1], pixel[2]});
            ASSERT_EQ(RiScreenBufferSetScanRGBFloat(b, 0, r.data()), 0u);
        }
        for (RtNat32 x = 0; x < 4; ++x) {
            const Rgb got = colourAt(b, x, 0);
            // Compares within a few units in the last place, as the averages divide by 3 and need
            // not come out exact.
            for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(got[i], c.expected[i]) << x;
            if (c.expectedStencil != ~0u) {
                EXPECT_EQ(stencilAt(b, x, 0), c.expectedStencil);
            }
        }
        // Row 1 was not written, so a value here would mean that a writer ran past the end of row
        // 0.
        EXPECT_EQ(colourAt(b, 0, 1), (Rgb{0, 0, 0}));
    }
}

// The reference is not set, so the test rests on its default, under which a stored stencil of 1
// matches while 0 and 2 do not.
TEST_F(ScreenBufferTest, EqualStencilWritesOnlyMatchingPixels) {
    RtScreenBuffer *b = make(4, 1, 9);
    setStencil(b, 1, 0, 1);
    setStencil(b, 3, 0, 1);
    setStencil(b, 2, 0, 2);
    ASSERT_EQ(set(b, RI_CONTROL_SCREEN_BUFFER_STENCIL_TEST, 1), 0u);
    ASSERT_EQ(set(b, RI_CONTROL_SCREEN_BUFFER_STENCIL_FUNC, RI_SCREEN_BUFFER_EQUAL), 0u);
    // By default a passing pixel has its stencil replaced, as the replace case above shows; NONE
    // leaves the stencil plane alone.
    ASSERT_EQ(set(b, RI_CONTROL_SCREEN_BUFFER_STENCIL_PASS_OP, RI_SCREEN_BUFFER_NONE), 0u);
    auto r = row(4, {1, 1, 1});
    ASSERT_EQ(RiScreenBufferSetScanRGBFloat(b, 0, r.data()), 0u);
    const RtDouble expected[4] = {0, 1, 0, 1};
    for (RtNat32 x = 0; x < 4; ++x) EXPECT_EQ(colourAt(b, x, 0)[0], expected[x]) << x;
    // A pixel that fails the test keeps its stencil as well as its colour.
    EXPECT_EQ(stencilAt(b, 2, 0), 2u);
}

// With the depth test on, RGBZ rows only compare against the depth plane and do not write it. The
// first row is stored while the test is still off, which is how its depths of 3 get into the
// plane.
TEST_F(ScreenBufferTest, DepthTestKeepsTheStoredDepths) {
    RtScreenBuffer *b = make(3, 1, RI_SCREEN_BUFFER_PLANE_COLOUR | RI_SCREEN_BUFFER_PLANE_DEPTH);
    // Depths 3, 3 and empty; colours 0.5.
    auto first = row(3, {0.5, 0.5, 0.5, 3.0});
    ASSERT_EQ(RiScreenBufferSetScanRGBZFloat(b, 0, first.data()), 0u);
    // 1e20 stands for an empty depth, behind which any ordinary z lies in front.
    RtData empty = makeDouble(1e20, RI_TYPE_FLOAT);
    ASSERT_EQ(RiScreenBufferSetPixel(b, RI_SCREEN_BUFFER_PLANE_DEPTH, 2, 0, &empty), 0u);
    ASSERT_EQ(set(b, RI_CONTROL_SCREEN_BUFFER_DEPTH_TEST, 1), 0u);
    // Four values per pixel: red, green, blue and z.
    const RtDouble in[] = {1, 1, 1, 5.0, 0.25, 0.25, 0.25, 2.0, 0.75, 0.75, 0.75, 50.0};
    ASSERT_EQ(RiScreenBufferSetScanRGBZFloat(b, 0, in), 0u);
    EXPECT_EQ(colourAt(b, 0, 0)[0], 0.5);  // z 5 behind 3: kept
    EXPECT_EQ(colourAt(b, 1, 0)[0], 0.25); // z 2 in front: replaced
    EXPECT_EQ(colourAt(b, 2, 0)[0], 0.75); // empty depth: any z passes
    EXPECT_EQ(floatAt(b, RI_SCREEN_BUFFER_PLANE_DEPTH, 0, 0), 3.0);
    // Input z 2 passed and changed the colour, but the stored depth remains 3. Several rows can
    // thus be drawn against one fixed depth.
    EXPECT_EQ(floatAt(b, RI_SCREEN_BUFFER_PLANE_DEPTH, 1, 0), 3.0);
    EXPECT_EQ(floatAt(b, RI_SCREEN_BUFFER_PLANE_DEPTH, 2, 0), 1e20);
    // Accumulating: a passing pixel receives weight x its colour.
    ASSERT_EQ(set(b, RI_CONTROL_SCREEN_BUFFER_ACCUMULATE, 1), 0u);
    // Pixel 1 passes again because its depth is still 3, and gets 0.25 + 0.5 x 0.25 = 0.375 with
    // the default weight of 0.5. Pixel 0 fails again and receives nothing.
    ASSERT_EQ(RiScreenBufferSetScanRGBZFloat(b, 0, in), 0u);
    EXPECT_EQ(colourAt(b, 0, 0)[0], 0.5);
    EXPECT_EQ(colourAt(b, 1, 0)[0], 0.375);
}

// In contrast to RGBZ rows, RGBAZ rows write their z for failing pixels too, so the depth plane
// afterwards holds the z of the last row and not the nearest one.
TEST_F(ScreenBufferTest, RgbazRowsLeaveTheirOwnDepths) {
    RtScreenBuffer *b = make(2, 1, RI_SCREEN_BUFFER_PLANE_COLOUR | RI_SCREEN_BUFFER_PLANE_ALPHA |
                                       RI_SCREEN_BUFFER_PLANE_DEPTH);
    auto first = row(2, {0.5, 0.5, 0.5, 0.5, 3.0});
    ASSERT_EQ(RiScreenBufferSetScanRGBAZFloat(b, 0, first.data()), 0u);
    ASSERT_EQ(set(b, RI_CONTROL_SCREEN_BUFFER_DEPTH_TEST, 1), 0u);
    // Five values per pixel, z last: pixel 0 lies behind the stored 3 with 7, pixel 1 in front of
    // it with 1.
    const RtDouble in[] = {1, 1, 1, 1, 7.0, 0, 0, 0, 0.25, 1.0};
    ASSERT_EQ(RiScreenBufferSetScanRGBAZFloat(b, 0, in), 0u);
    EXPECT_EQ(colourAt(b, 0, 0)[0], 0.5); // behind: colour and alpha kept
    EXPECT_EQ(floatAt(b, RI_SCREEN_BUFFER_PLANE_ALPHA, 0, 0), 0.5);
    EXPECT_EQ(colourAt(b, 1, 0)[0], 0.0);
    EXPECT_EQ(floatAt(b, RI_SCREEN_BUFFER_PLANE_ALPHA, 1, 0), 0.25);
    // Pixel 0 failed the test, yet its depth moves back from 3 to 7; the next row is compared
    // against 7.
    EXPECT_EQ(floatAt(b, RI_SCREEN_BUFFER_PLANE_DEPTH, 0, 0), 7.0);
    EXPECT_EQ(floatAt(b, RI_SCREEN_BUFFER_PLANE_DEPTH, 1, 0), 1.0);
    // With alpha compositing the passing pixel is blended by its alpha.
    ASSERT_EQ(set(b, RI_CONTROL_SCREEN_BUFFER_ALPHA_COMPOSITE, 1), 0u);
    // Pixel 1 passes with 0.5 against the stored 1. Its colour becomes 1 x 0.5 + 0 x (1 - 0.5) =
    // 0.5, and its alpha is added to the stored one: 0.25 + 0.5 = 0.75.
    const RtDouble over[] = {1, 1, 1, 0.5, 0.5, 1, 1, 1, 0.5, 0.5};
    ASSERT_EQ(RiScreenBufferSetScanRGBAZFloat(b, 0, over), 0u);
    EXPECT_EQ(colourAt(b, 1, 0)[0], 0.5);
    EXPECT_EQ(floatAt(b, RI_SCREEN_BUFFER_PLANE_ALPHA, 1, 0), 0.75);
    std::vector<RtDouble> back(10);
    ASSERT_EQ(RiScreenBufferGetScanRGBAZFloat(b, 0, back.data()), 0u);
    // Depths sit at index 4 of each group of five, so 4 and 9 are the two pixels' depths, both
    // replaced by the last row.
    EXPECT_EQ(back[4], 0.5);
    EXPECT_EQ(back[9], 0.5);
}

TEST_F(ScreenBufferTest, AlphaCompositing) {
    RtScreenBuffer *b = make(1, 1, RI_SCREEN_BUFFER_PLANE_COLOUR | RI_SCREEN_BUFFER_PLANE_ALPHA);
    // Written before compositing is turned on, so the colour and alpha are stored as they are.
    const RtDouble stored[] = {0, 0, 0, 0.5};
    ASSERT_EQ(RiScreenBufferSetScanRGBAFloat(b, 0, stored), 0u);
    ASSERT_EQ(set(b, RI_CONTROL_SCREEN_BUFFER_ALPHA_COMPOSITE, 1), 0u);
    const RtDouble in[] = {1, 1, 1, 0.5};
    // The colour becomes 1 x 0.5 + 0 x 0.5 = 0.5, and the alphas add up to 0.5 + 0.5 = 1.
    ASSERT_EQ(RiScreenBufferSetScanRGBAFloat(b, 0, in), 0u);
    RtDouble out[4];
    ASSERT_EQ(RiScreenBufferGetScanRGBAFloat(b, 0, out), 0u);
    EXPECT_EQ(std::vector<RtDouble>(out, out + 4), (std::vector<RtDouble>{0.5, 0.5, 0.5, 1.0}));
    // Accumulating with compositing: + weight x the blended colour and
    // + weight x the running alpha of the row.
    ASSERT_EQ(set(b, RI_CONTROL_SCREEN_BUFFER_ACCUMULATE, 1), 0u);
    // The blend of 1 over the stored 0.5 is 1 x 0.5 + 0.5 x 0.5 = 0.75, of which half is added:
    // 0.5 + 0.375 = 0.875. Alpha is not held to 1 while accumulating and comes to 1.0 + 0.5 x 1.0
    // = 1.5.
    ASSERT_EQ(RiScreenBufferSetScanRGBAFloat(b, 0, in), 0u);
    ASSERT_EQ(RiScreenBufferGetScanRGBAFloat(b, 0, out), 0u);
    EXPECT_EQ(std::vector<RtDouble>(out, out + 4), (std::vector<RtDouble>{0.875, 0.875, 0.875, 1.5}));
}

TEST_F(ScreenBufferTest, ByteRowsAccumulateWithTheWeight) {
    RtScreenBuffer *b = make(2, 1, RI_SCREEN_BUFFER_PLANE_COLOUR);
    const RtNat8 in[] = {255, 51, 0, 102, 0, 255};
    ASSERT_EQ(RiScreenBufferSetScanRGBNat8(b, 0, in), 0u);
    // The comparison is exact, so the expected value is built by multiplying with the reciprocal;
    // 51 / 255.0 could differ in the last bit.
    EXPECT_EQ(colourAt(b, 0, 0), (Rgb{1.0, 51 * (1.0 / 255), 0}));
    ASSERT_EQ(set(b, RI_CONTROL_SCREEN_BUFFER_ACCUMULATE, 1), 0u);
    ASSERT_EQ(set(b, RI_CONTROL_SCREEN_BUFFER_ACCUMULATE_FUNC, RI_SCREEN_BUFFER_ADD), 0u);
    ASSERT_EQ(RiScreenBufferSetScanRGBNat8(b, 0, in), 0u);
    // Byte rows apply the weight even with the ADD function, unlike float rows: 102/255 + 0.5 x
    // 102/255 is 1.5 times the byte's value.
    EXPECT_DOUBLE_EQ(colourAt(b, 1, 0)[0], 1.5 * 102 / 255);
    RtNat8 out[6];
    ASSERT_EQ(RiScreenBufferGetScanRGBNat8(b, 0, out), 0u);
    // Reading back rounds to the nearest byte and clamps at the top: 51 x 1.5 = 76.5 gives 77, 102
    // x 1.5 gives 153, and 255 x 1.5 stays at 255.
    EXPECT_EQ(std::vector<RtNat8>(out, out + 6), (std::vector<RtNat8>{255, 77, 0, 153, 0, 255}));
    // Byte and shared-exponent planes keep bytes and read back through them.
    for (RtEnum kind : {RI_SCREEN_BUFFER_NAT8, RI_SCREEN_BUFFER_RGBE}) {
        RtScreenBuffer *k = make(2, 1, RI_SCREEN_BUFFER_PLANE_COLOUR);
        // The precision is changed before anything is written, so the row below goes into a plane
        // of the new kind.
        ASSERT_EQ(RiScreenBufferSetPrecision(k, RI_SCREEN_BUFFER_PLANE_COLOUR, kind), 0u);
        // The comparison has no tolerance, so the small neighbouring values 0, 1 and 2 would show
        // any rounding on the way in or out.
        const RtNat8 bytes[] = {200, 100, 50, 0, 1, 2};
        ASSERT_EQ(RiScreenBufferSetScanRGBNat8(k, 0, bytes), 0u);
        ASSERT_EQ(RiScreenBufferGetScanRGBNat8(k, 0, out), 0u);
        EXPECT_EQ(std::vector<RtNat8>(out, out + 6), std::vector<RtNat8>(bytes, bytes + 6)) << std::hex << kind;
    }
}

// Byte and double rows need different pointer types; the void pointer gives them one signature,
// and lambdas without captures convert to the plain function pointer.
struct PastCase {
    // Must match the name the operation puts in the first argument of its diagnostic.
    const char *operation;
    RtStatus (*call)(RtScreenBuffer *, RtNat32, void *);
};

TEST_F(ScreenBufferTest, RowsPastTheWindowAreRefusedWithTheirName) {
    const PastCase cases[] = {
        {"SetScanRGBNat8", [](RtScreenBuffer *b, RtNat32 r, void *p) { return RiScreenBufferSetScanRGBNat8(b, r, (RtNat8 *)p); }},
        {"GetScanRGBNat8", [](RtScreenBuffer *b, RtNat32 r, void *p) { return RiScreenBufferGetScanRGBNat8(b, r, (RtNat8 *)p); }},
        {"SetScanRGBFloat", [](RtScreenBuffer *b, RtNat32 r, void *p) { return RiScreenBufferSetScanRGBFloat(b, r, (RtDouble *)p); }},
        {"GetScanRGBFloat", [](RtScreenBuffer *b, RtNat32 r, void *p) { return RiScreenBufferGetScanRGBFloat(b, r, (RtDouble *)p); }},
        {"SetScanRGBAFloat", [](RtScreenBuffer *b, RtNat32 r, void *p) { return RiScreenBufferSetScanRGBAFloat(b, r, (RtDouble *)p); }},
        {"GetScanRGBAFloat", [](RtScreenBuffer *b, RtNat32 r, void *p) { return RiScreenBufferGetScanRGBAFloat(b, r, (RtDouble *)p); }},
        {"SetScanRGBZFloat", [](RtScreenBuffer *b, RtNat32 r, void *p) { return RiScreenBufferSetScanRGBZFloat(b, r, (RtDouble *)p); }},
        {"GetScanRGBZFloat", [](RtScreenBuffer *b, RtNat32 r, void *p) { return RiScreenBufferGetScanRGBZFloat(b, r, (RtDouble *)p); }},
        {"SetScanRGBAZFloat", [](RtScreenBuffer *b, RtNat32 r, void *p) { return RiScreenBufferSetScanRGBAZFloat(b, r, (RtDouble *)p); }},
        {"GetScanRGBAZFloat", [](RtScreenBuffer *b, RtNat32 r, void *p) { return RiScreenBufferGetScanRGBAZFloat(b, r, (RtDouble *)p); }},
    };
    RtScreenBuffer *b = make(10, 10, RI_SCREEN_BUFFER_PLANE_ALL);
    // The window covers columns 2..5 and rows 3..6, so four rows of four pixels. Row arguments
    // count from the window's first row, which makes 3 the last valid one and 4 the first refused.
    ASSERT_EQ(setWindow(b, 2, 5, 3, 6), 0u);
    // Room for four pixels of five doubles, the largest row among the operations; the shorter
    // formats use part of it.
    std::vector<RtDouble> pixels(4 * 5, 0.0);
    for (const PastCase &c : cases) {
        SCOPED_TRACE(c.operation);
        EXPECT_EQ(c.call(b, 3, pixels.data()), 0u);
        // Empties the list so that the diagnostic found below comes from the refused call.
        capturedDiagnostics().clear();
        EXPECT_EQ(c.call(b, 4, pixels.data()), RI_ERR_BAD_ARG);
        const CapturedDiagnostic *d = lastDiagnostic(759);
        ASSERT_NE(d, nullptr);
        EXPECT_STREQ(d->text(0), c.operation);
        ASSERT_EQ(d->args.size(), 4u);
        // After the name come the row asked for, as the caller gave it, and the window's first and
        // last row.
        EXPECT_EQ(d->args[1].u.n32, 4u);
        EXPECT_EQ(d->args[2].u.n32, 3u);
        EXPECT_EQ(d->args[3].u.n32, 6u);
        // Adding the window's first row 3 to this value would wrap round to 2 in 32 bits, which
        // lies below the last row 6. The check has to hold against that wrap.
        EXPECT_EQ(c.call(b, 0xFFFFFFFFu, pixels.data()), RI_ERR_BAD_ARG);
    }
}

TEST_F(ScreenBufferTest, PixelsAnswerTheLastPlaneAndRefuseOutside) {
    RtScreenBuffer *b = make(5, 4, RI_SCREEN_BUFFER_PLANE_ALL);
    RtData alpha = makeDouble(0.25, RI_TYPE_FLOAT);
    ASSERT_EQ(RiScreenBufferSetPixel(b, RI_SCREEN_BUFFER_PLANE_ALPHA, 1, 1, &alpha), 0u);
    RtData v{};
    // The mask 3 names two planes but there is room for one answer, and the later plane, alpha,
    // gives it.
    EXPECT_EQ(RiScreenBufferGetPixel(b, 3, 1, 1, &v), 0u);
    EXPECT_EQ(v.type, (RtType)RI_TYPE_FLOAT);
    EXPECT_EQ(v.u.d, 0.25);
    RtData s = makeNat32(3);
    capturedDiagnostics().clear();
    // Column 5 is the first one outside a width of 5. Writing and reading report different
    // numbers, 729 and 728, and the list is cleared before each call so that exactly one number is
    // expected.
    EXPECT_EQ(RiScreenBufferSetPixel(b, RI_SCREEN_BUFFER_PLANE_STENCIL, 5, 0, &s), RI_ERR_BAD_ARG);
    EXPECT_EQ(numbers(), std::vector<RtInt32>{729});
    capturedDiagnostics().clear();
    EXPECT_EQ(RiScreenBufferGetPixel(b, RI_SCREEN_BUFFER_PLANE_COLOUR, 0, 4, &v), RI_ERR_BAD_ARG);
    EXPECT_EQ(numbers(), std::vector<RtInt32>{728});
    capturedDiagnostics().clear();
    // The position is valid here; it is the type that is refused, an integer offered to the colour
    // plane.
    EXPECT_EQ(RiScreenBufferSetPixel(b, RI_SCREEN_BUFFER_PLANE_COLOUR, 0, 0, &s), RI_ERR_BAD_ARG);
    EXPECT_EQ(numbers(), std::vector<RtInt32>{713});
    // Accumulating pixels add weight x the value to colour and alpha.
    ASSERT_EQ(set(b, RI_CONTROL_SCREEN_BUFFER_ACCUMULATE, 1), 0u);
    ASSERT_EQ(RiScreenBufferSetPixel(b, RI_SCREEN_BUFFER_PLANE_ALPHA, 1, 1, &alpha), 0u);
    // 0.25 + 0.5 x 0.25 with the default weight.
    EXPECT_EQ(floatAt(b, RI_SCREEN_BUFFER_PLANE_ALPHA, 1, 1), 0.375);
}

// Every row operation over every row of the window (and one past it), and
// pixel operations at the corners of the buffer's width and height.
void touchEverything(RtScreenBuffer *b) {
    // The size is asked of the buffer itself, so after a refused or accepted window the corners
    // follow what the buffer now believes. Statuses are ignored throughout, as refusals are
    // expected among these calls.
    RtData v{};
    RiScreenBufferGetControl(b, RI_CONTROL_SCREEN_BUFFER_WIDTH, &v);
    const RtNat32 width = v.u.n32;
    RiScreenBufferGetControl(b, RI_CONTROL_SCREEN_BUFFER_HEIGHT, &v);
    const RtNat32 height = v.u.n32;
    // Rows of up to 64 pixels fit into these arrays; a test that calls this with a wider window
    // has to enlarge them.
    std::vector<RtDouble> pixels(5 * 64, 0.5);
    std::vector<RtNat8> bytes(3 * 64, 7);
    RtScreenBufferWindow w{};
    RiScreenBufferGetSubImage(b, &w);
    // A window of rows 20..23 has rows 0..3, and the loop runs to 4, the first one that must be
    // refused.
    for (RtNat32 r = 0; r <= w.y1 - w.y0 + 1; ++r) {
        RiScreenBufferSetScanRGBNat8(b, r, bytes.data());
        RiScreenBufferGetScanRGBNat8(b, r, bytes.data());
        RiScreenBufferSetScanRGBFloat(b, r, pixels.data());
        RiScreenBufferGetScanRGBFloat(b, r, pixels.data());
        RiScreenBufferSetScanRGBAFloat(b, r, pixels.data());
        RiScreenBufferGetScanRGBAFloat(b, r, pixels.data());
        RiScreenBufferSetScanRGBZFloat(b, r, pixels.data());
        RiScreenBufferGetScanRGBZFloat(b, r, pixels.data());
        RiScreenBufferSetScanRGBAZFloat(b, r, pixels.data());
        RiScreenBufferGetScanRGBAZFloat(b, r, pixels.data());
    }
    RtData c = {};
    c.type = RI_TYPE_COLOUR;
    // Takes the last valid and the first invalid column and row, and 63, which lies outside the
    // sizes used by the tests here. A width or height of 0 would wrap round at the subtraction.
    for (RtNat32 x : {0u, width - 1, width, 63u})
        for (RtNat32 y : {0u, height - 1, height, 63u}) {
            RiScreenBufferSetPixel(b, RI_SCREEN_BUFFER_PLANE_COLOUR, x, y, &c);
            RiScreenBufferGetPixel(b, RI_SCREEN_BUFFER_PLANE_ALL, x, y, &c);
        }
    RtData zero = makeNat32(0);
    RiScreenBufferClear(b, RI_SCREEN_BUFFER_PLANE_STENCIL, &zero);
}

// Turns on the tests and blends that make the row writers read stored values as well as write
// them, so more planes are addressed for each pixel.
void allTestsOn(RtScreenBuffer *b) {
    for (RtControlId id : {RI_CONTROL_SCREEN_BUFFER_ACCUMULATE, RI_CONTROL_SCREEN_BUFFER_DEPTH_TEST,
                           RI_CONTROL_SCREEN_BUFFER_ALPHA_COMPOSITE, RI_CONTROL_SCREEN_BUFFER_STENCIL_TEST}) {
        RtData v = makeNat32(1);
        RiScreenBufferSetControl(b, id, &v);
    }
}

TEST_F(ScreenBufferTest, WindowSizedAddressingStaysInsideTheStorage) {
    // The planes are made for a 6 x 4 window; a larger window is refused,
    // a smaller one addresses the same storage.
    RtScreenBuffer *b = adopt(RiScreenBufferCreate());
    // The window is set before the planes are made, which is what gives them the window's size of
    // 6 x 4 and not a full-size layout.
    ASSERT_EQ(setWindow(b, 10, 15, 20, 23), 0u);
    ASSERT_EQ(RiScreenBufferAllocateData(b, RI_SCREEN_BUFFER_PLANE_ALL), 0u);
    allTestsOn(b);
    touchEverything(b);
    capturedDiagnostics().clear();
    EXPECT_EQ(setWindow(b, 0, 39, 0, 29), RI_ERR_BAD_ARG);
    EXPECT_EQ(numbers(), std::vector<RtInt32>{716});
    touchEverything(b);
    // The refused window must leave no trace: size and position are still those of the old one, so
    // later rows are addressed as before.
    EXPECT_EQ(get(b, RI_CONTROL_SCREEN_BUFFER_WIDTH).u.n32, 6u);
    EXPECT_EQ(get(b, RI_CONTROL_SCREEN_BUFFER_HEIGHT).u.n32, 4u);
    EXPECT_EQ(window(b).x1, 15u);
    // Columns 2..8 are seven, one more than the planes have. Two rows of seven would fit into 24
    // pixels in total, but width and height are each held to the planes' own.
    EXPECT_EQ(setWindow(b, 2, 2 + 6, 0, 1), RI_ERR_BAD_ARG);
    touchEverything(b);
    // Three columns and two rows fit, although column 30 lies far beyond the planes' width: the
    // size of the window counts, not its position.
    ASSERT_EQ(setWindow(b, 30, 32, 1, 2), 0u);
    EXPECT_EQ(get(b, RI_CONTROL_SCREEN_BUFFER_WIDTH).u.n32, 3u);
    touchEverything(b);
    // Window row 1 of the small window is plane row 1 from column 0.
    auto r = row(3, {0.75, 0.75, 0.75});
    // Accumulation and the stencil test are turned off again so that the row is stored plainly and
    // 0.75 can be expected exactly.
    ASSERT_EQ(set(b, RI_CONTROL_SCREEN_BUFFER_ACCUMULATE, 0), 0u);
    ASSERT_EQ(set(b, RI_CONTROL_SCREEN_BUFFER_STENCIL_TEST, 0), 0u);
    ASSERT_EQ(RiScreenBufferSetScanRGBFloat(b, 1, r.data()), 0u);
    EXPECT_EQ(colourAt(b, 0, 1)[0], 0.75);
    EXPECT_EQ(colourAt(b, 2, 1)[0], 0.75);
}

TEST_F(ScreenBufferTest, FullSizePlanesRefuseAWiderWindowAfterward) {
    // Planes made under full-size addressing (no window set yet); the first
    // window switches to window-sized addressing and may not be larger.
    RtScreenBuffer *b = adopt(RiScreenBufferCreate());
    ASSERT_EQ(RiScreenBufferAllocateData(b, RI_SCREEN_BUFFER_PLANE_ALL), 0u);
    EXPECT_EQ(setWindow(b, 0, 29, 0, 29), RI_ERR_BAD_ARG);
    // The refused window of 30 x 30 leaves the default width of 20 in place.
    EXPECT_EQ(get(b, RI_CONTROL_SCREEN_BUFFER_WIDTH).u.n32, 20u);
    touchEverything(b);
    // Columns 5..24 and rows 0..19 make exactly 20 x 20, the largest window these planes can take,
    // accepted although it is shifted by five columns.
    ASSERT_EQ(setWindow(b, 5, 24, 0, 19), 0u);
    allTestsOn(b);
    touchEverything(b);
    // Growing the buffer by a control reallocates, after which every pixel
    // of the new size is addressable.
    ASSERT_EQ(set(b, RI_CONTROL_SCREEN_BUFFER_WIDTH, 40), 0u);
    touchEverything(b);
    RtData c = colour(1, 0, 0);
    // Column 39 and row 19 are the last pixel of the enlarged 40 x 20 buffer.
    EXPECT_EQ(RiScreenBufferSetPixel(b, RI_SCREEN_BUFFER_PLANE_COLOUR, 39, 19, &c), 0u);
}

TEST_F(ScreenBufferTest, ImagesGoIntoTheWindowClipped) {
    RtScreenBuffer *b = make(10, 4, RI_SCREEN_BUFFER_PLANE_COLOUR);
    RtImage *m = RiImageCreate();
    ASSERT_NE(m, nullptr);
    m->width = 8;
    m->height = 2;
    // The storage is made from width and height, so these have to be set first, and data may be
    // filled only afterwards.
    ASSERT_EQ(RiImageAllocateData(m), 0u);
    // Dividing by 3 gives the pixel and the remainder by 8 its column, so all three channels hold
    // 10 x column + 5: column 5 has 55 and column 7 has 75. The value tells which image column
    // arrived.
    for (RtNat32 i = 0; i < 8 * 2 * 3; ++i) m->data[i] = (RtNat8)(10 * (i / 3 % 8) + 5);
    // The field is unsigned, but the copy takes the wrapped value as -5, so image columns 0..4
    // fall off at the left.
    m->xoffset = (RtNat32)-5;
    m->yoffset = 1;
    EXPECT_EQ(RiScreenBufferCopyImage(b, m), 0u);
    // Columns 5..7 of the image land in columns 0..2.
    EXPECT_DOUBLE_EQ(colourAt(b, 0, 1)[0], 55 / 255.0);
    // With yoffset 1 the image's two rows land in buffer rows 1 and 2; row 0 must stay clear.
    EXPECT_DOUBLE_EQ(colourAt(b, 2, 2)[0], 75 / 255.0);
    EXPECT_EQ(colourAt(b, 3, 1)[0], 0.0);
    EXPECT_EQ(colourAt(b, 0, 0)[0], 0.0);
    // Offset 10 equals the buffer's width, so nothing of the image overlaps. That is answered with
    // a bad argument status but without a diagnostic.
    m->xoffset = 10;
    capturedDiagnostics().clear();
    EXPECT_EQ(RiScreenBufferCopyImage(b, m), RI_ERR_BAD_ARG);
    EXPECT_TRUE(capturedDiagnostics().empty());
    m->bitsPerPixel = 32;
    EXPECT_EQ(RiScreenBufferCopyImage(b, m), RI_ERR_BAD_ARG);
    // An unsuitable pixel size is reported, even though the image still lies outside the buffer.
    EXPECT_TRUE(sawDiagnostic(715));
    RiImageDestroy(m);
    RtImage *out = RiScreenBufferCreateImage(b);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->width, 10u);
    EXPECT_EQ(out->height, 4u);
    // Row 1, second pixel, red: image column 6 landed there with 10 x 6 + 5 = 65. The row start is
    // taken from rowSize, so the check does not assume rows packed without padding.
    EXPECT_EQ(out->data[1 * out->rowSize + 3], 65);
    RiImageDestroy(out);
}

} // namespace
