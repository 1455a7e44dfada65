// The foreground shaders "depth cue", "fog" and "snow": the blends with
// distance, the guards of their divisions, the flakes over the picture, and
// the snow's own random draws, which leave the kernel's sequence alone.
#include "quarn/risysrandom.h"
#include "shlite_colour/lite_colour_fixture.h"

namespace {

using Colour = std::array<double, 3>;

// The flake record of a snow instance as its update fills it.
struct Flakes {
    double radiusSquared, jitter, noiseWeight, noiseFrequency, colour[3];
    RtNat8 cells[127];
};

class LfForeground : public LiteColourTest {
public:
    void SetUp() override {
        LiteColourTest::SetUp();
        for (auto define : {RiShaderDefineForegroundDepthCue, RiShaderDefineForegroundFog, RiShaderDefineForegroundSnow})
            ASSERT_EQ(define(), 0u);
    }
    RtShader *foreground(const char *name) {
        RtShader *s = create(RI_SHADER_CLASS_FOREGROUND, name);
        if (s) runUpdate(s);
        return s;
    }
    Colour apply(RtShader *s, Colour in, double modI) {
        for (int i = 0; i < 3; ++i) g->Co[i] = in[i];
        g->modI = modI;
        EXPECT_EQ(RiShaderCallActiveEntry(s, g, 2), 0u);
        return {g->Co[0], g->Co[1], g->Co[2]};
    }
    Colour flake(RtShader *s, Colour in, double x, double y) {
        g->xi = x;
        g->yi = y;
        return apply(s, in, 1);
    }
};

TEST_F(LfForeground, DepthCueBlendsBetweenNearAndFar) {
    RtShader *d = foreground("depth cue");
    set(d, "near", real(10));
    set(d, "far", real(110));
    set(d, "background colour", colour(0, 0, 1));
    EXPECT_EQ(apply(d, {1, 1, 0}, 5), (Colour{1, 1, 0}));
    EXPECT_EQ(apply(d, {1, 1, 0}, 60), (Colour{0.5, 0.5, 0.5}));
    EXPECT_EQ(apply(d, {1, 1, 0}, 500), (Colour{0, 0, 1}));
    EXPECT_EQ(flag(d, 4), 2u);
    // near beyond far: a span of 1 from the start depth.
    set(d, "near", real(200));
    EXPECT_EQ(privateOf(d, 0), 1.0);
    EXPECT_EQ(apply(d, {1, 1, 0}, 200.5), (Colour{0.5, 0.5, 0.5}));
}

TEST_F(LfForeground, FogFallsOffExponentially) {
    RtShader *f = foreground("fog");
    set(f, "distance", real(10));
    set(f, "fog colour", colour(1, 1, 1));
    const Colour c = apply(f, {0, 0, 0}, 10);
    EXPECT_NEAR(c[0], 1 - std::exp(-1.0), 1e-12);
    EXPECT_NEAR(apply(f, {0, 0, 0}, 500)[0], 1.0, 1e-12); // max density 1: all fog
    set(f, "max density", real(0.25));
    EXPECT_NEAR(apply(f, {0, 0, 0}, 500)[0], 0.25, 1e-12);
    set(f, "max density", real(0));
    EXPECT_EQ(apply(f, {0, 0, 0}, 500)[0], 0.0);
    // Rays that met nothing keep their colour while "ignore background" holds.
    set(f, "max density", real(1));
    EXPECT_EQ(privateOf(f, 1), 100000.0);
    EXPECT_EQ(apply(f, {0.2, 0.3, 0.4}, 2e5), (Colour{0.2, 0.3, 0.4}));
    set(f, "ignore background", word(RI_TYPE_BOOLEAN, 0));
    EXPECT_NEAR(apply(f, {0.2, 0.3, 0.4}, 2e5)[0], 1.0, 1e-12);
    set(f, "distance", real(0));
    EXPECT_EQ(privateOf(f, 0), -1.0);
}

TEST_F(LfForeground, SnowFlakesKeepFortyPercentAtTheirCentres) {
    RtShader *s = foreground("snow");
    set(s, "flake density", real(1));
    set(s, "flake size", real(1)); // no jitter: flakes centred in their cells
    set(s, "noise amplitude", real(0));
    set(s, "far scale", real(0)); // a cell frequency of 1: no far flake near (0.05, 0.05)
    EXPECT_EQ(privateOf(s, 1), 1.0);
    const Colour centre = flake(s, {0, 0, 0}, 0.05, 0.05);
    for (double c : centre) EXPECT_NEAR(c, 0.6, 1e-12);
    // Towards the rim the flake keeps more of the colour underneath.
    const Colour rim = flake(s, {0, 0, 0}, 0.05 + 0.049, 0.05);
    EXPECT_LT(rim[0], 0.05);
    EXPECT_GT(rim[0], 0.0);
    // Density 0: no flake anywhere.
    set(s, "flake density", real(0));
    for (int i = 0; i < 200; ++i) EXPECT_EQ(flake(s, {0.1, 0.2, 0.3}, i * 0.013, i * 0.007), (Colour{0.1, 0.2, 0.3}));
}

TEST_F(LfForeground, SnowDrawsLeaveTheKernelsRandomSequenceAlone) {
    ASSERT_EQ(RiRandomInitialise(77), 0u);
    const float expected = RiRandomFloat();
    ASSERT_EQ(RiRandomInitialise(77), 0u);
    RtShader *a = foreground("snow");
    set(a, "random seed", int32(5));
    set(a, "flake density", real(0.5));
    EXPECT_EQ(RiRandomFloat(), expected);
    // The cells are the draws the kernel's generator gives for the seed.
    const auto *f = static_cast<const Flakes *>(uniformOf(a, 2).u.ptr);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(RiRandomInitialise(5 | 0x4A0000), 0u);
    int flakes = 0;
    for (int i = 0; i < 127; ++i) {
        EXPECT_EQ(f->cells[i], RiRandomFloat() < 0.5 ? 1 : 0) << i;
        flakes += f->cells[i];
    }
    EXPECT_GT(flakes, 20);
    // A second instance with another seed has cells of its own.
    RtShader *b = foreground("snow");
    set(b, "random seed", int32(6));
    set(b, "flake density", real(0.5));
    const auto *h = static_cast<const Flakes *>(uniformOf(b, 2).u.ptr);
    ASSERT_NE(h, nullptr);
    EXPECT_NE(std::memcmp(f->cells, h->cells, sizeof f->cells), 0);
    EXPECT_DOUBLE_EQ(f->radiusSquared, 0.04);
    EXPECT_DOUBLE_EQ(f->noiseFrequency, 1 / 0.03);
}

} // namespace
