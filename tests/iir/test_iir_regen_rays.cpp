// Regeneration through secondary rays: a mirror whose reflected rays were
// recorded in child layers is re-shaded from them when only the reflected
// surface changed, and matches a fresh ray-traced picture.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "quarn/riiir.h"
#include "quarn/riraycor.h"
#include "quarn/ritexmisc.h"
#include "quarn/riscrbuf.h"
#include "iir/iir_ray_fixture.h"
#include "riiir/iircache.h"

namespace {

constexpr int W = 16, H = 12;

class IIRRegenRays : public IIRRayTest {
protected:
    void SetUp() override {
        IIRRayTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_NO_FATAL_FAILURE(defineSidewaysMirror());
    }
    // The cache screen buffer as 8-bit levels.
    std::vector<int> cacheLevels() {
        std::vector<int> out;
        auto *buffer = static_cast<RtScreenBuffer *>(object->cacheBuffer);
        EXPECT_NE(buffer, nullptr);
        if (!buffer) return out;
        std::vector<double> row(size_t(W) * 3);
        for (int y = 0; y < H; ++y) {
            EXPECT_EQ(RiScreenBufferGetScanRGBFloat(buffer, (RtNat32)y, row.data()), 0u);
            for (double v : row) out.push_back((int)std::lround(std::fmin(std::fmax(v, 0.0), 1.0) * 255.0));
        }
        return out;
    }
};

TEST_F(IIRRegenRays, ReflectedSurfaceChangeReshadesTheMirrorFromItsChildLayer) {
    camera(W, H, {0, 0, 10}, {0, 0, 0}, 40, RI_VIEW_PARALLEL);
    polygon({{-50, -50, 0}, {50, -50, 0}, {50, 50, 0}, {-50, 50, 0}}, flatMaterial("iir sideways mirror"));
    RtMaterial *wall = flatMaterial("rayfull white");
    polygon({{60, -100, -5}, {60, 100, -5}, {60, 100, 5}, {60, -100, 5}}, wall);
    setScene();
    RayPicture ignored;
    ASSERT_EQ(renderImage(RI_EXECUTE_IIR_RAY_PREVIEW, ignored, W, H), 0u);
    ASSERT_TRUE(object->valid);
    const std::vector<int> before = cacheLevels();
    ASSERT_EQ(before[0], 128); // half of the white wall

    ASSERT_EQ(RiMaterialSetShaderByPrototype(wall, RI_SHADER_CLASS_COLOUR, "rayfull red"), 0u);
    // Into the cache screen buffer only (no driver is current here).
    setControl(RI_CONTROL_IIR_OUTPUT, makeNat32(2, RI_TYPE_ENUM));
    const RtStatus st = RiIIRObjectRegenerate(object);
    setControl(RI_CONTROL_IIR_OUTPUT, makeNat32(1, RI_TYPE_ENUM));
    ASSERT_EQ(st, 0u);
    const std::vector<int> after = cacheLevels();
    RayPicture fresh;
    ASSERT_EQ(renderImage(RI_EXECUTE_RAYTRACE_PREVIEW, fresh, W, H), 0u);
    ASSERT_EQ(after.size(), fresh.rgb.size());
    for (size_t i = 0; i < after.size(); ++i) EXPECT_NEAR(after[i], fresh.rgb[i], 1) << i / 3;
    EXPECT_EQ(after[0], 128);
    EXPECT_EQ(after[1], 0);
}

} // namespace
