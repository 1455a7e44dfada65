// bench_render.cpp - the standard renderer's Gouraud mode and the advanced
// renderer's A-buffer on the CAD-like benchmark scene at 1920x1080, next
// to Mesa llvmpipe drawing the same triangles through OSMesa (one thread,
// fixed-function Gouraud with one point light, depth test) with the same
// camera, in the same run.
//
// The scene is read from the ".mesh" file QUARN_BENCH_SCENE names
// ("CADMESH1": counts, float positions and normals, triangle indices, a
// material byte per triangle). One mesh primitive is made per run of at
// most 2000 triangles of one material, with vertex normals and the
// material's colour as vertex colour. Vertices are shaded by a diffuse
// reflectance of the scene's point light plus ambient, as OpenGL's
// fixed-function lighting does. Counters: frames per second is 1/time; the
// scene-memory counter is the kernel heap the primitives take per triangle,
// the render-memory counter the heap growth during one frame.
//
// llvmpipe keeps the scene in buffer objects filled once. The rows
// BM_ScanLineVsLlvmpipe and BM_ABufferVsLlvmpipe render one frame of ours
// and one of llvmpipe's in turn in each iteration; their ratio counters
// (our time over llvmpipe's) are the figures to read.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <time.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "quarn/ridriver.h"
#include "quarn/rigeom.h"
#include "quarn/rirenadv.h"
#include "quarn/rimaterial.h"
#include "quarn/ripoly.h"
#include "quarn/rirenstd.h"
#include "quarn/rishaddb.h"
#include "quarn/rishader.h"
#include "quarn/rishadesetup.h"
#include "quarn/risysref.h"
#include "quarn/risysparam.h"
#include "quarn/risystem.h"
#include "quarn/riview.h"
#include "quarn/rixform.h"

#include "cadscene.h"
#include "paired.h"

#if QUARN_BENCH_OSMESA
#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/osmesa.h>
#endif

