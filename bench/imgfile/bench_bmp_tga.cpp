// BMP and TGA files: RGB images of 4096 x 4096 and 640 x 480 written through
// the file drivers and read back through the driver module, each read timed
// against a write of the same image. TGA is written both plain and
// run-length encoded.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "paired.h"
#include "quarn/ridriver.h"
#include "quarn/riimage.h"
#include "quarn/risystem.h"

namespace {

constexpr int SIZE = 4096;

// A running kernel with the driver module and both file drivers (started
// once; a kernel another benchmark of this program started is used as it is).
void kernel() {
    static bool started = false;
    if (started) return;
    started = true;
    if (!RiDriverFindFromName(RI_DRIVER_NAME_IMAGE)) {
        RiSystemInitialise();
        RiInstallModule(RiEntryDriver);
    }
    if (!RiDriverFindFromName("ridrvbmp")) RiInstallModule(RiEntryDriverBmp);
    if (!RiDriverFindFromName("ridrvtga")) RiInstallModule(RiEntryDriverTga);
    RiSystemStart();
}

// Rows of a picture with smooth areas and noise, so run-length coding meets
// both runs and raw packets.
const std::vector<RtNat8> &pixels() {
    static std::vector<RtNat8> rgb;
    if (rgb.empty()) {
        rgb.resize((size_t)SIZE * SIZE * 3);
        std::mt19937 random(7);
        for (int y = 0; y < SIZE; ++y)
            for (int x = 0; x < SIZE; ++x) {
                RtNat8 *p = &rgb[((size_t)y * SIZE + x) * 3];
                const bool noisy = ((x / 256) + (y / 256)) & 1;
                p[0] = noisy ? (RtNat8)random() : (RtNat8)(x / 64);
                p[1] = noisy ? (RtNat8)random() : (RtNat8)(y / 64);
                p[2] = noisy ? (RtNat8)random() : 128;
            }
    }
    return rgb;
}

std::string fileName(const char *suffix) {
    return "/tmp/quarn_bench_" + std::to_string(getpid()) + suffix;
}

RtStatus setCompression(RtDriver *d, RtNat32 on) {
    RtData v;
    memset(&v, 0, sizeof v);
    v.type = RI_TYPE_ENUM;
    v.u.n32 = on;
    return d->setControl(RI_CONTROL_DRIVER_COMPRESSION, &v);
}

bool writeImage(RtDriver *d, const std::string &name, int w, int h) {
    FILE *f = fopen(name.c_str(), "wb");
    if (!f) return false;
    RtData v;
    memset(&v, 0, sizeof v);
    v.type = RI_TYPE_GENERICPTR;
    v.u.ptr = f;
    RiDriverSetControl(d, RI_CONTROL_DRIVER_FILE, &v);
    RtStatus status = RiDriverDisplayBegin(d);
    status |= RiDriverImageBegin(d, 0, w - 1, 0, h - 1);
    const std::vector<RtNat8> &rgb = pixels();
    for (int y = 0; y < h; ++y) status |= RiDriverScanRGBNat8(d, y, &rgb[(size_t)y * SIZE * 3]);
    status |= RiDriverImageEnd(d);
    status |= RiDriverDisplayEnd(d);
    v.u.ptr = nullptr;
    RiDriverSetControl(d, RI_CONTROL_DRIVER_FILE, &v);
    fclose(f);
    return status == 0;
}

// Reading a file back through the driver module against writing the same
// image with the same driver (goal: a read at least half as fast as a
// write, ratio <= 2). args: width, height.
void readVsWrite(benchmark::State &state, const char *driver, const char *suffix, int compression) {
    kernel();
    RtDriver *d = RiDriverFindFromName(driver);
    if (!d) return state.SkipWithError("driver missing");
    if (compression >= 0) setCompression(d, (RtNat32)compression);
    const int w = (int)state.range(0), h = (int)state.range(1);
    const std::string in = fileName(suffix), out = fileName((std::string("w") + suffix).c_str());
    if (!writeImage(d, in, w, h)) return state.SkipWithError("write failed");
    auto read = [&] {
        FILE *f = fopen(in.c_str(), "rb");
        RtImage *m = f ? RiImageReadFromFile(f, in.c_str()) : nullptr;
        if (f) fclose(f);
        if (!m) return false;
        RiImageDestroy(m);
        return true;
    };
    quarnbench::runPaired(state, read, [&] { return writeImage(d, out, w, h); }, (double)w * h * 3);
    unlink(in.c_str());
    unlink(out.c_str());
}

void BM_BmpReadVsWrite(benchmark::State &state) { readVsWrite(state, "ridrvbmp", ".bmp", -1); }
void BM_TgaPlainReadVsWrite(benchmark::State &state) { readVsWrite(state, "ridrvtga", ".tga", 0); }
void BM_TgaRunLengthReadVsWrite(benchmark::State &state) { readVsWrite(state, "ridrvtga", ".tga", 1); }

#define SIZES ->Args({SIZE, SIZE})->Args({640, 480})->UseManualTime()->Unit(benchmark::kMillisecond)
BENCHMARK(BM_BmpReadVsWrite) SIZES;
BENCHMARK(BM_TgaPlainReadVsWrite) SIZES;
BENCHMARK(BM_TgaRunLengthReadVsWrite) SIZES;

} // namespace
