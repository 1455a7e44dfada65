// A running kernel with the driver module and the BMP and TGA file drivers,
// and helpers: a scratch folder, writing an image through a file driver,
// reading one back through the driver module, and running outside tools
// (ImageMagick, netpbm) whose PPM output is compared with our pixels.
#ifndef QUARN_TESTS_IMGFILE_BMP_FIXTURE_H
#define QUARN_TESTS_IMGFILE_BMP_FIXTURE_H

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "kernel/kernel_fixture.h"
#include "quarn/ridriver.h"
#include "quarn/riimage.h"

using Bytes = std::vector<RtNat8>;

// Pixels of an image: width x height RGB triples, rows from the top.
struct Picture {
    int width = 0, height = 0;
    Bytes rgb;
    bool operator==(const Picture &o) const { return width == o.width && height == o.height && rgb == o.rgb; }
};

// Size and (for small pictures) the pixel bytes, for failure messages.
inline void PrintTo(const Picture &p, std::ostream *os) {
    *os << p.width << "x" << p.height;
    if (p.rgb.size() <= 96) {
        *os << " [";
        for (RtNat8 b : p.rgb) *os << " " << (int)b;
        *os << " ]";
    }
}

inline Picture randomPicture(int width, int height, std::mt19937 &random, int colours = 0) {
    Picture p{width, height, Bytes((size_t)width * height * 3)};
    std::vector<Bytes> palette;
    for (int i = 0; i < colours; ++i)
        palette.push_back({(RtNat8)random(), (RtNat8)random(), (RtNat8)random()});
    for (size_t i = 0; i < (size_t)width * height; ++i)
        for (int c = 0; c < 3; ++c)
            p.rgb[3 * i + c] = colours ? palette[random() % colours][c] : (RtNat8)random();
    return p;
}

inline Bytes readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}
inline void writeFile(const std::string &path, const Bytes &bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write((const char *)bytes.data(), (std::streamsize)bytes.size());
}

inline bool haveTool(const char *name) {
    std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
    return system(command.c_str()) == 0;
}

// Parses a binary PPM (P6, maxval 255); an empty picture when it is not one.
inline Picture parsePpm(const Bytes &b) {
    Picture p;
    size_t at = 0;
    auto token = [&]() -> std::string {
        while (at < b.size() && (isspace(b[at]) || b[at] == '#')) {
            if (b[at] == '#')
                while (at < b.size() && b[at] != '\n') ++at;
            else
                ++at;
        }
        std::string t;
        while (at < b.size() && !isspace(b[at])) t += (char)b[at++];
        return t;
    };
    if (token() != "P6") return p;
    int w = atoi(token().c_str()), h = atoi(token().c_str()), max = atoi(token().c_str());
    ++at;
    if (max != 255 || b.size() < at + (size_t)w * h * 3) return p;
    p.width = w;
    p.height = h;
    p.rgb.assign(b.begin() + (long)at, b.begin() + (long)(at + (size_t)w * h * 3));
    return p;
}

// Runs the command and parses its standard output as a PPM.
inline Picture toolPicture(const std::string &command) {
    FILE *pipe = popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe) return {};
    Bytes out;
    RtNat8 buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.insert(out.end(), buffer, buffer + n);
    pclose(pipe);
    return parsePpm(out);
}

// ImageMagick's decoding of a file, 8 bits a channel, alpha dropped. A TGA
// file's origin corner is kept by ImageMagick as an orientation beside rows
// in stored order; -auto-orient applies it, giving the picture as shown.
inline Picture magickPicture(const std::string &path) {
    return toolPicture("convert '" + path + "' -auto-orient -alpha off -depth 8 ppm:-");
}

class ImageFileTest : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        ASSERT_EQ(RiInstallModule(RiEntryDriver), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryDriverBmp), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryDriverTga), 0u);
        ASSERT_FALSE(RI_STATUS_FAILED(RiSystemStart()));
        bmp = RiDriverFindFromName("ridrvbmp");
        tga = RiDriverFindFromName("ridrvtga");
        ASSERT_NE(bmp, nullptr);
        ASSERT_NE(tga, nullptr);
        char dir[] = "/tmp/quarn_imgfile_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        folder = dir;
        capturedDiagnostics().clear();
    }
    void TearDown() override {
        std::string command = "rm -rf '" + folder + "'";
        if (!folder.empty()) (void)system(command.c_str());
        KernelTest::TearDown();
    }

    std::string path(const std::string &name) const { return folder + "/" + name; }

    static void setFile(RtDriver *d, FILE *f) {
        RtData v = makePointer(f);
        RiDriverSetControl(d, RI_CONTROL_DRIVER_FILE, &v);
    }

    // Writes the picture through the driver into an open file, rows from the
    // top (or in the given order of rows); the ORed statuses of the calls.
    static RtStatus writeTo(RtDriver *d, FILE *f, const Picture &p, const std::vector<int> &order = {}) {
        setFile(d, f);
        RtStatus status = RiDriverDisplayBegin(d);
        status |= RiDriverImageBegin(d, 0, p.width - 1, 0, p.height - 1);
        if (RI_STATUS_FAILED(status)) return status;
        std::vector<int> rows = order;
        if (rows.empty())
            for (int y = 0; y < p.height; ++y) rows.push_back(y);
        for (int y : rows) status |= RiDriverScanRGBNat8(d, y, p.rgb.data() + (size_t)y * p.width * 3);
        status |= RiDriverImageEnd(d);
        status |= RiDriverDisplayEnd(d);
        setFile(d, nullptr);
        return status;
    }
    RtStatus write(RtDriver *d, const std::string &file, const Picture &p, const std::vector<int> &order = {}) {
        FILE *f = fopen(file.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        if (!f) return RI_ERR_FAILURE;
        RtStatus status = writeTo(d, f, p, order);
        fclose(f);
        return status;
    }

    // Reads the file through the driver module; an empty picture when it
    // cannot be read.
    static Picture read(const std::string &file) {
        FILE *f = fopen(file.c_str(), "rb");
        if (!f) return {};
        RtImage *m = RiImageReadFromFile(f, file.c_str());
        fclose(f);
        if (!m) return {};
        Picture p{(int)m->width, (int)m->height, Bytes((size_t)m->width * m->height * 3)};
        const size_t bytes = (m->bitsPerPixel + 7) / 8;
        for (RtNat32 y = 0; y < m->height; ++y)
            for (RtNat32 x = 0; x < m->width; ++x)
                memcpy(&p.rgb[((size_t)y * m->width + x) * 3], m->data + (size_t)y * m->rowSize + x * bytes, 3);
        RiImageDestroy(m);
        return p;
    }

    // Whether a diagnostic of the number was reported.
    static bool reported(RtInt32 number) {
        for (auto &d : capturedDiagnostics())
            if (d.number == number) return true;
        return false;
    }

    RtDriver *bmp = nullptr, *tga = nullptr;
    std::string folder;
};

#endif
