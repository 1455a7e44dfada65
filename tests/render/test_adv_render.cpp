// Renders of the advanced renderer: the span-buffer colour modes, the
// shadow-map depths, the A-buffer's coverage and super-sampling.
#include <algorithm>

#include "render/adv_fixture.h"

namespace {

constexpr StdPos GREEN = {0, 1, 0}, RED = {1, 0, 0}, BLACK = {0, 0, 0};

class AdvRenSpan : public AdvRenderTest {
protected:
    // A quad from two triangles of one colour.
    void quad(const std::array<StdPos, 4> &p, const StdPos &c) {
        triangle({p[0], p[1], p[2]}, {c, c, c});
        triangle({p[0], p[2], p[3]}, {c, c, c});
    }
};

TEST_F(AdvRenSpan, PreviewColoursTheNearestSurfaceAndTheBackground) {
    camera(32, 24);
    quad({StdPos{-3, -3, 0}, StdPos{3, -3, 0}, StdPos{3, 3, 0}, StdPos{-3, 3, 0}}, RED);
    quad({StdPos{-1, -1, 1}, StdPos{1, -1, 1}, StdPos{1, 1, 1}, StdPos{-1, 1, 1}}, GREEN);
    setScene();
    StdPicture pic;
    ASSERT_EQ(render(RI_EXECUTE_ADVREN_PREVIEW, pic, 32, 24), 0u);
    EXPECT_EQ(pic.rowsSeen.size(), 24u);
    const auto centre = worldToPicture({0, 0, 1}, 32, 24);
    const int cx = (int)centre[0], cy = (int)centre[1];
    EXPECT_EQ(pic.at(cx, cy, 1), 255);
    EXPECT_EQ(pic.at(cx, cy, 0), 0);
    const auto red = worldToPicture({2, 2, 0}, 32, 24);
    EXPECT_EQ(pic.at((int)red[0], (int)red[1], 0), 255);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(pic.at(0, 0, c), 0);
}

TEST_F(AdvRenSpan, PixelCentresOnTheLeftEdgeAreNotCovered) {
    // Edges placed exactly on pixel centres (x = k + 0.5): the left edge does
    // not cover its pixel, the right edge does.
    camera(32, 24, {0, 0, 10}, {0, 0, 0}, 40, RI_VIEW_PARALLEL);
    const StdPos a = pictureToWorld(8.5, 2, 32, 24), b = pictureToWorld(20.5, 2, 32, 24);
    const StdPos c = pictureToWorld(20.5, 20, 32, 24), d = pictureToWorld(8.5, 20, 32, 24);
    quad({a, b, c, d}, GREEN);
    setScene();
    StdPicture pic;
    ASSERT_EQ(render(RI_EXECUTE_ADVREN_PREVIEW, pic, 32, 24), 0u);
    EXPECT_EQ(pic.at(8, 10, 1), 0);
    EXPECT_EQ(pic.at(9, 10, 1), 255);
    EXPECT_EQ(pic.at(20, 10, 1), 255);
    EXPECT_EQ(pic.at(21, 10, 1), 0);
}

TEST_F(AdvRenSpan, CrossingSurfacesSwitchWhereTheOtherIsNearer) {
    // A red plane tilted about the y axis crosses a green plane at x = 0.
    camera(33, 25);
    quad({StdPos{-3, -3, 0}, StdPos{3, -3, 0}, StdPos{3, 3, 0}, StdPos{-3, 3, 0}}, GREEN);
    quad({StdPos{-3, -3, -1.5}, StdPos{3, -3, 1.5}, StdPos{3, 3, 1.5}, StdPos{-3, 3, -1.5}}, RED);
    setScene();
    StdPicture pic;
    ASSERT_EQ(render(RI_EXECUTE_ADVREN_PREVIEW, pic, 33, 25), 0u);
    const int row = 12;
    const double cross = worldToPicture({0, 0, 0}, 33, 25)[0];
    const int from = (int)worldToPicture({-2.5, 0, 0}, 33, 25)[0], to = (int)worldToPicture({2.5, 0, 0}, 33, 25)[0];
    for (int x = from; x <= to; ++x) {
        if (std::fabs(x + 0.5 - cross) < 1.0) continue;
        SCOPED_TRACE(x);
        if (x + 0.5 < cross) EXPECT_EQ(pic.at(x, row, 1), 255);
        else EXPECT_EQ(pic.at(x, row, 0), 255);
    }
}

TEST_F(AdvRenSpan, ColourModesAgreeAndMatchLinearShadingOfAFacingPlane) {
    camera(32, 24);
    triangle({StdPos{-3, -3, 0}, StdPos{3, -3, 0}, StdPos{0, 3, 0}}, {StdPos{1, 0, 0}, StdPos{0, 1, 0}, StdPos{0, 0, 1}});
    setScene();
    StdPicture preview, intermediate, simple, gouraud;
    ASSERT_EQ(render(RI_EXECUTE_ADVREN_PREVIEW, preview, 32, 24), 0u);
    ASSERT_EQ(render(RI_EXECUTE_ADVREN_INTERMEDIATE, intermediate, 32, 24), 0u);
    ASSERT_EQ(render(RI_EXECUTE_ADVREN_SIMPLE, simple, 32, 24), 0u);
    ASSERT_EQ(render(RI_EXECUTE_STDREN_GOURAUD, gouraud, 32, 24), 0u);
    EXPECT_EQ(preview.values, intermediate.values);
    EXPECT_EQ(preview.values, simple.values);
    int compared = 0;
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 32; ++x) {
            auto lit = [&](const StdPicture &p) { return p.at(x, y, 0) + p.at(x, y, 1) + p.at(x, y, 2) > 0; };
            if (!lit(preview) || !lit(gouraud)) continue;
            ++compared;
            for (int c = 0; c < 3; ++c) ASSERT_NEAR(preview.at(x, y, c), gouraud.at(x, y, c), 2) << x << "," << y;
        }
    EXPECT_GT(compared, 50);
}

