// The list run and its execution kinds: convolution against ImageMagick,
// gather against a numpy brute-force sum, "none", the list checks and the
// border and kernel-sum cases.
#include <cmath>
#include <cstring>
#include <random>
#include <sstream>

#include "shpost/shpost_fixture.h"

using namespace shpost_test;

namespace {

// Runs post-process shader lists over small buffers and compares the pictures with ImageMagick, a
// numpy sum or values known by hand. The fixture defines test shaders whose mode word selects
// convolution or gathering and a separate or in-place result; their weights live in shared state
// that a test fills before the run. Most picture tests then go through one helper that makes the
// buffer current, sets a one-shader list and executes it. The rest check what is refused, which
// diagnostic is raised, and that controls and the current list keep their values.
constexpr RtInt32 MODE_CONVOLVE_SEPARATE = 0x440021;
constexpr RtInt32 MODE_CONVOLVE_IN_PLACE = 0x440011;
constexpr RtInt32 MODE_GATHER_SEPARATE = 0x440022;

// Both convolution prototypes share one entry and one update function, so a difference between
// their results can come only from the mode word.
class ListRunTest : public PostprocessTest {
protected:
    void SetUp() override {
        PostprocessTest::SetUp();
        ASSERT_EQ(defineTestShader("test convolve", MODE_CONVOLVE_SEPARATE, (RtFunc)convolveEntry,
                                   (RtFunc)convolveUpdate),
                  0u);
        ASSERT_EQ(defineTestShader("test convolve in place", MODE_CONVOLVE_IN_PLACE, (RtFunc)convolveEntry,
                                   (RtFunc)convolveUpdate),
                  0u);
        ASSERT_EQ(defineTestShader("test gather", MODE_GATHER_SEPARATE, (RtFunc)gatherEntry, (RtFunc)gatherUpdate),
                  0u);
        // The gather state is a static that outlives a test, so weights, call count and forced
        // status are reset here. The convolution kernel is not reset: each test that convolves
        // must set its own.
        gatherShader() = Gather{};
        // Drops whatever the definitions reported, so that a test sees the diagnostics of its own
        // calls.
        capturedDiagnostics().clear();
    }
    // Expects width * height weights, row by row, and repeats each for red, green and blue.
    static void setKernel(int width, int height, const std::vector<double> &scalar) {
        Kernel k;
        k.width = width, k.height = height;
        // A new Kernel already holds one cell of ones. Left in place, it would shift each weight
        // by one cell.
        k.weights.clear();
        for (double w : scalar)
            for (int c = 0; c < 3; ++c) k.weights.push_back(w);
        kernel() = k;
    }
    // The kernel or gather state must be set before this call. The buffer and the list stay
    // current afterwards; the fixture detaches and destroys them in TearDown.
    RtStatus run(const char *shader, RtScreenBuffer *b) {
        EXPECT_EQ(RiScreenBufferSet(b), 0u);
        EXPECT_EQ(RiPostprocessListSet(listOf({shader})), 0u);
        return RiExecute(RI_EXECUTE_POSTPROCESS_FULL);
    }
};

// The kernel is square: size is its side, and weights holds size * size values, one for all three
// channels.
struct ConvolutionCase {
    const char *name;
    int size;
    std::vector<double> weights;
};

// The outer product of the row with itself: corners weigh 1, the centre 6 * 6 = 36, and the sum is
// 16 * 16 = 256.
std::vector<double> binomial5() {
    const double b[5] = {1, 4, 6, 4, 1};
    std::vector<double> w;
    for (double r : b)
        for (double c : b) w.push_back(r * c);
    return w;
}

// Both kernels are symmetric, so it makes no difference whether a tool mirrors the kernel before
// summing.
TEST_F(ListRunTest, ConvolutionInteriorEqualsImageMagick) {
    const ConvolutionCase cases[] = {
        {"box 3x3", 3, std::vector<double>(9, 1.0)},
        {"Gaussian 5x5", 5, binomial5()},
    };
    const int W = 256, H = 256;
    std::mt19937 rng(testSeed());
    std::uniform_int_distribution<unsigned> value(0, 65535);
    std::vector<unsigned> pixels((size_t)W * H * 3);
    for (unsigned &v : pixels) v = value(rng);
    const std::string in = tempPath("conv_in.ppm"), out = tempPath("conv_out.ppm");
    ASSERT_TRUE(writePpm16(in, W, H, pixels));
    for (const ConvolutionCase &c : cases) {
        SCOPED_TRACE(c.name);
        setKernel(c.size, c.size, c.weights);
        RtScreenBuffer *b = make(W, H);
        std::vector<double> rgb(pixels.size());
        for (size_t k = 0; k < rgb.size(); ++k) rgb[k] = pixels[k] / 65535.0;
        fill(b, W, H, rgb);
        ASSERT_EQ(run("test convolve", b), 0u);
        const std::vector<double> ours = read(b, W, H);

        std::ostringstream k;
        k << c.size << "x" << c.size << ":";
        for (size_t i = 0; i < c.weights.size(); ++i) k << (i ? "," : "") << c.weights[i];
        // The scale flag makes ImageMagick divide by the kernel sum, 9 or 256 here, to match the
        // normalised weights of the list run.
        const std::string cmd = "convert '" + in + "' -define 'convolve:scale=!' -morphology Convolve '" + k.str() +
                                "' -depth 16 'ppm:" + out + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        std::vector<unsigned> reference;
        ASSERT_TRUE(readPpm16(out, W, H, reference));
        // Pixels whose window leaves the picture are skipped, since the two programs need not
        // treat the border alike.
        const int half = c.size / 2;
        double worst = 0;
        for (int y = half; y < H - half; ++y)
            for (int x = half; x < W - half; ++x)
                for (int ch = 0; ch < 3; ++ch) {
                    const size_t i = ((size_t)y * W + x) * 3 + ch;
                    worst = std::max(worst, std::fabs(ours[i] * 65535.0 - reference[i]));
                }
        // The bound is in 16-bit steps: the reference is rounded to whole levels while our result
        // stays a double.
        EXPECT_LE(worst, 2.0);
        RiScreenBufferSet(nullptr);
    }
    std::remove(in.c_str());
    std::remove(out.c_str());
}

// At a corner only the weights 6, 4 and 1 of each axis fall inside, 121 of 256 in all. A plain sum
// would darken 0.375 to about 0.177 there, so the lost weight must be made up for.
TEST_F(ListRunTest, ConstantImageStaysConstantAtTheBorder) {
    setKernel(5, 5, binomial5());
    const int W = 9, H = 7;
    RtScreenBuffer *b = make(W, H);
    fill(b, W, H, std::vector<double>((size_t)W * H * 3, 0.375));
    ASSERT_EQ(run("test convolve", b), 0u);
    for (double v : read(b, W, H)) EXPECT_NEAR(v, 0.375, 1e-12);
}

TEST_F(ListRunTest, SingleCellKernelCopiesTheImage) {
    Kernel k;
    k.width = k.height = 1;
    // The sum of 2 must be divided out; applied as it stands, the weight would double the picture.
    k.weights = {2, 2, 2};
    kernel() = k;
    const int W = 6, H = 5;
    std::vector<double> rgb((size_t)W * H * 3);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = (double)(i % 17) / 16.0;
    RtScreenBuffer *b = make(W, H);
    fill(b, W, H, rgb);
    ASSERT_EQ(run("test convolve", b), 0u);
    const std::vector<double> out = read(b, W, H);
    for (size_t i = 0; i < rgb.size(); ++i) EXPECT_NEAR(out[i], rgb[i], 1e-12);
}

// A kernel whose weights sum to zero (an edge detector) keeps its weights:
// the result is the Laplacian, not a zeroed image.
TEST_F(ListRunTest, ZeroSumKernelKeepsItsWeights) {
    // Across x = 1 the quadratic term gives 2 * 0.1 - 0 - 0.4 = -0.2, while the slope in y and the
    // constant cancel. The negative result also shows that the output is not clipped at zero.
    setKernel(3, 3, {0, -1, 0, -1, 4, -1, 0, -1, 0});
    const int W = 7, H = 7;
    std::vector<double> rgb((size_t)W * H * 3);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            for (int c = 0; c < 3; ++c) rgb[((size_t)y * W + x) * 3 + c] = 0.1 * x * x + 0.05 * y + 0.2;
    RtScreenBuffer *b = make(W, H);
    fill(b, W, H, rgb);
    ASSERT_EQ(run("test convolve", b), 0u);
    const std::vector<double> out = read(b, W, H);
    // Interior: -d2/dx2 of 0.1 x^2 is -0.2.
    for (int y = 1; y < H - 1; ++y)
        for (int x = 1; x < W - 1; ++x) EXPECT_NEAR(out[((size_t)y * W + x) * 3], -0.2, 1e-12) << x << "," << y;
}

// In place, the output rows written do not feed the rows still to come.
TEST_F(ListRunTest, InPlaceConvolutionReadsTheImageAsItWas) {
    // Row y needs row y - 1 as it was, which an in-place run has already replaced. The separate
    // run serves as the reference, and the two must agree exactly.
    setKernel(3, 3, std::vector<double>(9, 1.0));
    const int W = 8, H = 8;
    std::vector<double> rgb((size_t)W * H * 3);
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(0, 1);
    for (double &v : rgb) v = u(rng);
    RtScreenBuffer *a = make(W, H), *b = make(W, H);
    fill(a, W, H, rgb);
    fill(b, W, H, rgb);
    ASSERT_EQ(run("test convolve", a), 0u);
    ASSERT_EQ(run("test convolve in place", b), 0u);
    EXPECT_EQ(read(a, W, H), read(b, W, H));
}

TEST_F(ListRunTest, NoneLeavesTheBufferByteIdentical) {
    const int W = 13, H = 11;
    std::vector<double> rgb((size_t)W * H * 3);
    std::mt19937 rng(testSeed());
    // The range goes beyond 0 to 1 on both sides, so clamping would show up as well.
    std::uniform_real_distribution<double> u(-2, 2);
    for (double &v : rgb) v = u(rng);
    RtScreenBuffer *b = make(W, H);
    fill(b, W, H, rgb);
    // The reference is read back from the buffer, so a conversion made while filling is not
    // mistaken for a change by the run.
    const std::vector<double> before = read(b, W, H);
    ASSERT_EQ(run("none", b), 0u);
    const std::vector<double> after = read(b, W, H);
    ASSERT_EQ(before.size(), after.size());
    // Comparing bytes also tells 0.0 from -0.0, which an ordinary comparison takes as equal.
    EXPECT_EQ(std::memcmp(before.data(), after.data(), before.size() * sizeof(double)), 0);
}

// Each output pixel is the sum over its neighbours inside the picture, without normalisation. The
// bias term makes the offsets visible: one step in x adds 0.01, one step in y adds 0.02, so
// swapped axes would fail.
TEST_F(ListRunTest, GatherEqualsNumpyBruteForce) {
    const int W = 11, H = 9;
    Gather &g = gatherShader();
    g.half = 1;
    std::mt19937 rng(testSeed());
    std::uniform_real_distribution<double> u(0, 1);
    // A half width of 1 needs (2 * 1 + 1) squared = 9 weights. They range from -0.3 to 0.7, so
    // negative ones are likely.
    for (int k = 0; k < 9; ++k) g.weights.push_back(u(rng) - 0.3);
    std::vector<double> rgb((size_t)W * H * 3);
    // Channels are zeroed one by one. A source pixel is skipped only when all three are below
    // 1e-6; one with a single zero channel still adds its bias.
    for (double &v : rgb) v = u(rng) < 0.2 ? 0.0 : u(rng);
    RtScreenBuffer *b = make(W, H);
    fill(b, W, H, rgb);
    ASSERT_EQ(run("test gather", b), 0u);
    const std::vector<double> ours = read(b, W, H);

    const std::string data = tempPath("gather.txt"), result = tempPath("gather_out.txt");
    {
        std::ofstream f(data);
        f.precision(17);
        // The script splits the file at line ends, so the sizes, the weights and the pixels must
        // each stay on one line.
        f << W << " " << H << " " << g.half << " " << g.bias << "\n";
        for (double w : g.weights) f << w << " ";
        f << "\n";
        for (double v : rgb) f << v << " ";
        f << "\n";
    }
    const std::string script = R"(
import sys, numpy as np
t = open(sys.argv[1]).read().split('\n')
W, H, half, bias = t[0].split(); W, H, half, bias = int(W), int(H), int(half), float(bias)
w = np.array([float(v) for v in t[1].split()]).reshape(2*half+1, 2*half+1)
img = np.array([float(v) for v in t[2].split()]).reshape(H, W, 3)
out = np.zeros((H, W, 3))
for y in range(H):
    for x in range(W):
        for yy in range(max(0, y-half), min(H, y+half+1)):
            for xx in range(max(0, x-half), min(W, x+half+1)):
                c = img[yy, xx]
                if np.all(np.abs(c) < 1e-6): continue
                xf, yf = xx - x, yy - y
                out[y, x] += c * w[yf+half, xf+half] + bias * (xf + 2*yf)
np.savetxt(sys.argv[2], out.reshape(-1), fmt='%.17g')
)";
    const std::string py = tempPath("gather.py");
    std::ofstream(py) << script;
    const std::string cmd = python() + " '" + py + "' '" + data + "' '" + result + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::ifstream f(result);
    for (size_t i = 0; i < ours.size(); ++i) {
        double v = 0;
        ASSERT_TRUE(f >> v);
        EXPECT_NEAR(ours[i], v, 1e-12) << i;
    }
    for (const std::string &p : {data, result, py}) std::remove(p.c_str());
}

