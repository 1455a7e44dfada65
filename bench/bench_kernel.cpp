/*
 * Supplies the benchmark program's main and times one 16-byte RiAllocate call per iteration.
 */
#include <benchmark/benchmark.h>

#include "quarn/rimemman.h"

static void BM_Placeholder(benchmark::State &state) {
    for (auto _ : state) benchmark::DoNotOptimize(RiAllocate(16));
}
BENCHMARK(BM_Placeholder);
BENCHMARK_MAIN();
