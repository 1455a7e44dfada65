// TIFF and EPS files of RGB images (4096 x 4096 and 640 x 480): written and
// read through the kernel's TIFF driver, each timed against libtiff doing the
// same work directly, and written as Encapsulated PostScript.
#include <benchmark/benchmark.h>
#include <string.h>
#include <tiffio.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "paired.h"
#include "quarn/ridriver.h"
#include "quarn/ridrvps.h"
#include "quarn/ridrvtif.h"
#include "quarn/riimage.h"
#include "quarn/risystem.h"

namespace {

// SIZE is both the side of the square picture and the row stride of its buffer: smaller images
// reuse the top-left part, so row y starts at y * SIZE * 3 bytes whatever the width written.
constexpr int SIZE = 4096;

struct Setup {
    std::vector<RtNat8> pixels;
    std::string dir;
    RtDriver *tif = nullptr, *ps = nullptr;
    // The driver modules are installed between initialising and starting the system, and the
    // drivers are looked up by name after that. The buffer takes 4096 * 4096 * 3 = 50,331,648
    // bytes.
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
        // Set once for the whole run, since the read benchmark also gives the kernel an LZW file
        // written by libtiff.
        if (tif) tif->setControl(RI_CONTROL_TIFF_ENABLE_LZW, &on);
        // A picture with smooth areas and edges, as a render gives.
        for (int y = 0; y < SIZE; ++y)
            for (int x = 0; x < SIZE; ++x) {
                RtNat8 *p = &pixels[((size_t)y * SIZE + x) * 3];
                // Dividing by 16 maps 0..4095 onto 0..255, so both ramps cross the full byte range
                // without wrapping.
                p[0] = (RtNat8)(x / 16);
                p[1] = (RtNat8)(y / 16);
                // A checkerboard of 256-pixel squares supplies the edges: (256, 0) gives an odd
                // sum and 200, (256, 256) an even one and 40.
                p[2] = ((x / 256 + y / 256) & 1) ? 200 : 40;
            }
        // mkdtemp fills in the X's in place, so the pattern must be a writable array. If it fails,
        // the files go straight into /tmp.
        char pattern[] = "/tmp/quarn_bench_tiff_XXXXXX";
        dir = mkdtemp(pattern) ? pattern : "/tmp";
    }
    ~Setup() {
        std::string cmd = "rm -rf '" + dir + "'";
        // Only a directory made for this run is deleted; the shared /tmp of the fallback must
        // stay.
        if (dir != "/tmp") (void)!system(cmd.c_str());
    }
    std::string path(const char *name) const { return dir + "/" + name; }
};

// Built at the first call and kept until exit. The benchmarks call it before their timed loops,
// which keeps the picture's construction out of the measurements.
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

// The value travels in n32 whatever the type tag, so the same helper also sets boolean controls.
void setEnum(RtDriver *d, RtControlId id, RtNat32 n, RtType type = RI_TYPE_ENUM) {
    RtData v;
    memset(&v, 0, sizeof v);
    v.type = type;
    v.u.n32 = n;
    RiDriverSetControl(d, id, &v);
}

// Writes the image (w x h, the top-left of the picture) through a file
// driver into the file.
bool writeThrough(RtDriver *d, const std::string &name, int w = SIZE, int h = SIZE) {
    Setup &s = setup();
    FILE *f = fopen(name.c_str(), "w+b");
    if (!f) return false;
    setPointer(d, RI_CONTROL_DRIVER_FILE, f);
    RtStatus status = RiDriverDisplayBegin(d);
    // The bounds are inclusive: a width of 640 is passed as 0..639.
    status |= RiDriverImageBegin(d, 0, w - 1, 0, h - 1);
    for (int y = 0; y < h; ++y) status |= RiDriverScanRGBNat8(d, y, &s.pixels[(size_t)y * SIZE * 3]);
    status |= RiDriverImageEnd(d);
    status |= RiDriverDisplayEnd(d);
    // Takes the stream away from the driver before it is closed, so that the shared driver does
    // not keep a dangling pointer into the next run.
    setPointer(d, RI_CONTROL_DRIVER_FILE, nullptr);
    fclose(f);
    return !RI_STATUS_FAILED(status);
}

