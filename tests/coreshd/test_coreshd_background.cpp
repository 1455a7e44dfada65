// The core backgrounds, the foreground "none" and the displacement "none":
// their registered tables, the colours the flat and graduated backgrounds
// give, and the "image" background's lookup: the pixel it reads for a
// shading point in images of every pixel layout (checked against the pixel
// bytes themselves, and for an image file against the pixel ImageMagick
// reports), the repetition, the sampling factor of the renderer, and the
// images it reads and releases.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "coreshd/catalogue_checks.h"
#include "coreshd/prototype_rows.h"
#include "kernel/kernel_fixture.h"
#include "quarn/ridriver.h"
#include "quarn/riimage.h"
#include "quarn/ristart.h"
#include "quarn/riview.h"

namespace {

using namespace coreshd_rows;

constexpr RtVersion V56 = 0x05060300u;
// 1/255 rounded to eleven decimals, so a byte of 255 becomes 1.00000000065. The exact comparisons
// below need this very factor; an unrounded 1/255 would give slightly different doubles.
constexpr double BYTE = 0.00392156863;

// A stand-in for the standard renderer: module 12 answering its sampling
// factor control 0xC000E.
RtNat32 g_samplingFactor = 1;

// Any other control is answered with RI_NOTHING and leaves the value untouched.
RtStatus samplingGet(RtControlId id, RtData *value) {
    if (id != 0xC000Eu) return RI_NOTHING;
    *value = makeNat32(g_samplingFactor);
    return 0;
}

RtStatus rendererStart() { return 0; }

RtStatus rendererEntry(RtNat32 query, RtData *answer) {
    *answer = RtData{};
    switch (query) {
    case RI_QUERY_INTERFACE_VERSION: *answer = makeInt32(RI_INTERFACE_VERSION); break;
    case RI_QUERY_MODULE_ID: *answer = makeNat32(12); break;
    case RI_QUERY_START: *answer = makeFunc((RtFunc)rendererStart); break;
    case RI_QUERY_NAME: *answer = makeString("sampling stand-in"); break;
    case RI_QUERY_CONTROL_GET: *answer = makeFunc((RtFunc)samplingGet); break;
    default: break;
    }
    return 0;
}

class CoreCBackground : public CoreShaderTest {
public:
    void SetUp() override {
        CoreShaderTest::SetUp();
        for (auto define : {RiShaderDefineBackgroundGraduated, RiShaderDefineBackgroundImage,
                            RiShaderDefineBackgroundPlain, RiShaderDefineBackgroundNone, RiShaderDefineForegroundNone,
                            RiShaderDefineDisplacementNone})
            ASSERT_EQ(define(), 0u);
        // The shader's prerender works from the current view's size, so the fixture installs a
        // view of its own and remembers the one it replaces.
        view = RiViewCreate();
        ASSERT_NE(view, nullptr);
        previousView = RiViewGet();
        ASSERT_EQ(RiViewSet(view), 0u);
        capturedDiagnostics().clear();
    }
    void TearDown() override {
        // Shaders go before the images, since an "image" shader may still point at one. Emptying
        // made keeps the base TearDown from destroying the same shaders again.
        for (RtShader *s : made) RiShaderDestroy(s);
        made.clear();
        for (RtImage *m : images) RiImageDestroy(m);
        // The earlier view is made current again before this one is destroyed, so the current view
        // never refers to a destroyed one.
        RiViewSet(previousView);
        RiViewDestroy(view);
        CoreShaderTest::TearDown();
    }

