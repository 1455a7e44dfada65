// The wrapped grid, checker and brick colour shaders: their box filters
// against numpy's supersampling of the sharp-edged tiling over random
// footprints, the enlargement of wide footprints, the limits of very wide
// ones, the fall-back to point sampling and the derived values of the
// updates.
#include <random>
#include <vector>

#include "shlite_colour/lite_colour_fixture.h"

namespace {

struct Box {
    double s0, s1, t0, t1;
};

// numpy's share of the tiling's first colour over every box; empty when the
// reference cannot run.
std::vector<double> reference(const std::string &tiling, const std::vector<Box> &boxes) {
    std::ostringstream in;
    in.precision(17);
    in << tiling << "\n";
    for (const Box &b : boxes) in << b.s0 << " " << b.s1 << " " << b.t0 << " " << b.t1 << "\n";
    std::istringstream out(runPython("coverage.py", in.str()));
    std::vector<double> shares;
    double v;
    while (out >> v) shares.push_back(v);
    return shares;
}

// Random boxes whose sides (in the units of `unitS` and `unitT`) lie
// between minimum and maximum, anywhere in -20 to 20 units.
std::vector<Box> randomBoxes(std::mt19937 &rng, int n, double unitS, double unitT, double minimum, double maximum) {
    std::uniform_real_distribution<double> at(-20, 20), side(minimum, maximum);
    std::vector<Box> boxes;
    for (int i = 0; i < n; ++i) {
        const double s = at(rng) * unitS, t = at(rng) * unitT;
        boxes.push_back({s, s + side(rng) * unitS, t, t + side(rng) * unitT});
    }
    return boxes;
}

// The value slot of an instance's argument at a block position.
RtData *slotOf(RtShader *s, RtNat32 position) {
    RtData d{};
    if (RiShaderArgBlockGet(s->block, 6, position, &d) != 0) return nullptr;
    return static_cast<RtData *>(d.u.ptr);
}

class LcTiling : public LiteColourTest {
public:
    void SetUp() override {
        LiteColourTest::SetUp();
        useFootprints();
    }
    // The first component of the filtered colour over each box.
    std::vector<double> filtered(RtShader *s, const std::vector<Box> &boxes) {
        std::vector<double> v;
        for (const Box &b : boxes) v.push_back(shadeBox(s, b.s0, b.s1, b.t0, b.t1)[0]);
        return v;
    }
    void expectShares(const std::vector<double> &ours, const std::vector<double> &theirs,
                      const std::vector<Box> &boxes, double tolerance) {
        if (theirs.empty()) GTEST_SKIP() << "python3 with numpy is not available";
        ASSERT_EQ(ours.size(), theirs.size());
        for (size_t i = 0; i < ours.size(); ++i)
            EXPECT_NEAR(ours[i], theirs[i], tolerance)
                << "box " << boxes[i].s0 << " " << boxes[i].s1 << " " << boxes[i].t0 << " " << boxes[i].t1;
    }
};

TEST_F(LcTiling, GridBoxCoverageMatchesSupersampling) {
    struct Case {
        double scale, width, height, line;
    };
    std::mt19937 rng(34);
    for (const Case &c : {Case{1, 0.8, 0.8, 0.2}, Case{2, 0.5, 0.3, 0.1}, Case{0.25, 0.6, 0.9, 0.35}}) {
        SCOPED_TRACE(c.scale);
        RtShader *s = fresh("wrapped grid");
        set(s, "scale", real(c.scale));
        set(s, "width", real(c.width));
        set(s, "height", real(c.height));
        set(s, "grid size", real(c.line));
        set(s, "grid colour", colour(1, 1, 1));
        set(s, "background colour", colour(0, 0, 0));
        const double cw = (c.width + c.line) * c.scale, ch = (c.height + c.line) * c.scale;
        // Footprints up to 0.15 cells are filtered as they are.
        const std::vector<Box> boxes = randomBoxes(rng, 10, cw, ch, 0.002, 0.15);
        std::ostringstream tiling;
        tiling.precision(17);
        tiling << "grid " << cw << " " << ch << " " << c.line * c.scale << " " << c.width * c.scale << " "
               << c.height * c.scale;
        expectShares(filtered(s, boxes), reference(tiling.str(), boxes), boxes, 1e-3);
    }
}

TEST_F(LcTiling, WideFootprintsAreEnlargedBeforeTheBoxFilter) {
    RtShader *s = fresh("wrapped grid");
    set(s, "grid colour", colour(1, 1, 1));
    set(s, "background colour", colour(0, 0, 0));
    // 0.25 cells become 0.55 about the same middle.
    std::vector<Box> boxes, enlarged;
    for (double at : {0.03, 0.41, 0.77, -3.2}) {
        boxes.push_back({at, at + 0.25, at + 0.1, at + 0.35});
        enlarged.push_back({at - 0.15, at + 0.4, at - 0.05, at + 0.5});
    }
    expectShares(filtered(s, boxes), reference("grid 1 1 0.2 0.8 0.8", enlarged), boxes, 1e-3);
}

TEST_F(LcTiling, CheckerBoxCoverageMatchesSupersampling) {
    std::mt19937 rng(35);
    for (double scale : {1.0, 0.5, 3.0}) {
        SCOPED_TRACE(scale);
        RtShader *s = fresh("wrapped checker");
        set(s, "scale", real(scale));
        // Footprints short in both diagonal directions (s + t and t - s
        // ranges at most 0.05 periods) get no diagonal averaging.
        const std::vector<Box> boxes = randomBoxes(rng, 10, scale, scale, 0.001, 0.025);
        std::ostringstream tiling;
        tiling << "checker " << scale;
        expectShares(filtered(s, boxes), reference(tiling.str(), boxes), boxes, 1e-3);
    }
}

TEST_F(LcTiling, VeryWideCheckerFootprintsTendToTheMeanColour) {
    RtShader *s = fresh("wrapped checker");
    double previous = 1;
    for (double w : {3.3, 33.3, 333.3}) {
        const double d = std::fabs(shadeBox(s, 0.1, 0.1 + w, 0.37, 0.37 + w)[0] - 0.5);
        EXPECT_LE(d, previous) << w;
        previous = d;
    }
    EXPECT_LT(previous, 1e-4);
}

TEST_F(LcTiling, BrickBoxCoverageMatchesSupersampling) {
    struct Case {
        double scale, width, height, mortar;
    };
    std::mt19937 rng(36);
    for (const Case &c : {Case{1, 1, 0.5, 0.1}, Case{0.5, 2, 0.7, 0.3}}) {
        SCOPED_TRACE(c.scale);
        RtShader *s = fresh("wrapped brick");
        set(s, "scale", real(c.scale));
        set(s, "brick width", real(c.width));
        set(s, "brick height", real(c.height));
        set(s, "mortar size", real(c.mortar));
        set(s, "fuzz", real(0));
        set(s, "brick colour", colour(0, 0, 0));
        set(s, "mortar colour", colour(1, 1, 1));
        const double cw = (c.width + c.mortar) * c.scale, ch = (c.height + c.mortar) * c.scale;
        const std::vector<Box> boxes = randomBoxes(rng, 10, cw, ch, 0.002, 0.15);
        std::ostringstream tiling;
        tiling.precision(17);
        tiling << "brick " << cw << " " << ch << " " << c.mortar * c.scale << " " << c.width * c.scale << " "
               << c.height * c.scale;
        expectShares(filtered(s, boxes), reference(tiling.str(), boxes), boxes, 1e-3);
    }
}

TEST_F(LcTiling, DegenerateFootprintsUseThePointColour) {
    struct Case {
        const char *shader;
        double s, t;
    };
    for (const Case &c : {Case{"wrapped grid", 0.05, 0.5}, Case{"wrapped grid", 0.5, 0.5},
                          Case{"wrapped checker", 0.25, 0.25}, Case{"wrapped checker", 0.75, 0.25},
                          Case{"wrapped brick", 0.02, 0.3}, Case{"wrapped brick", 0.6, 0.3}}) {
        SCOPED_TRACE(std::string(c.shader) + " " + std::to_string(c.s));
        RtShader *s = fresh(c.shader);
        set(s, "fuzz", real(0));
        const auto point = shadeST(s, c.s, c.t, 2);
        // A footprint of width 0 is point-sampled at its centre.
        EXPECT_EQ(shadeBox(s, c.s, c.s, c.t, c.t), point);
        // Without a footprint the filtered entry samples the point.
        stopFootprints();
        EXPECT_EQ(shadeST(s, c.s, c.t, 3), point);
        useFootprints();
    }
}

TEST_F(LcTiling, PointColoursFollowTheTilings) {
    RtShader *grid = fresh("wrapped grid");
    // Lines 0.2 wide centred on the cell borders of a 1 x 1 cell.
    EXPECT_EQ(shadeST(grid, 0.05, 0.5)[1], 0.0);   // on a line: grid colour (1, 0, 0)
    EXPECT_EQ(shadeST(grid, 0.5, 0.5)[1], 1.0);    // in the hole: background (1, 1, 1)
    EXPECT_EQ(shadeST(grid, -0.5, -0.5)[1], 1.0);  // negative coordinates continue the tiling
    EXPECT_EQ(shadeST(grid, 0.5, -0.95)[1], 0.0);
    RtShader *checker = fresh("wrapped checker");
    EXPECT_EQ(shadeST(checker, 0.25, 0.25)[0], 1.0);  // same halves: odd colour (white)
    EXPECT_EQ(shadeST(checker, 0.75, 0.25)[0], 0.0);  // different halves: even colour
    EXPECT_EQ(shadeST(checker, -0.25, 0.75)[0], 1.0); // frac(-0.25) = 0.75
    RtShader *brick = fresh("wrapped brick");
    set(brick, "fuzz", real(0));
    set(brick, "brick colour", colour(0, 0, 0));
    set(brick, "mortar colour", colour(1, 1, 1));
    // Cells 1.1 wide, courses 0.6 high; the second course is shifted by 0.55.
    EXPECT_EQ(shadeST(brick, 0.02, 0.3)[0], 1.0);  // head joint of the first course
    EXPECT_EQ(shadeST(brick, 0.6, 0.3)[0], 0.0);   // brick
    EXPECT_EQ(shadeST(brick, 0.6, 0.9)[0], 1.0);   // head joint of the shifted course
    EXPECT_EQ(shadeST(brick, 0.02, 0.9)[0], 0.0);
    // t = 0.6 exactly (a = 0.5) belongs to the second course: its bed joint.
    EXPECT_EQ(shadeST(brick, 0.3, 0.6)[0], 1.0);
    EXPECT_EQ(shadeST(brick, 0.3, 0.64)[0], 1.0);
    EXPECT_EQ(shadeST(brick, 0.3, 0.66)[0], 0.0);
}

TEST_F(LcTiling, UpdatesDeriveTheirValuesAndClampTheFuzz) {
    RtShader *grid = fresh("wrapped grid");
    set(grid, "scale", real(3));
    set(grid, "fuzz", real(0.5));
    EXPECT_DOUBLE_EQ(argOf(grid, "texture map max s").u.d, 1.0); // width + grid size, not scaled
    EXPECT_DOUBLE_EQ(argOf(grid, "texture map max t").u.d, 1.0);
    EXPECT_DOUBLE_EQ(privateOf(grid, 2), 3.0);
    EXPECT_DOUBLE_EQ(privateOf(grid, 15), 0.2);
    EXPECT_DOUBLE_EQ(privateOf(grid, 12), 0.05);  // lo = 0.5 * 0.2 * 0.5
    EXPECT_DOUBLE_EQ(privateOf(grid, 13), 0.08);  // hi
    EXPECT_DOUBLE_EQ(privateOf(grid, 17), 0.0375); // the minimum filter width
    EXPECT_EQ(flag(grid, 4), 1u);
    // A fuzz outside 0 to 1 written into the block is stored back clamped.
    slotOf(grid, 6)->u.d = -0.25;
    runUpdate(grid);
    EXPECT_EQ(argOf(grid, "fuzz").u.d, 0.0);
    RtShader *brick = fresh("wrapped brick");
    set(brick, "fuzz", real(1.5));
    EXPECT_EQ(argOf(brick, "fuzz").u.d, 1.0);
    set(brick, "scale", real(7));
    EXPECT_DOUBLE_EQ(argOf(brick, "texture map max s").u.d, 1.1);
    EXPECT_DOUBLE_EQ(argOf(brick, "texture map max t").u.d, 1.2);
    // A brick cell below 0.0001 becomes 0.0001.
    set(brick, "scale", real(1e-6));
    EXPECT_DOUBLE_EQ(privateOf(brick, 2), 0.0001);
    EXPECT_DOUBLE_EQ(privateOf(brick, 3), 0.0001);
    RtShader *checker = fresh("wrapped checker");
    slotOf(checker, 3)->u.d = 1.6;
    runUpdate(checker);
    EXPECT_EQ(privateOf(checker, 1), 0.5);               // the half fuzz is clamped
    EXPECT_DOUBLE_EQ(privateOf(checker, 5), 1.6 * 0.375); // the minimum width is not
    EXPECT_EQ(flag(checker, 4), 1u);
}

} // namespace
