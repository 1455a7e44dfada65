// Baking shaders into images and averages. Bakes run shaders through shader
// execution and take material shaders from materials: those tests skip
// while the stand-ins of these parts are linked in.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "quarn/ridriver.h"
#include "shader/setup_helpers.h"

namespace {

// Cb = (1.5, 0.5, -0.5).
RtStatus outOfRangeBackground(void *, void *g, void *) {
    // The globals arrive as an untyped pointer and must be cast before use; the two unnamed
    // arguments are not needed here.
    auto *sg = static_cast<RtShadingGlobals *>(g);
    sg->Cb[0] = 1.5, sg->Cb[1] = 0.5, sg->Cb[2] = -0.5;
    // Counts this run, so that a test can compare the number of shader runs with pixels times
    // samples.
    ++shadeCount();
    return 0;
}

// To = (s, s, s), alpha = 1 - s.
RtStatus transparencyEntry(void *, void *g, void *) {
    auto *sg = static_cast<RtShadingGlobals *>(g);
    sg->To[0] = sg->To[1] = sg->To[2] = sg->s;
    // Colour and alpha run in opposite directions, so an image filled from the wrong one shows up:
    // at s = 0.125 the colour is 0.125 and alpha 0.875.
    sg->alpha = 1 - sg->s;
    ++shadeCount();
    return 0;
}

// The shell's "command -v" ends with status 0 only if it finds the name. The name goes into the
// command line as it is, so pass a plain word.
bool haveTool(const char *name) { return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0; }

// Returns what the command writes to standard output, gathered in pieces of up to 255 characters.
// The exit status is dropped and a failed popen gives an empty string, so callers have to check
// for empty output.
std::string run(const std::string &command) {
    std::string out;
    if (FILE *f = popen(command.c_str(), "r")) {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, f)) out += buffer;
        pclose(f);
    }
    return out;
}

// Rows are rowSize bytes apart and the bits of a pixel are rounded up to whole bytes: 24 bits step
// by 3, 8 bits by 1. The casts to size_t keep the products out of 32-bit arithmetic. x and y are
// not checked against the image size.
const RtNat8 *pixel(const RtImage *m, RtNat32 x, RtNat32 y) {
    return m->data + (size_t)y * m->rowSize + (size_t)x * ((m->bitsPerPixel + 7) / 8);
}

// Owns the images and materials handed to keep() and destroys them in TearDown, so a test that
// stops at a failed ASSERT or a skip still releases them.
class BakeTest : public SetupTest {
protected:
    void SetUp() override {
        SetupTest::SetUp();
        // The TGA driver is installed before the system starts; the ramp test later looks it up by
        // name.
        ASSERT_EQ(RiInstallModule(RiEntryDriverTga), 0u);
        ASSERT_FALSE(RI_STATUS_FAILED(RiSystemStart()));
    }
    void TearDown() override {
        // The reverse of SetUp: what the tests added goes first, the base fixture's state last.
        for (RtImage *m : images) RiImageDestroy(m);
        for (RtMaterial *m : materials) RiMaterialDestroy(m);
        SetupTest::TearDown();
    }
    // Null is passed through and not stored, so a result can be kept before it is checked. Keep a
    // pointer once only, as each stored entry is destroyed.
    RtImage *keep(RtImage *m) {
        if (m) images.push_back(m);
        return m;
    }
    RtMaterial *keep(RtMaterial *m) {
        if (m) materials.push_back(m);
        return m;
    }
    std::vector<RtImage *> images;
    std::vector<RtMaterial *> materials;
};