bool writeLibtiff(const std::string &name, uint16_t compression, int rowsPerStrip, int w = SIZE, int h = SIZE) {
    Setup &s = setup();
    TIFF *t = TIFFOpen(name.c_str(), "w");
    if (!t) return false;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    // With 16 rows per strip, 480 rows make 30 strips; with 1, each row is a strip of its own.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    bool ok = true;
    // After the first failed row the rest are skipped, but the file is still closed.
    for (int y = 0; y < h; ++y)
        ok = ok && TIFFWriteScanline(t, &s.pixels[(size_t)y * SIZE * 3], (uint32_t)y, 0) == 1;
    TIFFClose(t);
    return ok;
}

// libtiff reading a file into a freshly allocated buffer, as our read
// returns a new image.
bool readLibtiff(const std::string &name) {
    TIFF *t = TIFFOpen(name.c_str(), "r");
    if (!t) return false;
    uint32_t w = 0, h = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    // The size assumes three interleaved 8-bit samples per pixel, the layout writeLibtiff
    // produces.
    std::unique_ptr<RtNat8[]> image(new RtNat8[(size_t)w * h * 3]);
    bool ok = true;
    // Rows are read in ascending order, which lets libtiff decode a compressed strip straight
    // through.
    for (uint32_t y = 0; y < h && ok; ++y) ok = TIFFReadScanline(t, &image[(size_t)y * w * 3], y, 0) == 1;
    TIFFClose(t);
    benchmark::DoNotOptimize(image.get());
    return ok;
}

// Freeing the image is part of the timed work, as freeing the buffer is in readLibtiff.
bool readOurs(const std::string &name) {
    RtImage *m = RiImageRead(name.c_str());
    if (!m) return false;
    RiImageDestroy(m);
    return true;
}

// args: width, height, compression (0 none, 1 PackBits). Goal for the
// uncompressed write: ratio <= 1.2.
void BM_TiffWriteVsLibtiff(benchmark::State &state) {
    Setup &s = setup();
    const int w = (int)state.range(0), h = (int)state.range(1);
    const bool packBits = state.range(2) != 0;
    setEnum(s.tif, RI_CONTROL_DRIVER_COMPRESSION, packBits ? 1u : 0u);
    quarnbench::runPaired(state, [&] { return writeThrough(s.tif, s.path("ours.tif"), w, h); },
                          [&] {
                              return writeLibtiff(s.path("libtiff.tif"), packBits ? COMPRESSION_PACKBITS : COMPRESSION_NONE,
                                                  1, w, h);
                          },
                          (double)w * h * 3);
    // The driver is shared and the setting outlasts this benchmark; the read benchmark relies on
    // it being 0 for its uncompressed file.
    setEnum(s.tif, RI_CONTROL_DRIVER_COMPRESSION, 0);
}
BENCHMARK(BM_TiffWriteVsLibtiff)
    ->Args({SIZE, SIZE, 0})->Args({640, 480, 0})->Args({SIZE, SIZE, 1})->Args({640, 480, 1})
    ->UseManualTime()->Unit(benchmark::kMillisecond);

// args: width, height, file (0 our own uncompressed file, 1 libtiff's LZW
// file with strips of 16 rows). Goal: ratio <= 1.2.
void BM_TiffReadVsLibtiff(benchmark::State &state) {
    Setup &s = setup();
    const int w = (int)state.range(0), h = (int)state.range(1);
    const bool lzw = state.range(2) != 0;
    const std::string name = s.path(lzw ? "lzw.tif" : "read.tif");
    // The input is written once, before timing, and both sides then read that same file.
    if (!(lzw ? writeLibtiff(name, COMPRESSION_LZW, 16, w, h) : writeThrough(s.tif, name, w, h)))
        return state.SkipWithError("write failed");
    quarnbench::runPaired(state, [&] { return readOurs(name); }, [&] { return readLibtiff(name); },
                          (double)w * h * 3);
}
BENCHMARK(BM_TiffReadVsLibtiff)
    ->Args({SIZE, SIZE, 0})->Args({640, 480, 0})->Args({SIZE, SIZE, 1})->Args({640, 480, 1})
    ->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_EpsWrite(benchmark::State &state) {
    Setup &s = setup();
    setEnum(s.ps, RI_CONTROL_PS_EPS, 1, RI_TYPE_BOOLEAN);
    for (auto _ : state) writeThrough(s.ps, s.path("ours.eps"));
    // The default full-size picture is written each time, so an iteration counts 50,331,648 bytes
    // of pixels, not the size of the EPS file.
    state.SetBytesProcessed((int64_t)state.iterations() * SIZE * SIZE * 3);
}
BENCHMARK(BM_EpsWrite)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace
