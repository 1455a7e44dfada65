// bench_rayfull.cpp - a full ray-traced frame (execute 0x890001: corner
// rays with adaptive edge anti-aliasing) of the CAD-like benchmark scene at
// 800x600, serial and with 1, 2, 4 and 8 worker threads, with ray-traced
// shadows of both lights and the reflective ground, next to POV-Ray tracing
// the same scene (mesh2pov.py's .pov, 800x600, one thread and 8 threads) in
// the same run.
//
// QUARN_BENCH_SCENE names the ".mesh" file (its ".view" is not read: the
// camera, lights and materials below are the scene's); QUARN_BENCH_POV
// names the ".pov" file made from it. QUARN_BENCH_PPM writes our last frame.
//
// Our surfaces are lit by a reflectance that shades as the POV-Ray scene
// does: ambient plus the diffuse term of each light that the ray-traced
// shadow test (callback 0x8A0001) finds unobstructed, plus 0.3 of the
// reflected ray on the ground. POV-Ray's time is its own "Trace Time"
// (parse time left out), reported as the iteration time.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "quarn/ridriver.h"
#include "quarn/rigeom.h"
#include "quarn/riimage.h"
#include "quarn/rimaterial.h"
#include "quarn/rimultit.h"
#include "quarn/ripoly.h"
#include "quarn/riraycor.h"
#include "quarn/rirayful.h"
#include "quarn/rirayshw.h"
#include "quarn/rirenstd.h"
#include "quarn/rishaddb.h"
#include "quarn/rishader.h"
#include "quarn/rishadesetup.h"
#include "quarn/risysparam.h"
#include "quarn/risysref.h"
#include "quarn/risystem.h"
#include "quarn/ritexmisc.h"
#include "quarn/ritone.h"
#include "quarn/riview.h"
#include "quarn/rixform.h"

#include "cadscene.h"
#include "paired.h"

