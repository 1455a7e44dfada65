// The daylight model: sky types, the sun's position against python3-ephem
// for places and dates from 1950 to 2050, and the sun's illuminance against
// a midpoint sum computed by python3 from colord's CIE 1931 table.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/kernel_fixture.h"
#include "quarn/rishclas.h"
#include "shclas/shclas_tools.h"

namespace {

// Calls the daylight functions directly, without shaders: a date from when() and, for the
// intensity, a sky type go in, and a status and values written through pointers come out. Some
// references are computed by python3, whose printed numbers are read back from its standard
// output; others are ratios of two calls in which everything but the effect under test cancels.
// Refusals are judged by the status and, where the outputs were seeded beforehand, by the seeds
// still being there. Sky types that a test creates or copies are its own to destroy. A date built
// here is noon universal time unless told otherwise.
RtTimeDate when(int year, int month, int day, int hours = 12, int minutes = 0, int seconds = 0, int zone = 0) {
    RtTimeDate d{};
    d.year = year, d.month = month, d.day = day;
    d.hours = hours, d.minutes = minutes, d.seconds = seconds, d.offset = zone;
    return d;
}

using shclas::python;
using shclas::run;

// A float-typed value travels in the double member, so what is set can be compared exactly with
// what is read back.
RtData floatValue(double v) {
    RtData d{};
    d.type = RI_TYPE_FLOAT;
    d.u.d = v;
    return d;
}

class Daylight : public KernelTest {};

// ---- Sky types ---------------------------------------------------------------------

TEST_F(Daylight, ASkyTypeStartsWithTheDefaultsAndKeepsItsRanges) {
    RtSkyType *sky = RiSkyTypeCreate();
    ASSERT_NE(sky, nullptr);
    EXPECT_EQ(sky->pressure, 1013);
    EXPECT_EQ(sky->aerosol, 0.2);
    EXPECT_EQ(sky->alpha, 1.14);
    EXPECT_EQ(sky->cloudiness, 0);
    struct Case {
        // The limits themselves are accepted: 2000 for code 4, 1 for code 1, 0 for code 2. Codes 0
        // and 5 lie just outside the known ones. NAN needs its own case because it compares false
        // with both ends of a range.
        RtInt32 code;
        double value;
        bool accepted;
    } cases[] = {{4, 2000, true}, {4, 2000.5, false}, {4, -1, false}, {1, 1, true},   {1, 1.01, false},
                 {2, 0, true},    {2, -0.1, false},   {3, 7, true},   {3, -1, false}, {5, 1, false},
                 {0, 1, false},   {1, NAN, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        SCOPED_TRACE(c.value);
        // A snapshot of the whole struct, so that a refused call is caught changing any field, not
        // just the one its code names.
        const RtSkyType before = *sky;
        const RtData v = floatValue(c.value);
        const RtStatus st = RiSkyTypeSetArg(sky, c.code, &v);
        if (c.accepted) {
            EXPECT_EQ(st, 0u);
            RtData out{};
            ASSERT_EQ(RiSkyTypeGetArg(sky, c.code, &out), 0u);
            EXPECT_EQ(out.type, (RtType)RI_TYPE_FLOAT);
            EXPECT_EQ(out.u.d, c.value);
        } else {
            EXPECT_EQ(st, RI_ERR_BAD_ARG);
            EXPECT_EQ(std::memcmp(&before, sky, sizeof before), 0);
        }
    }
    // A double is not the sky type's value type, for any code.
    for (RtInt32 code = 1; code <= 4; ++code) {
        RtData d{};
        d.type = RI_TYPE_DOUBLE;
        // 0.5 lies inside the ranges probed above, so only the type can be the reason for the
        // refusal.
        d.u.d = 0.5;
        EXPECT_EQ(RiSkyTypeSetArg(sky, code, &d), RI_ERR_BAD_ARG);
    }
    RtData untouched{};
    // A marker type, to show that a refused read does not touch its output.
    untouched.type = 77;
    EXPECT_EQ(RiSkyTypeGetArg(sky, 9, &untouched), RI_ERR_BAD_ARG);
    EXPECT_EQ(untouched.type, 77u);

    // By now the sky holds the accepted values 2000, 1, 0 and 7 instead of its defaults, so
    // equality proves a real copy and not a freshly created sky.
    RtSkyType *copy = RiSkyTypeCopy(sky);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(std::memcmp(copy, sky, sizeof *sky), 0);
    EXPECT_EQ(RiSkyTypeSetDefault(copy), 0u);
    EXPECT_EQ(copy->pressure, 1013);
    EXPECT_EQ(RiSkyTypeCopy(nullptr), nullptr);
    RiSkyTypeDestroy(copy);
    RiSkyTypeDestroy(sky);
}

// ---- Sun position ---------------------------------------------------------------------

TEST_F(Daylight, SunPositionAgreesWithEphemForFiftyPlacesAndDates) {
    // "ok" is echoed only when the import succeeds; the error text is sent to the same stream so
    // that it does not clutter the test output.
    if (run(python() + " -c 'import ephem' 2>&1 && echo ok").find("ok") == std::string::npos)
        GTEST_SKIP() << "python3-ephem is not installed (scripts/setup installs it)";
    // The fixed seed repeats the same cases on each run, so a failure can be reproduced.
    std::mt19937 random(20261215);
    // Latitudes stop a degree short of the poles, where the azimuth loses its meaning; the pole
    // has its own test below.
    std::uniform_real_distribution<double> lat(-89, 89), lon(-180, 180);
    // Days stop at 28 so that any month and year drawn makes a valid date.
    std::uniform_int_distribution<int> year(1950, 2050), month(1, 12), day(1, 28), hour(0, 23), minute(0, 59),
        zone(-12, 12);
    struct Case {
        double latitude, longitude;
        RtTimeDate date;
    };
    std::vector<Case> cases;
    std::ostringstream script;
    // 17 significant digits carry a double through text unchanged, so both sides work on the same
    // place.
    script.precision(17);
    // Pressure 0 switches off ephem's refraction, leaving the geometric altitude. Latitude and
    // longitude are passed as strings because ephem reads strings as degrees but plain numbers as
    // radians.
    script << "import ephem, math\n"
              "def at(lat, lon, when):\n"
              "    o = ephem.Observer(); o.lat = str(lat); o.lon = str(lon); o.pressure = 0; o.elevation = 0\n"
              "    o.date = when; o.epoch = when\n"
              "    s = ephem.Sun(o)\n"
              "    print(repr(math.degrees(s.alt)), repr(math.degrees(s.az)))\n";
    for (int i = 0; i < 50; ++i) {
        Case c{lat(random), lon(random), when(year(random), month(random), day(random), hour(random),
                                              minute(random), 0, zone(random))};
        cases.push_back(c);
        // ephem takes universal time: local time minus the zone.
        script << "at(" << c.latitude << ", " << c.longitude << ", ephem.Date('" << c.date.year << "/"
               << c.date.month << "/" << c.date.day << " " << c.date.hours << ":" << c.date.minutes
               << ":00') - (" << c.date.offset << ") * ephem.hour)\n";
    }
    const std::string path = testing::TempDir() + "sunpos.py";
    FILE *f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(script.str().c_str(), f);
    // Closing flushes the script to disk, which must happen before python3 is started on it.
    fclose(f);
    std::istringstream reference(run(python() + " " + path));
    int compared = 0;
    for (const Case &c : cases) {
        double altitude = 0, azimuth = 0;
        // The script prints one pair per case in the order of the cases; if python3 fails or stops
        // early, the extraction fails here.
        ASSERT_TRUE(reference >> altitude >> azimuth);
        double elevation = -999, az = -999;
        ASSERT_EQ(RiSunPosition(c.latitude, c.longitude, &c.date, &elevation, &az), 0u);
        SCOPED_TRACE(testing::Message() << c.latitude << " " << c.longitude << " " << c.date.year << "-"
                                        << c.date.month << "-" << c.date.day << " " << c.date.hours << ":"
                                        << c.date.minutes << " zone " << c.date.offset);
        EXPECT_NEAR(elevation, altitude, 0.02);
        // Azimuth: as an arc on the sky (the azimuth difference shrinks by
        // the cosine of the elevation), and as a plain angle where the sun
        // stands below 60 degrees; near the zenith a hundredth of a degree
        // of position moves the azimuth by much more.
        double d = std::fabs(az - azimuth);
        // Takes the shorter way round the circle: 359.995 and 0.005 differ by 359.99 as numbers
        // but by only 0.01 as directions.
        if (d > 180) d = 360 - d;
        // At an altitude of 80 degrees the cosine is about 0.17, so an azimuth difference of 0.1
        // counts as about 0.017 and still passes.
        EXPECT_LT(d * std::cos(altitude * 3.141592653589793 / 180), 0.02);
        if (std::fabs(altitude) < 60) {
            EXPECT_LT(d, 0.02);
        }
        EXPECT_GE(az, 0);
        EXPECT_LE(az, 360);
        ++compared;
    }
    EXPECT_EQ(compared, 50);
}

TEST_F(Daylight, SunPositionTakesTheZoneOffAndRefusesBadDates) {
    const RtTimeDate local = when(2021, 6, 21, 13, 0, 0, 1), universal = when(2021, 6, 21, 12, 0, 0, 0);
    double e1, a1, e2, a2;
    ASSERT_EQ(RiSunPosition(51.5, -0.1, &local, &e1, &a1), 0u);
    ASSERT_EQ(RiSunPosition(51.5, -0.1, &universal, &e2, &a2), 0u);
    // Compared exactly, not within a tolerance: 13:00 in zone 1 and 12:00 in zone 0 are the same
    // instant and must give the same result.
    EXPECT_EQ(e1, e2);
    EXPECT_EQ(a1, a2);

    // Each date breaks one rule. 1900 is divisible by 100 but not by 400 and so has no 29
    // February, unlike 2000 below; hour 24, minute 60 and zone 13 are each one past the last valid
    // value.
    const RtTimeDate refused[] = {when(1900, 2, 29), when(2021, 4, 31), when(2021, 2, 30), when(2021, 13, 1),
                                  when(2021, 1, 1, 24), when(2021, 1, 1, 0, 60), when(2021, 1, 1, 0, 0, 0, 13)};
    for (const RtTimeDate &d : refused) {
        double e = -5, a = -5;
        EXPECT_EQ(RiSunPosition(10, 10, &d, &e, &a), RI_ERR_BAD_ARG);
        EXPECT_EQ(e, -5);
        EXPECT_EQ(a, -5);
    }
    const RtTimeDate leapDay = when(2000, 2, 29);
    EXPECT_EQ(RiSunPosition(10, 10, &leapDay, &e1, &a1), 0u);
    EXPECT_EQ(RiSunPosition(90.5, 10, &leapDay, &e1, &a1), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiSunPosition(10, -180.5, &leapDay, &e1, &a1), RI_ERR_BAD_ARG);
    // A null date is 1 January 2000, 00:00 universal time.
    const RtTimeDate start = when(2000, 1, 1, 0);
    ASSERT_EQ(RiSunPosition(40, 20, nullptr, &e1, &a1), 0u);
    ASSERT_EQ(RiSunPosition(40, 20, &start, &e2, &a2), 0u);
    EXPECT_EQ(e1, e2);
    EXPECT_EQ(a1, a2);
    // At the pole the azimuth is always 180.
    for (int h : {0, 6, 12, 18}) {
        const RtTimeDate d = when(2010, 3, 1, h);
        ASSERT_EQ(RiSunPosition(90, 0, &d, &e1, &a1), 0u);
        // Seen from the north pole every direction is south, whatever the hour.
        EXPECT_EQ(a1, 180);
    }
}

// ---- Sun intensity ----------------------------------------------------------------------

// 683 x the midpoint sum of ybar x the solar table, ybar from colord's
// CIE 1931 file at 380, 400, ..., 780 nm in its four-decimal form.
double clearSpaceIlluminance() {
    // The shell's double quotes enclose the program, so its own strings use single quotes; a
    // doubled backslash reaches python3 as an escape, a single one is a real line break. The index
    // assumes rows in steps of 5 nm: if the file starts at 380, then 400 nm is column 4. Each of
    // the 20 intervals contributes the mean of ybar at its ends times the mean of the solar table
    // at its ends, times 20 nm.
    const std::string out = run(python() +
        " -c \"\n"
        "rows=[l.split() for l in open('/usr/share/colord/cmf/CIE1931-2deg-XYZ.cmf').read()"
        ".split('BEGIN_DATA\\n')[1].split('END_DATA')[0].strip().split('\\n')]\n"
        "start=float([l for l in open('/usr/share/colord/cmf/CIE1931-2deg-XYZ.cmf') if "
        "l.startswith('SPECTRAL_START_NM')][0].split()[1])\n"
        "y=[round(float(rows[1][int((380+20*i-start)/5)]),4) for i in range(21)]\n"
        "S=[1.119,1.033,1.701,1.587,2.005,1.987,1.896,1.927,1.891,1.895,1.866,1.805,1.748,1.701,1.611,1.527,"
        "1.475,1.391,1.373,1.258,1.205]\n"
        "print(repr(683*20*sum((y[i]+y[i+1])/2*(S[i]+S[i+1])/2 for i in range(20))))\n\"");
    // Without output from python3 this gives 0, which the caller's check for more than 1000 turns
    // into a clear failure.
    return std::atof(out.c_str());
}

TEST_F(Daylight, SunIntensityWithoutAtmosphereIsTheMidpointSumOfTheSolarTable) {
    const double reference = clearSpaceIlluminance();
    ASSERT_GT(reference, 1000) << "python3 or colord-data missing";
    RtSkyType *sky = RiSkyTypeCreate();
    sky->pressure = 0, sky->aerosol = 0;
    // At the zenith with pressure and aerosol 0 nothing is attenuated; the
    // eccentricity factor on 1 January is E0(0).
    const RtTimeDate newYear = when(2001, 1, 1);
    // On 1 January the day angle is 0, so the cosine terms of the series count in full and the
    // sine terms vanish: the sum is 1.03505.
    const double E0 = 1.00011 + 0.034221 + 0.000719;
    double lux = 0, rgb[3];
    ASSERT_EQ(RiSunIntensity(90, &newYear, sky, RI_SUN_LUX, &lux, rgb), 0u);
    EXPECT_NEAR(lux, reference * E0, 1e-9 * lux);
    double kilolux = 0, footCandles = 0;
    ASSERT_EQ(RiSunIntensity(90, &newYear, sky, RI_SUN_KILOLUX, &kilolux, rgb), 0u);
    ASSERT_EQ(RiSunIntensity(90, &newYear, sky, RI_SUN_FOOT_CANDLES, &footCandles, rgb), 0u);
    EXPECT_NEAR(kilolux, lux * 0.001, 1e-12 * lux);
    // A foot-candle is one lumen per square foot, so the factor is the area of a square foot in
    // square metres.
    EXPECT_NEAR(footCandles, lux * 0.0929030399716017, 1e-12 * lux);
    RiSkyTypeDestroy(sky);
}

TEST_F(Daylight, SunIntensityFollowsAirMassCloudsAndTheLowSunRamp) {
    // With pressure 0, alpha 0 and aerosol depth 1 the only attenuation is
    // exp(-m) at every wavelength: the air mass shows as a ratio.
    RtSkyType *thin = RiSkyTypeCreate();
    thin->pressure = 0, thin->alpha = 0, thin->aerosol = 0;
    const RtTimeDate noon = when(2020, 3, 1);
    double open = 0, rgb0[3];
    ASSERT_EQ(RiSunIntensity(90, &noon, thin, RI_SUN_LUX, &open, rgb0), 0u);
    thin->aerosol = 1;
    double dimmed = 0;
    ASSERT_EQ(RiSunIntensity(90, &noon, thin, RI_SUN_LUX, &dimmed, rgb0), 0u);
    // Spectrum and eccentricity cancel in the ratio, leaving the air mass as minus its logarithm.
    // The formula's value at the zenith is slightly below 1, hence 0.99971.
    EXPECT_NEAR(-std::log(dimmed / open), 0.99971, 5e-6);
    // Without attenuation a quarter degree gets half of the ramp.
    thin->aerosol = 0;
    double low = 0;
    ASSERT_EQ(RiSunIntensity(0.25, &noon, thin, RI_SUN_LUX, &low, rgb0), 0u);
    // With nothing attenuated, the two calls differ only by the ramp. The sine of the elevation
    // plays no part; it would make the ratio about 0.004.
    EXPECT_NEAR(low / open, 0.5, 1e-12);
    RiSkyTypeDestroy(thin);

    RtSkyType *sky = RiSkyTypeCreate();
    const RtTimeDate d = when(2020, 7, 1, 10);
    double clear = 0, clearRgb[3], cloudy = 0, cloudyRgb[3], rgb[3];
    ASSERT_EQ(RiSunIntensity(40, &d, sky, RI_SUN_LUX, &clear, clearRgb), 0u);
    sky->cloudiness = 0.5;
    ASSERT_EQ(RiSunIntensity(40, &d, sky, RI_SUN_LUX, &cloudy, cloudyRgb), 0u);
    EXPECT_NEAR(cloudy, clear / 2, 1e-9 * clear);
    // Partial cloud lowers the illuminance only; the colour is reported apart from the strength
    // and stays the same until full cover makes both zero.
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(cloudyRgb[c], clearRgb[c], 1e-12);
    sky->cloudiness = 1;
    ASSERT_EQ(RiSunIntensity(40, &d, sky, RI_SUN_LUX, &cloudy, cloudyRgb), 0u);
    EXPECT_EQ(cloudy, 0);
    EXPECT_EQ(cloudyRgb[0] + cloudyRgb[1] + cloudyRgb[2], 0);
    // Back to the default, which the comparison with a null sky at the end relies on.
    sky->cloudiness = 0;

    // Seeded with -1, so that the zeros must have been written by the call.
    double zero = -1, zeroRgb[3] = {-1, -1, -1};
    ASSERT_EQ(RiSunIntensity(0, &d, sky, RI_SUN_LUX, &zero, zeroRgb), 0u);
    EXPECT_EQ(zero, 0);
    EXPECT_EQ(zeroRgb[0] + zeroRgb[1] + zeroRgb[2], 0);
    double below = -1;
    // A sun below the horizon is valid input that yields no light, unlike an elevation beyond 90
    // degrees, which is refused below.
    ASSERT_EQ(RiSunIntensity(-90, &d, sky, RI_SUN_LUX, &below, rgb), 0u);
    EXPECT_EQ(below, 0);

    // Refusals leave the outputs alone.
    double untouched = -7, untouchedRgb[3] = {-7, -7, -7};
    // Each of the three calls has one bad argument, here the unit, then the elevation, then the
    // date, so each check is tested alone.
    EXPECT_EQ(RiSunIntensity(40, &d, sky, 7, &untouched, untouchedRgb), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiSunIntensity(90.5, &d, sky, RI_SUN_LUX, &untouched, untouchedRgb), RI_ERR_BAD_ARG);
    const RtTimeDate bad = when(2021, 4, 31);
    EXPECT_EQ(RiSunIntensity(40, &bad, sky, RI_SUN_LUX, &untouched, untouchedRgb), RI_ERR_BAD_ARG);
    EXPECT_EQ(untouched, -7);
    EXPECT_EQ(untouchedRgb[0], -7);
    // A null sky is the default sky.
    double withNull = 0, withDefault = 0;
    ASSERT_EQ(RiSunIntensity(40, &d, nullptr, RI_SUN_LUX, &withNull, rgb), 0u);
    ASSERT_EQ(RiSunIntensity(40, &d, sky, RI_SUN_LUX, &withDefault, rgb), 0u);
    EXPECT_EQ(withNull, withDefault);
    RiSkyTypeDestroy(sky);
}

} // namespace
