// The classic library's per-call costs:
// - RiSunPosition over 10^6 calls, next to python3-ephem computing the same
//   positions (pressure 0) in one process: its per-call time is measured
//   inside python (startup excluded) over 10^5 calls and the counters give
//   both per-call times and their ratio (goal: ours 100 times faster);
// - "fog light" per shaded point with 8 scattering point and 8 scattering
//   spot lights (no peer: the figure is reported as is).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "quarn/rilight.h"
#include "quarn/rishaddb.h"
#include "quarn/rishadesetup.h"
#include "quarn/rishadexec.h"
#include "quarn/rishader.h"
#include "quarn/rishclas.h"
#include "quarn/rishslte.h"
#include "quarn/risystem.h"
#include "quarn/ritone.h"
#include "quarn/riview.h"
#include "quarn/rigeom.h"
#include "quarn/ripoly.h"
#include "quarn/rixform.h"

namespace {

// Falls back to a bare name, which the shell started by popen looks up on the PATH.
std::string python() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

// Seconds per call of ephem's sun position, or 0 when it cannot be run.
double ephemSecondsPerCall(int calls) {
    // The clock starts after the import and the set-up, and the script prints a single number, the
    // mean seconds per call. The date moves by 0.0137 days, about 20 minutes, so each call
    // computes a new position.
    const std::string script =
        "import ephem, time, math\n"
        "o = ephem.Observer(); o.pressure = 0; o.lat = '47.3'; o.lon = '8.5'\n"
        "s = ephem.Sun(); n = " + std::to_string(calls) + "\n"
        "t0 = time.perf_counter(); acc = 0.0\n"
        "for i in range(n):\n"
        "    o.date = 36000.5 + i * 0.0137\n"
        "    s.compute(o); acc += s.alt + s.az\n"
        "print(repr((time.perf_counter() - t0) / n))\n";
    const std::string path = "/tmp/bench_shclas_ephem.py";
    FILE *f = fopen(path.c_str(), "w");
    if (!f) return 0;
    fputs(script.c_str(), f);
    fclose(f);
    // Error output is dropped so that only the number can arrive. If python or ephem is missing,
    // text stays empty and atof returns 0, the same result as the early returns.
    FILE *p = popen((python() + " " + path + " 2>/dev/null").c_str(), "r");
    if (!p) return 0;
    char text[128] = {};
    const size_t n = fread(text, 1, sizeof text - 1, p);
    pclose(p);
    text[n] = 0;
    return std::atof(text);
}

void BM_SunPositionMillionCalls(benchmark::State &state) {
    RiSystemInitialise();
    RiSystemStart();
    // Static, so the slow python run happens once even if the benchmark library enters this
    // function again.
    static double peer = ephemSecondsPerCall(100000);
    RtTimeDate d{};
    d.year = 1998, d.month = 6, d.day = 1, d.hours = 0;
    double sum = 0;
    double oursTotal = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < 1000000; ++i) {
            // Steps one minute per call: i = 1441 gives day 2, 00:01. The day stays within 1 to
            // 28, and the sequence repeats after 40320 calls.
            d.minutes = i % 60;
            d.hours = (i / 60) % 24;
            d.day = 1 + (i / 1440) % 28;
            double e, a;
            RiSunPosition(47.3, 8.5, &d, &e, &a);
            sum += e + a;
        }
        oursTotal += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    benchmark::DoNotOptimize(sum);
    // The 1e6 must match the inner loop's bound. A total of 0.6 s over 3 iterations would give 200
    // ns per call.
    const double ours = oursTotal / (double)state.iterations() / 1e6;
    state.counters["ours_ns_per_call"] = ours * 1e9;
    state.counters["ephem_ns_per_call"] = peer * 1e9;
    // A ratio of 0 means that ephem could not be measured, since peer is then 0.
    state.counters["ephem_over_ours"] = ours > 0 ? peer / ours : 0;
    RiSystemTerminate();
}
BENCHMARK(BM_SunPositionMillionCalls)->Unit(benchmark::kMillisecond)->Iterations(3);

