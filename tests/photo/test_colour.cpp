// The colour conversions: HSV and HLS against Python's colorsys over a grid,
// the documented edge cases, black-body chromaticities, the clipping
// operations and shared-exponent words.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "quarn/ricolour.h"
#include "ricolour/cietable.h"

namespace {

// Checks the colour conversions against reference values from outside the library and against
// tables of hand-worked cases. The grid tests share one set of rows, made by running a Python
// script on first use and kept for the rest of the process. The other tests carry their inputs and
// expected results with them and compare components through expectNear3. Statuses are checked
// alongside the values, since a conversion can report a failure and still write a usable colour.
constexpr RtStatus FAILED = 0x40000002u;

// One grid point: the input triple (a, b, c) = (i/16, j/16, k/16) and
// colorsys's answers for rgb_to_hsv(a, b, c), rgb_to_hls(a, b, c),
// hsv_to_rgb(a, b, c) and hls_to_rgb(a, b, c).
struct Reference {
    double in[3];
    // The triples keep colorsys's own order, so hls holds hue, lightness, saturation. Its hues are
    // fractions of a turn from 0 to 1, which the tests multiply by 360 to get degrees.
    double hsv[3], hls[3], fromHsv[3], fromHls[3];
};

// Writes the script to the temporary directory, runs it through a pipe and reads fifteen numbers a
// line, giving 17 * 17 * 17 = 4913 rows. If python3 is missing, popen still succeeds because it
// starts a shell, and the result is just empty; callers therefore have to check the size.
std::vector<Reference> colorsysGrid() {
    const char *script =
        "import colorsys\n"
        "for i in range(17):\n"
        " for j in range(17):\n"
        "  for k in range(17):\n"
        "   a,b,c=i/16,j/16,k/16\n"
        "   v=[a,b,c]+list(colorsys.rgb_to_hsv(a,b,c))+list(colorsys.rgb_to_hls(a,b,c))"
        "+list(colorsys.hsv_to_rgb(a,b,c))+list(colorsys.hls_to_rgb(a,b,c))\n"
        "   print(' '.join(repr(float(x)) for x in v))\n";
    // The script prints with repr, whose digits read back to the identical double, so passing the
    // numbers as text costs no precision.
    const std::string path = testing::TempDir() + "colorsys_grid.py";
    {
        // The inner scope closes the stream, which flushes the script to disk before python3 opens
        // it.
        std::ofstream f(path);
        f << script;
    }
    std::vector<Reference> rows;
    FILE *p = popen(("python3 " + path).c_str(), "r");
    if (!p) return rows;
    Reference r{};
    while (std::fscanf(p, "%lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf", &r.in[0], &r.in[1],
                       &r.in[2], &r.hsv[0], &r.hsv[1], &r.hsv[2], &r.hls[0], &r.hls[1], &r.hls[2], &r.fromHsv[0],
                       &r.fromHsv[1], &r.fromHsv[2], &r.fromHls[0], &r.fromHls[1], &r.fromHls[2]) == 15)
        rows.push_back(r);
    pclose(p);
    return rows;
}

// The function-local static runs the script once, on the first call; later calls return the same
// rows.
const std::vector<Reference> &grid() {
    static const std::vector<Reference> rows = colorsysGrid();
    return rows;
}

// A tolerance of 0 asks for exact equality, and a NaN in either triple fails whatever the
// tolerance.
void expectNear3(const double got[3], const double want[3], double tol, const std::string &what) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], tol) << what << " component " << i;
}

std::string label(const Reference &r) {
    std::ostringstream s;
    s << "(" << r.in[0] << ", " << r.in[1] << ", " << r.in[2] << ")";
    return s.str();
}

