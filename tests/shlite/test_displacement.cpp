// The displacement shaders: the perturbed normal of the dimple's spherical
// bottom and of the tread bar's round top against the normal from the
// analytic slope (python3), amplitude 0, the octave cap, the scene-bound
// cap of the rough frequency and the casting record.
#include <cmath>

#include "quarn/rigeom.h"
#include "quarn/riimage.h"
#include "quarn/rinoise.h"
#include "quarn/ritexmisc.h"
#include "shlite/shlite_fixture.h"

namespace {

// Each test creates displacement shaders and then either runs the point entry through normalAt or
// reads back the uniforms the shader has derived from its arguments. The fixture hangs its own
// vectors N, P, dPds and dPdt on the shared globals, so the entry works on N in place and the test
// reads the result there. Expected normals of the curved shapes come from an outside reference
// program; the other tests compare with fixed values or with a second instance. The globals are
// saved before they are changed and put back on teardown.
class LiteDisplacement : public LiteShaderTest {
public:
    void SetUp() override {
        LiteShaderTest::SetUp();
        RtShadingGlobals *g = globals();
        // The copy has to come before the pointers below are replaced, or teardown would put back
        // pointers into a fixture object that is about to be destroyed.
        saved = *g;
        g->N = N;
        g->P = P;
        // Perpendicular unit tangents along x and y, whose cross product is the +z that normalAt
        // starts from: a height slope along s tilts N in x, one along t tilts it in y.
        g->dPds = dPds;
        g->dPdt = dPdt;
        g->vertexOffsets[3] = g->vertexOffsets[4] = -1; // no vertex normals or texture coordinates
        g->orientation = 0;
        g->reverse = 0;
    }
    void TearDown() override {
        *globals() = saved;
        LiteShaderTest::TearDown();
    }
    // The normal after the point entry at (s, t) or P, from N = +z.
    std::array<double, 3> normalAt(RtShader *s, double sv, double tv, const double *point = nullptr) {
        RtShadingGlobals *g = globals();
        // The entry changes N in place, so each call starts again from +z; otherwise the tilt of
        // one call would carry over into the next.
        N[0] = 0, N[1] = 0, N[2] = 1;
        // Without a point, P keeps what an earlier call left in it, so callers whose shader
        // depends on P must pass one.
        if (point)
            for (int i = 0; i < 3; ++i) P[i] = point[i];
        g->s = sv, g->t = tv;
        EXPECT_EQ(RiShaderCallActiveEntry(s, g, 2), 0u);
        return {N[0], N[1], N[2]};
    }
    RtDouble N[3] = {0, 0, 1}, P[3] = {0, 0, 0}, dPds[3] = {1, 0, 0}, dPdt[3] = {0, 1, 0};
    RtShadingGlobals saved{};
};

TEST_F(LiteDisplacement, DimpleBottomNormalsFollowTheSphere) {
    RtShader *s = create(RI_SHADER_CLASS_DISPLACEMENT, "wrapped dimple");
    EXPECT_EQ(flag(s, 7), 0x6602u);
    const double points[][2] = {{0.6, 0.45}, {0.3, 0.62}, {1.45, 2.7}, {-0.35, 0.5}, {0.52, 0.2}};
    std::ostringstream input;
    // 17 significant digits bring a double back unchanged from text, so the reference works on
    // exactly the points that are shaded.
    input.precision(17);
    for (const auto &p : points) input << "1 0.5 0.25 0.1 " << p[0] << " " << p[1] << "\n";
    const auto lines = reference("dimple-normal", input.str());
    // The loop below uses the line index for points as well, so a short or long answer has to stop
    // the test here.
    ASSERT_EQ(lines.size(), std::size(points));
    for (size_t i = 0; i < lines.size(); ++i) {
        const auto expected = numbers(lines[i]);
        const auto got = normalAt(s, points[i][0], points[i][1]);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], expected[c], 1e-3) << points[i][0] << " " << points[i][1];
    }
    // Outside the dimples the surface is flat.
    const auto flat = normalAt(s, 0.02, 0.02);
    EXPECT_EQ(flat, (std::array<double, 3>{0, 0, 1}));
}

TEST_F(LiteDisplacement, TreadBarTopNormalsFollowTheCircle) {
    RtShader *s = create(RI_SHADER_CLASS_DISPLACEMENT, "wrapped tread plate");
    set(s, "scale", real(4)); // one cell per unit of s and t
    // The pattern is four cells wide, so scale 4 gives 4 / 4 = 1. The reference points below count
    // on this: they are given in cells.
    EXPECT_EQ(uniformOf(s, 0).u.d, 1.0);
    const double points[][2] = {{0.1, 2.3}, {0.2, 2.1}, {0.05, 2.5}, {0.25, 2.4}};
    std::ostringstream input;
    input.precision(17);
    for (const auto &p : points) input << "0.4 0.2 1 " << p[0] << " " << p[1] << "\n";
    const auto lines = reference("tread-normal", input.str());
    ASSERT_EQ(lines.size(), std::size(points));
    for (size_t i = 0; i < lines.size(); ++i) {
        const auto expected = numbers(lines[i]);
        const auto got = normalAt(s, points[i][0], points[i][1]);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], expected[c], 1e-3) << points[i][0] << " " << points[i][1];
    }
    // The pattern repeats every 4 cells: x = -0.5 shades as 3.5.
    EXPECT_EQ(normalAt(s, -0.5, 1.3), normalAt(s, 3.5, 1.3));
}

