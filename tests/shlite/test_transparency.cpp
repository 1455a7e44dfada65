// The pattern transparency shaders: the wrapped square's point and filtered
// coverage, the grid's and checker's box-filtered coverage against numpy
// supersampling of the hard-edged pattern and their limits for wide
// footprints, the eroded threshold and the base pass-through.
#include <random>

#include "quarn/rinoise.h"
#include "shlite/shlite_fixture.h"

namespace {

// Shades one position and returns the alpha it leaves in the shared globals: entry 2 for a point,
// entry 3 for a footprint. Other results, such as To, stay in the globals until the next call.
class LiteTransparency : public LiteShaderTest {
public:
    // Alpha is preset to -7, which no coverage used here comes near, so an entry that leaves it
    // unwritten can't pass by means of an earlier result.
    double point(RtShader *s, double sv, double tv) {
        RtShadingGlobals *g = globals();
        g->s = sv, g->t = tv, g->alpha = -7;
        EXPECT_EQ(RiShaderCallActiveEntry(s, g, 2), 0u);
        return g->alpha;
    }
    // The footprint has to be in place before the entry runs; s and t are set to its centre, so
    // [1.5, 2.5] is shaded at s = 2.
    double filtered(RtShader *s, double s0, double s1, double t0, double t1) {
        useFootprint(s0, s1, t0, t1);
        RtShadingGlobals *g = globals();
        g->s = (s0 + s1) / 2, g->t = (t0 + t1) / 2, g->alpha = -7;
        EXPECT_EQ(RiShaderCallActiveEntry(s, g, 3), 0u);
        return g->alpha;
    }
};

TEST_F(LiteTransparency, AHardSquareCoversExactlyItsScaledRectangle) {
    RtShader *s = create(RI_SHADER_CLASS_TRANSPARENCY, "wrapped square");
    set(s, "s fuzz", real(0));
    set(s, "t fuzz", real(0));
    set(s, "inside coverage", real(0.9));
    set(s, "outside coverage", real(0.2));
    set(s, "scale", real(2));
    // Scale 2 and the default bounds: [0, 2] x [0, 2].
    struct Probe {
        // The probes keep off the edges: 1.99 and 2.01 lie on either side of s = 2, and -0.01 lies
        // just below t = 0.
        double s, t, alpha;
    } probes[] = {{0.5, 0.5, 0.9}, {1.99, 1.5, 0.9}, {2.01, 1.0, 0.2}, {1.0, -0.01, 0.2}, {-1, -1, 0.2}};
    for (const Probe &p : probes) EXPECT_NEAR(point(s, p.s, p.t), p.alpha, 1e-12) << p.s << " " << p.t;
    // The filtered coverage of a footprint half inside.
    EXPECT_NEAR(filtered(s, 1.5, 2.5, 0.5, 0.7), 0.2 + 0.5 * 0.7, 1e-12);
    // Swapped bounds give the same square.
    set(s, "s min", real(1));
    set(s, "s max", real(0));
    for (const Probe &p : probes) EXPECT_NEAR(point(s, p.s, p.t), p.alpha, 1e-12) << p.s << " " << p.t;
    // The record holds derived values: the swapped bounds 1 and 0 are put in order and scaled by
    // 2, giving 0 and 2, and slot 10 is inside minus outside coverage, 0.9 - 0.2 = 0.7.
    const double *record = static_cast<const double *>(uniformOf(s, 9).u.ptr);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record[0], 0.0);
    EXPECT_EQ(record[1], 2.0);
    EXPECT_NEAR(record[10], 0.7, 1e-12);
}

TEST_F(LiteTransparency, ASoftSquareFadesBetweenItsEdges) {
    RtShader *s = create(RI_SHADER_CLASS_TRANSPARENCY, "wrapped square");
    // Fuzz 0.1 of a unit square: half-fuzz 0.05; fade in over [-0.05, 0.05].
    EXPECT_NEAR(point(s, 0.0, 0.5), 0.5, 1e-12);
    EXPECT_NEAR(point(s, 0.5, 0.5), 1.0, 1e-12);
    // The far edge fades over [0.95, 1.05] in the same way, so 1.0 is halfway and 1.06 is already
    // fully outside. Keeping t at 0.5 leaves the t edges out of the result.
    EXPECT_NEAR(point(s, 1.0, 0.5), 0.5, 1e-12);
    EXPECT_NEAR(point(s, 1.06, 0.5), 0.0, 1e-12);
    EXPECT_EQ(flag(s, 7), 0x640u);
}