namespace {

using namespace quarnbench;

constexpr RtNat32 WIDTH = 800, HEIGHT = 600, RUN = 2000;
const double POINT_LIGHT[3] = {12, 30, 18}, POINT_RGB = 0.7;
const double DISTANT_TRAVEL[3] = {-0.35, -1, -0.55}, DISTANT_RGB = 0.3;
const double AMBIENT = 0.1, BACKGROUND[3] = {0.62, 0.72, 0.85};
const double MATERIALS[5][3] = {{0.55, 0.55, 0.5}, {0.6, 0.65, 0.75}, {0.9, 0.5, 0.15}, {0.25, 0.25, 0.3}, {0.8, 0.15, 0.15}};
constexpr double GROUND_REFLECTION = 0.3;

RtRayShadowTest g_shadow = nullptr;

template <int K> RtStatus materialColour(void *, RtShadingGlobals *g, void *) {
    std::memcpy(g->Co, MATERIALS[K], sizeof g->Co);
    return 0;
}

double dot(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Ambient plus the unshadowed diffuse light of both lights, and for the
// ground 0.3 of the reflected ray.
template <bool MIRROR> RtStatus lit(void *, RtShadingGlobals *g, void *) {
    if (!g->N || !g->Pw) return 0;
    double n[3];
    std::memcpy(n, g->N, sizeof n);
    const double len = std::sqrt(dot(n, n));
    if (len <= 0) return 0;
    for (double &c : n) c /= len;
    if (dot(n, g->unitI) > 0)
        for (double &c : n) c = -c; // two-sided: the side the ray sees
    const double *P = g->Pw;
    double k = AMBIENT;
    double toPoint[3] = {POINT_LIGHT[0] - P[0], POINT_LIGHT[1] - P[1], POINT_LIGHT[2] - P[2]};
    const double d = std::sqrt(dot(toPoint, toPoint));
    const double cp = d > 0 ? dot(n, toPoint) / d : 0;
    if (cp > 0 && !(g_shadow && g_shadow(P, toPoint, 0.0, 1.0, g->poly) > 0)) k += POINT_RGB * cp;
    double toSun[3] = {-DISTANT_TRAVEL[0], -DISTANT_TRAVEL[1], -DISTANT_TRAVEL[2]};
    const double s = std::sqrt(dot(toSun, toSun));
    for (double &c : toSun) c /= s;
    const double cs = dot(n, toSun);
    if (cs > 0 && !(g_shadow && g_shadow(P, toSun, 0.0, 1e6, g->poly) > 0)) k += DISTANT_RGB * cs;
    double colour[3];
    for (int i = 0; i < 3; ++i) colour[i] = g->Co[i] * k;
    if (MIRROR) {
        const double in = dot(n, g->unitI);
        double r[3], reflected[3] = {0, 0, 0};
        for (int i = 0; i < 3; ++i) r[i] = g->unitI[i] - 2 * in * n[i];
        RiRayTraceReflected(reflected, P, r, GROUND_REFLECTION);
        for (int i = 0; i < 3; ++i) colour[i] += GROUND_REFLECTION * reflected[i];
    }
    std::memcpy(g->Co, colour, sizeof colour);
    return 0;
}

RtStatus sky(void *, RtShadingGlobals *g, void *) {
    std::memcpy(g->Cb, BACKGROUND, sizeof g->Cb);
    return 0;
}

struct Scene {
    CadMesh mesh;
    std::vector<RtPrim *> prims;
    RtGenericReference *list = nullptr;
    RtMaterial *materials[5] = {};
    RtShader *background = nullptr;
    RtImage *image = nullptr;
    RtDriver *driver = nullptr;
    bool ready = false, loaded = false, running = false;
};

Scene &scene() {
    static Scene s;
    if (s.ready) return s;
    s.ready = true;
    s.loaded = loadCadMesh(std::getenv("QUARN_BENCH_SCENE"), s.mesh, 5);
    if (!s.loaded) return s;
    startBenchKernel({RiEntryMultiThread, RiEntryShaderDatabase, RiEntryView, RiEntryGeometry, RiEntryTransforms,
                      RiEntryPolygons, RiEntryShader, RiEntryDriver, RiEntryStandardRenderer, RiEntryRayTraceCore,
                      RiEntryRayTraceShadows, RiEntryRayTraceFull});
    s.running = RiModuleIsInitialised(RI_MODULE_RAY_TRACE_FULL, 0) == 0;
    if (!s.running) return s;
    RtData one{};
    one.type = RI_TYPE_INT32;
    one.u.i32 = 0; // no worker threads: one thread renders
    RiControlSet(0x520001u, &one);
    g_shadow = (RtRayShadowTest)RiCallBackGet(RI_CALLBACK_RAYSHW_SHADOW);
    const RtFunc colours[5] = {(RtFunc)materialColour<0>, (RtFunc)materialColour<1>, (RtFunc)materialColour<2>,
                               (RtFunc)materialColour<3>, (RtFunc)materialColour<4>};
    const char *colourNames[5] = {"bench ground", "bench steel", "bench orange", "bench dark metal", "bench red"};
    for (int k = 0; k < 5; ++k) defineBenchShader(RI_SHADER_CLASS_COLOUR, colourNames[k], colours[k]);
    defineBenchShader(RI_SHADER_CLASS_REFLECTANCE, "bench ray lit", (RtFunc)lit<false>);
    defineBenchShader(RI_SHADER_CLASS_REFLECTANCE, "bench ray lit mirror", (RtFunc)lit<true>);
    defineBenchShader(RI_SHADER_CLASS_BACKGROUND, "bench sky", (RtFunc)sky);
    for (int k = 0; k < 5; ++k) {
        s.materials[k] = RiMaterialCreate();
        RiMaterialSetShaderByPrototype(s.materials[k], RI_SHADER_CLASS_COLOUR, colourNames[k]);
        RiMaterialSetShaderByPrototype(s.materials[k], RI_SHADER_CLASS_REFLECTANCE,
                                       k == 0 ? "bench ray lit mirror" : "bench ray lit");
    }
    s.background = RiShaderCreate(RI_SHADER_CLASS_BACKGROUND, "bench sky");
    RiBackgroundSet(s.background);

    forEachCadRun(s.mesh, RUN, [&](const CadRun &r) {
        const std::vector<double> pts = r.gather(s.mesh.pos), nrm = r.gather(s.mesh.nrm);
        if (RtPrim *p = createCadRunMesh(r, {{RI_VERT_WORLD, &pts}, {RI_VERT_NORMAL, &nrm}})) {
            RiPrimitiveSetSidedness(p, 1);
            RiPrimitiveSetMaterial(p, s.materials[s.mesh.mat[r.start]]);
            s.prims.push_back(p);
        }
    });
    s.list = RiPrimitiveListCreate((RtInt32)s.prims.size(), (void *const *)s.prims.data());
    RiPrimitiveListSet(s.list);
    setCadView(WIDTH, HEIGHT, 0.5, 200);

    s.image = RiImageCreate();
    s.image->width = WIDTH;
    s.image->height = HEIGHT;
    s.image->bitsPerPixel = 24;
    s.image->format = 0;
    RiImageAllocateData(s.image);
    // The first dispatch with workers makes the multithreading module's
    // relay driver, which becomes the current driver when no other driver
    // was made, ending the display of the image driver: made here first.
    RtData workers{};
    workers.type = RI_TYPE_INT32;
    workers.u.i32 = 2;
    RiControlSet(RI_CONTROL_MT_THREADS, &workers);
    if (RtMultiThreadJobSource *rows = RiMultiThreadRegionJobsCreate(0, WIDTH - 1, 0, HEIGHT - 1)) {
        RiMultiThreadBegin(rows);
        RiMultiThreadEnd();
        RiMultiThreadJobSourceDestroy(rows);
    }
    workers.u.i32 = -1;
    RiControlSet(RI_CONTROL_MT_THREADS, &workers);
    s.driver = RiDriverFindFromName(RI_DRIVER_NAME_IMAGE);
    RiDriverSet(s.driver);
    RiDriverDisplayBegin(s.driver);
    RtData v{};
    v.type = RI_TYPE_GENERICPTR;
    v.u.ptr = s.image;
    RiDriverSetControl(s.driver, RI_CONTROL_DRIVER_IMAGE, &v);
    return s;
}

void BM_FullRayTrace(benchmark::State &state) {
    Scene &s = scene();
    if (!s.loaded) {
        state.SkipWithError("QUARN_BENCH_SCENE names no readable .mesh file");
        return;
    }
    if (!s.running || !g_shadow) {
        state.SkipWithError("the full ray tracer or the shadow module is not running");
        return;
    }
    double mainCpu = 0;
    for (auto _ : state) {
        timespec t0{}, t1{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t0);
        const RtStatus st = RiExecute(RI_EXECUTE_RAY_TRACE_FULL);
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t1);
        mainCpu += (double)(t1.tv_sec - t0.tv_sec) * 1e3 + 1e-6 * (double)(t1.tv_nsec - t0.tv_nsec);
        if (st) state.SkipWithError("render failed");
        benchmark::ClobberMemory();
    }
    state.counters["triangles"] = (double)s.mesh.mat.size();
    // The calling thread's processor time per frame: with workers, what it
    // does alone or as one of the threads that finish the octree.
    if (state.iterations() > 0) state.counters["main_cpu_ms"] = mainCpu / (double)state.iterations();
    if (const char *out = std::getenv("QUARN_BENCH_PPM")) {
        writeBenchPpm(out, WIDTH, HEIGHT, s.image->data, s.image->rowSize);
    }
}
BENCHMARK(BM_FullRayTrace)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The same frame with its rows spread over worker threads (control
// 0x520001): 1, 2, 4 and 8 workers; the serial kernel is the row above.
// The CPU column is the processor time of the whole process (every thread),
// the steadier figure of the work the workers share on a loaded machine.
void BM_FullRayTraceWorkers(benchmark::State &state) {
    // The scene is made first: its set-up ends with the worker control reset,
    // which would leave this row's first run rendering serially.
    scene();
    RtData workers{};
    workers.type = RI_TYPE_INT32;
    workers.u.i32 = (RtInt32)state.range(0);
    RiControlSet(RI_CONTROL_MT_THREADS, &workers);
    BM_FullRayTrace(state);
    workers.u.i32 = -1;
    RiControlSet(RI_CONTROL_MT_THREADS, &workers);
}
BENCHMARK(BM_FullRayTraceWorkers)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Iterations(3)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8);

// POV-Ray on the same scene with the given number of render threads (+WT),
// no anti-aliasing; the iteration time is its trace time.
void povRayTrace(benchmark::State &state, int threads) {
    const char *pov = std::getenv("QUARN_BENCH_POV");
    if (!pov) {
        state.SkipWithError("QUARN_BENCH_POV names no .pov file");
        return;
    }
    const std::string out = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/bench_rayfull_pov.ppm";
    const std::string cmd = std::string("povray +I") + pov + " +O" + out +
                            " +FP +W800 +H600 -A -D -V +WT" + std::to_string(threads) + " File_Gamma=1.0 2>&1";
    for (auto _ : state) {
        FILE *p = popen(cmd.c_str(), "r");
        if (!p) {
            state.SkipWithError("povray could not be run");
            return;
        }
        char line[512];
        double trace = -1;
        while (std::fgets(line, sizeof line, p)) {
            const char *t = std::strstr(line, "Trace Time:");
            const char *paren = t ? std::strchr(t, '(') : nullptr;
            if (paren) trace = std::atof(paren + 1);
        }
        pclose(p);
        if (trace < 0) {
            state.SkipWithError("povray printed no trace time");
            return;
        }
        state.SetIterationTime(trace);
    }
}
void BM_PovRayTrace(benchmark::State &state) { povRayTrace(state, 1); }
BENCHMARK(BM_PovRayTrace)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
void BM_PovRayTraceThreads(benchmark::State &state) { povRayTrace(state, 8); }
BENCHMARK(BM_PovRayTraceThreads)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

} // namespace

