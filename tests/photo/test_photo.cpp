// The photometry and colour modules' query answers and callbacks, colour
// handles, photometric and radiometric units and the obsolete goniometric
// entries.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "kernel/kernel_fixture.h"
#include "quarn/ricolour.h"
#include "quarn/riphoto.h"

namespace {

// Runs the photometry and colour modules inside a started system and checks both what their
// functions return and which diagnostics they raise. SetUp installs and starts the modules and
// then empties the list of captured diagnostics, so a test sees just the messages it causes.
// Colour handles obtained through handle() are remembered and released in TearDown before the base
// fixture's own teardown, because they belong to a pool that lives with the module. Tables of
// cases drive most checks, and loops that count diagnostics clear the list on each pass.
class PhotoTest : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        // Both modules are installed before the start, so that the start brings them up; the two
        // RiModuleIsInitialised checks confirm it.
        ASSERT_EQ(RiInstallModule(RiEntryPhotometry), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryColourUtilities), 0u);
        ASSERT_EQ(RiSystemStart(), 0u);
        ASSERT_EQ(RiModuleIsInitialised(RI_MODULE_PHOTOMETRY, 0), 0u);
        ASSERT_EQ(RiModuleIsInitialised(RI_MODULE_COLOUR, 0), 0u);
        // Has to come last: tests expect an empty list or exactly one entry, and a message from
        // the start would upset both.
        capturedDiagnostics().clear();
    }
    void TearDown() override {
        // Handles go back while the module is still running, since the pool is gone once the
        // system has ended.
        for (RtPhotoColourHandle *h : handles) RiPhotoFreeColourHandle(h);
        KernelTest::TearDown();
    }
    // Use this for handles that should last to the end of the test. A null result is passed on but
    // not remembered, because freeing null is an error. A test that frees a handle itself must
    // call RiPhotoColourHandle directly, or TearDown would free it a second time.
    RtPhotoColourHandle *handle(double kelvin, const double *filter) {
        RtPhotoColourHandle *h = RiPhotoColourHandle(kelvin, filter);
        if (h) handles.push_back(h);
        return h;
    }
    std::vector<RtPhotoColourHandle *> handles;
};

// The answer starts zeroed for each call, so nothing left from an earlier query can be mistaken
// for a reply.
RtData query(RtModuleEntry entry, RtNat32 q) {
    RtData d{};
    entry(q, &d);
    return d;
}

TEST_F(PhotoTest, ModulesAnswerTheirQueries) {
    const struct {
        RtModuleEntry entry;
        RtNat32 id;
        const char *name;
    } modules[] = {{RiEntryPhotometry, 66, "riphoto"}, {RiEntryColourUtilities, 81, "ricolour"}};
    for (const auto &m : modules) {
        EXPECT_EQ(query(m.entry, RI_QUERY_INTERFACE_VERSION).u.n32, 8u) << m.name;
        EXPECT_EQ(query(m.entry, RI_QUERY_MODULE_ID).u.n32, m.id) << m.name;
        EXPECT_STREQ(query(m.entry, RI_QUERY_NAME).u.str, m.name);
        EXPECT_EQ(query(m.entry, RI_QUERY_VERSION).u.n32, 0x07041319u) << m.name;
        EXPECT_EQ(query(m.entry, RI_QUERY_MARKED_BUILD).u.n32, 0u) << m.name;
    }
    // The photometry module has no controls and nothing to execute; the
    // colour module answers neither query at all.
    RtData v{};
    // Callbacks arrive as a generic function pointer, and the cast has to match the query that was
    // asked. They are checked for null together before the first call.
    auto set = (RtProcControlSet)query(RiEntryPhotometry, RI_QUERY_CONTROL_SET).u.func;
    auto get = (RtProcControlGet)query(RiEntryPhotometry, RI_QUERY_CONTROL_GET).u.func;
    auto exec = (RtProcExecute)query(RiEntryPhotometry, RI_QUERY_EXECUTE).u.func;
    ASSERT_TRUE(set && get && exec);
    // The upper part of a control id is the module id: 0x420001 >> 16 is 0x42, or 66, so these ids
    // do address the photometry module and are still refused.
    EXPECT_EQ(set(0x420001u, &v), 0x102u);
    EXPECT_EQ(get(0x420001u, &v), 0x102u);
    EXPECT_EQ(exec(0x420001u), 0x100u);
    for (RtNat32 q : {RI_QUERY_CONTROL_SET, RI_QUERY_CONTROL_GET, RI_QUERY_EXECUTE, RI_QUERY_PURGE})
        EXPECT_EQ(query(RiEntryColourUtilities, q).type, (RtType)RI_TYPE_NULL) << q;
}

