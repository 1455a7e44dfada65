// A post-process list run with worker threads: a gather pass into a
// separate output buffer, then a convolution, give the serial result bit
// for bit with any number of workers.
#include <cmath>
#include <cstdlib>

#include "shpost/shpost_fixture.h"

using namespace shpost_test;

namespace {

constexpr RtInt32 MTPP_GATHER_SEPARATE = 0x440022;
constexpr RtInt32 MTPP_CONVOLVE_SEPARATE = 0x440021;
constexpr int MTPP_W = 48, MTPP_H = 40, MTPP_HALF = 2;

// A gather whose contribution depends on the cell and the input alone.
void mtppGatherEntry(RtShaderPrototype *, RtShadingGlobals *g, RtShaderArgBlock *) {
    // The x and y terms carry different factors, so swapping the two axes changes the result:
    // xf=1, yf=0 gives weight 1/2 and offset 0.001, while xf=0, yf=1 gives 1/3 and 0.003.
    const double w = 1.0 / (1 + g->xf * g->xf + 2 * g->yf * g->yf);
    for (int c = 0; c < 3; ++c) g->Co[c] = g->Ci[c] * w + 0.001 * (g->xf + 3 * g->yf);
}
RtStatus mtppGatherUpdate(RtShaderArgBlock *) {
    RtShadingGlobals *g = RiShaderGetGlobals();
    // Five cells each way: 2 * 2 + 1.
    g->Fwidth = g->Fheight = 2 * MTPP_HALF + 1;
    return 0;
}
void mtppBlurEntry(RtShaderPrototype *, RtShadingGlobals *g, RtShaderArgBlock *) {
    // Nine equal weights add up to 1, so this holds only with the 3 by 3 size set in
    // mtppBlurUpdate.
    for (int c = 0; c < 3; ++c) g->Co[c] = 1.0 / 9;
}
RtStatus mtppBlurUpdate(RtShaderArgBlock *) {
    RtShadingGlobals *g = RiShaderGetGlobals();
    g->Fwidth = g->Fheight = 3;
    return 0;
}

class MtpPost : public PostprocessTest {
protected:
    void SetUp() override {
        PostprocessTest::SetUp();
        ASSERT_EQ(defineTestShader("mtp gather", MTPP_GATHER_SEPARATE, (RtFunc)mtppGatherEntry,
                                   (RtFunc)mtppGatherUpdate),
                  0u);
        ASSERT_EQ(defineTestShader("mtp blur", MTPP_CONVOLVE_SEPARATE, (RtFunc)mtppBlurEntry, (RtFunc)mtppBlurUpdate),
                  0u);
    }
    void TearDown() override {
        // The thread count is a control that outlasts mtppRun, so the last count tried would
        // otherwise carry over into later tests.
        const RtData serial = makeInt32(-1);
        RiControlSet(RI_CONTROL_MT_THREADS, &serial);
        PostprocessTest::TearDown();
    }
    // The buffer after the list with n workers, from the same picture.
    std::vector<double> mtppRun(RtInt32 n) {
        const RtData v = makeInt32(n);
        EXPECT_EQ(RiControlSet(RI_CONTROL_MT_THREADS, &v), 0u);
        std::vector<double> rgb((size_t)MTPP_W * MTPP_H * 3);
        // Computed from the index alone, so each run starts from identical input. Every seventh
        // value is exactly 0, and as 7 is no multiple of 3 the zeros move through the channels (i
        // = 0, 7, 14 fall on channels 0, 1, 2); the rest stay within 0 to 1.
        for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = (i % 7 == 0) ? 0.0 : 0.5 + 0.5 * std::sin(0.37 * (double)i);
        RtScreenBuffer *b = make(MTPP_W, MTPP_H);
        fill(b, MTPP_W, MTPP_H, rgb);
        EXPECT_EQ(RiScreenBufferSet(b), 0u);
        EXPECT_EQ(RiPostprocessListSet(listOf({"mtp gather", "mtp blur"})), 0u);
        EXPECT_EQ(RiExecute(RI_EXECUTE_POSTPROCESS_FULL), 0u) << n << " workers";
        return read(b, MTPP_W, MTPP_H);
    }
};

TEST_F(MtpPost, WorkersGiveTheSerialResult) {
    const std::vector<double> serial = mtppRun(0);
    double spread = 0;
    // Guards against an empty comparison: a flat result would match for any worker count.
    for (double v : serial) spread = std::max(spread, std::fabs(v - serial[0]));
    EXPECT_GT(spread, 0.1);
    const char *one = std::getenv("QUARN_MTP_WORKERS");
    for (RtInt32 n : one ? std::vector<RtInt32>{(RtInt32)std::atoi(one)} : std::vector<RtInt32>{1, 2, 4, 8}) {
        const std::vector<double> threaded = mtppRun(n);
        size_t different = 0;
        // Exact comparison without tolerance, since even a changed order of summation could alter
        // the last bits.
        for (size_t i = 0; i < serial.size(); ++i) different += serial[i] != threaded[i];
        EXPECT_EQ(different, 0u) << n << " workers";
    }
}

} // namespace
