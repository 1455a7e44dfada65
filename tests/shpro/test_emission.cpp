// Emission sets: the creation checks, pre-processing onto the regular Type C
// grid, the Type A and B frames, the grid lookup and the image conversions.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "shpro_fixture.h"

namespace {

// Builds emission sets, tables of values over horizontal planes and vertical angles, and compares
// what the library makes of them with numbers worked out by hand. A set goes from creation through
// pre-processing, which replaces its table by an evenly spaced grid, to lookup, or out to an image
// and back. Creation and sampling take degrees while lookup and the stored steps are in radians,
// so kDeg stands wherever the two meet. The tests share the fixture's captured diagnostics and its
// pool, without which no set can be made.
constexpr double kDeg = M_PI / 180.0;

// Owns one set for a scope, so a failed ASSERT that leaves the test early still releases it. A
// refused creation leaves p null, and destroying null answers an error status, hence the check. A
// pointer belongs in one Set, since a copy would destroy it twice.
struct Set {
    RtEmissionSet *p = nullptr;
    ~Set() {
        if (p) RiEmissionSetDestroy(p);
    }
};

// A table whose value is linear in both angles, so bilinear sampling is exact.
std::vector<double> linearValues(const std::vector<double> &h, const std::vector<double> &v) {
    std::vector<double> values;
    // Values run plane by plane with the vertical angle fastest, the order creation expects. An
    // empty h counts as a single plane at 0. Planes {0, 90} with verticals {0, 45, 90} give 1000,
    // 1045, 1090, 1900, 1945, 1990.
    for (double a : h.empty() ? std::vector<double>{0.0} : h)
        for (double b : v) values.push_back(1000.0 + 10.0 * a + b);
    return values;
}

using EmissionSetTest = EmissionKernelTest;

TEST_F(EmissionSetTest, CreateChecksCountsAndAngles) {
    // Numbers 1176 and 1013 answer bad counts, and 1014 answers angles that repeat, run backwards
    // or leave the range of their type. The flags 1, 2 and 4 select Type A, B and C.
    const struct {
        const char *name;
        std::vector<double> h, v;
        RtNat32 flags;
        RtInt32 diagnostic; // 0: made
    } cases[] = {
        {"one vertical angle", {0, 90}, {0}, 4, 1176},
        {"one plane, two vertical angles", {}, {0, 90}, 4, 1013},
        {"repeated vertical angle", {}, {0, 10, 10}, 4, 1014},
        {"Type A plane beyond 90", {-90, 95}, {0, 45, 90}, 1, 1014},
        {"Type C negative vertical angle", {0, 90}, {-5, 45}, 4, 1014},
        {"Type C decreasing planes", {90, 0}, {0, 45}, 4, 1014},
        {"Type B in range", {-90, 0, 90}, {-90, 0, 90}, 2, 0},
        {"Type C one plane", {}, {0, 45, 90}, 4, 0},
    };
    for (const auto &c : cases) {
        // Each case expects exactly one diagnostic, so those of the case before must go first.
        capturedDiagnostics().clear();
        // An empty plane list still needs one plane of values, so its size counts as 1. The values
        // are valid throughout, which leaves the counts and angles as the cause of a refusal.
        std::vector<double> values(std::max<size_t>(c.h.size(), 1) * c.v.size(), 1.0);
        Set s{RiEmissionSetCreate((RtNat32)c.h.size(), c.h.empty() ? nullptr : c.h.data(), (RtNat32)c.v.size(),
                                  c.v.data(), values.data(), c.flags)};
        if (c.diagnostic) {
            EXPECT_EQ(s.p, nullptr) << c.name;
            ASSERT_EQ(capturedDiagnostics().size(), 1u) << c.name;
            EXPECT_EQ(capturedDiagnostics()[0].number, c.diagnostic) << c.name;
            EXPECT_EQ(capturedDiagnostics()[0].status, 0x40000000u) << c.name;
            EXPECT_EQ(capturedDiagnostics()[0].module, 76u) << c.name;
        } else {
            ASSERT_NE(s.p, nullptr) << c.name;
            // A plane count of 0 is stored as 1, and with fewer than two planes the set holds no
            // horizontal angles at all. Code that reads horizontalAngles has to allow for null.
            EXPECT_EQ(s.p->horizontalCount, std::max<RtNat32>((RtNat32)c.h.size(), 1)) << c.name;
            EXPECT_EQ(s.p->horizontalAngles == nullptr, c.h.size() < 2) << c.name;
            EXPECT_EQ(s.p->flags, c.flags) << c.name;
        }
    }
}

// The table stops at 90 degrees and at plane 270, but the grid covers the full ranges: 180 / 45 +
// 1 = 5 vertical angles and 360 / 90 + 1 = 5 planes, 25 values together.
TEST_F(EmissionSetTest, FourPlanesMakeAFiveByFiveGrid) {
    const std::vector<double> h{0, 90, 180, 270}, v{0, 45, 90};
    std::vector<double> values = linearValues(h, v);
    Set s{RiEmissionSetCreate(4, h.data(), 3, v.data(), values.data(), RI_EMISSION_TYPE_C)};
    ASSERT_NE(s.p, nullptr);
    // A power with no relation to the table, checked again at the end to show that resampling
    // leaves it alone.
    s.p->power = 1234.5;
    ASSERT_EQ(RiEmissionSetPreProcess(s.p), 0u);
    EXPECT_EQ(s.p->horizontalCount, 5u);
    EXPECT_EQ(s.p->verticalCount, 5u);
    EXPECT_EQ(s.p->valueCount, 25u);
    EXPECT_DOUBLE_EQ(s.p->horizontalStep, 90 * kDeg);
    EXPECT_DOUBLE_EQ(s.p->verticalStep, 45 * kDeg);
    EXPECT_EQ(s.p->flags, RI_EMISSION_TYPE_C | RI_EMISSION_PREPROCESSED);
    for (int i = 0; i < 5; ++i) EXPECT_DOUBLE_EQ(s.p->horizontalAngles[i], 90.0 * i);
    for (int j = 0; j < 5; ++j) EXPECT_DOUBLE_EQ(s.p->verticalAngles[j], 45.0 * j);
    for (int i = 0; i < 5; ++i) {
        const double plane = i == 4 ? 0.0 : 90.0 * i; // 360 samples plane 0
        for (int j = 0; j < 5; ++j) {
            const double expect = j <= 2 ? 1000.0 + 10.0 * plane + 45.0 * j : 0.0; // beyond 90: 0
            // The grid keeps the plane by plane order, so plane i starts at i * 5. Plane 90 at 45
            // degrees is element 6 and holds 1000 + 900 + 45 = 1945.
            EXPECT_NEAR(s.p->values[i * 5 + j], expect, 1e-9) << i << "," << j;
        }
    }
    // Between grid points the lookup is bilinear: halfway between planes 0
    // and 90 at gamma 22.5.
    EXPECT_NEAR(RiEmissionSetLookup(s.p, 45 * kDeg, 22.5 * kDeg), 1000.0 + 450.0 + 22.5, 1e-9);
    // 135 degrees falls on a grid row of zeros. Closer to 90 the result would not be zero, because
    // the lookup blends the last table row into the first zero row.
    EXPECT_EQ(RiEmissionSetLookup(s.p, 10 * kDeg, 135 * kDeg), 0.0);
    EXPECT_DOUBLE_EQ(s.p->power, 1234.5);

    // A second pre-processing changes nothing.
    std::vector<double> before(s.p->values, s.p->values + 25);
    ASSERT_EQ(RiEmissionSetPreProcess(s.p), 0u);
    // The comparison is exact, so a second resampling that changed no more than the last digit
    // would be noticed too.
    EXPECT_EQ(std::vector<double>(s.p->values, s.p->values + 25), before);
    EXPECT_EQ(s.p->horizontalCount, 5u);
}

// The verticals are 7 degrees apart, but the last one, 175, is 5 short of 180. That smaller gap
// sets the step, giving 180 / 5 + 1 = 37 grid angles; a step of 7 would not land on 180.
TEST_F(EmissionSetTest, StepFromTheGapToOneEighty) {
    std::vector<double> v;
    for (int a = 0; a <= 175; a += 7) v.push_back(a);
    std::vector<double> values(v.size(), 50.0);
    Set s{RiEmissionSetCreate(1, nullptr, (RtNat32)v.size(), v.data(), values.data(), RI_EMISSION_TYPE_C)};
    ASSERT_NE(s.p, nullptr);
    ASSERT_EQ(RiEmissionSetPreProcess(s.p), 0u);
    EXPECT_EQ(s.p->verticalCount, 37u);
    EXPECT_DOUBLE_EQ(s.p->verticalStep, 5 * kDeg);
    // One plane: a single grid plane and a step of minus one degree.
    EXPECT_EQ(s.p->horizontalCount, 1u);
    EXPECT_EQ(s.p->horizontalAngles, nullptr);
    EXPECT_DOUBLE_EQ(s.p->horizontalStep, -kDeg);
    // With one plane the horizontal angle has no effect, so 2 radians is as good as any other.
    EXPECT_DOUBLE_EQ(RiEmissionSetLookup(s.p, 2.0, 90 * kDeg), 50.0);
}

// Planes 0 and 90 describe a quarter turn and the rest is mirrored: 180 folds onto 0, 270 onto 90,
// and both 135 and 315 onto 45.
TEST_F(EmissionSetTest, QuadrantSetSamplesTheMirrorPlanes) {
    const std::vector<double> h{0, 90}, v{0, 90, 180};
    const std::vector<double> values{10, 20, 30, 40, 50, 60};
    Set s{RiEmissionSetCreate(2, h.data(), 3, v.data(), values.data(), RI_EMISSION_TYPE_C)};
    ASSERT_NE(s.p, nullptr);
    const struct {
        // At vertical angle 90 plane 0 holds 20 and plane 90 holds 50, so direction 135 with
        // weight 0.5 expects 10 + 25 = 35.
        double c, plane0Weight; // expected mix of plane 0 (rest plane 90)
    } dirs[] = {{270, 0}, {180, 1}, {135, 0.5}, {315, 0.5}, {45, 0.5}, {0, 1}};
    for (const auto &d : dirs)
        EXPECT_NEAR(RiEmissionSetSample(s.p, d.c, 90, RI_EMISSION_TYPE_C), d.plane0Weight * 20 + (1 - d.plane0Weight) * 50,
                    1e-9)
            << d.c;
    ASSERT_EQ(RiEmissionSetPreProcess(s.p), 0u);
    EXPECT_NEAR(RiEmissionSetLookup(s.p, 270 * kDeg, 90 * kDeg), 50.0, 1e-9);
    // Plane 270 takes its values from plane 90, where 45 degrees lies midway between 40 and 50.
    EXPECT_NEAR(RiEmissionSetLookup(s.p, 270 * kDeg, 45 * kDeg), 45.0, 1e-9);
}

TEST_F(EmissionSetTest, TypeAAndBTablesAreSampledInTheirOwnFrame) {
    const std::vector<double> h{-90, -45, 0, 45, 90}, v{-90, -45, 0, 45, 90};
    // A horizontal degree adds 10 and a vertical degree adds 1, so swapped axes show up in the
    // result.
    std::vector<double> values = linearValues(h, v);
    for (RtNat32 type : {RI_EMISSION_TYPE_A, RI_EMISSION_TYPE_B}) {
        Set s{RiEmissionSetCreate(5, h.data(), 5, v.data(), values.data(), type)};
        ASSERT_NE(s.p, nullptr);
        for (double g : {10.0, 30.0, 60.0}) {
            // Type A: the C0 half-plane turns about the table's vertical axis
            // (H = gamma, V = 0), C90 runs up the vertical angles; Type B the
            // other way round.
            const double c0 = type == RI_EMISSION_TYPE_A ? 1000 + 10 * g : 1000 + g;
            // For g = 30 a Type A table gives 1300 along C0 and 1030 along C90, and a Type B table
            // gives the same two numbers the other way round.
            const double c90 = type == RI_EMISSION_TYPE_A ? 1000 + g : 1000 + 10 * g;
            EXPECT_NEAR(RiEmissionSetSample(s.p, 0, g, type), c0, 1e-6) << type << " " << g;
            EXPECT_NEAR(RiEmissionSetSample(s.p, 90, g, type), c90, 1e-6) << type << " " << g;
        }
        // The back half-space lies outside a Type A or B table.
        EXPECT_EQ(RiEmissionSetSample(s.p, 0, 150, type), 0.0) << type;
        // After pre-processing the lookup works in Type C planes whatever the source type was, so
        // the same query yields 1450 for Type A and 1045 for Type B.
        ASSERT_EQ(RiEmissionSetPreProcess(s.p), 0u);
        EXPECT_NEAR(RiEmissionSetLookup(s.p, 0, 45 * kDeg),
                    type == RI_EMISSION_TYPE_A ? 1000 + 450 : 1000 + 45, 1e-6);
    }
}

TEST_F(EmissionSetTest, LookupClampsOutsideTheGrid) {
    // The verticals reach 180 here, so the last grid row holds table values and not the zeros that
    // fill a shorter table. A clamp to that row can then be told from an answer of zero.
    const std::vector<double> h{0, 90, 180, 270}, v{0, 45, 90, 135, 180};
    std::vector<double> values = linearValues(h, v);
    Set s{RiEmissionSetCreate(4, h.data(), 5, v.data(), values.data(), RI_EMISSION_TYPE_C)};
    ASSERT_NE(s.p, nullptr);
    ASSERT_EQ(RiEmissionSetPreProcess(s.p), 0u);
    const double first = RiEmissionSetLookup(s.p, 0, 0);
    const double lastV = RiEmissionSetLookup(s.p, 0, M_PI);
    // The plane at 360 repeats plane 0, so this is 1000 + 90 = 1090. The larger angle of 100
    // radians further down is held at this plane.
    const double lastH = RiEmissionSetLookup(s.p, 2 * M_PI, M_PI / 2);
    EXPECT_DOUBLE_EQ(RiEmissionSetLookup(s.p, -1.0, -0.5), first);
    // An index worked out from -1e300 fits no integer type, and converting it before clamping
    // would be undefined behaviour.
    EXPECT_DOUBLE_EQ(RiEmissionSetLookup(s.p, -1e300, -1e300), first);
    EXPECT_DOUBLE_EQ(RiEmissionSetLookup(s.p, 0, 10.0), lastV);
    EXPECT_DOUBLE_EQ(RiEmissionSetLookup(s.p, 100.0, M_PI / 2), lastH);
    // Comparisons with NaN are false, so a clamp has to be written so that NaN still ends on a
    // valid index; here it must reach the first grid point.
    EXPECT_DOUBLE_EQ(RiEmissionSetLookup(s.p, NAN, NAN), first);
    EXPECT_EQ(RiEmissionSetLookup(nullptr, 0, 0), 0.0);
}

TEST_F(EmissionSetTest, ImageRoundTripKeepsTheSet) {
    // Uneven gaps in both directions, so the angles themselves have to travel in the image and
    // cannot be rebuilt from its size.
    const std::vector<double> h{0, 30, 90, 200}, v{0, 10, 45, 90, 170};
    std::vector<double> values = linearValues(h, v);
    Set s{RiEmissionSetCreate(4, h.data(), 5, v.data(), values.data(), RI_EMISSION_TYPE_C)};
    ASSERT_NE(s.p, nullptr);
    s.p->power = 2500.0;
    RtImage *image = nullptr;
    ASSERT_EQ(RiEmissionSetToImage(s.p, &image), 0u);
    ASSERT_NE(image, nullptr);
    // Vertical angles run along the width and planes along the height. The sample positions number
    // width + height + 4, here 5 + 4 + 4 = 13.
    EXPECT_EQ(image->width, 5u);
    EXPECT_EQ(image->height, 4u);
    EXPECT_EQ(image->samplingType, 2u);
    EXPECT_EQ(image->sampleCount, 13u);
    Set back;
    ASSERT_EQ(RiEmissionSetFromImage(image, &back.p), 0u);
    ASSERT_NE(back.p, nullptr);
    EXPECT_EQ(back.p->horizontalCount, 4u);
    EXPECT_EQ(back.p->verticalCount, 5u);
    EXPECT_EQ(back.p->flags, RI_EMISSION_TYPE_C);
    EXPECT_DOUBLE_EQ(back.p->power, 2500.0);
    // Angles and values are compared after a cast to float, the precision they keep on the way
    // through the image.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(back.p->horizontalAngles[i], (float)h[i]);
    for (int j = 0; j < 5; ++j) EXPECT_EQ(back.p->verticalAngles[j], (float)v[j]);
    for (int k = 0; k < 20; ++k) EXPECT_EQ(back.p->values[k], (float)values[k]);
    // The steps are the smallest gaps: 10 between the first verticals and from 170 up to 180, and
    // 30 between planes 0 and 30.
    EXPECT_DOUBLE_EQ(back.p->verticalStep, 10 * kDeg);
    EXPECT_DOUBLE_EQ(back.p->horizontalStep, 30 * kDeg);
    RiImageDestroy(image);
}

TEST_F(EmissionSetTest, ImageThatClaimsMoreThanItHoldsMakesNoSet) {
    const std::vector<double> h{0, 90, 180, 270}, v{0, 45, 90};
    std::vector<double> values = linearValues(h, v);
    Set s{RiEmissionSetCreate(4, h.data(), 3, v.data(), values.data(), RI_EMISSION_TYPE_C)};
    ASSERT_NE(s.p, nullptr);
    RtImage *image = nullptr;
    ASSERT_EQ(RiEmissionSetToImage(s.p, &image), 0u);
    Set back;
    // Fewer sample positions than width + height + 4.
    image->sampleCount = 6;
    EXPECT_EQ(RiEmissionSetFromImage(image, &back.p), 0x40000006u);
    EXPECT_EQ(back.p, nullptr);
    // 3 + 4 + 4 = 11 is the valid count. Fields are put back before the next is spoilt, so one
    // cause at a time leads to a refusal.
    image->sampleCount = 11;
    // A height beyond the pixel rows' ends is refused the same way, as is
    // another sampling kind.
    image->samplingType = 3;
    EXPECT_EQ(RiEmissionSetFromImage(image, &back.p), 0x40000102u);
    image->samplingType = 2;
    // Four bytes cannot hold a row of three pixels. The valid size restored below is 36, or 12
    // bytes for each pixel.
    image->rowSize = 4;
    EXPECT_EQ(RiEmissionSetFromImage(image, &back.p), 0x40000006u);
    EXPECT_EQ(back.p, nullptr);
    image->rowSize = 36;
    // With its fields restored the same image converts, which shows that the refusals came from
    // the edits and left the image usable.
    ASSERT_EQ(RiEmissionSetFromImage(image, &back.p), 0u);
    EXPECT_NE(back.p, nullptr);
    RiImageDestroy(image);
}

TEST_F(EmissionSetTest, RegularImageWithoutFlagsCountsAsPreProcessed) {
    RtImage *image = RiRirtImageCreate();
    ASSERT_NE(image, nullptr);
    image->width = 4;
    image->height = 2;
    // Width and height have to be set before this call, which sizes the pixel data.
    ASSERT_EQ(RiImageAllocateData(image), 0u);
    for (int k = 0; k < 8; ++k) image->data[k] = (RtNat8)(k * 10);
    Set s;
    ASSERT_EQ(RiEmissionSetFromImage(image, &s.p), 0u);
    ASSERT_NE(s.p, nullptr);
    EXPECT_EQ(s.p->flags, RI_EMISSION_PREPROCESSED);
    // Without stored positions the angles follow from the size: 180 / 4 = 45 degrees per column
    // and 360 / 2 = 180 per row. The last column is therefore at 135, not 180.
    EXPECT_DOUBLE_EQ(s.p->verticalAngles[3], 135.0);
    EXPECT_DOUBLE_EQ(s.p->horizontalAngles[1], 180.0);
    EXPECT_DOUBLE_EQ(s.p->verticalStep, 45 * kDeg);
    EXPECT_DOUBLE_EQ(s.p->values[5], 50.0);
    // Halfway between the first two pixels of row 0, which hold 0 and 10.
    EXPECT_NEAR(RiEmissionSetLookup(s.p, 0, 22.5 * kDeg), 5.0, 1e-9);
    RiImageDestroy(image);
}

TEST_F(EmissionSetTest, CopyIsIndependent) {
    const std::vector<double> h{0, 90}, v{0, 45, 90};
    std::vector<double> values = linearValues(h, v);
    Set s{RiEmissionSetCreate(2, h.data(), 3, v.data(), values.data(), RI_EMISSION_TYPE_C)};
    ASSERT_NE(s.p, nullptr);
    s.p->power = 7.0;
    Set c{RiEmissionSetCopy(s.p)};
    ASSERT_NE(c.p, nullptr);
    // Pre-processing replaces the original's table, so a copy that shared its arrays or counts
    // would no longer show 2 by 3.
    ASSERT_EQ(RiEmissionSetPreProcess(s.p), 0u);
    RtNat32 hc = 0, vc = 0, flags = 0;
    RtDouble *ha = nullptr, *va = nullptr, *vals = nullptr;
    ASSERT_EQ(RiEmissionSetEnquire(c.p, &hc, &ha, &vc, &va, &vals, &flags), 0u);
    EXPECT_EQ(hc, 2u);
    EXPECT_EQ(vc, 3u);
    EXPECT_EQ(flags, RI_EMISSION_TYPE_C);
    EXPECT_EQ(std::vector<double>(vals, vals + 6), values);
    EXPECT_EQ(c.p->power, 7.0);
    EXPECT_EQ(RiEmissionSetEnquire(nullptr, &hc, &ha, &vc, &va, &vals, &flags), 0x40000012u);
    EXPECT_EQ(RiEmissionSetCopy(nullptr), nullptr);
}

TEST_F(EmissionSetTest, PreProcessRefusesNullAndOversizedGrids) {
    EXPECT_EQ(RiEmissionSetPreProcess(nullptr), 0x40000012u);
    EXPECT_TRUE(sawDiagnostic(1017));
    // Both halves look for 1017, so the first one's diagnostic is cleared to keep it from
    // satisfying the second check.
    capturedDiagnostics().clear();
    // A step of a millionth of a degree would need 180 million grid values.
    const std::vector<double> v{0, 1e-6, 90};
    const std::vector<double> values{1, 2, 3};
    Set s{RiEmissionSetCreate(1, nullptr, 3, v.data(), values.data(), RI_EMISSION_TYPE_C)};
    ASSERT_NE(s.p, nullptr);
    EXPECT_EQ(RiEmissionSetPreProcess(s.p), 0x40000006u);
    EXPECT_TRUE(sawDiagnostic(1017));
    // A refused pre-processing leaves the set as it was, with its own angles and the flag unset.
    EXPECT_EQ(s.p->verticalCount, 3u);
    EXPECT_EQ(s.p->flags & RI_EMISSION_PREPROCESSED, 0u);
}

TEST_F(EmissionSetTest, NothingBeforeThePoolExists) {
    if (!ownPool) GTEST_SKIP() << "the module keeps the pool";
    ASSERT_EQ(RiEmissionSetPoolDestroy(), 0u);
    // The flag is kept in step with the pool, since the fixture shares it.
    ownPool = false;
    EXPECT_EQ(RiEmissionSetPoolDestroy(), 0x40000012u);
    const std::vector<double> v{0, 45, 90}, values{1, 2, 3};
    EXPECT_EQ(RiEmissionSetCreate(1, nullptr, 3, v.data(), values.data(), 4), nullptr);
    EXPECT_EQ(RiEmissionSetDestroy(nullptr), 0x40000012u);
    // Puts the pool back after the checks. A second creation while one exists is refused.
    ASSERT_EQ(RiEmissionSetPoolCreate(), 0u);
    ownPool = true;
    EXPECT_EQ(RiEmissionSetPoolCreate(), 0x40000012u);
}

} // namespace
