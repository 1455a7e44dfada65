// A kernel function called by name from a bytecode program (native-call
// opcode 475 through the function's stub) against the same function called
// directly from C, in the same run. The function is the plug-in module's
// three-argument RiPlugInInitialise with no plug-in, which answers at once,
// so the times are those of the call paths themselves.
#include <benchmark/benchmark.h>

#include <ctime>
#include <vector>

#include "../../tests/vm/vmasm.h"
#include "paired.h"
#include "quarn/riplugin.h"
#include "quarn/risystem.h"
#include "quarn/rivm.h"

namespace {

constexpr int CALLS = 1000; // calls per program run, unrolled

// Thread CPU time in seconds: on a shared machine the wall-clock times of a
// run include time other processes took; this does not.
double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

struct Kernel {
    Kernel() {
        RiSystemInitialise();
        RiInstallModule(RiEntryVM);
        RiInstallModule(RiEntryPlugIn);
        RiSystemStart();
    }
    ~Kernel() { RiSystemTerminate(); }
};

void BM_ByNameCallVersusDirect(benchmark::State &state) {
    Kernel kernel;
    vmasm::Image im;
    im.externals = {"RiPlugInInitialise"};
    vmasm::Code &c = im.function("calls", 8, 0);
    for (int i = 0; i < CALLS; ++i) c.op(476).op32(482, 0).op32(482, 0).op32(482, 0).op16(475, 0).op(115);
    c.op(112);
    const vmasm::Bytes bytes = im.build();
    RtVMProgram *program = nullptr;
    if (RiVMProgramLoadImage(bytes.data(), bytes.size(), RI_VM_ORIGIN_KIT, &program) != 0) {
        state.SkipWithError("the program did not load");
        return;
    }
    double cpuOurs = 0, cpuPeer = 0;
    quarnbench::runPaired(
        state,
        [&] {
            const double t0 = threadSeconds();
            bool ok = RiVMProgramCall(program, 0, nullptr, 0, nullptr) == 0;
            cpuOurs += threadSeconds() - t0;
            return ok;
        },
        [&] {
            const double t0 = threadSeconds();
            for (int i = 0; i < CALLS; ++i) {
                RtStatus st = RiPlugInInitialise(nullptr, nullptr, nullptr);
                benchmark::DoNotOptimize(st);
                benchmark::ClobberMemory();
            }
            cpuPeer += threadSeconds() - t0;
            return true;
        });
    state.counters["calls"] = CALLS;
    // The same comparison in thread CPU time.
    state.counters["cpu_ratio"] = cpuPeer > 0 ? cpuOurs / cpuPeer : 0;
    RiVMProgramDestroy(program);
}
BENCHMARK(BM_ByNameCallVersusDirect)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
