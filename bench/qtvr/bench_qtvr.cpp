// Movie writing: a 36 x 19 object movie at 320 x 240 whose frames come from
// the frame callback (no render), next to Debian's cjpeg encoding the same
// 684 frames from PPM (stacked into three pictures of 228 frames, the
// tallest a JPEG can be, so that process start-up is paid three times); and the time to assemble and tile the default 2496-wide
// panorama (32 strips from the callback, 24 JPEG tiles).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "paired.h"
#include "quarn/ridriver.h"
#include "quarn/ridrvsmi.h"
#include "quarn/riimage.h"
#include "quarn/riqtvr.h"
#include "quarn/risystem.h"
#include "quarn/riview.h"

namespace {

// FRAMES is the 36 x 19 views of the object movie and must stay divisible by 3, because the
// constructor splits the frames evenly over the PARTS files.
constexpr RtNat32 W = 320, H = 240, FRAMES = 684;
const char *const PARTS[3] = {"frames0.ppm", "frames1.ppm", "frames2.ppm"};

// One smooth picture per frame, made once.
std::vector<std::vector<RtNat8>> &pictures() {
    // Filled once by the Kernel constructor with FRAMES entries of W * H * 3 = 230,400 bytes;
    // copyFrame indexes it, so kernel() has to run first.
    static std::vector<std::vector<RtNat8>> all;
    return all;
}

RtStatus copyFrame(RtImage *image, RtNat32 frame, RtNat32) {
    // Frame numbers are taken as starting at 1: frame 1 reads entry 0, frame 684 entry 683, and
    // 685 wraps back to entry 0.
    const std::vector<RtNat8> &p = pictures()[(frame - 1) % FRAMES];
    // Both loops stop at the smaller of image and picture, so a size mismatch can't run past
    // either; rows are stepped by rowSize because the image's rows may be padded.
    for (RtNat32 y = 0; y < image->height && y < H; ++y)
        std::memcpy(image->data + (size_t)y * image->rowSize, p.data() + (size_t)y * W * 3,
                    (size_t)std::min(image->width, W) * 3);
    return 0;
}

// Computes its pixels from the coordinates alone, so it fits whatever strip size the image has;
// the frame number makes neighbouring strips differ.
RtStatus paintStrip(RtImage *image, RtNat32 frame, RtNat32) {
    for (RtNat32 y = 0; y < image->height; ++y) {
        RtNat8 *row = image->data + (size_t)y * image->rowSize;
        for (RtNat32 x = 0; x < image->width; ++x) {
            // The cast keeps the low 8 bits: x = 250 in frame 4 gives 262, stored as 6.
            row[x * 3] = (RtNat8)(x + frame * 3);
            row[x * 3 + 1] = (RtNat8)(y * 2);
            row[x * 3 + 2] = (RtNat8)((x ^ y) + frame);
        }
    }
    return 0;
}

struct Kernel {
    std::string folder;
    Kernel() {
        RiSystemInitialise();
        RiSystemStart();
        RiInstallModule(RiEntryDriver);
        RiInstallModule(RiEntryDriverJpg);
        RiInstallModule(RiEntryView);
        RiInstallModule(RiEntryQuickTimeVR);
        RiSystemStart();
        const char *tmp = getenv("TMPDIR");
        // An empty TMPDIR counts as unset; otherwise path() would build names in the root
        // directory.
        folder = tmp && *tmp ? tmp : "/tmp";
        for (RtNat32 k = 0; k < FRAMES; ++k) {
            std::vector<RtNat8> p((size_t)W * H * 3);
            for (RtNat32 y = 0; y < H; ++y)
                for (RtNat32 x = 0; x < W; ++x) {
                    RtNat8 *q = &p[((size_t)y * W + x) * 3];
                    // The sine keeps the value within 28 to 228, so the cast to a byte can't wrap.
                    q[0] = (RtNat8)(128 + 100 * std::sin(x / 37.0 + k * 0.3));
                    q[1] = (RtNat8)(128 + 100 * std::cos(y / 53.0 + k * 0.1));
                    q[2] = (RtNat8)((x / 7 + y / 11 + k * 9) & 0xFF);
                }
            pictures().push_back(std::move(p));
        }
        // The peer's input: the frames stacked into three PPMs.
        for (RtNat32 part = 0; part < 3; ++part) {
            FILE *f = fopen(path(PARTS[part]).c_str(), "wb");
            fprintf(f, "P6\n%u %u\n255\n", W, H * FRAMES / 3);
            // Part 1, for example, takes frames 228 up to but not including 456, which matches the
            // 240 * 684 / 3 = 54,720 rows in its header.
            for (RtNat32 k = part * FRAMES / 3; k < (part + 1) * FRAMES / 3; ++k)
                fwrite(pictures()[k].data(), 1, pictures()[k].size(), f);
            // Closing flushes the buffered pixels, which the separate cjpeg process needs to find
            // on disk.
            fclose(f);
        }
    }
    ~Kernel() {
        for (const char *name : PARTS) std::remove(path(name).c_str());
        for (const char *name : {"frames.jpg", "object.mov", "pano.mov"}) std::remove(path(name).c_str());
    }
    std::string path(const char *name) const { return folder + "/quarn_bench_qtvr_" + name; }
};

// Built on the first call, which both benchmarks make before their timed work, and destroyed at
// program exit, when the temporary files are removed.
Kernel &kernel() {
    static Kernel k;
    return k;
}

void setView(RtNat32 w, RtNat32 h) {
    const RtPoint from = {0, -10, 0}, to = {0, 0, 0};
    const RtVector up = {0, 0, 1};
    RiViewSetPinhole(nullptr, from, to, up, RI_VIEW_PERSPECTIVE, 90);
    RiViewSetResolution(nullptr, w, h, 1.0);
    RiViewEvaluate(nullptr);
}

void BM_ObjectMovieVsCjpeg(benchmark::State &state) {
    Kernel &k = kernel();
    setView(W, H);
    // Each benchmark installs its own frame callback before writing, since the other one may have
    // run earlier.
    RiCallBackSet(RI_CALLBACK_QTVR_FRAME, (RtFunc)copyFrame);
    const std::string movie = k.path("object.mov"), jpg = k.path("frames.jpg");
    std::string cjpeg;
    // Joined with " && ", so one failing cjpeg fails the whole command; the three runs overwrite
    // the same output file.
    for (const char *part : PARTS)
        cjpeg += std::string(cjpeg.empty() ? "" : " && ") + "cjpeg -quality 85 -outfile '" + jpg + "' '" + k.path(part) + "'";
    quarnbench::runPaired(
        state,
        [&] {
            FILE *f = fopen(movie.c_str(), "wb");
            return f && RiQuickTimeVRObjectMovie(f) == 0;
        },
        [&] { return std::system(cjpeg.c_str()) == 0; }, (double)W * H * 3 * FRAMES);
}

void BM_DefaultPanorama(benchmark::State &state) {
    Kernel &k = kernel();
    setView(64, 48);
    RiCallBackSet(RI_CALLBACK_QTVR_FRAME, (RtFunc)paintStrip);
    const std::string movie = k.path("pano.mov");
    for (auto _ : state) {
        FILE *f = fopen(movie.c_str(), "wb");
        if (!f || RiQuickTimeVRPanoramicMovie(f) != 0) {
            state.SkipWithError("the panoramic movie failed");
            return;
        }
    }
}

BENCHMARK(BM_ObjectMovieVsCjpeg)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_DefaultPanorama)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
