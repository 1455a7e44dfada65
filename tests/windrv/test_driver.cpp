// The display driver's module, controls, operation table, colour set-up by
// screen depth (cube, gamma palette) and the statuses and diagnostics of
// its display and image operations.
#include <cmath>

#include "windrv/windrv_fixture.h"


// Qt's font set-up keeps its fontconfig objects to the end of the process.
extern "C" const char *__lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace {

class DriverTest : public WinDriverTest {};

TEST_F(DriverTest, ModuleAnswersItsQueries) {
    start(32);
    RtData a{};
    RiEntryDriverWin(4, &a);
    EXPECT_EQ(a.u.n32, 30u);
    RiEntryDriverWin(6, &a);
    EXPECT_STREQ(a.u.str, "ridrvwin");
    RiEntryDriverWin(3, &a);
    EXPECT_EQ(a.u.i32, 8);
    RiEntryDriverWin(13, &a);
    EXPECT_EQ(a.u.n32, 0x07041319u);
    RiEntryDriverWin(16, &a);
    EXPECT_EQ(a.type, (RtType)RI_TYPE_BOOLEAN);
    RiEntryDriverWin(99, &a);
    EXPECT_EQ(a.type, (RtType)RI_TYPE_NULL);
}

TEST_F(DriverTest, OperationTable) {
    start(32);
    RtData a{};
    RiEntryDriverWin(12, &a);
    auto getFunction = (RtDriverGetFunctionProc)a.u.func;
    ASSERT_NE(getFunction, nullptr);
    RtFunc f = (RtFunc)1;
    EXPECT_EQ(getFunction(0, RI_DRIVER_SET_COLOUR_CELLS, &f), 0u);
    EXPECT_EQ(f, nullptr); // outside real-time mode
    EXPECT_EQ(getFunction(1, RI_DRIVER_DISPLAY_BEGIN, &f), RI_ERR_BAD_ARG);
    EXPECT_EQ(getFunction(0, RI_DRIVER_COLOUR_RGB_FLOAT, &f), 0u);
    EXPECT_EQ(f, nullptr); // the driver core's fallback
    EXPECT_EQ(RiDriverBitBlt(drv, nullptr), 0);
    EXPECT_EQ(RiDriverUpdate(drv, nullptr), 18u);
}

TEST_F(DriverTest, ReadOnlyAndUnknownControls) {
    start(32);
    RtData a{};
    RiEntryDriverWin(1, &a);
    auto set = (RtDriverControlSetProc)a.u.func;
    RiEntryDriverWin(2, &a);
    auto get = (RtDriverControlProc)a.u.func;
    RtData v = makeNat32(5);
    for (RtControlId id : {RI_CONTROL_DRIVER_NAME, RI_CONTROL_DRIVER_CAPABILITY, RI_CONTROL_DRIVER_RGB_BASE,
                           RI_CONTROL_DRIVER_BITMAP, RI_CONTROL_DRIVER_PALETTE_CELLS, 0x1A00FFu})
        EXPECT_EQ(set(id, &v), RI_DRIVER_NOT_PERFORMED) << std::hex << id;
    EXPECT_EQ(get(0x1A00FFu, &v), RI_DRIVER_NOT_PERFORMED);
    ASSERT_EQ(get(RI_CONTROL_DRIVER_CAPABILITY, &v), 0u);
    EXPECT_EQ(v.u.n32, 0x3A0Fu);
    ASSERT_EQ(get(RI_CONTROL_DRIVER_PALETTE_CELLS, &v), 0u);
    EXPECT_EQ(v.u.n32, 0u); // a true-colour screen
    ASSERT_EQ(get(RI_CONTROL_DRIVER_RT_KEEP, &v), 0u);
    EXPECT_EQ(v.u.n32, 1u);
    EXPECT_EQ(set(RI_CONTROL_DRIVER_RT_KEEP, &v), RI_DRIVER_NOT_PERFORMED);
    RtData flag = makeNat32(1, RI_TYPE_BOOLEAN);
    EXPECT_EQ(set(RI_CONTROL_DRIVER_USER_FLAG, &flag), 0u);
    ASSERT_EQ(get(RI_CONTROL_DRIVER_USER_FLAG, &v), 0u);
    EXPECT_EQ(v.u.n32, 1u);
}

TEST_F(DriverTest, LogicalUnitsAndScale) {
    start(32, false, 1, 338, 270); // 1024 rows over 270 mm
    setControl(RI_CONTROL_DRIVER_SCALE, makeDouble(2.0, RI_TYPE_FLOAT));
    EXPECT_TRUE(sawDiagnostic(592));
    EXPECT_EQ(getControl(RI_CONTROL_DRIVER_SCALE).u.d, 1.0);
    setControl(RI_CONTROL_DRIVER_LOGICAL_UNITS, makeNat32(7, RI_TYPE_ENUM));
    EXPECT_TRUE(sawDiagnostic(593));
    EXPECT_EQ(getControl(RI_CONTROL_DRIVER_LOGICAL_UNITS).u.i32, 0);
    setControl(RI_CONTROL_DRIVER_LOGICAL_UNITS, makeNat32(1, RI_TYPE_ENUM));
    EXPECT_DOUBLE_EQ(getControl(RI_CONTROL_DRIVER_SCALE).u.d, 1024.0 / 270.0);
    setControl(RI_CONTROL_DRIVER_LOGICAL_UNITS, makeNat32(4, RI_TYPE_ENUM));
    setControl(RI_CONTROL_DRIVER_SCALE, makeDouble(2.5, RI_TYPE_FLOAT));
    EXPECT_EQ(getControl(RI_CONTROL_DRIVER_SCALE).u.d, 2.5);
}

TEST_F(DriverTest, ScreenWithoutSizeTakesTheFixedScale) {
    start(32, false, 1, 0, 0);
    setControl(RI_CONTROL_DRIVER_LOGICAL_UNITS, makeNat32(2, RI_TYPE_ENUM));
    EXPECT_TRUE(sawDiagnostic(594));
    EXPECT_DOUBLE_EQ(getControl(RI_CONTROL_DRIVER_SCALE).u.d, 0.09407407407407);
}

// Multipliers given through the controls whose product fits the palette
// make a cube of the product's integer cube root, exact at perfect cubes
// (the floating-point route 2^(log2 n / 3) gave 4 levels for 125).
TEST_F(DriverTest, CubeFromTheControlsTakesTheIntegerCubeRoot) {
    struct Case {
        RtInt32 r, g, b, levels;
    } cases[] = {{25, 5, 1, 5}, {36, 6, 1, 6}, {16, 4, 1, 4}, {9, 3, 1, 3}, {1, 5, 25, 5}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.r << " " << c.g << " " << c.b);
        start(8, true);
        host = makeHost(16, 16);
        setControl(RI_CONTROL_DRIVER_WINDOW, makePointer(host));
        setControl(RI_CONTROL_DRIVER_RGB_R_MULT, makeInt32(c.r));
        setControl(RI_CONTROL_DRIVER_RGB_G_MULT, makeInt32(c.g));
        setControl(RI_CONTROL_DRIVER_RGB_B_MULT, makeInt32(c.b));
        const RtStatus set = RiDriverSet(drv);
        ASSERT_FALSE(RI_STATUS_FAILED(set)) << std::hex << set;
        EXPECT_EQ(getControl(RI_CONTROL_DRIVER_RGB_SIZE).u.i32, c.levels);
        EXPECT_EQ(getControl(RI_CONTROL_DRIVER_RGB_R_MULT).u.i32, c.r); // the multipliers stay
        restart();
    }
}

