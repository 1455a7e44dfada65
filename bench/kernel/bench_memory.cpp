// bench_memory.cpp - free-list allocate / deallocate of 16, 64 and 256-byte
// items against plain malloc / free, in two batch shapes: allocate N items
// then free all N, and allocate-free alternating over a ring of live items.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "quarn/rimemman.h"
#include "quarn/risystem.h"

namespace {

constexpr RtControlId BENCH_LIST = RI_ID(RI_MODULE_SYSTEM, 0x7F);

// A started kernel (free lists in private-heap mode) for one benchmark run.
struct RunningKernel {
    RunningKernel() {
        RiSystemInitialise();
        RiSystemStart();
    }
    ~RunningKernel() { RiSystemTerminate(); }
};

struct FreeListPool {
    RtFreeList *list;
    explicit FreeListPool(size_t size) : list(RiFreeListCreate(BENCH_LIST, (RtNat32)size)) {}
    ~FreeListPool() { RiFreeListDestroy(list); }
    void *get(size_t) { return RiFreeListAllocate(list); }
    void put(void *p) { RiFreeListDeallocate(list, p); }
};

struct MallocPool {
    explicit MallocPool(size_t) {}
    void *get(size_t size) { return malloc(size); }
    void put(void *p) { free(p); }
};

// Allocate N items, touch each, free all N.
template <class Pool> void batch(benchmark::State &state) {
    RunningKernel kernel;
    const size_t size = (size_t)state.range(0);
    const size_t n = (size_t)state.range(1);
    Pool pool(size);
    std::vector<void *> items(n);
    for (auto _ : state) {
        for (size_t i = 0; i < n; i++) {
            items[i] = pool.get(size);
            memset(items[i], (int)i, sizeof(void *));
        }
        benchmark::DoNotOptimize(items.data());
        for (size_t i = 0; i < n; i++) pool.put(items[i]);
    }
    state.SetItemsProcessed((int64_t)state.iterations() * (int64_t)n);
}

// Keep N items live; each step frees the oldest and allocates a new one.
template <class Pool> void alternating(benchmark::State &state) {
    RunningKernel kernel;
    const size_t size = (size_t)state.range(0);
    const size_t n = (size_t)state.range(1);
    Pool pool(size);
    std::vector<void *> ring(n);
    for (size_t i = 0; i < n; i++) ring[i] = pool.get(size);
    size_t at = 0;
    for (auto _ : state) {
        pool.put(ring[at]);
        ring[at] = pool.get(size);
        memset(ring[at], (int)at, sizeof(void *));
        benchmark::DoNotOptimize(ring[at]);
        if (++at == n) at = 0;
    }
    for (void *p : ring) pool.put(p);
    state.SetItemsProcessed((int64_t)state.iterations());
}

void BM_FreeListBatch(benchmark::State &state) { batch<FreeListPool>(state); }
void BM_MallocBatch(benchmark::State &state) { batch<MallocPool>(state); }
void BM_FreeListAlternating(benchmark::State &state) { alternating<FreeListPool>(state); }
void BM_MallocAlternating(benchmark::State &state) { alternating<MallocPool>(state); }

} // namespace

BENCHMARK(BM_FreeListBatch)->ArgsProduct({{16, 64, 256}, {1000}});
BENCHMARK(BM_MallocBatch)->ArgsProduct({{16, 64, 256}, {1000}});
BENCHMARK(BM_FreeListAlternating)->ArgsProduct({{16, 64, 256}, {256}});
BENCHMARK(BM_MallocAlternating)->ArgsProduct({{16, 64, 256}, {256}});
