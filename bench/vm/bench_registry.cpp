// The update pass of the bound names with a full native registry (about
// 2,000 names): every module's registration finds its probe and registers
// nothing. Peer: the same probes found by a scan of the names in order, as a
// registry without an index finds them. The whole update pass of the kernel
// (every module's update handler) is reported as a counter.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "paired.h"
#include "quarn/ristart.h"
#include "quarn/risystem.h"
#include "quarn/riview.h"
#include "quarn/rivm.h"

namespace {

struct BoundName {
    const char *module;
    const char *name;
};
const BoundName BOUND[] = {
#include "../tests/vm/bound_names.inc"
};

constexpr int PASSES = 1000;
constexpr RtNat32 FULL = 2000;

void BM_RegistryUpdatePass(benchmark::State &state) {
    RiSystemTerminate();
    if (RiKernelStartModules(nullptr, nullptr) & RI_FAILED_BIT) return state.SkipWithError("kernel not started");
    RtNat32 count = 0;
    RiVMNativeCount(&count, nullptr);
    std::vector<std::string> filler;
    for (RtNat32 i = count; i < FULL; i++) filler.push_back("bench.filler." + std::to_string(i));
    for (const std::string &n : filler) RiVMNativeRegister(n.c_str(), nullptr);
    RiVMNativeCount(&count, nullptr);
    // The peer's names: the bound names, then the filler, in order.
    std::vector<const char *> names;
    for (const BoundName &b : BOUND) names.push_back(b.name);
    for (const std::string &n : filler) names.push_back(n.c_str());
    const char *probes[] = {"RiAlignmentGet", "RiAllocate", "RiEntrySMAIO", "RiEntryShaderDatabase",
                            "RiEntryView", "RiBoundsGet", "RiApplicationGetThreadID"};
    RtStatus (*passes[])(void) = {RiSystemVMRegister,         RiMemoryVMRegister, RiSMAIOVMRegister,
                                  RiShaderDatabaseVMRegister, RiViewVMRegister,   RiGeometryVMRegister,
                                  RiSessionManagerVMRegister};
    size_t found = 0;
    quarnbench::runPaired(
        state,
        [&] {
            for (int k = 0; k < PASSES; k++)
                for (auto pass : passes) found += pass() == 0;
            return true;
        },
        [&] {
            for (int k = 0; k < PASSES; k++)
                for (const char *probe : probes)
                    for (const char *n : names)
                        if (std::strcmp(n, probe) == 0) {
                            ++found;
                            break;
                        }
            return true;
        });
    benchmark::DoNotOptimize(found);
    state.counters["registry_names"] = count;
    state.counters["names_pass_us"] = state.counters["ours_ms"] * 1e3 / PASSES;
    // The kernel's whole update pass: every module's update handler.
    const int updates = 200;
    const auto t0 = std::chrono::steady_clock::now();
    for (int k = 0; k < updates; k++) RiSystemUpdate();
    state.counters["system_update_us"] =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count() / updates;
    RtNat32 after = 0;
    RiVMNativeCount(&after, nullptr);
    // The session manager binds its names on the first pass after it is
    // initialised; a pass after that adds nothing.
    state.counters["names_added_by_updates"] = (double)after - count;
    for (size_t i = 0; i < sizeof passes / sizeof passes[0]; i++) {
        RtNat32 a = 0, b = 0;
        RiVMNativeCount(&a, nullptr);
        passes[i]();
        RiVMNativeCount(&b, nullptr);
        if (b != a) state.SkipWithError("a registration pass registered names again");
    }
}
BENCHMARK(BM_RegistryUpdatePass)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