// On an 8-bit palette screen with 236 free cells: 6 levels, 216 colours,
// step 51, multipliers 36, 6, 1; entry 0 black and entry 215 white.
TEST_F(DriverTest, PaletteScreenCube) {
    start(8, true);
    attach(32, 32);
    EXPECT_EQ(getControl(RI_CONTROL_DRIVER_RGB_SIZE).u.i32, 6);
    EXPECT_EQ(getControl(RI_CONTROL_DRIVER_RGB_R_MULT).u.i32, 36);
    EXPECT_EQ(getControl(RI_CONTROL_DRIVER_RGB_G_MULT).u.i32, 6);
    EXPECT_EQ(getControl(RI_CONTROL_DRIVER_RGB_B_MULT).u.i32, 1);
    EXPECT_EQ(getControl(RI_CONTROL_DRIVER_PALETTE_CELLS).u.n32, 236u - 216u);
    WnPalette palette = (WnPalette)getControl(RI_CONTROL_DRIVER_COLOUR_MAP).u.ptr;
    ASSERT_NE(palette, nullptr);
    WnPaletteEntry e[216];
    ASSERT_EQ(WnGetPaletteEntries(palette, 0, 216, e), 216u);
    EXPECT_EQ(e[0].red | e[0].green | e[0].blue, 0);
    EXPECT_EQ(e[215].red & e[215].green & e[215].blue, 255);
    // Level 1 of gamma 1.5: 255 (51 / 255)^(1 / 1.5) + 0.5, truncated.
    EXPECT_EQ(e[1].blue, (int)(255.0 * std::pow(0.2, 1 / 1.5) + 0.5));
    EXPECT_EQ(e[36].red, e[1].blue);
    EXPECT_EQ(e[1].flags, WN_PC_NOCOLLAPSE);
}