    // The reset runs the shader's update on its default arguments, so it can be shaded without
    // setting any.
    RtShader *background(const char *name) {
        RtShader *s = create(RI_SHADER_CLASS_BACKGROUND, name);
        if (s) {
            EXPECT_EQ(RiShaderReset(s), 0u);
        }
        return s;
    }
    // Shades one point (point-sampled and filtered alike) and answers "Cb".
    std::array<double, 3> shadeAt(RtShader *s, RtInt32 xp, RtInt32 yp, double xi = 0, double yi = 0) {
        std::array<double, 3> out[2];
        for (RtInt32 mode : {2, 3}) {
            RtShadingGlobals *g = globals();
            g->xp = xp, g->yp = yp, g->xi = xi, g->yi = yi;
            // The tests expect no negative colour, so a shader that writes nothing shows up as -1.
            g->Cb[0] = g->Cb[1] = g->Cb[2] = -1;
            EXPECT_EQ(RiShaderCallActiveEntry(s, g, mode), 0u);
            out[mode - 2] = {g->Cb[0], g->Cb[1], g->Cb[2]};
        }
        // Modes 2 and 3 must agree exactly; the result of mode 2 is the one returned.
        EXPECT_EQ(out[0], out[1]);
        return out[0];
    }
    // The resolution is set first because the shader derives its own image size from it, as with
    // 640 / 2 = 320 in the sampling test.
    void prerender(RtShader *s, RtNat32 width, RtNat32 height) {
        ASSERT_EQ(RiViewSetResolution(view, width, height, 1.0), 0u);
        ASSERT_EQ(RiShaderPrerender(s), 0u);
    }
    // An image of w x h pixels of the given layout with distinct pixels; the
    // row size may be wider than the pixels (padding left as zeros).
    RtImage *image(RtNat32 w, RtNat32 h, RtNat32 bits, RtNat32 padWidth = 0) {
        // Eight bits select the grey image, 96 the float one, and any other value the plain image,
        // which the tests use for 24 bits.
        RtImage *m = bits == 8 ? RiRirtImageCreate() : bits == 96 ? RiFloatImageCreate() : RiImageCreate();
        EXPECT_NE(m, nullptr);
        if (!m) return nullptr;
        images.push_back(m);
        // The data is allocated for the wider row and the width then set back, so the row size
        // covers the padding while the width does not. With w = 3 and two padding pixels of 24
        // bits, a row holds at least 15 bytes instead of 9, and a reader that steps by width goes
        // wrong from the second row on.
        m->width = w + padWidth;
        m->height = h;
        EXPECT_EQ(RiImageAllocateData(m), 0u);
        m->width = w;
        const RtNat32 bytes = bits / 8;
        for (RtNat32 y = 0; y < h; ++y)
            for (RtNat32 x = 0; x < w; ++x) {
                RtNat8 *p = m->data + y * m->rowSize + x * bytes;
                if (bits == 96) {
                    // Components may exceed 1: pixel (2, 1) has a blue of 2.5, which the shader
                    // must pass on unclamped.
                    const float v[3] = {0.1f * x, 0.2f * y, 0.5f + x * y};
                    std::memcpy(p, v, sizeof v);
                } else {
                    // Pixel (1, 0) gets the bytes 20, 110 and 200. The cast keeps the low eight
                    // bits, so larger positions wrap around.
                    for (RtNat32 c = 0; c < bytes; ++c) p[c] = (RtNat8)(17 * x + 61 * y + 90 * c + 3);
                }
            }
        return m;
    }
    // The colour of pixel (x, y) read here from the image's own bytes.
    static std::array<double, 3> pixel(const RtImage *m, RtNat32 x, RtNat32 y) {
        const RtNat32 bytes = m->bitsPerPixel / 8;
        const RtNat8 *p = m->data + y * m->rowSize + x * bytes;
        // Float pixels are taken as stored, without the byte scale. They are copied out with
        // memcpy because the row bytes need not be aligned for float.
        if (m->format == RI_IMAGE_FORMAT_FLOAT) {
            float v[3];
            std::memcpy(v, p, sizeof v);
            return {v[0], v[1], v[2]};
        }
        // A single grey byte fills all three components.
        if (bytes == 1) return {p[0] * BYTE, p[0] * BYTE, p[0] * BYTE};
        return {p[0] * BYTE, p[1] * BYTE, p[2] * BYTE};
    }
    // A null string and an empty one both count as no text.
    static bool emptyText(const RtData &d) { return !d.u.str || !*d.u.str; }

