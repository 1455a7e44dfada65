// The colour shaders "plain", "wrapped image" and "wrapped filtered image":
// their registered tables, the image and texture they select, the derived
// arguments and uniforms, the lookups through their texture space (checked
// against the texture functions called at the mapped coordinates) and the
// coordinates they leave as they found them.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "coreshd/prototype_rows.h"
#include "quarn/ridriver.h"
#include "quarn/riimage.h"
#include "quarn/rishadesetup.h"
#include "quarn/ritexmisc.h"
#include "quarn/ritexture.h"

namespace {

using namespace coreshd_rows;

constexpr RtVersion V56 = 0x05060300u, V71 = 0x07010300u;

// Fixture for the colour shaders. Shaders are tracked in made and images in images, so a test can
// stop at a failed assertion and TearDown still destroys what was registered.
class CoreAColour : public CoreShaderTest {
public:
    void TearDown() override {
        // Shaders go before images, because an instance may still carry an image pointer as its
        // "image" argument. Clearing made afterwards leaves no destroyed pointers behind for the
        // base TearDown.
        for (RtShader *s : made) RiShaderDestroy(s);
        made.clear();
        for (RtImage *m : images) RiImageDestroy(m);
        CoreShaderTest::TearDown();
    }
    // A named 24-bit image of w x h pixels, (r, g, b) from the pixel index.
    RtImage *image(const char *name, RtNat32 w, RtNat32 h, RtNat32 bits = 24) {
        // An 8-bit request takes its image from a different creation call and keeps the depth that
        // call gives it. Other depths are set explicitly before allocation.
        RtImage *m = bits == 8 ? RiRirtImageCreate() : RiImageCreate();
        EXPECT_NE(m, nullptr);
        if (bits != 8) {
            EXPECT_EQ(RiImageSetBitsPerPixel(m, bits), 0u);
        }
        m->width = w;
        m->height = h;
        // Size and depth must be in place before this call, and rowSize is read only after it.
        EXPECT_EQ(RiImageAllocateData(m), 0u);
        // Rows are stepped by rowSize rather than width times pixel size, so row padding does no
        // harm. The cast wraps modulo 256: pixel (3, 1) of a 4-wide image has index 7, and its
        // third byte is 40 * 7 + 120 + 10 = 410, stored as 154. An 8-bit image gets one byte per
        // pixel.
        for (RtNat32 y = 0; y < h; ++y)
            for (RtNat32 x = 0; x < w; ++x)
                for (RtNat32 c = 0; c < bits / 8; ++c)
                    m->data[y * m->rowSize + x * (bits / 8) + c] = (RtNat8)(40 * (y * w + x) + 60 * c + 10);
        // The name is copied into library memory because the caller's string may not last: the GPU
        // description test passes the c_str() of a temporary.
        m->name = static_cast<char *>(RiAllocate(std::strlen(name) + 1));
        std::strcpy(m->name, name);
        images.push_back(m);
        return m;
    }
    // Uniform 0 of both image shaders holds the selected texture, and is null when neither an
    // image nor a file gave one. For "plain" the same slot is the colour, so this must not be used
    // on it.
    static RtTexture *textureOf(RtShader *s) { return static_cast<RtTexture *>(uniformOf(s, 0).u.ptr); }
    std::vector<RtImage *> images;
};

TEST_F(CoreAColour, PrototypesAreRegisteredWithTheirTables) {
    // Compared with the prototype's eight flag words. The mask in word 7 is zero here; it is
    // filled in on the instance, as the tests that call flag(s, 7) show.
    const RtBitfield plainFlags[8] = {0, 0, 4, 0x440023, 0, 0, 0, 0};
    expectPrototype(RI_SHADER_CLASS_COLOUR,
                    ShaderRow{"plain",
                              {{"colour", 1, RI_TYPE_COLOUR, V56, 22, 0}},
                              {},
                              {{"Colour", RI_TYPE_COLOUR, 0x700, 0, 0}},
                              {"Co"},
                              0,
                              "    Co = Colour;"},
                    *this, plainFlags);
    // Both image shaders share these flag words and the list of globals below, although only
    // "wrapped image" carries a mask and shader code.
    const RtBitfield imageFlags[8] = {1, 0, 3, 0x440023, 0, 0, 0, 0};
    const std::vector<const char *> globals = {"Co", "s", "t", "dPds", "dPdt", "ds", "dt"};
    // "file name" and "image" are each listed twice, once per version constant. The pairs {0, 9}
    // and {1, 10} join the two positions of the same name, so inserting or moving a parameter
    // means renumbering them.
    expectPrototype(RI_SHADER_CLASS_COLOUR,
                    ShaderRow{"wrapped image",
                              {{"file name", 1, RI_TYPE_STRING, V71, 22, 0},
                               {"image", 1, RI_TYPE_GENERICPTR, V71, 10062, 0},
                               {"scale", 0x11, RI_TYPE_FLOAT, V71, 10001, 0},
                               {"aspect ratio", 1, RI_TYPE_FLOAT, V71, 10071, 0},
                               {"softness", 1, RI_TYPE_FLOAT, V56, 28, 0},
                               {"wrapped x resolution", 5, RI_TYPE_INT32, V56, 7, 0},
                               {"wrapped y resolution", 5, RI_TYPE_INT32, V56, 8, 0},
                               {"shader image ptr", 5, RI_TYPE_GENERICPTR, V56, 9, 0},
                               {"shader image file", 5, RI_TYPE_STRING, V56, 10, 0},
                               {"file name", 1, RI_TYPE_STRING, V56, 24, 0},
                               {"image", 1, RI_TYPE_GENERICPTR, V56, 25, 0}},
                              {{0, 9}, {1, 10}},
                              {{"Unnamed", RI_TYPE_GENERICPTR, 0x100, 0, 0},
                               {"Unnamed", RI_TYPE_FLOAT, 0x100, 0, 1},
                               {"Unnamed", RI_TYPE_GENERICPTR, 0x100, 0, 2},
                               {"Params", RI_TYPE_HPOINT, 0x700, 0, 3},
                               {"TextureMap", RI_TYPE_GENERICPTR, 0xF00, 0, 4}},
                              globals,
                              0x620,
                              "   float2 st_Coords;  st_Coords.x = Params.y*TexCoords.x;  st_Coords.y = "
                              "Params.x*TexCoords.y;  Co = tex2D(TextureMap, st_Coords).rgb;"},
                    *this, imageFlags);
    // The table has no "Params" or "TextureMap" uniform, a zero mask and no shader code, so this
    // shader has no GPU counterpart. "image" sits at position 4 here, which makes the linked pairs
    // {0, 12} and {4, 13}.
    expectPrototype(RI_SHADER_CLASS_COLOUR,
                    ShaderRow{"wrapped filtered image",
                              {{"file name", 1, RI_TYPE_STRING, V71, 22, 0},
                               {"filter colour", 1, RI_TYPE_COLOUR, V56, 24, 0},
                               {"scale", 0x11, RI_TYPE_FLOAT, V71, 10001, 0},
                               {"aspect ratio", 1, RI_TYPE_FLOAT, V71, 10071, 0},
                               {"image", 1, RI_TYPE_GENERICPTR, V71, 10062, 0},
                               {"softness", 1, RI_TYPE_FLOAT, V56, 29, 0},
                               {"texture map max s", 5, RI_TYPE_FLOAT, V56, 3, 0},
                               {"texture map max t", 5, RI_TYPE_FLOAT, V56, 4, 0},
                               {"wrapped x resolution", 5, RI_TYPE_INT32, V56, 7, 0},
                               {"wrapped y resolution", 5, RI_TYPE_INT32, V56, 8, 0},
                               {"shader image ptr", 5, RI_TYPE_GENERICPTR, V56, 9, 0},
                               {"shader image file", 5, RI_TYPE_STRING, V56, 10, 0},
                               {"file name", 1, RI_TYPE_STRING, V56, 23, 0},
                               {"image", 1, RI_TYPE_GENERICPTR, V56, 28, 0}},
                              {{0, 12}, {4, 13}},
                              {{"Unnamed", RI_TYPE_GENERICPTR, 0x100, 0, 0},
                               {"Unnamed", RI_TYPE_FLOAT, 0x100, 0, 1},
                               {"Unnamed", RI_TYPE_GENERICPTR, 0x100, 0, 2}},
                              globals,
                              0,
                              nullptr},
                    *this, imageFlags);
}

// Parameters taken from the data dictionary are separate definitions that point at the
// dictionary's own constraint objects. Changing a constraint through one of them would therefore
// change it for the other.
TEST_F(CoreAColour, CopiesOfDictionaryArgumentsKeepTheirConstraintsAndDefaults) {
    RtShaderPrototype *p = RiShaderPrototypeFind(RI_SHADER_CLASS_COLOUR, "wrapped image");
    ASSERT_NE(p, nullptr);
    RtParameter *scale = element(p->parameters, 2), *dict = nullptr;
    // 10001 is the identifier that "scale" has in the prototype table, so this finds the
    // dictionary entry it was copied from.
    RiDataDictionaryFindDefinition(RiDataDictionaryGet(1), 10001, &dict);
    ASSERT_NE(dict, nullptr);
    EXPECT_NE(scale, dict);
    EXPECT_EQ(scale->constraint4, dict->constraint4); // shared
    EXPECT_EQ(scale->constraint3, dict->constraint3);
    EXPECT_EQ(scale->defaultValue->u.d, 1.0);
    // The position is the index in the prototype's parameter list, and attribute chooses between
    // constraint4 and constraint3. The two differ in strictness: for "filter colour", (2, 2, 2)
    // passes constraint4 but fails constraint3. Zero is refused for "scale" yet accepted for
    // "softness".
    struct Check {
        const char *shader;
        RtNat32 position;
        int attribute;
        RtData value;
        bool accepted;
    } checks[] = {
        {"plain", 0, 4, colour(3, 0, 0), true},
        {"plain", 0, 4, colour(0, -1, 0), false},
        {"plain", 0, 3, colour(1.2, 0, 0), false},
        {"wrapped image", 2, 4, real(0), false},
        {"wrapped image", 3, 4, real(0.5), true},
        {"wrapped image", 4, 4, real(0), true},
        {"wrapped image", 4, 4, real(-0.5), false},
        {"wrapped filtered image", 1, 4, colour(2, 2, 2), true},
        {"wrapped filtered image", 1, 3, colour(2, 2, 2), false},
        {"wrapped filtered image", 5, 4, real(-1), false},
    };
    for (const Check &c : checks) {
        RtParameter *d = element(RiShaderPrototypeFind(RI_SHADER_CLASS_COLOUR, c.shader)->parameters, c.position);
        RtParamConstraint *k = c.attribute == 4 ? d->constraint4 : d->constraint3;
        ASSERT_NE(k, nullptr) << c.shader << " " << c.position;
        // Starts at a value that is neither true nor false, so a check that returns success
        // without writing its answer fails the comparison.
        RtBoolean valid = 2;
        EXPECT_EQ(RiParamConstraintCheckValue(k, &c.value, &valid), 0u);
        EXPECT_EQ(valid, c.accepted ? 1u : 0u) << c.shader << " " << c.position << " " << c.attribute;
    }
}

TEST_F(CoreAColour, PlainSetsCoAndMarksItInTheMask) {
    RtShader *s = create(RI_SHADER_CLASS_COLOUR, "plain");
    // A bit is placed in the mask beforehand to show that setting the colour adds to the mask
    // instead of replacing it: 0x400 | 0x20 gives 0x420.
    block(s)->flags[7] = 0x400;
    set(s, "colour", colour(0.2, 0.4, 0.6));
    EXPECT_EQ(flag(s, 7), 0x420u);
    const RtData gpu = uniformOf(s, 0);
    RtShadingGlobals *g = globals();
    // Elsewhere in these tests mode 2 is matched with point sampling and mode 3 with area
    // sampling. A plain colour has no footprint, so both must give the same result.
    for (RtInt32 mode : {2, 3}) {
        // The 9s are overwritten only if the shader really writes Co in this mode.
        g->Co[0] = g->Co[1] = g->Co[2] = 9;
        ASSERT_EQ(RiShaderCallActiveEntry(s, g, mode), 0u);
        EXPECT_EQ(g->Co[0], 0.2);
        EXPECT_EQ(g->Co[1], 0.4);
        EXPECT_EQ(g->Co[2], 0.6);
    }
    EXPECT_EQ(gpu.u.dv[1], 0.4);
}

// Both sources are given at once, and the image must win. The derived arguments then describe the
// image: its pointer, an empty file name and its 4 x 2 size.
TEST_F(CoreAColour, AnImageIsPreferredToAFileAndReportsItsFacts) {
    RtImage *m = image("coreshd-a", 4, 2);
    for (const char *name : {"wrapped image", "wrapped filtered image"}) {
        SCOPED_TRACE(name);
        RtShader *s = create(RI_SHADER_CLASS_COLOUR, name);
        ASSERT_NE(s, nullptr);
        // The file name is stored first, so the instance already has a competing source when the
        // image arrives. The derived arguments are read only after the last set().
        ASSERT_EQ(RiShaderSetArg(s, "file name", &(const RtData &)makeString("no-such-file.tga")), 0u);
        set(s, "image", makePointer(m));
        EXPECT_NE(textureOf(s), nullptr);
        EXPECT_EQ(argOf(s, "shader image ptr").u.ptr, m);
        const RtData file = argOf(s, "shader image file");
        // A null string and an empty one both count as "no file".
        EXPECT_TRUE(!file.u.str || !*file.u.str);
        EXPECT_EQ(argOf(s, "wrapped x resolution").u.i32, 4);
        EXPECT_EQ(argOf(s, "wrapped y resolution").u.i32, 2);
        // The flag and sizes start at zero, so the query has to write them for the expectations to
        // hold.
        RtInt32 width = 0, height = 0, valid = 0;
        ASSERT_EQ(RiShaderGetWrappedResolution(s, &width, &height, &valid), 0u);
        EXPECT_EQ(valid, 1);
        EXPECT_EQ(width, 4);
        EXPECT_EQ(height, 2);
    }
    EXPECT_FALSE(sawDiagnostic(516)); // the file was never looked for
}

// Sharing goes by image and crosses shader kinds: a "wrapped image" and a "wrapped filtered image"
// instance get the same texture pointer. It must stay alive until its last user is gone.
TEST_F(CoreAColour, InstancesOfTheSameImageShareOneTexture) {
    RtImage *m = image("coreshd-shared", 2, 2);
    RtShader *a = create(RI_SHADER_CLASS_COLOUR, "wrapped image");
    RtShader *b = create(RI_SHADER_CLASS_COLOUR, "wrapped filtered image");
    set(a, "image", makePointer(m));
    set(b, "image", makePointer(m));
    ASSERT_NE(textureOf(a), nullptr);
    EXPECT_EQ(textureOf(a), textureOf(b));
    // Releasing one keeps the other's texture usable.
    RiShaderDestroy(a);
    // The instance just destroyed was the first one created, hence the first entry. Leaving it in
    // the list would make TearDown destroy it twice.
    made.erase(made.begin());
    RtShadingGlobals *g = globals();
    g->s = 0.25, g->t = 0.25;
    ASSERT_EQ(RiShaderCallActiveEntry(b, g, 2), 0u);
    RtDouble expected[3];
    // The direct lookup takes no coordinates as arguments; it reads them from the shading globals.
    // They are written again so that the expected value does not depend on the shader having
    // restored them. Scale and aspect ratio are at their default of 1, so no mapping is needed.
    g->s = 0.25, g->t = 0.25;
    RiTextureSamplePoint(expected, 3, textureOf(b));
    for (int c = 0; c < 3; ++c) EXPECT_EQ(g->Co[c], expected[c]);
}

// A file that cannot be found leaves the instance usable: no texture, a zero resolution,
// diagnostic 516, and black when shaded. The requested name is still reported, so the failed
// source can be identified.
TEST_F(CoreAColour, AMissingFileShadesBlack) {
    RtShader *s = create(RI_SHADER_CLASS_COLOUR, "wrapped filtered image");
    set(s, "file name", makeString("coreshd-missing.tga"));
    EXPECT_EQ(textureOf(s), nullptr);
    EXPECT_STREQ(argOf(s, "shader image file").u.str, "coreshd-missing.tga");
    EXPECT_EQ(argOf(s, "shader image ptr").u.ptr, nullptr);
    EXPECT_EQ(argOf(s, "wrapped x resolution").u.i32, 0);
    EXPECT_TRUE(sawDiagnostic(516));
    RtShadingGlobals *g = globals();
    // Grey beforehand, so black must come from the shader and not from untouched globals.
    g->Co[0] = g->Co[1] = g->Co[2] = 0.5;
    ASSERT_EQ(RiShaderCallActiveEntry(s, g, 3), 0u);
    for (double c : g->Co) EXPECT_EQ(c, 0.0);
    // An empty name and no image: no texture and no report.
    capturedDiagnostics().clear();
    set(s, "file name", makeString(""));
    EXPECT_EQ(textureOf(s), nullptr);
    EXPECT_FALSE(sawDiagnostic(516));
    const RtData file = argOf(s, "shader image file");
    EXPECT_TRUE(!file.u.str || !*file.u.str);
}

// The point lookup maps (s, t) through the shader's texture space (one
// repeat over scale * aspect ratio in s and scale in t) and puts them back.
TEST_F(CoreAColour, PointLookupsUseTheMappedCoordinatesAndRestoreThem) {
    RtImage *m = image("coreshd-point", 4, 4);
    // The last row leaves the unit square on both axes: s becomes 3.1 / (4 * 0.5) = 1.55 and t
    // becomes -2.7 / 4 = -0.675, which exercises repeats and negative coordinates. In the third
    // row scale and aspect ratio cancel in s, so only t changes, from 0.1 to 0.2.
    struct Row {
        double scale, aspect, s, t;
    } rows[] = {{2, 1, 1, 1}, {1, 1, 0.3, 0.6}, {0.5, 2, 0.2, 0.1}, {4, 0.5, 3.1, -2.7}};
    for (const char *name : {"wrapped image", "wrapped filtered image"}) {
        RtShader *s = create(RI_SHADER_CLASS_COLOUR, name);
        ASSERT_EQ(RiShaderSetArg(s, "image", &(const RtData &)makePointer(m)), 0u);
        for (const Row &r : rows) {
            SCOPED_TRACE(std::string(name) + " " + std::to_string(r.scale) + " " + std::to_string(r.aspect));
            ASSERT_EQ(RiShaderSetArg(s, "aspect ratio", &(const RtData &)real(r.aspect)), 0u);
            set(s, "scale", real(r.scale));
            RtShadingGlobals *g = globals();
            // The expected colour is sampled with the mapping done by hand, and the raw
            // coordinates go back in before the shader runs. Skipping that second step would map
            // them twice.
            g->s = r.s / (r.scale * r.aspect), g->t = r.t / r.scale;
            RtDouble expected[3];
            RiTextureSamplePoint(expected, 3, textureOf(s));
            g->s = r.s, g->t = r.t;
            ASSERT_EQ(RiShaderCallActiveEntry(s, g, 2), 0u);
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(g->Co[c], expected[c], 1e-12);
            // Compared exactly, unlike the colours: multiplying the mapped value back could differ
            // in the last bits, whereas putting a saved value back cannot.
            EXPECT_EQ(g->s, r.s);
            EXPECT_EQ(g->t, r.t);
        }
    }
}

TEST_F(CoreAColour, FilteredLookupsFollowTheSoftness) {
    RtImage *m = image("coreshd-area", 8, 8);
    // Uniform 1 is the reciprocal of the softness and multiplies the footprint, so 2 gives 0.5 and
    // 0.25 gives 4. Near the ends it snaps: 1.00005 yields exactly 1, and 0.0005 yields 0, which
    // selects point sampling even in mode 3.
    struct Row {
        double softness;
        double factor;   // uniform 1
        bool area;       // area sampling, else point sampling
    } rows[] = {{1.00005, 1, true}, {1, 1, true}, {2, 0.5, true}, {0.25, 4, true}, {0.0005, 0, false}};
    RtShader *s = create(RI_SHADER_CLASS_COLOUR, "wrapped image");
    ASSERT_EQ(RiShaderSetArg(s, "image", &(const RtData &)makePointer(m)), 0u);
    // With aspect ratio 2 and scale 1 only s and ds are halved. For softness 0.25 the mapped
    // footprint is 0.3 / 2 * 4 = 0.6 by 0.2 * 4 = 0.8.
    ASSERT_EQ(RiShaderSetArg(s, "aspect ratio", &(const RtData &)real(2)), 0u);
    for (const Row &r : rows) {
        SCOPED_TRACE(r.softness);
        set(s, "softness", real(r.softness));
        EXPECT_EQ(uniformOf(s, 1).u.d, r.factor);
        RtShadingGlobals *g = globals();
        const double s0 = 0.7, t0 = 0.45, ds0 = 0.3, dt0 = 0.2;
        const double dPds0[3] = {1, 2, 3}, dPdt0[3] = {-1, 0.5, 4};
        // The expected colour: the texture at the mapped footprint.
        g->s = s0 / 2, g->t = t0, g->ds = ds0 / 2 * (r.factor ? r.factor : 1), g->dt = dt0 * (r.factor ? r.factor : 1);
        // When the factor is 0, the fallback of 1 used above does not matter, because the point
        // lookup ignores ds and dt.
        RtDouble expected[3];
        if (r.area) RiTextureSampleArea(expected, 3, textureOf(s));
        else RiTextureSamplePoint(expected, 3, textureOf(s));
        g->s = s0, g->t = t0, g->ds = ds0, g->dt = dt0;
        // The derivative members are pointers, so they must be aimed at the storage inside the
        // globals before the values are copied through them.
        g->dPds = g->dPdsStore;
        g->dPdt = g->dPdtStore;
        std::memcpy(g->dPds, dPds0, sizeof dPds0);
        std::memcpy(g->dPdt, dPdt0, sizeof dPdt0);
        ASSERT_EQ(RiShaderCallActiveEntry(s, g, 3), 0u);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(g->Co[c], expected[c], 1e-12);
        // The coordinates, their differentials and both derivative vectors must come back bit for
        // bit, since whatever is shaded next reads the same globals.
        EXPECT_EQ(g->s, s0);
        EXPECT_EQ(g->t, t0);
        EXPECT_EQ(g->ds, ds0);
        EXPECT_EQ(g->dt, dt0);
        // The vectors are compared with the untouched local arrays, not with the storage the
        // shader was given.
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(g->dPds[i], dPds0[i]);
            EXPECT_EQ(g->dPdt[i], dPdt0[i]);
        }
    }
}

