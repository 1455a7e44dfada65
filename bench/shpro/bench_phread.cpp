// Reading a 1 MB EULUMDAT file (720 C planes every half degree, 181 gamma
// angles, one value a line) into an emission set, against python3 reading
// the same file into lists of floats. The peer is timed inside python (five
// reads, best kept) once per run, so its interpreter start-up is not counted;
// the counters give both times and the ratio ours / peer.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "quarn/riemission.h"
#include "quarn/riphotfile.h"
#include "quarn/ridriver.h"
#include "quarn/ristart.h"
#include "quarn/risystem.h"

namespace {

std::string writeFile() {
    const std::string path = "/tmp/bench_phread_1mb.ldt";
    std::ofstream f(path);
    const int mc = 720, ng = 181;
    f << "Benchmark luminaire\n1\n0\n" << mc << "\n0.5\n" << ng << "\n1\n";
    for (int i = 8; i <= 25; ++i) f << "0\n";
    f << "1\n1\nLAMP\n12000\n3000\n80\n150\n";
    for (int i = 0; i < 10; ++i) f << "0\n";
    for (int c = 0; c < mc; ++c) f << c * 0.5 << "\n";
    for (int g = 0; g < ng; ++g) f << g << "\n";
    for (int c = 0; c < mc; ++c)
        for (int g = 0; g < ng; ++g) f << 1000.0 + 250.0 * ((c * 7 + g * 13) % 97) / 97.0 << "\n";
    return path;
}

// python3's best time of five reads, in milliseconds (0 when it fails).
double pythonMs(const std::string &path) {
    const std::string script = "/tmp/bench_phread_peer.py";
    std::ofstream(script) << "import sys,time\n"
                             "def read(p):\n"
                             " L=open(p).read().splitlines()\n"
                             " num=lambda s: float(s.split()[0].replace(',','.')) if s.split() else 0.0\n"
                             " isym,mc,ng=int(num(L[2])),int(num(L[3])),int(num(L[5]))\n"
                             " n=int(num(L[25]));k=26;flux=0.0\n"
                             " for i in range(n): flux+=num(L[k+2]);k+=6\n"
                             " k+=10;C=[num(x) for x in L[k:k+mc]];k+=mc\n"
                             " G=[num(x) for x in L[k:k+ng]];k+=ng\n"
                             " I=[num(x) for x in L[k:k+mc*ng]]\n"
                             " assert len(I)==mc*ng\n"
                             " return C,G,I,flux\n"
                             "best=1e9\n"
                             "for r in range(5):\n"
                             " t=time.perf_counter();read(sys.argv[1]);best=min(best,time.perf_counter()-t)\n"
                             "print(best*1e3)\n";
    FILE *p = popen(("python3 " + script + " " + path).c_str(), "r");
    if (!p) return 0;
    double ms = 0;
    if (fscanf(p, "%lf", &ms) != 1) ms = 0;
    pclose(p);
    return ms;
}

void BM_EulumdatRead1MB(benchmark::State &state) {
    // The kernel as a host starts it: the driver module, then every module
    // in the host's order (the library's start needs the shading core).
    RiSystemInitialise();
    RiSystemStart();
    RiInstallModule(RiEntryDriver);
    RiSystemStart();
    RiKernelInstallModules();
    const std::string path = writeFile();
    const double peer = pythonMs(path);
    double total = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        RtEmissionSet *set = nullptr;
        const RtStatus st = RiEmissionSetRead(path.c_str(), &set);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (st != 0) {
            state.SkipWithError("read failed");
            break;
        }
        RiEmissionSetDestroy(set);
    }
    const double ours = state.iterations() ? total / (double)state.iterations() * 1e3 : 0;
    state.counters["ours_ms"] = ours;
    state.counters["peer_ms"] = peer;
    state.counters["ratio"] = peer > 0 ? ours / peer : 0;
    RiSystemTerminate();
    std::remove(path.c_str());
}
BENCHMARK(BM_EulumdatRead1MB)->Unit(benchmark::kMillisecond);

} // namespace