TEST_F(PhotoTest, CallbacksAnswerTheirFunctions) {
    // Each id must lead to the address of exactly this function. The ids run in their own order,
    // which is not alphabetical, so a new function needs a row with its own id. 0x42 and 0x51 in
    // front are the module ids 66 and 81.
    const struct {
        RtControlId id;
        RtFunc f;
    } table[] = {
        {0x420400, (RtFunc)RiToneMapApply},
        {0x420401, (RtFunc)RiToneMapInitialise},
        {0x420402, (RtFunc)RiToneMapSetArg},
        {0x420403, (RtFunc)RiToneMapGetArg},
        {0x420404, (RtFunc)RiToneMapCopy},
        {0x420405, (RtFunc)RiToneMapDestroy},
        {0x420406, (RtFunc)RiToneMapCreate},
        {0x420407, (RtFunc)RiPhotoSetGonioDirection},
        {0x420408, (RtFunc)RiPhotoSetGonioEquator},
        {0x420409, (RtFunc)RiPhotoSetGonioTemperature},
        {0x42040A, (RtFunc)RiPhotoGetGonioEquator},
        {0x42040B, (RtFunc)RiPhotoGetGonioDirection},
        {0x42040C, (RtFunc)RiPhotoGetGonioTemperature},
        {0x42040D, (RtFunc)RiPhotoConvertToPhoto},
        {0x42040E, (RtFunc)RiPhotoConvertToRadio},
        {0x42040F, (RtFunc)RiPhotoFreeColourHandle},
        {0x420410, (RtFunc)RiPhotoColourHandle},
        {0x420411, (RtFunc)RiPhotoGetGonioRadIntensity},
        {0x420412, (RtFunc)RiPhotoGetGonioIntensity},
        {0x510400, (RtFunc)RiColourRGBNat8ToRGBEInt32},
        {0x510401, (RtFunc)RiColourRGBEInt32ToRGBNat8},
        {0x510402, (RtFunc)RiColourRGBEInt32ToRGBFloat},
        {0x510403, (RtFunc)RiColourRGBFloatToRGBEInt32},
        {0x510404, (RtFunc)RiColourHSVToRGBFloat},
        {0x510405, (RtFunc)RiColourRGBFloatToHSV},
        {0x510406, (RtFunc)RiColourHLSToRGBFloat},
        {0x510407, (RtFunc)RiColourRGBFloatToHLS},
        {0x510408, (RtFunc)RiColourTemperatureToXYZ},
        {0x510409, (RtFunc)RiColourClipNonNegative},
        {0x51040A, (RtFunc)RiColourClip},
    };
    for (const auto &t : table) EXPECT_EQ(RiCallBackGet(t.id), t.f) << std::hex << t.id;
    for (RtModuleEntry entry : {RiEntryPhotometry, RiEntryColourUtilities}) {
        auto cb = (RtProcCallBack)query(entry, RI_QUERY_CALLBACK).u.func;
        ASSERT_NE(cb, nullptr);
        // Starts as a valid pointer so that the null check below proves the callback cleared it.
        RtFunc f = (RtFunc)RiColourClip;
        // One past the last id of each module in the table above, 0x420412 and 0x51040A. Adding a
        // function to a module means moving this on.
        const RtControlId unknown = entry == RiEntryPhotometry ? 0x420413u : 0x51040Bu;
        EXPECT_EQ(cb(0, unknown, &f), 0x20000012u);
        EXPECT_EQ(f, nullptr);
        // Here the id is a known one, so the refusal comes from the first argument alone.
        EXPECT_EQ(cb(1, unknown - 1, &f), 0x20000012u); // set is refused
    }
}

