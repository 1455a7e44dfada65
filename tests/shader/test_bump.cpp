// Bump maps: slope texels of an image, the caller's image left as it is,
// images of another pixel layout refused, and the tilt of the normal.
#include <cmath>
#include <cstring>
#include <vector>

#include "quarn/ritexture.h"
#include "rishader/shadint.h"
#include "shader/shader_fixture.h"

namespace {

class BumpTest : public ShaderTest {
protected:
    void TearDown() override {
        for (RtImage *m : images) RiImageDestroy(m);
        ShaderTest::TearDown();
    }
    RtImage *rgb(RtNat32 w, RtNat32 h, const std::vector<RtNat8> &pixels) {
        RtImage *m = RiImageCreate();
        m->width = w;
        m->height = h;
        EXPECT_EQ(RiImageAllocateData(m), 0u);
        std::memcpy(m->data, pixels.data(), pixels.size());
        images.push_back(m);
        return m;
    }
    // The texel channels of a bump map at texel (x, y).
    static std::vector<int> texel(RtTexture *bump, RtInt32 x, RtInt32 y) {
        RtNat8 p[3];
        EXPECT_EQ(RiTextureTexelAt(bump, 3, (x + 0.5) / bump->width, (y + 0.5) / bump->height, p), 0u);
        return {p[0], p[1], p[2]};
    }
    std::vector<RtImage *> images;
};

TEST_F(BumpTest, GreyImageGivesFlatTexelsAndAnUnchangedNormal) {
    RtImage *grey = rgb(6, 5, std::vector<RtNat8>(6 * 5 * 3, 77));
    RtTexture *bump = RiBumpCreate(grey);
    ASSERT_NE(bump, nullptr);
    for (RtInt32 y = 0; y < 5; ++y)
        for (RtInt32 x = 0; x < 6; ++x) EXPECT_EQ(texel(bump, x, y), (std::vector<int>{128, 128, 0}));
    RtShadingGlobals *g = globals();
    const RtDouble N[3] = {0.0, 0.6, 0.8}, dPds[3] = {1, 0, 0}, dPdt[3] = {0, 1, 0};
    RtDouble n[3], ds[3], dt[3];
    std::memcpy(n, N, sizeof n);
    std::memcpy(ds, dPds, sizeof ds);
    std::memcpy(dt, dPdt, sizeof dt);
    g->N = n;
    g->dPds = ds;
    g->dPdt = dt;
    for (RtDouble amount : {0.0, 1.0, 25.0, -3.0})
        for (auto sample : {RiBumpSamplePoint, RiBumpSampleArea}) {
            g->s = 0.37;
            g->t = 0.81;
            g->ds = 0;
            RtDouble out[3] = {9, 9, 9};
            EXPECT_EQ(sample(out, amount, bump), 0u);
            for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i], N[i], 1e-12) << "amount " << amount;
        }
    // A null map leaves the normal untouched.
    RtDouble untouched[3] = {5, 5, 5};
    EXPECT_EQ(RiBumpSamplePoint(untouched, 1.0, nullptr), 0u);
    EXPECT_EQ(untouched[0], 5);
    g->N = g->NStore;
    g->dPds = g->dPdsStore;
    g->dPdt = g->dPdtStore;
    EXPECT_EQ(RiBumpDestroy(bump), 0u);
    EXPECT_EQ(state->setup.bumpList, nullptr);
}

// Slopes come from a copy: the caller's pixels stay. A ramp of luminance
// rising by 2 a pixel gives 129 except in the last column, which sees the
// wrap to column 0 (-8 >> 1, plus 128).
TEST_F(BumpTest, RampSlopesAndTheCallersPixelsKept) {
    const RtNat32 w = 5, h = 2;
    std::vector<RtNat8> px;
    for (RtNat32 y = 0; y < h; ++y)
        for (RtNat32 x = 0; x < w; ++x) {
            // Pure green 100 + 2x / 0.587 has luminance 100 + 2x exactly
            // enough: pick the green level whose luminance is that.
            int g = 0;
            while ((int)(0.587 * g) < (int)(100 + 2 * x)) ++g;
            px.insert(px.end(), {0, (RtNat8)g, 0});
        }
    RtImage *ramp = rgb(w, h, px);
    for (RtNat32 flags : {0xF7Fu, 0xF7Eu}) {
        state->controls.aaFlags = flags;
        RtTexture *bump = RiBumpCreate(ramp);
        ASSERT_NE(bump, nullptr);
        EXPECT_EQ(std::memcmp(ramp->data, px.data(), px.size()), 0) << "the caller's pixels changed";
        if (flags & 1) {
            for (RtInt32 x = 0; x < (RtInt32)w; ++x) {
                const int expected = x + 1 < (RtInt32)w ? 129 : 124;
                EXPECT_EQ(texel(bump, x, 0)[0], expected) << "column " << x;
                EXPECT_EQ(texel(bump, x, 1)[1], 128);
            }
        } else {
            // A pyramid's base level holds the same slopes.
            const auto *base = static_cast<const RtNat8 *>(bump->basePixels);
            EXPECT_EQ(base[0], 129);
            EXPECT_EQ(base[3 * (w - 1)], 124);
        }
        RiBumpDestroy(bump);
    }
}

// Only images of three bytes a pixel can be read as slopes; others are
// refused with a status, nothing read beyond their pixels.
TEST_F(BumpTest, ImagesOfAnotherPixelLayoutAreRefused) {
    RtImage *byte = RiRirtImageCreate();
    byte->width = 4;
    byte->height = 4;
    ASSERT_EQ(RiImageAllocateData(byte), 0u);
    images.push_back(byte);
    RtImage *floats = RiFloatImageCreate();
    floats->width = 3;
    floats->height = 3;
    ASSERT_EQ(RiImageAllocateData(floats), 0u);
    images.push_back(floats);
    RtImage *empty = RiImageCreate();
    images.push_back(empty);
    for (RtImage *m : {byte, floats, empty}) {
        capturedDiagnostics().clear();
        EXPECT_EQ(RiBumpCreate(m), nullptr);
        EXPECT_EQ(RiBumpTileCreate(m, 1, 0.5), nullptr);
        EXPECT_EQ(RiBumpMapBuild(m), nullptr);
        ASSERT_FALSE(capturedDiagnostics().empty());
        for (auto &d : capturedDiagnostics()) {
            EXPECT_EQ(d.number, 578);
            EXPECT_EQ(d.status, SH_REFUSED);
        }
    }
    EXPECT_EQ(state->setup.bumpList, nullptr);
}

TEST_F(BumpTest, TiledCreateKeepsTheCallersImage) {
    std::vector<RtNat8> px;
    for (int i = 0; i < 9 * 10 * 3; ++i) px.push_back((RtNat8)(i * 7));
    RtImage *m = rgb(9, 10, px);
    RtTexture *bump = RiBumpTileCreate(m, 1, 0.5);
    ASSERT_NE(bump, nullptr);
    EXPECT_EQ(std::memcmp(m->data, px.data(), px.size()), 0);
    RtTexture *other = RiBumpTileCreate(m, 2, 0.25);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(state->setup.bumpList, other);
    EXPECT_EQ(other->next, bump);
    RiBumpDestroy(bump);
    RiBumpDestroy(other);
    EXPECT_EQ(state->setup.bumpList, nullptr);
}

} // namespace
