// A running kernel with the driver module and the TIFF and PostScript file
// drivers started, and helpers for files, outside tools and images.
#ifndef QUARN_TESTS_IMGFILE_TIFF_FIXTURE_H
#define QUARN_TESTS_IMGFILE_TIFF_FIXTURE_H

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kernel/kernel_fixture.h"
#include "quarn/ridriver.h"
#include "quarn/ridrvps.h"
#include "quarn/ridrvtif.h"
#include "quarn/riimage.h"

using Bytes = std::vector<RtNat8>;

// Gives each test a started kernel and a temporary directory of its own, which TearDown() removes
// with all files in it. The usual round trip is randomPixels(), then writeTiff() through the
// driver, then readImage() through the kernel or magickPixels() through ImageMagick, with the byte
// vectors compared. Pixels are 3 bytes each, rows top to bottom without padding.
class FileDriverTest : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        ASSERT_EQ(RiInstallModule(RiEntryDriver), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryDriverTif), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryDriverPs), 0u);
        // Only a failing status stops the test; a nonzero status that is not a failure passes.
        ASSERT_FALSE(RI_STATUS_FAILED(RiSystemStart()));
        // mkdtemp() writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/quarn_imgfile_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        // Messages from the start are dropped, so a test sees only its own.
        capturedDiagnostics().clear();
    }
    void TearDown() override {
        std::string cmd = "rm -rf '" + dir + "'";
        (void)!system(cmd.c_str());
        KernelTest::TearDown();
    }

    std::string path(const std::string &name) const { return dir + "/" + name; }

    static bool haveTool(const char *name) {
        std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
        return system(cmd.c_str()) == 0;
    }
    // Runs a shell command; its standard output (and error when asked) in *out.
    static int run(const std::string &cmd, std::string *out = nullptr) {
        FILE *p = popen(cmd.c_str(), "r");
        if (!p) return -1;
        std::string text;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
        // This is the wait status, not the plain exit code, so callers should compare it only with
        // 0. A shell that can't be started gives -1.
        int rc = pclose(p);
        // The text is handed over even when the command failed, so a test can print it.
        if (out) *out = text;
        return rc;
    }
    static Bytes readFile(const std::string &p) {
        Bytes b;
        FILE *f = fopen(p.c_str(), "rb");
        if (!f) return b;
        // An int keeps EOF apart from the byte 0xFF.
        int c;
        while ((c = fgetc(f)) != EOF) b.push_back((RtNat8)c);
        fclose(f);
        return b;
    }
    static void writeFile(const std::string &p, const Bytes &b) {
        FILE *f = fopen(p.c_str(), "wb");
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_NE(f, nullptr);
        // An empty vector still creates an empty file, which TruncatedFilesFail uses as its
        // shortest cut.
        if (!b.empty()) fwrite(b.data(), 1, b.size(), f);
        fclose(f);
    }
    // RGB pixels (3 bytes each, rows top to bottom) as a binary PPM file.
    static void writePpm(const std::string &p, int w, int h, const Bytes &rgb) {
        FILE *f = fopen(p.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fprintf(f, "P6\n%d %d\n255\n", w, h);
        fwrite(rgb.data(), 1, rgb.size(), f);
        fclose(f);
    }
    // Pixels of an image file as ImageMagick decodes them (RGB bytes).
    static Bytes magickPixels(const std::string &p) {
        std::string out;
        // Messages are dropped, so a file that can't be decoded shows up only as missing bytes in
        // the result.
        run("convert '" + p + "' -depth 8 rgb:- 2>/dev/null", &out);
        return Bytes(out.begin(), out.end());
    }
    static Bytes randomPixels(int w, int h, unsigned seed, bool runs = false) {
        std::mt19937 g(seed);
        // The cast comes first so that the product is computed in size_t and not in int.
        Bytes b((size_t)w * h * 3);
        // With runs, each third group of 7 bytes has one value: bytes 0 to 6 are 0, bytes 21 to 27
        // are 1, and the 14 between are random. This gives the packers both runs and literals.
        for (size_t i = 0; i < b.size(); ++i) b[i] = runs && (i / 7) % 3 == 0 ? (RtNat8)(i / 21) : (RtNat8)g();
        return b;
    }

    static void setFile(RtDriver *d, FILE *f) {
        RtData v = makePointer(f);
        ASSERT_EQ(RiDriverSetControl(d, RI_CONTROL_DRIVER_FILE, &v), 0u);
    }
    static void setTitle(const char *title) {
        RtData v = makeString(title);
        RiControlSet(RI_CONTROL_DRIVER_TITLE, &v);
    }

    // Writes the pixels as a TIFF file through the driver; the driver's status.
    RtStatus writeTiff(const std::string &p, int w, int h, const Bytes &rgb, RtEnum compression = 0,
                       bool bottomUp = false) {
        RtDriver *d = RiDriverFindFromName("ridrvtif");
        // EXPECT is used because ASSERT needs a function that returns void.
        EXPECT_NE(d, nullptr);
        FILE *f = fopen(p.c_str(), "w+b");
        EXPECT_NE(f, nullptr);
        setFile(d, f);
        RtData c = makeNat32(compression, RI_TYPE_ENUM);
        EXPECT_EQ(RiDriverSetControl(d, RI_CONTROL_DRIVER_COMPRESSION, &c), 0u);
        // The statuses are ORed and no call is skipped after an error, so the result is 0 only
        // when each call answered 0.
        RtStatus s = RiDriverDisplayBegin(d);
        // The window includes its last column and row, hence w - 1 and h - 1.
        s |= RiDriverImageBegin(d, 0, w - 1, 0, h - 1);
        for (int k = 0; k < h; ++k) {
            // Only the order of sending changes; each row keeps its own number and pixels.
            int y = bottomUp ? h - 1 - k : k;
            s |= RiDriverScanRGBNat8(d, y, rgb.data() + (size_t)y * w * 3);
        }
        s |= RiDriverImageEnd(d);
        s |= RiDriverDisplayEnd(d);
        // Closing flushes the file, so tests can open it by name right after this.
        fclose(f);
        return s;
    }

    // Reads an image file through the kernel; its RGB bytes (empty when the
    // read fails).
    static Bytes readImage(const std::string &p, RtNat32 *w = nullptr, RtNat32 *h = nullptr) {
        RtImage *m = RiImageRead(p.c_str());
        if (!m) return {};
        Bytes out;
        // Rounds up to whole bytes: 24 bits give 3 and 32 give 4. Only the first 3 bytes of a
        // pixel are copied, and rows are stepped by rowSize, so a fourth byte and row padding are
        // left out.
        size_t bpp = (m->bitsPerPixel + 7) / 8;
        for (RtNat32 y = 0; y < m->height; ++y)
            for (RtNat32 x = 0; x < m->width; ++x)
                for (int c = 0; c < 3; ++c) out.push_back(m->data[(size_t)y * m->rowSize + x * bpp + c]);
        // The sizes are set only after a successful read; otherwise the caller's values stay.
        if (w) *w = m->width;
        if (h) *h = m->height;
        RiImageDestroy(m);
        return out;
    }

    std::string dir;
};

#endif
