// Paths: polylines clipped against the current view and drawn by the
// current driver. Drawn into the in-memory image driver, the pixels must be
// those of the same segments clipped and rasterised here independently.
#include <algorithm>
#include <cmath>
#include <set>
#include <utility>
#include <vector>

#include "quarn/ridriver.h"
#include "quarn/riimage.h"
#include "view/view_fixture.h"

namespace {

using Pixel = std::pair<int, int>;

constexpr int kWidth = 64, kHeight = 48;

// SetUp points the in-memory driver at picture, and lit() reads the drawn pixels back. expected()
// takes the same world points through clip(), toPixel() and rasterise(), sharing only the world to
// screen projection with the view module, and near() compares the two sets.
class ViewPathTest : public ViewTest {
protected:
    void SetUp() override {
        ViewTest::SetUp();
        ASSERT_EQ(RiInstallModule(RiEntryDriver), 0u);
        ASSERT_FALSE(RI_STATUS_FAILED(RiSystemStart()));
        const RtPoint eye = {0, 0, 10}, target = {0, 0, 0};
        const RtVector up = {0, 1, 0};
        ASSERT_EQ(RiViewSetPinhole(nullptr, eye, target, up, 2, 40), 0u);
        ASSERT_EQ(RiViewSetResolution(nullptr, kWidth, kHeight, 1.0), 0u);
        ASSERT_EQ(RiViewEvaluate(nullptr), 0u);
        img = RiDriverFindFromName(RI_DRIVER_NAME_IMAGE);
        ASSERT_NE(img, nullptr);
        picture = RiImageCreate();
        // Width and height have to be set before the data is allocated. The zeroing that follows
        // matters because lit() takes a nonzero byte for a drawn pixel.
        picture->width = kWidth;
        picture->height = kHeight;
        ASSERT_EQ(RiImageAllocateData(picture), 0u);
        memset(picture->data, 0, (size_t)picture->rowSize * picture->height);
        RtData keep = makeNat32(0, RI_TYPE_BOOLEAN); // no clearing at ImageBegin
        RiControlSet(RI_CONTROL_DRIVER_CLEAR, &keep);
        ASSERT_EQ(RiDriverSet(img), 0u);
        ASSERT_EQ(RiDriverDisplayBegin(img), 0u);
        RtData v = makePointer(picture);
        ASSERT_EQ(RiDriverSetControl(img, RI_CONTROL_DRIVER_IMAGE, &v), 0u);
        ASSERT_EQ(RiDriverImageBegin(img, 0, kWidth - 1, 0, kHeight - 1), 0u);
        // White makes the first byte of a drawn pixel nonzero, which is the only byte lit() looks
        // at.
        const RtNat8 white[3] = {255, 255, 255};
        ASSERT_EQ(RiDriverColourRGBNat8(img, white), 0u);
    }
    void TearDown() override {
        // The driver was given picture to draw into, so its image and display are ended before
        // picture is destroyed.
        RiDriverImageEnd(img);
        RiDriverDisplayEnd(img);
        RiImageDestroy(picture);
        ViewTest::TearDown();
    }

    std::set<Pixel> lit() const {
        std::set<Pixel> out;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                if (picture->data[(size_t)y * picture->rowSize + 3 * (size_t)x]) out.insert({x, y});
        return out;
    }