    RtView view = nullptr, previousView = nullptr;
    std::vector<RtImage *> images;
};

TEST_F(CoreCBackground, PrototypesAreRegisteredWithTheirTables) {
    const RtBitfield flat[8] = {0, 0, 4, 0x440023, 0, 0, 0, 0};
    const RtBitfield varying[8] = {1, 0, 3, 0x440023, 0, 0, 0, 0};
    struct Entry {
        RtShaderClass cls;
        ShaderRow row;
        const RtBitfield *flags;
    };
    // Each row follows the member order of ShaderRow: name, arguments, histories, uniforms,
    // globals, flag word 7 and GPU body. A null body means an instance has no GPU program text.
    const Entry entries[] = {
        {RI_SHADER_CLASS_BACKGROUND, {"none", {}, {}, {}, {"Cb"}, 0, nullptr}, flat},
        {RI_SHADER_CLASS_BACKGROUND,
         {"plain", {{"colour", 1, RI_TYPE_COLOUR, V56, 22, 0}}, {}, {}, {"Cb"}, 0, nullptr},
         flat},
        {RI_SHADER_CLASS_BACKGROUND,
         {"graduated",
          {{"top colour", 1, RI_TYPE_COLOUR, V56, 22, 0}, {"bottom colour", 1, RI_TYPE_COLOUR, V56, 23, 0}},
          {},
          {},
          {"Cb", "yi"},
          0,
          nullptr},
         varying},
        {RI_SHADER_CLASS_BACKGROUND,
         {"image",
          {{"file name", 1, RI_TYPE_STRING, V56, 22, 0},
           {"image", 1, RI_TYPE_GENERICPTR, V56, 23, 0},
           {"wrapped x resolution", 5, RI_TYPE_INT32, V56, 7, 0},
           {"wrapped y resolution", 5, RI_TYPE_INT32, V56, 8, 0},
           {"shader image ptr", 5, RI_TYPE_GENERICPTR, V56, 9, 0},
           {"shader image file", 5, RI_TYPE_STRING, V56, 10, 0}},
          {},
          {{"Unnamed", RI_TYPE_GENERICPTR, 0x100, 0, 0},
           {"Unnamed", RI_TYPE_GENERICPTR, 0x100, 0, 1},
           {"Unnamed", RI_TYPE_NAT32, 0x100, 0, 2},
           {"Unnamed", RI_TYPE_NAT32, 0x100, 0, 3},
           {"Unnamed", RI_TYPE_BOOLEAN, 0x100, 0, 4},
           {"Unnamed", RI_TYPE_NAT32, 0x100, 0, 5}},
          {"Cb", "xi", "yi", "xp", "yp"},
          0,
          nullptr},
         varying},
        {RI_SHADER_CLASS_FOREGROUND, {"none", {}, {}, {}, {}, 0, nullptr}, flat},
        {RI_SHADER_CLASS_DISPLACEMENT, {"none", {}, {}, {}, {}, 0, nullptr}, flat},
    };
    for (const Entry &e : entries) expectPrototype(e.cls, e.row, *this, e.flags);
    // The foreground and displacement use no global at all.
    for (RtShaderClass cls : {RI_SHADER_CLASS_FOREGROUND, RI_SHADER_CLASS_DISPLACEMENT}) {
        RtShader *s = create(cls, "none");
        // expectPrototype checks unused globals against a fixed list that lacks these four names,
        // so they are asked for here.
        for (const char *g : {"Cb", "P", "N", "yi"}) EXPECT_EQ(RiShaderGetGlobalUse(s, g), 0) << g;
    }
    // The colour ranges: at least 0, softly 0 to 1.
    RtParameter *top = element(RiShaderPrototypeFind(RI_SHADER_CLASS_BACKGROUND, "graduated")->parameters, 0);
    // Starting from 2, which is neither answer, shows whether the check wrote a result at all.
    RtBoolean valid = 2;
    const RtData bright = colour(2, 0, 0), negative = colour(0, -0.5, 0);
    EXPECT_EQ(RiParamConstraintCheckValue(top->constraint4, &bright, &valid), 0u);
    EXPECT_EQ(valid, 1u);
    EXPECT_EQ(RiParamConstraintCheckValue(top->constraint4, &negative, &valid), 0u);
    EXPECT_EQ(valid, 0u);
    // The same bright colour that constraint4 accepts must fail constraint3: a red of 2 is allowed
    // but lies outside the soft range.
    EXPECT_EQ(RiParamConstraintCheckValue(top->constraint3, &bright, &valid), 0u);
    EXPECT_EQ(valid, 0u);
}

TEST_F(CoreCBackground, FlatBackgroundsWriteTheCurrentGlobalsOnUpdate) {
    RtShadingGlobals *g = globals();
    RtShader *plain = create(RI_SHADER_CLASS_BACKGROUND, "plain");
    g->Cb[0] = g->Cb[1] = g->Cb[2] = -1;
    set(plain, "colour", colour(0.1, 0.2, 0.3));
    // No shade has run yet: the reset inside set has already written the colour to the current
    // globals.
    EXPECT_EQ(g->Cb[0], 0.1);
    EXPECT_EQ(g->Cb[1], 0.2);
    EXPECT_EQ(g->Cb[2], 0.3);
    EXPECT_EQ(flag(plain, 4), 2u);
    // shadeAt first overwrites "Cb" with -1, so the colour must also come from the shade itself,
    // unlike with "none" below.
    EXPECT_EQ(shadeAt(plain, 5, 5), (std::array<double, 3>{0.1, 0.2, 0.3}));

    RtShader *none = create(RI_SHADER_CLASS_BACKGROUND, "none");
    g->Cb[0] = g->Cb[1] = g->Cb[2] = 0.7;
    // Runs the update entry directly, without a reset; it must replace the 0.7 with black.
    ASSERT_EQ(RiShaderExecuteEntry(none, 4, nullptr), 0u);
    EXPECT_EQ(g->Cb[0], 0);
    EXPECT_EQ(g->Cb[2], 0);
    EXPECT_EQ(flag(none, 4), 2u);
    // Its shade does nothing: "Cb" keeps what is there.
    g->Cb[0] = 0.4;
    ASSERT_EQ(RiShaderCallActiveEntry(none, g, 2), 0u);
    EXPECT_EQ(g->Cb[0], 0.4);
}

TEST_F(CoreCBackground, GraduatedRunsFromTopToBottomUnclamped) {
    RtShader *s = background("graduated");
    EXPECT_EQ(flag(s, 4), 2u);
    struct Case {
        double yi;
        std::array<double, 3> cb;
    } defaults[] = {{0, {0, 0, 0}}, {0.5, {0.5, 0.5, 0.5}}, {1, {1, 1, 1}}, {1.5, {1.5, 1.5, 1.5}}};
    // The defaults run from black at yi = 0 to white at yi = 1. At 1.5 the line simply continues
    // to 1.5.
    for (const Case &c : defaults) EXPECT_EQ(shadeAt(s, 0, 0, 0, c.yi), c.cb) << c.yi;
    set(s, "top colour", colour(0.2, 0.4, 1));
    set(s, "bottom colour", colour(0.6, 0.4, 0));
    // The result is top * (1 - yi) + bottom * yi: red is 0.2 * 0.75 + 0.6 * 0.25 = 0.3 and blue is
    // 1 * 0.75 = 0.75. The xi of 0.9 must have no effect.
    const auto cb = shadeAt(s, 0, 0, 0.9, 0.25);
    EXPECT_DOUBLE_EQ(cb[0], 0.3);
    EXPECT_DOUBLE_EQ(cb[1], 0.4);
    EXPECT_DOUBLE_EQ(cb[2], 0.75);
}

TEST_F(CoreCBackground, TheNoneShadersLeaveThePointAlone) {
    RtShader *fore = create(RI_SHADER_CLASS_FOREGROUND, "none");
    RtShader *disp = create(RI_SHADER_CLASS_DISPLACEMENT, "none");
    // The foreground is updated through a reset and the displacement through its entry 4 alone;
    // flag word 4 then reads 2 for the first and 0 for the second.
    ASSERT_EQ(RiShaderReset(fore), 0u);
    ASSERT_EQ(RiShaderExecuteEntry(disp, 4, nullptr), 0u);
    EXPECT_EQ(flag(fore, 4), 2u);
    EXPECT_EQ(flag(disp, 4), 0u);
    RtShadingGlobals *g = globals();
    std::vector<unsigned char> before(sizeof *g);
    std::memcpy(before.data(), g, sizeof *g);
    for (RtShader *s : {fore, disp})
        for (RtInt32 mode : {2, 3}) ASSERT_EQ(RiShaderCallActiveEntry(s, g, mode), 0u);
    // Comparing the whole structure byte by byte catches a write to any global, not just to the
    // ones a test would think of naming.
    EXPECT_EQ(std::memcmp(before.data(), g, sizeof *g), 0);
}

// ---- "image" ----

TEST_F(CoreCBackground, ImageReadsThePixelInTheImagesOwnLayout) {
    struct Layout {
        const char *what;
        RtNat32 bits, pad;
    } layouts[] = {
        {"24-bit", 24, 0},
        {"24-bit with padded rows", 24, 2},
        {"8-bit grey", 8, 0},
        {"8-bit grey with padded rows", 8, 3},
        {"float", 96, 0},
    };
    // One shader serves all the layouts, so each pass also checks that a new image replaces the
    // size and pointer taken from the one before.
    RtShader *s = create(RI_SHADER_CLASS_BACKGROUND, "image");
    for (const Layout &l : layouts) {
        SCOPED_TRACE(l.what);
        RtImage *m = image(3, 2, l.bits, l.pad);
        set(s, "image", makePointer(m));
        prerender(s, 640, 480);
        EXPECT_EQ(argOf(s, "wrapped x resolution").u.i32, 3);
        EXPECT_EQ(argOf(s, "wrapped y resolution").u.i32, 2);
        EXPECT_EQ(argOf(s, "shader image ptr").u.ptr, m);
        EXPECT_TRUE(emptyText(argOf(s, "shader image file")));
        // Sampling factor 1 (no renderer control answers): the integer pixel
        // position, repeating over the image.
        for (RtInt32 y = 0; y < 5; ++y)
            for (RtInt32 x = 0; x < 7; ++x) {
                // The 3 x 2 image repeats, so point (5, 3) reads column 2 of row 1. The constant
                // xi and yi of 0.99 would give the same pixel everywhere if they were used.
                const auto want = pixel(m, (RtNat32)x % 3, (RtNat32)y % 2);
                const auto got = shadeAt(s, x, y, 0.99, 0.99);
                for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[c], 1e-12) << x << "," << y;
            }
        // A negative position wraps as its unsigned value.
        const auto want = pixel(m, 0xFFFFFFFFu % 3, 0xFFFFFFFEu % 2);
        // As unsigned values, -1 is 4294967295 and a multiple of 3, so it lands on column 0; a
        // signed wrap would give column 2. The -2 lands on row 0.
        EXPECT_EQ(shadeAt(s, -1, -2), want);
    }
}

