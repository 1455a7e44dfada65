// The feature-following passes: the Halton sequence against python's radical
// inverse, the seed pass's marks and its variances against numpy.
#include <cmath>
#include <random>

#include "shpost/shpost_fixture.h"

using namespace shpost_test;

namespace {

// Checks the Halton step and the seed pass against results worked out independently. The pass
// takes no buffer argument, so the tests fill a buffer, make it current, run the pass and read the
// stencil and colour planes back. Two tests let python compute the reference and exchange numbers
// with it through temporary files. The others use cases that can be settled by hand: a step edge,
// a flat picture, and a current buffer that has no stencil plane or is missing.
class FfaaTest : public PostprocessTest {
protected:
    RtNat32 stencil(RtScreenBuffer *b, RtNat32 x, RtNat32 y) {
        RtData d{};
        EXPECT_EQ(RiScreenBufferGetPixel(b, RI_SCREEN_BUFFER_PLANE_STENCIL, x, y, &d), 0u);
        return d.u.n32;
    }
};

// RiHaltonNext gets the next element from the previous value alone, without an index, so rounding
// errors can build up over the 10000 steps; hence 1e-9 rather than exact equality.
TEST_F(FfaaTest, HaltonNextIsTheRadicalInverse) {
    const int count = 10000;
    const std::string out = tempPath("halton.txt");
    const std::string cmd = python() +
                            " -c \"import sys\n"
                            "def r(i, b):\n"
                            "    f, x = 1.0, 0.0\n"
                            "    while i:\n"
                            "        f /= b; x += f * (i % b); i //= b\n"
                            "    return x\n"
                            "open(sys.argv[1], 'w').write(' '.join('%.17g %.17g' % (r(i, 2), r(i, 3)) for i in "
                            "range(" +
                            std::to_string(count) + ")))\" '" + out + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::ifstream f(out);
    // Element 0 is 0 in both bases, so the loop compares before it advances. Base 2 then runs 0.5,
    // 0.25, 0.75 and base 3 runs 1/3, 2/3, 1/9.
    double x2 = 0, x3 = 0;
    for (int i = 0; i < count; ++i) {
        double r2 = 0, r3 = 0;
        ASSERT_TRUE(f >> r2 >> r3);
        ASSERT_NEAR(x2, r2, 1e-9) << "base 2, element " << i;
        ASSERT_NEAR(x3, r3, 1e-9) << "base 3, element " << i;
        x2 = RiHaltonNext(2, x2);
        x3 = RiHaltonNext(3, x3);
    }
    std::remove(out.c_str());
}

// The window is 3x3, so only columns 3 and 4 see both sides. At x = 3 a third of the window is
// white, in the border rows too: the weighted variance is 2/9 * 2.414969, about 0.54, far above
// 0.1 squared. Column 2 sees columns 1 to 3, all black.
TEST_F(FfaaTest, SeedMarksTheTwoColumnsStraddlingAHardEdge) {
    const int W = 8, H = 6;
    RtScreenBuffer *b = make(W, H, RI_SCREEN_BUFFER_PLANE_COLOUR | RI_SCREEN_BUFFER_PLANE_STENCIL);
    std::vector<double> rgb((size_t)W * H * 3);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            for (int c = 0; c < 3; ++c) rgb[((size_t)y * W + x) * 3 + c] = x < 4 ? 0.0 : 1.0;
    fill(b, W, H, rgb);
    ASSERT_EQ(RiScreenBufferSet(b), 0u);
    ASSERT_EQ(RiFfaaSeedPass(0.1, RI_FALSE, RI_TRUE), 0u);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) EXPECT_EQ(stencil(b, x, y), x == 3 || x == 4 ? 0xB0u : 0u) << x << "," << y;
    // The colours are left alone without "update rgb".
    EXPECT_EQ(read(b, W, H), rgb);
}