TEST_F(AdvRenSpan, PerspectiveInterpolationFollowsTheSurface) {
    // A floor receding from the camera, coloured by its depth: the colour
    // at a pixel is that of the world point seen there, not the screen-linear
    // blend of the corners.
    camera(33, 25, {0, 2, 6}, {0, 0, 0});
    // Per-corner colours: red grows with the distance along -z.
    std::array<StdPos, 3> c1 = {StdPos{0, 0, 0}, StdPos{0, 0, 0}, StdPos{1, 0, 0}};
    std::array<StdPos, 3> c2 = {StdPos{0, 0, 0}, StdPos{1, 0, 0}, StdPos{1, 0, 0}};
    triangle({StdPos{-4, 0, 4}, StdPos{4, 0, 4}, StdPos{4, 0, -20}}, c1);
    triangle({StdPos{-4, 0, 4}, StdPos{4, 0, -20}, StdPos{-4, 0, -20}}, c2);
    setScene();
    RtNat32 old = RI_STDREN_FORMAT_RGB8;
    {
        RtData f{};
        RiControlGet(RI_CONTROL_STDREN_OUTPUT_FORMAT, &f);
        old = f.u.n32;
    }
    setNat(RI_CONTROL_STDREN_OUTPUT_FORMAT, RI_STDREN_FORMAT_RGB_DOUBLE, RI_TYPE_ENUM);
    StdPicture pic;
    ASSERT_EQ(render(RI_EXECUTE_ADVREN_PREVIEW, pic, 33, 25), 0u);
    setNat(RI_CONTROL_STDREN_OUTPUT_FORMAT, old, RI_TYPE_ENUM);
    int checked = 0;
    for (double z : {2.0, 0.0, -3.0, -8.0}) {
        const auto at = worldToPicture({0.3, 0, z}, 33, 25);
        const int x = (int)at[0], y = (int)at[1];
        if (x < 0 || x >= 33 || y < 0 || y >= 25) continue;
        // The world point under the pixel centre.
        const StdPos seen = pictureToWorld(x + 0.5, y + 0.5, 33, 25, 1);
        const double expected = (4 - seen[2]) / 24.0;
        EXPECT_NEAR(pic.at(x, y, 0), expected, 0.01) << "z " << z;
        ++checked;
    }
    EXPECT_GE(checked, 3);
}

} // namespace

namespace {

class AdvRenShadow : public AdvRenderTest {};

TEST_F(AdvRenShadow, PerspectiveDepthsAreSquaredDistancesAndEmptyPixelsFar) {
    // A plane at distance d = 10 from the eye: the point seen at angle theta
    // off the view direction lies at d / cos(theta).
    camera(33, 25);
    triangle({StdPos{-3, -3, 0}, StdPos{3, -3, 0}, StdPos{0, 3, 0}}, {BLACK, BLACK, BLACK});
    setScene();
    std::vector<double> depths;
    ASSERT_EQ(renderDepths(depths, 33, 25), 0u);
    int inside = 0, empty = 0;
    for (int y = 0; y < 25; ++y)
        for (int x = 0; x < 33; ++x) {
            const double v = depths[(size_t)y * 33 + x];
            const StdPos p = pictureToWorld(x + 0.5, y + 0.5, 33, 25);
            const double len = std::sqrt(p[0] * p[0] + p[1] * p[1] + 100.0);
            const double cosTheta = 10.0 / len;
            if (v == 1e20) {
                ++empty;
                continue;
            }
            ++inside;
            // Positions are held to 1/256 pixel.
            ASSERT_NEAR(v, std::pow(10.0 / cosTheta, 2), 1e-4 * v) << x << "," << y;
        }
    EXPECT_GT(inside, 20);
    EXPECT_GT(empty, 20);
    // The centre pixel looks straight at the plane: 10 squared.
    EXPECT_NEAR(depths[12 * 33 + 16], 100.0, 1e-4);
    EXPECT_EQ(depths[0], 1e20);
}

TEST_F(AdvRenShadow, ParallelDepthsAreDistancesPastTheNearPlane) {
    camera(32, 24, {0, 0, 10}, {0, 0, 0}, 40, RI_VIEW_PARALLEL);
    // A plane tilted about the y axis: depth 10 - z - 1 with the near distance 1.
    const StdPos a = pictureToWorld(4, 4, 32, 24), b = pictureToWorld(28, 4, 32, 24), c = pictureToWorld(16, 20, 32, 24);
    auto lift = [](StdPos p) { return StdPos{p[0], p[1], 0.2 * p[0]}; };
    triangle({lift(a), lift(b), lift(c)}, {BLACK, BLACK, BLACK});
    setScene();
    std::vector<double> depths;
    ASSERT_EQ(renderDepths(depths, 32, 24), 0u);
    int inside = 0;
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 32; ++x) {
            const double v = depths[(size_t)y * 32 + x];
            if (v == 1e20) continue;
            ++inside;
            const StdPos p = pictureToWorld(x + 0.5, y + 0.5, 32, 24);
            ASSERT_NEAR(v, 10.0 - 0.2 * p[0] - 1.0, 0.01) << x << "," << y;
        }
    EXPECT_GT(inside, 50);
}

} // namespace

namespace {

// A depth picture sent to a colour driver with super-sampling on: the rows
// are written (meaningless as colours) without reading past the buffer.
TEST_F(AdvRenShadow, DepthsThroughTheColourOutputStayInsideTheBuffer) {
    camera(16, 12);
    triangle({StdPos{-3, -3, 0}, StdPos{3, -3, 0}, StdPos{0, 3, 0}}, {BLACK, BLACK, BLACK});
    setScene();
    RtData f{};
    ASSERT_EQ(RiControlGet(RI_CONTROL_STDREN_OUTPUT_FORMAT, &f), 0u);
    setNat(RI_CONTROL_STDREN_OUTPUT_FORMAT, RI_STDREN_FORMAT_RGBA_DOUBLE, RI_TYPE_ENUM);
    setNat(RI_CONTROL_STDREN_SUPERSAMPLE, 2);
    StdPicture pic;
    EXPECT_EQ(renderToImage(RI_EXECUTE_ADVREN_SHADOW_MAP, 16, 12), 0u);
    setNat(RI_CONTROL_STDREN_SUPERSAMPLE, 1);
    setNat(RI_CONTROL_STDREN_OUTPUT_FORMAT, f.u.n32, RI_TYPE_ENUM);
}

} // namespace