// Owns the lights, the list that refers to them and the fog shader, and keeps the system running
// around them.
struct FogKernel {
    std::vector<RtShader *> lights;
    RtGenericReference *list = nullptr;
    RtShader *fog = nullptr;
    FogKernel() {
        RiSystemInitialise();
        RiSystemStart();
        RiInstallModule(RiEntryShaderDatabase);
        RiInstallModule(RiEntryView);
        RiInstallModule(RiEntryGeometry);
        RiInstallModule(RiEntryTransforms);
        RiInstallModule(RiEntryPolygons);
        RiInstallModule(RiEntryShader);
        RiSystemStart();
        // These definitions must precede the RiShaderCreate calls below, which ask for the shaders
        // by name.
        RiDataDictionaryDefineShaderArguments();
        RiShaderDefineLightPoint();
        RiShaderDefineLightSpot();
        RiShaderDefineForegroundFogLight();
        RtData on{};
        on.type = RI_TYPE_BOOLEAN;
        on.u.i32 = 1;
        for (int i = 0; i < 16; ++i) {
            RtShader *s = RiShaderCreate(RI_SHADER_CLASS_LIGHT, i < 8 ? "point" : "spot");
            if (!s) continue;
            RtData at{};
            at.type = RI_TYPE_POINT;
            // Places the lights on a circle of radius 3 at heights 4, 5 and 6. Light 8, the first
            // spot, lands at about (2.33, -1.89, 6), and its target lies straight below at height
            // 0.
            at.u.dv[0] = 3 * std::cos(i * 0.7), at.u.dv[1] = 3 * std::sin(i * 0.7), at.u.dv[2] = 4 + i % 3;
            RiShaderSetArg(s, "location", &at);
            RiShaderSetArg(s, "scattering", &on);
            if (i >= 8) {
                RtData to = at;
                to.u.dv[2] = 0;
                RiShaderSetArg(s, "to", &to);
            }
            // Runs after the arguments are set, so that the entry sees their final values.
            RiShaderExecuteEntry(s, 4, nullptr);
            lights.push_back(s);
        }
        std::vector<void *> items(lights.begin(), lights.end());
        list = RiGenericListCreate((RtInt32)items.size(), items.data());
        RiLightListSet(list);
        fog = RiShaderCreate(RI_SHADER_CLASS_FOREGROUND, "fog light");
        RiShaderPrerender(fog);
        const double origin[3] = {0, 0, 0}, up[3] = {0, 0, 1};
        RiShadingInitialisePoint(origin, up);
    }
    ~FogKernel() {
        // The fog shader goes first, then the list, then the lights it refers to, and the system
        // last. fog is null when its creation failed.
        if (fog) RiShaderDestroy(fog);
        RiLightListSet(nullptr);
        RiShaderReferenceDestroy(list, 0);
        for (RtShader *s : lights) RiShaderDestroy(s);
        RiSystemTerminate();
    }
};

void BM_FogLightPerPoint16Lights(benchmark::State &state) {
    FogKernel k;
    if (!k.fog) {
        state.SkipWithError("fog light not defined");
        return;
    }
    RtShadingGlobals *g = RiShaderGetGlobals();
    const int rays = 4096;
    std::vector<std::array<double, 3>> dirs(rays);
    for (int i = 0; i < rays; ++i) {
        // Each ray turns by 0.618 of a full circle, which spreads the azimuths, while b slopes it
        // downwards between -0.2 and about -0.893. c completes a unit vector.
        const double a = i * 0.61803398875 * 6.283185307, b = -0.2 - 0.7 * (i % 97) / 97.0;
        const double c = std::sqrt(1 - b * b);
        dirs[i] = {c * std::cos(a), c * std::sin(a), b};
    }
    g->E[0] = 0.5, g->E[1] = -8, g->E[2] = 3;
    int i = 0;
    for (auto _ : state) {
        const auto &u = dirs[i++ % rays];
        g->unitI[0] = u[0], g->unitI[1] = u[1], g->unitI[2] = u[2];
        g->modI = 12;
        // The shader works on the shared globals, so the colour is cleared for each ray to keep
        // one iteration's result out of the next.
        g->Co[0] = g->Co[1] = g->Co[2] = 0;
        // Calls the shading function directly with the fog shader's own argument block, so the
        // cost of RiShaderExecute is not in the figure.
        RiFogLightShade(nullptr, g, static_cast<RtShaderArgBlock *>(RiShaderGetData(k.fog)));
        benchmark::DoNotOptimize(g->Co[0]);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FogLightPerPoint16Lights);

} // namespace