// ---- Colour handles ----

TEST_F(PhotoTest, ColourHandlesOfTheDocumentedCases) {
    // The rows at 100 and 149.9 expect exactly white or exactly the filter, with no black-body
    // colour mixed in, hence their tolerance of 0. The other two rows compare with three-decimal
    // figures and allow 1.5e-3.
    const struct {
        double kelvin;
        bool filtered;
        double filter[3];
        double rgb[3];
        double tolerance;
    } cases[] = {
        {6500, false, {}, {0.334, 0.318, 0.336}, 1.5e-3},
        {100, false, {}, {1, 1, 1}, 0},
        {149.9, true, {0.25, 0.5, 0.75}, {0.25, 0.5, 0.75}, 0},
        {50000, false, {}, {0.178, 0.234, 0.519}, 1.5e-3},
    };
    for (const auto &c : cases) {
        // The filter array exists in every row, so the flag decides whether it is passed or null
        // is.
        RtPhotoColourHandle *h = handle(c.kelvin, c.filtered ? c.filter : nullptr);
        ASSERT_NE(h, nullptr) << c.kelvin;
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(h->colour[i], c.rgb[i], c.tolerance) << c.kelvin << " " << i;
    }
    // The 50000 row is included here: the limit itself must not raise the warning that higher
    // temperatures do.
    EXPECT_TRUE(capturedDiagnostics().empty());

    // A red above 1 is brought into range, not cut off.
    RtPhotoColourHandle *warm = handle(1000, nullptr);
    ASSERT_NE(warm, nullptr);
    // The same 0.9999 that RiColourClip leaves in the worst component.
    EXPECT_NEAR(warm->colour[0], 0.9999, 1e-12);
    for (double v : warm->colour) EXPECT_TRUE(v >= 0 && v <= 1) << v;

    // A filter multiplies the black-body colour.
    const double halfRed[3] = {0.5, 1, 1};
    // Both handles share a temperature, so their colours can differ by the filter alone: red is
    // halved and green, filtered by 1, stays equal.
    RtPhotoColourHandle *plain = handle(4000, nullptr), *filtered = handle(4000, halfRed);
    ASSERT_TRUE(plain && filtered);
    EXPECT_DOUBLE_EQ(filtered->colour[0], plain->colour[0] * 0.5);
    EXPECT_DOUBLE_EQ(filtered->colour[1], plain->colour[1]);

    // Filters outside [0, 1] give no handle.
    const double bad[][3] = {{1.2, 0, 0}, {0, -0.1, 0}, {0, 0, NAN}};
    // The NaN row matters because NaN compares false with everything: a test of the form v < 0 ||
    // v > 1 would let it through.
    for (const auto &f : bad) EXPECT_EQ(RiPhotoColourHandle(6500, f), nullptr);
    const double halfBad[3] = {1.2, 0, 0};
    // At 50 K no black-body colour is needed, yet the filter must still be checked.
    EXPECT_EQ(RiPhotoColourHandle(50, halfBad), nullptr);
}

TEST_F(PhotoTest, TemperaturesAboveTheLimitAreCappedWithAWarning) {
    // The second handle, made at the limit, gives the expected colour and must add no diagnostic,
    // so the single entry below belongs to the 60000 request. Its arguments are the requested
    // temperature and the one used instead.
    RtPhotoColourHandle *capped = handle(60000, nullptr), *limit = handle(50000, nullptr);
    ASSERT_TRUE(capped && limit);
    for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(capped->colour[i], limit->colour[i]);
    ASSERT_EQ(capturedDiagnostics().size(), 1u);
    const CapturedDiagnostic &d = capturedDiagnostics()[0];
    EXPECT_EQ(d.number, 633);
    EXPECT_EQ(d.module, 66u);
    EXPECT_EQ(d.status, 0x20000000u);
    ASSERT_EQ(d.args.size(), 2u);
    EXPECT_DOUBLE_EQ(d.args[0].u.d, 60000.0);
    EXPECT_DOUBLE_EQ(d.args[1].u.d, 50000.0);
}