// ---- anti-aliasing rows ----
// Equal work beside POV-Ray, the two renders in turn within each iteration:
// anti-aliasing off on both sides (our contrast threshold so high that no
// pixel edge is subdivided, one ray per pixel corner, against POV-Ray's -A,
// one ray per pixel), and anti-aliasing on at each renderer's default (our
// threshold as the module has it, 0.125, against POV-Ray's +A0.3). The
// iteration time is ours; counters: ours_ms and peer_ms (wall time; for
// POV-Ray its trace time), ours_cpu_ms and peer_cpu_ms (processor time, POV-Ray's
// as it reports it for the trace), ratio and ratio_cpu (ours over POV-Ray's).
// On a loaded machine the processor times are the steadier figure.
#include <time.h>

#include <chrono>

namespace {

struct RfaaTrace {
    double wall = -1, cpu = -1; // seconds
};

// POV-Ray's trace time of the .pov file at 800x600 on one thread with the
// anti-aliasing switch given; negative times when none was read.
RfaaTrace rfaaPovTrace(const char *pov, const char *antialias) {
    const std::string out = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/bench_rayfull_aa.ppm";
    const std::string cmd = std::string("povray +I") + pov + " +O" + out + " +FP +W800 +H600 " + antialias +
                            " -D -V +WT1 File_Gamma=1.0 2>&1";
    RfaaTrace trace;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return trace;
    char line[512];
    bool traceLine = false; // the processor time is on the line after
    while (std::fgets(line, sizeof line, p)) {
        const char *t = std::strstr(line, "Trace Time:");
        const char *paren = t ? std::strchr(t, '(') : nullptr;
        const char *with = traceLine ? std::strstr(line, " with ") : nullptr;
        if (paren) trace.wall = std::atof(paren + 1);
        if (with) trace.cpu = std::atof(with + 6);
        traceLine = paren != nullptr;
    }
    pclose(p);
    return trace;
}

double rfaaProcessSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return (double)t.tv_sec + 1e-9 * (double)t.tv_nsec;
}

