// The image transparency shaders on BMP files written by ImageMagick: at
// texel centres "wrapped mask" gives the first channel and "wrapped image"
// the colour that ImageMagick reports for the pixel; scale 2 repeats every
// 2 units; the image object wins over the file; no image shades 0.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "quarn/ridriver.h"
#include "quarn/riimage.h"
#include "quarn/ritexmisc.h"
#include "quarn/ritexture.h"
#include "shlite/shlite_fixture.h"

namespace {

// Shades small BMP files and compares the results with the pixel values ImageMagick reads from the
// same files. SetUp brings up the BMP driver and writes one palette and one true-colour file into
// a temporary folder, which TearDown deletes. In the tests pixels() supplies the expected values
// and at() runs the point entry through the shared globals. Later tests replace the files by an
// image object in memory and by a tile found through the texture path. Width and height differ, so
// that swapped axes cannot go unnoticed.
constexpr int W = 5, H = 4;

class LiteImage : public LiteShaderTest {
public:
    void SetUp() override {
        LiteShaderTest::SetUp();
        // The driver is installed before the system starts, so that the start includes it.
        ASSERT_EQ(RiInstallModule(RiEntryDriverBmp), 0u);
        ASSERT_FALSE(RI_STATUS_FAILED(RiSystemStart()));
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/shliteXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        // Twenty distinct colours, so that the palette file takes 8 bits.
        std::ofstream txt(folder + "/pixels.txt");
        // The header line of ImageMagick's text format: width, height, largest channel value and
        // colour space.
        txt << "# ImageMagick pixel enumeration: " << W << "," << H << ",255,srgb\n";
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                // i runs from 0 to 19, giving (7, 3, 250) for the first pixel and (235, 194, 41)
                // for the last. Red rises by 12 without wrapping, so the first channel alone
                // already tells the pixels apart, which the mask needs.
                const int i = y * W + x;
                txt << x << "," << y << ": (" << (i * 12 + 7) % 256 << "," << (i * 37 + 3) % 256 << ","
                    << (250 - i * 11) % 256 << ")\n";
            }
        // Closing flushes the text to disk; convert, a separate process, might otherwise read an
        // incomplete file.
        txt.close();
        for (const char *type : {"Palette", "TrueColor"}) {
            const std::string out = folder + (std::strcmp(type, "Palette") == 0 ? "/eight.bmp" : "/full.bmp");
            const std::string cmd =
                "convert " + folder + "/pixels.txt -type " + type + " BMP3:" + out + " >/dev/null 2>&1";
            ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        }
    }
    void TearDown() override {
        LiteShaderTest::TearDown();
        // With an error code, a failed removal is ignored and does not throw out of the teardown.
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    // ImageMagick's report of every pixel, as 0-255 triples.
    std::vector<std::array<int, 3>> pixels(const std::string &file) {
        std::string format;
        // Pixels are requested row by row, so that pixel (x, y) ends up at index y * W + x. The
        // doubled backslash leaves a \n for ImageMagick itself to turn into a line break.
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) format += "%[pixel:p{" + std::to_string(x) + "," + std::to_string(y) + "}]\\n";
        const std::string cmd = "convert " + file + " -format '" + format + "' info:";
        std::vector<std::array<int, 3>> out;
        // If the command cannot be started the result stays empty, and the caller's check of the
        // size reports it.
        if (FILE *p = popen(cmd.c_str(), "r")) {
            char line[256];
            while (std::fgets(line, sizeof line, p)) {
                std::array<int, 3> rgb{};
                if (std::sscanf(line, "srgb(%d,%d,%d)", &rgb[0], &rgb[1], &rgb[2]) == 3 ||
                    std::sscanf(line, "rgb(%d,%d,%d)", &rgb[0], &rgb[1], &rgb[2]) == 3) {
                    // ImageMagick writes a colour as srgb, rgb or, with equal channels, gray with
                    // a single number, which is copied to all three.
                    out.push_back(rgb);
                } else if (std::sscanf(line, "gray(%d)", &rgb[0]) == 1) {
                    rgb[1] = rgb[2] = rgb[0];
                    out.push_back(rgb);
                } else {
                    ADD_FAILURE() << "unexpected pixel text " << line;
                }
            }
            pclose(p);
        }
        return out;
    }
    // The shader's value at (s, t): alpha for the mask, To for the image.
    std::array<double, 3> at(RtShader *s, bool mask, double sv, double tv) {
        RtShadingGlobals *g = globals();
        // -1 is no value a picture can give, so an entry that writes nothing is not mistaken for
        // one that shades black.
        g->s = sv, g->t = tv, g->alpha = -1;
        g->To[0] = g->To[1] = g->To[2] = -1;
        EXPECT_EQ(RiShaderCallActiveEntry(s, g, 2), 0u);
        // The mask has one value; the zeros only fill the array and are not to be compared.
        if (mask) return {g->alpha, 0, 0};
        return {g->To[0], g->To[1], g->To[2]};
    }
    std::string folder;
};

