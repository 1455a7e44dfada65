// Texture maps: sharing and reference counts, building pyramids and
// summed-area tables, size limits, sampling, the rectangle integrals and
// rendering a texture back into an image.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "quarn/ritexture.h"
#include "rishader/shadint.h"
#include "shader/shader_fixture.h"

namespace {

// Checks texture maps by building them from small byte images and comparing tables, levels,
// samples and integrals with values worked out in the test. Maps come either straight from a build
// call, and are then released with RiTextureRelease, or by image through the shared list, and are
// then given back with RiTextureDestroy. Bit 0 of the antialiasing flags in the shared state picks
// the kind of map, so a test sets it before it builds. The fixture owns the images and destroys
// them after the test body, when the textures made from them have already been given back.
class TextureTest : public ShaderTest {
protected:
    // Images go before the base fixture is torn down, while the state it set up still stands.
    void TearDown() override {
        for (RtImage *m : images) RiImageDestroy(m);
        ShaderTest::TearDown();
    }
    // A byte image of width x height with channels bytes a pixel, pixels
    // from the generator, owned by the test.
    RtImage *image(RtNat32 w, RtNat32 h, RtNat32 channels, const char *name, const std::vector<RtNat8> &pixels) {
        // Single-channel images have their own creator. The width and height must be set before
        // the data is allocated, because the allocation call receives nothing but the image.
        RtImage *m = channels == 1 ? RiRirtImageCreate() : RiImageCreate();
        EXPECT_NE(m, nullptr);
        m->width = w;
        m->height = h;
        EXPECT_EQ(RiImageAllocateData(m), 0u);
        // The copy length comes from the vector, so the caller must pass exactly w * h * channels
        // bytes; a longer vector would run past the allocation.
        std::memcpy(m->data, pixels.data(), pixels.size());
        if (name) {
            // The image gets its own copy from the library allocator, with one byte more for the
            // terminator, so it never points at the caller's string.
            m->name = static_cast<char *>(RiAllocate(std::strlen(name) + 1));
            std::strcpy(m->name, name);
        }
        images.push_back(m);
        return m;
    }
    // A fixed seed gives the same bytes on each run, so a failure can be repeated.
    static std::vector<RtNat8> randomBytes(size_t n, unsigned seed) {
        std::mt19937 g(seed);
        std::vector<RtNat8> v(n);
        for (auto &b : v) b = (RtNat8)(g() & 0xFF);
        return v;
    }
    // Clears bit 0 and leaves the other flags alone. Call it before the build: with the bit set
    // the same build call yields a summed-area table.
    void pyramids() { state->controls.aaFlags &= ~0x1u; }
    std::vector<RtImage *> images;
};

// Independent reference of one pyramid reduction: a 2 x 2 block mean, an
// odd source repeating row (column) 2 * (target / 2) - 1.
std::vector<int> reduceReference(const std::vector<int> &src, int sw, int sh, int ch, int *tw, int *th) {
    *tw = sw / 2 + (sw & 1);
    *th = sh / 2 + (sh & 1);
    // Lists the first source index of each target row or column; the second is the one after it.
    // For source 5 and target 3 the step after i = 0 is 1 instead of 2, giving 0, 1, 3, so the
    // pairs are (0,1), (1,2), (3,4) and index 1 is used twice.
    auto pairs = [](int source, int target) {
        std::vector<int> first;
        int r = 0;
        for (int i = 0; i < target; ++i) {
            first.push_back(r);
            r += (source & 1) && i == target / 2 - 1 ? 1 : 2;
        }
        return first;
    };
    const std::vector<int> rows = pairs(sh, *th), cols = pairs(sw, *tw);
    std::vector<int> out((size_t)*tw * *th * ch);
    for (int y = 0; y < *th; ++y)
        for (int x = 0; x < *tw; ++x)
            for (int c = 0; c < ch; ++c) {
                // The clamp matters for a source of one row or column, where the pair would reach
                // past the edge; the single line is then averaged with itself.
                const int r0 = rows[y], r1 = std::min(r0 + 1, sh - 1), c0 = cols[x], c1 = std::min(c0 + 1, sw - 1);
                auto at = [&](int r, int k) { return src[((size_t)r * sw + k) * ch + c]; };
                // The shift drops the fraction, so a block sum of 101 gives 25. Rounding here
                // would break the exact comparison with the levels.
                out[((size_t)y * *tw + x) * ch + c] = (at(r0, c0) + at(r0, c1) + at(r1, c0) + at(r1, c1)) >> 2;
            }
    return out;
}

TEST_F(TextureTest, SummedAreaTableEqualsACumulativeSumWithAZeroBorder) {
    struct Case {
        RtInt32 w, h, channels;
    } cases[] = {{7, 5, 3}, {1, 1, 1}, {16, 3, 1}, {2, 9, 3}};
    for (const Case &c : cases) {
        const std::vector<RtNat8> px = randomBytes((size_t)c.w * c.h * c.channels, c.w * 31 + c.h);
        RtTexture *t = RiTextureMapBuild(0, 0, (void *)px.data(), 0, c.channels, c.w, c.h, 0, nullptr);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->mapKind, RI_TEXTURE_MAP_TABLE);
        // The extra column and row are the zero border: entry (x, y) sums the pixels left of x and
        // above y, so a 7 x 5 image needs 8 x 6 entries.
        EXPECT_EQ(t->tableColumns, c.w + 1);
        EXPECT_EQ(t->tableRows, c.h + 1);
        const auto *S = static_cast<const RtNat32 *>(t->table);
        for (RtInt32 y = 0; y <= c.h; ++y)
            for (RtInt32 x = 0; x <= c.w; ++x)
                for (RtInt32 k = 0; k < c.channels; ++k) {
                    RtNat32 sum = 0;
                    // Adds the pixels up afresh for each entry. At x = 0 or y = 0 the loops do not
                    // run, which makes the expected border value 0.
                    for (RtInt32 yy = 0; yy < y; ++yy)
                        for (RtInt32 xx = 0; xx < x; ++xx) sum += px[((size_t)yy * c.w + xx) * c.channels + k];
                    ASSERT_EQ(S[(size_t)y * (c.w + 1) * c.channels + (size_t)x * c.channels + k], sum)
                        << c.w << "x" << c.h << " at " << x << "," << y;
                }
        RiTextureRelease(t, 1);
    }
    // The 2 x 2 grey image 10, 20, 30, 40: last entry 100, mean 100/255/4.
    const std::vector<RtNat8> grey = {10, 20, 30, 40};
    RtTexture *t = RiTextureMapBuild(0, 0, (void *)grey.data(), 2, 1, 2, 2, 0, nullptr);
    ASSERT_NE(t, nullptr);
    // The table is 3 x 3 with one channel, so the corner entry (2, 2) lies at 2 * 3 + 2 = 8.
    EXPECT_EQ(static_cast<const RtNat32 *>(t->table)[8], 100u);
    // A grey map fills every entry of the average colour with the same mean, not just the first.
    for (double a : t->averageColour) EXPECT_DOUBLE_EQ(a, 100.0 / 255 / 4);
    EXPECT_EQ(t->integral3, (RtFunc)RiTextureTableRectRGB);
    RiTextureRelease(t, 1);
}