struct GammaCase {
    const char *name;
    const char *value; // null: unset
    double gamma;
};

class GammaTest : public WinDriverTest, public ::testing::WithParamInterface<GammaCase> {};

TEST_P(GammaTest, PaletteGammaFromTheEnvironment) {
    const GammaCase c = GetParam();
    if (c.value) setenv("RI_GAMMA", c.value, 1);
    start(8, true);
    attach(16, 16);
    unsetenv("RI_GAMMA");
    EXPECT_DOUBLE_EQ(getControl(RI_CONTROL_DRIVER_GAMMA).u.d, c.gamma);
    WnPalette palette = (WnPalette)getControl(RI_CONTROL_DRIVER_COLOUR_MAP).u.ptr;
    WnPaletteEntry e[216];
    ASSERT_EQ(WnGetPaletteEntries(palette, 0, 216, e), 216u);
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(e[k].blue, (int)(255.0 * std::pow(k * 51 / 255.0, 1 / c.gamma) + 0.5)) << k;
}

INSTANTIATE_TEST_SUITE_P(
    Values, GammaTest,
    ::testing::Values(GammaCase{"unset", nullptr, 1.5}, GammaCase{"two_point_two", "2.2", 2.2},
                      GammaCase{"twelve_characters", "2.2000000000", 1.5},
                      // A gamma not above 0 cannot make a palette; it takes 1.5.
                      GammaCase{"negative", "-1", 1.5}, GammaCase{"zero", "0", 1.5}, GammaCase{"text", "abc", 1.5}),
    [](const ::testing::TestParamInfo<GammaCase> &i) { return std::string(i.param.name); });

TEST_F(DriverTest, EightBitScreenWithoutPaletteIsRefused) {
    start(8, false);
    host = makeHost(16, 16);
    setControl(RI_CONTROL_DRIVER_WINDOW, makePointer(host));
    EXPECT_EQ(RiDriverDisplayBegin(drv), RI_DRIVER_NOT_ACCEPTED);
    EXPECT_EQ(RiDriverImageBegin(drv, 0, 15, 0, 15), 18u); // the display stayed closed
}

TEST_F(DriverTest, ImageBeginBeforeDisplayBeginAnswers18With491) {
    start(32);
    EXPECT_EQ(RiDriverImageBegin(drv, 0, 9, 0, 9), 18u);
    const CapturedDiagnostic *d = lastDiagnostic(491);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->module, 30u);
    EXPECT_EQ(d->status, RI_SEVERITY_DEBUG);
    EXPECT_STREQ(d->text(0), "ridrvwin");
}

TEST_F(DriverTest, ImageBeginWithoutWindowAnswers18With492) {
    start(32);
    ASSERT_EQ(RiDriverDisplayBegin(drv), 0u);
    EXPECT_EQ(RiDriverImageBegin(drv, 0, 9, 0, 9), 18u);
    EXPECT_TRUE(sawDiagnostic(492));
    EXPECT_EQ(RiDriverDisplayBegin(drv), 0u); // open already: nothing changes
    RiDriverDisplayEnd(drv);
}