TEST_F(CoreAColour, TheFilterColourTintsTheImage) {
    RtImage *m = image("coreshd-filter", 2, 2);
    RtShader *s = create(RI_SHADER_CLASS_COLOUR, "wrapped filtered image");
    ASSERT_EQ(RiShaderSetArg(s, "image", &(const RtData &)makePointer(m)), 0u);
    set(s, "filter colour", colour(1, 0, 0.5));
    // The texture map extents are derived from scale and aspect ratio, both still 1 here. Aspect
    // ratio 3 then stretches one repeat to 3 in s.
    EXPECT_EQ(argOf(s, "texture map max s").u.d, 1.0);
    EXPECT_EQ(argOf(s, "texture map max t").u.d, 1.0);
    set(s, "aspect ratio", real(3));
    EXPECT_EQ(argOf(s, "texture map max s").u.d, 3.0);
    RtShadingGlobals *g = globals();
    for (RtInt32 mode : {2, 3}) {
        // The coordinates are set inside the loop, so both modes start from the same point. The
        // direct lookup samples at s = 0.1 / 3, while t stays at 0.2 because the scale is 1.
        g->s = 0.1, g->t = 0.2, g->ds = g->dt = 0.01;
        RtDouble image[3];
        const double s0 = g->s, t0 = g->t;
        g->s = s0 / 3;
        if (mode == 2) RiTextureSamplePoint(image, 3, textureOf(s));
        else RiTextureSampleArea(image, 3, textureOf(s));
        g->s = s0, g->t = t0;
        // The unfiltered green must be above zero, or the zero expected from the filter below
        // would prove nothing.
        ASSERT_GT(image[1], 0.0);
        ASSERT_EQ(RiShaderCallActiveEntry(s, g, mode), 0u);
        // The filter (1, 0, 0.5) multiplies channel by channel: red passes unchanged, green
        // vanishes and blue is halved.
        EXPECT_NEAR(g->Co[0], image[0], 1e-12) << mode;
        EXPECT_EQ(g->Co[1], 0.0) << mode;
        EXPECT_NEAR(g->Co[2], image[2] * 0.5, 1e-12) << mode;
    }
}

// The GPU description of "wrapped image": the texture's copy of its image
// with width and height, and "Params" from scale and aspect ratio. Only
// pixels the GPU can read as they lie are handed over: an 8-bit image leaves
// the description cleared instead of describing three bytes per pixel.
TEST_F(CoreAColour, TheGpuDescriptionHoldsOnlyPackedRgbPixels) {
    // A width of 3 makes a row of 9 pixel bytes, not a multiple of four as with width 4, and the
    // description must still report the width in pixels.
    struct Row {
        RtNat32 bits, width;
        bool handed;
    } rows[] = {{24, 4, true}, {24, 3, true}, {8, 4, false}};
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.bits) + " bits, width " + std::to_string(r.width));
        RtImage *m = image(("coreshd-gpu-" + std::to_string(r.bits) + "-" + std::to_string(r.width)).c_str(),
                           r.width, 2, r.bits);
        RtShader *s = create(RI_SHADER_CLASS_COLOUR, "wrapped image");
        // Params.x is 1 / scale = 0.5 and Params.y is 1 / (scale * aspect ratio) = 0.125. The
        // shader code multiplies s by y and t by x, so the two components look swapped but must
        // stay in this order.
        ASSERT_EQ(RiShaderSetArg(s, "scale", &(const RtData &)real(2)), 0u);
        ASSERT_EQ(RiShaderSetArg(s, "aspect ratio", &(const RtData &)real(4)), 0u);
        set(s, "image", makePointer(m));
        auto *description = static_cast<RtTextureDescription *>(uniformOf(s, 4).u.ptr);
        // The description object exists in the 8-bit case too; there it is its contents that are
        // empty.
        ASSERT_NE(description, nullptr);
        RtData data{}, width{}, height{};
        // Arguments 0, 1 and 2 of the description are the pixel pointer, the width and the height.
        ASSERT_EQ(RiTextureDescriptionGetArg(description, 0, &data), 0u);
        ASSERT_EQ(RiTextureDescriptionGetArg(description, 1, &width), 0u);
        ASSERT_EQ(RiTextureDescriptionGetArg(description, 2, &height), 0u);
        const RtData params = uniformOf(s, 3);
        RtTexture *t = textureOf(s);
        if (r.handed) {
            ASSERT_NE(t, nullptr);
            ASSERT_NE(t->image, nullptr);
            // The description points into the texture's copy, so its pixel pointer follows the
            // life of the texture and not that of the caller's image.
            EXPECT_NE(t->image, m); // the texture's own copy
            EXPECT_EQ(data.u.ptr, t->image->data);
            EXPECT_EQ(width.u.n32, r.width);
            EXPECT_EQ(height.u.n32, 2u);
            EXPECT_EQ(params.u.dv[0], 0.5);
            EXPECT_EQ(params.u.dv[1], 0.125);
        } else {
            EXPECT_EQ(data.u.ptr, nullptr);
            EXPECT_EQ(width.u.n32, 0u);
            EXPECT_EQ(height.u.n32, 0u);
        }
        // Shading works whatever the pixel layout.
        RtShadingGlobals *g = globals();
        g->s = 0.3, g->t = 0.3;
        EXPECT_EQ(RiShaderCallActiveEntry(s, g, 2), 0u);
    }
}

