// skymodels.cpp - the six sky luminance models: for each sky type a zenith
// luminance function of the solar altitude and a luminance distribution
// relative to the zenith.
#include <cmath>

#include "quarn/risky.h"

namespace {

// Altitudes are in radians, so HALF_PI - hs in the distributions is the sun's angle from the
// zenith.
constexpr double HALF_PI = 1.5707963267948966;
constexpr double TAN_LIMIT = 1.5690509975429023; // 89.9 degrees: keeps the tangent finite

// The last entry repeats the one for 90 degrees, so that table() can read t[i + 1] at i = 18; T5
// does the same.
const double T6[20] = {0.144, 0.14,  0.139, 0.139, 0.142, 0.148, 0.156, 0.169, 0.185, 0.206,
                       0.234, 0.269, 0.314, 0.371, 0.445, 0.541, 0.664, 0.825, 1.034, 1.034};
const double T5[20] = {0.201, 0.202, 0.205, 0.209, 0.214, 0.221, 0.23,  0.241, 0.255, 0.272,
                       0.292, 0.315, 0.343, 0.375, 0.413, 0.457, 0.501, 0.567, 0.637, 0.637};

// Linear interpolation in a table sampled every 5 degrees of solar altitude.
double table(const double *t, double hs) {
    // For 12 degrees the product is 2.4, so i = 2 and c = 0.4, and T5 gives 0.6 * 0.205 + 0.4 *
    // 0.209 = 0.2066.
    int i = (int)(hs * 11.459155902616464);
    if (i < 0) i = 0;
    if (i > 18) i = 18;
    const double c = (hs - i * 0.08726646259971647) * 11.459155902616464;
    return (1 - c) * t[i] + c * t[i + 1];
}

// hs must not be negative: pow of a negative sine with a fractional exponent gives NaN.
double zenith1(double hs) { return 1000 * (15 * std::pow(std::sin(hs), 1.68) + 0.07); }
// Sums the zenith3 formula weighted 0.47 and the zenith1 formula weighted 0.66, so a change to
// either must be repeated here.
double zenith2(double hs) {
    const double hc = std::fmin(hs, TAN_LIMIT);
    return 1000 * (0.47 * (4.47 * std::pow(std::tan(hc), 1.13) + 0.14) + 0.66 * (15 * std::pow(std::sin(hc), 1.68) + 0.07));
}
double zenith3(double hs) {
    const double hc = std::fmin(hs, TAN_LIMIT);
    return 1000 * (4.47 * std::pow(std::tan(hc), 1.13) + 0.14);
}
double zenith4(double hs) { return 409 * (21 * std::sin(hs) + 0.3); }
double zenith5(double hs) { return 1000 * (45 * std::sin(hs) + 0.3) * table(T5, hs); }
double zenith6(double hs) { return 1000 * (15.5 * std::sqrt(std::sin(hs)) + 0.8) * table(T6, hs); }

double overcast(double h, double, double) { return (1 + 2 * std::sin(h)) * 0.3333333333; }

double clear(double h, double hs, double g) {
    const double zs = HALF_PI - hs;
    // Towards the horizon the exponential tends to 0, so 1.0 is the limit and a zero sine is never
    // divided by.
    const double G = h < 0.0001 ? 1.0 : 1 - std::exp(-0.32 / std::sin(h));
    const double indicatrix = 0.91 + 10 * std::exp(-3 * g) + 0.45 * std::cos(g) * std::cos(g);
    // At the zenith g equals zs and G is 1 - exp(-0.32) = 0.27385, which makes the quotient 1
    // there.
    const double atZenith = 0.91 + 10 * std::exp(-3 * zs) + 0.45 * std::cos(zs) * std::cos(zs);
    return indicatrix * G / (0.27385 * atZenith);
}

double intermediateFormula(double h, double hs, double g) {
    const double s = std::sin(2.6 * hs + 0.316);
    const double numerator = 0.43 * (1.35 * s * (std::sin(3.59 * h - 0.009) + 2.31) + h + 4.799) *
                             std::exp(-0.563 * g * ((hs - 0.008) * (h + 1.059) + 0.812));
    // This is the numerator at h = 1.571 and g = 1.571 - hs, multiplied out (0.563 * 2.63 =
    // 1.481), so both sets of constants must change together.
    const double denominator = 0.988 * (s + 2.772) * std::exp(-1.481 * (hs + 0.301) * (1.571 - hs));
    return numerator / denominator;
}

double gradation(double h, double, double) {
    const double sh = std::cos(HALF_PI - h);
    // B rises from 0 at the horizon to 0.5945 at the zenith, taking the result from 0.3354 to
    // about 1.
    const double B = sh > 1e-12 ? std::exp(-0.52 / sh) : 0.0;
    return 0.3354 * (1 - B) + 1.453 * B;
}

double intermediateTabulated(double h, double hs, double g) {
    const double zs = HALF_PI - hs;
    const double G = h > 1e-12 ? 1 - std::exp(-0.8 / std::sin(h)) : 1.0;
    return (0.526 + 5 * std::exp(-1.5 * g)) * G / (0.5507 * (0.526 + 5 * std::exp(-1.5 * zs)));
}

} // namespace

// skyType counts from 1. A null output is skipped, and an unknown type writes nothing.
extern "C" RtStatus RiSkyModelGet(RtInt32 skyType, RtSkyZenithFunc *zenith, RtSkyDistributionFunc *distribution) {
    static const RtSkyZenithFunc Z[6] = {zenith1, zenith2, zenith3, zenith4, zenith5, zenith6};
    static const RtSkyDistributionFunc D[6] = {overcast, intermediateFormula, clear,
                                               gradation, intermediateTabulated, clear};
    if (skyType < 1 || skyType > 6) return 0x40000012u;
    if (zenith) *zenith = Z[skyType - 1];
    if (distribution) *distribution = D[skyType - 1];
    return 0;
}