    // The segment a-b (homogeneous screen points) clipped against
    // 0 <= x, y, z <= w by Liang-Barsky; false when nothing is left.
    static bool clip(std::array<double, 4> &a, std::array<double, 4> &b) {
        // Signed distance to one plane in homogeneous form, negative when outside. Nothing is
        // divided by w, so points behind the eye need no special case.
        auto d = [](const std::array<double, 4> &p, int plane) {
            switch (plane) {
            case 0: return p[0];
            case 1: return p[3] - p[0];
            case 2: return p[1];
            case 3: return p[3] - p[1];
            case 4: return p[2];
            default: return p[3] - p[2];
            }
        };
        double t0 = 0, t1 = 1;
        for (int plane = 0; plane < 6; ++plane) {
            const double da = d(a, plane), db = d(b, plane);
            if (da < 0 && db < 0) return false;
            // The crossing lies at da / (da - db): with da = -1 and db = 3 that is 0.25. Coming in
            // through a plane raises t0, going out through one lowers t1.
            if (da < 0) t0 = std::max(t0, da / (da - db));
            else if (db < 0) t1 = std::min(t1, da / (da - db));
        }
        // Each plane alone may leave a part while together they leave none, as when a segment
        // passes outside a corner of the view.
        if (t0 > t1) return false;
        std::array<double, 4> ca, cb;
        for (int k = 0; k < 4; ++k) {
            ca[k] = a[k] + t0 * (b[k] - a[k]);
            cb[k] = a[k] + t1 * (b[k] - a[k]);
        }
        a = ca;
        b = cb;
        return true;
    }
    static Pixel toPixel(const std::array<double, 4> &p) {
        // A clipped point can sit exactly on x = w, where floor gives 64, one past the last
        // column; the clamp brings it back to 63.
        const int x = (int)std::floor(p[0] / p[3] * kWidth), y = (int)std::floor(p[1] / p[3] * kHeight);
        return {std::clamp(x, 0, kWidth - 1), std::clamp(y, 0, kHeight - 1)};
    }
    // Integer line from a to b, both ends included.
    static void rasterise(Pixel a, Pixel b, std::set<Pixel> &out) {
        // One step per pixel of the longer axis leaves no gaps: (0,0) to (4,2) gives five pixels
        // with y = 0, 1, 1, 2, 2. When both ends coincide n is 0, and the test on n below avoids
        // dividing by it.
        const int n = std::max(std::abs(b.first - a.first), std::abs(b.second - a.second));
        for (int i = 0; i <= n; ++i) {
            const double t = n ? (double)i / n : 0;
            out.insert({(int)std::lround(a.first + t * (b.first - a.first)),
                        (int)std::lround(a.second + t * (b.second - a.second))});
        }
    }
    // The pixels of the world polyline, clipped and rasterised here.
    static std::set<Pixel> expected(const std::vector<std::array<double, 3>> &world) {
        std::set<Pixel> out;
        for (size_t i = 0; i + 1 < world.size(); ++i) {
            std::array<double, 4> a, b;
            // EXPECT is used because ASSERT returns without a value and does not compile in a
            // function that returns the set.
            EXPECT_EQ(RiViewProjectWorldToScreen(world[i].data(), a.data()), 0u);
            EXPECT_EQ(RiViewProjectWorldToScreen(world[i + 1].data(), b.data()), 0u);
            if (clip(a, b)) rasterise(toPixel(a), toPixel(b), out);
        }
        return out;
    }
    static void drawPath(const std::vector<std::array<double, 3>> &world) {
        ASSERT_EQ(RiPathBegin(), 0u);
        for (const auto &p : world) ASSERT_EQ(RiPathPoint3(p.data()), 0u);
        ASSERT_EQ(RiPathEnd(), 0u);
    }
    // Whether every pixel of one set lies within one pixel of the other set
    // (the two rasterisations may round a clipped end differently).
    static bool near(const std::set<Pixel> &from, const std::set<Pixel> &to, Pixel *far) {
        // Looks in one direction only: pixels of the second set with no partner go unnoticed, so
        // the test calls this twice with the sets exchanged.
        for (const Pixel &p : from) {
            bool found = false;
            for (int dy = -1; dy <= 1 && !found; ++dy)
                for (int dx = -1; dx <= 1 && !found; ++dx) found = to.count({p.first + dx, p.second + dy}) != 0;
            if (!found) {
                *far = p;
                return false;
            }
        }
        return true;
    }

    RtDriver *img = nullptr;
    RtImage *picture = nullptr;
};

TEST_F(ViewPathTest, ClippedPathsDrawTheirVisiblePartsOnly) {
    struct Case {
        const char *what;
        std::vector<std::array<double, 3>> world;
    };
    // The eye is at z = 10 looking towards the origin, so the point at z = 20 is behind it and
    // both of its segments have to be cut before they get there.
    const Case cases[] = {
        {"inside the view", {{{-2, -1, 0}}, {{2, -1, 0}}, {{0, 2, 0}}, {{-2, -1, 0}}}},
        {"leaving through the left and right sides", {{{-20, 0.5, 0}}, {{20, -0.5, 0}}}},
        {"leaving through the top and bottom", {{{0.3, -20, 0}}, {{-0.3, 20, 0}}, {{1, 20, 0}}}},
        {"reaching behind the eye", {{{-1, -1, 0}}, {{0.5, 0.5, 20}}, {{1, -1, 0}}}},
        {"wholly outside", {{{30, 30, 0}}, {{40, 30, 0}}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        memset(picture->data, 0, (size_t)picture->rowSize * picture->height);
        drawPath(c.world);
        const std::set<Pixel> got = lit(), want = expected(c.world);
        Pixel far{};
        EXPECT_TRUE(near(got, want, &far)) << "drawn pixel " << far.first << "," << far.second << " is off the path";
        EXPECT_TRUE(near(want, got, &far)) << "path pixel " << far.first << "," << far.second << " was not drawn";
        // The neighbour checks alone would accept a line drawn three pixels thick; comparing the
        // counts rules that out.
        EXPECT_LE(std::abs((int)got.size() - (int)want.size()), 3) << got.size() << " drawn, " << want.size()
                                                                    << " expected";
    }
}

TEST_F(ViewPathTest, ASegmentHandsTheDriverAPairOfPointLists) {
    // The primitive the path hands over is a polyline of screen points
    // (flags 0x404): the in-memory driver projects the second list's points.
    const double a[4] = {0.25, 0.5, 0.5, 1}, b[4] = {0.75, 0.5, 0.5, 1};
    const double *screen[2] = {a, b};
    void *lists[2] = {nullptr, (void *)screen};
    ASSERT_EQ(RiDriverImagePrimitive(img, 1028, 2, lists), 0u);
    // Saved before the picture is zeroed, so that the drawing made through the path calls is
    // compared on its own.
    const std::set<Pixel> direct = lit();
    memset(picture->data, 0, (size_t)picture->rowSize * picture->height);
    ASSERT_EQ(RiPathBegin(), 0u);
    ASSERT_EQ(RiPathPoint4(a), 0u);
    ASSERT_EQ(RiPathPoint4(b), 0u);
    ASSERT_EQ(RiPathEnd(), 0u);
    EXPECT_EQ(lit(), direct);
    // x runs from 0.25 * 64 = 16 to 0.75 * 64 = 48 with both ends drawn, which makes 33 pixels; y
    // = 0.5 puts them in row 24.
    EXPECT_EQ(direct.size(), (size_t)(kWidth * 3 / 4 - kWidth / 4 + 1));
    EXPECT_TRUE(direct.count({kWidth / 4, kHeight / 2}));
}

} // namespace
