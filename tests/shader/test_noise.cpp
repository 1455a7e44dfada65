// Noise families: tables drawn from fixed seeds, the family switch and the
// slots, the lattice properties of each family, turbulence normalisation
// and the sparse-convolution kernel.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "quarn/rinoise.h"
#include "quarn/risysrandom.h"
#include "quarn/risystem.h"
#include "rishader/shadint.h"
#include "shader/shader_fixture.h"

namespace {

// Checks the noise functions against values rebuilt independently. Tables are redrawn from the
// random generator and compared entry by entry, the slots are compared with the functions of each
// family, and lattice points and octave sums have closed values. The sparse family is recomputed
// by sparseReference from the impulse and permutation tables. The fixture reads the tables from
// the shading state and sets the impulse count through the control interface. Tests that replay a
// table depend on the exact number and order of draw() calls.
class NoiseTest : public ShaderTest {
protected:
    const ShNoiseSpaces &tables() const { return state->noiseSpaces; }
    // The assertion leaves just this helper when the control is refused; the calling test carries
    // on with the old count.
    void setImpulses(RtNat32 n) {
        RtData v{};
        v.type = RI_TYPE_NAT32;
        v.u.n32 = n;
        ASSERT_EQ(RiControlSet(RI_CONTROL_SHADING_NOISE_IMPULSES, &v), 0u);
    }
};

// Widening a float to double is exact, so replayed draws can be compared for equality. Each call
// advances the generator.
double draw() { return (double)RiRandomFloat(); }

// The sparse-convolution noise computed from the impulse and permutation
// tables with the kernel taken from its closed form.
double sparseReference(const ShNoiseSpaces &n, const double p[3], unsigned count) {
    // Linear interpolation over hundredths of the squared distance. For d2 = 0.255, u is 25.5 and
    // m is 25, so the result lies halfway between K(25) = 0.5 and K(26).
    auto kernel = [](double d2) {
        auto K = [](int i) { return i >= 100 ? 0.0 : (std::cos(M_PI * std::sqrt(0.01 * i)) + 1) * 0.5; };
        const double u = 100 * d2;
        const int m = (int)u;
        return K(m) + (K(m + 1) - K(m)) * (u - m);
    };
    int i[3];
    double f[3];
    for (int k = 0; k < 3; ++k) {
        // Floor keeps the fraction in 0..1 for negative coordinates: -1.5 gives cell -2 and
        // fraction 0.5, where a plain cast would give -1 and -0.5.
        const double fl = std::floor(p[k]);
        i[k] = (int)fl;
        f[k] = p[k] - fl;
    }
    const RtNat8 *P = n.sparsePermutation;
    double sum = 0;
    for (int a = -1; a <= 1; ++a)
        for (int b = -1; b <= 1; ++b)
            for (int c = -1; c <= 1; ++c) {
                // The mask wraps negative cells too, as -1 & 255 is 255. The hash nests z inside y
                // inside x, and swapping the axes would pick other impulses.
                const int h = P[(i[0] + a + P[(i[1] + b + P[(i[2] + c) & 255]) & 255]) & 255];
                for (unsigned m = 0; m < count; ++m) {
                    // Each impulse is four doubles, three for the offset and one for the weight.
                    // The run wraps at the table end: h = 255 with m = 999 gives 1254 % 1001 =
                    // 253.
                    const double *I = n.impulses + 4 * ((h + m) % 1001);
                    const double dx = f[0] - a - I[0], dy = f[1] - b - I[1], dz = f[2] - c - I[2];
                    const double d2 = dx * dx + dy * dy + dz * dz;
                    // The cutoff keeps m at 99 or below, so K(m + 1) reaches at most the zero
                    // entry at 100.
                    if (d2 < 1) sum += kernel(d2) * I[3];
                }
            }
    return sum / count;
}

TEST_F(NoiseTest, TablesAreDrawnFromTheFixedSeedsInOrder) {
    const ShNoiseSpaces &n = tables();
    ASSERT_NE(n.classicGradients, nullptr);
    ASSERT_EQ(RiRandomPush(), 0u);
    RiRandomInitialise(1);
    for (int r = 0; r < 512; ++r) {
        // Declarators are evaluated left to right, so the four draws have a fixed order; as
        // arguments of one call they would not.
        const double a = draw(), b = draw(), c = draw(), d = draw();
        const double len = std::sqrt(a * a + b * b + c * c);
        // A zero vector is kept as drawn to avoid dividing by zero. The fourth value is not part
        // of the length and stays raw.
        const double want[4] = {len > 0 ? a / len : a, len > 0 ? b / len : b, len > 0 ? c / len : c, d};
        for (int k = 0; k < 4; ++k) ASSERT_EQ(n.classicGradients[4 * r + k], want[k]) << r;
    }
    std::vector<int> P(512);
    for (int i = 0; i < 512; ++i) P[i] = i;
    // Each step swaps with an index from the whole table, truncated: a draw of 0.5 gives 255.
    // Shuffling over a shrinking range would give another permutation.
    for (int i = 0; i < 512; ++i) std::swap(P[i], P[(int)(draw() * 511)]);
    for (int i = 0; i < 512; ++i) ASSERT_EQ(n.classicPermutation[i], P[i]);
    // From here one stream feeds the Perlin gradients, the Perlin permutation, the impulses and
    // the sparse permutation. There is no reseeding between them, so one extra draw shifts
    // everything after it.
    RiRandomInitialise(0);
    for (int i = 0; i < 256; ++i) {
        // z is drawn before phi. The pair gives a unit vector: a first draw of 0.5 makes z = 0 and
        // rho = 1.
        const double z = 1 - 2 * draw(), phi = 6.283185307179586 * draw(), rho = std::sqrt(1 - z * z);
        ASSERT_EQ(n.perlinGradients[3 * i], rho * std::cos(phi));
        ASSERT_EQ(n.perlinGradients[3 * i + 1], rho * std::sin(phi));
        ASSERT_EQ(n.perlinGradients[3 * i + 2], z);
    }
    std::vector<int> Q(256);
    auto shuffle = [&]() {
        for (int i = 0; i < 256; ++i) Q[i] = i;
        // This shuffle rounds where the classic one truncates: a draw of 0.5 gives 128.
        for (int i = 0; i < 256; ++i) std::swap(Q[i], Q[(int)(draw() * 255 + 0.5) & 255]);
    };
    shuffle();
    for (int i = 0; i < 256; ++i) ASSERT_EQ(n.perlinPermutation[i], Q[i]);
    for (int i = 0; i < 4 * 1001; ++i) ASSERT_EQ(n.impulses[i], draw());
    shuffle();
    for (int i = 0; i < 256; ++i) ASSERT_EQ(n.sparsePermutation[i], Q[i]);
    ASSERT_EQ(RiRandomPop(), 0u);
}

TEST_F(NoiseTest, FamilySwitchInstallsTheFamilyInTheSlots) {
    EXPECT_EQ(RiNoiseGetFamily(), RI_NOISE_PERLIN);
    const double p[3] = {1.3, 2.7, -0.4};
    struct Case {
        RtInt32 family;
        double (*n1)(double);
        double (*n3)(const double *);
        double (*t3)(const double *, RtInt32);
    };
    // Perlin comes last so that the refused switches below must leave it installed.
    const Case cases[] = {{0, RiNoise1Classic, RiNoise3Classic, RiTurbulence3Classic},
                          {2, RiNoise1SparseConv, RiNoise3SparseConv, RiTurbulence3SparseConv},
                          {1, RiNoise1Perlin, RiNoise3Perlin, RiTurbulence3Perlin}};
    for (const Case &c : cases) {
        ASSERT_EQ(RiNoiseSetFamily(c.family), 0u);
        RtData got{};
        ASSERT_EQ(RiControlGet(RI_CONTROL_SHADING_NOISE_FAMILY, &got), 0u);
        EXPECT_EQ((RtInt32)got.u.n32, c.family);
        EXPECT_EQ(RiNoise1(0.37), c.n1(0.37));
        EXPECT_EQ(RiNoise3(p), c.n3(p));
        EXPECT_EQ(RiTurbulence3(p, 4), c.t3(p, 4));
    }
    EXPECT_EQ(RiNoiseSetFamily(3), 0x20000012u);
    RtData bad{};
    bad.type = RI_TYPE_ENUM;
    bad.u.n32 = 7;
    EXPECT_EQ(RiControlSet(RI_CONTROL_SHADING_NOISE_FAMILY, &bad), 0x20000012u);
    EXPECT_EQ(RiNoiseGetFamily(), RI_NOISE_PERLIN);
    EXPECT_EQ(RiNoise1(0.37), RiNoise1Perlin(0.37));
}

TEST_F(NoiseTest, PerlinIsPointFiveOneAtEveryLatticePoint) {
    // The points cover negative cells, the step across 256 and large coordinates.
    const double points[][3] = {{0, 0, 0}, {1, 2, 3}, {-1, -7, 4}, {255, 256, 257}, {-300, 12, -1}, {1e6, -1e6, 3}};
    for (const auto &p : points) {
        EXPECT_NEAR(RiNoise3Perlin(p), 0.51, 1e-12);
        EXPECT_NEAR(RiNoise2Perlin(p[0], p[1]), 0.51, 1e-12);
        EXPECT_NEAR(RiNoise1Perlin(p[2]), 0.51, 1e-12);
    }
    // An off-lattice point rules out a function that returns the constant everywhere. The
    // temporary vector lives until the end of the full expression, so its pointer stays valid
    // during the call.
    EXPECT_NE(RiNoise3Perlin(std::vector<double>{0.3, 0.6, 0.2}.data()), 0.51);
}

TEST_F(NoiseTest, ClassicIsFoldedFromNegativeArgumentsAndExactAtLatticePoints) {
    const ShNoiseSpaces &n = tables();
    // The last steps pass the table size: 518, 555 and 592 wrap to 6, 43 and 80. The permuted
    // value indexes the gradient array directly, without the factor 4 of a row.
    for (int i = 0; i < 600; i += 37)
        EXPECT_DOUBLE_EQ(RiNoise1Classic(i), n.classicGradients[n.classicPermutation[i % 512]]) << i;
    RiRandomInitialise(9);
    for (int k = 0; k < 50; ++k) {
        const double x = draw() * 512, y = draw() * 512, z = draw() * 512;
        EXPECT_NEAR(RiNoise1Classic(x - 512), RiNoise1Classic(x), 1e-9);
        EXPECT_NEAR(RiNoise2Classic(x - 512, y), RiNoise2Classic(x, y), 1e-9);
        EXPECT_NEAR(RiNoise2Classic(x, y - 512), RiNoise2Classic(x, y), 1e-9);
        // Shifting by the period of 512 moves the point to the negative side: 100.25 and -411.75
        // must give the same noise.
        const double p[3] = {x, y, z}, q[3] = {x - 512, y - 512, z - 512};
        EXPECT_NEAR(RiNoise3Classic(q), RiNoise3Classic(p), 1e-9);
    }
}

TEST_F(NoiseTest, TurbulenceWeightsFollowTheOctaveCount) {
    const ShNoiseSpaces &n = tables();
    EXPECT_EQ(n.turbulence[0], 1.0);
    for (int k = 1; k <= 10; ++k) {
        // The weight is the reciprocal of the sum of halving amplitudes. For k = 2 the sum is 1 +
        // 1/2, so the weight is 2/3.
        const double w = std::ldexp(1.0, k - 1) / (std::ldexp(1.0, k) - 1);
        EXPECT_NEAR(n.turbulence[k], w, 5e-10) << k;
    }
    // At lattice points every gradient-noise octave is 0.51, so the sum is
    // 0.51 times the weight times the sum of the halving amplitudes.
    struct Case {
        RtInt32 octaves;
        int used;
    };
    // Zero octaves give 0, while counts above 10 and negative counts are taken as 10.
    const Case cases[] = {{0, 0}, {1, 1}, {2, 2}, {5, 5}, {10, 10}, {12, 10}, {-1, 10}};
    const double p[3] = {3, -2, 5};
    for (const Case &c : cases) {
        // The stored weight is used because it may differ from the closed form by more than the
        // 1e-12 allowed here. For two octaves this is 0.51 * 2/3 * 1.5 = 0.51.
        const double want = c.used ? 0.51 * n.turbulence[c.used] * (2 - std::ldexp(1.0, 1 - c.used)) : 0;
        EXPECT_NEAR(RiTurbulence3Perlin(p, c.octaves), want, 1e-12) << c.octaves;
        EXPECT_NEAR(RiTurbulence2Perlin(p[0], p[1], c.octaves), want, 1e-12) << c.octaves;
        EXPECT_NEAR(RiTurbulence1Perlin(p[0], c.octaves), want, 1e-12) << c.octaves;
    }
    EXPECT_EQ(RiTurbulence3(p, 0), 0.0);
    EXPECT_NEAR(n.turbulence[10], 0.5004887586, 1e-15);
}

TEST_F(NoiseTest, SparseConvolutionMatchesItsKernelFormula) {
    const ShNoiseSpaces &n = tables();
    for (int i = 0; i < 100; ++i)
        EXPECT_NEAR(n.kernel[i], (std::cos(M_PI * std::sqrt(0.01 * i)) + 1) * 0.5, 1e-15);
    EXPECT_EQ(n.kernel[100], 0.0);
    RiRandomInitialise(3);
    // 1000 is the largest count tried, one below the 1001 refused in the next test, and it makes
    // the impulse run wrap in most cells.
    for (RtNat32 count : {1u, 7u, 1000u}) {
        setImpulses(count);
        for (int k = 0; k < 8; ++k) {
            const double p[3] = {draw() * 40 - 20, draw() * 40 - 20, draw() * 40 - 20};
            EXPECT_NEAR(RiNoise3SparseConv(p), sparseReference(n, p, count), 1e-12) << count;
        }
        // The two-dimensional noise must equal the three-dimensional one in the plane z = 0.
        const double q[3] = {2.25, -1.5, 0};
        EXPECT_NEAR(RiNoise2SparseConv(2.25, -1.5), sparseReference(n, q, count), 1e-12);
    }
}

TEST_F(NoiseTest, ImpulseCountIsLimitedAndZeroGivesNoContribution) {
    RtData v{};
    v.type = RI_TYPE_NAT32;
    v.u.n32 = 1001;
    EXPECT_EQ(RiControlSet(RI_CONTROL_SHADING_NOISE_IMPULSES, &v), 0x20000012u);
    setImpulses(0);
    RtData got{};
    ASSERT_EQ(RiControlGet(RI_CONTROL_SHADING_NOISE_IMPULSES, &got), 0u);
    EXPECT_EQ(got.u.n32, 0u);
    const double p[3] = {0.3, 0.4, 0.5};
    // The exact comparison also rules out a division by the zero count, since NaN equals nothing.
    EXPECT_EQ(RiNoise3SparseConv(p), 0.0);
    EXPECT_EQ(RiTurbulence3SparseConv(p, 3), 0.0);
}

} // namespace