TEST_F(DriverTest, UnsetSizeIsTakenFromTheImageWindow) {
    start(32);
    host = makeHost(640, 480);
    setControl(RI_CONTROL_DRIVER_WINDOW, makePointer(host));
    ASSERT_FALSE(RI_STATUS_FAILED(RiDriverSet(drv)));
    EXPECT_EQ(RiDriverImageBegin(drv, 0, 639, 0, 479), 0u);
    EXPECT_EQ(getControl(RI_CONTROL_DRIVER_WIDTH).u.n32, 640u);
    EXPECT_EQ(getControl(RI_CONTROL_DRIVER_HEIGHT).u.n32, 480u);
    int warnings = 0;
    for (auto &d : capturedDiagnostics())
        if (d.number == 493) {
            ++warnings;
            EXPECT_EQ(d.status, RI_SEVERITY_WARNING);
        }
    EXPECT_EQ(warnings, 2);
}

TEST_F(DriverTest, ImageWindowRightOfTheClientAreaIsNotVisible) {
    start(32);
    attach(100, 100);
    EXPECT_EQ(RiDriverImageBegin(drv, 150, 199, 0, 49), 18u);
    // A window with its ends swapped has no pixels: 18, and nothing is sized from it.
    EXPECT_EQ(RiDriverImageBegin(drv, 50, 10, 0, 49), 18u);
    EXPECT_EQ(RiDriverImageBegin(drv, 0, 49, 0, -5), 18u);
    const RtInt32 row[50] = {};
    EXPECT_EQ(RiDriverScanIndex(drv, 0, row), 18u);
    EXPECT_EQ(RiDriverClear(drv), 18u);
}

// Two images of the same size keep the store and its picture; a changed
// size rebuilds it.
TEST_F(DriverTest, StoreSurvivesImagesOfTheSameSize) {
    start(32);
    attach(64, 64);
    moduleFlag(RI_CONTROL_DRIVER_CLEAR, false);
    ASSERT_EQ(RiDriverImageBegin(drv, 0, 63, 0, 63), 0u);
    std::vector<RtInt32> row(64, 0x123456);
    ASSERT_EQ(RiDriverScanIndex(drv, 3, row.data()), 0u);
    const void *bitmap = getControl(RI_CONTROL_DRIVER_BITMAP).u.ptr;
    ASSERT_EQ(RiDriverImageBegin(drv, 0, 63, 0, 63), 0u);
    EXPECT_EQ(getControl(RI_CONTROL_DRIVER_BITMAP).u.ptr, bitmap);
    uint32_t px = 0;
    ASSERT_NE(WnTestReadBitmap((WnBitmap)bitmap, 10, 3, 1, 1, &px), 0);
    EXPECT_EQ(px & 0xFFFFFF, 0x123456u);
    setControl(RI_CONTROL_DRIVER_WIDTH, makeNat32(32));
    ASSERT_EQ(RiDriverImageBegin(drv, 0, 31, 0, 63), 0u);
    EXPECT_NE(getControl(RI_CONTROL_DRIVER_BITMAP).u.ptr, nullptr);
    WnSize size{};
    ASSERT_NE(WnGetBitmapSize((WnBitmap)getControl(RI_CONTROL_DRIVER_BITMAP).u.ptr, &size), 0);
    EXPECT_EQ(size.cx, 32);
}

// Nothing of the layer is left once the driver stops.
TEST_F(DriverTest, TerminateLeavesNoLayerObjects) {
    const int objects = WnTestLiveObjects();
    start(8, true);
    attach(64, 64);
    ASSERT_EQ(RiDriverImageBegin(drv, 0, 63, 0, 63), 0u);
    colour(10, 200, 30);
    const RtInt32 a[2] = {1, 1}, b[2] = {30, 40};
    RiDriverLine2(drv, a, b);
    RiDriverImageEnd(drv);
    WnDestroyWindow(host);
    host = nullptr;
    hostLog().driver = nullptr;
    RiSystemTerminate();
    EXPECT_EQ(WnTestLiveObjects(), objects);
    KernelTest::SetUp();
}

} // namespace