// The reference reads the picture as it was before the pass, so values already replaced must not
// enter the variances of later pixels. At the border the window shrinks: a corner has n = 4.
TEST_F(FfaaTest, SeedVariancesEqualNumpyWeightedVariances) {
    const int W = 9, H = 7;
    RtScreenBuffer *b = make(W, H, RI_SCREEN_BUFFER_PLANE_COLOUR | RI_SCREEN_BUFFER_PLANE_STENCIL);
    std::mt19937 rng(testSeed());
    std::uniform_real_distribution<double> u(0, 1);
    // Grey pixels: the value of an achromatic colour becomes (s, s, s).
    std::vector<double> rgb((size_t)W * H * 3);
    for (size_t i = 0; i < rgb.size(); i += 3) rgb[i] = rgb[i + 1] = rgb[i + 2] = u(rng);
    // One coloured pixel, whose value is replaced and hue kept.
    rgb[(3 * W + 4) * 3 + 0] = 0.9, rgb[(3 * W + 4) * 3 + 1] = 0.3, rgb[(3 * W + 4) * 3 + 2] = 0.1;
    fill(b, W, H, rgb);
    ASSERT_EQ(RiScreenBufferSet(b), 0u);
    const double threshold = 0.2;
    ASSERT_EQ(RiFfaaSeedPass(threshold, RI_TRUE, RI_TRUE), 0u);
    const std::vector<double> out = read(b, W, H);

    const std::string data = tempPath("seed.txt"), result = tempPath("seed_out.txt"), py = tempPath("seed.py");
    {
        // The inner block closes the stream, so the data is on disk before python opens it.
        // Seventeen digits carry a double through text unchanged.
        std::ofstream f(data);
        f.precision(17);
        f << W << " " << H << "\n";
        for (double v : rgb) f << v << " ";
    }
    std::ofstream(py) << R"(
import sys, numpy as np
t = open(sys.argv[1]).read().split()
W, H = int(t[0]), int(t[1])
img = np.array([float(v) for v in t[2:]]).reshape(H, W, 3)
w = np.array([0.887364, 1.456849, 0.070756])
var = np.zeros((H, W))
for y in range(H):
    for x in range(W):
        blk = img[max(0, y-1):y+2, max(0, x-1):x+2].reshape(-1, 3)
        n = len(blk)
        s = blk.sum(axis=0)
        var[y, x] = (n * (blk * blk * w).sum() - (s * s * w).sum()) / (n * n)
np.savetxt(sys.argv[2], var.reshape(-1), fmt='%.17g')
)";
    const std::string cmd = python() + " '" + py + "' '" + data + "' '" + result + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::ifstream f(result);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            double variance = 0;
            ASSERT_TRUE(f >> variance);
            const double *p = &out[((size_t)y * W + x) * 3];
            // Rounding can push the variance of a nearly flat window just below zero, where the
            // square root would be NaN.
            const double sd = std::sqrt(std::max(variance, 0.0));
            EXPECT_NEAR(std::max({p[0], p[1], p[2]}), sd, 1e-9) << x << "," << y;
            // The threshold is a standard deviation, so it is squared before it meets the
            // variance: 0.2 becomes 0.04.
            EXPECT_EQ(stencil(b, x, y), variance > threshold * threshold ? 0xB0u : 0u) << x << "," << y;
        }
    // The coloured pixel kept its hue: red stays its largest channel.
    const double *c = &out[(3 * W + 4) * 3];
    EXPECT_GT(c[0], c[1]);
    EXPECT_GT(c[1], c[2]);
    for (const std::string &p : {data, result, py}) std::remove(p.c_str());
}

TEST_F(FfaaTest, ConstantImageMarksNothingAndLosesItsValue) {
    const int W = 5, H = 4;
    RtScreenBuffer *b = make(W, H, RI_SCREEN_BUFFER_PLANE_COLOUR | RI_SCREEN_BUFFER_PLANE_STENCIL);
    std::vector<double> rgb((size_t)W * H * 3);
    for (size_t i = 0; i < rgb.size(); i += 3) rgb[i] = 0.6, rgb[i + 1] = 0.4, rgb[i + 2] = 0.2;
    fill(b, W, H, rgb);
    ASSERT_EQ(RiScreenBufferSet(b), 0u);
    ASSERT_EQ(RiFfaaSeedPass(0.1, RI_TRUE, RI_TRUE), 0u);
    // Cancellation leaves a variance of about 1e-16, whose root is about 1e-8, so a tighter bound
    // would fail.
    for (double v : read(b, W, H)) EXPECT_NEAR(v, 0.0, 1e-7); // the square root of rounding noise
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) EXPECT_EQ(stencil(b, x, y), 0u);
}

// The default mask of make allocates the colour plane alone. Status 2 is expected both for that
// buffer and for no current buffer.
TEST_F(FfaaTest, PassesWithoutStencilDoNothing) {
    RtScreenBuffer *b = make(4, 4);
    ASSERT_EQ(RiScreenBufferSet(b), 0u);
    EXPECT_EQ(RiFfaaSeedPass(0.1, RI_TRUE, RI_TRUE), 2u);
    RiScreenBufferSet(nullptr);
    EXPECT_EQ(RiFfaaSeedPass(0.1, RI_TRUE, RI_TRUE), 2u);
}

} // namespace
