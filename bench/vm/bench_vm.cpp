// The bytecode machine against native code: a wrapped-stripe colour program
// over 10^6 shading points (the same function compiled natively is the peer),
// and the cost of one cell on an arithmetic loop, next to Debian's lua5.4 on
// the same loop when it is installed (reported as counters).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "paired.h"
#include "quarn/rivm.h"
#include "quarn/risystem.h"
#include "../tests/vm/vmasm.h"

namespace {

// Thread CPU time in seconds: on a shared machine the wall-clock times of a
// run include time other processes took; this does not.
double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

constexpr int POINTS = 1000000;
constexpr int STRIPE_CELLS = 16; // cells one point runs

bool startMachine() {
    static bool started = [] {
        RiSystemInitialise();
        RiSystemStart();
        return RiVMStart() == 0;
    }();
    return started;
}

RtVMProgram *loadImage(const vmasm::Image &im) {
    static std::vector<vmasm::Bytes> kept;
    kept.push_back(im.build());
    RtVMProgram *p = nullptr;
    if (RiVMProgramLoadImage(kept.back().data(), kept.back().size(), RI_VM_ORIGIN_KIT, &p)) return nullptr;
    return p;
}

// stripe(s, t, out): the fractional part of 10 s picks one of two colours.
RtVMProgram *stripeProgram() {
    vmasm::Image im;
    vmasm::Code &c = im.function("stripe", 4, 0);
    c.op32(504, 0).op(152).opD(265, 10.0).op(113).op(393).op(260).opD(138, 0.5).op16(81, 9);
    c.op(115).op(115).op32(504, 16).op(150).opD(232, 0.2).opD(232, 0.3).opD(227, 0.9).op8(111, 0);
    c.op(115).op(115).op32(504, 16).op(150).opD(232, 1.0).opD(232, 0.8).opD(227, 0.1).op8(111, 0);
    return loadImage(im);
}

__attribute__((noinline)) void stripeNative(double s, double, double *out) {
    double x = s * 10.0;
    double f = x - std::floor(x);
    if (f < 0.5) out[0] = 1.0, out[1] = 0.8, out[2] = 0.1;
    else out[0] = 0.2, out[1] = 0.3, out[2] = 0.9;
}

void BM_StripeProgram(benchmark::State &state) {
    if (!startMachine()) return state.SkipWithError("machine not started");
    RtVMProgram *p = stripeProgram();
    if (!p) return state.SkipWithError("program not loaded");
    double sumOurs = 0, sumPeer = 0, cpuOurs = 0, cpuPeer = 0;
    quarnbench::runPaired(
        state,
        [&] {
            const double t0 = threadSeconds();
            RtData args[3]{};
            args[0].type = RI_TYPE_DOUBLE;
            args[1].type = RI_TYPE_DOUBLE;
            args[2].type = RI_TYPE_COLOUR;
            for (int i = 0; i < POINTS; i++) {
                args[0].u.d = i * 1e-4;
                args[1].u.d = i * 2e-4;
                if (RiVMProgramCall(p, 0, args, 3, nullptr)) return false;
                sumOurs += args[2].u.dv[0];
            }
            cpuOurs += threadSeconds() - t0;
            return true;
        },
        [&] {
            const double t0 = threadSeconds();
            double out[3];
            for (int i = 0; i < POINTS; i++) {
                stripeNative(i * 1e-4, i * 2e-4, out);
                sumPeer += out[0];
            }
            cpuPeer += threadSeconds() - t0;
            return true;
        });
    state.counters["ns_per_cell"] = state.counters["ours_ms"] * 1e6 / ((double)POINTS * STRIPE_CELLS);
    // The same comparison in thread CPU time.
    state.counters["cpu_ratio"] = cpuPeer > 0 ? cpuOurs / cpuPeer : 0;
    state.counters["cpu_ns_per_point"] = cpuOurs * 1e9 / ((double)POINTS * (double)state.iterations());
    if (sumOurs != sumPeer) state.SkipWithError("results differ");
    RiVMProgramDestroy(p);
}
BENCHMARK(BM_StripeProgram)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The fixed cost of one top-level call with the stripe program's arguments:
// a function that returns at once (one cell), so the time is that of the
// call's set-up and finish.
void BM_EmptyCall(benchmark::State &state) {
    if (!startMachine()) return state.SkipWithError("machine not started");
    vmasm::Image im;
    im.function("empty", 4, 0).op8(111, 0);
    RtVMProgram *p = loadImage(im);
    if (!p) return state.SkipWithError("program not loaded");
    RtData args[3]{};
    args[0].type = RI_TYPE_DOUBLE;
    args[1].type = RI_TYPE_DOUBLE;
    args[2].type = RI_TYPE_COLOUR;
    double wall = 0, cpu = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const double c0 = threadSeconds();
        for (int i = 0; i < POINTS; i++)
            if (RiVMProgramCall(p, 0, args, 3, nullptr)) return state.SkipWithError("call failed");
        cpu += threadSeconds() - c0;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    state.counters["ns_per_call"] = wall * 1e9 / ((double)POINTS * (double)state.iterations());
    state.counters["cpu_ns_per_call"] = cpu * 1e9 / ((double)POINTS * (double)state.iterations());
    RiVMProgramDestroy(p);
}
BENCHMARK(BM_EmptyCall)->Unit(benchmark::kMillisecond)->Iterations(3);

// x = (x + 1.5) * 0.999, n times: four cells a turn (two arithmetic cells,
// the counter's test and the jump back).
constexpr int LOOP = 20000000;

double luaSeconds() {
    FILE *f = popen("lua5.4 -e 'local t=os.clock() local x=0.0 for i=1,20000000 do x=(x+1.5)*0.999 end "
                    "io.write(os.clock()-t, \" \", x)' 2>/dev/null",
                    "r");
    if (!f) return 0;
    double seconds = 0, x = 0;
    if (fscanf(f, "%lf %lf", &seconds, &x) != 2) seconds = 0;
    pclose(f);
    return seconds;
}

void BM_ArithmeticLoop(benchmark::State &state) {
    if (!startMachine()) return state.SkipWithError("machine not started");
    vmasm::Image im;
    vmasm::Code &c = im.function("loop", 4, 4);
    c.op32(93, LOOP).opD(138, 0.0).opD(245, 1.5).opD(265, 0.999).op16(99, 2).op16(4, (uint32_t)-3).op(112);
    RtVMProgram *p = loadImage(im);
    if (!p) return state.SkipWithError("program not loaded");
    double x = 0, wall = 0, cpu = 0;
    for (auto _ : state) {
        RtData r{};
        const auto t0 = std::chrono::steady_clock::now();
        const double c0 = threadSeconds();
        if (RiVMProgramCall(p, 0, nullptr, 0, &r)) return state.SkipWithError("call failed");
        cpu += threadSeconds() - c0;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        x = r.u.d;
    }
    benchmark::DoNotOptimize(x);
    const double cells = 4.0 * LOOP * (double)state.iterations();
    state.counters["ns_per_cell"] = wall * 1e9 / cells;
    state.counters["cpu_ns_per_cell"] = cpu * 1e9 / cells;
    // One turn is four cells here and one loop turn of the same arithmetic in lua5.4.
    state.counters["ns_per_turn"] = 4 * wall * 1e9 / cells;
    double lua = luaSeconds();
    if (lua > 0) {
        state.counters["lua_ns_per_turn"] = lua * 1e9 / LOOP;
        state.counters["lua_ratio"] = 4 * wall / cells / (lua / LOOP);
    }
    RiVMProgramDestroy(p);
}
BENCHMARK(BM_ArithmeticLoop)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