// A temperature without a black-body chromaticity is refused: null, the
// out colour untouched and one bad-argument diagnostic; any other gives a
// finite chromaticity summing to 1.
TEST_F(PhotoTest, BlackBodyChromaticityRefusesTemperaturesWithoutOne) {
    // 1e-300 is positive but is refused as well: the exponential in Planck's law overflows there,
    // the radiance becomes 0 at every wavelength and no sum is left to normalise by. NaN and both
    // infinities are refused too.
    const struct {
        double kelvin;
        bool refused;
    } cases[] = {{0.0, true},   {-5.0, true},   {-0.0, true},   {1e-300, true},  {NAN, true},
                 {INFINITY, true}, {-INFINITY, true}, {150.0, false}, {2856.0, false}, {6500.0, false},
                 {50000.0, false}};
    for (const auto &c : cases) {
        capturedDiagnostics().clear();
        // Three different marker values, so that a refused call which writes or swaps even one
        // component shows up.
        double xyz[3] = {7, 8, 9};
        RtDouble *answer = RiColourTemperatureToXYZ(c.kelvin, xyz);
        if (c.refused) {
            EXPECT_EQ(answer, nullptr) << c.kelvin;
            EXPECT_EQ(xyz[0], 7.0) << c.kelvin;
            EXPECT_EQ(xyz[1], 8.0) << c.kelvin;
            EXPECT_EQ(xyz[2], 9.0) << c.kelvin;
            ASSERT_EQ(capturedDiagnostics().size(), 1u) << c.kelvin;
            EXPECT_EQ(capturedDiagnostics()[0].number, 1877);
            EXPECT_EQ(capturedDiagnostics()[0].status, 0x20000012u);
            EXPECT_EQ(capturedDiagnostics()[0].module, RI_MODULE_COLOUR);
            EXPECT_STREQ(capturedDiagnostics()[0].text(0), "RiColourTemperatureToXYZ");
        } else {
            EXPECT_EQ(answer, xyz) << c.kelvin;
            for (double v : xyz) EXPECT_TRUE(std::isfinite(v) && v >= 0) << c.kelvin;
            EXPECT_NEAR(xyz[0] + xyz[1] + xyz[2], 1.0, 1e-12) << c.kelvin;
            EXPECT_TRUE(capturedDiagnostics().empty()) << c.kelvin;
        }
    }
}

TEST_F(PhotoTest, HandlesGoBackToThePool) {
    EXPECT_EQ(RiPhotoFreeColourHandle(nullptr), 0x40000012u);
    // Called directly and not through handle(), because the test frees this one itself.
    RtPhotoColourHandle *a = RiPhotoColourHandle(3000, nullptr);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(RiPhotoFreeColourHandle(a), 0u);
    // Without the module there is no pool and no handle.
    ASSERT_EQ(RiSystemTerminate(), 0u);
    keepRunning = true;
    EXPECT_EQ(RiPhotoColourHandle(3000, nullptr), nullptr);
}

// ---- Units ----

TEST_F(PhotoTest, PhotometricAndRadiometricConversions) {
    const double white[3] = {1, 1, 1};
    // For white the weights of the three components add up to 179.
    EXPECT_DOUBLE_EQ(RiPhotoConvertToPhoto(white), 179.0);
    const double red[3] = {1, 0, 0}, black[3] = {0, 0, 0}, over[3] = {1.5, 0, 0}, dim[3] = {0.2, 0.4, 0.1};
    // The result is the colour scaled by value / RiPhotoConvertToPhoto(colour), with a null colour
    // taken as white. Red weighs 47.1, so 179 gives 179 / 47.1, about 3.80; dim asked for three
    // times its own value becomes (0.6, 1.2, 0.3). Zero and negative values give black with status
    // 0, whereas a component above 1 gives black with status 18.
    const struct {
        double value;
        const double *colour;
        double out[3];
        RtStatus status;
    } cases[] = {
        {179, nullptr, {1, 1, 1}, 0},
        {179, red, {179 / 47.1, 0, 0}, 0},
        {-5, red, {0, 0, 0}, 0},
        {0, nullptr, {0, 0, 0}, 0},
        {10, over, {0, 0, 0}, 18},
        // A black colour cannot carry a positive value: black and 18, not a
        // division by zero.
        {10, black, {0, 0, 0}, 18},
        {RiPhotoConvertToPhoto(dim) * 3, dim, {0.6, 1.2, 0.3}, 0},
    };
    for (const auto &c : cases) {
        // Filled with 7 so that a black result shows the function wrote the zeros itself.
        double out[3] = {7, 7, 7};
        EXPECT_EQ(RiPhotoConvertToRadio(c.value, c.colour, out), c.status) << c.value;
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i], c.out[i], 1e-12) << c.value << " " << i;
        // The way back is checked for positive values only, since -5 turns into black and black
        // converts to 0, not to -5.
        if (c.status == 0 && c.value > 0) {
            EXPECT_NEAR(RiPhotoConvertToPhoto(out), c.value, 1e-9);
        }
    }
}

