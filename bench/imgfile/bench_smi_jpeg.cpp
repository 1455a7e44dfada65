// Writing and reading RGB images as ".smi" and as JPEG through the
// image-file drivers, at 4096 x 4096 and 640 x 480. JPEG work is compared
// with libjpeg called directly (quality 85, the stdio destination and
// source; a read decodes into a freshly allocated buffer, as ours returns a
// new image); ".smi" reads are compared with ".smi" writes of the same image.
//
// The picture is a flat-shaded one: blocks of one colour (runs for ".smi")
// over a smooth gradient (detail for JPEG).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include <jpeglib.h>

#include "paired.h"
#include "quarn/ridriver.h"
#include "quarn/ridrvsmi.h"
#include "quarn/riimage.h"
#include "quarn/risystem.h"

namespace {

using quarnbench::runPaired;

struct Kernel {
    RtDriver *smi = nullptr;
    RtDriver *jpg = nullptr;
    std::map<std::pair<RtNat32, RtNat32>, RtImage *> images;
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
        const char *tmp = getenv("TMPDIR");
        folder = tmp && *tmp ? tmp : "/tmp";
    }
    ~Kernel() {
        for (const char *name : {"write.smi", "read.smi", "write.jpg", "read.jpg", "direct.jpg"})
            std::remove(path(name).c_str());
    }
    std::string path(const char *name) const { return folder + "/quarn_bench_" + name; }

    RtImage *image(RtNat32 w, RtNat32 h) {
        RtImage *&m = images[{w, h}];
        if (m) return m;
        m = RiImageCreate();
        m->width = w;
        m->height = h;
        RiImageAllocateData(m);
        for (RtNat32 y = 0; y < h; ++y)
            for (RtNat32 x = 0; x < w; ++x) {
                RtNat8 *p = m->data + (size_t)y * m->rowSize + (size_t)x * 3;
                const bool flat = ((x / 64) + (y / 64)) % 3 != 0;
                p[0] = flat ? (RtNat8)((x / 64) * 40) : (RtNat8)(x >> 4);
                p[1] = flat ? (RtNat8)((y / 64) * 24) : (RtNat8)(y >> 4);
                p[2] = flat ? 128 : (RtNat8)((x + y) >> 5);
            }
        return m;
    }
};

Kernel &kernel() {
    static Kernel k;
    return k;
}

bool readBack(const std::string &p) {
    FILE *f = fopen(p.c_str(), "rb");
    RtImage *m = f ? RiImageReadFromFile(f, p.c_str()) : nullptr;
    if (f) fclose(f);
    if (!m) return false;
    RiImageDestroy(m);
    return true;
}

bool libjpegWrite(const RtImage *image, const std::string &p) {
    FILE *f = fopen(p.c_str(), "wb");
    if (!f) return false;
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = image->width;
    c.image_height = image->height;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 85, TRUE);
    jpeg_start_compress(&c, TRUE);
    for (RtNat32 y = 0; y < image->height; ++y) {
        JSAMPROW row = image->data + (size_t)y * image->rowSize;
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    fclose(f);
    return true;
}

bool libjpegRead(const std::string &p) {
    FILE *f = fopen(p.c_str(), "rb");
    if (!f) return false;
    jpeg_decompress_struct d;
    jpeg_error_mgr err;
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_stdio_src(&d, f);
    jpeg_read_header(&d, TRUE);
    jpeg_start_decompress(&d);
    const size_t row = (size_t)d.output_width * d.output_components;
    std::unique_ptr<JSAMPLE[]> pixels(new JSAMPLE[row * d.output_height]);
    while (d.output_scanline < d.output_height) {
        JSAMPROW at = pixels.get() + (size_t)d.output_scanline * row;
        jpeg_read_scanlines(&d, &at, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    fclose(f);
    benchmark::DoNotOptimize(pixels.get());
    return true;
}

RtImage *sized(benchmark::State &state) { return kernel().image((RtNat32)state.range(0), (RtNat32)state.range(1)); }
double bytesOf(const RtImage *m) { return (double)m->width * m->height * 3; }

// ".smi" read against ".smi" write of the same image (goal: ratio <= 2).
void BM_SmiReadVsWrite(benchmark::State &state) {
    Kernel &k = kernel();
    RtImage *m = sized(state);
    const std::string in = k.path("read.smi"), out = k.path("write.smi");
    if (RiImageWriteToFile(k.smi, m, in.c_str()) != 0) return state.SkipWithError("write failed");
    runPaired(state, [&] { return readBack(in); },
              [&] { return RiImageWriteToFile(k.smi, m, out.c_str()) == 0; }, bytesOf(m));
}

// JPEG read through the driver module, result image included, against
// libjpeg decoding the same file into a new buffer (goal: ratio <= 1.2).
void BM_JpegReadVsLibjpeg(benchmark::State &state) {
    Kernel &k = kernel();
    RtImage *m = sized(state);
    const std::string p = k.path("read.jpg");
    if (RiImageWriteToFile(k.jpg, m, p.c_str()) != 0) return state.SkipWithError("write failed");
    runPaired(state, [&] { return readBack(p); }, [&] { return libjpegRead(p); }, bytesOf(m));
}

void BM_JpegWriteVsLibjpeg(benchmark::State &state) {
    Kernel &k = kernel();
    RtImage *m = sized(state);
    const std::string ours = k.path("write.jpg"), theirs = k.path("direct.jpg");
    runPaired(state, [&] { return RiImageWriteToFile(k.jpg, m, ours.c_str()) == 0; },
              [&] { return libjpegWrite(m, theirs); }, bytesOf(m));
}

#define SIZES ->Args({4096, 4096})->Args({640, 480})->UseManualTime()->Unit(benchmark::kMillisecond)
BENCHMARK(BM_SmiReadVsWrite) SIZES;
BENCHMARK(BM_JpegReadVsLibjpeg) SIZES;
BENCHMARK(BM_JpegWriteVsLibjpeg) SIZES;

} // namespace
