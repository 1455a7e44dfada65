// Point shading of the pattern library's colour shaders over 10^6 points,
// each paired with 10^6 calls of RiNoise3 at the same points in the same
// run: the wrapped colours aim at the cost of one noise call per point, the
// noise shaders at (octaves + 1) calls.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "paired.h"
#include "quarn/ridriver.h"
#include "quarn/rigeom.h"
#include "quarn/rinoise.h"
#include "quarn/ripoly.h"
#include "quarn/rishaddb.h"
#include "quarn/rishader.h"
#include "quarn/rishlite.h"
#include "quarn/rishslte.h"
#include "quarn/risystem.h"
#include "quarn/riview.h"
#include "quarn/rixform.h"
#include "rishaddb/shaddbint.h"

namespace {

constexpr int POINTS = 1000000;

// The signature that a shader's entry is cast to before it is called directly. The cast is
// unchecked, so this must match the real functions exactly.
typedef void (*Shade)(RtShaderPrototype *, RtShadingGlobals *, RtShaderArgBlock *);

// The flag stays false until the whole setup has succeeded, so it must be checked before any
// shader is created.
struct Scene {
    std::vector<double> points; // x, y, z triples; s and t are x and y
    bool ok = false;
};

// The lambda runs once, on the first call. An early return leaves the flag false for good, and
// every benchmark is then skipped instead of trying the setup again.
Scene &scene() {
    static Scene sc = [] {
        Scene s;
        if (RiSystemInitialise() != 0) return s;
        for (RtModuleEntry e : {RiEntryShaderDatabase, RiEntryView, RiEntryGeometry, RiEntryTransforms,
                                RiEntryPolygons, RiEntryShader, RiEntryDriver})
            RiInstallModule(e);
        if (RI_STATUS_FAILED(RiSystemStart())) return s;
        RiDataDictionaryDefineShaderArguments();
        // Each colour shader named in the registrations at the end of the file has its define
        // function in this list.
        for (auto define : {RiShaderDefineColourBase, RiShaderDefineColourBlueMarble, RiShaderDefineColourChrome,
                            RiShaderDefineColourCubes, RiShaderDefineColourSimpleWood,
                            RiShaderDefineColourSolidClouds, RiShaderDefineColourSolidPolka,
                            RiShaderDefineColourWrappedBrick, RiShaderDefineColourWrappedChecker,
                            RiShaderDefineColourWrappedGrid, RiShaderDefineColourWrappedDiagonal,
                            RiShaderDefineColourWrappedPolka, RiShaderDefineColourWrappedSStripe,
                            RiShaderDefineColourWrappedTStripe})
            define();
        // A fixed seed repeats the same points in every run; the range takes in negative
        // coordinates as well as positive ones.
        std::mt19937_64 rng(34);
        std::uniform_real_distribution<double> at(-50, 50);
        s.points.resize(3 * (size_t)POINTS);
        for (double &v : s.points) v = at(rng);
        s.ok = RiShaderGetGlobals() != nullptr;
        return s;
    }();
    return sc;
}

// Fetches the shader's function once and calls it directly, so the loop measures the shading
// itself without a lookup per point.
void BM_ColourShader(benchmark::State &state, const char *name) {
    Scene &sc = scene();
    RtShader *shader = sc.ok ? RiShaderCreate(RI_SHADER_CLASS_COLOUR, name) : nullptr;
    RtData entry{}, update{};
    // The tests run in order and stop at the first failure. Entry 2 must exist, while entry 4 may
    // be null as long as the query succeeds.
    if (!shader || RiShaderGetEntry(shader, 2, &entry) != 0 || !entry.u.func ||
        RiShaderGetEntry(shader, 4, &update) != 0) {
        state.SkipWithError("the shader is not available");
        return;
    }
    // When present, entry 4 runs once on the argument block before the timing, so its cost is not
    // part of the ratio.
    if (update.u.func) reinterpret_cast<void (*)(RtShaderArgBlock *)>(update.u.func)(shader->block);
    const Shade shade = reinterpret_cast<Shade>(entry.u.func);
    RtShadingGlobals *g = RiShaderGetGlobals();
    RtDouble P[3] = {0, 0, 0}, N[3] = {0, 0, 1}, Ci[3] = {0.5, 0.5, 0.5};
    // The globals are shared by all benchmarks, and below they point at arrays local to this
    // function. The old pointers are put back at the end, as they would otherwise refer to a dead
    // stack frame.
    RtDouble *savedP = g->P, *savedN = g->N, *savedCi = g->Ci;
    g->P = P, g->N = N, g->Ci = Ci;
    // Exactly unit length: 0.36 + 0.64 = 1.
    g->unitI[0] = 0, g->unitI[1] = 0.6, g->unitI[2] = -0.8;
    double sink = 0;
    quarnbench::runPaired(
        state,
        [&] {
            for (int i = 0; i < POINTS; ++i) {
                const double *p = &sc.points[3 * (size_t)i];
                P[0] = p[0], P[1] = p[1], P[2] = p[2];
                g->s = p[0], g->t = p[1];
                // The normal tilts with z, its x running from -0.5 to 0.5, so shaders that depend
                // on it do not see a constant. Its length stays near 1, from about 0.95 to 1.07.
                N[0] = p[2] * 0.01, N[1] = 0.3, N[2] = 0.9;
                // No prototype is passed; the shader gets only the globals and its argument block.
                shade(nullptr, g, shader->block);
                // Both sides add to the same sum, which is consumed after the run, so neither loop
                // can be removed as unused.
                sink += g->Co[0];
            }
            return true;
        },
        [&] {
            for (int i = 0; i < POINTS; ++i) sink += RiNoise3(&sc.points[3 * (size_t)i]);
            return true;
        });
    benchmark::DoNotOptimize(sink);
    g->P = savedP, g->N = savedN, g->Ci = savedCi;
    RiShaderDestroy(shader);
}

#define COLOUR_BENCH(id, name) BENCHMARK_CAPTURE(BM_ColourShader, id, name)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3)
COLOUR_BENCH(wrapped_t_stripe, "wrapped t stripe");
COLOUR_BENCH(wrapped_s_stripe, "wrapped s stripe");
COLOUR_BENCH(wrapped_diagonal, "wrapped diagonal");
COLOUR_BENCH(wrapped_polka, "wrapped polka");
COLOUR_BENCH(wrapped_grid, "wrapped grid");
COLOUR_BENCH(wrapped_checker, "wrapped checker");
COLOUR_BENCH(wrapped_brick, "wrapped brick");
COLOUR_BENCH(solid_polka, "solid polka");
// The detail in the identifier is only a label: no argument is set here, and the shader runs with
// those it was created with.
COLOUR_BENCH(solid_clouds_detail_2, "solid clouds");
COLOUR_BENCH(simple_wood, "simple wood");
COLOUR_BENCH(cubes, "cubes");
COLOUR_BENCH(chrome, "chrome");
COLOUR_BENCH(blue_marble_detail_3, "blue marble");
COLOUR_BENCH(base, "base");

} // namespace
