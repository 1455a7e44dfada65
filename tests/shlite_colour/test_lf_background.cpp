// The background shaders "clouds", "mixed" and "scaled image": the clouds'
// octave limits, the mixed blend and its bounded nesting, and the scaled
// image's placement on the picture (fit bands, brightness, quarter turns)
// and upgrades of older instances.
#include <algorithm>
#include <filesystem>

#include "quarn/ridriver.h"
#include "quarn/riimage.h"
#include "quarn/riview.h"
#include "shlite_colour/lite_colour_fixture.h"

namespace {

using Colour = std::array<double, 3>;

// The pointer leads into the block's own storage, so a write through it bypasses the fixture's set
// and leaves derived values stale until runUpdate is called. A position the block cannot give
// yields nullptr.
RtData *slotOf(RtShader *s, RtNat32 position) {
    RtData d{};
    if (RiShaderArgBlockGet(s->block, 6, position, &d) != 0) return nullptr;
    return static_cast<RtData *>(d.u.ptr);
}

// Adds the background definitions, picture placement helpers and a list of images that the fixture
// owns. Shaders come from the base's create and are collected in its list.
class LfBackground : public LiteColourTest {
public:
    void SetUp() override {
        LiteColourTest::SetUp();
        // The definitions must be registered before background() can create an instance of any of
        // them. The diagnostics are emptied afterwards, so a test does not see messages from
        // registration.
        for (auto define : {RiShaderDefineBackgroundClouds, RiShaderDefineBackgroundMixed,
                            RiShaderDefineBackgroundScaledImage})
            ASSERT_EQ(define(), 0u);
        capturedDiagnostics().clear();
    }
    // Shaders go first because a "scaled image" may still point at one of the images. Emptying the
    // list keeps the base's TearDown from meeting destroyed shaders.
    void TearDown() override {
        for (RtShader *s : made) RiShaderDestroy(s);
        made.clear();
        for (RtImage *m : images) RiImageDestroy(m);
        LiteColourTest::TearDown();
    }
    // The update runs at once, so the derived values exist even for a test that sets no argument.
    // A failed creation gives a null pointer.
    RtShader *background(const char *name) {
        RtShader *s = create(RI_SHADER_CLASS_BACKGROUND, name);
        if (s) runUpdate(s);
        return s;
    }
    // Shades one picture position, with x and y as fractions of the picture; mode 2 is the point
    // entry and 3 the filtered one. The -7 put into Cb beforehand shows up in the result if an
    // entry returns without writing a colour, so it cannot pass for black. xi and yi keep their
    // values after the call.
    Colour cb(RtShader *s, double x, double y, RtInt32 mode = 2) {
        g->xi = x;
        g->yi = y;
        g->Cb[0] = g->Cb[1] = g->Cb[2] = -7;
        EXPECT_EQ(RiShaderCallActiveEntry(s, g, mode), 0u);
        return {g->Cb[0], g->Cb[1], g->Cb[2]};
    }
    // A 24-bit image of w x h pixels, every pixel bright.
    RtImage *image(RtNat32 w, RtNat32 h) {
        RtImage *m = RiImageCreate();
        EXPECT_NE(m, nullptr);
        EXPECT_EQ(RiImageSetBitsPerPixel(m, 24), 0u);
        // Depth and size are set before the allocation, and rowSize is read after it. Rows are
        // addressed through rowSize because a row may be longer than w * 3 bytes.
        m->width = w;
        m->height = h;
        EXPECT_EQ(RiImageAllocateData(m), 0u);
        // The inner index counts bytes, not pixels. Each level lies in 128 to 247, for example x =
        // 10, y = 2 gives 128 + 96 = 224, so a black result can only come from outside the image.
        for (RtNat32 y = 0; y < h; ++y)
            for (RtNat32 x = 0; x < w * 3; ++x) m->data[y * m->rowSize + x] = (RtNat8)(128 + (x * 7 + y * 13) % 120);
        images.push_back(m);
        return m;
    }
    // Changes the view shared by the whole process. The tests call RiShaderPrerender afterwards,
    // which is where the shader works out its placement for the new size.
    static void resolution(RtNat32 w, RtNat32 h) {
        RtView v = RiViewGet();
        ASSERT_NE(v, nullptr);
        ASSERT_EQ(RiViewSetResolution(v, w, h, 1.0), 0u);
    }
    static RtData shaderValue(RtShader *s) {
        RtData d{};
        d.type = RI_TYPE_SHADER;
        d.u.ptr = s;
        return d;
    }
    // The exact comparison is intended: bands are plain zero, while the test images have no zero
    // level.
    static bool black(const Colour &c) { return c[0] == 0 && c[1] == 0 && c[2] == 0; }
    std::vector<RtImage *> images;
};

TEST_F(LfBackground, CloudsLimitTheirOctaves) {
    RtShader *c = background("clouds");
    struct Case {
        RtInt32 detail, octaves;
    };
    // A detail outside 1 to 10 is brought to the nearer limit: -4 gives 1 octave and 25 gives 10.
    for (const Case &k : {Case{0, 1}, Case{-4, 1}, Case{3, 3}, Case{25, 10}}) {
        slotOf(c, 3)->u.i32 = k.detail;
        runUpdate(c);
        EXPECT_EQ(uniformOf(c, 2).u.i32, k.octaves) << k.detail;
        // Octaves of weight 1/2, 1/4, 1/8 and so on add up to 1 - 2^-n, and the private value is
        // the reciprocal of that sum. For 3 octaves the sum is 0.875 and the factor about 1.1429.
        EXPECT_DOUBLE_EQ(privateOf(c, 1), 1 / (1 - std::ldexp(1.0, -k.octaves))) << k.detail;
    }
    EXPECT_EQ(flag(c, 4), 2u);
    set(c, "background colour", colour(0, 0, 0));
    set(c, "clouds colour", colour(1, 1, 1));
    // Black and white are both grey, so any mixture of them must have equal red and blue.
    for (int i = 0; i < 100; ++i) {
        const Colour v = cb(c, i * 0.0101, i * 0.0077);
        EXPECT_TRUE(std::isfinite(v[0]));
        EXPECT_EQ(v[0], v[2]);
    }
}

// Each clouds shader gets the same colour for background and clouds, which makes it uniform
// whatever its pattern does. The blend can then be compared exactly.
TEST_F(LfBackground, MixedBlendsTwoBackgrounds) {
    RtShader *a = background("clouds"), *b = background("clouds"), *m = background("mixed");
    set(a, "scale", real(0)); // a frequency of 1e5 ...
    set(a, "background colour", colour(1, 0, 0));
    set(a, "clouds colour", colour(1, 0, 0));
    set(b, "background colour", colour(0, 0, 1));
    set(b, "clouds colour", colour(0, 0, 1));
    // Neither shader: black.
    EXPECT_EQ(cb(m, 0.3, 0.3), (Colour{0, 0, 0}));
    set(m, "base shader", shaderValue(a));
    set(m, "mixed shader", shaderValue(b));
    // The ratio has not been set yet, so this also pins its default of one half.
    EXPECT_EQ(cb(m, 0.3, 0.3), (Colour{0.5, 0, 0.5}));
    set(m, "mixing ratio", real(0));
    EXPECT_EQ(cb(m, 0.3, 0.3), (Colour{1, 0, 0}));
    set(m, "mixing ratio", real(1));
    EXPECT_EQ(cb(m, 0.3, 0.3), (Colour{0, 0, 1}));
    // Written past the fixture's set, the 1.5 reaches the update unclamped, and the update must
    // store 1.0 back into the block.
    slotOf(m, 2)->u.d = 1.5;
    runUpdate(m);
    EXPECT_EQ(argOf(m, "mixing ratio").u.d, 1.0);
    EXPECT_EQ(RiShaderPrerender(m), 0u);
}

TEST_F(LfBackground, MixedShadersThatLoopStopAtABoundedDepth) {
    // A mixed background whose base is itself (as an archive can make it)
    // shades, updates and prepares for a render without running away.
    RtShader *m = background("mixed");
    slotOf(m, 0)->type = RI_TYPE_SHADER;
    slotOf(m, 0)->u.ptr = m;
    // A ratio between the ends gives both sides a weight, so the looping base cannot be skipped as
    // irrelevant. What is found at the depth limit is black, and so is every blend on the way
    // back.
    slotOf(m, 2)->u.d = 0.25;
    runUpdate(m);
    EXPECT_EQ(RiShaderPrerender(m), 0u);
    const Colour c = cb(m, 0.5, 0.5);
    EXPECT_EQ(c, (Colour{0, 0, 0}));
    // Cuts the loop before TearDown destroys the shader, so that destruction finds no reference
    // from the shader to itself.
    slotOf(m, 0)->u.ptr = nullptr;
}

TEST_F(LfBackground, ScaledImageWithoutAnImageIsBlack) {
    RtShader *s = background("scaled image");
    ASSERT_EQ(RiShaderPrerender(s), 0u);
    // Thanks to the -7 in cb(), these show that both entries really write black when there is no
    // image.
    EXPECT_EQ(cb(s, 0.5, 0.5, 2), (Colour{0, 0, 0}));
    EXPECT_EQ(cb(s, 0.5, 0.5, 3), (Colour{0, 0, 0}));
    EXPECT_EQ(argOf(s, "wrapped x resolution").u.i32, 0);
}

TEST_F(LfBackground, FittedImagesGetBlackBands) {
    RtShader *s = background("scaled image");
    set(s, "image", makePointer(image(40, 20)));
    // The image's size is copied into the wrapped arguments as soon as the image is set, before
    // any prerender.
    EXPECT_EQ(argOf(s, "wrapped x resolution").u.i32, 40);
    EXPECT_EQ(argOf(s, "wrapped y resolution").u.i32, 20);
    set(s, "aspect mode", word(RI_TYPE_ENUM, 2));
    // A picture wider than the image: bands of a quarter at each side.
    resolution(400, 100);
    ASSERT_EQ(RiShaderPrerender(s), 0u);
    // The 40 x 20 image fitted to a height of 100 is 200 wide, which leaves (400 - 200) / 2 = 100
    // columns at each side, or 0.25 of the width.
    EXPECT_DOUBLE_EQ(privateOf(s, 16), 0.25);
    EXPECT_TRUE(black(cb(s, 0.2, 0.5)));
    EXPECT_TRUE(black(cb(s, 0.8, 0.5)));
    EXPECT_FALSE(black(cb(s, 0.3, 0.5)));
    EXPECT_FALSE(black(cb(s, 0.7, 0.1)));
    // A taller picture: bands at top and bottom.
    resolution(100, 200);
    ASSERT_EQ(RiShaderPrerender(s), 0u);
    // Now the width of 100 limits the fit: the image is 50 high and leaves 75 of 200 rows above
    // and below, or 0.375. The visible part runs from 0.375 to 0.625.
    EXPECT_DOUBLE_EQ(privateOf(s, 17), 0.375);
    EXPECT_TRUE(black(cb(s, 0.5, 0.3)));
    EXPECT_TRUE(black(cb(s, 0.5, 0.7)));
    EXPECT_FALSE(black(cb(s, 0.5, 0.4)));
    // A quarter turn swaps the picture's sides: 100 x 200 turned fits exactly.
    set(s, "rotation", word(RI_TYPE_ENUM, 90));
    ASSERT_EQ(RiShaderPrerender(s), 0u);
    EXPECT_NEAR(privateOf(s, 16), 0, 1e-12);
    EXPECT_NEAR(privateOf(s, 17), 0, 1e-12);
    EXPECT_FALSE(black(cb(s, 0.05, 0.5)));
    EXPECT_FALSE(black(cb(s, 0.5, 0.95)));
    // Brightness scales the colour.
    const Colour full = cb(s, 0.5, 0.5);
    set(s, "image brightness", real(0.5));
    // There is no prerender in between, so a new brightness must take effect without one.
    const Colour half = cb(s, 0.5, 0.5);
    for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(half[i], full[i] * 0.5);
}

TEST_F(LfBackground, OlderInstancesAreUpgraded) {
    // The rotation upgrade sits on the 5.6 record; the aspect upgrade, meant
    // for instances older than 7.1, on the record in force there (6.0), as no
    // definition carries 7.1.
    RtShader *s = background("scaled image");
    // A case names the version of the upgrade record, the block positions of the old and the new
    // argument, the old value and the word expected at the new position.
    struct Case {
        RtVersion record;
        RtNat32 oldPlace, place;
        double old;
        RtNat32 expected;
    };
    // Old rotations are free angles in degrees and become quarter turns from 0 to 270: -90 turns
    // into 270, 180.7 loses its fraction, and 45, which is no quarter turn, falls back to 0. All
    // cases share one instance, so the closing 0 cases also show that an earlier result is
    // overwritten.
    for (const Case &c : {Case{0x05060300u, 14, 6, -90, 270}, Case{0x05060300u, 14, 6, 180.7, 180},
                          Case{0x05060300u, 14, 6, -270, 90}, Case{0x05060300u, 14, 6, 45, 0},
                          Case{0x06000300u, 13, 2, 1, 1}, Case{0x06000300u, 13, 2, 0, 0}}) {
        // The second element carries the version in, and the first brings back the upgrade
        // function.
        RtData entry[2] = {};
        entry[1].type = RI_TYPE_ENUM;
        entry[1].u.n32 = c.record;
        ASSERT_EQ(RiShaderGetEntry(s, 16, entry), 0u);
        ASSERT_NE(entry[0].u.func, nullptr);
        RtData *old = slotOf(s, c.oldPlace);
        ASSERT_NE(old, nullptr);
        // The old argument at 13 is a word and the one at 14 a double, so the matching union
        // member has to be written.
        if (c.oldPlace == 13) old->u.n32 = (RtNat32)c.old;
        else old->u.d = c.old;
        EXPECT_EQ(reinterpret_cast<RtStatus (*)(RtShaderArgBlock *)>(entry[0].u.func)(s->block), 0u);
        EXPECT_EQ(slotOf(s, c.place)->u.n32, c.expected) << c.old;
    }
    // A version without an upgrade is no error: the call succeeds and leaves the function null.
    RtData none[2] = {};
    none[1].type = RI_TYPE_ENUM;
    none[1].u.n32 = 0x07020300u;
    ASSERT_EQ(RiShaderGetEntry(s, 16, none), 0u);
    EXPECT_EQ(none[0].u.func, nullptr);
}

TEST_F(LfBackground, TheCurrentKeepAspectLivesInItsHistoryOnly) {
    // "keep aspect" of kind 9 is a removed definition: the block holds the
    // older "keep aspect" at 13 and the older "rotation" at 14.
    RtShaderPrototype *p = RiShaderPrototypeFind(RI_SHADER_CLASS_BACKGROUND, "scaled image");
    ASSERT_NE(p, nullptr);
    // The count comes first because the checks below read the last two positions, 13 and 14. The
    // uids tell these definitions apart from others of the same name.
    ASSERT_EQ(count(p->parameters), 15u);
    EXPECT_STREQ(element(p->parameters, 13)->name, "keep aspect");
    EXPECT_EQ(element(p->parameters, 13)->uid, 31u);
    EXPECT_STREQ(element(p->parameters, 14)->name, "rotation");
    EXPECT_EQ(element(p->parameters, 14)->uid, 33u);
}

} // namespace

// ---- "scaled image" against ImageMagick ---------------------------------------

namespace {

// The image is 2:1 and the picture 4:3, so fitting leaves 40 black rows above and below, or 100
// black columns at each side once the image is turned by a quarter.
constexpr int IW = 100, IH = 50, PW = 320, PH = 240;

using Pixels = std::vector<std::array<int, 3>>;

// ImageMagick's 8-bit pixels of a picture from a command's binary PPM output.
Pixels readPicture(const std::string &command) {
    // The -1 stays in place if the command fails, the header differs or the data are short, and
    // the caller tests the first pixel for it.
    Pixels out(PW * PH, std::array<int, 3>{-1, -1, -1});
    if (FILE *p = popen(command.c_str(), "r")) {
        int w = 0, h = 0, top = 0;
        if (std::fscanf(p, "P6 %d %d %d", &w, &h, &top) == 3 && w == PW && h == PH && top == 255) {
            std::fgetc(p); // the one white space before the pixels
            std::vector<unsigned char> bytes(3 * PW * PH);
            if (std::fread(bytes.data(), 1, bytes.size(), p) == bytes.size())
                for (int i = 0; i < PW * PH; ++i) out[i] = {bytes[3 * i], bytes[3 * i + 1], bytes[3 * i + 2]};
        }
        pclose(p);
    }
    return out;
}

class LfScaledImage : public LfBackground {
public:
    void SetUp() override {
        LfBackground::SetUp();
        // The BMP driver is installed before the system starts, and the tests need both to load
        // the image through "file name".
        ASSERT_EQ(RiInstallModule(RiEntryDriverBmp), 0u);
        ASSERT_FALSE(RI_STATUS_FAILED(RiSystemStart()));
        // mkdtemp replaces the X characters in place, hence a writable array and not a literal.
        char pattern[] = "/tmp/shlite-colour-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        // Levels that change by one per pixel across and down, never black.
        std::ofstream txt(folder + "/pixels.txt");
        txt << "# ImageMagick pixel enumeration: " << IW << "," << IH << ",255,srgb\n";
        for (int y = 0; y < IH; ++y)
            for (int x = 0; x < IW; ++x)
                txt << x << "," << y << ": (" << 20 + x << "," << 30 + y << "," << 40 + x + y << ")\n";
        // Closed here so that the text is flushed to disk before convert reads it.
        txt.close();
        const std::string cmd = "convert " + folder + "/pixels.txt -type TrueColor BMP3:" + folder +
                                "/image.bmp >/dev/null 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
    // The shaders and images are released before their folder is deleted. The error code form
    // keeps a failed removal from throwing.
    void TearDown() override {
        LfBackground::TearDown();
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    // ImageMagick's picture for an aspect mode and a clockwise turn.
    Pixels reference(int mode, int turn) {
        const bool across = turn == 90 || turn == 270;
        const int W = across ? IH : IW, H = across ? IW : IH; // the turned image
        std::ostringstream c;
        // The point filter repeats source pixels without blending, so the reference holds just the
        // levels written in SetUp.
        c << "convert " << folder << "/image.bmp -rotate " << turn << " -filter point ";
        switch (mode) {
        case 0: c << "-resize " << PW << "x" << PH << "!"; break;
        case 1: {
            // Cover the picture, keeping the image's own first corner.
            const bool tall = (double)PW / PH <= (double)W / H;
            // The side that would fall short is matched and the other overhangs. Unturned, 4:3 is
            // narrower than 2:1, so the height rules and the image becomes 480 x 240; turned by 90
            // it becomes 320 x 640.
            const int rw = tall ? W * PH / H : PW, rh = tall ? PH : H * PW / W;
            // The image's top left corner moves to the top right at 90, the bottom right at 180
            // and the bottom left at 270. The crop follows it: at 180 it starts at 480 - 320 =
            // 160.
            const int ox = turn == 90 || turn == 180 ? rw - PW : 0, oy = turn == 180 || turn == 270 ? rh - PH : 0;
            c << "-resize " << rw << "x" << rh << "! -crop " << PW << "x" << PH << "+" << ox << "+" << oy
              << " +repage";
            break;
        }
        case 2: c << "-resize " << PW << "x" << PH << " -background black -gravity center -extent " << PW << "x" << PH; break;
        default: {
            // The centre square fills the picture's shorter side.
            const int k = std::min(PW, PH), m = std::min(W, H);
            c << "-resize " << W * k / m << "x" << H * k / m << "! -background black -gravity center -extent " << PW
              << "x" << PH;
            break;
        }
        }
        c << " -depth 8 ppm:- 2>/dev/null";
        return readPicture(c.str());
    }
    std::string folder;
};

TEST_F(LfScaledImage, PicturesMatchImageMagicksResizeCropBandsAndTurns) {
    RtShader *s = background("scaled image");
    set(s, "file name", makeString((folder + "/image.bmp").c_str()));
    // Confirms that the file was loaded before any picture is compared.
    ASSERT_EQ(argOf(s, "wrapped x resolution").u.i32, IW);
    resolution(PW, PH);
    const RtNat32 turns[] = {0, 90, 180, 270};
    for (int mode = 0; mode < 4; ++mode)
        for (RtNat32 turn : turns) {
            SCOPED_TRACE("mode " + std::to_string(mode) + " turn " + std::to_string(turn));
            const Pixels expected = reference(mode, (int)turn);
            ASSERT_NE(expected[0][0], -1) << "ImageMagick gave no picture";
            set(s, "aspect mode", word(RI_TYPE_ENUM, (RtNat32)mode));
            set(s, "rotation", word(RI_TYPE_ENUM, turn));
            ASSERT_EQ(RiShaderPrerender(s), 0u);
            auto isBlack = [&](int x, int y) {
                // Probes beyond the picture read its border pixel, so the picture's own border
                // does not count as a band edge.
                const auto &p = expected[std::clamp(y, 0, PH - 1) * PW + std::clamp(x, 0, PW - 1)];
                return p[0] == 0 && p[1] == 0 && p[2] == 0;
            };
            int compared = 0, bad = 0;
            for (int y = 3; y < PH - 3; y += 5)
                for (int x = 3; x < PW - 3; x += 5) {
                    // Away from the edges of black bands.
                    bool edge = false;
                    for (int d = -3; d <= 3 && !edge; ++d)
                        edge = isBlack(x + d, y) != isBlack(x, y) || isBlack(x, y + d) != isBlack(x, y);
                    if (edge) continue;
                    // The half moves the position to the middle of the pixel.
                    const Colour c = cb(s, (x + 0.5) / PW, (y + 0.5) / PH);
                    const auto &e = expected[y * PW + x];
                    ++compared;
                    // Neighbouring image pixels differ by one level along a row or column, so the
                    // tolerance allows a choice of the adjacent pixel or a rounding step, but not
                    // a wrong placement.
                    for (int k = 0; k < 3; ++k)
                        if (std::fabs(c[k] * 255 - e[k]) > 1.01) {
                            if (++bad <= 5)
                                ADD_FAILURE() << x << "," << y << " channel " << k << ": " << c[k] * 255 << " vs "
                                              << e[k];
                        }
                }
            // The grid has 63 x 47 = 2961 points; this guards against a pass in which nearly all
            // were skipped as edges.
            EXPECT_GT(compared, 1000);
            EXPECT_EQ(bad, 0);
        }
}

TEST_F(LfScaledImage, FilteredEntrySamplesAPointBelowTheSoftnessThreshold) {
    RtShader *s = background("scaled image");
    set(s, "file name", makeString((folder + "/image.bmp").c_str()));
    resolution(PW, PH);
    set(s, "softness", real(0.0005));
    // A softness this small is stored as exactly zero, which is why the filtered entry can be
    // compared with the point entry for equality.
    EXPECT_EQ(privateOf(s, 0), 0.0);
    ASSERT_EQ(RiShaderPrerender(s), 0u);
    for (double x : {0.1, 0.37, 0.8})
        for (double y : {0.2, 0.55, 0.9}) EXPECT_EQ(cb(s, x, y, 3), cb(s, x, y, 2)) << x << "," << y;
    // The whole softness: the plain area filter, still within the image's levels.
    set(s, "softness", real(1));
    EXPECT_EQ(privateOf(s, 0), 1.0);
    ASSERT_EQ(RiShaderPrerender(s), 0u);
    const Colour c = cb(s, 0.5, 0.5, 3);
    // Red runs from 20 to 119 in the image, and an average cannot leave that range; the bounds add
    // a little slack.
    EXPECT_GT(c[0] * 255, 19.0);
    EXPECT_LT(c[0] * 255, 121.0);
    // The caller's globals other than "Cb" are as they were.
    g->s = 0.123;
    cb(s, 0.5, 0.5, 3);
    EXPECT_EQ(g->s, 0.123);
    // This is the x that cb() set before the call, so the entry must have left it unchanged or put
    // it back.
    EXPECT_EQ(g->xi, 0.5);
}

} // namespace