TEST_F(ListRunTest, EmptyListFailsWith737) {
    RtScreenBuffer *b = make(4, 4);
    ASSERT_EQ(RiScreenBufferSet(b), 0u);
    // Clearing the list is allowed; the failure comes at execution.
    EXPECT_EQ(RiPostprocessListSet(nullptr), 0u);
    EXPECT_EQ(RiExecute(RI_EXECUTE_POSTPROCESS_PREVIEW), RI_ERR_BAD_ARG);
    EXPECT_TRUE(sawDiagnostic(737));
}

TEST_F(ListRunTest, NoBufferFailsWith736) {
    // The list is set directly because the run helper would make a buffer current.
    ASSERT_EQ(RiPostprocessListSet(listOf({"none"})), 0u);
    EXPECT_EQ(RiExecute(RI_EXECUTE_POSTPROCESS_FULL), RI_ERR_BAD_ARG);
    EXPECT_TRUE(sawDiagnostic(736));
}

TEST_F(ListRunTest, ListOfAnotherClassIsRefusedAndThePreviousListStays) {
    RtGenericReference *good = listOf({"none"});
    ASSERT_EQ(RiPostprocessListSet(good), 0u);
    RtShader *colour = RiShaderCreate(RI_SHADER_CLASS_COLOUR, "plain");
    if (!colour) GTEST_SKIP() << "no colour shader in this kernel";
    RtGenericReference *bad = RiShaderReferenceCreate(colour);
    // Registered before the refusal is tested, so TearDown destroys it however the test ends.
    lists.push_back(bad);
    EXPECT_EQ(RiPostprocessListSet(bad), RI_ERR_BAD_ARG);
    const CapturedDiagnostic *d = lastDiagnostic(992);
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->text(0), "plain");
    // The same pointer must come back: a refused list leaves the earlier one in force.
    EXPECT_EQ(RiPostprocessListGet(), good);
}

TEST_F(ListRunTest, ExecuteIdsOutsideTheTableAreRefused) {
    // The "none" kind succeeds even with neither a buffer nor a list set.
    EXPECT_EQ(RiExecute(RI_EXECUTE_POSTPROCESS_NONE), 0u);
    EXPECT_EQ(RiExecute(0x440007u), RI_ERR_BAD_ARG);
}

TEST_F(ListRunTest, ControlsKeepTheirValues) {
    struct Row {
        RtControlId id;
        RtData value;
    };
    int dummy = 0;
    const Row rows[] = {
        {RI_CONTROL_POSTPROCESS_LIGHT_SCALE, makeDouble(250.0, RI_TYPE_FLOAT)},
        {RI_CONTROL_POSTPROCESS_RENDER_EXECUTE, makeNat32(0x890001u, RI_TYPE_ENUM)},
        {RI_CONTROL_POSTPROCESS_FIELD_VIEW1, makePointer(&dummy)},
        {RI_CONTROL_POSTPROCESS_QUIET, makeNat32(0, RI_TYPE_BOOLEAN)},
        {RI_CONTROL_POSTPROCESS_FIELD_MODE, makeNat32(0x440005u, RI_TYPE_ENUM)},
    };
    for (const Row &r : rows) {
        ASSERT_EQ(RiControlSet(r.id, &r.value), 0u);
        RtData back{};
        ASSERT_EQ(RiControlGet(r.id, &back), 0u);
        EXPECT_EQ(back.type, r.value.type);
        // Eight bytes of the union are compared whatever the type, enough for a double or a
        // pointer; the type is checked separately.
        EXPECT_EQ(std::memcmp(&back.u, &r.value.u, sizeof(double)), 0);
    }
    RtData d{};
    // Only the failure bit is tested, so the exact error code for an unknown control is left open.
    EXPECT_EQ(RiControlGet(0x44000Du, &d) & RI_FAILED_BIT, RI_FAILED_BIT);
}