TEST_F(CoreCBackground, ImageFollowsTheRenderersSamplingFactor) {
    // Installed only in the tests that need a renderer; the other image tests run with no sampling
    // control and get factor 1.
    ASSERT_EQ(RiInstallModule(rendererEntry), 0u);
    ASSERT_FALSE(RI_STATUS_FAILED(RiSystemStart()));
    // Smaller than the sampled view in most cases, so the computed positions also have to wrap.
    RtImage *m = image(200, 100, 24);
    RtShader *s = create(RI_SHADER_CLASS_BACKGROUND, "image");
    set(s, "image", makePointer(m));
    struct Case {
        RtNat32 factor;
        double xi, yi;
        RtNat32 column, row;
    } cases[] = {
        {2, 0.5, 0.25, 160 % 200, 60 % 100},   // 640 x 480 over 2: 320 x 240
        {2, 0.999, 0.999, 319 % 200, 239 % 100},
        {3, 0.5, 0.5, 106 % 200, 80 % 100},    // 213 x 160
        {16, 0.75, 0.5, 30, 15},               // 40 x 30
    };
    // The view size is divided by the factor with integer division, multiplied by xi and yi, cut
    // to whole pixels and wrapped. For factor 3, 640 / 3 = 213 and 0.5 * 213 gives column 106; for
    // 0.999 at factor 2, 319 wraps to 119.
    for (const Case &c : cases) {
        g_samplingFactor = c.factor;
        prerender(s, 640, 480);
        // Uniforms 2 and 3 hold the divided view size, 4 tells whether integer pixel positions are
        // used, and 5 holds the factor.
        EXPECT_EQ(uniformOf(s, 2).u.n32, 640 / c.factor);
        EXPECT_EQ(uniformOf(s, 3).u.n32, 480 / c.factor);
        EXPECT_EQ(uniformOf(s, 4).u.n32, 0u);
        EXPECT_EQ(uniformOf(s, 5).u.n32, c.factor);
        // The pixel position is not used with a sampling factor.
        EXPECT_EQ(shadeAt(s, 7, 7, c.xi, c.yi), pixel(m, c.column, c.row)) << c.factor;
    }
    g_samplingFactor = 1;
    prerender(s, 640, 480);
    // With factor 1 the shader goes back to the pixel position: (7, 3) is read, and xi and yi are
    // ignored.
    EXPECT_EQ(uniformOf(s, 4).u.n32, 1u);
    EXPECT_EQ(shadeAt(s, 7, 3, 0.5, 0.5), pixel(m, 7, 3));
    // A factor of 0 from the control is not divided by.
    g_samplingFactor = 0;
    prerender(s, 640, 480);
    EXPECT_EQ(uniformOf(s, 2).u.n32, 640u);
    // Zero is not treated like 1: the size stays 640 x 480, but the position comes from xi and yi,
    // giving column 160 and row 240, which wraps to 40.
    EXPECT_EQ(shadeAt(s, 7, 3, 0.25, 0.5), pixel(m, 160 % 200, 240 % 100));
    // The factor is a global that outlives the test, so it is put back to 1 for the tests that
    // follow.
    g_samplingFactor = 1;
}

