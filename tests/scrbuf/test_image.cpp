// Image files through screen buffers: 16 x 8 BMP and TGA files made by
// ImageMagick are read into buffers, turned back into images, written by the
// file drivers and compared with ImageMagick (absolute error count 0).
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include "scrbuf/scrbuf_fixture.h"

namespace {

// Each test gets its own temporary folder, removed with its contents afterwards. The round trip
// runs from random pixels in a PPM through the convert program to a BMP or TGA, into a screen
// buffer, out as an RtImage, and through writeImage into a second file. Both files then become
// PPMs again for the compare program to count differing pixels. The text that run returns serves
// as the error check, so a command that should be silent has to answer an empty string.
class ScreenBufferImageTest : public ScreenBufferTest {
protected:
    void SetUp() override {
        ScreenBufferTest::SetUp();
        // mkdtemp replaces the six X characters in place, so the template has to be a writable
        // array rather than a pointer to a literal.
        char dir[] = "/tmp/quarn_scrbuf_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        folder = dir;
    }
    void TearDown() override {
        const std::string command = "rm -rf '" + folder + "'";
        // TearDown also runs when SetUp stopped at a fatal assertion; folder is then still empty
        // and there is nothing to remove.
        if (!folder.empty()) (void)system(command.c_str());
        ScreenBufferTest::TearDown();
    }
    std::string path(const std::string &name) const { return folder + "/" + name; }

    // Runs a shell command and answers its standard output and error.
    static std::string run(const std::string &command) {
        std::string out;
        // Standard error is merged in because compare prints its metric there, and so that any
        // warning from convert shows up as unexpected text.
        FILE *pipe = popen((command + " 2>&1").c_str(), "r");
        if (!pipe) return out;
        char buffer[256];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        pclose(pipe);
        return out;
    }

    // Writes the image through the file driver into the file.
    static RtStatus writeImage(RtDriver *d, const std::string &file, const RtImage *m) {
        FILE *f = fopen(file.c_str(), "wb");
        if (!f) return RI_ERR_FAILURE;
        RtData v = makePointer(f);
        RtStatus status = RiDriverSetControl(d, RI_CONTROL_DRIVER_FILE, &v);
        // Results are or-ed together instead of returning early, so the end calls, the reset and
        // fclose are reached whatever a step answers.
        status |= RiDriverDisplayBegin(d);
        // The bounds are inclusive: a 16 x 8 image is announced as 0..15 and 0..7.
        status |= RiDriverImageBegin(d, 0, (RtInt32)m->width - 1, 0, (RtInt32)m->height - 1);
        // Rows are stepped by rowSize, not by width times 3, so a row may be longer than its
        // pixels.
        for (RtNat32 y = 0; y < m->height; ++y) status |= RiDriverScanRGBNat8(d, (RtInt32)y, m->data + y * m->rowSize);
        status |= RiDriverImageEnd(d);
        status |= RiDriverDisplayEnd(d);
        RtData none = makePointer(nullptr);
        // The driver must let go of the FILE pointer before fclose makes it dangle.
        RiDriverSetControl(d, RI_CONTROL_DRIVER_FILE, &none);
        fclose(f);
        return status;
    }

    std::string folder;
};

TEST_F(ScreenBufferImageTest, ImageMagickFilesComeBackUnchanged) {
    ASSERT_EQ(system("command -v convert >/dev/null && command -v compare >/dev/null"), 0)
        << "ImageMagick is installed by scripts/setup";
    const unsigned seed = testSeed();
    std::mt19937 random(seed);
    const std::string source = path("source.ppm");
    {
        std::ofstream out(source, std::ios::binary);
        out << "P6\n16 8\n255\n";
        for (int i = 0; i < 16 * 8 * 3; ++i) out.put((char)(random() & 0xFF));
    }
    struct Format {
        const char *suffix;
        const char *driver;
    };
    for (const Format &f : {Format{"bmp", "ridrvbmp"}, Format{"tga", "ridrvtga"}}) {
        SCOPED_TRACE(f.suffix);
        const std::string made = path(std::string("made.") + f.suffix);
        const std::string written = path(std::string("written.") + f.suffix);
        // TrueColor asks for plain RGB output instead of a palette, whatever colours the random
        // pixels happen to have.
        ASSERT_EQ(run("convert '" + source + "' -type TrueColor '" + made + "'"), "");
        RtScreenBuffer *b = adopt(RiScreenBufferReadImage(made.c_str()));
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(get(b, RI_CONTROL_SCREEN_BUFFER_WIDTH).u.n32, 16u);
        EXPECT_EQ(get(b, RI_CONTROL_SCREEN_BUFFER_HEIGHT).u.n32, 8u);
        const RtScreenBufferWindow w = window(b);
        EXPECT_EQ(std::vector<RtNat32>({w.x0, w.x1, w.y0, w.y1}), std::vector<RtNat32>({0, 15, 0, 7}));
        RtImage *m = RiScreenBufferCreateImage(b);
        ASSERT_NE(m, nullptr);
        RtDriver *d = RiDriverFindFromName(f.driver);
        ASSERT_NE(d, nullptr);
        EXPECT_FALSE(RI_STATUS_FAILED(writeImage(d, written, m)));
        RiImageDestroy(m);
        // Both pictures as ImageMagick shows them (a TGA file's origin
        // corner applied) have no pixel that differs.
        const std::string a = path("a.ppm"), c = path("c.ppm");
        ASSERT_EQ(run("convert '" + made + "' -auto-orient -depth 8 '" + a + "'"), "");
        ASSERT_EQ(run("convert '" + written + "' -auto-orient -depth 8 '" + c + "'"), "");
        EXPECT_EQ(run("compare -metric AE '" + a + "' '" + c + "' null:"), "0");
    }
}

TEST_F(ScreenBufferImageTest, ReadingRefusesMissingNamesAndFiles) {
    // Diagnostics from earlier calls are dropped, so the numbers found below come from these two
    // reads: 751 for a null name, 752 for a file that is absent.
    capturedDiagnostics().clear();
    EXPECT_EQ(RiScreenBufferReadImage(nullptr), nullptr);
    EXPECT_TRUE(sawDiagnostic(751));
    EXPECT_EQ(RiScreenBufferReadImage(path("absent.bmp").c_str()), nullptr);
    EXPECT_TRUE(sawDiagnostic(752));
}

} // namespace
