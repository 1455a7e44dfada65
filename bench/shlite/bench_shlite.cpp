// Point shading of the pattern library's reflectance, transparency and
// displacement shaders over 10^5 points per iteration, each paired with one
// RiNoise3 call per point in the same run ("ratio" = shader / one noise
// call); and the cost of creating the first "chrome 2D" and "wrapped rough"
// instances (which build the chrome table and the GPU noise table), as
// milliseconds and as a fraction of a 16.7 ms frame.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <random>
#include <vector>

#include "paired.h"
#include "quarn/rigeom.h"
#include "quarn/rinoise.h"
#include "quarn/ripoly.h"
#include "quarn/rishaddb.h"
#include "quarn/rishader.h"
#include "quarn/rishlite.h"
#include "quarn/ristart.h"
#include "quarn/risystem.h"
#include "quarn/riview.h"
#include "quarn/rixform.h"

namespace {

constexpr int POINTS = 100000;

// Starts the modelling system once and lends its own arrays to the shading globals, which keep
// only pointers to them. The object must therefore outlive every shader call, which the static in
// kernel() ensures.
struct Kernel {
    std::vector<double> points; // x, y, z triples in [-8, 8)
    RtDouble N[3] = {0, 0, 1}, P[3] = {0, 0, 0}, dPds[3] = {1, 0, 0}, dPdt[3] = {0, 1, 0}, Ci[3] = {1, 1, 1},
             Ti[3] = {1, 1, 1};
    Kernel() {
        RiSystemInitialise();
        RiSystemStart();
        RiInstallModule(RiEntryShaderDatabase);
        RiInstallModule(RiEntryView);
        RiInstallModule(RiEntryGeometry);
        RiInstallModule(RiEntryTransforms);
        RiInstallModule(RiEntryPolygons);
        RiInstallModule(RiEntryShader);
        RiSystemStart();
        RiInitialiseBuiltInShaders();
        // The fixed seed gives the same points in every run, so results of different runs can be
        // compared.
        std::mt19937_64 rng(74);
        std::uniform_real_distribution<double> u(-8, 8);
        points.resize(3 * (size_t)POINTS);
        for (double &v : points) v = u(rng);
        RtShadingGlobals *g = RiShaderGetGlobals();
        g->N = N, g->P = P, g->dPds = dPds, g->dPdt = dPdt, g->Ci = Ci, g->Ti = Ti;
        g->vertexOffsets[3] = g->vertexOffsets[4] = -1;
    }
};

// The setup runs on the first call, not at program load; later calls return the same object.
Kernel &kernel() {
    static Kernel k;
    return k;
}

// The yardstick: one noise call per point, over the same points the shaders get. The sum is handed
// to DoNotOptimize so that the calls cannot be dropped as unused.
double noisePeer() {
    const double *p = kernel().points.data();
    double sum = 0;
    for (int i = 0; i < POINTS; ++i) sum += RiNoise3(p + 3 * i);
    benchmark::DoNotOptimize(sum);
    return sum;
}

// Times one shader, found by class and name, against noisePeer(). The instance is created and
// reset before the timing and destroyed after it, so only shading calls are measured.
void shadeEach(benchmark::State &state, RtShaderClass cls, const char *name) {
    Kernel &k = kernel();
    RtShader *s = RiShaderCreate(cls, name);
    if (!s) {
        state.SkipWithError("no shader");
        return;
    }
    RiShaderReset(s);
    RtShadingGlobals *g = RiShaderGetGlobals();
    quarnbench::runPaired(
        state,
        [&] {
            const double *p = k.points.data();
            double sum = 0;
            for (int i = 0; i < POINTS; ++i) {
                // The x and y of a point double as its surface coordinates s and t, which
                // therefore also run from -8 to 8.
                g->s = p[3 * i], g->t = p[3 * i + 1];
                // Position and normal are written afresh for each point because the globals point
                // at these arrays, and a displacement shader changes the normal in place. Without
                // this, each point would start from the normal the previous one left.
                k.P[0] = p[3 * i], k.P[1] = p[3 * i + 1], k.P[2] = p[3 * i + 2];
                k.N[0] = 0, k.N[1] = 0, k.N[2] = 1;
                // Nearly unit length (0.09 + 0.16 + 0.75 = 1.00), pointing against the normal at
                // about 30 degrees from its axis.
                g->unitI[0] = 0.3, g->unitI[1] = 0.4, g->unitI[2] = -0.866;
                RiShaderCallActiveEntry(s, g, 2);
                // Reads transparency, colour and normal together, so one loop can use the results
                // of all three shader classes.
                sum += g->alpha + g->Co[0] + k.N[0];
            }
            benchmark::DoNotOptimize(sum);
            return true;
        },
        [] {
            noisePeer();
            return true;
        });
    RiShaderDestroy(s);
}

// Defines the function and registers it under the same name; the expansion ends in its own
// semicolon, so the uses below need none.
#define SHADER_BENCH(id, cls, name)                                                                              \
    void BM_##id(benchmark::State &state) { shadeEach(state, cls, name); }                                      \
    BENCHMARK(BM_##id)->UseManualTime()->Unit(benchmark::kMillisecond);

// The class is part of the lookup: "base" names one shader here and a different one among the
// transparencies.
SHADER_BENCH(ReflectanceBase, RI_SHADER_CLASS_REFLECTANCE, "base")
SHADER_BENCH(Chrome2D, RI_SHADER_CLASS_REFLECTANCE, "chrome 2D")
SHADER_BENCH(TransparencyBase, RI_SHADER_CLASS_TRANSPARENCY, "base")
SHADER_BENCH(Eroded, RI_SHADER_CLASS_TRANSPARENCY, "eroded")
SHADER_BENCH(WrappedChecker, RI_SHADER_CLASS_TRANSPARENCY, "wrapped checker")
SHADER_BENCH(WrappedGrid, RI_SHADER_CLASS_TRANSPARENCY, "wrapped grid")
SHADER_BENCH(WrappedSquare, RI_SHADER_CLASS_TRANSPARENCY, "wrapped square")
SHADER_BENCH(WrappedMaskNoImage, RI_SHADER_CLASS_TRANSPARENCY, "wrapped mask")
SHADER_BENCH(Rough, RI_SHADER_CLASS_DISPLACEMENT, "rough")
SHADER_BENCH(Casting, RI_SHADER_CLASS_DISPLACEMENT, "casting")
SHADER_BENCH(WrappedDimple, RI_SHADER_CLASS_DISPLACEMENT, "wrapped dimple")
SHADER_BENCH(WrappedRough, RI_SHADER_CLASS_DISPLACEMENT, "wrapped rough")
SHADER_BENCH(WrappedTreadPlate, RI_SHADER_CLASS_DISPLACEMENT, "wrapped tread plate")

// Creating the first instance of a shader whose start builds a table, and
// destroying it again (so that the next iteration builds anew).
void creation(benchmark::State &state, RtShaderClass cls, const char *name) {
    // Called only for its setup, so that starting the system does not fall into the first timed
    // creation.
    kernel();
    using clock = std::chrono::steady_clock;
    double total = 0;
    for (auto _ : state) {
        const auto t0 = clock::now();
        RtShader *s = RiShaderCreate(cls, name);
        // The reset lies inside the timed span, so tables built when the shader starts are counted
        // with the creation.
        if (s) RiShaderReset(s);
        const auto t1 = clock::now();
        if (!s) {
            state.SkipWithError("no shader");
            return;
        }
        // Destroyed after the second clock reading, so it is not timed. Each measurement counts as
        // a first creation only while no other instance is alive, which is also why shadeEach()
        // destroys its shader at the end.
        RiShaderDestroy(s);
        const double seconds = std::chrono::duration<double>(t1 - t0).count();
        total += seconds;
        state.SetIterationTime(seconds);
    }
    // The mean per iteration: 0.05 s over 10 iterations gives 5 ms, which is 0.30 of a frame.
    const double ms = total / (double)state.iterations() * 1e3;
    state.counters["ms"] = ms;
    state.counters["of_frame"] = ms / 16.7;
}

void BM_CreateChrome2D(benchmark::State &state) { creation(state, RI_SHADER_CLASS_REFLECTANCE, "chrome 2D"); }
BENCHMARK(BM_CreateChrome2D)->UseManualTime()->Unit(benchmark::kMillisecond);
void BM_CreateWrappedRough(benchmark::State &state) {
    creation(state, RI_SHADER_CLASS_DISPLACEMENT, "wrapped rough");
}
BENCHMARK(BM_CreateWrappedRough)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