namespace {

using namespace quarnbench;

constexpr RtNat32 WIDTH = 1920, HEIGHT = 1080, RUN = 2000;
const double LIGHT[3] = {12, 30, 18}, LIGHT_RGB = 0.7, AMBIENT = 0.1;
const double MATERIALS[5][3] = {{0.55, 0.55, 0.5}, {0.6, 0.62, 0.66}, {0.9, 0.45, 0.1}, {0.25, 0.25, 0.28}, {0.75, 0.1, 0.1}};

// One run of llvmpipe with one thread: set before any context exists.
const int g_threads = setenv("LP_NUM_THREADS", "1", 0);

RtStatus vertexColour(void *, RtShadingGlobals *g, void *) {
    if (g->Ci) std::memcpy(g->Co, g->Ci, sizeof g->Co);
    return 0;
}
// Diffuse light of the point light plus ambient, on the colour.
RtStatus diffuse(void *, RtShadingGlobals *g, void *) {
    if (!g->N || !g->Pw) return 0;
    double l[3], len = 0;
    for (int k = 0; k < 3; ++k) {
        l[k] = LIGHT[k] - g->Pw[k];
        len += l[k] * l[k];
    }
    len = std::sqrt(len);
    double d = len > 0 ? (l[0] * g->N[0] + l[1] * g->N[1] + l[2] * g->N[2]) / len : 0;
    if (d < 0) d = 0;
    const double k = AMBIENT + LIGHT_RGB * d;
    for (double &c : g->Co) c *= k;
    return 0;
}

struct Scene {
    CadMesh mesh;
    std::vector<RtPrim *> prims;
    RtGenericReference *list = nullptr;
    RtMaterial *material = nullptr;
    size_t sceneBytes = 0;
    bool ready = false, loaded = false;
};

std::vector<RtNat8> g_frame((size_t)WIDTH * HEIGHT * 3);
RtStatus keepRow(RtInt32 row, void *buffer) {
    if (row >= 0 && (RtNat32)row < HEIGHT) std::memcpy(&g_frame[(size_t)row * WIDTH * 3], buffer, WIDTH * 3);
    return 0;
}

Scene &scene() {
    static Scene s;
    if (s.ready) return s;
    s.ready = true;
    s.loaded = loadCadMesh(std::getenv("QUARN_BENCH_SCENE"), s.mesh, 5);
    if (!s.loaded) return s;
    startBenchKernel({RiEntryShaderDatabase, RiEntryView, RiEntryGeometry, RiEntryTransforms, RiEntryPolygons,
                      RiEntryShader, RiEntryDriver, RiEntryStandardRenderer, RiEntryAdvancedRenderer});
    RiShadingSetMethod(2);
    defineBenchShader(RI_SHADER_CLASS_COLOUR, "bench vertex colour", (RtFunc)vertexColour);
    defineBenchShader(RI_SHADER_CLASS_REFLECTANCE, "bench diffuse", (RtFunc)diffuse);
    s.material = RiMaterialCreate();
    RiMaterialSetShaderByPrototype(s.material, RI_SHADER_CLASS_COLOUR, "bench vertex colour");
    RiMaterialSetShaderByPrototype(s.material, RI_SHADER_CLASS_REFLECTANCE, "bench diffuse");

    const size_t before = mallinfo2().uordblks;
    forEachCadRun(s.mesh, RUN, [&](const CadRun &r) {
        const std::vector<double> pts = r.gather(s.mesh.pos), nrm = r.gather(s.mesh.nrm);
        std::vector<double> col;
        for (size_t v = 0; v < r.verts.size(); ++v)
            col.insert(col.end(), MATERIALS[s.mesh.mat[r.start]], MATERIALS[s.mesh.mat[r.start]] + 3);
        if (RtPrim *p = createCadRunMesh(r, {{RI_VERT_WORLD, &pts}, {RI_VERT_NORMAL, &nrm}, {RI_VERT_COLOUR, &col}})) {
            RiPrimitiveSetSidedness(p, 1);
            RiPrimitiveSetMaterial(p, s.material);
            s.prims.push_back(p);
        }
    });
    s.sceneBytes = mallinfo2().uordblks - before;
    s.list = RiPrimitiveListCreate((RtInt32)s.prims.size(), (void *const *)s.prims.data());
    RiPrimitiveListSet(s.list);
    setCadView(WIDTH, HEIGHT, 0.5, 200);
    RiCallBackSet(RI_CALLBACK_STDREN_SCANLINE_OVERRIDE, (RtFunc)keepRow);
    return s;
}

// Renders the scene with one of the kernel's renderers (RiExecute's id) on
// every iteration and reports frames per second and the heap a frame leaves
// grown; ppmVariable names the environment variable that may name a file
// for the picture.
void renderFrames(benchmark::State &state, RtNat32 execute, const char *ppmVariable) {
    Scene &s = scene();
    if (!s.loaded) {
        state.SkipWithError("QUARN_BENCH_SCENE names no readable .mesh file");
        return;
    }
    size_t growth = 0;
    for (auto _ : state) {
        const size_t before = mallinfo2().uordblks;
        RtStatus st = RiExecute(execute);
        growth = std::max(growth, mallinfo2().uordblks - before);
        if (st) state.SkipWithError("render failed");
        benchmark::ClobberMemory();
    }
    state.counters["fps"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
    state.counters["triangles"] = (double)s.mesh.mat.size();
    state.counters["scene_bytes_per_tri"] = (double)s.sceneBytes / (double)s.mesh.mat.size();
    state.counters["render_heap_bytes"] = (double)growth;
    if (const char *out = std::getenv(ppmVariable)) {
        writeBenchPpm(out, WIDTH, HEIGHT, g_frame.data(), (size_t)WIDTH * 3);
    }
}

void BM_ScanLineGouraud(benchmark::State &state) {
    renderFrames(state, RI_EXECUTE_STDREN_GOURAUD, "QUARN_BENCH_PPM");
}
BENCHMARK(BM_ScanLineGouraud)->Unit(benchmark::kMillisecond)->UseRealTime();

// The advanced renderer's full mode (the A-buffer, 32 samples per pixel)
// on the same scene and camera. QUARN_BENCH_ABUFFER_PPM names a file for
// its picture.
void BM_ABufferFull(benchmark::State &state) {
    renderFrames(state, RI_EXECUTE_ADVREN_FULL, "QUARN_BENCH_ABUFFER_PPM");
}
BENCHMARK(BM_ABufferFull)->Unit(benchmark::kMillisecond)->UseRealTime();

#if QUARN_BENCH_OSMESA
// llvmpipe's side: one context and one picture, and the scene's vertices,
// normals, colours and indices in buffer objects filled once, so that a
// frame reuses all its memory as ours does (client arrays would be copied
// into the driver on every draw).
struct Llvmpipe {
    OSMesaContext ctx = nullptr;
    std::vector<unsigned char> pixels;
    GLsizei indices = 0;
    bool ready = false, ok = false;
};

Llvmpipe &llvmpipe() {
    static Llvmpipe g;
    if (g.ready) return g;
    g.ready = true;
    Scene &s = scene();
    if (!s.loaded) return g;
    (void)g_threads;
    g.pixels.resize((size_t)WIDTH * HEIGHT * 4);
    g.ctx = OSMesaCreateContextExt(OSMESA_RGBA, 24, 0, 0, nullptr);
    if (!g.ctx || !OSMesaMakeCurrent(g.ctx, g.pixels.data(), GL_UNSIGNED_BYTE, WIDTH, HEIGHT)) return g;
    auto genBuffers = (PFNGLGENBUFFERSPROC)OSMesaGetProcAddress("glGenBuffers");
    auto bindBuffer = (PFNGLBINDBUFFERPROC)OSMesaGetProcAddress("glBindBuffer");
    auto bufferData = (PFNGLBUFFERDATAPROC)OSMesaGetProcAddress("glBufferData");
    if (!genBuffers || !bindBuffer || !bufferData) return g;
    const CadMesh &m = s.mesh;
    std::vector<unsigned char> col(m.pos.size() / 3 * 4);
    for (size_t t = 0; t < m.mat.size(); ++t)
        for (int k = 0; k < 3; ++k)
            for (int c = 0; c < 3; ++c) col[4 * m.idx[3 * t + k] + c] = (unsigned char)(255 * MATERIALS[m.mat[t]][c]);
    GLuint buffers[4];
    genBuffers(4, buffers);
    bindBuffer(GL_ARRAY_BUFFER, buffers[0]);
    bufferData(GL_ARRAY_BUFFER, (GLsizeiptr)(m.pos.size() * sizeof(float)), m.pos.data(), GL_STATIC_DRAW);
    glVertexPointer(3, GL_FLOAT, 0, nullptr);
    bindBuffer(GL_ARRAY_BUFFER, buffers[1]);
    bufferData(GL_ARRAY_BUFFER, (GLsizeiptr)(m.nrm.size() * sizeof(float)), m.nrm.data(), GL_STATIC_DRAW);
    glNormalPointer(GL_FLOAT, 0, nullptr);
    bindBuffer(GL_ARRAY_BUFFER, buffers[2]);
    bufferData(GL_ARRAY_BUFFER, (GLsizeiptr)col.size(), col.data(), GL_STATIC_DRAW);
    glColorPointer(4, GL_UNSIGNED_BYTE, 0, nullptr);
    bindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[3]);
    bufferData(GL_ELEMENT_ARRAY_BUFFER, (GLsizeiptr)(m.idx.size() * sizeof(uint32_t)), m.idx.data(), GL_STATIC_DRAW);
    g.indices = (GLsizei)m.idx.size();
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_NORMAL_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);