// Starts at a value that is neither 0 nor 1, so a probe that did not run cannot pass for a
// reading.
RtNat32 g_quietDuringPass = 99;
// Reads the control from inside the pass, where the temporary value is in force, then returns a
// weight of 1 per channel like any convolution entry.
void quietProbe(RtShaderPrototype *, RtShadingGlobals *g, RtShaderArgBlock *) {
    RtData q{};
    if (RiControlGet(RI_CONTROL_SCREEN_BUFFER_QUIET, &q) == 0) g_quietDuringPass = q.u.n32;
    g->Co[0] = g->Co[1] = g->Co[2] = 1;
}

// The passes run with the screen-buffer quiet control set to the module's
// quiet control; the list run gives the previous value back.
TEST_F(ListRunTest, QuietControlHoldsDuringThePassOnly) {
    ASSERT_EQ(defineTestShader("quiet probe", MODE_CONVOLVE_SEPARATE, (RtFunc)quietProbe, (RtFunc)convolveUpdate),
              0u);
    // The probe borrows the convolution update, which takes the window size from the shared
    // kernel.
    setKernel(1, 1, {1});
    // Starting from 0 makes both changes visible: 1 during the pass, 0 again after it.
    RtData off = makeNat32(0, RI_TYPE_BOOLEAN);
    ASSERT_EQ(RiControlSet(RI_CONTROL_SCREEN_BUFFER_QUIET, &off), 0u);
    RtScreenBuffer *b = make(3, 3);
    ASSERT_EQ(run("quiet probe", b), 0u);
    EXPECT_EQ(g_quietDuringPass, 1u);
    RtData after{};
    ASSERT_EQ(RiControlGet(RI_CONTROL_SCREEN_BUFFER_QUIET, &after), 0u);
    EXPECT_EQ(after.u.n32, 0u);
    EXPECT_TRUE(sawDiagnostic(755));
    EXPECT_TRUE(sawDiagnostic(756));
}

} // namespace
