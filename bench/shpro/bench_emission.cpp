// Emission-set lookup: RiEmissionSetLookup over 10^6 random directions on a
// pre-processed set (5 degree planes, 2.5 degree verticals), against a plain
// bilinear lookup written here on the same grid.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "paired.h"
#include "quarn/riemission.h"
#include "quarn/rishpro.h"
#include "quarn/risystem.h"

namespace {

constexpr int DIRECTIONS = 1000000;
constexpr double PI = 3.141592653589793;

struct Grid {
    RtEmissionSet *set = nullptr;
    std::vector<double> directions; // h, v pairs in radians
    bool ok = false;
};

Grid &grid() {
    static Grid g = [] {
        Grid gr;
        if (RiSystemInitialise() != 0) return gr;
        RiInstallModule(RiEntryProShaders);
        RiSystemStart();
        std::vector<double> planes, verticals, values;
        for (int c = 0; c < 360; c += 5) planes.push_back(c);
        for (double v = 0; v <= 180.0; v += 2.5) verticals.push_back(v);
        for (double c : planes)
            for (double v : verticals)
                values.push_back(500 + 300 * std::cos(v * PI / 180) + 100 * std::sin(c * PI / 90) * std::sin(v * PI / 180));
        gr.set = RiEmissionSetCreate((RtNat32)planes.size(), planes.data(), (RtNat32)verticals.size(), verticals.data(),
                                     values.data(), RI_EMISSION_TYPE_C);
        if (!gr.set || RiEmissionSetPreProcess(gr.set) != 0) return gr;
        std::mt19937_64 rng(2024);
        std::uniform_real_distribution<double> h(0.0, 2 * PI), v(0.0, PI);
        gr.directions.resize(2 * (size_t)DIRECTIONS);
        for (size_t i = 0; i < gr.directions.size(); i += 2) gr.directions[i] = h(rng), gr.directions[i + 1] = v(rng);
        gr.ok = true;
        return gr;
    }();
    return g;
}

// The plain lookup: cell indices by division, bilinear inside the cell. It
// is kept out of line so that both sides pay one call per direction, as a
// light evaluating the library's lookup does.
__attribute__((noinline)) double plainLookup(const RtEmissionSet *s, double h, double v) {
    const int nv = (int)s->verticalCount, nh = (int)s->horizontalCount;
    int e = (int)(v / s->verticalStep);
    if (e > nv - 2) e = nv - 2;
    const double f = v / s->verticalStep - e;
    int m = (int)(h / s->horizontalStep);
    if (m > nh - 2) m = nh - 2;
    const double w = h / s->horizontalStep - m;
    const double *p0 = s->values + (size_t)m * nv, *p1 = p0 + nv;
    const double a = p0[e] + f * (p0[e + 1] - p0[e]);
    const double b = p1[e] + f * (p1[e + 1] - p1[e]);
    return a + w * (b - a);
}

void BM_EmissionSetLookup(benchmark::State &state) {
    Grid &g = grid();
    if (!g.ok) {
        state.SkipWithError("no emission set");
        return;
    }
    const double *d = g.directions.data();
    quarnbench::runPaired(
        state,
        [&] {
            double sum = 0;
            for (int i = 0; i < DIRECTIONS; ++i) sum += RiEmissionSetLookup(g.set, d[2 * i], d[2 * i + 1]);
            benchmark::DoNotOptimize(sum);
            return sum > 0;
        },
        [&] {
            double sum = 0;
            for (int i = 0; i < DIRECTIONS; ++i) sum += plainLookup(g.set, d[2 * i], d[2 * i + 1]);
            benchmark::DoNotOptimize(sum);
            return sum > 0;
        });
}
BENCHMARK(BM_EmissionSetLookup)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
