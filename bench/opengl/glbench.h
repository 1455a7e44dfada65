// Shared pieces of the OpenGL renderer's benchmarks: the kernel started with
// every module, a 24-bit kernel image as the in-memory image driver's target
// with a view of its size, the CAD-like scene's ".mesh" file of a size
// (QUARN_BENCH_SCENE_100K / QUARN_BENCH_SCENE_1M, else QUARN_BENCH_SCENE for
// 100k, else written once by the shared folder's gen_scene.py under TMPDIR),
// and osmesa_bench run on it as the peer: a separate process that inherits
// this one's LP_NUM_THREADS, so both sides use the same llvmpipe threads.
#ifndef QUARN_BENCH_OPENGL_GLBENCH_H
#define QUARN_BENCH_OPENGL_GLBENCH_H

#include <sys/stat.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "quarn/ridriver.h"
#include "quarn/riimage.h"
#include "quarn/ristart.h"
#include "quarn/risystem.h"
#include "quarn/riview.h"

namespace quarnbench {

// The kernel with every module started (false when it did not start).
inline bool startGlBenchKernel() { return RiKernelStartModules(nullptr, nullptr) == 0; }

// A kernel image of width x height at 24 bits as the image driver's target,
// and a view of its size looking down -z; destroy() takes both away.
struct GlBenchTarget {
    RtImage *image = nullptr;
    RtView view = nullptr;
    bool make(RtNat32 width, RtNat32 height) {
        RtDriver *driver = RiDriverFindFromName("ridrvimg");
        if (!driver || RiDriverSet(driver) != 0) return false;
        image = RiImageCreate();
        if (!image) return false;
        image->width = width, image->height = height;
        if (RiImageAllocateData(image) != 0) return false;
        RtData v{};
        v.type = RI_TYPE_GENERICPTR;
        v.u.ptr = image;
        if (RiControlSet(RI_CONTROL_DRIVER_IMAGE, &v) != 0) return false;
        view = RiViewCreate();
        const RtPoint from = {0, 0, 10}, to = {0, 0, 0};
        const RtVector up = {0, 1, 0};
        return view && RiViewSetPinhole(view, from, to, up, RI_VIEW_PERSPECTIVE, 40) == 0 &&
               RiViewSetResolution(view, width, height, 1.0) == 0 && RiViewSet(view) == 0;
    }
    void destroy() {
        if (view) {
            RiViewSet(nullptr);
            RiViewDestroy(view);
            view = nullptr;
        }
        if (image) {
            RtData none{};
            none.type = RI_TYPE_GENERICPTR;
            RiControlSet(RI_CONTROL_DRIVER_IMAGE, &none);
            RiImageDestroy(image);
            image = nullptr;
        }
    }
};

inline bool glBenchFileExists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The ".mesh" file of the scene of `triangles` (100000 or 1000000); empty
// when there is none and it could not be made.
inline std::string glBenchScene(long triangles) {
    const char *named = std::getenv(triangles >= 1000000 ? "QUARN_BENCH_SCENE_1M" : "QUARN_BENCH_SCENE_100K");
    if (!named && triangles < 1000000) named = std::getenv("QUARN_BENCH_SCENE");
    if (named) return glBenchFileExists(named) ? std::string(named) : std::string();
#ifdef QUARN_SHARED_BENCH
    const char *tmp = std::getenv("TMPDIR");
    const std::string base = std::string(tmp && *tmp ? tmp : "/tmp") + "/quarn_bench_cad_" +
                             (triangles >= 1000000 ? "1m" : "100k");
    if (glBenchFileExists(base + ".mesh")) return base + ".mesh";
    const std::string cmd = "python3 '" QUARN_SHARED_BENCH "/gen_scene.py' --tris " + std::to_string(triangles) +
                            " --out '" + base + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) == 0 && glBenchFileExists(base + ".mesh")) return base + ".mesh";
#endif
    return std::string();
}

// osmesa_bench's median frame time in ms over `frames` frames of the scene at
// width x height; negative when it is not built or failed.
inline double osmesaBenchFrameMs(const std::string &mesh, int width, int height, int frames) {
#ifdef QUARN_BENCH_OSMESA_PROGRAM
    if (mesh.empty() || mesh.find('\'') != std::string::npos) return -1;
    const std::string cmd = std::string("'" QUARN_BENCH_OSMESA_PROGRAM "' '") + mesh + "' --width " +
                            std::to_string(width) + " --height " + std::to_string(height) + " --frames " +
                            std::to_string(frames) + " 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return -1;
    char line[512];
    double ms = -1;
    while (std::fgets(line, sizeof line, p))
        if (const char *t = std::strstr(line, "frame_ms median ")) ms = std::atof(t + 16);
    return pclose(p) == 0 ? ms : -1;
#else
    (void)mesh, (void)width, (void)height, (void)frames;
    return -1;
#endif
}

// Times `frame` (a callable answering true when its frame worked) in each
// iteration as the benchmark's manual time, with osmesa_bench's median frame
// of the `triangles` scene at width x height measured before and after our
// frames; counters ours_ms, peer_ms (mean of the two medians) and ratio =
// ours / peer. Without a scene or a peer only ours_ms is given, and the label
// says why.
template <class Frame>
void glBenchAgainstOsmesa(benchmark::State &state, long triangles, int width, int height, Frame &&frame) {
    const std::string scene = glBenchScene(triangles);
    const double before = osmesaBenchFrameMs(scene, width, height, 11);
    double total = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const bool ok = frame();
        const double dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (!ok) {
            state.SkipWithError("our frame failed");
            return;
        }
        total += dt;
        state.SetIterationTime(dt);
    }
    if (state.iterations() == 0) return;
    const double after = osmesaBenchFrameMs(scene, width, height, 11);
    const double ours = total / (double)state.iterations() * 1e3;
    state.counters["ours_ms"] = ours;
    if (before > 0 && after > 0) {
        const double peer = (before + after) / 2;
        state.counters["peer_ms"] = peer;
        state.counters["ratio"] = ours / peer;
    } else {
        state.SetLabel(scene.empty() ? "no scene file: ratio not measured" : "osmesa_bench missing or failed");
    }
}

} // namespace quarnbench

#endif
