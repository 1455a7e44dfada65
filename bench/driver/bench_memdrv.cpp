// The in-memory image driver: RGB scan lines written into an image through
// the driver calls, and filled convex polygons rasterised into it, both
// counted in pixels per second.
#include <benchmark/benchmark.h>
#include <string.h>

#include <cmath>
#include <vector>

#include "paired.h"
#include "quarn/ridriver.h"
#include "quarn/riimage.h"
#include "quarn/risystem.h"

namespace {

// A running kernel with the driver module, an image of the given size and
// bits, and the image driver open on it.
struct Target {
    RtDriver *img = nullptr;
    RtImage *image = nullptr;
    Target(RtNat32 width, RtNat32 height, RtNat32 bits) {
        RiSystemInitialise();
        RiInstallModule(RiEntryDriver);
        RiSystemStart();
        img = RiDriverFindFromName(RI_DRIVER_NAME_IMAGE);
        image = RiImageCreate();
        image->width = width;
        image->height = height;
        image->bitsPerPixel = bits;
        image->format = bits == 8 ? 2 : 0; // 8-bit images are of the 8-bit format
        RiImageAllocateData(image);
        RtData off;
        memset(&off, 0, sizeof off);
        off.type = RI_TYPE_BOOLEAN;
        RiControlSet(RI_CONTROL_DRIVER_CLEAR, &off);
        RiDriverDisplayBegin(img);
        RtData ptr;
        memset(&ptr, 0, sizeof ptr);
        ptr.type = RI_TYPE_GENERICPTR;
        ptr.u.ptr = image;
        RiDriverSetControl(img, RI_CONTROL_DRIVER_IMAGE, &ptr);
        RiDriverImageBegin(img, 0, (RtInt32)width - 1, 0, (RtInt32)height - 1);
    }
    ~Target() {
        RiDriverImageEnd(img);
        RiDriverDisplayEnd(img);
        RiImageDestroy(image);
        RiSystemTerminate();
    }
};

// The rows of one image, begun and ended, through the image driver.
bool writeRows(RtDriver *img, RtImage *image, const std::vector<RtNat8> &row) {
    RtData ptr;
    memset(&ptr, 0, sizeof ptr);
    ptr.type = RI_TYPE_GENERICPTR;
    ptr.u.ptr = image;
    RtStatus status = RiDriverSetControl(img, RI_CONTROL_DRIVER_IMAGE, &ptr);
    status |= RiDriverImageBegin(img, 0, (RtInt32)image->width - 1, 0, (RtInt32)image->height - 1);
    for (RtInt32 y = 0; y < (RtInt32)image->height; ++y) status |= RiDriverScanRGBNat8(img, y, row.data());
    status |= RiDriverImageEnd(img);
    benchmark::DoNotOptimize(image->data[0]);
    return !RI_STATUS_FAILED(status);
}

// RGB rows into a 32-bit image against the same rows into a 24-bit image
// (goal: ratio <= 2). arg: width.
void BM_ScanRGBRows32Vs24(benchmark::State &state) {
    const RtNat32 width = (RtNat32)state.range(0), height = 256;
    Target t(width, height, 24);
    RtImage *wide = RiImageCreate();
    wide->width = width;
    wide->height = height;
    wide->bitsPerPixel = 32;
    RiImageAllocateData(wide);
    std::vector<RtNat8> row(width * 3);
    for (size_t i = 0; i < row.size(); ++i) row[i] = (RtNat8)(i * 7);
    quarnbench::runPaired(state, [&] { return writeRows(t.img, wide, row); },
                          [&] { return writeRows(t.img, t.image, row); });
    RiImageDestroy(wide);
    state.SetItemsProcessed(state.iterations() * width * height);
}
BENCHMARK(BM_ScanRGBRows32Vs24)->Arg(640)->Arg(4096)->UseManualTime()->Unit(benchmark::kMicrosecond);


void BM_FilledPolygon(benchmark::State &state) {
    const RtNat32 size = 1024, bits = (RtNat32)state.range(0);
    const int sides = (int)state.range(1);
    Target t(size, size, bits);
    const RtNat8 colour[3] = {200, 100, 50};
    RiDriverColourRGBNat8(t.img, colour);
    // A regular polygon of the given sides inscribed in a circle of radius
    // 400 about the image centre, clockwise on screen.
    std::vector<RtInt32> xy;
    for (int k = 0; k < sides; ++k) {
        double a = 2 * M_PI * k / sides;
        xy.push_back((RtInt32)std::lround(512 + 400 * std::cos(a)));
        xy.push_back((RtInt32)std::lround(512 + 400 * std::sin(a)));
    }
    std::vector<const RtInt32 *> points;
    for (int k = 0; k < sides; ++k) points.push_back(&xy[2 * k]);
    const void *lists[2] = {points.data(), nullptr};
    // Pixels one fill covers, counted once from the image.
    memset(t.image->data, 0, (size_t)t.image->rowSize * size);
    RiDriverImagePrimitive(t.img, 0x600, sides, (void *)lists);
    int64_t filled = 0;
    const RtNat32 bpp = (bits + 7) / 8;
    for (RtNat32 i = 0; i < size * size; ++i) filled += t.image->data[(size_t)i * bpp] != 0;
    for (auto _ : state) benchmark::DoNotOptimize(RiDriverImagePrimitive(t.img, 0x600, sides, (void *)lists));
    state.SetItemsProcessed(state.iterations() * filled);
}
BENCHMARK(BM_FilledPolygon)->Args({24, 6})->Args({24, 64})->Args({8, 64})->Args({32, 64});

} // namespace
