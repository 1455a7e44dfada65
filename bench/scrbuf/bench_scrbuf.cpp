// Screen buffers: 1920 x 1080 frames of double RGB rows written into a
// buffer's colour plane, plainly, accumulated with a weight, and averaged
// with the stencil counting the passes, each against memcpy of the same
// bytes in the same run (goals: plain within 1.5x, accumulate within 4x);
// and the same plain frame reaching the buffer as render target through the
// driver's scan-line operation (quiet, so only the buffer receives it).
#include <benchmark/benchmark.h>
#include <string.h>

#include <vector>

#include "paired.h"
#include "quarn/ridriver.h"
#include "quarn/riscrbuf.h"
#include "quarn/risystem.h"

namespace {

constexpr RtNat32 W = 1920, H = 1080;

struct Kernel {
    RtScreenBuffer *buffer = nullptr;
    std::vector<RtDouble> frame;  // the rows written, W x H x 3 doubles
    std::vector<RtDouble> copy;   // memcpy's destination
    Kernel(RtBitfield planes) : frame((size_t)W * H * 3), copy((size_t)W * H * 3) {
        RiSystemInitialise();
        RiInstallModule(RiEntryDriver);
        RiInstallModule(RiEntryScreenBuffer);
        RiSystemStart();
        buffer = RiScreenBufferCreate();
        const RtNat32 size[2] = {W, H};
        RtData v;
        memset(&v, 0, sizeof v);
        v.u.ptr = (void *)size;
        RiScreenBufferSetControl(buffer, RI_CONTROL_SCREEN_BUFFER_SIZE, &v);
        RiScreenBufferAllocateData(buffer, planes);
        for (size_t i = 0; i < frame.size(); ++i) frame[i] = (RtDouble)(i % 977) / 977.0;
    }
    ~Kernel() {
        RiScreenBufferSet(nullptr);
        RiScreenBufferDestroy(buffer);
        RiSystemTerminate();
    }
    void set(RtControlId id, RtNat32 value) {
        RtData v;
        memset(&v, 0, sizeof v);
        v.u.n32 = value;
        RiScreenBufferSetControl(buffer, id, &v);
    }
    bool writeFrame() {
        RtStatus status = 0;
        for (RtNat32 y = 0; y < H; ++y)
            status |= RiScreenBufferSetScanRGBFloat(buffer, y, frame.data() + (size_t)y * W * 3);
        return status == 0;
    }
    bool memcpyFrame() {
        const size_t row = (size_t)W * 3;
        for (RtNat32 y = 0; y < H; ++y)
            memcpy(copy.data() + y * row, frame.data() + y * row, row * sizeof(RtDouble));
        benchmark::DoNotOptimize(copy.data());
        return true;
    }
};

enum Mode { PLAIN, ACCUMULATE, AVERAGE_STENCIL };

void BM_FrameRowsVsMemcpy(benchmark::State &state) {
    const Mode mode = (Mode)state.range(0);
    Kernel k(mode == AVERAGE_STENCIL ? RI_SCREEN_BUFFER_PLANE_COLOUR | RI_SCREEN_BUFFER_PLANE_STENCIL
                                     : RI_SCREEN_BUFFER_PLANE_COLOUR);
    if (mode != PLAIN) k.set(RI_CONTROL_SCREEN_BUFFER_ACCUMULATE, 1);
    if (mode == AVERAGE_STENCIL) {
        k.set(RI_CONTROL_SCREEN_BUFFER_ACCUMULATE_FUNC, RI_SCREEN_BUFFER_AVERAGE);
        k.set(RI_CONTROL_SCREEN_BUFFER_STENCIL_TEST, 1);
        k.set(RI_CONTROL_SCREEN_BUFFER_STENCIL_PASS_OP, RI_SCREEN_BUFFER_INCREMENT);
    }
    state.SetLabel(mode == PLAIN ? "plain" : mode == ACCUMULATE ? "accumulate" : "average+stencil");
    quarnbench::runPaired(state, [&] { return k.writeFrame(); }, [&] { return k.memcpyFrame(); },
                          (double)W * H * 3 * sizeof(RtDouble));
}
BENCHMARK(BM_FrameRowsVsMemcpy)->Arg(PLAIN)->Arg(ACCUMULATE)->Arg(AVERAGE_STENCIL)->UseManualTime()->Unit(
    benchmark::kMillisecond);

// The plain frame through the null driver's RGB float scan line with the
// buffer as quiet render target, against memcpy.
void BM_TargetFrameVsMemcpy(benchmark::State &state) {
    Kernel k(RI_SCREEN_BUFFER_PLANE_COLOUR);
    RiDriverSet(RiDriverFindFromName(RI_DRIVER_NAME_NULL));
    RtData quiet;
    memset(&quiet, 0, sizeof quiet);
    quiet.type = RI_TYPE_BOOLEAN;
    quiet.u.n32 = 1;
    RiControlSet(RI_CONTROL_SCREEN_BUFFER_QUIET, &quiet);
    RiScreenBufferSet(k.buffer);
    auto throughDriver = [&] {
        RtStatus status = 0;
        for (RtNat32 y = 0; y < H; ++y)
            status |= RiDriverScanRGBFloat(nullptr, (RtInt32)y, k.frame.data() + (size_t)y * W * 3);
        return status == 0;
    };
    quarnbench::runPaired(state, throughDriver, [&] { return k.memcpyFrame(); }, (double)W * H * 3 * sizeof(RtDouble));
}
BENCHMARK(BM_TargetFrameVsMemcpy)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
