// Colour conversions: RGB to HSV over a 4096 x 4096 picture, next to
// ImageMagick converting the same picture (written as a binary PPM file in
// the same run) to HSV. ImageMagick's time is that of the whole convert
// process: start, read, convert, write.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "paired.h"
#include "quarn/ricolour.h"

namespace {

constexpr int SIZE = 4096;

std::string tempDir() {
    const char *t = std::getenv("TMPDIR");
    return t && *t ? t : "/tmp";
}

// The ImageMagick 6 program itself when it is on the path, else whatever
// "convert" is.
std::string convertProgram() {
    FILE *p = popen("command -v convert-im6.q16 2>/dev/null", "r");
    char line[512] = {0};
    std::string found;
    if (p) {
        if (std::fgets(line, sizeof line, p)) found = line;
        pclose(p);
    }
    while (!found.empty() && (found.back() == '\n' || found.back() == '\r')) found.pop_back();
    return found.empty() ? "convert" : found;
}

// A picture with every hue, saturation and value present: gradients across,
// a second pattern down, grey rows now and then.
std::vector<unsigned char> makePicture() {
    std::vector<unsigned char> px((size_t)SIZE * SIZE * 3);
    unsigned seed = 12345;
    for (int y = 0; y < SIZE; ++y)
        for (int x = 0; x < SIZE; ++x) {
            seed = seed * 1664525u + 1013904223u;
            unsigned char *p = &px[((size_t)y * SIZE + x) * 3];
            p[0] = (unsigned char)(x * 255 / (SIZE - 1));
            p[1] = (unsigned char)(y * 255 / (SIZE - 1));
            p[2] = (unsigned char)(seed >> 24);
            if (y % 64 == 0) p[1] = p[2] = p[0];
        }
    return px;
}

bool writePpm(const std::string &path, const std::vector<unsigned char> &px) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    std::fprintf(f, "P6\n%d %d\n255\n", SIZE, SIZE);
    const bool ok = std::fwrite(px.data(), 1, px.size(), f) == px.size();
    return std::fclose(f) == 0 && ok;
}

void BM_RGBToHSVAgainstImageMagick(benchmark::State &state) {
    const std::vector<unsigned char> px = makePicture();
    const std::string in = tempDir() + "/bench_colour_in.ppm", out = tempDir() + "/bench_colour_hsv.ppm";
    if (!writePpm(in, px)) {
        state.SkipWithError("cannot write the picture");
        return;
    }
    std::vector<double> rgb(px.size()), hsv(px.size());
    for (size_t i = 0; i < px.size(); ++i) rgb[i] = px[i] / 255.0;
    const std::string cmd = convertProgram() + " " + in + " -colorspace HSV " + out + " 2>/dev/null";
    quarnbench::runPaired(
        state,
        [&] {
            const double *s = rgb.data();
            double *d = hsv.data();
            for (size_t i = 0; i < rgb.size(); i += 3) RiColourRGBFloatToHSV(s + i, d + i);
            benchmark::DoNotOptimize(hsv.data());
            benchmark::ClobberMemory();
            return true;
        },
        [&] { return std::system(cmd.c_str()) == 0; }, (double)px.size());
    state.counters["pixels"] = (double)SIZE * SIZE;
    std::remove(in.c_str());
    std::remove(out.c_str());
}
BENCHMARK(BM_RGBToHSVAgainstImageMagick)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

} // namespace
