// Colour maps: tables of each map kind from the driver's controls (with the
// defaults and their diagnostics), single-colour lookup, the row converters
// in the driver's ScanRGBNat8 slot, and the misuse statuses.
#include <map>
#include <random>

#include "driver/test_image_fixture.h"

namespace {

// A driver whose controls the test chooses and whose index rows it records.
struct MapDevice {
    // An id absent from this map makes deviceGet answer 2, so a test asks for a default by leaving
    // the control out.
    std::map<RtControlId, RtData> controls;
    std::vector<std::vector<RtInt32>> rows;
    // The scan callback is handed a bare pointer, so this tells it how many indices to copy;
    // convert() sets it before sending rows.
    size_t rowLength = 0;
    RtInt32 displayKind = 0; // DisplayBegin sets a map of this kind up when non-zero
};
// The driver's callbacks are plain functions with no context argument, so they reach the running
// test's device through this pointer, set in SetUp.
MapDevice *gDevice;

RtStatus deviceGet(RtControlId id, RtData *v) {
    auto it = gDevice->controls.find(id);
    if (it == gDevice->controls.end()) return 2;
    *v = it->second;
    return 0;
}
RtStatus deviceSet(RtControlId, RtData *) { return 2; }
// Copies the row into the record, so the results outlive whatever buffer the converter passes. It
// reads rowLength values from the pointer, so rowLength must match the image width in force.
RtStatus deviceScanIndex(RtInt32, const RtInt32 *row) {
    gDevice->rows.emplace_back(row, row + gDevice->rowLength);
    return 0;
}
// With displayKind 0 both display callbacks succeed without touching the map, which leaves the
// tests free to call RiDriverInitialiseImageUtils themselves.
RtStatus deviceDisplayBegin() { return gDevice->displayKind ? RiDriverInitialiseImageUtils(gDevice->displayKind) : 0; }
RtStatus deviceDisplayEnd() { return gDevice->displayKind ? RiDriverTerminateImageUtils() : 0; }
RtStatus deviceFunction(RtInt32 set, RtDriverCallBackId code, RtFunc *out) {
    // Callbacks exist in set 0 only; any other code in that set succeeds with a null function.
    if (set) return RI_ERR_BAD_ARG;
    *out = code == RI_DRIVER_SCAN_INDEX      ? (RtFunc)deviceScanIndex
           : code == RI_DRIVER_DISPLAY_BEGIN ? (RtFunc)deviceDisplayBegin
           : code == RI_DRIVER_DISPLAY_END   ? (RtFunc)deviceDisplayEnd
                                             : nullptr;
    return 0;
}
RtStatus deviceQuery(RtNat32 query, RtData *a) {
    memset(a, 0, sizeof *a);
    switch (query) {
    case 1: a->type = RI_TYPE_FUNC; a->u.func = (RtFunc)deviceSet; return 0;
    case 2: a->type = RI_TYPE_FUNC; a->u.func = (RtFunc)deviceGet; return 0;
    case 6: a->type = RI_TYPE_STRING; a->u.str = (char *)"testmap"; return 0;
    case 12: a->type = RI_TYPE_FUNC; a->u.func = (RtFunc)deviceFunction; return 0;
    // Queries the test device does not answer itself go to RiEntryDriver, with the argument
    // already zeroed.
    default: return RiEntryDriver(query, a);
    }
}

class ColourMapTest : public ImageDriverTest {
protected:
    void SetUp() override {
        ImageDriverTest::SetUp();
        gDevice = &device;
    }
    // Creates the device and makes it current (colour maps act for it then).
    void start() {
        drv = RiDriverCreate(deviceQuery);
        ASSERT_NE(drv, nullptr);
        RiDriverSet(drv);
        ASSERT_EQ(RiDriverGet(), drv);
        // Drops what creation reported, so count466() and the lastDiagnostic() checks see only
        // what follows start().
        capturedDiagnostics().clear();
    }
    void TearDown() override {
        gDevice = nullptr;
        ImageDriverTest::TearDown();
    }
    void control(RtControlId id, RtData v) { device.controls[id] = v; }
    // The result is either a pixel value or, with no map set up, the status 16. The two share one
    // return value, so a 16 alone does not tell them apart.
    RtNat32 lookup(RtNat8 r, RtNat8 g, RtNat8 b) {
        const RtNat8 rgb[3] = {r, g, b};
        return RiDriverIndexFromRGBNat8(rgb);
    }
    // Converts rows of RGB pixels (all the same width) through ScanRGBNat8.
    std::vector<std::vector<RtInt32>> convert(const std::vector<std::vector<RtNat8>> &rows) {
        // Starts a fresh record, so the result holds this call's rows alone. The size has to be
        // set before the first row: without it the scan answers 16, as the misuse test shows.
        device.rows.clear();
        device.rowLength = rows[0].size() / 3;
        EXPECT_EQ(RiDriverSetImageSize((RtInt32)device.rowLength, (RtInt32)rows.size()), 0u);
        for (size_t y = 0; y < rows.size(); ++y) EXPECT_EQ(RiDriverScanRGBNat8(nullptr, (RtInt32)y, rows[y].data()), 0u);
        return device.rows;
    }
    int count466() {
        int n = 0;
        for (auto &d : capturedDiagnostics()) n += d.number == 466;
        return n;
    }
    MapDevice device;
    RtDriver *drv = nullptr;
};

TEST_F(ColourMapTest, TrueColourWithNoControlsTakesEveryDefault) {
    start();
    ASSERT_EQ(RiDriverInitialiseImageUtils(1), 0u);
    EXPECT_EQ(lookup(255, 255, 255), 0xFFFFFFu);
    EXPECT_EQ(lookup(0, 0, 0), 0u);
    // (128 / 255) ^ (1 / 1.5) x 255 + 0.5 = 161 in each channel.
    EXPECT_EQ(lookup(128, 0, 128), (161u << 16) | 161u);
    // The device holds no controls, so each 466 stands for one that fell back to its default. The
    // conversion is reported last, which is why lastDiagnostic() finds it.
    EXPECT_EQ(count466(), 5);
    const CapturedDiagnostic *d = lastDiagnostic(466);
    EXPECT_STREQ(d->text(0), "RI_CONTROL_DRIVER_CONVERSION");
    EXPECT_STREQ(d->text(1), "testmap");
    EXPECT_STREQ(d->text(2), "\"RI_CONVERSION_NEAREST_RGB\"");
    EXPECT_EQ(RiDriverTerminateImageUtils(), 0u);
}

TEST_F(ColourMapTest, LookupsOfEachKind) {
    struct Case {
        RtInt32 kind;
        std::map<RtControlId, RtData> controls;
        RtNat8 rgb[3];
        RtNat32 value;
    };
    // Kind 3 with 6 levels gives 36 x red + 6 x green + blue plus the base: red is 5 x 36 = 180,
    // white 180 + 30 + 5 = 215, and black with base 10 is 10. Kind 6 puts blue in the lowest two
    // bits, so full blue is 0x03. Kind 1 packs a byte per channel, red highest; gamma 1 leaves 1,
    // 2, 3 unchanged.
    const Case cases[] = {
        {3, {{RI_CONTROL_DRIVER_RGB_SIZE, makeInt32(6)}}, {255, 0, 0}, 180},
        {3, {{RI_CONTROL_DRIVER_RGB_SIZE, makeInt32(6)}}, {255, 255, 255}, 215},
        {3, {{RI_CONTROL_DRIVER_RGB_SIZE, makeInt32(6)}, {RI_CONTROL_DRIVER_RGB_BASE, makeInt32(10)}}, {0, 0, 0}, 10},
        {6, {{RI_CONTROL_DRIVER_GAMMA, makeDouble(1.0, RI_TYPE_FLOAT)}}, {255, 255, 255}, 0xFF},
        {6, {{RI_CONTROL_DRIVER_GAMMA, makeDouble(1.0, RI_TYPE_FLOAT)}}, {0, 0, 255}, 0x03},
        {4, {{RI_CONTROL_DRIVER_RGB_SIZE, makeInt32(256)}}, {255, 255, 255}, 253},
        {4, {{RI_CONTROL_DRIVER_RGB_SIZE, makeInt32(256)}}, {0, 0, 0}, 0},
        {1, {{RI_CONTROL_DRIVER_GAMMA, makeDouble(1.0, RI_TYPE_FLOAT)}}, {1, 2, 3}, 0x010203},
    };
    start();
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind);
        // Replaces the whole set, so no control carries over from the case before. The one driver
        // serves all cases because the controls are read again at each initialisation.
        device.controls = c.controls;
        ASSERT_EQ(RiDriverInitialiseImageUtils(c.kind), 0u);
        EXPECT_EQ(RiDriverIndexFromRGBNat8(c.rgb), c.value);
        EXPECT_EQ(RiDriverTerminateImageUtils(), 0u);
    }
    // The refused kind leaves no map behind, so there is no matching terminate call.
    EXPECT_EQ(RiDriverInitialiseImageUtils(2), 256u);
}

TEST_F(ColourMapTest, MisuseAnswers16WithItsWarning) {
    start();
    EXPECT_EQ(RiDriverTerminateImageUtils(), 16u);
    EXPECT_TRUE(sawDiagnostic(465));
    EXPECT_EQ(RiDriverSetImageSize(4, 4), 16u);
    EXPECT_EQ(lookup(1, 2, 3), 16u);
    EXPECT_EQ(lastDiagnostic(467)->status, RI_SEVERITY_WARNING);
    ASSERT_EQ(RiDriverInitialiseImageUtils(3), 0u);
    // The second call is refused but the first map stays active, so the terminate call at the end
    // still answers 0.
    EXPECT_EQ(RiDriverInitialiseImageUtils(3), 16u);
    EXPECT_TRUE(sawDiagnostic(464));
    // RGB rows before the map has a row length.
    const RtNat8 row[3] = {1, 2, 3};
    EXPECT_EQ(RiDriverScanRGBNat8(nullptr, 0, row), 16u);
    EXPECT_STREQ(lastDiagnostic(473)->text(0), "testmap");
    EXPECT_EQ(RiDriverTerminateImageUtils(), 0u);
}

TEST_F(ColourMapTest, TheConverterTakesTheScanSlotUntilRelease) {
    start();
    // Remembers the slot's content before the map exists, to prove that releasing the map puts the
    // same function back.
    RtFunc own = RiDriverGetCallBack(drv, RI_DRIVER_SCAN_RGB_NAT8);
    control(RI_CONTROL_DRIVER_CONVERSION, makeNat32(6, RI_TYPE_ENUM));
    ASSERT_EQ(RiDriverInitialiseImageUtils(3), 0u);
    EXPECT_NE(RiDriverGetCallBack(drv, RI_DRIVER_SCAN_RGB_NAT8), own);
    auto out = convert({{255, 0, 0, 255, 255, 255, 0, 0, 0}});
    ASSERT_EQ(out.size(), 1u);
    // No cube size is set here, so 180 and 215 also show that the default cube has 6 levels.
    EXPECT_EQ(out[0], (std::vector<RtInt32>{180, 215, 0}));
    EXPECT_EQ(RiDriverTerminateImageUtils(), 0u);
    EXPECT_EQ(RiDriverGetCallBack(drv, RI_DRIVER_SCAN_RGB_NAT8), own);
}

TEST_F(ColourMapTest, ErrorDiffusionOfFlatGreyMixesLevelsAndKeepsTheMean) {
    control(RI_CONTROL_DRIVER_RGB_SIZE, makeInt32(6));
    for (RtNat32 conversion : {0u, 2u, 4u}) {
        SCOPED_TRACE(conversion);
        control(RI_CONTROL_DRIVER_CONVERSION, makeNat32(conversion, RI_TYPE_ENUM));
        // Each round makes its own driver after setting the conversion and destroys it at the end;
        // start() also clears the diagnostics, so the next check sees this round's alone.
        start();
        ASSERT_EQ(RiDriverInitialiseImageUtils(3), 0u);
        // A conversion the cube does not know falls back to error diffusion.
        EXPECT_EQ(count466() > 0 && lastDiagnostic(466)->text(0) == std::string("RI_CONTROL_DRIVER_CONVERSION"),
                  conversion == 4);
        std::vector<std::vector<RtNat8>> rows(64, std::vector<RtNat8>(64 * 3, 128));
        auto out = convert(rows);
        ASSERT_EQ(out.size(), 64u);
        // Level 2 of the 6-level cube is 2 x 43 = 86 (102 in value terms),
        // level 3 is 129 (153).
        std::map<RtInt32, int> seen;
        double sum = 0;
        for (auto &row : out)
            for (RtInt32 v : row) {
                ++seen[v];
                // A grey pixel has the same level in all channels, so its index is level x (36 + 6
                // + 1). Dividing by 43 recovers the level and 51 = 255 / 5 scales it: 129 gives 3,
                // then 153. This relies on a base of 0.
                sum += v / 43 * 51;
            }
        EXPECT_EQ(seen.size(), 2u);
        EXPECT_TRUE(seen.count(86) && seen.count(129));
        // Grey 128 lies between 102 and 153, so about (128 - 102) / 51, or 51%, of the pixels must
        // take the upper level.
        EXPECT_NEAR(sum / (64 * 64), 128.0, 1.0);
        EXPECT_EQ(RiDriverTerminateImageUtils(), 0u);
        RiDriverDestroy(drv);
    }
}

TEST_F(ColourMapTest, OrderedDitherOfFlatGreyKeepsTheMean) {
    control(RI_CONTROL_DRIVER_RGB_SIZE, makeInt32(6));
    control(RI_CONTROL_DRIVER_CONVERSION, makeNat32(7, RI_TYPE_ENUM));
    start();
    ASSERT_EQ(RiDriverInitialiseImageUtils(3), 0u);
    std::vector<std::vector<RtNat8>> rows(16, std::vector<RtNat8>(16 * 3, 128));
    double red = 0, blue = 0;
    for (auto &row : convert(rows))
        for (RtInt32 v : row) {
            // Red and blue are decoded separately, so the check does not need the channels to
            // dither alike: index 129 has red 129 / 36 = 3 and blue 129 % 6 = 3, each worth 153.
            red += v / 36 * 51;
            blue += v % 6 * 51;
        }
    // 256 is the 16 x 16 pixels of the picture.
    EXPECT_NEAR(red / 256, 128.0, 4.0);
    EXPECT_NEAR(blue / 256, 128.0, 4.0);
    EXPECT_EQ(RiDriverTerminateImageUtils(), 0u);
}

TEST_F(ColourMapTest, GreyRampConvertsRowsAsItLooksColoursUp) {
    control(RI_CONTROL_DRIVER_RGB_SIZE, makeInt32(64));
    control(RI_CONTROL_DRIVER_RGB_BASE, makeInt32(16));
    start();
    ASSERT_EQ(RiDriverInitialiseImageUtils(4), 0u);
    std::mt19937 rng(testSeed());
    std::vector<RtNat8> row(50 * 3);
    for (RtNat8 &b : row) b = (RtNat8)rng();
    auto out = convert({row});
    ASSERT_EQ(out.size(), 1u);
    for (size_t x = 0; x < 50; ++x) EXPECT_EQ((RtNat32)out[0][x], lookup(row[3 * x], row[3 * x + 1], row[3 * x + 2]));
    // Pure blue is not black.
    EXPECT_EQ(convert({{0, 0, 255}})[0][0], (RtInt32)lookup(0, 0, 255));
    // The ramp starts at the base of 16, so black sits there and blue must lie above it.
    EXPECT_GT(lookup(0, 0, 255), 16u);
    EXPECT_EQ(RiDriverTerminateImageUtils(), 0u);
}

TEST_F(ColourMapTest, RandomDitherStaysWithinOneLevel) {
    control(RI_CONTROL_DRIVER_RGB_SIZE, makeInt32(6));
    control(RI_CONTROL_DRIVER_CONVERSION, makeNat32(1, RI_TYPE_ENUM));
    start();
    ASSERT_EQ(RiDriverInitialiseImageUtils(3), 0u);
    std::vector<std::vector<RtNat8>> rows(8, std::vector<RtNat8>(40 * 3, 100));
    // 100 falls between 51 (index 43) and 102 (index 86). Only membership is checked, since the
    // share of each level is random.
    for (auto &row : convert(rows))
        for (RtInt32 v : row) EXPECT_TRUE(v == 86 || v == 43) << v; // levels 1 and 2 around 100
    EXPECT_EQ(RiDriverTerminateImageUtils(), 0u);
}

TEST_F(ColourMapTest, TheDisplayRecordsItsMapForDisplayImages) {
    device.displayKind = 3;
    // The controls must be in place before start(), because the map is built from them inside
    // DisplayBegin.
    control(RI_CONTROL_DRIVER_CAPABILITY, makeNat32(RI_DRIVER_CAP_DISPLAY, RI_TYPE_BITFIELD));
    control(RI_CONTROL_DRIVER_RGB_SIZE, makeInt32(6));
    control(RI_CONTROL_DRIVER_CONVERSION, makeNat32(6, RI_TYPE_ENUM));
    start(); // DisplayBegin sets the display's map up
    RtImage *m = RiDisplayImageCreate();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->format, 1u);
    EXPECT_EQ(m->bitsPerPixel, 8u);
    m->width = 3;
    m->height = 2;
    ASSERT_EQ(RiImageAllocateData(m), 0u);
    // RGB rows drawn into the display image through the image driver come out
    // as the display's own pixel values.
    open(m);
    const RtNat8 row[9] = {255, 0, 0, 255, 255, 255, 0, 0, 255};
    EXPECT_EQ(RiDriverScanRGBNat8(img, 1, row), 0u);
    close();
    // The row was sent as y = 1 in an image 3 one-byte pixels wide, so it begins at byte 3. Pure
    // blue is level 5 of the last channel, hence 5.
    EXPECT_EQ((std::vector<int>{m->data[3], m->data[4], m->data[5]}), (std::vector<int>{180, 215, 5}));
    RtData conversion;
    RiImageDestroy(m);
    EXPECT_EQ(RiDriverGetControl(img, RI_CONTROL_DRIVER_CONVERSION, &conversion), 0u);
    EXPECT_EQ(conversion.u.i32, 6); // no map active: the default
}

} // namespace
