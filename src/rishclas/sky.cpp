// sky.cpp - the daylight model of the classic library: sky types (four
// atmospheric values), the sun's position for a place and a local date and
// time (the almanac's low-precision solar coordinates, no refraction), and
// the illuminance and colour of direct sunlight from a spectral model of the
// clear atmosphere (Rayleigh and aerosol extinction over 21 wavelengths).
#include <cmath>
#include <cstring>

#include "quarn/ricolour.h"
#include "quarn/rimemman.h"
#include "quarn/rishclas.h"

namespace {

constexpr double RAD = 0.017453292519943295;
constexpr double DEG = 57.29577951308232;
constexpr double PI = 3.141592653589793;

// Counts for a common year. Code that uses the table adds the leap day itself from March on.
const int DAYS_BEFORE[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

// Extraterrestrial solar irradiance, W / (m^2 nm), 380 to 780 nm in 20 nm steps.
const double SOLAR[21] = {1.119, 1.033, 1.701, 1.587, 2.005, 1.987, 1.896, 1.927, 1.891, 1.895, 1.866,
                          1.805, 1.748, 1.701, 1.611, 1.527, 1.475, 1.391, 1.373, 1.258, 1.205};

// The CIE 1931 2-degree observer at the same wavelengths, four decimals.
const double XBAR[21] = {0.0014, 0.0143, 0.1344, 0.3483, 0.2908, 0.0956, 0.0049, 0.0633, 0.2904, 0.5945, 0.9163,
                         1.0622, 0.8544, 0.4479, 0.1649, 0.0468, 0.0114, 0.0029, 0.0007, 0.0002, 0.0000};
// The Y weights also give the illuminance. Entry i of every spectral table is the wavelength 380 +
// 20 * i nm, so index 9 is 560 nm and the tables must stay aligned.
const double YBAR[21] = {0.0000, 0.0004, 0.0040, 0.0230, 0.0600, 0.1390, 0.3230, 0.7100, 0.9540, 0.9950, 0.8700,
                         0.6310, 0.3810, 0.1750, 0.0610, 0.0170, 0.0041, 0.0010, 0.0002, 0.0001, 0.0000};
const double ZBAR[21] = {0.0065, 0.0679, 0.6456, 1.7471, 1.6692, 0.8130, 0.2720, 0.0782, 0.0203, 0.0039, 0.0017,
                         0.0008, 0.0002, 0.0000, 0.0000, 0.0000, 0.0000, 0.0000, 0.0000, 0.0000, 0.0000};

// The values follow the field order of RtSkyType. 1013 is the pressure RiSunIntensity divides by,
// so the default leaves the air mass uncorrected.
constexpr RtSkyType DEFAULT_SKY{1013, 0.2, 1.14, 0};

// The Gregorian rule: 2000 and 2024 are leap years, 1900 is not.
bool leapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// 0, or 0x20000012 for a time or date that does not exist.
RtStatus checkDate(const RtTimeDate *d) {
    if (d->hours < 0 || d->hours > 23 || d->minutes < 0 || d->minutes > 59 || d->seconds < 0 || d->seconds > 59)
        return RI_ERR_BAD_ARG;
    if (d->month < 1 || d->month > 12 || d->day < 1 || d->day > 31) return RI_ERR_BAD_ARG;
    // The offset is in hours and is later subtracted from local time, so zones east of Greenwich
    // are positive.
    if (d->offset < -12 || d->offset > 12) return RI_ERR_BAD_ARG;
    // The range check above lets day 31 through for any month, so the short months are turned away
    // here.
    if (d->day == 31) {
        switch (d->month) {
        case 1: case 3: case 5: case 7: case 8: case 10: case 12: break;
        default: return RI_ERR_BAD_ARG;
        }
    }
    if (d->month == 2 && (d->day == 30 || (d->day == 29 && !leapYear(d->year)))) return RI_ERR_BAD_ARG;
    return 0;
}

// The caller's date, checked, or the default date (which needs no check).
// `made` receives a record the caller must destroy.
RtStatus useDate(const RtTimeDate *given, RtTimeDate *out) {
    // The output is written after the check has passed, so a rejected date leaves it untouched.
    if (given) {
        const RtStatus st = checkDate(given);
        if (st == 0) *out = *given;
        return st;
    }
    // The default record is copied by value and destroyed here, so the caller receives a plain
    // date and owns nothing.
    RtTimeDate *made = RiTimeDateCreate();
    if (!made) return RI_ERR_NO_MEMORY;
    *out = *made;
    RiTimeDateDestroy(made);
    return 0;
}

// Brings x into the range from 0 up to the period. Truncation goes towards zero and leaves
// negative input negative, hence the added period: with a period of 360, 750 gives 30 and -30
// gives 330.
double reduce(double x, double period) {
    double r = x - period * std::trunc(x / period);
    if (r < 0) r += period;
    return r;
}

bool isFinite(double x) { return std::isfinite(x); }

} // namespace

extern "C" {

// ---- Sky types -----------------------------------------------------------------

RtSkyType *RiSkyTypeCreate(void) {
    // The caller owns the record and releases it with RiSkyTypeDestroy. The result is null when
    // memory runs out.
    auto *sky = static_cast<RtSkyType *>(RiAllocate(sizeof(RtSkyType)));
    if (sky) *sky = DEFAULT_SKY;
    return sky;
}

RtSkyType *RiSkyTypeCopy(const RtSkyType *sky) {
    if (!sky) return nullptr;
    auto *copy = static_cast<RtSkyType *>(RiAllocate(sizeof(RtSkyType)));
    if (copy) *copy = *sky;
    return copy;
}

RtStatus RiSkyTypeDestroy(RtSkyType *sky) {
    RiDeallocate(sky);
    return 0;
}

// A null record is accepted and still reports success.
RtStatus RiSkyTypeSetDefault(RtSkyType *sky) {
    if (sky) *sky = DEFAULT_SKY;
    return 0;
}

// Each value is checked before it is stored, so a failed call leaves the sky type as it was.
RtStatus RiSkyTypeSetArg(RtSkyType *sky, RtInt32 code, const RtData *value) {
    if (!sky || !value || value->type != RI_TYPE_FLOAT) return RI_ERR_BAD_ARG;
    const double v = value->u.d;
    // NaN needs its own test, because it would pass every range comparison below.
    if (std::isnan(v)) return RI_ERR_BAD_ARG;
    switch (code) {
    case RI_SKY_CLOUDINESS:
        if (v < 0 || v > 1) return RI_ERR_BAD_ARG;
        sky->cloudiness = v;
        return 0;
    case RI_SKY_AEROSOL:
        if (v < 0) return RI_ERR_BAD_ARG;
        sky->aerosol = v;
        return 0;
    case RI_SKY_ALPHA:
        if (v < 0) return RI_ERR_BAD_ARG;
        sky->alpha = v;
        return 0;
    case RI_SKY_PRESSURE:
        // Zero is allowed and removes the Rayleigh loss in RiSunIntensity, as the corrected air
        // mass becomes 0.
        if (v < 0 || v > 2000) return RI_ERR_BAD_ARG;
        sky->pressure = v;
        return 0;
    default: return RI_ERR_BAD_ARG;
    }
}

// An unknown code returns before out is touched.
RtStatus RiSkyTypeGetArg(RtSkyType *sky, RtInt32 code, RtData *out) {
    if (!sky || !out) return RI_ERR_BAD_ARG;
    double v;
    switch (code) {
    case RI_SKY_CLOUDINESS: v = sky->cloudiness; break;
    case RI_SKY_AEROSOL: v = sky->aerosol; break;
    case RI_SKY_ALPHA: v = sky->alpha; break;
    case RI_SKY_PRESSURE: v = sky->pressure; break;
    default: return RI_ERR_BAD_ARG;
    }
    out->type = RI_TYPE_FLOAT;
    out->u.d = v;
    return 0;
}

// ---- Sun position -----------------------------------------------------------------

RtStatus RiSunPosition(RtDouble latitude, RtDouble longitude, const RtTimeDate *date, RtDouble *elevation,
                       RtDouble *azimuth) {
    RtTimeDate d{};
    // The date status and the range checks are combined, and d is not used unless both are clear.
    RtStatus st = useDate(date, &d);
    if (!isFinite(latitude) || !isFinite(longitude) || std::fabs(latitude) > 90 || std::fabs(longitude) > 180)
        st |= RI_ERR_BAD_ARG;
    if (st != 0) return st;

    // Hours of universal time: 14:30 at offset 2 gives 12.5. The value may fall below 0 or pass
    // 24, which simply moves the date below into the neighbouring day.
    const double ut = (d.hours * 3600.0 + d.minutes * 60.0 + d.seconds) / 3600.0 - d.offset;
    const int delta = d.year - 1949;
    const int leap = delta / 4;
    // Day of the year counted from 1, so 1 March 2024 is 59 + 1 + 1 = 61.
    int day = DAYS_BEFORE[d.month - 1] + d.day;
    if (d.month > 2 && leapYear(d.year)) day += 1;
    // Julian date less 2400000, counted from 1949. Noon UT on 1 January 2000 gives 32916.5 + 18615
    // + 12 + 1 + 0.5 = 51545, so n below is 0 at that moment.
    double jd = 32916.5 + 365.0 * delta + leap + day + ut / 24.0;
    if (d.year % 100 == 0 && d.year % 400 != 0) jd -= 1;
    const double n = jd - 51545.0;

    // Mean longitude and, next, mean anomaly of the sun, both in degrees.
    const double L = reduce(280.46 + 0.9856474 * n, 360);
    const double g = reduce(357.528 + 0.9856003 * n, 360);
    // Sines and cosines are taken once each and reused (sin 2g from the
    // double-angle form, the declination's cosine from its sine).
    const double sinG = std::sin(g * RAD), cosG = std::cos(g * RAD);
    // Ecliptic longitude: the two sine terms correct the mean longitude for the earth's elliptical
    // orbit.
    const double lambda = reduce(L + 1.915 * sinG + 0.02 * (2 * sinG * cosG), 360);
    // The obliquity is already in radians, unlike L, g and lambda, and so takes no further
    // conversion.
    const double epsilon = (23.439 - 0.0000004 * n) * RAD;
    const double sinLambda = std::sin(lambda * RAD), cosLambda = std::cos(lambda * RAD);
    const double sinEpsilon = std::sin(epsilon), cosEpsilon = std::cos(epsilon);
    const double sinDeclination = sinEpsilon * sinLambda;
    // The positive root is right because a declination lies between -90 and 90 degrees.
    const double cosDeclination = std::sqrt(1 - sinDeclination * sinDeclination);
    // atan2 takes both components to find the correct quadrant.
    double ra = std::atan2(cosEpsilon * sinLambda, cosLambda) * DEG;
    if (ra < 0) ra += 360;

    // Sidereal time is in hours here and is turned into degrees by the factor 15 on the next line,
    // where east longitude adds.
    const double gmst = reduce(6.697375 + 0.0657098242 * n + ut, 24);
    const double lmst = reduce(15 * gmst + longitude, 360);
    // Hour angle, wrapped to -180 to 180 so that its sign tells morning from afternoon: 10 - 350 =
    // -340 becomes 20.
    double ha = lmst - ra;
    if (ha < -180) ha += 360;
    if (ha > 180) ha -= 360;

    const double sinLat = std::sin(latitude * RAD), cosLat = std::cos(latitude * RAD);
    double cz = sinLat * sinDeclination + cosLat * cosDeclination * std::cos(ha * RAD);
    // Rounding can push the cosine just past 1, where acos would return NaN.
    cz = cz < -1 ? -1 : cz > 1 ? 1 : cz;
    const double z = std::acos(cz);
    const double s = std::sqrt(1 - cz * cz) * cosLat;
    double az;
    // The divisor vanishes at the poles and with the sun at the zenith, where azimuth has no
    // useful meaning, so due south is returned.
    if (std::fabs(s) < 0.001) {
        az = 180;
    } else {
        double c = (cz * sinLat - sinDeclination) / s;
        c = c < -1 ? -1 : c > 1 ? 1 : c;
        // acos yields the angle from south without telling east from west. An angle of 90 gives
        // azimuth 90 in the morning and, through the next line, 270 in the afternoon.
        az = 180 - std::acos(c) * DEG;
        if (ha > 0) az = 360 - az;
    }
    if (elevation) *elevation = 90 - z * DEG;
    if (azimuth) *azimuth = az;
    return 0;
}

// ---- Sun intensity ------------------------------------------------------------------

RtStatus RiSunIntensity(RtDouble elevation, const RtTimeDate *date, const RtSkyType *sky, RtInt32 units,
                        RtDouble *illuminance, RtDouble colour[3]) {
    RtTimeDate d{};
    RtStatus st = useDate(date, &d);
    RtSkyType atmosphere = DEFAULT_SKY;
    if (sky) atmosphere = *sky;
    if (units != RI_SUN_LUX && units != RI_SUN_KILOLUX && units != RI_SUN_FOOT_CANDLES) st |= RI_ERR_BAD_ARG;
    if (!isFinite(elevation) || std::fabs(elevation) > 90) st |= RI_ERR_BAD_ARG;
    if (st != 0) return st;
    // A sun below the horizon is treated as on it, where the ramp below is 0, so the result is no
    // light rather than an error.
    const double h = elevation < 0 ? 0 : elevation;

    // Relative air mass (Kasten and Young) and its pressure-corrected form.
    const double m = 1 / (std::cos((90 - h) * RAD) + 0.50572 * std::pow(h + 6.07995, -1.6364));
    // Pressure scales the Rayleigh path alone. The aerosol term uses the uncorrected m.
    const double mp = m * atmosphere.pressure / 1013;

    int dn = DAYS_BEFORE[d.month - 1] + d.day - 1;
    if (d.month > 2 && leapYear(d.year)) dn += 1;
    const double G = dn * 360.0 / 365.0 * RAD;
    // Correction for the changing distance between earth and sun. On 1 January the angle is 0 and
    // the factor is about 1.035.
    const double E0 = 1.00011 + 0.034221 * std::cos(G) + 0.00128 * std::sin(G) + 0.000719 * std::cos(2 * G) +
                      0.000077 * std::sin(2 * G);

    // Fades the light smoothly over the first half degree: 0 at the horizon, 0.5 at 0.25 degrees
    // and 1 from 0.5 up.
    const double ramp = h >= 0.5 ? 1 : (1 + std::sin(2 * PI * h - PI / 2)) / 2;

    auto *I = static_cast<double *>(RiAllocate(21 * sizeof(double)));
    if (!I) return RI_ERR_NO_MEMORY;
    for (int i = 0; i < 21; ++i) {
        // Wavelength in micrometres, the unit both extinction formulas expect.
        const double w = (380 + 20 * i) / 1000.0;
        const double w2 = w * w;
        const double tr = std::exp(-mp / (w2 * w2 * (115.6406 - 1.3366 / w2)));
        // At 0.5 micrometres the base 2 * w is 1, so the aerosol value is the optical depth there
        // whatever alpha is.
        const double ta = std::exp(-atmosphere.aerosol * std::pow(2 * w, -atmosphere.alpha) * m);
        I[i] = SOLAR[i] * E0 * tr * ta * ramp * (1 - atmosphere.cloudiness);
    }
    double X = 0, Y = 0, Z = 0;
    // Integrates over the 20 intervals between the 21 samples, multiplying the averages of weight
    // and irradiance. The 20 nm step is applied once after the loop.
    for (int i = 0; i < 20; ++i) {
        const double e = (I[i] + I[i + 1]) / 2;
        X += (XBAR[i] + XBAR[i + 1]) / 2 * e;
        Y += (YBAR[i] + YBAR[i + 1]) / 2 * e;
        Z += (ZBAR[i] + ZBAR[i + 1]) / 2 * e;
    }
    X *= 20, Y *= 20, Z *= 20;
    RiDeallocate(I);

    // 683 lumens per watt turns the weighted irradiance into lux.
    double lux = 683 * Y;
    if (units == RI_SUN_KILOLUX) lux *= 0.001;
    else if (units == RI_SUN_FOOT_CANDLES) lux *= 0.0929030399716017;

    double rgb[3] = {0, 0, 0};
    const double sum = X + Y + Z;
    // With next to no light the chromaticity would divide by about zero, so the colour stays
    // black.
    if (std::fabs(sum) >= 0.00001) {
        const double x = X / sum, y = Y / sum, z = Z / sum;
        // The inputs are chromaticities that sum to 1, so the colour does not carry the
        // brightness, which is returned separately as illuminance.
        rgb[0] = 2.739 * x - 1.145 * y - 0.424 * z;
        rgb[1] = -1.119 * x + 2.029 * y + 0.033 * z;
        rgb[2] = 0.138 * x - 0.333 * y + 1.105 * z;
        bool outside = false;
        for (double c : rgb) outside |= c < 0 || c > 1;
        // Saturated chromaticities can fall outside 0 to 1, and those alone are clipped.
        if (outside) RiColourClip(rgb);
    }
    if (illuminance) *illuminance = lux;
    if (colour) std::memcpy(colour, rgb, sizeof rgb);
    return 0;
}

} // extern "C"