TEST(ColourGrid, RGBToHSVAndHLSAgreeWithColorsys) {
    ASSERT_EQ(grid().size(), 17u * 17u * 17u) << "python3 did not produce the reference grid";
    for (const Reference &r : grid()) {
        const bool achromatic = r.in[0] == r.in[1] && r.in[1] == r.in[2];
        double hsv[3], hls[3];
        const RtStatus sv = RiColourRGBFloatToHSV(r.in, hsv);
        const RtStatus sl = RiColourRGBFloatToHLS(r.in, hls);
        // HSV is achromatic also for black, where colorsys's saturation is 0.
        const bool hsvAchromatic = r.hsv[1] == 0.0;
        // A hue of -1 marks a colour without one. Otherwise the fraction is scaled to degrees:
        // pure green has 1/3 in colorsys and is expected as 120.
        double wantHsv[3] = {hsvAchromatic ? -1.0 : r.hsv[0] * 360.0, r.hsv[1], r.hsv[2]};
        double wantHls[3] = {achromatic ? -1.0 : r.hls[0] * 360.0, r.hls[1], r.hls[2]};
        expectNear3(hsv, wantHsv, 1e-9, "HSV of " + label(r));
        expectNear3(hls, wantHls, 1e-9, "HLS of " + label(r));
        // The HSV conversion reports a grey or black input with status 2, while the HLS conversion
        // returns 0 for the same input and shows it by the hue of -1 alone.
        EXPECT_EQ(sv, hsvAchromatic ? 2u : 0u) << label(r);
        EXPECT_EQ(sl, 0u) << label(r);
    }
}

TEST(ColourGrid, HSVAndHLSToRGBAgreeWithColorsys) {
    ASSERT_EQ(grid().size(), 17u * 17u * 17u) << "python3 did not produce the reference grid";
    for (const Reference &r : grid()) {
        // Hue in degrees; a zero saturation with a defined hue is reported.
        const double h[3] = {r.in[0] * 360.0, r.in[1], r.in[2]};
        double rgb[3];
        const RtStatus sv = RiColourHSVToRGBFloat(h, rgb);
        expectNear3(rgb, r.fromHsv, 1e-9, "RGB of HSV " + label(r));
        // With zero saturation the grey is still written and compared above, even though the
        // status is FAILED.
        EXPECT_EQ(sv, r.in[1] == 0.0 ? FAILED : 0u) << label(r);
        const RtStatus sl = RiColourHLSToRGBFloat(h, rgb);
        expectNear3(rgb, r.fromHls, 1e-9, "RGB of HLS " + label(r));
        EXPECT_EQ(sl, r.in[2] == 0.0 ? FAILED : 0u) << label(r);
    }
}

// Greys pass through here with the hue of -1 that the forward conversion gives them, so the way
// back has to accept that marker.
TEST(ColourGrid, RoundTripsThroughHSVAndHLSGiveTheColourBack) {
    for (const Reference &r : grid()) {
        double hsv[3], hls[3], back[3];
        RiColourRGBFloatToHSV(r.in, hsv);
        RiColourHSVToRGBFloat(hsv, back);
        expectNear3(back, r.in, 1e-12, "HSV round trip of " + label(r));
        RiColourRGBFloatToHLS(r.in, hls);
        RiColourHLSToRGBFloat(hls, back);
        expectNear3(back, r.in, 1e-12, "HLS round trip of " + label(r));
    }
}

enum Op { TO_HLS, FROM_HLS, TO_HSV, FROM_HSV };

// Both triples are in the component order of the operation: hue, lightness, saturation for HLS and
// hue, saturation, value for HSV.
struct EdgeCase {
    Op op;
    double in[3];
    double out[3];
    RtStatus status;
};

TEST(ColourEdges, DocumentedCases) {
    // Pure red has lightness (1 + 0) / 2 = 0.5. Going back, a hue of 360 is accepted as red, but
    // 400 and -30 are refused and fill the result with -1. A hue of -1 is valid together with zero
    // saturation; a real hue such as 200 with zero saturation yields the grey and FAILED.
    const EdgeCase cases[] = {
        {TO_HLS, {1, 0, 0}, {0, 0.5, 1}, 0},
        {TO_HLS, {0.5, 0.5, 0.5}, {-1, 0.5, 0}, 0},
        {TO_HSV, {0.5, 0.5, 0.5}, {-1, 0, 0.5}, 2},
        {TO_HSV, {0, 0, 0}, {-1, 0, 0}, 2},
        {FROM_HLS, {120, 0.5, 1}, {0, 1, 0}, 0},
        {FROM_HLS, {120, 0.5, 0}, {0.5, 0.5, 0.5}, FAILED},
        {FROM_HLS, {-1, 0.5, 0}, {0.5, 0.5, 0.5}, 0},
        {FROM_HSV, {360, 1, 1}, {1, 0, 0}, 0},
        {FROM_HSV, {400, 1, 1}, {-1, -1, -1}, FAILED},
        {FROM_HSV, {-30, 1, 1}, {-1, -1, -1}, FAILED},
        {FROM_HSV, {-1, 0, 0.25}, {0.25, 0.25, 0.25}, 0},
        {FROM_HSV, {200, 0, 0.25}, {0.25, 0.25, 0.25}, FAILED},
    };
    for (const EdgeCase &c : cases) {
        double out[3];
        RtStatus st = 0;
        switch (c.op) {
        case TO_HLS: st = RiColourRGBFloatToHLS(c.in, out); break;
        case FROM_HLS: st = RiColourHLSToRGBFloat(c.in, out); break;
        case TO_HSV: st = RiColourRGBFloatToHSV(c.in, out); break;
        case FROM_HSV: st = RiColourHSVToRGBFloat(c.in, out); break;
        }
        std::ostringstream what;
        what << "op " << c.op << " of (" << c.in[0] << ", " << c.in[1] << ", " << c.in[2] << ")";
        expectNear3(out, c.out, 1e-12, what.str());
        EXPECT_EQ(st, c.status) << what.str();
    }
}

// ---- Black body ----

TEST(ColourBlackBody, ChromaticityOfStandardTemperatures) {
    const struct {
        double kelvin, x, y;
    } cases[] = {{2856, 0.4476, 0.4074}, {6500, 0.3135, 0.3236}};
    for (const auto &c : cases) {
        double xyz[3];
        // The function returns the pointer it was given. The result is scaled to a sum of 1, so
        // its first two components can be compared directly with chromaticity x and y.
        EXPECT_EQ(RiColourTemperatureToXYZ(c.kelvin, xyz), xyz);
        EXPECT_NEAR(xyz[0], c.x, 1e-3) << c.kelvin;
        EXPECT_NEAR(xyz[1], c.y, 1e-3) << c.kelvin;
        EXPECT_NEAR(xyz[0] + xyz[1] + xyz[2], 1.0, 1e-12) << c.kelvin;
    }
}

// The built-in table is the published four-decimal table: the data file of
// the standard observer, rounded, gives the same numbers.
TEST(ColourBlackBody, TableMatchesTheStandardObserverData) {
    std::ifstream f("/usr/share/colord/cmf/CIE1931-2deg-XYZ.cmf");
    ASSERT_TRUE(f) << "colord-data is not installed (scripts/setup installs it)";
    std::string line;
    // Skips the header; the three lines after the marker each hold one complete set of samples.
    while (std::getline(f, line) && line != "BEGIN_DATA") {
    }
    std::vector<std::vector<double>> sets;
    for (int s = 0; s < 3 && std::getline(f, line); ++s) {
        std::istringstream in(line);
        std::vector<double> v;
        for (double x; in >> x;) v.push_back(x);
        sets.push_back(v);
    }
    ASSERT_EQ(sets.size(), 3u);
    for (int row = 0; row < colour_cie::ROWS; ++row) {
        const size_t index = (size_t)(row + 4); // the file starts at 360 nm
        for (int s = 0; s < 3; ++s) {
            ASSERT_LT(index, sets[(size_t)s].size());
            char rounded[32];
            // Rounding through text and back gives the double nearest to the four-decimal number,
            // which is also what a four-decimal literal in the table holds. For example 0.01431
            // becomes 0.0143.
            std::snprintf(rounded, sizeof rounded, "%.4f", sets[(size_t)s][index]);
            EXPECT_DOUBLE_EQ(colour_cie::TABLE[row][s], std::atof(rounded)) << "row " << row << " set " << s;
        }
    }
}

// ---- Clipping ----

TEST(ColourClipping, ClipKeepsTheMeanAndBringsTheWorstComponentToTheLimit) {
    double c[3] = {1.5, 0.5, 0.5};
    RiColourClip(c);
    // The mean uses the shortened constant on purpose of the tolerance: an exact third would move
    // the expected second component by about 1e-10, well over the 1e-12 allowed. With m near
    // 0.8333 the factor f is about 0.2499, so 0.5 is pulled up to about 0.7500.
    const double m = (1.5 + 0.5 + 0.5) * 0.3333333333;
    const double f = (0.9999 - m) / (1.5 - m);
    EXPECT_NEAR(c[0], 0.9999, 1e-12);
    EXPECT_NEAR(c[1], m + (0.5 - m) * f, 1e-12);
    EXPECT_NEAR(c[2], c[1], 1e-15);

    const struct {
        double in[3], out[3];
        bool nonNegative;
    } cases[] = {
        {{0.00005, 0.0, 0.0}, {0, 0, 0}, false},     // mean at most 0.0001: black
        {{2.0, 1.0, 0.5}, {1, 1, 1}, false},         // mean at least 0.9999: white
        {{0.2, 0.4, 0.6}, {0.2, 0.4, 0.6}, false},   // in range: unchanged
        {{0.2, 0.4, 0.6}, {0.2, 0.4, 0.6}, true},    // no negative: unchanged
        {{-3.0, 1.0, 1.0}, {0, 0, 0}, true},         // mean below 0.0001: black
        {{5.0, 5.0, 5.0}, {5.0, 5.0, 5.0}, true},    // above 1 is allowed
    };
    for (const auto &k : cases) {
        // The clipping functions change their argument in place, so the constant table row is
        // copied first.
        double v[3] = {k.in[0], k.in[1], k.in[2]};
        if (k.nonNegative) RiColourClipNonNegative(v);
        else RiColourClip(v);
        expectNear3(v, k.out, 1e-12, k.nonNegative ? "non-negative" : "clip");
    }

    // The negative component is raised to 0.0001 while the sum stays 2.5, so the others must give
    // up what it gains. The last one may still end above 1, because this variant has no upper
    // limit.
    double n[3] = {-0.5, 1.0, 2.0};
    RiColourClipNonNegative(n);
    EXPECT_NEAR(n[0], 0.0001, 1e-12);
    EXPECT_NEAR(n[0] + n[1] + n[2], 2.5, 1e-8);
    EXPECT_GT(n[2], 1.0);
}

// ---- Shared-exponent words ----

int exponentOf(RtNat32 w) { return (int)(int8_t)(RtNat8)(w >> 24); }
// Component i occupies bits 8i to 8i + 7, with the first component lowest: 0x000180FF holds 255,
// 128 and 1. The top byte is the shared signed exponent.
RtNat32 mantissa(RtNat32 w, int i) { return (w >> (8 * i)) & 0xFF; }

TEST(ColourRGBE, DocumentedWords) {
    RtNat32 w = 0;
    // A component is worth mantissa * 2^(E - 8). With E = 1 that is mantissa / 128, so 128, 64 and
    // 32 stand for 1, 0.5 and 0.25 exactly, and the unpacked colour can be compared with tolerance
    // 0.
    const double c[3] = {1, 0.5, 0.25};
    EXPECT_EQ(RiColourRGBFloatToRGBEInt32(c, &w), 0u);
    EXPECT_EQ(mantissa(w, 0), 128u);
    EXPECT_EQ(mantissa(w, 1), 64u);
    EXPECT_EQ(mantissa(w, 2), 32u);
    EXPECT_EQ(exponentOf(w), 1);
    double back[3];
    EXPECT_EQ(RiColourRGBEInt32ToRGBFloat(w, back), 0u);
    expectNear3(back, c, 0, "unpacked");

    const double black[3] = {0, 0, 0};
    RiColourRGBFloatToRGBEInt32(black, &w);
    EXPECT_EQ(w, RI_RGBE_BLACK);
    RiColourRGBEInt32ToRGBFloat(w, back);
    expectNear3(back, black, 0, "black");

    // Each byte is mantissa * 2^E, cut to an integer and held at 255. For E = 2 the mantissas 200,
    // 100, 50 give 800, 400, 200 and so 255, 255, 200; for E = -8 the largest is 200 / 256, which
    // drops to 0.
    const struct {
        int e;
        RtNat8 want[3];
    } bytes[] = {{2, {255, 255, 200}}, {-1, {100, 50, 25}}, {0, {200, 100, 50}}, {-8, {0, 0, 0}}, {100, {255, 255, 255}}};
    for (const auto &b : bytes) {
        // The mask keeps the low byte of a negative exponent, so -1 is stored as 0xFF and does not
        // spill beyond its field.
        const RtNat32 word = 200u | 100u << 8 | 50u << 16 | ((RtNat32)b.e & 0xFF) << 24;
        RtNat8 out[3];
        EXPECT_EQ(RiColourRGBEInt32ToRGBNat8(word, out), 0u);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(out[i], b.want[i]) << "E " << b.e << " byte " << i;
    }

    // The bytes become the mantissas unchanged with an exponent of 0, so a byte of 255 unpacks to
    // 255/256 and not to 1.
    const RtNat8 in[3] = {255, 128, 1};
    RiColourRGBNat8ToRGBEInt32(in, &w);
    EXPECT_EQ(w, 0x000180FFu);
    RiColourRGBEInt32ToRGBFloat(w, back);
    const double want[3] = {255 / 256.0, 0.5, 1 / 256.0};
    expectNear3(back, want, 0, "bytes as mantissas");
}