TEST_F(BakeTest, MissingOrUnfitShadersAreRefused) {
    // Starts as a non-null dummy that is never followed, so the null seen below must have been
    // written by the refused call.
    RtImage *m = reinterpret_cast<RtImage *>(&m);
    EXPECT_EQ(RiShaderCreateColourTextureMap(nullptr, 8, 8, 1, &m), 0x20000012u);
    EXPECT_EQ(m, nullptr);
    RtDouble c[3];
    EXPECT_EQ(RiShaderGetAverageColour(nullptr, c), 0x20000012u);
    EXPECT_EQ(RiShaderCreateBackgroundTextureMap(nullptr, 8, 8, 1, &m), 0x20000012u);
    // A shader that does not depend on s and t alone (flag word 0 is 0).
    ASSERT_NE(defineShader(RI_SHADER_CLASS_BACKGROUND, "unfit", {arg("a", makeDouble(1))}), nullptr);
    RtShader *unfit = RiShaderCreate(RI_SHADER_CLASS_BACKGROUND, "unfit");
    ASSERT_NE(unfit, nullptr);
    // Made without testShader(), and keep() has no form for shaders, so it is added to the
    // inherited list by hand.
    shaders.push_back(unfit);
    EXPECT_EQ(RiShaderCreateBackgroundTextureMap(unfit, 8, 8, 1, &m), 0x20000012u);
    EXPECT_EQ(RiShaderGetAverageBackground(unfit, c), 0x20000012u);
    RtShader *bg = testShader(RI_SHADER_CLASS_BACKGROUND, "bg sized", (RtFunc)bakeBackgroundEntry);
    // This shader is a fit one, so the refusal comes from the width of 0.
    EXPECT_EQ(RiShaderCreateBackgroundTextureMap(bg, 0, 8, 1, &m), 0x20000012u);
    EXPECT_EQ(m, nullptr);
}

TEST_F(BakeTest, BackgroundBakeSamplesTheImagePositions) {
    RtShader *bg = testShader(RI_SHADER_CLASS_BACKGROUND, "bg", (RtFunc)bakeBackgroundEntry);
    RtImage *m = nullptr;
    ASSERT_EQ(RiShaderCreateBackgroundTextureMap(bg, 4, 2, 1, &m), 0u);
    keep(m);
    ASSERT_NE(m, nullptr);
    // 4 x 2 pixels with one sample each make 8 runs.
    EXPECT_EQ(shadeCount(), 8);
    EXPECT_EQ(m->bitsPerPixel, 24u);
    for (RtNat32 y = 0; y < 2; ++y)
        for (RtNat32 x = 0; x < 4; ++x) {
            const RtNat8 *p = pixel(m, x, y);
            // Background samples lie at x / width, not at pixel centres, and bytes are cut off,
            // not rounded: x = 3 gives 0.75 * 255 = 191.25, stored as 191.
            EXPECT_EQ(p[0], (RtNat8)(x / 4.0 * 255));
            EXPECT_EQ(p[1], (RtNat8)(y / 2.0 * 255));
            EXPECT_EQ(p[2], 63);
        }
    // Samples per pixel: 4 gives a 2 x 2 grid, 3 one sample.
    const struct {
        RtInt32 samples;
        int perPixel;
    } cases[] = {{4, 4}, {3, 1}, {9, 9}};
    for (auto k : cases) {
        // The counter runs on from one bake to the next, so it is cleared for each case.
        shadeCount() = 0;
        RtImage *n = nullptr;
        ASSERT_EQ(RiShaderCreateBackgroundTextureMap(bg, 4, 2, k.samples, &n), 0u);
        keep(n);
        // The grid side is the whole part of the square root: 9 samples give 3 x 3 and 72 runs, 3
        // samples give 1 x 1 and 8 runs.
        EXPECT_EQ(shadeCount(), 8 * k.perPixel) << k.samples;
    }
    RtDouble avg[3];
    ASSERT_EQ(RiShaderGetAverageBackground(bg, avg), 0u);
    EXPECT_NEAR(avg[2], 0.25, 1e-12);
    EXPECT_NEAR(avg[0], 0.48, 1e-12); // 0.04 x the mean of 0..24
}

TEST_F(BakeTest, ColoursOutsideTheRangeAreClampedToPixelBytes) {
    RtShader *bg = testShader(RI_SHADER_CLASS_BACKGROUND, "out of range", (RtFunc)outOfRangeBackground);
    RtImage *m = nullptr;
    ASSERT_EQ(RiShaderCreateBackgroundTextureMap(bg, 2, 2, 1, &m), 0u);
    keep(m);
    const RtNat8 *p = pixel(m, 1, 1);
    EXPECT_EQ(p[0], 255); // 1.5
    EXPECT_EQ(p[1], 127); // 0.5
    EXPECT_EQ(p[2], 0);   // -0.5 does not wrap round
}