TEST_F(CoreCBackground, ImageWithoutPixelsIsBlack) {
    RtShader *s = background("image");
    prerender(s, 64, 64);
    EXPECT_EQ(shadeAt(s, 3, 3), (std::array<double, 3>{0, 0, 0}));
    EXPECT_EQ(argOf(s, "wrapped x resolution").u.i32, 0);
    EXPECT_FALSE(sawDiagnostic(517)); // no file was looked for
    EXPECT_FALSE(sawDiagnostic(518));
    // A file that cannot be read: black, no size, the name kept.
    set(s, "file name", makeString("coreshd-no-such-background.tga"));
    // A failed read leaves the pointer null while the requested name is still reported, so the two
    // arguments can disagree.
    EXPECT_EQ(argOf(s, "shader image ptr").u.ptr, nullptr);
    EXPECT_STREQ(argOf(s, "shader image file").u.str, "coreshd-no-such-background.tga");
    EXPECT_EQ(argOf(s, "wrapped y resolution").u.i32, 0);
    EXPECT_EQ(shadeAt(s, 3, 3), (std::array<double, 3>{0, 0, 0}));
    // Images with no pixels or no size are black rather than read or divided
    // by.
    RtImage *empty = RiImageCreate();
    ASSERT_NE(empty, nullptr);
    images.push_back(empty);
    set(s, "image", makePointer(empty));
    // Here the width and height are zero, so wrapping a position by them would divide by zero.
    EXPECT_EQ(shadeAt(s, 3, 3), (std::array<double, 3>{0, 0, 0}));
    empty->width = 4;
    empty->height = 4;
    // Now the size is valid but there are still no pixel data, so the size alone must not lead to
    // a read.
    EXPECT_EQ(shadeAt(s, 3, 3), (std::array<double, 3>{0, 0, 0}));
}