TEST_F(TextureTest, PyramidLevelsAreBlockAveragesWithTheOddSizeRule) {
    pyramids();
    struct Case {
        RtInt32 w, h, channels;
        std::vector<std::pair<int, int>> sizes; // smallest first, full size last
    } cases[] = {
        {5, 3, 1, {{1, 1}, {2, 1}, {3, 2}, {5, 3}}},
        {1, 1, 3, {{1, 1}, {1, 1}}},
        {7, 6, 3, {{1, 1}, {2, 2}, {4, 3}, {7, 6}}},
        {8, 1, 1, {{1, 1}, {2, 1}, {4, 1}, {8, 1}}},
    };
    for (const Case &c : cases) {
        const std::vector<RtNat8> px = randomBytes((size_t)c.w * c.h * c.channels, c.w + 7 * c.h);
        RtTexture *t = RiTextureMapBuild(0, 0, (void *)px.data(), 0, c.channels, c.w, c.h, 0, nullptr);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->mapKind, RI_TEXTURE_MAP_PYRAMID);
        // levelCount is the index of the full-size level, one less than the number of levels. Even
        // a 1 x 1 image has two levels, so its count is 1.
        ASSERT_EQ(t->levelCount + 1, (RtInt32)c.sizes.size());
        std::vector<int> level(px.begin(), px.end());
        int w = c.w, h = c.h;
        // Runs from full size down to 1 x 1, reducing the reference level each time. Each level is
        // thus checked against a reduction of the truncated level above it, not of the original
        // pixels.
        for (RtInt32 i = t->levelCount; i >= 0; --i) {
            EXPECT_EQ(t->levelWidths[i], c.sizes[i].first) << c.w << "x" << c.h << " level " << i;
            EXPECT_EQ(t->levelHeights[i], c.sizes[i].second) << c.w << "x" << c.h << " level " << i;
            const auto *texels = static_cast<const RtNat8 *>(t->levels[i]);
            for (size_t k = 0; k < level.size(); ++k)
                ASSERT_EQ(texels[k], level[k]) << c.w << "x" << c.h << " level " << i << " value " << k;
            // The sizes go in by value and come back through the pointers, so using w and h for
            // both is sound.
            if (i > 0) level = reduceReference(level, w, h, c.channels, &w, &h);
        }
        // The offsets of the block header locate every level.
        const auto *block = static_cast<const char *>(t->block);
        for (RtInt32 i = 0; i <= t->levelCount; ++i) {
            RtNat32 offset;
            // The header holds one 32-bit offset a level, starting 4 bytes in and counted from the
            // start of the block. Copying the bytes avoids reading the char block through an
            // integer pointer.
            std::memcpy(&offset, block + 4 + 4 * i, 4);
            EXPECT_EQ(block + offset, t->levels[i]);
        }
        EXPECT_DOUBLE_EQ(t->averageColour[0], static_cast<const RtNat8 *>(t->levels[0])[0] / 255.0);
        RiTextureRelease(t, 1);
    }
}

TEST_F(TextureTest, OverWideImagesAreRefused) {
    struct Case {
        RtInt32 w, h;
        bool built;
    } cases[] = {{4097, 16, false}, {16, 4097, false}, {4096, 1, true}, {1, 4096, true}};
    // The limit of 4096 is inclusive and holds for each side by itself. For the refused sizes the
    // release below is handed a null texture.
    for (const Case &c : cases) {
        std::vector<RtNat8> px((size_t)c.w * c.h, 9);
        RtTexture *t = RiTextureMapBuild(0, 0, px.data(), 2, 1, c.w, c.h, 0, nullptr);
        EXPECT_EQ(t != nullptr, c.built) << c.w << "x" << c.h;
        RiTextureRelease(t, 1);
    }
    // Through the shared list: warning 1392, then 537 without a reduction.
    RtImage *wide = image(4097, 1, 3, "wide", std::vector<RtNat8>(4097 * 3, 5));
    capturedDiagnostics().clear();
    EXPECT_EQ(RiTextureCreate(wide, 3), nullptr);
    std::vector<RtInt32> seen;
    // Informational messages are left out, so only the warning and the error count, in the order
    // they were raised.
    for (auto &d : capturedDiagnostics())
        if (!(d.status & RI_SEVERITY_INFO)) seen.push_back(d.number);
    EXPECT_EQ(seen, (std::vector<RtInt32>{1392, 537}));
}