// ImageMagick counts rows from the top of the picture, as t runs.
double tOfRow(int y) { return (y + 0.5) / H; }
// For the five columns this gives 0.1, 0.3, 0.5, 0.7 and 0.9. At a centre, interpolation between
// texels gives the neighbours no weight, so the pixel's own value must appear.
double sOfColumn(int x) { return (x + 0.5) / W; }

TEST_F(LiteImage, TexelCentresGiveImageMagicksPixels) {
    for (const char *file : {"/eight.bmp", "/full.bmp"}) {
        const std::string path = folder + file;
        SCOPED_TRACE(path);
        const auto expected = pixels(path);
        // Guards the indexing below, which trusts that there is one entry for each pixel.
        ASSERT_EQ(expected.size(), (size_t)(W * H));
        for (bool mask : {true, false}) {
            RtShader *s = create(RI_SHADER_CLASS_TRANSPARENCY, mask ? "wrapped mask" : "wrapped image");
            set(s, "file name", makeString(path.c_str()));
            // The test never sets the two resolutions: they follow from loading the file.
            EXPECT_EQ(argOf(s, "wrapped x resolution").u.i32, W);
            EXPECT_EQ(argOf(s, "wrapped y resolution").u.i32, H);
            EXPECT_STREQ(argOf(s, "shader image file").u.str, path.c_str());
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    const auto v = at(s, mask, sOfColumn(x), tOfRow(y));
                    const auto &rgb = expected[y * W + x];
                    for (int c = 0; c < (mask ? 1 : 3); ++c)
                        EXPECT_NEAR(v[c], rgb[c] / 255.0, 1e-9) << x << "," << y << " channel " << c;
                }
            // Scale 2: one repeat covers 2 units, in s and t.
            set(s, "scale", real(2));
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    const auto &rgb = expected[y * W + x];
                    // Shifts by multiples of 2 are whole repeats. Column 0 and row 0 with shift -4
                    // give s = 0.2 - 4 = -3.8 and t = 0.25 + 4 = 4.25, so s and t move in opposite
                    // directions and both signs occur.
                    for (double shift : {0.0, 2.0, -4.0}) {
                        const auto v = at(s, mask, 2 * sOfColumn(x) + shift, 2 * tOfRow(y) - shift);
                        // Channel 0 is the one that mask and image both deliver, so the same check
                        // serves either shader.
                        EXPECT_NEAR(v[0], rgb[0] / 255.0, 1e-9) << x << "," << y << " shift " << shift;
                    }
                }
            destroy(s);
        }
    }
}