TEST_F(LiteTransparency, GridLinesAreOpaqueAndCellsClear) {
    RtShader *s = create(RI_SHADER_CLASS_TRANSPARENCY, "wrapped grid");
    set(s, "transparency", real(0.3));
    EXPECT_NEAR(point(s, 0.5, 0.5), 0.0, 1e-12);
    EXPECT_NEAR(point(s, 0.0, 0.5), 1.0, 1e-12);
    // A line in one direction is enough: s = 3 lies on a line while t = -2.5 is mid-cell. It also
    // shows that the pattern repeats away from the origin and for negative coordinates.
    EXPECT_NEAR(point(s, 3.0, -2.5), 1.0, 1e-12);
    // Reads the transmission colour that the last point() call left in the globals.
    for (double c : globals()->To) EXPECT_EQ(c, 0.3);
    EXPECT_EQ(argOf(s, "texture map max s").u.d, 1.0);
    EXPECT_EQ(flag(s, 4), 1u);
    EXPECT_EQ(flag(s, 7), 0x640u);
}

TEST_F(LiteTransparency, GridBoxCoverageMatchesSupersampling) {
    RtShader *s = create(RI_SHADER_CLASS_TRANSPARENCY, "wrapped grid");
    set(s, "fuzz", real(0));
    set(s, "width", real(0.7));
    set(s, "height", real(0.6));
    set(s, "scale", real(1.5));
    // Footprints up to 0.15 periods are box-filtered as they are.
    std::mt19937 random(11);
    std::uniform_real_distribution<double> origin(-3, 3), size(0.001, 0.13);
    std::ostringstream input;
    // Seventeen significant digits carry a double through text unchanged, so the reference works
    // on exactly the boxes the shader gets.
    input.precision(17);
    std::vector<std::array<double, 4>> boxes;
    for (int i = 0; i < 24; ++i) {
        const double s0 = origin(random), t0 = origin(random);
        // The factors are the periods, cell plus line times scale: (0.7 + 0.2) x 1.5 = 1.35 in s
        // and (0.6 + 0.2) x 1.5 = 1.2 in t. The drawn sizes are thus fractions of a period, at
        // most 0.13.
        const std::array<double, 4> b = {s0, s0 + size(random) * 1.35, t0, t0 + size(random) * 1.2};
        boxes.push_back(b);
        // The pattern values are repeated by hand and must follow the settings above. The 0.2
        // isn't set on the instance, so it has to agree with the shader's default.
        input << "0.7 0.6 0.2 1.5 " << b[0] << " " << b[1] << " " << b[2] << " " << b[3] << "\n";
    }
    const auto lines = reference("grid-cover", input.str());
    // Stops the test before lines[i] could be read past the end when the reference gives too few
    // answers.
    ASSERT_EQ(lines.size(), boxes.size());
    for (size_t i = 0; i < boxes.size(); ++i) {
        const auto &b = boxes[i];
        EXPECT_NEAR(filtered(s, b[0], b[1], b[2], b[3]), std::stod(lines[i]), 1e-3)
            << b[0] << " " << b[1] << " " << b[2] << " " << b[3];
    }
    // Wide footprints tend to the line fraction, 1 - 0.8 x 0.8 for the
    // defaults.
    RtShader *d = create(RI_SHADER_CLASS_TRANSPARENCY, "wrapped grid");
    EXPECT_NEAR(filtered(d, 0.1, 40.1, 0.3, 40.3), 0.36, 5e-3);
    // The tolerance is tighter than for the 40-unit box because partly covered periods at the
    // border weigh less over a thousand units.
    EXPECT_NEAR(filtered(d, -500.2, 500.3, 17, 1017), 0.36, 1e-3);
}

