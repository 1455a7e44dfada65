// BMP and TGA files: a 4096 x 4096 RGB image written through the file
// drivers and read back through the driver module, counted in bytes of
// pixels per second. TGA is written both plain and run-length encoded.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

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

bool writeImage(RtDriver *d, const std::string &name) {
    FILE *f = fopen(name.c_str(), "wb");
    if (!f) return false;
    RtData v;
    memset(&v, 0, sizeof v);
    v.type = RI_TYPE_GENERICPTR;
    v.u.ptr = f;
    RiDriverSetControl(d, RI_CONTROL_DRIVER_FILE, &v);
    RtStatus status = RiDriverDisplayBegin(d);
    status |= RiDriverImageBegin(d, 0, SIZE - 1, 0, SIZE - 1);
    const std::vector<RtNat8> &rgb = pixels();
    for (int y = 0; y < SIZE; ++y) status |= RiDriverScanRGBNat8(d, y, &rgb[(size_t)y * SIZE * 3]);
    status |= RiDriverImageEnd(d);
    status |= RiDriverDisplayEnd(d);
    v.u.ptr = nullptr;
    RiDriverSetControl(d, RI_CONTROL_DRIVER_FILE, &v);
    fclose(f);
    return status == 0;
}

void write(benchmark::State &state, const char *driver, const char *suffix, int compression) {
    kernel();
    RtDriver *d = RiDriverFindFromName(driver);
    if (!d) {
        state.SkipWithError("driver missing");
        return;
    }
    if (compression >= 0) setCompression(d, (RtNat32)compression);
    const std::string name = fileName(suffix);
    pixels();
    for (auto _ : state)
        if (!writeImage(d, name)) state.SkipWithError("write failed");
    unlink(name.c_str());
    state.SetBytesProcessed((int64_t)state.iterations() * SIZE * SIZE * 3);
}

void read(benchmark::State &state, const char *driver, const char *suffix, int compression) {
    kernel();
    RtDriver *d = RiDriverFindFromName(driver);
    if (!d) {
        state.SkipWithError("driver missing");
        return;
    }
    if (compression >= 0) setCompression(d, (RtNat32)compression);
    const std::string name = fileName(suffix);
    if (!writeImage(d, name)) {
        state.SkipWithError("write failed");
        return;
    }
    for (auto _ : state) {
        FILE *f = fopen(name.c_str(), "rb");
        RtImage *m = f ? RiImageReadFromFile(f, name.c_str()) : nullptr;
        if (f) fclose(f);
        if (!m) {
            state.SkipWithError("read failed");
            break;
        }
        RiImageDestroy(m);
    }
    unlink(name.c_str());
    state.SetBytesProcessed((int64_t)state.iterations() * SIZE * SIZE * 3);
}

void BM_BmpWrite(benchmark::State &state) { write(state, "ridrvbmp", ".bmp", -1); }
void BM_BmpRead(benchmark::State &state) { read(state, "ridrvbmp", ".bmp", -1); }
void BM_TgaWritePlain(benchmark::State &state) { write(state, "ridrvtga", ".tga", 0); }
void BM_TgaReadPlain(benchmark::State &state) { read(state, "ridrvtga", ".tga", 0); }
void BM_TgaWriteRunLength(benchmark::State &state) { write(state, "ridrvtga", ".tga", 1); }
void BM_TgaReadRunLength(benchmark::State &state) { read(state, "ridrvtga", ".tga", 1); }

BENCHMARK(BM_BmpWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BmpRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TgaWritePlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TgaReadPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TgaWriteRunLength)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TgaReadRunLength)->Unit(benchmark::kMillisecond);

} // namespace