TEST_F(LiteDisplacement, AmplitudeZeroLeavesTheNormal) {
    const double point[3] = {0.3, 0.7, 0.2};
    struct Row {
        const char *name, *argument;
    } rows[] = {{"wrapped tread plate", "amplitude"}, {"wrapped rough", "amplitude"}, {"rough", "amplitude"},
                {"casting", "casting amplitude"}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        RtShader *s = create(RI_SHADER_CLASS_DISPLACEMENT, r.name);
        set(s, r.argument, real(0));
        // This shader has two independent amplitudes; with the second left at its default the
        // dents could still tilt the normal.
        if (std::strcmp(r.name, "casting") == 0) set(s, "dented amplitude", real(0));
        for (double x : {0.1, 0.37, 2.9}) {
            const auto n = normalAt(s, x, 2.3, point);
            // A tolerance here, as the normal may have been recomputed and normalised on the way,
            // which can leave rounding in the last digits.
            EXPECT_NEAR(n[0], 0.0, 1e-12);
            EXPECT_NEAR(n[1], 0.0, 1e-12);
            EXPECT_NEAR(n[2], 1.0, 1e-12);
        }
    }
}

TEST_F(LiteDisplacement, DetailAboveTenEvaluatesTenOctaves) {
    const double point[3] = {0.31, 0.72, 0.27};
    for (const char *name : {"rough", "wrapped rough"}) {
        SCOPED_TRACE(name);
        RtShader *ten = create(RI_SHADER_CLASS_DISPLACEMENT, name);
        RtShader *twenty = create(RI_SHADER_CLASS_DISPLACEMENT, name);
        RtShader *nine = create(RI_SHADER_CLASS_DISPLACEMENT, name);
        set(ten, "detail", int32(10));
        set(twenty, "detail", int32(16)); // the largest the range lets through
        set(nine, "detail", int32(9));
        // Uniform 1 points to a record that begins with the octave count: the argument was 16, the
        // stored count is 10.
        EXPECT_EQ(*static_cast<const RtInt32 *>(uniformOf(twenty, 1).u.ptr), 10);
        const auto n10 = normalAt(ten, 0.31, 0.72, point);
        EXPECT_EQ(normalAt(twenty, 0.31, 0.72, point), n10);
        // Nine octaves must differ, which shows that the tenth contributes at this point and that
        // the equality above is not met by chance.
        EXPECT_NE(normalAt(nine, 0.31, 0.72, point), n10);
    }
}

TEST_F(LiteDisplacement, RoughFrequencyIsCappedByEveryAxisOfTheScene) {
    struct Row {
        double bounds[6];
        double frequency;
    } rows[] = {
        {{-1, 1, -1, 1, -1, 1}, 10},
        {{-1e12, 1, -1, 1, -1, 1}, 0.01},
        {{-1, 1, -1, 1e12, -1, 1}, 0.01},
        {{-1, 1, -1, 1, -1, 1e12}, 0.01}, // the z extent counts as much as x and y
        {{-1, 1, -1, 1, -2e12, 1}, 0.005},
    };
    for (const Row &r : rows) {
        // The bounds go in before the shader is created, because the frequency is read directly
        // after creation with no argument set in between.
        ASSERT_EQ(RiBoundsSet(r.bounds), 0u);
        RtShader *s = create(RI_SHADER_CLASS_DISPLACEMENT, "rough");
        // The rows fit 1e10 divided by the largest coordinate magnitude, with 10 as the upper
        // limit: 1e10 / 1e12 = 0.01 and 1e10 / 2e12 = 0.005. The tolerance is relative, since the
        // values span three orders of magnitude.
        EXPECT_NEAR(uniformOf(s, 0).u.d, r.frequency, r.frequency * 1e-12)
            << r.bounds[1] << " " << r.bounds[3] << " " << r.bounds[4] << " " << r.bounds[5];
        const RtData params = uniformOf(s, 2);
        EXPECT_EQ(params.u.dv[0], uniformOf(s, 0).u.d);
    }
}

TEST_F(LiteDisplacement, CastingThresholdOneStaysBelowOne) {
    RtShader *s = create(RI_SHADER_CLASS_DISPLACEMENT, "casting");
    set(s, "dented threshold", real(1));
    set(s, "dented amplitude", real(0.5));
    // Mirrors the shader's private record. The cast below checks nothing, so the order and types
    // of the fields must stay in step with the shader's own.
    struct Record {
        RtInt32 octaves;
        RtDouble amplitude, inverseDentScale, threshold, slope;
    };
    const auto *r = static_cast<const Record *>(uniformOf(s, 1).u.ptr);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->threshold, 0.999999);
    // The slope is amplitude / (1 - threshold): 0.5 / (1 - 0.999999) = 0.5e6. A threshold of
    // exactly 1 would divide by zero.
    EXPECT_NEAR(r->slope, 0.5e6, 1e-3);
    EXPECT_EQ(r->octaves, 2);
}