// A small 24-bit TGA file written byte by byte: rows stored from the top,
// blue, green, red.
void writeTga(const std::string &path, RtNat32 w, RtNat32 h) {
    std::ofstream f(path, std::ios::binary);
    unsigned char header[18] = {};
    header[2] = 2; // uncompressed true colour
    // TGA stores the width and height as 16-bit numbers, low byte first.
    header[12] = (unsigned char)w, header[13] = (unsigned char)(w >> 8);
    header[14] = (unsigned char)h, header[15] = (unsigned char)(h >> 8);
    header[16] = 24;
    header[17] = 0x20; // first row at the top
    f.write((const char *)header, sizeof header);
    for (RtNat32 y = 0; y < h; ++y)
        for (RtNat32 x = 0; x < w; ++x) {
            // Pixel (4, 2) is 171, 140, 55. Within the 5 x 3 image used here no component leaves
            // the byte range, so none wraps.
            const unsigned char rgb[3] = {(unsigned char)(11 + 40 * x), (unsigned char)(200 - 30 * y),
                                          (unsigned char)(7 * x + 13 * y + 1)};
            const unsigned char bgr[3] = {rgb[2], rgb[1], rgb[0]};
            f.write((const char *)bgr, 3);
        }
}

// The pixel ImageMagick reports at (x, y), as 0..255 components.
bool magickPixel(const std::string &path, RtNat32 x, RtNat32 y, int rgb[3]) {
    // The path stands between single quotes for the shell, so it must not contain one. Error
    // output is discarded, and a failed command ends in the failure report below.
    const std::string cmd = "convert '" + path + "' -format '%[pixel:p{" + std::to_string(x) + "," +
                            std::to_string(y) + "}]' info: 2>/dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return false;
    char text[128] = {};
    // Reads at most 127 bytes, leaving room for the terminating zero.
    const size_t n = fread(text, 1, sizeof text - 1, p);
    pclose(p);
    text[n] = 0;
    if (std::sscanf(text, "srgb(%d,%d,%d)", &rgb[0], &rgb[1], &rgb[2]) == 3) return true;
    // A pixel with equal components may be reported as grey with one number, which then stands for
    // all three.
    if (std::sscanf(text, "gray(%d)", &rgb[0]) == 1) {
        rgb[1] = rgb[2] = rgb[0];
        return true;
    }
    ADD_FAILURE() << "unexpected pixel report: " << text;
    return false;
}