TEST_F(LiteImage, NoImageShadesNothingAndTheEightBitMaskTakesOneChannel) {
    RtShader *mask = create(RI_SHADER_CLASS_TRANSPARENCY, "wrapped mask");
    RtShader *image = create(RI_SHADER_CLASS_TRANSPARENCY, "wrapped image");
    EXPECT_EQ(flag(mask, 7), 0x740u);
    // at() presets -1, so 0 means that the entry did write a value without a texture.
    EXPECT_EQ(at(mask, true, 0.3, 0.3)[0], 0.0);
    EXPECT_EQ(at(image, false, 0.3, 0.3), (std::array<double, 3>{0, 0, 0}));
    // A file, then the empty name again: the texture goes.
    set(mask, "file name", makeString((folder + "/full.bmp").c_str()));
    EXPECT_NE(uniformOf(mask, 0).u.ptr, nullptr);
    set(mask, "file name", makeString(""));
    EXPECT_EQ(uniformOf(mask, 0).u.ptr, nullptr);
    EXPECT_EQ(at(mask, true, 0.3, 0.3)[0], 0.0);
    EXPECT_EQ(argOf(mask, "wrapped x resolution").u.i32, 0);

    // An 8-bit image object: a one-channel texture; the object wins over a
    // file name set as well.
    RtImage *grey = RiRirtImageCreate();
    ASSERT_NE(grey, nullptr);
    grey->width = 2;
    grey->height = 2;
    ASSERT_EQ(RiImageAllocateData(grey), 0u);
    // Rows are addressed through rowSize, as they may be padded beyond their two pixels. The bytes
    // come out as 15, 75, 135 and 195.
    for (RtNat32 i = 0; i < 4; ++i) grey->data[(i / 2) * grey->rowSize + i % 2] = (RtNat8)(60 * i + 15);
    set(mask, "file name", makeString((folder + "/full.bmp").c_str()));
    RtData object{};
    object.type = RI_TYPE_GENERICPTR;
    object.u.ptr = grey;
    set(mask, "image", object);
    EXPECT_EQ(argOf(mask, "shader image ptr").u.ptr, grey);
    EXPECT_EQ(argOf(mask, "shader image file").u.str, nullptr);
    RtData channels{};
    // Property 4 of the texture is its channel count.
    ASSERT_EQ(RiTexturePropertyGet(static_cast<RtTexture *>(uniformOf(mask, 0).u.ptr), 4, &channels), 0u);
    EXPECT_EQ(channels.u.i32, 1);
    // The shader still refers to the image object, so it is destroyed first.
    destroy(mask);
    RiImageDestroy(grey);
}

TEST_F(LiteImage, TheTreadPlateCopiesTheKitsTileForTheGpu) {
    // The path must be set before the shader is created, since the tile is expected in uniform 3
    // right after creation.
    ASSERT_EQ(RiShadingSetTexturePath(0x50017, QUARN_SOURCE_DIR "/kit/Sunmills"), 0u);
    RtShader *s = create(RI_SHADER_CLASS_DISPLACEMENT, "wrapped tread plate");
    auto *d = static_cast<RtTextureDescription *>(uniformOf(s, 3).u.ptr);
    ASSERT_NE(d, nullptr);
    RtData data{}, width{}, height{};
    ASSERT_EQ(RiTextureDescriptionGetArg(d, 0, &data), 0u);
    ASSERT_EQ(RiTextureDescriptionGetArg(d, 1, &width), 0u);
    ASSERT_EQ(RiTextureDescriptionGetArg(d, 2, &height), 0u);
    EXPECT_NE(data.u.ptr, nullptr);
    EXPECT_EQ(width.u.n32, 256u);
    EXPECT_EQ(height.u.n32, 256u);
    EXPECT_EQ(flag(s, 7), 0x6602u);
    // Without the tile the description stays empty and the CPU shade works
    // as before.
    ASSERT_EQ(RiShadingSetTexturePath(0x50017, folder.c_str()), 0u);
    RtShader *bare = create(RI_SHADER_CLASS_DISPLACEMENT, "wrapped tread plate");
    auto *e = static_cast<RtTextureDescription *>(uniformOf(bare, 3).u.ptr);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(RiTextureDescriptionGetArg(e, 0, &data), 0u);
    EXPECT_EQ(data.u.ptr, nullptr);
    // The setting takes no shader and so outlives both; it must not go on naming a folder that
    // TearDown deletes.
    ASSERT_EQ(RiShadingSetTexturePath(0x50017, nullptr), 0u);
}

} // namespace