TEST_F(LiteDisplacement, WrappedRoughSharesATilingNoiseTable) {
    RtShader *a = create(RI_SHADER_CLASS_DISPLACEMENT, "wrapped rough");
    RtShader *b = create(RI_SHADER_CLASS_DISPLACEMENT, "wrapped rough");
    // Argument 0 of the texture description in uniform 4 is the address of the texels, so equal
    // results mean one table in memory.
    auto table = [](RtShader *s) {
        RtData d{};
        RiTextureDescriptionGetArg(static_cast<RtTextureDescription *>(uniformOf(s, 4).u.ptr), 0, &d);
        return static_cast<const float *>(d.u.ptr);
    };
    const float *t = table(a);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(table(b), t);
    // Four floats a texel, 256 texels a row. Channel 0 is the value at the texel, 1 that of the
    // next column, 2 that of the next row and 3 that of both.
    auto texel = [t](int row, int column) { return t + 4 * (row * 256 + column); };
    // Neighbours past column or row 255 must come from column or row 0, or a seam would show. The
    // loop ends at 254 because it also reads j + 1.
    for (int j = 0; j < 255; ++j) {
        EXPECT_EQ(texel(j, 255)[1], texel(j, 0)[0]) << j;
        EXPECT_EQ(texel(j, 255)[3], texel(j + 1, 0)[0]) << j;
        EXPECT_EQ(texel(255, j)[2], texel(0, j)[0]) << j;
        EXPECT_EQ(texel(255, j)[3], texel(0, j + 1)[0]) << j;
    }
    for (int j = 1; j < 256; ++j) {
        // Column 0 is the mean of its two neighbours across the wrap, which evens out the jump
        // between columns 255 and 1.
        EXPECT_EQ(texel(j, 0)[0], (texel(j, 1)[0] + texel(j, 255)[0]) * 0.5f) << j;
        EXPECT_EQ(texel(j - 1, 0)[2], texel(j, 0)[0]) << j;
    }
    // An inner texel holds the four corner values of its noise cell.
    EXPECT_FLOAT_EQ(texel(7, 9)[0], (float)RiNoise2(0.1171875 * 9, 0.1171875 * 7));
    // The step 0.1171875 is 30 / 256, so the table spans 30 noise units; channel 3 lies one step
    // further on both axes, at column 10 and row 8.
    EXPECT_FLOAT_EQ(texel(7, 9)[3], (float)RiNoise2(0.1171875 * 10, 0.1171875 * 8));
    // The GPU weights follow the octave count.
    set(a, "detail", int32(2));
    const RtData weights = uniformOf(a, 3);
    // Each octave weighs half the one before and unused ones weigh 0, so two octaves give 1, 0.5,
    // 0.
    EXPECT_EQ(weights.u.dv[0], 1.0);
    EXPECT_EQ(weights.u.dv[1], 0.5);
    EXPECT_EQ(weights.u.dv[2], 0.0);
    destroy(a);
    EXPECT_EQ(table(b), t); // still held by the other instance
    EXPECT_EQ(flag(b, 7), 0x6602u);
}

TEST_F(LiteDisplacement, BumpMapPrefersTheImageAndWithoutOneLeavesTheNormal) {
    RtShader *s = create(RI_SHADER_CLASS_DISPLACEMENT, "wrapped bump map");
    EXPECT_EQ(normalAt(s, 0.3, 0.3), (std::array<double, 3>{0, 0, 1}));
    RtImage *m = RiImageCreate();
    ASSERT_NE(m, nullptr);
    m->width = 4;
    m->height = 4;
    // Width and height must be set first, since the allocation takes its size from them; rowSize
    // is used only afterwards.
    ASSERT_EQ(RiImageAllocateData(m), 0u);
    for (RtNat32 y = 0; y < 4; ++y)
        for (RtNat32 x = 0; x < 12; ++x) m->data[y * m->rowSize + x] = (RtNat8)(x * 20 + y * 5);
    set(s, "file name", makeString("no such bump.bmp"));
    EXPECT_STREQ(argOf(s, "shader image file").u.str, "no such bump.bmp");
    RtData object{};
    object.type = RI_TYPE_GENERICPTR;
    object.u.ptr = m;
    set(s, "image", object);
    EXPECT_EQ(argOf(s, "shader image ptr").u.ptr, m);
    // Setting the object clears the file name, so just one source is left in force.
    EXPECT_EQ(argOf(s, "shader image file").u.str, nullptr);
    EXPECT_NE(uniformOf(s, 0).u.ptr, nullptr);
    EXPECT_EQ(uniformOf(s, 1).u.d, 255 * 0.1);
    // The shader holds the bare image pointer, as checked above, so it goes before the image.
    destroy(s);
    RiImageDestroy(m);
}

} // namespace