// The ramp (colour = s) baked into a 64 x 64 image, written as a TGA file:
// ImageMagick measures its mean as 0.5 within 1/255, the shader's average.
TEST_F(BakeTest, RampBakeMeanMatchesTheAverageColour) {
    RtShader *ramp = testShader(RI_SHADER_CLASS_COLOUR, "ramp", (RtFunc)rampEntry);
    RtMaterial *material = keep(materialWith(ramp));
    ASSERT_NE(material, nullptr);
    // The skip leaves the test here; the material is already kept, so TearDown releases it.
    if (!haveTool("convert")) GTEST_SKIP() << "ImageMagick missing";
    RtDouble average[3];
    ASSERT_EQ(RiShaderGetAverageColour(material, average), 0u);
    for (double a : average) EXPECT_NEAR(a, 0.5, 1e-12);
    RtImage *m = nullptr;
    ASSERT_EQ(RiShaderCreateColourTextureMap(material, 64, 64, 1, &m), 0u);
    keep(m);
    ASSERT_NE(m, nullptr);
    // Unlike the background bake, this one samples pixel centres: the first is 0.5 / 64, giving
    // 1.99 and byte 1, the last 63.5 / 64, giving 253.
    EXPECT_EQ(pixel(m, 0, 0)[0], (RtNat8)(0.5 / 64 * 255));
    EXPECT_EQ(pixel(m, 63, 5)[2], (RtNat8)(63.5 / 64 * 255));
    // The process id keeps test processes that run at the same time from sharing a file.
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("quarn_ramp_" + std::to_string(getpid()) + ".tga");
    RtDriver *tga = RiDriverFindFromName("ridrvtga");
    ASSERT_NE(tga, nullptr);
    // Only the failure bit is tested, so a status without that bit passes.
    ASSERT_EQ(RiImageWriteToFile(tga, m, file.c_str()) & RI_FAILED_BIT, 0u);
    const std::string out = run("convert '" + file.string() + "' -format '%[fx:mean]' info:");
    std::filesystem::remove(file);
    // std::stod throws on an empty string, so this has to come first.
    ASSERT_FALSE(out.empty());
    const double mean = std::stod(out);
    // Cutting off to bytes lowers each pixel by less than 1/255, which bounds the error of the
    // mean as well.
    EXPECT_NEAR(mean, 0.5, 1.0 / 255);
    EXPECT_NEAR(mean, average[0], 1.0 / 255);
}

TEST_F(BakeTest, TransparencyBakeMakesTheImagesItsFlagAsksFor) {
    // The last argument selects the images: 2 gives colour alone, 3 gives colour and alpha.
    RtShader *colourOnly = testShader(RI_SHADER_CLASS_TRANSPARENCY, "colour only", (RtFunc)transparencyEntry, 2);
    RtMaterial *material = keep(materialWith(colourOnly));
    ASSERT_NE(material, nullptr);
    RtImage *colour = nullptr, *alpha = reinterpret_cast<RtImage *>(&colour);
    ASSERT_EQ(RiShaderCreateTransparencyTextureMap(material, 4, 4, 1, &colour, &alpha), 0u);
    keep(colour);
    EXPECT_NE(colour, nullptr);
    EXPECT_EQ(alpha, nullptr);
    RtShader *both = testShader(RI_SHADER_CLASS_TRANSPARENCY, "both", (RtFunc)transparencyEntry, 3);
    RtMaterial *second = keep(materialWith(both));
    ASSERT_NE(second, nullptr);
    // Overwrites colour with a second image; the first is already in the kept list and is not
    // lost.
    ASSERT_EQ(RiShaderCreateTransparencyTextureMap(second, 4, 4, 1, &colour, &alpha), 0u);
    keep(colour);
    keep(alpha);
    ASSERT_TRUE(colour && alpha);
    EXPECT_EQ(alpha->bitsPerPixel, 8u);
    // The centre of the first of four pixels is s = 0.125, so alpha is 0.875 and the byte 223.
    EXPECT_EQ(pixel(alpha, 0, 0)[0], (RtNat8)((1 - 0.125) * 255));
}

} // namespace