    RtMatrix model, proj;
    RiViewGetOpenGLMatrices(nullptr, model, proj);
    glViewport(0, 0, WIDTH, HEIGHT);
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixd(&proj[0][0]);
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixd(&model[0][0]);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glShadeModel(GL_SMOOTH);
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    const GLfloat lpos[4] = {(float)LIGHT[0], (float)LIGHT[1], (float)LIGHT[2], 1}, ldif[4] = {0.7f, 0.7f, 0.7f, 1},
                  zero[4] = {0, 0, 0, 1}, amb[4] = {0.1f, 0.1f, 0.1f, 1};
    glLightfv(GL_LIGHT0, GL_POSITION, lpos);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, ldif);
    glLightfv(GL_LIGHT0, GL_SPECULAR, zero);
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, amb);
    glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, GL_TRUE);
    glEnable(GL_COLOR_MATERIAL);
    glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
    glClearColor(0, 0, 0, 1);
    g.ok = glGetError() == GL_NO_ERROR;
    return g;
}

// One llvmpipe frame, finished.
bool llvmpipeFrame() {
    Llvmpipe &g = llvmpipe();
    if (!g.ok) return false;
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glDrawElements(GL_TRIANGLES, g.indices, GL_UNSIGNED_INT, nullptr);
    glFinish();
    return true;
}