TEST_F(TextureTest, TexturesAreSharedByNameUntilTheLastDestroy) {
    // Same name but different pixels: getting one texture for both shows that the match is by name
    // and not by content.
    RtImage *a = image(4, 4, 3, "brick", randomBytes(48, 1));
    RtImage *b = image(4, 4, 3, "brick", randomBytes(48, 2));
    RtTexture *t = RiTextureCreate(a, 3);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(RiTextureCreate(b, 3), t);
    EXPECT_EQ(t->referenceCount, 2);
    RtData v{};
    ASSERT_EQ(RiTexturePropertyGet(t, 3, &v), 0u);
    EXPECT_STREQ(v.u.str, "brick");
    EXPECT_EQ(RiTexturePropertyGet(t, 9, &v), SH_REFUSED);
    // Lowering the count happens under the (recursive) texture lock: with
    // the lock already held by the caller a destroy still completes.
    ASSERT_EQ(RiThreadLockRecursive(state->textures.lock), 0u);
    // Takes the count from 2 to 1, so the texture must stay listed; the next destroy drops the
    // last reference and empties the list.
    EXPECT_EQ(RiTextureDestroy(t), 0u);
    EXPECT_EQ(RiThreadUnlockRecursive(state->textures.lock), 0u);
    EXPECT_EQ(state->textures.list, t);
    EXPECT_EQ(t->referenceCount, 1);
    EXPECT_EQ(RiTextureDestroy(t), 0u);
    EXPECT_EQ(state->textures.list, nullptr);
    // With purging on the first destroy unlists a texture still held.
    ASSERT_EQ(RiTextureSetPurge(1), 0u);
    RtTexture *p = RiTextureCreate(a, 3);
    EXPECT_EQ(RiTextureCreate(a, 3), p);
    // One of the two references remains after this, so p is still alive when the next create runs.
    // A different pointer there shows a new texture, not reused memory.
    RiTextureDestroy(p);
    EXPECT_EQ(state->textures.list, nullptr);
    RtTexture *fresh = RiTextureCreate(a, 3);
    EXPECT_NE(fresh, p);
    RiTextureDestroy(fresh);
    RiTextureDestroy(p);
    // Purging was switched on by a call, so it is switched off again before the test ends.
    RiTextureSetPurge(0);
}