// threshold < 0 keeps the module's own contrast threshold.
void rfaaPaired(benchmark::State &state, double threshold, const char *antialias) {
    Scene &s = scene();
    const char *pov = std::getenv("QUARN_BENCH_POV");
    if (!s.loaded || !pov) {
        state.SkipWithError("QUARN_BENCH_SCENE or QUARN_BENCH_POV names no file");
        return;
    }
    if (!s.running || !g_shadow) {
        state.SkipWithError("the full ray tracer or the shadow module is not running");
        return;
    }
    RtData kept{};
    RiControlGet(RI_CONTROL_RAYFUL_THRESHOLD, &kept);
    if (threshold >= 0) {
        RtData v{};
        v.type = RI_TYPE_FLOAT;
        v.u.d = threshold;
        RiControlSet(RI_CONTROL_RAYFUL_THRESHOLD, &v);
    }
    using clock = std::chrono::steady_clock;
    double oursTotal = 0, peerTotal = 0, oursCpu = 0, peerCpu = 0;
    for (auto _ : state) {
        const auto t0 = clock::now();
        const double c0 = rfaaProcessSeconds();
        const RtStatus st = RiExecute(RI_EXECUTE_RAY_TRACE_FULL);
        const double ours = std::chrono::duration<double>(clock::now() - t0).count();
        const double cpu = rfaaProcessSeconds() - c0;
        const RfaaTrace peer = rfaaPovTrace(pov, antialias);
        if (st || peer.wall < 0 || peer.cpu < 0) {
            state.SkipWithError(st ? "render failed" : "povray printed no trace time");
            break;
        }
        oursTotal += ours;
        peerTotal += peer.wall;
        oursCpu += cpu;
        peerCpu += peer.cpu;
        state.SetIterationTime(ours);
    }
    RiControlSet(RI_CONTROL_RAYFUL_THRESHOLD, &kept);
    quarnbench::reportPairedTimes(state, oursTotal, peerTotal, oursCpu, peerCpu);
    if (state.iterations() == 0 || peerTotal <= 0 || peerCpu <= 0) return;
    state.counters["triangles"] = (double)s.mesh.mat.size();
}

void BM_FullRayTraceAAOff(benchmark::State &state) { rfaaPaired(state, 1e30, "-A"); }
BENCHMARK(BM_FullRayTraceAAOff)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void BM_FullRayTraceAAOn(benchmark::State &state) { rfaaPaired(state, -1, "+A0.3"); }
BENCHMARK(BM_FullRayTraceAAOn)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

} // namespace
