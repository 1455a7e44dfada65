// Texture sampling throughput on a 4096 x 4096 three-channel byte texture,
// each next to a plain bilinear lookup written inline so that the figures
// read as ratios:
// - point samples through RiTextureSamplePoint of a pyramid and of a
//   summed-area map;
// - footprint filtering past the footprint measurement: two pyramid levels
//   blended trilinearly (RiTexturePyramidLevelsSample) and a box of about
//   8 x 8 texels integrated over the summed-area table (the texture's
//   three-channel rectangle integral, four lookups a rectangle).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "quarn/riaa.h"
#include "quarn/rishader.h"
#include "quarn/risystem.h"
#include "quarn/ritexture.h"
#include "quarn/riview.h"
#include "rishader/shadint.h"

namespace {

constexpr RtInt32 SIZE = 4096;

const std::vector<RtNat8> &pixels() {
    static std::vector<RtNat8> p = [] {
        std::vector<RtNat8> v((size_t)SIZE * SIZE * 3);
        uint32_t x = 12345;
        for (auto &b : v) {
            x = x * 1664525u + 1013904223u;
            b = (RtNat8)(x >> 24);
        }
        return v;
    }();
    return p;
}

// A running kernel (made and ended around each benchmark, as the other
// shading benchmarks do) with a pyramid or a summed-area texture.
struct Kernel {
    RtTexture *texture = nullptr;
    explicit Kernel(bool table) {
        RiSystemInitialise();
        RiSystemStart();
        RiInstallModule(RiEntryShaderDatabase);
        RiInstallModule(RiEntryView);
        RiInstallModule(RiEntryShader);
        RiSystemStart();
        RtShadingState *s = RiShadingStateGet();
        if (table) s->controls.aaFlags |= 0x1u;
        else s->controls.aaFlags &= ~0x1u;
        texture = RiTextureMapBuild(0, 0, (void *)pixels().data(), 0, 3, SIZE, SIZE, 0, nullptr);
    }
    ~Kernel() {
        RiTextureRelease(texture, 1);
        RiSystemTerminate();
    }
};

// A cheap walk over texture coordinates.
struct Walk {
    double s = 0.1234, t = 0.5678;
    void next() {
        s += 0.000123457;
        t += 0.000987651;
        if (s >= 1) s -= 1;
        if (t >= 1) t -= 1;
    }
};

void pointThroughKernel(benchmark::State &st, RtTexture *texture) {
    RtShadingGlobals *g = RiShaderGetGlobals();
    Walk w;
    RtDouble colour[3];
    for (auto _ : st) {
        g->s = w.s;
        g->t = w.t;
        RiTextureSamplePoint(colour, 3, texture);
        benchmark::DoNotOptimize(colour);
        w.next();
    }
    st.SetItemsProcessed(st.iterations());
}

void BM_PointPyramid(benchmark::State &st) {
    Kernel k(false);
    pointThroughKernel(st, k.texture);
}
void BM_PointTable(benchmark::State &st) {
    Kernel k(true);
    pointThroughKernel(st, k.texture);
}
BENCHMARK(BM_PointPyramid);
BENCHMARK(BM_PointTable);

void BM_TrilinearPyramid(benchmark::State &st) {
    Kernel k(false);
    RtTexture *t = k.texture;
    Walk w;
    RtDouble colour[3];
    for (auto _ : st) {
        RiTexturePyramidLevelsSample(3, t, w.s, w.t, 9, 0.4, colour);
        benchmark::DoNotOptimize(colour);
        w.next();
    }
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_TrilinearPyramid);

void BM_BoxSummedArea(benchmark::State &st) {
    Kernel k(true);
    RtTexture *t = k.texture;
    auto integral = (RtTextureRectIntegral)t->integral3;
    const double half = 4.0 / SIZE;
    Walk w;
    for (auto _ : st) {
        const double s = w.s * (1 - 2 * half) + half, tt = w.t * (1 - 2 * half) + half;
        const RtDouble rect[4] = {s - half, s + half, tt - half, tt + half};
        RtDouble sum[3], area = 0;
        integral(t, rect, 2, sum, &area);
        RtDouble colour[3] = {sum[0] / area / 255, sum[1] / area / 255, sum[2] / area / 255};
        benchmark::DoNotOptimize(colour);
        w.next();
    }
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_BoxSummedArea);

// The yardstick: a bilinear lookup of the full-resolution pixels, inline.
void BM_BilinearInline(benchmark::State &st) {
    const RtNat8 *p = pixels().data();
    Walk w;
    for (auto _ : st) {
        const double x = w.s * SIZE, y = w.t * SIZE;
        const int i = (int)x, j = (int)y, i1 = (i + 1) & (SIZE - 1), j1 = (j + 1) & (SIZE - 1);
        const double fx = x - i, fy = y - j;
        double colour[3];
        for (int c = 0; c < 3; ++c) {
            auto at = [&](int col, int row) { return (double)p[((size_t)row * SIZE + col) * 3 + c]; };
            colour[c] = (((1 - fx) * at(i, j) + fx * at(i1, j)) * (1 - fy) +
                         fy * ((1 - fx) * at(i, j1) + fx * at(i1, j1))) /
                        255;
        }
        benchmark::DoNotOptimize(colour);
        w.next();
    }
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_BilinearInline);

} // namespace