void BM_LlvmpipeGouraud(benchmark::State &state) {
    if (!scene().loaded) {
        state.SkipWithError("QUARN_BENCH_SCENE names no readable .mesh file");
        return;
    }
    if (!llvmpipeFrame()) { // also the warm-up
        state.SkipWithError("no OSMesa context with buffer objects");
        return;
    }
    for (auto _ : state) llvmpipeFrame();
    state.counters["fps"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
    // QUARN_BENCH_LLVMPIPE_PPM names a file for llvmpipe's picture (its rows
    // run bottom up).
    if (const char *out = std::getenv("QUARN_BENCH_LLVMPIPE_PPM")) {
        const Llvmpipe &g = llvmpipe();
        std::vector<RtNat8> rgb((size_t)WIDTH * HEIGHT * 3);
        for (size_t y = 0; y < HEIGHT; ++y)
            for (size_t x = 0; x < WIDTH; ++x)
                std::memcpy(&rgb[(y * WIDTH + x) * 3], &g.pixels[((HEIGHT - 1 - y) * WIDTH + x) * 4], 3);
        writeBenchPpm(out, WIDTH, HEIGHT, rgb.data(), (size_t)WIDTH * 3);
    }
}
BENCHMARK(BM_LlvmpipeGouraud)->Unit(benchmark::kMillisecond)->UseRealTime();

// Our frame and llvmpipe's in turn in every iteration. The iteration time
// is ours; counters ours_ms and peer_ms (wall time), ours_cpu_ms and
// peer_cpu_ms (the process's processor time, llvmpipe's rasteriser thread
// included), ratio and ratio_cpu (ours over llvmpipe's). On a loaded
// machine the processor times are the steadier figure.
void pairedWithLlvmpipe(benchmark::State &state, RtNat32 execute) {
    if (!scene().loaded) {
        state.SkipWithError("QUARN_BENCH_SCENE names no readable .mesh file");
        return;
    }
    if (!llvmpipeFrame() || RiExecute(execute)) { // warm-up of both
        state.SkipWithError("a warm-up frame failed");
        return;
    }
    using clock = std::chrono::steady_clock;
    auto cpu = [] {
        timespec t{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return (double)t.tv_sec + 1e-9 * (double)t.tv_nsec;
    };
    double ours = 0, peer = 0, oursCpu = 0, peerCpu = 0;
    for (auto _ : state) {
        const auto t0 = clock::now();
        const double c0 = cpu();
        const RtStatus st = RiExecute(execute);
        const auto t1 = clock::now();
        const double c1 = cpu();
        const bool ok = llvmpipeFrame();
        const auto t2 = clock::now();
        const double c2 = cpu();
        if (st || !ok) {
            state.SkipWithError(st ? "render failed" : "llvmpipe frame failed");
            return;
        }
        const double mine = std::chrono::duration<double>(t1 - t0).count();
        ours += mine;
        peer += std::chrono::duration<double>(t2 - t1).count();
        oursCpu += c1 - c0;
        peerCpu += c2 - c1;
        state.SetIterationTime(mine);
    }
    quarnbench::reportPairedTimes(state, ours, peer, oursCpu, peerCpu);
}

void BM_ScanLineVsLlvmpipe(benchmark::State &state) { pairedWithLlvmpipe(state, RI_EXECUTE_STDREN_GOURAUD); }
BENCHMARK(BM_ScanLineVsLlvmpipe)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_ABufferVsLlvmpipe(benchmark::State &state) { pairedWithLlvmpipe(state, RI_EXECUTE_ADVREN_FULL); }
BENCHMARK(BM_ABufferVsLlvmpipe)->Unit(benchmark::kMillisecond)->UseManualTime();
#endif

} // namespace