TEST_F(CoreCBackground, ImageFilesGiveThePixelImageMagickReports) {
    // The TGA driver must be installed and the system started before the file name is set, since
    // setting it reads the file.
    ASSERT_EQ(RiInstallModule(RiEntryDriverTga), 0u);
    ASSERT_FALSE(RI_STATUS_FAILED(RiSystemStart()));
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // string literal.
    char dir[] = "/tmp/corecXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/sky.tga";
    writeTga(path, 5, 3);

    RtShader *s = create(RI_SHADER_CLASS_BACKGROUND, "image");
    set(s, "file name", makeString(path.c_str()));
    ASSERT_NE(uniformOf(s, 1).u.ptr, nullptr); // read and owned
    EXPECT_EQ(argOf(s, "shader image ptr").u.ptr, uniformOf(s, 1).u.ptr);
    EXPECT_STREQ(argOf(s, "shader image file").u.str, path.c_str());
    EXPECT_EQ(argOf(s, "wrapped x resolution").u.i32, 5);
    EXPECT_EQ(argOf(s, "wrapped y resolution").u.i32, 3);

    // Pixel positions with sampling factor 1, and positions computed from
    // xi and yi with the renderer's factor 2 on a 20 x 12 view (10 x 6).
    prerender(s, 20, 12);
    struct Probe {
        RtInt32 xp, yp;
        double xi, yi;
        RtNat32 x, y; // the pixel of the image the point lands on
    } probes[] = {{0, 0, 0, 0, 0, 0}, {4, 2, 0, 0, 4, 2}, {7, 1, 0, 0, 2, 1}, {13, 5, 0, 0, 3, 2}};
    // Positions beyond the 5 x 3 image wrap: (7, 1) becomes (2, 1) and (13, 5) becomes (3, 2).
    for (const Probe &p : probes) {
        int want[3] = {};
        ASSERT_TRUE(magickPixel(path, p.x, p.y, want));
        const auto got = shadeAt(s, p.xp, p.yp, p.xi, p.yi);
        // The tolerance covers the rounded byte scale, which is off by at most about 1.7e-7 at
        // 255.
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c] * 255, want[c], 1e-6) << p.x << "," << p.y << " " << c;
    }
    ASSERT_EQ(RiInstallModule(rendererEntry), 0u);
    ASSERT_FALSE(RI_STATUS_FAILED(RiSystemStart()));
    g_samplingFactor = 2;
    prerender(s, 20, 12);
    // The factor can go back to 1 at once, because the shader took the value 2 during prerender
    // and the shading below still uses it.
    g_samplingFactor = 1;
    // On the 10 x 6 grid, (0.35, 0.5) gives (3, 3) and wraps to (3, 0); (0.95, 0.2) gives (9, 1)
    // and wraps to (4, 1). The pixel position (0, 0) would give the wrong pixel for each.
    const Probe scaled[] = {{0, 0, 0.35, 0.5, 3, 0}, {0, 0, 0.95, 0.2, 4, 1}, {0, 0, 0.1, 0.99, 1, 2}};
    for (const Probe &p : scaled) {
        int want[3] = {};
        ASSERT_TRUE(magickPixel(path, p.x, p.y, want));
        const auto got = shadeAt(s, p.xp, p.yp, p.xi, p.yi);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c] * 255, want[c], 1e-6) << p.xi << "," << p.yi << " " << c;
    }
    // A given image replaces the file: the read image is released (the
    // leak check sees it) and the given one is never destroyed.
    RtImage *m = image(2, 2, 24);
    set(s, "image", makePointer(m));
    // Uniform 1 holds only an image the shader read itself, so it is null while the argument
    // points at the given image.
    EXPECT_EQ(uniformOf(s, 1).u.ptr, nullptr);
    EXPECT_EQ(argOf(s, "shader image ptr").u.ptr, m);
    EXPECT_TRUE(emptyText(argOf(s, "shader image file")));
    RiShaderDestroy(s);
    // The shader is already destroyed, so it must leave the list before TearDown runs.
    made.clear();
    // Reads the given image after the shader is gone; the fixture still owns it and destroys it
    // later.
    EXPECT_EQ(m->width, 2u);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