// Packed and unpacked again, each component lands within one mantissa step
// (2^(E - 8)) of the colour, over colours of widely different magnitude.
TEST(ColourRGBE, UnpackWithinOneMantissaStep) {
    std::mt19937_64 rng(81);
    std::uniform_real_distribution<double> mant(0.0, 1.0);
    std::uniform_int_distribution<int> expo(-60, 60);
    for (int n = 0; n < 20000; ++n) {
        double c[3];
        // Each nonzero component draws its own exponent, so one colour can mix very large and very
        // small values. The divisor of 1, 2 or 3 narrows the range to 60, 30 or 20 either way, and
        // every seventh colour has a zero in the middle. The fixed seed makes a failing n
        // repeatable.
        for (double &x : c) x = (n % 7 == 0 && &x == &c[1]) ? 0.0 : std::ldexp(mant(rng), expo(rng) / (1 + n % 3));
        RtNat32 w;
        RiColourRGBFloatToRGBEInt32(c, &w);
        double back[3];
        RiColourRGBEInt32ToRGBFloat(w, back);
        const double step = std::ldexp(1.0, exponentOf(w) - 8);
        // A component far smaller than the largest may vanish altogether; that is within the
        // bound, as its whole value is then less than a step.
        for (int i = 0; i < 3; ++i) ASSERT_LE(std::fabs(back[i] - c[i]), step) << n << " component " << i;
        // The largest component keeps full precision: half a step.
        const double mx = std::fmax(c[0], std::fmax(c[1], c[2]));
        const double bmx = std::fmax(back[0], std::fmax(back[1], back[2]));
        // This needs rounding that can carry into the exponent. For 0.999, 0.999 * 256 = 255.74
        // rounds to 256, which does not fit a byte; holding it at 255 would miss by 0.74 of a
        // step, while mantissa 128 with the next exponent is within half.
        ASSERT_LE(std::fabs(bmx - mx), step / 2 + 1e-300) << n;
    }
}

// Values beyond what the signed exponent byte can hold saturate (too large)
// or become zero (too small) instead of wrapping round to unrelated values.
TEST(ColourRGBE, OutOfRangeValuesDoNotWrapTheExponent) {
    // Mantissa 255 with exponent 127, about 1.69e38, is the largest value a word can hold.
    const double largest = 255.0 * std::ldexp(1.0, 127 - 8);
    // An infinity sets the shared exponent to its maximum, so the 1.0 beside it falls below one
    // step and becomes 0. The value 1e-45 is about 2^-149.5, below the reach of an exponent of
    // -128. NaN and negative components count as 0 and leave the 0.5 next to them intact.
    const struct {
        double in[3];
        double out[3];
    } cases[] = {
        {{1e40, 0, 0}, {largest, 0, 0}},
        {{INFINITY, 1.0, 0}, {largest, 0, 0}},
        {{1e-45, 0, 0}, {0, 0, 0}},
        {{1e-45, 1.0, 0}, {0, 1.0, 0}},
        {{NAN, -2.0, 0.5}, {0, 0, 0.5}},
    };
    for (const auto &c : cases) {
        RtNat32 w;
        RiColourRGBFloatToRGBEInt32(c.in, &w);
        double back[3];
        RiColourRGBEInt32ToRGBFloat(w, back);
        for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(back[i], c.out[i]) << c.in[0] << " component " << i;
    }
}

} // namespace
