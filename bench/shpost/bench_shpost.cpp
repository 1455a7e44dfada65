// The post-process module's convolution kind against ImageMagick's
// -morphology Convolve with the same 5 x 5 kernel on a 4096 x 4096 image,
// and the filter module's cost per shade point (regular 2 x 2, adaptive
// level 2) against one plain shade.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "paired.h"
#include "quarn/ricolour.h"
#include "quarn/ridriver.h"
#include "quarn/rifilter.h"
#include "quarn/rigeom.h"
#include "quarn/riitface.h"
#include "quarn/rimultit.h"
#include "quarn/ripoly.h"
#include "quarn/riscrbuf.h"
#include "quarn/rishaddb.h"
#include "quarn/rishader.h"
#include "quarn/rishpost.h"
#include "quarn/risysparam.h"
#include "quarn/risystem.h"
#include "quarn/ritone.h"
#include "quarn/riview.h"
#include "quarn/rixform.h"

namespace {

const double BINOMIAL[5] = {1, 4, 6, 4, 1};

void kernelEntry(RtShaderPrototype *, RtShadingGlobals *g, RtShaderArgBlock *) {
    const double w = BINOMIAL[g->yf + 2] * BINOMIAL[g->xf + 2];
    g->Co[0] = g->Co[1] = g->Co[2] = w;
}
RtStatus kernelUpdate(RtShaderArgBlock *) {
    RtShadingGlobals *g = RiShaderGetGlobals();
    g->Fwidth = g->Fheight = 5;
    return 0;
}

RtStatus defineShader(const char *name, RtInt32 mode) {
    static std::deque<RtShaderVersionHeader> identities;
    identities.push_back(RtShaderVersionHeader{RI_SHADER_TAG, RI_SHADER_CLASS_POSTPROCESS, name, 0x05060300u});
    static const RtBitfield flags[8] = {0, 0, 4, 0x440023u, 0, 0, 0, 0};
    RtHistory *identity = RiHistoryCreate();
    RtStatus st = RiHistoryAddElement(identity, reinterpret_cast<RtParameter *>(&identities.back()));
    st |= RiShaderPrototypeCreate(RI_SHADER_CLASS_POSTPROCESS, identity, nullptr, nullptr, nullptr);
    RtShaderPrototype *p = RiShaderPrototypeGetCurrent();
    for (const char *g : {"Bi", "Bo", "Fwidth", "Fheight", "xf", "yf", "Co"}) RiShaderUseGlobal(g);
    RtData words{};
    words.type = RI_TYPE_GENERICPTR;
    words.u.ptr = (void *)flags;
    RiShaderPrototypeSetArg(p, "SMD:default flags", nullptr, &words);
    const std::pair<RtNat32, RtFunc> slots[] = {{2, (RtFunc)kernelEntry}, {3, (RtFunc)kernelEntry},
                                                {4, (RtFunc)kernelUpdate}};
    for (const auto &s : slots) {
        RtData f{};
        f.type = RI_TYPE_FUNC;
        f.u.func = s.second;
        RiShaderSetEntry(s.first, &f);
    }
    st |= RiShaderPrototypeCommit(st);
    p = RiShaderPrototypeFind(RI_SHADER_CLASS_POSTPROCESS, name);
    RtData m{};
    m.type = RI_TYPE_INT32;
    m.u.i32 = mode;
    return p ? st | RiShaderPrototypeSetArg(p, "SMD:default mode", nullptr, &m) : 2;
}

RtDouble coverage() { return 1.0; }
void runs(RtDouble *, RtDouble *, RtDouble *, RtDouble *) {}
RtStatus advancedCallBack(RtInt32 mode, RtControlId id, RtFunc *function) {
    *function = mode == 0 && id == 0x200003u ? (RtFunc)coverage : mode == 0 && id == 0x200004u ? (RtFunc)runs : nullptr;
    return *function ? 0 : RI_ERR_BAD_ARG;
}
RtStatus nothing() { return 0; }
RtStatus advancedEntry(RtNat32 query, RtData *a) {
    std::memset(a, 0, sizeof *a);
    switch (query) {
    case 3: a->type = RI_TYPE_INT32, a->u.i32 = RI_INTERFACE_VERSION; break;
    case 4: a->type = RI_TYPE_NAT32, a->u.n32 = 32; break;
    case 5:
    case 9: a->type = RI_TYPE_FUNC, a->u.func = (RtFunc)nothing; break;
    case 6: a->type = RI_TYPE_STRING, a->u.str = (char *)"advanced stand-in"; break;
    case 12: a->type = RI_TYPE_FUNC, a->u.func = (RtFunc)advancedCallBack; break;
    default: break;
    }
    return 0;
}

bool startKernel() {
    static bool started = false;
    if (started) return true;
    if (RiSystemInitialise() != 0) return false;
    for (RtModuleEntry e : {RiEntryShaderDatabase, RiEntryView, RiEntryGeometry, RiEntryTransforms,
                            RiEntryPolygons, RiEntryShader, RiEntryDriver, RiEntryMultiThread, RiEntryInterfaces,
                            RiEntryColourUtilities, RiEntryScreenBuffer, RiEntryPostprocess, advancedEntry,
                            RiEntryFilter})
        RiInstallModule(e);
    if (RI_STATUS_FAILED(RiSystemStart())) return false;
    RiSystemUpdate();
    started = defineShader("bench convolve", 0x440011) == 0;
    return started;
}

void BM_Convolve5x5_4096(benchmark::State &state) {
    if (!startKernel()) return state.SkipWithError("kernel did not start");
    const RtNat32 W = 4096, H = 4096;
    RtScreenBuffer *b = RiScreenBufferCreate();
    const RtNat32 size[2] = {W, H};
    RtData v{};
    v.type = RI_TYPE_GENERICPTR;
    v.u.ptr = (void *)size;
    RiScreenBufferSetControl(b, RI_CONTROL_SCREEN_BUFFER_SIZE, &v);
    RiScreenBufferSetControl(b, RI_CONTROL_SCREEN_BUFFER_SIZE, &v);
    RiScreenBufferAllocateData(b, RI_SCREEN_BUFFER_PLANE_COLOUR);
    std::mt19937 rng(1);
    std::uniform_int_distribution<unsigned> value(0, 65535);
    std::vector<double> row((size_t)W * 3);
    const std::string dir = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
    const std::string ppm = dir + "/bench_shpost_" + std::to_string(getpid()) + ".ppm";
    const std::string mpc = dir + "/bench_shpost_" + std::to_string(getpid()) + ".mpc";
    {
        std::ofstream f(ppm, std::ios::binary);
        f << "P6\n" << W << " " << H << "\n65535\n";
        for (RtNat32 y = 0; y < H; ++y) {
            for (double &c : row) {
                const unsigned u = value(rng);
                c = u / 65535.0;
                f.put((char)(u >> 8)).put((char)(u & 0xFF));
            }
            RiScreenBufferSetScanRGBFloat(b, y, row.data());
        }
    }
    // The peer reads ImageMagick's own memory-mapped pixel cache.
    if (std::system(("convert '" + ppm + "' '" + mpc + "'").c_str()) != 0) return state.SkipWithError("no convert");
    RtShader *shader = RiShaderCreate(RI_SHADER_CLASS_POSTPROCESS, "bench convolve");
    RtGenericReference *list = RiShaderReferenceCreate(shader);
    RiPostprocessListSet(list);
    RiScreenBufferSet(b);
    const std::string peer = "convert '" + mpc +
                             "' -define 'convolve:scale=!' -morphology Convolve "
                             "'5x5:1,4,6,4,1,4,16,24,16,4,6,24,36,24,6,4,16,24,16,4,1,4,6,4,1' null:";
    quarnbench::runPaired(
        state, [] { return RiExecute(RI_EXECUTE_POSTPROCESS_FULL) == 0; },
        [&] { return std::system(peer.c_str()) == 0; });
    RiPostprocessListSet(nullptr);
    RiScreenBufferSet(nullptr);
    RiShaderReferenceDestroy(list, 1);
    RiScreenBufferDestroy(b);
    std::remove(ppm.c_str());
    std::remove(mpc.c_str());
    std::remove((dir + "/bench_shpost_" + std::to_string(getpid()) + ".cache").c_str());
}
BENCHMARK(BM_Convolve5x5_4096)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// One shade point: a small colour computation.
long g_shades = 0;
RtStatus plainShade(RtShadeContext *c, void *) {
    ++g_shades;
    c->Co[0] = 0.5 + 0.25 * std::sin(c->Xo * 3.0);
    c->Co[1] = 0.5 + 0.25 * std::cos(c->Yo * 2.0);
    c->Co[2] = c->Co[0] * c->Co[1];
    c->alpha = 1;
    return 0;
}

void filterPoint(benchmark::State &state, RtFilterKind kind) {
    if (!startKernel()) return state.SkipWithError("kernel did not start");
    RtPulseGenerator *g = RiPulseGeneratorCreate(kind);
    RtReconstructionFilter *r = RiReconstructionFilterCreate(RiFilterKindBox);
    RtFilter *f = RiFilterCreate(g, r);
    RtShadeContext *c = RiShadeContextCreate();
    RiShadeContextClear(c);
    const int points = 10000;
    g_shades = 0;
    long filtered = 0;
    quarnbench::runPaired(
        state,
        [&] {
            RtStatus st = 0;
            const long before = g_shades;
            for (int i = 0; i < points; ++i) {
                st |= RiFilterRun(f, nullptr, nullptr, plainShade, c, nullptr);
                benchmark::DoNotOptimize(c->Co[0]);
            }
            filtered += g_shades - before;
            benchmark::DoNotOptimize(c->Co[0]);
            return st == 0;
        },
        [&] {
            RtStatus st = 0;
            for (int i = 0; i < points; ++i) {
                c->Xo = c->Yo = 0.5 + i * 1e-5;
                benchmark::DoNotOptimize(c->Xo);
                st |= plainShade(c, nullptr);
                benchmark::DoNotOptimize(c->Co[0]);
            }
            benchmark::DoNotOptimize(c->Co[0]);
            return st == 0;
        });
    if (state.iterations() > 0)
        state.counters["shades_per_point"] = (double)filtered / ((double)state.iterations() * points);
    RiShadeContextDestroy(c);
    RiFilterDestroy(f);
    RiReconstructionFilterDestroy(r);
    RiPulseGeneratorDestroy(g);
}

void BM_FilterRegular2x2PerShade(benchmark::State &state) { filterPoint(state, RiFilterKindRegular); }
void BM_FilterAdaptiveLevel2PerShade(benchmark::State &state) { filterPoint(state, RiFilterKindAdaptive); }
BENCHMARK(BM_FilterRegular2x2PerShade)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FilterAdaptiveLevel2PerShade)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