namespace {

// When the driver's own window cannot be made, ImageBegin fails with 2 and
// nothing is drawn anywhere (never into the whole screen).
TEST_F(DriverTest, OwnWindowThatCannotBeMadeFailsTheImage) {
    start(32, false, 0);
    setControl(RI_CONTROL_DRIVER_WIDTH, makeNat32(64));
    setControl(RI_CONTROL_DRIVER_HEIGHT, makeNat32(48));
    ASSERT_FALSE(RI_STATUS_FAILED(RiDriverSet(drv)));
    ASSERT_NE(WnUnregisterClass("ridrvwin_image", nullptr), 0);
    const int windows = WnTestLiveWindows();
    EXPECT_EQ(RiDriverImageBegin(drv, 0, 63, 0, 47), 2u);
    EXPECT_EQ(WnTestLiveWindows(), windows);
    EXPECT_EQ(getControl(RI_CONTROL_DRIVER_WINDOW).u.ptr, nullptr);
    std::vector<RtInt32> row(64, 0xFF0000);
    EXPECT_EQ(RiDriverScanIndex(drv, 0, row.data()), 18u);
    EXPECT_EQ(getControl(RI_CONTROL_DRIVER_BITMAP).u.ptr, nullptr);
    RiDriverDisplayEnd(drv);
}

} // namespace

namespace {

// On a palette screen drawing colours are palette-relative: a red line shows
// the colour of red's palette entry.
TEST_F(DriverTest, PaletteScreenDrawsInPaletteColours) {
    start(8, true);
    attach(64, 48);
    background(0, 0, 0);
    colour(255, 0, 0);
    moduleFlag(RI_CONTROL_DRIVER_CLEAR, true);
    ASSERT_EQ(RiDriverImageBegin(drv, 0, 63, 0, 47), 0u);
    const RtInt32 a[2] = {5, 5}, b[2] = {40, 5};
    ASSERT_EQ(RiDriverLine2(drv, a, b), 0u);
    ASSERT_EQ(RiDriverImageEnd(drv), 0u);
    const std::vector<uint32_t> px = surface(host, 64, 48);
    EXPECT_EQ(px[5 * 64 + 5] & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(px[5 * 64 + 40] & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(px[6 * 64 + 5] & 0xFFFFFF, 0x000000u);
}

// In the stand-alone mode a palette of the host's on an 8-bit screen is
// refused with 16.
TEST_F(DriverTest, StandAlonePaletteScreenRefusesAHostPalette) {
    start(8, true, 0);
    RiDriverDisplayEnd(drv); // the stand-alone driver opened its display at its creation
    WnLogPalette lp{0x300, 1, {{1, 2, 3, 0}}};
    WnPalette palette = WnCreatePalette(&lp);
    ASSERT_NE(palette, nullptr);
    setControl(RI_CONTROL_DRIVER_COLOUR_MAP, makePointer(palette));
    EXPECT_EQ(RiDriverDisplayBegin(drv), 16u);
    setControl(RI_CONTROL_DRIVER_COLOUR_MAP, makePointer(nullptr));
    WnDeleteObject(palette);
}

// A host palette given while the driver's own is in use does not lose the
// driver's: the display end deletes the palette the driver made.
TEST_F(DriverTest, HostPaletteGivenWhileOpenLeavesNoPaletteBehind) {
    const int objects = WnTestLiveObjects();
    start(8, true);
    attach(32, 32);
    ASSERT_EQ(RiDriverImageBegin(drv, 0, 31, 0, 31), 0u);
    WnLogPalette lp{0x300, 1, {{1, 2, 3, 0}}};
    WnPalette palette = WnCreatePalette(&lp);
    ASSERT_NE(palette, nullptr);
    setControl(RI_CONTROL_DRIVER_COLOUR_MAP, makePointer(palette));
    ASSERT_EQ(RiDriverDisplayEnd(drv), 0u);
    WnDeleteObject(palette);
    restart();
    EXPECT_EQ(WnTestLiveObjects(), objects);
}

} // namespace