// Copies made by the shader database start from their own initialise and
// hold their own read image, texture space and transform: destroying both
// releases each once.
TEST_F(CoreCBackground, CopiesHoldTheirOwnImagesAndSpaces) {
    ASSERT_EQ(RiInstallModule(RiEntryDriverTga), 0u);
    ASSERT_FALSE(RI_STATUS_FAILED(RiSystemStart()));
    // The fixture does not define this texture space, so the test does it before creating one.
    ASSERT_EQ(RiShaderDefineTextureSpaceLayout(), 0u);
    char dir[] = "/tmp/corecXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/copy.tga";
    writeTga(path, 2, 2);
    RtShader *s = create(RI_SHADER_CLASS_BACKGROUND, "image");
    set(s, "file name", makeString(path.c_str()));
    RtShader *layout = create(RI_SHADER_CLASS_TEXTURE_SPACE, "layout");
    set(layout, "s scale", real(2));
    // The owned things: the read image (uniform 1) and the texture space
    // (uniform 0).
    const std::pair<RtShader *, RtNat32> owners[] = {{s, 1}, {layout, 0}};
    RtShader *copies[2] = {};
    for (int i = 0; i < 2; ++i) {
        RtShader *c = RiShaderCopy(owners[i].first);
        ASSERT_NE(c, nullptr);
        made.push_back(c);
        copies[i] = c;
        // The reset makes the copy build its own image or texture space from the arguments it was
        // given.
        ASSERT_EQ(RiShaderReset(c), 0u);
        EXPECT_NE(uniformOf(c, owners[i].second).u.ptr, nullptr);
        // Were the pointers equal, destroying both shaders would release the same object twice.
        EXPECT_NE(uniformOf(c, owners[i].second).u.ptr, uniformOf(owners[i].first, owners[i].second).u.ptr);
    }
    EXPECT_NE(argOf(copies[1], "texture transformation 2d").u.ptr, argOf(layout, "texture transformation 2d").u.ptr);
    prerender(s, 8, 8);
    prerender(copies[0], 8, 8);
    // Both read the same file at the same view size, so their separate images must give the same
    // pixel.
    EXPECT_EQ(shadeAt(copies[0], 1, 0), shadeAt(s, 1, 0));
    // The originals are destroyed before the copies, so a copy that still leaned on its original's
    // objects would be caught here.
    for (RtShader *m : made) RiShaderDestroy(m);
    made.clear();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

// The start-up catalogue defines every shader of these Parts without a
// refusal.
class CoreCCatalogue : public ShaderTest {};

TEST_F(CoreCCatalogue, TheCatalogueDefinesTheseShaders) {
    // This fixture starts from ShaderTest rather than CoreShaderTest, so the shaders found below
    // were not defined by the fixture's own SetUp.
    RiInitialiseBuiltInShaders();
    const coreshd_catalogue::Defined defined[] = {
        {RI_SHADER_CLASS_TEXTURE_SPACE, "z plane"},        {RI_SHADER_CLASS_TEXTURE_SPACE, "y plane"},
        {RI_SHADER_CLASS_TEXTURE_SPACE, "x plane"},        {RI_SHADER_CLASS_TEXTURE_SPACE, "uv"},
        {RI_SHADER_CLASS_TEXTURE_SPACE, "transformation"}, {RI_SHADER_CLASS_TEXTURE_SPACE, "layout"},
        {RI_SHADER_CLASS_TEXTURE_SPACE, "spherical"},      {RI_SHADER_CLASS_TEXTURE_SPACE, "cylindrical"},
        {RI_SHADER_CLASS_TEXTURE_SPACE, "auto axis"},      {RI_SHADER_CLASS_TEXTURE_SPACE, "local auto axis"},
        {RI_SHADER_CLASS_TEXTURE_SPACE, "arbitrary plane"}, {RI_SHADER_CLASS_BACKGROUND, "none"},
        {RI_SHADER_CLASS_BACKGROUND, "plain"},             {RI_SHADER_CLASS_BACKGROUND, "image"},
        {RI_SHADER_CLASS_BACKGROUND, "graduated"},         {RI_SHADER_CLASS_FOREGROUND, "none"},
        {RI_SHADER_CLASS_DISPLACEMENT, "none"},
    };
    coreshd_catalogue::expectDefinedWithoutRefusal(defined);
}

// Only the texture spaces that take dictionary arguments need the
// dictionary; without it they are refused and leave nothing behind.
TEST_F(CoreCCatalogue, WithoutTheDictionaryOnlyItsUsersFail) {
    // The dictionary's shader arguments are not defined in this fixture. The first two rows must
    // be refused with 0x20000012, and the rest must be accepted even after those refusals.
    const coreshd_catalogue::DefinitionRow rows[] = {
        {RiShaderDefineTextureSpaceAutoAxis, RI_SHADER_CLASS_TEXTURE_SPACE, "auto axis", 0x20000012u},
        {RiShaderDefineTextureSpaceArbitraryPlane, RI_SHADER_CLASS_TEXTURE_SPACE, "arbitrary plane", 0x20000012u},
        {RiShaderDefineTextureSpaceZPlane, RI_SHADER_CLASS_TEXTURE_SPACE, "z plane", 0},
        {RiShaderDefineTextureSpaceSpherical, RI_SHADER_CLASS_TEXTURE_SPACE, "spherical", 0},
        {RiShaderDefineBackgroundImage, RI_SHADER_CLASS_BACKGROUND, "image", 0},
        {RiShaderDefineDisplacementNone, RI_SHADER_CLASS_DISPLACEMENT, "none", 0},
    };
    coreshd_catalogue::expectDefinitionStatuses(rows);
}

} // namespace