// Checked straight after creation, with no argument set: the mask, the flag words and the GPU
// description object must already be there.
TEST_F(CoreAColour, InitialiseSetsTheMaskAndANewDescription) {
    RtShader *s = create(RI_SHADER_CLASS_COLOUR, "wrapped image");
    EXPECT_EQ(flag(s, 7), 0x620u);
    EXPECT_NE(uniformOf(s, 4).u.ptr, nullptr);
    RtShader *f = create(RI_SHADER_CLASS_COLOUR, "wrapped filtered image");
    EXPECT_EQ(flag(f, 7), 0u);
    EXPECT_EQ(flag(f, 0), 1u);
    EXPECT_EQ(flag(f, 2), 3u);
}

} // namespace

namespace {

// A copy shares the texture of its source but has its own object in uniform 2. Both instances are
// destroyed separately in TearDown, so a shared pointer there would have two owners.
TEST_F(CoreAColour, CopiesHoldTheirOwnTextureAndSpace) {
    RtImage *m = image("coreshd-copy", 2, 2);
    for (const char *name : {"wrapped image", "wrapped filtered image"}) {
        SCOPED_TRACE(name);
        RtShader *s = create(RI_SHADER_CLASS_COLOUR, name);
        set(s, "image", makePointer(m));
        set(s, "file name", makeString("coreshd-copy-file.tga"));
        RtShader *c = RiShaderCopy(s);
        ASSERT_NE(c, nullptr);
        // The copy did not come from create(), so it is added by hand for TearDown to destroy.
        made.push_back(c);
        // The copy is reset before its uniforms are compared. With both an image and a file name
        // set, the image is again the source, so the absent file does not matter.
        RiShaderReset(c);
        EXPECT_EQ(textureOf(c), textureOf(s));
        EXPECT_NE(uniformOf(c, 2).u.ptr, uniformOf(s, 2).u.ptr);
        RtShadingGlobals *g = globals();
        g->s = g->t = 0.25;
        EXPECT_EQ(RiShaderCallActiveEntry(c, g, 2), 0u);
    }
}

} // namespace