TEST_F(TextureTest, TextureTurnedBackIntoAnImageEqualsItsSourceFile) {
    if (std::system("command -v compare > /dev/null 2>&1") != 0) GTEST_SKIP() << "ImageMagick missing";
    ASSERT_EQ(RiInstallModule(RiEntryDriverBmp), 0u);
    ASSERT_FALSE(RI_STATUS_FAILED(RiSystemStart()));
    RtDriver *bmp = RiDriverFindFromName("ridrvbmp");
    ASSERT_NE(bmp, nullptr);
    // Rows of 13 pixels take 39 bytes, which is not a multiple of 4, so the BMP files need row
    // padding as well.
    RtImage *source = image(13, 7, 3, "round trip", randomBytes(13 * 7 * 3, 77));
    RtTexture *t = RiTextureCreate(source, 3);
    ASSERT_NE(t, nullptr);
    RtImage *back = RiTextureToImage(t);
    ASSERT_NE(back, nullptr);
    // Handing the result to the fixture gets it destroyed even if a later assertion ends the test.
    images.push_back(back);
    EXPECT_EQ(back->width, 13u);
    EXPECT_EQ(back->height, 7u);
    const auto dir = std::filesystem::temp_directory_path();
    // The process id keeps the files of test runs going on at the same time apart.
    const std::string tag = std::to_string(getpid());
    const std::string a = (dir / ("quarn_tex_a_" + tag + ".bmp")).string();
    const std::string b = (dir / ("quarn_tex_b_" + tag + ".bmp")).string();
    ASSERT_EQ(RiImageWriteToFile(bmp, source, a.c_str()) & RI_FAILED_BIT, 0u);
    ASSERT_EQ(RiImageWriteToFile(bmp, back, b.c_str()) & RI_FAILED_BIT, 0u);
    // compare prints its metric on the error stream, hence the redirection into the pipe; null:
    // discards the difference image.
    FILE *pipe = popen(("compare -metric AE '" + a + "' '" + b + "' null: 2>&1").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char out[128] = {};
    const size_t n = std::fread(out, 1, sizeof out - 1, pipe);
    pclose(pipe);
    std::filesystem::remove(a);
    std::filesystem::remove(b);
    ASSERT_GT(n, 0u);
    // atof also gives 0 for text that is no number, such as an error message, so the next check
    // insists that the output starts with the digit 0.
    EXPECT_EQ(std::atof(out), 0.0) << out;
    EXPECT_EQ(std::string(out).substr(0, 1), "0") << out;
    // A pyramid does not render.
    pyramids();
    // The texture t was built before the flag changed and stays a table; this map is built from
    // the same pixels as a pyramid.
    RtTexture *pyramid = RiTextureMapBuild(0, 0, source->data, 0, 3, 13, 7, 0, nullptr);
    EXPECT_EQ(RiTextureToImage(pyramid), nullptr);
    RiTextureRelease(pyramid, 1);
    RiTextureDestroy(t);
}

TEST_F(TextureTest, PointSamplesWrapWithPeriodOne) {
    // A 4 x 1 grey ramp: column i holds 10 * (i + 1).
    const std::vector<RtNat8> ramp = {10, 20, 30, 40};
    // The two values differ only in bit 0, so the whole body runs once on a table and once on a
    // pyramid.
    for (RtNat32 flags : {0xF7Fu, 0xF7Eu}) {
        state->controls.aaFlags = flags;
        RtTexture *t = RiTextureMapBuild(0, 0, (void *)ramp.data(), 2, 1, 4, 1, 0, nullptr);
        ASSERT_NE(t, nullptr);
        // The whole part of s is dropped and the rest scaled by 4 columns: -0.25 becomes 0.75 and
        // picks column 3, value 40; 2.6 becomes 0.6, or 2.4 columns, value 30. A value as close to
        // 1 as 0.9999995 counts as 1 and wraps to column 0.
        struct Case {
            RtDouble s;
            RtNat8 value;
        } cases[] = {{-0.25, 40}, {0.75, 40}, {1.0, 10}, {-1.0, 10}, {0.9999995, 10}, {0.3, 20}, {2.6, 30}};
        for (const Case &c : cases) {
            globals()->s = c.s;
            globals()->t = 0.5;
            // The -1 would show up a channel the sampler left unwritten; one grey value has to
            // reach all three.
            RtDouble colour[3] = {-1, -1, -1};
            EXPECT_EQ(RiTextureSamplePoint(colour, 3, t), 0u);
            for (double v : colour) EXPECT_DOUBLE_EQ(v, c.value / 255.0) << "s " << c.s << " flags " << flags;
        }
        // Without a footprint the area sample is the point sample.
        globals()->s = 0.3;
        globals()->ds = 0;
        RtDouble colour = -1;
        EXPECT_EQ(RiTextureSampleArea(&colour, 1, t), 0u);
        EXPECT_DOUBLE_EQ(colour, 20 / 255.0);
        // A detached map answers its average colour.
        void *block = t->block;
        ASSERT_EQ(RiTextureDataUnlink(t), 0u);
        RtDouble mean[3];
        // The call reports a refusal and still writes a colour, so callers may use the result. The
        // ramp averages 100 / 4 = 25.
        EXPECT_EQ(RiTextureSamplePoint(mean, 3, t), SH_REFUSED);
        EXPECT_EQ(RiTextureSampleArea(mean, 3, t), SH_REFUSED);
        for (double m : mean) EXPECT_NEAR(m, 25 / 255.0, 1.0 / 255);
        ASSERT_EQ(RiTextureDataLink(t, block), 0u);
        RiTextureRelease(t, 1);
    }
}

// A byte table of exactly 2^26 in each channel keeps the narrow integrals;
// their whole-texel path gives the mean over any box (the sum times 64
// no longer wraps at 2^32).
TEST_F(TextureTest, NarrowIntegralOfATableOfTwoToTheTwentySix) {
    // 1024 * 512 * 128 is 2^19 * 2^7 = 2^26, the sum checked in the last table entry.
    const RtInt32 w = 1024, h = 512;
    std::vector<RtNat8> px((size_t)w * h * 3, 128);
    RtTexture *t = RiTextureMapBuild(0, 0, px.data(), 0, 3, w, h, 0, nullptr);
    ASSERT_NE(t, nullptr);
    const auto *S = static_cast<const RtNat32 *>(t->table);
    EXPECT_EQ(S[(size_t)h * t->tableStride + (size_t)w * 3], 67108864u);
    ASSERT_EQ(t->integral3, (RtFunc)RiTextureTableRectRGB);
    // The rectangle is s from, s to, t from, t to. The last case spans about 409.6 to 409.7
    // columns and 153.6 to 153.7 rows, so it lies inside a single texel.
    struct Case {
        RtDouble rect[4];
        RtInt32 threshold;
    } cases[] = {{{0, 1, 0, 1}, 0}, {{0, 1, 0, 1}, 2}, {{0.25, 0.75, 0.1, 0.9}, 0}, {{0.4, 0.4001, 0.3, 0.3002}, 9}};
    for (const Case &c : cases) {
        RtDouble sum[3] = {0, 0, 0}, area = 0;
        ASSERT_EQ(RiTextureTableRectRGB(t, c.rect, c.threshold, sum, &area), 0u);
        ASSERT_GT(area, 0);
        // The integral returns a sum and an area separately; their quotient is the mean in byte
        // units, 0 to 255.
        for (double v : sum) EXPECT_NEAR(v / area, 128.0, 1e-6) << c.rect[0] << " " << c.threshold;
        // The wide integral agrees.
        RtDouble wide[3] = {0, 0, 0}, wideArea = 0;
        ASSERT_EQ(RiTextureTableRectRGBWide(t, c.rect, c.threshold, wide, &wideArea), 0u);
        for (double v : wide) EXPECT_NEAR(v / wideArea, 128.0, 1e-6);
    }
    RiTextureRelease(t, 1);
}

TEST_F(TextureTest, RectangleInsideOneTexelGivesThatTexel) {
    const std::vector<RtNat8> grey = {10, 20, 30, 40};
    RtTexture *t = RiTextureMapBuild(0, 0, (void *)grey.data(), 2, 1, 2, 2, 0, nullptr);
    ASSERT_NE(t, nullptr);
    // On the 2 x 2 map this covers columns 1.2 to 1.8 and rows 0.2 to 0.6.
    const RtDouble rect[4] = {0.6, 0.9, 0.1, 0.3}; // inside texel (1, 0): 20
    using Integral = RtStatus (*)(RtTexture *, const RtDouble *, RtInt32, RtDouble *, RtDouble *);
    for (Integral f : {RiTextureTableRect, RiTextureTableRectWide}) {
        RtDouble sum = 0, area = 0;
        ASSERT_EQ(f(t, rect, 4, &sum, &area), 0u);
        EXPECT_NEAR(sum / area, 20.0, 1e-9);
    }
    RiTextureRelease(t, 1);
}

// The square variant stretches the source over the power-of-two square; its
// two row buffers missing, the build fails rather than leave it unwritten.
TEST_F(TextureTest, SquareBuildFailsWithoutItsRowBuffers) {
    pyramids();
    const std::vector<RtNat8> px = {0, 100, 200, 50, 150, 250};
    struct Failing {
        static void *none(size_t) { return nullptr; }
    };
    auto saved = state->textures.rowAllocate;
    state->textures.rowAllocate = Failing::none;
    // A non-fatal check, so that the saved allocator is put back even when it fails.
    EXPECT_EQ(RiTextureMapBuildSquare(0, (void *)px.data(), 2, 1, 3, 2, 0, nullptr), nullptr);
    state->textures.rowAllocate = saved;
    RtTexture *t = RiTextureMapBuildSquare(0, (void *)px.data(), 2, 1, 3, 2, 0, nullptr);
    ASSERT_NE(t, nullptr);
    // The 3 x 2 source becomes a 4 x 4 square, which halves to 2 and then 1, hence a level count
    // of 2.
    EXPECT_EQ(t->mapSize, 4u);
    EXPECT_EQ(t->levelCount, 2);
    const auto *base = static_cast<const RtNat8 *>(t->basePixels);
    EXPECT_EQ(base[0], 0);           // top-left corner
    // 68200 / 1024 is about 66.6 and is cut to 66.
    EXPECT_EQ(base[1], 66);          // (1024 - 682) x 0 + 682 x 100, / 1024
    // The stretched square is fully written: the bordered levels hold its
    // 2 x 2 means.
    const auto *level1 = static_cast<const RtNat8 *>(t->levels[1]);
    // With a one-texel border the 2 x 2 level has rows of 4, so its first inner texel is at row 1,
    // column 1. The base has no border: its second row starts at index 4.
    EXPECT_EQ(level1[1 * 4 + 1], (base[0] + base[1] + base[4] + base[5]) >> 2);
    RiTextureRelease(t, 1);
}

} // namespace
