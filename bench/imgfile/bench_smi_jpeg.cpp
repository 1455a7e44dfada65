// Writing and reading a 4096 x 4096 RGB image as ".smi" and as JPEG through
// the image-file drivers, next to libjpeg called directly for the same JPEG
// work (quality 85, the stdio destination and source).
//
// The picture is a flat-shaded one: blocks of one colour (runs for ".smi")
// over a smooth gradient (detail for JPEG).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "quarn/ridriver.h"
#include "quarn/ridrvsmi.h"
#include "quarn/riimage.h"
#include "quarn/risystem.h"

namespace {

constexpr RtNat32 SIDE = 4096;

struct Kernel {
    RtDriver *smi = nullptr;
    RtDriver *jpg = nullptr;
    RtImage *image = nullptr;
    std::string folder;

    Kernel() {
        RiSystemInitialise();
        RiSystemStart();
        RiInstallModule(RiEntryDriver);
        RiInstallModule(RiEntryDriverSmi);
        RiInstallModule(RiEntryDriverJpg);
        RiSystemStart();
        smi = RiDriverFindFromName("ridrvsmi");
        jpg = RiDriverFindFromName("ridrvjpg");
        image = RiImageCreate();
        image->width = image->height = SIDE;
        RiImageAllocateData(image);
        for (RtNat32 y = 0; y < SIDE; ++y)
            for (RtNat32 x = 0; x < SIDE; ++x) {
                RtNat8 *p = image->data + (size_t)y * image->rowSize + (size_t)x * 3;
                const bool flat = ((x / 64) + (y / 64)) % 3 != 0;
                p[0] = flat ? (RtNat8)((x / 64) * 40) : (RtNat8)(x >> 4);
                p[1] = flat ? (RtNat8)((y / 64) * 24) : (RtNat8)(y >> 4);
                p[2] = flat ? 128 : (RtNat8)((x + y) >> 5);
            }
        const char *tmp = getenv("TMPDIR");
        folder = tmp && *tmp ? tmp : "/tmp";
    }
    ~Kernel() {
        for (const char *name : {"write.smi", "read.smi", "write.jpg", "read.jpg", "direct.jpg", "direct_read.jpg"})
            std::remove(path(name).c_str());
    }
    std::string path(const char *name) const { return folder + "/quarn_bench_" + name; }
};

Kernel &kernel() {
    static Kernel k;
    return k;
}

void writeThrough(benchmark::State &state, RtDriver *driver, const char *name) {
    Kernel &k = kernel();
    const std::string p = k.path(name);
    for (auto _ : state) {
        if (RiImageWriteToFile(driver, k.image, p.c_str()) != 0) state.SkipWithError("write failed");
    }
    state.SetBytesProcessed((int64_t)state.iterations() * SIDE * SIDE * 3);
}

void readThrough(benchmark::State &state, RtDriver *driver, const char *name) {
    Kernel &k = kernel();
    const std::string p = k.path(name);
    if (RiImageWriteToFile(driver, k.image, p.c_str()) != 0) {
        state.SkipWithError("write failed");
        return;
    }
    for (auto _ : state) {
        FILE *f = fopen(p.c_str(), "rb");
        RtImage *m = f ? RiImageReadFromFile(f, p.c_str()) : nullptr;
        if (!m) state.SkipWithError("read failed");
        RiImageDestroy(m);
        if (f) fclose(f);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * SIDE * SIDE * 3);
}

void BM_SmiWrite(benchmark::State &state) { writeThrough(state, kernel().smi, "write.smi"); }
void BM_SmiRead(benchmark::State &state) { readThrough(state, kernel().smi, "read.smi"); }
void BM_JpegDriverWrite(benchmark::State &state) { writeThrough(state, kernel().jpg, "write.jpg"); }
void BM_JpegDriverRead(benchmark::State &state) { readThrough(state, kernel().jpg, "read.jpg"); }

void BM_JpegLibraryWrite(benchmark::State &state) {
    Kernel &k = kernel();
    const std::string p = k.path("direct.jpg");
    for (auto _ : state) {
        FILE *f = fopen(p.c_str(), "wb");
        jpeg_compress_struct c;
        jpeg_error_mgr err;
        c.err = jpeg_std_error(&err);
        jpeg_create_compress(&c);
        jpeg_stdio_dest(&c, f);
        c.image_width = c.image_height = SIDE;
        c.input_components = 3;
        c.in_color_space = JCS_RGB;
        jpeg_set_defaults(&c);
        jpeg_set_quality(&c, 85, TRUE);
        jpeg_start_compress(&c, TRUE);
        for (RtNat32 y = 0; y < SIDE; ++y) {
            JSAMPROW row = k.image->data + (size_t)y * k.image->rowSize;
            jpeg_write_scanlines(&c, &row, 1);
        }
        jpeg_finish_compress(&c);
        jpeg_destroy_compress(&c);
        fclose(f);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * SIDE * SIDE * 3);
}

void BM_JpegLibraryRead(benchmark::State &state) {
    Kernel &k = kernel();
    const std::string p = k.path("direct_read.jpg");
    if (RiImageWriteToFile(k.jpg, k.image, p.c_str()) != 0) {
        state.SkipWithError("write failed");
        return;
    }
    std::vector<RtNat8> pixels((size_t)SIDE * SIDE * 3);
    for (auto _ : state) {
        FILE *f = fopen(p.c_str(), "rb");
        jpeg_decompress_struct d;
        jpeg_error_mgr err;
        d.err = jpeg_std_error(&err);
        jpeg_create_decompress(&d);
        jpeg_stdio_src(&d, f);
        jpeg_read_header(&d, TRUE);
        jpeg_start_decompress(&d);
        while (d.output_scanline < d.output_height) {
            JSAMPROW row = pixels.data() + (size_t)d.output_scanline * SIDE * 3;
            jpeg_read_scanlines(&d, &row, 1);
        }
        jpeg_finish_decompress(&d);
        jpeg_destroy_decompress(&d);
        fclose(f);
        benchmark::DoNotOptimize(pixels.data());
    }
    state.SetBytesProcessed((int64_t)state.iterations() * SIDE * SIDE * 3);
}

BENCHMARK(BM_SmiWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmiRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegDriverWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegLibraryWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegDriverRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegLibraryRead)->Unit(benchmark::kMillisecond);

} // namespace
