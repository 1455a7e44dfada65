// Projecting world points with the current view, next to GLU's gluProject
// doing the same work from the equivalent modelview, projection and viewport
// (when GLU is there); clipping triangles against the six planes of the view;
// evaluating a view after a camera change.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "quarn/rishaddb.h"
#include "quarn/risystem.h"
#include "quarn/riview.h"
#include "riview/viewint.h"

#if QUARN_BENCH_GLU
#include <GL/glu.h>
#endif

namespace {

struct Kernel {
    Kernel() {
        RiSystemInitialise();
        RiInstallModule(RiEntryShaderDatabase);
        RiInstallModule(RiEntryView);
        RiSystemStart();
        const RtPoint from = {4, -3, 2}, to = {0, 0, 0};
        const RtVector up = {0, 0, 1};
        RiViewSetPinhole(nullptr, from, to, up, 2, 50);
        RiViewSetClipping(nullptr, 0.5, 100);
        RiViewEvaluate(nullptr);
    }
    ~Kernel() { RiSystemTerminate(); }
};

std::vector<double> points(size_t n) {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> u(-2, 2);
    std::vector<double> p(3 * n);
    for (double &x : p) x = u(rng);
    return p;
}

constexpr size_t N = 1 << 16;

void BM_ProjectWorldToScreen(benchmark::State &state) {
    Kernel k;
    const std::vector<double> p = points(N);
    double h[4];
    for (auto _ : state) {
        for (size_t i = 0; i < N; ++i) {
            RiViewProjectWorldToScreen(&p[3 * i], h);
            benchmark::DoNotOptimize(h);
        }
    }
    state.SetItemsProcessed(state.iterations() * N);
}
BENCHMARK(BM_ProjectWorldToScreen);

#if QUARN_BENCH_GLU
// The peer: the view's own matrices as OpenGL's (model, projection) with a
// 768 x 576 viewport, one gluProject per point.
void BM_GluProject(benchmark::State &state) {
    Kernel k;
    RtMatrix model, projection;
    RiViewGetOpenGLMatrices(nullptr, model, projection);
    const GLint viewport[4] = {0, 0, 768, 576};
    const std::vector<double> p = points(N);
    double x, y, z;
    for (auto _ : state) {
        for (size_t i = 0; i < N; ++i) {
            gluProject(p[3 * i], p[3 * i + 1], p[3 * i + 2], &model[0][0], &projection[0][0], viewport, &x, &y, &z);
            benchmark::DoNotOptimize(x);
        }
    }
    state.SetItemsProcessed(state.iterations() * N);
}
BENCHMARK(BM_GluProject);
#endif

// Triangles of which about half cross a plane of the view volume.
void BM_ClipTriangles(benchmark::State &state) {
    Kernel k;
    const std::vector<double> p = points(3 * 4096);
    std::vector<double> h(4 * 3 * 4096);
    for (size_t i = 0; i < 3 * 4096; ++i) {
        RiViewProjectWorldToScreen(&p[3 * i], &h[4 * i]);
        for (int c = 0; c < 2; ++c) h[4 * i + c] = h[4 * i + c] * 2 - h[4 * i + 3] / 2; // spread past the edges
    }
    double out[16][4];
    for (auto _ : state) {
        for (size_t t = 0; t < 4096; ++t)
            benchmark::DoNotOptimize(viewClipPolygon(3, (const double(*)[4]) & h[12 * t], 16, out));
    }
    state.SetItemsProcessed(state.iterations() * 4096);
}
BENCHMARK(BM_ClipTriangles);

// An orbit step and the evaluation it makes due: what an interactive camera
// drag costs per mouse move.
void BM_OrbitAndEvaluate(benchmark::State &state) {
    Kernel k;
    for (auto _ : state) {
        RiViewOrbit(nullptr, 1.0, 0.0);
        RiViewEvaluate(nullptr);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OrbitAndEvaluate);

} // namespace