TEST_F(LiteTransparency, CheckerPointAndBoxCoverage) {
    RtShader *s = create(RI_SHADER_CLASS_TRANSPARENCY, "wrapped checker");
    // At scale 1 a check is half a unit wide, so these two points are the centres of neighbouring
    // checks and must get opposite coverage.
    EXPECT_NEAR(point(s, 0.75, 0.25), 0.0, 1e-12);
    EXPECT_NEAR(point(s, 0.25, 0.25), 1.0, 1e-12);
    set(s, "odd coverage", real(0.8));
    set(s, "even coverage", real(0.1));
    set(s, "scale", real(0.5));
    // Footprints too small for the diagonal blend are box-filtered as they
    // are.
    std::mt19937 random(5);
    std::uniform_real_distribution<double> origin(-2, 2), size(0.0005, 0.012);
    std::ostringstream input;
    input.precision(17);
    std::vector<std::array<double, 4>> boxes;
    for (int i = 0; i < 24; ++i) {
        // Centred near check edges so that most boxes straddle one.
        const double s0 = std::round(origin(random) * 4) / 4 - 0.004, t0 = origin(random);
        // At scale 0.5 the checks are 0.25 wide, and s0 lies 0.004 below a multiple of that. A box
        // wider than 0.004 in s therefore crosses the edge, which holds for about two thirds of
        // the sizes drawn.
        const std::array<double, 4> b = {s0, s0 + size(random), t0, t0 + size(random)};
        boxes.push_back(b);
        input << "0.8 0.1 0.5 " << b[0] << " " << b[1] << " " << b[2] << " " << b[3] << "\n";
    }
    const auto lines = reference("checker-cover", input.str());
    ASSERT_EQ(lines.size(), boxes.size());
    for (size_t i = 0; i < boxes.size(); ++i) {
        const auto &b = boxes[i];
        // The tolerance leaves room for the error of the supersampled reference.
        EXPECT_NEAR(filtered(s, b[0], b[1], b[2], b[3]), std::stod(lines[i]), 1e-3)
            << b[0] << " " << b[1] << " " << b[2] << " " << b[3];
    }
    // Wide footprints tend to the mean of the two coverages.
    EXPECT_NEAR(filtered(s, 0.3, 60.3, 0.1, 60.1), 0.45, 1e-3);
}

TEST_F(LiteTransparency, ErodedThresholdsTheNoiseAndBaseCopiesTi) {
    RtShader *s = create(RI_SHADER_CLASS_TRANSPARENCY, "eroded");
    set(s, "fuzz", real(0));
    set(s, "coverage", real(0.5));
    EXPECT_EQ(flag(s, 7), 0x44u);
    RtShadingGlobals *g = globals();
    std::mt19937 random(3);
    std::uniform_real_distribution<double> coordinate(-10, 10);
    RtDouble P[3];
    RtDouble *savedP = g->P;
    // The globals hold P by pointer, so the loop can refill the local array between calls. The old
    // pointer is put back afterwards because the array ends with the test.
    g->P = P;
    for (int i = 0; i < 50; ++i) {
        for (double &c : P) c = coordinate(random);
        ASSERT_EQ(RiShaderCallActiveEntry(s, g, 2), 0u);
        const double n = RiNoise3(P);
        // With no fuzz the result is a hard step at the coverage: noise 0.4 gives alpha 1 and 0.6
        // gives 0. A noise value of exactly 0.5 is skipped, so the test doesn't settle which side
        // it belongs to.
        if (n != 0.5) {
            EXPECT_EQ(g->alpha, n < 0.5 ? 1.0 : 0.0) << n;
        }
    }
    g->P = savedP;

    RtShader *b = create(RI_SHADER_CLASS_TRANSPARENCY, "base");
    RtDouble Ti[3] = {0.1, 0.5, 0.9};
    RtDouble *savedTi = g->Ti;
    g->Ti = Ti;
    ASSERT_EQ(RiShaderCallActiveEntry(b, g, 3), 0u);
    // Compared exactly, since the base shader has to hand Ti on without any arithmetic.
    for (int c = 0; c < 3; ++c) EXPECT_EQ(g->To[c], Ti[c]);
    g->Ti = savedTi;
}

} // namespace