namespace {

// Image files: the BMP reader installed, a file written by ImageMagick.
TEST_F(CoreAColour, InstancesNamingTheSameFileShareOneTexture) {
    // The reader module is installed before the system starts; without it the "file name"
    // arguments below could not be resolved to a texture.
    ASSERT_EQ(RiInstallModule(RiEntryDriverBmp), 0u);
    ASSERT_FALSE(RI_STATUS_FAILED(RiSystemStart()));
    // A writable array is needed because mkdtemp replaces the X characters in place. Afterwards
    // pattern holds the real directory name, which the clean-up at the end relies on.
    char pattern[] = "/tmp/coreshdXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string path = std::string(pattern) + "/stripes.bmp";
    // Draws a 4 x 4 red image with columns 2 and 3 filled blue. The output is discarded, so a
    // missing convert tool shows up only as a non-zero status, which fails the test with the
    // command in the message.
    const std::string cmd = "convert -size 4x4 xc:red -fill blue -draw 'rectangle 2,0 3,3' -type TrueColor BMP3:" +
                            path + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;

    RtShader *a = create(RI_SHADER_CLASS_COLOUR, "wrapped image");
    RtShader *b = create(RI_SHADER_CLASS_COLOUR, "wrapped image");
    set(a, "file name", makeString(path.c_str()));
    set(b, "file name", makeString(path.c_str()));
    ASSERT_NE(textureOf(a), nullptr);
    EXPECT_EQ(textureOf(a), textureOf(b));
    EXPECT_STREQ(argOf(a, "shader image file").u.str, path.c_str());
    // A texture loaded from a file reports its path and no image pointer, the reverse of the case
    // where an image is given.
    EXPECT_EQ(argOf(a, "shader image ptr").u.ptr, nullptr);
    EXPECT_EQ(argOf(b, "wrapped x resolution").u.i32, 4);
    // The first user goes; the second still shades the file's colours: red on
    // the left half, blue on the right.
    RiShaderDestroy(a);
    // The destroyed instance was created first, so it is the first entry; only the second one
    // remains listed.
    made.erase(made.begin());
    RtShadingGlobals *g = globals();
    // The probes lie well inside the two halves: 0.1 * 4 = 0.4 falls in column 0, which is red,
    // and 0.8 * 4 = 3.2 in column 3, which is blue.
    struct Probe {
        double s;
        double rgb[3];
    } probes[] = {{0.1, {1, 0, 0}}, {0.8, {0, 0, 1}}};
    for (const Probe &p : probes) {
        g->s = p.s, g->t = 0.5;
        ASSERT_EQ(RiShaderCallActiveEntry(b, g, 2), 0u);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(g->Co[c], p.rgb[c], 1e-9) << p.s;
    }
    // The last user is destroyed here, before the file is removed, and the list is emptied so that
    // TearDown does not destroy it again.
    RiShaderDestroy(b);
    made.clear();
    // The overload taking an error code does not throw for file system errors, so a failed
    // clean-up cannot fail the test.
    std::error_code ec;
    std::filesystem::remove_all(pattern, ec);
}

} // namespace
