// Control, callback and execute dispatch by id: the cost of a set or get
// through the one-entry caches, and of alternating ids that defeat them.
#include <benchmark/benchmark.h>
#include <string.h>

#include "quarn/risystem.h"

namespace {

struct Kernel {
    Kernel() {
        RiSystemInitialise();
        RiSystemStart();
    }
    ~Kernel() { RiSystemTerminate(); }
};

RtData nat32(RtNat32 v) {
    RtData d;
    memset(&d, 0, sizeof d);
    d.type = RI_TYPE_NAT32;
    d.u.n32 = v;
    return d;
}

void BM_ControlGetSameId(benchmark::State &state) {
    Kernel k;
    RtData out;
    for (auto _ : state) {
        RiControlGet(RI_CONTROL_STORED_WORD, &out);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_ControlGetSameId);

void BM_ControlSetSameId(benchmark::State &state) {
    Kernel k;
    RtData v = nat32(1);
    for (auto _ : state) {
        v.u.n32++;
        benchmark::DoNotOptimize(RiControlSet(RI_CONTROL_STORED_WORD, &v));
    }
}
BENCHMARK(BM_ControlSetSameId);

void BM_ControlGetAlternatingIds(benchmark::State &state) {
    Kernel k;
    RtData out;
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        RiControlGet(flip ? RI_CONTROL_STORED_WORD : RI_CONTROL_SEVERITY_MASK, &out);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_ControlGetAlternatingIds);

void BM_CallBackGet(benchmark::State &state) {
    Kernel k;
    for (auto _ : state) benchmark::DoNotOptimize(RiCallBackGet(RI_CALLBACK_FILE_OPEN));
}
BENCHMARK(BM_CallBackGet);

void BM_ExecuteModuleReportUnknownId(benchmark::State &state) {
    Kernel k;
    RtData mask = nat32(0); // silence the diagnostics the failing id reports
    RiControlSet(RI_CONTROL_SEVERITY_MASK, &mask);
    for (auto _ : state) benchmark::DoNotOptimize(RiExecute(0x10002u));
}
BENCHMARK(BM_ExecuteModuleReportUnknownId);

} // namespace
