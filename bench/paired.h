// Two pieces of work timed side by side in one benchmark: each iteration runs
// ours, then the peer's, and the benchmark reports ours as its time with both
// means and their ratio as counters ("ratio" = ours / peer), so a reader sees
// the comparison of one run without arithmetic. Alternating the two keeps
// machine noise from favouring either.
#ifndef QUARN_BENCH_PAIRED_H
#define QUARN_BENCH_PAIRED_H

#include <benchmark/benchmark.h>

#include <chrono>

namespace quarnbench {

// Each callable answers false when its work failed; prepare runs untimed
// before each iteration's pair.
template <class Prepare, class Ours, class Peer>
void runPairedPrepared(benchmark::State &state, Prepare &&prepare, Ours &&ours, Peer &&peer, double bytes = 0) {
    using clock = std::chrono::steady_clock;
    double oursTotal = 0, peerTotal = 0;
    for (auto _ : state) {
        prepare();
        const auto t0 = clock::now();
        const bool a = ours();
        const auto t1 = clock::now();
        const bool b = peer();
        const auto t2 = clock::now();
        if (!a || !b) {
            state.SkipWithError(a ? "peer work failed" : "our work failed");
            return;
        }
        const double mine = std::chrono::duration<double>(t1 - t0).count();
        oursTotal += mine;
        peerTotal += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(mine);
    }
    const double n = (double)state.iterations();
    if (n == 0) return;
    state.counters["ours_ms"] = oursTotal / n * 1e3;
    state.counters["peer_ms"] = peerTotal / n * 1e3;
    state.counters["ratio"] = peerTotal > 0 ? oursTotal / peerTotal : 0;
    if (bytes > 0) state.SetBytesProcessed((int64_t)(bytes * n));
}

template <class Ours, class Peer>
void runPaired(benchmark::State &state, Ours &&ours, Peer &&peer, double bytes = 0) {
    runPairedPrepared(state, [] {}, ours, peer, bytes);
}

// The counters of a pair timed in wall and processor time: both means, in
// milliseconds per iteration, and both ratios (ours / peer).
inline void reportPairedTimes(benchmark::State &state, double ours, double peer, double oursCpu, double peerCpu) {
    const double n = (double)state.iterations();
    if (n == 0 || peer <= 0 || peerCpu <= 0) return;
    state.counters["ours_ms"] = ours / n * 1e3;
    state.counters["peer_ms"] = peer / n * 1e3;
    state.counters["ours_cpu_ms"] = oursCpu / n * 1e3;
    state.counters["peer_cpu_ms"] = peerCpu / n * 1e3;
    state.counters["ratio"] = ours / peer;
    state.counters["ratio_cpu"] = oursCpu / peerCpu;
}

} // namespace quarnbench

#endif