// ---- Obsolete entries ----

TEST_F(PhotoTest, ObsoleteGoniometricEntriesNameTheirReplacement) {
    // A plain int takes the place of a light, which is enough because these entries are expected
    // to report their replacement and return a fixed answer.
    int light = 0;
    const double v[3] = {1, 2, 3};
    // The answer is a double because some entries return an intensity or temperature and others a
    // status; 0x102 is exactly 258.0 after conversion.
    struct Row {
        const char *name, *replacement;
        double answer;
        bool zeroesOut;
    };
    double out[3];
    auto fill = [&] { out[0] = out[1] = out[2] = 5; };
    // Case i must call the function named in rows[i], so a change in the order of one needs the
    // same change in the other. The last row is reached through default.
    auto run = [&](int i) -> double {
        fill();
        switch (i) {
        case 0: return RiPhotoGetGonioIntensity(&light, 10, 20);
        case 1: return RiPhotoGetGonioRadIntensity(&light, 10, 20, out);
        case 2: return RiPhotoGetGonioTemperature(&light);
        case 3: return RiPhotoGetGonioDirection(&light, out);
        case 4: return RiPhotoGetGonioEquator(&light, out);
        case 5: return RiPhotoSetGonioTemperature(&light, 3000);
        case 6: return RiPhotoSetGonioDirection(&light, v);
        default: return RiPhotoSetGonioEquator(&light, v);
        }
    };
    const Row rows[] = {
        {"RiPhotoGetGonioIntensity", "RiGonioRadiantIntensity", 0.0, false},
        {"RiPhotoGetGonioRadIntensity", "RiGonioRadiantIntensity", 0x102, true},
        {"RiPhotoGetGonioTemperature", "RiGonioGetArg", 0.0, false},
        {"RiPhotoGetGonioDirection", "RiGonioGetArg", 0x102, true},
        {"RiPhotoGetGonioEquator", "RiGonioGetArg", 0x102, true},
        {"RiPhotoSetGonioTemperature", "RiGonioSetArg", 0x102, false},
        {"RiPhotoSetGonioDirection", "RiGonioSetArg", 0x102, false},
        {"RiPhotoSetGonioEquator", "RiGonioSetArg", 0x102, false},
    };
    for (int i = 0; i < 8; ++i) {
        capturedDiagnostics().clear();
        EXPECT_EQ(run(i), rows[i].answer) << rows[i].name;
        // An entry that does not clear the colour has to leave the 5 written by fill, including
        // entries that are not given out at all.
        for (double o : out) EXPECT_EQ(o, rows[i].zeroesOut ? 0.0 : 5.0) << rows[i].name;
        // Asserted before the first element is read. Since the list is cleared on each pass, it
        // also shows that one call raises one diagnostic and no more.
        ASSERT_EQ(capturedDiagnostics().size(), 1u) << rows[i].name;
        const CapturedDiagnostic &d = capturedDiagnostics()[0];
        EXPECT_EQ(d.number, 945);
        EXPECT_EQ(d.module, 66u);
        EXPECT_EQ(d.status, 0x100u);
        EXPECT_STREQ(d.text(0), rows[i].name);
        EXPECT_STREQ(d.text(1), rows[i].replacement);
    }
}

} // namespace
