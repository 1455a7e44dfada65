// TIFF and EPS files of a 4096 x 4096 RGB image: written and read through the
// kernel's TIFF driver next to libtiff doing the same work directly, and
// written as Encapsulated PostScript. Counted in image bytes per second.
#include <benchmark/benchmark.h>
#include <string.h>
#include <tiffio.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "quarn/ridriver.h"
#include "quarn/ridrvps.h"
#include "quarn/ridrvtif.h"
#include "quarn/riimage.h"
#include "quarn/risystem.h"

namespace {

constexpr int SIZE = 4096;

struct Setup {
    std::vector<RtNat8> pixels;
    std::string dir;
    RtDriver *tif = nullptr, *ps = nullptr;
    Setup() : pixels((size_t)SIZE * SIZE * 3) {
        RiSystemInitialise();
        RiInstallModule(RiEntryDriver);
        RiInstallModule(RiEntryDriverTif);
        RiInstallModule(RiEntryDriverPs);
        RiSystemStart();
        tif = RiDriverFindFromName("ridrvtif");
        ps = RiDriverFindFromName("ridrvps");
        RtData on;
        memset(&on, 0, sizeof on);
        on.type = RI_TYPE_NAT32;
        on.u.n32 = 1;
        if (tif) tif->setControl(RI_CONTROL_TIFF_ENABLE_LZW, &on);
        // A picture with smooth areas and edges, as a render gives.
        for (int y = 0; y < SIZE; ++y)
            for (int x = 0; x < SIZE; ++x) {
                RtNat8 *p = &pixels[((size_t)y * SIZE + x) * 3];
                p[0] = (RtNat8)(x / 16);
                p[1] = (RtNat8)(y / 16);
                p[2] = ((x / 256 + y / 256) & 1) ? 200 : 40;
            }
        char pattern[] = "/tmp/quarn_bench_tiff_XXXXXX";
        dir = mkdtemp(pattern) ? pattern : "/tmp";
    }
    ~Setup() {
        std::string cmd = "rm -rf '" + dir + "'";
        if (dir != "/tmp") (void)!system(cmd.c_str());
    }
    std::string path(const char *name) const { return dir + "/" + name; }
};

Setup &setup() {
    static Setup s;
    return s;
}

void setPointer(RtDriver *d, RtControlId id, void *p) {
    RtData v;
    memset(&v, 0, sizeof v);
    v.type = RI_TYPE_GENERICPTR;
    v.u.ptr = p;
    RiDriverSetControl(d, id, &v);
}

void setEnum(RtDriver *d, RtControlId id, RtNat32 n, RtType type = RI_TYPE_ENUM) {
    RtData v;
    memset(&v, 0, sizeof v);
    v.type = type;
    v.u.n32 = n;
    RiDriverSetControl(d, id, &v);
}

// Writes the image through a file driver into the file.
void writeThrough(RtDriver *d, const std::string &name) {
    Setup &s = setup();
    FILE *f = fopen(name.c_str(), "w+b");
    setPointer(d, RI_CONTROL_DRIVER_FILE, f);
    RiDriverDisplayBegin(d);
    RiDriverImageBegin(d, 0, SIZE - 1, 0, SIZE - 1);
    for (int y = 0; y < SIZE; ++y) RiDriverScanRGBNat8(d, y, &s.pixels[(size_t)y * SIZE * 3]);
    RiDriverImageEnd(d);
    RiDriverDisplayEnd(d);
    setPointer(d, RI_CONTROL_DRIVER_FILE, nullptr);
    fclose(f);
}

void writeLibtiff(const std::string &name, uint16_t compression, int rowsPerStrip) {
    Setup &s = setup();
    TIFF *t = TIFFOpen(name.c_str(), "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, SIZE);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, SIZE);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    for (int y = 0; y < SIZE; ++y) TIFFWriteScanline(t, &s.pixels[(size_t)y * SIZE * 3], (uint32_t)y, 0);
    TIFFClose(t);
}

void count(benchmark::State &state) {
    state.SetBytesProcessed((int64_t)state.iterations() * SIZE * SIZE * 3);
}

// arg 0: uncompressed, 1: PackBits.
void BM_TiffWriteOurs(benchmark::State &state) {
    Setup &s = setup();
    setEnum(s.tif, RI_CONTROL_DRIVER_COMPRESSION, (RtNat32)state.range(0));
    for (auto _ : state) writeThrough(s.tif, s.path("ours.tif"));
    setEnum(s.tif, RI_CONTROL_DRIVER_COMPRESSION, 0);
    count(state);
}
BENCHMARK(BM_TiffWriteOurs)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_TiffWriteLibtiff(benchmark::State &state) {
    Setup &s = setup();
    uint16_t compression = state.range(0) ? COMPRESSION_PACKBITS : COMPRESSION_NONE;
    for (auto _ : state) writeLibtiff(s.path("libtiff.tif"), compression, 1);
    count(state);
}
BENCHMARK(BM_TiffWriteLibtiff)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

// arg 0: our own uncompressed file, 1: libtiff's LZW file with strips of 16 rows.
void BM_TiffReadOurs(benchmark::State &state) {
    Setup &s = setup();
    std::string name = s.path(state.range(0) ? "lzw.tif" : "read.tif");
    if (state.range(0)) writeLibtiff(name, COMPRESSION_LZW, 16);
    else writeThrough(s.tif, name);
    for (auto _ : state) {
        RtImage *m = RiImageRead(name.c_str());
        if (!m) state.SkipWithError("read failed");
        else RiImageDestroy(m);
    }
    count(state);
}
BENCHMARK(BM_TiffReadOurs)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_TiffReadLibtiff(benchmark::State &state) {
    Setup &s = setup();
    std::string name = s.path(state.range(0) ? "lzw.tif" : "read.tif");
    if (state.range(0)) writeLibtiff(name, COMPRESSION_LZW, 16);
    else writeThrough(s.tif, name);
    std::vector<RtNat8> image((size_t)SIZE * SIZE * 3);
    for (auto _ : state) {
        TIFF *t = TIFFOpen(name.c_str(), "r");
        for (int y = 0; y < SIZE; ++y) TIFFReadScanline(t, &image[(size_t)y * SIZE * 3], (uint32_t)y, 0);
        TIFFClose(t);
        benchmark::DoNotOptimize(image.data());
    }
    count(state);
}
BENCHMARK(BM_TiffReadLibtiff)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_EpsWrite(benchmark::State &state) {
    Setup &s = setup();
    setEnum(s.ps, RI_CONTROL_PS_EPS, 1, RI_TYPE_BOOLEAN);
    for (auto _ : state) writeThrough(s.ps, s.path("ours.eps"));
    count(state);
}
BENCHMARK(BM_EpsWrite)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace
